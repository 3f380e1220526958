// The worth task of a given rule and the cross tables of a node's candidate rules, fed rows of a
// small tree's root.  Worths from tools/refdata/make_spline_worth_ref.R (chisq.test, pchisq) or by
// hand; the rules dropped by agreement worked out by hand from the pair tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kel/frame/kelparm.h"
#include "kel/search/kelsearch.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltree_testutil.h"
#include "syl/tasks/sylcorr.h"
#include "syl/tasks/syltn.h"
#include "syl/tasks/sylworth.h"

namespace {

using syltree::Vars;
using syltree::with_tree;

constexpr double kMissing = -std::numeric_limits<double>::infinity();

struct Row {
  double y, x1, x2 = 0, x3 = 0, weight = 1;
};

double missing() { return dsup_missing(); }

// An interval rule "input < cut" of two branches given to a node, ahead of its other rules.
KelRule *add_rule(KelContext *ctx, int32_t id, int32_t input, double cut) {
  int64_t bytes = 0;
  EXPECT_EQ(kel097(2, KEL_RULE_INTERVAL, KEL_MV_USE_IN_SEARCH, 0, 0, &bytes), 0);
  auto *r = static_cast<KelRule *>(dsup_alloc(bytes));
  EXPECT_EQ(kel107(r, bytes, KEL_RULE_INTERVAL, KEL_MV_USE_IN_SEARCH, 2, 0), 0);
  EXPECT_EQ(kel120(r, input, "<"), 0);
  EXPECT_EQ(kel121(r, cut, -1), 0);
  EXPECT_EQ(kel122(r, -1), 0);
  EXPECT_EQ(kel172(syltree::node(ctx, id), r), 0);
  KelRule *given = nullptr;
  int32_t ordinal = 0;
  EXPECT_EQ(kel165(syltree::node(ctx, id), input, &ordinal, &given), 0);
  return given;
}

// Variable positions of the fixture's run (checked by positions_hold).
constexpr int32_t kY = 2, kX1 = 3, kX2 = 4, kX3 = 5;

void positions_hold(KelContext *ctx) {
  const char *names[] = {"Y", "X1", "X2", "X3"};
  for (int32_t i = 0; i < 4; ++i) {
    int32_t v = 0;
    ASSERT_EQ(kel651(ctx->variable_set, static_cast<int32_t>(std::strlen(names[i])), names[i], &v), 0);
    ASSERT_EQ(v, kY + i) << names[i];
  }
}

std::vector<double> row_of(const Row &r) {
  std::vector<double> v(8, 0.0);
  v[kY - 1] = r.y;
  v[kX1 - 1] = r.x1 == kMissing ? missing() : r.x1;
  v[kX2 - 1] = r.x2;
  v[kX3 - 1] = r.x3;
  return v;
}

// The root's class statistics from the rows (the worth's prior factors read them).
void root_statistics(KelContext *ctx, const std::vector<Row> &rows) {
  int64_t bytes = 0, extra = 0;
  ASSERT_EQ(syl282(ctx, &bytes, &extra), 0);
  std::vector<double> block(static_cast<size_t>(bytes / 8 + 1));
  auto *t = reinterpret_cast<SylNodeStatsTask *>(block.data());
  ASSERT_EQ(syl288(t, bytes, ctx, 0, syltree::node(ctx, 1), 2, -1, kY, -1, 1), 0);
  for (size_t i = 0; i < rows.size(); ++i)
    ASSERT_EQ(syl280(t, 0, row_of(rows[i]).data(), rows[i].weight, static_cast<int64_t>(i)), 0);
  ASSERT_EQ(syl285(ctx, t), 0);
}

// Runs the worth task of the root's first rule over the rows: its result and the worth stored.
int run_worth(KelContext *ctx, const std::vector<Row> &rows, double *worth) {
  int64_t bytes = 0, scratch = -1;
  int rc = syl383(ctx, syltree::node(ctx, 1), static_cast<int64_t>(rows.size()), 2, -1, kY, 0, &bytes, &scratch);
  if (rc != 0) return rc;
  EXPECT_EQ(scratch, 0);
  std::vector<double> block(static_cast<size_t>(bytes / 8));
  auto *t = reinterpret_cast<SylWorthTask *>(block.data());
  if ((rc = syl387(t, ctx, bytes, syltree::node(ctx, 1), static_cast<int64_t>(rows.size()), 2, -1, kY, 0, 1)) != 0)
    return rc;
  for (const Row &r : rows)
    if ((rc = syl382(t, 0, row_of(r).data(), r.weight)) != 0) return rc;
  if ((rc = syl385(ctx, t)) != 0) return rc;
  return kel106(t->rule, worth, KEL_RULE_STAT_WORTH);
}

// n rows of class y in the branch "x1 < 5" (x1 = 2) or the other (x1 = 7).
void add_rows(std::vector<Row> *rows, int n, double y, bool left, double x = -1) {
  for (int i = 0; i < n; ++i) rows->push_back({y, x >= 0 ? x : left ? 2.0 : 7.0});
}

std::vector<Row> table_30_10() {
  std::vector<Row> rows;
  add_rows(&rows, 30, 0, true);
  add_rows(&rows, 10, 1, true);
  add_rows(&rows, 10, 0, false);
  add_rows(&rows, 30, 1, false);
  return rows;
}

TEST(SylWorthTask, WorthOfAGivenRuleByCriterionAndAdjustment) {
  struct Case {
    const char *what;
    int32_t criterion;
    uint32_t adjust;        // p-value adjustment bits (0: none)
    double depth_multiplier;
    int missing_rows;       // class-1 rows without x1
    bool missing_branch_2;  // the rule sends missing values to its branch 2
    double worth;
  } cases[] = {
      {"chi-square", KEL_CRIT_CHISQ, 0, 1, 0, false, 20},
      {"its logworth", KEL_CRIT_PCHISQ, 0, 1, 0, false, 5.111022518109956},
      {"depth adjustment: minus log10(10)", KEL_CRIT_PCHISQ, KEL_ADJ_DEPTH, 10, 0, false, 4.111022518109956},
      // Skipped, but the node's class weights (40, 50) against the table's (40, 40) weight the class
      // columns by the prior factors 80/90 and 80/90 x 50/40.
      {"rows without x1 skipped", KEL_CRIT_CHISQ, 0, 1, 10, false, 19.814241486068116},
      // 90 x (30 x 40 - 10 x 10)^2 / (40 x 50 x 40 x 50)
      {"rows without x1 in branch 2", KEL_CRIT_CHISQ, 0, 1, 10, true, 27.225},
  };
  for (const Case &c : cases) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      positions_hold(ctx);
      KelRule *rule = add_rule(ctx, 1, kX1, 5.0);
      if (c.missing_branch_2) {
        ASSERT_EQ(kel123(rule, 2), 0);
      }
      ctx->tgen->criterion = c.criterion;
      if (c.adjust != 0) {
        ctx->tgen->flag_word3 |= KEL_F3_PVALUE;
        ctx->tgen->flag_word1 = (ctx->tgen->flag_word1 & ~0xffu) | c.adjust;
      }
      std::vector<Row> rows = table_30_10();
      add_rows(&rows, c.missing_rows, 1, true, -1);
      for (int i = 0; i < c.missing_rows; ++i) rows[rows.size() - 1 - static_cast<size_t>(i)].x1 = kMissing;
      root_statistics(ctx, rows);
      syltree::ngen(ctx, 1)->width = c.depth_multiplier;
      int32_t state = 9;
      EXPECT_EQ(syl380(syltree::node(ctx, 1), 0, &state), 0) << c.what;
      EXPECT_EQ(state, 1) << "worth not set yet";
      double worth = -1;
      ASSERT_EQ(run_worth(ctx, rows, &worth), 0) << c.what;
      EXPECT_NEAR(worth, c.worth, 1e-12 * c.worth) << c.what;
      EXPECT_EQ(syl380(syltree::node(ctx, 1), 0, &state), 1);
      EXPECT_EQ(state, 0) << "worth set";
      EXPECT_EQ(syl380(syltree::node(ctx, 1), 1, &state), 1);
      EXPECT_EQ(state, -1) << "no second rule";
    });
  }
}

TEST(SylWorthTask, EdgesWithoutTheCriterion) {
  struct Case {
    const char *what;
    int32_t criterion;
    uint32_t adjust;
    std::vector<Row> rows;
    int rc;
    double worth;
  } cases[] = {
      {"one usable row", KEL_CRIT_CHISQ, 0, {{0, 2}, {1, kMissing}}, 0, 0},
      // Every row in branch 1 at one value: one distinct value for two branches under KASS.
      {"too few distinct values", KEL_CRIT_PCHISQ, KEL_ADJ_KASS, {{0, 3}, {1, 3}, {0, 3}, {1, 3}}, 0, 0},
      // Weights of 1e155 on the diagonal: a statistic beyond what the p-value can be computed for.
      {"underflow", KEL_CRIT_PCHISQ, 0, {{0, 2, 0, 0, 1e155}, {1, 7, 0, 0, 1e155}}, 0, 1.3407807929943e+154},
      {"no worth computation for REGRESSION", KEL_CRIT_REGRESSION, 0, {{0, 2}, {1, 7}}, -387, 0},
      {"nor for PROFITDIFF", KEL_CRIT_PROFITDIFF, 0, {{0, 2}, {1, 7}}, -387, 0},
      {"nor for RAWDIFF", KEL_CRIT_RAWDIFF, 0, {{0, 2}, {1, 7}}, -387, 0},
      {"nor for KS", KEL_CRIT_KS, 0, {{0, 2}, {1, 7}}, -387, 0},
  };
  for (const Case &c : cases) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      positions_hold(ctx);
      add_rule(ctx, 1, kX1, 5.0);
      ctx->tgen->criterion = c.criterion;
      if (c.adjust != 0) {
        ctx->tgen->flag_word3 |= KEL_F3_PVALUE;
        ctx->tgen->flag_word1 = (ctx->tgen->flag_word1 & ~0xffu) | c.adjust;
      }
      root_statistics(ctx, c.rows);
      double worth = -1;
      EXPECT_EQ(run_worth(ctx, c.rows, &worth), c.rc) << c.what;
      if (c.rc == 0) {
        EXPECT_EQ(worth, c.worth) << c.what;
      }
      vekhost::clear_conditions();
    });
  }
}

TEST(SylWorthTask, GivenVectorsAndTheValueCapacity) {
  with_tree(Vars{}, 2, [&](KelContext *ctx) {
    positions_hold(ctx);
    KelRule *rule = add_rule(ctx, 1, kX1, 5.0);
    ctx->tgen->criterion = KEL_CRIT_PCHISQ;
    const std::vector<Row> rows = table_30_10();
    root_statistics(ctx, rows);
    // A request for the root's first rule asks what the scheduler asks of the node itself.
    SylWorthRequest request{};
    ASSERT_EQ(kel901(&request, SYL_WORTH_REQUEST_TAG), 0);
    request.node_id = 1;
    int32_t state = 9;
    EXPECT_EQ(syl381(&request, ctx, &state), 0);
    EXPECT_EQ(state, 1);
    std::vector<double> w, x, y;
    for (const Row &r : rows) {
      w.push_back(1);
      x.push_back(r.x1);
      y.push_back(r.y);
    }
    // Target values that name no class are not counted (nor written outside the table).
    for (double bad : {5.0, -1.0, std::nan("")}) {
      w.push_back(1);
      x.push_back(2);
      y.push_back(bad);
    }
    ASSERT_EQ(SylTwthSplitWorthGivenVectors(ctx, rule, 2, static_cast<int64_t>(w.size()), w.data(), x.data(),
                                            y.data(), syltree::node(ctx, 1), nullptr),
              0);
    double worth = 0;
    ASSERT_EQ(kel106(rule, &worth, KEL_RULE_STAT_WORTH), 0);
    EXPECT_NEAR(worth, 5.111022518109956, 1e-12);
    EXPECT_EQ(syl381(&request, ctx, &state), 1);
    EXPECT_EQ(state, 0);
    // Under KASS the record keeps the input values: a row beyond its capacity is refused, not
    // written past the record.
    ctx->tgen->flag_word3 |= KEL_F3_PVALUE;
    ctx->tgen->flag_word1 = (ctx->tgen->flag_word1 & ~0xffu) | KEL_ADJ_KASS;
    int64_t bytes = 0;
    ASSERT_EQ(syl383(ctx, syltree::node(ctx, 1), 2, 2, -1, kY, 0, &bytes, nullptr), 0);
    std::vector<double> block(static_cast<size_t>(bytes / 8));
    auto *t = reinterpret_cast<SylWorthTask *>(block.data());
    ASSERT_EQ(syl387(t, ctx, bytes, syltree::node(ctx, 1), 2, 2, -1, kY, 0, 1), 0);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(syl382(t, 0, row_of(rows[static_cast<size_t>(i)]).data(), 1.0), 0);
    EXPECT_EQ(syl382(t, 0, row_of(rows[2]).data(), 1.0), -387);
    EXPECT_EQ(t->count, 2);
    EXPECT_EQ(syl382(nullptr, 0, row_of(rows[0]).data(), 1.0), -390);
    vekhost::clear_conditions();
  });
}

TEST(SylWorthTask, IntervalTargetByTheFStatistic) {
  // y = 1, 2, 3 left of the cut and 5, 6, 7 right of it: F = 24 on 1 and 4 degrees of freedom
  // (anova of lm in R), and its logworth.
  struct Case {
    int32_t criterion;
    double worth;
  } cases[] = {{KEL_CRIT_F, 24}, {KEL_CRIT_PF, 2.0942098868401513}};
  for (const Case &c : cases) {
    with_tree(Vars{}, 0, [&](KelContext *ctx) {
      positions_hold(ctx);
      KelRule *rule = add_rule(ctx, 1, kX1, 5.0);
      ctx->tgen->criterion = c.criterion;
      const double w[] = {1, 1, 1, 1, 1, 1}, x[] = {1, 2, 3, 6, 7, 8}, y[] = {1, 2, 3, 5, 6, 7};
      ASSERT_EQ(SylTwthSplitWorthGivenVectors(ctx, rule, 0, 6, w, x, y, syltree::node(ctx, 1), nullptr), 0);
      double worth = 0;
      ASSERT_EQ(kel106(rule, &worth, KEL_RULE_STAT_WORTH), 0);
      EXPECT_NEAR(worth, c.worth, 1e-12 * c.worth) << c.criterion;
    });
  }
}

// ----- cross tables of candidate rules ----------------------------------------------------------

// Runs the cross-table task of the root over the rows in a pass pool.
int run_corr(KelContext *ctx, const std::vector<Row> &rows) {
  root_statistics(ctx, rows);
  ctx->pass_pool = xmpools(v_global_gcb_anchor->task_handle, 0, 1 << 20);
  ctx->pass_pool_in_use = 0;
  int64_t record = 0, pool = 0;
  int rc = syl522(syltree::node(ctx, 1), &record, &pool);
  if (rc == 0) {
    std::vector<double> block(static_cast<size_t>(record / 8));
    auto *t = reinterpret_cast<SylSplitCorrTask *>(block.data());
    rc = syl525(t, record, ctx, syltree::node(ctx, 1), 0, kY, 1);
    for (size_t i = 0; rc == 0 && i < rows.size(); ++i) rc = syl520(t, 0, row_of(rows[i]).data(), rows[i].weight);
    if (rc == 0) rc = syl523(ctx, t);
    EXPECT_EQ(ctx->pass_pool_in_use, 0) << "the arrays went back to the pool";
  }
  xmpoold(ctx->pass_pool);
  ctx->pass_pool = nullptr;
  return rc;
}

std::vector<int32_t> rule_inputs(KelContext *ctx) {
  std::vector<int32_t> out;
  int32_t n = 0;
  EXPECT_EQ(kel154(syltree::node(ctx, 1), KEL_SUB_RULES, &n), 0);
  for (int32_t i = 0; i < n; ++i) {
    void *block = nullptr;
    EXPECT_EQ(kel155(syltree::node(ctx, 1), KEL_SUB_RULES, i, &block), 0);
    int32_t input = 0;
    kel103(static_cast<KelRule *>(block), nullptr, nullptr, &input, nullptr, nullptr, nullptr);
    out.push_back(input);
  }
  return out;
}

TEST(SylSplitCorrTask, RulesAgreeingWithABetterRuleAreDropped) {
  // Rules in rank order: A on x1, B on x1 again through x2 (the same branches), C on x3, which agrees
  // with A on 4 of the 8 rows in both directions.  Rows: x1 = 1..4 left, 6..9 right; x3 alternates.
  std::vector<Row> rows;
  const double x1[] = {1, 2, 3, 4, 6, 7, 8, 9}, x3[] = {1, 6, 2, 7, 3, 8, 4, 9};
  for (int i = 0; i < 8; ++i) rows.push_back({static_cast<double>(i % 2), x1[i], x1[i], x3[i]});
  struct Case {
    const char *what;
    double agreement;
    double maximum_rules;
    std::vector<int32_t> inputs;  // of the node's rules afterwards
    int32_t used;                 // the node's rule count
  } cases[] = {
      {"B copies A: dropped below 1", 0.99, 10, {kX1, kX3, kX2}, 2},
      {"at 1 nothing is above the threshold", 1.0, 10, {kX1, kX2, kX3}, 3},
      {"C at exactly half of the weight stays", 0.5, 10, {kX1, kX3, kX2}, 2},
      {"below half C goes too", 0.49, 10, {kX1, kX2, kX3}, 1},
      {"rules beyond MAXRULES freed", 0.99, 2, {kX1, kX3}, 2},
  };
  for (const Case &c : cases) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      positions_hold(ctx);
      add_rule(ctx, 1, kX3, 5.0);
      add_rule(ctx, 1, kX2, 5.0);
      add_rule(ctx, 1, kX1, 5.0);
      ASSERT_EQ(rule_inputs(ctx), (std::vector<int32_t>{kX1, kX2, kX3}));
      ASSERT_EQ(kel716(ctx, 32, c.agreement), 0);
      ASSERT_EQ(kel716(ctx, 30, c.maximum_rules), 0);
      ASSERT_EQ(run_corr(ctx, rows), 0) << c.what;
      EXPECT_EQ(rule_inputs(ctx), c.inputs) << c.what;
      int32_t used = 0;
      ASSERT_EQ(kel159(syltree::node(ctx, 1), &used, nullptr), 0);
      EXPECT_EQ(used, c.used) << c.what;
    });
  }
}

TEST(SylSplitCorrTask, ADroppedRuleIsNotComparedWithLaterRules) {
  // B agrees with A on 6 of 8 rows and is dropped at MAXAGREEMENT 0.7 (6 > 5.6); C agrees with B on
  // 6 rows too but with A on only 4: it stays, as B is out of the comparison.
  const double x1[] = {1, 2, 3, 4, 6, 7, 8, 9}, x2[] = {1, 2, 3, 6, 7, 8, 9, 4}, x3[] = {1, 2, 6, 7, 8, 9, 3, 4};
  std::vector<Row> rows;
  for (int i = 0; i < 8; ++i) rows.push_back({static_cast<double>(i % 2), x1[i], x2[i], x3[i]});
  with_tree(Vars{}, 2, [&](KelContext *ctx) {
    positions_hold(ctx);
    add_rule(ctx, 1, kX3, 5.0);
    add_rule(ctx, 1, kX2, 5.0);
    add_rule(ctx, 1, kX1, 5.0);
    ASSERT_EQ(kel716(ctx, 32, 0.7), 0);
    ASSERT_EQ(run_corr(ctx, rows), 0);
    EXPECT_EQ(rule_inputs(ctx), (std::vector<int32_t>{kX1, kX3, kX2}));
    int32_t used = 0;
    ASSERT_EQ(kel159(syltree::node(ctx, 1), &used, nullptr), 0);
    EXPECT_EQ(used, 2);
  });
}

TEST(SylSplitCorrTask, DepthLimitsPlanningAndRefusals) {
  with_tree(Vars{}, 2, [&](KelContext *ctx) {
    positions_hold(ctx);
    // One rule: nothing to compare.
    add_rule(ctx, 1, kX1, 5.0);
    std::vector<double> block(64);
    EXPECT_EQ(syl525(reinterpret_cast<SylSplitCorrTask *>(block.data()), 512, ctx, syltree::node(ctx, 1), 0, 1, 1),
              -387);
    // Two rules that do not agree: both kept, but the node may use as many as MAXRULESBYDEPTH gives
    // its depth (10, 10, 1, 1, 1, 1 by default; a given 0 counts as 1) and one from depth 6 on.
    add_rule(ctx, 1, kX3, 5.0);
    ASSERT_EQ(kel716(ctx, 32, 0.99), 0);
    std::vector<Row> rows;
    const double x1[] = {1, 2, 6, 7}, x3[] = {1, 6, 2, 7};
    for (int i = 0; i < 4; ++i) rows.push_back({static_cast<double>(i % 2), x1[i], 0, x3[i]});
    struct Depth {
      int16_t depth;
      int32_t used;
    } depths[] = {{0, 2}, {2, 1}, {6, 1}};
    for (const Depth &d : depths) {
      syltree::ngen(ctx, 1)->depth = d.depth;
      ASSERT_EQ(run_corr(ctx, rows), 0) << d.depth;
      int32_t used = 0;
      ASSERT_EQ(kel159(syltree::node(ctx, 1), &used, nullptr), 0);
      EXPECT_EQ(used, d.used) << d.depth;
    }
    syltree::ngen(ctx, 1)->depth = 0;
    // Planning bytes only for model kind 3.
    int64_t bytes = -1;
    EXPECT_EQ(syl521(ctx, &bytes), 0);
    EXPECT_EQ(bytes, 0);
    ctx->tgen->model_kind = 3;
    ctx->tgen->maximum_branches = 2;
    EXPECT_EQ(syl521(ctx, &bytes), 0);
    int32_t inputs = 0;
    ASSERT_EQ(kel662(ctx->variable_set, &inputs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    const int64_t h = inputs <= 0 ? 50 : inputs;
    EXPECT_EQ(bytes, static_cast<int64_t>(kel731(sizeof(SylSplitCorrTask))) + 8 * (h * (h - 1) / 2) +
                         4 * static_cast<int64_t>(kel731(static_cast<uint64_t>(2 * h))));
    vekhost::clear_conditions();
  });
}

}  // namespace
