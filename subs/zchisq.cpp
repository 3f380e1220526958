// Central and noncentral chi-square distribution: log-scale CDF, survival, density and quantile,
// and the plain-scale CDF.
#include <cfloat>
#include <cmath>

#include "subs/zint.h"
#include "subs/zsubs.h"
#include "subs/zdist.h"

// ---------------------------------------------------------------------------------------------
// Shared by the noncentral chi-square and F modules.

int zsub::logBesselI(double order, double z, double *out) {
  ZbessRequest b{};
  b.mode = 2;
  b.x = z;
  if (order >= 0) {
    b.order = order;
    int st = zibess(&b);
    if (st != 0) return st;
    *out = b.result;
    return 0;
  }
  // A negative order is reached from the next two by I_v = I_(v+2) + (2 (v + 1) / z) I_(v+1). One
  // degree of freedom, order -0.5, uses orders 0.5 and 1.5. z must be positive.
  b.order = order + 1.0;
  int st = zibess(&b);
  if (st != 0) return st;
  double l1 = b.result;
  ZbessRequest c{};
  c.mode = 2;
  c.x = z;
  c.order = order + 2.0;
  st = zibess(&c);
  if (st != 0) return st;
  double l2 = c.result;
  // Taking out the larger logarithm keeps both exponentials at or below 1, so they cannot
  // overflow.
  double M = std::fmax(l1, l2);
  *out = M + std::log(std::exp(l2 - M) + (2.0 * (order + 1.0) / z) * std::exp(l1 - M));
  return 0;
}

int zsub::logNoncentralChiTerm(double t, double lam, double order, double logRatio, double *out) {
  double z = std::sqrt(lam * t);
  double b;
  int st = logBesselI(order, z, &b);
  if (st != 0) return st;
  // -(lam + t) / 2 is written as -d^2 / 2 - z, so that -z offsets the growth of the Bessel term.
  // For lam = 100, t = 81 it is -0.5 - 90. The density's factor 1/2 is left to the callers.
  double d = std::sqrt(lam) - std::sqrt(t);
  *out = -d * d / 2.0 + (order / 2.0) * logRatio + b - z;
  return 0;
}

// Returns half of e^e divided by the request's scale, raising the scale when e exceeds it. With
// bump = 1 and e = 3.7 the scale becomes 4 and the value 0.5 e^-0.3. limit must leave room for
// bump in an int32.
int zsub::scaledHalf(ZquadRequest *q, double e, double limit, int bump, double *value) {
  if (e > q->scaleExponent) {
    if (e > limit || e < -limit) return 1;
    q->scaleExponent = static_cast<int32_t>(std::trunc(e)) + bump;
  }
  *value = 0.5 * std::exp(e - q->scaleExponent);
  return 0;
}

namespace {

// Start index of the Poisson-weighted series.
int startIndex(double x2, double a, double mu, int *j0) {
  if (mu == 0) {
    *j0 = 0;
    return 0;
  }
  double u = a + mu;
  double o = (mu / u + 1.0) * 0.11111111111 / u;
  double v = std::pow(x2 / u, 0.333333);
  double z = -1.2 * (mu / u) * (v - (1.0 - o)) / std::sqrt(o);
  // The start lies below the Poisson mean mu, and further below when x2 is small for a + mu. For
  // mu = 25 and z up to 1 it is 25 / 1.1 = 22.7, so 22.
  double r = mu / (1.0 + 0.5 * std::fmax(1.0, z) / std::sqrt(mu));
  if (r > 2147483647.0) return 1;
  *j0 = static_cast<int>(std::trunc(r));
  return 0;
}

// S = CDF - P_j0 summed outward from j0; D is D_j0 (times e^scale), w the weight of j0.
int outwardSum(double x2, double a, int j0, double mu, double D, double w, double tol,
               bool rescale, double *Sout, double *scale) {
  // With P_j the gamma CDF of shape a + j and D_j = P_j - P_(j+1), the CDF less P_j0 is a weighted
  // sum of differences. B collects the D's below j0, which add, and F those from j0 upwards, which
  // subtract.
  int nb = j0 - 1;
  double wb = (j0 > 0) ? w * j0 / mu : 0.0;
  double db = D * (a + j0) / x2;  // D_(j0-1)
  double B = db;
  int nf = j0 + 1;
  double wf = w * mu / (j0 + 1.0);
  double df = D;  // D_(nf-1)
  double F = D;
  double sumB = 0.0, sumF = 0.0;
  int counter = 1;
  for (;;) {
    double amtB = 0.0;
    if (nb >= 0) {
      amtB = wb * B;
      sumB += amtB;
      counter++;
      if (nb > 0) {
        // The weight and D of index nb - 1 follow from those of nb, so both updates must come
        // before nb is lowered.
        db = db * (a + nb) / x2;
        B += db;
        wb = wb * nb / mu;
      }
      nb--;
    }
    double amtF = wf * F;
    sumF += amtF;
    df = df * x2 / (a + nf);
    F += df;
    wf = wf * mu / (nf + 1.0);
    nf++;
    // Sums, running differences and terms are divided by one common factor, whose logarithm goes
    // to scale. The weights stay as they are, since each amount is a weight times B or F.
    if (rescale && (db > zsub::kHuge || df > zsub::kHuge)) {
      double W = std::log(std::fmax(B, F));
      double f = std::exp(-W);
      sumB *= f;
      sumF *= f;
      B *= f;
      F *= f;
      db *= f;
      df *= f;
      *scale += W;
    }
    double S = sumB - sumF;
    counter++;
    // counter rises by up to two per pass, so the limit is on terms, not passes.
    if (counter >= 1000) return -1;
    // Both directions must have become small against S. Once nb is negative the backward amount is
    // 0 and the forward one decides alone.
    if (amtB + amtF < tol * std::fabs(S)) {
      *Sout = S;
      return 0;
    }
  }
}

// A chi-square value x with k degrees of freedom is a gamma value x / 2 of shape k / 2; halving x
// also halves the density, hence the log 2.
int centralGamma(double x, double k, double tol, double *lc, double *ls, double *lp) {
  ZdistGamma g{};
  g.flags = 1;
  g.x = x / 2.0;
  g.shape = k / 2.0;
  g.tolerance = tol;
  if (zloggam(&g) != 0) return 1;
  *lc = g.logCdf;
  *ls = g.logSdf;
  *lp = g.logPdf - zsub::kLn2;
  return 0;
}

int zsercnc(ZdistChi *r) {
  double x = r->x, k = r->df, lam = r->ncp;
  if (x < 0 || k <= 0 || lam < 0) return 1;
  double x2 = x / 2.0, a = k / 2.0, mu = lam / 2.0;
  int j0;
  if (startIndex(x2, a, mu, &j0) != 0) return 1;
  ZdistGamma g{};
  g.flags = 1;
  g.x = x2;
  g.shape = a + j0;
  g.tolerance = r->tolerance;
  if (zloggam(&g) != 0) return 1;
  double lP = g.logCdf, lQ = g.logSdf;
  if (mu == 0) {
    r->logCdf = lP;
    r->logSdf = lQ;
    r->logPdf = g.logPdf - zsub::kLn2;
    return 0;
  }
  // log D_j0, from the gamma density of shape a + j0 times x2 / (a + j0).
  double l = g.logPdf + std::log(x2 / (a + j0));
  // Only the fraction is exponentiated and the whole part becomes the scale: -812.4 splits into
  // -812 and -0.4, where e^-812.4 itself would underflow.
  double i = std::trunc(l), f = l - i;
  double s = i;
  double lw = j0 * std::log(mu) - zlgamma(j0 + 1.0) - mu;
  if (f + lw <= zsub::kLogTiny) return 1;
  double S;
  int st = outwardSum(x2, a, j0, mu, std::exp(f), std::exp(lw), r->tolerance, true, &S, &s);
  if (st != 0) return st;
  double L = std::log(std::fabs(S)) + s;
  // S can have either sign. The CDF is P + S and the survival Q - S, each formed with the larger
  // term taken out so that small tails keep their digits.
  double sg = (S > 0) ? 1.0 : -1.0;
  if (lP > L)
    r->logCdf = lP + zln1px(sg * std::exp(L - lP));
  else
    r->logCdf = L + std::log(std::exp(lP - L) + sg);
  if (L < lQ)
    r->logSdf = lQ + zln1px(-sg * std::exp(L - lQ));
  else
    r->logSdf = L + std::log(std::exp(lQ - L) - sg);
  return 0;
}

int fntrcnc(double t, void *data, double *value) {
  ZdistChi *r = static_cast<ZdistChi *>(data);
  r->quadRequest->strictEnds = 0;
  double e;
  int st = zsub::logNoncentralChiTerm(t, r->ncp, r->besselOrder, std::log(t / r->ncp), &e);
  if (st != 0) return st;
  // The limit is one below the largest int32, because the scale is raised by one more than the
  // truncated exponent.
  return zsub::scaledHalf(r->quadRequest, e, 2147483646.0, 1, value);
}

int zintcnc(ZdistChi *r) {
  double x = r->x, lam = r->ncp;
  ZquadRequest q{};
  if (r->lowerTail) {
    q.mode = 3;
    q.lower = 0;
    q.upper = x;
    q.center = 0.999 * x;
  } else {
    q.mode = 2;
    q.lower = x;
    q.center = std::fmax(x + 1.0, lam);
  }
  q.initialStep = 1.0;
  q.tolerance = r->tolerance;
  q.maxHalvings = 10;
  q.integrand = fntrcnc;
  // The integrand reads besselOrder from r, so it has to be set before the integration starts.
  r->besselOrder = (r->df - 2.0) / 2.0;
  r->halfOrder = r->besselOrder / 2.0;
  r->sqrtNcp = std::sqrt(lam);
  return zsub::integrateTail(r, &q);
}

int probability(ZdistChi *r) {
  double x = r->x, k = r->df, lam = r->ncp;
  if (!(x > 0) || !(k >= 1e-8) || !(lam >= 0)) return 1;
  r->tolerance = std::fmax(r->tolerance, 5.551115123125785e-16);
  if (!r->momentsSet) {
    r->momentsSet = 1;
    r->mean = k + lam;
    r->stdDev = std::sqrt(k + 2.0 * lam) * std::sqrt(2.0);
  }
  if (lam == 0) return centralGamma(x, k, r->tolerance, &r->logCdf, &r->logSdf, &r->logPdf);
  double m = k + lam;
  double t = (lam / m + 1.0) * 0.2222222222222222 / m;
  double z = (std::sqrt(x / m) - (1.0 - t)) / std::sqrt(t);
  // This choice matters to zintcnc only: it integrates from 0 to x when z is at most -2, and from
  // x upwards otherwise.
  r->lowerTail = (z <= -2.0) ? 1 : 0;
  // The series serves noncentralities up to 500; above that, or when it fails, the density is
  // integrated.
  if (lam <= 500.0 && zsercnc(r) == 0) return 0;
  return zintcnc(r);
}

int density(double x, double k, double lam, double *out) {
  if (lam == 0) {
    double ld;
    if (zldngam(x / 2.0, k / 2.0, &ld) != 0) return 1;
    *out = zsub::isMissing(ld) ? ld : ld - zsub::kLn2;
    return 0;
  }
  double e;
  int st = zsub::logNoncentralChiTerm(x, lam, k / 2.0 - 1.0, std::log(x / lam), &e);
  if (st != 0) return st;
  *out = e - zsub::kLn2;
  return 0;
}

int centralQuantile(double p, double k, double tol, double xFloor, double *xout) {
  if (!(p > 0) || !(p < 1) || !(k > 0)) return 1;
  double q = std::fmin(p, 1.0 - p);
  double s = std::sqrt(-2.0 * std::log(q));
  double w = s - (2.30753 + 0.27061 * s) / (1.0 + (0.99229 + 0.04481 * s) * s);
  double z = (p >= 0.5) ? w : -w;
  double a = k / 2.0;
  double h = 1.0 - 1.0 / (9.0 * a) + z / std::sqrt(9.0 * a);
  double x;
  if (h > 0) {
    x = a * h * h * h;
  } else {
    x = std::exp((std::log(p * a) + zlgamma(a)) / a);
    // For a very small shape the exponential can underflow to 0, which is no start for the search.
    if (!(x > 0)) x = a;
  }
  double lp = std::log(p), T = std::log(p / (1.0 - p));
  auto eval = [&](double xt, double *L, double *lc) {
    ZdistGamma g{};
    g.flags = 1;
    g.x = xt / 2.0;
    g.shape = a;
    g.tolerance = tol;
    if (zloggam(&g) != 0) return 1;
    *lc = g.logCdf;
    *L = g.logCdf - g.logSdf;
    return 0;
  };
  zsub::QuantileRule rule;
  rule.xFloor = xFloor;
  double xr;
  int st = zsub::quantileSearch(rule, T, lp, x, eval, &xr);
  // xout is left alone on failure; quantile then takes another start.
  if (st == 0) *xout = xr;
  return st;
}

int quantile(ZdistChi *r) {
  double k = r->df, lam = r->ncp, p = r->prob;
  if (!(k > 1e-8) || k > 9007199254740992.0 || !(lam >= 0) || !(p > 0) || p > zsub::kProbMax)
    return 1;
  double T = std::log(p / (1.0 - p)), lp = std::log(p);
  // A central chi-square scaled by c, with (k + lam) / c degrees of freedom, has the same mean and
  // variance. For k = 4, lam = 6: c = 1.6 and 6.25 degrees of freedom, mean 10, variance 32.
  double c = 1.0 + lam / (k + lam);
  double x0;
  double cq;
  if (centralQuantile(p, (k + lam) / c, r->tolerance, r->xFloor, &cq) == 0)
    x0 = c * cq;
  else
    x0 = std::fabs(1.0 - 0.222222222222222 * c + zprobit(p) * std::sqrt(2.0 * c));
  r->upFactor = 1.5;
  r->downFactor = 0.7;
  if (!(x0 > 0)) return 1;
  zsub::QuantileRule rule;
  rule.bracketLogitTol = rule.logitTol = 1e-7;
  // log p met exactly without the logit test passing: the second point is one up-step.
  rule.moveUpWhenMet = true;
  return zsub::requestQuantile(r, rule, T, lp, x0, probability);
}

}  // namespace

int zlogcnc(ZdistChi *r) {
  // From this floor upwards x times the tolerance is still a normal double.
  auto settle = [r] { r->xFloor = std::fmax(r->xFloor, 2.225073858507202e-308 / r->tolerance); };
  auto quantileKeepingDf = [r] {
    double k = r->df;
    int st = quantile(r);
    r->df = k;
    return st;
  };
  auto density = [r] { return zldncnc(r->x, r->df, r->ncp, &r->logPdf); };
  return zsub::logScaleRequest(r, settle, quantileKeepingDf, probability, density);
}

int zldncnc(double x, double df, double ncp, double *logDensity) {
  // At x = 0 a positive noncentrality would need log(0), so it is refused; the central case goes
  // to the gamma density.
  if (!(x >= 0) || !(df > 0) || !(ncp >= 0) || (x == 0 && ncp > 0)) return 1;
  return density(x, df, ncp, logDensity);
}

int zplbcnc(double x, double k, double lam, double *cdf, double *sdf) {
  *cdf = *sdf = zsub::missing();
  if (!(x >= 0) || !(k > 0) || !(lam >= 0)) return 1;
  if (x == 0) {
    *cdf = 0.0;
    *sdf = 1.0;
    return 0;
  }
  double x2 = x / 2.0, a = k / 2.0, mu = lam / 2.0;
  int j0;
  if (startIndex(x2, a, mu, &j0) != 0) return 1;
  double P0, Q0, dens;
  if (zigamma(x2, a + j0, &P0, &Q0, &dens) != 0) return 1;
  *cdf = P0;
  *sdf = Q0;
  // Without noncentrality j0 is 0 and the first term is the whole answer.
  if (lam == 0) return 0;
  double aj = a + j0, lD;
  // For larger shapes log D_j0 is written with log(x2 / v) and a Stirling correction, as the
  // separate terms are large and would cancel.
  if (aj > 15) {
    double v = aj + 1.0;
    lD = (v - 0.5) * std::log(x2 / v) - (x2 - v) -
         (0.5 * std::log(x2) + zsub::kLnSqrt2Pi + zlgbern(v));
  } else {
    lD = aj * std::log(x2) - x2 - zlgamma(aj + 1.0);
  }
  double lw = j0 * std::log(mu) - zlgamma(j0 + 1.0) - mu;
  // This call does not rescale, so the product of first weight and difference must be
  // representable from the start.
  if (lD + lw <= zsub::kLogTiny) return 1;
  double S, s = 0.0;
  int st = outwardSum(x2, a, j0, mu, std::exp(lD), std::exp(lw), 1.110223024625157e-16, false,
                      &S, &s);
  if (st != 0) return st;
  double c = std::fmin(std::fmax(P0 + S, 0.0), 1.0);
  *cdf = c;
  // An upper tail below the double's epsilon is lost in 1 - cdf: it is summed as a tail, the
  // first term's upper tail less the same outward sum.
  *sdf = 1.0 - c < zsub::kEps * 2 ? std::fmin(std::fmax(Q0 - S, 0.0), 1.0) : 1.0 - c;
  return 0;
}
