// Node statistics taken from a node's model: the decision block's per-decision values before the
// rows, each row's decision values, the level order of the target, and what stops the pass.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "kel/assess/zdec.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelgrow_run.h"
#include "kel/grow/kelmnod.h"
#include "kel/grow/kelwing.h"
#include "kel/grow/kelwreg.h"
#include "kel/search/kelmxy_fixture.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

using mxy_fixture::SplitRun;

namespace {

const double M = std::bit_cast<double>(uint64_t{0xFFFF000000000000});

std::string traceback() {
  std::string t;
  for (const auto &c : vekhost::pending_conditions()) t += vekhost::condition_text(c) + "\n";
  return t;
}

// Rows of Y (class), the indicators A and B of two groups, and the cost variable C.  Group A has
// three rows of class 0 and one of class 1, group B one of class 0 and five of class 1: a logit
// model on A and B (a coefficient of each, no constant term) reproduces these shares, so it gives
// P(class 0) = 3/4 in group A and 1/6 in group B.  c_of(i) gives the cost of row i.
std::vector<std::vector<double>> two_class_rows(double (*c_of)(int)) {
  const double y[] = {0, 0, 0, 1, 0, 1, 1, 1, 1, 1};
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 10; ++i) rows.push_back({y[i], i < 4 ? 1.0 : 0.0, i < 4 ? 0.0 : 1.0, c_of(i)});
  return rows;
}

// A two-class run whose target descriptor and root statistics know two decisions (with decision
// tallies), whose root carries a fitted logit model, and whose decision block is the identity
// profit matrix of two classes, with costs.
struct ModelRun {
  SplitRun r;
  KelClassTarget *ct = nullptr;
  void *model = nullptr;
  explicit ModelRun(const std::vector<std::vector<double>> &rows)
      : r({{"Y", 2, 0, {}}, {"A", 16, 2, {}}, {"B", 16, 2, {}}, {"C", 0, 2, {}}}, rows, 2) {
    if (!r.ok) return;
    int64_t bytes = 0;
    r.check(kel500(2, 2, 0, &bytes) == 0);
    ct = static_cast<KelClassTarget *>(dsup_alloc(bytes));
    r.check(kel508(ct, 2, 2, 0, 0, 0, bytes) == 0);
    r.check(kel190(r.ctx->tree, KEL_SLOT_TARGET, ct) == 0);
    ct->flags |= KEL_CLAT_AFACT_VALID;
    auto *factors = reinterpret_cast<double *>(reinterpret_cast<char *>(ct) + ct->offset[KEL_CLAT_AFACT]);
    factors[0] = factors[1] = 1.0;
    dsup_free(r.target);
    r.target = r.ct = ct;
    r.check(kel479(ct, 0, 1, &bytes) == 0);
    void *stats = dsup_alloc(bytes);
    r.check(kel484(static_cast<KelClassNodeStats *>(stats), ct, 0, 1, bytes) == 0);
    r.check(kel153(r.root(), KEL_SUB_TARGET_STATS) == 0);
    r.check(kel170(r.root(), KEL_SUB_TARGET_STATS, stats, 0, nullptr) == 0);  // the node owns it now

    KelTgen *g = r.g();
    g->decision_alternatives = 2;
    g->node_model_kind = KEL_WING_LOGIT;
    r.ctx->variable_count = r.ctx->variable_set->variableCount;

    // The root's model: a logit on A and B fitted to the rows.
    const int32_t inputs[] = {r.at[1], r.at[2]};
    r.check(kel131(2, 2, KEL_WING_LOGIT, &bytes) == 0);
    model = dsup_alloc(bytes);
    r.check(kel137(model, KEL_WING_LOGIT, 2, 2, inputs, bytes) == 0);
    auto *lm = static_cast<KelNodeRegressionModel *>(model);
    int64_t work_bytes = 0;
    r.check(kel142(lm, &work_bytes, 2, static_cast<int32_t>(rows.size()), nullptr, nullptr) == 0);
    std::vector<double> work(static_cast<size_t>(work_bytes / 8), 0.0);
    r.check(kel145(lm, work_bytes, work.data()) == 0);
    for (const auto &row : rows) r.check(kel141(lm, nullptr, 2, row.data() + 1, row[0], 1, work.data()) == 0);
    r.check(kel144(lm, work.data()) == 0);
    r.check(kel170(r.root(), KEL_SUB_MODEL, model, 0, nullptr) == 0);  // the node owns it now

    DecisionMatrix *m = r.ctx->decision_matrix;
    m->npostvar = m->nlevel = 2;
    m->ndec = m->ncost = 2;
    r.check(zdecalo(m) == 0);
    for (int i = 0; i < 2; ++i)
      for (int d = 0; d < 2; ++d) m->matrix[i * 2 + d] = i == d ? 1 : 0;
    m->nocost = 0;
    m->usecost = 1;
    m->maximize = 1;
    m->tol = m->eps = 1e-12;
  }
  DecisionMatrix *m() { return r.ctx->decision_matrix; }
  KelClassNodeStats *stats() {
    void *s = nullptr;
    return kel155(r.root(), KEL_SUB_TARGET_STATS, 0, &s) == 0 ? static_cast<KelClassNodeStats *>(s) : nullptr;
  }
  // The root's training figures after kel568: hits, decision tallies and mean costs.
  struct Figures {
    double hits = -1, weight = -1;
    std::vector<double> tallies, costs;
  };
  Figures figures() {
    Figures f;
    double assessed = 0, squared = 0, *tallies = nullptr, *weights = nullptr, *costs = nullptr;
    kel492(stats(), &assessed, &f.hits, &squared, &tallies);
    kel493(stats(), &weights, nullptr, &costs);
    f.weight = weights[0] + weights[1];
    f.tallies.assign(tallies, tallies + 2);
    f.costs.assign(costs, costs + 2);
    return f;
  }
};

double no_cost(int) { return 0; }

}  // namespace

TEST(KelNodeModelStats, DecisionValuesBeforeAndWithTheRows) {
  // Expected values per row with the identity profit matrix: in group A decision 0 is worth 3/4
  // and decision 1 1/4, in group B 1/6 and 5/6, each less its cost.  A hit is a row whose chosen
  // decision is worth, for its own class, the best any decision is worth for it.
  struct Case {
    const char *what;
    uint32_t flags;                       // fourth flag word: 0x1000 constants, 0x2000 variables
    std::vector<double> constants;        // the parameter block's constant costs
    double (*cost)(int);                  // the cost variable C of decision 0
    std::vector<double> block;            // the decision block's values after the pass
    std::vector<double> tallies;
    double hits;
    std::vector<double> mean_costs;
  };
  const Case cases[] = {
      // Values left in the block from before count for nothing: every one starts at 0.
      {"no costs given", 0, {}, no_cost, {0, 0}, {4, 6}, 8, {0, 0}},
      // 3/4 - 0.6 < 1/4: every row takes decision 1; class-0 rows would have been worth 0.4 with
      // decision 0, so only the six class-1 rows are hits.  A missing constant stays 0.
      {"constant cost of decision 0", 0x1000, {0.6, M}, no_cost, {0.6, 0}, {0, 10}, 6, {0, 0}},
      // Decision 1 costs 1: every row takes decision 0.  For a class-1 row decision 0 is worth 0 and
      // decision 1 is worth 1 - 1 = 0, so the chosen decision is as good as the best: a hit too.
      {"best value 0", 0x1000, {0, 1}, no_cost, {0, 1}, {10, 0}, 10, {0, 0}},
      // Decision 0 costs what the row's C says; the first row's C is missing, so that row counts
      // without a decision (and not as a hit), and its C is not in the mean.
      {"cost variable, one value missing",
       0x2000,
       {},
       [](int i) { return i == 0 ? M : 0.6; },
       {0.6, 0},
       {0, 9},
       6,
       {0.6, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ModelRun run(two_class_rows(c.cost));
    ASSERT_TRUE(run.r.ok) << run.r.failed_at << "\n" << traceback();
    KelTgen *g = run.r.g();
    g->flag_word3 |= c.flags;
    std::vector<int32_t> positions = {run.r.at[3], 0};
    g->cost_buffer = (c.flags & 0x2000) ? positions.data() : nullptr;
    std::vector<double> constants = c.constants;
    g->constant_costs = constants.empty() ? nullptr : constants.data();
    g->constant_cost_count = static_cast<int32_t>(constants.size());
    run.m()->cost[0] = run.m()->cost[1] = 99;  // left over from an earlier use of the block
    ASSERT_EQ(kel568(run.r.ctx, 1, run.r.root(), run.model), 0) << traceback();
    EXPECT_EQ(std::vector<double>(run.m()->cost, run.m()->cost + 2), c.block);
    const ModelRun::Figures f = run.figures();
    EXPECT_EQ(f.weight, 10);
    EXPECT_EQ(f.tallies, c.tallies);
    EXPECT_EQ(f.hits, c.hits);
    EXPECT_NEAR(f.costs[0], c.mean_costs[0], 1e-12);
    EXPECT_EQ(f.costs[1], c.mean_costs[1]);
    g->cost_buffer = nullptr;
    g->constant_costs = nullptr;
    g->constant_cost_count = 0;
  }
}

TEST(KelNodeModelStats, PredictionsAndClassGoThroughTheTargetsLevelOrder) {
  // The target's levels A and B with the order B, A in force: class 0 is level 1 of the decision
  // block and class 1 level 0.  The block sees P(class 0) in its second place, so rows of group A
  // take decision 1 and rows of group B decision 0; each row's class is looked up the same way, so
  // the hits are those of the plain order.
  ModelRun run(two_class_rows(no_cost));
  ASSERT_TRUE(run.r.ok) << run.r.failed_at << "\n" << traceback();
  int64_t bytes = 0;
  const int32_t flags = KEL_VCHR_COUNTS | KEL_VCHR_ORDER;
  ASSERT_EQ(kel600(2, flags, 8, &bytes), 0);
  auto *t = static_cast<KelLevelTable *>(dsup_alloc(bytes));
  ASSERT_EQ(kel621(t, bytes, flags, 8), 0);
  double code = 0;
  ASSERT_EQ(kel601(t, "A", 1, &code), 0);
  ASSERT_EQ(kel601(t, "B", 1, &code), 0);
  const int32_t order[] = {1, 0};
  ASSERT_EQ(kel624(t, 2, order), 0);
  ASSERT_EQ(kel675(run.r.ctx->variable_set, run.r.at[0], t), 0);
  ASSERT_EQ(kel568(run.r.ctx, 1, run.r.root(), run.model), 0) << traceback();
  const ModelRun::Figures f = run.figures();
  EXPECT_EQ(f.tallies, (std::vector<double>{6, 4}));
  EXPECT_EQ(f.hits, 8);
  // The class weights stay in class order.
  double *weights = nullptr;
  ASSERT_EQ(kel493(run.stats(), &weights, nullptr, nullptr), 0);
  EXPECT_EQ(weights[0], 4);
  EXPECT_EQ(weights[1], 6);
  // A frozen order is no longer applied.
  ASSERT_EQ(kel596(t), 0);
  ASSERT_EQ(kel568(run.r.ctx, 1, run.r.root(), run.model), 0) << traceback();
  EXPECT_EQ(run.figures().tallies, (std::vector<double>{4, 6}));
}

TEST(KelNodeModelStats, AStatusOfTheDecisionCalculationStopsThePass) {
  struct Case {
    const char *what;
    void (*spoil)(DecisionMatrix *m);
  };
  static double old_prior[2] = {0, 1}, new_prior[2] = {0.5, 0.5};
  static int32_t prior_var[2] = {1, 2};
  const Case cases[] = {
      // Neither posteriors nor a prediction: the decision library itself answers 2000.
      {"a block that takes no predictions",
       [](DecisionMatrix *m) {
         zdecfre(m);
         m->npostvar = m->npredvar = 0;
       }},
      // Posteriors of a class whose old prior is 0 cannot be adjusted: status 4.
      {"posteriors that cannot be adjusted to the new priors",
       [](DecisionMatrix *m) {
         m->oldpriorvar = m->priorvar = prior_var;
         m->oldprior = old_prior;
         m->prior = new_prior;
       }},
      // A decision block with fewer levels than the target has classes.
      {"a block with too few levels", [](DecisionMatrix *m) { m->nlevel = 1; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ModelRun run(two_class_rows(no_cost));
    ASSERT_TRUE(run.r.ok) << run.r.failed_at << "\n" << traceback();
    c.spoil(run.m());
    vekhost::clear_conditions();
    EXPECT_EQ(kel568(run.r.ctx, 1, run.r.root(), run.model), -419);
    EXPECT_NE(traceback().find("kelmnod"), std::string::npos) << traceback();
    run.m()->oldpriorvar = run.m()->priorvar = nullptr;
    run.m()->oldprior = run.m()->prior = nullptr;
  }
}

TEST(KelNodeModelStats, AClassTargetOfSeventyLevelsGrowsWithLogitModels) {
  // 70 classes at x = 0 and 1: at x = 0 class C00 has 30 rows, the other even classes 20 and the
  // odd ones 2; at x = 1 the same with C01 and the odd classes.  The logit model on x has no
  // constant term: at x = 0 it gives every class the same probability, and the first decision
  // (C00's) wins the tie; at x = 1 it reproduces the class shares, so C01 is the most probable
  // class.  With the default decisions (one per class, worth 1 for its own class) the rows decided
  // right are the 30 of C00 at 0 and the 30 of C01 at 1.
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kelmnod_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream csv(dir / "many.csv");
    csv << "y,x\n";
    for (int c = 0; c < 70; ++c) {
      char name[8];
      std::snprintf(name, sizeof name, "C%02d", c);
      for (int x = 0; x < 2; ++x)
        for (int k = 0; k < (c == x ? 30 : c % 2 == x ? 20 : 2); ++k) csv << name << "," << x << "\n";
    }
  }
  double hits = -1, weight = -1;
  int32_t classes = 0, models = -1;
  const GrowRun run = kel_grow_run("libname ex '" + dir.string() +
                                       "';\nproc kel data=ex.many;\n"
                                       "  target y / level=nominal;\n"
                                       "  input x / level=interval;\n"
                                       "  model logit nvars=1 branches=2 leafsize=1 paramsize=1;\n"
                                       "run;\n",
                                   [&](KelContext *ctx) {
                                     KelTrov *v = kel_grow_overview(ctx);
                                     if (v == nullptr) return;
                                     KelNode *root = kel_grow_node(ctx, v->root_id);
                                     void *stats = nullptr;
                                     if (kel155(root, KEL_SUB_TARGET_STATS, 0, &stats) != 0 || stats == nullptr) return;
                                     auto *s = static_cast<KelClassNodeStats *>(stats);
                                     hits = s->train_hits;
                                     weight = kel_grow_ngen(ctx, v->root_id)->train_weight;
                                     kel482(s, &classes, nullptr, nullptr);
                                     kel154(root, KEL_SUB_MODEL, &models);
                                   });
  fs::remove_all(dir);
  EXPECT_EQ(run.grown, 1) << run.log;
  EXPECT_EQ(classes, 70);
  EXPECT_EQ(models, 1) << run.log;
  EXPECT_EQ(weight, 1560);
  EXPECT_EQ(hits, 60) << run.log;
}
