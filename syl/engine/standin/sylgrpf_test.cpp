// Grouping-forest training in batches of plants around the pass loop: the executable wraps syl188
// (link option --wrap), so that a test sees every batch of plants the training hands it and can let
// it run or answer that it grew nothing.  The grouping task (kind 8) runs against a grouped model
// of the test's own: the model's scoring, columns and split search are wrapped too.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kel/assess/kelv2p.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltq.h"
#include "syl/front/sylfront_testutil.h"
#include "syl/tasks/sylglmif.h"
#include "syl/tasks/syltgrp.h"
#include "syl/tasks/syltsmp.h"

namespace {

struct PassLoop {
  std::vector<std::vector<int32_t>> batches;  // the plant list of each call
  bool run = false;                           // run the real passes (else answer 1, grew nothing)
};
PassLoop &loop() {
  static PassLoop l;
  return l;
}

}  // namespace

extern "C" int __real__Z6syl188P10KelContextiiPKiPl(KelContext *, int32_t, int32_t, const int32_t *, int64_t *);
extern "C" int __wrap__Z6syl188P10KelContextiiPKiPl(KelContext *ctx, int32_t first, int32_t count,
                                                  const int32_t *list, int64_t *passes) {
  loop().batches.emplace_back(list != nullptr ? std::vector<int32_t>(list, list + count) : std::vector<int32_t>{});
  if (!loop().run) return 1;
  return __real__Z6syl188P10KelContextiiPKiPl(ctx, first, count, list, passes);
}

// The grouped model of the grouping-task tests: a row's score is half its value of b, a failure
// from a given call on; the search records what the sample holds.
struct GroupedModel {
  int32_t b_column = -1;         // set by the column step (else the row layout's)
  int32_t b_position = 0;
  int32_t fail_at = -1;          // the call (from 0) whose score fails with -5
  int32_t scored = 0;
  int32_t searched_group = -1;
  std::vector<double> inputs, scores, weights;
  bool interval = false;
};
GroupedModel &model() {
  static GroupedModel m;
  return m;
}

extern "C" int __wrap__Z6syl772P15SylGlmLeafModeliPKdPd(SylGlmLeafModel *, int32_t, const double *row, double *score) {
  if (model().scored++ == model().fail_at) return -5;
  const int32_t c = model().b_column >= 0 ? model().b_column : model().b_position - 1;
  *score = row[c] / 2;
  return 0;
}
extern "C" int __wrap__Z6syl786P15SylGlmLeafModeliPKi(SylGlmLeafModel *, int32_t, const int32_t *map) {
  model().b_column = map[model().b_position];
  return 0;
}
extern "C" int __wrap__Z6syl773P15SylGlmLeafModelP13SylSampleTaski(SylGlmLeafModel *, SylSampleTask *sample,
                                                                    int32_t group) {
  model().searched_group = group;
  int64_t size = 0;
  double *w = nullptr, *x = nullptr, *y = nullptr;
  if (syl486(sample, &size, &w, nullptr, &x, &y, nullptr) != 0) return -6;
  model().inputs.assign(x, x + size);
  model().scores.assign(y, y + size);
  model().weights.assign(w, w + size);
  model().interval = (sample->flags & SYL_TSMP_INTERVAL) != 0;
  return 0;
}

namespace {

using syltest::in_frame;
using syltest::Step;

// A table of n numeric inputs x1..xn and a binary target, a few rows.
std::string wide_table(int n) {
  std::string s = "y";
  for (int i = 1; i <= n; ++i) s += ",x" + std::to_string(i);
  s += "\n";
  for (int r = 0; r < 6; ++r) {
    s += std::to_string(r % 2);
    for (int i = 1; i <= n; ++i) s += "," + std::to_string((r * 7 + i) % 5);
    s += "\n";
  }
  return s;
}

std::string inputs(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += " x" + std::to_string(i);
  return s;
}

int32_t plant_of(KelContext *ctx, int32_t v) {
  KelModelVariableMap *map = nullptr;
  EXPECT_EQ(syl425(ctx, &map), 0);
  int32_t plant = -1;
  EXPECT_EQ(kelv05(map, v, &plant, nullptr), 0);
  return plant;
}

TEST(SylGroupingForest, FourHundredFiftyInputsGrowInBatchesOf200200And50) {
  Step s(" data=kit.wide proc=grouping;\n target y / level=binary;\n input" + inputs(450) +
             " / level=interval;\n interact;\n %put i=&syserr;\nquit;\n",
         "SYLVA", "", "", {{"wide", wide_table(450)}});
  ASSERT_TRUE(s.logged("i=0\n") || s.logged("i=4\n")) << s.log;
  KelContext *ctx = s.ctx();
  loop() = PassLoop{};
  in_frame([&] { EXPECT_EQ(syl_rday_grouping_forest(ctx, 0, nullptr), 0) << vekhost::captured_log(); });
  ASSERT_EQ(loop().batches.size(), 3u);
  EXPECT_EQ(loop().batches[0].size(), 200u);
  EXPECT_EQ(loop().batches[1].size(), 200u);
  EXPECT_EQ(loop().batches[2].size(), 50u);
  // Every input got a tree of its own, and each tree went to the passes once.
  std::set<int32_t> plants;
  for (const auto &b : loop().batches) plants.insert(b.begin(), b.end());
  EXPECT_EQ(plants.size(), 450u);
  std::set<int32_t> mapped;
  in_frame([&] {
    KelVariableSet *set = ctx->variable_set;
    for (int i = 1; i <= 450; ++i) {
      const std::string name = "x" + std::to_string(i);
      int32_t v = 0;
      ASSERT_EQ(kel651(set, static_cast<int32_t>(name.size()), name.c_str(), &v), 0);
      const int32_t p = plant_of(ctx, v);
      EXPECT_TRUE(plants.count(p)) << name;
      mapped.insert(p);
      KelTrov *ov = nullptr;
      ASSERT_EQ(kel559(ctx, p), 0);
      ASSERT_EQ(kel198(ctx->tree, &ov), 0);
      EXPECT_EQ(ov->plant_variable, v) << name;
    }
  });
  EXPECT_EQ(mapped.size(), 450u);
  loop() = PassLoop{};
}

TEST(SylGroupingForest, ListedInputsAndBatchSize) {
  // The caller's list, in order, with three trees at once: batches of 3 and 1.
  Step s(" data=kit.wide proc=grouping;\n target y / level=binary;\n input" + inputs(6) +
             " / level=interval;\n interact;\n %put i=&syserr;\nquit;\n",
         "SYLVA", "", "", {{"wide", wide_table(6)}});
  ASSERT_TRUE(s.logged("i=0\n") || s.logged("i=4\n")) << s.log;
  KelContext *ctx = s.ctx();
  loop() = PassLoop{};
  std::vector<int32_t> list;
  in_frame([&] {
    for (const char *name : {"x6", "x2", "x4", "x1"}) {
      int32_t v = 0;
      ASSERT_EQ(kel651(ctx->variable_set, 2, name, &v), 0);
      list.push_back(v);
    }
    ctx->tgen->plants_at_once = 3;
    EXPECT_EQ(syl_rday_grouping_forest(ctx, 4, list.data()), 0) << vekhost::captured_log();
  });
  ASSERT_EQ(loop().batches.size(), 2u);
  EXPECT_EQ(loop().batches[0].size(), 3u);
  EXPECT_EQ(loop().batches[1].size(), 1u);
  in_frame([&] {
    EXPECT_EQ(loop().batches[0][0], plant_of(ctx, list[0]));
    EXPECT_EQ(loop().batches[1][0], plant_of(ctx, list[3]));
  });
  loop() = PassLoop{};
}

TEST(SylGroupingForest, GrownTreesAreRegrownUnlessTheirRootRuleIsKept) {
  // Trained for real on KIT.TRAIN's inputs a and b: each tree splits on its own input only.  A
  // second training regrows them (their root rules came from a search); a root rule that the rule
  // test keeps (not searched, as a user's rule) keeps its tree out of the batch, unchanged.
  Step s(" data=kit.train proc=grouping leafsize=2 splitsize=4;\n target y / level=binary;\n input a b / level=interval;\n"
         " interact;\n %put i=&syserr;\nquit;\n");
  ASSERT_TRUE(s.logged("i=0\n") || s.logged("i=4\n")) << s.log;
  KelContext *ctx = s.ctx();
  loop() = PassLoop{};
  loop().run = true;
  int32_t a = 0, b = 0;
  in_frame([&] {
    ASSERT_EQ(kel651(ctx->variable_set, 1, "a", &a), 0);
    ASSERT_EQ(kel651(ctx->variable_set, 1, "b", &b), 0);
    ASSERT_EQ(syl_rday_grouping_forest(ctx, 0, nullptr), 0) << vekhost::captured_log();
  });
  ASSERT_EQ(loop().batches.size(), 1u);
  EXPECT_EQ(loop().batches[0].size(), 2u);
  int32_t nodes_a = 0;
  in_frame([&] {
    for (int32_t v : {a, b}) {
      KelTrov *ov = nullptr;
      ASSERT_EQ(kel559(ctx, plant_of(ctx, v)), 0);
      ASSERT_EQ(kel198(ctx->tree, &ov), 0);
      ASSERT_GE(ov->node_count, 3) << "input " << v << " split";
      void *root = nullptr, *rule = nullptr;
      ASSERT_EQ(KelTreeGetCapPtr(ctx->tree, ov->root_id, -1, &root), 0);
      ASSERT_EQ(kel155(static_cast<KelNode *>(root), 3, 0, &rule), 0);
      int32_t kind = 0, policy = 0, input = 0, branches = 0, own = 0;
      ASSERT_GE(kel103(static_cast<const KelRule *>(rule), &kind, &policy, &input, &branches, &own, nullptr), 0);
      EXPECT_EQ(input, v) << "a tree splits on its own input";
      if (v == a) {
        nodes_a = ov->node_count;
        static_cast<KelRule *>(rule)->flags &= ~KEL_RULE_SEARCHED;
      }
    }
    loop().batches.clear();
    ASSERT_EQ(syl_rday_grouping_forest(ctx, 0, nullptr), 0) << vekhost::captured_log();
    KelTrov *ov = nullptr;
    ASSERT_EQ(kel559(ctx, plant_of(ctx, a)), 0);
    ASSERT_EQ(kel198(ctx->tree, &ov), 0);
    EXPECT_EQ(ov->node_count, nodes_a);
  });
  ASSERT_EQ(loop().batches.size(), 1u);
  EXPECT_EQ(loop().batches[0], std::vector<int32_t>{plant_of(ctx, b)});
  loop() = PassLoop{};
}

// A queued grouping request of plant 7 splitting on a: one pass feeds it every training row (weight
// 1 each), scored by the group's model; the end hands the grouped model's search a sample of a's
// values with the scores as an interval target.
int grouping_pass(KelContext *ctx, int64_t *passes) {
  int64_t bytes = 0;
  EXPECT_EQ(syl802(&bytes), 0);
  void *request = dsup_alloc(bytes);
  int32_t a = 0;
  EXPECT_EQ(kel651(ctx->variable_set, 1, "a", &a), 0);
  EXPECT_EQ(kel651(ctx->variable_set, 1, "b", &model().b_position), 0);
  static char some_model;
  EXPECT_EQ(SYL_TGRP_INIT(request, bytes, reinterpret_cast<SylGlmLeafModel *>(&some_model), 7, a), 0);
  SylTaskQueue *queue = nullptr;
  EXPECT_EQ(syl424(ctx, &queue), 0);
  EXPECT_EQ(syl749(queue, request), 0);
  loop() = PassLoop{};
  loop().run = true;
  return syl188(ctx, 0, 0, nullptr, passes);
}

TEST(SylGroupingTask, RowsScoredByTheGroupsModelAreSearchedAsAnIntervalTarget) {
  Step s(" data=kit.train;\n target y / level=binary;\n input a b / level=interval;\n interact;\n quit;\n");
  ASSERT_NE(s.ctx(), nullptr);
  model() = GroupedModel{};
  in_frame([&] {
    int64_t passes = 0;
    const int rc = grouping_pass(s.ctx(), &passes);
    EXPECT_TRUE(rc == 0 || rc == 1) << rc << vekhost::captured_log();
    EXPECT_EQ(passes, 1);
  });
  EXPECT_EQ(model().searched_group, 7);
  EXPECT_TRUE(model().interval);
  ASSERT_EQ(model().inputs.size(), 25u);
  // KIT.TRAIN row i: a = i + (i mod 10) / 10, b = 100 - i.
  for (size_t k = 0; k < 25; ++k) {
    const double a = model().inputs[k];
    const int i = static_cast<int>(a);
    EXPECT_DOUBLE_EQ(a, i + (i % 10) / 10.0);
    EXPECT_EQ(model().scores[k], (100 - i) / 2.0) << "row " << i;
    EXPECT_EQ(model().weights[k], 1.0);
  }
  loop() = PassLoop{};
}

TEST(SylGroupingTask, AFailedScoreStopsThePassWithTheModelsCode) {
  Step s(" data=kit.train;\n target y / level=binary;\n input a b / level=interval;\n interact;\n quit;\n");
  ASSERT_NE(s.ctx(), nullptr);
  model() = GroupedModel{};
  model().fail_at = 2;
  in_frame([&] {
    int64_t passes = 0;
    EXPECT_EQ(grouping_pass(s.ctx(), &passes), -5);
    vekhost::clear_conditions();
  });
  EXPECT_EQ(model().searched_group, -1) << "no search after a failed pass";
  EXPECT_EQ(model().scored, 3);
  loop() = PassLoop{};
}

}  // namespace
