// The task-kind family and the tasks without data on a small built tree: bytes by kind (the kinds
// without data refused, the kinds whose modules are not built answering -387), the node statistics
// task started, fed and ended through the family with the node states it leaves, the end-of-pass
// rules on the node's last entry, and the data-free kinds worked until a kind needs data.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "syl/engine/sylengine.h"
#include "syl/engine/syltfam.h"
#include "syl/engine/syltnod.h"
#include "syl/engine/syltree_testutil.h"
#include "syl/tasks/syltn.h"
#include "syl/tasks/syltsmp.h"
#include "syl/tasks/sylttrg.h"

namespace {

using syltree::Vars;
using syltree::with_tree;

SylNodeTasks *record(KelContext *ctx, int32_t id) {
  SylNodeTasks *t = nullptr;
  EXPECT_EQ(syl423(ctx, id, 0, nullptr, &t), 0);
  return t;
}

void script(SylNodeTasks *t, const std::map<int, uint8_t> &states) {
  for (int k = 0; k < SYL_KIND_SLOTS; ++k) t->state[k] = SYL_ZERO;
  t->want_count = t->active_count = 0;
  for (const auto &[k, s] : states) {
    t->state[k] = s;
    t->want_count += s == SYL_WANT;
    t->active_count += s == SYL_ACTIVE;
  }
}

TEST(SylTaskFamily, BytesByKind) {
  with_tree(Vars{}, 2, [](KelContext *ctx) {
    SylTaskSetup setup{};
    ASSERT_EQ(syl_task_any_struct_init(ctx, &setup), 0);
    EXPECT_EQ(setup.input, -1);
    EXPECT_GT(setup.target_position, 0);
    EXPECT_EQ(setup.freq_position, -1);
    // The root holds no rule: the worth task (21) has no rule to measure, the cross tables (23) size
    // an empty set of rules.
    setup.node = syltree::node(ctx, 1);
    const int64_t header = static_cast<int64_t>(kel731(sizeof(SylSampleTask)));
    for (int32_t kind = 0; kind <= 31; ++kind) {
      setup.kind = kind;
      setup.sample_size = 10;
      const int rc = syl_task_any_bytes(ctx, &setup, nullptr);
      vekhost::clear_conditions();
      const bool stats = kind == 1 || kind == 2 || kind == 23;
      const bool treatment_sample = kind == 9 || kind == 12, search_sample = kind == 17 || kind == 20;
      const bool random = kind == 3 || kind == 15;  // the random-input records: header and pointer
      const bool grouping = kind == 8;  // its request is the record; a sample of every training row
      const bool treat_regression = kind == 11;  // its record, and a sample of 10 rows in the pool
      const bool no_data = kind < 1 || kind > 26 || kind == 14 || kind == 16 || kind == 18 || kind == 19 ||
                           kind == 22 || kind == 24;
      const bool plot = kind == 4 || kind == 7;  // built, sized from its queued request: none here
      const bool rules = kind == 6;  // likewise; a request that is not one gives -342
      // Kind 25 sizes its record for the sample of 10 rows; kind 26 has no input to sample (-390).
      // Kind 5 is sized from its queued capsule: none here.
      // Kinds 10 and 13 size by the target's level count, which the fixture's target has not: 1.
      const bool regression = kind == 10 || kind == 13;
      const int built = kind == 25 ? 0 : kind == 26 || plot || kind == 5 ? -390 : rules ? -342 : regression ? 1 : -387;
      EXPECT_EQ(rc, stats || treatment_sample || search_sample || random || grouping || treat_regression ? 0 : no_data ? -318 : built)
          << kind;
      if (grouping) {
        EXPECT_EQ(setup.record_bytes, 0);
        EXPECT_GT(setup.extra_bytes, 0);
      }
      if (treat_regression) {
        int64_t sample = 0;
        ASSERT_EQ(syl483(10, 0x7C, &sample), 0);
        EXPECT_EQ(setup.record_bytes, static_cast<int64_t>(kel731(sizeof(SylTreatmentRegressionTask))));
        EXPECT_GT(setup.extra_bytes, sample);
      }
      if (random) {
        EXPECT_EQ(setup.record_bytes, 24) << kind;
      }
      if (stats && kind != 23) {
        EXPECT_EQ(setup.record_bytes, static_cast<int64_t>(kel731(sizeof(SylNodeStatsTask))));
        EXPECT_EQ(setup.extra_bytes, 0);
      }
      // Kinds 9 and 12 keep target, treatment, group, weight and the observation number for every training
      // row; 17 and 20 keep target, search input and weight for the node's sample of 10 rows, plus a search
      // area at the end.
      if (treatment_sample) {
        EXPECT_EQ(setup.record_bytes, header + 5 * 8 * ctx->observation_count) << kind;
      }
      if (search_sample) {
        EXPECT_EQ(setup.record_bytes, header + 3 * 80) << kind;
        EXPECT_GT(setup.peak_bytes, 0) << kind;
      }
      // Init of a kind without data has nothing to do.
      if (no_data && kind != 0) {
        EXPECT_EQ(syl_task_any_init(ctx, &setup, nullptr), 0) << kind;
      }
    }
  });
}

// Node statistics of a root and a child started, fed and ended through the family, in a pool.
TEST(SylTaskFamily, NodeStatisticsThroughTheFamily) {
  with_tree(Vars{}, 2, [](KelContext *ctx) {
    ctx->tgen->memory_size = 4096;  // KiB
    ASSERT_EQ(syl_rday_make_pool(ctx, nullptr, nullptr), 0);
    std::vector<SylTask> entries(2);
    SylNodeEndState end{};
    for (int32_t i = 0; i < 2; ++i) {
      const int32_t id = i + 1;
      SylNodeTasks *t = record(ctx, id);
      int32_t kind = 0;
      ASSERT_EQ(syl312(t, nullptr, &kind, nullptr), 0);
      ASSERT_EQ(kind, 1);
      SylTaskSetup setup{};
      ASSERT_EQ(syl_task_any_struct_init(ctx, &setup), 0);
      setup.kind = kind;
      setup.node = syltree::node(ctx, id);
      setup.node_id = id;
      setup.class_count = 2;
      setup.list_mode = 1;
      ASSERT_EQ(syl_task_any_bytes(ctx, &setup, nullptr), 0);
      setup.record = syl_rday_take(ctx, setup.record_bytes);
      ASSERT_NE(setup.record, nullptr);
      ASSERT_EQ(syl_task_any_init(ctx, &setup, nullptr), 0);
      EXPECT_EQ(setup.next_kind, static_cast<uint32_t>(SYL_KIND_NONE));  // nothing may join kind 1
      EXPECT_EQ(setup.more_work, 0u);
      entries[static_cast<size_t>(i)] = SylTask{setup.record, setup.node, id, 0, 0, kind, nullptr};
    }
    entries[0].next = &entries[1];
    // Three rows reach the root, none the child.
    int32_t positions = 0;
    ASSERT_EQ(kel660(ctx->variable_set, 7, &positions), 0);
    std::vector<double> row(static_cast<size_t>(positions), 0.0);
    const int32_t target = static_cast<SylNodeStatsTask *>(entries[0].record)->target_position;
    for (int r = 0; r < 3; ++r) {
      row[static_cast<size_t>(target - 1)] = r % 2;
      ASSERT_EQ(syl_task_input_entries(ctx, &entries[0], 1.0, r, positions, row.data()), 0);
    }
    EXPECT_EQ(ctx->pass_pool_in_use, 2 * static_cast<int64_t>(kel731(sizeof(SylNodeStatsTask)) + 264));
    for (SylTask &e : entries) {
      syl_task_end_state_reset(&end);
      ASSERT_EQ(syl_task_any_finish(ctx, &e, &end, nullptr), 0);
      EXPECT_EQ(e.record, nullptr);
    }
    EXPECT_EQ(ctx->pass_pool_in_use, 0);
    EXPECT_EQ(syltree::ngen(ctx, 1)->train_rows, 3);
    // The root goes on with its search; the child without rows is done with everything.
    SylNodeTasks *root = record(ctx, 1), *child = record(ctx, 2);
    EXPECT_EQ(root->state[1], SYL_FINISH);
    EXPECT_EQ(root->state[14], SYL_WANT);
    EXPECT_EQ(end.node_done, 1);
    EXPECT_EQ(child->want_count + child->active_count, 0);
    EXPECT_EQ(child->state[29], SYL_FINISH);
    // A task without its record is refused cleanly at every step.
    SylTask other{nullptr, syltree::node(ctx, 3), 3, 0, 0, 10, nullptr};
    EXPECT_EQ(syl_task_input_entries(ctx, &other, 1.0, 0, positions, row.data()), -390);
    EXPECT_EQ(syl_task_any_finish(ctx, &other, &end, nullptr), -390);
    vekhost::clear_conditions();
  });
}

// One pass of the root's statistics, then one pass of the worth of its first rule and of the cross
// tables of its two rules, started, fed and ended through the family.  Rows: x1 = x2 = 1 .. 4 of
// class 0 (left of 5) and 6 .. 9 of class 1: the rules split alike, so the first one's chi-square is
// the table's 8 and the second rule agrees with it on every row.
TEST(SylTaskFamily, WorthAndCrossTablesThroughTheFamily) {
  with_tree(Vars{}, 2, [](KelContext *ctx) {
    ctx->tgen->memory_size = 4096;  // KiB
    ctx->tgen->criterion = 0;       // CHISQ
    ASSERT_EQ(syl_rday_make_pool(ctx, nullptr, nullptr), 0);
    int32_t x1 = 0, x2 = 0;
    ASSERT_EQ(kel651(ctx->variable_set, 2, "X1", &x1), 0);
    ASSERT_EQ(kel651(ctx->variable_set, 2, "X2", &x2), 0);
    for (int32_t input : {x2, x1}) syltree::store_split(ctx, 1, input, 0);
    ASSERT_EQ(kel716(ctx, 32, 0.99), 0);
    ASSERT_NE(record(ctx, 1), nullptr);
    int32_t positions = 0;
    ASSERT_EQ(kel660(ctx->variable_set, 7, &positions), 0);
    int32_t target = 0;
    const auto pass = [&](std::vector<int32_t> kinds) {
      std::vector<SylTask> entries(kinds.size());
      for (size_t i = 0; i < kinds.size(); ++i) {
        SylTaskSetup setup{};
        ASSERT_EQ(syl_task_any_struct_init(ctx, &setup), 0);
        target = setup.target_position;
        setup.kind = kinds[i];
        setup.node = syltree::node(ctx, 1);
        setup.node_id = 1;
        setup.class_count = 2;
        setup.list_mode = 1;
        ASSERT_EQ(syl_task_any_bytes(ctx, &setup, nullptr), 0) << kinds[i];
        setup.record = syl_rday_take(ctx, setup.record_bytes);
        ASSERT_NE(setup.record, nullptr);
        ASSERT_EQ(syl_task_any_init(ctx, &setup, nullptr), 0) << kinds[i];
        entries[i] = SylTask{setup.record, setup.node, 1, 0, 0, kinds[i], nullptr};
        if (i > 0) entries[i - 1].next = &entries[i];
      }
      std::vector<double> row(static_cast<size_t>(positions), 0.0);
      for (int r = 0; r < 8; ++r) {
        row[static_cast<size_t>(target - 1)] = r < 4 ? 0 : 1;
        row[static_cast<size_t>(x1 - 1)] = row[static_cast<size_t>(x2 - 1)] = r < 4 ? r + 1 : r + 2;
        ASSERT_EQ(syl_task_input_entries(ctx, &entries[0], 1.0, r, positions, row.data()), 0) << [] {
          std::string t;
          for (const auto &x : vekhost::pending_conditions()) t += vekhost::condition_text(x);
          return t;
        }();
      }
      SylNodeEndState end{};
      syl_task_end_state_reset(&end);
      for (SylTask &e : entries) ASSERT_EQ(syl_task_any_finish(ctx, &e, &end, nullptr), 0) << e.kind;
    };
    pass({SYL_KIND_NODE_STATS});
    pass({SYL_KIND_WORTH, SYL_KIND_SPLIT_AGREEMENT});
    EXPECT_EQ(ctx->pass_pool_in_use, 0);
    void *first = nullptr;
    ASSERT_EQ(kel155(syltree::node(ctx, 1), KEL_SUB_RULES, 0, &first), 0);
    double worth = 0;
    ASSERT_EQ(kel106(static_cast<KelRule *>(first), &worth, KEL_RULE_STAT_WORTH), 0);
    EXPECT_DOUBLE_EQ(worth, 8);
    int32_t used = 0;
    ASSERT_EQ(kel159(syltree::node(ctx, 1), &used, nullptr), 0);
    EXPECT_EQ(used, 1);
    vekhost::clear_conditions();
  });
}

TEST(SylTaskFamily, NodeStatesAtTheNodesLastEntry) {
  struct Case {
    int32_t search_bits, surrogate_begin;
    std::map<int, uint8_t> before;
    std::vector<int> finished;  // kinds FINISH afterwards
  } cases[] = {
      // A split search ended and no input is left, the threshold cannot rise: 17 finishes.
      {SYL_END_SPLIT_SEARCH, INT32_MIN, {{17, SYL_ACTIVE}, {19, SYL_WANT}}, {17}},
      // SURROGATE_BEGIN reported the node needs no surrogate work: 24 to 27 finish.
      {SYL_END_SURROGATE, 1, {{24, SYL_FINISH}, {25, SYL_ACTIVE}, {26, SYL_ACTIVE}, {27, SYL_WANT}}, {24, 25, 26, 27}},
      // Otherwise the surrogate search goes on while inputs are left (the root has four).
      {SYL_END_SURROGATE, 0, {{24, SYL_FINISH}, {25, SYL_ACTIVE}, {26, SYL_ACTIVE}}, {24, 25}},
  };
  for (const Case &c : cases) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      SylNodeTasks *t = record(ctx, 1);
      script(t, c.before);
      if (c.search_bits == SYL_END_SPLIT_SEARCH)
        for (int32_t p = 1; p <= t->position_count; ++p) *syl_tnod_word(t, p) |= SYL_IN_SEARCHED;
      // A data-free entry stands for the node's last entry: only the node states change.
      SylTask entry{nullptr, syltree::node(ctx, 1), 1, 0, 0, SYL_KIND_SPLIT_RECHOOSE, nullptr};
      SylNodeEndState end{};
      syl_task_end_state_reset(&end);
      end.search_bits = c.search_bits;
      end.surrogate_begin = c.surrogate_begin;
      ASSERT_EQ(syl_task_any_finish(ctx, &entry, &end, nullptr), 0);
      std::vector<int> finished;
      for (int k = 1; k < SYL_KIND_SLOTS; ++k)
        if (t->state[k] == SYL_FINISH) finished.push_back(k);
      EXPECT_EQ(finished, c.finished) << c.search_bits;
    });
  }
}

TEST(SylTasksWithoutData, WorkedUntilAKindNeedsData) {
  with_tree(Vars{}, 2, [](KelContext *ctx) {
    // The current kind needs data: it is activated and the call answers 0.
    SylNodeTasks *t = record(ctx, 4);
    ASSERT_EQ(SylTaskNodeStackAdd(ctx, nullptr, 4, 0, nullptr), 0);
    EXPECT_EQ(syl_task_without_data(ctx, 4, 0), 0);
    EXPECT_EQ(t->state[1], SYL_ACTIVE);
    // Surrogate rounds over three rules: kind 28 re-opens the round kinds twice, then finishes.
    syltree::node(ctx, 4)->option_rule_count = 3;
    for (int32_t round = 0; round < 3; ++round) {
      script(t, {{24, SYL_FINISH}, {25, SYL_FINISH}, {26, SYL_FINISH}, {27, SYL_FINISH}, {28, SYL_WANT}});
      const int rc = syl_task_without_data(ctx, 4, 0);
      int32_t rounds = -1;
      ASSERT_EQ(syl315(t, &rounds), 0);
      if (round < 2) {
        EXPECT_EQ(rc, 0);  // kind 25 of the next round needs data
        EXPECT_EQ(rounds, round + 1);
        EXPECT_EQ(t->state[25], SYL_ACTIVE);
      } else {
        EXPECT_EQ(rc, 1);  // done: off the stack
        EXPECT_EQ(rounds, 2);
        EXPECT_EQ(ctx->tgen->task_stack_count, 0);
      }
    }
    // Storing surrogates without a candidate memory: fine with fewer than two stored.
    script(t, {{27, SYL_WANT}});
    EXPECT_EQ(syl_task_without_data(ctx, 4, 0), 1);
    EXPECT_EQ(t->state[27], SYL_FINISH);
    // Branching a leaf by its rule: two children on the stack in its place, the leaf done.
    syltree::store_split(ctx, 3, t->position_count, 0);  // on the last input
    SylNodeTasks *leaf = record(ctx, 3);
    script(leaf, {{29, SYL_WANT}});
    ASSERT_EQ(SylTaskNodeStackAdd(ctx, nullptr, 3, 0, nullptr), 0);
    ctx->tgen->largest_id = 5;  // the hand-made plant's ids are taken
    EXPECT_EQ(syl_task_without_data(ctx, 3, 0), 1);
    EXPECT_EQ(leaf->state[29], SYL_FINISH);
    const KelNgen *x = syltree::ngen(ctx, 3);
    EXPECT_EQ(x->child_count, 2);
    EXPECT_EQ(ctx->tgen->task_stack_count, 2);
    EXPECT_EQ(ctx->tgen->task_stack_head->node_id, x->first_child_id + 1);
    // The searchable test: a node without weight is not searched (its sampling decision is -1),
    // so kind 14 leaves the node nothing to do.
    script(t, {{14, SYL_WANT}});
    EXPECT_EQ(syl_task_without_data(ctx, 4, 0), 1);
    int32_t answer = -1;
    EXPECT_EQ(syl_task_is_searchable(ctx, 2, &answer), -316);  // a node with branches
    EXPECT_EQ(syl_task_is_searchable(ctx, 5, &answer), 0);
    EXPECT_EQ(answer, 0);
    vekhost::clear_conditions();
  });
}

}  // namespace
