// Weights of evidence, information value and Gini coefficient: the hand case of two mirrored
// branches, the zero-count adjustment, a single branch, and random tables against numpy
// (tools/refdata/make_woe_ref.py).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kel/assess/kelwoe.h"
#include "kel/assess/testdata/kelwoe_ref.h"

TEST(KelWoe, MirroredBranches) {
  // Branches (event, non-event) = (30, 10) and (10, 30), event class 1: class-0 counts first.
  const double counts[4] = {10, 30, 30, 10};
  double iv = 0, gini = 0, woe[2] = {0, 0}, average = 0, work[4];
  ASSERT_EQ(kel08a(nullptr, 1, nullptr, 2, counts, 0, &iv, &gini, woe, nullptr, &average, work), 0);
  EXPECT_NEAR(woe[0], std::log(1.0 / 3), 1e-15);
  EXPECT_NEAR(woe[1], std::log(3.0), 1e-15);
  EXPECT_NEAR(iv, std::log(3.0), 1e-15);
  EXPECT_NEAR(gini, 50, 1e-12);
  EXPECT_NEAR(average, 0, 1e-15);
}

TEST(KelWoe, AdjustmentAndSingleBranch) {
  // No event in branch 2: 0.5 is added to both of its counts before the shares are formed.
  const double counts[4] = {10, 20, 20, 0};
  double woe[2] = {0, 0}, iv = 0;
  ASSERT_EQ(kel08a(nullptr, 1, nullptr, 2, counts, 0.5, &iv, nullptr, woe, nullptr, nullptr, nullptr), 0);
  EXPECT_NEAR(woe[1], std::log((20.5 / 30) / (0.5 / 20)), 1e-12);
  // A leaf: one branch, equal shares, no evidence and no Gini.
  const double leaf[2] = {7, 3};
  double gini = -1, average = -1, w = -1, work[2];
  ASSERT_EQ(kel08a(nullptr, 0, nullptr, 1, leaf, 0, &iv, &gini, &w, nullptr, &average, work), 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(iv, 0);
  EXPECT_EQ(average, 0);
  EXPECT_NEAR(gini, 0, 1e-12);
  // Bad arguments.
  EXPECT_EQ(kel08a(nullptr, 2, nullptr, 1, leaf, 0, &iv, nullptr, nullptr, nullptr, nullptr, nullptr), -388);
  EXPECT_EQ(kel08a(nullptr, 0, nullptr, 0, leaf, 0, &iv, nullptr, nullptr, nullptr, nullptr, nullptr), -388);
}

TEST(KelWoe, RandomTablesMatchNumpy) {
  for (const woeref::Case &c : woeref::CASES) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " event=" << c.event << " factored=" << c.factored);
    std::vector<double> woe(static_cast<size_t>(c.n)), work(2 * static_cast<size_t>(c.n));
    double iv = 0, gini = 0, average = 0;
    ASSERT_EQ(kel08a(nullptr, c.event, c.factored ? c.factors : nullptr, c.n, c.counts, c.adjustment, &iv, &gini,
                     woe.data(), nullptr, &average, work.data()),
              0);
    for (int b = 0; b < c.n; ++b) EXPECT_NEAR(woe[static_cast<size_t>(b)], c.woe[b], 1e-12) << b;
    EXPECT_NEAR(iv, c.iv, 1e-12);
    EXPECT_NEAR(average, c.average, 1e-12);
    EXPECT_NEAR(gini, c.gini, 1e-9);
  }
}
