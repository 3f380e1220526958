// Matrix kit, Cholesky, triangular inverse and conjugate gradient against NumPy.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "subs/zref.h"
#include "subs/zsubs.h"

namespace {

// One test problem: its sizes, its condition number, and its input and expected arrays keyed by
// array number.
struct Case {
  int n = 0, m = 0;
  double cond = 0;
  std::map<int, std::vector<double>> a;
};

std::vector<Case> loadCases() {
  zref::Table t = zref::load("matrix");
  std::vector<Case> cs;
  // The table has one matrix element per row. Elements are appended as they come, so the rows of
  // an array must stand in its storage order.
  for (auto &r : t.rows) {
    size_t c = static_cast<size_t>(r[0]);
    // Grows the list when a case number first exceeds it, so case numbers index it directly.
    if (cs.size() <= c) cs.resize(c + 1);
    cs[c].n = static_cast<int>(r[1]);
    cs[c].m = static_cast<int>(r[2]);
    cs[c].cond = r[3];
    cs[c].a[static_cast<int>(r[4])].push_back(r[6]);
  }
  return cs;
}

// Largest difference relative to the largest element of the expected array.
double diff(const std::vector<double> &got, const std::vector<double> &exp) {
  double mx = 0, d = 0;
  for (double e : exp) mx = std::fmax(mx, std::fabs(e));
  // The loop follows the expected length, so got may be a larger scratch buffer such as out.
  for (size_t i = 0; i < exp.size(); i++) d = std::fmax(d, std::fabs(got[i] - exp[i]));
  // The floor keeps an expected array of zeros from dividing by zero.
  return d / std::fmax(mx, 1e-300);
}

}  // namespace

TEST(MatrixKit, AgainstNumPy) {
  auto cs = loadCases();
  ASSERT_EQ(cs.size(), 4u);
  zref::Worst w("zmx*");
  for (auto &c : cs) {
    int n = c.n, m = c.m;
    // Arrays 1 to 7 are inputs: A, B and L packed, R m x n, X n x m, and two vectors. Numbers from
    // 8 up hold expected results, apart from 24, the right-hand side for zcgrad.
    auto &A = c.a[1], &B = c.a[2], &L = c.a[3], &R = c.a[4], &X = c.a[5], &x = c.a[6], &y = c.a[7];
    std::string at = "n=" + std::to_string(n) + " cond=" + std::to_string(c.cond);
    // out has room for any of the n x n, n x m and m x m results written to it below.
    std::vector<double> work(n * n + n * m + 16), out(n * n + n * m + m * m + 16);
    std::vector<double> U(L.size());  // U = L' read as an upper triangle by columns: same array
    U = L;
    zmxru(R.data(), U.data(), out.data(), m, n);
    w.note(diff(out, c.a[8]), at + " zmxru");
    // S is copied afresh from B before the in-place routines, since they destroy their input.
    std::vector<double> S = B;
    zmxlsu(L.data(), S.data(), n, work.data());
    w.note(diff(S, c.a[9]), at + " zmxlsu");
    // Zeros mean that no row has a leading gap, so zmxls1 and zmxus1 must match the same
    // references as the plain versions.
    std::vector<int32_t> first(n, 0);
    S = B;
    zmxls1(L.data(), S.data(), n, work.data(), first.data());
    w.note(diff(S, c.a[9]), at + " zmxls1");
    S = B;
    zmxusl(L.data(), S.data(), n, work.data());
    w.note(diff(S, c.a[10]), at + " zmxusl");
    S = B;
    zmxus1(L.data(), S.data(), n, work.data(), first.data());
    w.note(diff(S, c.a[10]), at + " zmxus1");
    S = B;
    zmxsss(A.data(), S.data(), n, work.data());
    w.note(diff(S, c.a[11]), at + " zmxsss");
    S = L;
    zmxllt(S.data(), n);
    w.note(diff(S, c.a[12]), at + " zmxllt");
    S = L;
    zmxltl(S.data(), n);
    w.note(diff(S, c.a[13]), at + " zmxltl");
    std::vector<double> P(m * (m + 1) / 2, 0.0);
    zmxrts(B.data(), X.data(), P.data(), n, m, work.data(), 0.0);
    w.note(diff(P, c.a[14]), at + " zmxrts");
    std::vector<double> P2 = P;
    // P2 starts as X' B X and the factor -1 subtracts the same product, so what is left is
    // rounding error.
    zmxrts(B.data(), X.data(), P2.data(), n, m, work.data(), -1.0);
    for (double &v : P2) EXPECT_NEAR(v, 0.0, 1e-12 * (1 + std::fabs(v)));
    zmxrsr(R.data(), B.data(), P.data(), m, n, 1);
    w.note(diff(P, c.a[15]), at + " zmxrsr");
    zmxss(A.data(), B.data(), out.data(), n);
    w.note(diff(out, c.a[16]), at + " zmxss");
    std::vector<double> Q(n * (n + 1) / 2);
    zmxss1(A.data(), B.data(), Q.data(), n);
    w.note(diff(Q, c.a[17]), at + " zmxss1");
    zmxsl(B.data(), L.data(), out.data(), n);
    w.note(diff(out, c.a[18]), at + " zmxsl");
    zmxlr(L.data(), X.data(), out.data(), n, m);
    w.note(diff(out, c.a[19]), at + " zmxlr");
    zmxrl(R.data(), L.data(), out.data(), m, n);
    w.note(diff(out, c.a[20]), at + " zmxrl");
    auto &sc = c.a[21];
    // Scalar errors are divided by 1 + |expected|, so values near zero are judged absolutely and
    // large ones relatively.
    w.note(std::fabs(zmxbi(x.data(), y.data(), B.data(), n) - sc[0]) / (1 + std::fabs(sc[0])), at + " zmxbi");
    w.note(std::fabs(zmxbi1(x.data(), y.data(), B.data(), n, 1, 1) - sc[0]) / (1 + std::fabs(sc[0])), at + " zmxbi1");
    w.note(std::fabs(zmxq1(x.data(), B.data(), n, 1) - sc[1]) / (1 + std::fabs(sc[1])), at + " zmxq1");
    w.note(std::fabs(zmxtq(X.data(), B.data(), n, m) - sc[2]) / (1 + std::fabs(sc[2])), at + " zmxtq");
    w.note(std::fabs(zmxins(A.data(), B.data(), n) - sc[3]) / (1 + std::fabs(sc[3])), at + " zmxins");
    w.note(std::fabs(zmxtr(B.data(), n) - sc[4]) / (1 + std::fabs(sc[4])), at + " zmxtr");
    S = A;
    // A nonzero factor must report 1; WorkedValues covers the zero factor.
    EXPECT_EQ(zmxscp(x.data(), n, 2.5, S.data()), 1);
    w.note(diff(S, c.a[26]), at + " zmxscp");
    zmxsr(B.data(), X.data(), out.data(), n, m);
    w.note(diff(out, c.a[27]), at + " zmxsr");
    zmxrs(R.data(), B.data(), out.data(), m, n);
    w.note(diff(out, c.a[28]), at + " zmxrs");
    zmxs2(A.data(), Q.data(), n);
    w.note(diff(Q, c.a[29]), at + " zmxs2");
    // Both targets start at zero because zmxrtr and zmxrrt add to them.
    std::vector<double> RT(m * (m + 1) / 2, 0.0), RR(n * (n + 1) / 2, 0.0);
    zmxrtr(X.data(), n, m, RT.data());
    w.note(diff(RT, c.a[30]), at + " zmxrtr");
    zmxrrt(X.data(), n, m, RR.data());
    // R R' for the n x m X: compare with the dense product formed here.
    std::vector<double> XXt;
    for (int i = 0; i < n; i++)
      for (int j = 0; j <= i; j++) {
        double s = 0;
        for (int k = 0; k < m; k++) s += X[i * m + k] * X[j * m + k];
        XXt.push_back(s);
      }
    w.note(diff(RR, XXt), at + " zmxrrt");
    // The dense quadratic form and the transpose.
    std::vector<double> dense(n * n);
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) dense[i * n + j] = i >= j ? B[i * (i + 1) / 2 + j] : B[j * (j + 1) / 2 + i];
    w.note(std::fabs(zmxq2(x.data(), dense.data(), n, 1) - sc[1]) / (1 + std::fabs(sc[1])), at + " zmxq2");
    std::vector<double> Rt(n * m);
    zmxrt(R.data(), Rt.data(), m, n);
    // A transpose only copies, so equality is exact.
    for (int i = 0; i < m; i++)
      for (int j = 0; j < n; j++) ASSERT_EQ(Rt[j * m + i], R[i * n + j]);
  }
  EXPECT_LT(w.err, 1e-12);
}

TEST(Cholesky, AgainstNumPy) {
  auto cs = loadCases();
  zref::Worst wc("zchol"), wi("zinvlo"), wg("zcgrad");
  for (auto &c : cs) {
    int n = c.n;
    std::string at = "n=" + std::to_string(n) + " cond=" + std::to_string(c.cond);
    std::vector<double> A = c.a[1];
    for (int k = 0; k < n; k++) zchol(k, A.data(), 0.0);
    // The factor's error grows with the condition: measured against cond * eps.
    wc.note(diff(A, c.a[22]) / c.cond, at);
    std::vector<double> L = c.a[3], work(n);
    ASSERT_EQ(zinvlo(L.data(), n, work.data(), 1e-8), 0);
    wi.note(diff(L, c.a[23]), at);
    std::vector<double> x(n, 0.0), w3(3 * n);
    // eps works on squared norms, so 1e-30 asks for a residual 1e-15 of the starting one.
    int st = zcgrad(c.a[1].data(), c.a[24].data(), x.data(), n, 1e-30, 4 * n, w3.data());
    // Worse conditioned cases still run, but their status and error are not checked.
    if (c.cond <= 1e3) {
      EXPECT_EQ(st, 0) << at;
      wg.note(diff(x, c.a[25]), at);
    }
  }
  EXPECT_LT(wc.err, 1e-14);
  EXPECT_LT(wi.err, 1e-13);
  EXPECT_LT(wg.err, 1e-9);
}

TEST(Cholesky, WorkedValues) {
  double A[6] = {4, 2, 2, 2, 1, 3};
  // Row 1 gives 2/2 = 1 and sqrt(2 - 1) = 1. Row 2 gives 2/2 = 1, (1 - 1)/1 = 0 and sqrt(3 - 1).
  for (int k = 0; k < 3; k++) zchol(k, A, 1e-8);
  double e[6] = {2, 1, 1, 1, 0, std::sqrt(2.0)};
  for (int i = 0; i < 6; i++) EXPECT_DOUBLE_EQ(A[i], e[i]);
  // The second pivot is 1 - 1 = 0, below tol, so S[2] becomes zero and so does S[4] beneath it.
  double S[6] = {1, 1, 1, 2, 2, 5};  // second row equals the first
  for (int k = 0; k < 3; k++) zchol(k, S, 1e-8);
  EXPECT_EQ(S[2], 0.0);
  EXPECT_EQ(S[4], 0.0);
  // Step 0 turns the 3 into 3/2, and step 1 multiplies it by -1/4, which gives -3/8.
  double L[3] = {2, 3, 4}, w[2];
  ASSERT_EQ(zinvlo(L, 2, w, 1e-8), 0);
  EXPECT_DOUBLE_EQ(L[0], 0.5);
  EXPECT_DOUBLE_EQ(L[1], -3.0 / 8.0);
  EXPECT_DOUBLE_EQ(L[2], 0.25);
  double L2[3] = {2, 3, 4};
  // The first pivot equals the tolerance 2.0, and the test is inclusive, so this must fail.
  EXPECT_EQ(zinvlo(L2, 2, w, 2.0), 1);
  // A system of size one is solved by division, 2/4, without iterating.
  double a1[1] = {4}, b1[1] = {2}, x1[1] = {0}, wk[3];
  EXPECT_EQ(zcgrad(a1, b1, x1, 1, 1e-12, 5, wk), 0);
  EXPECT_EQ(x1[0], 0.5);
  double A2[3] = {2, 1, 3}, b2[2] = {3, 4}, x2[2] = {1, 1}, wk2[6];
  EXPECT_EQ(zcgrad(A2, b2, x2, 2, 1e-12, 5, wk2), 0);  // exact start
  EXPECT_EQ(x2[0], 1.0);
  double x3[2] = {0, 0};
  // With no sweeps allowed, the call returns before x3 changes, so the next call starts from zero.
  EXPECT_EQ(zcgrad(A2, b2, x3, 2, 1e-12, 0, wk2), 2);
  EXPECT_EQ(zcgrad(A2, b2, x3, 2, 1e-20, 2, wk2), 0);  // n steps solve a 2 x 2 system
  EXPECT_NEAR(x3[0], 1.0, 1e-14);
  EXPECT_NEAR(x3[1], 1.0, 1e-14);
  int64_t c, r;
  zmxun(0, &c, &r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c, 0);
  zmxun(5, &c, &r);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(c, 2);
  // 6 is the first index of row 3, where the square root is exact: (7 - 1)/2 = 3.
  zmxun(6, &c, &r);
  EXPECT_EQ(r, 3);
  EXPECT_EQ(c, 0);
  double Sx[3] = {1, 2, 3}, xv[2] = {1, 1};
  // A zero factor must return 0 and leave Sx untouched.
  EXPECT_EQ(zmxscp(xv, 2, 0.0, Sx), 0);
  EXPECT_EQ(Sx[1], 2.0);
  double R1[3] = {1, 2, 3}, U1[1] = {2}, o1[3];
  zmxru(R1, U1, o1, 3, 1);
  EXPECT_EQ(o1[2], 6.0);
}
