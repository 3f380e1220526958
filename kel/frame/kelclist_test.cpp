// Requested node and variable lists: live nodes kept in place with the rejected ones reported,
// input variables kept once each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "host/test_conditions.h"
#include "kel/frame/kelinit.h"
#include "kel/rules/kelnlib_testutil.h"

namespace {

using nlibtest::Grown;

// The log lines written by fn.
template <typename F>
std::vector<std::string> lines_of(F fn) {
  // The capture is emptied first, so the lines returned are those fn wrote and not those left by
  // the fixture or an earlier case.
  vekhost::clear_captured();
  fn();
  std::vector<std::string> out;
  const std::string log = vekhost::captured_log();
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    // A last line without a newline runs to the end of the text; at then lands one past the size
    // and the loop ends.
    if (end == std::string::npos) end = log.size();
    out.push_back(log.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace

// The cases fix that order and duplicates survive (3, -1, 3, 99 gives 3, 3), that at most five
// rejected ids are named, and that the warning count rises only when no id is kept. A single
// rejected id is logged as a WARNING line but is not counted.
TEST(KelConformList, RequestedNodesKeepLiveOnesAndReportTheRest) {
  Grown g;
  g.standard();  // 1 -> 2, 3; 3 -> 4, 5, 6
  int32_t ghost = 0;
  ASSERT_EQ(kel526(g.ctx, 5, &ghost), 0);  // the old 5 lives on as a ghost
  struct Case {
    std::vector<int32_t> ids, want;
    std::vector<std::string> log;
    int warnings;
  } cases[] = {
      {{3, -1, 3, 99},
       {3, 3},
       {"NOTE: 2 of the 4 requested nodes are not in the tree and are not used.",
        "NOTE: The following requested nodes are not in the tree:", "NOTE:     -1", "NOTE:     99"},
       0},
      {{90, 91, 92, 93, 94, 95, 96},
       {},
       {"WARNING: None of the requested nodes is in the tree.",
        "NOTE: The first 5 requested nodes that are not in the tree are:", "NOTE:     90", "NOTE:     91",
        "NOTE:     92", "NOTE:     93", "NOTE:     94"},
       1},
      {{1, 2, ghost, 5, 6},
       {1, 2, 5, 6},
       {"NOTE: 1 of the 5 requested nodes are not in the tree and are not used.",
        "WARNING: Node " + std::to_string(ghost) + " is not in the tree."},
       0},
      {{4, 0, 6}, {4, 6}, {"NOTE: 1 of the 3 requested nodes are not in the tree and are not used.",
                           "WARNING: Node 0 is not in the tree."}, 0},
      {{6, 1}, {6, 1}, {}, 0},
  };
  for (const auto &c : cases) {
    // kel398 writes the kept ids over the front of the array, so each case works on a copy and
    // compares just the first kept entries; what lies behind them is left over.
    std::vector<int32_t> ids = c.ids;
    int32_t kept = -1;
    const uint8_t w = g.ctx->warning_count;
    const auto log = lines_of([&] { ASSERT_EQ(kel398(g.ctx, static_cast<int32_t>(ids.size()), ids.data(), &kept), 0); });
    // This has to be an ASSERT, because kept is the length of the range built on the next line and
    // a wrong value would run past the vector.
    ASSERT_EQ(kept, static_cast<int32_t>(c.want.size())) << c.ids[0];
    EXPECT_EQ(std::vector<int32_t>(ids.begin(), ids.begin() + kept), c.want) << c.ids[0];
    EXPECT_EQ(log, c.log) << c.ids[0];
    EXPECT_EQ(g.ctx->warning_count, w + c.warnings) << c.ids[0];
  }
  int32_t kept = -1;
  // A count of zero returns before the array is tested for null, and kept is still reset from -1
  // to 0.
  EXPECT_EQ(kel398(g.ctx, 0, nullptr, &kept), 0);
  EXPECT_EQ(kept, 0);
}

TEST(KelConformList, InputPositionsKeptOnceEach) {
  KelContext *ctx = nullptr;
  vekhost::clear_conditions();
  ASSERT_EQ(kel740(&ctx), 0);
  int64_t bytes = 0;
  ASSERT_EQ(kel640(6, &bytes), 0);
  void *block = dsup_alloc(bytes);
  ASSERT_EQ(kel670(block, bytes), 0);
  auto *set = static_cast<KelVariableSet *>(block);
  // Variable 1 role 15, 2 the target, 3 rejected, 4 an input, 5 role 14.
  const int32_t roles[] = {15, 2, 3, 16, 14};
  // The cases rely on positions running from 1 in order of registration, so position p holds
  // roles[p - 1]. In 5, 1, 3, 4, 5, 1, 2 positions 3 and 2 fall out by role and the second 5 and 1
  // as repeats, which leaves 5, 1, 4.
  for (int i = 0; i < 5; ++i) {
    const std::string name = "V" + std::to_string(i + 1);
    int32_t v = 0;
    ASSERT_EQ(kel674(set, static_cast<int32_t>(name.size()), name.c_str(), &v), 0);
    ASSERT_GE(kel687(set, v, roles[i]), 0);
  }
  int32_t positions[4] = {1, 1, 1, 1};
  int32_t kept = -1;
  EXPECT_EQ(kel39a(ctx, 3, positions, &kept), -390);  // no variable set yet
  ctx->variable_set = set;
  struct Case {
    std::vector<int32_t> in, want;
  } cases[] = {{{4, 4, 2}, {4}}, {{5, 1, 3, 4, 5, 1, 2}, {5, 1, 4}}, {{2, 3}, {}}};
  // The baseline for the work array: each call below allocates one and must have returned it by
  // the time it ends, on the error path too.
  const int64_t b0 = blocks();
  for (const auto &c : cases) {
    std::vector<int32_t> p = c.in;
    ASSERT_EQ(kel39a(ctx, static_cast<int32_t>(p.size()), p.data(), &kept), 0) << c.in.size();
    EXPECT_EQ(std::vector<int32_t>(p.begin(), p.begin() + kept), c.want) << c.in.size();
    EXPECT_EQ(blocks(), b0);
  }
  // A position outside the set stops the walk with the lookup's error; the work array goes back.
  std::vector<int32_t> p{4, 9, 5};
  // Position 4 is kept, the lookup of 9 ends the loop, and 5 is not reached; the count kept so far
  // is still handed back with the error.
  EXPECT_EQ(kel39a(ctx, 3, p.data(), &kept), -317);
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(blocks(), b0);
  // The work array refused: -374, the list untouched.
  auto *pool = vekhost::proc_pool();
  vekhost::clear_conditions();
  // The request after those counted so far is the one refused, which is the work array of the next
  // kel39a call.
  pool->refuse_request = pool->stats.requests + 1;
  pool->refuse_once = true;
  p = {4, 5};
  EXPECT_EQ(kel39a(ctx, 2, p.data(), &kept), -374);
  pool->refuse_request = -1;
  pool->refuse_once = false;
  EXPECT_TRUE(has_condition(374));
  EXPECT_EQ(p, (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(kel39a(ctx, 0, p.data(), &kept), 0);
  EXPECT_EQ(kept, 0);
  EXPECT_EQ(kel741(ctx), 0);
  // An empty variable set: -388.
  ASSERT_EQ(kel740(&ctx), 0);
  ASSERT_EQ(kel640(2, &bytes), 0);
  block = dsup_alloc(bytes);
  ASSERT_EQ(kel670(block, bytes), 0);
  ctx->variable_set = static_cast<KelVariableSet *>(block);
  // The variable count is found to be zero before any position is looked up, so the error is -388
  // and not the -317 of an unknown position.
  EXPECT_EQ(kel39a(ctx, 2, p.data(), &kept), -388);
  EXPECT_EQ(kel741(ctx), 0);
}
