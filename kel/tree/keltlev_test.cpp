// Reordering the levels of the target: the parameter block's per-level arrays follow the order,
// which is refused once the tree has nodes.
#include <gtest/gtest.h>

#include <cstring>

#include "dsup/dsup.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltlev.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

TEST(KelTlev, TargetOrderCarriesThePerLevelArrays) {
  // The first pass has an empty tree and must permute; the second has three nodes and must be
  // refused with the arrays unchanged.
  for (int nodes : {0, 3}) {
    KelContext *ctx = nullptr;
    ASSERT_EQ(kel740(&ctx), 0);
    ASSERT_EQ(kel759(ctx, 4), 0);
    int32_t y = -1;
    ASSERT_EQ(kel674(ctx->variable_set, 1, "Y", &y), 0);
    ASSERT_GE(kel687(ctx->variable_set, y, 2), 0);
    int64_t bytes = 0;
    kel600(4, KEL_VCHR_ORDER, 8, &bytes);
    auto *t = static_cast<KelLevelTable *>(dsup_alloc(bytes));
    ASSERT_EQ(kel621(t, bytes, KEL_VCHR_ORDER, 8), 0);
    double code;
    ASSERT_EQ(kel601(t, "NO", 2, &code), 0);
    ASSERT_EQ(kel601(t, "YES", 3, &code), 0);
    // These locals are lent to the parameter block, so the test can see the permutation directly
    // in them.
    double values[2] = {0.25, 0.75}, costs[2] = {1, 2};
    int32_t buffer[2] = {5, 6};
    ctx->tgen->level_value_count = 2;
    ctx->tgen->level_values = values;
    ctx->tgen->constant_cost_count = 2;
    ctx->tgen->constant_costs = costs;
    ctx->tgen->cost_buffer = buffer;
    KelTrov *ov = nullptr;
    ASSERT_EQ(kel198(ctx->tree, &ov), 0);
    // Setting the count by hand is enough, since permute_target looks at nothing else in the
    // overview.
    ov->node_count = nodes;
    const int32_t same[2] = {0, 1}, swap[2] = {1, 0};
    EXPECT_EQ(kel557(ctx, y, t, 2, same), 0);  // ascending: only finishes the table
    EXPECT_EQ(values[0], 0.25);
    kel629(t);
    EXPECT_EQ(kel557(ctx, y, t, 2, swap), nodes ? -395 : 0);
    double c = -1;
    ASSERT_EQ(kel613(t, "YES", 3, &c), 0);
    // YES was added second, at position 1, and swap[1] is 0, so its code becomes 0 even when the
    // target's arrays are refused.
    EXPECT_EQ(c, 0) << "the table takes the order in either case";
    EXPECT_EQ(values[0], nodes ? 0.25 : 0.75);
    EXPECT_EQ(costs[0], nodes ? 1 : 2);
    EXPECT_EQ(buffer[0], nodes ? 5 : 6);
    EXPECT_EQ(kel557(ctx, 1, t, 2, swap), -387);  // role 1 cannot be reordered
    // The block must let go of the stack arrays before kel741 takes the context down; the counts
    // go to zero with them so that no length is left without an array.
    ctx->tgen->level_values = nullptr;
    ctx->tgen->constant_costs = nullptr;
    ctx->tgen->cost_buffer = nullptr;
    ctx->tgen->level_value_count = ctx->tgen->constant_cost_count = 0;
    dsup_free(t);
    kel741(ctx);
  }
}
