// Priors and decision costs: the prior mode bits, constant costs and cost variables found by their
// decision's level text, and the prior-adjustment factors and node shares of the validation data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "kel/frame/kelinit.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace {

bool raised(uint32_t n) {
  for (const auto &c : vekhost::pending_conditions())
    if (c.code == VEK_COND_BASE + n) return true;
  return false;
}

// A run with a class target descriptor of k classes (priors given) and a plant whose nodes carry
// validation class weights.
struct Validated {
  KelContext *ctx = nullptr;
  KelClassTarget *ct = nullptr;
  explicit Validated(const std::vector<double> &priors) {
    vekhost::clear_conditions();
    EXPECT_EQ(kel740(&ctx), 0);
    ctx->observation_count = 100;
    const auto k = static_cast<int32_t>(priors.size());
    int64_t bytes = 0;
    EXPECT_EQ(kel500(k, 0, 0, &bytes), 0);
    ct = static_cast<KelClassTarget *>(dsup_alloc(bytes));
    EXPECT_EQ(kel508(ct, k, 0, 0, 0, 0, bytes), 0);
    double *p = nullptr;
    kel506(ct, nullptr, &p, nullptr, nullptr, nullptr, nullptr);
    for (int32_t j = 0; j < k; ++j) p[j] = priors[static_cast<size_t>(j)];
    EXPECT_EQ(kel515(ct, KEL_CLAT_MODE_EXPLICIT), 0);
    EXPECT_EQ(kel189(ctx->tree, KEL_SLOT_TARGET), 0);
    EXPECT_EQ(kel190(ctx->tree, KEL_SLOT_TARGET, ct), 0);
    int32_t plant = -1;
    EXPECT_EQ(kel55a(ctx, &plant), 0);  // the root gets its class statistics from the descriptor
  }
  ~Validated() { EXPECT_EQ(kel741(ctx), 0); }
  KelTrov *overview() const {
    KelTrov *t = nullptr;
    EXPECT_EQ(kel198(ctx->tree, &t), 0);
    return t;
  }
  KelNode *node(int32_t id) const {
    KelNode *n = nullptr;
    KelNgen *g = nullptr;
    EXPECT_EQ(kel_tgen_node(ctx->tree, id, -1, &n, &g), 0);
    return n;
  }
  // Gives node id (created under parent when it is not the root) validation class weights.
  KelNgen *weights(int32_t id, int32_t parent, const std::vector<double> &w) {
    KelNode *n = nullptr;
    if (parent == 0) n = node(id);
    else EXPECT_EQ(kel530(ctx, id, parent, 0, 2, id - parent, &n), 0);
    void *block = nullptr;
    EXPECT_EQ(kel155(n, KEL_SUB_TARGET_STATS, 0, &block), 0);
    double *v = nullptr;
    kel499(static_cast<KelClassNodeStats *>(block), &v, nullptr);
    for (size_t j = 0; j < w.size(); ++j) v[j] = w[j];
    KelNgen *g = nullptr;
    EXPECT_EQ(kel160(n, &g), 0);
    return g;
  }
};

}  // namespace

// Factors f = S p / c, 0 for a class absent from the root, divided by T (the priors of the classes
// present) when T < 1: root (30, 10, 0), priors (0.5, 0.3, 0.2): S = 40, T = 0.8,
// f = (40 * 0.5 / 30 / 0.8, 40 * 0.3 / 10 / 0.8, 0) = (0.8333333, 1.5, 0).
// The share of a node (10, 5, 0) with validation weight 40: (0.8333333 * 10 + 1.5 * 5) / 40 = 0.3958333.
TEST(KelPriors, FactorsFromTheRootAndSharesOfTheNodes) {
  Validated v({0.5, 0.3, 0.2});
  const int32_t root = v.overview()->root_id;
  KelNgen *r = v.weights(root, 0, {30, 10, 0});
  KelNgen *a = v.weights(root + 1, root, {10, 5, 0});
  KelNgen *b = v.weights(root + 2, root, {40, 40, 40});  // the share is at most 1
  KelNgen *ghost = v.weights(root + 3, root, {1, 1, 1});
  ghost->ngen_flags |= KEL_NGEN_GHOST;
  ghost->adjusted_share = -7;

  v.overview()->valid_count = 0;
  EXPECT_EQ(kel729(v.ctx), 1);  // no validation data: nothing to do
  v.overview()->valid_count = 40;
  v.overview()->valid_weight = 40;
  ASSERT_EQ(kel729(v.ctx), 0);
  double *f = nullptr;
  uint32_t mode = 0;
  EXPECT_EQ(kel506(v.ct, nullptr, nullptr, nullptr, nullptr, &f, &mode), 0);
  EXPECT_TRUE(mode & KEL_CLAT_VPFACT_VALID);
  EXPECT_NEAR(f[0], 0.8333333333333334, 1e-12);
  EXPECT_NEAR(f[1], 1.5, 1e-12);
  EXPECT_EQ(f[2], 0.0);

  ASSERT_EQ(kel728(v.ctx), 0);
  EXPECT_EQ(r->adjusted_share, 1.0);
  EXPECT_NEAR(a->adjusted_share, 0.3958333333333333, 1e-12);
  EXPECT_EQ(b->adjusted_share, 1.0);
  EXPECT_EQ(ghost->adjusted_share, -7);  // a subtree kept for undo is left alone
}

TEST(KelPriors, TrainingProportionsGiveUnitFactorsAndMissingCountsFail) {
  {
    Validated v({0.5, 0.5});
    v.overview()->valid_count = 10;
    ASSERT_EQ(kel515(v.ct, KEL_CLAT_MODE_TRAINING), 0);
    ASSERT_EQ(kel729(v.ctx), 0);  // no root counts are read
    double *f = nullptr;
    kel506(v.ct, nullptr, nullptr, nullptr, nullptr, &f, nullptr);
    EXPECT_EQ(f[0], 1.0);
    EXPECT_EQ(f[1], 1.0);
  }
  {
    Validated v({0.5, 0.5});
    v.overview()->valid_count = 10;
    v.weights(v.overview()->root_id, 0, {-1, -1});  // counts never accumulated
    EXPECT_EQ(kel729(v.ctx), -320);
    v.overview()->valid_weight = 0;
    EXPECT_EQ(kel728(v.ctx), -323);
  }
}

TEST(KelPriors, ModeBitsAndRefusals) {
  KelContext *ctx = nullptr;
  ASSERT_EQ(kel740(&ctx), 0);
  KelTgen *g = ctx->tgen;
  const uint32_t modes = KEL_F3_PRIORS_EQUAL | KEL_F3_PRIORS_PROPORTIONAL | KEL_F3_PRIORS_EXPLICIT;
  // Without a target descriptor the bits alone change.
  EXPECT_EQ(kel706(ctx, 1, 0), 0);
  EXPECT_EQ(g->flag_word3 & modes, KEL_F3_PRIORS_EQUAL);
  EXPECT_EQ(kel706(ctx, 4, 0), 0);
  EXPECT_EQ(g->flag_word3 & modes, KEL_F3_PRIORS_PROPORTIONAL);
  EXPECT_EQ(kel706(ctx, 2, 0), 0);
  EXPECT_EQ(g->flag_word3 & modes, KEL_F3_PRIORS_PROPORTIONAL);
  EXPECT_EQ(kel706(ctx, 3, 0), -323);
  EXPECT_EQ(g->flag_word3 & 0xF0u, 0u);
  EXPECT_EQ(kel706(ctx, 8, 0), -388);
  ctx->model_flags |= 0x1000;
  vekhost::clear_conditions();
  EXPECT_EQ(kel706(ctx, 1, 0), -177);
  EXPECT_TRUE(raised(177));
  EXPECT_EQ(kel741(ctx), 0);
  vekhost::clear_conditions();
}

namespace {

// A run with a variable set, one variable "T" of role 2 and the decision variable with the levels given.
struct Decisions {
  KelContext *ctx = nullptr;
  int32_t decision = -1;
  explicit Decisions(const std::vector<std::string> &levels) {
    vekhost::clear_conditions();
    EXPECT_EQ(kel740(&ctx), 0);
    EXPECT_EQ(kel759(ctx, 4), 0);
    int32_t t = 0;
    EXPECT_EQ(kel674(ctx->variable_set, 1, "T", &t), 0);
    EXPECT_GE(kel687(ctx->variable_set, t, 2), 0);
    EXPECT_EQ(kel653(ctx->variable_set, 1, &decision), 0);  // the set is made with it
    int32_t pos = 0;
    EXPECT_EQ(kel756(ctx, 1, -1, 0, static_cast<int32_t>(levels.size()), 8, &pos), 0);
    void *table = nullptr;
    EXPECT_EQ(kel647(ctx->variable_set, decision, &table), 0);
    for (const std::string &s : levels) {
      double code = 0;
      EXPECT_EQ(kel601(static_cast<KelLevelTable *>(table), s.c_str(), static_cast<int32_t>(s.size()), &code), 0);
    }
  }
  ~Decisions() { EXPECT_EQ(kel741(ctx), 0); }
  int32_t levels() const {
    void *table = nullptr;
    kel647(ctx->variable_set, decision, &table);
    int32_t n = 0;
    kel619(static_cast<KelLevelTable *>(table), &n, nullptr, nullptr, nullptr);
    return n;
  }
};

}  // namespace

TEST(KelPriors, ConstantCostsAndCostVariablesByDecision) {
  Decisions d({"BUY", "HOLD", "SELL"});
  KelTgen *g = d.ctx->tgen;
  ASSERT_EQ(kel708(d.ctx, 0, 0, nullptr, 1.5), 0);
  ASSERT_EQ(kel708(d.ctx, -1, 4, "SELL", 2.5), 0);
  ASSERT_EQ(g->constant_cost_count, 3);
  EXPECT_EQ(g->constant_costs[0], 1.5);
  EXPECT_TRUE(wzmis(g->constant_costs[1]));
  EXPECT_EQ(g->constant_costs[2], 2.5);
  EXPECT_TRUE(g->flag_word3 & KEL_F3_CONSTANT_COSTS);

  // A text that is no decision is refused and does not become a level; nor is an index past the end.
  vekhost::clear_conditions();
  EXPECT_EQ(kel708(d.ctx, -1, 4, "RENT", 9.0), -325);
  EXPECT_EQ(d.levels(), 3);
  EXPECT_EQ(kel708(d.ctx, 3, 0, nullptr, 9.0), -325);
  EXPECT_EQ(kel709(d.ctx, 4, "COST", -1, 4, "RENT", nullptr), -325);
  EXPECT_EQ(d.levels(), 3);

  // A new cost variable: role 0, interval, its decision as its order attribute.
  int32_t v = 0;
  ASSERT_EQ(kel709(d.ctx, 5, "CHOLD", -1, 4, "HOLD", &v), 0);
  EXPECT_GE(v, 1);
  EXPECT_EQ(static_cast<int32_t *>(g->cost_buffer)[1], v);
  EXPECT_TRUE(g->flag_word3 & 0x2000u);
  int32_t role = -1, level = -1;
  kel667(d.ctx->variable_set, v, &role);
  kel668(d.ctx->variable_set, v, &level);
  EXPECT_EQ(role, 0);
  EXPECT_EQ(level, 2);
  // ...named again for another decision it is kept; a variable with a role is refused.
  int32_t again = 0;
  ASSERT_EQ(kel709(d.ctx, 5, "CHOLD", 0, 0, nullptr, &again), 0);
  EXPECT_EQ(again, v);
  vekhost::clear_conditions();
  EXPECT_EQ(kel709(d.ctx, 1, "T", 2, 0, nullptr, nullptr), -166);
}

// The texts of the decision table become the levels of a variable without a level table, and must
// all be levels of one that has its levels already.
TEST(KelPriors, LevelTextsOfAVariable) {
  Decisions d({"A", "B"});
  int32_t t = 0;
  ASSERT_EQ(kel651(d.ctx->variable_set, 1, "T", &t), 0);
  const char texts[] = "NO  YES ";
  ASSERT_EQ(kel_grm_utility_vchr(d.ctx, t, 2, 4, texts), 0);
  void *table = nullptr;
  ASSERT_EQ(kel647(d.ctx->variable_set, t, &table), 0);
  int32_t n = 0;
  kel619(static_cast<KelLevelTable *>(table), &n, nullptr, nullptr, nullptr);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(kel_grm_utility_vchr(d.ctx, t, 1, 4, "YES "), 0);
  vekhost::clear_conditions();
  EXPECT_NE(kel_grm_utility_vchr(d.ctx, t, 1, 4, "MAY "), 0);
  kel619(static_cast<KelLevelTable *>(table), &n, nullptr, nullptr, nullptr);
  EXPECT_EQ(n, 2);
}
