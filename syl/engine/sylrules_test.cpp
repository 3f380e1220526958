// Rules requests (task kind 6) served by the data passes: a queued request names an input and a
// rule memory; the pass counts the input against the interval target and the search stores the
// input's rules in that memory.  Fixture: y = 0 for x below 10, 5 from 10 on (x = 0..19), and an
// input z of one value, which gives no rule and leaves its memory empty.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "kel/rules/kelmemr.h"
#include "kel/rules/kelrule.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltq.h"
#include "syl/front/sylfront_testutil.h"
#include "syl/tasks/syltrul.h"

namespace {

std::string step_table() {
  std::string s = "y,x,z\n";
  for (int i = 0; i < 20; ++i) s += std::to_string(i < 10 ? 0 : 5) + "," + std::to_string(i) + ",3\n";
  return s;
}

int32_t position(KelContext *ctx, const char *name) {
  int32_t v = 0;
  EXPECT_EQ(kel651(ctx->variable_set, 1, name, &v), 0);
  return v;
}

TEST(SylRulesRequest, ThePassStoresTheInputsRulesInTheNamedMemory) {
  syltest::Step s(" data=kit.extra;\n target y / level=interval;\n input x z / level=interval;\n interact;\n quit;\n",
                  "SYLVA", step_table());
  ASSERT_NE(s.ctx(), nullptr);
  KelContext *ctx = s.ctx();
  vekhost::run_in_frame([&] {
    KelMemr *for_x = nullptr, *for_z = nullptr;
    ASSERT_EQ(kel744(ctx, 0, INT32_MIN, INT32_MIN, &for_x), 0);
    ASSERT_EQ(kel744(ctx, 0, INT32_MIN, INT32_MIN, &for_z), 0);
    SylTaskQueue *queue = nullptr;
    ASSERT_EQ(syl424(ctx, &queue), 0);
    ASSERT_EQ(SylTrulQueue(position(ctx, "x"), for_x, queue), 0);
    ASSERT_EQ(SylTrulQueue(position(ctx, "z"), for_z, queue), 0);
    int64_t passes = 0;
    const int rc = syl188(ctx, 0, 0, nullptr, &passes);
    ASSERT_TRUE(rc == 0 || rc == 1) << rc << vekhost::captured_log();
    EXPECT_GE(passes, 1);
    int32_t ranked = 0;
    ASSERT_EQ(kel972(for_x, &ranked, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_GE(ranked, 1);
    KelRule *rule = nullptr;
    double worth = 0;
    ASSERT_EQ(kel977(for_x, 0, &rule, &worth), 0);  // the best rule
    int32_t kind = 0, policy = 0, input = 0, branches = 0, missing_only = 0;
    ASSERT_GE(kel103(rule, &kind, &policy, &input, &branches, &missing_only, nullptr), 0);
    EXPECT_EQ(input, position(ctx, "x"));
    EXPECT_EQ(branches, 2);
    // The cut lies between 9 and 10, where the target steps.
    int32_t low = 0, high = 0;
    ASSERT_EQ(kel099(rule, 9.0, &low), 0);
    ASSERT_EQ(kel099(rule, 10.0, &high), 0);
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 2);
    EXPECT_GT(worth, 0);
    ASSERT_EQ(kel972(for_z, &ranked, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ranked, 0) << "an input of one value gives no rule";
  });
}

TEST(SylRulesRequest, OperationsCheckTheirRecord) {
  vekhost::run_in_frame([&] {
    char junk[64] = {};
    EXPECT_EQ(SylTrulTaskAccum(nullptr, 0, nullptr, 1.0), -390);
    EXPECT_EQ(SylTrulTaskAccum(junk, 0, nullptr, 1.0), -390);
    EXPECT_EQ(SylTrulTaskEnd(nullptr, junk), -342);
    EXPECT_EQ(SylTrulTaskDestruct(junk), -342);
    vekhost::clear_conditions();
  });
}

}  // namespace
