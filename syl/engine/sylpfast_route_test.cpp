// A block's rows routed by a packed node table, against a walk written out here from what each
// node means: a cut's comparison, a missing value's branch, a class counted at its end, the
// general way; and, with a memo of the last pass's walks, each row's start (the root, where it
// ended, the end it stays at, the dropping node above it), the ends remembered for the next pass
// and the rows outside a tree's bag.
#define DSUP_MODULE "sylrdayt"
#include "syl/engine/sylpfast_int.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace syl_pfast;

constexpr int32_t kColumns = 4;  // x0, x1, x2 and the class at 3
constexpr int32_t kCapacity = 16;

double missing() {
  const uint64_t bits = 0xFFFF000000000001ull;
  return __builtin_bit_cast(double, bits);
}

// What a node of the hand-made tree is.
struct Shape {
  int8_t state = kUnknown;
  int8_t how = kOneCutLt;
  int32_t column = -1;
  double cut = 0;
  int32_t first_child = 0;
  int32_t branches = 2;
  int32_t unplaced = 1;
  bool counts = false;  // a feeding end that counts the row's class (of 3)
};

// The tree (node 0 unused):
//   1: x0 < 5 -> 2 | 3
//   2: x1 <= 0 -> 4 | 5, a missing x1 the general way
//   3: x2 >= 2 -> 6 | 7, a missing x2 to 7
//   4: feeds; 5: x0 > 2 -> 8 | 9 (children all plain ends); 6: drops; 7: counts the class
//   8: feeds; 9: drops
//  10: x1 < 1 -> 11 | 12, a child a counting end; 11: feeds; 12: counts (a split not reached from 1)
//  13: x2 < 0 -> 14 | 15; 14: x0 < 1 -> 4 | 5 (a walk from 13 may take three steps); 15 feeds
std::vector<Shape> tree() {
  std::vector<Shape> s(kCapacity);
  auto split = [&](int32_t id, int8_t how, int32_t column, double cut, int32_t child, int32_t unplaced) {
    s[id].state = kSplit;
    s[id].how = how;
    s[id].column = column;
    s[id].cut = cut;
    s[id].first_child = child;
    s[id].unplaced = unplaced;
  };
  split(1, kOneCutLt, 0, 5, 2, 1);
  split(2, kOneCutLe, 1, 0, 4, 0);
  split(3, kOneCutGe, 2, 2, 6, 2);
  split(5, kOneCutGt, 0, 2, 8, 1);
  split(10, kOneCutLt, 1, 1, 11, 1);
  split(13, kOneCutLt, 2, 0, 14, 2);
  split(14, kOneCutLt, 0, 1, 4, 1);
  for (int32_t id : {4, 8, 11, 15}) s[id].state = kFeed;
  for (int32_t id : {6, 9}) s[id].state = kDrop;
  for (int32_t id : {7, 12}) {
    s[id].state = kFeed;
    s[id].counts = true;
  }
  return s;
}

// Where a row walking from `id` ends: the end, or -1 the general way; a counting end's class.
int32_t walk(const std::vector<Shape> &s, int32_t id, const double *row, int16_t *cls) {
  for (;;) {
    const Shape &n = s[id];
    if (n.state == kFeed || n.state == kDrop) {
      if (n.counts) {
        const double y = row[3];
        *cls = static_cast<int16_t>(y >= 0 && y < 3 ? static_cast<int32_t>(y) : -1);
      }
      return id;
    }
    if (n.state != kSplit) return -1;
    const double v = row[n.column];
    int32_t b = n.unplaced;
    if (!vek_is_missing_bits(__builtin_bit_cast(uint64_t, v))) {
      bool left = false;
      switch (n.how) {
        case kOneCutLt: left = v < n.cut; break;
        case kOneCutLe: left = v <= n.cut; break;
        case kOneCutGe: left = v >= n.cut; break;
        default: left = v > n.cut; break;
      }
      b = left ? 1 : 2;
    }
    if (b == 0) return -1;
    id = n.first_child + b - 1;
  }
}

struct Packed {
  Table t{};
  double counts[3] = {};
  explicit Packed(const std::vector<Shape> &s) {
    t.capacity = kCapacity;
    t.first = 1;
    t.nodes = static_cast<Node *>(dsup_alloc(static_cast<int64_t>(sizeof(Node)) * kCapacity));
    for (int32_t id = 1; id < kCapacity; ++id) {
      Node &n = t.nodes[id];
      n.state = s[id].state;
      n.how = s[id].how;
      n.column = s[id].counts ? 3 : s[id].column;
      n.cut = s[id].cut;
      n.first_child = s[id].first_child;
      n.unplaced = s[id].unplaced;
      n.route.branches = s[id].state == kSplit ? s[id].branches : 0;
      if (s[id].counts) {
        n.counts = counts;
        n.classes = 3;
      }
    }
    EXPECT_TRUE(pack_table(t));
  }
  ~Packed() { free_table(t); }
};

// Rows whose values fall on either side of each cut, on it, missing now and then; classes in
// and out of range.
std::vector<double> rows_of(int64_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<double> rows(count * kColumns);
  const double picks[] = {-1, 0, 0.5, 1, 2, 3, 4.5, 5, 7};
  for (int64_t k = 0; k < count; ++k) {
    for (int32_t c = 0; c < 3; ++c) rows[k * kColumns + c] = rng() % 23 == 0 ? missing() : picks[rng() % 9];
    rows[k * kColumns + 3] = static_cast<double>(static_cast<int32_t>(rng() % 5) - 1);
  }
  return rows;
}

}  // namespace

// Only the splits whose children are all plain ends are marked so: not one with a counting end,
// a split or a node the table does not describe below it.
TEST(SylPassRoute, SplitsWithOnlyPlainEndsBelowAreMarked) {
  const std::vector<Shape> s = tree();
  Packed p(s);
  for (int32_t id = 1; id < kCapacity; ++id) EXPECT_EQ(p.t.hops[id].ends_below, id == 5) << id;
}

// Each row ends where the written-out walk ends it, from the root or from a remembered start, a
// run of rows or many, one thread or several; the memo then holds each row's end (0 the general
// way), and the tallies count the rows started, ended above and left outside the bag.
TEST(SylPassRoute, RowsEndAsTheirWalksEnd) {
  const std::vector<Shape> s = tree();
  Packed p(s);
  // A memo's starts by node: 0 the root; 1 walk from there; kEndsThere; kEndsAbove (above[] the
  // dropping node the row ends at).
  uint8_t starts[kCapacity] = {};
  int32_t above[kCapacity] = {};
  starts[2] = 1;    // a split: walks from there
  starts[5] = 1;    // a split with plain ends below
  starts[3] = 1;
  starts[13] = 1;   // its first child a split
  starts[7] = 1;    // a counting end: its class read again
  starts[4] = kEndsThere;
  starts[8] = kEndsThere;
  starts[9] = kEndsThere;
  starts[10] = kEndsAbove;
  above[10] = 6;
  starts[11] = kEndsAbove;
  above[11] = 9;
  // Remembered ends a row may have: none, nodes of each start, out of the table's range.
  const int32_t remembered[] = {0, 2, 5, 3, 13, 7, 4, 8, 9, 10, 11, 6, 12, 1, -3, kCapacity, kCapacity + 40};
  struct Case {
    const char *what;
    int64_t count;
    bool memo;
    bool bags;
    int32_t threads;
    int32_t ended = 0;  // stretches of this many rows that all end at once, every other stretch
  };
  const Case cases[] = {
      {"from the root, a short run", 37, false, false, 1},
      {"from the root, runs of rows", 1500, false, false, 1},
      {"remembered, a short run", 41, true, false, 1},
      {"remembered, runs of rows", 3001, true, false, 1},
      {"remembered, bagged", 2999, true, true, 1},
      {"remembered, several threads", 20000, true, false, 4},
      {"remembered, whole runs of rows", 4 * 256, true, false, 1},
      {"remembered, long stretches end at once", 4900, true, false, 1, 700},
      {"bagged, long stretches end at once", 4900, true, true, 1, 700},
  };
  for (const Case &c : cases) {
    std::vector<double> rows = rows_of(c.count, static_cast<uint32_t>(c.count));
    std::mt19937 rng(7);
    std::vector<int32_t> memo(c.count);
    for (int64_t k = 0; k < c.count; ++k) {
      memo[k] = remembered[rng() % (sizeof remembered / sizeof remembered[0])];
      if (c.ended > 0 && (k / c.ended) % 2 == 0) memo[k] = 4;  // kEndsThere
    }
    const int64_t words = (c.count + 64 + 63) / 64;
    std::vector<uint64_t> bags(words);
    for (uint64_t &b : bags) b = (uint64_t{rng()} << 32) | rng();
    const int64_t first = 5;  // the block's first row is observation 5 of the bags
    // Expected, row by row.
    std::vector<int32_t> want(c.count), want_memo(c.count);
    std::vector<int16_t> want_cls(c.count, -7);
    int64_t want_started = 0, want_above = 0, want_outside = 0, want_general = 0;
    for (int64_t k = 0; k < c.count; ++k) {
      const double *row = rows.data() + k * kColumns;
      want_memo[k] = memo[k];
      if (c.bags && ((bags[(first + k) >> 6] >> ((first + k) & 63)) & 1) == 0) {
        want[k] = 1;
        ++want_outside;
        continue;
      }
      const int32_t was = memo[k];
      const uint8_t start = c.memo && was >= 1 && was < kCapacity ? starts[was] : 0;
      want_started += start != 0;
      if (start == kEndsThere || start == kEndsAbove) {
        want[k] = start == kEndsThere ? was : above[was];
        want_above += start == kEndsAbove;
        continue;
      }
      want[k] = walk(s, start == 1 ? was : 1, row, &want_cls[k]);
      want_general += want[k] < 1;
      want_memo[k] = want[k] >= 1 ? want[k] : 0;
    }
    std::vector<int32_t> ends(c.count, -9);
    std::vector<int16_t> cls(c.count, -7);
    const Remembered r{memo.data(), starts, 0, nullptr, above, c.bags ? bags.data() : nullptr, words, first};
    const int64_t started0 = syl_pass_remembered_starts, above0 = syl_pass_ended_above, outside0 = syl_pass_rows_out_of_bag;
    const int32_t root = 1;
    const int64_t general = route_block(p.t.nodes, p.t.hops, kCapacity, &root, 1, rows.data(), c.count,
                                        kColumns, c.threads, ends.data(), cls.data(), 0, nullptr, nullptr, nullptr,
                                        c.memo ? &r : nullptr);
    EXPECT_EQ(general, want_general) << c.what;
    int64_t wrong = 0;
    for (int64_t k = 0; k < c.count; ++k) {
      const bool counted = want[k] == 7 || want[k] == 12;
      if (ends[k] != want[k] || (counted && cls[k] != want_cls[k]) || (c.memo && memo[k] != want_memo[k])) {
        if (++wrong <= 5)
          ADD_FAILURE() << c.what << ": row " << k << " ends " << ends[k] << " (want " << want[k] << "), class " << cls[k]
                        << " (" << want_cls[k] << "), remembered " << memo[k] << " (" << want_memo[k] << ")";
      }
    }
    EXPECT_EQ(wrong, 0) << c.what;
    EXPECT_EQ(syl_pass_remembered_starts - started0, c.memo ? want_started : 0) << c.what;
    EXPECT_EQ(syl_pass_ended_above - above0, c.memo ? want_above : 0) << c.what;
    EXPECT_EQ(syl_pass_rows_out_of_bag - outside0, c.memo ? want_outside : 0) << c.what;
    // The cases of many rows reach what they are for: the general way, and with a memo each kind
    // of start.
    if (c.count >= 1000) {
      EXPECT_GT(want_general, 0) << c.what;
    }
    if (c.memo) {
      EXPECT_GT(want_started, c.count / (c.bags ? 4 : 2)) << c.what;
      EXPECT_GT(want_above, 0) << c.what;
    }
    if (c.bags) {
      EXPECT_GT(want_outside, c.count / 4) << c.what;
    }
  }
}
