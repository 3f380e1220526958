// The empirical-distribution generator: the distinct-value table of a source with 40 values
// (negative ones among them), the 25 + 1050 + 25 cells of a source with many values (bin cells
// computed in exact rational arithmetic by hand), cumulative counts, companion means and standard
// deviations, the jitter only above 0.5 (value by hand), a uniform number whose scaled fraction is 0,
// and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsup/dsup.h"
#include "syl/engine/syltree_testutil.h"
#include "syl/tasks/sylrand.h"

namespace {

using syltree::Vars;
using syltree::with_tree;

// Y is the interval source, X1 the uniform number, X2 the companion.
const Vars kVars{2, {11, 4}, false};

int32_t var(KelContext *ctx, const char *name) {
  int32_t v = -1;
  EXPECT_EQ(kel651(ctx->variable_set, static_cast<int32_t>(std::strlen(name)), name, &v), 0);
  return v;
}

// A row of the three variables in their columns (position p in column p - 1).
std::vector<double> row_of(const SylRandomInputs *r, double x, double u, double w) {
  std::vector<double> row(8, 0.0);
  row[static_cast<size_t>(r->source_column)] = x;
  row[static_cast<size_t>(r->random_column)] = u;
  row[static_cast<size_t>(r->companion_column)] = w;
  return row;
}

struct Gen {
  std::vector<double> block;
  SylRandomInputs *r = nullptr;
  explicit Gen(KelContext *ctx) {
    int64_t bytes = 0;
    EXPECT_EQ(syl462(ctx, &bytes), 0);
    block.resize(static_cast<size_t>(bytes / 8));
    r = reinterpret_cast<SylRandomInputs *>(block.data());
    EXPECT_EQ(syl467(r, ctx, bytes), 0);
  }
  // Both passes over (source, companion) rows.
  void learn(const std::vector<double> &x, const std::vector<double> &w = {}) {
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(syl461(r, row_of(r, x[i], 0, 1).data()), 0);
    ASSERT_EQ(syl464(r), 0);
    for (size_t i = 0; i < x.size(); ++i)
      ASSERT_EQ(syl460(r, row_of(r, x[i], 0, w.empty() ? 1.0 : w[i]).data()), 0);
    ASSERT_EQ(syl463(r), 0);
  }
};

void with_source(double lo, double hi, void (*body)(KelContext *)) {
  with_tree(kVars, 0, [&](KelContext *ctx) {
    ASSERT_EQ(kel683(ctx->variable_set, var(ctx, "Y"), lo, hi), 0);
    body(ctx);
  });
}

TEST(SylRandomInputs, FortyDistinctValuesEachOwnACell) {
  with_source(-20, 19, [](KelContext *ctx) {
    Gen g(ctx);
    int32_t passes = 0, state = -1;
    ASSERT_EQ(syl465(g.r, &passes, &state), 0);
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(state, 0);
    // Values -20 .. 19, value v taken (v mod 3) + 1 times, in a scrambled order, and the value 7
    // once more within the tolerance: it is the same value.
    std::vector<double> x;
    for (int v = -20; v <= 19; ++v)
      for (int k = 0; k <= ((v % 3) + 3) % 3; ++k) x.push_back(v);
    for (size_t i = 0; i < x.size(); ++i) std::swap(x[i], x[(i * 17) % x.size()]);
    x.push_back(7.0 * (1 + 1e-14));
    g.learn(x);
    EXPECT_TRUE(g.r->flags & SYL_RAND_DISTINCT);
    ASSERT_EQ(g.r->distinct, 40);
    ASSERT_EQ(syl465(g.r, &passes, &state), 0);
    EXPECT_EQ(state, 2);
    int64_t total = 0;
    for (int32_t c = 0; c < 40; ++c) {
      const int v = c - 20;
      total += ((v % 3) + 3) % 3 + 1 + (v == 7 ? 1 : 0);
      EXPECT_EQ(syl_rand_values(g.r)[c], v) << c;
      EXPECT_EQ(syl_rand_counts(g.r)[c], total) << c;
    }
    EXPECT_EQ(syl_rand_counts(g.r)[1099], total);  // cells past the distinct values repeat the total
    int32_t cell = -1;
    EXPECT_EQ(syl_rand_get_int_idx(g.r, -13.0, &cell), 0);
    EXPECT_EQ(cell, 7);
    EXPECT_EQ(syl_rand_get_int_idx(g.r, 0.5, &cell), -387);  // no such value
  });
}

TEST(SylRandomInputs, ManyValuesGiveTailsAndEqualBins) {
  with_source(0, 199, [](KelContext *ctx) {
    Gen g(ctx);
    std::vector<double> x;
    for (int i = 0; i < 200; ++i) x.push_back((i * 37) % 200);  // 0 .. 199 scrambled
    x.push_back(100);
    g.learn(x);
    EXPECT_FALSE(g.r->flags & SYL_RAND_DISTINCT);
    EXPECT_EQ(g.r->lower, 24.0);
    EXPECT_EQ(g.r->upper, 175.0);
    const double *v = syl_rand_values(g.r);
    const int64_t *n = syl_rand_counts(g.r);
    for (int32_t c = 0; c < 25; ++c) {
      EXPECT_EQ(v[c], c);
      EXPECT_EQ(v[1075 + c], 175 + c);
      EXPECT_EQ(n[c], c + 1);
    }
    // Bin k stands for 24 + (k + 0.5) * 151 / 1050; the bins of 25, 100 and 174 by hand
    // (25 + floor((x - 24) * 1050 / 151)): 31, 553, 1068.
    EXPECT_NEAR(v[25], 24 + 0.5 * 151 / 1050.0, 1e-12);
    EXPECT_NEAR(v[1074], 24 + 1049.5 * 151 / 1050.0, 1e-12);
    const struct { double x; int32_t cell; int64_t count; } kCells[] = {
        {25, 31, 1}, {100, 553, 2}, {174, 1068, 1}, {24, 24, 1}, {175, 1075, 1}};
    for (const auto &e : kCells) {
      int32_t cell = -1;
      ASSERT_EQ(syl_rand_get_int_idx(g.r, e.x, &cell), 0);
      EXPECT_EQ(cell, e.cell) << e.x;
      EXPECT_EQ(n[cell] - n[cell - 1], e.count) << e.x;
    }
    EXPECT_EQ(n[1074], 176);  // 25 low values, 150 between with 100 twice
    EXPECT_EQ(n[1099], 201);
  });
}

TEST(SylRandomInputs, CompanionMeansDeviationsAndJitter) {
  with_source(1, 3, [](KelContext *ctx) {
    Gen g(ctx);
    // Source 1: companion 10 (one value); 2: 1 and 2 (sd 0.7071 > 0.5); 3: 1 and 1.5 (sd 0.3536).
    g.learn({1, 2, 2, 3, 3}, {10, 1, 2, 1, 1.5});
    const double *mean = syl_rand_sums(g.r), *sd = syl_rand_squares(g.r);
    EXPECT_DOUBLE_EQ(mean[1], 1.5);
    EXPECT_NEAR(sd[1], std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(sd[2], std::sqrt(0.125), 1e-12);
    EXPECT_EQ(sd[0], 0.0);
    // u -> k = floor(5u + 0.5) -> cell; jitter s sqrt(-2 ln frac(32u)) cos(2 pi frac(32768u)).
    const struct { double u, source, companion; } kDraws[] = {
        {0.0, 1, 10},           // k 0: the first cell with a count
        {0.4, 2, 1.6459736725}, // a 0.8, b 0.2: 1.5 + 0.70711 x 0.66805 x 0.30902 by hand
        {0.5, 2, 1.5},          // frac(16) = 0: no infinite jitter
        {0.9, 3, 1.25},         // sd below 0.5: the mean
    };
    for (const auto &d : kDraws) {
      std::vector<double> row = row_of(g.r, 0, d.u, 0);
      ASSERT_EQ(syl468(g.r, row.data()), 0);
      EXPECT_EQ(row[static_cast<size_t>(g.r->source_column)], d.source) << d.u;
      EXPECT_NEAR(row[static_cast<size_t>(g.r->companion_column)], d.companion, 1e-9) << d.u;
    }
  });
}

TEST(SylRandomInputs, VariablesStatesAndErrors) {
  with_source(1, 3, [](KelContext *ctx) {
    Gen g(ctx);
    int32_t vars[3] = {0, 0, 0}, flags = 0;
    ASSERT_EQ(syl466(g.r, 3, vars, &flags), 0);
    EXPECT_EQ(flags, 3);
    EXPECT_EQ(vars[0], var(ctx, "Y"));
    EXPECT_EQ(vars[1], var(ctx, "X1"));
    EXPECT_EQ(vars[2], var(ctx, "X2"));
    // Columns from a map: companion 0, uniform 1, source 2.
    std::vector<int32_t> map(16, -1);
    map[static_cast<size_t>(vars[2])] = 0;
    map[static_cast<size_t>(vars[1])] = 1;
    map[static_cast<size_t>(vars[0])] = 2;
    ASSERT_EQ(syl469(g.r, 0, map.data()), 0);
    EXPECT_EQ(g.r->source_column, 2);
    EXPECT_EQ(g.r->companion_column, 0);
    std::vector<double> row = {1.0, 0.5, 2.0};  // companion, uniform, source
    EXPECT_EQ(syl460(g.r, row.data()), -387);  // counting before the tails are known
    ASSERT_EQ(syl461(g.r, row.data()), 0);
    row[2] = dsup_missing();
    ASSERT_EQ(syl461(g.r, row.data()), 0);  // a missing value is passed over
    ASSERT_EQ(syl464(g.r), 0);
    EXPECT_EQ(g.r->distinct, 1);
    ASSERT_EQ(syl460(g.r, row.data()), 0);
    row[2] = 2.0;
    row[0] = 0.0;
    EXPECT_EQ(syl460(g.r, row.data()), -387);  // companion not positive
    row[0] = 1.0;
    row[2] = 5.0;
    EXPECT_EQ(syl460(g.r, row.data()), -387);  // a value without a cell
    EXPECT_EQ(syl468(g.r, row.data()), -387);  // no draw before the second pass ends
    double other[8] = {};
    EXPECT_EQ(syl465(reinterpret_cast<SylRandomInputs *>(other), nullptr, nullptr), -390);
    EXPECT_EQ(syl461(nullptr, row.data()), -390);
  });
}

}  // namespace
