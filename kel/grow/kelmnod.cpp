// Node statistics and child nodes.
#define DSUP_MODULE "kelmnod"
#include "kel/grow/kelmnod.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "kel/assess/zdec.h"
#include "kel/data/keldata.h"
#include "kel/data/keldget.h"
#include "kel/data/keldstat.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/grow/kelregt.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr uint64_t INTERVAL_TARGET = 0x1000;  // KelContext::model_flags
constexpr uint64_t NOMINAL_TARGET = 0x2000;
constexpr uint32_t COST_VARIABLES = 0x2000;  // flag_word3: decision-cost variables are present
// Rows are read this many at a time, so the memory kel568 takes does not grow with the node.
constexpr int32_t PAGE = 128;
// This is 2^-42, about 2.27e-13, and is applied relative to the second of the two compared values.
constexpr double HIT_TOLERANCE = 2048.0 / 9007199254740992.0;  // 2048 * 2^-53

// When false, kel567 takes the node's basic statistics as they are already stored instead of
// computing them from the rows.
bool rows_by_node(const KelTgen *g) { return (g->flag_word3 & KEL_F3_DATA_IN_STORE) != 0; }

int target_descriptor(KelContext *ctx, void **out) {
  int rc = kel183(ctx->tree, KEL_SLOT_TARGET, out);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// The first node model of the node (null when it has none).
int node_model(KelNode *node, void **model) {
  *model = nullptr;
  int32_t count = 0;
  int rc = kel154(node, KEL_SUB_MODEL, &count);
  if (rc == 0 && count > 0) rc = kel155(node, KEL_SUB_MODEL, 0, model);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// The data set leaves its figures in the target's buffer v, and this copies them to the node. v
// begins with two runs of m figures and ends with four single ones, which are addressed from the
// end because l can exceed 2 * m + 4.
int interval_figures(KelContext *ctx, KelIntervalTarget *it, KelIntervalNodeStats *s) {
  int rc = kel322(ctx->training_data, KEL_STAT_ANOVA, it, nullptr, -1);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t l = 0, m = 0;
  double *v = nullptr, *a = nullptr, *b = nullptr;
  rc = kel365(it, nullptr, nullptr, &l, &v);
  if (rc < 0) return DSUP_TRACE(rc);
  rc = kel343(s, &m, &a, &b, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  // Keeps the two runs clear of the last four figures: m = 2 needs l of at least 8. It also makes
  // sure that v[m - 1] exists.
  if (m < 1 || 2 * m > l - 4) return DSUP_RAISE(388);
  const double target = v[m - 1];
  double bound = 0;
  if (!wzmis(target)) {
    // The larger distance from the target's figure to the two last entries. With 4 as the figure,
    // v[l - 2] = 1 and v[l - 1] = 10 this is max(6, 3) = 6.
    bound = std::fmax(v[l - 1] - target, target - v[l - 2]);
  } else if (!wzmis(v[l - 3]) && v[l - 3] != 0) {
    return DSUP_RAISE(387);
  }
  rc = kel336(s, v[l - 3], v[l - 4], -1.0, bound);
  if (rc != 0) return DSUP_TRACE(rc);
  std::memcpy(a, v, static_cast<size_t>(m) * sizeof(double));
  std::memcpy(b, v + m, static_cast<size_t>(m) * sizeof(double));
  return 0;
}

// The entries are n class weights followed by two totals, so the buffer runs to n + 2 values. The
// totals go to kel486 in reverse order, entries[n + 1] first.
int class_weights(KelContext *ctx, KelClassTarget *ct, KelClassNodeStats *s) {
  int rc = kel322(ctx->training_data, KEL_STAT_CLASS, ct, nullptr, -1);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t n = 0;
  double *entries = nullptr, *weights = nullptr;
  rc = kel507(ct, &n, nullptr, nullptr, &entries, nullptr);
  if (rc == 0) rc = kel493(s, &weights, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  std::memcpy(weights, entries, static_cast<size_t>(n) * sizeof(double));
  rc = kel486(s, entries[n + 1], entries[n], -1.0);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// Priors and prior factors from the root's class weights n[] of total weight w.
int settle_priors(KelClassTarget *ct, const double *n, double w) {
  // Fills the target's own arrays in place, so the factors pointer that kel567 fetched beforehand
  // sees the new values.
  int32_t k = 0;
  double *priors = nullptr, *factors = nullptr;
  uint32_t mode = 0;
  int rc = kel506(ct, &k, &priors, nullptr, &factors, nullptr, &mode);
  if (rc < 0) return DSUP_TRACE(rc);
  mode &= KEL_CLAT_MODE_MASK;
  if (mode != KEL_CLAT_MODE_TRAINING && mode != KEL_CLAT_MODE_EQUAL && mode != KEL_CLAT_MODE_EXPLICIT)
    return DSUP_RAISE(320);
  double present = 0;
  for (int32_t i = 0; i < k; ++i) {
    const bool absent = n[i] < KEL_MNOD_PRESENT;
    if (mode == KEL_CLAT_MODE_TRAINING) {
      priors[i] = absent ? 0 : n[i] / w;
      factors[i] = absent ? 0 : 1;
    } else {
      // Scales the class so that its adjusted weight is w * prior. With w = 100, weights 80 and 20
      // and priors of 0.5, the factors are 0.625 and 2.5, and both classes come to 50. An absent
      // class gets 0 and is never divided by.
      factors[i] = absent ? 0 : w * priors[i] / n[i];
    }
    if (!absent) present += priors[i];
  }
  // Spreads the priors of absent classes over the present ones, so that the adjusted weights still
  // add up to w. With priors 0.5, 0.25, 0.25, weights 60, 40, 0 and w = 100, present is 0.75; the
  // first factor goes from 0.833 to 1.111, the second from 0.625 to 0.833, and the total is 66.7 +
  // 33.3 = 100.
  if (present < 1 && present > 0)
    for (int32_t i = 0; i < k; ++i) factors[i] /= present;
  // The flags are set after both arrays are complete, so an error above leaves them as they were.
  rc = kel516(ct, KEL_CLAT_PFACT_VALID | KEL_CLAT_PRIORS_IN_FORCE);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// Decision costs from the decision variables: the node's figure of each variable, read once.
int decision_costs(KelContext *ctx, const KelTgen *g, double *costs) {
  const auto *positions = static_cast<const int32_t *>(g->cost_buffer);
  if (positions == nullptr || costs == nullptr) return 0;
  for (int32_t d = 0; d < g->decision_alternatives; ++d) {
    // A decision without a variable keeps the cost it has. For positions 5, 0, 5 the first is
    // read, the second is left alone and the third copies costs[0].
    if (positions[d] <= 0) continue;
    int32_t earlier = -1;
    for (int32_t e = 0; e < d && earlier < 0; ++e)
      if (positions[e] == positions[d]) earlier = e;
    if (earlier >= 0) {
      costs[d] = costs[earlier];
      continue;
    }
    int rc = kel324(ctx->training_data, positions[d], &costs[d]);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

}  // namespace

// Fills a node's statistics and its share of the training weight. Depending on the settings the
// basic figures come from the rows or are already in the node; from there both cases run through
// the same code. The parent's figures are not used, but for a class target the root must have been
// done first, because it settles the priors.
int kel567(KelContext *ctx, int32_t id, KelNode *node) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTrov *ov = nullptr;
  rc = kel198(ctx->tree, &ov);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool by_node = rows_by_node(g);
  if (by_node) {
    if (ctx->training_data == nullptr) return DSUP_RAISE(316);
    rc = kel004(ctx->training_data, id, nullptr, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  void *descriptor = nullptr, *stats = nullptr, *model = nullptr;
  KelNgen *x = nullptr;
  rc = target_descriptor(ctx, &descriptor);
  if (rc == 0) rc = kel160(node, &x);
  if (rc == 0) rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &stats);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = node_model(node, &model);
  if (rc != 0) return rc;

  double n_obs = 0, w = 0, share = 0;
  double *costs = nullptr;
  if (ctx->model_flags & INTERVAL_TARGET) {
    auto *s = static_cast<KelIntervalNodeStats *>(stats);
    if (by_node) {
      // A node model does the whole job for an interval target: kel568 scores the rows and
      // collects the statistics itself, so interval_figures is not called.
      rc = model != nullptr ? kel568(ctx, id, node, model)
                            : interval_figures(ctx, static_cast<KelIntervalTarget *>(descriptor), s);
      if (rc != 0) return DSUP_TRACE(rc);
    }
    // Read back from the node rather than handed over, so that fresh and previously stored figures
    // are treated alike.
    rc = kel333(s, &n_obs, &w, nullptr, nullptr, nullptr);
    if (rc == 0) rc = kel343(s, nullptr, nullptr, nullptr, &costs, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    x->train_total = w;
    share = w / ov->train_weight;
  } else {
    auto *ct = static_cast<KelClassTarget *>(descriptor);
    auto *s = static_cast<KelClassNodeStats *>(stats);
    if (by_node) {
      rc = class_weights(ctx, ct, s);
      if (rc != 0) return rc;
    }
    double *weights = nullptr;
    rc = kel483(s, &n_obs, &w, nullptr, nullptr, nullptr);
    if (rc == 0) rc = kel493(s, &weights, nullptr, &costs);
    if (rc != 0) return DSUP_TRACE(rc);
    int32_t k = 0;
    double *factors = nullptr;
    rc = kel506(ct, &k, nullptr, nullptr, &factors, nullptr, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    // The priors are settled at the root while current_plant is 0, and later nodes reuse them. Any
    // other node for which kel506 returns 1 is refused, since its adjusted total would rest on
    // unsettled factors.
    if (id == ov->root_id && g->current_plant == 0) {
      rc = settle_priors(ct, weights, w);
      if (rc != 0) return rc;
    } else if (rc == 1) {
      return DSUP_RAISE(393);
    }
    double adjusted = 0;
    // With factors 0.625 and 2.5, a node of class weights 30 and 10 has the adjusted total 18.75 +
    // 25 = 43.75, which is a share of 0.4375 when the training weight is 100.
    for (int32_t i = 0; i < k; ++i) adjusted += factors[i] * weights[i];
    x->train_total = adjusted;
    share = adjusted / ov->train_weight;
  }
  // Caps the share, for instance where rounding in the sums puts it just above 1.
  if (share > 1) share = 1;
  x->node_share = share;
  if (by_node && (g->flag_word3 & COST_VARIABLES)) {
    rc = decision_costs(ctx, g, costs);
    if (rc != 0) return rc;
  }
  x->train_count = n_obs;
  x->train_weight = w;
  // For a nominal target the model is scored last, when the class weights, the priors and the
  // node's totals are in place.
  if ((ctx->model_flags & NOMINAL_TARGET) && model != nullptr) {
    rc = kel568(ctx, id, node, model);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  // Set at the very end, so a failure on the way does not mark the statistics as done.
  x->ngen_flags |= KEL_NGEN_STATS_DONE;
  return 0;
}

// Lists the variables that kel568 reads, in a fixed order: the n inputs, then target, frequency
// and weight, then one per decision. With n = 4 and 2 decisions the target is at 4, the weight at
// 6 and the decisions at 7 and 8, so 9 places are needed. kel568 finds its values by these
// positions, so the order must change in both or in neither.
int kel_mnod_compute_modl_var(int regression, void *model, KelVariableSet *set, KelTgen *g, int32_t *inputs,
                              int32_t capacity, int32_t *list) {
  int32_t n = 0;
  int32_t *variables = nullptr;
  int rc = regression ? kel135(static_cast<KelNodeRegressionModel *>(model), &n, nullptr, &variables, nullptr,
                               nullptr, nullptr)
                      : kel264(static_cast<KelNaiveBayesModel *>(model), &n, nullptr, &variables, nullptr, nullptr,
                               nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t decisions = g->decision_alternatives > 0 ? g->decision_alternatives : 0;
  if (n < 0 || n + 3 + decisions > capacity) return DSUP_RAISE(388);
  int32_t at = 0;
  for (int32_t i = 0; i < n; ++i) list[at++] = variables[i];
  for (int32_t role : {2, 4, 10}) {
    int32_t v = -1;
    rc = kel653(set, role, &v);
    if (rc < 0) return DSUP_TRACE(rc);
    // An absent role still takes its place, as -1, or the entries after it would shift.
    list[at++] = v > 0 ? v : -1;
  }
  const auto *positions = static_cast<const int32_t *>(g->cost_buffer);
  // Decision positions are copied as they are and may be 0 or negative, so readers must test for a
  // number above 0.
  for (int32_t d = 0; d < decisions; ++d) list[at++] = positions != nullptr ? positions[d] : -1;
  if (inputs != nullptr) *inputs = n;
  return 0;
}

namespace {

// The level table of the target (null when it has none).
int target_levels(KelContext *ctx, KelLevelTable **out) {
  return kel_vars_target_levels(ctx->variable_set, out);
}

// The per-decision values of the decision block before the rows: 0, or the constant cost of the
// decision where one is given.  Rows then put in the values of their decision variables.
void reset_decision_values(DecisionMatrix *m, const KelTgen *g, int32_t d) {
  if (m == nullptr) return;
  // Cleared even when no costs are in use, because the checks that follow can return early.
  m->actual_level = -1;
  if (m->nocost != 0 || m->usecost == 0 || d < 1 || m->cost == nullptr) return;
  const bool constants = (g->flag_word3 & KEL_F3_CONSTANT_COSTS) != 0 && g->constant_costs != nullptr;
  for (int32_t e = 0; e < d && e < m->ncost; ++e)
    m->cost[e] = constants && e < g->constant_cost_count && !wzmis(g->constant_costs[e]) ? g->constant_costs[e] : 0.0;
}

}  // namespace

// Scores the node's rows with its model, lets the decision block choose a decision for each row
// and adds the outcome to the node's statistics. It works page by page and stops at the first
// error; the closing call is then skipped, but the block is still freed.
int kel568(KelContext *ctx, int32_t id, KelNode *node, void *model) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (ctx->training_data == nullptr) return DSUP_RAISE(316);
  KelTrainingDataSet *ds = ctx->training_data;
  int64_t rows = 0;
  rc = kel004(ds, id, &rows, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t d = g->decision_alternatives > 0 ? g->decision_alternatives : 0;
  if ((g->flag_word3 & COST_VARIABLES) && d < 1) return DSUP_RAISE(388);
  const int regression = g->node_model_kind == 2 || g->node_model_kind == 5;
  // Together with the check in kel_mnod_compute_modl_var this limits the inputs to variable_count
  // - 1, leaving room for the target. With 10 variables and 2 decisions the capacity is 14, and n
  // + 3 + 2 <= 14 allows 9 inputs.
  const int64_t capacity = static_cast<int64_t>(ctx->variable_count) + d + 2;
  if (capacity <= 0) return DSUP_RAISE(388);

  // The class count (1 for an interval target) and the target's level table, which orders the
  // decision block's classes.
  const bool interval = (ctx->model_flags & INTERVAL_TARGET) != 0;
  void *descriptor = nullptr, *stats = nullptr;
  rc = target_descriptor(ctx, &descriptor);
  if (rc == 0) rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &stats);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t k = 1;
  KelLevelTable *levels = nullptr;
  if (!interval) {
    rc = kel505(static_cast<KelClassTarget *>(descriptor), &k, nullptr, nullptr);
    if (rc == 0) rc = target_levels(ctx, &levels);
    if (rc != 0) return DSUP_TRACE(rc);
    if (k < 1) return DSUP_RAISE(388);
  }
  // A regression model predicts one value per category it was fitted on.
  int32_t predicted = k;
  if (regression) {
    int32_t categories = 0;
    rc = kel134(static_cast<KelNodeRegressionModel *>(model), nullptr, nullptr, &categories, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    // The model may write more values than the target has classes, so the prediction array takes
    // the larger of the two counts.
    if (categories > predicted) predicted = categories;
  }

  // One block: the list, one row of decision values, a page per column, one row of inputs and
  // the predictions of one row.
  const int64_t columns = capacity + 1;
  // The doubles start where the size kel731 gives for the list ends. The same expression sets the
  // offset of values further on; if one changes, the other must too, or the arrays no longer fit
  // the block.
  const int64_t bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(columns) * 4)) +
                        (static_cast<int64_t>(d) + columns * PAGE + columns + predicted) * 8;
  auto *block = static_cast<char *>(dsup_alloc(bytes));
  if (block == nullptr) return DSUP_NOMEM(bytes);
  std::memset(block, 0, static_cast<size_t>(bytes));
  auto *list = reinterpret_cast<int32_t *>(block);
  auto *values = reinterpret_cast<double *>(block + kel731(static_cast<uint64_t>(columns) * 4));
  double *page = values + d;
  double *row = page + columns * PAGE;
  double *prediction = row + columns;

  int32_t n = 0;
  rc = kel_mnod_compute_modl_var(regression, model, ctx->variable_set, g, &n, static_cast<int32_t>(capacity), list);
  // Prepares the statistics before the first row is added; the matching call after the loop
  // completes them. A node without rows goes through both with nothing in between.
  if (rc == 0) {
    rc = interval ? kel341(static_cast<KelIntervalNodeStats *>(stats), 1)
                  : kel48b(static_cast<KelClassNodeStats *>(stats), 1);
  }
  DecisionMatrix *m = ctx->decision_matrix;
  if (rc == 0) reset_decision_values(m, g, d);
  // The decision block takes the row's value of each decision that has a variable.
  const bool row_costs = m != nullptr && m->nocost == 0 && m->cost != nullptr;
  const int32_t listed = n + 3 + d;
  // The page is stored by column, so row r of column c is at c * PAGE + r. The last page may be
  // shorter: 300 rows are read as 128, 128 and 44.
  for (int64_t start = 0; rc == 0 && start < rows; start += PAGE) {
    const int64_t count = rows - start < PAGE ? rows - start : PAGE;
    for (int32_t c = 0; rc == 0 && c < listed; ++c)
      if (list[c] > 0) rc = kel325(ds, count, start, list[c], nullptr, page + c * PAGE);
    for (int64_t r = 0; rc == 0 && r < count; ++r) {
      // Absent frequency and weight count 1; a decision without a variable has no row value.
      for (int32_t c = 0; c < listed; ++c) row[c] = list[c] > 0 ? page[c * PAGE + r] : c < n + 3 ? 1.0 : 0.0;
      // The first n entries of row are the model's inputs; target, frequency, weight and decision
      // values follow at n, n + 1, n + 2 and from n + 3.
      const double y = row[n];
      const double wt = row[n + 1] * row[n + 2];
      for (int32_t e = 0; e < d; ++e) {
        values[e] = row[n + 3 + e];
        // Only decisions with a variable are overwritten, so the constant costs set before the
        // loop stay in force for the others on every row.
        if (row_costs && list[n + 3 + e] > 0 && e < m->ncost) m->cost[e] = values[e];
      }
      rc = regression ? kel139(static_cast<KelNodeRegressionModel *>(model), node, n, row, k, prediction, nullptr)
                      : kel267(static_cast<KelNaiveBayesModel *>(model), node, n, row, k, prediction, nullptr);
      if (rc == 1) rc = DSUP_RAISE(388);
      if (rc != 0) break;
      // Class probabilities and the actual class go to the decision block in the level table's order.
      const int32_t cls = interval || wzmis(y) ? -1 : static_cast<int32_t>(y);
      int32_t actual = -1;
      if (!interval && levels != nullptr) {
        // Reorders the predictions in place and translates the actual class the same way, so that
        // the two still match. A missing target keeps -1 as its actual class.
        rc = kel598(levels, k, prediction);
        if (rc == 0 && cls >= 0) rc = kel597(levels, cls, &actual);
        if (rc != 0) {
          rc = DSUP_TRACE(rc);
          break;
        }
      } else if (!interval) {
        actual = cls;
      }
      int32_t chosen = -1;
      double a = 0, b = 0;
      // An interval target is passed with 0 classes and an actual class of -1.
      if (kel_mnod_zdeccal(m, interval ? 0 : k, prediction, actual, &chosen, &a, &b) != 0) {
        rc = DSUP_RAISE(419);
        break;
      }
      if (interval) {
        rc = kel338(static_cast<KelIntervalNodeStats *>(stats), wt, y, prediction[0], chosen, values);
      } else {
        // Equal values are a hit also where both are 0, which no relative tolerance admits.
        const int hit = (a == b || std::fabs(a - b) < std::fabs(b) * HIT_TOLERANCE) ? 1 : 0;
        // The statistics take cls, the class as read from the data, while the decision block above
        // was given actual, its place in the level table. Swapping them would book rows under the
        // wrong class wherever the two orders differ.
        rc = kel48a(static_cast<KelClassNodeStats *>(stats), wt, wt, cls, -1, hit, chosen, values);
      }
    }
  }
  if (rc == 0) {
    rc = interval ? kel342(static_cast<KelIntervalNodeStats *>(stats))
                  : kel490(static_cast<KelClassNodeStats *>(stats));
  }
  dsup_free(block);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// Makes the child if the tree lacks it, or takes the existing one, and then computes its
// statistics through kel567. The out pointer is null until everything has succeeded, so a caller
// never receives a node whose statistics failed.
int kel569(KelContext *ctx, int32_t child, int32_t parent, int32_t branches, int32_t branch, KelNode **out) {
  if (out != nullptr) *out = nullptr;
  int32_t present = 0;
  int rc = kel185(ctx->tree, child, -1, &present);
  if (rc < 0) return DSUP_TRACE(rc);
  KelNode *node = nullptr;
  if (rc == 1) {
    rc = kel530(ctx, child, parent, -1, branches, branch, &node);
    if (rc != 0) return DSUP_TRACE(rc);
  } else {
    void *capsule = nullptr;
    if (present == 0 || kel183(ctx->tree, child, &capsule) != 0) return DSUP_RAISE(316);
    node = static_cast<KelNode *>(capsule);
    KelNgen *x = nullptr;
    // The tag is checked before kel160 is called, since a slot of the tree can hold something
    // other than a node, such as the target descriptor.
    if (capsule == nullptr || static_cast<KelCapsuleHeader *>(capsule)->type_tag != KEL_NODE_TAG ||
        kel160(node, &x) != 0)
      return DSUP_RAISE(316);
    // An existing node is accepted only as a leaf under the stated parent. A negative parent is
    // refused here, so the root cannot be recomputed by this way.
    if (parent < 0 || x->parent_id != parent || x->child_count > 0) return DSUP_RAISE(316);
  }
  rc = kel567(ctx, child, node);
  if (rc != 0) return DSUP_TRACE(rc);
  if (out != nullptr) *out = node;
  return 0;
}

// The id must be that of a node, because the capsule is used as a KelNode as it stands; which goes
// to kel522 unchanged.
int kel566(KelTree *tree, int32_t id, int32_t which) {
  void *capsule = nullptr;
  int rc = kel183(tree, id, &capsule);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel522(static_cast<KelNode *>(capsule), which);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}
