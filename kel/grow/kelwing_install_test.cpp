// A node model installed by the node library from the node-model rule memory: the model-variable
// list read from the memory, the rules copied to the node, and the regression model built from them.
#include <gtest/gtest.h>

#include "kel/grow/kelwing.h"
#include "kel/grow/kelwreg.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelnlib_testutil.h"

using nlibtest::Grown;

namespace {

// Files a two-branch rule on the input (interval or ordinal, cut at `cut`) with the given worth.
void offer(KelContext *ctx, KelMemr *m, int32_t kind, int32_t input, double cut, double worth) {
  KelRule *r = nullptr;
  ASSERT_EQ(kel981(m, kind, 2, 0, &r), 0);
  ASSERT_EQ(kel120(r, input, "<"), 0);
  ASSERT_EQ(kel121(r, cut, -1), 0);
  ASSERT_EQ(kel122(r, -1), 0);
  ASSERT_EQ(kel127(r, worth, KEL_RULE_STAT_WORTH), 0);
  int32_t rank = -9;
  ASSERT_EQ(kel986(ctx, m, 0, 0, 0, 0.0, 1.0, &rank), 0);
}

}  // namespace

TEST(KelWingInstall, RegressionModelFromTheModelRuleMemory) {
  Grown g;
  KelTgen *t = nullptr;
  ASSERT_EQ(kel550(g.ctx->tgen, &t), 0);
  t->node_model_kind = KEL_WING_REGRESS;
  t->node_model_inputs = 3;
  t->node_model_branches = 4;
  ASSERT_EQ(kel744(g.ctx, 2, 0, 0, nullptr), 0);
  KelMemr *m = g.ctx->model_rules;
  ASSERT_NE(m, nullptr);
  int32_t count = 0, total = 0;
  EXPECT_EQ(kel148(m, nullptr, 0, &count, &total, 0, nullptr, nullptr, nullptr), 1);  // empty memory
  offer(g.ctx, m, KEL_RULE_INTERVAL, g.X, 5, 2.0);
  offer(g.ctx, m, KEL_RULE_ORDINAL, g.O, 3, 1.0);
  int32_t vars[KEL_WING_LIST], kinds[KEL_WING_LIST], levels[KEL_WING_LIST];
  ASSERT_EQ(kel148(m, nullptr, 0, &count, &total, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(total, 4);
  ASSERT_EQ(kel148(m, nullptr, 0, &count, &total, 1, vars, kinds, levels), 0);
  EXPECT_EQ(total, 4);
  EXPECT_EQ(vars[0], g.X);
  EXPECT_EQ(vars[1], g.O);
  EXPECT_EQ(kinds[0], KEL_RULE_INTERVAL);
  EXPECT_EQ(kinds[1], KEL_RULE_ORDINAL);

  ASSERT_EQ(kel532(g.ctx, 1, 0, nullptr, m), 0);
  KelNode *node = g.node(1);
  int32_t rules = 0;
  ASSERT_EQ(kel154(node, KEL_SUB_MODEL_RULES, &rules), 0);
  EXPECT_EQ(rules, 2);
  void *block = nullptr;
  ASSERT_EQ(kel155(node, KEL_SUB_MODEL, 0, &block), 0);
  auto *model = kel_wreg_get_ptr(block);
  ASSERT_NE(model, nullptr);
  int32_t n = 0, p = 0, U = 0;
  ASSERT_EQ(kel134(model, nullptr, &n, nullptr, nullptr, &p, &U, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(p, 3);  // X: value and missing column; O: one level column
  EXPECT_EQ(U, 4);
  // The node form of the list now reads the same rules.
  ASSERT_EQ(kel148(nullptr, node, 0, &count, &total, 1, vars, kinds, levels), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(total, 4);
  EXPECT_EQ(vars[1], g.O);
  // O's level comes from its rule on the node: below 3 level 1, else level 2 (the reference).
  // y = 1 + 2 X + 4 [O < 3], fitted exactly from four rows.
  int64_t work_bytes = 0;
  ASSERT_EQ(kel142(model, &work_bytes, 2, 0, nullptr, nullptr), 0);
  std::vector<double> work(static_cast<size_t>(work_bytes / 8));
  ASSERT_EQ(kel145(model, work_bytes, work.data()), 0);
  const double rows[][2] = {{1, 1}, {2, 4}, {3, 2}, {5, 5}};
  for (auto &r : rows) {
    const double y = 1 + 2 * r[0] + (r[1] < 3 ? 4 : 0);
    ASSERT_EQ(kel141(model, node, 2, r, y, 1, work.data()), 0);
  }
  ASSERT_EQ(kel144(model, work.data()), 0);
  double *beta = nullptr;
  ASSERT_EQ(kel135(model, nullptr, nullptr, nullptr, nullptr, nullptr, &beta), 0);
  EXPECT_NEAR(beta[0], 1, 1e-9);
  EXPECT_NEAR(beta[1], 2, 1e-9);
  EXPECT_EQ(beta[2], 0);  // no missing X: the missing column is singular
  EXPECT_NEAR(beta[3], 4, 1e-9);
}
