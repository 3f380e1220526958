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

void syl_glm_add_sparse(int32_t mode, int32_t count, const int32_t *index, const double *value, double eta, int event,
                        double *objective, double *gradient, double *hessian) {
  // The terms of syl_glm_add_observation in the same order; the zero entries it adds change no sum.
  const double s = event ? eta : -eta;
  *objective += s > 0 ? std::log1p(std::exp(-s)) : -s + std::log1p(std::exp(s));
  if (mode < SYL_GLM_GRADIENT) return;
  const double p = syl_glm_probability(eta);
  const double r = p - (event ? 1.0 : 0.0);
  for (int32_t a = 0; a < count; ++a) gradient[index[a]] += r * value[a];
  if (mode < SYL_GLM_HESSIAN) return;
  const double w = p * (1.0 - p);
  for (int32_t a = 0; a < count; ++a) {
    const double wa = w * value[a];
    double *row = hessian + static_cast<int64_t>(index[a]) * (index[a] + 1) / 2;
    for (int32_t b = 0; b <= a; ++b) row[index[b]] += wa * value[b];
  }
}

// ----- the design cache ------------------------------------------------------------------------

struct SylGlmDesignCache {
  enum State : int32_t { kRecording, kReady, kDropped };
  State state;
  int32_t width;       // bytes of one leaf index: 1 or 2
  int32_t plants;      // leaf indexes a row holds (at least 1: the first carries the escape mark)
  int32_t parameters;
  int64_t rows;        // rows recorded by the first pass
  int64_t capacity;    // rows the arrays hold
  int64_t row;         // next row of the pass under way
  unsigned char *leaf;  // per row and plant: the leaf reached, as its index within the plant
  unsigned char *cls;   // per row: 1 event, 0 non-event, 2 target missing
  int32_t *first;       // per plant: its first leaf position
  int32_t *coefficient;  // per plant: the coefficient of its first leaf (kind 5) or of the plant (kind 7)
  int32_t *index;        // one row's non-zero design entries
  double *value;
  double *scratch;       // a row's design rebuilt from its leaves while recording
  int32_t *reached;      // per plant: the leaf a row reached (the missing integer: several)
};

namespace {

constexpr uint32_t kEscape1 = 0xFF, kEscape2 = 0xFFFF;
constexpr unsigned char kMissingClass = 2;

uint32_t escape_of(const SylGlmDesignCache *c) { return c->width == 1 ? kEscape1 : kEscape2; }

uint32_t leaf_at(const SylGlmDesignCache *c, int64_t row, int32_t j) {
  const int64_t k = row * c->plants + j;
  if (c->width == 1) return c->leaf[k];
  uint16_t v = 0;
  std::memcpy(&v, c->leaf + 2 * k, 2);
  return v;
}

void put_leaf(SylGlmDesignCache *c, int64_t row, int32_t j, uint32_t v) {
  const int64_t k = row * c->plants + j;
  if (c->width == 1) {
    c->leaf[k] = static_cast<unsigned char>(v);
  } else {
    const auto w = static_cast<uint16_t>(v);
    std::memcpy(c->leaf + 2 * k, &w, 2);
  }
}

template <typename T>
void release_array(T *&p) {
  if (p != nullptr) dsup_free(p);
  p = nullptr;
}

void drop(SylGlmDesignCache *c) {
  c->state = SylGlmDesignCache::kDropped;
  release_array(c->leaf);
  release_array(c->cls);
  c->capacity = 0;
}

// Room for one more row, at first for the rows the training data holds; false (and the cache
// dropped) when the memory cannot be had.
bool grow(SylGlmDesignCache *c, int64_t row, int64_t expected) {
  if (row < c->capacity) return true;
  const int64_t rows = c->capacity > 0 ? 2 * c->capacity : expected > row ? expected : 1024;
  const int64_t bytes = rows * c->plants * c->width;
  auto *leaf = static_cast<unsigned char *>(dsup_alloc(bytes));
  auto *cls = static_cast<unsigned char *>(dsup_alloc(round8(rows)));
  if (leaf == nullptr || cls == nullptr) {
    if (leaf != nullptr) dsup_free(leaf);
    if (cls != nullptr) dsup_free(cls);
    drop(c);
    return false;
  }
  if (c->capacity > 0) {
    std::memcpy(leaf, c->leaf, static_cast<size_t>(c->capacity * c->plants * c->width));
    std::memcpy(cls, c->cls, static_cast<size_t>(c->capacity));
  }
  release_array(c->leaf);
  release_array(c->cls);
  c->leaf = leaf;
  c->cls = cls;
  c->capacity = rows;
  return true;
}

// One row's design from its leaves: the non-zero entries (intercept first, indexes increasing),
// their count, and the linear predictor at the point (when given).
int32_t cached_design(const SylGlmLeafModel *m, const SylGlmDesignCache *c, int64_t row, const double *point,
                      double *eta) {
  const bool woe = (m->flags & SYL_GLM_WOE) != 0;
  const int32_t *leaves = syl_glm_leaves(const_cast<SylGlmLeafModel *>(m));
  int32_t count = 1;
  c->index[0] = 0;
  c->value[0] = 1.0;
  double e = point != nullptr ? point[0] : 0.0;
  const auto walk = [&](auto leaf_of) {
    for (int32_t j = 0; j < m->plant_count; ++j) {
      const uint32_t k = leaf_of(j);
      if (woe) {
        const double v = m->leaf_values[c->first[j] + static_cast<int32_t>(k)];
        if (point != nullptr) e += point[c->coefficient[j]] * v;
        if (v != 0.0) {
          c->index[count] = c->coefficient[j];
          c->value[count++] = v;
        }
      } else if (static_cast<int32_t>(k) < leaves[j] - 1) {
        const int32_t f = c->coefficient[j] + static_cast<int32_t>(k);
        if (point != nullptr) e += point[f];
        c->index[count] = f;
        c->value[count++] = 1.0;
      }
    }
  };
  const int64_t base = row * c->plants;
  if (c->width == 1) {
    const unsigned char *l = c->leaf + base;
    walk([l](int32_t j) { return static_cast<uint32_t>(l[j]); });
  } else {
    walk([c, row](int32_t j) { return leaf_at(c, row, j); });
  }
  if (eta != nullptr) *eta = e;
  return count;
}

// The first pass notes the leaf of every plant that the row reaches; a row that reaches several
// leaves of a plant, or whose design the leaves would not give back exactly, is marked to be
// descended again in every pass.
void record(SylGlmLeafModel *m, SylGlmDesignCache *c, int64_t row, const int32_t *reached, unsigned char cls) {
  if (c->state != SylGlmDesignCache::kRecording || !grow(c, row, m->ctx->observation_count)) return;
  c->cls[row] = cls;
  put_leaf(c, row, 0, 0);
  const int32_t *leaves = syl_glm_leaves(m);
  bool exact = true;
  for (int32_t j = 0; j < m->plant_count && exact; ++j) {
    const int32_t from = c->first[j], o = leaves[j];
    int32_t k = 0;
    while (k < o && m->leaf_ids[from + k] != reached[j]) ++k;
    exact = reached[j] != kUnset && k < o;
    if (exact) put_leaf(c, row, j, static_cast<uint32_t>(k));
  }
  if (exact) {
    // The design the leaves give must be the one the descent gave, entry for entry.
    const int32_t n = c->parameters;
    std::memset(c->scratch, 0, 8 * static_cast<size_t>(n));
    const int32_t count = cached_design(m, c, row, nullptr, nullptr);
    for (int32_t a = 0; a < count; ++a) c->scratch[c->index[a]] = c->value[a];
    exact = std::memcmp(c->scratch, m->design, 8 * static_cast<size_t>(n)) == 0;
  }
  if (!exact) put_leaf(c, row, 0, escape_of(c));
}

}  // namespace

int syl_glm_cache_open(SylGlmLeafModel *p) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  syl_glm_cache_close(m);
  const int32_t n = m->parameter_count;
  const int32_t largest = m->largest_leaf_count;
  // Without a prepared design, or with plants too large for the indexes, every pass descends.
  if (!(m->flags & SYL_GLM_PREPARED) || n < 1 || largest < 1 || largest >= static_cast<int32_t>(kEscape2) ||
      m->leaf_ids == nullptr || ((m->flags & SYL_GLM_WOE) && m->leaf_values == nullptr))
    return 0;
  auto *c = static_cast<SylGlmDesignCache *>(dsup_alloc(round8(sizeof(SylGlmDesignCache))));
  if (c == nullptr) return 0;
  std::memset(c, 0, sizeof *c);
  const int32_t plants = m->plant_count;
  c->first = static_cast<int32_t *>(dsup_alloc(round8(4 * int64_t{plants > 0 ? plants : 1})));
  c->coefficient = static_cast<int32_t *>(dsup_alloc(round8(4 * int64_t{plants > 0 ? plants : 1})));
  c->index = static_cast<int32_t *>(dsup_alloc(round8(4 * int64_t{n})));
  c->value = static_cast<double *>(dsup_alloc(8 * int64_t{n}));
  c->scratch = static_cast<double *>(dsup_alloc(8 * int64_t{n}));
  c->reached = static_cast<int32_t *>(dsup_alloc(round8(4 * int64_t{plants > 0 ? plants : 1})));
  m->design_cache = c;
  if (c->first == nullptr || c->coefficient == nullptr || c->index == nullptr || c->value == nullptr ||
      c->scratch == nullptr || c->reached == nullptr) {
    syl_glm_cache_close(m);
    return 0;
  }
  c->width = largest < static_cast<int32_t>(kEscape1) ? 1 : 2;
  c->plants = plants > 0 ? plants : 1;
  c->parameters = n;
  const bool woe = (m->flags & SYL_GLM_WOE) != 0;
  const int32_t *leaves = syl_glm_leaves(m);
  for (int32_t j = 0, i = 0, f = 1; j < plants; ++j) {
    c->first[j] = i;
    c->coefficient[j] = f;
    i += leaves[j];
    f += woe ? 1 : leaves[j] - 1;
  }
  c->state = SylGlmDesignCache::kRecording;
  return 0;
}

int64_t syl_glm_cache_rows(const SylGlmLeafModel *m, int64_t *descended) {
  const SylGlmDesignCache *c = m != nullptr ? m->design_cache : nullptr;
  if (descended != nullptr) *descended = 0;
  if (c == nullptr || c->state != SylGlmDesignCache::kReady) return -1;
  if (descended != nullptr)
    for (int64_t row = 0; row < c->rows; ++row) *descended += leaf_at(c, row, 0) == escape_of(c) ? 1 : 0;
  return c->rows;
}

void syl_glm_cache_close(SylGlmLeafModel *m) {
  SylGlmDesignCache *c = m != nullptr ? m->design_cache : nullptr;
  if (c == nullptr) return;
  drop(c);
  release_array(c->first);
  release_array(c->coefficient);
  release_array(c->index);
  release_array(c->value);
  release_array(c->scratch);
  release_array(c->reached);
  dsup_free(c);
  m->design_cache = nullptr;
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
  if (SylGlmDesignCache *c = m->design_cache) {
    // A recording that a failed pass left half done starts again.
    c->row = 0;
    if (c->state == SylGlmDesignCache::kRecording) c->rows = 0;
  }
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
  const int32_t n = m->parameter_count;
  const double y = delivered[m->target_slot];
  const bool fitting = m->pass_mode >= SYL_GLM_OBJECTIVE && m->pass_mode <= SYL_GLM_HESSIAN;
  SylGlmDesignCache *c = fitting ? m->design_cache : nullptr;
  if (c != nullptr && c->state == SylGlmDesignCache::kDropped) c = nullptr;
  // A target the pass cannot read (missing) is no event and no non-event: the observation is left out.
  const unsigned char cls = wzmis(y) ? kMissingClass : static_cast<int32_t>(y) == m->event_index ? 1 : 0;
  int64_t row = 0;
  if (c != nullptr) {
    row = c->row++;
    if (c->state == SylGlmDesignCache::kReady) {
      if (row < c->rows && c->cls[row] == cls) {
        if (cls == kMissingClass) return 0;
        if (leaf_at(c, row, 0) != escape_of(c)) {
          double eta = 0;
          const int32_t count = cached_design(m, c, row, m->point, &eta);
          syl_glm_add_sparse(m->pass_mode, count, c->index, c->value, eta, cls, &m->objective, m->gradient,
                             m->hessian);
          ++m->observation_count;
          return 0;
        }
      } else {
        // Not the rows the first pass saw: from here on every row is descended.
        drop(c);
        c = nullptr;
      }
    }
  }
  const double *obs = delivered;
  if (!(m->flags & SYL_GLM_BY_VARIABLE)) {
    for (int32_t k = 0; k < m->model_variable_count; ++k)
      m->observation[syl_glm_variables(m)[k] - 1] = delivered[syl_glm_slots(m)[k]];
    obs = m->observation;
  }
  const bool woe = (m->flags & SYL_GLM_WOE) != 0;
  const double *coefficients = m->pass_mode == SYL_GLM_LEAST_SQUARES ? nullptr : m->point;
  const bool recording = c != nullptr && c->state == SylGlmDesignCache::kRecording;
  // Kind 7 writes the plant values by plant position: they go to entries 1.. of the design.
  double eta = 0;
  rc = syl_glm_score_sub(m, obs, m->leaf_buffer, m->weight_buffer, coefficients, -1, recording ? c->reached : nullptr,
                         woe ? m->design + 1 : m->design, &eta);
  if (rc != 0) return rc;
  m->design[0] = 1.0;
  if (recording) record(m, c, row, c->reached, cls);
  if (m->pass_mode == SYL_GLM_LEAST_SQUARES) {
    auto *model = static_cast<KelNodeRegressionModel *>(m->ls_work);
    rc = kel141(model, nullptr, n - 1, m->design + 1, y, 1.0, static_cast<double *>(m->ls_area));
    if (rc != 0 && rc != 1) return traced(rc);
    if (rc == 0) ++m->observation_count;
    return 0;
  }
  if (cls == kMissingClass) return 0;
  if (c != nullptr) {
    // The non-zero entries only: the same sums at a fraction of the work.
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i)
      if (m->design[i] != 0.0) {
        c->index[count] = i;
        c->value[count++] = m->design[i];
      }
    syl_glm_add_sparse(m->pass_mode, count, c->index, c->value, eta, cls, &m->objective, m->gradient, m->hessian);
  } else {
    syl_glm_add_observation(m->pass_mode, n, m->design, eta, cls, &m->objective, m->gradient, m->hessian);
  }
  ++m->observation_count;
  return 0;
}

int syl783(SylGlmLeafModel *p) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  if (SylGlmDesignCache *c = m->design_cache;
      c != nullptr && m->pass_mode >= SYL_GLM_OBJECTIVE && m->pass_mode <= SYL_GLM_HESSIAN) {
    if (c->state == SylGlmDesignCache::kRecording) {
      c->rows = c->row;
      c->state = SylGlmDesignCache::kReady;
    } else if (c->state == SylGlmDesignCache::kReady && c->row != c->rows) {
      drop(c);
    }
  }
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
