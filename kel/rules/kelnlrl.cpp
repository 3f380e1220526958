// Rules of a node: installing the ranked rules of a memory as primary, competing, surrogate and
// node-model rules; the node's own rule memory; copying and reducing a node's rules.  Every rule a
// node holds is its own copy.
#define DSUP_MODULE "kelnlib"
#include <algorithm>

#include "kel/data/kelsort.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelnlib_int.h"
#include "kel/rules/kelrneigh.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {

// Starting value of k in kel532. It is replaced by g->node_model_kind as soon as there are model
// rules, and k is not read otherwise.
constexpr int32_t NODE_MODEL_NONE = 6;
// Tested against ctx->run_flags, while CLASS_TARGET is tested against ctx->model_flags. Both
// contain the bit 0x2000, but in different words, so the two masks are not interchangeable.
constexpr uint32_t RUN_TARGET_LEVELS = 0x2000;
constexpr uint64_t CLASS_TARGET = 0x2000 | 0x4000;  // nominal or ordinal target

// A null memory and a failing kel972 both read as zero ranked rules, so a caller sees "nothing to
// install" rather than an error code.
int32_t ranked_of(KelMemr *m) {
  int32_t n = 0;
  if (m != nullptr && kel972(m, &n, nullptr, nullptr, nullptr, nullptr) != 0) return 0;
  return n;
}

// The node's own memory (kind 0), or null.
int own_memory(KelNode *n, KelMemr **m) {
  // A negative code is the error case here. Any other code lets block through, so success can
  // still mean a null *m, and callers test the pointer as well as the return code.
  void *block = nullptr;
  int rc = kel155(n, KEL_SUB_RULE_MEMORY, 0, &block);
  if (rc < 0) return DSUP_TRACE(rc);
  *m = static_cast<KelMemr *>(block);
  return 0;
}

int count_of(KelNode *n, int32_t kind, int32_t *count) { return KEL_PASS(kel154(n, kind, count)); }

// Copies the node's kind-3 rules, as many as fit, into the memory.
int copy_rules_in(KelNode *n, KelMemr *m) {
  int32_t rules = 0, ranked = 0, limit = 0;
  int rc = count_of(n, KEL_SUB_RULES, &rules);
  if (rc == 0) rc = kel972(m, &ranked, nullptr, nullptr, &limit, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  // The room is what the memory's limit leaves after the rules it already ranks: 5 node rules, a
  // limit of 4 and 1 ranked rule give min(5, 3) = 3 copies, taken from the front of the node's
  // list. A full memory gives 0 and the loop does not run.
  const int32_t room = std::min(rules, limit - ranked);
  for (int32_t i = 0; i < room; ++i) {
    void *rule = nullptr;
    rc = kel155(n, KEL_SUB_RULES, i, &rule);
    if (rc == 0) rc = kel_nlib_get_memr_copy_rule(m, static_cast<KelRule *>(rule));
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

// Copies the memory's ranked rules in rank order into another memory.
int copy_ranked(KelMemr *from, KelMemr *to) {
  // The first failing copy ends the loop and leaves the target partly filled; kel52a then frees
  // that target instead of attaching it.
  const int32_t m = ranked_of(from);
  for (int32_t r = 0; r < m; ++r) {
    KelRule *rule = nullptr;
    int rc = kel977(from, r, &rule, nullptr);
    if (rc == 0) rc = kel_nlib_get_memr_copy_rule(to, rule);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

}  // namespace

// Copies in three steps whose order matters: kel981 supplies a slot for the rule's kind, policy
// and category count, kel098 copies the rule into that slot, and kel970 follows once the slot has
// its content. The category count is asked for with nominal rules alone and stays 0 for other
// kinds.
int kel_nlib_get_memr_copy_rule(KelMemr *memr, const KelRule *rule) {
  int32_t kind = 0, policy = 0, categories = 0;
  int rc = kel103(rule, &kind, &policy, nullptr, nullptr, nullptr, nullptr);
  if (rc == 0 && kind == KEL_RULE_NOMINAL) rc = kel111(rule, &categories);
  if (rc != 0) return DSUP_TRACE(rc);
  KelRule *slot = nullptr;
  rc = kel981(memr, kind, policy, categories, &slot);
  if (rc == 0) rc = kel098(rule, slot);
  if (rc == 0) rc = kel970(memr, 0, dsup_missing());
  // The three steps share one failure path, so kel984 is called on the memory before the error
  // goes back, whichever step failed.
  if (rc != 0) {
    kel984(memr);
    return DSUP_TRACE(rc);
  }
  return 0;
}

// Returns 1 without touching the node when neither memory has a ranked rule, and 0 once the rules
// are in. The size of the model block is worked out before the first rule is attached, so a
// failure in sizing leaves the node without new rules.
int kel532(KelContext *ctx, int32_t id, int32_t plant, KelMemr *rules, KelMemr *model_rules) {
  const int32_t m = ranked_of(rules), s = ranked_of(model_rules);
  if (m < 1 && s < 1) return 1;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelNode *n = nullptr;
  KelNgen *x = nullptr;
  rc = kel_nlib_node(ctx, id, plant, &n, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t k = NODE_MODEL_NONE, levels = 0;
  int64_t model_bytes = 0;
  if (s >= 1) {
    k = g->node_model_kind;
    // A class target's models need its levels in a grown tree as much as in an imported one.
    const bool class_target = (ctx->model_flags & CLASS_TARGET) != 0;
    // The level count stays 0 unless the run flag or a class target asks for it and a variable set
    // exists. Model flags of 0x4000 alone are enough, because the mask 0x6000 accepts either of
    // its two bits.
    if (((ctx->run_flags & RUN_TARGET_LEVELS) || class_target) && ctx->variable_set != nullptr)
      levels = ctx->variable_set->targetLevelCount;
    rc = (k == 2 || k == 5) ? kel130(model_rules, nullptr, k, levels, &model_bytes)
                            : kel260(model_rules, nullptr, levels, &model_bytes);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  // Rules are attached from rank 0 upward, so the best-ranked rule goes in first and the competing
  // ones follow it.
  for (int32_t r = 0; r < m; ++r) {
    KelRule *rule = nullptr;
    rc = kel977(rules, r, &rule, nullptr);
    if (rc == 0) rc = kel171(n, KEL_SUB_RULES, rule, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    // This maximum never goes down here: with 4 stored, a rule of 3 branches changes nothing and
    // one of 6 raises it to 6. kel52a maintains the same field.
    if (rule->branches > g->largest_rule_branches) g->largest_rule_branches = rule->branches;
  }
  if (s >= 1) {
    for (int32_t r = 0; r < s; ++r) {
      KelRule *rule = nullptr;
      rc = kel977(model_rules, r, &rule, nullptr);
      if (rc == 0) rc = kel171(n, KEL_SUB_MODEL_RULES, rule, nullptr);
      if (rc != 0) return DSUP_TRACE(rc);
    }
    x->model_rule_count = static_cast<int16_t>(s);
    // A size of 0 means that no model block is attached; the model rules and their count are still
    // stored on the node.
    if (model_bytes > 0) {
      void *block = dsup_alloc(model_bytes);
      if (block == nullptr) return DSUP_NOMEM(model_bytes);
      // The choice by k has to match the one made for sizing: kel130 sizes what kel136 fills, and
      // kel260 sizes what kel265 fills. model_bytes is passed on as the size of the block.
      rc = (k == 2 || k == 5) ? kel136(block, model_rules, nullptr, k, levels, model_bytes)
                              : kel265(block, model_rules, nullptr, k, levels, model_bytes);
      if (rc == 0) rc = kel170(n, KEL_SUB_MODEL, block, 0, nullptr);
      // Until kel170 succeeds the block belongs to this function and is freed here on failure;
      // afterwards it stays with the node.
      if (rc != 0) {
        dsup_free(block);
        return DSUP_TRACE(rc);
      }
    }
  }
  return KEL_PASS(kel563(ctx->tree, id, plant, nullptr));
}

int kel538(KelContext *ctx, int32_t id, KelMemr *surrogates) {
  // The fallback to the context's primary rules applies to a null argument only. A memory that is
  // passed in but has no ranked rules gives the return value 1.
  KelMemr *memr = surrogates != nullptr ? surrogates : ctx->primary_rules;
  const int32_t m = ranked_of(memr);
  if (m < 1) return 1;
  KelNode *n = nullptr;
  int rc = kel_nlib_node(ctx, id, -1, &n, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  for (int32_t r = 0; r < m; ++r) {
    KelRule *rule = nullptr;
    rc = kel977(memr, r, &rule, nullptr);
    if (rc == 0) rc = kel171(n, KEL_SUB_SURROGATES, rule, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

// Finds or creates the memory of a node without children and, for KEL_SUB_RULES, moves the node's
// rules into it. Returns 1 if the memory was created by this call and 0 if the node already had
// one. *out is null until the whole call has succeeded.
int kel524(KelContext *ctx, int32_t id, int32_t second, int32_t type, int32_t kind, KelMemr **out) {
  if (out != nullptr) *out = nullptr;
  KelNode *n = nullptr;
  KelNgen *x = nullptr;
  int rc = kel_nlib_node(ctx, id, -1, &n, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  if (x->child_count > 0) return DSUP_RAISE(316);
  int32_t surrogates = 0, rules = 0;
  rc = count_of(n, KEL_SUB_SURROGATES, &surrogates);
  if (rc == 0) rc = count_of(n, KEL_SUB_RULES, &rules);
  if (rc != 0) return rc;
  // Surrogate work needs exactly one surrogate on the node, so 0 or 2 are refused. Rule work is
  // refused when the node has rules together with two or more surrogates; two surrogates without
  // rules pass.
  if (kind == KEL_SUB_SURROGATES && surrogates != 1) return DSUP_RAISE(316);
  if (kind == KEL_SUB_RULES && rules > 0 && surrogates > 1) return DSUP_RAISE(316);
  KelMemr *m = nullptr;
  rc = own_memory(n, &m);
  if (rc != 0) return rc;
  int result = 0;
  if (m == nullptr) {
    rc = kel744(ctx, type, id, second, &m);
    if (rc != 0) return DSUP_TRACE(rc);
    rc = kel170(n, KEL_SUB_RULE_MEMORY, m, 0, nullptr);
    // The new memory is freed here only while the node has not taken it. After kel170 succeeds,
    // later errors return without freeing it, since the node holds it.
    if (rc != 0) {
      dsup_free(m);
      return DSUP_TRACE(rc);
    }
    // 1: the memory has no depth adjustment to set.
    rc = kel988(m, x->width);
    if (rc < 0) return DSUP_TRACE(rc);
    result = 1;
  }
  // This also runs for a memory the node already had. The copies must succeed before kel153 clears
  // the node's list, because that list is their source.
  if (kind == KEL_SUB_RULES && rules > 0) {
    rc = copy_rules_in(n, m);
    if (rc == 0) rc = kel153(n, KEL_SUB_RULES);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  if (out != nullptr) *out = m;
  return result;
}

// Gives back a memory that can hold rules of at least the given number of branches. A wide enough
// one is returned as it is, a missing one is created through kel524, and a narrow one is replaced
// by a wider copy. A pointer the caller took earlier is therefore stale after a replacement.
int kel52a(KelContext *ctx, int32_t id, int32_t second, int32_t branches, KelMemr **out) {
  if (out != nullptr) *out = nullptr;
  KelNode *n = nullptr;
  int rc = kel_nlib_node(ctx, id, -1, &n, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  KelMemr *m = nullptr;
  rc = own_memory(n, &m);
  if (rc != 0) return rc;
  if (m != nullptr && m->branch_capacity >= branches) {
    if (out != nullptr) *out = m;
    return 0;
  }
  KelTgen *g = ctx->tgen;
  // kel524 takes no branch count, so on the path that creates a memory this field is where the
  // request is recorded. It must be raised before that call.
  if (branches > g->largest_rule_branches) g->largest_rule_branches = static_cast<int16_t>(branches);
  if (m == nullptr) {
    rc = kel524(ctx, id, second, 0, KEL_SUB_RULES, out);
    // The 1 that kel524 returns for a newly created memory becomes 0 here.
    return rc < 0 ? DSUP_TRACE(rc) : 0;
  }
  // The replacement keeps the old rule limit and changes the branch width, so the rules ranked in
  // the old memory have as many places in the new one.
  const int32_t limit = m->rule_limit;
  int64_t bytes = 0;
  rc = kel971(ctx, branches, limit, INT32_MIN, INT32_MIN, &bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  auto *wide = static_cast<KelMemr *>(block);
  rc = kel979(block, ctx, branches, limit, 0, 1, id, second, INT32_MIN, INT32_MIN, bytes);
  // The wide memory is filled before kel167 exchanges it for the old one. If any step up to the
  // exchange fails, the new block is freed and the old memory is not; the old one is freed only
  // after the exchange.
  if (rc == 0) rc = copy_ranked(m, wide);
  void *old = nullptr;
  if (rc == 0) rc = kel167(n, KEL_SUB_RULE_MEMORY, wide, 0, &old);
  if (rc != 0) {
    dsup_free(block);
    return DSUP_TRACE(rc);
  }
  dsup_free(old);
  if (out != nullptr) *out = wide;
  return 0;
}

// A caller that already has the node passes it and saves the lookup by id. If the node has a
// memory, that memory alone answers and the node's own rule list is not consulted.
int kel533(KelContext *ctx, int32_t id, KelNode *node, int32_t input) {
  KelNode *n = node;
  if (n == nullptr) {
    int rc = kel_nlib_node(ctx, id, -1, &n, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  KelMemr *m = nullptr;
  int rc = own_memory(n, &m);
  if (rc != 0) return rc;
  if (m != nullptr) {
    rc = kel989(m, input);
    return rc < 0 ? DSUP_TRACE(rc) : rc;
  }
  rc = kel165(n, input, nullptr, nullptr);
  // A positive code from kel165 is reduced to 1, whereas the memory path above hands the
  // non-negative code of kel989 back unchanged.
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : 1;
  return KEL_PASS(kel173(n, input, 0));
}

int kel520(KelContext *ctx, int32_t source, int32_t target) {
  KelNode *s = nullptr, *t = nullptr;
  int rc = kel_nlib_node(ctx, source, -1, &s, nullptr);
  if (rc == 0) rc = kel_nlib_node(ctx, target, -1, &t, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t rules = 0, held = 0, surrogates = 0;
  rc = count_of(s, KEL_SUB_RULES, &rules);
  if (rc == 0) rc = count_of(t, KEL_SUB_RULES, &held);
  if (rc == 0) rc = count_of(s, KEL_SUB_SURROGATES, &surrogates);
  if (rc != 0) return rc;
  // Tested before the target is checked, so a source without rules returns 0 even if the target
  // already holds some, and its surrogates are not copied either.
  if (rules < 1) return 0;
  if (held > 0) return DSUP_RAISE(323);
  for (int32_t i = 0; i < rules; ++i) {
    void *rule = nullptr;
    rc = kel155(s, KEL_SUB_RULES, i, &rule);
    if (rc == 0) rc = kel171(t, KEL_SUB_RULES, rule, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  // Starts at 1, so the surrogate at position 0 is not copied: a source with 3 surrogates passes
  // on positions 1 and 2, and one with a single surrogate passes on none.
  for (int32_t i = 1; i < surrogates; ++i) {
    void *rule = nullptr;
    rc = kel155(s, KEL_SUB_SURROGATES, i, &rule);
    if (rc == 0) rc = kel171(t, KEL_SUB_SURROGATES, rule, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

int kel537(KelContext *ctx) {
  int32_t kind = 0, count = 0;
  int32_t *pairs = nullptr, *plants = nullptr;
  int rc = kel061(ctx, &kind, &count, &pairs, &plants);
  if (rc == 1) return 1;
  if (rc != 0) return DSUP_TRACE(rc);
  if (kind != 0) return DSUP_RAISE(316);
  KelTgen *g = ctx->tgen;
  // Remembered before the loop, because kel559 may be called with other plants there.
  const int32_t current = g->current_plant;
  for (int32_t i = 0; rc == 0 && i < count; ++i) {
    if (plants != nullptr) rc = kel559(ctx, plants[i]);
    // pairs holds the count targets first and then the count sources. With count = 3, pairs[0]
    // receives the rules of pairs[3], and pairs[2] those of pairs[5].
    if (rc == 0) rc = kel520(ctx, pairs[count + i], pairs[i]);
  }
  // Runs after a failed copy too, so the earlier plant is selected again in either case. The
  // loop's error is reported ahead of an error from this call.
  const int back = kel559(ctx, current);
  if (rc != 0) return DSUP_TRACE(rc);
  return KEL_PASS(back);
}

// Works on the node's memory if there is one, otherwise on its rule list. A keep of 0 clears the
// rules and ignores inputs; otherwise the rules on the given inputs go first, and what is left is
// cut down to keep.
int kel523(KelContext *ctx, int32_t id, int32_t n, const int32_t *inputs, int32_t keep) {
  KelNode *node = nullptr;
  int rc = kel_nlib_node(ctx, id, -1, &node, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  KelMemr *m = nullptr;
  rc = own_memory(node, &m);
  if (rc != 0) return rc;
  if (keep == 0) {
    if (m != nullptr) rc = kel980(m, ctx, m->allocated_limit, dsup_missing(), id, INT32_MIN);
    else rc = kel153(node, KEL_SUB_RULES);
    return rc != 0 ? DSUP_TRACE(rc) : 0;
  }
  if (inputs != nullptr) {
    if (m != nullptr) {
      for (int32_t i = 0; i < n; ++i) {
        int32_t rank = -1;
        // The rank is looked up afresh for each input, so a removal made for an earlier input
        // cannot leave a stale rank. An input without a ranked rule is skipped.
        rc = kel975(m, inputs[i], &rank);
        if (rc < 0) return DSUP_TRACE(rc);
        if (rc == 0 && rank >= 0) {
          rc = kel983(m, rank);
          if (rc != 0) return DSUP_TRACE(rc);
        }
      }
    } else {
      if (n <= 0) return DSUP_RAISE(388);
      const int64_t bytes = static_cast<int64_t>(kel731(4 * static_cast<uint64_t>(n)));
      auto *positions = static_cast<int32_t *>(dsup_alloc(bytes));
      if (positions == nullptr) return DSUP_NOMEM(bytes);
      rc = kel158(node, n, inputs, positions, nullptr);
      // Deleting from the back needs the positions in ascending order. With positions 1 and 4,
      // removing 4 first leaves 1 valid, while removing 1 first would move the other rule to 3.
      // Negative positions stand for inputs without a rule and are skipped.
      if (rc == 0 && n >= 2) rc = kel803(n, positions, nullptr);
      for (int32_t i = n - 1; rc == 0 && i >= 0; --i)
        if (positions[i] >= 0) rc = kel152(node, KEL_SUB_RULES, positions[i]);
      dsup_free(positions);
      if (rc != 0) return DSUP_TRACE(rc);
    }
  }
  if (keep >= KEL_NLIB_KEEP_ALL) return 0;
  if (m != nullptr) {
    // Removes from the last rank down: 5 ranked rules and keep = 2 remove ranks 4, 3 and 2. The
    // ranks still to be removed do not shift, so one count taken at the start is enough.
    for (int32_t r = ranked_of(m); r > keep; --r) {
      rc = kel983(m, r - 1);
      if (rc != 0) return DSUP_TRACE(rc);
    }
    return 0;
  }
  int32_t rules = 0;
  rc = count_of(node, KEL_SUB_RULES, &rules);
  for (; rc == 0 && rules > keep; --rules) rc = kel152(node, KEL_SUB_RULES, rules - 1);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}
