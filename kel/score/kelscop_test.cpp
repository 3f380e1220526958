// Predictions from the reached leaves: a spread observation as the weighted mix of its leaves,
// priors, an empty leaf, interval means and root ASE, the root-only predictions and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "host/host.h"
#include "kel/assess/kelv2p.h"
#include "kel/assess/zdec_testutil.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/grow/kelregt.h"
#include "kel/rules/kelnlib_testutil.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelneigh.h"

namespace {
using nlibtest::Grown;

constexpr uint64_t kIntervalTarget = 0x1000;

// Root 1 split at X 5 into leaves 2 and 3; the target T has two levels.
struct Tree : Grown {
  int32_t T = 0;
  explicit Tree(uint64_t model_flags = 0) {
    T = variable("T", 0, 2);
    EXPECT_EQ(kel687(ctx->variable_set, T, 2), 0);
    EXPECT_EQ(kel682(ctx->variable_set, T, 0, 8), 0);
    if (model_flags & kIntervalTarget) {
      // The tree's target descriptor becomes an interval one.
      int64_t bytes = 0;
      EXPECT_EQ(kel360(0, 0, 0, &bytes), 0);
      it = dsup_alloc(bytes);
      EXPECT_EQ(kel367(static_cast<KelIntervalTarget *>(it), 0, 0, 0, bytes), 0);
      void *old = target();
      EXPECT_EQ(kel190(ctx->tree, KEL_SLOT_TARGET, it), 0);
      dsup_free(old);
    }
    ctx->model_flags |= model_flags;
    cuts(1, X, {5});
    EXPECT_EQ(kel529(ctx, 1, 0), 0);
    int32_t nodes = 0, leaves = 0;
    EXPECT_EQ(kel962(ctx, &nodes, &leaves), 0);
  }
  // The context of the two class levels (the table's missing level is left out, as the
  // descriptor has two classes).
  KelScoreContext *sc() {
    EXPECT_EQ(kel746(ctx), 0);
    for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
    KelScoreContext *s = ctx->score_context;
    if (s != nullptr && s->level_count > 2) s->level_count = 2;
    return s;
  }
  KelClassTarget *target() {
    void *ct = nullptr;
    EXPECT_EQ(kel183(ctx->tree, KEL_SLOT_TARGET, &ct), 0);
    return static_cast<KelClassTarget *>(ct);
  }
  KelClassTarget *descriptor = nullptr;  // plant 0's, for nodes of later plants
  // Class weights of a node (its training weight their sum).
  void weigh(int32_t id, double a, double b) {
    void *stats = nullptr;
    if (kel155(node(id), KEL_SUB_TARGET_STATS, 0, &stats) != 0 || stats == nullptr) {
      int64_t bytes = 0;
      KelClassTarget *ct = descriptor != nullptr ? descriptor : target();
      ASSERT_EQ(kel479(ct, 0, 0, &bytes), 0);
      void *s = dsup_alloc(bytes);
      ASSERT_EQ(kel484(static_cast<KelClassNodeStats *>(s), ct, 0, 0, bytes), 0);
      ASSERT_EQ(kel170(node(id), KEL_SUB_TARGET_STATS, s, 0, nullptr), 0);
      dsup_free(s);
      ASSERT_EQ(kel155(node(id), KEL_SUB_TARGET_STATS, 0, &stats), 0);
    }
    double *w = nullptr;
    ASSERT_EQ(kel493(static_cast<KelClassNodeStats *>(stats), &w, nullptr, nullptr), 0);
    w[0] = a;
    w[1] = b;
    ngen(id)->train_weight = a + b;
  }
  // Interval statistics of a node from rows of weight 1.
  void rows(int32_t id, std::vector<double> ys) {
    void *s = nullptr;
    if (kel155(node(id), KEL_SUB_TARGET_STATS, 0, &s) != 0 || s == nullptr) {
      int64_t bytes = 0;
      auto *t = static_cast<KelIntervalTarget *>(it);
      ASSERT_EQ(kel330(t, 0, &bytes), 0);
      void *b = dsup_alloc(bytes);
      ASSERT_EQ(kel334(static_cast<KelIntervalNodeStats *>(b), t, 0, 0, bytes), 0);
      ASSERT_EQ(kel170(node(id), KEL_SUB_TARGET_STATS, b, 0, nullptr), 0);
      dsup_free(b);
      ASSERT_EQ(kel155(node(id), KEL_SUB_TARGET_STATS, 0, &s), 0);
    }
    ASSERT_EQ(kel341(static_cast<KelIntervalNodeStats *>(s), 0), 0);
    for (double y : ys) ASSERT_EQ(kel338(static_cast<KelIntervalNodeStats *>(s), 1, y, -1.0, -1, nullptr), 0);
    ASSERT_EQ(kel342(static_cast<KelIntervalNodeStats *>(s)), 0);
    ngen(id)->train_weight = static_cast<double>(ys.size());
  }
  void *it = nullptr;
};

std::vector<double> first(const double *p, int n) { return std::vector<double>(p, p + n); }
void near2(const double *got, double a, double b) {
  EXPECT_NEAR(got[0], a, 1e-15);
  EXPECT_NEAR(got[1], b, 1e-15);
}
}  // namespace

TEST(Predictions, SpreadObservationMixesItsLeavesAndPriors) {
  Tree t;
  t.weigh(1, 7, 5);
  t.weigh(2, 1, 3);
  t.weigh(3, 6, 2);
  KelScoreContext *s = t.sc();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->level_count, 2);
  const int32_t ids[2] = {2, 3};
  const double w[2] = {0.3, 0.7};
  double *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(kel879(t.ctx, nullptr, 2, ids, w, &a, &b, &c), 0);
  // (1,3)/4 and (6,2)/8 weighted 0.3 and 0.7; no prior factors: posteriors equal the proportions.
  near2(b, 0.3 * 0.25 + 0.7 * 0.75, 0.3 * 0.75 + 0.7 * 0.25);
  near2(a, 0.6, 0.4);
  EXPECT_EQ(c, nullptr);
  // N is the unweighted sum of the leaves' counts; two leaves leave the node and leaf unknown.
  EXPECT_EQ(s->values[KEL_SV_N], 12.0);
  EXPECT_EQ(s->values[KEL_SV_NPRIORS], 12.0);
  EXPECT_TRUE(wzmis(s->values[KEL_SV_NODE]));
  EXPECT_TRUE(wzmis(s->values[KEL_SV_LEAF]));

  // Prior factors 3 and 1: (3,3)/6 and (18,2)/20 weighted, proportions unchanged.
  KelClassTarget *ct = t.target();
  double *factors = nullptr;
  kel506(ct, nullptr, nullptr, nullptr, &factors, nullptr, nullptr);
  factors[0] = 3;
  factors[1] = 1;
  ct->flags = (ct->flags | 0x10) & ~0x2u;
  ASSERT_EQ(kel879(t.ctx, nullptr, 2, ids, w, &a, &b, &c), 0);
  near2(a, 0.3 * 0.5 + 0.7 * 0.9, 0.3 * 0.5 + 0.7 * 0.1);
  near2(b, 0.6, 0.4);
  EXPECT_EQ(s->values[KEL_SV_N], 12.0);
  EXPECT_EQ(s->values[KEL_SV_NPRIORS], 26.0);
}

TEST(Predictions, OneLeafAndAnEmptyLeaf) {
  Tree t;
  t.weigh(1, 6, 2);
  t.weigh(2, 1, 3);
  t.weigh(3, 0, 0);  // no training weight: the root predicts for it
  KelScoreContext *s = t.sc();
  ASSERT_NE(s, nullptr);
  const int32_t id2 = 2, id3 = 3;
  const double one = 1.0;
  ASSERT_EQ(kel863(t.ctx, nullptr, 1, &id2, &one), 0);
  near2(kel_score_piece<double>(s, KEL_ST_POSTERIORS), 0.25, 0.75);
  EXPECT_EQ(s->values[KEL_SV_NODE], 2.0);
  EXPECT_EQ(s->values[KEL_SV_LEAF], t.ngen(2)->leaf_number);
  ASSERT_EQ(kel863(t.ctx, nullptr, 1, &id3, &one), 0);
  near2(kel_score_piece<double>(s, KEL_ST_RAW_PROPORTIONS), 0.75, 0.25);
  EXPECT_EQ(s->values[KEL_SV_N], 8.0);
  EXPECT_EQ(s->values[KEL_SV_NODE], 3.0);
  // A weighted leaf whose class weights add up to 0 gives no proportions rather than NaNs.
  t.weigh(2, 0, 0);
  t.ngen(2)->train_weight = 1;
  ASSERT_EQ(kel863(t.ctx, nullptr, 1, &id2, &one), 0);
  near2(kel_score_piece<double>(s, KEL_ST_POSTERIORS), 0, 0);
  near2(kel_score_piece<double>(s, KEL_ST_RAW_PROPORTIONS), 0, 0);
  EXPECT_EQ(s->values[KEL_SV_N], 0.0);
}

TEST(Predictions, IntervalMeansAndRootAse) {
  Tree t(kIntervalTarget);
  t.rows(2, {2, 4});  // mean 3, mean squared deviation 1
  t.rows(3, {10});    // mean 10, deviation 0 (adds no ASE)
  KelScoreContext *s = t.sc();
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->flags & KEL_SC_ONE_PREDICTION);
  const int32_t ids[2] = {2, 3};
  const double w[2] = {0.25, 0.75};
  double *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(kel879(t.ctx, nullptr, 2, ids, w, &a, &b, &c), 0);
  EXPECT_EQ(a, &s->values[KEL_SV_PREDICTED]);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(c, &s->values[KEL_SV_VALIDATED]);
  EXPECT_DOUBLE_EQ(*a, 0.25 * 3 + 0.75 * 10);
  EXPECT_DOUBLE_EQ(s->values[KEL_SV_N], 0.25 * 2 + 0.75 * 1);
  EXPECT_DOUBLE_EQ(s->values[KEL_SV_RASE], std::sqrt(0.25 * 1));
}

TEST(Predictions, Refusals) {
  Tree t;
  t.weigh(1, 6, 2);
  const int32_t id = 1;
  const double one = 1.0;
  // No score context.
  EXPECT_EQ(kel863(t.ctx, nullptr, 1, &id, &one), -390);
  vekhost::clear_conditions();
  KelScoreContext *s = t.sc();
  ASSERT_NE(s, nullptr);
  // Validation results without the descriptor's validation factors.
  s->flags |= KEL_SC_VALIDATION_RUN;
  EXPECT_EQ(kel863(t.ctx, nullptr, 1, &id, &one), -320);
  s->flags &= ~KEL_SC_VALIDATION_RUN;
  // Class predictions without levels.
  s->level_count = 0;
  EXPECT_EQ(kel863(t.ctx, nullptr, 1, &id, &one), -388);
  s->level_count = 2;
  EXPECT_EQ(kel863(t.ctx, nullptr, 1, &id, &one), 0);
  vekhost::clear_conditions();
}

// Shrunken two-level posteriors go to the validation proportions: the margin U = epsilon / (share +
// lambda) of the overview moves the posteriors towards each other (both 0.5 when they cross); a leaf
// without a share, or a model whose epsilon is 0, keeps them.  The leaf's and the node's values agree.
TEST(Predictions, ShrunkenTwoLevelPosteriors) {
  Tree t;
  t.weigh(1, 15, 13);
  t.weigh(2, 9, 11);  // posteriors 0.45 and 0.55
  t.weigh(3, 6, 2);   // 0.75 and 0.25
  t.ctx->tgen->flag_word3 |= 0x40000000;  // the leaves carry validation statistics: the array is kept
  KelScoreContext *s = t.sc();
  ASSERT_NE(s, nullptr);
  ASSERT_NE(kel_score_piece<double>(s, KEL_ST_VALIDATION), nullptr);
  s->flags |= KEL_SC_SHRINK_TO_VALIDATION;
  KelTrov *v = t.overview();
  v->lambda = 0.25;
  v->overview_flags |= KEL_TROV_EPSILON_LAMBDA;
  t.ngen(2)->node_share = 0.25;
  t.ngen(3)->node_share = 0.25;
  struct Case {
    int32_t leaf;
    double epsilon, share, v0, v1;
  } cases[] = {
      {2, 0.05, 0.25, 0.5, 0.5},    // U = 0.1: 0.55 and 0.45 cross
      {2, 0.01, 0.25, 0.47, 0.53},  // U = 0.02
      {3, 0.05, 0.25, 0.65, 0.35},  // p0 above p1: U moves p0 down
      {3, 0.5, 0.25, 0.5, 0.5},     // U = 1 crosses the other way
      {2, 0.05, -1, 0.45, 0.55},    // no share: U = 0
      {2, 0.0, 0.25, 0.45, 0.55},   // epsilon 0: U = 0
  };
  const double one = 1.0;
  for (const Case &c : cases) {
    v->epsilon = c.epsilon;
    t.ngen(c.leaf)->node_share = c.share < 0 ? dsup_missing() : c.share;
    ASSERT_EQ(kel863(t.ctx, nullptr, 1, &c.leaf, &one), 0) << c.leaf << " " << c.epsilon;
    const double *valid = kel_score_piece<double>(s, KEL_ST_VALIDATION);
    EXPECT_NEAR(valid[0], c.v0, 1e-15) << c.leaf << " " << c.epsilon;
    EXPECT_NEAR(valid[1], c.v1, 1e-15) << c.leaf << " " << c.epsilon;
    ASSERT_EQ(kel875(t.ctx, 0, nullptr, 4, 1, 1, 1, 0, 0, 1, 0, 0, 0), 0);
    s->flags |= KEL_SC_SHRINK_TO_VALIDATION;
    ASSERT_EQ(kel86c(t.ctx, t.node(c.leaf), nullptr, nullptr, 0), 0);
    EXPECT_NEAR(valid[0], c.v0, 1e-15) << "node " << c.leaf << " " << c.epsilon;
    EXPECT_NEAR(valid[1], c.v1, 1e-15) << "node " << c.leaf << " " << c.epsilon;
    t.ngen(c.leaf)->node_share = 0.25;
  }
  // Epsilon and lambda not computed yet: they are computed first (here the tree has no subtree
  // sequence to compute them from).
  v->overview_flags &= ~KEL_TROV_EPSILON_LAMBDA;
  const int32_t leaf = 2;
  EXPECT_EQ(kel863(t.ctx, nullptr, 1, &leaf, &one), -388);
  vekhost::clear_conditions();
}

TEST(RootOnlyPredictions, LevelCountsAndDescriptor) {
  Tree t;
  KelScoreContext *s = t.sc();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->target_variable, t.T);
  void *table = nullptr;
  ASSERT_EQ(kel647(t.ctx->variable_set, t.T, &table), 0);
  double *counts = nullptr;
  ASSERT_EQ(kel607(static_cast<KelLevelTable *>(table), nullptr, nullptr, nullptr, &counts, nullptr), 0);
  struct Case {
    double c0, c1;
    int rc;
    double p0, p1;
  } cases[] = {
      {3, 1, 0, 0.75, 0.25},
      {3, 1e-8, 0, 1, 0},  // at or below 1.053671212772351e-08 a count is 0
      {1e-8, 1e-8, 0, 0, 0},
      {3, -1, -316, 0, 0},
  };
  for (const auto &k : cases) {
    counts[0] = k.c0;
    counts[1] = k.c1;
    double *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(KelScoreNoModel(t.ctx, &a, &b, &c), k.rc) << k.c0 << " " << k.c1;
    if (k.rc != 0) continue;
    EXPECT_EQ(first(a, 2), (std::vector<double>{k.p0, k.p1}));
    EXPECT_EQ(first(b, 2), (std::vector<double>{k.p0, k.p1}));
  }
  vekhost::clear_conditions();
  // A descriptor in the real-target slot gives its prior vector.
  KelClassTarget *ct = t.target();
  double *priors = nullptr;
  kel476(ct, nullptr, &priors, nullptr);
  priors[0] = 0.6;
  priors[1] = 0.4;
  ct->flags |= 0x4000;
  ASSERT_EQ(kel189(t.ctx->tree, KEL_SLOT_REAL_TARGET), 0);
  ASSERT_EQ(kel190(t.ctx->tree, KEL_SLOT_REAL_TARGET, ct), 0);
  double *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(KelScoreNoModel(t.ctx, &a, &b, &c), 0);
  EXPECT_EQ(first(a, 2), (std::vector<double>{0.6, 0.4}));
  EXPECT_EQ(first(b, 2), (std::vector<double>{0.6, 0.4}));
  EXPECT_EQ(c, nullptr);
  ASSERT_EQ(kel190(t.ctx->tree, KEL_SLOT_REAL_TARGET, nullptr), 0);
}

TEST(RootOnlyPredictions, IntervalTrainingMean) {
  Tree t(kIntervalTarget);
  t.ctx->tgen->data_totals[KEL_TOTAL_TARGET_MEAN] = 4.5;
  ASSERT_NE(t.sc(), nullptr);
  double *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(KelScoreNoModel(t.ctx, &a, &b, &c), 0);
  EXPECT_EQ(*a, 4.5);
  EXPECT_EQ(b, nullptr);
  EXPECT_TRUE(wzmis(*c));
}

// One tree (a forest of more needs a run made with room for its plants before the first is
// planted): the observation descends, and the averaged blocks hold its leaf's proportions.
TEST(ForestPredictions, DescendsAndAveragesIntoTheBlocks) {
  Tree t;
  t.weigh(1, 7, 5);
  t.weigh(2, 1, 3);
  t.weigh(3, 6, 2);
  t.ctx->tgen->model_kind = KEL_KIND_FOREST;
  t.ctx->tgen->maximum_branches = 2;
  KelScoreContext *s = t.sc();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->accumulator_count, 2 * 3);  // two blocks of the table's three levels
  s->accumulator_count = 2 * 2;            // two blocks of the descriptor's two classes
  std::vector<double> obs(8, 0.0);
  int32_t ids[4];
  double w[4];
  double *a = nullptr, *b = nullptr, *c = nullptr;
  for (double x : {3.0, 7.0}) {
    obs[t.X - 1] = x;
    const int rc = kel86a(t.ctx, obs.data(), 4, ids, w, &a, &b, &c);
    for (const auto &k : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(k);
    ASSERT_EQ(rc, 0);
    const double *acc = kel_score_piece<double>(s, KEL_ST_ACCUMULATOR);
    EXPECT_EQ(a, acc);
    EXPECT_EQ(b, acc + 2);
    EXPECT_EQ(c, nullptr);
    if (x < 5) near2(a, 0.25, 0.75);
    else near2(a, 0.75, 0.25);
    near2(kel_score_piece<double>(s, KEL_ST_POSTERIORS), a[0], a[1]);
    EXPECT_EQ(s->values[KEL_SV_NODE], x < 5 ? 2.0 : 3.0);
  }
  EXPECT_EQ(t.ctx->tgen->current_plant, 0);
  // A run without plants has nothing to average over.
  t.ctx->tgen->plant_count = 0;
  EXPECT_EQ(kel86b(t.ctx, obs.data(), 4, ids, w), -388);
  vekhost::clear_conditions();
  t.ctx->tgen->plant_count = 1;
}

// ----- names, the values of a node, decisions of an observation, the additive link ---------------------

#include "dsup/veknmsrv.h"
#include "host/nmsrv/veknmsrv.h"

namespace {
int g_starts = 0;
int g_refuse = 0;
int counting_refusing_name_levels(VekNameServer *) { return g_refuse; }
// The name server as the module folder has it, counting its starts; refusing when asked.
int counted_entry(void **out, void *, void *) {
  ++g_starts;
  auto *conn = static_cast<VekNameServer *>(*out);
  int rc = veknmsrv_start(conn);
  if (rc == 0 && g_refuse != 0) conn->name_levels = &counting_refusing_name_levels;
  return rc;
}
int failing_entry(void **, void *, void *) { return 5; }

std::string text(const char *p, int32_t n) { return std::string(p, static_cast<size_t>(n)); }

struct Named {
  std::string name, label;
  int rc;
};
Named name_of(KelContext *ctx, int32_t kind, int32_t index) {
  char name[32], label[256];
  int32_t nl = -1, ll = -1;
  Named r;
  r.rc = kel872(ctx, kind, index, 32, name, &nl, 256, label, &ll);
  r.name = nl >= 0 ? text(name, nl) : "";
  r.label = ll >= 0 ? text(label, ll) : "";
  return r;
}
}  // namespace

TEST(ScoreNames, KindsOfAClassTarget) {
  vekhost::register_image("VEKNMSRV", &counted_entry);
  g_starts = g_refuse = 0;
  Tree t;
  t.weigh(1, 7, 5);
  ASSERT_NE(t.sc(), nullptr);
  // Level texts are the table's: its missing level (blank), then "A".
  struct Case {
    int32_t kind, index;
    const char *name, *label;
  };
  const Case cases[] = {
      {KEL_SK_POSTERIORS, 2, "P_TA", "Predicted: T=A"},
      {KEL_SK_POSTERIORS, 1, "P_T2", "Predicted: T="},  // the fixture's level 0 is its missing level
      {KEL_SK_RESIDUALS, 2, "R_TA", "Residual: T=A"},
      {KEL_SK_VALIDATION, 2, "V_TA", "Validated: T=A"},
      {KEL_SK_INTO, 1, "I_T", "Into: T"},
      {KEL_SK_FROM, 1, "F_T", "From: T"},
      {KEL_SK_UNNORMALIZED, 1, "U_T", "Unnormalized Into: T"},
      {KEL_SK_VOTED, 1, "IV_T", "Voted Category: T"},
      {KEL_SK_VOTES, 2, "PV_TA", "Vote: TA"},
      {KEL_SK_COUNTS, 2, "NPRIORS", "N with priors"},
      {KEL_SK_COUNTS, 4, "VNPRIORS", "Valid: N with priors"},
      {KEL_SK_NODE_LEAF, 1, "_NODE_", "Node"},
      {KEL_SK_NODE_LEAF, 2, "_LEAF_", "Leaf"},
      {KEL_SK_LEAF_DUMMY, 12, "_12_", "Case in Leaf 12"},
      {KEL_SK_WARN, 1, "_WARN_", "Warnings"},
      {KEL_SK_RASE, 2, "_VRASE_", "Valid: Root Average Squared Error"},
      {KEL_SK_DECISION_VALUES, 3, "ED3", "Decision 3 profit"},
      {KEL_SK_INPUTS, 2, "_INPUT2_", "Importance Input 2"},
  };
  for (const Case &c : cases) {
    Named n = name_of(t.ctx, c.kind, c.index);
    EXPECT_EQ(n.rc, 0) << c.name;
    EXPECT_EQ(n.name, c.name);
    EXPECT_EQ(n.label, c.label);
  }
  // Decision kinds take the decision data set's name and label.
  std::memcpy(t.ctx->decision_table_name.text, "PROFITS", 7);
  t.ctx->decision_table_name.length = 7;
  std::memcpy(t.ctx->decision_table_label.text, "Unit profits", 12);
  t.ctx->decision_table_label.length = 12;
  Named d = name_of(t.ctx, KEL_SK_EXPECTED_PROFIT, 1);
  EXPECT_EQ(d.name, "EP_PROFITS");
  EXPECT_EQ(d.label, "Expected Profit: Unit profits");
  // Refusals: no such kind, no such count; a name room too short for _NODE_; a cut label of kind 14.
  EXPECT_EQ(name_of(t.ctx, 32, 1).rc, -387);
  EXPECT_EQ(name_of(t.ctx, KEL_SK_COUNTS, 5).rc, -387);
  char name[5], label[3];
  int32_t nl = 0, ll = 0;
  EXPECT_EQ(kel872(t.ctx, KEL_SK_NODE_LEAF, 1, 5, name, &nl, 256, nullptr, &ll), -323);
  EXPECT_EQ(kel872(t.ctx, KEL_SK_NODE_LEAF, 1, 0, nullptr, &nl, 3, label, &ll), 1);
  EXPECT_EQ(text(label, ll), "Nod");
  // Every request went through one connection: the image was started once.
  EXPECT_EQ(g_starts, 1);
  vekhost::clear_conditions();
}

TEST(ScoreNames, IntervalTargetAndGroupDummies) {
  vekhost::register_image("VEKNMSRV", &counted_entry);
  g_starts = g_refuse = 0;
  Tree t(kIntervalTarget);
  t.rows(2, {1, 2});
  ASSERT_NE(t.sc(), nullptr);
  EXPECT_EQ(name_of(t.ctx, KEL_SK_PREDICTED, 1).name, "P_T");
  EXPECT_EQ(name_of(t.ctx, KEL_SK_PREDICTED, 2).label, "Validated: T");
  EXPECT_EQ(name_of(t.ctx, KEL_SK_RESIDUAL, 1).name, "R_T");
  EXPECT_EQ(name_of(t.ctx, KEL_SK_COUNTS, 2).name, "VN");
  // A group dummy's name leaves 3 characters: a 10-character room cuts "X" no further, "X_7";
  // the variable name is cut to the room less 3.
  char name[32], label[256];
  int32_t nl = 0, ll = 0;
  ASSERT_EQ(kel_score_get_grp_dummy_name_sub(t.ctx, t.X, 7, 32, name, &nl, 256, label, &ll), 0);
  EXPECT_EQ(text(name, nl), "X_7");
  EXPECT_EQ(text(label, ll), "X in group 7");
  ASSERT_EQ(kel_score_get_grp_dummy_name_sub(t.ctx, t.X, 7, 3, name, &nl, 0, nullptr, &ll), 0);
  EXPECT_EQ(text(name, nl), "_7");
}

TEST(ScoreNames, LoadFailureAndRefusal) {
  Tree t;
  t.weigh(1, 7, 5);
  ASSERT_NE(t.sc(), nullptr);
  vekhost::register_image("VEKNMSRV", &failing_entry);
  vekhost::clear_conditions();
  EXPECT_EQ(name_of(t.ctx, KEL_SK_POSTERIORS, 1).rc, -386);
  EXPECT_EQ(t.ctx->name_server, nullptr);
  EXPECT_EQ(t.ctx->model_flags & KEL_MODEL_NAME_SERVER, 0u);
  // A later request tries again; a refusing server gives -385 and leaves no valid connection.
  vekhost::register_image("VEKNMSRV", &counted_entry);
  g_refuse = -1;
  EXPECT_EQ(name_of(t.ctx, KEL_SK_POSTERIORS, 1).rc, -385);
  EXPECT_EQ(t.ctx->model_flags & KEL_MODEL_NAME_SERVER, 0u);
  g_refuse = 0;
  EXPECT_EQ(name_of(t.ctx, KEL_SK_POSTERIORS, 2).name, "P_TA");
  vekhost::clear_conditions();
}

TEST(NodeValues, AncestorStatisticsCountsAndResiduals) {
  Tree t;
  t.weigh(1, 6, 2);
  t.weigh(2, 1, 3);
  t.weigh(3, 0, 0);
  t.ngen(1)->train_count = 8;
  t.ngen(2)->train_count = 4;
  t.ngen(3)->train_count = 0;
  t.ngen(3)->predicted_class = 0;
  KelScoreContext *s = t.sc();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(kel875(t.ctx, 0, nullptr, 4, 1, 1, 1, 0, 0, 1, 0, 0, 0), 0);
  // Node 3 has no training rows: the root's (6, 2) predict, its own counts are 0.
  ASSERT_EQ(kel86c(t.ctx, t.node(3), nullptr, nullptr, 0), 0);
  near2(kel_score_piece<double>(s, KEL_ST_POSTERIORS), 0.75, 0.25);
  EXPECT_EQ(s->values[KEL_SV_N], 0.0);
  EXPECT_EQ(s->values[KEL_SV_NODE], 3.0);
  EXPECT_EQ(s->values[KEL_SV_PREDICTED], 0.75);
  // Without values the residuals are missing.
  EXPECT_TRUE(wzmis(kel_score_piece<double>(s, KEL_ST_RESIDUALS)[0]));
  // With values whose target is level 1: residuals -p and 1 - p.
  std::vector<double> v(8, 0.0);
  v[t.T - 1] = 1;
  ASSERT_EQ(kel86c(t.ctx, t.node(2), v.data(), nullptr, 0), 0);
  near2(kel_score_piece<double>(s, KEL_ST_RESIDUALS), -0.25, 0.25);
  EXPECT_EQ(s->values[KEL_SV_N], 4.0);
  // A target outside the levels is refused.
  v[t.T - 1] = 2;
  EXPECT_EQ(kel86c(t.ctx, t.node(2), v.data(), nullptr, 0), -318);
  vekhost::clear_conditions();
  // Leaf dummies: the two leaves are kept (the root is no dummy); a node flags its own.
  ASSERT_EQ(kel875(t.ctx, 0, nullptr, 4, 1, 1, 1, 1, 0, 1, 0, 0, 0), 0);
  ASSERT_EQ(s->values_per_kind[KEL_SK_LEAF_DUMMY], 2);
  for (int32_t id : {2, 3}) {
    ASSERT_EQ(kel86c(t.ctx, t.node(id), nullptr, nullptr, 0), 0);
    double first = -1, second = -1;
    ASSERT_EQ(kel873(s, KEL_SK_LEAF_DUMMY, 1, &first), 0);
    ASSERT_EQ(kel873(s, KEL_SK_LEAF_DUMMY, 2, &second), 0);
    EXPECT_EQ(first, id == 2 ? 1.0 : 0.0);
    EXPECT_EQ(second, id == 3 ? 1.0 : 0.0);
  }
}

TEST(ObservationOutputs, PredictedLevelTiesAndResiduals) {
  Tree t;
  t.weigh(1, 6, 2);
  KelScoreContext *s = t.sc();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(kel875(t.ctx, 0, nullptr, 4, 1, 1, 0, 0, 0, 1, 0, 0, 0), 0);
  double *post = kel_score_piece<double>(s, KEL_ST_POSTERIORS);
  double *res = kel_score_piece<double>(s, KEL_ST_RESIDUALS);
  std::vector<double> v(8, 0.0);
  v[t.T - 1] = 1;
  s->values[KEL_SV_N] = 3;
  // Within 2^-15 of each other: the lower level; beyond it: the higher.
  struct Case {
    double p0, p1;
    double into;
  };
  const Case cases[] = {{0.5 - 1.5e-5, 0.5 + 1.5e-5, 0}, {0.5 - 2e-5, 0.5 + 2e-5, 1}, {0.3, 0.7, 1}, {0.7, 0.3, 0}};
  for (const Case &c : cases) {
    post[0] = c.p0;
    post[1] = c.p1;
    ASSERT_EQ(kel86g(t.ctx, v.data(), nullptr), 0);
    EXPECT_EQ(s->into_code, c.into) << c.p0;
    EXPECT_EQ(s->values[KEL_SV_PREDICTED], c.into == 0 ? c.p0 : c.p1);
    EXPECT_DOUBLE_EQ(res[1], 1 - c.p1);
    EXPECT_DOUBLE_EQ(s->values[KEL_SV_RESIDUAL], res[static_cast<int>(c.into)]);
    EXPECT_EQ(text(s->warnings, 4), "    ");
  }
  // No training count: the residuals are missing; a missing target likewise.
  s->values[KEL_SV_N] = 0;
  ASSERT_EQ(kel86g(t.ctx, v.data(), nullptr), 0);
  EXPECT_TRUE(wzmis(res[0]) && wzmis(res[1]) && wzmis(s->values[KEL_SV_RESIDUAL]));
  vekhost::clear_conditions();
}

TEST(ObservationOutputs, MissingCostWarnsAndDecisionsMatchTheMatrix) {
  Tree t;
  t.weigh(1, 6, 2);
  KelScoreContext *s = t.sc();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(kel875(t.ctx, 0, nullptr, 4, 1, 1, 0, 0, 1, 1, 0, 0, 0), 0);
  // A decision block of two levels and three decisions, profits M (rows levels), filled here.
  zdectest::ClassDecisions block(2, {4, 1, 0, 0, 2, 3}, "BUY HOLDSELL", 4);
  t.ctx->decision_matrix = &block.m;
  struct Restore {
    KelContext *ctx;
    ~Restore() { ctx->decision_matrix = nullptr; }
  } restore{t.ctx};
  KelTgen *g = nullptr;
  ASSERT_EQ(kel550(t.ctx->tgen, &g), 0);
  std::vector<double> v(8, 0.0);
  v[t.T - 1] = 1;
  double *p = kel_score_piece<double>(s, KEL_ST_POSTERIORS);
  p[0] = 0.25;
  p[1] = 0.75;
  s->values[KEL_SV_N] = 8;
  // Costs of each observation: SELL's from the observation's variable 6, HOLD's the constant 0.5,
  // BUY's a missing constant (0).  The parameter block's arrays are lent for the test.
  int32_t cost_variables[3] = {0, 0, 6};
  double constants[3] = {dsup_missing(), 0.5, dsup_missing()};
  struct Lend {
    KelTgen *g;
    void *buffer;
    double *constants;
    int32_t count;
    ~Lend() {
      g->cost_buffer = buffer;
      g->constant_costs = constants;
      g->constant_cost_count = count;
      g->flag_word3 &= ~(0x4000u | 0x2000u | 0x1000u);
    }
  } lend{g, g->cost_buffer, g->constant_costs, g->constant_cost_count};
  g->cost_buffer = cost_variables;
  g->constant_costs = constants;
  g->constant_cost_count = 3;
  g->flag_word3 |= 0x4000 | 0x2000 | 0x1000;
  // The observation lacks the cost variable's value: no decision, "   C".
  v[5] = dsup_missing();
  ASSERT_EQ(kel86g(t.ctx, v.data(), nullptr), 0);
  EXPECT_EQ(text(s->warnings, 4), "   C");
  EXPECT_TRUE(wzmis(s->values[KEL_SV_EXPECTED]));
  EXPECT_TRUE(wzmis(s->values[KEL_SV_INVESTMENT]));
  // With 0.25 there: expected profits (1, 1.75, 2.25) less the costs (0, 0.5, 0.25) give
  // (1, 1.25, 2): SELL; the actual level 1 gives 3 - 0.25 = 2.75, the best of (0, 1.5, 2.75)
  // 2.75, its cost 0.25 and the return 2.75 / 0.25 = 11.
  v[5] = 0.25;
  ASSERT_EQ(kel86g(t.ctx, v.data(), nullptr), 0);
  EXPECT_EQ(text(s->warnings, 4), "    ");
  EXPECT_DOUBLE_EQ(s->values[KEL_SV_EXPECTED], 2.0);
  EXPECT_DOUBLE_EQ(s->values[KEL_SV_COMPUTED], 2.75);
  EXPECT_DOUBLE_EQ(s->values[KEL_SV_BEST], 2.75);
  EXPECT_DOUBLE_EQ(s->values[KEL_SV_INVESTMENT], 0.25);
  EXPECT_DOUBLE_EQ(s->values[KEL_SV_ROI], 11.0);
  EXPECT_EQ(s->decision_code, 2.0);
  // A larger cost of SELL (2): (1, 1.25, 0.25) makes HOLD the decision, its cost the constant.
  v[5] = 2;
  ASSERT_EQ(kel86g(t.ctx, v.data(), nullptr), 0);
  EXPECT_DOUBLE_EQ(s->values[KEL_SV_EXPECTED], 1.25);
  EXPECT_DOUBLE_EQ(s->values[KEL_SV_INVESTMENT], 0.5);
  EXPECT_EQ(s->decision_code, 1.0);
  g->flag_word3 &= ~(0x4000u | 0x2000u | 0x1000u);
  ASSERT_EQ(kel86g(t.ctx, v.data(), nullptr), 0);
  // Expected profits 0.25*(4,1,0) + 0.75*(0,2,3) = (1, 1.75, 2.25): SELL; the actual level 1
  // gives 3, the best for it 3 (numpy: post @ M).
  EXPECT_DOUBLE_EQ(s->values[KEL_SV_EXPECTED], 2.25);
  EXPECT_DOUBLE_EQ(s->values[KEL_SV_COMPUTED], 3.0);
  EXPECT_DOUBLE_EQ(s->values[KEL_SV_BEST], 3.0);
  EXPECT_EQ(s->decision_code, 2.0);
  vekhost::clear_conditions();
}

TEST(AdditiveModel, LogisticLinkStaysFiniteForLargeSums) {
  // e^F / (e^F + 1) would be inf / inf at F = 800.
  EXPECT_EQ(kel_score_logistic(800), 1.0);
  EXPECT_EQ(kel_score_logistic(-800), 0.0);
  EXPECT_EQ(kel_score_logistic(0), 0.5);
  EXPECT_DOUBLE_EQ(kel_score_logistic(std::log(3.0)), 0.75);
}

TEST(ScoringPass, RefusalsBeforeAnyRow) {
  Tree t;
  t.weigh(1, 6, 2);
  ASSERT_NE(t.sc(), nullptr);
  VekDataSet fake{};
  const int32_t node = 2;
  // Node list and its length must agree.
  EXPECT_EQ(kel861(t.ctx, nullptr, nullptr, &fake, nullptr, 1, nullptr, 4, 0, 1, 1, 0, 0, 0), -323);
  EXPECT_EQ(kel861(t.ctx, nullptr, nullptr, &fake, nullptr, 0, &node, 4, 0, 1, 1, 0, 0, 0), -323);
  EXPECT_EQ(kel861(t.ctx, nullptr, nullptr, &fake, nullptr, -1, nullptr, 4, 0, 1, 1, 0, 0, 0), -323);
  // Neither an OUT table nor fit statistics: nothing to do.
  EXPECT_EQ(kel861(t.ctx, nullptr, nullptr, nullptr, nullptr, 1, &node, 4, 0, 1, 1, 0, 0, 0), 0);
  // A node list with a forest, before any row is read.
  t.ctx->tgen->model_kind = KEL_KIND_FOREST;
  EXPECT_EQ(kel861(t.ctx, nullptr, nullptr, &fake, nullptr, 1, &node, 4, 0, 1, 1, 0, 0, 0), -166);
  t.ctx->tgen->model_kind = KEL_KIND_TREE;
  vekhost::clear_conditions();
}

// ----- a scikit-learn tree installed in the tree store ----------------------------------------------

#include "kel/score/testdata/kelscore_sklearn_ref.h"

namespace {
// Installs sklearn node n as node `id`: a split on its input at the double after its threshold
// (sklearn sends x <= threshold left, the rule sends x < cut to its first branch).
void install(Tree &t, const std::vector<int32_t> &inputs, int n, int32_t id, std::vector<int32_t> &ours) {
  using namespace sklearn_ref;
  ours[static_cast<size_t>(n)] = id;
  t.weigh(id, kValue[2 * n], kValue[2 * n + 1]);
  t.ngen(id)->train_count = kValue[2 * n] + kValue[2 * n + 1];
  if (kLeft[n] < 0) return;
  t.cuts(id, inputs[static_cast<size_t>(kFeature[n])], {std::nextafter(kThreshold[n], INFINITY)});
  ASSERT_EQ(kel529(t.ctx, id, 0), 0);
  const int32_t first = t.ngen(id)->first_child_id;
  install(t, inputs, kLeft[n], first, ours);
  install(t, inputs, kRight[n], first + 1, ours);
}
}  // namespace

TEST(SklearnPeer, InstalledTreeScoresAsPredictProba) {
  using namespace sklearn_ref;
  Tree t;
  std::vector<int32_t> inputs;
  for (int k = 0; k < kInputs; ++k) inputs.push_back(t.variable("V" + std::to_string(k), 2, 0));
  // The fixture's root is already split: start again from a fresh root-only plant.
  ASSERT_EQ(kel535(t.ctx, 1, 0), 0);
  std::vector<int32_t> ours(kNodes, 0);
  install(t, inputs, 0, 1, ours);
  int32_t nodes = 0, leaves = 0;
  ASSERT_EQ(kel962(t.ctx, &nodes, &leaves), 0);
  ASSERT_EQ(nodes, kNodes);
  t.ctx->tgen->maximum_branches = 2;
  KelScoreContext *s = t.sc();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(kel875(t.ctx, 0, nullptr, 4, 1, 1, 0, 0, 0, 1, 0, 0, 0), 0);
  std::vector<double> obs(static_cast<size_t>(inputs.back() + 8), 0.0);
  std::vector<int32_t> ids(static_cast<size_t>(leaves));
  std::vector<double> w(static_cast<size_t>(leaves));
  std::map<int32_t, int> leaf_of;  // our leaf id -> sklearn's
  const double *post = kel_score_piece<double>(s, KEL_ST_POSTERIORS);
  for (int i = 0; i < kRows; ++i) {
    for (int k = 0; k < kInputs; ++k) obs[static_cast<size_t>(inputs[static_cast<size_t>(k)] - 1)] = kX[i * kInputs + k];
    obs[static_cast<size_t>(t.T - 1)] = 0;
    int32_t reached = 0;
    ASSERT_EQ(kel878(t.ctx, obs.data(), 0, nullptr, leaves, ids.data(), w.data(), &reached), 0);
    ASSERT_EQ(reached, 1) << i;
    auto [it, fresh] = leaf_of.emplace(ids[0], kApply[i]);
    EXPECT_EQ(it->second, kApply[i]) << "row " << i;
    EXPECT_EQ(ids[0], ours[static_cast<size_t>(kApply[i])]) << "row " << i;
    ASSERT_EQ(kel863(t.ctx, obs.data(), 1, ids.data(), w.data()), 0);
    EXPECT_NEAR(post[0], kProba[2 * i], 1e-12) << i;
    EXPECT_NEAR(post[1], kProba[2 * i + 1], 1e-12) << i;
    ASSERT_EQ(kel86g(t.ctx, obs.data(), nullptr), 0);
    if (std::fabs(kProba[2 * i] - kProba[2 * i + 1]) > 3.0517578125e-05) EXPECT_EQ(s->into_code, kPredict[i]) << i;
    else EXPECT_EQ(s->into_code, 0) << i;
  }
  vekhost::clear_conditions();
}

TEST(GroupRecords, UsedVariablesOfTheMapInListOrder) {
  vekhost::register_image("VEKNMSRV", &counted_entry);
  g_refuse = 0;
  Tree t;
  t.weigh(1, 6, 2);
  KelModelVariableMap *map = nullptr;
  ASSERT_EQ(KelV2pAllocAndInit(t.ctx, &map), 0);
  // O then X on plant 0 (two leaves each); C listed but not used.
  ASSERT_EQ(kelv13(map, t.O, 0), 0);
  ASSERT_EQ(kelv13(map, t.C, 0), 0);
  ASSERT_EQ(kelv13(map, t.X, 0), 0);
  ASSERT_EQ(kelv10(map, t.O, 1), 0);
  ASSERT_EQ(kelv10(map, t.X, 1), 0);
  t.ctx->tgen->model_kind = KEL_KIND_WOE_GROUPING;
  KelScoreContext *s = t.sc();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(kel875(t.ctx, 0, nullptr, 4, 0, 1, 0, 1, 0, 1, 0, 0, 0), 0);
  for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
  ASSERT_EQ(s->group_count, 2);
  int32_t input = 0, groups = 0, offset = 0;
  ASSERT_EQ(kel86h(s, 1, &input, &groups, &offset), 0);
  EXPECT_EQ(input, t.O);
  EXPECT_EQ(groups, 2);
  EXPECT_EQ(offset, 0);
  ASSERT_EQ(kel86h(s, 2, &input, &groups, &offset), 0);
  EXPECT_EQ(input, t.X);
  EXPECT_EQ(offset, 2);
  EXPECT_EQ(s->group_dummy_count, 4);
  EXPECT_EQ(s->values_per_kind[KEL_SK_GROUP], 2);
  EXPECT_EQ(s->values_per_kind[KEL_SK_WOE], 2);
  EXPECT_EQ(s->values_per_kind[KEL_SK_GROUP_DUMMY], 4);
  // Names: the group pieces with four-character prefixes, and the group dummies by record.
  EXPECT_EQ(name_of(t.ctx, KEL_SK_GROUP, 2).name, "GRP_X");
  EXPECT_EQ(name_of(t.ctx, KEL_SK_GROUP, 2).label, "Grouped: X");
  EXPECT_EQ(name_of(t.ctx, KEL_SK_WOE, 1).name, "WOE_O");
  EXPECT_EQ(name_of(t.ctx, KEL_SK_GROUP_DUMMY, 3).name, "X_1");
  EXPECT_EQ(name_of(t.ctx, KEL_SK_GROUP_DUMMY, 2).label, "O in group 2");
  vekhost::clear_conditions();
}
