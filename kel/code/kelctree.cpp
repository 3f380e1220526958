// Single-tree score code: nested IF blocks that send an observation down the current tree to its
// leaf, and the leaf's score assignments there.
#define DSUP_MODULE "kelcode"
#include "dsup/dsup.h"
#include "kel/code/kelcode.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"

namespace {

int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }
void put(const char *text) { xps("%s", text); }

// The rule's condition for a branch; a branch that no value reaches (nothing to test) gets a
// condition that is never true, so that the blocks stay in step with the walk.
int condition(KelContext *ctx, KelScoreCodeState *s, const KelRule *rule, int32_t branch) {
  // The values on entry let an abandoned rule be undone: levels it opened are closed again and
  // pending is put back. With pending at 1, as walk sets it, ending the replacement line opens one
  // level, which the branch's END closes.
  const int32_t depth = s->depth, excess = s->excess, pending = s->pending;
  int rc = kel_code_rule(ctx, s, rule, branch);
  if (rc != 1) return rc;
  s->writer->line->used = 0;
  while (s->depth > depth || s->excess > excess) kel_code_close_level(s);
  s->pending = pending;
  put(" 0 THEN DO;");
  kel_code_end_line(s);
  return 0;
}

// Events drive the text: 3 opens the first branch, 1 a further tested branch, 0 the ELSE branch, 2
// closes a branch and 4 scores a leaf. The sequence 3, 4, 0, 4, 2 gives IF with a score, END, ELSE
// DO with a score, END.
int walk(KelContext *ctx, KelScoreCodeState *s) {
  int32_t id = 0;
  for (;;) {
    int32_t event = 0, node_id = 0, branch = 0;
    int rc = kel547(ctx->tree, id, 0, &event, &node_id, &branch);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 1) return pass(kel79g(ctx, s));
    id = node_id;
    void *cap = nullptr;
    if ((rc = kel183(ctx->tree, node_id, &cap)) != 0) return pass(rc);
    auto *node = static_cast<KelNode *>(cap);
    if (event == 4) {
      if ((rc = kel_code_score(ctx, s, node, 1)) != 0) return pass(rc);
      continue;
    }
    if (event == 2) {
      // The line is flushed before the level closes, so END stands at the indentation of the
      // block's body.
      put("END;");
      kel_code_end_line(s);
      kel_code_close_level(s);
      continue;
    }
    if (event == 0) {
      put("END;");
      kel_code_end_line(s);
      kel_code_close_level(s);
      put("ELSE DO;");
      kel_code_end_line(s);
      kel_code_open_level(s);
      continue;
    }
    void *block = nullptr;
    if ((rc = kel155(node, KEL_SUB_RULES, 0, &block)) != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(390);
    const auto *rule = static_cast<const KelRule *>(block);
    int32_t rules = 0;
    if ((rc = kel154(node, KEL_SUB_SURROGATES, &rules)) != 0) return DSUP_TRACE(rc);
    // A count of 1 still takes the direct condition; the _BRANCH_ form starts at 2.
    const bool surrogates = rules >= 2;
    if (event == 3) {
      if (surrogates) {
        // Called at the first branch only; the later branches of the node just compare _BRANCH_.
        if ((rc = kel_code_surrogate(ctx, s, rules, node, rule, -1)) != 0) return pass(rc);
        xps("IF _BRANCH_ EQ %4i THEN DO;", branch);
        kel_code_end_line(s);
        kel_code_open_level(s);
      } else {
        // Comes before the IF is put, so that anything it writes stands ahead of the statement.
        if ((rc = kel_code_format(ctx, s, rule)) != 0) return pass(rc);
        put("IF ");
        s->pending = 1;
        if ((rc = condition(ctx, s, rule, branch)) != 0) return pass(rc);
      }
      continue;
    }
    if (event == 1) {
      put("END;");
      kel_code_end_line(s);
      kel_code_close_level(s);
      if (surrogates) {
        xps("ELSE IF _BRANCH_ EQ %4i THEN DO;", branch);
        kel_code_end_line(s);
        kel_code_open_level(s);
      } else {
        put("ELSE IF ");
        // The level is opened by the end of the condition's line, not here, unlike the surrogate
        // form above.
        s->pending = 1;
        if ((rc = condition(ctx, s, rule, branch)) != 0) return pass(rc);
      }
      continue;
    }
    return DSUP_RAISE(387);
  }
}

}  // namespace

int kel797(KelContext *ctx, CodeWriter *writer, int32_t selector, void *list, int32_t residual_mode, int32_t leaf_ids,
           int32_t predictions, int32_t decisions) {
  // Checked before kel79a opens the destination, so a refusal returns without going through
  // kel_code_end.
  int32_t spreads = 0;
  int rc = kel_code_check_distribute(ctx, &spreads);
  if (rc != 0) return pass(rc);
  if (spreads) return 400;
  KelScoreCodeState *s = nullptr;
  rc = kel79a(ctx, writer, &s);
  if (rc == 0 && kel_code_get_struct_ptr(s) == nullptr) rc = DSUP_RAISE(390);
  if (rc == 0) {
    s->flags |= KEL_CODE_NO_FMT_CACHE;
    rc = kel79i(ctx, s, selector, list, residual_mode, leaf_ids, predictions, decisions);
  }
  // Each step runs only if the ones before it gave 0, and kel79h must precede the walk, which
  // itself finishes with kel79g. The state may still be null at the end if its allocation failed,
  // which kel_code_end accepts.
  if (rc == 0) rc = kel79h(ctx, s, 0);
  if (rc == 0) rc = walk(ctx, s);
  // Whatever failed, the writer is closed (its output discarded) and the state given back.
  return kel_code_end(s, writer, rc);
}
