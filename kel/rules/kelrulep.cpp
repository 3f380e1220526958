// Branch proportions and missing-value shares: the share of training weight each branch took,
// the largest branch, the weights a missing value gives each branch, one branch's share, and the
// spreading of a weighted list of categories over the branches of a nominal rule.
#define DSUP_MODULE "kelrulep"
#include "kel/rules/kelrule.h"
#include "kel/rules/kelrule_int.h"
#include "kel/tree/kelpass.h"

using namespace kelrule_detail;

namespace {

double clamp01(double p) { return p < 0 ? 0.0 : p > 1 ? 1.0 : p; }

bool has_proportions(const KelRule *r) { return (r->flags & KEL_RULE_PROPORTIONS) != 0; }

}  // namespace

int KelRuleAbnormalIfNoProportion(const KelRule *rule, int32_t *code) {
  KELRULE_GET(r, rule);
  int32_t c = 0;
  if (r->proportions_offset == 0) c = 3;
  else if (!has_proportions(r)) c = (r->flags & KEL_RULE_FINISHED) ? 1 : 2;
  if (code != nullptr) *code = c;
  return c == 0 ? 0 : 1;
}

int kel124(KelRule *rule, int32_t b, double p) {
  KELRULE_GET(r, rule);
  // A surrogate rule has no array (its offset 0 would point into the header).
  if (r->proportions_offset == 0) return DSUP_RAISE(387);
  if (b < 1 || b > r->branch_capacity) return DSUP_RAISE(323);
  proportions(r)[b - 1] = clamp01(p);
  r->flags |= KEL_RULE_PROPORTIONS;
  return 0;
}

int kel126(KelRule *rule, int32_t b, double p) {
  KELRULE_GET(r, rule);
  r->largest_branch = static_cast<int16_t>(b);
  r->largest_share = clamp01(p);
  r->flags |= KEL_RULE_LARGEST_KNOWN;
  if (r->flags & KEL_RULE_FINISHED) return finish_mv(r, DSUP_MODULE, __LINE__);
  return 0;
}

int kel100(const KelRule *rule, int32_t n, double *w, int32_t *branches, int32_t *missing_branch) {
  KELRULE_GET(r, rule);
  if (!(r->flags & KEL_RULE_FINISHED)) return DSUP_RAISE(320);
  if (branches != nullptr) *branches = r->branches;
  for (int32_t i = 0; i < n; ++i) w[i] = 0;
  int32_t m = INT32_MIN;
  int result = 1;
  if (r->policy == KEL_MV_DISTRIBUTE) {
    if (has_proportions(r)) {
      // Only the rule's own entries are read; the caller's array may be longer.
      const int32_t k = n < r->branch_capacity ? n : r->branch_capacity;
      for (int32_t i = 0; i < k; ++i) w[i] = proportions(r)[i];
      result = 0;
    }
  } else if (r->policy == KEL_MV_NO_BRANCH) {
    m = 0;
  } else if (r->missing_branch >= 1) {
    // With no array (n < 1) the call only reads the branch; otherwise the weight must land
    // inside the caller's array.
    if (n >= 1) {
      if (r->missing_branch > n) return DSUP_RAISE(323);
      w[r->missing_branch - 1] = 1.0;
    }
    m = r->missing_branch;
    result = 0;
  }
  if (missing_branch != nullptr) *missing_branch = m;
  return result;
}

int kel09b(const KelRule *rule, int32_t b, int32_t mode, double *share) {
  KELRULE_GET(r, rule);
  if (!(r->flags & KEL_RULE_FINISHED)) return DSUP_RAISE(320);
  double s = 0;
  int result = 0;
  if (mode == 1 || r->policy == KEL_MV_DISTRIBUTE) {
    if (r->proportions_offset == 0) return DSUP_RAISE(387);
    if (b < 1 || b > r->branch_capacity) return DSUP_RAISE(323);
    s = proportions(r)[b - 1];
  } else if (r->policy == KEL_MV_NO_BRANCH) {
    result = 1;
  } else if (r->missing_branch >= 1) {
    s = b == r->missing_branch ? 1.0 : 0.0;
  } else {
    result = 1;
  }
  if (share != nullptr) *share = s;
  return result;
}

int KelRuleNomDistrubuteList(const KelRule *rule, int32_t n, const double *codes, const double *weights,
                             const void *, int32_t c, double *out, int32_t *single_branch) {
  KELRULE_GET(r, rule);
  if (!(r->flags & KEL_RULE_FINISHED)) return DSUP_RAISE(320);
  const int32_t B = r->branches;
  // The spread covers every branch: the caller's array must hold them all.
  if (c < B) return DSUP_RAISE(323);
  for (int32_t k = 0; k < c; ++k) out[k] = 0;
  double u = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double wi = weights != nullptr ? weights[i] : 1.0;
    const int32_t j = r->kind == KEL_RULE_NOMINAL && codes[i] != 0 ? nominal_find(r, codes[i]) : -1;
    if (j < 0) u += wi;
    else out[nominal_branch_of(r, j) - 1] += wi;
  }
  int result = 0;
  if (u > 0) {
    if (r->policy == KEL_MV_DISTRIBUTE) {
      if (has_proportions(r)) {
        for (int32_t k = 0; k < B && k < r->branch_capacity; ++k) out[k] += u * proportions(r)[k];
      } else {
        result = 1;
      }
    } else if (r->missing_branch >= 1 && r->missing_branch <= B) {
      out[r->missing_branch - 1] += u;
    } else {
      result = 1;
    }
  }
  int32_t single = 0;
  double total = 0;
  for (int32_t k = 0; k < B; ++k) {
    total += out[k];
    if (out[k] > 0) single = single == 0 ? k + 1 : INT32_MIN;
  }
  if (single_branch != nullptr) *single_branch = single;
  if (total > 0)
    for (int32_t k = 0; k < B; ++k) out[k] /= total;
  return result;
}
