// Training of a boosted model (syl184): iteration after iteration the trees of the iteration are
// planted, their roots stacked, and they are grown together in one series of data passes; the
// training stops after an iteration none of whose trees split.  The boosting model itself (losses,
// working targets, node values, the iteration sequence) is the tree library's.
#define DSUP_MODULE "sylrday"
#include "kel/boost/kelgbm.h"
#include "kel/data/kelsall.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltask.h"
#include "syl/front/sylfront.h"

namespace {

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// Whether a tree of the iteration starting at plant `first` has more than one leaf.
int iteration_split(KelContext *ctx, int32_t first, int32_t per_iteration, bool *split) {
  *split = false;
  KelTrov *ov = nullptr;
  int rc = kel198(ctx->tree, &ov);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t leaves = ov->leaf_count;
  if (per_iteration == 1) {
    if ((rc = kel962(ctx, nullptr, &leaves)) != 0) return traced(rc);
  } else {
    for (int32_t k = 0; k < per_iteration && leaves <= 1; ++k) {
      if ((rc = kel559(ctx, first + k)) != 0) return traced(rc);
      if ((rc = kel962(ctx, nullptr, &leaves)) != 0) return traced(rc);
    }
  }
  *split = leaves > 1;
  return 0;
}

// The first tree of a one-tree-per-iteration model that stayed a root: its root took its sums in
// the pass that computes the initial value, so from the working target itself rather than from
// the residuals about that value, and its value is the target's own mean again (added on top of
// the initial value, which already is that mean).  The squared-error and two-class initial values
// are the best constant of their loss, so the step of a root alone from them is 0.  A root that
// split keeps its value: only its leaves predict, and they were fitted to the residuals.
int root_only_first_tree(KelContext *ctx, KelTgen *g) {
  if (g->boost_loss != KEL_GBM_LOSS_SQUARED && g->boost_loss != KEL_GBM_LOSS_TWO_CLASS) return 0;
  int rc = kel559(ctx, 0);
  if (rc != 0) return traced(rc);
  KelTrov *ov = nullptr;
  if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
  void *capsule = nullptr;
  if ((rc = kel183(ctx->tree, ov->root_id, &capsule)) != 0) return traced(rc);
  KelNgen *x = nullptr;
  if ((rc = kel160(static_cast<KelNode *>(capsule), &x)) != 0) return traced(rc);
  if (x->ngen_flags & KEL_NGEN_BOOST_FINAL) x->gamma = 0;
  return 0;
}

}  // namespace

int syl184(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelBoostModel *model = nullptr;
  if ((rc = KelGbmAlloc(ctx, &model)) != 0) return traced(rc);
  const int32_t per_iteration = g->trees_per_iteration >= 1 ? g->trees_per_iteration : 1;
  const int32_t wanted = g->requested_plant_count;
  const int32_t iterations = wanted / per_iteration;
  KelForestSampler *sampler = nullptr;
  if (g->stochastic_fraction > 0) {
    rc = KelSallAllocAndInitIfNeeded(ctx, &sampler);
    if (rc != 0 && rc != 1) return traced(rc);
  }
  if ((rc = KelTreeAllocPlants(ctx, wanted, g->model_kind)) != 0) return traced(rc);
  int64_t total_passes = 0;
  for (int32_t i = 0; i < iterations; ++i) {
    for (int32_t p = i * per_iteration; p < (i + 1) * per_iteration; ++p) {
      if (p >= g->plant_count) {
        if ((rc = kel55a(ctx, nullptr)) != 0) return traced(rc);
      } else if ((rc = kel559(ctx, p)) != 0) {
        return traced(rc);
      }
      KelTrov *ov = nullptr;
      if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
      if ((rc = SylTaskNodeStackAdd(ctx, g, ov->root_id, p, nullptr)) != 0) return traced(rc);
    }
    const int32_t first = g->plant_count - per_iteration;
    if (sampler != nullptr && (rc = KelSallInitSampleGbm(sampler, first)) != 0) return traced(rc);
    int64_t passes = 0;
    if ((rc = syl188(ctx, first, per_iteration, nullptr, &passes)) != 0) return traced(rc);
    total_passes += passes;
    bool split = false;
    if ((rc = iteration_split(ctx, first, per_iteration, &split)) != 0) return rc;
    if (!split) {
      if (i == 0 && per_iteration == 1 && (rc = root_only_first_tree(ctx, g)) != 0) return rc;
      break;
    }
  }
  if (total_passes != 0 && !(ctx->run_flags & KEL_RUN_GENERIC)) xpmlog(600, 19, static_cast<long long>(total_passes));
  if ((rc = kel739(ctx, -1)) != 0) return traced(rc);
  if ((rc = kel378(ctx)) != 0) return traced(rc);
  // The finishing step validates and then writes the model-size note itself.
  if (ctx->validation_member.length > 0) return traced(syl580(ctx, 10, dsup_missing(), -1, -1, -1, nullptr));
  return traced(syl583(ctx));
}
