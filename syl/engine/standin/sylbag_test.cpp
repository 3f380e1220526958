// Forest training in batches around the pass loop: the executable wraps syl188 (link option
// --wrap), so that a test sees every batch the training hands it, and can make every batch
// answer that it grew nothing.
#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

#include "kel/data/kelsall.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "syl/engine/sylbag.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylfront_testutil.h"

namespace {

struct PassLoop {
  std::vector<std::pair<int32_t, int32_t>> batches;  // first tree and tree count of each call
  int32_t grow_nothing_from = INT32_MAX;             // batches from this tree on answer 1 unrun
  size_t limit = 12;                                 // more calls than this: the batch loop repeats
};
PassLoop &loop() {
  static PassLoop l;
  return l;
}

}  // namespace

extern "C" int __real__Z6syl188P10KelContextiiPKiPl(KelContext *, int32_t, int32_t, const int32_t *, int64_t *);
extern "C" int __wrap__Z6syl188P10KelContextiiPKiPl(KelContext *ctx, int32_t first, int32_t count,
                                                  const int32_t *list, int64_t *passes) {
  loop().batches.emplace_back(first, count);
  if (loop().batches.size() > loop().limit) return -999;
  if (first >= loop().grow_nothing_from) return 1;
  return __real__Z6syl188P10KelContextiiPKiPl(ctx, first, count, list, passes);
}

namespace {

using syltest::in_frame;
using syltest::Step;

// A forest of 25 rows read for training (INTERACT reads the data and grows nothing for a forest).
std::string forest_step(const std::string &options) {
  return " data=kit.train maxdepth=1 " + options +
         ";\n target y / level=binary;\n input a b / level=interval;\n interact;\n %put i=&syserr;\nquit;\n";
}

const std::vector<std::pair<int32_t, int32_t>> kBatches120 = {{0, 50}, {50, 50}, {100, 20}};

TEST(SylForestBatches, HundredTwentyTreesFiftyAtOnceHandTheirBagArraysOn) {
  // The batches are handed to the pass loop, which grows nothing here (the trees stay roots: the
  // growing itself is the end-to-end tests' part).
  Step s(forest_step("maxtrees=120 ntreesatonce=50 withreplacement"), "FOREST");
  ASSERT_TRUE(s.logged("i=0\n")) << s.log;
  KelContext *ctx = s.ctx();
  loop() = PassLoop{};
  loop().grow_nothing_from = 0;
  std::string log;
  in_frame([&] {
    EXPECT_EQ(syl180(ctx), 0) << vekhost::captured_log();
    log = vekhost::captured_log();
  });
  EXPECT_EQ(loop().batches, kBatches120);
  ASSERT_EQ(ctx->tgen->plant_count, 120);
  EXPECT_NE(log.find("The model has 120 trees, 120 nodes and 120 leaves"), std::string::npos) << log;
  // The third batch took the arrays of the first 20 trees of the second, which keep none; the
  // first batch's went to the second.
  in_frame([&] {
    for (int32_t p = 0; p < 120; ++p) {
      KelTrov *ov = nullptr;
      ASSERT_EQ(kel559(ctx, p), 0);
      ASSERT_EQ(kel198(ctx->tree, &ov), 0);
      const auto *ids = static_cast<const int32_t *>(ov->overview_array_a);
      EXPECT_EQ(ids != nullptr, p >= 70) << "tree " << p;
      for (int64_t k = 0; ids != nullptr && k < ctx->observation_count; ++k)
        ASSERT_EQ(ids[k], ov->root_id) << "tree " << p << " row " << k;
    }
  });
}

TEST(SylForestBatches, BatchesThatGrowNothingAreNotRepeated) {
  // Batches that answer 1 are left uncounted and the next starts after them (starting at the same
  // tree again would never end).  Every batch: no pass ran, no note of passes.  The last batch
  // only: it had taken arrays of the batch before, which is no failure.
  for (const int32_t from : {0, 100}) {
    Step s(forest_step("maxtrees=120 ntreesatonce=50 withreplacement"), "FOREST");
    ASSERT_TRUE(s.logged("i=0\n")) << s.log;
    KelContext *ctx = s.ctx();
    loop() = PassLoop{};
    loop().grow_nothing_from = from;
    std::string log;
    in_frame([&] {
      EXPECT_EQ(syl180(ctx), 0) << vekhost::captured_log();
      log = vekhost::captured_log();
    });
    EXPECT_EQ(loop().batches, kBatches120) << from;
    EXPECT_EQ(log.find("The training read the data in") == std::string::npos, from == 0) << log;
  }
  loop() = PassLoop{};
}

TEST(SylForestBatches, TheTargetCopyIsMadeOnce) {
  Step s(forest_step("maxtrees=3 ntreesatonce=2"), "FOREST");
  ASSERT_TRUE(s.logged("i=0\n")) << s.log;
  KelContext *ctx = s.ctx();
  loop() = PassLoop{};
  void *first = nullptr, *again = nullptr;
  in_frame([&] {
    void *held = nullptr;
    EXPECT_EQ(kel196(ctx->tree, KEL_SLOT_REAL_TARGET, &held), 1) << "no copy before the training";
    ASSERT_EQ(syl180(ctx), 0) << vekhost::captured_log();
    ASSERT_EQ(kel196(ctx->tree, KEL_SLOT_REAL_TARGET, &first), 0);
    ASSERT_EQ(syl180(ctx), 0) << vekhost::captured_log();
    ASSERT_EQ(kel196(ctx->tree, KEL_SLOT_REAL_TARGET, &again), 0);
  });
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, again);
  const std::vector<std::pair<int32_t, int32_t>> twice = {{0, 2}, {2, 1}, {0, 2}, {2, 1}};
  EXPECT_EQ(loop().batches, twice);
}

TEST(SylForestOutOfBag, NeedsTheSamplerAndTrees) {
  // The assessment pass without the per-tree sampling state is not available (-387).
  Step s(forest_step("maxtrees=2"), "FOREST");
  ASSERT_TRUE(s.logged("i=0\n")) << s.log;
  KelContext *ctx = s.ctx();
  in_frame([&] {
    EXPECT_EQ(SylRdayBagOobEveryNode(ctx), -387);
    vekhost::clear_conditions();
  });
}

}  // namespace
