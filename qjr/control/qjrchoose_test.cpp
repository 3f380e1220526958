// The choice of the final model of a selection: the rule over the chain of steps, and whole runs
// whose per-step AIC and SBC are checked against R (tools/refdata/make_qjrchoose_ref.R).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "dsup/dsup.h"
#include "qjr/control/qjrtest_util.h"

namespace {
using namespace qjrtest;

// A chain of steps 0, 1, ... with the given parameter counts and AIC values (SBC the AIC plus 1).
struct Chain {
  std::vector<QjrStepModel> steps;
  Chain(const std::vector<int> &parameters, const std::vector<double> &aic) : steps(parameters.size()) {
    for (size_t i = 0; i < steps.size(); ++i) {
      QjrStepModel &s = steps[i];
      s = QjrStepModel{};
      s.step = static_cast<int32_t>(i);
      s.parameters = parameters[i];
      s.criteria.aic = aic[i];
      s.criteria.sbc = aic[i] + 1;
      s.criteria.validation = s.criteria.crossValidation = dsup_missing();
      s.next = i + 1 < steps.size() ? &steps[i + 1] : nullptr;
    }
  }
};

TEST(QjrChoose, SmallestValueFewerParametersAmongEqualsStartWithoutValues) {
  const double m = dsup_missing();
  struct Case {
    const char *name;
    std::vector<int> parameters;
    std::vector<double> aic;
    int criterion, chosen;
  } cases[] = {
      {"smallest", {1, 2, 3, 4}, {10, 8, 7, 9}, 1, 2},
      {"smallest_by_sbc", {1, 2, 3, 4}, {10, 8, 7, 9}, 2, 2},
      // Equal within 1.11e-13 relative: the later step with fewer parameters wins...
      {"equal_fewer_later", {1, 3, 2}, {10, 5, 5 * (1 + 1e-14)}, 1, 2},
      // ...one with as many or more does not, nor does a value just outside the tolerance.
      {"equal_same_count", {1, 2, 2}, {10, 5, 5}, 1, 1},
      {"equal_more", {1, 2, 3}, {10, 5, 5}, 1, 1},
      {"outside_tolerance", {1, 3, 2}, {10, 5, 5 * (1 + 1e-12)}, 1, 1},
      // A smaller value after an equal one replaces it.
      {"smaller_after_equal", {1, 3, 2, 5}, {10, 5, 5, 4}, 1, 3},
      // Missing and not-a-number values rank nothing; none usable: the starting model.
      {"missing_passed_over", {1, 2, 3}, {m, 8, m}, 1, 1},
      {"nan_passed_over", {1, 2, 3}, {9, std::nan(""), 8}, 1, 2},
      {"all_missing", {1, 2, 3}, {m, m, m}, 1, 0},
      {"criterion_never_filled", {1, 2, 3}, {10, 8, 7}, 7, 0},
      // NONE: the last step, whatever the values.
      {"none", {1, 2, 3}, {1, 8, 9}, 0, 2},
      // Negative values (profit-type criteria) rank as well.
      {"negative", {1, 2, 3}, {-1, -5, -3}, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Chain chain(c.parameters, c.aic);
    const QjrStepModel *r = qjr_choose_step(chain.steps.data(), c.criterion);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->step, c.chosen);
  }
  EXPECT_EQ(qjr_choose_step(nullptr, 1), nullptr);
  EXPECT_STREQ(qjr_choose_name(1), "AIC");
  EXPECT_STREQ(qjr_choose_name(9), "TDECDATA");
}

// Per case: per step the parameter count, AIC and SBC of R.
struct Step {
  int parameters;
  double aic, sbc, press;  // press: lm only (NaN for glm)
};
std::map<std::string, std::vector<Step>> reference() {
  return referenceCases<Step>(std::string(VEK_SOURCE_DIR) + "/qjr/control/testdata/qjrchoose_ref.txt",
                              [](std::istream &in) {
                                int n;
                                Step s;
                                std::string press;
                                in >> n >> s.parameters >> s.aic >> s.sbc >> press;
                                s.press = press == "NA" ? std::nan("") : std::stod(press);
                                return s;
                              });
}

int column(const Csv &c, const std::string &name) { return columnOf(c, name); }
double number(const std::string &s) { return s.empty() ? std::nan("") : std::stod(s); }

// The first step with the smallest value; among equal values (1.11e-13 relative) the one with
// fewer parameters.
double valueOf(const Step &s, const std::string &criterion) {
  return criterion == "SBC" ? s.sbc : criterion == "XERROR" ? s.press : s.aic;
}
int argmin(const std::vector<Step> &steps, const std::string &criterion) {
  int best = 0;
  for (int i = 1; i < static_cast<int>(steps.size()); ++i) {
    const double v = valueOf(steps[i], criterion), b = valueOf(steps[best], criterion);
    if (std::fabs(v - b) <= 1.110223024625157e-13 * std::max(std::fabs(v), std::fabs(b))) {
      if (steps[i].parameters < steps[best].parameters) best = i;
    } else if (v < b) {
      best = i;
    }
  }
  return best;
}

// Per step the AIC and SBC that the listing shows equal R's (extractAIC of lm; AIC, BIC of glm);
// the chosen step is R's smallest (XERROR: R's PRESS of lm), printed again, written to OUTEST= under _CHOSEN_ with the
// step's estimates, and the scored rows carry minus its step.  CHOOSE=NONE takes the last step.
TEST(QjrChoose, CriteriaEqualRAndChosenModelIsOutput) {
  Installed proc;
  const auto ref = reference();
  const std::string dir = ::testing::TempDir() + "qjr_choose_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string lib = "libname o '" + dir + "';\n";
  const std::string diabetes =
      "proc qjdb data=ex.diabetes catalog=work.diabcat; var age sex bmi bp s1 s2 s3 s4 s5 s6 progression;"
      " target progression; run;\nproc qjreg data=ex.diabetes qjdbcat=work.diabcat outest=o.est;"
      " model progression = age sex bmi bp s1 s2 s3 s4 s5 s6 / ";
  const std::string credit =
      "proc qjdb data=ex.credit catalog=work.credcat; class job region bad; var age income debt; target income;"
      " run;\nproc qjreg data=ex.credit qjdbcat=work.credcat outest=o.est; class job region bad;"
      " nloptions gconv=1e-15 absgconv=1e-12; model bad = age income debt job region / ";
  struct Case {
    const char *name, *refName;
    std::string statements;
    const char *criterion;
    bool leastSquares;
  } cases[] = {
      {"forward_aic", "diabetes_forward_all", diabetes + "selection=forward slentry=0.99 choose=aic;", "AIC", true},
      {"forward_sbc", "diabetes_forward_all", diabetes + "selection=forward slentry=0.99 choose=sbc;", "SBC", true},
      {"forward_none", "diabetes_forward_all", diabetes + "selection=forward slentry=0.99;", "NONE", true},
      {"backward_aic", "diabetes_backward", diabetes + "selection=backward slstay=0.3 choose=aic;", "AIC", true},
      {"forward_xerror", "diabetes_forward_all", diabetes + "selection=forward slentry=0.99 choose=xerror;", "XERROR", true},
      {"backward_xerror", "diabetes_backward", diabetes + "selection=backward slstay=0.3 choose=xerror;", "XERROR", true},
      {"stepwise_sbc", "credit_stepwise", credit + "selection=stepwise slentry=0.5 slstay=0.1 choose=sbc;", "SBC", false},
      {"stepwise_aic", "credit_stepwise", credit + "selection=stepwise slentry=0.5 slstay=0.1 choose=aic;", "AIC", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Step> &steps = ref.at(c.refName);
    const bool none = std::string(c.criterion) == "NONE";
    const int chosen = none ? static_cast<int>(steps.size()) - 1 : argmin(steps, c.criterion);
    const StepRun r = run(lib + c.statements + " score out=o.sc; run;");
    ASSERT_EQ(r.result.failed_steps, 0) << r.log;
    // One table per step, then the chosen model's.
    for (size_t k = 0; k <= steps.size(); ++k) {
      const Step &s = steps[k < steps.size() ? k : static_cast<size_t>(chosen)];
      double aic, sbc;
      if (c.leastSquares) {
        const Table *t = find(r.tables, "OlsFit", static_cast<int>(k));
        ASSERT_NE(t, nullptr) << "step " << k;
        aic = number(t->rows.at(1).at(1));
        sbc = number(t->rows.at(2).at(1));
        ASSERT_EQ(t->rows.at(1).at(0), "AIC");
        ASSERT_EQ(t->rows.at(2).at(0), "SBC");
      } else {
        const Table *t = find(r.tables, "GlobalTest", static_cast<int>(k));
        ASSERT_NE(t, nullptr) << "step " << k;
        const double m2ll = number(t->rows.at(0).at(t->column("Neg2LogLike")));
        aic = m2ll + 2 * s.parameters;
        sbc = m2ll + s.parameters * std::log(574.0);
      }
      EXPECT_NEAR(aic, s.aic, 1e-7 * std::fabs(s.aic)) << "step " << k;
      EXPECT_NEAR(sbc, s.sbc, 1e-7 * std::fabs(s.sbc)) << "step " << k;
    }
    EXPECT_EQ(find(r.tables, c.leastSquares ? "OlsFit" : "GlobalTest", static_cast<int>(steps.size()) + 1), nullptr);
    const std::string line = std::string("The model chosen by CHOOSE=") + c.criterion + " is the model of step " +
                             std::to_string(chosen) + ".";
    EXPECT_NE(r.listing.find(line), std::string::npos) << r.listing;
    // OUTEST=: two rows (PARMS, T) per step, each with its step, then the chosen model's two.
    const Csv est = csvRows(dir + "/est.csv");
    ASSERT_EQ(est.size(), 1 + 2 * (steps.size() + 1));
    const int stepCol = column(est, "_STEP_"), chosenCol = column(est, "_CHOSEN_"), typeCol = column(est, "_TYPE_");
    ASSERT_GE(stepCol, 0);
    ASSERT_GE(chosenCol, 0);
    for (size_t k = 0; k < steps.size(); ++k) {
      EXPECT_EQ(est[1 + 2 * k][stepCol], std::to_string(k));
      EXPECT_EQ(est[1 + 2 * k][chosenCol], "");
    }
    const auto &parms = est[1 + 2 * steps.size()];
    EXPECT_EQ(parms[typeCol], "PARMS");
    EXPECT_EQ(parms[stepCol], std::to_string(chosen));
    EXPECT_EQ(parms[chosenCol], c.criterion);
    EXPECT_EQ(est[2 + 2 * steps.size()][chosenCol], c.criterion);
    const auto &stepParms = est[1 + 2 * static_cast<size_t>(chosen)];
    for (int j = column(est, "_NAME_") + 1; j < column(est, "_AIC_"); ++j) {
      const double a = number(parms[j]), b = number(stepParms[j]);
      if (std::isnan(b)) EXPECT_TRUE(std::isnan(a)) << est[0][j];
      else EXPECT_NEAR(a, b, 1e-9 * std::max(1.0, std::fabs(b))) << est[0][j];
    }
    // The scored rows are those of the chosen model only.
    const Csv sc = csvRows(dir + "/sc.csv");
    ASSERT_EQ(sc.size(), c.leastSquares ? 443u : 601u);
    for (size_t i = 1; i < sc.size(); ++i) ASSERT_EQ(number(sc[i][column(sc, "_STEP_")]), -chosen) << "row " << i;
  }
  std::filesystem::remove_all(dir);
}
}  // namespace
