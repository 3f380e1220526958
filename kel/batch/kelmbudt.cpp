// Training entries of the batch run: load the data, grow one tree and assess it; and the
// assessment of a tree that was imported or edited.
#define DSUP_MODULE "kelmbud"
#include "kel/assess/kelgood.h"
#include "kel/data/keldata.h"
#include "kel/grow/kelmbud.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

int train_one_tree(KelContext *ctx) {
  int rc = kel896(ctx);
  // 120 after rows were stored: too few of them to split the root (the load has said so).  The
  // tree is its root, with its statistics computed, and is assessed and given to the results like
  // any other tree.  A 120 before any row was stored (a target without a level) stays a stop.
  bool root_only = false;
  if (rc == 120) {
    KelTrov *ov = nullptr;
    const int got = kel198(ctx->tree, &ov);
    if (got != 0) return DSUP_TRACE(got);
    root_only = !wzmis(ov->train_count) && ov->train_count > 0;
  }
  if (rc != 0 && !root_only) return DSUP_TRACE(rc);  // 1: nothing to load
  KelTgen *g = nullptr;
  rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->model_kind == KEL_KIND_BOOST || g->model_kind == KEL_KIND_RULE_INDUCTION) return DSUP_RAISE(387);
  // Only single trees are grown here; every other kind is grown by the multi-pass engine.
  if (g->model_kind != KEL_KIND_TREE) return DSUP_RAISE(387);
  if (!root_only) {
    rc = kel092(ctx, 0, 0);
    if (rc != 0 && rc != 10 && rc != 120) return DSUP_TRACE(rc);
  }
  rc = kel276(ctx, INT32_MIN);
  if (rc != 0) return DSUP_TRACE(rc);
  return DSUP_TRACE(kel075(ctx, 10, dsup_missing(), nullptr, 0));
}

}  // namespace

int kel991(KelContext *ctx) { return train_one_tree(ctx); }

int kel094(KelContext *ctx) { return train_one_tree(ctx); }

int kel085(KelContext *ctx) {
  KelTrov *ov = nullptr;
  int rc = kel198(ctx->tree, &ov);
  if (rc != 0) return DSUP_TRACE(rc);
  bool sequence = true;
  if (!(ov->overview_flags & KEL_TROV_SEQUENCE_BUILT)) {
    rc = kel276(ctx, INT32_MIN);
    if (rc == 0) rc = kel075(ctx, 10, dsup_missing(), nullptr, 0);
    // A model kind without a subtree sequence (a boosted model) answers 1: no subtree to choose.
    if (rc == 1) sequence = false, rc = 0;
    if (rc != 0) return DSUP_TRACE(rc);
  }
  if (sequence && (rc = kel552(ctx)) != 0) return DSUP_TRACE(rc);
  rc = kel083(ctx);
  return rc == 0 || rc == 1 ? 0 : DSUP_TRACE(rc);
}
