// Trapezoidal quadrature in a variable that makes the range infinite on both sides, summed
// outward from a center, with step halving and carried exponent scaling of the integrand.
#include <cmath>

#include "subs/zint.h"
#include "subs/zsubs.h"

namespace {

struct Walk {
  double sum;       // sum of the terms of this walk
  double last[3];   // magnitudes of the last three terms
  int used;
};

// Brings the accumulated sums to the integrand's current exponent.  1 on overflow.
int rescale(ZquadRequest *q, double *extra[], int nextra) {
  if (!q->scaled || q->scaleExponent == q->scaleExponentUsed) return 0;
  double diff = static_cast<double>(q->scaleExponent) - static_cast<double>(q->scaleExponentUsed);
  double lf = -q->logBase * diff;
  if (lf >= zsub::kLogBig) return 1;
  double f = (lf < zsub::kLogTiny) ? 0.0 : std::exp(lf);
  q->sum *= f;
  q->result *= f;
  q->lastTerm *= f;
  q->measure *= f;
  for (int i = 0; i < nextra; i++) *extra[i] *= f;
  q->scaleExponentUsed = q->scaleExponent;
  return 0;
}

// Evaluates the weighted term at transformed coordinate (t for modes 2 and 3, u for mode 1).
int term(ZquadRequest *q, double t, double *out, double *extra[], int nextra) {
  double x, w;
  bool degenerate = false;
  if (q->mode == 1) {
    x = q->center + t;
    w = 1.0;
    if (std::fabs(x) > zsub::kHuge) return 1;
  } else if (q->mode == 2) {
    x = q->lower + t;
    w = t;
    degenerate = (x == q->lower);
  } else {
    x = (q->lower + q->upper * t) / (1.0 + t);
    w = t / ((1.0 + t) * (1.0 + t));
    degenerate = (x == q->lower || x == q->upper || !std::isfinite(w));
  }
  if (degenerate) {
    if (q->strictEnds && q->lastTerm > q->tolerance * q->measure) return 1;
    *out = 0.0;
    q->lastTerm = 0.0;
    return 0;
  }
  double v;
  if (q->integrand(x, q->userData, &v) != 0) return 1;
  if (rescale(q, extra, nextra) != 0) return 1;
  double tv = w * v;
  *out = tv;
  q->lastTerm = std::fabs(tv);
  q->measure += std::fabs(tv);
  return 0;
}

// One outward walk over `count` points starting at `start` and moving by `factor` (mode 1: by
// adding `factor`).  With `stopTest` the walk ends early once its last three terms are
// negligible against the running sum of the pass.
int walk(ZquadRequest *q, double start, double factor, int count, bool stopTest, Walk *wk,
         double *passSum) {
  wk->sum = 0.0;
  wk->last[0] = wk->last[1] = wk->last[2] = zsub::kBig;
  wk->used = count;
  double t = start;
  for (int k = 1; k <= count; k++) {
    double tv;
    double *extra[2] = {&wk->sum, passSum};
    if (term(q, t, &tv, extra, 2) != 0) return 1;
    wk->sum += tv;
    *passSum += tv;
    q->sum = *passSum;
    if (std::fabs(*passSum) > zsub::kHuge) {
      q->aborted = 1;
      return 1;
    }
    wk->last[0] = wk->last[1];
    wk->last[1] = wk->last[2];
    wk->last[2] = std::fabs(tv);
    if (stopTest && k >= 3 &&
        std::fabs(q->tolThird * *passSum) >= wk->last[0] + wk->last[1] + wk->last[2]) {
      wk->used = k;
      return 0;
    }
    if (q->mode == 1) t += factor; else t *= factor;
  }
  return 0;
}

double scaledLog(const ZquadRequest *q, double est) {
  return std::log(std::fabs(est)) / q->logBase + q->scaleExponent;
}

}  // namespace

int zhrdys(ZquadRequest *q, double *result) {
  q->tolThird = q->tolerance / 3.0;
  q->pointsDown = q->pointsUp = 10000;
  if (q->maxPoints < 32767) q->maxPoints = 32767;
  q->aborted = 0;
  q->level = 0;
  q->lastTerm = 0.0;
  q->measure = 0.0;
  q->sum = 0.0;
  q->result = 0.0;
  if (q->scaled) {
    q->logBase = std::log(q->scaleBase);
    q->invLogBase = 1.0 / q->logBase;
  }
  q->width = q->upper - q->lower;
  double a = q->lower, b = q->upper;
  double c;  // transformed center (mode 1: offset 0)
  if (q->mode == 2) {
    c = q->center - a;
    if (!(c > 0)) c = q->initialStep;
  } else if (q->mode == 3) {
    c = (q->center - a) / (b - q->center);
    if (c < 0 || std::fabs(q->center - b) < zsub::kSqrtEps * std::fabs(b)) c = 1.0;
  } else {
    c = 0.0;
  }
  double scaleW = (q->mode == 3) ? q->width : 1.0;
  double h0 = q->initialStep;
  q->step = h0;
  // First pass.
  double passSum = 0.0, ct;
  {
    double *extra[1] = {&passSum};
    if (term(q, q->mode == 1 ? 0.0 : c, &ct, extra, 1) != 0) { *result = q->result; return 1; }
  }
  passSum = ct;
  q->sum = passSum;
  Walk up, down;
  double fu = (q->mode == 1) ? h0 : std::exp(h0);
  double fd = (q->mode == 1) ? -h0 : std::exp(-h0);
  double su = (q->mode == 1) ? h0 : c * fu;
  double sd = (q->mode == 1) ? -h0 : c * fd;
  if (walk(q, su, fu, q->pointsUp, true, &up, &passSum) != 0) { *result = q->result; return 1; }
  q->pointsUp = up.used;
  if (walk(q, sd, fd, q->pointsDown, true, &down, &passSum) != 0) { *result = q->result; return 1; }
  q->pointsDown = down.used;
  q->result = h0 * passSum * scaleW;
  double eps = (q->looseTest == 1234567) ? std::sqrt(q->tolerance) : std::pow(q->tolerance, 0.75);
  double h = h0;
  for (int level = 1; level <= q->maxHalvings; level++) {
    if (q->pointsUp > q->maxPoints || q->pointsDown > q->maxPoints) { *result = q->result; return 1; }
    q->previousStep = h;
    h = h / 2.0;
    q->step = h;
    q->level = level;
    double newSum = 0.0;
    double fu2 = (q->mode == 1) ? 2.0 * h : std::exp(2.0 * h);
    double fd2 = (q->mode == 1) ? -2.0 * h : std::exp(-2.0 * h);
    double su2 = (q->mode == 1) ? h : c * std::exp(h);
    double sd2 = (q->mode == 1) ? -h : c * std::exp(-h);
    if (walk(q, su2, fu2, q->pointsUp, false, &up, &newSum) != 0) { *result = q->result; return 1; }
    if (walk(q, sd2, fd2, q->pointsDown, false, &down, &newSum) != 0) { *result = q->result; return 1; }
    // The previous estimate has been rescaled along with the sums if the exponent moved.
    double prevEst = q->result;
    double prevE = q->scaled ? scaledLog(q, prevEst) : prevEst;
    q->result = (q->result + 2.0 * h * newSum * scaleW) / 2.0;
    q->pointsUp *= 2;
    q->pointsDown *= 2;
    double est = q->result;
    q->relativeChange = (est == 0) ? zsub::kHuge : std::fabs(prevEst - est) / std::fabs(est);
    double E = q->scaled ? scaledLog(q, est) : est;
    bool conv = false;
    if (q->testKind == 0) {
      conv = std::fabs(prevE - E) < std::fmax(eps * std::fabs(E), q->tolerance);
    } else if (q->testKind == 1) {
      conv = std::fabs(prevE - E) < eps * std::fabs(E) ||
             (q->scaled && q->smallIsConverged && std::fabs(E) < q->tolerance);
    }
    if (conv) {
      *result = q->result;
      return 0;
    }
  }
  *result = q->result;
  return 1;
}
