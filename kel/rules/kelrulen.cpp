// Nominal rules: start with the input and the number of branches, add categories branch by
// branch, finish; set every list in one step; read the lists back.  The value area holds 16-bit
// integers: N, the B branch counts, then the N codes branch by branch.
#define DSUP_MODULE "kelrulen"
#include <cstring>

#include "kel/rules/kelrule.h"
#include "kel/rules/kelrule_int.h"
#include "kel/tree/kelpass.h"

using namespace kelrule_detail;

namespace {

// The private room check: a + b + 1 integers must fit in the value area.
bool has_room(const KelRule *r, int64_t a, int64_t b) { return a + b + 1 <= int_room(r); }

}  // namespace

// Opens a nominal rule with a fixed number of branches. N and the B counts must start at zero
// because kel115 adds up the counts to find where a code belongs.
int kel114(KelRule *rule, int32_t input, int32_t B) {
  KELRULE_GET(r, rule);
  if (input <= 0 || B <= 0 || B > 32767) return DSUP_RAISE(323);
  if (!has_room(r, B, 0)) return DSUP_RAISE(389);
  r->branches = static_cast<int16_t>(B);
  r->input = input;
  std::memset(ints(r), 0, sizeof(int16_t) * (static_cast<size_t>(B) + 1));
  r->flags |= KEL_RULE_BUILDING | KEL_RULE_BRANCHES_FIXED | KEL_RULE_INPUT_SET;
  return 0;
}

// Adds one category to branch b, at the end of that branch's run of codes. Code 0 stands for the
// missing value: it sets the missing branch and is not listed.
int kel115(KelRule *rule, int32_t b, int32_t code) {
  KELRULE_GET(r, rule);
  if (code == 0) {
    if (b <= 0) return DSUP_RAISE(323);
    return set_missing_branch(r, b, DSUP_MODULE, __LINE__);
  }
  const int32_t B = r->branches;
  if (b < 1 || b > B) return DSUP_RAISE(323);
  // A code the 16-bit lists cannot hold would be listed as another one.
  if (code < -32768 || code > 32767) return DSUP_RAISE(323);
  int16_t *v = ints(r);
  const int32_t N = v[0];
  // After the insertion the area holds N itself, B counts and N + 1 codes; N must also still fit
  // its 16-bit element.
  if (!has_room(r, B, N + 1) || N >= 32767) return DSUP_RAISE(389);
  int32_t at = B + 1;
  // Skips the runs of branches 1 to b. With B = 2, counts 2 and 1 and codes 5 7 | 9, adding 8 to
  // branch 1 gives at = 5; the 9 moves up and the codes become 5 7 8 | 9.
  for (int32_t k = 1; k <= b; ++k) at += v[k];
  std::memmove(v + at + 1, v + at, sizeof(int16_t) * static_cast<size_t>(B + 1 + N - at));
  v[at] = static_cast<int16_t>(code);
  v[0] = static_cast<int16_t>(N + 1);
  v[b] = static_cast<int16_t>(v[b] + 1);
  return 0;
}

// Closes a rule opened by kel114. Outside surrogates a branch without categories is accepted only
// as the missing branch, and there can be just one.
int kel116(KelRule *rule) {
  KELRULE_GET(r, rule);
  if (!(r->flags & KEL_RULE_BUILDING)) return DSUP_RAISE(316);
  if (!(r->flags & KEL_RULE_SURROGATE)) {
    // Cleared first because the loop uses this flag to remember that it has already met an empty
    // branch.
    r->flags &= ~KEL_RULE_MISSING_ONLY;
    const int16_t *counts = ints(r) + 1;
    for (int32_t i = 1; i <= r->branches; ++i) {
      if (counts[i - 1] != 0) continue;
      if (r->flags & KEL_RULE_MISSING_ONLY) return DSUP_RAISE(387);
      if (r->flags & KEL_RULE_MISSING_SET) {
        // A missing branch chosen earlier must be the empty one, otherwise the empty branch could
        // receive nothing.
        if (r->missing_branch != i) return DSUP_RAISE(387);
      } else {
        // With counts 2, 0, 1 and no missing branch chosen, branch 2 becomes the missing branch.
        // Counts 0, 0, 1 fail at the second empty branch.
        int rc = set_missing_branch(r, i, DSUP_MODULE, __LINE__);
        if (rc != 0) return rc;
      }
      r->flags |= KEL_RULE_MISSING_ONLY;
    }
  }
  int rc = finish_mv(r, DSUP_MODULE, __LINE__);
  if (rc != 0) return rc;
  // The rule changes from building to finished only after finish_mv has succeeded.
  r->flags &= ~KEL_RULE_BUILDING;
  r->flags |= KEL_RULE_FINISHED;
  return 0;
}

// Replaces the sequence kel114, kel115, kel116. The codes must come branch by branch in the order
// of counts. Everything is checked before the first write, so a refused call leaves the rule
// unchanged.
int kel113(KelRule *rule, int32_t input, int32_t B, const int32_t *counts, const int32_t *codes) {
  KELRULE_GET(r, rule);
  if (input <= 0 || B <= 0 || B > 32767) return DSUP_RAISE(323);
  int64_t N = 0;
  for (int32_t k = 0; k < B; ++k) {
    if (counts[k] < 0) return DSUP_RAISE(323);
    N += counts[k];
    if (N > INT32_MAX) return DSUP_RAISE(319);
  }
  // N is kept in a 16-bit element, so 32767 is the limit even when the area has more room.
  if (!has_room(r, B, N) || N > 32767) return DSUP_RAISE(389);
  for (int64_t j = 0; j < N; ++j)
    if (codes[j] < -32768 || codes[j] > 32767) return DSUP_RAISE(323);
  int16_t *v = ints(r);
  v[0] = static_cast<int16_t>(N);
  for (int32_t k = 0; k < B; ++k) v[1 + k] = static_cast<int16_t>(counts[k]);
  for (int64_t j = 0; j < N; ++j) v[1 + B + j] = static_cast<int16_t>(codes[j]);
  r->input = input;
  r->branches = static_cast<int16_t>(B);
  r->flags |= KEL_RULE_FINISHED | KEL_RULE_BRANCHES_FIXED | KEL_RULE_INPUT_SET;
  return 0;
}

// Copies the lists out within the caller's two capacities. A branch that does not fit whole is cut
// short and ends the copy.
int kel110(const KelRule *rule, int32_t *input, int32_t branch_capacity, int32_t *counts, int32_t *branches,
           int32_t category_capacity, int32_t *codes, int32_t *code_count) {
  KELRULE_GET(r, rule);
  if (input != nullptr) *input = r->input;
  const int16_t *v = ints(r);
  const int32_t B = r->branches, N = v[0];
  const int32_t room = category_capacity < N ? category_capacity : N;
  int32_t full = 0, written = 0, copied = 0;
  for (int32_t k = 0; k < B && k < branch_capacity; ++k) {
    const int32_t c = v[1 + k];
    // With counts 2, 3, 1 and room for 4 codes, the caller gets counts 2, 2, 0 and four codes,
    // while branches reports 1 because only the first branch is complete.
    const int32_t take = copied + c <= room ? c : room - copied;
    if (counts != nullptr) counts[k] = take;
    // The codes of all branches form one run, so the number copied so far is the offset on both
    // sides.
    for (int32_t j = 0; j < take && codes != nullptr; ++j) codes[copied + j] = v[1 + B + copied + j];
    copied += take;
    written = k + 1;
    if (take < c) break;
    ++full;
  }
  // The unused tails are zeroed so that the caller sees no old contents there.
  for (int32_t k = written; counts != nullptr && k < branch_capacity; ++k) counts[k] = 0;
  for (int32_t j = copied; codes != nullptr && j < category_capacity; ++j) codes[j] = 0;
  if (branches != nullptr) *branches = full;
  if (code_count != nullptr) *code_count = copied;
  return 0;
}

int kel111(const KelRule *rule, int32_t *categories) {
  KELRULE_GET(r, rule);
  if (categories != nullptr) *categories = ints(r)[0];
  return 0;
}

// Gives pointers into the value area instead of copies as kel110 does. The codes start right after
// the B counts, so their position depends on the number of branches.
int kel112(const KelRule *rule, int32_t *branches, int32_t *categories, const int16_t **counts,
           const int16_t **codes) {
  KELRULE_GET(r, rule);
  const int16_t *v = ints(r);
  if (branches != nullptr) *branches = r->branches;
  if (categories != nullptr) *categories = v[0];
  if (counts != nullptr) *counts = v + 1;
  if (codes != nullptr) *codes = v + 1 + r->branches;
  return 0;
}
