// The splitting rule: sizing, creation, reset and copy; the facts and statistics that travel with
// it; the missing-value branch and the policy that fills it; the branch of a value; the printout.
#define DSUP_MODULE "kelrule"
#include "kel/rules/kelrule.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "kel/rules/kelrroute.h"
#include "kel/rules/kelrule_int.h"
#include "kel/tree/kelpass.h"
#include "kel/vars/kelvars.h"

using namespace kelrule_detail;

namespace kelrule_detail {

// The caller's module and line are passed through, so an error names the place that handed in the
// bad rule and not this helper.
KelRule *get_ptr(const void *p, const char *module, int line) {
  auto *r = static_cast<KelRule *>(kel_capsule_get_ptr(p, KEL_RULE_TAG, module, line));
  if (r == nullptr) dsup_raise(390, module, line);
  return r;
}

int set_missing_branch(KelRule *r, int32_t b, const char *module, int line) {
  if (b <= 0) return dsup_raise(323, module, line);
  // Under KEL_MV_DISTRIBUTE missing values have no single branch, so there is nothing to set.
  if (r->policy == KEL_MV_DISTRIBUTE) return dsup_raise(387, module, line);
  r->flags |= KEL_RULE_MISSING_SET;
  // A missing-only rule already has its missing branch fixed by its shape. Naming the same branch
  // again is accepted, another one is refused with 392.
  if (r->flags & KEL_RULE_MISSING_ONLY) return b == r->missing_branch ? 0 : dsup_raise(392, module, line);
  // The upper limit can be tested only once the number of branches is final.
  if ((r->flags & KEL_RULE_BRANCHES_FIXED) && b > r->branches) return dsup_raise(323, module, line);
  r->missing_branch = static_cast<int16_t>(b);
  return 0;
}

// Derives the missing branch from the policy. An explicitly set branch wins, and surrogate rules
// are left alone. With three branches, KEL_MV_LAST_BRANCH gives 3.
int finish_mv(KelRule *r, const char *module, int line) {
  if (r->flags & (KEL_RULE_MISSING_SET | KEL_RULE_SURROGATE)) return 0;
  int32_t b = 0;
  switch (r->policy) {
    case KEL_MV_FIRST_BRANCH:
      b = 1;
      break;
    case KEL_MV_LAST_BRANCH:
      if (r->branches < 1) return dsup_raise(323, module, line);
      b = r->branches;
      break;
    case KEL_MV_USE_IN_SEARCH:
    case KEL_MV_BIG_BRANCH:
      // Until the largest branch is known the missing branch stays unset and the answer is 0, so
      // the call can be repeated later.
      if (!(r->flags & KEL_RULE_LARGEST_KNOWN)) return 0;
      if (r->largest_branch < 1) return dsup_raise(323, module, line);
      b = r->largest_branch;
      break;
    default:
      return 0;
  }
  // Going through the setter also marks the branch as set, so a second call changes nothing.
  return set_missing_branch(r, b, module, line);
}

// Answers the position j of the code in the flat list of all branches, not the branch itself, or
// -1 when it is not listed. nominal_branch_of turns j into a branch.
int32_t nominal_find(const KelRule *r, double x) {
  // Codes are truncated toward zero; the lists hold 16-bit codes, so nothing outside that range
  // is listed (a wider value would otherwise wrap onto a listed code).
  if (!(x > -32769.0 && x < 32768.0)) return -1;
  // A value of 3.9 is therefore looked up as code 3.
  auto code = static_cast<int16_t>(static_cast<int32_t>(x));
  // The nominal value area holds the number of codes, then one count per branch, then the codes.
  // With two branches, {3, 2, 1, 4, 7, 9} means codes 4 and 7 in branch 1 and code 9 in branch 2.
  const int16_t *v = ints(r);
  int32_t n = v[0];
  const int16_t *codes = v + 1 + r->branches;
  for (int32_t j = 0; j < n; ++j)
    if (codes[j] == code) return j;
  return -1;
}

// Adds up the counts until they pass j. With counts 2 and 1, j = 2 is not below 2 but is below 3,
// so the branch is 2. If the counts cover fewer codes than j + 1, the answer is -1.
int32_t nominal_branch_of(const KelRule *r, int32_t j) {
  const int16_t *counts = ints(r) + 1;
  int32_t sum = 0;
  for (int32_t k = 1; k <= r->branches; ++k) {
    sum += counts[k - 1];
    if (j < sum) return k;
  }
  return -1;
}

}  // namespace kelrule_detail

namespace {

bool finished(const KelRule *r) { return (r->flags & KEL_RULE_FINISHED) != 0; }

// The interval or ordinal lookup: branch g in 1..n+1 of x among the cut points c1..cn.
int32_t interval_branch(const KelRule *r, double x) {
  const double *v = values(r);
  // B branches need B - 1 cut points, and one fewer when the last branch is for missing values
  // only: four branches have three cuts, or two.
  int32_t n = r->branches - ((r->flags & KEL_RULE_MISSING_ONLY) ? 2 : 1);
  const double *c = v + 1;
  int32_t i = 0;
  // The relation is stored as a double in front of the cuts. The first cut that satisfies it
  // decides, so LT and LE need rising cuts, GE and GT falling ones. With cuts 10 and 20, x = 20
  // goes to branch 3 under LT but to branch 2 under LE.
  switch (static_cast<int32_t>(v[0])) {
    case KEL_REL_LT:
      while (i < n && !(x < c[i])) ++i;
      break;
    case KEL_REL_LE:
      while (i < n && !(x <= c[i])) ++i;
      break;
    case KEL_REL_GE:
      while (i < n && !(x >= c[i])) ++i;
      break;
    case KEL_REL_GT:
      while (i < n && !(x > c[i])) ++i;
      break;
    default:
      return 1;
  }
  // If no cut satisfies the relation, i ends at n and the value falls into the last value branch.
  return i + 1;
}

// Entries of the value area that a finished rule uses, in its own unit (doubles or integers).
int64_t value_entries(const KelRule *r) {
  // One entry for the code count, one count per branch and the codes themselves: two branches with
  // three codes use 2 + 3 + 1 = 6 entries.
  if (r->kind == KEL_RULE_NOMINAL) return static_cast<int64_t>(r->branches) + ints(r)[0] + 1;
  // The relation and the cuts take B doubles. A surrogate rule adds B more, which map its own
  // branches to the branches it answers with.
  return static_cast<int64_t>(r->branches) * ((r->flags & KEL_RULE_SURROGATE) ? 2 : 1);
}

}  // namespace

// Computes the block size that kel107 expects. Null bytes leaves just the check of kind.
int kel097(int32_t branches, int32_t kind, int32_t, int32_t categories, int32_t surrogate, int64_t *bytes) {
  if (kind < 0 || kind > 2) return DSUP_RAISE(323);
  // The sizes are worked out in 64 bits so that large counts do not overflow.
  const int64_t B = branches;
  int64_t n = KEL_RULE_HEADER_BYTES;
  if (kind == KEL_RULE_NOMINAL) {
    n += static_cast<int64_t>(kel731(static_cast<uint64_t>(2 * (B + categories + 1))));
    if (!surrogate) n += 8 * B;
  } else {
    // Both forms need two doubles per branch: a primary rule for proportions and values, a
    // surrogate rule for values and its branch map. Three branches take 48 bytes.
    n += 16 * B;
  }
  if (bytes != nullptr) *bytes = n;
  return 0;
}

// Lays out the block as header, proportions (primary rules only) and value area. With capacity 4,
// the value area of a primary rule starts 32 bytes after the header.
int kel107(void *block, int64_t length, int32_t kind, int32_t policy, int32_t capacity, int32_t surrogate) {
  if (kind < 0 || kind > 2) return DSUP_RAISE(323);
  // The header and (primary rules) the proportions must lie inside the block.
  const int64_t value_offset = KEL_RULE_HEADER_BYTES + (surrogate ? 0 : 8 * static_cast<int64_t>(capacity));
  // Capacity is stored in 16 bits, hence the limit of 32767.
  if (block == nullptr || capacity < 0 || capacity > 32767 || length < value_offset) return DSUP_RAISE(323);
  // Clearing comes first, because it would wipe the tag and the header fields written below.
  std::memset(block, 0, static_cast<size_t>(length));
  int rc = kel901(block, KEL_RULE_TAG);
  if (rc != 0) return KEL_PASS(rc);
  auto *r = static_cast<KelRule *>(block);
  r->header.byte_length = static_cast<uint64_t>(length);
  // A nominal rule never keeps a first or last branch policy. With the replacement, finish_mv uses
  // the largest branch instead.
  if (kind == KEL_RULE_NOMINAL && (policy == KEL_MV_FIRST_BRANCH || policy == KEL_MV_LAST_BRANCH))
    policy = KEL_MV_USE_IN_SEARCH;
  const double missing = dsup_missing();
  r->kind = kind;
  r->policy = policy;
  r->flags = 0;
  r->branches = 0;
  r->branch_capacity = static_cast<int16_t>(capacity);
  r->missing_branch = -1;
  r->largest_branch = -32768;
  r->search_mark1 = r->search_mark2 = -1;
  // The lowest integer lets the first call of kel12h with a higher number take effect.
  r->decimals = INT32_MIN;
  r->worth = r->largest_share = r->statistic2 = r->statistic4 = missing;
  if (surrogate) {
    r->flags = KEL_RULE_SURROGATE;
    // A negative agreement means not known yet, and kel102 answers 1 for it. A primary rule starts
    // with full agreement.
    r->agreement = -1.0;
    r->proportions_offset = 0;
  } else {
    r->agreement = 1.0;
    r->proportions_offset = KEL_RULE_HEADER_BYTES;  // the entries are zero already
  }
  r->value_area_offset = static_cast<uint64_t>(value_offset);
  r->value_area_size = kel732(static_cast<uint64_t>(length - value_offset));
  return 0;
}

// Rebuilds the rule in place from its own header. Kind, policy, capacity and form survive, because
// they are passed by value before kel107 clears the block; input, branches and statistics are
// lost.
int kel108(KelRule *rule) {
  KELRULE_GET(r, rule);
  return KEL_PASS(kel107(r, static_cast<int64_t>(r->header.byte_length), r->kind, r->policy, r->branch_capacity,
                         (r->flags & KEL_RULE_SURROGATE) ? 1 : 0));
}

// Copies a finished rule. The target keeps its own policy, capacity, decimals and search marks.
// The checks come before the first write, so a refused copy leaves the target unchanged.
int kel098(const KelRule *source, KelRule *target) {
  KELRULE_GET(s, source);
  KELRULE_GET(t, target);
  if (!finished(s)) return DSUP_RAISE(320);
  // The target must be a rule of the same shape with room for everything copied.
  const bool s_sur = (s->flags & KEL_RULE_SURROGATE) != 0;
  const bool t_sur = (t->flags & KEL_RULE_SURROGATE) != 0;
  // Nominal values are 16-bit integers, the others doubles, so entries have to be turned into
  // bytes before sizes are compared.
  const int64_t unit = s->kind == KEL_RULE_NOMINAL ? 2 : 8;
  if (t->kind != s->kind || t_sur != s_sur ||
      value_entries(s) * unit > static_cast<int64_t>(t->value_area_size) ||
      (s->proportions_offset != 0 && (t->proportions_offset == 0 || t->branch_capacity < s->branch_capacity)))
    return DSUP_RAISE(323);
  t->flags = s->flags;
  t->input = s->input;
  t->branches = s->branches;
  t->missing_branch = s->missing_branch;
  t->largest_branch = s->largest_branch;
  t->largest_share = s->largest_share;
  t->worth = s->worth;
  t->agreement = s->agreement;
  t->statistic2 = s->statistic2;
  t->statistic4 = s->statistic4;
  if (s->proportions_offset != 0)
    std::memcpy(proportions(t), proportions(s), sizeof(double) * static_cast<size_t>(s->branch_capacity));
  std::memmove(values(t), values(s), static_cast<size_t>(value_entries(s) * unit));
  return 0;
}

// Answers 1 when a fact that was asked for is not settled yet. Null outputs are not tested, so the
// result depends on what the caller requests: asking for the kind also asks whether the rule is
// finished.
int kel103(const KelRule *rule, int32_t *kind, int32_t *policy, int32_t *input, int32_t *branches,
           int32_t *missing_only, int32_t *surrogate) {
  KELRULE_GET(r, rule);
  int result = 0;
  if (kind != nullptr) {
    *kind = r->kind;
    if (!finished(r)) result = 1;
  }
  if (policy != nullptr) *policy = r->policy;
  if (input != nullptr) {
    *input = (r->flags & KEL_RULE_INPUT_SET) ? r->input : -1;
    if (!(r->flags & KEL_RULE_INPUT_SET)) result = 1;
  }
  if (branches != nullptr) {
    *branches = (r->flags & KEL_RULE_BRANCHES_FIXED) ? r->branches : -1;
    if (!(r->flags & KEL_RULE_BRANCHES_FIXED)) result = 1;
  }
  if (missing_only != nullptr) *missing_only = (r->flags & KEL_RULE_MISSING_ONLY) ? 1 : 0;
  if (surrogate != nullptr) *surrogate = (r->flags & KEL_RULE_SURROGATE) ? 1 : 0;
  return result;
}

// Until the largest branch is known, the outputs get -32768 and a missing share, with answer 1.
int kel104(const KelRule *rule, int32_t *largest, double *share) {
  KELRULE_GET(r, rule);
  const bool known = (r->flags & KEL_RULE_LARGEST_KNOWN) != 0;
  if (largest != nullptr) *largest = known ? r->largest_branch : -32768;
  if (share != nullptr) *share = known ? r->largest_share : dsup_missing();
  return known ? 0 : 1;
}

int kel102(const KelRule *rule, double *agreement) {
  KELRULE_GET(r, rule);
  if (agreement != nullptr) *agreement = r->agreement;
  return r->agreement < 0 ? 1 : 0;
}

// Storing a negative value makes the agreement unknown again for kel102.
int kel125(KelRule *rule, double agreement) {
  KELRULE_GET(r, rule);
  r->agreement = agreement;
  return 0;
}

namespace {
double *statistic(KelRule *r, int32_t selector) {
  switch (selector) {
    case KEL_RULE_STAT_WORTH: return &r->worth;
    case KEL_RULE_STAT_TEST: return &r->statistic2;
    case KEL_RULE_STAT_RAW_WORTH: return &r->statistic4;
    default: return nullptr;
  }
}
}  // namespace

// A missing statistic is still written to value; the answer 1 tells the caller about it.
int kel106(const KelRule *rule, double *value, int32_t selector) {
  KELRULE_GET(r, rule);
  const double *s = statistic(r, selector);
  if (s == nullptr) return DSUP_RAISE(323);
  if (value != nullptr) *value = *s;
  return wzmis(*s) ? 1 : 0;
}

int kel127(KelRule *rule, double value, int32_t selector) {
  KELRULE_GET(r, rule);
  double *s = statistic(r, selector);
  if (s == nullptr) return DSUP_RAISE(323);
  // A missing value is allowed and clears the statistic. Otherwise only zero or more is accepted.
  if (!wzmis(value) && !(value >= 0)) return DSUP_RAISE(323);
  *s = value;
  return 0;
}

int kel12a(KelRule *rule) {
  KELRULE_GET(r, rule);
  r->flags |= KEL_RULE_SEARCHED;
  return 0;
}

int kel12b(const KelRule *rule, int32_t *searched) {
  KELRULE_GET(r, rule);
  const bool s = (r->flags & KEL_RULE_SEARCHED) != 0;
  if (searched != nullptr) *searched = s ? 1 : 0;
  return s ? 0 : 1;
}

int kel12g(KelRule *rule, int32_t value) {
  KELRULE_GET(r, rule);
  r->search_mark1 = value;
  return 0;
}

int kel12f(KelRule *rule, int32_t value) {
  KELRULE_GET(r, rule);
  r->search_mark2 = value;
  return 0;
}

int kel12e(const KelRule *rule, int32_t *first, int32_t *second) {
  KELRULE_GET(r, rule);
  if (first != nullptr) *first = r->search_mark1;
  if (second != nullptr) *second = r->search_mark2;
  return 0;
}

// Keeps the largest number of decimals seen: 2 followed by 1 stays 2.
int kel12h(KelRule *rule, int32_t decimals) {
  KELRULE_GET(r, rule);
  if (decimals > r->decimals) r->decimals = decimals;
  return 0;
}

int kel11a(const KelRule *rule, int32_t *decimals) {
  KELRULE_GET(r, rule);
  const bool unset = r->decimals < 0;
  if (decimals != nullptr) *decimals = unset ? -1 : r->decimals;
  return unset ? 1 : 0;
}

// Raises an error under KEL_MV_DISTRIBUTE, so callers must look at the policy first. Answer 1 with
// branch -1 means that none is set.
int kel101(const KelRule *rule, int32_t *branch) {
  KELRULE_GET(r, rule);
  if (r->policy == KEL_MV_DISTRIBUTE) return DSUP_RAISE(387);
  const bool set = r->missing_branch >= 1;
  if (branch != nullptr) *branch = set ? r->missing_branch : -1;
  return set ? 0 : 1;
}

int kel123(KelRule *rule, int32_t branch) {
  KELRULE_GET(r, rule);
  return set_missing_branch(r, branch, DSUP_MODULE, __LINE__);
}

// Answers 0 when the value itself decides the branch and 1 when the missing branch is used
// instead, which is -1 if none is set. Callers need both the answer and the branch.
int kel099(const KelRule *rule, double x, int32_t *branch) {
  *branch = -1;
  KELRULE_GET(r, rule);
  if (!finished(r)) return DSUP_RAISE(320);
  const int32_t mv = r->missing_branch >= 1 ? r->missing_branch : -1;
  if (wzmis(x)) {
    if (r->policy != KEL_MV_DISTRIBUTE) *branch = mv;
    return 1;
  }
  if (r->kind == KEL_RULE_NOMINAL) {
    int32_t j = nominal_find(r, x);
    if (j < 0) {
      *branch = mv;
      return 1;
    }
    *branch = nominal_branch_of(r, j);
    return 0;
  }
  if (r->kind != KEL_RULE_ORDINAL && r->kind != KEL_RULE_INTERVAL) return DSUP_RAISE(387);
  // An ordinal 0 is the missing level, so it must not reach the cut points, where it would be
  // placed like a small value.
  if (r->kind == KEL_RULE_ORDINAL && x == 0) {
    *branch = mv;
    return 1;
  }
  int32_t g = interval_branch(r, x);
  // A surrogate rule answers with the branch stored for its own branch g. The map follows the B
  // doubles of relation and cuts: with B = 2 and values {relation, cut, 2, 1}, g = 1 reads entry 2
  // and gives branch 2.
  if (r->flags & KEL_RULE_SURROGATE) g = static_cast<int32_t>(values(r)[r->branches + g - 1]);
  *branch = g;
  return 0;
}

int kel_rule_route_form(const KelRule *rule, KelRuleRoute *route) {
  KELRULE_GET(r, rule);
  if (!finished(r)) return 1;
  // The form is built in a local copy, so an answer of 1 leaves the caller's route untouched.
  KelRuleRoute f{};
  f.kind = r->kind;
  f.branches = r->branches;
  if (r->kind == KEL_RULE_NOMINAL) {
    const int16_t *v = ints(r);
    f.code_count = v[0];
    f.counts = v + 1;
    f.codes = v + 1 + r->branches;
  } else if (r->kind == KEL_RULE_ORDINAL || r->kind == KEL_RULE_INTERVAL) {
    const double *v = values(r);
    f.relation = static_cast<int32_t>(v[0]);
    // The cut count must follow the same formula as interval_branch, or routing would differ from
    // kel099.
    f.cut_count = r->branches - ((r->flags & KEL_RULE_MISSING_ONLY) ? 2 : 1);
    f.cuts = v + 1;
    if (r->flags & KEL_RULE_SURROGATE) f.branch_map = v + r->branches;
  } else {
    return 1;
  }
  *route = f;
  return 0;
}

int kel109(const KelRule *rule, KelVariableSet *set) {
  KELRULE_GET(r, rule);
  if (!finished(r)) return DSUP_RAISE(320);
  char name[33];
  int32_t len = 0;
  int rc = kel663(set, r->input, 32, &len, name, 0, nullptr, nullptr);
  if (rc != 0) return KEL_PASS(rc);
  // The length is held within 0 to 32, so the terminator stays inside the 33 bytes of name.
  name[len < 0 ? 0 : len > 32 ? 32 : len] = '\0';
  static const char *const kinds[] = {"nominal ", "ordinal ", "interval"};
  xpselec(nullptr, -1);
  xps("%s%s %8s %3i branches. missing -> %3i", (r->flags & KEL_RULE_SURROGATE) ? "surr:" : "rule:",
      kinds[r->kind], name, static_cast<int>(r->branches), static_cast<int>(r->missing_branch));
  if (r->kind != KEL_RULE_NOMINAL && r->branches > 1) {
    // A number printed with %g and its leading space needs at most 14 characters, well within 32
    // per branch. The 16 extra bytes hold the 11 characters of the heading and the terminator.
    const int64_t bytes = 16 + 32 * static_cast<int64_t>(r->branches);
    char *line = static_cast<char *>(dsup_alloc(bytes));
    if (line == nullptr) {
      // The output selection is put back on this early return too, as at the normal end.
      xpselec(nullptr, 0);
      return DSUP_NOMEM(bytes);
    }
    int64_t at = std::snprintf(line, static_cast<size_t>(bytes), "cut points:");
    for (int32_t i = 1; i < r->branches; ++i)
      at += std::snprintf(line + at, static_cast<size_t>(bytes - at), " %g", values(r)[i]);
    xps("%s", line);
    dsup_free(line);
  }
  xpoflsh();
  xpselec(nullptr, 0);
  return 0;
}
