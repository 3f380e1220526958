// A split-search task that keeps a node sample, started and fed through the task family, and the
// node's sampling policy deciding which observations reach it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kel/grow/kelclan.h"
#include "kel/tree/kelnode.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltfam.h"
#include "syl/engine/syltfsmp.h"
#include "syl/engine/syltnod.h"
#include "syl/engine/syltree_testutil.h"
#include "syl/tasks/sylsmpo.h"
#include "syl/tasks/syltsmp.h"

namespace {

using syltree::Vars;
using syltree::with_tree;

TEST(SylSampleKinds, SplitSearchSampleThroughTheFamily) {
  with_tree(Vars{}, 2, [](KelContext *ctx) {
    ctx->tgen->memory_size = 4096;  // KiB
    ASSERT_EQ(syl_rday_make_pool(ctx, nullptr, nullptr), 0);
    ctx->tgen->split_size = 2;
    ctx->tgen->node_sample_size = 3;
    // Node 4 holds 9 rows of class 0: a sample of 3, taken at the 1st, 3rd and 6th row it sees.
    void *stats = nullptr;
    ASSERT_EQ(kel155(syltree::node(ctx, 4), KEL_SUB_TARGET_STATS, 0, &stats), 0);
    ASSERT_EQ(kel48a(static_cast<KelClassNodeStats *>(stats), 9, 9, 0, 0, -1, -1, nullptr), 0);
    int64_t bytes = 0;
    ASSERT_EQ(syl202(&bytes), 0);
    void *policy = syl_rday_take(ctx, bytes);
    ASSERT_EQ(syl204(policy, bytes, ctx, syltree::node(ctx, 4)), 0);
    ASSERT_EQ(kel170(syltree::node(ctx, 4), KEL_SUB_SAMPLE_POLICY, policy, -1, nullptr), 0);

    SylNodeTasks *tasks = nullptr;
    ASSERT_EQ(syl423(ctx, 4, 0, nullptr, &tasks), 0);
    SylTaskSetup setup{};
    ASSERT_EQ(syl_task_any_struct_init(ctx, &setup), 0);
    setup.kind = SYL_KIND_SPLIT_SEARCH;
    setup.node = syltree::node(ctx, 4);
    setup.node_id = 4;
    setup.tasks = tasks;
    setup.sample_size = 3;
    setup.list_mode = 1;  // rows hold every variable
    setup.split_inputs = INT32_MIN;
    ASSERT_EQ(syl_task_any_bytes(ctx, &setup, nullptr), 0);
    EXPECT_EQ(setup.record_bytes, static_cast<int64_t>(kel731(sizeof(SylSampleTask))) + 3 * 24);
    setup.record = syl_rday_take(ctx, setup.record_bytes);
    ASSERT_EQ(syl_task_any_init(ctx, &setup, nullptr), 0);
    EXPECT_EQ(setup.next_kind, static_cast<uint32_t>(SYL_KIND_SPLIT_SEARCH));
    EXPECT_EQ(setup.split_inputs, 1);
    const int32_t input = setup.input;
    ASSERT_GE(input, 2);

    SylTask entry{};
    entry.record = setup.record;
    entry.node = setup.node;
    entry.node_id = 4;
    entry.kind = SYL_KIND_SPLIT_SEARCH;
    entry.flags = SYL_TASK_SAMPLED;
    SylTaskList list{};
    list.mode = 1;
    list.target_position = setup.target_position;  // class 0 in every row
    std::vector<double> row(8, 0.0);
    for (int i = 0; i < 9; ++i) {
      row[static_cast<size_t>(input - 1)] = 10.0 + i;
      bool admit = false;
      ASSERT_EQ(syl_tfam_sample_admits(&list, &entry, row.data(), &admit), 0);
      if (admit) {
        ASSERT_EQ(syl_task_input_entries(ctx, &entry, 2.0, i, 8, row.data()), 0);
      }
    }
    int64_t size = 0;
    double *weights = nullptr, *x = nullptr;
    ASSERT_EQ(syl486(static_cast<SylSampleTask *>(entry.record), &size, &weights, nullptr, &x, nullptr, nullptr), 0);
    ASSERT_EQ(size, 3);
    EXPECT_EQ(std::vector<double>(x, x + 3), (std::vector<double>{10, 12, 15}));
    EXPECT_EQ(std::vector<double>(weights, weights + 3), (std::vector<double>{2, 2, 2}));
    // The list's destroy returns the record and the node's policy to the training pool, once each.
    int64_t list_bytes = 0;
    ASSERT_EQ(syl261(&list_bytes), 0);
    std::vector<double> list_block(static_cast<size_t>(list_bytes / 8 + 1));
    auto *owned = reinterpret_cast<SylTaskList *>(list_block.data());
    const int made = syl267(owned, list_bytes, ctx->variable_set, ctx, 1, 0);  // 1: levels not counted here
    ASSERT_TRUE(made == 0 || made == 1) << made;
    vekhost::clear_conditions();
    auto *held = static_cast<SylTask *>(syl_rday_take(ctx, sizeof(SylTask)));
    *held = entry;
    held->next = nullptr;
    owned->first = held;
    ASSERT_EQ(syl_task_destruct_list(owned), 0);
    int32_t policies = -1;
    ASSERT_EQ(kel154(syltree::node(ctx, 4), KEL_SUB_SAMPLE_POLICY, &policies), 0);
    EXPECT_EQ(policies, 0);
    EXPECT_EQ(ctx->pass_pool_in_use, 0);
  });
}

// Kind 20 samples the input of the node's rule.
TEST(SylSampleKinds, MissingBranchSamplesTheRulesInput) {
  with_tree(Vars{}, 2, [](KelContext *ctx) {
    ctx->tgen->memory_size = 4096;  // KiB
    ASSERT_EQ(syl_rday_make_pool(ctx, nullptr, nullptr), 0);
    syltree::store_split(ctx, 4, 3, 0);  // node 4 splits on the input at position 3
    SylNodeTasks *tasks = nullptr;
    ASSERT_EQ(syl423(ctx, 4, 0, nullptr, &tasks), 0);
    SylTaskSetup setup{};
    ASSERT_EQ(syl_task_any_struct_init(ctx, &setup), 0);
    setup.kind = SYL_KIND_MISSING_BRANCH;
    setup.node = syltree::node(ctx, 4);
    setup.node_id = 4;
    setup.tasks = tasks;
    setup.sample_size = 4;
    setup.list_mode = 1;
    ASSERT_EQ(syl_task_any_bytes(ctx, &setup, nullptr), 0);
    setup.record = syl_rday_take(ctx, setup.record_bytes);
    ASSERT_EQ(syl_task_any_init(ctx, &setup, nullptr), 0);
    EXPECT_EQ(setup.input, 3);
    int32_t input = 0, target = 0;
    ASSERT_EQ(syl488(static_cast<SylSampleTask *>(setup.record), nullptr, &input, &target, nullptr, nullptr), 0);
    EXPECT_EQ(input, 3);
    EXPECT_EQ(target, setup.target_position);
    syl_rday_give(ctx, setup.record);
    EXPECT_EQ(ctx->pass_pool_in_use, 0);
  });
  vekhost::clear_conditions();
}

// The content flags of a sample: sampled (0x1) only when the node's sample is smaller than its
// weight; the frequency variable adds 0x4; kinds 9 and 12 keep every training row with the
// treatment and the regression variable but no search input.
TEST(SylSampleKinds, ContentFlagsAndCapacity) {
  with_tree(Vars{}, 2, [](KelContext *ctx) {
    int64_t sizes[1] = {0};
    double frequencies[1] = {0};
    SylTaskList list{};
    list.pool = ctx;
    list.listing_size = 1;
    list.sample_sizes = sizes;
    list.node_frequencies = frequencies;
    list.role17_position = -1;
    struct Case {
      int32_t kind;
      int64_t sample;
      double frequency;
      int32_t freq_position;
      uint32_t flags;
      int64_t capacity;
    } cases[] = {
        {17, 3, 9.0, -1, 0x61, 3},
        {17, 9, 9.0, -1, 0x60, 9},
        {20, 9, 9.5, 4, 0x65, 9},
        {9, 3, 9.0, -1, 0x58, 20},  // the context's 20 training rows
        {12, 3, 9.0, 4, 0x5C, 20},
    };
    for (const Case &c : cases) {
      sizes[0] = c.sample;
      frequencies[0] = c.frequency;
      SylTaskSetup setup{};
      ASSERT_EQ(syl_task_any_struct_init(ctx, &setup), 0);
      setup.kind = c.kind;
      setup.slot = 0;
      setup.freq_position = c.freq_position;
      ASSERT_EQ(syl_task_any_bytes(ctx, &setup, &list), 0) << c.kind;
      EXPECT_EQ(setup.sample_flags, c.flags) << c.kind;
      int64_t bytes = 0;
      ASSERT_EQ(syl483(c.capacity, c.flags, &bytes), 0);
      // The treatment kinds keep each row's observation number behind the sample.
      if (c.kind == 9 || c.kind == 12) bytes += 8 * c.capacity;
      EXPECT_EQ(setup.record_bytes, bytes) << c.kind;
    }
  });
}

// Kind 16 through the data-free work of a node: a rule from the input's range goes to the node; an
// input without a range gives no rule, and the kind is finished all the same.
TEST(SylSampleKinds, RuleWithoutDataAsAKind) {
  for (bool ranged : {true, false}) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      const int32_t input = 3;
      if (ranged) {
        ASSERT_EQ(kel683(ctx->variable_set, input, 0.0, 100.0), 0);
      }
      ASSERT_EQ(kelv52(ctx->variable_set, input, 2), 0);
      SylNodeTasks *t = nullptr;
      ASSERT_EQ(syl423(ctx, 4, 0, nullptr, &t), 0);
      for (int k = 0; k < SYL_KIND_SLOTS; ++k) t->state[k] = SYL_ZERO;
      t->state[SYL_KIND_RULE_WITHOUT_DATA] = SYL_WANT;
      t->want_count = 1;
      t->active_count = 0;
      t->given_input = input;
      const int rc = syl_task_without_data(ctx, 4, 0);
      EXPECT_EQ(t->state[SYL_KIND_RULE_WITHOUT_DATA], SYL_FINISH) << ranged;
      EXPECT_EQ(rc, 1) << ranged;  // nothing left: off the stack
      int32_t rules = -1;
      ASSERT_EQ(kel154(syltree::node(ctx, 4), KEL_SUB_RULES, &rules), 0);
      EXPECT_EQ(rules, ranged ? 1 : 0);
    });
  }
  vekhost::clear_conditions();
}

}  // namespace

// Rows held back and handed to a node's entries together reach its samples as one row at a time
// does: the same blocks byte for byte, each row's own weight, a treatment sample's observation
// numbers, and nothing for the entry of the next node.
TEST(SylSampleKinds, RowsTogetherReachANodesSamplesAsOneByOne) {
  // Rows of four values: target, treatment, search input, regression variable.
  const std::vector<double> rows = {1, 0, 5.5, 10,  0, 1, 2.5, 20,  1, 1, 7.0, 30,
                                    0, 0, 1.5, 40,  1, 0, 3.0, 50,  0, 1, 9.5, 60};
  const int32_t picked[] = {1, 2, 4};
  const double weights[] = {1.0, 2.0, 0.5};
  constexpr int64_t kCapacity = 5;
  struct Chain {
    std::vector<double> blocks[3];
    SylTask e[3] = {};
    Chain() {
      // Kind 9 keeps the target, treatment and regression variable and, behind them, the
      // observation numbers; kind 17 of node 4 and of node 5 the target and search input.
      const uint32_t flags[3] = {0x58, 0x60, 0x60};
      const int32_t kinds[3] = {SYL_KIND_TREAT_STATS_1, SYL_KIND_SPLIT_SEARCH, SYL_KIND_SPLIT_SEARCH};
      for (int k = 0; k < 3; ++k) {
        int64_t bytes = 0;
        EXPECT_EQ(syl483(kCapacity, flags[k], &bytes), 0);
        if (k == 0) bytes += 8 * kCapacity;
        blocks[k].assign(static_cast<size_t>(bytes / 8), -7.0);
        EXPECT_EQ(syl490(blocks[k].data(), bytes, k < 2 ? 4 : 5, flags[k], kCapacity, -1, k == 0 ? 2 : -1,
                         k == 0 ? -1 : 3, 1, k == 0 ? 4 : -1, 1),
                  0);
        e[k].record = blocks[k].data();
        e[k].node_id = k < 2 ? 4 : 5;
        e[k].kind = kinds[k];
        e[k].next = k < 2 ? &e[k + 1] : nullptr;
      }
    }
  };
  Chain one, together;
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(syl_task_input_entries(nullptr, &one.e[0], weights[i], 100 + picked[i], 4,
                                     const_cast<double *>(rows.data()) + 4 * picked[i]),
              0);
  ASSERT_EQ(syl_task_input_rows(nullptr, &together.e[0], 1.0, weights, 100, 4, const_cast<double *>(rows.data()),
                                picked, 3),
            0);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(std::memcmp(one.blocks[k].data(), together.blocks[k].data(), 8 * one.blocks[k].size()), 0) << k;
  auto *treated = static_cast<SylSampleTask *>(together.e[0].record);
  const auto *numbers = reinterpret_cast<const int64_t *>(together.blocks[0].data() + together.blocks[0].size()) -
                        kCapacity;
  EXPECT_EQ(std::vector<int64_t>(numbers, numbers + 3), (std::vector<int64_t>{101, 102, 104}));
  int64_t size = 0;
  double *w = nullptr, *treatment = nullptr, *y = nullptr, *fifth = nullptr;
  ASSERT_EQ(syl486(treated, &size, &w, &treatment, nullptr, &y, &fifth), 0);
  ASSERT_EQ(size, 3);
  EXPECT_EQ(std::vector<double>(w, w + 3), (std::vector<double>{1.0, 2.0, 0.5}));
  EXPECT_EQ(std::vector<double>(treatment, treatment + 3), (std::vector<double>{1, 1, 0}));
  EXPECT_EQ(std::vector<double>(y, y + 3), (std::vector<double>{0, 1, 1}));
  EXPECT_EQ(std::vector<double>(fifth, fifth + 3), (std::vector<double>{20, 30, 50}));
  int64_t stored = -1;
  ASSERT_EQ(syl487(static_cast<SylSampleTask *>(together.e[2].record), nullptr, nullptr, nullptr, &stored, nullptr), 0);
  EXPECT_EQ(stored, 0);
}
