// The split search of one input after its pass: the binned table and the node sample give the same
// rule and rows per branch as a brute-force search; the Bonferroni table and the exhaustive
// decision; inputs that cannot split; branch shares and the nearest branch of missing values; the
// end of a failed search with its notes at the root; the choice of a node's rules; the sorted lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "kel/data/keldxs.h"
#include "kel/data/kelsort.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/search/keltdxy.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylsfin.h"
#include "syl/engine/syltfam.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltnod.h"
#include "syl/engine/syltree_testutil.h"
#include "syl/tasks/sylsrch.h"
#include "syl/tasks/syltsmp.h"

namespace {

using syltree::Vars;
using syltree::with_tree;

constexpr int32_t kY = 2, kX1 = 3;  // positions in the fixture's variable set
constexpr int32_t kLeaf = 3;  // a leaf of the fixture's plant

// The run's settings for a search of X1 (an interval input on 1 .. 10) against Y.
void settings(KelContext *ctx, int32_t classes, int32_t criterion, int32_t policy) {
  KelTgen *g = ctx->tgen;
  g->criterion = criterion;
  g->maximum_branches = 2;
  g->leaf_size = g->effective_leaf_size = 1;
  g->missing_policy = policy;
  g->maximum_atoms = 100;
  g->interval_bins = 100;
  g->minimum_category_size = 1;
  g->memory_size = 4096;
  ctx->variable_set->targetLevelCount = classes;
  ctx->observation_count = 20;
  KelVariableSet *vs = ctx->variable_set;
  ASSERT_EQ(KelVsetIntStatBegin(vs), 0);
  ASSERT_EQ(kel683(vs, kX1, 1.0, 10.0), 0);
  ASSERT_EQ(syl_rday_make_pool(ctx, nullptr, nullptr), 0);
  void *ct = nullptr;
  ASSERT_EQ(kel183(ctx->tree, KEL_SLOT_TARGET, &ct), 0);
  if (classes > 0) {
    // Class factors of 1: the training proportions are the search's.
    auto *target = static_cast<KelClassTarget *>(ct);
    target->flags |= KEL_CLAT_AFACT_VALID;
    double *adjusted = nullptr;
    ASSERT_EQ(kel506(target, nullptr, nullptr, &adjusted, nullptr, nullptr, nullptr), 0);
    for (int32_t k = 0; k < classes; ++k) adjusted[k] = 1.0;
  }
}

// The leaf's class weights (those of its node sample: the sample stands for the whole node).
void leaf_weights(KelContext *ctx, const std::vector<double> &weights) {
  void *stats = nullptr;
  ASSERT_EQ(kel155(syltree::node(ctx, kLeaf), KEL_SUB_TARGET_STATS, 0, &stats), 0);
  ASSERT_NE(stats, nullptr);
  double *w = nullptr;
  ASSERT_EQ(kel493(static_cast<KelClassNodeStats *>(stats), &w, nullptr, nullptr), 0);
  for (size_t k = 0; k < weights.size(); ++k) w[k] = weights[k];
}

struct Row {
  double x, y;
};

// A binned table of X1 for the leaf, fed with the rows.
void *table_of(KelContext *ctx, const std::vector<Row> &rows, std::vector<unsigned char> *store,
               bool interval = false, int32_t input = kX1) {
  int64_t need = 0, search = 0;
  if (interval) EXPECT_EQ(KelTdxyBytesNeededIntY(ctx, -1, 0, -1, input, kY, &need, &search), 0);
  else EXPECT_EQ(KelTdxyBytesNeeded(ctx, -1, 0, -1, input, kY, nullptr, &need, &search), 0);
  store->assign(static_cast<size_t>(need + 64), 0);
  void *t = store->data();
  if (interval) EXPECT_EQ(KelTdxyInitIntY(ctx, t, need, -1, 0, -1, input, kY), 0);
  else EXPECT_EQ(KelTdxyInit(ctx, t, need, -1, 0, -1, input, kY, nullptr), 0);
  for (const Row &r : rows) {
    double v[8] = {0, r.y, 0, 0, 0, 0, 0, 0};
    v[input - 1] = r.x;
    EXPECT_EQ(KelTdxyAccum(t, 0, v, 1.0), 0);
  }
  EXPECT_EQ(KelTdxyEnd(t), 0);
  return t;
}

// A node sample of X1 for the leaf, fed with the rows.
void *sample_of(const std::vector<Row> &rows, std::vector<double> *store, bool interval = false) {
  int64_t bytes = 0;
  const uint32_t flags = SYL_TSMP_INPUT | SYL_TSMP_TARGET | (interval ? SYL_TSMP_INTERVAL : 0);
  EXPECT_EQ(syl483(static_cast<int64_t>(rows.size()), flags, &bytes), 0);
  store->assign(static_cast<size_t>(bytes / 8 + 8), 0.0);
  void *s = store->data();
  EXPECT_EQ(syl490(s, bytes, kLeaf, flags, static_cast<int64_t>(rows.size()), -1, -1, kX1, kY, -1, 1), 0);
  for (const Row &r : rows) {
    double v[8] = {0, r.y, r.x, 0, 0, 0, 0, 0};
    EXPECT_EQ(syl480(static_cast<SylSampleTask *>(s), 0, v, 1.0), 0);
  }
  return s;
}

KelMemr *root_memory(KelContext *ctx) {
  KelMemr *m = nullptr;
  const int rc = kel524(ctx, kLeaf, 0, 0, 3, &m);
  EXPECT_TRUE(rc == 0 || rc == 1) << rc;
  return m;
}

// The first candidate of the memory: its input and its rows per branch over the values.
struct Found {
  int32_t input = -1;
  std::vector<int32_t> rows;
};
Found first_rule(KelMemr *m, const std::vector<Row> &rows) {
  Found f;
  KelRule *r = nullptr;
  if (kel977(m, 0, &r, nullptr) != 0 || r == nullptr) return f;
  int32_t branches = 0;
  EXPECT_EQ(kel103(r, nullptr, nullptr, &f.input, &branches, nullptr, nullptr), 0);
  f.rows.assign(static_cast<size_t>(branches), 0);
  for (const Row &row : rows) {
    int32_t b = -1;
    if (kel099(r, row.x, &b) == 0 && b >= 1 && b <= branches) ++f.rows[static_cast<size_t>(b - 1)];
  }
  return f;
}

std::string conditions() {
  std::string out;
  for (const auto &c : vekhost::pending_conditions()) out += vekhost::condition_text(c) + "\n";
  return out;
}

int32_t pending_rules(KelMemr *m) {
  int32_t ranked = 0, pending = 0;
  EXPECT_EQ(kel972(m, &ranked, &pending, nullptr, nullptr, nullptr), 0);
  return ranked + pending;
}

// Rows of X1 = 1 .. 10 with a class pattern: the best binary split by Gini and by entropy, found
// by enumerating the nine cuts (tools/refdata/sylsrch_cuts.py) and by rpart (gini and
// information, tools/refdata/sylsrch_rpart.R: cut 7.5), leaves 7 rows left, 3 right.
const std::vector<Row> kRows = {{1, 0}, {2, 0}, {3, 1}, {4, 0}, {5, 0}, {6, 1}, {7, 0}, {8, 1}, {9, 1}, {10, 1}};

TEST(SylSplitSearch, TableAndSampleGiveTheBruteForceSplit) {
  struct Case {
    const char *name;
    bool table;
    int32_t criterion;
    std::vector<int32_t> rows;
  } cases[] = {
      {"table gini", true, 4, {7, 3}},    {"sample gini", false, 4, {7, 3}},
      {"table entropy", true, 1, {7, 3}}, {"sample entropy", false, 1, {7, 3}},
  };
  for (const Case &c : cases) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      settings(ctx, 2, c.criterion, 3);
      std::vector<unsigned char> tstore;
      std::vector<double> sstore;
      leaf_weights(ctx, {5, 5});
      void *data = c.table ? table_of(ctx, kRows, &tstore) : sample_of(kRows, &sstore);
      KelMemr *m = root_memory(ctx);
      int32_t slot = -5;
      EXPECT_EQ(syl233(ctx, data, m, 0, &slot), 0) << c.name << "\n" << conditions();
      EXPECT_EQ(slot, 0) << c.name;
      const Found f = first_rule(m, kRows);
      EXPECT_EQ(f.input, kX1) << c.name;
      EXPECT_EQ(f.rows, c.rows) << c.name;
      // Missing values of a rule under policy 3 in a node without missing rows: the largest branch.
      KelRule *r = nullptr;
      ASSERT_EQ(kel977(m, 0, &r, nullptr), 0);
      int32_t missing = -1, largest = -1;
      double share = 0;
      EXPECT_EQ(kel101(r, &missing), 0) << c.name;
      EXPECT_EQ(missing, 1) << c.name;
      EXPECT_EQ(kel104(r, &largest, &share), 0) << c.name;
      EXPECT_EQ(largest, 1) << c.name;
      EXPECT_DOUBLE_EQ(share, 0.7) << c.name;
      EXPECT_EQ(ctx->pass_pool_in_use, 0) << c.name;
    });
  }
}

// Modes 1 (check the given input's rule) and 2 (store the rule at its rank) put the rule first in the
// memory and report index 0.
TEST(SylSplitSearch, CheckAndStoreModes) {
  for (int32_t mode : {1, 2}) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      settings(ctx, 2, 4, 2);
      std::vector<unsigned char> tstore;
      void *data = table_of(ctx, kRows, &tstore);
      KelMemr *m = root_memory(ctx);
      int32_t slot = -5;
      EXPECT_EQ(syl233(ctx, data, m, mode, &slot), 0) << mode << "\n" << conditions();
      EXPECT_EQ(slot, 0) << mode;
      const Found f = first_rule(m, kRows);
      EXPECT_EQ(f.input, kX1) << mode;
      EXPECT_EQ(f.rows, (std::vector<int32_t>{7, 3})) << mode;
      EXPECT_EQ(pending_rules(m), 1) << mode;
    });
  }
}

// An interval target searched by VARIANCE: the cut of least within-branch sum of squares
// (tools/refdata/sylsrch_cuts.py, and rpart's anova split at 5.5 in tools/refdata/sylsrch_rpart.R:
// 5 rows each side), from the table and from the sample; a node
// sample of an interval target is searched by VARIANCE whatever the run's criterion.
TEST(SylSplitSearch, VarianceOfAnIntervalTarget) {
  const std::vector<Row> rows = {{1, 1.0}, {2, 1.5}, {3, 1.0}, {4, 2.0}, {5, 2.5},
                                 {6, 7.0}, {7, 9.0}, {8, 8.0}, {9, 9.5}, {10, 9.0}};
  struct Case {
    bool table;
    int32_t criterion;
  } cases[] = {{true, 7}, {false, 7}, {false, 4}};
  for (const Case &c : cases) {
    with_tree(Vars{}, 0, [&](KelContext *ctx) {
      settings(ctx, 0, c.criterion, 3);
      std::vector<unsigned char> tstore;
      std::vector<double> sstore;
      void *data = c.table ? table_of(ctx, rows, &tstore, true) : sample_of(rows, &sstore, true);
      KelMemr *m = root_memory(ctx);
      EXPECT_EQ(syl233(ctx, data, m, 0, nullptr), 0) << c.table << c.criterion << "\n" << conditions();
      const Found f = first_rule(m, rows);
      EXPECT_EQ(f.input, kX1) << c.table << c.criterion;
      EXPECT_EQ(f.rows, (std::vector<int32_t>{5, 5})) << c.table << c.criterion;
      EXPECT_EQ(ctx->pass_pool_in_use, 0) << c.table << c.criterion;
    });
  }
}

// The node's rules chosen from its candidates: the searched rule becomes the node's rule and the
// candidate memory goes; a memory without a candidate gives no rule and goes as well.
TEST(SylSplitSearch, ChoosingTheNodesRules) {
  for (bool searched : {true, false}) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      settings(ctx, 2, 4, 2);
      leaf_weights(ctx, {5, 5});
      std::vector<unsigned char> tstore;
      KelMemr *m = root_memory(ctx);
      if (searched) {
        void *data = table_of(ctx, kRows, &tstore);
        ASSERT_EQ(syl233(ctx, data, m, 0, nullptr), 0) << conditions();
      }
      KelNode *leaf = syltree::node(ctx, kLeaf);
      int32_t input = 77;
      EXPECT_EQ(syl_task_split_choose(ctx, leaf, &input), searched ? 0 : 1) << conditions();
      EXPECT_EQ(input, searched ? kX1 : -1);
      int32_t memories = -1, rules = -1;
      EXPECT_EQ(kel154(leaf, KEL_SUB_RULE_MEMORY, &memories), 0);
      EXPECT_EQ(kel154(leaf, KEL_SUB_RULES, &rules), 0);
      EXPECT_EQ(memories, 0);
      EXPECT_EQ(rules > 0, searched);
    });
  }
}

// The end of a split-search task on a table: the search's rule is left among the node's candidates
// and the input marked searched; an input whose search finds nothing is marked failed (no note
// below the root).  Either way the task's record goes back to the pool.
TEST(SylSplitSearch, EndOfASplitSearchTask) {
  const double M = dsup_missing();
  struct Case {
    const char *name;
    std::vector<Row> rows;
    bool split;
  } cases[] = {
      {"a split", kRows, true},
      {"all missing", {{M, 0}, {M, 1}, {M, 1}, {M, 0}}, false},
  };
  for (const Case &c : cases) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      settings(ctx, 2, 4, 2);
      ASSERT_EQ(syl318(ctx, 0), 0);
      leaf_weights(ctx, {5, 5});
      int64_t need = 0, search = 0;
      ASSERT_EQ(KelTdxyBytesNeeded(ctx, -1, 0, -1, kX1, kY, nullptr, &need, &search), 0);
      const int64_t before = ctx->pass_pool_in_use;
      void *t = syl_rday_take(ctx, need);
      ASSERT_NE(t, nullptr);
      ASSERT_EQ(KelTdxyInit(ctx, t, need, -1, 0, -1, kX1, kY, nullptr), 0);
      for (const Row &r : c.rows) {
        double v[8] = {0, r.y, r.x, 0, 0, 0, 0, 0};
        ASSERT_EQ(KelTdxyAccum(t, 0, v, 1.0), 0);
      }
      KelNode *leaf = syltree::node(ctx, kLeaf);
      SylTask entry{};
      entry.record = t;
      entry.node = leaf;
      entry.node_id = kLeaf;
      entry.kind = SYL_KIND_SPLIT_SEARCH;
      entry.flags = SYL_TASK_TABLE;
      vekhost::clear_captured();
      EXPECT_EQ(syl_task_split_search_finish(ctx, &entry), 0) << c.name << "\n" << conditions();
      EXPECT_EQ(entry.record, nullptr) << c.name;
      EXPECT_EQ(ctx->pass_pool_in_use, before) << c.name;
      void *block = nullptr;
      ASSERT_EQ(kel155(leaf, KEL_SUB_TASKS, 0, &block), 0);
      const uint32_t word = *syl_tnod_word(syl_tnod_get_ptr(block), kX1);
      EXPECT_EQ((word & SYL_IN_SEARCHED) != 0, c.split) << c.name;
      EXPECT_EQ((word & SYL_IN_EXCLUDED) != 0, !c.split) << c.name;
      KelMemr *m = root_memory(ctx);
      EXPECT_EQ(first_rule(m, c.rows).input, c.split ? kX1 : -1) << c.name;
      EXPECT_EQ(vekhost::captured_log().find("no split"), std::string::npos) << c.name;
    });
  }
}

// The small ends: a tree without a task queue has no queued work; a node's surrogate choice without
// a candidate memory keeps its single set, and with an empty memory drops the memory; a node
// without a task record has no open task.
TEST(SylSplitSearch, QueueSurrogateChoiceAndOpenTasks) {
  with_tree(Vars{}, 2, [&](KelContext *ctx) {
    settings(ctx, 2, 4, 2);
    int32_t have = 7;
    EXPECT_EQ(syl_task_tq_have(ctx, &have), 0);
    EXPECT_EQ(have, 0);
    KelNode *leaf = syltree::node(ctx, kLeaf);
    EXPECT_EQ(syl_task_surrogate_choose(ctx, leaf), 0);
    root_memory(ctx);
    int32_t memories = -1;
    ASSERT_EQ(kel154(leaf, KEL_SUB_RULE_MEMORY, &memories), 0);
    ASSERT_EQ(memories, 1);
    EXPECT_EQ(syl_task_surrogate_choose(ctx, leaf), 0) << conditions();
    ASSERT_EQ(kel154(leaf, KEL_SUB_RULE_MEMORY, &memories), 0);
    EXPECT_EQ(memories, 0);
    EXPECT_EQ(syl_task_check_tnod_done(ctx, kLeaf, 0, nullptr), 0);
  });
}

// A split search counted in a cross table through the task family: sized, started on the node's
// input, fed the pass's rows and ended, it leaves the brute-force cut among the node's candidates.
TEST(SylSplitSearch, TableSearchThroughTheFamily) {
  with_tree(Vars{}, 2, [&](KelContext *ctx) {
    settings(ctx, 2, 4, 2);
    ASSERT_EQ(syl318(ctx, 0), 0);
    leaf_weights(ctx, {5, 5});
    syltree::ngen(ctx, kLeaf)->train_count = 10;
    syltree::store_split(ctx, 1, kX1 + 1, 0);  // the leaf's path: the root splits on X2
    SylNodeTasks *t = nullptr;
    ASSERT_EQ(syl423(ctx, kLeaf, 0, nullptr, &t), 0);
    for (int32_t v = kX1 + 1; v <= kX1 + 3; ++v) ASSERT_EQ(syl303(t, v), 0);
    t->state[SYL_KIND_SPLIT_SEARCH] = SYL_ACTIVE;
    SylTaskSetup setup{};
    ASSERT_EQ(syl_task_any_struct_init(ctx, &setup), 0);
    setup.kind = SYL_KIND_SPLIT_SEARCH;
    setup.flags = SYL_SETUP_TABLES;
    setup.node = syltree::node(ctx, kLeaf);
    setup.node_id = kLeaf;
    ASSERT_EQ(syl_task_any_bytes(ctx, &setup, nullptr), 0) << conditions();
    ASSERT_EQ(setup.kind, SYL_KIND_SPLIT_SEARCH);
    EXPECT_EQ(setup.table, 1);
    EXPECT_GT(setup.record_bytes, 0);
    setup.record = syl_rday_take(ctx, setup.record_bytes);
    ASSERT_EQ(syl_task_any_init(ctx, &setup, nullptr), 0) << conditions();
    EXPECT_EQ(setup.next_kind, static_cast<uint32_t>(SYL_KIND_SPLIT_SEARCH));
    EXPECT_EQ(setup.split_inputs, 1);
    SylTask entry{setup.record, setup.node, kLeaf, 0, SYL_TASK_TABLE, SYL_KIND_SPLIT_SEARCH, nullptr};
    std::vector<double> row(8, 0.0);
    for (size_t r = 0; r < kRows.size(); ++r) {
      row[kY - 1] = kRows[r].y;
      row[kX1 - 1] = kRows[r].x;
      ASSERT_EQ(syl_task_input_entries(ctx, &entry, 1.0, static_cast<int64_t>(r), 8, row.data()), 0) << conditions();
    }
    SylNodeEndState end{};
    syl_task_end_state_reset(&end);
    ASSERT_EQ(syl_task_any_finish(ctx, &entry, &end, nullptr), 0) << conditions();
    EXPECT_EQ(end.search_bits, SYL_END_SPLIT_SEARCH);
    EXPECT_EQ(ctx->pass_pool_in_use, 0);
    EXPECT_TRUE(*syl_tnod_word(t, kX1) & SYL_IN_SEARCHED);
    const Found f = first_rule(root_memory(ctx), kRows);
    EXPECT_EQ(f.input, kX1);
    EXPECT_EQ(f.rows, (std::vector<int32_t>{7, 3}));
    // No input is left for another table: the task is dropped.
    SylTaskSetup next{};
    ASSERT_EQ(syl_task_any_struct_init(ctx, &next), 0);
    next.kind = SYL_KIND_SPLIT_SEARCH;
    next.node = setup.node;
    next.node_id = kLeaf;
    EXPECT_EQ(syl_task_any_bytes_tdxy(ctx, &next), 0);
    EXPECT_EQ(next.kind, SYL_KIND_NONE);
  });
}

// Two inputs searched at a node and the node's rule chosen between them: rpart (gini and
// information, tools/refdata/sylsrch_rpart.R) splits on x2 at 6.5 with 6 and 14 rows; x1's best
// Gini cut is worse (0.364 against 0.171 by enumeration).
TEST(SylSplitSearch, TheBetterOfTwoInputsAsRpartChooses) {
  const std::vector<double> x2 = {5, 3, 8, 1, 9, 2, 7, 4, 6, 10, 15, 12, 18, 11, 20, 13, 17, 14, 16, 19};
  const std::vector<double> y = {0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1};
  for (int32_t criterion : {4, 1}) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      settings(ctx, 2, criterion, 2);
      ASSERT_EQ(kel683(ctx->variable_set, kX1, 1.0, 20.0), 0);
      ASSERT_EQ(kel683(ctx->variable_set, kX1 + 1, 1.0, 20.0), 0);
      leaf_weights(ctx, {8, 12});
      std::vector<Row> by_x1, by_x2;
      for (size_t i = 0; i < y.size(); ++i) {
        by_x1.push_back({static_cast<double>(i + 1), y[i]});
        by_x2.push_back({x2[i], y[i]});
      }
      std::vector<unsigned char> s1, s2;
      KelMemr *m = root_memory(ctx);
      ASSERT_EQ(syl233(ctx, table_of(ctx, by_x1, &s1, false, kX1), m, 0, nullptr), 0) << conditions();
      ASSERT_EQ(syl233(ctx, table_of(ctx, by_x2, &s2, false, kX1 + 1), m, 0, nullptr), 0) << conditions();
      KelNode *leaf = syltree::node(ctx, kLeaf);
      int32_t input = -1;
      ASSERT_EQ(syl_task_split_choose(ctx, leaf, &input), 0) << conditions();
      EXPECT_EQ(input, kX1 + 1) << criterion;
      void *rule = nullptr;
      ASSERT_EQ(kel155(leaf, KEL_SUB_RULES, 0, &rule), 0);
      std::vector<int32_t> rows(2, 0);
      for (double v : x2) {
        int32_t b = -1;
        if (kel099(static_cast<KelRule *>(rule), v, &b) == 0 && b >= 1 && b <= 2) ++rows[static_cast<size_t>(b - 1)];
      }
      EXPECT_EQ(rows, (std::vector<int32_t>{6, 14})) << criterion;
    });
  }
}

// Three pure runs of classes: with MAXBRANCH 4 every branch of the rule is pure (no impurity is
// left, by hand), in 3 or 4 branches; with MAXBRANCH 2 the cut falls between two runs.
TEST(SylSplitSearch, MaximumBranches) {
  std::vector<Row> rows;
  for (int i = 1; i <= 12; ++i) rows.push_back({static_cast<double>(i), static_cast<double>((i - 1) / 4)});
  for (int16_t branches : {4, 2}) {
    with_tree(Vars{}, 3, [&](KelContext *ctx) {
      settings(ctx, 3, 4, 2);
      ctx->tgen->maximum_branches = branches;
      ASSERT_EQ(kel683(ctx->variable_set, kX1, 1.0, 12.0), 0);
      leaf_weights(ctx, {4, 4, 4});
      std::vector<unsigned char> store;
      KelMemr *m = root_memory(ctx);
      ASSERT_EQ(syl233(ctx, table_of(ctx, rows, &store), m, 0, nullptr), 0) << conditions();
      KelRule *r = nullptr;
      ASSERT_EQ(kel977(m, 0, &r, nullptr), 0);
      const Found f = first_rule(m, rows);
      if (branches == 2) {
        EXPECT_TRUE(f.rows == (std::vector<int32_t>{4, 8}) || f.rows == (std::vector<int32_t>{8, 4}))
            << ::testing::PrintToString(f.rows);
        return;
      }
      EXPECT_GE(f.rows.size(), 3u);
      EXPECT_LE(f.rows.size(), 4u);
      std::vector<int32_t> class_of(f.rows.size(), -1);
      for (const Row &row : rows) {
        int32_t b = -1;
        ASSERT_EQ(kel099(r, row.x, &b), 0);
        int32_t &c = class_of[static_cast<size_t>(b - 1)];
        if (c < 0) c = static_cast<int32_t>(row.y);
        EXPECT_EQ(c, static_cast<int32_t>(row.y)) << "branch " << b << " mixes classes";
      }
    });
  }
}

// Inputs that cannot split the node: no rule, the memory as it was, no block kept.
TEST(SylSplitSearch, InputsWithoutASplit) {
  const double M = dsup_missing();
  struct Case {
    const char *name;
    std::vector<Row> rows;
    bool table;
    int32_t nominal_levels;  // 0: X1 stays an interval input
    int expected;
  } cases[] = {
      {"all missing, table", {{M, 0}, {M, 1}, {M, 1}, {M, 0}}, true, 0, 1},
      {"all missing, sample", {{M, 0}, {M, 1}, {M, 1}, {M, 0}}, false, 0, 54},
      {"one value, sample", {{4, 0}, {4, 1}, {4, 1}, {4, 0}}, false, 0, 55},
      {"one row, sample", {{4, 0}}, false, 0, 55},
      {"nominal of one level, sample", {{1, 0}, {1, 1}, {1, 1}, {1, 0}}, false, 1, 1},
  };
  for (const Case &c : cases) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      settings(ctx, 2, 4, 2);
      KelVariableSet *vs = ctx->variable_set;
      KelLevelTable *lt = nullptr;
      if (c.nominal_levels > 0) {
        ASSERT_GE(kel688(vs, kX1, 0), 0);
        int64_t bytes = 0;
        kel600(c.nominal_levels + 2, 0, 8, &bytes);
        lt = static_cast<KelLevelTable *>(dsup_alloc(bytes));
        ASSERT_EQ(kel621(lt, bytes, 0, 8), 0);
        for (int32_t k = 0; k < c.nominal_levels; ++k) {
          const std::string text = "L" + std::to_string(k);
          double code = 0;
          ASSERT_EQ(kel601(lt, text.data(), static_cast<int32_t>(text.size()), &code), 0);
        }
        ASSERT_EQ(kel675(vs, kX1, lt), 0);
      }
      std::vector<unsigned char> tstore;
      std::vector<double> sstore;
      leaf_weights(ctx, {2, 2});
      void *data = c.table ? table_of(ctx, c.rows, &tstore) : sample_of(c.rows, &sstore);
      KelMemr *m = root_memory(ctx);
      int32_t slot = -5;
      EXPECT_EQ(syl233(ctx, data, m, 0, &slot), c.expected) << c.name;
      EXPECT_EQ(slot, -1) << c.name;
      EXPECT_EQ(pending_rules(m), 0) << c.name;
      EXPECT_EQ(ctx->pass_pool_in_use, 0) << c.name;
      if (lt != nullptr) {
        kel675(vs, kX1, nullptr);
        dsup_free(lt);
      }
    });
  }
}

// A pool that refuses any one block of a search: out of memory, no rule, and every block of the
// search given back.  Refusing a later request than the search makes lets it succeed.
TEST(SylSplitSearch, RefusedBlockKeepsNothing) {
  for (int64_t refuse = 1; refuse <= 12; ++refuse) {
    int rc = 99;
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      settings(ctx, 2, 4, 2);
      std::vector<double> sstore;
      leaf_weights(ctx, {5, 5});
      void *data = sample_of(kRows, &sstore);
      KelMemr *m = root_memory(ctx);
      auto *pool = static_cast<vekhost::HostPool *>(ctx->pass_pool);
      const int64_t blocks = pool->stats.blocks, in_use = ctx->pass_pool_in_use;
      pool->refuse_request = pool->stats.requests + refuse;
      pool->refuse_once = true;
      rc = syl233(ctx, data, m, 0, nullptr);
      pool->refuse_request = -1;
      EXPECT_EQ(pool->stats.blocks, blocks) << refuse;
      EXPECT_EQ(ctx->pass_pool_in_use, in_use) << refuse;
      if (rc == 0) {
        EXPECT_EQ(first_rule(m, kRows).input, kX1);
      } else {
        EXPECT_EQ(rc, -374) << refuse;
        EXPECT_EQ(pending_rules(m), 0) << refuse;
      }
    });
    if (rc == 0) {
      EXPECT_GT(refuse, 3);  // the search takes several blocks
      break;
    }
  }
}

// Bonferroni table and exhaustive decision: the partitions of 10 levels into 2 branches (511) pass
// a limit of 5000, those into 3 (9330) do not.  Stirling numbers S(10,2) = 511, S(10,3) = 9330;
// ordered: C(9,1) = 9, C(9,2) = 36.
TEST(SylSplitSearch, BonferroniAndExhaustiveDecision) {
  struct Case {
    int32_t level;   // 0 nominal, 2 interval
    int32_t branches;
    int64_t limit;
    bool pvalue;
    bool exhaustive;
    std::vector<double> counts;  // 10^-entry for 2 .. branches
  } cases[] = {
      {0, 2, 5000, false, true, {511}},
      {0, 3, 5000, false, false, {511, 9330}},
      {0, 3, 10000, false, true, {511, 9330}},
      {2, 3, 5000, true, true, {9, 36}},
      {0, 2, 0, true, false, {511}},
  };
  for (const Case &c : cases) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      KelTgen *g = ctx->tgen;
      g->exhaustive_limit = c.limit;
      if (c.pvalue) g->flag_word3 |= KEL_F3_PVALUE;
      KelTdxyPoolAccount account{nullptr, 0, 0};
      SylSplitSearchState st{};
      st.pool = &account;
      st.input_level = c.level;
      st.levels_without_missing = 10;
      st.max_branches = c.branches;
      ASSERT_EQ(syl_srch_bonferroni(&st, g), 0);
      EXPECT_EQ((st.flags & SYL_SRCH_EXHAUSTIVE) != 0, c.exhaustive) << c.branches << " " << c.limit;
      EXPECT_EQ(st.bonferroni != nullptr, c.pvalue);
      if (st.bonferroni != nullptr) {
        for (size_t j = 0; j < c.counts.size(); ++j) EXPECT_NEAR(std::pow(10.0, -st.bonferroni[j]), c.counts[j], 1e-6);
      }
      syl_srch_free(ctx, &st);
      EXPECT_EQ(account.charged, 0);
    });
  }
}

// Missing rows go to the branch whose class distribution is nearest (sum of q(q - 2p) by hand:
// left -0.28, right -0.92 for class 1; -0.68, 0.28 for class 0; -0.48, -0.32 for half and half).
// Two branches of equal weight: the lower one is the largest.
TEST(SylSplitSearch, MissingRowsToTheNearestBranch) {
  const double M = dsup_missing();
  // Left x < 6: three of class 0, two of class 1; right: one of class 0, four of class 1.
  const std::vector<Row> apart = {{1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 1}, {6, 0}, {7, 1}, {8, 1}, {9, 1}, {10, 1}};
  // Both branches three of class 0, two of class 1: every missing row is as near to either.
  const std::vector<Row> alike = {{1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 1}, {6, 0}, {7, 1}, {8, 0}, {9, 1}, {10, 0}};
  struct Case {
    const char *name;
    const std::vector<Row> *rows;
    std::vector<Row> missing;
    int32_t branch;
  } cases[] = {
      {"class 1 like the right branch", &apart, {{M, 1}, {M, 1}, {M, 1}}, 2},
      {"class 0 like the left branch", &apart, {{M, 0}, {M, 0}}, 1},
      {"half and half: nearer the left", &apart, {{M, 0}, {M, 1}}, 1},
      {"a tie: the lower branch", &alike, {{M, 1}, {M, 1}}, 1},
  };
  for (const Case &c : cases) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      settings(ctx, 2, 4, 3);
      std::vector<Row> rows = *c.rows;
      rows.insert(rows.end(), c.missing.begin(), c.missing.end());
      std::vector<double> sstore;
      void *data = sample_of(rows, &sstore);
      int64_t bytes = 0;
      ASSERT_EQ(kel097(2, KEL_RULE_INTERVAL, 3, 0, 0, &bytes), 0);
      std::vector<double> rb(static_cast<size_t>(bytes / 8 + 1));
      auto *r = reinterpret_cast<KelRule *>(rb.data());
      ASSERT_EQ(kel107(r, bytes, KEL_RULE_INTERVAL, 3, 2, 0), 0);
      ASSERT_EQ(kel120(r, kX1, "<"), 0);
      ASSERT_EQ(kel121(r, 6.0, -1), 0);
      ASSERT_EQ(kel122(r, -1), 0);
      ASSERT_EQ(syl232(ctx, r, data), 0) << c.name;
      int32_t missing = -1, largest = -1;
      double share = 0;
      EXPECT_EQ(kel101(r, &missing), 0);
      EXPECT_EQ(missing, c.branch) << c.name;
      EXPECT_EQ(kel104(r, &largest, &share), 0);
      EXPECT_EQ(largest, 1) << c.name;
      EXPECT_DOUBLE_EQ(share, 0.5) << c.name;
    });
  }
}

TEST(SylSplitSearch, SortedIdentifierLookup) {
  const std::vector<int32_t> eight = {1, 3, 5, 7, 9, 11, 13, 15};
  const std::vector<int32_t> nine = {1, 3, 5, 7, 9, 11, 13, 15, 17};
  struct Case {
    const std::vector<int32_t> *ids;
    int32_t id;
    int rc;
    int32_t index;
  } cases[] = {
      {&eight, 1, 0, 0},  {&eight, 15, 0, 7}, {&eight, 6, 1, INT32_MIN}, {&eight, 99, 1, INT32_MIN},
      {&nine, 17, 0, 8},  {&nine, 9, 0, 4},   {&nine, 0, 1, INT32_MIN},  {&nine, 18, 1, INT32_MIN},
  };
  for (const Case &c : cases) {
    int32_t index = 77;
    EXPECT_EQ(syl270(static_cast<int32_t>(c.ids->size()), c.ids->data(), c.id, &index), c.rc) << c.id;
    EXPECT_EQ(index, c.index) << c.id;
  }
  vekhost::run_in_frame([] {
    xinit();
    int32_t index = 0;
    EXPECT_EQ(syl270(3, nullptr, 1, &index), -387);
  });
  vekhost::clear_conditions();
}

// The rows of a node sample reach atom forming of an ordered input in the order its own sort leaves
// the rows as they came in: kel800's partition (holes filled from the end), then the rest sorted
// with ties kept in that order.  It then finds them in place.  Ties, both zeros, missing values under
// each policy, an ordinal input's missing level, class and interval targets; a NaN key leaves the rows
// in the order they came, for atom forming to sort another way.
// A node sample of X1 for the leaf holding the rows (x, y), each with its weight, in `store`.
SylSampleTask *weighted_sample(uint32_t flags, const std::vector<double> &x, const std::vector<double> &y,
                               const std::vector<double> &wt, std::vector<double> *store) {
  const auto n = static_cast<int64_t>(x.size());
  int64_t bytes = 0;
  EXPECT_EQ(syl483(n, flags, &bytes), 0);
  store->assign(static_cast<size_t>(bytes / 8 + 8), 0.0);
  EXPECT_EQ(syl490(store->data(), bytes, kLeaf, flags, n, -1, -1, kX1, kY, -1, 1), 0);
  auto *sample = static_cast<SylSampleTask *>(static_cast<void *>(store->data()));
  for (int64_t j = 0; j < n; ++j) {
    double v[8] = {0, y[j], x[j], 0, 0, 0, 0, 0};
    EXPECT_EQ(syl480(sample, 0, v, wt[j]), 0);
  }
  return sample;
}

// The search state of a sample as the search makes it, with the block of its sort's order.
void search_state(KelContext *ctx, SylSampleTask *sample, KelTdxyPoolAccount *account, SylSplitSearchState *st) {
  *st = SylSplitSearchState{};
  st->pool = account;
  ASSERT_EQ(syl_srch_init_struct(st, ctx, sample), 0);
  void *order = nullptr;
  int64_t size = 0;
  ASSERT_EQ(syl486(sample, &size, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(syl_srch_take(st, 8 * size, &order), 0);
  st->sample_order = static_cast<double *>(order);
}

// The search state of a sample sorted as the search sorts it (by syl_tsmp_sort_with_order): 0, or
// what the sort gave.  *known, *usable: as the sort gave them.
int sorted_state(KelContext *ctx, SylSampleTask *sample, KelTdxyPoolAccount *account, SylSplitSearchState *st,
                 int64_t *known, int64_t *usable) {
  search_state(ctx, sample, account, st);
  int64_t before = 0;
  int32_t distinct = 0, levels = 0;
  return syl_tsmp_sort_with_order(ctx, sample, st->sample_order, &before, known, usable, &distinct, &levels);
}

// The rows used (keys, and from: the numbers they came in as) put in the order atom forming leaves
// them: its partition (kel800, mode 2 for an interval input, else 0) of the rows in the order they
// came, then a stable sort of the rows in front by value, -0 before +0.  The numbers only are put
// in that order; *flagged: the rows the partition flags.
void atom_forming_order(int32_t level, std::vector<double> keys, std::vector<double> *from, int64_t *flagged) {
  const auto rows = static_cast<int64_t>(keys.size());
  ASSERT_EQ(kel800(rows, level == 2 ? 2 : 0, keys.data(), from->data(), nullptr, nullptr, nullptr, flagged), 0);
  std::vector<int64_t> place(static_cast<size_t>(rows - *flagged));
  for (size_t p = 0; p < place.size(); ++p) place[p] = static_cast<int64_t>(p);
  std::stable_sort(place.begin(), place.end(), [&](int64_t a, int64_t b) {
    if (keys[a] != keys[b]) return keys[a] < keys[b];
    return std::signbit(keys[a]) && !std::signbit(keys[b]);
  });
  std::vector<double> sorted = *from;
  for (size_t p = 0; p < place.size(); ++p) sorted[p] = (*from)[static_cast<size_t>(place[p])];
  *from = sorted;
}

TEST(SylSplitSearch, SampleRowsReachAtomFormingInTheOrderItsSortLeaves) {
  const double M = dsup_missing();
  struct Case {
    const char *name;
    int32_t classes;
    int32_t level;  // of X1: 1 ordinal, 2 interval
    int32_t policy;
    bool nan;
    bool missing;     // ordinal: some rows missing besides level 0
    int64_t known;    // added to the sample's count of rows known
  } cases[] = {
      {"in search, class target", 2, 2, SYL_MV_IN_SEARCH, false, false, 0},
      {"in search, interval target", 0, 2, SYL_MV_IN_SEARCH, false, false, 0},
      {"in search, a wrong count of rows known", 2, 2, SYL_MV_IN_SEARCH, false, false, -3},
      {"distribute", 2, 2, SYL_MV_DISTRIBUTE, false, false, 0},
      {"nearest branch, interval target", 0, 2, SYL_MV_NEAREST, false, false, 0},
      {"ordinal in search", 2, 1, SYL_MV_IN_SEARCH, false, false, 0},
      {"ordinal, nearest branch", 2, 1, SYL_MV_NEAREST, false, false, 0},
      {"ordinal with missing rows, nearest branch", 2, 1, SYL_MV_NEAREST, false, true, 0},
      {"a NaN key", 2, 2, SYL_MV_IN_SEARCH, true, false, 0},
  };
  for (const Case &c : cases)
  for (uint32_t seed = 11; seed < 19; ++seed) {
    with_tree(Vars{}, c.classes, [&](KelContext *ctx) {
      settings(ctx, c.classes, c.classes > 0 ? 4 : 7, c.policy);
      ASSERT_GE(kel688(ctx->variable_set, kX1, c.level), 0);
      // 300 rows of few values in a random order; every row has a weight of its own.  An ordinal
      // input's rows hold level numbers, 0 for a missing value.
      const std::vector<double> values =
          c.level == 2  ? std::vector<double>{M, -0.0, 0.0, 1, 2, 2.5, -3, 7}
          : c.missing ? std::vector<double>{M, 0, 1, 2, 3, 5}
                      : std::vector<double>{0, 1, 2, 3, 5};
      std::mt19937 rng(seed);
      const int64_t n = 300;
      std::vector<double> x(n), y(n), wt(n);
      for (int64_t j = 0; j < n; ++j) {
        x[j] = values[rng() % values.size()];
        y[j] = c.classes > 0 ? static_cast<double>(rng() % 2) : static_cast<double>(rng() % 1000) / 8;
        wt[j] = 1.0 + static_cast<double>(j) / 512;
      }
      if (c.nan) x[17] = std::nan("");
      if (c.missing) x[n - 1] = M;  // the last row is not used: fewer rows used than came in
      std::vector<double> store;
      SylSampleTask *sample = weighted_sample(
          SYL_TSMP_INPUT | SYL_TSMP_TARGET | (c.classes > 0 ? 0 : SYL_TSMP_INTERVAL), x, y, wt, &store);
      // The sample made ready as the search makes it, then the cross table.
      KelTdxyPoolAccount account{ctx->pass_pool, 0, 0};
      SylSplitSearchState st;
      int64_t known = 0, usable = 0;
      ASSERT_EQ(sorted_state(ctx, sample, &account, &st, &known, &usable), 0) << c.name;
      st.rows_used = usable;
      st.rows_known = known + c.known;
      ASSERT_EQ(syl486(sample, nullptr, &st.sample_weights, nullptr, &st.sample_input, &st.sample_target, nullptr), 0);
      ASSERT_EQ(syl_srch_dxs_populate(ctx, &st, ctx->tgen), 0) << c.name << "\n" << conditions();
      auto *t = static_cast<KelCrossTable *>(st.search_table);
      double *tx = nullptr, *ty = nullptr, *tf = nullptr, *tw = nullptr;
      ASSERT_EQ(kel204(t, nullptr, &tx, &ty, &tf, &tw), 0);
      int64_t rows = 0;
      ASSERT_GE(kel205(t, &rows, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

      // The rows used (a missing input only under use in search), in the order they came.
      std::vector<double> keys, from;
      for (int64_t j = 0; j < n; ++j) {
        uint64_t bits;
        std::memcpy(&bits, &x[j], 8);
        if (c.policy == SYL_MV_IN_SEARCH || !vek_is_missing_bits(bits)) {
          keys.push_back(x[j]);
          from.push_back(static_cast<double>(j));
        }
      }
      ASSERT_EQ(rows, static_cast<int64_t>(keys.size())) << c.name;
      // Rows marked as in atom forming's order are taken as they stand (the order is checked
      // below): a NaN key is never so.
      EXPECT_EQ((t->flags & KEL_DXS_ARRANGED) != 0, !c.nan) << c.name;
      if (!c.nan) {
        int64_t flagged = 0;
        atom_forming_order(c.level, keys, &from, &flagged);
        EXPECT_GT(flagged, c.policy == SYL_MV_IN_SEARCH || c.level == 1 ? 0 : -1) << c.name;
      }
      for (int64_t p = 0; p < rows; ++p) {
        const auto j = static_cast<int64_t>(from[p]);
        EXPECT_EQ(std::memcmp(&tx[p], &x[j], 8), 0) << c.name << " " << p << ": " << tx[p] << " " << x[j];
        EXPECT_EQ(ty[p], y[j]) << c.name << " " << p;
        EXPECT_EQ(tf[p], wt[j]) << c.name << " " << p;
        EXPECT_EQ(tw[p], wt[j]) << c.name << " " << p;
      }
      syl_srch_free(ctx, &st);
      EXPECT_EQ(ctx->pass_pool_in_use, 0) << c.name;
    });
  }
}

// n rows of a node sample's input, two-class target and weights, drawn with the seed: each input
// value from `values` (from a normal distribution when it is empty), the weights 1 to 1.75 (0.75 on
// every row when alike: not 1, so that a weight put in place of the sample's shows); the values put
// in ascending order (-0 before +0) when in_order, then each missing with the chance `missing`
// (every one when all_missing), the first and last when ends.
void draw_sample_rows(uint32_t seed, const std::vector<double> &values, int64_t n, bool alike, bool in_order,
                      double missing, bool all_missing, bool ends, std::vector<double> *x, std::vector<double> *y,
                      std::vector<double> *wt) {
  const double M = dsup_missing();
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal;
  x->assign(static_cast<size_t>(n), 0.0);
  y->assign(static_cast<size_t>(n), 0.0);
  wt->assign(static_cast<size_t>(n), 0.0);
  for (int64_t j = 0; j < n; ++j) {
    (*x)[j] = values.empty() ? normal(rng) : values[rng() % values.size()];
    (*y)[j] = static_cast<double>(rng() % 2);
    (*wt)[j] = alike ? 0.75 : 1.0 + static_cast<double>(j % 7) / 8;
  }
  if (in_order) std::sort(x->begin(), x->end(), [](double a, double b) {
    return a < b || (a == b && std::signbit(a) && !std::signbit(b));
  });
  for (int64_t j = 0; j < n; ++j)
    if (all_missing || static_cast<double>(rng() % 1000) < 1000 * missing) (*x)[j] = M;
  if (ends) (*x)[0] = (*x)[n - 1] = M;
}

// An interval input's rows, as its node sample's sort leaves them (ties and the missing rows in
// the order they came), are taken as they stand; the check reads them as any others as well and
// raises when the two differ.  Hard cases: keys alike in their high 32 bits only, -0 and +0 and
// tiny keys, one value, keys that came in order, no row missing, more missing than known, missing
// rows first and last; a sample resized after its sort is read as before.
TEST(SylSplitSearch, SampleRowsTakenAsTheirSortLeftThem) {
  const std::vector<std::vector<double>> value_sets = {
      {1.0, 1.0 + 0x1p-52, 1.0 + 0x1p-30, 1.0 + 0x1p-33, 1.0 + 3 * 0x1p-40, 1.5},
      {-0.0, 0.0, -1e-300, 1e-300, 4.9e-324},
      {2.0},
      {},  // drawn from a normal distribution: most keys distinct
  };
  struct Shape {
    const char *name;
    double missing;  // share of the rows missing
    bool in_order;   // the known keys came ascending
    bool ends;       // the first and the last rows missing
    bool resize;     // the size in use set again after the sort
    int64_t rows = 400;
  } shapes[] = {
      {"none missing", 0.0, false, false, false},   {"a few missing", 0.03, false, false, false},
      {"most missing", 0.7, false, false, false},   {"came in order", 0.1, true, false, false},
      {"in order, none missing", 0.0, true, false, false}, {"first and last missing", 0.05, false, true, false},
      {"resized after the sort", 0.05, false, false, true},
      // More than 1,024 rows missing: the rows that came in behind the known ones are further apart.
      {"many rows, half missing", 0.5, false, false, false, 3000},
  };
  const int32_t policies[] = {SYL_MV_IN_SEARCH, SYL_MV_DISTRIBUTE, SYL_MV_NEAREST};
  const bool was = syl_srch_check_sorted;
  syl_srch_check_sorted = true;
  for (const int32_t policy : policies)
  for (size_t set = 0; set < value_sets.size(); ++set)
  for (const Shape &shape : shapes) {
    const std::string name = std::string(shape.name) + ", values " + std::to_string(set) + ", policy " +
                             std::to_string(policy);
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      settings(ctx, 2, 4, policy);
      ASSERT_GE(kel688(ctx->variable_set, kX1, 2), 0);
      const int64_t n = shape.rows;
      std::vector<double> x, y, wt;
      draw_sample_rows(7 + static_cast<uint32_t>(set), value_sets[set], n, false, shape.in_order, shape.missing,
                       false, shape.ends, &x, &y, &wt);
      std::vector<double> store;
      SylSampleTask *sample = weighted_sample(SYL_TSMP_INPUT | SYL_TSMP_TARGET, x, y, wt, &store);
      KelTdxyPoolAccount account{ctx->pass_pool, 0, 0};
      SylSplitSearchState st;
      int64_t known = 0, usable = 0;
      ASSERT_EQ(sorted_state(ctx, sample, &account, &st, &known, &usable), 0) << name;
      EXPECT_EQ(syl_tsmp_arrival_rows(sample, nullptr), -1);
      double *input = nullptr;
      ASSERT_EQ(syl486(sample, nullptr, &st.sample_weights, nullptr, &input, &st.sample_target, nullptr), 0);
      EXPECT_EQ(syl_tsmp_arrival_rows(sample, input), usable) << name;
      if (shape.resize) {
        ASSERT_EQ(syl493(sample, usable), 0);
        EXPECT_EQ(syl_tsmp_arrival_rows(sample, input), -1) << name;
      }
      st.sample_input = input;
      st.rows_used = usable;
      st.rows_known = known;
      ASSERT_EQ(syl_srch_dxs_populate(ctx, &st, ctx->tgen), 0) << name << "\n" << conditions();
      auto *t = static_cast<KelCrossTable *>(st.search_table);
      EXPECT_NE(t->flags & KEL_DXS_ARRANGED, 0u) << name;
      double *tx = nullptr, *ty = nullptr, *tf = nullptr, *tw = nullptr;
      ASSERT_EQ(kel204(t, nullptr, &tx, &ty, &tf, &tw), 0);
      int64_t rows = 0;
      ASSERT_GE(kel205(t, &rows, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
      std::vector<double> keys, from;
      for (int64_t j = 0; j < n; ++j)
        if (policy == SYL_MV_IN_SEARCH || !wzmis(x[j])) {
          keys.push_back(x[j]);
          from.push_back(static_cast<double>(j));
        }
      ASSERT_EQ(rows, static_cast<int64_t>(keys.size())) << name;
      int64_t flagged = 0;
      atom_forming_order(2, keys, &from, &flagged);
      for (int64_t p = 0; p < rows; ++p) {
        const auto j = static_cast<int64_t>(from[p]);
        ASSERT_EQ(std::memcmp(&tx[p], &x[j], 8), 0) << name << " " << p << ": " << tx[p] << " " << x[j];
        ASSERT_EQ(ty[p], y[j]) << name << " " << p;
        ASSERT_EQ(tf[p], wt[j]) << name << " " << p;
        ASSERT_EQ(tw[p], wt[j]) << name << " " << p;
      }
      syl_srch_free(ctx, &st);
      EXPECT_EQ(ctx->pass_pool_in_use, 0) << name;
    });
  }
  syl_srch_check_sorted = was;
}

// A sample of its own and two of a node's shared weights and targets, of the same rows, sorted for
// the search: where the shared weights are alike the sorted input rows go into the views' weight
// half (or, for the third, with the targets into the columns of the search table laid out before
// the sort) and the block's rows stay as they came.  The sort's counts and order, the rows read and the
// search table's four columns are the same bit for bit either way.  Hard cases: -0 and +0 and keys
// alike in their high 32 bits, rows that came in order (none moves), the first and last rows
// missing, every row missing, weights alike and not.
TEST(SylSplitSearch, SharedRowsSortedApartReadAsTheSamplesOwn) {
  const std::vector<std::vector<double>> value_sets = {
      {1.0, 1.0 + 0x1p-52, 1.0 + 0x1p-30, 1.0 + 0x1p-33, 1.5},
      {-0.0, 0.0, -1e-300, 1e-300, 4.9e-324},
      {},  // drawn from a normal distribution
  };
  struct Shape {
    const char *name;
    double missing;
    bool in_order, ends, all_missing;
  } shapes[] = {
      {"none missing", 0.0, false, false, false},    {"a few missing", 0.05, false, false, false},
      {"came in order", 0.0, true, false, false},    {"in order, a few missing", 0.1, true, false, false},
      {"first and last missing", 0.05, false, true, false}, {"every row missing", 0.0, false, false, true},
  };
  const int32_t policies[] = {SYL_MV_IN_SEARCH, SYL_MV_DISTRIBUTE, SYL_MV_OWN_BRANCH};
  const bool was = syl_srch_check_sorted;
  syl_srch_check_sorted = true;
  for (const int32_t policy : policies)
  for (size_t set = 0; set < value_sets.size(); ++set)
  for (const Shape &shape : shapes)
  for (const bool alike : {false, true}) {
    const std::string name = std::string(shape.name) + ", values " + std::to_string(set) + ", policy " +
                             std::to_string(policy) + (alike ? ", weights alike" : "");
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      settings(ctx, 2, 4, policy);
      ASSERT_GE(kel688(ctx->variable_set, kX1, 2), 0);
      const int64_t n = 300;
      std::vector<double> x, y, wt;
      draw_sample_rows(11 + static_cast<uint32_t>(set), value_sets[set], n, alike, shape.in_order, shape.missing,
                       shape.all_missing, shape.ends, &x, &y, &wt);
      SylSampleShared *shared = nullptr;
      ASSERT_EQ(syl_tsmp_shared_new(ctx, n, &shared), 0);
      // Sample 0 holds its own weights and targets, samples 1 and 2 read the shared ones; sample 2's
      // sort gathers its rows into the columns of a table laid out first, where it can.
      const bool moves = !(shape.in_order && shape.missing == 0.0) && !shape.all_missing;
      std::vector<double> store[3];
      SylSampleTask *sample[3];
      SylSplitSearchState st[3];
      KelTdxyPoolAccount account[3] = {{ctx->pass_pool, 0, 0}, {ctx->pass_pool, 0, 0}, {ctx->pass_pool, 0, 0}};
      int rc[3];
      int64_t before[3], known[3], usable[3];
      int32_t levels[3], levels2[3];
      double *into_x = nullptr, *into_y = nullptr;
      for (int k = 0; k < 3; ++k) {
        const uint32_t flags = SYL_TSMP_INPUT | SYL_TSMP_TARGET | (k > 0 ? SYL_TSMP_SHARED : 0);
        int64_t bytes = 0;
        ASSERT_EQ(syl483(n, flags, &bytes), 0);
        store[k].assign(static_cast<size_t>(bytes / 8 + 8), 0.0);
        ASSERT_EQ(syl490(store[k].data(), bytes, kLeaf, flags, n, -1, -1, kX1, kY, -1, 1), 0);
        sample[k] = static_cast<SylSampleTask *>(static_cast<void *>(store[k].data()));
        if (k > 0) {
          ASSERT_EQ(syl_tsmp_attach(sample[k], shared), 0);
        }
        for (int64_t j = 0; j < n; ++j) {
          double v[8] = {0, y[j], x[j], 0, 0, 0, 0, 0};
          ASSERT_EQ(syl480(sample[k], 0, v, wt[j]), 0);
        }
        search_state(ctx, sample[k], &account[k], &st[k]);
        ASSERT_EQ(syl_tsmp_take_views(ctx, sample[k]), 0);
        if (k == 2) {
          EXPECT_EQ(syl_tsmp_can_sort_into(sample[k]), alike) << name;
          ASSERT_EQ(syl_srch_dxs_premake(ctx, &st[k], n, &into_x, &into_y), 0) << name;
          ASSERT_NE(into_x, nullptr) << name;
          bool into = false;
          rc[k] = syl_tsmp_sort_for_search_into(ctx, sample[k], st[k].sample_order, false, &before[k], &known[k],
                                                &usable[k], &levels[k], &levels2[k], into_x, into_y, &into);
          EXPECT_EQ(into, alike && moves) << name;
        } else {
          rc[k] = syl_tsmp_sort_for_search(ctx, sample[k], st[k].sample_order, false, &before[k], &known[k],
                                           &usable[k], &levels[k], &levels2[k]);
        }
        ASSERT_EQ(syl486(sample[k], nullptr, &st[k].sample_weights, nullptr, &st[k].sample_input,
                         &st[k].sample_target, nullptr), 0);
      }
      for (int k = 1; k < 3; ++k) {
        ASSERT_EQ(rc[k], rc[0]) << name;
        EXPECT_EQ(before[k], before[0]) << name;
        EXPECT_EQ(known[k], known[0]) << name;
        EXPECT_EQ(usable[k], usable[0]) << name;
        EXPECT_EQ(std::memcmp(st[k].sample_order, st[0].sample_order, static_cast<size_t>(8 * n)), 0) << name;
        for (int64_t i = 0; i < n; ++i) {
          ASSERT_EQ(std::memcmp(&st[k].sample_input[i], &st[0].sample_input[i], 8), 0) << name << " " << i;
          ASSERT_EQ(st[k].sample_target[i], st[0].sample_target[i]) << name << " " << i;
          ASSERT_EQ(st[k].sample_weights[i], st[0].sample_weights[i]) << name << " " << i;
        }
        EXPECT_EQ(syl_tsmp_input_rows(sample[k]), st[k].sample_input) << name;
        EXPECT_EQ(syl_tsmp_arrival_rows(sample[k], st[k].sample_input),
                  syl_tsmp_arrival_rows(sample[0], st[0].sample_input)) << name;
      }
      EXPECT_EQ(rc[0], shape.all_missing ? 54 : 0) << name;
      // Apart where the shared weights are alike and a row moved (rows that came sorted and every
      // row missing stand where they came); sample 2's rows then stand in the table's columns.
      EXPECT_EQ((sample[1]->flags & SYL_TSMP_INPUT_APART) != 0, alike && moves) << name;
      EXPECT_EQ(sample[0]->flags & SYL_TSMP_INPUT_APART, 0) << name;
      EXPECT_EQ(sample[2]->flags & SYL_TSMP_INPUT_APART, 0) << name;
      EXPECT_EQ(st[2].sample_input == into_x && st[2].sample_target == into_y, alike && moves) << name;
      if (rc[0] == 0) {
        double *t[3][4];
        int64_t rows[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
          st[k].rows_used = usable[k];
          st[k].rows_known = known[k];
          ASSERT_EQ(syl_srch_dxs_populate(ctx, &st[k], ctx->tgen), 0) << name << "\n" << conditions();
          auto *table = static_cast<KelCrossTable *>(st[k].search_table);
          ASSERT_EQ(kel204(table, nullptr, &t[k][0], &t[k][1], &t[k][2], &t[k][3]), 0);
          ASSERT_GE(kel205(table, &rows[k], nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        }
        ASSERT_EQ(rows[1], rows[0]) << name;
        ASSERT_EQ(rows[2], rows[0]) << name;
        ASSERT_GT(rows[0], 0) << name;
        // Sample 2's search took the table laid out before its sort where the rows in use are all the
        // sample holds (the sort filled its columns where it could).
        EXPECT_EQ(t[2][0] == into_x, usable[2] == n) << name;
        // The own sample's table holds the rows in atom forming's order (both tables could be wrong
        // alike).
        std::vector<double> keys, from;
        for (int64_t j = 0; j < n; ++j)
          if (policy == SYL_MV_IN_SEARCH || !wzmis(x[j])) {
            keys.push_back(x[j]);
            from.push_back(static_cast<double>(j));
          }
        ASSERT_EQ(rows[0], static_cast<int64_t>(keys.size())) << name;
        int64_t flagged = 0;
        atom_forming_order(2, keys, &from, &flagged);
        for (int64_t p = 0; p < rows[0]; ++p) {
          const auto j = static_cast<int64_t>(from[static_cast<size_t>(p)]);
          ASSERT_EQ(std::memcmp(&t[0][0][p], &x[j], 8), 0) << name << " " << p;
          ASSERT_EQ(t[0][1][p], y[j]) << name << " " << p;
          ASSERT_EQ(t[0][3][p], wt[j]) << name << " " << p;
        }
        for (int k = 1; k < 3; ++k)
          for (int a = 0; a < 4; ++a)
            EXPECT_EQ(std::memcmp(t[k][a], t[0][a], static_cast<size_t>(8 * rows[0])), 0)
                << name << " sample " << k << " column " << a;
      }
      for (int k = 0; k < 3; ++k) syl_srch_free(ctx, &st[k]);
      // The views given back, the sample reads its own rows again, which stayed as they came.
      for (int k = 1; k < 3; ++k) {
        EXPECT_EQ(sample[k]->flags & (SYL_TSMP_INPUT_APART | SYL_TSMP_INPUT_OUT), 0) << name;
        if (alike && moves) {
          const double *own = syl_tsmp_input_rows(sample[k]);
          for (int64_t j = 0; j < n; ++j) ASSERT_EQ(std::memcmp(&own[j], &x[j], 8), 0) << name << " " << j;
          EXPECT_EQ(syl_tsmp_arrival_rows(sample[k], own), -1) << name;
        }
      }
      syl_tsmp_release(ctx, sample[1]);
      syl_tsmp_release(ctx, sample[2]);
      EXPECT_EQ(syl_tsmp_shared_live(), 0) << name;
      EXPECT_EQ(ctx->pass_pool_in_use, 0) << name;
    });
  }
  syl_srch_check_sorted = was;
}

// A nominal input whose missing values take part in the search, its weights alike: the sample's
// sort may leave its rows as they came, counting and pooling their levels in place.  The sort's
// counts and codes, the class factors and the rows the merge search gets are those of the sort that
// moves them, bit for bit; codes that are not small whole numbers, or weights not alike, take that
// sort.  Hard cases: small levels pooled with and without a level 0, a single level left after the
// pooling, no pooling, one level.
TEST(SylSplitSearch, NominalRowsLeftAsTheyCameSearchAsSorted) {
  struct Case {
    const char *name;
    std::vector<double> codes;  // drawn with the weights given
    std::vector<int> draws;
    int32_t minimum;            // category size
    bool alike;                 // every weight 1
    bool as_came;               // the rows may stay as they came
  } cases[] = {
      {"small levels pooled with level 0", {0, 1, 2, 3, 4, 7}, {10, 30, 30, 20, 20, 1}, 5, true, true},
      {"small levels pooled, no level 0", {1, 2, 3, 7, 8}, {30, 30, 20, 1, 1}, 5, true, true},
      {"no pooling", {0, 1, 2, 3, 7}, {10, 30, 30, 20, 1}, 1, true, true},
      {"one level", {3}, {1}, 5, true, true},
      {"one level once pooled", {0, 4}, {60, 1}, 50, true, true},
      {"weights not alike", {0, 1, 2, 3, 7}, {10, 30, 30, 20, 1}, 5, false, false},
      {"a code not whole", {0, 1, 2.5, 3}, {10, 30, 30, 20}, 5, true, false},
      {"a negative zero", {-0.0, 1, 2, 3}, {10, 30, 30, 20}, 5, true, false},
      {"a code of 64", {0, 1, 64, 3}, {10, 30, 30, 20}, 5, true, false},
  };
  for (const Case &c : cases)
  for (uint32_t seed = 3; seed < 6; ++seed) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      settings(ctx, 2, 4, SYL_MV_IN_SEARCH);
      ctx->tgen->minimum_category_size = c.minimum;
      KelVariableSet *vs = ctx->variable_set;
      ASSERT_GE(kel688(vs, kX1, 0), 0);
      int64_t bytes = 0;
      kel600(66, 0, 8, &bytes);
      auto *lt = static_cast<KelLevelTable *>(dsup_alloc(bytes));
      ASSERT_EQ(kel621(lt, bytes, 0, 8), 0);
      for (int32_t k = 0; k < 64; ++k) {
        const std::string text = "L" + std::to_string(k);
        double code = 0;
        ASSERT_EQ(kel601(lt, text.data(), static_cast<int32_t>(text.size()), &code), 0);
      }
      ASSERT_EQ(kel675(vs, kX1, lt), 0);
      leaf_weights(ctx, {150, 250});
      std::mt19937 rng(seed);
      std::discrete_distribution<int> pick(c.draws.begin(), c.draws.end());
      const int64_t n = 240;
      std::vector<double> x(n), y(n), wt(n);
      for (int64_t j = 0; j < n; ++j) {
        x[j] = c.codes[static_cast<size_t>(pick(rng))];
        y[j] = static_cast<double>(rng() % 2);
        wt[j] = c.alike ? 1.0 : 1.0 + static_cast<double>(j % 5) / 4;
      }
      // The rows of two samples, one sorted by moving them, the other for the merge search.
      std::vector<double> store[2];
      SylSampleTask *sample[2];
      SylSplitSearchState st[2];
      KelTdxyPoolAccount account[2] = {{ctx->pass_pool, 0, 0}, {ctx->pass_pool, 0, 0}};
      int rc[2];
      int64_t before[2], known[2], usable[2];
      int32_t levels[2], levels2[2];
      double factors[2][2], total[2];
      for (int k = 0; k < 2; ++k) {
        sample[k] = weighted_sample(SYL_TSMP_INPUT | SYL_TSMP_TARGET, x, y, wt, &store[k]);
        search_state(ctx, sample[k], &account[k], &st[k]);
        rc[k] = syl_tsmp_sort_for_search(ctx, sample[k], st[k].sample_order, k == 1, &before[k], &known[k],
                                         &usable[k], &levels[k], &levels2[k]);
        ASSERT_EQ(syl486(sample[k], nullptr, &st[k].sample_weights, nullptr, &st[k].sample_input,
                         &st[k].sample_target, nullptr), 0);
        factors[k][0] = factors[k][1] = total[k] = 0;
        if (rc[k] == 0) {
          ASSERT_EQ(syl492(ctx, sample[k], syltree::node(ctx, kLeaf), 2, factors[k], &total[k]), 0) << c.name;
        }
      }
      EXPECT_EQ(syl_tsmp_as_came_rows(sample[0], st[0].sample_input), -1) << c.name;
      EXPECT_EQ(syl_tsmp_as_came_rows(sample[1], st[1].sample_input) >= 0, c.as_came) << c.name;
      EXPECT_EQ(rc[1], rc[0]) << c.name;
      EXPECT_EQ(before[1], before[0]) << c.name;
      EXPECT_EQ(known[1], known[0]) << c.name;
      EXPECT_EQ(usable[1], usable[0]) << c.name;
      EXPECT_EQ(levels[1], levels[0]) << c.name;
      EXPECT_EQ(levels2[1], levels2[0]) << c.name;
      EXPECT_EQ(std::memcmp(factors[1], factors[0], sizeof factors[0]), 0) << c.name;
      EXPECT_EQ(std::memcmp(&total[1], &total[0], 8), 0) << c.name;
      if (rc[0] == 0 && rc[1] == 0) {
        double *t[2][4];
        int64_t rows[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
          st[k].rows_used = usable[k];
          st[k].rows_known = known[k];
          ASSERT_EQ(syl_srch_dxs_populate(ctx, &st[k], ctx->tgen), 0) << c.name << "\n" << conditions();
          auto *table = static_cast<KelCrossTable *>(st[k].search_table);
          ASSERT_EQ(kel204(table, nullptr, &t[k][0], &t[k][1], &t[k][2], &t[k][3]), 0);
          ASSERT_GE(kel205(table, &rows[k], nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        }
        ASSERT_EQ(rows[1], rows[0]) << c.name;
        for (int a = 0; a < 4; ++a)
          EXPECT_EQ(std::memcmp(t[1][a], t[0][a], static_cast<size_t>(8 * rows[0])), 0) << c.name << " array " << a;
      }
      for (int k = 0; k < 2; ++k) syl_srch_free(ctx, &st[k]);
      EXPECT_EQ(ctx->pass_pool_in_use, 0) << c.name;
      kel675(vs, kX1, nullptr);
      dsup_free(lt);
    });
  }
}

// A failed search marks its input; the notes come at the root only and never for code 0.
TEST(SylSplitSearch, FailedInputNotesAtTheRootOnly) {
  struct Case {
    int32_t node;
    int32_t code;
    std::vector<std::string> notes;
  } cases[] = {
      {1, 53, {"input X1 gives the root node no split", "too many to count"}},
      {2, 53, {}},
      {1, 0, {}},
      {1, 55, {"input X1 gives the root node no split", "too few observations", "Every category"}},
  };
  for (const Case &c : cases) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      ASSERT_EQ(syl318(ctx, 0), 0);
      KelNode *node = syltree::node(ctx, c.node);
      void *block = nullptr;
      ASSERT_EQ(kel155(node, KEL_SUB_TASKS, 0, &block), 0);
      SylNodeTasks *t = syl_tnod_get_ptr(block);
      ASSERT_NE(t, nullptr);
      vekhost::clear_captured();
      EXPECT_EQ(syl_task_split_search_fail(ctx, c.code, t, kX1, node), 0);
      EXPECT_TRUE(*syl_tnod_word(t, kX1) & SYL_IN_EXCLUDED);
      const std::string log = vekhost::captured_log();
      size_t count = 0;
      for (const std::string &n : c.notes) count += log.find(n) != std::string::npos ? 1 : 0;
      EXPECT_EQ(count, c.notes.size()) << c.node << " " << c.code << "\n" << log;
      // 600/53 stands alone: no note on category sizes follows it.
      if (c.code == 53) {
        EXPECT_EQ(log.find("categor"), std::string::npos) << log;
      }
      if (c.notes.empty()) {
        EXPECT_EQ(log.find("no split"), std::string::npos) << log;
      }
    });
  }
}

}  // namespace
