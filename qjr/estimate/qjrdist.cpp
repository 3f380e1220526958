// Tail probabilities of the chi-square and F distributions, the chi-square quantile and an
// accurate exp(x) - 1: the p-values and limits of the regression's tests and fit statistics.
#include <cmath>

#include "dsup/dsup.h"
#include "qjr/estimate/qjrest.h"
#include "subs/zsubs.h"

namespace {
constexpr double kTiny = 2.225073858507202e-308;
constexpr double kTopP = 0.9999999999999;

// zigamma's statuses: 0 success, -2 reduced accuracy; anything else is a failure.
inline bool gammaUsable(int rc) { return rc == 0 || rc == -2; }

double chiUpper(double x, double df) {
  double p, q, d;
  if (!gammaUsable(zigamma(x / 2.0, df / 2.0, &p, &q, &d))) return dsup_missing();
  return q;
}
}  // namespace

double zpgx2(double x, int df) { return chiUpper(x, static_cast<double>(df)); }

double zpgx2f(double x, double df) { return chiUpper(x, df); }

int zprbfNew(double f, double df1, double df2, double *p) {
  *p = dsup_missing();
  if (!(f >= 0) || !(df1 > 0) || !(df2 > 0)) return -1;
  if (f == 0) {
    *p = 1.0;
    return 0;
  }
  const double x = df2 / (df2 + f * df1);
  if (x == 0) {
    *p = 0.0;
    return 0;
  }
  double i, density;
  if (zibeta(x, df2 / 2.0, df1 / 2.0, &i, &density) != 0) return -2;
  *p = i;
  return 0;
}

// A failure is the missing value rather than a negative number that would print as a p-value.
double zprbf(double f, double df1, double df2) {
  double p;
  zprbfNew(f, df1, df2, &p);
  return p;
}

// Newton-type iteration on the gamma scale from a Wilson-Hilferty start.  Halving or doubling an
// iterate whose probability or density vanished counts against 10 evaluations, an update against
// 30 updates.
int zqc(double p, double df, double *q) {
  if (!(p >= 0) || p >= kTopP || !(df > 0)) return 1;
  if (p == 0) {
    *q = 0.0;
    return 0;
  }
  const double a = df / 2.0;
  const double s = std::fmin(p, 1.0 - p);
  const double h = std::sqrt(-std::log(s * s));
  double x = h - (2.30753 + 0.27061 * h) / (1.0 + 0.99229 * h + 0.04481 * h * h);
  if (p < 0.5) x = -x;
  const double c = 1.0 - 1.0 / (9.0 * a) + x / std::sqrt(9.0 * a);
  double y = c > 0 ? a * c * c * c : std::exp((std::log(p * a) + zlgamma(a)) / a);
  if (!(y > kTiny)) y = a;
  const double goal = 1e-07 * s;
  int evaluations = 0, updates = 0;
  for (;;) {
    double P, Q, dens;
    if (!gammaUsable(zigamma(y, a, &P, &Q, &dens))) return 1;
    if (std::fabs(p - P) <= goal) {
      *q = 2.0 * y;
      return 0;
    }
    if (Q == 0 || dens == 0) {
      y *= 0.5;
      if (++evaluations > 10) return 1;
    } else if (P == 0) {
      y *= 2.0;
      if (++evaluations > 10) return 1;
    } else if (P == 1) {
      return 1;
    } else {
      if (++updates > 30) return 1;
      if (p < 0.2)
        y = y * std::pow(p / P, P / (y * dens));
      else if (p > 0.8)
        y = y - std::log(1.0 + (P - p) / (1.0 - P)) * (1.0 - P) / dens;
      else
        y = y + (p - P) / (dens + (p - P) * 0.5 * (std::fmax(a - 1.0, 0.0) / y - 1.0));
    }
    if (!(y > kTiny)) return 1;
  }
}

int zqcl(double p, double df, double *q) {
  if (p < 0 || p >= 1 || !(df > 0)) return 1;
  if (p == 0) {
    *q = 0.0;
    return 0;
  }
  ZdistChi r{};
  r.flags = 4;
  r.prob = p;
  r.df = df;
  r.ncp = 0.0;
  if (zlogcnc(&r) != 0) return 1;
  *q = r.x;
  return 0;
}

double zexpm1(double x) {
  if (std::fabs(x) > 0.01) return std::exp(x) - 1.0;
  return x * (1.0 + (x / 2.0) * (1.0 + (x / 3.0) * (1.0 + (x / 4.0) * (1.0 + (x / 5.0) * (1.0 + x / 6.0)))));
}
