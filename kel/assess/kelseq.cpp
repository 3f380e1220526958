// The subtree sequence table: sizing, initialisation, appending and finishing, reversal, measure
// switches, the cost-complexity cache and the lookups by complexity, leaves and assessment, and
// resizing of the block.
#define DSUP_MODULE "kelseq"
#include <cmath>
#include <cstring>
#include <initializer_list>
#include "kel/assess/kelseq.h"
#include "kel/assess/kelwork.h"
#include "kel/tree/kelpass.h"

namespace {

constexpr int64_t HEADER_BYTES = static_cast<int64_t>((sizeof(KelSubtreeSequence) + 7) / 8 * 8);
constexpr int64_t MAX_ROWS = 2147483647;
// Relative tolerance of a complexity lookup in tables of 9 rows or more (bit pattern 0x3D40000000000002).
const double ALPHA_TOLERANCE = [] {
  uint64_t bits = 0x3D40000000000002ull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}();
constexpr double TINY_DECREASE = 1e-12;

int64_t bytes_for(int64_t rows) { return HEADER_BYTES + (4 * rows + 7) / 8 * 8 + 5 * 8 * rows; }

int32_t *leaves_of(KelSubtreeSequence *s) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(s) + s->leaves_offset);
}
double *array_at(KelSubtreeSequence *s, int64_t offset) {
  return reinterpret_cast<double *>(reinterpret_cast<char *>(s) + offset);
}

// The six offsets and the end for n rows.
void kel_seq_compute_offsets(int64_t n, int64_t *off) {
  off[0] = HEADER_BYTES;
  off[1] = off[0] + (4 * n + 7) / 8 * 8;
  for (int k = 2; k <= 5; ++k) off[k] = off[k - 1] + 8 * n;
  off[6] = off[5] + 8 * n;
}

// The rows a block of that length holds.
int kel_seq_compute_max_rows(int64_t length, int32_t *rows) {
  int64_t n = (length - HEADER_BYTES) / 36;
  if (n <= 0) return DSUP_RAISE(374);
  if (n > MAX_ROWS) return DSUP_RAISE(318);
  while (n > 0 && bytes_for(n) > length) --n;
  if (n <= 0) return DSUP_RAISE(318);
  *rows = static_cast<int32_t>(n);
  return 0;
}

void set_offsets(KelSubtreeSequence *s, int64_t n) {
  int64_t off[7];
  kel_seq_compute_offsets(n, off);
  s->leaves_offset = s->leaves_offset2 = off[0];
  s->train_offset = off[1];
  s->train_prop_offset = off[2];
  s->valid_offset = off[3];
  s->valid_prop_offset = off[4];
  s->cc_offset = off[5];
}

void fill_missing(double *a, int64_t n) {
  const double m = dsup_missing();
  for (int64_t i = 0; i < n; ++i) a[i] = m;
}

bool finished_ascending(const KelSubtreeSequence *s) {
  return (s->seq_flags & KEL_SEQ_FINISHED) && (s->seq_flags & KEL_SEQ_ASCENDING);
}

// The cost of a row for the cost-complexity values: the assessment, negated where larger is better.
double row_cost(const KelSubtreeSequence *s, const double *a, int32_t i) {
  bool larger_better = (s->measure == 2 || s->measure == 3) && !(s->seq_flags & KEL_SEQ_SMALLER_BETTER);
  return larger_better ? -a[i] : a[i];
}

// The clamped slope from row i to a larger row j: the decrease of the cost per added leaf, a
// decrease below 1e-12 counting as none.
double slope(const double *c, const int32_t *leaves, int32_t i, int32_t j) {
  double d = c[i] - c[j];
  if (d < TINY_DECREASE) d = 0;
  return d / (leaves[j] - leaves[i]);
}

// Fills the cache.  A row's value is the smaller of its largest slope to any larger row and the
// value of the row before it: a row then is the best subtree for every complexity parameter from
// its own value up to the value of the row before it, and a row that is never the best carries
// the value of the row before it, so that the lookups pass over it.  The largest slopes come from
// the lower convex hull of the rows to the right (one pass from the last row).
int kel_seq_compute_cost_complex(KelSubtreeSequence *s) {
  const int32_t n = s->row_count;
  double *cc = array_at(s, s->cc_offset);
  const double *a = array_at(s, s->train_offset);
  const int32_t *leaves = leaves_of(s);
  if (n > 0) {
    KelWork<double> c;
    KelWork<int32_t> hull;  // rows of the lower hull of the rows to the right, leftmost last
    int rc = KEL_WORK_TAKE(c, n);
    if (rc == 0) rc = KEL_WORK_TAKE(hull, n);
    if (rc != 0) return rc;
    for (int32_t i = 0; i < n; ++i) c[i] = row_cost(s, a, i);
    int32_t h = 0;
    cc[n - 1] = 0;
    hull[h++] = n - 1;
    for (int32_t i = n - 2; i >= 0; --i) {
      // Drop hull rows that row i hides: the hull's next row is then the steepest descent from i.
      while (h >= 2) {
        int32_t j = hull[h - 1], k = hull[h - 2];
        double lhs = (c[j] - c[i]) * (leaves[k] - leaves[j]);
        double rhs = (c[k] - c[j]) * (leaves[j] - leaves[i]);
        if (lhs >= rhs) --h;
        else break;
      }
      const int32_t t = hull[h - 1];
      double d = c[i] - c[t];
      double best;
      if (d >= TINY_DECREASE) {
        best = d / (leaves[t] - leaves[i]);
      } else if (d <= 0) {
        best = 0;  // no row to the right is cheaper
      } else {
        // The steepest descent is below the tolerance: the clamp may favour another row.
        best = 0;
        for (int32_t j = i + 1; j < n; ++j) best = std::fmax(best, slope(c.at, leaves, i, j));
      }
      cc[i] = best;
      hull[h++] = i;
    }
    for (int32_t i = 1; i < n - 1; ++i)
      if (cc[i] > cc[i - 1]) cc[i] = cc[i - 1];
  }
  s->seq_flags |= KEL_SEQ_CC_DONE;
  return 0;
}

// The first row whose value is within alpha: scanned in tables of up to 8 rows, bisected in larger
// ones with a relative tolerance.
int32_t row_for_alpha(KelSubtreeSequence *s, double alpha) {
  const int32_t n = s->row_count;
  if (n <= 0) return 0;
  const double *cc = array_at(s, s->cc_offset);
  if (n <= 8) {
    for (int32_t i = 0; i < n; ++i)
      if (cc[i] <= alpha) return i;
    return n - 1;
  }
  const double limit = alpha * (1 + ALPHA_TOLERANCE);
  if (cc[n - 1] > limit) return n - 1;
  int32_t lo = 0, hi = n - 1;  // cc[hi] <= limit
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (cc[mid] == alpha) {
      hi = mid;
      break;
    }
    if (cc[mid] <= limit) hi = mid;
    else lo = mid + 1;
  }
  while (hi > 0 && cc[hi - 1] <= limit) --hi;
  return hi;
}

int32_t last_row_within(const KelSubtreeSequence *s, const int32_t *leaves, int32_t l) {
  const int32_t n = s->row_count;
  if (n <= 7) {
    int32_t r = -1;
    for (int32_t i = 0; i < n && leaves[i] <= l; ++i) r = i;
    return r;
  }
  int32_t lo = 0, hi = n;  // first row with more than l leaves
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (leaves[mid] <= l) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

template <typename T>
void reverse(T *a, int32_t n) {
  for (int32_t i = 0, j = n - 1; i < j; ++i, --j) {
    T t = a[i];
    a[i] = a[j];
    a[j] = t;
  }
}

// Moves the five double arrays to the layout for `rows` rows; forwards when shrinking, backwards
// when growing, so that no row is overwritten before it moves.
void move_arrays(KelSubtreeSequence *s, int64_t rows, bool growing) {
  int64_t off[7];
  kel_seq_compute_offsets(rows, off);
  int64_t *old[5] = {&s->train_offset, &s->train_prop_offset, &s->valid_offset, &s->valid_prop_offset,
                     &s->cc_offset};
  const size_t bytes = static_cast<size_t>(s->row_count) * 8;
  char *base = reinterpret_cast<char *>(s);
  if (!growing) {
    for (int k = 0; k < 5; ++k) std::memmove(base + off[k + 1], base + *old[k], bytes);
  } else {
    for (int k = 4; k >= 0; --k) std::memmove(base + off[k + 1], base + *old[k], bytes);
  }
  set_offsets(s, rows);
}

}  // namespace

KelSubtreeSequence *kel_seq_get_ptr(void *p) {
  return static_cast<KelSubtreeSequence *>(kel_capsule_get_ptr(p, KEL_SEQ_TAG, DSUP_MODULE, __LINE__));
}

#define SEQ_OR_FAIL(p)                                   \
  KelSubtreeSequence *s = kel_seq_get_ptr(p);            \
  if (s == nullptr) return DSUP_RAISE(390)

int kel581(int32_t rows, int64_t *bytes) {
  if (rows < 0) return DSUP_RAISE(323);
  if (bytes != nullptr) *bytes = bytes_for(rows);
  return 0;
}

int kel589(void *block, int64_t length, int32_t *capacity) {
  if (block == nullptr) return DSUP_RAISE(390);
  std::memset(block, 0, static_cast<size_t>(length));
  int rc = kel901(block, KEL_SEQ_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *s = static_cast<KelSubtreeSequence *>(block);
  s->header.byte_length = static_cast<uint64_t>(length);
  int32_t rows = 0;
  rc = kel_seq_compute_max_rows(length, &rows);
  if (rc != 0) return rc;
  s->capacity = rows;
  s->measure = KEL_SEQ_NO_MEASURE;
  s->proportion = dsup_missing();
  set_offsets(s, rows);
  for (int64_t off : {s->train_prop_offset, s->valid_offset, s->valid_prop_offset, s->cc_offset})
    fill_missing(array_at(s, off), rows);
  if (capacity != nullptr) *capacity = rows;
  return 0;
}

int kel592(KelSubtreeSequence *p, KelSubtreeSequenceBuilder *builder) {
  SEQ_OR_FAIL(p);
  int rc = s->builder != nullptr && builder != nullptr ? 1 : 0;
  s->builder = builder;
  return rc;
}

int kel580(KelSubtreeSequence *p, int32_t leaves, double value) {
  SEQ_OR_FAIL(p);
  if (s->seq_flags & KEL_SEQ_FINISHED) return DSUP_RAISE(316);
  s->seq_flags |= KEL_SEQ_APPENDING;
  int32_t *l = leaves_of(s);
  const int32_t n = s->row_count;
  if (n == 1) {
    if (leaves == l[0]) return DSUP_RAISE(316);
    if (leaves > l[0]) s->seq_flags |= KEL_SEQ_ASCENDING;
    else s->seq_flags &= static_cast<uint16_t>(~KEL_SEQ_ASCENDING);
  } else if (n > 1) {
    bool ok = (s->seq_flags & KEL_SEQ_ASCENDING) ? leaves > s->largest_leaves : leaves < l[n - 1];
    if (!ok) return DSUP_RAISE(316);
  }
  if (n == s->capacity) return DSUP_RAISE(374);
  l[n] = leaves;
  array_at(s, s->train_offset)[n] = value;
  for (int64_t off : {s->train_prop_offset, s->valid_offset, s->valid_prop_offset, s->cc_offset})
    array_at(s, off)[n] = dsup_missing();
  s->row_count = n + 1;
  if (leaves > s->largest_leaves) s->largest_leaves = leaves;
  return 0;
}

int kel583(KelSubtreeSequence *p, int32_t rows, int32_t measure, int32_t smaller_better, int32_t option_a,
           int32_t option_b) {
  SEQ_OR_FAIL(p);
  if (rows < 0 || rows > s->capacity || measure >= KEL_SEQ_NO_MEASURE) return DSUP_RAISE(323);
  s->measure = measure;
  s->proportion = dsup_missing();
  // A refusal below leaves the table unfinished, so that every reader refuses it.
  s->seq_flags &= static_cast<uint16_t>(~(KEL_SEQ_PROPORTION | KEL_SEQ_VALIDATION | KEL_SEQ_CC_DONE | KEL_SEQ_FINISHED));
  const int32_t *l = leaves_of(s);
  if (rows == 0) {
    if (!(s->seq_flags & KEL_SEQ_APPENDING)) return DSUP_RAISE(316);
  } else {
    if (l[0] <= 0) return DSUP_RAISE(316);
    bool ascending = (s->seq_flags & KEL_SEQ_ASCENDING) != 0;
    if (rows > 1) {
      if (l[1] == l[0]) return DSUP_RAISE(316);
      ascending = l[1] > l[0];
      for (int32_t i = 2; i < rows; ++i)
        if (ascending ? l[i] <= l[i - 1] : l[i] >= l[i - 1]) return DSUP_RAISE(316);
    }
    s->largest_leaves = ascending ? l[rows - 1] : l[0];
    if (rows > 1) {
      if (ascending) s->seq_flags |= KEL_SEQ_ASCENDING;
      else s->seq_flags &= static_cast<uint16_t>(~KEL_SEQ_ASCENDING);
    }
    s->row_count = rows;
  }
  s->seq_flags |= KEL_SEQ_FINISHED | KEL_SEQ_APPENDING;
  auto set = [&](uint16_t bit, int32_t on) {
    if (on != 0) s->seq_flags |= bit;
    else s->seq_flags &= static_cast<uint16_t>(~bit);
  };
  set(KEL_SEQ_SMALLER_BETTER, smaller_better);
  set(KEL_SEQ_OPTION_A, option_a);
  set(KEL_SEQ_OPTION_B, option_b);
  return 0;
}

int kel_seq_down_up(KelSubtreeSequence *p) {
  SEQ_OR_FAIL(p);
  const int32_t n = s->row_count;
  reverse(leaves_of(s), n);
  reverse(array_at(s, s->train_offset), n);
  const bool prop = (s->seq_flags & KEL_SEQ_PROPORTION) != 0, valid = (s->seq_flags & KEL_SEQ_VALIDATION) != 0;
  if (prop) reverse(array_at(s, s->train_prop_offset), n);
  if (valid) reverse(array_at(s, s->valid_offset), n);
  if (prop && valid) reverse(array_at(s, s->valid_prop_offset), n);
  s->seq_flags ^= KEL_SEQ_ASCENDING;
  return 0;
}

int kel591(KelSubtreeSequence *p) {
  SEQ_OR_FAIL(p);
  if (s->seq_flags & KEL_SEQ_ASCENDING) return 0;
  return KEL_PASS(kel_seq_down_up(s));
}

int kel586(KelSubtreeSequence *p, int32_t kind) {
  SEQ_OR_FAIL(p);
  if (!(s->seq_flags & KEL_SEQ_FINISHED)) return DSUP_RAISE(395);
  s->seq_flags |= KEL_SEQ_VALIDATION;
  s->validation_kind = kind == 0 ? 1 : kind;
  return 0;
}

int KelSeqClearValid(KelSubtreeSequence *p) {
  SEQ_OR_FAIL(p);
  if (!(s->seq_flags & KEL_SEQ_VALIDATION)) return 0;
  fill_missing(array_at(s, s->valid_offset), s->capacity);
  fill_missing(array_at(s, s->valid_prop_offset), s->capacity);
  s->seq_flags &= static_cast<uint16_t>(~KEL_SEQ_VALIDATION);
  return 0;
}

int kel584(KelSubtreeSequence *p, int32_t measure) {
  SEQ_OR_FAIL(p);
  if (!(s->seq_flags & KEL_SEQ_FINISHED)) return DSUP_RAISE(395);
  const int32_t m = s->measure;
  bool impurity = (measure == 0 || measure == 5) && (m == 0 || m == 1 || m == 5);
  bool decision = measure == 2 && (m == 2 || m == 3);
  if (!impurity && !decision) return DSUP_RAISE(395);
  s->measure = measure;
  s->proportion = dsup_missing();
  s->seq_flags &= static_cast<uint16_t>(~KEL_SEQ_PROPORTION);
  return 0;
}

int kel585(KelSubtreeSequence *p, double proportion, int32_t option) {
  SEQ_OR_FAIL(p);
  if (!(s->seq_flags & KEL_SEQ_FINISHED)) return DSUP_RAISE(395);
  int32_t to;
  switch (s->measure) {
    case 0: case 1: case 5: to = 1; break;
    case 2: case 3: to = 3; break;
    default: return DSUP_RAISE(395);
  }
  if (wzmis(proportion)) return DSUP_RAISE(388);
  if (!(proportion > 0 && proportion < 1)) return DSUP_RAISE(292);
  s->measure = to;
  s->proportion = proportion;
  s->seq_flags |= KEL_SEQ_PROPORTION;
  if (option != 0) s->seq_flags |= KEL_SEQ_PROPORTION_OPTION;
  else s->seq_flags &= static_cast<uint16_t>(~KEL_SEQ_PROPORTION_OPTION);
  return 0;
}

int kel587(KelSubtreeSequence *p, int32_t *count, int32_t *validation, int32_t *measure, int32_t *option_a,
           int32_t *option_b, double *proportion, int32_t *proportion_option) {
  SEQ_OR_FAIL(p);
  if (count != nullptr) *count = s->row_count;
  if (validation != nullptr) *validation = (s->seq_flags & KEL_SEQ_VALIDATION) ? s->validation_kind : 0;
  if (measure != nullptr) *measure = s->measure;
  if (option_a != nullptr) *option_a = (s->seq_flags & KEL_SEQ_OPTION_A) ? 1 : 0;
  if (option_b != nullptr) *option_b = (s->seq_flags & KEL_SEQ_OPTION_B) ? 1 : 0;
  if (proportion != nullptr) *proportion = s->proportion;
  if (proportion_option != nullptr) *proportion_option = (s->seq_flags & KEL_SEQ_PROPORTION_OPTION) ? 1 : 0;
  return 0;
}

int kel588(KelSubtreeSequence *p, int32_t *count, int32_t **leaves, double **train_values, double **train_assess,
           double **valid_values, double **valid_assess, KelSubtreeSequenceBuilder **builder) {
  SEQ_OR_FAIL(p);
  if (count != nullptr) *count = s->capacity;
  if (leaves != nullptr) *leaves = leaves_of(s);
  if (train_values != nullptr) *train_values = array_at(s, s->train_offset);
  if (train_assess != nullptr) *train_assess = array_at(s, s->train_prop_offset);
  if (valid_values != nullptr) *valid_values = array_at(s, s->valid_offset);
  if (valid_assess != nullptr) *valid_assess = array_at(s, s->valid_prop_offset);
  if (builder != nullptr) *builder = s->builder;
  return 0;
}

int kel582(KelSubtreeSequence *p, int32_t size, int32_t *rows, int32_t *leaves, double *train, double *train_prop,
           double *valid, double *valid_prop) {
  SEQ_OR_FAIL(p);
  if (!(s->seq_flags & KEL_SEQ_FINISHED)) return DSUP_RAISE(395);
  const int32_t n = s->capacity;
  if (size < n) {
    if (leaves != nullptr || train != nullptr || train_prop != nullptr || valid != nullptr || valid_prop != nullptr)
      return DSUP_RAISE(395);
    if (rows != nullptr) *rows = n;
    return 0;
  }
  const bool prop = (s->seq_flags & KEL_SEQ_PROPORTION) != 0, vflag = (s->seq_flags & KEL_SEQ_VALIDATION) != 0;
  if (train_prop != nullptr && !prop) return DSUP_RAISE(395);
  if (valid != nullptr && !vflag) return DSUP_RAISE(394);
  if (valid_prop != nullptr && !vflag) return DSUP_RAISE(394);
  if (valid_prop != nullptr && !prop) return DSUP_RAISE(395);
  const size_t b = static_cast<size_t>(n) * 8;
  if (rows != nullptr) *rows = n;
  if (leaves != nullptr) std::memcpy(leaves, leaves_of(s), static_cast<size_t>(n) * 4);
  if (train != nullptr) std::memcpy(train, array_at(s, s->train_offset), b);
  if (train_prop != nullptr) std::memcpy(train_prop, array_at(s, s->train_prop_offset), b);
  if (valid != nullptr) std::memcpy(valid, array_at(s, s->valid_offset), b);
  if (valid_prop != nullptr) std::memcpy(valid_prop, array_at(s, s->valid_prop_offset), b);
  return 0;
}

int kel58b(KelSubtreeSequence *p, int32_t row, double *value) {
  SEQ_OR_FAIL(p);
  if (!finished_ascending(s)) return DSUP_RAISE(387);
  if (row < 0 || row >= s->row_count) return DSUP_RAISE(388);
  double v = 0;
  if (row != s->row_count - 1) {
    if (!(s->seq_flags & KEL_SEQ_CC_DONE)) {
      int rc = kel_seq_compute_cost_complex(s);
      if (rc != 0) return rc;
    }
    v = array_at(s, s->cc_offset)[row];
  }
  if (value != nullptr) *value = v;
  return 0;
}

int kel58a(KelSubtreeSequence *p, double alpha, int32_t *row) {
  SEQ_OR_FAIL(p);
  if (!finished_ascending(s)) return DSUP_RAISE(387);
  if (!(s->seq_flags & KEL_SEQ_CC_DONE)) {
    int rc = kel_seq_compute_cost_complex(s);
    if (rc != 0) return rc;
  }
  if (row != nullptr) *row = row_for_alpha(s, alpha);
  return 0;
}

int kel58c(KelSubtreeSequence *p, int32_t a, double v, KelSubtreeSequence *other, double *value_out,
           int32_t *row_out) {
  if (a == 0) {
    if (row_out != nullptr) *row_out = 0;
    if (value_out == nullptr) return 0;
    SEQ_OR_FAIL(p);
    if (!finished_ascending(s)) return DSUP_RAISE(387);
    if (s->row_count <= 0) return DSUP_RAISE(388);
    int rc = kel58b(s, 0, value_out);
    return KEL_PASS(rc);
  }
  double c = 0, u = v;
  int rc = kel58b(p, a, &c);
  if (rc != 0) return DSUP_TRACE(rc);
  if (value_out != nullptr) *value_out = c;
  if (!(v > 0)) {
    rc = kel58b(p, a - 1, &u);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return KEL_PASS(kel58a(other, std::sqrt(c * u), row_out));
}

int kel590(KelSubtreeSequence *p, int32_t leaves, int32_t *row) {
  SEQ_OR_FAIL(p);
  if (!finished_ascending(s)) return DSUP_RAISE(387);
  if (leaves <= 0) return DSUP_RAISE(388);
  if (row != nullptr) *row = last_row_within(s, leaves_of(s), leaves);
  return 0;
}

// The row whose assessment lies nearest the value (the row with fewer leaves among equally near
// ones); a missing assessment is passed over, and row 0 answers when every one is missing.
int KelSeqScoreToIdx(KelSubtreeSequence *p, double value, int32_t use_validation, int32_t *row) {
  SEQ_OR_FAIL(p);
  if (!finished_ascending(s)) return DSUP_RAISE(387);
  const bool valid = use_validation != 0 && (s->seq_flags & KEL_SEQ_VALIDATION);
  const double *a = array_at(s, valid ? s->valid_offset : s->train_offset);
  int32_t best = 0;
  double gap = -1;
  for (int32_t i = 0; i < s->row_count; ++i) {
    if (wzmis(a[i])) continue;
    double g = std::fabs(a[i] - value);
    if (gap < 0 || g < gap) {
      gap = g;
      best = i;
    }
  }
  if (row != nullptr) *row = best;
  return 0;
}

int kel593(KelSubtreeSequence *p, int64_t *length, int64_t *needed) {
  SEQ_OR_FAIL(p);
  if (length != nullptr) *length = static_cast<int64_t>(s->header.byte_length);
  if (needed != nullptr) *needed = bytes_for(s->row_count);
  return 0;
}

int kel594(KelSubtreeSequence *p, int64_t length) {
  SEQ_OR_FAIL(p);
  if (length == static_cast<int64_t>(s->header.byte_length)) return 0;
  int32_t rows = 0;
  int rc = kel_seq_compute_max_rows(length, &rows);
  if (rc != 0) return rc;
  // A length that cannot hold the rows in use would cut them off.
  if (rows < s->row_count) return DSUP_RAISE(318);
  move_arrays(s, s->row_count, false);
  s->capacity = s->row_count;
  s->header.byte_length = static_cast<uint64_t>(length);
  return 0;
}

int kel595(KelSubtreeSequence *p, int64_t length) {
  SEQ_OR_FAIL(p);
  if (length == static_cast<int64_t>(s->header.byte_length)) return 0;
  int32_t rows = 0;
  int rc = kel_seq_compute_max_rows(length, &rows);
  if (rc != 0) return rc;
  if (rows < s->row_count) return DSUP_RAISE(318);
  move_arrays(s, rows, true);
  s->capacity = rows;
  s->header.byte_length = static_cast<uint64_t>(length);
  return 0;
}
