// The subtree sequence table: cost-complexity values, the lookups by complexity parameter (against
// a brute-force choice on random sequences), appending and finishing, measure switches, copies,
// reversal and resizing.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "host/host.h"
#include "kel/assess/kelseq.h"

namespace {

struct Table {
  KelSubtreeSequence *seq = nullptr;
  int64_t bytes = 0;
  Table(const std::vector<int32_t> &leaves, const std::vector<double> &assess, int32_t measure = 5,
        int32_t smaller_better = 1) {
    const auto n = static_cast<int32_t>(leaves.size());
    EXPECT_EQ(kel581(n, &bytes), 0);
    seq = static_cast<KelSubtreeSequence *>(dsup_alloc(bytes));
    int32_t capacity = 0;
    EXPECT_EQ(kel589(seq, bytes, &capacity), 0);
    EXPECT_EQ(capacity, n);
    int32_t *l = nullptr;
    double *a = nullptr;
    EXPECT_EQ(kel588(seq, nullptr, &l, &a, nullptr, nullptr, nullptr, nullptr), 0);
    for (int32_t i = 0; i < n; ++i) {
      l[i] = leaves[static_cast<size_t>(i)];
      a[i] = assess[static_cast<size_t>(i)];
    }
    EXPECT_EQ(kel583(seq, n, measure, smaller_better, 0, 0), 0);
    EXPECT_EQ(kel591(seq), 0);
  }
  ~Table() { dsup_free(seq); }
  std::vector<double> cc() const {
    std::vector<double> v;
    for (int32_t i = 0; i < seq->row_count; ++i) {
      double c = -1;
      EXPECT_EQ(kel58b(seq, i, &c), 0);
      v.push_back(c);
    }
    return v;
  }
  int32_t pick(double alpha) const {
    int32_t row = -7;
    EXPECT_EQ(kel58a(seq, alpha, &row), 0);
    return row;
  }
};

std::vector<int32_t> counts(int32_t n) {
  std::vector<int32_t> l;
  for (int32_t i = 1; i <= n; ++i) l.push_back(i);
  return l;
}

}  // namespace

TEST(KelSeq, CostComplexityValues) {
  struct Case {
    int32_t measure, smaller_better;
    std::vector<double> assess;
    std::vector<double> cc;
  };
  const Case cases[] = {
      // 10, 8, 3: the root (cost 10 + 4 a) beats 3 leaves (3 + 12 a) at a = 4, so the root's
      // value is the largest slope 3.5 to any larger row, not the running maximum 5.
      {5, 1, {10, 8, 3}, {3.5, 3.5, 0}},
      {5, 1, {1.0, 1.0 - 5e-13}, {0, 0}},      // a decrease below 1e-12 counts as none
      {5, 1, {10, 5, 5}, {5, 0, 0}},           // equal assessments: the smaller subtree has 0
      {2, 0, {1, 2, 4}, {1.5, 1.5, 0}},        // profit rising with the leaves
      {2, 1, {1, 2, 4}, {0, 0, 0}},            // the same as losses: nothing is gained
      {3, 0, {1, 2, 4}, {1.5, 1.5, 0}},
      {6, 1, {0.5, 0.2, 0.15, 0.14}, {0.3, 0.05, 0.01, 0}},
  };
  for (const Case &k : cases) {
    Table t(counts(static_cast<int32_t>(k.assess.size())), k.assess, k.measure, k.smaller_better);
    std::vector<double> cc = t.cc();
    ASSERT_EQ(cc.size(), k.cc.size());
    for (size_t i = 0; i < cc.size(); ++i) EXPECT_NEAR(cc[i], k.cc[i], 1e-12) << k.measure << " row " << i;
  }
  Table t(counts(3), {10, 8, 3});
  EXPECT_EQ(t.pick(4), 0);     // 14 against 15
  EXPECT_EQ(t.pick(3.5), 0);   // a tie goes to fewer leaves
  EXPECT_EQ(t.pick(3.49), 2);
  EXPECT_EQ(t.pick(0), 2);
  EXPECT_EQ(t.pick(-1), 2);
}

TEST(KelSeq, RelativeToleranceOnlyFromNineRows) {
  // Convex assessments: every row is best somewhere, with value 2 (n - i) - 1.
  for (int32_t n : {8, 9, 12}) {
    std::vector<double> a;
    for (int32_t i = 0; i < n; ++i) a.push_back(static_cast<double>((n - i) * (n - i)));
    Table t(counts(n), a);
    for (int32_t row = 0; row < n - 1; ++row) {
      const double c = 2.0 * (n - row) - 1;
      EXPECT_EQ(t.cc()[static_cast<size_t>(row)], c);
      EXPECT_EQ(t.pick(c), row);
      EXPECT_EQ(t.pick(c * (1 - 1e-13)), n >= 9 ? row : row + 1) << n << " " << row;
      EXPECT_EQ(t.pick(c * (1 - 1e-9)), row + 1);
    }
  }
}

TEST(KelSeq, RandomSequencesPickTheBruteForceBest) {
  std::mt19937 rng(20241);
  std::uniform_real_distribution<double> u(0, 1);
  for (int trial = 0; trial < 400; ++trial) {
    const int32_t n = 1 + static_cast<int32_t>(rng() % 14);
    const bool profit = trial % 3 == 0;
    std::vector<int32_t> leaves;
    std::vector<double> a;
    int32_t l = 1;
    double v = 100;
    for (int32_t i = 0; i < n; ++i) {
      leaves.push_back(l);
      l += 1 + static_cast<int32_t>(rng() % 3);
      // Mostly falling costs with some rises; profits the other way round.
      v += (u(rng) < 0.8 ? -1 : 0.5) * 10 * u(rng);
      a.push_back(profit ? -v : v);
    }
    Table t(leaves, a, profit ? 2 : 5, profit ? 0 : 1);
    std::vector<double> alphas{0, 1e-3};
    for (double c : t.cc()) alphas.push_back(c);
    for (int k = 0; k < 10; ++k) alphas.push_back(20 * u(rng));
    for (double alpha : alphas) {
      // The first row of least cost + alpha x leaves, equal up to rounding.
      std::vector<double> cost;
      double best = 1e300;
      for (int32_t i = 0; i < n; ++i) {
        cost.push_back((profit ? -a[static_cast<size_t>(i)] : a[static_cast<size_t>(i)]) + alpha * leaves[static_cast<size_t>(i)]);
        best = std::min(best, cost.back());
      }
      int32_t expected = 0;
      while (cost[static_cast<size_t>(expected)] > best + 1e-9 * (1 + std::fabs(best))) ++expected;
      EXPECT_EQ(t.pick(alpha), expected) << "trial " << trial << " alpha " << alpha;
    }
    int32_t row = -1;
    EXPECT_EQ(KelSeqScoreToIdx(t.seq, a[0] + 1, 0, &row), 0);
    EXPECT_TRUE(row >= 0 && row < n);
  }
}

TEST(KelSeq, AppendingFinishingAndLookups) {
  int64_t bytes = 0;
  ASSERT_EQ(kel581(4, &bytes), 0);
  EXPECT_EQ(bytes, static_cast<int64_t>((sizeof(KelSubtreeSequence) + 7) / 8 * 8) + 16 + 5 * 32);
  auto *s = static_cast<KelSubtreeSequence *>(dsup_alloc(bytes));
  ASSERT_EQ(kel589(s, bytes, nullptr), 0);
  EXPECT_EQ(kel580(s, 1, 5.0), 0);
  EXPECT_EQ(kel580(s, 3, 4.0), 0);
  vekhost::clear_conditions();
  EXPECT_EQ(kel580(s, 3, 3.0), -316);
  int32_t row = 0;
  EXPECT_EQ(kel58b(s, 0, nullptr), -387);  // not finished
  EXPECT_EQ(kel583(s, 0, 5, 1, 0, 0), 0);   // the appended rows stay
  EXPECT_EQ(kel580(s, 4, 3.0), -316);      // finished
  EXPECT_EQ(kel590(s, 2, &row), 0);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(kel590(s, 9, &row), 0);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(kel590(s, 0, &row), -388);
  int32_t rows = 0;
  EXPECT_EQ(kel582(s, 1, &rows, nullptr, nullptr, nullptr, nullptr, nullptr), 0);  // size only
  EXPECT_EQ(rows, 4);
  double buf[4];
  EXPECT_EQ(kel582(s, 1, &rows, nullptr, buf, nullptr, nullptr, nullptr), -395);
  EXPECT_EQ(kel582(s, 4, &rows, nullptr, nullptr, nullptr, buf, nullptr), -394);
  EXPECT_EQ(kel584(s, 2), -395);
  EXPECT_EQ(kel585(s, 0.0, 0), -292);
  EXPECT_EQ(kel585(s, 1.0, 0), -292);
  EXPECT_EQ(kel585(s, dsup_missing(), 0), -388);
  EXPECT_EQ(kel585(s, 0.25, 1), 0);
  int32_t measure = 0, option = 0;
  double p = 0;
  EXPECT_EQ(kel587(s, nullptr, nullptr, &measure, nullptr, nullptr, &p, &option), 0);
  EXPECT_EQ(measure, 1);
  EXPECT_EQ(p, 0.25);
  EXPECT_EQ(option, 1);
  EXPECT_EQ(kel584(s, 5), 0);
  EXPECT_EQ(KelSeqClearValid(s), 0);
  // Finishing refuses equal first leaf counts and leaves the table unfinished.
  int32_t *l = nullptr;
  ASSERT_EQ(kel588(s, nullptr, &l, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  l[1] = l[0];
  EXPECT_EQ(kel583(s, 2, 5, 1, 0, 0), -316);
  EXPECT_EQ(kel58a(s, 1.0, &row), -387);
  vekhost::clear_conditions();
  dsup_free(s);
  // A table with one row: value 0, row 0 everywhere.
  Table one({3}, {2.0});
  EXPECT_EQ(one.cc(), std::vector<double>{0});
  double value = -1;
  EXPECT_EQ(kel58c(one.seq, 0, -1, one.seq, &value, &row), 0);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(kel590(one.seq, 3, &row), 0);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(kel590(one.seq, 2, &row), 0);
  EXPECT_EQ(row, -1);
}

TEST(KelSeq, CopiesReversalAndResizing) {
  Table t({1, 2, 4, 7}, {9, 5, 3, 2.5});
  const std::vector<double> cc = t.cc();
  // A copy of the block reads alike where it lands.
  auto *copy = static_cast<KelSubtreeSequence *>(dsup_alloc(t.bytes));
  std::memcpy(copy, t.seq, static_cast<size_t>(t.bytes));
  std::memset(t.seq, 0xAB, static_cast<size_t>(t.bytes));
  std::memcpy(t.seq, copy, static_cast<size_t>(t.bytes));
  for (int32_t i = 0; i < 4; ++i) {
    double c = -1;
    EXPECT_EQ(kel58b(copy, i, &c), 0);
    EXPECT_EQ(c, cc[static_cast<size_t>(i)]);
  }
  // Reversal twice restores the table and its direction.
  EXPECT_EQ(kel_seq_down_up(copy), 0);
  int32_t *l = nullptr;
  double *a = nullptr;
  ASSERT_EQ(kel588(copy, nullptr, &l, &a, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(l[0], 7);
  EXPECT_EQ(a[0], 2.5);
  vekhost::clear_conditions();
  EXPECT_EQ(kel58b(copy, 0, nullptr), -387);  // descending
  EXPECT_EQ(kel591(copy), 0);
  EXPECT_EQ(l[0], 1);
  EXPECT_EQ(a[3], 2.5);
  // Shrinking keeps the rows in use and refuses a length that would cut them off; growing back.
  int64_t length = 0, needed = 0;
  ASSERT_EQ(kel593(copy, &length, &needed), 0);
  EXPECT_EQ(kel594(copy, needed - 8), -318);
  EXPECT_EQ(kel594(copy, needed), 0);
  ASSERT_EQ(kel588(copy, nullptr, &l, &a, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(a[2], 3);
  EXPECT_EQ(kel595(copy, length), 0);
  ASSERT_EQ(kel588(copy, nullptr, &l, &a, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(a[1], 5);
  EXPECT_EQ(l[3], 7);
  vekhost::clear_conditions();
  dsup_free(copy);
}

TEST(KelSeq, CorrespondingRowOfAnotherTable) {
  // S: values 7, 5, 3, 0; T: 9, 7, 5, 3, 0.  Row 2 of S is best from 3 up to 5: the geometric
  // mean sqrt(15) = 3.87 picks T's row 3 (value 3); a given upper end 9 gives sqrt(27) = 5.2,
  // T's row 2 (value 5).
  Table s(counts(4), {16, 9, 4, 1});
  Table t(counts(5), {25, 16, 9, 4, 1});
  double value = -1;
  int32_t row = -1;
  ASSERT_EQ(kel58c(s.seq, 2, -1, t.seq, &value, &row), 0);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(row, 3);
  ASSERT_EQ(kel58c(s.seq, 2, 9, t.seq, nullptr, &row), 0);
  EXPECT_EQ(row, 2);
  ASSERT_EQ(kel58c(s.seq, 0, -1, t.seq, &value, &row), 0);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(value, 7);
  vekhost::clear_conditions();
  EXPECT_EQ(kel58c(s.seq, 4, -1, t.seq, nullptr, &row), -388);
  vekhost::clear_conditions();
}
