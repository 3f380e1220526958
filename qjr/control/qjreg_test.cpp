// Whole regression steps run in the test host, their tables read back from the listing ("#qjr"
// lines of the debug switch qjrtables) and compared with R (tools/refdata/make_qjreg_ref.R).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/program.h"
#include "host/qjdb.h"
#include "qjr/control/qjrctx.h"

namespace {

struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  int column(const std::string &name) const {
    for (size_t j = 0; j < columns.size(); ++j)
      if (columns[j] == name) return static_cast<int>(j);
    return -1;
  }
};
// The tables of one run, in the order printed; a table printed again (a BY group) is a new entry.
using Tables = std::vector<std::pair<std::string, Table>>;

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

Tables tablesOf(const std::string &listing) {
  Tables out;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("#qjr table ", 0) == 0) {
      std::string rest = line.substr(11);
      const size_t sp = rest.find(' ');
      Table t;
      t.columns = split(rest.substr(sp + 1), ',');
      out.emplace_back(rest.substr(0, sp), t);
    } else if (line.rfind("#qjr row ", 0) == 0 && !out.empty()) {
      out.back().second.rows.push_back(split(line.substr(9), ','));
    }
  }
  return out;
}

struct Installed {
  Installed() {
    vekhost::register_procedure("vekqjreg", &vekqjreg);
    install_qjdb();
  }
  ~Installed() {
    vekhost::register_procedure("vekqjreg", nullptr);
    vekhost::register_procedure("vekqjdb", nullptr);
  }
};

struct StepRun {
  vekhost::ProgramResult result;
  Tables tables;
  std::string log;
};

StepRun run(const std::string &body) {
  vekhost::clear_captured();
  std::string program = "libname ex '" + std::string(VEK_SOURCE_DIR) + "/examples/data';\nlibname td '" +
                        std::string(VEK_SOURCE_DIR) + "/tests/data';\noptions debugswitches='qjrtables';\n" + body;
  StepRun r;
  r.result = vekhost::run_program(program, "qjreg_test.vek");
  r.tables = tablesOf(vekhost::captured_listing());
  r.log = vekhost::captured_log();
  return r;
}

const char *kCatalogs =
    "proc qjdb data=ex.iris catalog=work.iriscat; class species; var sepal_length sepal_width petal_length "
    "petal_width; target sepal_length; run;\n"
    "proc qjdb data=ex.credit catalog=work.credcat; class job region bad; var age income debt; target income; run;\n"
    "proc qjdb data=ex.diabetes catalog=work.diabcat; var age bmi bp s1 s5 sex progression; target progression; "
    "run;\n"
    "proc qjdb data=td.qjr_alias catalog=work.aliascat; var x1 x2 x3 y; target y; run;\n";

// The expected values of every case: table, row, column, value (NaN: missing).
struct Expected {
  std::string table, column;
  int row;
  double value;
};
std::map<std::string, std::vector<Expected>> reference() {
  std::map<std::string, std::vector<Expected>> out;
  std::ifstream in(std::string(VEK_SOURCE_DIR) + "/qjr/control/testdata/qjreg_ref.txt");
  std::string word, current;
  while (in >> word) {
    if (word == "case") {
      in >> current;
      continue;
    }
    Expected e;
    std::string v;
    e.table = word;
    in >> e.row >> e.column >> v;
    e.value = v == "NA" ? std::nan("") : std::stod(v);
    out[current].push_back(e);
  }
  return out;
}

const Table *find(const Tables &t, const std::string &name, int occurrence) {
  for (const auto &p : t)
    if (p.first == name && occurrence-- == 0) return &p.second;
  return nullptr;
}

// Compares the tables of BY group `group` with the case; GLM rows of aliased columns (DF 0) have
// no coefficient in R and are passed over in the estimates.
void compare(const Tables &tables, const std::vector<Expected> &want, int group, bool skipAliased,
             const std::string &what) {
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
          EXPECT_EQ(t->rows[r][static_cast<size_t>(t->column("Estimate"))], ".") << what << " row " << r;
          continue;
        }
        if (++seen == e.row) row = static_cast<int>(r);
      }
    }
    ASSERT_GE(row, 0) << what << " " << e.table << " row " << e.row;
    ASSERT_LT(row, static_cast<int>(t->rows.size())) << what << " " << e.table << " row " << e.row;
    const int col = t->column(e.column);
    ASSERT_GE(col, 0) << what << " " << e.table << " column " << e.column;
    const std::string &got = t->rows[static_cast<size_t>(row)][static_cast<size_t>(col)];
    const std::string where = what + " " + e.table + "[" + std::to_string(e.row) + "]." + e.column;
    if (std::isnan(e.value)) {
      EXPECT_EQ(got, ".") << where;
      continue;
    }
    ASSERT_NE(got, ".") << where;
    const double g = std::stod(got);
    EXPECT_NEAR(g, e.value, 1e-10 * std::max(std::fabs(e.value), 1e-300)) << where;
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
                         " model sepal_length = species petal_length; run;", 1, false},
      {"credit_effect", "proc qjreg data=ex.credit qjdbcat=work.credcat; class job region;"
                        " model income = age debt job region job*region; run;", 1, false},
      {"credit_glm", "proc qjreg data=ex.credit qjdbcat=work.credcat; class job region / param=glm;"
                     " model income = age job region job*region; run;", 1, true},
      {"diabetes_noint", "proc qjreg data=ex.diabetes qjdbcat=work.diabcat;"
                         " model progression = age bmi bp s1 s5 / noint; run;", 1, false},
      {"diabetes_freq", "proc qjreg data=ex.diabetes qjdbcat=work.diabcat; freq sex;"
                        " model progression = age bmi bp s5; run;", 1, false},
      {"credit_nested", "proc qjreg data=ex.credit qjdbcat=work.credcat; class job / param=ref;"
                        " model income = job debt(job); run;", 1, false},
      {"iris_by_", "proc qjreg data=ex.iris qjdbcat=work.iriscat; by species;"
                   " model sepal_length = petal_length petal_width; run;", 3, false},
      {"alias", "proc qjreg data=td.qjr_alias qjdbcat=work.aliascat; model y = x1 x2 x3; run;", 1, false},
      {"diabetes_simple", "proc qjreg data=ex.diabetes qjdbcat=work.diabcat simple; freq sex;"
                          " model progression = age bmi bp s5; run;", 1, false},
      {"credit_levels", "proc qjreg data=ex.credit qjdbcat=work.credcat simple; class job region;"
                        " model income = age debt job region job*region; run;", 1, false},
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

}  // namespace
