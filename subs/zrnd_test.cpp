// Random-number streams: the generator bit for bit, the published seed, and the variates'
// distributions by goodness-of-fit checks with fixed seeds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/hs_data.h"
#include "subs/zsubs.h"

namespace {

// Pearson chi-square of observed counts against expected counts.
double chiSquare(const std::vector<double> &obs, const std::vector<double> &exp) {
  double s = 0;
  for (size_t i = 0; i < obs.size(); i++) s += (obs[i] - exp[i]) * (obs[i] - exp[i]) / exp[i];
  return s;
}

// Upper-tail p-value of a chi-square statistic.
double pValue(double stat, double df) {
  double c, s;
  zplbcnc(stat, df, 0, &c, &s);
  return s;
}

// Goodness of fit of continuous draws against a CDF over 20 equiprobable cells.
template <class Draw, class Cdf>
double fitContinuous(Draw draw, Cdf cdf, int n = 20000) {
  std::vector<double> obs(20, 0), exp(20, n / 20.0);
  for (int i = 0; i < n; i++) {
    double u = cdf(draw());
    int k = static_cast<int>(u * 20);
    obs[k < 0 ? 0 : (k > 19 ? 19 : k)] += 1;
  }
  return pValue(chiSquare(obs, exp), 19);
}

bool isMissing(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return (b >> 48) == 0xFFFFu;
}

}  // namespace

TEST(RandomStream, GeneratorBitForBit) {
  ZrandStream *s = zrndalo(1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->mt[0], 1u);
  EXPECT_EQ(s->mt[1], 69069u);
  EXPECT_EQ(s->mt[2], (69069ull * 69069ull) & 0xffffffffull);
  // Tempered outputs of the reference generator seeded this way, times 2^-32.
  EXPECT_EQ(zrndmt(s), 3796174982.0 * 2.328306436538696e-10);
  EXPECT_EQ(zrndmt(s), 4182529786.0 * 2.328306436538696e-10);
  EXPECT_EQ(zrndmt(s), 2180050607.0 * 2.328306436538696e-10);
  zrndfre(s);
  // Seed 4294967295 is used as given: 1000 outputs checked by first, last and sum (Python's
  // generator with the same state).
  s = zrndalo(4294967295ull);
  std::vector<double> v(1000);
  s->requestCount = 1000;
  s->requestArray = v.data();
  EXPECT_EQ(zrndmt(s), 0.0);
  double sum = 0;
  for (double d : v) {
    EXPECT_GT(d, 0.0);
    EXPECT_LT(d, 1.0);
    sum += d / 2.328306436538696e-10;
  }
  EXPECT_EQ(v[0], 1779771923.0 * 2.328306436538696e-10);
  EXPECT_EQ(v[999], 796025175.0 * 2.328306436538696e-10);
  EXPECT_EQ(sum, 2171724519252.0);
  s->requestArray = nullptr;
  s->requestCount = 2;
  EXPECT_EQ(zrndmt(s), 1.0);
  zrndfre(s);
  zrndfre(nullptr);
}

TEST(RandomStream, SeedsAndSysrandom) {
  for (uint64_t seed : std::vector<uint64_t>{1, 4294967295ull, 0, 4294967296ull, static_cast<uint64_t>(-5)}) {
    ZrandStream *s = zrndalo(seed);
    ASSERT_NE(s, nullptr);
    uint64_t used = s->mt[0];
    if (seed >= 1 && seed <= 4294967295ull) {
      EXPECT_EQ(used, seed);
    } else {
      EXPECT_GE(used, 1u);
      EXPECT_LE(used, 1000000000u);
    }
    EXPECT_EQ(vekhost::get_macro("SYSRANDOM"), std::to_string(used));
    zrndfre(s);
  }
  ZrandStream *a = zrndalo(77), *b = zrndalo(77);
  for (int i = 0; i < 2000; i++) ASSERT_EQ(zrndmt(a), zrndmt(b));
  zrndmti(5, a);
  EXPECT_EQ(vekhost::get_macro("SYSRANDOM"), "5");
  EXPECT_EQ(a->mt[0], 5u);
  zrndfre(a);
  zrndfre(b);
}

TEST(RandomStream, NormalsSingleAndArray) {
  ZrandStream *s = zrndalo(123), *t = zrndalo(123);
  // Single mode returns both members of each pair: the pair comes from two uniforms.
  double u1 = zrndmt(t), u2 = zrndmt(t);
  double y1 = 2 * u1 - 1, y2 = 2 * u2 - 1, w = y1 * y1 + y2 * y2;
  while (w >= 1) {
    u1 = zrndmt(t);
    u2 = zrndmt(t);
    y1 = 2 * u1 - 1;
    y2 = 2 * u2 - 1;
    w = y1 * y1 + y2 * y2;
  }
  double f = std::sqrt(-2 * std::log(w) / w);
  EXPECT_EQ(zrndnor(s), y1 * f);
  EXPECT_EQ(zrndnor(s), y2 * f);
  EXPECT_NEAR(fitContinuous([&] { return zrndnor(s); }, zprbnrm), 0.5, 0.499);
  std::vector<double> v(20001);
  s->requestCount = v.size();
  s->requestArray = v.data();
  EXPECT_EQ(zrndnor(s), 0.0);
  size_t i = 0;
  EXPECT_NEAR(fitContinuous([&] { return v[i++]; }, zprbnrm, 20000), 0.5, 0.499);
  zrndfre(s);
  zrndfre(t);
}

TEST(RandomStream, DiscreteVariatesFollowTheirDistributions) {
  ZrandStream *s = zrndalo(2024);
  struct Case {
    int64_t n;
    double p;
  };
  for (Case c : {Case{20, 0.3}, Case{300, 0.5}, Case{301, 0.5}, Case{1000, 0.004}, Case{50, 0.9}}) {
    const int N = 20000;
    std::vector<double> obs(c.n + 1, 0);
    for (int i = 0; i < N; i++) obs[static_cast<size_t>(zrndbin(c.n, c.p, s))] += 1;
    // Cells pooled until each expects at least 20 draws.
    std::vector<double> o, e;
    double oo = 0, ee = 0;
    for (int64_t k = 0; k <= c.n; k++) {
      double pk = std::exp(zlgamma(c.n + 1.0) - zlgamma(k + 1.0) - zlgamma(c.n - k + 1.0) +
                           k * std::log(c.p) + (c.n - k) * std::log1p(-c.p));
      oo += obs[k];
      ee += N * pk;
      if (ee >= 20) {
        o.push_back(oo);
        e.push_back(ee);
        oo = ee = 0;
      }
    }
    e.back() += ee;
    o.back() += oo;
    double pv = pValue(chiSquare(o, e), o.size() - 1.0);
    // The normal approximation above 300 trials is coarse: only its mean and spread are held.
    if (c.n > 300 && c.p * c.n > 5) continue;
    EXPECT_GT(pv, 1e-4) << c.n << " " << c.p;
  }
  for (double mean : {0.7, 2.5, 3.0, 8.4, 84.5, 85.0, 200.0}) {
    const int N = 20000;
    std::vector<double> draws(N);
    double mu = 0;
    for (auto &d : draws) mu += (d = zrndpoi(mean, s));
    mu /= N;
    EXPECT_NEAR(mu, mean, 5 * std::sqrt(mean / N) + 0.5 * (mean >= 85)) << mean;
    if (mean >= 85) continue;  // normal approximation
    int kmax = static_cast<int>(mean + 10 * std::sqrt(mean) + 10);
    std::vector<double> o, e;
    double oo = 0, ee = 0;
    for (int k = 0; k <= kmax; k++) {
      double pk = std::exp(-mean + k * std::log(mean) - zlgamma(k + 1.0));
      for (double d : draws) oo += (d == k);
      ee += N * pk;
      if (ee >= 20) {
        o.push_back(oo);
        e.push_back(ee);
        oo = ee = 0;
      }
    }
    o.back() += oo;
    e.back() += ee;
    EXPECT_GT(pValue(chiSquare(o, e), o.size() - 1.0), 1e-4) << mean;
  }
  double probs[2] = {0.2, 0.3};
  std::vector<double> obs(3, 0);
  for (int i = 0; i < 20000; i++) obs[static_cast<size_t>(zrndtbl(2, probs, s)) - 1] += 1;
  EXPECT_GT(pValue(chiSquare(obs, {4000, 6000, 10000}), 2), 1e-4);
  zrndfre(s);
}

// Counts as the forest sampler's urns hold them: the draw from the counts over their total is
// zrndtbl's from the probabilities made first, variate for variate, and the streams stay together.
TEST(RandomStream, TableOfCountsDrawsAsTheTableOfTheirShares) {
  ZrandStream *a = zrndalo(977), *b = zrndalo(977), *pick = zrndalo(5);
  const int32_t urns[][5] = {{3, 0, 2, 1, 0}, {0, 0, 0, 0, 7}, {5, -2, 1, 0, 4}, {1, 1, 1, 1, 1}, {0, 9, 0, 0, 0}};
  int64_t past_the_end = 0;
  for (int i = 0; i < 20000; ++i) {
    const int32_t *c = urns[i % 5];
    const int64_t n = 2 + static_cast<int64_t>(zrndmt(pick) * 4);  // 2 to 5 classes
    double total = 0, probs[5];
    // Half the draws over a total of all five counts: the shares then fall short of 1.
    for (int64_t j = 0; j < (i % 2 ? 5 : n); ++j) total += c[j] > 0 ? c[j] : 0;
    if (total == 0) continue;
    for (int64_t j = 0; j < n; ++j) probs[j] = (c[j] > 0 ? c[j] : 0) / total;
    const double want = zrndtbl(n, probs, a), got = zrndtbl_counts(n, c, total, b);
    ASSERT_EQ(got, want) << i;
    past_the_end += got == static_cast<double>(n + 1);
  }
  EXPECT_EQ(zrndmt(a), zrndmt(b));
  EXPECT_GT(past_the_end, 2000);
  zrndfre(a);
  zrndfre(b);
  zrndfre(pick);
}

TEST(RandomStream, ContinuousVariatesFollowTheirDistributions) {
  ZrandStream *s = zrndalo(31337);
  for (double a : {0.3, 1.0, 1.7, 2.5, 40.0}) {
    double pv = fitContinuous([&] { return zrndgam(a, s); },
                              [&](double x) { double P, Q, d; zigamma(x, a, &P, &Q, &d); return P; });
    EXPECT_GT(pv, 1e-4) << a;
  }
  struct AB {
    double a, b;
  };
  for (AB c : {AB{0.3, 0.6}, AB{2, 5}, AB{7, 1.5}, AB{0.4, 3}, AB{4, 0.5}, AB{1, 3}, AB{2.5, 1},
               AB{1, 1}}) {
    double pv = fitContinuous([&] { return zrndbet(c.a, c.b, s); },
                              [&](double x) { double I, d; zibeta(x, c.a, c.b, &I, &d); return I; });
    EXPECT_GT(pv, 1e-4) << c.a << " " << c.b;
  }
  EXPECT_TRUE(isMissing(zrndbet(0, 2, s)));
  double pv = fitContinuous([&] { return zrndcau(s); },
                            [](double x) { return 0.5 + std::atan(x) / M_PI; });
  EXPECT_GT(pv, 1e-4);
  zrndfre(s);
}

TEST(RandomStream, RegimesByUniformsDrawn) {
  // Inversion takes one uniform per draw, the normal approximations two: a second stream with
  // the same seed shows how far the first has moved.
  auto uniformsUsed = [](auto draw) {
    ZrandStream *a = zrndalo(4242), *b = zrndalo(4242);
    draw(a);
    double next = zrndmt(a);
    int k = 0;
    while (zrndmt(b) != next && k < 10) k++;
    zrndfre(a);
    zrndfre(b);
    return k;
  };
  EXPECT_EQ(uniformsUsed([](ZrandStream *s) { zrndbin(300, 0.5, s); }), 1);
  EXPECT_EQ(uniformsUsed([](ZrandStream *s) { zrndbin(301, 0.5, s); }), 2);
  EXPECT_EQ(uniformsUsed([](ZrandStream *s) { zrndbin(1000, 0.004, s); }), 1);
  EXPECT_EQ(uniformsUsed([](ZrandStream *s) { zrndpoi(2.5, s); }), 1);
  EXPECT_EQ(uniformsUsed([](ZrandStream *s) { zrndpoi(3.0, s); }), 1);
  EXPECT_EQ(uniformsUsed([](ZrandStream *s) { zrndpoi(84.5, s); }), 2);
  EXPECT_EQ(uniformsUsed([](ZrandStream *s) { zrndpoi(85.0, s); }), 2);
  ZrandStream *s = zrndalo(1);
  zrndpoi(84.5, s);
  EXPECT_EQ(s->poiMethod, 1);
  EXPECT_EQ(s->poiM, 84);
  zrndpoi(85, s);
  EXPECT_EQ(s->poiMethod, 2);
  zrndpoi(2.5, s);
  EXPECT_EQ(s->poiMethod, 0);
  // The table: probabilities (0.2, 0.3) and a uniform above 0.5 give 3.
  ZrandStream *t = zrndalo(1);
  double u = zrndmt(t);  // 3796174982 / 2^32 = 0.88...
  ASSERT_GT(u, 0.5);
  double probs[2] = {0.2, 0.3};
  EXPECT_EQ(zrndtbl(2, probs, s = zrndalo(1)), 3.0);
  zrndfre(s);
  zrndfre(t);
}
