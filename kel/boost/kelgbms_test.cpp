// The iteration sequence passes and the choice of the best iteration on hand-made models: weights,
// saturation, undecided two-class rows, the store's sums and averages, retraining, and the
// tolerance of the choice.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <cmath>
#include <vector>

#include "dsup/vekds.h"
#include "kel/assess/kelfit.h"
#include "kel/assess/zdec_testutil.h"
#include "kel/boost/kelgbm.h"
#include "kel/boost/kelgbmi.h"
#include "kel/boost/kelgbm_testutil.h"
#include "kel/score/kelflat.h"

using gbmtest::Boosted;
using gbmtest::Spec;

namespace {

const double kH = std::bit_cast<double>(0x7FDFFFFFFFFFFFFEull);

struct Rows {
  std::vector<std::vector<double>> rows;
  size_t at = 0;
  static int next(void *state, double **row) {
    auto *r = static_cast<Rows *>(state);
    if (r->at >= r->rows.size()) return 1;
    *row = r->rows[r->at++].data();
    return 0;
  }
  int pass(KelContext *ctx, int validation, int32_t width = 0) {
    at = 0;
    return kel_gbm_seq_pass(ctx, validation, next, this, width);
  }
};

// Root-only plants with the given values, F0 and shrinkage 1, and the iteration store.
KelBoostModel *plants(Boosted &r, const std::vector<double> &values, double f0) {
  for (size_t i = 0; i < values.size(); ++i) {
    const int32_t root = r.root(i > 0);
    r.ngen(root)->gamma = values[i];
  }
  KelBoostModel *m = r.model();
  EXPECT_EQ(KelGbmSetInitialF(m, 1, &f0), 0);
  EXPECT_EQ(kel739(r.ctx, 10), 0);
  return m;
}

KelBoostIterationStore *store_of(Boosted &r) {
  void *cap = nullptr;
  EXPECT_EQ(kel183(r.ctx->tree, KEL_SLOT_BOOST_STORE, &cap), 0);
  return static_cast<KelBoostIterationStore *>(cap);
}

double stat(KelBoostModel *m, bool valid, int32_t row, int32_t code) {
  const int32_t count = valid ? m->valid_count : m->train_count;
  const int32_t *codes = valid ? m->valid_codes : m->train_codes;
  for (int32_t c = 0; c < count; ++c)
    if (codes[c] == code) return (valid ? m->valid_table : m->train_table)[c + row * count];
  return -1;
}

}  // namespace

TEST(KelGbmSequence, WeightsSaturationAndTheStore) {
  Boosted r({.rows = 3, .weight = true});
  const double I = std::bit_cast<double>(vek_special_missing_bits('I'));
  KelBoostModel *m = plants(r, {1, I, 2}, 0);
  Rows rows{{r.row(0, 2, 1), r.row(0, 0, 0.0006), r.row(0, 4, 3)}};
  ASSERT_EQ(rows.pass(r.ctx, 0), 0);
  // Iteration 0: F = 1 for both kept rows; the row of weight 0.0006 is left out everywhere.
  KelBoostIterationStore *s = store_of(r);
  int32_t *leaves = nullptr;
  double *errors = nullptr, *valid = nullptr;
  EXPECT_EQ(kel383(s, nullptr, nullptr, &leaves, &errors, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(errors[0], 1 * 1.0 + 3 * 9.0);  // a weighted sum
  EXPECT_EQ(errors[1], kH);                 // an infinite leaf saturates F and every later error
  EXPECT_EQ(errors[2], kH);
  EXPECT_EQ(leaves[2], 3);
  EXPECT_EQ(stat(m, false, 0, KEL_FIT_NOBS), 4.0);
  EXPECT_EQ(stat(m, false, 0, KEL_FIT_ASE), 28.0 / 4);
  EXPECT_EQ(stat(m, false, 2, KEL_FIT_NW), 3.0);
  // The table's columns are the training statistics of an interval target.
  EXPECT_EQ(std::vector<int32_t>(m->train_codes, m->train_codes + m->train_count),
            (std::vector<int32_t>{18, 24, 19, 14, 23, 3, 22, 8, 7}));
  int32_t count = 0, valid_bit = -1, measure = 0;
  EXPECT_EQ(KelGbmqGetInfo(s, &count, &valid_bit, nullptr, &measure), 0);  // marked by the training pass
  EXPECT_EQ(count, 3);
  EXPECT_EQ(measure, 5);
  EXPECT_EQ(r.g->selected_iteration, -1);  // kel378 sets it; the bare pass does not
  // Validation on the same rows: averages over the validation weight, the table's summary.
  r.g->data_totals[KEL_TOTAL_TARGET_MEAN] = 3;
  ASSERT_EQ(rows.pass(r.ctx, 1), 0);
  EXPECT_EQ(kel383(s, nullptr, nullptr, nullptr, nullptr, nullptr, &valid, nullptr), 0);
  EXPECT_EQ(valid[0], 28.0 / 4);
  EXPECT_EQ(r.g->valid_rows, 2.0);
  EXPECT_EQ(r.g->valid_weight, 4.0);
  EXPECT_EQ(r.g->valid_target_mean, 3.5);
  EXPECT_EQ(r.g->valid_target_variance, 0.75);
  EXPECT_EQ(r.g->valid_target_mse, 1.0);
  EXPECT_EQ(std::vector<int32_t>(m->valid_codes, m->valid_codes + m->valid_count),
            (std::vector<int32_t>{18, 24, 14, 23, 3, 22, 8}));
  EXPECT_NEAR(r.ngen(r.root())->valid_weight, 4.0, 0);  // the last plant's root
  // Training anew: nothing of the earlier validation stays.
  ASSERT_EQ(rows.pass(r.ctx, 0), 0);
  EXPECT_EQ(KelGbmqGetInfo(s, nullptr, &valid_bit, nullptr, nullptr), 0);
  EXPECT_EQ(valid_bit, 0);
  EXPECT_EQ(m->valid_table, nullptr);
  EXPECT_EQ(m->flags & KEL_GBM_VALIDATION, 0u);
  EXPECT_EQ(kel379(r.ctx), 1);  // no validation table
}

TEST(KelGbmSequence, TwoClassUndecidedAndMultiClassTies) {
  Boosted two({.classes = 2, .rows = 2});
  KelBoostModel *m = plants(two, {0, 0.5}, 0);
  Rows rows{{two.row(0, 0), two.row(0, 1)}};
  ASSERT_EQ(rows.pass(two.ctx, 0), 0);
  double *errors = nullptr;
  kel383(store_of(two), nullptr, nullptr, nullptr, &errors, nullptr, nullptr, nullptr);
  EXPECT_EQ(errors[0], 2.0);  // F exactly 0: both rows count as misclassified
  EXPECT_EQ(errors[1], 1.0);  // F 0.5: level 1 for both
  EXPECT_EQ(stat(m, false, 1, KEL_FIT_MISC), 0.5);
  // Three classes, equal largest F: the first class is predicted.
  Boosted three({.classes = 3, .rows = 2});
  for (int k = 0; k < 3; ++k) three.ngen(three.root(k > 0))->gamma = k == 0 ? 0.0 : 0.75;
  KelBoostModel *m3 = three.model();
  const double f0[3] = {0, 0, 0};
  ASSERT_EQ(KelGbmSetInitialF(m3, 3, f0), 0);
  ASSERT_EQ(kel739(three.ctx, 4), 0);
  Rows r3{{three.row(0, 1), three.row(0, 2)}};
  ASSERT_EQ(r3.pass(three.ctx, 0), 0);
  kel383(store_of(three), nullptr, nullptr, nullptr, &errors, nullptr, nullptr, nullptr);
  EXPECT_EQ(errors[0], 1.0);  // classes 1 and 2 tie: class 1 is predicted, the row of class 2 missed
}

// The training pass's in-line two-class measures (kel_gbm_measure_two) against the posteriors of
// kel_gbm_predict_2_given_f summed by kel832, bit for bit: saturated F (the stored proportions or
// priors), F at the exp guard, F exactly 0 (posteriors tied at 0.5: the first level predicted),
// F whose posteriors differ by less and by more than the relative tie, misclassified rows of
// either level, adjusted posteriors, profit sums, and a long run of rows into one record.
TEST(KelGbmSequence, InLineTwoClassMeasuresAreThoseOfTheFitSums) {
  Boosted r({.classes = 2, .rows = 10, .proportions = {0.8, 0.2}});
  KelBoostModel *m = r.model();
  double factors[2] = {2, 0.5};
  double priors[2] = {0.35, 0.65};
  struct Row {
    double F, f;
    int32_t c;
  };
  std::vector<Row> rows;
  const double Fs[] = {0,      1e-17,  -1e-17, 1e-15, -1e-15, 1e-13, -1e-13, 1e-12, -1e-12, 0.3,
                       -0.3,   4.75,   -4.75,  22.5,  -22.5,  22.6,  -22.6,  700,   -700,   kH,
                       -kH,    2 * kH, 1.5e308};
  for (double F : Fs)
    for (int32_t c = 0; c < 2; ++c) rows.push_back({F, c == 0 ? 1.0 : 2.5, c});
  std::mt19937_64 random(91);
  std::uniform_real_distribution<double> u(-30, 30);
  const size_t singles = rows.size();
  for (int i = 0; i < 2000; ++i) rows.push_back({u(random) * (i % 5 == 0 ? 1e-3 : 1), 0.125 * (1 + i % 7), i % 3 == 0});
  const int32_t groups = static_cast<int32_t>(singles) + 2;
  struct Setting {
    bool trained, adjust, decisions;
  } settings[] = {{false, false, false}, {true, false, false}, {true, true, false}, {false, true, false},
                  {false, false, true}};
  for (const Setting &set : settings) {
    m->flags = set.trained ? (m->flags | KEL_GBM_TRAINED) : (m->flags & ~uint32_t{KEL_GBM_TRAINED});
    m->adjust_factors = set.adjust ? factors : nullptr;
    m->priors = set.trained ? priors : nullptr;
    const bool adjusting = set.adjust && set.trained;  // the posteriors adjusted
    std::vector<double> want(static_cast<size_t>(groups) * KEL_FIT_STATS), got;
    // Sums from 0 (the profit from -0 in every other record, so that adding 0 shows); the largest
    // error from missing in every other record, from 0 in the rest.
    for (size_t k = 0; k < want.size(); ++k) {
      const bool odd = (k / KEL_FIT_STATS) % 2 == 1;
      const int32_t code = static_cast<int32_t>(k % KEL_FIT_STATS);
      want[k] = !odd ? 0.0 : code == KEL_FIT_MAX ? dsup_missing() : code == KEL_FIT_PROF ? -0.0 : 0.0;
    }
    got = want;
    KelFitStatAccumulator a{};
    a.header.type_tag = KEL_FIT_TAG;
    a.flags = KEL_FIT_TRAIN_PASS | KEL_FIT_CLASS | (set.decisions ? KEL_FIT_PROFITS : 0u);
    a.classes = 2;
    a.group_count = groups;
    a.groups = want.data();
    double adjusted[2], raw[2];
    auto both = [&](const Row &row, int32_t group) {
      kel_gbm_predict_2_given_f(m, row.F, adjusted, raw);
      EXPECT_EQ(kel832(&a, row.c, row.f, 1.0, 2, adjusted, raw, 0, group), 0);
      double *v = got.data() + int64_t{group} * KEL_FIT_STATS;
      kel_gbm_measure_two(m, set.adjust, set.decisions, row.F, row.f, row.c, v);
    };
    for (size_t i = 0; i < rows.size(); ++i) {
      if (i < singles) both(rows[i], static_cast<int32_t>(i));
      both(rows[i], groups - 1 - static_cast<int32_t>(i % 2));
    }
    for (int32_t g = 0; g < groups; ++g)
      for (int32_t k = 0; k < KEL_FIT_STATS; ++k) {
        const size_t at = static_cast<size_t>(g) * KEL_FIT_STATS + static_cast<size_t>(k);
        const double x = want[at], y = got[at];
        EXPECT_EQ(std::bit_cast<uint64_t>(x), std::bit_cast<uint64_t>(y))
            << "group " << g << " statistic " << k << " setting " << set.trained << set.adjust << set.decisions << ": "
            << x << " against " << y;
      }
    // The cases reach what they are meant to: F 0 misses level 1 only; F 1e-15 is a tie (level 0
    // predicted), 1e-12 is not; saturated F takes the stored values.
    if (!adjusting) {
      auto misc = [&](size_t i) { return want[i * KEL_FIT_STATS + KEL_FIT_MISC]; };
      EXPECT_EQ(misc(0), 0.0);
      EXPECT_EQ(misc(1), 2.5);
      EXPECT_EQ(misc(6), 0.0);
      EXPECT_EQ(misc(7), 2.5);
      EXPECT_EQ(misc(14), 1.0);
      EXPECT_EQ(misc(15), 0.0);
      const double stored = set.trained ? 0.65 : 0.2;  // the second level's, at F = H
      EXPECT_EQ(misc(38), stored > 0.5 ? 1.0 : 0.0);
    }
  }
  m->adjust_factors = nullptr;
  m->priors = nullptr;
}

TEST(KelGbmBest, ToleranceDirectionAndMeasures) {
  Boosted r({.rows = 3});
  KelBoostModel *m = r.model();
  int32_t best = 0;
  EXPECT_EQ(KelGbmSeqGetBest(r.ctx, 5, 1, &best), -316);  // not trained
  m->flags |= KEL_GBM_TRAINED;
  struct Case {
    int32_t measure, code;
    std::vector<double> values;
    int rc;
    int32_t best;
  } cases[] = {
      {5, 3, {1.0, 1.0 - 1e-13, 1.0 - 1e-13}, 0, 0},  // within the tolerance
      {5, 3, {1.0, 0.9, 0.9, 0.95}, 0, 1},           // the first of equal values
      {10, 3, {2.0, 0, 1}, 0, 1},                    // interval target: average squared error
      {2, 2, {-1.0, -1.0, -1.0 + 1e-14}, 0, 0},      // profit below 0: still the earliest
      {2, 2, {-1.0, -0.5, -0.7}, 0, 1},              // larger profit is better
      {0, 2, {-1.0, -0.5, -0.7}, 0, 1},              // measure 0 names no statistic (below)
      {6, 3, {1, 2}, 1, INT32_MIN},                  // no misclassification column
  };
  for (const Case &c : cases) {
    int32_t *codes = nullptr;
    const auto n = static_cast<int32_t>(c.values.size());
    ASSERT_EQ(KelGbmSetSeqFitTrainInit(m, n, 1, &codes), 0);
    codes[0] = c.code;
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(KelGbmSetSeqFitTrainStat(m, i, 0, c.values[static_cast<size_t>(i)]), 0);
    const int want_rc = c.measure == 0 ? 1 : c.rc;
    EXPECT_EQ(KelGbmSeqGetBest(r.ctx, c.measure, 1, &best), want_rc) << c.measure;
    EXPECT_EQ(best, want_rc == 1 ? INT32_MIN : c.best) << c.measure << " " << c.values[1];
  }
  // The validation table is preferred once a validation pass began.
  int32_t *codes = nullptr;
  ASSERT_EQ(KelGbmSetSeqFitTrainInit(m, 2, 1, &codes), 0);
  codes[0] = 3;
  KelGbmSetSeqFitTrainStat(m, 0, 0, 1);
  KelGbmSetSeqFitTrainStat(m, 1, 0, 2);
  ASSERT_EQ(KelGbmSetSeqFitValidInit(m, 2, 1, &codes), 0);
  codes[0] = 3;
  KelGbmSetSeqFitValidStat(m, 0, 0, 2);
  KelGbmSetSeqFitValidStat(m, 1, 0, 1);
  EXPECT_EQ(KelGbmSeqGetBest(r.ctx, 5, 1, &best), 0);
  EXPECT_EQ(best, 0);  // flag 0x200 clear: the training table
  m->flags |= KEL_GBM_VALIDATION;
  EXPECT_EQ(KelGbmSeqGetBest(r.ctx, 5, 1, &best), 0);
  EXPECT_EQ(best, 1);
  EXPECT_EQ(KelGbmSeqGetBest(r.ctx, 5, 0, &best), 0);
  EXPECT_EQ(best, 0);
  vekhost::clear_conditions();
}

TEST(KelGbmSequence, DecisionProfitsTakeEachRowsCostVariable) {
  // Two decisions with no revenue at all: a decision's profit is minus its cost. Decision 0
  // costs the row's own cost variable, decision 1 the constant 1.
  Boosted r({.classes = 2, .rows = 3});
  plants(r, {0.5}, 0);
  zdectest::ClassDecisions block(2, {0, 0, 0, 0}, "CHEPFLAT", 4);
  r.ctx->decision_matrix = &block.m;
  const int32_t C = r.width;  // the row's last value holds the cost variable
  int32_t variables[2] = {C, 0};
  double constants[2] = {dsup_missing(), 1.0};
  struct Lend {
    Boosted &r;
    ~Lend() {
      r.ctx->decision_matrix = nullptr;
      r.g->cost_buffer = nullptr;
      r.g->constant_costs = nullptr;
      r.g->constant_cost_count = 0;
    }
  } lend{r};
  r.g->cost_buffer = variables;
  r.g->constant_costs = constants;
  r.g->constant_cost_count = 2;
  r.g->flag_word1 |= 0x100;
  r.g->flag_word3 |= 0x4000 | 0x2000 | 0x1000;
  // Costs 0.25 (decision 0, profit -0.25), 3 (decision 1, profit -1) and missing (no decision,
  // profit 0): -1.25 in all.
  Rows rows{{r.row(0, 0), r.row(0, 1), r.row(0, 1)}};
  rows.rows[0][static_cast<size_t>(C - 1)] = 0.25;
  rows.rows[1][static_cast<size_t>(C - 1)] = 3;
  rows.rows[2][static_cast<size_t>(C - 1)] = dsup_missing();
  ASSERT_EQ(rows.pass(r.ctx, 0), 0);
  KelBoostModel *m = r.model();
  EXPECT_DOUBLE_EQ(stat(m, false, 0, KEL_FIT_PROF), -1.25);
  EXPECT_DOUBLE_EQ(stat(m, false, 0, KEL_FIT_APROF), -1.25 / 3);
}

// The training pass by blocks of copied rows whose leaves are found and whose iterations are
// measured on four threads, and one row at a time: the same iteration table, errors and leaf counts, bit for bit, over three blocks, with
// rows the tables place (x present) and rows that go the general way (x missing, spread by shares).
namespace {

void blocks_against_rows(int32_t classes, int32_t loss) {
  Boosted r({.classes = classes, .rows = 20000});
  r.g->boost_loss = loss;
  const double cuts[] = {0.5, -0.25, 1.5, 0.75, -1};
  for (int32_t p = 0; p < 5; ++p) {
    const int32_t root = r.root(p > 0);
    const int32_t first = r.split(root, cuts[p]);
    r.ngen(first)->gamma = 0.1 * (p + 1);
    r.ngen(first + 1)->gamma = -0.07 * (p + 2);
    KelRule *rule = nullptr;
    ASSERT_EQ(kel155(r.node(root), KEL_SUB_RULES, 0, reinterpret_cast<void **>(&rule)), 0);
    ASSERT_EQ(kel124(rule, 1, 0.375), 0);
    ASSERT_EQ(kel124(rule, 2, 0.625), 0);
  }
  KelBoostModel *m = r.model();
  const double f0 = 0.125;
  ASSERT_EQ(KelGbmSetInitialF(m, 1, &f0), 0);
  ASSERT_EQ(kel739(r.ctx, 10), 0);
  Rows rows;
  std::mt19937_64 random(53);
  std::normal_distribution<double> normal(0, 1);
  for (int i = 0; i < 20000; ++i) {
    const double x = i % 7 == 3 ? dsup_missing() : normal(random);
    const double noise = normal(random);
    const double y = classes > 0 ? ((i * 7919) % 3 == 0 ? 1 : 0) : (i % 7 == 3 ? 0.5 : 2 * x) + noise;
    rows.rows.push_back(r.row(x, i % 11 == 5 && classes == 0 ? dsup_missing() : y));
  }
  // Both ways are taken: the tables place a row with x and leave a row without x to kel878.
  KelFlatSet *set = nullptr;
  ASSERT_EQ(kel_flat_open(r.ctx, &set), 0);
  ASSERT_EQ(kel_flat_make_all(r.ctx, set), 0);
  double value = 0;
  EXPECT_NE(kel_flat_table_leaf(set, 3, rows.rows[0].data(), &value), 0);
  EXPECT_EQ(kel_flat_table_leaf(set, 3, rows.rows[3].data(), &value), 0);
  kel_flat_close(&set);

  struct Result {
    std::vector<double> table, errors;
    std::vector<int32_t> leaves;
    int32_t plant;
  };
  auto run = [&](int32_t width) {
    Result out;
    EXPECT_EQ(rows.pass(r.ctx, 0, width), 0);
    out.table.assign(m->train_table, m->train_table + m->train_cells);
    int32_t *leaves = nullptr;
    double *errors = nullptr;
    EXPECT_EQ(kel383(store_of(r), nullptr, nullptr, &leaves, &errors, nullptr, nullptr, nullptr), 0);
    out.errors.assign(errors, errors + 5);
    out.leaves.assign(leaves, leaves + 5);
    out.plant = r.g->current_plant;
    return out;
  };
  const Result one = run(0);
  // In blocks on one thread: the leaves found, then the measures of each row after each iteration.
  vekhost::set_option("THREADS", "NO");
  const Result single = run(r.width);
  vekhost::set_option("THREADS", "YES");
  vekhost::set_option("CPUCOUNT", "4");
  const Result blocks = run(r.width);
  vekhost::set_option("THREADS", "NO");
  vekhost::set_option("CPUCOUNT", "ACTUAL");
  for (const Result *other : {&single, &blocks}) {
    ASSERT_EQ(one.table.size(), other->table.size());
    EXPECT_EQ(std::memcmp(one.table.data(), other->table.data(), 8 * one.table.size()), 0);
    EXPECT_EQ(std::memcmp(one.errors.data(), other->errors.data(), 8 * 5), 0);
    EXPECT_EQ(one.leaves, other->leaves);
    EXPECT_EQ(one.plant, other->plant);
  }
  EXPECT_GT(one.errors[4], 0.0);
  EXPECT_EQ(stat(m, false, 0, KEL_FIT_NOBS), classes > 0 ? 20000.0 : 20000.0 - 1818);
  // Rows that the tables place, every one: the last plant is current after the pass, as when each
  // plant was made current for each row.
  for (int32_t width : {0, r.width}) {
    Rows placed{{rows.rows[0], rows.rows[1]}};
    ASSERT_EQ(kel559(r.ctx, 1), 0);
    ASSERT_EQ(placed.pass(r.ctx, 0, width), 0);
    EXPECT_EQ(r.g->current_plant, 4) << width;
  }
}

}  // namespace

// Two classes (the leaves and the measures on threads) and an interval target with missing
// targets (squared error, rows left out).
TEST(KelGbmSequence, TrainingPassByBlocksOnThreadsIsThePassRowByRow) {
  blocks_against_rows(2, KEL_GBM_LOSS_TWO_CLASS);
  blocks_against_rows(0, KEL_GBM_LOSS_SQUARED);
}
