// Node samples and the within-node sampling policy on a small tree: the block layout, the rows a
// sample keeps (and refuses past its capacity), the sort of a sample for a search with its codes
// 54, 55 and 56, the class factors, the decision per node size, the balanced quotas and the
// deterministic take and part rules.  Expected values are worked by hand from the rules.
#include <gtest/gtest.h>

#include <algorithm>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsup/vekds.h"
#include "host/host.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelregn.h"
#include "kel/tree/kelnode.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltree_testutil.h"
#include "syl/tasks/sylsmpo.h"
#include "syl/tasks/syltn.h"
#include "syl/tasks/syltsmp.h"

namespace {

using syltree::Vars;
using syltree::with_tree;

const int64_t kHeader = static_cast<int64_t>(kel731(sizeof(SylSampleTask)));
const double kMissing = std::bit_cast<double>(VEK_MISSING_BITS);  // the host's missing value

// A sample in a block of its own with 64 guard bytes behind it.
struct Sample {
  std::vector<double> block;
  SylSampleTask *t = nullptr;
  int64_t bytes = 0;
  Sample(int64_t capacity, uint32_t flags, int32_t freq, int32_t treatment, int32_t input, int32_t target,
         int32_t fifth) {
    EXPECT_EQ(syl483(capacity, flags, &bytes), 0);
    block.assign(static_cast<size_t>(bytes / 8 + 8), -7.0);
    t = reinterpret_cast<SylSampleTask *>(block.data());
    EXPECT_EQ(syl490(t, bytes, 3, flags, capacity, freq, treatment, input, target, fifth, 1), 0);
  }
  bool guard_intact() const {
    for (size_t i = static_cast<size_t>(bytes / 8); i < block.size(); ++i)
      if (block[i] != -7.0) return false;
    return true;
  }
  std::vector<double> array(int which) const {  // 0 weights, 1 input, 2 target
    int64_t n = 0;
    double *w = nullptr, *x = nullptr, *y = nullptr;
    EXPECT_GE(syl486(t, &n, &w, nullptr, &x, &y, nullptr), 0);
    const double *a = which == 0 ? w : which == 1 ? x : y;
    return std::vector<double>(a, a + n);
  }
};

TEST(SylNodeSample, LayoutAndRowsKept) {
  // Bytes: the header and one capacity x 8 array per present array, the weights always.
  struct Case {
    int64_t capacity;
    uint32_t flags;
    int rc;
    int64_t bytes;
  } cases[] = {
      {10, 0x60, 0, kHeader + 3 * 80},
      {10, 0x64, 0, kHeader + 3 * 80},         // a frequency variable adds no array
      {10, 0x7C, 0, kHeader + 5 * 80},         // all five arrays
      {3, 0x100, 0, kHeader + 2 * 24},         // a supplied target still has its array
      {0, 0x60, -323, 0},
      {int64_t{1} << 50, 0x60, -374, 0},
  };
  for (const Case &c : cases) {
    int64_t bytes = 0;
    EXPECT_EQ(syl483(c.capacity, c.flags, &bytes), c.rc) << c.capacity;
    if (c.rc == 0) {
      EXPECT_EQ(bytes, c.bytes) << c.flags;
    }
  }
  vekhost::clear_conditions();
  // Rows of positions 1..5 (row layout): weight = frequency x multiplier, the raw values kept.
  Sample s(3, 0x7C, 1, 2, 3, 4, 5);
  const double rows[3][5] = {{2, 1, 0.5, 7, 9}, {0.5, 0, 1.5, 8, 10}, {3, 1, kMissing, 9, 11}};
  for (const auto &row : rows) ASSERT_EQ(syl480(s.t, 5, row, 4.0), 0);
  EXPECT_EQ(s.array(0), (std::vector<double>{8, 2, 12}));
  EXPECT_EQ(s.array(2), (std::vector<double>{7, 8, 9}));
  int64_t stored = 0;
  uint32_t flags = 0;
  int32_t positions[5] = {};
  int32_t count = 0;
  ASSERT_EQ(syl487(s.t, nullptr, nullptr, nullptr, &stored, &flags), 0);
  EXPECT_EQ(stored, 3);
  EXPECT_EQ(flags, 0x7Eu);
  ASSERT_EQ(syl489(s.t, 5, positions, &count, nullptr), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(std::vector<int32_t>(positions, positions + 5), (std::vector<int32_t>{1, 4, 3, 5, 2}));
  // A row past the capacity is refused and nothing is written behind the block.
  EXPECT_EQ(syl480(s.t, 5, rows[0], 1.0), -388);
  EXPECT_TRUE(s.guard_intact());
  EXPECT_EQ(syl493(s.t, 4), -388);  // a size beyond the rows stored
  // Without a frequency variable the weight is the multiplier; a supplied target is stored.
  Sample u(2, 0x160, -1, -1, 1, -1, -1);
  ASSERT_EQ(syl481(u.t, 5, rows[0], 2.5, 42.0), 0);
  ASSERT_EQ(syl480(u.t, 5, rows[1], 1.5), 0);
  EXPECT_EQ(u.array(0), (std::vector<double>{2.5, 1.5}));
  EXPECT_EQ(u.array(2), (std::vector<double>{42.0, SYL_TSMP_NO_TARGET}));
  double *treatment = nullptr;
  EXPECT_EQ(syl486(u.t, nullptr, nullptr, &treatment, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(treatment, nullptr);
  vekhost::clear_conditions();
}

// A copy reads as its sample: the header, the rows stored in every array and the bytes behind the
// arrays; the arrays' places past the rows stored are left as the room had them.
TEST(SylNodeSample, CopyTakesTheRowsStoredAndTheBytesBehind) {
  int64_t bytes = 0;
  ASSERT_EQ(syl483(6, 0x7C, &bytes), 0);
  const int64_t block_bytes = bytes + 40;  // 40 bytes behind the five arrays
  std::vector<double> block(static_cast<size_t>(block_bytes / 8), -7.0);
  auto *t = reinterpret_cast<SylSampleTask *>(block.data());
  ASSERT_EQ(syl490(t, block_bytes, 3, 0x7C, 6, 1, 2, 3, 4, 5, 1), 0);
  const double rows[3][5] = {{2, 1, 0.5, 7, 9}, {0.5, 0, 1.5, 8, 10}, {3, 1, kMissing, 9, 11}};
  for (const auto &row : rows) ASSERT_EQ(syl480(t, 5, row, 4.0), 0);
  for (int64_t i = bytes / 8; i < block_bytes / 8; ++i) block[static_cast<size_t>(i)] = 100.0 + static_cast<double>(i);
  std::vector<double> room(block.size() + 1, -5.0);
  ASSERT_EQ(syl_tsmp_copy(t, room.data(), block_bytes + 8), 0);
  auto *c = reinterpret_cast<SylSampleTask *>(room.data());
  EXPECT_EQ(std::memcmp(c, t, static_cast<size_t>(kHeader)), 0);
  const int64_t offsets[] = {t->weight_offset, t->target_offset, t->input_offset, t->treatment_offset, t->fifth_offset};
  for (int64_t off : offsets) {
    ASSERT_GT(off, 0);
    const size_t at = static_cast<size_t>(off / 8);
    EXPECT_EQ(std::memcmp(&room[at], &block[at], 3 * 8), 0) << off;
    for (size_t i = 3; i < 6; ++i) EXPECT_EQ(room[at + i], -5.0) << off << " " << i;
  }
  for (size_t i = static_cast<size_t>(bytes / 8); i < block.size(); ++i) EXPECT_EQ(room[i], block[i]) << i;
  EXPECT_EQ(room.back(), -5.0);
  int64_t n = 0;
  double *w = nullptr, *x = nullptr, *y = nullptr;
  ASSERT_EQ(syl486(c, &n, &w, nullptr, &x, &y, nullptr), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::vector<double>(w, w + 3), (std::vector<double>{8, 2, 12}));
  EXPECT_EQ(std::vector<double>(y, y + 3), (std::vector<double>{7, 8, 9}));
  // Too little room, or a block that is not a sample: nothing is copied.
  std::vector<double> small(block.size(), -5.0);
  EXPECT_EQ(syl_tsmp_copy(t, small.data(), block_bytes - 8), -387);
  EXPECT_EQ(small[0], -5.0);
  t->header.type_tag ^= 1;
  EXPECT_EQ(syl_tsmp_copy(t, small.data(), block_bytes), -390);
  EXPECT_EQ(small[0], -5.0);
  vekhost::clear_conditions();
}

// Rows handed over together are stored as one call per row stores them: the same block, byte for
// byte, and the same refusal past the capacity.
TEST(SylNodeSample, RowsTogetherAsOneByOne) {
  // Rows of positions 1..5; the rows picked are 0, 2, 3 and 5.
  const double rows[6][5] = {{2, 1, 0.5, 7, 9},  {9, 9, 9, 9, 9},      {0.5, 0, 1.5, 8, 10},
                             {3, 1, kMissing, 9, 11}, {9, 9, 9, 9, 9}, {4, 0, -2, 6, 12}};
  const int32_t picked[] = {0, 2, 3, 5};
  const double each[] = {1.0, 2.0, 0.5, 3.0};
  struct Case {
    const char *name;
    int64_t capacity;
    uint32_t flags;
    int32_t freq, treatment, input, target, fifth;
    bool per_row;  // a multiplier of each row, else 4.0 for all
    int rc;
  } cases[] = {
      {"all five arrays", 4, 0x7C, 1, 2, 3, 4, 5, false, 0},
      {"frequency and a multiplier of each row", 5, 0x64, 1, -1, 3, 4, -1, true, 0},
      {"no frequency, each row's multiplier", 4, 0x60, -1, -1, 3, 4, -1, true, 0},
      {"a supplied target not given", 4, 0x160, -1, -1, 3, -1, -1, false, 0},
      {"past the capacity", 3, 0x7C, 1, 2, 3, 4, 5, true, -388},
  };
  for (const Case &c : cases) {
    Sample one(c.capacity, c.flags, c.freq, c.treatment, c.input, c.target, c.fifth);
    Sample together(c.capacity, c.flags, c.freq, c.treatment, c.input, c.target, c.fifth);
    int rc = 0;
    for (int i = 0; i < 4 && rc == 0; ++i) rc = syl480(one.t, 5, rows[picked[i]], c.per_row ? each[i] : 4.0);
    EXPECT_EQ(rc, c.rc) << c.name;
    EXPECT_EQ(syl_tsmp_accumulate_rows(together.t, &rows[0][0], 5, picked, 4, 4.0, c.per_row ? each : nullptr), c.rc)
        << c.name;
    EXPECT_EQ(std::memcmp(one.block.data(), together.block.data(), one.block.size() * 8), 0) << c.name;
    EXPECT_TRUE(together.guard_intact()) << c.name;
  }
  vekhost::clear_conditions();
  // By hand: weight = frequency x the row's multiplier; the input and target as the rows hold them.
  Sample s(5, 0x64, 1, -1, 3, 4, -1);
  ASSERT_EQ(syl_tsmp_accumulate_rows(s.t, &rows[0][0], 5, picked, 4, 1.0, each), 0);
  EXPECT_EQ(s.array(0), (std::vector<double>{2, 1, 1.5, 12}));
  const std::vector<double> x = s.array(1);
  EXPECT_EQ(x[0], 0.5);
  EXPECT_EQ(x[1], 1.5);
  EXPECT_EQ(std::bit_cast<uint64_t>(x[2]), VEK_MISSING_BITS);
  EXPECT_EQ(x[3], -2);
  EXPECT_EQ(s.array(2), (std::vector<double>{7, 8, 9, 6}));
  // None at all stores nothing; a block of another kind is refused.
  EXPECT_EQ(syl_tsmp_accumulate_rows(s.t, &rows[0][0], 5, picked, 0, 1.0, nullptr), 0);
  EXPECT_EQ(s.array(0).size(), 4u);
  std::vector<double> other(16, 0.0);
  EXPECT_EQ(syl_tsmp_accumulate_rows(reinterpret_cast<SylSampleTask *>(other.data()), &rows[0][0], 5, picked, 4,
                                     1.0, nullptr),
            -390);
  vekhost::clear_conditions();
}

// The sort for a search on input X1 (position 2): a nominal or interval input, its policy, and the
// minimum category size.
struct SortCase {
  const char *name;
  int32_t level;     // 0 nominal, 2 interval
  int32_t policy;
  int32_t mincat;
  std::vector<double> x, w;
  int rc;
  int64_t known, usable;
  int32_t levels;
  std::vector<double> x_after, w_after;  // the first usable rows (interval: sorted known rows)
};

TEST(SylNodeSample, SortedAndTrimmedForASearch) {
  const std::vector<double> unit(13, 1.0);
  const SortCase cases[] = {
      {"interval, missing rows behind", 2, 3, 5, {3, kMissing, 1, 2, kMissing}, {1, 2, 3, 4, 5}, 0, 3, 3,
       INT32_MAX, {1, 2, 3}, {3, 4, 1}},
      {"interval, all missing", 2, 3, 5, {kMissing, kMissing}, {1, 1}, 54, 0, 0, 0, {}, {}},
      // Levels 0 (missing) x2, 1 x5, 2 x2, 3 x4 under policy 2: level 2 pools into the missing level.
      {"nominal policy 2 pools rare levels", 0, 2, 3, {3, 1, 2, 0, 1, 3, 1, 2, 3, 0, 1, 3, 1},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 0, 13, 13, 3,
       {0, 0, 0, 0, 1, 1, 1, 1, 1, 3, 3, 3, 3}, {}},
      // Without a missing level the pooled rows make one.
      {"nominal policy 2, new missing level", 0, 2, 3, {1, 2, 1, 3, 3, 1, 2, 3, 1, 1, 3},
       std::vector<double>(11, 1.0), 0, 11, 11, 3, {0, 0, 1, 1, 1, 1, 1, 3, 3, 3, 3}, {}},
      // First-branch policy 6 is for ordered inputs: a nominal input searches its missing values (2).
      {"nominal policy 6 as 2", 0, 6, 3, {1, 2, 1, 3, 3, 1, 2, 3, 1, 1, 3}, std::vector<double>(11, 1.0), 0, 11, 11,
       3, {0, 0, 1, 1, 1, 1, 1, 3, 3, 3, 3}, {}},
      // Another policy keeps only the levels of 3 rows or more, at the front.
      {"nominal policy 3 drops rare levels", 0, 3, 3, {1, 2, 1, 3, 3, 1, 2, 3, 1, 1, 3},
       std::vector<double>(11, 1.0), 0, 11, 9, 2, {1, 1, 1, 1, 1, 3, 3, 3, 3}, {}},
      {"nominal one level", 0, 3, 1, {2, 2, 2, 2}, {1, 1, 1, 1}, 56, 4, 4, 1, {}, {}},
      // Kept rows weighing 3 < twice the leaf size (2): too little data.
      {"too little weight", 2, 3, 5, {1, 2, kMissing, 3}, {1, 1, 5, 1}, 55, 3, 3, INT32_MAX, {}, {}},
  };
  for (const SortCase &c : cases) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      ctx->tgen->minimum_category_size = c.mincat;
      ctx->tgen->split_size = 2;
      ctx->tgen->leaf_size = 2;
      ASSERT_GE(kel688(ctx->variable_set, 2, c.level), 0);
      ASSERT_EQ(kel684(ctx->variable_set, 2, c.policy), 0);
      const int64_t n = static_cast<int64_t>(c.x.size());
      Sample s(n, 0x60, -1, -1, 2, 1, -1);
      for (int64_t i = 0; i < n; ++i) {
        const double row[2] = {static_cast<double>(i), c.x[static_cast<size_t>(i)]};  // target = row number
        ASSERT_EQ(syl480(s.t, 2, row, c.w[static_cast<size_t>(i)]), 0);
      }
      int64_t before = -1, known = -1, usable = -1;
      int32_t levels = -1, levels2 = -1;
      EXPECT_EQ(syl491(ctx, s.t, &before, &known, &usable, &levels, &levels2), c.rc) << c.name;
      EXPECT_EQ(before, n) << c.name;
      EXPECT_EQ(known, c.known) << c.name;
      EXPECT_EQ(usable, c.usable) << c.name;
      EXPECT_EQ(levels, c.levels) << c.name;
      if (c.level == 0) {
        EXPECT_EQ(levels2, c.levels) << c.name;
      }
      if (!c.x_after.empty()) {
        std::vector<double> x = s.array(1), w = s.array(0), y = s.array(2);
        ASSERT_EQ(static_cast<int64_t>(x.size()), c.usable) << c.name;
        x.resize(c.x_after.size());
        EXPECT_EQ(x, c.x_after) << c.name;
        if (!c.w_after.empty()) {
          w.resize(c.w_after.size());
          EXPECT_EQ(w, c.w_after) << c.name;
        }
        // Every row's weight and target moved with it: the target is the row number, the weight
        // the case's weight of that row.
        for (size_t i = 0; i < x.size(); ++i)
          EXPECT_EQ(w[i], c.w[static_cast<size_t>(y[i])]) << c.name << " row " << i;
      }
      if (c.rc == 54) {
        EXPECT_EQ(s.array(0).size(), c.x.size());  // the size is kept
      }
    });
  }
}

// The training pool the policies and the class factors take their arrays from.
void make_pool(KelContext *ctx) {
  ctx->tgen->memory_size = 4096;  // KiB
  ASSERT_EQ(syl_rday_make_pool(ctx, nullptr, nullptr), 0);
}

// The sorts' settings: levels of three rows or more, splits of two, and the search input's level
// and missing-value policy.
void sort_settings(KelContext *ctx, int32_t level, int32_t policy) {
  ctx->tgen->minimum_category_size = 3;
  ctx->tgen->split_size = 2;
  ctx->tgen->leaf_size = 2;
  ASSERT_GE(kel688(ctx->variable_set, 2, level), 0);
  ASSERT_EQ(kel684(ctx->variable_set, 2, policy), 0);
}

// Class statistics of a node from (class, weight) pairs.
void give_classes(KelContext *ctx, int32_t id, const std::vector<double> &weights) {
  void *stats = nullptr;
  ASSERT_EQ(kel155(syltree::node(ctx, id), KEL_SUB_TARGET_STATS, 0, &stats), 0);
  auto *s = static_cast<KelClassNodeStats *>(stats);
  ASSERT_EQ(kel48b(s, 0), 0);
  for (size_t c = 0; c < weights.size(); ++c)
    if (weights[c] > 0) {
      ASSERT_EQ(kel48a(s, weights[c], weights[c], static_cast<int32_t>(c), 0, -1, -1, nullptr), 0);
    }
}

// A pool, the root's classes of weights 30 and 20, and the sorts' settings of `level` and `policy`.
void two_classes_sorted(KelContext *ctx, int32_t level, int32_t policy) {
  make_pool(ctx);
  give_classes(ctx, 1, {30, 20});
  ASSERT_EQ(syl_tn_priors(ctx, 1), 0);
  sort_settings(ctx, level, policy);
}

// The sort that also gives each row's place in the order the rows came in sorts the rows as syl491
// does (the same keys, the same rows for every key, the same counts), keeps the rows of one key in
// the order they came in and the missing rows behind in theirs, and its row numbers name the rows:
// the target is the row number.  The interval cases are checked against a stable sort of their own.
TEST(SylNodeSample, SortWithOrderKeepsTiesInArrivalOrder) {
  struct Case {
    int32_t level, policy;
    std::vector<double> x;
  };
  const Case cases[] = {
      {2, 3, {3, kMissing, 1, 2, kMissing, 2, 2, 1, 3, 2, 1, 1, 2, 3, 2, 2, 1, 2, 3, 1}},
      {2, 2, {-0.0, 5, kMissing, 0.0, 5, -2, kMissing, 5, 0.0, -2, -0.0, 7, 5, kMissing, -2, 0.0, 7, 1e300}},
      {0, 2, {3, 1, 2, 0, 1, 3, 1, 2, 3, 0, 1, 3, 1, 1, 1, 3, 3, 1, 1, 3}},
      {0, 3, {1, 2, 1, 3, 3, 1, 2, 3, 1, 1, 3, 1, 3, 3, 1, 1, 1, 3, 3, 1}},
  };
  for (const Case &c : cases) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      make_pool(ctx);
      sort_settings(ctx, c.level, c.policy);
      const int64_t n = static_cast<int64_t>(c.x.size());
      Sample a(n, 0x60, -1, -1, 2, 1, -1), b(n, 0x60, -1, -1, 2, 1, -1);
      for (int64_t i = 0; i < n; ++i) {
        const double row[2] = {static_cast<double>(i), c.x[static_cast<size_t>(i)]};
        ASSERT_EQ(syl480(a.t, 2, row, 1.0 + static_cast<double>(i)), 0);
        ASSERT_EQ(syl480(b.t, 2, row, 1.0 + static_cast<double>(i)), 0);
      }
      int64_t before[2] = {}, known[2] = {}, usable[2] = {};
      int32_t levels[2] = {}, levels2[2] = {};
      std::vector<double> order(static_cast<size_t>(n), -1.0);
      ASSERT_EQ(syl491(ctx, a.t, &before[0], &known[0], &usable[0], &levels[0], &levels2[0]), 0);
      ASSERT_EQ(syl_tsmp_sort_with_order(ctx, b.t, order.data(), &before[1], &known[1], &usable[1], &levels[1],
                                         &levels2[1]),
                0);
      EXPECT_EQ(usable[0], usable[1]);
      EXPECT_EQ(known[0], known[1]);
      EXPECT_EQ(levels[0], levels[1]);
      const std::vector<double> xa = a.array(1), xb = b.array(1), ya = a.array(2), y = b.array(2), w = b.array(0);
      ASSERT_EQ(xa.size(), xb.size());
      for (size_t i = 0; i < xb.size(); ++i) {
        EXPECT_EQ(std::bit_cast<uint64_t>(xa[i]) == VEK_MISSING_BITS, std::bit_cast<uint64_t>(xb[i]) == VEK_MISSING_BITS);
        if (std::bit_cast<uint64_t>(xa[i]) != VEK_MISSING_BITS) {
          EXPECT_EQ(xa[i], xb[i]) << "row " << i;
        }
        EXPECT_EQ(order[i], y[i]) << "row " << i;
        EXPECT_EQ(w[i], 1.0 + y[i]) << "row " << i;
      }
      // The same rows for every key (and in the missing rows); in arrival order in the new sort.
      for (size_t s = 0; s < xb.size();) {
        size_t e = s + 1;
        const bool missing = std::bit_cast<uint64_t>(xb[s]) == VEK_MISSING_BITS;
        while (e < xb.size() && (missing ? std::bit_cast<uint64_t>(xb[e]) == VEK_MISSING_BITS : xb[e] == xb[s])) ++e;
        std::vector<double> ra(ya.begin() + static_cast<long>(s), ya.begin() + static_cast<long>(e));
        std::vector<double> rb(y.begin() + static_cast<long>(s), y.begin() + static_cast<long>(e));
        std::sort(ra.begin(), ra.end());
        std::vector<double> rs = rb;
        std::sort(rs.begin(), rs.end());
        EXPECT_EQ(ra, rs) << "rows from " << s;
        // A nominal input's pooled levels join the missing level (code 0) as whole levels; -0 sorts
        // before 0.
        if (xb[s] != 0.0) {
          EXPECT_EQ(rb, rs) << "rows from " << s << " not in arrival order";
        }
        s = e;
      }
      if (c.level == 2) {
        // Independently: known rows by value, ties (and -0 with 0) in arrival order, then the missing.
        std::vector<int> expect(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) expect[static_cast<size_t>(i)] = i;
        auto is_missing = [&](int i) { return std::bit_cast<uint64_t>(c.x[static_cast<size_t>(i)]) == VEK_MISSING_BITS; };
        std::stable_sort(expect.begin(), expect.end(), [&](int i, int j) {
          if (is_missing(i) || is_missing(j)) return !is_missing(i) && is_missing(j);
          return c.x[static_cast<size_t>(i)] < c.x[static_cast<size_t>(j)];
        });
        for (size_t i = 0; i < y.size(); ++i) {  // the rows a search uses
          const double xi = c.x[static_cast<size_t>(expect[i])];
          if (xi != 0.0) {
            EXPECT_EQ(y[i], expect[i]) << "place " << i;  // -0 sorts before 0: either is right
          }
        }
      }
    });
  }
}

// Every array of the sample moves with the input (the fifth variable and the treatment too, and
// weights that are all alike stay alike), at the places a stable sort of the arrival order gives:
// known values ascending, -0 before +0, the missing rows behind in arrival order.
TEST(SylNodeSample, SortWithOrderCarriesEveryArray) {
  struct Case {
    const char *name;
    int32_t level;
    bool alike, last_differs;  // weights of 1, the last row's 2 when it differs
  } cases[] = {{"interval, weights alike", 2, true, false},
               {"interval, weights alike but the last", 2, true, true},
               {"interval", 2, false, false},
               {"nominal", 0, false, false}};
  std::mt19937_64 rng(5);
  const double pool[] = {-0.0, 0.0, 4.9e-324, -2.5, 1.0, 1.0000000000000002, 3.0, 1e300, kMissing};
  for (const Case &c : cases) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      make_pool(ctx);
      ctx->tgen->minimum_category_size = 1;
      ctx->tgen->split_size = 2;
      ctx->tgen->leaf_size = 1;
      ASSERT_GE(kel688(ctx->variable_set, 2, c.level), 0);
      ASSERT_EQ(kel684(ctx->variable_set, 2, 3), 0);
      const int64_t n = 700;
      std::vector<double> x(static_cast<size_t>(n));
      for (double &v : x) {
        if (c.level == 0) v = rng() % 9 == 0 ? kMissing : static_cast<double>(1 + rng() % 5);
        else v = rng() % 3 == 0 ? pool[rng() % std::size(pool)] : std::ldexp(static_cast<double>(rng() % 5000), -9) - 4;
      }
      // Positions: target 1, input 2, fifth 3, treatment 4.
      Sample s(n, 0x78, -1, 4, 2, 1, 3);
      auto weight = [&](int64_t r) {
        if (c.alike) return c.last_differs && r == n - 1 ? 2.0 : 1.0;
        return 1.0 + static_cast<double>(r % 3);
      };
      for (int64_t i = 0; i < n; ++i) {
        const double row[5] = {static_cast<double>(i), x[static_cast<size_t>(i)], 1000.0 + i, 2000.0 + i, 0};
        ASSERT_EQ(syl480(s.t, 5, row, weight(i)), 0);
      }
      std::vector<double> order(static_cast<size_t>(n), -1.0);
      ASSERT_EQ(syl_tsmp_sort_with_order(ctx, s.t, order.data(), nullptr, nullptr, nullptr, nullptr, nullptr), 0)
          << c.name;
      auto is_missing = [&](int64_t r) { return std::bit_cast<uint64_t>(x[static_cast<size_t>(r)]) == VEK_MISSING_BITS; };
      std::vector<int64_t> expect(static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i) expect[static_cast<size_t>(i)] = i;
      std::stable_sort(expect.begin(), expect.end(), [&](int64_t a, int64_t b) {
        if (is_missing(a) || is_missing(b)) return !is_missing(a) && is_missing(b);
        const double u = x[static_cast<size_t>(a)], v = x[static_cast<size_t>(b)];
        return u < v || (u == v && std::signbit(u) && !std::signbit(v));
      });
      int64_t size = 0;
      double *w = nullptr, *tr = nullptr, *in = nullptr, *y = nullptr, *fifth = nullptr;
      ASSERT_EQ(syl486(s.t, &size, &w, &tr, &in, &y, &fifth), 0);
      int64_t known = 0;
      for (int64_t i = 0; i < n; ++i) known += is_missing(i) ? 0 : 1;
      EXPECT_EQ(size, known) << c.name;  // the rows a search uses; every row is still stored
      for (int64_t p = 0; p < n; ++p) {
        const int64_t r = expect[static_cast<size_t>(p)];
        ASSERT_EQ(order[static_cast<size_t>(p)], static_cast<double>(r)) << c.name << " place " << p;
        EXPECT_EQ(std::bit_cast<uint64_t>(in[p]), std::bit_cast<uint64_t>(x[static_cast<size_t>(r)])) << c.name << " " << p;
        EXPECT_EQ(y[p], static_cast<double>(r)) << c.name << " " << p;
        EXPECT_EQ(fifth[p], 1000.0 + r) << c.name << " " << p;
        EXPECT_EQ(tr[p], 2000.0 + r) << c.name << " " << p;
        EXPECT_EQ(w[p], weight(r)) << c.name << " " << p;
      }
      EXPECT_TRUE(s.guard_intact());
    });
  }
}

// A key that is a NaN but not the missing value cannot take the radix sort: the rows are sorted as
// syl491 sorts them, exactly, and the row numbers still name the rows.
TEST(SylNodeSample, SortWithOrderOfANotANumberKeySortsAsBefore) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> x = {3, 1, nan, 2, kMissing, 2, 1, 3, 2, 1, 1, 2};
  with_tree(Vars{}, 2, [&](KelContext *ctx) {
    make_pool(ctx);
    ctx->tgen->split_size = 2;
    ctx->tgen->leaf_size = 2;
    ASSERT_GE(kel688(ctx->variable_set, 2, 2), 0);
    ASSERT_EQ(kel684(ctx->variable_set, 2, 2), 0);
    const int64_t n = static_cast<int64_t>(x.size());
    Sample a(n, 0x60, -1, -1, 2, 1, -1), b(n, 0x60, -1, -1, 2, 1, -1);
    for (int64_t i = 0; i < n; ++i) {
      const double row[2] = {static_cast<double>(i), x[static_cast<size_t>(i)]};
      ASSERT_EQ(syl480(a.t, 2, row, 1.0), 0);
      ASSERT_EQ(syl480(b.t, 2, row, 1.0), 0);
    }
    std::vector<double> order(static_cast<size_t>(n), -1.0);
    ASSERT_EQ(syl491(ctx, a.t, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(syl_tsmp_sort_with_order(ctx, b.t, order.data(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    for (int which : {1, 2}) {
      const std::vector<double> u = a.array(which), v = b.array(which);
      ASSERT_EQ(u.size(), v.size());
      for (size_t i = 0; i < u.size(); ++i)
        EXPECT_EQ(std::bit_cast<uint64_t>(u[i]), std::bit_cast<uint64_t>(v[i])) << which << " row " << i;
    }
    const std::vector<double> y = b.array(2);
    for (size_t i = 0; i < y.size(); ++i) EXPECT_EQ(order[i], y[i]) << "row " << i;
  });
}

// Samples of one node that keep its weights and targets once read, sorted, the same rows, weights,
// targets, counts and class factors as a sample of its own arrays, whichever sample stored a row
// first and whether the weights are all alike or not; the shared block is laid out without the two
// arrays, refused where the rows of its samples differ, and given back with its last sample.
// Rows of two values, the class (0, 1 in turn) and the input x[i], and every row picked.
void class_and_input_rows(const std::vector<double> &x, std::vector<double> *rows, std::vector<int32_t> *picked) {
  for (size_t i = 0; i < x.size(); ++i) {
    rows->push_back(static_cast<double>(i % 2));
    rows->push_back(x[i]);
    picked->push_back(static_cast<int32_t>(i));
  }
}

// A sample of its own and two that share their weights and targets, of n rows: target at
// position 1, input at position 2.
struct OwnAndShared {
  Sample own, a, b;
  SylSampleShared *shared = nullptr;
  OwnAndShared(KelContext *ctx, int64_t n)
      : own(n, 0x60, -1, -1, 2, 1, -1), a(n, 0x60 | SYL_TSMP_SHARED, -1, -1, 2, 1, -1),
        b(n, 0x60 | SYL_TSMP_SHARED, -1, -1, 2, 1, -1) {
    EXPECT_EQ(syl_tsmp_shared_new(ctx, n, &shared), 0);
    EXPECT_EQ(syl_tsmp_attach(a.t, shared), 0);
    EXPECT_EQ(syl_tsmp_attach(b.t, shared), 0);
  }
};

// The weight a sample holds, summed in the order of the weights it reads: the node's samples that
// read its shared weights as they came find one sum, a sample sorted since sums its own order.
TEST(SylNodeSample, StoredWeightSummedInTheOrderRead) {
  with_tree(Vars{}, 2, [&](KelContext *ctx) {
    make_pool(ctx);
    sort_settings(ctx, 2, 3);
    // Weights whose sum depends on the order they are added in; the inputs put the large ones last.
    const std::vector<double> x = {5, 1, 4, 2, 3, 6, 0.5, 7};
    const std::vector<double> weights = {1e17, 9, 9, 9, 9, 9, 9, 3e17};
    const int64_t n = static_cast<int64_t>(x.size());
    std::vector<double> rows;
    std::vector<int32_t> picked;
    class_and_input_rows(x, &rows, &picked);
    OwnAndShared samples(ctx, n);
    Sample &own = samples.own, &a = samples.a, &b = samples.b;
    SylSampleShared *shared = samples.shared;
    ASSERT_NE(shared, nullptr);
    for (SylSampleTask *t : {a.t, b.t, own.t})
      ASSERT_EQ(syl_tsmp_accumulate_rows(t, rows.data(), 2, picked.data(), n, 1.0, weights.data()), 0);
    auto in_order = [](const std::vector<double> &w) {
      double sum = 0;
      for (double v : w) sum += v;
      return sum;
    };
    const double came = in_order(weights);
    EXPECT_EQ(syl_tsmp_stored_weight(own.t), came);
    EXPECT_EQ(syl_tsmp_stored_weight(a.t), came);
    EXPECT_EQ(shared->weight_rows, n + 1);
    EXPECT_EQ(syl_tsmp_stored_weight(b.t), came);
    // Sorted, a reads its weights in the input's order.
    std::vector<double> order(static_cast<size_t>(n));
    ASSERT_EQ(syl_tsmp_take_views(ctx, a.t), 0);
    ASSERT_EQ(syl_tsmp_sort_with_order(ctx, a.t, order.data(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    std::vector<double> sorted;
    for (double r : order) sorted.push_back(weights[static_cast<size_t>(r)]);
    const double by_input = in_order(sorted);
    ASSERT_NE(by_input, came);  // the case shows the order
    EXPECT_EQ(syl_tsmp_stored_weight(a.t), by_input);
    EXPECT_EQ(syl_tsmp_stored_weight(b.t), came);
    syl_tsmp_drop_views(ctx, a.t);
    syl_tsmp_release(ctx, a.t);
    syl_tsmp_release(ctx, b.t);
    EXPECT_EQ(syl_tsmp_shared_live(), 0);
  });
}

TEST(SylNodeSample, SharedWeightsAndTargetsReadAsTheSamplesOwn) {
  struct Case {
    int32_t level, policy;
    bool alike;  // a weight of 1 on every row
    std::vector<double> x;
  };
  const Case cases[] = {
      {2, 3, false, {3, kMissing, 1, 2, kMissing, 2, 2, 1, 3, 2, 1, 1, 2, 3, 2, 2, 1, 2, 3, 1}},
      {2, 3, true, {3, kMissing, 1, 2, kMissing, 2, 2, 1, 3, 2, 1, 1, 2, 3, 2, 2, 1, 2, 3, 1}},
      {2, 2, false, {-0.0, 5, kMissing, 0.0, 5, -2, kMissing, 5, 0.0, -2, -0.0, 7, 5, kMissing, -2, 0.0, 7, 1e300}},
      {0, 2, false, {3, 1, 2, 0, 1, 3, 1, 2, 3, 0, 1, 3, 1, 1, 1, 3, 3, 1, 1, 3}},
      {0, 3, true, {1, 2, 1, 3, 3, 1, 2, 3, 1, 1, 3, 1, 3, 3, 1, 1, 1, 3, 3, 1}},
      {0, 3, false, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},  // one level: 56
  };
  int64_t own_bytes = 0, shared_bytes = 0;
  ASSERT_EQ(syl483(20, 0x60, &own_bytes), 0);
  ASSERT_EQ(syl483(20, 0x60 | SYL_TSMP_SHARED, &shared_bytes), 0);
  EXPECT_EQ(own_bytes - shared_bytes, 2 * 160 - 32);  // two arrays fewer, the links behind
  EXPECT_FALSE(syl_tsmp_can_share(0x60 | SYL_TSMP_TREATMENT));
  EXPECT_FALSE(syl_tsmp_can_share(0x60 | SYL_TSMP_FIFTH));
  EXPECT_TRUE(syl_tsmp_can_share(0x64));
  for (const Case &c : cases) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      ASSERT_NO_FATAL_FAILURE(two_classes_sorted(ctx, c.level, c.policy));
      const int64_t n = static_cast<int64_t>(c.x.size());
      OwnAndShared samples(ctx, n);
      Sample &own = samples.own, &a = samples.a, &b = samples.b;
      SylSampleShared *shared = samples.shared;
      ASSERT_NE(shared, nullptr);
      EXPECT_EQ(shared->refs, 2);
      // The rows one at a time for the first half, a block at a time for the rest; the two shared
      // samples take turns at storing a row first.
      std::vector<double> rows;
      std::vector<int32_t> picked;
      class_and_input_rows(c.x, &rows, &picked);
      std::vector<double> multipliers;
      for (int64_t i = 0; i < n; ++i) multipliers.push_back(c.alike ? 1.0 : 1.0 + 0.25 * static_cast<double>(i % 7));
      const int64_t half = n / 2;
      for (int64_t i = 0; i < half; ++i) {
        const double *row = &rows[static_cast<size_t>(2 * i)];
        ASSERT_EQ(syl480(own.t, 2, row, multipliers[static_cast<size_t>(i)]), 0);
        Sample &first = i % 2 == 0 ? a : b, &second = i % 2 == 0 ? b : a;
        ASSERT_EQ(syl480(first.t, 2, row, multipliers[static_cast<size_t>(i)]), 0);
        ASSERT_EQ(syl480(second.t, 2, row, multipliers[static_cast<size_t>(i)]), 0);
      }
      for (SylSampleTask *t : {b.t, own.t, a.t})
        ASSERT_EQ(syl_tsmp_accumulate_rows(t, rows.data(), 2, picked.data() + half, n - half, 1.0,
                                           multipliers.data() + half),
                  0);
      EXPECT_EQ(shared->stored, n);
      std::vector<double> order_own(static_cast<size_t>(n)), order_a(static_cast<size_t>(n));
      int64_t before[2] = {}, known[2] = {}, usable[2] = {};
      int32_t levels[2] = {}, levels2[2] = {};
      const int expected = syl_tsmp_sort_with_order(ctx, own.t, order_own.data(), &before[0], &known[0], &usable[0],
                                                    &levels[0], &levels2[0]);
      // Without its views, or without the order, a shared sample is not sorted.
      EXPECT_EQ(syl_tsmp_sort_with_order(ctx, a.t, order_a.data(), nullptr, nullptr, nullptr, nullptr, nullptr), -388);
      ASSERT_EQ(syl_tsmp_take_views(ctx, a.t), 0);
      EXPECT_EQ(syl491(ctx, a.t, nullptr, nullptr, nullptr, nullptr, nullptr), -388);
      EXPECT_EQ(syl_tsmp_sort_with_order(ctx, a.t, order_a.data(), &before[1], &known[1], &usable[1], &levels[1],
                                         &levels2[1]),
                expected);
      EXPECT_EQ(expected, c.x[0] == c.x[1] && c.x[1] == c.x[2] ? 56 : 0);
      EXPECT_EQ(before[0], before[1]);
      EXPECT_EQ(known[0], known[1]);
      EXPECT_EQ(usable[0], usable[1]);
      EXPECT_EQ(levels[0], levels[1]);
      EXPECT_EQ(levels2[0], levels2[1]);
      EXPECT_EQ(order_own, order_a);
      int64_t size[2] = {};
      double *w[2] = {}, *x[2] = {}, *y[2] = {};
      ASSERT_EQ(syl486(own.t, &size[0], &w[0], nullptr, &x[0], &y[0], nullptr), 0);
      ASSERT_EQ(syl486(a.t, &size[1], &w[1], nullptr, &x[1], &y[1], nullptr), 0);
      ASSERT_EQ(size[0], size[1]);
      EXPECT_EQ(std::memcmp(w[0], w[1], static_cast<size_t>(n) * 8), 0);
      EXPECT_EQ(std::memcmp(x[0], x[1], static_cast<size_t>(n) * 8), 0);
      EXPECT_EQ(std::memcmp(y[0], y[1], static_cast<size_t>(n) * 8), 0);
      if (expected == 0) {
        double f[2][2] = {}, total[2] = {-1, -2};
        ASSERT_EQ(syl492(ctx, own.t, syltree::node(ctx, 1), 2, f[0], &total[0]), 0);
        ASSERT_EQ(syl492(ctx, a.t, syltree::node(ctx, 1), 2, f[1], &total[1]), 0);
        EXPECT_EQ(std::memcmp(f[0], f[1], sizeof f[0]), 0);
        EXPECT_EQ(total[0], total[1]);
      }
      // The other sample still reads the rows as they came.
      double *wb = nullptr, *yb = nullptr;
      ASSERT_EQ(syl486(b.t, nullptr, &wb, nullptr, nullptr, &yb, nullptr), 0);
      EXPECT_EQ(wb, shared->weights);
      EXPECT_EQ(yb[3], 1.0);
      syl_tsmp_drop_views(ctx, a.t);
      syl_tsmp_release(ctx, a.t);
      EXPECT_EQ(shared->refs, 1);
      syl_tsmp_release(ctx, a.t);  // released once only
      EXPECT_EQ(shared->refs, 1);
      EXPECT_EQ(syl_tsmp_shared_live(), 1);
      syl_tsmp_release(ctx, b.t);
      EXPECT_EQ(syl_tsmp_shared_live(), 0);
      EXPECT_TRUE(a.guard_intact() && b.guard_intact() && own.guard_intact());
      EXPECT_EQ(ctx->pass_pool_in_use, 0);
    });
  }
  // Rows of another weight where the node's first sample stored them: refused, naming the rows.
  with_tree(Vars{}, 2, [&](KelContext *ctx) {
    make_pool(ctx);
    const bool check = syl_tsmp_check_shared;
    syl_tsmp_check_shared = true;
    Sample a(4, 0x60 | SYL_TSMP_SHARED, -1, -1, 2, 1, -1), b(4, 0x60 | SYL_TSMP_SHARED, -1, -1, 2, 1, -1);
    SylSampleShared *shared = nullptr;
    ASSERT_EQ(syl_tsmp_shared_new(ctx, 4, &shared), 0);
    ASSERT_EQ(syl_tsmp_attach(a.t, shared), 0);
    ASSERT_EQ(syl_tsmp_attach(b.t, shared), 0);
    const double rows[] = {0, 1, 1, 2, 0, 3};
    const int32_t picked[] = {0, 1, 2};
    ASSERT_EQ(syl_tsmp_accumulate_rows(a.t, rows, 2, picked, 2, 1.0, nullptr), 0);
    EXPECT_EQ(syl_tsmp_accumulate_rows(b.t, rows, 2, picked, 2, 2.0, nullptr), -387);
    ASSERT_EQ(syl480(b.t, 2, rows, 1.0), 0);
    EXPECT_EQ(syl480(b.t, 2, rows + 2, 3.0), -387);
    EXPECT_EQ(syl_tsmp_accumulate_rows(b.t, rows, 2, picked + 1, 2, 1.0, nullptr), -387);  // rows 1, 2: a has 1 only
    syl_tsmp_check_shared = check;
    vekhost::clear_conditions();
    syl_tsmp_release(ctx, a.t);
    syl_tsmp_release(ctx, b.t);
  });
}

// A node's shared samples sorted while its others still store rows: the second sort finds the
// weights of the rows stored since (no longer all alike) and reads what a sample of its own reads,
// for keys that came in order (nothing moves) and keys that did not.
TEST(SylNodeSample, SharedSamplesSortedBetweenRowsFindTheWeightsStoredSince) {
  const std::vector<double> orders[] = {{1, 2, 3, 4, 5, 6, 7, 8}, {4, -1, 7, 2, 9, kMissing, 0.5, -1}};
  for (const std::vector<double> &x : orders) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      ASSERT_NO_FATAL_FAILURE(two_classes_sorted(ctx, 2, 3));
      const int64_t n = static_cast<int64_t>(x.size()), half = n / 2;
      Sample own_a(n, 0x60, -1, -1, 2, 1, -1), own_b(n, 0x60, -1, -1, 2, 1, -1);
      Sample a(n, 0x60 | SYL_TSMP_SHARED, -1, -1, 2, 1, -1), b(n, 0x60 | SYL_TSMP_SHARED, -1, -1, 2, 1, -1);
      SylSampleShared *shared = nullptr;
      ASSERT_EQ(syl_tsmp_shared_new(ctx, n, &shared), 0);
      ASSERT_EQ(syl_tsmp_attach(a.t, shared), 0);
      ASSERT_EQ(syl_tsmp_attach(b.t, shared), 0);
      std::vector<double> rows;
      std::vector<int32_t> picked;
      class_and_input_rows(x, &rows, &picked);
      // The first half of weight 1, stored by a and b; a is sorted; the second half, of weight 2,
      // stored by b alone, which is sorted then.
      for (SylSampleTask *t : {a.t, b.t, own_a.t, own_b.t})
        ASSERT_EQ(syl_tsmp_accumulate_rows(t, rows.data(), 2, picked.data(), half, 1.0, nullptr), 0);
      ASSERT_EQ(syl_tsmp_take_views(ctx, a.t), 0);
      std::vector<double> order[4];
      int rc[4] = {};
      Sample *sorted[4] = {&own_a, &a, &own_b, &b};
      for (int k = 0; k < 4; ++k) {
        if (k == 2) {
          for (SylSampleTask *t : {b.t, own_b.t})
            ASSERT_EQ(syl_tsmp_accumulate_rows(t, rows.data(), 2, picked.data() + half, n - half, 2.0, nullptr), 0);
          // A sample's views are taken once its rows are in: they hold its stored rows.
          ASSERT_EQ(syl_tsmp_take_views(ctx, b.t), 0);
        }
        order[k].assign(static_cast<size_t>(k < 2 ? half : n), -1.0);
        rc[k] = syl_tsmp_sort_with_order(ctx, sorted[k]->t, order[k].data(), nullptr, nullptr, nullptr, nullptr,
                                         nullptr);
      }
      for (int k : {0, 2}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(rc[k], 0);
        EXPECT_EQ(rc[k + 1], rc[k]);
        EXPECT_EQ(order[k + 1], order[k]);
        for (int which = 0; which < 3; ++which) {
          const std::vector<double> mine = sorted[k]->array(which), theirs = sorted[k + 1]->array(which);
          ASSERT_EQ(mine.size(), theirs.size());
          EXPECT_EQ(std::memcmp(mine.data(), theirs.data(), mine.size() * 8), 0) << "array " << which;
        }
      }
      // The weights b reads, by hand: 2 on the rows of the second half, wherever they went.
      const std::vector<double> wb = b.array(0);
      for (size_t i = 0; i < wb.size(); ++i) EXPECT_EQ(wb[i], order[3][i] >= static_cast<double>(half) ? 2.0 : 1.0);
      syl_tsmp_drop_views(ctx, a.t);
      syl_tsmp_drop_views(ctx, b.t);
      syl_tsmp_release(ctx, a.t);
      syl_tsmp_release(ctx, b.t);
      EXPECT_EQ(syl_tsmp_shared_live(), 0);
      EXPECT_EQ(ctx->pass_pool_in_use, 0);
    });
  }
}

// A shared sample whose sort moved no row (keys that came in order) reads the node's weights and
// targets in place, no copy of them made; rows that moved, and a nominal input's rows left as they
// came, read their own copies.  Either way it reads what a sample of its own reads.
TEST(SylNodeSample, SharedRowsThatStayAreReadInPlace) {
  struct Case {
    int32_t level, policy;
    bool alike, in_place;
    std::vector<double> x;
  };
  const Case cases[] = {
      {0, 2, true, false, {3, 1, 2, 0, 1, 3, 1, 2, 3, 0, 1, 3, 1, 1, 1, 3, 3, 1, 1, 3}},  // as they came
      {0, 2, false, false, {3, 1, 2, 0, 1, 3, 1, 2, 3, 0, 1, 3, 1, 1, 1, 3, 3, 1, 1, 3}},
      {2, 3, false, true, {1, 2, 2, 3, 4, 5, 6, 6, 7, 8}},  // keys in order: nothing moves
      {2, 3, true, true, {1, 2, 2, 3, 4, 5, 6, 6, 7, 8}},
      {2, 3, false, false, {4, -1, 7, 2, 9, 3, 0.5, -1, 5, 6}},
      // A nominal input's codes that came in order, a level below the smallest size among them: the
      // sort moves no row, but the level's rows are then dropped (policy 3) or pooled into the
      // missing level (policy 2), which moves the rows behind them.
      {0, 3, false, false, {1, 1, 1, 2, 3, 3, 3, 3, 4, 4, 4}},
      {0, 2, false, false, {0, 0, 1, 1, 1, 2, 3, 3, 3, 3, 4, 4, 4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.level * 10 + (c.alike ? 1 : 0));
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      ASSERT_NO_FATAL_FAILURE(two_classes_sorted(ctx, c.level, c.policy));
      const int64_t n = static_cast<int64_t>(c.x.size());
      OwnAndShared samples(ctx, n);
      Sample &own = samples.own, &a = samples.a;
      SylSampleShared *shared = samples.shared;
      ASSERT_NE(shared, nullptr);
      std::vector<double> rows, multipliers;
      std::vector<int32_t> picked;
      class_and_input_rows(c.x, &rows, &picked);
      for (int64_t i = 0; i < n; ++i) multipliers.push_back(c.alike ? 1.0 : 1.0 + 0.25 * static_cast<double>(i % 3));
      for (SylSampleTask *t : {a.t, samples.b.t, own.t})
        ASSERT_EQ(syl_tsmp_accumulate_rows(t, rows.data(), 2, picked.data(), n, 1.0, multipliers.data()), 0);
      ASSERT_EQ(syl_tsmp_take_views(ctx, a.t), 0);
      std::vector<double> order_own(static_cast<size_t>(n)), order_a(static_cast<size_t>(n));
      const int rc = syl_tsmp_sort_for_search(ctx, own.t, order_own.data(), true, nullptr, nullptr, nullptr, nullptr,
                                              nullptr);
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(syl_tsmp_sort_for_search(ctx, a.t, order_a.data(), true, nullptr, nullptr, nullptr, nullptr, nullptr),
                rc);
      EXPECT_EQ(order_a, order_own);
      for (int which = 0; which < 3; ++which) {
        const std::vector<double> mine = own.array(which), theirs = a.array(which);
        ASSERT_EQ(mine.size(), theirs.size());
        EXPECT_EQ(std::memcmp(mine.data(), theirs.data(), mine.size() * 8), 0) << "array " << which;
      }
      double *w = nullptr, *y = nullptr;
      ASSERT_EQ(syl486(a.t, nullptr, &w, nullptr, nullptr, &y, nullptr), 0);
      EXPECT_EQ(y == shared->targets, c.in_place);
      EXPECT_EQ(w == shared->weights, c.in_place || c.alike);
      syl_tsmp_drop_views(ctx, a.t);
      syl_tsmp_release(ctx, a.t);
      syl_tsmp_release(ctx, samples.b.t);
      EXPECT_EQ(syl_tsmp_shared_live(), 0);
      EXPECT_EQ(ctx->pass_pool_in_use, 0);
    });
  }
}

// The codes of a nominal input's rows, by the vector lanes and by the base instruction set's: whole
// exactly when every value is a whole number from +0 up to 63 (a sign bit, a fraction, 64 or more,
// below 0 or not a number anywhere, in a group of four or among the rows behind the last group, is
// not), and then each code's rows.
TEST(SylNodeSample, CodesCountedByEitherLanes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double odd[] = {-0.0, 2.5, 63.5, 64, 1e300, -1, nan, -nan, dsup_missing(), 0x1p-1074, 4294967296.0 + 3};
  std::vector<std::vector<double>> cases;
  for (int n = 0; n <= 11; ++n) {
    std::vector<double> x;
    for (int i = 0; i < n; ++i) x.push_back(static_cast<double>((i * 7 + n) % 64));
    cases.push_back(x);
    if (n == 0) continue;
    for (double v : odd)
      for (int at : {0, n - 1, n / 2}) {
        std::vector<double> y = x;
        y[static_cast<size_t>(at)] = v;
        cases.push_back(y);
      }
  }
  cases.push_back(std::vector<double>(1000, 63.0));
  for (const std::vector<double> &x : cases) {
    const auto n = static_cast<int64_t>(x.size());
    bool whole = true;
    int64_t rows[64] = {};
    for (double v : x) {
      if (!(v >= 0 && v < 64) || std::signbit(v) || v != std::floor(v)) whole = false;
      else ++rows[static_cast<int>(v)];
    }
    for (int base : {0, 1}) {
      SCOPED_TRACE(testing::Message() << n << " rows, base lanes " << base << ", first " << (n > 0 ? x[0] : 0.0));
      syl_tsmp_base_lanes = base;
      SylCodeRows codes;
      syl_tsmp_count_codes(x.data(), n, &codes);
      syl_tsmp_base_lanes = 0;
      EXPECT_EQ(codes.x, x.data());
      EXPECT_EQ(codes.n, n);
      ASSERT_EQ(codes.whole, whole);
      if (whole) {
        for (int v = 0; v < 64; ++v) EXPECT_EQ(codes.rows[v], rows[v]) << v;
      }
    }
  }
}

// The sort for the search given the codes of its rows counted beforehand sorts, counts and pools as
// when it counts them itself: the same rows, codes, order and counts.  Codes counted on other rows
// (here of another level in each) are not taken.
TEST(SylNodeSample, CodesCountedBeforehandSortAsCountedInTheSort) {
  const std::vector<double> cases[] = {
      {3, 1, 2, 0, 1, 3, 1, 3, 0, 1, 3, 1, 1, 1, 3, 3, 1, 1, 3, 2},  // level 2 pooled
      {3, 1, 2, 5, 1, 3, 1, 3, 5, 1, 3, 1, 1, 5, 3},                  // level 2 pooled, no missing rows
      {3, 1, 2, 5, 1, 3, 1, 2, 3, 5, 1, 3, 1, 1, 2, 3, 5, 2, 1, 3},  // none pooled
      {4, 4, 1, 4, 2, 6, 1, 4, 4, 6, 63, 63, 1, 4},                  // levels 2, 6 and 63 pooled
      {3, 1, 2, 70, 1, 3, 1, 2, 3, 0, 1, 3},                          // a code beyond the few counted
      {3, 1, 2, 0, 1, 3, -0.0, 2, 3, 0, 1, 3},                        // minus zero
      {1, 1, 1, 1, 1},                                                // one level
  };
  for (const std::vector<double> &x : cases) {
    SCOPED_TRACE(x.size());
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      ASSERT_NO_FATAL_FAILURE(two_classes_sorted(ctx, 0, 2));
      const int64_t n = static_cast<int64_t>(x.size());
      std::vector<double> rows;
      std::vector<int32_t> picked;
      class_and_input_rows(x, &rows, &picked);
      const std::vector<double> ones(x.size(), 1.0);
      // 0: counted by the sort; 1: counted beforehand; 2: counts of other rows handed over.
      Sample s0(n, 0x60, -1, -1, 2, 1, -1), s1(n, 0x60, -1, -1, 2, 1, -1), s2(n, 0x60, -1, -1, 2, 1, -1);
      Sample *samples[3] = {&s0, &s1, &s2};
      std::vector<double> order[3];
      int rc[3];
      int64_t before[3], known[3], usable[3];
      int32_t levels[3], levels2[3];
      std::vector<double> other(x.size());
      for (size_t i = 0; i < x.size(); ++i) other[i] = x[i] == 1 ? 2 : x[i] == 2 ? 1 : x[i];
      for (int k = 0; k < 3; ++k) {
        SylSampleTask *t = samples[k]->t;
        ASSERT_EQ(syl_tsmp_accumulate_rows(t, rows.data(), 2, picked.data(), n, 1.0, ones.data()), 0);
        SylCodeRows codes;
        if (k == 1) syl_tsmp_count_codes(syl_tsmp_input_rows(t), n, &codes);
        if (k == 2) syl_tsmp_count_codes(other.data(), n, &codes);
        order[k].assign(x.size(), -1.0);
        rc[k] = syl_tsmp_sort_for_search_counted(ctx, t, order[k].data(), true, k == 0 ? nullptr : &codes,
                                                 &before[k], &known[k], &usable[k], &levels[k], &levels2[k]);
      }
      for (int k = 1; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(rc[k], rc[0]);
        EXPECT_EQ(order[k], order[0]);
        EXPECT_EQ(before[k], before[0]);
        EXPECT_EQ(known[k], known[0]);
        EXPECT_EQ(usable[k], usable[0]);
        EXPECT_EQ(levels[k], levels[0]);
        EXPECT_EQ(levels2[k], levels2[0]);
        double *xk = nullptr, *x0 = nullptr;
        ASSERT_GE(syl486(samples[k]->t, nullptr, nullptr, nullptr, &xk, nullptr, nullptr), 0);
        ASSERT_GE(syl486(s0.t, nullptr, nullptr, nullptr, &x0, nullptr, nullptr), 0);
        EXPECT_EQ(syl_tsmp_as_came_rows(samples[k]->t, xk), syl_tsmp_as_came_rows(s0.t, x0));
        for (int which = 0; which < 3; ++which) {
          const std::vector<double> mine = samples[k]->array(which), theirs = s0.array(which);
          ASSERT_EQ(mine.size(), theirs.size());
          EXPECT_EQ(std::memcmp(mine.data(), theirs.data(), mine.size() * 8), 0) << "array " << which;
        }
      }
      EXPECT_EQ(ctx->pass_pool_in_use, 0);
    });
  }
}

// A copy that leaves its input's rows in the sample it copies sorts for a search as a whole copy
// does, whichever way the sort goes (rows gathered, none moved, a key that is not a number, a
// nominal input's), rows stored behind the size in use too, and leaves the sample as it was.
TEST(SylNodeSample, CopyWithItsInputLeftBehindSortsAsAWholeCopy) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int32_t level, policy;
    int64_t size;  // the size in use, below the rows stored
    bool ask_first;  // the input asked for before the sort
    std::vector<double> x;
  };
  const Case cases[] = {
      {2, 3, 8, false, {4, -1, 7, 2, 9, kMissing, 0.5, -1, 3, 6}},
      {2, 2, 10, false, {4, -1, 7, 2, 9, kMissing, 0.5, -1, 3, 6}},
      {2, 3, 10, true, {4, -1, 7, 2, 9, kMissing, 0.5, -1, 3, 6}},
      {2, 3, 7, false, {1, 2, 2, 3, 4, 5, 6, 6, 7, 8}},  // nothing moves
      {2, 2, 10, false, {3, 1, nan, 2, kMissing, 2, 1, 3, 2, 1}},
      {0, 2, 10, false, {3, 1, 2, 0, 1, 3, 1, 2, 3, 0, 1, 3, 1, 1, 1, 3}},
      {0, 3, 12, true, {3, 1, 2, 0, 1, 3, 1, 2, 3, 0, 1, 3, 1, 1, 1, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " policy " << c.policy << " size " << c.size);
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      ASSERT_NO_FATAL_FAILURE(two_classes_sorted(ctx, c.level, c.policy));
      const int64_t stored = static_cast<int64_t>(c.x.size());
      Sample t(stored, 0x60, -1, -1, 2, 1, -1);
      std::vector<double> rows;
      std::vector<int32_t> picked;
      class_and_input_rows(c.x, &rows, &picked);
      for (int64_t i = 0; i < stored; ++i)
        ASSERT_EQ(syl480(t.t, 2, &rows[static_cast<size_t>(2 * i)], 1.0 + 0.5 * static_cast<double>(i % 3)), 0);
      ASSERT_EQ(syl493(t.t, c.size), 0);
      const std::vector<double> was = t.block;
      std::vector<double> whole(t.block.size(), -3.0), later(t.block.size(), -3.0);
      ASSERT_EQ(syl_tsmp_copy(t.t, whole.data(), t.bytes), 0);
      ASSERT_EQ(syl_tsmp_copy_input_later(t.t, later.data(), t.bytes), 0);
      auto *a = reinterpret_cast<SylSampleTask *>(whole.data());
      auto *b = reinterpret_cast<SylSampleTask *>(later.data());
      double *x = nullptr;
      if (c.ask_first) {
        ASSERT_EQ(syl486(b, nullptr, nullptr, nullptr, &x, nullptr, nullptr), 0);
        EXPECT_EQ(std::memcmp(x, t.array(1).data(), static_cast<size_t>(c.size) * 8), 0);
      }
      std::vector<double> order_a(static_cast<size_t>(stored), -1.0), order_b(static_cast<size_t>(stored), -1.0);
      int64_t before[2] = {}, known[2] = {}, usable[2] = {};
      const int rc = syl_tsmp_sort_for_search(ctx, a, order_a.data(), true, &before[0], &known[0], &usable[0],
                                              nullptr, nullptr);
      EXPECT_EQ(syl_tsmp_sort_for_search(ctx, b, order_b.data(), true, &before[1], &known[1], &usable[1], nullptr,
                                         nullptr),
                rc);
      EXPECT_EQ(order_b, order_a);
      EXPECT_EQ(known[1], known[0]);
      EXPECT_EQ(usable[1], usable[0]);
      EXPECT_EQ(b->size, a->size);
      EXPECT_EQ(b->flags, a->flags);
      // Every array over every row stored, bit for bit, and the sample copied as it was.
      for (int64_t off : {a->weight_offset, a->target_offset, a->input_offset}) {
        const size_t at = static_cast<size_t>(off / 8);
        EXPECT_EQ(std::memcmp(&later[at], &whole[at], static_cast<size_t>(stored) * 8), 0) << off;
      }
      EXPECT_EQ(std::memcmp(t.block.data(), was.data(), was.size() * 8), 0);
      EXPECT_EQ(ctx->pass_pool_in_use, 0);
    });
  }
}

// The same of a copy of a shared sample (the step's threads search such copies): its input's rows
// gathered from the sample it copies, the node's weights and targets through its own views or in
// place, as the shared sample sorted itself would read them, and the sample it copies left as it was.
TEST(SylNodeSample, CopyOfASharedSampleWithItsInputLeftBehind) {
  struct Case {
    int32_t level, policy;
    bool alike;
    int64_t size;   // the size in use
    bool in_place;        // the node's targets read in place
    bool input_in_place;  // the input's rows read in the sample copied
    std::vector<double> x;
  };
  const Case cases[] = {
      {2, 3, false, 10, false, false, {4, -1, 7, 2, 9, kMissing, 0.5, -1, 3, 6}},
      {2, 3, true, 8, false, false, {4, -1, 7, 2, 9, kMissing, 0.5, -1, 3, 6}},
      {2, 2, false, 10, false, false, {4, -1, 7, 2, 9, kMissing, 0.5, -1, 3, 6}},
      {2, 3, false, 10, true, false, {1, 2, 2, 3, 4, 5, 6, 6, 7, 8}},  // nothing moves
      {2, 3, true, 7, true, false, {1, 2, 2, 3, 4, 5, 6, 6, 7, 8}},
      // As they came: a level of two rows pooled (the copy's own rows written), or none.
      {0, 2, true, 16, false, false, {3, 1, 2, 0, 1, 3, 1, 2, 3, 0, 1, 3, 1, 1, 1, 3}},
      {0, 2, true, 14, false, true, {3, 1, 2, 0, 1, 3, 1, 2, 3, 0, 1, 3, 1, 2, 1, 3}},
      {0, 2, false, 16, false, false, {3, 1, 2, 0, 1, 3, 1, 2, 3, 0, 1, 3, 1, 2, 1, 3}},
      {0, 3, false, 11, false, false, {1, 1, 1, 2, 3, 3, 3, 3, 4, 4, 4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " policy " << c.policy << " alike " << c.alike
                                    << " size " << c.size);
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      ASSERT_NO_FATAL_FAILURE(two_classes_sorted(ctx, c.level, c.policy));
      const int64_t n = static_cast<int64_t>(c.x.size());
      OwnAndShared samples(ctx, n);
      Sample &own = samples.own, &a = samples.a;
      std::vector<double> rows, multipliers;
      std::vector<int32_t> picked;
      class_and_input_rows(c.x, &rows, &picked);
      for (int64_t i = 0; i < n; ++i) multipliers.push_back(c.alike ? 1.0 : 1.0 + 0.25 * static_cast<double>(i % 3));
      for (SylSampleTask *t : {a.t, samples.b.t, own.t}) {
        ASSERT_EQ(syl_tsmp_accumulate_rows(t, rows.data(), 2, picked.data(), n, 1.0, multipliers.data()), 0);
        ASSERT_EQ(syl493(t, c.size), 0);
      }
      const std::vector<double> was = a.block;
      std::vector<double> block(a.block.size(), -3.0);
      ASSERT_EQ(syl_tsmp_copy_input_later(a.t, block.data(), a.bytes), 0);
      auto *copy = reinterpret_cast<SylSampleTask *>(block.data());
      ASSERT_EQ(syl_tsmp_take_views(ctx, copy), 0);
      std::vector<double> order_own(static_cast<size_t>(n), -1.0), order_copy(static_cast<size_t>(n), -1.0);
      const int rc =
          syl_tsmp_sort_for_search(ctx, own.t, order_own.data(), true, nullptr, nullptr, nullptr, nullptr, nullptr);
      EXPECT_EQ(syl_tsmp_sort_for_search(ctx, copy, order_copy.data(), true, nullptr, nullptr, nullptr, nullptr,
                                         nullptr),
                rc);
      EXPECT_EQ(order_copy, order_own);
      EXPECT_EQ(copy->size, own.t->size);
      int64_t size = 0;
      double *w = nullptr, *x = nullptr, *y = nullptr;
      ASSERT_EQ(syl486(copy, &size, &w, nullptr, &x, &y, nullptr), 0);
      EXPECT_EQ(y == samples.shared->targets, c.in_place);
      double *a_x = nullptr;
      ASSERT_EQ(syl486(a.t, nullptr, nullptr, nullptr, &a_x, nullptr, nullptr), 0);
      EXPECT_EQ(x == a_x, c.input_in_place);
      EXPECT_EQ(syl_tsmp_input_rows(copy), x);
      EXPECT_EQ(syl_tsmp_as_came_rows(copy, x), c.level == 0 && c.policy == 2 && c.alike ? c.size : -1);
      for (int which = 0; which < 3; ++which) {
        const std::vector<double> mine = own.array(which);
        const double *theirs = which == 0 ? w : which == 1 ? x : y;
        ASSERT_EQ(static_cast<int64_t>(mine.size()), size);
        EXPECT_EQ(std::memcmp(mine.data(), theirs, mine.size() * 8), 0) << "array " << which;
      }
      // The input's rows behind the size in use as well, every row stored.
      double *own_x = nullptr;
      ASSERT_EQ(syl486(own.t, nullptr, nullptr, nullptr, &own_x, nullptr, nullptr), 0);
      EXPECT_EQ(std::memcmp(x, own_x, static_cast<size_t>(n) * 8), 0);
      for (int64_t i = c.size; i < n; ++i) EXPECT_EQ(x[i], c.x[static_cast<size_t>(i)]) << i;
      // The search's level count, on the rows where they are, counts what the sample's own holds.
      EXPECT_EQ(std::memcmp(syl_tsmp_input_rows(own.t), own_x, static_cast<size_t>(n) * 8), 0);
      EXPECT_EQ(std::memcmp(a.block.data(), was.data(), was.size() * 8), 0);
      syl_tsmp_drop_views(ctx, copy);
      syl_tsmp_release(ctx, a.t);
      syl_tsmp_release(ctx, samples.b.t);
      EXPECT_EQ(syl_tsmp_shared_live(), 0);
      EXPECT_EQ(ctx->pass_pool_in_use, 0);
    });
  }
}

TEST(SylNodeSample, ClassFactorsScaleTheSampleToTheNode) {
  with_tree(Vars{}, 2, [](KelContext *ctx) {
    make_pool(ctx);
    give_classes(ctx, 1, {6, 4});
    ASSERT_EQ(syl_tn_priors(ctx, 1), 0);  // priors from the root: the prior factors are 1
    // A sample of the node's classes 0, 1, 1, 0, 1 (weight 1 each): s = (2, 3), X = 5, W = 10.
    Sample s(5, 0x40, -1, -1, -1, 1, -1);
    for (double y : {0.0, 1.0, 1.0, 0.0, 1.0}) {
      const double row[1] = {y};
      ASSERT_EQ(syl480(s.t, 1, row, 1.0), 0);
    }
    double factors[2] = {-999999.0, -999999.0}, total = -1;
    ASSERT_EQ(syl492(ctx, s.t, syltree::node(ctx, 1), 2, factors, &total), 0);
    // factor = prior factor (1) x X / W x f / s.
    EXPECT_DOUBLE_EQ(factors[0], 0.5 * 6 / 2);
    EXPECT_DOUBLE_EQ(factors[1], 0.5 * 4 / 3);
    EXPECT_EQ(total, 5.0);
    EXPECT_EQ(ctx->pass_pool_in_use, 0);
  });
}

// The class weights as the rows' additions one by one give them, bit for bit: whole weights (bag
// counts, -0, 2^20), none, and weights whose sums depend on the order of the additions (fractions,
// 2^53 beside ones), with classes from every side of the truncation (-0.5, 1.99, 2, -1, NaN).
TEST(SylNodeSample, ClassWeightsAsRowByRow) {
  auto one_by_one = [](const double *w, const double *y, int64_t n, int32_t k, double *s) {
    for (int64_t j = 0; j < n; ++j) {
      if (std::isnan(y[j]) || y[j] >= 2147483647.0 || y[j] <= -2147483648.0) continue;
      const auto c = static_cast<int32_t>(y[j]);
      if (c >= 0 && c < k) s[c] += w != nullptr ? w[j] : 1.0;
    }
  };
  std::mt19937_64 rng(7);
  const double classes[] = {0.0, 1.0, 0.0, 1.0, -0.5, 1.99, 2.0, -1.0, kMissing, 0.999, -0.0, 3.0};
  struct Case {
    int kind;  // 0 bag counts, 1 no weights, 2 fractions, 3 2^53 then ones, 4 -0 and 2^20, 5 above 2^20
    int32_t k;
  };
  for (const Case c : {Case{0, 2}, Case{1, 2}, Case{2, 2}, Case{3, 2}, Case{4, 2}, Case{5, 2}, Case{0, 3}}) {
    for (int64_t n : {0, 1, 2, 3, 5, 8, 9, 15, 1001}) {
      std::vector<double> w(static_cast<size_t>(n)), y(static_cast<size_t>(n));
      for (int64_t j = 0; j < n; ++j) {
        const size_t i = static_cast<size_t>(j);
        y[i] = classes[rng() % (j < 12 ? 12 : 4)];
        switch (c.kind) {
          case 0: w[i] = static_cast<double>(rng() % 5); break;
          case 2:  // a one in each class first, then fractions each of which a one swallows in part
            w[i] = j < 2 ? 1.0 : 1.5e-16;
            if (j < 2) y[i] = static_cast<double>(j);
            break;
          case 3: w[i] = j < 2 ? 0x1p53 : 1.0; break;
          case 4: w[i] = j % 3 == 0 ? -0.0 : (j % 3 == 1 ? 0x1p20 : 1.0); break;
          case 5: w[i] = j < 2 ? 0x1p21 + 1 : 0.5; break;
          default: break;
        }
      }
      const double *wp = c.kind == 1 ? nullptr : w.data();
      for (int base : {0, 1}) {  // AVX2's lanes where the processor has them, and the base set's
        double want[3] = {0, 0, 0}, got[3] = {0, 0, 0};
        one_by_one(wp, y.data(), n, c.k, want);
        syl_tsmp_base_lanes = base;
        syl_tsmp_class_weights(wp, y.data(), n, c.k, got);
        syl_tsmp_base_lanes = 0;
        EXPECT_EQ(std::memcmp(want, got, sizeof want), 0)
            << "kind " << c.kind << " k " << c.k << " n " << n << " base " << base << ": " << want[0] << " "
            << want[1] << " against " << got[0] << " " << got[1];
      }
    }
  }
  // Sums that start away from +0 take the additions one by one.
  const double w[3] = {1.0, 2.0, 3.0}, y[3] = {0.0, 1.0, 0.0};
  double want[2] = {-0.0, 0.5}, got[2] = {-0.0, 0.5};
  one_by_one(w, y, 3, 2, want);
  syl_tsmp_class_weights(w, y, 3, 2, got);
  EXPECT_EQ(std::memcmp(want, got, sizeof want), 0);
}

// ----- the sampling policy ---------------------------------------------------------------------------

struct Sizes {
  int32_t split;
  int64_t sample, vmin, vmax;
};
void set_sizes(KelContext *ctx, const Sizes &z) {
  ctx->tgen->split_size = z.split;
  ctx->tgen->node_sample_size = z.sample;
  ctx->tgen->node_sample_minimum = z.vmin;
  ctx->tgen->node_sample_maximum = z.vmax;
}

TEST(SylSamplingPolicy, DecisionByNodeSize) {
  struct Case {
    Sizes z;
    double n;
    int32_t code;
    int64_t S, V;
  } cases[] = {
      {{10, 100, 0, 0}, 1.0, -1, INT32_MIN, INT32_MIN},   // weight 1: never searched
      {{10, 100, 0, 0}, 9.5, -1, INT32_MIN, INT32_MIN},   // below the split size
      {{10, 100, 0, 0}, 50.7, 1, 50, INT32_MIN},          // sample of trunc(n) < n
      {{10, 100, 0, 0}, 50, 0, 50, INT32_MIN},
      {{10, 100, 0, 0}, 100, 0, 100, INT32_MIN},          // at the sample size: all data
      {{10, 100, 0, 0}, 101, 1, 100, INT32_MIN},          // one more: a sample
      // NODEVSAMPLE 10 to 30 between split size 20 and sample size 120: smin 10, smax 90.
      {{20, 120, 10, 30}, 70, 2, 50, 20},                 // t = 0.5
      {{20, 120, 10, 30}, 71, 2, 51, 20},                 // t = 0.51: S + 1 to cover the node
      {{20, 120, 10, 30}, 120, 2, 90, 30},
      {{20, 120, 10, 30}, 200, 3, 90, 30},
  };
  for (const Case &c : cases) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      set_sizes(ctx, c.z);
      int64_t S = 0, V = 0;
      int32_t code = 0;
      ASSERT_EQ(syl_smpl_what_to_do_given_n(ctx, c.n, &S, &V, &code), 0);
      EXPECT_EQ(code, c.code) << c.n;
      EXPECT_EQ(S, c.S) << c.n;
      EXPECT_EQ(V, c.V) << c.n;
    });
  }
}

// A policy made for node 1 of the given class weights, in the training pool.
struct Policy {
  KelContext *ctx;
  void *block = nullptr;
  SylSamplePolicy *p = nullptr;
  int rc = 0;
  Policy(KelContext *c, const std::vector<double> &classes) : ctx(c) {
    give_classes(ctx, 1, classes);
    int64_t bytes = 0;
    EXPECT_EQ(syl202(&bytes), 0);
    block = syl_rday_take(ctx, bytes);
    rc = syl204(block, bytes, ctx, syltree::node(ctx, 1));
    p = static_cast<SylSamplePolicy *>(block);
  }
  ~Policy() {
    if (rc == 0) {
      EXPECT_EQ(syl203(block), 0);
    }
    syl_rday_give(ctx, block);
  }
  std::vector<int64_t> quotas() const { return std::vector<int64_t>(p->quota, p->quota + p->strata); }
  int32_t answer(double cls) {
    int32_t code = 0;
    EXPECT_EQ(syl200(block, cls, &code), 0);
    return code;
  }
};

TEST(SylSamplingPolicy, BalancedQuotas) {
  struct Case {
    std::vector<double> classes;
    int64_t budget;
    std::vector<int64_t> quotas;
  } cases[] = {
      {{10, 200, 1000}, 300, {10, 145, 145}},  // the smallest class whole, the others share equally
      {{10, 100, 1000}, 300, {10, 100, 190}},
      {{1000, 1000, 1000, 1}, 10, {3, 3, 3, 1}},
      {{50, 50, 51}, 100, {34, 33, 33}},     // the remainder goes to the first strata that can take it
  };
  for (const Case &c : cases) {
    with_tree(Vars{}, static_cast<int32_t>(c.classes.size()), [&](KelContext *ctx) {
      make_pool(ctx);
      set_sizes(ctx, {2, c.budget, 0, 0});
      {
        Policy policy(ctx, c.classes);
        ASSERT_EQ(policy.rc, 0);
        EXPECT_EQ(policy.p->flags, static_cast<uint32_t>(SYL_SMPL_QUOTA | SYL_SMPL_READY));
        EXPECT_EQ(policy.quotas(), c.quotas);
      }
      EXPECT_EQ(ctx->pass_pool_in_use, 0);  // the arrays and the record all went back
    });
  }
}

TEST(SylSamplingPolicy, TakeRuleAndParts) {
  // One stratum (interval target) of 9 observations with a quota of 3: the 1st, 3rd and 6th.
  with_tree(Vars{}, 0, [](KelContext *ctx) {
    make_pool(ctx);
    set_sizes(ctx, {2, 3, 0, 0});
    void *stats = nullptr;
    ASSERT_EQ(kel155(syltree::node(ctx, 1), KEL_SUB_TARGET_STATS, 0, &stats), 0);
    for (int i = 0; i < 9; ++i)
      ASSERT_EQ(kel338(static_cast<KelIntervalNodeStats *>(stats), 1.0, 1.0, -1.0, -1, nullptr), 0);
    int64_t bytes = 0;
    ASSERT_EQ(syl202(&bytes), 0);
    std::vector<double> block(static_cast<size_t>(bytes / 8));
    ASSERT_EQ(syl204(block.data(), bytes, ctx, syltree::node(ctx, 1)), 0);
    std::vector<int32_t> codes;
    for (int i = 0; i < 9; ++i) {
      int32_t code = 0;
      ASSERT_EQ(syl200(block.data(), 123.0, &code), 0);
      codes.push_back(code);
    }
    EXPECT_EQ(codes, (std::vector<int32_t>{3, 2, 3, 2, 2, 3, 2, 2, 2}));
    EXPECT_EQ(syl203(block.data()), 0);
  });
  // Quotas 3, 3, 3, 1 dealt between a search part of 2 and a validation part of 8: the first three
  // strata give 2 to validation and 1 to search each, which leaves the last stratum a search share
  // of -1; its one observation goes to validation instead, and no counter goes negative.
  with_tree(Vars{}, 4, [](KelContext *ctx) {
    make_pool(ctx);
    set_sizes(ctx, {2, 10, 1, 8});
    Policy policy(ctx, {1000, 1000, 1000, 1});
    ASSERT_EQ(policy.rc, 0);
    EXPECT_EQ(policy.p->search_size, 2);
    EXPECT_EQ(policy.p->validation_size, 8);
    EXPECT_EQ(policy.quotas(), (std::vector<int64_t>{3, 3, 3, 1}));
    // Class 0: taken at the 1st, 334th and 667th observation (r = 1000/3), search then validation twice.
    std::vector<int32_t> taken;
    for (int i = 1; i <= 1000; ++i) {
      const int32_t code = policy.answer(0.0);
      if (code != SYL_SMPL_SKIP) taken.push_back(i * 10 + code);
    }
    EXPECT_EQ(taken, (std::vector<int32_t>{13, 3341, 6671}));
    EXPECT_EQ(policy.answer(3.0), SYL_SMPL_VALIDATION);
    EXPECT_EQ(policy.answer(3.0), SYL_SMPL_SKIP);  // its quota is full
    // Classes outside the policy's strata are not counted.
    EXPECT_EQ(policy.answer(4.0), SYL_SMPL_SKIP);
    EXPECT_EQ(policy.answer(-1.0), SYL_SMPL_SKIP);
    EXPECT_EQ(policy.answer(kMissing), SYL_SMPL_SKIP);
    for (int32_t k = 0; k < 4; ++k) EXPECT_GE(policy.p->taken[k], 0);
  });
  // A stratum without a validation share sends every taken observation to the search part: a
  // validation part of 1 out of 11 leaves class 0's quota of 6 wholly searched.
  with_tree(Vars{}, 2, [](KelContext *ctx) {
    make_pool(ctx);
    set_sizes(ctx, {2, 11, 1, 1});
    Policy policy(ctx, {100, 100});
    ASSERT_EQ(policy.rc, 0);
    EXPECT_EQ(policy.quotas(), (std::vector<int64_t>{6, 5}));
    int searched = 0, validated = 0;
    for (int i = 0; i < 100; ++i) {
      const int32_t code = policy.answer(1.0);
      searched += code == SYL_SMPL_SEARCH;
      validated += code == SYL_SMPL_VALIDATION;
    }
    // Class 0: a = trunc(1/11 x 6) = 0, b = 6; class 1, the last: b = 10 - 6 = 4, a = 1 - 0 = 1.
    EXPECT_EQ(searched, 4);
    EXPECT_EQ(validated, 1);
    int zero_searched = 0;
    for (int i = 0; i < 100; ++i) zero_searched += policy.answer(0.0) == SYL_SMPL_SEARCH;
    EXPECT_EQ(zero_searched, 6);
  });
  vekhost::clear_conditions();
}

// A node's codes asked for together (syl_smpl_codes, in runs of uneven lengths) are those its
// rows get one by one (syl200), on twin policies, and leave the same counters behind: quotas
// with one part and with two, strata of one to three, a quota of none, rows outside the strata,
// and one stratum's quotas of few, many and all of the node's rows, with more rows than it has;
// and a policy of one stratum admits the same rows when asked for them alone (syl_smpl_admitted).
TEST(SylSamplingPolicy, CodesTogetherAsOneByOne) {
  struct Case {
    std::vector<double> classes;  // none: an interval target of 700 rows, one stratum
    std::vector<int32_t> sizes;   // smin, smax, vmin, vmax
  } cases[] = {
      {{}, {2, 37, 0, 0}},
      {{}, {2, 500, 0, 0}},  // one stratum: a row taken about every 1.4 rows
      {{}, {2, 3, 0, 0}},    // about every 233 rows
      {{}, {2, 699, 0, 0}},  // all rows but about one
      {{400, 300}, {2, 61, 0, 0}},
      {{600, 100, 0}, {2, 50, 0, 0}},          // a class of no rows has a quota of none
      {{1000, 1000, 1000, 1}, {2, 10, 1, 8}},  // two parts
  };
  for (const Case &c : cases) {
    const auto strata = static_cast<int32_t>(std::max<size_t>(c.classes.size(), 1));
    with_tree(Vars{}, static_cast<int32_t>(c.classes.size()), [&](KelContext *ctx) {
      make_pool(ctx);
      set_sizes(ctx, {c.sizes[0], c.sizes[1], c.sizes[2], c.sizes[3]});
      if (c.classes.empty()) {
        void *stats = nullptr;
        ASSERT_EQ(kel155(syltree::node(ctx, 1), KEL_SUB_TARGET_STATS, 0, &stats), 0);
        for (int i = 0; i < 700; ++i)
          ASSERT_EQ(kel338(static_cast<KelIntervalNodeStats *>(stats), 1.0, 1.0, -1.0, -1, nullptr), 0);
      } else {
        give_classes(ctx, 1, c.classes);
      }
      std::vector<double> values;
      uint64_t x = 88172645463325252ull;
      for (int i = 0; i < 2500; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const uint64_t r = x % 100;
        // Mostly classes of the policy, a few outside it: -1, one past the last, a missing value.
        values.push_back(r < 94 ? static_cast<double>(r % static_cast<uint64_t>(strata))
                         : r < 96 ? -1.0 : r < 98 ? static_cast<double>(strata) : kMissing);
      }
      std::vector<int32_t> codes[3], admitted;
      std::vector<double> seen[4];
      std::vector<int64_t> taken[4];
      for (int way = 0; way < 4; ++way) {
        int64_t bytes = 0;
        ASSERT_EQ(syl202(&bytes), 0);
        void *block = syl_rday_take(ctx, bytes);
        ASSERT_EQ(syl204(block, bytes, ctx, syltree::node(ctx, 1)), 0);
        const auto *p = static_cast<const SylSamplePolicy *>(block);
        ASSERT_TRUE(p->flags & SYL_SMPL_QUOTA);
        if (way < 2) codes[way].resize(values.size());
        if (way == 3) {
          // Row by row with the quotients taken once: policies of one part and at most two strata.
          SylSmplQuick q;
          const bool quick = syl_smpl_quick(block, &q);
          EXPECT_EQ(quick, strata <= 2 && !(p->flags & SYL_SMPL_TWO_PARTS));
          codes[2].resize(values.size());
          for (size_t i = 0; i < values.size(); ++i)
            if (quick) codes[2][i] = syl_smpl_quick_code(q, values[i]);
            else ASSERT_EQ(syl200(block, values[i], &codes[2][i]), 0);
        } else if (way == 2) {
          // The rows admitted, picked[i] = 3i + 1 for row i, without their codes: a policy of
          // one stratum alone.
          std::vector<int32_t> picked(values.size());
          for (size_t i = 0; i < values.size(); ++i) picked[i] = static_cast<int32_t>(3 * i + 1);
          admitted.assign(values.size(), -1);
          int32_t kept = 0;
          for (size_t from = 0, run = 1; from < values.size(); from += run, run = run * 5 % 263 + 1) {
            run = std::min(run, values.size() - from);
            const int rc =
                syl_smpl_admitted(block, static_cast<int32_t>(run), picked.data() + from, admitted.data(), &kept);
            ASSERT_EQ(rc, strata == 1 ? 0 : 1);
          }
          admitted.resize(static_cast<size_t>(kept));
        } else if (way == 0) {
          for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(syl200(block, values[i], &codes[0][i]), 0);
        } else {
          for (size_t from = 0, run = 1; from < values.size(); from += run, run = run * 3 % 257 + 1) {
            run = std::min(run, values.size() - from);
            ASSERT_EQ(syl_smpl_codes(block, static_cast<int32_t>(run), values.data() + from, codes[1].data() + from),
                      0);
          }
        }
        seen[way].assign(p->seen, p->seen + strata);
        taken[way].assign(p->taken, p->taken + strata);
        EXPECT_EQ(syl203(block), 0);
        syl_rday_give(ctx, block);
      }
      EXPECT_EQ(codes[1], codes[0]);
      EXPECT_EQ(seen[1], seen[0]);
      EXPECT_EQ(taken[1], taken[0]);
      EXPECT_EQ(codes[2], codes[0]);
      EXPECT_EQ(seen[3], seen[0]);
      EXPECT_EQ(taken[3], taken[0]);
      std::vector<int32_t> searched;
      for (size_t i = 0; i < codes[0].size(); ++i)
        if (codes[0][i] == SYL_SMPL_SEARCH) searched.push_back(static_cast<int32_t>(3 * i + 1));
      if (strata == 1) {
        EXPECT_EQ(admitted, searched);
        EXPECT_EQ(seen[2], seen[0]);
        EXPECT_EQ(taken[2], taken[0]);
      } else {
        // Nothing decided: the counters as a new policy's.
        EXPECT_TRUE(admitted.empty());
        EXPECT_EQ(taken[2], std::vector<int64_t>(static_cast<size_t>(strata), 0));
      }
      const auto skipped = std::count(codes[0].begin(), codes[0].end(), SYL_SMPL_SKIP);
      EXPECT_GT(skipped, 0);
      EXPECT_LT(skipped, static_cast<long>(values.size()));
    });
  }
  vekhost::clear_conditions();
}

TEST(SylSamplingPolicy, PlanningAndRefusals) {
  with_tree(Vars{}, 3, [](KelContext *ctx) {
    make_pool(ctx);
    // 20 training observations: all data without NODEVSAMPLE at sample size 20, nothing to plan.
    set_sizes(ctx, {2, 20, 0, 0});
    int64_t bytes = -1, record = 0;
    ASSERT_EQ(syl201(ctx, &bytes), 0);
    EXPECT_EQ(bytes, 0);
    ASSERT_EQ(syl202(&record), 0);
    // A sample of 10: the record and 2 x 16 bytes per (target levels + 1, at least 2); two parts add
    // 41 bytes per (target levels + 1).
    int32_t levels = 0;
    ASSERT_GE(kel661(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, &levels, nullptr, nullptr), 0);
    const int64_t k = (levels < 1 ? 1 : levels) + 1;
    set_sizes(ctx, {2, 10, 0, 0});
    ASSERT_EQ(syl201(ctx, &bytes), 0);
    EXPECT_EQ(bytes, record + 32 * k);
    set_sizes(ctx, {2, 10, 1, 2});
    ASSERT_EQ(syl201(ctx, &bytes), 0);
    EXPECT_EQ(bytes, record + 32 * k + 41 * k);
    // A policy is only made for a node that needs one; a foreign block is refused.
    give_classes(ctx, 1, {3, 3, 3});
    set_sizes(ctx, {2, 20, 0, 0});
    std::vector<double> block(static_cast<size_t>(record / 8));
    EXPECT_EQ(syl204(block.data(), record, ctx, syltree::node(ctx, 1)), -316);
    int32_t code = 0;
    std::memset(block.data(), 0, static_cast<size_t>(record));
    EXPECT_EQ(syl200(block.data(), 0.0, &code), -390);
    EXPECT_EQ(syl203(nullptr), -390);
    EXPECT_EQ(ctx->pass_pool_in_use, 0);
  });
  vekhost::clear_conditions();
}

// A training pool that refuses one request: the operation answers -374 and keeps no block.
TEST(SylSamplingPolicy, RefusedPoolKeepsNoBlock) {
  with_tree(Vars{}, 3, [](KelContext *ctx) {
    make_pool(ctx);
    give_classes(ctx, 1, {100, 100, 100});
    auto *pool = static_cast<vekhost::HostPool *>(ctx->pass_pool);
    int64_t bytes = 0;
    ASSERT_EQ(syl202(&bytes), 0);
    std::vector<double> block(static_cast<size_t>(bytes / 8));
    // Two parts with quota sampling: ten arrays; each refusal in turn.
    set_sizes(ctx, {2, 20, 1, 5});
    for (int64_t k = 1; k <= 10; ++k) {
      const int64_t in_use = ctx->pass_pool_in_use, blocks = pool->stats.blocks;
      pool->refuse_request = pool->stats.requests + k;
      pool->refuse_once = true;
      EXPECT_EQ(syl204(block.data(), bytes, ctx, syltree::node(ctx, 1)), -374) << k;
      EXPECT_EQ(ctx->pass_pool_in_use, in_use) << k;
      EXPECT_EQ(pool->stats.blocks, blocks) << k;
    }
    pool->refuse_request = -1;
    ASSERT_EQ(syl204(block.data(), bytes, ctx, syltree::node(ctx, 1)), 0);
    ASSERT_EQ(syl203(block.data()), 0);
    // The class factors' work array refused.
    Sample s(2, 0x40, -1, -1, -1, 1, -1);
    const double row[1] = {1.0};
    ASSERT_EQ(syl480(s.t, 1, row, 1.0), 0);
    ASSERT_EQ(syl_tn_priors(ctx, 1), 0);
    double factors[3] = {};
    const int64_t in_use = ctx->pass_pool_in_use;
    pool->refuse_request = pool->stats.requests + 1;
    pool->refuse_once = true;
    EXPECT_EQ(syl492(ctx, s.t, syltree::node(ctx, 1), 3, factors, nullptr), -374);
    EXPECT_EQ(ctx->pass_pool_in_use, in_use);
    pool->refuse_request = -1;
    EXPECT_EQ(ctx->pass_pool_in_use, 0);
  });
  vekhost::clear_conditions();
}

}  // namespace
