// The gate of every statement of the multi-pass procedure, of every request of the interactive
// component and of every history row of a saved model: it refuses what the engine's state does not
// allow, ends the set-up of a training run (treatment target, conformed parameters, training data
// and model), opens and closes the interactive mode, and finishes a grown single tree.
//
// Initialisation has three states, held in two bits of the context: not begun, interactive mode
// open (SYL_INIT_INTERACTIVE), ended (SYL_INIT_ENDED).
#define DSUP_MODULE "sylmin"
#include <cstring>

#include "kel/frame/kelinit.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"
#include "kel/boost/kelgbm.h"
#include "kel/vars/kelqjdb.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylfront.h"

namespace {

constexpr int32_t kDerivedTargetRole = 17;
constexpr int32_t kIntervalLevel = 2;
constexpr char kDerivedTarget[] = "0_TREAT_Y";
constexpr uint32_t kSequenceBuilt = 0x40;  // overview flag: the subtree sequence exists
constexpr int16_t kTrainNewDepth = 50;     // levels a training statement may add; others 1

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

void note(KelContext *ctx, int number) {
  ++ctx->warning_count;
  if (!(ctx->run_flags & KEL_RUN_GENERIC)) xpmlog(600, number);
}

// Step 6: the model of a training run, once its data are open.
int set_up_model(KelContext *ctx, int32_t state) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  SylRunExtension *x = syl_run_extension(ctx);
  if (g->model_kind == KEL_KIND_BOOST && (ctx->model_flags & SYL_MODEL_READ)) {
    // A boosted model read from a saved model is trained anew.
    if ((rc = KelGbmUnAlloc(ctx, nullptr)) != 0) return traced(rc);
    if ((rc = kel54a(ctx, 0)) != 0) return traced(rc);
    if ((rc = kel55a(ctx, nullptr)) != 0) return traced(rc);
  }
  if (x != nullptr && state == SYL_STATE_INTERACT && (ctx->model_flags & SYL_MODEL_READ) && x->recompute_mode != 1)
    x->recompute_mode = 2;
  rc = syl_min_recompute_train_stats(ctx);
  if (rc == 7) return 7;
  if (rc != 0) return traced(rc);
  if (x != nullptr && x->node_list_count > 0) {
    int32_t kept = 0;
    if ((rc = kel398(ctx, x->node_list_count, x->node_list, &kept)) != 0) return traced(rc);
    x->node_list_count = kept;
    if (kept == 0) {
      vmfree_handler(v_global_gcb_anchor->proc_pool, x->node_list, -1, 0);
      x->node_list = nullptr;
      note(ctx, 143);
    }
  }
  return 0;
}

// Ends the interactive mode or the set-up: the result states.
int end_initialization(KelContext *ctx, int32_t state) {
  ctx->run_flags &= ~SYL_RUN_EDITING;
  if (ctx->model_flags & SYL_INIT_ENDED) return 0;
  bool finish = true;
  if (!(ctx->model_flags & SYL_INIT_INTERACTIVE)) {
    KelTrov *trov = nullptr;
    int rc = kel198(ctx->tree, &trov);
    if (rc != 0) return DSUP_TRACE(rc);
    if (ctx->data_table == nullptr) {
      finish = false;
    } else {
      // A root-only tree is trained first; a penalised-regression model, which has no nodes, only
      // when it has no fit yet (one read with the saved model is kept).
      KelTgen *g = nullptr;
      if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
      void *fitted = nullptr;
      const bool plr_fitted = g->model_kind == KEL_KIND_PLR && kel183(ctx->tree, KEL_SLOT_PLR, &fitted) == 0 &&
                              fitted != nullptr;
      if (trov->node_count <= 1 && !plr_fitted) {
        if ((rc = kel554(ctx)) != 0) return traced(rc);
        rc = syl191(ctx, 10, -1);
        if (rc != 0 && rc != 1) return traced(rc);
      }
      if (state == SYL_STATE_ASSESS || (trov->overview_flags & kSequenceBuilt)) finish = false;
    }
  } else if (state == SYL_STATE_ASSESS) {
    finish = false;
  }
  if (finish) {
    KelTgen *g = nullptr;
    int rc = kel550(ctx->tgen, &g);
    if (rc != 0) return DSUP_TRACE(rc);
    if (g->model_kind == KEL_KIND_OPTION_TREE || g->model_kind == KEL_KIND_TREE) {
      rc = syl580(ctx, 10, v_global_gcb_anchor->missing, -1, -1, -1, nullptr);
      if (rc != 0) return traced(rc);
    }
  }
  ctx->model_flags = (ctx->model_flags & ~SYL_INIT_INTERACTIVE) | SYL_INIT_ENDED;
  return 0;
}

int edit(KelContext *ctx, int32_t state) {
  ctx->run_flags |= SYL_RUN_EDITING;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  g->maximum_new_depth = state == SYL_STATE_TRAIN ? kTrainNewDepth : 1;
  return 0;
}

}  // namespace

int syl_min_end_initialization(KelContext *ctx) {
  int32_t treatment = 0;
  int rc = syl642(ctx, &treatment);
  if (rc < 0) return DSUP_TRACE(rc);
  int32_t v = 0;
  if (treatment && kel653(ctx->variable_set, kDerivedTargetRole, &v) != 0) {
    // The derived target of a treatment model: added once.
    if ((rc = kel760(ctx, 1)) != 0) return traced(rc);
    if ((rc = kel674(ctx->variable_set, 9, kDerivedTarget, &v)) != 0) return traced(rc);
    if ((rc = kel687(ctx->variable_set, v, kDerivedTargetRole)) > 1) return traced(rc);
    if ((rc = kel688(ctx->variable_set, v, kIntervalLevel)) > 1) return traced(rc);
  }
  // Without any variable there is nothing to conform yet; the statement finds out what it lacks
  // (the training data, its variables) by itself.
  if (!(ctx->model_flags & SYL_MODEL_CONFORMED) && ctx->variable_set != nullptr && (rc = kel433(ctx)) != 0)
    return traced(rc);
  return 0;
}

int kel308(KelContext *ctx, void *, int64_t state64) {
  const int32_t state = static_cast<int32_t>(state64);
  if (state < SYL_STATE_DECLARE) return 0;
  if (state <= SYL_STATE_DECLARE_LAST) return (ctx->model_flags & SYL_INIT_BEGUN) ? 188 : 0;
  if ((ctx->run_flags & SYL_RUN_LOCKED) && state != SYL_STATE_SAVE) return 196;
  const bool begun = (ctx->model_flags & SYL_INIT_BEGUN) != 0;
  int rc;
  if (!begun && (rc = syl_min_end_initialization(ctx)) != 0) return rc;
  bool opened = false;
  if (ctx->data_table == nullptr && state == SYL_STATE_INTERACT) {
    if (ctx->training_member.length <= 0) return 198;
    // The opener takes the member as a 16-bit length and 32 characters.
    char member[34];
    std::memcpy(member, &ctx->training_member.length, 2);
    std::memcpy(member + 2, ctx->training_member.text, 32);
    int status = 0;
    if ((rc = kel893(ctx, ctx->training_libref, member, &ctx->data_table, &status)) != 0) return traced(rc);
    opened = ctx->data_table != nullptr;
  }
  if ((!begun && ctx->data_table != nullptr) || opened) {
    if ((rc = set_up_model(ctx, state)) != 0) return rc;
  }
  if (ctx->run_flags & SYL_RUN_LOCKED) return 0;
  if (state == SYL_STATE_MACRO && begun) return 0;
  if (state == SYL_STATE_CVLAMBDA) {
    ctx->model_flags = (ctx->model_flags & ~SYL_INIT_ENDED) | SYL_INIT_INTERACTIVE;
    ctx->run_flags |= SYL_RUN_EDITING;
    return 0;
  }
  if (state < SYL_STATE_ASSESS) {
    if (ctx->model_flags & SYL_INIT_INTERACTIVE) {
      if (state == SYL_STATE_INTERACT) {
        note(ctx, 160);
        return 160;
      }
      return edit(ctx, state);
    }
    if (state != SYL_STATE_INTERACT) return 191;
    if (ctx->data_table == nullptr) return DSUP_RAISE(261);
    ctx->model_flags = (ctx->model_flags & ~SYL_INIT_ENDED) | SYL_INIT_INTERACTIVE;
    return edit(ctx, state);
  }
  return end_initialization(ctx, state);
}

int kel309(KelContext *, void *, int64_t) { return DSUP_RAISE(387); }
