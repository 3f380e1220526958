// Order statistics, sample percentiles and distribution-free quantile limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "subs/zref.h"
#include "subs/zsubs.h"

namespace {
// Checks zqpsort and zqpsorf, which pick values by zero-based position out of an unsorted array,
// and the percentile routines zunifct, zuniqnt and zdfciqt. Small cases are worked by hand; larger
// ones are compared with a full sort, a loaded reference table or binomial sums computed here. The
// selection calls rearrange their arrays in place, so a test that needs the starting order keeps a
// copy. The helper below recognises a missing result by its top 16 bits all being ones, since a
// NaN cannot be compared with ==.
bool isMissing(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return (b >> 48) == 0xFFFFu;
}
}  // namespace

TEST(OrderStatistics, WorkedValues) {
  double v[5] = {5, 1, 4, 2, 3};
  double pos[1] = {2}, out[1], nx[1];
  // Positions count from 0 in sorted order: position 2 of 1..5 is 3, and nx receives the value one
  // position further, 4.
  ASSERT_EQ(zqpsort(5, v, nullptr, 1, pos, out, nx, nullptr, 0, nullptr), 0);
  EXPECT_EQ(out[0], 3.0);
  EXPECT_EQ(nx[0], 4.0);
  double v2[5] = {5, 1, 4, 2, 3};
  pos[0] = 4;
  ASSERT_EQ(zqpsort(5, v2, nullptr, 1, pos, out, nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(out[0], 5.0);
  // The last position has no successor, so the call that just succeeded without nx is refused once
  // nx is given.
  EXPECT_EQ(zqpsort(5, v2, nullptr, 1, pos, out, nx, nullptr, 0, nullptr), -1);
  // Repeated positions are accepted, but they must not descend: the pair 3, 1 further down returns
  // -1 and leaves the array as it was.
  double p3[3] = {1, 1, 3}, o3[3];
  EXPECT_EQ(zqpsort(5, v2, nullptr, 3, p3, o3, nullptr, nullptr, 0, nullptr), 0);
  double p2[2] = {3, 1};
  double keep[5];
  std::copy(v2, v2 + 5, keep);
  EXPECT_EQ(zqpsort(5, v2, nullptr, 2, p2, o3, nullptr, nullptr, 0, nullptr), -1);
  EXPECT_TRUE(std::equal(v2, v2 + 5, keep));
  // Records without the exchange buffer are refused, not left behind their values.
  int64_t rec[5] = {0, 1, 2, 3, 4};
  EXPECT_EQ(zqpsort(5, v2, nullptr, 1, pos, out, nullptr, rec, sizeof rec[0], nullptr), -1);
  EXPECT_TRUE(std::equal(v2, v2 + 5, keep));
  std::vector<double> same(57, 2.0);
  double pp[3] = {0, 20, 55}, oo[3], nn[3];
  ASSERT_EQ(zqpsort(57, same.data(), nullptr, 3, pp, oo, nn, nullptr, 0, nullptr), 0);
  // With all values equal, both the selected value and its successor are 2, whatever the
  // partitioning does with ties.
  for (int i = 0; i < 3; i++) EXPECT_EQ(oo[i] + nn[i], 4.0);
  double wv[3] = {10, 20, 30}, ww[3] = {1, 1, 2}, wp[2] = {1, 2}, wo[2], wn[2];
  // Weights act as repeat counts, giving cumulative weights 1, 2, 4. Position 1 needs weight 2,
  // met exactly at 20, so its successor is 30. Position 2 needs 3 and falls inside the weight of
  // 30, so the successor is 30 again.
  ASSERT_EQ(zqpsort(3, wv, ww, 2, wp, wo, wn, nullptr, 0, nullptr), 0);
  EXPECT_EQ(wo[0], 20.0);
  EXPECT_EQ(wn[0], 30.0);
  EXPECT_EQ(wo[1], 30.0);
  EXPECT_EQ(wn[1], 30.0);
}

TEST(OrderStatistics, AgainstSortingManyPositions) {
  // Random arrays with ties, unweighted and weighted, with more positions than the old fixed
  // 32-entry range stack could hold; records travel with their values.
  std::mt19937_64 g(99);
  for (int rep = 0; rep < 40; rep++) {
    int64_t n = 11 + static_cast<int64_t>(g() % 3000);
    std::vector<double> v(n), w(n);
    std::vector<int64_t> rec(n);
    for (int64_t i = 0; i < n; i++) {
      // Odd rounds draw from 50 distinct values to force many ties. The weights are whole numbers
      // from 1 to 3, so their sums are exact and the equality tests further down are sound.
      v[i] = static_cast<double>(g() % (rep % 2 ? 50 : 100000)) / 3.0;
      w[i] = 1.0 + static_cast<double>(g() % 3);
      rec[i] = i;
    }
    std::vector<double> orig = v, ow = w;
    int32_t L = 1 + static_cast<int32_t>(g() % 300);
    std::vector<double> pos(L);
    bool weighted = rep % 3 == 0;
    double total = 0;
    for (double x : w) total += x;
    // Taking the remainder by total - 1 or n - 1 keeps each position below the last one, because
    // nx is requested and needs a successor. Sorting then meets the ascending order the routine
    // demands.
    for (auto &p : pos)
      p = weighted ? static_cast<double>(g() % static_cast<uint64_t>(total - 1))
                   : static_cast<double>(g() % (n - 1));
    std::sort(pos.begin(), pos.end());
    std::vector<double> out(L), nx(L);
    int64_t buf;
    ASSERT_EQ(zqpsort(n, v.data(), weighted ? w.data() : nullptr, L, pos.data(), out.data(),
                      nx.data(), rec.data(), sizeof(int64_t), &buf), 0);
    // Each record holds its element's starting index, so it shows whether value and weight moved
    // together with it.
    for (int64_t i = 0; i < n; i++) {
      ASSERT_EQ(v[i], orig[rec[i]]);
      if (weighted) {
        ASSERT_EQ(w[i], ow[rec[i]]);
      }
    }
    std::vector<std::pair<double, double>> s(n);
    for (int64_t i = 0; i < n; i++) s[i] = {orig[i], ow[i]};
    std::sort(s.begin(), s.end());
    for (int32_t t = 0; t < L; t++) {
      // Reference answer: the first sorted element whose cumulative weight reaches position + 1.
      // Without weights every element counts 1, so position 0 stops at index 0.
      double T = pos[t] + 1, c = 0;
      int64_t i = 0;
      for (; i < n; i++) {
        c += weighted ? s[i].second : 1.0;
        if (c >= T) break;
      }
      ASSERT_EQ(out[t], s[i].first) << rep << " " << t;
      // If the cumulative weight passes T, the next position still lies in the same element; if it
      // equals T, the next element follows. The i + 1 == n test keeps the index inside the array.
      ASSERT_EQ(nx[t], (c > T || i + 1 == n) ? s[i].first : s[i + 1].first) << rep << " " << t;
    }
  }
}

TEST(OrderStatistics, SinglePrecision) {
  float v[12] = {9, 3, 7, 1, 12, 5, 11, 2, 8, 4, 10, 6};
  double pos[2] = {3, 7};
  float out[2], nx[2];
  ASSERT_EQ(zqpsorf(12, v, nullptr, 2, pos, out, nx, nullptr, 0, nullptr), 0);
  EXPECT_EQ(out[0], 4.0f);
  EXPECT_EQ(nx[0], 5.0f);
  EXPECT_EQ(out[1], 8.0f);
  EXPECT_EQ(nx[1], 9.0f);
}

TEST(Percentiles, WorkedValues) {
  double lo, hi, w;
  // The results are two zero-based ranks and the weight of the upper one. Here n p = 5 falls on a
  // rank, so indices 4 and 5 are averaged; with p = 0.55 it is 5.5 and the full weight goes to
  // index 5.
  w = zunifct(5, 10, 0.5, &lo, &hi);
  EXPECT_EQ(lo, 4.0);
  EXPECT_EQ(hi, 5.0);
  EXPECT_EQ(w, 0.5);
  w = zunifct(5, 10, 0.55, &lo, &hi);
  EXPECT_EQ(lo, 4.0);
  EXPECT_EQ(hi, 5.0);
  EXPECT_EQ(w, 1.0);
  // A product halfway between ranks goes to the even one: 2.5 gives rank 2, index 1, while 3.5
  // below gives rank 4, index 3.
  w = zunifct(2, 10, 0.25, &lo, &hi);
  EXPECT_EQ(lo, 1.0);
  EXPECT_EQ(hi, 1.0);
  EXPECT_EQ(w, 0.0);
  zunifct(2, 10, 0.35, &lo, &hi);
  EXPECT_EQ(lo, 3.0);
  w = zunifct(1, 10, 0.01, &lo, &hi);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 0.0);
  EXPECT_NEAR(w, 0.1, 1e-15);
  zunifct(4, 3, 0.9, &lo, &hi);
  EXPECT_EQ(lo, 2.0);
  EXPECT_EQ(hi, 2.0);
}

TEST(Percentiles, DefinitionsAgreeWithNumPy) {
  zref::Table t = zref::load("percentile");
  ASSERT_GT(t.rows.size(), 400u);
  zref::Worst wz("zunifct"), wq("zuniqnt");
  for (auto &r : t.rows) {
    int def = static_cast<int>(r[0]);
    int n = static_cast<int>(r[1]);
    double p = r[2];
    std::vector<double> x(n);
    // The table's expected values hold for exactly this data, so the formula must not change
    // alone. Values repeat with period 101, which gives larger samples ties.
    for (int i = 0; i < n; i++) x[i] = ((i * 7919 + 13) % 101) / 7.0;
    std::sort(x.begin(), x.end());
    double lo, hi;
    double w = zunifct(def, n, p, &lo, &hi);
    double v = (1 - w) * x[static_cast<size_t>(lo)] + w * x[static_cast<size_t>(hi)];
    wz.rel(v, r[3], 1.0, zref::at({r[0], r[1], p}));
    // The same through the distinct-value list.
    std::vector<ZuniValueNode> nodes;
    for (double d : x)
      if (nodes.empty() || nodes.back().value != d) nodes.push_back(ZuniValueNode{nullptr, nullptr, 1, nullptr, d});
      else nodes.back().freq++;
    // The links are set after the vector has stopped growing, since push_back may move the nodes
    // and leave earlier addresses dangling.
    for (size_t i = 0; i + 1 < nodes.size(); i++) nodes[i].next = &nodes[i + 1];
    ZuniStats st{static_cast<double>(n), 0, 0, 0};
    double probs[1] = {p}, pc[1];
    ZuniRequest q{};
    q.count = 1;
    q.probs = probs;
    q.pctl = pc;
    ASSERT_EQ(zuniqnt(nullptr, def, &st, &nodes[0], nullptr, nullptr, &q), 0);
    wq.rel(pc[0], r[3], 1.0, zref::at({r[0], r[1], p}));
  }
  EXPECT_LT(wz.err, 1e-14);
  EXPECT_LT(wq.err, 1e-14);
}

TEST(Percentiles, ModeWeightedAndLimits) {
  double wts[4] = {1.0, 3.0, 0.0, 2.0};
  // Nodes are declared from last to first so that each can take the address of its successor; the
  // prev links are left null for zuniqnt to fill.
  ZuniValueNode n4{nullptr, nullptr, 2, &wts[3], 7.0};
  ZuniValueNode n3{&n4, nullptr, 1, &wts[2], 5.0};
  ZuniValueNode n2{&n3, nullptr, 3, &wts[1], 3.0};
  ZuniValueNode n1{&n2, nullptr, 3, &wts[0], 1.0};
  ZuniStats st{9, 3.4, 2.2, 6.0};
  double probs[3] = {0.1, 0.6666666666666666, 0.9}, pc[3];
  int64_t order[3] = {0, 1, 2};
  ZuniRequest q{};
  q.modeFlag = 1;
  q.count = 3;
  q.order = order;
  q.probs = probs;
  q.pctl = pc;
  ASSERT_EQ(zuniqnt(nullptr, 6, &st, &n1, nullptr, nullptr, &q), 0);
  EXPECT_EQ(q.distinct, 4);
  EXPECT_EQ(q.largestFreq, 3);
  // Values 1 and 3 both occur three times, so there are two modes and the smaller value is
  // reported. Frequencies decide here, not weights.
  EXPECT_EQ(q.modeCount, 2);
  EXPECT_EQ(q.modeValue, 1.0);
  EXPECT_EQ(q.lastNode, &n4);
  EXPECT_EQ(n4.prev, &n3);
  // Weighted: t = 0.6 -> the first value; t = 4 = cumulative weight of the second value: the
  // average with the next value of positive weight (7); t = 5.4 -> 7.
  EXPECT_EQ(pc[0], 1.0);
  // This is (3 + 7) / 2. Using the zero-weight value 5 as the neighbour would give 4 instead.
  EXPECT_EQ(pc[1], 5.0);
  EXPECT_EQ(pc[2], 7.0);
  // All frequencies 1: no mode.
  ZuniValueNode b{nullptr, nullptr, 1, nullptr, 2.0}, a{&b, nullptr, 1, nullptr, 1.0};
  ZuniRequest r{};
  r.modeFlag = 1;
  ASSERT_EQ(zuniqnt(nullptr, 5, &st, &a, nullptr, nullptr, &r), 0);
  EXPECT_EQ(r.modeCount, 0);
  EXPECT_TRUE(isMissing(r.modeValue));
  // Limits, stored in reverse order of the probabilities.
  std::vector<ZuniValueNode> nodes(40);
  for (int i = 0; i < 40; i++) nodes[i] = ZuniValueNode{i + 1 < 40 ? &nodes[i + 1] : nullptr, nullptr, 1, nullptr, i + 1.0};
  ZuniStats s40{40, 20.5, 11.69, 40};
  double pr[2] = {0.25, 0.5}, v[2], nl[2], nu[2], lv[2], uv[2], lr[2], ur[2], cv[2];
  ZuniRequest L{};
  L.count = 2;
  L.probs = pr;
  L.pctl = v;
  L.normalKind = 3;
  L.normalAlpha = 0.1;
  L.dfKind = 4;
  L.dfAlpha = 0.05;
  L.normalLower = nl;
  L.normalUpper = nu;
  L.dfLowerValue = lv;
  L.dfUpperValue = uv;
  L.dfLowerRank = lr;
  L.dfUpperRank = ur;
  L.coverage = cv;
  ASSERT_EQ(zuniqnt(nullptr, 5, &s40, &nodes[0], nullptr, nullptr, &L), 0);
  // Percentiles keep the order of the probabilities, so the median is at index 1, although its
  // limits are at index 0.
  EXPECT_EQ(v[1], 20.5);
  // The median's normal limits: mean -/+ s t(0.95; 39)/sqrt(40), at position 0; the t quantile
  // by bisection on a Simpson integral of the density.
  const double t95 = 1.6848751217112472;
  EXPECT_NEAR(nl[0], 20.5 - 11.69 * t95 / std::sqrt(40.0), 1e-6);
  EXPECT_NEAR(nu[0], 20.5 + 11.69 * t95 / std::sqrt(40.0), 1e-6);
  EXPECT_LT(nl[1], nu[1]);
  EXPECT_GE(cv[0], 95.0);
  // The values are 1 to 40, so the value at a rank equals the rank and the two outputs can be
  // compared directly.
  EXPECT_EQ(lv[0], lr[0]);
  EXPECT_EQ(uv[0], ur[0]);
}

namespace {
// Each term is formed from logarithms, so large factorials do not overflow at n = 333. It needs 0
// < p < 1, and a negative k gives 0.
double binomCdf(int k, int n, double p) {  // P(Y <= k), independent summation
  double s = 0;
  for (int i = 0; i <= k && i <= n; i++)
    s += std::exp(std::lgamma(n + 1.0) - std::lgamma(i + 1.0) - std::lgamma(n - i + 1.0) +
                  i * std::log(p) + (n - i) * std::log1p(-p));
  return s;
}
}  // namespace

TEST(QuantileLimits, CoverageIsBinomial) {
  double l, u, c;
  // Status 2 marks refused arguments, here n = 1, then alpha = 0.6, then p = 1, and the outputs
  // are set to missing.
  EXPECT_EQ(zdfciqt(1, 1, 0.05, 0.5, &l, &u, &c), 2);
  EXPECT_TRUE(isMissing(l) && isMissing(u) && isMissing(c));
  EXPECT_EQ(zdfciqt(1, 20, 0.6, 0.5, &l, &u, &c), 2);
  EXPECT_EQ(zdfciqt(1, 20, 0.05, 1.0, &l, &u, &c), 2);
  ASSERT_EQ(zdfciqt(1, 20, 0.05, 0.5, &l, &u, &c), 0);
  // The interval from rank l to rank u covers the quantile when the count Y of values below it
  // satisfies l <= Y <= u - 1, hence the difference of two sums.
  EXPECT_NEAR(c, binomCdf(static_cast<int>(u) - 1, 20, 0.5) - binomCdf(static_cast<int>(l) - 1, 20, 0.5), 1e-13);
  EXPECT_GE(c, 0.95);
  EXPECT_EQ(l + u, 21.0);  // symmetric about ranks 10 and 11
  for (int type = 1; type <= 4; type++)
    for (int n : {5, 12, 50, 333})
      for (double p : {0.05, 0.3, 0.5, 0.9}) {
        int st = zdfciqt(type, n, 0.1, p, &l, &u, &c);
        ASSERT_LE(st, 1);
        if (isMissing(c)) continue;
        // One-sided limits cover [x_(l), inf) or (-inf, x_(u)]; the others [x_(l), x_(u)].
        double below = type == 4 ? 0.0 : binomCdf(static_cast<int>(l) - 1, n, p);
        double upto = type == 3 ? 1.0 : binomCdf(static_cast<int>(u) - 1, n, p);
        double exp = upto - below;
        EXPECT_NEAR(c, exp, 1e-12) << type << " " << n << " " << p;
        // Status 1 means the target was not reached, so the 0.9 bound is checked for status 0
        // alone.
        if (st == 0) {
          EXPECT_GE(c, 0.9 - 1e-12);
        }
      }
  // Among the candidates of one widening step that reach the target, the smallest coverage wins,
  // and an equal one does not replace an earlier candidate.  Binomial sums by hand:
  //  n = 9, p = 0.5: (4,7) and (3,6) both cover 336/512; (4,6) covers 252/512 < 0.6.
  //  n = 10, p = 0.7: (6,10) covers 0.821484, (5,9) 0.803343; (6,9) 0.700423 < 0.8.
  struct TieCase {
    int n;
    double p, alpha, lower, upper, coverage;
  };
  const TieCase ties[] = {{9, 0.5, 0.4, 4, 7, 336.0 / 512}, {10, 0.7, 0.2, 5, 9, 0.8033427}};
  for (const TieCase &t : ties) {
    ASSERT_EQ(zdfciqt(1, t.n, t.alpha, t.p, &l, &u, &c), 0) << t.n;
    EXPECT_EQ(l, t.lower) << t.n;
    EXPECT_EQ(u, t.upper) << t.n;
    EXPECT_NEAR(c, t.coverage, 1e-7) << t.n;
  }
  // A lower limit for a small p in a small sample: the rank reaches 1 without the coverage.
  EXPECT_EQ(zdfciqt(3, 5, 0.05, 0.05, &l, &u, &c), 1);
  // Rank 1 covers the quantile unless all five values lie above it: 1 - 0.95^5 = 0.226, far below
  // 0.95.
  EXPECT_NEAR(c, 1 - std::pow(0.95, 5), 1e-15);
  EXPECT_EQ(l, 1.0);
  EXPECT_EQ(u, 5.0);
}
