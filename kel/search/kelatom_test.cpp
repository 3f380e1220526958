// Cut worths of ordered groups, windows, the monotone cut tree and the atom limits and sizes.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <vector>

#include "host/host.h"
#include "kel/search/kelsearch.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

TEST(KelCutWorth, ClassAndIntervalCuts) {
  // Sides (3, 1) and (1, 3): Pearson chi-square 2; the sorted-values form keeps it divided by W = 8.
  const double l[2] = {3, 1}, r[2] = {1, 3};
  KelCutSide L{l, 4}, R{r, 4};
  EXPECT_DOUBLE_EQ(kel_cut_worth_binary(KEL_CRIT_CHISQ, 3, 4, 1, 4, nullptr, 0), 2.0);
  EXPECT_DOUBLE_EQ(kel_cut_worth_class(KEL_CRIT_PCHISQ, 2, L, R, nullptr, 0), 0.25);
  // MISCLASS without a matrix: each side misclassifies 0.25; stored as I + 1.
  EXPECT_DOUBLE_EQ(kel_cut_worth_class(KEL_CRIT_MISCLASS, 2, L, R, nullptr, 0), 1.25);
  EXPECT_DOUBLE_EQ(kel_cut_worth_binary(KEL_CRIT_MISCLASS, 3, 4, 1, 4, nullptr, 0), 1.25);
  // Gini 2 x 0.75 x 0.25 = 0.375 per side; entropy of (0.75, 0.25).
  EXPECT_DOUBLE_EQ(kel_cut_worth_class(KEL_CRIT_GINI, 2, L, R, nullptr, 0), 1.375);
  EXPECT_DOUBLE_EQ(kel_cut_worth_binary(KEL_CRIT_ENTROPY, 3, 4, 1, 4, nullptr, 0),
                   1.0 - 0.75 * std::log(0.75) - 0.25 * std::log(0.25));
  // Equal shares: no candidate.
  const double e[2] = {2, 2};
  EXPECT_EQ(kel_cut_worth_class(KEL_CRIT_CHISQ, 2, KelCutSide{e, 4}, KelCutSide{e, 4}, nullptr, 0), 0.0);
  // WOE with an empty class: the adjustment keeps the log finite; without it the floor applies.
  const double a[2] = {4, 0}, b[2] = {0, 4};
  double p = 4.5 / 4, q = 0.5 / 4;
  EXPECT_DOUBLE_EQ(kel_cut_worth_class(KEL_CRIT_WOE, 2, KelCutSide{a, 4}, KelCutSide{b, 4}, nullptr, 0.5),
                   2 * (p - q) * std::log(p / q));
  EXPECT_DOUBLE_EQ(kel_cut_worth_class(KEL_CRIT_WOE, 2, KelCutSide{a, 4}, KelCutSide{b, 4}, nullptr, 0),
                   2 * std::log(1 / 1e-12));
  // Interval target: means 1 and 3 with weights 2 and 2: B = (2 x 6 - 2 x 2)^2 / 4 = 16, shift-free.
  EXPECT_DOUBLE_EQ(kel_cut_worth_interval(2, 2, 2, 6), 16.0);
  EXPECT_DOUBLE_EQ(kel_cut_worth_interval(2, 2 - 2e9, 2, 6 - 2e9), 16.0);
  // Windows: y = {0, 2} | {2, 4}: within 4 over weight 4 gives V = 1 and a worth of B = 16.
  EXPECT_DOUBLE_EQ(kel_cut_worth_interval_window(2, 2, 4, 2, 6, 20), 16.0);
  // Impurity values turned round: the purest cut ranks M, the least pure 1.
  double v[4] = {1.0, 1.375, 0.0, 1.5};
  kel_cut_worth_invert(4, v, 1);
  EXPECT_DOUBLE_EQ(v[0], 1.5);
  EXPECT_DOUBLE_EQ(v[1], 1.125);
  EXPECT_EQ(v[2], 0.0);
  EXPECT_DOUBLE_EQ(v[3], 1.0);
}

TEST(KelCutWorth, WindowsFollowTheHalfWeight) {
  // Six groups of weight 1 (one empty), half window 1.5: the left window keeps at most 1.5 of
  // weight, the right one at least 1.5 where there is room.
  const double g[7] = {1, 1, 0, 1, 1, 1, 1};
  int64_t ls[6], re[6];
  kel_cut_windows(7, g, 1.5, ls, re);
  const int64_t want_ls[6] = {0, 1, 1, 3, 4, 5}, want_re[6] = {3, 4, 4, 5, 6, 6};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(ls[i], want_ls[i]) << i;
    EXPECT_EQ(re[i], want_re[i]) << i;
  }
}

namespace {

struct AtomSet {
  std::vector<unsigned char> mem;
  KelAtomSet *set;
  AtomSet(int cuts, int level = 1) {
    int slots = std::max(3, 4 * cuts);
    mem.resize(kel_atom_mono_bytes_needed(slots, cuts));
    EXPECT_EQ(kel226(mem.data(), mem.size(), slots, cuts, level, 1, 0), 0);
    set = reinterpret_cast<KelAtomSet *>(mem.data());
  }
};

}  // namespace

TEST(KelAtomMono, KeepsTheBestCandidatesInWorthOrder) {
  AtomSet a(0);
  EXPECT_EQ(a.set->candidate_slots, 3);
  EXPECT_EQ(a.mem.size(), 128u + 3 * 48);
  EXPECT_EQ(AtomSet(2).set->candidate_slots, 8);
  // Offer worths 5, 1, 5, 7, 3: the three best are kept; of equal worths the first offered leads.
  const double w[5] = {5, 1, 5, 7, 3};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(kel_atom_mono_accum(a.set, i, w[i], 1, 1), 0);
  EXPECT_EQ(a.set->least_worth, 5.0);
  std::vector<int64_t> order;
  for (int32_t i = -1; kel_atom_mono_traverse_accum(a.set, i, &i) == 0;) order.push_back(a.set->candidates[i].position);
  EXPECT_EQ(order, (std::vector<int64_t>{3, 0, 2}));
  int32_t none = 0;
  EXPECT_EQ(kel_atom_mono_traverse_cut(a.set, -1, &none), 1);
  EXPECT_EQ(none, INT_MIN);
}

TEST(KelAtomMono, PicksMonotoneCutsOfLargeEnoughSegments) {
  // Twenty rows with x = 0 .. 19 and y rising in steps: 0 x 6, 1 x 7, 3 x 7 (weights 1).
  const int n = 20;
  double x[n], y[n], cw[n], cs[n];
  double s = 0;
  for (int i = 0; i < n; ++i) {
    x[i] = i;
    y[i] = i < 6 ? 0 : (i < 13 ? 1 : 3);
    s += y[i];
    cw[i] = i + 1;
    cs[i] = s;
  }
  AtomSet a(3, 2);
  kel_atom_mono_init_n(a.set, n, s);
  // The best offer's left mean equals the overall mean: skipped.  Then 12 (+1), then 4 (too near the
  // start for LEAFSIZE 5), 16 (a falling step would be skipped, this one rises), 5.
  struct Offer {
    int64_t p;
    double worth, lw, ls;
  } offers[] = {{9, 100, 10, s / 2}, {12, 50, cw[12], cs[12]}, {4, 40, cw[4], cs[4]}, {16, 30, cw[16], cs[16]},
                {5, 20, cw[5], cs[5]}};
  for (const Offer &o : offers) ASSERT_EQ(kel_atom_mono_accum(a.set, o.p, o.worth, o.lw, o.ls), 0);
  int64_t pos[3];
  int32_t count = -1;
  ASSERT_EQ(kel_atom_mono_pick(a.mem.data(), 3, n, x, 5, 100, 0, pos, &count), 0);
  EXPECT_EQ(a.set->direction, 1);
  // 12 first; 4 fails the leaf size (5 rows left of it, needs position >= 5); 16: segment (12, 16]
  // has mean 3 after (.., 12] with mean below: taken? b - p = 19 - 16 = 3 < 5: refused; 5 is taken.
  ASSERT_EQ(count, 2);
  EXPECT_EQ(pos[0], 5);
  EXPECT_EQ(pos[1], 12);
  // More cuts than the capacity, and a block that is not a cut tree.
  vekhost::clear_conditions();
  EXPECT_EQ(kel_atom_mono_pick(a.mem.data(), 4, n, x, 5, 100, 0, pos, &count), -387);
  unsigned char other[64] = {};
  EXPECT_EQ(kel_atom_mono_pick(other, 1, n, x, 5, 100, 0, pos, &count), -390);
  EXPECT_EQ(kel_atom_mono_pick(nullptr, 1, n, x, 5, 100, 0, pos, &count), -390);
  EXPECT_EQ(kel226(a.mem.data(), 100, 3, 1, 1, 0, 0), -389);
  vekhost::clear_conditions();
}

TEST(KelAtomMono, CutsThatBreakTheRiseAreSkipped) {
  // y: 0 x 10, 3 x 10, 1 x 5, 4 x 5.  The cut after row 19 rises (1.5 then 2.5); a cut after row 9
  // would leave (9, 19] at 3 above the 2.5 that follows, one after row 24 would leave (19, 24] at 1
  // below the 1.5 before it.
  const int n = 30;
  double x[n], cw[n], cs[n], s = 0;
  for (int i = 0; i < n; ++i) {
    x[i] = i;
    s += i < 10 ? 0 : (i < 20 ? 3 : (i < 25 ? 1 : 4));
    cw[i] = i + 1;
    cs[i] = s;
  }
  AtomSet a(3);
  kel_atom_mono_init_n(a.set, n, s);
  ASSERT_EQ(kel_atom_mono_accum(a.set, 19, 10, cw[19], cs[19]), 0);
  ASSERT_EQ(kel_atom_mono_accum(a.set, 9, 9, cw[9], cs[9]), 0);
  ASSERT_EQ(kel_atom_mono_accum(a.set, 24, 8, cw[24], cs[24]), 0);
  int64_t pos[3];
  int32_t count = 0;
  ASSERT_EQ(kel_atom_mono_pick(a.mem.data(), 3, n, x, 1, 100, 0, pos, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(pos[0], 19);
}

TEST(KelAtomLimits, LimitsAndScratchSizes) {
  vekhost::clear_conditions();
  KelContext *ctx = nullptr;
  ASSERT_EQ(kel740(&ctx), 0);
  KelTgen *g = ctx->tgen;
  g->maximum_branches = 2;
  g->maximum_atoms = 64;
  int32_t out = 0;
  EXPECT_EQ(kel224(ctx, 100, 2, 0, 0, &out), 0);
  EXPECT_EQ(out, 3);  // binary splits of a binary target
  EXPECT_EQ(kel224(ctx, 100, 3, 0, 0, &out), 0);
  EXPECT_EQ(out, 64);
  EXPECT_EQ(kel224(ctx, 100, 2, 1, 0, &out), 0);
  EXPECT_EQ(out, 64);
  EXPECT_EQ(kel224(ctx, 10, 3, 0, 0, &out), 0);
  EXPECT_EQ(out, 10);  // the requested limit wins
  // 1,000 rows sampled to 500, a binary target and a nominal input of 300 levels:
  // max(500 + 8, 4 x 300 + 2) = 1,202 doubles.
  ASSERT_EQ(kel759(ctx, 2), 0);
  ctx->observation_count = 1000;
  g->node_sample_size = 500;
  ctx->variable_set->maxNominalLevels = 300;
  ctx->variable_set->targetLevelCount = 2;
  int64_t bytes = 0;
  EXPECT_EQ(kel227(ctx, &bytes), 0);
  EXPECT_EQ(bytes, 10016);
  ctx->variable_set->targetLevelCount = 1;  // interval target: max(500, 5 x 300)
  EXPECT_EQ(kel227(ctx, &bytes), 0);
  EXPECT_EQ(bytes, 8 * 1500 + 400);
  EXPECT_EQ(kel741(ctx), 0);
  struct Case {
    int kind;
    int64_t rows;
    int L, K, F;
    int64_t want;
  } cases[] = {{0, 9, 10, 2, 2, 42}, {0, 9, 10, 3, 3, 13}, {1, 9, 10, 3, 3, 21}, {2, 9, 10, 0, 2, 50}, {3, 9, 10, 0, 2, 9}};
  for (const Case &c : cases) EXPECT_EQ(kel_atom_scratch_sub(c.kind, c.rows, c.L, c.K, c.F), c.want) << c.kind;
}
