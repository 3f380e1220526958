// Predictions of a boosted model: F over the plants in use with the training cache, one plant's
// contribution with spread rows, infinite leaves and plant weights, and the two-class and
// multi-class posteriors with their guards and fallbacks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "dsup/vekds.h"
#include "kel/boost/kelgbm.h"
#include "kel/boost/kelgbm_testutil.h"
#include "kel/score/kelflat.h"

using gbmtest::Boosted;
using gbmtest::Spec;

namespace {

const double kH = std::bit_cast<double>(0x7FDFFFFFFFFFFFFEull);

KelTrov *overview_of(Boosted &r, int32_t plant) {
  EXPECT_EQ(kel559(r.ctx, plant), 0);
  KelTrov *ov = nullptr;
  EXPECT_EQ(kel198(r.ctx->tree, &ov), 0);
  return ov;
}

// Five root-only plants whose roots hold 1, 2, 3, 4, 5; F0 0.25 and shrinkage 0.5.
struct FivePlants : Boosted {
  std::vector<int32_t> roots;
  KelBoostModel *m = nullptr;
  FivePlants() : Boosted(Spec{.rows = 3}) {
    roots.push_back(root());
    for (int i = 1; i < 5; ++i) roots.push_back(root(true));
    for (int i = 0; i < 5; ++i) ngen(roots[static_cast<size_t>(i)])->gamma = i + 1;
    g->shrinkage = 0.5;
    m = model();
    const double f0 = 0.25;
    EXPECT_EQ(KelGbmSetInitialF(m, 1, &f0), 0);
  }
  double F(int64_t observation) {
    std::vector<double> row = this->row(1, 0);
    double f = -1;
    EXPECT_EQ(kel_gbm_compute_f(ctx, m, row.data(), 0, observation, &f), 0);
    return f;
  }
};

}  // namespace

TEST(KelGbmPredict, TrainingSumsAllButTheNewestPlantAndCachesIt) {
  FivePlants r;
  EXPECT_EQ(r.F(0), 0.25 + 0.5 * (1 + 2 + 3 + 4));
  EXPECT_EQ(r.m->cache_markers[0], 3);
  EXPECT_EQ(r.m->cache_values[0], 5.25);
  r.ngen(r.roots[0])->gamma = 100;
  EXPECT_EQ(r.F(0), 5.25);                                 // from the cache
  EXPECT_EQ(r.F(-1), 0.25 + 0.5 * (100 + 2 + 3 + 4));      // no cache without an observation
  EXPECT_EQ(r.g->current_plant, 4);                        // the plant stack put it back
  r.m->flags |= KEL_GBM_TRAINED;
  r.g->selected_iteration = 1;
  EXPECT_EQ(r.F(0), 0.25 + 0.5 * (100 + 2));                // the chosen iteration, no cache
  r.g->selected_iteration = -1;
  EXPECT_EQ(r.F(0), 0.25 + 0.5 * (100 + 2 + 3 + 4 + 5));
  // F by iteration: F0, then each plant's contribution.
  std::vector<double> row = r.row(1, 0), out(4, -1);
  EXPECT_EQ(KelGbmComputeFByIteration(r.ctx, r.m, row.data(), 0, 4, out.data()), 0);
  EXPECT_EQ(out, (std::vector<double>{0.25, 50, 1, 1.5}));
  // Without an initial value F is 0.
  EXPECT_EQ(KelGbmClearInitialF(r.m), 0);
  EXPECT_EQ(r.F(0), 0.0);
  EXPECT_EQ(KelGbmComputeFByIteration(r.ctx, r.m, row.data(), 0, 4, out.data()), -387);
  vekhost::clear_conditions();
}

TEST(KelGbmPredict, InfiniteLeavesAndPlantWeights) {
  FivePlants r;
  r.m->flags |= KEL_GBM_TRAINED;
  r.ngen(r.roots[2])->gamma = std::bit_cast<double>(vek_special_missing_bits('I'));
  EXPECT_EQ(r.F(-1), kH);
  r.ngen(r.roots[2])->gamma = std::bit_cast<double>(vek_special_missing_bits('M'));
  EXPECT_EQ(r.F(-1), -kH);
  r.ngen(r.roots[2])->gamma = 3;
  // Each plant weighted: weight 0 is skipped, weight 2 doubles.
  r.g->flag_word1 |= 0x2;
  overview_of(r, 1)->plant_factor = 0;
  overview_of(r, 3)->plant_factor = 2;
  EXPECT_EQ(r.F(-1), 0.25 + 0.5 * (1 + 3 + 2 * 4 + 5));
}

TEST(KelGbmPredict, SpreadRowsReachSeveralLeavesBeyondTheLeafArrays) {
  // Depth 0 sizes the leaf arrays for one leaf; a row with x missing is spread over both leaves.
  Boosted r({.rows = 3, .depth = 0});
  const int32_t first = r.split(r.root(), 0);
  r.ngen(first)->gamma = -1;
  r.ngen(first + 1)->gamma = 3;
  KelRule *rule = nullptr;
  ASSERT_EQ(kel155(r.node(r.root()), KEL_SUB_RULES, 0, reinterpret_cast<void **>(&rule)), 0);
  ASSERT_EQ(kel124(rule, 1, 0.25), 0);
  ASSERT_EQ(kel124(rule, 2, 0.75), 0);
  ASSERT_EQ(kel55a(r.ctx, nullptr), 0);  // the plant being grown
  KelBoostModel *m = r.model();
  EXPECT_EQ(m->leaf_capacity, 1);
  const double f0 = 0;
  ASSERT_EQ(KelGbmSetInitialF(m, 1, &f0), 0);
  struct Case {
    double x, want;
  } cases[] = {{-5, -1}, {5, 3}, {dsup_missing(), 0.25 * -1 + 0.75 * 3}};
  for (const Case &c : cases) {
    std::vector<double> row = r.row(c.x, 0);
    double f = 0;
    ASSERT_EQ(kel_gbm_compute_f(r.ctx, m, row.data(), 0, -1, &f), 0);
    EXPECT_EQ(f, c.want) << c.x;
  }
  EXPECT_EQ(m->leaf_capacity, 2);
}

TEST(KelGbmPredict, TwoClassPosteriors) {
  Boosted r({.classes = 2, .rows = 3, .proportions = {0.8, 0.2}});
  KelBoostModel *m = r.model();
  struct Case {
    double f, p1;
  } cases[] = {
      {0, 0.5},
      {22.5, 1 / (std::exp(-45.0) + 1)},
      {22.6, 1},
      {-22.5, 2.8625185805493937e-20},
      {-22.6, 0},
      {kH, 0.2},
      {-kH, 0.2},
  };
  for (const Case &c : cases) {
    double a[2], w[2];
    EXPECT_EQ(kel_gbm_predict_2_given_f(m, c.f, a, w), 0);
    EXPECT_DOUBLE_EQ(w[1], c.p1) << c.f;
    EXPECT_DOUBLE_EQ(w[0], 1 - c.p1) << c.f;
    EXPECT_DOUBLE_EQ(a[1], c.p1) << c.f;  // untrained: no adjustment
  }
  // Trained with adjustment factors 2 and 0.5: 0.5 x 2 against 0.5 x 0.5.
  double factors[2] = {2, 0.5};
  m->adjust_factors = factors;
  m->flags |= KEL_GBM_TRAINED;
  double a[2], w[2];
  kel_gbm_predict_2_given_f(m, 0, a, w);
  EXPECT_DOUBLE_EQ(a[0], 0.8);
  EXPECT_DOUBLE_EQ(w[0], 0.5);
  m->flags |= KEL_GBM_NO_ADJUST;
  kel_gbm_predict_2_given_f(m, 0, a, w);
  EXPECT_DOUBLE_EQ(a[0], 0.5);
  m->adjust_factors = nullptr;
  // kel376: the two levels' posteriors of one observation add up to 1.
  r.ngen(r.root())->gamma = 0;  // the one plant adds nothing
  const double f0 = 0.3;
  ASSERT_EQ(KelGbmSetInitialF(m, 1, &f0), 0);
  std::vector<double> row = r.row(0, 1);
  double p0 = 0, p1 = 0, raw = 0;
  ASSERT_EQ(kel376(r.ctx, m, row.data(), 0, -1, &p0, &raw), 0);
  ASSERT_EQ(kel376(r.ctx, m, row.data(), 1, -1, &p1, nullptr), 0);
  EXPECT_DOUBLE_EQ(p1, 1 / (1 + std::exp(-0.6)));
  EXPECT_EQ(p1, 1 - p0);
  EXPECT_EQ(raw, p0);
  EXPECT_EQ(kel376(r.ctx, m, row.data(), 2, -1, &p1, nullptr), -323);
  vekhost::clear_conditions();
}

TEST(KelGbmPredict, MultiClassPosteriors) {
  Boosted r({.classes = 3, .rows = 3, .proportions = {0.5, 0.3, 0.2}});
  KelBoostModel *m = r.model();
  const double l2 = std::log(2.0);
  struct Case {
    std::vector<double> f, raw;
  } cases[] = {
      {{50, 50, 0}, {0.5, 0.3, 0.2}},     // two large: the proportions
      {{-50, -50, -50}, {0.5, 0.3, 0.2}}, // none usable
      {{50, 0, 0}, {1, 0, 0}},
      {{0, l2, 0}, {0.25, 0.5, 0.25}},
      {{0, 0, kH}, {0.5 / 1.2, 0.5 / 1.2, 0.2 / 1.2}},
  };
  for (const Case &c : cases) {
    for (int j = 0; j < 3; ++j) kel_gbm_class_f(m)[j] = c.f[static_cast<size_t>(j)];
    double a[3], w[3];
    EXPECT_EQ(kel_gbm_predict_k_given_f(m, a, w), 0);
    for (int j = 0; j < 3; ++j) {
      EXPECT_DOUBLE_EQ(w[j], c.raw[static_cast<size_t>(j)]) << c.f[0] << " " << j;
      EXPECT_DOUBLE_EQ(a[j], c.raw[static_cast<size_t>(j)]) << j;  // priors = proportions here
    }
  }
  // kel376 and kel375 from the per-class initial values.
  const double f0[3] = {0, l2, 0};
  ASSERT_EQ(KelGbmSetInitialF(m, 3, f0), 0);
  std::vector<double> row = r.row(0, 1);
  double p = 0;
  ASSERT_EQ(kel376(r.ctx, m, row.data(), 1, -1, &p, nullptr), 0);
  EXPECT_DOUBLE_EQ(p, 0.5);
  double raw[3];
  ASSERT_EQ(kel375(r.ctx, m, row.data(), 3, -1, nullptr, raw), 0);
  EXPECT_DOUBLE_EQ(raw[2], 0.25);
  EXPECT_EQ(kel375(r.ctx, m, row.data(), 4, -1, nullptr, raw), -323);
  Boosted one({.classes = 1, .rows = 3});
  double adj = 0;
  ASSERT_EQ(kel376(one.ctx, one.model(), row.data(), 0, -1, &adj, &p), 0);
  EXPECT_EQ(adj, 1.0);
  EXPECT_EQ(p, 1.0);
  vekhost::clear_conditions();
}

// ----- working targets of the plant being grown ------------------------------------------------------------------

namespace {

double working_target(Boosted &r, KelBoostModel *m, double y, int64_t observation) {
  std::vector<double> row = r.row(0, y);
  EXPECT_EQ(kel380(r.ctx, m, row.data(), observation), 0);
  return row[static_cast<size_t>(r.P - 1)];
}

}  // namespace

TEST(KelGbmWorkingTarget, KeptForItsPlantAndMadeAgainForTheNextOrNewInitialValues) {
  // Squared loss, plant 4 being grown: F = 0.25 + 0.5 x (1 + 2 + 3 + 4) = 5.25.
  FivePlants r;
  r.g->boost_loss = KEL_GBM_LOSS_SQUARED;
  EXPECT_EQ(working_target(r, r.m, 10, 0), 10 - 5.25);
  EXPECT_EQ(working_target(r, r.m, 10, 1), 10 - 5.25);
  EXPECT_EQ(working_target(r, r.m, 10, 0), 10 - 5.25);  // every pass of the plant
  // The next plant sums plant 4 (5 x 0.5) as well.
  ASSERT_EQ(kel55a(r.ctx, nullptr), 0);
  EXPECT_EQ(working_target(r, r.m, 10, 0), 10 - 7.75);
  EXPECT_EQ(working_target(r, r.m, 12, 2), 12 - 7.75);

  // The first plant: raw targets until the initial value is known, then y - F0 for each F0 set.
  Boosted one({.rows = 3});
  one.g->boost_loss = KEL_GBM_LOSS_SQUARED;
  KelBoostModel *m = one.model();
  EXPECT_EQ(working_target(one, m, 4, 0), 4.0);
  for (double f0 : {0.25, 1.0, 0.25}) {
    ASSERT_EQ(KelGbmSetInitialF(m, 1, &f0), 0);
    EXPECT_EQ(working_target(one, m, 4, 0), 4 - f0) << f0;
    EXPECT_EQ(working_target(one, m, 4, 0), 4 - f0) << f0;
  }
  ASSERT_EQ(KelGbmClearInitialF(m), 0);
  EXPECT_EQ(working_target(one, m, 4, 0), 4.0);
}

TEST(KelGbmWorkingTarget, EachClassOfAnIterationKeepsItsOwn) {
  // Three classes, three plants grown together from F0 = 0: p = 1/3, r = [y = k] - 1/3.
  Boosted r({.classes = 3, .rows = 2});
  r.g->boost_loss = KEL_GBM_LOSS_MULTI;
  r.g->trees_per_iteration = 3;
  r.root(true);
  r.root(true);
  KelBoostModel *m = r.model();
  const double zeros[3] = {0, 0, 0};
  ASSERT_EQ(KelGbmSetInitialF(m, 3, zeros), 0);
  const double third = 1.0 / 3;
  for (int32_t plant : {0, 1, 2, 2, 0, 1}) {
    ASSERT_EQ(kel559(r.ctx, plant), 0);
    EXPECT_DOUBLE_EQ(working_target(r, m, 1, 0), (plant == 1) - third) << plant;
    EXPECT_DOUBLE_EQ(working_target(r, m, 2, 1), (plant == 2) - third) << plant;
  }
}

TEST(KelGbmWorkingTarget, WithoutRoomEveryPassComputesIt) {
  FivePlants r;
  r.g->boost_loss = KEL_GBM_LOSS_SQUARED;
  vekhost::HostPool *pool = vekhost::proc_pool();
  pool->refuse_request = pool->stats.requests + 1;  // the slots' first block
  pool->refuse_once = true;
  EXPECT_EQ(working_target(r, r.m, 10, 0), 10 - 5.25);
  pool->refuse_request = -1;
  pool->refuse_once = false;
  EXPECT_NE(r.m->flags & KEL_GBM_NO_TARGETS, 0u);
  EXPECT_EQ(r.m->target_plants, nullptr);
  r.ngen(r.roots[4])->gamma = 7;
  ASSERT_EQ(kel55a(r.ctx, nullptr), 0);
  EXPECT_EQ(working_target(r, r.m, 10, 0), 10 - (5.25 + 3.5));
  EXPECT_EQ(working_target(r, r.m, 10, 0), 10 - (5.25 + 3.5));
  EXPECT_TRUE(vekhost::pending_conditions().empty());
}

// The working targets made eight rows at a time (kel_gbm_fresh_targets) are kel380's, bit for bit,
// and kept as it keeps them: the two-class loss at F of 0, beside the exp guard on either side,
// saturated (the stored proportion), large and small, rows of either class; the squared loss
// alike.  Each observation's F through the plant before is put in its cache, so that the rows'
// F differ although the plants are roots alone.
TEST(KelGbmWorkingTarget, TargetsMadeTogetherAreKel380s) {
  // The last two rows have no F in the cache: theirs is F0 and the first plant's 1.5, kept then.
  const double Fs[] = {0, 0.3, -0.3, 22.5, 22.6, -22.5, -22.6, kH, -kH, 4.75, -1e-17, 700, 1e-12, 0, 0};
  constexpr int64_t kRows = sizeof(Fs) / sizeof(Fs[0]), kWalked = 2;
  for (const int32_t loss : {KEL_GBM_LOSS_TWO_CLASS, KEL_GBM_LOSS_SQUARED}) {
    const bool two = loss == KEL_GBM_LOSS_TWO_CLASS;
    auto y_of = [&](int64_t j) { return two ? static_cast<double>(j % 2) : 0.5 * static_cast<double>(j) - 2; };
    // Two plants, the second being grown; F0 0.25; F through the first from the cache.  kept:
    // each observation's target, the plant it is kept for and its cached F, as left behind.
    auto run = [&](bool together, std::vector<double> *targets, std::vector<double> *kept) {
      Boosted r({.classes = two ? 2 : 0, .rows = kRows, .proportions = {0.8, 0.2}});
      r.ngen(r.root())->gamma = 1.5;
      r.root(true);
      r.g->boost_loss = loss;
      KelBoostModel *m = r.model();
      const double f0 = 0.25;
      ASSERT_EQ(KelGbmSetInitialF(m, 1, &f0), 0);
      for (int64_t j = 0; j < kRows; ++j) {
        m->cache_markers[j] = j < kRows - kWalked ? 0 : -1;
        m->cache_values[j] = Fs[j];
      }
      std::vector<std::vector<double>> rows;
      for (int64_t j = 0; j < kRows; ++j) rows.push_back(r.row(0, y_of(j)));
      if (together) {
        KelGbmKeptTargets t{};
        ASSERT_EQ(kel_gbm_kept_targets(r.ctx, m, &t), 0);
        ASSERT_NE(t.fresh_model, nullptr);
        ASSERT_FALSE(t.unbegun);
        ASSERT_EQ(t.last, 0);
        for (int64_t from = 0; from < kRows; from += KEL_GBM_FRESH_AT_ONCE) {
          const auto n = static_cast<int32_t>(std::min<int64_t>(KEL_GBM_FRESH_AT_ONCE, kRows - from));
          double *at[KEL_GBM_FRESH_AT_ONCE];
          int64_t js[KEL_GBM_FRESH_AT_ONCE];
          bool made[KEL_GBM_FRESH_AT_ONCE];
          for (int32_t k = 0; k < n; ++k) {
            at[k] = rows[static_cast<size_t>(from + k)].data();
            js[k] = from + k;
          }
          kel_gbm_fresh_targets(t, at, js, n, made);
          for (int32_t k = 0; k < n; ++k) ASSERT_TRUE(made[k]) << from + k;
        }
      } else {
        for (int64_t j = 0; j < kRows; ++j) ASSERT_EQ(kel380(r.ctx, m, rows[static_cast<size_t>(j)].data(), j), 0);
      }
      for (int64_t j = 0; j < kRows; ++j) {
        targets->push_back(rows[static_cast<size_t>(j)][static_cast<size_t>(r.P - 1)]);
        kept->insert(kept->end(), {m->target_values[j], static_cast<double>(m->target_plants[j]),
                                   static_cast<double>(m->cache_markers[j]), m->cache_values[j]});
      }
    };
    std::vector<double> want, got, want_kept, got_kept;
    run(false, &want, &want_kept);
    run(true, &got, &got_kept);
    ASSERT_EQ(got.size(), want.size());
    for (size_t j = 0; j < want.size(); ++j)
      EXPECT_EQ(std::bit_cast<uint64_t>(got[j]), std::bit_cast<uint64_t>(want[j]))
          << "loss " << loss << " F " << Fs[j] << ": " << got[j] << " against " << want[j];
    for (size_t k = 0; k < want_kept.size(); ++k)
      EXPECT_EQ(std::bit_cast<uint64_t>(got_kept[k]), std::bit_cast<uint64_t>(want_kept[k])) << loss << " " << k;
    // The cases reach what they are meant to (the first level's posterior p; class 0's target
    // -2(1 - p), class 1's 2p): F 0 gives p = 0.5; past the exp guard p is 0 or 1 exactly;
    // saturated F takes the stored proportions (p = 1 - 0.2).
    EXPECT_EQ(want_kept[4 * (kRows - 1) + 3], 0.25 + 1.5);
    if (two) {
      EXPECT_EQ(want[0], -1.0);
      EXPECT_EQ(want[4], -2.0);                                             // F 22.6, class 0: p 0
      EXPECT_EQ(std::bit_cast<uint64_t>(want[6]), std::bit_cast<uint64_t>(-0.0));  // F -22.6, class 0: p 1
      EXPECT_EQ(want[7], 2 * (1 - 0.2));                                    // F kH, class 1
    } else {
      EXPECT_EQ(want[1], y_of(1) - 0.3);
    }
  }
}

// SCORE's pass reads each tree's leaf and value from its table: F as the general descent gives it,
// with plant weights (0 skips a plant), an infinite leaf and the chosen iteration.
TEST(KelGbmPredict, ThePassTablesGiveTheGeneralF) {
  FivePlants r;
  r.m->flags |= KEL_GBM_TRAINED;
  r.g->flag_word1 |= 0x2;
  overview_of(r, 1)->plant_factor = 0;
  overview_of(r, 3)->plant_factor = 2;
  const double I = std::bit_cast<double>(vek_special_missing_bits('I'));
  for (double third : {3.0, I}) {
    r.ngen(r.roots[2])->gamma = third;
    for (int16_t chosen : {-1, 3, 1}) {
      r.g->selected_iteration = chosen;
      const double general = r.F(-1);
      KelFlatSet *set = nullptr;
      ASSERT_EQ(kel_flat_open(r.ctx, &set), 0);
      ASSERT_NE(set, nullptr);
      r.m->flat = set;
      const double tables = r.F(-1);
      std::vector<double> row = r.row(1, 0);
      double value = 0;
      EXPECT_EQ(kel_flat_leaf_value(r.ctx, set, 4, row.data(), &value, nullptr), r.roots[4]);  // made by the pass
      EXPECT_EQ(value, 5.0);
      r.m->flat = nullptr;
      kel_flat_close(&set);
      EXPECT_EQ(std::bit_cast<uint64_t>(tables), std::bit_cast<uint64_t>(general)) << third << " " << chosen;
    }
  }
  r.g->selected_iteration = -1;
  EXPECT_EQ(r.F(-1), kH);
  r.ngen(r.roots[2])->gamma = 3;
  EXPECT_EQ(r.F(-1), 0.25 + 0.5 * (1 + 3 + 2 * 4 + 5));
}
