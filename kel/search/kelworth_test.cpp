// Worth criteria: hand cases, random weighted tables against SciPy and scikit-learn, the work
// blocks' size checks and the criteria's degenerate tables.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "host/host.h"
#include "kel/search/kelsearch.h"
#include "kel/search/kelsearch_ref_test.h"

namespace {

// A class table of weighted frequencies (counts set equal to them), rows of c classes.
std::vector<double> class_rows(const std::vector<std::vector<double>> &rows) {
  std::vector<double> t;
  for (const auto &r : rows)
    for (double f : r) {
      t.push_back(f);
      t.push_back(f);
    }
  return t;
}

struct Impurity {
  std::vector<unsigned char> mem;
  std::vector<double> ones;
  Impurity(int crit, int c, const std::vector<double> &table, int rows, const double *matrix = nullptr,
           const double *fac2 = nullptr)
      : ones(c, 1.0) {
    int64_t bytes = 0;
    kel404(c, matrix != nullptr, &bytes);
    mem.resize(bytes);  // exactly the bytes asked for: the sanitizer build sees any overrun
    EXPECT_EQ(kel406(mem.data(), crit, bytes, c, rows, table.data(), ones.data(), fac2, matrix), 0);
  }
  double worth(int w, int B, const std::vector<double> &t, const double *v = nullptr) {
    double out = -1;
    EXPECT_EQ(kel407(mem.data(), w, B, t.data(), v, &out), 0);
    return out;
  }
};

struct ChiSquare {
  std::vector<unsigned char> mem;
  ChiSquare(int c, int rows, const double *fac) {
    int64_t bytes = 0;
    EXPECT_EQ(kel412(rows, c, &bytes), 0);
    mem.resize(bytes);
    EXPECT_EQ(kel414(mem.data(), bytes, 0, c, fac, nullptr), 0);
  }
};

struct LeastSquares {
  unsigned char mem[64];
  LeastSquares(int crit, double N, double W, double mean, double ss) {
    EXPECT_EQ(kel424(mem, 64, crit, N, W, mean, ss, ss), 0);
  }
  double worth(int B, const std::vector<double> &t, const double *v = nullptr) {
    double out = -1;
    EXPECT_EQ(kel428(mem, 4, B, t.data(), v, &out), 0);
    return out;
  }
};

}  // namespace

TEST(KelWorth, ImpurityHandCases) {
  // Two pure branches of equal weight: one bit of entropy, and a gain ratio of ln 2 / ln 2.
  auto pure = class_rows({{10, 0}, {0, 10}});
  EXPECT_DOUBLE_EQ(Impurity(KEL_CRIT_ENTROPY, 2, pure, 2).worth(4, 2, pure), 1.0);
  EXPECT_DOUBLE_EQ(Impurity(KEL_CRIT_ERATIO, 2, pure, 2).worth(4, 2, pure), 1.0);
  EXPECT_DOUBLE_EQ(Impurity(KEL_CRIT_GINI, 2, pure, 2).worth(4, 2, pure), 0.5);
  EXPECT_DOUBLE_EQ(Impurity(KEL_CRIT_GRATIO, 2, pure, 2).worth(4, 2, pure), 1.0);
  // MISCLASS: the node (4, 4) decides for class 0 (the first of a tie) and misclassifies 0.5; each
  // branch (3, 1) / (1, 3) misclassifies 0.25.
  auto mis = class_rows({{3, 1}, {1, 3}});
  EXPECT_DOUBLE_EQ(Impurity(KEL_CRIT_MISCLASS, 2, mis, 2).worth(4, 2, mis), 0.25);
  // A decision matrix under which every row decides class 1 (deciding 0 costs 10 per class-1 row,
  // deciding 1 costs 1 per class-0 row): class terms are weighted by row 1 of the matrix, so
  // I0 = 0.25 x 1 and each branch 0.1875 x 1: worth 0.0625.  Row 0 would give 0.9375 for the
  // branch (3, 1) and a worth of 0.
  const double matrix[4] = {0, 10, 1, 0};
  EXPECT_DOUBLE_EQ(Impurity(KEL_CRIT_GINI, 2, mis, 2, matrix).worth(4, 2, mis), 0.0625);
  // A split that moves no class share: worth exactly 0.
  auto same = class_rows({{3, 1}, {6, 2}});
  EXPECT_EQ(Impurity(KEL_CRIT_GINI, 2, same, 2).worth(4, 2, same), 0.0);
}

TEST(KelWorth, RatioCriteriaNeverScoreASplitWithoutSplitMeasure) {
  // Every weight in one branch: the split measure is 0 and the quotient would be 0/0.
  auto one = class_rows({{5, 5}, {0, 0}});
  for (int crit : {KEL_CRIT_ERATIO, KEL_CRIT_GRATIO}) {
    Impurity b(crit, 2, one, 2);
    double w = b.worth(4, 2, one);
    EXPECT_EQ(w, 0.0) << crit;
    auto split = class_rows({{5, 1}, {0, 4}});
    EXPECT_GT(b.worth(4, 2, split), w) << crit;
    double cost = -1;
    EXPECT_EQ(kel405(b.mem.data(), 4, one.data(), 0, 1, &cost), 0);
    EXPECT_EQ(cost, 0.0) << crit;
  }
}

TEST(KelWorth, ValidationAgreementLowersAndNeverGoesNegative) {
  auto train = class_rows({{8, 2}, {2, 8}});
  auto agree = class_rows({{7, 3}, {3, 7}});
  auto against = class_rows({{3, 7}, {7, 3}});
  std::vector<double> fac2{1, 1};
  Impurity b(KEL_CRIT_GINI, 2, train, 2, nullptr, fac2.data());
  double plain = b.worth(4, 2, train);
  double with = b.worth(4, 2, train, agree.data());
  EXPECT_GT(with, 0.0);
  EXPECT_LT(with, plain);  // the validation rows separate less
  EXPECT_EQ(b.worth(4, 2, train, against.data()), 0.0);
}

TEST(KelWorth, MergeCostAndReassignment) {
  // Atoms (10,0) (0,10) in branch 0, (0,20) in branch 1: the second atom belongs to branch 1.
  auto atoms = class_rows({{10, 0}, {0, 10}, {0, 20}});
  auto branches = class_rows({{10, 10}, {0, 20}});
  Impurity imp(KEL_CRIT_ENTROPY, 2, atoms, 3);
  std::vector<double> ones{1, 1};
  ChiSquare chi(2, 3, ones.data());
  unsigned char woe[64];
  ASSERT_EQ(kel293(woe, 64, 0, 3, atoms.data(), ones.data(), 0.5), 0);
  int32_t to = 0;
  EXPECT_EQ(kel403(imp.mem.data(), 4, 1, atoms.data(), 0, 1, branches.data(), &to), 0);
  EXPECT_EQ(to, 1);
  to = 0;
  EXPECT_EQ(kel411(chi.mem.data(), 4, 1, atoms.data(), 0, 1, branches.data(), &to), 0);
  EXPECT_EQ(to, 1);
  to = 0;
  EXPECT_EQ(kel290(woe, 1, atoms.data(), 0, 1, branches.data(), &to), 0);
  EXPECT_EQ(to, 1);
  // An atom that is its whole branch stays, whatever the others look like.
  to = 1;
  EXPECT_EQ(kel403(imp.mem.data(), 4, 2, atoms.data(), 0, 1, branches.data(), &to), 0);
  EXPECT_EQ(to, 1);
  to = 1;
  EXPECT_EQ(kel411(chi.mem.data(), 4, 2, atoms.data(), 0, 1, branches.data(), &to), 0);
  EXPECT_EQ(to, 1);
  to = 5;
  EXPECT_EQ(kel411(chi.mem.data(), 4, 2, atoms.data(), 0, 1, branches.data(), &to), -323);
  // Rows of the same class profile cost nothing to merge under every family.
  auto alike = class_rows({{2, 6}, {1, 3}});
  double cost = -1;
  EXPECT_EQ(kel413(chi.mem.data(), 4, alike.data(), 0, 1, &cost), 0);
  EXPECT_NEAR(cost, 0.0, 1e-15);
  Impurity g(KEL_CRIT_GINI, 2, alike, 2);
  EXPECT_EQ(kel405(g.mem.data(), 4, alike.data(), 0, 1, &cost), 0);
  EXPECT_NEAR(cost, 0.0, 1e-15);
  EXPECT_EQ(kel292(woe, alike.data(), 0, 1, &cost), 0);
  EXPECT_NEAR(cost, 0.0, 1e-15);
  // Least squares: Ward cost of means 1 and 3 with weights 2 and 2 is 2 x 2 / 4 x 4 = 4; an atom
  // whose count is its branch's stays; a candidate as costly as the reference does not take it.
  std::vector<double> ls = {2, 2, 2, 2, 2, 2, 6, 18, 1, 1, 5, 25};
  LeastSquares lsq(KEL_CRIT_F, 5, 5, 13.0 / 5, 45 - 169.0 / 5);
  EXPECT_EQ(kel423(lsq.mem, 4, ls.data(), 0, 1, &cost), 0);
  EXPECT_DOUBLE_EQ(cost, 4.0);
  std::vector<double> lb = {3, 3, 7, 27, 2, 2, 6, 18};  // branch 0 = atoms 0 and 2, branch 1 = atom 1
  to = 0;
  EXPECT_EQ(kel421(lsq.mem, 4, 2, ls.data(), 0, 1, lb.data(), &to), 0);
  EXPECT_EQ(to, 1);  // mean 5 sits nearer 3 than 1
  to = 1;
  EXPECT_EQ(kel421(lsq.mem, 4, 1, ls.data(), 0, 1, lb.data(), &to), 0);
  EXPECT_EQ(to, 1);
}

TEST(KelWorth, ChiSquareAndPValueEdges) {
  std::vector<double> ones{1, 1, 1};
  ChiSquare chi(3, 4, ones.data());
  auto flat = class_rows({{1, 2, 3}, {2, 4, 6}, {3, 6, 9}});
  double w = -1, out = -1;
  EXPECT_EQ(kel418(chi.mem.data(), 6, 3, flat.data(), 0, &w), 0);
  EXPECT_EQ(w, 0.0);  // every cell matches its expectation
  EXPECT_EQ(kel418(chi.mem.data(), 6, 5, flat.data(), 0, &w), -389);  // more rows than the block holds
  struct Case {
    int r, k;
    double x, out;
    int rc;
  } cases[] = {{2, 2, 0.0, 0.0, 0}, {1, 3, 5.0, 0.0, 0}, {3, 1, 5.0, 0.0, 0}, {2, 2, 2e154, -DBL_MAX, 1}};
  for (const Case &c : cases) {
    EXPECT_EQ(kel416(c.r, c.k, c.x, &out), c.rc);
    EXPECT_EQ(out, c.out) << c.r << " " << c.k << " " << c.x;
  }
}

TEST(KelWorth, LeastSquaresHandCasesAndFarTargets) {
  // Constant branches with different means: F is the largest double.
  std::vector<double> two = {2, 2, 2, 2, 2, 2, 6, 18};
  EXPECT_EQ(LeastSquares(KEL_CRIT_F, 4, 4, 2, 4).worth(2, two), DBL_MAX);
  // A constant node, and branches that all have the node mean, are worth nothing.
  EXPECT_EQ(LeastSquares(KEL_CRIT_F, 4, 4, 1, 0).worth(2, two), 0.0);
  std::vector<double> flat = {2, 2, 4, 10, 2, 2, 4, 10};
  EXPECT_EQ(LeastSquares(KEL_CRIT_VARIANCE, 4, 4, 2, 4).worth(2, flat), 0.0);
  // Target 1e9 + {1, 2, 3} split {1} | {2, 3}: between 1.5, within 0.5, so F = 1.5 x 1 / 0.5 = 3
  // and VARIANCE = 1.5 / 3.  The raw sums of squares (about 3e18) leave no digit of the within sum.
  const double a = 1e9 + 1, b = 1e9 + 2, c = 1e9 + 3;
  std::vector<double> far = {1, 1, a, a * a, 2, 2, b + c, b * b + c * c};
  EXPECT_DOUBLE_EQ(LeastSquares(KEL_CRIT_F, 3, 3, 1e9 + 2, 2).worth(2, far), 3.0);
  EXPECT_DOUBLE_EQ(LeastSquares(KEL_CRIT_VARIANCE, 3, 3, 1e9 + 2, 2).worth(2, far), 0.5);
  // Validation rows c + 1 and c + 2 in the branches of training means c + 1 and c + 2.5: between
  // 1 + 0.25, within 0 + 0.25, so F = 1.25 x (3 - 2) / 0.25 = 5 wherever c lies.
  for (double off : {0.0, 1e6, 1e8, 1e9}) {
    const double p = off + 1, q = off + 2, r = off + 3;
    std::vector<double> train = {1, 1, p, p * p, 2, 2, q + r, q * q + r * r};
    const double valid[8] = {1, 1, p, p * p, 1, 1, q, q * q};
    EXPECT_DOUBLE_EQ(LeastSquares(KEL_CRIT_F, 3, 3, off + 2, 2).worth(2, train, valid), 5.0) << off;
  }
  // P-values: too large, too small, no rows, and no denominator degrees of freedom (N <= branches),
  // which earns no logworth rather than the largest one.
  double out = -1;
  EXPECT_EQ(kel426(2, 10, 2e154, &out), 1);
  EXPECT_EQ(out, -DBL_MAX);
  EXPECT_EQ(kel426(2, 10, 1e-17, &out), 0);
  EXPECT_EQ(out, 0.0);
  EXPECT_EQ(kel426(2, 0, 3, &out), -341);
  out = -1;
  EXPECT_EQ(kel426(3, 3, 5, &out), 0);
  EXPECT_EQ(out, 0.0);
}

TEST(KelWorth, WeightOfEvidence) {
  std::vector<double> ones{1, 1};
  // Branch 0 has no class-1 weight.  Totals 10 and 10.
  std::vector<double> t = {6, 6, 0, 0, 4, 4, 10, 10};
  unsigned char blk[64];
  double w = -1;
  ASSERT_EQ(kel293(blk, 64, 0, 2, t.data(), ones.data(), 0.0), 0);
  ASSERT_EQ(kel294(blk, 2, t.data(), &w), 0);
  EXPECT_NEAR(w, 0.6 * std::log(0.6 / 1e-12) + (0.4 - 1.0) * std::log(0.4 / 1.0), 1e-12);
  ASSERT_EQ(kel293(blk, 64, 0, 2, t.data(), ones.data(), 0.5), 0);
  ASSERT_EQ(kel294(blk, 2, t.data(), &w), 0);
  EXPECT_NEAR(w, (0.65 - 0.05) * std::log(0.65 / 0.05) + (0.4 - 1.0) * std::log(0.4 / 1.0), 1e-12);
  std::vector<double> even = {3, 3, 3, 3, 7, 7, 7, 7};
  ASSERT_EQ(kel293(blk, 64, 0, 2, even.data(), ones.data(), 0.5), 0);
  ASSERT_EQ(kel294(blk, 2, even.data(), &w), 0);
  EXPECT_EQ(w, 0.0);
}

TEST(KelWorth, BlocksRefuseShortMemoryAndWrongTags) {
  vekhost::clear_conditions();
  std::vector<double> t = class_rows({{1, 2}}), ones{1, 1};
  unsigned char mem[256];
  int64_t need = 0;
  kel404(2, 0, &need);
  EXPECT_EQ(need, 152);
  EXPECT_EQ(kel406(mem, KEL_CRIT_GINI, need - 8, 2, 1, t.data(), ones.data(), nullptr, nullptr), -389);
  kel404(3, 1, &need);
  EXPECT_EQ(need, 72 + 8 * 3 * 8);
  kel412(10, 3, &need);
  EXPECT_EQ(need, 56 + 72 + 80);
  EXPECT_EQ(kel414(mem, 56 + 24, 0, 2, ones.data(), nullptr), -389);
  EXPECT_EQ(kel424(mem, 56, KEL_CRIT_F, 1, 1, 1, 1, 1), -389);
  EXPECT_EQ(kel293(mem, 48, 0, 1, t.data(), ones.data(), 0), -389);
  // The weight-of-evidence operations check their block.
  double w = 0;
  int32_t br = 0;
  ASSERT_EQ(kel406(mem, KEL_CRIT_GINI, 256, 2, 1, t.data(), ones.data(), nullptr, nullptr), 0);
  EXPECT_EQ(kel294(mem, 1, t.data(), &w), -390);
  EXPECT_EQ(kel292(nullptr, t.data(), 0, 0, &w), -390);
  EXPECT_EQ(kel290(mem, 0, t.data(), 0, 0, t.data(), &br), -390);
  bool raised = false;
  for (const auto &c : vekhost::pending_conditions()) raised |= (c.code & 0x7FF) == 390;
  EXPECT_TRUE(raised);
  vekhost::clear_conditions();
}

TEST(KelWorth, ChiSquareMatchesScipyOnRandomWeightedTables) {
  zref::Table t = kelref::load("class_tables");
  ASSERT_GT(t.rows.size(), 100u);
  zref::Worst stat("kel418"), logw("kel416");
  for (const auto &r : t.rows) {
    int B = static_cast<int>(r[0]), c = static_cast<int>(r[1]);
    std::vector<std::vector<double>> rows(B, std::vector<double>(c));
    for (int i = 0; i < B; ++i)
      for (int k = 0; k < c; ++k) rows[i][k] = r[2 + i * c + k];
    auto table = class_rows(rows);
    std::vector<double> ones(c, 1.0);
    ChiSquare chi(c, B, ones.data());
    double w = -1, lw = -1;
    ASSERT_EQ(kel418(chi.mem.data(), 2 * c, B, table.data(), 0, &w), 0);
    ASSERT_EQ(kel416(B, c, w, &lw), 0);
    stat.rel(w, r[t.col("chi2")], 1e-300, zref::at({r[0], r[1], r[t.col("chi2")]}));
    logw.rel(lw, r[t.col("logworth")], 1e-300, zref::at({r[0], r[1], r[t.col("chi2")]}));
  }
  EXPECT_LT(stat.err, 1e-12);
  EXPECT_LT(logw.err, 1e-12);
}

TEST(KelWorth, ImpurityMatchesScikitLearnTrees) {
  zref::Table t = kelref::load("class_splits");
  ASSERT_GT(t.rows.size(), 100u);
  zref::Worst gini("kel407 gini"), ent("kel407 entropy");
  for (const auto &r : t.rows) {
    int crit = static_cast<int>(r[0]), c = static_cast<int>(r[1]);
    std::vector<std::vector<double>> rows(2, std::vector<double>(c));
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < c; ++k) rows[i][k] = r[2 + i * c + k];
    auto table = class_rows(rows);
    double w = Impurity(crit, c, table, 2).worth(2 * c, 2, table);
    (crit == KEL_CRIT_GINI ? gini : ent).rel(w, r[t.col("decrease")], 1e-300, zref::at({r[0], r[1]}));
  }
  EXPECT_LT(gini.err, 1e-12);
  EXPECT_LT(ent.err, 1e-12);
}

TEST(KelWorth, LeastSquaresMatchesScipyAndScikitLearn) {
  zref::Table t = kelref::load("lsq_tables");
  ASSERT_GT(t.rows.size(), 100u);
  zref::Worst fnear("kel428 F"), ffar("kel428 F 1e6"), pf("kel426");
  for (const auto &r : t.rows) {
    int B = static_cast<int>(r[0]);
    double N = r[1], mean = r[2], ss = r[3];
    std::vector<double> table(r.begin() + 4, r.begin() + 4 + 4 * B);
    double F = LeastSquares(KEL_CRIT_F, N, N, mean, ss).worth(B, table);
    double lw = -1;
    ASSERT_EQ(kel426(B, N, r[t.col("F")], &lw), 0);
    (std::fabs(mean) > 1e5 ? ffar : fnear).rel(F, r[t.col("F")], 1e-300, zref::at({r[0], N, mean}));
    pf.rel(lw, r[t.col("logworth")], 1e-300, zref::at({r[0], N, r[t.col("F")]}));
  }
  EXPECT_LT(fnear.err, 1e-12);
  // Targets near 1e6: the branch means carry absolute rounding of 1e-10, relative to spreads of 1.
  EXPECT_LT(ffar.err, 1e-8);
  EXPECT_LT(pf.err, 1e-12);
  zref::Table s = kelref::load("regression_splits");
  ASSERT_GT(s.rows.size(), 50u);
  zref::Worst var("kel428 VARIANCE");
  for (const auto &r : s.rows) {
    std::vector<double> table(r.begin() + 4, r.begin() + 12);
    double v = LeastSquares(KEL_CRIT_VARIANCE, r[0], r[1], r[2], r[3]).worth(2, table);
    var.rel(v, r[s.col("decrease")], 1e-300, zref::at({r[0], r[2]}));
  }
  EXPECT_LT(var.err, 1e-12);
}
