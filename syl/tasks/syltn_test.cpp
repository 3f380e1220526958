// The node statistics task on a small tree: rows fed one by one give every node the row count,
// weight, class weights and counts, share and posteriors that R computes on the node's rows
// (tools/refdata/make_syltn_ref.R), with priors from the data and with given priors; a node
// without rows; the gatm start value and its bounds; the rebuild of the nodes above the leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kel/grow/kelclan.h"
#include "kel/grow/kelregn.h"
#include "kel/tree/keltrov.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylinds.h"
#include "syl/engine/syltree_testutil.h"
#include "syl/tasks/syltn.h"

namespace {

using syltree::Vars;
using syltree::with_tree;

// Rows of the fixture: class, frequency and the leaf (4, 5 under node 2; 3).
const double kY[] = {0, 1, 2, 0, 1, 1, 2, 0, 0, 1, 2, 2};
const double kF[] = {1, 2, 1, 3, 1, 1, 2, 1, 4, 1, 1, 2};
const int kLeaf[] = {4, 4, 5, 5, 3, 3, 4, 5, 3, 3, 4, 5};

struct Expected {
  int32_t id;
  double rows, weight;
  std::vector<double> weights, counts;
  double share_data, share_given;
  std::vector<double> post_data, post_given;
};
// From make_syltn_ref.R.
const Expected kNodes[] = {
    {1, 12, 20, {9, 5, 6}, {4, 4, 4}, 1, 1, {0.45000000000000001, 0.25, 0.29999999999999999},
     {0.5, 0.29999999999999999, 0.20000000000000001}},
    {2, 8, 13, {5, 2, 6}, {3, 1, 4}, 0.65000000000000002, 0.59777777777777774,
     {0.38461538461538464, 0.15384615384615385, 0.46153846153846156},
     {0.46468401486988847, 0.2007434944237918, 0.33457249070631973}},
    {3, 4, 7, {4, 3, 0}, {1, 3, 0}, 0.34999999999999998, 0.4022222222222222, {0.5714285714285714, 0.42857142857142855, 0},
     {0.5524861878453039, 0.4475138121546961, 0}},
    {4, 4, 6, {1, 2, 3}, {1, 1, 2}, 0.29999999999999999, 0.27555555555555555,
     {0.16666666666666666, 0.33333333333333331, 0.5}, {0.20161290322580647, 0.43548387096774194, 0.36290322580645162}},
    {5, 4, 7, {4, 0, 3}, {2, 0, 2}, 0.34999999999999998, 0.32222222222222224, {0.5714285714285714, 0, 0.42857142857142855},
     {0.68965517241379315, 0, 0.31034482758620691}},
};

int32_t position(KelContext *ctx, const std::string &name) {
  int32_t v = -1;
  EXPECT_EQ(kel651(ctx->variable_set, static_cast<int32_t>(name.size()), name.c_str(), &v), 0);
  return v;
}

struct Task {
  std::vector<double> block;
  SylNodeStatsTask *t = nullptr;
  Task(KelContext *ctx, int32_t id, int32_t classes, int32_t freq, int32_t target) {
    int64_t bytes = 0, extra = -1;
    EXPECT_EQ(syl282(ctx, &bytes, &extra), 0);
    block.resize(static_cast<size_t>(bytes / 8));
    t = reinterpret_cast<SylNodeStatsTask *>(block.data());
    EXPECT_EQ(syl288(t, bytes, ctx, 0, syltree::node(ctx, id), classes, freq, target, -1, 1), 0);
  }
};

// Feeds the fixture's rows to the tasks of nodes 1 to 5 (row layout: position p in column p - 1)
// and ends them, the root first.
void feed_and_end(KelContext *ctx, double multiplier = 1.0, const double *y = kY, int32_t classes = 3) {
  const int32_t freq = position(ctx, "X1"), target = position(ctx, "Y");
  std::vector<Task> tasks;
  for (int32_t id = 1; id <= 5; ++id) tasks.emplace_back(ctx, id, classes, freq, target);
  int32_t positions = 0;
  ASSERT_EQ(kel660(ctx->variable_set, 7, &positions), 0);
  std::vector<double> row(static_cast<size_t>(positions), 0.0);
  for (int i = 0; i < 12; ++i) {
    row[static_cast<size_t>(freq - 1)] = kF[i];
    row[static_cast<size_t>(target - 1)] = y[i];
    std::vector<int> reached{1, kLeaf[i]};
    if (kLeaf[i] != 3) reached.push_back(2);
    for (int id : reached) ASSERT_EQ(syl280(tasks[static_cast<size_t>(id - 1)].t, 0, row.data(), multiplier, i), 0);
  }
  for (Task &task : tasks) ASSERT_EQ(syl285(ctx, task.t), 0);
}

void set_given_priors(KelContext *ctx) {
  void *descriptor = nullptr;
  ASSERT_EQ(kel183(ctx->tree, KEL_SLOT_TARGET, &descriptor), 0);
  auto *ct = static_cast<KelClassTarget *>(descriptor);
  double *p = nullptr;
  kel506(ct, nullptr, &p, nullptr, nullptr, nullptr, nullptr);
  const double given[] = {0.5, 0.3, 0.2};
  for (int j = 0; j < 3; ++j) p[j] = given[j];
  ASSERT_EQ(kel515(ct, KEL_CLAT_MODE_EXPLICIT), 0);
}

TEST(SylNodeStatsTask, RowByRowEqualsTheNodesRows) {
  for (bool given : {false, true}) {
    with_tree(Vars{}, 3, [&](KelContext *ctx) {
      if (given) set_given_priors(ctx);
      feed_and_end(ctx);
      void *descriptor = nullptr;
      ASSERT_EQ(kel183(ctx->tree, KEL_SLOT_TARGET, &descriptor), 0);
      for (const Expected &e : kNodes) {
        const KelNgen *x = syltree::ngen(ctx, e.id);
        EXPECT_EQ(x->train_rows, e.rows) << e.id;
        EXPECT_EQ(x->train_count, e.weight) << e.id;  // the frequencies' total
        EXPECT_EQ(x->train_weight, e.weight) << e.id;
        EXPECT_TRUE(x->ngen_flags & KEL_NGEN_STATS_DONE);
        EXPECT_NEAR(x->node_share, given ? e.share_given : e.share_data, 1e-13) << e.id;
        // The prior-adjusted weight: the share of the root's weight of 20.
        EXPECT_NEAR(x->train_total, 20 * (given ? e.share_given : e.share_data), 1e-12) << e.id;
        void *stats = nullptr;
        ASSERT_EQ(kel155(syltree::node(ctx, e.id), KEL_SUB_TARGET_STATS, 0, &stats), 0);
        auto *s = static_cast<KelClassNodeStats *>(stats);
        double *w = nullptr, *n = nullptr;
        ASSERT_EQ(kel493(s, &w, &n, nullptr), 0);
        EXPECT_EQ(std::vector<double>(w, w + 3), e.weights) << e.id;
        EXPECT_EQ(std::vector<double>(n, n + 3), e.counts) << e.id;
        double post[3] = {};
        ASSERT_EQ(kel481(s, static_cast<KelClassTarget *>(descriptor), 3, post, nullptr), 0);
        const std::vector<double> &want = given ? e.post_given : e.post_data;
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(post[j], want[static_cast<size_t>(j)], 1e-13) << e.id << " " << j;
      }
      KelTrov *ov = nullptr;
      ASSERT_EQ(kel198(ctx->tree, &ov), 0);
      EXPECT_EQ(ov->train_count, 12);
      EXPECT_EQ(ov->train_weight, 20);
    });
  }
}

TEST(SylNodeStatsTask, IntervalTargetMeansAndVariances) {
  // From make_syltn_ref.R: weight, mean, variance about the mean (divided by the weight).
  const double yv[] = {3.5, 1.25, 7, 2, 9.5, 4, 6.75, 0.5, 8, 3, 5.5, 2.25};
  struct Node {
    int32_t id;
    double rows, weight, mean, variance, share;
  } nodes[] = {
      {1, 12, 20, 4.5750000000000002, 8.0381249999999991, 1},
      {2, 8, 13, 3.3076923076923075, 5.068786982248521, 0.65000000000000002},
      {3, 4, 7, 6.9285714285714288, 5.0306122448979593, 0.34999999999999998},
      {4, 4, 6, 4.166666666666667, 5.4305555555555562, 0.29999999999999999},
      {5, 4, 7, 2.5714285714285716, 3.5841836734693886, 0.34999999999999998},
  };
  with_tree(Vars{}, 0, [&](KelContext *ctx) {
    feed_and_end(ctx, 1.0, yv, 0);
    for (const Node &e : nodes) {
      const KelNgen *x = syltree::ngen(ctx, e.id);
      EXPECT_EQ(x->train_rows, e.rows) << e.id;
      EXPECT_EQ(x->train_weight, e.weight) << e.id;
      EXPECT_EQ(x->train_total, e.weight) << e.id;
      EXPECT_NEAR(x->node_share, e.share, 1e-15) << e.id;
      void *stats = nullptr;
      ASSERT_EQ(kel155(syltree::node(ctx, e.id), KEL_SUB_TARGET_STATS, 0, &stats), 0);
      double mean = 0, variance = 0;
      ASSERT_EQ(kel339(static_cast<KelIntervalNodeStats *>(stats), nullptr, &mean, &variance, nullptr), 0);
      EXPECT_NEAR(mean, e.mean, 1e-13) << e.id;
      EXPECT_NEAR(variance, e.variance, 1e-13) << e.id;
    }
    // The rebuild of nodes 1 and 2 from the leaves gives the same means and variances.
    ASSERT_EQ(syl283(ctx, 0), 0);
    for (int id : {1, 2}) {
      void *stats = nullptr;
      ASSERT_EQ(kel155(syltree::node(ctx, id), KEL_SUB_TARGET_STATS, 0, &stats), 0);
      double mean = 0, variance = 0;
      ASSERT_EQ(kel339(static_cast<KelIntervalNodeStats *>(stats), nullptr, &mean, &variance, nullptr), 0);
      EXPECT_NEAR(mean, nodes[id - 1].mean, 1e-13) << id;
      EXPECT_NEAR(variance, nodes[id - 1].variance, 1e-13) << id;
      EXPECT_EQ(syltree::ngen(ctx, id)->train_weight, nodes[id - 1].weight);
      EXPECT_EQ(syltree::ngen(ctx, id)->train_total, nodes[id - 1].weight);
    }
  });
}

TEST(SylNodeStatsTask, NodeWithoutRowsAndMultiplier) {
  with_tree(Vars{}, 3, [](KelContext *ctx) {
    const int32_t freq = position(ctx, "X1"), target = position(ctx, "Y");
    // Every row counted twice (its frequency in the node): weights double, counts stay.
    feed_and_end(ctx, 2.0);
    EXPECT_EQ(syltree::ngen(ctx, 1)->train_weight, 40);
    EXPECT_EQ(syltree::ngen(ctx, 1)->train_rows, 12);
    EXPECT_NEAR(syltree::ngen(ctx, 4)->node_share, 0.3, 1e-15);
    // A node that receives nothing ends with 1, no rows and no share.
    Task empty(ctx, 3, 3, freq, target);
    EXPECT_EQ(syl285(ctx, empty.t), 1);
    EXPECT_EQ(syltree::ngen(ctx, 3)->train_rows, 0);
    EXPECT_EQ(syltree::ngen(ctx, 3)->node_share, 0);
    // The vectors of a by-variable pass: the root's frequencies and classes at once.
    Task root(ctx, 1, 3, freq, target);
    ASSERT_EQ(SylTnAccumVec(root.t, 12, kF, kY), 0);
    ASSERT_EQ(syl285(ctx, root.t), 0);
    EXPECT_EQ(syltree::ngen(ctx, 1)->train_weight, 20);
    EXPECT_EQ(syltree::ngen(ctx, 1)->train_rows, 12);
    // A bad record.
    EXPECT_EQ(syl285(ctx, nullptr), -390);
    EXPECT_EQ(syl280(reinterpret_cast<SylNodeStatsTask *>(empty.block.data() + 1), 0, nullptr, 1, 0), -390);
    vekhost::clear_conditions();
    // The variables it reads: the frequency and the target.
    int32_t positions[4] = {}, count = 0;
    ASSERT_EQ(syl287(empty.t, 4, positions, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(positions[0], freq);
    EXPECT_EQ(positions[1], target);
  });
}

TEST(SylNodeStatsTask, OnlyPlantZerosRootWritesTheCounts) {
  for (int16_t plant : {0, 1}) {
    with_tree(Vars{}, 3, [&](KelContext *ctx) {
      SylTrainInput input{};
      ASSERT_EQ(kel901(&input, SYL_TRAIN_INPUT_TAG), 0);
      input.observations = 12;
      input.total_frequency = 20;
      ctx->train_input = &input;
      ctx->tgen->training_observations = -1;
      ctx->tgen->data_totals[KEL_TOTAL_FREQUENCY] = -1;
      ctx->tgen->current_plant = plant;
      feed_and_end(ctx);
      EXPECT_EQ(ctx->tgen->training_observations, plant == 0 ? 12 : -1);
      EXPECT_EQ(ctx->tgen->data_totals[KEL_TOTAL_FREQUENCY], plant == 0 ? 20 : -1);
      ctx->train_input = nullptr;
    });
  }
}

TEST(SylNodeStatsTask, DecisionArraysFromThePool) {
  with_tree(Vars{}, 3, [](KelContext *ctx) {
    KelTgen *g = ctx->tgen;
    g->memory_size = 4096;  // KiB
    // The pool refuses its fourth request: the second task's second array.
    vekhost::pool_refuse_in_attached(4);
    ASSERT_EQ(syl_rday_make_pool(ctx, nullptr, nullptr), 0);
    vekhost::pool_refuse_in_attached(-1);
    const int32_t freq = position(ctx, "X1"), target = position(ctx, "Y");
    // One decision per class (the descriptor's own), the first valued by X2.
    int32_t positions[3] = {position(ctx, "X2"), 0, 0};
    g->flag_word3 |= 0x2000;
    g->decision_alternatives = 3;
    g->cost_buffer = positions;
    int64_t planned = 0, record = 0, extra = 0;
    ASSERT_EQ(syl281(ctx, &planned), 0);
    ASSERT_EQ(syl282(ctx, &record, &extra), 0);
    EXPECT_EQ(extra, 36);
    EXPECT_EQ(planned, record + 36);
    Task task(ctx, 3, 3, freq, target);
    EXPECT_GE(ctx->pass_pool_in_use, (24 + 264) + (12 + 264));  // two blocks counted
    std::vector<double> row(8, 0.0);
    row[static_cast<size_t>(positions[0] - 1)] = 42;
    ASSERT_EQ(syl280(task.t, 0, row.data(), 1.0, 0), 0);
    EXPECT_EQ(task.t->decision_values[0], 42);
    EXPECT_TRUE(wzmis(task.t->decision_values[1]));  // a decision without a variable
    int32_t listed[4] = {}, count = 0;
    ASSERT_EQ(syl287(task.t, 4, listed, &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(listed[2], positions[0]);
    ASSERT_EQ(syl284(task.t, 0), 0);  // no room after init: the arrays go back
    EXPECT_EQ(ctx->pass_pool_in_use, 0);
    // The pool refusing the second array: -374 and nothing left taken.
    std::vector<double> block(static_cast<size_t>(record / 8));
    auto *t = reinterpret_cast<SylNodeStatsTask *>(block.data());
    EXPECT_EQ(syl288(t, record, ctx, 0, syltree::node(ctx, 3), 3, freq, target, -1, 1), -374);
    EXPECT_EQ(ctx->pass_pool_in_use, 0);
    EXPECT_EQ(t->decision_values, nullptr);
    vekhost::clear_conditions();
    // Fewer decisions than the statistics read, or none: refused before anything is taken.
    for (int32_t count : {2, 0}) {
      g->decision_alternatives = count;
      EXPECT_EQ(syl288(t, record, ctx, 0, syltree::node(ctx, 3), 3, freq, target, -1, 1), -388) << count;
      EXPECT_EQ(ctx->pass_pool_in_use, 0);
    }
    vekhost::clear_conditions();
    g->cost_buffer = nullptr;
  });
}

TEST(SylNodeStatsTask, GatmStartValueAndItsBounds) {
  struct Case {
    double c0, c1;
    int rc;
  } cases[] = {{1, 3, 0}, {1, 1e6, -387}, {1e7, 1, -387}};
  for (const Case &c : cases) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      void *descriptor = nullptr;
      ASSERT_EQ(kel183(ctx->tree, KEL_SLOT_TARGET, &descriptor), 0);
      void *copy = nullptr;
      ASSERT_EQ(KelMemCopyCapsule(descriptor, &copy), 0);
      ASSERT_EQ(kel189(ctx->tree, KEL_SLOT_REAL_TARGET), 0);
      ASSERT_EQ(kel190(ctx->tree, KEL_SLOT_REAL_TARGET, copy), 0);
      const int32_t freq = position(ctx, "X1"), target = position(ctx, "Y");
      Task task(ctx, 1, 2, freq, target);
      std::vector<double> row(8, 0.0);
      const double weights[] = {c.c0, c.c1};
      for (int k = 0; k < 2; ++k) {
        row[static_cast<size_t>(freq - 1)] = weights[k];
        row[static_cast<size_t>(target - 1)] = k;
        ASSERT_EQ(syl280(task.t, 0, row.data(), 1.0, k), 0);
      }
      EXPECT_EQ(syl286(ctx, task.t), c.rc) << c.c1;
      if (c.rc == 0) {
        EXPECT_NEAR(ctx->tgen->initial_value, std::log(3.0), 1e-15);
      }
      vekhost::clear_conditions();
    });
  }
}

TEST(SylNodeStatsTask, RebuildFromTheChildren) {
  with_tree(Vars{}, 3, [](KelContext *ctx) {
    feed_and_end(ctx);
    // Spoil the inner nodes, then rebuild them from the leaves: the fed values come back.
    for (int32_t id : {1, 2}) {
      KelNgen *x = syltree::ngen(ctx, id);
      x->train_count = x->train_weight = x->node_share = x->train_rows = x->train_total = -1;
    }
    ASSERT_EQ(syl283(ctx, 0), 0);
    for (int id : {1, 2}) {
      const Expected &e = kNodes[id - 1];
      const KelNgen *x = syltree::ngen(ctx, id);
      EXPECT_EQ(x->train_rows, e.rows);
      EXPECT_EQ(x->train_weight, e.weight);
      EXPECT_EQ(x->train_count, e.weight);
      EXPECT_NEAR(x->node_share, e.share_data, 1e-15);
      EXPECT_NEAR(x->train_total, e.weight, 1e-12);
      void *stats = nullptr;
      ASSERT_EQ(kel155(syltree::node(ctx, id), KEL_SUB_TARGET_STATS, 0, &stats), 0);
      double *w = nullptr, *n = nullptr;
      ASSERT_EQ(kel493(static_cast<KelClassNodeStats *>(stats), &w, &n, nullptr), 0);
      EXPECT_EQ(std::vector<double>(w, w + 3), e.weights) << id;
      EXPECT_EQ(std::vector<double>(n, n + 3), e.counts) << id;
    }
    // A child whose total is 1e-12 is left out of its parent (node 2 is node 4 alone).
    syltree::ngen(ctx, 5)->train_count = 1e-12;
    ASSERT_EQ(syl283(ctx, 0), 0);
    const KelNgen *x = syltree::ngen(ctx, 2);
    EXPECT_EQ(x->train_weight, 6);
    EXPECT_EQ(x->train_rows, 4);
    EXPECT_NEAR(x->node_share, 0.3, 1e-15);
    EXPECT_NEAR(x->train_total, 6, 1e-12);
    EXPECT_EQ(syltree::ngen(ctx, 1)->train_weight, 13);  // node 2 (6) and node 3 (7)
  });
}

}  // namespace
