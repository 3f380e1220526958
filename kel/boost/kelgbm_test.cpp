// The boosting model, its initial values and quantiles, node values, predictions and the iteration
// store.  Expected values are hand calculations or numpy (percentile, averaged_inverted_cdf).
#include <gtest/gtest.h>

#include <bit>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "dsup/vekds.h"
#include "kel/boost/kelgbm.h"
#include "kel/boost/kelgbm_testutil.h"
#include "kel/grow/kelgrow_testing.h"
#include "kel/grow/kelregn.h"
#include "kel/grow/kelregt.h"

using gbmtest::Boosted;
using gbmtest::Spec;

namespace {

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }
const double kS = std::bit_cast<double>(0x5FF0000000000087ull);

KelIntervalNodeStats *stats(Boosted &r, int32_t id) {
  void *s = nullptr;
  EXPECT_EQ(kel155(r.node(id), KEL_SUB_TARGET_STATS, 0, &s), 0);
  return static_cast<KelIntervalNodeStats *>(s);
}

// The root's interval statistics of the working target over the given values.
KelIntervalNodeStats *root_stats(Boosted &r, const std::vector<double> &targets) {
  KelIntervalNodeStats *s = stats(r, r.root());
  EXPECT_EQ(kel341(s, 0), 0);
  for (double y : targets) EXPECT_EQ(kel338(s, 1.0, y, -1.0, -1, nullptr), 0);
  EXPECT_EQ(kel342(s), 0);
  return s;
}

}  // namespace

// ----- the model ---------------------------------------------------------------------------------------------

TEST(KelGbmModel, SizedFromTheRunAndItsParameters) {
  struct Case {
    Spec spec;
    int32_t capacity, classes;
    int64_t cache;
    int32_t raw;
    bool class_vectors, scratch;
  } cases[] = {
      {{.classes = 0, .rows = 7}, 1024, 0, 7, 1500, false, false},
      {{.classes = 2, .rows = 7}, 1024, 2, 7, 1500, false, false},
      {{.classes = 3, .rows = 7}, 1024, 3, 21, 1500, true, false},
      {{.classes = 0, .rows = 7, .depth = 10, .branches = 3}, 32, 0, 7, 1500, false, false},
      {{.classes = 0, .rows = 7, .depth = 11}, 32, 0, 7, 1500, false, false},
      {{.classes = 0, .rows = 7, .depth = 3, .branches = 3}, 27, 0, 7, 1500, false, false},
      {{.classes = 0, .rows = 7, .weight = true, .huber = 0.5}, 1024, 0, 7, 750, false, true},
      {{.classes = 0, .rows = 7, .huber = 0.5}, 1024, 0, 7, 1500, false, true},
      {{.classes = 0, .rows = 7}, 1024, 0, 0, 1500, false, false},  // no training rows (below)
  };
  for (const Case &c : cases) {
    Boosted r(c.spec);
    if (c.cache == 0) r.ctx->observation_count = 0;  // the plant needed rows; the model has none
    KelBoostModel *m = r.model();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->leaf_capacity, c.capacity);
    EXPECT_EQ(m->classes, c.classes);
    EXPECT_EQ(m->cache_length, c.cache);
    EXPECT_EQ((m->flags & KEL_GBM_CACHE) != 0, c.cache > 0);
    EXPECT_EQ(m->raw_capacity, c.raw);
    EXPECT_EQ(kel_gbm_class_f(m) != nullptr, c.class_vectors);
    EXPECT_EQ(kel_gbm_scratch(m) != nullptr, c.scratch);
    EXPECT_EQ((m->flags & KEL_GBM_HUBER) != 0, c.scratch);
    for (int64_t i = 0; i < m->cache_length; ++i) EXPECT_EQ(m->cache_markers[i], INT32_MIN);
    KelBoostModel *again = nullptr;
    EXPECT_EQ(KelGbmAlloc(r.ctx, &again), 0);
    EXPECT_EQ(again, m);  // found, not made anew
  }
}

TEST(KelGbmModel, InfoInitialValuesAndRelease) {
  Boosted r({.classes = 3, .rows = 4});
  KelBoostModel *m = r.model();
  int32_t K = 0, it = 0;
  EXPECT_EQ(KelGbmGetInfo(m, &K, nullptr, &it), 1);
  EXPECT_EQ(K, 3);
  EXPECT_EQ(it, INT32_MIN + 1);
  EXPECT_EQ(KelGbmGetSeqFitInfo(m, &it, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  double f[3] = {9, 9, 9};
  EXPECT_EQ(KelGbmGetInitialF(m, 0, f), 1);  // nothing set: the zeros stored
  EXPECT_EQ(f[0], 0.0);
  EXPECT_EQ(KelGbmSetInitialFGivenY(m, 0.5, 1), 0);
  EXPECT_EQ(m->flags & KEL_GBM_INITIAL_F, 0u);  // only the last class completes it
  EXPECT_EQ(KelGbmSetInitialFGivenY(m, -0.5, 2), 0);
  EXPECT_NE(m->flags & KEL_GBM_INITIAL_F, 0u);
  EXPECT_EQ(KelGbmSetInitialFGivenY(m, 1, 3), -323);
  EXPECT_EQ(KelGbmGetInitialF(m, 0, f), 0);
  EXPECT_EQ(f[1], 0.5);
  EXPECT_EQ(f[2], -0.5);
  // A count that is not the class count would leave classes at stale values: refused.
  const double two[2] = {1, 2};
  EXPECT_EQ(KelGbmSetInitialF(m, 2, two), -323);
  const double three[3] = {1, 2, 3};
  EXPECT_EQ(KelGbmSetInitialF(m, 3, three), 0);
  EXPECT_EQ(KelGbmGetInitialF(m, 0, f), 0);
  EXPECT_EQ(f[2], 3.0);
  EXPECT_EQ(KelGbmClearInitialF(m), 0);
  EXPECT_EQ(KelGbmGetInitialF(m, 0, f), 1);
  EXPECT_EQ(f[2], 0.0);
  m->flags |= KEL_GBM_TRAINED;
  m->iteration_count = 7;
  EXPECT_EQ(KelGbmGetInfo(m, nullptr, nullptr, &it), 0);
  EXPECT_EQ(it, 7);
  r.g->selected_iteration = 3;
  EXPECT_EQ(KelGbmUnAlloc(r.ctx, nullptr), 0);
  EXPECT_EQ(r.g->selected_iteration, -1);
  void *cap = &cap;
  EXPECT_EQ(kel183(r.ctx->tree, KEL_SLOT_BOOST_MODEL, &cap), 1);
  EXPECT_EQ(KelGbmUnAlloc(r.ctx, nullptr), 0);  // nothing left to release
}

TEST(KelGbmModel, ScalarInitialValueAndRefusals) {
  Boosted r({.classes = 2, .rows = 4});
  KelBoostModel *m = r.model();
  const double missing[1] = {dsup_missing()};
  EXPECT_EQ(KelGbmSetInitialF(m, 1, missing), 0);
  EXPECT_EQ(m->flags & KEL_GBM_INITIAL_F, 0u);  // a missing value changes nothing
  const double two[2] = {0.25, 7};
  EXPECT_EQ(KelGbmSetInitialF(m, 2, two), 0);  // one F0: the first value
  EXPECT_EQ(m->initial_f, 0.25);
  EXPECT_EQ(KelGbmGetInfo(nullptr, nullptr, nullptr, nullptr), -390);
  EXPECT_EQ(KelGbmSetSeqFitTrainInit(nullptr, 0, 3, nullptr), -323);  // counts first
  // A context whose target was not prepared for boosting.
  Boosted plain({.rows = 4});
  KelGbmUnAlloc(plain.ctx, nullptr);
  plain.ctx->model_flags &= ~uint64_t{0xE000000};
  KelBoostModel *none = nullptr;
  EXPECT_EQ(KelGbmAlloc(plain.ctx, &none), -387);
}

TEST(KelGbmModel, StatisticsTables) {
  Boosted r({.rows = 4});
  KelBoostModel *m = r.model();
  int32_t *codes = nullptr;
  ASSERT_EQ(KelGbmSetSeqFitTrainInit(m, 2, 3, &codes), 0);
  EXPECT_EQ(codes[2], INT32_MIN);
  ASSERT_EQ(KelGbmSetSeqFitValidInit(m, 2, 1, &codes), 0);
  EXPECT_EQ(KelGbmSetSeqFitTrainStat(m, 1, 2, 4.5), 0);
  EXPECT_EQ(KelGbmSetSeqFitTrainStat(m, 2, 0, 1), -323);
  EXPECT_EQ(KelGbmSetSeqFitValidStat(m, 0, 1, 1), -323);
  double v = 0;
  EXPECT_EQ(KelGbmGetSeqFitTrainStat(m, 1, 2, &v), 0);
  EXPECT_EQ(v, 4.5);
  EXPECT_EQ(m->train_table[2 + 1 * 3], 4.5);  // row-major
  // A training table started anew discards the validation table.
  ASSERT_EQ(KelGbmSetSeqFitTrainInit(m, 3, 1, &codes), 0);
  EXPECT_EQ(m->valid_table, nullptr);
  EXPECT_EQ(m->valid_count, 0);
  EXPECT_EQ(KelGbmGetSeqFitValidStat(m, 0, 0, &v), -323);
  vekhost::clear_conditions();
}

// ----- quantiles and initial values ----------------------------------------------------------------------------

TEST(KelGbmQuantile, ExactRuleIsNumpysAveragedInvertedCdf) {
  struct Case {
    std::vector<double> values;
    double p, want;
  } cases[] = {
      {{5, 1, 4, 2, 3}, 0.5, 3.0},
      {{5, 1, 4, 2, 3, 6}, 0.5, 3.5},
      {{7, 3, 9, 1}, 0.25, 2.0},
      {{2.5, -1, 8, 8, 3, 0.5, 11}, 0.9, 11.0},
      {{4, 4, 1}, 0.5, 4.0},
  };
  for (Case &c : cases) {
    double q = 0;
    std::vector<double> w(c.values.size());
    for (size_t i = 0; i < w.size(); ++i) w[i] = c.values[i] * 10;  // companions follow their values
    EXPECT_EQ(kel_gbm_quantile_from_raw_data(static_cast<int64_t>(c.values.size()), c.values.data(), w.data(), 0, c.p,
                                             &q),
              0);
    EXPECT_EQ(q, c.want);
    for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i], c.values[i] * 10);
  }
}

TEST(KelGbmQuantile, HistogramRuleAndBins) {
  // One 0, 3000 tens and one 1500 over [0, 1500]: the median lies in the bin of 10, [10, 11).
  std::vector<double> bins(1500, 0.0);
  bins[0] = 1;
  bins[10] = 3000;
  bins[1499] = 1;
  double q = 0;
  EXPECT_EQ(kel_gbm_quantile_from_histogram(0, 1500, bins.data(), 3002, 0.5, &q), 0);
  EXPECT_EQ(q, 10.5);
  // E used up exactly at bin 700: the position is 700.
  std::fill(bins.begin(), bins.end(), 0.0);
  bins[1499] = 1;
  bins[700] = 1;
  bins[3] = 2;
  EXPECT_EQ(kel_gbm_quantile_from_histogram(0, 1500, bins.data(), 4, 0.5, &q), 0);
  EXPECT_EQ(q, 700.0);
  // Bins stay inside 0 .. 1499 for values outside the range and for a range of no width.
  EXPECT_EQ(kel_gbm_bin(1500, 0, 1500), 1499);
  EXPECT_EQ(kel_gbm_bin(2000, 0, 1500), 1499);
  EXPECT_EQ(kel_gbm_bin(-1, 0, 1500), 0);
  EXPECT_EQ(kel_gbm_bin(3, 3, 3), 0);
  EXPECT_EQ(kel_gbm_bin(10.2, 0, 1500), 10);
}

TEST(KelGbmInitial, TwoClassSquaredAndSingleLevel) {
  struct Case {
    int32_t classes, events, others;
    int rc;
    double f0;
  } cases[] = {
      {2, 30, 10, 0, 0.5493061443340549},  // ln(3) / 2
      {2, 20, 20, 0, 0.0},
      {2, 40, 0, 1, kS},
      {2, 0, 40, 1, -kS},
  };
  for (const Case &c : cases) {
    Boosted r({.classes = c.classes, .rows = c.events + c.others});
    std::vector<double> t(static_cast<size_t>(c.events), 1.0);
    t.insert(t.end(), static_cast<size_t>(c.others), -1.0);
    EXPECT_EQ(kel371(r.ctx, root_stats(r, t)), c.rc);
    KelBoostModel *m = r.model();
    EXPECT_EQ(m->initial_f, c.f0) << c.events;
    EXPECT_NE(m->flags & KEL_GBM_INITIAL_F, 0u);
  }
  Boosted sq({.rows = 3});
  EXPECT_EQ(kel371(sq.ctx, root_stats(sq, {1, 2, 6})), 0);
  EXPECT_EQ(sq.model()->initial_f, 3.0);
  Boosted one({.classes = 1, .rows = 3});
  EXPECT_EQ(kel371(one.ctx, root_stats(one, {0, 0, 0})), 1);
  EXPECT_EQ(one.model()->initial_f, kS);
}

namespace {

// The first pass of a Huber model: every row's working target, then the initial value at the root.
void huber_first_pass(Boosted &r, const std::vector<double> &ys) {
  KelBoostModel *m = r.model();
  for (size_t i = 0; i < ys.size(); ++i) {
    std::vector<double> row = r.row(0, ys[i]);
    ASSERT_EQ(kel380(r.ctx, m, row.data(), static_cast<int64_t>(i)), 0);
    EXPECT_EQ(row[static_cast<size_t>(r.P - 1)], ys[i]);  // the raw target before F0
  }
  EXPECT_NE(m->flags & KEL_GBM_RAW_TARGETS, 0u);
  ASSERT_EQ(kel371(r.ctx, stats(r, r.root())), 0);
  EXPECT_EQ(m->flags & KEL_GBM_RAW_TARGETS, 0u);
}

}  // namespace

TEST(KelGbmInitial, HuberMedianThresholdAndWorkingTargets) {
  Boosted r({.rows = 5, .huber = 0.5});
  huber_first_pass(r, {1, 2, 3, 4, 100});
  KelBoostModel *m = r.model();
  EXPECT_EQ(m->initial_f, 3.0);
  EXPECT_EQ(m->huber_delta, 1.0);  // |residuals| 2 1 0 1 97: their median
  const double want[] = {-1, -1, 0, 1, 1};
  const double ys[] = {1, 2, 3, 4, 100};
  for (int i = 0; i < 5; ++i) {
    std::vector<double> row = r.row(0, ys[i]);
    ASSERT_EQ(kel380(r.ctx, m, row.data(), i), 0);
    EXPECT_EQ(row[static_cast<size_t>(r.P - 1)], want[i]) << ys[i];
  }
  // Threshold 1.5: (y, F) (10, 4), (4, 10), (4, 5).
  double w = 0;
  EXPECT_EQ(kel_gbm_train_input_obs_sub(10, 0, 4, KEL_GBM_LOSS_HUBER, 1.5, &w), 0);
  EXPECT_EQ(w, 1.5);
  kel_gbm_train_input_obs_sub(4, 0, 10, KEL_GBM_LOSS_HUBER, 1.5, &w);
  EXPECT_EQ(w, -1.5);
  kel_gbm_train_input_obs_sub(4, 0, 5, KEL_GBM_LOSS_HUBER, 1.5, &w);
  EXPECT_EQ(w, -1.0);
  // Two-class and multi-class residuals.
  kel_gbm_train_input_obs_sub(0, 0, 0.25, KEL_GBM_LOSS_TWO_CLASS, 0, &w);
  EXPECT_EQ(w, -1.5);
  kel_gbm_train_input_obs_sub(2, 2, 0.25, KEL_GBM_LOSS_MULTI, 0, &w);
  EXPECT_EQ(w, 0.75);
}

TEST(KelGbmInitial, HuberEdgesAndTheHistogramFromFifteenHundred) {
  Boosted same({.rows = 4, .huber = 0.5});
  huber_first_pass(same, {7, 7, 7, 7});
  EXPECT_EQ(same.model()->initial_f, 7.0);
  EXPECT_EQ(same.model()->huber_delta, 14.0);
  EXPECT_EQ(same.model()->cache_values[0], 7.0);  // not shifted
  Boosted none({.rows = 4, .huber = 0.5});
  ASSERT_EQ(kel371(none.ctx, stats(none, none.root())), 0);
  EXPECT_EQ(none.model()->initial_f, 0.0);
  EXPECT_TRUE(wzmis(none.model()->huber_delta));
  // 1..1499: the exact median; 1..1499 and 1e6: the histogram over [1, 1e6].
  std::vector<double> ys;
  for (int i = 1; i < 1500; ++i) ys.push_back(i);
  Boosted exact({.rows = 1499, .huber = 0.5});
  huber_first_pass(exact, ys);
  EXPECT_EQ(exact.model()->initial_f, 750.0);
  ys.push_back(1e6);
  Boosted hist({.rows = 1500, .huber = 0.5});
  huber_first_pass(hist, ys);
  EXPECT_DOUBLE_EQ(hist.model()->initial_f, 750.6244377811095);
  EXPECT_EQ(hist.model()->cache_values[1499], 1e6 - hist.model()->initial_f);
}

// Above 1,499 current observations the threshold comes from the histogram of their absolute
// residuals: 800 of 0 and 800 of 1 at alpha 0.9 give the point 160 / 800 below the top of the last
// bin, 1499.8 / 1500 (the exact rule would give 1); absolute residuals all equal (0.5, of either
// sign) give twice the largest residual, 1.
TEST(KelGbmThreshold, AboveFifteenHundredTheHistogramAndTwiceTheLargestResidual) {
  Boosted r({.rows = 1600, .huber = 0.9});
  KelBoostModel *m = r.model();
  ASSERT_NE(m->flags & KEL_GBM_HUBER, 0u);
  m->current_iteration = 1;
  m->cached_count = 1600;
  for (int i = 0; i < 1600; ++i) m->cache_markers[i] = 0;
  for (int i = 0; i < 1600; ++i) m->cache_values[i] = i % 2 == 0 ? 0.0 : (i % 4 == 1 ? 1.0 : -1.0);
  m->min_abs_residual = 0;
  m->max_abs_residual = 1;
  m->min_residual = -1;
  m->max_residual = 1;
  ASSERT_EQ(kel_gbm_compute_huber(m), 0);
  EXPECT_DOUBLE_EQ(m->huber_delta, 1499.8 / 1500);
  for (int i = 0; i < 1600; ++i) m->cache_values[i] = i % 3 == 0 ? -0.5 : 0.5;
  m->min_abs_residual = m->max_abs_residual = 0.5;
  m->min_residual = -0.5;
  m->max_residual = 0.5;
  ASSERT_EQ(kel_gbm_compute_huber(m), 0);
  EXPECT_EQ(m->huber_delta, 1.0);
}

// ----- node values ---------------------------------------------------------------------------------------------

TEST(KelGbmNode, NewtonStepsAndSaturation) {
  const double I = std::bit_cast<double>(vek_special_missing_bits('I'));
  const double M = std::bit_cast<double>(vek_special_missing_bits('M'));
  struct Case {
    int32_t loss;
    int16_t per_iteration;
    std::vector<double> r, w;
    double want;
  } cases[] = {
      {KEL_GBM_LOSS_TWO_CLASS, 1, {1, 1, -1}, {1, 1, 1}, 1.0 / 3},
      {KEL_GBM_LOSS_MULTI, 3, {0.5, -0.5}, {1.15, 0.85}, 0.2},  // Newton 0.3, times 2/3
      {KEL_GBM_LOSS_TWO_CLASS, 1, {2, 2, 2, -2}, {1, 1, 1, 1}, I},
      {KEL_GBM_LOSS_TWO_CLASS, 1, {2, -2, -2, -2}, {1, 1, 1, 1}, M},
      {KEL_GBM_LOSS_TWO_CLASS, 1, {2, 2, -2, -2}, {1, 1, 1, 1}, 0},
      {KEL_GBM_LOSS_TWO_CLASS, 1, {2, 2}, {0.0005, 0.0005}, 0},  // too little weight
      {KEL_GBM_LOSS_SQUARED, 1, {1, 2, 6}, {1, 1, 1}, 3},
      {KEL_GBM_LOSS_SQUARED, 1, {1, 4}, {3, 1}, 1.75},
      {KEL_GBM_LOSS_SINGLE, 1, {0, 0}, {1, 1}, 0},
  };
  for (const Case &c : cases) {
    Boosted r({.rows = 4});
    r.g->boost_loss = c.loss;
    r.g->trees_per_iteration = c.per_iteration;
    KelNode *root = r.node(r.root());
    ASSERT_EQ(kel373(nullptr, c.loss, root, nullptr), 0);
    for (size_t i = 0; i < c.r.size(); ++i) ASSERT_EQ(kel372(nullptr, c.loss, root, 0, c.w[i], c.r[i]), 0);
    ASSERT_EQ(kel374(nullptr, r.g, root, nullptr), 0);
    KelNgen *x = r.ngen(r.root());
    if (wzmis(c.want)) {
      EXPECT_EQ(bits(x->gamma), bits(c.want));
    } else {
      EXPECT_DOUBLE_EQ(x->gamma, c.want) << c.loss << " " << c.r[0];
    }
    EXPECT_NE(x->ngen_flags & KEL_NGEN_BOOST_FINAL, 0u);
    EXPECT_TRUE(wzmis(x->boost_newton) && wzmis(x->boost_weight));
  }
}

// Rows added at once give a node the sums of kel372 adding them one by one, bit for bit, for each
// loss but Huber's (which adds nothing at once), with and without weights of their own.
TEST(KelGbmNode, RowsAtOnceAsOneByOne) {
  const std::vector<double> r = {0.75, -0.25, 1.5, -1.999, 0.0, 2.0, -0.5, 1e-17};
  const std::vector<double> w = {1.0, 0.5, 2.0, 3.0, 0.25, 1.5, 0.0, 4.0};
  for (int32_t loss : {KEL_GBM_LOSS_TWO_CLASS, KEL_GBM_LOSS_MULTI, KEL_GBM_LOSS_SQUARED, KEL_GBM_LOSS_SINGLE}) {
    for (bool weighted : {false, true}) {
      Boosted one({.rows = 4}), all({.rows = 4});
      KelNode *a = one.node(one.root()), *b = all.node(all.root());
      ASSERT_EQ(kel373(nullptr, loss, a, nullptr), 0);
      ASSERT_EQ(kel373(nullptr, loss, b, nullptr), 0);
      for (size_t i = 0; i < r.size(); ++i) ASSERT_EQ(kel372(nullptr, loss, a, 0, weighted ? w[i] : 0.5, r[i]), 0);
      ASSERT_EQ(kel_gbm_add_rows(b, loss, 5, weighted ? w.data() : nullptr, 0.5, r.data()), 0);
      ASSERT_EQ(kel_gbm_add_rows(b, loss, 3, weighted ? w.data() + 5 : nullptr, 0.5, r.data() + 5), 0);
      const KelNgen *x = one.ngen(one.root()), *y = all.ngen(all.root());
      for (auto field : {&KelNgen::gamma, &KelNgen::boost_newton, &KelNgen::boost_weight, &KelNgen::boost_positive,
                         &KelNgen::boost_negative})
        EXPECT_EQ(bits(x->*field), bits(y->*field)) << loss << " " << weighted;
      EXPECT_GT(y->boost_weight, 3.0);
    }
  }
  Boosted h({.rows = 4});
  KelNode *root = h.node(h.root());
  ASSERT_EQ(kel373(nullptr, KEL_GBM_LOSS_HUBER, root, nullptr), 0);
  EXPECT_EQ(kel_gbm_add_rows(root, KEL_GBM_LOSS_HUBER, 2, nullptr, 1.0, r.data()), 1);
  EXPECT_EQ(h.ngen(h.root())->boost_weight, 0.0);
}

namespace {

// An interval target without user decisions and one node's statistics of it, as the boosting's
// working target has them.
struct TargetStats {
  explicit TargetStats(int node_model = 0) {
    int64_t bytes = 0;
    kel360(0, 0, node_model, &bytes);
    target = std::make_unique<growtest::Block>(bytes);
    EXPECT_EQ(kel367(it(), 0, 0, node_model, bytes), 0);
    EXPECT_EQ(kel330(it(), node_model, &bytes), 0);
    stats = std::make_unique<growtest::Block>(bytes);
    EXPECT_EQ(kel334(s(), it(), 0, node_model, bytes), 0);
    EXPECT_EQ(kel341(s(), node_model), 0);
  }
  KelIntervalTarget *it() { return target->as<KelIntervalTarget>(); }
  KelIntervalNodeStats *s() { return stats->as<KelIntervalNodeStats>(); }
  // Every byte but the descriptor's address.
  bool same(const TargetStats &o) const {
    const size_t at = offsetof(KelIntervalNodeStats, target), after = at + sizeof(void *);
    return std::memcmp(stats->data, o.stats->data, at) == 0 &&
           std::memcmp(stats->data + after, o.stats->data + after, static_cast<size_t>(stats->size) - after) == 0;
  }
  std::unique_ptr<growtest::Block> target, stats;
};

}  // namespace

// The target's statistics and the boosting sums of rows taken in one pass are those of kel338 and
// kel372 adding the rows one by one, bit for bit, field by field: ties at the bounds, signed zeros
// (rows that go by themselves), a number that is not one, residuals at either limit of the Newton
// term, the node's first rows, rows of several weights, in batches of several sizes.
TEST(KelGbmNode, RowsWithStatsAsOneByOne) {
  const double eps = std::bit_cast<double>(uint64_t{0x3CA0000000000002});  // the Newton term's limit
  const double below = std::nextafter(eps, 0.0), nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> many;
  for (int i = 0; i < 700; ++i) many.push_back(i % 97 == 0 ? (i % 2 ? 0.0 : -0.0) : std::fmod(i * 0.731, 3.9) - 1.95);
  struct Case {
    const char *name;
    int32_t loss;
    std::vector<double> r;
  };
  const std::vector<Case> cases = {
      {"ties", KEL_GBM_LOSS_TWO_CLASS, {1.5, 1.5, -0.5, -0.5, 1.5, 1.75, 1.75, -0.5}},
      {"zeros", KEL_GBM_LOSS_TWO_CLASS, {0.0, -0.0, 0.25, 0.0, -0.0, -1.0, 0.0, 0.5}},
      {"zero first, then minus zero", KEL_GBM_LOSS_TWO_CLASS, {-0.0, 0.0, -0.0, -0.25}},
      {"not a number", KEL_GBM_LOSS_TWO_CLASS, {nan, 1.0, -1.0, nan, 0.5}},
      {"Newton limits", KEL_GBM_LOSS_TWO_CLASS, {eps, -eps, below, -below, 2 - eps, eps - 2, 2 - below, 2.0, -2.0}},
      {"Newton limits of more classes", KEL_GBM_LOSS_MULTI, {eps, -below, 1 - eps, below - 1, 1.0, -1.0, 0.5}},
      {"many rows", KEL_GBM_LOSS_TWO_CLASS, many},
      {"many rows, more classes", KEL_GBM_LOSS_MULTI, many},
  };
  for (int32_t base : {0, 1})
  for (const Case &c : cases) {
    const auto n = static_cast<int32_t>(c.r.size());
    for (double weight : {1.0, 0.375, 3.0}) {
      for (int32_t batch : {1, 3, 256, n}) {
        kel_gbm_base_rows(base);
        Boosted one({.rows = 4}), all({.rows = 4});
        TargetStats sone, sall;
        KelNode *a = one.node(one.root()), *b = all.node(all.root());
        ASSERT_EQ(kel373(nullptr, c.loss, a, nullptr), 0);
        ASSERT_EQ(kel373(nullptr, c.loss, b, nullptr), 0);
        for (int32_t i = 0; i < n; ++i) {
          ASSERT_EQ(kel338(sone.s(), weight, c.r[i], -1.0, -1, nullptr), 0);
          ASSERT_EQ(kel372(nullptr, c.loss, a, 0, weight, c.r[i]), 0);
        }
        // The targets taken from rows of three values, in the reverse of their places.
        std::vector<double> block(3 * c.r.size(), 7.0);
        std::vector<int32_t> at(c.r.size());
        for (int32_t i = 0; i < n; ++i) {
          at[i] = n - 1 - i;
          block[3 * at[i] + 1] = c.r[i];
        }
        for (int32_t from = 0; from < n; from += batch)
          ASSERT_EQ(kel_gbm_add_rows_with_stats(b, c.loss, sall.s(), std::min(batch, n - from), weight, block.data() + 1,
                                                at.data() + from, 3),
                    0)
              << c.name;
        kel_gbm_base_rows(0);
        EXPECT_TRUE(sone.same(sall)) << c.name << " weight " << weight << " batch " << batch << " base " << base;
        const KelNgen *x = one.ngen(one.root()), *y = all.ngen(all.root());
        for (auto field : {&KelNgen::gamma, &KelNgen::boost_newton, &KelNgen::boost_weight, &KelNgen::boost_positive,
                           &KelNgen::boost_negative})
          EXPECT_EQ(bits(x->*field), bits(y->*field))
              << c.name << " weight " << weight << " batch " << batch << " base " << base;
        EXPECT_EQ(sall.s()->train_rows, static_cast<double>(n)) << c.name;
      }
    }
  }
}

// Rows the one pass does not take are left as they were (1): a missing target in the batch, a
// weight not above 0, the squared, single and Huber losses, statistics in model mode.
TEST(KelGbmNode, RowsWithStatsLeftAlone) {
  const std::vector<double> r = {0.5, -0.25, 1.0};
  const int32_t at[] = {0, 1, 2, 3, 4, 5};
  std::vector<double> gap = r;
  gap[1] = dsup_missing();
  // A missing target after a zero (a row by itself) and a run stored on the way.
  const std::vector<double> late = {0.5, 0.0, -0.25, 1.0, -0.0, dsup_missing()};
  struct Case {
    const char *name;
    int32_t loss;
    double weight;
    const std::vector<double> *rows;
  } cases[] = {
      {"missing", KEL_GBM_LOSS_TWO_CLASS, 1.0, &gap},      {"missing late", KEL_GBM_LOSS_MULTI, 0.5, &late},
      {"weight 0", KEL_GBM_LOSS_TWO_CLASS, 0.0, &r},
      {"weight below 0", KEL_GBM_LOSS_MULTI, -1.0, &r},   {"squared", KEL_GBM_LOSS_SQUARED, 1.0, &r},
      {"single", KEL_GBM_LOSS_SINGLE, 1.0, &r},           {"Huber", KEL_GBM_LOSS_HUBER, 1.0, &r},
  };
  for (const Case &c : cases) {
    Boosted g({.rows = 4});
    TargetStats s, fresh;
    KelNode *node = g.node(g.root());
    ASSERT_EQ(kel373(nullptr, c.loss, node, nullptr), 0);
    // A first row in, so that the rows after it could go in a run.
    ASSERT_EQ(kel338(s.s(), 1.0, 0.75, -1.0, -1, nullptr), 0);
    ASSERT_EQ(kel338(fresh.s(), 1.0, 0.75, -1.0, -1, nullptr), 0);
    const auto n = static_cast<int32_t>(c.rows->size());
    EXPECT_EQ(kel_gbm_add_rows_with_stats(node, c.loss, s.s(), n, c.weight, c.rows->data(), at, 1), 1) << c.name;
    EXPECT_TRUE(s.same(fresh)) << c.name;
    EXPECT_EQ(g.ngen(g.root())->boost_weight, 0.0) << c.name;
  }
  Boosted g({.rows = 4});
  TargetStats s(1);
  ASSERT_EQ(kel373(nullptr, KEL_GBM_LOSS_TWO_CLASS, g.node(g.root()), nullptr), 0);
  EXPECT_EQ(kel_gbm_add_rows_with_stats(g.node(g.root()), KEL_GBM_LOSS_TWO_CLASS, s.s(), 3, 1.0, r.data(), at, 1), 1);
  EXPECT_EQ(s.s()->train_rows, 0.0);
  EXPECT_EQ(g.ngen(g.root())->boost_weight, 0.0);
}

TEST(KelGbmNode, HuberMedianPlusClippedMeanAndItsBlocks) {
  Boosted r({.rows = 1600, .huber = 0.5});
  KelBoostModel *m = r.model();
  const int32_t child = r.split(r.root(), 0);
  KelNode *leaf = r.node(child);
  KelGbmAccount account{nullptr, 0, 0};
  // Residuals 1, 2, 3, 10, 50 with threshold 5: median 3, clipped deviations -2 -1 0 5 5.
  const double res[] = {1, 2, 3, 10, 50};
  for (int i = 0; i < 5; ++i) m->cache_values[i] = res[i];
  m->huber_delta = 5;
  ASSERT_EQ(kel373(nullptr, KEL_GBM_LOSS_HUBER, leaf, &account), 0);
  EXPECT_EQ(account.in_use, 12264);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(kel372(m, KEL_GBM_LOSS_HUBER, leaf, i, 1, 0), 0);
  ASSERT_EQ(kel374(m, r.g, leaf, &account), 0);
  EXPECT_DOUBLE_EQ(r.ngen(child)->gamma, 4.4);
  EXPECT_NE(r.ngen(child)->ngen_flags & KEL_NGEN_BOOST_VALUE, 0u);
  EXPECT_EQ(account.in_use, 0);
  EXPECT_EQ(account.peak, 12264);
  // 1500 residuals stay raw (exact median); the 1501st turns the block into a histogram.
  m->min_residual = 0;
  m->max_residual = 1500;
  for (int i = 0; i < 1501; ++i) m->cache_values[i] = i;
  m->huber_delta = 1e9;
  ASSERT_EQ(kel373(nullptr, KEL_GBM_LOSS_HUBER, leaf, &account), 0);
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(kel372(m, KEL_GBM_LOSS_HUBER, leaf, i, 1, 0), 0);
  const double *slots = reinterpret_cast<const double *>(r.ngen(child)->boost_work_ptr) + 1;
  EXPECT_EQ(slots[1499], 1499.0);  // still the values themselves
  ASSERT_EQ(kel372(m, KEL_GBM_LOSS_HUBER, leaf, 1500, 1, 0), 0);
  double total = 0;
  for (int i = 0; i < 1500; ++i) total += slots[i];
  EXPECT_EQ(total, 1501.0);
  EXPECT_EQ(slots[1499], 2.0);  // 1499 and 1500 share the last bin
  ASSERT_EQ(kel374(m, r.g, leaf, &account), 0);
  EXPECT_NEAR(r.ngen(child)->gamma, 750, 1);
  // An empty node gets 0 and stays unfinished; a plant's root does nothing; a failure gives the
  // block back as well.
  ASSERT_EQ(kel373(nullptr, KEL_GBM_LOSS_HUBER, leaf, &account), 0);
  r.ngen(child)->ngen_flags = 0;
  ASSERT_EQ(kel374(m, r.g, leaf, &account), 0);
  EXPECT_EQ(r.ngen(child)->gamma, 0.0);
  EXPECT_EQ(r.ngen(child)->ngen_flags & KEL_NGEN_BOOST_FINAL, 0u);
  KelNode *root = r.node(r.root());
  ASSERT_EQ(kel373(nullptr, KEL_GBM_LOSS_HUBER, root, &account), 0);
  EXPECT_EQ(r.ngen(r.root())->boost_work_ptr, 0u);  // roots collect nothing
  m->huber_delta = 3;
  ASSERT_EQ(kel374(m, r.g, root, &account), 0);
  EXPECT_EQ(m->huber_delta, 3.0);  // plant 0: its threshold came with F0
  ASSERT_EQ(kel373(nullptr, KEL_GBM_LOSS_HUBER, leaf, &account), 0);
  ASSERT_EQ(kel372(m, KEL_GBM_LOSS_HUBER, leaf, 0, 1, 0), 0);
  EXPECT_EQ(kel374(reinterpret_cast<KelBoostModel *>(r.g), r.g, leaf, &account), -390);
  EXPECT_EQ(account.in_use, 0);
  EXPECT_EQ(r.ngen(child)->boost_work_ptr, 0u);
  vekhost::clear_conditions();
}

// The value of a leaf below the root of a Huber model, residuals over [0, 1] and threshold delta,
// after n observations with the given residuals and frequencies.
template <class Residual, class Frequency>
double huber_leaf_value(Boosted &r, int n, double delta, Residual residual, Frequency frequency) {
  KelBoostModel *m = r.model();
  const int32_t child = r.split(r.root(), 0);
  KelNode *leaf = r.node(child);
  m->min_residual = 0;
  m->max_residual = 1;
  m->huber_delta = delta;
  for (int i = 0; i < n; ++i) m->cache_values[i] = residual(i);
  KelGbmAccount account{nullptr, 0, 0};
  EXPECT_EQ(kel373(nullptr, KEL_GBM_LOSS_HUBER, leaf, &account), 0);
  for (int i = 0; i < n; ++i) EXPECT_EQ(kel372(m, KEL_GBM_LOSS_HUBER, leaf, i, frequency(i), 0), 0);
  EXPECT_EQ(kel374(m, r.g, leaf, &account), 0);
  return r.ngen(child)->gamma;
}

// A Huber node above its raw-value capacity (1500 without a frequency variable) clips each bin's
// deviation from the median at the threshold: 1500 residuals of 0.5 and one of 1 over [0, 1] make
// the median the point 749.5 / 1500 into bin 750, t = (751 - 749.5 / 1500) / 1500; the bin's centre
// 750.5 / 1500 lies 0.5 / 1500^2 below it, bin 1499's centre 1499.5 / 1500 lies beyond the
// threshold 0.1.  The value is t + (0.1 - 1500 x 0.5 / 1500^2) / 1501.
TEST(KelGbmNode, HuberHistogramClipsAtTheThreshold) {
  Boosted r({.rows = 1501, .huber = 0.5});
  ASSERT_EQ(r.model()->raw_capacity, 1500);
  const double v = huber_leaf_value(r, 1501, 0.1, [](int i) { return i < 1500 ? 0.5 : 1.0; }, [](int) { return 1.0; });
  const double t = (751 - 749.5 / 1500) / 1500;
  EXPECT_NEAR(v, t + (0.1 - 1500 * 0.5 / (1500.0 * 1500)) / 1501, 1e-15);
}

// Above the raw-value capacity (750 with a frequency variable) a Huber node's median is the
// histogram's at half the node's weight sum, the sum of its observations' frequencies as they
// came, not at half the sum of its bins: frequencies of 0.1, 0.2 and 0.3 in turn give the two
// totals apart in their last bits, and the median falls where a bin holds little weight, so that
// they give two medians.  The node's value is the one of the weight sum.
TEST(KelGbmNode, HuberHistogramMedianTakesTheNodesWeightSum) {
  constexpr int n = 1001;
  Boosted r({.rows = n, .weight = true, .huber = 0.5});
  ASSERT_EQ(r.model()->raw_capacity, 750);
  // Residuals in [0, 0.4) and [0.6, 1) by turns, and one of 0.5 with frequency 0.001.
  auto residual = [](int i) {
    const double f = std::fmod(i * 0.618033988749895, 1.0) * 0.4;
    return i == n - 1 ? 0.5 : (i % 2 == 0 ? f : 0.6 + f);
  };
  auto frequency = [](int i) { return i == n - 1 ? 0.001 : 0.1 * (1 + i % 3); };
  std::vector<double> bins(KEL_GBM_BINS, 0.0);
  double weight = 0;
  for (int i = 0; i < n; ++i) {
    bins[static_cast<size_t>(kel_gbm_bin(residual(i), 0, 1))] += frequency(i);
    weight += frequency(i);
  }
  double binned = 0;
  for (double b : bins) binned += b;
  auto value = [&](double total) {
    double t = 0, mean = 0;
    EXPECT_EQ(kel_gbm_quantile_from_histogram(0, 1, bins.data(), total, 0.5, &t), 0);
    EXPECT_EQ(kel_gbm_node_ave_res_histogram(0, 1, bins.data(), t, 0.25, &mean), 0);
    return t + mean;
  };
  ASSERT_NE(value(weight), value(binned)) << "the two totals must give two values for the test to tell them apart";
  EXPECT_EQ(huber_leaf_value(r, n, 0.25, residual, frequency), value(weight));
}

TEST(KelGbmNode, SecondPassHuberMean) {
  Boosted r({.rows = 4, .huber = 0.5});
  KelBoostModel *m = r.model();
  const int32_t child = r.split(r.root(), 0);
  KelNode *leaf = r.node(child);
  EXPECT_EQ(KelGbmNodeAveResBegin(nullptr, leaf), -387);  // no final value yet
  r.ngen(child)->ngen_flags |= KEL_NGEN_BOOST_FINAL;
  r.ngen(child)->gamma = 3;  // the median
  m->huber_delta = 5;
  const double res[] = {1, 2, 3, 10};
  for (int i = 0; i < 4; ++i) m->cache_values[i] = res[i];
  ASSERT_EQ(KelGbmNodeAveResBegin(nullptr, leaf), 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(KelGbmNodeAveResAccum(m, leaf, i, 1), 0);
  ASSERT_EQ(KelGbmNodeAveResEnd(m, leaf), 0);
  EXPECT_DOUBLE_EQ(r.ngen(child)->gamma, 3 + 2.0 / 4);
  vekhost::clear_conditions();
}

// ----- the iteration store ---------------------------------------------------------------------------------------

TEST(KelGbmStore, CapacityValidityAndClearing) {
  int64_t bytes = 0;
  EXPECT_EQ(kel381(32767, &bytes), 0);
  EXPECT_EQ(kel381(32768, &bytes), -166);
  EXPECT_EQ(kel381(-1, &bytes), -323);
  ASSERT_EQ(kel381(4, &bytes), 0);
  std::vector<uint64_t> block(static_cast<size_t>(bytes / 8));
  EXPECT_EQ(kel382(block.data(), bytes - 8, 4), -387);
  ASSERT_EQ(kel382(block.data(), bytes, 4), 0);
  auto *s = reinterpret_cast<KelBoostIterationStore *>(block.data());
  int32_t count = -1, valid = -1, profits = -1, measure = -1;
  EXPECT_EQ(KelGbmqGetInfo(s, &count, &valid, &profits, &measure), 1);
  EXPECT_EQ(measure, 10);
  double *valid_errors = nullptr, *train_profits = nullptr;
  int32_t *leaves = nullptr;
  EXPECT_EQ(kel384(s, 3, 1, 0, 5), 0);
  EXPECT_EQ(kel383(s, nullptr, &count, nullptr, nullptr, nullptr, &valid_errors, nullptr), 0);
  EXPECT_EQ(count, 3);
  EXPECT_NE(valid_errors, nullptr);
  EXPECT_EQ(kel383(s, nullptr, nullptr, &leaves, nullptr, &train_profits, nullptr, nullptr), 1);
  EXPECT_NE(train_profits, nullptr);  // handed out all the same
  EXPECT_EQ(reinterpret_cast<char *>(valid_errors) - reinterpret_cast<char *>(leaves), 16 + 2 * 32);
  EXPECT_EQ(KelGbmqClear(s), 0);
  EXPECT_EQ(KelGbmqGetInfo(s, &count, &valid, &profits, &measure), 1);
  EXPECT_EQ(valid, 1);  // the validation bit stays
  EXPECT_EQ(count, 0);
  EXPECT_EQ(KelGbmqClear(nullptr), -390);
  ASSERT_EQ(kel381(0, &bytes), 0);
  std::vector<uint64_t> empty(static_cast<size_t>(bytes / 8));
  EXPECT_EQ(kel382(empty.data(), bytes, 0), 0);
  vekhost::clear_conditions();
}
