#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kel/grow/kelgrow_testing.h"
#include "kel/grow/kelregt.h"

namespace {

using growtest::Block;
using growtest::raised;

struct Target {
  Target(int32_t points, int32_t user_decisions, int node_model) {
    int64_t bytes = 0;
    EXPECT_EQ(kel360(points, user_decisions, node_model, &bytes), 0);
    block = std::make_unique<Block>(bytes);
    EXPECT_EQ(kel367(it(), points, user_decisions, node_model, bytes), 0);
  }
  KelIntervalTarget *it() { return block->as<KelIntervalTarget>(); }
  std::vector<double> column(uint64_t pos) {
    const double *p = reinterpret_cast<const double *>(block->data + pos);
    return {p, p + it()->point_count};
  }
  std::unique_ptr<Block> block;
};

TEST(IntervalTarget, WithoutUserDecisionsFinishedAtOnce) {
  for (int node_model : {0, 1}) {
    growtest::clear();
    Target t(0, 0, node_model);
    KelIntervalTarget *it = t.it();
    EXPECT_EQ(t.block->size, 104 + (4 * (1 + node_model) + 4) * 16 + 32 * (2 + 2 * node_model));
    EXPECT_EQ(it->flags, node_model ? 0x7u : 0x3u);
    int32_t decisions = 0, user = -1, length = 0;
    double *scratch = nullptr;
    EXPECT_EQ(kel365(it, &decisions, &user, &length, &scratch), 0);
    EXPECT_EQ(decisions, 1 + node_model);
    EXPECT_EQ(user, 0);
    EXPECT_EQ(length, 4 * decisions + 4);
    for (int32_t d = 0; d < decisions; ++d) {
      int32_t count = 0;
      double *x = nullptr, *y = nullptr;
      ASSERT_EQ(kel366(it, d, &count, &x, &y, nullptr), 0);
      EXPECT_EQ(count, 2);
      EXPECT_EQ((std::vector<double>{x[0], y[0], x[1], y[1]}), (std::vector<double>{0, 0, 1, 1}));
    }
    // The derived decisions are the target itself; the decision library is not asked.
    double out[2] = {-1, -1};
    ASSERT_EQ(kel364(it, 7.5, 1, out), 0);
    EXPECT_EQ(out[decisions - 1], 7.5);
    if (node_model) {
      EXPECT_EQ(out[0], 7.5);
    }
    ASSERT_EQ(kel364(it, 2.25, 0, nullptr), 0);
    EXPECT_EQ(scratch[decisions - 1], 2.25);
    EXPECT_TRUE(vekhost::pending_conditions().empty());
  }
}

TEST(IntervalTarget, PointsLinesAndPacking) {
  // Two user decisions with four points; room for six user points, so finishing packs the arrays.
  Target t(6, 2, 0);
  KelIntervalTarget *it = t.it();
  EXPECT_EQ(kel365(it, nullptr, nullptr, nullptr, nullptr), 1);  // not finished
  ASSERT_EQ(kel361(it, 0, 1, 10), 0);
  ASSERT_EQ(kel361(it, 0, 3, 20), 0);
  ASSERT_EQ(kel361(it, 0, 4, 20), 0);
  ASSERT_EQ(kel361(it, 1, 2, 5), 0);
  ASSERT_EQ(kel362(it), 0);
  EXPECT_EQ(kel365(it, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(it->point_count, 6);
  EXPECT_EQ(it->point_capacity, 6);
  EXPECT_EQ(it->last_begun, -1);
  EXPECT_EQ(t.column(it->target_pos), (std::vector<double>{1, 3, 4, 2, 0, 1}));
  EXPECT_EQ(t.column(it->value_pos), (std::vector<double>{10, 20, 20, 5, 0, 1}));
  EXPECT_EQ(t.column(it->slope_pos), (std::vector<double>{0, 5, 0, 0, 0, 1}));
  EXPECT_EQ(t.column(it->intercept_pos), (std::vector<double>{0, 5, 20, 0, 0, 0}));
  // Packed: each array follows the one before it.
  EXPECT_EQ(it->value_pos, it->target_pos + 48);
  EXPECT_EQ(it->intercept_pos, it->value_pos + 48);
  EXPECT_EQ(it->slope_pos, it->intercept_pos + 48);
  const int32_t counts[] = {3, 1, 2};
  for (int32_t d = 0; d < 3; ++d) {
    int32_t count = 0;
    ASSERT_EQ(kel366(it, d, &count, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(count, counts[d]) << d;
  }
  EXPECT_EQ(kel366(it, 3, nullptr, nullptr, nullptr, nullptr), -323);
  EXPECT_EQ(kel366(it, -1, nullptr, nullptr, nullptr, nullptr), -323);
  growtest::clear();
}

TEST(IntervalTarget, RefusedPointsLeaveTheDescriptorAsItWas) {
  Target t(3, 3, 1);
  KelIntervalTarget *it = t.it();
  ASSERT_EQ(kel361(it, 0, 1, 1), 0);
  ASSERT_EQ(kel361(it, 2, 1, 1), 0);
  struct Case {
    int32_t decision;
    double target;
    int rc;
  };
  const Case cases[] = {
      {2, 1, -316},   // the same target value again
      {2, 0.5, -316}, // a lower one
      {0, 5, -316},   // a decision below one already begun
      {1, 5, -316},   // decisions are begun in increasing order
      {5, 2, -323},   // not a decision
      {-1, 2, -323},
  };
  for (const auto &k : cases) {
    auto before = t.block->snapshot();
    EXPECT_EQ(kel361(it, k.decision, k.target, 0), k.rc) << k.decision << " " << k.target;
    EXPECT_EQ(t.block->snapshot(), before);
  }
  ASSERT_EQ(kel361(it, 2, 2, 3), 0);
  ASSERT_EQ(kel361(it, 3, 0.5, 3), 0);  // a derived decision may be given points by hand too
  ASSERT_EQ(kel361(it, 3, 0.75, 3), 0);
  ASSERT_EQ(kel361(it, 3, 0.8, 3), 0);
  ASSERT_EQ(kel361(it, 3, 0.9, 3), 0);
  EXPECT_EQ(kel361(it, 3, 0.95, 3), -374);  // all seven points of room are used
  // The descriptor without user decisions refuses their points.
  Target none(0, 0, 0);
  EXPECT_EQ(kel361(none.it(), 0, 5, 5), -374);
  // Bad descriptors.
  growtest::clear();
  EXPECT_EQ(kel361(nullptr, 0, 1, 1), -342);
  EXPECT_EQ(kel368(reinterpret_cast<KelIntervalTarget *>(t.block->data + 8), nullptr), -342);
  EXPECT_EQ(kel362(nullptr), -342);
  EXPECT_EQ(kel365(nullptr, nullptr, nullptr, nullptr, nullptr), -390);
  alignas(8) unsigned char other[128] = {};
  kel901(other, 6657);
  EXPECT_EQ(kel366(reinterpret_cast<KelIntervalTarget *>(other), 0, nullptr, nullptr, nullptr, nullptr), -390);
  EXPECT_EQ(kel364(reinterpret_cast<KelIntervalTarget *>(other), 1, 0, nullptr), -390);
  EXPECT_TRUE(raised(391) && raised(396));
  growtest::clear();
}

TEST(IntervalTarget, UserDecisionsNeedTheDecisionLibrary) {
  Target t(2, 1, 0);
  ASSERT_EQ(kel361(t.it(), 0, 0, 1), 0);
  ASSERT_EQ(kel361(t.it(), 0, 10, 3), 0);
  ASSERT_EQ(kel362(t.it()), 0);
  double out[4];
  // No decision matrix attached: the evaluation fails instead of reading through a null pointer.
  growtest::clear();
  EXPECT_EQ(kel364(t.it(), 4, 1, out), -419);
  EXPECT_EQ(kel363(t.it(), 4, 0, out), -419);
  // Derived decisions never need it: kel363 writes the target at the decision's own index.
  out[0] = -1;
  ASSERT_EQ(kel363(t.it(), 4, 1, out), 0);
  EXPECT_EQ(out[1], 4);
  EXPECT_EQ(out[0], -1);
  EXPECT_EQ(kel363(t.it(), 4, 2, out), -323);
  EXPECT_EQ(kel363(t.it(), 4, 0, nullptr), -388);
  growtest::clear();
}

}  // namespace
