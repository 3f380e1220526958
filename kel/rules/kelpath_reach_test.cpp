// Values that reach a node, checked against a walk that routes every value down random trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "host/host.h"
#include "kel/rules/kelnlib_testutil.h"
#include "kel/rules/kelpath.h"

namespace {

using nlibtest::Grown;

struct Random {
  Grown g;
  std::mt19937 rng;
  std::map<int32_t, std::pair<double, double>> span;  // the X values that reach each node: [lo, hi)
  std::vector<int32_t> leaves{1};
  explicit Random(unsigned seed) : rng(seed) {
    EXPECT_EQ(kel683(g.ctx->variable_set, g.X, 0, 100), 0);
    span[1] = {0, 100};
    for (int split = 0; split < 9; ++split) grow();
  }
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  void grow() {
    const size_t at = static_cast<size_t>(pick(0, static_cast<int>(leaves.size()) - 1));
    const int32_t id = leaves[at];
    auto [lo, hi] = span[id];
    std::vector<double> cuts;
    if (pick(0, 1) == 0 && hi - lo >= 4) {
      // One or two cuts inside what reaches the node, as a split search would place them.
      cuts.push_back(pick(static_cast<int>(lo) + 1, static_cast<int>(hi) - 1));
      if (pick(0, 1) == 0 && cuts[0] + 1 < hi - 1) cuts.push_back(pick(static_cast<int>(cuts[0]) + 1, static_cast<int>(hi) - 1));
      g.cuts(id, g.X, cuts);
    } else {
      const int32_t B = pick(2, 3);
      std::vector<std::pair<int, int>> adds;
      std::vector<int> codes{1, 2, 3, 4, 5};
      std::shuffle(codes.begin(), codes.end(), rng);
      for (size_t j = 0; j < codes.size(); ++j) {
        // Every branch lists a category; the rest are listed anywhere or not at all.
        const int b = j < static_cast<size_t>(B) ? static_cast<int>(j) + 1 : pick(0, B);
        if (b > 0) adds.push_back({b, codes[j]});
      }
      const bool distribute = pick(0, 1) == 0;
      g.lists(id, g.C, B, adds, distribute ? KEL_MV_DISTRIBUTE : KEL_MV_USE_IN_SEARCH, distribute ? 0 : pick(1, B));
    }
    EXPECT_EQ(kel529(g.ctx, id, 0), 0);
    KelNgen *x = g.ngen(id);
    leaves.erase(leaves.begin() + static_cast<std::ptrdiff_t>(at));
    for (int32_t k = 0; k < x->child_count; ++k) {
      const int32_t child = x->first_child_id + k;
      leaves.push_back(child);
      std::pair<double, double> s{lo, hi};
      if (!cuts.empty()) {
        if (k > 0) s.first = cuts[static_cast<size_t>(k - 1)];
        if (k < static_cast<int32_t>(cuts.size())) s.second = cuts[static_cast<size_t>(k)];
      }
      span[child] = s;
    }
  }
  KelRule *primary(int32_t id) {
    void *r = nullptr;
    EXPECT_EQ(kel155(g.node(id), KEL_SUB_RULES, 0, &r), 0);
    return static_cast<KelRule *>(r);
  }
  // Routes one value of an input from the root towards id through the rules on that input.
  bool reaches(int32_t id, int32_t input, double x) {
    std::vector<int32_t> path;
    for (int32_t a = id; a >= 1; a = g.ngen(a)->parent_id) path.insert(path.begin(), a);
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      const KelRule *r = primary(path[i]);
      if (r->input != input) continue;
      const int32_t b = path[i + 1] - g.ngen(path[i])->first_child_id + 1;
      int32_t branch = -1;
      const int rc = kel099(r, x, &branch);
      if (rc == 1 && branch < 1 && r->policy == KEL_MV_DISTRIBUTE) continue;  // spread over every branch
      if (branch != b) return false;
    }
    return true;
  }
  std::vector<int32_t> ids() const {
    std::vector<int32_t> out;
    for (const auto &s : span) out.push_back(s.first);
    return out;
  }
};

struct Link {
  int32_t node, parent, first_child, children;
  bool operator==(const Link &) const = default;
};

std::vector<Link> links(Random &t) {
  std::vector<Link> out;
  for (int32_t id : t.ids()) {
    KelNgen *x = t.g.ngen(id);
    out.push_back({x->node_id, x->parent_id, x->first_child_id, x->child_count});
  }
  return out;
}

}  // namespace

TEST(KelPathReach, RandomTreesAgreeWithRoutingEveryValue) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(seed);
    Random t(seed);
    const std::vector<Link> before = links(t);
    int32_t L = 0;
    {
      std::vector<uint8_t> used(16, 9);
      ASSERT_EQ(kel241(t.g.ctx, t.g.C, 16, used.data(), &L), 0);
      // Brute force: the missing level and every category a split on C lists.
      std::vector<uint8_t> want(16, 0);
      want[0] = 1;
      for (int32_t id : t.ids()) {
        if (t.g.ngen(id)->child_count == 0 || t.primary(id)->input != t.g.C) continue;
        int32_t N = 0;
        const int16_t *codes = nullptr;
        ASSERT_EQ(kel112(t.primary(id), nullptr, &N, nullptr, &codes), 0);
        for (int32_t j = 0; j < N; ++j) want[static_cast<size_t>(codes[j])] = 1;
      }
      int32_t marked = 0;
      for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(used[static_cast<size_t>(i)], want[static_cast<size_t>(i)]) << "level " << i;
        marked += want[static_cast<size_t>(i)];
      }
      EXPECT_EQ(L, marked);
    }
    for (int32_t id : t.ids()) {
      SCOPED_TRACE(id);
      std::vector<int32_t> reach(8, 9);
      int32_t count = -1;
      ASSERT_EQ(kel242(t.g.ctx, id, t.g.C, 8, reach.data(), &count), 0);
      int32_t want_count = 0;
      for (int32_t code = 0; code < 6; ++code) {
        const bool want = t.reaches(id, t.g.C, code == 0 ? dsup_missing() : code);
        EXPECT_EQ(reach[static_cast<size_t>(code)], want ? 1 : 0) << "level " << code;
        want_count += want ? 1 : 0;
      }
      EXPECT_EQ(count, want_count);

      // The range of X: every value that routes to the node lies in it; the lower bound is exact
      // (cuts lie inside what reaches their node); the upper bound is the true one or wider.
      double lo = -1, hi = -1;
      int32_t missing = -1;
      ASSERT_EQ(KelPathIntervalMinMax(t.g.ctx, id, 0, t.g.X, &lo, &hi, &missing), 0);
      const auto [tlo, thi] = t.span.at(id);
      EXPECT_EQ(lo, tlo);
      EXPECT_GE(hi, thi);
      EXPECT_LE(hi, 100);
      for (double x = 0; x <= 100; x += 0.5)
        if (t.reaches(id, t.g.X, x)) {
          EXPECT_GE(x, tlo);
          EXPECT_LT(x, thi == 100 ? 100.5 : thi);
          EXPECT_GE(x, lo);
          EXPECT_LE(x, hi);
        }
    }
    EXPECT_EQ(links(t), before);
  }
}

TEST(KelPathReach, ShortCapacityFailsAndLeavesTheIds) {
  Random t(7);
  const std::vector<Link> before = links(t);
  std::vector<int32_t> reach(8);
  int32_t count = 0;
  for (int32_t id : t.ids()) EXPECT_EQ(kel242(t.g.ctx, id, t.g.C, 5, reach.data(), &count), -388);
  EXPECT_EQ(links(t), before);
  vekhost::clear_conditions();
}

TEST(KelPathRange, BoundsOfWorkedPaths) {
  // X ranges over [0, 100]; each tree is grown by hand and one node is asked for its range.
  const double M = dsup_missing();
  struct Case {
    const char *what;
    std::vector<std::pair<int32_t, std::vector<double>>> splits;  // node, cuts on X (grown in order)
    int32_t node;
    int result;
    double lo, hi;
    int32_t missing;
    int32_t policy = KEL_MV_DISTRIBUTE;
  };
  const Case cases[] = {
      // Branch 2 of the cuts 3 and 7 takes exactly [3, 7): both of its bounds come from one rule.
      {"middle child of the cuts 3 and 7", {{1, {3, 7}}}, 3, 0, 3, 7, 0},
      // x at or above 3 at the grandparent, x below 7 at the parent.
      {"lower 3 from the grandparent, upper 7 from the parent", {{1, {3}}, {3, {7}}}, 4, 0, 3, 7, 0},
      // x below 7 at the parent, then x below 9 at the grandparent: the deeper upper bound stays.
      {"x < 7 below x < 9", {{1, {9}}, {2, {7}}}, 4, 0, 0, 7, 0},
      // The last branch of cuts 5 and missing takes missing values only (a rule that gives missing
      // values a branch of their own does not distribute them).
      {"missing-only branch", {{1, {5, M}}}, 4, 1, M, M, 2, KEL_MV_USE_IN_SEARCH},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Grown g;
    ASSERT_EQ(kel683(g.ctx->variable_set, g.X, 0, 100), 0);
    for (const auto &[id, cuts] : c.splits) {
      g.cuts(id, g.X, cuts, "<", c.policy);
      ASSERT_EQ(kel529(g.ctx, id, 0), 0);
    }
    double lo = -1, hi = -1;
    int32_t missing = -1;
    ASSERT_EQ(KelPathIntervalMinMax(g.ctx, c.node, 0, g.X, &lo, &hi, &missing), c.result);
    if (c.result == 1) {
      EXPECT_TRUE(wzmis(lo) && wzmis(hi)) << lo << " " << hi;
    } else {
      EXPECT_EQ(lo, c.lo);
      EXPECT_EQ(hi, c.hi);
    }
    EXPECT_EQ(missing, c.missing);
  }
}
