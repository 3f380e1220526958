// Fit statistics of the current subtree from the target statistics its leaves hold: the training
// record and, when the nodes carry validation figures, the validation record of the accumulator.
#define DSUP_MODULE "kelfit"
#include <cmath>
#include <cstring>

#include "kel/assess/kelfit.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelregn.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

// Tests the model flags of the context, whereas the WITH_DECISIONS mask further down tests the
// parameter block; the two words are read separately.
constexpr uint64_t INTERVAL_TREE = 0x1000;       // KelContext::model_flags
constexpr uint64_t VALIDATION_STATS = 0x10000000;  // KelContext::model_flags: the nodes hold validation figures
constexpr uint32_t NO_PLANT_VALIDATION = 0x4;    // flag_word1: the current plant's validation counts stay out
constexpr uint32_t MULTI_PLANT_VALIDATION = 0x40000000;  // flag_word4
// Four bits (0x8000, 0x800, 0x400, 0x100), one of which is enough to turn decisions on.
constexpr uint32_t WITH_DECISIONS = 0x8d00;      // flag_word1
// These are bits of the accumulator, not of the parameter block. kel821 starts and averages the
// decision total by WITH_DECISIONS, while the leaf loop adds to it by these bits. So
// kel_fit_init_stat_list has to run after the block changes, or the total starts at 0 and receives
// nothing.
constexpr uint32_t DECISION_FLAGS = KEL_FIT_LOSSES | KEL_FIT_PROFITS;
// Least prior-weighted frequency of a leaf for which the PASE terms are formed; it keeps the
// divisions by that sum away from zero.
constexpr double LEAST_PRIOR_SUM = 1e-12;

void set_missing(KelFitStatRecord *r) {
  for (double &v : r->value) v = dsup_missing();
}

// The interval start of a record: sums 0, MAX -1, and the decision total with decisions.
void interval_start(KelFitStatRecord *r, bool decisions) {
  // Only the running sums are set. The derived figures (ASE, RASE, DIV, DFT) are left as they
  // were, which for the records that kel821 clears first means missing until the finish.
  r->value[KEL_FIT_NOBS] = r->value[KEL_FIT_SUMW] = r->value[KEL_FIT_SSE] = 0;
  // Lies below every absolute error, so the first leaf replaces it even when its largest error is
  // 0.
  r->value[KEL_FIT_MAX] = -1.0;
  if (decisions) r->value[KEL_FIT_PROF] = 0;
}

// The interval finish of a used record; a record without frequency keeps its sums.
int interval_finish(KelFitStatRecord *r) {
  double *v = r->value;
  // An empty record is not an error: it returns before the divisions and keeps its zero sums and
  // the MAX of -1.
  if (wzmis(v[KEL_FIT_NOBS]) || v[KEL_FIT_NOBS] == 0) return 0;
  // Written as a negated comparison so that a NaN weight sum is refused as well as zero or a
  // negative one.
  if (!(v[KEL_FIT_SUMW] > 0)) return DSUP_RAISE(318);
  // Both divisors are the frequency count, not the sum of weights. With leaves giving NOBS 6 and
  // SSE 10, DIV and DFT are 6 and ASE is 10 / 6.
  v[KEL_FIT_DFT] = v[KEL_FIT_DIV] = v[KEL_FIT_NOBS];
  v[KEL_FIT_ASE] = v[KEL_FIT_SSE] / v[KEL_FIT_NOBS];
  v[KEL_FIT_RASE] = std::sqrt(v[KEL_FIT_ASE]);
  return 0;
}

}  // namespace

// Adds one interval leaf to the running sums of t and v, either of which may be null to leave that
// side out. The records must have been started already, since the values are added to and never
// set.
int kel_fit_anova_accum(KelIntervalNodeStats *s, KelFitStatRecord *t, KelFitStatRecord *v) {
  if (kel_regn_get_ptr(s) == nullptr) return DSUP_RAISE(390);
  double total = 0, mean = 0, ase = 0, bound = 0;
  int rc = kel340(s, &total, &mean, &ase, &bound);
  // Only a negative code is a failure here; a positive one passes, and the total then decides
  // whether the leaf counts.
  if (rc < 0) return DSUP_TRACE(rc);
  double valid_frequency = 0;
  if ((rc = kel333(s, nullptr, nullptr, nullptr, &valid_frequency, nullptr)) != 0) return DSUP_TRACE(rc);
  if (t != nullptr && total > 0) {
    t->value[KEL_FIT_NOBS] += total;
    t->value[KEL_FIT_SUMW] += total;
    // The node holds a mean squared error, so multiplying by its total gives back the sum of
    // squares. For targets 4, 6, 8 the mean is 6 and the mean square 8/3, and 3 x 8/3 adds 8.
    t->value[KEL_FIT_SSE] += total * ase;
    t->value[KEL_FIT_MAX] = std::fmax(t->value[KEL_FIT_MAX], bound);
  }
  // The validation figures are fetched only when the node has a validation frequency, so a leaf
  // without validation rows contributes nothing and causes no error.
  if (v != nullptr && !wzmis(valid_frequency) && valid_frequency != 0) {
    double vtotal = 0, vmean = 0, vmse = 0, vbound = 0;
    if ((rc = kel347(s, &vtotal, &vmean, &vmse, &vbound)) < 0) return DSUP_TRACE(rc);
    v->value[KEL_FIT_NOBS] += valid_frequency;
    v->value[KEL_FIT_SUMW] += vtotal;
    v->value[KEL_FIT_SSE] += vtotal * vmse;
    v->value[KEL_FIT_MAX] = std::fmax(v->value[KEL_FIT_MAX], vbound);
  }
  return 0;
}

// Adds one class leaf to t and v, either of which may be null. One pass over the classes forms the
// totals and the prior-weighted sums, and a second needs those totals to turn frequencies into
// proportions. With priors it also gathers frequencies and misses by class in the arrays of the
// accumulator.
int kel_fit_class_accum(KelFitStatAccumulator *a, KelClassNodeStats *s, const KelNgen *x, KelFitStatRecord *t,
                        KelFitStatRecord *v) {
  if (kel_fit_get_ptr(a) == nullptr) return DSUP_RAISE(342);
  int32_t k = 0;
  int rc = kel482(s, &k, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  double *n = nullptr, *vw = nullptr;
  const bool trained = kel493(s, &n, nullptr, nullptr) == 0;
  const bool validated = kel499(s, &vw, nullptr) == 0;
  // A vector that was never filled counts as all zero.
  auto nj = [&](int32_t j) { return trained && !wzmis(n[j]) ? n[j] : 0.0; };
  auto vj = [&](int32_t j) { return validated && !wzmis(vw[j]) ? vw[j] : 0.0; };
  const double *p = a->prior_weights;
  const int32_t predicted = x->predicted_class;
  int32_t present = 0, valid_present = 0;
  double sum_n = 0, sum_v = 0, g = 0, h = 0;
  double *freq = kel_fit_tail(a, 0), *vfreq = kel_fit_tail(a, 3);
  for (int32_t j = 0; j < k; ++j) {
    present += nj(j) != 0;
    valid_present += vj(j) != 0;
    sum_n += nj(j);
    sum_v += vj(j);
    if (p != nullptr) {
      if (freq != nullptr && t != nullptr) freq[j] += nj(j);
      if (vfreq != nullptr && v != nullptr) vfreq[j] += vj(j);
      g += nj(j) * p[j];
      h += vj(j) * p[j];
    }
  }
  if (p != nullptr && g > LEAST_PRIOR_SUM && t != nullptr) {
    double pase = 0;
    for (int32_t j = 0; j < k; ++j) {
      const double m = nj(j) * p[j];
      // For each class j, the weight outside j errs by the leaf's proportion of j and the weight
      // inside errs by one minus it. Weighted frequencies 3 and 1 give g = 4 and 0.75 from each
      // class, so 1.5 is added.
      pase += (g - m) * (m / g) * (m / g) + m * (1 - m / g) * (1 - m / g);
    }
    t->value[KEL_FIT_PASE] += pase;
  }
  if (p != nullptr && h > LEAST_PRIOR_SUM && v != nullptr) {
    double e = 0;
    for (int32_t j = 0; j < k; ++j) {
      const double d = (j == predicted ? 1.0 : 0.0) - vj(j) * p[j] / h;
      e += d * d;
    }
    v->value[KEL_FIT_PASE] += sum_v * e;
  }
  // Returns only when both sides are empty. A leaf with validation rows but no training rows goes
  // on, with every proportion taken as 0.
  if (present == 0 && valid_present == 0) return 0;
  if (t != nullptr) t->value[KEL_FIT_NOBS] += sum_n, t->value[KEL_FIT_SUMW] += sum_n;
  if (v != nullptr) v->value[KEL_FIT_NOBS] += sum_v, v->value[KEL_FIT_SUMW] += sum_v;
  double *miss = kel_fit_tail(a, 1), *vmiss = kel_fit_tail(a, 4);
  double squares = 0, train_cross = 0, valid_cross = 0;
  for (int32_t j = 0; j < k; ++j) {
    // The leaf's training proportion of class j serves as the posterior for both sides, so
    // validation rows are measured against what training predicts.
    const double l = sum_n > 0 && nj(j) != 0 ? nj(j) / sum_n : 0.0;
    squares += l * l;
    // A row of class j has squared error (sum of l squared) + 1 - 2 l[j]. The part that depends on
    // the class is summed here and the common part is added after the loop. Frequencies 3 and 1
    // give 4 x 0.625 = 2.5 and a cross sum of -1.5 + 0.5 = -1, hence SSE 1.5.
    train_cross += nj(j) * (1 - 2 * l);
    valid_cross += vj(j) * (1 - 2 * l);
    if (t != nullptr) {
      if (j != predicted) {
        t->value[KEL_FIT_MISC] += nj(j);
        if (p != nullptr && miss != nullptr) miss[j] += nj(j);
      }
      // The proportion of a class is an error only for rows of another class. Without this test a
      // pure leaf would put its proportion of 1 into MAX although its rows fit exactly.
      if (present >= 2) {
        t->value[KEL_FIT_MAX] = std::fmax(t->value[KEL_FIT_MAX], l);
        if (nj(j) > 0) t->value[KEL_FIT_MAX] = std::fmax(t->value[KEL_FIT_MAX], 1 - l);
      }
    }
    if (v != nullptr && vj(j) != 0) {
      if (j != predicted) {
        v->value[KEL_FIT_MISC] += vj(j);
        if (p != nullptr && vmiss != nullptr) vmiss[j] += vj(j);
      }
      v->value[KEL_FIT_MAX] = std::fmax(v->value[KEL_FIT_MAX], 1 - l);
      // Again the proportion itself counts only if rows of some other class are there to err by
      // it.
      if (valid_present > 1) v->value[KEL_FIT_MAX] = std::fmax(v->value[KEL_FIT_MAX], l);
    }
  }
  if (t != nullptr) t->value[KEL_FIT_SSE] += sum_n * squares + train_cross;
  if (v != nullptr) v->value[KEL_FIT_SSE] += sum_v * squares + valid_cross;
  return 0;
}

// Walks the tree once and adds each leaf to t and v; a null record is left out. The records must
// be started before the call and finished after it, so several walks can add to the same record.
int kel_fit_compute_loop(KelContext *ctx, KelFitStatAccumulator *a, KelFitStatRecord *t, KelFitStatRecord *v) {
  KelTrov *ov = nullptr;
  int rc = kel198(ctx->tree, &ov);
  if (rc < 0) return DSUP_TRACE(rc);
  // A positive code from kel198 is not a failure; it just means that no marked subtree is looked
  // for.
  const bool marked = rc == 0 && (ov->overview_flags & KEL_TROV_SUBTREE_SELECTED) != 0;
  const bool interval = (ctx->model_flags & INTERVAL_TREE) != 0;
  const bool decisions = (a->flags & DECISION_FLAGS) != 0;
  int32_t id = 0;
  int result = 0;
  for (;;) {
    KelNode *node = nullptr;
    rc = kel540(ctx->tree, id, KEL_WALK_PRE, 0, &id, &node, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    // The node number is both input and output of the walk: 0 starts it, and 0 coming back ends
    // it.
    if (id == 0) break;
    if (result != 0) continue;  // the walk runs to its end so that it leaves no cursor set
    KelNgen *x = nullptr;
    if ((rc = kel160(node, &x)) != 0) {
      result = DSUP_TRACE(rc);
      continue;
    }
    // A leaf of the plant, or a leaf of the marked subtree.
    if (!(x->child_count < 2 || (marked && (x->ngen_flags & KEL_NGEN_PRUNED)))) continue;
    void *stats = nullptr;
    if ((rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &stats)) != 0) {
      // A return of 1 is turned into a negative code, so a leaf without target statistics fails
      // the computation instead of being passed over.
      result = DSUP_TRACE(rc == 1 ? -388 : rc);
      continue;
    }
    double tf = 0, vf = 0;
    if (interval) {
      auto *s = kel_regn_get_ptr(stats);
      rc = s == nullptr ? DSUP_RAISE(390) : kel_fit_anova_accum(s, t, v);
      if (rc == 0 && decisions && (rc = kel333(s, nullptr, &tf, nullptr, &vf, nullptr)) != 0) rc = DSUP_TRACE(rc);
    } else {
      auto *s = kel_clan_get_ptr(stats);
      rc = s == nullptr ? DSUP_RAISE(390) : kel_fit_class_accum(a, s, x, t, v);
      if (rc == 0 && decisions && (rc = kel483(s, &tf, nullptr, nullptr, &vf, nullptr)) != 0) rc = DSUP_TRACE(rc);
    }
    // The profit or loss of each leaf's decision, weighted by the leaf's frequency.
    if (rc == 0 && decisions) {
      // Leaves with frequencies 2, 1, 3 and profits 5, -1, 2 give 10 - 1 + 6 = 15. A missing
      // profit is skipped so that it cannot spoil the total.
      if (t != nullptr && tf > 0 && !wzmis(x->train_stats[2])) t->value[KEL_FIT_PROF] += tf * x->train_stats[2];
      if (v != nullptr && !wzmis(vf) && vf > 0 && x->valid_stats != nullptr && !wzmis(x->valid_stats[2]))
        v->value[KEL_FIT_PROF] += vf * x->valid_stats[2];
    }
    if (rc != 0) result = rc;
  }
  return result;
}

// Recomputes the records from the leaves in a fixed order: clear, start, walk, finish, then set
// the done bits and average the profits. An error returns at once, which can leave a record partly
// summed, so the figures are usable only after a return of 0.
int kel821(KelContext *ctx, void *) {
  KelFitStatAccumulator *a = kel_fit_get_ptr(ctx->fit_stats);
  if (a == nullptr) return DSUP_RAISE(342);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool multi = (g->flag_word4 & MULTI_PLANT_VALIDATION) != 0;
  const bool in_nodes = (ctx->model_flags & VALIDATION_STATS) != 0;
  const bool with_valid = in_nodes || (multi && g->current_plant != 0);
  const bool decisions = (g->flag_word1 & WITH_DECISIONS) != 0;
  const bool interval = (ctx->model_flags & INTERVAL_TREE) != 0;
  set_missing(&a->train);
  a->flags &= ~(KEL_FIT_TRAIN_PASS | KEL_FIT_VALID_PASS | KEL_FIT_TEST_PASS);
  a->flags |= KEL_FIT_TRAIN_PASS;
  if (with_valid) {
    a->flags |= KEL_FIT_VALID_PASS;
    set_missing(&a->valid);
  }
  void *d = nullptr;
  if ((rc = kel183(ctx->tree, KEL_SLOT_REAL_TARGET, &d)) != 0) return DSUP_TRACE(rc);
  if (d == nullptr) return DSUP_RAISE(395);
  a->target = d;
  if (interval) {
    auto start = [&](KelFitStatRecord *r) { interval_start(r, decisions); };
    start(&a->train);
    // Group records lie end to end, KEL_FIT_STATS doubles each. The leaf walks below add only to
    // the training and validation records, so interval groups stay at their starting sums and
    // their finish returns early.
    for (int32_t i = 0; a->group_count != KEL_FIT_NO_GROUPS && i < a->group_count; ++i)
      interval_start(reinterpret_cast<KelFitStatRecord *>(a->groups + static_cast<int64_t>(i) * KEL_FIT_STATS),
                     decisions);
    if (with_valid) start(&a->valid);
    // Without decisions the pointer is dropped again, but the lookup above must still succeed, so
    // a tree with no target in that slot is refused either way.
    if (!decisions) a->target = nullptr;
  } else if ((rc = kel_fit_score_class_begin(ctx, a, &a->train, with_valid ? 2 : 1)) != 0) {
    return rc;
  }
  int32_t nodes = 0, leaves = 0;
  if ((rc = kel962(ctx, &nodes, &leaves)) != 0) return DSUP_TRACE(rc);
  // The interval start does not touch this figure, so it has to be filled in separately.
  a->train.value[KEL_FIT_NW] = leaves;
  const bool own_valid = in_nodes && (g->flag_word1 & NO_PLANT_VALIDATION) == 0;
  if ((rc = kel_fit_compute_loop(ctx, a, &a->train, own_valid ? &a->valid : nullptr)) != 0) return rc;
  bool valid_used = own_valid;
  if (multi && g->current_plant == 0) {
    if ((rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
    // Starts at 1, and passes no training record: the other plants add validation figures only,
    // and the training record describes the current plant alone.
    for (int32_t p = 1; p < g->plant_count && rc == 0; ++p) {
      rc = kel559(ctx, p);
      if (rc != 0) rc = DSUP_TRACE(rc);
      else rc = kel_fit_compute_loop(ctx, a, nullptr, &a->valid);
    }
    // Called even when the loop stopped on an error, so that kel55c is always paired with it. The
    // error of the loop takes precedence over one from here.
    const int back = kel55d(ctx);
    if (rc != 0) return rc;
    if (back != 0) return DSUP_TRACE(back);
    valid_used = true;
  }
  if (interval) {
    if ((rc = interval_finish(&a->train)) != 0) return rc;
    for (int32_t i = 0; a->group_count != KEL_FIT_NO_GROUPS && i < a->group_count; ++i) {
      rc = interval_finish(reinterpret_cast<KelFitStatRecord *>(a->groups + static_cast<int64_t>(i) * KEL_FIT_STATS));
      if (rc != 0) return rc;
    }
    if (valid_used && (rc = interval_finish(&a->valid)) != 0) return rc;
  } else {
    void *target = nullptr;
    if ((rc = kel183(ctx->tree, KEL_SLOT_TARGET, &target)) != 0) return DSUP_TRACE(rc);
    // The training finish detaches the prior weights and the class arrays that the validation
    // finish still needs; they are put back for it.
    double *priors = a->prior_weights;
    // Saves the five entries that place the class arrays, not the arrays' contents, and must come
    // before the training finish.
    int64_t placed[5];
    std::memcpy(placed, a->tail, sizeof placed);
    if ((rc = kel_fit_score_class_finish(a, &a->train, 1)) != 0) return rc;
    const double *vv = a->valid.value;
    if (valid_used && !wzmis(vv[KEL_FIT_SUMW]) && vv[KEL_FIT_SUMW] > 0) {
      a->prior_weights = priors;
      std::memcpy(a->tail, placed, sizeof placed);
      const int32_t groups = a->group_count;
      a->group_count = KEL_FIT_NO_GROUPS;  // group records were finished with the training record
      rc = kel_fit_score_class_finish(a, &a->valid, 2);
      a->group_count = groups;
      if (rc != 0) return rc;
    }
  }
  a->flags |= KEL_FIT_TRAIN_DONE;
  if (valid_used) {
    // A validation record that gathered no frequency goes back to missing, so its starting zeros
    // are not taken for results.
    if (!wzmis(a->valid.value[KEL_FIT_NOBS]) && a->valid.value[KEL_FIT_NOBS] > 0) a->flags |= KEL_FIT_VALID_DONE;
    else set_missing(&a->valid);
  }
  if (decisions) {
    double *t = a->train.value, *v = a->valid.value;
    // The total is divided by the frequency: a profit of 15 over 6 rows gives 2.5.
    if (!wzmis(t[KEL_FIT_NOBS]) && t[KEL_FIT_NOBS] > 0) t[KEL_FIT_APROF] = t[KEL_FIT_PROF] / t[KEL_FIT_NOBS];
    if (a->flags & KEL_FIT_VALID_DONE) {
      v[KEL_FIT_APROF] = v[KEL_FIT_PROF] / v[KEL_FIT_NOBS];
    } else {
      v[KEL_FIT_APROF] = v[KEL_FIT_PROF] = dsup_missing();
    }
  }
  return 0;
}
