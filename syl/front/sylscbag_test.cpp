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

// A forest's leaf predictions kept for the scoring pass give what kel863 gives: rows scored one
// after another with one scoring context (leaves met again read back) leave the library's scoring
// context as a fresh context per row does (every leaf through kel863), byte for byte: every value,
// posteriors, raw and validation proportions, votes; class and interval targets.
TEST(SylScoreForest, KeptLeafPredictionsAreTheLibrarys) {
  std::string many = "y,z,a,b\n";
  for (int i = 0; i < 240; ++i) {
    const int a = (i * 7) % 31, b = (i * 13) % 29;
    const char *y = a + b < 20 ? "r" : (a > b ? "s" : "t");
    many += std::string(y) + "," + std::to_string(a * 0.5 + (i % 3)) + "," + std::to_string(a) + "," +
            std::to_string(b) + "\n";
  }
  for (const char *target : {"y / level=nominal", "z / level=interval"}) {
    SCOPED_TRACE(target);
    Step s(std::string(" data=kit.many maxtrees=6 seed=7 leafsize=2 maxdepth=5;\n target ") + target +
               ";\n input a b / level=interval;\n score data=kit.many out=kit.s;\n %put s=&syserr;\nquit;\n",
           "FOREST", "", "", {{"many", many}});
    ASSERT_TRUE(s.logged("s=0\n")) << s.log;
    KelContext *ctx = s.ctx();
    in_frame([&] {
      KelScoreContext *score = ctx->score_context;
      int32_t a = 0, b = 0;
      ASSERT_EQ(kel651(ctx->variable_set, 1, "a", &a), 0);
      ASSERT_EQ(kel651(ctx->variable_set, 1, "b", &b), 0);
      const int32_t L = (score->flags & KEL_SC_ONE_PREDICTION) ? 0 : score->level_count;
      // What a row leaves: every value, then each class piece.
      auto left = [&] {
        std::vector<double> out(score->values, score->values + KEL_SV_COUNT);
        for (int32_t piece : {KEL_ST_POSTERIORS, KEL_ST_RAW_PROPORTIONS, KEL_ST_VALIDATION, KEL_ST_VOTES})
          if (const double *p = kel_score_piece<double>(score, piece); p != nullptr && L > 0)
            out.insert(out.end(), p, p + L);
        return out;
      };
      SylScoreContext kept;
      ASSERT_EQ(syl_score_alloc_and_init(ctx, &kept), 0);
      std::vector<double> v(64, dsup_missing());
      int rows = 0, differ = 0;
      for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < 90; ++i) {
          const int k = pass == 0 ? i : 89 - i;
          v[a - 1] = k % 10 == 9 ? dsup_missing() : (k * 11) % 33 - 1;
          v[b - 1] = (k * 5) % 31 + 0.5;
          ASSERT_EQ(syl_score_bag_do(ctx, &kept, score, v.data()), 0);
          const std::vector<double> from_kept = left();
          SylScoreContext fresh;
          ASSERT_EQ(syl_score_alloc_and_init(ctx, &fresh), 0);
          ASSERT_EQ(syl_score_bag_do(ctx, &fresh, score, v.data()), 0);
          const std::vector<double> from_library = left();
          syl_score_destruct(&fresh);
          ++rows;
          differ += from_kept.size() != from_library.size() ||
                    std::memcmp(from_kept.data(), from_library.data(), 8 * from_kept.size()) != 0;
        }
      EXPECT_NE(kept.leaf_values, nullptr);  // the kept predictions were in use
      EXPECT_EQ(differ, 0) << "of " << rows << " rows";
      syl_score_destruct(&kept);
      vekhost::clear_conditions();
    });
  }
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
