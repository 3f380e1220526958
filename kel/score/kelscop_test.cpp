// Predictions from the reached leaves: a spread observation as the weighted mix of its leaves,
// priors, an empty leaf, interval means and root ASE, the root-only predictions and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "host/host.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/grow/kelregt.h"
#include "kel/rules/kelnlib_testutil.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelneigh.h"

namespace {
using nlibtest::Grown;

constexpr uint64_t kIntervalTarget = 0x1000;

// Root 1 split at X 5 into leaves 2 and 3; the target T has two levels.
struct Tree : Grown {
  int32_t T = 0;
  explicit Tree(uint64_t model_flags = 0) {
    T = variable("T", 0, 2);
    EXPECT_EQ(kel687(ctx->variable_set, T, 2), 0);
    EXPECT_EQ(kel682(ctx->variable_set, T, 0, 8), 0);
    if (model_flags & kIntervalTarget) {
      // The tree's target descriptor becomes an interval one.
      int64_t bytes = 0;
      EXPECT_EQ(kel360(0, 0, 0, &bytes), 0);
      it = dsup_alloc(bytes);
      EXPECT_EQ(kel367(static_cast<KelIntervalTarget *>(it), 0, 0, 0, bytes), 0);
      void *old = target();
      EXPECT_EQ(kel190(ctx->tree, KEL_SLOT_TARGET, it), 0);
      dsup_free(old);
    }
    ctx->model_flags |= model_flags;
    cuts(1, X, {5});
    EXPECT_EQ(kel529(ctx, 1, 0), 0);
    int32_t nodes = 0, leaves = 0;
    EXPECT_EQ(kel962(ctx, &nodes, &leaves), 0);
  }
  // The context of the two class levels (the table's missing level is left out, as the
  // descriptor has two classes).
  KelScoreContext *sc() {
    EXPECT_EQ(kel746(ctx), 0);
    for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
    KelScoreContext *s = ctx->score_context;
    if (s != nullptr && s->level_count > 2) s->level_count = 2;
    return s;
  }
  KelClassTarget *target() {
    void *ct = nullptr;
    EXPECT_EQ(kel183(ctx->tree, KEL_SLOT_TARGET, &ct), 0);
    return static_cast<KelClassTarget *>(ct);
  }
  KelClassTarget *descriptor = nullptr;  // plant 0's, for nodes of later plants
  // Class weights of a node (its training weight their sum).
  void weigh(int32_t id, double a, double b) {
    void *stats = nullptr;
    if (kel155(node(id), KEL_SUB_TARGET_STATS, 0, &stats) != 0 || stats == nullptr) {
      int64_t bytes = 0;
      KelClassTarget *ct = descriptor != nullptr ? descriptor : target();
      ASSERT_EQ(kel479(ct, 0, 0, &bytes), 0);
      void *s = dsup_alloc(bytes);
      ASSERT_EQ(kel484(static_cast<KelClassNodeStats *>(s), ct, 0, 0, bytes), 0);
      ASSERT_EQ(kel170(node(id), KEL_SUB_TARGET_STATS, s, 0, nullptr), 0);
      dsup_free(s);
      ASSERT_EQ(kel155(node(id), KEL_SUB_TARGET_STATS, 0, &stats), 0);
    }
    double *w = nullptr;
    ASSERT_EQ(kel493(static_cast<KelClassNodeStats *>(stats), &w, nullptr, nullptr), 0);
    w[0] = a;
    w[1] = b;
    ngen(id)->train_weight = a + b;
  }
  // Interval statistics of a node from rows of weight 1.
  void rows(int32_t id, std::vector<double> ys) {
    void *s = nullptr;
    if (kel155(node(id), KEL_SUB_TARGET_STATS, 0, &s) != 0 || s == nullptr) {
      int64_t bytes = 0;
      auto *t = static_cast<KelIntervalTarget *>(it);
      ASSERT_EQ(kel330(t, 0, &bytes), 0);
      void *b = dsup_alloc(bytes);
      ASSERT_EQ(kel334(static_cast<KelIntervalNodeStats *>(b), t, 0, 0, bytes), 0);
      ASSERT_EQ(kel170(node(id), KEL_SUB_TARGET_STATS, b, 0, nullptr), 0);
      dsup_free(b);
      ASSERT_EQ(kel155(node(id), KEL_SUB_TARGET_STATS, 0, &s), 0);
    }
    ASSERT_EQ(kel341(static_cast<KelIntervalNodeStats *>(s), 0), 0);
    for (double y : ys) ASSERT_EQ(kel338(static_cast<KelIntervalNodeStats *>(s), 1, y, -1.0, -1, nullptr), 0);
    ASSERT_EQ(kel342(static_cast<KelIntervalNodeStats *>(s)), 0);
    ngen(id)->train_weight = static_cast<double>(ys.size());
  }
  void *it = nullptr;
};

std::vector<double> first(const double *p, int n) { return std::vector<double>(p, p + n); }
void near2(const double *got, double a, double b) {
  EXPECT_NEAR(got[0], a, 1e-15);
  EXPECT_NEAR(got[1], b, 1e-15);
}
}  // namespace

TEST(Predictions, SpreadObservationMixesItsLeavesAndPriors) {
  Tree t;
  t.weigh(1, 7, 5);
  t.weigh(2, 1, 3);
  t.weigh(3, 6, 2);
  KelScoreContext *s = t.sc();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->level_count, 2);
  const int32_t ids[2] = {2, 3};
  const double w[2] = {0.3, 0.7};
  double *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(kel879(t.ctx, nullptr, 2, ids, w, &a, &b, &c), 0);
  // (1,3)/4 and (6,2)/8 weighted 0.3 and 0.7; no prior factors: posteriors equal the proportions.
  near2(b, 0.3 * 0.25 + 0.7 * 0.75, 0.3 * 0.75 + 0.7 * 0.25);
  near2(a, 0.6, 0.4);
  EXPECT_EQ(c, nullptr);
  // N is the unweighted sum of the leaves' counts; two leaves leave the node and leaf unknown.
  EXPECT_EQ(s->values[KEL_SV_N], 12.0);
  EXPECT_EQ(s->values[KEL_SV_NPRIORS], 12.0);
  EXPECT_TRUE(wzmis(s->values[KEL_SV_NODE]));
  EXPECT_TRUE(wzmis(s->values[KEL_SV_LEAF]));

  // Prior factors 3 and 1: (3,3)/6 and (18,2)/20 weighted, proportions unchanged.
  KelClassTarget *ct = t.target();
  double *factors = nullptr;
  kel506(ct, nullptr, nullptr, nullptr, &factors, nullptr, nullptr);
  factors[0] = 3;
  factors[1] = 1;
  ct->flags = (ct->flags | 0x10) & ~0x2u;
  ASSERT_EQ(kel879(t.ctx, nullptr, 2, ids, w, &a, &b, &c), 0);
  near2(a, 0.3 * 0.5 + 0.7 * 0.9, 0.3 * 0.5 + 0.7 * 0.1);
  near2(b, 0.6, 0.4);
  EXPECT_EQ(s->values[KEL_SV_N], 12.0);
  EXPECT_EQ(s->values[KEL_SV_NPRIORS], 26.0);
}

TEST(Predictions, OneLeafAndAnEmptyLeaf) {
  Tree t;
  t.weigh(1, 6, 2);
  t.weigh(2, 1, 3);
  t.weigh(3, 0, 0);  // no training weight: the root predicts for it
  KelScoreContext *s = t.sc();
  ASSERT_NE(s, nullptr);
  const int32_t id2 = 2, id3 = 3;
  const double one = 1.0;
  ASSERT_EQ(kel863(t.ctx, nullptr, 1, &id2, &one), 0);
  near2(kel_score_piece<double>(s, KEL_ST_POSTERIORS), 0.25, 0.75);
  EXPECT_EQ(s->values[KEL_SV_NODE], 2.0);
  EXPECT_EQ(s->values[KEL_SV_LEAF], t.ngen(2)->leaf_number);
  ASSERT_EQ(kel863(t.ctx, nullptr, 1, &id3, &one), 0);
  near2(kel_score_piece<double>(s, KEL_ST_RAW_PROPORTIONS), 0.75, 0.25);
  EXPECT_EQ(s->values[KEL_SV_N], 8.0);
  EXPECT_EQ(s->values[KEL_SV_NODE], 3.0);
  // A weighted leaf whose class weights add up to 0 gives no proportions rather than NaNs.
  t.weigh(2, 0, 0);
  t.ngen(2)->train_weight = 1;
  ASSERT_EQ(kel863(t.ctx, nullptr, 1, &id2, &one), 0);
  near2(kel_score_piece<double>(s, KEL_ST_POSTERIORS), 0, 0);
  near2(kel_score_piece<double>(s, KEL_ST_RAW_PROPORTIONS), 0, 0);
  EXPECT_EQ(s->values[KEL_SV_N], 0.0);
}

TEST(Predictions, IntervalMeansAndRootAse) {
  Tree t(kIntervalTarget);
  t.rows(2, {2, 4});  // mean 3, mean squared deviation 1
  t.rows(3, {10});    // mean 10, deviation 0 (adds no ASE)
  KelScoreContext *s = t.sc();
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->flags & KEL_SC_ONE_PREDICTION);
  const int32_t ids[2] = {2, 3};
  const double w[2] = {0.25, 0.75};
  double *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(kel879(t.ctx, nullptr, 2, ids, w, &a, &b, &c), 0);
  EXPECT_EQ(a, &s->values[KEL_SV_PREDICTED]);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(c, &s->values[KEL_SV_VALIDATED]);
  EXPECT_DOUBLE_EQ(*a, 0.25 * 3 + 0.75 * 10);
  EXPECT_DOUBLE_EQ(s->values[KEL_SV_N], 0.25 * 2 + 0.75 * 1);
  EXPECT_DOUBLE_EQ(s->values[KEL_SV_RASE], std::sqrt(0.25 * 1));
}

TEST(Predictions, Refusals) {
  Tree t;
  t.weigh(1, 6, 2);
  const int32_t id = 1;
  const double one = 1.0;
  // No score context.
  EXPECT_EQ(kel863(t.ctx, nullptr, 1, &id, &one), -390);
  vekhost::clear_conditions();
  KelScoreContext *s = t.sc();
  ASSERT_NE(s, nullptr);
  // Validation results without the descriptor's validation factors.
  s->flags |= KEL_SC_VALIDATION_RUN;
  EXPECT_EQ(kel863(t.ctx, nullptr, 1, &id, &one), -320);
  s->flags &= ~KEL_SC_VALIDATION_RUN;
  // Class predictions without levels.
  s->level_count = 0;
  EXPECT_EQ(kel863(t.ctx, nullptr, 1, &id, &one), -388);
  s->level_count = 2;
  EXPECT_EQ(kel863(t.ctx, nullptr, 1, &id, &one), 0);
  vekhost::clear_conditions();
}

TEST(RootOnlyPredictions, LevelCountsAndDescriptor) {
  Tree t;
  KelScoreContext *s = t.sc();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->target_variable, t.T);
  void *table = nullptr;
  ASSERT_EQ(kel647(t.ctx->variable_set, t.T, &table), 0);
  double *counts = nullptr;
  ASSERT_EQ(kel607(static_cast<KelLevelTable *>(table), nullptr, nullptr, nullptr, &counts, nullptr), 0);
  struct Case {
    double c0, c1;
    int rc;
    double p0, p1;
  } cases[] = {
      {3, 1, 0, 0.75, 0.25},
      {3, 1e-8, 0, 1, 0},  // at or below 1.053671212772351e-08 a count is 0
      {1e-8, 1e-8, 0, 0, 0},
      {3, -1, -316, 0, 0},
  };
  for (const auto &k : cases) {
    counts[0] = k.c0;
    counts[1] = k.c1;
    double *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(KelScoreNoModel(t.ctx, &a, &b, &c), k.rc) << k.c0 << " " << k.c1;
    if (k.rc != 0) continue;
    EXPECT_EQ(first(a, 2), (std::vector<double>{k.p0, k.p1}));
    EXPECT_EQ(first(b, 2), (std::vector<double>{k.p0, k.p1}));
  }
  vekhost::clear_conditions();
  // A descriptor in the real-target slot gives its prior vector.
  KelClassTarget *ct = t.target();
  double *priors = nullptr;
  kel476(ct, nullptr, &priors, nullptr);
  priors[0] = 0.6;
  priors[1] = 0.4;
  ct->flags |= 0x4000;
  ASSERT_EQ(kel189(t.ctx->tree, KEL_SLOT_REAL_TARGET), 0);
  ASSERT_EQ(kel190(t.ctx->tree, KEL_SLOT_REAL_TARGET, ct), 0);
  double *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(KelScoreNoModel(t.ctx, &a, &b, &c), 0);
  EXPECT_EQ(first(a, 2), (std::vector<double>{0.6, 0.4}));
  EXPECT_EQ(first(b, 2), (std::vector<double>{0.6, 0.4}));
  EXPECT_EQ(c, nullptr);
  ASSERT_EQ(kel190(t.ctx->tree, KEL_SLOT_REAL_TARGET, nullptr), 0);
}

TEST(RootOnlyPredictions, IntervalTrainingMean) {
  Tree t(kIntervalTarget);
  t.ctx->tgen->data_totals[KEL_TOTAL_TARGET_MEAN] = 4.5;
  ASSERT_NE(t.sc(), nullptr);
  double *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(KelScoreNoModel(t.ctx, &a, &b, &c), 0);
  EXPECT_EQ(*a, 4.5);
  EXPECT_EQ(b, nullptr);
  EXPECT_TRUE(wzmis(*c));
}

// One tree (a forest of more needs a run made with room for its plants before the first is
// planted): the observation descends, and the averaged blocks hold its leaf's proportions.
TEST(ForestPredictions, DescendsAndAveragesIntoTheBlocks) {
  Tree t;
  t.weigh(1, 7, 5);
  t.weigh(2, 1, 3);
  t.weigh(3, 6, 2);
  t.ctx->tgen->model_kind = KEL_KIND_FOREST;
  t.ctx->tgen->maximum_branches = 2;
  KelScoreContext *s = t.sc();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->accumulator_count, 2 * 3);  // two blocks of the table's three levels
  s->accumulator_count = 2 * 2;            // two blocks of the descriptor's two classes
  std::vector<double> obs(8, 0.0);
  int32_t ids[4];
  double w[4];
  double *a = nullptr, *b = nullptr, *c = nullptr;
  for (double x : {3.0, 7.0}) {
    obs[t.X - 1] = x;
    const int rc = kel86a(t.ctx, obs.data(), 4, ids, w, &a, &b, &c);
    for (const auto &k : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(k);
    ASSERT_EQ(rc, 0);
    const double *acc = kel_score_piece<double>(s, KEL_ST_ACCUMULATOR);
    EXPECT_EQ(a, acc);
    EXPECT_EQ(b, acc + 2);
    EXPECT_EQ(c, nullptr);
    if (x < 5) near2(a, 0.25, 0.75);
    else near2(a, 0.75, 0.25);
    near2(kel_score_piece<double>(s, KEL_ST_POSTERIORS), a[0], a[1]);
    EXPECT_EQ(s->values[KEL_SV_NODE], x < 5 ? 2.0 : 3.0);
  }
  EXPECT_EQ(t.ctx->tgen->current_plant, 0);
  // A run without plants has nothing to average over.
  t.ctx->tgen->plant_count = 0;
  EXPECT_EQ(kel86b(t.ctx, obs.data(), 4, ids, w), -388);
  vekhost::clear_conditions();
  t.ctx->tgen->plant_count = 1;
}
