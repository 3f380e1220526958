// The node-model fit and split: the initial cut of an input, the resplit scan that moves the cut to
// where two branch models fit best, the kept candidate across inputs, the model-variable search on
// one branch of a rule, and node statistics taken from a node's model.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "host/host.h"
#include "kel/assess/zdec.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelgrow_run.h"
#include "kel/grow/kelgrow_testing.h"
#include "kel/grow/kelmnod.h"
#include "kel/grow/kelregn.h"
#include "kel/grow/kelwing.h"
#include "kel/grow/kelwreg.h"
#include "kel/search/kelmxy_fixture.h"
#include "kel/search/kelsearch.h"
#include "kel/tree/keltrov.h"

using mxy_fixture::SplitRun;
using mxy_fixture::Var;

namespace {

// The host's missing value as a bit pattern (the host may not be up while statics are made).
const double M = std::bit_cast<double>(uint64_t{0xFFFF000000000000});

// Node-model settings of a least-squares wing: one model variable of at most two levels.
void regress_wing(SplitRun &r, int16_t inputs = 1, int16_t branches = 2) {
  KelTgen *g = r.g();
  g->node_model_kind = KEL_WING_REGRESS;
  g->node_model_inputs = inputs;
  g->node_model_branches = branches;
  g->node_model_leaf_size = 1;
  g->node_model_parameter_size = 1;
  g->leaf_size = 2;
  r.ctx->variable_count = r.ctx->variable_set->variableCount;
  g->criterion = KEL_CRIT_VARIANCE;
  ASSERT_EQ(kel744(r.ctx, 2, 0, 0, nullptr), 0);
}

KelRule *rule_of(KelNode *node, int32_t kind = KEL_SUB_RULES) {
  void *b = nullptr;
  return kel155(node, kind, 0, &b) == 0 ? static_cast<KelRule *>(b) : nullptr;
}

double first_cut(const KelRule *rule) {
  int32_t n = 0;
  const double *cuts = nullptr, *map = nullptr;
  return kel118(rule, &n, &cuts, &map) == 0 && n > 0 ? cuts[0] : M;
}

// The conditions raised so far, one a line (shown when a step fails).
std::string traceback() {
  std::string t;
  for (const auto &c : vekhost::pending_conditions()) t += vekhost::condition_text(c) + "\n";
  return t;
}

// The node-model split of the root with the "kelwing" lines on: its result and the log.
std::string split_logged(SplitRun &r, int *rc) {
  vekhost::set_option("DEBUGSWITCHES", "kelwing");
  vekhost::set_capture(true);
  vekhost::clear_captured();
  *rc = kel149(r.ctx, 1);
  vekhost::set_option("DEBUGSWITCHES", "");
  std::string log = vekhost::captured_log();
  vekhost::clear_captured();
  vekhost::set_capture(false);
  return log;
}

KelNode *node_of(SplitRun &r, int32_t id) {
  void *cap = nullptr;
  return kel183(r.ctx->tree, id, &cap) == 0 ? static_cast<KelNode *>(cap) : nullptr;
}

}  // namespace

TEST(KelWingSplit, InitialCutLiesBesideTheMedianBand) {
  struct Case {
    const char *what;
    int32_t level;
    std::vector<double> x;
    int expect;  // result
    double cut;
    int32_t missing_branch;
  };
  const Case cases[] = {
      {"lower value found at k = 2", 2, {1, 2, 2, 2, 3}, 0, 1.5, 1},
      {"higher value found at k = 1", 2, {2, 2, 2, 5}, 0, 3.5, 2},
      {"a missing value does not count", 2, {2, M, 2, 2, 5}, 0, 3.5, 2},
      {"odd count whose last value stands apart", 2, {7, 7, 7, 7, 9}, 0, 8, 2},
      {"no distinct value", 2, {4, 4, 4}, 1, 0, 0},
      {"one present value", 2, {4, M, M}, 1, 0, 0},
      {"ordinal: the cut is the value after it", 1, {1, 2, 2, 2, 3}, 0, 2, 1},
  };
  for (const Case &c : cases) {
    std::vector<std::vector<double>> rows;
    for (double v : c.x) rows.push_back({1.0, v});
    SplitRun r({{"Y", 2, 2, {}}, {"X", 16, c.level, {}}}, rows, 0);
    ASSERT_TRUE(r.ok) << r.failed_at;
    regress_wing(r);
    KelNodeModelSearch ws;
    ASSERT_EQ(kel_wing_init_struct(r.ctx, &ws, 1), 0) << c.what;
    ASSERT_EQ(kel980(r.ctx->primary_rules, r.ctx, 1, 1.0, 1, 0), 0);
    ws.split_input = r.at[1];
    ws.split_level = c.level;
    EXPECT_EQ(kel_wing_split(r.ctx, &ws), c.expect) << c.what;
    if (c.expect == 0) {
      EXPECT_EQ(first_cut(ws.rule), c.cut) << c.what;
      int32_t mb = -1;
      EXPECT_EQ(kel101(ws.rule, &mb), 0);
      EXPECT_EQ(mb, c.missing_branch) << c.what;
      kel984(r.ctx->primary_rules);
    }
    kel_wing_return_free(&ws);
  }
}

TEST(KelWingSplit, TheLowerOfTwoEqualResplitPositionsWins) {
  // Four present values 1..4 of weight 1 with left and right squared residuals (0, 3, 1, 0) and
  // (1, 1, 3, 1): the positions after entries 0, 1 and 2 give 0 + 5, 3 + 4 and 4 + 1, so the
  // first and the last tie at 5 and the first (cut 1.5) must win.
  std::vector<std::vector<double>> rows;
  for (double x : {1.0, 2.0, 3.0, 4.0}) rows.push_back({1.0, x});
  SplitRun r({{"Y", 2, 2, {}}, {"X", 16, 2, {}}}, rows, 0);
  ASSERT_TRUE(r.ok) << r.failed_at;
  regress_wing(r);
  r.g()->leaf_size = 1;
  KelNodeModelSearch ws;
  ASSERT_EQ(kel_wing_init_struct(r.ctx, &ws, 1), 0);
  ASSERT_EQ(kel980(r.ctx->primary_rules, r.ctx, 1, 1.0, 1, 0), 0);
  ws.split_input = r.at[1];
  ws.split_level = 2;
  ASSERT_EQ(kel_wing_split(r.ctx, &ws), 0) << traceback();
  if (ws.right_residuals == nullptr) ws.right_residuals = static_cast<double *>(dsup_alloc(4 * sizeof(double)));
  const double left[] = {0, 3, 1, 0}, right[] = {1, 1, 3, 1};
  for (int i = 0; i < 4; ++i) {
    ws.values[i] = i + 1;
    ws.weights[i] = 1;
    ws.left_residuals[i] = left[i];
    ws.right_residuals[i] = right[i];
  }
  ws.present_count = 4;
  ws.present_weight = 4;
  ws.missing_weight = ws.left_missing = ws.right_missing = 0;
  ws.right_total = 6;
  ws.threshold = 1.7976931348623157e308;
  ASSERT_EQ(ws.minimum_branch_weight, 1);
  ASSERT_EQ(kel_wing_split_search(r.ctx, &ws), 0) << traceback();
  EXPECT_EQ(ws.cut, 0);
  EXPECT_EQ(ws.best, 5);
  EXPECT_EQ(first_cut(ws.rule), 1.5);
  kel984(r.ctx->primary_rules);
  kel_wing_return_free(&ws);
}

TEST(KelWingSplit, HeaviestCategoryGoesLeftLowestOnATie) {
  // Categories A 3, B 5, C 5 (codes 1, 2, 3) and one missing row: B wins the tie with C.
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 3; ++i) rows.push_back({1, 1});
  for (int i = 0; i < 5; ++i) rows.push_back({1, 3});
  for (int i = 0; i < 5; ++i) rows.push_back({1, 2});
  rows.push_back({1, 0});
  SplitRun r({{"Y", 2, 2, {}}, {"C", 16, 0, {"A", "B", "C"}}}, rows, 0);
  ASSERT_TRUE(r.ok) << r.failed_at;
  regress_wing(r);
  KelNodeModelSearch ws;
  ASSERT_EQ(kel_wing_init_struct(r.ctx, &ws, 1), 0);
  ASSERT_EQ(kel980(r.ctx->primary_rules, r.ctx, 1, 1.0, 1, 0), 0);
  ws.split_input = r.at[1];
  ws.split_level = 0;
  ASSERT_EQ(kel_wing_split(r.ctx, &ws), 0);
  EXPECT_EQ(ws.missing_weight, 1);
  EXPECT_EQ(ws.present_weight, 13);
  for (auto [code, branch] : {std::pair{1.0, 2}, {2.0, 1}, {3.0, 2}}) {
    int32_t b = -1;
    EXPECT_EQ(kel099(ws.rule, code, &b), 0);
    EXPECT_EQ(b, branch) << code;
  }
  int32_t mb = -1;
  EXPECT_EQ(kel101(ws.rule, &mb), 0);
  EXPECT_EQ(mb, 2);
  kel984(r.ctx->primary_rules);
  kel_wing_return_free(&ws);
}

namespace {

// y = 1 + 2x below 5 and 30 - x from 5 on, for x = 0 .. 19; z (ahead of x) only repeats 0 .. 4.
std::vector<std::vector<double>> kinked_rows() {
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 20; ++i) {
    const double x = i;
    rows.push_back({x < 5 ? 1 + 2 * x : 30 - x, static_cast<double>((i * 7) % 5), x});
  }
  return rows;
}

}  // namespace

TEST(KelWingSplit, ResplitMovesTheCutToTheKinkAndKeepsTheBestInput) {
  const auto rows = kinked_rows();
  SplitRun r({{"Y", 2, 2, {}}, {"Z", 16, 2, {}}, {"X", 16, 2, {}}}, rows, 0);
  ASSERT_TRUE(r.ok) << r.failed_at;
  regress_wing(r);
  int rc = 0;
  const std::string log = split_logged(r, &rc);
  ASSERT_EQ(rc, 0) << traceback();

  KelNode *root = node_of(r, 1);
  ASSERT_NE(root, nullptr);
  KelRule *rule = rule_of(root);
  ASSERT_NE(rule, nullptr);
  int32_t input = -1, branches = 0;
  ASSERT_EQ(kel103(rule, nullptr, nullptr, &input, &branches, nullptr, nullptr), 0);
  EXPECT_EQ(input, r.at[2]);  // X, found after Z was kept for a while
  EXPECT_EQ(branches, 2);
  EXPECT_EQ(first_cut(rule), 4.5);
  double worth = 0;
  ASSERT_EQ(kel106(rule, &worth, KEL_RULE_STAT_WORTH), 0);
  EXPECT_NEAR(worth, 1.0, 1e-9);  // both branch models fit exactly: 1 / (1 + 0)
  EXPECT_EQ(r.ranked(), 1);

  // Each child keeps its own least-squares model of its branch.
  KelNgen *x = nullptr;
  ASSERT_EQ(kel160(root, &x), 0);
  ASSERT_EQ(x->child_count, 2);
  const double expect[2][2] = {{1, 2}, {30, -1}};
  for (int32_t b = 0; b < 2; ++b) {
    KelNode *child = node_of(r, x->first_child_id + b);
    ASSERT_NE(child, nullptr) << b;
    void *model = nullptr;
    ASSERT_EQ(kel155(child, KEL_SUB_MODEL, 0, &model), 0);
    double *beta = nullptr;
    ASSERT_EQ(kel135(kel_wreg_get_ptr(model), nullptr, nullptr, nullptr, nullptr, nullptr, &beta), 0);
    EXPECT_NEAR(beta[0], expect[b][0], 1e-9) << b;
    EXPECT_NEAR(beta[1], expect[b][1], 1e-9) << b;
  }
  // Only the kept candidate's children remain.
  KelTrov *ov = nullptr;
  ASSERT_EQ(kel198(r.ctx->tree, &ov), 0);
  EXPECT_EQ(ov->node_count, 3);
  EXPECT_EQ(ov->leaf_count, 2);

  for (const char *line : {"Initial node 1 split....", "resplitting node 1", "wing:   1 created for 1, left branch",
                           "wing:   1 created for 1, right branch", " wing: new best rule worth= 1.",
                           "worth threshold = "})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(KelWingSplit, ANodeSampleFindsTheKinkOnItsRows) {
  // Each x of the kinked rows twice (40 rows), searched on a node sample of 30: both branch
  // models still fit exactly and the cut lies between the sampled neighbours of the kink.
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 40; ++i) {
    const double x = i % 20;
    rows.push_back({x < 5 ? 1 + 2 * x : 30 - x, static_cast<double>((i * 7) % 5), x});
  }
  SplitRun r({{"Y", 2, 2, {}}, {"Z", 16, 2, {}}, {"X", 16, 2, {}}}, rows, 0);
  ASSERT_TRUE(r.ok) << r.failed_at;
  regress_wing(r);
  r.g()->node_sample_size = 30;
  ASSERT_EQ(kel149(r.ctx, 1), 0) << traceback();
  KelRule *rule = rule_of(node_of(r, 1));
  ASSERT_NE(rule, nullptr);
  int32_t input = -1;
  ASSERT_EQ(kel103(rule, nullptr, nullptr, &input, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(input, r.at[2]);
  EXPECT_GE(first_cut(rule), 3.5);
  EXPECT_LE(first_cut(rule), 5.5);
  double worth = 0;
  ASSERT_EQ(kel106(rule, &worth, KEL_RULE_STAT_WORTH), 0);
  EXPECT_NEAR(worth, 1.0, 1e-9);
}

TEST(KelWingSplit, NoNodeModelSplitWithoutRoomForACut) {
  // A minimum branch weight above half the rows: no cut is accepted, no input is kept, nothing stays.
  const auto rows = kinked_rows();
  SplitRun r({{"Y", 2, 2, {}}, {"Z", 16, 2, {}}, {"X", 16, 2, {}}}, rows, 0);
  ASSERT_TRUE(r.ok) << r.failed_at;
  regress_wing(r);
  r.g()->leaf_size = 11;
  EXPECT_EQ(kel149(r.ctx, 1), 1);
  KelTrov *ov = nullptr;
  ASSERT_EQ(kel198(r.ctx->tree, &ov), 0);
  EXPECT_EQ(ov->node_count, 1);
  KelNgen *x = nullptr;
  ASSERT_EQ(kel160(node_of(r, 1), &x), 0);
  EXPECT_EQ(x->child_count, 0);
  EXPECT_EQ(r.ranked(), 0);
}

TEST(KelWingSplit, AnInputWithoutASuccessfulResplitLeavesTheKeptCandidate) {
  // Z splits well (kink at 10) and is kept first; X is present on six rows only, so with a
  // minimum branch weight of 6 its scan accepts no cut.  X must not take the place of Z.
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 20; ++i) {
    const double z = i;
    rows.push_back({z < 10 ? 1 + 2 * z : 40 - z, z, i < 6 ? static_cast<double>(i) : M});
  }
  SplitRun r({{"Y", 2, 2, {}}, {"Z", 16, 2, {}}, {"X", 16, 2, {}}}, rows, 0);
  ASSERT_TRUE(r.ok) << r.failed_at;
  regress_wing(r);
  r.g()->leaf_size = 6;
  int rc = 0;
  const std::string log = split_logged(r, &rc);
  ASSERT_EQ(rc, 0) << traceback();
  KelRule *rule = rule_of(node_of(r, 1));
  ASSERT_NE(rule, nullptr);
  int32_t input = -1;
  ASSERT_EQ(kel103(rule, nullptr, nullptr, &input, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(input, r.at[1]);
  EXPECT_EQ(first_cut(rule), 9.5);
  KelTrov *ov = nullptr;
  ASSERT_EQ(kel198(r.ctx->tree, &ov), 0);
  EXPECT_EQ(ov->node_count, 3);
  // X got its initial split and one scan that found nothing; it was never ranked.
  size_t initial = 0;
  for (size_t at = log.find("Initial node 1 split"); at != std::string::npos; at = log.find("Initial node 1 split", at + 1))
    ++initial;
  EXPECT_EQ(initial, 2u) << log;
  EXPECT_EQ(log.find("is not best"), std::string::npos) << log;
}

TEST(KelWingSplit, ModelVariableSearchStaysInItsBranch) {
  // The model-variable mode searches only the rows of one branch of a rule, with the node-model limits.
  const auto rows = kinked_rows();
  SplitRun r({{"Y", 2, 2, {}}, {"Z", 16, 2, {}}, {"X", 16, 2, {}}}, rows, 0);
  ASSERT_TRUE(r.ok) << r.failed_at;
  regress_wing(r, 2, 3);
  KelRule *half = growtest::cut_rule(r.at[2], 10);
  ASSERT_EQ(kel300(r.ctx, 1, 1, half, 1), 0) << traceback();
  int32_t n = 0;
  ASSERT_EQ(kel972(r.ctx->model_rules, &n, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(n, 2);
  for (int32_t i = 0; i < n; ++i) {
    KelRule *rule = nullptr;
    ASSERT_EQ(kel977(r.ctx->model_rules, i, &rule, nullptr), 0);
    int32_t input = -1, branches = 0;
    ASSERT_EQ(kel103(rule, nullptr, nullptr, &input, &branches, nullptr, nullptr), 0);
    EXPECT_LE(branches, 3);
    if (input == r.at[2]) {
      EXPECT_LT(first_cut(rule), 10);  // the rows of branch 1 hold x below 10
    }
  }
  // The primary memory is not touched.
  EXPECT_EQ(r.ranked(), 0);
  dsup_free(half);
}

TEST(KelWingFit, RootModelAndItsStatisticsMatchLeastSquares) {
  // R: lm(y ~ x) on x = 1..6: coefficients 0.04666667, 1.00571429; RSS / 6 = 0.025460317460317461;
  // largest absolute residual 0.2695238095238095.
  const double y[] = {1.2, 1.9, 3.2, 3.8, 5.1, 6.2};
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 6; ++i) rows.push_back({y[i], static_cast<double>(i + 1)});
  SplitRun r({{"Y", 2, 2, {}}, {"X", 16, 2, {}}}, rows, 0, 1);
  ASSERT_TRUE(r.ok) << r.failed_at;
  regress_wing(r);
  ASSERT_EQ(kel147(r.ctx, 1), 0) << traceback();
  KelNode *root = node_of(r, 1);
  void *model = nullptr;
  ASSERT_EQ(kel155(root, KEL_SUB_MODEL, 0, &model), 0);
  double *beta = nullptr;
  ASSERT_EQ(kel135(kel_wreg_get_ptr(model), nullptr, nullptr, nullptr, nullptr, nullptr, &beta), 0);
  EXPECT_NEAR(beta[0], 0.046666666666667148, 1e-12);
  EXPECT_NEAR(beta[1], 1.005714285714285561, 1e-12);

  // The root was made before the tree had node models: its statistics get their model part now.
  int64_t bytes = 0;
  ASSERT_EQ(kel330(static_cast<KelIntervalTarget *>(r.target), 1, &bytes), 0);
  void *fresh = dsup_alloc(bytes);
  ASSERT_EQ(kel334(static_cast<KelIntervalNodeStats *>(fresh), static_cast<KelIntervalTarget *>(r.target), 0, 1, bytes),
            0);
  ASSERT_EQ(kel153(root, KEL_SUB_TARGET_STATS), 0);
  ASSERT_EQ(kel170(root, KEL_SUB_TARGET_STATS, fresh, 0, nullptr), 0);
  // The decision block of an interval target without decisions: it takes the prediction only.
  double predicted = 0;
  r.ctx->decision_matrix->npredvar = 1;
  r.ctx->decision_matrix->pred = &predicted;
  ASSERT_EQ(kel568(r.ctx, 1, root, model), 0) << traceback();
  r.ctx->decision_matrix->pred = nullptr;
  EXPECT_NEAR(predicted, 0.046666666666667148 + 1.005714285714285561 * 6, 1e-9);  // the last row's prediction
  void *stats = nullptr;
  ASSERT_EQ(kel155(root, KEL_SUB_TARGET_STATS, 0, &stats), 0);
  auto *s = static_cast<KelIntervalNodeStats *>(stats);
  int32_t d = 0;
  double *means = nullptr, *spreads = nullptr;
  ASSERT_EQ(kel343(s, &d, &means, &spreads, nullptr, nullptr), 0);
  ASSERT_GE(d, 2);
  EXPECT_NEAR(means[d - 2], 21.4 / 6, 1e-12);  // least squares: the fitted values average to the mean
  EXPECT_NEAR(spreads[d - 2], 0.025460317460317461, 1e-12);
  double total = 0, prediction = 0, second = 0, bound = 0;
  ASSERT_EQ(kel340(s, &total, &prediction, &second, &bound), 0);
  EXPECT_NEAR(bound, 0.2695238095238095, 1e-12);
  EXPECT_EQ(total, 6);
}

TEST(KelWingFit, ANodeSampleTrainsTheModelOnItsRows) {
  // 40 rows on y = 1 + 2x with a node sample of 12: the model sees 12 rows and fits the line.
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 40; ++i) rows.push_back({1 + 2.0 * i, static_cast<double>(i)});
  SplitRun r({{"Y", 2, 2, {}}, {"X", 16, 2, {}}}, rows, 0);
  ASSERT_TRUE(r.ok) << r.failed_at;
  regress_wing(r);
  r.g()->node_sample_size = 12;
  ASSERT_EQ(kel147(r.ctx, 1), 0) << traceback();
  void *model = nullptr;
  ASSERT_EQ(kel155(node_of(r, 1), KEL_SUB_MODEL, 0, &model), 0);
  double weight = 0, ase = 0;
  ASSERT_EQ(kel134(kel_wreg_get_ptr(model), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   &weight, &ase),
            0);
  EXPECT_EQ(weight, 12);
  EXPECT_NEAR(ase, 0, 1e-9);
  double *beta = nullptr;
  ASSERT_EQ(kel135(kel_wreg_get_ptr(model), nullptr, nullptr, nullptr, nullptr, nullptr, &beta), 0);
  EXPECT_NEAR(beta[0], 1, 1e-9);
  EXPECT_NEAR(beta[1], 2, 1e-9);
}

TEST(KelWingFit, TooFewRowsForTheModelGiveNoModel) {
  // 10 rows, 5 rows per parameter, 3 model variables: w = 10 / 10 = 1, below the two of naive Bayes.
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 10; ++i) rows.push_back({static_cast<double>(i % 2), static_cast<double>(i)});
  SplitRun r({{"Y", 2, 0, {"A", "B"}}, {"X", 16, 2, {}}}, rows, 2);
  ASSERT_TRUE(r.ok) << r.failed_at;
  KelTgen *g = r.g();
  g->node_model_kind = KEL_WING_BAYES;
  g->node_model_inputs = 3;
  g->node_model_branches = 4;
  g->node_model_leaf_size = 1;
  g->node_model_parameter_size = 5;
  ASSERT_EQ(kel744(r.ctx, 2, 0, 0, nullptr), 0);
  EXPECT_EQ(kel147(r.ctx, 1), 1);
  int32_t models = -1;
  ASSERT_EQ(kel154(node_of(r, 1), KEL_SUB_MODEL, &models), 0);
  EXPECT_EQ(models, 0);
}

namespace {

// What a grown node-model tree holds: nodes, leaves, leaves with a model, and split nodes whose
// children got models with the split.
struct ModelTree {
  int32_t nodes = 0, leaves = 0, modelled = 0, model_splits = 0;
  double root_hits = -1, root_weight = -1;  // class targets: the root model's right decisions
  int grown = 0, status = 0;
  int64_t count = -1;
  std::string log;
};

int32_t models_of(KelNode *n) {
  int32_t m = 0;
  return n != nullptr && kel154(n, KEL_SUB_MODEL, &m) == 0 ? m : -1;
}

ModelTree grow_model_tree(const std::string &statements) {
  ModelTree t;
  GrowRun r = kel_grow_run("libname ex 'examples/data';\nproc kel data=ex.credit;\n" + statements + "run;\n",
                           [&](KelContext *ctx) {
                             KelTrov *v = kel_grow_overview(ctx);
                             if (v == nullptr) return;
                             t.nodes = v->node_count;
                             t.leaves = v->leaf_count;
                             void *stats = nullptr;
                             if (!(ctx->model_flags & 0x1000) &&
                                 kel155(kel_grow_node(ctx, v->root_id), KEL_SUB_TARGET_STATS, 0, &stats) == 0 &&
                                 stats != nullptr) {
                               t.root_hits = static_cast<KelClassNodeStats *>(stats)->train_hits;
                               t.root_weight = kel_grow_ngen(ctx, v->root_id)->train_weight;
                             }
                             for (int32_t id = 1; id <= ctx->tgen->largest_id; ++id) {
                               KelNgen *x = kel_grow_ngen(ctx, id);
                               if (x == nullptr || (x->ngen_flags & KEL_NGEN_GHOST)) continue;
                               if (x->child_count == 0 && models_of(kel_grow_node(ctx, id)) > 0) ++t.modelled;
                               if (x->child_count == 2 && models_of(kel_grow_node(ctx, x->first_child_id)) +
                                                                  models_of(kel_grow_node(ctx, x->first_child_id + 1)) >
                                                              0)
                                 ++t.model_splits;
                             }
                           });
  t.grown = r.grown;
  t.status = r.status;
  t.count = r.count;
  t.log = r.log;
  return t;
}

}  // namespace

TEST(KelWingRun, ModelStatementGrowsANodeModelTree) {
  // Least-squares node models on the credit table: the leaves carry models of their own, nodes
  // were split by the node-model search, and the step ends at assessment.
  const ModelTree t = grow_model_tree(
      "  target debt / level=interval;\n"
      "  input age income / level=interval;\n"
      "  input job region / level=nominal;\n"
      "  model regress nvars=2 branches=2 leafsize=20 paramsize=10;\n");
  EXPECT_EQ(t.grown, 1) << t.log;
  EXPECT_EQ(t.status, 1012);
  EXPECT_GT(t.leaves, 1) << t.log;
  EXPECT_EQ(t.nodes, 2 * t.leaves - 1);
  EXPECT_GT(t.modelled, 1);
  EXPECT_GT(t.model_splits, 0);
  EXPECT_EQ(t.count, t.leaves);
}

TEST(KelWingRun, LogitModelsGrowOnAClassTarget) {
  const ModelTree t = grow_model_tree(
      "  target bad / level=nominal;\n"
      "  input age income debt / level=interval;\n"
      "  input job region / level=nominal;\n"
      "  model logit nvars=2 branches=2 leafsize=20 paramsize=10;\n");
  EXPECT_EQ(t.grown, 1) << t.log;
  EXPECT_EQ(t.status, 1012);
  EXPECT_GT(t.leaves, 1) << t.log;
  EXPECT_GT(t.modelled, 0);
  EXPECT_EQ(t.count, t.leaves);
  // Each row's decision is judged against its actual class: the root model is right on some rows
  // and wrong on others.
  EXPECT_GT(t.root_hits, 0);
  EXPECT_LT(t.root_hits, t.root_weight);
}
