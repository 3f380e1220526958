// Rules built without the merge search: quantile cuts of 100 unit rows (26, 25, 25, 24 per branch),
// runs of equal values never split, the median cut of a two-class node, the all-versus-missing rule,
// and the rule of a node without a data pass (evenly spaced cuts over the input's range).  Cut
// values and row counts are worked by hand from the rules.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "dsup/vekds.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelnode.h"
#include "syl/engine/syltree_testutil.h"
#include "syl/tasks/sylsmpl.h"
#include "syl/tasks/sylsrdir.h"

namespace {

using syltree::Vars;
using syltree::with_tree;

const double kMissing = std::bit_cast<double>(VEK_MISSING_BITS);

struct Rule {
  std::vector<double> block;
  KelRule *r = nullptr;
  Rule(int32_t branches, int32_t kind, int32_t policy, int32_t categories = 0) {
    int64_t bytes = 0;
    EXPECT_EQ(kel097(branches, kind, policy, categories, 0, &bytes), 0);
    block.resize(static_cast<size_t>(bytes / 8 + 1));
    r = reinterpret_cast<KelRule *>(block.data());
    EXPECT_EQ(kel107(r, bytes, kind, policy, branches, 0), 0);
  }
};

std::vector<double> cuts_of(const KelRule *rule) {
  int32_t count = 0;
  const double *cuts = nullptr;
  EXPECT_EQ(kel118(rule, &count, &cuts, nullptr), 0);
  return std::vector<double>(cuts, cuts + count);
}

// Rows per branch when the values are sent down the rule.
std::vector<int> rows_per_branch(const KelRule *rule, const std::vector<double> &x, int branches) {
  std::vector<int> rows(static_cast<size_t>(branches), 0);
  for (double v : x) {
    int32_t b = -1;
    EXPECT_EQ(kel099(rule, v, &b), 0);
    if (b >= 1 && b <= branches) ++rows[static_cast<size_t>(b - 1)];
  }
  return rows;
}

SylDirectSplitData sample_of(const std::vector<double> &x, const std::vector<double> &w,
                             const std::vector<double> &y) {
  SylDirectSplitData d{};
  d.input = 2;
  d.input_level = 2;
  d.missing_policy = 8;  // the rule gains a missing branch and keeps its shares as they are
  d.known = static_cast<int64_t>(x.size());
  d.x = x.data();
  d.weights = w.data();
  d.y = y.data();
  d.total = -2147483648.0;
  d.max_branches = 4;
  d.tag_a = d.tag_b = -1;
  return d;
}

TEST(SylDirectSplit, QuantileCuts) {
  with_tree(Vars{}, 2, [](KelContext *ctx) {
    std::vector<double> x(100), w(100, 1.0), y(100, 0.0);
    for (int i = 0; i < 100; ++i) x[static_cast<size_t>(i)] = i;
    // Weighted (a frequency variable) and counted rows give the same cuts: after rows 25, 50, 75.
    for (int32_t frequency : {1, 0}) {
      SylDirectSplitData d = sample_of(x, w, y);
      d.has_frequency = frequency;
      Rule rule(5, 2, 8);
      ASSERT_EQ(syl_srch_quantile_of(ctx, &d, rule.r), 0) << frequency;
      const std::vector<double> cuts = cuts_of(rule.r);
      ASSERT_EQ(cuts.size(), 4u);
      EXPECT_EQ(std::vector<double>(cuts.begin(), cuts.begin() + 3), (std::vector<double>{25.5, 50.5, 75.5}));
      EXPECT_EQ(std::bit_cast<uint64_t>(cuts[3]) >> 48, 0xFFFFu);  // the missing values' cut
      EXPECT_EQ(rows_per_branch(rule.r, x, 4), (std::vector<int>{26, 25, 25, 24})) << frequency;
      int32_t missing_branch = 0;
      ASSERT_EQ(kel101(rule.r, &missing_branch), 0);
      EXPECT_EQ(missing_branch, 5);
    }
    // Rows 20 to 30 share the value 20: the first cut (row 25) would split the run.  The run holds 6
    // rows up to row 25 and 5 after it, so the cut moves to the row before the run: 19.5.
    for (int i = 20; i <= 30; ++i) x[static_cast<size_t>(i)] = 20;
    SylDirectSplitData d = sample_of(x, w, y);
    d.has_frequency = 1;
    Rule rule(5, 2, 8);
    ASSERT_EQ(syl_srch_quantile_of(ctx, &d, rule.r), 0);
    const std::vector<double> cuts = cuts_of(rule.r);
    ASSERT_GE(cuts.size(), 2u);
    EXPECT_EQ(cuts[0], 19.5);
    for (size_t c = 0; c + 1 < cuts.size(); ++c) EXPECT_FALSE(cuts[c] > 20 && cuts[c] < 21) << cuts[c];
    // Every value 20 goes down one branch.
    std::vector<double> run(11, 20.0);
    int branches_hit = 0;
    for (int n : rows_per_branch(rule.r, run, 5)) branches_hit += n > 0;
    EXPECT_EQ(branches_hit, 1);
    // Fewer than two branches, or a single row: no cut.
    d.max_branches = 1;
    Rule none(5, 2, 8);
    EXPECT_EQ(syl_srch_quantile_of(ctx, &d, none.r), 1);
    SylDirectSplitData one = sample_of({5.0}, {1.0}, {0.0});
    EXPECT_EQ(syl_srch_quantile_of(ctx, &one, none.r), 1);
  });
}

TEST(SylDirectSplit, MedianCut) {
  with_tree(Vars{}, 2, [](KelContext *ctx) {
    // Class 0 at 1..4, class 1 at 5..10 (unit weights): medians 2 and 7 (where the class's running
    // weight first reaches half), cut = 4/10 x 2 + 6/10 x 7 = 5.
    std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, w(10, 1.0), y = {0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
    SylDirectSplitData d = sample_of(x, w, y);
    d.median_threshold = 4;
    Rule rule(3, 2, 8);
    // The worth of the rule comes from the worth module; the cut is in place either way.
    const int rc = syl_srch_median_of(ctx, &d, rule.r);
    EXPECT_TRUE(rc == 0 || rc == -387) << rc;
    EXPECT_EQ(cuts_of(rule.r), (std::vector<double>{5.0}));
    // Both classes with the same median value: the cut is that value.
    std::vector<double> x2 = {1, 1, 3, 3, 3, 3, 3, 5, 5, 6}, y2 = {0, 1, 0, 0, 0, 1, 1, 0, 1, 1};
    SylDirectSplitData same = sample_of(x2, w, y2);
    same.median_threshold = 2;
    Rule rule2(3, 2, 8);
    syl_srch_median_of(ctx, &same, rule2.r);
    EXPECT_EQ(cuts_of(rule2.r), (std::vector<double>{3.0}));
    // A class with fewer rows than the threshold: no rule.
    d.median_threshold = 5;
    Rule rule3(3, 2, 8);
    EXPECT_EQ(syl_srch_median_of(ctx, &d, rule3.r), 1);
    vekhost::clear_conditions();
  });
}

TEST(SylDirectSplit, AllVersusMissing) {
  with_tree(Vars{}, 2, [](KelContext *) {
    Rule interval(2, 2, 8);
    ASSERT_EQ(syl_srch_all_vs_miss(2, 2, 0, interval.r), 0);
    int32_t branch = 0;
    for (double v : {-1e300, 0.0, 7.5, 1e300}) {
      ASSERT_EQ(kel099(interval.r, v, &branch), 0);
      EXPECT_EQ(branch, 1) << v;
    }
    ASSERT_EQ(kel101(interval.r, &branch), 0);
    EXPECT_EQ(branch, 2);
    // A nominal input of 4 levels: levels 1 to 3 on branch 1, missing values on branch 2.
    Rule nominal(2, 0, 8, 4);
    ASSERT_EQ(syl_srch_all_vs_miss(2, 0, 4, nominal.r), 0);
    for (double v : {1.0, 2.0, 3.0}) {
      ASSERT_EQ(kel099(nominal.r, v, &branch), 0);
      EXPECT_EQ(branch, 1) << v;
    }
    ASSERT_EQ(kel101(nominal.r, &branch), 0);
    EXPECT_EQ(branch, 2);
    int32_t searched = 0;
    EXPECT_EQ(kel12b(nominal.r, &searched), 0);
    EXPECT_EQ(searched, 1);
  });
}

TEST(SylDirectSplit, RuleWithoutData) {
  struct Case {
    const char *name;
    double lo, hi;
    int32_t branches, policy, decimals;
    int rc;
    std::vector<double> cuts;  // without the missing values' cut
    int32_t missing_branch;    // 0: none
  } cases[] = {
      {"four branches over 0 to 100", 0, 100, 4, 3, -1, 0, {25, 50, 75}, 0},
      {"whole numbers over 0 to 10", 0, 10, 3, 3, 0, 0, {3, 7}, 0},
      {"a branch of its own for missing values", 0, 100, 3, 8, -1, 0, {50}, 3},
      {"all versus missing", 0, 100, 2, 8, -1, 0, {}, 2},
      {"an empty range", 5, 5, 3, 3, -1, 1, {}, 0},
  };
  for (const Case &c : cases) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      const int32_t input = 3;  // X2
      ASSERT_EQ(kel683(ctx->variable_set, input, c.lo, c.hi), 0);
      ASSERT_EQ(kel684(ctx->variable_set, input, c.policy), 0);
      ASSERT_EQ(kelv52(ctx->variable_set, input, c.branches), 0);
      if (c.decimals >= 0) {
        ASSERT_EQ(kelv51(ctx->variable_set, input, c.decimals), 0);
      }
      // The task's node is node 4, below the root: the rule goes there and nowhere else.
      KelRule *made = nullptr;
      ASSERT_EQ(syl231(ctx, input, 0, &made, 4), c.rc) << c.name;
      int32_t count = -1, root_count = -1;
      ASSERT_EQ(kel154(syltree::node(ctx, 4), KEL_SUB_RULES, &count), 0);
      ASSERT_EQ(kel154(syltree::node(ctx, 1), KEL_SUB_RULES, &root_count), 0);
      EXPECT_EQ(root_count, 0) << c.name;
      if (c.rc == 1) {
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(count, 0) << c.name;
        return;
      }
      ASSERT_NE(made, nullptr);
      ASSERT_EQ(count, 1) << c.name;
      void *first = nullptr;
      ASSERT_EQ(kel155(syltree::node(ctx, 4), KEL_SUB_RULES, 0, &first), 0);
      const auto *rule = static_cast<const KelRule *>(first);
      std::vector<double> cuts = cuts_of(rule);
      if (c.missing_branch > 0) {
        ASSERT_FALSE(cuts.empty());
        EXPECT_EQ(std::bit_cast<uint64_t>(cuts.back()) >> 48, 0xFFFFu) << c.name;
        cuts.pop_back();
        int32_t branch = 0;
        ASSERT_EQ(kel101(rule, &branch), 0);
        EXPECT_EQ(branch, c.missing_branch) << c.name;
      }
      // A rounded cut sits a hair below its whole number (the rule library's nudge of 1024 ulp).
      ASSERT_EQ(cuts.size(), c.cuts.size()) << c.name;
      for (size_t i = 0; i < cuts.size(); ++i) EXPECT_NEAR(cuts[i], c.cuts[i], 1e-12 * (1 + c.cuts[i])) << c.name;
      int32_t searched = 0;
      EXPECT_EQ(kel12b(rule, &searched), 0);
      EXPECT_EQ(searched, 1);
      // Built again with other settings: it replaces the node's rule on the input.
      dsup_free(made);
      ASSERT_EQ(kelv52(ctx->variable_set, input, 5), 0);
      ASSERT_EQ(syl231(ctx, input, 0, nullptr, 4), 0);
      ASSERT_EQ(kel154(syltree::node(ctx, 4), KEL_SUB_RULES, &count), 0);
      EXPECT_EQ(count, 1) << c.name;
    });
  }
}

}  // namespace
