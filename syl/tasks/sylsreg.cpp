// Split search by the REGRESSION criterion: a candidate split of one input of a node is judged by the
// residual sum of squares of a simple linear regression of the response on the node's regressor
// within each branch; the split that lowers it most wins.  One sweep over the sorted rows moves
// groups of rows from the right block to the left one and evaluates each cut from running sums.
// With a binary target and a treatment variable the response is first replaced by the uplift
// estimate of each row, so that the split separates the rows by the effect of the treatment.
#define DSUP_MODULE "sylsreg"
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/data/kelsort.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelrule.h"
#include "syl/tasks/sylsrch.h"
#include "kel/search/kelsearch.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltret.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylsfin.h"
#include "syl/tasks/syltrst.h"
#include "syl/tasks/syltsmp.h"

namespace {

constexpr double kLeast = 1e-6;
constexpr double kBetter = 0.9999999999995453;
constexpr double kFactorUnset = -999999.0;
constexpr uint32_t kIntervalTarget = 0x1000;
constexpr uint32_t kMissingRegressorApart = 0x1;
constexpr int kNotApplicable = 2;  // the treatment adapter does not apply (internal)

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

bool missing(double x) {
  uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return vek_is_missing_bits(bits) || std::isnan(x);
}

// Running sums of one block of rows: w, wz, wz^2, wzy, wy, wy^2 over the rows with the regressor
// present and w, wy, wy^2 over those without it.
struct SylSregStats {
  double s[9];
  int64_t rows;
};

struct SylSregSearch {
  uint32_t flags;
  SylSampleTask *sample;
  KelNode *node;
  KelMemr *memory;
  KelRule *rule;
  int64_t rows;       // rows of the sample in the search
  int64_t known;      // rows with the input present (first, sorted by it)
  int64_t usable;     // rows to search
  int32_t categories;
  int32_t target_levels, levels_present;
  int32_t min_leaf;
  int32_t input, level, policy;
  int32_t *codes;
  int64_t *first_row, *last_row;
  double *priors;
  double regressor_centre, response_centre;
  double *weights, *x, *response, *regressor, *treatment;
  KelContext *ctx;
  bool derived;       // the response is the sample's own interval target (an uplift tree's estimate)
};

void clear(SylSregStats *a) { *a = SylSregStats{}; }

void add(SylSregStats *a, const SylSregStats &b, double sign) {
  for (int k = 0; k < 9; ++k) a->s[k] += sign * b.s[k];
  a->rows += sign > 0 ? b.rows : -b.rows;
}

void accum(const SylSregSearch *q, SylSregStats *a, int64_t first, int64_t last) {
  for (int64_t i = first; i <= last; ++i) {
    const double w = q->weights != nullptr ? q->weights[i] : 1.0;
    const double y = q->response[i] - q->response_centre;
    ++a->rows;
    if (missing(q->regressor[i])) {
      if (!(q->flags & kMissingRegressorApart)) continue;
      a->s[6] += w;
      a->s[7] += w * y;
      a->s[8] += w * y * y;
      continue;
    }
    const double z = q->regressor[i] - q->regressor_centre;
    a->s[0] += w;
    a->s[1] += w * z;
    a->s[2] += w * z * z;
    a->s[3] += w * z * y;
    a->s[4] += w * y;
    a->s[5] += w * y * y;
  }
}

// The residual sum of squares of a block: false when it has none (too little weight or no variation
// of the regressor).
bool rss(const SylSregStats &a, double *out) {
  const double *s = a.s;
  if (s[0] <= kLeast) return false;
  const double szz = s[2] - s[1] * s[1] / s[0];
  if (szz < kLeast) return false;
  const double szy = s[3] - s[1] * s[4] / s[0];
  double v = (s[5] - s[4] * s[4] / s[0]) - szy * szy / szz;
  if (s[6] > kLeast) v += s[8] - s[7] * s[7] / s[6];
  *out = v;
  return true;
}

bool beta(const SylSregStats &a, double *out) {
  const double *s = a.s;
  if (s[0] <= kLeast) return false;
  const double szz = s[2] - s[1] * s[1] / s[0];
  if (szz < kLeast) return false;
  *out = (s[3] - s[1] * s[4] / s[0]) / szz;
  return true;
}

double weight(const SylSregStats &a) { return a.s[0] + a.s[6]; }

int take(SylSregSearch *q, int64_t bytes, void **out) {
  *out = syl_rday_take(q->ctx, bytes);
  if (*out == nullptr) return -374;
  std::memset(*out, 0, static_cast<size_t>(bytes));
  return 0;
}

void destruct(SylSregSearch *q) {
  syl_rday_give(q->ctx, q->codes);
  syl_rday_give(q->ctx, q->first_row);
  syl_rday_give(q->ctx, q->last_row);
  syl_rday_give(q->ctx, q->priors);
  q->codes = nullptr;
  q->first_row = q->last_row = nullptr;
  q->priors = nullptr;
}

int init_struct(KelContext *ctx, SylSregSearch *q, SylSampleTask *sample, KelMemr *memory, KelNode *node) {
  *q = SylSregSearch{};
  q->ctx = ctx;
  q->sample = sample;
  q->node = node;
  q->memory = memory;
  q->flags = kMissingRegressorApart;
  int64_t before = 0;
  int32_t distinct = 0, categories = 0;
  int rc = syl491(ctx, sample, &before, &q->known, &q->usable, &distinct, &categories);
  if (rc == 1 || (rc >= 51 && rc <= 60)) return rc;
  if (rc != 0) return traced(rc);
  q->rows = q->usable;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return traced(rc);
  KelVariableSet *vs = ctx->variable_set;
  // The sample's target is an interval quantity when the run's is, or when the sample keeps one of
  // its own (an uplift tree's derived treatment target).
  uint32_t sample_flags = 0;
  if ((rc = syl487(sample, nullptr, nullptr, nullptr, nullptr, &sample_flags)) != 0) return traced(rc);
  q->derived = (sample_flags & SYL_TSMP_INTERVAL) != 0;
  if (!(ctx->model_flags & kIntervalTarget) && !q->derived) {
    if ((rc = kel661(vs, nullptr, nullptr, nullptr, nullptr, &q->target_levels, nullptr, nullptr)) != 0)
      return traced(rc);
    if (q->target_levels < 1) return DSUP_RAISE(388);
    q->levels_present = q->target_levels;
    void *stats = nullptr;
    rc = node != nullptr ? kel155(node, KEL_SUB_TARGET_STATS, 0, &stats) : 1;
    if (rc < 0) return traced(rc);
    if (rc == 0 && stats != nullptr) {
      double *counts = nullptr;
      rc = kel493(static_cast<KelClassNodeStats *>(stats), &counts, nullptr, nullptr);
      if (rc < 0) return traced(rc);
      if (rc == 0 && counts != nullptr) {
        q->levels_present = 0;
        for (int32_t k = 0; k < q->target_levels; ++k)
          if (counts[k] > 0) ++q->levels_present;
      }
    }
    void *block = nullptr;
    if ((rc = take(q, 8 * static_cast<int64_t>(q->target_levels), &block)) != 0) return rc;
    q->priors = static_cast<double *>(block);
    for (int32_t k = 0; k < q->target_levels; ++k) q->priors[k] = kFactorUnset;
    if (node != nullptr && (rc = syl492(ctx, sample, node, q->target_levels, q->priors, nullptr)) != 0)
      return traced(rc);
  }
  if ((rc = syl487(sample, nullptr, &q->input, nullptr, nullptr, nullptr)) != 0) return traced(rc);
  if ((rc = kel668(vs, q->input, &q->level)) != 0) return traced(rc);
  rc = kel659(vs, q->input, &q->policy, nullptr);
  if (rc == 1) q->policy = g->missing_policy;
  else if (rc != 0) return traced(rc);
  if (q->level == 0 && (q->policy == 6 || q->policy == 7)) q->policy = 2;
  q->min_leaf = g->effective_leaf_size > 0 ? g->effective_leaf_size : (g->leaf_size > 0 ? g->leaf_size : 1);
  if ((rc = syl_srch_sample_branch_size(ctx, sample, q->min_leaf, &q->min_leaf)) != 0) return rc;
  rc = syl486(sample, nullptr, &q->weights, &q->treatment, &q->x, &q->response, &q->regressor);
  if (rc < 0) return traced(rc);
  if (q->x == nullptr || q->response == nullptr || q->regressor == nullptr) return DSUP_RAISE(387);
  if ((rc = kel981(memory, q->level, q->policy, categories, &q->rule)) != 0) return traced(rc);
  return 0;
}

// Rows whose response is missing (an uplift estimate that could not be made) leave every array, in
// step.
void drop_missing_responses(SylSregSearch *q) {
  int64_t kept = 0, known = 0;
  for (int64_t i = 0; i < q->rows; ++i) {
    if (missing(q->response[i])) continue;
    if (i < q->known) ++known;
    double *arrays[] = {q->weights, q->x, q->response, q->regressor, q->treatment};
    for (double *a : arrays)
      if (a != nullptr) a[kept] = a[i];
    ++kept;
  }
  q->rows = q->usable = kept;
  q->known = known;
}

// The uplift estimate of each row replaces its response: 0, 58 (no estimate), 59 (rows without an
// estimate dropped), kNotApplicable, or an error.
int init_treat(SylSregSearch *q) {
  if (q->target_levels != 2 || q->levels_present != 2) return kNotApplicable;
  void *capsule = nullptr;
  int rc = kel183(q->ctx->tree, KEL_SLOT_PROFIT, &capsule);
  if (rc < 0) return traced(rc);
  KelTret *matrix = rc == 0 ? kel_tret_get_ptr(capsule) : nullptr;
  if (matrix == nullptr) return kNotApplicable;
  int32_t levels = 0, treated = -1;
  if ((rc = kel573(matrix, &levels, nullptr, nullptr, &treated)) != 0) return traced(rc);
  if (levels != 2) return kNotApplicable;
  void *descriptor = nullptr;
  rc = kel183(q->ctx->tree, KEL_SLOT_TARGET, &descriptor);
  if (rc < 0) return traced(rc);
  int32_t event = -1;
  if (rc != 0 || descriptor == nullptr || kel503(static_cast<KelClassTarget *>(descriptor), &event) != 0)
    return kNotApplicable;
  rc = syl641(event, treated, q->node != nullptr ? q->priors : nullptr, 5, q->ctx, q->rows, q->weights, q->response, q->treatment, q->regressor,
              q->response);
  if (rc == 58) return 58;
  if (rc != 0 && rc != 59) return traced(rc);
  if (rc == 59) drop_missing_responses(q);
  q->target_levels = q->levels_present = 0;
  return 0;
}

// A nominal input: one category per run of equal values, ordered by the slope of its own regression.
int init_nom_x(SylSregSearch *q) {
  int64_t n = 0;
  for (int64_t i = 0; i < q->rows; ++i)
    if (i == 0 || q->x[i] != q->x[i - 1]) ++n;
  if (n < 1) return 1;
  if (q->target_levels > 0 && q->levels_present > 2) {
    // The categories are ordered by the slope of one response: a class target gives one only with
    // two levels.
    char name[33] = {0};
    int32_t length = 0;
    if (kel663(q->ctx->variable_set, q->input, 32, &length, name, 0, nullptr, nullptr) != 0) length = 0;
    return dsup_named(DSUP_RAISE(387),
                      "CRITERION=REGRESSION on the nominal input %.*s with a target of %d levels present (at most 2)",
                      static_cast<int>(length), name, static_cast<int>(q->levels_present));
  }
  q->categories = static_cast<int32_t>(n);
  void *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
  int rc = take(q, 4 * n, &a);
  if (rc == 0) rc = take(q, 8 * n, &b);
  if (rc == 0) rc = take(q, 8 * n, &c);
  if (rc == 0) rc = take(q, 8 * n, &d);
  q->codes = static_cast<int32_t *>(a);
  q->first_row = static_cast<int64_t *>(b);
  q->last_row = static_cast<int64_t *>(c);
  auto *slope = static_cast<double *>(d);
  if (rc != 0) {
    syl_rday_give(q->ctx, d);
    return rc;
  }
  int64_t k = 0;
  for (int64_t i = 0; i < q->rows;) {
    int64_t j = i;
    while (j + 1 < q->rows && q->x[j + 1] == q->x[i]) ++j;
    SylSregStats s{};
    accum(q, &s, i, j);
    if (!beta(s, &slope[k])) {
      syl_rday_give(q->ctx, d);
      return 1;
    }
    q->codes[k] = static_cast<int32_t>(q->x[i]);
    q->first_row[k] = i;
    q->last_row[k] = j;
    ++k;
    i = j + 1;
  }
  rc = kel80b(q->categories, slope, q->codes, reinterpret_cast<void **>(q->first_row),
              reinterpret_cast<void **>(q->last_row));
  syl_rday_give(q->ctx, d);
  return rc != 0 ? traced(rc) : 0;
}

void centres(SylSregSearch *q) {
  double wz = 0, z = 0, wy = 0, y = 0;
  bool apart = false;
  for (int64_t i = 0; i < q->rows; ++i) {
    const double w = q->weights != nullptr ? q->weights[i] : 1.0;
    wy += w;
    y += w * q->response[i];
    if (missing(q->regressor[i])) {
      apart = true;
      continue;
    }
    wz += w;
    z += w * q->regressor[i];
  }
  q->regressor_centre = wz > 0 ? z / wz : 0.0;
  q->response_centre = wy > 0 ? y / wy : 0.0;
  if (!apart) q->flags &= ~kMissingRegressorApart;
}

// The next step of rows after row `from` (ordered input): rows whose values lie within 0.1 % of the
// step's first value or 0.01 % of the previous one, equal values always together.
int64_t step_end(const SylSregSearch *q, int64_t from, int64_t end) {
  int64_t j = from;
  while (j + 1 < end) {
    const double v = q->x[j + 1];
    if (v == q->x[j] || v <= 1.001 * q->x[from] || v <= 1.0001 * q->x[j]) ++j;
    else break;
  }
  return j;
}

int write_rule(SylSregSearch *q, int64_t cut, int32_t side, bool has_missing_block, double wl, double wr,
               double worth) {
  KelRule *rule = q->rule;
  const double total = wl + wr;
  const double p = total > 0 ? wl / total : 0.0;
  int rc = p > 0.500001 ? kel126(rule, 1, p) : kel126(rule, 2, 1 - p);
  if (rc == 0 && q->policy == 1) {
    rc = kel124(rule, 1, p);
    if (rc == 0) rc = kel124(rule, 2, 1 - p);
  }
  if (rc == 0) rc = kel127(rule, worth, 0);
  if (rc != 0) return traced(rc);
  const int32_t missing_branch = has_missing_block ? side : (wl > wr ? 1 : 2);
  if (q->level != 0) {
    const double value = q->level == 1 ? q->x[cut + 1] : 0.5 * (q->x[cut] + q->x[cut + 1]);
    if ((rc = kel120(rule, q->input, "<")) != 0 || (rc = kel121(rule, value, -1)) != 0) return traced(rc);
    if (q->policy != 1 && (rc = kel123(rule, missing_branch)) != 0) return traced(rc);
    return traced(kel122(rule, -1));
  }
  if ((rc = kel114(rule, q->input, 2)) != 0) return traced(rc);
  for (int32_t k = 0; k < q->categories; ++k) {
    if (q->codes[k] == 0) continue;
    if ((rc = kel115(rule, k <= cut ? 1 : 2, q->codes[k])) != 0) return traced(rc);
  }
  if (q->policy != 1 && (rc = kel123(rule, missing_branch)) != 0) return traced(rc);
  return traced(kel116(rule));
}

int search(SylSregSearch *q) {
  const bool nominal = q->level == 0;
  const int64_t end = nominal ? q->rows : q->known;  // rows with the input present
  SylSregStats R{}, L{}, S{}, Mi{};
  accum(q, &R, 0, end - 1);
  double E = 0;
  if (!rss(R, &E)) return 1;
  double best = E * kBetter;
  if (best < kLeast) return 1;
  const bool with_missing = !nominal && q->policy == 2 && q->rows > q->known;
  if (with_missing) accum(q, &Mi, q->known, q->rows - 1);
  const int64_t steps = nominal ? q->categories : end;
  int64_t kept = -1;
  int32_t kept_side = 0;
  double kept_left = 0, kept_right = 0;
  for (int64_t k = 0; k < steps;) {
    int64_t last = k;  // the step's last row, or its category
    if (nominal) {
      accum(q, &S, q->first_row[k], q->last_row[k]);
    } else {
      last = step_end(q, k, end);
      accum(q, &S, k, last);
    }
    k = last + 1;
    if (R.rows - S.rows < q->min_leaf) break;
    if (L.rows + S.rows < q->min_leaf) continue;
    add(&L, S, 1);
    add(&R, S, -1);
    clear(&S);
    double rl = 0, rr = 0;
    if (!rss(L, &rl) || !rss(R, &rr)) return 1;
    double v = rl + rr;
    int32_t side = 0;
    if (with_missing) {
      SylSregStats a = L, b = R;
      add(&a, Mi, 1);
      add(&b, Mi, 1);
      double la = 0, rb = 0;
      rss(a, &la);
      rss(b, &rb);
      const double wl = la + rr, wr = rl + rb;
      if (wl > 1.000001 * wr) {
        v = wr;
        side = 2;
      } else {
        v = wl;
        side = 1;
      }
    }
    if (v < best) {
      kept = last;
      kept_side = side;
      best = v * kBetter;
      kept_left = weight(L);
      kept_right = weight(R);
    }
  }
  if (kept < 0) return 1;
  return write_rule(q, kept, kept_side, with_missing, kept_left, kept_right, E - best);
}

}  // namespace

int syl240(KelContext *ctx, void *record, KelMemr *memory, KelNode *node) {
  SylSampleTask *sample = syl_tsmp_get_ptr(record);
  if (sample == nullptr) return DSUP_RAISE(390);
  SylSregSearch q{};
  int rc = init_struct(ctx, &q, sample, memory, node);
  if (rc == 0 && q.treatment != nullptr) {
    rc = init_treat(&q);
    if (rc == 58) rc = 55;
    else if (rc == kNotApplicable) rc = 0;
  } else if (rc == 0 && q.derived) {
    drop_missing_responses(&q);
  }
  if (rc == 0 && q.rows < 1) rc = 1;
  if (rc == 0) centres(&q);
  if (rc == 0 && q.level == 0) rc = init_nom_x(&q);
  if (rc == 0) rc = search(&q);
  if (rc == 0) {
    int32_t rank = -1;
    rc = kel986(ctx, memory, 0, q.categories, 0, 0.0, 0.0, &rank);
    if (rc != 0) rc = traced(rc);
  } else if (q.rule != nullptr) {
    kel984(memory);
  }
  destruct(&q);
  return rc;
}
