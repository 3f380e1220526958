// The node regression kinds on one node of a small tree: kind 10 fits the target on the node's
// regression input (not on the row's first column) and equals R's lm(weights=) on the node's rows
// (tools/refdata/make_syltreg_ref.R); the node keeps the better fit; kind 13 then scores the node's
// rows with the kept model into its statistics.  A class target's class indexes its factors; a node
// without a model gives kind 13 nothing to do.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/grow/kelregt.h"
#include "kel/grow/kelwreg.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltree_testutil.h"
#include "syl/tasks/syltnrg.h"
#include "syl/tasks/syltreg.h"

namespace {

using syltree::Vars;
using syltree::with_tree;

// Positions: Y 1, X1 (the frequency) 2, X2 3, X3 4, X4 5.
constexpr int32_t kY = 1, kFreq = 2, kX2 = 3, kX3 = 4;
const Vars kVars{4, {4, 16, 16, 16}};

struct Row {
  double y, f, m, x2, x3;
};
const std::vector<Row> kRows = {
    {3.1, 1, 1, 1.0, 5}, {4.7, 2, 1, 2.0, 1}, {2.2, 1, 2, 0.5, 4}, {6.0, 3, 1, 3.0, 2},
    {5.5, 1, 1, 2.5, 7}, {7.9, 2, 1, 4.0, 3}, {4.1, 1, 1, 1.5, 6}, {6.6, 1, 1, 3.5, 0},
};

// lm(y ~ x, weights = f * m): intercept, slope, weighted mean squared residual.
struct Fit {
  int32_t input;
  double intercept, slope, ase;
};
const Fit kOnX2{kX2, 1.5203260869565223, 1.5454347826086954, 0.02896571906354517};
const Fit kOnX3{kX3, 6.1640483383685805, -0.33081570996978854, 2.8507181036486169};

void make_pool(KelContext *ctx) {
  ctx->tgen->memory_size = 4096;  // KiB
  ASSERT_EQ(syl_rday_make_pool(ctx, nullptr, nullptr), 0);
}

// The row of the positions (a position given as unknown holds the missing value).
std::vector<double> row_of(const Row &r, int32_t unknown = 0) {
  std::vector<double> v(8, 0.0);
  v[kY - 1] = r.y;
  v[kFreq - 1] = r.f;
  v[kX2 - 1] = r.x2;
  v[kX3 - 1] = r.x3;
  if (unknown >= 1) v[static_cast<size_t>(unknown - 1)] = dsup_missing();
  return v;
}

// Kind 10 on node 3 over the rows (and one row without a regressor value); the second end step's
// result.
int fit_node(KelContext *ctx, int32_t input, std::vector<double> &block) {
  int64_t bytes = 0, extra = 0;
  EXPECT_EQ(syl633(ctx, SYL_TREG_BY_TARGET, 1000, &bytes, &extra), 0);
  block.assign(static_cast<size_t>(bytes / 8), 0.0);
  auto *t = reinterpret_cast<SylRegressionTask *>(block.data());
  EXPECT_EQ(syl637(t, bytes, ctx, SYL_TREG_BY_TARGET, kFreq, kY, 1000, 1, input), 0);
  EXPECT_EQ(t->type, SYL_TREG_LEAST_SQUARES);
  EXPECT_EQ(syl_treg_init_wreg(t), 0);
  int32_t positions[3] = {0, 0, 0}, count = 0;
  EXPECT_EQ(syl636(t, 3, positions, &count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(positions[0], input);  // the regressor is listed first
  KelNode *node = syltree::node(ctx, 3);
  for (const Row &r : kRows) EXPECT_EQ(syl630(t, node, row_of(r).data(), r.m), 0);
  EXPECT_EQ(syl630(t, node, row_of(kRows[0], input).data(), 1.0), 0);  // skipped by the model
  EXPECT_EQ(t->observations, 9);
  EXPECT_DOUBLE_EQ(t->weight_sum, 13);
  EXPECT_EQ(syl635(t), 0);
  const int result = syl639(t, node);
  EXPECT_FALSE(t->flags & SYL_TREG_MODEL_HELD);
  return result;
}

KelNodeRegressionModel *node_model(KelContext *ctx) {
  void *model = nullptr;
  EXPECT_EQ(kel155(syltree::node(ctx, 3), KEL_SUB_MODEL, 0, &model), 0);
  return kel_wreg_get_ptr(model);
}

void expect_model(KelContext *ctx, const Fit &f) {
  KelNodeRegressionModel *m = node_model(ctx);
  ASSERT_NE(m, nullptr);
  int32_t *variables = nullptr;
  double *beta = nullptr;
  ASSERT_EQ(kel135(m, nullptr, nullptr, &variables, nullptr, nullptr, &beta), 0);
  EXPECT_EQ(variables[0], f.input);
  EXPECT_NEAR(beta[0], f.intercept, 1e-10);
  EXPECT_NEAR(beta[1], f.slope, 1e-10);
  double ase = 0;
  ASSERT_EQ(kel134(m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &ase), 0);
  EXPECT_NEAR(ase, f.ase, 1e-10);
}

// The target and the node's statistics with room for a node model's figures.
void model_statistics(KelContext *ctx, int32_t id) {
  void *old = nullptr;
  ASSERT_EQ(kel183(ctx->tree, KEL_SLOT_TARGET, &old), 0);
  int64_t bytes = 0;
  ASSERT_EQ(kel360(0, 0, 1, &bytes), 0);
  void *target = dsup_alloc(bytes);
  ASSERT_EQ(kel367(static_cast<KelIntervalTarget *>(target), 0, 0, 1, bytes), 0);
  ASSERT_EQ(kel190(ctx->tree, KEL_SLOT_TARGET, target), 0);
  dsup_free(old);
  ASSERT_EQ(kel330(static_cast<KelIntervalTarget *>(target), 1, &bytes), 0);
  void *block = dsup_alloc(bytes);
  ASSERT_EQ(kel334(static_cast<KelIntervalNodeStats *>(block), static_cast<KelIntervalTarget *>(target), 0, 1, bytes), 0);
  KelNode *node = syltree::node(ctx, id);
  ASSERT_EQ(kel152(node, KEL_SUB_TARGET_STATS, 0), 0);
  ASSERT_EQ(kel170(node, KEL_SUB_TARGET_STATS, block, -1, nullptr), 0);
}

// A kind-10 record of the node regression on x2 of a class target whose adjusted class
// frequencies are the given factors, its model held.  (The fixture's target has no level table to
// size by: the record's own bytes.)
void class_task(KelContext *ctx, const std::vector<double> &factors, std::vector<double> &block,
                SylRegressionTask **out) {
  void *descriptor = nullptr;
  double *adjusted = nullptr;
  ASSERT_EQ(kel183(ctx->tree, KEL_SLOT_TARGET, &descriptor), 0);
  auto *ct = static_cast<KelClassTarget *>(descriptor);
  ct->flags |= KEL_CLAT_AFACT_VALID;
  ASSERT_EQ(kel506(ct, nullptr, nullptr, &adjusted, nullptr, nullptr, nullptr), 0);
  for (size_t k = 0; k < factors.size(); ++k) adjusted[k] = factors[k];
  const auto bytes = static_cast<int64_t>(kel731(sizeof(SylRegressionTask)));
  block.assign(static_cast<size_t>(bytes / 8), 0.0);
  auto *t = reinterpret_cast<SylRegressionTask *>(block.data());
  ASSERT_EQ(syl637(t, bytes, ctx, SYL_TREG_BY_TARGET, kFreq, kY, 100, 1, kX2), 0);
  ASSERT_EQ(t->type, SYL_TREG_LOGISTIC);
  ASSERT_EQ(t->class_count, static_cast<int32_t>(factors.size()));
  ASSERT_EQ(syl_treg_init_wreg(t), 0);
  *out = t;
}

TEST(SylRegressionTask, FitsTheRegressionInputAsWeightedLeastSquaresAndKeepsTheBetterFit) {
  // Either input first: the node takes the first fit and then only a smaller error.
  for (const Fit *first : {&kOnX2, &kOnX3}) {
    with_tree(kVars, 0, [&](KelContext *ctx) {
      make_pool(ctx);
      std::vector<double> block;
      EXPECT_EQ(fit_node(ctx, first->input, block), 0);  // a node without a model takes it
      expect_model(ctx, *first);
      const Fit &other = first == &kOnX2 ? kOnX3 : kOnX2;
      EXPECT_EQ(fit_node(ctx, other.input, block), first == &kOnX2 ? 1 : 0);
      expect_model(ctx, kOnX2);
      EXPECT_EQ(fit_node(ctx, kX2, block), 1);  // an equal error keeps the node's own
      int32_t models = 0;
      EXPECT_EQ(kel154(syltree::node(ctx, 3), KEL_SUB_MODEL, &models), 0);
      EXPECT_EQ(models, 1);
      EXPECT_EQ(ctx->pass_pool_in_use, 0);  // model and training areas went back each time
    });
  }
}

TEST(SylNodeRegressionTask, ScoresTheNodesRowsWithItsModel) {
  with_tree(kVars, 0, [&](KelContext *ctx) {
    make_pool(ctx);
    std::vector<double> fit;
    ASSERT_EQ(fit_node(ctx, kX2, fit), 0);
    model_statistics(ctx, 3);
    int64_t bytes = 0, pool = -1;
    ASSERT_EQ(syl652(ctx, &bytes, &pool), 0);
    EXPECT_EQ(pool, 0);
    std::vector<double> block(static_cast<size_t>(bytes / 8));
    auto *t = reinterpret_cast<SylNodeRegressionTask *>(block.data());
    KelNode *node = syltree::node(ctx, 3);
    ASSERT_EQ(syl656(t, bytes, ctx, node, 0, kFreq, kY, kX2, 1), 0);
    for (const Row &r : kRows) ASSERT_EQ(syl650(t, node, row_of(r).data(), r.m), 0);
    ASSERT_EQ(syl650(t, node, row_of(kRows[0], kX2).data(), 1.0), 0);  // no prediction: left out
    ASSERT_EQ(syl654(ctx, t), 0);
    void *stats = nullptr;
    ASSERT_EQ(kel155(node, KEL_SUB_TARGET_STATS, 0, &stats), 0);
    double total = 0, prediction = 0, squared = 0;
    ASSERT_EQ(kel340(static_cast<KelIntervalNodeStats *>(stats), &total, &prediction, &squared, nullptr), 0);
    EXPECT_DOUBLE_EQ(total, 13);
    EXPECT_NEAR(squared, kOnX2.ase, 1e-10);  // the fit's weighted mean squared residual
    // Weighted least squares with an intercept: the predictions average to the target's mean.
    double wy = 0;
    for (const Row &r : kRows) wy += r.f * r.m * r.y;
    EXPECT_NEAR(prediction, wy / 13, 1e-10);
  });
}

TEST(SylNodeRegressionTask, NodeWithoutModelHasNothingToScore) {
  with_tree(kVars, 0, [&](KelContext *ctx) {
    make_pool(ctx);
    int64_t bytes = 0;
    ASSERT_EQ(syl652(ctx, &bytes, nullptr), 0);
    std::vector<double> block(static_cast<size_t>(bytes / 8));
    auto *t = reinterpret_cast<SylNodeRegressionTask *>(block.data());
    KelNode *node = syltree::node(ctx, 3);
    EXPECT_EQ(syl656(t, bytes, ctx, node, 0, kFreq, kY, kX2, 1), 1);
    EXPECT_EQ(syl650(t, node, row_of(kRows[0]).data(), 1.0), -387);
    EXPECT_EQ(syl654(ctx, t), -387);
    EXPECT_EQ(syl653(t), 0);
  });
}

TEST(SylRegressionTask, ClassIndexesItsFactorAndMustBeALevel) {
  with_tree(kVars, 3, [&](KelContext *ctx) {
    make_pool(ctx);
    void *descriptor = nullptr;
    double *adjusted = nullptr;
    ASSERT_EQ(kel183(ctx->tree, KEL_SLOT_TARGET, &descriptor), 0);
    auto *ct = static_cast<KelClassTarget *>(descriptor);
    EXPECT_EQ(kel506(ct, nullptr, nullptr, &adjusted, nullptr, nullptr, nullptr), -316);  // not yet computed
    const std::vector<double> factors = {0.5, 1.0, 2.0};
    std::vector<double> block;
    SylRegressionTask *t = nullptr;
    ASSERT_NO_FATAL_FAILURE(class_task(ctx, factors, block, &t));
    KelNode *node = syltree::node(ctx, 3);
    double expected = 0;
    for (size_t i = 0; i < kRows.size(); ++i) {
      Row r = kRows[i];
      r.y = static_cast<double>(i % 3);
      ASSERT_EQ(syl630(t, node, row_of(r).data(), r.m), 0);
      expected += r.f * r.m * factors[i % 3];
    }
    EXPECT_NEAR(t->weight_sum, expected, 1e-12);
    Row r = kRows[0];
    for (double none : {dsup_missing(), std::nan("")}) {  // no class: nothing added
      r.y = none;
      EXPECT_EQ(syl630(t, node, row_of(r).data(), 1.0), 0);
    }
    EXPECT_NEAR(t->weight_sum, expected, 1e-12);
    for (double bad : {3.0, -1.0}) {
      r.y = bad;
      EXPECT_EQ(syl630(t, node, row_of(r).data(), 1.0), -388) << bad;
    }
    EXPECT_EQ(t->observations, 12);  // every row offered counts
    EXPECT_EQ(syl634(t), 0);
    EXPECT_EQ(ctx->pass_pool_in_use, 0);
  });
}

// A two-class target: the node's logistic model on its regression input has one coefficient (no
// intercept; the last class with weight is the reference), fitted on weight x class factor, and
// equals R's glm(binomial) of the first class on x2 with those weights (make_syltreg_ref.R).  A row
// without a regressor value or without a class adds nothing.
TEST(SylRegressionTask, TwoClassesFitTheLogitOfTheFirstClassAsRGlm) {
  with_tree(kVars, 2, [&](KelContext *ctx) {
    make_pool(ctx);
    std::vector<double> block;
    SylRegressionTask *t = nullptr;
    ASSERT_NO_FATAL_FAILURE(class_task(ctx, {0.8, 1.25}, block, &t));
    KelNode *node = syltree::node(ctx, 3);
    const double classes[] = {0, 1, 0, 1, 1, 0, 1, 0};
    for (size_t i = 0; i < kRows.size(); ++i) {
      Row r = kRows[i];
      r.y = classes[i];
      ASSERT_EQ(syl630(t, node, row_of(r).data(), r.m), 0);
    }
    Row r = kRows[0];
    r.y = 1;
    ASSERT_EQ(syl630(t, node, row_of(r, kX2).data(), 1.0), 0);
    r.y = dsup_missing();
    ASSERT_EQ(syl630(t, node, row_of(r).data(), 1.0), 0);
    EXPECT_NEAR(t->weight_sum, 13.55, 1e-12);
    ASSERT_EQ(syl635(t), 0);
    ASSERT_EQ(syl639(t, node), 0);  // the node had no model
    KelNodeRegressionModel *m = node_model(ctx);
    ASSERT_NE(m, nullptr);
    double *beta = nullptr;
    ASSERT_EQ(kel135(m, nullptr, nullptr, nullptr, nullptr, nullptr, &beta), 0);
    const double slope = -0.24085521991564984;
    EXPECT_NEAR(beta[0], slope, 1e-9 * std::fabs(slope));
    double ase = 0;
    ASSERT_EQ(kel134(m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &ase), 0);
    EXPECT_NEAR(ase, 0.45195309281364165, 1e-9);
    double p[2] = {0, 0}, x = 3.0;
    ASSERT_EQ(kel139(m, nullptr, 1, &x, 2, p, nullptr), 0);
    EXPECT_NEAR(p[0], 1 / (1 + std::exp(-slope * x)), 1e-9);
    EXPECT_NEAR(p[0] + p[1], 1.0, 1e-15);
    EXPECT_EQ(ctx->pass_pool_in_use, 0);
  });
}

}  // namespace
