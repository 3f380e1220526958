// The iteration sequence of a boosted model: every observation of the training or the validation
// table once through the whole series of plants, measuring the model after each iteration (fit
// statistics per iteration, cumulative leaves, errors in the iteration store; the validation pass
// also the nodes' validation sums and the choice of the best iteration).
#define DSUP_MODULE "kelgbms"
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "kel/assess/kelevalo.h"
#include "kel/assess/kelfit.h"
#include "kel/assess/zdec.h"
#include "kel/boost/kelgbm.h"
#include "kel/boost/kelgbmi.h"
#include "kel/data/keldrow.h"
#include "kel/data/kelpar.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/score/kelflat.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelinda.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvbuf.h"

namespace {

constexpr double kUndecided = 1e-12;        // |F| within this is no decision (two-class)
constexpr double kTinySquares = 1e-37;
constexpr uint32_t kDecisionBits = 0x8D00;  // KelTgen::flag_word1: the run has decisions
constexpr uint32_t kOverviewImportance = 0x10;
// KelContext::model_flags: the target's measurement level (interval 0x1000, nominal 0x2000, ordinal 0x4000).
constexpr uint64_t kContextTargetLevels = 0x7000;
constexpr uint64_t kContextNominal = 0x2000;

int32_t per_iteration(const KelTgen *g) { return std::max<int32_t>(g->trees_per_iteration, 1); }
int32_t iterations_of(const KelTgen *g) {
  const int32_t K = per_iteration(g);
  return K > 1 ? g->plant_count / K : g->plant_count;
}

double saturate_add(double a, double b) {
  const double H = kel_gbm_overflow();
  return a >= H || b >= H ? H : a + b;
}

// Runs `fn(node, statistics)` on every node of every plant; the current plant is kept.
template <class Fn>
int each_node(KelContext *ctx, const KelTgen *g, Fn fn) {
  int rc = kel55c(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  for (int32_t p = 0; p < g->plant_count && rc == 0; ++p) {
    if ((rc = kel559(ctx, p)) != 0) break;
    int32_t id = 0;
    for (;;) {
      KelNode *node = nullptr;
      if ((rc = kel540(ctx->tree, id, KEL_WALK_PRE, KEL_WALK_ALL, &id, &node, nullptr)) != 0) break;
      if (id == 0) break;
      KelNgen *x = nullptr;
      if ((rc = kel160(node, &x)) != 0) break;
      if ((rc = fn(node, x)) != 0) break;
    }
  }
  const int back = kel55d(ctx);
  if (rc != 0) return KEL_GBM_PASS(rc);
  return back != 0 ? DSUP_TRACE(back) : 0;
}

KelIntervalNodeStats *interval_stats(KelNode *node) {
  void *s = nullptr;
  return kel155(node, KEL_SUB_TARGET_STATS, 0, &s) == 0 ? static_cast<KelIntervalNodeStats *>(s) : nullptr;
}

// The fit statistics of the current accumulator group: what the training and validation
// statistic readers give for a code.
double statistic(KelFitStatAccumulator *a, int32_t code) {
  KelFitStatRecord *r = kel_fit_pass_record(a);
  return r != nullptr && code >= 0 && code < KEL_FIT_STATS ? r->value[code] : dsup_missing();
}

}  // namespace

// The state of one pass.
struct KelGbmSeqState {
  uint32_t flags;  // 0x1 validation pass
  int32_t weight_position;
  int32_t target_position;
  int32_t iterations;
  int32_t *leaves;
  double *errors;
  int64_t count;
  double weight_total;
  double current_f;
  double *class_f;
  double first_target;
  double centred_sum;
  double centred_squares;
  double training_squares;
  KelClassTarget *class_target;
  double *class_totals;
  double *probabilities;
  KelBoostIterationStore *store;
};

namespace {

constexpr uint32_t kValidationPass = 0x1;

bool validating(const KelGbmSeqState *s) { return (s->flags & kValidationPass) != 0; }

void release_state(KelGbmSeqState *s) {
  kel_gbm_give(&s->probabilities);
  kel_gbm_give(&s->class_f);
}

int seq_begin(KelContext *ctx, int validation, KelBoostModel *m, KelGbmSeqState *s) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  std::memset(s, 0, sizeof *s);
  s->iterations = iterations_of(g);
  void *cap = nullptr;
  if ((rc = kel183(ctx->tree, KEL_SLOT_BOOST_STORE, &cap)) < 0) return DSUP_TRACE(rc);
  if (rc != 0)
    return dsup_named(DSUP_RAISE(387), "the boosted model has no iteration sequence (it was saved without its "
                                       "iteration statistics)");
  if ((s->store = kel_gbmq_get_ptr(cap)) == nullptr) return DSUP_RAISE(390);
  if (s->iterations > s->store->capacity) return DSUP_RAISE(388);
  if (!validation) {
    if ((rc = KelGbmqClear(s->store)) != 0) return KEL_GBM_PASS(rc);
    // A model trained anew: nothing measured on the earlier one stays valid.
    s->store->flags &= static_cast<uint16_t>(
        ~(KEL_GBMQ_TRAIN_ERRORS | KEL_GBMQ_TRAIN_PROFITS | KEL_GBMQ_VALID_ERRORS | KEL_GBMQ_VALID_PROFITS));
    rc = kel383(s->store, nullptr, nullptr, &s->leaves, &s->errors, nullptr, nullptr, nullptr);
  } else {
    s->flags |= kValidationPass;
    rc = kel383(s->store, nullptr, nullptr, nullptr, nullptr, nullptr, &s->errors, nullptr);
  }
  if (rc < 0) return DSUP_TRACE(rc);
  if (validation) {
    rc = each_node(ctx, g, [&](KelNode *node, KelNgen *x) {
      x->valid_weight = 0;
      KelIntervalNodeStats *st = interval_stats(node);
      if (st == nullptr) return 0;
      return KEL_GBM_PASS(KelRegnValidBeginAve(st));
    });
    if (rc != 0) return rc;
    if ((rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
    for (int32_t p = 0; p < g->plant_count && rc == 0; ++p) {
      KelTrov *ov = nullptr;
      if ((rc = kel559(ctx, p)) == 0 && (rc = kel198(ctx->tree, &ov)) == 0) ov->valid_count = ov->valid_weight = 0;
    }
    const int back = kel55d(ctx);
    if (rc != 0) return DSUP_TRACE(rc);
    if (back != 0) return DSUP_TRACE(back);
  }
  for (int32_t i = 0; i < s->iterations; ++i) {
    s->errors[i] = 0;
    if (s->leaves != nullptr) s->leaves[i] = 0;
  }
  if ((rc = kel653(ctx->variable_set, KEL_GBM_ROLE_CLASS_TARGET, &s->target_position)) != 0) return DSUP_RAISE(388);
  if ((rc = kel653(ctx->variable_set, KEL_GBM_ROLE_WEIGHT, &s->weight_position)) < 0) return DSUP_TRACE(rc);
  if (rc != 0) s->weight_position = -1;
  const int32_t K = per_iteration(g);
  if (validation) {
    if (m->classes > 0) {
      if ((rc = kel183(ctx->tree, KEL_SLOT_REAL_TARGET, &cap)) != 0) return DSUP_RAISE(395);
      s->class_target = static_cast<KelClassTarget *>(cap);
      if (kel476(s->class_target, nullptr, nullptr, &s->class_totals) < 0 || s->class_totals == nullptr)
        return DSUP_RAISE(390);
      for (int32_t j = 0; j < m->classes; ++j) s->class_totals[j] = 0;
    }
    if ((rc = kel_gbm_take(&s->probabilities, K < 2 ? std::max(m->classes, 1) : K)) != 0) return rc;
  }
  if (K >= 2 && (rc = kel_gbm_take(&s->class_f, K)) != 0) return rc;
  return 0;
}

// Opens the fit accumulation, one group per iteration.  The accumulator measures the model's own
// target: for a class target that is the class target (role 6), although the run context knows
// the working target that replaced it as an interval target; so the accumulator is set up while
// the context marks the target nominal, and an accumulator made for an interval target
// is made anew.
int open_accumulator(KelContext *ctx, KelBoostModel *m, int32_t kind, int32_t groups) {
  const uint64_t saved = ctx->model_flags;
  int rc = 0;
  if (m->classes > 0) {
    ctx->model_flags = (ctx->model_flags & ~kContextTargetLevels) | kContextNominal;
    auto *old = static_cast<KelFitStatAccumulator *>(ctx->fit_stats);
    if (old != nullptr && (old->flags & KEL_FIT_INTERVAL)) {
      rc = KelFitClearGroup(old);
      dsup_free(old);
      ctx->fit_stats = nullptr;
    }
  }
  if (rc == 0 && (rc = kel738(ctx)) != 0) rc = DSUP_TRACE(rc);
  if (rc == 0 && (rc = kel_fit_init_stat_list(ctx->fit_stats, ctx)) != 0) rc = DSUP_TRACE(rc);
  if (rc == 0 && (rc = kel834(ctx, kind, groups, 0)) != 0) rc = DSUP_TRACE(rc);
  ctx->model_flags = saved;
  return rc;
}

int seq_fit_begin(KelContext *ctx, KelBoostModel *m, int validation, int32_t iterations) {
  if (!validation) {
    // Trained anew: the earlier tables, the validation one included, describe another model.
    int rc = kel_gbm_destruct_seq_fit(m);
    if (rc != 0) return KEL_GBM_PASS(rc);
    m->flags &= ~(KEL_GBM_VALIDATION | KEL_GBM_VALID_DONE | KEL_GBM_TRAIN_DONE);
    m->iteration_count = iterations;
  }
  if (m->iteration_count == 0) m->iteration_count = iterations;
  int rc = open_accumulator(ctx, m, validation ? 5 : 4, std::max(iterations, 1));
  if (rc != 0) return rc;
  if (m->classes > 0) {
    if ((rc = kel647(ctx->variable_set, m->class_target_position, &m->class_levels)) < 0) return DSUP_TRACE(rc);
    if (m->fit_adjusted == nullptr && (rc = kel_gbm_take(&m->fit_adjusted, m->classes)) != 0) return rc;
    if (m->fit_raw == nullptr && (rc = kel_gbm_take(&m->fit_raw, m->classes)) != 0) return rc;
  }
  auto *a = kel_fit_get_ptr(ctx->fit_stats);
  if (a == nullptr) return DSUP_RAISE(342);
  const int32_t list = validation ? 1 : 0;
  const int32_t count = validation ? a->valid_count : a->train_count;
  int32_t **codes = validation ? &m->valid_codes : &m->train_codes;
  double **table = validation ? &m->valid_table : &m->train_table;
  if (validation) {
    m->flags |= KEL_GBM_VALIDATION;
    kel_gbm_give(codes);
    kel_gbm_give(table);
  }
  if ((rc = kel_gbm_take(codes, count)) != 0) return rc;
  const int64_t cells = static_cast<int64_t>(m->iteration_count) * count;
  if ((rc = kel_gbm_take(table, std::max<int64_t>(cells, 1))) != 0) return rc;
  std::memcpy(*codes, a->lists[list], sizeof(int32_t) * static_cast<size_t>(count));
  for (int64_t i = 0; i < cells; ++i) (*table)[i] = dsup_missing();
  if (validation) {
    m->valid_count = count;
    m->valid_cells = cells;
  } else {
    m->train_count = count;
    m->train_cells = cells;
  }
  return 0;
}

int seq_nleaves(KelContext *ctx, KelBoostModel *m, KelGbmSeqState *s) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (m->cumulative_leaves == nullptr && (rc = kel_gbm_take(&m->cumulative_leaves, std::max(s->iterations, 1))) != 0)
    return rc;
  const int32_t K = per_iteration(g), c = g->selected_iteration;
  const int32_t last = K == 1 ? (c >= 0 ? c : g->plant_count - 1) : K * (c >= 0 ? c + 1 : (g->plant_count - 1) / K + 1) - 1;
  if ((rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
  int32_t total = 0;
  for (int32_t i = 0; i < s->iterations && i * K <= last && rc == 0; ++i) {
    for (int32_t k = 0; k < K && rc == 0; ++k) {
      int32_t leaves = 0;
      if ((rc = kel559(ctx, i * K + k)) == 0) rc = kel962(ctx, nullptr, &leaves);
      total += leaves;
    }
    m->cumulative_leaves[i] = total;
    s->leaves[i] = total;
  }
  const int back = kel55d(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  return back != 0 ? DSUP_TRACE(back) : 0;
}

// The expected profit (or loss) of the decision chosen for one observation (its row gives the
// values of cost variables): 0 without decisions or when the run's decision evaluation answers
// that it has none for the row.
int decision_profit(KelContext *ctx, KelBoostModel *m, KelTgen *g, const double *predictions, double y,
                    const double *row, double *profit) {
  *profit = 0;
  if ((g->flag_word1 & kDecisionBits) == 0) return 0;
  KelLevelTable *table = nullptr;
  int32_t actual = -1;
  if (m->classes > 0) {
    void *t = nullptr;
    int rc = m->class_target_position > 0 ? kel647(ctx->variable_set, m->class_target_position, &t) : 1;
    if (rc < 0) return DSUP_TRACE(rc);
    table = rc == 0 ? static_cast<KelLevelTable *>(t) : nullptr;
    actual = wzmis(y) ? INT32_MIN : static_cast<int32_t>(y + 0.1);
  }
  const int rc = KelScoreEvaluateDecision(ctx, m->classes, actual, table, predictions, y, 1, g, row);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0 && ctx->decision_matrix != nullptr) *profit = ctx->decision_matrix->conseq;
  return 0;
}

int seq_fit_accum(KelContext *ctx, KelBoostModel *m, KelTgen *g, int32_t iteration, double f, double y, double w,
                  const double *row) {
  auto *a = static_cast<KelFitStatAccumulator *>(ctx->fit_stats);
  double profit = 0;
  int rc = 0;
  if (m->classes == 0) {
    if ((rc = decision_profit(ctx, m, g, &f, y, row, &profit)) != 0) return rc;
    return KEL_GBM_PASS(kel833(a, y, w, 1.0, f, profit, iteration));
  }
  if (m->classes > 2) {
    kel_gbm_predict_k_given_f(m, m->fit_adjusted, m->fit_raw);
  } else if (g->boost_loss == KEL_GBM_LOSS_SINGLE) {
    m->fit_adjusted[0] = m->fit_raw[0] = 1;
  } else {
    kel_gbm_predict_2_given_f(m, f, m->fit_adjusted, m->fit_raw);
  }
  if ((rc = decision_profit(ctx, m, g, m->fit_adjusted, y, row, &profit)) != 0) return rc;
  return KEL_GBM_PASS(kel832(a, y, w, 1.0, m->classes, m->fit_adjusted, m->fit_raw, profit, iteration));
}

// Adds (weight, residual) to the validation sums of a leaf and of every node above it.
int valid_up(KelContext *ctx, int32_t id, double w, double r) {
  while (id > 0) {
    KelNode *node = nullptr;
    KelNgen *x = nullptr;
    int rc = kel_tgen_node(ctx->tree, id, -1, &node, &x);
    if (rc != 0) return DSUP_TRACE(rc);
    KelIntervalNodeStats *st = interval_stats(node);
    if (st != nullptr && (rc = kel345(st, w, w, &r, nullptr)) != 0) return DSUP_TRACE(rc);
    id = x->parent_id;
  }
  return 0;
}

// The weight, target and class of a row as the sequence measures it; false for a row it leaves out
// (a missing or tiny weight, a missing target, a class the model has not).  `single`: the loss of
// one class, whose every row is class 0.
bool measured_row(int32_t weight_position, int32_t target_position, int32_t classes, bool single, const double *row,
                  double *w, double *y, int32_t *observed) {
  *w = 1;
  if (weight_position > 0) {
    *w = row[weight_position - 1];
    if (wzmis(*w) || *w <= KEL_GBM_MIN_WEIGHT) return false;
  }
  *y = row[target_position - 1];
  // A target that is missing or names no level of the model cannot be measured: the row is left out.
  if (wzmis(*y)) return false;
  *observed = INT32_MIN;
  if (classes > 0) {
    *observed = single ? 0 : static_cast<int32_t>(*y + 0.01);
    if (!(*y + 0.01 >= 0) || *observed >= classes) return false;
  }
  return true;
}

// A plant's shrunken increment of F for a row the tables place on one leaf of value `gamma`: what
// seq_accum's plant loop makes of such a leaf.
double table_increment(double gamma, double shrinkage, double H) {
  double increment = 0;
  if (wzmis(gamma)) increment = H;
  else increment += 1.0 * gamma;
  return increment < H ? increment * shrinkage : increment;
}

// One row through every plant.  `leaves` and `gammas`, when given, hold the row's leaf in each
// plant by the tables (0: the general way) and the leaf's value, found beforehand.  With
// `increments` (a training pass of one tree an iteration) the row is not measured: each plant's
// shrunken increment of F is put there (it may be `gammas` itself) and *kept tells whether the
// row is measured at all; the caller measures it (measure_rows).
int seq_accum(KelContext *ctx, KelBoostModel *m, KelGbmSeqState *s, const double *row, const int32_t *leaves = nullptr,
              const double *gammas = nullptr, double *increments = nullptr, bool *kept = nullptr) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const double H = kel_gbm_overflow();
  const int32_t loss = g->boost_loss, K = per_iteration(g);
  double w = 1, y = 0;
  int32_t observed = INT32_MIN;
  if (!measured_row(s->weight_position, s->target_position, m->classes, loss == KEL_GBM_LOSS_SINGLE, row, &w, &y,
                    &observed))
    return 0;
  const bool valid = validating(s);
  if (valid) {
    s->count += 1;
    s->weight_total += w;
    if (m->classes == 0) {
      if (s->count == 1) {
        s->first_target = y;
        s->centred_sum = s->centred_squares = 0;
      } else {
        s->centred_sum += w * (y - s->first_target);
        s->centred_squares += w * (y - s->first_target) * (y - s->first_target);
      }
      const double e = y - g->data_totals[KEL_TOTAL_TARGET_MEAN];
      s->training_squares += w * e * e;
    } else {
      s->class_totals[observed] += w;
    }
  }
  if (loss == KEL_GBM_LOSS_SINGLE) return 0;
  if (kept != nullptr) *kept = true;
  double F = m->initial_f;
  if (K >= 2) {
    for (int32_t k = 0; k < K; ++k) s->class_f[k] = kel_gbm_class_f(m)[k] = kel_gbm_class_initial_f(m)[k];
  }
  double *errors = s->errors;
  bool moved = false;  // the last plant was passed over without making it current
  for (int32_t j = 0; j < g->plant_count; ++j) {
    const int32_t k = j % K, iteration = j / K;
    double increment = 0, gamma = 0;
    // The training pass takes the leaf of a row that the plant's table places on one leaf, and
    // its value, from the table; the sum is the general way's for one leaf of whole weight.
    int32_t leaf = 0;
    if (!valid && leaves != nullptr) {
      leaf = leaves[j];
      gamma = gammas[j];
    } else if (!valid) {
      leaf = kel_flat_leaf_value(ctx, m->flat, j, row, &gamma, nullptr);
    }
    if (leaf != 0) {
      moved = true;
      if (wzmis(gamma)) increment = H;
      else increment += 1.0 * gamma;
    } else {
      moved = false;
      if ((rc = kel559(ctx, j)) != 0) return DSUP_TRACE(rc);
      double r = 0;
      if (valid) {
        KelTrov *ov = nullptr;
        if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
        ov->valid_count += 1;
        ov->valid_weight += w;
        if (K >= 2) {
          if (k == 0) kel_gbm_predict_k_given_f(m, s->probabilities, nullptr);
          const double p = s->probabilities[k];
          r = observed == k ? 1 - p : -p;
        } else if (loss == KEL_GBM_LOSS_TWO_CLASS) {
          kel_gbm_predict_2_given_f(m, F, s->probabilities, nullptr);
          const double p0 = s->probabilities[0];
          r = observed == 0 ? -2 * (1 - p0) : 2 * p0;
        } else {
          r = y - F;
        }
      }
      if ((rc = kel_gbm_leaf_room(ctx, m)) != 0) return rc;
      int32_t n = 0;
      if ((rc = kel_flat_descend(ctx, m->flat, j, row, m->leaf_capacity, m->leaf_ids, m->branch_weights, &n)) != 0)
        return DSUP_TRACE(rc);
      for (int32_t i = 0; i < n; ++i) {
        const double bw = m->branch_weights[i];
        if (valid && (rc = valid_up(ctx, m->leaf_ids[i], w * bw, r)) != 0) return rc;
        KelNgen *x = nullptr;
        if ((rc = kel197(ctx->tree, m->leaf_ids[i], &x)) != 0) return DSUP_TRACE(rc);
        if (increment >= H) continue;
        if (wzmis(x->gamma)) {
          increment = H;
          if (!valid) break;
          continue;
        }
        increment += bw * x->gamma;
        if (valid) x->valid_weight += bw * w;
      }
    }
    if (increment < H) increment *= g->shrinkage;
    if (increments != nullptr) {
      increments[j] = increment;
      continue;
    }
    if (K == 1) {
      F = saturate_add(F, increment);
      if ((rc = seq_fit_accum(ctx, m, g, iteration, F, y, w, row)) != 0) return rc;
      if (loss == KEL_GBM_LOSS_SQUARED || loss == KEL_GBM_LOSS_HUBER) {
        errors[iteration] = errors[iteration] >= H || F >= H ? H : errors[iteration] + w * (y - F) * (y - F);
      } else {
        double q = 0.5;
        if (F >= H || F <= -H) q = m->train_proportions != nullptr ? m->train_proportions[0] : 0.5;
        else if (F > kUndecided) q = 0;
        else if (F < -kUndecided) q = 1;
        if ((q > 0.5 && observed != 0) || (q < 0.5 && observed == 0) || q == 0.5) errors[iteration] += w;
      }
      continue;
    }
    s->class_f[k] = saturate_add(s->class_f[k], increment);
    kel_gbm_class_f(m)[k] = s->class_f[k];
    if (k < K - 1) continue;
    if ((rc = seq_fit_accum(ctx, m, g, iteration, 0, y, w, row)) != 0) return rc;
    int32_t best = -1;
    double top = -DBL_MAX;
    for (int32_t c = 0; c < K; ++c)
      if (s->class_f[c] > top || best < 0) top = s->class_f[c], best = c;
    if (best != observed) errors[iteration] += w;
  }
  // As when every plant was made current in turn: the last one is.
  if (moved && (rc = kel559(ctx, g->plant_count - 1)) != 0) return DSUP_TRACE(rc);
  s->current_f = F;
  return 0;
}

int seq_finish(KelContext *ctx, KelBoostModel *m, KelGbmSeqState *s) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t measure = g->boost_loss == KEL_GBM_LOSS_SQUARED || g->boost_loss == KEL_GBM_LOSS_HUBER ? 5 : 6;
  if (!validating(s)) {
    // The training errors and leaf counts are the store's from now on (weighted sums).
    rc = kel384(s->store, s->iterations, 0, 0, measure);
    release_state(s);
    return KEL_GBM_PASS(rc);
  }
  if (s->weight_total > 0) {
    for (int32_t i = 0; i < s->iterations; ++i) s->errors[i] /= s->weight_total;
    if ((rc = kel384(s->store, s->iterations, 1, 0, measure)) != 0) return KEL_GBM_PASS(rc);
    g->valid_rows = static_cast<double>(s->count);
    g->valid_weight = s->weight_total;
    if (m->classes == 0) {
      const double W = s->weight_total, mean = s->centred_sum / W;
      g->valid_target_mean = mean + s->first_target;
      double sq = s->centred_squares - W * mean * mean;
      if (sq < kTinySquares) sq = 0;
      g->valid_target_variance = sq / W;
      g->valid_target_mse = s->training_squares / W;
    } else if ((rc = KelClatHaveSetValidProp(s->class_target)) < 0) {
      return DSUP_TRACE(rc);
    }
    rc = each_node(ctx, g, [&](KelNode *node, KelNgen *) {
      KelIntervalNodeStats *st = interval_stats(node);
      return st == nullptr ? 0 : KEL_GBM_PASS(kel350(st));
    });
    if (rc != 0) return rc;
  }
  release_state(s);
  return 0;
}

int seq_fit_finish(KelContext *ctx, KelBoostModel *m, int32_t iterations) {
  auto *a = kel_fit_get_ptr(ctx->fit_stats);
  if (a == nullptr) return DSUP_RAISE(342);
  int rc = kel835(a);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool valid = (m->flags & KEL_GBM_VALIDATION) != 0;
  const int32_t count = valid ? m->valid_count : m->train_count;
  const int32_t *codes = valid ? m->valid_codes : m->train_codes;
  double *table = valid ? m->valid_table : m->train_table;
  const int32_t rows = std::min(m->iteration_count, iterations);
  for (int32_t i = 0; i < rows; ++i) {
    if ((rc = KelFitGroupToBuffer(a, i, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    for (int32_t c = 0; c < count; ++c) {
      double v = statistic(a, codes[c]);
      if (!valid && codes[c] == KEL_FIT_NW && m->cumulative_leaves != nullptr) v = m->cumulative_leaves[i];
      table[c + static_cast<int64_t>(i) * count] = v;
    }
  }
  m->flags |= valid ? KEL_GBM_VALID_DONE : KEL_GBM_TRAIN_DONE;
  return 0;
}

// What a training pass's row needs besides its leaves for seq_accum's increments of F (a pass
// whose measures are shared, measures_shared): where its weight and target are, the levels, the
// shrinkage.
struct RowTerms {
  int32_t weight, target;  // 1-based positions; weight 0 none
  int32_t classes;
  double shrinkage;
};

// seq_accum with `increments` of a row whose leaves the tables found in every plant (on a worker
// thread: it reads the row, its leaves and their values only): *kept whether the row is measured,
// and each plant's shrunken increment of F over the leaf's value in `gammas`.  False, with nothing
// written, when a plant's leaf is not the table's: seq_accum takes the row.
bool table_increments(const RowTerms &t, const double *row, const int32_t *leaves, double *gammas, int32_t plants,
                      bool *kept) {
  *kept = false;
  double w = 1, y = 0;
  int32_t observed = INT32_MIN;
  if (!measured_row(t.weight, t.target, t.classes, false, row, &w, &y, &observed)) return true;
  for (int32_t j = 0; j < plants; ++j)
    if (leaves[j] == 0) return false;
  *kept = true;
  const double H = kel_gbm_overflow();
  for (int32_t j = 0; j < plants; ++j) gammas[j] = table_increment(gammas[j], t.shrinkage, H);
  return true;
}

// The leaves of a block of rows in every plant by the pass's tables, found on several threads:
// the tables and rows are only read, so the leaves are those one thread finds.  With `terms`, each
// row's increments too (table_increments; done[i] tells which rows).
// The kept ends of the training's routing (KelBoostModel::ended) as the pass reads them: by plant,
// which of its kept nodes are leaves of its table (known) and their values (as the table's walk
// gives them).
constexpr int32_t kEndIds = 256;
struct KeptEnds {
  const uint8_t *ended;   // plant p, observation o at p x rows + o: 1 + the node's distance from the root
  const uint8_t *plants;  // 1: plant p's are kept
  const int32_t *roots;
  int64_t rows;
  const uint8_t *known;   // plant p, kept node e at p x kEndIds + e
  const double *values;
};

struct Walks {
  const KelFlatSet *set;
  const double *rows;  // `width` values a row
  int32_t width;
  int32_t plants;
  int32_t first, end;  // the rows of this share
  int32_t *leaves;     // row i, plant j at i x plants + j
  double *gammas;
  const RowTerms *terms;
  bool *done, *kept;
  // With ends: rows below `synced` are observations first_row, first_row + 1, ... of the training,
  // whose leaves the kept ends give where they know them.
  const KeptEnds *ends;
  int64_t first_row;
  int32_t synced;
};

void walk_rows(void *item) {
  const auto *w = static_cast<const Walks *>(item);
  int64_t taken = 0;
  for (int32_t i = w->first; i < w->end; ++i) {
    const double *row = w->rows + static_cast<int64_t>(i) * w->width;
    const int64_t at = static_cast<int64_t>(i) * w->plants;
    // kel_flat_table_leaf of each plant, a few plants' walks at a time.
    constexpr int32_t kAtOnce = 64;
    double factors[kAtOnce];
    const KeptEnds *k = w->ends;
    const int64_t o = w->first_row + i;
    if (k != nullptr && i < w->synced && o < k->rows) {
      // The plants whose leaf the kept ends give take it; the others are walked, a run at a time.
      auto kept_id = [&](int32_t j) -> int32_t {
        if (k->plants[j] == 0) return 0;
        const int32_t e = k->ended[static_cast<int64_t>(j) * k->rows + o];
        return e != 0 && k->known[static_cast<int64_t>(j) * kEndIds + e] != 0 ? e : 0;
      };
      for (int32_t j = 0; j < w->plants;) {
        const int32_t node = kept_id(j);
        if (node != 0) {
          w->leaves[at + j] = k->roots[j] + node - 1;
          w->gammas[at + j] = k->values[static_cast<int64_t>(j) * kEndIds + node];
          ++taken;
          ++j;
          continue;
        }
        int32_t e = j + 1;
        while (e < w->plants && e - j < kAtOnce && kept_id(e) == 0) ++e;
        kel_flat_table_leaves(w->set, j, e - j, 1, row, w->leaves + at + j, w->gammas + at + j, factors);
        j = e;
      }
    } else {
      for (int32_t j = 0; j < w->plants; j += kAtOnce)
        kel_flat_table_leaves(w->set, j, std::min(kAtOnce, w->plants - j), 1, row, w->leaves + at + j,
                              w->gammas + at + j, factors);
    }
    if (w->terms != nullptr)
      w->done[i] = table_increments(*w->terms, row, w->leaves + at, w->gammas + at, w->plants, &w->kept[i]);
  }
  if (taken != 0) kel_gbm_seq_kept_leaves.fetch_add(taken, std::memory_order_relaxed);
}

// The measuring of a block's rows after each iteration, the iterations shared out among threads:
// an iteration's fit sums and error take the rows in their order, as one thread does.  Only for a
// training pass of one tree an iteration without decisions, whose measures cannot fail (checked
// beforehand), so that a thread raises nothing.
struct Measures {
  KelBoostModel *m;
  KelFitStatAccumulator *a;
  const double *rows;
  int32_t width, plants, count;
  int32_t weight, target;  // 1-based positions; weight 0 none
  const bool *kept;
  const double *increments;  // row i, plant j at i x plants + j
  double *errors;
  int32_t loss;
  int32_t first, end;  // the iterations of this share
};

void measure_rows(void *item) {
  const auto *q = static_cast<const Measures *>(item);
  KelBoostModel *m = q->m;
  const double H = kel_gbm_overflow();
  const bool squares = q->loss == KEL_GBM_LOSS_SQUARED || q->loss == KEL_GBM_LOSS_HUBER;
  double adjusted[2], raw[2];
  // Two classes without prior weights: kel832's sums taken in line (kel_gbm_measure_two), the
  // accumulator's checks made once here (measures_shared and the block's targets made the rest).
  const bool plain = m->classes == 2 && q->a != nullptr && q->a->classes == 2 && q->a->prior_weights == nullptr &&
                     kel_fit_pass_record(q->a) != nullptr && q->a->groups != nullptr &&
                     q->a->group_count != KEL_FIT_NO_GROUPS && q->a->group_count >= q->end;
  const bool adjust = m->adjust_factors != nullptr;  // the posterior function then decides
  const bool decisions = plain && (q->a->flags & (KEL_FIT_LOSSES | KEL_FIT_PROFITS)) != 0;
  // The share's errors summed in an array of its own and written back at the end: the shares'
  // iterations lie side by side in q->errors, several in a cache line (the same sums either way).
  constexpr int32_t kOwnErrors = 64;
  double own_errors[kOwnErrors];
  const bool own = q->end - q->first <= kOwnErrors;
  double *const errors = own ? own_errors : q->errors;
  const int32_t base = own ? q->first : 0;  // errors[j - base]: iteration j's
  if (own) std::copy(q->errors + q->first, q->errors + q->end, own_errors);
  for (int32_t i = 0; i < q->count; ++i) {
    if (!q->kept[i]) continue;
    const double *row = q->rows + static_cast<int64_t>(i) * q->width;
    const double *inc = q->increments + static_cast<int64_t>(i) * q->plants;
    const double w = q->weight > 0 ? row[q->weight - 1] : 1;
    const double y = row[q->target - 1];
    const int32_t observed = m->classes > 0 ? static_cast<int32_t>(y + 0.01) : INT32_MIN;
    // kel832's test of the row: one it does not count adds nothing to the fit sums.
    const bool counted = !wzmis(y) && !wzmis(w) && w > KEL_FIT_LEAST_WEIGHT;
    const auto c = counted ? static_cast<int32_t>(y) : 0;
    double F = m->initial_f;
    for (int32_t j = 0; j < q->end; ++j) {
      F = saturate_add(F, inc[j]);
      if (j < q->first) continue;
      // seq_fit_accum's measures without decisions (their profit 0).
      if (m->classes == 0) {
        kel833(q->a, y, w, 1.0, F, 0, j);
      } else if (plain) {
        if (counted) kel_gbm_measure_two(m, adjust, decisions, F, w, c, q->a->groups + int64_t{j} * KEL_FIT_STATS);
      } else {
        kel_gbm_predict_2_given_f(m, F, adjusted, raw);
        kel832(q->a, y, w, 1.0, m->classes, adjusted, raw, 0, j);
      }
      if (squares) {
        double &e = errors[j - base];
        e = e >= H || F >= H ? H : e + w * (y - F) * (y - F);
      } else {
        double p = 0.5;
        if (F >= H || F <= -H) p = m->train_proportions != nullptr ? m->train_proportions[0] : 0.5;
        else if (F > kUndecided) p = 0;
        else if (F < -kUndecided) p = 1;
        if ((p > 0.5 && observed != 0) || (p < 0.5 && observed == 0) || p == 0.5) errors[j - base] += w;
      }
    }
  }
  if (own) std::copy(own_errors, own_errors + (q->end - q->first), q->errors + q->first);
}

// Whether the rows of a training pass may be measured on threads (measure_rows): one tree an
// iteration, no decisions, the interval or two-class loss, and an accumulator whose measures
// cannot fail for the kept rows (those of a two-class target also checked per block).
bool measures_shared(KelContext *ctx, const KelBoostModel *m, const KelTgen *g, int32_t iterations) {
  if (per_iteration(g) != 1 || (g->flag_word1 & kDecisionBits) != 0) return false;
  const bool interval = m->classes == 0 && (g->boost_loss == KEL_GBM_LOSS_SQUARED || g->boost_loss == KEL_GBM_LOSS_HUBER);
  const bool two = m->classes == 2 && g->boost_loss == KEL_GBM_LOSS_TWO_CLASS;
  if (!interval && !two) return false;
  auto *a = kel_fit_get_ptr(ctx->fit_stats);
  if (a == nullptr || kel_fit_pass_record(a) == nullptr || a->group_count == KEL_FIT_NO_GROUPS ||
      a->group_count < iterations)
    return false;
  return interval || a->classes == m->classes;
}

constexpr int32_t kMostWalkers = 8;
constexpr int64_t kBlockCells = int64_t{1} << 20;  // rows x plants of a block

// A block of the training pass's rows, read on the calling thread (the source is the host's).
struct RowBlock {
  double *rows = nullptr;
  int32_t n = 0;
  int more = 0;  // the source's last answer: 0 more rows, 1 the end, else an error
  int64_t first = 0;   // the pass's rows before this block's
  int32_t synced = 0;  // its rows before the first the source passed over in the pass, if any
};

struct BlockRead {
  RowBlock *block;
  int64_t most;
  int32_t width;
  KelGbmRowSource next;
  void *source;
  int64_t *taken;  // the pass's rows read so far
  bool *in_order;  // no row passed over so far
};

void read_block(const BlockRead &r) {
  RowBlock &b = *r.block;
  b.n = 0;
  b.first = *r.taken;
  b.synced = 0;
  while (b.n < r.most) {
    double *row = nullptr;
    b.more = r.next(r.source, &row);
    if (b.more == 2) {
      b.more = 0;
      *r.in_order = false;
      continue;
    }
    if (b.more != 0) break;
    std::memcpy(b.rows + static_cast<int64_t>(b.n) * r.width, row, 8 * static_cast<size_t>(r.width));
    ++b.n;
    ++*r.taken;
    if (*r.in_order) b.synced = b.n;
  }
}

// An item of a round of the pass: the next block read (item 0, on the calling thread), a share
// of this block's walks, or a share of the iterations of the block before measured.
struct RoundItem {
  const BlockRead *read;  // or null
  Walks walks;
  Measures *measures;  // or null
};

void round_item(void *item) {
  auto *r = static_cast<RoundItem *>(item);
  if (r->read != nullptr) read_block(*r->read);
  else if (r->measures != nullptr) measure_rows(r->measures);
  else walk_rows(&r->walks);
}

// A block whose walks are done and whose rows are still to be measured (measure_rows): its rows,
// which rows are kept and their increments.
struct Unmeasured {
  const double *rows = nullptr;
  int32_t n = 0;
  const bool *kept = nullptr;
  const double *increments = nullptr;
};

// The training pass in blocks of rows: each block's rows are copied, their leaves found on
// several threads while the next block is read, and then every row goes through seq_accum in its
// order, as one row at a time would (a row whose leaves the tables found in every plant, on the
// walking threads when the measures are shared).  Shared measures of a block are taken in the
// next block's round, beside its walks and the reading of the block after it: each iteration's
// sums still take the blocks one after the other and the rows of a block in their order, and a
// block measured row by row (seq_accum) comes after the measures of the block before.  *taken
// false when the pass cannot go by blocks (no room, no tables, restricted inputs): the caller then
// takes the rows one at a time, none having been read.
int seq_blocks(KelContext *ctx, KelBoostModel *m, KelGbmSeqState *s, const KelTgen *g, int32_t width,
               KelGbmRowSource next, void *source, bool *taken) {
  *taken = false;
  const int32_t plants = g->plant_count;
  if (width < 1 || plants < 1 || m->flat == nullptr || ctx->restricted_inputs != nullptr || ctx->gene_buffer != nullptr)
    return 0;
  const int64_t block = std::clamp<int64_t>(kBlockCells / plants, std::min<int64_t>(64, kel_gbm_seq_block_rows),
                                            kel_gbm_seq_block_rows);
  // Three blocks of rows: one measured, one walked, one read.
  RowBlock blocks[3];
  for (RowBlock &b : blocks) b.rows = static_cast<double *>(dsup_alloc(8 * block * width));
  auto *leaves = static_cast<int32_t *>(dsup_alloc(kel731(4 * static_cast<uint64_t>(block * plants))));
  // Two sets of increments and kept flags: the block walked and the block measured.
  auto *gammas = static_cast<double *>(dsup_alloc(2 * 8 * block * plants));
  const int32_t threads = kel_par_threads(kMostWalkers);
  const int32_t iterations = plants;  // one tree an iteration when the measures are shared
  // Measured apart from the walks on one thread too: an iteration's sums go row after row either way.
  const bool sharing = measures_shared(ctx, m, g, iterations);
  auto *flags = static_cast<bool *>(dsup_alloc(kel731(3 * static_cast<uint64_t>(block))));
  // The kept ends of the training's routing, each plant's leaves by identifier from its table.
  KeptEnds kept_ends{};
  uint8_t *end_known = nullptr;
  double *end_values = nullptr;
  if (m->ended != nullptr && m->ended_plants != nullptr && m->ended_roots != nullptr &&
      m->ended_plant_count >= plants) {
    const auto cells = static_cast<uint64_t>(plants) * kEndIds;
    int32_t most = 0;  // the nodes' identifiers below it
    for (int32_t p = 0; p < plants; ++p)
      if (m->ended_plants[p] != 0) most = std::max(most, m->ended_roots[p] + kEndIds);
    end_known = static_cast<uint8_t *>(dsup_alloc(kel731(cells + most)));
    end_values = static_cast<double *>(dsup_alloc(kel731(8 * (cells + most))));
    if (end_known != nullptr && end_values != nullptr) {
      // Each plant's leaves by identifier, then those of its kept nodes by distance from the root.
      uint8_t *all_known = end_known + cells;
      double *all_values = end_values + cells;
      for (int32_t p = 0; p < plants; ++p) {
        double factor = 1;
        uint8_t *known = end_known + static_cast<int64_t>(p) * kEndIds;
        double *values = end_values + static_cast<int64_t>(p) * kEndIds;
        std::memset(known, 0, kEndIds);
        const int32_t root = m->ended_roots[p];
        if (m->ended_plants[p] == 0 || root < 1 ||
            !kel_flat_plant_leaves(m->flat, p, root + kEndIds - 1, all_known, all_values, &factor))
          continue;
        for (int32_t e = 1; e < kEndIds; ++e) {
          known[e] = all_known[root + e - 1];
          values[e] = all_values[root + e - 1];
        }
      }
      kept_ends = KeptEnds{m->ended, m->ended_plants, m->ended_roots, m->ended_rows, end_known, end_values};
    }
  }
  const KeptEnds *ends = kept_ends.ended != nullptr ? &kept_ends : nullptr;
  int64_t taken_rows = 0;
  bool in_order = true;
  auto give_back = [&] {
    for (RowBlock &b : blocks) dsup_free(b.rows);
    dsup_free(leaves);
    dsup_free(gammas);
    dsup_free(flags);
    dsup_free(end_known);
    dsup_free(end_values);
  };
  if (blocks[0].rows == nullptr || blocks[1].rows == nullptr || blocks[2].rows == nullptr || leaves == nullptr ||
      gammas == nullptr || flags == nullptr) {
    give_back();
    return 0;
  }
  *taken = true;
  bool *done = flags;
  bool *kept_of[2] = {flags + block, flags + 2 * block};
  double *gammas_of[2] = {gammas, gammas + block * plants};
  const RowTerms terms{std::max(s->weight_position, 0), s->target_position, m->classes, g->shrinkage};
  // The measures of block u shared out among threads, by iterations.
  const int32_t parts = std::min(threads, iterations);
  Measures measures[kMostWalkers];
  auto share_measures = [&](const Unmeasured &u) {
    for (int32_t t = 0; t < parts; ++t)
      measures[t] = Measures{m, kel_fit_get_ptr(ctx->fit_stats), u.rows, width, plants, u.n, std::max(s->weight_position, 0),
                             s->target_position, u.kept, u.increments, s->errors, g->boost_loss,
                             static_cast<int32_t>(int64_t{iterations} * t / parts),
                             static_cast<int32_t>(int64_t{iterations} * (t + 1) / parts)};
  };
  // As after the last row of block u measured one at a time: its F, and its posteriors in the scratch.
  auto after_measures = [&](const Unmeasured &u) {
    for (int32_t i = u.n - 1; i >= 0; --i) {
      if (!u.kept[i]) continue;
      double F = m->initial_f;
      for (int32_t j = 0; j < plants; ++j) F = saturate_add(F, u.increments[static_cast<int64_t>(i) * plants + j]);
      s->current_f = F;
      if (m->classes > 0) kel_gbm_predict_2_given_f(m, F, m->fit_adjusted, m->fit_raw);
      break;
    }
  };
  int32_t at = 0;   // the block being walked
  int32_t set = 0;  // its increments and kept flags
  Unmeasured pending;  // the block before, when its measures are still to be taken
  BlockRead first{&blocks[0], block, width, next, source, &taken_rows, &in_order};
  read_block(first);
  int rc = 0;
  for (;;) {
    RowBlock &b = blocks[at];
    const int32_t n = b.n;
    const bool last = b.more != 0;
    bool *kept = kept_of[set];
    double *increments = gammas_of[set];
    // A two-class target outside the accumulator's levels makes its measure fail: such a block
    // is measured row by row, where the failure is raised as one thread raises it.
    bool shared = sharing;
    for (int32_t i = 0; i < n && shared && m->classes > 0; ++i) {
      const double y = b.rows[static_cast<int64_t>(i) * width + s->target_position - 1];
      shared = wzmis(y) || (y >= 0 && y < m->classes);
    }
    // The walks of this block's rows, the measures of the block before and the next block read
    // meanwhile.
    BlockRead ahead{&blocks[(at + 1) % 3], block, width, next, source, &taken_rows, &in_order};
    const int32_t shares = n > 0 ? static_cast<int32_t>(std::clamp<int64_t>(n / 256, 1, threads)) : 0;
    RoundItem items[2 * kMostWalkers + 1];
    void *pointers[2 * kMostWalkers + 1];
    int32_t count = 0;
    if (!last) {
      items[count] = RoundItem{&ahead, {}, nullptr};
      pointers[count] = &items[count];
      ++count;
    }
    if (pending.n > 0) {
      share_measures(pending);
      for (int32_t t = 0; t < parts; ++t) {
        items[count] = RoundItem{nullptr, {}, &measures[t]};
        pointers[count] = &items[count];
        ++count;
      }
    }
    for (int32_t t = 0; t < shares; ++t) {
      items[count] = RoundItem{nullptr,
                               Walks{m->flat, b.rows, width, plants, static_cast<int32_t>(int64_t{n} * t / shares),
                                     static_cast<int32_t>(int64_t{n} * (t + 1) / shares), leaves, increments,
                                     shared ? &terms : nullptr, done, kept, ends, b.first, b.synced},
                               nullptr};
      pointers[count] = &items[count];
      ++count;
    }
    if (threads > 1) {
      kel_par_run_on(threads, count, round_item, pointers);
    } else {
      for (int32_t k = 0; k < count; ++k) round_item(pointers[k]);
    }
    if (pending.n > 0) after_measures(pending);
    pending = Unmeasured{};
    bool moved = false;  // a row went through the plants on a walking thread
    for (int32_t i = 0; i < n && rc == 0; ++i) {
      const int64_t at_row = static_cast<int64_t>(i) * plants;
      const double *row = b.rows + static_cast<int64_t>(i) * width;
      if (!shared) {
        rc = seq_accum(ctx, m, s, row, leaves + at_row, increments + at_row);
      } else if (done[i]) {
        moved = moved || kept[i];
      } else {
        kept[i] = false;
        rc = seq_accum(ctx, m, s, row, leaves + at_row, increments + at_row, increments + at_row, &kept[i]);
      }
    }
    // As when every plant was made current in turn: the last one is.
    if (rc == 0 && moved && (rc = kel559(ctx, plants - 1)) != 0) rc = DSUP_TRACE(rc);
    if (rc == 0 && shared && n > 0) {
      pending = Unmeasured{b.rows, n, kept, increments};
      set = 1 - set;
      // The last block is measured at once, alone.
      if (last) {
        share_measures(pending);
        void *parts_of[kMostWalkers];
        for (int32_t t = 0; t < parts; ++t) parts_of[t] = &measures[t];
        if (threads > 1) {
          kel_par_run(parts, measure_rows, parts_of);
        } else {
          for (int32_t t = 0; t < parts; ++t) measure_rows(parts_of[t]);
        }
        after_measures(pending);
        pending = Unmeasured{};
      }
    }
    if (rc == 0 && b.more != 0 && b.more != 1) rc = KEL_GBM_PASS(b.more);
    if (rc != 0 || last) break;
    at = (at + 1) % 3;
  }
  give_back();
  return rc;
}

}  // namespace

int64_t kel_gbm_seq_block_rows = 8192;
std::atomic<int64_t> kel_gbm_seq_kept_leaves{0};

int kel_gbm_seq_pass(KelContext *ctx, int validation, KelGbmRowSource next, void *source, int32_t width) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelBoostModel *m = nullptr;
  if ((rc = kel_gbm_find(ctx, &m)) != 0) return KEL_GBM_PASS(rc);
  if (!validation) m->flags |= KEL_GBM_TRAINED;
  KelGbmSeqState s;
  if ((rc = seq_begin(ctx, validation, m, &s)) != 0) {
    release_state(&s);
    return rc;
  }
  if ((rc = seq_fit_begin(ctx, m, validation, s.iterations)) == 0 && !validation) rc = seq_nleaves(ctx, m, &s);
  // The trees do not change during the pass: each is described once for its rows' descents.
  KelFlatSet *own = nullptr;
  if (rc == 0 && m->flat == nullptr && (rc = kel_flat_open(ctx, &own)) == 0) m->flat = own;
  if (rc == 0 && !validation) rc = kel_flat_make_all(ctx, m->flat);
  bool blocks = false;
  if (rc == 0 && !validation) rc = seq_blocks(ctx, m, &s, g, width, next, source, &blocks);
  // The training's ends serve this pass alone.
  if (!validation) kel_gbm_forget_ends(m);
  for (int64_t o = 0; rc == 0 && !blocks; ++o) {
    double *row = nullptr;
    const int more = next(source, &row);
    if (more == 1) break;
    if (more == 2) continue;
    if (more != 0) {
      rc = KEL_GBM_PASS(more);
      break;
    }
    rc = seq_accum(ctx, m, &s, row);
  }
  if (own != nullptr) {
    m->flat = nullptr;
    kel_flat_close(&own);
  }
  if (rc == 0) rc = seq_finish(ctx, m, &s);
  if (rc == 0) rc = seq_fit_finish(ctx, m, s.iterations);
  release_state(&s);
  return rc;
}

namespace {

// Rows of a table of the run through its value buffer.
struct TableRows {
  KelContext *ctx;
  VekReadRequest request;
  VekGetList *get_list;
  KelValueBuffer *buffer;
};

int next_table_row(void *state, double **row) {
  auto *t = static_cast<TableRows *>(state);
  int more = kel_drow_next(&t->request);
  if (more != 0) return more < 0 ? DSUP_TRACE(more) : 1;
  int rc = kel_drow_move(t->get_list);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel632(t->buffer, t->ctx, 1, nullptr, row);
  if (rc < 0) return DSUP_TRACE(rc);
  return rc != 0 || *row == nullptr ? 2 : 0;
}

}  // namespace

int kel378(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  TableRows t{ctx, {}, ctx->data_get_list, ctx->training_values};
  if ((rc = kel_drow_point(&t.request, ctx->data_table)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel636(ctx, ctx->training_values, 1, 0)) != 0) return DSUP_TRACE(rc);
  int32_t width = 0;
  if ((rc = kel633(ctx->training_values, &width, nullptr, nullptr, nullptr, nullptr)) < 0) return DSUP_TRACE(rc);
  {
    // Measuring the trees makes and frees no level table: the lookups go through memos.
    const KelVbufPass memos(t.buffer, ctx->variable_set);
    if ((rc = kel_gbm_seq_pass(ctx, 0, next_table_row, &t, width)) != 0) return rc;
  }
  g->selected_iteration = static_cast<int16_t>(iterations_of(g) - 1);
  return 0;
}

int kel_gbm_seq_validated(KelContext *ctx) {
  int rc = KelTgenPickModelBest(ctx);
  if (rc != 0) return KEL_GBM_PASS(rc);
  ctx->model_flags |= KEL_GBM_CTX_VALIDATED;
  KelTrov *ov = nullptr;
  if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
  if (ov != nullptr) ov->overview_flags &= ~kOverviewImportance;
  return 0;
}

int kel379(KelContext *ctx) {
  if (ctx->validation_table == nullptr) return 1;
  TableRows t{ctx, {}, nullptr, nullptr};
  int rc = kel_drow_point(&t.request, ctx->validation_table);
  if (rc != 0) return DSUP_TRACE(rc);
  if ((rc = kel894(ctx, 5, 0, ctx->validation_table, &ctx->validation_get_list, &ctx->validation_values)) != 0)
    return DSUP_TRACE(rc);
  t.get_list = ctx->validation_get_list;
  t.buffer = ctx->validation_values;
  {
    const KelVbufPass memos(t.buffer, ctx->variable_set);
    if ((rc = kel_gbm_seq_pass(ctx, 1, next_table_row, &t)) != 0) return rc;
  }
  return kel_gbm_seq_validated(ctx);
}

