// Allocation of a decision matrix from counts, and its release.
#include <gtest/gtest.h>

#include <cstring>

#include "kel/assess/zdec.h"

namespace {

// Writes every byte the counts promise; under the address sanitizer a short block fails here.
void fill_class(DecisionMatrix &m) {
  const size_t rows = static_cast<size_t>(m.nlevel), nd = static_cast<size_t>(m.ndec);
  std::memset(m.matrix, 1, rows * nd * sizeof(double));
  std::memset(m.levels, 'A', rows * 32);
  std::memset(m.target_text, 'B', rows * static_cast<size_t>(m.fmt_width));
  std::memset(m.post, 0, rows * sizeof(double));
  std::memset(m.labels, ' ', nd * static_cast<size_t>(m.label_width));
  std::memset(m.decvar_name, 0, nd * sizeof(DecisionNameEntry));
  std::memset(m.class_conseq, 0, nd * sizeof(double));
  std::memset(m.expval, 0, nd * sizeof(double));
  std::memset(m.values, 0, (nd + 3) * sizeof(double));
  std::memset(m.chosen_label, ' ', 256);
  std::memset(m.actual_text, ' ', 32);
}

}  // namespace

TEST(Zdecalo, ClassTargetCarvesEveryArrayFromOnePool) {
  int32_t pv = 3;
  DecisionMatrix m{};
  m.npostvar = m.nlevel = 3;
  m.ndec = 2;
  m.ncost = 2;
  m.fmt_width = 12;
  m.label_width = 7;
  m.priorvar = &pv;  // a prior column but no old-prior column
  ASSERT_EQ(zdecalo(&m), 0);
  EXPECT_EQ(m.nocost, 1);
  ASSERT_NE(m.pool, nullptr);
  for (void *p : {static_cast<void *>(m.matrix), static_cast<void *>(m.values),
                  static_cast<void *>(m.prior), static_cast<void *>(m.levels),
                  static_cast<void *>(m.target_text), static_cast<void *>(m.post),
                  static_cast<void *>(m.decvar_name), static_cast<void *>(m.class_conseq),
                  static_cast<void *>(m.expval), static_cast<void *>(m.labels),
                  static_cast<void *>(m.cost), static_cast<void *>(m.chosen_label),
                  static_cast<void *>(m.actual_text)})
    EXPECT_NE(p, nullptr);
  EXPECT_EQ(m.oldprior, nullptr);
  EXPECT_EQ(m.knot, nullptr);
  EXPECT_EQ(m.matrix[0], 0.0);  // carved zero-filled
  fill_class(m);
  m.prior[2] = m.cost[1] = 1.0;
  EXPECT_EQ(zdecfre(&m), &m);
  EXPECT_EQ(m.pool, nullptr);
  EXPECT_EQ(m.matrix, nullptr);
  EXPECT_EQ(m.labels, nullptr);
  EXPECT_EQ(m.levels, nullptr);
  EXPECT_EQ(m.priorvar, &pv);  // the statement's own vectors stay
  EXPECT_EQ(zdecfre(&m), &m);  // a second release has nothing to do
}

TEST(Zdecalo, IntervalTargetCarvesKnotsAndPrediction) {
  DecisionMatrix m{};
  m.npredvar = 1;
  m.nknot = 4;
  m.ndec = 3;
  m.label_width = 5;
  ASSERT_EQ(zdecalo(&m), 0);
  ASSERT_NE(m.knot, nullptr);
  std::memset(m.matrix, 0, 12 * sizeof(double));
  std::memset(m.knot, 0, 4 * sizeof(double));
  m.pred[0] = m.actual_value[0] = 1;
  m.interval_conseq[2] = m.expval[2] = m.class_conseq[2] = 1;
  std::memset(m.labels, ' ', 15);
  EXPECT_EQ(m.levels, nullptr);
  EXPECT_EQ(m.cost, nullptr);  // no cost list
  EXPECT_EQ(m.post, nullptr);
  zdecfre(&m);
  EXPECT_EQ(m.knot, nullptr);
}

TEST(Zdecalo, NothingToAllocate) {
  struct Case {
    int32_t npostvar, npredvar, nlevel;
    int64_t nknot;
    int32_t ndec;
    int expect;
  };
  const Case cases[] = {
      {3, 0, 3, 0, 0, 4},   // class target without decisions
      {3, 0, 0, 0, 2, 4},   // class target without levels
      {0, 1, 0, 0, 2, 4},   // interval target without knots
      {0, 1, 0, 5, -1, 4},  // a negative decision count is none
      {0, 0, 0, 0, 2, 0},   // neither kind of target: nothing to do
  };
  for (const Case &k : cases) {
    DecisionMatrix m{};
    m.npostvar = k.npostvar, m.npredvar = k.npredvar, m.nlevel = k.nlevel;
    m.nknot = k.nknot, m.ndec = k.ndec;
    EXPECT_EQ(zdecalo(&m), k.expect) << k.npostvar << ' ' << k.nknot << ' ' << k.ndec;
    EXPECT_EQ(m.pool, nullptr);
    EXPECT_EQ(m.nocost, 1);
  }
  EXPECT_EQ(zdecfre(nullptr), nullptr);
}
