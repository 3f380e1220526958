// Shared inside the boosting module: the context bits and roles it reads, and the taking and giving
// back of its separate pool blocks.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/assess/kelfit.h"
#include "kel/boost/kelgbm.h"
#include "kel/kel.h"

// Passes a callee's code up: a traceback entry for codes up to 3, silence above.
#define KEL_GBM_PASS(c) DSUP_TRACE(c)

// The run context's model flags: the target prepared for boosting (interval, nominal, ...).
constexpr uint64_t KEL_GBM_CTX_INTERVAL = 0x2000000;
constexpr uint64_t KEL_GBM_CTX_PREPARED = 0xE000000;
constexpr uint64_t KEL_GBM_CTX_VALIDATED = 0x10000000;

// Roles of the variables the model reads.
constexpr int32_t KEL_GBM_ROLE_WORKING = 2;       // the working target (the pseudo target)
constexpr int32_t KEL_GBM_ROLE_WEIGHT = 4;        // the frequency (weight) variable
constexpr int32_t KEL_GBM_ROLE_CLASS_TARGET = 6;  // the target itself, once the working target took role 2

struct KelBoostModel;
struct KelGbmKeptTargets;
// For kel_gbm_kept_targets (its model keeps working targets of a two-class or squared loss): sets
// up what kel_gbm_fresh_target needs, as the first working target of the pass would, the grown
// plants' tables made through the last plant F sums.  fresh_model stays null when it cannot serve.
int kel_gbm_fresh_begin(KelContext *ctx, KelBoostModel *m, KelGbmKeptTargets *t);

// An observation whose weight is at most this is skipped by the sequence passes.
constexpr double KEL_GBM_MIN_WEIGHT = 0.0006;

// Takes `count` elements from the procedure pool (the block rounded up to 8 bytes); -388 for a
// count below 1, -374 after the out-of-memory message.
template <typename T>
int kel_gbm_take_at(T **out, int64_t count, const char *module, int line) {
  if (count < 1) return dsup_raise(388, module, line);
  const int64_t bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(count) * sizeof(T)));
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return dsup_nomem(bytes, module, line);
  *out = static_cast<T *>(block);
  return 0;
}
#define kel_gbm_take(out, count) kel_gbm_take_at((out), (count), DSUP_MODULE, __LINE__)

template <typename T>
void kel_gbm_give(T **block) {
  if (*block != nullptr) dsup_free(*block);
  *block = nullptr;
}

struct KelBoostModel;
// Widens the model's four running residual bounds with a residual and its absolute value.
void kel_gbm_widen(KelBoostModel *m, double r);

// The measures of a two-class row at one iteration of a training pass, taken as
// kel_gbm_predict_2_given_f and kel832 take them (frequency f, weight 1, decision 0, no prior
// weights), into the iteration's group record v: the same operations in the same order, without
// their per-call checks.  The caller checks once that the accumulator has the group, two classes
// and no prior weights, that the row's class c is 0 or 1 from a target of 0 or 1, and that f is
// counted (not missing, above KEL_FIT_LEAST_WEIGHT).  `adjusting`: the model may adjust its
// posteriors (it has adjustment factors; kel_gbm_predict_2_given_f then gives them);
// `decisions`: the accumulator sums profits or losses.
inline void kel_gbm_measure_two(KelBoostModel *m, bool adjusting, bool decisions, double F, double f, int32_t c,
                                double *v) {
  const double H = kel_gbm_overflow();
  double a0, a1, r0, r1;  // the adjusted and the raw posteriors
  if (adjusting || F >= H || F <= -H) {
    double adjusted[2], raw[2];
    kel_gbm_predict_2_given_f(m, F, adjusted, raw);
    a0 = adjusted[0], a1 = adjusted[1], r0 = raw[0], r1 = raw[1];
  } else {
    const double p = kel_gbm_two_class_p(F);
    r0 = a0 = 1 - p;
    r1 = a1 = p;
  }
  v[KEL_FIT_NOBS] += f;
  v[KEL_FIT_SUMW] += f * 1.0;
  // The errors of the two levels, the observed one's 1 less its posterior.
  const double e0 = c == 0 ? 1 - r0 : r0, e1 = c == 1 ? 1 - r1 : r1;
  // std::fmax's values, the library asked only where two are equal or one is not a number.
  auto most = [](double a, double b) { return a > b ? a : b > a ? b : std::fmax(a, b); };
  v[KEL_FIT_MAX] = most(most(v[KEL_FIT_MAX], e0), e1);
  double s = 0;
  s += e0 * e0;
  s += e1 * e1;
  const double adjusted[2] = {a0, a1};
  if (kel_fit_predicted_class(adjusted, 2) != c) v[KEL_FIT_MISC] += f;
  v[KEL_FIT_SSE] += f * s;
  if (decisions) v[KEL_FIT_PROF] += f * 1.0 * 0.0;
}
