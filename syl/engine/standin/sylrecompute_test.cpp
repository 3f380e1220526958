// Training steps and recomputations checked around stand-ins for the data-pass loop and the node
// task records: which leaves are bound with which request, what is stacked when the pass runs, the
// node list and the subtree selection set aside and put back, the notes, and the undo of a TRAIN that
// grew nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kel/rules/kelrule.h"
#include "kel/tree/keldo.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine_testutil.h"

namespace {

struct Bound {
  int32_t request, start, generation;
};

// What the stand-ins saw.
struct Seen {
  int grow = 0;              // node ids the pass creates
  int64_t passes = 0;        // passes it counts
  int records_made = 0;      // syl423
  int statistics_rebuilt = 0;  // syl283
  std::vector<int32_t> records_for_plants;  // syl318 calls
  std::map<int32_t, Bound> bound;           // node id -> last request
  std::vector<std::vector<int32_t>> stacked;  // the node stack at each pass
  std::vector<std::vector<int32_t>> pass_plants;
  std::vector<int32_t> pass_first_plant;
  std::vector<int32_t> node_list_at_pass;   // the run extension's node-list count when the pass ran
  std::vector<int32_t> leaves_at_pass;      // the leaves of the current plant's view then
};
Seen &seen() {
  static Seen s;
  return s;
}

// The stand-in record of a node: its node's statistics, which carry the id.
struct FakeTasks {
  int32_t node;
};
std::map<int32_t, FakeTasks> &records() {
  static std::map<int32_t, FakeTasks> r;
  return r;
}

}  // namespace

int syl423(KelContext *, int32_t node, int32_t, KelNode *, SylNodeTasks **out) {
  ++seen().records_made;
  FakeTasks &t = records()[node];
  t.node = node;
  if (out != nullptr) *out = reinterpret_cast<SylNodeTasks *>(&t);
  return 0;
}

int syl325(SylNodeTasks *tasks, int32_t request, int32_t start, KelVariableSet *, int32_t, int32_t generation) {
  const auto *t = reinterpret_cast<FakeTasks *>(tasks);
  seen().bound[t->node] = Bound{request, start, generation};
  return 0;
}

int syl327(SylNodeTasks *, int32_t, double) { return 0; }

// Entries of the node task record that the statement handlers linked here (SETRULE, the history
// records) name; nothing here calls them.
SylNodeTasks *syl_tnod_get_ptr(void *record) { return static_cast<SylNodeTasks *>(record); }
int syl305(SylNodeTasks *, int32_t) { return 0; }
int syl310(SylNodeTasks *, double *, int16_t *, int32_t *, int32_t *, int32_t *) { return 0; }
// And that the gatm training (reached from the dispatch by model kind) names.
int syl309(SylNodeTasks *, int32_t) { return 0; }
int syl314(SylNodeTasks *, int32_t, int32_t *state) {
  *state = 0;
  return 0;
}

int syl318(KelContext *, int32_t node) {
  seen().records_for_plants.push_back(node);
  return 0;
}

int syl283(KelContext *, int32_t) {
  ++seen().statistics_rebuilt;
  return 0;
}

int syl188(KelContext *ctx, int32_t first, int32_t count, const int32_t *plants, int64_t *passes) {
  Seen &s = seen();
  std::vector<int32_t> stacked;
  for (const KelNgen *n = ctx->tgen->task_stack_head; n != nullptr; n = n->stack_next) stacked.push_back(n->node_id);
  s.stacked.push_back(stacked);
  s.pass_first_plant.push_back(first);
  s.pass_plants.emplace_back(plants != nullptr ? std::vector<int32_t>(plants, plants + count) : std::vector<int32_t>{});
  const SylRunExtension *x = syl_run_extension(ctx);
  s.node_list_at_pass.push_back(x != nullptr ? x->node_list_count : -1);
  int32_t nodes = 0, leaves = 0;
  kel962(ctx, &nodes, &leaves);
  s.leaves_at_pass.push_back(leaves);
  // The stack is worked off; the tree grows by the ids asked for.
  while (ctx->tgen->task_stack_head != nullptr)
    SylTaskNodeStackDelete(ctx, nullptr, ctx->tgen->task_stack_head->node_id, 0, ctx->tgen->task_stack_head);
  ctx->tgen->largest_id += s.grow;
  if (passes != nullptr) *passes += s.passes;
  return 0;
}

namespace {
using syltest::Frame;

void reset() {
  seen() = Seen{};
  records().clear();
}

int32_t *node_list(std::initializer_list<int32_t> ids) {
  auto *list = static_cast<int32_t *>(vmalcp_handler(v_global_gcb_anchor->proc_pool, 8 * ids.size() + 8, 8196));
  int32_t k = 0;
  for (int32_t id : ids) list[k++] = id;
  return list;
}

std::string log_after(const std::function<void()> &f) {
  vekhost::clear_captured();
  f();
  return vekhost::captured_log();
}

TEST(SylBind, LeavesBelowTheStartNodesGetTheRequestTheOthersNine) {
  struct Case {
    int32_t request;
    std::vector<int32_t> start_nodes;
    std::vector<int32_t> requested;  // leaves bound with the request (and stacked)
    int32_t start;
  } cases[] = {
      {10, {}, {3, 4, 5, 6}, 7},       // ordinary training: every leaf, the new-depth limit
      {10, {1}, {3, 4, 5, 6}, 7},      // the root listed: every leaf, nothing marked
      {8, {2}, {5, 6}, 1},             // below node 2 only
      {8, {5, 3}, {3, 5}, 1},
      {1, {4}, {4}, 0},
  };
  for (const Case &c : cases) {
    Frame f([&](KelContext *ctx) {
      reset();
      syltest::build_small_tree(ctx);
      ASSERT_EQ(syl626(ctx, nullptr), 0);
      SylRunExtension *x = syl_run_extension(ctx);
      ctx->tgen->maximum_new_depth = 7;
      ctx->tgen->growth_change_count = 3;
      if (!c.start_nodes.empty()) {
        x->node_list = static_cast<int32_t *>(
            vmalcp_handler(v_global_gcb_anchor->proc_pool, 4 * static_cast<int64_t>(c.start_nodes.size()), 8196));
        std::memcpy(x->node_list, c.start_nodes.data(), 4 * c.start_nodes.size());
        x->node_list_count = static_cast<int32_t>(c.start_nodes.size());
      }
      ASSERT_EQ(syl_rday_train_bind(ctx, c.request, -1), 0);
      EXPECT_EQ(x->node_list, nullptr);
      EXPECT_EQ(x->node_list_count, 0);
      std::vector<int32_t> requested, stacked;
      for (const auto &[id, b] : seen().bound) {
        EXPECT_EQ(b.generation, 3);
        if (b.request == c.request) {
          requested.push_back(id);
          EXPECT_EQ(b.start, c.start) << id;
        } else {
          EXPECT_EQ(b.request, 9) << id;
          EXPECT_EQ(b.start, 0);
        }
      }
      EXPECT_EQ(seen().bound.size(), 4u) << "every leaf gets a request, no inner node";
      EXPECT_EQ(requested, c.requested) << c.request;
      for (const KelNgen *n = ctx->tgen->task_stack_head; n != nullptr; n = n->stack_next) {
        stacked.push_back(n->node_id);
        EXPECT_FALSE(n->ngen_flags & KEL_NGEN_MARKED) << "marks are cleared as leaves are bound";
      }
      std::sort(stacked.begin(), stacked.end());
      EXPECT_EQ(stacked, c.requested);
    });
  }
}

TEST(SylBind, SingleTreeStepNotesPassesAndPeakOnlyWhenNodesGrew) {
  struct Case {
    int32_t request;
    int grow;
    int64_t passes;
    int rc;
    bool passes_noted, peak_noted;
  } cases[] = {
      {10, 6, 3, 0, true, true},
      {10, 6, 0, 0, false, true},   // work without a pass: no pass note
      {10, 0, 2, 1, false, false},  // nothing grew
      {8, 2, 1, 0, true, false},    // a request other than 10: no peak note
  };
  for (const Case &c : cases) {
    Frame f([&](KelContext *ctx) {
      reset();
      syltest::build_small_tree(ctx);
      seen().grow = c.grow;
      seen().passes = c.passes;
      ctx->pass_pool_peak = 777;
      const std::string log = log_after([&] { EXPECT_EQ(syl191(ctx, c.request, -1), c.rc); });
      EXPECT_EQ(log.find("NOTE: The training read the data in " + std::to_string(c.passes) + " passes.") !=
                    std::string::npos,
                c.passes_noted)
          << log;
      EXPECT_EQ(log.find("NOTE: The training used at most 777 bytes of the training pool.") != std::string::npos,
                c.peak_noted)
          << log;
      EXPECT_EQ((ctx->tgen->flag_word2 & SYL_F2_NODES_CREATED) != 0, c.rc == 0);
      ASSERT_EQ(seen().pass_first_plant.size(), 1u);
      EXPECT_EQ(seen().pass_first_plant[0], ctx->tgen->current_plant);
    });
  }
}

// A saved iris tree (grown by the batch procedure) read with INMODEL=.
struct SavedIris {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("sylfront_" + std::to_string(::getpid()));
  std::unique_ptr<syltest::Step> step;
  SavedIris() {
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    const std::string src = VEK_SOURCE_DIR;
    fs::copy_file(src + "/kel/store/testdata/iris.csv", dir / "model.csv", fs::copy_options::overwrite_existing);
    fs::copy_file(src + "/kel/store/testdata/iris.schema", dir / "model.schema", fs::copy_options::overwrite_existing);
    step = std::make_unique<syltest::Step>(" inmodel=kit.model;\nquit;\n");
  }
};

TEST(SylTrainStatement, NotesNewNodesOrUndoesTheStep) {
  SavedIris s;
  KelContext *ctx = s.step->ctx();
  vekhost::run_in_frame([&] {
    ASSERT_EQ(kel736(ctx), 0);
    for (int grow : {0, 6}) {
      reset();
      seen().grow = grow;
      int32_t nodes = 0, leaves = 0;
      ASSERT_EQ(kel962(ctx, &nodes, &leaves), 0);
      const std::string log = log_after([&] { EXPECT_EQ(syl582(ctx), 0); });
      EXPECT_EQ(seen().bound.size(), static_cast<size_t>(leaves)) << "every leaf trained";
      if (grow > 0) {
        EXPECT_NE(log.find("NOTE: TRAIN added 6 nodes."), std::string::npos) << log;
        EXPECT_EQ(log.find("grew no node"), std::string::npos) << log;
      } else {
        EXPECT_NE(log.find("NOTE: TRAIN grew no node; the tree and its history are as they were."), std::string::npos)
            << log;
        EXPECT_EQ(kel069(ctx, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1) << "nothing left to undo";
        int32_t after = 0;
        ASSERT_EQ(kel962(ctx, &after, &leaves), 0);
        EXPECT_EQ(after, nodes);
      }
    }
    vekhost::clear_conditions();
  });
}

// SPLIT with the user's rule applies it again below the node (request 5): a pass that creates no
// node is noted (600/125, a warning); one that does is not.  SPLIT of a leaf without rules grows it
// anew as an edit, taken back when nothing grew.
TEST(SylSplitStatement, RegrowsWithTheRuleAndNotesWhenNothingGrew) {
  struct Case {
    const char *statement;
    int grow;
    int32_t request;    // the request leaf 5 was bound with
    const char *code;   // SYSERR after SPLIT
    bool noted;         // 600/125
  };
  const Case cases[] = {
      {" split node=5 var=petal_width / 1.7;\n", 0, 5, "s=4", true},
      {" split node=5 var=petal_width / 1.7;\n", 2, 5, "s=0", false},
      {" split node=5;\n", 0, 10, "s=4", true},
  };
  for (const Case &c : cases) {
    reset();
    seen().grow = c.grow;
    syltest::put_saved_iris();
    syltest::Step step(std::string(" inmodel=kit.model data=kit.iris;\n interact largest;\n") + c.statement +
                       " %put s=&syserr;\nquit;\n");
    EXPECT_NE(step.log.find(c.code), std::string::npos) << c.statement << step.log;
    EXPECT_EQ(step.log.find("No node was grown below node 5.") != std::string::npos, c.noted) << step.log;
    ASSERT_EQ(seen().bound.count(5), 1u) << c.statement;
    EXPECT_EQ(seen().bound[5].request, c.request) << c.statement;
    if (c.request == 10) {
      // The edit recorded before the growth is taken back: nothing is left to undo.
      vekhost::run_in_frame([&] { EXPECT_EQ(kel069(step.ctx(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1); });
    }
  }
}

// Request 7 on several leaves that hold rules binds one: the leaf of the greatest worth, the first in
// the tree's node order among equal worths; the others keep request 9.  The rules are copies of the splits of
// the saved iris tree put on its leaves.
TEST(SylBind, RequestSevenBindsTheLeafOfTheGreatestWorth) {
  SavedIris s;
  KelContext *ctx = s.step->ctx();
  SylRunExtension *x = syl_run_extension(ctx);
  vekhost::run_in_frame([&] {
    std::vector<int32_t> leaves, splits;
    for (int32_t at = 0;;) {
      KelNode *n = nullptr;
      ASSERT_EQ(kel540(ctx->tree, at, KEL_WALK_PRE, 0, &at, &n, nullptr), 0);
      if (at == 0) break;
      KelNgen *g = nullptr;
      ASSERT_EQ(kel160(n, &g), 0);
      (g->child_count > 0 ? splits : leaves).push_back(at);
    }
    std::sort(leaves.begin(), leaves.end());
    ASSERT_GE(leaves.size(), 3u);
    ASSERT_GE(splits.size(), 2u);
    auto rule_of = [&](int32_t id, double *worth) {
      KelNode *n = nullptr;
      EXPECT_EQ(kel_tgen_node(ctx->tree, id, -1, &n, nullptr), 0);
      void *rule = nullptr;
      EXPECT_EQ(kel155(n, KEL_SUB_RULES, 0, &rule), 0);
      EXPECT_EQ(kel106(static_cast<const KelRule *>(rule), worth, 0), 0);
      return rule;
    };
    double w0 = 0, w1 = 0;
    void *r0 = rule_of(splits[0], &w0), *r1 = rule_of(splits[1], &w1);
    ASSERT_GT(w0, 0);
    ASSERT_GT(w1, 0);
    ASSERT_NE(w0, w1);
    // Leaves a, b, c in node order: a and c get the greater worth, b the smaller.
    const int32_t a = leaves[0], b = leaves[1], c = leaves[2];
    void *greater = w0 > w1 ? r0 : r1, *smaller = w0 > w1 ? r1 : r0;
    for (const auto &[id, rule] : {std::pair{a, greater}, std::pair{b, smaller}, std::pair{c, greater}}) {
      KelNode *n = nullptr;
      ASSERT_EQ(kel_tgen_node(ctx->tree, id, -1, &n, nullptr), 0);
      ASSERT_EQ(kel171(n, KEL_SUB_RULES, rule, nullptr), 0);
    }
    // Ties go to the leaf met first in the tree's node order (kel548's).
    std::vector<int32_t> order;
    for (int32_t at = 0;;) {
      KelNode *n = nullptr;
      if (kel548(ctx->tree, at, &at, &n) != 0 || at == 0) break;
      order.push_back(at);
    }
    const int32_t first = std::find(order.begin(), order.end(), a) < std::find(order.begin(), order.end(), c) ? a : c;
    struct Case {
      std::vector<int32_t> listed;
      int32_t chosen;
    } cases[] = {{{b, c}, c}, {{c, a}, first}, {{a, b, c}, first}, {{b, a}, a}, {{b}, b}};
    for (const Case &k : cases) {
      reset();
      x->node_list = static_cast<int32_t *>(
          vmalcp_handler(v_global_gcb_anchor->proc_pool, 4 * static_cast<int64_t>(k.listed.size()), 8196));
      for (size_t i = 0; i < k.listed.size(); ++i) x->node_list[i] = k.listed[i];
      x->node_list_count = static_cast<int32_t>(k.listed.size());
      ASSERT_EQ(syl_rday_train_bind(ctx, 7, -1), 0);
      for (const auto &[id, bound] : seen().bound)
        EXPECT_EQ(bound.request, id == k.chosen ? 7 : 9) << "leaf " << id << ", chosen " << k.chosen;
      ASSERT_EQ(ctx->tgen->task_stack_count, 1);
      EXPECT_EQ(ctx->tgen->task_stack_head->node_id, k.chosen);
      SylTaskNodeStackDelete(ctx, nullptr, k.chosen, -1, nullptr);
    }
    vekhost::clear_conditions();
  });
}

TEST(SylRecompute, EveryLeafInOnePassWithTheWholeTreeInView) {
  SavedIris s;
  KelContext *ctx = s.step->ctx();
  SylRunExtension *x = syl_run_extension(ctx);
  ASSERT_NE(x, nullptr);
  vekhost::run_in_frame([&] {
    int32_t nodes = 0, whole = 0;
    ASSERT_EQ(kel962(ctx, &nodes, &whole), 0);
    ASSERT_GT(whole, 2);
    for (int32_t mode : {2, 0}) {
      reset();
      x->recompute_mode = mode;
      ASSERT_EQ(kel551(ctx, 2), 0);  // a smaller subtree selected
      x->node_list = node_list({1});
      x->node_list_count = 1;
      ASSERT_EQ(syl_min_recompute_train_tree(ctx), 0) << vekhost::captured_log();
      const Seen &v = seen();
      EXPECT_EQ(v.records_for_plants, std::vector<int32_t>{INT32_MIN});
      ASSERT_EQ(v.stacked.size(), 1u) << "one pass";
      EXPECT_EQ(v.stacked[0].size(), static_cast<size_t>(whole)) << "every leaf of the whole tree";
      EXPECT_EQ(v.leaves_at_pass[0], whole) << "the selection widened while the pass runs";
      EXPECT_EQ(v.node_list_at_pass[0], 0) << "the node list set aside";
      for (const auto &[id, b] : v.bound) EXPECT_EQ(b.request, 1) << id;
      EXPECT_EQ(v.bound.size(), static_cast<size_t>(whole));
      EXPECT_EQ(v.statistics_rebuilt, mode == 2 ? 1 : 0);
      int32_t leaves = 0;
      ASSERT_EQ(kel962(ctx, &nodes, &leaves), 0);
      EXPECT_EQ(leaves, 2) << "the selection put back";
      EXPECT_EQ(x->node_list_count, 1) << "the node list put back";
      vmfree_handler(v_global_gcb_anchor->proc_pool, x->node_list, -1, 0);
      x->node_list = nullptr;
      x->node_list_count = 0;
    }
  });
}

TEST(SylRecompute, PrepLeafStatsFromANode) {
  Frame f([](KelContext *ctx) {
    reset();
    syltest::build_small_tree(ctx);
    ASSERT_EQ(SylMinPrepLeafStats(ctx, 2), 0);
    std::vector<int32_t> stacked;
    for (const KelNgen *n = ctx->tgen->task_stack_head; n != nullptr; n = n->stack_next) {
      stacked.push_back(n->node_id);
      EXPECT_FALSE(n->ngen_flags & KEL_NGEN_STATS_DONE);
    }
    std::sort(stacked.begin(), stacked.end());
    EXPECT_EQ(stacked, (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(seen().bound.size(), 2u);
  });
}

// A grouping model of three plants, each the tree of one input: plant 0 split (input 1), plants 1
// and 2 root only (inputs 2, 3).  While the map is refreshed only split plants count, so one entry of
// the three is flagged: the pass gets that one plant, and the two root-only trees get the reference
// tree's root statistics.
TEST(SylRecompute, GroupingPassGetsTheListedPlantsOnly) {
  Frame f([](KelContext *ctx) {
    reset();
    ASSERT_EQ(KelTreeAllocPlants(ctx, 3, KEL_KIND_GROUPING_FOREST), 0);
    syltest::build_small_tree(ctx);
    ASSERT_EQ(syl626(ctx, nullptr), 0);
    SylRunExtension *x = syl_run_extension(ctx);
    x->recompute_mode = 2;
    KelTgen *g = ctx->tgen;
    g->model_kind = KEL_KIND_GROUPING_FOREST;
    g->training_observations = 20;
    g->data_totals[KEL_TOTAL_FREQUENCY] = 25;
    for (int32_t p = 1; p <= 2; ++p) {
      int32_t made = -1;
      ASSERT_EQ(kel55a(ctx, &made), 0);
      ASSERT_EQ(made, p);
    }
    for (int32_t p = 0; p <= 2; ++p) {
      const char name[2] = {static_cast<char>('A' + p), '\0'};
      int32_t v = -1;
      ASSERT_GE(KelVsetGetIdOrRegister(ctx, 1, name, 0, &v), 0);
      KelTrov *ov = nullptr;
      ASSERT_EQ(kel559(ctx, p), 0);
      ASSERT_EQ(kel198(ctx->tree, &ov), 0);
      ov->plant_variable = v;
    }
    ASSERT_EQ(kel559(ctx, 0), 0);
    KelNgen *root = nullptr;
    ASSERT_EQ(kel_tgen_node(ctx->tree, 1, 0, nullptr, &root), 0);
    root->train_rows = 20;  // no weight: the goodness of this unsplit fixture is not computed
    const int rc = syl_min_recompute_train_grping(ctx);
    ASSERT_EQ(rc, 0) << vekhost::captured_log();
    ASSERT_EQ(seen().pass_plants.size(), 1u);
    EXPECT_EQ(seen().pass_first_plant[0], -1);
    EXPECT_EQ(seen().pass_plants[0], std::vector<int32_t>{0}) << "the plants listed, not the map's entries";
    EXPECT_EQ(seen().stacked[0].size(), 4u) << "the leaves of plant 0";
    EXPECT_EQ(seen().statistics_rebuilt, 1);
    EXPECT_FALSE(g->flag_word5 & 0x40) << "the refresh bit as it was";
    EXPECT_EQ(g->current_plant, 0) << "the reference plant selected";
    for (int32_t p = 1; p <= 2; ++p) {
      KelTrov *ov = nullptr;
      ASSERT_EQ(kel559(ctx, p), 0);
      ASSERT_EQ(kel198(ctx->tree, &ov), 0);
      KelNgen *r = nullptr;
      ASSERT_EQ(kel_tgen_node(ctx->tree, ov->root_id, p, nullptr, &r), 0);
      EXPECT_EQ(r->train_rows, 20) << p;
      EXPECT_EQ(ov->train_count, 20) << p;
      EXPECT_EQ(ov->train_weight, 25) << p;
    }
  });
}

TEST(SylTrainOneTree, TrainsFromTheTrainingInputAndReleasesIt) {
  syltest::Step s(" data=kit.train;\n target y;\n input a b;\nquit;\n");
  KelContext *ctx = s.ctx();
  vekhost::run_in_frame([&] {
    ASSERT_EQ(syl_min_end_initialization(ctx), 0);
    for (int grow : {2, 0}) {
      reset();
      seen().grow = grow;
      ctx->pass_pool_peak = 99;
      const std::string log = log_after([&] { EXPECT_EQ(kel991(ctx), grow > 0 ? 0 : 1); });
      EXPECT_EQ(ctx->train_input, nullptr) << "the training input released";
      EXPECT_EQ(seen().pass_first_plant.size(), 1u);
      EXPECT_EQ(log.find("NOTE: The training used at most 99 bytes") != std::string::npos, grow > 0) << log;
    }
  });
}

}  // namespace
