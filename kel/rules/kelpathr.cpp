// Values of an input that can reach a node: the range of an interval input, the categories of a
// class input, the categories any rule of the tree lists, and whether an ancestor splits on an
// input.  Queries only: the walks change nothing in the tree.
#define DSUP_MODULE "kelpath"

#include "kel/rules/kelnlib_int.h"
#include "kel/rules/kelpath.h"
#include "kel/rules/kelpath_int.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr int32_t LEVEL_INTERVAL = 2;

// A missing bound stands for an open end, so it has to be sorted out before it is compared as a
// number.
bool bound_set(double x) { return !wzmis(x); }

int surrogate_count(KelNode *n, int32_t *count) { return KEL_PASS(kel154(n, KEL_SUB_SURROGATES, count)); }

}  // namespace

// Passing null for levels fetches just the table. The level count L limits the category codes used
// below: valid entries run from 0 to L - 1.
int kel_path_level_table(KelContext *ctx, int32_t variable, KelLevelTable **table, int32_t *levels) {
  void *t = nullptr;
  int rc = kel647(ctx->variable_set, variable, &t);
  if (rc != 0) return DSUP_TRACE(rc);
  *table = static_cast<KelLevelTable *>(t);
  if (levels == nullptr) return 0;
  return KEL_PASS(kel619(*table, levels, nullptr, nullptr, nullptr));
}

// A node without a rule block at index 0 answers 387, so on success the caller can use *rule
// without a null test.
int kel_path_primary(KelNode *parent, KelRule **rule) {
  void *block = nullptr;
  int rc = kel155(parent, KEL_SUB_RULES, 0, &block);
  if (rc != 0) return DSUP_TRACE(rc);
  if (block == nullptr) return DSUP_RAISE(387);
  *rule = static_cast<KelRule *>(block);
  return 0;
}

// Climbs the given number of parents from id. child_position is the 1-based place, under the
// ancestor found, of the child the path came through, and so the branch number: child 6 under
// first_child_id 4 gives 6 - 4 + 1 = 3. With steps 0 the node itself comes back and the position
// is 0. The outputs are written only on success.
int kel_path_ancestor(KelContext *ctx, int32_t id, int32_t plant, int32_t steps, KelNode **node, KelNgen **stats,
                      int32_t *child_position) {
  KelNode *n = nullptr;
  KelNgen *x = nullptr;
  int rc = kel_nlib_node(ctx, id, plant, &n, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t child = 0;
  for (int32_t i = 0; i < steps; ++i) {
    // A parent id below 1 marks the root, so asking for more steps than the node's depth is an
    // error, not a stop at the root.
    if (x->parent_id < 1) return DSUP_RAISE(387);
    child = x->node_id;
    rc = kel_nlib_node(ctx, x->parent_id, plant, &n, &x);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  *node = n;
  *stats = x;
  if (child_position != nullptr) *child_position = steps > 0 ? child - x->first_child_id + 1 : 0;
  return 0;
}

// Starts from the range of the whole variable and, for id >= 0, narrows it by splits met while
// climbing towards the root. Answers 1 when the node can hold only missing values: both bounds are
// then missing and missing is 2. A negative id gives the variable's own range.
int KelPathIntervalMinMax(KelContext *ctx, int32_t id, int32_t plant, int32_t variable, double *lower,
                          double *upper, int32_t *missing) {
  KelVariableSet *set = ctx->variable_set;
  int32_t level = 0;
  int rc = kel668(set, variable, &level);
  if (rc != 0) return DSUP_TRACE(rc);
  double lo = 0, hi = 0;
  int32_t mv = 0;
  if (level == LEVEL_INTERVAL) {
    rc = kel658(set, variable, &lo, &hi);
    // kel659 answers 1 for a variable on the default missing-value policy: not an error here.
    if (rc == 0) rc = kel659(set, variable, nullptr, &mv);
    if (rc < 0) return DSUP_TRACE(rc);
  } else {
    KelLevelTable *t = nullptr;
    int32_t levels = 0;
    rc = kel_path_level_table(ctx, variable, &t, &levels);
    if (rc != 0) return rc;
    // Without an interval scale the range runs from 0 to the level count, and entry 0 of the
    // frequencies tells whether missing values occurred.
    hi = levels;
    int64_t *frequencies = nullptr;
    rc = kel607(t, nullptr, nullptr, &frequencies, nullptr, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    mv = rc == 0 && frequencies != nullptr && frequencies[0] > 0 ? 1 : 0;
  }
  int result = 0;
  if (id >= 0) {
    KelNode *cn = nullptr;
    KelNgen *c = nullptr;
    rc = kel_nlib_node(ctx, id, plant, &cn, &c);
    if (rc != 0) return DSUP_TRACE(rc);
    bool have_lower = false, have_upper = false, done = false;
    // The climb begins at the node, so the split nearest to it is read first.
    while (!done && c->parent_id >= 1) {
      KelNode *pn = nullptr;
      KelNgen *p = nullptr;
      rc = kel_nlib_node(ctx, c->parent_id, plant, &pn, &p);
      KelRule *rule = nullptr;
      if (rc == 0) rc = kel_path_primary(pn, &rule);
      int32_t policy = 0, input = 0, B = 0, missing_only = 0;
      if (rc == 0) rc = kel103(rule, nullptr, &policy, &input, &B, &missing_only, nullptr);
      if (rc != 0) return DSUP_TRACE(rc);
      const int32_t b = c->node_id - p->first_child_id + 1;
      // c steps up before the tests below, because each continue relies on it already standing on
      // the parent; otherwise the loop would never advance.
      c = p;
      if (input != variable) continue;
      // A missing-only rule keeps its last branch for missing values. No numeric range is left
      // there and higher splits cannot restore one, so the climb ends.
      if (missing_only && b == B) {
        mv = 2;
        lo = hi = dsup_missing();
        result = 1;
        break;
      }
      int32_t surrogates = 0;
      rc = surrogate_count(pn, &surrogates);
      if (rc != 0) return rc;
      // Missing values are ruled out once a split with a fixed missing branch sends them to
      // another child. kel101 raises an error under KEL_MV_DISTRIBUTE, so the policy has to be
      // tested first.
      if (mv != 0 && policy != KEL_MV_DISTRIBUTE && policy != KEL_MV_DEFAULT && surrogates == 1) {
        int32_t mb = -1;
        rc = kel101(rule, &mb);
        if (rc < 0) return DSUP_TRACE(rc);
        // A positive answer means that the rule has no missing branch set, which is an error under
        // the policies that get this far.
        if (rc != 0) return DSUP_RAISE(387);
        if (mb != b) mv = 0;
      }
      // With B = 4 and a missing-only branch, values go to branches 1 to 3 and branch 4 has no cut
      // points.
      const int32_t last_value_branch = B - (missing_only ? 1 : 0);
      if ((b == 1 && have_upper) || (b == last_value_branch && have_lower)) continue;
      double first = 0, second = 0;
      rc = kel096(rule, b, 1, &first, &second);
      if (rc < 0) return DSUP_TRACE(rc);
      // A positive answer brings no bounds to use, so the rule is passed over and the climb goes
      // on.
      if (rc != 0) continue;
      const bool narrow_upper = bound_set(second) && second < hi;
      if (!have_lower) {
        if (bound_set(first) && first > lo) {
          lo = first;
          have_lower = true;
          if (!have_upper && narrow_upper) hi = second;
          done = true;
        } else if (!have_upper && narrow_upper) {
          hi = second;
          have_upper = true;
        }
      } else {
        if (!have_upper && narrow_upper) hi = second;
        done = true;
      }
    }
  }
  if (lower != nullptr) *lower = lo;
  if (upper != nullptr) *upper = hi;
  if (missing != nullptr) *missing = mv;
  return result;
}

// Sets reach[i] to 1 for a category that can arrive at the node and to 0 otherwise. Example with L
// = 5 and a fixed missing branch: branch 1 lists 1 and 2, branch 2 lists 3 and takes missing
// values. For the child on branch 1, entries 1 and 2 become 1, entry 3 becomes 0, and 0 and 4 are
// shut out, so count is 2.
int kel242(KelContext *ctx, int32_t id, int32_t variable, int32_t capacity, int32_t *reach, int32_t *count) {
  KelLevelTable *t = nullptr;
  int32_t L = 0;
  int rc = kel_path_level_table(ctx, variable, &t, &L);
  if (rc != 0) return rc;
  if (capacity < L) return DSUP_RAISE(388);
  KelNode *n = nullptr;
  KelNgen *x = nullptr;
  rc = kel_nlib_node(ctx, id, -1, &n, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool root = x->parent_id < 1;
  // During the walk -1 means not yet decided. An error return after this point can leave such
  // entries in reach, and count is then not written.
  for (int32_t i = 0; i < L; ++i) reach[i] = root ? 1 : -1;
  if (root) {
    if (count != nullptr) *count = L;
    return 0;
  }
  // The path is walked from the root down.  The ancestors are found again from the node for every
  // step, so that nothing in the tree is borrowed or changed and an error leaves it as it was.
  int32_t depth = 0;
  for (KelNgen *a = x; a->parent_id >= 1; ++depth) {
    rc = kel_nlib_node(ctx, a->parent_id, -1, nullptr, &a);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  for (int32_t steps = depth; steps >= 1; --steps) {
    KelNode *an = nullptr;
    KelNgen *a = nullptr;
    int32_t b = 0;
    rc = kel_path_ancestor(ctx, id, -1, steps, &an, &a, &b);
    KelRule *rule = nullptr;
    if (rc == 0) rc = kel_path_primary(an, &rule);
    int32_t policy = 0, input = 0, kind = 0;
    if (rc == 0) rc = kel103(rule, &kind, &policy, &input, nullptr, nullptr, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (input != variable || kind != KEL_RULE_NOMINAL) continue;
    // A category let through by a higher split has to be decided again by this one, so it goes
    // back to -1. Entries at 0 stay 0: what an ancestor shut out cannot return further down.
    for (int32_t i = 1; i < L; ++i)
      if (reach[i] == 1) reach[i] = -1;
    int32_t B = 0;
    const int16_t *counts = nullptr, *codes = nullptr;
    rc = kel112(rule, &B, nullptr, &counts, &codes);
    if (rc != 0) return DSUP_TRACE(rc);
    // The codes lie in one list, branch after branch, so j runs on across branches while counts
    // gives the length of each part. Counts {2, 1} with codes {3, 5, 1} put 3 and 5 in branch 1
    // and 1 in branch 2.
    for (int32_t k = 1, j = 0; k <= B; ++k) {
      for (int32_t e = 0; e < counts[k - 1]; ++e, ++j) {
        const int32_t code = codes[j];
        if (code < 0 || code >= L) continue;
        if (k != b) reach[code] = 0;
        else if (reach[code] < 0) reach[code] = 1;
      }
    }
    int32_t surrogates = 0;
    rc = surrogate_count(an, &surrogates);
    if (rc != 0) return rc;
    // Here a value the rule does not list may still come down this branch, so the undecided
    // entries stay open for the splits below.
    if (policy == KEL_MV_DISTRIBUTE || surrogates > 1) continue;
    int32_t mb = -1;
    rc = kel101(rule, &mb);
    if (rc < 0) return DSUP_TRACE(rc);
    // kel099 sends missing values and unlisted codes to the missing branch. If that is the branch
    // taken, the undecided entries remain possible; if not, they are cleared below.
    if (rc == 0 && mb == b) continue;
    reach[0] = 0;
    for (int32_t i = 1; i < L; ++i)
      if (reach[i] < 0) reach[i] = 0;
  }
  int32_t ones = 0;
  for (int32_t i = 0; i < L; ++i) {
    // What no split on the path has decided can still arrive.
    if (reach[i] < 0) reach[i] = 1;
    ones += reach[i];
  }
  if (count != nullptr) *count = ones;
  return 0;
}

// Answers for a child that a rule would create under the node: first what reaches the node by
// kel242, then what the given branch of the rule lets through. The rule need not belong to the
// tree.
int kel243(KelContext *ctx, int32_t id, int32_t variable, const KelRule *rule, int32_t branch, int32_t capacity,
           int32_t *reach, int32_t *count) {
  int32_t ones = 0;
  int rc = kel242(ctx, id, variable, capacity, reach, &ones);
  if (rc != 0) return rc;
  int32_t policy = 0, input = 0, B = 0;
  rc = kel103(rule, nullptr, &policy, &input, &B, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  // A rule on another input does not restrict this variable, so the node's own answer stands.
  if (input == variable) {
    int32_t mb = -1;
    if (policy != KEL_MV_DISTRIBUTE) {
      rc = kel101(rule, &mb);
      if (rc < 0) return DSUP_TRACE(rc);
      // -1 matches no branch number, so without a missing branch no branch counts as the one that
      // takes unlisted codes.
      if (rc != 0) mb = -1;
    }
    const int16_t *counts = nullptr, *codes = nullptr;
    rc = kel112(rule, nullptr, nullptr, &counts, &codes);
    if (rc != 0) return DSUP_TRACE(rc);
    // Unlisted codes can enter the branch when missing values are distributed or when it is the
    // missing branch.
    const bool keep_unlisted = policy == KEL_MV_DISTRIBUTE || branch == mb;
    int32_t listed_here = 0;
    for (int32_t k = 1, j = 0; k <= B; ++k) {
      for (int32_t e = 0; e < counts[k - 1]; ++e, ++j) {
        const int32_t code = codes[j];
        if (code < 0 || code >= capacity) continue;
        if (k != branch) reach[code] = 0;
        else if (reach[code] == 1) ++listed_here;
      }
    }
    if (keep_unlisted) {
      ones = listed_here + (reach[0] == 1 ? 1 : 0);
    } else {
      ones = 0;
      for (int32_t i = 0; i < capacity; ++i) {
        bool here = false;
        for (int32_t k = 1, j = 0; k <= B && !here; ++k)
          for (int32_t e = 0; e < counts[k - 1]; ++e, ++j)
            if (k == branch && codes[j] == i) here = true;
        // A category stays only if the branch lists it and the ancestors had already let it
        // through.
        reach[i] = here && reach[i] == 1 ? 1 : 0;
        ones += reach[i];
      }
    }
  }
  if (count != nullptr) *count = ones;
  return 0;
}

// Marks in used the categories named by nominal rules on the variable, walking the whole tree.
// Entry 0, the missing level, is marked from the start and counted, so count is at least 1.
int kel241(KelContext *ctx, int32_t variable, int32_t capacity, uint8_t *used, int32_t *count) {
  KelLevelTable *t = nullptr;
  int32_t L = 0;
  int rc = kel_path_level_table(ctx, variable, &t, &L);
  if (rc != 0) return rc;
  if (capacity < L) return DSUP_RAISE(388);
  used[0] = 1;
  for (int32_t i = 1; i < L; ++i) used[i] = 0;
  int32_t marked = 1;
  int32_t size = 0;
  rc = kel542(ctx, &size);
  if (rc != 0) return DSUP_TRACE(rc);
  if (size < 1) return DSUP_RAISE(388);
  const int64_t bytes = static_cast<int64_t>(kel731(4 * static_cast<uint64_t>(size)));
  auto *stack = static_cast<int32_t *>(dsup_alloc(bytes));
  if (stack == nullptr) return DSUP_NOMEM(bytes);
  for (int32_t i = 0; i < size; ++i) stack[i] = 0;
  int32_t at = 0;
  // The walk can stop early once each category is marked, since further rules could add nothing.
  while (marked < L) {
    KelNode *n = nullptr;
    rc = kel541(ctx->tree, at, -1, size, stack, KEL_WALK_PRE, 0, &at, &n, nullptr);
    // Errors leave the loop by break, not by return, so that the stack is freed on a single path
    // below. A position of 0 is the normal end of the walk.
    if (rc != 0 || at == 0) break;
    KelNgen *x = nullptr;
    rc = kel160(n, &x);
    if (rc != 0) break;
    // A pruned node or a leaf has no split in force, so its rules are not read.
    if ((x->ngen_flags & KEL_NGEN_PRUNED) || x->child_count <= 0) continue;
    int32_t rules = 0;
    rc = kel154(n, KEL_SUB_SURROGATES, &rules);
    if (rc != 0) break;
    for (int32_t k = 0; k < rules; ++k) {
      void *block = nullptr;
      rc = kel155(n, KEL_SUB_SURROGATES, k, &block);
      int32_t input = 0, kind = 0;
      if (rc == 0 && block != nullptr)
        rc = kel103(static_cast<KelRule *>(block), &kind, nullptr, &input, nullptr, nullptr, nullptr);
      // kel103 answers 1 for an unfinished rule or one without an input, and that also ends the
      // walk as a failure.
      if (rc != 0) break;
      if (block == nullptr || input != variable) continue;
      if (kind == KEL_RULE_NOMINAL) {
        int32_t N = 0;
        const int16_t *codes = nullptr;
        rc = kel112(static_cast<KelRule *>(block), nullptr, &N, nullptr, &codes);
        if (rc != 0) break;
        for (int32_t j = 0; j < N; ++j)
          if (codes[j] >= 0 && codes[j] < L && !used[codes[j]]) {
            // The test on used keeps a category listed by several rules from being counted twice,
            // which would end the walk too early.
            used[codes[j]] = 1;
            ++marked;
          }
      }
      break;
    }
    if (rc != 0) break;
  }
  dsup_free(stack);
  if (rc != 0) return DSUP_TRACE(rc);
  if (count != nullptr) *count = marked;
  return 0;
}

// Answers 1 when a split above the node uses the variable and 0 when none does. The node's own
// rule is not looked at, because the search begins with its parent.
int KelPathAbnormalIfAncestorRule(KelContext *ctx, int32_t variable, int32_t id, int32_t plant) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelNgen *c = nullptr;
  rc = kel_nlib_node(ctx, id, plant, nullptr, &c);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool options = g->model_kind == KEL_KIND_OPTION_TREE || g->model_kind == KEL_KIND_OPTION_VARIANT;
  while (c->parent_id >= 1) {
    KelNode *pn = nullptr;
    KelNgen *p = nullptr;
    rc = kel_nlib_node(ctx, c->parent_id, plant, &pn, &p);
    if (rc != 0) return DSUP_TRACE(rc);
    int32_t index = 0;
    // In an option tree the children of a node can belong to different rules, so the rule is
    // looked up from the child's position. Other models use the rule at index 0.
    if (options) {
      rc = kel177(pn, c->node_id - p->first_child_id + 1, &index, nullptr, nullptr);
      if (rc != 0) return DSUP_TRACE(rc);
    }
    void *rule = nullptr;
    rc = kel155(pn, KEL_SUB_RULES, index, &rule);
    int32_t input = 0;
    if (rc == 0 && rule != nullptr) rc = kel103(static_cast<KelRule *>(rule), nullptr, nullptr, &input, nullptr, nullptr, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    // A parent without a rule block is passed over here, while kel_path_primary treats it as an
    // error.
    if (rule != nullptr && input == variable) return 1;
    c = p;
  }
  return 0;
}
