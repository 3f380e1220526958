// Interval targets with user decisions, against a stand-in of the decision library: the value of
// decision i at a target value y is slope[i] * y, so every expected figure is a hand computation
// from the target figures.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "kel/grow/kelgrow_testing.h"
#include "kel/grow/kelregn.h"

namespace {

struct StandInMatrix {
  double slope[4];
  bool fail;
  int calls;
};

}  // namespace

int kel_regt_zdeccal(DecisionMatrix *matrix, double target, int32_t first, int32_t count, double *values) {
  auto *m = reinterpret_cast<StandInMatrix *>(matrix);
  ++m->calls;
  if (m->fail) return -1;
  for (int32_t i = 0; i < count; ++i) values[i] = m->slope[first + i] * target;
  return 0;
}

namespace {

using growtest::Block;

struct Node {
  Node(int32_t user_decisions, int node_model) {
    int64_t bytes = 0;
    kel360(user_decisions, user_decisions, node_model, &bytes);
    target = std::make_unique<Block>(bytes);
    EXPECT_EQ(kel367(it(), user_decisions, user_decisions, node_model, bytes), 0);
    for (int32_t d = 0; d < user_decisions; ++d) EXPECT_EQ(kel361(it(), d, 0, 0), 0);
    EXPECT_EQ(kel362(it()), 0);
    EXPECT_EQ(kel368(it(), reinterpret_cast<DecisionMatrix *>(&matrix)), 0);
    EXPECT_EQ(kel330(it(), node_model, &bytes), 0);
    stats = std::make_unique<Block>(bytes);
    EXPECT_EQ(kel334(s(), it(), 0, node_model, bytes), 0);
  }
  KelIntervalTarget *it() { return target->as<KelIntervalTarget>(); }
  KelIntervalNodeStats *s() { return stats->as<KelIntervalNodeStats>(); }
  StandInMatrix matrix{{2, -1, 0.5, 3}, false, 0};
  std::unique_ptr<Block> target, stats;
};

TEST(IntervalDecisions, DecisionValuesOfATarget) {
  Node node(3, 1);  // decisions: 0..2 user, 3 the node model's value, 4 the target
  double out[5] = {0, 0, 0, 0, 0};
  ASSERT_EQ(kel364(node.it(), 4, 1, out), 0);
  EXPECT_EQ((std::vector<double>{out, out + 5}), (std::vector<double>{8, -4, 2, 4, 4}));
  // One user decision: its value in out[0] only.
  double one[3] = {-7, -7, -7};
  ASSERT_EQ(kel363(node.it(), 4, 2, one), 0);
  EXPECT_EQ((std::vector<double>{one, one + 3}), (std::vector<double>{2, -7, -7}));
  ASSERT_EQ(kel363(node.it(), 4, 4, out), 0);
  EXPECT_EQ(out[4], 4);
  // Into the descriptor's scratch vector.
  double *scratch = nullptr;
  kel365(node.it(), nullptr, nullptr, nullptr, &scratch);
  ASSERT_EQ(kel364(node.it(), -2, 0, nullptr), 0);
  EXPECT_EQ((std::vector<double>{scratch, scratch + 5}), (std::vector<double>{-4, 2, -1, -2, -2}));
  // A failing library: -419, nothing written.
  node.matrix.fail = true;
  out[0] = 99;
  growtest::clear();
  EXPECT_EQ(kel364(node.it(), 4, 1, out), -419);
  EXPECT_EQ(out[0], 99);
  growtest::clear();
}

TEST(IntervalDecisions, PlainStatisticsOfDecisionValuesAndCosts) {
  Node node(2, 0);  // decision 0: 2y, decision 1: -y, decision 2: the target
  const double m = dsup_missing();
  struct Row {
    double w, y, cost0, cost1;
  };
  const Row rows[] = {{1, 1, 10, m}, {3, 3, 20, m}, {2, 5, m, m}};
  ASSERT_EQ(kel341(node.s(), 0), 0);
  for (const auto &r : rows) {
    const double costs[] = {r.cost0, r.cost1};
    ASSERT_EQ(kel338(node.s(), r.w, r.y, -1.0, -1, costs), 0);
  }
  ASSERT_EQ(kel342(node.s()), 0);
  double *means = nullptr, *spreads = nullptr, *costs = nullptr;
  kel343(node.s(), nullptr, &means, &spreads, &costs, nullptr);
  // Target: weights (1, 3, 2) on (1, 3, 5): mean 20/6, variance 78/6 - (20/6)^2.
  const double mean = 20.0 / 6, variance = 78.0 / 6 - mean * mean;
  EXPECT_NEAR(means[2], mean, 1e-14);
  EXPECT_NEAR(spreads[2], variance, 1e-13);
  EXPECT_NEAR(means[0], 2 * mean, 1e-14);
  EXPECT_NEAR(spreads[0], 4 * variance, 1e-13);
  EXPECT_NEAR(means[1], -mean, 1e-14);
  EXPECT_NEAR(spreads[1], variance, 1e-13);
  EXPECT_EQ(costs[0], (1 * 10 + 3 * 20) / 4.0);  // weighted mean over the rows with a cost
  EXPECT_TRUE(wzmis(costs[1]));                   // never a cost
}

TEST(IntervalDecisions, NodeModelCostsAreWeightedMeans) {
  Node node(1, 1);  // decision 0: 2y; 1 the node model's value; 2 the target
  struct Row {
    double w, y, p, cost;
  };
  const Row rows[] = {{1, 2, 1, 2}, {3, 4, 5, 4}};
  ASSERT_EQ(kel341(node.s(), 1), 0);
  for (const auto &r : rows) ASSERT_EQ(kel338(node.s(), r.w, r.y, r.p, 0, &r.cost), 0);
  ASSERT_EQ(kel342(node.s()), 0);
  double *means = nullptr, *spreads = nullptr, *costs = nullptr, *mw = nullptr;
  kel343(node.s(), nullptr, &means, &spreads, &costs, &mw);
  EXPECT_EQ(mw[0], 4);
  EXPECT_EQ(means[0], (1 * 2.0 + 3 * 10.0) / 4);          // u(p) = 2p
  EXPECT_EQ(spreads[0], (1 * 4.0 + 3 * 4.0) / 4);          // (2y - 2p)^2
  EXPECT_EQ(costs[0], (1 * 2.0 + 3 * 4.0) / 4);             // a weighted mean, like plain mode
  EXPECT_EQ(means[1], (1 * 1.0 + 3 * 5.0) / 4);            // mean prediction
  EXPECT_EQ(spreads[1], (1 * 1.0 + 3 * 1.0) / 4);          // mean squared residual
  EXPECT_EQ(means[2], (1 * 2.0 + 3 * 4.0) / 4);

  // Validation: the cost mean uses the weights of the rows whose cost was present.
  ASSERT_EQ(kel348(node.s(), 1), 0);
  const double m = dsup_missing();
  ASSERT_EQ(kel344(node.s(), 1, 2, 1, 0, &rows[0].cost), 0);
  ASSERT_EQ(kel344(node.s(), 3, 4, 5, 0, &m), 0);
  ASSERT_EQ(kel350(node.s()), 0);
  kel349(node.s(), nullptr, &means, nullptr, &costs, nullptr);
  EXPECT_EQ(costs[0], 2);
  // A chosen decision that is not a user decision is refused before anything changes.
  ASSERT_EQ(kel341(node.s(), 1), 0);
  auto before = node.stats->snapshot();
  growtest::clear();
  EXPECT_EQ(kel338(node.s(), 1, 2, 1, 1, nullptr), -323);
  EXPECT_EQ(node.stats->snapshot(), before);
  growtest::clear();
}

}  // namespace
