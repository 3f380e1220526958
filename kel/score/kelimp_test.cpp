// Tallies of training values and the branch proportions they give a node.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/host.h"
#include "host/test_conditions.h"
#include "kel/rules/kelnlib_testutil.h"
#include "kel/score/kelimp.h"

namespace {
using nlibtest::Grown;

struct Tallied : Grown {
  int32_t Y = 0, W = -1;
  KelInputValueTally *tally = nullptr;
  Tallied() {
    Y = variable("Y", 2, 0);
    EXPECT_EQ(kel687(ctx->variable_set, Y, 2), 0);
    EXPECT_EQ(kel683(ctx->variable_set, X, 0, 100), 0);
  }
  ~Tallied() {
    if (tally != nullptr) {
      EXPECT_EQ(KelImp0Destruct(tally), 0);
      dsup_free(tally);
    }
  }
  void weighted() {
    W = variable("W", 2, 0);
    EXPECT_EQ(kel687(ctx->variable_set, W, 4), 0);
  }
  int alloc(std::vector<int32_t> inputs) {
    return KelImp0Alloc(ctx, static_cast<int32_t>(inputs.size()), inputs.data(), &tally);
  }
  // One observation: X, C, target, weight.
  void add(double x, double c, double y = 1, double w = 1) {
    std::vector<double> obs(8, 0.0);
    obs[static_cast<size_t>(X - 1)] = x;
    obs[static_cast<size_t>(C - 1)] = c;
    obs[static_cast<size_t>(Y - 1)] = y;
    if (W >= 0) obs[static_cast<size_t>(W - 1)] = w;
    ASSERT_EQ(KelImp0Accum(tally, obs.data()), 0);
  }
  KelRule *rule(int32_t id) {
    void *r = nullptr;
    EXPECT_EQ(kel155(node(id), KEL_SUB_RULES, 0, &r), 0);
    return static_cast<KelRule *>(r);
  }
  std::vector<double> shares(int32_t id, int32_t capacity = 4, int32_t *rc_out = nullptr) {
    std::vector<double> w(static_cast<size_t>(capacity), -1.0);
    int32_t B = 0;
    int rc = KelImp0Rule2Branches(tally, rule(id), ctx, id, 0, capacity, w.data(), &B);
    if (rc_out != nullptr) *rc_out = rc;
    else EXPECT_EQ(rc, 0);
    w.resize(static_cast<size_t>(B));
    return w;
  }
  KelIntervalValueTally *interval(int j) {
    return static_cast<KelIntervalValueTally *>(tally->entries[j].tally);
  }
};

void expect_near(const std::vector<double> &got, const std::vector<double> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-15) << i;
}
}  // namespace

// The root splits X at 3, its right child at 5; training values 1, 4, 6, 8.
TEST(InputValueTally, WorkedIntervalExample) {
  Tallied t;
  t.cuts(1, t.X, {3});
  ASSERT_EQ(kel529(t.ctx, 1, 0), 0);
  t.cuts(3, t.X, {5});
  ASSERT_EQ(kel529(t.ctx, 3, 0), 0);
  t.weighted();
  ASSERT_EQ(t.alloc({t.X}), 0);
  for (double x : {1.0, 4.0, 6.0, 8.0}) t.add(x, 1);
  t.add(2, 1, dsup_missing());   // a missing target is not tallied
  t.add(2, 1, 1, 0);             // nor a zero weight
  t.add(2, 1, 1, dsup_missing());  // nor a missing one
  ASSERT_EQ(KelImp0Finish(t.tally), 0);
  EXPECT_EQ(t.tally->total, 4.0);
  KelIntervalValueTally *it = t.interval(0);
  ASSERT_EQ(it->bins, 3);
  EXPECT_EQ(it->cuts[0], 3.0);
  EXPECT_EQ(it->cuts[1], 5.0);
  EXPECT_EQ(it->bin_weights[0], 1.0);
  EXPECT_EQ(it->bin_weights[1], 2.0);
  EXPECT_EQ(it->bin_weights[2], 4.0);
  expect_near(t.shares(3), {1.0 / 3, 2.0 / 3});
  expect_near(t.shares(1), {0.25, 0.75});
  // Routing that leaves X out sends an observation down node 3 in the tally's proportions.
  int32_t pair[2] = {t.X, KEL_INT_SENTINEL};
  t.ctx->restricted_inputs = pair;
  t.ctx->input_tally = t.tally;
  std::vector<double> obs(8, 0.0), w(2, -9.0);
  obs[static_cast<size_t>(t.X - 1)] = 9;
  int32_t children = -1, branch = -1;
  EXPECT_EQ(kel157(t.node(3), t.ctx, obs.data(), 0, 2, w.data(), &children, &branch), 0);
  expect_near(w, {1.0 / 3, 2.0 / 3});
  t.ctx->restricted_inputs = nullptr;
  t.ctx->input_tally = nullptr;
  // A value equal to a cut goes to the bin above it.
  Tallied u;
  u.cuts(1, u.X, {3});
  ASSERT_EQ(kel529(u.ctx, 1, 0), 0);
  ASSERT_EQ(u.alloc({u.X}), 0);
  u.add(3, 1);
  u.add(2.5, 1);
  ASSERT_EQ(KelImp0Finish(u.tally), 0);
  expect_near(u.shares(1), {0.5, 0.5});
}

TEST(InputValueTally, ThreeBranchesAndMergedCuts) {
  // Node 2 (X < 4) splits three ways at 1 and 2: its last branch gets the weight from 2 up to 4.
  Tallied t;
  t.cuts(1, t.X, {4});
  ASSERT_EQ(kel529(t.ctx, 1, 0), 0);
  t.cuts(2, t.X, {1, 2});
  ASSERT_EQ(kel529(t.ctx, 2, 0), 0);
  ASSERT_EQ(t.alloc({t.X}), 0);
  for (double x : {0.5, 1.5, 2.5, 3.0, 3.5, 5.0, 6.0}) t.add(x, 1);
  ASSERT_EQ(KelImp0Finish(t.tally), 0);
  expect_near(t.shares(2), {0.2, 0.2, 0.6});
  // Two cut values closer than the tolerance make one, their midpoint.
  Tallied m;
  m.cuts(1, m.X, {5});
  ASSERT_EQ(kel529(m.ctx, 1, 0), 0);
  m.cuts(3, m.X, {5 + 2e-14});
  ASSERT_EQ(kel529(m.ctx, 3, 0), 0);
  ASSERT_EQ(m.alloc({m.X}), 0);
  ASSERT_EQ(m.interval(0)->bins, 2);
  const double second = 5 + 2e-14;
  EXPECT_EQ(m.interval(0)->cuts[0], (5 + second) / 2);
  EXPECT_GT(m.interval(0)->cuts[0], 5.0);
}

TEST(InputValueTally, MissingValuesAndNominalReach) {
  // X's missing values go to the rule's missing-value branch.
  Tallied t;
  KelRule *r = t.make(KEL_RULE_INTERVAL, KEL_MV_USE_IN_SEARCH, 8);
  ASSERT_EQ(kel120(r, t.X, "<"), 0);
  ASSERT_EQ(kel121(r, 3, -1), 0);
  ASSERT_EQ(kel123(r, 2), 0);
  ASSERT_EQ(kel122(r, -1), 0);
  t.install(1, r);
  ASSERT_EQ(kel529(t.ctx, 1, 0), 0);
  // Node 2 splits C: {A, B} | {C}; D and E are not listed and, like missing, go to branch 2.
  t.lists(2, t.C, 2, {{1, 1}, {1, 2}, {2, 3}}, KEL_MV_USE_IN_SEARCH, 2);
  ASSERT_EQ(kel529(t.ctx, 2, 0), 0);
  // Node 4 (C in A, B) splits C again: only A and B can reach it.
  t.lists(4, t.C, 2, {{1, 1}, {2, 2}, {2, 3}}, KEL_MV_USE_IN_SEARCH, 2);
  ASSERT_EQ(kel529(t.ctx, 4, 0), 0);
  ASSERT_EQ(t.alloc({t.C, t.X}), 0);
  EXPECT_EQ(t.tally->entries[0].level_code, 0);
  t.add(1, 1);
  t.add(4, 1);
  t.add(dsup_missing(), 2);
  t.add(5, 2);
  t.add(6, 3);
  for (int i = 0; i < 5; ++i) t.add(7, 4);  // D: large, never reaches node 4
  t.add(8, 0);                               // missing level
  ASSERT_EQ(KelImp0Finish(t.tally), 0);
  expect_near(t.shares(1), {1.0 / 11, 10.0 / 11});
  // Node 2: A 2, B 2 -> branch 1; C 1 + D 5 (unlisted) + missing 1 -> branch 2.
  expect_near(t.shares(2), {4.0 / 11, 7.0 / 11});
  // Node 4 (branch 1 of node 2): only A and B reach it, not D nor the missing level.
  expect_near(t.shares(4), {0.5, 0.5});
}

TEST(InputValueTally, MissingWeightSpreadInTheRuleShares) {
  Tallied t;
  KelRule *r = t.make(KEL_RULE_INTERVAL, KEL_MV_DISTRIBUTE, 8);
  ASSERT_EQ(kel120(r, t.X, "<"), 0);
  ASSERT_EQ(kel121(r, 3, -1), 0);
  ASSERT_EQ(kel122(r, -1), 0);
  ASSERT_EQ(kel124(r, 1, 0.2), 0);
  ASSERT_EQ(kel124(r, 2, 0.8), 0);
  t.install(1, r);
  ASSERT_EQ(kel529(t.ctx, 1, 0), 0);
  ASSERT_EQ(t.alloc({t.X}), 0);
  t.add(1, 1);
  t.add(4, 1);
  t.add(dsup_missing(), 1);
  ASSERT_EQ(KelImp0Finish(t.tally), 0);
  expect_near(t.shares(1), {1.2 / 3, 1.8 / 3});
}

TEST(InputValueTally, Refusals) {
  Tallied t;
  t.cuts(1, t.X, {3});
  ASSERT_EQ(kel529(t.ctx, 1, 0), 0);
  // An input that no rule uses.
  KelIntervalValueTally *it = nullptr;
  EXPECT_EQ(KelImpiAlloc(t.ctx, t.O, &it), -387);
  EXPECT_EQ(it, nullptr);
  vekhost::clear_conditions();
  ASSERT_EQ(t.alloc({t.X}), 0);
  t.add(1, 1);
  ASSERT_EQ(KelImp0Finish(t.tally), 0);
  int32_t rc = 0;
  t.shares(1, 1, &rc);  // two branches, room for one
  EXPECT_EQ(rc, -387);
  EXPECT_EQ(KelImp0Accum(nullptr, nullptr), -390);
  vekhost::clear_conditions();
  // Nothing tallied: finishing answers 1.
  Tallied e;
  e.cuts(1, e.X, {3});
  ASSERT_EQ(kel529(e.ctx, 1, 0), 0);
  ASSERT_EQ(e.alloc({e.X}), 0);
  EXPECT_EQ(KelImp0Finish(e.tally), 1);
}
