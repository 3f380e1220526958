// Central and noncentral F distribution: log-scale CDF, survival, density and quantile, and the
// plain-scale CDF.
#include <cfloat>
#include <cmath>

#include "subs/zdist.h"
#include "subs/zint.h"
#include "subs/zsubs.h"

namespace {

constexpr double kDfMin = 0.0009765625;
constexpr double kDfMax = 9007199254740992.0;

// The beta variable y = m x/(n + m x) and its complement, without cancellation.
void betaVar(double x, double m, double n, double *y, double *omy) {
  // Dividing by the larger of m and n keeps the ratio at most 1, and the complement is formed
  // directly, never as 1 - y, which would lose digits when y is near 1. For m = 2, n = 8, x = 1,
  // omy = 1/1.25 = 0.8 and y = 0.25 * 0.8 = 0.2.
  if (m < n) {
    *omy = 1.0 / ((m / n) * x + 1.0);
    *y = (m / n) * x * *omy;
  } else {
    *omy = (n / m) / (n / m + x);
    *y = x / (n / m + x);
  }
}

// Where the noncentral sum starts: j0 is the Poisson index, lw the log of its weight for mean
// lam/2, a and b the beta shapes there, and logT the log of I_y(a, b) - I_y(a + 1, b), from which
// outwardSum steps both ways.
struct SeriesStart {
  int j0;
  double logT, lw;
  double a, b;
};

int seriesStart(double y, double omy, double m, double n, double lam, SeriesStart *s) {
  // Starts a little above the Poisson mean: lam = 10 gives r = 5.8 and j0 = 5. A start that does
  // not fit an int is refused before the cast, whose result would be undefined.
  double r = 1.16 * (lam / 2.0);
  if (r > 2147483647.0) return 1;
  s->j0 = static_cast<int>(std::fmax(std::trunc(r), 0.0));
  s->a = m / 2.0 + s->j0;
  s->b = n / 2.0;
  double ly, lomy;
  // The log is taken of the smaller of the pair, and the other comes from zln1px of its negative,
  // so neither log suffers from a value rounded near 1.
  if (y < omy) {
    ly = std::log(y);
    lomy = zln1px(-y);
  } else {
    ly = zln1px(-omy);
    lomy = std::log(omy);
  }
  s->logT = s->a * ly + s->b * lomy - std::log(s->a) - zlbeta(s->a, s->b);
  // outwardSum takes exp of logT and lw as its first terms, so a start outside the exponent limits
  // is a failure here instead of a sum built on zero or infinity.
  if (s->logT < zsub::kLogTiny || s->logT > zsub::kLogBig) return 1;
  s->lw = s->j0 * std::log(lam / 2.0) - lam / 2.0 - zlgamma(s->j0 + 1.0);
  if (s->lw < zsub::kLogTiny) return 1;
  return 0;
}

// S = CDF - I_y(a_j0, b), each direction stopping by itself.
int outwardSum(double y, double m, double n, double lam, const SeriesStart &st, double tol,
               double *Sout) {
  // The Poisson weights add up to 1, so the CDF is I_y(a_j0, b) plus each weight times the
  // difference of its own beta ratio from that one. B holds that difference going down, where the
  // ratios are larger, and F going up, where they are smaller; hence S = sumB - sumF, and term j0
  // itself adds nothing.
  double mu = lam / 2.0, b = n / 2.0;
  double w = std::exp(st.lw), T = std::exp(st.logT);
  int nb = st.j0, nf = st.j0;
  double Tb = T, B = 0.0, wb = w;
  double Tf = T, F = 0.0, wf = w;
  // prevB and prevF start at 1 so that both directions pass their test on the first round, while S
  // is still 0.
  double prevB = 1.0, prevF = 1.0, sumB = 0.0, sumF = 0.0, S = 0.0;
  int terms = 0;
  for (;;) {
    double amtB = 0.0, amtF = 0.0;
    if (nb > 0 && prevB > tol * std::fabs(S)) {
      double aj = m / 2.0 + nb;
      // Tb moves to the next lower shape before it is added, whereas the upward branch adds Tf
      // first and then advances it: the starting T is the step from a_j0 up to a_j0 + 1.
      Tb = Tb * aj / ((aj + b - 1.0) * y);
      B += Tb;
      wb = wb * nb / mu;
      nb--;
      amtB = wb * B;
      sumB += amtB;
      prevB = amtB;
      terms++;
    }
    if (prevF > tol * std::fabs(S)) {
      double aj = m / 2.0 + nf;
      F += Tf;
      Tf = Tf * y * (aj + b) / (aj + 1.0);
      wf = wf * mu / (nf + 1.0);
      nf++;
      amtF = wf * F;
      sumF += amtF;
      prevF = amtF;
      terms++;
    }
    S = sumB - sumF;
    // The limit counts both directions together and is tested before convergence, so a sum that
    // settles on exactly its 1,000th term still fails.
    if (terms >= 1000) return 1;
    if (amtB + amtF <= tol * std::fabs(S)) break;
  }
  *Sout = S;
  return 0;
}

int betaLog(double v, double a, double b, double tol, double *lc, double *ls, double *lp) {
  ZdistBeta q{};
  q.flags = 0;
  q.x = v;
  q.shapeA = a;
  q.shapeB = b;
  q.tolerance = tol;
  if (zlogbet(&q) != 0) return 1;
  *lc = q.logCdf;
  *ls = q.logSdf;
  *lp = q.logPdf;
  return 0;
}

// Gives the two noncentral tails from the series and leaves logPdf alone. A return of 1 sends
// probability on to the integral in zintfnc.
int zserfnc(ZdistF *r, double y, double omy) {
  r->tolerance = std::fmax(r->tolerance, 5.551115123125785e-16);
  double m = r->df1, n = r->df2, lam = r->ncp;
  SeriesStart st;
  if (seriesStart(y, omy, m, n, lam, &st) != 0) return 1;
  double lP0, lQ0, lp;
  // Uses I_y(a, b) = 1 - I_(1-y)(b, a) to evaluate at the smaller argument. With the shapes
  // exchanged the tails change places too, which is why the lower result lands in lQ0.
  if (omy < y) {
    if (betaLog(omy, st.b, st.a, r->tolerance, &lQ0, &lP0, &lp) != 0) return 1;
  } else {
    if (betaLog(y, st.a, st.b, r->tolerance, &lP0, &lQ0, &lp) != 0) return 1;
  }
  double S;
  if (outwardSum(y, m, n, lam, st, r->tolerance, &S) != 0) return 1;
  if (S == 0) return 1;
  double sg = (S > 0) ? 1.0 : -1.0, L = std::log(std::fabs(S));
  // The larger log is factored out before exp, so two tiny quantities can be combined without both
  // underflowing. S is added to the lower tail and taken from the upper one.
  double M = std::fmax(lP0, L);
  r->logCdf = M + std::log(std::exp(lP0 - M) + sg * std::exp(L - M));
  double M2 = std::fmax(lQ0, L);
  r->logSdf = M2 + std::log(std::exp(lQ0 - M2) - sg * std::exp(L - M2));
  // A difference that comes out negative has a NaN log, and only NaN differs from itself; such a
  // result counts as failure.
  if (r->logCdf != r->logCdf || r->logSdf != r->logSdf) return 1;
  return 0;
}

// Integrand over the numerator's noncentral chi-square value t. F <= x means the denominator is at
// least n t/(m x), so the lower tail of F needs the upper gamma tail, and the reverse. For m = 2,
// n = 8, x = 2, gammaScale is 1 and t = 3 asks for the gamma tail at 3 with shape 4.
int fntrfnc(double t, void *data, double *value) {
  ZdistF *r = static_cast<ZdistF *>(data);
  r->quadRequest->strictEnds = 0;
  double e;
  int st = zsub::logNoncentralChiTerm(t, r->ncp, r->besselOrder, std::log(t) - r->logNcp, &e);
  if (st != 0) return st;
  ZdistGamma g{};
  g.flags = 1;
  g.x = t * r->gammaScale;
  g.shape = r->halfDf2;
  g.tolerance = 1e-13;
  if (zloggam(&g) != 0) return 1;
  e += r->lowerTail ? g.logSdf : g.logCdf;
  return zsub::scaledHalf(r->quadRequest, e, 2147483647.0, 0, value);
}

int zintfnc(ZdistF *r) {
  double m = r->df1, n = r->df2, lam = r->ncp, x = r->x;
  // The integrand uses log(lam), so a zero noncentrality cannot be handled here; probability has
  // answered that case before it gets this far.
  if (lam == 0) return 1;
  r->logNcp = std::log(lam);
  r->sqrtNcp = std::sqrt(lam);
  r->halfDf2 = n / 2.0;
  r->besselOrder = m / 2.0 - 1.0;
  r->halfOrder = r->besselOrder / 2.0;
  r->gammaScale = n / (2.0 * m * x);
  ZquadRequest q{};
  q.mode = 2;
  q.lower = 0;
  q.center = n / 2.0;
  q.initialStep = 0.5 / std::sqrt(n / 2.0);
  q.tolerance = 1.110223024625157e-15;
  q.maxHalvings = 10;
  q.integrand = fntrfnc;
  return zsub::integrateTail(r, &q);
}

// The lower limit is excluded and the upper one allowed. Writing the first test as a negation also
// rejects NaN.
bool badDf(double d) { return !(d > kDfMin) || d > kDfMax; }

int probability(ZdistF *r) {
  double x = r->x, m = r->df1, n = r->df2, lam = r->ncp;
  if (badDf(m) || badDf(n) || !(lam >= 0) || !(x >= 0)) return 1;
  if (x == 0) {
    r->logCdf = -DBL_MAX;
    r->logSdf = 0.0;
    r->logPdf = (m < 2) ? DBL_MAX : (m == 2 ? 0.0 : -DBL_MAX);
    return 0;
  }
  if (!r->momentsSet) {
    // The mean exists only for n > 2 and the standard deviation only for n > 4; the limits sit a
    // hair above so the divisors stay clear of zero. For m = 5, n = 10, lam = 5 the mean is 2 * 10
    // / 8 = 2.5.
    r->mean = (n > 2.000000010536712) ? (n / m) * (m + lam) / (n - 2.0) : zsub::missing();
    if (n > 4.000000010536712)
      r->stdDev = r->mean * std::sqrt(2.0) *
                  std::sqrt(((m + 2.0 * lam) * (n - 2.0) / ((m + lam) * (m + lam)) + 1.0) /
                            (n - 4.0));
    else
      r->stdDev = zsub::missing();
  }
  double y, omy;
  betaVar(x, m, n, &y, &omy);
  if (lam == 0) {
    // J is the log of dy/dx, which turns the beta density in y into the density in x.
    double J = std::log((n / m) / ((n / m + x) * (n / m + x)));
    double lc, ls, lp;
    // x > n/m is the same as y > 1/2. For m = 2, n = 8, x = 6, y is 0.6, so the beta is evaluated
    // at 0.4 with shapes 4 and 1 and its tails are exchanged; the density is the same either way.
    if (x > n / m) {
      if (betaLog(omy, n / 2.0, m / 2.0, r->tolerance, &lc, &ls, &lp) != 0) return 1;
      r->logCdf = ls;
      r->logSdf = lc;
    } else {
      if (betaLog(y, m / 2.0, n / 2.0, r->tolerance, &lc, &ls, &lp) != 0) return 1;
      r->logCdf = lc;
      r->logSdf = ls;
    }
    r->logPdf = lp + J;
    return 0;
  }
  // A cube-root normal approximation, used only to choose which tail zintfnc integrates: the lower
  // one when x lies at least two deviations below the centre. It must be set before the fallback
  // below.
  double c = std::pow(m * x / (m + lam), 0.3333333333333);
  double h = 0.222222222222222 * (m + 2.0 * lam) / ((m + lam) * (m + lam));
  double g = 0.2222222222222222 / n;
  double z = ((1.0 - g) * c - (1.0 - h)) / std::sqrt(h + g * c * c);
  r->lowerTail = (z <= -2.0) ? 1 : 0;
  if (lam <= 500.0 && zserfnc(r, y, omy) == 0) return 0;
  return zintfnc(r);
}

// The noncentral density is a Poisson mixture of beta densities. It is computed as one term w on
// the log scale times 1 + R, where R sums the other terms relative to it, so the sum itself needs
// no large exponents.
int density(double x, double m, double n, double lam, double *out) {
  if (!(x >= 0) || !(m > 0) || !(n > 0) || !(lam >= 0)) return 1;
  double J = (m < n) ? std::log(m / n) - 2.0 * zln1px(m * x / n)
                     : -zln1px(m * x / n) - std::log(x + n / m);
  double y, omy;
  betaVar(x, m, n, &y, &omy);
  if (lam == 0) {
    double lb;
    if (zldnbet(y, m / 2.0, n / 2.0, &lb) != 0) return 1;
    *out = zsub::isMissing(lb) ? lb : lb + J;
    return 0;
  }
  double r = m / 2.0 - 1.0, u = y * lam / 2.0, h = (r + u) / 2.0;
  double v = h * h + (m / 2.0 + n / 2.0) * u - m / 2.0;
  double w = 0;
  if (v > 0 && std::sqrt(v) - h >= 0) w = std::trunc(std::sqrt(v) - h);
  double lg, lb;
  // The Poisson weight of w at mean lam/2 equals the gamma density of shape w + 1 there: for lam =
  // 4, w = 2 both are e^-2 * 4 / 2.
  if (zldngam(lam / 2.0, w + 1.0, &lg) != 0) return 1;
  if (zldnbet(y, m / 2.0 + w, n / 2.0, &lb) != 0) return 1;
  if (zsub::isMissing(lb)) {
    *out = lb;
    return 0;
  }
  double R = 0.0, rel = 1.0, eps = 1.110223024625157e-16;
  int terms = 0;
  for (double k = w; k >= 1; k--) {
    // This factor is the reciprocal of the one in the upward loop, since it goes from term k to
    // term k - 1.
    rel *= k * (r + k) / ((r + n / 2.0 + k) * u);
    R += rel;
    if (++terms > 1000) return 1;
    if (rel < eps * R) break;
  }
  rel = 1.0;
  for (double k = w + 1;; k++) {
    rel *= u / k * (r + n / 2.0 + k) / (r + k);
    if (!(rel > eps * R)) break;
    R += rel;
    if (++terms > 1000) return 1;
  }
  *out = lg + lb + J + zln1px(R);
  return 0;
}

int quantile(ZdistF *r) {
  double m = r->df1, n = r->df2, lam = r->ncp, p = r->prob;
  if (badDf(m) || badDf(n) || !(lam >= 0) || !(p > 0) || p > zsub::kProbMax) return 1;
  double T = std::log(p / (1.0 - p)), lp = std::log(p);
  double h = 0.2222222222222222 * (m + 2.0 * lam) / ((m + lam) * (m + lam));
  double g = 0.2222222222222222 / n, d = 1.0 - g, rr = (1.0 - h) / d;
  double z = zprobit(p);
  double B = 2.0 * rr + z * z * g / (d * d);
  double D = B * B - 4.0 * (rr * rr - z * z * h / d);
  double x0;
  // The root only supplies a starting point, which requestQuantile refines through probability.
  // Below the median the smaller root is taken if positive; without real roots B/2 serves. The
  // cube undoes the cube root of m x/(m + lam): u = 2, m = 4, lam = 4 gives x0 = 16.
  if (D >= 0) {
    double u = (B + std::sqrt(D)) / 2.0, u2 = (B - std::sqrt(D)) / 2.0;
    if (p <= 0.5 && u2 > 0) u = u2;
    x0 = u * u * u * (m + lam) / m;
  } else {
    x0 = B / 2.0;
  }
  r->upFactor = 1.5;
  r->downFactor = 0.7;
  zsub::QuantileRule rule;
  rule.stepTol = r->stepTolerance;
  return zsub::requestQuantile(r, rule, T, lp, x0, probability);
}

}  // namespace

int zlogfnc(ZdistF *r) {
  auto settle = [r] {
    r->xFloor = 1.110223024625157e-16;
    r->stepTolerance = std::fmax(r->stepTolerance, 1.053671212772351e-08);
  };
  auto logDensity = [r] {
    if (r->x == 0 && (r->flags & 1)) return 0;  // the end point's density was set with the tails
    return density(r->x, r->df1, r->df2, r->ncp, &r->logPdf);
  };
  return zsub::logScaleRequest(r, settle, [r] { return quantile(r); }, probability, logDensity);
}

// Applies only the sign checks of density, not the degree-of-freedom limits that probability and
// quantile enforce.
int zldnfnc(double x, double df1, double df2, double ncp, double *logDensity) {
  return density(x, df1, df2, ncp, logDensity);
}

int zplbfnc(double x, double m, double n, double lam, double *cdf) {
  *cdf = 0.0;
  if (!(x >= 0) || !(m > 0) || !(n > 0) || !(lam >= 0)) return 1;
  if (x == 0) return 0;
  double y, omy;
  betaVar(x, m, n, &y, &omy);
  double I, d;
  if (lam == 0) {
    if (zibeta(y, m / 2.0, n / 2.0, &I, &d) != 0) return 1;
    *cdf = I;
    return 0;
  }
  SeriesStart st;
  // There is no integral to fall back on here: when the series cannot start or settle, the result
  // is 1 with *cdf left at 0.
  if (seriesStart(y, omy, m, n, lam, &st) != 0) return 1;
  if (zibeta(y, st.a, st.b, &I, &d) != 0) return 1;
  double S;
  if (outwardSum(y, m, n, lam, st, 1.110223024625157e-16, &S) != 0) return 1;
  *cdf = I + S;
  return 0;
}
