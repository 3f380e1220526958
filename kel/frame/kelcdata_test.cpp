// The allocations that need the data: the checks on counted levels and rows that come first (no
// input, too few rows, the node sample against the split size, the target's level count).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "kel/assess/zdec.h"
#include "kel/frame/kelinit.h"
#include "kel/grow/kelclat.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltret.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace {

bool logged(const std::string &text) { return vekhost::captured_log().find(text) != std::string::npos; }

// A counted run: a class target with the levels given (none: no level table), interval inputs.
struct Counted {
  KelContext *ctx = nullptr;
  KelTgen *g = nullptr;
  explicit Counted(const std::vector<std::string> &levels, int32_t inputs = 2) {
    vekhost::clear_conditions();
    vekhost::clear_captured();
    EXPECT_EQ(kel740(&ctx), 0);
    ctx->run_flags |= KEL_RUN_BATCH;
    ctx->model_flags |= 0x2000 | 0x4000000;  // nominal target
    ctx->observation_count = 500;
    g = ctx->tgen;
    g->model_kind = KEL_KIND_TREE;
    g->criterion = 1;
    g->split_size = 20;
    g->leaf_size = 5;
    EXPECT_EQ(kel759(ctx, inputs + 4), 0);
    int32_t t = 0;
    EXPECT_EQ(kel674(ctx->variable_set, 1, "T", &t), 0);
    EXPECT_GE(kel687(ctx->variable_set, t, 2), 0);
    EXPECT_GE(kel688(ctx->variable_set, t, 0), 0);
    for (int32_t i = 0; i < inputs; ++i) {
      const std::string name = "X" + std::to_string(i + 1);
      int32_t v = 0;
      EXPECT_EQ(kel674(ctx->variable_set, static_cast<int32_t>(name.size()), name.c_str(), &v), 0);
      EXPECT_GE(kel687(ctx->variable_set, v, 16), 0);
      EXPECT_GE(kel688(ctx->variable_set, v, 2), 0);
    }
    if (levels.empty()) return;
    int32_t pos = 0;
    EXPECT_EQ(kel756(ctx, 2, -1, 0, static_cast<int32_t>(levels.size()), 8, &pos), 0);
    void *table = nullptr;
    EXPECT_EQ(kel647(ctx->variable_set, t, &table), 0);
    for (const std::string &s : levels) {
      double code = 0;
      EXPECT_EQ(kel601(static_cast<KelLevelTable *>(table), s.c_str(), static_cast<int32_t>(s.size()), &code), 0);
    }
  }
  ~Counted() {
    // A filled decision matrix keeps its pool until the decision library can free it (387).
    const bool filled = (ctx->model_flags & 0x1) != 0;
    if (filled) zdecfre(ctx->decision_matrix);
    const int rc = kel741(ctx);
    EXPECT_TRUE(rc == 0 || (filled && rc == -387)) << rc;
    vekhost::clear_conditions();
  }
};

}  // namespace

// The target's level count: none stops with 120 after 600/114 and 600/120; one level warns once
// (600/115) and goes on; WOE grouping needs exactly two levels, else 314.
TEST(KelDataAllocations, TargetLevelCounts) {
  {
    Counted c({});
    EXPECT_EQ(kel396(c.ctx), 120);
    EXPECT_TRUE(logged("The target has no level"));
    EXPECT_TRUE(logged("The tree consists of its root node only"));
    EXPECT_EQ(c.ctx->warning_count, 2);
  }
  {
    Counted c({"A"});
    EXPECT_NE(kel396(c.ctx), 314);
    EXPECT_TRUE(logged("only one level"));
    EXPECT_EQ(c.ctx->warning_count, 1);
    vekhost::clear_captured();
    kel396(c.ctx);  // a second load does not warn again
    EXPECT_FALSE(logged("only one level"));
  }
  struct Case {
    std::vector<std::string> levels;
    int32_t criterion, kind;
    bool stops;
  } cases[] = {
      {{"A", "B"}, 13, KEL_KIND_TREE, false},
      {{"A", "B", "C"}, 13, KEL_KIND_TREE, true},
      {{"A", "B", "C"}, 1, KEL_KIND_WOE_GROUPING, true},
      {{"A", "B", "C"}, 1, KEL_KIND_TREE, false},
      // One level cannot be weighed either: the first load stops too, after its warning.
      {{"A"}, 13, KEL_KIND_TREE, true},
      {{"A"}, 1, KEL_KIND_WOE_GROUPING, true},
      {{"A"}, 1, KEL_KIND_TREE, false},
  };
  for (const Case &k : cases) {
    Counted c(k.levels);
    c.g->criterion = k.criterion;
    c.g->model_kind = k.kind;
    const int rc = kel396(c.ctx);
    EXPECT_EQ(rc == 314, k.stops) << k.levels.size() << " " << k.criterion;
  }
}

// Rows and sizes: a training count below the split size warns (600/118, 600/120) and goes on; no
// input warns 600/117; a given node sample below the split size is raised to it with 600/47, an
// unset one takes its default and is raised without the message.
TEST(KelDataAllocations, RowsInputsAndNodeSample) {
  {
    Counted c({"A", "B"});
    c.g->training_observations = 10;
    c.g->node_sample_size = 50;
    c.g->split_size = 100;
    kel396(c.ctx);
    EXPECT_TRUE(logged("too few observations"));
    EXPECT_TRUE(logged("root node only"));
    EXPECT_TRUE(logged("node sample size 50 is below the split size 100"));
    EXPECT_EQ(c.g->node_sample_size, 100);
    EXPECT_GE(c.ctx->warning_count, 2);
  }
  {
    // Training count 10 against split size 20: both warnings, and the run goes on.
    Counted c({"A", "B"});
    c.g->training_observations = 10;
    c.g->split_size = 20;
    EXPECT_EQ(kel396(c.ctx), 0);
    EXPECT_TRUE(logged("too few observations"));
    EXPECT_TRUE(logged("root node only"));
    EXPECT_EQ(c.ctx->warning_count, 2);
  }
  {
    Counted c({"A", "B"}, 0);
    c.g->training_observations = 1000;
    c.g->node_sample_size = -32768;
    c.g->split_size = 600;
    kel396(c.ctx);
    EXPECT_TRUE(logged("no input variable"));
    EXPECT_FALSE(logged("too few observations"));
    EXPECT_FALSE(logged("node sample size"));
    EXPECT_GE(c.g->node_sample_size, 600);
  }
  {
    Counted c({"A", "B"});
    c.g->flag_word1 |= KEL_F1_NODESAMPLE_ALL;
    c.g->node_sample_size = 50;
    c.g->split_size = 100;
    kel396(c.ctx);
    EXPECT_EQ(c.g->node_sample_size, 50);  // every row of a node: not raised
  }
}

namespace {

// A level table with the texts given for the variable holding `role` (made when it has none).
void give_levels(KelContext *ctx, int32_t role, const std::vector<std::string> &texts) {
  int32_t v = -1;
  ASSERT_EQ(kel653(ctx->variable_set, role, &v), 0);
  int32_t pos = 0;
  ASSERT_EQ(kel756(ctx, role, -1, 0, static_cast<int32_t>(texts.size()), 8, &pos), 0);
  void *table = nullptr;
  ASSERT_EQ(kel647(ctx->variable_set, v, &table), 0);
  for (const std::string &s : texts) {
    double code = 0;
    ASSERT_EQ(kel601(static_cast<KelLevelTable *>(table), s.c_str(), static_cast<int32_t>(s.size()), &code), 0);
  }
}

KelClassTarget *descriptor(KelContext *ctx) {
  void *cap = nullptr;
  return kel183(ctx->tree, KEL_SLOT_TARGET, &cap) == 0 ? static_cast<KelClassTarget *>(cap) : nullptr;
}

}  // namespace

// An ordinal target needs one decision per class: a decision variable with 4 alternatives for 3
// classes stops with 267; without alternatives of its own the decision
// variable takes the 3 classes and the default ordinal decision matrix is made.
TEST(KelDataAllocations, OrdinalClassesAgainstDecisions) {
  for (int32_t decisions : {4, 0}) {
    Counted c({"LOW", "MID", "HIGH"});
    c.ctx->model_flags = (c.ctx->model_flags & ~uint64_t{0xE007000}) | 0x4000 | 0x8000000;
    if (decisions > 0) {
      give_levels(c.ctx, 1, {"D1", "D2", "D3", "D4"});
      c.g->decision_alternatives = decisions;
    }
    const int rc = kel396(c.ctx);
    KelClassTarget *ct = descriptor(c.ctx);
    ASSERT_NE(ct, nullptr) << decisions;
    int32_t classes = 0, made = 0;
    ASSERT_EQ(kel505(ct, &classes, &made, nullptr), 0);
    EXPECT_EQ(classes, 3);
    if (decisions == 4) {
      EXPECT_EQ(made, 4);
      EXPECT_EQ(rc, 267);
    } else {
      EXPECT_EQ(made, 3);
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(c.g->decision_alternatives, 3);
      // The default ordinal matrix of 3 classes: 3 2 1 / 2 3 2 / 1 2 3.
      double *m = nullptr;
      ASSERT_EQ(kel504(ct, &m), 0);
      ASSERT_NE(m, nullptr);
      const double want[9] = {3, 2, 1, 2, 3, 2, 1, 2, 3};
      for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], want[i]) << i;
    }
  }
}

// The treatment step: a class target with a treatment variable of 3 levels gets the treatment
// profit matrix in slot -7 (T = 3, C = 2, D = (3 - 1) x (2 - 1) = 2) and the decisions D__1, D__2;
// a second load keeps the matrix it has.
TEST(KelDataAllocations, TreatmentProfitMatrixOnce) {
  Counted c({"A", "B"});
  int32_t tr = 0;
  ASSERT_EQ(kel674(c.ctx->variable_set, 2, "TR", &tr), 0);
  ASSERT_GE(kel687(c.ctx->variable_set, tr, 9), 0);
  ASSERT_GE(kel688(c.ctx->variable_set, tr, 0), 0);
  give_levels(c.ctx, 9, {"P", "Q", "R"});
  ASSERT_EQ(kel396(c.ctx), 0);
  void *cap = nullptr;
  ASSERT_EQ(kel183(c.ctx->tree, KEL_SLOT_PROFIT, &cap), 0);
  auto *tret = static_cast<KelTret *>(cap);
  ASSERT_NE(tret, nullptr);
  EXPECT_EQ(tret->treatment_count, 3);
  EXPECT_EQ(tret->target_level_count, 2);
  EXPECT_EQ(tret->decision_count, 2);
  EXPECT_EQ(c.g->decision_alternatives, 2);
  int32_t d = -1;
  ASSERT_EQ(kel653(c.ctx->variable_set, 1, &d), 0);
  void *table = nullptr;
  ASSERT_EQ(kel647(c.ctx->variable_set, d, &table), 0);
  int32_t n = 0;
  kel619(static_cast<KelLevelTable *>(table), &n, nullptr, nullptr, nullptr);
  EXPECT_EQ(n, 2);
  double code = -1;
  EXPECT_EQ(kel613(static_cast<KelLevelTable *>(table), "D__2", 4, &code), 0);
  EXPECT_EQ(code, 1.0);

  ASSERT_EQ(kel396(c.ctx), 0);
  cap = nullptr;
  ASSERT_EQ(kel183(c.ctx->tree, KEL_SLOT_PROFIT, &cap), 0);
  EXPECT_EQ(cap, static_cast<void *>(tret));
}

// The event level kept as text is applied to the counted levels and released; a text that is no
// level is returned as its status (203) and kept.
TEST(KelDataAllocations, EventLevelAppliedOnceTheLevelsAreKnown) {
  for (const char *event : {"B", "Z"}) {
    Counted c({"A", "B", "C"});
    ASSERT_EQ(kel_init_set_event_tgen(c.ctx, 1, event), 0);
    ASSERT_NE(c.g->event_text, nullptr);
    const int rc = kel396(c.ctx);
    if (event[0] == 'B') {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(c.g->event_text, nullptr);
      EXPECT_EQ(c.g->event_text_length, 0);
      int32_t chosen = -1;
      ASSERT_EQ(kel503(descriptor(c.ctx), &chosen), 0);
      EXPECT_EQ(chosen, 1);
    } else {
      EXPECT_EQ(rc, 203);
      EXPECT_NE(c.g->event_text, nullptr);
    }
  }
}

// Rule memories and the first plant: a batch run gets the primary rule memory; a node-model input
// count asks for the model rule memory, and without one the count becomes 0; the first plant is
// planted once; branches are capped by the rows (20).
TEST(KelDataAllocations, RuleMemoriesFirstPlantAndRowCaps) {
  struct Case {
    bool batch;
    int16_t node_model_inputs;
    bool want_primary, want_model;
    int16_t want_inputs;
  } cases[] = {{true, 4, true, true, 4}, {true, -5, true, false, 0}, {false, 0, false, false, 0}};
  for (const Case &k : cases) {
    Counted c({"A", "B"});
    if (!k.batch) c.ctx->run_flags &= ~uint32_t{KEL_RUN_BATCH};
    c.g->node_model_inputs = k.node_model_inputs;
    c.ctx->observation_count = 20;
    c.g->maximum_branches = 50;
    c.g->maximum_atoms = 300;
    c.g->interval_bins = 100;
    ASSERT_EQ(kel396(c.ctx), 0) << k.node_model_inputs;
    EXPECT_EQ(c.ctx->primary_rules != nullptr, k.want_primary) << k.node_model_inputs;
    EXPECT_EQ(c.ctx->model_rules != nullptr, k.want_model) << k.node_model_inputs;
    EXPECT_EQ(c.g->node_model_inputs, k.want_inputs) << k.node_model_inputs;
    EXPECT_EQ(c.g->maximum_branches, 20);
    EXPECT_EQ(c.g->maximum_atoms, 20);
    EXPECT_EQ(c.g->interval_bins, 20);
    KelTrov *trov = nullptr;
    ASSERT_EQ(kel198(c.ctx->tree, &trov), 0);
    const int32_t root = trov->root_id;
    EXPECT_GE(root, 0);
    KelMemr *primary = c.ctx->primary_rules;
    ASSERT_EQ(kel396(c.ctx), 0);  // a second load plants nothing new and keeps its memories
    EXPECT_EQ(trov->root_id, root);
    EXPECT_EQ(c.ctx->primary_rules, primary);
  }
}
