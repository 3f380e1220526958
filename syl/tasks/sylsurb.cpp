// The surrogate rule of one candidate input from its binned table: the table's target is the
// primary rule's branch, so each cell holds the weight of a bin's observations on one primary
// branch.  The search is the one of the node sample with bins in place of sorted observations:
// nominal bins take their majority branch, ordered bins are cut greedily.  The missing-value bin
// takes no branch and counts against the agreement.
#define DSUP_MODULE "sylsurb"
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/frame/kelparm.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelrule.h"
#include "kel/search/keltdxy.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/tasks/sylsur.h"
#include "syl/tasks/sylsuri.h"

namespace {

constexpr int32_t kUnset = INT32_MIN;
constexpr double kTie = 0.0001;     // weights closer than this do not change a majority or a best cut
constexpr double kImprove = 0.001;  // a split must come this close to beating the kept weight
// The score of an interval with no admissible cut. It lies so far below zero that adding kImprove
// still leaves it under the kept weight, which is never negative, so such an interval is fixed.
const double kNoBest = -std::exp2(512);

enum : int32_t { CUT_START = 1, CUT_END = 2, CUT_FREE = 4 };
enum : int32_t { INT_FREE = 1, INT_CANDIDATE = 2, INT_FIXED = 4 };

// A possible boundary between two neighbouring intervals. An interval's bins run from its left
// cut's bin + 1 to its right cut's bin, which is why the start sentinel carries bin -1.
struct SylSurBinCut {
  int32_t flags;
  int32_t bin;  // last bin left of the cut
  int32_t left_interval, right_interval;
  int32_t left_branch, right_branch;  // from 1
  double left_agreeing, right_agreeing;
  double left_total, right_total;
};

struct SylSurBinInterval {
  int32_t flags;
  int32_t left_cut, right_cut, candidate;
  int32_t branch;  // from 1
  double total, kept, best;
};

// Working state of one search. The cell, map and limit pointers are borrowed from the table, so
// the table must outlive the search; nothing here frees them.
struct SylSurBinSearch {
  uint32_t flags;
  int32_t b;
  const double *cells;
  int32_t count2, count3;
  int32_t bins;
  int32_t missing_bin;
  const int32_t *map;
  const double *lowest;
  const double *highest;
  int32_t level;
  int32_t variable;
  double placed;
  double missing;
  int32_t at_datum;
  int32_t precision;
  int32_t levels;
  int32_t pairs;
  int64_t cut_stride, interval_stride;
  int64_t cut_count, interval_count;
  KelContext *pool;
};

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

int64_t r8(int64_t n) { return static_cast<int64_t>(kel731(static_cast<uint64_t>(n))); }

// The weight of bin i on branch k (from 1).
double cell(const SylSurBinSearch *s, int32_t i, int32_t k) { return s->cells[2 * (int64_t{i} * s->b + k - 1) + 1]; }

// The majority of weights w[0 .. b-1] (branch k + 1): a branch takes over only when it beats the
// current maximum by more than the tie tolerance.  0 when none.
int32_t majority(const double *w, int32_t b, double *max) {
  // With weights 5, 5.00005 and 6, branch 1 holds against branch 2, whose lead is under 0.0001,
  // and branch 3 then takes over. Weights that do not exceed the tolerance elect no branch.
  int32_t d = 0;
  double m = 0;
  for (int32_t k = 0; k < b; ++k)
    if (w[k] > m + kTie) {
      m = w[k];
      d = k + 1;
    }
  *max = m;
  return d;
}

}  // namespace

int syl_surb_ordinal_clear_cut(SylSurBinCut *c) {
  *c = SylSurBinCut{CUT_FREE, kUnset, kUnset, kUnset, kUnset, kUnset, 0, 0, 0, 0};
  return 0;
}

int syl_surb_ordinal_clear_int(SylSurBinInterval *s) {
  *s = SylSurBinInterval{INT_FREE, kUnset, kUnset, kUnset, kUnset, 0, 0, 0};
  return 0;
}

int syl_surb_ordinal_init_list(SylSurBinSearch *s, SylSurBinCut *cuts, SylSurBinInterval *ints) {
  syl_sur_init_list(cuts, s->cut_count, ints, s->interval_count, syl_surb_ordinal_clear_cut,
                    syl_surb_ordinal_clear_int);
  cuts[0].bin = -1;
  cuts[1].bin = s->bins - 1;
  return 0;
}

// Sweeps a boundary through the interval, moving one bin at a time from the right sums to the left
// sums, and scores a position by the two majorities together. Returns 0 with a candidate cut
// stored, 1 when the interval is fixed, -388 when no cut record is free. L and R are scratch
// space, refilled on entry.
int syl_surb_ordinal_candidate(SylSurBinSearch *s, SylSurBinInterval *in, SylSurBinCut *cuts, double *L, double *R) {
  const int32_t b = s->b;
  const int32_t first = cuts[in->left_cut].bin + 1, last = cuts[in->right_cut].bin;
  double total = 0;
  for (int32_t k = 0; k < b; ++k) {
    L[k] = R[k] = 0;
    for (int32_t i = first; i <= last; ++i) R[k] += cell(s, i, k + 1);
    total += R[k];
  }
  double kept = 0;
  const int32_t d = majority(R, b, &kept);
  double best = kNoBest, best_left = 0;
  int32_t best_bin = -1, best_l = 0, best_r = 0;
  // Stops before the last bin, so the right side keeps at least one bin and lowest[i + 1] exists
  // when the cut is written. An interval of one bin skips the loop and ends up fixed.
  for (int32_t c = first; c < last; ++c) {
    for (int32_t k = 0; k < b; ++k) {
      const double w = cell(s, c, k + 1);
      L[k] += w;
      R[k] -= w;
    }
    double lmax = 0, rmax = 0;
    const int32_t l = majority(L, b, &lmax), r = majority(R, b, &rmax);
    if (l == 0 || r == 0 || l == r) continue;
    // Bins weighing (8,1), (7,2) and (1,9) keep 16 uncut. The cut after bin 0 scores 8 + 11 = 19,
    // the one after bin 1 scores 15 + 9 = 24 and wins. Near-equal scores leave the leftmost cut in
    // place.
    if (lmax + rmax > best + kTie) {
      best = lmax + rmax;
      best_left = lmax;
      best_bin = c;
      best_l = l;
      best_r = r;
    }
  }
  // A split that only equals the kept weight, or misses it by less than kImprove, still gets a
  // candidate; syl_sur_split then passes over it, because it asks for a gain above 0.
  if (!(best + kImprove > kept)) {
    in->flags |= INT_FIXED;
    return 1;
  }
  SylSurBinCut *cut = syl_sur_candidate_cut(in, cuts, s->cut_count, best_l, best_r, d, total, kept, best);
  if (cut == nullptr) return -388;
  cut->bin = best_bin;
  cut->left_agreeing = best_left;
  cut->right_agreeing = best - best_left;
  return 0;
}

// Gives each bin the branch with its largest weight, the lowest branch on equal weights, and then
// sends each category to the branch of its bin. Returns 1 without a rule when the bins that have
// weight do not reach two different branches.
int syl_surb_nominal(KelContext *ctx, SylSurBinSearch *s, KelRule *rule) {
  if (s->bins <= 0) return DSUP_RAISE(388);
  SylSurScratch scratch{ctx};
  auto *to = static_cast<int32_t *>(scratch.take(4 * int64_t{s->bins}));
  if (to == nullptr) return -374;
  double agreeing = 0;
  int32_t first = 0;
  bool two = false;
  for (int32_t i = 0; i < s->bins; ++i) {
    int32_t d = 0;
    double m = 0;
    for (int32_t k = 1; k <= s->b; ++k) {
      const double w = cell(s, i, k);
      if (w > 0 && (d == 0 || w > m)) {
        d = k;
        m = w;
      }
    }
    to[i] = d;
    if (d == 0) continue;
    agreeing += m;
    if (first == 0) first = d;
    else if (d != first) two = true;
  }
  if (!two) return 1;
  // The missing weight enlarges only the denominator: bins (8,2) and (1,9) with 5 missing give 17
  // / 25 = 0.68.
  const double all = s->placed + s->missing;
  const double agreement = all > 0 ? std::fmin(1.0, agreeing / all) : 0;
  int rc = kel114(rule, s->variable, s->b);
  for (int32_t v = 1; rc == 0 && v < s->levels; ++v) {
    // s->bins no longer counts the missing-value bin, so the range test leaves out categories
    // mapped to it along with negative entries. Bins without weight have branch 0 and add no
    // category either.
    const int32_t i = s->map[v];
    if (i >= 0 && i < s->bins && to[i] > 0) rc = kel115(rule, to[i], v);
  }
  if (rc == 0) rc = kel116(rule);
  if (rc == 0) rc = kel125(rule, agreement);
  if (rc != 0) return traced(rc);
  return traced(syl193(ctx));
}

int syl_surb_ordinal(KelContext *ctx, SylSurBinSearch *s, KelRule *rule) {
  const int32_t b = s->b;
  int rc = 0;
  if (s->level == KEL_RULE_INTERVAL) {
    KelTgen *g = nullptr;
    if ((rc = kel550(ctx->tgen, &g)) != 0) return traced(rc);
    int32_t own = 0;
    // The input's own setting comes first; on code 1 the tree's flags decide, 0x2 ahead of 0x4.
    // Only the value 1 changes how a cut is written.
    rc = kel67a(ctx->variable_set, s->variable, &own);
    if (rc == 0) s->at_datum = own;
    else if (rc == 1) s->at_datum = (g->flag_word2 & 0x2) ? 1 : (g->flag_word2 & 0x4) ? 0 : kUnset;
    else return traced(rc);
    int32_t precision = 0;
    rc = kelv41(ctx->variable_set, s->variable, &precision);
    if (rc == 0) {
      s->precision = precision >= 0 ? precision : -1;
    } else if (rc == 1) {
      double parameter = -1;
      if ((rc = syl_sur_parameter(ctx, 81, &parameter)) != 0) return rc;
      // A parameter of 2.7 becomes 2. Values outside the range, NaN included, become -1, and cuts
      // are then written without a precision.
      s->precision = parameter >= 0 && parameter < 100 ? static_cast<int32_t>(parameter) : -1;
    } else {
      return traced(rc);
    }
  }
  if (b <= 0 || s->cut_count <= 0 || s->interval_count <= 0) return DSUP_RAISE(388);
  SylSurScratch scratch{ctx};
  auto *L = static_cast<double *>(scratch.take(16 * int64_t{b}));
  auto *cuts = L != nullptr ? static_cast<SylSurBinCut *>(scratch.take(s->cut_count * s->cut_stride)) : nullptr;
  auto *ints =
      cuts != nullptr ? static_cast<SylSurBinInterval *>(scratch.take(s->interval_count * s->interval_stride))
                      : nullptr;
  if (ints == nullptr) return -374;
  double *R = L + b;
  syl_surb_ordinal_init_list(s, cuts, ints);
  rc = syl_surb_ordinal_candidate(s, &ints[0], cuts, L, R);
  if (rc != 0) return rc == 1 ? 1 : traced(rc);
  if (b <= 1) return 1;
  int32_t splits = 1;
  rc = syl_sur_split(
      ints, s->interval_count, cuts, b,
      [&](SylSurBinInterval *in) { return syl_surb_ordinal_candidate(s, in, cuts, L, R); },
      syl_surb_ordinal_clear_int, &splits);
  if (rc != 0) return traced(rc);
  if (splits == 1) return 1;
  rc = syl_sur_write_cuts(rule, s->variable, ints, s->interval_count, cuts, 1, s->placed + s->missing,
                          [&](const SylSurBinCut &c, int32_t branch) {
                            const int32_t i = c.bin;
                            // The rule tests with "<", so the lowest value of the next bin is the
                            // first one to go right.
                            if (s->level != KEL_RULE_INTERVAL) return kel121(rule, s->lowest[i + 1], branch);
                            // Halfway between the neighbouring bins: a highest value of 3 and a
                            // lowest of 5 give 4. A precision, when there is one, is used ahead of
                            // the at-datum setting.
                            const double at = (s->highest[i] + s->lowest[i + 1]) * 0.5;
                            if (s->precision >= 0) return kel12d(rule, at, s->precision, branch);
                            if (s->at_datum == 1) return kel12c(rule, at, s->lowest[i + 1], branch);
                            return kel121(rule, at, branch);
                          });
  if (rc != 0) return traced(rc);
  return traced(syl193(ctx));
}

// Steps 2 to 6 of the search: the table read into the working state.
int syl_surb_init_struct(SylSurBinSearch *s, void *table, KelTdxyPoolAccount *account) {
  int rc = KelTdxyPrepSplitSearch(table, account, nullptr, nullptr, nullptr);
  if (rc == KEL_TDXY_NOTHING || rc == KEL_TDXY_UNUSABLE) return 1;
  if (rc != 0) return rc > 60 ? rc : traced(rc);
  int32_t per_cell = 0;
  rc = KelTdxyGetInfo(table, &s->level, nullptr, nullptr, &s->variable, nullptr, &s->levels, &s->b, &per_cell,
                      &s->count2, &s->count3);
  if (rc != 0) return traced(rc);
  // cell() steps over two numbers per cell and reads the second, so a table with another layout
  // would yield wrong weights.
  if (per_cell != 2 || s->b < 1) return DSUP_RAISE(388);
  if ((rc = KelTdxyMissUnHide(table)) != 0) return traced(rc);
  int32_t input_bins = 0, present = 0, bins = 0, missing = kUnset;
  int32_t *map = nullptr;
  double *low = nullptr, *high = nullptr, *cells = nullptr;
  rc = KelTdxyGetResult(table, &input_bins, &bins, &present, &missing, &map, &low, &high, &cells);
  if (rc != 0) return traced(rc);
  s->map = map;
  s->lowest = low;
  s->highest = high;
  s->cells = cells;
  s->bins = bins;
  s->missing_bin = missing >= 0 ? missing : kUnset;
  if (bins < 2 || (bins == 2 && s->missing_bin != kUnset)) return KEL_TDXY_UNUSABLE;
  if (s->missing_bin != kUnset) {
    // The missing-value bin is the table's last; any other place would mix it into the order.
    if (s->missing_bin != bins - 1) return DSUP_RAISE(387);
    // Five bins with the missing one at index 4 leave bins 0 to 3 for the search. Row 4 is still
    // read below for the missing weight.
    s->bins = bins - 1;
    s->flags |= 0x1;
  }
  if (s->cells == nullptr || (s->level == KEL_RULE_NOMINAL ? s->map == nullptr : s->lowest == nullptr))
    return DSUP_RAISE(388);
  s->placed = 0;
  for (int32_t i = 0; i < s->bins; ++i)
    for (int32_t k = 1; k <= s->b; ++k) s->placed += cell(s, i, k);
  s->missing = 0;
  if (s->missing_bin != kUnset) {
    for (int32_t k = 1; k <= s->b; ++k) s->missing += cell(s, s->missing_bin, k);
    s->missing_bin = kUnset;
  }
  s->pairs = s->b * (s->b - 1);
  // Cut records are not freed during a search. At most 2b - 1 intervals are ever made, each taking
  // at most one candidate cut, and the two sentinels come on top: with b = 3 that is 5 + 2 = 7 of
  // the 8 records.
  s->cut_count = 2 * int64_t{s->b} + 2;
  // While a split is under way the old interval and its two halves exist together, so at most b +
  // 1 records are in use.
  s->interval_count = int64_t{s->b} + 2;
  s->cut_stride = r8(sizeof(SylSurBinCut));
  s->interval_stride = r8(sizeof(SylSurBinInterval));
  s->at_datum = kUnset;
  s->precision = -1;
  return 0;
}

int SylSurBinGivenTdxy(KelContext *ctx, void *table, KelMemr *memory, void *account, int32_t) {
  SylSurBinSearch s{};
  s.pool = ctx;
  // The table is read before a rule slot is reserved, so a table that cannot be split leaves the
  // rule memory untouched.
  int rc = syl_surb_init_struct(&s, table, static_cast<KelTdxyPoolAccount *>(account));
  if (rc == 1 || (rc >= 51 && rc <= 60)) return 1;
  if (rc != 0) return rc;
  return syl_sur_offer(ctx, memory, s.level, s.levels, [&](KelRule *rule) {
    return s.level == KEL_RULE_NOMINAL ? syl_surb_nominal(ctx, &s, rule) : syl_surb_ordinal(ctx, &s, rule);
  });
}

int SylSurBinBytesInPool(KelContext *ctx, int64_t *bytes) {
  return syl_sur_pool_bytes(ctx, r8(sizeof(SylSurBinCut)), r8(sizeof(SylSurBinInterval)), bytes);
}
