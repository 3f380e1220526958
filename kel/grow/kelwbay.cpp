// The naive-Bayes and weighted-average node models: sizing from the model-variable list, construction,
// one training pass of weighted counts (and target sums), and scoring.
#define DSUP_MODULE "kelwbay"
#include "kel/grow/kelwbay.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "kel/grow/kelwing.h"
#include "kel/tree/kelnode.h"

namespace {

// Declares m in the calling function and returns 390 from that function when the block is not a
// valid model, so it has to stand as a statement of its own at function level.
#define WBAY_GET(m, block)                           \
  KelNaiveBayesModel *m = kel_wbay_get_ptr(block);   \
  if (m == nullptr) return DSUP_RAISE(390)

// The target-sum offset of a class-target model: 2^53, never a valid offset.
constexpr uint64_t kNoSums = uint64_t{1} << 53;
// Posteriors that add up to less than 2^-43 carry no information: the priors stand in.
const double kPosteriorFloor = std::bit_cast<double>(uint64_t{0x3D40000000000002});
constexpr int32_t kMaxLevels = 100;

// Rounds up to a multiple of 8, which keeps the tables of doubles aligned behind the integer
// arrays: 12 becomes 16, and 16 stays.
uint64_t round8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

// The arrays lie inside the model's block and are found by byte offsets from its start, so no
// separate allocation belongs to a model.
int32_t *level_counts(KelNaiveBayesModel *m) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(m) + m->levels_offset);
}
int32_t *numbers(KelNaiveBayesModel *m) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(m) + m->variables_offset);
}
// Row 0 holds the node's totals and rows 1 to K the levels of all variables, one variable after
// the other; each row is m->cells wide.
double *weight_table(KelNaiveBayesModel *m) {
  return reinterpret_cast<double *>(reinterpret_cast<char *>(m) + m->weights_offset);
}
// Null for a class target, which keeps no sums; callers must test it or know that the target is an
// interval.
double *sum_table(KelNaiveBayesModel *m) {
  return m->sums_offset == kNoSums ? nullptr
                                   : reinterpret_cast<double *>(reinterpret_cast<char *>(m) + m->sums_offset);
}

// Must agree with the offsets set in kel265. With K = 5, three classes need 3 * 6 * 8 = 144 bytes
// of table; without classes, a weight and a sum per row need 6 * 16 = 96.
int block_bytes(int64_t n, int64_t K, int32_t classes, int64_t *bytes) {
  if (n < 1 || K < 2) return DSUP_RAISE(323);
  const uint64_t h = classes > 0 ? static_cast<uint64_t>(classes) : 1;
  const uint64_t tables = classes > 0 ? h * static_cast<uint64_t>(K + 1) * 8 : static_cast<uint64_t>(K + 1) * 16;
  *bytes = static_cast<int64_t>(round8(round8(sizeof(KelNaiveBayesModel)) + 2 * round8(4 * static_cast<uint64_t>(n)) +
                                       tables));
  return 0;
}

// The first cell of variable j's row for level L (from 1).
int64_t row_of(KelNaiveBayesModel *m, int32_t j, int32_t L) {
  int64_t before = 0;
  for (int32_t i = 0; i < j; ++i) before += level_counts(m)[i];
  // The 1 skips the totals row. With 3 cells and level counts {2, 4}, level 2 of variable 1 is row
  // 1 + 2 + 1 = 4, which starts at cell 12.
  return static_cast<int64_t>(m->cells) * (1 + before + L - 1);
}

// Level of model variable j's value under its rule; a level beyond the variable's count would
// reach another variable's rows.
int level_of(KelNaiveBayesModel *m, KelNode *node, int32_t j, double x, int32_t *level) {
  int rc = kel164(node, j, x, level);
  if (rc != 0) return DSUP_TRACE(rc);
  if (*level < 1 || *level > level_counts(m)[j]) return DSUP_RAISE(388);
  return 0;
}

// Naive Bayes: priors times P(level | class), normalised after each variable so that many small
// factors cannot sink the product below the floor; a variable that leaves (nearly) no class
// possible gives the priors and 1.
int score_bayes(KelNaiveBayesModel *m, KelNode *node, const double *x, double *out, int32_t *levels) {
  const int32_t h = m->cells;
  const double *t = weight_table(m);
  // After kel269 the totals row holds the class priors, the starting point of the product.
  for (int32_t k = 0; k < h; ++k) out[k] = t[k];
  for (int32_t j = 0; j < m->variables; ++j) {
    int32_t L = 0;
    int rc = level_of(m, node, j, x[j], &L);
    if (rc != 0) return rc;
    if (levels != nullptr) levels[j] = L;
    const double *row = t + row_of(m, j, L);
    double s = 0;
    // Priors 0.75 and 0.25 with a row of 0.4 and 0.8 give 0.3 and 0.2; s is 0.5, and dividing by
    // it leaves 0.6 and 0.4 for the next variable.
    for (int32_t k = 0; k < h; ++k) s += (out[k] *= row[k]);
    // This also keeps the division below away from a zero sum. On this return the levels of the
    // variables not yet reached are left unwritten.
    if (s < kPosteriorFloor) {
      for (int32_t k = 0; k < h; ++k) out[k] = t[k];
      return 1;
    }
    for (int32_t k = 0; k < h; ++k) out[k] /= s;
  }
  return 0;
}

// Pools the training weight and target sum of the cell each variable selects, so a cell counts by
// its weight: 4 with sum 20 and 6 with sum 60 give 80 / 10 = 8. It reads sum_table without a null
// test, which relies on type 4 never being paired with a class target.
int score_wave(KelNaiveBayesModel *m, KelNode *node, const double *x, double *out, int32_t *levels) {
  const double *w = weight_table(m), *ys = sum_table(m);
  double weight = 0, sum = 0;
  for (int32_t j = 0; j < m->variables; ++j) {
    int32_t L = 0;
    int rc = level_of(m, node, j, x[j], &L);
    if (rc != 0) return rc;
    if (levels != nullptr) levels[j] = L;
    const int64_t cell = row_of(m, j, L);
    weight += w[cell];
    sum += ys[cell];
  }
  if (weight != 0) {
    out[0] = sum / weight;
    return 0;
  }
  out[0] = w[0] != 0 ? ys[0] / w[0] : dsup_missing();  // the node's mean; none without training weight
  return 1;
}

int score(KelNaiveBayesModel *m, KelNode *node, int32_t n, const double *x, int32_t target_levels, double *out,
          int32_t *levels) {
  if (m->state != KEL_WBAY_COMPLETE) return DSUP_RAISE(318);
  if (x == nullptr || out == nullptr || n < m->variables) return DSUP_RAISE(388);
  if (target_levels < (m->type == 0 ? m->cells : 1)) return DSUP_RAISE(388);  // the output cannot hold the scores
  int rc = m->type == 0 ? score_bayes(m, node, x, out, levels) : score_wave(m, node, x, out, levels);
  // Code 1 means a fallback value was written to out, so it is passed on untraced and not treated
  // as an error.
  return rc == 0 || rc == 1 ? rc : DSUP_TRACE(rc);
}

// Type 0 reads its totals as class priors, type 4 reads target sums: each needs its own target.
bool pairing_ok(int32_t type, int32_t classes) { return type == 0 ? classes > 0 : classes <= 0; }

}  // namespace

KelNaiveBayesModel *kel_wbay_get_ptr(void *block) {
  return static_cast<KelNaiveBayesModel *>(kel_capsule_get_ptr(block, KEL_WBAY_TAG, DSUP_MODULE, __LINE__));
}

// Runs kel148 with fill flag 0 and no arrays, for the counts alone. *bytes is cleared first, so it
// reads 0 whenever no size was found, including when 1 is returned.
int kel260(KelMemr *memr, KelNode *node, int32_t classes, int64_t *bytes) {
  if (bytes != nullptr) *bytes = 0;
  int32_t n = 0, K = 0;
  int rc = kel148(memr, node, classes, &n, &K, 0, nullptr, nullptr, nullptr);
  if (rc != 0) return rc == 1 ? 1 : DSUP_TRACE(rc);
  int64_t b = 0;
  rc = block_bytes(n, K, classes, &b);
  if (rc != 0) return DSUP_TRACE(rc);
  if (bytes != nullptr) *bytes = b;
  return 0;
}

// The same size from counts the caller already knows; on an error *bytes is left as it was.
int kel261(int32_t variables, int32_t levels, int32_t classes, int64_t *bytes) {
  int64_t b = 0;
  int rc = block_bytes(variables, levels, classes, &b);
  if (rc != 0) return DSUP_TRACE(rc);
  if (bytes != nullptr) *bytes = b;
  return 0;
}

// Calls kel148 twice: once for the counts that size the block, then, with the offsets in place, to
// fill the variable numbers and level counts directly inside it.
int kel265(void *block, KelMemr *memr, KelNode *node, int32_t type, int32_t classes, int64_t length) {
  if ((type != 0 && type != 4) || !pairing_ok(type, classes)) return DSUP_RAISE(388);
  if (block == nullptr) return DSUP_RAISE(390);
  int32_t n = 0, K = 0;
  int rc = kel148(memr, node, classes, &n, &K, 0, nullptr, nullptr, nullptr);
  if (rc != 0) return rc == 1 ? 1 : DSUP_TRACE(rc);
  // Training and scoring keep one entry per variable in stack arrays of this length, as does kinds
  // below.
  if (n > KEL_WING_LIST) return DSUP_RAISE(323);
  int64_t bytes = 0;
  rc = block_bytes(n, K, classes, &bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  if (length < bytes) return DSUP_RAISE(388);  // the block cannot hold the model
  // Has to come before kel901, whose tag it would otherwise erase. It also clears both tables and
  // any padding.
  std::memset(block, 0, static_cast<size_t>(bytes));
  rc = kel901(block, KEL_WBAY_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *m = static_cast<KelNaiveBayesModel *>(block);
  m->header.byte_length = static_cast<uint64_t>(bytes);
  m->state = 0;
  m->type = type;
  m->variables = n;
  m->classes = classes > 0 ? classes : 0;
  m->levels = K;
  m->cells = classes > 0 ? classes : 1;
  // Counted in doubles, with the totals row included; kel146 clears this many in each table.
  m->table_size = m->cells * (K + 1);
  const uint64_t ints = round8(4 * static_cast<uint64_t>(n));
  m->levels_offset = round8(sizeof(KelNaiveBayesModel));
  m->variables_offset = m->levels_offset + ints;
  m->weights_offset = m->variables_offset + ints;
  // An interval target's sums follow the weights directly and have the same shape, so one cell
  // index serves both tables.
  m->sums_offset = classes > 0 ? kNoSums : m->weights_offset + 8 * static_cast<uint64_t>(m->table_size);
  // Filled by kel148 but not kept in the model.
  int32_t kinds[KEL_WING_LIST];
  rc = kel148(memr, node, classes, &n, &K, 1, numbers(m), kinds, level_counts(m));
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// The reader fills the arrays; the level counts must add up to the table the block holds.
int kel262(KelNaiveBayesModel *model) {
  WBAY_GET(m, model);
  // kel266 copies this many values into a stack array of KEL_WING_LIST entries, so a larger count
  // read from storage must be refused here.
  if (m->variables > KEL_WING_LIST) return DSUP_RAISE(316);
  int64_t K = 0;
  for (int32_t j = 0; j < m->variables; ++j) {
    if (numbers(m)[j] < 1 || level_counts(m)[j] < 2 || level_counts(m)[j] > kMaxLevels) return DSUP_RAISE(316);
    K += level_counts(m)[j];
  }
  // row_of adds up these counts to find a row, so a total other than m->levels would not match the
  // table: counts {2, 4} require levels to be 6.
  if (K != m->levels || !pairing_ok(m->type, m->classes)) return DSUP_RAISE(316);
  m->state = KEL_WBAY_COMPLETE;
  return 0;
}

int kel263(KelNaiveBayesModel *model, int32_t *type, int32_t *variables, int32_t *classes, int32_t *table_size,
           int32_t *complete) {
  WBAY_GET(m, model);
  if (type != nullptr) *type = m->type;
  if (variables != nullptr) *variables = m->variables;
  if (classes != nullptr) *classes = m->classes;
  if (table_size != nullptr) *table_size = m->table_size;
  if (complete != nullptr) *complete = m->state == KEL_WBAY_COMPLETE ? 1 : 0;
  return 0;
}

// Hands out pointers into the block, valid only as long as the block is. For a model that is not
// complete they are still set and the result is 1. Asking for sums of a class target is an error.
int kel264(KelNaiveBayesModel *model, int32_t *variables, int32_t *table_size, int32_t **nums, int32_t **levels,
           double **weights, double **sums) {
  WBAY_GET(m, model);
  if (sums != nullptr && m->classes > 0) return DSUP_RAISE(388);
  if (variables != nullptr) *variables = m->variables;
  if (table_size != nullptr) *table_size = m->table_size;
  if (nums != nullptr) *nums = numbers(m);
  if (levels != nullptr) *levels = level_counts(m);
  if (weights != nullptr) *weights = weight_table(m);
  if (sums != nullptr) *sums = sum_table(m);
  return m->state == KEL_WBAY_COMPLETE ? 0 : 1;
}

// Opens a training pass: kel146, then kel268 for each observation, then kel269. The variable
// numbers and level counts are kept.
int kel146(KelNaiveBayesModel *model) {
  WBAY_GET(m, model);
  std::memset(weight_table(m), 0, 8 * static_cast<size_t>(m->table_size));
  if (double *s = sum_table(m)) std::memset(s, 0, 8 * static_cast<size_t>(m->table_size));
  m->state = KEL_WBAY_RESET;
  return 0;
}

// Adds one observation to the totals row and to one level row per variable. Returns 1, with
// nothing counted, when y or w is missing or not finite.
int kel268(KelNaiveBayesModel *model, KelNode *node, int32_t n, const double *x, double y, double w) {
  WBAY_GET(m, model);
  if (m->state != KEL_WBAY_RESET) return DSUP_RAISE(318);
  if (x == nullptr || n < m->variables) return DSUP_RAISE(388);
  if (wzmis(y) || wzmis(w) || !std::isfinite(y) || !std::isfinite(w)) return 1;  // nothing to count
  double *t = weight_table(m), *s = sum_table(m);
  int32_t k = 0;
  if (m->classes > 0) {
    // Without this test the index would select a cell of another row.
    if (!(y >= 0 && y < m->classes)) return DSUP_RAISE(388);  // a class index outside the target
    k = static_cast<int32_t>(y);
  } else {
    s[0] += w * y;
  }
  // Levels first, so that a refused value leaves the tables as they were.
  int32_t levels[KEL_WING_LIST];
  for (int32_t j = 0; j < m->variables; ++j) {
    int rc = level_of(m, node, j, x[j], &levels[j]);
    if (rc != 0) {
      if (m->classes <= 0) s[0] -= w * y;
      return rc;
    }
  }
  // Since each variable adds w to exactly one of its rows, the rows of any one variable add up to
  // this total, which kel269 uses as the divisor.
  t[k] += w;
  for (int32_t j = 0; j < m->variables; ++j) {
    const int64_t cell = row_of(m, j, levels[j]) + k;
    t[cell] += w;
    // An interval observation with y = 3 and w = 2 adds 2 to the weight cell and 6 to the sum
    // cell.
    if (s != nullptr) s[cell] += w * y;
  }
  return 0;
}

// Closes the pass. An interval target keeps its raw weights and sums, as score_wave divides them
// itself; a class target has its counts turned into probabilities.
int kel269(KelNaiveBayesModel *model) {
  WBAY_GET(m, model);
  m->state = KEL_WBAY_COMPLETE;
  if (m->classes <= 0) return 0;
  double *t = weight_table(m);
  const int32_t h = m->cells;
  // The level rows go first because they need the raw class totals that the last step overwrites.
  // Totals of 6 and 2 with a row of 3 and 1 give 0.5 and 0.5, and only then do the totals become
  // the priors 0.75 and 0.25. A class without weight keeps its zeros.
  for (int64_t row = 1; row <= m->levels; ++row)
    for (int32_t k = 0; k < h; ++k)
      if (t[k] > 0) t[row * h + k] /= t[k];
  double total = 0;
  for (int32_t k = 0; k < h; ++k) total += t[k];
  if (total > 0)
    for (int32_t k = 0; k < h; ++k) t[k] /= total;
  return 0;
}

// Takes a full row of values indexed by variable number from 1, and gathers the model's variables
// into the order score expects.
int kel266(KelNaiveBayesModel *model, KelNode *node, int32_t n, const double *values, int32_t target_levels,
           double *out) {
  WBAY_GET(m, model);
  if (values == nullptr) return DSUP_RAISE(388);
  double x[KEL_WING_LIST];
  for (int32_t j = 0; j < m->variables; ++j) {
    // A number below 1 would read in front of the row.
    if (numbers(m)[j] < 1) return DSUP_RAISE(316);
    x[j] = values[numbers(m)[j] - 1];
  }
  return score(m, node, n, x, target_levels, out, nullptr);
}

// Here x is already in the model's variable order; if levels is given, it receives the level
// chosen for each variable.
int kel267(KelNaiveBayesModel *model, KelNode *node, int32_t n, const double *x, int32_t target_levels, double *out,
           int32_t *levels) {
  WBAY_GET(m, model);
  return score(m, node, n, x, target_levels, out, levels);
}
