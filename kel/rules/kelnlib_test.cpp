// The node library: identifiers, child nodes, pruning and ghost subtrees.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/host.h"
#include "kel/rules/kelnlib.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltrov.h"

namespace {

struct Ctx {
  KelContext *ctx = nullptr;
  Ctx() {
    vekhost::clear_conditions();
    EXPECT_EQ(kel740(&ctx), 0);
  }
  ~Ctx() { EXPECT_EQ(kel741(ctx), 0); }
};

int32_t sub_int(const vekhost::Condition &c, size_t i) {
  int32_t v = 0;
  std::memcpy(&v, c.subs.at(i).data(), 4);
  return v;
}

}  // namespace

TEST(KelNlibIds, ReserveStopsBelowTheLimitAndChangesNothing) {
  Ctx c;
  KelTrov *v = nullptr;
  ASSERT_EQ(kel753(c.ctx, &v), 0);
  v->node_count = 17;
  c.ctx->tgen->current_plant = 0;
  c.ctx->tgen->largest_id = 2147483640;
  int32_t first = -5;
  vekhost::clear_conditions();
  EXPECT_EQ(kel531(c.ctx, 7, &first), 289);
  EXPECT_EQ(first, -5);
  EXPECT_EQ(c.ctx->tgen->largest_id, 2147483640);
  const auto &conds = vekhost::pending_conditions();
  ASSERT_EQ(conds.size(), 1u);
  EXPECT_EQ(conds[0].code, VEK_COND_BASE + 289);
  ASSERT_EQ(conds[0].subs.size(), 6u);  // the site, then the four values
  EXPECT_EQ(sub_int(conds[0], 2), 2147483640);
  EXPECT_EQ(sub_int(conds[0], 3), 7);
  EXPECT_EQ(sub_int(conds[0], 4), 0);
  EXPECT_EQ(sub_int(conds[0], 5), 17);

  EXPECT_EQ(kel531(c.ctx, 6, &first), 0);
  EXPECT_EQ(first, 2147483641);
  EXPECT_EQ(c.ctx->tgen->largest_id, 2147483646);
  EXPECT_EQ(kel531(c.ctx, 1, &first), 289);
  EXPECT_EQ(kel531(c.ctx, 0, &first), -323);
}

TEST(KelNlibIds, ReserveFromAFreshTreeAndClaimGivenIds) {
  Ctx c;
  int32_t first = 0;
  ASSERT_EQ(kel531(c.ctx, 3, &first), 0);
  EXPECT_EQ(first, 1);
  ASSERT_EQ(kel531(c.ctx, 2, &first), 0);
  EXPECT_EQ(first, 4);
  EXPECT_EQ(c.ctx->tgen->largest_id, 5);
  // Claimed ids above the highest raise it; ids below it leave it.
  EXPECT_EQ(kel52c(c.ctx, 20, 3), 0);
  EXPECT_EQ(c.ctx->tgen->largest_id, 22);
  EXPECT_EQ(kel52c(c.ctx, 10, 2), 0);
  EXPECT_EQ(c.ctx->tgen->largest_id, 22);
  for (auto [f, n] : {std::pair{0, 1}, {1, 0}, {-3, 2}, {2147483646, 2}}) EXPECT_EQ(kel52c(c.ctx, f, n), -323);
}
