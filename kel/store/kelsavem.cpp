// The whole-model save: every record group of the current model through one writer, in the order
// that the model reader relies on.
#define DSUP_MODULE "kelsavem"
#include "kel/store/kelstore.h"
#include "kel/store/kelsavei.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

constexpr uint64_t kModelConformed = 0x2;
constexpr uint64_t kModelIntervalAnalysis = 0x2000000;
constexpr uint32_t kF5CrossValidation = 0x4;
constexpr uint32_t kF3CvTreesAsPlants = 0x40000000;
constexpr uint32_t kTrovSequencePresent = 0x40;

// Codes above 3 pass up without a traceback entry.
int pass(int rc) { return rc > 3 ? rc : DSUP_TRACE(rc); }

}  // namespace

int kel_save_slot(KelTree *tree, int32_t id, void **capsule) {
  *capsule = nullptr;
  int32_t present = 0;
  int rc = kel185(tree, id, -1, &present);
  if (rc == 1 || (rc == 0 && present == 0)) return 1;
  if (rc != 0) return DSUP_TRACE(rc);
  return DSUP_TRACE(kel183(tree, id, capsule));
}

namespace {

int save(KelContext *ctx, KelModelWriter *writer);

}  // namespace

int kel954(KelContext *ctx, KelModelWriter *writer) {
  const int rc = save(ctx, writer);
  if (rc == 0 && writer != nullptr && ctx != nullptr && writer == ctx->model_writer) ctx->run_flags |= KEL_RUN_MODEL_SAVED;
  return rc;
}

namespace {

int save(KelContext *ctx, KelModelWriter *writer) {
  if (writer == nullptr) return 0;
  if (!kel_save_tagged(writer, KEL_WRITER_TAG)) return DSUP_RAISE(342);
  if (ctx == nullptr || !(ctx->model_flags & kModelConformed)) return DSUP_RAISE(316);
  KelModelWriter *w = writer;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t version = kel_save_version(ctx);
  if ((rc = kel95b(w, version)) != 0) return pass(rc);
  if ((rc = kel959(ctx, w)) != 0) return pass(rc);
  if ((rc = kel_save_user_decisions(ctx)) < 0) return DSUP_TRACE(rc);
  if (rc == 0 && (rc = kel932(w, ctx->variable_set, &ctx->decision_table_name, &ctx->decision_table_label)) != 0)
    return pass(rc);
  if ((rc = kel955(w, ctx->variable_set)) != 0) return pass(rc);
  if ((rc = kel_save_var_sets(ctx, w)) != 0) return pass(rc);
  if ((rc = kel947(ctx, w)) != 0) return pass(rc);

  // The target descriptor: a boosted model keeps the class target that its working target
  // replaced in slot -11; every other model has its descriptor in slot -3.
  void *target = nullptr;
  rc = kel_save_slot(ctx->tree, -11, &target);
  if (rc == 1) rc = kel_save_slot(ctx->tree, -3, &target);
  if (rc < 0) return DSUP_TRACE(rc);
  if (ctx->model_flags & kModelIntervalAnalysis) {
    const int32_t decisions = kel_save_decision_count(g);
    rc = kel948(ctx, w, ctx->variable_set, target, decisions, g);
  } else {
    rc = kel949(ctx, w, ctx->variable_set, target, g, 1);
  }
  if (rc != 0) return pass(rc);
  if ((rc = kel956(w, ctx->tree)) != 0) return pass(rc);
  if (g->model_kind == KEL_KIND_PLR) {
    if ((rc = kel_save_plr_store(ctx, w)) != 0) return pass(rc);
    return pass(kel939(ctx, w));
  }
  if (target == nullptr) return 0;
  if ((rc = kel925(ctx, w)) != 0) return pass(rc);
  if (g->model_kind == KEL_KIND_BOOST && version >= 10 && (rc = KelSaveParamBoost(ctx, w)) != 0) return pass(rc);
  KelTrov *overview = nullptr;
  if ((rc = kel198(ctx->tree, &overview)) != 0) return DSUP_TRACE(rc);
  if (overview->node_count <= 0) return 0;
  w->next_id = g->largest_id + 1;
  if ((rc = kel939(ctx, w)) != 0) return pass(rc);
  const bool cv_as_plants = (g->flag_word3 & kF3CvTreesAsPlants) != 0;
  for (int32_t i = 0; i < g->plant_count; ++i) {
    if (i == 1 && cv_as_plants && (rc = kel_save_cv(ctx, w)) != 0) return pass(rc);
    if ((rc = kel179(ctx->tree, i)) != 0) return DSUP_TRACE(rc);
    // Every node of the plant, pruned ones too: a node keeps its children, and the subtree
    // sequence group selects the saved subtree again when the model is read.
    int32_t id = 0;
    do {
      KelNode *node = nullptr;
      if ((rc = kel540(ctx->tree, id, KEL_WALK_IN, KEL_WALK_ALL, &id, &node, nullptr)) != 0) return DSUP_TRACE(rc);
      if (id != 0 && (rc = kel945(ctx, w, id, node, 3, nullptr)) != 0) return pass(rc);
    } while (id != 0);
  }
  if (g->plant_count == 1 && (g->flag_word5 & kF5CrossValidation) && !cv_as_plants &&
      (rc = kel_save_cv(ctx, w)) != 0)
    return pass(rc);
  if (g->model_kind == KEL_KIND_BOOST && (rc = KelSaveGbmFit(ctx, w)) != 0) return pass(rc);
  if ((rc = kel179(ctx->tree, 0)) != 0) return DSUP_TRACE(rc);
  void *sequence = nullptr;
  rc = kel_save_slot(ctx->tree, -1, &sequence);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0) {
    if ((rc = kel198(ctx->tree, &overview)) != 0) return DSUP_TRACE(rc);
    if ((overview->overview_flags & kTrovSequencePresent) && (rc = kel952(ctx, w, sequence)) != 0) return pass(rc);
  }
  return 0;
}

}  // namespace
