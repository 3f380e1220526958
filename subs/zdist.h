// Internal helpers shared by the distribution modules.
#pragma once

#include <cmath>
#include <limits>

#include "subs/zsubs.h"

namespace zsub {
// log I_order(z) for order > -1 (orders below 0 from orders + 1 and + 2); the Bessel status.
int logBesselI(double order, double z, double *out);
// log(2 f(t)) of the noncentral chi-square density f with Bessel order nu = k/2 - 1 and
// noncentrality lam: -(sqrt lam - sqrt t)^2/2 + (nu/2) logRatio + log I_nu(sqrt(lam t)) - sqrt(lam t),
// where logRatio is log(t/lam) as the caller forms it; the Bessel status.
int logNoncentralChiTerm(double t, double lam, double order, double logRatio, double *out);
// An integrand's value 0.5 e^(e - M) under the quadrature's running scale exponent M: a log value
// e above M must lie within +-limit (else 1) and raises M to trunc(e) + bump.
int scaledHalf(ZquadRequest *q, double e, double limit, int bump, double *value);

// Both tails from the log of the tail that was computed (the lower one when lower is set).
inline void setTails(double lr, bool lower, double *logCdf, double *logSdf) {
  double other = zln1px(-std::exp(lr));
  *logCdf = lower ? lr : other;
  *logSdf = lower ? other : lr;
}

// The noncentral tail integral of the chi-square and F requests: a quadrature scaled on base e
// from the lowest exponent, whose integrand reads the request (and its `quadRequest`); both
// tails from the log of the integral, the lower one when the request's `lowerTail` is set.
template <class Req>
int integrateTail(Req *r, ZquadRequest *q) {
  q->testKind = 1;
  q->scaled = 1;
  q->scaleBase = 2.718281828459045;
  q->scaleExponentUsed = q->scaleExponent = -2147483647;
  q->strictEnds = 1;
  q->userData = r;
  r->quadRequest = q;
  double R;
  int st = zhrdys(q, &R);
  r->quadRequest = nullptr;
  if (st != 0 || !(R > 0)) return 1;
  setTails(std::log(R) + q->scaleExponent, r->lowerTail, &r->logCdf, &r->logSdf);
  return 0;
}

// The flags word of the chi-square, F and t requests: 0 and values of 8 or more are refused;
// bit 4 runs the quantile alone and writes the word back; bit 1 runs the probability, whose
// failure ends the request, then bit 2 the density.  `settle` raises the record's floors after
// the tolerance.
template <class Req, class Settle, class Quantile, class Prob, class Density>
int logScaleRequest(Req *r, Settle settle, Quantile quantile, Prob probability, Density density) {
  uint32_t f = r->flags;
  if (f == 0 || f >= 8) return 1;
  r->tolerance = std::fmax(r->tolerance, 8.881784197001256e-16);
  settle();
  if (f & 4) {
    int st = quantile();
    r->flags = f;
    return st;
  }
  if (f & 1) {
    int st = probability(r);
    if (st != 0) return st;
  }
  if (f & 2) return density();
  return 0;
}

// The quantile search every distribution runs: from a start, move the trial until its log CDF
// lies on the other side of log p, then a secant of the logit L = log CDF - log survival against
// the target T = logit(p).  The distributions differ only in the choices of the rule.
struct QuantileRule {
  // Bracketing: while the log CDF lies above log p the trial moves by `down`, while below by `up`
  // (a factor, or a step added when `additive`), at most `bracketSteps` moves.
  double up = 1.5, down = 0.7;
  bool additive = false;
  int bracketSteps = 50;
  // The start meets log p exactly: one move up and the secant, rather than the start as the answer.
  bool moveUpWhenMet = false;
  // > 0: the logit test |T - L| < tol |T| also ends the search at the start and at every move.
  double bracketLogitTol = 0;
  // Secant through the pair (anchor, other), at first the next-to-last and the last trial:
  //   new = anchor + (other - anchor)(T - L_anchor)/(L_other - L_anchor),
  // on log x when `logX` (a new point below `minX` fails).  The pair then moves on to
  // (other, new) when `keepLatest`, else to (new, anchor).
  bool logX = true;
  double minX = std::numeric_limits<double>::denorm_min();
  bool keepLatest = false;
  int secantSteps = 70;
  double logitTol = 0;  // > 0: |T - L_new| < logitTol |T| ends the search
  // Step test: |kept - new| < stepTol max(|new|, xFloor), kept the point the pair keeps.
  double stepTol = 1e-7, xFloor = 0;
  // A pair whose logits are equal (closer than flatTol |T| when flatTol > 0) ends the search with
  // its other point, with its anchor, or as a failure.
  enum Flat { kTakeOther, kTakeAnchor, kFail } flat = kTakeOther;
  double flatTol = 0;
};

// eval(x, &L, &logCdf) evaluates one trial and returns 0, or 1 on failure.  Returns 0 with the
// quantile in *xout; 1 on a failure or after the last secant step, *xout then holding the last
// trial that was evaluated (or tried).
template <class Eval>
int quantileSearch(const QuantileRule &rule, double T, double lp, double start, Eval eval,
                   double *xout) {
  double L, lc;
  *xout = start;
  if (eval(start, &L, &lc) != 0) return 1;
  auto logitMet = [&](double tol, double Lt) { return tol > 0 && std::fabs(T - Lt) < tol * std::fabs(T); };
  if (logitMet(rule.bracketLogitTol, L)) return 0;
  auto move = [&](double x, double f) { return rule.additive ? x + f : x * f; };
  double xa = start, La = L, xb = start, Lb = L;
  int steps = 0;
  if (lc > lp || lc < lp) {
    bool down = lc > lp;
    double f = down ? rule.down : rule.up;
    while ((down ? lc > lp : lc < lp) && steps < rule.bracketSteps) {
      xa = xb;
      La = Lb;
      xb = move(xb, f);
      *xout = xb;
      if (eval(xb, &Lb, &lc) != 0) return 1;
      if (logitMet(rule.bracketLogitTol, Lb)) return 0;
      steps++;
    }
  }
  if (steps == 0) {
    if (!rule.moveUpWhenMet) return 0;
    xb = move(xa, rule.up);
    *xout = xb;
    if (eval(xb, &Lb, &lc) != 0) return 1;
  }
  for (int it = 0; it < rule.secantSteps; it++) {
    double dL = Lb - La;
    bool flat = rule.flatTol > 0 ? std::fabs(dL) < rule.flatTol * std::fabs(T) : dL == 0;
    if (flat) {
      if (rule.flat == QuantileRule::kFail) return 1;
      *xout = rule.flat == QuantileRule::kTakeAnchor ? xa : xb;
      return 0;
    }
    double xn = rule.logX ? xa * std::exp((std::log(xb) - std::log(xa)) * (T - La) / dL)
                          : xa + (xb - xa) * (T - La) / dL;
    if (rule.logX && !(xn >= rule.minX)) return 1;
    *xout = xn;
    double Ln;
    if (eval(xn, &Ln, &lc) != 0) return 1;
    if (logitMet(rule.logitTol, Ln)) return 0;
    double kept = rule.keepLatest ? xb : xa;
    if (std::fabs(kept - xn) < rule.stepTol * std::fmax(std::fabs(xn), rule.xFloor)) return 0;
    if (rule.keepLatest) {
      xa = xb;
      La = Lb;
      xb = xn;
      Lb = Ln;
    } else {
      xb = xa;
      Lb = La;
      xa = xn;
      La = Ln;
    }
  }
  return 1;
}

// The search on a request record whose probability step fills `logCdf` and `logSdf` at `x`:
// the bracketing factors and the step floor come from the record, and the quantile (or the last
// trial) is left in its `x`.
template <class Req, class Prob>
int requestQuantile(Req *r, QuantileRule rule, double T, double lp, double start, Prob probability) {
  rule.up = r->upFactor;
  rule.down = r->downFactor;
  rule.xFloor = r->xFloor;
  auto eval = [&](double x, double *L, double *lc) {
    r->x = x;
    if (probability(r) != 0) return 1;
    *lc = r->logCdf;
    *L = r->logCdf - r->logSdf;
    return 0;
  };
  return quantileSearch(rule, T, lp, start, eval, &r->x);
}
}  // namespace zsub
