// Weights of evidence of a rule's branches: per branch ln(non-event share / event share), the
// information value sum (D - C) x woe, their average weighted by the branches' sizes, and the Gini
// coefficient of the branches ranked by their event rate.
#define DSUP_MODULE "keleval"
#include "kel/assess/kelwoe.h"

#include <cmath>

#include "kel/data/kelsort.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelpass.h"

namespace {

constexpr double ZERO_COUNT = 1.1102230246251565e-16;  // 2^-53
constexpr double SHARE_FLOOR = 1e-12;
constexpr double LEAST_TOTAL = 1.491668158399379e-154;
constexpr double LEAST_WEIGHT = 1e-05;

double at(const double *counts, const double *factors, int32_t n, int32_t c, int32_t b) {
  return counts[c * n + b] * (factors != nullptr ? factors[c] : 1.0);
}

}  // namespace

int kel08a(void *, int32_t event, const double *factors, int32_t n, const double *counts, double adjustment,
           double *iv, double *gini, double *woe, const KelRule *rule, double *average, double *work) {
  if (n < 1 || counts == nullptr || (event != 0 && event != 1)) return DSUP_RAISE(388);
  const int32_t other = 1 - event;
  double e = 0, f = 0;
  for (int32_t b = 0; b < n; ++b) {
    e += at(counts, factors, n, event, b);
    f += at(counts, factors, n, other, b);
  }
  if (iv != nullptr || woe != nullptr) {
    int32_t kind = 0;
    const bool stored = rule != nullptr && kel103(rule, &kind, nullptr, nullptr, nullptr, nullptr, nullptr) == 0 &&
                        kind == 1 && (rule->flags & KEL_RULE_PROPORTIONS);
    double value = 0, numerator = 0, denominator = 0;
    for (int32_t b = 0; b < n; ++b) {
      double a0 = at(counts, factors, n, 0, b), a1 = at(counts, factors, n, 1, b);
      double weight = a0 + a1;
      if (stored) {
        const int rc = kel09b(rule, b + 1, 1, &weight);
        if (rc < 0) return DSUP_TRACE(rc);
      }
      if (a0 <= ZERO_COUNT || a1 <= ZERO_COUNT) {
        a0 += adjustment;
        a1 += adjustment;
      }
      const double ae = event == 0 ? a0 : a1, ao = event == 0 ? a1 : a0;
      const double c = e > LEAST_TOTAL ? std::fmin(1.0, ae / e) : 0.0;
      const double d = f > LEAST_TOTAL ? std::fmin(1.0, ao / f) : 0.0;
      double w = 0;
      if (c > SHARE_FLOOR && d > SHARE_FLOOR) {
        w = std::log(d / c);
        value += (d - c) * w;
      } else if (c > SHARE_FLOOR) {
        w = -std::log(c / SHARE_FLOOR);
        value += c * std::log(c / SHARE_FLOOR);
      } else if (d > SHARE_FLOOR) {
        w = std::log(d / SHARE_FLOOR);
        value += d * w;
      }
      if (woe != nullptr) woe[b] = w;
      numerator += weight * w;
      denominator += weight;
    }
    if (iv != nullptr) *iv = value;
    if (average != nullptr) *average = denominator > LEAST_WEIGHT ? numerator / denominator : numerator;
  }
  if (gini == nullptr) return 0;
  *gini = 0;
  if (e <= SHARE_FLOOR || f <= SHARE_FLOOR || e * f <= SHARE_FLOOR) return 0;
  if (work == nullptr) return DSUP_RAISE(388);
  double *keys = work, *totals = work + n;
  for (int32_t b = 0; b < n; ++b) {
    const double t = at(counts, factors, n, 0, b) + at(counts, factors, n, 1, b);
    const bool empty = t <= SHARE_FLOOR;
    totals[b] = empty ? 0 : t;
    keys[b] = empty ? 0 : -(at(counts, factors, n, event, b) / t);  // negated: highest rate first
  }
  int rc = kel801(n, keys, totals, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  double sum = 0, before = 0;
  for (int32_t b = 0; b < n; ++b) {
    double events = -keys[b] * totals[b], nonevents = totals[b] - events;
    if (!(nonevents > 0)) nonevents = 0;
    if (!(events > 0)) events = 0;
    sum += events * (nonevents + 2 * before);
    before += nonevents;
  }
  *gini = 100 * (1 - sum / (e * f));
  return 0;
}
