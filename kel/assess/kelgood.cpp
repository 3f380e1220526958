// Node goodness on the training data: predicted values, spreads, error sums, the per-model values
// and the decision of every node; nodes without training rows take their parent's decision.  Then
// the error reduction of every split.
#define DSUP_MODULE "kelgood"
#include "kel/assess/kelgood.h"

#include <cfloat>
#include <cmath>

#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltret.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr uint64_t INTERVAL_TARGET = 0x1000;  // KelContext::model_flags
constexpr uint32_t DECISIONS_LOSS = 0x100;    // flag_word1: decisions are losses
constexpr uint32_t PROFIT_MATRIX = 0x8000;    // flag_word1
constexpr uint32_t COST_VARIABLES = 0x2000;   // flag_word3
constexpr double PREDICT_MARGIN = 3.0517578125e-05;  // 2^-15

// Slots a node has no room for are dropped without an error, so callers may set slots 8 to 10
// without testing the count first.
void set_slot(KelNgen *x, int32_t slot, double value) {
  if (slot < x->stat_slot_count) x->train_stats[slot] = value;
}

bool single_tree_kind(int32_t kind) {
  return kind == KEL_KIND_OPTION_TREE || kind == KEL_KIND_TREE || kind == KEL_KIND_GATM;
}

bool has_decisions(const KelTgen *g) { return (g->flag_word1 & KEL_F1_DECISION_BITS) != 0; }

int node_stats(KelTree *tree, int32_t id, KelNode **node, KelNgen **x) {
  return DSUP_TRACE(kel_tgen_node(tree, id, -1, node, x));
}

// A node without training rows takes its parent's decision and predicted class.  `strict`: a
// parent without statistics is an error; otherwise the node is left as it is (result 1).
int inherit(KelContext *ctx, KelNgen *x, bool strict) {
  KelNode *pnode = nullptr;
  KelNgen *p = nullptr;
  if (x->parent_id < 1) return strict ? DSUP_RAISE(387) : 1;
  int rc = node_stats(ctx->tree, x->parent_id, &pnode, &p);
  if (rc != 0) return rc;
  if (!(p->ngen_flags & KEL_NGEN_STATS_DONE)) return strict ? DSUP_RAISE(387) : 1;
  // An undecided parent is logged but not refused; its negative decision is passed down like any
  // other.
  if (p->train_decision < 0)
    xpslog("GOOD NODE %i, PARENT OF %i, IS UNDECIDED (%i)%n", p->node_id, x->node_id, p->train_decision);
  x->train_decision = p->train_decision;
  x->predicted_class = p->predicted_class;
  return 0;
}

void clear_training(KelNgen *x, bool class_target) {
  const double missing = dsup_missing();
  for (int32_t i = 0; i < x->stat_slot_count; ++i) x->train_stats[i] = missing;
  x->train_spare = x->train_profit = x->train_extra = missing;
  if (class_target) x->train_prediction = missing;
}

bool has_rows(const KelNgen *x) { return !wzmis(x->train_weight) && x->train_weight > 0; }

// The figures kel270 and kel271 start from; `done` when the node needs nothing more: a ghost, or a
// node without training rows, which takes its parent's decision.
int open_node(KelContext *ctx, KelNode *node, bool class_target, KelNgen **x, KelTgen **g, KelTrov **ov, bool *done) {
  int rc = kel160(node, x);
  if (rc == 0) rc = kel550(ctx->tgen, g);
  if (rc == 0) rc = kel198(ctx->tree, ov);
  if (rc != 0) return DSUP_TRACE(rc);
  *done = true;
  if ((*x)->ngen_flags & KEL_NGEN_GHOST) return 0;
  // The figures are set to missing before the parent is asked, so nothing from an earlier run
  // stays behind. The parent has to have its statistics done by now, because inherit is strict
  // here.
  if (((*x)->ngen_flags & KEL_GOOD_NO_OBS) || !has_rows(*x)) {
    clear_training(*x, class_target);
    return DSUP_TRACE(inherit(ctx, *x, true));
  }
  *done = false;
  return 0;
}

int target_stats(KelNode *node, void **stats) {
  int rc = kel155(node, KEL_SUB_TARGET_STATS, 0, stats);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

int model_count(KelNode *node, int32_t *count) {
  int rc = kel154(node, KEL_SUB_MODEL, count);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// Value of decision d after its cost: the node's mean cost under variable costs, else the constant
// cost; missing values of either are passed over.
double net_value(const KelTgen *g, double value, const double *mean_costs, int32_t d) {
  // The two costs are alternatives, not a sum. With value 5, mean cost 2 and constant cost 1 the
  // result is 3; if the mean cost is missing it is 4, and if both are missing the value stays 5.
  if ((g->flag_word3 & COST_VARIABLES) && mean_costs != nullptr && !wzmis(mean_costs[d])) return value - mean_costs[d];
  if ((g->flag_word3 & KEL_F3_CONSTANT_COSTS) && g->constant_costs != nullptr && d < g->constant_cost_count &&
      !wzmis(g->constant_costs[d]))
    return value - g->constant_costs[d];
  return value;
}

// One node of the pass (kel276, kel277).
int goodness(KelContext *ctx, KelTgen *g, void *descriptor, KelNode *node, KelNgen *x) {
  // Ghosts and finished nodes are left untouched, so a repeated pass changes nothing on them; a
  // new calculation needs KEL_GOOD_DONE cleared first.
  if (x->ngen_flags & (static_cast<uint32_t>(KEL_NGEN_GHOST) | KEL_GOOD_DONE)) return 0;
  x->train_decision = -1;
  if (!has_rows(x)) {
    // The lenient form is used because the parent may not have its statistics yet. In that case
    // KEL_GOOD_DONE stays off and a later pass tries the node again.
    int rc = inherit(ctx, x, false);
    if (rc < 0) return rc;
    if (rc == 0) x->ngen_flags |= KEL_GOOD_DONE;
    return 0;
  }
  void *stats = nullptr;
  int32_t models = 0;
  int rc = target_stats(node, &stats);
  if (rc == 0) rc = model_count(node, &models);
  if (rc != 0) return rc;
  KelTrov *ov = nullptr;
  rc = kel198(ctx->tree, &ov);
  if (rc != 0) return DSUP_TRACE(rc);
  if (ctx->model_flags & INTERVAL_TARGET) {
    auto *s = static_cast<KelIntervalNodeStats *>(stats);
    if (models > 0) {
      double total = 0, mean = 0, moment = 0;
      rc = kel340(s, &total, &mean, &moment, nullptr);
      if (rc < 0) return DSUP_TRACE(rc);
      x->train_spare = moment;
      x->train_profit = mean;
      x->train_decision = 0;
      x->train_extra = moment * x->node_share;
      set_slot(x, 1, moment * total);
      set_slot(x, 2, mean * total);
    } else {
      rc = kel270(ctx, node, s, 0, 1);
      if (rc != 0) return DSUP_TRACE(rc);
    }
  } else {
    auto *s = static_cast<KelClassNodeStats *>(stats);
    if (models > 0) {
      double assessed = 0, hits = 0, total = 0;
      double *tallies = nullptr;
      rc = kel492(s, &assessed, &hits, nullptr, &tallies);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc > 1) tallies = nullptr;  // no tally areas
      rc = kel483(s, nullptr, &total, nullptr, nullptr, nullptr);
      if (rc != 0) return DSUP_TRACE(rc);
      double best = -DBL_MAX;
      x->train_decision = -1;
      // The decision with the largest tally wins, and the first of equals, since the comparison is
      // strict: tallies 4, 9, 9 choose 1. Without tally areas the decision stays -1.
      for (int32_t d = 0; d < g->decision_alternatives && tallies != nullptr; ++d)
        if (tallies[d] > best) {
          best = tallies[d];
          x->train_decision = d;
        }
      const double missing = dsup_missing();
      const double ratio = hits / total;
      x->train_spare = ratio;
      x->train_profit = x->train_extra = missing;
      set_slot(x, 3, (1 - ratio) * x->train_weight / ov->train_weight);
      set_slot(x, 1, missing);
      set_slot(x, 2, missing);
    } else {
      rc = kel271(ctx, static_cast<KelClassTarget *>(descriptor), node, s, 0, 1);
      if (rc != 0) return DSUP_TRACE(rc);
    }
  }
  // Set last, so a node whose calculation failed is not taken for finished.
  x->ngen_flags |= KEL_GOOD_DONE;
  return 0;
}

int pass_setup(KelContext *ctx, KelTgen **g, void **descriptor) {
  int rc = kel550(ctx->tgen, g);
  if (rc == 0) rc = kel183(ctx->tree, KEL_SLOT_TARGET, descriptor);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}


// ----- validation goodness --------------------------------------------------------------------------

// The node's validation figures when it cannot have any: no training rows, or no validation weight.
void clear_validation(KelNgen *x, bool class_target) {
  const double missing = dsup_missing();
  for (int32_t i = 0; i < x->stat_slot_count; ++i) x->valid_stats[i] = missing;
  x->valid_spare = x->valid_profit = x->valid_extra = missing;
  if (class_target) x->valid_prediction = missing;
}

// Training rows are required too, since the validation figures judge a prediction and a decision
// made on them.
bool has_valid_rows(const KelNgen *x) { return has_rows(x) && !wzmis(x->valid_weight) && x->valid_weight > 0; }

void set_vslot(KelNgen *x, int32_t slot, double value) {
  if (slot < x->stat_slot_count) x->valid_stats[slot] = value;
}

int open_valid(KelContext *ctx, KelNode *node, KelNgen **x, KelTgen **g, KelTrov **ov) {
  int rc = kel160(node, x);
  if (rc == 0) rc = kel550(ctx->tgen, g);
  if (rc == 0) rc = kel198(ctx->tree, ov);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// Validation counterpart of kel270. It does not choose a decision: it measures the one kel270
// stored from the training rows, so the training figures have to be there first.
int interval_valid(KelContext *ctx, KelNode *node, KelIntervalNodeStats *s, int decide) {
  KelNgen *x = nullptr;
  KelTgen *g = nullptr;
  KelTrov *ov = nullptr;
  int rc = open_valid(ctx, node, &x, &g, &ov);
  if (rc != 0 || (x->ngen_flags & KEL_NGEN_GHOST)) return rc;
  if (!has_valid_rows(x)) {
    clear_validation(x, false);
    return 0;
  }
  int32_t models = 0;
  if ((rc = model_count(node, &models)) != 0) return rc;
  if (models > 0) {
    // Result 0 means kel279 has written the slots from the models and nothing is left to do; 1
    // means no assessed weight, and the node's own figures are used instead.
    rc = kel279(ctx, x->node_id, 1);
    if (rc != 1) return rc == 0 ? 0 : DSUP_TRACE(rc);
  }
  double total = 0, mean = 0, mse = 0;
  rc = kel346(s, &total, &mean, &mse, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  x->valid_spare = mse;
  x->valid_extra = mse * total;
  // Dividing by the tree's weight lets the values of leaves be added up: a mean squared error of 4
  // on a weight of 25 is 100, and in a tree of 200 it contributes 0.5.
  set_vslot(x, 1, x->valid_extra / ov->valid_weight);
  set_vslot(x, 3, mean);
  if (!decide) return 0;
  if ((single_tree_kind(g->model_kind) || g->model_kind == KEL_KIND_GATM) && has_decisions(g)) {
    double value = dsup_missing();
    const int32_t d = x->train_decision;
    if (d >= 0) {
      int32_t m = 0;
      double *means = nullptr, *costs = nullptr;
      rc = kel349(s, &m, &means, nullptr, &costs, nullptr);
      if (rc < 0) return DSUP_TRACE(rc);
      // A decision beyond the stored means, or one with a missing mean, leaves the value missing.
      if (d < m && !wzmis(means[d])) value = net_value(g, means[d], costs, d);
    }
    x->valid_profit = value;
    set_vslot(x, 2, value);
  } else {
    x->valid_profit = mean;
  }
  return 0;
}

// The target's level table (null when the target has none).
int target_levels(KelContext *ctx, KelLevelTable **out) {
  return kel_vars_target_levels(ctx->variable_set, out);
}

// Value on validation rows of the decision chosen on the training rows (class target).
int class_valid_decision(KelContext *ctx, KelTgen *g, KelNgen *x, KelClassNodeStats *s, int32_t k,
                         const double *v, const double *vf, double p, const double *posterior) {
  const double missing = dsup_missing();
  int rc = 0;
  if (g->flag_word1 & PROFIT_MATRIX) {
    void *matrix = nullptr;
    int32_t cells = 0;
    double *table = nullptr;
    rc = kel183(ctx->tree, KEL_SLOT_PROFIT, &matrix);
    if (rc == 0) rc = kel477(s, &cells, &table);
    if (rc != 0) return DSUP_TRACE(rc);
    KelTret *m = kel_tret_get_ptr(matrix);
    if (m == nullptr) return DSUP_RAISE(390);
    if (m->decision_count <= 0 && k <= 0) return DSUP_RAISE(388);
    // At least one element is requested, so the size is not 0 even if the matrix has no decisions.
    const int64_t bytes = 8 * static_cast<int64_t>(m->decision_count > 0 ? m->decision_count : 1);
    auto *profits = static_cast<double *>(dsup_alloc(bytes));
    if (profits == nullptr) return DSUP_NOMEM(bytes);
    double best = 0;
    int32_t chosen = -1;
    // kel571 also names its best decision for these rows; that is ignored. The profit kept is the
    // one of the training decision, read before the array is freed.
    rc = kel571(m, cells, table, vf, profits, &best, &chosen);
    const int32_t d = x->train_decision;
    const double value = d >= 0 && d < m->decision_count ? profits[d] : missing;
    dsup_free(profits);
    if (rc != 0) return DSUP_TRACE(rc);
    x->valid_profit = value;
    set_vslot(x, 2, value);
    return 0;
  }
  if (!((single_tree_kind(g->model_kind) || g->model_kind == KEL_KIND_GATM) && has_decisions(g)) ||
      x->train_decision < 0) {
    x->valid_profit = missing;
    set_vslot(x, 2, missing);
    return 0;
  }
  KelLevelTable *levels = nullptr;
  if ((rc = target_levels(ctx, &levels)) != 0) return rc;
  double sum = 0;
  for (int32_t j = 0; j < k; ++j) {
    if (v[j] == 0) continue;
    int32_t actual = j;
    if (levels != nullptr && (rc = kel597(levels, j, &actual)) != 0) return DSUP_TRACE(rc);
    double consequence = 0;
    if (kel_good_zdec_consequence(ctx->decision_matrix, k, posterior, x->train_decision, actual, &consequence) != 0)
      return DSUP_RAISE(417);
    // A weighted mean over the classes: without prior factors, weights 30 and 10 with consequences
    // 2 and -1 give 60 - 10 = 50, and divided by p = 40 a value of 1.25.
    sum += v[j] * (vf != nullptr ? vf[j] : 1.0) * consequence;
  }
  x->valid_profit = sum / p;
  set_vslot(x, 2, x->valid_profit);
  return 0;
}

// Validation counterpart of kel271. It compares the validation class weights with the training
// proportions and measures the class and the decision that training fixed. A node without usable
// weights is cleared. After `posterior` is allocated there is a single way out, which frees it.
int class_valid(KelContext *ctx, KelClassTarget *ct, KelNode *node, KelClassNodeStats *s, int decide) {
  KelNgen *x = nullptr;
  KelTgen *g = nullptr;
  KelTrov *ov = nullptr;
  int rc = open_valid(ctx, node, &x, &g, &ov);
  if (rc != 0 || (x->ngen_flags & KEL_NGEN_GHOST)) return rc;
  double *v = nullptr;
  // v stays null without validation rows; the totals loop is then skipped and the node is cleared
  // further down.
  if (has_valid_rows(x) && (rc = kel499(s, &v, nullptr)) < 0) return DSUP_TRACE(rc);
  int32_t k = 0, event = -1;
  double *weights = nullptr, *factors = nullptr, *vfactors = nullptr;
  uint32_t mode = 0;
  rc = kel493(s, &weights, nullptr, nullptr);
  if (rc == 0) rc = kel506(ct, &k, nullptr, nullptr, &factors, &vfactors, &mode);
  if (rc < 0) return DSUP_TRACE(rc);
  if ((rc = kel503(ct, &event)) < 0) return DSUP_TRACE(rc);
  double n = 0, l = 0, r = 0, p = 0;
  const bool priors = (mode & (KEL_CLAT_MODE_EQUAL | KEL_CLAT_MODE_EXPLICIT)) != 0;
  // Prior factors are not applied for these two model kinds. Dropping both pointers also keeps the
  // check for missing validation factors from raising an error.
  if (g->model_kind == KEL_KIND_BAGGING || g->model_kind == KEL_KIND_FOREST) factors = vfactors = nullptr;
  if (!priors) vfactors = nullptr;
  if (priors && factors != nullptr && vfactors == nullptr) return DSUP_RAISE(387);
  for (int32_t i = 0; i < k && v != nullptr; ++i) {
    // Raw and prior-weighted totals side by side: n and l for training, r and p for validation.
    // Without factors l equals n and p equals r.
    n += weights[i];
    l += weights[i] * (factors != nullptr ? factors[i] : 1.0);
    r += v[i];
    p += v[i] * (vfactors != nullptr ? vfactors[i] : 1.0);
  }
  if (v == nullptr || !(r > 0) || !(p > 0) || !(n > 0)) {
    clear_validation(x, true);
    return 0;
  }
  const double share = x->valid_weight / ov->valid_weight;
  const int32_t w = x->predicted_class;
  if (w >= 0 && w < k) {
    // With v = 30 and 10, predicted class 0, no factors and 40 of the tree's validation weight of
    // 200, valid_spare is 0.75 and slot 3 is 0.25 * 0.2 = 0.05.
    x->valid_spare = v[w] * (vfactors != nullptr ? vfactors[w] : 1.0) / p;
    set_vslot(x, 3, (1 - v[w] / r) * share);
    if (priors) set_vslot(x, 9, (1 - x->valid_spare) * x->adjusted_share);
  }
  const int64_t bytes = 8 * static_cast<int64_t>(k);
  auto *posterior = static_cast<double *>(dsup_alloc(bytes));
  if (posterior == nullptr) return DSUP_NOMEM(bytes);
  // Starting at 1 and adding x * (x - 2 * v) gives the mean squared distance between the actual
  // class, coded 1 and 0, and the training proportions. Proportions 0.5 and 0.5 with all
  // validation rows in the first class make 1 - 0.75 + 0.25 = 0.5. `error` does the same with the
  // prior factors.
  double impurity = 1, error = 1;
  for (int32_t j = 0; j < k; ++j) {
    const double xj = weights[j] / n;
    const double yj = factors != nullptr ? weights[j] * factors[j] / l : xj;
    const double vj = v[j] / r;
    const double wj = vfactors != nullptr ? v[j] * vfactors[j] / p : vj;
    posterior[j] = wj;
    impurity += xj * (xj - 2 * vj);
    error += yj * (yj - 2 * wj);
    if (j == event) {
      x->valid_prediction = wj;
      set_vslot(x, 4, vj);
      if (priors) set_vslot(x, 10, wj);
    }
  }
  if (error < KEL_GOOD_TINY) {
    error = 0;
  } else {
    const bool adjusted = !wzmis(x->adjusted_share) && x->adjusted_share > 0;
    error *= adjusted ? x->adjusted_share : x->node_share;
  }
  x->valid_extra = error;
  if (priors) set_vslot(x, 8, error);
  set_vslot(x, 1, impurity < KEL_GOOD_TINY ? 0 : impurity * share);
  int32_t models = 0;
  rc = model_count(node, &models);
  if (rc == 0 && models > 0) {
    // kel279 runs after the node's own figures so that it can replace slots 1, 3, 8 and 9; result
    // 1 leaves them as they are. It also sets slot 2 to missing, hence the decision step has to
    // follow.
    rc = kel279(ctx, x->node_id, 1);
    if (rc == 1) rc = 0;
  }
  if (rc == 0 && decide) rc = class_valid_decision(ctx, g, x, s, k, v, vfactors, p, posterior);
  dsup_free(posterior);
  return rc;
}

}  // namespace

int kel276(KelContext *ctx, int32_t first) {
  KelTgen *g = nullptr;
  void *descriptor = nullptr;
  int rc = pass_setup(ctx, &g, &descriptor);
  if (rc != 0) return rc;
  // A negative `first` covers the whole tree; otherwise the nodes that come before `first` in the
  // walk are passed over and all from it on are visited.
  bool started = first < 0;
  int32_t id = 0;
  for (;;) {
    KelNode *node = nullptr;
    // id serves as cursor and result: 0 starts the walk and 0 comes back at its end. Parents come
    // before their children, which inherit needs.
    rc = kel540(ctx->tree, id, KEL_WALK_PRE, 0, &id, &node, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (id == 0) break;
    if (!started && id != first) continue;
    started = true;
    KelNgen *x = nullptr;
    rc = kel160(node, &x);
    if (rc == 0) rc = goodness(ctx, g, descriptor, node, x);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  // The error reductions are taken from the slots filled in the loop, so they come last; 1 asks
  // for training only.
  return DSUP_TRACE(KelGoodRss(ctx, 1));
}

// Does one node and leaves the error reductions in slot 0 alone. A node already marked done is not
// calculated again.
int kel277(KelContext *ctx, int32_t id) {
  KelTgen *g = nullptr;
  void *descriptor = nullptr;
  int rc = pass_setup(ctx, &g, &descriptor);
  if (rc != 0) return rc;
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  rc = node_stats(ctx->tree, id, &node, &x);
  if (rc != 0) return rc;
  return DSUP_TRACE(goodness(ctx, g, descriptor, node, x));
}

// Figures of a node with an interval target. Result 0 also covers a ghost, a node that took its
// parent's decision and one whose models supplied the slots. With `decide` 0 the calculation stops
// after the error figures and the mean.
int kel270(KelContext *ctx, KelNode *node, KelIntervalNodeStats *s, int validation, int decide) {
  if (validation) return DSUP_TRACE(interval_valid(ctx, node, s, decide));
  KelNgen *x = nullptr;
  KelTgen *g = nullptr;
  KelTrov *ov = nullptr;
  bool done = false;
  int rc = open_node(ctx, node, false, &x, &g, &ov, &done);
  if (rc != 0 || done) return rc;
  int32_t models = 0;
  rc = model_count(node, &models);
  if (rc != 0) return rc;
  if (models > 0) {
    rc = kel279(ctx, x->node_id, 0);
    if (rc != 1) return DSUP_TRACE(rc);
  }
  double total = 0, mean = 0, variance = 0;
  rc = kel339(s, &total, &mean, &variance, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  x->train_spare = variance;
  x->train_extra = variance * total;
  set_slot(x, 1, variance * total / ov->train_weight);
  set_slot(x, 3, mean);
  if (!decide) return 0;
  if ((single_tree_kind(g->model_kind) || g->model_kind == KEL_KIND_GATM) && has_decisions(g)) {
    const bool loss = (g->flag_word1 & DECISIONS_LOSS) != 0;
    double best = loss ? DBL_MAX : -DBL_MAX;
    int32_t chosen = -1;
    int32_t m = 0;
    double *means = nullptr, *costs = nullptr;
    rc = kel343(s, &m, &means, nullptr, &costs, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    for (int32_t d = 0; d < g->decision_alternatives && d < m; ++d) {
      if (wzmis(means[d])) continue;
      const double v = net_value(g, means[d], costs, d);
      // Losses look for the smallest value, profits for the largest, and the strict comparison
      // keeps the first of equals. Net values 3, 5, 5 choose decision 0 as losses and 1 as
      // profits.
      if (loss ? v < best : v > best) {
        best = v;
        chosen = d;
      }
    }
    // If no mean was usable, chosen is still -1 and the starting DBL_MAX must not get out as a
    // value.
    const double value = chosen >= 0 ? best : dsup_missing();
    x->train_profit = value;
    set_slot(x, 2, value);
    x->train_decision = chosen;
  } else {
    x->train_decision = 0;
    x->train_profit = mean;
  }
  return 0;
}

// Figures of a node with a class target: proportions, predicted class, error sums, then the
// decision. Unlike kel270 it goes on after kel279 has written the slots, since the decision is
// still to be made.
int kel271(KelContext *ctx, KelClassTarget *ct, KelNode *node, KelClassNodeStats *s, int validation, int decide) {
  if (validation) return DSUP_TRACE(class_valid(ctx, ct, node, s, decide));
  KelNgen *x = nullptr;
  KelTgen *g = nullptr;
  KelTrov *ov = nullptr;
  bool done = false;
  int rc = open_node(ctx, node, true, &x, &g, &ov, &done);
  if (rc != 0 || done) return rc;
  int32_t k = 0, event = -1;
  double *weights = nullptr, *factors = nullptr;
  uint32_t mode = 0;
  rc = kel493(s, &weights, nullptr, nullptr);
  if (rc == 0) rc = kel506(ct, &k, nullptr, nullptr, &factors, nullptr, &mode);
  if (rc < 0) return DSUP_TRACE(rc);
  rc = kel503(ct, &event);
  if (rc < 0) return DSUP_TRACE(rc);
  const bool priors = (mode & (KEL_CLAT_MODE_EQUAL | KEL_CLAT_MODE_EXPLICIT)) != 0;
  if (g->model_kind == KEL_KIND_BAGGING || g->model_kind == KEL_KIND_FOREST) factors = nullptr;
  double n = 0, l = 0;
  for (int32_t i = 0; i < k; ++i) {
    n += weights[i];
    l += weights[i] * (factors != nullptr ? factors[i] : 1.0);
  }
  const double share = x->train_weight / ov->train_weight;
  double best = 0, sum_q = 0, sum_p = 0;
  // This negative start is stored as predicted_class if no class wins; the tests for >= 0 here and
  // the range test in class_valid then treat it as no prediction.
  int32_t predicted = INT32_MIN + 1;
  for (int32_t i = 0; i < k; ++i) {
    const double p = weights[i] / n;
    // Factors can change the prediction: weights 90 and 10 with factors 0.5 and 5 become 45 and
    // 50, so q is 0.474 and 0.526 while p is 0.9 and 0.1.
    const double q = factors != nullptr ? weights[i] * factors[i] / l : p;
    // A later class has to lead by more than the margin, so rounding does not decide between
    // equals: with 0.5 and 0.50002 the first class stays, as a lead of 0.00002 is below 0.0000305.
    if (q > best + PREDICT_MARGIN) {
      best = q;
      predicted = i;
    }
    // Gini impurity, with and without factors: proportions 0.9 and 0.1 give 0.09 + 0.09 = 0.18.
    sum_q += q * (1 - q);
    sum_p += p * (1 - p);
    if (i == event) {
      x->train_prediction = q;
      set_slot(x, 4, p);
      if (priors) set_slot(x, 10, q);
    }
  }
  x->predicted_class = predicted;
  if (predicted >= 0) {
    x->train_spare = best;
    set_slot(x, 3, (1 - weights[predicted] / n) * share);
    if (priors) set_slot(x, 9, (1 - best) * x->node_share);
  }
  const double error = sum_q * x->node_share;
  x->train_extra = error < KEL_GOOD_TINY ? 0 : error;
  if (priors) set_slot(x, 8, x->train_extra);
  const double impurity = sum_p * share;
  set_slot(x, 1, impurity < KEL_GOOD_TINY ? 0 : impurity);

  int32_t models = 0;
  rc = model_count(node, &models);
  if (rc != 0) return rc;
  if (models > 0) {
    rc = kel279(ctx, x->node_id, 0);
    if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
  }
  if (!decide) return 0;
  if (g->flag_word1 & PROFIT_MATRIX) {
    void *matrix = nullptr;
    int32_t cells = 0;
    double *table = nullptr, value = 0;
    int32_t chosen = -1;
    rc = kel183(ctx->tree, KEL_SLOT_PROFIT, &matrix);
    if (rc == 0) rc = kel478(s, &cells, &table);
    // Unlike the validation side, this call uses the best choice of kel571 itself, so the array of
    // profits is left out.
    if (rc == 0) rc = kel571(static_cast<KelTret *>(matrix), cells, table, factors, nullptr, &value, &chosen);
    if (rc != 0) return DSUP_TRACE(rc);
    x->train_decision = chosen;
    x->train_profit = value;
    set_slot(x, 2, value);
  } else if ((single_tree_kind(g->model_kind) || g->model_kind == KEL_KIND_GATM) && has_decisions(g)) {
    // Posteriors in class order, costs: constant costs, then the node's mean costs of cost variables.
    const int32_t d = g->decision_alternatives > 0 ? g->decision_alternatives : 0;
    // One block holds k posteriors, then d costs; the extra element keeps the size above 0. With k
    // = 3 and d = 2 that is 6 doubles, and the costs start at index 3.
    const int64_t bytes = 8 * (static_cast<int64_t>(k) + d + 1);
    auto *posterior = static_cast<double *>(dsup_alloc(bytes));
    if (posterior == nullptr) return DSUP_NOMEM(bytes);
    double *costs = posterior + k;
    for (int32_t i = 0; i < k; ++i) posterior[i] = factors != nullptr ? weights[i] * factors[i] / l : weights[i] / n;
    double *node_costs = nullptr;
    rc = kel493(s, nullptr, nullptr, &node_costs);
    if (rc != 0) {
      dsup_free(posterior);
      return DSUP_TRACE(rc);
    }
    const auto *cost_positions = static_cast<const int32_t *>(g->cost_buffer);
    for (int32_t e = 0; e < d; ++e) {
      // Each cost starts at 0, takes the constant cost and is then replaced by the node's mean
      // cost when the decision has a cost variable. This is the order of preference in net_value.
      costs[e] = 0;
      if ((g->flag_word3 & KEL_F3_CONSTANT_COSTS) && g->constant_costs != nullptr && e < g->constant_cost_count &&
          !wzmis(g->constant_costs[e]))
        costs[e] = g->constant_costs[e];
      if ((g->flag_word3 & COST_VARIABLES) && cost_positions != nullptr && cost_positions[e] > 0 &&
          node_costs != nullptr && !wzmis(node_costs[e]))
        costs[e] = node_costs[e];
    }
    int32_t chosen = -1;
    double value = 0;
    const int status = kel_good_zdeccal(ctx->decision_matrix, k, posterior, d > 0 ? costs : nullptr, &chosen, &value);
    dsup_free(posterior);
    if (status != 0) return DSUP_RAISE(419);
    x->train_decision = chosen;
    x->train_profit = value;
    set_slot(x, 2, value);
  } else {
    // With no decisions defined the predicted class serves as the decision, which is negative if
    // there is no prediction.
    x->train_decision = predicted;
    x->train_profit = dsup_missing();
    set_slot(x, 2, dsup_missing());
  }
  return 0;
}

// Replaces error slots with figures of the node's models. Result 0 means written; 1 means no
// assessed weight, and then no slot has been touched, which lets callers keep or calculate their
// own figures.
int kel279(KelContext *ctx, int32_t id, int validation) {
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  int rc = node_stats(ctx->tree, id, &node, &x);
  if (rc != 0) return rc;
  void *stats = nullptr;
  rc = target_stats(node, &stats);
  if (rc != 0) return rc;
  KelTrov *ov = nullptr;
  rc = kel198(ctx->tree, &ov);
  if (rc != 0) return DSUP_TRACE(rc);
  double *slots = validation ? x->valid_stats : x->train_stats;
  auto put = [&](int32_t slot, double value) {
    if (slot < x->stat_slot_count) slots[slot] = value;
  };
  if (ctx->model_flags & INTERVAL_TARGET) {
    auto *is = static_cast<KelIntervalNodeStats *>(stats);
    double total = 0, moment = 0;
    rc = validation ? kel347(is, &total, nullptr, &moment, nullptr) : kel340(is, &total, nullptr, &moment, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 1 || total <= 1e-07) return 1;
    put(1, moment * total);
  } else {
    auto *cs = static_cast<KelClassNodeStats *>(stats);
    double assessed = 0, hits = 0, squared = 0;
    rc = validation ? kel498(cs, &assessed, &hits, &squared, nullptr) : kel492(cs, &assessed, &hits, &squared, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    const double tree_weight = validation ? ov->valid_weight : ov->train_weight;
    if (!(tree_weight > 1e-07) || assessed <= 1e-07 || rc == 1) return 1;
    // 30 hits in an assessed weight of 40 miss 0.25; a node with 50 of the tree's 200 puts 0.25 *
    // 50 / 200 = 0.0625 in slot 3.
    const double miss = (1 - hits / assessed) * (validation ? x->valid_weight : x->train_weight) / tree_weight;
    put(3, miss);
    put(1, squared);
    if (x->stat_slot_count > 8) {
      put(9, miss);
      put(8, squared);
    }
  }
  put(2, dsup_missing());
  return 0;
}

// Adds one row's error to slot 5 and its weight to slot 6; nothing is divided here. kel274 has to
// zero both first, because clear_training sets every slot to missing.
int kel273(KelContext *ctx, KelNode *node, double target, double weight, int32_t n, const double *prediction,
           double reference) {
  KelNgen *x = nullptr;
  KelTgen *g = nullptr;
  int rc = kel160(node, &x);
  if (rc == 0) rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (x->stat_slot_count < 7) return DSUP_RAISE(388);
  const int32_t measure = g->assessment_measure;
  if (measure == 1 && target != reference) return 0;
  double add = 0;
  if (ctx->model_flags & INTERVAL_TARGET) {
    add = (target - prediction[0]) * (target - prediction[0]) * weight;
  } else if (measure == 2 || measure == 3) {
    int32_t chosen = -1;
    double value = 0;
    if (kel_good_zdeccal(ctx->decision_matrix, n, prediction, nullptr, &chosen, &value) != 0) return DSUP_RAISE(419);
    add = weight * value;
  } else if (measure == 0 || measure == 5) {
    double sum = 0;
    for (int32_t i = 0; i < n; ++i) {
      // Squared distance to the target coded 1 and 0, over all classes: target 1 with predictions
      // 0.3 and 0.7 gives 0.09 + 0.09 = 0.18, and weight 2 adds 0.36.
      const double e = (i == static_cast<int32_t>(target) ? 1.0 : 0.0) - prediction[i];
      sum += e * e;
    }
    add = weight * sum;
  } else if (measure == 6) {
    // The start at -1 lets the first class be taken even with prediction 0. After that a class has
    // to exceed the best by a factor of 1.0001: 0.50002 does not replace 0.5, which needs more
    // than 0.50005.
    double best = -1.0;
    int32_t predicted = -1;
    for (int32_t i = 0; i < n; ++i)
      if (prediction[i] > 1.0001 * best) {
        best = prediction[i];
        predicted = i;
      }
    if (predicted != static_cast<int32_t>(target)) add = weight;
  } else {
    return DSUP_RAISE(318);
  }
  x->train_stats[5] += add;
  x->train_stats[6] += weight;
  return 0;
}

int kel274(KelNode *node) {
  KelNgen *x = nullptr;
  int rc = kel160(node, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  if (x->stat_slot_count < 7) return DSUP_RAISE(388);
  x->train_stats[5] = 0;
  x->train_stats[6] = 0;
  return 0;
}

// Error reduction of one rule's split: the node's error less the sum over its branches, for
// training and validation. Both outputs start at 0; result 1 means the training figures do not
// allow a calculation, and a node without children returns 0.
int KelGoodRssGivenRuleId(KelTree *tree, KelNode *node, KelTgen *g, KelNgen *x, int32_t rule, double *train,
                          double *valid) {
  if (train != nullptr) *train = 0;
  if (valid != nullptr) *valid = 0;
  if (!has_rows(x)) return 1;
  if (x->child_count <= 0) return 0;
  const bool priors = (g->flag_word1 & KEL_F1_SEQ_PRIORS) && g->model_kind != KEL_KIND_BOOST;
  const int32_t slot = priors && x->stat_slot_count > 8 ? 8 : 1;
  int32_t first = 0, width = 0;
  int rc = kel174(node, rule, &first, &width);
  if (rc != 0) return DSUP_TRACE(rc);
  double f = 0, s = 0, gw = 0, t = 0;
  bool valid_ok = true;
  for (int32_t c = 0; c < width; ++c) {
    void *capsule = nullptr;
    KelNgen *y = nullptr;
    // `first` counts from 1: with first_child_id 10, first 3 and width 2 the branches are nodes 12
    // and 13.
    rc = KelTreeGetCapPtr(tree, x->first_child_id + first - 1 + c, -1, &capsule);
    if (rc == 0) rc = kel160(static_cast<KelNode *>(capsule), &y);
    if (rc != 0) return DSUP_TRACE(rc);
    if (!wzmis(y->train_weight) && y->train_weight >= 1e-05) {
      const double v = y->train_stats[slot];
      // An unusable training error in one branch gives up the whole rule, whereas an unusable
      // validation error further down spoils just the validation result.
      if (wzmis(y->train_stats[1]) || y->train_stats[1] < 0 || wzmis(v)) return 1;
      f += priors ? y->train_total : y->train_weight;
      s += v;
    }
    if (!wzmis(y->valid_weight) && y->valid_weight >= 1e-05) {
      const double v = y->valid_stats[slot];
      if (wzmis(y->valid_stats[1]) || y->valid_stats[1] < 0 || wzmis(v)) {
        valid_ok = false;
      } else {
        gw += priors ? y->valid_total : y->valid_weight;
        t += v;
      }
    }
  }
  auto residual = [&](double sum_w, double sum_s, double own_w, double own_slot) {
    if (sum_w < 1e-06) return 0.0;
    // Branches may hold less weight than the node, so its error is scaled to their share: 80 of
    // 100 with an error of 0.5 makes 0.4, and branches summing to 0.3 leave 0.1. A share above
    // 0.99999 counts as 1, and a negative rest becomes 0.
    double share = sum_w / own_w;
    if (share > 0.99999) share = 1;
    const double r = share * own_slot - sum_s;
    return r > 0 ? r : 0.0;
  };
  if (train != nullptr) *train = residual(f, s, priors ? x->train_total : x->train_weight, x->train_stats[slot]);
  if (valid != nullptr && valid_ok && !wzmis(x->valid_weight) && x->valid_weight > 0 && !wzmis(x->valid_stats[slot]))
    *valid = residual(gw, t, priors ? x->valid_total : x->valid_weight, x->valid_stats[slot]);
  return 0;
}

// `type` is a pair of bits: 1 for training, 2 for validation, 3 for both; other values do nothing
// and return 0. Slot 0 of a node with children is worked out from the error slots of the node and
// its branches, so those have to be filled before.
int KelGoodRss(KelContext *ctx, int32_t type) {
  if (type < 1 || type > 3) return 0;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool all_plants = g->model_kind == KEL_KIND_BAGGING || g->model_kind == KEL_KIND_FOREST;
  const int32_t plants = all_plants ? g->plant_count : 1;
  if (all_plants) {
    rc = kel55c(ctx);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  int result = 0;
  for (int32_t p = 0; p < plants && result == 0; ++p) {
    if (all_plants) {
      // kel559 is called with the plant's number before each walk, and id starts again at 0 for
      // every plant.
      result = kel559(ctx, p);
      if (result != 0) break;
    }
    int32_t id = 0;
    for (;;) {
      KelNode *node = nullptr;
      result = kel540(ctx->tree, id, KEL_WALK_PRE, 0, &id, &node, nullptr);
      if (result != 0 || id == 0) break;
      KelNgen *x = nullptr;
      result = kel160(node, &x);
      if (result != 0) break;
      if ((x->ngen_flags & KEL_NGEN_GHOST) || x->child_count <= 0) continue;
      double train = 0, valid = 0;
      const int r = KelGoodRssGivenRuleId(ctx->tree, node, g, x, 0, &train, &valid);
      if (r < 0) {
        result = r;
        break;
      }
      // Result 1 is not an error here: the node keeps what slot 0 held before and the walk goes
      // on.
      if (r != 0) continue;
      if (type & 1) x->train_stats[0] = train > 0 ? train : 0;
      if (type & 2) x->valid_stats[0] = valid > 0 ? valid : 0;
    }
  }
  if (all_plants) {
    // Called even after a failure in the loop, to match kel55c above; its own result counts only
    // if there was no earlier error.
    const int back = kel55d(ctx);
    if (result == 0) result = back;
  }
  return result == 0 ? 0 : DSUP_TRACE(result);
}
