// The pass of the engine: the memory plan, the task list's node lookup, the pass buffer's needed
// nodes and the pass loop around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/growtable.h"
#include "kel/data/keldbud.h"
#include "kel/data/kelsall.h"
#include "kel/grow/kelclan.h"
#include "kel/search/keltdxy.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylinds.h"
#include "syl/engine/syltfam.h"
#include "syl/engine/syltnod.h"
#include "syl/engine/syltree_testutil.h"
#include "syl/tasks/syltn.h"
#include "syl/engine/syltask.h"
#include "syl/front/sylfront_testutil.h"
#include "host/program.h"
#include "host/test_util.h"

namespace {
using syltest::Step;

// A table of rows rows: a 0/1 target y and inputs x1 .. xn.
std::string wide_table(int inputs, int rows) {
  std::string s = "y";
  for (int i = 1; i <= inputs; ++i) s += ",x" + std::to_string(i);
  s += "\n";
  for (int r = 0; r < rows; ++r) {
    s += std::to_string(r % 2);
    for (int i = 1; i <= inputs; ++i) s += "," + std::to_string((r * 7 + i * 3) % 11);
    s += "\n";
  }
  return s;
}

std::string input_list(int inputs) {
  std::string s;
  for (int i = 1; i <= inputs; ++i) s += " x" + std::to_string(i);
  return s;
}

// A model set up over the wide table (nothing trained).
struct Model {
  Step step;
  Model(int inputs, int rows, const std::string &proc = "TREEBOOST")
      : step(" data=kit.extra;\n target y;\n input" + input_list(inputs) + " / level=interval;\n" +
                 " interact;\n %put i=&syserr;\nquit;\n",
             proc, wide_table(inputs, rows)) {}
  KelContext *ctx() const { return step.ctx(); }
};

struct Plan {
  int rc = -1;
  double task = 0, minimum = 0, sufficient = 0;
};

// Runs body in a host frame (the debug switches and the pools need one).
template <typename F>
void in_frame(F body) {
  vekhost::run_in_frame([&] {
    xinit();
    body();
  });
}

Plan plan(KelContext *ctx, int64_t block = 10) {
  Plan p;
  in_frame([&] { p.rc = syl_rday_bytes_without_data(ctx, block, &p.task, &p.minimum, &p.sufficient); });
  return p;
}

}  // namespace

TEST(SylPassPlan, LeafBufferBytes) {
  // 150 leaves: the record, then the arrays each rounded to 8, then 151 x 36 = 5436 bytes.
  int64_t bytes = 0, small = 0;
  ASSERT_EQ(syl100(10, 5, 7, 150, 1, &bytes), 0);
  ASSERT_EQ(syl100(10, 5, 7, 150, 1, &small), 0);
  int64_t more = 0;
  ASSERT_EQ(syl100(11, 5, 7, 150, 1, &more), 0);
  // One more slot: 40 + 2 (rounded with the rest of the 16-bit values) + 8 x 5 + 8 bytes.
  EXPECT_EQ(more - bytes, 40 + 8 * 5 + 8 + ((2 * 11 + 7) / 8 * 8 - (2 * 10 + 7) / 8 * 8));
  int64_t one_leaf = 0;
  ASSERT_EQ(syl100(10, 5, 7, 1, 1, &one_leaf), 0);
  // 149 leaves fewer: 4 + 8 + 8 bytes of arrays and 36 of the extra term each (arrays rounded to 8).
  EXPECT_EQ(bytes - one_leaf, (600 - 8) + 2 * (1200 - 8) + 149 * 36);
  for (auto args : {std::vector<int64_t>{0, 5, 7, 150}, {10, 0, 7, 150}, {10, 5, 0, 150}, {10, 5, 7, 0}}) {
    EXPECT_EQ(syl100(args[0], static_cast<int32_t>(args[1]), static_cast<int32_t>(args[2]),
                     static_cast<int32_t>(args[3]), 1, &bytes),
              -323);
  }
  vekhost::clear_conditions();
}

TEST(SylPassPlan, WorstCaseSettingsRaisedAndRestored) {
  Model m(3, 30);
  ASSERT_TRUE(m.step.logged("i=0\n")) << m.step.log;
  KelContext *ctx = m.ctx();
  KelTgen *g = ctx->tgen;
  EXPECT_EQ(ctx->observation_count, 30);
  const KelTgen before = *g;
  // The split-search area as the planner must see it: 30 interval bins, 30 category bins, 30 branches.
  g->interval_bins = 30;
  g->maximum_atoms = 30;
  g->maximum_branches = 30;
  g->maximum_depth = 50;
  g->rule_count_less_one = 51;
  int64_t search30 = 0;
  ASSERT_EQ(KelTdxySylSrchBytesInPool(ctx, 0, 0, &search30), 0);
  *g = before;
  vekhost::set_option("DEBUGSWITCHES", "sylbyte");
  vekhost::clear_captured();
  const Plan p = plan(ctx);
  vekhost::set_option("DEBUGSWITCHES", "");
  ASSERT_EQ(p.rc, 0) << vekhost::captured_log();
  const std::string log = vekhost::captured_log();
  char line[128];
  std::snprintf(line, sizeof line, ", %li from SYL_SRCH_BYTES_IN_POOL", static_cast<long>(search30));
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(std::memcmp(&before, g, sizeof before), 0) << "the settings are restored";
  // On the failing path as well.
  syltest::planner() = syltest::Planner{};
  ctx->variable_set = nullptr;
  EXPECT_NE(plan(ctx).rc, 0);
  EXPECT_EQ(std::memcmp(&before, g, sizeof before), 0);
  vekhost::clear_conditions();
}

TEST(SylTaskList, NodeLookupLinearUpToEightBinaryFromNine) {
  // Kept nodes 2, 4, ..., 2n: the first and the last are found, a gap and the outside are -318.
  for (int32_t n : {8, 9}) {
    std::vector<int32_t> ids;
    std::vector<SylTask> entries(static_cast<size_t>(n));
    std::vector<SylTask *> first;
    for (int32_t i = 0; i < n; ++i) {
      ids.push_back(2 * (i + 1));
      entries[static_cast<size_t>(i)].node_id = ids.back();
      first.push_back(&entries[static_cast<size_t>(i)]);
    }
    SylTaskList list{};
    list.header.type_tag = SYL_TASK_LIST_TAG;
    list.node_count = n;
    struct Case {
      int32_t node;
      int rc;
      int32_t slot;
    } cases[] = {{2, 0, 0}, {2 * n, 0, n - 1}, {8, 0, 3}, {3, -318, -1}, {2 * n - 1, -318, -1}, {1, -318, -1},
                 {2 * n + 1, -318, -1}};
    in_frame([&] {
      SylTask *entry = nullptr;
      EXPECT_EQ(syl_task_node_to_link(&list, 2, &entry), -387) << "no node table";
      list.node_ids = ids.data();
      list.node_first = first.data();
      for (const Case &c : cases) {
        entry = nullptr;
        EXPECT_EQ(syl_task_node_to_link(&list, c.node, &entry), c.rc) << n << " nodes, node " << c.node;
        EXPECT_EQ(syl_task_find_node(ids.data(), n, c.node), c.slot) << n << " nodes, node " << c.node;
        if (c.rc == 0) {
          EXPECT_EQ(entry, first[static_cast<size_t>(c.slot)]);
        }
      }
      list.header.type_tag = 1;
      EXPECT_EQ(syl_task_node_to_link(&list, 2, &entry), -390);
      vekhost::clear_conditions();
    });
  }
}

TEST(SylPassPlan, SufficientBytesAndTheirFloors) {
  // T = N + X, M = T + S with X = 2048: W = N x V (x 10 below 100 values per row) + S + X.  Without
  // a cap of the bins by the rows the split-search area makes N large enough to show above the floors.
  struct Case {
    int inputs;
    double factor;  // values per observation: the inputs, the third header count (0 here) and 2
  } cases[] = {{118, 120}, {97, 990}};
  for (const Case &c : cases) {
    Model m(c.inputs, 30);
    ASSERT_TRUE(m.step.logged("i=0\n")) << m.step.log;
    m.ctx()->observation_count = 0;
    const Plan p = plan(m.ctx());
    ASSERT_EQ(p.rc, 0);
    const double x = 2048, n = p.task - x, s = p.minimum - p.task;
    ASSERT_GT(n * c.factor, 5000000.0);
    EXPECT_EQ(p.sufficient, n * c.factor + s + x) << c.inputs;
  }
  // A small model never plans below 5,000,000 bytes, with the library's table search below 25,000,000
  // (its node samples kept small, as they count in the bytes of a node).
  Model m(3, 30);
  ASSERT_TRUE(m.step.logged("i=0\n")) << m.step.log;
  m.ctx()->tgen->node_sample_size = 1000;
  Plan p = plan(m.ctx());
  ASSERT_EQ(p.rc, 0);
  EXPECT_LT((p.task - 2048) * 50 + (p.minimum - p.task) + 2048, 5000000.0);
  EXPECT_EQ(p.sufficient, 5000000.0);
  m.ctx()->tgen->maximum_branches = 2;
  m.ctx()->tgen->flag_word1 |= 0x20;
  p = plan(m.ctx());
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.sufficient, 25000000.0);
  EXPECT_EQ(m.ctx()->tgen->maximum_branches, 2);
}

TEST(SylPassBuffer, NeededNodesAndTheNodesAnObservationReaches) {
  Model m(3, 30);
  ASSERT_TRUE(m.step.logged("i=0\n")) << m.step.log;
  KelContext *ctx = m.ctx();
  in_frame([&] {
    ASSERT_EQ(syl_rday_make_pool(ctx, nullptr, nullptr), 0);
    ASSERT_EQ(kel561(ctx->tree), 0);
    int64_t bytes = 0;
    ASSERT_EQ(SylDbu1BytesNeeded(ctx, 0, 1, 3, &bytes), 0);
    int64_t none = 0;
    ASSERT_EQ(SylDbu1BytesNeeded(ctx, INT32_MIN, 0, 0, &none), 0);
    EXPECT_LT(none, bytes) << "no plant: no arrays";
    auto *b = static_cast<SylPassBuffer *>(syl_rday_take(ctx, bytes));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SylDbu1Init(b, bytes - 1, ctx, 0, 1, 3, 4), -387);
    ASSERT_EQ(SylDbu1Init(b, bytes, ctx, 0, 1, 3, 4), 0);
    EXPECT_EQ(b->passes, 4);
    // Negative identifiers are passed over; the root of plant 0 is the one node needed.
    const int32_t ids[3] = {-31597, 1, -1}, plants[3] = {INT32_MIN, 0, 0};
    ASSERT_EQ(SylDbu1SetNeededNodes(b, ctx, 3, ids, plants, ctx), 0);
    EXPECT_EQ(b->node_count, 1);
    EXPECT_EQ(b->plant_count, 1);
    EXPECT_EQ(b->plant_numbers[0], 0);
    EXPECT_EQ(b->plant_nodes[0], 1);
    EXPECT_TRUE(b->flags & SYL_PB_NODES_SET);
    std::vector<double> row(static_cast<size_t>(ctx->variable_count > 0 ? ctx->variable_count : 8), 1.0);
    ASSERT_EQ(SylDbu1InitObs(b, ctx, 0, 0, row.data()), 0);
    int32_t count = 0, *nodes = nullptr;
    double *weights = nullptr;
    ASSERT_EQ(SylDbu1GetNodes(b, ctx, row.data(), &count, &nodes, &weights), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(nodes[0], 1);
    EXPECT_EQ(weights[0], 1.0);
    EXPECT_EQ(SylDbu1FinishObs(b, row.data()), 0);
    // All identifiers negative: no node and no plant, and an observation reaches nothing.
    const int32_t negative[2] = {-1, -31597};
    ASSERT_EQ(SylDbu1SetNeededNodes(b, ctx, 2, negative, plants, ctx), 0);
    EXPECT_EQ(b->node_count, 0);
    EXPECT_EQ(b->plant_count, 0);
    ASSERT_EQ(SylDbu1InitObs(b, ctx, 1, 0, row.data()), 0);
    EXPECT_EQ(SylDbu1GetNodes(b, ctx, row.data(), &count, &nodes, &weights), 1);
    EXPECT_EQ(count, 0);
    // The scratch arrays went back to the pool: only the buffer is counted.
    EXPECT_EQ(ctx->pass_pool_in_use, bytes + 264);
    EXPECT_EQ(SylDbu1GetNodes(nullptr, ctx, row.data(), &count, &nodes, &weights), -390);
    vekhost::clear_conditions();
  });
}
namespace {

// Puts the root of a single tree on the node stack with a task record made under
// a level budget of 1: the root then considers only the kinds up to 4, its statistics.
// A node's task record made afresh under the parameter block's level budget (a record that the
// set-up made already is dropped first).
void fresh_record(KelContext *ctx, int32_t id, SylNodeTasks **record) {
  int32_t count = 0;
  ASSERT_EQ(kel154(syltree::node(ctx, id), 7, &count), 0);
  if (count > 0) {
    ASSERT_EQ(kel152(syltree::node(ctx, id), 7, 0), 0);
  }
  ASSERT_EQ(syl423(ctx, id, 0, nullptr, record), 0);
}

// The training pool dropped when the set-up made one, so that the pass loop sizes it afresh.
void no_pool(KelContext *ctx) {
  if (ctx->pass_pool != nullptr) {
    EXPECT_EQ(xmpoold(ctx->pass_pool), 0);
  }
  ctx->pass_pool = nullptr;
  ctx->pass_pool_size = ctx->pass_pool_in_use = ctx->pass_pool_peak = 0;
}

void stack_root_for_statistics(KelContext *ctx) {
  no_pool(ctx);
  ctx->tgen->level_budget = 1;
  SylNodeTasks *record = nullptr;
  fresh_record(ctx, 1, &record);
  ASSERT_EQ(record->level_budget, 0);
  // INTERACT computed the root's statistics already (the recompute of the tree): asked for again.
  ASSERT_EQ(syl325(record, 1, 0, nullptr, -1, -1), 0);
  KelNgen *root = nullptr;
  ASSERT_EQ(syl_node_statistics(ctx, 1, 0, &root), 0);
  root->ngen_flags &= ~KEL_NGEN_STATS_DONE;
  ASSERT_EQ(SylTaskNodeStackAdd(ctx, nullptr, 1, 0, nullptr), 0);
}

// The training pool made at exactly minimum x 1.001 (truncated) bytes, with the stand-in planner's
// task bytes at the minimum.
void pool_of_request(KelContext *ctx, double minimum, double task) {
  syltest::planner().minimum = minimum;
  syltest::planner().task = task;
  const auto request = static_cast<int64_t>(1.001 * minimum);
  ctx->tgen->memory_size = (request + 1023) / 1024;
  ctx->tgen->engine_memory[0] = KEL_MEM_UNSET;
  ctx->tgen->engine_memory[1] = ctx->tgen->memory_size * 1024 - request;
}

}  // namespace

TEST(SylPassLoop, FirstCallWithoutWorkMakesThePoolAndCountsNoPass) {
  Model m(3, 30);
  ASSERT_TRUE(m.step.logged("i=0\n")) << m.step.log;
  KelContext *ctx = m.ctx();
  ASSERT_EQ(ctx->pass_pool, nullptr);
  ASSERT_EQ(ctx->tgen->task_stack_count, 0);
  int64_t passes = 0;
  in_frame([&] { EXPECT_EQ(syl188(ctx, 0, 1, nullptr, &passes), 0); });
  EXPECT_NE(ctx->pass_pool, nullptr);
  EXPECT_EQ(passes, 0);
}

TEST(SylPassLoop, RootStatisticsInOnePassThenNoWork) {
  Model m(3, 30, "SYLVA");
  KelContext *ctx = m.ctx();
  ASSERT_NE(ctx, nullptr);
  ASSERT_NE(ctx->train_input, nullptr) << m.step.log;
  int64_t passes = 2;
  in_frame([&] {
    stack_root_for_statistics(ctx);
    EXPECT_EQ(syl188(ctx, 0, 1, nullptr, &passes), 0) << vekhost::captured_log();
    vekhost::clear_conditions();
  });
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(ctx->tgen->task_stack_count, 0);
  KelNgen *root = nullptr;
  ASSERT_EQ(syl_node_statistics(ctx, 1, 0, &root), 0);
  // The one pass read the 30 rows of the table into the root's statistics.
  EXPECT_EQ(root->train_rows, 30);
  EXPECT_EQ(root->train_weight, 30);
  EXPECT_GT(ctx->pass_pool_peak, 0);
}

TEST(SylPassLoop, NoTaskFitsThePool) {
  Model m(3, 30, "SYLVA");
  KelContext *ctx = m.ctx();
  ASSERT_NE(ctx, nullptr);
  ASSERT_NE(ctx->train_input, nullptr) << m.step.log;
  int64_t passes = 0;
  in_frame([&] {
    stack_root_for_statistics(ctx);
    // 565 task bytes: the reserve fits, no task does.
    pool_of_request(ctx, 65536, 500);
    EXPECT_EQ(syl188(ctx, 0, 1, nullptr, &passes), 382);
    vekhost::clear_conditions();
  });
  syltest::planner() = syltest::Planner{};
  EXPECT_EQ(passes, 0);
  EXPECT_EQ(ctx->pass_pool_size, 65601);
}

TEST(SylPassLoop, PoolRefusedAtEachRequestOfAPass) {
  // How many requests a pass makes of the pool, then each refused in turn: a clear code or the
  // pass done all the same (a task record refused only waits), never a crash or a leak.
  int64_t requests = 0;
  {
    Model m(3, 30, "SYLVA");
    in_frame([&] {
      stack_root_for_statistics(m.ctx());
      int64_t passes = 0;
      ASSERT_EQ(syl188(m.ctx(), 0, 1, nullptr, &passes), 0);
      requests = static_cast<vekhost::HostPool *>(m.ctx()->pass_pool)->stats.requests;
    });
  }
  ASSERT_GT(requests, 3);
  int fits = 0;
  for (int64_t n = 1; n <= requests; ++n) {
    Model m(3, 30, "SYLVA");
    in_frame([&] {
      stack_root_for_statistics(m.ctx());
      vekhost::pool_refuse_in_attached(n);
      int64_t passes = 0;
      const int rc = syl188(m.ctx(), 0, 1, nullptr, &passes);
      vekhost::pool_refuse_in_attached(-1);
      // Every block the pass needs answers -374; the task record alone only does not fit (382).
      EXPECT_TRUE(rc == -374 || rc == 382) << "request " << n << ": " << rc;
      fits += rc == 382 ? 1 : 0;
      vekhost::clear_conditions();
    });
  }
  EXPECT_EQ(fits, 1);
}

TEST(SylTaskList, DestroyAfterAListingThatFailedHalfWay) {
  Model m(3, 30);
  ASSERT_TRUE(m.step.logged("i=0\n")) << m.step.log;
  KelContext *ctx = m.ctx();
  in_frame([&] {
    ASSERT_EQ(syl_rday_make_pool(ctx, nullptr, nullptr), 0);
    int64_t bytes = 0;
    ASSERT_EQ(syl261(&bytes), 0);
    auto *list = static_cast<SylTaskList *>(syl_rday_take(ctx, bytes));
    ASSERT_NE(list, nullptr);
    const int64_t list_only = ctx->pass_pool_in_use;
    EXPECT_EQ(syl267(list, bytes - 8, ctx->variable_set, ctx, 1, 1000), -342);
    ASSERT_EQ(syl267(list, bytes, ctx->variable_set, ctx, 1, 1000), 0);
    EXPECT_EQ(list->role17_position, -1);
    // Half a listing: two of the six listing arrays, an entry of a queued GLM request (its record
    // belongs to the request) and an entry of kind 1 with a pool record.
    list->listed_ids = static_cast<int32_t *>(syl_rday_take(ctx, 16));
    list->listed_sizes = static_cast<double *>(syl_rday_take(ctx, 32));
    double request[4] = {1, 2, 3, 4};
    auto *glm = static_cast<SylTask *>(syl_rday_take(ctx, sizeof(SylTask)));
    auto *stats = static_cast<SylTask *>(syl_rday_take(ctx, sizeof(SylTask)));
    *glm = SylTask{request, nullptr, SYL_NO_NODE, SYL_NO_PLANT, 0, SYL_KIND_GLM, stats};
    *stats = SylTask{syl_rday_take(ctx, 40), nullptr, 1, 0, 0, SYL_KIND_NODE_STATS, nullptr};
    list->first = glm;
    list->node_count = 2;
    ASSERT_EQ(syl263(list), 0);
    EXPECT_EQ(ctx->pass_pool_in_use, list_only) << "everything but the list's own block went back";
    EXPECT_EQ(list->header.type_tag, SYL_TASK_LIST_TAG);
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->node_count, 0);
    EXPECT_EQ(list->listed_ids, nullptr);
    EXPECT_EQ(request[3], 4) << "the request's record is left alone";
    EXPECT_EQ(syl263(nullptr), -390);
    vekhost::clear_conditions();
  });
}

TEST(SylPassLoop, ByVariablePoolThatCannotBeMadeStopsCleanly) {
  Model m(3, 30);
  ASSERT_TRUE(m.step.logged("i=0\n")) << m.step.log;
  KelContext *ctx = m.ctx();
  ASSERT_EQ(ctx->pass_pool, nullptr);
  ctx->tgen->kel714_option = SYL_KEEP_STORE;
  int64_t passes = 5;
  in_frame([&] {
    vekhost::clear_captured();
    vekhost::pool_refuse_sized_above(1);
    EXPECT_EQ(syl188(ctx, 0, 1, nullptr, &passes), 377);
    vekhost::pool_refuse_sized_above(-1);
    EXPECT_EQ(ctx->pass_pool, nullptr) << "no pool is kept that the host did not make";
    EXPECT_NE(vekhost::captured_log().find("Out of memory"), std::string::npos) << vekhost::captured_log();
    // Made at 50,000,000 bytes without the note of a sized pool; the plan then needs the store.
    vekhost::clear_captured();
    EXPECT_LT(syl188(ctx, 0, 1, nullptr, &passes), 0);
    EXPECT_NE(ctx->pass_pool, nullptr);
    EXPECT_EQ(ctx->pass_pool_size, 50000000);
    EXPECT_EQ(vekhost::captured_log().find("training pool holds"), std::string::npos) << vekhost::captured_log();
    vekhost::clear_conditions();
  });
  EXPECT_EQ(passes, 5) << "the by-variable plan counts no pass";
}

TEST(SylPassLoop, ASmallPoolTakesMorePassesForTheSameStatistics) {
  // The root split at x1 < 5 into leaves 2 and 3, both stacked for their statistics.  A pool that
  // holds one statistics task at a time needs a pass per leaf; a large one does both in one pass.
  // Rows r = 0..29 have x1 = (7r + 3) mod 11: 13 of them below 5, 17 not (counted apart).
  struct Run {
    int64_t passes = 0;
    double left = -1, right = -1;
  };
  const auto run = [](bool small) {
    Run out;
    Model m(3, 30, "SYLVA");
    KelContext *ctx = m.ctx();
    EXPECT_NE(ctx, nullptr);
    if (ctx == nullptr) return out;
    in_frame([&] {
      int32_t x1 = 0;
      ASSERT_EQ(kel651(ctx->variable_set, 2, "x1", &x1), 0);
      syltree::store_split(ctx, 1, x1, 0);
      no_pool(ctx);
      ctx->tgen->level_budget = 1;
      SylNodeTasks *root = nullptr;
      fresh_record(ctx, 1, &root);
      for (int32_t c = 0; c < 2; ++c) {
        ASSERT_EQ(kel530(ctx, 2 + c, 1, 0, 2, c, nullptr), 0);
        ASSERT_EQ(syl423(ctx, 2 + c, 0, nullptr, nullptr), 0);
        ASSERT_EQ(SylTaskNodeStackAdd(ctx, nullptr, 2 + c, 0, nullptr), 0);
      }
      int64_t record = 0, extra = 0;
      ASSERT_EQ(syl282(ctx, &record, &extra), 0);
      // The small pool's task budget (the planner's task bytes at the minimum plus the 65 bytes of
      // the request above the minimum): the listing's arrays of two nodes (about 2,216 bytes), one
      // record with its accounting and the 4,096 bytes a granted task must leave, with 400 to spare.
      const double minimum = 65536;
      const double one_task = static_cast<double>(record + 264 + 4096 + 400 + 2240);
      syltest::planner().minimum = minimum;
      syltest::planner().task = small ? one_task - 65 : 32768;
      const auto request = static_cast<int64_t>(1.001 * minimum);
      ctx->tgen->memory_size = small ? (request + 1023) / 1024 : 4000;
      ctx->tgen->engine_memory[0] = KEL_MEM_UNSET;
      ctx->tgen->engine_memory[1] = small ? ctx->tgen->memory_size * 1024 - request : 0;
      EXPECT_EQ(syl188(ctx, 0, 1, nullptr, &out.passes), 0);
      vekhost::clear_conditions();
      out.left = syltree::ngen(ctx, 2)->train_rows;
      out.right = syltree::ngen(ctx, 3)->train_rows;
    });
    syltest::planner() = syltest::Planner{};
    return out;
  };
  const Run small = run(true), large = run(false);
  EXPECT_EQ(small.passes, 2);
  EXPECT_EQ(large.passes, 1);
  EXPECT_EQ(small.left, 13);
  EXPECT_EQ(small.right, 17);
  EXPECT_EQ(large.left, 13);
  EXPECT_EQ(large.right, 17);
}

TEST(SylPassBuffer, BagFrequencyCountsWithoutAFrequencyVariable) {
  // A forest's bootstrap of a tree draws n = 30 rows with replacement: without a frequency variable
  // the weights the rows reach the root with must add up to the 30 draws, not to the rows drawn.
  Model m(3, 30);
  ASSERT_TRUE(m.step.logged("i=0\n")) << m.step.log;
  KelContext *ctx = m.ctx();
  in_frame([&] {
    ctx->tgen->model_kind = KEL_KIND_FOREST;
    ctx->tgen->stochastic_fraction = 1.0;
    KelForestSampler *sampler = nullptr;
    ASSERT_EQ(KelSallAllocAndInitIfNeeded(ctx, &sampler), 0);
    ASSERT_NE(sampler, nullptr);
    ASSERT_EQ(syl_rday_make_pool(ctx, nullptr, nullptr), 0);
    ASSERT_EQ(kel561(ctx->tree), 0);
    int64_t bytes = 0;
    ASSERT_EQ(SylDbu1BytesNeeded(ctx, 0, 1, 1, &bytes), 0);
    auto *b = static_cast<SylPassBuffer *>(syl_rday_take(ctx, bytes));
    ASSERT_EQ(SylDbu1Init(b, bytes, ctx, 0, 1, 1, 0), 0);
    ASSERT_EQ(b->sampler, static_cast<void *>(sampler));
    const int32_t ids[1] = {1}, plants[1] = {0};
    ASSERT_EQ(SylDbu1SetNeededNodes(b, ctx, 1, ids, plants, ctx), 0);
    std::vector<double> row(64, 0.0);
    double total = 0, largest = 0;
    int left_out = 0;
    for (int64_t j = 0; j < 30; ++j) {
      ASSERT_EQ(SylDbu1InitObs(b, ctx, j, 0, row.data()), 0);
      int32_t count = 0, *nodes = nullptr;
      double *weights = nullptr;
      const int rc = SylDbu1GetNodes(b, ctx, row.data(), &count, &nodes, &weights);
      ASSERT_TRUE(rc == 0 || rc == 1) << rc;
      if (rc == 1) {
        ++left_out;
        continue;
      }
      total += weights[0];
      largest = std::max(largest, weights[0]);
    }
    EXPECT_EQ(total, 30);
    EXPECT_GT(left_out, 0) << "a bootstrap of 30 leaves some rows out";
    EXPECT_GE(largest, 2);
    vekhost::clear_conditions();
  });
}

TEST(SylPassLoop, ByVariablePassesGiveTheStatisticsOfRowPasses) {
  // The root stacked for its statistics, once with the rows kept in memory (a pass over rows) and
  // once in the training data store (PERFORMANCE RAMBYVAR: the task's columns read as vectors):
  // the same rows, weight and class weights.  Rows r = 0..29 have y = r mod 2: 15 of each class.
  struct Root {
    double rows = -1, weight = -1;
    std::vector<double> classes;
  };
  const auto run = [](bool by_variable) {
    Root out;
    const std::string performance = by_variable ? " performance rambyvar;\n" : "";
    Step step(" data=kit.extra;\n target y / level=nominal;\n input x1 x2 x3 / level=interval;\n" + performance +
                  " interact;\n %put i=&syserr;\nquit;\n",
              "SYLVA", wide_table(3, 30));
    KelContext *ctx = step.ctx();
    EXPECT_NE(ctx, nullptr) << step.log;
    if (ctx == nullptr) return out;
    EXPECT_EQ(ctx->tgen->kel714_option == SYL_KEEP_STORE, by_variable) << step.log;
    in_frame([&] {
      stack_root_for_statistics(ctx);
      int64_t passes = 0;
      EXPECT_EQ(syl188(ctx, 0, 1, nullptr, &passes), 0) << vekhost::captured_log();
      EXPECT_EQ(ctx->tgen->task_stack_count, 0);
      vekhost::clear_conditions();
      const KelNgen *s = syltree::ngen(ctx, 1);
      out.rows = s->train_rows;
      out.weight = s->train_weight;
      void *stats = nullptr;
      ASSERT_EQ(kel155(syltree::node(ctx, 1), KEL_SUB_TARGET_STATS, 0, &stats), 0);
      double *w = nullptr;
      ASSERT_EQ(kel493(static_cast<KelClassNodeStats *>(stats), &w, nullptr, nullptr), 0);
      out.classes.assign(w, w + 2);
    });
    return out;
  };
  const Root rows = run(false), columns = run(true);
  EXPECT_EQ(rows.rows, 30);
  EXPECT_EQ(columns.rows, 30);
  EXPECT_EQ(columns.weight, rows.weight);
  EXPECT_EQ(rows.classes, (std::vector<double>{15, 15}));
  EXPECT_EQ(columns.classes, rows.classes);
}

TEST(SylVarPlan, NextTaskAndTheColumnsItReads) {
  // Nothing stacked: no task at once.  The root stacked for its statistics: kind 1 reads the target
  // alone, and the target and the frequency variable when there is one.
  for (bool weighted : {false, true}) {
    const std::string freq = weighted ? " freq x3;\n" : "";
    Step step(" data=kit.extra;\n target y / level=nominal;\n input x1 x2 / level=interval;\n" + freq +
                  " performance rambyvar;\n interact;\n %put i=&syserr;\nquit;\n",
              "SYLVA", wide_table(3, 30));
    KelContext *ctx = step.ctx();
    ASSERT_NE(ctx, nullptr) << step.log;
    in_frame([&] {
      no_pool(ctx);
      ctx->pass_pool = xmpools(v_global_gcb_anchor->task_handle, 0, 1 << 20);
      void *plan = nullptr;
      ASSERT_EQ(SylTasvAlloc(ctx, ctx, &plan), 0);
      EXPECT_EQ(syl_tasv_get_struct_ptr(plan), plan);
      EXPECT_EQ(SylTasvNext(plan, ctx), 1);
      stack_root_for_statistics(ctx);
      ctx->pass_pool = xmpools(v_global_gcb_anchor->task_handle, 0, 1 << 20);
      ASSERT_EQ(SylTasvAlloc(ctx, ctx, &plan), 0);
      ASSERT_EQ(SylTasvNext(plan, ctx), 0);
      int32_t node = 0, count = 0, *variables = nullptr;
      ASSERT_EQ(SylTasvGetVarList(plan, &node, 0, &count, &variables), 0);
      EXPECT_EQ(node, 1);
      int32_t y = 0, x3 = 0;
      ASSERT_EQ(kel651(ctx->variable_set, 1, "y", &y), 0);
      if (weighted) {
        ASSERT_EQ(kel651(ctx->variable_set, 2, "x3", &x3), 0);
      }
      const std::vector<int32_t> want = weighted ? std::vector<int32_t>{y, x3} : std::vector<int32_t>{y};
      EXPECT_EQ(std::vector<int32_t>(variables, variables + count), want);
      ASSERT_EQ(SylTasvFinish(plan, ctx), 0);
      EXPECT_EQ(SylTasvNext(nullptr, ctx), -342);
      vekhost::clear_conditions();
      EXPECT_EQ(xmpoold(ctx->pass_pool), 0);
      ctx->pass_pool = nullptr;
    });
  }
}

TEST(SylPassLoop, ByVariablePassesGiveTheLeafStatisticsOfRowPasses) {
  // The root split at x1 < 5 with both leaves stacked for their statistics; in the store the root's
  // rows are moved to the leaves first.  Rows r = 0..29 have x1 = (7r + 3) mod 11 and y = r mod 2:
  // 13 rows below 5 (7 of class 0), 17 not (8 of class 0).
  const auto run = [](bool by_variable) {
    std::vector<std::vector<double>> out;
    const std::string performance = by_variable ? " performance rambyvar;\n" : "";
    Step step(" data=kit.extra;\n target y / level=nominal;\n input x1 x2 x3 / level=interval;\n" + performance +
                  " interact;\n %put i=&syserr;\nquit;\n",
              "SYLVA", wide_table(3, 30));
    KelContext *ctx = step.ctx();
    EXPECT_NE(ctx, nullptr) << step.log;
    if (ctx == nullptr) return out;
    in_frame([&] {
      int32_t x1 = 0;
      ASSERT_EQ(kel651(ctx->variable_set, 2, "x1", &x1), 0);
      syltree::store_split(ctx, 1, x1, 0);
      no_pool(ctx);
      ctx->tgen->level_budget = 1;
      SylNodeTasks *root = nullptr;
      fresh_record(ctx, 1, &root);
      for (int32_t c = 0; c < 2; ++c) ASSERT_EQ(kel530(ctx, 2 + c, 1, 0, 2, c, nullptr), 0);
      if (by_variable) {
        syltree::ngen(ctx, 1)->first_child_id = 2;
        int32_t first = 0;
        ASSERT_EQ(KelDbudWrap(ctx, 1, 0, &first), 0);
        ASSERT_EQ(first, 2);
      }
      for (int32_t c = 0; c < 2; ++c) {
        ASSERT_EQ(syl423(ctx, 2 + c, 0, nullptr, nullptr), 0);
        ASSERT_EQ(SylTaskNodeStackAdd(ctx, nullptr, 2 + c, 0, nullptr), 0);
      }
      int64_t passes = 0;
      EXPECT_EQ(syl188(ctx, 0, 1, nullptr, &passes), 0) << vekhost::captured_log();
      EXPECT_EQ(ctx->tgen->task_stack_count, 0);
      vekhost::clear_conditions();
      for (int32_t c = 0; c < 2; ++c) {
        const KelNgen *n = syltree::ngen(ctx, 2 + c);
        void *stats = nullptr;
        ASSERT_EQ(kel155(syltree::node(ctx, 2 + c), KEL_SUB_TARGET_STATS, 0, &stats), 0);
        double *w = nullptr;
        ASSERT_EQ(kel493(static_cast<KelClassNodeStats *>(stats), &w, nullptr, nullptr), 0);
        out.push_back({n->train_rows, n->train_weight, w[0], w[1]});
      }
    });
    return out;
  };
  const auto rows = run(false), columns = run(true);
  const std::vector<std::vector<double>> want = {{13, 13, 7, 6}, {17, 17, 8, 9}};
  EXPECT_EQ(rows, want);
  EXPECT_EQ(columns, want);
}

// The root's statistics task listed and ended at once, with no row fed: its end finds no weight
// (`syl285` answers 1).  Kind 1 takes that answer as "the node is done"; the gatm kind passes it on,
// and the pass must not read it as "no work left" nor as success.
TEST(SylPassEnd, APositiveAnswerOfATaskEndIsAFailure) {
  const auto end_unfed = [](int32_t kind, std::string *text) {
    Model m(3, 30, "SYLVA");
    KelContext *ctx = m.ctx();
    int rc = 12345;
    in_frame([&] {
      stack_root_for_statistics(ctx);
      ASSERT_EQ(syl_rday_make_pool(ctx, nullptr, nullptr), 0);
      int64_t budget = 0, bytes = 0;
      ASSERT_EQ(syl_rday_task_budget(ctx, &budget), 0);
      ASSERT_EQ(syl261(&bytes), 0);
      auto *list = static_cast<SylTaskList *>(syl_rday_take(ctx, bytes));
      ASSERT_NE(list, nullptr);
      ASSERT_EQ(syl267(list, bytes, ctx->variable_set, ctx, 1, budget), 0);
      int64_t taken = 0;
      ASSERT_EQ(syl269(list, ctx, 0, 1, nullptr, &taken), 0);
      ASSERT_NE(list->first, nullptr);
      ASSERT_EQ(list->first->kind, SYL_KIND_NODE_STATS);
      ASSERT_EQ(list->first->node_id, 1);
      list->first->kind = kind;  // both kinds keep the same record
      vekhost::clear_conditions();
      rc = syl262(ctx, list);
      for (const auto &c : vekhost::pending_conditions()) *text += vekhost::condition_text(c) + "\n";
      vekhost::clear_conditions();
    });
    return rc;
  };
  std::string text;
  EXPECT_EQ(end_unfed(SYL_KIND_NODE_STATS, &text), 0) << text;
  text.clear();
  EXPECT_EQ(end_unfed(SYL_KIND_GATM_STATS, &text), -387);
  EXPECT_NE(text.find("the end of a task of kind 2 on node 1 answered 1"), std::string::npos) << text;

  // Which answers become the failure: positive ones below the host statuses.
  SylTask entry{nullptr, nullptr, 7, 0, 0, SYL_KIND_WORTH, nullptr};
  const struct {
    int answer, given;
  } cases[] = {{0, 0}, {1, -387}, {58, -387}, {113, -387}, {165, -387}, {166, 166}, {382, 382}, {-374, -374}};
  for (const auto &c : cases) {
    EXPECT_EQ(syl_task_end_failure(&entry, c.answer), c.given) << c.answer;
    vekhost::clear_conditions();
  }
}

// A tree grown by variable on one thread and on several: the split searches of a node's inputs,
// fed together on threads, give the tree of one input at a time (the saved model and rules, every
// cut and worth to the last digit).  Nodes below the root hold 1,000 rows or more, so that their
// searches go together; the digest is that of the tree before they did.
TEST(SylPassLoop, ByVariableSearchesFedTogetherGiveTheTreeOfOneAtATime) {
  std::ostringstream table;
  table << "y,x1,x2,x3,x4,x5,x6,c1\n";
  uint64_t state = 12345;
  const auto next = [&state]() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  char buf[48];
  for (int i = 0; i < 8000; ++i) {
    double x[6];
    for (double &v : x) v = std::floor(next() * 200) / 10 - 10;  // ties: 200 values
    const int c = static_cast<int>(next() * 5);
    const double f = 0.8 * (x[0] > 2) - 0.6 * (x[1] < -3) + 0.05 * x[2] + 0.4 * (c == 2) - 0.2;
    table << (next() < 1 / (1 + std::exp(-f)) ? 1 : 0);
    for (double v : x) {
      if (next() < 0.02) {
        table << ',';
        continue;
      }
      std::snprintf(buf, sizeof buf, ",%.1f", v);
      table << buf;
    }
    table << ',' << static_cast<char>('A' + c) << '\n';
  }
  TempDir dir;
  std::ofstream(dir.path / "gen.csv") << table.str();
  const std::string program = "libname g '" + dir.path.string() +
                              "';\nproc sylva data=g.gen criterion=gini maxbranch=2 maxdepth=4 leafsize=5 "
                              "splitsize=10 maxsurrogates=0;\n target y / level=binary;\n"
                              " input x1 x2 x3 x4 x5 x6 / level=interval;\n input c1 / level=nominal;\n"
                              " performance rambyvar;\n interact;\n train;\n save model=g.tree rules=g.rules;\n"
                              "run;\nquit;\n";
  const auto slurp = [](const std::filesystem::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const std::string threads_before = vekhost::get_option("THREADS");
  std::string trees[2];
  long long pool_used[2] = {0, 0};
  for (int many = 0; many < 2; ++many) {
    vekhost::set_option("THREADS", many ? "YES" : "NO");
    vekhost::clear_captured();
    const vekhost::ProgramResult r = vekhost::run_program(program, "together.vek");
    const std::string log = vekhost::captured_log();
    ASSERT_EQ(r.errors, 0) << log;
    ASSERT_NE(log.find("NOTE: TRAIN added"), std::string::npos) << log;
    // The searches fed together hold their tables in the pool at once.
    const size_t note = log.find("The training used at most ");
    ASSERT_NE(note, std::string::npos) << log;
    pool_used[many] = std::atoll(log.c_str() + note + 26);
    trees[many] = slurp(dir.path / "tree.csv") + slurp(dir.path / "rules.csv");
  }
  vekhost::set_option("THREADS", threads_before);
  EXPECT_GT(trees[0].size(), 2000u);
  EXPECT_TRUE(trees[1] == trees[0]) << "one thread and many";
  EXPECT_GT(pool_used[1], pool_used[0]) << "the searches of a node fed together on several threads";
  uint64_t h = 1469598103934665603ull;
  for (unsigned char ch : trees[0]) h = (h ^ ch) * 1099511628211ull;
  EXPECT_EQ(h, 0x4f7a8071b431076bull) << "digest 0x" << std::hex << h;
}

// A forest under a memory size whose node samples fill the training pool: the end of a pass
// finishes the searches one by one while the samples not yet searched are held, and a search the
// pool cannot give its work area goes back to a later pass, which keeps room beside the samples.
// Before, each of these memory sizes stopped with the host's "Out of memory" in the middle of a
// split search; now the forest is trained, the same on one thread and on many, and it classifies
// its training rows about as well as the forest of a memory size that holds a pass's nodes (the
// order its nodes draw their inputs in, which the passes decide, differs).
TEST(SylPassPlan, ForestSearchesAPoolCannotHoldGoToALaterPass) {
  TempDir dir;
  growtable::Generator g("%.6g");
  growtable::write_rows(g, (dir.path / "train.csv").string(), 5000);
  std::string intervals, nominals;
  for (int j = 1; j <= growtable::kIntervals; ++j) intervals += " x" + std::to_string(j);
  for (int j = 1; j <= growtable::kNominals; ++j) nominals += " c" + std::to_string(j);
  const auto train = [&](const char *memsize, const char *threads) {
    vekhost::set_option("THREADS", threads);
    const std::string program = "libname b '" + dir.path.string() +
                                "';\nproc forest data=b.train maxtrees=10 maxdepth=10 ninputs=7 leafsize=5"
                                " criterion=gini seed=1;\n performance ram memsize=" + memsize +
                                ";\n target y / level=binary;\n input" + intervals + " / level=interval;\n input" +
                                nominals + " / level=nominal;\n score data=b.train out=b.scored;\nrun;\nquit;\n";
    vekhost::clear_captured();
    const vekhost::ProgramResult r = vekhost::run_program(program, "fill.vek");
    const std::string log = vekhost::captured_log();
    EXPECT_EQ(r.last_status, 0) << memsize << " threads=" << threads << "\n" << log;
    EXPECT_EQ(log.find("Out of memory"), std::string::npos) << memsize << " threads=" << threads << "\n" << log;
    EXPECT_NE(log.find("NOTE: The model has 10 trees"), std::string::npos) << memsize << "\n" << log;
    return syltest::slurp(dir.path / "scored.csv");
  };
  // The share of the training rows the scored table's decision I_y gets wrong.
  const auto misclassified = [](const std::string &scored) {
    std::istringstream in(scored);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> names;
    for (std::istringstream h(line); std::getline(h, line, ',');) names.push_back(line);
    const auto column = [&](const char *name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    const auto decision = column("I_y"), target = column("y");
    int rows = 0, wrong = 0;
    while (std::getline(in, line)) {
      std::vector<std::string> cells;
      for (std::istringstream c(line); std::getline(c, line, ',');) cells.push_back(line);
      ++rows;
      wrong += cells.at(static_cast<size_t>(decision)) != cells.at(static_cast<size_t>(target));
    }
    return rows > 0 ? static_cast<double>(wrong) / rows : 1.0;
  };
  const std::string threads_before = vekhost::get_option("THREADS");
  std::vector<std::string> small;
  for (const char *memsize : {"8M", "9M"}) {
    small.push_back(train(memsize, "NO"));
    EXPECT_EQ(train(memsize, "YES"), small.back()) << memsize;
  }
  const double roomy = misclassified(train("64M", "NO"));
  EXPECT_LT(roomy, 0.15);
  for (const std::string &scored : small) EXPECT_NEAR(misclassified(scored), roomy, 0.03);
  vekhost::set_option("THREADS", threads_before);
}

// A forest's batch whose passes hold the nodes of one tree after passes that held several (a
// training pool that holds few nodes a pass): each tree remembers where its rows' walks ended in
// a slot of its own, the one tree of such a pass too.  Before, that tree's walks went into the
// first tree's slot, and a later pass walked the first tree's rows from the other tree's nodes,
// feeding them to that tree's node samples a second time (a sample sized for 30 rows given 36:
// module error 388).  The forest now trains, the same on one thread and on many.
TEST(SylPassPlan, ForestPassOfOneTreeRemembersItsOwnWalks) {
  std::istringstream in(syltest::slurp(std::string(VEK_SOURCE_DIR) + "/examples/data/diabetes.csv"));
  std::string rows, line;
  for (int i = 0; i <= 120 && std::getline(in, line); ++i) rows += line + "\n";
  const std::string threads_before = vekhost::get_option("THREADS");
  for (const double size : {2e4, 2.1e4}) {
    syltest::planner().minimum = size;
    syltest::planner().sufficient = size;
    syltest::planner().task = 0.85 * size;
    std::string scored[2];
    for (int many = 0; many < 2; ++many) {
      vekhost::set_option("THREADS", many ? "YES" : "NO");
      Step s(" data=kit.t maxtrees=4 maxdepth=3 seed=3;\n target progression / level=interval;\n"
             " input age bmi bp s5 / level=interval;\n score data=kit.t out=kit.scored;\nrun;\nquit;\n",
             "FOREST", "", "", {{"t", rows}});
      EXPECT_EQ(s.ended.status, 0) << size << "\n" << s.log;
      EXPECT_EQ(s.log.find("Module error"), std::string::npos) << size << "\n" << s.log;
      scored[many] = syltest::slurp((s.dir / "scored.csv").string());
    }
    EXPECT_FALSE(scored[0].empty()) << size;
    EXPECT_EQ(scored[1], scored[0]) << size;
  }
  syltest::planner() = syltest::Planner{};
  vekhost::set_option("THREADS", threads_before);
}
