// Tail probabilities, quantiles and link derivatives against SciPy's values and central differences;
// the vector kernels and Gram-Schmidt against direct computation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsup/dsup.h"
#include "qjr/estimate/qjrest.h"
#include "subs/zref.h"

namespace {
zref::Table fixture(const char *name) { return zref::loadFrom(QJR_TESTDATA, name); }

// Column 0 of a fixture row picks the check: 1 is a chi-square tail, 2 an F tail, anything else a
// quantile. Column 4 holds the expected value, and the arguments lie between.
TEST(QjrDist, TailsAndQuantileEqualScipy) {
  zref::Table t = fixture("qjr_dist");
  // A short or empty table would let the loop below pass without checking much, so the row count
  // is asserted first.
  ASSERT_GT(t.rows.size(), 150u);
  zref::Worst chi("zpgx2"), f("zprbf"), q("zqc"), ql("zqcl");
  for (auto &r : t.rows) {
    const std::string at = zref::at({r[0], r[1], r[2], r[3]});
    if (r[0] == 1) {
      chi.rel(zpgx2(r[1], static_cast<int>(r[2])), r[4], 1e-300, at);
      chi.rel(zpgx2f(r[1], r[2]), r[4], 1e-300, at);
    } else if (r[0] == 2) {
      f.rel(zprbf(r[1], r[2], r[3]), r[4], 1e-300, at);
    } else {
      double v = -1;
      ASSERT_EQ(zqc(r[1], r[2], &v), 0) << at;
      q.rel(v, r[4], 1e-300, at);
      ASSERT_EQ(zqcl(r[1], r[2], &v), 0) << at;
      ql.rel(v, r[4], 1e-300, at);
    }
  }
  EXPECT_LT(chi.err, 1e-9);
  EXPECT_LT(f.err, 1e-9);
  EXPECT_LT(q.err, 2e-6);  // the iteration stops at a relative 1e-7 in probability
  EXPECT_LT(ql.err, 1e-5);
}

TEST(QjrDist, EdgeValuesAndStatuses) {
  EXPECT_EQ(zprbf(0, 3, 10), 1.0);
  // Bad arguments: a missing value and a status, never a number that reads as a p-value.
  EXPECT_TRUE(wzmis(zprbf(2, 3, 0)));
  EXPECT_TRUE(wzmis(zprbf(-1, 3, 10)));
  double p = 0;
  // The output is set to the missing value before the arguments are checked, so p loses its 0 even
  // though the call fails.
  EXPECT_EQ(zprbfNew(2, 3, 0, &p), -1);
  EXPECT_TRUE(wzmis(p));
  EXPECT_EQ(zprbfNew(0, 3, 10, &p), 0);
  EXPECT_EQ(p, 1.0);
  double q = 0;
  // With 2 degrees of freedom the upper tail is exp(-x/2), so the median is 2 ln 2. The iteration
  // stops within 5e-8 in probability; at density 0.5 that is about 2e-7 in q, inside the
  // tolerance.
  ASSERT_EQ(zqc(0.5, 2, &q), 0);
  EXPECT_NEAR(q, 2 * std::log(2.0), 1e-6);
  // This is the exact cutoff of zqc, which refuses p at or above it; zqcl refuses only from 1.
  EXPECT_EQ(zqc(0.9999999999999, 2, &q), 1);
  EXPECT_EQ(zqc(-0.1, 2, &q), 1);
  EXPECT_EQ(zqc(0.5, 0, &q), 1);
  ASSERT_EQ(zqc(0, 3, &q), 0);
  EXPECT_EQ(q, 0.0);
  EXPECT_EQ(zqcl(1.0, 3, &q), 1);
  // Arguments up to 0.01 in size take the series. Here exp(x) - 1 would keep only about six
  // digits, while x + x*x/2 gives the expected value.
  EXPECT_DOUBLE_EQ(zexpm1(1e-10), 1.00000000005e-10);
  EXPECT_DOUBLE_EQ(zexpm1(-0.005), std::expm1(-0.005));
  EXPECT_DOUBLE_EQ(zexpm1(0.5), std::expm1(0.5));
}

// The negative log-probability pieces, written from erfc and expm1 for the differences.
double Phi(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }
// Both tails go through erfc rather than 1 - Phi, which would cancel at z = 7, where the upper
// tail is near 1e-12.
double probitPiece(int kind, double a, double b) {
  switch (kind) {
    case 0: return 0.5 * a * a + 0.5 * std::log(2 * M_PI);
    case -1: return -std::log(0.5 * std::erfc(a / std::sqrt(2.0)));
    case -2: return -std::log(0.5 * std::erfc(-a / std::sqrt(2.0)));
    default: return -std::log(Phi(a + b) - Phi(a - b));
  }
}
// F(x) = 1 - exp(-exp(x)), so the upper tail's negative log is simply exp(a). expm1 keeps F
// accurate at a = -19, where it is about 5.6e-9.
double cloglogPiece(int kind, double a, double b) {
  auto F = [](double x) { return -std::expm1(-std::exp(x)); };
  switch (kind) {
    case 0: return std::exp(a) - a;
    case -1: return std::exp(a);
    case -2: return -std::log(F(a));
    default: return -std::log(std::exp(-std::exp(a - b)) - std::exp(-std::exp(a + b)));
  }
}

using Piece = double (*)(int, double, double);
using Deriv = int (*)(int, const double *, void *, double *);

// First and second derivatives by central differences: in z for the one-value kinds; in m and w
// (and the mixed one) for the interval.
void checkDerivatives(Piece piece, Deriv deriv, int kind, double a, double b, const char *name) {
  // The second differences divide by h*h = 1e-8, which magnifies rounding in the pieces; a much
  // smaller step would swamp the 2e-5 tolerance.
  const double h = 1e-4;
  double v[2] = {a, b}, out[5] = {0, 0, 0, 0, 0};
  // A failed ASSERT leaves only this helper, so the caller's loop still runs its remaining cases.
  ASSERT_EQ(deriv(kind, v, nullptr, out), 0) << name << " " << kind << " " << a;
  auto g = [&](double x, double y) { return piece(kind, x, y); };
  std::vector<double> want;
  const double d1m = (g(a + h, b) - g(a - h, b)) / (2 * h);
  const double d2m = (g(a + h, b) - 2 * g(a, b) + g(a - h, b)) / (h * h);
  want.push_back(d1m);
  want.push_back(d2m);
  // The order of these pushes must match the interval layout of out: d/dm, d2/dm2, d/dw, d2/dm dw,
  // d2/dw2.
  if (kind == -3) {
    want.push_back((g(a, b + h) - g(a, b - h)) / (2 * h));
    want.push_back((g(a + h, b + h) - g(a + h, b - h) - g(a - h, b + h) + g(a - h, b - h)) / (4 * h * h));
    want.push_back((g(a, b + h) - 2 * g(a, b) + g(a, b - h)) / (h * h));
  }
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(out[i], want[i], 2e-5 * std::fmax(1.0, std::fabs(want[i])))
        << name << " kind " << kind << " at " << a << "," << b << " output " << i;
}

TEST(QjrLink, DerivativesEqualCentralDifferences) {
  struct Case { int kind; double a, b; };
  const Case cases[] = {{0, 0.7, 0},  {-1, -3.0, 0}, {-1, 0.4, 0},  {-1, 5.5, 0},  {-1, 7.0, 0},
                        {-2, 3.0, 0}, {-2, -0.4, 0}, {-2, -5.5, 0}, {-2, -7.0, 0}, {-3, 0.3, 0.8},
                        {-3, -1.2, 0.5}, {-3, 2.0, 0.6}};
  for (const Case &c : cases) checkDerivatives(probitPiece, zprbwnm, c.kind, c.a, c.b, "probit");
  const Case ccases[] = {{0, 0.7, 0},  {-1, -1.5, 0}, {-1, 1.2, 0},   {-2, 1.0, 0},  {-2, -3.0, 0},
                         {-2, -19.0, 0}, {-3, 0.2, 0.5}, {-3, -1.0, 0.3}, {-3, 1.0, 0.25}};
  for (const Case &c : ccases) checkDerivatives(cloglogPiece, zprbwwb, c.kind, c.a, c.b, "cloglog");
}

TEST(QjrLink, FarTailsAndRangeLimits) {
  // The nonzero fill means the first zero checks pass only if the kernel has written its outputs.
  double out[5] = {9, 9, 9, 9, 9};
  // The true first derivative here is about 1e-136, which a double can hold, yet an exact 0 is
  // expected this far out.
  double z = -25;
  zprbwnm(-1, &z, nullptr, out);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 0.0);
  z = 25;
  zprbwnm(-2, &z, nullptr, out);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 0.0);
  // exp(710) overflows a double, so the upper piece must report failure, while the lower tail is 1
  // there and has a zero derivative.
  z = 710;
  EXPECT_EQ(zprbwwb(-1, &z, nullptr, out), 1);
  EXPECT_EQ(zprbwwb(-2, &z, nullptr, out), 0);
  EXPECT_EQ(out[0], 0.0);
  // Far left of -log F: derivative -1, second derivative 0.
  z = -80;
  EXPECT_EQ(zprbwwb(-2, &z, nullptr, out), 0);
  EXPECT_DOUBLE_EQ(out[0], -1.0);
  // With u = exp(-80) the second derivative is about u/2, or 9e-36, so the bound allows either
  // that value or 0.
  EXPECT_NEAR(out[1], 0.0, 1e-30);
  double mw[2] = {-800, 0.1};  // both tails of the interval vanish: not computable
  EXPECT_EQ(zprbwwb(-3, mw, nullptr, out), 1);
}

TEST(QjrKern, CrossProductsInnerAxpyAndIndex) {
  // The zeros at positions 1 and 6 exercise the skipped rows of rzzscp. All values are multiples
  // of one half, so the products are exact and the results can be compared for equality.
  const double x[11] = {1, 0, 2, -1, 3, 0.5, 0, 4, -2, 1.5, 2};
  // The lengths fall below, on and just past the group of eight, so both the unrolled loops and
  // their remainders run.
  for (int n : {1, 7, 8, 9, 11}) {
    std::vector<double> a(static_cast<size_t>(n * (n + 1) / 2), 1.0), want = a;
    ASSERT_EQ(rzzscp(x, n, 2.5, a.data()), 0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) want[static_cast<size_t>(zisub(i, j))] += 2.5 * x[i] * x[j];
    EXPECT_EQ(a, want) << n;
    std::vector<double> before = a;
    rzzscp(x, n, 0.0, a.data());
    EXPECT_EQ(a, before);
    const double zero[11] = {};
    rzzscp(zero, n, 3.0, a.data());
    EXPECT_EQ(a, before);
    double s = 0;
    for (int i = 0; i < n; ++i) s += x[i] * x[i];
    EXPECT_DOUBLE_EQ(rzzinner(x, x, n), s);
    std::vector<double> z(x, x + n);
    // Output and y are the same array here, which the kernel allows; adding -1 times x must then
    // leave exact zeros.
    rzzvaxpy(z.data(), z.data(), x, n, -1.0);
    EXPECT_EQ(z, std::vector<double>(static_cast<size_t>(n), 0.0));
  }
  // The larger index becomes the row, so both orders give 5*6/2 + 2 = 17.
  EXPECT_EQ(zisub(2, 5), 17);
  EXPECT_EQ(zisub(5, 2), 17);
  double buf[3] = {7, 7, 7};
  const char row[5] = {'a', 'b', 'c', 'd', 'e'};
  // With length 0 nothing is copied from the row, but the first double is still cleared.
  rzzrftrc(row, 0, buf);
  EXPECT_EQ(buf[0], 0.0);
}

TEST(QjrKern, GramSchmidtOrthonormalisesAndCountsDependentColumns) {
  // Two equal columns: one dependent, its Q column 0.
  const double a[6] = {1, 1, 2, 2, 3, 3};
  double q[6], r[3];
  // Both columns normalise to the same unit vector, so removing the first from the second leaves
  // at most rounding, below the dependence cutoff, and the second is zeroed.
  EXPECT_EQ(zgsorth(3, 2, a, q, r), 1);
  EXPECT_EQ(q[1], 0.0);
  EXPECT_EQ(q[3], 0.0);
  EXPECT_NEAR(q[0] * q[0] + q[2] * q[2] + q[4] * q[4], 1.0, 1e-15);
  // A full-rank 4 x 3 matrix: Q'Q = I and Q R' rebuilds A (R(k, c) below the diagonal).
  const double b[12] = {2, 1, 0, 1, 3, 1, 0, 1, 4, 1, 0, 2};
  double qb[12], rb[6];
  ASSERT_EQ(zgsorth(4, 3, b, qb, rb), 0);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) {
      double s = 0;
      for (int i = 0; i < 4; ++i) s += qb[i * 3 + c] * qb[i * 3 + k];
      EXPECT_NEAR(s, c == k ? 1.0 : 0.0, 1e-14);
    }
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) {
      double s = 0;
      // The sum must stop at c = k: zisub swaps its indices, so a larger c would read the mirrored
      // element instead of a zero.
      for (int c = 0; c <= k; ++c) s += rb[zisub(k, c)] * qb[i * 3 + c];
      EXPECT_NEAR(s, b[i * 3 + k], 1e-14);
    }
}
}  // namespace
