// Target-by-input tables after set-up: observations are fed one at a time or one input column at a
// time, the end step drops empty bins, pools small categories and forms the interval-target
// totals, and preparation builds the result array that the split search walks bin by bin (a raw
// table gets its bins only then).  The blocks of preparation come from the caller's pool account.
#define DSUP_MODULE "keltdxy"
#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kel/data/kelcpu.h"
#include "kel/data/keldxs.h"
#include "kel/data/kelpar.h"
#include "kel/data/kelsort.h"
#include "kel/rules/kelrule.h"
#include "kel/search/keltdxy.h"

namespace {

// Weight totals at or below this are treated as no weight, and a corrected sum of squares at or
// below it as a target without spread.
constexpr double TOTAL_EPS = 1e-12;
// Counting per level stops here, well inside int32_t. end_all_nom_x() only compares these counts
// with zero and with the least category size.
constexpr int32_t LEVEL_COUNT_CAP = 16777215;

// A missing value is a NaN whose top 16 bits are all ones, so it is recognised by its bits: a
// comparison with a NaN is false, even with itself. A NaN with other top bits, such as 0x7FF8, is
// not missing here.
bool missing(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits >> 48) == 0xFFFF;
}

// Offsets are bytes from the start of the table. Offset 0 would be the table itself, so it stands
// for an absent array, and the preparation code takes a null weight array to mean a weight of 1
// for each row.
template <typename T>
T *raw_array(KelTargetByInputTable *t, int64_t off) {
  return off == 0 ? nullptr : reinterpret_cast<T *>(reinterpret_cast<char *>(t) + off);
}

// ----- the pool account ------------------------------------------------------------------------------
VekPool *account_pool(const KelTdxyPoolAccount *a) {
  // Allocation and release both ask here, so the account's pool must stay the same while any of
  // its blocks is held.
  return a->pool != nullptr ? a->pool : v_global_gcb_anchor->proc_pool;
}

// Each block carries an 8-byte header with the amount charged for it, and the caller gets the
// address just behind it. A request for 80 bytes takes 88 from the pool and charges 80 +
// KEL_TDXY_CHARGE. Callers that need zeros clear the block themselves.
void *account_alloc(KelTdxyPoolAccount *a, int64_t bytes) {
  VekPool *p = account_pool(a);
  auto *b = static_cast<char *>(p->alloc(p, bytes + 8, VEK_PROC_POOL_FLAGS, __builtin_return_address(0),
                                         VEK_POOL_TAG));
  if (b == nullptr) return nullptr;
  const int64_t charge = bytes + KEL_TDXY_CHARGE;
  std::memcpy(b, &charge, sizeof charge);
  a->charged += charge;
  // The high-water mark of the account; account_free() lowers the charge but leaves this alone.
  if (a->charged > a->largest) a->largest = a->charged;
  return b + 8;
}

// Takes back the charge stored in the header, so no size is needed. A null block is accepted,
// which lets the failure paths and KelTdxyDestruct() pass on whatever they hold. Other pointers
// must come from account_alloc() on the same account.
void account_free(KelTdxyPoolAccount *a, void *block) {
  if (block == nullptr || a == nullptr) return;
  char *b = static_cast<char *>(block) - 8;
  int64_t charge = 0;
  std::memcpy(&charge, b, sizeof charge);
  a->charged -= charge;
  VekPool *p = account_pool(a);
  p->free(p, b, -1, 4, VEK_POOL_TAG);
}

// ----- feeding -----------------------------------------------------------------------------------------
// The bin of an interval value: floor((x - lower) / range x (nb - 1)), limited to the value bins
// 0 .. nb - 2 (a quotient that is not a number in bin 0).  The floor is monotone and both limits
// are integers, so the quotient limited first and then truncated (it is not negative by then) is
// the same bin for every value, and a column's values take no branch on their fractions.
int32_t interval_bin(const KelTargetByInputTable *t, double x) {
  const int32_t nb = t->bins;
  // With lower 0, range 10 and 6 bins, 3 gives 1.5 and bin 1, 10 gives 5 and is limited to bin 4,
  // and -2 gives -1 and goes to bin 0. Bin 5 is left for missing values.
  double q = (x - t->lower) / t->range * (nb - 1);
  // A range of 0 ends well too: x equal to lower gives NaN and bin 0, x above it gives infinity
  // and the top bin.
  q = q >= 0 ? q : 0.0;
  const double top = nb - 2;
  // The limit has to come before the cast, because converting a double outside int32_t is
  // undefined.
  q = q > top ? top : q;
  return static_cast<int32_t>(q);
}

// One observation: input value x, class cls (class target) or target value y, weight w.
int feed(KelTargetByInputTable *t, double x, int32_t cls, double y, double w) {
  const bool interval_y = t->targetLevel == 2;
  const bool interval_x = t->inputLevel == 2;
  const bool weights = !(t->flags & KEL_TDXY_INTEGRAL);
  // Callers pass -1 for a target value that is no valid class, so it is refused here before it can
  // become a cell index.
  if (!interval_y && (cls < 0 || cls >= t->classes)) return DSUP_RAISE(388);
  // For a nominal or ordinal input, level 0 is the missing level.
  const bool is_missing = interval_x ? missing(x) : x == 0;
  int32_t level = 0;
  if (!interval_x) {
    // Written as a negation so that a NaN is refused as well; the cast and the map lookup below
    // need a level in 0 .. levels - 1.
    if (!(x >= 0 && x < t->levels)) return DSUP_RAISE(388);
    level = static_cast<int32_t>(x);
  }
  if (t->flags & KEL_TDXY_RAW) {
    // The buffers hold the node's expected observations and no more.
    const int64_t k = t->accumulated;
    if (k >= t->expected) return DSUP_RAISE(388);
    if (interval_x) {
      raw_array<double>(t, t->rawInputOff)[k] = x;
      ++t->buffered;
    } else {
      raw_array<int32_t>(t, t->rawInputOff)[k] = level;
    }
    if (is_missing) t->flags |= KEL_TDXY_MISSING_FED;
    if (weights) raw_array<double>(t, t->rawWeightOff)[k] = w;
    if (interval_y) raw_array<double>(t, t->rawTargetOff)[k] = y;
    else raw_array<int32_t>(t, t->rawTargetOff)[k] = cls;
  } else {
    int32_t bin;
    if (interval_x) {
      if (is_missing) {
        t->flags |= KEL_TDXY_MISSING_FED;
        bin = t->missingBin;
      } else {
        bin = interval_bin(t, x);
      }
    } else {
      if (is_missing) t->flags |= KEL_TDXY_MISSING_FED;
      bin = t->map[level];
    }
    // A table without a missing bin, or a level without a bin, shows up as a negative number and
    // is refused before any cell is touched.
    if (bin < 0 || bin >= t->bins) return DSUP_RAISE(388);
    // The bounds are only widened, so they depend on the starting values already in the arrays.
    // The missing bin keeps its starting bounds.
    if (t->binLow != nullptr && !missing(x)) {
      if (x < t->binLow[bin]) t->binLow[bin] = x;
      if (x > t->binHigh[bin]) t->binHigh[bin] = x;
    }
    if (interval_y) {
      t->counts[bin] += 1;
      if (weights) t->weights[bin] += w;
      // The sums hold w * y and the squares w * y * y: weight 2 and target 3 add 6 and 18.
      const double wy = (weights ? w : 1.0) * y;
      t->sums[bin] += wy;
      t->squares[bin] += wy * y;
    } else {
      // Cells lie bin after bin with the classes side by side: with 3 classes, bin 2 and class 1
      // is cell 7.
      const int64_t cell = static_cast<int64_t>(bin) * t->classes + cls;
      t->counts[cell] += 1;
      if (weights) t->weights[cell] += w;
    }
  }
  // Reached by accepted observations alone, so a refused one does not take up a position in the
  // raw buffers.
  ++t->accumulated;
  if (!is_missing) ++t->nonMissing;
  return 0;
}

// The class of a branch-target observation from the primary input's value: 1 when it has no branch.
int branch_class(KelTargetByInputTable *t, double primary, int32_t *cls) {
  int32_t b = 0;
  // A result of 1 is not an error: the callers skip such an observation without counting it.
  const int rc = kel099(t->rule, primary, &b);
  if (rc == 1) return 1;
  if (rc != 0) return DSUP_TRACE(rc);
  // Branches are numbered from 1 and classes from 0, so branch 3 becomes class 2. feed() checks
  // the upper limit.
  t->currentBranch = b;
  *cls = b - 1;
  return 0;
}

// ----- the end step --------------------------------------------------------------------------------------
double bin_total(const KelTargetByInputTable *t, int32_t bin) {
  if (t->targetLevel == 2) return static_cast<double>(t->counts[bin]);
  double n = 0;
  for (int32_t k = 0; k < t->classes; ++k) n += static_cast<double>(t->counts[static_cast<int64_t>(bin) * t->classes + k]);
  return n;
}

// Adds bin `from` into bin `to` and empties `from`.
void pool_bin(KelTargetByInputTable *t, int32_t from, int32_t to) {
  // An interval target has one cell per bin, which lets the same loop serve both kinds of target.
  const int64_t width = t->targetLevel == 2 ? 1 : t->classes;
  for (int64_t k = 0; k < width; ++k) {
    t->counts[to * width + k] += t->counts[from * width + k];
    t->counts[from * width + k] = 0;
    if (t->weights != nullptr) {
      t->weights[to * width + k] += t->weights[from * width + k];
      t->weights[from * width + k] = 0;
    }
  }
  if (t->targetLevel == 2) {
    t->sums[to] += t->sums[from];
    t->squares[to] += t->squares[from];
    t->sums[from] = t->squares[from] = 0;
  }
}

// Renumbers the bins of a nominal or ordinal input, pooling small categories into the missing bin.
void end_nom_x_remap(KelTargetByInputTable *t) {
  // The new numbers must agree with where compact_bins() moves the bins afterwards. This needs a
  // walk that meets the bins in ascending old order and a missing bin that is the last one. With
  // levels 1, 2, 3 in bins 0, 1, 2, missing bin 3 and bin 1 empty, the levels get 0,
  // KEL_TDXY_UNSET, 1 and the missing bin becomes 2.
  bool pooling = false;
  const int32_t old_missing = t->missingBin;
  if (t->inputLevel == 0 && t->minCategory > 1 && old_missing >= 0) {
    for (int32_t k = 1; k < t->levels; ++k) {
      const int32_t b = t->map[k];
      if (b < 0 || b == old_missing) continue;
      const double n = bin_total(t, b);
      // An empty bin is not pooled; it loses its number in the walk below. With a least size of 5,
      // a bin of 3 observations moves into the missing bin.
      if (n > 0 && n < t->minCategory) {
        pool_bin(t, b, old_missing);
        t->map[k] = old_missing;
        pooling = true;
      }
    }
    // The missing bin now holds observations even if no missing value was fed. Without
    // KEL_TDXY_MISSING_FED, KelTdxyGetResult() would report that there is no missing bin.
    if (pooling) t->flags |= KEL_TDXY_POOLED_SMALL | KEL_TDXY_MISSING_FED;
  }
  bool keep_missing = old_missing >= 0;
  // Dropped here because compact_bins() will remove an empty missing bin, and level 0 must not
  // point at a bin that is gone.
  if (!pooling && keep_missing && bin_total(t, old_missing) <= 0) {
    keep_missing = false;
    t->map[0] = KEL_TDXY_UNSET;
  }
  const bool by_count = (t->flags & KEL_TDXY_OTHER_BIN) && t->levelOrder != nullptr;
  const int32_t walk = by_count ? t->tableLevels : t->levels;
  int32_t next = 0, previous_old = KEL_TDXY_UNSET, previous_new = KEL_TDXY_UNSET;
  for (int32_t i = 0; i < walk; ++i) {
    const int32_t k = by_count ? t->levelOrder[i] : i;
    // Level 0 is handled after the walk, and entries of the order outside the map are passed over.
    if (k < 1 || k >= t->levels) continue;
    const int32_t b = t->map[k];
    if (b < 0 || b == old_missing) continue;
    // Levels that share a bin take one new number between them. This works because they follow
    // each other in the walk; a bin met again later would be numbered twice.
    if (b != previous_old) {
      previous_old = b;
      previous_new = bin_total(t, b) > 0 ? next++ : KEL_TDXY_UNSET;
    }
    t->map[k] = previous_new;
  }
  if (keep_missing) {
    // The missing bin takes the number after the last kept bin, which keeps it at the end.
    const int32_t m = next++;
    // After pooling, several levels may point at the old missing bin, so the whole map is
    // searched. The numbers given out so far lie below the old missing number when that bin was
    // the last, so they are not mistaken for it.
    if (pooling) {
      for (int32_t k = 0; k < t->levels; ++k)
        if (t->map[k] == old_missing) t->map[k] = m;
    } else {
      t->map[0] = m;
    }
    t->missingBin = m;
  } else {
    t->missingBin = KEL_TDXY_UNSET;
  }
}

// Drops the empty bins of the first `old_bins`, moving every array along; the bins kept.
int32_t compact_bins(KelTargetByInputTable *t, int32_t old_bins) {
  // Bins only move down (kept <= b), so a bin is read before its place is written over. Totals 4,
  // 0, 7 give 2 bins, with old bin 2 moved to place 1. What lies behind the kept bins is left as
  // it was.
  const int64_t width = t->targetLevel == 2 ? 1 : t->classes;
  int32_t kept = 0;
  for (int32_t b = 0; b < old_bins; ++b) {
    if (bin_total(t, b) <= 0) continue;
    if (kept != b) {
      for (int64_t k = 0; k < width; ++k) {
        t->counts[kept * width + k] = t->counts[b * width + k];
        if (t->weights != nullptr) t->weights[kept * width + k] = t->weights[b * width + k];
      }
      if (t->targetLevel == 2) {
        t->sums[kept] = t->sums[b];
        t->squares[kept] = t->squares[b];
      }
      if (t->binLow != nullptr) {
        t->binLow[kept] = t->binLow[b];
        t->binHigh[kept] = t->binHigh[b];
      }
    }
    ++kept;
  }
  return kept;
}

// Weight, mean and corrected sum of squares of the bins given by row(i) -> {count, weight, sum, squares}.
// The corrected sum is formed around the first bin's mean (kel_dxs_centred), not as Q - S^2 / W.
template <typename Row>
void totals_of(KelTargetByInputTable *t, int32_t bins, int32_t skip, Row row, double *out) {
  // A skip of -1 leaves out no bin. Two bins {2, 2, 6, 20} and {1, 1, 9, 81}, from the values 2, 4
  // and 9, give weight 3, mean 5 and corrected sum 26.
  double W = 0, S = 0, Q = 0;
  KelCentredTotals centred;
  for (int32_t i = 0; i < bins; ++i) {
    if (i == skip) continue;
    double r[4];
    row(i, r);
    // A table of counts has no weights of its own, so the count stands in for the weight.
    const double w = (t->flags & KEL_TDXY_INTEGRAL) ? r[0] : r[1];
    W += w;
    S += r[2];
    Q += r[3];
    centred.add(w, r[2], r[3]);
  }
  out[0] = W;
  // Without weight there is no mean to divide out, and the plain sums are handed on instead.
  if (W > TOTAL_EPS) {
    out[1] = centred.mean();
    out[2] = centred.corrected();
  } else {
    out[1] = S;
    out[2] = Q;
  }
}

// Fills totals[0..2] over all bins and totals[3..5] without the missing bin; when there is nothing
// to leave out, the second three are a copy of the first. The result code tells that the target
// has no spread, but the totals are stored either way.
template <typename Row>
int interval_totals(KelTargetByInputTable *t, int32_t bins, Row row) {
  totals_of(t, bins, -1, row, t->totals);
  if ((t->flags & KEL_TDXY_MISSING_FED) && t->missingBin >= 0)
    totals_of(t, bins, t->missingBin, row, t->totals + 3);
  else
    std::memcpy(t->totals + 3, t->totals, 3 * sizeof(double));
  t->flags |= KEL_TDXY_TOTALS;
  return t->totals[2] <= TOTAL_EPS ? KEL_TDXY_UNUSABLE : 0;
}

// Reads the result array, where each cell is a count followed by a weight. With 3 classes, class 1
// of bin 2 has its count at (2 * 3 + 1) * 2 = 14.
int32_t classes_present(const KelTargetByInputTable *t, const double *result, int32_t bins) {
  int32_t present = 0;
  for (int32_t k = 0; k < t->classes; ++k) {
    for (int32_t b = 0; b < bins; ++b) {
      if (result[(static_cast<int64_t>(b) * t->classes + k) * 2] > 0) {
        ++present;
        break;
      }
    }
  }
  return present;
}

// ----- preparation of raw tables -------------------------------------------------------------------------
void add_to_row(const KelTargetByInputTable *t, double *result, int32_t bin, int32_t cls, double y, double w) {
  // This fixes the layout of the result array for raw tables, and prep_binned() writes the same
  // one: count, weight, sum and squares per bin for an interval target, or a count and weight pair
  // per class.
  if (t->targetLevel == 2) {
    double *r = result + 4 * static_cast<int64_t>(bin);
    r[0] += 1;
    r[1] += w;
    r[2] += w * y;
    r[3] += w * y * y;
  } else {
    double *r = result + 2 * (static_cast<int64_t>(bin) * t->classes + cls);
    r[0] += 1;
    r[1] += w;
  }
}

// Doubles per bin in the result array: 4 for an interval target, 6 for a target of 3 classes.
int64_t row_width(const KelTargetByInputTable *t) { return t->targetLevel == 2 ? 4 : 2 * int64_t{t->classes}; }

// Raw table of an interval or ordinal input: one bin per distinct value, missing values last.
int end_all_int_x(KelTargetByInputTable *t) {
  // The number of distinct values is unknown before the sort, so all three blocks are sized for
  // one bin per observation. `first` and `second` serve as work space for keys and targets before
  // they become the bins' lower and upper bounds.
  KelTdxyPoolAccount *a = t->account;
  const int64_t n = t->accumulated;
  const int64_t len = row_width(t) * n;
  // Stops both an empty table and a class target without classes.
  if (len < 1) return DSUP_RAISE(388);
  // Each block is asked for only if the one before it was obtained, so a null `result` stands for
  // any failure.
  auto *first = static_cast<double *>(account_alloc(a, 8 * n));
  auto *second = first ? static_cast<double *>(account_alloc(a, 8 * n)) : nullptr;
  auto *result = second ? static_cast<double *>(account_alloc(a, 8 * len)) : nullptr;
  if (result == nullptr) {
    account_free(a, second);
    account_free(a, first);
    return DSUP_NOMEM(8 * (len + 2 * n));
  }
  std::memset(result, 0, static_cast<size_t>(8 * len));
  const bool interval_y = t->targetLevel == 2;
  double *keys = first;
  if (t->inputLevel == 2) {
    // An interval input is partitioned and sorted in its raw buffer, so the order of feeding is
    // lost from here on. Ordinal levels are copied to doubles first.
    keys = raw_array<double>(t, t->rawInputOff);
  } else {
    const int32_t *levels = raw_array<int32_t>(t, t->rawInputOff);
    for (int64_t i = 0; i < n; ++i) first[i] = levels[i];
  }
  double *targets = second;
  if (interval_y) {
    targets = raw_array<double>(t, t->rawTargetOff);
  } else {
    const int32_t *cls = raw_array<int32_t>(t, t->rawTargetOff);
    for (int64_t i = 0; i < n; ++i) second[i] = cls[i];
  }
  double *w = raw_array<double>(t, t->rawWeightOff);
  int64_t present = n;
  // After kel800 the code takes the first n - flagged positions as present and the rest as
  // missing. With 10 observations and 3 flagged, positions 0 to 6 are sorted and 7 to 9 go to the
  // missing bin. If everything is missing there is nothing to split.
  if (t->nonMissing < n) {
    int64_t flagged = 0;
    int rc = kel800(n, t->inputLevel == 2 ? 2 : 0, keys, targets, w, nullptr, nullptr, &flagged);
    if (rc != 0) rc = DSUP_TRACE(rc);
    else if (flagged >= n) rc = KEL_TDXY_NOTHING;
    if (rc != 0) {
      account_free(a, result);
      account_free(a, second);
      account_free(a, first);
      return rc;
    }
    present = n - flagged;
  }
  // Only the present part is sorted. The loop below opens a bin whenever the key grows, so it
  // needs ascending keys with targets and weights still beside them.
  int rc = kel805(present, keys, targets, w, nullptr, nullptr);
  if (rc != 0) {
    account_free(a, result);
    account_free(a, second);
    account_free(a, first);
    return DSUP_TRACE(rc);
  }
  // Each position is read before the bin (never beyond it) is written over it.
  int32_t bin = -1;
  double value = 0;
  for (int64_t i = 0; i < present; ++i) {
    const double x = keys[i], y = targets[i], wt = w != nullptr ? w[i] : 1.0;
    // Sorted keys 1, 1, 4, 7 go to bins 0, 0, 1, 2 and leave the bounds 1, 4, 7. The test on `bin`
    // opens the first bin whatever its value.
    if (bin < 0 || x > value) {
      ++bin;
      value = x;
    }
    add_to_row(t, result, bin, interval_y ? 0 : static_cast<int32_t>(y), y, wt);
    // A bin holds one distinct value, so its lower and upper bound are equal.
    first[bin] = x;
    second[bin] = x;
  }
  int32_t bins = bin + 1;
  t->missingBin = KEL_TDXY_UNSET;
  if (present < n) {
    for (int64_t i = present; i < n; ++i) {
      const double y = targets[i], wt = w != nullptr ? w[i] : 1.0;
      add_to_row(t, result, bins, interval_y ? 0 : static_cast<int32_t>(y), y, wt);
    }
    // There is room for this bin, since there are at most `present` value bins and present < n.
    // The bounds wait until after the loop because `targets` may be `second`, whose tail was still
    // being read.
    first[bins] = second[bins] = dsup_missing();
    t->missingBin = bins++;
    t->flags |= KEL_TDXY_MISSING_FED;
  }
  t->bins = t->resultBins = bins;
  // The prep pointers record what KelTdxyDestruct() has to free; binLow and binHigh are the same
  // blocks under the names that the rest of the code reads.
  t->prepLow = t->binLow = first;
  t->prepHigh = t->binHigh = second;
  t->result = result;
  // The length covers the bins in use, while the block itself may be larger.
  t->resultLength = static_cast<int32_t>(row_width(t) * bins);
  if (!interval_y) t->classesPresent = classes_present(t, result, bins);
  return 0;
}

// Raw table of a nominal input: kept categories in level order, small ones pooled with missing.
int end_all_nom_x(KelTargetByInputTable *t) {
  KelTdxyPoolAccount *a = t->account;
  const int32_t L = t->levels;
  const int64_t n = t->accumulated;
  if (L < 1) return DSUP_RAISE(388);
  // The one block first counts the observations of each level and is then rewritten in place as
  // the map from level to bin.
  auto *map = static_cast<int32_t *>(account_alloc(a, 4 * int64_t{L}));
  if (map == nullptr) return DSUP_NOMEM(4 * int64_t{L});
  const int32_t *levels = raw_array<int32_t>(t, t->rawInputOff);
  std::memset(map, 0, 4 * static_cast<size_t>(L));
  for (int64_t i = 0; i < n; ++i)
    if (map[levels[i]] < LEVEL_COUNT_CAP) ++map[levels[i]];
  // At least 1, so that without a least size each occurring category is kept and none counts as
  // small.
  const int32_t mincat = t->minCategory > 1 ? t->minCategory : 1;
  int32_t occurring = 0, kept = 0, small = 0;
  for (int32_t k = 0; k < L; ++k) {
    if (map[k] == 0) continue;
    // The missing level counts as occurring but not as kept. Missing values plus one large
    // category therefore still give two bins, while a single occurring level or no large category
    // gives up.
    ++occurring;
    if (k == 0) continue;
    if (map[k] >= mincat) ++kept;
    else ++small;
  }
  if (occurring <= 1 || kept == 0) {
    account_free(a, map);
    return KEL_TDXY_NOTHING;
  }
  const bool missing_bin = small > 0 || map[0] > 0;
  if (small > 0) t->flags |= KEL_TDXY_POOLED_SMALL | KEL_TDXY_MISSING_FED;
  else if (map[0] > 0) t->flags |= KEL_TDXY_MISSING_FED;
  // The pooled bin comes right after the kept ones, which keeps the missing bin last.
  const int32_t mb = missing_bin ? kept : KEL_TDXY_UNSET;
  int32_t next = 0;
  // Each count is read and then replaced by a bin. Counts 2, 6, 0, 3, 8 for levels 0 to 4 with a
  // least size of 5 give 2 kept and 1 small category, so the map becomes 2, 0, KEL_TDXY_UNSET, 2,
  // 1.
  for (int32_t k = 1; k < L; ++k)
    map[k] = map[k] == 0 ? KEL_TDXY_UNSET : map[k] >= mincat ? next++ : mb;
  // Level 0 still holds its count here. It shares the pooled bin even when only small categories
  // made that bin.
  map[0] = map[0] > 0 || small > 0 ? mb : KEL_TDXY_UNSET;
  const int32_t bins = kept + (missing_bin ? 1 : 0);
  const int64_t len = row_width(t) * bins;
  auto *result = static_cast<double *>(account_alloc(a, 8 * len));
  if (result == nullptr) {
    account_free(a, map);
    return DSUP_NOMEM(8 * len);
  }
  std::memset(result, 0, static_cast<size_t>(8 * len));
  const bool interval_y = t->targetLevel == 2;
  const double *w = raw_array<double>(t, t->rawWeightOff);
  for (int64_t i = 0; i < n; ++i) {
    const double y = interval_y ? raw_array<double>(t, t->rawTargetOff)[i] : raw_array<int32_t>(t, t->rawTargetOff)[i];
    // The map entry cannot be unset: a level that was fed has a count above 0, and so got either a
    // kept bin or the pooled one.
    add_to_row(t, result, map[levels[i]], interval_y ? 0 : static_cast<int32_t>(y), y, w != nullptr ? w[i] : 1.0);
  }
  // prepMap marks the map as made by preparation, so that KelTdxyDestruct() frees it and clears
  // the table's pointer.
  t->map = t->prepMap = map;
  t->missingBin = mb;
  t->bins = t->resultBins = bins;
  t->result = result;
  t->resultLength = static_cast<int32_t>(len);
  if (!interval_y) t->classesPresent = classes_present(t, result, bins);
  return 0;
}

// Copies each of the table's bins into the result array, empty ones included, so it relies on
// KelTdxyEnd() having dropped those. The table's own arrays stay unchanged.
int prep_binned(KelTargetByInputTable *t) {
  const int32_t nb = t->bins;
  const int64_t len = row_width(t) * nb;
  if (len < 1) return DSUP_RAISE(388);
  auto *result = static_cast<double *>(account_alloc(t->account, 8 * len));
  if (result == nullptr) return DSUP_NOMEM(8 * len);
  const int64_t width = t->targetLevel == 2 ? 1 : t->classes;
  // `i` is a bin for an interval target and a cell for a class target; cell 7 lands at places 14
  // and 15.
  for (int64_t i = 0; i < nb * width; ++i) {
    const double count = static_cast<double>(t->counts[i]);
    const double weight = t->weights != nullptr ? t->weights[i] : count;
    if (t->targetLevel == 2) {
      result[4 * i] = count;
      result[4 * i + 1] = weight;
      result[4 * i + 2] = t->sums[i];
      result[4 * i + 3] = t->squares[i];
    } else {
      result[2 * i] = count;
      result[2 * i + 1] = weight;
    }
  }
  t->result = result;
  t->resultLength = static_cast<int32_t>(len);
  t->resultBins = nb;
  return 0;
}

}  // namespace

// Variables are numbered from 1, hence the - 1 at each lookup in `values`. An observation without
// a branch returns 0 and leaves the counts alone.
int KelTdxyAccum(void *table, int32_t, const double *values, double scale) {
  KelTargetByInputTable *t = kel_tdxy_get_struct_ptr(table);
  if (t == nullptr) return DSUP_RAISE(390);
  if (values == nullptr || t->input < 1) return DSUP_RAISE(388);
  int32_t cls = 0;
  double y = 0;
  if (t->flags & KEL_TDXY_BRANCH_Y) {
    const int rc = branch_class(t, values[t->primaryInput - 1], &cls);
    if (rc == 1) return 0;
    if (rc != 0) return rc;
  } else if (t->targetLevel == 2) {
    y = values[t->target - 1];
  } else {
    const double c = values[t->target - 1];
    // The range test precedes the cast, so a NaN or a huge value becomes -1, which feed() refuses.
    cls = c >= 0 && c < t->classes ? static_cast<int32_t>(c) : -1;
  }
  double w = t->frequency > 0 ? values[t->frequency - 1] : 1.0;
  // Frequency, scale and class factor multiply: 2, 0.5 and 3 make a weight of 3. A
  // KEL_TDXY_INTEGRAL table ignores the product and adds 1 to the count.
  w *= scale;
  if ((t->flags & KEL_TDXY_FACTORS) && t->factors != nullptr && t->factorVariable > 0) {
    const double f = values[t->factorVariable - 1];
    if (!(f >= 0 && f < t->factorClasses)) return DSUP_RAISE(388);
    w *= t->factors[static_cast<int32_t>(f)];
  }
  const int rc = feed(t, values[t->input - 1], cls, y, w);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// The least rows a share may have; a column under twice this stays on the calling thread.
int64_t kel_tdxy_share_rows = 65536;
// Goes up once for each column that was fed by shares to its end.
int64_t kel_tdxy_shared_feeds = 0;

namespace {

// ----- a column fed block by block ---------------------------------------------------------------------
// A binned table without a branch target takes a column a block of rows at a time: first every
// row's bin and cell (as feed() finds them, the missing value, the edges and values outside the
// input's interval included), then the cells' additions in row order, so that each cell's sums are
// those of one observation at a time.  A block with a row the table refuses adds nothing.
constexpr int64_t kBlockRows = 256;

// Where a feed adds: the table's own cells and bins, or those of a share of the column.
struct FeedInto {
  int64_t *counts;
  double *weights;         // null without weights
  double *sums, *squares;  // interval target
  double *low, *high;      // null when the table keeps no least and greatest values
  // These two are gathered here, not in the table, because shares run at the same time; the caller
  // carries them over afterwards.
  int64_t non_missing;
  bool missing_fed;
};

// The pointers are the table's own arrays, so each block takes effect at once. The missing count
// and flag are still to be carried back by the caller.
FeedInto into_table(KelTargetByInputTable *t) {
  const bool weighted = !(t->flags & KEL_TDXY_INTEGRAL);
  return FeedInto{t->counts, weighted ? t->weights : nullptr, t->sums, t->squares, t->binLow, t->binHigh, 0, false};
}

// Raw tables need a position for each row and branch targets a rule lookup, so both go through
// feed(). A weighted table must have its weight array.
bool fed_by_blocks(const KelTargetByInputTable *t) {
  return !(t->flags & (KEL_TDXY_RAW | KEL_TDXY_BRANCH_Y)) && t->bins >= 1 &&
         (t->targetLevel == 2 || t->classes >= 1) && (t->flags & KEL_TDXY_INTEGRAL || t->weights != nullptr);
}

#if defined(__x86_64__)
// The bins and cells of an interval input's values four at a time, by the operations of
// interval_bin() and block_cells() (the same subtraction, division and multiplication, the same
// ordered comparisons, selections and truncation), from row 0 while four are left: the rows done.
template <bool IntervalY>
__attribute__((target("avx2"), noinline)) int64_t interval_cells_avx2(const KelTargetByInputTable *t, int64_t m,
                                                                    const double *targets, const double *inputs,
                                                                    int32_t *bin_of, int32_t *cell,
                                                                    int64_t *missing_rows, bool *ok) {
  const int32_t nb = t->bins;
  const __m256d lower = _mm256_set1_pd(t->lower), range = _mm256_set1_pd(t->range), scale = _mm256_set1_pd(nb - 1);
  const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(nb - 2), classes = _mm256_set1_pd(t->classes);
  // The permutation picks the low 32 bits of each 64-bit lane, turning masks for doubles into
  // masks for int32_t.
  const __m256i missing_top = _mm256_set1_epi64x(0xFFFF), low_halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m128i missing_bin = _mm_set1_epi32(t->missingBin), last_bin = _mm_set1_epi32(nb - 1);
  const __m128i classes_i = _mm_set1_epi32(t->classes), zero_i = _mm_setzero_si128();
  __m128i bad = zero_i;
  int64_t missing_count = 0, i = 0;
  for (; i + 4 <= m; i += 4) {
    const __m256d x = _mm256_loadu_pd(inputs + i);
    const __m256i is_missing = _mm256_cmpeq_epi64(_mm256_srli_epi64(_mm256_castpd_si256(x), 48), missing_top);
    missing_count += __builtin_popcount(static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(is_missing))));
    __m256d q = _mm256_mul_pd(_mm256_div_pd(_mm256_sub_pd(x, lower), range), scale);
    // The ordered comparison is false for a NaN, so the mask turns negative and NaN quotients into
    // 0.
    q = _mm256_and_pd(q, _mm256_cmp_pd(q, zero, _CMP_GE_OQ));
    q = _mm256_blendv_pd(q, top, _mm256_cmp_pd(q, top, _CMP_GT_OQ));
    const __m128i missing4 = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(is_missing, low_halves));
    // A missing input went through the arithmetic like the others; its bin is replaced here.
    const __m128i bin = _mm_blendv_epi8(_mm256_cvttpd_epi32(q), missing_bin, missing4);
    // Refusals are gathered over the block and tested once at the end. A missing bin below 0 is
    // caught here too.
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmplt_epi32(bin, zero_i), _mm_cmpgt_epi32(bin, last_bin)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(bin_of + i), bin);
    if constexpr (IntervalY) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(cell + i), bin);
    } else {
      const __m256d c = _mm256_loadu_pd(targets + i);
      const __m256d class_ok = _mm256_and_pd(_mm256_cmp_pd(c, zero, _CMP_GE_OQ), _mm256_cmp_pd(c, classes, _CMP_LT_OQ));
      const __m128i ok4 = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(class_ok), low_halves));
      bad = _mm_or_si128(bad, _mm_andnot_si128(ok4, _mm_set1_epi32(-1)));
      // Values outside the classes are masked to 0 before the conversion, so it stays in range.
      const __m128i cls = _mm256_cvttpd_epi32(_mm256_and_pd(c, class_ok));
      const __m128i safe = _mm_andnot_si128(bad, bin);  // a refused block's cells are not used
      _mm_storeu_si128(reinterpret_cast<__m128i *>(cell + i), _mm_add_epi32(_mm_mullo_epi32(safe, classes_i), cls));
    }
  }
  *missing_rows += missing_count;
  *ok = *ok && _mm_testz_si128(bad, bad);
  // A multiple of 4: for 10 rows it is 8, and the plain loop in block_cells() takes the last two.
  return i;
}
#endif

// The cells of rows [0, m) of a block (a cell is a bin times the classes, plus the class; for an
// interval target the bin) and the rows whose input is missing; false when a row is refused.
template <bool IntervalX, bool IntervalY>
bool block_cells(const KelTargetByInputTable *t, int64_t m, const double *targets, const double *inputs,
                 int32_t *bin_of, int32_t *cell, int64_t *missing_rows) {
  const int32_t bins = t->bins, classes = t->classes, levels = t->levels, missing_bin = t->missingBin;
  // Refusals gather in `ok` instead of leaving the loop, so each index formed on the way must be
  // valid even for a refused row.
  bool ok = true;
  int64_t missing_count = 0, i = 0;
#if defined(__x86_64__)
  if constexpr (IntervalX) {
    if (kel_cpu_avx2()) i = interval_cells_avx2<IntervalY>(t, m, targets, inputs, bin_of, cell, &missing_count, &ok);
  }
#endif
  for (; i < m; ++i) {
    const double x = inputs[i];
    int32_t bin;
    if constexpr (IntervalX) {
      const bool is_missing = missing(x);
      missing_count += is_missing;
      // Computed for missing values too, where the NaN falls into bin 0 and is then replaced.
      const int32_t b = interval_bin(t, x);
      bin = is_missing ? missing_bin : b;
    } else {
      const bool level_ok = x >= 0 && x < levels;
      ok &= level_ok;
      missing_count += x == 0;
      // A refused level looks up entry 0 instead of reading outside the map; the block is dropped
      // anyway.
      bin = t->map[static_cast<int32_t>(level_ok ? x : 0.0)];
    }
    // As an unsigned number a negative bin is larger than any bin count, so one comparison covers
    // both ends.
    const bool bin_ok = static_cast<uint32_t>(bin) < static_cast<uint32_t>(bins);
    ok &= bin_ok;
    bin_of[i] = bin;
    if constexpr (IntervalY) {
      cell[i] = bin;
    } else {
      const double c = targets[i];
      const bool class_ok = c >= 0 && c < classes;
      ok &= class_ok;
      cell[i] = (bin_ok ? bin : 0) * classes + static_cast<int32_t>(class_ok ? c : 0.0);
    }
  }
  *missing_rows = missing_count;
  return ok;
}

// Rows [from, to) of a column added into `into` block by block: the first row of the block that
// holds a refused row, or `to`.
template <bool IntervalX, bool IntervalY>
int64_t feed_blocks(const KelTargetByInputTable *t, FeedInto &into, int64_t from, int64_t to, const double *weights,
                    const double *targets, const double *inputs) {
  int32_t bin[kBlockRows], cell[kBlockRows];
  int64_t *const counts = into.counts;
  double *const weights_of = into.weights, *const sums = into.sums, *const squares = into.squares;
  double *const low = into.low, *const high = into.high;
  // 1000 rows make blocks at 0, 256, 512 and 768, the last with 232 rows. If row 600 is refused,
  // 512 is returned and exactly the rows before 512 have been added.
  for (int64_t at = from; at < to; at += kBlockRows) {
    const int64_t m = std::min(kBlockRows, to - at);
    const double *x = inputs + at;
    int64_t missing_rows = 0;
    // This has to precede every addition of the block, because the caller feeds the block again
    // from its first row.
    if (!block_cells<IntervalX, IntervalY>(t, m, targets + at, x, bin, cell, &missing_rows)) return at;
    if (low != nullptr) {
      for (int64_t i = 0; i < m; ++i) {
        if (missing(x[i])) continue;
        const int32_t b = bin[i];
        if (x[i] < low[b]) low[b] = x[i];
        if (x[i] > high[b]) high[b] = x[i];
      }
    }
    if constexpr (IntervalY) {
      const double *y = targets + at;
      // A weighted table fed without a weight column gives each row weight 1. A table of counts
      // ignores the column.
      if (weights_of != nullptr) {
        const double *w = weights != nullptr ? weights + at : nullptr;
        for (int64_t i = 0; i < m; ++i) {
          const double wi = w != nullptr ? w[i] : 1.0, wy = wi * y[i];
          counts[cell[i]] += 1;
          weights_of[cell[i]] += wi;
          sums[cell[i]] += wy;
          squares[cell[i]] += wy * y[i];
        }
      } else {
        for (int64_t i = 0; i < m; ++i) {
          counts[cell[i]] += 1;
          sums[cell[i]] += y[i];
          squares[cell[i]] += y[i] * y[i];
        }
      }
    } else {
      for (int64_t i = 0; i < m; ++i) counts[cell[i]] += 1;
      if (weights_of != nullptr) {
        if (weights != nullptr) {
          for (int64_t i = 0; i < m; ++i) weights_of[cell[i]] += weights[at + i];
        } else {
          for (int64_t i = 0; i < m; ++i) weights_of[cell[i]] += 1.0;
        }
      }
    }
    into.non_missing += m - missing_rows;
    into.missing_fed = into.missing_fed || missing_rows > 0;
  }
  return to;
}

// Picks the instance for the two levels once, so the row loops do not test them. The table must
// have passed fed_by_blocks() or the like checks in feed_shared().
int64_t feed_rows(const KelTargetByInputTable *t, FeedInto &into, int64_t from, int64_t to, const double *weights,
                  const double *targets, const double *inputs) {
  const bool interval_x = t->inputLevel == 2, interval_y = t->targetLevel == 2;
  if (interval_x && interval_y) return feed_blocks<true, true>(t, into, from, to, weights, targets, inputs);
  if (interval_x) return feed_blocks<true, false>(t, into, from, to, weights, targets, inputs);
  if (interval_y) return feed_blocks<false, true>(t, into, from, to, weights, targets, inputs);
  return feed_blocks<false, false>(t, into, from, to, weights, targets, inputs);
}

// One share of a column fed to a binned table of a class target without weights, into counts of its
// own: every observation adds 1 to a cell, so the shares' counts added give the counts of one feed
// in row order, and a bin's first least and greatest value are those of the earliest share that
// holds them.  A share that meets what the table refuses only says so.
struct FeedShare {
  const KelTargetByInputTable *t;
  const double *inputs, *targets;
  // Rows from `from` up to but not including `to`.
  int64_t from, to;
  FeedInto into;
  bool refused = false;
};

// Runs on a worker thread: it reads the table and writes to its own share, so the table must not
// change until kel_par_run() returns.
void feed_share(void *item) {
  auto *f = static_cast<FeedShare *>(item);
  f->refused = feed_rows(f->t, f->into, f->from, f->to, nullptr, f->targets, f->inputs) != f->to;
}

// The column fed on several threads when the table allows it (binned, a class target, counts only,
// no branch target) and the column is long: true when done, false when the caller feeds it.
bool feed_shared(KelTargetByInputTable *t, int64_t n, const double *weights, const double *targets,
                 const double *inputs) {
  // Sums of doubles depend on the order of addition, so interval targets and weighted tables are
  // turned away. The last test makes sure that each cell index fits the `cells` counts of a share.
  if (n < 2 * kel_tdxy_share_rows || weights != nullptr || t->targetLevel == 2 || t->classes < 1 ||
      !(t->flags & KEL_TDXY_INTEGRAL) || (t->flags & (KEL_TDXY_RAW | KEL_TDXY_BRANCH_Y)) || t->bins < 1 || t->cells < 1 ||
      static_cast<int64_t>(t->bins) * t->classes > t->cells)
    return false;
  constexpr int32_t kMostShares = 16;
  // With the default size, 300000 rows allow up to 4 shares, of 75000 rows each, if that many
  // threads are offered.
  const auto shares = static_cast<int32_t>(std::min<int64_t>(kel_par_threads(kMostShares), n / kel_tdxy_share_rows));
  if (shares < 2) return false;
  const int64_t cells = t->cells, bins = t->bins;
  const bool bounds = t->binLow != nullptr;
  // Each share's counts, and its bins' least and greatest values, from the table's starting ones.
  const int64_t share_bytes = 8 * cells + (bounds ? 16 * bins : 0);
  auto *space = static_cast<char *>(dsup_alloc(shares * share_bytes));
  // Lack of memory is no error here: the caller feeds the column itself.
  if (space == nullptr) return false;
  FeedShare share[kMostShares];
  void *items[kMostShares];
  // Rounded up so that the shares cover the column, with the ends limited to n: 10 rows in 3
  // shares are 0-4, 4-8 and 8-10.
  const int64_t each = (n + shares - 1) / shares;
  for (int32_t k = 0; k < shares; ++k) {
    char *at = space + k * share_bytes;
    auto *counts = reinterpret_cast<int64_t *>(at);
    std::memset(counts, 0, static_cast<size_t>(8 * cells));
    double *low = nullptr, *high = nullptr;
    if (bounds) {
      low = reinterpret_cast<double *>(at + 8 * cells);
      high = low + bins;
      std::memcpy(low, t->binLow, static_cast<size_t>(8 * bins));
      std::memcpy(high, t->binHigh, static_cast<size_t>(8 * bins));
    }
    share[k] = FeedShare{t, inputs, targets, std::min(n, k * each), std::min(n, (k + 1) * each),
                         FeedInto{counts, nullptr, nullptr, nullptr, low, high, 0, false}};
    items[k] = &share[k];
  }
  kel_par_run(shares, feed_share, items);
  // Nothing is added to the table unless every share finished, so after a refusal it is untouched
  // and the column can be fed again from row 0.
  bool refused = false;
  for (int32_t k = 0; k < shares; ++k) refused = refused || share[k].refused;
  if (!refused) {
    for (int32_t k = 0; k < shares; ++k) {
      const FeedInto &f = share[k].into;
      for (int64_t c = 0; c < cells; ++c) t->counts[c] += f.counts[c];
      if (bounds) {
        for (int64_t b = 0; b < bins; ++b) {
          if (f.low[b] < t->binLow[b]) t->binLow[b] = f.low[b];
          if (f.high[b] > t->binHigh[b]) t->binHigh[b] = f.high[b];
        }
      }
      if (f.missing_fed) t->flags |= KEL_TDXY_MISSING_FED;
      t->nonMissing += f.non_missing;
    }
    t->accumulated += n;
    ++kel_tdxy_shared_feeds;
  }
  dsup_free(space);
  return !refused;
}

}  // namespace

namespace {

// Tries three ways in turn: shares on several threads, blocks on this thread, then single
// observations. The last also takes over at a refused block, so that feed() raises the error at
// the very row.
int accum_vec(void *table, int64_t n, const double *weights, const double *targets, const double *inputs,
              bool shares) {
  KelTargetByInputTable *t = kel_tdxy_get_struct_ptr(table);
  if (t == nullptr) return DSUP_RAISE(390);
  if (n < 0 || (n > 0 && (targets == nullptr || inputs == nullptr))) return DSUP_RAISE(388);
  // A column the table refuses somewhere is fed again here, one observation at a time, to the
  // observation it refuses.
  if (shares && feed_shared(t, n, weights, targets, inputs)) return 0;
  const bool interval_y = t->targetLevel == 2;
  const int64_t start = t->accumulated;
  int64_t i = 0;
  if (fed_by_blocks(t)) {
    FeedInto into = into_table(t);
    i = feed_rows(t, into, 0, n, weights, targets, inputs);
    // These are added before the single rows go on, as feed() counts up from them. With a refusal
    // at row 600, `i` is 512 here and feed() still adds rows 512 to 599.
    t->accumulated += i;
    t->nonMissing += into.non_missing;
    if (into.missing_fed) t->flags |= KEL_TDXY_MISSING_FED;
  }
  // The rest, from a block with a row the table refuses, one observation at a time.
  for (; i < n; ++i) {
    int32_t cls = 0;
    if (t->flags & KEL_TDXY_BRANCH_Y) {
      const int rc = branch_class(t, targets[i], &cls);
      // A row without a branch is skipped and not counted.
      if (rc == 1) continue;
      if (rc != 0) return rc;
    } else if (!interval_y) {
      const double c = targets[i];
      cls = c >= 0 && c < t->classes ? static_cast<int32_t>(c) : -1;
    }
    const int rc = feed(t, inputs[i], cls, interval_y ? targets[i] : 0, weights != nullptr ? weights[i] : 1.0);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  // An interval-target table counts the vector at once.
  if (interval_y) t->accumulated = start + n;
  return 0;
}

}  // namespace

int KelTdxyAccumVec(void *table, int64_t n, const double *weights, const double *targets, const double *inputs) {
  return accum_vec(table, n, weights, targets, inputs, true);
}

// The same feed kept on the calling thread.
int KelTdxyAccumVecWhole(void *table, int64_t n, const double *weights, const double *targets, const double *inputs) {
  return accum_vec(table, n, weights, targets, inputs, false);
}

int KelTdxyEnd(void *table) {
  KelTargetByInputTable *t = kel_tdxy_get_struct_ptr(table);
  if (t == nullptr) return DSUP_RAISE(390);
  if (t->accumulated == 0) return KEL_TDXY_EMPTY;
  // A raw table has no bins yet; KelTdxyPrepSplitSearch() builds them and its totals.
  if (t->flags & KEL_TDXY_RAW) return 0;
  const int32_t old_bins = t->bins;
  // Must run before compact_bins(): it looks up totals by the old bin numbers, which are gone once
  // the bins have moved.
  if (t->inputLevel != 2) end_nom_x_remap(t);
  int rc = 0;
  if (t->targetLevel != 2 && t->classes < 1) return DSUP_RAISE(388);
  const int32_t kept = compact_bins(t, old_bins);
  t->bins = t->resultBins = kept;
  // Missing values sit in the last bin, and if any were fed that bin is not empty, so it ends up
  // as the last one kept.
  if (t->inputLevel == 2) t->missingBin = (t->flags & KEL_TDXY_MISSING_FED) ? kept - 1 : KEL_TDXY_UNSET;
  if (t->targetLevel != 2) {
    int32_t present = 0;
    for (int32_t k = 0; k < t->classes; ++k) {
      for (int32_t b = 0; b < kept; ++b) {
        if (t->counts[static_cast<int64_t>(b) * t->classes + k] > 0) {
          ++present;
          break;
        }
      }
    }
    t->classesPresent = present;
  } else {
    rc = interval_totals(t, kept, [t](int32_t i, double *r) {
      r[0] = static_cast<double>(t->counts[i]);
      r[1] = t->weights != nullptr ? t->weights[i] : r[0];
      r[2] = t->sums[i];
      r[3] = t->squares[i];
    });
  }
  t->flags |= KEL_TDXY_ENDED;
  return rc;
}

int KelTdxyPrepSplitSearch(void *table, KelTdxyPoolAccount *account, void *, void *, void *) {
  KelTargetByInputTable *t = kel_tdxy_get_struct_ptr(table);
  if (t == nullptr) return DSUP_RAISE(390);
  // A second call does nothing, so the result array and its pointers stay valid.
  if (t->flags & KEL_TDXY_PREPARED) return 0;
  if (account == nullptr) return DSUP_RAISE(388);
  // Kept for KelTdxyDestruct(), so the account must live as long as the table is prepared.
  t->account = account;
  int rc;
  if (!(t->flags & KEL_TDXY_RAW)) rc = prep_binned(t);
  else if (t->inputLevel == 0) rc = end_all_nom_x(t);
  else rc = end_all_int_x(t);
  if (rc != 0) return rc > 3 ? rc : DSUP_TRACE(rc);
  // A raw table gets its totals here because its bins did not exist at the end step. The rows of
  // the result array already have the order count, weight, sum, squares.
  if ((t->flags & KEL_TDXY_RAW) && t->targetLevel == 2) {
    const double *res = t->result;
    interval_totals(t, t->resultBins, [res](int32_t i, double *r) { std::memcpy(r, res + 4 * i, 4 * sizeof(double)); });
  }
  t->flags |= KEL_TDXY_PREPARED;
  return 0;
}

// Sets a flag and nothing more; the map and the bin numbers change at the next KelTdxyGetResult().
// Hide and show clear each other's flag.
int KelTdxyMissHide(void *table) {
  KelTargetByInputTable *t = kel_tdxy_get_struct_ptr(table);
  if (t == nullptr) return DSUP_RAISE(390);
  t->flags = (t->flags & ~KEL_TDXY_SHOW) | KEL_TDXY_HIDE;
  return 0;
}

int KelTdxyMissUnHide(void *table) {
  KelTargetByInputTable *t = kel_tdxy_get_struct_ptr(table);
  if (t == nullptr) return DSUP_RAISE(390);
  t->flags = (t->flags & ~KEL_TDXY_HIDE) | KEL_TDXY_SHOW;
  return 0;
}

int KelTdxyGetInfo(void *table, int32_t *input_level, int32_t *target_level, int32_t *frequency, int32_t *input,
                   int32_t *target, int32_t *levels, int32_t *classes, int32_t *per_cell, int32_t *node,
                   int32_t *plant) {
  KelTargetByInputTable *t = kel_tdxy_get_struct_ptr(table);
  if (t == nullptr) return DSUP_RAISE(390);
  if (input_level != nullptr) *input_level = t->inputLevel;
  if (target_level != nullptr) *target_level = t->targetLevel;
  if (frequency != nullptr) *frequency = t->frequency;
  if (input != nullptr) *input = t->input;
  if (target != nullptr) *target = t->target;
  if (levels != nullptr) *levels = t->inputLevel == 2 ? 0 : t->levels;
  if (classes != nullptr) *classes = t->targetLevel == 2 ? 0 : t->classes;
  // Doubles per cell of the result array, as add_to_row() lays them out.
  if (per_cell != nullptr) *per_cell = t->targetLevel == 2 ? 4 : 2;
  if (node != nullptr) *node = t->node;
  if (plant != nullptr) *plant = t->plant;
  return 0;
}

int KelTdxyGetInfoRule(void *table, KelRule **rule, int32_t *input) {
  KelTargetByInputTable *t = kel_tdxy_get_struct_ptr(table);
  if (t == nullptr) return DSUP_RAISE(390);
  // Without a branch target the outputs are null and KEL_TDXY_UNSET, and the result is 1.
  const bool branch = (t->flags & KEL_TDXY_BRANCH_Y) && t->rule != nullptr;
  if (rule != nullptr) *rule = branch ? t->rule : nullptr;
  if (input != nullptr) *input = branch ? t->primaryInput : KEL_TDXY_UNSET;
  return branch ? 0 : 1;
}

// Besides reporting, this brings the map into line with the hide or show flag. The pointers handed
// out are the table's own, and the result array is gone after KelTdxyDestruct().
int KelTdxyGetResult(void *table, int32_t *input_bins, int32_t *bins, int32_t *classes_present,
                     int32_t *missing_bin, int32_t **map, double **lower, double **upper, double **result) {
  KelTargetByInputTable *t = kel_tdxy_get_struct_ptr(table);
  if (t == nullptr) return DSUP_RAISE(390);
  const bool nominal = t->inputLevel == 0;
  int32_t nb = t->resultBins, ib = t->bins, mb = t->missingBin;
  // The missing bin is the last, so hiding it takes 1 off the counts: 4 bins with missing bin 3
  // are reported as 3 bins and no missing bin. The result array and t->missingBin stay as they
  // are, so it can be shown again.
  if ((t->flags & KEL_TDXY_HIDE) && t->missingBin >= 0) {
    --nb;
    --ib;
    mb = KEL_TDXY_UNSET;
    if (nominal && t->map != nullptr) {
      t->map[0] = KEL_TDXY_UNSET;
      // Pooled levels are marked KEL_TDXY_POOLED rather than unset, so that showing the bin can
      // find them again. KEL_TDXY_DETACHED records that the marks are in place.
      if ((t->flags & KEL_TDXY_POOLED_SMALL) && !(t->flags & KEL_TDXY_DETACHED)) {
        for (int32_t k = 1; k < t->levels; ++k)
          if (t->map[k] == t->missingBin) t->map[k] = KEL_TDXY_POOLED;
        t->flags |= KEL_TDXY_DETACHED;
      }
    }
  } else {
    // A missing bin that received nothing is not reported, though the table keeps its number.
    if (!(t->flags & KEL_TDXY_MISSING_FED)) mb = KEL_TDXY_UNSET;
    if ((t->flags & KEL_TDXY_SHOW) && nominal && t->map != nullptr && t->missingBin >= 0) {
      t->map[0] = t->missingBin;
      if ((t->flags & KEL_TDXY_POOLED_SMALL) && (t->flags & KEL_TDXY_DETACHED)) {
        for (int32_t k = 1; k < t->levels; ++k)
          if (t->map[k] == KEL_TDXY_POOLED) t->map[k] = t->missingBin;
        t->flags &= ~KEL_TDXY_DETACHED;
      }
    }
  }
  if (input_bins != nullptr) *input_bins = ib;
  if (bins != nullptr) *bins = nb;
  if (classes_present != nullptr) *classes_present = t->targetLevel == 2 ? 0 : t->classesPresent;
  if (missing_bin != nullptr) *missing_bin = mb;
  // A nominal input is described by its map, an interval or ordinal one by the bounds of its bins;
  // the other pointers come back null.
  if (map != nullptr) *map = nominal ? t->map : nullptr;
  if (lower != nullptr) *lower = nominal ? nullptr : t->binLow;
  if (upper != nullptr) *upper = nominal ? nullptr : t->binHigh;
  if (result != nullptr) *result = t->result;
  return 0;
}

int KelTdxyGetIntervalYTotals(void *table, double *weight, double *mean, double *ss, double *weight_nm,
                              double *mean_nm, double *ss_nm) {
  KelTargetByInputTable *t = kel_tdxy_get_struct_ptr(table);
  if (t == nullptr) return DSUP_RAISE(390);
  if (t->targetLevel != 2) return DSUP_RAISE(388);
  // In the order of t->totals: first over all bins, then without the missing bin.
  double *out[6] = {weight, mean, ss, weight_nm, mean_nm, ss_nm};
  for (int i = 0; i < 6; ++i)
    if (out[i] != nullptr) *out[i] = t->totals[i];
  return 0;
}

// Gives back what preparation allocated and leaves the table itself in place. An unprepared table
// is left alone, so a second call does no harm.
int KelTdxyDestruct(void *table) {
  KelTargetByInputTable *t = kel_tdxy_get_struct_ptr(table);
  if (t == nullptr) return DSUP_RAISE(390);
  if (!(t->flags & KEL_TDXY_PREPARED)) return 0;
  account_free(t->account, t->result);
  account_free(t->account, t->prepMap);
  account_free(t->account, t->prepLow);
  account_free(t->account, t->prepHigh);
  t->result = nullptr;
  t->resultLength = 0;
  // A binned table's map and bounds were not made by preparation, so they are kept. The pointers
  // of a raw table would refer to freed blocks and are cleared.
  if (t->prepMap != nullptr) t->map = nullptr;
  if (t->prepLow != nullptr) t->binLow = t->binHigh = nullptr;
  t->prepMap = nullptr;
  t->prepLow = t->prepHigh = nullptr;
  // With the flag cleared, KelTdxyPrepSplitSearch() would build the result array anew.
  t->flags &= ~KEL_TDXY_PREPARED;
  return 0;
}
