// A nominal input searched on a node sample under the missing-in-search policy: the sample pools
// the levels with fewer rows than the minimum category size into the missing level (value 0), so
// the merge search sees them as one atom and writes no code for them.  Their codes are counted
// before the sample is prepared and listed afterwards in the branch that atom went to; the
// missing values go there only when the sample held missing rows (else where a rule without a
// missing atom sends them: its largest branch).
#define DSUP_MODULE "sylsrch"
#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "syl/tasks/sylsrch.h"
#include "syl/tasks/syltsmp.h"

int syl_srch_count_levels(SylSplitSearchState *st, const double *x, int64_t n, int32_t min_category,
                          SylCodeRows *codes) {
  st->level_rows = nullptr;
  if (codes != nullptr) codes->x = nullptr;
  if (st->input_level != 0 || st->missing_policy != SYL_MV_IN_SEARCH || min_category <= 1 || st->levels < 2 ||
      x == nullptr || n < 1)
    return 0;
  void *b = nullptr;
  const int rc = syl_srch_take(st, 8 * static_cast<int64_t>(st->levels), &b);
  if (rc != 0) return rc;
  int64_t *rows = static_cast<int64_t *>(b);
  st->level_rows = rows;
  const int32_t levels = st->levels;
  // Codes that are all whole numbers below the sort's few codes are counted once, for the sort
  // as well: such a code v is level v here when below the levels, else no level.
  SylCodeRows own;
  SylCodeRows *counted = codes != nullptr ? codes : &own;
  syl_tsmp_count_codes(x, n, counted);
  if (counted->whole) {
    for (int32_t c = 0; c < levels; ++c) rows[c] = c < SYL_TSMP_FEW_CODES ? counted->rows[c] : 0;
    st->pool_below = min_category;
    return 0;
  }
  const double top = levels - 0.5;
  // Codes are whole numbers 0 .. levels - 1; anything else is left to the sample's own checks.
  auto level_of = [levels, top](double v) -> int64_t {
    if (wzmis(v)) return 0;
    const bool code = v > -0.5 && v < top;
    return code ? static_cast<int64_t>((code ? v : 0.0) + 0.5) : levels;  // levels: no level
  };
  constexpr int32_t kFew = 256;
  if (levels <= kFew) {
    // A few levels, mostly the same one row after row: four counts a level, taken in turn, so that
    // a row need not wait for the one before it to be counted (the counts are whole numbers).
    int64_t counts[4][kFew + 1] = {};
    int64_t i = 0;
    for (; i + 4 <= n; i += 4)
      for (int k = 0; k < 4; ++k) ++counts[k][level_of(x[i + k])];
    for (; i < n; ++i) ++counts[0][level_of(x[i])];
    for (int32_t c = 0; c < levels; ++c) rows[c] = counts[0][c] + counts[1][c] + counts[2][c] + counts[3][c];
  } else {
    for (int64_t i = 0; i < n; ++i) {
      const int64_t c = level_of(x[i]);
      if (c < levels) ++rows[c];
    }
  }
  st->pool_below = min_category;
  return 0;
}

int syl_srch_list_pooled(SylSplitSearchState *st, KelRule *rule) {
  const int64_t *rows = st->level_rows;
  if (rows == nullptr || rule == nullptr) return 0;
  bool pooled = false;
  for (int32_t c = 1; c < st->levels; ++c)
    if (rows[c] > 0 && rows[c] < st->pool_below) pooled = true;
  if (!pooled) return 0;
  int32_t kind = 0, policy = 0, input = 0, branches = 0;
  int rc = kel103(rule, &kind, &policy, &input, &branches, nullptr, nullptr);
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : 0;
  if (kind != KEL_RULE_NOMINAL || branches < 1) return 0;
  // A rule that distributes missing values has no branch of its own for them, nor for the small
  // categories pooled with them: they are spread as the missing values are.
  if (policy == SYL_MV_DISTRIBUTE) return 0;
  int32_t pool_branch = -1;
  rc = kel101(rule, &pool_branch);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || pool_branch < 1) return 0;  // the pooled atom went nowhere: nothing to list
  // The branch of every code: the listed ones keep theirs, the pooled ones join the pooled atom.
  int32_t *branch_of = nullptr;
  if ((rc = syl_srch_take(st, 4 * static_cast<int64_t>(st->levels), reinterpret_cast<void **>(&branch_of))) != 0)
    return rc;
  for (int32_t c = 1; c < st->levels && rc >= 0; ++c) {
    int32_t b = -1;
    rc = kel099(rule, static_cast<double>(c), &b);
    if (rc == 0) branch_of[c] = b;
    else if (rc == 1) branch_of[c] = rows[c] > 0 && rows[c] < st->pool_below ? pool_branch : 0;
  }
  if (rc < 0) {
    syl_srch_give(st, branch_of);
    return DSUP_TRACE(rc);
  }
  rc = kel114(rule, input, branches);
  for (int32_t b = 1; rc == 0 && b <= branches; ++b)
    for (int32_t c = 1; rc == 0 && c < st->levels; ++c)
      if (branch_of[c] == b) rc = kel115(rule, b, c);
  if (rc == 0) rc = kel116(rule);
  syl_srch_give(st, branch_of);
  if (rc != 0) return DSUP_TRACE(rc);
  if (rows[0] > 0) return 0;
  // No missing rows in the sample: the missing values take the largest branch.
  int32_t largest = 0;
  if ((rc = kel104(rule, &largest, nullptr)) < 0) return DSUP_TRACE(rc);
  if (rc == 0 && largest >= 1 && largest <= branches && (rc = kel123(rule, largest)) != 0) return DSUP_TRACE(rc);
  return 0;
}
