// Scoring one observation with a WOE-group model (model kind 7): the leaf model scores every group
// at once; each group score variable gets its group's weight of evidence and, when the observation
// reaches one leaf, the leaf's number; with group dummies on, the dummy of every reached leaf takes
// the observation's share of it (one leaf: 1.0).
#define DSUP_MODULE "sylsco"
#include "syl/front/sylscwoe.h"

#include <cstring>

#include "dsup/dsup.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "syl/front/sylscbag.h"
#include "syl/tasks/sylglm.h"

namespace {

constexpr int32_t kUnset = INT32_MIN;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

int leaf_number(KelContext *ctx, int32_t id, int32_t *number) {
  void *cap = nullptr;
  int rc = KelTreeGetCapPtr(ctx->tree, id, -1, &cap);
  if (rc != 0 || cap == nullptr) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(323);
  KelNgen *x = nullptr;
  if ((rc = kel160(static_cast<KelNode *>(cap), &x)) != 0) return DSUP_TRACE(rc);
  *number = x->leaf_number;
  return 0;
}

// The dummy of a group's leaf (numbered from 1); a leaf outside the group's dummies is refused.
int set_dummy(KelScoreContext *s, const KelScoreGroup &group, int32_t number, double value) {
  const int32_t at = group.offset + number - 1;
  if (number < 1 || number > group.groups || at < 0 || at >= s->group_dummy_count) return DSUP_RAISE(323);
  s->group_dummies[at] = value;
  return 0;
}

// A group whose observation spreads over several leaves: each reached leaf's dummy takes its share.
int spread_dummies(KelContext *ctx, SylScoreContext *sc, KelScoreContext *s, const KelScoreGroup &group, int32_t plant,
                   const double *v) {
  int rc = kel559(ctx, plant);
  if (rc != 0) return traced(rc);
  int32_t reached = 0;
  if ((rc = kel878(ctx, v, 0, nullptr, sc->leaf_capacity, sc->leaf_ids, sc->leaf_weights, &reached)) != 0)
    return traced(rc);
  for (int32_t k = 0; k < reached; ++k) {
    int32_t number = 0;
    if ((rc = leaf_number(ctx, sc->leaf_ids[k], &number)) != 0) return rc;
    if ((rc = set_dummy(s, group, number, sc->leaf_weights[k])) != 0) return rc;
  }
  return 0;
}

int score_groups(KelContext *ctx, SylScoreContext *sc, KelScoreContext *s, const double *v, int32_t *leaves,
                 double *values) {
  SylGlmLeafModel *m = sc->leaf_model;
  const bool dummies = s->group_dummies != nullptr && s->group_dummy_count > 0;
  if (dummies) std::memset(s->group_dummies, 0, sizeof(double) * static_cast<size_t>(s->group_dummy_count));
  int rc = syl776(m, v, 0, sc->leaf_ids, sc->leaf_weights, leaves, values, nullptr);
  if (rc != 0) return traced(rc);
  for (int32_t i = 1; i <= s->group_count; ++i) {
    KelScoreGroup &group = s->groups[i - 1];
    group.group_value = dsup_missing();
    group.woe = dsup_missing();
    int32_t input = 0, position = kUnset, plant = -1, count = 0;
    if ((rc = kel86h(s, i, &input, nullptr, nullptr)) != 0) return traced(rc);
    rc = syl769(m, input, &position, &plant, &count, nullptr, nullptr, nullptr);
    if (rc == 1) continue;
    if (rc != 0) return traced(rc);
    group.woe = values[position];
    const int32_t id = leaves[position];
    if (id >= 1) {
      if ((rc = kel559(ctx, plant)) != 0) return traced(rc);
      int32_t number = 0;
      if ((rc = leaf_number(ctx, id, &number)) != 0) return rc;
      group.group_value = number;
      if (dummies && (rc = set_dummy(s, group, number, 1.0)) != 0) return rc;
    } else if (dummies) {
      rc = count == 1 ? set_dummy(s, group, 1, 1.0) : spread_dummies(ctx, sc, s, group, plant, v);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

}  // namespace

int syl_score_woegroup_do(KelContext *ctx, SylScoreContext *sc, KelScoreContext *s, const double *v) {
  if (syl_score_get_s_ptr(sc) == nullptr) return -390;
  SylGlmLeafModel *m = syl_glm_get_struct_ptr(sc->leaf_model);
  if (m == nullptr) return DSUP_RAISE(390);
  const int32_t n = m->plant_count > 0 ? m->plant_count : 1;
  // Per group: the leaf reached (the missing integer when several) and the value.
  auto *leaves = static_cast<int32_t *>(dsup_alloc(12 * int64_t{n} + 8));
  if (leaves == nullptr) return DSUP_NOMEM(12 * int64_t{n} + 8);
  auto *values = reinterpret_cast<double *>(reinterpret_cast<char *>(leaves) + (4 * int64_t{n} + 7) / 8 * 8);
  int rc = kel55c(ctx);
  if (rc == 0) {
    rc = score_groups(ctx, sc, s, v, leaves, values);
    const int back = kel55d(ctx);
    if (rc == 0 && back != 0) rc = DSUP_TRACE(back);
  } else {
    rc = DSUP_TRACE(rc);
  }
  dsup_free(leaves);
  return rc;
}
