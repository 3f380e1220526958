// One observation of a forest scored with the trees' weights and the intercept read in: the sums
// start at the intercept, are not divided, and a two-class result is clamped to [0, 1]; a tree of
// weight 0 is passed over; with no tree used an interval target is predicted by the training mean.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kel/score/kelscore.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "syl/front/sylfront_testutil.h"
#include "syl/front/sylscbag.h"
#include "syl/front/sylscore.h"

namespace {

using syltest::in_frame;
using syltest::Step;

std::string two_trees(const char *level) {
  return std::string(" data=kit.train maxtrees=2 seed=3;\n target y / level=") + level +
         ";\n input a b / level=interval;\n score data=kit.train out=kit.s;\n %put s=&syserr;\nquit;\n";
}

// A value vector with a = 12.5 and b = 80, everything else missing.
std::vector<double> row(KelContext *ctx) {
  std::vector<double> v(64, dsup_missing());
  int32_t a = 0, b = 0;
  EXPECT_EQ(kel651(ctx->variable_set, 1, "a", &a), 0);
  EXPECT_EQ(kel651(ctx->variable_set, 1, "b", &b), 0);
  v[a - 1] = 12.5;
  v[b - 1] = 80;
  return v;
}

void set_weights(KelContext *ctx, double intercept, double w1, double w2) {
  KelTgen *g = ctx->tgen;
  g->flag_word4 |= SYL_TGEN_COEFFICIENTS_READ;
  g->initial_value = intercept;
  const double w[2] = {w1, w2};
  for (int32_t p = 0; p < 2; ++p) {
    KelTrov *ov = nullptr;
    ASSERT_EQ(kel559(ctx, p), 0);
    ASSERT_EQ(kel198(ctx->tree, &ov), 0);
    ov->plant_factor = w[p];
  }
  ASSERT_EQ(kel559(ctx, 0), 0);
}

// The event class's posterior of the row: the trees given (1-based, 0 for all).
double event_posterior(KelContext *ctx, const std::vector<double> &v, int32_t tree, int32_t *event) {
  SylScoreContext sc;
  EXPECT_EQ(syl_score_alloc_and_init(ctx, &sc), 0);
  const int32_t list[1] = {tree};
  sc.tree_count = tree > 0 ? 1 : 0;
  sc.tree_list = list;
  EXPECT_EQ(syl_score_bag_do(ctx, &sc, ctx->score_context, v.data()), 0) << vekhost::captured_log();
  *event = sc.event_index;
  const double *post = kel_score_piece<double>(ctx->score_context, KEL_ST_POSTERIORS);
  EXPECT_NEAR(post[0] + post[1], 1.0, 1e-15);
  const double out = sc.event_index >= 0 ? post[sc.event_index] : -1;
  syl_score_destruct(&sc);
  return out;
}

TEST(SylScoreForest, CoefficientsReadIn) {
  Step s(two_trees("binary"), "FOREST");
  ASSERT_TRUE(s.logged("s=0\n")) << s.log;
  KelContext *ctx = s.ctx();
  in_frame([&] {
    const std::vector<double> v = row(ctx);
    int32_t e = -1;
    const double p1 = event_posterior(ctx, v, 1, &e), p2 = event_posterior(ctx, v, 2, &e);
    ASSERT_GE(e, 0);
    // Without coefficients: the mean of the trees.
    EXPECT_DOUBLE_EQ(event_posterior(ctx, v, 0, &e), (p1 + p2) / 2);
    struct Case {
      double intercept, w1, w2, want;
    };
    for (const Case &c : {Case{0.1, 0.3, 0.3, 0.1 + 0.3 * p1 + 0.3 * p2}, Case{0.1, 0.3, 0.0, 0.1 + 0.3 * p1},
                          Case{-3, 0.5, 0.5, 0.0}, Case{3, 0.5, 0.5, 1.0}}) {
      set_weights(ctx, c.intercept, c.w1, c.w2);
      EXPECT_DOUBLE_EQ(event_posterior(ctx, v, 0, &e), c.want) << c.intercept << " " << c.w1 << " " << c.w2;
    }
    vekhost::clear_conditions();
  });
}

TEST(SylScoreForest, NoTreeUsedPredictsTheTrainingMean) {
  // Both trees weigh 0: none is used, and the prediction is the training mean of y (12 ones in 25
  // rows), not the row's own target.
  Step s(two_trees("interval"), "FOREST");
  ASSERT_TRUE(s.logged("s=0\n")) << s.log;
  KelContext *ctx = s.ctx();
  in_frame([&] {
    std::vector<double> v = row(ctx);
    int32_t y = 0;
    ASSERT_EQ(kel651(ctx->variable_set, 1, "y", &y), 0);
    v[y - 1] = 1;
    set_weights(ctx, 0, 0, 0);
    SylScoreContext sc;
    ASSERT_EQ(syl_score_alloc_and_init(ctx, &sc), 0);
    ASSERT_EQ(syl_score_bag_do(ctx, &sc, ctx->score_context, v.data()), 0);
    EXPECT_DOUBLE_EQ(ctx->score_context->values[KEL_SV_PREDICTED], 12.0 / 25);
    syl_score_destruct(&sc);
    vekhost::clear_conditions();
  });
}

TEST(SylScoreForest, ANodeListDoesNotFitAForest) {
  Step s(two_trees("binary"), "FOREST");
  ASSERT_TRUE(s.logged("s=0\n")) << s.log;
  KelContext *ctx = s.ctx();
  in_frame([&] {
    const int32_t nodes[1] = {1};
    EXPECT_EQ(sylsc1(ctx, nullptr, nullptr, nullptr, 0, nullptr, 1, nodes, 0, nullptr, 2, 0, 1, 0, 0, 0), -166);
    vekhost::clear_conditions();
  });
}

}  // namespace
