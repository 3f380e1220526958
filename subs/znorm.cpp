// Error function, normal distribution on the plain and log scales, Mills ratio, inverse Gaussian
// distribution function and the finite normal mixture.
#include <cfloat>
#include <cmath>

#include "subs/zint.h"
#include "subs/zsubs.h"

namespace {

// Cody's rational Chebyshev approximations (erf on [0, 0.46875], erfc on (0.46875, 4] and the
// asymptotic tail beyond 4).
const double A[5] = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
                     3.20937758913846947e03, 1.85777706184603153e-1};
// The numerators keep their leading coefficient in the last slot (A[4], C[8], P[5]) and the
// constant term just before it. The denominators B, D and Q have an unstored leading 1, so their
// sums start from the bare argument.
const double B[4] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                     2.84423683343917062e03};
const double C[9] = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                     2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                     2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
const double D[8] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                     1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                     3.43936767414372164e03, 1.23033935480374942e03};
const double P[6] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                     1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
const double Q[5] = {2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1,
                     6.05183413124413191e-2, 2.33520497626869185e-3};
constexpr double kInvSqrtPi = 0.5641895835477563;
constexpr double kSqrtHalf = 0.7071067811865476;

// s P(s) / Q(s) of the tail approximation.
double tailPQ(double s) {
  // s is 1/y^2 for a y beyond 4, and the result is the correction taken from 1/sqrt(pi) in the
  // asymptotic form of erfc.
  double xnum = P[5] * s, xden = s;
  for (int i = 0; i < 4; i++) {
    xnum = (xnum + P[i]) * s;
    xden = (xden + Q[i]) * s;
  }
  return s * (xnum + P[4]) / (xden + Q[4]);
}

// log Q(|x|) as zlognrm forms it; 1 when the Mills ratio fails.
int logUpperAbs(double x, double logPdf, double *g) {
  double y = std::fabs(x);
  // Far out, the complementary error function would underflow and its log be lost. Adding the log
  // of the Mills ratio to the log density stays finite.
  if (y >= 5.0) {
    double m;
    if (zmillsr(y, &m) != 0) return 1;
    *g = std::log(m) + logPdf;
  } else {
    *g = std::log(0.5 * zferfc(y * kSqrtHalf));
  }
  return 0;
}

}  // namespace

// A kind of 0 gives erf, another value erfc. Outside the central interval R is erfc(|x|), and the
// sign of x is dealt with at the end.
void calerf(double x, double *result, int kind) {
  double y = std::fabs(x);
  double R;
  if (y <= 0.46875) {
    // For a tiny y the square would add nothing and could underflow, so the form reduces to x A[3]
    // / B[3].
    double t = (y > 4.2e-16) ? y * y : 0.0;
    double xnum = A[4] * t, xden = t;
    for (int i = 0; i < 3; i++) {
      xnum = (xnum + A[i]) * t;
      xden = (xden + B[i]) * t;
    }
    double v = x * (xnum + A[3]) / (xden + B[3]);
    *result = (kind == 0) ? v : 1.0 - v;
    return;
  }
  if (y > 1003.7843389118009) {
    R = 0.0;
  } else if (y > 4.0) {
    // Where exp(-y*y) would fall below the smallest exponent in use, the tail is set to zero.
    if (-y * y < zsub::kLogTiny) {
      R = 0.0;
    } else {
      double s = 1.0 / (y * y);
      R = std::exp(-y * y) / y * (kInvSqrtPi - tailPQ(s));
    }
  } else {
    double xnum = C[8] * y, xden = y;
    for (int i = 0; i < 7; i++) {
      xnum = (xnum + C[i]) * y;
      xden = (xden + D[i]) * y;
    }
    R = std::exp(-y * y) * (xnum + C[7]) / (xden + D[7]);
  }
  if (kind == 0) {
    // erf is 1 - R for positive x and odd in x; erfc of a negative x follows from the reflection 2
    // - R.
    double e = (0.5 - R) + 0.5;
    *result = (x < 0) ? -e : e;
  } else {
    *result = (x >= 0) ? R : 2.0 - R;
  }
}

double zferf(double x) {
  double r;
  calerf(x, &r, 0);
  return r;
}

double zferfc(double x) {
  double r;
  calerf(x, &r, 1);
  return r;
}

double zprbnrm(double x) {
  // For x <= 0 the small lower tail comes straight from erfc; forming it as 1 plus a negative erf
  // would cancel its digits.
  if (x > 0) return (zferf(x * kSqrtHalf) + 1.0) / 2.0;
  return zferfc(-x * kSqrtHalf) / 2.0;
}

int zlognrm(double x, double *logCdf, double *logSdf, double *logPdf) {
  double ld = -0.5 * x * x - zsub::kLnSqrt2Pi;
  *logPdf = ld;
  double g;
  // g is the log of the smaller tail, the one on the far side of |x|; the other tail follows as
  // log(1 - e^g). On failure only logPdf has been set.
  if (logUpperAbs(x, ld, &g) != 0) return 1;
  if (x <= 0) {
    *logCdf = g;
    *logSdf = zln1px(-std::exp(g));
  } else {
    *logSdf = g;
    *logCdf = zln1px(-std::exp(g));
  }
  return 0;
}

// Evaluates the continued fraction of the Mills ratio forwards, keeping the last two numerators
// and denominators. For x = 10 the first values are 0.1 and 0.1/1.01 = 0.0990. If 100 rounds do
// not settle it, the status is 1 and r holds the last value.
int zcnfmill(double x, double *r) {
  double u = 1.0 / x, u2 = u * u;
  double a2 = 0.0, a1 = u, b2 = 1.0, b1 = 1.0;
  double old = a1 / b1;
  for (int n = 2; n <= 101; n++) {
    double a = a1 + (n - 1) * u2 * a2;
    double b = b1 + (n - 1) * u2 * b2;
    a2 = a1;
    a1 = a;
    b2 = b1;
    b1 = b;
    double v = a / b;
    *r = v;
    if (std::fabs(v - old) <= 5.551115123125785e-16 * std::fabs(v)) return 0;
    old = v;
  }
  return 1;
}

int zmillsr(double x, double *r) {
  if (x >= 5.0) return zcnfmill(x, r);
  // exp(e) is the reciprocal of the normal density. Below -10 the upper tail is so near 1 that
  // exp(e) alone is the ratio.
  double e = 0.5 * x * x + zsub::kLnSqrt2Pi;
  if (x >= -10.0) {
    *r = std::exp(e) * zprbnrm(-x);
    return 0;
  }
  // Below about -37.65 the ratio exceeds the largest double (and a NaN has none): the missing
  // value with status 1 rather than an infinity that reads as success.
  if (!(e <= zsub::kLogBig)) {
    *r = zsub::missing();
    return 1;
  }
  *r = std::exp(e);
  return 0;
}

// Distribution function of the inverse Gaussian with mean 1 and shape lambda: Phi(b) plus exp(2
// lambda) times the upper normal tail at a * sqrt(2).
double zprbigs(double x, double lambda) {
  if (x == 0) return 0.0;
  double r = std::sqrt(x), q = 1.0 / r, sl = std::sqrt(lambda);
  double a = sl * (r + q) * kSqrtHalf;
  double t2;
  if (a > 4.0) {
    // The two exponents are joined before exp is taken, so a large exp(2 lambda) never meets an
    // underflowed tail.
    double d = 2.0 * lambda - a * a;
    if (d < zsub::kLogTiny) {
      t2 = 0.0;
    } else {
      double s = 1.0 / (a * a);
      t2 = std::exp(d) / a * (kInvSqrtPi - tailPQ(s)) * 0.5;
    }
  } else {
    // Since r + q is at least 2, a * a is at least 2 lambda; with a <= 4 the exponent is at most
    // 16 and cannot overflow.
    t2 = std::exp(2.0 * lambda) * zferfc(a) / 2.0;
  }
  double b = sl * (r - q);
  double t1 = (b > 0) ? (zferf(b * kSqrtHalf) + 1.0) / 2.0 : zferfc(-b * kSqrtHalf) / 2.0;
  return t1 + t2;
}

// ---------------------------------------------------------------------------------------------
// Normal mixture.
namespace {

// A finite log of zero: its exp underflows to 0, so logAdd returns the other term, and differences
// do not turn into NaN as with two infinities.
constexpr double kLogZero = -9007199254740992.0;

double logAdd(double a, double b) {
  if (a == b) return a + zsub::kLn2;
  double mx = a > b ? a : b, mn = a > b ? b : a;
  return mx + zln1px(std::exp(mn - mx));
}

// Log CDF, log survival and log density of the mixture at x.
int mixEval(ZmixRequest *req, double x, double *lc, double *ls, double *ld) {
  double c = kLogZero, s = kLogZero, d = kLogZero;
  for (int64_t i = 0; i < req->count; i++) {
    // validate accepts a zero standard deviation; the floor turns it into a very narrow normal
    // instead of a division by zero.
    double sd = zsub::dmax(req->sds[i], zsub::kSqrtEps);
    double z = (x - req->means[i]) / sd;
    double cld = -0.5 * z * z - zsub::kLnSqrt2Pi;
    double g, clc, cls;
    if (logUpperAbs(z, cld, &g) != 0) {
      req->logCdf = req->logSdf = req->logPdf = zsub::missing();
      return 1;
    }
    if (z <= 0) {
      clc = g;
      cls = zln1px(-std::exp(g));
    } else {
      cls = g;
      clc = zln1px(-std::exp(g));
    }
    double lw = std::log(req->weights[i]);
    // Rounding in the sum could lift a log probability just above 0, so both are capped. The
    // density has no such bound and is not.
    c = zsub::dmin(logAdd(c, lw + clc), 0.0);
    s = zsub::dmin(logAdd(s, lw + cls), 0.0);
    d = logAdd(d, lw + cld - std::log(sd));
  }
  *lc = c;
  *ls = s;
  *ld = d;
  return 0;
}

void sortByMeans(ZmixRequest *req) {
  int64_t n = req->count;
  double *m = req->means, *s = req->sds, *w = req->weights;
  // Shell sort with the three arrays swapped together, so a component keeps its own deviation and
  // weight. The caller's arrays are reordered, and equal means may change places.
  for (int64_t gap = n / 2; gap > 0; gap /= 2) {
    for (int64_t i = gap; i < n; i++) {
      for (int64_t j = i - gap; j >= 0 && !(m[j] < m[j + gap]); j -= gap) {
        double t = m[j];
        m[j] = m[j + gap];
        m[j + gap] = t;
        t = s[j];
        s[j] = s[j + gap];
        s[j + gap] = t;
        t = w[j];
        w[j] = w[j + gap];
        w[j + gap] = t;
      }
    }
  }
}

// The code returned locates the error: n + i for a weight, 2n + i for a deviation, 10n for the
// sum. With n = 3, a bad second weight gives 4, a negative third deviation 8, a wrong sum 30.
int validate(ZmixRequest *req) {
  int64_t n = req->count;
  // A count that is not positive gives 10 n: 0 for an empty mixture, which is not marked valid.
  if (n <= 0) return static_cast<int>(10 * n);
  double sum = 0.0;
  for (int64_t i = 0; i < n; i++) {
    double w = req->weights[i];
    if (w <= 0 || w > 1) return static_cast<int>(n + i);
    sum += w;
    if (sum > 1.000000000000001) return static_cast<int>(10 * n);
    if (req->sds[i] < 0) return static_cast<int>(2 * n + i);
  }
  if (sum < 0.9999999999999989) return static_cast<int>(10 * n);
  // mixQuantile walks the means in ascending order, so a quantile request sorts them;
  // probabilities do not depend on the order.
  if (req->request & 2) sortByMeans(req);
  req->state |= 1;
  return 0;
}

// value is the quantity being solved for, the log CDF or in mode 3 the log survival; slope is the
// derivative of the log CDF, which the cubic model in mode 2 uses.
struct MixPoint {
  double x, logF, logS, logf, value, slope;
};

// Newton on D^2 (H(x) - target) for the cubic Hermite model of the log CDF.
int solveApproxF(const MixPoint &p0, const MixPoint &p1, double target, double *xout) {
  double x0 = p0.x, x1 = p1.x, F0 = p0.value, F1 = p1.value, d0 = p0.slope, d1 = p1.slope;
  double Dw = x1 - x0, D2 = Dw * Dw;
  double c = 6.0 * ((F0 - F1) / Dw + (d0 + d1) / 3.0);
  // H is the cubic times Dw^2: it equals D2 * F0 at x0 and D2 * F1 at x1, and its derivative Hp
  // gives the scaled slopes d0 and d1 there.
  auto H = [&](double x) {
    double a = x - x0, b = x - x1;
    return (d1 * a * a * a + d0 * b * b * b) / 3.0 + c * b * b * (a / 2.0 - b / 6.0) +
           D2 * (F1 - d1 * Dw / 3.0);
  };
  auto Hp = [&](double x) {
    double a = x - x0, b = x - x1;
    return d1 * a * a + d0 * b * b + c * a * b;
  };
  double start = x0;
  // With t = (x - x0)/(x - x1), Hp = 0 becomes d1 t^2 + c t + d0 = 0. The smaller stationary point
  // sx decides which end Newton starts from, since a start across it could head the wrong way.
  double disc = c * c - 4.0 * d0 * d1;
  if (disc > 0) {
    double sx = 0;
    bool have = false;
    if (d1 != 0) {
      double r = std::sqrt(disc);
      double ts[2] = {(-c + r) / (2.0 * d1), (-c - r) / (2.0 * d1)};
      for (double t : ts) {
        // t = 1 corresponds to a point at infinity.
        if (t == 1.0) continue;
        double xs = (x0 - t * x1) / (1.0 - t);
        if (!have || xs < sx) sx = xs;
        have = true;
      }
    } else if (c != 0) {
      double t = -d0 / c;
      if (t != 1.0) {
        sx = (x0 - t * x1) / (1.0 - t);
        have = true;
      }
    }
    if (have && !(D2 * target < H(sx))) start = x1;
  }
  // If Newton leaves the interval, it is tried once more from the other end. Using up the 30 steps
  // is still accepted, as the caller evaluates the true mixture at the point.
  for (int attempt = 0; attempt < 2; attempt++) {
    double x = start;
    bool left = false;
    for (int it = 0; it < 30; it++) {
      double g = H(x) - D2 * target, gp = Hp(x);
      if (gp == 0) break;
      double step = g / gp;
      x -= step;
      if (x < x0 || x > x1) {
        left = true;
        break;
      }
      if (std::fabs(step) < 1e-07 * std::fmax(std::fabs(x), 0.001)) break;
    }
    if (!left) {
      *xout = std::fmin(std::fmax(x, x0), x1);
      return 0;
    }
    start = (start == x0) ? x1 : x0;
  }
  return 1;
}

int mixPoint(ZmixRequest *req, double x, int mode, MixPoint *pt) {
  pt->x = x;
  if (mixEval(req, x, &pt->logF, &pt->logS, &pt->logf) != 0) return 1;
  pt->value = (mode == 3) ? pt->logS : pt->logF;
  pt->slope = std::exp(pt->logf - pt->logF);
  return 0;
}

int mixQuantile(ZmixRequest *req) {
  int64_t n = req->count;
  double p = req->p;
  double lp = std::log(p), lq = zln1px(-p);
  req->searchMode = 1;
  MixPoint left{}, right{}, cur{};
  int64_t l = 0;
  bool stopped = false;
  for (l = 0; l < n; l++) {
    if (mixPoint(req, req->means[l], 1, &cur) != 0) return 1;
    // The walk stops at the first mean whose log CDF exceeds log p, leaving left at the mean
    // before it.
    if (cur.logF > lp) {
      stopped = true;
      break;
    }
    left = cur;
  }
  int mode;
  if (stopped && l == 0) {
    // p lies below the first mean: search the left tail, starting from the quantile of the first
    // component alone.
    mode = 1;
    req->target = lp;
    right = cur;
    if (mixPoint(req, req->means[0] + req->sds[0] * zprobit(p), 1, &left) != 0) return 1;
  } else if (!stopped) {
    // p is not reached at the last mean, so the search uses log(1 - p) and the log survival, which
    // keep their digits when p is near 1.
    mode = 3;
    req->target = lq;
    if (mixPoint(req, req->means[n - 1], 3, &left) != 0) return 1;
    if (mixPoint(req, req->means[n - 1] + req->sds[n - 1] * zprobit(p), 3, &right) != 0)
      return 1;
  } else {
    mode = 2;
    req->target = lp;
    right = cur;
    // The root lies between two means. Points five deviations inward from either mean tighten the
    // bracket where narrow components leave a flat stretch between them.
    double xa = req->means[l - 1] + 5.0 * req->sds[l - 1];
    if (xa < right.x) {
      if (mixPoint(req, xa, 2, &cur) != 0) return 1;
      if (cur.value > req->target) right = cur; else left = cur;
    }
    double xb = right.x - 5.0 * req->sds[l];
    if (xb > left.x) {
      if (mixPoint(req, xb, 2, &cur) != 0) return 1;
      if (cur.value > req->target) right = cur; else left = cur;
    }
  }
  req->searchMode = mode;
  double target = req->target;
  double xprev = DBL_MAX, xnew = 0;
  for (int it = 0; it < 40; it++) {
    if (mode == 1) {
      // Newton on the log CDF, whose slope is f/F, so the step is F/f times the gap. The bound
      // keeps it from passing the first mean; mode 3 mirrors this with the log survival.
      xnew = std::fmin(right.x, left.x + std::exp(left.logF - left.logf) * (target - left.logF));
    } else if (mode == 3) {
      xnew = std::fmax(left.x, right.x - std::exp(right.logS - right.logf) * (target - right.logS));
    } else if (mode == 2) {
      if (solveApproxF(left, right, target, &xnew) != 0) return 1;
    } else {
      return 1000;
    }
    if (mixPoint(req, xnew, mode, &cur) != 0) return 1;
    // Both the value and the step must be small; xprev starts at DBL_MAX, so the first pass cannot
    // end the search.
    if (std::fabs(cur.value - target) < 1e-05 && std::fabs(xnew - xprev) < 1e-05) {
      req->x = xnew;
      return 0;
    }
    if (mode == 2) {
      // The new point replaces the end on its own side of the target, so the root stays bracketed.
      if ((cur.value > target) == (right.value > target)) right = cur; else left = cur;
    } else if (mode == 1) {
      left = cur;
    } else {
      right = cur;
    }
    xprev = xnew;
  }
  // After 40 passes the last point is still handed back, with status 1.
  req->x = xnew;
  return 1;
}

}  // namespace

int zmxnorm(ZmixRequest *req) {
  // Bit 1 of state records a passed validation, so later calls with the same request skip the
  // check.
  if (!(req->state & 1)) {
    int v = validate(req);
    if (v != 0) return v;
  }
  // An empty mixture: its probabilities stay at the log of zero; a quantile has no component to
  // start from and fails, x set missing, no component read.
  if (req->count <= 0) {
    if (req->request & 2) {
      req->x = zsub::missing();
      return 1;
    }
    req->logCdf = req->logSdf = req->logPdf = kLogZero;
    return 0;
  }
  if (req->request & 2) return mixQuantile(req);
  return mixEval(req, req->x, &req->logCdf, &req->logSdf, &req->logPdf);
}
