// The criteria of the model choice that a pass over data gives (VERROR, VMISC, VDECDATA on the
// validation data; XERROR, XMISC, XDECDATA, TDECDATA on the training rows): per step equal to R
// (tools/refdata/make_qjrvali_ref.R), the smallest chosen; a FREQ= table gives what the table with
// its rows repeated gives; a pass without a usable row has no value and cannot win.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "qjr/control/qjrtest_util.h"
#include "qjr/results/qjrscore.h"

namespace {
using namespace qjrtest;

// Per case: the value of every step.
std::map<std::string, std::vector<double>> reference() {
  return referenceCases<double>(std::string(VEK_SOURCE_DIR) + "/qjr/results/testdata/qjrvali_ref.txt",
                                [](std::istream &in) {
                                  int n;
                                  double v;
                                  in >> n >> v;
                                  return v;
                                });
}

// The criterion lines of a run ("#qjr criterion STEP NAME VALUE"), in step order; NaN for ".".
std::vector<double> criteria(const std::string &listing, const std::string &name) {
  std::vector<double> out;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#qjr criterion ", 0) != 0) continue;
    std::istringstream f(line.substr(15));
    int step;
    std::string criterion, value;
    f >> step >> criterion >> value;
    EXPECT_EQ(criterion, name) << line;
    EXPECT_EQ(step, static_cast<int>(out.size())) << line;
    out.push_back(value == "." ? std::nan("") : std::stod(value));
  }
  return out;
}

// The first step with the smallest value (forward steps only grow, so among equal values the
// earliest has the fewest parameters).
int argmin(const std::vector<double> &v) {
  int best = 0;
  for (int i = 1; i < static_cast<int>(v.size()); ++i)
    if (v[i] < v[best] - 1e-9 * std::fabs(v[best])) best = i;
  return best;
}

std::string chosenLine(const std::string &criterion, int step) {
  return "The model chosen by CHOOSE=" + criterion + " is the model of step " + std::to_string(step) + ".";
}

const char *kDiabetes =
    "proc qjdb data=ex.diabetes catalog=work.diabcat; var age sex bmi bp s1 s2 s3 s4 s5 s6 progression;"
    " target progression; run;\nproc qjreg data=ex.diabetes qjdbcat=work.diabcat validata=td.qjr_diab_valid;"
    " model progression = age sex bmi bp s1 s2 s3 s4 s5 s6 / selection=forward slentry=0.99 choose=";
const char *kCreditCatalog =
    "proc qjdb data=ex.credit catalog=work.credcat; class job region bad; var age income debt; target bad; run;\n";
const char *kDecision = " decision decdata=dd.credit_profit decvars=accept reject;";
const char *kTight = " nloptions tech=nrridg absgconv=1e-12 gconv=1e-30; run;";

TEST(QjrVali, CriteriaPerStepEqualRAndTheSmallestIsChosen) {
  Installed proc;
  const auto ref = reference();
  const std::string dd = "libname dd '" + std::string(VEK_SOURCE_DIR) + "/tests/cases/decdata';\n";
  const std::string creditLs = std::string(kCreditCatalog) +
                               "proc qjreg data=ex.credit qjdbcat=work.credcat validata=td.qjr_credit_valid; class bad;"
                               " model bad = age income debt / error=normal level=ordinal selection=forward"
                               " slentry=0.99 choose=";
  auto creditLik = [&](const std::string &link, const std::string &effects, const std::string &criterion) {
    return dd + kCreditCatalog +
           "proc qjreg data=ex.credit qjdbcat=work.credcat validata=td.qjr_credit_valid; class job bad; model bad = " +
           effects + " / link=" + link + " selection=forward slentry=0.99 choose=" + criterion + ";" + kDecision +
           kTight;
  };
  const std::string all = "age income debt job";
  struct Case {
    const char *refName, *criterion;
    std::string program;
    double tolerance;  // relative
  } cases[] = {
      {"diabetes_verror", "VERROR", std::string(kDiabetes) + "verror; run;", 1e-9},
      {"credit_ls_vmisc", "VMISC", creditLs + "vmisc; run;", 1e-12},
      {"credit_ls_xmisc", "XMISC", creditLs + "xmisc; run;", 1e-12},
      {"credit_verror", "VERROR", creditLik("logit", all, "verror"), 1e-7},
      {"credit_vmisc", "VMISC", creditLik("logit", all, "vmisc"), 1e-12},
      {"credit_vdecdata", "VDECDATA", creditLik("logit", all, "vdecdata"), 1e-9},
      {"credit_tdecdata", "TDECDATA", creditLik("logit", all, "tdecdata"), 1e-9},
      {"credit_xerror", "XERROR", creditLik("logit", all, "xerror"), 1e-7},
      {"credit_xmisc", "XMISC", creditLik("logit", all, "xmisc"), 1e-12},
      {"credit_xdecdata", "XDECDATA", creditLik("logit", all, "xdecdata"), 1e-9},
      {"credit_xerror_probit", "XERROR", creditLik("probit", "age income debt", "xerror"), 1e-7},
      {"credit_xerror_cloglog", "XERROR", creditLik("cloglog", "age income debt", "xerror"), 1e-7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.refName);
    const std::vector<double> &want = ref.at(c.refName);
    const StepRun r = run(c.program);
    ASSERT_EQ(r.result.failed_steps, 0) << r.log;
    const std::vector<double> got = criteria(r.listing, c.criterion);
    ASSERT_EQ(got.size(), want.size()) << r.listing;
    for (size_t k = 0; k < want.size(); ++k)
      EXPECT_NEAR(got[k], want[k], c.tolerance * std::max(1.0, std::fabs(want[k]))) << "step " << k;
    EXPECT_NE(r.listing.find(chosenLine(c.criterion, argmin(want))), std::string::npos) << r.listing;
  }
}

// Every criterion counts a row as often as its frequency: the same values on a table with a FREQ=
// variable and on the table with its rows repeated (least squares and a logistic model, training
// and validation passes, errors, misclassification and decisions).
TEST(QjrVali, FrequencyCountsAsRepeatedRows) {
  Installed proc;
  const std::string dd = "libname dd '" + std::string(VEK_SOURCE_DIR) + "/tests/cases/decdata';\n";
  auto program = [&](const std::string &table, const std::string &criterion, bool likelihood) {
    const std::string catalog = "proc qjdb data=td." + table + " catalog=work.fc; class bad; var x1 x2 y; target " +
                                (likelihood ? "bad" : "y") + "; freq f; run;\n";
    const std::string head = "proc qjreg data=td." + table + " qjdbcat=work.fc validata=td." + table + "; freq f; ";
    if (!likelihood)
      return catalog + head + "model y = x1 x2 / selection=forward slentry=0.99 choose=" + criterion +
             "; decision decdata=td.qjr_vfreq_dec decvars=act wait; run;";
    return dd + catalog + head + "class bad; model bad = x1 x2 / selection=forward slentry=0.99 choose=" + criterion +
           ";" + kDecision + kTight;
  };
  struct Case {
    const char *criterion;
    bool likelihood;
  } cases[] = {{"XERROR", false}, {"VERROR", false},   {"VDECDATA", false}, {"TDECDATA", false},
               {"XERROR", true},  {"XMISC", true},     {"XDECDATA", true},  {"VERROR", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.criterion) + (c.likelihood ? " logistic" : " least squares"));
    std::string lower = c.criterion;
    for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const StepRun a = run(program("qjr_vfreq", lower, c.likelihood));
    const StepRun b = run(program("qjr_vfreq_rep", lower, c.likelihood));
    ASSERT_EQ(a.result.failed_steps, 0) << a.log;
    ASSERT_EQ(b.result.failed_steps, 0) << b.log;
    const std::vector<double> va = criteria(a.listing, c.criterion), vb = criteria(b.listing, c.criterion);
    ASSERT_GE(va.size(), 2u) << a.listing;
    ASSERT_EQ(va.size(), vb.size());
    for (size_t k = 0; k < va.size(); ++k) {
      ASSERT_FALSE(std::isnan(va[k])) << "step " << k;
      EXPECT_NEAR(va[k], vb[k], 1e-7 * std::max(1.0, std::fabs(vb[k]))) << "step " << k;
    }
  }
}

// A validation table without a row that can be used (every target missing) gives no value at any
// step (a sum of 0 would rank as the best value), and the starting model is chosen.
TEST(QjrVali, NoUsableRowHasNoValueAndStepZeroIsChosen) {
  Installed proc;
  for (const char *criterion : {"VERROR", "VMISC"}) {
    SCOPED_TRACE(criterion);
    std::string lower = criterion;
    for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const StepRun r = run(std::string(kCreditCatalog) +
                          "proc qjreg data=ex.credit qjdbcat=work.credcat validata=td.qjr_credit_vnone; class bad;"
                          " model bad = age income debt / error=normal level=ordinal selection=forward slentry=0.99"
                          " choose=" + lower + "; run;");
    ASSERT_EQ(r.result.failed_steps, 0) << r.log;
    std::istringstream in(r.listing);
    int lines = 0;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("#qjr criterion ", 0) == 0) {
        ++lines;
        EXPECT_EQ(line.substr(line.size() - 2), " .") << line;
      }
    EXPECT_EQ(lines, 4) << r.listing;
    EXPECT_NE(r.listing.find(chosenLine(criterion, 0)), std::string::npos) << r.listing;
  }
}
}  // namespace

namespace {
// Least-squares rows.  A validation row at a level of a model's CLASS input that the training rows
// of the group did not have adds nothing: group b has no rows at k = v, and its validation data one
// more row there (y = 4.5).  Once k is in the model VERROR is the sum of squared errors of the
// group's own rows; the intercept-only model reads no k and adds the row's squared error against
// the group mean (1.01775).
TEST(QjrVali, RowsAtEmptyLevelsAreSkippedAndExactFitsKeepTheirConsequence) {
  Installed proc;
  const StepRun r = run("proc qjdb data=td.qjr_gap catalog=work.gapcat; class g k; var x y; target y; run;\n"
                        "proc qjreg data=td.qjr_gap qjdbcat=work.gapcat validata=td.qjr_gap_valid; by g; class k;"
                        " model y = k x / selection=forward slentry=0.99 choose=verror; run;");
  ASSERT_EQ(r.result.failed_steps, 0) << r.log;
  std::vector<std::vector<double>> groups;
  std::istringstream in(r.listing);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#qjr criterion ", 0) != 0) continue;
    std::istringstream f(line.substr(15));
    int step;
    std::string name;
    double v;
    f >> step >> name >> v;
    if (step == 0) groups.emplace_back();
    groups.back().push_back(v);
  }
  ASSERT_EQ(groups.size(), 2u) << r.listing;
  const std::vector<double> &b = groups[1];
  ASSERT_EQ(b.size(), 3u) << r.listing;
  // R: the intercept-only and the full model's error SS of group b (lm(y ~ 1), lm(y ~ k + x)).
  EXPECT_NEAR(b[0], 8.9672002500000012 + (4.5 - 1.01775) * (4.5 - 1.01775), 1e-9);
  EXPECT_NEAR(b[2], 0.4907503516225612, 1e-9);
  // A training row that least squares fits exactly keeps its consequence in TDECDATA: y = 3 + 2 x1
  // exactly, the profit of acting is y (0 at 0, 20 at 20), every prediction is positive, so every
  // row acts and every step's criterion is minus the sum of y, 60.
  const StepRun e = run("proc qjdb data=td.qjr_choose_exact catalog=work.cc; var x1 x2 y; target y; run;\n"
                        "proc qjreg data=td.qjr_choose_exact qjdbcat=work.cc; model y = x1 x2 / selection=forward"
                        " slentry=0.99 choose=tdecdata; decision decdata=td.qjr_exact_dec decvars=act wait; run;");
  ASSERT_EQ(e.result.failed_steps, 0) << e.log;
  const std::vector<double> v = criteria(e.listing, "TDECDATA");
  ASSERT_EQ(v.size(), 2u) << e.listing;
  for (double x : v) EXPECT_NEAR(x, -60.0, 1e-9);
}
}  // namespace
