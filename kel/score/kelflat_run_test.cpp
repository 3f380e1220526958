// The plain descent tables against kel878 on trees grown in-process: two-way and many-way splits
// of interval and nominal inputs, surrogates, missing values, values on the cut points, nominal
// codes the tree never saw (the spread of a missing value over the branches is compared end to
// end, sylflat_test.cpp).  Every row must reach the same leaves with the same shares, and the
// table must route most rows itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/test_util.h"
#include "kel/grow/kelgrow_run.h"
#include "kel/rules/kelrroute.h"
#include "kel/score/kelflat.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"

namespace {

// 800 rows: x2 follows x1 closely (a surrogate for it), x1 misses a value in every 9th row and c
// (twelve levels) in every 11th; d has 90 levels, more than the tables' direct codes.
void write_table(const std::filesystem::path &dir) {
  std::ofstream out(dir / "rows.csv");
  out << "x1,x2,x3,c,d,y\n";
  std::mt19937 gen(17);
  std::normal_distribution<double> z(0, 1);
  for (int i = 0; i < 800; ++i) {
    const double x1 = z(gen), x2 = x1 + 0.3 * z(gen), x3 = z(gen);
    const int c = static_cast<int>(gen() % 12), d = static_cast<int>(gen() % 90);
    const double score = x1 + 0.5 * x3 + (c % 3 == 0 ? 1.0 : 0.0) - (d % 4 == 1 ? 0.8 : 0.0) + 0.7 * z(gen);
    if (i % 9 != 4) out << x1;
    out << "," << x2 << "," << x3 << ",";
    if (i % 11 != 6) out << static_cast<char>('A' + c);
    out << ",L" << d << "," << (score > 0.3 ? 1 : 0) << "\n";
  }
}

// A value for any column: interval values about the data's, the tree's cut points, small and large
// codes (levels the tree saw and never saw), halves, missing values.
double draw(std::mt19937 &gen, const std::vector<double> &cuts) {
  switch (gen() % 8) {
    case 7: return std::nan("");  // a value that is no number but is not missing
    case 6: return cuts.empty() ? 0.0 : cuts[gen() % cuts.size()];
    case 0: return dsup_missing();
    case 1: return static_cast<double>(gen() % 100);
    case 2: return static_cast<double>(gen() % 400) / 2.0 - 100.0;
    default: return std::uniform_real_distribution<double>(-3, 3)(gen);
  }
}

struct Counts {
  int table = 0, general = 0;
  int32_t most_children = 0, surrogates = 0;
};

// The cut points of the tree's rules and its widest split and surrogate count.
std::vector<double> cut_points(KelContext *ctx, KelTgen *g, Counts *counts) {
  std::vector<double> cuts;
  for (int32_t id = 1; id <= g->largest_id; ++id) {
    KelNode *node = kel_grow_node(ctx, id);
    KelNgen *x = kel_grow_ngen(ctx, id);
    if (node == nullptr || x == nullptr || x->child_count <= 0) continue;
    counts->most_children = std::max<int32_t>(counts->most_children, x->child_count);
    counts->surrogates += node->entry_counts[KEL_SUB_SURROGATES];
    const auto *rule = static_cast<const KelRule *>(node->list_heads[KEL_SUB_RULES].attached_block);
    KelRuleRoute r{};
    if (rule == nullptr || kel_rule_route_form(rule, &r) != 0 || r.kind == KEL_RULE_NOMINAL) continue;
    cuts.insert(cuts.end(), r.cuts, r.cuts + r.cut_count);
  }
  return cuts;
}

void compare(KelContext *ctx, Counts *counts) {
  KelFlatSet *set = nullptr;
  ASSERT_EQ(kel_flat_open(ctx, &set), 0);
  ASSERT_NE(set, nullptr);
  KelTgen *g = nullptr;
  ASSERT_EQ(kel550(ctx->tgen, &g), 0);
  const int32_t plant = g->current_plant, capacity = 256;
  std::vector<int32_t> ids(capacity), want_ids(capacity);
  std::vector<double> w(capacity), want_w(capacity), row(64);
  const std::vector<double> cuts = cut_points(ctx, g, counts);
  EXPECT_FALSE(cuts.empty());
  // A second set whose table is read without making the plant current, as the passes over a
  // finished model read them (several plants' walks together).
  KelFlatSet *made = nullptr;
  ASSERT_EQ(kel_flat_open(ctx, &made), 0);
  ASSERT_EQ(kel_flat_make_all(ctx, made), 0);
  // The rows' walks taken together a group at a time (thirty-two, eight and a part of eight: the
  // lanes of four vectors, of one, and rows one by one), the rows given as pointers or side by
  // side, reach the leaves the walks one at a time reach.
  constexpr int32_t kGroup = 43;
  std::vector<std::vector<double>> group(kGroup);
  std::vector<int32_t> group_leaves(kGroup);
  std::vector<double> group_values(kGroup);
  std::mt19937 gen(5);
  for (int i = 0; i < 20000; ++i) {
    for (double &v : row) v = draw(gen, cuts);
    group[i % kGroup] = row;
    int32_t want = -1, got = -2, leaf = 0;
    ASSERT_EQ(kel878(ctx, row.data(), 0, nullptr, capacity, want_ids.data(), want_w.data(), &want), 0) << i;
    ASSERT_EQ(kel_flat_descend(ctx, set, plant, row.data(), capacity, ids.data(), w.data(), &got), 0) << i;
    ASSERT_EQ(got, want) << "row " << i;
    for (int32_t k = 0; k < want; ++k) {
      EXPECT_EQ(ids[k], want_ids[k]) << "row " << i;
      EXPECT_EQ(w[k], want_w[k]) << "row " << i;
    }
    ASSERT_EQ(kel_flat_leaf(ctx, set, plant, row.data(), &leaf), 0);
    double value = 0, values[3] = {}, factors[3] = {};
    int32_t together[3] = {-1, -1, -1};
    EXPECT_EQ(kel_flat_table_leaf(made, plant, row.data(), &value), leaf) << "row " << i;
    kel_flat_table_leaves(made, plant, 1, 1, row.data(), together, values, factors);
    EXPECT_EQ(together[0], leaf) << "row " << i;
    // The plant's walk in each of six, eleven or twenty-one lanes taken together (a step of 0
    // between the plants: one vector's lanes or a few vectors', some walking again; twenty-one in
    // two groups).
    for (const int32_t n : {6, 11, 21}) {
      int32_t lanes[21];
      double lane_values[21], lane_factors[21];
      kel_flat_table_leaves(made, plant, n, 0, row.data(), lanes, lane_values, lane_factors);
      for (int32_t k = 0; k < n; ++k) {
        EXPECT_EQ(lanes[k], leaf) << "row " << i << " lane " << k << " of " << n;
        if (leaf >= 1) {
          EXPECT_EQ(std::bit_cast<uint64_t>(lane_values[k]), std::bit_cast<uint64_t>(value)) << "row " << i;
        }
      }
    }
    if (leaf >= 1) {
      EXPECT_EQ(std::bit_cast<uint64_t>(values[0]), std::bit_cast<uint64_t>(value)) << "row " << i;
    }
    group_leaves[i % kGroup] = leaf;
    group_values[i % kGroup] = value;
    if (i % kGroup == kGroup - 1) {
      const double *obs[kGroup];
      for (int32_t k = 0; k < kGroup; ++k) obs[k] = group[k].data();
      int32_t got_ids[kGroup];
      double got_values[kGroup], factor = -1;
      kel_flat_table_rows(made, plant, obs, kGroup, got_ids, got_values, &factor);
      EXPECT_EQ(factor, factors[0]) << "row " << i;
      // The same rows side by side, their leaves written three apart.
      std::vector<double> side;
      for (int32_t k = 0; k < kGroup; ++k) side.insert(side.end(), group[k].begin(), group[k].end());
      std::vector<int32_t> block_ids(3 * kGroup, -7);
      kel_flat_table_block(made, plant, side.data(), static_cast<int32_t>(row.size()), kGroup, block_ids.data() + 1, 3);
      for (int32_t k = 0; k < kGroup; ++k) {
        EXPECT_EQ(block_ids[3 * k + 1], group_leaves[k]) << "row " << i - kGroup + 1 + k;
        EXPECT_EQ(block_ids[3 * k], -7);
        EXPECT_EQ(block_ids[3 * k + 2], -7);
        EXPECT_EQ(got_ids[k], group_leaves[k]) << "row " << i - kGroup + 1 + k;
        if (group_leaves[k] >= 1) {
          EXPECT_EQ(std::bit_cast<uint64_t>(got_values[k]), std::bit_cast<uint64_t>(group_values[k])) << "row " << i;
        }
      }
    }
    if (leaf >= 1) {
      ++counts->table;
      EXPECT_EQ(want, 1);
      EXPECT_EQ(leaf, want_ids[0]);
    } else {
      ++counts->general;
    }
  }
  kel_flat_close(&set);
  kel_flat_close(&made);
  EXPECT_EQ(set, nullptr);
}

}  // namespace

TEST(KelFlatDescent, RoutesEveryRowAsTheGeneralDescent) {
  TempDir d;
  write_table(d.path);
  struct Case {
    const char *name, *options;
    int32_t most_children;
    bool surrogates;
  } cases[] = {
      {"two-way", "maxbranch=2 nsurrs=0", 2, false},
      {"four-way", "maxbranch=4 nsurrs=0", 4, false},
      {"surrogates", "maxbranch=3 nsurrs=2", 3, true},
  };
  for (const Case &c : cases) {
    Counts counts;
    GrowRun r = kel_grow_run("libname b '" + d.path.string() + "';\nproc kel data=b.rows criterion=gini " +
                                 c.options + " leafsize=5 splitsize=10 maxdepth=6;\n target y / level=binary;\n"
                                 " input x1 x2 x3 / level=interval;\n input c d / level=nominal;\nrun;\n",
                             [&](KelContext *ctx) { compare(ctx, &counts); });
    EXPECT_EQ(r.grown, 1) << c.name << r.log;
    // Missing values alone make a fifth of the values: most rows still go by the table.
    EXPECT_GT(counts.table, 20000 / 3) << c.name;
    EXPECT_EQ(counts.most_children, c.most_children) << c.name;
    EXPECT_EQ(counts.surrogates > 0, c.surrogates) << c.name;
  }
  vekhost::clear_conditions();
}

// The walks' branch of a rule of one cut without branching on the value, against the rule's own
// placing, for each relation: values below, on and above the cut, infinities, a value that is no
// number but is not missing, and a cut point that is infinite.
TEST(KelFlatDescent, CutBranchAsTheRule) {
  const double inf = std::numeric_limits<double>::infinity();
  const double cuts[] = {0.5, -2.0, 0.0, inf, -inf};
  const double values[] = {0.5, 0.4999999999999999, 0.5000000000000001, -2.0, 0.0, -0.0, inf, -inf, std::nan(""), 1e300};
  for (int32_t relation : {KEL_REL_LT, KEL_REL_LE, KEL_REL_GE, KEL_REL_GT}) {
    for (double cut : cuts) {
      const KelRuleRoute route{KEL_RULE_INTERVAL, relation, 1, 0, &cut, nullptr, nullptr, nullptr, 2};
      for (double v : values)
        EXPECT_EQ(kel_flat_cut_branch(relation, cut, v), kel_rule_route_branch(route, v))
            << "relation " << relation << " cut " << cut << " value " << v;
    }
  }
}
