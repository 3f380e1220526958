// Regularised incomplete beta ratio on the plain and log scales, beta log density and quantiles.
#include <cfloat>
#include <cmath>

#include "subs/zdist.h"
#include "subs/zint.h"
#include "subs/zsubs.h"

namespace {

// Shapes above 2^53 are refused by zibeta and probability: past it a double no longer holds every
// whole number, so a step such as a + 1 can be lost.
constexpr double kTwo53 = 9007199254740992.0;
// Both quantile routines look for x between these two values; a probability below the CDF at the
// first or above the CDF at the second is refused.
constexpr double kLowest = 2.225073858507202e-293;
constexpr double kHighest = 0.9999999999999889;

// True when the upper tail is worked out, at 1 - x with the shapes exchanged. The first test is x
// > mean + 2 standard deviations, multiplied by s. For a = 2, b = 3 the tests read x > 0.8 and x >
// 5/11, so x = 0.5 already takes the upper tail.
bool useUpper(double x, double a, double b) {
  double s = a + b;
  return s * x > a + 2.0 * std::sqrt(a * b / (s + 1.0)) || (s + 6.0) * x > a + 3.0;
}

// Continued fraction of the working tail: on success K holds the factor with tail = d y K.
int betaCF(double y, double p, double q, double tol, double *Kout) {
  double D = (1.0 - y) / y, E = 2.0 * D;
  // A shape p below 1 is raised by one for the fraction; the step after the loop leads back to p.
  double F = (p < 1.0) ? p + 1.0 : p;
  double G = F + q;
  double H = F * E, I = -F * (q - 1.0), J = F - q, K = 1.0, L = G, M = G;
  double N = F * (F + 1.0) * D;
  double O = 1.0, P = 0.0, Q = 1.0, R = 1.0, S = 1.0;
  int n = 0;
  while (std::fabs(S) >= tol * K) {
    if (++n > 399) return 1;
    R = O + (I / N) * R;
    double U = N + H + E;
    O = R + (L / U) * O;
    H = H + 2.0 * E;
    P = Q + (I / N) * P;
    Q = P + (L / U) * Q;
    int e;
    std::frexp(O, &e);
    // O, P, Q and R enter the recurrence linearly, so one common power of two keeps them in range
    // and leaves the ratio Q / O unchanged.
    if (e > 354 || e < -354) {
      O = std::ldexp(O, -e);
      P = std::ldexp(P, -e);
      Q = std::ldexp(Q, -e);
      R = std::ldexp(R, -e);
    }
    double v = (O == 0) ? DBL_MAX : Q / O;
    N = U + H;
    J = J + 2.0;
    M = M + 2.0;
    I = I + J;
    L = L + M;
    S = v - K;
    K = v;
    // A NaN would make the loop condition false and pass for convergence, so it is caught here.
    if (K != K) return 1;
  }
  // Going from shape p + 1 back to p adds one term of the tail, the (1 - y) / p part; here F - 1
  // is p and G - 1 is p + q.
  if (p < 1.0)
    K = (1.0 - y + K * y * (G - 1.0) / F) / (F - 1.0);
  else
    K = K / F;
  *Kout = K;
  return 0;
}

bool paulsonRange(double a, double b) {
  return (a > 5000 && b > 100) || (b > 5000 && a > 100);
}

// The cube root of the variance ratio b x / (a (1 - x)) is close to normal, which gives z. x = 1
// would divide by zero; the callers settle both ends first.
double paulsonZ(double x, double a, double b) {
  double c = std::cbrt(b * x / (a * (1.0 - x)));
  return (c * (1.0 - 1.0 / (9.0 * b)) - (1.0 - 1.0 / (9.0 * a))) /
         std::sqrt(1.0 / (9.0 * a) + c * c / (9.0 * b));
}

// log(n!) - log(sqrt(2 pi n) (n/e)^n), the error of Stirling's formula.
double stirlingError(double n) {
  // Up to 15 the definition is evaluated directly; above, the series in 1/n^2 needs fewer terms
  // the larger n is. n must be positive, which logDens ensures by asking for shapes above 2.
  if (n <= 15.0) return zlgamma(n + 1.0) - (n + 0.5) * std::log(n) + n - zsub::kLnSqrt2Pi;
  const double nn = n * n;
  constexpr double S0 = 1.0 / 12, S1 = 1.0 / 360, S2 = 1.0 / 1260, S3 = 1.0 / 1680, S4 = 1.0 / 1188;
  if (n > 500) return (S0 - S1 / nn) / n;
  if (n > 80) return (S0 - (S1 - S2 / nn) / nn) / n;
  if (n > 35) return (S0 - (S1 - (S2 - S3 / nn) / nn) / nn) / n;
  return (S0 - (S1 - (S2 - (S3 - S4 / nn) / nn) / nn) / nn) / n;
}

// x log(x/m) + m - x without the loss of digits when x is near m.
double deviance(double x, double m) {
  // Near m the closed form subtracts nearly equal numbers, so a series in v = (x - m) / (x + m) is
  // summed until a term changes nothing. For x = 100, m = 90 it starts at 0.5263 and adds 0.0097,
  // towards 0.5360.
  if (std::fabs(x - m) < 0.1 * (x + m)) {
    double v = (x - m) / (x + m), s = (x - m) * v, ej = 2.0 * x * v;
    v *= v;
    for (int j = 1; j < 1000; ++j) {
      ej *= v;
      const double s1 = s + ej / (2 * j + 1);
      if (s1 == s) return s1;
      s = s1;
    }
    return s;
  }
  return x * std::log(x / m) + m - x;
}

// The log density.  For large shapes the terms of (a - 1) log x + (b - 1) log(1 - x) - log B(a, b)
// are far larger than their sum and cancel; there the density is that of a binomial count (a - 1
// of a + b - 2) by Stirling's error and the deviances, which keeps its relative accuracy.
double logDens(double x, double a, double b) {
  if (a > 2 && b > 2 && a + b > 1e5) {
    const double k = a - 1.0, n = a + b - 2.0, j = b - 1.0;
    // The means n x and n (1 - x) carry their rounding as a second part: at these shapes a
    // rounding of the mean alone moves the density by some 1e-8.
    const double q = 1.0 - x, qLow = (1.0 - q) - x;
    // fma gives the exact rounding error of the product n x. It enters below to first order, as
    // the derivative of deviance(k, m) in m is 1 - k / m.
    const double mx = n * x, mxLow = std::fma(n, x, -mx);
    const double mq = n * q, mqLow = std::fma(n, q, -mq) - n * qLow;
    const double lc = stirlingError(n) - stirlingError(k) - stirlingError(j) - deviance(k, mx) -
                      (1.0 - k / mx) * mxLow - deviance(j, mq) - (1.0 - j / mq) * mqLow;
    // 1 / B(a, b) is a + b - 1 times the binomial coefficient of n over k, hence the first term: a
    // = 3, b = 2 gives 4 * 3 = 12.
    return std::log(a + b - 1.0) + lc - 0.5 * (2.0 * zsub::kLnSqrt2Pi + std::log(k) + std::log(j / n));
  }
  return (a - 1.0) * std::log(x) + (b - 1.0) * zln1px(-x) - zlbeta(a, b);
}

// What the integrand u^(r-1) (1 + u)^(-s) / B(a, b) needs. It points back to the quadrature
// request because the integrand moves the request's scale.
struct BetaQuad {
  double r, s, lb;
  ZquadRequest *q;
};

int betaIntegrand(double u, void *data, double *value) {
  BetaQuad *g = static_cast<BetaQuad *>(data);
  double v = (g->r - 1.0) * std::log(u) - g->s * zln1px(u) - g->lb;
  // The integrand is returned divided by e^scaleExponent, and a larger value raises the scale: v =
  // 3.7 sets it to 3 and returns e^0.7. The range test comes before the cast, which would be
  // undefined outside int32.
  if (v > g->q->scaleExponent) {
    if (v > 2147483647.0 || v < -2147483647.0) return 1;
    g->q->scaleExponent = static_cast<int32_t>(std::trunc(v));
  }
  *value = std::exp(v - g->q->scaleExponent);
  return 0;
}

// Log CDF and log survival at r->x (bit 1).
int probability(ZdistBeta *r) {
  double x = r->x, a = r->shapeA, b = r->shapeB;
  // The moments are computed once per request, so a caller that changes the shapes must clear
  // momentsSet. logScaleMethod may start from this mean.
  if (!r->momentsSet) {
    double s = a + b;
    r->mean = a / s;
    r->stdDev = std::sqrt(a * b / (s * s * (s + 1.0)));
    r->momentsSet = 1;
  }
  // With a tolerance of 0 the loop in betaCF could not meet its stopping test and would run into
  // its step limit.
  r->tolerance = std::fmax(r->tolerance, 5.551115123125785e-16);
  if (a > kTwo53 || b > kTwo53 || !(x >= 0 && x <= 1)) return 1;
  if (x == 0) {
    // At x = 0 the log density is finite only for a = 1, where the density is b; other shapes are
    // refused. -DBL_MAX stands for log 0.
    if (a != 1.0) return 1;
    r->logPdf = std::log(b);
    r->logCdf = -DBL_MAX;
    r->logSdf = 0.0;
    return 0;
  }
  if (x == 1) {
    if (b != 1.0) return 1;
    r->logPdf = std::log(a);
    r->logCdf = 0.0;
    r->logSdf = -DBL_MAX;
    return 0;
  }
  double ld = logDens(x, a, b);
  bool up = useUpper(x, a, b);
  double y = up ? 1.0 - x : x, p = up ? b : a, q = up ? a : b;
  double K;
  if (betaCF(y, p, q, r->tolerance, &K) == 0 && K > 0) {
    r->logPdf = ld;
    zsub::setTails(ld + std::log(y) + std::log(K), !up, &r->logCdf, &r->logSdf);
    return 0;
  }
  // Quadrature of the tail after u = t/(1 - t).
  ZquadRequest q2{};
  BetaQuad bq{};
  bq.s = a + b;
  bq.lb = zlbeta(a, b);
  bq.q = &q2;
  // Below the mean the integral runs over the upper tail from x / (1 - x), otherwise over the
  // lower tail from (1 - x) / x: x = 0.2 and x = 0.8 both start at 0.25.
  r->upperTail = (x < a / (a + b)) ? 1 : 0;
  r->lbetaAB = bq.lb;
  if (r->upperTail) {
    bq.r = a;
    q2.lower = x / (1.0 - x);
    q2.center = 1.1 * (1.0 - x);
  } else {
    bq.r = b;
    q2.lower = (1.0 - x) / x;
    q2.center = 1.1 * x;
  }
  r->powerR = bq.r;
  q2.mode = 2;
  q2.tolerance = 1e-13;
  q2.initialStep = 1.0;
  q2.maxHalvings = 10;
  q2.testKind = 1;
  q2.scaled = 1;
  q2.scaleBase = 2.718281828459045;
  // The lowest possible scale makes the first ordinary integrand value set the real one.
  q2.scaleExponent = q2.scaleExponentUsed = -2147483647;
  q2.integrand = betaIntegrand;
  q2.userData = &bq;
  r->quadRequest = &q2;
  double I;
  int st = zhrdys(&q2, &I);
  // q2 lives on this stack frame, so the pointer to it must not outlast the call.
  r->quadRequest = nullptr;
  if (st == 0 && I > 0) {
    r->logPdf = ld;
    zsub::setTails(std::log(I) + q2.scaleExponent, !r->upperTail, &r->logCdf, &r->logSdf);
    return 0;
  }
  if (paulsonRange(a, b)) return zlognrm(paulsonZ(x, a, b), &r->logCdf, &r->logSdf, &r->logPdf);
  return 1;
}

// target is the smaller tail, at most 0.5, and p, q are its shapes. When swapped is set, x0 and
// the root found from it stand for 1 - x.
struct Start {
  double target, p, q, x0;
  bool swapped, halley;
};

Start as109Start(double prob, double a, double b) {
  Start s{};
  if (prob <= 0.5) {
    s.target = prob;
    s.p = a;
    s.q = b;
  } else {
    s.target = 1.0 - prob;
    s.p = b;
    s.q = a;
    s.swapped = true;
  }
  // Rational approximation of the normal upper quantile: target 0.1 gives 2.146 - 0.866 = 1.280.
  double y = std::sqrt(-2.0 * std::log(s.target));
  y = y - (2.30753 + 0.27061 * y) / (1.0 + (0.99229 + 0.04481 * y) * y);
  if (s.p > 1.0 && s.q > 1.0) {
    double r = (y * y - 3.0) / 6.0;
    double ss = 1.0 / (2.0 * s.p - 1.0), t = 1.0 / (2.0 * s.q - 1.0);
    double h = 2.0 / (ss + t);
    double w = y * std::sqrt(h + r) / h - (t - ss) * (r + 0.8333 - 0.6666 / h);
    s.x0 = s.p / (s.p + s.q * std::exp(2.0 * w));
    s.halley = true;
  } else {
    double pq = s.p + s.q;
    // Mean less y standard deviations can fall to zero or below; then the start follows the CDF's
    // growth like x^p near 0.
    s.x0 = s.p / pq - y * std::sqrt(s.p * s.q / (pq * (pq + 1.0)));
    if (s.x0 < 1e-09) s.x0 = std::pow(s.target, 1.0 / s.p);
    s.halley = false;
  }
  return s;
}

// Newton or Halley iteration on the plain scale.  0 with *x set, or 1.
int plainIterate(const Start &s, double *xout) {
  double x = s.x0;
  for (int it = 0; it < 30; it++) {
    double I, f;
    if (zibeta(x, s.p, s.q, &I, &f) != 0) return 1;
    double xn;
    if (f >= 5.562684646268004e-305) {
      double d;
      if (s.halley)
        d = (I - s.target) /
            (f + (s.target - I) * 0.5 * ((s.p - 1.0) / x - (s.q - 1.0) / (1.0 - x)));
      else
        d = (I - s.target) / f;
      xn = x - d;
    } else {
      // Without a usable density only the direction is known. The two lines below turn 0 or 1 into
      // a halving towards that end, so x = 0.4 moves to 0.2 or 0.7, and they keep every iterate
      // inside the open interval.
      xn = (s.target < I) ? 0.0 : 1.0;
    }
    if (xn >= 1.0) xn = (1.0 + x) / 2.0;
    if (xn <= 0.0) xn = x / 2.0;
    // The test is on the CDF at x, but the value handed out is xn, one correction further.
    if (std::fabs(s.target - I) < 1e-07 * s.target) {
      *xout = s.swapped ? 1.0 - xn : xn;
      return 0;
    }
    x = xn;
  }
  return 1;
}

int evalAt(ZdistBeta *r, double x, double *lc, double *ls) {
  r->x = x;
  if (probability(r) != 0) return 1;
  *lc = r->logCdf;
  *ls = r->logSdf;
  return 0;
}

// Search over v with x = exp(-exp(-v)).
int logScaleMethod(ZdistBeta *r, double x0) {
  double a = r->shapeA, b = r->shapeB, p = r->prob;
  if (a < 0.001 || b < 0.001 || p > zsub::kProbMax) return 1;
  double lp = std::log(p), T = std::log(p / (1.0 - p));
  // r->mean is already set here, because quantile evaluates both ends of the range first.
  if (!(x0 > 0 && x0 < 1)) x0 = r->mean;
  double v = -std::log(-std::log(x0));
  auto eval = [&](double vv, double *L, double *lc) {
    double x = std::exp(-std::exp(-vv));
    bool low = false, high = false;
    if (x < kLowest) { x = kLowest; low = true; }
    if (x > kHighest) { x = kHighest; high = true; }
    double ls;
    if (evalAt(r, x, lc, &ls) != 0) return 1;
    // At a clamped end the search can go no further; a target beyond it is a failure.
    if ((low && *lc > lp) || (high && *lc < lp)) return 1;
    *L = *lc - ls;
    return 0;
  };
  zsub::QuantileRule rule;
  rule.additive = true;
  rule.up = 1.0;
  rule.down = -1.0;
  rule.bracketSteps = 30;
  rule.logX = false;
  rule.keepLatest = true;
  rule.secantSteps = 30;
  rule.logitTol = r->tolerance;
  rule.flat = zsub::QuantileRule::kFail;
  double vr;
  if (zsub::quantileSearch(rule, T, lp, v, eval, &vr) != 0) return 1;
  r->x = std::fmin(std::fmax(std::exp(-std::exp(-vr)), kLowest), kHighest);
  return 0;
}

int quantile(ZdistBeta *r) {
  double p = r->prob, a = r->shapeA, b = r->shapeB;
  if (p == 0) {
    r->x = 0.0;
    return 0;
  }
  if (p == 1) {
    r->x = 1.0;
    return 0;
  }
  double lc, ls;
  double lp = std::log(p);
  if (evalAt(r, kLowest, &lc, &ls) != 0 || lp < lc) return 1;
  if (evalAt(r, kHighest, &lc, &ls) != 0 || lp > lc) return 1;
  r->qLow = kLowest;
  r->qHigh = kHighest;
  r->qLogP = lp;
  Start s = as109Start(p, a, b);
  r->qTarget = s.target;
  r->qShapeP = s.p;
  r->qShapeQ = s.q;
  r->qSwapped = s.swapped;
  r->qStart = s.x0;
  r->qHalley = s.halley;
  double x;
  if (plainIterate(s, &x) == 0) {
    r->x = x;
    return 0;
  }
  // The log-scale search works on x itself, so a start for the exchanged tail is turned back
  // first.
  return logScaleMethod(r, s.swapped ? 1.0 - s.x0 : s.x0);
}

}  // namespace

int zibeta(double x, double a, double b, double *I, double *density) {
  if (a > kTwo53 || b > kTwo53) return 1;
  if (!(x >= 0 && x <= 1) || !(a > 0) || !(b > 0)) {
    *I = -1.0;
    *density = 0.0;
    return -1;
  }
  if (x == 0) {
    *I = 0.0;
    *density = 0.0;
    return 0;
  }
  if (x == 1) {
    *I = 1.0;
    *density = 0.0;
    return 0;
  }
  double ld = logDens(x, a, b);
  // The density underflows here, so x lies far out and the CDF is 0 or 1 by its side of the mean.
  if (ld < zsub::kLogTiny) {
    *I = (x > a / (a + b)) ? 1.0 : 0.0;
    *density = 0.0;
    return 0;
  }
  double d = std::exp(ld);
  bool up = useUpper(x, a, b);
  double y = up ? 1.0 - x : x, p = up ? b : a, q = up ? a : b;
  double K, v;
  if (betaCF(y, p, q, 8.881784197001256e-16, &K) == 0) {
    double t = d * y * K;
    v = up ? 1.0 - t : t;
  } else if (paulsonRange(a, b)) {
    v = zprbnrm(paulsonZ(x, a, b));
  } else {
    *I = -1.0;
    *density = 0.0;
    return -1;
  }
  *I = std::fmin(std::fmax(v, 0.0), 1.0);
  *density = d;
  return 0;
}

int zldnbet(double x, double a, double b, double *logDensity) {
  if (!(x >= 0 && x <= 1) || !(a > 0) || !(b > 0)) return 1;
  // An end with a shape other than 1 gives a missing value yet returns 0, so callers have to test
  // the value too.
  if (x == 0) {
    *logDensity = (a == 1.0) ? std::log(b) : zsub::missing();
    return 0;
  }
  if (x == 1) {
    *logDensity = (b == 1.0) ? std::log(a) : zsub::missing();
    return 0;
  }
  *logDensity = logDens(x, a, b);
  return 0;
}

int zlogbet(ZdistBeta *r) {
  // No flag means probabilities. Of several flags bit 1 wins over 4, and 4 over 2.
  if (r->flags == 0) r->flags = 1;
  uint32_t f = r->flags;
  double a = r->shapeA, b = r->shapeB;
  if (!(a > 0) || !(b > 0)) return 1;
  if ((f & 1) && !(r->x >= 0 && r->x <= 1)) return 1;
  if ((f & 4) && !(r->prob >= 0 && r->prob <= 1)) return 1;
  if (f & 1) {
    double x = r->x;
    int st = probability(r);
    r->x = x;
    return st;
  }
  if (f & 4) {
    r->tolerance = std::fmax(r->tolerance, 5.551115123125785e-16);
    return quantile(r);
  }
  if (f & 2) return zldnbet(r->x, a, b, &r->logPdf);
  return 1;
}

int zprobin(double p, double a, double b, double *x) {
  if (p == 0) {
    *x = 0.0;
    return 0;
  }
  if (p == 1) {
    *x = 1.0;
    return 0;
  }
  *x = -1.0;
  if (!(p > 0 && p < 1) || !(a > 0) || !(b > 0)) return 1;
  double I, f;
  // Unlike quantile this has no log-scale search to fall back on: if the iteration fails, x stays
  // -1 and 1 is returned.
  if (zibeta(kLowest, a, b, &I, &f) != 0 || p < I) return 1;
  if (zibeta(kHighest, a, b, &I, &f) != 0 || p > I) return 1;
  Start s = as109Start(p, a, b);
  double xr;
  if (plainIterate(s, &xr) != 0) return 1;
  *x = xr;
  return 0;
}
