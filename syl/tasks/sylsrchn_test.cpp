// The levels a node sample pools with the missing level are listed in the rule's branches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "kel/rules/kelrule.h"
#include "kel/search/keltdxy.h"
#include "syl/tasks/sylsrch.h"
#include "syl/tasks/syltsmp.h"

namespace {

struct Fixture {
  KelTdxyPoolAccount account{nullptr, 0, 0};
  SylSplitSearchState st{};
  std::vector<double> block;
  KelRule *rule = nullptr;

  // Level codes 0 (missing) .. 5 of a nominal input under the missing-in-search policy.
  explicit Fixture(const std::vector<double> &x) {
    st.pool = &account;
    st.input_level = 0;
    st.missing_policy = SYL_MV_IN_SEARCH;
    st.levels = 6;
    EXPECT_EQ(syl_srch_count_levels(&st, x.data(), static_cast<int64_t>(x.size()), 5, nullptr), 0);
    int64_t bytes = 0;
    EXPECT_EQ(kel097(2, KEL_RULE_NOMINAL, KEL_MV_USE_IN_SEARCH, 8, 0, &bytes), 0);
    block.assign(static_cast<size_t>(bytes / 8 + 1), 0.0);
    rule = reinterpret_cast<KelRule *>(block.data());
    EXPECT_EQ(kel107(rule, bytes, KEL_RULE_NOMINAL, KEL_MV_USE_IN_SEARCH, 2, 0), 0);
  }
  ~Fixture() { syl_srch_free(nullptr, &st); }

  // The branch of every code 1 .. 5 (0: unlisted) and of a missing value.
  std::vector<int32_t> branches() const {
    std::vector<int32_t> out;
    for (int c = 1; c <= 5; ++c) {
      int32_t b = -1;
      out.push_back(kel099(rule, c, &b) == 0 ? b : 0);
    }
    int32_t m = -1;
    kel099(rule, dsup_missing(), &m);
    out.push_back(m);
    return out;
  }
};

// Rows per code: 6 of level 1, 6 of level 2, 2 of level 3, 1 of level 4, none of level 5; levels 3
// and 4 have fewer than 5 rows and were pooled with the missing level.
std::vector<double> rows(int missing) {
  std::vector<double> x(static_cast<size_t>(missing), 0.0);
  for (double v : {1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 4}) x.push_back(v);
  return x;
}

TEST(SylSplitSearchPooled, PooledLevelsJoinTheBranchOfThePooledAtom) {
  struct Case {
    const char *name;
    int missing_rows;
    std::vector<int32_t> branch1, branch2;
    int32_t missing_branch, largest;
    std::vector<int32_t> expected;  // codes 1 .. 5, then a missing value
  } cases[] = {
      // The merge search put the pooled atom with level 2.
      {"with missing rows", 2, {1}, {2}, 2, 1, {1, 2, 2, 2, 0, 2}},
      {"without missing rows: largest branch", 0, {1}, {2}, 2, 1, {1, 2, 2, 2, 0, 1}},
      // The pooled atom alone in branch 2: the rule said missing values only.
      {"pooled atom alone", 0, {1, 2}, {}, 2, 1, {1, 1, 2, 2, 0, 1}},
      {"pooled atom alone, missing rows", 3, {1, 2}, {}, 2, 1, {1, 1, 2, 2, 0, 2}},
  };
  for (const Case &c : cases) {
    Fixture f(rows(c.missing_rows));
    ASSERT_EQ(kel114(f.rule, 7, 2), 0);
    for (int32_t v : c.branch1) ASSERT_EQ(kel115(f.rule, 1, v), 0);
    for (int32_t v : c.branch2) ASSERT_EQ(kel115(f.rule, 2, v), 0);
    ASSERT_EQ(kel123(f.rule, c.missing_branch), 0);
    ASSERT_EQ(kel126(f.rule, c.largest, 0.6), 0);
    ASSERT_EQ(kel116(f.rule), 0);
    ASSERT_EQ(syl_srch_list_pooled(&f.st, f.rule), 0) << c.name;
    EXPECT_EQ(f.branches(), c.expected) << c.name;
    int32_t input = 0;
    ASSERT_EQ(kel103(f.rule, nullptr, nullptr, &input, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(input, 7) << c.name;
  }
}

TEST(SylSplitSearchPooled, NothingPooledLeavesTheRule) {
  // Every level with 5 rows or more: the rule stays as the search wrote it.
  std::vector<double> x;
  for (double v : {1, 1, 1, 1, 1, 2, 2, 2, 2, 2}) x.push_back(v);
  Fixture f(x);
  ASSERT_EQ(kel114(f.rule, 7, 2), 0);
  ASSERT_EQ(kel115(f.rule, 1, 1), 0);
  ASSERT_EQ(kel115(f.rule, 2, 2), 0);
  ASSERT_EQ(kel123(f.rule, 2), 0);
  ASSERT_EQ(kel116(f.rule), 0);
  ASSERT_EQ(syl_srch_list_pooled(&f.st, f.rule), 0);
  EXPECT_EQ(f.branches(), (std::vector<int32_t>{1, 2, 0, 0, 0, 2}));
}

// The rows per level code, whether the codes are counted once for the sort as well or not: as a
// row-by-row count that sends a missing value to code 0, a value within half of a code from 0 up to
// levels - 1 to that code, and anything else to no level.  The codes handed to the sort are whole
// only when every value is a whole number from +0 up to 63, and then count the rows of each.
TEST(SylSplitSearchPooled, LevelRowsAsCountedRowByRow) {
  const double nan = std::nan("");
  struct Case {
    const char *name;
    int32_t levels;
    std::vector<double> x;
    bool whole;
  } cases[] = {
      {"codes below the levels", 6, {1, 1, 2, 0, 5, 5, 5, 3, 1, 4, 4, 2, 2}, true},
      {"codes at and above the levels", 4, {1, 3, 4, 7, 63, 2, 2, 4, 0, 1}, true},
      {"a code of 64", 6, {1, 2, 64, 2, 1, 5}, false},
      {"minus zero", 6, {1, -0.0, 2, 0, 3}, false},
      {"a missing value", 6, {1, 2, dsup_missing(), 3, 0}, false},
      {"not a whole number", 6, {1, 2.3, 2, 4.6, 0.4, 3}, false},
      {"below zero", 6, {1, -0.4, -1, 2, 3}, false},
      {"a NaN", 6, {1, nan, 2, 3}, false},
      {"many levels, codes below 64", 300, {1, 2, 63, 40, 2, 0, 63, 63}, true},
      {"many levels, codes above 64", 300, {1, 2, 64, 299, 300, 2, 0, 150}, false},
      {"more than 256 levels, few codes", 600, {5, 5, 5, 0, 1}, true},
  };
  for (const Case &c : cases) {
    // Longer than a round of four: the rows again, shifted by one.
    std::vector<double> x = c.x;
    for (size_t i = 1; i < c.x.size(); ++i) x.push_back(c.x[i]);
    x.push_back(c.x[0]);
    std::vector<int64_t> expected(static_cast<size_t>(c.levels), 0);
    for (double v : x) {
      if (wzmis(v)) {
        ++expected[0];
        continue;
      }
      for (int32_t code = 0; code < c.levels; ++code)
        if (std::fabs(v - code) < 0.5) ++expected[static_cast<size_t>(code)];
    }
    for (bool handed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (handed ? ", codes handed on" : ""));
      KelTdxyPoolAccount account{nullptr, 0, 0};
      SylSplitSearchState st{};
      st.pool = &account;
      st.input_level = 0;
      st.missing_policy = SYL_MV_IN_SEARCH;
      st.levels = c.levels;
      SylCodeRows codes;
      codes.x = nullptr;
      const auto n = static_cast<int64_t>(x.size());
      ASSERT_EQ(syl_srch_count_levels(&st, x.data(), n, 5, handed ? &codes : nullptr), 0);
      ASSERT_NE(st.level_rows, nullptr);
      EXPECT_EQ(std::vector<int64_t>(st.level_rows, st.level_rows + c.levels), expected);
      EXPECT_EQ(st.pool_below, 5);
      if (handed) {
        EXPECT_EQ(codes.x, x.data());
        EXPECT_EQ(codes.n, n);
        EXPECT_EQ(codes.whole, c.whole);
        if (codes.whole)
          for (int v = 0; v < SYL_TSMP_FEW_CODES; ++v) {
            int64_t rows = 0;
            for (double u : x) rows += u == v ? 1 : 0;
            EXPECT_EQ(codes.rows[v], rows) << v;
          }
      }
      syl_srch_free(nullptr, &st);
    }
  }
  // Not asked to count (one level, or no pooling): nothing handed on.
  KelTdxyPoolAccount account{nullptr, 0, 0};
  SylSplitSearchState st{};
  st.pool = &account;
  st.missing_policy = SYL_MV_IN_SEARCH;
  st.levels = 6;
  SylCodeRows codes;
  codes.x = reinterpret_cast<const double *>(&st);
  const double x[] = {1, 2, 3};
  ASSERT_EQ(syl_srch_count_levels(&st, x, 3, 1, &codes), 0);
  EXPECT_EQ(st.level_rows, nullptr);
  EXPECT_EQ(codes.x, nullptr);
}

}  // namespace
