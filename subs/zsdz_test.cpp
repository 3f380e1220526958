// Location and scale estimators.  Expected values come from tools/refdata/zsdz_ref.R (R's type-2
// quantiles, mad, one-step A-estimates by hand, brute-force AGK pairs and windows, optimize()) or
// from hand calculation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "subs/zint.h"
#include "subs/zsdz.h"

namespace {

struct Req {
  ZsdzRequest r{};
  std::vector<double> x, w;
  Req(int method, std::vector<double> xs, std::vector<double> ws = {}, const char *vardef = "        ",
      double tune = 0)
      : x(std::move(xs)), w(std::move(ws)) {
    r.method = method;
    r.n = static_cast<int>(x.size());
    r.values = x.data();
    r.weights = w.empty() ? nullptr : w.data();
    r.tune = tune;
    r.name = {0, 3, "VAR"};
    std::memcpy(r.vardef, vardef, 8);
    r.location = r.scale = zsub::missing();
  }
  int run() { return zstdize(&r); }
};

const double kMiss = zsub::missing();

}  // namespace

TEST(Vardiv, SecondCharacterDecides) {
  struct Case { const char *vardef; double count, d, weight, want; } cases[] = {
      {"N       ", 10, 1, 7.5, 10},    {"DF      ", 10, 1, 7.5, 9},  {"DF      ", 0.5, 1, 7.5, 0},
      {"WDF     ", 10, 1, 7.5, 6.5},   {"WDF     ", 10, 0, 7.5, 7.5}, {"WEIGHT  ", 10, 1, 7.5, 7.5},
      {"WGT     ", 10, 1, 7.5, 7.5},   {"WDF     ", 10, 1, 1 + 1e-13, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(zvardiv(c.vardef, c.count, c.d, c.weight), c.want) << c.vardef << c.weight;
  char nul[8] = {'N', '\0'};
  EXPECT_EQ(zvardiv(nul, 4, 1, 2), 4);
}

TEST(Moments, MeanSumAndDeviations) {
  // Weighted data of zsdz_ref.R.
  const std::vector<double> x{4, 1, 3, 2, 5}, w{2, 4, 6, 2, 8};
  // Without nobs the divisor's count is the total weight 22; nobs 5 makes it the row count.
  struct Case { int method; const char *vardef; double nobs, loc, scale; } cases[] = {
      {1, "DF      ", 0, 3.3636363636363638, 1},
      {6, "DF      ", 5, 3.3636363636363638, 3.5032452487268535},
      {6, "DF      ", 0, 3.3636363636363638, 1.5289415743128767},
      {6, "WDF     ", 0, 3.3636363636363638, 1.5289415743128767},
      {5, "N       ", 5, 0, 7.7201036262475133},
      {5, "N       ", 0, 0, std::sqrt(298.0 / 22)},
      {3, "N       ", 0, 0, 74},
      {4, "N       ", 0, 0, std::sqrt(298.0)},
  };
  for (const auto &c : cases) {
    Req q(c.method, x, w, c.vardef);
    q.r.nobs = c.nobs;
    EXPECT_EQ(q.run(), 0);
    EXPECT_NEAR(q.r.location, c.loc, 1e-13) << c.method << c.vardef;
    EXPECT_NEAR(q.r.scale, c.scale, 1e-12) << c.method << c.vardef;
  }
}

TEST(Moments, EdgeCases) {
  // A standard deviation with divisor 0 (one observation, VARDEF=DF) is 0.
  Req one(6, {5}, {}, "DF      ");
  EXPECT_EQ(one.run(), 0);
  EXPECT_EQ(one.r.location, 5);
  EXPECT_EQ(one.r.scale, 0);
  // Tiny and missing weights do not count; every value missing leaves both missing, status 0.
  Req tiny(6, {1, 100, 3}, {1, 1e-14, 1}, "DF      ");
  EXPECT_EQ(tiny.run(), 0);
  EXPECT_DOUBLE_EQ(tiny.r.location, 2);
  EXPECT_DOUBLE_EQ(tiny.r.scale, std::sqrt(2.0));
  Req allmiss(6, {kMiss, kMiss}, {}, "DF      ");
  EXPECT_EQ(allmiss.run(), 0);
  EXPECT_TRUE(zsub::isMissing(allmiss.r.location));
  // No weight counts: 108 with the message.
  for (int method : {1, 4, 10}) {
    Req none(method, {1, 2}, {kMiss, 0}, "DF      ");
    vekhost::clear_captured();
    EXPECT_EQ(none.run(), 108);
    EXPECT_NE(vekhost::captured_log().find("VAR has freq/weight that is either missing or      nonpositive on every observation."),
              std::string::npos);
    EXPECT_TRUE(zsub::isMissing(none.r.location));
  }
  // A standard deviation tiny against the mean is 0.
  Req flat(6, {1e9, 1e9 + 1e-6, 1e9}, {}, "DF      ");
  EXPECT_EQ(flat.run(), 0);
  EXPECT_EQ(flat.r.scale, 0);
}

TEST(Quantiles, MediansQuartilesIqrMad) {
  const std::vector<double> x15{7.2, 1.5, 3.3, 9.9, 4.1, 2.2, 8.8, 5.5, 6.1, 0.4, 3.3, 7.7, 2.9, 5.0, 1.1};
  struct Case { int method; std::vector<double> x, w; double loc, scale; } cases[] = {
      {10, {1, 2, 3, 4}, {}, 2.5, 2},                      // N p integer: averages
      {2, {3, 1, 2}, {1, 2, 1}, 1.5, 1},                    // weighted median of 1, 1, 2, 3
      {2, {1, 2, 3}, {1, 1, 2}, 2.5, 1},                    // cumulative weights reach 2 and 3
      {11, {5, 5, 5, 9}, {}, 5, 0},                         // three deviations of four are 0
      {11, {42}, {}, 42, 0},
      {10, x15, {}, 4.1, 5},                                // R quantile(type = 2), IQR
      {11, x15, {}, 4.1, 2},                                // R mad(constant = 1)
      {10, {4, 1, 3, 2, 5}, {2, 4, 6, 2, 8}, 3, 3},         // weights divided by the smallest
      {11, {4, 1, 3, 2, 5}, {2, 4, 6, 2, 8}, 3, 2},
      {7, x15, {}, 0.4, 9.5},
      {8, x15, {}, 5.15, 4.75},
      {9, {-12, 3, 5}, {}, 0, 12},
  };
  for (const auto &c : cases) {
    Req q(c.method, c.x, c.w);
    EXPECT_EQ(q.run(), 0);
    EXPECT_NEAR(q.r.location, c.loc, 1e-12) << c.method << " n=" << c.x.size();
    EXPECT_NEAR(q.r.scale, c.scale, 1e-12) << c.method << " n=" << c.x.size();
  }
  // All counted values missing: the message and 4.
  Req allmiss(2, {kMiss, kMiss});
  vekhost::clear_captured();
  EXPECT_EQ(allmiss.run(), 4);
  EXPECT_NE(vekhost::captured_log().find("All observations have missing values for VAR= VAR."), std::string::npos);
}

TEST(Quantiles, PsortAgainstFullSort) {
  // Long inputs with many ties go through the partitioning path; every target must be the
  // element a full sort puts there (unweighted) or the first reaching the cumulative weight.
  std::vector<double> v(257), w(257);
  for (int i = 0; i < 257; ++i) {
    v[i] = static_cast<double>((i * 7919) % 61);
    w[i] = 1 + (i * 31) % 5;
  }
  std::vector<double> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  const double pos[] = {0, 1, 63, 128, 128, 200, 256};
  int out[7];
  std::vector<double> a = v;
  ASSERT_EQ(psort(a.data(), 257, 257, nullptr, pos, 7, 0, out), 0);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(a[out[k]], sorted[static_cast<int>(pos[k])]) << k;
  // Weighted.
  std::vector<std::pair<double, double>> pairs;
  double total = 0;
  for (int i = 0; i < 257; ++i) pairs.push_back({v[i], w[i]}), total += w[i];
  std::sort(pairs.begin(), pairs.end());
  const double wpos[] = {0, 10, 300, total / 2, total - 1};
  a = v;
  std::vector<double> ww = w;
  ASSERT_EQ(psort(a.data(), 257, total, ww.data(), wpos, 5, 1, out), 0);
  for (int k = 0; k < 5; ++k) {
    double cum = 0, want = 0;
    for (auto &p : pairs) {
      cum += p.second;
      if (cum >= wpos[k] + 1) {
        want = p.first;
        break;
      }
    }
    EXPECT_EQ(a[out[k]], want) << k;
  }
  EXPECT_EQ(psort(a.data(), 257, total, nullptr, wpos, 5, 1, out), 2);
}

TEST(Sorts, QuicksortCarriesCompanion) {
  std::vector<double> v, c;
  for (int i = 0; i < 500; ++i) {
    v.push_back(static_cast<double>((i * 37) % 101));
    c.push_back(v.back() * 2 + 1);
  }
  ASSERT_EQ(zsdzqsrt(v.data(), c.data(), 0, 499), 0);
  for (int i = 0; i < 500; ++i) {
    if (i) {
      EXPECT_LE(v[i - 1], v[i]);
    }
    EXPECT_EQ(c[i], v[i] * 2 + 1);
  }
}

TEST(AEstimators, OneStepAgainstHandComputation) {
  const std::vector<double> xa{2.1, 3.4, 1.9, 2.8, 3.0, 2.2, 9.5, 2.6, 3.1, -4.0, 2.4};
  struct Case { int method; double tune; const char *vardef; double loc, scale; } cases[] = {
      {13, 1.5, "N       ", 2.6062500000000002, 0.72728626585409961},
      {13, 1.5, "DF      ", 2.6062500000000002, 0.76278427078040878},
      {12, 0, "N       ", 2.60995380884862, 0.53970103419862492},  // default c = 9
      {12, 4, "DF      ", 2.6040996525036335, 0.64896457641463656},
      {17, 0, "N       ", 2.6093159335227951, 0.54795221738813404},  // default c = 2.1 pi
  };
  for (const auto &c : cases) {
    Req q(c.method, xa, {}, c.vardef, c.tune);
    EXPECT_EQ(q.run(), 0);
    EXPECT_NEAR(q.r.location, c.loc, 1e-12) << c.method << " c=" << c.tune;
    EXPECT_NEAR(q.r.scale, c.scale, 1e-12) << c.method << " c=" << c.tune;
  }
  // Tune 0 takes the default and stores it; one step only (a second step would move further).
  Req hub(13, xa, {}, "N       ", 0);
  EXPECT_EQ(hub.run(), 0);
  EXPECT_EQ(hub.r.tune, 1.5);
}

TEST(AEstimators, Refusals) {
  struct Case { int method, initial; std::vector<double> x; const char *vardef; int status; const char *text; } cases[] = {
      {12, 13, {1, 2, 3}, "N       ", 2000, "INITIAL= AHUBER, ABW or AWAVE is not valid"},
      {13, 0, {4, 4, 4, 4}, "N       ", 112, "ERROR: The initial scale estimator of variable VAR is less than or equal to 0."},
      {13, 6, {kMiss, kMiss}, "N       ", 112, "ERROR: The initial estimates of variable VAR are invalid for computing A-Estimates."},
      {13, 6, {1}, "DF      ", 112, "less than or equal to 0"},
  };
  for (const auto &c : cases) {
    Req q(c.method, c.x, {}, c.vardef, 0);
    q.r.initial = c.initial;
    vekhost::clear_captured();
    EXPECT_EQ(q.run(), c.status) << c.text;
    EXPECT_NE(vekhost::captured_log().find(c.text), std::string::npos) << vekhost::captured_log();
    if (c.status != 2000) {
      EXPECT_TRUE(zsub::isMissing(q.r.location));
    }
  }
  // Every |u| >= 1 (biweight with a tiny c): the initial estimates come back unchanged.
  Req far(12, {1, 2, 4, 5, 100, 101}, {}, "N       ", 1e-3);
  EXPECT_EQ(far.run(), 0);
  EXPECT_EQ(far.r.location, 4.5);
  EXPECT_EQ(far.r.scale, 3);
  // VARDEF=DF with a total weight of 1 (range as the initial estimate): warning, scale 0.
  Req df(13, {1, 3}, {0.5, 0.5}, "DF      ", 1.5);
  df.r.initial = 7;
  vekhost::clear_captured();
  EXPECT_EQ(df.run(), 4);
  EXPECT_NE(vekhost::captured_log().find("WARNING: DF= 0 for variable VAR. The scale estimator is set 0."), std::string::npos);
  EXPECT_EQ(df.r.scale, 0);
}

TEST(Agk, ClosestPairsAgainstBruteForce) {
  const std::vector<double> xg{1.2, 3.5, 2.2, 8.1, 4.4, 3.9, 2.7, 5.0, 3.1, 2.9};
  struct Case { double p; int normalize; double scale; } cases[] = {
      {0.5, 0, 0.65855573201811324}, {0.2, 0, 0.31446603773522008}, {0.5, 1, 1.786948680465299}};
  for (const auto &c : cases) {
    Req q(14, xg, {}, "DF      ", c.p);
    q.r.normalize = c.normalize;
    EXPECT_EQ(q.run(), 0);
    EXPECT_NEAR(q.r.location, 3.7, 1e-13);
    EXPECT_NEAR(q.r.scale, c.scale, 1e-10) << c.p;
  }
  // Integer weights select the same pairs as the repeated values.
  Req rep(14, {1.0, 1.0, 2.0, 4.0, 4.0, 4.0, 7.5}, {}, "DF      ", 0.4);
  Req wtd(14, {1.0, 2.0, 4.0, 7.5}, {2, 1, 3, 1}, "DF      ", 0.4);
  EXPECT_EQ(rep.run(), 0);
  EXPECT_EQ(wtd.run(), 0);
  EXPECT_NEAR(wtd.r.location, rep.r.location, 1e-13);
  EXPECT_NEAR(wtd.r.scale, rep.r.scale, 1e-12);
  // Ties at the largest kept distance are all kept: values 0, 1, 2, 3 with p = 1/6 keep one pair
  // by count, but the three pairs at distance 1 tie.
  Req ties(14, {0, 1, 2, 3}, {}, "DF      ", 1.0 / 6 + 1e-9);
  EXPECT_EQ(ties.run(), 0);
  const double v = 5.0 / 3, s = std::sqrt(v);
  EXPECT_NEAR(ties.r.scale, std::sqrt((3 * (1 / s) * (1 / s)) / 6 * v), 1e-12);
}

TEST(Agk, Refusals) {
  struct Case { int method; double p; std::vector<double> x; int status; const char *text; } cases[] = {
      {14, 0, {1, 2, 3}, 112, "ERROR: The parameter of AGK or SPACING must be greater than zero."},
      {15, -1, {1, 2, 3}, 112, "ERROR: The parameter of AGK or SPACING must be greater than zero."},
      {14, 0.1, {1, 2, 3}, 112, "The value of PROPORTION= is too small to have at least one pair."},
  };
  for (const auto &c : cases) {
    Req q(c.method, c.x, {}, "DF      ", c.p);
    vekhost::clear_captured();
    EXPECT_EQ(q.run(), c.status);
    EXPECT_NE(vekhost::captured_log().find(c.text), std::string::npos);
  }
}

TEST(Spacing, ShortestWindow) {
  struct Case { std::vector<double> x, w; double p; int normalize; double loc, scale; } cases[] = {
      {{13, 1, 12, 2, 11, 3, 10}, {}, 0.5, 0, 11.5, 3},
      {{13, 1, 12, 2, 11, 3, 10}, {}, 0.5, 1, 11.5, 1.8948039993600905},
      {{1, 2, 4, 5, 7, 8}, {}, 0.3, 0, 1.5, 1},                   // equal windows: the first wins
      {{1.2, 3.5, 2.2, 8.1, 4.4, 3.9, 2.7, 5.0, 3.1, 2.9}, {}, 0.3, 0, 2.9000000000000004, 0.39999999999999991},
      {{1, 5, 6}, {3, 1, 1}, 0.6, 0, 1, 0},                        // one heavy value fills the window
  };
  for (const auto &c : cases) {
    Req q(15, c.x, c.w, "DF      ", c.p);
    q.r.normalize = c.normalize;
    EXPECT_EQ(q.run(), 0);
    EXPECT_NEAR(q.r.location, c.loc, 1e-13) << c.p;
    EXPECT_NEAR(q.r.scale, c.scale, 1e-13) << c.p;
  }
  Req over(15, {1, 2, 3}, {}, "DF      ", 1.5);
  EXPECT_EQ(over.run(), 0);
  EXPECT_EQ(over.r.location, 0);
  EXPECT_EQ(over.r.scale, DBL_MAX);
  Req none(15, {kMiss, kMiss}, {}, "DF      ", 0.5);
  EXPECT_EQ(none.run(), 1012);
}

TEST(LeastP, CentreAndDispersion) {
  const std::vector<double> xl{1, 2, 3, 100, 4.5, 2.5, 7};
  struct Case { std::vector<double> x; double p; double loc, scale, tol; } cases[] = {
      {xl, 2, 17.142857142857142, 33.874468141016393, 1e-12},
      {xl, -1, 17.142857142857142, 33.874468141016393, 1e-12},  // no p given: the mean
      {xl, 0, 50.5, 49.5, 0},                                     // midrange, half range
      {{1, 2, 3, 100}, 1, 2.5, 25, 1e-9},                         // a median, mean |x - c|
      {xl, 1.5, 6.7844371417737355, 26.300192184339938, 1e-5},    // optimize()
      {xl, 3, 31.308561593888101, 40.276810133363185, 1e-8},
      {{4.25}, 1.5, 4.25, 0, 1e-12},
  };
  for (const auto &c : cases) {
    Req q(16, c.x, {}, "N       ", c.p);
    const int st = q.run();
    EXPECT_EQ(st, 0) << c.p;
    EXPECT_NEAR(q.r.location, c.loc, c.tol * std::fabs(c.loc) + 1e-12) << c.p;
    EXPECT_NEAR(q.r.scale, c.scale, c.tol * std::fabs(c.scale) + 1e-12) << c.p;
  }
  Req df(16, {4.25}, {}, "DF      ", 2);
  EXPECT_EQ(df.run(), 0);
  EXPECT_EQ(df.r.location, 4.25);
  EXPECT_TRUE(zsub::isMissing(df.r.scale));
  Req noweight(16, {1, 2}, {kMiss, -1}, "N       ", 1);
  vekhost::clear_captured();
  EXPECT_EQ(noweight.run(), 108);
  EXPECT_NE(vekhost::captured_log().find("No cluster seeds can be selected."), std::string::npos);
}

TEST(Dispatch, MethodsOutsideTheTable) {
  Req none(0, {1, 2});
  EXPECT_EQ(none.run(), 0);
  EXPECT_EQ(none.r.location, 0);
  EXPECT_EQ(none.r.scale, 1);
  Req bad(18, {1, 2});
  vekhost::clear_captured();
  EXPECT_EQ(bad.run(), 2000);
  EXPECT_NE(vekhost::captured_log().find("Undefined standardization method detected"), std::string::npos);
  EXPECT_TRUE(zsub::isMissing(bad.r.location));
}

TEST(LeastP, NearestSeedSeedsAndConvergence) {
  const double seeds[] = {0, 0, 1, 4};
  struct Case { double p; int mode; double obs[2]; int used, index; double dist, raw; } cases[] = {
      {2, 0, {3, 0}, 2, 0, 3, 9},
      {1, 0, {3, 0}, 2, 0, 3, 3},
      {0, 0, {3, 3}, 2, 1, 2, 2},
      {0.5, 0, {0, 1}, 2, 0, 1, 1},
      {3, 0, {1, 3}, 2, 1, 1, 1},
      {2, 0, {0.5, 2}, 2, 0, std::sqrt(4.25), 4.25},   // a tie keeps the earlier seed
      {2, 2, {3, kMiss}, 1, 1, std::sqrt(8.0), 8},      // one coordinate of two, scaled by 2
      {2, 1, {3, kMiss}, 0, -1, 0, 0},                   // skipped
  };
  for (const auto &c : cases) {
    int index = -1;
    double dist = 0, raw = 0;
    EXPECT_EQ(znear(c.p, c.mode, 2, 2, c.obs, seeds, &index, &dist, &raw), c.used) << c.p;
    if (c.used) {
      EXPECT_EQ(index, c.index) << c.p;
      EXPECT_DOUBLE_EQ(dist, c.dist) << c.p;
      EXPECT_DOUBLE_EQ(raw, c.raw) << c.p;
    }
  }
  double seed[1] = {0};
  int n = 0;
  const double a = 5, b = 7, m = kMiss;
  EXPECT_EQ(zfast(0, 1, 1, 0, 1, &m, seed, &n), 1);
  EXPECT_EQ(zfast(0, 1, 1, 0, 0, &a, seed, &n), 1);
  EXPECT_EQ(zfast(0, 1, 1, 0, 1, &a, seed, &n), 0);
  EXPECT_EQ(zfast(0, 1, 1, 0, 1, &b, seed, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(seed[0], 5);
  ZlpConvergence cv{1e-5, 1e-4, 0.01, 1e-6, 0};
  EXPECT_EQ(testconv(&cv, 2), 1);
  EXPECT_EQ(testconv(&cv, 5), 0);  // smoothing still above its floor
  EXPECT_EQ(testconv(&cv, 1), 0);
  cv.step = 1e-6;
  EXPECT_EQ(testconv(&cv, 4), 1);
}

TEST(LeastP, PowerBelowOneStaysFinite) {
  // For p < 1 the objective has a cusp at every value and local minima between them (here at
  // 3; the global one, by R, is at 2.5): the centre must stay a finite point between the
  // extremes whose objective is no worse than that of the seed.
  const std::vector<double> xl{1, 2, 3, 100, 4.5, 2.5, 7};
  Req q(16, xl, {}, "N       ", 0.5);
  EXPECT_LE(q.run(), 4);
  ASSERT_TRUE(std::isfinite(q.r.location));
  EXPECT_GE(q.r.location, 1);
  EXPECT_LE(q.r.location, 100);
  auto f = [&](double c) {
    double s = 0;
    for (double x : xl) s += std::sqrt(std::fabs(x - c));
    return s;
  };
  EXPECT_LE(f(q.r.location), f(1.0)) << q.r.location;
  EXPECT_TRUE(std::isfinite(q.r.scale));
}
