// Central and noncentral t distribution: log-scale CDF, survival, density and quantile, and the
// plain-scale CDF.
#include <cfloat>
#include <cmath>

#include "subs/zdist.h"
#include "subs/zint.h"
#include "subs/zsubs.h"

namespace {

// Sets the mean and standard deviation used to choose the quadrature step. The variance exists
// only for df above 2, so both noncentral moments are missing below the limit. While momentsSet
// stays 1, probability does not recompute them, even if df or ncp has changed.
void moments(ZdistT *r) {
  double nu = r->df, d = r->ncp;
  if (d == 0) {
    r->mean = 0.0;
    r->stdDev = (nu > 2.000000010536712) ? std::sqrt((nu / 2.0) / (nu / 2.0 - 1.0))
                                         : zsub::missing();
  } else if (nu > 2.000000010536712) {
    r->mean = d * std::exp(0.5 * std::log(nu / 2.0) + zlgamma(nu / 2.0 - 0.5) - zlgamma(nu / 2.0));
    double v = (nu / 2.0) / (nu / 2.0 - 1.0) * (d * d + 1.0) - r->mean * r->mean;
    // The variance is a difference of two terms that can nearly cancel; a result that is tiny or
    // negative counts as unknown.
    r->stdDev = (v < 1.110223024625157e-16) ? zsub::missing() : std::sqrt(v);
  } else {
    r->mean = r->stdDev = zsub::missing();
  }
  r->momentsSet = 1;
}

// Integrand of the tail probability: given s, half a chi-square variable with df degrees of
// freedom, the t event becomes a normal one at w. The product of the gamma density and the normal
// tail is formed in logs.
int entryProbScale(double s, void *data, double *value) {
  ZdistT *r = static_cast<ZdistT *>(data);
  ZquadRequest *q = r->quadRequest;
  q->strictEnds = 0;
  double w = r->x * std::sqrt(2.0 * s / r->df) - r->ncp;
  double lc, ls, ld;
  int st = zlognrm(r->lowerTail ? w : -w, &lc, &ls, &ld);
  if (st != 0) return st;
  double h = r->halfDfMinusOne * std::log(s) - s - r->lgHalfDf + lc;
  // The shared exponent rises to the largest h met, so that exp neither overflows nor loses a tiny
  // integrand. With h = -800.5 the exponent becomes -800 and the value exp(-0.5), where
  // exp(-800.5) would be 0.
  if (h > q->scaleExponent) {
    if (h > 2147483647.0 || h < -2147483647.0) return 1;
    q->scaleExponent = static_cast<int32_t>(std::trunc(h));
  }
  *value = std::exp(h - q->scaleExponent);
  return 0;
}

int zinttnc(ZdistT *r, double *logR) {
  ZquadRequest q{};
  q.mode = 2;
  q.lower = 0;
  q.tolerance = r->tolerance;
  q.maxHalvings = 20;
  q.testKind = 1;
  q.maxPoints = r->maxPoints > 0 ? r->maxPoints : 0;
  q.scaled = 1;
  q.scaleBase = 2.718281828459045;
  // Starting at the bottom of the range lets the first ordinary h set the exponent.
  q.scaleExponent = -2147483647;
  q.scaleExponentUsed = -100000;
  q.strictEnds = 1;
  q.integrand = entryProbScale;
  q.userData = r;
  double nu = r->df;
  if (nu / 2.0 - 1.0 >= 0.5) {
    q.initialStep = zsub::isMissing(r->stdDev) ? 1.0 : 1.0 / std::sqrt(r->stdDev);
    if (r->x * r->ncp < 0) {
      q.center = 1.053671212772351e-08;
    } else {
      // Centres the rule where the normal argument w is zero, with c capped at ncp. For x = 3, ncp
      // = 2, df = 18 the divisor is 1 and the centre 4, and indeed 3 * sqrt(8 / 18) - 2 = 0.
      double c = r->ncp / std::fmax(r->x * std::sqrt(2.0) / std::sqrt(nu), 1.0);
      q.center = c * c;
    }
  } else {
    q.center = 1.053671212772351e-08;
    q.initialStep = 1.0;
  }
  r->quadRequest = &q;
  double R;
  int st = zhrdys(&q, &R);
  // q lives on this stack frame, so the pointer must not outlast the call.
  r->quadRequest = nullptr;
  if (st != 0 || !(R > 0)) return 1;
  *logR = std::log(R) + q.scaleExponent;
  return 0;
}

int probability(ZdistT *r) {
  double nu = r->df;
  if (!(nu > 0) || nu > 2147483647.0) return 1;
  if (!r->momentsSet) moments(r);
  double x = r->x, d = r->ncp;
  r->absX = std::fabs(x);
  r->xSq = x * x;
  r->xSqOverDf = r->xSq / nu;
  r->xScaled = x * std::sqrt(2.0) / std::sqrt(nu);
  r->halfDf = nu / 2.0;
  r->halfDfMinusOne = nu / 2.0 - 1.0;
  r->lgHalfDf = zlgamma(nu / 2.0);
  // At zero the event depends only on the sign of the shifted normal, so df drops out.
  if (x == 0) {
    double ld;
    return zlognrm(-d, &r->logCdf, &r->logSdf, &ld);
  }
  if (d == 0) {
    ZdistBeta q{};
    q.flags = 1;
    q.tolerance = r->tolerance;
    double ls;
    // Both forms keep the beta argument at or below one half, so a small tail is not formed as 1
    // minus something close to 1. For df = 4, x = 3 uses 4/13 and x = 1 uses 1/5. Subtracting ln 2
    // turns the two-sided tail into one side.
    if (r->xSqOverDf > 1.0) {
      q.x = nu / (nu + r->xSq);
      q.shapeA = nu / 2.0;
      q.shapeB = 0.5;
      if (zlogbet(&q) != 0) return 1;
      ls = q.logCdf - zsub::kLn2;
    } else {
      q.x = r->xSq / (nu + r->xSq);
      q.shapeA = 0.5;
      q.shapeB = nu / 2.0;
      if (zlogbet(&q) != 0) return 1;
      ls = q.logSdf - zsub::kLn2;
    }
    zsub::setTails(ls, x < 0, &r->logCdf, &r->logSdf);
    return 0;
  }
  if (nu < 0.5) return 1;
  r->negated = 0;
  // Reflection gives a positive ncp. The integrand reads x and ncp from the request, so they are
  // changed in place and put back before the status is tested, which also covers a failure.
  if (d < 0) {
    r->x = -x;
    r->ncp = -d;
    r->negated = 1;
  }
  r->lowerTail = (r->x < r->ncp) ? 1 : 0;
  double lr;
  int st = zinttnc(r, &lr);
  r->x = x;
  r->ncp = d;
  if (st != 0) return 1;
  // With the signs flipped the computed tail is the other one.
  zsub::setTails(lr, (r->lowerTail != 0) != (r->negated != 0), &r->logCdf, &r->logSdf);
  return 0;
}

// Density series of the noncentral t about its largest term.
int zldnser(double t, double nu, double d, double *out) {
  double x = t * t / (nu + t * t);
  // Half of dx/dt, because t and -t share one x.
  double l = std::fabs(t) * nu / ((nu + t * t) * (nu + t * t));
  double s = (t * d <= 0) ? -1.0 : 1.0;
  double dd = d * d / 2.0;
  int r = 1;
  double o = (3.0 - x * d * d) / 2.0, h = o * o - (2.0 - (nu + 1.0) * x * d * d);
  if (h > 0) {
    // r estimates the largest term and is made odd and at least 1, since H below takes term r - 1
    // with a plus sign and term r with sign s.
    double rr = std::trunc(std::sqrt(h) - o);
    r = (rr > 1e6) ? 1000001 : static_cast<int>(rr);
    if (r % 2 == 0) r++;
    if (r < 2) r = 1;
  }
  if (std::fabs(d) < 1.110223024625157e-16) {
    double lb;
    if (zldnbet(x, 0.5, nu / 2.0, &lb) != 0 || zsub::isMissing(lb)) return 1;
    *out = lb + std::log(l);
    return 0;
  }
  // Log of term k: a Poisson-type weight written as a gamma density, times a beta density. Terms
  // are later divided by term r, so that none of them overflows.
  auto logTerm = [&](int k, double *v) {
    double lg, lb;
    if (zldngam(dd, k / 2.0 + 1.0, &lg) != 0 || zldnbet(x, (k + 1) / 2.0, nu / 2.0, &lb) != 0)
      return 1;
    if (zsub::isMissing(lg) || zsub::isMissing(lb)) return 1;
    *v = lg + lb;
    return 0;
  };
  double lr, lm;
  if (logTerm(r, &lr) != 0 || logTerm(r - 1, &lm) != 0) return 1;
  double H = std::exp(lm - lr) + s;
  for (int k = r - 2; k >= 0; k--) {
    double lk;
    if (logTerm(k, &lk) != 0) return 1;
    H += ((k % 2) ? s : 1.0) * std::exp(lk - lr);
  }
  for (int k = r + 1; k < r + 100000; k += 2) {
    double l1, l2;
    if (logTerm(k, &l1) != 0 || logTerm(k + 1, &l2) != 0) return 1;
    double t1 = std::exp(l1 - lr), t2 = std::exp(l2 - lr);
    if (!(t1 + t2 > 2e-15 * std::fabs(H))) break;
    H += ((k % 2) ? s : 1.0) * t1 + (((k + 1) % 2) ? s : 1.0) * t2;
  }
  // When t and d differ in sign the series alternates, and a sum this small has lost too many
  // digits. The failure makes density use the integral instead.
  if (H <= 1.053671212772351e-08) return 1;
  *out = std::log(l) + std::log(H) + lr;
  return 0;
}

// c holds the log of the constant factor, computed once; q lets the integrand raise the exponent
// or abort the rule.
struct DensData {
  double x, nu, d, c;
  ZquadRequest *q;
};

int entryDensityScale(double s, void *data, double *value) {
  DensData *g = static_cast<DensData *>(data);
  ZquadRequest *q = g->q;
  double w = g->x * std::sqrt(2.0 * s / g->nu) - g->d;
  // Differentiating the normal probability by x brings out sqrt(2s / nu), hence the power of s is
  // half a unit higher than in entryProbScale.
  double h = (g->nu / 2.0 - 0.5) * std::log(s) - s - 0.5 * w * w - g->c;
  if (std::fabs(h) >= 2147483647.0) {
    q->aborted = 1;
    return 1;
  }
  if (h > q->scaleExponent) q->scaleExponent = static_cast<int32_t>(std::trunc(h));
  h -= q->scaleExponent;
  if (h > zsub::kLogBig) {
    q->aborted = 1;
    return 1;
  }
  *value = std::exp(h);
  return 0;
}

int density(double t, double nu, double d, double *out) {
  if (!(nu > 0)) return 1;
  if (t == 0) {
    *out = 0.5 * (-d * d + 2.0 * (zlgamma(nu / 2.0 + 0.5) - zlgamma(nu / 2.0)) -
                  std::log(nu / 2.0 * 6.283185307179586));
    return 0;
  }
  // The series is tried for small ncp only, and its failure is not final: the integral below takes
  // over.
  if (std::fabs(d) < 2.0 && zldnser(t, nu, d, out) == 0) return 0;
  if (nu < 0.5) return 1;
  ZquadRequest q{};
  DensData g{t, nu, d, zlgamma(nu / 2.0) + 0.5 * std::log(nu / 2.0) + zsub::kLnSqrt2Pi, &q};
  q.mode = 2;
  q.lower = 0;
  q.center = 1.0;
  q.initialStep = 1.0;
  q.tolerance = 2e-15;
  q.maxHalvings = 7;
  q.testKind = 1;
  q.scaled = 1;
  q.scaleBase = 2.718281828459045;
  q.scaleExponentUsed = q.scaleExponent = -100000;
  q.strictEnds = 1;
  q.integrand = entryDensityScale;
  q.userData = &g;
  double R;
  if (zhrdys(&q, &R) != 0 || !(R > 0)) return 1;
  *out = std::log(R) + q.scaleExponent;
  return 0;
}

// Starts from an expansion in 1/nu around the normal quantile and refines it through repeated
// calls of probability.
int quantile(ZdistT *r) {
  double nu = r->df, d = r->ncp, p = r->prob;
  if (!(nu >= 1.053671212772351e-08) || !(p > 0) || p > zsub::kProbMax) return 1;
  double T = std::log(p / (1.0 - p)), lp = std::log(p);
  double z = zprobit(p), z2 = z * z, d2 = d * d;
  double x0 = z + d + (z * (z2 + 1.0) + d * (2.0 * z2 + 1.0) + z * d2) / (4.0 * nu) +
              (z * (16.0 * z2 + 3.0 + 5.0 * z2 * z2) + d * (36.0 * z2 + 3.0 + 12.0 * z2 * z2) +
               z * (6.0 * z2 + 24.0) * d2 - 4.0 * (z2 - 1.0) * d2 * d - 3.0 * z * d2 * d2) /
                  (96.0 * nu * nu);
  // The probability below zero is the normal CDF at -d, which tells the sign of the quantile: with
  // d = 1 it is 0.159, so p = 0.1 lies below zero and p = 0.5 above. A start on the wrong side is
  // replaced. The factors swap because multiplying a negative x by 0.7 moves it up.
  if (zprbnrm(-d) > p) {
    r->upFactor = 0.7;
    r->downFactor = 1.5;
    if (x0 >= 0) x0 = -1.0;
  } else {
    r->upFactor = 1.5;
    r->downFactor = 0.7;
    if (x0 <= 0) x0 = 1.0;
  }
  // Linear in x, so that negative quantiles work.
  zsub::QuantileRule rule;
  rule.logX = false;
  rule.stepTol = r->stepTolerance;
  rule.flat = zsub::QuantileRule::kTakeAnchor;
  rule.flatTol = r->tolerance;
  return zsub::requestQuantile(r, rule, T, lp, x0, probability);
}

// ---------------------------------------------------------------------------------------------
// Plain scale.

int entryProbNoScale(double s, void *data, double *value) {
  const double *p = static_cast<const double *>(data);  // t, nu, d, lgamma(nu/2)
  double nu = p[1];
  *value = zprbnrm(p[0] * std::sqrt(2.0 * s / nu) - p[2]) *
           std::exp((nu / 2.0 - 1.0) * std::log(s) - s - p[3]);
  return 0;
}

// One part of the two-part series: S = base + outward sum.
int partialSeries(double x, double nu, double E, double idx, double base, double I, double *S) {
  double a = idx + 0.5, b = nu / 2.0;
  double lw = -E + idx * std::log(E) - zlgamma(idx + 1.0);
  if (lw < zsub::kLogTiny) return 1;
  double w = 0.5 * std::exp(lw);
  // T is the drop of the incomplete beta when its first parameter goes from a to a + 1; B and F
  // accumulate such drops below and above idx.
  double T = std::exp(a * std::log(x) + b * zln1px(-x) - std::log(a) - zlbeta(a, b));
  // The downward walk ends at 0 or 0.5, whichever shares the fraction of idx, or after 1000 steps.
  double lowest = std::fmax(idx - 1000.0, idx - std::floor(idx));
  double kb = idx, wb = w, Tb = T, B = 0.0;
  double kf = idx, wf = w, Tf = T, F = 0.0;
  double sum = 0.0;
  (void)I;
  for (int steps = 1;; steps++) {
    double amtB = 0.0;
    if (kb - 1.0 >= lowest - 1e-9) {
      double ak = kb + 0.5;
      Tb = Tb * ak / ((ak + b - 1.0) * x);
      B += Tb;
      wb = wb * kb / E;
      kb -= 1.0;
      amtB = wb * B;
      sum += amtB;
    }
    double ak = kf + 0.5;
    F += Tf;
    Tf = Tf * x * (ak + b) / (ak + 1.0);
    wf = wf * E / (kf + 1.0);
    kf += 1.0;
    double amtF = wf * F;
    sum -= amtF;
    if (amtB + amtF < 2e-15 * std::fabs(sum) || (amtB == 0 && amtF == 0)) break;
    if (steps >= 1000) return 1;
  }
  *S = base + sum;
  return 0;
}

}  // namespace

int zlogtnc(ZdistT *r) {
  auto settle = [r] {
    // Minimum values keep a caller's zero from asking for an unreachable precision.
    r->xFloor = std::fmax(r->xFloor, 1.053671212772351e-08);
    r->stepTolerance = std::fmax(r->stepTolerance, 1.053671212772351e-08);
  };
  auto logDensity = [r] { return density(r->x, r->df, r->ncp, &r->logPdf); };
  return zsub::logScaleRequest(r, settle, [r] { return quantile(r); }, probability, logDensity);
}

int zldntnc(double t, double df, double ncp, double *logDensity) {
  return density(t, df, ncp, logDensity);
}

int zplbtnc(double t, double nu, double d, double *cdf) {
  *cdf = zsub::missing();
  if (!(nu > 0)) return 1;
  if (t == 0) {
    *cdf = zprbnrm(-d);
    return 0;
  }
  if (d == 0) {
    double I, dens;
    if (zibeta(nu / (nu + t * t), nu / 2.0, 0.5, &I, &dens) != 0) return 1;
    *cdf = (t > 0) ? 1.0 - I / 2.0 : I / 2.0;
    return 0;
  }
  // For t < 0 < d the series would subtract nearly equal numbers to get a small probability, so
  // this case and large d use the integral.
  if ((t < 0 && 0 < d) || d > 20) {
    if (nu < 0.5) return 1;
    double par[4] = {t, nu, d, zlgamma(nu / 2.0)};
    double s = 1.0, v = 0.0;
    int evals = 0;
    for (;;) {
      entryProbNoScale(s, par, &v);
      if (++evals > 9) return 1;
      // Doubles s until the integrand is no longer negligible, trying 1 to 256 before giving up,
      // so that the rule is centred where there is mass.
      if (!(v < 4.0083367200179447e-292)) break;
      s *= 2.0;
    }
    ZquadRequest q{};
    q.mode = 2;
    q.lower = 0;
    q.center = s;
    q.initialStep = 1.0;
    q.tolerance = 2e-15;
    q.maxHalvings = 8;
    q.testKind = 1;
    q.integrand = entryProbNoScale;
    q.userData = par;
    double R;
    if (zhrdys(&q, &R) != 0) return 1;
    *cdf = std::fmin(std::fmax(R, 0.0), 1.0);
    return 0;
  }
  double x = t * t / (nu + t * t), E = d * d / 2.0;
  // Picks the starting index of the series from d: d = 5 gives u = 13, v = 12 and j0 = 6; |d|
  // below 1 gives 0.
  double u = std::trunc((d * d - 1.0) * 0.55);
  if (u > 2147483647.0) return 1;
  double v = std::fmax(2.0 * std::floor(u / 2.0), 0.0);
  if (1.0 - x < 1e-15) return 1;
  double j0 = v / 2.0;
  double I1, I2, dens;
  if (zibeta(x, j0 + 0.5, nu / 2.0, &I1, &dens) != 0) return 1;
  double S1, S2;
  if (partialSeries(x, nu, E, j0, 0.5 * I1, I1, &S1) != 0) return 1;
  if (zibeta(x, j0 + 1.0, nu / 2.0, &I2, &dens) != 0) return 1;
  // This part has the half-integer indices, whose weights sum to erf(|d| / sqrt(2)) rather than 1,
  // which explains the different base.
  if (partialSeries(x, nu, E, j0 + 0.5, 0.5 * zferf(std::fabs(d) / std::sqrt(2.0)) * I2, I2,
                    &S2) != 0)
    return 1;
  // The half-integer terms are odd in t * d and change sign with it. S is the probability between
  // 0 and t, to be added to or taken from the part below zero.
  double S = (t * d > 0) ? S1 + S2 : S1 - S2;
  double c = (t > 0) ? zprbnrm(-d) + S : zprbnrm(-d) - S;
  *cdf = std::fmin(std::fmax(c, 0.0), 1.0);
  return 0;
}
