#include "kel/data/kelsort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"

namespace {

double missing() { return v_global_gcb_anchor->missing; }

// The rows of keys as the sort of rows must give them: a stable order by value, -0 before +0, the
// missing rows behind in the order they came.
std::vector<int64_t> stable_rows(const std::vector<double> &keys) {
  const double miss = missing();
  auto is_missing = [&](int64_t r) { return std::memcmp(&keys[r], &miss, 8) == 0; };
  std::vector<int64_t> expect(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) expect[i] = static_cast<int64_t>(i);
  std::stable_sort(expect.begin(), expect.end(), [&](int64_t a, int64_t b) {
    if (is_missing(a) || is_missing(b)) return !is_missing(a) && is_missing(b);
    if (keys[a] != keys[b]) return keys[a] < keys[b];
    return std::signbit(keys[a]) && !std::signbit(keys[b]);
  });
  return expect;
}

// The sorts' paths for the test's scope: 1 the scalar passes, 2 the wide vectors, 3 those with the
// vector sort of the packed words at every size.
struct SortPath {
  int was;
  explicit SortPath(int path) : was(kel_sort_wide(path)) {}
  ~SortPath() { kel_sort_wide(was); }
};
// The paths this processor can take.
std::vector<int> sort_paths() {
  if (kel_sort_wide_available()) return {1, 2, 3};
  return {1};
}

TEST(KelSort, ShellSortTiesFollowTheGapSequence) {
  // Negated weights 1,1,1,2: the halving gaps leave the equal keys as 0,2,1 behind the largest.
  double keys[4] = {-1, -1, -1, -2};
  int32_t order[4] = {0, 1, 2, 3};
  EXPECT_EQ(kel801(4, keys, nullptr, nullptr, order), 0);
  EXPECT_EQ(std::vector<int32_t>(order, order + 4), (std::vector<int32_t>{3, 0, 2, 1}));
  // Weights 5, 9, 1 by decreasing weight.
  double k2[3] = {-5, -9, -1};
  int32_t o2[3] = {0, 1, 2};
  kel801(3, k2, nullptr, nullptr, o2);
  EXPECT_EQ(std::vector<int32_t>(o2, o2 + 3), (std::vector<int32_t>{1, 0, 2}));
}

TEST(KelSort, ShellSortsCarryEveryCompanion) {
  std::mt19937 rng(7);
  for (int n : {0, 1, 2, 7, 8, 100, 1001}) {
    std::vector<double> keys(n), d1(n), d2(n);
    std::vector<int32_t> a(n), b(n), c(n), d(n), e(n), ik(n);
    std::vector<int64_t> lk(n);
    std::vector<void *> p1(n), p2(n);
    for (int i = 0; i < n; ++i) {
      keys[i] = static_cast<double>(rng() % 50);
      ik[i] = static_cast<int32_t>(rng() % 50) - 25;
      lk[i] = static_cast<int64_t>(rng()) - (1LL << 31);
      d1[i] = keys[i] * 10;
      d2[i] = keys[i] + 0.5;
      a[i] = b[i] = c[i] = d[i] = e[i] = static_cast<int32_t>(keys[i]);
      p1[i] = p2[i] = &keys[0] + static_cast<int>(keys[i]);
    }
    std::vector<double> k1 = keys, k2 = keys, k3 = keys;
    std::vector<int32_t> ik0 = ik, ikc = ik;
    kel801(n, k1.data(), d1.data(), d2.data(), a.data());
    kel802(n, k2.data(), nullptr, b.data(), c.data(), d.data(), e.data());
    kel80b(n, k3.data(), nullptr, p1.data(), p2.data());
    kel803(n, ik.data(), ikc.data());
    kel804(n, lk.data());
    EXPECT_TRUE(std::is_sorted(k1.begin(), k1.end()));
    EXPECT_TRUE(std::is_sorted(k2.begin(), k2.end()));
    EXPECT_TRUE(std::is_sorted(ik.begin(), ik.end()));
    EXPECT_TRUE(std::is_sorted(lk.begin(), lk.end()));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(d1[i], k1[i] * 10);
      EXPECT_EQ(d2[i], k1[i] + 0.5);
      EXPECT_EQ(a[i], static_cast<int32_t>(k1[i]));
      EXPECT_EQ(b[i], static_cast<int32_t>(k2[i]));
      EXPECT_EQ(e[i], static_cast<int32_t>(k2[i]));
      EXPECT_EQ(p2[i], &keys[0] + static_cast<int>(k3[i]));
      EXPECT_EQ(ikc[i], ik[i]);
    }
  }
}

TEST(KelSort, QuicksortsCarryCompanionsAndHandleTies) {
  std::mt19937 rng(11);
  for (int n : {0, 1, 2, 10, 11, 40, 41, 500, 20000}) {
    for (int distinct : {1, 3, 1000000}) {
      std::vector<double> keys(n), c1(n), c2(n), c3(n), c4(n);
      for (int i = 0; i < n; ++i) {
        keys[i] = static_cast<double>(rng() % distinct);
        c1[i] = keys[i] * 2;
        c2[i] = keys[i] * 3;
        c3[i] = keys[i] * 4;
        c4[i] = i;
      }
      std::vector<double> orig = keys;
      ASSERT_EQ(kel805(n, keys.data(), c1.data(), c2.data(), c3.data(), c4.data()), 0);
      ASSERT_TRUE(std::is_sorted(keys.begin(), keys.end()));
      std::vector<bool> seen(n, false);
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(c1[i], keys[i] * 2);
        EXPECT_EQ(c3[i], keys[i] * 4);
        int from = static_cast<int>(c4[i]);
        EXPECT_EQ(orig[from], keys[i]);
        EXPECT_FALSE(seen[from]);
        seen[from] = true;
      }
      if (distinct == 1) {
        for (int i = 0; i < n; ++i) EXPECT_EQ(c4[i], i);  // all equal: nothing moves
      }
      // Records of 12 bytes through the caller's buffer.
      struct Rec {
        int32_t v[3];
      };
      std::vector<double> k2 = orig;
      std::vector<Rec> recs(n);
      for (int i = 0; i < n; ++i) recs[i] = Rec{{i, static_cast<int32_t>(orig[i]), -i}};
      Rec buf;
      ASSERT_EQ(kel80a(n, k2.data(), sizeof(Rec), recs.data(), &buf), 0);
      ASSERT_TRUE(std::is_sorted(k2.begin(), k2.end()));
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(recs[i].v[1], static_cast<int32_t>(k2[i]));
        EXPECT_EQ(recs[i].v[2], -recs[i].v[0]);
        // Both sorts make the same exchanges: equal keys end in the same order.
        EXPECT_EQ(recs[i].v[0], static_cast<int32_t>(c4[i]));
      }
    }
  }
}

TEST(KelSort, QuicksortOrderOfEqualKeysTracedByHand) {
  // Eleven keys are the smallest range that is partitioned rather than finished by insertion; twelve
  // put the middle probe at low + m/2 = 6, not at 5.  The companion carries each key's first place;
  // the expected orders were traced step by step through the partition and the block exchanges.
  struct Case {
    std::vector<double> keys;
    std::vector<double> from;  // first place of each sorted key
  };
  const Case cases[] = {
      {{2, 3, 1, 3, 2, 2, 1, 3, 2, 1, 2}, {6, 9, 2, 0, 4, 5, 8, 10, 1, 3, 7}},
      {{2, 3, 1, 2, 3, 1, 3, 2, 1, 2, 3, 1}, {8, 5, 2, 11, 0, 3, 7, 9, 4, 1, 6, 10}},
  };
  for (const Case &c : cases) {
    const int64_t n = static_cast<int64_t>(c.keys.size());
    std::vector<double> keys = c.keys, place(n), twice(n);
    for (int64_t i = 0; i < n; ++i) {
      place[i] = static_cast<double>(i);
      twice[i] = 2.0 * i;
    }
    ASSERT_EQ(kel805(n, keys.data(), place.data(), twice.data(), nullptr, nullptr), 0);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(place, c.from);
    for (int64_t i = 0; i < n; ++i) EXPECT_EQ(twice[i], 2.0 * place[i]);
    // The record twin makes the same exchanges.
    struct Rec {
      int32_t at, key, pad;
    };
    std::vector<double> k2 = c.keys;
    std::vector<Rec> recs(n);
    for (int64_t i = 0; i < n; ++i) recs[i] = Rec{static_cast<int32_t>(i), static_cast<int32_t>(c.keys[i]), 0};
    Rec buf;
    ASSERT_EQ(kel80a(n, k2.data(), sizeof(Rec), recs.data(), &buf), 0);
    for (int64_t i = 0; i < n; ++i) {
      EXPECT_EQ(recs[i].at, static_cast<int32_t>(c.from[i]));
      EXPECT_EQ(recs[i].key, static_cast<int32_t>(k2[i]));
    }
  }
}

TEST(KelSort, RecordsWiderThanAWordNeedTheBuffer) {
  // Without the caller's buffer a 12-byte exchange has nowhere to go: refused before any move.
  double keys[3] = {3, 1, 2};
  int32_t recs[3][3] = {{3, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  EXPECT_EQ(kel80a(3, keys, sizeof recs[0], recs, nullptr), -388);
  EXPECT_EQ(keys[0], 3);
  EXPECT_EQ(recs[0][0], 3);
  // One word fits without it.
  double k2[3] = {3, 1, 2};
  double r2[3] = {30, 10, 20};
  EXPECT_EQ(kel80a(3, k2, sizeof r2[0], r2, nullptr), 0);
  EXPECT_EQ(r2[0], 10);
  EXPECT_EQ(r2[2], 30);
}

TEST(KelSort, QuicksortCompanionsAreNested) {
  double keys[3] = {3, 1, 2};
  double c2[3] = {30, 10, 20};
  EXPECT_EQ(kel805(3, keys, nullptr, c2, nullptr, nullptr), 0);
  EXPECT_EQ(keys[0], 1);
  EXPECT_EQ(c2[0], 30);  // the second companion moves only with the first
}

TEST(KelSort, PartitionMovesFlaggedKeysToTheEnd) {
  double m = missing();
  double keys[4] = {5, m, 7, m};
  double c1[4] = {0, 1, 2, 3};
  int64_t flagged = -1;
  EXPECT_EQ(kel800(4, 2, keys, c1, nullptr, nullptr, nullptr, &flagged), 0);
  EXPECT_EQ(flagged, 2);
  EXPECT_EQ(keys[0], 5);
  EXPECT_EQ(keys[1], 7);
  EXPECT_EQ(c1[1], 2);
  EXPECT_TRUE(wzmis(keys[2]) && wzmis(keys[3]));
  // Other modes flag zeros (negative zero too) and not missing values.
  double z[5] = {0.0, m, -0.0, 4, 0.0};
  EXPECT_EQ(kel800(5, 0, z, nullptr, nullptr, nullptr, nullptr, &flagged), 0);
  EXPECT_EQ(flagged, 3);
  EXPECT_EQ(z[0], 4);
  EXPECT_TRUE(wzmis(z[1]));
  EXPECT_EQ(z[2], 0.0);
  double all[3] = {m, m, m};
  EXPECT_EQ(kel800(3, 2, all, nullptr, nullptr, nullptr, nullptr, &flagged), 0);
  EXPECT_EQ(flagged, 3);
  EXPECT_EQ(kel800(0, 2, all, nullptr, nullptr, nullptr, nullptr, &flagged), 0);
  EXPECT_EQ(flagged, 0);
}

TEST(KelSort, MissingKeysDoNotBreakTheSorts) {
  double m = missing();
  std::vector<double> keys = {3, m, 1, 2, m, 0, 9, 8, 7, 6, 5, 4, m, 2};
  std::vector<double> k = keys;
  EXPECT_EQ(kel801(static_cast<int32_t>(k.size()), k.data(), nullptr, nullptr, nullptr), 0);
  k = keys;
  EXPECT_EQ(kel805(static_cast<int64_t>(k.size()), k.data(), nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace

TEST(KelSort, RadixSortKeepsTiesInTheirGivenOrder) {
  // Keys with many ties, both signs, both zeros and magnitudes that share every digit but one; the
  // expected order comes from a stable comparison sort of the row numbers.
  std::mt19937_64 rng(7);
  std::vector<double> pool = {-3.5, -1e-300, -0.0, 0.0, 1e-300, 0.25, 1.0, 1.0000000000000002, 2.0, 1e300,
                              -1e300, 7.0, -7.0, 0.2500000000000001, HUGE_VAL, -HUGE_VAL, 4.9e-324, -4.9e-324};
  // Kinds of key: 0 the pool and normal values; 1 values at 6 significant digits; 2 keys that agree
  // in their high bits and differ in the last ones (long runs of near keys); 3 runs of near keys of
  // every length around the insertion limit, with ties; 4 every key alike; 5 the levels of a nominal
  // input (long runs of ties); 6 keys that differ only in bits 32 to 41.
  auto key = [&](int kind, int64_t i) -> double {
    switch (kind) {
      case 0: return (i % 3 == 0) ? std::normal_distribution<double>(0, 1)(rng) : pool[rng() % pool.size()];
      case 1: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.6g", std::normal_distribution<double>(0, 1)(rng));
        return std::strtod(buf, nullptr);
      }
      case 2: return std::ldexp(1.0, static_cast<int>(rng() % 3)) * (1.0 + std::ldexp(static_cast<double>(rng() % 4000), -52)) *
                     (rng() % 5 == 0 ? -1.0 : 1.0);
      case 4: return 2.5;
      case 5: return static_cast<double>(1 + rng() % 8);
      case 6: return 1.0 + std::ldexp(static_cast<double>(rng() % 1000), -20);
      default: {
        const int64_t group = static_cast<int64_t>(rng() % 40);
        return (1.0 + static_cast<double>(group)) * (1.0 + std::ldexp(static_cast<double>(rng() % 60), -50));
      }
    }
  };
  // Sizes from none to tens of thousands: the insertion sort, the counting passes and the runs.
  for (int kind = 0; kind < 7; ++kind)
  for (int64_t n : {0, 1, 2, 17, 48, 49, 1000, 5000, 16384, 16385, 40000}) {
    std::vector<double> keys(static_cast<size_t>(n)), rows(keys.size()), c2(keys.size()), c3(keys.size()),
        ones(keys.size(), 1.0);
    for (int64_t i = 0; i < n; ++i) {
      keys[i] = key(kind, i);
      rows[i] = static_cast<double>(i);
      c2[i] = 2.0 * i;
      c3[i] = -1.0 * i;
    }
    if (n > 2) ones[static_cast<size_t>(n) - 1] = 2.0;  // alike but for the last entry: it must move
    std::vector<int64_t> order(keys.size());
    for (int64_t i = 0; i < n; ++i) order[i] = i;
    // -0 before +0: compare the signs of equal zeros too.
    std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
      if (keys[a] != keys[b]) return keys[a] < keys[b];
      return std::signbit(keys[a]) && !std::signbit(keys[b]);
    });
    std::vector<uint64_t> work(static_cast<size_t>(kel_sort_keep_ties_words(n)) + 1);
    std::vector<double> k = keys;
    ASSERT_EQ(kel_sort_keep_ties(n, k.data(), rows.data(), c2.data(), c3.data(), work.data()), 0) << n;
    for (int64_t i = 0; i < n; ++i) {
      ASSERT_EQ(rows[i], static_cast<double>(order[i])) << kind << " " << n << " " << i;
      ASSERT_EQ(std::signbit(k[i]), std::signbit(keys[order[i]])) << i;
      ASSERT_EQ(k[i], keys[order[i]]);
      ASSERT_EQ(c2[i], 2.0 * order[i]);
      ASSERT_EQ(c3[i], -1.0 * order[i]);
    }
    // Sorted once more: keys in order stay where they are, ties included.
    std::vector<double> again = k, rows_again(keys.size());
    for (int64_t i = 0; i < n; ++i) rows_again[i] = static_cast<double>(i);
    EXPECT_TRUE(kel_sort_keep_ties_in_order(n, again.data())) << kind << " " << n;
    ASSERT_EQ(kel_sort_keep_ties(n, again.data(), rows_again.data(), nullptr, nullptr, work.data()), 0);
    for (int64_t i = 0; i < n; ++i) ASSERT_EQ(rows_again[i], static_cast<double>(i)) << kind << " " << n;
    // Companions whose entries are all alike, and alike but for the last one.
    std::vector<double> alike(keys.size(), 1.0);
    k = keys;
    ASSERT_EQ(kel_sort_keep_ties(n, k.data(), alike.data(), ones.data(), nullptr, work.data()), 0) << n;
    for (int64_t i = 0; i < n; ++i) {
      ASSERT_EQ(alike[i], 1.0);
      ASSERT_EQ(ones[i], n > 2 && order[i] == n - 1 ? 2.0 : 1.0) << kind << " " << n << " " << i;
    }
  }
}

// The rows' order without moving a key: a stable sort of the row numbers, the missing rows behind
// in their given order when they are parted off, -0 before +0.  Every kind of key at sizes around
// the insertion sort's and the 8-bit passes' limits; the expected order from std::stable_sort.
TEST(KelSort, RowOrderIsAStableSortWithTheMissingBehind) {
  const double miss = missing(), inf = HUGE_VAL;
  const std::vector<double> hard = {-3.5, -1e-300, -0.0, 0.0, 1e-300, 4.9e-324, -4.9e-324, 2.2250738585072014e-308,
                                    1.0, 1.0000000000000002, 1e300, -1e300, inf, -inf, 7.0, -7.0};
  std::mt19937_64 rng(3);
  std::normal_distribution<double> normal;
  // 0 the hard keys; 1 one value; 2 ascending; 3 descending; 4 the levels of a nominal input; 5
  // keys that agree in their high bits and differ in the last ones (runs of near keys, ties too);
  // 6 every key missing; 7 keys that differ only in the low half of their words (one long run of
  // high halves); 8 normal values to six significant digits (an interval input: few signs and
  // exponents, the words of the commonest ones many); 9 keys in a few thousand sets of equal top 24
  // bits, a few keys a set, that differ below them in bits a 32-bit word's high half holds, in bits it
  // does not and in the last bit alone (ties in the top 50 bits).  Every kind but 6 has a missing key
  // now and then.
  auto key = [&](int kind, int64_t i, int64_t n) -> double {
    if (kind == 6 || (kind != 2 && rng() % 11 == 0)) return miss;
    switch (kind) {
      case 0: return hard[rng() % hard.size()];
      case 1: return 2.5;
      case 2: return i % 97 == 5 ? miss : 0.5 * static_cast<double>(i);
      case 3: return -0.25 * static_cast<double>(i) + static_cast<double>(n);
      case 4: return static_cast<double>(1 + rng() % 8);
      case 7: return 1.0 + std::ldexp(static_cast<double>(rng() % 50), -32);
      case 9:
        return 1.0 + std::ldexp(static_cast<double>(rng() % 4096), -12) +
               std::ldexp(static_cast<double>(rng() % 4), -16) + std::ldexp(static_cast<double>(rng() % 4), -32) +
               std::ldexp(static_cast<double>(rng() % 2), -52);
      case 8: {
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", normal(rng));
        return std::strtod(text, nullptr);
      }
      default: return 1.0 + std::ldexp(static_cast<double>(rng() % 3000), -52);
    }
  };
  for (int path : sort_paths())
  for (int kind = 0; kind < 10; ++kind)
    for (int64_t n : {1, 2, 3, 7, 8, 9, 47, 48, 49, 50, 127, 128, 129, 130, 257, 1000, 1024, 1025, 2048, 10000, 16384,
                      16385, 40000}) {
      const SortPath forced(path);
      std::vector<double> keys(static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i) keys[i] = key(kind, i, n);
      auto is_missing = [&](int64_t r) { return std::memcmp(&keys[r], &miss, 8) == 0; };
      const std::vector<int64_t> expect = stable_rows(keys);
      int64_t expect_missing = 0;
      for (int64_t i = 0; i < n; ++i) expect_missing += is_missing(i) ? 1 : 0;
      std::vector<uint64_t> work(static_cast<size_t>(kel_sort_keep_ties_words(n)), 0xa5a5a5a5a5a5a5a5ULL);
      std::vector<uint32_t> rows(keys.size(), 0xffffffffU);
      const std::vector<double> given = keys;
      int64_t parted = -1;
      const int rc = kel_sort_rows_keep_ties(n, keys.data(), true, rows.data(), work.data(), &parted);
      ASSERT_TRUE(rc == 0 || rc == 2) << kind << " " << n;
      EXPECT_EQ(std::memcmp(keys.data(), given.data(), 8 * keys.size()), 0) << "a key moved";
      EXPECT_EQ(parted, expect_missing) << kind << " " << n;
      for (int64_t i = 0; i < n; ++i) {
        const int64_t got = rc == 2 ? i : static_cast<int64_t>(rows[i]);
        ASSERT_EQ(got, expect[i]) << "path " << path << " kind " << kind << " n " << n << " place " << i;
      }
      // Without parting, a missing key is a NaN: the caller sorts another way.
      if (expect_missing > 0) {
        EXPECT_EQ(kel_sort_rows_keep_ties(n, keys.data(), false, rows.data(), work.data(), &parted), 1);
      }
    }
  // A NaN that is not the missing value is refused with or without parting, wherever it lies
  // (a vector's first or last lane, the tail past the last whole vector).
  for (int path : sort_paths()) {
    const SortPath forced(path);
    for (int64_t n : {5, 8, 9, 200, 3001})
      for (int64_t at : {int64_t{0}, int64_t{2}, int64_t{7}, n - 1}) {
        if (at >= n) continue;
        std::vector<double> nan_keys(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) nan_keys[i] = static_cast<double>((i * 7919) % 1009);
        nan_keys[at] = std::nan("");
        std::vector<uint32_t> rows(nan_keys.size());
        std::vector<uint64_t> work(static_cast<size_t>(kel_sort_keep_ties_words(n)));
        int64_t parted = 0;
        EXPECT_EQ(kel_sort_rows_keep_ties(n, nan_keys.data(), true, rows.data(), work.data(), &parted), 1)
            << path << " " << n << " " << at;
        EXPECT_EQ(kel_sort_rows_keep_ties(n, nan_keys.data(), false, rows.data(), work.data(), &parted), 1)
            << path << " " << n << " " << at;
      }
  }
}

namespace {

// Sorts a node sample's keys keeping their ties and expects the stable order of their rows (the
// missing behind) and `handovers` hand-overs to the passes of 32-bit words.
void expect_node_sample_sorted(const std::vector<double> &keys, int64_t handovers, const std::string &label) {
  const auto n = static_cast<int64_t>(keys.size());
  const std::vector<int64_t> expect = stable_rows(keys);
  std::vector<uint64_t> work(static_cast<size_t>(kel_sort_keep_ties_words(n)));
  std::vector<uint32_t> rows(keys.size());
  int64_t parted = -1;
  const int64_t before = kel_sort_fine_handovers();
  ASSERT_EQ(kel_sort_rows_keep_ties(n, keys.data(), true, rows.data(), work.data(), &parted), 0) << label;
  EXPECT_EQ(kel_sort_fine_handovers() - before, handovers) << label;
  for (int64_t i = 0; i < n; ++i) ASSERT_EQ(static_cast<int64_t>(rows[i]), expect[i]) << label << " place " << i;
}

}  // namespace

// A node sample's keys (under 2^14 rows) are sorted by their own passes, not handed over to the
// slower ones, when their top bits spread them: normal values (a sign and a few exponents: the top
// digits taken jointly, with or without the 11-bit pass below them) and values over hundreds of
// exponents (too many top digits for the joint passes); negative values alone, none missing (the
// in-order test must compare the words of negatives as it does the others').  A fault in those passes that
// disorders or loses words shows as a hand-over, which would otherwise still give the right rows.
// Expected: a stable sort of the rows, the missing behind.
TEST(KelSort, NodeSamplesSortedWithoutHandOver) {
  if (kel_sort_wide_available()) GTEST_SKIP() << "the node samples take the wide vectors";
  const double miss = missing();
  std::mt19937_64 rng(29);
  std::normal_distribution<double> normal;
  for (int kind = 0; kind < 4; ++kind)
    for (int64_t n : {60, 1000, 4000, 4300, 10000, 16384}) {
      std::vector<double> keys(static_cast<size_t>(n));
      for (double &v : keys) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", normal(rng));
        v = kind != 3 && rng() % 50 == 0 ? miss
            : kind == 0     ? std::strtod(text, nullptr)
            : kind == 1     ? normal(rng)
            : kind == 2     ? std::ldexp(normal(rng), static_cast<int>(rng() % 400) - 200)
                            : -std::fabs(normal(rng));
      }
      const std::string label = "kind " + std::to_string(kind) + " n " + std::to_string(n);
      ASSERT_NO_FATAL_FAILURE(expect_node_sample_sorted(keys, 0, label));
    }
}

// A node sample over eight top digits with gaps between them (both signs, four binary exponents 20
// apart), so that no digit's rank is the digit less a constant, whose keys fall into a few hundred
// or tens of thousands of sets of equal top 27 bits (each set two of equal top 50 bits, the keys
// of those differing below them in bits the packed words do not hold, or not at all): the joint
// passes must keep the order of the sets across the top digits, and the sets' words must stay
// apart from those of any other top digit.  A fault shows as a wrong row or a hand-over (but for
// few sets in a sample under 4,096 keys, whose 8-bit passes leave them to the passes of 32-bit
// words).  Expected: a stable sort of the rows, the missing behind.
TEST(KelSort, NodeSamplesOverEightTopDigitsKeepTheirSetsApart) {
  if (kel_sort_wide_available()) GTEST_SKIP() << "the node samples take the wide vectors";
  const double miss = missing();
  std::mt19937_64 rng(53);
  struct Case {
    int sets;
    int64_t n;
    bool fine;  // sorted by the node samples' own passes, not handed over
  };
  for (const Case &c : {Case{200, 3000, false}, Case{200, 6000, true}, Case{200, 10000, true}, Case{200, 16384, true},
                        Case{30000, 3000, true}, Case{30000, 6000, true}, Case{30000, 16384, true}}) {
    const int sets = c.sets;
    const int64_t n = c.n;
    std::vector<double> keys(static_cast<size_t>(n));
    for (double &v : keys) {
      const double sign = rng() % 2 == 0 ? -1.0 : 1.0;
      const int exponent = 20 * static_cast<int>(rng() % 4) - 20;
      const double high = std::ldexp(static_cast<double>(rng() % static_cast<uint64_t>(sets)), -15);
      const double middle = std::ldexp(static_cast<double>(rng() % 2), -30);
      const double low = std::ldexp(static_cast<double>(rng() % 4), -50);
      v = rng() % 50 == 0 ? miss : sign * std::ldexp(1.0 + high + middle + low, exponent);
    }
    const std::string label = "sets " + std::to_string(sets) + " n " + std::to_string(n);
    ASSERT_NO_FATAL_FAILURE(expect_node_sample_sorted(keys, c.fine ? 0 : 1, label));
  }
}

// A node sample whose keys agree in pairs on every bit above the row's place in the packed words
// but differ below it, the later row holding the smaller key: each pair must be found and put in
// key order, whether its two words meet in a block already in order or only when the insertion pass
// moves one of them, and however many such pairs there are (a few, about as many as the sort keeps
// a note of, and many more); every other pair has a third such key.  Each pair shares its top 27 key bits with two other keys, one below
// and one above it, at random rows.  Expected: the rows by their keys' values (all distinct), the
// missing behind in their order.
TEST(KelSort, PairsThatAgreeAboveTheRowBitsAreOrderedHoweverMany) {
  const double miss = missing();
  std::mt19937_64 rng(41);
  for (int path : sort_paths())
    for (int pairs : {0, 1, 100, 250, 255, 256, 257, 260, 600, 2000}) {
      const SortPath forced(path);
      std::vector<double> keys;
      // 6,000 keys 2^-14 apart: each alone in its set of top 27 bits.
      for (int k = 0; k < 6000; ++k) keys.push_back(1.0 + std::ldexp(static_cast<double>(k), -14));
      std::shuffle(keys.begin(), keys.end(), rng);
      for (int t = 0; t < pairs; ++t) {
        const double base = 1.0 + std::ldexp(static_cast<double>(t), -14);
        const double smaller = base + std::ldexp(1.0, -30), larger = smaller + std::ldexp(1.0, -40);
        // The larger of the pair at a random place, the smaller up to 64 rows after it.
        const auto at = static_cast<std::ptrdiff_t>(rng() % (keys.size() + 1));
        keys.insert(keys.begin() + at, larger);
        const auto after = std::min(at + 1 + static_cast<std::ptrdiff_t>(rng() % 64), static_cast<std::ptrdiff_t>(keys.size()));
        keys.insert(keys.begin() + after, smaller);
        auto place = [&](double v) {
          keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(rng() % (keys.size() + 1)), v);
        };
        place(base + std::ldexp(1.0, -20) + std::ldexp(1.0, -33));
        if (t % 2 == 1) place(smaller + std::ldexp(1.0, -41));  // a third key with the pair's bits
      }
      for (int m = 0; m < 100; ++m) keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(rng() % keys.size()), miss);
      const auto n = static_cast<int64_t>(keys.size());
      ASSERT_LE(n, 16384);
      const std::vector<int64_t> expect = stable_rows(keys);
      std::vector<uint64_t> work(static_cast<size_t>(kel_sort_keep_ties_words(n)));
      std::vector<uint32_t> rows(keys.size());
      int64_t parted = -1;
      ASSERT_EQ(kel_sort_rows_keep_ties(n, keys.data(), true, rows.data(), work.data(), &parted), 0) << pairs;
      ASSERT_EQ(parted, 100);
      for (int64_t i = 0; i < n; ++i)
        ASSERT_EQ(static_cast<int64_t>(rows[i]), expect[i]) << "path " << path << " pairs " << pairs << " place " << i;
    }
}

// Keys in order but for one pair of neighbours swapped, at every place within and between the
// packing pass's groups of keys (negatives, zero and positives, none missing): the pass must see the
// disorder.  Expected: the pair's two rows swapped, the others in place.
TEST(KelSort, OnePairOutOfOrderIsSeenAnywhere) {
  for (int64_t n : {20, 2000})
    for (int64_t p = 0; p + 1 < n; p += p < 12 ? 1 : 97) {
      std::vector<double> keys(static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i) keys[i] = 0.5 * static_cast<double>(i - n / 2);
      std::swap(keys[p], keys[p + 1]);
      std::vector<uint64_t> work(static_cast<size_t>(kel_sort_keep_ties_words(n)));
      std::vector<uint32_t> rows(keys.size());
      int64_t parted = -1;
      ASSERT_EQ(kel_sort_rows_keep_ties(n, keys.data(), true, rows.data(), work.data(), &parted), 0) << n << " " << p;
      for (int64_t i = 0; i < n; ++i)
        ASSERT_EQ(static_cast<int64_t>(rows[i]), i == p ? p + 1 : i == p + 1 ? p : i) << n << " " << p << " " << i;
    }
}

// Missing keys in every pattern among the packing pass's groups of four (every group the same
// pattern, a few keys past the last whole group), the known keys ascending but for one pair of
// neighbours among them swapped, a missing key or a group's end often between the two (none
// swapped: the keys in order).  The pass must keep the known keys' words, counts and order test as
// if the missing ones were not there, and put the missing rows behind in their order.  Expected: a
// stable sort of the rows, the missing behind.
TEST(KelSort, MissingKeysInEveryPatternOfAGroupOfFour) {
  const double miss = missing();
  for (int64_t n : {23, 4099, 10003})
    for (int pattern = 0; pattern < 16; ++pattern) {
      std::vector<double> base(static_cast<size_t>(n));
      std::vector<int64_t> known;
      for (int64_t i = 0; i < n; ++i) {
        const bool gone = i < n - 3 && ((pattern >> (i % 4)) & 1) != 0;
        base[i] = gone ? miss : 0.5 * static_cast<double>(i - n / 2);
        if (!gone) known.push_back(i);
      }
      for (int64_t swap = -1; swap + 1 < static_cast<int64_t>(known.size()); swap += swap < 12 ? 1 : 401) {
        std::vector<double> keys = base;
        if (swap >= 0) std::swap(keys[known[swap]], keys[known[swap + 1]]);
        const std::vector<int64_t> expect = stable_rows(keys);
        std::vector<uint64_t> work(static_cast<size_t>(kel_sort_keep_ties_words(n)));
        std::vector<uint32_t> rows(keys.size(), 0xffffffffU);
        int64_t parted = -1;
        const int rc = kel_sort_rows_keep_ties(n, keys.data(), true, rows.data(), work.data(), &parted);
        ASSERT_TRUE(rc == 0 || rc == 2) << n << " " << pattern << " " << swap;
        ASSERT_EQ(parted, n - static_cast<int64_t>(known.size())) << n << " " << pattern;
        for (int64_t i = 0; i < n; ++i)
          ASSERT_EQ(rc == 2 ? i : static_cast<int64_t>(rows[i]), expect[i])
              << "n " << n << " pattern " << pattern << " swap " << swap << " place " << i;
      }
    }
}

// A single pair of keys that agree in the high halves of their words and come with the larger low
// half first, at every place of the sorted rows and among rows of keys of every kind of tie rate: the
// tie pass must find the pair wherever it lies (the neighbours are looked at in blocks) and put it
// in order.  Expected: a stable sort of the rows.
TEST(KelSort, EveryPairOfEqualHighHalvesIsFound) {
  for (int path : sort_paths())
  for (int64_t n : {60, 200, 16384}) {
    const SortPath forced(path);
    for (int64_t place = 0; place + 1 < n; place += n > 1000 ? 997 : 1) {
      // Distinct high halves descending as the rows come (so not in order), but for the pair.
      std::vector<double> keys(static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i) keys[i] = 1.0 + std::ldexp(static_cast<double>(n - i), -20);
      // The pair takes the places place and place + 1 of the sorted keys: rows n-1-place and
      // n-2-place; the one that comes first gets the larger low half.
      const int64_t first = n - 2 - place, second = n - 1 - place;
      const double base = 1.0 + std::ldexp(static_cast<double>(place + 1), -20);
      keys[first] = base + std::ldexp(1.0, -50);
      keys[second] = base;
      std::vector<int64_t> expect(keys.size());
      for (int64_t i = 0; i < n; ++i) expect[i] = i;
      std::stable_sort(expect.begin(), expect.end(), [&](int64_t a, int64_t b) { return keys[a] < keys[b]; });
      ASSERT_EQ(expect[place], second);
      std::vector<uint64_t> work(static_cast<size_t>(kel_sort_keep_ties_words(n)));
      std::vector<uint32_t> rows(keys.size());
      int64_t parted = -1;
      ASSERT_EQ(kel_sort_rows_keep_ties(n, keys.data(), true, rows.data(), work.data(), &parted), 0);
      for (int64_t i = 0; i < n; ++i)
        ASSERT_EQ(static_cast<int64_t>(rows[i]), expect[i]) << "n " << n << " pair at " << place << " place " << i;
    }
  }
}

// Keys in the sort's order are found so (and the work rows left untouched); one key out of order,
// +0 before -0 or a NaN is not.
TEST(KelSort, KeysAlreadyInOrderAreLeftWhereTheyAre) {
  const double inf = HUGE_VAL, nan = std::nan("");
  struct Case {
    std::vector<double> keys;
    bool in_order;
  } cases[] = {
      {{}, true},
      {{-inf, -2, -1e-300, -0.0, 0.0, 4.9e-324, 1, 1, 1, 2, inf}, true},
      {{5, 5, 5, 5}, true},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
        31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, -1},
       false},
      {{-1.0, 0.0, -0.0, 1.0}, false},
      {{1, 2, nan}, false},
      {{nan, 1, 2}, false},
      {{2, 1}, false},
  };
  for (const Case &c : cases) {
    const auto n = static_cast<int64_t>(c.keys.size());
    EXPECT_EQ(kel_sort_keep_ties_in_order(n, c.keys.data()), c.in_order) << n;
    if (!c.in_order) continue;
    std::vector<double> k = c.keys, rows(c.keys.size());
    for (int64_t i = 0; i < n; ++i) rows[i] = static_cast<double>(i);
    std::vector<uint64_t> work(static_cast<size_t>(kel_sort_keep_ties_words(n)) + 1, 0xabcdefULL);
    ASSERT_EQ(kel_sort_keep_ties(n, k.data(), rows.data(), nullptr, nullptr, work.data()), 0);
    if (n > 0) {
      EXPECT_EQ(std::memcmp(k.data(), c.keys.data(), 8 * c.keys.size()), 0);
    }
    for (int64_t i = 0; i < n; ++i) EXPECT_EQ(rows[i], static_cast<double>(i));
    for (uint64_t u : work) EXPECT_EQ(u, 0xabcdefULL);
  }
}

TEST(KelSort, RadixSortLeavesNaNKeysToTheCaller) {
  double keys[4] = {3, std::nan(""), 1, 2};
  double rows[4] = {0, 1, 2, 3};
  std::vector<uint64_t> words(static_cast<size_t>(kel_sort_keep_ties_words(4)));
  uint64_t *work = words.data();
  EXPECT_EQ(kel_sort_keep_ties(4, keys, rows, nullptr, nullptr, work), 1);
  EXPECT_EQ(keys[0], 3);
  EXPECT_EQ(keys[2], 1);
  EXPECT_EQ(std::vector<double>(rows, rows + 4), (std::vector<double>{0, 1, 2, 3}));
  // Without the NaN the same call sorts.
  keys[1] = 0;
  EXPECT_EQ(kel_sort_keep_ties(4, keys, rows, nullptr, nullptr, work), 0);
  EXPECT_EQ(std::vector<double>(keys, keys + 4), (std::vector<double>{0, 1, 2, 3}));
  EXPECT_EQ(std::vector<double>(rows, rows + 4), (std::vector<double>{1, 2, 3, 0}));
}

// Row numbers as doubles at every length up to a few vectors and their tails, with the numbers
// whose top bit is set (a signed conversion would take them below zero) among them.
TEST(KelSort, RowsAsDoublesAreTheRowNumbersAtEveryBit) {
  const uint32_t values[] = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu, 12345, 0xC0000000u};
  const double want[] = {0, 1, 2147483647.0, 2147483648.0, 2147483649.0, 4294967294.0, 4294967295.0, 12345,
                         3221225472.0};
  constexpr int64_t kValues = sizeof(values) / sizeof(values[0]);
  for (int path : sort_paths()) {
    const SortPath forced(path);
    for (int64_t n = 1; n <= 3 * kValues; ++n) {
      std::vector<uint32_t> rows(static_cast<size_t>(n));
      std::vector<double> out(rows.size() + 1, 99.0);
      for (int64_t i = 0; i < n; ++i) rows[i] = values[(i * 5 + n) % kValues];
      kel_rows_as_doubles(n, rows.data(), out.data());
      for (int64_t i = 0; i < n; ++i)
        ASSERT_EQ(std::bit_cast<uint64_t>(out[i]), std::bit_cast<uint64_t>(want[(i * 5 + n) % kValues]))
            << path << " " << n << " " << i;
      EXPECT_EQ(out[n], 99.0) << "written past the rows: " << n;
    }
  }
}

// The gathers of a sort's order on either path: whole vectors, two at a time, and the tail, with
// entries of every bit pattern (a NaN, -0) carried as they are.
TEST(KelSort, GathersOfTheOrderCarryEveryEntry) {
  const double nan = std::nan("7");
  for (int path : sort_paths()) {
    const SortPath forced(path);
    for (int64_t n : {1, 7, 8, 9, 15, 16, 17, 31, 33, 1001}) {
      std::vector<uint32_t> rows(static_cast<size_t>(n));
      std::vector<double> from(rows.size()), to(rows.size(), 99.0), as_doubles(rows.size());
      for (int64_t i = 0; i < n; ++i) {
        rows[i] = static_cast<uint32_t>((i * 37 + 11) % n);
        from[i] = i % 5 == 0 ? nan : i % 5 == 1 ? -0.0 : static_cast<double>(i) + 0.25;
      }
      kel_gather_rows(n, rows.data(), from.data(), to.data());
      kel_rows_as_doubles(n, rows.data(), as_doubles.data());
      std::vector<double> by_order(rows.size(), 99.0);
      kel_gather_by_order(n, as_doubles.data(), from.data(), by_order.data());
      for (int64_t i = 0; i < n; ++i) {
        ASSERT_EQ(std::memcmp(&to[i], &from[rows[i]], 8), 0) << path << " " << n << " " << i;
        ASSERT_EQ(std::memcmp(&by_order[i], &from[rows[i]], 8), 0) << path << " " << n << " " << i;
        ASSERT_EQ(as_doubles[i], static_cast<double>(rows[i])) << path << " " << n << " " << i;
      }
    }
  }
}
