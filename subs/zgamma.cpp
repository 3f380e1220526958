// Regularised incomplete gamma ratios on the plain and log scales, gamma log density and quantile.
#include <cfloat>
#include <cmath>

#include "subs/zdist.h"
#include "subs/zint.h"
#include "subs/zsubs.h"

namespace {

// kSeries and kCfP give a factor for the lower tail and kCfQ one for the upper; multiplied by the
// density, the factor becomes that tail. kNormal yields both tails directly and never goes through
// runMethod.
enum { kSeries = 0, kNormal = 2, kCfQ = 3, kCfP = 4 };

// Log density of shape a at x.
double logDens(double x, double a) {
  // Near x = a with large a, the plain formula subtracts large, nearly equal numbers. Here
  // Stirling's form has been cancelled by hand, so that at x = a only -log(a)/2 and small
  // constants remain.
  if (a >= 10 && std::fabs(x / a - 1.0) <= 0.3)
    return (a - 1.0) * std::log(x / a) - 0.5 * std::log(a) + (a - x) - zlgbern(a) -
           zsub::kLnSqrt2Pi;
  return (a - 1.0) * std::log(x) - x - zlgamma(a);
}

// Sums 1/a + x/(a(a+1)) + ... and multiplies by x, so that P is the density times *g. For a = 1, x
// = 1 the factor is e - 1 and the density 1/e, giving P = 1 - 1/e.
int seriesP(double x, double a, double tol, double *g) {
  double t = 1.0 / a, s = t;
  for (int k = 1; k <= 2000; k++) {
    t = t * x / (a + k);
    s = s + t;
    if (t / s <= tol) {
      *g = s * x;
      return 0;
    }
  }
  return 1;
}

// Keeps the convergents in range by a common power of two.
void rescale4(double &a1, double &a2, double &b1, double &b2) {
  // The range is judged by a1 alone, but all four values are scaled by the same power of two,
  // which leaves both convergents unchanged. Zero is skipped because it has no exponent.
  double m = std::fabs(a1);
  if (m != 0 && (m < 1.491668147e-154 || m > 1.3407807929943e+154)) {
    int e;
    std::frexp(a1, &e);
    a1 = std::ldexp(a1, -e);
    a2 = std::ldexp(a2, -e);
    b1 = std::ldexp(b1, -e);
    b2 = std::ldexp(b2, -e);
  }
}

// The convergents a1 / b1 of a continued fraction whose n-th partial numerator is coefficient(n)
// (every partial denominator 1), from term `first` on, each from the two before it, until one
// agrees with the last within tol: *g that convergent (0), or 1 when 1,000 terms do not settle it.
template <typename Coefficient>
int convergents(double a2, double a1, double b2, double b1, double old, int first, double tol,
                Coefficient coefficient, double *g) {
  for (int n = first; n <= 1000; n++) {
    double c = coefficient(n);
    double an = a1 + c * a2, bn = b1 + c * b2;
    a2 = a1;
    a1 = an;
    b2 = b1;
    b1 = bn;
    rescale4(a1, a2, b1, b2);
    double v = a1 / b1;
    if (std::fabs(v - old) < tol * std::fabs(v)) {
      *g = v;
      return 0;
    }
    old = v;
  }
  return 1;
}

int cfP(double x, double a, double tol, double *g) {
  // The first two convergents, x/a and (x/a) / (1 - x/(a+1)), are set by hand, which is why the
  // recurrence begins at term 2.
  double a2 = x / a, a1 = x / a, b2 = 1.0, b1 = 1.0 - x / (a + 1.0);
  double old = a1 / b1;
  return convergents(a2, a1, b2, b1, old, 2, tol, [&](int n) {
    double c;
    if (n % 2 == 0) {
      int k = n / 2;
      c = k * x / ((a + n - 1) * (a + n));
    } else {
      int k = (n - 1) / 2;
      c = -(a + k) * x / ((a + n - 1) * (a + n));
    }
    return c;
  }, g);
}

int cfQ(double x, double a, double tol, double *g) {
  double u = 1.0 / x;
  // The numerators run (1-a)/x, 1/x, (2-a)/x, 2/x and so on. For a = 1 the first is zero, so the
  // fraction settles at once on 1 and Q is the density itself.
  return convergents(0.0, 1.0, 1.0, 1.0, 1.0, 1, tol, [&](int n) {
    return (n % 2 == 1) ? ((n + 1) / 2 - a) * u : (n / 2) * u;
  }, g);
}

bool inNormalBand(double x, double a) {
  return std::fabs(x - a) <= 0.7 * std::sqrt(a) + 0.02 * a;
}

// Takes the lower tail for x <= a and the upper one beyond, except that x <= 1 always goes the
// lower way. For shapes from 1e9 the normal form serves near the centre: a = 1e9, x = 1.01e9 is
// 1e7 away, within the band of about 2e7.
int chooseMethod(double x, double a) {
  if (x <= a || x <= 1.0) {
    if (a < 1e9) return kSeries;
    return inNormalBand(x, a) ? kNormal : kCfP;
  }
  if (a >= 1e9 && inNormalBand(x, a)) return kNormal;
  return kCfQ;
}

int runMethod(int method, double x, double a, double tol, double *g) {
  if (method == kSeries) return seriesP(x, a, tol, g);
  if (method == kCfP) return cfP(x, a, tol, g);
  return cfQ(x, a, tol, g);
}

// Log-scale main evaluation of both tails.
int zbsgam(ZdistGamma *r) {
  double x = r->x, a = r->shape, tol = r->tolerance;
  // Shapes below 1 are evaluated at a + 1 and brought back with P(a) = P(a+1) + d and Q(a) =
  // Q(a+1) - d, where d is the density of shape a + 1 at x.
  bool shift = a < 1.0;
  double ap = shift ? a + 1.0 : a;
  r->shapeMinusOne = ap - 1.0;
  double w = logDens(x, ap);
  int method = chooseMethod(x, ap);
  r->method = method;
  if (method == kNormal) {
    double h = 9.0 * ap;
    double z = (std::cbrt(x / ap) - (1.0 - 1.0 / h)) * std::sqrt(h);
    double ld;
    int st = zlognrm(z, &r->logCdf, &r->logSdf, &ld);
    // No shift correction is needed: this method is chosen only for shapes from 1e9 up, where ap
    // equals a.
    if (st == 0) r->logPdf = w;
    return st;
  }
  double g;
  if (runMethod(method, x, ap, tol, &g) != 0) return 1;
  r->seriesValue = g;
  if (method == kSeries || method == kCfP) {
    double lp;
    if (shift) {
      // With d = e^w and P(a+1) = e^w * g, the sum is e^w * (1 + g). The upper tail below needs g
      // - 1 instead, so a g of 1 or less leaves no usable log and fails.
      lp = w + zln1px(g);
    } else {
      if (g <= 0) return 1;
      lp = w + std::log(g);
    }
    r->logCdf = lp;
    // The other tail is the log of 1 - e^lp, taken through zln1px so that a small probability is
    // not rounded away.
    r->logSdf = zln1px(-std::exp(lp));
  } else {
    double lq;
    if (shift) {
      if (g <= 1) return 1;
      lq = w + std::log(g - 1.0);
    } else {
      lq = w + std::log(g);
    }
    r->logSdf = lq;
    r->logCdf = zln1px(-std::exp(lq));
  }
  // Undoes the shift for the density: the density of shape a is that of shape a + 1 times a/x.
  r->logPdf = shift ? w + std::log(a) - std::log(x) : w;
  return 0;
}

struct GamQuad {
  double shapeMinusOne;
  ZquadRequest *q;
};

int fntrgam(double t, void *data, double *value) {
  GamQuad *g = static_cast<GamQuad *>(data);
  double v = g->shapeMinusOne * std::log(t) - t;
  double k = g->q->scaleExponent;
  // The exponent only ever rises, to the truncated log of the largest value seen, which keeps the
  // returned number from overflowing. A log too large for the int field fails before the cast.
  if (v > k) {
    if (v > 2147483647.0 || v < -2147483647.0) return 1;
    g->q->scaleExponent = static_cast<int32_t>(std::trunc(v));
  }
  *value = std::exp(v - g->q->scaleExponent);
  return 0;
}

int zintgam(ZdistGamma *r) {
  double x = r->x, a = r->shape;
  bool shift = a < 1.0;
  double ap = shift ? a + 1.0 : a;
  r->shapeMinusOne = ap - 1.0;
  double w = logDens(x, ap);
  ZquadRequest q{};
  GamQuad gq{ap - 1.0, &q};
  r->quadRequest = &q;
  q.mode = 2;
  q.lower = x;
  q.tolerance = r->tolerance;
  // The integrand peaks at ap - 1. If that lies left of the range, the centre moves just inside
  // it: x = 20, ap = 10 gives 22.
  q.center = std::fmax(ap - 1.0, 0.0);
  if (q.center < x) q.center = x * (1.0 / ap + 1.0);
  q.initialStep = 1.0 / std::fmax(1.0, std::log(ap));
  q.maxHalvings = 30;
  q.testKind = 1;
  q.scaled = 1;
  q.scaleBase = 2.718281828459045;
  q.scaleExponent = q.scaleExponentUsed = -2147483647;
  q.smallIsConverged = 1;
  q.integrand = fntrgam;
  q.userData = &gq;
  double I;
  int st = zhrdys(&q, &I);
  // q lives on this stack frame, so the pointer must be cleared before returning.
  r->quadRequest = nullptr;
  if (st != 0 || !(I > 0)) return 1;
  // The exponent taken out by the integrand is added back, and the gamma function turns the
  // integral into a probability.
  double ls = std::log(I) + q.scaleExponent - zlgamma(ap);
  if (shift) {
    if (!(ls > w)) return 1;
    ls = ls + zln1px(-std::exp(w - ls));
    r->logPdf = w + std::log(a) - std::log(x);
  } else {
    r->logPdf = w;
  }
  r->logSdf = ls;
  r->logCdf = zln1px(-std::exp(ls));
  return 0;
}

// Probability part at r->x (x > 0).
int probability(ZdistGamma *r) {
  double x = r->x, a = r->shape;
  int st = 1;
  // Far out in the upper tail, Q is the density times 1 + (a-1)/x + (a-1)(a-2)/x^2 + ... For whole
  // a the terms reach zero: with a = 3 only 2/x and 2/x^2 count.
  if (x / a >= 100.0 && a >= 0.5) {
    double w = logDens(x, a);
    double S = 0.0, term = 1.0;
    for (int k = 1; k <= 100; k++) {
      term *= (a - k) / x;
      S += term;
      if (std::fabs(term) <= 1e-12 * std::fabs(S)) {
        st = 0;
        break;
      }
    }
    if (st == 0) {
      r->logPdf = w;
      r->logSdf = zln1px(S) + w;
      r->logCdf = zln1px(-std::exp(r->logSdf));
    }
  } else {
    st = zbsgam(r);
  }
  // A failure of either closed method falls back to integrating the density numerically.
  if (st != 0) st = zintgam(r);
  if (st != 0) return 1;
  if (r->logCdf > 0 || r->logSdf > 0) return 1;
  return 0;
}

int quantile(ZdistGamma *r) {
  double a = r->shape, p = r->prob;
  if (a <= 1e-9 || !(p > 0) || p > zsub::kProbMax) return 1;
  double lp = std::log(p), lam = std::log(p / (1.0 - p));
  // Cube-root normal starting value: for a = 1, p = 0.5, v = 8/9 and x = 0.702, close to the true
  // log 2 = 0.693. Where v is not positive, the cube makes no sense and the search starts from 1.
  double v = 1.0 - 1.0 / (9.0 * a) + zprobit(p) * std::sqrt(1.0 / (9.0 * a));
  double x = (v > 0) ? a * v * v * v : 1.0;
  r->upFactor = 1.5;
  r->downFactor = 0.7;
  zsub::QuantileRule rule;
  rule.minX = 2.225073858507202e-308;
  rule.keepLatest = true;
  return zsub::requestQuantile(r, rule, lam, lp, x, probability);
}

}  // namespace

int zigamma(double x, double a, double *P, double *Q, double *density) {
  auto fail = [&]() {
    *P = *Q = -2.0;
    *density = 0.0;
    return 1;
  };
  if (a < 0 || x < 0 || a != a || x != x) return fail();
  // Shape zero puts all the probability at 0, so P is 1 for every x, including x = 0; this test
  // therefore has to come before the one for x.
  if (a == 0) {
    *P = 1.0;
    *Q = 0.0;
    *density = 0.0;
    return 0;
  }
  if (x == 0) {
    *P = 0.0;
    *Q = 1.0;
    *density = (a == 1.0) ? 1.0 : 0.0;
    return 0;
  }
  bool shift = a < 1.0;
  double ap = shift ? a + 1.0 : a;
  double w = logDens(x, ap);
  int method = chooseMethod(x, ap);
  double dens = (w < -zsub::kLogBig) ? 0.0 : (w > zsub::kLogBig ? DBL_MAX : std::exp(w));
  if (method == kNormal) {
    double r = x / ap;
    double p, q;
    if (r > 1000) {
      p = 1.0;
      q = 0.0;
    } else if (r < 0.001) {
      p = 0.0;
      q = 1.0;
    } else {
      double h = 9.0 * ap;
      double z = (std::cbrt(r) - (1.0 - 1.0 / h)) * std::sqrt(h);
      double phi = std::exp(-0.5 * z * z - zsub::kLnSqrt2Pi);
      // One correction c serves both sides: it is added to the lower tail and subtracted from the
      // upper. The smaller tail is computed first and the other taken from 1, which preserves the
      // digits of the small one.
      double c = phi * ((z * z / 3.0 - 1.0) * z / 4.0 - (7.0 - z * z * (z * z + 4.0)) /
                                                          (15.0 * std::sqrt(h))) / h;
      double sm = zprbnrm(-std::fabs(z));
      if (z > 0) {
        q = std::fmin(std::fmax(sm - c, 0.0), 1.0);
        p = 1.0 - q;
      } else {
        p = std::fmin(std::fmax(sm + c, 0.0), 1.0);
        q = 1.0 - p;
      }
    }
    *P = p;
    *Q = q;
    *density = dens;
    return 0;
  }
  double g;
  // Unlike zloggam, there is no integration to fall back on, so a method that does not converge
  // ends in the -2 markers.
  if (runMethod(method, x, ap, 5.551115123125785e-16, &g) != 0) return fail();
  double tail = std::exp(w + std::log(g));
  bool pTail = (method == kSeries || method == kCfP);
  if (shift) {
    double d = std::exp(w);
    tail = pTail ? tail + d : tail - d;
    dens = dens * a / x;
  }
  tail = std::fmin(std::fmax(tail, 0.0), 1.0);
  if (pTail) {
    *P = tail;
    *Q = 1.0 - tail;
  } else {
    *Q = tail;
    *P = 1.0 - tail;
  }
  *density = dens;
  return 0;
}

int zldngam(double x, double a, double *logDensity) {
  if (x < 0 || a <= 0) return 1;
  // At x = 0 only shape 1 has a finite, nonzero density. Other shapes return success with the
  // missing value, so callers must test the value as well as the status.
  if (x == 0) {
    *logDensity = (a == 1.0) ? 0.0 : zsub::missing();
    return 0;
  }
  *logDensity = logDens(x, a);
  return 0;
}

int zloggam(ZdistGamma *r) {
  uint32_t f = r->flags;
  // At least one of the bits 1 (tails), 2 (density) and 4 (quantile) must be set, and no other.
  // The quantile bit takes precedence over the other two, and the caller's flags are put back
  // after the search.
  if (f == 0 || (f & ~7u) != 0) return 1;
  r->tolerance = std::fmax(r->tolerance, 8.881784197001256e-16);
  r->xFloor = std::fmax(r->xFloor, 2.225073858507202e-305 / r->tolerance);
  if (f & 4) {
    int st = quantile(r);
    r->flags = f;
    return st;
  }
  if (f & 1) {
    double x = r->x, a = r->shape;
    if (x < 0 || a <= 1e-9 || x != x) return 1;
    if (x == 0) {
      r->logSdf = 0.0;
      r->logCdf = -DBL_MAX;
      r->logPdf = (a > 1) ? -DBL_MAX : (a < 1 ? DBL_MAX : 0.0);
    } else if (probability(r) != 0) {
      return 1;
    }
  }
  // When both bits are set, this replaces the log density stored with the tails.
  if (f & 2) return zldngam(r->x, r->shape, &r->logPdf);
  return 0;
}
