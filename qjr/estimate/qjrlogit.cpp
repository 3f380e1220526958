// The logit family's link routines, the probit and complementary log-log negative log-likelihood
// pieces, the two distribution functions, the link tables and the misclassification rate with
// exact limits.  Every exponential is taken at a non-positive argument; nothing keeps state.
#include <algorithm>
#include <cmath>

#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/qjrlik.h"
#include "subs/zsubs.h"

namespace {
constexpr double kLogTangent = -24.025850929940457;  // log(1e-10) - 1
constexpr double kSmallHalfWidth = 1.0536712127723509e-08;
constexpr double kTinySum = 1.491668147e-154;
constexpr double kTinyBand = 2.812644285236322e-102;
constexpr double kLogSqrt2Pi = 0.9189385332046728;
constexpr double kHalfLogBig = 354.891356446695;
constexpr double kSqrtBig = 1.3407807929943e+154;
constexpr double kLogBig = 709.78271289339;

// Density and its derivative of the logistic distribution, from exp(-|x|).
double logisticDensity(double x) {
  const double e = std::exp(-std::fabs(x));
  return e / ((1.0 + e) * (1.0 + e));
}
double logisticDensitySlope(double x) {
  const double e = std::exp(-std::fabs(x));
  const double f = e / ((1.0 + e) * (1.0 + e));
  const double s = (1.0 - e) / (1.0 + e);  // |1 - 2F(x)|
  // The slope is f(1 - 2F), so it is positive left of zero and negative right of it; s carries
  // only the size.
  return x > 0 ? -f * s : f * s;
}
}  // namespace

// Returns -log of a density or probability in out[0]. For the interval kind, x[0] is the midpoint
// and x[1] the half-width; the other kinds read x[0] alone.
int prbllg(int kind, const double *x, void *, double *out) {
  const double x0 = x[0];
  const double h = -std::fabs(x0), r = std::exp(h), m = std::log1p(r);
  switch (kind) {
    case QJR_LINK_DENSITY: out[0] = 2.0 * m - h; return 0;
    case QJR_LINK_LOWER: out[0] = x0 > 0 ? m : m - h; return 0;
    case QJR_LINK_UPPER: out[0] = x0 > 0 ? m - h : m; return 0;
    default: break;
  }
  const double x1 = x[1];
  const double w = std::exp(-std::fabs(x1));
  double u;
  if (x1 > kSmallHalfWidth) {
    u = std::log1p(-w * w);
  } else if (x1 > 0) {
    const double t = 2.0 * x1;
    // Below t = 1e-10 the log gives way to its tangent there, so the value stays finite and joins
    // up: at t = 1e-10 both forms give log(1e-10).
    u = t > 1e-10 ? std::log(t) : t * 1e10 + kLogTangent;
  } else {
    // Zero or negative half-widths continue from the tangent's value at zero and fall by less than
    // 1e-10 more, so u stays finite.
    u = kLogTangent + 1e-10 * std::expm1(2.0 * x1);
  }
  // When both exponentials are tiny, the larger exponent stands in for the log of their sum, at
  // most log 2 too low.
  const double A = w + r > kTinySum ? std::log(w + r) : std::max(-std::fabs(x1), h);
  // With r = exp(-|x0|) and w = exp(-x1), the band probability is r(1 - w^2) / ((w + r)(1 + wr));
  // this is its negative log, term by term.
  out[0] = std::log1p(w * r) - h + A - u;
  return 0;
}

// out[0] and out[1] are the first and second derivatives in x[0]. The interval kind adds the first
// and second in x[1] as out[2] and out[4], and the mixed one as out[3].
int prbwlg(int kind, const double *x, void *, double *out) {
  const double x0 = x[0];
  const double v = std::exp(-std::fabs(x0)), B = 1.0 + v, C = v / (B * B);
  switch (kind) {
    case QJR_LINK_DENSITY:
      out[0] = x0 < 0 ? -(1.0 - v) / B : (1.0 - v) / B;
      out[1] = 2.0 * C;
      return 0;
    case QJR_LINK_UPPER:
      out[0] = x0 >= 0 ? 1.0 / B : v / B;
      out[1] = C;
      return 0;
    case QJR_LINK_LOWER:
      out[0] = x0 >= 0 ? -(v / B) : -(1.0 / B);
      out[1] = C;
      return 0;
    case QJR_LINK_INTERVAL: break;
    default: out[1] = C; return 0;
  }
  const double x1 = x[1];
  if (x1 <= 0) {
    // An inverted band: its own derivatives, scaled hard so the optimiser turns back.
    const double a = x0 + x1, b = x0 - x1;
    const double fa = logisticDensity(a), fb = logisticDensity(b);
    const double ga = logisticDensitySlope(a), gb = logisticDensitySlope(b);
    out[0] = -1e10 * (fa - fb);
    out[1] = -1e10 * (ga - gb);
    out[2] = -1e10 * (fa + fb);
    out[3] = -1e10 * (ga + gb);
    out[4] = -1e10 * (ga - gb);
    return 0;
  }
  // The band is mirrored to a midpoint of -|x0|, where subtracting two small tails keeps
  // precision. For x0 = 3, x1 = 1 the ends 2 and 4 become -4 and -2, and p = 0.1192 - 0.0180 =
  // 0.1012.
  const double c = std::fabs(x0);
  const double a = x1 - c, D = std::exp(-c - x1), E = std::exp(-std::fabs(a));
  const double H = 1.0 / (1.0 + E), J = 1.0 / (1.0 + D);
  const double I = E * H * H, K = D * J * J;
  double p = (a > 0 ? H : E / (1.0 + E)) - D / (1.0 + D);
  // p divides everything below, so it is floored before use.
  if (p < kTinyBand) p = kTinyBand;
  const double N = (I - K) / p, M = (I + K) / p;
  const double Ip = a > 0 ? -I * (1.0 - E) * H : I * (1.0 - E) * H;
  const double Kp = K * (1.0 - D) * J;
  const double O = (Ip - Kp) / p;
  out[1] = N * N - O;
  out[2] = -M;
  out[4] = M * M - O;
  // Undoing the mirror flips the sign of derivatives that are odd in the midpoint, out[0] and
  // out[3]; the others are unchanged.
  if (x0 > 0) {
    out[0] = N;
    out[3] = (Ip + Kp) / p - M * N;
  } else {
    out[0] = -N;
    out[3] = M * N - (Ip + Kp) / p;
  }
  return 0;
}

int logilnm(int kind, const double *x, void *, double *out) {
  const double x0 = x[0];
  if (kind == QJR_LINK_DENSITY) {
    out[0] = 0.5 * x0 * x0 + kLogSqrt2Pi;
    return 0;
  }
  if (kind == QJR_LINK_LOWER || kind == QJR_LINK_UPPER) {
    const double z = kind == QJR_LINK_LOWER ? x0 : -x0;
    if (z > -10.0) {
      out[0] = -std::log(zprbnrm(z));
    } else {
      const double y = -z;
      // A continued fraction for the upper tail divided by the density at y, so the log is formed
      // without computing the tiny probability itself.
      const double R = 1.0 / (y + 1.0 / (y + 2.0 / (y + 3.0 / y)));
      out[0] = 0.5 * z * z + kLogSqrt2Pi - std::log(R);
    }
    return 0;
  }
  const double x1 = x[1], c = std::fabs(x0);
  // Bands too far out or too narrow get a flat 100 with a success status: x0 = 12, x1 = 1 gives
  // -11 and lands here.
  if (x1 - c < -10.0 || x1 < kSmallHalfWidth) {
    out[0] = 100.0;
    return 0;
  }
  out[0] = -std::log(zprbnrm(x1 - c) - zprbnrm(-c - x1));
  return 0;
}

int logilwb(int kind, const double *x, void *, double *out) {
  const double x0 = x[0];
  if (x0 >= kHalfLogBig) {
    if (kind == QJR_LINK_LOWER) {
      out[0] = 0.0;
      return 0;
    }
    out[0] = kSqrtBig;
    return 1;
  }
  switch (kind) {
    case QJR_LINK_DENSITY: out[0] = std::exp(x0) - x0; return 0;
    case QJR_LINK_UPPER: out[0] = std::exp(x0); return 0;
    // Far left, F(x0) is nearly exp(x0), so its negative log is simply -x0.
    case QJR_LINK_LOWER: out[0] = x0 < -21.0 ? -x0 : -zln1px(-std::exp(-std::exp(x0))); return 0;
    default: break;
  }
  const double c = x0, d = x[1];
  if (d >= kHalfLogBig) {
    out[0] = kSqrtBig;
    return 1;
  }
  if (c > 0) {
    // Factoring exp(-m) out of the difference of the two survival terms leaves m to be added
    // outside the log.
    const double m = std::exp(c - d);
    out[0] = m - zln1px(-std::exp(m - std::exp(c + d)));
  } else if (c + d > kHalfLogBig) {
    out[0] = -zln1px(zexpm1(-std::exp(c - d)));
  } else {
    const double g = std::exp(c + d), o = zexpm1(-std::exp(c - d));
    // Uses F(u) - F(l) = F(u)(1 - F(l)/F(u)), with -zexpm1(-g) as F(u) and -o as F(l).
    out[0] = -zln1px(-o / zexpm1(-g)) - std::log(-zexpm1(-g));
  }
  return 0;
}

double logiclg(double x) {
  if (x < 0) {
    const double e = std::exp(x);
    return e / (e + 1.0);
  }
  return 1.0 / (std::exp(-x) + 1.0);
}

double logicwb(double x) { return x > kLogBig ? 1.0 : -zexpm1(-std::exp(x)); }

// Each row pairs a value routine with the derivative routine and distribution function of the same
// link, so they must change together. An unknown link returns 1 and leaves the table untouched.
int qjrlinkset(int link, QjrLinkTable *table) {
  switch (link) {
    case QJR_LINKFN_LOGIT: *table = {prbllg, prbwlg, logiclg}; return 0;
    case QJR_LINKFN_PROBIT: *table = {logilnm, zprbwnm, zprbnrm}; return 0;
    case QJR_LINKFN_CLOGLOG: *table = {logilwb, zprbwwb, logicwb}; return 0;
    default: return 1;
  }
}

int qjrmisc(double n, double correct, double *rate, double *lower, double *upper) {
  const double k = n - correct;
  *rate = k / n;
  // With no errors the upper limit solves (1 - p)^n = 0.025; n = 10 gives about 0.308. This branch
  // and the next keep zero counts away from zprobin.
  if (k <= 0) {
    *lower = 0.0;
    *upper = 1.0 - std::exp(std::log(0.025) / n);
  } else if (k >= n) {
    *lower = std::exp(std::log(0.025) / n);
    *upper = 1.0;
  } else {
    double q = 0;
    zprobin(0.975, n + 1.0 - k, k, &q);
    *lower = 1.0 - q;
    zprobin(0.975, k + 1.0, n - k, &q);
    *upper = q;
  }
  return 0;
}
