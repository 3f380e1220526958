// A split-search task that keeps a node sample, started and fed through the task family, and the
// node's sampling policy deciding which observations reach it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dsup/vekds.h"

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

// A node's samples handed rows together (through the node's entries, and as a list of samples)
// fill the same blocks, return the same code and stop at the same sample as when each is handed
// them in turn, however many inputs are filled in one walk over
// the rows: samples of shared and of their own weights and targets, inputs in any columns (one
// twice), missing values, a second round behind rows already stored, a treatment sample among them,
// a sample with room for fewer rows than handed, and one whose shared rows another sample stored
// fewer of.
TEST(SylSampleKinds, InputsFilledTogetherAsEachInTurn) {
  constexpr int32_t kValues = 14, kRows = 37;
  const double missing = std::bit_cast<double>(VEK_MISSING_BITS);
  std::vector<double> rows(static_cast<size_t>(kRows * kValues));
  for (int32_t r = 0; r < kRows; ++r)
    for (int32_t v = 0; v < kValues; ++v) {
      double x = (r * 7 + v * 3) % 11 - 4.5 + 0.25 * v;
      if ((r + 2 * v) % 9 == 0) x = missing;
      if ((r * v) % 13 == 5) x = std::nan("");
      if (v == 0) x = r % 3;      // target
      if (v == 1) x = 1 + r % 4;  // frequency
      rows[static_cast<size_t>(r * kValues + v)] = x;
    }
  std::vector<int32_t> picked;
  for (int32_t r = kRows - 1; r >= 0; r -= 2) picked.push_back(r);
  for (int32_t r = 0; r < kRows; r += 3) picked.push_back(r);
  const auto count = static_cast<int32_t>(picked.size());
  std::vector<double> weights(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) weights[i] = 0.5 + i % 5;
  // The inputs' positions (column + 1); the samples after `own` keep their own weights and targets.
  const std::vector<int32_t> inputs = {3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 2, 12, 13, 3};
  struct Case {
    const char *name;
    bool shared, frequency, with_weights, twice;
    int32_t treatment_at, short_at, short_room, unstored_at;
    int rc;
  } cases[] = {
      {"shared", true, false, false, false, -1, -1, 0, -1, 0},
      {"shared, frequency, weights, twice", true, true, true, true, -1, -1, 0, -1, 0},
      {"own", false, true, true, true, -1, -1, 0, -1, 0},
      {"treatment among them", true, false, true, false, 5, -1, 0, -1, 0},
      {"room for fewer", true, false, false, false, -1, 6, 9, -1, -388},
      {"own, room for fewer", false, false, true, true, -1, 9, 30, -1, -388},
      {"shared rows stored short", true, false, false, true, -1, -1, 0, 7, -387},
      {"a treatment sample, then shared rows stored short", true, false, true, true, 3, -1, 0, 7, -387},
  };
  const int32_t k = static_cast<int32_t>(inputs.size());
  for (const Case &c : cases) {
    for (int32_t group : {0, 1, 2, 3, 4, 5, 7, 8}) {
      SCOPED_TRACE(std::string(c.name) + ", group " + std::to_string(group));
      with_tree(Vars{}, 2, [&](KelContext *ctx) {
        const int64_t live = syl_tsmp_shared_live();  // left by other tests
        ctx->tgen->memory_size = 4096;  // KiB
        ASSERT_EQ(syl_rday_make_pool(ctx, nullptr, nullptr), 0);
        struct Chain {
          std::vector<std::vector<double>> blocks;
          std::vector<SylTask> e;
          SylSampleShared *shared = nullptr, *other = nullptr;
          std::vector<double> outside;
        } chains[3];
        for (Chain &ch : chains) {
          ch.blocks.resize(static_cast<size_t>(k));
          ch.e.resize(static_cast<size_t>(k));
          if (c.shared) {
            ASSERT_EQ(syl_tsmp_shared_new(ctx, 2 * count, &ch.shared), 0);
          }
          if (c.unstored_at >= 0) {
            // Shared rows another sample stored fewer of than the chain's samples are handed.
            ASSERT_EQ(syl_tsmp_shared_new(ctx, 2 * count, &ch.other), 0);
            int64_t bytes = 0;
            ASSERT_EQ(syl483(2 * count, 0x60 | SYL_TSMP_SHARED, &bytes), 0);
            ch.outside.assign(static_cast<size_t>(bytes / 8), -7.0);
            auto *t = reinterpret_cast<SylSampleTask *>(ch.outside.data());
            ASSERT_EQ(syl490(t, bytes, 4, 0x60 | SYL_TSMP_SHARED, 2 * count, -1, -1, 3, 1, -1, 1), 0);
            ASSERT_EQ(syl_tsmp_attach(t, ch.other), 0);
            ASSERT_EQ(syl_tsmp_accumulate_rows(t, rows.data(), kValues, picked.data(), count / 4, 1.0, nullptr), 0);
          }
          for (int32_t j = 0; j < k; ++j) {
            const bool treatment = j == c.treatment_at;
            const bool shared = c.shared && !treatment;
            uint32_t flags = treatment ? 0x58 : 0x60;
            if (shared) flags |= SYL_TSMP_SHARED;
            if (c.frequency) flags |= SYL_TSMP_FREQ;
            const int64_t capacity = j == c.short_at ? c.short_room : 2 * count;
            int64_t bytes = 0;
            ASSERT_EQ(syl483(capacity, flags, &bytes), 0);
            if (treatment) bytes += 8 * capacity;
            ch.blocks[j].assign(static_cast<size_t>(bytes / 8), -7.0);
            ASSERT_EQ(syl490(ch.blocks[j].data(), bytes, 4, flags, capacity, c.frequency ? 2 : -1,
                             treatment ? inputs[j] : -1, treatment ? -1 : inputs[j], 1, treatment ? 5 : -1, 1),
                      0);
            if (shared) {
              ASSERT_EQ(syl_tsmp_attach(reinterpret_cast<SylSampleTask *>(ch.blocks[j].data()),
                                        j == c.unstored_at ? ch.other : ch.shared),
                        0);
            }
            ch.e[j].record = ch.blocks[j].data();
            ch.e[j].node_id = 4;
            ch.e[j].kind = treatment ? SYL_KIND_TREAT_STATS_1 : SYL_KIND_SPLIT_SEARCH;
            ch.e[j].next = j + 1 < k ? &ch.e[j + 1] : nullptr;
          }
        }
        const int32_t saved = syl_tsmp_fill_group;
        if (group > 0) syl_tsmp_fill_group = group;
        int rc[3] = {0, 0, 0};
        int32_t stopped = k, failed = k;
        const double *w = c.with_weights ? weights.data() : nullptr;
        for (int round = 0; round < (c.twice ? 2 : 1); ++round) {
          const int32_t *p = picked.data();
          const int32_t m = round == 0 && c.twice ? count / 2 : count;
          for (int which = 0; which < 3; ++which) {
            Chain &ch = chains[which];
            SylTask *first = &ch.e[0];
            if (which == 0) {
              // In turn: each entry handed the rows on its own, up to the first that fails.
              for (int32_t j = 0; j < k && rc[0] == 0; ++j)
                if ((rc[0] = syl_tfam_sample_accum_rows(&ch.e[j], 2.0, w, 100, kValues, rows.data(), p, m)) != 0)
                  stopped = j;
            } else if (which == 1 && rc[1] == 0) {
              rc[1] = syl_task_input_rows(ctx, first, 2.0, w, 100, kValues, rows.data(), p, m);
            } else if (which == 2 && rc[2] == 0) {
              std::vector<SylTask *> entries;
              for (SylTask &e : ch.e) entries.push_back(&e);
              rc[2] = syl_tfam_samples_accum_rows(entries.data(), k, 2.0, w, 100, kValues, rows.data(), p, m, nullptr,
                                                  &failed);
            }
          }
          if (rc[0] != 0) break;
        }
        syl_tsmp_fill_group = saved;
        EXPECT_EQ(rc[0], c.rc);
        EXPECT_EQ(rc[1], rc[0]);
        EXPECT_EQ(rc[2], rc[0]);
        EXPECT_EQ(failed, stopped);
        // The last four words of a sample of shared weights and targets name the chain's own block.
        for (int which : {1, 2})
          for (int32_t j = 0; j < k; ++j) {
            const size_t words = chains[0].blocks[j].size() - (c.shared && j != c.treatment_at ? 4 : 0);
            EXPECT_EQ(std::memcmp(chains[0].blocks[j].data(), chains[which].blocks[j].data(), 8 * words), 0)
                << "sample " << j << " of chain " << which;
          }
        for (int which : {1, 2})
          if (c.shared) {
            const SylSampleShared &s0 = *chains[0].shared, &s1 = *chains[which].shared;
            EXPECT_EQ(s1.stored, s0.stored);
            EXPECT_EQ(std::memcmp(s0.weights, s1.weights, 8 * static_cast<size_t>(s0.stored)), 0);
            EXPECT_EQ(std::memcmp(s0.targets, s1.targets, 8 * static_cast<size_t>(s0.stored)), 0);
          }
        // Some rows were stored, in the samples before the first that failed at least.
        EXPECT_GT(static_cast<SylSampleTask *>(chains[1].e[0].record)->stored, 0);
        for (Chain &ch : chains) {
          for (int32_t j = 0; j < k; ++j) syl_tsmp_release(ctx, ch.blocks[j].data());
          if (!ch.outside.empty()) syl_tsmp_release(ctx, ch.outside.data());
        }
        EXPECT_EQ(syl_tsmp_shared_live(), live);
        vekhost::clear_conditions();
      });
    }
  }
}
