// Treatment (uplift) splits: a node is split in two so that the treatment's effect differs as much as
// possible between the branches.  A group is a table of weights by cell (class + class count x
// treatment level); its profit comes from the tree's treatment profit matrix.  A candidate split is
// worth the difference of the two branches' profits (PROFITDIFF weighs it by the balance of the
// branches).
#define DSUP_MODULE "sylsrch"
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/data/kelsort.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltret.h"
#include "syl/engine/sylengine.h"
#include "syl/tasks/sylsrch.h"
#include "syl/tasks/syltsmp.h"

namespace {

// 4096 times 2^-53 is 2^-41, about 4.5e-13. It is used relative to a worth, so that rounding noise
// does not decide between two nearly equal candidates.
constexpr double kTolerance = 4096 * 1.1102230246251565e-16;
constexpr double kEqualValues = 4.547473508864643e-13;
// The criterion code that turns on the balance weighting in syl_srch_treat_compare. With other
// codes the worth is the plain profit difference.
constexpr int32_t kProfitDiff = 10;

// Negative codes and 1 to 3 pass through the trace; 0 and codes above 3 go back untouched.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

int64_t cells(const SylSplitSearchState *st) { return st->treatment_cells; }

// The cell of a sample row, or -1 when its treatment or class is not a level of the matrix (such a
// row adds to no group).
int64_t cell_of(const SylSplitSearchState *st, int64_t i) {
  // The range tests are negated so that a NaN fails them before the cast to an integer. The class
  // varies fastest: with 2 classes, class 1 at treatment level 2 is cell 1 + 2 x 2 = 5. Without a
  // class target the cell is the level itself.
  const double g = st->sample_treatment[i];
  if (!(g >= 0) || !(g < st->treatment_levels)) return -1;
  const auto level = static_cast<int64_t>(g);
  if (st->classes < 1) return level;
  const double y = st->sample_target != nullptr ? st->sample_target[i] : -1.0;
  if (!(y >= 0) || !(y < st->classes)) return -1;
  return static_cast<int64_t>(y) + static_cast<int64_t>(st->classes) * level;
}

double row_weight(const SylSplitSearchState *st, int64_t i) {
  return st->sample_weights != nullptr ? st->sample_weights[i] : 1.0;
}

// Null without a class target; callers then leave the weights unscaled.
const double *factors(const SylSplitSearchState *st) {
  return st->classes > 0 ? st->class_factors : nullptr;
}

// Adds (sign 1) or takes away (sign -1) rows first .. last - 1 to a group.
void add_rows(const SylSplitSearchState *st, double *group, int64_t first, int64_t last, double sign) {
  // Groups hold raw row weights. The class factors come in later, in group_weight and profit, so
  // applying them here would count them twice.
  for (int64_t i = first; i < last; ++i) {
    const int64_t c = cell_of(st, i);
    if (c >= 0) group[c] += sign * row_weight(st, i);
  }
}

// The weight compared with the minimum branch size: c % classes recovers the class from the cell,
// and its factor scales the cell.
double group_weight(const SylSplitSearchState *st, const double *group) {
  const double *f = factors(st);
  double w = 0;
  for (int64_t c = 0; c < cells(st); ++c) w += f != nullptr ? group[c] * f[c % st->classes] : group[c];
  return w;
}

int profit(SylSplitSearchState *st, const double *group, double *out) {
  const int rc = kel571(st->treatment_record, static_cast<int32_t>(cells(st)), group, factors(st), nullptr, out,
                        nullptr);
  return rc != 0 ? traced(rc) : 0;
}

void sum(const SylSplitSearchState *st, double *out, const double *a, const double *b) {
  for (int64_t c = 0; c < cells(st); ++c) out[c] = a[c] + b[c];
}

void zero(const SylSplitSearchState *st, double *group) {
  std::memset(group, 0, sizeof(double) * static_cast<size_t>(cells(st)));
}

// The branch shares of a two-branch rule from the weight of branch `of`: the larger branch and,
// without a missing-value branch, both shares.
int shares(SylSplitSearchState *st, KelRule *rule, int32_t of, double share) {
  // A share has to exceed one half by a small margin for `of` to be stored as the larger branch. A
  // share of 0.5 for branch 1 therefore stores branch 2 with 0.5, and 0.3 stores branch 2 with
  // 0.7.
  const int32_t other = of == 1 ? 2 : 1;
  int rc = share > 0.500001 ? kel126(rule, of, share) : kel126(rule, other, 1 - share);
  if (rc == 0 && st->missing_policy == SYL_MV_DISTRIBUTE) {
    rc = kel124(rule, of, share);
    if (rc == 0) rc = kel124(rule, other, 1 - share);
  }
  return traced(rc);
}

// The tolerance is relative for values above 1 in size and absolute below, so 1000 and 1000 +
// 1e-10 count as equal and no cut is placed between them.
bool same_value(double a, double b) {
  const double d = std::fabs(b - a);
  return std::fabs(a) > 1.0 ? d < kEqualValues * std::fabs(a) : d < kEqualValues;
}

// The end of the level that starts at row i of the sorted values.
int64_t level_end(const double *x, int64_t i, int64_t n) {
  // The distance is measured from the level's first value, not from the neighbour: 1.0, 1.06 and
  // 1.12 give two levels, the second starting at 1.12. The result is at least i + 1, so loops that
  // step by it end.
  int64_t j = i + 1;
  while (j < n && !(x[j] - x[i] >= 0.1)) ++j;
  return j;
}

}  // namespace

// Scores the split held in cells_left and cells_right, whose factor-weighted sizes are l and r.
// With m above 0 it tries the missing rows on each side and answers the better side in `branch`,
// overwriting cells_scratch. With m at 0 it reads neither cells_missing nor cells_scratch, which
// may then be null, and answers branch 0.
int syl_srch_treat_compare(SylSplitSearchState *st, double l, double r, double m, double *worth, int32_t *branch) {
  const bool balanced = st->criterion == kProfitDiff;
  const double s = st->min_branch_size;
  double pl = 0, pr = 0;
  int rc = profit(st, st->cells_left, &pl);
  if (rc == 0) rc = profit(st, st->cells_right, &pr);
  if (rc != 0) return rc;
  if (m <= 0) {
    const double n = l + r;
    double w = 0;
    // A total weight of 2 or less is worth nothing. Balanced example: profits 5 and 2 with weights
    // 30 and 10 give 3 x 0.75 x 0.25 = 0.5625; unbalanced, the worth is 3.
    if (n > 2.0) w = balanced ? std::fabs(pl - pr) * (l / n) * (r / n) : std::fabs(pl - pr);
    *worth = w;
    if (branch != nullptr) *branch = 0;
    return 0;
  }
  const double t = l + r + m;
  double a = 0, b = 0, p = 0;
  // Missing rows may join the left only if the right reaches the minimum size without them; the
  // test on l below mirrors this.
  if (r >= s) {
    sum(st, st->cells_scratch, st->cells_left, st->cells_missing);
    if ((rc = profit(st, st->cells_scratch, &p)) != 0) return rc;
    if (t > 2.0) a = balanced ? std::fabs(p - pr) * ((l + m) / t) * (r / t) : std::fabs(p - pr);
  }
  if (l >= s) {
    sum(st, st->cells_scratch, st->cells_right, st->cells_missing);
    if ((rc = profit(st, st->cells_scratch, &p)) != 0) return rc;
    if (t > 2.0) b = balanced ? std::fabs(pl - p) * (l / t) * ((r + m) / t) : std::fabs(pl - p);
  }
  // Near ties go to branch 1: worths 4 and 4 answer 1. When both are 0 the strict comparison fails
  // and the answer is 2.
  if (b < a * (1 + kTolerance)) {
    *worth = a;
    if (branch != nullptr) *branch = 1;
  } else {
    *worth = b;
    if (branch != nullptr) *branch = 2;
  }
  return 0;
}

// Orders the levels by their own profit and tries only the cuts of that order, so 5 levels need at
// most 4 useful cuts instead of 15 groupings. Missing values take part as the level near 0. Needs
// the sample sorted by value; returns 0 with the rule filled, 1 when no split has a positive
// worth, or an error code.
int syl_srch_treat_nom(KelContext *ctx, SylSplitSearchState *st, KelRule *rule) {
  const int64_t n = st->rows_used;
  const double *x = st->sample_input;
  const double s = st->min_branch_size;
  // The levels of the sorted values: a level starts where a value lies 0.1 or more above the first
  // value of the current one.
  int32_t levels = 0;
  for (int64_t i = 0; i < n; i = level_end(x, i, n)) ++levels;
  if (levels < 1) return DSUP_RAISE(388);
  st->distinct = levels;
  // Per level: its profit (the sort key), first row and end row.
  void *block = nullptr;
  // One block holds three arrays of `levels` doubles. Row numbers are stored as doubles so they
  // can travel through the sort beside their key.
  int rc = syl_srch_take(st, 3 * 8 * static_cast<int64_t>(levels), &block);
  if (rc != 0) return rc;
  auto *key = static_cast<double *>(block);
  double *first = key + levels, *end = key + 2 * levels;
  int32_t k = 0;
  for (int64_t i = 0; i < n && rc == 0;) {
    const int64_t j = level_end(x, i, n);
    zero(st, st->cells_right);
    add_rows(st, st->cells_right, i, j, 1.0);
    rc = profit(st, st->cells_right, &key[k]);
    first[k] = static_cast<double>(i);
    end[k] = static_cast<double>(j);
    ++k;
    i = j;
  }
  if (rc == 0) rc = traced(kel805(levels, key, first, end, nullptr, nullptr));
  if (rc != 0) {
    syl_srch_give(st, block);
    return rc;
  }
  // cells_right served as the work group for single levels above, so it is rebuilt here with the
  // whole sample before levels move to the left.
  zero(st, st->cells_right);
  zero(st, st->cells_left);
  add_rows(st, st->cells_right, 0, n, 1.0);
  double v = group_weight(st, st->cells_right), left = 0;
  double best = -1.0, best_left = 0, best_right = 0, missing_weight = 0;
  int32_t best_level = -1, missing_level = -1;
  for (int32_t L = 0; L < levels; ++L) {
    const auto a0 = static_cast<int64_t>(first[L]), a1 = static_cast<int64_t>(end[L]);
    zero(st, st->cells_scratch);
    add_rows(st, st->cells_scratch, a0, a1, 1.0);
    const double a = group_weight(st, st->cells_scratch);
    for (int64_t c = 0; c < cells(st); ++c) {
      st->cells_left[c] += st->cells_scratch[c];
      st->cells_right[c] -= st->cells_scratch[c];
    }
    v -= a;
    // Category codes are whole numbers, so this test picks out code 0, the missing level. It comes
    // before the size tests so that a level skipped as a cut is still noted.
    if (std::fabs(x[a0]) < 0.5) {
      missing_level = L;
      missing_weight = a;
    }
    // The right side only shrinks as levels move over, so no later cut can reach the size again. A
    // left side that is too small can still grow, hence `continue` below.
    if (v < s) break;
    left += a;
    if (left < s) continue;
    double worth = 0;
    if ((rc = syl_srch_treat_compare(st, left, v, 0, &worth, nullptr)) != 0) break;
    // Near ties go to the later cut. The starting value of -1 lets a worth of 0 in, and the test
    // after the loop turns that into "no split".
    if (worth >= best - best * kTolerance) {
      best = worth;
      best_level = L;
      best_left = left;
      best_right = v;
    }
  }
  if (rc == 0 && best <= 0) rc = 1;
  if (rc == 0) {
    // The missing level's weight is taken out of the side that holds it.
    const bool missing_left = missing_level >= 0 && missing_level <= best_level;
    // The shares describe known values only. With 30 on the left, 5 of it missing, and 10 on the
    // right, branch 2 gets 10 / 35 and branch 1 is stored as the larger with 25 / 35.
    if (missing_level >= 0) (missing_left ? best_left : best_right) -= missing_weight;
    const double total = best_left + best_right;
    rc = shares(st, rule, 2, total > 0 ? best_right / total : 0.0);
    if (rc == 0) rc = traced(kel114(rule, st->input, 2));
    for (int32_t L = 0; L < levels && rc == 0; ++L) {
      // The missing level is not listed as a category; its branch is set by kel123 after the loop.
      if (L == missing_level) continue;
      rc = traced(kel115(rule, L <= best_level ? 1 : 2, static_cast<int32_t>(x[static_cast<int64_t>(first[L])])));
    }
    if (rc == 0 && missing_level >= 0) rc = traced(kel123(rule, missing_left ? 1 : 2));
    if (rc == 0) rc = traced(kel116(rule));
    if (rc == 0) rc = traced(kel127(rule, best, 0));
  }
  (void)ctx;
  syl_srch_give(st, block);
  return rc;
}

// Scans the cuts between neighbouring known values, moving one row at a time from right to left.
// Rows 0 to known - 1 must be sorted by value, with the missing ones after them. Returns 0 with
// the rule filled, 1 when there is no worthwhile split, or an error code.
int syl_srch_treat_ord(SylSplitSearchState *st, KelRule *rule) {
  const int64_t known = st->rows_known < st->rows_used ? st->rows_known : st->rows_used;
  const int64_t n = st->rows_used;
  const double *x = st->sample_input;
  const double s = st->min_branch_size;
  add_rows(st, st->cells_right, 0, known, 1.0);
  double r = group_weight(st, st->cells_right), l = 0, m = 0;
  if (r < s) return 1;
  if (known < n) {
    add_rows(st, st->cells_missing, known, n, 1.0);
    m = group_weight(st, st->cells_missing);
  }
  double best = -1.0, best_left = 0, best_right = 0;
  // Stays -1 while the best candidate is known against missing values, which has no cut point
  // between rows.
  int64_t cut_row = -1;
  int32_t missing_branch = 0;
  int rc = 0;
  if (m > s) {
    // Known values in branch 1, missing values in branch 2.
    double worth = 0;
    // cells_left is still empty here, so adding the missing rows to it scores them alone against
    // the known ones.
    if ((rc = syl_srch_treat_compare(st, 0, r, m, &worth, nullptr)) != 0) return rc;
    if (worth > 0) {
      // Branch 1 holds every known value.
      best = worth;
      missing_branch = 2;
      best_left = r;
      best_right = 0;
    }
  }
  for (int64_t i = 0; i + 1 < known; ++i) {
    const int64_t c = cell_of(st, i);
    const double w = row_weight(st, i);
    if (c >= 0) {
      st->cells_right[c] -= w;
      st->cells_left[c] += w;
    }
    const double f = c >= 0 && factors(st) != nullptr ? factors(st)[c % st->classes] : 1.0;
    // l and r are kept in step with what group_weight would give for the two groups, without
    // summing the cells again for each row. A row without a cell changes neither.
    if (c >= 0) {
      r -= w * f;
      l += w * f;
    }
    // Even with all the missing rows the right side would be too small, and it only shrinks from
    // here.
    if (r + m < s) break;
    // The row has already moved, so skipping leaves the groups right for the next cut. Equal
    // neighbours cannot be separated by a "<" rule.
    if (l + m < s || same_value(x[i], x[i + 1])) continue;
    double worth = 0;
    int32_t branch = 0;
    if ((rc = syl_srch_treat_compare(st, l, r, m, &worth, &branch)) != 0) return rc;
    if (worth >= best - best * kTolerance) {
      best = worth;
      missing_branch = branch;
      cut_row = i;
      best_left = l;
      best_right = r;
    }
  }
  if (best <= 0) return 1;
  const double total = best_left + best_right;
  if ((rc = shares(st, rule, 1, total > 0 ? best_left / total : 0.0)) != 0) return rc;
  double cut = dsup_missing();
  // At level 1 the cut is the next value itself, otherwise the midpoint: between 3 and 4 it is 4
  // or 3.5. Without a cut row it remains the missing value.
  if (cut_row >= 0) cut = st->input_level == 1 ? x[cut_row + 1] : 0.5 * (x[cut_row] + x[cut_row + 1]);
  if ((rc = kel120(rule, st->input, "<")) != 0 || (rc = kel121(rule, cut, -1)) != 0) return traced(rc);
  if (missing_branch > 0 && (rc = kel123(rule, missing_branch)) != 0) return traced(rc);
  if ((rc = kel122(rule, -1)) != 0 || (rc = kel127(rule, best, 0)) != 0) return traced(rc);
  return 0;
}

// Entry point: loads the profit matrix and sample arrays into the search state, takes the cell
// groups from the pool and runs the nominal or ordered search. The early returns come before
// anything is taken, so they have nothing to give back.
int syl_srch_treatment(KelContext *ctx, SylSplitSearchState *st, KelRule *rule) {
  void *capsule = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_PROFIT, &capsule);
  if (rc < 0) return traced(rc);
  st->treatment_record = rc == 0 ? kel_tret_get_ptr(capsule) : nullptr;
  if (st->treatment_record == nullptr) return DSUP_RAISE(387);
  if ((rc = kel573(st->treatment_record, &st->treatment_levels, nullptr, nullptr, nullptr)) != 0) return traced(rc);
  st->treatment_cells = st->classes >= 1 ? st->classes * st->treatment_levels : st->treatment_levels;
  SylSampleTask *sample = syl_tsmp_get_ptr(st->data);
  if (sample == nullptr) return DSUP_RAISE(390);
  rc = syl486(sample, nullptr, &st->sample_weights, &st->sample_treatment, &st->sample_input, &st->sample_target,
              nullptr);
  if (rc < 0) return traced(rc);
  if (st->sample_treatment == nullptr || st->sample_input == nullptr) return DSUP_RAISE(387);
  if (st->treatment_cells < 1) return DSUP_RAISE(388);
  const int64_t bytes = 8 * static_cast<int64_t>(st->treatment_cells);
  const bool missing_rows = st->rows_known < st->rows_used;
  void *blocks[4] = {nullptr, nullptr, nullptr, nullptr};
  rc = syl_srch_take(st, bytes, &blocks[0]);
  if (rc == 0) rc = syl_srch_take(st, bytes, &blocks[1]);
  if (rc == 0 && missing_rows) rc = syl_srch_take(st, bytes, &blocks[2]);
  // The nominal search needs the scratch group for each level; the ordered one needs it only to
  // join missing rows to a side.
  if (rc == 0 && (missing_rows || st->input_level == 0)) rc = syl_srch_take(st, bytes, &blocks[3]);
  st->cells_left = static_cast<double *>(blocks[0]);
  st->cells_right = static_cast<double *>(blocks[1]);
  st->cells_missing = static_cast<double *>(blocks[2]);
  st->cells_scratch = static_cast<double *>(blocks[3]);
  if (rc == 0) rc = st->input_level == 0 ? syl_srch_treat_nom(ctx, st, rule) : syl_srch_treat_ord(st, rule);
  if (rc == 0) rc = traced(syl193(ctx));
  // Runs after success and failure alike, last block first. The state's pointers are then cleared
  // so that none refers to a returned block.
  for (int k = 3; k >= 0; --k) syl_srch_give(st, blocks[k]);
  st->cells_left = st->cells_right = st->cells_missing = st->cells_scratch = nullptr;
  return rc;
}
