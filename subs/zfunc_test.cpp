// Special functions against the reference tables and the worked values of their definitions.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "subs/zint.h"
#include "subs/zref.h"
#include "subs/zsubs.h"

using zref::at;

// The row counts guard against a table that loads empty or short, whose loop would compare nothing
// and still pass.
TEST(LogGamma, AgainstReference) {
  zref::Table t = zref::load("lgamma");
  ASSERT_GT(t.rows.size(), 100u);
  zref::Worst w("zlgamma");
  for (auto &r : t.rows) w.rel(zlgamma(r[0]), r[1], 1e-2, at({r[0]}));
  EXPECT_LT(w.err, 2e-14);
  zref::Table b = zref::load("lbeta");
  ASSERT_GT(b.rows.size(), 50u);
  zref::Worst wb("zlbeta");
  for (auto &r : b.rows) wb.rel(zlbeta(r[0], r[1]), r[2], 1.0, at({r[0], r[1]}));
  EXPECT_LT(wb.err, 2e-14);
  zref::Table l = zref::load("ln1px");
  zref::Worst wl("zln1px");
  for (auto &r : l.rows) wl.rel(zln1px(r[0]), r[1], 0, at({r[0]}));
  EXPECT_LT(wl.err, 4e-15);  // log(1 + x) just above 2^-5 rounds 1 + x
}

TEST(LogGamma, WorkedValues) {
  EXPECT_EQ(zlgamma(1.0), 0.0);
  EXPECT_EQ(zlgamma(2.0), 0.0);
  // Arguments at or below zero give the marker -99 instead of a NaN, while zlbeta marks its bad
  // shapes with +99.
  EXPECT_EQ(zlgamma(0.0), -99.0);
  EXPECT_EQ(zlgamma(-3.0), -99.0);
  // The expected value is log(sqrt(pi)), about 0.5723649, written as log 2 less a constant.
  EXPECT_DOUBLE_EQ(zlgamma(0.5), std::log(2.0) - 0.12078223763524522);
  EXPECT_NEAR(zlgamma(14.999), std::lgamma(14.999), 1e-13);
  EXPECT_NEAR(zlgamma(15.0), std::lgamma(15.0), 1e-13);
  EXPECT_EQ(zlbeta(1, 1), 0.0);
  EXPECT_EQ(zlbeta(0, 2), 99.0);
  EXPECT_EQ(zlbeta(2, -1), 99.0);
  // B(20, 1) is 1/20, so its log is -log(20).
  EXPECT_NEAR(zlbeta(20, 1), -std::log(20.0), 1e-15);
  EXPECT_EQ(zlbeta(3.5, 40), zlbeta(40, 3.5));
  // Equal arguments double the sum, which adds exactly log 2. In the next line the smaller term
  // lies 1000 log units down and leaves no trace in a double.
  EXPECT_EQ(zlnSumOfExp(3.0, 3.0), 3.0 + 0.6931471805599453);
  EXPECT_EQ(zlnSumOfExp(1000, 0), 1000.0);
  EXPECT_EQ(zlnSumOfExp(-2, 5), zlnSumOfExp(5, -2));
  EXPECT_NEAR(zlnSumOfExp(-2, -2.01), std::log(std::exp(-2.0) + std::exp(-2.01)), 1e-16);
}

TEST(Normal, ErfAgainstReference) {
  zref::Table t = zref::load("erf");
  ASSERT_GT(t.rows.size(), 100u);
  zref::Worst we("zferf"), wc("zferfc");
  for (auto &r : t.rows) {
    we.rel(zferf(r[0]), r[1], 1e-300, at({r[0]}));
    // Values of erfc at or below 1e-300 are left out: close to the subnormal range they no longer
    // carry enough digits for a relative comparison.
    if (r[2] > 1e-300) wc.rel(zferfc(r[0]), r[2], 0, at({r[0]}));
  }
  EXPECT_LT(we.err, 1e-15);
  EXPECT_LT(wc.err, 1e-14);
}

TEST(Normal, LogScaleAgainstReference) {
  zref::Table t = zref::load("lognrm");
  ASSERT_GT(t.rows.size(), 100u);
  zref::Worst wc("zlognrm"), wp("zprbnrm");
  for (auto &r : t.rows) {
    double lc, ls, ld;
    ASSERT_EQ(zlognrm(r[0], &lc, &ls, &ld), 0);
    wc.logp(lc, r[1], at({r[0]}));
    wc.logp(ls, r[2], at({r[0]}));
    wc.logp(ld, r[3], at({r[0]}));
    // exp(-700) is about 1e-304 and still a normal double. Further out the plain probability would
    // lose digits and then vanish, so only the logs are compared there.
    if (r[1] > -700) wp.rel(zprbnrm(r[0]), std::exp(r[1]), 0, at({r[0]}));
  }
  EXPECT_LT(wc.err, 1e-13);
  EXPECT_LT(wp.err, 5e-13);  // one exp(-y^2), not split, far in the tail
  zref::Table m = zref::load("millsr");
  zref::Worst wm("zmillsr");
  for (auto &r : m.rows) {
    double v;
    ASSERT_EQ(zmillsr(r[0], &v), 0);
    wm.rel(v, r[1], 0, at({r[0]}));
  }
  EXPECT_LT(wm.err, 1e-13);
}

TEST(Normal, WorkedValues) {
  EXPECT_EQ(zprbnrm(0), 0.5);
  // The log of this tail is near -805, below the smallest subnormal double, so the plain value has
  // to be exactly zero.
  EXPECT_EQ(zprbnrm(-40), 0.0);
  EXPECT_EQ(zprbnrm(40), 1.0);
  // For tiny x, erf(x) is 2x/sqrt(pi) to full precision.
  EXPECT_NEAR(zferf(1e-17), 1e-17 * 2 / std::sqrt(M_PI), 1e-32);
  EXPECT_EQ(zferfc(-30), 2.0);
  EXPECT_EQ(zferf(2000), 1.0);
  EXPECT_EQ(zferf(-2000), -1.0);
  double lc, ls, ld;
  zlognrm(0, &lc, &ls, &ld);
  EXPECT_EQ(lc, std::log(0.5));
  EXPECT_EQ(ls, std::log(0.5));
  zlognrm(5, &lc, &ls, &ld);
  EXPECT_NEAR(ls, -15.0649983939887, 1e-12);
  double r;
  EXPECT_EQ(zmillsr(5, &r), 0);
  // The ratio is the upper tail over the density: at 5 that is about 2.8665e-7 / 1.4867e-6.
  EXPECT_NEAR(r, 0.19280810471531576, 1e-16);
  zmillsr(0, &r);
  EXPECT_NEAR(r, std::sqrt(M_PI / 2), 1e-15);
  zmillsr(-10.5, &r);
  // At -10.5 the upper tail rounds to 1, leaving the reciprocal of the density: 10.5 squared over
  // 2 is 55.125, and the second constant is log(sqrt(2 pi)).
  EXPECT_EQ(r, std::exp(55.125 + 0.9189385332046728));
  EXPECT_EQ(zmillsr(1e8, &r), 0);
  // For large x the ratio approaches 1/x.
  EXPECT_NEAR(r, 1e-8, 1e-23);
  // Far in the left tail the ratio exp(x^2/2) sqrt(2 pi) overflows near x = -37.65.
  EXPECT_EQ(zmillsr(-37.6, &r), 0);
  EXPECT_NEAR(std::log(r), 0.5 * 37.6 * 37.6 + 0.5 * std::log(2 * M_PI), 1e-12);
  for (double x : {-37.7, -1e3, -1e300, -HUGE_VAL, std::nan("")}) {
    EXPECT_EQ(zmillsr(x, &r), 1) << x;
    EXPECT_TRUE(zsub::isMissing(r)) << x;
  }
  EXPECT_EQ(zprbigs(0, 3.0), 0.0);
}

TEST(Normal, InverseGaussianAgainstReference) {
  zref::Table t = zref::load("prbigs");
  ASSERT_GT(t.rows.size(), 20u);
  zref::Worst w("zprbigs");
  for (auto &r : t.rows) w.rel(zprbigs(r[0], r[1]), r[2], 1e-300, at({r[0], r[1]}));
  EXPECT_LT(w.err, 1e-13);
}

TEST(Probit, AgainstReference) {
  zref::Table t = zref::load("probit");
  ASSERT_GT(t.rows.size(), 100u);
  zref::Worst w("zprobit");
  for (auto &r : t.rows) w.rel(zprobit(r[0]), r[1], 1e-3, at({r[0]}));
  EXPECT_LT(w.err, 1e-13);
}

TEST(Probit, WorkedValues) {
  EXPECT_EQ(zprobit(0.5), 0.0);
  // The ends 0 and 1 give fixed finite limits instead of infinities, and the two are not mirror
  // images of each other.
  EXPECT_EQ(zprobit(0), -37.64030867301702);
  EXPECT_EQ(zprobit(1), 7.941345326170997);
  EXPECT_NEAR(zprobit(0.01), -2.3263478740408408, 1e-9);  // an independent inverse normal
  // Checks the symmetry about 0.5, with a small allowance because 0.99 and 0.01 are not exact
  // complements in binary.
  EXPECT_NEAR(zprobit(0.99), -zprobit(0.01), 1e-14);
  EXPECT_NEAR(zprobit(9.9e-17), -8.22, 0.01);
  EXPECT_NEAR(zprobit(1e-300), -37.05, 0.01);
  EXPECT_GT(zprobit(1 - 0x1p-53), 8.0);  // rational form with q = 2^-53, not the value at 1
}

TEST(Mixture, OneComponentIsTheNormal) {
  double w[1] = {1.0}, m[1] = {2.0}, s[1] = {3.0};
  ZmixRequest q{};
  q.count = 1;
  q.weights = w;
  q.means = m;
  q.sds = s;
  // Standardises to (-4 - 2) / 3 = -2, so the tails must match the normal at -2, while the density
  // also loses log(3) for the scale.
  q.x = -4.0;
  ASSERT_EQ(zmxnorm(&q), 0);
  double lc, ls, ld;
  zlognrm(-2.0, &lc, &ls, &ld);
  EXPECT_NEAR(q.logCdf, lc, 1e-15);
  EXPECT_NEAR(q.logSdf, ls, 1e-15);
  EXPECT_NEAR(q.logPdf, ld - std::log(3.0), 1e-15);
}

TEST(Mixture, ValidationCodes) {
  double w[3] = {0.5, 0.0, 0.5}, m[3] = {0, 1, 2}, s[3] = {1, 1, 1};
  ZmixRequest q{};
  q.count = 3;
  q.weights = w;
  q.means = m;
  q.sds = s;
  // The zero weight in the middle is refused with 4, although the three weights sum to 1.
  EXPECT_EQ(zmxnorm(&q), 4);
  double w2[2] = {0.45, 0.45};
  ZmixRequest q2{};
  q2.count = 2;
  q2.weights = w2;
  q2.means = m;
  q2.sds = s;
  // The weights sum to 0.9. The code for a bad sum is ten times the count, here 10 * 2 = 20.
  EXPECT_EQ(zmxnorm(&q2), 20);
  double w3[2] = {0.5, 0.5}, s3[2] = {1, -1};
  ZmixRequest q3{};
  q3.count = 2;
  q3.weights = w3;
  q3.means = m;
  q3.sds = s3;
  // The weights are valid here, so the negative deviation is what produces 5.
  EXPECT_EQ(zmxnorm(&q3), 5);
  // An empty mixture passes its validation with 10 n = 0 without being marked valid: its three
  // results are the log of zero; its quantile fails (1) with x missing, reading no component.
  ZmixRequest q4{};
  q4.x = 1.0;
  q4.logCdf = q4.logSdf = q4.logPdf = 7.0;
  EXPECT_EQ(zmxnorm(&q4), 0);
  EXPECT_EQ(q4.state & 1, 0);
  EXPECT_EQ(q4.logCdf, -9007199254740992.0);
  EXPECT_EQ(q4.logSdf, -9007199254740992.0);
  EXPECT_EQ(q4.logPdf, -9007199254740992.0);
  ZmixRequest q5{};
  q5.request = 2;
  q5.p = 0.5;
  EXPECT_EQ(zmxnorm(&q5), 1);
  EXPECT_EQ(q5.state & 1, 0);
  // A missing value is a NaN and never compares equal, so its bit pattern is checked through a
  // copy.
  uint64_t bits;
  std::memcpy(&bits, &q5.x, 8);
  EXPECT_EQ(bits >> 48, 0xFFFFu);
  ZmixRequest q6{};
  q6.count = -2;
  // The count goes into the code with its sign: 10 * -2 = -20.
  EXPECT_EQ(zmxnorm(&q6), -20);
}

TEST(Mixture, QuantileInvertsTheMixture) {
  // Components deliberately out of order: the quantile request sorts them by mean.
  double w[3] = {0.3, 0.5, 0.2}, m[3] = {4.0, -1.0, 10.0}, s[3] = {1.0, 0.5, 2.0};
  for (double p : {1e-12, 0.001, 0.2, 0.5, 0.75, 0.9, 0.999999}) {
    double ww[3], mm[3], ss[3];
    // The request reorders the arrays it is given, so each round works on fresh copies and the
    // originals stay paired for the check below.
    for (int i = 0; i < 3; i++) ww[i] = w[i], mm[i] = m[i], ss[i] = s[i];
    ZmixRequest q{};
    q.count = 3;
    q.weights = ww;
    q.means = mm;
    q.sds = ss;
    q.request = 2;
    q.p = p;
    ASSERT_EQ(zmxnorm(&q), 0) << p;
    // The component with the smallest mean, -1, must come first and bring its weight 0.5 along;
    // moving the means alone would describe another mixture.
    EXPECT_EQ(mm[0], -1.0);
    EXPECT_EQ(ww[0], 0.5);
    double F = 0;
    for (int i = 0; i < 3; i++) F += w[i] * zprbnrm((q.x - m[i]) / s[i]);
    // Compared as logs, so that p = 1e-12 is held to the same relative accuracy as p = 0.5.
    EXPECT_NEAR(std::log(F), std::log(p), 1e-4) << p;
  }
}

TEST(Quadrature, WorkedIntegrals) {
  auto expo = [](double t, void *, double *v) { *v = std::exp(-t); return 0; };
  ZquadRequest q{};
  // Mode 2 covers the half line from lower, where the integral of exp(-t) is 1.
  q.mode = 2;
  q.lower = 0;
  q.center = 1;
  q.initialStep = 1;
  q.tolerance = 1e-10;
  q.maxHalvings = 20;
  q.testKind = 0;
  q.integrand = expo;
  double r;
  ASSERT_EQ(zhrdys(&q, &r), 0);
  EXPECT_NEAR(r, 1.0, 1e-9);
  auto one = [](double, void *, double *v) { *v = 1.0; return 0; };
  ZquadRequest q3{};
  // Mode 3 covers the interval from lower to upper, so a constant 1 over 2 to 5 must give 3.
  q3.mode = 3;
  q3.lower = 2;
  q3.upper = 5;
  q3.center = 3.5;
  q3.initialStep = 1;
  q3.tolerance = 1e-12;
  q3.maxHalvings = 20;
  q3.integrand = one;
  ASSERT_EQ(zhrdys(&q3, &r), 0);
  EXPECT_NEAR(r, 3.0, 1e-10);
  auto nd = [](double t, void *, double *v) {
    *v = std::exp(-0.5 * t * t) / std::sqrt(2 * M_PI);
    return 0;
  };
  ZquadRequest q1{};
  // Mode 1 covers the whole line, where the normal density integrates to 1.
  q1.mode = 1;
  q1.center = 0;
  q1.initialStep = 1;
  q1.tolerance = 1e-12;
  q1.maxHalvings = 20;
  q1.integrand = nd;
  ASSERT_EQ(zhrdys(&q1, &r), 0);
  EXPECT_NEAR(r, 1.0, 1e-12);
  // With no halving allowed, the rule cannot confirm its first estimate and must report failure.
  q1.maxHalvings = 0;
  EXPECT_EQ(zhrdys(&q1, &r), 1);
  // An integrand that returns nonzero must make the whole integration fail.
  auto bad = [](double, void *, double *) { return 1; };
  q1.maxHalvings = 20;
  q1.integrand = bad;
  EXPECT_EQ(zhrdys(&q1, &r), 1);
}

TEST(Quadrature, ScalingCarriesTheExponent) {
  // exp(-(x - 1000)^2/2) over the line, returned scaled by e^k with k raised as the values grow:
  // the integral of e^(1000 x - x^2/2 - 500000) ... here simply e^(v) with v up to 1e3.
  struct D {
    ZquadRequest *q;
  } d;
  // The integrand reaches its own request through userData, because it raises the exponent that
  // the integration reads back. At x = -40 the log value is 800 - 800 = 0; at the peak it is 800,
  // which as a plain double would overflow. After each raise the returned value stays below e.
  auto f = [](double x, void *u, double *v) {
    ZquadRequest *q = static_cast<D *>(u)->q;
    double lv = 800.0 - 0.5 * x * x;  // log of the value: peak e^800 at 0
    if (lv > q->scaleExponent) q->scaleExponent = static_cast<int>(std::trunc(lv));
    *v = std::exp(lv - q->scaleExponent);
    return 0;
  };
  ZquadRequest q{};
  d.q = &q;
  q.mode = 1;
  q.center = -40;  // starts far out so the exponent rises by about 800 during the first pass
  q.initialStep = 1;
  q.tolerance = 1e-13;
  q.maxHalvings = 20;
  q.scaled = 1;
  q.scaleBase = M_E;
  // Starting from the lowest exponent makes the very first value set the scale.
  q.scaleExponent = q.scaleExponentUsed = -2147483647;
  q.integrand = f;
  q.userData = &d;
  double r;
  ASSERT_EQ(zhrdys(&q, &r), 0);
  // The integral is e^800 * sqrt(2 pi), so the log of the scaled result plus the final exponent
  // must give back the log of that.
  EXPECT_NEAR(std::log(r) + q.scaleExponent, 800.0 + 0.5 * std::log(2 * M_PI), 1e-12);
}

TEST(Bessel, AgainstReference) {
  zref::Table t = zref::load("bessel");
  ASSERT_GT(t.rows.size(), 100u);
  zref::Worst w("zibess");
  for (auto &r : t.rows) {
    ZbessRequest q{};
    q.x = r[0];
    q.order = r[1];
    q.mode = 2;
    EXPECT_EQ(zibess(&q), 0) << at({r[0], r[1]});
    w.rel(q.result, r[2], 1.0, at({r[0], r[1]}));
  }
  EXPECT_LT(w.err, 1e-13);
}

TEST(Bessel, WorkedValues) {
  ZbessRequest q{};
  q.mode = 0;
  // Order and x are both zero from the initialiser, and I_0(0) is 1.
  ASSERT_EQ(zibess(&q), 0);
  EXPECT_EQ(q.result, 1.0);
  q = ZbessRequest{};
  q.order = 2;
  q.mode = 0;
  zibess(&q);
  EXPECT_EQ(q.result, 0.0);
  q.mode = 2;
  zibess(&q);
  // On the log scale, a function value of zero is reported as this large negative number, not as
  // minus infinity.
  EXPECT_EQ(q.result, -1.3407807929943e+154);
  q = ZbessRequest{};
  q.x = 1000;
  q.order = 0;
  q.mode = 0;
  EXPECT_EQ(zibess(&q), 1);  // overflow of the plain value
  q = ZbessRequest{};
  q.x = 10000;
  q.mode = 2;
  ASSERT_EQ(zibess(&q), 0);
  // The leading large-argument form: x - log(2 pi x)/2, plus 1/(8x) from the first correction at
  // order 0.
  EXPECT_NEAR(q.result, 10000 - 0.5 * std::log(2 * M_PI * 10000) + 0.125 / 10000, 1e-9);
  q = ZbessRequest{};
  q.x = -1;
  EXPECT_EQ(zibess(&q), 1);
  EXPECT_EQ(q.result, -DBL_MAX);
  q = ZbessRequest{};
  q.x = 10;
  q.order = 3;
  q.mode = 2;
  zibess(&q);
  // With x = 10, (x/2)^2 is 25 and the downward recurrence starts at 25 + 1 = 26, well above the
  // requested order 3.
  EXPECT_EQ(q.recurStart, 26);
}
