// Incomplete gamma and beta ratios against the reference tables and their worked values.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "subs/zref.h"
#include "subs/zsubs.h"

using zref::at;

TEST(IncGamma, AgainstReference) {
  zref::Table t = zref::load("gamma");
  ASSERT_GT(t.rows.size(), 200u);
  zref::Worst wp("zigamma"), wl("zloggam"), wd("zldngam");
  for (auto &r : t.rows) {
    double x = r[0], a = r[1];
    double P, Q, d;
    if (zigamma(x, a, &P, &Q, &d) != 0) {
      // The series stops at 2000 terms: near x = a for a above some 1e5 the plain scale fails.
      EXPECT_GE(a, 1e5) << at({x, a});
      EXPECT_EQ(P, -2.0);
    } else if (r[2] < r[3]) {
      wp.rel(P, r[2], 1e-300, at({x, a}));
    } else {
      wp.rel(Q, r[3], 1e-300, at({x, a}));
    }
    ZdistGamma g{};
    g.flags = 3;
    g.x = x;
    g.shape = a;
    ASSERT_EQ(zloggam(&g), 0) << at({x, a});
    wl.logp(g.logCdf, r[5], at({x, a}));
    wl.logp(g.logSdf, r[6], at({x, a}));
    wd.logp(g.logPdf, r[7], at({x, a}));
  }
  // The worst cases are shapes far below 1 with x > a + 1: Q(a + 1) - d cancels there.
  EXPECT_LT(wp.err, 1e-7);
  EXPECT_LT(wl.err, 2e-7);  // where the series stops at 2000 terms the quadrature takes over
  EXPECT_LT(wd.err, 1e-13);
}

TEST(IncGamma, QuantileAgainstReference) {
  zref::Table t = zref::load("gamma_quantile");
  ASSERT_GT(t.rows.size(), 40u);
  zref::Worst w("zloggam q");
  for (auto &r : t.rows) {
    ZdistGamma g{};
    g.flags = 4;
    g.prob = r[0];
    g.shape = r[1];
    if (r[0] > 0.9999999894632878) {
      EXPECT_EQ(zloggam(&g), 1);
      continue;
    }
    ASSERT_EQ(zloggam(&g), 0) << at({r[0], r[1]});
    EXPECT_EQ(g.flags, 4u);
    w.rel(g.x, r[2], 0, at({r[0], r[1]}));
  }
  EXPECT_LT(w.err, 2e-7);
}

TEST(IncGamma, WorkedValues) {
  double P, Q, d;
  zigamma(0, 2.5, &P, &Q, &d);
  EXPECT_EQ(P, 0.0);
  EXPECT_EQ(Q, 1.0);
  zigamma(3, 0, &P, &Q, &d);
  EXPECT_EQ(P, 1.0);
  EXPECT_EQ(Q, 0.0);
  zigamma(0, 1, &P, &Q, &d);
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(zigamma(-1, 1, &P, &Q, &d), 1);
  EXPECT_EQ(P, -2.0);
  for (double x : {0.3, 1.0, 4.0}) {
    zigamma(x, 1, &P, &Q, &d);
    EXPECT_NEAR(P, -std::expm1(-x), 1e-15);
  }
  zigamma(0.5, 0.5, &P, &Q, &d);
  EXPECT_NEAR(P, std::erf(std::sqrt(0.5)), 1e-15);
  ZdistGamma g{};
  g.flags = 8;
  g.logCdf = 7;
  EXPECT_EQ(zloggam(&g), 1);
  EXPECT_EQ(g.logCdf, 7.0);
  g.flags = 0;
  EXPECT_EQ(zloggam(&g), 1);
  g = ZdistGamma{};
  g.flags = 4;
  g.prob = 0.5;
  g.shape = 1;
  ASSERT_EQ(zloggam(&g), 0);
  EXPECT_NEAR(g.x, std::log(2.0), 1e-7 * std::log(2.0));
  g.prob = 0.99999999;
  EXPECT_EQ(zloggam(&g), 1);
  double ld;
  zldngam(0, 1, &ld);
  EXPECT_EQ(ld, 0.0);
  zldngam(0, 2, &ld);
  uint64_t b;
  std::memcpy(&b, &ld, 8);
  EXPECT_EQ(b >> 48, 0xFFFFu);
  // The asymptotic series at x/a = 100 with a = 0.5, against the routine at a = 0.49 (zbsgam).
  ZdistGamma h{};
  h.flags = 1;
  h.x = 50;
  h.shape = 0.5;
  ASSERT_EQ(zloggam(&h), 0);
  EXPECT_NEAR(h.logSdf, std::log(std::erfc(std::sqrt(50.0))), 1e-12 * 53);
}

TEST(IncBeta, AgainstReference) {
  zref::Table t = zref::load("beta");
  ASSERT_GT(t.rows.size(), 300u);
  zref::Worst wp("zibeta"), wl("zlogbet"), wd("zldnbet");
  for (auto &r : t.rows) {
    double x = r[0], a = r[1], b = r[2];
    double I, d;
    ASSERT_EQ(zibeta(x, a, b, &I, &d), 0) << at({x, a, b});
    if (r[3] < r[4]) wp.rel(I, r[3], 1e-300, at({x, a, b}));
    else wp.rel(1 - I, r[4], 1.0, at({x, a, b}));  // absolute near I = 1
    ZdistBeta q{};
    q.flags = 1;
    q.x = x;
    q.shapeA = a;
    q.shapeB = b;
    ASSERT_EQ(zlogbet(&q), 0) << at({x, a, b});
    wl.logp(q.logCdf, r[6], at({x, a, b}));
    wl.logp(q.logSdf, r[7], at({x, a, b}));
    double ld;
    ASSERT_EQ(zldnbet(x, a, b, &ld), 0);
    wd.logp(ld, r[5], at({x, a, b}));
  }
  EXPECT_LT(wp.err, 1e-11);
  EXPECT_LT(wl.err, 1e-11);
  EXPECT_LT(wd.err, 1e-11);  // large shapes: log B(a, b) against terms some 1e4 in size
}

TEST(IncBeta, QuantilesAgainstReference) {
  zref::Table t = zref::load("beta_quantile");
  ASSERT_GT(t.rows.size(), 200u);
  zref::Worst wp("zprobin"), wl("zlogbet q");
  for (auto &r : t.rows) {
    double p = r[0], a = r[1], b = r[2];
    double x;
    if (zprobin(p, a, b, &x) == 0) {
      wp.rel(x, r[3], 1e-300, at({p, a, b}));
    } else {
      EXPECT_EQ(x, -1.0);
    }
    ZdistBeta q{};
    q.flags = 4;
    q.prob = p;
    q.shapeA = a;
    q.shapeB = b;
    if (r[3] < 2.225073858507202e-293 || r[3] > 0.9999999999999889) {
      EXPECT_EQ(zlogbet(&q), 1);  // outside the attainable range
      continue;
    }
    ASSERT_EQ(zlogbet(&q), 0) << at({p, a, b});
    // Measured through the CDF (the quantile of a steep CDF is fixed to its step test).
    double I, d;
    zibeta(q.x, a, b, &I, &d);
    wl.rel(I, p, 0, at({p, a, b}));
  }
  EXPECT_LT(wp.err, 1e-6);
  EXPECT_LT(wl.err, 1e-5);  // the log-scale fallback stops on a 1e-7 change of its variable
}

TEST(IncBeta, WorkedValues) {
  double I, d;
  zibeta(0.3, 2, 3, &I, &d);
  EXPECT_NEAR(I, 0.3483, 1e-15);
  zibeta(0.9, 3, 3, &I, &d);
  EXPECT_NEAR(I, 0.99144, 1e-15);
  double J;
  zibeta(0.37, 2.5, 7, &I, &d);
  zibeta(0.63, 7, 2.5, &J, &d);
  EXPECT_NEAR(I + J, 1.0, 1e-15);
  zibeta(0.01, 5000, 5000, &I, &d);
  EXPECT_EQ(I, 0.0);
  EXPECT_EQ(d, 0.0);
  I = 7;
  EXPECT_EQ(zibeta(0.5, 9007199254740992.0 + 4, 2, &I, &d), 1);
  EXPECT_EQ(I, 7.0);
  EXPECT_EQ(zibeta(1.5, 2, 2, &I, &d), -1);
  EXPECT_EQ(I, -1.0);
  ZdistBeta q{};
  q.x = 0.3;
  q.shapeA = 2;
  q.shapeB = 3;
  ASSERT_EQ(zlogbet(&q), 0);
  EXPECT_NEAR(q.logCdf, std::log(0.3483), 1e-14);
  q.flags = 6;
  q.prob = 0.3483;
  ASSERT_EQ(zlogbet(&q), 0);
  EXPECT_NEAR(q.x, 0.3, 1e-7);
  double x;
  EXPECT_EQ(zprobin(0.5, 1, 1, &x), 0);
  EXPECT_NEAR(x, 0.5, 1e-7);
  for (double p : {1e-6, 0.2, 0.77}) {
    zprobin(p, 1, 1, &x);
    EXPECT_NEAR(x, p, 1e-7 * p);
  }
  zprobin(0, 3, 4, &x);
  EXPECT_EQ(x, 0.0);
  zprobin(1, 3, 4, &x);
  EXPECT_EQ(x, 1.0);
}

// The far edges of the table "edges" (mpmath): the beta density at shapes up to 4e15, where the
// terms of its logarithm are some 1e15 in size, within 1e-10; the noncentral chi-square's upper
// tail below the double's epsilon, computed as a tail and not as 1 - CDF.
TEST(IncBeta, FarEdgesAgainstReference) {
  zref::Table t = zref::load("edges");
  ASSERT_GE(t.rows.size(), 10u);
  zref::Worst wd("zibeta density"), wl("zldnbet"), ws("zplbcnc upper tail");
  for (auto &r : t.rows) {
    const std::string where = at({r[1], r[2], r[3]});
    if (r[0] == 1) {
      double I, d, ld;
      ASSERT_EQ(zibeta(r[1], r[2], r[3], &I, &d), 0) << where;
      wd.rel(d, r[4], 1e-300, where);
      ASSERT_EQ(zldnbet(r[1], r[2], r[3], &ld), 0) << where;
      wl.rel(std::exp(ld), r[4], 1e-300, where);
    } else {
      double c, s;
      ASSERT_EQ(zplbcnc(r[1], r[2], r[3], &c, &s), 0) << where;
      EXPECT_EQ(c, 1.0) << where;
      ws.rel(s, r[4], 1e-300, where);
    }
  }
  EXPECT_LT(wd.err, 1e-10);
  EXPECT_LT(wl.err, 1e-10);
  EXPECT_LT(ws.err, 1e-10);
}
