// Scoring one observation with a grouping forest: for every group score variable the observation
// descends the tree of that variable's input, and the leaf it reaches gives the group's number
// (missing when a missing value spreads it over several leaves); with group dummies on, the dummy
// of every reached leaf takes the observation's share of it.  With the GLM over the leaves fitted,
// its probability of the event is the observation's prediction.  Also the grouping kinds' part of
// the scoring context: whether a fitted leaf model gives them target statistics, and their leaf
// buffers.
#define DSUP_MODULE "sylsco"
#include <cstring>

#include "kel/assess/kelv2p.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "syl/tasks/sylglm.h"
#include "syl/tasks/sylglmif.h"
#include "syl/front/sylscbag.h"

namespace {
constexpr int32_t kLeafModelSlot = -14;  // the GLM over the leaves of a grouping model

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// The leaf number of a reached leaf of the current plant.
int leaf_number(KelContext *ctx, int32_t id, int32_t *number) {
  void *cap = nullptr;
  int rc = KelTreeGetCapPtr(ctx->tree, id, -1, &cap);
  if (rc != 0 || cap == nullptr) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(323);
  KelNgen *x = nullptr;
  if ((rc = kel160(static_cast<KelNode *>(cap), &x)) != 0) return DSUP_TRACE(rc);
  *number = x->leaf_number;
  return 0;
}

// The dummy of a group's leaf (numbered from 1) gets a value; a leaf outside the group's dummies
// is refused rather than written beside them.
int set_dummy(KelScoreContext *s, const KelScoreGroup &group, int32_t number, double value) {
  const int32_t at = group.offset + number - 1;
  if (number < 1 || number > group.groups || at < 0 || at >= s->group_dummy_count) return DSUP_RAISE(323);
  s->group_dummies[at] = value;
  return 0;
}

int score_groups(KelContext *ctx, SylScoreContext *sc, KelScoreContext *s, const double *v) {
  const bool dummies = s->group_dummies != nullptr && s->group_dummy_count > 0;
  if (dummies) std::memset(s->group_dummies, 0, sizeof(double) * static_cast<size_t>(s->group_dummy_count));
  void *map = nullptr;
  int rc = kel196(ctx->tree, KEL_SLOT_VARIABLE_MAP, &map);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || map == nullptr) return DSUP_RAISE(318);
  for (int32_t i = 1; i <= s->group_count; ++i) {
    KelScoreGroup &group = s->groups[i - 1];
    group.group_value = dsup_missing();
    int32_t input = 0, plant = -1;
    if ((rc = kel86h(s, i, &input, nullptr, nullptr)) != 0) return traced(rc);
    if ((rc = kelv05(map, input, &plant, nullptr)) != 0) return traced(rc);
    if (plant < 0) continue;
    if ((rc = kel559(ctx, plant)) != 0) return DSUP_TRACE(rc);
    int32_t reached = 0;
    if ((rc = kel878(ctx, v, 0, nullptr, sc->leaf_capacity, sc->leaf_ids, sc->leaf_weights, &reached)) != 0)
      return traced(rc);
    if (reached < 1 || (reached > 1 && !dummies)) continue;
    // A node where the observation cannot be routed further (a rule without a branch for its
    // value) is no group: it gets no number and no dummy.
    int32_t number = 0;
    if ((rc = leaf_number(ctx, sc->leaf_ids[0], &number)) != 0) return rc;
    if (reached == 1) {
      if (number < 1) continue;
      group.group_value = number;
      if (dummies && (rc = set_dummy(s, group, number, 1.0)) != 0) return rc;
      continue;
    }
    // Spread over several leaves: each reached leaf's dummy takes its share.
    for (int32_t k = 0; k < reached; ++k) {
      if (k > 0 && (rc = leaf_number(ctx, sc->leaf_ids[k], &number)) != 0) return rc;
      if (number >= 1 && (rc = set_dummy(s, group, number, sc->leaf_weights[k])) != 0) return rc;
    }
  }
  return 0;
}

// The predictions of a fitted GLM over the leaves: the event gets the model's probability, the
// other level of a binary target the rest (more levels share it evenly).
int glm_predictions(SylScoreContext *sc, KelScoreContext *s, const double *v) {
  SylGlmLeafModel *m = syl_glm_get_struct_ptr(sc->leaf_model);
  if (m == nullptr) return DSUP_RAISE(390);
  double p = 0;
  int rc = syl776(m, v, 0, sc->leaf_ids, sc->leaf_weights, nullptr, nullptr, &p);
  if (rc != 0) return traced(rc);
  const int32_t levels = s->level_count;
  if (levels < 2 || m->event_index < 0 || m->event_index >= levels) return DSUP_RAISE(318);
  const double rest = (1.0 - p) / (levels - 1);
  double *arrays[2] = {kel_score_piece<double>(s, KEL_ST_POSTERIORS), kel_score_piece<double>(s, KEL_ST_RAW_PROPORTIONS)};
  for (double *a : arrays) {
    if (a == nullptr) continue;
    for (int32_t l = 0; l < levels; ++l) a[l] = l == m->event_index ? p : rest;
  }
  return 0;
}

}  // namespace

int syl_score_grouping_number(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if ((rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
  // A tree re-grown below a node (SPLIT) keeps the numbers of its leaves from before: every tree is
  // numbered again.
  for (int32_t p = 0; p < g->plant_count && rc == 0; ++p) {
    KelTrov *ov = nullptr;
    if ((rc = kel559(ctx, p)) != 0 || (rc = kel198(ctx->tree, &ov)) != 0) break;
    int32_t made = 0;
    if (ov->root_id <= 0 || kel185(ctx->tree, ov->root_id, p, &made) != 0 || !made) continue;  // never planted
    ov->overview_flags |= KEL_TROV_NUMBERING_STALE;
    rc = kel962(ctx, nullptr, nullptr);
  }
  const int back = kel55d(ctx);
  if (rc != 0) return traced(rc);
  return back != 0 ? DSUP_TRACE(back) : 0;
}

int syl_score_grouping_do(KelContext *ctx, SylScoreContext *sc, KelScoreContext *s, const double *v) {
  if (syl_score_get_s_ptr(sc) == nullptr) return -390;
  int rc = kel55c(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = score_groups(ctx, sc, s, v);
  if (rc == 0 && (sc->flags & SYL_SC_TARGET_STATS) && sc->leaf_model != nullptr) rc = glm_predictions(sc, s, v);
  const int back = kel55d(ctx);
  if (rc != 0) return rc;
  return back != 0 ? DSUP_TRACE(back) : 0;
}

int syl_score_grouping_init(KelContext *ctx, SylScoreContext *sc) {
  sc->flags |= SYL_SC_GROUPING;
  int rc = syl_score_grouping_number(ctx);
  if (rc != 0) return rc;
  // Target statistics only from a fitted leaf model; without one the scores are the groups.
  int32_t present = 0;
  if ((rc = kel185(ctx->tree, kLeafModelSlot, -1, &present)) < 0) return DSUP_TRACE(rc);
  SylGlmLeafModel *model = nullptr;
  if (rc == 0 && present) {
    if ((rc = syl768(ctx, &model)) < 0) return traced(rc);
    if (rc != 0) model = nullptr;
  }
  if (model == nullptr && sc->model_kind == KEL_KIND_WOE_GROUPING) {
    if ((rc = syl764(ctx, &model)) != 0) return traced(rc);
    if ((rc = syl775(model)) != 0) return traced(rc);
  } else if (model != nullptr && sc->model_kind == KEL_KIND_WOE_GROUPING) {
    int32_t ready = 0;
    if ((rc = syl761(model, &ready)) < 0) return traced(rc);
    if (!ready) return DSUP_RAISE(320);
  }
  int32_t fitted = 0;
  if (model != nullptr && (rc = syl760(model, &fitted)) < 0) return traced(rc);
  sc->leaf_model = model;
  if (!fitted) sc->flags &= ~SYL_SC_TARGET_STATS;
  return 0;
}
