// Estimates of a likelihood fit brought back from the standardised design columns to the raw
// inputs, and the Wald tests and limits of each parameter from the inverted information.
#include <cmath>

#include "dsup/dsup.h"
#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/qjrlik.h"

namespace {
// Position of function i's slope of column j, and of its intercept.
int64_t slopeAt(int32_t intercepts, int32_t k, int32_t i, int32_t j) {
  return k == 0 ? intercepts + j : static_cast<int64_t>(k) * intercepts + i + static_cast<int64_t>(k) * j;
}

// direction +1: raw from standardised; -1: standardised from raw.
void transform(double *x, int32_t intercepts, int32_t slopes, int32_t k, const QjrColumnScale *scale, int direction) {
  const int32_t functions = k == 0 ? 1 : k;
  for (int32_t i = 0; i < functions; ++i) {
    double S = 0.0;
    for (int32_t j = 0; j < slopes; ++j) {
      double &b = x[slopeAt(intercepts, k, i, j)];
      if (direction > 0) {
        b *= scale[j].reciprocalScale;
        S += scale[j].location * b;
      } else {
        S += scale[j].location * b;
        b /= scale[j].reciprocalScale;
      }
    }
    if (k == 0) {
      for (int32_t t = 0; t < intercepts; ++t) x[t] -= direction * S;
    } else if (intercepts != 0) {
      x[i] -= direction * S;
    }
  }
}
}  // namespace

void RescaleEstimates(double *x, int32_t intercepts, int32_t slopes, int32_t glogitFunctions,
                      const QjrColumnScale *scale) {
  transform(x, intercepts, slopes, glogitFunctions, scale, 1);
}

void qjrstandardise(double *x, int32_t intercepts, int32_t slopes, int32_t glogitFunctions,
                    const QjrColumnScale *scale) {
  transform(x, intercepts, slopes, glogitFunctions, scale, -1);
}

void qjrmletests(int64_t n, const double *inverse, const char *flags, const double *estimates, double quantile,
                 const QjrEstimateTests *out) {
  for (int64_t i = 0; i < n; ++i) {
    const double d = inverse[i * (i + 1) / 2 + i];
    if (flags[i] == '1' && d > 0.0) {
      const double se = std::sqrt(d);
      out->stdErr[i] = se;
      out->waldChiSq[i] = estimates[i] * estimates[i] / d;
      out->waldProb[i] = zpgx2(out->waldChiSq[i], 1);
      out->lowerLimit[i] = estimates[i] - quantile * se;
      out->upperLimit[i] = estimates[i] + quantile * se;
    } else {
      out->stdErr[i] = out->waldChiSq[i] = out->waldProb[i] = out->lowerLimit[i] = out->upperLimit[i] =
          dsup_missing();
    }
  }
}
