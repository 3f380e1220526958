// Predictions of a boosted model: F of an observation summed over the plants in use (with the
// per-observation cache while training, so that a pass adds only the newest plants), one plant's
// contribution, and the posteriors of the two-class and multi-class losses.
#define DSUP_MODULE "kelgbmp"
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsup/vekds.h"
#include "kel/boost/kelgbm.h"
#include "kel/boost/kelgbmi.h"
#include "kel/score/kelflat.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

constexpr double kExpGuard = 45;
constexpr uint32_t kPlantWeights = 0x2;  // KelTgen::flag_word1: a plant's contribution is weighted

int32_t per_iteration(const KelTgen *g) { return std::max<int32_t>(g->trees_per_iteration, 1); }

bool saturated(double f) {
  const double H = kel_gbm_overflow();
  return f >= H || f <= -H;
}

// The last plant that F sums: the chosen iteration's once trained, all but the plant being grown
// while training.
int32_t last_plant(const KelBoostModel *m, const KelTgen *g) {
  const int32_t K = per_iteration(g), pc = g->plant_count, b = g->selected_iteration;
  if (m->flags & KEL_GBM_TRAINED) {
    if (K == 1) return b >= 0 ? b : pc - 1;
    return K * ((b >= 0 ? b : (pc - 1) / K) + 1) - 1;
  }
  if (K == 1) return pc - 2;
  return K * ((pc - 1) / K) - 1;
}

bool training_cache(const KelBoostModel *m, int64_t observation) {
  return (m->flags & KEL_GBM_TRAINED) == 0 && observation >= 0 && (m->flags & KEL_GBM_CACHE) != 0;
}

double leaf_sum_value(double v, int *infinite) {
  if (!wzmis(v)) return v;
  *infinite = 1;
  const double H = kel_gbm_overflow();
  return vek_missing_letter(std::bit_cast<uint64_t>(v)) == 'I' ? H : -H;
}

// The contribution (kel_gbm_compute_f_plant's) of a leaf of value v that the tables found in a
// plant of weight `factor`: false when the general way must give it (a leaf value that is infinite).
bool leaf_contribution(const KelTgen *g, double v, double factor, int use_weight, double *contribution) {
  if (use_weight && (wzmis(factor) || factor == 0)) {
    *contribution = 0;
    return true;
  }
  if (wzmis(v)) return false;
  double sum = 0;
  sum += v * 1.0;  // the general way's sum over the one leaf reached with its whole weight
  *contribution = sum * (use_weight ? factor : 1.0) * g->shrinkage;
  return true;
}

// A plant's contribution by the tables of a pass over the finished model, without making the
// plant current: false when the general way must give it (no table, a row the table does not place
// on one leaf, a leaf value that is infinite).
bool flat_contribution(KelContext *ctx, const KelFlatSet *set, const KelTgen *g, int32_t plant, const double *row,
                       int use_weight, double *contribution) {
  double v = 0, factor = 1.0;
  if (kel_flat_leaf_value(ctx, set, plant, row, &v, &factor) == 0) return false;
  return leaf_contribution(g, v, factor, use_weight, contribution);
}

constexpr int32_t kLeavesAtOnce = 64;  // plants whose leaves an observation's F finds together

}  // namespace

int kel_gbm_leaf_room(KelContext *ctx, KelBoostModel *m) {
  KelTrov *ov = nullptr;
  int rc = kel198(ctx->tree, &ov);
  if (rc != 0) return DSUP_TRACE(rc);
  // A row that meets a split it cannot use reaches several leaves; every leaf of the plant is the
  // most it can reach.
  if (ov == nullptr || ov->leaf_count <= m->leaf_capacity) return 0;
  int32_t *ids = nullptr;
  double *weights = nullptr;
  if ((rc = kel_gbm_take(&ids, ov->leaf_count)) != 0) return rc;
  if ((rc = kel_gbm_take(&weights, ov->leaf_count)) != 0) {
    dsup_free(ids);
    return rc;
  }
  kel_gbm_give(&m->leaf_ids);
  kel_gbm_give(&m->branch_weights);
  m->leaf_ids = ids;
  m->branch_weights = weights;
  m->leaf_capacity = ov->leaf_count;
  return 0;
}

int kel_gbm_compute_f_plant(KelContext *ctx, KelBoostModel *m, KelTgen *g, const double *row, int32_t plant,
                            int use_weight, double *contribution) {
  *contribution = 0;
  int rc = kel559(ctx, plant);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTrov *ov = nullptr;
  if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
  const double factor = ov != nullptr ? ov->plant_factor : 1.0;
  if (use_weight && (wzmis(factor) || factor == 0)) return 0;
  if ((rc = kel_gbm_leaf_room(ctx, m)) != 0) return rc;
  int32_t n = 0;
  KelFlatSet *tables = m->flat != nullptr ? m->flat : (m->flags & KEL_GBM_TRAINED) ? nullptr : m->finished;
  rc = kel_flat_descend(ctx, tables, plant, row, m->leaf_capacity, m->leaf_ids, m->branch_weights, &n);
  if (rc != 0) return DSUP_TRACE(rc);
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    KelNgen *x = nullptr;
    if ((rc = kel197(ctx->tree, m->leaf_ids[i], &x)) != 0) return DSUP_TRACE(rc);
    int infinite = 0;
    const double v = leaf_sum_value(x->gamma, &infinite);
    if (infinite) {
      *contribution = v;
      return 1;
    }
    sum += v * m->branch_weights[i];
  }
  *contribution = sum * (use_weight ? factor : 1.0) * g->shrinkage;
  return 0;
}

int kel_gbm_compute_f(KelContext *ctx, KelBoostModel *m, const double *row, int32_t c, int64_t observation,
                      double *f) {
  *f = 0;
  if ((m->flags & KEL_GBM_INITIAL_F) == 0) return 0;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t K = per_iteration(g);
  int32_t s = K == 1 ? 0 : c;
  const int32_t L = last_plant(m, g);
  double F = K == 1 ? m->initial_f : kel_gbm_class_initial_f(m)[c];
  const bool huber = (m->flags & KEL_GBM_HUBER) != 0;
  const double y = huber ? row[m->class_target_position - 1] : 0;
  int64_t j = -1;
  if (training_cache(m, observation)) {
    j = K == 1 ? observation : observation + m->observations * c;
    if (j >= m->cache_length) return DSUP_RAISE(323);
    if (m->cache_markers[j] >= 0) {
      s += K * (m->cache_markers[j] + 1);
      F = huber ? y - m->cache_values[j] : m->cache_values[j];
    }
  }
  if (s <= L) {
    // While training, the trees summed here are the grown ones: their tables are kept.
    if (m->flat == nullptr && (m->flags & KEL_GBM_TRAINED) == 0 && (rc = kel_flat_cover(ctx, &m->finished)) != 0)
      return rc;
    // A pass over the finished model reads every tree's table without making each tree current;
    // so does the training for an observation whose F it keeps, which holds the trees already
    // grown fixed anyway (their tables are checked once an iteration).
    KelFlatSet *pass = (m->flags & KEL_GBM_TRAINED) ? m->flat : m->flat == nullptr && j >= 0 ? m->finished : nullptr;
    if (pass != nullptr && (m->flags & KEL_GBM_TRAINED) && (rc = kel_flat_make_all(ctx, pass)) != 0) return rc;
    if (pass != nullptr && !(m->flags & KEL_GBM_TRAINED) && (rc = kel_flat_make_through(ctx, pass, L, g->plant_count)) != 0)
      return rc;
    if ((rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
    const int use_weight = (g->flag_word1 & kPlantWeights) != 0;
    // The tables' leaves of a few plants at a time (kel_flat_leaf_value's, whose checks these are).
    const bool tables = pass != nullptr && ctx->restricted_inputs == nullptr && ctx->gene_buffer == nullptr;
    int32_t ids[kLeavesAtOnce];
    double values[kLeavesAtOnce], factors[kLeavesAtOnce];
    int32_t base = s, found = 0;
    for (int32_t p = s; p <= L; p += K) {
      double add = 0;
      if (tables) {
        int32_t id = 0;
        double value = 0, factor = 0;
        if (m->ahead_ids != nullptr && pass == m->flat) {
          // Found ahead, by the same walks.
          id = m->ahead_ids[p];
          if (id != 0) {
            value = m->ahead_values[p];
            factor = m->ahead_factors[p];
          }
        } else {
          int32_t i = (p - base) / K;
          if (i >= found) {
            base = p;
            found = std::min<int32_t>(kLeavesAtOnce, (L - p) / K + 1);
            kel_flat_table_leaves(pass, p, found, K, row, ids, values, factors);
            i = 0;
          }
          id = ids[i];
          if (id != 0) {
            value = values[i];
            factor = factors[i];
          }
        }
        if (id != 0 && leaf_contribution(g, value, factor, use_weight, &add)) {
          F += add;
          continue;
        }
      }
      rc = kel_gbm_compute_f_plant(ctx, m, g, row, p, use_weight, &add);
      if (rc == 1) {
        F = add;
        rc = 0;
        break;
      }
      if (rc != 0) break;
      F += add;
    }
    const int pop = kel55d(ctx);
    if (rc != 0) return KEL_GBM_PASS(rc);
    if (pop != 0) return DSUP_TRACE(pop);
  }
  *f = F;
  if (j >= 0 && L >= 0) {
    const int32_t t = L / K;
    if (m->cache_markers[j] < t) {
      m->cache_markers[j] = t;
      m->cache_values[j] = huber ? y - F : F;
      if (huber) {
        m->cached_count += 1;
        kel_gbm_widen(m, y - F);
      }
    }
  }
  return 0;
}

int kel_gbm_ahead_begin(KelContext *ctx, KelBoostModel *m, int32_t *plants) {
  *plants = 0;
  if (m == nullptr || !(m->flags & KEL_GBM_TRAINED) || !(m->flags & KEL_GBM_INITIAL_F) || m->flat == nullptr ||
      ctx->restricted_inputs != nullptr || ctx->gene_buffer != nullptr)
    return 0;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t L = last_plant(m, g);
  if (L < 0) return 0;
  if ((rc = kel_flat_make_all(ctx, m->flat)) != 0) return rc;
  *plants = L + 1;
  return 0;
}

void kel_gbm_ahead_leaves(const KelBoostModel *m, int32_t plants, const double *row, int32_t *ids, double *values,
                          double *factors) {
  for (int32_t p = 0; p < plants; p += kLeavesAtOnce) {
    const int32_t n = std::min(kLeavesAtOnce, plants - p);
    kel_flat_table_leaves(m->flat, p, n, 1, row, ids + p, values + p, factors + p);
  }
}

int kel_gbm_fresh_begin(KelContext *ctx, KelBoostModel *m, KelGbmKeptTargets *t) {
  t->fresh_model = nullptr;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (per_iteration(g) != 1 || m->classes > 2 || m->flat != nullptr || m->cache_markers == nullptr ||
      m->cache_values == nullptr || ctx->restricted_inputs != nullptr || ctx->gene_buffer != nullptr ||
      m->class_target_position < 1)
    return 0;
  const int32_t L = last_plant(m, g);
  // What kel_gbm_compute_f does before the first plant it sums.
  if (L >= 0) {
    if ((rc = kel_flat_cover(ctx, &m->finished)) != 0) return rc;
    if ((rc = kel_flat_make_through(ctx, m->finished, L, g->plant_count)) != 0) return rc;
    if (m->finished == nullptr) return 0;
  }
  t->fresh_model = m;
  t->ctx = ctx;
  t->g = g;
  t->tables = m->finished;
  t->last = L;
  t->use_weight = (g->flag_word1 & kPlantWeights) != 0;
  return 0;
}

namespace {

// Observation j's F kept, and the posterior and working target made of it (kel376's and kel380's),
// written to the row and kept.
void finish_fresh(const KelGbmKeptTargets &t, KelBoostModel *m, double *row, int64_t j, double F) {
  if (t.last >= 0 && m->cache_markers[j] < t.last) {
    m->cache_markers[j] = t.last;
    m->cache_values[j] = F;
  }
  // kel376's posterior and kel380's target.
  double p = F;
  if (t.loss == KEL_GBM_LOSS_TWO_CLASS && !saturated(F)) {
    p = 1 - kel_gbm_two_class_p(F);  // kel_gbm_predict_2_given_f's first raw posterior
  } else if (t.loss == KEL_GBM_LOSS_TWO_CLASS) {
    double a[2], r[2];
    kel_gbm_predict_2_given_f(m, F, a, r);
    p = r[0];
  }
  const double y = row[m->class_target_position - 1];
  double r = 0;
  kel_gbm_train_input_obs_sub(y, 0, p, t.loss, 0, &r);
  row[t.position] = r;
  t.plants[j] = t.plant;
  t.values[j] = r;
}

// Where observation j's F starts (kel_gbm_compute_f of one tree an iteration: the kept F and the
// plants after it): false when the model cannot make its target here.
bool fresh_start(const KelGbmKeptTargets &t, const KelBoostModel *m, int64_t j, int32_t *s, double *F) {
  if (m == nullptr || j < 0 || j >= t.count || j >= m->cache_length) return false;
  *s = 0;
  *F = m->initial_f;
  if (m->cache_markers[j] >= 0) {
    *s += m->cache_markers[j] + 1;
    *F = m->cache_values[j];
  }
  return true;
}

// kel380's target of observation j before F is begun, written to the row: the two-class loss's
// -1 or 1 of its class, else the target itself; nothing is kept.
bool unbegun_target(const KelGbmKeptTargets &t, double *row, int64_t j) {
  const KelBoostModel *m = t.fresh_model;
  if (m == nullptr || j < 0 || j >= t.count) return false;
  const double y = row[m->class_target_position - 1];
  row[t.position] = t.loss == KEL_GBM_LOSS_TWO_CLASS ? (y == 0 ? -1 : 1) : y;
  return true;
}

}  // namespace

bool kel_gbm_fresh_target(const KelGbmKeptTargets &t, double *row, int64_t j) {
  KelBoostModel *m = t.fresh_model;
  if (t.unbegun) return unbegun_target(t, row, j);
  int32_t s = 0;
  double F = 0;
  if (!fresh_start(t, m, j, &s, &F)) return false;
  for (int32_t p = s; p <= t.last; ++p) {
    double add = 0;
    if (t.tables == nullptr || !flat_contribution(t.ctx, t.tables, t.g, p, row, t.use_weight, &add)) return false;
    F += add;
  }
  finish_fresh(t, m, row, j, F);
  return true;
}

void kel_gbm_fresh_targets(const KelGbmKeptTargets &t, double *const *rows, const int64_t *js, int32_t count,
                           bool *made, int64_t *spared_rows) {
  KelBoostModel *m = t.fresh_model;
  if (t.unbegun) {
    for (int32_t k = 0; k < count; ++k) made[k] = unbegun_target(t, rows[k], js[k]);
    return;
  }
  int32_t s[KEL_GBM_FRESH_AT_ONCE];
  double F[KEL_GBM_FRESH_AT_ONCE];
  count = std::min<int32_t>(count, KEL_GBM_FRESH_AT_ONCE);
  int32_t low = INT32_MAX;
  // Each row's target and working target asked for now: a row whose leaf is known is not read
  // before its target is made.
  for (int32_t k = 0; m != nullptr && k < count; ++k) {
    __builtin_prefetch(rows[k] + (m->class_target_position - 1));
    __builtin_prefetch(rows[k] + t.position, 1);
  }
  for (int32_t k = 0; k < count; ++k) {
    made[k] = fresh_start(t, m, js[k], &s[k], &F[k]);
    if (made[k]) low = std::min(low, s[k]);
  }
  // kel_flat_leaf_value's checks, the same for every row.
  const bool tables = t.tables != nullptr && t.ctx->restricted_inputs == nullptr && t.ctx->gene_buffer == nullptr;
  const bool leaves = tables && t.leaf_of != nullptr;
  int64_t spared = 0;
  for (int32_t p = low; p <= t.last; ++p) {
    // The rows whose F sums this plant walk its table together, each adding its leaf in turn; in
    // the last plant, a row whose leaf is known adds that leaf's part at once.
    int32_t which[KEL_GBM_FRESH_AT_ONCE];
    const double *obs[KEL_GBM_FRESH_AT_ONCE];
    int32_t n = 0;
    for (int32_t k = 0; k < count; ++k) {
      if (!made[k] || s[k] > p) continue;
      if (leaves && p == t.last && js[k] < t.leaf_rows) {
        const int32_t id = t.leaf_of[js[k]];
        if (id >= 1 && id < t.leaf_capacity && t.known[id] != 0) {
          F[k] += t.adds[id];
          ++spared;
          continue;
        }
      }
      which[n] = k;
      obs[n++] = rows[k];
    }
    if (n == 0) continue;
    int32_t ids[KEL_GBM_FRESH_AT_ONCE];
    double values[KEL_GBM_FRESH_AT_ONCE], factor = 1.0;
    if (tables) kel_flat_table_rows(t.tables, p, obs, n, ids, values, &factor);
    for (int32_t i = 0; i < n; ++i) {
      double add = 0;
      if (!tables || ids[i] == 0 || !leaf_contribution(t.g, values[i], factor, t.use_weight, &add)) {
        made[which[i]] = false;
        continue;
      }
      F[which[i]] += add;
    }
  }
  if (t.loss == KEL_GBM_LOSS_TWO_CLASS) {
    // finish_fresh's steps of the two-class loss, the rows' posteriors taken one after the other
    // (their exps apart from the stores), then each row's F kept and its target written.
    const double H = kel_gbm_overflow();
    double p[KEL_GBM_FRESH_AT_ONCE];
    for (int32_t k = 0; k < count; ++k) {
      if (!made[k]) continue;
      if (F[k] >= H || F[k] <= -H) {
        double a[2], r[2];
        kel_gbm_predict_2_given_f(m, F[k], a, r);
        p[k] = r[0];
      } else {
        p[k] = 1 - kel_gbm_two_class_p(F[k]);
      }
    }
    for (int32_t k = 0; k < count; ++k) {
      if (!made[k]) continue;
      const int64_t j = js[k];
      if (t.last >= 0 && m->cache_markers[j] < t.last) {
        m->cache_markers[j] = t.last;
        m->cache_values[j] = F[k];
      }
      double *row = rows[k];
      const double y = row[m->class_target_position - 1];
      // kel_gbm_train_input_obs_sub's target, its side picked by the class as an index rather than
      // by a branch: the rows' classes come mixed, and a branch on them is missed as often as not.
      const double sides[2] = {2 * p[k], -2 * (1 - p[k])};
      const double r = sides[y == 0];
      row[t.position] = r;
      t.plants[j] = t.plant;
      t.values[j] = r;
    }
  } else {
    for (int32_t k = 0; k < count; ++k)
      if (made[k]) finish_fresh(t, m, rows[k], js[k], F[k]);
  }
  if (spared_rows != nullptr) *spared_rows += spared;
  else if (spared != 0) kel_gbm_known_leaf_rows.fetch_add(spared, std::memory_order_relaxed);
}

std::atomic<int64_t> kel_gbm_known_leaf_rows{0};

int32_t kel_gbm_known_leaves(KelGbmKeptTargets *t, const int32_t *leaf_of, int64_t rows, int32_t capacity,
                             uint8_t *known, double *adds) {
  if (t->fresh_model == nullptr || t->unbegun || t->last < 0 || leaf_of == nullptr || capacity < 2) return 0;
  double factor = 1.0;
  if (!kel_flat_plant_leaves(t->tables, t->last, capacity, known, adds, &factor)) return 0;
  int32_t found = 0;
  for (int32_t id = 1; id < capacity; ++id) {
    if (known[id] == 0) continue;
    // A leaf whose value is not a number goes the general way, as its walk would.
    double add = 0;
    known[id] = leaf_contribution(t->g, adds[id], factor, t->use_weight, &add) ? 1 : 0;
    adds[id] = add;
    found += known[id];
  }
  if (found == 0) return 0;
  t->leaf_of = leaf_of;
  t->leaf_rows = rows;
  t->known = known;
  t->adds = adds;
  t->leaf_capacity = capacity;
  return found;
}

int KelGbmComputeFByIteration(KelContext *ctx, KelBoostModel *model, const double *row, int32_t c, int32_t n,
                              double *out) {
  KelBoostModel *m = kel_gbm_get_struct_ptr(model);
  if (m == nullptr) return DSUP_RAISE(390);
  if ((m->flags & KEL_GBM_INITIAL_F) == 0) return DSUP_RAISE(387);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (n < 1) return 0;
  const int32_t K = per_iteration(g);
  out[0] = m->classes < 3 ? m->initial_f : kel_gbm_class_initial_f(m)[c];
  int32_t last = g->plant_count - 2;
  // The chosen iteration counts iterations: its last plant is the last of its K.
  if (m->flags & KEL_GBM_TRAINED)
    last = g->selected_iteration >= 0 ? (g->selected_iteration + 1) * K - 1 : g->plant_count - 1;
  if ((rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
  int32_t p = c;
  for (int32_t i = 1; p <= last && i < n; ++i, p += K) {
    rc = kel_gbm_compute_f_plant(ctx, m, g, row, p, 0, &out[i]);
    if (rc == 1) rc = 0;
    if (rc != 0) break;
  }
  const int pop = kel55d(ctx);
  if (rc != 0) return KEL_GBM_PASS(rc);
  return pop != 0 ? DSUP_TRACE(pop) : 0;
}

// ----- posteriors -------------------------------------------------------------------------------------------------

namespace {

bool adjusting(const KelBoostModel *m) {
  return m->adjust_factors != nullptr && (m->flags & KEL_GBM_TRAINED) && (m->flags & KEL_GBM_NO_ADJUST) == 0;
}

double at(const double *v, int32_t i, double fallback) { return v != nullptr ? v[i] : fallback; }

}  // namespace

int kel_gbm_predict_2_given_f(KelBoostModel *m, double f, double *adjusted, double *raw) {
  if (saturated(f)) {
    const double *stored = (m->flags & KEL_GBM_TRAINED) ? m->priors : m->train_proportions;
    for (int32_t i = 0; i < 2; ++i) {
      if (raw != nullptr) raw[i] = at(m->train_proportions, i, 0.5);
      if (adjusted != nullptr) adjusted[i] = at(stored, i, 0.5);
    }
    return 0;
  }
  const double p = kel_gbm_two_class_p(f);
  if (raw != nullptr) {
    raw[0] = 1 - p;
    raw[1] = p;
  }
  if (adjusted == nullptr) return 0;
  adjusted[0] = 1 - p;
  adjusted[1] = p;
  if (adjusting(m)) {
    const double a0 = (1 - p) * m->adjust_factors[0], a1 = p * m->adjust_factors[1];
    adjusted[0] = a0 / (a0 + a1);
    adjusted[1] = a1 / (a0 + a1);
  }
  return 0;
}

int kel_gbm_predict_k_given_f(KelBoostModel *m, double *adjusted, double *raw) {
  const int32_t K = m->classes;
  const double *F = kel_gbm_class_f(m);
  double *w = raw != nullptr ? raw : adjusted;
  if (w == nullptr || F == nullptr) return 0;
  double sum = 0;
  int32_t large = -1, larges = 0;
  bool infinite = false;
  for (int32_t j = 0; j < K; ++j) {
    w[j] = 0;
    if (saturated(F[j])) {
      infinite = true;
    } else if (F[j] > kExpGuard) {
      if (larges++ == 0) large = j;
    } else if (F[j] >= -kExpGuard) {
      w[j] = std::exp(F[j]);
      sum += w[j];
    }
  }
  if (larges > 1 || (larges == 0 && !(sum > 0))) {
    for (int32_t j = 0; j < K; ++j) {
      if (raw != nullptr) raw[j] = at(m->train_proportions, j, 1.0 / K);
      if (adjusted != nullptr) adjusted[j] = at(m->priors, j, 1.0 / K);
    }
    return 0;
  }
  if (larges == 1) {
    for (int32_t j = 0; j < K; ++j) w[j] = j == large ? 1 : 0;
  } else {
    for (int32_t j = 0; j < K; ++j) w[j] /= sum;
    if (infinite) {
      const double *fill = raw != nullptr ? m->train_proportions : m->priors;
      double total = 0;
      for (int32_t j = 0; j < K; ++j) {
        if (saturated(F[j])) w[j] = at(fill, j, 1.0 / K);
        total += w[j];
      }
      for (int32_t j = 0; j < K; ++j) w[j] /= total;
    }
  }
  if (raw != nullptr && adjusted != nullptr) std::memcpy(adjusted, raw, sizeof(double) * static_cast<size_t>(K));
  if (adjusted != nullptr && adjusting(m)) {
    double total = 0;
    for (int32_t j = 0; j < K; ++j) total += adjusted[j] * m->adjust_factors[j];
    for (int32_t j = 0; j < K; ++j) adjusted[j] = adjusted[j] * m->adjust_factors[j] / total;
  }
  return 0;
}

int kel375(KelContext *ctx, KelBoostModel *model, const double *row, int32_t n, int64_t observation, double *adjusted,
           double *raw) {
  KelBoostModel *m = kel_gbm_get_struct_ptr(model);
  if (m == nullptr) return DSUP_RAISE(390);
  if (n > m->classes || kel_gbm_class_f(m) == nullptr) return DSUP_RAISE(323);
  for (int32_t c = 0; c < n; ++c) {
    int rc = kel_gbm_compute_f(ctx, m, row, c, observation, &kel_gbm_class_f(m)[c]);
    if (rc != 0) return KEL_GBM_PASS(rc);
  }
  return kel_gbm_predict_k_given_f(m, adjusted, raw);
}

int kel376(KelContext *ctx, KelBoostModel *model, const double *row, int32_t level, int64_t observation,
           double *adjusted, double *raw) {
  KelBoostModel *m = kel_gbm_get_struct_ptr(model);
  if (m == nullptr) return DSUP_RAISE(390);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  double F = 0;
  switch (g->boost_loss) {
    case KEL_GBM_LOSS_SINGLE:
      if (adjusted != nullptr) *adjusted = 1;
      if (raw != nullptr) *raw = 1;
      return 0;
    case KEL_GBM_LOSS_MULTI: {
      if (level < 0 || level >= m->classes || kel_gbm_class_f(m) == nullptr) return DSUP_RAISE(323);
      if ((rc = kel375(ctx, m, row, m->classes, observation, adjusted != nullptr ? kel_gbm_class_adjusted(m) : nullptr,
                       raw != nullptr ? kel_gbm_class_raw(m) : nullptr)) != 0)
        return KEL_GBM_PASS(rc);
      if (adjusted != nullptr) *adjusted = kel_gbm_class_adjusted(m)[level];
      if (raw != nullptr) *raw = kel_gbm_class_raw(m)[level];
      return 0;
    }
    case KEL_GBM_LOSS_SQUARED:
    case KEL_GBM_LOSS_HUBER:
      if ((rc = kel_gbm_compute_f(ctx, m, row, level, observation, &F)) != 0) return KEL_GBM_PASS(rc);
      if (adjusted != nullptr) *adjusted = F;
      if (raw != nullptr) *raw = F;
      return 0;
    default: {
      if (level < 0 || level > 1) return DSUP_RAISE(323);
      if ((rc = kel_gbm_compute_f(ctx, m, row, 0, observation, &F)) != 0) return KEL_GBM_PASS(rc);
      double a[2], r[2];
      kel_gbm_predict_2_given_f(m, F, a, r);
      if (adjusted != nullptr) *adjusted = a[level];
      if (raw != nullptr) *raw = r[level];
      return 0;
    }
  }
}
