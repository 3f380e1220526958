// Direct rules: all-versus-missing, median and quantile splits of a node sample, and the rule of a
// node without a data pass.
#define DSUP_MODULE "sylsrch"
#include "syl/tasks/sylsrdir.h"

#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "syl/tasks/sylsmpl.h"
#include "syl/tasks/sylworth.h"

namespace {

// The product is 2^-40, about 9.1e-13, and is applied as a fraction of the first operand, not as
// an absolute gap.
constexpr double kEqualTolerance = 8192 * 1.1102230246251565e-16;
constexpr int32_t kInterval = 2;
constexpr int32_t kOrdinal = 1;

// Zero and codes above 3 pass through unchanged; negative codes and 1 to 3 go through DSUP_TRACE.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// A negative tag means there is none to set, so its call is skipped.
int finish_tags(KelRule *rule, int32_t tag_a, int32_t tag_b) {
  int rc = 0;
  if (tag_a >= 0 && (rc = kel12f(rule, tag_a)) != 0) return traced(rc);
  if (tag_b >= 0 && (rc = kel12g(rule, tag_b)) != 0) return traced(rc);
  return 0;
}

// The input's own setting, else the parameter block's.
int input_policy(KelContext *ctx, const KelTgen *g, int32_t input, int32_t *policy) {
  const int rc = kel659(ctx->variable_set, input, policy, nullptr);
  // A return of 1 means the input has no setting of its own, so it is a fallback here and not an
  // error.
  if (rc == 1) *policy = g->missing_policy;
  else if (rc != 0) return traced(rc);
  return 0;
}

// Adds a quantile cut with the input's rounding.
int add_cut(KelContext *ctx, const SylDirectSplitData *d, KelRule *rule, double at, double next) {
  // For neighbours 3 and 5 an interval input is cut at 4, while an ordinal one is cut at 5, a
  // value that occurs in the data.
  const double value = d->input_level == kOrdinal ? next : (at + next) / 2;
  int32_t decimals = -1, rounding = 0;
  int rc = kelv41(ctx->variable_set, d->input, &decimals);
  if (rc < 0) return traced(rc);
  // An explicit number of decimals wins over the rounding setting read below.
  if (rc == 0 && decimals >= 0) return traced(kel12d(rule, value, decimals, -1));
  rc = kel67a(ctx->variable_set, d->input, &rounding);
  if (rc < 0) return traced(rc);
  if (rc == 0 && rounding != 0) return traced(kel12c(rule, (at + next) / 2, next, -1));
  return traced(kel121(rule, value, -1));
}

}  // namespace

// The bound scales with a alone, so the order of arguments matters slightly. When a is 0 the bound
// is 0 and only an exact 0 matches, which is why the test is <= and not <. A NaN equals nothing.
bool syl_srch_equal(double a, double b) { return std::fabs(b - a) <= kEqualTolerance * std::fabs(a); }

int syl_srch_all_vs_miss(int32_t input, int32_t input_level, int32_t nominal_levels, KelRule *rule) {
  int rc = 0;
  // Any non-zero level is treated as ordered and gets a single cut at the missing value; level 0
  // lists its categories instead.
  if (input_level != 0) {
    if ((rc = kel120(rule, input, "*")) != 0 || (rc = kel121(rule, dsup_missing(), -1)) != 0 ||
        (rc = kel123(rule, 2)) != 0 || (rc = kel122(rule, -1)) != 0)
      return traced(rc);
  } else {
    if ((rc = kel114(rule, input, 2)) != 0) return traced(rc);
    // Puts levels 1 to nominal_levels - 1 in branch 1 and leaves out level 0. With 4 levels, that
    // is 1, 2 and 3.
    for (int32_t level = 1; level <= nominal_levels - 1; ++level)
      if ((rc = kel115(rule, 1, level)) != 0) return traced(rc);
    if ((rc = kel123(rule, 2)) != 0 || (rc = kel116(rule)) != 0) return traced(rc);
  }
  return traced(kel12a(rule));
}

int syl_srch_median_of(KelContext *ctx, const SylDirectSplitData *d, KelRule *rule) {
  double W[2] = {0, 0};
  int64_t C[2] = {0, 0};
  for (int64_t i = 0; i < d->known; ++i) {
    // Any non-zero target counts as class 1.
    const int k = d->y[i] == 0.0 ? 0 : 1;
    W[k] += d->weights[i];
    ++C[k];
  }
  // The threshold applies to row counts, not weights. Returning 1 means no split, and the rule has
  // not been touched yet.
  if (C[0] < d->median_threshold || C[1] < d->median_threshold) return 1;
  // The median row of a class: where the class's running weight, in input order, first reaches half.
  double median[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    double before = 0;
    const double half = W[k] * 0.5;
    for (int64_t i = 0; i < d->known; ++i) {
      if ((d->y[i] == 0.0 ? 0 : 1) != k) continue;
      // With class weights 1, 1, 2 the half is 2, and the second row is taken because 1 + 1
      // reaches it.
      if (before < half && before + d->weights[i] >= half) {
        median[k] = d->x[i];
        break;
      }
      before += d->weights[i];
    }
  }
  // Averages the two medians by class weight: weights 30 and 10 with medians 2 and 6 give 0.75 * 2
  // + 0.25 * 6 = 3.
  const double cut = W[0] / (W[0] + W[1]) * median[0] + W[1] / (W[0] + W[1]) * median[1];
  int rc = 0;
  if ((rc = kel120(rule, d->input, "<")) != 0 || (rc = kel121(rule, cut, -1)) != 0 || (rc = kel122(rule, -1)) != 0 ||
      (rc = kel12a(rule)) != 0)
    return traced(rc);
  if (d->missing_policy != 8 && (rc = syl232(ctx, rule, d->data)) != 0) return traced(rc);
  // The worth is computed last, on the finished rule, and its return code becomes the result.
  rc = SylTwthSplitWorthGivenVectors(ctx, rule, 2, d->known, d->weights, d->x, d->y, d->node, d->pool);
  return traced(rc);
}

int syl_srch_quantile_of(KelContext *ctx, const SylDirectSplitData *d, KelRule *rule) {
  const int64_t n = d->known;
  const double *x = d->x;
  bool weighted = true;
  double E = d->total;
  // Written as a negation so that a NaN total also takes the fallback, not just a negative one.
  if (!(E >= 0)) {
    if (d->has_frequency) {
      E = 0;
      for (int64_t i = 0; i < n; ++i) E += d->weights[i];
    } else {
      E = static_cast<double>(n);
      weighted = false;
    }
  }
  auto weight = [&](int64_t i) -> double {
    if (!weighted) return 1.0;
    double w = d->weights[i];
    if (d->class_factors != nullptr) {
      const double c = d->y[i];
      // The class factor applies only when the target is a valid class index; other rows keep
      // their plain weight.
      if (c >= 0 && c < d->class_count) w *= d->class_factors[static_cast<int32_t>(c)];
    }
    return w;
  };
  const int32_t B = d->max_branches;
  if (B < 2) return 1;
  const int64_t least = d->min_branch_size > 0 ? d->min_branch_size : 0;
  int32_t cuts = 0;
  int rc = 0;
  int64_t D = 0;
  for (int32_t j = 0; j + 1 <= B - 1; ++j) {
    // The target is recomputed from what is left, so an uneven branch is spread over the later
    // ones. With E = 100 and B = 4 the first target is 25; if that branch takes 40, the next
    // target is 60 / 3 = 20.
    const double F = E / (B - j);
    int64_t a = 0;
    double e = 0;
    if (weighted) {
      int64_t r = D + 1;
      while (r < n && !(e > F)) e += weight(r++);
      if (!(e > F)) break;  // out of rows
      a = r - 1;
      const double last = weight(a);
      // Drops the last row if the sum is nearer the target without it. For F = 10, e = 13 and last
      // = 5, the overshoot 3 exceeds the shortfall 2, so the branch stops at 8.
      if (e - F > F - (e - last)) {
        --a;
        e -= last;
      }
    } else {
      int64_t G = static_cast<int64_t>(std::floor(F));
      // Rounds up when whole rows are left over: 10 rows in 4 parts give G = 2 with 2 left, so G
      // becomes 3. The 0.5 margin absorbs floating-point noise.
      if (E - static_cast<double>(G) * (B - j) > 0.5) ++G;
      a = D + G;
      e = static_cast<double>(G);
    }
    if (a - D < least) a = D + least;
    if (a > n - 2) break;  // past the second-last known row
    if (syl_srch_equal(x[a], x[a + 1])) {
      // Never split a run of equal values: move the cut to one end of the run.
      const int64_t floor_row = D + least;
      int64_t lo = a;
      while (lo - 1 >= floor_row && syl_srch_equal(x[a], x[lo - 1])) --lo;
      int64_t hi = a + 1;
      while (hi + 1 < n && syl_srch_equal(x[a], x[hi + 1])) ++hi;
      // A cut below the run is allowed only if the branch still keeps its minimum number of rows.
      const bool has_lower = lo - 1 >= floor_row;
      const bool has_end = hi < n - 1;
      double dw = 0, uw = 0;
      for (int64_t i = lo; i <= a; ++i) dw += weight(i);
      for (int64_t i = a + 1; i <= hi; ++i) uw += weight(i);
      if (!has_lower && !has_end) break;
      // Moves the cut to the end that shifts less weight, and downwards on a tie. For unit-weight
      // values 1 2 2 2 3 with a on the second 2, moving down shifts two rows and moving up one, so
      // the cut goes between 2 and 3.
      if (!has_lower || (has_end && dw < uw)) {
        a = hi;
        e += uw;
      } else {
        a = lo - 1;
        e -= dw;
      }
      if (a > n - 2) break;
    }
    // The rule is opened only once a first cut is certain, so a return of 1 leaves it untouched.
    if (cuts == 0 && (rc = kel120(rule, d->input, "<")) != 0) return traced(rc);
    if ((rc = add_cut(ctx, d, rule, x[a], x[a + 1])) != 0) return rc;
    ++cuts;
    E -= e;
    D = a;
  }
  if (cuts == 0) return 1;
  if (d->missing_policy == 8) {
    // Missing values get the last branch: 2 cuts make 3 value branches, and the missing one is
    // number 4.
    if ((rc = kel121(rule, dsup_missing(), -1)) != 0 || (rc = kel123(rule, cuts + 2)) != 0) return traced(rc);
  }
  if ((rc = kel122(rule, -1)) != 0 || (rc = kel12a(rule)) != 0) return traced(rc);
  if ((rc = finish_tags(rule, d->tag_a, d->tag_b)) != 0) return rc;
  if (d->missing_policy != 8 && (rc = syl232(ctx, rule, d->data)) != 0) return traced(rc);
  return 0;
}

// Cuts the input's stored range into equal widths, without reading rows, and installs the rule in
// the node. Returns 1 when the range is unusable. On success the caller owns *result.
int syl231(KelContext *ctx, int32_t input, int32_t plant, KelRule **result, int32_t node_id) {
  if (result != nullptr) *result = nullptr;
  KelVariableSet *set = ctx->variable_set;
  double lo = 0, hi = 0;
  int rc = kel658(set, input, &lo, &hi);
  if (rc < 0) return traced(rc);
  // The negated comparison rejects a single-point range as well as a NaN bound.
  if (rc != 0 || wzmis(lo) || wzmis(hi) || !(hi > lo)) return 1;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return traced(rc);
  int32_t policy = 0, J = 0, decimals = -1;
  if ((rc = input_policy(ctx, g, input, &policy)) != 0) return rc;
  rc = kelv42(set, input, &J);
  if (rc == 1) J = g->maximum_branches;
  else if (rc != 0) return traced(rc);
  rc = kelv41(set, input, &decimals);
  if (rc == 1) decimals = g->split_precision;
  else if (rc != 0) return traced(rc);
  // Every negative value is folded into -1, meaning cuts are stored unrounded.
  if (decimals < 0) decimals = -1;
  // Fewer than two branches cannot split the node.
  if (J < 2) return DSUP_RAISE(166);
  int64_t bytes = 0;
  if ((rc = kel097(J, kInterval, policy, 0, 0, &bytes)) != 0) return traced(rc);
  auto *rule = static_cast<KelRule *>(dsup_alloc(bytes));
  if (rule == nullptr) return DSUP_NOMEM(bytes);
  // The lambda lets each failure return early and still reach the one place below that frees the
  // rule.
  rc = [&]() -> int {
    int r = kel107(rule, bytes, kInterval, policy, J, 0);
    if (r != 0) return traced(r);
    // With one of two branches reserved for missing values, no cut inside the range is left to
    // make.
    if (policy == 8 && J == 2) return syl_srch_all_vs_miss(input, kInterval, 0, rule);
    const int32_t pieces = policy == 8 ? J - 1 : J;
    if ((r = kel120(rule, input, "<")) != 0) return traced(r);
    for (int32_t L = 1; L <= pieces - 1; ++L) {
      // For a range of 0 to 100 and J = 4, the cuts are 25, 50 and 75; under policy 8 there are 3
      // pieces, with cuts near 33.3 and 66.7.
      const double cut = lo + L * (hi - lo) / pieces;
      r = decimals < 0 ? kel121(rule, cut, -1) : kel12d(rule, cut, decimals, -1);
      if (r != 0) return traced(r);
    }
    if (policy == 8 && ((r = kel121(rule, dsup_missing(), -1)) != 0 || (r = kel123(rule, J)) != 0))
      return traced(r);
    if ((r = kel122(rule, -1)) != 0 || (r = kel12a(rule)) != 0) return traced(r);
    int32_t stamp = -1;
    if ((r = kelv49(set, input, &stamp)) != 0) return traced(r);
    return finish_tags(rule, g->growth_change_count, stamp);
  }();
  // Install a copy as the node's first rule, in place of a rule on the same input.
  if (rc == 0) {
    rc = [&]() -> int {
      int r = kel559(ctx, plant);
      if (r != 0) return traced(r);
      int32_t id = node_id;
      // An id of zero or less stands for the root of the tree.
      if (id <= 0) {
        KelTrov *overview = nullptr;
        if ((r = kel198(ctx->tree, &overview)) != 0) return traced(r);
        id = overview->root_id;
      }
      void *capsule = nullptr;
      // A plain 1 would read as this function's own answer for an unusable range, so it is turned
      // into an error code.
      if ((r = kel183(ctx->tree, id, &capsule)) != 0) return traced(r == 1 ? -387 : r);
      auto *node = static_cast<KelNode *>(capsule);
      int32_t ordinal = -1;
      KelRule *old = nullptr;
      r = kel165(node, input, &ordinal, &old);
      if (r < 0) return traced(r);
      if (r == 0) {
        void *first = nullptr;
        if ((r = kel155(node, KEL_SUB_RULES, 0, &first)) != 0) return traced(r);
        // Surrogates go with the first rule, so they are removed only when that rule is the one
        // being replaced.
        if (first == old && (r = kel153(node, KEL_SUB_SURROGATES)) != 0) return traced(r);
        if ((r = kel152(node, KEL_SUB_RULES, ordinal)) != 0) return traced(r);
      }
      if ((r = kel171(node, KEL_SUB_RULES, rule, nullptr)) != 0) return traced(r);
      if ((r = kel173(node, input, 0)) != 0) return traced(r);
      return traced(kel563(ctx->tree, id, plant, nullptr));
    }();
  }
  // The node holds its own copy, so this one is freed on failure or when the caller did not ask
  // for it.
  if (rc != 0 || result == nullptr) {
    dsup_free(rule);
    return rc;
  }
  *result = rule;
  return 0;
}
