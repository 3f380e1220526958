// Descent of an observation: one branch per node, spread over branches, the share floor, stop lists.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "host/host.h"
#include "kel/rules/kelnlib_testutil.h"
#include "kel/score/kelscore.h"

namespace {
using nlibtest::Grown;
using Reached = std::vector<std::pair<int32_t, double>>;

// Root 1 splits X at 5 (2 | 3), node 3 splits C three ways (4 {A, B} | 5 {C} | 6 {D, E}); the root
// spreads an observation whose X is missing in the shares given.
struct Tree : Grown {
  explicit Tree(double share1 = 0.3) {
    standard();
    ctx->tgen->maximum_branches = 3;
    KelRule *root = primary(1);
    EXPECT_EQ(kel124(root, 1, share1), 0);
    EXPECT_EQ(kel124(root, 2, 1 - share1), 0);
  }
  KelRule *primary(int32_t id) {
    void *r = nullptr;
    EXPECT_EQ(kel155(node(id), KEL_SUB_RULES, 0, &r), 0);
    return static_cast<KelRule *>(r);
  }
  int descend(double x, double c, Reached *out, int32_t capacity = 8, std::vector<int32_t> stops = {}) {
    std::vector<double> obs(8, 0.0);
    obs[static_cast<size_t>(X - 1)] = x;
    obs[static_cast<size_t>(C - 1)] = c;
    std::vector<int32_t> ids(static_cast<size_t>(capacity), -1);
    std::vector<double> w(static_cast<size_t>(capacity), -1);
    int32_t n = -1;
    int rc = kel878(ctx, obs.data(), static_cast<int32_t>(stops.size()), stops.empty() ? nullptr : stops.data(),
                    capacity, ids.data(), w.data(), &n);
    out->clear();
    for (int32_t i = 0; rc == 0 && i < n; ++i) out->push_back({ids[static_cast<size_t>(i)], w[static_cast<size_t>(i)]});
    return rc;
  }
};
}  // namespace

TEST(Descent, OneBranchAndSpreadObservations) {
  Tree t;
  const double M = dsup_missing();
  struct Case {
    double x, c;
    Reached want;
  } cases[] = {
      {2, 1, {{2, 1.0}}},
      {7, 3, {{5, 1.0}}},
      {7, 5, {{6, 1.0}}},
      {M, 1, {{2, 0.3}, {4, 0.7}}},
      {M, 4, {{2, 0.3}, {6, 0.7}}},
  };
  for (const Case &c : cases) {
    Reached got;
    ASSERT_EQ(t.descend(c.x, c.c, &got), 0);
    EXPECT_EQ(got, c.want) << c.x << " " << c.c;
  }
  // Room for one leaf only.
  Reached got;
  EXPECT_EQ(t.descend(M, 1, &got, 1), -379);
  // A model without a branch count.
  t.ctx->tgen->maximum_branches = 0;
  EXPECT_EQ(t.descend(2, 1, &got), -388);
  vekhost::clear_conditions();
}

TEST(Descent, ShareFloor) {
  // A share of exactly 1e-6 gets nothing; shares of 0 leave the observation at the root.
  Tree t(1e-6);
  Reached got;
  ASSERT_EQ(t.descend(dsup_missing(), 1, &got), 0);
  EXPECT_EQ(got, (Reached{{4, 1 - 1e-6}}));
  Tree z(0);
  ASSERT_EQ(kel124(z.primary(1), 2, 0), 0);
  ASSERT_EQ(z.descend(dsup_missing(), 1, &got), 0);
  EXPECT_EQ(got, (Reached{{1, 1.0}}));
}

TEST(Descent, StopList) {
  // Traversal numbers follow the walk: nodes 1 to 6 are 1 to 6.
  Tree t;
  Reached got;
  ASSERT_EQ(t.descend(7, 1, &got, 8, {3}), 0);
  EXPECT_EQ(got, (Reached{{3, 1.0}}));
  ASSERT_EQ(t.descend(2, 1, &got, 8, {3}), 0);  // no listed node on its path
  EXPECT_TRUE(got.empty());
  // Spread over branches: the share towards a subtree without listed nodes is dropped.
  ASSERT_EQ(t.descend(dsup_missing(), 1, &got, 1, {4}), 0);
  EXPECT_EQ(got, (Reached{{4, 0.7}}));
  ASSERT_EQ(t.descend(dsup_missing(), 2, &got, 8, {2, 5}), 0);
  EXPECT_EQ(got, (Reached{{2, 0.3}}));  // C = B goes to node 4, not listed
}
