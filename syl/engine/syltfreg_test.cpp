// The node regression kinds through the task-kind family: a node with nothing to fit (no regression
// input) or nothing to score with (no model) drops its task and finishes the kind, so that the
// node's next pass goes on with its other work; with a regression input, kind 10 is started on it.
#include <gtest/gtest.h>

#include <vector>

#include "kel/grow/kelwreg.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltfam.h"
#include "syl/engine/syltfreg.h"
#include "syl/engine/syltnod.h"
#include "syl/engine/syltree_testutil.h"
#include "syl/tasks/syltnrg.h"
#include "syl/tasks/syltreg.h"

namespace {

using syltree::Vars;
using syltree::with_tree;

// Starts a task of the kind for the root (its kind ACTIVE) through the family.
SylTaskSetup start(KelContext *ctx, int32_t kind) {
  SylNodeTasks *t = nullptr;
  EXPECT_EQ(syl423(ctx, 1, 0, nullptr, &t), 0);
  t->state[kind] = SYL_ACTIVE;
  ++t->active_count;
  SylTaskSetup setup{};
  EXPECT_EQ(syl_task_any_struct_init(ctx, &setup), 0);
  setup.kind = kind;
  setup.node_id = 1;
  setup.node = syltree::node(ctx, 1);
  setup.tasks = t;
  setup.list_mode = 1;
  EXPECT_EQ(syl_task_any_bytes(ctx, &setup, nullptr), 0);
  setup.record = syl_rday_take(ctx, setup.record_bytes);
  EXPECT_EQ(syl_task_any_init(ctx, &setup, nullptr), 0);
  return setup;
}

TEST(SylRegressionKinds, NothingToFitOrScoreFinishesTheKind) {
  for (int32_t kind : {SYL_KIND_NODE_REGRESSION, SYL_KIND_REGRESSION_STATS}) {
    // Inputs of role 16 only: no regression input; the root has no model.
    with_tree(Vars{}, 0, [&](KelContext *ctx) {
      ctx->tgen->memory_size = 4096;  // KiB
      ASSERT_EQ(syl_rday_make_pool(ctx, nullptr, nullptr), 0);
      const SylTaskSetup setup = start(ctx, kind);
      EXPECT_EQ(setup.kind, SYL_KIND_NONE) << kind;
      EXPECT_EQ(setup.record, nullptr) << kind;
      EXPECT_EQ(setup.tasks->state[kind], SYL_FINISH) << kind;
      EXPECT_EQ(ctx->pass_pool_in_use, 0) << kind;
    });
  }
}

TEST(SylRegressionKinds, KindTenStartsOnTheNodesRegressionInput) {
  // X2 is the node's regression input (role 15).
  with_tree(Vars{4, {16, 15, 16, 16}}, 0, [&](KelContext *ctx) {
    ctx->tgen->memory_size = 4096;  // KiB
    ASSERT_EQ(syl_rday_make_pool(ctx, nullptr, nullptr), 0);
    SylTaskSetup setup = start(ctx, SYL_KIND_NODE_REGRESSION);
    ASSERT_EQ(setup.kind, SYL_KIND_NODE_REGRESSION);
    auto *t = syl_treg_get_ptr(setup.record);
    ASSERT_NE(t, nullptr);
    int32_t x2 = -1;
    ASSERT_EQ(kel651(ctx->variable_set, 2, "X2", &x2), 0);
    EXPECT_EQ(t->input_position, x2);
    EXPECT_EQ(t->input_column, x2 - 1);
    EXPECT_TRUE(t->flags & SYL_TREG_MODEL_HELD);
    SylTask entry{setup.record, setup.node, 1, 0, 0, SYL_KIND_NODE_REGRESSION, nullptr};
    // An abandoned pass returns the model and the training area with the record.
    EXPECT_EQ(syl_tfam_regression_release(&entry), 0);
    syl_rday_give(ctx, setup.record);
    EXPECT_EQ(ctx->pass_pool_in_use, 0);
  });
}

}  // namespace
