#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "kel/assess/zdec.h"
#include "kel/grow/kelgrow_testing.h"
#include "kel/grow/kelregn.h"

namespace {

using growtest::Block;
using growtest::raised;

// A descriptor without user decisions (the target, and the node model's value with node models)
// and one node's statistics.
struct Node {
  explicit Node(int node_model) {
    int64_t bytes = 0;
    kel360(0, 0, node_model, &bytes);
    target = std::make_unique<Block>(bytes);
    EXPECT_EQ(kel367(it(), 0, 0, node_model, bytes), 0);
    EXPECT_EQ(kel330(it(), node_model, &bytes), 0);
    stats = std::make_unique<Block>(bytes);
    EXPECT_EQ(kel334(s(), it(), 0, node_model, bytes), 0);
  }
  KelIntervalTarget *it() { return target->as<KelIntervalTarget>(); }
  KelIntervalNodeStats *s() { return stats->as<KelIntervalNodeStats>(); }
  std::unique_ptr<Block> target, stats;
};

struct Row {
  double frequency, weight, y, prediction;
};

// Rows with frequencies and weights; figures from pandas/numpy on the same rows (weighted mean,
// weighted population variance, range).
const Row kRows[] = {{1, 1.0, 12.5, 11.0}, {2, 0.5, 7.0, 8.0}, {1, 2.0, 3.25, 4.0}, {3, 1.0, 10.0, 9.5}, {1, 0.25, 20.0, 15.0}};
constexpr double kW = 7.25, kMean = 8.413793103448276, kVariance = 15.604637336504162;
constexpr double kBound = 11.586206896551724;

void near(double got, double want, const char *what) { EXPECT_NEAR(got, want, 1e-12 * std::fmax(1, std::fabs(want))) << what; }

void train(KelIntervalNodeStats *s, const std::vector<size_t> &order) {
  ASSERT_EQ(kel341(s, 0), 0);
  for (size_t i : order) ASSERT_EQ(kel338(s, kRows[i].frequency * kRows[i].weight, kRows[i].y, -1.0, -1, nullptr), 0);
  ASSERT_EQ(kel342(s), 0);
}

TEST(IntervalNodeStats, SizesAndConstruction) {
  for (int node_model : {0, 1}) {
    Node node(node_model);
    int32_t decisions = 1 + node_model;
    EXPECT_EQ(node.stats->size, 184 + 8 * (node_model ? 9 : 7) * decisions);
    KelIntervalNodeStats *s = node.s();
    EXPECT_EQ(s->flags, node_model ? 1 : 0);
    EXPECT_EQ(s->train_bound, -1);
    EXPECT_EQ(s->valid_bound, -1);
    EXPECT_TRUE(wzmis(s->target_max) && wzmis(s->target_min));
    double *means = nullptr, *mw = nullptr, *vmw = nullptr, *vm = nullptr;
    kel343(s, nullptr, &means, nullptr, nullptr, &mw);
    kel349(s, nullptr, &vm, nullptr, nullptr, &vmw);
    EXPECT_TRUE(wzmis(means[0]) && wzmis(vm[0]));
    EXPECT_EQ(mw == nullptr, node_model == 0);
    // Every array but the last one in memory starts missing; the last starts at zero.
    if (node_model) EXPECT_EQ(vmw[0], 0);
    else EXPECT_EQ(reinterpret_cast<double *>(node.stats->data + s->pos[KEL_REGN_CWEIGHTS])[0], 0);
  }
  Node node(0);
  int64_t bytes = 0;
  kel330(node.it(), 0, &bytes);
  Block small(bytes - 8);
  auto before = small.snapshot();
  EXPECT_EQ(kel334(small.as<KelIntervalNodeStats>(), node.it(), 0, 0, small.size), -323);
  EXPECT_EQ(small.snapshot(), before);
  growtest::clear();
  EXPECT_EQ(kel330(reinterpret_cast<KelIntervalTarget *>(node.s()), 0, &bytes), -390);
  growtest::clear();
}

TEST(IntervalNodeStats, TrainingFiguresInAnyOrder) {
  const std::vector<std::vector<size_t>> orders = {{0, 1, 2, 3, 4}, {3, 4, 0, 1, 2}, {4, 3, 2, 1, 0}};
  for (const auto &order : orders) {
    Node node(0);
    train(node.s(), order);
    double total = 0, mean = 0, variance = 0, bound = 0, rows = 0, weight = 0, hi = 0, lo = 0;
    EXPECT_EQ(kel339(node.s(), &total, &mean, &variance, &bound), 0);
    kel333(node.s(), &weight, nullptr, &rows, nullptr, nullptr);
    kel33a(node.s(), &hi, &lo);
    EXPECT_EQ(total, kW);
    EXPECT_EQ(weight, kW);
    EXPECT_EQ(rows, 5);
    near(mean, kMean, "mean");
    near(variance, kVariance, "variance");
    near(bound, kBound, "bound");
    near(node.s()->valid_bound, 20 - kMean, "validation bound from the maximum");
    EXPECT_EQ(hi, 20);
    EXPECT_EQ(lo, 3.25);
    EXPECT_EQ(node.s()->flags & 0xC8, KEL_REGN_TRAIN_PLAIN);
    // kel340 without a node model gives the node mean's figures with result 1.
    double p = 0;
    EXPECT_EQ(kel340(node.s(), nullptr, &p, nullptr, nullptr), 1);
    near(p, kMean, "prediction");
  }
}

TEST(IntervalNodeStats, TrainingEdgeCases) {
  struct Case {
    const char *what;
    std::vector<std::pair<double, double>> rows;  // weight, target
    double mean, variance, bound;
  };
  const Case cases[] = {
      {"single", {{2, 5}}, 5, 0, 0},
      {"two", {{1, 1}, {1, 3}}, 2, 1, 1},
      {"far from zero", {{1, 1e9 + 1}, {1, 1e9 + 3}}, 1e9 + 2, 1, 1},
      {"zero weight first", {{0, 100}, {1, 4}, {3, 8}}, 7, 3, 3},
  };
  for (const auto &k : cases) {
    Node node(0);
    ASSERT_EQ(kel341(node.s(), 0), 0);
    for (const auto &r : k.rows) ASSERT_EQ(kel338(node.s(), r.first, r.second, -1.0, -1, nullptr), 0);
    ASSERT_EQ(kel342(node.s()), 0);
    double mean = 0, variance = -1, bound = -1;
    kel339(node.s(), nullptr, &mean, &variance, &bound);
    EXPECT_EQ(mean, k.mean) << k.what;
    EXPECT_EQ(variance, k.variance) << k.what;
    EXPECT_EQ(bound, k.bound) << k.what;
  }
  // A node without training rows: total 0, finished, the arrays as the begin left them.
  Node empty(0);
  ASSERT_EQ(kel341(empty.s(), 0), 0);
  ASSERT_EQ(kel342(empty.s()), 0);
  double total = -1, mean = -1, variance = -1;
  EXPECT_EQ(kel339(empty.s(), &total, &mean, &variance, nullptr), 0);
  EXPECT_EQ(total, 0);
  EXPECT_EQ(mean, 0);
  EXPECT_EQ(variance, 0);
  EXPECT_TRUE(empty.s()->flags & KEL_REGN_TRAIN_PLAIN);
  // A row without a target value is refused and changes nothing.
  Node node(0);
  ASSERT_EQ(kel341(node.s(), 0), 0);
  ASSERT_EQ(kel338(node.s(), 1, 4, -1.0, -1, nullptr), 0);
  auto before = node.stats->snapshot();
  growtest::clear();
  EXPECT_EQ(kel338(node.s(), 1, dsup_missing(), -1.0, -1, nullptr), -323);
  EXPECT_EQ(node.stats->snapshot(), before);
  growtest::clear();
}

TEST(IntervalNodeStats, Validation) {
  Node node(0);
  train(node.s(), {0, 1, 2, 3, 4});
  // Three validation rows (value, weight); figures from numpy against the training mean.
  const double v[] = {9.0, 14.0, 5.5}, w[] = {1.0, 2.0, 0.5};
  ASSERT_EQ(kel348(node.s(), 0), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(kel345(node.s(), 1, w[i], &v[i], nullptr), 0);
  ASSERT_EQ(kel350(node.s()), 0);
  double total = 0, mean = 0, msd = 0, bound = 0, vw = 0;
  EXPECT_EQ(kel346(node.s(), &total, &mean, &msd, &bound), 0);
  kel333(node.s(), nullptr, nullptr, nullptr, &vw, nullptr);
  EXPECT_EQ(vw, 3);
  EXPECT_EQ(total, 3.5);
  near(mean, 11.357142857142858, "validation mean");
  near(msd, 19.142899609308646, "validation mean squared deviation");
  near(bound, 5.586206896551724, "validation bound");
  EXPECT_EQ(kel347(node.s(), nullptr, nullptr, nullptr, nullptr), 1);  // the target slot
  // No validation row reaches the node: missing figures.
  ASSERT_EQ(kel348(node.s(), 0), 0);
  ASSERT_EQ(kel350(node.s()), 0);
  kel346(node.s(), &total, &mean, &msd, nullptr);
  EXPECT_EQ(total, 0);
  EXPECT_TRUE(wzmis(mean) && wzmis(msd));
  // Restored statistics: a bound of -1 with a known range is computed from the range.
  ASSERT_EQ(kel336(node.s(), 4, 4, 4, -1), 0);
  ASSERT_EQ(kel33b(node.s(), 10, 1), 0);
  double *means = nullptr;
  kel343(node.s(), nullptr, &means, nullptr, nullptr, nullptr);
  means[0] = 3;
  kel339(node.s(), nullptr, nullptr, nullptr, &bound);
  EXPECT_EQ(bound, 7);
  ASSERT_EQ(kel335(node.s(), 0), 0);
  EXPECT_EQ(node.s()->flags & 0x3C, KEL_REGN_TRAIN_PLAIN);  // the validation mean is missing

  // Averaging mode takes one value per row, in the first slot.
  Node two(1);
  ASSERT_EQ(kel341(two.s(), 0), 0);
  const double vals[][2] = {{1, 2}, {3, 4}};
  // Train the first slot by hand-set means: slot 0 mean 2, slot 1 mean 3.
  ASSERT_EQ(kel342(two.s()), 0);
  kel343(two.s(), nullptr, &means, nullptr, nullptr, nullptr);
  means[0] = 2, means[1] = 3;
  ASSERT_EQ(KelRegnValidBeginAve(two.s()), 0);
  for (const auto &r : vals) ASSERT_EQ(kel345(two.s(), 1, 1, r, nullptr), 0);
  ASSERT_EQ(kel350(two.s()), 0);
  double *vm = nullptr, *vs = nullptr;
  kel349(two.s(), nullptr, &vm, &vs, nullptr, nullptr);
  EXPECT_EQ(vm[0], 2);
  EXPECT_EQ(vs[0], 1);
  EXPECT_EQ(vm[1], 0);  // untouched since the begin
  EXPECT_EQ(two.s()->valid_bound, 1);
}

TEST(IntervalNodeStats, NodeModelMode) {
  Node node(1);  // slot 0 the node model's value, slot 1 the target
  ASSERT_EQ(kel341(node.s(), 1), 0);
  for (const auto &r : kRows) ASSERT_EQ(kel338(node.s(), r.frequency * r.weight, r.y, r.prediction, -1, nullptr), 0);
  ASSERT_EQ(kel342(node.s()), 0);
  int present = 0;
  kel332(node.s(), &present);
  EXPECT_EQ(present, 1);
  double total = 0, prediction = 0, second = 0, bound = 0, mean = 0, variance = 0;
  EXPECT_EQ(kel340(node.s(), &total, &prediction, &second, &bound), 0);
  EXPECT_EQ(total, kW);
  near(prediction, 8.172413793103448, "mean prediction");
  near(second, 1.5689655172413792, "mean squared residual");
  EXPECT_EQ(bound, 5);
  EXPECT_EQ(kel339(node.s(), nullptr, &mean, &variance, nullptr), 1);
  near(mean, kMean, "target mean");
  near(variance, kVariance, "target variance");
  double *costs = nullptr, *mw = nullptr;
  kel343(node.s(), nullptr, nullptr, nullptr, &costs, &mw);
  EXPECT_TRUE(wzmis(costs[0]) && wzmis(costs[1]));
  EXPECT_EQ(mw[0], kW);
  EXPECT_EQ(mw[1], kW);

  // The validation part on the same rows gives the same figures.
  ASSERT_EQ(kel348(node.s(), 1), 0);
  for (const auto &r : kRows) ASSERT_EQ(kel344(node.s(), r.frequency * r.weight, r.y, r.prediction, -1, nullptr), 0);
  ASSERT_EQ(kel350(node.s()), 0);
  EXPECT_TRUE(node.s()->flags & KEL_REGN_VALID_MODEL);
  EXPECT_EQ(kel347(node.s(), &total, &prediction, &second, &bound), 0);
  EXPECT_EQ(total, kW);
  near(prediction, 8.172413793103448, "validation mean prediction");
  near(second, 1.5689655172413792, "validation mean squared residual");
  EXPECT_EQ(bound, 5);
  EXPECT_EQ(kel346(node.s(), nullptr, nullptr, nullptr, &bound), 1);

  // Node-model mode needs the node-model arrays; a model row outside the mode is refused.
  Node plain(0);
  growtest::clear();
  EXPECT_EQ(kel341(plain.s(), 1), -388);
  EXPECT_EQ(kel348(plain.s(), 1), -388);
  EXPECT_EQ(kel344(plain.s(), 1, 1, 1, -1, nullptr), -316);
  EXPECT_EQ(kel344(node.s(), 1, 1, 1, -1, nullptr), -316);  // the validation part has ended
  EXPECT_EQ(kel342(reinterpret_cast<KelIntervalNodeStats *>(node.it())), -390);
  EXPECT_EQ(kel338(nullptr, 1, 1, 1, -1, nullptr), -390);
  EXPECT_TRUE(raised(396) && raised(391));
  growtest::clear();
}

TEST(IntervalNodeStats, DecisionLibraryFailurePassedUp) {
  // A run with a user decision whose decision matrix cannot be evaluated (it holds no arrays): the
  // add fails cleanly.
  int64_t bytes = 0;
  kel360(2, 1, 0, &bytes);
  Block target(bytes);
  auto *it = target.as<KelIntervalTarget>();
  ASSERT_EQ(kel367(it, 2, 1, 0, bytes), 0);
  ASSERT_EQ(kel361(it, 0, 0, 0), 0);
  ASSERT_EQ(kel361(it, 0, 1, 1), 0);
  ASSERT_EQ(kel362(it), 0);
  DecisionMatrix empty{};
  kel368(it, &empty);
  ASSERT_EQ(kel330(it, 0, &bytes), 0);
  Block stats(bytes);
  auto *s = stats.as<KelIntervalNodeStats>();
  ASSERT_EQ(kel334(s, it, 0, 0, bytes), 0);
  EXPECT_TRUE(s->flags & KEL_REGN_USER_DECISIONS);
  ASSERT_EQ(kel341(s, 0), 0);
  auto before = stats.snapshot();
  growtest::clear();
  EXPECT_EQ(kel338(s, 1, 2, -1.0, -1, nullptr), -419);
  EXPECT_TRUE(raised(419));
  EXPECT_EQ(stats.snapshot(), before);
  growtest::clear();
}

}  // namespace

// Rows added at once give the statistics of kel338 adding them one by one, byte for byte, with and
// without weights of their own, with and without the node model's value; a missing target or
// model mode adds nothing.
TEST(IntervalNodeStats, RowsAtOnceAsOneByOne) {
  const std::vector<double> ys = {12.5, 7.0, 3.25, 10.0, 20.0, -4.5, 7.0, 1e-3};
  const std::vector<double> ws = {1.0, 0.5, 2.0, 3.0, 0.25, 0.0, 1.5, 4.0};
  for (int node_model : {0, 1}) {
    for (bool weighted : {false, true}) {
      Node one(node_model), all(node_model);
      ASSERT_EQ(kel341(one.s(), 0), 0);
      ASSERT_EQ(kel341(all.s(), 0), 0);
      for (size_t i = 0; i < ys.size(); ++i) ASSERT_EQ(kel338(one.s(), weighted ? ws[i] : 0.75, ys[i], -1.0, -1, nullptr), 0);
      ASSERT_EQ(kel_regn_add_rows(all.s(), 3, weighted ? ws.data() : nullptr, 0.75, ys.data()), 0);
      ASSERT_EQ(kel_regn_add_rows(all.s(), 5, weighted ? ws.data() + 3 : nullptr, 0.75, ys.data() + 3), 0);
      // Every byte but the descriptor's address.
      const size_t at = offsetof(KelIntervalNodeStats, target), after = at + sizeof(void *);
      EXPECT_EQ(std::memcmp(one.stats->data, all.stats->data, at), 0) << node_model << weighted;
      EXPECT_EQ(std::memcmp(one.stats->data + after, all.stats->data + after, one.stats->size - after), 0)
          << node_model << weighted;
      EXPECT_GT(all.s()->train_rows, 7.0);
    }
  }
  Node node(0);
  ASSERT_EQ(kel341(node.s(), 0), 0);
  const double missing[] = {1.0, dsup_missing()};
  EXPECT_EQ(kel_regn_add_rows(node.s(), 2, nullptr, 1.0, missing), 1);
  EXPECT_EQ(node.s()->train_rows, 0.0);
  Node model(1);
  ASSERT_EQ(kel341(model.s(), 1), 0);
  EXPECT_EQ(kel_regn_add_rows(model.s(), 1, nullptr, 1.0, ys.data()), 1);
  EXPECT_EQ(model.s()->train_rows, 0.0);
}

// Rows added at once where a bound meets a target equal to it: signed zeros (where fmax and fmin
// pick the sign), targets that are not numbers but not missing either, a node whose weight goes
// back to 0 or below; each sequence fed in batches of several sizes, byte for byte as kel338 adds
// the rows one by one.
TEST(IntervalNodeStats, RowsAtOnceAsOneByOneAtTies) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> mixed;
  for (int i = 0; i < 600; ++i) mixed.push_back(i % 7 == 0 ? (i % 2 ? 0.0 : -0.0) : std::fmod(i * 0.37, 5.0) - 2.5);
  struct Case {
    const char *name;
    std::vector<double> ys;
    double weight;            // the weight of the rows after the first own.size(), given alone
    std::vector<double> own;  // the first rows' own weights
  };
  const std::vector<Case> cases = {
      {"zero then minus zero", {0.0, -0.0, 0.0, 2.0, -0.0, -3.0, 0.0}, 1.0, {}},
      {"minus zero then zero", {-0.0, 0.0, -1.0, 0.0, -0.0, 1.0}, 1.0, {}},
      {"zeros between", {2.0, -0.0, 0.0, -1.0, 0.0, -0.0, 2.0, -1.0}, 0.5, {}},
      {"a number that is not one", {5.0, nan, 3.0, -2.0, nan, 9.0}, 1.0, {}},
      {"not a number first", {nan, 1.0, 2.0, -0.5, 0.0}, 1.0, {}},
      {"ties away from zero", {1.5, 1.5, -2.0, -2.0, 1.5, 3.0, 3.0}, 2.0, {}},
      {"weight zero", {1.0, 2.0, 0.0, 3.0}, 0.0, {}},
      {"weight below zero", {1.0, 2.0, -0.0, 3.0}, -1.0, {}},
      {"weight back to zero", {3.0, 4.0, 5.0, 6.0, 7.0, -1.0, 8.0}, 1.0, {-2.0}},
      {"weight below zero, then above", {3.0, 4.0, 5.0, 6.0, 7.0, -1.0, 8.0}, 1.0, {-2.5, 0.5}},
      {"many", mixed, 1.0, {}},
  };
  for (const Case &c : cases) {
    const auto n = static_cast<int32_t>(c.ys.size());
    for (int32_t batch : {1, 2, 3, 5, 256, n}) {
      Node one(0), all(0);
      ASSERT_EQ(kel341(one.s(), 0), 0);
      ASSERT_EQ(kel341(all.s(), 0), 0);
      const auto owned = static_cast<int32_t>(c.own.size());
      for (int32_t i = 0; i < n; ++i)
        ASSERT_EQ(kel338(one.s(), i < owned ? c.own[i] : c.weight, c.ys[i], -1.0, -1, nullptr), 0) << c.name;
      for (int32_t from = 0; from < n;) {
        const int32_t m = std::min(batch, (from < owned ? owned : n) - from);
        const double *own = from < owned ? c.own.data() + from : nullptr;
        ASSERT_EQ(kel_regn_add_rows(all.s(), m, own, c.weight, c.ys.data() + from), 0) << c.name;
        from += m;
      }
      const size_t at = offsetof(KelIntervalNodeStats, target), after = at + sizeof(void *);
      EXPECT_EQ(std::memcmp(one.stats->data, all.stats->data, at), 0) << c.name << " batch " << batch;
      EXPECT_EQ(std::memcmp(one.stats->data + after, all.stats->data + after, one.stats->size - after), 0)
          << c.name << " batch " << batch;
      EXPECT_EQ(all.s()->train_rows, static_cast<double>(n)) << c.name;
    }
  }
}
