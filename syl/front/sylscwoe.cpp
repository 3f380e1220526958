// Scoring one observation with a WOE-group model (model kind 7): the groups, their leaf numbers
// and dummies as for a grouping forest (syl_score_grouping_do), and each group's weight of evidence
// from the model's GLM over the leaves, which scores every group of the observation at once.
#define DSUP_MODULE "sylsco"
#include "syl/front/sylscwoe.h"

#include "dsup/dsup.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "syl/front/sylscbag.h"
#include "syl/tasks/sylglm.h"

namespace {

constexpr int32_t kUnset = INT32_MIN;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

int woe_values(SylScoreContext *sc, KelScoreContext *s, const double *v, int32_t *leaves, double *values) {
  SylGlmLeafModel *m = sc->leaf_model;
  int rc = syl776(m, v, 0, sc->leaf_ids, sc->leaf_weights, leaves, values, nullptr);
  if (rc != 0) return traced(rc);
  for (int32_t i = 1; i <= s->group_count; ++i) {
    KelScoreGroup &group = s->groups[i - 1];
    group.woe = dsup_missing();
    int32_t input = 0, position = kUnset, plant = -1, count = 0;
    if ((rc = kel86h(s, i, &input, nullptr, nullptr)) != 0) return traced(rc);
    rc = syl769(m, input, &position, &plant, &count, nullptr, nullptr, nullptr);
    if (rc == 1) continue;
    if (rc != 0) return traced(rc);
    group.woe = values[position];
  }
  return 0;
}

}  // namespace

int syl_score_woegroup_do(KelContext *ctx, SylScoreContext *sc, KelScoreContext *s, const double *v) {
  if (syl_score_get_s_ptr(sc) == nullptr) return -390;
  SylGlmLeafModel *m = syl_glm_get_struct_ptr(sc->leaf_model);
  if (m == nullptr) return DSUP_RAISE(390);
  int rc = syl_score_grouping_do(ctx, sc, s, v);
  if (rc != 0) return rc;
  const int32_t n = m->plant_count > 0 ? m->plant_count : 1;
  // Per group: the leaf reached (the missing integer when several) and the value.
  const int64_t bytes = (4 * int64_t{n} + 7) / 8 * 8 + 8 * int64_t{n};
  auto *leaves = static_cast<int32_t *>(dsup_alloc(bytes));
  if (leaves == nullptr) return DSUP_NOMEM(bytes);
  auto *values = reinterpret_cast<double *>(reinterpret_cast<char *>(leaves) + (4 * int64_t{n} + 7) / 8 * 8);
  rc = woe_values(sc, s, v, leaves, values);
  dsup_free(leaves);
  return rc;
}
