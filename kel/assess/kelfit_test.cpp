// The fit-statistics accumulator against values computed apart (tools/refdata/make_fit_ref.py)
// and by hand.
#include "kel/assess/kelfit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "host/host.h"
#include "host/hs_data.h"
#include "host/test_util.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelregn.h"
#include "kel/grow/kelregt.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/assess/kelevalo.h"
#include "kel/frame/kelinitt_testutil.h"
#include "kel/grow/kelclat.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltplant_testutil.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

// A two-class target (proportional priors) with its level variable, and the accumulator.
// With priors: explicit priors 0.3, 0.7 and prior factors 0.5, 1.25; with decisions: the
// parameter block asks for them.
struct ClassRun : TargetRun {
  KelFitStatAccumulator *a = nullptr;
  explicit ClassRun(bool priors = false, bool decisions = false, bool losses = false) {
    int64_t bytes = 0;
    EXPECT_EQ(kel500(2, 2, 0, &bytes), 0);
    auto *ct = static_cast<KelClassTarget *>(dsup_alloc(bytes));
    EXPECT_EQ(kel508(ct, 2, 2, 0, 0, 0, bytes), 0);
    if (priors) {
      double *pi = nullptr, *pf = nullptr;
      ct->flags = (ct->flags & ~uint32_t{KEL_CLAT_MODE_MASK}) | KEL_CLAT_MODE_EXPLICIT | KEL_CLAT_PFACT_VALID |
                  KEL_CLAT_PRIORS_IN_FORCE;
      EXPECT_EQ(kel506(ct, nullptr, &pi, nullptr, &pf, nullptr, nullptr), 0);
      pi[0] = 0.3, pi[1] = 0.7, pf[0] = 0.5, pf[1] = 1.25;
    }
    if (decisions) g->flag_word1 |= 0x400;
    if (losses) g->flag_word3 |= 0x200000;
    EXPECT_EQ(kel_ctx_store_in_slot(ctx, KEL_SLOT_REAL_TARGET, ct), 0);
    levels(var("Y", 2, 1), {"A", "B"});  // the target gives the level table
    ctx->model_flags |= 0x2000;
    EXPECT_EQ(kel738(ctx), 0);
    a = kel_fit_get_ptr(ctx->fit_stats);
  }
  // Adds a row whose classification vector is its posterior vector.
  int add(double y, double f, double w, double p1, int32_t group = -1, double decision = dsup_missing()) {
    const double p[2] = {1 - p1, p1};
    return kel832(a, y, f, w, 2, p, p, decision, group);
  }
};

TEST(KelFit, ClassRowsMatchPandas) {
  ClassRun r;
  ASSERT_NE(r.a, nullptr);
  const double y[] = {0, 1, 1, 0, 1, 0, 0, 1, 1, 0}, f[] = {1, 2, 1, 3, 1, 1, 2, 1, 1, 1};
  const double w[] = {1.0, 0.5, 2.0, 1.0, 1.5, 1.0, 0.25, 1.0, 3.0, 1.0};
  const double p1[] = {0.2, 0.7, 0.4, 0.1, 0.9, 0.6, 0.3, 0.55, 0.8, 0.45};
  ASSERT_EQ(kel834(r.ctx, 2, 0, 0), 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(r.add(y[i], f[i], w[i], p1[i]), 0);
  // Rows without a usable frequency or weight are not counted.
  EXPECT_EQ(r.add(1, dsup_missing(), 1, 0.5), 0);
  EXPECT_EQ(r.add(1, 1, 0, 0.5), 0);
  EXPECT_EQ(r.add(dsup_missing(), 1, 1, 0.5), 0);
  ASSERT_EQ(kel835(r.a), 0);
  const double *v = r.a->test.value;
  EXPECT_EQ(v[KEL_FIT_NOBS], 14);
  EXPECT_DOUBLE_EQ(v[KEL_FIT_SUMW], 30);
  EXPECT_EQ(v[KEL_FIT_DIV], 28);
  EXPECT_EQ(v[KEL_FIT_DFT], 14);
  EXPECT_NEAR(v[KEL_FIT_SSE], 3.21, 1e-12);
  EXPECT_NEAR(v[KEL_FIT_ASE], 0.11464285714285713, 1e-12);
  EXPECT_NEAR(v[KEL_FIT_RASE], 0.33858951127118087, 1e-12);
  EXPECT_NEAR(v[KEL_FIT_MISC], 0.14285714285714285, 1e-12);
  EXPECT_NEAR(v[KEL_FIT_MAX], 0.6, 1e-12);
  EXPECT_NE(r.a->flags & KEL_FIT_TEST_DONE, 0u);
  EXPECT_EQ(r.a->flags & KEL_FIT_OPEN, 0u);
  EXPECT_EQ(r.a->selection, 7);
  EXPECT_TRUE(wzmis(r.a->train.value[KEL_FIT_NOBS]));
}

TEST(KelFit, PriorsAndDecisionsMatchNumpy) {
  ClassRun r(true, true);
  ASSERT_NE(r.a, nullptr);
  const std::vector<int32_t> train = {18, 24, 19, 15, 14, 23, 3, 22, 8, 7, 2, 21, 25, 20};
  ASSERT_EQ(r.a->train_count, 14);
  EXPECT_EQ(std::vector<int32_t>(r.a->lists[0], r.a->lists[0] + 14), train);
  EXPECT_NE(r.a->flags & KEL_FIT_PROFITS, 0u);
  const double y[] = {0, 1, 1, 0, 1, 0, 0, 1, 1, 0}, f[] = {1, 2, 1, 3, 1, 1, 2, 1, 1, 1};
  const double w[] = {1.0, 0.5, 2.0, 1.0, 1.5, 1.0, 0.25, 1.0, 3.0, 1.0};
  const double p1[] = {0.2, 0.7, 0.4, 0.1, 0.9, 0.6, 0.3, 0.55, 0.8, 0.45};
  ASSERT_EQ(kel834(r.ctx, 5, 0, 0), 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(r.add(y[i], f[i], w[i], p1[i], -1, y[i] == 0 ? 2.0 : -1.0), 0);
  ASSERT_EQ(kel835(r.a), 0);
  const double *v = r.a->valid.value;
  EXPECT_NEAR(v[KEL_FIT_ASE], 0.11464285714285713, 1e-12);
  EXPECT_NEAR(v[KEL_FIT_PASE], 0.10031249999999999, 1e-12);
  EXPECT_NEAR(v[KEL_FIT_PMISC], 0.15416666666666665, 1e-12);
  EXPECT_NEAR(v[KEL_FIT_PROF], -7.0583333333333309, 1e-12);
  EXPECT_NEAR(v[KEL_FIT_APROF], -0.50416666666666654, 1e-12);
  EXPECT_EQ(r.a->prior_weights, nullptr);  // detached by the finish
}

TEST(KelFit, HandCases) {
  ClassRun r;
  ASSERT_NE(r.a, nullptr);
  // A leaf of three rows of the first class and one of the second, posteriors 3/4, 1/4.
  ASSERT_EQ(kel834(r.ctx, 5, 0, 0), 0);
  for (double y : {0.0, 0.0, 0.0, 1.0}) ASSERT_EQ(r.add(y, 1, 1, 0.25), 0);
  ASSERT_EQ(kel835(r.a), 0);
  EXPECT_EQ(r.a->valid.value[KEL_FIT_NOBS], 4);
  EXPECT_DOUBLE_EQ(r.a->valid.value[KEL_FIT_SSE], 1.5);
  EXPECT_DOUBLE_EQ(r.a->valid.value[KEL_FIT_MISC], 0.25);  // one of four
  // Ten rows of weight 1, two classes.
  ASSERT_EQ(kel834(r.ctx, 5, 0, 0), 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(r.add(i % 2, 1, 1, 0.5), 0);
  ASSERT_EQ(kel835(r.a), 0);
  EXPECT_EQ(r.a->valid.value[KEL_FIT_SUMW], 20);
  EXPECT_EQ(r.a->valid.value[KEL_FIT_NOBS], 10);
  EXPECT_EQ(r.a->valid.value[KEL_FIT_DIV], 20);
  EXPECT_EQ(r.a->valid.value[KEL_FIT_DFT], 10);
}

TEST(KelFit, TiesKeepTheFirstClass) {
  ClassRun r;
  ASSERT_NE(r.a, nullptr);
  struct Case {
    double q1, y;
    double misc;  // after the finish, of one row
  };
  const double tol = 4096 * std::ldexp(1.0, -53);
  const Case cases[] = {
      {0.5 * (1 + tol * 0.5), 0, 0},  // within the tolerance: the first class stays
      {0.5 * (1 + tol * 0.5), 1, 1},
      {0.5 * (1 + tol * 4), 1, 0},  // beyond it the second wins
      {0.5, 1, 1},                   // equal
  };
  for (const Case &c : cases) {
    ASSERT_EQ(kel834(r.ctx, 2, 0, 0), 0);
    const double q[2] = {0.5, c.q1}, p[2] = {0.5, 0.5};
    ASSERT_EQ(kel832(r.a, c.y, 1, 1, 2, q, p, dsup_missing(), -1), 0);
    ASSERT_EQ(kel835(r.a), 0);
    EXPECT_EQ(r.a->test.value[KEL_FIT_MISC], c.misc) << c.q1 << " " << c.y;
  }
  // No positive entry: misclassified.
  ASSERT_EQ(kel834(r.ctx, 2, 0, 0), 0);
  const double q[2] = {0, 0}, p[2] = {0.5, 0.5};
  ASSERT_EQ(kel832(r.a, 0, 1, 1, 2, q, p, dsup_missing(), -1), 0);
  ASSERT_EQ(kel835(r.a), 0);
  EXPECT_EQ(r.a->test.value[KEL_FIT_MISC], 1);
}

TEST(KelFit, ErrorsAndEmptyPass) {
  ClassRun r;
  ASSERT_NE(r.a, nullptr);
  ASSERT_EQ(kel834(r.ctx, 2, 0, 0), 0);
  EXPECT_EQ(r.add(2, 1, 1, 0.5), -318);
  EXPECT_EQ(r.add(-1, 1, 1, 0.5), -318);
  vekhost::clear_conditions();
  // Nothing added: the computed bit is set and the record keeps its starting values.
  EXPECT_EQ(kel835(r.a), 0);
  EXPECT_NE(r.a->flags & KEL_FIT_TEST_DONE, 0u);
  EXPECT_EQ(r.a->test.value[KEL_FIT_NOBS], 0);
  EXPECT_EQ(r.a->test.value[KEL_FIT_MAX], -1.0);
  EXPECT_TRUE(wzmis(r.a->test.value[KEL_FIT_ASE]));
  char junk[sizeof(KelFitStatAccumulator)] = {};
  auto *bad = reinterpret_cast<KelFitStatAccumulator *>(junk);
  EXPECT_EQ(kel838(bad), -342);
  EXPECT_EQ(kel835(bad), -342);
  EXPECT_EQ(KelFitClearGroup(bad), -390);
  EXPECT_EQ(KelFitGroupSubtraction(bad, nullptr, nullptr, nullptr), -390);
  vekhost::clear_conditions();
  // A reset leaves every record missing.
  EXPECT_EQ(kel838(r.a), 0);
  EXPECT_TRUE(wzmis(r.a->test.value[KEL_FIT_NOBS]));
  EXPECT_EQ(r.a->flags & (KEL_FIT_TRAIN_DONE | KEL_FIT_VALID_DONE | KEL_FIT_TEST_DONE), 0u);
}

TEST(KelFit, GroupsInAClassPass) {
  ClassRun r;
  ASSERT_NE(r.a, nullptr);
  ASSERT_EQ(kel834(r.ctx, 2, 2, 0), 0);
  ASSERT_EQ(r.add(0, 1, 1, 0.25), 0);
  ASSERT_EQ(r.add(1, 1, 1, 0.25, 0), 0);
  // The variant without priors will not pass over the empty group; the live finish skips it.
  EXPECT_EQ(kel_fit_class_finish(r.a, &r.a->test, 2), -318);
  vekhost::clear_conditions();
  ASSERT_EQ(kel834(r.ctx, 2, 2, 0), 0);
  ASSERT_EQ(r.add(0, 1, 1, 0.25), 0);
  ASSERT_EQ(r.add(1, 1, 1, 0.25, 0), 0);
  ASSERT_EQ(kel835(r.a), 0);
  EXPECT_NE(r.a->flags & KEL_FIT_GROUPS_DONE, 0u);
  EXPECT_DOUBLE_EQ(r.a->test.value[KEL_FIT_SSE], 0.125);  // 2 x 0.25^2
  EXPECT_EQ(r.a->test.value[KEL_FIT_MISC], 0);
  EXPECT_DOUBLE_EQ(r.a->groups[KEL_FIT_SSE], 1.125);     // 2 x 0.75^2
  EXPECT_EQ(r.a->groups[KEL_FIT_MISC], 1);
  EXPECT_EQ(r.a->groups[KEL_FIT_SUMW], 2);
  EXPECT_EQ(r.a->groups[KEL_FIT_STATS + KEL_FIT_NOBS], 0);  // the empty group keeps its start
  EXPECT_TRUE(wzmis(r.a->groups[KEL_FIT_STATS + KEL_FIT_ASE]));
}

TEST(KelFit, ClassLists) {
  ClassRun r;
  ASSERT_NE(r.a, nullptr);
  const std::vector<int32_t> train = {18, 24, 19, 15, 14, 23, 3, 22, 8, 7}, other = {18, 24, 15, 14, 23, 3, 22, 8};
  ASSERT_EQ(r.a->train_count, 10);
  ASSERT_EQ(r.a->valid_count, 8);
  EXPECT_EQ(std::vector<int32_t>(r.a->lists[0], r.a->lists[0] + 10), train);
  EXPECT_EQ(std::vector<int32_t>(r.a->lists[1], r.a->lists[1] + 8), other);
  EXPECT_EQ(r.a->lists[1][8], KEL_FIT_UNSET);
  EXPECT_NE(r.a->flags & KEL_FIT_CLASS, 0u);
  EXPECT_EQ(r.a->header.type_tag, KEL_FIT_TAG);
}

// An interval target on the hand-made plant of three leaves.
struct IntervalRun : kelt::Plant {
  KelFitStatAccumulator *a = nullptr;
  IntervalRun() {
    ctx->model_flags |= 0x1000;
    EXPECT_EQ(kel_ctx_store_in_slot(ctx, KEL_SLOT_REAL_TARGET, dsup_alloc(64)), 0);
    EXPECT_EQ(kel738(ctx), 0);
    a = kel_fit_get_ptr(ctx->fit_stats);
  }
  ~IntervalRun() {
    void *d = nullptr;
    EXPECT_EQ(kel196(ctx->tree, KEL_SLOT_REAL_TARGET, &d), 0);
    dsup_free(d);
  }
};

TEST(KelFit, IntervalRowsMatchPandas) {
  IntervalRun r;
  ASSERT_NE(r.a, nullptr);
  const double y[] = {3.0, 5.0, 2.5, 7.0, 4.0, 6.0}, f[] = {1, 2, 1, 1, 3, 1};
  const double w[] = {1.0, 1.0, 2.0, 0.5, 1.0, 1.5}, p[] = {2.5, 5.5, 3.0, 6.0, 4.25, 4.0};
  EXPECT_EQ(r.a->train_count, 9);
  EXPECT_EQ(r.a->test_count, 7);
  ASSERT_EQ(kel834(r.ctx, 2, 0, 0), 0);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(kel833(r.a, y[i], f[i], w[i], p[i], dsup_missing(), -1), 0);
  EXPECT_EQ(kel833(r.a, 1, 1, 1e-9, 100, dsup_missing(), -1), 0);  // weight too small: skipped
  ASSERT_EQ(kel835(r.a), 0);
  const double *v = r.a->test.value;
  EXPECT_EQ(v[KEL_FIT_NOBS], 9);
  EXPECT_DOUBLE_EQ(v[KEL_FIT_SUMW], 10);
  EXPECT_EQ(v[KEL_FIT_DIV], 9);
  EXPECT_EQ(v[KEL_FIT_DFT], 9);
  EXPECT_DOUBLE_EQ(v[KEL_FIT_SSE], 7.9375);
  EXPECT_NEAR(v[KEL_FIT_ASE], 0.88194444444444442, 1e-12);
  EXPECT_NEAR(v[KEL_FIT_RASE], 0.93911897246538711, 1e-12);
  EXPECT_EQ(v[KEL_FIT_MAX], 2);
  EXPECT_NEAR(v[KEL_FIT_A4E], 2.7582465277777777, 1e-12);
  EXPECT_NEAR(v[KEL_FIT_A6E], 10.730984157986111, 1e-10);
  // A training pass counts the plant's leaves and leaves the fourth and sixth powers alone.
  ASSERT_EQ(kel834(r.ctx, 4, 0, 0), 0);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(kel833(r.a, y[i], f[i], w[i], p[i], dsup_missing(), -1), 0);
  ASSERT_EQ(kel835(r.a), 0);
  EXPECT_EQ(r.a->train.value[KEL_FIT_NW], 3);
  EXPECT_DOUBLE_EQ(r.a->train.value[KEL_FIT_SSE], 7.9375);
  EXPECT_TRUE(wzmis(r.a->train.value[KEL_FIT_A4E]));
}

TEST(KelFit, GroupSubtractionSubtractsOnce) {
  IntervalRun r;
  ASSERT_NE(r.a, nullptr);
  ASSERT_EQ(kel834(r.ctx, 2, 3, KEL_FIT_KIND_NAMES), 0);
  EXPECT_EQ(std::string(r.a->group_names, 5), "TRAIN");
  // Pass record: residuals 1, 1 (SSE 2); group 0: residual 2; group 1: residual 3; group 2: 4, 4.
  ASSERT_EQ(kel833(r.a, 1, 1, 1, 0, dsup_missing(), -1), 0);
  ASSERT_EQ(kel833(r.a, 1, 1, 1, 0, dsup_missing(), -1), 0);
  ASSERT_EQ(kel833(r.a, 2, 1, 1, 0, dsup_missing(), 0), 0);
  ASSERT_EQ(kel833(r.a, 3, 1, 1, 0, dsup_missing(), 1), 0);
  ASSERT_EQ(kel833(r.a, 4, 1, 1, 0, dsup_missing(), 2), 0);
  ASSERT_EQ(kel833(r.a, 4, 1, 1, 0, dsup_missing(), 2), 0);
  EXPECT_EQ(kel833(r.a, 4, 1, 1, 0, dsup_missing(), 3), -388);
  vekhost::clear_conditions();
  ASSERT_EQ(kel835(r.a), 0);
  const int32_t first[] = {-1, -1, 0}, second[] = {-1, -1, 1};
  for (int twice = 0; twice < 2; ++twice) ASSERT_EQ(KelFitGroupSubtraction(r.a, nullptr, first, second), 0);
  auto g = [&](int32_t i, int32_t s) { return r.a->groups[i * KEL_FIT_STATS + s]; };
  // SSE: 4 - 2 = 2, 9 - 2 = 7, then 32 - 2 - (2 + 7) = 21; NOBS and SUMW left alone.
  EXPECT_EQ(g(0, KEL_FIT_SSE), 2);
  EXPECT_EQ(g(1, KEL_FIT_SSE), 7);
  EXPECT_EQ(g(2, KEL_FIT_SSE), 21);
  EXPECT_EQ(g(2, KEL_FIT_NOBS), 2);
  EXPECT_EQ(g(2, KEL_FIT_SUMW), 2);
  EXPECT_EQ(g(2, KEL_FIT_DIV), 2);
  // ASE 16 - 1 = 15, then 15 - (3 + 8) = 4.
  EXPECT_EQ(g(2, KEL_FIT_ASE), 4);
  ASSERT_EQ(KelFitGroupToBuffer(r.a, 2, nullptr, nullptr), 0);
  EXPECT_EQ(r.a->test.value[KEL_FIT_SSE], 21);
  EXPECT_EQ(std::string(r.a->group_names, 32), "OOB" + std::string(29, ' '));
  ASSERT_EQ(KelFitClearGroup(r.a), 0);
  EXPECT_EQ(r.a->group_count, KEL_FIT_NO_GROUPS);
  EXPECT_EQ(r.a->flags & (KEL_FIT_GROUPS_DONE | KEL_FIT_SUBTRACTED), 0u);
  // Groups left open go with the context (the fixture checks that every block is back).
  ASSERT_EQ(kel834(r.ctx, 2, 2, 3), 0);
}

// One class leaf added by the subtree road, by hand.
TEST(KelFitLeaves, ClassLeafByHand) {
  ClassRun r;
  ASSERT_NE(r.a, nullptr);
  void *d = nullptr;
  ASSERT_EQ(kel183(r.ctx->tree, KEL_SLOT_REAL_TARGET, &d), 0);
  auto *ct = static_cast<KelClassTarget *>(d);
  int64_t bytes = 0;
  ASSERT_EQ(kel479(ct, 0, 0, &bytes), 0);
  std::vector<double> block(static_cast<size_t>(bytes / 8 + 1));
  auto *s = reinterpret_cast<KelClassNodeStats *>(block.data());
  ASSERT_EQ(kel484(s, ct, 0, 0, bytes), 0);
  auto leaf = [&](std::initializer_list<int32_t> classes) {
    EXPECT_EQ(kel48b(s, 0), 0);
    for (int32_t c : classes) EXPECT_EQ(kel48a(s, 1, 1, c, -1, 0, -1, nullptr), 0);
    EXPECT_EQ(kel490(s), 0);
    EXPECT_EQ(kel495(s, 0), 0);  // no validation row
    EXPECT_EQ(kel496(s), 0);
  };
  KelNgen x{};
  x.predicted_class = 0;
  KelFitStatRecord t{}, v{};
  t.value[KEL_FIT_MAX] = v.value[KEL_FIT_MAX] = -1.0;
  // Training frequencies 3 and 1, predicted class 0: NOBS 4, MISC 1, SSE 1.5, MAX 0.75.
  leaf({0, 0, 0, 1});
  ASSERT_EQ(kel_fit_class_accum(r.a, s, &x, &t, &v), 0);
  EXPECT_EQ(t.value[KEL_FIT_NOBS], 4);
  EXPECT_EQ(t.value[KEL_FIT_MISC], 1);
  EXPECT_DOUBLE_EQ(t.value[KEL_FIT_SSE], 1.5);
  EXPECT_EQ(t.value[KEL_FIT_MAX], 0.75);
  // All-zero validation frequencies add nothing to the validation record.
  EXPECT_EQ(v.value[KEL_FIT_NOBS], 0);
  EXPECT_EQ(v.value[KEL_FIT_SSE], 0);
  EXPECT_EQ(v.value[KEL_FIT_MAX], -1.0);
  // A leaf of one class leaves MAX as it was.
  leaf({1, 1});
  x.predicted_class = 1;
  ASSERT_EQ(kel_fit_class_accum(r.a, s, &x, &t, nullptr), 0);
  EXPECT_EQ(t.value[KEL_FIT_NOBS], 6);
  EXPECT_EQ(t.value[KEL_FIT_MAX], 0.75);
  EXPECT_DOUBLE_EQ(t.value[KEL_FIT_SSE], 1.5);
  EXPECT_EQ(kel_fit_class_accum(r.a, nullptr, &x, &t, nullptr), -390);
  vekhost::clear_conditions();
}

// Reads a table written to the library: the CSV's rows and the schema's text.
struct Table {
  std::vector<std::vector<std::string>> rows;
  std::string schema;
};
Table read_table(const TempDir &d, const std::string &member) {
  Table t;
  std::stringstream in(d.read(member + ".csv"));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) cells.push_back(cell);
    t.rows.push_back(cells);
  }
  t.schema = d.read(member + ".schema");
  return t;
}

VekDataSet *open_output(const char *member) {
  VekOpenRequest r = open_request("FT", member, true);
  VekDataSet *ds = nullptr;
  EXPECT_EQ(xoopen(&ds, &r), 0);
  return ds;
}

TEST(KelFitOutfit, ClassColumnsWithLossesAndPriorsReadBack) {
  TempDir d;
  std::string error;
  ASSERT_TRUE(vekhost::assign_library("FT", d.path.string(), &error)) << error;
  ClassRun r(true, true, true);
  ASSERT_NE(r.a, nullptr);
  const char label[] = "Cost of a wrong call";
  std::memcpy(r.ctx->decision_table_label.text, label, sizeof label - 1);
  r.ctx->decision_table_label.length = sizeof label - 1;
  ASSERT_EQ(kel_fit_init_stat_list(r.a, r.ctx), 0);
  // A validation pass (the fixture has no plant to count leaves of) whose record stands for the
  // training record, written alone.
  ASSERT_EQ(kel834(r.ctx, 5, 0, 0), 0);
  for (double y : {0.0, 0.0, 0.0, 1.0}) ASSERT_EQ(r.add(y, 1, 1, 0.25, -1, y == 0 ? 1.0 : 3.0), 0);
  ASSERT_EQ(kel835(r.a), 0);
  r.a->train = r.a->valid;
  r.a->train.value[KEL_FIT_NW] = 1;
  r.a->flags |= KEL_FIT_TRAIN_DONE;
  r.a->selection = 4;
  VekDataSet *out = open_output("FIT");
  ASSERT_NE(out, nullptr);
  VekPutList *list = nullptr;
  ASSERT_EQ(kel829(r.a, out, &list), 0);
  EXPECT_NE(list, nullptr);
  EXPECT_EQ(r.a->column_count, 14);
  ASSERT_EQ(kel829(r.a, out, nullptr), 0);  // a second row with the same columns
  ASSERT_EQ(xoclose(out, 0), 0);
  const Table t = read_table(d, "fit");
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.rows[0], (std::vector<std::string>{"_NOBS_", "_SUMW_", "_NW_", "_MISC_", "_MAX_", "_SSE_", "_ASE_",
                                                 "_RASE_", "_DIV_", "_DFT_", "_ALOSS_", "_LOSS_", "_PASE_",
                                                 "_PMISC_"}));
  EXPECT_EQ(t.rows[1], t.rows[2]);
  for (size_t c = 0; c < t.rows[0].size(); ++c) {
    SCOPED_TRACE(t.rows[0][c]);
    EXPECT_DOUBLE_EQ(std::stod(t.rows[1][c]), r.a->train.value[r.a->lists[0][c]]);
  }
  EXPECT_NE(t.schema.find("Train: Average Loss for Cost of a wrong call"), std::string::npos) << t.schema;
  EXPECT_NE(t.schema.find("Train: Total Loss for Cost of a wrong call"), std::string::npos) << t.schema;
  EXPECT_NE(t.schema.find("Number of Leaves"), std::string::npos) << t.schema;
  EXPECT_NE(t.schema.find("5.0"), std::string::npos) << t.schema;
  // The name operations: blank-padded buffers, the decision label cut to the room left.
  char name[10], lab[30], format[5];
  double value = 0;
  ASSERT_EQ(kel825(r.a, KEL_FIT_APROF, 10, name, 30, lab, 5, format, &value), 0);
  EXPECT_EQ(std::string(name, 10), "_ALOSS_   ");
  EXPECT_EQ(std::string(lab, 30), "Train: Average Loss for Cost o");
  EXPECT_EQ(std::string(format, 5), "BEST.");
  EXPECT_EQ(value, r.a->train.value[KEL_FIT_APROF]);
  ASSERT_EQ(kel827(r.a, KEL_FIT_PROF, 10, name, 30, lab, 5, format, nullptr), 0);
  EXPECT_EQ(std::string(name, 10), "_VLOSS_   ");
  int32_t count = 0;
  int32_t *items = nullptr;
  EXPECT_EQ(kel824(r.a, &count, &items), 0);
  EXPECT_EQ(count, 14);
  EXPECT_EQ(kel822(r.a, &count, &items), 1);  // no test statistics
  EXPECT_EQ(count, 12);
}

TEST(KelFitOutfit, ProfitWordingIntervalCountsNumbersAndSelections) {
  // Profits (the default wording with decisions).
  {
    ClassRun r(false, true);
    ASSERT_NE(r.a, nullptr);
    char name[10], lab[41], format[5];
    ASSERT_EQ(kel823(r.a, KEL_FIT_APROF, 10, name, 41, lab, 5, format, nullptr), 0);
    EXPECT_EQ(std::string(name, 10), "_TAPROF_  ");
    EXPECT_EQ(std::string(lab, 25), "Test: Average Profit for ");
  }
  IntervalRun r;
  ASSERT_NE(r.a, nullptr);
  EXPECT_EQ(r.a->train_count, 9);
  EXPECT_EQ(r.a->valid_count, 7);
  EXPECT_EQ(r.a->test_count, 7);
  // Nothing passed: no column to write.
  r.a->selection = 7;
  EXPECT_EQ(kel836(r.a, nullptr), -318);
  r.a->selection = 3;
  EXPECT_EQ(kel836(r.a, nullptr), -318);
  vekhost::clear_conditions();
  // Selection 7 after a training and validation computation: training, then validation columns.
  r.a->selection = 7;
  r.a->flags |= KEL_FIT_TRAIN_PASS | KEL_FIT_VALID_PASS;
  int32_t columns = 0;
  ASSERT_EQ(kel836(r.a, &columns), 0);
  EXPECT_EQ(columns, 16);
  TempDir d;
  std::string error;
  ASSERT_TRUE(vekhost::assign_library("FT", d.path.string(), &error)) << error;
  VekDataSet *out = open_output("SEQ");
  ASSERT_NE(out, nullptr);
  VekPutList *list = nullptr;
  ASSERT_EQ(xvputi(out, columns, 0, &list), 0);
  ASSERT_EQ(kel837(r.a, list, columns, 3), 0);  // every name gets the number 3
  ASSERT_EQ(xvpute(list), 0);
  ASSERT_EQ(kel_eval_put_row(out, list), 0);
  ASSERT_EQ(xoclose(out, 0), 0);
  const Table t = read_table(d, "seq");
  ASSERT_GE(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0], (std::vector<std::string>{"_NOBS_3", "_SUMW_3", "_NW_3", "_MAX_3", "_SSE_3", "_ASE_3",
                                                 "_RASE_3", "_DIV_3", "_DFT_3", "_VNOBS_3", "_VSUMW_3", "_VMAX_3",
                                                 "_VSSE_3", "_VASE_3", "_VRASE_3", "_VDIV_3"}));
  // With kind-named groups a "_DATA_" column comes first.
  ASSERT_EQ(kel834(r.ctx, 2, 1, KEL_FIT_KIND_NAMES), 0);
  ASSERT_EQ(kel833(r.a, 1, 1, 1, 0, dsup_missing(), -1), 0);
  ASSERT_EQ(kel835(r.a), 0);
  r.a->selection = 2;
  ASSERT_EQ(kel836(r.a, &columns), 0);
  EXPECT_EQ(columns, 8);
}

// The subtree road on the hand-made plant 1 -> (2, 3), 2 -> (4, 5) with an interval target: leaf
// 3 holds targets 1, 3; leaf 4 holds 10; leaf 5 holds 4, 6, 8 (node 2 all four of 4 and 5); the
// leaves' expected profits 5, -1, 2.
TEST(KelFitLeaves, IntervalLeavesMarkedSubtreeAndDecisions) {
  IntervalRun r;
  ASSERT_NE(r.a, nullptr);
  KelTgen *g = nullptr;
  ASSERT_EQ(kel550(r.ctx->tgen, &g), 0);
  g->flag_word1 |= 0x400;  // decisions
  ASSERT_EQ(kel_fit_init_stat_list(r.a, r.ctx), 0);
  int64_t bytes = 0;
  ASSERT_EQ(kel360(0, 0, 0, &bytes), 0);
  auto *it = static_cast<KelIntervalTarget *>(dsup_alloc(bytes));
  ASSERT_EQ(kel367(it, 0, 0, 0, bytes), 0);
  const std::map<int32_t, std::vector<double>> rows = {{2, {10, 4, 6, 8}}, {3, {1, 3}}, {4, {10}}, {5, {4, 6, 8}}};
  const std::map<int32_t, double> profit = {{2, 7}, {3, 5}, {4, -1}, {5, 2}};
  for (const auto &[id, ys] : rows) {
    ASSERT_EQ(kel330(it, 0, &bytes), 0);
    auto *s = static_cast<KelIntervalNodeStats *>(dsup_alloc(bytes));
    ASSERT_EQ(kel334(s, it, 0, 0, bytes), 0);
    ASSERT_EQ(kel341(s, 0), 0);
    for (double y : ys) ASSERT_EQ(kel338(s, 1, y, -1.0, -1, nullptr), 0);
    ASSERT_EQ(kel342(s), 0);
    ASSERT_EQ(kel170(r.node(id), KEL_SUB_TARGET_STATS, s, 0, nullptr), 0);
    r.ngen(id)->train_stats[2] = profit.at(id);
  }
  // The whole plant: NOBS 6, SSE 2 + 0 + 8, MAX 2 (leaf 5), profit 10 - 1 + 6.
  ASSERT_EQ(kel821(r.ctx), 0);
  const double *t = r.a->train.value;
  EXPECT_EQ(t[KEL_FIT_NOBS], 6);
  EXPECT_EQ(t[KEL_FIT_SUMW], 6);
  EXPECT_EQ(t[KEL_FIT_NW], 3);
  EXPECT_DOUBLE_EQ(t[KEL_FIT_SSE], 10);
  EXPECT_DOUBLE_EQ(t[KEL_FIT_ASE], 10.0 / 6.0);
  EXPECT_DOUBLE_EQ(t[KEL_FIT_RASE], std::sqrt(10.0 / 6.0));
  EXPECT_EQ(t[KEL_FIT_DIV], 6);
  EXPECT_EQ(t[KEL_FIT_DFT], 6);
  EXPECT_DOUBLE_EQ(t[KEL_FIT_MAX], 2);
  EXPECT_DOUBLE_EQ(t[KEL_FIT_PROF], 15);
  EXPECT_DOUBLE_EQ(t[KEL_FIT_APROF], 2.5);
  // No validation figures in the nodes: the validation record stays missing.
  EXPECT_NE(r.a->flags & KEL_FIT_TRAIN_DONE, 0u);
  EXPECT_EQ(r.a->flags & KEL_FIT_VALID_DONE, 0u);
  EXPECT_TRUE(wzmis(r.a->valid.value[KEL_FIT_NOBS]));
  // A marked subtree whose node 2 ends a descent: leaves 3 and 2.
  r.overview()->overview_flags |= KEL_TROV_SUBTREE_SELECTED;
  r.ngen(2)->ngen_flags |= KEL_NGEN_PRUNED;
  ASSERT_EQ(kel821(r.ctx), 0);
  EXPECT_EQ(t[KEL_FIT_NOBS], 6);
  EXPECT_DOUBLE_EQ(t[KEL_FIT_SSE], 2 + 20);
  EXPECT_DOUBLE_EQ(t[KEL_FIT_MAX], 3);
  EXPECT_DOUBLE_EQ(t[KEL_FIT_PROF], 10 + 28);
  r.overview()->overview_flags &= ~uint32_t{KEL_TROV_SUBTREE_SELECTED};
  r.ngen(2)->ngen_flags &= ~uint32_t{KEL_NGEN_PRUNED};
  // A missing accumulator.
  KelFitStatAccumulator *held = r.ctx->fit_stats;
  r.ctx->fit_stats = nullptr;
  EXPECT_EQ(kel821(r.ctx), -342);
  r.ctx->fit_stats = held;
  vekhost::clear_conditions();
  dsup_free(it);
}

}  // namespace
