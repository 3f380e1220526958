// Plain-scale quantiles of the central and noncentral t distribution.
#include <cmath>

#include "subs/zint.h"
#include "subs/zsubs.h"

// Returns 1 for a p outside (0, 1) or a df that is not positive, NaN included, and leaves *q
// untouched then.
int zqt(double p, double df, double *q) {
  if (!(p > 0) || !(p < 1) || !(df > 0)) return 1;
  *q = 0.0;
  // Near the median u below comes close to 1 and 1 - u loses digits, so a series around zero is
  // used instead.
  if (std::fabs(p - 0.5) < 0.001 && df >= 1) {
    double c = std::exp(0.5 * std::log(df) + zlbeta(0.5, df / 2.0));
    double t0 = (p - 0.5) * c;
    if (std::fabs(t0) < 1.053671212772351e-08) {
      *q = t0;
      return 0;
    }
    double E = 1.0 / df + 1.0, F = t0;
    for (int it = 0; it < 100; it++) {
      double G = F * F, H = G * E * (1.0 - 1.0 / df);
      double m = F - (F * (1.0 - G * (E / 6.0 + H / 40.0)) - t0) / (1.0 - G * (E / 2.0 + H / 8.0));
      if (std::fabs(F - m) <= std::fabs(m) * 1e-7) {
        *q = m;
        return 0;
      }
      F = m;
    }
    *q = F;
    return 0;
  }
  double y = (p <= 0.5) ? 2.0 * p : 2.0 * (1.0 - p);
  double u;
  if (zprobin(y, df / 2.0, 0.5, &u) != 0) return 1;
  // Solves u = df / (df + t*t) for t. With df = 1 and p = 0.75, y is 0.5, u is 0.5 and t is 1.
  double v = std::sqrt(df * (1.0 - u) / u);
  *q = (p <= 0.5) ? -v : v;
  return 0;
}

namespace {
// log(((1 - a)/(1 - b)) (b/a)): logit a - logit b.
double logitDiff(double a, double b) { return std::log(((1.0 - a) / (1.0 - b)) * (b / a)); }
}  // namespace

int zqtnc(double p, double df, double ncp, double *q) {
  double q0;
  if (zqt(p, df, &q0) != 0) return 1;
  *q = q0;
  if (ncp == 0) return 0;
  double m, l;
  if (df > 10) {
    m = q0 + ncp;
    l = m + 0.1;
  } else if (zprbnrm(-ncp) > p) {
    m = -1.0;
    l = -(std::fabs(ncp) + 1.0);
  } else {
    l = std::fabs(ncp) + 1.0;
    m = l / 2.0;
  }
  // The secant step divides by the difference between the two points' logits, so they must not
  // coincide.
  if (std::fabs(l - m) < 1.053671212772351e-08) l = m + 0.1;
  double Fl;
  if (zplbtnc(l, df, ncp, &Fl) != 0 || Fl < 4.450147717014404e-306) return 1;
  double D = 1e-6 * std::fmin(p, 1.0 - p);
  for (int it = 0; it < 71; it++) {
    double Fm;
    if (zplbtnc(m, df, ncp, &Fm) != 0 || Fm < 4.450147717014404e-306) return 1;
    double mn;
    // The logit is unusable this close to 1, so m moves left and l stays.
    if (Fm > 0.999999999999) {
      mn = (m > 0) ? m / 2.0 : 2.0 * m;
    } else {
      mn = m + (l - m) * logitDiff(Fm, p) / logitDiff(Fm, Fl);
      l = m;
      Fl = Fm;
    }
    m = mn;
    // Tests the old point but returns the step already taken from it.
    if (std::fabs(Fm - p) <= D) {
      *q = m;
      return 0;
    }
  }
  return 1;
}
