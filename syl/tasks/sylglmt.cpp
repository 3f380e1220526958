// The GLM leaf model as the task of kind 7 of a data pass: its bytes, its pass work, the variables
// it reads, and per observation the sums of the binary logistic model at the optimiser's current
// point (or a row of the least-squares system).  The sums are those of the negative log-likelihood,
// which the optimiser minimises: objective Σ log(1 + e^-(2y-1)η), gradient Σ (p - y) x and Hessian
// Σ p(1 - p) x x' (packed lower triangle by rows): one function and its derivatives.
#define DSUP_MODULE "sylglmt"
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/grow/kelwreg.h"
#include "kel/tree/kelctx.h"
#include "syl/engine/sylengine.h"
#include "syl/tasks/sylglm.h"

namespace {

constexpr int32_t kUnset = INT32_MIN;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

int64_t round8(int64_t n) { return (n + 7) / 8 * 8; }

SylGlmLeafModel *checked(void *p, int *rc) {
  SylGlmLeafModel *m = syl_glm_get_struct_ptr(p);
  *rc = m == nullptr ? DSUP_RAISE(390) : 0;
  return m;
}

template <typename T>
int take(KelContext *ctx, int64_t count, T *&out) {
  const int64_t bytes = round8(count * static_cast<int64_t>(sizeof(T)));
  out = static_cast<T *>(syl_rday_take(ctx, bytes));
  return out == nullptr ? -374 : 0;
}

template <typename T>
void give(KelContext *ctx, T *&p) {
  if (p != nullptr) syl_rday_give(ctx, p);
  p = nullptr;
}

int parameters_of(SylGlmLeafModel *m, int32_t plants, int32_t leaves) {
  return (m->flags & SYL_GLM_WOE) ? plants + 1 : leaves - plants + 1;
}

}  // namespace

void syl_glm_add_observation(int32_t mode, int32_t n, const double *design, double eta, int event, double *objective,
                             double *gradient, double *hessian) {
  // s = (2y - 1) eta; the term log(1 + e^-s) without overflow either way.
  const double s = event ? eta : -eta;
  *objective += s > 0 ? std::log1p(std::exp(-s)) : -s + std::log1p(std::exp(s));
  if (mode < SYL_GLM_GRADIENT) return;
  const double p = syl_glm_probability(eta);
  const double r = p - (event ? 1.0 : 0.0);
  for (int32_t i = 0; i < n; ++i) gradient[i] += r * design[i];
  if (mode < SYL_GLM_HESSIAN) return;
  const double w = p * (1.0 - p);
  int64_t k = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double wi = w * design[i];
    for (int32_t j = 0; j <= i; ++j) hessian[k++] += wi * design[j];
  }
}

int syl781(SylGlmLeafModel *p, int64_t *fixed_bytes, int64_t *work_bytes) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  int32_t total = 0, largest = 0;
  rc = syl_glm_init_leaves_sub(m->ctx, m->plant_count, syl_glm_plants(m), nullptr, &total, &largest);
  if (rc != 0) return rc;
  const int64_t n = parameters_of(m, m->plant_count, total);
  *fixed_bytes = 0;
  *work_bytes = 8 * (static_cast<int64_t>(m->ctx->variable_count) + n + largest) + round8(4 * int64_t{largest});
  return 0;
}

int syl785(SylGlmLeafModel *p, int32_t by_variable) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  KelContext *ctx = m->ctx;
  if (by_variable) {
    m->flags |= SYL_GLM_BY_VARIABLE | SYL_GLM_IN_PASS;
    m->target_slot = m->target_position - 1;
  } else {
    m->flags |= SYL_GLM_IN_PASS;
  }
  m->pool_account = ctx;
  if (m->parameter_count < 1) return DSUP_RAISE(388);
  if ((rc = take(ctx, m->parameter_count, m->design)) != 0) return rc;
  if (m->largest_leaf_count < 1) return DSUP_RAISE(388);
  if ((rc = take(ctx, m->largest_leaf_count, m->leaf_buffer)) != 0 ||
      (rc = take(ctx, m->largest_leaf_count, m->weight_buffer)) != 0)
    return rc;
  if (ctx->variable_count < 1) return DSUP_RAISE(388);
  if ((rc = take(ctx, ctx->variable_count, m->observation)) != 0) return rc;
  m->observation_count = 0;
  const int64_t n = m->parameter_count;
  if (m->pass_mode >= SYL_GLM_OBJECTIVE && m->pass_mode <= SYL_GLM_HESSIAN) {
    m->objective = 0;
    if (m->pass_mode >= SYL_GLM_GRADIENT) {
      if (m->gradient == nullptr) return DSUP_RAISE(388);
      std::memset(m->gradient, 0, 8 * static_cast<size_t>(n));
    }
    if (m->pass_mode == SYL_GLM_HESSIAN) {
      if (m->hessian == nullptr) return DSUP_RAISE(388);
      std::memset(m->hessian, 0, 8 * static_cast<size_t>(n * (n + 1) / 2));
    }
  } else if (m->pass_mode == SYL_GLM_LEAST_SQUARES) {
    if ((rc = syl_glm_ls_alloc_wreg(m)) != 0) return rc;
  } else {
    return DSUP_RAISE(388);
  }
  return 0;
}

int syl784(SylGlmLeafModel *p, int32_t capacity, int32_t *list, int32_t *count) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  *count = m->model_variable_count + 1;
  if (capacity > 0 && list != nullptr) {
    for (int32_t k = 0; k < m->model_variable_count && k < capacity; ++k) list[k] = syl_glm_variables(m)[k];
    if (m->model_variable_count < capacity) list[m->model_variable_count] = m->target_position;
  }
  return 0;
}

int syl786(SylGlmLeafModel *p, int32_t capacity, const int32_t *slot_table) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  if (slot_table == nullptr) return DSUP_RAISE(388);
  // A table of known length must hold every variable the model reads.
  const auto inside = [&](int32_t v) { return capacity <= 0 || (v >= 0 && v < capacity); };
  for (int32_t k = 0; k < m->model_variable_count; ++k) {
    if (!inside(syl_glm_variables(m)[k])) return DSUP_RAISE(388);
    syl_glm_slots(m)[k] = slot_table[syl_glm_variables(m)[k]];
  }
  if (!inside(m->target_position)) return DSUP_RAISE(388);
  m->target_slot = slot_table[m->target_position];
  return 0;
}

int syl780(SylGlmLeafModel *p, const double *delivered) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  if (!(m->flags & SYL_GLM_IN_PASS) || m->target_slot == kUnset) return DSUP_RAISE(318);
  const double *obs = delivered;
  if (!(m->flags & SYL_GLM_BY_VARIABLE)) {
    for (int32_t k = 0; k < m->model_variable_count; ++k)
      m->observation[syl_glm_variables(m)[k] - 1] = delivered[syl_glm_slots(m)[k]];
    obs = m->observation;
  }
  const int32_t n = m->parameter_count;
  const bool woe = (m->flags & SYL_GLM_WOE) != 0;
  const double *coefficients = m->pass_mode == SYL_GLM_LEAST_SQUARES ? nullptr : m->point;
  // Kind 7 writes the plant values by plant position: they go to entries 1.. of the design.
  double eta = 0;
  rc = syl_glm_score_sub(m, obs, m->leaf_buffer, m->weight_buffer, coefficients, -1, nullptr,
                         woe ? m->design + 1 : m->design, &eta);
  if (rc != 0) return rc;
  m->design[0] = 1.0;
  const double y = delivered[m->target_slot];
  if (m->pass_mode == SYL_GLM_LEAST_SQUARES) {
    auto *model = static_cast<KelNodeRegressionModel *>(m->ls_work);
    rc = kel141(model, nullptr, n - 1, m->design + 1, y, 1.0, static_cast<double *>(m->ls_area));
    if (rc != 0 && rc != 1) return traced(rc);
    if (rc == 0) ++m->observation_count;
    return 0;
  }
  // A target the pass cannot read (missing) is no event and no non-event: the observation is left out.
  if (wzmis(y)) return 0;
  const int event = static_cast<int32_t>(y) == m->event_index ? 1 : 0;
  syl_glm_add_observation(m->pass_mode, n, m->design, eta, event, &m->objective, m->gradient, m->hessian);
  ++m->observation_count;
  return 0;
}

int syl783(SylGlmLeafModel *p) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  if (m->pass_mode == SYL_GLM_LEAST_SQUARES && (m->flags & SYL_GLM_LS_AREA)) {
    auto *model = static_cast<KelNodeRegressionModel *>(m->ls_work);
    if ((rc = kel144(model, static_cast<double *>(m->ls_area))) != 0) {
      m->flags &= ~SYL_GLM_IN_PASS;
      return traced(rc);
    }
    int32_t inputs = 0, count = 0;
    double *values = nullptr;
    if ((rc = kel135(model, &inputs, &count, nullptr, nullptr, nullptr, &values)) != 0) {
      m->flags &= ~SYL_GLM_IN_PASS;
      return traced(rc);
    }
    if (m->parameters != nullptr)
      for (int32_t k = 0; k < count && k < m->parameter_count; ++k) m->parameters[k] = values[k];
  }
  m->flags &= ~SYL_GLM_IN_PASS;
  return 0;
}

int syl782(SylGlmLeafModel *p) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  KelContext *ctx = m->pool_account != nullptr ? m->pool_account : m->ctx;
  give(ctx, m->weight_buffer);
  give(ctx, m->leaf_buffer);
  give(ctx, m->design);
  give(ctx, m->observation);
  give(ctx, m->ls_area);
  give(ctx, m->ls_work);
  m->ls_area_size = 0;
  m->flags &= ~SYL_GLM_LS_AREA;
  return 0;
}

int syl_glm_ls_alloc_wreg(SylGlmLeafModel *p) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  KelContext *ctx = m->pool_account != nullptr ? m->pool_account : m->ctx;
  const int32_t inputs = m->parameter_count - 1;
  if (inputs < 0) return DSUP_RAISE(388);
  int64_t bytes = 0;
  if ((rc = kel131(inputs, m->target_levels, 5, &bytes)) != 0) return traced(rc);
  if ((m->ls_work = syl_rday_take(ctx, bytes)) == nullptr) return -374;
  if ((rc = kel137(m->ls_work, 5, inputs, m->target_levels, nullptr, bytes)) != 0) return traced(rc);
  int64_t area = 0;
  if ((rc = kel143(inputs, m->target_levels, 5, inputs, &area)) != 0) return traced(rc);
  if (area < 1) return DSUP_RAISE(388);
  if ((m->ls_area = syl_rday_take(ctx, area)) == nullptr) return -374;
  m->ls_area_size = area;
  auto *model = static_cast<KelNodeRegressionModel *>(m->ls_work);
  if ((rc = kel145(model, area, static_cast<double *>(m->ls_area))) != 0) return traced(rc);
  m->flags |= SYL_GLM_LS_AREA;
  return 0;
}
