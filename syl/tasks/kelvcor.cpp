// The similarity of the variables of a trained model (see kelvcor.h).
//
// For every node that splits, each of its rules gives a list: the rule's variable with worth 1, then
// its surrogates in stored order with their agreement as worth, up to the first agreement below 0.5
// and at most 1 + the surrogate count of the tree parameters.  The rule's variable pairs with every
// surrogate of the list (worth a_m); two surrogates l < m pair (worth a_l a_m) when every worth
// a_2 .. a_m is at least 0.8.  A pair adds node weight x worth to its two cells and the node weight
// to their weights; a cell's similarity is its sum over its weight.
//
// The matrix is built in blocks of rows that fit the budget, one walk over the model per block.
// Every walk takes up every rule and adds the cells whose rows lie in the block, so the matrix does
// not depend on how many blocks the budget makes.
#define DSUP_MODULE "kelvcor"
#include "syl/tasks/kelvcor.h"

#include <algorithm>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/assess/kelevalo.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr int32_t kUnset = INT32_MIN;
constexpr double kSurrogateFloor = 0.5;
constexpr double kPairFloor = 0.8;
constexpr double kWeightFloor = 1e-12;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }
int64_t round8(int64_t n) { return (n + 7) & ~static_cast<int64_t>(7); }

struct KelVarCorr {
  uint32_t flags;
  VekDataSet *out;
  VekPutList *list;
  int64_t budget;
  int64_t fixed_bytes;
  int64_t row_bytes;
  int32_t tree_count;
  int32_t variable_count;
  int32_t row_count;
  int32_t rows_per_block;
  int32_t rows_written;
  int64_t block_cells;
  int32_t name_length;
  char name[32];
  int32_t block_start;
  int32_t rows_in_block;
  int32_t list_capacity;
  int32_t *list_variables;   // 0-based
  double *list_worths;
  uint8_t *marks;            // 0x01 rule variable, 0x02 surrogate variable
  int32_t *row_numbers;      // per variable: its row, or kUnset
  int32_t *row_list;         // per row: its variable (0-based)
  double *block_sums;
  double *block_weights;
  double *row_values;        // the numeric columns of the row being written
  VekPool *pool;
};

void *take(KelVarCorr *s, int64_t bytes) {
  if (bytes < 1) {
    DSUP_RAISE(388);
    return nullptr;
  }
  void *block = s->pool != nullptr ? s->pool->alloc(s->pool, bytes, VEK_PROC_POOL_FLAGS, nullptr, VEK_POOL_TAG)
                                   : dsup_alloc(bytes);
  if (block == nullptr) {
    DSUP_NOMEM(bytes);
    return nullptr;
  }
  std::memset(block, 0, static_cast<size_t>(bytes));
  return block;
}

void give(KelVarCorr *s, void *block) {
  if (block == nullptr) return;
  if (s->pool != nullptr) s->pool->free(s->pool, block, -1, 4, VEK_POOL_TAG);
  else dsup_free(block);
}

// A request of count elements of n bytes: -388 for an empty one, -374 when the pool has no room.
template <typename T>
int take_array(KelVarCorr *s, int64_t count, T **out) {
  if (count < 1) return DSUP_RAISE(388);
  *out = static_cast<T *>(take(s, count * static_cast<int64_t>(sizeof(T))));
  return *out != nullptr ? 0 : -374;
}

int kel_vcor_init_struct(KelVarCorr *s, KelContext *ctx, VekDataSet *out, int32_t similarity, int32_t used,
                         int64_t budget, VekPool *pool) {
  std::memset(s, 0, sizeof *s);
  s->out = out;
  s->pool = pool;
  s->budget = budget;
  s->block_start = kUnset;
  if (used != 0) s->flags |= KEL_VCOR_USED;
  if (similarity <= 0) s->flags |= KEL_VCOR_DISSIMILAR;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return traced(rc);
  if (g->model_kind == KEL_KIND_OPTION_TREE || g->model_kind == KEL_KIND_TREE) s->tree_count = 1;
  else if (g->model_kind == KEL_KIND_BOOST && g->selected_iteration >= 0)
    s->tree_count = (g->selected_iteration + 1) * g->trees_per_iteration;
  else s->tree_count = g->plant_count;
  s->tree_count = std::min<int32_t>(s->tree_count, g->plant_count);  // no walk of a plant that is not there
  s->list_capacity = g->surrogate_count > 0 ? 1 + g->surrogate_count : 1;
  if ((rc = kel660(ctx->variable_set, 7, &s->variable_count)) != 0) return traced(rc);
  const int64_t n = s->variable_count;
  s->row_bytes = 8 * n;
  s->fixed_bytes = round8(n) + round8(4 * n) + round8(4 * static_cast<int64_t>(s->list_capacity)) +
                   round8(8 * static_cast<int64_t>(s->list_capacity));
  if (s->fixed_bytes >= budget || budget < s->fixed_bytes + s->row_bytes) return DSUP_RAISE(374);
  if ((rc = take_array(s, n, &s->marks)) != 0 || (rc = take_array(s, n, &s->row_numbers)) != 0 ||
      (rc = take_array(s, s->list_capacity, &s->list_variables)) != 0 ||
      (rc = take_array(s, s->list_capacity, &s->list_worths)) != 0)
    return rc;
  for (int64_t v = 0; v < n; ++v) s->row_numbers[v] = kUnset;
  return 0;
}

// The variable (0-based) of a rule; -318 for one outside the variable set.
int rule_variable(const KelVarCorr *s, void *rule, int32_t *v) {
  int32_t input = 0;
  const int rc = kel103(static_cast<const KelRule *>(rule), nullptr, nullptr, &input, nullptr, nullptr, nullptr);
  if (rc != 0) return traced(rc);
  if (input < 1 || input > s->variable_count) return DSUP_RAISE(318);
  *v = input - 1;
  return 0;
}

// Calls visit(node, weight, rule ordinal) for every rule of every node that splits, over the trees
// of the model; the tree that was current before is current again afterwards.
template <typename F>
int walk(KelContext *ctx, KelVarCorr *s, F visit) {
  int rc = kel55c(ctx);
  if (rc != 0) return traced(rc);
  s->flags |= KEL_VCOR_WALKING;
  int result = 0;
  for (int32_t t = 0; t < s->tree_count && result == 0; ++t) {
    if ((result = kel559(ctx, t)) != 0) {
      result = traced(result);
      break;
    }
    int32_t id = 0;
    for (;;) {
      KelNode *node = nullptr;
      rc = kel540(ctx->tree, id, KEL_WALK_PRE, 0, &id, &node, nullptr);
      if (rc != 0) {
        result = traced(rc);
        break;
      }
      if (id == 0) break;
      if (result != 0) continue;  // the walk runs to its end and leaves no cursor behind
      KelNgen *x = nullptr;
      if ((rc = kel160(node, &x)) != 0) {
        result = traced(rc);
        continue;
      }
      if (x->child_count == 0 || (x->ngen_flags & KEL_NGEN_PRUNED)) continue;
      int32_t rules = 0;
      if ((rc = kel159(node, &rules, nullptr)) != 0) {
        result = traced(rc);
        continue;
      }
      for (int32_t i = 0; i < rules && result == 0; ++i) result = visit(node, x->train_weight, i);
    }
  }
  s->flags &= ~KEL_VCOR_WALKING;
  const int popped = kel55d(ctx);
  if (result != 0) return result;
  return traced(popped);
}

// Calls each(k, variable) for the surrogates of rule i in stored order (k from 0), with the worth in
// *worth (missing when the surrogate has none); each returns false to stop.
template <typename F>
int surrogates(const KelVarCorr *s, KelNode *node, int32_t i, F each) {
  int32_t first = 0, count = 0;
  int rc = kel162(node, i, &first, &count);
  if (rc == 1) return 0;
  if (rc != 0) return traced(rc);
  for (int32_t k = first; k < first + count; ++k) {
    void *rule = nullptr;
    if ((rc = kel155(node, KEL_SUB_SURROGATES, k, &rule)) < 0) return traced(rc);
    if (rc != 0 || rule == nullptr) continue;
    int32_t v = 0;
    if ((rc = rule_variable(s, rule, &v)) != 0) return rc;
    double worth = 0;
    rc = kel102(static_cast<const KelRule *>(rule), &worth);
    if (rc < 0) return traced(rc);
    if (rc != 0 || wzmis(worth) || worth < 0) worth = dsup_missing();
    if (!each(v, worth)) break;
  }
  return 0;
}

// The variable of the node's rule i: 1 when the node holds no such rule (a node brought in with its
// branches but without its rule has nothing to pair).
int primary_rule(const KelVarCorr *s, KelNode *node, int32_t i, int32_t *v) {
  void *rule = nullptr;
  const int rc = kel155(node, KEL_SUB_RULES, i, &rule);
  if (rc < 0) return traced(rc);
  if (rc != 0 || rule == nullptr) return 1;
  return rule_variable(s, rule, v);
}

int kel_vcor_n_prime_count(KelContext *ctx, KelVarCorr *s) {
  return walk(ctx, s, [&](KelNode *node, double, int32_t i) -> int {
    int32_t v = 0;
    int rc = primary_rule(s, node, i, &v);
    if (rc != 0) return rc == 1 ? 0 : rc;
    s->marks[v] |= 0x01;
    s->flags |= KEL_VCOR_PRIMARY;
    return surrogates(s, node, i, [&](int32_t w, double) {
      s->marks[w] |= 0x02;
      s->flags |= KEL_VCOR_SURROGATE;
      return true;
    });
  });
}

int kel_vcor_alloc_var_list(KelContext *ctx, KelVarCorr *s) {
  s->row_count = 0;
  for (int32_t v = 0; v < s->variable_count; ++v) {
    bool row = false;
    if (s->flags & KEL_VCOR_USED) {
      row = s->marks[v] != 0;
    } else {
      int32_t role = 0;
      const int rc = kel667(ctx->variable_set, v + 1, &role);
      if (rc != 0) return traced(rc);
      row = role == 7 || role == 14 || role == 15 || role == 16;
    }
    if (row) s->row_numbers[v] = s->row_count++;
  }
  s->fixed_bytes += round8(4 * static_cast<int64_t>(s->row_count));
  if (s->budget < s->fixed_bytes + s->row_bytes) return DSUP_RAISE(374);
  int rc = take_array(s, s->row_count, &s->row_list);
  if (rc != 0) return rc;
  for (int32_t v = 0; v < s->variable_count; ++v)
    if (s->row_numbers[v] != kUnset) s->row_list[s->row_numbers[v]] = v;
  return 0;
}

int kel_vcor_alloc_accum(KelVarCorr *s) {
  const int64_t fit = (s->budget - s->fixed_bytes) / s->row_bytes;
  s->rows_per_block = static_cast<int32_t>(std::min<int64_t>(s->row_count, fit));
  s->block_cells = static_cast<int64_t>(s->variable_count) * s->rows_per_block;
  int rc = take_array(s, s->block_cells, &s->block_sums);
  if (rc == 0) rc = take_array(s, s->block_cells, &s->block_weights);
  if (rc == 0) rc = take_array(s, s->row_count, &s->row_values);
  return rc;
}

// A host status: negative fails (-298), positive is printed and the work goes on.
int host(int status) {
  if (status < 0) return DSUP_HOSTFAIL(status);
  if (status > 0) xprrlog(0, static_cast<uint32_t>(status));
  return 0;
}

int kel_vcor_xvputd(KelContext *ctx, KelVarCorr *s) {
  const bool dis = (s->flags & KEL_VCOR_DISSIMILAR) != 0;
  uint8_t type[8];
  std::memcpy(type, dis ? "DISTANCE" : "SIMILAR ", 8);
  int rc = host(xoinfo(s->out, VEK_INFO_SET_TYPE, type));
  if (rc != 0) return rc;
  const char *text = dis ? "Dissimilarity of Variables" : "Similarity of Variables";
  uint8_t label[2 + 32];
  const auto length = static_cast<uint16_t>(std::strlen(text));
  std::memcpy(label, &length, 2);
  std::memcpy(label + 2, text, length);
  if ((rc = host(xoinfo(s->out, VEK_INFO_SET_LABEL, label))) != 0) return rc;
  // The _VAR_ column is as long as the longest row-variable name.
  s->name_length = 1;
  for (int32_t r = 0; r < s->row_count; ++r) {
    int32_t nl = 0;
    char name[32];
    if ((rc = kel663(ctx->variable_set, s->row_list[r] + 1, 32, &nl, name, 0, nullptr, nullptr)) != 0)
      return traced(rc);
    s->name_length = std::max(s->name_length, nl);
  }
  if ((rc = host(xvputi(s->out, s->row_count + 1, 0, &s->list))) != 0) return rc;
  rc = kel_eval_declare(s->list, "_VAR_", 5, VEK_TYPE_CHAR, s->name_length, "Variable", 8, nullptr, s->name);
  if (rc != 0) return rc;
  for (int32_t r = 0; r < s->row_count; ++r) {
    int32_t nl = 0, ll = 0;
    char name[32], label[256];
    if ((rc = kel663(ctx->variable_set, s->row_list[r] + 1, 32, &nl, name, 256, &ll, label)) != 0) return traced(rc);
    while (ll > 0 && label[ll - 1] == ' ') --ll;
    rc = kel_eval_declare(s->list, name, nl, VEK_TYPE_NUMERIC, 8, label, ll, nullptr, &s->row_values[r]);
    if (rc != 0) return rc;
  }
  return host(xvpute(s->list));
}

// Adds a pair of list positions to the cells of the block.
void add_pair(KelVarCorr *s, double weight, int32_t l, int32_t m) {
  const double value = weight * s->list_worths[l] * s->list_worths[m];
  const int32_t a = s->list_variables[l], b = s->list_variables[m];
  for (int side = 0; side < 2; ++side) {
    const int32_t row_variable = side == 0 ? a : b, column = side == 0 ? b : a;
    const int32_t row = s->row_numbers[row_variable];
    if (row == kUnset || row < s->block_start || row >= s->block_start + s->rows_in_block) continue;
    const int64_t cell = static_cast<int64_t>(row - s->block_start) * s->variable_count + column;
    s->block_sums[cell] += value;
    s->block_weights[cell] += weight;
  }
}

int kel_vcor_accum_some_rows(KelContext *ctx, KelVarCorr *s) {
  s->block_start = s->block_start == kUnset ? 0 : s->block_start + s->rows_per_block;
  if (s->block_start >= s->row_count) return 1;
  s->rows_in_block = std::min(s->rows_per_block, s->row_count - s->block_start);
  std::fill(s->block_sums, s->block_sums + s->block_cells, 0.0);
  std::fill(s->block_weights, s->block_weights + s->block_cells, 0.0);
  const int rc = walk(ctx, s, [&](KelNode *node, double weight, int32_t i) -> int {
    int32_t v = 0;
    int r = primary_rule(s, node, i, &v);
    if (r != 0) return r == 1 ? 0 : r;
    int32_t length = 1;
    s->list_variables[0] = v;
    s->list_worths[0] = 1.0;
    r = surrogates(s, node, i, [&](int32_t w, double worth) {
      if (wzmis(worth)) return true;  // a surrogate without a worth is passed over
      if (worth < kSurrogateFloor || length >= s->list_capacity) return false;
      s->list_variables[length] = w;
      s->list_worths[length++] = worth;
      return true;
    });
    if (r != 0) return r;
    bool pairs = true;  // every worth a_2 .. a_m at least the pair floor
    for (int32_t m = 1; m < length; ++m) {
      add_pair(s, weight, 0, m);
      if (m >= 2 && s->list_worths[m] < kPairFloor) pairs = false;
      if (!pairs) continue;
      for (int32_t l = 1; l < m; ++l) add_pair(s, weight, l, m);
    }
    return 0;
  });
  if (rc != 0) return rc;
  const int64_t used = static_cast<int64_t>(s->rows_in_block) * s->variable_count;
  for (int64_t c = 0; c < used; ++c)
    if (s->block_weights[c] > kWeightFloor) s->block_sums[c] /= s->block_weights[c];
  return 0;
}

int kel_vcor_output(KelContext *ctx, KelVarCorr *s) {
  const bool dis = (s->flags & KEL_VCOR_DISSIMILAR) != 0;
  for (int32_t r = 0; r < s->rows_in_block; ++r) {
    const int32_t b = s->row_list[s->block_start + r];
    int32_t nl = 0;
    char name[32];
    int rc = kel663(ctx->variable_set, b + 1, 32, &nl, name, 0, nullptr, nullptr);
    if (rc != 0) return traced(rc);
    std::memset(s->name, ' ', sizeof s->name);
    std::memcpy(s->name, name, static_cast<size_t>(std::min<int32_t>(nl, 32)));
    for (int32_t k = 0; k < s->row_count; ++k) {
      const int32_t v = s->row_list[k];
      const double sim = v == b ? 1.0 : s->block_sums[static_cast<int64_t>(r) * s->variable_count + v];
      s->row_values[k] = dis ? 1.0 - sim : sim;
    }
    if ((rc = kel_eval_put_row(s->out, s->list)) != 0) return rc;
    ++s->rows_written;
  }
  return 0;
}

void kel_vcor_destruct(KelVarCorr *s) {
  for (void *block : {static_cast<void *>(s->marks), static_cast<void *>(s->row_numbers),
                      static_cast<void *>(s->list_variables), static_cast<void *>(s->list_worths),
                      static_cast<void *>(s->row_list), static_cast<void *>(s->block_sums),
                      static_cast<void *>(s->block_weights), static_cast<void *>(s->row_values)})
    give(s, block);
  s->marks = nullptr;
  s->row_numbers = s->row_list = s->list_variables = nullptr;
  s->list_worths = s->block_sums = s->block_weights = s->row_values = nullptr;
}

int run(KelContext *ctx, KelVarCorr *s, VekDataSet *out, int32_t similarity, int32_t used, int64_t budget,
        VekPool *pool) {
  int rc = kel_vcor_init_struct(s, ctx, out, similarity, used, budget, pool);
  if (rc != 0) return rc;
  if ((rc = kel_vcor_n_prime_count(ctx, s)) != 0) return rc;
  const bool dis = (s->flags & KEL_VCOR_DISSIMILAR) != 0;
  if (!(s->flags & KEL_VCOR_PRIMARY)) {
    xpmlog(600, 83);
    xpmlog(600, dis ? 85 : 84);
    return 1;
  }
  if (!(s->flags & KEL_VCOR_SURROGATE)) {
    xpmlog(600, 86);
    xpmlog(600, dis ? 88 : 87);
  }
  if ((rc = kel_vcor_alloc_var_list(ctx, s)) != 0) return rc;
  if ((rc = kel_vcor_alloc_accum(s)) != 0) return rc;
  if ((rc = kel_vcor_xvputd(ctx, s)) != 0) return rc;
  while ((rc = kel_vcor_accum_some_rows(ctx, s)) == 0)
    if ((rc = kel_vcor_output(ctx, s)) != 0) return rc;
  return rc == 1 ? 0 : rc;
}

}  // namespace

int KelVcor(KelContext *ctx, VekDataSet *out, int32_t, int32_t similarity, int32_t used_variables, int64_t budget,
            VekPool *pool) {
  if (ctx == nullptr || out == nullptr) return DSUP_RAISE(390);
  KelVarCorr s;
  const int rc = run(ctx, &s, out, similarity, used_variables, budget, pool);
  kel_vcor_destruct(&s);
  return rc;
}
