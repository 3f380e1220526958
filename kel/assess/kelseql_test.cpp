// The cladogram builder and the statistics of its subtrees on hand-made plants: the cladograms of
// the three constructions, blended sequences against a brute-force enumeration of prunings, the
// smoothing of rounding differences, the split values and the area statistic, the top-proportion
// assessment, and the reuse and rebuild rules of the sequence step.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "host/host.h"
#include "kel/assess/keleval.h"
#include "kel/assess/kelseq.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltplant_testutil.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

using kelt::NodeSpec;
using kelt::Plant;

namespace {

constexpr int32_t SEP = KEL_CLADO_SEPARATOR;

// Every node with weight and one statistic in a slot (the others present but unused).
void set_node(Plant &p, int32_t id, double weight, int32_t slot, double value) {
  KelNgen *x = p.ngen(id);
  ASSERT_GT(x->stat_slot_count, slot);
  x->train_weight = x->train_count = weight;
  for (int32_t k = 0; k < x->stat_slot_count; ++k) x->train_stats[k] = 0;
  x->train_stats[slot] = value;
}

KelSubtreeSequence *sequence(Plant &p) {
  void *cap = nullptr;
  EXPECT_EQ(kel183(p.ctx->tree, KEL_SLOT_SEQUENCE, &cap), 0);
  return static_cast<KelSubtreeSequence *>(cap);
}

std::vector<int32_t> cladogram(Plant &p) {
  KelSubtreeSequenceBuilder *b = nullptr;
  EXPECT_EQ(kel588(sequence(p), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &b), 0);
  std::vector<int32_t> c;
  for (int64_t k = 0; b->cladogram[k] != 0; ++k) c.push_back(b->cladogram[k]);
  c.push_back(0);
  return c;
}

struct Rows {
  std::vector<int32_t> leaves;
  std::vector<double> train, proportion;
};
Rows rows(Plant &p) {
  Rows r;
  int32_t n = 0, *l = nullptr;
  double *t = nullptr, *tp = nullptr;
  EXPECT_EQ(kel588(sequence(p), &n, &l, &t, &tp, nullptr, nullptr, nullptr), 0);
  r.leaves.assign(l, l + n);
  r.train.assign(t, t + n);
  r.proportion.assign(tp, tp + n);
  return r;
}

// A random binary tree of up to `leaves` leaves, ids in creation order (children consecutive).
std::vector<NodeSpec> random_tree(std::mt19937 &rng, int32_t leaves) {
  std::vector<NodeSpec> nodes{{1, 0, -1, 0}};
  std::vector<size_t> open{0};
  int32_t have = 1, next = 2;
  while (have < leaves && !open.empty()) {
    size_t pick = rng() % open.size();
    size_t i = open[pick];
    open.erase(open.begin() + static_cast<long>(pick));
    nodes[i].first_child = next;
    nodes[i].children = 2;
    for (int c = 0; c < 2; ++c) {
      nodes.push_back({next++, nodes[i].id, -1, 0});
      open.push_back(nodes.size() - 1);
    }
    ++have;
  }
  return nodes;
}

}  // namespace

TEST(KelSeqBuild, CladogramsOfSmallTrees) {
  {
    Plant p({{1, 0, -1, 0}});
    p.ctx->tgen->assessment_measure = 5;
    set_node(p, 1, 10, 1, 3);
    ASSERT_EQ(kel076(p.ctx), 0);
    EXPECT_EQ(cladogram(p), (std::vector<int32_t>{1, 0}));
  }
  {
    Plant p({{1, 0, 2, 2}, {2, 1, -1, 0}, {3, 1, -1, 0}});
    p.ctx->tgen->assessment_measure = 5;
    set_node(p, 1, 10, 1, 3);
    set_node(p, 2, 4, 1, 1);
    set_node(p, 3, 6, 1, 1);
    int64_t bytes = 0;
    kel880(p.ctx, &bytes);
    auto *b = static_cast<KelSubtreeSequenceBuilder *>(dsup_alloc(bytes));
    ASSERT_EQ(kel886(b, bytes), 0);
    int64_t entries = 0;
    int32_t subtrees = 0;
    ASSERT_EQ(kel881(b, p.ctx, &entries, &subtrees), 0);
    EXPECT_EQ(entries, 5);
    EXPECT_EQ(subtrees, 2);
    EXPECT_EQ(std::vector<int32_t>(b->cladogram, b->cladogram + 6), (std::vector<int32_t>{1, SEP, -1, 2, 3, 0}));
    EXPECT_EQ(p.ngen(1)->walk_cursor, KEL_WALK_IDLE);
    ASSERT_EQ(kel884(b), 0);
    dsup_free(b);
  }
  {
    // Measure 9 expands forward from the root; a root whose value is not above 1e-12 stops at once.
    Plant p({{1, 0, 2, 2}, {2, 1, -1, 0}, {3, 1, -1, 0}});
    p.ctx->tgen->assessment_measure = 9;
    set_node(p, 1, 10, 0, 0);
    int64_t bytes = 0;
    kel880(p.ctx, &bytes);
    auto *b = static_cast<KelSubtreeSequenceBuilder *>(dsup_alloc(bytes));
    ASSERT_EQ(kel886(b, bytes), 0);
    EXPECT_EQ(kel881(b, p.ctx, nullptr, nullptr), 1);
    EXPECT_EQ(std::vector<int32_t>(b->cladogram, b->cladogram + 2), (std::vector<int32_t>{1, 0}));
    ASSERT_EQ(kel884(b), 0);
    dsup_free(b);
    vekhost::clear_conditions();
  }
}

TEST(KelSeqBuild, SplitOrderFromTheAreaGain) {
  // Twig 2 splits a 0.5 into scores 0.8 and 0.2 (area gain 1.3 - 1 = 0.3), twig 3 splits a 0.5
  // into 0.6 and 0.4 (gain 1.1 - 1 = 0.1): twig 3 is pruned first, so its split comes last.
  Plant p({{1, 0, 2, 2}, {2, 1, 4, 2}, {3, 1, 6, 2}, {4, 2, -1, 0}, {5, 2, -1, 0}, {6, 3, -1, 0}, {7, 3, -1, 0}});
  KelTgen *g = p.ctx->tgen;
  g->assessment_measure = 7;
  g->maximum_branches = 2;
  const double score[] = {0.5, 0.5, 0.5, 0.8, 0.2, 0.6, 0.4};
  const double weight[] = {4, 2, 2, 1, 1, 1, 1};
  for (int32_t id = 1; id <= 7; ++id) set_node(p, id, weight[id - 1], 4, score[id - 1]);
  ASSERT_EQ(kel076(p.ctx), 0);
  EXPECT_NEAR(p.ngen(2)->split_worth, 0.3, 1e-15);
  EXPECT_NEAR(p.ngen(3)->split_worth, 0.1, 1e-15);
  EXPECT_EQ(cladogram(p), (std::vector<int32_t>{1, SEP, -1, 2, 3, SEP, -2, 4, 5, SEP, -3, 6, 7, 0}));
  for (int32_t id = 1; id <= 7; ++id) EXPECT_EQ(p.ngen(id)->walk_cursor, KEL_WALK_IDLE) << id;
  Rows r = rows(p);
  EXPECT_EQ(r.leaves, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(r.train[0], 1);  // the ranking area over the root's own
  // Areas over the root's 0.5 x 4 x 4 / 2 = 4, the leaves taken from the lowest score up:
  // {2, 3}: 0.5 x 2 x 1 + 0.5 x 2 x 3 = 4; {4, 5, 3}: 0.2 x 0.5 + 0.5 x 2 x 2 + 0.8 x 3.5 = 4.9;
  // {4, 5, 6, 7}: 0.2 x 0.5 + 0.4 x 1.5 + 0.6 x 2.5 + 0.8 x 3.5 = 5.
  EXPECT_NEAR(r.train[1], 1.0, 1e-12);
  EXPECT_NEAR(r.train[2], 1.225, 1e-12);
  EXPECT_NEAR(r.train[3], 1.25, 1e-12);
  // A root of rate 0 gives no scale to the areas: the rows after the first are missing.
  p.ngen(1)->train_stats[4] = 0;
  ASSERT_EQ(kel076(p.ctx), 0);
  r = rows(p);
  EXPECT_EQ(r.train[0], 1);
  for (size_t i = 1; i < r.train.size(); ++i) EXPECT_TRUE(wzmis(r.train[i])) << i;
  // The area statistic with a negative score (second phase): 2.5.
  const double w[] = {1, 1}, s[] = {2, -1};
  double area = 0;
  EXPECT_EQ(kel07b(2, w, s, &area, nullptr, nullptr), 0);
  EXPECT_EQ(area, 2.5);
  const double sm[] = {2, dsup_missing()};
  EXPECT_EQ(kel07b(2, w, sm, &area, nullptr, nullptr), 1);
  EXPECT_TRUE(wzmis(area));
}

TEST(KelSeqBuild, ForwardExpansionByLargestValue) {
  // Measure 9: a candidate within 1.0001 of the largest value so far, and not below it, is split
  // in the same step, in list order; the rows hold the largest leaf value of each subtree.  After
  // the root's step the last candidate takes the root's place: the list reads 3, 2.
  struct Case {
    double v2, v3;
    std::vector<int32_t> clado;
    std::vector<double> rows;
  };
  const Case cases[] = {
      {10, 10.0005, {1, SEP, -1, 2, 3, SEP, -3, 6, 7, SEP, -2, 4, 5, 0}, {20, 10.0005, 10, 0.5}},
      {10.0005, 10, {1, SEP, -1, 2, 3, SEP, -3, 6, 7, -2, 4, 5, 0}, {20, 10.0005, 0.5}},
  };
  for (const Case &k : cases) {
    Plant p({{1, 0, 2, 2}, {2, 1, 4, 2}, {3, 1, 6, 2}, {4, 2, -1, 0}, {5, 2, -1, 0}, {6, 3, -1, 0}, {7, 3, -1, 0}});
    p.ctx->tgen->assessment_measure = 9;
    const double v[] = {20, k.v2, k.v3, 0.5, 0.25, 0.125, dsup_missing()};
    for (int32_t id = 1; id <= 7; ++id) set_node(p, id, 1, 0, v[id - 1]);
    ASSERT_EQ(kel076(p.ctx), 0);
    EXPECT_EQ(cladogram(p), k.clado);
    EXPECT_EQ(rows(p).train, k.rows);
  }
}

TEST(KelSeqBuild, BlendedRowsAreTheBestPruningOfTheirSize) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> u(0, 1);
  for (int trial = 0; trial < 60; ++trial) {
    const std::vector<NodeSpec> spec = random_tree(rng, 2 + static_cast<int32_t>(rng() % 11));
    Plant p(spec);
    p.ctx->tgen->assessment_measure = 5;
    // Leaf weights at random, inner weights their sums; impurity values at random, a node's
    // never below... anything: the oracle does not rely on it.
    std::map<int32_t, double> weight, value;
    std::function<double(int32_t)> fill = [&](int32_t id) -> double {
      const NodeSpec &s = spec[static_cast<size_t>(id - 1)];
      double w = 0;
      if (s.children == 0) w = 1 + static_cast<double>(rng() % 20);
      for (int c = 0; c < s.children; ++c) w += fill(s.first_child + c);
      weight[id] = w;
      value[id] = std::round(100 * u(rng) * w) / 100;
      return w;
    };
    fill(1);
    for (const NodeSpec &s : spec) set_node(p, s.id, weight[s.id], 1, value[s.id]);
    ASSERT_EQ(kel076(p.ctx), 0);
    // The oracle: every pruning of every node as (leaf count, value sum).
    std::function<std::vector<std::pair<int32_t, double>>(int32_t)> prunings = [&](int32_t id) {
      const NodeSpec &s = spec[static_cast<size_t>(id - 1)];
      std::vector<std::pair<int32_t, double>> out{{1, value[id]}};
      if (s.children == 0) return out;
      std::vector<std::pair<int32_t, double>> a = prunings(s.first_child), b = prunings(s.first_child + 1);
      for (auto &x : a)
        for (auto &y : b) out.push_back({x.first + y.first, x.second + y.second});
      return out;
    };
    std::map<int32_t, double> best;
    for (auto &x : prunings(1)) {
      auto it = best.find(x.first);
      if (it == best.end() || x.second < it->second) best[x.first] = x.second;
    }
    Rows r = rows(p);
    ASSERT_EQ(r.leaves.size(), best.size()) << trial;
    KelSubtreeSequenceBuilder *b = nullptr;
    ASSERT_EQ(kel588(sequence(p), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &b), 0);
    for (size_t i = 0; i < r.leaves.size(); ++i) {
      ASSERT_TRUE(best.count(r.leaves[i]));
      EXPECT_NEAR(r.train[i], best[r.leaves[i]], 1e-9) << "trial " << trial << " leaves " << r.leaves[i];
      // kel885 gives the leaves of that subtree.
      std::vector<int32_t> ids(static_cast<size_t>(r.leaves[i]) + 1, -1);
      int32_t count = 0;
      ASSERT_EQ(kel885(b, r.leaves[i], &count, ids.data()), 0);
      EXPECT_EQ(count, r.leaves[i]);
      double sum = 0;
      for (int32_t k = 0; k < count; ++k) {
        if (k > 0) {
          EXPECT_LT(ids[static_cast<size_t>(k - 1)], ids[static_cast<size_t>(k)]);
        }
        sum += value[ids[static_cast<size_t>(k)]];
      }
      EXPECT_NEAR(sum, r.train[i], 1e-9);
    }
    for (const NodeSpec &s : spec) EXPECT_EQ(p.ngen(s.id)->walk_cursor, KEL_WALK_IDLE);
  }
}

TEST(KelSeqBuild, RoundingDifferencesAreSmoothed) {
  Plant p({{1, 0, 2, 2}, {2, 1, -1, 0}, {3, 1, -1, 0}});
  p.ctx->tgen->assessment_measure = 5;
  set_node(p, 1, 10, 1, 10);
  set_node(p, 2, 5, 1, 5);
  set_node(p, 3, 5, 1, 5 + 1e-14);
  ASSERT_EQ(kel076(p.ctx), 0);
  Rows r = rows(p);
  ASSERT_EQ(r.train.size(), 2u);
  EXPECT_EQ(r.train[1], 10.0);
  // 0 and a tiny value stay apart.
  Plant q({{1, 0, 2, 2}, {2, 1, -1, 0}, {3, 1, -1, 0}});
  q.ctx->tgen->assessment_measure = 5;
  set_node(q, 1, 10, 1, 0);
  set_node(q, 2, 5, 1, 1e-20);
  set_node(q, 3, 5, 1, 0);
  ASSERT_EQ(kel076(q.ctx), 0);
  r = rows(q);
  EXPECT_EQ(r.train[0], 0.0);
  EXPECT_EQ(r.train[1], 1e-20);
}

namespace {

// Root 1 with leaves 2 (weight 3, value 0.9) and 3 (weight 7, value 0.1): decisions with profits.
struct TithePlant : Plant {
  TithePlant() : Plant({{1, 0, 2, 2}, {2, 1, -1, 0}, {3, 1, -1, 0}}) {
    KelTgen *g = ctx->tgen;
    g->flag_word1 |= 0x400;  // decision data
    g->assessment_measure = 3;
    g->lift_depth = 0.5;
    set_node(*this, 1, 10, 2, 0.34);
    set_node(*this, 2, 3, 2, 0.9);
    set_node(*this, 3, 7, 2, 0.1);
    // Two inputs for the importance step (no rules on the nodes: every importance is 0).
    int64_t bytes = 0;
    EXPECT_EQ(kel640(4, &bytes), 0);
    void *block = dsup_alloc(bytes);
    EXPECT_EQ(kel670(block, bytes), 0);
    auto *set = static_cast<KelVariableSet *>(block);
    for (const char *name : {"X1", "X2"}) {
      int32_t v = 0;
      EXPECT_EQ(kel674(set, 2, name, &v), 0);
      EXPECT_GE(kel687(set, v, 15), 0);
    }
    ctx->variable_set = set;
  }
};

int rebuilds(const std::string &log) {
  int n = 0;
  for (size_t at = log.find("subtree sequence has"); at != std::string::npos; at = log.find("subtree sequence has", at + 1))
    ++n;
  return n;
}

}  // namespace

TEST(KelSeqEval, TopProportionOfTheBestLeaves) {
  TithePlant p;
  ASSERT_EQ(kel076(p.ctx), 0);
  ASSERT_EQ(kel071(p.ctx, 0), 0);
  Rows r = rows(p);
  ASSERT_EQ(r.leaves, (std::vector<int32_t>{1, 2}));
  EXPECT_NEAR(r.proportion[0], 0.34, 1e-15);
  // The leaf of weight 7 straddles the boundary D = 5: (0.9 x 3 + 0.1 x 2) / 5.
  EXPECT_NEAR(r.proportion[1], 0.58, 1e-15);
  int32_t measure = 0;
  EXPECT_EQ(kel587(sequence(p), nullptr, nullptr, &measure, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(measure, 3);
  // With losses the lowest value ranks first: (0.1 x 5) / 5.
  p.ctx->tgen->flag_word3 |= 0x200000;
  p.ctx->tgen->lift_depth = 0.4;
  ASSERT_EQ(kel071(p.ctx, 0), 0);
  EXPECT_NEAR(rows(p).proportion[1], 0.1, 1e-15);
}

TEST(KelSeqEval, SequenceStepReusesWhatItCan) {
  vekhost::clear_captured();
  {
    TithePlant p;
    const double M = dsup_missing();
    vekhost::clear_conditions();
    EXPECT_EQ(kel075(p.ctx, 0, 0.5, nullptr, 0), -323);  // IMPURITY takes no proportion
    EXPECT_EQ(kel075(p.ctx, 5, 0.5, nullptr, 0), -323);
    EXPECT_EQ(kel075(p.ctx, 3, 1.0, nullptr, 0), -323);
    vekhost::clear_conditions();
    ASSERT_EQ(kel075(p.ctx, 3, M, nullptr, 0), 0);
    EXPECT_EQ(rebuilds(vekhost::captured_log()), 1);
    EXPECT_NEAR(rows(p).proportion[1], 0.58, 1e-15);
    // The same measure and proportion again: no rebuild and no new top-proportion values.
    p.ngen(2)->train_stats[2] = 0.7;
    ASSERT_EQ(kel075(p.ctx, 3, 0.5, nullptr, 0), 0);
    EXPECT_EQ(rebuilds(vekhost::captured_log()), 1);
    EXPECT_NEAR(rows(p).proportion[1], 0.58, 1e-15);
    // A new proportion: the top-proportion values only.
    ASSERT_EQ(kel075(p.ctx, 3, 0.3, nullptr, 0), 0);
    EXPECT_EQ(rebuilds(vekhost::captured_log()), 1);
    EXPECT_NEAR(rows(p).proportion[1], 0.7, 1e-15);
    // Back to the whole-data member of the family: the sequence stays, its measure changes.
    KelSubtreeSequence *before = sequence(p);
    ASSERT_EQ(kel075(p.ctx, 2, M, nullptr, 0), 0);
    EXPECT_EQ(rebuilds(vekhost::captured_log()), 1);
    EXPECT_EQ(sequence(p), before);
    int32_t measure = 0;
    EXPECT_EQ(kel587(sequence(p), nullptr, nullptr, &measure, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(measure, 2);
    // Another base measure rebuilds.
    ASSERT_EQ(kel075(p.ctx, 6, M, nullptr, 0), 0);
    EXPECT_EQ(rebuilds(vekhost::captured_log()), 2);
    // Boosting is not evaluated here.
    p.ctx->tgen->model_kind = KEL_KIND_BOOST;
    EXPECT_EQ(kel075(p.ctx, 10, M, nullptr, 0), 1);
    EXPECT_EQ(kel076(p.ctx), 1);
    p.ctx->tgen->model_kind = KEL_KIND_TREE;
  }
  vekhost::clear_captured();
}

TEST(KelSeqEval, LabelsOfTheMeasures) {
  TithePlant p;
  KelName256 label;
  auto text = [&]() { return std::string(label.text, static_cast<size_t>(label.length)); };
  ASSERT_EQ(kel074(p.ctx, 3, 0.5, 100, &label), 0);
  EXPECT_EQ(text(), "Average Profit of the Best 50%");
  p.ctx->tgen->flag_word3 |= 0x200000;  // losses
  ASSERT_EQ(kel074(p.ctx, 3, 0.1, 100, &label), 0);
  EXPECT_EQ(text(), "Average Loss of the Best 10%");
  ASSERT_EQ(kel074(p.ctx, 2, dsup_missing(), 100, &label), 0);
  EXPECT_EQ(text(), "Average Loss");
  EXPECT_EQ(kel074(p.ctx, 6, dsup_missing(), 7, &label), 1);  // cut to the maximum
  EXPECT_EQ(text(), "Misclas");
  EXPECT_EQ(label.text[7], ' ');
  // The parameter block's measure and proportion stand in for 10 and a missing proportion.
  ASSERT_EQ(kel074(p.ctx, 10, dsup_missing(), 100, &label), 0);
  EXPECT_EQ(text(), "Average Loss of the Best 50%");
  p.ctx->tgen->assessment_measure = 10;
  vekhost::clear_conditions();
  EXPECT_EQ(kel074(p.ctx, 10, dsup_missing(), 100, &label), -323);
  // LIFT of a class target; TITHE of a class target without decisions is refused.
  ASSERT_EQ(kel074(p.ctx, 1, 0.25, 100, &label), 0);
  EXPECT_EQ(text(), "Event Rate of the Best 25%");
  p.ctx->tgen->flag_word1 &= ~0x8f00u;
  p.ctx->tgen->flag_word3 &= ~0x200000u;
  EXPECT_EQ(kel074(p.ctx, 3, 0.25, 100, &label), -318);
  vekhost::clear_conditions();
}

namespace {

// A builder whose stack holds the given entries (node indices 1 .. 8, every node of weight 1 and
// the given values), for blending the last two sequences.
struct Stack {
  KelSubtreeSequenceBuilder *b = nullptr;
  explicit Stack(const std::vector<int32_t> &entries, const std::vector<double> &values = {}) {
    int64_t bytes = 0;
    kel880(nullptr, &bytes);
    b = static_cast<KelSubtreeSequenceBuilder *>(dsup_alloc(bytes));
    EXPECT_EQ(kel886(b, bytes), 0);
    const int32_t n = 8;
    b->node_count = b->nodes_visited = n;
    b->index_scratch = static_cast<int32_t *>(dsup_alloc(4 * 3 * n));
    b->value_scratch = static_cast<double *>(dsup_alloc(8 * 5 * n));
    b->node_weights = static_cast<double *>(dsup_alloc(8 * n));
    b->node_values = static_cast<double *>(dsup_alloc(8 * n));
    for (int32_t i = 0; i < n; ++i) {
      b->node_weights[i] = 1;
      b->node_values[i] = static_cast<size_t>(i) < values.size() ? values[static_cast<size_t>(i)] : 0;
    }
    b->total_weight = 8;
    b->rate_ceiling = 1.7976931348623157e308;
    b->clado_capacity = 16;  // small, so that blending grows it
    b->cladogram = static_cast<int32_t *>(dsup_alloc(4 * b->clado_capacity));
    for (size_t k = 0; k < entries.size(); ++k) b->cladogram[k] = entries[k];
    b->clado_top = static_cast<int64_t>(entries.size());
  }
  ~Stack() {
    EXPECT_EQ(kel884(b), 0);
    dsup_free(b);
  }
  std::vector<int32_t> top() const { return std::vector<int32_t>(b->cladogram, b->cladogram + b->clado_top); }
};

}  // namespace

TEST(KelSeqBuild, BlendingSiblingsAndAlternatives) {
  {
    Stack s({1, 0, 2, 0});
    ASSERT_EQ(kel_seql_blend(s.b, 0), 0);
    EXPECT_EQ(s.top(), (std::vector<int32_t>{SEP, 1, 2, 0}));
  }
  {
    // Alternatives only: A has subtrees of 1 and 3 leaves, B one of 2; each size is taken wholly
    // from one of them, so the step from 1 to 2 leaves removes A's leaf and adds B's.
    Stack s({1, SEP, -1, 2, 3, 4, 0, SEP, 5, 6, 0});
    ASSERT_EQ(kel_seql_blend(s.b, 2), 0);
    EXPECT_EQ(s.top(), (std::vector<int32_t>{SEP, 1, SEP, -1, 5, 6, SEP, -6, -5, 2, 3, 4, 0}));
  }
  {
    // Siblings whose subtrees all have the same rate: for 3 leaves the combination found first
    // (A alone with B split) stays when the rates are positive; with equal negative rates the
    // later one (A split with B alone) replaces it.
    for (double v : {1.0, -1.0}) {
      Stack s({1, SEP, -1, 2, 3, 0, 4, SEP, -4, 5, 6, 0}, {v, v, v, v, v, v});
      ASSERT_EQ(kel_seql_blend(s.b, 0), 0);
      const std::vector<int32_t> want =
          v > 0 ? std::vector<int32_t>{SEP, 1, 4, SEP, -4, 5, 6, SEP, -1, 2, 3, 0}
                : std::vector<int32_t>{SEP, 1, 4, SEP, -1, 2, 3, SEP, -4, 5, 6, 0};
      EXPECT_EQ(s.top(), want) << v;
    }
  }
}

TEST(KelSeqEval, ProportionMeasureOfTheParameterBlock) {
  TithePlant p;
  ASSERT_EQ(kel070(p.ctx), 0);
  EXPECT_NEAR(rows(p).proportion[1], 0.58, 1e-15);
  EXPECT_NE(p.overview()->overview_flags & KEL_TROV_SEQUENCE_DONE, 0u);
  vekhost::clear_conditions();
  p.ctx->tgen->lift_depth = dsup_missing();
  EXPECT_EQ(kel070(p.ctx), -320);
  p.ctx->tgen->lift_depth = 1.0;
  EXPECT_EQ(kel070(p.ctx), -320);
  p.ctx->tgen->assessment_measure = 5;
  EXPECT_EQ(kel070(p.ctx), -395);
  p.ctx->tgen->assessment_measure = 3;
  p.ctx->tgen->flag_word1 &= ~0x8f00u;  // TITHE of a class target needs decisions
  EXPECT_EQ(kel070(p.ctx), -395);
  vekhost::clear_conditions();
}
