// Getters of the coded settings of the tree-generation block.
#define DSUP_MODULE "kelinit"
#include "kel/frame/kelinit.h"

#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

constexpr int32_t POLICY_UNSET = 10;
constexpr uint32_t SEQ_GROUP = KEL_F1_SEQWITHTRAIN | KEL_F1_SEQWITHVALID | KEL_F1_SEQ_THIRD;
constexpr uint32_t TROV_ASSESSMENT = 0x370;  // the overview's assessment bits

int fetch(KelContext *ctx, KelTgen **g) {
  int rc = kel550(ctx->tgen, g);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// The tree overview's assessment is no longer valid.
int invalidate_assessment(KelContext *ctx) {
  if (ctx->tree == nullptr) return 0;
  KelTrov *v = nullptr;
  int rc = kel198(ctx->tree, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  v->overview_flags &= ~TROV_ASSESSMENT;
  return 0;
}

}  // namespace

int kel438(KelContext *ctx, int32_t *policy) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t v = g->missing_policy;
  int result = 0;
  if (v == POLICY_UNSET) {
    result = 1;
    if (g->flag_word1 & KEL_F1_EXCLUDEMISS) v = 4;
    else if (ctx->front_end_mode == 6) v = 1;
    else if (g->model_kind == KEL_KIND_GROUPING_FOREST || g->model_kind == KEL_KIND_WOE_GROUPING) v = 8;
    else v = 2;
  }
  if (policy != nullptr) *policy = v;
  return result;
}

int kel717(KelContext *ctx, uint32_t b) {
  if (b == 0) return 0;
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  const uint32_t seq = b & SEQ_GROUP;
  if (seq != 0 && (seq & (seq - 1)) != 0) return DSUP_RAISE(166);
  bool changed = false;
  if (seq != 0) {
    const uint32_t others = SEQ_GROUP & ~seq;
    if (g->flag_word1 & others) changed = true;
    g->flag_word1 &= ~others;
  }
  if ((b & KEL_F1_SEQ_PRIORS) && (g->flag_word3 & (KEL_F3_PRIORS_EQUAL | KEL_F3_PRIORS_EXPLICIT)) &&
      !(g->flag_word1 & KEL_F1_SEQ_PRIORS))
    changed = true;
  if (changed && (rc = invalidate_assessment(ctx)) != 0) return rc;
  if (b & KEL_F1_USEVARONCE) g->variable_reuse_limit = 0;
  g->flag_word1 |= b;
  if (b == KEL_F1_USEVARONCE || b == KEL_F1_GROWTH_OPTION) {
    g->flag_word3 |= KEL_F3_GROWTH_CHANGED;
    if (ctx->run_flags & KEL_RUN_EDIT_HISTORY) ++g->growth_change_count;
  }
  return 0;
}

int kel718(KelContext *ctx, uint32_t b) {
  if (b == 0) return 0;
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if ((b & KEL_F1_USEVARONCE) && (g->flag_word1 & KEL_F1_USEVARONCE)) g->variable_reuse_limit = -1.0;
  if (!(b & (SEQ_GROUP | KEL_F1_SEQ_PRIORS))) {
    g->flag_word1 &= ~b;
    return 0;
  }
  if ((g->flag_word1 & b) && (rc = invalidate_assessment(ctx)) != 0) return rc;
  g->flag_word1 &= ~b;
  if (b & KEL_F1_SEQWITHTRAIN) g->flag_word1 |= KEL_F1_SEQWITHVALID;
  if (b & (KEL_F1_SEQWITHVALID | KEL_F1_SEQ_THIRD)) g->flag_word1 |= KEL_F1_SEQWITHTRAIN;
  return 0;
}

int kel71a(KelContext *ctx, uint32_t b) {
  if (b == 0) return 0;
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if ((b & 0x3) == 0x3) return DSUP_RAISE(166);
  if (b & 0x2) g->flag_word5 &= ~0x1u;
  if (b & 0x1) g->flag_word5 &= ~0x2u;
  if (b & KEL_F5_UNLIMITED_REUSE) g->variable_reuse_limit = 0x1p1022;
  g->flag_word5 |= b;
  return 0;
}

int kel71b(KelContext *ctx, uint32_t b) {
  if (b == 0) return 0;
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if ((b & KEL_F5_UNLIMITED_REUSE) && (g->flag_word1 & KEL_F1_INPUTS)) g->variable_reuse_limit = -1.0;
  g->flag_word5 &= ~b;
  return 0;
}
