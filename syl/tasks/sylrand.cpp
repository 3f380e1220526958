// The empirical-distribution generator of random inputs (see sylrand.h).
#define DSUP_MODULE "sylrand"
#include "syl/tasks/sylrand.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "dsup/dsup.h"
#include "kel/tree/kelctx.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr int32_t kInterval = 2;
constexpr double kTolerance = 4096.0 / 9007199254740992.0;  // 4096 x 2^-53
constexpr double kSumCeiling = 1.3407807929943e154;
constexpr double kVarianceFloor = 1.053671212772351e-08;
constexpr int32_t kLinearScan = 10;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

int64_t round8(int64_t n) { return (n + 7) & ~static_cast<int64_t>(7); }

// Two values are one when they differ by at most the tolerance relative to the new value x.  The
// tolerance is taken from |x|: from x itself it would be negative for negative values, and equal
// negative values would never match.
double tolerance(double x) { return std::fabs(x) * kTolerance; }
// The test is relative to x alone: at 1000 the tolerance is about 4.5e-10, and at 0 it is 0, so
// only an exact 0 matches there.
bool same(double x, double y) { return std::fabs(x - y) <= tolerance(x); }

// Offsets count bytes from the start of the block. The first table lies behind the structure
// itself, so offset 0 is free to mean that the block has no such table, and the result is then
// null.
template <typename T>
T *table(SylRandomInputs *r, int64_t offset) {
  return offset > 0 ? reinterpret_cast<T *>(reinterpret_cast<char *>(r) + offset) : nullptr;
}
template <typename T>
const T *table(const SylRandomInputs *r, int64_t offset) {
  return offset > 0 ? reinterpret_cast<const T *>(reinterpret_cast<const char *>(r) + offset) : nullptr;
}

// A role's variable: -1 when no variable holds it.
int role_variable(KelVariableSet *set, int32_t role, int32_t *v) {
  const int rc = kel653(set, role, v);
  // Return code 1 means the role is vacant. It becomes -1 with success, so that the caller decides
  // whether the role was needed.
  if (rc == 1) *v = -1;
  else if (rc != 0) return traced(rc);
  return 0;
}

// The largest entry of a tail and its parent, found again after a change.
void find_largest(SylRandTail *t) {
  // With a single node, or a root without a right child, the root is the largest entry and the
  // parent stays -1. syl_rand_prelim_accum relies on that to know when it must replace the root
  // link.
  t->parent = -1;
  t->largest = t->root;
  if (t->root < 0) return;
  while (t->right[t->largest] >= 0) {
    t->parent = t->largest;
    t->largest = t->right[t->largest];
  }
  t->threshold = t->value[t->largest];
}

// A search of the sorted cell values first .. last - 1 for x within its tolerance.
int search_cells(const double *values, int32_t first, int32_t last, double x, bool linear, int32_t *cell) {
  const double t = tolerance(x);
  if (linear) {
    for (int32_t c = first; c < last; ++c)
      if (std::fabs(values[c] - x) <= t) return *cell = c, 0;
    return DSUP_RAISE(387);
  }
  int32_t lo = first, hi = last;  // the first cell whose value is not below x - t
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (values[mid] < x - t) lo = mid + 1;
    else hi = mid;
  }
  // The bisection only finds the first value not below x - t. That value may still lie far above
  // x, so the distance is tested again.
  if (lo < last && std::fabs(values[lo] - x) <= t) return *cell = lo, 0;
  return DSUP_RAISE(387);
}

// The fractional part of a non-negative number.
double fraction(double x) { return x - std::floor(x); }

}  // namespace

// The entries below take a null result as "not a block of this kind" and raise 390 before they
// touch any field.
SylRandomInputs *syl_rand_get_ptr(void *record) {
  return static_cast<SylRandomInputs *>(kel_capsule_get_ptr(record, SYL_RAND_TAG, DSUP_MODULE, __LINE__));
}

// Links are array indexes and -1 means no node. The threshold is compared only once the tail is
// full, so its starting value never decides anything.
void syl_rand_prelim_init(SylRandTail *t) {
  t->count = 0;
  t->root = t->largest = t->parent = -1;
  t->threshold = 0.0;
}

// Keeps the SYL_RAND_TAIL smallest distinct values seen so far in a binary search tree whose nodes
// live in fixed arrays. To keep the largest values instead, the caller passes them negated.
void syl_rand_prelim_accum(SylRandTail *t, double x) {
  if (std::isnan(x)) return;
  if (t->count == SYL_RAND_TAIL && !(x < t->threshold)) return;
  // The nearest stored values below and above x both lie on its search path, so this one descent
  // finds a duplicate wherever it stands in the tree.
  for (int32_t n = t->root; n >= 0; n = x < t->value[n] ? t->left[n] : t->right[n])
    if (same(x, t->value[n])) return;
  int32_t slot = t->count;
  if (t->count == SYL_RAND_TAIL) {
    // The largest entry (it has no right child) leaves; its node takes the new value.
    slot = t->largest;
    // Everything in the left subtree of the largest entry is still above its parent, so the
    // subtree can be hung in the entry's place without breaking the order.
    const int32_t below = t->left[slot];
    if (t->parent < 0) t->root = below;
    else t->right[t->parent] = below;
  } else {
    ++t->count;
  }
  t->value[slot] = x;
  t->left[slot] = t->right[slot] = -1;
  if (t->root < 0) {
    t->root = slot;
  } else {
    int32_t n = t->root;
    for (;;) {
      int32_t &link = x < t->value[n] ? t->left[n] : t->right[n];
      if (link < 0) { link = slot; break; }
      n = link;
    }
  }
  // Both an eviction and an insertion can change the largest entry, its parent and the threshold,
  // so they are found anew after each change.
  find_largest(t);
}

// Walks the tree in order with its own stack, which cannot need more than one place per node. A
// negative direction undoes the negation: 9 and 7 stored as -9 and -7 come out as 9, 7, that is,
// descending. The tree is not changed, and the result is the number of values written.
int32_t syl_rand_prelim_end(const SylRandTail *t, double *out, int32_t direction) {
  int32_t stack[SYL_RAND_TAIL + 1];
  int32_t depth = 0, k = 0;
  int32_t n = t->root;
  while (n >= 0 || depth > 0) {
    while (n >= 0) {
      stack[depth++] = n;
      n = t->left[n];
    }
    n = stack[--depth];
    out[k++] = direction < 0 ? -t->value[n] : t->value[n];
    n = t->right[n];
  }
  return k;
}

// Serves both sizing and filling, so the two cannot disagree on the layout: with a null block it
// only reports the bytes. The tables follow the structure in the order values (interval source
// only), counts, then sums and squares (companion only). With 3 levels and a companion that is
// three tables of 24 bytes each.
int syl_rand_init_struct(SylRandomInputs *r, KelContext *ctx, int64_t *bytes) {
  if (ctx == nullptr || ctx->variable_set == nullptr) return DSUP_RAISE(390);
  KelVariableSet *set = ctx->variable_set;
  int32_t source = -1, random = -1, companion = -1, level = -1;
  int rc = role_variable(set, 9, &source);
  // Role 2 supplies the source only when no variable holds role 9. Source and random input are
  // required; the companion may be absent.
  if (rc == 0 && source < 0) rc = role_variable(set, 2, &source);
  if (rc == 0) rc = role_variable(set, 11, &random);
  if (rc == 0) rc = role_variable(set, 4, &companion);
  if (rc != 0) return rc;
  if (source < 0 || random < 0) return DSUP_RAISE(387);
  if ((rc = kel668(set, source, &level)) != 0) return traced(rc);
  int32_t cells = SYL_RAND_INTERVAL_CELLS;
  double minimum = dsup_missing(), maximum = dsup_missing();
  if (level == kInterval) {
    if ((rc = kel658(set, source, &minimum, &maximum)) != 0) return traced(rc);
  } else {
    void *levels = nullptr;
    if ((rc = kel647(set, source, &levels)) != 0) return traced(rc);
    if (levels == nullptr) return DSUP_RAISE(387);
    if ((rc = kel619(static_cast<KelLevelTable *>(levels), &cells, nullptr, nullptr, nullptr)) != 0)
      return traced(rc);
    if (cells < 1) return DSUP_RAISE(388);
  }
  const int64_t table_bytes = round8(8 * static_cast<int64_t>(cells));
  int64_t at = round8(static_cast<int64_t>(sizeof(SylRandomInputs)));
  const int64_t value_offset = level == kInterval ? at : 0;
  if (level == kInterval) at += table_bytes;
  const int64_t count_offset = at;
  at += table_bytes;
  const int64_t sum_offset = companion >= 0 ? at : 0;
  const int64_t square_offset = companion >= 0 ? at + table_bytes : 0;
  if (companion >= 0) at += 2 * table_bytes;
  *bytes = at;
  if (r == nullptr) return 0;
  r->cells = cells;
  r->source = source;
  r->random = random;
  r->companion = companion;
  // Until syl469 supplies a map, a row is taken to hold the variables by position, and positions
  // start at 1.
  r->source_column = source - 1;
  r->random_column = random - 1;
  r->companion_column = companion >= 0 ? companion - 1 : -1;
  r->level = level;
  r->lower = minimum;
  r->upper = maximum;
  r->value_offset = value_offset;
  r->count_offset = count_offset;
  r->sum_offset = sum_offset;
  r->square_offset = square_offset;
  if (level == kInterval) {
    double *values = table<double>(r, value_offset);
    // Cells that syl464 leaves unfilled stay missing. They get no counts, so syl468 does not draw
    // them.
    for (int32_t c = 0; c < cells; ++c) values[c] = dsup_missing();
    syl_rand_prelim_init(&r->smallest_tail);
    syl_rand_prelim_init(&r->largest_tail);
    r->flags |= SYL_RAND_TREES;
  } else {
    // Without an interval source there are no tails to collect, so the first pass counts as done
    // and syl460 may run at once.
    r->flags |= SYL_RAND_PASS1;
  }
  return 0;
}

int syl462(KelContext *ctx, int64_t *bytes) { return syl_rand_init_struct(nullptr, ctx, bytes); }

// Makes a block of at least the size syl462 reports ready for the passes. For an interval source
// the order is then syl461 per row, syl464, syl460 per row, syl463, and syl468 for each draw;
// other sources start at syl460.
int syl467(void *block, KelContext *ctx, int64_t bytes) {
  int64_t need = 0;
  int rc = syl_rand_init_struct(nullptr, ctx, &need);
  if (rc != 0) return rc;
  if (block == nullptr || bytes < need) return DSUP_RAISE(388);
  // Clearing must come before the tag and the fill: the flags are only ever OR-ed in, and the
  // counts of a source that skips syl464 start from these zeros.
  std::memset(block, 0, static_cast<size_t>(bytes));
  if ((rc = kel901(block, SYL_RAND_TAG)) != 0) return traced(rc);
  auto *r = static_cast<SylRandomInputs *>(block);
  r->header.byte_length = static_cast<uint64_t>(bytes);
  return syl_rand_init_struct(r, ctx, &need);
}

int syl465(SylRandomInputs *r, int32_t *passes, int32_t *state) {
  if (syl_rand_get_ptr(r) == nullptr) return DSUP_RAISE(390);
  const bool interval = r->level == kInterval;
  // An interval source needs one pass to find its tails and a second to count the cells; other
  // levels need only the counting.
  if (passes != nullptr) *passes = interval ? 2 : 1;
  if (state != nullptr) {
    if (interval) *state = (r->flags & (SYL_RAND_PASS1 | SYL_RAND_PASS2)) ? 2 : 0;
    else *state = (r->flags & SYL_RAND_PASS2) ? 1 : 0;
  }
  return 0;
}

int syl466(SylRandomInputs *r, int32_t n, int32_t *variables, int32_t *flags) {
  if (syl_rand_get_ptr(r) == nullptr) return DSUP_RAISE(390);
  // Bit 1 tells the caller whether a third variable, the companion, follows the source and the
  // random input in the list.
  if (flags != nullptr) *flags = 2 | (r->companion >= 0 ? 1 : 0);
  if (n > 0 && variables != nullptr) {
    const int32_t list[] = {r->source, r->random, r->companion};
    const int32_t count = r->companion >= 0 ? 3 : 2;
    for (int32_t i = 0; i < count && i < n; ++i) variables[i] = list[i];
  }
  return 0;
}

// The map is indexed by variable position, starting at 1, and gives the column in the rows to
// come. Its length argument is not used, so the map must reach the highest position held here.
int syl469(SylRandomInputs *r, int32_t, const int32_t *map) {
  if (syl_rand_get_ptr(r) == nullptr) return DSUP_RAISE(390);
  if (map == nullptr) return DSUP_RAISE(388);
  r->source_column = map[r->source];
  r->random_column = map[r->random];
  if (r->companion >= 0) r->companion_column = map[r->companion];
  return 0;
}

int syl461(SylRandomInputs *r, const double *row) {
  if (syl_rand_get_ptr(r) == nullptr) return DSUP_RAISE(390);
  if (r->level != kInterval) return 0;
  const double x = row[r->source_column];
  if (wzmis(x)) return 0;  // a missing value has no place in the distribution
  syl_rand_prelim_accum(&r->smallest_tail, x);
  syl_rand_prelim_accum(&r->largest_tail, -x);
  return 0;
}

// Closes the first pass: it fixes the value of each cell of an interval source and clears the
// counters for the second pass.
int syl464(SylRandomInputs *r) {
  if (syl_rand_get_ptr(r) == nullptr) return DSUP_RAISE(390);
  if (r->level == kInterval) {
    double *values = table<double>(r, r->value_offset);
    double large[SYL_RAND_TAIL];
    const int32_t small = syl_rand_prelim_end(&r->smallest_tail, values, 1);
    const int32_t big = syl_rand_prelim_end(&r->largest_tail, large, -1);  // descending
    // If either tail is not full, or the tails overlap, together they hold all distinct values.
    // With tails of 25 and the values 1 to 30, the small tail ends at 25 and the large one at 6,
    // so they meet.
    if (small < SYL_RAND_TAIL || big < SYL_RAND_TAIL || !(large[SYL_RAND_TAIL - 1] > values[SYL_RAND_TAIL - 1])) {
      // The tails meet: the table holds the distinct values in ascending order.
      r->flags |= SYL_RAND_DISTINCT;
      // The small tail already fills the first cells. The large one is read backwards, in
      // ascending order, and only what lies above the last value is added: in the example 26 to
      // 30, giving 30 cells.
      int32_t n = small;
      const double gap = big > 0 ? tolerance(large[0]) : 0.0;
      for (int32_t j = big - 1; j >= 0; --j)
        if (n == 0 || large[j] - values[n - 1] > gap) values[n++] = large[j];
      r->distinct = n;
    } else {
      // The largest value goes to the last cell, so the whole table ascends. The innermost value
      // of each tail becomes a bound of the equal bins between them.
      for (int32_t j = 0; j < SYL_RAND_TAIL; ++j) values[SYL_RAND_INTERVAL_CELLS - 1 - j] = large[j];
      r->lower = values[SYL_RAND_TAIL - 1];
      r->upper = large[SYL_RAND_TAIL - 1];
      // The test above guarantees upper > lower, so the divisor is not zero. Each bin is
      // represented by its midpoint: with lower 10 and 2 bins per unit, the first two stand for
      // 10.25 and 10.75.
      r->bins_per_unit = SYL_RAND_BINS / (r->upper - r->lower);
      for (int32_t k = 0; k < SYL_RAND_BINS; ++k) values[SYL_RAND_TAIL + k] = r->lower + (k + 0.5) / r->bins_per_unit;
    }
  }
  std::memset(table<int64_t>(r, r->count_offset), 0, 8 * static_cast<size_t>(r->cells));
  if (r->companion >= 0) {
    std::memset(table<double>(r, r->sum_offset), 0, 8 * static_cast<size_t>(r->cells));
    std::memset(table<double>(r, r->square_offset), 0, 8 * static_cast<size_t>(r->cells));
  }
  r->flags |= SYL_RAND_PASS1;
  return 0;
}

int syl_rand_get_int_idx(SylRandomInputs *r, double x, int32_t *cell) {
  if (syl_rand_get_ptr(r) == nullptr) return DSUP_RAISE(390);
  if (r->level != kInterval || !(r->flags & SYL_RAND_PASS1) || std::isnan(x)) return DSUP_RAISE(387);
  const double *values = table<double>(r, r->value_offset);
  const double t = tolerance(x);
  // A value that the first pass did not see has no cell here and gives 387. The same holds in the
  // tails; between the bounds a bin is computed, so new values are accepted.
  if (r->flags & SYL_RAND_DISTINCT) return search_cells(values, 0, r->distinct, x, r->distinct <= kLinearScan, cell);
  // The bounds themselves are tail values with cells of their own (cells 24 and 1075), so a value
  // within the tolerance of a bound is looked up in its tail.
  if (x - t <= r->lower) return search_cells(values, 0, SYL_RAND_TAIL, x, false, cell);
  if (x + t >= r->upper)
    return search_cells(values, SYL_RAND_INTERVAL_CELLS - SYL_RAND_TAIL, SYL_RAND_INTERVAL_CELLS, x, false, cell);
  // With lower 10 and 2 bins per unit, 10.6 gives floor(1.2) = 1, the second bin after the small
  // tail.
  const double k = std::floor((x - r->lower) * r->bins_per_unit);
  // Rounding at the upper end must not reach past the last bin.
  *cell = SYL_RAND_TAIL + static_cast<int32_t>(k < 0 ? 0 : k > SYL_RAND_BINS - 1 ? SYL_RAND_BINS - 1 : k);
  return 0;
}

int syl460(SylRandomInputs *r, const double *row) {
  if (syl_rand_get_ptr(r) == nullptr) return DSUP_RAISE(390);
  if (!(r->flags & SYL_RAND_PASS1)) return DSUP_RAISE(387);  // the tails are not known yet
  const double x = row[r->source_column];
  if (wzmis(x)) return 0;
  int32_t cell = -1;
  if (r->level == kInterval) {
    const int rc = syl_rand_get_int_idx(r, x, &cell);
    if (rc != 0) return traced(rc);
  } else {
    // The value is the level index: one outside the table (or not a number) has no cell.
    if (!(x >= 0.0 && x < r->cells)) return DSUP_RAISE(387);
    cell = static_cast<int32_t>(x);
  }
  table<int64_t>(r, r->count_offset)[cell] += 1;
  if (r->companion >= 0) {
    const double w = row[r->companion_column];
    // Written as a negation so that a NaN is refused together with zero and negative values.
    if (!(w > 0.0)) return DSUP_RAISE(387);
    double &sum = table<double>(r, r->sum_offset)[cell];
    if (sum + w < kSumCeiling) {
      sum += w;
      table<double>(r, r->square_offset)[cell] += w * w;
    }
  }
  return 0;
}

// Closes the counting pass in place: counts become running totals, sums become means and squares
// become standard deviations. Counts of 2, 0, 3 turn into 2, 2, 5. A second call would accumulate
// the totals again, so it must run once per counting pass.
int syl463(SylRandomInputs *r) {
  if (syl_rand_get_ptr(r) == nullptr) return DSUP_RAISE(390);
  int64_t *counts = table<int64_t>(r, r->count_offset);
  double *sums = table<double>(r, r->sum_offset);
  double *squares = table<double>(r, r->square_offset);
  int64_t total = 0;
  for (int32_t c = 0; c < r->cells; ++c) {
    const int64_t n = counts[c];
    total += n;
    counts[c] = total;
    if (sums == nullptr) continue;
    if (n < 1) {
      sums[c] = squares[c] = 0.0;
      continue;
    }
    const double mean = sums[c] / static_cast<double>(n);
    double sd = 0.0;
    if (n > 1) {
      // Mean square less squared mean, then scaled by n / (n - 1). Companion values 1 and 3 give
      // mean 2, v = 10/2 - 4 = 1 and a deviation of sqrt(2). The floor also catches a v that
      // rounding made slightly negative, which must not reach the square root.
      const double v = squares[c] / static_cast<double>(n) - mean * mean;
      if (v > kVarianceFloor) sd = std::sqrt(v * static_cast<double>(n) / static_cast<double>(n - 1));
    }
    sums[c] = mean;
    squares[c] = sd;
  }
  r->flags |= SYL_RAND_PASS2;
  return 0;
}

// Replaces the source value in the row, and the companion if there is one, by a draw that depends
// only on the row's random input. The same input gives the same result.
int syl468(SylRandomInputs *r, double *row) {
  if (syl_rand_get_ptr(r) == nullptr) return DSUP_RAISE(390);
  if (!(r->flags & SYL_RAND_PASS2)) return DSUP_RAISE(387);
  const double u = row[r->random_column];
  if (!(u >= 0.0 && u < 1.0)) return DSUP_RAISE(387);
  const int64_t *counts = table<int64_t>(r, r->count_offset);
  const int64_t total = counts[r->cells - 1];
  if (total < 1) return DSUP_RAISE(387);
  // The cell whose cumulative range (previous total, own total] holds k; k = 0 goes to the first
  // cell with a count.
  int64_t k = static_cast<int64_t>(std::floor(static_cast<double>(total) * u + 0.5));
  // Since u is below 1, k does not pass the total. With totals 2, 2, 5, u = 0.3 gives k = 2 and
  // cell 0, and u = 0.5 gives k = 3 and cell 2. Cell 1 has no count and shares its predecessor's
  // total, so the bisection, which stops at the first total reaching k, cannot select it.
  if (k < 1) k = 1;
  int32_t lo = 0, hi = r->cells - 1;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (counts[mid] < k) lo = mid + 1;
    else hi = mid;
  }
  // Interval sources get the cell's value, exact in the tails and a midpoint in the bins; other
  // levels get the level index.
  row[r->source_column] = r->level == kInterval ? table<double>(r, r->value_offset)[lo] : static_cast<double>(lo);
  if (r->companion >= 0) {
    double w = table<double>(r, r->sum_offset)[lo];
    const double s = table<double>(r, r->square_offset)[lo];
    // Cells with a deviation of at most 0.5 return their mean unchanged. Otherwise a normal
    // deviate (Box-Muller) is scaled by the deviation and added. Its two uniforms are taken from
    // lower-order digits of u, so no second random input is needed.
    if (s > 0.5) {
      // A fractional part a of 0 would make the logarithm infinite: it is taken as 1 (no jitter).
      double a = fraction(32.0 * u);
      if (a <= 0.0) a = 1.0;
      const double b = fraction(32768.0 * u);
      w += s * std::sqrt(-2.0 * std::log(a)) * std::cos(2.0 * std::numbers::pi * b);
    }
    row[r->companion_column] = w;
  }
  return 0;
}

// Null unless the source is interval, as other levels have no value table.
const double *syl_rand_values(const SylRandomInputs *r) { return table<double>(r, r->value_offset); }
// Counts per cell until syl463 runs, running totals afterwards.
const int64_t *syl_rand_counts(const SylRandomInputs *r) { return table<int64_t>(r, r->count_offset); }
// Null without a companion. After syl463 this table holds the cell means and the next one the
// standard deviations.
const double *syl_rand_sums(const SylRandomInputs *r) { return table<double>(r, r->sum_offset); }
const double *syl_rand_squares(const SylRandomInputs *r) { return table<double>(r, r->square_offset); }
