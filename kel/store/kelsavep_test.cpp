// The parameters group at versions 9 and 10, the priors group by version, prior mode and held
// proportions, and the whole-model save's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelcv_testutil.h"
#include "kel/rules/kelnlib_testutil.h"
#include "kel/store/kelmin_testutil.h"

namespace {

using kelmintest::Row;
using kelmintest::Sink;

constexpr double M = KEL_ARRAY_MISSING;

}  // namespace

TEST(KelSaveParameters, Version9WritesOlderForms) {
  nlibtest::Grown t;
  KelTgen *g = t.ctx->tgen;
  g->leaf_size = 0;
  g->assessment_measure = 9;
  ASSERT_EQ(kel716(t.ctx, 95, 2), 0);  // REUSEVAR
  for (int32_t version : {9, 10}) {
    t.ctx->model_version = version;
    Sink s;
    ASSERT_EQ(kel947(t.ctx, s.w), 0) << version;
    const auto rows = s.rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().label, "PARAMETERS");
    EXPECT_EQ(rows.back().label, "END");
    const Row *minsize = s.find("MINSIZE");
    ASSERT_NE(minsize, nullptr);
    EXPECT_EQ(minsize->x, version == 9 ? M : 0) << version;
    EXPECT_EQ(minsize->y, version == 9 ? M : -1) << version;
    ASSERT_NE(s.find("SEQ GOOD"), nullptr);
    EXPECT_EQ(s.find("SEQ GOOD")->x, version == 9 ? 5 : 9);
    EXPECT_EQ(s.find("REUSEVAR") != nullptr, version == 10) << version;
    // A single tree writes no kind row; ROOTID names root 1.
    EXPECT_EQ(rows[1].label == "ROOTID" || rows[1].label == "MORE FLAGS", true) << rows[1].label;
    EXPECT_EQ(s.find("ROOTID")->x, 1);
  }
  vekhost::clear_conditions();
}

TEST(KelSaveParameters, OptionTreeRulesCutoffsAndUnreadableSettings) {
  nlibtest::Grown t;
  KelTgen *g = t.ctx->tgen;
  g->model_kind = KEL_KIND_OPTION_TREE;
  const int32_t e[6] = {2, 3, 4, 5, 6, 7};
  for (int i = 0; i < 6; ++i) g->rule_vector[i] = e[i];
  double cutoffs[3] = {0.1, 0.2, 0.3};
  g->level_values = cutoffs;
  g->level_value_count = 3;
  g->flag_word3 |= 0x8;
  Sink s;
  ASSERT_EQ(kel947(t.ctx, s.w), 0);
  std::vector<std::pair<double, double>> maxrules;
  for (const Row &r : s.rows())
    if (r.label == "OPTION MAXRULES") maxrules.push_back({r.x, r.y});
  EXPECT_EQ(maxrules, (std::vector<std::pair<double, double>>{{6, 2}, {3, 4}, {5, 6}, {7, M}}));
  EXPECT_NE(s.find("OPTION TREE"), nullptr);
  EXPECT_NE(s.find("OPTION WORTH"), nullptr);
  g->level_values = nullptr;
  g->level_value_count = 0;

  // Settings the reader would refuse or change are refused before the first row.
  g->model_kind = KEL_KIND_TREE;
  g->missing_policy = 5;
  Sink refused;
  vekhost::clear_conditions();
  EXPECT_EQ(kel947(t.ctx, refused.w), -166);
  EXPECT_TRUE(refused.rows().empty());
  g->missing_policy = 10;
  g->model_kind = 9;
  EXPECT_EQ(kel947(t.ctx, refused.w), -318);
  EXPECT_TRUE(refused.rows().empty());
  g->model_kind = KEL_KIND_TREE;
  vekhost::clear_conditions();
}

TEST(KelSavePriors, FirstRowByVersionModeAndProportions) {
  nlibtest::Grown t;
  t.ctx->tgen->criterion = 4;  // GINI
  int64_t bytes = 0;
  ASSERT_EQ(kel500(3, 1, 0, &bytes), 0);
  auto *ct = static_cast<KelClassTarget *>(dsup_alloc(bytes));
  ASSERT_EQ(kel508(ct, 3, 1, 0, 0, 0, bytes), 0);
  struct Case {
    int32_t version;
    uint32_t mode;
    bool props;
    const char *label;  // null: no priors group
    double x;           // -1: the flag word
  } cases[] = {
      {9, 0, false, nullptr, 0},  {9, 0, true, nullptr, 0},   {9, 1, false, "PRIORS", 1},
      {9, 1, true, "PRIORS", 1},  {9, 2, true, nullptr, 0},   {9, 4, false, nullptr, 0},
      {9, 8, false, "PRIORS", 8}, {10, 0, false, nullptr, 0}, {10, 0, true, nullptr, 0},
      {10, 1, false, "PRIORS", -1}, {10, 1, true, "PROPS AND PRIORS", -1}, {10, 2, false, nullptr, 0},
      {10, 4, false, nullptr, 0},   {10, 4, true, "PROPS AND PRIORS", -1}, {10, 8, false, "PRIORS", -1},
      {10, 8, true, "PROPS AND PRIORS", -1},
  };
  for (const Case &c : cases) {
    t.ctx->model_version = c.version;
    // Without a mode of its own the descriptor takes the parameters' (none here).
    ct->flags = c.mode | KEL_CLAT_PRIORS_IN_FORCE | KEL_CLAT_NO_DECISIONS | (c.props ? KEL_CLAT_TPROP_VALID : 0u);
    Sink s;
    ASSERT_EQ(kel949(t.ctx, s.w, t.ctx->variable_set, ct, t.ctx->tgen, 1), 0) << c.version << " " << c.mode;
    std::vector<Row> priors;
    for (const Row &r : s.rows())
      if (r.id == -6) priors.push_back(r);
    const std::string what = std::to_string(c.version) + " mode " + std::to_string(c.mode) + (c.props ? " P" : "");
    if (c.label == nullptr) {
      EXPECT_TRUE(priors.empty()) << what;
      continue;
    }
    ASSERT_FALSE(priors.empty()) << what;
    EXPECT_EQ(priors[0].label, c.label) << what;
    EXPECT_EQ(priors[0].x, c.x < 0 ? static_cast<double>(ct->flags) : c.x) << what;
    EXPECT_EQ(priors[0].y, 3) << what;
    // Proportion rows with PROPS AND PRIORS, then one prior row per class, then END.
    const size_t expected = 1 + (std::string(c.label) == "PROPS AND PRIORS" ? 3 : 0) + 3 + 1;
    EXPECT_EQ(priors.size(), expected) << what;
    EXPECT_EQ(priors.back().label, "END") << what;
  }
  dsup_free(ct);
  vekhost::clear_conditions();
}

TEST(KelSaveModel, NullWriterNothingUnconformedRefused) {
  nlibtest::Grown t;
  EXPECT_EQ(kel954(t.ctx, nullptr), 0);
  Sink s;
  t.ctx->model_flags &= ~static_cast<uint64_t>(0x2);
  vekhost::clear_conditions();
  EXPECT_EQ(kel954(t.ctx, s.w), -316);
  EXPECT_TRUE(s.rows().empty());
  vekhost::clear_conditions();
}

TEST(KelSaveNode, HighNodeIdOnceAndMutedWritersKeepTheirIds) {
  nlibtest::Grown t;
  t.ctx->tgen->largest_id = 5;
  KelNode *root = t.node(1);
  ASSERT_NE(root, nullptr);
  // The graft form writes no statistics: a leaf's group and nothing else.
  Sink s;
  ASSERT_EQ(kel945(t.ctx, s.w, 1, root, 2, nullptr), 0);
  ASSERT_EQ(kel945(t.ctx, s.w, 1, root, 2, nullptr), 0);
  const auto rows = s.rows();
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0].id, -17);
  EXPECT_EQ(rows[0].x, 5);
  EXPECT_EQ(rows[0].label, "HIGH NODE ID");
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].id, -16) << i;
  EXPECT_EQ(rows[1].label, "GRAFT");
  EXPECT_EQ(rows[1].x, 1);
  EXPECT_EQ(rows[2].label, "CHILDREN");
  EXPECT_EQ(rows[2].x, M);
  EXPECT_EQ(rows[3].label, "END");
  EXPECT_EQ(s.w->next_id, 6);

  // A caller's positive next free id: no HIGH NODE ID row, and it is handed back.
  Sink given;
  int32_t next = 40;
  ASSERT_EQ(kel945(t.ctx, given.w, 1, root, 2, &next), 0);
  EXPECT_EQ(next, 40);
  EXPECT_EQ(given.rows().front().label, "GRAFT");

  // A muted writer goes back to its next free id after each node, also after a split node's
  // rules took ids.
  t.cuts(1, t.X, {5});
  ASSERT_EQ(kel530(t.ctx, 2, 1, 0, 2, 1, nullptr), 0);
  ASSERT_EQ(kel530(t.ctx, 3, 1, 0, 2, 2, nullptr), 0);
  ASSERT_GT(t.ngen(1)->child_count, 0);
  Sink split;
  split.w->next_id = 9;
  ASSERT_EQ(kel945(t.ctx, split.w, 1, root, 2, nullptr), 0);
  EXPECT_EQ(split.w->next_id, 10);
  bool ruleid = false;
  for (const Row &r : split.rows()) ruleid |= r.label == "RULEID" && r.x == 9 && r.y == 1;
  EXPECT_TRUE(ruleid);
  Sink muted;
  muted.w->next_id = 9;
  muted.w->sink |= KEL_SINK_MUTED;
  ASSERT_EQ(kel945(t.ctx, muted.w, 1, root, 2, nullptr), 0);
  EXPECT_EQ(muted.w->next_id, 9);
  EXPECT_TRUE(muted.rows().empty());
  vekhost::clear_conditions();
}

// Cross-validation: stored fold trees put the CV group between the rows of plants 0 and 1 (its
// own rows: folds and repetitions, the seed, the fold trees' node and leaf totals, each fold
// tree's plant rows, END); a single tree without stored fold trees has it after its nodes.
TEST(KelSaveModel, CrossValidationGroupBetweenThePlantsOrAfterTheNodes) {
  for (bool stored : {true, false}) {
    const std::string what = stored ? "stored fold trees" : "a single tree";
    cvtest::Plants t(2, 1, stored);
    KelContext *ctx = t.ctx;
    KelTgen *g = t.g;
    if (stored) {
      ASSERT_EQ(g->plant_count, 3);
    }
    g->cv_seed = 12345;
    ctx->model_flags |= 0x2;  // conformed
    Sink s;
    const int saved = kel954(ctx, s.w);
    for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
    ASSERT_EQ(saved, 0) << what;
    const std::vector<Row> rows = s.rows();
    // The nodes and the CV group in stream order.
    std::vector<int32_t> ids;
    size_t cv = rows.size();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].id > 0 && (ids.empty() || ids.back() != rows[i].id)) ids.push_back(rows[i].id);
      if (rows[i].id == -26 && cv == rows.size()) {
        cv = i;
        ids.push_back(-26);
      }
    }
    EXPECT_EQ(ids, stored ? std::vector<int32_t>({1, -26, 2, 3}) : std::vector<int32_t>({1, -26})) << what;
    ASSERT_LT(cv, rows.size());
    std::vector<Row> want = {{-26, 2, 1, "CV"}, {-26, 12345, M, "CVSEED"}};
    if (stored) {
      want.push_back({-26, 2, 2, "CV NODES"});
      for (int32_t p = 1; p <= 2; ++p) {
        want.push_back({-26, static_cast<double>(p), 1.0 + p, "TROVE ROOT"});
        want.push_back({-26, 1, 1, "NODES AND LEAVES"});
        want.push_back({-26, 50, 50, "NOBS TRAIN"});
      }
    }
    want.push_back({-26, 0, M, "END"});
    ASSERT_LE(cv + want.size(), rows.size()) << what;
    for (size_t k = 0; k < want.size(); ++k) {
      const Row &r = rows[cv + k];
      EXPECT_EQ(r.id, want[k].id) << what << " " << k;
      EXPECT_EQ(r.x, want[k].x) << what << " " << want[k].label;
      EXPECT_EQ(r.y, want[k].y) << what << " " << want[k].label;
      EXPECT_EQ(r.label, want[k].label) << what << " " << k;
    }
    if (!stored) {
      EXPECT_EQ(cv + want.size(), rows.size()) << what;
    }
    // A single tree's PLANTS group names plant 0 alone.
    int32_t roots = 0;
    for (const Row &r : rows) roots += r.id == -10 && r.label == "TROVE ROOT" ? 1 : 0;
    EXPECT_EQ(roots, 1) << what;
    vekhost::clear_conditions();
  }
}
