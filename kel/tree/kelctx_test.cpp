// Run context: creation and release, release after a failure at each allocation of the creation,
// the GENERIC option, and a release that goes on past a failing step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/host.h"
#include "host/test_conditions.h"
#include "host/hs_data.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

TEST(KelContext, CreateThenReleaseLeavesNothing) {
  vekhost::clear_conditions();
  int64_t b0 = blocks();
  KelContext *ctx = nullptr;
  ASSERT_EQ(kel740(&ctx), 0);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(blocks(), b0 + 5);  // context, parameter block, tree, overview, decision block
  EXPECT_EQ(ctx->model_version, 10);
  EXPECT_TRUE(ctx->run_flags & KEL_RUN_DECISIONS);
  EXPECT_EQ(ctx->training_member.length, 0);
  EXPECT_EQ(std::string(ctx->training_libref, 8), "        ");
  EXPECT_EQ(std::string(ctx->validation_libref.text, 32), std::string(32, ' '));
  EXPECT_EQ(std::string(ctx->decision_table_label.text, 256), std::string(256, ' '));
  KelTgen *g = nullptr;
  ASSERT_EQ(kel550(ctx->tgen, &g), 0);
  KelTrov *v = nullptr;
  ASSERT_EQ(kel198(ctx->tree, &v), 0);
  EXPECT_EQ(v->root_id, -1);
  EXPECT_EQ(v->overview_plant, INT32_MIN);
  EXPECT_EQ(v->overview_word, 2);
  EXPECT_EQ(v->plant_factor, 1.0);
  EXPECT_TRUE(wzmis(v->train_count));
  EXPECT_EQ(kel741(ctx), 0);
  EXPECT_EQ(blocks(), b0);
  EXPECT_TRUE(vekhost::pending_conditions().empty());
}

TEST(KelContext, FailureAtEachAllocationIsReleasedCompletely) {
  auto *pool = vekhost::proc_pool();
  int64_t b0 = blocks();
  int failures = 0;
  for (int k = 1; k < 50; ++k) {
    vekhost::clear_conditions();
    pool->refuse_request = pool->stats.requests + k;
    pool->refuse_once = true;
    KelContext *ctx = nullptr;
    int rc = kel740(&ctx);
    pool->refuse_request = -1;
    pool->refuse_once = false;
    if (rc == 0) {
      EXPECT_EQ(kel741(ctx), 0);
      EXPECT_EQ(blocks(), b0);
      break;
    }
    ++failures;
    EXPECT_EQ(rc, -374) << k;
    EXPECT_TRUE(has_condition(374)) << k;
    if (k == 1) {
      EXPECT_EQ(ctx, nullptr);
    } else {
      ASSERT_NE(ctx, nullptr) << k;
      EXPECT_EQ(ctx->tgen != nullptr, k >= 3) << k;
      EXPECT_EQ(kel741(ctx), 0) << k;
    }
    EXPECT_EQ(blocks(), b0) << k;
  }
  EXPECT_EQ(failures, 5);
  vekhost::clear_conditions();
  vekhost::clear_captured();
}

TEST(KelContext, FailureInsideTheTreeLayoutIsReleasedCompletely) {
  // Growth of a context's tree fails at each request in turn; the old block stays valid and the
  // release still finds everything.
  auto *pool = vekhost::proc_pool();
  int64_t b0 = blocks();
  for (int k = 1; k <= 3; ++k) {
    vekhost::clear_conditions();
    KelContext *ctx = nullptr;
    ASSERT_EQ(kel740(&ctx), 0);
    ctx->tgen->model_kind = KEL_KIND_FOREST;
    ctx->tgen->requested_plant_count = 3;
    ctx->observation_count = 500;
    pool->refuse_request = pool->stats.requests + k;
    pool->refuse_once = true;
    int rc = KelTreeAllocPlants(ctx, 3, KEL_KIND_FOREST);
    if (rc == 0) rc = KelTreeAllocNodes(ctx);
    pool->refuse_request = -1;
    pool->refuse_once = false;
    if (k <= 2) {
      EXPECT_EQ(rc, -374) << k;
    }
    EXPECT_EQ(kel741(ctx), 0) << k;
    EXPECT_EQ(blocks(), b0) << k;
  }
  vekhost::clear_conditions();
  vekhost::clear_captured();
}

TEST(KelContext, GenericOption) {
  vekhost::clear_conditions();
  struct Case {
    const char *value;
    bool set;
  };
  for (const Case &c : {Case{"1", true}, Case{"0", false}, Case{"not a number", false}}) {
    vekhost::set_option("GENERIC", c.value);
    KelContext *ctx = nullptr;
    ASSERT_EQ(kel740(&ctx), 0) << c.value;
    EXPECT_EQ((ctx->run_flags & KEL_RUN_GENERIC) != 0, c.set) << c.value;
    EXPECT_EQ(kel741(ctx), 0);
  }
  vekhost::set_option("GENERIC", "");
  vekhost::clear_conditions();
  vekhost::clear_captured();
}

TEST(KelContext, ReleaseOfPlantsFreesEveryOverview) {
  int64_t b0 = blocks();
  KelContext *ctx = nullptr;
  ASSERT_EQ(kel740(&ctx), 0);
  ctx->tgen->model_kind = KEL_KIND_FOREST;
  ASSERT_EQ(KelTreeAllocPlants(ctx, 3, KEL_KIND_FOREST), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(kel55b(ctx, 0), 0);
  EXPECT_EQ(ctx->tgen->plant_count, 3);
  EXPECT_EQ(blocks(), b0 + 7);
  EXPECT_EQ(kel741(ctx), 0);
  EXPECT_EQ(blocks(), b0);
}

TEST(KelContext, ReleaseGoesOnPastAFailingStep) {
  vekhost::clear_conditions();
  int64_t b0 = blocks();
  KelContext *ctx = nullptr;
  ASSERT_EQ(kel740(&ctx), 0);
  // A block that is no edit stack: its emptying fails, the other steps still run.
  void *stack = dsup_alloc(64);
  std::memset(stack, 0, 64);
  ctx->edit_stack = static_cast<KelEditOperationStack *>(stack);
  ctx->fit_stats = static_cast<KelFitStatAccumulator *>(dsup_alloc(32));
  ctx->name_server_positions = static_cast<int32_t *>(dsup_alloc(16));
  ctx->name_server_count = 4;
  ASSERT_EQ(blocks(), b0 + 8);
  EXPECT_EQ(kel741(ctx), -390);
  EXPECT_EQ(blocks(), b0 + 1);  // only the edit stack stays for the host to release
  dsup_free(stack);
  vekhost::clear_conditions();
}

// An output table with one numeric column, opened in a fresh library; columns = false gives a
// table that cannot be written (no columns were defined).
VekDataSet *open_output(const std::filesystem::path &dir, bool columns) {
  std::filesystem::create_directories(dir);
  std::string err;
  EXPECT_TRUE(vekhost::assign_library("KCT", dir.string(), &err)) << err;
  VekDataSet *ds = vekhost::open_data_set({"KCT", "TIMES"}, true, &err);
  EXPECT_NE(ds, nullptr) << err;
  if (ds == nullptr || !columns) return ds;
  VekPutList *pl = nullptr;
  EXPECT_EQ(xvputi(ds, 1, 0, &pl), 0);
  static double value = 0;
  VekVarDesc d;
  xvnamei(&d);
  d.name = "SECONDS";
  d.name_length = 7;
  d.type = VEK_TYPE_NUMERIC;
  d.length = 8;
  EXPECT_EQ(xvputd(pl, &d, 0, &value, 8), 0);
  EXPECT_EQ(xvpute(pl), 0);
  return ds;
}

TEST(KelContext, ReleaseClosesTheTablesAfterAFailingStep) {
  // The tree's release fails (a damaged block); the timing table behind it must still be closed,
  // or the host drops it unsaved at the end of the step.
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("kelctx_" + std::to_string(::getpid()));
  vekhost::step_begin();
  KelContext *ctx = nullptr;
  ASSERT_EQ(kel740(&ctx), 0);
  ctx->outtime_table = open_output(dir, true);
  ASSERT_NE(ctx->outtime_table, nullptr);
  KelTree *tree = ctx->tree;
  uint16_t tag = tree->header.type_tag;
  tree->header.type_tag = 1;
  EXPECT_EQ(kel741(ctx), -390);
  tree->header.type_tag = tag;
  vekhost::step_end();
  EXPECT_TRUE(fs::exists(dir / "times.csv"));
  fs::remove_all(dir);
  vekhost::clear_conditions();
  vekhost::clear_captured();
  vekhost::step_begin();
}

TEST(KelContext, ReleaseWithoutMembers) {
  KelContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  EXPECT_EQ(kel742(&ctx), 0);
  EXPECT_EQ(kel743(&ctx), 0);
}


TEST(KelContext, ReleaseFreesTheVariableSetAndItsLevelTables) {
  vekhost::clear_conditions();
  int64_t b0 = blocks();
  KelContext *ctx = nullptr;
  ASSERT_EQ(kel740(&ctx), 0);
  int64_t bytes = 0;
  ASSERT_EQ(kel640(10, &bytes), 0);
  void *block = dsup_alloc(bytes);
  ASSERT_EQ(kel670(block, bytes), 0);
  auto *set = static_cast<KelVariableSet *>(block);
  ctx->variable_set = set;
  int32_t a = 0, b = 0, d = 0;
  ASSERT_EQ(kel674(set, 1, "A", &a), 0);
  ASSERT_EQ(kel674(set, 1, "B", &b), 0);
  ASSERT_EQ(kel674(set, 1, "D", &d), 0);
  ASSERT_EQ(kel675(set, a, dsup_alloc(40)), 0);
  ASSERT_EQ(kel675(set, d, dsup_alloc(24)), 0);  // b has none: skipped
  EXPECT_EQ(blocks(), b0 + 8);
  EXPECT_EQ(kel743(ctx), 0);
  EXPECT_EQ(ctx->variable_set, nullptr);
  EXPECT_EQ(blocks(), b0 + 5);
  EXPECT_EQ(kel741(ctx), 0);
  EXPECT_EQ(blocks(), b0);
  EXPECT_TRUE(vekhost::pending_conditions().empty());
}
