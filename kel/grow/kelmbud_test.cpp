// Growing a tree: node statistics, children, node goodness and the growing driver, on a loaded
// store whose figures per node come from an independent computation (testdata/kelmbud_ref.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"
#include "kel/assess/kelgood.h"
#include "kel/data/keldata.h"
#include "kel/data/keldget.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelmbud.h"
#include "kel/grow/kelmnod.h"
#include "kel/grow/kelregn.h"
#include "kel/grow/kelregt.h"
#include "kel/grow/testdata/kelmbud_ref.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/search/kelmxy.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

// The split search, as these tests need it: a two-way rule on x at the cut given for the node,
// none for any other node.
namespace {
std::map<int32_t, double> g_cuts;
int32_t g_input = 0;
int g_searches = 0;
}  // namespace

int kel300(KelContext *ctx, int32_t id, int32_t, KelRule *, int32_t) {
  ++g_searches;
  KelMemr *m = ctx->primary_rules;
  if (kel980(m, ctx, -1, dsup_missing(), 0, 0) != 0) return -387;
  auto it = g_cuts.find(id);
  if (it == g_cuts.end()) return 0;
  KelRule *r = nullptr;
  int32_t rank = 0;
  if (kel981(m, KEL_RULE_INTERVAL, 2, 0, &r) != 0 || kel120(r, g_input, "<") != 0 || kel121(r, it->second, -1) != 0 ||
      kel122(r, -1) != 0 || kel127(r, 1.0, KEL_RULE_STAT_WORTH) != 0 || kel986(ctx, m, 0, 0, 0, 0.0, 1.0, &rank) != 0)
    return -387;
  return 0;
}

// The stand-in search has no tables: a rule evaluated here under p-values counts the distinct
// values of the node's rows, as for an input the search would pass over.
int kel_mxy_adjust_facts(KelContext *, int32_t, int32_t, int32_t *, int32_t *, double *) { return 1; }

// No surrogate search in these runs.
int kel799(KelContext *, int32_t) { return 1; }

namespace {

constexpr double kTol = 1e-12;

bool near(double a, double b) { return std::fabs(a - b) <= kTol * (1 + std::fabs(b)); }

// A run whose root (node 1) holds the reference rows in a loaded store: the class target or the
// interval target, x as the input, with the frequency and the weight.
struct GrowRun {
  KelContext *ctx = nullptr;
  KelTrainingDataSet *ds = nullptr;
  KelTgen *g = nullptr;
  int32_t x = 0, y = 0, f = 0, w = 0;
  bool interval;

  explicit GrowRun(bool interval_target, bool equal_priors = false, const std::vector<int> &only = {})
      : interval(interval_target) {
    growtest_clear();
    EXPECT_EQ(kel740(&ctx), 0);
    EXPECT_EQ(kel759(ctx, 8), 0);
    EXPECT_EQ(kel550(ctx->tgen, &g), 0);
    x = variable("x", 7, 2);
    y = variable("y", 2, interval ? 2 : 0);
    f = variable("f", 4, 2);
    w = variable("w", 10, 2);
    kel641(ctx->variable_set);
    if (interval) ctx->model_flags |= 0x1000;
    else ctx->variable_set->targetLevelCount = 3;
    g_input = x;
    g_cuts.clear();
    g_searches = 0;

    g->model_kind = KEL_KIND_TREE;
    g->flag_word3 |= KEL_F3_DATA_IN_STORE;
    if (equal_priors) g->flag_word3 |= KEL_F3_PRIORS_EQUAL;
    g->maximum_depth = 6;
    g->split_size = 1;
    g->surrogate_count = 0;
    g->node_model_kind = 6;
    g->maximum_branches = 2;
    g->rule_count_less_one = 0;
    ctx->observation_count = 40;

    int64_t bytes = 0;
    if (interval) {
      EXPECT_EQ(kel360(0, 0, 0, &bytes), 0);
      auto *it = static_cast<KelIntervalTarget *>(dsup_alloc(bytes));
      EXPECT_EQ(kel367(it, 0, 0, 0, bytes), 0);
      store_target(it);
    } else {
      EXPECT_EQ(kel500(3, 0, 0, &bytes), 0);
      auto *ct = static_cast<KelClassTarget *>(dsup_alloc(bytes));
      EXPECT_EQ(kel508(ct, 3, 0, 0, 0, 0, bytes), 0);
      if (equal_priors) {
        EXPECT_EQ(kel515(ct, KEL_CLAT_MODE_EQUAL), 0);
        double *priors = nullptr;
        kel506(ct, nullptr, &priors, nullptr, nullptr, nullptr, nullptr);
        for (int i = 0; i < 3; ++i) priors[i] = 1.0 / 3;
      }
      store_target(ct);
    }

    // The store keeps the variables at their positions in the variable set.
    kel000(&bytes);
    ds = static_cast<KelTrainingDataSet *>(dsup_alloc(bytes));
    EXPECT_EQ(kel005(ds, bytes, y, f, w), 0);
    KelDataPageSet *ps = nullptr;
    const int32_t stored = std::max({x, y, f, w});
    EXPECT_EQ(kel008(ds, stored, 0, 1, 0, nullptr, &ps), 0);
    double total = 0;
    int k = 0;
    for (const auto &r : growref::kRows) {
      ++k;
      if (!only.empty() && std::find(only.begin(), only.end(), k) == only.end()) continue;
      std::vector<double> row(static_cast<size_t>(stored), 0.0);
      row[x - 1] = r[0];
      row[y - 1] = interval ? r[2] : r[1];
      row[f - 1] = r[3];
      row[w - 1] = r[4];
      EXPECT_EQ(kel009(ps, row.data()), 0);
      total += r[3] * r[4];
    }
    int64_t n = 0;
    EXPECT_EQ(kel007(ds, &n), 0);
    ctx->training_data = ds;

    EXPECT_EQ(kel55b(ctx, 1), 0);
    EXPECT_EQ(kel530(ctx, 1, 0, 0, 1, 1, nullptr), 0);
    overview()->train_weight = total;
    EXPECT_EQ(kel744(ctx, 0, 0, 0, nullptr), 0);
  }
  ~GrowRun() {
    ctx->training_data = nullptr;
    EXPECT_EQ(kel741(ctx), 0);
    kel001(ds);
    dsup_free(ds);
    growtest_clear();
  }
  static void growtest_clear() {
    vekhost::clear_conditions();
    vekhost::clear_captured();
  }
  void store_target(void *descriptor) {
    EXPECT_EQ(kel189(ctx->tree, KEL_SLOT_TARGET), 0);
    EXPECT_EQ(kel190(ctx->tree, KEL_SLOT_TARGET, descriptor), 0);
  }
  int32_t variable(const char *name, int32_t role, int32_t level) {
    int32_t v = -1;
    EXPECT_EQ(kel674(ctx->variable_set, 1, name, &v), 0);
    EXPECT_GE(kel687(ctx->variable_set, v, role), 0);
    EXPECT_GE(kel688(ctx->variable_set, v, level), 0);
    return v;
  }
  KelTrov *overview() const {
    KelTrov *v = nullptr;
    kel198(ctx->tree, &v);
    return v;
  }
  KelNode *node(int32_t id) const {
    void *cap = nullptr;
    return kel183(ctx->tree, id, &cap) == 0 ? static_cast<KelNode *>(cap) : nullptr;
  }
  KelNgen *ngen(int32_t id) const {
    KelNgen *s = nullptr;
    KelNode *n = node(id);
    return n != nullptr && kel160(n, &s) == 0 ? s : nullptr;
  }
  template <typename T>
  T *stats(int32_t id) const {
    void *s = nullptr;
    kel155(node(id), KEL_SUB_TARGET_STATS, 0, &s);
    return static_cast<T *>(s);
  }
  KelClassTarget *target() const {
    void *d = nullptr;
    kel183(ctx->tree, KEL_SLOT_TARGET, &d);
    return static_cast<KelClassTarget *>(d);
  }
  // Cuts of the reference tree.
  void reference_cuts() { g_cuts = {{1, 5.0}, {2, 2.0}, {3, 7.5}}; }
  std::string conditions() const {
    std::string s;
    for (const auto &c : vekhost::pending_conditions()) s += vekhost::condition_text(c) + "\n";
    return s;
  }
};

TEST(KelGrow, ClassTreeNodesMatchTheReferenceFigures) {
  for (bool equal : {false, true}) {
    SCOPED_TRACE(equal ? "equal priors" : "priors from the data");
    GrowRun run(false, equal);
    run.reference_cuts();
    ASSERT_EQ(kel092(run.ctx, 0, 0), 0) << run.conditions();
    EXPECT_EQ(run.overview()->node_count, 7);
    const double tree_w = growref::kNodes[0].w;
    for (const auto &ref : growref::kNodes) {
      SCOPED_TRACE(ref.id);
      KelNgen *x = run.ngen(ref.id);
      ASSERT_NE(x, nullptr);
      EXPECT_EQ(x->parent_id, ref.parent);
      EXPECT_EQ(x->depth, ref.depth);
      EXPECT_TRUE(x->ngen_flags & KEL_NGEN_STATS_DONE);
      EXPECT_DOUBLE_EQ(x->train_count, ref.n);
      EXPECT_DOUBLE_EQ(x->train_weight, ref.w);
      double *weights = nullptr;
      ASSERT_EQ(kel493(run.stats<KelClassNodeStats>(ref.id), &weights, nullptr, nullptr), 0);
      double adjusted = 0;
      for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(weights[i], ref.cls[i]);
        adjusted += ref.cls[i] * (equal ? (tree_w / 3) / growref::kNodes[0].cls[i] : 1.0);
      }
      EXPECT_TRUE(near(x->train_total, adjusted));
      EXPECT_TRUE(near(x->node_share, std::fmin(adjusted / tree_w, 1.0)));
    }
    // Children follow their parents in identifier order; the leaves stay unsplit.
    EXPECT_EQ(run.ngen(1)->first_child_id, 2);
    EXPECT_EQ(run.ngen(2)->first_child_id, 4);
    EXPECT_EQ(run.ngen(3)->first_child_id, 6);
    for (int id = 4; id <= 7; ++id) EXPECT_LE(run.ngen(id)->child_count, 0);

    // Goodness: posteriors under the priors, the predicted class, error sums and the reduction.
    ASSERT_EQ(kel276(run.ctx, INT32_MIN), 0) << run.conditions();
    for (const auto &ref : growref::kNodes) {
      SCOPED_TRACE(ref.id);
      KelNgen *x = run.ngen(ref.id);
      double p[3], q[3], sp = 0, sq = 0;
      int best = 0;
      for (int i = 0; i < 3; ++i) {
        p[i] = ref.cls[i] / ref.w;
        q[i] = equal ? ref.post[i] : p[i];
        sp += p[i] * (1 - p[i]);
        sq += q[i] * (1 - q[i]);
        if (q[i] > q[best] + 3.0517578125e-05) best = i;
      }
      EXPECT_EQ(x->predicted_class, best);
      EXPECT_EQ(x->train_decision, best);
      EXPECT_TRUE(near(x->train_spare, q[best]));
      EXPECT_TRUE(x->ngen_flags & KEL_GOOD_DONE);
      const double share = ref.w / tree_w;
      EXPECT_TRUE(near(x->train_stats[1], sp * share < KEL_GOOD_TINY ? 0 : sp * share));
      EXPECT_TRUE(near(x->train_stats[3], (1 - p[best]) * share));
      EXPECT_TRUE(near(x->train_extra, sq * x->node_share < KEL_GOOD_TINY ? 0 : sq * x->node_share));
      if (equal) {
        EXPECT_TRUE(near(x->train_stats[8], x->train_extra));
        EXPECT_TRUE(near(x->train_stats[9], (1 - q[best]) * x->node_share));
      }
    }
    // The error reduction of node 2's split: its slot 1 less its children's.
    const KelNgen *n2 = run.ngen(2);
    EXPECT_TRUE(near(n2->train_stats[0], n2->train_stats[1] - run.ngen(4)->train_stats[1] - run.ngen(5)->train_stats[1]));
    EXPECT_TRUE(wzmis(run.ngen(4)->train_stats[0]));  // a leaf gets no reduction
  }
}

TEST(KelGrow, IntervalTreeMeansAndVariancesMatchTheReference) {
  GrowRun run(true);
  run.reference_cuts();
  ASSERT_EQ(kel092(run.ctx, 0, 0), 0) << run.conditions();
  ASSERT_EQ(kel276(run.ctx, -1), 0) << run.conditions();
  const double tree_w = growref::kNodes[0].w;
  for (const auto &ref : growref::kNodes) {
    SCOPED_TRACE(ref.id);
    KelNgen *x = run.ngen(ref.id);
    ASSERT_NE(x, nullptr);
    EXPECT_DOUBLE_EQ(x->train_count, ref.n);
    EXPECT_DOUBLE_EQ(x->train_weight, ref.w);
    double total = 0, mean = 0, variance = 0;
    ASSERT_GE(kel339(run.stats<KelIntervalNodeStats>(ref.id), &total, &mean, &variance, nullptr), 0);
    EXPECT_TRUE(near(mean, ref.mean)) << mean << " " << ref.mean;
    EXPECT_TRUE(near(variance, ref.var)) << variance << " " << ref.var;
    EXPECT_TRUE(near(x->node_share, ref.w / tree_w));
    EXPECT_TRUE(near(x->train_spare, ref.var));
    EXPECT_TRUE(near(x->train_extra, ref.var * ref.w));
    EXPECT_TRUE(near(x->train_stats[1], ref.var * ref.w / tree_w));
    EXPECT_TRUE(near(x->train_stats[3], ref.mean));
    EXPECT_EQ(x->train_decision, 0);
    EXPECT_TRUE(near(x->train_profit, ref.mean));
  }
  const auto &r = growref::kNodes;
  const double reduction = (r[0].var * r[0].w - r[1].var * r[1].w - r[2].var * r[2].w) / tree_w;
  EXPECT_TRUE(near(run.ngen(1)->train_stats[0], reduction));
}

// The driver's stopping rules and sweep, one case per row.
TEST(KelGrow, DriverStopsAndSweeps) {
  struct Case {
    const char *name;
    int16_t depth;
    int32_t split_size;
    int32_t start, levels;
    bool cuts;
    int result;
    int nodes;
  };
  // The root holds N = 72 (sum of the frequencies).
  const Case cases[] = {
      {"whole reference tree", 6, 1, 0, 0, true, 0, 7},
      {"maximum depth 1 splits the root only", 1, 1, 0, 0, true, 0, 3},
      {"root exactly at the split size is split", 1, 72, 0, 0, true, 0, 3},
      {"one below the split size is not", 1, 73, 0, 0, true, 120, 1},
      {"no rule for the root: root alone", 6, 1, 0, 0, false, 120, 1},
      {"one extra level from the root", 6, 1, 0, 1, true, 0, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    GrowRun run(false);
    if (c.cuts) run.reference_cuts();
    run.g->maximum_depth = c.depth;
    run.g->split_size = c.split_size;
    vekhost::clear_captured();
    EXPECT_EQ(kel092(run.ctx, c.start, c.levels), c.result) << run.conditions();
    EXPECT_EQ(run.overview()->node_count, c.nodes);
    EXPECT_EQ(run.g->maximum_depth, c.depth);  // put back
    // Statistics are computed even where nothing is split.
    EXPECT_DOUBLE_EQ(run.ngen(1)->train_count, 72.0);
    if (c.result == 120) {
      EXPECT_NE(vekhost::captured_log().find("root node only"), std::string::npos) << vekhost::captured_log();
    }
  }
}

TEST(KelGrow, GrowingAgainAndGrowingASubtree) {
  GrowRun run(false);
  run.reference_cuts();
  run.g->maximum_depth = 1;
  ASSERT_EQ(kel092(run.ctx, 0, 0), 0);
  // Again on the grown tree: nothing can be split (depth), 10.
  EXPECT_EQ(kel092(run.ctx, 0, 0), 10);
  // From split node 1 with one extra level: only the leaves under it, down to depth 2.
  run.g->maximum_depth = -1;
  g_searches = 0;
  ASSERT_EQ(kel092(run.ctx, 1, 2), 0) << run.conditions();
  EXPECT_EQ(run.overview()->node_count, 7);
  EXPECT_EQ(run.g->maximum_depth, -1);
  // Nodes 2 and 3 were searched, then their children (depth 2 = limit) were not.
  EXPECT_EQ(g_searches, 2);
  // An already split node is refused.
  EXPECT_EQ(kel090(run.ctx, 1), -316);
  // A ghost is never split by the sweep.
  run.ngen(4)->ngen_flags |= KEL_NGEN_GHOST;
  g_cuts[4] = 1.0;
  run.g->maximum_depth = 6;
  g_searches = 0;
  EXPECT_EQ(kel092(run.ctx, 0, 0), 10);
  EXPECT_EQ(g_searches, 3);  // leaves 5, 6 and 7
}

TEST(KelGoodness, EmptyLeafTakesItsParentsDecision) {
  GrowRun run(false);
  g_cuts = {{1, 5.0}};
  run.g->maximum_depth = 1;
  ASSERT_EQ(kel092(run.ctx, 0, 0), 0) << run.conditions();
  // Node 2 as if no training row reached it.
  KelNgen *empty = run.ngen(2);
  empty->train_weight = 0;
  ASSERT_EQ(kel276(run.ctx, INT32_MIN), 0) << run.conditions();
  EXPECT_EQ(run.ngen(1)->predicted_class, 1);  // class 1 holds 29 of 73.5 weight units
  EXPECT_EQ(empty->train_decision, 1);
  EXPECT_EQ(empty->predicted_class, 1);
  EXPECT_TRUE(empty->ngen_flags & KEL_GOOD_DONE);
  // A parent without a decision is reported, and its value copied.
  empty->ngen_flags &= ~static_cast<uint32_t>(KEL_GOOD_DONE);
  run.ngen(1)->train_decision = -1;
  vekhost::clear_captured();
  ASSERT_EQ(kel277(run.ctx, 2), 0);
  EXPECT_EQ(empty->train_decision, -1);
  EXPECT_NE(vekhost::captured_log().find("GOOD NODE 1, PARENT OF 2, IS UNDECIDED (-1)"), std::string::npos)
      << vekhost::captured_log();
}

TEST(KelGoodness, PredictedClassNeedsAMargin) {
  // Class weights 1 and 1.00004 (posteriors 0.5 and 0.50001): the first class stays predicted;
  // 1 and 1.0002 moves it to the second.
  for (auto [second, predicted] : {std::pair{1.00004, 0}, std::pair{1.0002, 1}}) {
    GrowRun run(false);
    ASSERT_EQ(kel567(run.ctx, 1, run.node(1)), 0);
    double *weights = nullptr;
    ASSERT_EQ(kel493(run.stats<KelClassNodeStats>(1), &weights, nullptr, nullptr), 0);
    weights[0] = 1;
    weights[1] = second;
    weights[2] = 0;
    ASSERT_EQ(kel277(run.ctx, 1), 0);
    EXPECT_EQ(run.ngen(1)->predicted_class, predicted);
  }
}

TEST(KelNodeStats, PriorsSettledAtTheRoot) {
  // Class 1 is absent from the rows kept: with priors from the data its prior and factor are 0;
  // with equal priors its factor is 0 and the others are scaled by 1 / (2/3).
  std::vector<int> rows;
  for (int k = 1; k <= 40; ++k)
    if (growref::kRows[k - 1][1] != 1) rows.push_back(k);
  for (bool equal : {false, true}) {
    GrowRun run(false, equal, rows);
    ASSERT_EQ(kel567(run.ctx, 1, run.node(1)), 0) << run.conditions();
    double *priors = nullptr, *factors = nullptr;
    uint32_t mode = 0;
    ASSERT_EQ(kel506(run.target(), nullptr, &priors, nullptr, &factors, nullptr, &mode), 0);
    EXPECT_TRUE(mode & KEL_CLAT_PRIORS_IN_FORCE);
    const double n0 = growref::kNodes[0].cls[0], n2 = growref::kNodes[0].cls[2], w = n0 + n2;
    if (!equal) {
      EXPECT_DOUBLE_EQ(priors[0], n0 / w);
      EXPECT_EQ(priors[1], 0.0);
      EXPECT_EQ(factors[1], 0.0);
      EXPECT_EQ(factors[0], 1.0);
    } else {
      EXPECT_EQ(factors[1], 0.0);
      EXPECT_DOUBLE_EQ(factors[0], w * (1.0 / 3) / n0 * 1.5);
      EXPECT_DOUBLE_EQ(factors[2], w * (1.0 / 3) / n2 * 1.5);
    }
    EXPECT_EQ(run.ngen(1)->node_share, 1.0);  // rounding above 1 is cut
  }
}

TEST(KelNodeStats, ChildSlotsAndRules) {
  GrowRun run(false);
  g_cuts = {{1, 5.0}};
  run.g->maximum_depth = 1;
  ASSERT_EQ(kel092(run.ctx, 0, 0), 0);
  // A child slot that holds a node of the same parent without children is reused.
  run.ngen(2)->ngen_flags &= ~static_cast<uint32_t>(KEL_NGEN_STATS_DONE);
  KelNode *child = nullptr;
  ASSERT_EQ(kel569(run.ctx, 2, 1, 2, 0, &child), 0);
  EXPECT_EQ(child, run.node(2));
  EXPECT_TRUE(run.ngen(2)->ngen_flags & KEL_NGEN_STATS_DONE);
  // Inconsistent slots are refused.
  EXPECT_EQ(kel569(run.ctx, 2, 3, 2, 0, nullptr), -316);  // another parent
  EXPECT_EQ(kel569(run.ctx, 1, 0, 2, 0, nullptr), -316);  // a split node
  EXPECT_EQ(kel569(run.ctx, 2, -1, 2, 0, nullptr), -316);
  // A new rule on a node, then the node's rules removed.
  KelRule *rule = nullptr;
  ASSERT_EQ(kel565(run.ctx->tree, 2, 3, KEL_RULE_NOMINAL, 2, 5, KEL_SUB_RULES, &rule), 0);
  ASSERT_NE(rule, nullptr);
  int32_t count = 0;
  ASSERT_EQ(kel154(run.node(2), KEL_SUB_RULES, &count), 0);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(kel566(run.ctx->tree, 2, 3), 0);
  ASSERT_EQ(kel154(run.node(2), KEL_SUB_RULES, &count), 0);
  EXPECT_EQ(count, 0);
  run.growtest_clear();
}

TEST(KelNodeStats, BringUpToDateComputesMissingStatistics) {
  GrowRun run(false);
  g_cuts = {{1, 5.0}};
  run.g->maximum_depth = 1;
  ASSERT_EQ(kel092(run.ctx, 0, 0), 0);
  // Nothing new: no goodness pass.
  EXPECT_EQ(kel088(run.ctx), 0);
  EXPECT_FALSE(run.ngen(1)->ngen_flags & KEL_GOOD_DONE);
  run.ngen(3)->ngen_flags &= ~static_cast<uint32_t>(KEL_NGEN_STATS_DONE);
  run.ngen(3)->train_weight = 0;
  ASSERT_EQ(kel088(run.ctx), 0) << run.conditions();
  EXPECT_DOUBLE_EQ(run.ngen(3)->train_weight, growref::kNodes[2].w);
  EXPECT_TRUE(run.ngen(1)->ngen_flags & KEL_GOOD_DONE);
  // Rows kept by node without a store.
  KelTrainingDataSet *ds = run.ctx->training_data;
  run.ctx->training_data = nullptr;
  EXPECT_EQ(kel088(run.ctx), -316);
  run.ctx->training_data = ds;
  run.growtest_clear();
}

}  // namespace

namespace {

// A two-way rule on x at the cut; missing values to `missing` (0: no missing-value branch).
KelRule *cut_rule(GrowRun &run, double cut, int32_t missing, std::vector<void *> &blocks) {
  int64_t bytes = 0;
  EXPECT_EQ(kel097(2, KEL_RULE_INTERVAL, 2, 0, 0, &bytes), 0);
  void *b = dsup_alloc(bytes);
  blocks.push_back(b);
  EXPECT_EQ(kel107(b, bytes, KEL_RULE_INTERVAL, 2, 2, 0), 0);
  auto *r = static_cast<KelRule *>(b);
  EXPECT_EQ(kel120(r, run.x, "<"), 0);
  EXPECT_EQ(kel121(r, cut, -1), 0);
  EXPECT_EQ(kel122(r, -1), 0);
  if (missing > 0) {
    EXPECT_EQ(kel123(r, missing), 0);
  }
  return r;
}

double stored_worth(KelRule *r) {
  double v = 0;
  kel106(r, &v, KEL_RULE_STAT_WORTH);
  return v;
}

TEST(KelRuleEvaluation, ChiSquareAndItsLogWorthAgreeWithTheReference) {
  GrowRun run(false);
  KelClassTarget *ct = run.target();
  ct->flags |= KEL_CLAT_AFACT_VALID;
  double *adjusted = nullptr;
  ASSERT_GE(kel506(ct, nullptr, nullptr, &adjusted, nullptr, nullptr, nullptr), 0);
  for (int i = 0; i < 3; ++i) adjusted[i] = 1.0;
  std::vector<void *> blocks;
  const struct {
    int32_t criterion;
    double expected;
  } cases[] = {{0, growref::kRootChiSquare}, {8, growref::kRootLogWorth}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.criterion);
    run.g->criterion = c.criterion;
    KelRule *r = cut_rule(run, 5.0, 2, blocks);
    ASSERT_EQ(kel087(run.ctx, 1, r), 0) << run.conditions();
    EXPECT_NEAR(stored_worth(r), c.expected, 1e-9 * c.expected);
  }
  // Depth adjustment: at node 2 (depth product 2) the same criterion is worth log10(2) less than
  // without the adjustment.
  g_cuts = {{1, 5.0}};
  run.g->maximum_depth = 1;
  ASSERT_EQ(kel092(run.ctx, 0, 0), 0);
  run.g->criterion = 8;
  KelRule *plain = cut_rule(run, 2.0, 1, blocks);
  ASSERT_EQ(kel087(run.ctx, 2, plain), 0);
  run.g->flag_word3 |= KEL_F3_PVALUE;
  run.g->flag_word1 = (run.g->flag_word1 & ~0xFFu) | 0x8u;  // the depth adjustment alone
  KelRule *deep = cut_rule(run, 2.0, 1, blocks);
  ASSERT_EQ(kel087(run.ctx, 2, deep), 0);
  EXPECT_NEAR(stored_worth(plain) - stored_worth(deep), std::log10(2.0), 1e-12);
  for (void *b : blocks) dsup_free(b);
  run.growtest_clear();
}

TEST(KelRuleEvaluation, RulesThatCannotBeEvaluated) {
  GrowRun run(false);
  KelClassTarget *ct = run.target();
  ct->flags |= KEL_CLAT_AFACT_VALID;
  std::vector<void *> blocks;
  run.g->criterion = 0;
  // No missing-value branch: 1, nothing stored.
  KelRule *r = cut_rule(run, 5.0, 0, blocks);
  EXPECT_EQ(kel087(run.ctx, 1, r), 1);
  // Every x beyond the rule's reach on one side is still a real value: a cut below all values
  // sends every row to branch 2, and the chi-square of one non-empty branch is 0.
  KelRule *all_high = cut_rule(run, -1.0, 1, blocks);
  ASSERT_EQ(kel087(run.ctx, 1, all_high), 0) << run.conditions();
  EXPECT_EQ(stored_worth(all_high), 0.0);
  // An unknown node is absent.
  EXPECT_EQ(kel087(run.ctx, 99, all_high), 1);
  for (void *b : blocks) dsup_free(b);
  run.growtest_clear();
}

}  // namespace

namespace {

TEST(KelNodeStats, NodeModelStatisticsNeedTheNodeModelServices) {
  // An interval node that carries a node model takes its statistics from the model's predictions;
  // the model's variable list comes from the node-model services, which refuse a block that is no model.
  GrowRun run(true);
  void *model = dsup_alloc(64);
  std::memset(model, 0, 64);
  ASSERT_EQ(kel170(run.node(1), KEL_SUB_MODEL, model, 0, nullptr), 0);
  run.g->node_model_kind = 5;
  EXPECT_EQ(kel567(run.ctx, 1, run.node(1)), -390);
  EXPECT_NE(run.conditions().find("kelwreg"), std::string::npos) << run.conditions();
  EXPECT_FALSE(run.ngen(1)->ngen_flags & KEL_NGEN_STATS_DONE);
  run.growtest_clear();
}

}  // namespace
