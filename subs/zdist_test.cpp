// Chi-square, F and t distributions against the reference tables and their worked values.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "subs/zref.h"
#include "subs/zsubs.h"

using zref::at;

// One call with flags 3 fills both tails and then the density. Columns 0 to 2 of a row are x, the
// degrees of freedom and the noncentrality; 3 to 5 are the expected logs of CDF, survival and
// density.
TEST(ChiSquare, AgainstReference) {
  zref::Table t = zref::load("chisq");
  // A short or empty table would let the loop pass without testing anything, so the row count is
  // checked first.
  ASSERT_GT(t.rows.size(), 300u);
  zref::Worst wl("zlogcnc"), wd("zldncnc"), wp("zplbcnc");
  for (auto &r : t.rows) {
    double x = r[0], k = r[1], lam = r[2];
    ZdistChi q{};
    q.flags = 3;
    q.x = x;
    q.df = k;
    q.ncp = lam;
    ASSERT_EQ(zlogcnc(&q), 0) << at({x, k, lam});
    wl.logp(q.logCdf, r[3], at({x, k, lam}));
    wl.logp(q.logSdf, r[4], at({x, k, lam}));
    wd.logp(q.logPdf, r[5], at({x, k, lam}));
    double c, s;
    // The plain-scale series may give up on a row, which is then skipped; the log-scale request
    // above has to succeed on each one.
    if (zplbcnc(x, k, lam, &c, &s) == 0) {
      double e = std::exp(r[3]), f = std::exp(r[4]);
      // The smaller tail is the one compared, since the larger sits near 1 and would hide its
      // error.
      if (e < f) wp.rel(c, e, 1e-300, at({x, k, lam}));
      else wp.rel(s, f, 1.0, at({x, k, lam}));  // absolute: 1 - cdf near cdf = 1
    }
  }
  EXPECT_LT(wl.err, 1e-9);
  EXPECT_LT(wd.err, 1e-11);
  EXPECT_LT(wp.err, 1e-8);
}

TEST(ChiSquare, QuantileAgainstReference) {
  zref::Table t = zref::load("chisq_quantile");
  ASSERT_GT(t.rows.size(), 100u);
  zref::Worst w("zlogcnc q");
  for (auto &r : t.rows) {
    ZdistChi q{};
    q.flags = 4;
    q.prob = r[0];
    q.df = r[1];
    q.ncp = r[2];
    ASSERT_EQ(zlogcnc(&q), 0) << at({r[0], r[1], r[2]});
    // The search moves x through its trials but must leave the parameters as given.
    EXPECT_EQ(q.df, r[1]);
    w.rel(q.x, r[3], 1e-300, at({r[0], r[1], r[2]}));
  }
  EXPECT_LT(w.err, 5e-6);  // against SciPy's quantile
}

TEST(ChiSquare, WorkedValues) {
  ZdistChi q{};
  q.flags = 1;
  q.x = 0;
  q.df = 3;
  // A marker value: the refusal at x = 0 must leave the outputs untouched, so 5 is still there
  // afterwards.
  q.logCdf = 5;
  EXPECT_EQ(zlogcnc(&q), 1);
  EXPECT_EQ(q.logCdf, 5.0);
  double c, s;
  EXPECT_EQ(zplbcnc(0, 3, 2, &c, &s), 0);
  EXPECT_EQ(c, 0.0);
  EXPECT_EQ(s, 1.0);
  // Past 1000 terms the plain-scale series gives up with -1; the log scale integrates instead.
  EXPECT_EQ(zplbcnc(1e6, 3, 1e6, &c, &s), -1);
  ZdistChi big{};
  big.flags = 1;
  big.x = 1e6;
  big.df = 3;
  big.ncp = 1e6;
  ASSERT_EQ(zlogcnc(&big), 0);
  // Normal approximation: x lies 3 below the mean 1000003, and the variance is 2(3 + 2e6), so z is
  // about -0.0015 and the CDF about 0.4994. The wide tolerance covers the skewness the
  // approximation ignores.
  EXPECT_NEAR(std::exp(big.logCdf), zprbnrm(-3.0 / std::sqrt(2 * (3 + 2e6))), 2e-3);
  q = ZdistChi{};
  q.flags = 1;
  q.x = 2000;
  q.df = 1;
  ASSERT_EQ(zlogcnc(&q), 0);
  // With one degree of freedom the upper tail is near exp(-x/2)/sqrt(pi x/2): -1000 -
  // log(3141.6)/2 = -1004.03. The tail itself would underflow a double, so it exists only as a
  // log.
  EXPECT_NEAR(q.logSdf, -1004.03, 0.01);
  EXPECT_NEAR(-q.logSdf / std::log(10.0), 436.04, 0.01);
  // The tolerance was left at 0 and comes back raised to its floor, 2^-50.
  EXPECT_EQ(q.tolerance, 8.881784197001256e-16);
  EXPECT_EQ(q.mean, 1.0);
  // The other fields still hold a request that just succeeded, so the flags alone cause the
  // refusal.
  for (uint32_t f : {0u, 8u}) {
    q.flags = f;
    EXPECT_EQ(zlogcnc(&q), 1);
  }
  q = ZdistChi{};
  q.flags = 4;
  q.df = 4;
  q.ncp = 3;
  // Here 1 - p is about 1.054e-8 and is accepted; 1e-8 below is refused. The largest usable p lies
  // between the two.
  q.prob = 0.9999999894632878;
  EXPECT_EQ(zlogcnc(&q), 0);
  q.prob = 0.99999999;
  EXPECT_EQ(zlogcnc(&q), 1);
  q.prob = 0;
  EXPECT_EQ(zlogcnc(&q), 1);
  // Moments from the first probability request stay.
  q = ZdistChi{};
  q.flags = 1;
  q.x = 3;
  q.df = 2;
  q.ncp = 5;
  ASSERT_EQ(zlogcnc(&q), 0);
  EXPECT_EQ(q.mean, 7.0);
  // The variance is 2(k + 2 lambda) = 2(2 + 10) = 24.
  EXPECT_DOUBLE_EQ(q.stdDev, std::sqrt(2.0 * 12.0));
  // Fresh moments would give 2 + 9 = 11. A record reused with other parameters must be cleared
  // first if its mean and deviation are to be read.
  q.ncp = 9;
  ASSERT_EQ(zlogcnc(&q), 0);
  EXPECT_EQ(q.mean, 7.0);
}

// The mean is 503 and the deviation about 45, so the three points cover the lower tail, the centre
// and the upper tail.
TEST(ChiSquare, SeriesAndIntegrationAgreeAtTheSwitch) {
  // lambda 500 is summed, 500 + 1e-9 integrated: the two must meet.
  for (double x : {380.0, 501.0, 650.0}) {
    ZdistChi a{}, b{};
    a.flags = b.flags = 1;
    a.x = b.x = x;
    a.df = b.df = 3;
    a.ncp = 500;
    b.ncp = 500 + 1e-9;
    ASSERT_EQ(zlogcnc(&a), 0);
    ASSERT_EQ(zlogcnc(&b), 0);
    EXPECT_NEAR(a.logCdf, b.logCdf, 1e-9 * std::fmax(1, std::fabs(a.logCdf))) << x;
    EXPECT_NEAR(a.logSdf, b.logSdf, 1e-9 * std::fmax(1, std::fabs(a.logSdf))) << x;
  }
}

TEST(FDist, AgainstReference) {
  zref::Table t = zref::load("fdist");
  ASSERT_GT(t.rows.size(), 150u);
  zref::Worst wl("zlogfnc"), wp("zplbfnc");
  for (auto &r : t.rows) {
    double x = r[0], m = r[1], n = r[2], lam = r[3];
    ZdistF q{};
    q.flags = 1;
    q.x = x;
    q.df1 = m;
    q.df2 = n;
    q.ncp = lam;
    if (zlogfnc(&q) != 0) {
      // Far in the lower tail of a noncentral F with a large noncentrality the series' first
      // term (at j0 = 1.16 lambda/2) underflows, and the integral's walk from n/2 meets only
      // underflowing terms and stops before the mass near 0: a failure, reported as one.
      EXPECT_LT(r[4], -200) << at({x, m, n, lam});
      EXPECT_GT(lam, 400) << at({x, m, n, lam});
      EXPECT_GT(lam, 0) << at({x, m, n, lam});
      continue;
    }
    wl.logp(q.logCdf, r[4], at({x, m, n, lam}));
    wl.logp(q.logSdf, r[5], at({x, m, n, lam}));
    double c;
    // Below a log of about -708 the exponential leaves the normal double range, so the plain-scale
    // value is not compared there.
    if (zplbfnc(x, m, n, lam, &c) == 0 && r[4] > -700) wp.rel(c, std::exp(r[4]), 1e-3, at({x, m, n, lam}));
  }
  EXPECT_LT(wl.err, 1e-9);
  EXPECT_LT(wp.err, 1e-9);
}

TEST(FDist, QuantileAgainstReference) {
  zref::Table t = zref::load("fdist_quantile");
  ASSERT_GT(t.rows.size(), 100u);
  zref::Worst w("zlogfnc q");
  for (auto &r : t.rows) {
    ZdistF q{};
    q.flags = 4;
    q.prob = r[0];
    q.df1 = r[1];
    q.df2 = r[2];
    q.ncp = r[3];
    ASSERT_EQ(zlogfnc(&q), 0) << at({r[0], r[1], r[2], r[3]});
    w.rel(q.x, r[4], 1e-300, at({r[0], r[1], r[2], r[3]}));
  }
  EXPECT_LT(w.err, 1e-6);
}

TEST(FDist, WorkedValues) {
  // At x = 0 the F density is infinite for m = 1, exactly 1 for m = 2 and zero for m = 3. The
  // record expresses infinite logs as +-DBL_MAX.
  double pdf[3] = {DBL_MAX, 0.0, -DBL_MAX};
  for (int m = 1; m <= 3; m++) {
    ZdistF q{};
    q.flags = 1;
    q.df1 = m;
    q.df2 = 7;
    ASSERT_EQ(zlogfnc(&q), 0);
    EXPECT_EQ(q.logPdf, pdf[m - 1]);
    EXPECT_EQ(q.logCdf, -DBL_MAX);
    EXPECT_EQ(q.logSdf, 0.0);
    // Both fields start at 0 and are raised even by a probability request: the floor to 2^-53, the
    // step tolerance to its square root.
    EXPECT_EQ(q.xFloor, 1.110223024625157e-16);
    EXPECT_EQ(q.stepTolerance, 1.053671212772351e-08);
  }
  ZdistF q{};
  q.flags = 1;
  q.x = 2;
  // This is 2^-10, which is refused, while 0.001 just above it is accepted.
  q.df1 = 0.0009765625;
  q.df2 = 5;
  EXPECT_EQ(zlogfnc(&q), 1);
  q.df1 = 0.001;
  EXPECT_EQ(zlogfnc(&q), 0);
  q.df1 = 4;
  // The mean needs df2 > 2 and the deviation df2 > 4, so neither exists here.
  q.df2 = 2;
  ASSERT_EQ(zlogfnc(&q), 0);
  EXPECT_TRUE(std::isnan(q.mean));
  EXPECT_TRUE(std::isnan(q.stdDev));
  q.df2 = 3;
  ASSERT_EQ(zlogfnc(&q), 0);
  // n(m + lambda)/(m(n - 2)) with m = 4, n = 3 and lambda = 0. The record is reused, and the NaN
  // from the previous call must give way to this mean.
  EXPECT_DOUBLE_EQ(q.mean, 3.0 * 4.0 / 4.0);
  // Continuity of the central tails across x = n/m.
  ZdistF a{}, b{};
  a.flags = b.flags = 1;
  a.df1 = b.df1 = 3;
  a.df2 = b.df2 = 9;
  // The true tails barely change over a step of 2e-12, so a larger gap would come from the change
  // of formula at x = 3.
  a.x = 3.0 - 1e-12;
  b.x = 3.0 + 1e-12;
  ASSERT_EQ(zlogfnc(&a), 0);
  ASSERT_EQ(zlogfnc(&b), 0);
  EXPECT_NEAR(a.logCdf, b.logCdf, 1e-11);
  EXPECT_NEAR(a.logSdf, b.logSdf, 1e-11);
}

TEST(TDist, AgainstReference) {
  zref::Table t = zref::load("tdist");
  ASSERT_GT(t.rows.size(), 100u);
  zref::Worst wl("zlogtnc"), wd("zldntnc"), wp("zplbtnc");
  for (auto &r : t.rows) {
    double x = r[0], nu = r[1], d = r[2];
    ZdistT q{};
    q.flags = 1;
    q.x = x;
    q.df = nu;
    q.ncp = d;
    ASSERT_EQ(zlogtnc(&q), 0) << at({x, nu, d});
    EXPECT_EQ(q.x, x);
    EXPECT_EQ(q.ncp, d);
    wl.logp(q.logCdf, r[3], at({x, nu, d}));
    wl.logp(q.logSdf, r[4], at({x, nu, d}));
    double ld;
    if (zldntnc(x, nu, d, &ld) == 0) {
      wd.logp(ld, r[5], at({x, nu, d}));
    } else {
      // The density integral starts its walk at s = 1: far out in t its terms there underflow
      // and the walk ends empty; a failure, reported as such.
      EXPECT_GT(std::fabs(x), 100.0) << at({x, nu, d});
    }
    double c;
    if (zplbtnc(x, nu, d, &c) == 0 && r[3] > -700) wp.rel(c, std::exp(r[3]), 1e-3, at({x, nu, d}));
  }
  EXPECT_LT(wl.err, 1e-9);
  EXPECT_LT(wd.err, 1e-9);
  EXPECT_LT(wp.err, 1e-9);
}

TEST(TDist, QuantileAgainstReference) {
  zref::Table t = zref::load("tdist_quantile");
  ASSERT_GT(t.rows.size(), 100u);
  zref::Worst w("zlogtnc q"), wq("zqtnc");
  for (auto &r : t.rows) {
    // Rows whose reference quantile is not finite offer nothing to compare with.
    if (!std::isfinite(r[3])) continue;
    ZdistT q{};
    q.flags = 4;
    q.prob = r[0];
    q.df = r[1];
    q.ncp = r[2];
    ASSERT_EQ(zlogtnc(&q), 0) << at({r[0], r[1], r[2]});
    w.rel(q.x, r[3], 1e-3, at({r[0], r[1], r[2]}));
    double x;
    if (zqtnc(r[0], r[1], r[2], &x) == 0) wq.rel(x, r[3], 1e-3, at({r[0], r[1], r[2]}));
  }
  EXPECT_LT(w.err, 1e-6);
  EXPECT_LT(wq.err, 1e-4);
}

TEST(TDist, WorkedValues) {
  // At x = 0 the tails are log Phi(-delta) and log Phi(delta), from erfc.
  ZdistT q{};
  q.flags = 1;
  q.df = 5;
  q.ncp = 1.7;
  ASSERT_EQ(zlogtnc(&q), 0);
  // Phi(-1.7) is about 0.0446, whose log is -3.11; the degrees of freedom play no part at x = 0.
  EXPECT_NEAR(q.logCdf, -3.110796097552481, 1e-14);
  EXPECT_NEAR(q.logSdf, -0.04558902917006889, 1e-15);
  ZdistT a{}, b{};
  a.flags = b.flags = 1;
  a.df = b.df = 6;
  a.x = 1.3;
  a.ncp = -0.8;
  b.x = -1.3;
  b.ncp = 0.8;
  ASSERT_EQ(zlogtnc(&a), 0);
  ASSERT_EQ(zlogtnc(&b), 0);
  // Changing the sign of both x and delta swaps the tails, so the CDF of one request is the
  // survival of the other.
  EXPECT_NEAR(a.logCdf, b.logSdf, 1e-13);
  EXPECT_EQ(a.x, 1.3);
  EXPECT_EQ(a.ncp, -0.8);
  ZdistT c{};
  c.flags = 1;
  // So few degrees of freedom are refused with a noncentrality but accepted for the central
  // distribution.
  c.df = 0.4;
  c.x = 1;
  c.ncp = 1;
  EXPECT_EQ(zlogtnc(&c), 1);
  c.ncp = 0;
  EXPECT_EQ(zlogtnc(&c), 0);
  ZdistT m{};
  m.flags = 1;
  m.x = 1;
  m.df = 2;
  m.ncp = 1;
  zlogtnc(&m);
  EXPECT_TRUE(std::isnan(m.stdDev));
  EXPECT_TRUE(std::isnan(m.mean));
  m = ZdistT{};
  m.flags = 1;
  m.x = 1;
  m.df = 3;
  zlogtnc(&m);
  // The central variance is nu/(nu - 2) = 3.
  EXPECT_DOUBLE_EQ(m.stdDev, std::sqrt(3.0));
  EXPECT_EQ(m.mean, 0.0);
  ZdistT n{};
  n.flags = 4;
  n.df = 8;
  n.ncp = 3;
  n.prob = 0.0001;
  ASSERT_EQ(zlogtnc(&n), 0);
  // The probability below 0 is Phi(-3), about 0.00135. Since p = 0.0001 is smaller, the quantile
  // must be negative despite the positive noncentrality.
  EXPECT_LT(n.x, 0);
}

TEST(ChiSquare, FlagsSelectTheWork) {
  ZdistChi q{};
  q.flags = 3;
  q.x = 4;
  q.df = 3;
  q.ncp = 2;
  ASSERT_EQ(zlogcnc(&q), 0);
  // The Poisson mixture of central densities, summed independently.
  EXPECT_NEAR(q.logPdf, -2.13373178505811, 1e-13);
  double ld;
  ASSERT_EQ(zldncnc(4, 3, 2, &ld), 0);
  EXPECT_EQ(q.logPdf, ld);
  // Each value combines the quantile bit 4 with lower bits, which must be ignored yet still be
  // present in the flags on return.
  for (uint32_t f : {5u, 6u, 7u}) {
    ZdistChi r{};
    r.flags = f;
    r.prob = 0.3;
    r.df = 3;
    r.ncp = 2;
    // A stale log CDF in the record must not affect the search.
    r.logCdf = 11;
    ASSERT_EQ(zlogcnc(&r), 0);
    EXPECT_EQ(r.flags, f);
    double c, s;
    ASSERT_EQ(zplbcnc(r.x, 3, 2, &c, &s), 0);
    EXPECT_NEAR(c, 0.3, 1e-6);
    EXPECT_EQ(r.logPdf, 0.0);  // no density computed
  }
}

TEST(TQuantiles, CentralAndNoncentral) {
  double q;
  for (double nu : {1.0, 3.0, 30.0}) {
    ASSERT_EQ(zqt(0.5, nu, &q), 0);
    EXPECT_EQ(q, 0.0);
  }
  // Both sides of the median series' band against the CDF.
  for (double p : {0.5005, 0.502, 0.2, 0.999}) {
    ASSERT_EQ(zqt(p, 10, &q), 0);
    double c;
    ASSERT_EQ(zplbtnc(q, 10, 0, &c), 0);
    // The error is measured against the smaller tail: at p = 0.999 it may be at most 1e-9.
    EXPECT_NEAR(c, p, 1e-6 * std::fmin(p, 1 - p)) << p;
  }
  EXPECT_EQ(zqt(0, 5, &q), 1);
  EXPECT_EQ(zqt(1, 5, &q), 1);
  EXPECT_EQ(zqt(0.3, 0, &q), 1);
  double q0, q1;
  zqt(0.7, 6, &q0);
  ASSERT_EQ(zqtnc(0.7, 6, 0, &q1), 0);
  // With zero noncentrality the result must equal the central quantile exactly, not merely
  // closely.
  EXPECT_EQ(q0, q1);
  ASSERT_EQ(zqtnc(0.01, 5, 3, &q), 0);
  double c;
  zplbtnc(q, 5, 3, &c);
  // A relative error of 1e-6 in the probability, with one percent of slack.
  EXPECT_NEAR(c, 0.01, 1e-6 * 0.01 * 1.01);
  double u;
  ASSERT_EQ(zuniqnc(0.01, 5, 3, &u), 0);
  EXPECT_EQ(u, q);
}
