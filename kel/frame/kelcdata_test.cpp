// The allocations that need the data: the checks on counted levels and rows that come first (no
// input, too few rows, the node sample against the split size, the target's level count).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "kel/assess/zdec.h"
#include "kel/frame/kelinit.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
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
