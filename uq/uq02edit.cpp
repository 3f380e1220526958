// Library 02's hand edits of a node: the worth of a caller's rule on the node's rows, a rule set
// given to a node (which is then split by the first rule, as one undoable edit), and the split of a
// leaf by the primary rule it holds.
#define DSUP_MODULE "keluq02"
#include "uq/uq02.h"

#include "kel/frame/kelparm.h"
#include "kel/grow/kelmbud.h"
#include "kel/grow/kelmnod.h"
#include "kel/kel.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keldo.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"

namespace {
constexpr int32_t kRuleTables = 51;  // the most rules a node is given at once
constexpr int32_t kNoRows = 1;       // the rule's evaluation found no rows at the node

// The most rules a node takes: tree parameter 30, or its default while it is unset.
int rule_limit(KelContext *ctx, int32_t *limit) {
  KelTgen *g = nullptr;
  int rc = DSUP_TRACE(kel550(ctx->tgen, &g));
  int32_t less_one = 0;
  if (rc == 0) less_one = g->rule_count_less_one;
  if (rc == 0 && less_one < 0) rc = DSUP_TRACE(kel_init_default_nrules(ctx, &less_one));
  if (rc == 0) *limit = less_one + 1;
  return rc;
}

// The rules of a rule set, at most the node's limit of them, each built whole before the node is
// changed: a set that cannot be read leaves the node as it was.
struct RuleSet {
  KelRule *rules[kRuleTables] = {};
  int32_t count = 0;
  ~RuleSet() {
    for (int32_t i = 0; i < count; ++i)
      if (rules[i] != nullptr) dsup_free(rules[i]);
  }
};

int read_rule_set(UqOwner *owner, KelContext *ctx, StringList *list, RuleSet *set) {
  int32_t limit = 0;
  int rc = rule_limit(ctx, &limit);
  int items = 0;
  if (rc == 0) rc = UQ_HOST(slgetnv(list, &items));
  if (rc != 0) return rc;
  const int32_t n = items < limit ? items : limit;
  // The working tables hold 51 rules: a larger set is refused before anything is read.
  if (n > kRuleTables) return DSUP_RAISE(287);
  for (int32_t i = 0; i < n; ++i) {
    char type = 0;
    const char *name = nullptr;
    int namelen = 0;
    if ((rc = UQ_HOST(slstrng(list, i + 1, &type, &name, &namelen))) != 0) return rc;
    if (type != 'L') return DSUP_RAISE(300);
    StringList *item = nullptr;
    if ((rc = UQ_HOST(slgnl(list, i + 1, nullptr, 0, &item))) != 0) return rc;
    rc = kel02_build_rule(owner, ctx, item, &set->rules[i]);
    set->count = i + 1;
    if (rc != 0) return rc;
  }
  return 0;
}

// Gives the node the rules of the set: its old rules and surrogates go, the set's rules are attached
// in order (the first is the primary rule) and belong to the node from then on.
int install(KelContext *ctx, int32_t id, RuleSet *set) {
  int rc = DSUP_TRACE(kel566(ctx->tree, id, KEL_SUB_RULES));
  void *capsule = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel183(ctx->tree, id, &capsule));
  for (int32_t i = 0; i < set->count && rc == 0; ++i) {
    rc = DSUP_TRACE(kel170(static_cast<KelNode *>(capsule), KEL_SUB_RULES, set->rules[i], 0, nullptr));
    if (rc == 0) set->rules[i] = nullptr;
  }
  return rc;
}

// The node's number of branches and first child at the given positions, as far as the caller gave them.
int put_children(UqCall *call, KelContext *ctx, int32_t id, int count, int branches_count, int position) {
  if (count < branches_count) return 0;
  void *capsule = nullptr;
  int rc = DSUP_TRACE(kel183(ctx->tree, id, &capsule));
  KelNgen *x = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel160(static_cast<KelNode *>(capsule), &x));
  if (rc == 0) rc = UQ_HOST(posretd(call, position, x->child_count, 0));
  if (rc == 0 && count > branches_count) rc = UQ_HOST(posretd(call, position + 1, x->first_child_id, 0));
  return rc;
}

// Splits the node by its primary rule.  A leaf of the last subtree choice carries the mark that its
// children are cut off; the children made here belong to the tree as it now stands, so the mark goes
// (walks, statistics and queries would pass them over).  A node that had children lost the mark with
// them when they were put aside.
int split_by_hand(KelContext *ctx, int32_t id) {
  int rc = DSUP_TRACE(kel529(ctx, id, 0));
  void *capsule = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel183(ctx->tree, id, &capsule));
  KelNgen *x = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel160(static_cast<KelNode *>(capsule), &x));
  if (rc == 0) x->ngen_flags &= ~static_cast<uint32_t>(KEL_NGEN_PRUNED);
  return rc;
}

}  // namespace

int kel02_build_rule(UqOwner *owner, KelContext *ctx, StringList *list, KelRule **rule) {
  *rule = nullptr;
  int32_t level = 0, policy = 0, groups = 0, values = 0;
  int rc = kel02_set_one_rule_discover(owner, ctx, list, &level, &policy, &groups, &values);
  // One branch per group.
  int64_t bytes = 0;
  if (rc == 0) rc = DSUP_TRACE(kel097(groups, level, policy, values, 0, &bytes));
  if (rc != 0) return rc;
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  *rule = static_cast<KelRule *>(block);
  rc = DSUP_TRACE(kel107(block, bytes, level, policy, groups, 0));
  if (rc == 0) rc = kel02_set_one_rule(owner, ctx, list, *rule, level, values, groups);
  return rc;
}

int kel02_EVALUATE_RULE_(UqCall *call, UqInstance *inst) {
  KelContext *ctx = nullptr;
  int32_t id = 0;
  StringList *list = nullptr;
  int count = 0;
  int rc = kel02_fetch_node_list(call, inst, 4, 4, 1, &count, &ctx, &id, &list);
  KelRule *rule = nullptr;
  if (rc == 0) rc = kel02_build_rule(uq_owner(call), ctx, list, &rule);
  double worth = dsup_missing();
  if (rc == 0) {
    // A node without rows is an answer (a missing worth), not a failure: the evaluation runs quietly
    // and a failure of its own is raised here.
    const int hold = wrholds(1);
    rc = kel087(ctx, id, rule);
    wrholds(hold);
    if (rc != 0 && rc != kNoRows) rc = rc < 0 ? dsup_raise(-rc, DSUP_MODULE, __LINE__) : DSUP_TRACE(rc);
    if (rc == kNoRows) {
      rc = 0;
    } else if (rc == 0) {
      double w = 0;
      const int got = kel106(rule, &w, 0);
      if (got < 0) rc = DSUP_TRACE(got);
      else if (got == 0) worth = w;
    }
  }
  if (rule != nullptr) dsup_free(rule);
  if (rc == 0) rc = UQ_HOST(posretd(call, 5, worth, 0));
  return uq_end(call, rc);
}

int kel02_APPLY_RULESET_(UqCall *call, UqInstance *inst) {
  KelContext *ctx = nullptr;
  int32_t id = 0;
  StringList *list = nullptr;
  int count = 0;
  int rc = kel02_fetch_node_list(call, inst, 3, 5, 1, &count, &ctx, &id, &list);
  // The node must exist before anything is recorded.
  void *capsule = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel183(ctx->tree, id, &capsule));
  RuleSet set;
  if (rc == 0) rc = read_rule_set(uq_owner(call), ctx, list, &set);
  // One undoable edit: a node with children loses them first.
  if (rc == 0 && ctx->edit_stack == nullptr) rc = DSUP_TRACE(kel736(ctx));
  if (rc == 0) rc = DSUP_TRACE(kel058(ctx, id, -1, -1));
  if (rc == 0) rc = install(ctx, id, &set);
  if (rc == 0) rc = split_by_hand(ctx, id);
  if (rc == 0) rc = put_children(call, ctx, id, count, 4, 5);
  return uq_end(call, rc);
}

int kel02_BRANCH_(UqCall *call, UqInstance *inst) {
  int count = 0;
  KelContext *ctx = nullptr;
  int32_t id = 0;
  int rc = kel02_fetch_node(call, inst, 2, 4, &count, &ctx, &id);
  // No edit is recorded; a node with children is refused (-316).
  if (rc == 0) rc = split_by_hand(ctx, id);
  if (rc == 0) rc = put_children(call, ctx, id, count, 3, 4);
  return uq_end(call, rc);
}
