// Filling a node path: the rule entry that leads into a node, the full path from the root, and the
// two-branch rule of the categories that reach a node.
#define DSUP_MODULE "kelpath"
#include <initializer_list>

#include "kel/frame/kelinit.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelnlib_int.h"
#include "kel/rules/kelpath.h"
#include "kel/rules/kelpath_int.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"

namespace {

// An open side of an interval is held as a missing value, so this test must come before any
// comparison of bounds.
bool bound_set(double x) { return !wzmis(x); }

// Start of a build: capsule check, the build flag and the tree's default policy.
int begin(KelPath *p, KelContext *ctx, uint16_t flag) {
  // Flags are added, not replaced, so a path that is used again has to be reset before the build.
  p->flags |= flag;
  int32_t policy = 0;
  int rc = kel438(ctx, &policy);
  // A return of 1 is accepted as well as 0; the policy is then what kel438 stored, or 0 if it
  // stored nothing.
  if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
  p->default_policy = policy;
  return 0;
}

// A pool array of n elements, freed with the holder.
template <typename T>
struct Work {
  // Null when the allocation failed. The constructor does not report this, so users test data
  // before they touch an element.
  T *data = nullptr;
  explicit Work(int64_t n) : data(static_cast<T *>(dsup_alloc(static_cast<int64_t>(kel731(sizeof(T) * n))))) {}
  ~Work() {
    if (data != nullptr) dsup_free(data);
  }
  // A copy would free the same block twice.
  Work(const Work &) = delete;
  Work &operator=(const Work &) = delete;
};

// Appends the value of an interval or ordinal bound (ordinal: the level, upper bounds one below).
int add_bound(KelPath *p, KelPathEntry *e, KelLevelTable *t, double x, bool upper) {
  // No level table means an interval input, whose bound is stored as the number itself.
  if (t == nullptr) return KEL_PASS(kel_path_add_number(p, e, x));
  // An upper bound is exclusive, so the last level inside it is one lower: a cut at level 3 is
  // stored as level 2. A lower bound is inclusive and stays as it is.
  return KEL_PASS(kel_path_add_level(p, e, t, upper ? x - 1 : x));
}

// Reaching categories of a node that some rule of the tree lists, as values.
int add_reaching(KelPath *p, KelPathEntry *e, KelContext *ctx, int32_t id, KelLevelTable *t, int32_t variable) {
  int32_t L = 0;
  int rc = kel619(t, &L, nullptr, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  if (L < 1) return DSUP_RAISE(388);
  Work<int32_t> reach(L);
  Work<uint8_t> used(L);
  if (reach.data == nullptr) return DSUP_NOMEM(static_cast<int64_t>(kel731(4 * static_cast<uint64_t>(L))));
  if (used.data == nullptr) return DSUP_NOMEM(static_cast<int64_t>(kel731(static_cast<uint64_t>(L))));
  int32_t count = 0;
  rc = kel242(ctx, id, variable, L, reach.data, &count);
  if (rc != 0) return DSUP_TRACE(rc);
  // Set without a test, because kel239 comes here only for a branch that takes missing values.
  e->flags |= KEL_PATH_ENTRY_MISSING;
  // Level 0 stands for missing and is part of count, so it is taken off first. A count of 3 with
  // reach[0] set leaves two categories; a count of 1 with it set leaves none.
  if (count - (reach.data[0] == 1 ? 1 : 0) < 1) {
    e->relation = KEL_PATH_REL_MISSING_ONLY;
    return 0;
  }
  rc = kel241(ctx, variable, L, used.data, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  for (int32_t i = 1; i < L; ++i) {
    // A category can reach the node although no rule of the tree lists it; such categories are
    // left out of the entry.
    if (reach.data[i] != 1 || !used.data[i]) continue;
    rc = kel_path_add_level(p, e, t, i);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  // The filter may have dropped every reaching category, so the relation follows from what was
  // stored and not from count.
  e->relation = e->value_count > 0 ? KEL_PATH_REL_LIST : KEL_PATH_REL_MISSING_ONLY;
  return 0;
}

// The categories a nominal rule lists for branch b, at most limit of them, as values.
int add_listed(KelPath *p, KelPathEntry *e, const KelRule *rule, KelLevelTable *t, int32_t b, int32_t limit,
               int32_t *listed) {
  int32_t B = 0;
  const int16_t *counts = nullptr, *codes = nullptr;
  int rc = kel112(rule, &B, nullptr, &counts, &codes);
  if (rc != 0) return DSUP_TRACE(rc);
  *listed = 0;
  // A branch outside the rule is no error: it lists nothing, and the callers read the zero as an
  // empty branch.
  if (b < 1 || b > B) return 0;
  int32_t j = 0;
  // The codes of all branches lie one after another. With counts 2, 1, 2 and b = 3 the start is 3,
  // so codes[3] and codes[4] belong to the branch.
  for (int32_t k = 1; k < b; ++k) j += counts[k - 1];
  *listed = counts[b - 1];
  // Only the stored values are capped. The full count stays in listed, so a caller can tell an
  // empty branch from a shortened one.
  const int32_t n = *listed < limit ? *listed : limit;
  for (int32_t i = 0; i < n; ++i) {
    rc = kel_path_add_level(p, e, t, codes[j + i]);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

}  // namespace

int kel239(KelPath *path, KelContext *ctx, int32_t id, int32_t rule_index, int32_t value_limit) {
  KelPath *p = kel_path_get_ptr(path);
  if (p == nullptr) return DSUP_RAISE(390);
  int rc = begin(p, ctx, KEL_PATH_RULE_ENTRY);
  if (rc != 0) return rc;
  KelNgen *x = nullptr;
  rc = kel_nlib_node(ctx, id, -1, nullptr, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  // No rule leads into the root, so the path succeeds with flags and no entry.
  if (x->parent_id < 1) {
    p->flags |= KEL_PATH_ROOT;
    return 0;
  }
  KelNode *pn = nullptr;
  KelNgen *px = nullptr;
  rc = kel_nlib_node(ctx, x->parent_id, -1, &pn, &px);
  void *block = nullptr;
  // Index 0 in this list is the primary rule and the surrogates follow from 1, so rule_index is
  // used unchanged.
  if (rc == 0) rc = kel155(pn, KEL_SUB_SURROGATES, rule_index, &block);
  if (rc == 0 && block == nullptr) rc = DSUP_RAISE(387);
  if (rc != 0) return DSUP_TRACE(rc);
  const auto *rule = static_cast<const KelRule *>(block);
  int32_t kind = 0, policy = 0, variable = 0;
  rc = kel103(rule, &kind, &policy, &variable, nullptr, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  // Resolved before the policy is stored or compared, since the tests for KEL_MV_DISTRIBUTE below
  // would miss a tree whose default is to distribute.
  if (policy == KEL_MV_DEFAULT) policy = p->default_policy;
  const bool surrogate = rule_index >= 1;
  KelPathEntry *e = nullptr;
  rc = kel_path_add_entry(p, &e);
  if (rc != 0) return DSUP_TRACE(rc);
  e->kind = kind;
  e->policy = policy;
  if (surrogate) p->flags |= KEL_PATH_SURROGATE;
  rc = kel_path_entry_names(e, ctx->variable_set, variable);
  if (rc != 0) return DSUP_TRACE(rc);
  // Positions count from 1: node 6 under a parent whose first child is 4 has position 3. kel177
  // then turns the position into the rule's branch number, which the rest of the build uses.
  p->child_position = id - px->first_child_id + 1;
  int32_t b = 0;
  rc = kel177(pn, p->child_position, nullptr, &b, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  p->branch = b;
  const uint16_t missing_flag = surrogate ? KEL_PATH_ENTRY_SURROGATE_MISSING : KEL_PATH_ENTRY_MISSING;

  KelLevelTable *t = nullptr;
  if (kind == KEL_RULE_INTERVAL || kind == KEL_RULE_ORDINAL) {
    int32_t intervals = 0;
    rc = kel10a(rule, b, &intervals);
    if (rc != 0) return DSUP_TRACE(rc);
    e->interval_count = intervals;
    // A branch without intervals can be entered by missing values only, so no bound is stored.
    if (intervals == 0) {
      e->relation = KEL_PATH_REL_MISSING_ONLY;
      e->flags |= missing_flag;
      return 0;
    }
    // RANGE is also the starting state: the loop replaces it when it meets an open side, and an
    // interval closed on both sides leaves it alone.
    e->relation = KEL_PATH_REL_RANGE;
    if (kind == KEL_RULE_ORDINAL) {
      rc = kel_path_level_table(ctx, variable, &t, nullptr);
      if (rc != 0) return rc;
    }
    bool any_open = false;
    for (int32_t i = 1; i <= intervals; ++i) {
      double lo = 0, hi = 0;
      rc = kel096(rule, b, i, &lo, &hi);
      // A positive code would not look like a failure to the caller, so it is turned into an error
      // here.
      if (rc != 0) return DSUP_TRACE(rc < 0 ? rc : -387);
      if (!bound_set(lo) && !bound_set(hi)) {
        e->relation = KEL_PATH_REL_ANY;
        any_open = true;
      } else if (!bound_set(lo)) {
        e->relation = kind == KEL_RULE_ORDINAL ? KEL_PATH_REL_UPTO_LEVEL : KEL_PATH_REL_BELOW;
        rc = add_bound(p, e, t, hi, true);
      } else {
        rc = add_bound(p, e, t, lo, false);
        if (rc == 0 && !bound_set(hi)) {
          // FROM is right only while no earlier interval has changed the relation. For x below 3
          // or from 7 up, the first interval sets BELOW and the second turns it into ANY, with 3
          // and 7 both kept as values.
          if (e->relation == KEL_PATH_REL_RANGE) e->relation = KEL_PATH_REL_FROM;
          else if (intervals != 1) e->relation = KEL_PATH_REL_ANY;
        } else if (rc == 0) {
          rc = add_bound(p, e, t, hi, true);
        }
      }
      if (rc != 0) return DSUP_TRACE(rc);
    }
    if (!surrogate && !any_open) {
      // Missing values enter the branch if the policy spreads them over all branches or if kel101
      // names this branch for them. A positive code from kel101 counts as no match; a negative one
      // is an error.
      bool flag = policy == KEL_MV_DISTRIBUTE;
      if (!flag) {
        int32_t mb = -1;
        rc = kel101(rule, &mb);
        if (rc < 0) return DSUP_TRACE(rc);
        flag = rc == 0 && mb == b;
      }
      if (flag) e->flags |= KEL_PATH_ENTRY_MISSING;
    }
    return 0;
  }

  rc = kel_path_level_table(ctx, variable, &t, nullptr);
  if (rc != 0) return rc;
  bool reaching = false;
  if (!surrogate) {
    reaching = policy == KEL_MV_DISTRIBUTE;
    if (!reaching) {
      int32_t mb = -1;
      rc = kel101(rule, &mb);
      if (rc < 0) return DSUP_TRACE(rc);
      reaching = rc == 0 && mb == b;
    }
  }
  // Such a branch is described by the categories that reach the node, not by the rule's own list,
  // and value_limit has no effect on it.
  if (reaching) return KEL_PASS(add_reaching(p, e, ctx, id, t, variable));
  int32_t listed = 0;
  rc = add_listed(p, e, rule, t, b, value_limit, &listed);
  if (rc != 0) return DSUP_TRACE(rc);
  // This tests the uncapped count, so a small value_limit cannot make a filled branch look as if
  // it took missing values only.
  if (listed == 0) {
    e->relation = KEL_PATH_REL_MISSING_ONLY;
    e->flags |= KEL_PATH_ENTRY_SURROGATE_MISSING;
    if (!surrogate) e->flags |= KEL_PATH_ENTRY_MISSING;
  } else {
    e->relation = KEL_PATH_REL_LIST;
  }
  return 0;
}

int kel23a(KelContext *ctx, int32_t id, int32_t *count) {
  // Cleared first, so the caller reads 0 for the root and after an error.
  if (count != nullptr) *count = 0;
  KelNgen *x = nullptr;
  int rc = kel_nlib_node(ctx, id, -1, nullptr, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  if (x->parent_id < 1) return 0;
  KelNode *pn = nullptr;
  KelNgen *px = nullptr;
  rc = kel_nlib_node(ctx, x->parent_id, -1, &pn, &px);
  int32_t rules = 0;
  if (rc == 0) rc = kel154(pn, KEL_SUB_SURROGATES, &rules);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t b = id - px->first_child_id + 1;
  int32_t found = 0;
  // Starts at 1 to pass over the primary rule. The result is the highest index with an interval
  // for the branch, not a tally: if surrogates 1 and 3 qualify and 2 does not, it is 3.
  for (int32_t k = 1; k < rules; ++k) {
    void *rule = nullptr;
    int32_t n = 0;
    rc = kel155(pn, KEL_SUB_SURROGATES, k, &rule);
    if (rc == 0) rc = kel10a(static_cast<KelRule *>(rule), b, &n);
    if (rc != 0) return DSUP_TRACE(rc);
    if (n >= 1) found = k;
  }
  if (count != nullptr) *count = found;
  return 0;
}

int kel240(KelPath *path, KelContext *ctx, int32_t id) {
  KelPath *p = kel_path_get_ptr(path);
  if (p == nullptr) return DSUP_RAISE(390);
  int rc = begin(p, ctx, KEL_PATH_FULL);
  if (rc != 0) return rc;
  KelNode *n = nullptr;
  KelNgen *x = nullptr;
  rc = kel_nlib_node(ctx, id, -1, &n, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  p->node_id = id;
  if (x->parent_id < 1) {
    p->flags |= KEL_PATH_ROOT;
    return 0;
  }
  // Each step down from the root adds at most one new variable, so the depth bounds the number of
  // slots. A node with a parent must have a depth of at least 1.
  const int32_t cap = x->depth;
  if (cap < 1) return DSUP_RAISE(388);
  Work<int32_t> variables(cap), kinds(cap), policies(cap), missing(cap), branches(cap);
  Work<double> lower(cap), upper(cap);
  Work<KelRule *> rules(cap);
  // One check covers all eight arrays. No element is wider than 8 bytes, so the reported size is
  // enough for whichever one failed.
  for (void *w : {static_cast<void *>(variables.data), static_cast<void *>(kinds.data),
                  static_cast<void *>(policies.data), static_cast<void *>(missing.data),
                  static_cast<void *>(lower.data), static_cast<void *>(upper.data),
                  static_cast<void *>(branches.data), static_cast<void *>(rules.data)})
    if (w == nullptr) return DSUP_NOMEM(static_cast<int64_t>(kel731(8 * static_cast<uint64_t>(cap))));
  int32_t count = 0;
  // Fills one slot per variable, with the same index in every array. kel_tgen_missing_reaches has
  // to come second because it works on the variables and the count found here.
  rc = kel544(ctx, n, cap, &count, variables.data, kinds.data, policies.data, missing.data, lower.data, upper.data,
              branches.data, rules.data);
  if (rc == 0) rc = kel_tgen_missing_reaches(ctx, n, count, variables.data, missing.data);
  if (rc != 0) return DSUP_TRACE(rc);
  for (int32_t s = 0; s < count; ++s) {
    KelPathEntry *e = nullptr;
    rc = kel_path_add_entry(p, &e);
    if (rc == 0) rc = kel_path_entry_names(e, ctx->variable_set, variables.data[s]);
    if (rc != 0) return DSUP_TRACE(rc);
    e->kind = kinds.data[s];
    e->policy = policies.data[s];
    if (missing.data[s] != 0) e->flags |= KEL_PATH_ENTRY_MISSING;
    if (e->kind == KEL_RULE_INTERVAL || e->kind == KEL_RULE_ORDINAL) {
      KelLevelTable *t = nullptr;
      if (e->kind == KEL_RULE_ORDINAL) {
        rc = kel_path_level_table(ctx, e->variable, &t, nullptr);
        if (rc != 0) return rc;
      }
      const double lo = lower.data[s], hi = upper.data[s];
      // The open upper side is handled first, so that the comparison of lo with hi in the next
      // test sees two real numbers.
      if (bound_set(lo) && !bound_set(hi)) {
        e->relation = KEL_PATH_REL_FROM;
        rc = add_bound(p, e, t, lo, false);
      } else if (bound_set(lo) && lo > hi) {
        // Crossed bounds admit no value at all, for example at least 8 and below 5, which leaves
        // missing values as the only way in.
        e->relation = KEL_PATH_REL_MISSING_ONLY;
        e->flags |= KEL_PATH_ENTRY_MISSING;
      } else if (bound_set(lo)) {
        e->relation = KEL_PATH_REL_RANGE;
        rc = add_bound(p, e, t, lo, false);
        if (rc == 0) rc = add_bound(p, e, t, hi, true);
      } else if (!bound_set(hi)) {
        e->relation = KEL_PATH_REL_ANY;
      } else {
        e->relation = KEL_PATH_REL_BELOW;
        rc = add_bound(p, e, t, hi, true);
      }
      if (rc != 0) return DSUP_TRACE(rc);
      continue;
    }
    KelLevelTable *t = nullptr;
    rc = kel_path_level_table(ctx, e->variable, &t, nullptr);
    if (rc != 0) return rc;
    const KelRule *rule = rules.data[s];
    int32_t B = 0;
    const int16_t *counts = nullptr;
    rc = kel112(rule, &B, nullptr, &counts, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    const int32_t b = branches.data[s];
    // Zero for a branch number outside the rule, which is then treated like a branch that lists
    // nothing.
    const int32_t here = b >= 1 && b <= B ? counts[b - 1] : 0;
    if (here == 0) {
      e->relation = KEL_PATH_REL_MISSING_ONLY;
      e->flags |= KEL_PATH_ENTRY_MISSING;
    } else if (B == 2 && counts[2 - b] == 0) {
      // With two branches, counts[2 - b] is the other one: index 1 for b = 1 and index 0 for b =
      // 2. If that one lists nothing, the rule does not narrow the input.
      e->relation = KEL_PATH_REL_ANY;
    } else {
      e->relation = KEL_PATH_REL_LIST;
      int32_t listed = 0;
      // The limit is the branch's own count, so a full path lists every category, unlike a rule
      // entry.
      rc = add_listed(p, e, rule, t, b, here, &listed);
      if (rc != 0) return DSUP_TRACE(rc);
    }
  }
  return 0;
}

int kelr01(KelContext *ctx, KelRule *rule, int32_t input, int32_t id) {
  KelLevelTable *t = nullptr;
  int32_t n = 0;
  int rc = kel_path_level_table(ctx, input, &t, &n);
  if (rc != 0) return rc;
  if (n < 1) return DSUP_RAISE(388);
  Work<int32_t> reach(n);
  if (reach.data == nullptr) return DSUP_NOMEM(static_cast<int64_t>(kel731(4 * static_cast<uint64_t>(n))));
  int32_t count = 0;
  rc = kel242(ctx, id, input, n, reach.data, &count);
  if (rc != 0) return DSUP_TRACE(rc);
  // Returns 1 with the rule still untouched, so the caller can tell that nothing reaches the node
  // from an error. The count includes the missing level.
  if (count == 0) return 1;
  if (input <= 0) return DSUP_RAISE(323);
  rc = kel114(rule, input, 2);
  if (rc != 0) return DSUP_TRACE(rc);
  // Starts after the missing level. Each reaching category goes to branch 1 of the two-branch
  // rule.
  for (int32_t i = 1; i < n; ++i) {
    if (reach.data[i] != 1) continue;
    rc = kel115(rule, 1, i);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  // Runs after all categories are added; kel116 is called only if kel123 succeeded, and the first
  // error is the one returned.
  rc = kel123(rule, 2);
  if (rc == 0) rc = kel116(rule);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}
