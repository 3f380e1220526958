// The node regression model: sizing, construction, the column coding of an observation, training by
// a weighted cross-product matrix (least squares) or by stored rows and Newton steps (generalized
// logit), both solved with the sweep operator, and scoring.
#define DSUP_MODULE "kelwreg"
#include "kel/grow/kelwreg.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "kel/grow/kelwing.h"
#include "kel/tree/kelnode.h"

namespace {

#define WREG_GET(m, block)                                  \
  KelNodeRegressionModel *m = kel_wreg_get_ptr(block);      \
  if (m == nullptr) return DSUP_RAISE(390)

constexpr int32_t kUnset = INT32_MIN;
constexpr int32_t kUnsetCapacity = -2147483647;
const double kUnsetDouble = std::bit_cast<double>(uint64_t{0xDFF0000000000087});
// A category weight at most 2^-26.5 counts as none.
const double kTinyWeight = std::bit_cast<double>(uint64_t{0x3E46A09E667F3BCD});
constexpr int kNewtonIterations = 10;
constexpr double kNewtonStop = 1e-5;
// A pivot is singular when the sweep has left at most this share of its diagonal element: the
// column is (nearly) a combination of the columns swept before it.  Relative, so that an input
// measured in small units is fitted like the same input in larger ones.
constexpr double kSingularShare = 1e-9;
constexpr int32_t kMaxColumnsPerInput = 100;

bool missing(double x) { return vek_is_missing_bits(std::bit_cast<uint64_t>(x)); }
uint64_t round8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

int32_t *ints(KelNodeRegressionModel *m, uint64_t offset) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(m) + offset);
}
double *doubles(KelNodeRegressionModel *m, uint64_t offset) {
  return reinterpret_cast<double *>(reinterpret_cast<char *>(m) + offset);
}
int32_t *variables(KelNodeRegressionModel *m) { return ints(m, m->variables_offset); }
int32_t *kinds(KelNodeRegressionModel *m) { return ints(m, m->kinds_offset); }
int32_t *widths(KelNodeRegressionModel *m) { return ints(m, m->columns_offset); }
double *category_weights(KelNodeRegressionModel *m) {
  return m->categories > 0 ? doubles(m, m->weights_offset) : nullptr;
}
double *coefficients(KelNodeRegressionModel *m) { return doubles(m, m->coefficients_offset); }

int64_t parameters_of(int32_t type, int64_t columns, int32_t categories) {
  return type == KEL_WING_REGRESS ? columns + 1 : columns * (categories - 1);
}

// Bytes of a block with n inputs, U parameters and K categories, after the sizing limits.
int block_bytes(int64_t n, int64_t U, int32_t K, int64_t *bytes) {
  // One parameter is a model: the logit of two classes on one input column (it has no intercept).
  if (n < 1 || U < 1) return DSUP_RAISE(323);
  if ((U + 1) * (U + 1) >= 2147483647) return DSUP_RAISE(287);
  const uint64_t ints = round8(4 * static_cast<uint64_t>(n));
  *bytes = static_cast<int64_t>(round8(sizeof(KelNodeRegressionModel)) + 3 * ints +
                                8 * static_cast<uint64_t>(K > 0 ? K : 0) + 8 * static_cast<uint64_t>(U));
  return 0;
}

// The design columns of an input of kind k with L levels: value and missing indicator for an interval
// input, L - 1 indicators for a categorical one (its last level is the reference).
int32_t columns_of(int32_t kind, int32_t levels) { return kind == KEL_WREG_INTERVAL ? 2 : levels - 1; }

// The model-variable list into arrays of KEL_WING_LIST entries, with the design columns in total.
int read_list(KelMemr *memr, KelNode *node, int32_t *n, int32_t *vars, int32_t *kind, int32_t *cols, int64_t *p) {
  int32_t count = 0;
  int rc = kel148(memr, node, 0, &count, nullptr, 0, nullptr, nullptr, nullptr);
  if (rc != 0) return rc == 1 ? 1 : DSUP_TRACE(rc);
  if (count > KEL_WING_LIST) return DSUP_RAISE(323);
  rc = kel148(memr, node, 0, &count, nullptr, 1, vars, kind, cols);
  if (rc != 0) return DSUP_TRACE(rc);
  *p = 0;
  for (int32_t i = 0; i < count; ++i) {
    cols[i] = columns_of(kind[i], cols[i]);
    if (cols[i] < 1 || cols[i] > kMaxColumnsPerInput) return DSUP_RAISE(323);
    *p += cols[i];
  }
  *n = count;
  return 0;
}

// The header and offsets of a new block; the arrays are left for the caller.
int stamp(void *block, int64_t length, int32_t type, int32_t n, int64_t p, int32_t K) {
  if (type != KEL_WING_LOGIT && type != KEL_WING_REGRESS) return DSUP_RAISE(388);
  if (block == nullptr) return DSUP_RAISE(390);
  const int64_t U = parameters_of(type, p, K);
  int64_t bytes = 0;
  int rc = block_bytes(n, U, K, &bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  if (length < bytes) return DSUP_RAISE(388);  // the block cannot hold the model
  std::memset(block, 0, static_cast<size_t>(bytes));
  rc = kel901(block, KEL_WREG_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *m = static_cast<KelNodeRegressionModel *>(block);
  m->header.byte_length = static_cast<uint64_t>(bytes);
  m->type = type;
  m->inputs = n;
  m->categories = K;
  m->cells = K > 0 ? K : 1;
  m->positive = kUnset;
  m->columns = static_cast<int32_t>(p);
  m->parameters = static_cast<int32_t>(U);
  m->rows = 0;
  m->capacity = kUnsetCapacity;
  m->total_weight = kUnsetDouble;
  m->ase = kUnsetDouble;
  m->work_length = kUnset;
  const uint64_t ints = round8(4 * static_cast<uint64_t>(n));
  m->variables_offset = round8(sizeof(KelNodeRegressionModel));
  m->kinds_offset = m->variables_offset + ints;
  m->columns_offset = m->kinds_offset + ints;
  m->weights_offset = K > 0 ? m->columns_offset + ints : std::bit_cast<uint64_t>(kUnsetDouble);
  m->coefficients_offset = m->columns_offset + ints + 8 * static_cast<uint64_t>(K > 0 ? K : 0);
  return 0;
}

// The coding of input j's value: the column within the input's columns that gets `value` (-1: none,
// the reference level).  1 refuses the observation (a missing value without missing-value columns,
// or a category that the input's rule places in no branch).
int code_input(KelNodeRegressionModel *m, KelNode *node, int32_t j, double x, int32_t *column, double *value,
               int32_t *level) {
  *column = -1;
  *value = 0;
  if (kinds(m)[j] == KEL_WREG_INTERVAL) {
    if (missing(x)) {
      if (m->flags & KEL_WREG_NO_MISSING_COLUMNS) return 1;
      *column = 1;
      *value = 1;
    } else {
      *column = 0;
      *value = x;
    }
    return 0;
  }
  int32_t l = -1;
  int rc = kel164(node, j, x, &l);
  if (rc != 0) return DSUP_TRACE(rc);
  // A level beyond the input's columns would reach another input's coefficients.
  if (l < 1 || l > widths(m)[j] + 1) return DSUP_RAISE(388);
  if (level != nullptr) level[j] = l;
  if (l <= widths(m)[j]) {
    *column = l - 1;
    *value = 1;
  }
  return 0;
}

// Codes every input of an observation given in input order and hands each coded design column
// (from 0) with its value to `take`; the reference level of a categorical input hands nothing.
template <class Take>
int for_each_column(KelNodeRegressionModel *m, KelNode *node, const double *x, int32_t *level, Take take) {
  int32_t c = 0;
  for (int32_t j = 0; j < m->inputs; ++j) {
    int32_t column = -1;
    double value = 0;
    int rc = code_input(m, node, j, x[j], &column, &value, level);
    if (rc != 0) return rc;
    if (column >= 0) take(c + column, value);
    c += widths(m)[j];
  }
  return 0;
}

// The design row (p values) of an observation given in input order.
int design_row(KelNodeRegressionModel *m, KelNode *node, const double *x, double *row, int32_t *level) {
  std::memset(row, 0, 8 * static_cast<size_t>(m->columns));
  return for_each_column(m, node, x, level, [row](int32_t column, double value) { row[column] = value; });
}

// The sweep operator on pivots 0 .. pivots - 1 of the d x d matrix a (full, row-major); first[k] holds
// pivot k's diagonal before any sweep.  A singular pivot gets its row and column set to 0, so that
// its coefficient is 0.
void sweep(double *a, int64_t d, int64_t pivots, const double *first) {
  for (int64_t k = 0; k < pivots; ++k) {
    double *rk = a + k * d;
    const double pivot = rk[k];
    if (!(std::fabs(pivot) > kSingularShare * std::fabs(first[k]))) {
      for (int64_t j = 0; j < d; ++j) {
        rk[j] = 0;
        a[j * d + k] = 0;
      }
      continue;
    }
    for (int64_t j = 0; j < d; ++j)
      if (j != k) rk[j] /= pivot;
    for (int64_t r = 0; r < d; ++r) {
      if (r == k) continue;
      double *rr = a + r * d;
      const double f = rr[k];
      if (f == 0) continue;
      for (int64_t j = 0; j < d; ++j)
        if (j != k) rr[j] -= rk[j] * f;
      rr[k] = -f / pivot;
    }
    rk[k] = 1 / pivot;
  }
}

// Copies the lower triangle of the d x d matrix to the upper one and solves by the sweep: the first
// `pivots` rows of the last column then hold the solution.  Needs `pivots` doubles of scratch.
int solve(double *a, int64_t d, int64_t pivots) {
  for (int64_t i = 0; i < d; ++i)
    for (int64_t j = i + 1; j < d; ++j) a[i * d + j] = a[j * d + i];
  auto *first = static_cast<double *>(dsup_alloc(8 * pivots));
  if (first == nullptr) return DSUP_NOMEM(8 * pivots);
  for (int64_t k = 0; k < pivots; ++k) first[k] = a[k * d + k];
  sweep(a, d, pivots, first);
  dsup_free(first);
  return 0;
}

// Probabilities of a generalized logit: eta[b] for the fitted logits in, probabilities out, and the
// reference's probability returned.  Shifted by the largest logit so that exp cannot overflow.
double softmax(double *eta, int32_t count) {
  double top = 0;
  for (int32_t b = 0; b < count; ++b)
    if (eta[b] > top) top = eta[b];
  double ref = std::exp(-top), sum = ref;
  for (int32_t b = 0; b < count; ++b) sum += (eta[b] = std::exp(eta[b] - top));
  for (int32_t b = 0; b < count; ++b) eta[b] /= sum;
  return ref / sum;
}

// The reference (last category with weight) of a logit model; -1 when there is none.
int32_t reference_of(KelNodeRegressionModel *m) {
  const double *w = category_weights(m);
  for (int32_t k = m->categories - 1; k >= 0; --k)
    if (w[k] > 0) return k;
  return -1;
}

// Whether category k has a fitted logit: it has weight, is not the reference, and has a block.
bool has_logit(KelNodeRegressionModel *m, int32_t k, int32_t ref) {
  return category_weights(m)[k] > 0 && k != ref && k < m->categories - 1;
}

// The K posteriors from the logits in out (fitted categories only), shifted by the largest logit so
// that exp cannot overflow; categories without weight get 0.
void posteriors(KelNodeRegressionModel *m, int32_t ref, double *out) {
  const int32_t K = m->categories;
  double top = 0;
  for (int32_t k = 0; k < K; ++k)
    if (has_logit(m, k, ref) && out[k] > top) top = out[k];
  double sum = std::exp(-top);
  for (int32_t k = 0; k < K; ++k) {
    out[k] = has_logit(m, k, ref) ? std::exp(out[k] - top) : 0;
    sum += out[k];
  }
  out[ref] = std::exp(-top);
  for (int32_t k = 0; k < K; ++k) out[k] /= sum;
}

// Scoring of an observation in input order.  Least squares: one prediction; logit: K posteriors.
int score(KelNodeRegressionModel *m, KelNode *node, const double *x, double *out, int32_t *level) {
  const double *beta = coefficients(m);
  const int32_t p = m->columns;
  if (m->type == KEL_WING_REGRESS) {
    double y = beta[0];
    int rc = for_each_column(m, node, x, level, [&](int32_t column, double value) { y += beta[1 + column] * value; });
    if (rc != 0) return rc;
    out[0] = y;
    return 0;
  }
  const int32_t K = m->categories, ref = reference_of(m);
  if (ref < 0) return DSUP_RAISE(316);  // a model without class weights has no reference
  for (int32_t k = 0; k < K; ++k) out[k] = 0;
  int rc = for_each_column(m, node, x, level, [&](int32_t column, double value) {
    for (int32_t k = 0; k < K; ++k)
      if (has_logit(m, k, ref)) out[k] += beta[static_cast<int64_t>(k) * p + column] * value;
  });
  if (rc != 0) return rc;
  posteriors(m, ref, out);
  return 0;
}

}  // namespace

KelNodeRegressionModel *kel_wreg_get_ptr(void *block) {
  return static_cast<KelNodeRegressionModel *>(kel_capsule_get_ptr(block, KEL_WREG_TAG, DSUP_MODULE, __LINE__));
}

int kel130(KelMemr *memr, KelNode *node, int32_t type, int32_t categories, int64_t *bytes) {
  if (bytes != nullptr) *bytes = 0;
  int32_t n = 0, vars[KEL_WING_LIST], kind[KEL_WING_LIST], cols[KEL_WING_LIST];
  int64_t p = 0;
  int rc = read_list(memr, node, &n, vars, kind, cols, &p);
  if (rc != 0) return rc == 1 ? 1 : DSUP_TRACE(rc);
  int64_t b = 0;
  rc = block_bytes(n, parameters_of(type, p, categories), categories, &b);
  if (rc != 0) return DSUP_TRACE(rc);
  if (bytes != nullptr) *bytes = b;
  return 0;
}

int kel131(int32_t inputs, int32_t categories, int32_t type, int64_t *bytes) {
  int64_t b = 0;
  int rc = block_bytes(inputs, parameters_of(type, inputs, categories), categories, &b);
  if (rc != 0) return DSUP_TRACE(rc);
  if (bytes != nullptr) *bytes = b;
  return 0;
}

int kel132(int32_t inputs, int32_t parameters, int32_t categories, int64_t *bytes) {
  int64_t b = 0;
  int rc = block_bytes(inputs, parameters, categories, &b);
  if (rc != 0) return DSUP_TRACE(rc);
  if (bytes != nullptr) *bytes = b;
  return 0;
}

int kel136(void *block, KelMemr *memr, KelNode *node, int32_t type, int32_t categories, int64_t length) {
  if (type != KEL_WING_LOGIT && type != KEL_WING_REGRESS) return DSUP_RAISE(388);
  int32_t n = 0, vars[KEL_WING_LIST], kind[KEL_WING_LIST], cols[KEL_WING_LIST];
  int64_t p = 0;
  int rc = read_list(memr, node, &n, vars, kind, cols, &p);
  if (rc != 0) return rc == 1 ? 1 : DSUP_TRACE(rc);
  rc = stamp(block, length, type, n, p, categories);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *m = static_cast<KelNodeRegressionModel *>(block);
  std::memcpy(variables(m), vars, 4 * static_cast<size_t>(n));
  std::memcpy(kinds(m), kind, 4 * static_cast<size_t>(n));
  std::memcpy(widths(m), cols, 4 * static_cast<size_t>(n));
  return 0;
}

int kel137(void *block, int32_t type, int32_t inputs, int32_t categories, const int32_t *vars, int64_t length) {
  int rc = stamp(block, length, type, inputs, inputs, categories);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *m = static_cast<KelNodeRegressionModel *>(block);
  m->flags = KEL_WREG_NO_MISSING_COLUMNS;
  for (int32_t j = 0; j < inputs; ++j) {
    variables(m)[j] = vars != nullptr ? vars[j] : kUnset;
    kinds(m)[j] = KEL_WREG_INTERVAL;
    widths(m)[j] = 1;
  }
  return 0;
}

// The reader fills the arrays; the columns must add up to the design the block was sized for, or
// scoring would read past the coefficients.
int kel133(KelNodeRegressionModel *model) {
  WREG_GET(m, model);
  int64_t p = 0;
  for (int32_t j = 0; j < m->inputs; ++j) {
    if (variables(m)[j] < 1 || widths(m)[j] < 1 || widths(m)[j] > kMaxColumnsPerInput) return DSUP_RAISE(316);
    p += widths(m)[j];
  }
  if (p != m->columns || parameters_of(m->type, p, m->categories) != m->parameters) return DSUP_RAISE(316);
  m->flags = static_cast<uint16_t>((m->flags & ~(KEL_WREG_READY | KEL_WREG_ACCUMULATING)) | KEL_WREG_FITTED);
  return 0;
}

int kel134(KelNodeRegressionModel *model, int32_t *type, int32_t *inputs, int32_t *categories, int32_t *positive,
           int32_t *columns, int32_t *parameters, int32_t *capacity, int32_t *fitted, double *total_weight,
           double *ase) {
  WREG_GET(m, model);
  const bool done = (m->flags & KEL_WREG_FITTED) != 0;
  if (type != nullptr) *type = m->type;
  if (inputs != nullptr) *inputs = m->inputs;
  if (categories != nullptr) *categories = m->categories;
  if (positive != nullptr) *positive = m->positive;
  if (columns != nullptr) *columns = m->columns;
  if (parameters != nullptr) *parameters = m->parameters;
  if (capacity != nullptr) *capacity = m->capacity;
  if (fitted != nullptr) *fitted = done ? 1 : 0;
  if (total_weight != nullptr) *total_weight = done ? m->total_weight : kUnsetDouble;
  if (ase != nullptr) *ase = done ? m->ase : kUnsetDouble;
  return 0;
}

int kel135(KelNodeRegressionModel *model, int32_t *inputs, int32_t *parameters, int32_t **vars, int32_t **kind,
           int32_t **columns, double **coefs) {
  WREG_GET(m, model);
  if (inputs != nullptr) *inputs = m->inputs;
  if (parameters != nullptr) *parameters = m->parameters;
  if (vars != nullptr) *vars = variables(m);
  if (kind != nullptr) *kind = kinds(m);
  if (columns != nullptr) *columns = widths(m);
  if (coefs != nullptr) *coefs = coefficients(m);
  return (m->flags & KEL_WREG_FITTED) ? 0 : 1;
}

int kel140(KelNodeRegressionModel *model, double total_weight, double ase) {
  WREG_GET(m, model);
  m->total_weight = total_weight;
  m->ase = ase;
  return 0;
}

int kel142(KelNodeRegressionModel *model, int64_t *bytes, int32_t available, int32_t capacity, int32_t *inputs,
           int32_t **vars) {
  WREG_GET(m, model);
  if (available < m->inputs) return DSUP_RAISE(323);
  const int64_t d = static_cast<int64_t>(m->parameters) + 1;
  int64_t doubles = d * d;
  if (m->type == KEL_WING_LOGIT) doubles += static_cast<int64_t>(capacity) * (m->columns + 2) + m->cells;
  if (bytes != nullptr) *bytes = 8 * doubles;
  if (inputs != nullptr) *inputs = m->inputs;
  if (vars != nullptr) *vars = variables(m);
  return 0;
}

int kel143(int32_t inputs, int32_t categories, int32_t type, int32_t capacity, int64_t *bytes) {
  int64_t doubles = 0;
  if (type == KEL_WING_REGRESS) {
    doubles = (static_cast<int64_t>(inputs) + 2) * (inputs + 2);
  } else {
    const int64_t d = static_cast<int64_t>(inputs) * (categories - 1) + 1;
    doubles = d * d + static_cast<int64_t>(capacity) * (inputs + 2) + (categories > 1 ? categories : 1);
  }
  if (bytes != nullptr) *bytes = 8 * doubles;
  return 0;
}

int kel145(KelNodeRegressionModel *model, int64_t work_bytes, double *work) {
  WREG_GET(m, model);
  if (work == nullptr) return DSUP_RAISE(388);
  const int64_t length = work_bytes / 8, d = static_cast<int64_t>(m->parameters) + 1;
  if (length < d * d) return DSUP_RAISE(379);
  m->rows = 0;
  m->total_weight = 0;
  if (m->type == KEL_WING_REGRESS) {
    m->capacity = kUnsetCapacity;
  } else {
    const int64_t c = (length - d * d - m->cells) / (m->columns + 2);
    if (c < 1) return DSUP_RAISE(379);
    if (c >= 2147483647) return DSUP_RAISE(387);
    m->capacity = static_cast<int32_t>(c);
    std::memset(category_weights(m), 0, 8 * static_cast<size_t>(m->categories));
  }
  std::memset(work, 0, 8 * static_cast<size_t>(length));
  m->work_length = length;
  m->flags = static_cast<uint16_t>((m->flags & ~(KEL_WREG_ACCUMULATING | KEL_WREG_FITTED)) | KEL_WREG_READY);
  return 0;
}

int kel141(KelNodeRegressionModel *model, KelNode *node, int32_t, const double *x, double target, double weight,
           double *work) {
  WREG_GET(m, model);
  if (!(m->flags & (KEL_WREG_READY | KEL_WREG_ACCUMULATING))) return DSUP_RAISE(318);
  if (work == nullptr || x == nullptr) return DSUP_RAISE(388);
  // A missing target or weight has nothing to add; it would turn every sum into a missing value.
  if (missing(target) || missing(weight) || !std::isfinite(target) || !std::isfinite(weight)) return 1;
  if (m->type == KEL_WING_LOGIT) {
    if (m->rows >= m->capacity) return DSUP_RAISE(394);
    if (!(target >= 0 && target < m->categories)) return DSUP_RAISE(388);  // a category index outside the target
  }
  m->flags = static_cast<uint16_t>((m->flags & ~KEL_WREG_READY) | KEL_WREG_ACCUMULATING);
  double *row = coefficients(m);
  const int32_t p = m->columns;
  if (m->type == KEL_WING_REGRESS) {
    // z = (1, x1 .. xp, y): the design row sits in the coefficients, the target stands beside it.
    row[0] = 1;
    int rc = design_row(m, node, x, row + 1, nullptr);
    if (rc != 0) return rc == 1 ? 1 : DSUP_TRACE(rc);
    const int64_t U = m->parameters, d = U + 1;
    for (int64_t i = 0; i < U; ++i) {
      if (row[i] == 0) continue;
      const double wi = weight * row[i];
      double *ai = work + i * d;
      for (int64_t j = 0; j <= i; ++j)
        if (row[j] != 0) ai[j] += wi * row[j];
    }
    double *last = work + U * d;
    if (target != 0) {
      const double wy = weight * target;
      for (int64_t j = 0; j < U; ++j)
        if (row[j] != 0) last[j] += wy * row[j];
      last[U] += wy * target;
    }
  } else {
    double *stored = work + static_cast<int64_t>(m->rows) * (p + 2);
    int rc = design_row(m, node, x, stored, nullptr);
    if (rc != 0) return rc == 1 ? 1 : DSUP_TRACE(rc);
    const int32_t k = static_cast<int32_t>(target);
    stored[p] = k;
    stored[p + 1] = weight;
    category_weights(m)[k] += weight;
  }
  ++m->rows;
  m->total_weight += weight;
  return 0;
}

namespace {

int fit_least_squares(KelNodeRegressionModel *m, double *work) {
  const int64_t U = m->parameters, d = U + 1;
  int rc = solve(work, d, U);
  if (rc != 0) return DSUP_TRACE(rc);
  double *beta = coefficients(m);
  for (int64_t i = 0; i < U; ++i) beta[i] = work[i * d + U];
  if (m->total_weight > 1e-7) m->ase = work[U * d + U] / m->total_weight;
  return 0;
}

// The K posteriors of a stored design row under the expanded coefficients (blocks by category).
void row_posteriors(KelNodeRegressionModel *m, const double *x, int32_t ref, double *out) {
  const int32_t K = m->categories, p = m->columns;
  const double *beta = coefficients(m);
  for (int32_t k = 0; k < K; ++k) {
    out[k] = 0;
    if (!has_logit(m, k, ref)) continue;
    const double *b = beta + static_cast<int64_t>(k) * p;
    for (int32_t l = 0; l < p; ++l) out[k] += b[l] * x[l];
  }
  posteriors(m, ref, out);
}

void debug_logit(KelNodeRegressionModel *m, int32_t ref) {
  const double *beta = coefficients(m);
  const int32_t p = m->columns;
  xpselec(nullptr, -1);
  for (int32_t y = 0; y < ref; ++y) {
    xps("wreg y=%4i.", y);
    xpoflsh();
    for (int32_t l = 0; l < p; ++l) {
      xps("     %4i: %8g", l, beta[static_cast<int64_t>(y) * p + l]);
      xpoflsh();
    }
  }
  xpselec(nullptr, 0);
}

int fit_logit(KelNodeRegressionModel *m, double *work) {
  const int32_t K = m->categories, p = m->columns, n = m->inputs;
  if (K < 1) return DSUP_RAISE(319);
  double *w = category_weights(m);
  int32_t positive = 0;
  double total = 0;
  for (int32_t k = 0; k < K; ++k) {
    if (w[k] <= kTinyWeight) w[k] = 0;
    if (w[k] > 0) {
      ++positive;
      total += w[k];
    }
  }
  m->positive = positive;
  if (positive < 2) return DSUP_RAISE(319);
  if (total <= kTinyWeight) return DSUP_RAISE(387);
  const int32_t ref = reference_of(m), blocks = positive - 1;
  // Packed: one logit block per positive category below the reference, in category order.
  int32_t *category = static_cast<int32_t *>(dsup_alloc(4 * static_cast<int64_t>(blocks)));
  if (category == nullptr) return DSUP_NOMEM(4 * static_cast<int64_t>(blocks));
  for (int32_t k = 0, b = 0; k < ref; ++k)
    if (w[k] > 0) category[b++] = k;
  const int64_t U = static_cast<int64_t>(p) * blocks, d = U + 1, D = static_cast<int64_t>(m->parameters) + 1;
  double *beta = coefficients(m);
  double *a = work + static_cast<int64_t>(m->capacity) * (p + 2);
  double *prob = a + D * D;
  for (int32_t b = 0; b < blocks; ++b)
    for (int32_t l = 0; l < p; ++l) beta[static_cast<int64_t>(b) * p + l] = std::log(w[category[b]] / w[ref]) / n;
  double scale = 0;
  int rc = 0;
  for (int iteration = 1; iteration <= kNewtonIterations; ++iteration) {
    std::memset(a, 0, 8 * static_cast<size_t>(d * d));
    double *score = a + U * d;
    for (int32_t r = 0; r < m->rows; ++r) {
      const double *x = work + static_cast<int64_t>(r) * (p + 2);
      const int32_t y = static_cast<int32_t>(x[p]);
      const double g = x[p + 1];
      for (int32_t b = 0; b < blocks; ++b) {
        const double *bb = beta + static_cast<int64_t>(b) * p;
        double eta = 0;
        for (int32_t l = 0; l < p; ++l) eta += bb[l] * x[l];
        prob[b] = eta;
      }
      softmax(prob, blocks);
      for (int32_t b = 0; b < blocks; ++b) {
        const double resid = g * ((y == category[b] ? 1.0 : 0.0) - prob[b]);
        for (int32_t l = 0; l < p; ++l)
          if (x[l] != 0) score[static_cast<int64_t>(b) * p + l] += resid * x[l];
        for (int32_t c = 0; c <= b; ++c) {
          const double h = g * prob[b] * ((b == c ? 1.0 : 0.0) - prob[c]);
          if (h == 0) continue;
          for (int32_t l = 0; l < p; ++l) {
            if (x[l] == 0) continue;
            double *ai = a + (static_cast<int64_t>(b) * p + l) * d + static_cast<int64_t>(c) * p;
            const int32_t last = c == b ? l : p - 1;  // the lower triangle only
            for (int32_t t = 0; t <= last; ++t) ai[t] += h * x[l] * x[t];
          }
        }
      }
    }
    rc = solve(a, d, U);
    if (rc != 0) break;
    double steps = 0;
    for (int64_t i = 0; i < U; ++i) {
      const double step = a[i * d + U];
      beta[i] += step;
      steps += std::fabs(step);
    }
    if (iteration == 1) {
      for (int64_t i = 0; i < U; ++i) scale += std::fabs(beta[i]);
    } else if (steps <= kNewtonStop * scale) {
      break;
    }
  }
  if (rc == 0) {
    for (int64_t i = 0; i < U; ++i)
      if (!std::isfinite(beta[i])) rc = DSUP_RAISE(319);  // the fit broke down: nothing to report as fitted
  }
  if (rc != 0) {
    dsup_free(category);
    return DSUP_TRACE(rc);
  }
  // Expanded in place from the top: a category's packed block is never above its own block.
  for (int32_t k = K - 2, b = blocks - 1; k >= 0; --k) {
    double *target = beta + static_cast<int64_t>(k) * p;
    if (b >= 0 && category[b] == k) {
      std::memmove(target, beta + static_cast<int64_t>(b) * p, 8 * static_cast<size_t>(p));
      --b;
    } else {
      for (int32_t l = 0; l < p; ++l) target[l] = dsup_missing();
    }
  }
  dsup_free(category);
  if (zbugi("kelwreg")) debug_logit(m, ref);
  double sum = 0, weights = 0;
  for (int32_t r = 0; r < m->rows; ++r) {
    const double *x = work + static_cast<int64_t>(r) * (p + 2);
    const int32_t y = static_cast<int32_t>(x[p]);
    const double g = x[p + 1];
    row_posteriors(m, x, ref, prob);
    for (int32_t k = 0; k < K; ++k) {
      const double e = (y == k ? 1.0 : 0.0) - prob[k];
      sum += g * e * e;
    }
    weights += g;
  }
  if (weights > 1e-6) m->ase = sum / weights;
  return 0;
}

}  // namespace

int kel144(KelNodeRegressionModel *model, double *work) {
  WREG_GET(m, model);
  if (!(m->flags & (KEL_WREG_READY | KEL_WREG_ACCUMULATING))) return DSUP_RAISE(318);
  if (work == nullptr) return DSUP_RAISE(388);
  int rc = m->type == KEL_WING_REGRESS ? fit_least_squares(m, work) : fit_logit(m, work);
  if (rc != 0) return DSUP_TRACE(rc);
  m->flags = static_cast<uint16_t>((m->flags & ~(KEL_WREG_READY | KEL_WREG_ACCUMULATING)) | KEL_WREG_FITTED);
  return 0;
}

int kel139(KelNodeRegressionModel *model, KelNode *node, int32_t, const double *x, int32_t, double *out,
           int32_t *levels) {
  WREG_GET(m, model);
  if (!(m->flags & KEL_WREG_FITTED)) return DSUP_RAISE(318);
  if (x == nullptr || out == nullptr) return DSUP_RAISE(388);
  int rc = score(m, node, x, out, levels);
  return rc == 0 || rc == 1 ? rc : DSUP_TRACE(rc);
}

int kel138(KelNodeRegressionModel *model, KelNode *node, int32_t, const double *values, int32_t, double *out) {
  WREG_GET(m, model);
  if (!(m->flags & KEL_WREG_FITTED)) return DSUP_RAISE(318);
  if (values == nullptr || out == nullptr) return DSUP_RAISE(388);
  double x[KEL_WING_LIST];
  double *inputs = x;
  if (m->inputs > KEL_WING_LIST) {
    inputs = static_cast<double *>(dsup_alloc(8 * static_cast<int64_t>(m->inputs)));
    if (inputs == nullptr) return DSUP_NOMEM(8 * static_cast<int64_t>(m->inputs));
  }
  int rc = 0;
  for (int32_t j = 0; j < m->inputs && rc == 0; ++j) {
    if (variables(m)[j] < 1) rc = DSUP_RAISE(316);
    else inputs[j] = values[variables(m)[j] - 1];
  }
  if (rc == 0) rc = score(m, node, inputs, out, nullptr);
  if (inputs != x) dsup_free(inputs);
  return rc == 0 || rc == 1 ? rc : DSUP_TRACE(rc);
}
