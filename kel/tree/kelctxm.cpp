// Context members: the rule memories.  The split search's memory (primary_rules), the node
// models' (model_rules) and a caller's own are created here or grown in place; a block already
// large enough is kept with its recorded length.
#define DSUP_MODULE "kelctx"
#include <algorithm>

#include "kel/frame/kelparm.h"
#include "kel/rules/kelmemr.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"

namespace {

int read_parm(KelContext *ctx, int id, int32_t *out) {
  double v = 0;
  int rc = kel_parm_get(ctx, id, &v);
  if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
  *out = static_cast<int32_t>(v);
  return 0;
}

// The number of input variables (roles 14, 15 and 16); 0 without a variable set.
int input_count(KelContext *ctx, int32_t *out) {
  *out = 0;
  if (ctx->variable_set == nullptr) return 0;
  int rc = kel662(ctx->variable_set, out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

}  // namespace

int kel744(KelContext *ctx, int32_t kind, int32_t first, int32_t second, KelMemr **slot) {
  if (ctx == nullptr) return DSUP_RAISE(388);
  if (kind < 0 || kind > 2) return DSUP_RAISE(323);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);

  // Width: the branches a rule may have.
  int32_t W = 0;
  if (kind != 2) {
    if ((rc = read_parm(ctx, 20, &W)) != 0) return rc;
    if (ctx->variable_set != nullptr) {
      int32_t per_input = 0;
      rc = kelv48(ctx->variable_set, &per_input);
      if (rc != 0) return DSUP_TRACE(rc);
      W = std::max(W, per_input);
    }
  } else {
    W = g->node_model_branches;
  }

  // Rule count H and extra (surrogate) count L.
  int32_t H = 0, L = 0;
  if (kind == 0) {
    if ((rc = read_parm(ctx, 30, &H)) != 0) return rc;
    if ((rc = read_parm(ctx, 31, &L)) != 0) return rc;
    if (g->model_kind == KEL_KIND_OPTION_TREE) {
      for (int32_t v : g->rule_vector) H = std::max(H, v);
      if (g->option_tree_32 < 1.0) {
        int32_t inputs = 0;
        if ((rc = input_count(ctx, &inputs)) != 0) return rc;
        H = std::min(H + 10, inputs);
      }
    }
  } else if (kind == 1) {
    if ((rc = input_count(ctx, &H)) != 0) return rc;
  } else {
    H = g->node_model_inputs;
  }
  W = std::max<int32_t>(W, g->largest_rule_branches);

  int64_t bytes = 0;
  rc = kel971(ctx, W, std::max(L, H), INT32_MIN, INT32_MIN, &bytes);
  if (rc != 0) return DSUP_TRACE(rc);

  KelMemr **where = slot != nullptr ? slot : kind == 2 ? &ctx->model_rules : &ctx->primary_rules;
  KelMemr *m = *where;
  void *block;
  if (m != nullptr) {
    const auto held = static_cast<int64_t>(m->header.byte_length);
    if (bytes < held) {
      bytes = held;
      block = m;
    } else {
      block = xmrealc(v_global_gcb_anchor->proc_pool, m, held, bytes, VEK_PROC_POOL_FLAGS);
      if (block == nullptr) return DSUP_NOMEM(bytes);
      *where = static_cast<KelMemr *>(block);
    }
  } else {
    block = dsup_alloc(bytes);
    if (block == nullptr) return DSUP_NOMEM(bytes);
  }
  rc = kel979(block, ctx, W, H, L, kind == 1 ? 1 : 0, first, second, INT32_MIN, INT32_MIN, bytes);
  if (rc != 0) {
    // A new block that could not be set up is not kept; a grown one stays with its owner.
    if (m == nullptr) dsup_free(block);
    return DSUP_TRACE(rc);
  }
  *where = static_cast<KelMemr *>(block);
  return 0;
}
