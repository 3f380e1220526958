// Size and count conformance: caps by the data, rule and surrogate limits by the input count,
// split size against the leaf size, node sample bounds and their stop, defaults by model kind,
// COSTSPLIT, variable reuse and the p-value adjustment count.
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "host/test_conditions.h"
#include "kel/frame/kelinit.h"
#include "kel/frame/kelparm.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr uint32_t kTraceback = 0x4412C00C;

// A context of a model kind with n rows and `inputs` input variables (as INPUT gives them).
struct Conf {
  KelContext *ctx = nullptr;
  KelTgen *g = nullptr;
  Conf(int32_t kind, int64_t rows, int32_t inputs) {
    vekhost::clear_conditions();
    vekhost::clear_captured();
    EXPECT_EQ(kel740(&ctx), 0);
    g = ctx->tgen;
    g->model_kind = kind;
    ctx->observation_count = rows;
    int64_t bytes = 0;
    EXPECT_EQ(kel640(inputs + 1, &bytes), 0);
    void *block = dsup_alloc(bytes);
    EXPECT_EQ(kel670(block, bytes), 0);
    auto *set = static_cast<KelVariableSet *>(block);
    for (int32_t i = 0; i < inputs; ++i) {
      const std::string name = "V" + std::to_string(i + 1);
      int32_t v = 0;
      EXPECT_EQ(kel674(set, static_cast<int32_t>(name.size()), name.c_str(), &v), 0);
      EXPECT_GE(kel687(set, v, 16), 0);
    }
    ctx->variable_set = set;
    g->leaf_size = 5;
    g->split_size = 10;
  }
  ~Conf() { EXPECT_EQ(kel741(ctx), 0); }
  static bool traced() {
    for (const auto &c : vekhost::pending_conditions())
      if (c.code == kTraceback) return true;
    return false;
  }
};

}  // namespace

TEST(KelConformSize, CapsByRowsAndInputs) {
  struct Case {
    int32_t kind;
    int64_t rows;
    int32_t inputs, maxbranch, rules, surrogates;
    bool uncapped;
    int32_t want_branch, want_rules, want_surrogates;
  } cases[] = {
      {KEL_KIND_TREE, 20, 5, 50, 2, 0, false, 20, 2, 0},       // branches capped by 20 rows
      {KEL_KIND_TREE, 1000, 80, 5, 70, 60, false, 5, 50, 50},  // 80 inputs: at most 50
      {KEL_KIND_TREE, 1000, 80, 5, 70, 60, true, 5, 70, 60},   // ...unless the cap is lifted: 79
      {KEL_KIND_TREE, 1000, 80, 5, 90, 90, true, 5, 79, 79},
      {KEL_KIND_TREE, 1000, 30, 5, 40, 40, false, 5, 29, 29},  // 30 inputs: 29
      {KEL_KIND_TREE, 1000, 12, 5, -3, -5, false, 5, 11, 0},   // one rule per input: 11
      {KEL_KIND_TREE, 1000, 12, 5, -32768, 3, false, 5, 2, 3},  // unset: 2 for a single tree
      {KEL_KIND_FOREST, 1000, 12, 5, -32768, 3, false, 5, 0, 3},  // ...0 for the others
      {KEL_KIND_TREE, 1000, 0, 5, -3, 4, false, 5, 2, 4},      // -3 without inputs
      {KEL_KIND_FOREST, 1000, 0, 5, -3, 4, false, 5, 0, 4},
  };
  for (const auto &c : cases) {
    Conf f(c.kind, c.rows, c.inputs);
    f.g->maximum_branches = static_cast<int16_t>(c.maxbranch);
    f.g->rule_count_less_one = static_cast<int16_t>(c.rules);
    f.g->surrogate_count = static_cast<int16_t>(c.surrogates);
    if (c.uncapped) f.g->flag_word5 |= KEL_F5_NRULES_UNCAPPED;
    ASSERT_EQ(kel399(f.ctx), 0) << c.inputs << " " << c.rules;
    EXPECT_EQ(f.g->maximum_branches, c.want_branch) << c.inputs << " " << c.rules;
    EXPECT_EQ(f.g->rule_count_less_one, c.want_rules) << c.inputs << " " << c.rules;
    EXPECT_EQ(f.g->surrogate_count, c.want_surrogates) << c.inputs << " " << c.rules;
    // Atoms and interval bins got their defaults and are capped by the rows too.
    EXPECT_GT(f.g->maximum_atoms, 0);
    EXPECT_LE(f.g->maximum_atoms, c.rows);
    EXPECT_LE(f.g->interval_bins, c.rows);
  }
  // Branch defaults by kind, and the caps of atoms and bins: 20 rows cap the default 15 x 2 and 10 x 10.
  struct Kind {
    int32_t kind, branches, depth, at_once;
  } kinds[] = {{KEL_KIND_BAGGING, 2, 6, 50},       {KEL_KIND_BOOST, 2, 2, 1},
               {KEL_KIND_RULE_INDUCTION, 2, 6, -1}, {KEL_KIND_TREE, 2, 6, -1},
               {KEL_KIND_FOREST, 2, 100, 50},       {KEL_KIND_WOE_GROUPING, 5, 1, -1},
               {KEL_KIND_PLR, 100, 6, -1}};
  for (const auto &k : kinds) {
    Conf f(k.kind, 1000, 3);
    f.g->maximum_branches = 0;
    ASSERT_EQ(kel399(f.ctx), 0) << k.kind;
    EXPECT_EQ(f.g->maximum_branches, k.branches) << k.kind;
    EXPECT_EQ(f.g->maximum_depth, k.depth) << k.kind;
    EXPECT_EQ(f.g->plants_at_once, k.at_once) << k.kind;
    EXPECT_EQ((f.g->flag_word2 & KEL_F2_SEARCH_WIDE) != 0, k.kind == KEL_KIND_PLR) << k.kind;
  }
  Conf f(KEL_KIND_TREE, 20, 3);
  f.g->maximum_branches = 1;  // 1 stays
  ASSERT_EQ(kel399(f.ctx), 0);
  EXPECT_EQ(f.g->maximum_branches, 1);
}

TEST(KelConformSize, SplitSizeAndNodeSample) {
  {
    // Split size 10 with leaf size 8: 600/46 with 10, 16 and 8; the split size becomes 16.
    Conf f(KEL_KIND_TREE, 1000, 3);
    f.g->leaf_size = 8;
    f.g->split_size = 10;
    ASSERT_EQ(kel399(f.ctx), 0);
    EXPECT_EQ(f.g->split_size, 16);
    EXPECT_NE(vekhost::captured_log().find("The split size 10 is below 16, twice the leaf size 8"),
              std::string::npos)
        << vekhost::captured_log();
  }
  {
    // A leaf size of 2^30 and more: twice it does not fit 32 bits. The note shows it as it is and
    // the split size becomes the largest one, never a negative one.
    for (const int32_t leaf : {1 << 30, INT32_MAX}) {
      Conf f(KEL_KIND_TREE, 1000, 3);
      f.g->leaf_size = leaf;
      f.g->split_size = 10;
      ASSERT_EQ(kel399(f.ctx), 0);
      EXPECT_EQ(f.g->split_size, INT32_MAX) << leaf;
      const std::string want = "The split size 10 is below " + std::to_string(2 * static_cast<int64_t>(leaf)) +
                               ", twice the leaf size " + std::to_string(leaf);
      EXPECT_NE(vekhost::captured_log().find(want), std::string::npos) << vekhost::captured_log();
      EXPECT_EQ(vekhost::captured_log().find("split size 2147483647 is below"), std::string::npos);
      // Derived again with no split size given: the same cap.
      f.g->flag_word4 &= ~static_cast<uint32_t>(KEL_F4_SPLITSIZE_GIVEN);
      ASSERT_EQ(KelInitConformLeafSplitSize(f.ctx), 0);
      EXPECT_EQ(f.g->split_size, INT32_MAX) << leaf;
      int32_t d = 0;
      f.g->split_size = -32768;
      ASSERT_EQ(kel_init_default_splitsize(f.ctx, &d), 0);
      EXPECT_EQ(d, INT32_MAX) << leaf;
    }
  }
  {
    // A node sample of 50 below split size 100: 600/47 with 50 and 100, and it becomes 100.
    Conf f(KEL_KIND_TREE, 1000, 3);
    f.g->leaf_size = 5;
    f.g->split_size = 100;
    f.g->node_sample_size = 50;
    const uint8_t w = f.ctx->warning_count;
    ASSERT_EQ(kel399(f.ctx), 0);
    EXPECT_EQ(f.g->node_sample_size, 100);
    EXPECT_NE(vekhost::captured_log().find("The node sample size 50 is below the split size 100"), std::string::npos)
        << vekhost::captured_log();
    EXPECT_EQ(f.ctx->warning_count, w);  // a note, not a warning
  }
  // Node sample bounds: (minimum, maximum, size) -> (minimum, maximum) or the stop 171.
  struct Case {
    int64_t lo, hi, size;
    int rc;
    int64_t want_lo, want_hi;
  } cases[] = {
      {-32768, 1000, 20000, 0, 500, 1000}, {-32768, 300, 20000, 0, 300, 300}, {700, -32768, 20000, 0, 700, 20000},
      {700, -32768, 100, 0, 700, 700},     {1000, 3000, 20000, 0, 1000, 3000}, {3000, 1000, 20000, 171, 3000, 1000},
  };
  for (const auto &c : cases) {
    Conf f(KEL_KIND_TREE, 1000, 3);
    f.g->node_sample_minimum = c.lo;
    f.g->node_sample_maximum = c.hi;
    f.g->node_sample_size = c.size;
    f.g->split_size = 10;
    EXPECT_EQ(kel399(f.ctx), c.rc) << c.lo << " " << c.hi;
    EXPECT_EQ(f.g->node_sample_minimum, c.want_lo) << c.lo << " " << c.hi;
    EXPECT_EQ(f.g->node_sample_maximum, c.want_hi) << c.lo << " " << c.hi;
    EXPECT_FALSE(Conf::traced()) << c.lo << " " << c.hi;
  }
  {
    // A grouping model with grouping parameter 89 uses every row of a node.
    Conf f(KEL_KIND_GROUPING_FOREST, 1234, 3);
    f.g->grouping_89 = 2;
    f.g->node_sample_size = 50;
    ASSERT_EQ(kel399(f.ctx), 0);
    EXPECT_NE(f.g->flag_word1 & KEL_F1_NODESAMPLE_ALL, 0u);
    EXPECT_EQ(f.g->node_sample_size, 1234);
    EXPECT_EQ(f.g->requested_plant_count, 3);  // unset: the input count
  }
}

TEST(KelConformSize, DepthReuseCostSplitAndAdjustment) {
  {
    // Gradient boosting under front-end mode 6 with depth 6: depth 2; application mode 1: depth 1.
    Conf f(KEL_KIND_BOOST, 1000, 3);
    f.ctx->front_end_mode = 6;
    f.g->maximum_depth = 6;
    ASSERT_EQ(kel399(f.ctx), 0);
    EXPECT_EQ(f.g->maximum_depth, 2);
    Conf a(KEL_KIND_TREE, 1000, 3);
    a.g->maximum_depth = 6;
    a.g->application_mode = 1;
    ASSERT_EQ(kel399(a.ctx), 0);
    EXPECT_EQ(a.g->maximum_depth, 1);
  }
  // Variable reuse limit: (value, USEVARONCE, unlimited) in -> (value, USEVARONCE, unlimited) out.
  struct Reuse {
    double in;
    bool once, unlimited;
    double out;
    bool want_once, want_unlimited;
  } reuse[] = {
      {-1, true, false, 0, true, false},   {-1, false, true, 4.4942328371557893e+307, false, true},
      {-1, false, false, -1, false, false}, {0, false, true, 0, true, false},
      {3, true, true, 3, false, false},    {2e154, false, false, 2e154, false, true},
  };
  for (const auto &r : reuse) {
    Conf f(KEL_KIND_TREE, 1000, 3);
    f.g->variable_reuse_limit = r.in;
    if (r.once) f.g->flag_word1 |= KEL_F1_USEVARONCE;
    if (r.unlimited) f.g->flag_word5 |= KEL_F5_UNLIMITED_REUSE;
    ASSERT_EQ(kel399(f.ctx), 0);
    EXPECT_EQ(f.g->variable_reuse_limit, r.out) << r.in;
    EXPECT_EQ((f.g->flag_word1 & KEL_F1_USEVARONCE) != 0, r.want_once) << r.in;
    EXPECT_EQ((f.g->flag_word5 & KEL_F5_UNLIMITED_REUSE) != 0, r.want_unlimited) << r.in;
  }
  {
    // COSTSPLIT with an interval target stops with 316, without a traceback entry.
    Conf f(KEL_KIND_TREE, 1000, 3);
    f.g->flag_word1 |= KEL_F1_COSTSPLIT;
    f.ctx->model_flags |= 0x1000;
    EXPECT_EQ(kel399(f.ctx), 316);
    EXPECT_FALSE(Conf::traced());
  }
  // Adjustment input count against 12 inputs: below keeps "INPUTS", at or above becomes -1.
  struct Adjust {
    int32_t count;
    bool inputs;
    int32_t want;
  } adjust[] = {{5, false, 5}, {12, true, -1}, {20, false, -1}, {0, true, 0}};
  for (const auto &a : adjust) {
    Conf f(KEL_KIND_TREE, 1000, 12);
    f.g->adjustment_input_count = a.count;
    if (a.inputs) f.g->flag_word1 |= KEL_F1_INPUTS;
    ASSERT_EQ(kel399(f.ctx), 0);
    EXPECT_EQ(f.g->adjustment_input_count, a.want) << a.count;
    EXPECT_EQ((f.g->flag_word1 & KEL_F1_INPUTS) != 0, a.count > 0 && a.count < 12) << a.count;
  }
  {
    // Option trees: the unset rule vector starts at (10, 10, 1, 1, 1, 1), capped at N + 1 = 4.
    Conf f(KEL_KIND_OPTION_TREE, 1000, 3);
    f.g->criterion = 8;
    f.g->option_tree_34 = 0.5;
    ASSERT_EQ(kel399(f.ctx), 0);
    const int32_t want[6] = {4, 4, 1, 1, 1, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f.g->rule_vector[i], want[i]) << i;
    EXPECT_EQ(f.g->option_tree_34, 0.0);
  }
  {
    // Bandwidth unset: 0 and given; price ignored: missing.
    Conf f(KEL_KIND_TREE, 1000, 3);
    f.g->price_option = 3;
    f.g->price_51 = 7;
    ASSERT_EQ(kel399(f.ctx), 0);
    EXPECT_EQ(f.g->bandwidth, 0.0);
    EXPECT_NE(f.g->flag_word1 & KEL_F1_BANDWIDTH, 0u);
    EXPECT_TRUE(wzmis(f.g->price_51));
  }
}
