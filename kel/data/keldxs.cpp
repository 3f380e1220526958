// Cross tables (see keldxs.h).
#define DSUP_MODULE "keldxs"
#include "kel/data/keldxs.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "dsup/dsup.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr double kNotComputed = -DBL_MAX;
constexpr uint64_t kCopyCapacityBits = 0xFFE0000000000000ull;
constexpr int32_t kUnknownCount = INT32_MIN;  // 0x80000000: not known yet
constexpr int32_t kLayoutFlags = KEL_DXS_ATOMS | KEL_DXS_COPY | KEL_DXS_FIXED | KEL_DXS_DECLARED;

// The held sums of a run stay scalars, each in a register of its own: paired in one vector by the
// vectoriser, every row waited on the shuffles that take a sum out of its pair and put it back.
// (The vectoriser's setting is GCC's; other compilers vectorise as they do.)
#if defined(__GNUC__) && !defined(__clang__)
#define KEL_RUN_SUMS_NOT_SLP __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define KEL_RUN_SUMS_NOT_SLP
#endif

#define CHECKED(t)                                                                        \
  do {                                                                                    \
    if (kel_capsule_get_ptr((t), KEL_CROSS_TABLE_TAG, DSUP_MODULE, __LINE__) == nullptr) \
      return DSUP_RAISE(390);                                                             \
  } while (0)

double missing_value() { return v_global_gcb_anchor->missing; }

bool is_missing(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return vek_is_missing_bits(bits);
}

// The index a stored double names in 0 .. limit - 1; false for anything else (a missing value,
// a fraction past the last slot, a negative number).
bool index_of(double v, int64_t limit, int64_t *out) {
  if (is_missing(v) || !(v >= 0) || v >= static_cast<double>(limit)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

template <typename T>
T *at(KelCrossTable *t, int64_t offset) {
  return offset == 0 ? nullptr : reinterpret_cast<T *>(reinterpret_cast<char *>(t) + offset);
}

int32_t width_of(int32_t classes) { return classes > 0 ? 2 : 4; }

bool interval_input(const KelCrossTable *t) { return t->input_levels == 0; }

int64_t cell_doubles(const KelCrossTable *t, int64_t atoms) {
  return atoms * t->class_dimension * t->row_width;
}

void init_do(KelCrossTable *t, int32_t atom_capacity, int32_t input_kind, int32_t levels, int32_t classes,
             int64_t bytes) {
  std::memset(t, 0, sizeof(KelCrossTable));
  kel901(t, KEL_CROSS_TABLE_TAG);
  t->header.byte_length = static_cast<uint64_t>(bytes);
  t->kind = (levels > 0 ? 0 : 1) + (classes > 0 ? 0 : 2);
  t->input_kind = input_kind;
  t->atom_capacity = atom_capacity;
  t->missing_atom = -1;
  t->level_dimension = levels > 0 ? levels : 1;
  t->class_dimension = classes > 0 ? classes : 1;
  t->input_levels = std::max(levels, 0);
  t->target_classes = std::max(classes, 0);
  t->distinct_inputs = levels > 0 ? kUnknownCount : 0;
  t->distinct_targets = classes > 0 ? kUnknownCount : 0;
  t->row_width = width_of(classes);
  t->data_capacity = (bytes - KEL_CROSS_HEADER_BYTES) / 8;
  t->row_total = t->weight_total = t->target_mean = t->target_squares = kNotComputed;
  t->reference_mean = t->running_squares = kNotComputed;
}

// Offsets of the atom layout for a atoms.
void set_atom_offsets(KelCrossTable *t, int64_t a) {
  const int64_t base = KEL_CROSS_HEADER_BYTES;
  if (interval_input(t)) {
    t->off_lower = base;
    t->off_upper = base + 8 * a;
    t->off_atoms = base + 16 * a;
    t->off_map = 0;
  } else {
    t->off_atoms = base;
    t->off_map = base + 8 * cell_doubles(t, a);
    t->off_lower = t->off_upper = 0;
  }
}

double weight_at(const double *w, int64_t i) { return w != nullptr ? w[i] : 1.0; }

// Step 3 of filling: totals over the stored rows.  The first pass (the weight and, for an
// interval target, the weighted sum around the midpoint of the first and last y) may be taken
// while the rows are read for the atoms: the sums add the same terms in row order.  Atom forming
// may have taken it already (KEL_DXS_FIRST_TOTALS): weight_total and target_mean hold its sums
// until the totals are finished.
struct RowTotals {
  bool interval = false;
  double c = 0, wt = 0, s = 0;
  RowTotals(const KelCrossTable *t, const double *y) : interval(t->target_classes == 0) {
    if (interval) c = kel_dxs_totals_centre(t->rows, y);
  }
  void add(double w, double y) {
    wt += w;
    if (interval) s += w * (y - c);
  }
  // Takes the first pass the table holds, if it holds one.
  bool take(KelCrossTable *t) {
    if (!(t->flags & KEL_DXS_FIRST_TOTALS)) return false;
    t->flags &= ~KEL_DXS_FIRST_TOTALS;
    wt = t->weight_total;
    s = interval ? t->target_mean : 0.0;
    return true;
  }
  // The interval target's mean, whose squares the second pass sums: false (no mean, no dispersion)
  // when nothing weighs.
  bool mean(double *m) const {
    if (wt == 0) return false;
    *m = c + s / wt;
    return true;
  }
};

// The totals from the first pass and, for an interval target that weighs, the second pass's sum
// ss of w (y - mean)^2 in row order.
void store_total(KelCrossTable *t, const RowTotals &first, double ss) {
  t->row_total = static_cast<double>(t->rows);
  t->weight_total = first.wt;
  double mean = 0;
  if (t->target_classes > 0) {
    t->target_mean = t->target_squares = missing_value();
  } else if (!first.mean(&mean)) {
    t->target_mean = missing_value();
    t->target_squares = 0;
  } else {
    t->target_mean = mean;
    t->target_squares = ss;
  }
}

// The totals from the first pass; the second runs over the rows.
void finish_total(KelCrossTable *t, const RowTotals &first) {
  const int64_t n = t->rows;
  const double *w = at<double>(t, t->off_weight);
  const double *y = at<double>(t, t->off_y);
  double ss = 0, mean = 0;
  if (t->target_classes == 0 && first.mean(&mean))
    for (int64_t i = 0; i < n; ++i) ss += w[i] * (y[i] - mean) * (y[i] - mean);
  store_total(t, first, ss);
}

void total(KelCrossTable *t) {
  const double *w = at<double>(t, t->off_weight);
  const double *y = at<double>(t, t->off_y);
  RowTotals first(t, y);
  if (!first.take(t))
    for (int64_t i = 0; i < t->rows; ++i) first.add(w[i], y[i]);
  finish_total(t, first);
}

// The four sums of an interval-target atom over rows first .. last (its cell e, the additions of
// add_interval in row order, held in registers; its row count, from 0, adds 1 a row, which is the
// number of rows to the bit), the least input value (with Low) and the largest (with High); the
// first pass of the totals (with First) or the running sum ss of w (y - mean)^2, their second
// pass (with Squares), go on over the same rows in row order.
template <bool First, bool Squares, bool Low, bool High>
void interval_atom(const double *x, const double *y, const double *wt, int64_t first, int64_t last, double *e,
                   RowTotals *totals, double mean, double *ss, double *smallest, double *largest) {
  double weight = e[1], sum = e[2], squares = e[3], q = *ss, lo = 0, hi = 0;
  // The first row's value starts both bounds; it never replaces itself, so every row is then
  // tested alike.
  if (first <= last) lo = hi = x[first];
  for (int64_t i = first; i <= last; ++i) {
    if (Low && x[i] < lo) lo = x[i];
    if (High && x[i] > hi) hi = x[i];
    const double wi = wt[i], yi = y[i];
    if (First) totals->add(wi, yi);
    weight += wi;
    sum += wi * yi;
    squares += wi * yi * yi;
    if (Squares) q += wi * (yi - mean) * (yi - mean);
  }
  if (last >= first) e[0] += static_cast<double>(last - first + 1);
  e[1] = weight;
  e[2] = sum;
  e[3] = squares;
  *ss = q;
  *smallest = lo;
  *largest = hi;
}

// interval_atom with the bounds that are wanted.
template <bool First, bool Squares>
void interval_atom_with(bool low, bool high, const double *x, const double *y, const double *wt, int64_t first,
                        int64_t last, double *e, RowTotals *totals, double mean, double *ss, double *smallest,
                        double *largest) {
  if (low && high)
    interval_atom<First, Squares, true, true>(x, y, wt, first, last, e, totals, mean, ss, smallest, largest);
  else if (low)
    interval_atom<First, Squares, true, false>(x, y, wt, first, last, e, totals, mean, ss, smallest, largest);
  else if (high)
    interval_atom<First, Squares, false, true>(x, y, wt, first, last, e, totals, mean, ss, smallest, largest);
  else
    interval_atom<First, Squares, false, false>(x, y, wt, first, last, e, totals, mean, ss, smallest, largest);
}

// Adds one row to an interval-target cell (rows, weight, sum w y, sum w y^2).
void add_interval(double *cell, double w, double y) {
  cell[0] += 1;
  cell[1] += w;
  cell[2] += w * y;
  cell[3] += w * y * y;
}

}  // namespace

KelCrossTable *kel_dxs_get_ptr(void *block) {
  return static_cast<KelCrossTable *>(kel_capsule_get_ptr(block, KEL_CROSS_TABLE_TAG, DSUP_MODULE, __LINE__));
}

int kel201(int64_t rows, int32_t atom_capacity, int32_t levels, int32_t classes, int64_t *bytes) {
  if (atom_capacity > rows) return DSUP_RAISE(323);
  const __int128 w = width_of(classes);
  const __int128 cells = w * std::max(classes, 1) * static_cast<__int128>(std::max(atom_capacity, 0)) * 8;
  const __int128 extra = levels > 0 ? ((static_cast<__int128>(levels) * 4 + 7) / 8) * 8
                                    : static_cast<__int128>(16) * std::max(atom_capacity, 0);
  const __int128 size = KEL_CROSS_HEADER_BYTES + std::max<__int128>(static_cast<__int128>(32) * rows, cells + extra);
  if (size >= (static_cast<__int128>(1) << 53)) return DSUP_RAISE(287);
  if (bytes != nullptr) *bytes = static_cast<int64_t>(size);
  return 0;
}

int kel217(int32_t atoms, int32_t, int32_t classes, int64_t *bytes) {
  if (bytes != nullptr)
    *bytes = KEL_CROSS_HEADER_BYTES + static_cast<int64_t>(width_of(classes)) * std::max(classes, 1) * atoms * 8;
  return 0;
}

int kel209(void *block, int64_t row_capacity, int32_t atom_capacity, int32_t input_kind, int32_t levels,
           int32_t classes, int64_t bytes) {
  const int rc = kel_dxs_init_rows_unset(block, row_capacity, atom_capacity, input_kind, levels, classes, bytes);
  if (rc != 0) return rc;
  auto *t = static_cast<KelCrossTable *>(block);
  double *c = at<double>(t, t->off_count);
  for (int64_t i = 0; i < 2 * row_capacity; ++i) c[i] = 1.0;  // count and weight columns
  return 0;
}

int kel_dxs_init_rows_unset(void *block, int64_t row_capacity, int32_t atom_capacity, int32_t input_kind,
                            int32_t levels, int32_t classes, int64_t bytes) {
  if (block == nullptr) return DSUP_RAISE(390);
  // The block must hold the raw-row columns; a smaller one would be written past its end.
  if (row_capacity < 0 || bytes < KEL_CROSS_HEADER_BYTES + 32 * row_capacity) return DSUP_RAISE(316);
  auto *t = static_cast<KelCrossTable *>(block);
  init_do(t, atom_capacity, input_kind, levels, classes, bytes);
  t->row_capacity = row_capacity;
  const int64_t base = KEL_CROSS_HEADER_BYTES;
  t->off_x = base;
  t->off_count = base + 8 * row_capacity;
  t->off_weight = base + 16 * row_capacity;
  t->off_y = base + 24 * row_capacity;
  return 0;
}

int kel210(void *block, int32_t atom_capacity, int32_t input_kind, int32_t levels, int32_t classes, int64_t bytes) {
  if (block == nullptr) return DSUP_RAISE(390);
  auto *t = static_cast<KelCrossTable *>(block);
  init_do(t, atom_capacity, input_kind, levels, classes, KEL_CROSS_HEADER_BYTES);
  const int64_t a = std::max(atom_capacity, 0);
  const int64_t need = KEL_CROSS_HEADER_BYTES + 8 * cell_doubles(t, a) +
                       (levels > 0 ? ((4 * static_cast<int64_t>(levels) + 7) / 8) * 8 : 16 * a);
  if (bytes < need) {
    std::memset(t, 0, sizeof(KelCrossTable));
    return DSUP_RAISE(316);
  }
  t->header.byte_length = static_cast<uint64_t>(bytes);
  t->data_capacity = (bytes - KEL_CROSS_HEADER_BYTES) / 8;
  t->atom_count = atom_capacity;
  set_atom_offsets(t, a);
  std::memset(reinterpret_cast<char *>(t) + KEL_CROSS_HEADER_BYTES, 0,
              static_cast<size_t>(need - KEL_CROSS_HEADER_BYTES));
  t->flags = KEL_DXS_FIXED;
  return 0;
}

int kel214(KelCrossTable *t, int64_t rows, int32_t distinct_inputs, int32_t distinct_targets) {
  CHECKED(t);
  if (rows >= 0) {
    if (!(t->flags & kLayoutFlags) && rows > t->row_capacity) return DSUP_RAISE(323);
    if (rows != t->rows) t->flags &= ~KEL_DXS_FIRST_TOTALS;
    t->rows = rows;
  }
  if (distinct_inputs >= 0) t->distinct_inputs = distinct_inputs;
  if (distinct_targets >= 0) t->distinct_targets = distinct_targets;
  return 0;
}

int kel215(KelCrossTable *t, int64_t missing_rows) {
  CHECKED(t);
  t->missing_rows = missing_rows;
  return 0;
}

int kel_dxs_mark_arranged(KelCrossTable *t) {
  CHECKED(t);
  if (t->flags & kLayoutFlags) return DSUP_RAISE(316);
  t->flags |= KEL_DXS_ARRANGED;
  return 0;
}

int kel_dxs_count_is_weight(KelCrossTable *t) {
  CHECKED(t);
  const bool levels = t->kind == 0 || t->kind == 2;
  if ((t->flags & kLayoutFlags) || !(levels || (t->flags & KEL_DXS_ARRANGED)) || t->off_weight == 0)
    return DSUP_RAISE(316);
  t->off_count = t->off_weight;
  return 0;
}

int kel_dxs_put_first_totals(KelCrossTable *t, double weight, double centred) {
  CHECKED(t);
  if (t->flags & kLayoutFlags) return DSUP_RAISE(316);
  t->weight_total = weight;
  t->target_mean = centred;
  t->flags |= KEL_DXS_FIRST_TOTALS;
  return 0;
}

int kel213(KelCrossTable *t, int32_t atoms, int32_t missing_atom) {
  CHECKED(t);
  t->atom_count = atoms;
  t->missing_atom = missing_atom;
  t->flags |= KEL_DXS_DECLARED;
  return 0;
}

int kel219(KelCrossTable *source, void *block, int64_t bytes) {
  CHECKED(source);
  if (block == nullptr) return DSUP_RAISE(390);
  if (!(source->flags & KEL_DXS_ATOMS)) return DSUP_RAISE(316);
  int64_t need = 0;
  kel217(source->atom_count, 0, source->target_classes, &need);
  if (bytes < need) return DSUP_RAISE(316);
  auto *c = static_cast<KelCrossTable *>(block);
  init_do(c, source->atom_count, source->input_kind, source->input_levels, source->target_classes, bytes);
  std::memcpy(&c->row_capacity, &kCopyCapacityBits, 8);
  c->atom_count = source->atom_count;
  c->missing_atom = source->missing_atom;
  c->off_atoms = KEL_CROSS_HEADER_BYTES;
  if (c->target_classes == 0) {
    c->reference_mean = source->target_mean;
    c->running_squares = 0;
  }
  std::memset(at<double>(c, c->off_atoms), 0, static_cast<size_t>(8 * cell_doubles(c, c->atom_count)));
  c->flags = KEL_DXS_ATOMS | KEL_DXS_COPY;
  return 0;
}

int kel212(KelCrossTable *t, int64_t *long_length, int64_t *double_length) {
  CHECKED(t);
  const int64_t a = t->atom_capacity, l = t->input_levels, c = t->target_classes;
  const int64_t n = t->rows > 0 ? t->rows : t->row_capacity;
  int64_t longs = a, doubles = a;
  switch (t->kind) {
    case 0:
      longs = 2 * l;
      doubles = 2 * c * a;
      break;
    case 1:
      doubles = n + 2 * std::max<int64_t>(c, 1);
      break;
    case 2:
      longs = a + l;
      break;
    default:
      break;
  }
  if (long_length != nullptr) *long_length = longs;
  if (double_length != nullptr) *double_length = doubles;
  return 0;
}

int kel211(KelContext *ctx, int64_t *bytes) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t nominal = 0, ordinal = 0, classes = 0;
  rc = kel661(ctx->variable_set, nullptr, nullptr, &nominal, &ordinal, &classes, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  const int64_t s = std::max<int64_t>(g->node_sample_size, 1);
  const int64_t gb = std::max<int64_t>(g->maximum_atoms, 1);
  const int64_t lmax = std::max<int64_t>(std::max(nominal, ordinal), 1);
  const int64_t c = std::max<int64_t>(classes, 1);
  int64_t longs, doubles;
  if (c > 1) {
    longs = lmax > 1 ? std::max(gb, 2 * lmax) : gb;
    doubles = lmax > 1 ? std::max(2 * gb * c, s + 2 * c) : s + 2 * c;
  } else {
    longs = lmax > 1 ? gb + lmax : gb;
    doubles = gb;
  }
  if (bytes != nullptr) *bytes = 8 * (longs + doubles);
  return 0;
}

int kel203(KelCrossTable *t, int32_t *atoms, int32_t *width, int32_t *levels, int32_t *classes, int32_t **map,
           double **lower, double **upper, double **cells) {
  CHECKED(t);
  if (!(t->flags & (KEL_DXS_ATOMS | KEL_DXS_FIXED | KEL_DXS_DECLARED))) return DSUP_RAISE(316);
  const bool one = (t->flags & KEL_DXS_ONE_ATOM) != 0, copy = (t->flags & KEL_DXS_COPY) != 0;
  if ((map != nullptr || lower != nullptr || upper != nullptr) && (one || copy)) return DSUP_RAISE(316);
  if (cells != nullptr && one) return DSUP_RAISE(316);
  if (atoms != nullptr) *atoms = t->atom_count;
  if (width != nullptr) *width = t->row_width;
  if (levels != nullptr) *levels = t->input_levels;
  if (classes != nullptr) *classes = t->target_classes;
  int result = 0;
  auto give = [&result](auto **out, auto *part) {
    if (out == nullptr) return;
    *out = part;
    if (part == nullptr) result = 1;
  };
  give(map, at<int32_t>(t, t->off_map));
  give(lower, at<double>(t, t->off_lower));
  give(upper, at<double>(t, t->off_upper));
  give(cells, at<double>(t, t->off_atoms));
  return result;
}

int kel204(KelCrossTable *t, int64_t *capacity, double **x, double **y, double **count, double **weight) {
  CHECKED(t);
  if (t->flags & kLayoutFlags) return DSUP_RAISE(316);
  t->flags &= ~KEL_DXS_FIRST_TOTALS;  // the rows may change
  if (capacity != nullptr) *capacity = t->row_capacity;
  if (x != nullptr) *x = at<double>(t, t->off_x);
  if (y != nullptr) *y = at<double>(t, t->off_y);
  if (count != nullptr) *count = at<double>(t, t->off_count);
  if (weight != nullptr) *weight = count != nullptr ? at<double>(t, t->off_weight) : nullptr;
  return 0;
}

int kel205(KelCrossTable *t, int64_t *rows, int64_t *missing_rows, int32_t *levels, int32_t *classes,
           int32_t *distinct_inputs, int32_t *distinct_targets) {
  CHECKED(t);
  int result = 0;
  if (rows != nullptr) *rows = t->rows;
  if (missing_rows != nullptr) *missing_rows = t->missing_rows;
  if (levels != nullptr) *levels = t->input_levels;
  if (classes != nullptr) *classes = t->target_classes;
  if (distinct_inputs != nullptr) {
    *distinct_inputs = t->distinct_inputs;
    if (t->distinct_inputs < 0) result = 1;
  }
  if (distinct_targets != nullptr) {
    *distinct_targets = t->distinct_targets;
    if (t->distinct_targets < 0) result = 1;
  }
  return result;
}

int kel206(KelCrossTable *t, int32_t *missing_atom) {
  CHECKED(t);
  if (!(t->flags & (KEL_DXS_ATOMS | KEL_DXS_DECLARED))) return DSUP_RAISE(316);
  if (missing_atom != nullptr) *missing_atom = t->missing_atom;
  return 0;
}

int kel207(KelCrossTable *t, double *row_total, double *weight_total, double *mean, double *squares,
           double *interval_squares) {
  CHECKED(t);
  if (!(t->flags & KEL_DXS_ATOMS)) return DSUP_RAISE(316);
  if (interval_squares != nullptr && t->target_classes > 0) return DSUP_RAISE(395);
  if (row_total != nullptr) *row_total = t->row_total;
  if (weight_total != nullptr) *weight_total = t->weight_total;
  if (mean != nullptr) *mean = t->target_mean;
  if (squares != nullptr) *squares = t->target_squares;
  if (interval_squares != nullptr)
    *interval_squares = (t->flags & KEL_DXS_COPY) ? t->running_squares : t->target_squares;
  return 0;
}

int kel208(KelCrossTable *t, int32_t *kind, int32_t *input_kind) {
  CHECKED(t);
  if (kind != nullptr) *kind = t->kind;
  if (input_kind != nullptr) *input_kind = t->input_kind;
  return 0;
}

namespace {

// The rows from j on that have the bits run_bits, added to a level's held sums (rows, weight, sum
// and squares: sums[0 .. 3]) row after row, and to the totals' passes asked for (the squares
// about the mean: sums[4]).  The end of the run.
template <bool first_pass, bool squares_pass>
KEL_RUN_SUMS_NOT_SLP int64_t add_run(const double *x, const double *wt, const double *y, int64_t j, int64_t n,
                                     uint64_t run_bits, double mean, RowTotals &totals, double *sums) {
  RowTotals tot = totals;
  double r = sums[0], wsum = sums[1], s = sums[2], q = sums[3], sq = sums[4];
  for (; j < n; ++j) {
    uint64_t b;
    std::memcpy(&b, &x[j], sizeof b);
    if (b != run_bits) break;
    const double wi = wt[j], yi = y[j];
    if (first_pass) tot.add(wi, yi);
    if (squares_pass) sq += wi * (yi - mean) * (yi - mean);
    r += 1;
    wsum += wi;
    s += wi * yi;
    q += wi * yi * yi;
  }
  sums[0] = r;
  sums[1] = wsum;
  sums[2] = s;
  sums[3] = q;
  sums[4] = sq;
  totals = tot;
  return j;
}

}  // namespace

int kel202(KelCrossTable *t, int32_t k, int64_t, int64_t *longs, int64_t, double *) {
  CHECKED(t);
  if ((t->flags & kLayoutFlags) || t->rows < 1) return DSUP_RAISE(316);
  const int64_t n = t->rows, missing_rows = t->missing_rows;
  const bool interval = interval_input(t);
  if (missing_rows < 0 || missing_rows > n || k < 0 || (k > 0 && longs == nullptr)) return DSUP_RAISE(316);
  const int64_t present = n - missing_rows;
  int64_t a;
  if (!interval) {
    a = k;
  } else {
    a = k > 0 ? k + 1 : (present > 0 ? 1 : 0);
    if (missing_rows > 0) a += 1;
  }
  if (a > t->atom_capacity) return DSUP_RAISE(323);
  if (interval) {  // the cut positions must split the non-missing rows in ascending order
    for (int64_t j = 0; j < k; ++j)
      if (longs[j] < (j == 0 ? 0 : longs[j - 1] + 1) || longs[j] >= present) return DSUP_RAISE(316);
  }
  t->atom_count = static_cast<int32_t>(a);
  if (a == 1) {
    total(t);
    t->flags |= KEL_DXS_ATOMS | KEL_DXS_ONE_ATOM;
    return 1;
  }
  const int64_t c = t->class_dimension, w = t->row_width, l = t->input_levels;
  const double *x = at<double>(t, t->off_x);
  const double *y = at<double>(t, t->off_y);
  const double *wt = at<double>(t, t->off_weight);
  // The atoms are gathered in a staging block while the raw rows are read, then laid over them.
  const int64_t cells = a * c * w;
  const int64_t stage_doubles = cells + (interval ? 2 * a : a + l);
  auto *stage = static_cast<double *>(dsup_alloc(8 * stage_doubles));
  if (stage == nullptr) {
    total(t);
    return DSUP_NOMEM(8 * stage_doubles);
  }
  // The first pass of the totals goes with the pass over the rows below, where atom forming has
  // not taken it.
  RowTotals totals(t, y);
  const bool first_taken = totals.take(t);
  // With the first pass taken, an interval target's second pass goes with this one: the rows are
  // read in order, each once.
  double mean = 0, ss = 0;
  const bool squares_here = first_taken && t->target_classes == 0 && totals.mean(&mean);
  std::memset(stage, 0, static_cast<size_t>(8 * stage_doubles));
  double *cell = stage;
  const bool class_target = t->target_classes > 0;
  if (!interval) {
    // Level-to-atom entries outside 0 .. a - 1 name no atom.
    auto atom_of_level = [&](int64_t level) {
      const int64_t m = longs[level];
      return m >= 0 && m < a ? m : -1;
    };
    auto *group = reinterpret_cast<int64_t *>(stage + cells);  // kind 2: group of each atom
    auto *map = reinterpret_cast<int32_t *>(stage + cells + a);
    for (int64_t j = 0; j < a; ++j) group[j] = -1;
    int64_t groups = 0;
    // An interval target's rows come sorted by level: the four sums of the group in hand stay in
    // registers while its rows follow one another, with the additions of add_interval in the same
    // order, and go back to its cell when another group's row comes.
    int64_t held = -1;
    double rows = 0, weight = 0, sum = 0, squares = 0;
    auto put_back = [&]() {
      if (held < 0) return;
      double *e = cell + held * 4;
      e[0] = rows;
      e[1] = weight;
      e[2] = sum;
      e[3] = squares;
    };
    if (class_target) {
      for (int64_t i = 0; i < n; ++i) {
        if (!first_taken) totals.add(wt[i], y[i]);
        if (squares_here) ss += wt[i] * (y[i] - mean) * (y[i] - mean);
        int64_t level = 0, cls = 0;
        if (!index_of(x[i], l, &level)) continue;  // not a level of the input
        int64_t m = atom_of_level(level);
        if (m < 0) continue;
        if (!index_of(y[i], c, &cls)) continue;  // not a class of the target
        double *e = cell + (m * c + cls) * 2;
        e[0] += 1;
        e[1] += wt[i];
      }
    } else {
      // The rows a run at a time: a run's rows have the input's bits of its first row, so one
      // level (or none) and one atom; its rows add to the totals' passes and to the held sums one
      // after the other, as row by row.
      auto runs = [&](auto first_pass, auto squares_pass) {
        for (int64_t i = 0; i < n;) {
          uint64_t run_bits;
          std::memcpy(&run_bits, &x[i], sizeof run_bits);
          auto same = [&](int64_t j) {
            uint64_t b;
            std::memcpy(&b, &x[j], sizeof b);
            return b == run_bits;
          };
          int64_t level = 0, m = -1;
          if (index_of(x[i], l, &level)) m = atom_of_level(level);
          int64_t j = i;
          if (m < 0) {
            for (; j < n && same(j); ++j) {
              if (first_pass) totals.add(wt[j], y[j]);
              if (squares_pass) ss += wt[j] * (y[j] - mean) * (y[j] - mean);
            }
            i = j;
            continue;
          }
          if (group[m] < 0) group[m] = groups++;
          if (group[m] != held) {
            put_back();
            held = group[m];
            const double *e = cell + held * 4;
            rows = e[0];
            weight = e[1];
            sum = e[2];
            squares = e[3];
          }
          double sums[5] = {rows, weight, sum, squares, ss};
          j = add_run<first_pass(), squares_pass()>(x, wt, y, j, n, run_bits, mean, totals, sums);
          rows = sums[0];
          weight = sums[1];
          sum = sums[2];
          squares = sums[3];
          ss = sums[4];
          i = j;
        }
      };
      if (squares_here) runs(std::false_type{}, std::true_type{});  // only with the first pass taken
      else if (first_taken) runs(std::false_type{}, std::false_type{});
      else runs(std::true_type{}, std::false_type{});
    }
    put_back();
    for (int64_t v = 0; v < l; ++v) {
      const int64_t m = atom_of_level(v);
      map[v] = static_cast<int32_t>(m < 0 ? -1 : (class_target ? m : group[m]));
    }
    if (squares_here)
      store_total(t, totals, ss);
    else
      finish_total(t, totals);
    set_atom_offsets(t, a);
    std::memcpy(at<double>(t, t->off_atoms), cell, static_cast<size_t>(8 * cells));
    std::memcpy(at<int32_t>(t, t->off_map), map, static_cast<size_t>(4 * l));
    t->missing_atom = map[0];
  } else {
    double *lo = stage + cells, *hi = lo + a;
    const double mv = missing_value();
    const int64_t valued = a - (missing_rows > 0 ? 1 : 0);  // atoms of non-missing values
    int64_t first = 0;
    for (int64_t j = 0; j < a; ++j) {
      const bool missing_atom = j == valued;
      const int64_t last = missing_atom ? n - 1 : (j < k ? longs[j] : present - 1);
      // The outer bounds of the first and last valued atom, and both of the missing one, are open.
      const bool open_low = j == 0 || missing_atom || last < first;
      const bool open_high = j == valued - 1 || missing_atom || last < first;
      double smallest = 0, largest = 0;
      if (class_target) {
        auto rows = [&](auto low, auto high) {
#if defined(__x86_64__)
          if (c == 2) {
            // Two classes: each class's count and weight held in a lane pair, every row adding
            // (1, w) to its class's pair and +0 to the other's.  The cells start at +0 and a sum
            // from +0 is never -0, so adding +0 leaves it: the same sums, without each row waiting
            // on the store of the row before.  A class is a value in [0, 2) (a NaN, missing or
            // not, is in none), as index_of finds it.
            double *e = cell + j * 4;
            __m128d c0 = _mm_loadu_pd(e), c1 = _mm_loadu_pd(e + 2);
            const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), two = _mm_set1_pd(2.0);
            for (int64_t i = first; i <= last; ++i) {
              if (!first_taken) totals.add(wt[i], y[i]);
              if (low && (i == first || x[i] < smallest)) smallest = x[i];
              if (high && (i == first || x[i] > largest)) largest = x[i];
              const __m128d v = _mm_set1_pd(y[i]), add = _mm_set_pd(wt[i], 1.0);
              const __m128d below = _mm_cmplt_pd(v, one);
              c0 = _mm_add_pd(c0, _mm_and_pd(add, _mm_and_pd(_mm_cmpge_pd(v, zero), below)));
              c1 = _mm_add_pd(c1, _mm_and_pd(add, _mm_andnot_pd(below, _mm_cmplt_pd(v, two))));
            }
            _mm_storeu_pd(e, c0);
            _mm_storeu_pd(e + 2, c1);
            return;
          }
#endif
          for (int64_t i = first; i <= last; ++i) {
            if (!first_taken) totals.add(wt[i], y[i]);
            if (low && (i == first || x[i] < smallest)) smallest = x[i];
            if (high && (i == first || x[i] > largest)) largest = x[i];
            int64_t cls = 0;
            if (!index_of(y[i], c, &cls)) continue;
            double *e = cell + (j * c + cls) * 2;
            e[0] += 1;
            e[1] += wt[i];
          }
        };
        // Only the bounds that are wanted.
        if (!open_low && !open_high)
          rows(std::true_type{}, std::true_type{});
        else if (!open_low)
          rows(std::true_type{}, std::false_type{});
        else if (!open_high)
          rows(std::false_type{}, std::true_type{});
        else
          rows(std::false_type{}, std::false_type{});
      } else if (squares_here) {
        interval_atom_with<false, true>(!open_low, !open_high, x, y, wt, first, last, cell + j * 4, &totals, mean, &ss,
                                        &smallest, &largest);
      } else if (first_taken) {
        interval_atom_with<false, false>(!open_low, !open_high, x, y, wt, first, last, cell + j * 4, &totals, mean,
                                         &ss, &smallest, &largest);
      } else {
        interval_atom_with<true, false>(!open_low, !open_high, x, y, wt, first, last, cell + j * 4, &totals, mean, &ss,
                                        &smallest, &largest);
      }
      lo[j] = open_low ? mv : smallest;
      hi[j] = open_high ? mv : largest;
      first = last + 1;
    }
    if (squares_here)
      store_total(t, totals, ss);
    else
      finish_total(t, totals);
    set_atom_offsets(t, a);
    std::memcpy(at<double>(t, t->off_lower), lo, static_cast<size_t>(8 * a));
    std::memcpy(at<double>(t, t->off_upper), hi, static_cast<size_t>(8 * a));
    std::memcpy(at<double>(t, t->off_atoms), cell, static_cast<size_t>(8 * cells));
    t->missing_atom = missing_rows > 0 ? static_cast<int32_t>(a - 1) : -1;
  }
  dsup_free(stage);
  t->off_x = t->off_y = t->off_count = t->off_weight = 0;
  t->flags |= KEL_DXS_ATOMS;
  return 0;
}

int kel216(KelCrossTable *source, KelCrossTable *copy, int64_t m, const double *x, const double *y, const double *,
           const double *weight) {
  CHECKED(source);
  CHECKED(copy);
  if (!(source->flags & KEL_DXS_ATOMS) || (source->flags & KEL_DXS_COPY) || !(copy->flags & KEL_DXS_COPY))
    return DSUP_RAISE(316);
  const bool one = (source->flags & KEL_DXS_ONE_ATOM) != 0;
  const int64_t l = source->input_levels, c = copy->class_dimension;
  const bool class_target = copy->target_classes > 0;
  const int32_t *map = one ? nullptr : at<int32_t>(source, source->off_map);
  const double *lo = one ? nullptr : at<double>(source, source->off_lower);
  const double *hi = one ? nullptr : at<double>(source, source->off_upper);
  const int64_t atoms = copy->atom_count;
  const int64_t valued = atoms - (source->missing_atom >= 0 ? 1 : 0);
  double *cells = at<double>(copy, copy->off_atoms);
  for (int64_t i = 0; i < m; ++i) {
    int64_t atom = 0;
    bool missing_input = false;
    if (l > 0) {
      int64_t level = 0;
      if (!index_of(x[i], l, &level)) continue;
      if (!one) atom = map[level];
      missing_input = level == 0;
    } else if (is_missing(x[i])) {
      if (!one) atom = source->missing_atom;
      missing_input = true;
    } else if (!one && valued > 1) {
      // The last atom whose cut lies below the value; a value on a cut stays below it.
      int64_t low = 0, high = valued - 1;
      while (low < high) {
        const int64_t mid = (low + high + 1) / 2;
        if ((lo[mid] + hi[mid - 1]) * 0.5 < x[i])
          low = mid;
        else
          high = mid - 1;
      }
      atom = low;
    }
    if (atom < 0 || atom >= atoms) continue;
    int64_t cls = 0;
    if (class_target && !index_of(y[i], c, &cls)) continue;
    const double wi = weight_at(weight, i);
    if (class_target) {
      double *e = cells + (atom * c + cls) * 2;
      e[0] += 1;
      e[1] += wi;
    } else {
      add_interval(cells + atom * 4, wi, y[i]);
      const double d = y[i] - copy->reference_mean;
      copy->running_squares += wi * d * d;
    }
    if (missing_input) copy->missing_rows += 1;
    copy->rows += 1;
  }
  return 0;
}

int kel218(KelCrossTable *copy) {
  CHECKED(copy);
  if (!(copy->flags & KEL_DXS_COPY)) return DSUP_RAISE(316);
  const int64_t cells = copy->atom_count * copy->class_dimension;
  const int64_t w = copy->row_width;
  const double *e = at<double>(copy, copy->off_atoms);
  double rows = 0, weight = 0;
  KelCentredTotals sums;
  for (int64_t i = 0; i < cells; ++i) {
    rows += e[i * w];
    weight += e[i * w + 1];
    if (w == 4) sums.add(e[i * w + 1], e[i * w + 2], e[i * w + 3]);
  }
  copy->row_total = rows;
  copy->weight_total = weight;
  if (copy->target_classes > 0) {
    copy->target_mean = copy->target_squares = missing_value();
  } else if (weight == 0) {  // nothing weighs: no mean, no dispersion
    copy->target_mean = missing_value();
    copy->target_squares = 0;
  } else {
    copy->target_mean = sums.mean();
    copy->target_squares = sums.corrected();
  }
  return 0;
}
