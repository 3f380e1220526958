// Values of a boosted model that come from the residuals: the initial value F0 at the root of the
// first plant, the Huber threshold of every iteration, the quantiles both rest on (an exact order
// statistic for small samples, a 1500-bin histogram for large ones) and the terminal value of every
// node of an iteration.
#define DSUP_MODULE "kelgbmv"
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "dsup/vekds.h"
#include "kel/boost/kelgbm.h"
#include "kel/boost/kelgbmi.h"
#include "kel/data/kelcpu.h"
#include "kel/grow/kelregn.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "subs/zsubs.h"

namespace {

constexpr double kDegenerate = 1e-12;
constexpr double kTwoClassSaturation = 4.547473508864643e-13;  // 0x3D60000000000002
constexpr double kNewtonFloor = 1e-10;
constexpr double kSmallWeight = 0.001;
constexpr double kSignBalance = 0.015625;
constexpr double kResidualEps = 1.110223024625157e-16;  // 0x3CA0000000000002
constexpr int32_t kExactLimit = 1499;                     // at most this many values are sorted exactly

double clip(double x, double delta) {
  if (wzmis(delta)) return x;  // no threshold yet: nothing to clip
  return std::max(-delta, std::min(delta, x));
}

// The raw-value block of a Huber node: its recorded size, then the 1500 slots.
double *raw_slots(KelNgen *x) {
  return x->boost_work_ptr == 0 ? nullptr : reinterpret_cast<double *>(x->boost_work_ptr) + 1;
}

void release_raw(KelNgen *x, KelGbmAccount *account) {
  if (x->boost_work_ptr == 0) return;
  auto *block = reinterpret_cast<int64_t *>(x->boost_work_ptr);
  if (account != nullptr) account->in_use -= block[0];
  if (account != nullptr && account->pool != nullptr) vmfree_handler(account->pool, block, -1, 4);
  else dsup_free(block);
  x->boost_work_ptr = 0;
}

int node_stats(KelNode *node, KelNgen **x) {
  int rc = kel160(node, x);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Copies the absolute cached residuals of the observations of the current iteration into `out`
// (at most `room`) and counts them all.
int64_t current_abs(const KelBoostModel *m, double *out, int64_t room) {
  int64_t n = 0;
  for (int64_t i = 0; i < m->cache_length; ++i) {
    if (static_cast<int64_t>(m->cache_markers[i]) + 1 != m->current_iteration) continue;
    if (n < room) out[n] = std::fabs(m->cache_values[i]);
    ++n;
  }
  return n;
}

}  // namespace

// ----- quantiles ---------------------------------------------------------------------------------------------

int32_t kel_gbm_bin(double value, double low, double high) {
  if (!(high > low)) return 0;
  const double x = (value - low) / (high - low) * KEL_GBM_BINS;
  if (!(x >= 0)) return 0;
  if (x >= KEL_GBM_BINS) return KEL_GBM_BINS - 1;
  return static_cast<int32_t>(std::floor(x));
}

int kel_gbm_quantile_from_raw_data(int64_t n, double *values, double *companions, int32_t, double p, double *result) {
  if (n < 1) return DSUP_RAISE(387);
  double lo = 0, hi = 0;
  const double w = zunifct(5, static_cast<double>(n), p, &lo, &hi);
  const auto a = static_cast<int64_t>(lo), b = static_cast<int64_t>(hi);
  if (a < 0 || b >= n || a > b) return DSUP_RAISE(387);
  double x_lo = 0, x_hi = 0;
  if (companions == nullptr) {
    std::nth_element(values, values + b, values + n);
    x_hi = values[b];
    x_lo = a < b ? *std::max_element(values, values + b) : x_hi;
  } else {
    // The companions travel with their values: select on pairs.
    if (n > KEL_GBM_RAW_SLOTS) return DSUP_RAISE(387);
    std::pair<double, double> pairs[KEL_GBM_RAW_SLOTS];
    for (int64_t i = 0; i < n; ++i) pairs[i] = {values[i], companions[i]};
    auto less = [](const auto &u, const auto &v) { return u.first < v.first; };
    std::nth_element(pairs, pairs + b, pairs + n, less);
    x_hi = pairs[b].first;
    x_lo = a < b ? std::max_element(pairs, pairs + b, less)->first : x_hi;
    for (int64_t i = 0; i < n; ++i) {
      values[i] = pairs[i].first;
      companions[i] = pairs[i].second;
    }
  }
  *result = w == 0.5 ? (x_lo + x_hi) / 2 : x_hi;
  return 0;
}

int kel_gbm_quantile_from_histogram(double low, double high, const double *bins, double total, double p,
                                    double *result) {
  double E = total * (1 - p);
  int32_t i = KEL_GBM_BINS - 1;
  for (; i > 0; --i) {
    if (E - bins[i] <= 0) break;
    E -= bins[i];
  }
  // E of the bin's c lie above the quantile: with its values spread evenly over the bin, that is
  // the point E / c below the bin's top.
  const double c = bins[i];
  double position = i + 1 - (c > 0 ? std::min(E / c, 1.0) : 0.0);
  if (position < 0) position = 0;
  *result = low + position * (high - low) / KEL_GBM_BINS;
  return 0;
}

// ----- the Huber threshold ---------------------------------------------------------------------------------------

int kel_gbm_compute_huber_sort(KelBoostModel *m) {
  double *scratch = kel_gbm_scratch(m);
  if (scratch == nullptr) return DSUP_RAISE(387);
  const int64_t n = current_abs(m, scratch, KEL_GBM_RAW_SLOTS);
  if (n < 1) {
    m->huber_delta = dsup_missing();
    return 0;
  }
  if (n > KEL_GBM_RAW_SLOTS) return DSUP_RAISE(387);
  int rc = kel_gbm_quantile_from_raw_data(n, scratch, nullptr, 0, m->huber_alpha, &m->huber_delta);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int kel_gbm_compute_huber_histogram(KelBoostModel *m) {
  double *bins = kel_gbm_scratch(m);
  if (bins == nullptr) return DSUP_RAISE(387);
  std::fill(bins, bins + KEL_GBM_BINS, 0.0);
  double total = 0;
  for (int64_t i = 0; i < m->cache_length; ++i) {
    if (static_cast<int64_t>(m->cache_markers[i]) + 1 != m->current_iteration) continue;
    bins[kel_gbm_bin(std::fabs(m->cache_values[i]), m->min_abs_residual, m->max_abs_residual)] += 1;
    total += 1;
  }
  return kel_gbm_quantile_from_histogram(m->min_abs_residual, m->max_abs_residual, bins, total, m->huber_alpha,
                                         &m->huber_delta);
}

int kel_gbm_compute_huber(KelBoostModel *m) {
  if ((m->flags & KEL_GBM_HUBER) == 0) return 0;
  if (m->cached_count <= kExactLimit) return KEL_GBM_PASS(kel_gbm_compute_huber_sort(m));
  if (m->max_abs_residual - m->min_abs_residual <= kDegenerate) {
    m->huber_delta = 2 * m->max_residual;
    return 0;
  }
  return KEL_GBM_PASS(kel_gbm_compute_huber_histogram(m));
}

// ----- the initial value -------------------------------------------------------------------------------------------

namespace {

// The median of the raw target values cached by the first pass (marker -1 or later).
int huber_median(KelBoostModel *m, double *median) {
  double *scratch = kel_gbm_scratch(m);
  if (scratch == nullptr) return DSUP_RAISE(387);
  if (m->cached_count <= kExactLimit) {
    int64_t n = 0;
    for (int64_t i = 0; i < m->cache_length && n < KEL_GBM_RAW_SLOTS; ++i)
      if (m->cache_markers[i] >= -1) scratch[n++] = m->cache_values[i];
    return KEL_GBM_PASS(kel_gbm_quantile_from_raw_data(n, scratch, nullptr, 0, 0.5, median));
  }
  std::fill(scratch, scratch + KEL_GBM_BINS, 0.0);
  double total = 0;
  for (int64_t i = 0; i < m->cache_length; ++i) {
    if (m->cache_markers[i] < -1) continue;
    scratch[kel_gbm_bin(m->cache_values[i], m->min_residual, m->max_residual)] += 1;
    total += 1;
  }
  return kel_gbm_quantile_from_histogram(m->min_residual, m->max_residual, scratch, total, 0.5, median);
}

void widen(KelBoostModel *m, double r) {
  m->min_residual = std::min(m->min_residual, r);
  m->max_residual = std::max(m->max_residual, r);
  m->min_abs_residual = std::min(m->min_abs_residual, std::fabs(r));
  m->max_abs_residual = std::max(m->max_abs_residual, std::fabs(r));
}

int huber_initial(KelBoostModel *m) {
  m->flags &= ~KEL_GBM_RAW_TARGETS;
  if (m->cached_count == 0) {
    m->initial_f = 0;
    m->huber_delta = dsup_missing();
    return 0;
  }
  if (m->max_residual - m->min_residual <= kDegenerate) {
    m->initial_f = m->max_residual;
    m->huber_delta = 2 * m->max_residual;
    return 0;
  }
  int rc = huber_median(m, &m->initial_f);
  if (rc != 0) return rc;
  const double S = kel_gbm_sentinel();
  m->min_residual = m->min_abs_residual = S;
  m->max_residual = m->max_abs_residual = -S;
  for (int64_t i = 0; i < m->cache_length; ++i) {
    if (m->cache_markers[i] < -1) continue;
    m->cache_values[i] -= m->initial_f;
    widen(m, m->cache_values[i]);
  }
  return KEL_GBM_PASS(kel_gbm_compute_huber(m));
}

}  // namespace

void kel_gbm_widen(KelBoostModel *m, double r) { widen(m, r); }

int kel371(KelContext *ctx, KelIntervalNodeStats *root) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelBoostModel *m = nullptr;
  if ((rc = kel_gbm_find(ctx, &m)) != 0) return KEL_GBM_PASS(rc);
  m->flags |= KEL_GBM_INITIAL_F;
  const double S = kel_gbm_sentinel();
  double total = 0, mean = 0;
  switch (g->boost_loss) {
    case KEL_GBM_LOSS_HUBER:
      return huber_initial(m);
    case KEL_GBM_LOSS_MULTI:
      return 0;
    case KEL_GBM_LOSS_SINGLE:
      m->initial_f = S;
      return 1;
    default:
      break;
  }
  if ((rc = kel339(root, &total, &mean, nullptr, nullptr)) < 0 || rc > 1) return DSUP_TRACE(rc);
  if (g->boost_loss == KEL_GBM_LOSS_SQUARED) {
    m->initial_f = mean;
    return 0;
  }
  if (1 - std::fabs(mean) < kTwoClassSaturation) {
    m->initial_f = mean > 0 ? S : -S;
    return 1;
  }
  m->initial_f = 0.5 * std::log((1 + mean) / (1 - mean));
  return 0;
}

// ----- node values -----------------------------------------------------------------------------------------------------

int kel373(void *, int32_t loss, KelNode *node, KelGbmAccount *account) {
  KelNgen *x = nullptr;
  int rc = node_stats(node, &x);
  if (rc != 0) return rc;
  x->gamma = 0;
  x->boost_newton = x->boost_weight = x->boost_positive = x->boost_negative = 0;
  x->boost_raw_count = 0;
  if (loss != KEL_GBM_LOSS_HUBER || x->parent_id < 1) return 0;
  release_raw(x, account);  // a node cleared again starts from a fresh block
  VekPool *pool = account != nullptr ? account->pool : nullptr;
  void *block = pool != nullptr ? vmalcp_handler(pool, KEL_GBM_RAW_BLOCK_BYTES, 0) : dsup_alloc(KEL_GBM_RAW_BLOCK_BYTES);
  if (block == nullptr) return DSUP_NOMEM(8 * KEL_GBM_RAW_SLOTS);
  static_cast<int64_t *>(block)[0] = KEL_GBM_RAW_BLOCK_COUNTED;
  std::memset(static_cast<int64_t *>(block) + 1, 0, 8 * KEL_GBM_RAW_SLOTS);
  x->boost_work_ptr = reinterpret_cast<uint64_t>(block);
  if (account != nullptr) {
    account->in_use += KEL_GBM_RAW_BLOCK_COUNTED;
    account->peak = std::max(account->peak, account->in_use);
  }
  return 0;
}

namespace {

// A row's residual r of weight w in the node's sums of a loss other than Huber's.
inline void add_residual(KelNgen *x, int32_t loss, double w, double r) {
  x->gamma += w * r;
  if (loss == KEL_GBM_LOSS_SQUARED) {
    x->boost_newton += w;
    return;
  }
  if (r > 0) x->boost_positive += w;
  if (r < 0) x->boost_negative += w;
  if (loss == KEL_GBM_LOSS_SINGLE) {
    x->boost_newton = 0;
  } else if (loss == KEL_GBM_LOSS_TWO_CLASS || loss == KEL_GBM_LOSS_MULTI) {
    const double top = loss == KEL_GBM_LOSS_TWO_CLASS ? 2.0 : 1.0;
    const double a = std::fabs(r);
    if (a > kResidualEps && top - a > kResidualEps) x->boost_newton += w * a * (top - a);
  }
}

}  // namespace

int kel372(KelBoostModel *model, int32_t loss, KelNode *node, int64_t observation, double w, double r) {
  KelNgen *x = nullptr;
  int rc = node_stats(node, &x);
  if (rc != 0) return rc;
  x->boost_weight += w;
  if (loss == KEL_GBM_LOSS_HUBER) {
    if (x->parent_id < 1) return 0;
    KelBoostModel *m = kel_gbm_get_struct_ptr(model);
    if (m == nullptr) return DSUP_RAISE(390);
    double *slots = raw_slots(x);
    if (slots == nullptr || observation < 0 || observation >= m->cache_length) return DSUP_RAISE(387);
    const int64_t C = m->raw_capacity, k = x->boost_raw_count;
    const bool weighted = m->weight_position >= 0;
    const double c = m->cache_values[observation];
    const double lo = m->min_residual, hi = m->max_residual;
    if (k < C) {
      slots[k] = c;
      if (weighted) slots[C + k] = w;
    } else {
      if (k == C) {
        double *copy = kel_gbm_scratch(m);
        if (copy == nullptr) return DSUP_RAISE(387);
        std::memcpy(copy, slots, 8 * KEL_GBM_RAW_SLOTS);
        std::fill(slots, slots + KEL_GBM_BINS, 0.0);
        for (int64_t i = 0; i < C; ++i) slots[kel_gbm_bin(copy[i], lo, hi)] += weighted ? copy[C + i] : 1.0;
      }
      slots[kel_gbm_bin(c, lo, hi)] += weighted ? w : 1.0;
    }
    x->boost_raw_count += 1;
    return 0;
  }
  add_residual(x, loss, w, r);
  return 0;
}

namespace {

// The sums of the two-class and the multi-class losses, held at hand while rows are added.
struct ClassSums {
  double gamma, newton, total, positive, negative;
};

// A row's residual ri of weight w in s, as add_residual adds it for those losses (top: 2 for two
// classes, 1 for more), without a branch on the residual's sign: adding -0.0 leaves every sum as
// it is, so a row adds its weight to the one side it falls on, as there.  The weight or -0.0 is
// picked by a mask of bits: a compiler that sees the -0.0 makes the add a branch again, and the
// signs of the residuals follow no pattern a processor can predict.
inline void class_row(ClassSums &s, double top, double w, double ri) {
  constexpr uint64_t kMinusZero = uint64_t{1} << 63;
  s.total += w;
  s.gamma += w * ri;
  const uint64_t bits = std::bit_cast<uint64_t>(w);
  uint64_t above = uint64_t{0} - static_cast<uint64_t>(ri > 0);
  uint64_t below = uint64_t{0} - static_cast<uint64_t>(ri < 0);
  // The masks' values hidden from the optimiser, which would branch on them.
  asm("" : "+r"(above), "+r"(below));
  s.positive += std::bit_cast<double>((bits & above) | (kMinusZero & ~above));
  s.negative += std::bit_cast<double>((bits & below) | (kMinusZero & ~below));
  const double a = std::fabs(ri);
  if (a > kResidualEps && top - a > kResidualEps) s.newton += w * a * (top - a);
}

ClassSums class_sums(const KelNgen *x) {
  return ClassSums{x->gamma, x->boost_newton, x->boost_weight, x->boost_positive, x->boost_negative};
}

void store_class_sums(KelNgen *x, const ClassSums &s) {
  x->gamma = s.gamma;
  x->boost_newton = s.newton;
  x->boost_weight = s.total;
  x->boost_positive = s.positive;
  x->boost_negative = s.negative;
}

std::atomic<int32_t> base_rows{0};

// The targets of rows i, i + 1, ... (row i's values[picked[i] * stride], each of weight w > 0) in
// the run h and the class sums s, as kel_regn_run_row and class_row add them, until a target of zero
// or one that is not a number (a missing one among them): the row it stops at, or n.  Apart from the
// caller's loop, so that the sums stay in registers.
__attribute__((noinline)) int32_t run_with_sums(KelRegnRun &h, ClassSums &s, const double *values,
                                                const int32_t *picked, int64_t stride, int32_t i, int32_t n, double w,
                                                double top) {
  KelRegnRun run = h;
  ClassSums sums = s;
  for (; i < n; ++i) {
    const double y = values[int64_t{picked[i]} * stride];
    if (!(std::fabs(y) > 0)) break;
    kel_regn_run_row(run, y, w);
    class_row(sums, top, w, y);
  }
  h = run;
  s = sums;
  return i;
}

#if defined(__x86_64__)
// run_with_sums with the processor's AVX2 instructions: the same operations on each sum, in the same
// order, some of the sums side by side in the lanes of a vector (a lane's add is the add of its sum
// alone).  The run's weight and rows and the class sums' weight and residuals' sum in one vector, the
// weights of the residuals above and below zero in another; the weight or -0.0 picked for each side,
// and the Newton term or -0.0, by a blend, without a branch.
// kOne: every weight is 1, whose products are the other factor's bits.
// (The vectoriser's setting is GCC's; other compilers vectorise as they do.)
#if defined(__GNUC__) && !defined(__clang__)
#define KEL_SUMS_NOT_SLP __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define KEL_SUMS_NOT_SLP
#endif
template <bool kOne>
__attribute__((target("avx2"), noinline)) KEL_SUMS_NOT_SLP int32_t run_with_sums_avx2(
    KelRegnRun &h, ClassSums &s, const double *values, const int32_t *picked, int64_t stride, int32_t i, int32_t n,
    double w, double top) {
  auto times_w = [w](double x) { return kOne ? x : w * x; };
  double mean = h.mean, spread = h.spread, high = h.high, low = h.low;
  __m128d newtons = _mm_set1_pd(s.newton);
  const __m128d eps = _mm_set1_pd(kResidualEps), tops = _mm_set1_pd(top);
  const double first = h.first;
  __m256d counts = _mm256_set_pd(s.gamma, s.total, h.rows, h.total);
  __m128d sides = _mm_set_pd(s.negative, s.positive);
  const __m256d step = _mm256_set_pd(0.0, w, 1.0, w);
  const __m128d weights = _mm_set1_pd(w), minus_zero = _mm_set1_pd(-0.0), zero = _mm_setzero_pd();
  const __m128d flip = _mm_set_pd(-0.0, 0.0);
  // The rows lie apart: their targets are asked for a few rows ahead.
  constexpr int32_t kAhead = 16;
  for (; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(values + int64_t{picked[i + kAhead]} * stride);
    const double y = values[int64_t{picked[i]} * stride];
    if (!(std::fabs(y) > 0)) break;
    const double dv = y - first;
    mean += times_w(dv);
    spread += times_w(dv) * dv;
    high = y > high ? y : high;
    low = y < low ? y : low;
    counts = _mm256_add_pd(counts, _mm256_blend_pd(step, _mm256_set1_pd(times_w(y)), 0b1000));
    // Lane 0: y > 0, lane 1: -y > 0, that is y < 0 (neither for a number that is not one).
    const __m128d ys = _mm_set1_pd(y);
    const __m128d side = _mm_cmp_pd(_mm_xor_pd(ys, flip), zero, _CMP_GT_OQ);
    sides = _mm_add_pd(sides, _mm_blendv_pd(minus_zero, weights, side));
    // The Newton term, or -0.0 where it is not taken (both lanes the same).
    const __m128d a = _mm_andnot_pd(minus_zero, ys), t = _mm_sub_pd(tops, a);
    const __m128d term = _mm_mul_pd(kOne ? a : _mm_mul_pd(weights, a), t);
    const __m128d taken = _mm_and_pd(_mm_cmp_pd(eps, a, _CMP_LT_OQ), _mm_cmp_pd(eps, t, _CMP_LT_OQ));
    newtons = _mm_add_pd(newtons, _mm_blendv_pd(minus_zero, term, taken));
  }
  const double newton = _mm_cvtsd_f64(newtons);
  alignas(32) double c[4], d[2];
  _mm256_store_pd(c, counts);
  _mm_store_pd(d, sides);
  h.mean = mean, h.spread = spread, h.high = high, h.low = low, h.total = c[0], h.rows = c[1];
  s.total = c[2], s.gamma = c[3], s.positive = d[0], s.negative = d[1], s.newton = newton;
  return i;
}
#endif

}  // namespace

int32_t kel_gbm_base_rows(int32_t on) { return base_rows.exchange(on != 0 ? 1 : 0); }

int kel_gbm_add_rows(KelNode *node, int32_t loss, int32_t n, const double *weights, double weight, const double *r) {
  if (loss == KEL_GBM_LOSS_HUBER) return 1;
  KelNgen *x = nullptr;
  int rc = node_stats(node, &x);
  if (rc != 0) return rc;
  // The sums held at hand (the rows' arrays could lie over the node's record, as far as the
  // compiler knows), then stored.
  if (loss == KEL_GBM_LOSS_TWO_CLASS || loss == KEL_GBM_LOSS_MULTI) {
    const double top = loss == KEL_GBM_LOSS_TWO_CLASS ? 2.0 : 1.0;
    ClassSums sums = class_sums(x);
    for (int32_t i = 0; i < n; ++i) class_row(sums, top, weights != nullptr ? weights[i] : weight, r[i]);
    store_class_sums(x, sums);
    return 0;
  }
  KelNgen sums = *x;
  for (int32_t i = 0; i < n; ++i) {
    const double w = weights != nullptr ? weights[i] : weight;
    sums.boost_weight += w;
    add_residual(&sums, loss, w, r[i]);
  }
  x->gamma = sums.gamma;
  x->boost_newton = sums.boost_newton;
  x->boost_weight = sums.boost_weight;
  x->boost_positive = sums.boost_positive;
  x->boost_negative = sums.boost_negative;
  return 0;
}

int kel_gbm_add_rows_with_stats(KelNode *node, int32_t loss, KelIntervalNodeStats *s, int32_t n, double weight,
                                const double *values, const int32_t *picked, int64_t stride) {
  if ((loss != KEL_GBM_LOSS_TWO_CLASS && loss != KEL_GBM_LOSS_MULTI) || !(weight > 0)) return 1;
  KelRegnRun run;
  int state = kel_regn_run_begin(s, &run);
  if (state == 2) return 1;
  KelNgen *x = nullptr;
  int rc = node_stats(node, &x);
  if (rc != 0) return rc;
  // The statistics as they were, put back if a target is missing (its batch goes row by row).
  const KelRegnRun before = run;
  const double top = loss == KEL_GBM_LOSS_TWO_CLASS ? 2.0 : 1.0;
  ClassSums sums = class_sums(x);
  for (int32_t i = 0; i < n;) {
    if (state == 0) {
      // Both sets of sums in one loop: their chains of adds are apart, so the processor overlaps them.
      const int32_t from = i;
#if defined(__x86_64__)
      if (kel_cpu_avx2() && base_rows.load(std::memory_order_relaxed) == 0)
        i = weight == 1 ? run_with_sums_avx2<true>(run, sums, values, picked, stride, i, n, weight, top)
                        : run_with_sums_avx2<false>(run, sums, values, picked, stride, i, n, weight, top);
      else
#endif
        i = run_with_sums(run, sums, values, picked, stride, i, n, weight, top);
      if (i > from) kel_regn_run_end(s, run, values[int64_t{picked[i - 1]} * stride]);
      if (i == n) break;
    }
    // A row by itself: the node's first, one of a bound not a number, a target of zero or not a
    // number.
    const double y = values[int64_t{picked[i]} * stride];
    if (wzmis(y)) {
      kel_regn_run_end(s, before, before.last);
      return 1;
    }
    rc = kel_regn_add_rows(s, 1, nullptr, weight, &y);
    if (rc != 0) {
      store_class_sums(x, sums);
      return rc == 1 ? DSUP_RAISE(387) : DSUP_TRACE(rc);
    }
    class_row(sums, top, weight, y);
    ++i;
    state = kel_regn_run_begin(s, &run);
  }
  store_class_sums(x, sums);
  return 0;
}

int kel_gbm_node_ave_res_raw_data(int64_t n, const double *values, const double *weights, double median, double delta,
                                  double *result) {
  double sum = 0, total = 0;
  for (int64_t i = 0; i < n; ++i) {
    const double w = weights != nullptr ? weights[i] : 1.0;
    sum += w * clip(values[i] - median, delta);
    total += w;
  }
  *result = total > kDegenerate ? sum / total : 0;
  return 0;
}

int kel_gbm_node_ave_res_histogram(double low, double high, const double *bins, double median, double delta,
                                   double *result) {
  double sum = 0, total = 0;
  const double width = (high - low) / KEL_GBM_BINS;
  for (int32_t i = 0; i < KEL_GBM_BINS; ++i) {
    if (bins[i] == 0) continue;
    sum += bins[i] * clip(low + (i + 0.5) * width - median, delta);
    total += bins[i];
  }
  *result = total > kDegenerate ? sum / total : 0;
  return 0;
}

namespace {

// The value of a Huber node from its raw residuals or their histogram: median plus clipped mean.
int huber_value(KelBoostModel *m, KelNgen *x) {
  double *slots = raw_slots(x);
  if (slots == nullptr) return DSUP_RAISE(387);
  const int64_t C = m->raw_capacity, k = x->boost_raw_count;
  double t = 0, mean = 0;
  int rc = 0;
  if (k <= C) {
    double *weights = m->weight_position >= 0 ? slots + C : nullptr;
    if ((rc = kel_gbm_quantile_from_raw_data(k, slots, weights, 0, 0.5, &t)) != 0) return DSUP_TRACE(rc);
    kel_gbm_node_ave_res_raw_data(k, slots, weights, t, m->huber_delta, &mean);
  } else {
    // The amount above the median is half the node's weight sum, as its observations came.
    kel_gbm_quantile_from_histogram(m->min_residual, m->max_residual, slots, x->boost_weight, 0.5, &t);
    kel_gbm_node_ave_res_histogram(m->min_residual, m->max_residual, slots, t, m->huber_delta, &mean);
  }
  x->gamma = t + mean;
  x->ngen_flags |= KEL_NGEN_BOOST_VALUE;
  return 0;
}

double newton_value(const KelNgen *x, int32_t loss, int32_t per_iteration) {
  const double D = x->boost_newton;
  if (D > kNewtonFloor) {
    double v = x->gamma / D;
    if (loss == KEL_GBM_LOSS_MULTI && per_iteration > 0) v = v * (per_iteration - 1) / per_iteration;
    return v;
  }
  const double W = x->boost_weight;
  if (!(W > kSmallWeight)) return 0;
  const double P = x->boost_positive / W, N = x->boost_negative / W;
  if (!(P + N > 0.5)) return 0;
  if (P - N > kSignBalance) return std::bit_cast<double>(vek_special_missing_bits('I'));
  if (P - N < -kSignBalance) return std::bit_cast<double>(vek_special_missing_bits('M'));
  return 0;
}

}  // namespace

int kel374(KelBoostModel *model, KelTgen *g, KelNode *node, KelGbmAccount *account) {
  KelNgen *x = nullptr;
  int rc = node_stats(node, &x);
  if (rc != 0) return rc;
  const int32_t loss = g->boost_loss;
  if (loss == KEL_GBM_LOSS_HUBER) {
    // The raw block goes back on every path; only a node with residuals gets its final value.
    KelBoostModel *m = kel_gbm_get_struct_ptr(model);
    bool finished = false;
    if (m == nullptr) {
      rc = DSUP_RAISE(390);
    } else if (x->parent_id < 1) {
      if (x->plant > 0) rc = KEL_GBM_PASS(kel_gbm_compute_huber(m));
    } else if (x->boost_raw_count == 0) {
      x->gamma = 0;  // reached by nothing: left unfinished
    } else {
      rc = huber_value(m, x);
      finished = rc == 0;
    }
    release_raw(x, account);
    if (!finished) return rc;
  } else {
    x->gamma = loss == KEL_GBM_LOSS_SINGLE ? 0 : newton_value(x, loss, g->trees_per_iteration);
  }
  x->ngen_flags |= KEL_NGEN_BOOST_FINAL;
  x->boost_newton = x->boost_weight = x->boost_positive = x->boost_negative = dsup_missing();
  return 0;
}

int KelGbmNodeAveResBegin(void *, KelNode *node) {
  KelNgen *x = nullptr;
  int rc = node_stats(node, &x);
  if (rc != 0) return rc;
  if ((x->ngen_flags & KEL_NGEN_BOOST_FINAL) == 0) return DSUP_RAISE(387);
  x->boost_newton = x->boost_weight = 0;
  x->boost_raw_count = 0;
  return 0;
}

int KelGbmNodeAveResAccum(KelBoostModel *model, KelNode *node, int64_t observation, double w) {
  KelNgen *x = nullptr;
  int rc = node_stats(node, &x);
  if (rc != 0) return rc;
  if (x->parent_id < 1) return 0;
  KelBoostModel *m = kel_gbm_get_struct_ptr(model);
  if (m == nullptr) return DSUP_RAISE(390);
  if (observation < 0 || observation >= m->cache_length) return DSUP_RAISE(323);
  x->boost_newton += w * clip(m->cache_values[observation] - x->gamma, m->huber_delta);
  x->boost_weight += w;
  return 0;
}

int KelGbmNodeAveResEnd(KelBoostModel *model, KelNode *node) {
  KelNgen *x = nullptr;
  int rc = node_stats(node, &x);
  if (rc != 0) return rc;
  if (kel_gbm_get_struct_ptr(model) == nullptr) return DSUP_RAISE(390);
  if (x->parent_id >= 1 && x->boost_weight > kDegenerate) x->gamma += x->boost_newton / x->boost_weight;
  x->ngen_flags |= KEL_NGEN_BOOST_VALUE;
  return 0;
}
