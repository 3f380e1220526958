// Score code of models of several trees: every leaf of every tree is written as the path of tests
// from its root, each test opening a block, and at the innermost point the leaf's values are added
// to running totals; after the last tree the totals become predictions.
#define DSUP_MODULE "kelcode"
#include <cstdio>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/code/kelcode.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {

int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }
void put(const char *text) { xps("%s", text); }
void line(KelScoreCodeState *s, const char *text) {
  put(text);
  kel_code_end_line(s);
}

}  // namespace

int kel_code_path_step(KelContext *ctx, KelScoreCodeState *s, int32_t node, int32_t branch, int32_t *spreads,
                       int32_t *opened) {
  int32_t weighted = 0;
  const int rc = kel79b(ctx, s, node, branch, &weighted);
  if (rc != 0) return rc;
  kel_code_end_line(s);
  if (weighted == 1) {
    line(s, *spreads == 0 ? "_SYL_PPATH_ = _SYL_PBRANCH_;" : "_SYL_PPATH_ = _SYL_PPATH_*_SYL_PBRANCH_;");
    ++*spreads;
  }
  line(s, "IF _BRANCH_ GT 0 THEN DO;");
  kel_code_open_level(s);
  ++*opened;
  return 0;
}

namespace {

// The leaf's values by model kind; for other kinds a leaf reached by a spread observation adds.
int leaf_values(KelContext *ctx, KelScoreCodeState *s, KelNode *node, int32_t weighted) {
  if (s->flags & KEL_CODE_AVERAGES) return kel_code_score_accum(ctx, s, node, weighted);
  if (s->model_kind == KEL_KIND_BOOST) return kel_code_score_gbm(ctx, s, node, weighted);
  if (weighted == 0) return kel_code_score(ctx, s, node, 0);
  line(s, "IF _SYL_P_ EQ 0 THEN DO;");
  kel_code_open_level(s);
  int rc = kel_code_score(ctx, s, node, 0);
  if (rc != 0) return rc;
  line(s, "END;");
  kel_code_close_level(s);
  line(s, "ELSE DO;");
  kel_code_open_level(s);
  if ((rc = kel_code_score_accum(ctx, s, node, weighted)) != 0) return rc;
  line(s, "END;");
  kel_code_close_level(s);
  return 0;
}

// A tree's vote where its rules spread an observation over several leaves; an interval target has
// no votes to count.
int tree_done(KelContext *ctx, KelScoreCodeState *s) {
  if (!(s->flags & KEL_CODE_SPREADS) || kel_code_interval_target(ctx) || s->yt_vec_length < 1) return 0;
  return kel_code_vote_tree(ctx, s);
}

int walk(KelContext *ctx, KelScoreCodeState *s, int32_t *trees) {
  int32_t plant = 0, leaf = -1, step = -1;
  int32_t leaves = 0, opened = 0, weighted = 0;
  bool spread_before = false;
  *trees = 1;
  for (;;) {
    int32_t p = -1, l = -1, nd = -1, br = -1;
    int rc = kel54b(ctx->tree, plant, leaf, step, &p, &l, &nd, &br);
    if (rc != 0) return pass(rc);
    if (br > 0) {
      // A step of the path: the test of the node for the branch towards the leaf.
      if ((rc = kel_code_path_step(ctx, s, nd, br, &weighted, &opened)) != 0) return pass(rc);
      plant = p, leaf = l, step = nd;
      continue;
    }
    if (nd > 0 && nd != KEL_INT_SENTINEL) {
      // The leaf itself.
      void *cap = nullptr;
      if ((rc = kel183(ctx->tree, nd, &cap)) != 0) return pass(rc);
      if ((rc = leaf_values(ctx, s, static_cast<KelNode *>(cap), weighted)) != 0) return pass(rc);
      for (; opened > 0; --opened) {
        line(s, "END;");
        kel_code_close_level(s);
      }
      if (s->flags & KEL_CODE_GUARD_OPEN) {
        line(s, "END;");
        kel_code_close_level(s);
        s->flags &= ~KEL_CODE_GUARD_OPEN;
      }
      spread_before = weighted > 0;
      plant = p, leaf = l, step = nd;
      continue;
    }
    if (l > 0) {
      // A new leaf of the plant.
      ++leaves;
      kel_code_end_line(s);
      void *cap = nullptr;
      if ((rc = kel183(ctx->tree, l, &cap)) != 0) return pass(rc);
      auto *node = static_cast<KelNode *>(cap);
      if (s->flags & KEL_CODE_AVERAGES) xps("********** LEAF %5i  NODE %5i  TREE %3i******;", leaves, l, p + 1);
      else xps("********** LEAF %5i  NODE %5i ***************;", leaves, l);
      kel_code_end_line(s);
      if (spread_before) {
        line(s, "_SYL_P_     = 0;");
        line(s, "_SYL_PPATH_ = 1;");
      }
      weighted = 0;
      spread_before = false;
      if (s->cache != nullptr) std::memset(s->cache, 0, sizeof(int32_t) * static_cast<size_t>(s->cache_size));
      if ((rc = kel_code_badf_ifnot(ctx, s, p, node)) != 0) return pass(rc);
      plant = p, leaf = l, step = -1;
      continue;
    }
    if (p >= 0) {
      // The plant is done; p is next.
      if ((rc = tree_done(ctx, s)) != 0) return pass(rc);
      ++*trees;
      if (s->model_kind == KEL_KIND_TREE) return 0;
      plant = p, leaf = -1, step = -1;
      continue;
    }
    // All plants are done.
    return pass(tree_done(ctx, s));
  }
}

}  // namespace

int kel79j(KelContext *ctx, CodeWriter *writer, int32_t selector, void *list, int32_t residual_mode, int32_t leaf_ids,
           int32_t predictions, int32_t decisions) {
  KelScoreCodeState *s = nullptr;
  int rc = kel79a(ctx, writer, &s);
  if (rc == 0 && kel_code_get_struct_ptr(s) == nullptr) rc = DSUP_RAISE(390);
  if (rc == 0) rc = kel79i(ctx, s, selector, list, residual_mode, leaf_ids, predictions, decisions);
  if (rc == 0) rc = kel79h(ctx, s, 1);
  int32_t trees = 0;
  bool pushed = false;
  if (rc == 0) {
    if (!(s->flags & KEL_CODE_P_DROPPED)) {
      line(s, " DROP _SYL_P_;");
      line(s, " _SYL_P_ = 0;");
      s->flags |= KEL_CODE_P_DROPPED;
    }
    if (!(s->flags & KEL_CODE_PPATH_DROPPED)) {
      put(" DROP _SYL_PPATH_;");
      line(s, " _SYL_PPATH_ = 1;");
      s->flags |= KEL_CODE_PPATH_DROPPED;
    }
    rc = kel55c(ctx);
    if (rc != 0) rc = DSUP_TRACE(rc);
    else pushed = true;
  }
  if (rc == 0 && (rc = kel559(ctx, 0)) != 0) rc = DSUP_TRACE(rc);
  if (rc == 0) rc = walk(ctx, s, &trees);
  if (pushed) {
    const int popped = kel55d(ctx);
    if (rc == 0 && popped != 0) rc = DSUP_TRACE(popped);
  }
  if (rc == 0) {
    if (s->flags & KEL_CODE_AVERAGES) rc = kel_code_finish_bag(ctx, s, trees);
    else if (s->model_kind == KEL_KIND_BOOST) rc = kel_code_finish_gbm(ctx, s);
  }
  if (rc == 0) rc = kel79k(ctx, s, KEL_SK_INTO);
  if (rc == 0) rc = kel79g(ctx, s);
  // Whatever failed, the writer is closed (its output discarded) and the state given back.
  return kel_code_end(s, writer, rc);
}

int kel79b(KelContext *ctx, KelScoreCodeState *p, int32_t id, int32_t b, int32_t *weighted) {
  if (weighted != nullptr) *weighted = 0;
  KelScoreCodeState *s = kel_code_get_struct_ptr(p);
  if (s == nullptr) return DSUP_RAISE(390);
  void *cap = nullptr;
  int rc = kel183(ctx->tree, id, &cap);
  if (rc != 0) return pass(rc);
  auto *node = static_cast<KelNode *>(cap);
  KelNgen *x = nullptr;
  if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
  int32_t rules = 0;
  if ((rc = kel154(node, KEL_SUB_SURROGATES, &rules)) != 0) return DSUP_TRACE(rc);
  void *block = nullptr;
  if ((rc = kel155(node, KEL_SUB_RULES, 0, &block)) != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(390);
  const auto *rule = static_cast<const KelRule *>(block);
  int32_t kind = 0, policy = 0, input = 0, branches = 0, own = 0;
  if ((rc = kel103(rule, &kind, &policy, &input, &branches, &own, nullptr)) < 0) return DSUP_TRACE(rc);
  int32_t raw = 0, order = 0;
  if ((rc = kel655(ctx->variable_set, input, 4, &raw, nullptr, &order)) != 0) return DSUP_TRACE(rc);
  const bool listed = kind == KEL_RULE_NOMINAL || (kind == KEL_RULE_ORDINAL && (order == 0 || order == 2 || order == 4));
  char name[33];
  int32_t nl = 0;
  if ((rc = kel663(ctx->variable_set, input, 32, &nl, name, 0, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  nl = wzstrip(name, nl);
  int32_t n = 0;
  if (kind != KEL_RULE_INTERVAL && (rc = kel_code_get_fmt_length(ctx, input, &n)) != 0) return rc;
  if (own && b == branches) {
    if (rules >= 2) {
      // The surrogates decide first: only what neither the rule nor a surrogate places takes the
      // missing-value branch, so that an observation reaches one leaf of the tree.
      if ((rc = kel_code_surrogate(ctx, s, rules, node, rule, -1)) != 0) return pass(rc);
      xps("IF _BRANCH_ NE %i THEN _BRANCH_ = 0;", b);
      kel_code_end_line(s);
      return 0;
    }
    line(s, "_BRANCH_ = -1;");
    put("IF MISSING( ");
    kel_code_name(name, nl, 0);
    xps(") THEN _BRANCH_ = %i;", b);
    kel_code_end_line(s);
    if (!listed) return 0;
    line(s, "ELSE DO;");
    kel_code_open_level(s);
    if ((rc = kel_code_format(ctx, s, rule)) != 0) return pass(rc);
    xps("IF _SYLFMT_%i NOTIN (", n);
    kel_code_end_line(s);
    kel_code_open_level(s);
    if ((rc = kel_code_rule_other_cat(ctx, s, rule, -1)) != 0) return pass(rc);
    kel_code_end_line(s);
    xps(" ) THEN _BRANCH_ = %i;", b);
    kel_code_end_line(s);
    kel_code_close_level(s);
    kel_code_close_level(s);
    line(s, "END;");
    // The formatted value was computed inside the block only.
    if (s->cache != nullptr) std::memset(s->cache, 0, sizeof(int32_t) * static_cast<size_t>(s->cache_size));
    return 0;
  }
  if ((rc = kel_code_surrogate(ctx, s, rules, node, rule, b)) != 0) return pass(rc);
  double share = 0;
  rc = kel09b(rule, b, 0, &share);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return DSUP_RAISE(387);
  if (!(share > 0)) return 0;
  // The formatted value of the rule's own input, not of a surrogate that shares its temporary.
  if (listed && (rc = kel_code_format(ctx, s, rule)) != 0) return pass(rc);
  line(s, "IF _BRANCH_ LT 0 THEN DO; ");
  kel_code_open_level(s);
  put(" IF MISSING( ");
  kel_code_name(name, nl, 0);
  xps(" ) THEN _BRANCH_ = %i;", b);
  kel_code_end_line(s);
  if (listed) {
    xps("ELSE IF _SYLFMT_%i NOTIN (", n);
    kel_code_end_line(s);
    kel_code_open_level(s);
    if ((rc = kel_code_rule_other_cat(ctx, s, rule, -1)) != 0) return pass(rc);
    kel_code_end_line(s);
    xps(" ) THEN _BRANCH_ = %i;", b);
    kel_code_end_line(s);
    kel_code_close_level(s);
  }
  if (policy == KEL_MV_DISTRIBUTE) {
    if (!(s->flags & KEL_CODE_PBRANCH_DROPPED)) {
      line(s, " DROP _SYL_PBRANCH_;");
      s->flags |= KEL_CODE_PBRANCH_DROPPED;
    }
    line(s, "IF _BRANCH_ GT 0 THEN DO;");
    kel_code_open_level(s);
    xps("_SYL_PBRANCH_ = %.17g;", share);
    kel_code_end_line(s);
    line(s, "_SYL_P_       = 1;");
    line(s, "END; ");
    kel_code_close_level(s);
    if (weighted != nullptr) *weighted = 1;
  }
  put("END; ");
  kel_code_close_level(s);
  return 0;
}
