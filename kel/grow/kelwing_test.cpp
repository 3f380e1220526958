// Node models: the model-variable list of a node, the level of a value under a model variable's
// rule, the least-squares and generalized-logit fits against R (lm, nnet::multinom, glm), and the
// naive-Bayes and weighted-average tables against hand counts.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "kel/grow/kelwbay.h"
#include "kel/grow/kelwing.h"
#include "kel/grow/kelwreg.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelnode.h"

namespace {

double missing() { return dsup_missing(); }

// A node block of its own whose model-variable rules (kind 8) the tests attach.
struct ModelNode {
  KelNode *n = nullptr;
  std::vector<void *> blocks;
  ModelNode() {
    vekhost::clear_conditions();
    int64_t bytes = 0;
    kel150(&bytes);
    n = static_cast<KelNode *>(dsup_alloc(bytes));
    EXPECT_EQ(kel166(n, bytes, 1), 0);
  }
  ~ModelNode() {
    EXPECT_EQ(kel151(n), 0);
    dsup_free(n);
    for (void *b : blocks) dsup_free(b);
  }
  KelRule *make(int32_t kind, int32_t branches, int32_t categories) {
    int64_t bytes = 0;
    EXPECT_EQ(kel097(branches, kind, 2, categories, 0, &bytes), 0);
    void *b = dsup_alloc(bytes);
    blocks.push_back(b);
    EXPECT_EQ(kel107(b, bytes, kind, 2, branches, 0), 0);
    return static_cast<KelRule *>(b);
  }
  // An interval rule on the input with the given cuts; missing values to `missing_branch` (0: none).
  void interval(int32_t input, std::vector<double> cuts, int32_t missing_branch = 0) {
    KelRule *r = make(KEL_RULE_INTERVAL, static_cast<int32_t>(cuts.size()) + 1, 0);
    EXPECT_EQ(kel120(r, input, "<"), 0);
    for (double c : cuts) EXPECT_EQ(kel121(r, c, -1), 0);
    EXPECT_EQ(kel122(r, -1), 0);
    if (missing_branch > 0) {
      EXPECT_EQ(kel123(r, missing_branch), 0);
    }
    EXPECT_EQ(kel171(n, KEL_SUB_MODEL_RULES, r, nullptr), 0);
  }
  // A nominal rule: category codes[i] goes to branch i + 1.
  void nominal(int32_t input, std::vector<int32_t> codes) {
    const auto B = static_cast<int32_t>(codes.size());
    KelRule *r = make(KEL_RULE_NOMINAL, B, B + 1);
    EXPECT_EQ(kel114(r, input, B), 0);
    for (int32_t i = 0; i < B; ++i) EXPECT_EQ(kel115(r, i + 1, codes[static_cast<size_t>(i)]), 0);
    EXPECT_EQ(kel116(r), 0);
    EXPECT_EQ(kel171(n, KEL_SUB_MODEL_RULES, r, nullptr), 0);
  }
};

// A model block from the pool, freed with the holder.
struct Block {
  void *p = nullptr;
  explicit Block(int64_t bytes) : p(dsup_alloc(bytes)) {}
  ~Block() { dsup_free(p); }
};

std::vector<std::vector<double>> read_csv(const std::string &path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::vector<std::vector<double>> rows;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<double> row;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, ',')) row.push_back(std::strtod(cell.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

std::map<std::string, double> read_fit(const std::string &path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::map<std::string, double> fit;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    auto comma = line.find(',');
    fit[line.substr(0, comma)] = std::strtod(line.c_str() + comma + 1, nullptr);
  }
  return fit;
}

void expect_rel(double got, double want, double tol, const char *what) {
  EXPECT_NEAR(got, want, tol * std::max(1.0, std::fabs(want))) << what;
}

}  // namespace

// ----- the model-variable list and the level of a value ------------------------------------------------

TEST(KelWing, ModelVariableListOfANodeAndLevelsOfValues) {
  ModelNode node;
  int32_t count = -5, total = -5;
  EXPECT_EQ(kel148(nullptr, node.n, 0, &count, &total, 1, nullptr, nullptr, nullptr), 1);  // no rules yet
  EXPECT_EQ(count, -5);
  EXPECT_EQ(kel148(nullptr, nullptr, 0, &count, &total, 0, nullptr, nullptr, nullptr), -323);
  node.interval(4, {10});                 // 2 branches
  node.nominal(7, {1, 2, 3});             // 3 branches
  node.interval(2, {0, 5, 9}, 4);         // 4 branches, missing values to branch 4
  int32_t vars[KEL_WING_LIST], kinds[KEL_WING_LIST], levels[KEL_WING_LIST];
  ASSERT_EQ(kel148(nullptr, node.n, 0, &count, &total, 1, vars, kinds, levels), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(total, 9);
  EXPECT_EQ(std::vector<int32_t>(vars, vars + 3), (std::vector<int32_t>{4, 7, 2}));
  EXPECT_EQ(std::vector<int32_t>(kinds, kinds + 3), (std::vector<int32_t>{2, 0, 2}));
  EXPECT_EQ(std::vector<int32_t>(levels, levels + 3), (std::vector<int32_t>{2, 3, 4}));

  struct Case {
    int32_t index;
    double x;
    int rc;
    int32_t level;
  } cases[] = {
      {0, 9.5, 0, 1},  {0, 10, 0, 2},        {1, 2, 0, 2},  {1, 3, 0, 3},
      {1, 4, 1, -1},   // a category the rule does not list
      {0, missing(), 1, -1},  // no missing-value branch
      {2, missing(), 0, 4},   {2, 7, 0, 3},  {3, 1, -388, -1},  // no fourth rule
  };
  for (const Case &c : cases) {
    int32_t level = 99;
    EXPECT_EQ(kel164(node.n, c.index, c.x, &level), c.rc) << c.index << " " << c.x;
    EXPECT_EQ(level, c.level) << c.index << " " << c.x;
  }
  KelRule *rule = nullptr;
  ASSERT_EQ(kel163(node.n, 1, 0, 0, &rule), 0);
  EXPECT_EQ(rule->input, 7);
}

// ----- least squares ---------------------------------------------------------------------------------

namespace {

// Fits a one-column-per-input least-squares model to rows of inputs, target and weight.
struct LsFit {
  Block block{0};
  std::vector<double> beta;
  double ase = 0, weight = 0;
  int rc = 0;
  LsFit(const std::vector<std::vector<double>> &x, const std::vector<double> &y, const std::vector<double> &w) {
    const auto n = static_cast<int32_t>(x[0].size());
    int64_t bytes = 0, work_bytes = 0;
    EXPECT_EQ(kel131(n, 0, KEL_WING_REGRESS, &bytes), 0);
    block.p = dsup_alloc(bytes);
    EXPECT_EQ(kel137(block.p, KEL_WING_REGRESS, n, 0, nullptr, bytes), 0);
    auto *m = static_cast<KelNodeRegressionModel *>(block.p);
    EXPECT_EQ(kel142(m, &work_bytes, n, 0, nullptr, nullptr), 0);
    int64_t check = 0;
    EXPECT_EQ(kel143(n, 0, KEL_WING_REGRESS, 0, &check), 0);
    EXPECT_EQ(check, work_bytes);
    std::vector<double> work(static_cast<size_t>(work_bytes / 8));
    EXPECT_EQ(kel145(m, work_bytes, work.data()), 0);
    for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(kel141(m, nullptr, n, x[i].data(), y[i], w[i], work.data()), 0);
    rc = kel144(m, work.data());
    double *coef = nullptr;
    int32_t U = 0;
    EXPECT_EQ(kel135(m, nullptr, &U, nullptr, nullptr, nullptr, &coef), rc == 0 ? 0 : 1);
    beta.assign(coef, coef + U);
    EXPECT_EQ(kel134(m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &weight, &ase), 0);
  }
};

}  // namespace

TEST(KelWreg, LeastSquaresMatchesWeightedLmWithACopiedAndAConstantColumn) {
  auto rows = read_csv("kel/grow/testdata/wreg_ls_rows.csv");
  auto fit = read_fit("kel/grow/testdata/wreg_ls_fit.csv");
  ASSERT_EQ(rows.size(), 442u);
  // Inputs bmi, bp, s5, a copy of bmi and a constant; then the same with bmi in units 1e4 times larger.
  for (double scale : {1.0, 1e-4}) {
    std::vector<std::vector<double>> x;
    std::vector<double> y, w;
    double total = 0;
    for (auto &r : rows) {
      x.push_back({r[0] * scale, r[1], r[2], r[0] * scale, 1.5});
      y.push_back(r[3]);
      w.push_back(r[4]);
      total += r[4];
    }
    LsFit f(x, y, w);
    ASSERT_EQ(f.rc, 0);
    ASSERT_EQ(f.beta.size(), 6u);
    expect_rel(f.beta[0], fit["intercept"], 1e-9, "intercept");
    expect_rel(f.beta[1], fit["bmi"] / scale, 1e-9, "bmi");
    expect_rel(f.beta[2], fit["bp"], 1e-9, "bp");
    expect_rel(f.beta[3], fit["s5"], 1e-9, "s5");
    EXPECT_EQ(f.beta[4], 0);  // the copy: lm gives NA
    EXPECT_EQ(f.beta[5], 0);  // the constant: lm gives NA
    expect_rel(f.ase, fit["ase"], 1e-9, "ase");
    EXPECT_DOUBLE_EQ(f.weight, total);
    // A prediction is the intercept plus the coefficients times the values.
    double out = 0;
    auto *m = static_cast<KelNodeRegressionModel *>(f.block.p);
    ASSERT_EQ(kel139(m, nullptr, 5, x[7].data(), 1, &out, nullptr), 0);
    EXPECT_NEAR(out, f.beta[0] + f.beta[1] * x[7][0] + f.beta[2] * x[7][1] + f.beta[3] * x[7][2], 1e-9);
    // One column per input: a missing value is refused in training and in scoring.
    std::vector<double> gap = x[0];
    gap[1] = missing();
    EXPECT_EQ(kel139(m, nullptr, 5, gap.data(), 1, &out, nullptr), 1);
  }
}

TEST(KelWreg, CategoricalAndMissingColumnsFromTheNodeRules) {
  // C (input 3) has three levels by its rule, the last the reference; X (input 5) is interval with
  // a missing-value column.  Five rows for five parameters (intercept, two level columns, X and its
  // missing column), so the fit is exact and solvable by hand: the level-3 rows with X 8 and 1
  // (y 10 and 11) give slope -1/7 and intercept 10 + 8/7; the level-3 row with X missing gives the
  // missing column; the level-1 and level-2 rows give their level columns.
  ModelNode node;
  node.nominal(3, {1, 2, 3});
  node.interval(5, {0});
  int64_t bytes = 0;
  ASSERT_EQ(kel130(nullptr, node.n, KEL_WING_REGRESS, 0, &bytes), 0);
  Block b(bytes);
  ASSERT_EQ(kel136(b.p, nullptr, node.n, KEL_WING_REGRESS, 0, bytes), 0);
  auto *m = static_cast<KelNodeRegressionModel *>(b.p);
  int32_t p = 0, U = 0;
  ASSERT_EQ(kel134(m, nullptr, nullptr, nullptr, nullptr, &p, &U, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(p, 4);  // two indicators, value and missing column
  EXPECT_EQ(U, 5);
  int64_t work_bytes = 0;
  ASSERT_EQ(kel142(m, &work_bytes, 2, 0, nullptr, nullptr), 0);
  EXPECT_EQ(kel142(m, &work_bytes, 1, 0, nullptr, nullptr), -323);
  std::vector<double> work(static_cast<size_t>(work_bytes / 8));
  ASSERT_EQ(kel145(m, work_bytes, work.data()), 0);
  const double rows[][3] = {{1, 4, 1}, {2, -3, 5}, {3, 8, 10}, {3, missing(), 12}, {3, 1, 11}};
  for (auto &r : rows) ASSERT_EQ(kel141(m, node.n, 2, r, r[2], 1, work.data()), 0);
  const double outside[] = {4, 1};  // a category that C's rule does not place
  EXPECT_EQ(kel141(m, node.n, 2, outside, 1, 1, work.data()), 1);
  ASSERT_EQ(kel144(m, work.data()), 0);
  double *beta = nullptr;
  ASSERT_EQ(kel135(m, nullptr, nullptr, nullptr, nullptr, nullptr, &beta), 0);
  const double slope = -1.0 / 7, b0 = 10 + 8.0 / 7;
  EXPECT_NEAR(beta[0], b0, 1e-9);
  EXPECT_NEAR(beta[1], 1 - b0 - 4 * slope, 1e-9);
  EXPECT_NEAR(beta[2], 5 - b0 + 3 * slope, 1e-9);
  EXPECT_NEAR(beta[3], slope, 1e-9);
  EXPECT_NEAR(beta[4], 12 - b0, 1e-9);
  for (auto &r : rows) {
    double pred = 0;
    int32_t levels[2] = {0, 0};
    ASSERT_EQ(kel139(m, node.n, 2, r, 1, &pred, levels), 0);
    EXPECT_NEAR(pred, r[2], 1e-9);
    EXPECT_EQ(levels[0], static_cast<int32_t>(r[0]));
  }
  double ase = 1;
  kel134(m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &ase);
  EXPECT_NEAR(ase, 0, 1e-9);
}

TEST(KelWreg, SizingLimitsAndStates) {
  int64_t bytes = 0;
  EXPECT_EQ(kel131(0, 0, KEL_WING_REGRESS, &bytes), -323);
  EXPECT_EQ(kel131(1, 1, KEL_WING_LOGIT, &bytes), -323);  // U = 0: one class has no logit
  EXPECT_EQ(kel131(1, 2, KEL_WING_LOGIT, &bytes), 0);     // U = 1: two classes on one input
  EXPECT_EQ(kel132(2, 50000, 0, &bytes), -287);
  ASSERT_EQ(kel131(3, 0, KEL_WING_REGRESS, &bytes), 0);
  EXPECT_EQ(bytes, 120 + 3 * 16 + 8 * 4);
  Block b(bytes);
  EXPECT_EQ(kel137(b.p, 3, 3, 0, nullptr, bytes), -388);  // type 3 is not a regression
  EXPECT_EQ(kel137(b.p, KEL_WING_REGRESS, 3, 0, nullptr, bytes - 8), -388);  // block too small
  ASSERT_EQ(kel137(b.p, KEL_WING_REGRESS, 3, 0, nullptr, bytes), 0);
  auto *m = static_cast<KelNodeRegressionModel *>(b.p);
  double work[25] = {}, x[3] = {1, 2, 3}, out = 0;
  EXPECT_EQ(kel141(m, nullptr, 3, x, 1, 1, work), -318);  // not begun
  EXPECT_EQ(kel139(m, nullptr, 3, x, 1, &out, nullptr), -318);  // not fitted
  EXPECT_EQ(kel135(m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(kel141(nullptr, nullptr, 3, x, 1, 1, work), -390);
  // The model reader's block: columns must add up to the design it was sized for.
  m->inputs = 3;
  int32_t *vars = nullptr, *cols = nullptr;
  kel135(m, nullptr, nullptr, &vars, nullptr, &cols, nullptr);
  vars[0] = 1, vars[1] = 2, vars[2] = 3;
  cols[1] = 2;
  EXPECT_EQ(kel133(m), -316);
  cols[1] = 1;
  vars[2] = 0;
  EXPECT_EQ(kel133(m), -316);
  vars[2] = 3;
  EXPECT_EQ(kel133(m), 0);
  EXPECT_EQ(kel135(m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

// ----- generalized logit -----------------------------------------------------------------------------

namespace {

struct LogitFit {
  Block block{0};
  KelNodeRegressionModel *m = nullptr;
  std::vector<double> work;
  int rc = 0;
  LogitFit(const std::vector<std::vector<double>> &rows, int32_t K, bool skip_class1) {
    int64_t bytes = 0, work_bytes = 0;
    EXPECT_EQ(kel131(2, K, KEL_WING_LOGIT, &bytes), 0);
    block.p = dsup_alloc(bytes);
    EXPECT_EQ(kel137(block.p, KEL_WING_LOGIT, 2, K, nullptr, bytes), 0);
    m = static_cast<KelNodeRegressionModel *>(block.p);
    const auto C = static_cast<int32_t>(rows.size());
    EXPECT_EQ(kel142(m, &work_bytes, 2, C, nullptr, nullptr), 0);
    int64_t check = 0;
    EXPECT_EQ(kel143(2, K, KEL_WING_LOGIT, C, &check), 0);
    EXPECT_EQ(check, work_bytes);
    work.assign(static_cast<size_t>(work_bytes / 8), 0);
    EXPECT_EQ(kel145(m, work_bytes, work.data()), 0);
    int32_t capacity = 0;
    kel134(m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &capacity, nullptr, nullptr, nullptr);
    EXPECT_EQ(capacity, C);
    for (auto &r : rows) {
      if (skip_class1 && r[2] == 1) continue;
      EXPECT_EQ(kel141(m, nullptr, 2, r.data(), r[2], r[3], work.data()), 0);
    }
    rc = kel144(m, work.data());
  }
  const double *beta() {
    double *b = nullptr;
    kel135(m, nullptr, nullptr, nullptr, nullptr, nullptr, &b);
    return b;
  }
};

}  // namespace

TEST(KelWreg, GeneralizedLogitMatchesMultinomWithTheLastClassAsReference) {
  auto rows = read_csv("kel/grow/testdata/wreg_logit_rows.csv");
  auto fit = read_fit("kel/grow/testdata/wreg_logit_fit.csv");
  LogitFit f(rows, 3, false);
  ASSERT_EQ(f.rc, 0);
  const double *b = f.beta();
  expect_rel(b[0], fit["c0_x1"], 1e-7, "c0_x1");
  expect_rel(b[1], fit["c0_x2"], 1e-7, "c0_x2");
  expect_rel(b[2], fit["c1_x1"], 1e-7, "c1_x1");
  expect_rel(b[3], fit["c1_x2"], 1e-7, "c1_x2");
  int32_t positive = 0;
  double ase = 0;
  kel134(f.m, nullptr, nullptr, nullptr, &positive, nullptr, nullptr, nullptr, nullptr, nullptr, &ase);
  EXPECT_EQ(positive, 3);
  expect_rel(ase, fit["ase"], 1e-7, "ase");
  // Posteriors of a row from the coefficients by hand.
  const double *x = rows[5].data();
  double e0 = std::exp(b[0] * x[0] + b[1] * x[1]), e1 = std::exp(b[2] * x[0] + b[3] * x[1]), out[3];
  ASSERT_EQ(kel139(f.m, nullptr, 2, x, 3, out, nullptr), 0);
  EXPECT_NEAR(out[0], e0 / (1 + e0 + e1), 1e-12);
  EXPECT_NEAR(out[1], e1 / (1 + e0 + e1), 1e-12);
  EXPECT_NEAR(out[2], 1 / (1 + e0 + e1), 1e-12);
}

TEST(KelWreg, ClassWithoutWeightGetsMissingBlocksAndTwoClassesMatchGlm) {
  auto rows = read_csv("kel/grow/testdata/wreg_logit_rows.csv");
  auto fit = read_fit("kel/grow/testdata/wreg_logit_fit.csv");
  LogitFit f(rows, 3, true);
  ASSERT_EQ(f.rc, 0);
  const double *b = f.beta();
  expect_rel(b[0], fit["b0_x1"], 1e-7, "b0_x1");
  expect_rel(b[1], fit["b0_x2"], 1e-7, "b0_x2");
  EXPECT_TRUE(wzmis(b[2]) && wzmis(b[3]));  // class 1 has no weight
  double ase = 0, out[3];
  kel134(f.m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &ase);
  expect_rel(ase, fit["bin_ase"], 1e-7, "ase");
  ASSERT_EQ(kel139(f.m, nullptr, 2, rows[0].data(), 3, out, nullptr), 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_NEAR(out[0] + out[2], 1, 1e-15);
}

TEST(KelWreg, LogitFailuresAndSeparableRows) {
  // One class with weight: -319.
  std::vector<std::vector<double>> one = {{1, 2, 0, 1}, {2, 1, 0, 1}, {3, 3, 0, 1}};
  EXPECT_EQ(LogitFit(one, 2, false).rc, -319);
  // Separable rows: the coefficients grow but stay numbers, and the posteriors follow the classes.
  std::vector<std::vector<double>> sep = {{-2, 1, 0, 1}, {-1, 1, 0, 1}, {-3, 1, 0, 1},
                                          {2, 1, 1, 1},  {1, 1, 1, 1},  {3, 1, 1, 1}};
  LogitFit f(sep, 2, false);
  ASSERT_EQ(f.rc, 0);
  const double *b = f.beta();
  EXPECT_TRUE(std::isfinite(b[0]) && std::isfinite(b[1]));
  double out[2];
  ASSERT_EQ(kel139(f.m, nullptr, 2, sep[0].data(), 2, out, nullptr), 0);
  EXPECT_GT(out[0], 0.99);
  // A category index outside the target is refused before it is stored.
  double x[2] = {1, 1};
  EXPECT_EQ(kel145(f.m, static_cast<int64_t>(f.work.size()) * 8, f.work.data()), 0);
  EXPECT_EQ(kel141(f.m, nullptr, 2, x, 2, 1, f.work.data()), -388);
}

TEST(KelWreg, DebugSwitchWritesTheLogitCoefficients) {
  auto rows = read_csv("kel/grow/testdata/wreg_logit_rows.csv");
  vekhost::set_capture(true);
  vekhost::clear_captured();
  vekhost::set_option("DEBUGSWITCHES", "kelwreg");
  LogitFit f(rows, 3, false);
  vekhost::set_option("DEBUGSWITCHES", "");
  std::string listing = vekhost::captured_listing() + vekhost::captured_log();
  vekhost::set_capture(false);
  ASSERT_EQ(f.rc, 0);
  EXPECT_NE(listing.find("wreg y=   0."), std::string::npos) << listing;
  EXPECT_NE(listing.find("wreg y=   1."), std::string::npos);
  EXPECT_NE(listing.find("        1: "), std::string::npos);
}

// ----- naive Bayes and weighted average ------------------------------------------------------------

TEST(KelWbay, BayesTablesAndPosteriorsFromHandCounts) {
  ModelNode node;
  node.nominal(1, {1, 2});
  int64_t bytes = 0;
  ASSERT_EQ(kel260(nullptr, node.n, 2, &bytes), 0);
  Block b(bytes);
  EXPECT_EQ(kel265(b.p, nullptr, node.n, 4, 2, bytes), -388);  // weighted average needs an interval target
  ASSERT_EQ(kel265(b.p, nullptr, node.n, 0, 2, bytes), 0);
  auto *m = static_cast<KelNaiveBayesModel *>(b.p);
  ASSERT_EQ(kel146(m), 0);
  const double rows[][3] = {{1, 0, 1}, {1, 0, 1}, {2, 0, 1}, {2, 1, 1}};  // level, class, weight
  for (auto &r : rows) ASSERT_EQ(kel268(m, node.n, 1, r, r[1], r[2]), 0);
  ASSERT_EQ(kel269(m), 0);
  double *t = nullptr;
  ASSERT_EQ(kel264(m, nullptr, nullptr, nullptr, nullptr, &t, nullptr), 0);
  const double want[] = {0.75, 0.25, 2.0 / 3, 0, 1.0 / 3, 1};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(t[i], want[i], 1e-15) << i;
  double out[2];
  int32_t level = 0;
  const double one = 1;
  ASSERT_EQ(kel267(m, node.n, 1, &one, 2, out, &level), 0);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 0);
  const double values[] = {2};  // variable 1 at position 0
  ASSERT_EQ(kel266(m, node.n, 1, values, 2, out), 0);
  EXPECT_DOUBLE_EQ(out[0], 0.5);
  EXPECT_DOUBLE_EQ(out[1], 0.5);
  EXPECT_EQ(kel264(m, nullptr, nullptr, nullptr, nullptr, nullptr, &t), -388);  // no target sums
}

TEST(KelWbay, ManyVariablesKeepTheirPosteriors) {
  // 30 copies of one three-level variable.  Class 0: level 1 weight 0.7, level 3 weight 0.3; class 1:
  // level 2 weight 0.8, level 3 weight 0.2.  All at level 3: the product 0.3^30 is far below the floor,
  // yet the posterior is 1.5^30 / (1 + 1.5^30) for class 0.
  ModelNode node;
  for (int j = 0; j < 30; ++j) node.nominal(j + 1, {1, 2, 3});
  int64_t bytes = 0;
  ASSERT_EQ(kel260(nullptr, node.n, 2, &bytes), 0);
  Block b(bytes);
  ASSERT_EQ(kel265(b.p, nullptr, node.n, 0, 2, bytes), 0);
  auto *m = static_cast<KelNaiveBayesModel *>(b.p);
  ASSERT_EQ(kel146(m), 0);
  auto all = [](double v) { return std::vector<double>(30, v); };
  ASSERT_EQ(kel268(m, node.n, 30, all(1).data(), 0, 0.7), 0);
  ASSERT_EQ(kel268(m, node.n, 30, all(3).data(), 0, 0.3), 0);
  ASSERT_EQ(kel268(m, node.n, 30, all(2).data(), 1, 0.8), 0);
  ASSERT_EQ(kel268(m, node.n, 30, all(3).data(), 1, 0.2), 0);
  ASSERT_EQ(kel269(m), 0);
  double out[2];
  ASSERT_EQ(kel267(m, node.n, 30, all(3).data(), 2, out, nullptr), 0);
  const double r = std::pow(1.5, 30);
  EXPECT_NEAR(out[0], r / (1 + r), 1e-12);
  // A level never seen with either class: the priors stand in, result 1.
  std::vector<double> x = all(3);
  x[4] = 1;
  x[9] = 2;
  ASSERT_EQ(kel267(m, node.n, 30, x.data(), 2, out, nullptr), 1);
  EXPECT_DOUBLE_EQ(out[0], 0.5);
}

TEST(KelWbay, WeightedAverageOfLevelMeans) {
  ModelNode node;
  node.nominal(1, {1, 2});
  node.nominal(2, {1, 2});
  int64_t bytes = 0;
  ASSERT_EQ(kel260(nullptr, node.n, 0, &bytes), 0);
  EXPECT_EQ(bytes, 80 + 2 * 8 + 5 * 16);
  Block b(bytes);
  EXPECT_EQ(kel265(b.p, nullptr, node.n, 0, 0, bytes), -388);  // Bayes needs a class target
  ASSERT_EQ(kel265(b.p, nullptr, node.n, 4, 0, bytes), 0);
  auto *m = static_cast<KelNaiveBayesModel *>(b.p);
  ASSERT_EQ(kel146(m), 0);
  // Variable 1 level 1: weight 2, sum 10; variable 2 level 2: weight 3, sum 30.
  const double r1[] = {1, 1}, r2[] = {2, 2};
  ASSERT_EQ(kel268(m, node.n, 2, r1, 5, 2), 0);
  ASSERT_EQ(kel268(m, node.n, 2, r2, 10, 3), 0);
  ASSERT_EQ(kel269(m), 0);
  double out = 0;
  const double x[] = {1, 2};
  ASSERT_EQ(kel267(m, node.n, 2, x, 1, &out, nullptr), 0);
  EXPECT_DOUBLE_EQ(out, (10.0 + 30.0) / (2 + 3));
  double *w = nullptr, *s = nullptr;
  ASSERT_EQ(kel264(m, nullptr, nullptr, nullptr, nullptr, &w, &s), 0);
  EXPECT_EQ(w[0], 5);
  EXPECT_EQ(s[0], 40);
  // Both levels without weight: make a model whose level rows stay empty, the node mean answers.
  std::memset(w + 1, 0, 4 * 8);
  ASSERT_EQ(kel267(m, node.n, 2, x, 1, &out, nullptr), 1);
  EXPECT_DOUBLE_EQ(out, 8);
  // The model reader's arrays must add up to the table.
  int32_t *levels = nullptr;
  kel264(m, nullptr, nullptr, nullptr, &levels, nullptr, nullptr);
  levels[1] = 3;
  EXPECT_EQ(kel262(m), -316);
  levels[1] = 2;
  EXPECT_EQ(kel262(m), 0);
}
