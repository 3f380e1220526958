// The nominal rows' sort against the quicksort whose order it reproduces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kel/data/kelsort.h"
#include "kel/search/kelsearch.h"

namespace {

// Keys of one kind: k distinct values (0 for continuous ones), laid out by a pattern: at random,
// ascending, descending, one value for most, levels 0 as -0 and +0, halves and negatives, now and
// then a key outside the levels.
std::vector<double> keys_of(std::mt19937_64 &rng, int64_t n, int k, int pattern) {
  std::vector<double> x(static_cast<size_t>(n));
  std::uniform_real_distribution<double> u(-3, 3);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t r = static_cast<int64_t>(rng() % static_cast<uint64_t>(k > 0 ? k : 1));
    double v = k > 0 ? static_cast<double>(r) : u(rng);
    if (pattern == 1) v = k > 0 ? static_cast<double>(i * k / n) : static_cast<double>(i);  // ascending
    if (pattern == 2) v = k > 0 ? static_cast<double>((n - 1 - i) * k / n) : static_cast<double>(n - i);
    if (pattern == 3 && rng() % 10 != 0) v = 2;                                            // one level most
    if (pattern == 4 && r == 0) v = rng() % 2 == 0 ? -0.0 : 0.0;                            // -0 and +0 alike
    if (pattern == 5) v = k > 0 ? static_cast<double>(r) * (rng() % 3 == 0 ? -0.5 : 1.0) : -v;  // not levels
    if (pattern == 6 && rng() % 97 == 0) {  // now and then a key just outside the levels, or no number
      const double odd[] = {127.0, 128.0, 127.5, -1.0, 1e300, -1e300, 0x1p31, HUGE_VAL, -HUGE_VAL, std::nan("")};
      v = odd[rng() % 10];
    }
    x[static_cast<size_t>(i)] = v;
  }
  return x;
}

// Keeps the level sort's words to the base vector instructions (on 1) while it lives.
struct BaseWords {
  int32_t before;
  explicit BaseWords(int32_t on) : before(kel_atom_level_base_lanes(on)) {}
  ~BaseWords() { kel_atom_level_base_lanes(before); }
};

// With the processor's wide vectors and with the base ones.
TEST(KelAtomLevelSort, SameOrderAsTheQuicksort) {
  std::mt19937_64 rng(20261229);
  const int64_t sizes[] = {0, 1, 5, 10, 11, 12, 13, 40, 41, 64, 100, 333, 1000, 4097, 10000};
  const int kinds[] = {1, 2, 3, 8, 9, 40, 128, 129, 0};
  int cases = 0;
  for (int32_t base : {0, 1})
  for (int64_t n : sizes) {
    const BaseWords words(base);
    for (int k : kinds) {
      for (int pattern = 0; pattern < 7; ++pattern) {
        for (int rep = 0; rep < (n <= 1000 ? 6 : 2); ++rep) {
          std::vector<double> x = keys_of(rng, n, k, pattern);
          std::vector<double> a(x.size()), b(x.size()), c(x.size());
          for (size_t i = 0; i < x.size(); ++i) {
            a[i] = static_cast<double>(i);
            b[i] = static_cast<double>(rng() % 1000) / 7;
            c[i] = -static_cast<double>(i) * 3;
          }
          std::vector<double> x2 = x, a2 = a, b2 = b, c2 = c;
          ASSERT_EQ(kel805(n, x.data(), a.data(), b.data(), c.data(), nullptr), 0);
          ASSERT_EQ(kel_atom_level_sort(n, x2.data(), a2.data(), b2.data(), c2.data()), 0);
          const size_t bytes = sizeof(double) * x.size();
          ASSERT_TRUE(bytes == 0 || std::memcmp(x.data(), x2.data(), bytes) == 0)
              << n << " " << k << " " << pattern << " base " << base;
          ASSERT_EQ(a, a2) << "rows moved otherwise: n " << n << " levels " << k << " pattern " << pattern;
          ASSERT_EQ(b, b2);
          ASSERT_EQ(c, c2);
          ++cases;
        }
      }
    }
  }
  EXPECT_GT(cases, 2000);
}

// Companions that are copies of the one before or hold one value throughout (the count and the
// weight of a node's rows often are) come out as the quicksort leaves them, to the bit: -0 beside
// +0 is not one value, and a copy of a companion that is not the one before is no copy.
TEST(KelAtomLevelSort, CompanionsThatRepeatOrHoldOneValue) {
  std::mt19937_64 rng(31);
  const int64_t sizes[] = {11, 300, 5000};
  for (int64_t n : sizes) {
    for (int layout = 0; layout < 7; ++layout) {
      std::vector<double> x = keys_of(rng, n, 9, 0);
      std::vector<double> a(static_cast<size_t>(n)), b(a.size()), c(a.size());
      for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<double>(i);
        b[i] = static_cast<double>(rng() % 5);
        c[i] = i % 2 == 0 ? 0.0 : -0.0;
      }
      if (layout == 0) c = b;                                           // a copy of the one before
      if (layout == 1) std::fill(b.begin(), b.end(), 1.0), c = b;      // one value, twice
      if (layout == 2) std::fill(a.begin(), a.end(), -0.0);           // one value first, then others
      if (layout == 3) c = a;                                          // a copy, not of the one before
      if (layout == 4) b = a, c = a;                                   // copies of copies
      if (layout == 5) b.assign(a.size(), 1.0), b[static_cast<size_t>(n - 1)] = 9, c.assign(a.size(), 2.5);  // one value but the last
      if (layout == 6) b.assign(a.size(), 1.0), b[0] = 9;  // one value but the first
      std::vector<double> x2 = x, a2 = a, b2 = b, c2 = c;
      ASSERT_EQ(kel805(n, x.data(), a.data(), b.data(), c.data(), nullptr), 0);
      ASSERT_EQ(kel_atom_level_sort(n, x2.data(), a2.data(), b2.data(), c2.data()), 0);
      const size_t bytes = sizeof(double) * x.size();
      const std::string where = "n " + std::to_string(n) + " layout " + std::to_string(layout);
      EXPECT_EQ(std::memcmp(x.data(), x2.data(), bytes), 0) << where;
      EXPECT_EQ(std::memcmp(a.data(), a2.data(), bytes), 0) << where;
      EXPECT_EQ(std::memcmp(b.data(), b2.data(), bytes), 0) << where;
      EXPECT_EQ(std::memcmp(c.data(), c2.data(), bytes), 0) << where;
    }
  }
}

TEST(KelAtomLevelSort, CompanionsFromTheFirstOnAndNaN) {
  // Companions are taken up to the first one not given, as the quicksort takes them; keys with a
  // NaN are left to the quicksort itself.
  std::mt19937_64 rng(7);
  for (int nan = 0; nan < 2; ++nan) {
    std::vector<double> x = keys_of(rng, 500, 6, 0);
    if (nan) x[17] = x[400] = std::nan("");
    std::vector<double> a(500), c(500);
    for (int i = 0; i < 500; ++i) a[static_cast<size_t>(i)] = c[static_cast<size_t>(i)] = i;
    std::vector<double> x2 = x, a2 = a, c2 = c;
    ASSERT_EQ(kel805(500, x.data(), a.data(), nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(kel_atom_level_sort(500, x2.data(), a2.data(), nullptr, c2.data()), 0);
    EXPECT_EQ(std::memcmp(x.data(), x2.data(), sizeof(double) * 500), 0);
    EXPECT_EQ(a, a2);
    EXPECT_EQ(c, c2);  // not moved
  }
}

// The counted sort with an interval target's sums, against the quicksort and the sums taken over the
// rows it leaves, level by level and row after row: the same keys, target and weights to the bit,
// the rows of each level, and every sum to the bit.  Keys at random, in order, mostly one level,
// -0 beside +0 and keys that are not levels (then nothing is counted and the columns are the
// quicksort's), with weights all 1, varied, 0 or copies of the target, and few rows (the quicksort
// itself).
TEST(KelAtomLevelSort, CountedSumsAreThoseOverTheQuicksortsRows) {
  struct Case {
    int64_t n;
    int levels, pattern;
    int weights;  // 0 all 1, 1 varied, 2 all 0, 3 the target's copy
    bool counted;
  };
  const Case cases[] = {{10000, 9, 0, 0, true}, {6000, 9, 0, 1, true},  {4097, 3, 3, 1, true},
                        {1000, 8, 1, 1, true},  {1000, 8, 2, 2, true},  {333, 128, 0, 1, true},
                        {300, 1, 0, 3, true},   {2000, 40, 0, 3, true}, {11, 2, 0, 1, true},
                        {10, 3, 0, 1, false},   {2000, 9, 4, 1, false}, {2000, 9, 5, 1, false},
                        {500, 129, 0, 1, false}};
  std::mt19937_64 rng(41);
  std::normal_distribution<double> z(0.0, 1.0);
  for (const Case &cs : cases) {
    const std::string where = "case " + std::to_string(&cs - cases);
    std::vector<double> x = keys_of(rng, cs.n, cs.levels, cs.pattern);
    if (cs.pattern == 4) x[0] = -0.0;  // at least one -0
    std::vector<double> y, w;
    for (int64_t i = 0; i < cs.n; ++i) {
      y.push_back(std::round(z(rng) * 1e4) / 1e4 + 0.1 * x[static_cast<size_t>(i)]);
      w.push_back(cs.weights == 0   ? 1.0
                  : cs.weights == 2 ? 0.0
                  : cs.weights == 3 ? y.back()
                                    : 0.25 * static_cast<double>(1 + rng() % 7));
    }
    std::vector<double> sx = x, sy = y, sw = w;
    ASSERT_EQ(kel805(cs.n, sx.data(), sy.data(), sw.data(), nullptr, nullptr), 0);
    int64_t rows[128];
    bool counted = false;
    KelLevelSums sums{};
    ASSERT_EQ(kel_atom_level_sort_counted(cs.n, x.data(), y.data(), w.data(), nullptr, rows, &counted, &sums), 0);
    const size_t bytes = sizeof(double) * x.size();
    EXPECT_EQ(std::memcmp(sx.data(), x.data(), bytes), 0) << where;
    EXPECT_EQ(std::memcmp(sy.data(), y.data(), bytes), 0) << where;
    EXPECT_EQ(std::memcmp(sw.data(), w.data(), bytes), 0) << where;
    ASSERT_EQ(counted, cs.counted) << where;
    if (!counted) continue;
    auto bits = [](double v) {
      uint64_t u;
      std::memcpy(&u, &v, sizeof u);
      return u;
    };
    const double centre = (sy.front() + sy.back()) / 2;
    double total_weight = 0, total_centred = 0;
    int64_t want[128] = {};
    for (int64_t i = 0; i < cs.n;) {
      const int l = static_cast<int>(sx[static_cast<size_t>(i)]);
      const double h = sy[static_cast<size_t>(i)];
      double W = 0, s1 = 0, s2 = 0;
      int64_t j = i;
      for (; j < cs.n && sx[static_cast<size_t>(j)] == l; ++j) {
        const double wj = sw[static_cast<size_t>(j)], d = sy[static_cast<size_t>(j)] - h;
        W += wj;
        s1 += wj * d;
        s2 += wj * d * d;
        total_weight += wj;
        total_centred += wj * (sy[static_cast<size_t>(j)] - centre);
      }
      want[l] = j - i;
      EXPECT_EQ(bits(sums.first[l]), bits(h)) << where << " level " << l;
      EXPECT_EQ(bits(sums.weight[l]), bits(W)) << where << " level " << l;
      EXPECT_EQ(bits(sums.centred[l]), bits(s1)) << where << " level " << l;
      EXPECT_EQ(bits(sums.squares[l]), bits(s2)) << where << " level " << l;
      i = j;
    }
    for (int l = 0; l < 128; ++l) EXPECT_EQ(rows[l], want[l]) << where << " level " << l;
    EXPECT_EQ(bits(sums.total_weight), bits(total_weight)) << where;
    EXPECT_EQ(bits(sums.total_centred), bits(total_centred)) << where;
  }
}

}  // namespace
