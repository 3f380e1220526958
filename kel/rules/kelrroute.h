// A finished rule in the plain form that routing many observations reads: the branch of a value
// exactly as kel099 gives it, without a call and the rule's checks for each value.
#pragma once

#include <cstdint>
#include <cstring>

#include "dsup/vekhost.h"
#include "kel/rules/kelrule.h"

struct KelRuleRoute {
  int32_t kind;             // KEL_RULE_NOMINAL, _ORDINAL or _INTERVAL
  int32_t relation;         // interval and ordinal: KEL_REL_LT, _LE, _GE, _GT (any other: branch 1)
  int32_t cut_count;        // cut points compared
  int32_t code_count;       // nominal: listed codes
  const double *cuts;       // cut_count cut points
  const double *branch_map; // a surrogate rule's branch of each of its own branches, or null
  const int16_t *codes;     // nominal: the listed codes, branch by branch
  const int16_t *counts;    // nominal: codes listed per branch
  int32_t branches;
};

// The form of a finished rule: 0, or 1 (nothing filled) for a rule that is not finished or of no
// known kind.  The form reads the rule's value area: it is valid while the rule is unchanged.
int kel_rule_route_form(const KelRule *rule, KelRuleRoute *route);

// The branch (1 and up) of the value; 0 when the rule does not place it (a missing value, a code
// not listed, an ordinal 0); -1 for a listed code of no branch (kel099 answers it with a branch
// below 1, which its callers refuse).
inline int32_t kel_rule_route_branch(const KelRuleRoute &r, double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  if (vek_is_missing_bits(bits)) return 0;
  if (r.kind == KEL_RULE_NOMINAL) {
    if (!(x > -32769.0 && x < 32768.0)) return 0;
    const auto code = static_cast<int16_t>(static_cast<int32_t>(x));
    int32_t j = 0;
    while (j < r.code_count && r.codes[j] != code) ++j;
    if (j == r.code_count) return 0;
    int32_t sum = 0;
    for (int32_t k = 1; k <= r.branches; ++k) {
      sum += r.counts[k - 1];
      if (j < sum) return k;
    }
    return -1;
  }
  if (r.kind == KEL_RULE_ORDINAL && x == 0) return 0;
  const double *c = r.cuts;
  const int32_t n = r.cut_count;
  int32_t i = 0;
  switch (r.relation) {
    case KEL_REL_LT: while (i < n && !(x < c[i])) ++i; break;
    case KEL_REL_LE: while (i < n && !(x <= c[i])) ++i; break;
    case KEL_REL_GE: while (i < n && !(x >= c[i])) ++i; break;
    case KEL_REL_GT: while (i < n && !(x > c[i])) ++i; break;
    default: i = 0; break;
  }
  const int32_t g = i + 1;
  return r.branch_map != nullptr ? static_cast<int32_t>(r.branch_map[g - 1]) : g;
}
