// The batch tree procedure: its phase sequence and the end of its step.
#define DSUP_MODULE "kelmain"
#include "kel/kel.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltrov.h"

int kel_main_exit_status(int code) {
  int64_t m = code < 0 ? -static_cast<int64_t>(code) : code;
  if (m < 256) {
    switch (m) {
      case 0: case 120: case 137: return 0;
      case 7: case 114: return 1008;
      case 166: return 3000;
      default: return 1012;
    }
  }
  switch (m) {
    case 261: return 1008;
    case 316: case 320: return 9999;
    case 374: return 1016;
    case 425: return 3000;
    default: return 1012;
  }
}

void kel_main_exit(int code, int64_t count) {
  if (code < 0) {
    xprrlog(0, VEK_COND_TRACE);
  } else if (code > 165) {
    xprrlog(0, VEK_COND_BASE | (static_cast<uint32_t>(code) & 0x7FF));
  }
  xexit(kel_main_exit_status(code), count);
  // xexit ends the step; a host that came back would find nothing more to run.
  __builtin_trap();
}

int64_t kel_main_leaf_count(KelContext *ctx) {
  if (ctx == nullptr || ctx->tgen == nullptr) return 0;
  int64_t n = 0;
  KelTrov *trov = nullptr;
  if (ctx->tree != nullptr) {
    // The overview is read quietly: a failure here only means there is no count to report.
    int hold = wrholds(1);
    int rc = kel198(ctx->tree, &trov);
    wrholds(hold);
    if (rc != 0) trov = nullptr;
  }
  if (trov != nullptr) {
    if (trov->selected_leaves > 0) n = trov->selected_leaves;
    else if (trov->leaf_count > 0) n = trov->leaf_count;
  }
  const KelTgen *t = ctx->tgen;
  if (t->model_kind == KEL_KIND_RULE_INDUCTION && t->plant_count > 0) n += t->plant_count - 1;
  return n;
}

void kel_main_close_exit(KelContext *ctx, int code) {
  int64_t n = code <= 165 ? kel_main_leaf_count(ctx) : 0;
  if (ctx != nullptr) {
    int rc = kel741(ctx);
    if (rc != 0 && code == 0) code = rc;  // a failed release is not reported as success
  }
  kel_main_exit(code, n);
}

// The road of one run, a numbered phase at a time.  A phase that fails ends the step with its
// code, the run context and everything it holds released (kel_main_close_exit).
int vekkel() {
  KelContext *ctx = nullptr;
  bool imported = false;
  int declared = 0;
  int rc;

  // 1. Run context: the host's output channels, then the context that owns the run's memory.
  xinit();
  rc = kel740(&ctx);
  if (rc != 0) kel_main_exit(DSUP_TRACE(rc), 0);
  ctx->run_flags |= KEL_RUN_BATCH;

#define PHASE(call)                                 \
  do {                                              \
    rc = (call);                                    \
    if (rc != 0) kel_main_close_exit(ctx, DSUP_TRACE(rc)); \
  } while (0)

  // 2. Statements: the subtree sequence assessed with the priors unless a statement says
  // otherwise; the parser runs and the PROC statement decides between importing a tree and
  // growing one.
  PHASE(kel717(ctx, KEL_F1_SEQ_PRIORS));
  rc = kel013(ctx, &declared);
  // 3. Import (a catalog entry, or a saved model pruned as it was saved) or set-up of a new tree.
  if (rc == 1) {
    imported = true;
    if (ctx->run_flags & KEL_RUN_CATALOG_IMPORT) PHASE(kel786(ctx));
    else PHASE(kel310(ctx, ctx->intree_table, 1));
    PHASE(kel_main_wrap_prune(ctx));
  } else if (rc == 0) {
    PHASE(kel716(ctx, 71, static_cast<double>(declared)));
  } else {
    kel_main_close_exit(ctx, DSUP_TRACE(rc));
  }
  // 4. Variables: the statements applied to the parameters and the variable set, the catalog's
  // metadata taken in.
  PHASE(kel011(ctx));
  if (!(ctx->run_flags & KEL_RUN_CATALOG_IMPORT)) PHASE(kel892(ctx, 1));
  // 5. Decisions and priors.
  PHASE(kel012(ctx));
  // 6. Conformance of the parameters to the data.
  PHASE(kel433(ctx));
  KelTgen *tgen = nullptr;
  PHASE(kel550(ctx->tgen, &tgen));
  KelTrov *trov = nullptr;
  PHASE(kel198(ctx->tree, &trov));
  // 7. Assessment of an imported tree of more than its root; INITONLY saves the model as it is.
  if (imported && trov->node_count > 1) PHASE(kel085(ctx));
  if (ctx->run_flags & KEL_RUN_INITONLY) kel_main_close_exit(ctx, DSUP_TRACE(kel954(ctx, ctx->model_writer)));
  // Without training data the run goes on to validation and results.
  if (ctx->data_table == nullptr) {
    if (ctx->validation_table != nullptr) PHASE(kel081(ctx, 1));
    kel_main_close_exit(ctx, DSUP_TRACE(kel_main_result(ctx)));
  }
  // 8. Mapping of the training data onto the variables.
  PHASE(kel895(ctx));
  // 9. Growing: the data loaded, the tree grown and assessed (its sections timed for OUTTIME=).
  if (ctx->run_flags & KEL_RUN_OUTTIME) PHASE(kel078(ctx, &ctx->timing_block, ctx->outtime_table));
  PHASE(kel991(ctx));
  // Bagging ends here; a boosted model ends with its saved model; rule induction with its saved
  // model, its rules and its scores.
  switch (tgen->model_kind) {
    case KEL_KIND_BAGGING:
      kel_main_close_exit(ctx, 0);
    case KEL_KIND_BOOST:
      kel_main_close_exit(ctx, DSUP_TRACE(kel954(ctx, ctx->model_writer)));
    case KEL_KIND_RULE_INDUCTION:
      PHASE(kel954(ctx, ctx->model_writer));
      PHASE(kel_main_wrap_describe(ctx));
      kel_main_close_exit(ctx, DSUP_TRACE(kel_main_wrap_score(ctx)));
    default:
      break;
  }
  // 10. Validation.
  if (ctx->validation_table != nullptr) PHASE(kel081(ctx, 1));
  // 11. Results: code, scores, tables, the saved model; the data and the grown model released.
  PHASE(kel_main_result(ctx));
  if (ctx->run_flags & KEL_RUN_OUTTIME) PHASE(kel079(ctx, &ctx->timing_block));
  // 12. The end of the step: the context released, the code mapped to the host's exit status.
  kel_main_close_exit(ctx, 0);
#undef PHASE
}
