// Getters of the coded settings of the tree-generation block.
#define DSUP_MODULE "kelinit"
#include "kel/frame/kelinit.h"

#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"

namespace {

constexpr int32_t POLICY_UNSET = 10;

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
