// Regrouping a plant of a fitted GLM leaf model, in the manner of backfitting: one grouping request
// per plant (task kind 8) is fed, in one data pass, the residual of the model with that request's
// own plant left out; each request searches a new split of its variable on those residuals into
// the object's regrouping memory, and the best rule found replaces the root split of its plant,
// which is then grown again.
#define DSUP_MODULE "sylglmg"
#include <cstring>

#include "dsup/dsup.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltq.h"
#include "syl/tasks/sylglm.h"
#include "syl/tasks/sylsrch.h"
#include "syl/tasks/syltgrp.h"
#include "syl/tasks/syltsmp.h"

namespace {

constexpr int32_t kUnset = INT32_MIN;
constexpr uint32_t kModelIntervalTarget = 0x1000;  // the run's model flag of an interval target

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

SylGlmLeafModel *checked(void *p, int *rc) {
  SylGlmLeafModel *m = syl_glm_get_struct_ptr(p);
  *rc = m == nullptr ? DSUP_RAISE(390) : 0;
  return m;
}

// The plant's root rule's input.
int root_input(KelContext *ctx, int32_t plant, int32_t *input) {
  int rc = kel559(ctx, plant);
  if (rc != 0) return traced(rc);
  KelTrov *overview = nullptr;
  if ((rc = kel198(ctx->tree, &overview)) != 0) return traced(rc);
  void *root = nullptr, *rule = nullptr;
  if ((rc = KelTreeGetCapPtr(ctx->tree, overview->root_id, -1, &root)) != 0) return traced(rc);
  if ((rc = kel155(static_cast<KelNode *>(root), 3, 0, &rule)) != 0) return traced(rc);
  if ((rc = kel103(static_cast<KelRule *>(rule), nullptr, nullptr, input, nullptr, nullptr, nullptr)) != 0)
    return traced(rc);
  return 0;
}

// The buffers the residuals are scored with, for the regrouping's pass (procedure pool).
int regroup_buffers(SylGlmLeafModel *m) {
  if (m->largest_leaf_count < 1 || m->ctx->variable_count < 1) return DSUP_RAISE(388);
  const auto take = [](int64_t bytes, void **out) {
    bytes = (bytes + 7) / 8 * 8;
    *out = dsup_alloc(bytes);
    return *out == nullptr ? DSUP_NOMEM(bytes) : 0;
  };
  int rc = 0;
  void *ids = nullptr, *weights = nullptr, *obs = nullptr;
  if ((rc = take(4 * int64_t{m->largest_leaf_count}, &ids)) != 0 ||
      (rc = take(8 * int64_t{m->largest_leaf_count}, &weights)) != 0 ||
      (rc = take(8 * int64_t{m->ctx->variable_count}, &obs)) != 0) {
    if (ids != nullptr) dsup_free(ids);
    if (weights != nullptr) dsup_free(weights);
    return rc;
  }
  m->leaf_buffer = static_cast<int32_t *>(ids);
  m->weight_buffer = static_cast<double *>(weights);
  m->observation = static_cast<double *>(obs);
  // The engine's pass rows are indexed by variable position - 1 until the task's slots say else.
  m->flags |= SYL_GLM_BY_VARIABLE;
  m->target_slot = m->target_position - 1;
  return 0;
}

void release_buffers(SylGlmLeafModel *m) {
  if (m->leaf_buffer != nullptr) dsup_free(m->leaf_buffer);
  if (m->weight_buffer != nullptr) dsup_free(m->weight_buffer);
  if (m->observation != nullptr) dsup_free(m->observation);
  m->leaf_buffer = nullptr;
  m->weight_buffer = nullptr;
  m->observation = nullptr;
  m->flags &= ~SYL_GLM_BY_VARIABLE;
}

}  // namespace

int syl_glm_grp_tq(SylGlmLeafModel *p) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  KelContext *ctx = m->ctx;
  SylTaskQueue *queue = nullptr;
  if ((rc = syl424(ctx, &queue)) != 0) return traced(rc);
  int64_t bytes = 0;
  if ((rc = syl802(&bytes)) != 0) return traced(rc);
  if ((rc = kel55c(ctx)) != 0) return traced(rc);
  for (int32_t j = 0; j < m->plant_count && rc == 0; ++j) {
    const int32_t plant = syl_glm_plants(m)[j];
    int32_t input = 0;
    if ((rc = root_input(ctx, plant, &input)) != 0) break;
    void *request = dsup_alloc(bytes);
    if (request == nullptr) {
      rc = DSUP_NOMEM(bytes);
      break;
    }
    if ((rc = SYL_TGRP_INIT(request, bytes, m, plant, input)) != 0 || (rc = syl749(queue, request)) != 0) {
      dsup_free(request);
      rc = traced(rc);
    }
  }
  const int pop = kel55d(ctx);
  if (rc != 0) return rc;
  return pop != 0 ? traced(pop) : 0;
}

int syl772(SylGlmLeafModel *p, int32_t plant, const double *delivered, double *residual) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  if (m->leaf_buffer == nullptr || m->target_slot == kUnset || m->parameters == nullptr) return DSUP_RAISE(318);
  const double *obs = delivered;
  if (!(m->flags & SYL_GLM_BY_VARIABLE)) {
    for (int32_t k = 0; k < m->model_variable_count; ++k)
      m->observation[syl_glm_variables(m)[k] - 1] = delivered[syl_glm_slots(m)[k]];
    obs = m->observation;
  }
  // The request names its plant by number; its place in the list is the one left out.
  if (plant < 0 || plant >= m->position_map_size || m->position_map[plant] == kUnset) return DSUP_RAISE(388);
  double eta = 0;
  rc = syl_glm_score_sub(m, obs, m->leaf_buffer, m->weight_buffer, m->parameters, m->position_map[plant], nullptr,
                         nullptr, &eta);
  if (rc != 0) return rc;
  const double t = delivered[m->target_slot];
  const double y = !wzmis(t) && static_cast<int32_t>(t) == m->event_index ? 1.0 : 0.0;
  *residual = y - eta;
  return 0;
}

int syl773(SylGlmLeafModel *p, SylSampleTask *sample, int32_t plant) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  if (m->regroup_rules == nullptr && (rc = kel744(m->ctx, 0, kUnset, kUnset, &m->regroup_rules)) != 0)
    return traced(rc);
  // The sample belongs to no node of its own: it is searched as a sample of the plant's root,
  // whose split it would replace.
  SylSampleTask *t = syl_tsmp_get_ptr(sample);
  if (t == nullptr) return DSUP_RAISE(390);
  if ((rc = kel55c(m->ctx)) != 0) return traced(rc);
  KelTrov *overview = nullptr;
  rc = kel559(m->ctx, plant);
  if (rc == 0) rc = kel198(m->ctx->tree, &overview);
  if (rc == 0) t->node_id = overview->root_id;
  int32_t place = -1;
  // The residuals are an interval target whatever the model's target is: the search takes its kind
  // of target from the run's model flags, which say so for the search only.
  const uint32_t flags = m->ctx->model_flags;
  m->ctx->model_flags |= kModelIntervalTarget;
  if (rc == 0) rc = syl233(m->ctx, sample, m->regroup_rules, 0, &place);
  m->ctx->model_flags = flags;
  const int pop = kel55d(m->ctx);
  if (rc == 0 && pop != 0) return traced(pop);
  if (rc == 1 || (rc >= 51 && rc <= 60)) return 0;
  if (rc != 0) return traced(rc);
  if (place == 0) m->chosen_plant = plant;
  return 0;
}

int syl_glm_grp_main(SylGlmLeafModel *p) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  KelContext *ctx = m->ctx;
  m->chosen_plant = kUnset;
  if ((rc = regroup_buffers(m)) != 0) return rc;
  rc = syl_glm_grp_tq(m);
  if (rc == 0) {
    rc = syl188(ctx, 0, 0, nullptr, nullptr);
    if (rc == 1) rc = 0;
  }
  release_buffers(m);
  if (rc != 0) return rc >= 2 && rc <= 3 ? traced(rc) : rc;
  if (m->chosen_plant == kUnset) return 1;
  int32_t ranked = 0;
  if ((rc = kel972(m->regroup_rules, &ranked, nullptr, nullptr, nullptr, nullptr)) != 0) return traced(rc);
  if (ranked > 1 && (rc = kel983(m->regroup_rules, 1)) != 0) return traced(rc);
  if ((rc = kel55c(ctx)) != 0) return traced(rc);
  rc = [&] {
    int r = kel559(ctx, m->chosen_plant);
    if (r != 0) return traced(r);
    KelTrov *overview = nullptr;
    if ((r = kel198(ctx->tree, &overview)) != 0) return traced(r);
    const int32_t root_id = overview->root_id;
    if ((r = kel535(ctx, root_id, m->chosen_plant)) != 0) return traced(r);
    void *root = nullptr;
    if ((r = KelTreeGetCapPtr(ctx->tree, root_id, -1, &root)) != 0) return traced(r);
    if ((r = kel153(static_cast<KelNode *>(root), 3)) != 0 && r != 1) return traced(r);
    if ((r = kel532(ctx, root_id, m->chosen_plant, m->regroup_rules, nullptr)) != 0) return traced(r);
    r = syl191(ctx, 6, -1);
    if (r == 1) return 124;
    return r == 0 ? 0 : r <= 3 ? traced(r) : r;
  }();
  const int pop = kel55d(ctx);
  if (rc != 0) return rc;
  return pop != 0 ? traced(pop) : 0;
}
