// Profit matrix: default coefficients and cell order, node profits and the tie margin, the
// default event, and the refused dimensions, lengths and indices.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/host.h"
#include "host/test_conditions.h"
#include "kel/tree/keltret.h"

namespace {

struct Matrix {
  std::vector<double> room;  // doubles keep the block aligned
  KelTret *m = nullptr;
  Matrix(int32_t T, int32_t D, int32_t C) {
    int64_t bytes = 0;
    EXPECT_EQ(kel570(T, D, C, &bytes), 0);
    room.assign(static_cast<size_t>(bytes / 8), 7.0);
    m = reinterpret_cast<KelTret *>(room.data());
    EXPECT_EQ(kel574(m, bytes, T, D, C), 0);
  }
  // A treatment matrix with its default coefficients.
  static Matrix treatment(int32_t T, int32_t C) {
    int32_t D = 0;
    EXPECT_EQ(kel575(T, C, &D), 0);
    Matrix x(T, D, C);
    EXPECT_EQ(kel576(x.m), 0);
    return x;
  }
  double cell(int32_t d, int32_t t, int32_t c) const {
    double *cells = nullptr;
    kel572(m, nullptr, &cells);
    return cells[(d * m->treatment_count + t) * m->target_level_count + c];
  }
};

}  // namespace

TEST(KelTret, SizeAndLayout) {
  int64_t bytes = 0;
  EXPECT_EQ(kel570(3, 4, 3, &bytes), 0);
  EXPECT_EQ(bytes, 48 + 8 * 36);
  EXPECT_EQ(kel570(3, 1, 0, &bytes), 0);
  EXPECT_EQ(bytes, 48 + 8 * 3);
  Matrix x(3, 4, 3);
  EXPECT_EQ(x.m->header.type_tag, KEL_TRET_TAG);
  EXPECT_EQ(x.m->cells_offset, 48);
  EXPECT_EQ(x.m->cell_count, 36);
  int64_t n = 0;
  double *cells = nullptr;
  ASSERT_EQ(kel572(x.m, &n, &cells), 0);
  EXPECT_EQ(n, 36);
  for (int64_t k = 0; k < n; ++k) EXPECT_EQ(cells[k], 0.0);
  // Cell (d, t, c) is element (d*T + t)*C + c; without target levels d*T + t.
  ASSERT_EQ(kel577(x.m, 2, 1, 1, 5.5), 0);
  EXPECT_EQ(cells[(1 * 3 + 2) * 3 + 1], 5.5);
  Matrix z(3, 2, 0);
  ASSERT_EQ(kel577(z.m, 2, 1, 0, 4.0), 0);
  ASSERT_EQ(kel572(z.m, nullptr, &cells), 0);
  EXPECT_EQ(cells[1 * 3 + 2], 4.0);

  // Too small a block: zeroed and stamped, dimensions left 0.
  std::vector<double> room(8, 9.0);
  vekhost::clear_conditions();
  EXPECT_EQ(kel574(room.data(), 64, 2, 1, 2), -387);
  auto *m = reinterpret_cast<KelTret *>(room.data());
  EXPECT_EQ(m->header.type_tag, KEL_TRET_TAG);
  EXPECT_EQ(m->treatment_count, 0);
  EXPECT_EQ(m->decision_count, 0);
  EXPECT_EQ(room[7], 0.0);
}

TEST(KelTret, DecisionCountsAndDefaultCoefficients) {
  struct Case {
    int32_t T, C, rc, D;
  } cases[] = {{2, 2, 0, 1}, {3, 3, 0, 4}, {2, 3, 0, 2}, {4, 0, 0, 1},
               {1, 2, -387, -1}, {3, 1, -387, -1}, {3, -1, -387, -1}};
  for (const auto &c : cases) {
    int32_t D = -1;
    EXPECT_EQ(kel575(c.T, c.C, &D), c.rc) << c.T << "," << c.C;
    EXPECT_EQ(D, c.D) << c.T << "," << c.C;
  }
  // T = 3, C = 3: decisions (1,0) (1,1) (2,0) (2,1) of (treatment, target level).
  Matrix x = Matrix::treatment(3, 3);
  const int32_t pairs[4][2] = {{1, 0}, {1, 1}, {2, 0}, {2, 1}};
  for (int32_t d = 0; d < 4; ++d)
    for (int32_t t = 0; t < 3; ++t)
      for (int32_t c = 0; c < 3; ++c) {
        double want = 0;
        if (t == 0 && c == pairs[d][1]) want = 1;
        if (t == pairs[d][0] && c == pairs[d][1]) want = -1;
        EXPECT_EQ(x.cell(d, t, c), want) << d << t << c;
      }
  // No target levels: no default matrix, nothing written.
  Matrix z(4, 1, 0);
  vekhost::clear_conditions();
  EXPECT_EQ(kel576(z.m), -187);
  EXPECT_TRUE(has_condition(187));
  double *cells = nullptr;
  kel572(z.m, nullptr, &cells);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(cells[k], 0.0);
  // Fewer decisions than pairs: refused before any cell is written.
  Matrix small(3, 2, 3);
  EXPECT_EQ(kel576(small.m), -387);
  kel572(small.m, nullptr, &cells);
  for (int k = 0; k < 18; ++k) EXPECT_EQ(cells[k], 0.0);
}

TEST(KelTret, NodeProfitsAndBestDecision) {
  struct Case {
    int32_t T, C;
    std::vector<double> weights, profits;
    int32_t best;
  } cases[] = {
      // (3/4)*1 - (1/2)*1
      {2, 2, {3, 1, 1, 1}, {0.25}, 0},
      // equal positive profits keep the first
      {3, 3, {2, 1, 1, 1, 2, 1, 1, 1, 2}, {0.25, -0.25, 0.25, 0}, 0},
      // equal negative profits go to the later
      {2, 3, {1, 1, 2, 2, 2, 0}, {-0.25, -0.25}, 1},
      // a treatment without weight adds nothing: only treatment 0 counts
      {2, 3, {1, 1, 2, 0, 0, 0}, {0.25, 0.25}, 0},
  };
  for (const auto &c : cases) {
    Matrix x = Matrix::treatment(c.T, c.C);
    std::vector<double> profits(c.profits.size(), -99);
    double best = 0;
    int32_t best_d = -1;
    ASSERT_EQ(kel571(x.m, static_cast<int32_t>(c.weights.size()), c.weights.data(), nullptr, profits.data(), &best,
                     &best_d),
              0);
    for (size_t d = 0; d < profits.size(); ++d) EXPECT_DOUBLE_EQ(profits[d], c.profits[d]) << c.T << c.C << d;
    EXPECT_EQ(best_d, c.best) << c.T << c.C;
    EXPECT_DOUBLE_EQ(best, c.profits[static_cast<size_t>(c.best)]);
  }
  // Level factors multiply the weights: (3,1) with factors (1,3) is (3,3): 1/2 - 1/2.
  Matrix x = Matrix::treatment(2, 2);
  const double w[] = {3, 1, 1, 1}, f[] = {1, 3};
  double best = 1;
  ASSERT_EQ(kel571(x.m, 4, w, f, nullptr, &best, nullptr), 0);
  EXPECT_DOUBLE_EQ(best, 0.5 - 0.25);
}

TEST(KelTret, TieMarginFollowsTheSignOfTheBestProfit) {
  // Without target levels the profit of decision d is values[0] times the sum of its cells; one
  // cell per decision makes the profits exact.
  const double eps = std::ldexp(1.0, -52);
  struct Case {
    double first, second;
    int32_t best;
  } cases[] = {
      {1.0, 1.0, 0},             {1.0, 1.0 + eps, 0},          {1.0, 1.0 + 1e-12, 1},
      {-1.0, -1.0, 1},           {-1.0, -1.0 - 1e-13, 1},      {-1.0, -1.0 - 1e-12, 0},
      {0.0, 0.0, 0},             {0.0, 1e-300, 1},
  };
  for (const auto &c : cases) {
    Matrix x(1, 2, 0);
    ASSERT_EQ(kel577(x.m, 0, 0, 0, c.first), 0);
    ASSERT_EQ(kel577(x.m, 0, 1, 0, c.second), 0);
    const double one = 1.0;
    int32_t best_d = -1;
    ASSERT_EQ(kel571(x.m, 1, &one, nullptr, nullptr, nullptr, &best_d), 0);
    EXPECT_EQ(best_d, c.best) << c.first << " " << c.second;
  }
  // No decisions: the start value and the int sentinel.
  Matrix none(2, 0, 2);
  const double w[] = {1, 1, 1, 1};
  double best = 0;
  int32_t best_d = 0;
  ASSERT_EQ(kel571(none.m, 4, w, nullptr, nullptr, &best, &best_d), 0);
  EXPECT_EQ(std::bit_cast<uint64_t>(best), 0xDFF0000000000087u);
  EXPECT_EQ(best_d, INT32_MIN);
}

TEST(KelTret, DefaultEventFollowsTheCells) {
  Matrix x = Matrix::treatment(3, 3);
  int32_t T = 0, D = 0, C = 0, event = -5;
  ASSERT_EQ(kel573(x.m, &T, &D, &C, &event), 0);
  EXPECT_EQ(T, 3);
  EXPECT_EQ(D, 4);
  EXPECT_EQ(C, 3);
  EXPECT_EQ(event, 0);  // the +1 cells are treatment 0's
  // A later cell made the largest moves the event to its treatment.
  ASSERT_EQ(kel577(x.m, 1, 2, 0, 2.0), 0);
  ASSERT_EQ(kel573(x.m, nullptr, nullptr, nullptr, &event), 0);
  EXPECT_EQ(event, 1);
  // An equal cell later in storage order does not move it.
  ASSERT_EQ(kel577(x.m, 2, 3, 0, 2.0), 0);
  ASSERT_EQ(kel573(x.m, nullptr, nullptr, nullptr, &event), 0);
  EXPECT_EQ(event, 1);
  // Right after initialisation the event is 0; without target levels it computes to -1.
  Matrix z(2, 1, 0);
  ASSERT_EQ(kel573(z.m, nullptr, nullptr, nullptr, &event), 0);
  EXPECT_EQ(event, 0);
  ASSERT_EQ(kel577(z.m, 1, 0, 0, 3.0), 0);
  ASSERT_EQ(kel573(z.m, nullptr, nullptr, nullptr, &event), 0);
  EXPECT_EQ(event, -1);
}

TEST(KelTret, RefusedLengthsIndicesAndCapsules) {
  vekhost::set_capture(true);
  vekhost::clear_captured();
  vekhost::clear_conditions();
  Matrix x = Matrix::treatment(2, 3);
  const double w[6] = {1, 1, 1, 1, 1, 1};
  double profits[2] = {-9, -9}, best = -9;
  int32_t best_d = -9;
  EXPECT_EQ(kel571(x.m, 5, w, nullptr, profits, &best, &best_d), -387);
  const std::string log = vekhost::captured_log();
  vekhost::set_capture(false);
  EXPECT_NE(log.find("KEL_TRET_COMPUTE_PROFIT( dim_i=5)"), std::string::npos) << log;
  EXPECT_NE(log.find(" != 6 = treats (2) * y cats (3)"), std::string::npos) << log;
  EXPECT_TRUE(has_condition(387));
  EXPECT_EQ(profits[0], -9);
  EXPECT_EQ(best, -9);
  EXPECT_EQ(best_d, -9);

  // Indices outside the dimensions are refused and no cell changes.
  for (auto [t, d, c] : {std::tuple{2, 0, 0}, {-1, 0, 0}, {0, 2, 0}, {0, -1, 0}, {0, 0, 3}, {0, 0, -1}})
    EXPECT_EQ(kel577(x.m, t, d, c, 42.0), -387) << t << d << c;
  double *cells = nullptr;
  int64_t n = 0;
  kel572(x.m, &n, &cells);
  for (int64_t k = 0; k < n; ++k) EXPECT_NE(cells[k], 42.0);

  alignas(8) unsigned char other[64] = {};
  kel901(other, 6124);
  for (void *p : {static_cast<void *>(nullptr), static_cast<void *>(other)}) {
    vekhost::clear_conditions();
    auto *m = static_cast<KelTret *>(p);
    EXPECT_EQ(kel572(m, nullptr, nullptr), -390);
    EXPECT_EQ(kel573(m, nullptr, nullptr, nullptr, nullptr), -390);
    EXPECT_EQ(kel576(m), -390);
    EXPECT_EQ(kel577(m, 0, 0, 0, 1.0), -390);
    EXPECT_EQ(kel571(m, 6, w, nullptr, nullptr, nullptr, nullptr), -390);
    EXPECT_TRUE(has_condition(p == nullptr ? 391 : 396));
  }
}
