// Internal helpers shared by the distribution modules.
#pragma once

namespace zsub {
// log I_order(z) for order > -1 (orders below 0 from orders + 1 and + 2); the Bessel status.
int logBesselI(double order, double z, double *out);
}  // namespace zsub

#include <cmath>

#include "subs/zsubs.h"

namespace zsub {
// Both tails from the log of the tail that was computed (the lower one when lower is set).
inline void setTails(double lr, bool lower, double *logCdf, double *logSdf) {
  double other = zln1px(-std::exp(lr));
  *logCdf = lower ? lr : other;
  *logSdf = lower ? other : lr;
}

// Secant of log x against the logit L = log CDF - log survival, on the two latest points: x0 the
// next-to-last and x1 the last trial.  Ends on the logit test (when asked) or on the step test
// |x0 - x2| < stepTol max(|x2|, xFloor); after 70 steps *last holds the last trial and 1 is
// returned.
template <class Eval>
int secantLogX(double x0, double L0, double x1, double L1, double T, double stepTol,
               double xFloor, bool logitTest, Eval eval, double *xout, double *last) {
  double x2 = x1;
  for (int it = 0; it < 70; it++) {
    if (L1 == L0) {
      *xout = x1;
      return 0;
    }
    x2 = x0 * std::exp((std::log(x1) - std::log(x0)) * (T - L0) / (L1 - L0));
    double L2;
    if (!(x2 > 0) || eval(x2, &L2) != 0) return 1;
    if (logitTest && std::fabs(T - L2) < 1e-7 * std::fabs(T)) {
      *xout = x2;
      return 0;
    }
    if (std::fabs(x0 - x2) < stepTol * std::fmax(std::fabs(x2), xFloor)) {
      *xout = x2;
      return 0;
    }
    x1 = x0;
    L1 = L0;
    x0 = x2;
    L0 = L2;
  }
  *last = x2;
  return 1;
}
}  // namespace zsub
