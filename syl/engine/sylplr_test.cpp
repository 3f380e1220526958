// The penalised-regression model chosen by bake-offs over data passes, against an independent
// bake-off over SciPy fits (tools/refdata/make_sylplr_ref.py): the CVLAMBDA grid and its criteria,
// the terms chosen forward and backward with and without interactions, the final fit, the store of
// one-term-removed models and the ranking of the inputs; and the bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/test_util.h"
#include "kel/assess/kelvrnk.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelplr.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylplr.h"
#include "syl/engine/syltq.h"
#include "syl/engine/testdata/sylplr_ref.h"
#include "syl/front/sylfront_testutil.h"

namespace {

using syltest::Step;

std::string name_of(KelContext *ctx, int32_t v) {
  char name[33] = {};
  int32_t length = 0;
  EXPECT_EQ(kel663(ctx->variable_set, v, 32, &length, name, 0, nullptr, nullptr), 0);
  return std::string(name, static_cast<size_t>(length));
}

// The terms of a capsule in the order of its design columns: main effects, then interactions.
std::string terms(KelContext *ctx, KelPlrCapsule *cap) {
  int32_t e = 0, q = 0, m = 0, *mains = nullptr, *starts = nullptr, *members = nullptr;
  EXPECT_EQ(KelPlrCapGetPtrX(cap, &e, &mains), 0);
  EXPECT_EQ(KelPlrCapGetPtrIact(cap, &q, &starts, &m, &members), 0);
  std::string s;
  for (int32_t i = 0; i < e; ++i) s += (s.empty() ? "" : " ") + name_of(ctx, mains[i]);
  for (int32_t k = 0; k < q; ++k)
    s += " " + name_of(ctx, members[starts[k]]) + "*" + name_of(ctx, members[starts[k] + 1]);
  return s;
}

double criterion(KelPlrCapsule *cap) {
  double c = 0;
  EXPECT_EQ(KelPlrCapGetFit(cap, nullptr, nullptr, nullptr, nullptr, &c), 0);
  return c;
}

// A step over the reference table with the target and the interaction order given, stopped after
// INTERACT; the fits are run to convergence (the reference's optimum) and the pass pool holds a
// candidate's design.
struct PlrStep {
  Step step;
  explicit PlrStep(const std::string &target = "y", int nway = 2, const std::string &inputs = "x1 x2 x3")
      : step(prepare() + " data=kit.plr proc=plr plrnway=" + std::to_string(nway) + ";\n target " + target +
                 " / level=binary;\n input " + inputs + " / level=interval;\n input z / level=nominal;\n interact;\n"
                 " %put i=&syserr;\nquit;\n",
             "SYLVA", "", "", {{"plr", sylplrref::kTable}}) {}
  static std::string prepare() {
    syltest::planner() = syltest::Planner{};
    syltest::planner().minimum = syltest::planner().sufficient = 262144;
    syltest::planner().task = 196608;
    return "";
  }
  ~PlrStep() { syltest::planner() = syltest::Planner{}; }
  KelContext *ctx() const { return step.ctx(); }
  void converge() const {
    ASSERT_EQ(kel716(ctx(), 91, 200), 0);
    ASSERT_EQ(kel716(ctx(), 96, 1e-15), 0);
  }
};

TEST(SylPlr, CvLambdaTriesTheGridAndPutsAnUnsetLambdaBack) {
  PlrStep s;
  ASSERT_TRUE(s.step.logged("i=0\n")) << s.step.log;
  vekhost::clear_captured();
  double best = 0, lambda = 0;
  int unset = -1;
  vekhost::run_in_frame([&] {
    s.converge();
    KelTgen *g = s.ctx()->tgen;
    g->plr_cv_count = 5;
    g->plr_cv_log_scale = 1;
    g->plr_cv_lower = -3;
    g->plr_cv_upper = 1;
    g->plr_cv_values = nullptr;
    ASSERT_EQ(SylPlrCVLambda(s.ctx(), &best), 0);
    unset = kel439(s.ctx(), 97, &lambda);
  });
  const std::string log = vekhost::captured_log();
  EXPECT_EQ(best, sylplrref::kBestLambda) << log;
  EXPECT_EQ(unset, 1) << "LAMBDA was unset before the search and is unset again";
  // One note per value, 0.001 to 10, with the criterion of the model chosen at it.
  std::istringstream lines(log);
  std::string line;
  std::vector<double> tried, criteria;
  while (std::getline(lines, line)) {
    double value = 0, c = 0;
    const size_t at = line.find("the penalty ");
    if (at != std::string::npos && std::sscanf(line.c_str() + at, "the penalty %lg gives the criterion %lg", &value, &c) == 2) {
      tried.push_back(value);
      criteria.push_back(c);
    }
  }
  ASSERT_EQ(tried.size(), 5u) << log;
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(tried[i], sylplrref::kCvLambda[i], 1e-9 * sylplrref::kCvLambda[i]);
    // The note prints six digits.
    EXPECT_NEAR(criteria[i], sylplrref::kCvCriterion[i], 5e-6 * sylplrref::kCvCriterion[i]) << "penalty " << tried[i];
  }
}

TEST(SylPlr, CvLambdaRefusesABadGridAndKeepsLambda) {
  PlrStep s;
  vekhost::run_in_frame([&] {
    ASSERT_EQ(kel716(s.ctx(), 97, 0.25), 0);
    KelTgen *g = s.ctx()->tgen;
    struct Case {
      int32_t count, log_scale;
      double lower, upper;
    };
    for (const Case &c : {Case{1, 1, -3, 1}, Case{5, 0, -1, 1}, Case{5, 0, 2, 1}, Case{5, 1, dsup_missing(), 1}}) {
      g->plr_cv_count = c.count;
      g->plr_cv_log_scale = c.log_scale;
      g->plr_cv_lower = c.lower;
      g->plr_cv_upper = c.upper;
      g->plr_cv_values = nullptr;
      double best = 0;
      EXPECT_EQ(SylPlrCVLambda(s.ctx(), &best), -166) << c.count << " " << c.lower << " " << c.upper;
      EXPECT_TRUE(wzmis(best));
    }
    double lambda = 0;
    EXPECT_EQ(kel439(s.ctx(), 97, &lambda), 0);
    EXPECT_EQ(lambda, 0.25);
  });
}

TEST(SylPlr, SelectionMatchesAnIndependentBakeOffAndItsFit) {
  struct Case {
    std::string target;
    int nway;
    double lambda;
    const char *terms;
    double criterion;
  };
  // Interactions with the x1*x2 effect found; main effects alone; a target unrelated to the inputs,
  // where the backward pass drops terms down to one.
  const Case cases[] = {{"y", 2, sylplrref::kBestLambda, sylplrref::kFinalTerms, sylplrref::kFinalCriterion},
                        {"y", 1, sylplrref::kBestLambda, sylplrref::kMainsOnlyTerms, sylplrref::kMainsOnlyCriterion},
                        {"noise", 2, 0.1, sylplrref::kNoiseTerms, sylplrref::kNoiseCriterion}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target + " plrnway=" + std::to_string(c.nway));
    PlrStep s(c.target, c.nway);
    ASSERT_TRUE(s.step.logged("i=0\n")) << s.step.log;
    vekhost::run_in_frame([&] {
      s.converge();
      ASSERT_EQ(kel716(s.ctx(), 97, c.lambda), 0);
      KelPlrCapsule *model = nullptr;
      ASSERT_EQ(SylPlrWrap(s.ctx(), 0, &model), 0) << vekhost::captured_log();
      EXPECT_EQ(terms(s.ctx(), model), c.terms);
      EXPECT_NEAR(criterion(model), c.criterion, 1e-7 * c.criterion);
      dsup_free(model);
    });
  }
}

TEST(SylPlr, StoredModelItsFitAndTheRankingOfTheInputs) {
  PlrStep s;
  vekhost::run_in_frame([&] {
    s.converge();
    ASSERT_EQ(kel716(s.ctx(), 97, sylplrref::kBestLambda), 0);
    ASSERT_EQ(SylPlrWrap(s.ctx(), 1, nullptr), 0) << vekhost::captured_log();
    void *slot = nullptr;
    ASSERT_EQ(kel183(s.ctx()->tree, KEL_SLOT_PLR, &slot), 0);
    auto *store = static_cast<KelPlrStore *>(slot);
    ASSERT_EQ(store->header.type_tag, KEL_PLRS_TAG);
    // The model under the empty key, and one model per term of it under the term's variables.
    KelPlrCapsule *full = nullptr;
    ASSERT_EQ(KelPlrStoreGet(store, 0, nullptr, nullptr, &full), 0);
    EXPECT_EQ(terms(s.ctx(), full), sylplrref::kFinalTerms);
    int32_t registered = 0;
    ASSERT_EQ(KelPlrStoreGetInfo(store, &registered, nullptr), 0);
    EXPECT_EQ(registered, 6);
    // The fit against SciPy's optimum of the same penalised likelihood.
    int32_t B = 0;
    double *beta = nullptr, n = 0, deviance = 0, df = 0;
    ASSERT_EQ(KelPlrCapGetPtrBeta(full, &B, &beta), 0);
    ASSERT_EQ(B, static_cast<int32_t>(std::size(sylplrref::kFinalBeta)));
    // Columns: intercept, x1, x2, the levels of z, x3, x1*x2.  The model gives the probability of
    // the target's second level and orders the levels of z its own way: the coefficients agree up
    // to the sign of that choice, those of z as a set.
    const double *ref = sylplrref::kFinalBeta;
    const double sign = beta[1] * ref[1] > 0 ? 1.0 : -1.0;
    std::vector<double> ours, theirs;
    for (int32_t j = 0; j < B; ++j) {
      if (j >= 3 && j <= 5) {
        ours.push_back(beta[j]);
        theirs.push_back(sign * ref[j]);
        continue;
      }
      EXPECT_NEAR(beta[j], sign * ref[j], 1e-6 * (1 + std::fabs(ref[j]))) << j;
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    for (size_t j = 0; j < ours.size(); ++j) EXPECT_NEAR(ours[j], theirs[j], 1e-6 * (1 + std::fabs(theirs[j])));
    ASSERT_EQ(KelPlrCapGetFit(full, &n, &deviance, &df, nullptr, nullptr), 0);
    EXPECT_EQ(n, sylplrref::kRows);
    EXPECT_NEAR(deviance, sylplrref::kFinalDeviance, 1e-8 * sylplrref::kFinalDeviance);
    EXPECT_NEAR(df, sylplrref::kFinalDf, 1e-7 * sylplrref::kFinalDf);
    // Inputs ranked by the deviance their removal adds, largest first, scaled to 1.
    void *block = nullptr;
    ASSERT_EQ(kel183(s.ctx()->tree, KEL_SLOT_IMPORTANCE, &block), 0);
    KelVariableImportance *record = kel_vrnk_get_ptr(block);
    ASSERT_NE(record, nullptr);
    int32_t count = 0, *rank = nullptr, *used = nullptr;
    double *importance = nullptr;
    ASSERT_EQ(kel793(record, &count, &rank, &used, nullptr, nullptr, &importance, nullptr), 0);
    std::istringstream names(sylplrref::kImportanceNames);
    std::string expected;
    for (int32_t i = 0; names >> expected; ++i) {
      ASSERT_LT(i, count);
      EXPECT_EQ(name_of(s.ctx(), rank[i]), expected) << i;
      EXPECT_EQ(used[i], 1);
      EXPECT_NEAR(importance[i], sylplrref::kImportance[i], 1e-6) << expected;
    }
    KelTrov *ov = nullptr;
    ASSERT_EQ(kel198(s.ctx()->tree, &ov), 0);
    EXPECT_TRUE(ov->overview_flags & 0x10);
  });
}

TEST(SylPlr, WithoutInputsTheTrainingSaysSo) {
  PlrStep s;
  vekhost::run_in_frame([&] {
    SylPlrSelection sel{};
    // The inputs the step declared are taken away from the selection: no model can be chosen.
    int32_t inputs = 0;
    ASSERT_EQ(kel662(s.ctx()->variable_set, &inputs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_GT(inputs, 0);
    for (int32_t i = 0; i < inputs; ++i) {
      int32_t v = 0;
      ASSERT_EQ(kel652(s.ctx()->variable_set, 7, 0, &v), 0);
      ASSERT_GE(kel687(s.ctx()->variable_set, v, 0), 0);
    }
    EXPECT_EQ(syl_plr_wrap_init_struct(s.ctx(), &sel), -169);
    EXPECT_EQ(SylPlrWrap(s.ctx(), 1, nullptr), -169);
  });
}

}  // namespace

namespace {

TEST(SylPlr, StoreHoldsAModelWithMoreInteractionsThanMainEffects) {
  // x1 with its three interactions: five models to file (the model and one per term), more than
  // three slots per main effect would hold.
  PlrStep s;
  vekhost::run_in_frame([&] {
    s.converge();
    KelContext *ctx = s.ctx();
    int32_t x[5] = {};
    for (int32_t i = 1; i <= 4; ++i) {
      const char *names[] = {"", "x1", "x2", "x3", "z"};
      ASSERT_EQ(kel651(ctx->variable_set, static_cast<int32_t>(std::strlen(names[i])), names[i], &x[i]), 0);
    }
    SylPlrSelection sel{};
    ASSERT_EQ(syl_plr_wrap_init_struct(ctx, &sel), 0);
    const int32_t mains[1] = {x[1]}, starts[4] = {0, 2, 4, 6}, members[6] = {x[1], x[2], x[1], x[3], x[1], x[4]};
    ASSERT_EQ(KelPlrAlloc(ctx, 1, mains, 3, starts, 6, members, sel.maximum_branches, nullptr, &sel.model), 0);
    ASSERT_EQ(syl749(sel.task_queue, sel.model), 0);
    ASSERT_EQ(syl188(ctx, 0, 1, nullptr, nullptr), 0);
    ASSERT_EQ(syl_plr_wrap_store(ctx, &sel), 0) << vekhost::captured_log();
    int32_t registered = 0;
    ASSERT_EQ(KelPlrStoreGetInfo(sel.store, &registered, nullptr), 0);
    EXPECT_EQ(registered, 5);
    KelPlrCapsule *without = nullptr;
    const int32_t key[2] = {x[1], x[4]};
    ASSERT_EQ(KelPlrStoreGet(sel.store, 2, key, nullptr, &without), 0);
    EXPECT_EQ(terms(ctx, without), "x1 x1*x2 x1*x3");
  });
}

}  // namespace
