// Whole regression steps run in the test host, their tables read back from the listing ("#qjr"
// lines of the debug switch qjrtables) and compared with R (tools/refdata/make_qjreg_ref.R).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/hs_data.h"
#include "host/host.h"
#include "host/program.h"
#include "host/qjdb.h"
#include "qjr/control/qjrctx.h"
#include "qjr/control/qjrtest_util.h"

namespace {
using namespace qjrtest;

const char *kCatalogs =
    "proc qjdb data=ex.iris catalog=work.iriscat; class species; var sepal_length sepal_width petal_length "
    "petal_width; target sepal_length; run;\n"
    "proc qjdb data=ex.credit catalog=work.credcat; class job region bad; var age income debt; target income; run;\n"
    "proc qjdb data=ex.diabetes catalog=work.diabcat; var age bmi bp s1 s5 sex progression; target progression; "
    "run;\n"
    "proc qjdb data=td.qjr_alias catalog=work.aliascat; var x1 x2 x3 y; target y; run;\n"
    "proc qjdb data=td.qjr_longley catalog=work.longcat; var gnp_deflator gnp unemployed armed_forces population "
    "year employed; target employed; run;\n";

// The expected values of every case: table, row, column, value (NaN: missing), with the relative
// tolerance of a line "tol T [S]" (S: of what the covariance gives; both 1e-10 without the line;
// p-values of chi-squares get 100 times theirs).
struct Expected {
  std::string table, column;
  int row;
  double value, tol;
};
std::map<std::string, std::vector<Expected>> reference(const char *file = "qjreg_ref.txt") {
  std::map<std::string, std::vector<Expected>> out;
  std::ifstream in(std::string(VEK_SOURCE_DIR) + "/qjr/control/testdata/" + file);
  std::string word, current, line;
  double tol = 1e-10, setol = 1e-10;
  while (in >> word) {
    if (word == "case") {
      in >> current;
      tol = setol = 1e-10;
      continue;
    }
    if (word == "tol") {
      std::getline(in, line);
      std::istringstream t(line);
      t >> tol;
      if (!(t >> setol)) setol = tol;
      continue;
    }
    Expected e;
    std::string v;
    e.table = word;
    in >> e.row >> e.column >> v;
    e.value = v == "NA" ? std::nan("") : std::stod(v);
    const bool fromCovariance = e.table == "Type3Analysis" || e.table == "CovB" || e.table == "CorrB" ||
                                e.column == "StdErr" || e.column == "WaldChiSq" ||
                                (e.table == "ParameterEstimates" && e.column == "ProbChiSq");
    e.tol = fromCovariance ? setol : tol;
    // A p-value carries the error of its statistic times about half the statistic.
    if (e.column == "ProbChiSq") e.tol *= 100;
    out[current].push_back(e);
  }
  return out;
}


// Compares the tables of BY group `group` with the case; GLM rows of aliased columns (DF 0) have
// no coefficient in R and are passed over in the estimates (which show `aliasedEstimate`: missing
// for least squares, 0 for a likelihood fit).
void compare(const Tables &tables, const std::vector<Expected> &want, int group, bool skipAliased,
             const std::string &what, const char *aliasedEstimate = ".") {
  ASSERT_FALSE(want.empty()) << what;
  for (const Expected &e : want) {
    const Table *t = find(tables, e.table, group);
    ASSERT_NE(t, nullptr) << what << ": no table " << e.table;
    int row = e.row;
    if (skipAliased && e.table == "ParameterEstimates") {
      const int df = t->column("DF");
      int seen = -1;
      row = -1;
      for (size_t r = 0; r < t->rows.size() && row < 0; ++r) {
        if (t->rows[r][static_cast<size_t>(df)] == "0") {
          EXPECT_EQ(t->rows[r][static_cast<size_t>(t->column("Estimate"))], aliasedEstimate) << what << " row " << r;
          continue;
        }
        if (++seen == e.row) row = static_cast<int>(r);
      }
    }
    ASSERT_GE(row, 0) << what << " " << e.table << " row " << e.row;
    ASSERT_LT(row, static_cast<int>(t->rows.size())) << what << " " << e.table << " row " << e.row;
    // "#j": column j of a matrix table by position (its columns are named by the parameters).
    const int col = e.column[0] == '#' ? std::stoi(e.column.substr(1)) : t->column(e.column);
    ASSERT_GE(col, 0) << what << " " << e.table << " column " << e.column;
    const std::string &got = t->rows[static_cast<size_t>(row)][static_cast<size_t>(col)];
    const std::string where = what + " " + e.table + "[" + std::to_string(e.row) + "]." + e.column;
    if (std::isnan(e.value)) {
      EXPECT_EQ(got, ".") << where;
      continue;
    }
    ASSERT_NE(got, ".") << where;
    const double g = std::stod(got);
    // Matrix elements are compared at the scale of their row and column: sqrt(v_ii v_jj) for a
    // covariance, 1 for a correlation.
    double scale = std::fabs(e.value);
    if (e.table == "CorrB") scale = 1;
    if (e.table == "CovB") {
      const auto &rows = t->rows;
      scale = std::sqrt(std::fabs(std::stod(rows[static_cast<size_t>(row)][static_cast<size_t>(row + 1)]) *
                                  std::stod(rows[static_cast<size_t>(col - 1)][static_cast<size_t>(col)])));
    }
    EXPECT_NEAR(g, e.value, e.tol * std::max(scale, 1e-300)) << where;
  }
}

TEST(QjrLeastSquares, TablesEqualRsLinearModels) {
  Installed proc;
  const auto ref = reference();
  struct Case {
    const char *name, *statements;
    int groups;
    bool glm;
  } cases[] = {
      {"iris_ref", "proc qjreg data=ex.iris qjdbcat=work.iriscat; class species / param=ref;"
                   " model sepal_length = species petal_length petal_width species*petal_width; run;", 1, false},
      {"iris_ref_first", "proc qjreg data=ex.iris qjdbcat=work.iriscat; class species / param=reference ref=first;"
                         " model sepal_length = species petal_length / covb corrb; run;", 1, false},
      {"credit_effect", "proc qjreg data=ex.credit qjdbcat=work.credcat; class job region;"
                        " model income = age debt job region job*region; run;", 1, false},
      {"credit_glm", "proc qjreg data=ex.credit qjdbcat=work.credcat; class job region / param=glm;"
                     " model income = age job region job*region; run;", 1, true},
      {"diabetes_noint", "proc qjreg data=ex.diabetes qjdbcat=work.diabcat;"
                         " model progression = age bmi bp s1 s5 / noint covb corrb; run;", 1, false},
      {"diabetes_freq", "proc qjreg data=ex.diabetes qjdbcat=work.diabcat; freq sex;"
                        " model progression = age bmi bp s5; run;", 1, false},
      {"credit_nested", "proc qjreg data=ex.credit qjdbcat=work.credcat; class job / param=ref;"
                        " model income = job debt(job); run;", 1, false},
      {"iris_by_", "proc qjreg data=ex.iris qjdbcat=work.iriscat; by species;"
                   " model sepal_length = petal_length petal_width; run;", 3, false},
      {"alias", "proc qjreg data=td.qjr_alias qjdbcat=work.aliascat; model y = x1 x2 x3 / covb corrb; run;", 1, false},
      {"diabetes_simple", "proc qjreg data=ex.diabetes qjdbcat=work.diabcat simple; freq sex;"
                          " model progression = age bmi bp s5; run;", 1, false},
      {"credit_levels", "proc qjreg data=ex.credit qjdbcat=work.credcat simple; class job region;"
                        " model income = age debt job region job*region; run;", 1, false},
      // Collinear inputs whose raw cross-products are far larger than their spread: each is
      // estimated, as by lm.
      {"longley", "proc qjreg data=td.qjr_longley qjdbcat=work.longcat;"
                  " model employed = gnp_deflator gnp unemployed armed_forces population year; run;", 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StepRun r = run(std::string(kCatalogs) + c.statements);
    ASSERT_EQ(r.result.failed_steps, 0) << r.log;
    if (c.groups == 1) {
      compare(r.tables, ref.at(c.name), 0, c.glm, c.name);
    } else {
      const char *groups[] = {"setosa", "versicolor", "virginica"};
      for (int g = 0; g < c.groups; ++g)
        compare(r.tables, ref.at(std::string(c.name) + groups[g]), g, false, std::string(c.name) + groups[g]);
    }
  }
}

// BY DESCENDING on a table sorted that way: the groups come in reverse order, each its own fit.
TEST(QjrLeastSquares, DescendingGroupsAreEachFittedOnTheirRows) {
  Installed proc;
  const auto ref = reference();
  StepRun r = run(std::string(kCatalogs) +
                  "proc qjreg data=td.qjr_iris_desc qjdbcat=work.iriscat; by descending species;"
                  " model sepal_length = petal_length petal_width; run;");
  ASSERT_EQ(r.result.failed_steps, 0) << r.log;
  const char *groups[] = {"virginica", "versicolor", "setosa"};
  for (int g = 0; g < 3; ++g)
    compare(r.tables, ref.at(std::string("iris_by_") + groups[g]), g, false, groups[g]);
}

// As many parameters as rows: an exact fit, whose criteria and mean square are missing, standard
// errors and p-values 0, t values missing.
TEST(QjrLeastSquares, ExactFitHasMissingCriteria) {
  Installed proc;
  StepRun r = run("proc qjdb data=td.qjr_tiny catalog=work.tinycat; var x1 x2 y; target y; run;\n"
                  "proc qjreg data=td.qjr_tiny qjdbcat=work.tinycat; model y = x1 x2; run;");
  ASSERT_EQ(r.result.failed_steps, 0) << r.log;
  const Table *fit = find(r.tables, "OlsFit", 0);
  ASSERT_NE(fit, nullptr);
  for (const auto &row : fit->rows) {
    EXPECT_EQ(row[1], ".") << row[0];
    EXPECT_EQ(row[3], ".") << row[2];
  }
  const Table *anova = find(r.tables, "Anova", 0);
  ASSERT_NE(anova, nullptr);
  EXPECT_EQ(anova->rows[1][1], "0");
  EXPECT_EQ(anova->rows[1][3], ".");
  const Table *pe = find(r.tables, "ParameterEstimates", 0);
  ASSERT_NE(pe, nullptr);
  ASSERT_EQ(pe->rows.size(), 3u);
  // y = b0 + b1 x1 + b2 x2 through (1, 2, 3), (2, 1, 5), (4, 4, 4): b = (4, 1, -1).
  const double b[3] = {4, 1, -1};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(std::stod(pe->rows[i][static_cast<size_t>(pe->column("Estimate"))]), b[i], 1e-12);
    EXPECT_EQ(pe->rows[i][static_cast<size_t>(pe->column("StdErr"))], "0");
    EXPECT_EQ(pe->rows[i][static_cast<size_t>(pe->column("Probt"))], "0");
    EXPECT_EQ(pe->rows[i][static_cast<size_t>(pe->column("tValue"))], ".");
  }
}

// A CLASS level without rows in a BY group: its column of the effect coding is not estimated.
TEST(QjrLeastSquares, EmptyLevelsOfAGroupAreNotEstimated) {
  Installed proc;
  const auto ref = reference();
  StepRun r = run("proc qjdb data=td.qjr_gap catalog=work.gapcat; class g k; var x y; target y; run;\n"
                  "proc qjreg data=td.qjr_gap qjdbcat=work.gapcat; by g; class k; model y = k x; run;");
  ASSERT_EQ(r.result.failed_steps, 0) << r.log;
  compare(r.tables, ref.at("gap_a"), 0, false, "gap_a");
  compare(r.tables, ref.at("gap_b"), 1, false, "gap_b");
}

// Type 3 tests only when some effect has a CLASS input that is not only nesting it.
TEST(QjrLeastSquares, NoType3TableWithoutCrossedClassInputs) {
  Installed proc;
  for (const char *model : {"income = debt(job)", "income = age debt"}) {
    StepRun r = run(std::string(kCatalogs) + "proc qjreg data=ex.credit qjdbcat=work.credcat; class job; model " + model +
                    "; run;");
    ASSERT_EQ(r.result.failed_steps, 0) << r.log;
    EXPECT_EQ(find(r.tables, "Type3Analysis", 0), nullptr) << model;
    EXPECT_NE(find(r.tables, "ParameterEstimates", 0), nullptr) << model;
  }
}

// One row: no standard deviation in the simple statistics, and nothing to estimate the error with.
TEST(QjrLeastSquares, OneRowHasNoStandardDeviation) {
  Installed proc;
  StepRun r = run("proc qjdb data=td.qjr_one catalog=work.onecat; var x y; target y; run;\n"
                  "proc qjreg data=td.qjr_one qjdbcat=work.onecat simple; model y = x; run;");
  ASSERT_EQ(r.result.failed_steps, 0) << r.log;
  const Table *s = find(r.tables, "SimpleStatistics", 0);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->rows.size(), 1u);
  EXPECT_EQ(s->rows[0][static_cast<size_t>(s->column("Mean"))], "1");
  EXPECT_EQ(s->rows[0][static_cast<size_t>(s->column("StdDev"))], ".");
  const Table *anova = find(r.tables, "Anova", 0);
  ASSERT_NE(anova, nullptr);
  EXPECT_EQ(anova->rows[2][1], "0");
}

TEST(QjrSetup, HessianSizeLimitAndEffectContainment) {
  EXPECT_EQ(qjr_hessian_fits(47453132), 1);
  EXPECT_EQ(qjr_hessian_fits(47453133), 0);
  // Lists compared as sets where each entry matches once.
  struct Case {
    std::vector<int32_t> a, b;
    int want;
  } cases[] = {{{1}, {1}, 0}, {{1}, {1, 2}, -1}, {{1, 2}, {1}, 1}, {{1, 1}, {1}, 1}, {{1, 3}, {1, 2}, 999}, {{}, {}, 0}};
  for (Case &c : cases) {
    std::vector<int32_t> b = c.b;
    EXPECT_EQ(cont_lstcmp(c.a.data(), static_cast<int>(c.a.size()), b.data(), static_cast<int>(b.size())), c.want);
    EXPECT_EQ(b, c.b);  // restored
  }
  // X and X*Y: contained under HIERARCHY=ALL, unrelated under HIERARCHY=CLASS; A*B contains A.
  int32_t x[1] = {0}, xy[2] = {0, 1}, a[1] = {0}, ab[2] = {0, 1};
  ZlevEffect ex{}, exy{}, ea{}, eab{};
  ex.interval_count = 1, ex.interval = x;
  exy.interval_count = 2, exy.interval = xy;
  ea.class_count = 1, ea.class_list = a;
  eab.class_count = 2, eab.class_list = ab;
  EXPECT_EQ(levefc_all(&ex, &exy), -1);
  EXPECT_EQ(levefc_all(&exy, &ex), 1);
  EXPECT_EQ(levefc_class(&ex, &exy), 999);
  EXPECT_EQ(levefc_all(&eab, &ea), 1);
  EXPECT_EQ(levefc_class(&ea, &eab), -1);
  EXPECT_EQ(levefc_all(&ea, &ea), 0);
}

// The encoded table (class values as the catalog's level places) gives the fit of the raw table.
TEST(QjrLeastSquares, TheEncodedTableFitsAsTheRawTable) {
  Installed proc;
  const std::string body =
      "proc qjdb data=ex.credit catalog=work.cc out=work.enc; class job region bad; var age income debt; target "
      "income; run;\n";
  const std::string model = " qjdbcat=work.cc; class job region / param=glm; model income = age debt job region job*region; run;";
  StepRun enc = run(body + "proc qjreg data=work.enc" + model);
  StepRun raw = run(body + "proc qjreg data=ex.credit" + model);
  ASSERT_EQ(enc.result.failed_steps, 0) << enc.log;
  ASSERT_EQ(raw.result.failed_steps, 0) << raw.log;
  auto lower = [](std::string v) {
    for (char &c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v;
  };
  for (const char *name : {"ClassLevelInfo", "Anova", "OlsFit", "Type3Analysis", "ParameterEstimates"}) {
    const Table *a = find(enc.tables, name, 0), *b = find(raw.tables, name, 0);
    ASSERT_TRUE(a != nullptr && b != nullptr) << name;
    ASSERT_EQ(a->rows.size(), b->rows.size()) << name;
    for (size_t r = 0; r < a->rows.size(); ++r)
      for (size_t j = 0; j < a->rows[r].size(); ++j) EXPECT_EQ(lower(a->rows[r][j]), lower(b->rows[r][j])) << name;
  }
}

// The orthogonal codings span the same columns as the effect coding: the same fit and tests.
TEST(QjrLeastSquares, OrthogonalCodingsFitAsTheEffectCoding) {
  Installed proc;
  auto fit = [](const char *param) {
    return run(std::string(kCatalogs) + "proc qjreg data=ex.credit qjdbcat=work.credcat; class job region / param=" +
               param + "; model income = age job region job*region; run;");
  };
  StepRun effect = fit("effect");
  ASSERT_EQ(effect.result.failed_steps, 0) << effect.log;
  for (const char *param : {"ortheffect", "orthref"}) {
    SCOPED_TRACE(param);
    StepRun other = fit(param);
    ASSERT_EQ(other.result.failed_steps, 0) << other.log;
    for (const char *name : {"Anova", "OlsFit", "Type3Analysis"}) {
      const Table *a = find(effect.tables, name, 0), *b = find(other.tables, name, 0);
      ASSERT_TRUE(a != nullptr && b != nullptr) << name;
      ASSERT_EQ(a->rows.size(), b->rows.size()) << name;
      for (size_t r = 0; r < a->rows.size(); ++r)
        for (size_t j = 0; j < a->rows[r].size(); ++j) {
          const std::string &x = a->rows[r][j], &y = b->rows[r][j];
          char *end = nullptr;
          const double v = std::strtod(x.c_str(), &end);
          if (x.empty() || *end != '\0') {
            EXPECT_EQ(x, y) << name << " " << r << " " << j;
          } else if (!(name == std::string("Type3Analysis") && j == 0)) {
            EXPECT_NEAR(std::stod(y), v, 1e-9 * std::max(1.0, std::fabs(v))) << name << " " << r << " " << j;
          }
        }
    }
  }
}

// ----- likelihood fits ---------------------------------------------------------------------------
const char *kLikCatalogs =
    "proc qjdb data=ex.credit catalog=work.credcat; class job region bad; var age income debt; target bad; run;\n"
    "proc qjdb data=td.qjr_diab3 catalog=work.d3cat; class sex agegrp prog3; var bmi bp; target prog3; run;\n";
const char *kTight = " nloptions tech=nrridg absgconv=1e-12 gconv=1e-30; run;";

// Model information and the response profile by fit: an interval target has neither categories nor
// a profile; a class target fitted by least squares keeps "Interval" but shows its categories and
// a profile numbered from 0 (its level index is the response); a likelihood fit numbers from 1.
// Counts of prog3 in the table: 148, 147, 147.
TEST(QjrSetup, ModelInformationAndResponseProfileByFit) {
  Installed proc;
  struct Case {
    const char *model, *level, *error, *link, *categories, *parameters, *first;
    int from;
  };
  const Case cases[] = {
      {"bmi = bp", "Interval", "Normal", "Identity", nullptr, "2", nullptr, 0},
      {"prog3 = bmi / error=normal", "Interval", "Normal", "Identity", "3", "2", "NumericValue", 0},
      {"prog3 = bmi", "Ordinal", "MBernoulli", "Logit", "3", "3", "OrderedValue", 1},
      {"prog3 = bmi / level=nominal", "Nominal", "MBernoulli", "Logit", "3", "4", "OrderedValue", 1},
  };
  for (const Case &c : cases) {
    StepRun r = run(std::string(kLikCatalogs) + "proc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat; class prog3; model " +
                    c.model + ";" + kTight);
    ASSERT_EQ(r.result.failed_steps, 0) << c.model << "\n" << r.log;
    const Table *info = find(r.tables, "ModelInfo", 0);
    ASSERT_NE(info, nullptr) << c.model;
    std::map<std::string, std::string> line;
    for (const auto &row : info->rows) line[row[0]] = row[1];
    EXPECT_EQ(line["Target Measurement Level"], c.level) << c.model;
    EXPECT_EQ(line["Error"], c.error) << c.model;
    EXPECT_EQ(line["Link Function"], c.link) << c.model;
    EXPECT_EQ(line["Number of Model Parameters"], c.parameters) << c.model;
    EXPECT_EQ(line["Number of Observations"], "442") << c.model;
    EXPECT_EQ(line.count("Number of Target Categories") ? line["Number of Target Categories"] : "none",
              c.categories ? c.categories : "none") << c.model;
    const Table *profile = find(r.tables, "TargetProfile", 0);
    if (c.first == nullptr) {
      EXPECT_EQ(profile, nullptr) << c.model;
      continue;
    }
    ASSERT_NE(profile, nullptr) << c.model;
    ASSERT_EQ(profile->rows.size(), 3u) << c.model;
    EXPECT_EQ(profile->columns[0], c.first) << c.model;
    const char *const freq[] = {"148", "147", "147"};
    for (int i = 0; i < 3; ++i) {
      const auto &row = profile->rows[static_cast<size_t>(i)];
      EXPECT_EQ(row[0], std::to_string(c.from + i)) << c.model;
      EXPECT_EQ(row[1], std::to_string(i + 1)) << c.model;
      EXPECT_EQ(row[2], freq[i]) << c.model;
    }
  }
}
const char *kTightLevmar = " nloptions tech=levmar absgconv=1e-12 gconv=1e-30; run;";

// Binary models on credit (event bad = 0) vs glm, cumulative models on diabetes cut in three
// ordered levels vs ordinal::clm, the generalised logit vs VGAM::vglm(multinomial)
// (tools/refdata/make_qjreg_lik_ref.R): estimates, standard errors, Wald tests, the global test,
// the effects' Wald tests and the odds ratios.  LEVMAR (on the outer-product Hessian) reaches
// the same fits.
TEST(QjrLikelihood, TablesEqualRFits) {
  Installed proc;
  const auto ref = reference("qjreg_lik_ref.txt");
  const char *creditLogit = "proc qjreg data=ex.credit qjdbcat=work.credcat; class job region bad;"
                            " model bad = age income debt job region / covb corrb;";
  const char *diabLogit = "proc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat; class sex agegrp prog3;"
                          " model prog3 = bmi bp sex agegrp / covb corrb;";
  struct Case {
    const char *name, *statements, *options;
  } cases[] = {
      {"credit_logit", creditLogit, kTight},
      {"credit_logit", creditLogit, kTightLevmar},
      {"credit_probit", "proc qjreg data=ex.credit qjdbcat=work.credcat; class job bad;"
                        " model bad = age income debt job / link=probit covb corrb;", kTight},
      {"credit_cloglog", "proc qjreg data=ex.credit qjdbcat=work.credcat; class job bad;"
                         " model bad = age income debt job / link=cloglog covb corrb;", kTight},
      {"diab3_logit", diabLogit, kTight},
      {"diab3_logit", diabLogit, kTightLevmar},
      {"diab3_probit", "proc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat; class sex agegrp prog3;"
                       " model prog3 = bmi bp sex agegrp / link=probit covb corrb;", kTight},
      {"diab3_cloglog", "proc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat; class sex agegrp prog3;"
                        " model prog3 = bmi bp sex agegrp / link=cloglog covb corrb;", kTight},
      {"diab3_glogit", "proc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat; class sex prog3;"
                       " model prog3 = bmi bp sex / level=nominal covb corrb;", kTight},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + c.options);
    StepRun r = run(std::string(kLikCatalogs) + c.statements + c.options);
    ASSERT_EQ(r.result.failed_steps, 0) << r.log;
    compare(r.tables, ref.at(c.name), 0, false, c.name);
    const bool levmar = c.options == kTightLevmar;
    EXPECT_NE(r.listing.find(levmar ? "Optimisation by LEVMAR" : "Optimisation by NRRIDG"), std::string::npos);
    EXPECT_EQ(r.log.find("is not available here"), std::string::npos) << r.log;
  }
}

// Cumulative models of an ordinal target of four levels with a FREQ variable, through the whole
// step, against ordinal::clm (the rows and values of tools/refdata/make_qjr_lik_ref.R): cut
// points, then the slopes in the form F(theta_j + eta), their standard errors and -2 log L.
TEST(QjrLikelihood, FourLevelCumulativeModelsEqualClm) {
  Installed proc;
  std::map<std::string, std::vector<double>> ref;  // "model what" -> values
  std::ifstream in(std::string(VEK_SOURCE_DIR) + "/qjr/estimate/testdata/qjr_lik_ref.csv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string model, what, index, value;
    std::getline(ss, model, ',');
    std::getline(ss, what, ',');
    std::getline(ss, index, ',');
    std::getline(ss, value, ',');
    ref[model + " " + what].push_back(std::stod(value));
  }
  const std::string cat = "libname tl '" + std::string(VEK_SOURCE_DIR) + "/qjr/estimate/testdata';\n"
                          "proc qjdb data=tl.qjr_lik_rows catalog=work.c4cat; class y4; var sex2 bmi mid old; freq w;"
                          " target y4; run;\n";
  for (const char *link : {"logistic", "probit", "cloglog"}) {
    SCOPED_TRACE(link);
    const std::string linkOption = std::string(link) == "logistic" ? "logit" : link;
    StepRun r = run(cat + "proc qjreg data=tl.qjr_lik_rows qjdbcat=work.c4cat; freq w; class y4;"
                          " model y4 = sex2 bmi mid old / link=" + linkOption + ";" + kTight);
    ASSERT_EQ(r.result.failed_steps, 0) << r.log;
    const Table *p = find(r.tables, "ParameterEstimates", 0);
    const Table *g = find(r.tables, "GlobalTest", 0);
    ASSERT_NE(p, nullptr) << r.log;
    ASSERT_NE(g, nullptr);
    const std::string model = std::string("cumul4_") + link;
    const std::vector<double> &b = ref.at(model + " estimate"), &se = ref.at(model + " se");
    ASSERT_EQ(p->rows.size(), b.size());
    for (size_t i = 0; i < b.size(); ++i) {
      EXPECT_NEAR(std::stod(p->rows[i][static_cast<size_t>(p->column("Estimate"))]), b[i], 1e-8 * std::fabs(b[i])) << i;
      EXPECT_NEAR(std::stod(p->rows[i][static_cast<size_t>(p->column("StdErr"))]), se[i], 1e-8 * se[i]) << i;
    }
    const double m2ll = ref.at(model + " m2ll")[0];
    EXPECT_NEAR(std::stod(g->rows[0][static_cast<size_t>(g->column("Neg2LogLike"))]), m2ll, 1e-11 * m2ll);
  }
}

// A CLASS input without rows at one level in a BY group: that level's column is aliased (DF 0,
// estimate 0, no tests) and the fit is glm's on the levels with rows; the other group fits all three.
TEST(QjrLikelihood, AnEmptyClassLevelOfAGroupIsNotEstimated) {
  Installed proc;
  const auto ref = reference("qjreg_lik_ref.txt");
  StepRun r = run("proc qjdb data=td.qjr_gaplik catalog=work.glcat; class g k t; var x; target t; run;\n"
                  "proc qjreg data=td.qjr_gaplik qjdbcat=work.glcat; by g; class k t; model t = k x / covb corrb;" +
                  std::string(kTight));
  ASSERT_EQ(r.result.failed_steps, 0) << r.log;
  compare(r.tables, ref.at("gaplik_a"), 0, false, "gaplik_a");
  compare(r.tables, ref.at("gaplik_b"), 1, true, "gaplik_b", "0");
  const Table *b = find(r.tables, "ParameterEstimates", 1);
  ASSERT_NE(b, nullptr);
  int aliased = 0;
  for (const auto &row : b->rows) aliased += row[static_cast<size_t>(b->column("DF"))] == "0" ? 1 : 0;
  EXPECT_EQ(aliased, 1);
}

// The worked values of the initial estimates: counts 30 and 70 give the intercept log(30/70) and
// -2 log L of the null model 2(100 log 100 - 30 log 30 - 70 log 70); without intercept N log 2
// (logit) and r1 - r0 log(1 - 1/e) (cloglog).
TEST(QjrLikelihood, InitialEstimatesAndNullLikelihood) {
  Installed proc;
  const std::string cat = "proc qjdb data=td.qjr_counts catalog=work.cntcat; class y; var x; target y; run;\n";
  const double l0 = 100 * std::log(100.0) - 30 * std::log(30.0) - 70 * std::log(70.0);
  struct Case {
    const char *model;
    double neg2ll0, intercept;
  } cases[] = {
      {"model y = x;", 2 * l0, std::log(30.0 / 70.0)},
      {"model y = x / noint;", 2 * 100 * std::log(2.0), NAN},
      {"model y = x / noint link=cloglog;", 2 * (70 - 30 * std::log(1 - std::exp(-1.0))), NAN},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.model);
    StepRun r = run(cat + "proc qjreg data=td.qjr_counts qjdbcat=work.cntcat; freq f; class y; " + c.model + " run;");
    ASSERT_EQ(r.result.failed_steps, 0) << r.log;
    const Table *g = find(r.tables, "GlobalTest", 0);
    ASSERT_NE(g, nullptr) << r.log;
    EXPECT_NEAR(std::stod(g->rows[0][static_cast<size_t>(g->column("Neg2LogLike0"))]), c.neg2ll0, 1e-12 * c.neg2ll0);
    const Table *p = find(r.tables, "ParameterEstimates", 0);
    ASSERT_NE(p, nullptr);
    if (!std::isnan(c.intercept)) {
      EXPECT_EQ(p->rows[0][0], "Intercept");
      EXPECT_NEAR(std::stod(p->rows[0][static_cast<size_t>(p->column("Estimate"))]), c.intercept, 1e-9);
    } else {
      EXPECT_EQ(p->rows[0][0], "x");
    }
  }
}

// Response levels per BY group: all levels (a fit), the middle level empty (a fit on the others,
// spread back: the empty level's intercept repeats the one before, its tests missing; = glm), one
// level with data (675/517, intercepts 1e30), no usable row (675/511, the catalog's totals);
// a target of one level (675/518) cancels the selection (675/514).
TEST(QjrLikelihood, ResponseStatesOfTheGroups) {
  Installed proc;
  const auto ref = reference("qjreg_lik_ref.txt");
  const std::string cat = "proc qjdb data=td.qjr_states catalog=work.stcat; class y z; var x; target y; run;\n";
  StepRun r = run(cat + "proc qjreg data=td.qjr_states qjdbcat=work.stcat; by g; class y; model y = x / covb;" + kTight);
  EXPECT_NE(r.log.find("ended with status 4 and count 4"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("WARNING: Only one level of the target has usable observations"), std::string::npos);
  EXPECT_NE(r.log.find("WARNING: No level of the target has usable observations"), std::string::npos);
  EXPECT_NE(r.log.find("NOTE: The target y has no usable observations at level B."), std::string::npos);
  compare(r.tables, ref.at("states_gap"), 1, false, "states_gap");
  const Table *one = find(r.tables, "ParameterEstimates", 2);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->rows[0][static_cast<size_t>(one->column("Estimate"))], "1e+30");
  EXPECT_EQ(one->rows[1][static_cast<size_t>(one->column("Estimate"))], "1e+30");
  const Table *none = find(r.tables, "TargetProfile", 3);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->rows[0][2], "15");  // the catalog counts every row of the table
  EXPECT_EQ(find(r.tables, "GlobalTest", 3), nullptr);
  // The generalised logit on the same groups: the null model of the group with the middle level
  // empty takes the reference's count at its place among the levels with data (not at its place
  // among all levels), so both likelihoods equal the binary logit's.
  StepRun nominal =
      run(cat + "proc qjreg data=td.qjr_states qjdbcat=work.stcat; by g; class y; model y = x / level=nominal;" + kTight);
  const Table *g2 = find(nominal.tables, "GlobalTest", 1);
  ASSERT_NE(g2, nullptr) << nominal.log;
  for (const Expected &e : ref.at("states_gap")) {
    if (e.table != "GlobalTest") continue;
    EXPECT_NEAR(std::stod(g2->rows[0][static_cast<size_t>(g2->column(e.column))]), e.value, 1e-8 * e.value) << e.column;
  }
  const Table *p2 = find(nominal.tables, "ParameterEstimates", 1);
  ASSERT_NE(p2, nullptr);
  const size_t est = static_cast<size_t>(p2->column("Estimate"));
  // The empty level's intercept (-1e30, flagged estimated with no standard error) prints missing,
  // its slope 0 with DF 0.
  EXPECT_EQ(p2->rows[1][est], ".");
  EXPECT_EQ(p2->rows[3][est], "0");
  EXPECT_EQ(p2->rows[3][static_cast<size_t>(p2->column("DF"))], "0");
  EXPECT_NEAR(std::stod(p2->rows[0][est]), ref.at("states_gap")[0].value, 1e-7);
  for (const char *method : {"Backward", "Forward", "Stepwise"}) {
    StepRun single = run(cat + "proc qjreg data=td.qjr_states qjdbcat=work.stcat; class z; model z = x / selection=" +
                         method + "; run;");
    EXPECT_NE(single.log.find("WARNING: The target has only one level; nothing is fitted."), std::string::npos) << single.log;
    EXPECT_NE(single.log.find(std::string("NOTE: ") + method + " selection is cancelled because no model can be fitted."),
              std::string::npos)
        << single.log;
    EXPECT_NE(single.log.find("ended with status 4"), std::string::npos);
  }
}

// MISCCONV=0.1 on a table classified about 90% correctly stops the optimiser (675/811);
// STARTMISC= beyond the iterations holds the check off; NLOPTIONS on a least-squares model is
// ignored with 675/843.
TEST(QjrLikelihood, MisclassificationStopAndOptionsOfTheOptimiser) {
  Installed proc;
  const std::string cat =
      "proc qjdb data=ex.cancer catalog=work.cancat; class diagnosis; var mean_radius mean_texture; target diagnosis; run;\n";
  const std::string step = "proc qjreg data=ex.cancer qjdbcat=work.cancat; class diagnosis; model diagnosis = mean_radius mean_texture / ";
  StepRun stop = run(cat + step + "miscconv=0.15; nloptions tech=quanew; run;");
  ASSERT_EQ(stop.result.failed_steps, 0) << stop.log;
  EXPECT_NE(stop.log.find("NOTE: The misclassification rate is below MISCCONV=0.15"), std::string::npos) << stop.log;
  StepRun held = run(cat + step + "miscconv=0.15 startmisc=50; nloptions tech=quanew; run;");
  EXPECT_EQ(held.log.find("MISCCONV=0.15"), std::string::npos) << held.log;
  // Newton steps on a table classified about 95% correctly: MISCCONV=0.1 stops the optimiser
  // from its third iteration on; STARTMISC=5 holds the check off until the fifth.
  const std::string cat3 = "proc qjdb data=ex.cancer catalog=work.can3; class diagnosis;"
                           " var mean_radius mean_texture mean_concave_points; target diagnosis; run;\n";
  const std::string step3 = "proc qjreg data=ex.cancer qjdbcat=work.can3; class diagnosis;"
                            " model diagnosis = mean_radius mean_texture mean_concave_points / miscconv=0.1 ";
  for (const char *start : {"", "startmisc=5"}) {
    StepRun r = run(cat3 + step3 + start + "; run;");
    ASSERT_EQ(r.result.failed_steps, 0) << r.log;
    const size_t at = r.listing.find("Optimisation by NRRIDG: ");
    ASSERT_NE(at, std::string::npos) << r.listing;
    const int iterations = std::stoi(r.listing.substr(at + 24));
    EXPECT_NE(r.listing.find("function calls; stopped by MISCCONV=.", at), std::string::npos) << r.listing;
    if (*start == 0) EXPECT_LT(iterations, 5) << r.listing;
    else EXPECT_GE(iterations, 5) << r.listing;
  }
  StepRun ls = run("proc qjdb data=ex.diabetes catalog=work.diabcat; var age bmi progression; target progression; run;\n"
                   "proc qjreg data=ex.diabetes qjdbcat=work.diabcat; model progression = age bmi; nloptions tech=nrridg; run;");
  EXPECT_NE(ls.log.find("WARNING: NLOPTIONS has no effect on a least-squares model"), std::string::npos) << ls.log;
}

// The optimiser is an image loaded by name during the set-up of a likelihood model: without it
// the step ends there (1012) after its log line, while a least-squares model needs none.  With
// it, every BY group runs its fit after the previous group's release.
TEST(QjrLikelihood, TheOptimiserImageIsLoadedOncePerStepAndServesEveryGroup) {
  Installed proc;
  const std::string empty = std::filesystem::temp_directory_path().string() + "/qjr_no_image_" + std::to_string(getpid());
  std::filesystem::create_directories(empty);
  const std::string keep = vekhost::module_dir();
  vekhost::set_module_dir(empty);
  StepRun missing = run(std::string(kLikCatalogs) +
                        "proc qjreg data=ex.credit qjdbcat=work.credcat; class bad; model bad = age debt; run;\n"
                        "proc qjreg data=ex.credit qjdbcat=work.credcat; model income = age debt; run;");
  vekhost::set_module_dir(keep);
  std::filesystem::remove_all(empty);
  EXPECT_NE(missing.log.find("could not load veknlobr bridge: Bye."), std::string::npos) << missing.log;
  EXPECT_NE(missing.log.find("QJREG step ended with status 1012"), std::string::npos) << missing.log;
  EXPECT_EQ(find(missing.tables, "GlobalTest", 0), nullptr);
  // Only the likelihood step fails: the least-squares step after it fits.
  EXPECT_EQ(missing.result.failed_steps, 1) << missing.log;
  EXPECT_NE(missing.log.find("QJREG step ended with status 0"), std::string::npos) << missing.log;
  StepRun groups = run(std::string(kLikCatalogs) +
                       "proc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat; by sex; class agegrp prog3;"
                       " model prog3 = bmi bp agegrp; run;");
  ASSERT_EQ(groups.result.failed_steps, 0) << groups.log;
  EXPECT_NE(find(groups.tables, "ParameterEstimates", 1), nullptr);
  EXPECT_EQ(groups.log.find("could not load"), std::string::npos);
}

// An optimiser that refuses the problem leaves the group unfitted: no estimates of an earlier fit
// are printed for it, and the step fails with 112.
TEST(QjrLikelihood, AProblemTheOptimiserRefusesIsNotReported) {
  Installed proc;
  const std::string keep = vekhost::module_dir();
  vekhost::set_module_dir(QJR_REFUSING_IMAGE_DIR);
  StepRun r = run(std::string(kLikCatalogs) +
                  "proc qjreg data=ex.credit qjdbcat=work.credcat; class bad; model bad = age debt; run;");
  vekhost::set_module_dir(keep);
  EXPECT_NE(r.log.find("ERROR: The optimiser refused the problem; the model is not fitted."), std::string::npos)
      << r.log;
  EXPECT_NE(r.log.find("QJREG step ended with status 112"), std::string::npos) << r.log;
  EXPECT_EQ(find(r.tables, "ParameterEstimates", 0), nullptr);
  EXPECT_EQ(find(r.tables, "GlobalTest", 0), nullptr);
}

// SCORE requests the set-up refuses: an encoded data base to score with raw training data
// (dropped, 112), FREQ= of the training data that is not the procedure's (1012).
TEST(QjrLikelihood, ScoreRequestsRefusedInTheSetUp) {
  Installed proc;
  const std::string cat = std::string(kLikCatalogs) +
                          "proc qjdb data=ex.credit out=work.credenc catalog=work.enccat; class job region bad;"
                          " var age income debt; target bad; run;\n";
  const std::string step = "proc qjreg data=ex.credit qjdbcat=work.credcat; class bad; model bad = age debt; ";
  struct Case {
    const char *score, *message, *status;
  } cases[] = {
      {"score data=work.credenc out=work.s1;",
       "ERROR: The SCORE data set WORK.CREDENC is an encoded data base, but the training data is not; the SCORE "
       "statement is ignored.",
       "QJREG step ended with status 112"},
      {"score data=ex.credit role=train freq=age out=work.s2;",
       "ERROR: FREQ= of SCORE with the training data must name the FREQ variable of the procedure.",
       "QJREG step ended with status 1012"},
  };
  for (const Case &c : cases) {
    StepRun r = run(cat + step + c.score + " run;");
    EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    EXPECT_NE(r.log.find(c.status), std::string::npos) << r.log;
  }
}

// A REMOTE statement is kept for a server with a remote record; the server here has none, so the
// fit and its tables are those of the step without it.
TEST(QjrLikelihood, ARemoteStatementLeavesTheFitAsItIs) {
  Installed proc;
  const std::string step = std::string(kLikCatalogs) +
                           "proc qjreg data=ex.credit qjdbcat=work.credcat; class bad; model bad = age debt;";
  StepRun plain = run(step + kTight);
  StepRun remote = run(step + " remote socket=optsrv;" + kTight);
  ASSERT_EQ(remote.result.failed_steps, 0) << remote.log;
  const Table *a = find(plain.tables, "ParameterEstimates", 0), *b = find(remote.tables, "ParameterEstimates", 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr) << remote.log;
  EXPECT_EQ(a->rows, b->rows);
}

}  // namespace

// The rows and columns of CovB and CorrB are the estimated parameters by name: intercepts by
// target level, generalised-logit columns per response level; an aliased column is left out; an
// exact fit prints a CovB of missing values and no CorrB even when asked; CORRB alone prints no
// CovB; a group whose middle level has no rows names its one intercept by its level; a singular
// information leaves out the parameters it could not invert.
TEST(QjrCovariance, NamesAndSpecialFits) {
  Installed proc;
  auto header = [](const Table *t) {
    std::string s;
    for (const auto &c : t->columns) s += c + ",";
    return s;
  };
  StepRun nominal = run(std::string(kLikCatalogs) + "proc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat; class sex prog3;"
                                                    " model prog3 = bmi sex / level=nominal covb; run;");
  const Table *g = find(nominal.tables, "CovB", 0);
  ASSERT_NE(g, nullptr) << nominal.log;
  EXPECT_EQ(header(g), "Parameter,Intercept_1,Intercept_2,bmi_1,bmi_2,sex1_1,sex1_2,");
  EXPECT_EQ(g->rows[3][0], "bmi_2");
  EXPECT_EQ(find(nominal.tables, "CorrB", 0), nullptr);
  // Names of eight characters: the intercepts are numbered.
  const std::string rule = vekhost::get_option("VALIDVARNAME");
  StepRun v6 = run(std::string("options validvarname=v6;\n") + kLikCatalogs +
                   "proc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat; class sex agegrp prog3;"
                   " model prog3 = bmi sex / covb; run;");
  vekhost::set_option("VALIDVARNAME", rule);
  const Table *g6 = find(v6.tables, "CovB", 0);
  ASSERT_NE(g6, nullptr) << v6.log;
  EXPECT_EQ(header(g6), "Parameter,INTERCE1,INTERCE2,bmi,sex1,");

  StepRun exact = run("proc qjdb data=td.qjr_tiny catalog=work.tinycat; var x1 x2 y; target y; run;\n"
                      "proc qjreg data=td.qjr_tiny qjdbcat=work.tinycat; model y = x1 x2 / covb corrb; run;");
  const Table *e = find(exact.tables, "CovB", 0);
  ASSERT_NE(e, nullptr) << exact.log;
  ASSERT_EQ(e->rows.size(), 3u);
  for (const auto &row : e->rows)
    for (size_t j = 1; j < row.size(); ++j) EXPECT_EQ(row[j], ".");
  EXPECT_EQ(find(exact.tables, "CorrB", 0), nullptr);

  StepRun alias = run("proc qjdb data=td.qjr_alias catalog=work.aliascat; var x1 x2 x3 y; target y; run;\n"
                      "proc qjreg data=td.qjr_alias qjdbcat=work.aliascat; model y = x1 x2 x3 / corrb; run;");
  EXPECT_EQ(find(alias.tables, "CovB", 0), nullptr);
  const Table *c = find(alias.tables, "CorrB", 0);
  ASSERT_NE(c, nullptr) << alias.log;
  ASSERT_EQ(c->rows.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(c->rows[i][i + 1], "1");

  StepRun gap = run("proc qjdb data=td.qjr_states catalog=work.stcat; class y z; var x; target y; run;\n"
                    "proc qjreg data=td.qjr_states qjdbcat=work.stcat; by g; class y; model y = x / covb;" +
                    std::string(kTight));
  const Table *s = find(gap.tables, "CovB", 1);
  ASSERT_NE(s, nullptr) << gap.log;
  EXPECT_EQ(header(s), "Parameter,Intercept_A,x,");
  EXPECT_EQ(find(gap.tables, "CovB", 2), nullptr);  // the groups without a fit print none
  // The generalised logit of the first group has a singular information (B's function runs off
  // to infinity): CovB holds the estimable parameters only, as in the second group, where the
  // function of the empty level B is not fitted.
  StepRun singular = run("proc qjdb data=td.qjr_states catalog=work.stcat; class y z; var x; target y; run;\n"
                         "proc qjreg data=td.qjr_states qjdbcat=work.stcat; by g; class y;"
                         " model y = x / covb level=nominal;" + std::string(kTight));
  const Table *s0 = find(singular.tables, "CovB", 0), *s1 = find(singular.tables, "CovB", 1);
  ASSERT_NE(s0, nullptr) << singular.log;
  ASSERT_NE(s1, nullptr) << singular.log;
  EXPECT_EQ(find(singular.tables, "ParameterEstimates", 0)->rows.size(), 4u);
  EXPECT_EQ(header(s0), "Parameter,Intercept_A,x_A,");
  EXPECT_EQ(header(s1), "Parameter,Intercept_A,x_A,");
}

// OUTMAP: a variable per design column after the intercept (per response function of the
// generalised logit, named
// column_level), the row INPUT with each column's effect and, for the generalised logit, the row
// TARGET with each function's level; an unassigned library fails the step with a message.
TEST(QjrOutputs, OutmapRowsAndColumns) {
  Installed proc;
  const std::string dir = ::testing::TempDir() + "qjr_outmap_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  auto lines = [&](const std::string &file) {
    std::ifstream in(dir + "/" + file);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  const std::string lib = "libname o '" + dir + "';\n";
  StepRun r = run(lib + kLikCatalogs +
                  "proc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat outmap=o.gmap noprint; class sex prog3;"
                  " model prog3 = bmi sex / level=nominal; run;\n"
                  "proc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat outmap=o.cmap noprint; class sex agegrp prog3;"
                  " model prog3 = bmi sex agegrp; run;\n"
                  "proc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat outmap=nolib.x noprint; model bmi = bp; run;\n"
                  "proc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat outmap=o.nmap noprint; class sex;"
                  " model bmi = sex bp / noint; run;\n");
  // The unwritable map fails its step (NOINT's warning ends the last with 4).
  EXPECT_EQ(r.result.failed_steps, 2) << r.log;
  EXPECT_NE(r.log.find("ERROR: The OUTMAP= data set cannot be written."), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("ended with status 1012"), std::string::npos) << r.log;
  // Three levels and two design columns: 2 + 2 x 2 variables.
  const std::vector<std::string> g = {"_TYPE_,_NAME_,bmi_1,bmi_2,sex1_1,sex1_2", "MAPPING,INPUT,bmi,bmi,sex,sex",
                                      "MAPPING,TARGET,1,2,1,2"};
  EXPECT_EQ(lines("gmap.csv"), g);
  const std::vector<std::string> c = {"_TYPE_,_NAME_,bmi,sex1,agegrpmid,agegrpold", "MAPPING,INPUT,bmi,sex,agegrp,agegrp"};
  EXPECT_EQ(lines("cmap.csv"), c);
  EXPECT_EQ(lines("cmap.schema").at(2), "column \"_TYPE_\" char 8 label \"Type of the row\"");
  // Without intercept the first CLASS effect has a column per level.
  const std::vector<std::string> n = {"_TYPE_,_NAME_,sex1,sex2,bp", "MAPPING,INPUT,sex,sex,bp"};
  EXPECT_EQ(lines("nmap.csv"), n);
  std::filesystem::remove_all(dir);
}

// ----- OUTEST=, OUTTERMS= and the decision variables' names ------------------------------------
namespace {
// A library in a folder of its own, removed at the end.
struct OutLib {
  std::string dir;
  explicit OutLib(const std::string &what)
      : dir(::testing::TempDir() + "qjr_" + what + "_" + std::to_string(::getpid())) {
    std::filesystem::create_directories(dir);
  }
  ~OutLib() { std::filesystem::remove_all(dir); }
  std::string statement() const { return "libname o '" + dir + "';\n"; }
  Csv rows(const std::string &member) const { return csvRows(dir + "/" + member + ".csv"); }
};
// A value of an R reference case; NaN when the case has none.  `tol` receives its tolerance.
double refValue(const std::vector<Expected> &v, const std::string &table, int row, const std::string &column,
                double *tol = nullptr) {
  for (const Expected &e : v)
    if (e.table == table && e.row == row && e.column == column) {
      if (tol != nullptr) *tol = e.tol;
      return e.value;
    }
  return std::nan("");
}
double number(const std::string &s) { return s.empty() ? std::nan("") : std::stod(s); }
}  // namespace

// OUTEST= with COVOUT and CLPARM against R (glm, polr, multinom, lm): the PARMS row holds the
// estimates, one COV row per parameter of the model holds its row of vcov(), T the estimates over
// their standard errors, LCLPARMS and UCLPARMS the Wald limits b -+ z(0.975) se.  Without an
// intercept its variable is missing in every row and it has no COV row.
TEST(QjrOutputs, OutestRowsEqualRFits) {
  Installed proc;
  const auto lik = reference("qjreg_lik_ref.txt");
  const auto ls = reference();
  OutLib out("outest");
  struct Case {
    const char *name, *statements;
    bool leastSquares, noint;
  } cases[] = {
      {"credit_logit", "proc qjreg data=ex.credit qjdbcat=work.credcat outest=o.est covout; class job region bad;"
                       " model bad = age income debt job region / clparm;", false, false},
      {"diab3_logit", "proc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat outest=o.est covout; class sex agegrp prog3;"
                      " model prog3 = bmi bp sex agegrp / clparm;", false, false},
      {"diab3_glogit", "proc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat outest=o.est covout; class sex prog3;"
                       " model prog3 = bmi bp sex / level=nominal clparm;", false, false},
      {"iris_ref_first", "proc qjreg data=ex.iris qjdbcat=work.iriscat outest=o.est covout; class species / param=reference ref=first;"
                         " model sepal_length = species petal_length / clparm; run;", true, false},
      {"diabetes_noint", "proc qjreg data=ex.diabetes qjdbcat=work.diabcat outest=o.est covout;"
                         " model progression = age bmi bp s1 s5 / noint clparm; run;", true, true},
  };
  const double z = 1.959963984540054;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto &ref = (c.leastSquares ? ls : lik).at(c.name);
    StepRun r = run(out.statement() + (c.leastSquares ? kCatalogs : kLikCatalogs) + c.statements + (c.leastSquares ? "" : kTight));
    ASSERT_EQ(r.result.failed_steps, 0) << r.log;
    const Csv t = out.rows("est");
    ASSERT_GE(t.size(), 5u);
    ASSERT_EQ(t[0][0], "_TYPE_");
    ASSERT_EQ(t[0][1], "_NAME_");
    int n = 0;  // parameters that R estimated
    while (!std::isnan(refValue(ref, "ParameterEstimates", n, "Estimate"))) ++n;
    ASSERT_GT(n, 0);
    const int lead = c.noint ? 1 : 0, m = n + lead;
    ASSERT_EQ(t.size(), static_cast<size_t>(1 + 1 + n + 3)) << "PARMS, COV, T, LCLPARMS, UCLPARMS";
    EXPECT_EQ(t[0].at(2 + m), "_AIC_") << "the training statistics follow";
    auto at = [&](size_t row, int k) { return number(t[row].at(static_cast<size_t>(2 + k))); };
    EXPECT_EQ(t[1][0], "PARMS");
    EXPECT_EQ(t[n + 2][0], "T");
    EXPECT_EQ(t[n + 2][1], "");
    EXPECT_EQ(t[n + 3][0], "LCLPARMS");
    EXPECT_EQ(t[n + 4][0], "UCLPARMS");
    if (c.noint) {
      for (size_t row = 1; row < t.size(); ++row) EXPECT_TRUE(std::isnan(at(row, 0))) << "row " << row;
    }
    // The tolerances of the reference case (R's own convergence): of the estimates and of what
    // the covariance gives.
    double tb = 0, ts = 0;
    for (int i = 0; i < n; ++i) {
      const double b = refValue(ref, "ParameterEstimates", i, "Estimate", &tb);
      const double se = refValue(ref, "ParameterEstimates", i, "StdErr", &ts);
      const int k = i + lead;
      const double scale = std::max(std::fabs(b), se);
      EXPECT_NEAR(at(1, k), b, tb * scale) << "estimate " << i;
      EXPECT_NEAR(at(n + 2, k), b / se, (tb + ts) * std::max(1.0, std::fabs(b / se))) << "t " << i;
      EXPECT_NEAR(at(n + 3, k), b - z * se, (tb + ts) * 3 * scale) << "lower " << i;
      EXPECT_NEAR(at(n + 4, k), b + z * se, (tb + ts) * 3 * scale) << "upper " << i;
      EXPECT_EQ(t[2 + i][0], "COV");
      for (int j = 0; j < n; ++j) {
        const double v = refValue(ref, "CovB", i, "#" + std::to_string(j + 1));
        const double sj = refValue(ref, "ParameterEstimates", j, "StdErr");
        EXPECT_NEAR(at(2 + i, j + lead), v, 2 * ts * se * sj) << "cov " << i << "," << j;
      }
    }
  }
}

// ESTITER=1: a PARMS row for every iteration before the last, numbered from 0 (the start: the
// intercept log(n0/n1) of the event bad = 0, slopes 0), then the fitted rows with the final
// count; ESTITER=0 has no _ITER_.  BY groups lead every row with their values.  A parameter name
// that the data set holds already is stored under a "_DUP" name with a note.
TEST(QjrOutputs, OutestIterationsGroupsAndDuplicateNames) {
  Installed proc;
  OutLib out("outiter");
  StepRun r = run(out.statement() + kLikCatalogs +
                  "proc qjreg data=ex.credit qjdbcat=work.credcat outest=o.it estiter=1; class bad;"
                  " model bad = age debt;" + kTight + "\n"
                  "proc qjreg data=ex.credit qjdbcat=work.credcat outest=o.it0 estiter=0; class bad;"
                  " model bad = age debt;" + kTight + "\n" + kCatalogs +
                  "proc qjreg data=ex.iris qjdbcat=work.iriscat outest=o.by noprint; by species;"
                  " model sepal_length = petal_length petal_width; run;\n");
  ASSERT_EQ(r.result.failed_steps, 0) << r.log;
  const Csv it = out.rows("it");
  const int iter = columnOf(it, "_ITER_");
  ASSERT_EQ(iter, 2);
  size_t parms = 1;
  while (parms < it.size() && it[parms][0] == "PARMS") ++parms;
  ASSERT_GE(parms, 3u) << "at least the start and the fitted row";
  const int final = std::stoi(it[parms - 1][iter]);
  EXPECT_EQ(static_cast<int>(parms) - 2, final) << "one row per iteration before the last";
  for (size_t k = 1; k < parms; ++k) EXPECT_EQ(std::stoi(it[k][iter]), static_cast<int>(k) - 1);
  EXPECT_EQ(it[parms][0], "T");
  // The start: counts of bad from the data.
  std::ifstream credit(std::string(VEK_SOURCE_DIR) + "/examples/data/credit.csv");
  std::string line;
  std::getline(credit, line);
  double n0 = 0, n1 = 0;
  while (std::getline(credit, line)) (line[0] == '0' ? n0 : n1) += 1;
  EXPECT_NEAR(number(it[1][3]), std::log(n0 / n1), 1e-12);
  EXPECT_EQ(number(it[1][4]), 0.0);
  EXPECT_EQ(number(it[1][5]), 0.0);
  EXPECT_EQ(columnOf(out.rows("it0"), "_ITER_"), -1);

  // A history record that cannot be written: the rows stop before it, with a warning, and the
  // fitted row still follows.
  run(out.statement() + kLikCatalogs);  // the catalogs, so that only the step below writes history
  ASSERT_TRUE(vekhost::fail_service_call("xcwrite", 4));
  StepRun broken = run(out.statement() +
                       "proc qjreg data=ex.credit qjdbcat=work.credcat outest=o.cut estiter=1; class bad;"
                       " model bad = age debt;" + kTight + "\n");
  vekhost::fail_service_call("xcwrite", 0);
  EXPECT_NE(broken.log.find("\nWARNING: An iteration of ESTITER= could not be kept"), std::string::npos) << broken.log;
  const Csv kept = out.rows("cut");
  ASSERT_GE(kept.size(), 3u) << broken.log;
  EXPECT_EQ(kept[1][0], "PARMS");
  EXPECT_EQ(kept[1][iter], "0");
  EXPECT_EQ(kept[2][0], "PARMS");
  EXPECT_EQ(kept[2][iter], it[parms - 1][iter]) << "the fitted row after the kept start";
  EXPECT_NEAR(number(kept[2][3]), number(it[parms - 1][3]), 1e-12);
  EXPECT_EQ(kept[3][0], "T");

  const Csv by = out.rows("by");
  const auto ref = reference();
  ASSERT_EQ(by.size(), 1u + 3 * 2) << "PARMS and T per group";
  ASSERT_EQ(by[0][0], "species");
  const char *groups[] = {"setosa", "versicolor", "virginica"};
  for (int g = 0; g < 3; ++g) {
    SCOPED_TRACE(groups[g]);
    const auto &want = ref.at(std::string("iris_by_") + groups[g]);
    EXPECT_EQ(by[1 + 2 * g][0], groups[g]);
    EXPECT_EQ(by[2 + 2 * g][0], groups[g]);
    EXPECT_EQ(by[1 + 2 * g][1], "PARMS");
    for (int i = 0; i < 3; ++i) {
      const double b = refValue(want, "ParameterEstimates", i, "Estimate");
      EXPECT_NEAR(number(by[1 + 2 * g][3 + i]), b, 1e-9 * std::max(1.0, std::fabs(b)));
    }
  }

  // Groups without a fit (one target level with data, none): their T and COV rows are missing and
  // they count no iteration.
  StepRun st = run(out.statement() + "proc qjdb data=td.qjr_states catalog=work.stcat; class y z; var x; target y; run;\n"
                   "proc qjreg data=td.qjr_states qjdbcat=work.stcat outest=o.st covout estiter=1 noprint; by g; class y;"
                   " model y = x;" + kTight);
  const Csv s = out.rows("st");
  ASSERT_GE(s.size(), 2u) << st.log;
  ASSERT_EQ(s[0][3], "_ITER_");
  int unfitted = 0;
  for (size_t row = 1; row < s.size(); ++row) {
    if (s[row][0] != "3" && s[row][0] != "4") continue;
    ++unfitted;
    if (s[row][1] == "PARMS") {
      EXPECT_EQ(s[row][3], "0");
    } else {
      for (size_t k = 4; k < 7; ++k) EXPECT_EQ(s[row][k], "") << "row " << row;
    }
  }
  EXPECT_EQ(unfitted, 2 * 5) << "PARMS, three COV rows and T in each";

  // A variable named as the intercept.
  {
    std::ofstream d(out.dir + "/dup.csv");
    d << "y,intercept,x\n1,2,3\n2,1,5\n4,3,4\n3,5,1\n6,4,2\n";
  }
  StepRun dup = run(out.statement() +
                    "proc qjdb data=o.dup catalog=work.dupcat; var y intercept x; target y; run;\n"
                    "proc qjreg data=o.dup qjdbcat=work.dupcat outest=o.dupest; model y = intercept x; run;\n");
  ASSERT_EQ(dup.result.failed_steps, 0) << dup.log;
  const Csv d = out.rows("dupest");
  ASSERT_GE(d.size(), 2u);
  EXPECT_EQ(d[0][2], "Intercept");
  EXPECT_EQ(d[0][3], "intercept_DUP1_");
  // The member type and label of the table; without COVOUT _NAME_ is as wide as the target's name.
  std::ifstream sch(out.dir + "/dupest.schema");
  std::string text((std::istreambuf_iterator<char>(sch)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("table label \"Parameter estimates of the least-squares model\" type \"EST\""), std::string::npos) << text;
  EXPECT_NE(text.find("column \"_NAME_\" char 1 label"), std::string::npos) << text;
  EXPECT_NE(dup.log.find("NOTE: intercept_DUP1_ is the name of the parameter intercept in OUTEST="), std::string::npos)
      << dup.log;
}

// OUTTERMS=: a row per variable of every parameter, numbered by parameter; the intercepts of a
// cumulative model carry their target level, the functions of the generalised logit theirs in
// TargetLevel; the coefficients and t values are R's (polr, multinom, lm) estimates and
// estimates over standard errors.  An interaction gives a row per variable with the same number.
TEST(QjrOutputs, OuttermsRowsEqualRFits) {
  Installed proc;
  const auto lik = reference("qjreg_lik_ref.txt");
  const auto ls = reference();
  OutLib out("outterms");
  struct Case {
    const char *name, *statements, *header;
    std::vector<std::string> variables;  // Variable of each row, "|" before the ClassLevel
    std::vector<int> term;               // Term of each row
  } cases[] = {
      {"diab3_logit", "proc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat outterms=o.terms noprint; class sex agegrp prog3;"
                      " model prog3 = bmi bp sex agegrp;", "Term,Variable,ClassLevel,Coefficient,tValue",
       {"Intercept|1", "Intercept|2", "bmi|", "bp|", "sex|1", "agegrp|mid", "agegrp|old"}, {0, 1, 2, 3, 4, 5, 6}},
      {"diab3_glogit", "proc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat outterms=o.terms noprint; class sex prog3;"
                       " model prog3 = bmi bp sex / level=nominal;", "Term,TargetLevel,Variable,ClassLevel,Coefficient,tValue",
       {"1|Intercept|", "2|Intercept|", "1|bmi|", "2|bmi|", "1|bp|", "2|bp|", "1|sex|1", "2|sex|1"}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"credit_effect", "proc qjreg data=ex.credit qjdbcat=work.credcat outterms=o.terms noprint; class job region;"
                        " model income = age debt job region job*region; run;", "Term,Variable,ClassLevel,Coefficient,tValue",
       {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const bool leastSquares = std::string(c.name) == "credit_effect";
    const auto &ref = (leastSquares ? ls : lik).at(c.name);
    StepRun r = run(out.statement() + (leastSquares ? kCatalogs : kLikCatalogs) + c.statements + (leastSquares ? "" : kTight));
    ASSERT_EQ(r.result.failed_steps, 0) << r.log;
    const Csv t = out.rows("terms");
    ASSERT_GE(t.size(), 2u);
    std::string header;
    for (const auto &h : t[0]) header += (header.empty() ? "" : ",") + h;
    EXPECT_EQ(header, c.header);
    const int term = columnOf(t, "Term"), var = columnOf(t, "Variable"), lev = columnOf(t, "ClassLevel");
    const int tl = columnOf(t, "TargetLevel"), coef = columnOf(t, "Coefficient"), tv = columnOf(t, "tValue");
    for (size_t row = 1; row < t.size(); ++row) {
      const int k = std::stoi(t[row][term]);
      double tb = 0, ts = 0;
      const double b = refValue(ref, "ParameterEstimates", k, "Estimate", &tb);
      const double se = refValue(ref, "ParameterEstimates", k, "StdErr", &ts);
      ASSERT_FALSE(std::isnan(b)) << "term " << k;
      EXPECT_NEAR(number(t[row][coef]), b, tb * std::max(std::fabs(b), se)) << "row " << row;
      EXPECT_NEAR(number(t[row][tv]), b / se, (tb + ts) * std::max(1.0, std::fabs(b / se))) << "row " << row;
      if (c.variables.empty()) continue;
      std::string got = (tl >= 0 ? t[row][tl] + "|" : "") + t[row][var] + "|" + (lev >= 0 ? t[row][lev] : "");
      EXPECT_EQ(got, c.variables.at(row - 1));
      EXPECT_EQ(k, c.term.at(row - 1));
    }
    if (c.variables.empty()) {
      // The intercept, age, debt, job (5 levels: 4 columns), region (4 levels: 3 columns) and
      // job*region (12 columns of 2 rows each).
      ASSERT_EQ(t.size(), 1u + 1 + 2 + 4 + 3 + 12 * 2);
      EXPECT_EQ(t[10][var], "region");
      EXPECT_EQ(t[11][var], "job");
      EXPECT_EQ(t[12][var], "region");
      EXPECT_EQ(t[11][term], "10");
      EXPECT_EQ(t[12][term], "10");
      EXPECT_EQ(t.back()[term], "21");
    } else {
      EXPECT_EQ(t.size(), c.variables.size() + 1);
    }
  }
}

// An OUTEST= or OUTTERMS= that cannot be opened, an OUTEST= whose third row and an OUTMAP= whose
// second row cannot be written: a message, the step fails, and nothing of the data set is kept.
TEST(QjrOutputs, UnwritableOutputsFailTheStepAndLeaveNothing) {
  Installed proc;
  OutLib out("unwritable");
  vekhost::fail_write_at("O.BROKEN", 3);
  vekhost::fail_write_at("O.MAP", 2);
  StepRun r = run(out.statement() + kLikCatalogs +
                  "proc qjreg data=ex.credit qjdbcat=work.credcat outest=nolib.x noprint; class bad; model bad = age;" + kTight +
                  "\nproc qjreg data=ex.credit qjdbcat=work.credcat outterms=nolib.y noprint; class bad; model bad = age;" + kTight +
                  "\nproc qjreg data=ex.credit qjdbcat=work.credcat outest=o.broken covout outterms=o.fine noprint; class bad;"
                  " model bad = age;" + kTight +
                  "\nproc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat outmap=o.map noprint; class sex prog3;"
                  " model prog3 = bmi sex / level=nominal;" + kTight);
  vekhost::fail_write_at("O.BROKEN", 0);
  vekhost::fail_write_at("O.MAP", 0);
  EXPECT_EQ(r.result.failed_steps, 4) << r.log;
  EXPECT_FALSE(std::filesystem::exists(out.dir + "/map.csv")) << "the map's second row was not written";
  EXPECT_NE(r.log.find("ERROR: The OUTEST= data set cannot be written."), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("ERROR: The OUTTERMS= data set cannot be written."), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("ERROR: A row of the OUTEST= data set could not be written; the data set is not kept."), std::string::npos)
      << r.log;
  EXPECT_FALSE(std::filesystem::exists(out.dir + "/broken.csv"));
  EXPECT_FALSE(std::filesystem::exists(out.dir + "/fine.csv")) << "a step that fails keeps neither";
}

// DECISION on credit: WORK._DECDAT names the expected, best and computed consequence and the
// decision (4 rows), with costs also the investment cost and the return on investment (6 rows);
// OUTEST= gets the profit or loss statistics of the training data.
TEST(QjrOutputs, DecisionVariablesDataSet) {
  Installed proc;
  OutLib out("decision");
  const std::string dd = "libname dd '" + std::string(VEK_SOURCE_DIR) + "/tests/cases/decdata';\n";
  const std::string work = vekhost::library_folder("WORK");
  struct Case {
    const char *decision;
    std::vector<std::string> names;
    const char *statistic;
  } cases[] = {
      {"decdata=dd.credit_profit decvars=accept reject",
       {"EP_CREDIT_PROFIT", "BP_CREDIT_PROFIT", "CP_CREDIT_PROFIT", "D_CREDIT_PROFIT"}, "_PROF_"},
      {"decdata=dd.credit_loss decvars=accept reject",
       {"EL_CREDIT_LOSS", "BL_CREDIT_LOSS", "CL_CREDIT_LOSS", "D_CREDIT_LOSS"}, "_LOSS_"},
      {"decdata=dd.credit_revenue decvars=accept reject cost=5 0",
       {"EP_CREDIT_REVENUE", "BP_CREDIT_REVENUE", "CP_CREDIT_REVENUE", "D_CREDIT_REVENUE", "IC_CREDIT_REVENUE",
        "ROI_CREDIT_REVENUE"}, "_PROF_"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.decision);
    std::filesystem::remove(work + "/_decdat.csv");
    StepRun r = run(out.statement() + dd + kLikCatalogs +
                    "proc qjreg data=ex.credit qjdbcat=work.credcat outest=o.dest noprint; class bad; model bad = age;"
                    " decision " + c.decision + ";" + kTight);
    ASSERT_EQ(r.result.failed_steps, 0) << r.log;
    const Csv d = csvRows(work + "/_decdat.csv");
    ASSERT_EQ(d.size(), c.names.size() + 1);
    EXPECT_EQ(d[0][0], "DECNAME");
    EXPECT_EQ(d[0][1], "DECLABEL");
    for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(d[i + 1][0], c.names[i]);
    EXPECT_EQ(d[4][1].rfind("Decision: ", 0), 0u) << d[4][1];
    EXPECT_GE(columnOf(out.rows("dest"), c.statistic), 0);
  }
  // An interval target's decisions (a table of progression values).
  std::filesystem::remove(work + "/_decdat.csv");
  StepRun interval = run(out.statement() + dd +
                         "proc qjdb data=ex.diabetes catalog=work.dcat; var bmi progression; target progression; run;\n"
                         "proc qjreg data=ex.diabetes qjdbcat=work.dcat outest=o.iest noprint; model progression = bmi;"
                         " decision decdata=dd.diabetes_profit decvars=treat wait; run;\n");
  ASSERT_EQ(interval.result.failed_steps, 0) << interval.log;
  const Csv di = csvRows(work + "/_decdat.csv");
  ASSERT_EQ(di.size(), 5u);
  EXPECT_EQ(di[4][0], "D_DIABETES_PROFIT");
  EXPECT_EQ(di[4][1], "Decision: Diabetes profits");
  EXPECT_GE(columnOf(out.rows("iest"), "_APROF_"), 0);

  // Decision criteria need decisions; a class target fitted by least squares takes none; the
  // decision table must hold the target.
  StepRun bad = run(dd + kLikCatalogs +
                    "proc qjreg data=ex.credit qjdbcat=work.credcat; class bad; model bad = age / selection=forward choose=tdecdata;"
                    + kTight + "\nproc qjreg data=ex.credit qjdbcat=work.credcat noprint; class bad;"
                    " model bad = age / error=normal level=ordinal; decision decdata=dd.credit_profit decvars=accept reject; run;\n"
                    "proc qjdb data=ex.diabetes catalog=work.dcat; var bmi progression; target progression; run;\n"
                    "proc qjreg data=ex.diabetes qjdbcat=work.dcat noprint; model progression = bmi;"
                    " decision decdata=dd.credit_profit decvars=accept reject; run;\n");
  EXPECT_EQ(bad.result.failed_steps, 3);
  EXPECT_NE(bad.log.find("ERROR: CHOOSE=TDECDATA, VDECDATA and XDECDATA need a DECISION statement with decisions."),
            std::string::npos) << bad.log;
  EXPECT_NE(bad.log.find("ERROR: The DECISION statement cannot be used with a least-squares model of a class target."),
            std::string::npos) << bad.log;
  EXPECT_NE(bad.log.find("ERROR: The target progression is not a variable of the decision data set."), std::string::npos)
      << bad.log;
}

// The fit-statistic variables of OUTEST= by target kind, with test and validation data: an
// interval target has _TASEL_ and _TASEU_ but no misclassification, a likelihood class target the
// misclassification variables but no _TASEL_ or _TASEU_.
TEST(QjrOutputs, OutestStatisticVariablesByTargetKind) {
  Installed proc;
  OutLib out("outstat");
  const std::string train = "_AIC_,_ASE_,_AVERR_,_DFE_,_DFM_,_DFT_,_DIV_,_ERR_,_FPE_,_MAX_,_MSE_,_NOBS_,_NW_,_RASE_,"
                            "_RFPE_,_RMSE_,_SBC_,_SSE_,_SUMW_";
  const std::string test = "_TAVERR_,_TDIV_,_TERR_,_TMAX_,_TMSE_,_TNOBS_,_TRASE_,_TRMSE_,_TSSE_,_TSUMW_";
  const std::string valid = "_VASE_,_VAVERR_,_VDIV_,_VERR_,_VMAX_,_VMSE_,_VNOBS_,_VRASE_,_VRMSE_,_VSSE_,_VSUMW_";
  StepRun r = run(out.statement() + kCatalogs +
                  "proc qjreg data=ex.credit qjdbcat=work.credcat outest=o.interval testdata=ex.credit validata=ex.credit"
                  " noprint; model income = age; run;\n" + kLikCatalogs +
                  "proc qjreg data=ex.credit qjdbcat=work.credcat outest=o.class testdata=ex.credit validata=ex.credit"
                  " noprint; class bad; model bad = age;" + kTight);
  ASSERT_EQ(r.result.failed_steps, 0) << r.log;
  auto header = [&](const std::string &member) {
    const Csv rows = out.rows(member);
    std::string h;
    for (const auto &c : rows.at(0)) h += (h.empty() ? "" : ",") + c;
    return h;
  };
  EXPECT_EQ(header("interval"), "_TYPE_,_NAME_,Intercept,age," + train + ",_TASE_,_TASEL_,_TASEU_," + test + "," + valid);
  EXPECT_EQ(header("class"), "_TYPE_,_NAME_,Intercept,age," + train + ",_MISC_,_TASE_," + test +
                                 ",_TMISC_,_TMISL_,_TMISU_," + valid + ",_VMISC_");
}

// An effect whose column is a combination of columns before it (x2 = 2 x1) is left out of the fit
// with a note naming it, in least squares and in a likelihood fit alike; Longley's collinear
// inputs are each estimated and get none.
TEST(QjrLeastSquares, AnAliasedEffectIsNamedInANote) {
  Installed proc;
  const char *note = "NOTE: The effect x2 is a linear combination of effects before it in the model";
  struct Case {
    const char *statements;
    bool noted;
  } cases[] = {
      {"proc qjreg data=td.qjr_alias qjdbcat=work.aliascat; model y = x1 x2 x3; run;", true},
      {"proc qjreg data=td.qjr_alias qjdbcat=work.aliascat noprint; model y = x1 x2 x3; run;", true},
      {"proc qjdb data=td.qjr_alias_bin catalog=work.abcat; class b; var x1 x2 x3; target b; run;\n"
       "proc qjreg data=td.qjr_alias_bin qjdbcat=work.abcat; class b; model b = x1 x2 x3; run;",
       true},
      {"proc qjreg data=td.qjr_longley qjdbcat=work.longcat;"
       " model employed = gnp_deflator gnp unemployed armed_forces population year; run;",
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.statements);
    StepRun r = run(std::string(kCatalogs) + c.statements);
    ASSERT_EQ(r.result.failed_steps, 0) << r.log;
    EXPECT_EQ(r.log.find(note) != std::string::npos, c.noted) << r.log;
    EXPECT_EQ(r.log.find("linear combination") != std::string::npos, c.noted) << r.log;
  }
}

// Class values that differ only in case or leading blanks ("white", "WHITE", " Black") are one
// level, as the catalog keys them: every row is used and the levels are in the catalog's order.
TEST(QjrLeastSquares, ClassValuesAreMatchedByTheirKeys) {
  Installed proc;
  StepRun r = run("proc qjdb data=td.qjr_case catalog=work.casecat; class race low; var x y; target y; run;\n"
                  "proc qjreg data=td.qjr_case qjdbcat=work.casecat; class race; model y = x race; run;");
  ASSERT_EQ(r.result.failed_steps, 0) << r.log;
  EXPECT_EQ(r.log.find("were not used"), std::string::npos) << r.log;
  const Table *anova = find(r.tables, "Anova", 0);
  ASSERT_NE(anova, nullptr);
  EXPECT_EQ(anova->rows[2][1], "59");  // 60 rows
  const Table *levels = find(r.tables, "ClassLevelInfo", 0);
  ASSERT_NE(levels, nullptr);
  ASSERT_EQ(levels->rows.size(), 3u);
  const int value = levels->column("Value");
  ASSERT_GE(value, 0);
  const char *keys[] = {"BLACK", "OTHER", "WHITE"};
  for (size_t l = 0; l < 3; ++l) {
    std::string v = levels->rows[l][static_cast<size_t>(value)];
    for (char &c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(v, keys[l]) << l;
  }
}

// A constant target: slopes 0 with standard errors and p-values 0, as the exact fit gives them,
// and a warning (once) that the tests mean nothing; the step ends with a warning.
TEST(QjrLeastSquares, AConstantTargetIsWarnedOf) {
  Installed proc;
  StepRun r = run("proc qjdb data=td.qjr_const catalog=work.constcat; var x z y; target y; run;\n"
                  "proc qjreg data=td.qjr_const qjdbcat=work.constcat; model y = x z; run;");
  const std::string w = "WARNING: The target is constant: the model fits the data exactly";
  const size_t at = r.log.find(w);
  ASSERT_NE(at, std::string::npos) << r.log;
  EXPECT_EQ(r.log.find(w, at + 1), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("QJREG step ended with status 4"), std::string::npos) << r.log;
  const Table *pe = find(r.tables, "ParameterEstimates", 0);
  ASSERT_NE(pe, nullptr);
  ASSERT_EQ(pe->rows.size(), 3u);
  EXPECT_EQ(pe->rows[0][static_cast<size_t>(pe->column("Estimate"))], "5");
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(std::stod(pe->rows[i][static_cast<size_t>(pe->column("Estimate"))]), 0.0);
    EXPECT_EQ(pe->rows[i][static_cast<size_t>(pe->column("StdErr"))], "0");
    EXPECT_EQ(pe->rows[i][static_cast<size_t>(pe->column("Probt"))], "0");
  }
}

// Separation: x > 5 gives s = 1 (complete), every row of level c has y = 1 (quasi-complete); the
// step warns that the maximum likelihood estimate may not exist (ending with status 4), once; data
// without separation get no warning.
TEST(QjrLikelihood, SeparatedLevelsAreWarnedOf) {
  Installed proc;
  const std::string catalog =
      "proc qjdb data=td.qjr_separated catalog=work.sepcat; class g y s; var x; target y; run;\n";
  struct Case {
    const char *statements, *warning;
  } cases[] = {
      {"proc qjreg data=td.qjr_separated qjdbcat=work.sepcat; class s; model s = x; run;",
       "WARNING: The fitted linear predictor separates the levels of the target completely"},
      {"proc qjreg data=td.qjr_separated qjdbcat=work.sepcat; class g y; model y = g x; run;",
       "WARNING: The rows of the level c of g separate the levels of the target"},
      {"proc qjreg data=td.qjr_separated qjdbcat=work.sepcat; class g y; model y = x g / link=probit; run;",
       "WARNING: The rows of the level c of g separate the levels of the target"},
      {"proc qjreg data=td.qjr_separated qjdbcat=work.sepcat; class y; model y = x; run;", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.statements);
    StepRun r = run(catalog + c.statements);
    const size_t at = r.log.find("maximum likelihood estimate may not exist");
    if (c.warning == nullptr) {
      EXPECT_EQ(at, std::string::npos) << r.log;
      EXPECT_EQ(r.result.failed_steps, 0) << r.log;
      continue;
    }
    EXPECT_NE(r.log.find(c.warning), std::string::npos) << r.log;
    ASSERT_NE(at, std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("maximum likelihood estimate may not exist", at + 1), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("QJREG step ended with status 4"), std::string::npos) << r.log;
  }
}

// A CLASS input with more levels than the memory allows: one out-of-memory error, and the step
// ends with the status of memory.
TEST(QjrLeastSquares, ManyLevelsOutOfMemoryIsReportedOnce) {
  Installed proc;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qjrmany" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream out(dir / "many.csv");
    out << "c,x,y\n";
    for (int i = 0; i < 6000; ++i) out << "L" << i % 3000 << "," << (i * 37 % 101) / 10.0 << "," << (i * 53 % 97) / 7.0 << "\n";
  }
  StepRun r = run("options memsize=24m;\nlibname mm '" + dir.string() +
                  "';\nproc qjdb data=mm.many catalog=work.mcat; class c; var x y; target y; run;\n"
                  "proc qjreg data=mm.many qjdbcat=work.mcat; class c; model y = x c; run;");
  std::filesystem::remove_all(dir);
  const std::string e = "ERROR: Out of memory";
  const size_t at = r.log.find(e);
  ASSERT_NE(at, std::string::npos) << r.log;
  EXPECT_EQ(r.log.find(e, at + 1), std::string::npos) << r.log;
}

// Every technique of NLOPTIONS runs as itself (no other one put in its place) and, with tight
// criteria, reaches the estimates of NRRIDG (which equal glm's); TECH=NONE keeps the start.
TEST(QjrLikelihood, EveryTechniqueRunsAsItself) {
  Installed proc;
  const std::string setup =
      "proc qjdb data=ex.credit catalog=work.cc; class job region bad; var age income debt; target bad; run;\n";
  auto fit = [&](const std::string &tech, const char *criteria) {
    return run(setup + "proc qjreg data=ex.credit qjdbcat=work.cc; class job bad; model bad = age debt job; nloptions tech=" +
               tech + " " + criteria + "; run;");
  };
  const char *tight = "absgconv=1e-7 gconv=1e-30 maxiter=2000 maxfunc=5000";
  StepRun ref = fit("nrridg", tight);
  ASSERT_EQ(ref.result.failed_steps, 0) << ref.log;
  const Table *want = find(ref.tables, "ParameterEstimates", 0);
  ASSERT_NE(want, nullptr);
  for (const char *tech : {"newrap", "oldrap", "hyquan", "dbldog", "quanew", "congra", "levmar", "trureg"}) {
    SCOPED_TRACE(tech);
    StepRun r = fit(tech, tight);
    ASSERT_EQ(r.result.failed_steps, 0) << r.log;
    EXPECT_EQ(r.log.find("is not available"), std::string::npos) << r.log;
    std::string upper(tech);
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(r.listing.find("Optimisation by " + upper + ":"), std::string::npos) << r.listing;
    const Table *got = find(r.tables, "ParameterEstimates", 0);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->rows.size(), want->rows.size());
    const int e = got->column("Estimate");
    for (size_t i = 0; i < got->rows.size(); ++i) {
      const double w = std::stod(want->rows[i][static_cast<size_t>(e)]);
      EXPECT_NEAR(std::stod(got->rows[i][static_cast<size_t>(e)]), w, 1e-5 * std::max(std::fabs(w), 1e-3)) << i;
    }
  }
  StepRun none = fit("none", "");
  ASSERT_EQ(none.result.failed_steps, 0) << none.log;
  EXPECT_NE(none.listing.find("TECHNIQUE=NONE: no optimisation"), std::string::npos) << none.listing;
  const Table *start = find(none.tables, "ParameterEstimates", 0);
  ASSERT_NE(start, nullptr);
  const int e = start->column("Estimate");
  for (size_t i = 1; i < start->rows.size(); ++i) EXPECT_EQ(std::stod(start->rows[i][static_cast<size_t>(e)]), 0.0) << i;
}

// A criterion of NLOPTIONS with its count ("ABSFCONV=0.01 3"): the optimisation stops on it; a
// count below 1 is refused with the statement.
TEST(QjrLikelihood, NloptionsTakeACountAfterACriterion) {
  Installed proc;
  const std::string setup =
      "proc qjdb data=ex.credit catalog=work.cc; class job region bad; var age income debt; target bad; run;\n"
      "proc qjreg data=ex.credit qjdbcat=work.cc; class job bad; model bad = age debt job; nloptions tech=congra "
      "absgconv=1e-30 gconv=1e-30 ";
  StepRun r = run(setup + "absfconv=0.01 3; run;");
  ASSERT_EQ(r.result.failed_steps, 0) << r.log;
  EXPECT_NE(r.listing.find("ABSFCONV convergence criterion satisfied"), std::string::npos) << r.listing;
  StepRun bad = run(setup + "absfconv=0.01 0; run;");
  EXPECT_EQ(bad.result.failed_steps, 1) << bad.log;
  EXPECT_NE(bad.log.find("a count of at least 1"), std::string::npos) << bad.log;
}

// The optimiser's iteration history: from the start (the intercept-only fit, iteration 0) to the
// fitted model, its objectives those of the global test; none under NOPRINT.
TEST(QjrLikelihood, TheIterationHistoryIsPrinted) {
  Installed proc;
  const std::string setup =
      "proc qjdb data=ex.credit catalog=work.cc; class job region bad; var age income debt; target bad; run;\n"
      "proc qjreg data=ex.credit qjdbcat=work.cc";
  StepRun r = run(setup + "; class job bad; model bad = age debt job; run;");
  ASSERT_EQ(r.result.failed_steps, 0) << r.log;
  const Table *h = find(r.tables, "IterHist", 0), *g = find(r.tables, "GlobalTest", 0);
  ASSERT_NE(h, nullptr) << r.listing;
  ASSERT_NE(g, nullptr);
  ASSERT_GE(h->rows.size(), 2u);
  const int obj = h->column("ObjFunction");
  EXPECT_EQ(h->rows[0][static_cast<size_t>(h->column("Iter"))], "0");
  EXPECT_NEAR(2 * std::stod(h->rows.front()[static_cast<size_t>(obj)]), std::stod(g->rows[0][0]), 1e-9);
  EXPECT_NEAR(2 * std::stod(h->rows.back()[static_cast<size_t>(obj)]), std::stod(g->rows[0][1]), 1e-9);
  for (size_t i = 1; i < h->rows.size(); ++i)
    EXPECT_EQ(std::stoi(h->rows[i][static_cast<size_t>(h->column("Iter"))]), static_cast<int>(i));
  StepRun quiet = run(setup + " noprint; class job bad; model bad = age debt job; run;");
  EXPECT_EQ(find(quiet.tables, "IterHist", 0), nullptr);
}

// CLASS options in parentheses after a variable are its own: a quoted REF= level (matched as class
// values are, in any case) fits as REF=FIRST when it names the first level; a level that is not one
// ends the step with 864 and 3000; a quoted level after "/" is refused.
TEST(QjrLeastSquares, PerVariableClassOptions) {
  Installed proc;
  auto fit = [](const char *klass) {
    return run(std::string(kCatalogs) + "proc qjreg data=ex.iris qjdbcat=work.iriscat; class " + klass +
               "; model sepal_length = species petal_length; run;");
  };
  StepRun all = fit("species / param=reference ref=first");
  ASSERT_EQ(all.result.failed_steps, 0) << all.log;
  for (const char *one : {"species (ref='SETOSA') / param=ref", "species(param=ref ref=first)",
                          "species (param=reference ref=' setosa') / ref=last"}) {
    SCOPED_TRACE(one);
    StepRun r = fit(one);
    ASSERT_EQ(r.result.failed_steps, 0) << r.log;
    for (const char *name : {"ClassLevelInfo", "Anova", "ParameterEstimates"}) {
      const Table *a = find(all.tables, name, 0), *b = find(r.tables, name, 0);
      ASSERT_TRUE(a != nullptr && b != nullptr) << name;
      EXPECT_EQ(a->rows, b->rows) << name;
    }
  }
  StepRun bad = fit("species(ref='daisy') / param=ref");
  EXPECT_NE(bad.log.find("The reference level given for the CLASS variable species is not one of its levels"),
            std::string::npos)
      << bad.log;
  EXPECT_NE(bad.log.find("ended with status 3000"), std::string::npos) << bad.log;
  StepRun forAll = fit("species / param=ref ref='setosa'");
  EXPECT_EQ(forAll.result.failed_steps, 1) << forAll.log;
  EXPECT_NE(forAll.log.find("given per variable"), std::string::npos) << forAll.log;
}

// CODE FILE= with BY groups: each group writes its own score code, the later ones added after the
// earlier ones in the file; a new step starts the file again.
TEST(QjrLeastSquares, EveryByGroupWritesItsCodeToTheFile) {
  Installed proc;
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("qjrcodeby" + std::to_string(getpid()) + ".sas");
  const std::string step = "proc qjreg data=ex.iris qjdbcat=work.iriscat noprint; by species;"
                           " model sepal_length = petal_length petal_width; code file='" +
                           file.string() + "'; run;";
  auto count = [&](const std::string &text) {
    std::ifstream in(file);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  };
  for (int again = 0; again < 2; ++again) {
    StepRun r = run(std::string(kCatalogs) + step);
    ASSERT_EQ(r.result.failed_steps, 0) << r.log;
    EXPECT_EQ(count("*--- Intercept ---*;"), 3u) << again;
  }
  std::filesystem::remove(file);
}
