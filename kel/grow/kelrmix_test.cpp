// Leaf groups: forming the groups, and the group outputs and total of observations through a
// stand-in descent and score context.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <utility>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "kel/grow/kelgrow_testing.h"
#include "kel/grow/kelrmix.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltplant_testutil.h"

namespace {

// The stand-in descent: observation value 0 names the leaves it reaches with their weights.  The
// predictions of a set of leaves are their weighted means of 10 × leaf (interval) or of the class
// probabilities (leaf/100, 2 leaf/100, 1 - 3 leaf/100).
std::map<double, std::vector<std::pair<int32_t, double>>> reached;
double predicted[1];
double classes_store[3];
std::vector<std::vector<int32_t>> runs;  // the leaves of every prediction asked for

}  // namespace

int kel878(KelContext *, const double *values, int32_t, void *, int32_t capacity, int32_t *leaves, double *weights,
           int32_t *count) {
  const auto &r = reached[values[0]];
  *count = 0;
  for (const auto &[leaf, w] : r) {
    if (*count >= capacity) break;
    leaves[*count] = leaf;
    weights[(*count)++] = w;
  }
  return 0;
}

int kel863(KelContext *, const double *, int32_t count, const int32_t *leaves, const double *weights) {
  double p[3] = {0, 0, 0}, v = 0, sum = 0;
  runs.emplace_back(leaves, leaves + count);
  for (int32_t i = 0; i < count; ++i) {
    const double l = leaves[i], w = weights[i];
    v += w * 10 * l;
    p[0] += w * l / 100;
    p[1] += w * 2 * l / 100;
    p[2] += w * (1 - 3 * l / 100);
    sum += w;
  }
  predicted[0] = v / sum;  // interval target: element 1 of kind 16
  for (int m = 0; m < 3; ++m) classes_store[m] = p[m] / sum;
  return 0;
}

int kel873(KelScoreContext *, int32_t kind, int32_t element, double *value) {
  if (kind == 16 && element == 1) *value = predicted[0];
  else if (kind == 15 && element >= 1 && element <= 3) *value = classes_store[element - 1];
  else return -388;
  return 0;
}

namespace {


// A plant whose split nodes carry `rules` two-branch rules each.
struct Groups {
  kelt::Plant p;
  Groups(const std::vector<kelt::NodeSpec> &nodes, const std::vector<std::pair<int32_t, int32_t>> &rules)
      : p(nodes) {
    int32_t largest = 0;
    for (const auto &s : nodes) largest = std::max(largest, s.id);
    p.ctx->tgen->largest_id = largest;
    for (auto [id, count] : rules) {
      for (int32_t k = 0; k < count; ++k) EXPECT_EQ(kel170(p.node(id), KEL_SUB_RULES, growtest::cut_rule(1, k), 2, nullptr), 0);
      EXPECT_EQ(kel168(p.node(id), count), 0);
    }
    EXPECT_EQ(KelRmixPostTrain(p.ctx), 0);
  }
  std::vector<int32_t> groups(const std::vector<int32_t> &ids) {
    std::vector<int32_t> out;
    for (int32_t id : ids) out.push_back(p.ngen(id)->leaf_group);
    return out;
  }
};

TEST(KelRmix, GroupsCloseWithTheLastBranchOfARule) {
  struct Case {
    std::vector<kelt::NodeSpec> nodes;
    std::vector<std::pair<int32_t, int32_t>> rules;
    int32_t G;
    std::vector<int32_t> ids, groups;
  };
  const Case cases[] = {
      // A root with two leaves: one group.
      {{{1, 0, 2, 2}, {2, 1, -1, 0}, {3, 1, -1, 0}}, {{1, 1}}, 1, {1, 2, 3}, {INT32_MIN, 1, 1}},
      // The first child split again: {4, 5} and {3}.
      {kelt::small_tree(), {{1, 1}, {2, 1}}, 2, {1, 2, 3, 4, 5}, {INT32_MIN, INT32_MIN, 2, 1, 1}},
      // Two rules of two branches at the root: one group per rule.
      {{{1, 0, 2, 4}, {2, 1, -1, 0}, {3, 1, -1, 0}, {4, 1, -1, 0}, {5, 1, -1, 0}},
       {{1, 2}},
       2,
       {2, 3, 4, 5},
       {1, 1, 2, 2}},
  };
  for (const Case &c : cases) {
    Groups g(c.nodes, c.rules);
    EXPECT_EQ(g.p.ctx->tgen->leaf_group_count_a, c.G);
    EXPECT_EQ(g.p.ctx->tgen->leaf_group_count_b, c.G);  // no class target: one output per group
    EXPECT_EQ(g.groups(c.ids), c.groups);
    auto *coef = static_cast<double *>(g.p.ctx->tgen->leaf_group_ptr_a[0]);
    for (int32_t k = 0; k < c.G; ++k) EXPECT_EQ(coef[k], 1.0);
  }
}

TEST(KelRmix, GroupOutputsAndTotalOfAnIntervalTarget) {
  Groups g(kelt::small_tree(), {{1, 1}, {2, 1}});  // groups {4, 5} -> 0 and {3} -> 1
  ASSERT_EQ(KelRmixOutAlloc(g.p.ctx, 0), 0);
  reached = {{1.0, {{3, 1.0}}}, {2.0, {{3, 0.5}, {4, 0.5}}}, {3.0, {{5, 0.25}, {3, 0.5}, {4, 0.75}}}};
  struct Case {
    double obs;
    std::vector<double> outputs;
    std::vector<std::vector<int32_t>> runs;
  };
  const Case cases[] = {
      {1.0, {0, 30}, {{3}}},
      {2.0, {40, 30}, {{4}, {3}}},
      {3.0, {(0.25 * 50 + 0.75 * 40) / 1.0, 30}, {{4, 5}, {3}}},
  };
  for (const Case &c : cases) {
    runs.clear();
    const double values[1] = {c.obs};
    double out[2] = {-1, -1}, total = -1;
    ASSERT_EQ(KelRmixOutObs(g.p.ctx, values, 0, 0, nullptr, out, &total), 0);
    EXPECT_EQ(std::vector<double>(out, out + 2), c.outputs) << c.obs;
    EXPECT_DOUBLE_EQ(total, c.outputs[0] + c.outputs[1]);  // coefficients 1, initial value 0
    ASSERT_EQ(runs.size(), c.runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      std::vector<int32_t> r = runs[i];
      std::sort(r.begin(), r.end());
      EXPECT_EQ(r, c.runs[i]) << c.obs;
    }
  }
  // The initial value and the coefficients weigh the total.
  g.p.ctx->tgen->initial_value = 2;
  static_cast<double *>(g.p.ctx->tgen->leaf_group_ptr_a[0])[1] = 3;
  const double values[1] = {2.0};
  double total = 0;
  ASSERT_EQ(KelRmixOutObs(g.p.ctx, values, 0, 0, nullptr, nullptr, &total), 0);
  EXPECT_DOUBLE_EQ(total, 2 + 40 + 3 * 30);
  ASSERT_EQ(KelRmixOutDestruct(g.p.ctx), 0);
  EXPECT_EQ(g.p.ctx->tgen->leaf_group_count_c, 0);
  EXPECT_EQ(g.p.ctx->tgen->leaf_group_ptr_a[1], nullptr);
  EXPECT_NE(g.p.ctx->tgen->leaf_group_ptr_a[0], nullptr);  // the coefficients stay
}

TEST(KelRmix, ThreeClassesUseTheCacheOfClassZero) {
  Groups g(kelt::small_tree(), {{1, 1}, {2, 1}});
  KelTgen *t = g.p.ctx->tgen;
  // Three classes: an output per group and class, coefficients all 1.
  dsup_free(t->leaf_group_ptr_a[0]);
  auto *coef = static_cast<double *>(dsup_alloc(6 * 8));
  for (int k = 0; k < 6; ++k) coef[k] = 1;
  t->leaf_group_ptr_a[0] = coef;
  t->leaf_group_count_b = 6;
  double initial[3] = {0.5, 0.25, 0.125};
  t->class_initial_values = initial;
  ASSERT_EQ(KelRmixOutAlloc(g.p.ctx, 3), 0);
  reached = {{1.0, {{4, 1.0}}}, {2.0, {{3, 1.0}}}};
  const double first[1] = {1.0}, second[1] = {2.0};
  double out[2], total = 0;
  ASSERT_EQ(KelRmixOutObs(g.p.ctx, first, 3, 0, nullptr, out, &total), 0);
  EXPECT_DOUBLE_EQ(out[0], 0.04);
  EXPECT_EQ(out[1], 0);
  EXPECT_DOUBLE_EQ(total, 0.5 + 0.04);
  runs.clear();
  ASSERT_EQ(KelRmixOutObs(g.p.ctx, first, 3, 2, nullptr, out, &total), 0);
  EXPECT_TRUE(runs.empty());  // read from the cache
  EXPECT_DOUBLE_EQ(out[0], 0.88);
  EXPECT_DOUBLE_EQ(total, 0.125 + 0.88);
  // Class 1 of a new observation before its class 0: the previous observation's cache.
  ASSERT_EQ(KelRmixOutObs(g.p.ctx, second, 3, 1, nullptr, out, nullptr), 0);
  EXPECT_DOUBLE_EQ(out[0], 0.08);
  EXPECT_EQ(out[1], 0);
  ASSERT_EQ(KelRmixOutObs(g.p.ctx, second, 3, 0, nullptr, out, nullptr), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_DOUBLE_EQ(out[1], 0.03);
  t->class_initial_values = nullptr;
  ASSERT_EQ(KelRmixOutDestruct(g.p.ctx), 0);
}

TEST(KelRmix, PassNeedsNodeIds) {
  Groups g(kelt::small_tree(), {{1, 1}, {2, 1}});
  g.p.ctx->tgen->largest_id = 0;
  EXPECT_EQ(KelRmixOutAlloc(g.p.ctx, 0), -388);
  EXPECT_EQ(KelRmixOutDestruct(g.p.ctx), 0);
  vekhost::clear_conditions();
}

}  // namespace
