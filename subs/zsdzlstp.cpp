// L(p) location and scale: the centre c that minimises the weighted sum of |x - c|^p over one set
// of values (a one-cluster k-means with the L(p) distance), and the matching dispersion.
#include <cmath>

#include "dsup/dsup.h"
#include "subs/zint.h"
#include "subs/zsdz.h"
#include "subs/zsdzint.h"

namespace {

// A limit of 1 marks a closed form that needs no second pass; crit is compared with the change of
// the centre divided by the spread F computed in zsdzlstp.
struct LpSettings {
  int kind;      // 0 max distance, 1 median, 2 mean, 3 reweighting (p > 2), 5 Newton, 4 reweighting
  double p;
  int limit;
  double crit;
};

LpSettings settings(double tune) {
  if (zsub::isMissing(tune) || tune < 0) return {2, 2.0, 1, 0.02};
  if (tune == 0) return {0, 0.0, 20, 0.0001};
  if (tune == 1) return {1, 1.0, 20, 0.0001};
  if (tune == 2) return {2, 2.0, 1, 0.0001};
  if (tune < 1) return {5, tune, 20, 0.0001};
  if (tune < 1.5) return {5, tune, 50, 0.0001};
  if (tune < 2) return {5, tune, 20, 0.0001};
  return {3, tune, 20, 0.0001};
}

// The weighted median point: the mid-point of the two values that bracket half of the weight.
double weightedMedian(ZsdzRequest *req, double total, int *status) {
  const int n = req->n;
  const int64_t bytes = static_cast<int64_t>(n > 0 ? n : 1) * sizeof(double);
  double *x = static_cast<double *>(zsdzi::alloc(bytes));
  double *w = static_cast<double *>(zsdzi::alloc(bytes));
  double c = 0;
  if (!x || !w) {
    xmemmsg(bytes);
    *status = 116;
  } else {
    int k = 0;
    for (int i = 0; i < n; ++i) {
      double wi;
      if (!zsdzi::usable(req, i, &wi) || zsub::isMissing(req->values[i])) continue;
      x[k] = req->values[i];
      w[k++] = wi;
    }
    // The running sum below needs the values in ascending order with their weights alongside; the
    // second sort runs when the first one returns nonzero.
    if (zsdzqsrt(x, w, 0, k - 1)) {
      zsdzisrt(x, w, 0, k - 1);
    }
    const double H = total / 2, tau = 1e-12;
    double cum = 0;
    int a = -1, b = -1;
    for (int i = 0; i < k; ++i) {
      cum += w[i];
      // The tolerance tau lets a running sum that equals half the weight up to rounding count as a
      // tie. Values 1, 2, 3, 4 with unit weights give H = 2, so a stops at value 2, b at value 3,
      // and c is 2.5. With 1, 2, 3 both stop at value 2.
      if (a < 0 && cum >= H * (1 - tau)) a = i;
      if (b < 0 && cum >= H * (1 + tau)) b = i;
    }
    if (a < 0) a = k - 1;
    if (b < 0) b = a;
    c = (x[a] + x[b]) / 2;
  }
  zsdzi::release(x, bytes);
  zsdzi::release(w, bytes);
  return c;
}

}  // namespace

// Finds the nearest seed and returns the number of coordinates used, or 0 when there is none, in
// which case index, dist and raw stay unset. Mode 1 rejects an observation with a missing
// coordinate, mode 0 does not look for them in the sum, and other modes skip them and rescale: a
// sum of 6 over 3 of 4 coordinates becomes 8.
int znear(double p, int missMode, int dim, int nseeds, const double *obs, const double *seeds, int *index,
          double *dist, double *raw) {
  int used = 0;
  for (int c = 0; c < dim; ++c) {
    if (zsub::isMissing(obs[c])) {
      if (missMode == 1) return 0;
    } else {
      ++used;
    }
  }
  if (missMode == 0) used = dim;
  if (used == 0) return 0;
  double best = zsub::kBig;
  int bestIndex = -1;
  for (int k = 0; k < nseeds; ++k) {
    const double *seed = seeds + static_cast<int64_t>(k) * dim;
    double sum = 0;
    bool stopped = false;
    for (int c = 0; c < dim; ++c) {
      if (missMode != 0 && zsub::isMissing(obs[c])) continue;
      const double d = std::fabs(obs[c] - seed[c]);
      if (p == 0)
        sum = std::fmax(sum, d);
      else if (p == 2)
        sum += d * d;
      else
        sum += std::pow(d, p);
      // Terms are not negative, so a partial sum that reaches the best one cannot win; on a tie
      // the earlier seed stays.
      if (sum >= best) {
        stopped = true;
        break;
      }
    }
    if (!stopped && sum < best) {
      best = sum;
      bestIndex = k;
    }
  }
  if (bestIndex < 0) return 0;
  // Coordinates left out for missing values: the sum is scaled up to the full dimension.
  if (missMode != 0 && missMode != 1 && p > 0 && used < dim) best *= static_cast<double>(dim) / used;
  *index = bestIndex;
  *raw = best;
  // The root is taken only for p > 1. For p < 1 dist therefore stays in units of |x|^p, which the
  // floor of F in zsdzlstp has to match.
  if (p == 2)
    *dist = std::sqrt(best);
  else if (p > 1)
    *dist = std::pow(best, 1 / p);
  else
    *dist = best;
  return used;
}

// Returns 1 for an observation that cannot serve as a seed and leaves seeds and nseeds alone;
// otherwise a free row takes a copy of it.
int zfast(int mode, int dim, int maxSeeds, double radius2, double weight, const double *obs, double *seeds,
          int *nseeds) {
  if (zsub::isMissing(weight) || !(weight > 0)) return 1;
  for (int c = 0; c < dim; ++c)
    if (zsub::isMissing(obs[c])) return 1;
  if (*nseeds >= maxSeeds) {
    // Full: with radius 0 (and mode 0) later observations change nothing.
    if (mode == 0 || radius2 <= 0) return 0;
  }
  if (*nseeds < maxSeeds) {
    for (int c = 0; c < dim; ++c) seeds[static_cast<int64_t>(*nseeds) * dim + c] = obs[c];
    ++*nseeds;
  }
  return 0;
}

int testconv(const ZlpConvergence *state, int kind) {
  if (kind == 1) return state->binFlag ? 1 : 0;
  // A small move proves nothing while the smoothing is still coarse, so these kinds must also have
  // reached the smallest step.
  if (kind == 4 || kind == 5)
    return state->relChange <= state->criterion && state->step <= state->stepLimit ? 1 : 0;
  return state->relChange <= state->criterion ? 1 : 0;
}

int zsdzlstp(ZsdzRequest *req) {
  const double miss = zsub::missing();
  LpSettings s = settings(req->tune);
  // Both results start as missing so that the early returns below leave no stale numbers.
  req->location = miss;
  req->scale = miss;
  const int nl = zsdzi::nameLen(req);
  const char *nt = zsdzi::nameText(req);
  // Seed: the first observation with a valid weight and a value.
  bool anyWeight = false;
  double seed = 0;
  int nseeds = 0;
  // Observations with a good weight but a missing value set anyWeight without ending the search,
  // which separates the two failures reported below.
  for (int i = 0; i < req->n && nseeds == 0; ++i) {
    double w;
    if (!zsdzi::usable(req, i, &w)) continue;
    anyWeight = true;
    zfast(0, 1, 1, 0.0, w, &req->values[i], &seed, &nseeds);
  }
  const bool seeded = nseeds > 0;
  if (!anyWeight) {
    xpslog("%*v has freq/weight that is either missing or nonpositive              on every observation. No cluster seeds can be selected.", nl, nt);
    return 108;
  }
  if (!seeded) {
    xpslog("All observations have missing values for VAR = %*v.", nl, nt);
    return 4;
  }
  // Scale factor of the convergence test; extremes.
  double sw = 0, sd = 0, lo = seed, hi = seed;
  for (int i = 0; i < req->n; ++i) {
    double w;
    if (!zsdzi::usable(req, i, &w) || zsub::isMissing(req->values[i])) continue;
    const double x = req->values[i];
    int k = 0;
    double dist = 0, raw = 0;
    if (!znear(s.p, 1, 1, 1, &x, &seed, &k, &dist, &raw)) continue;
    sw += w;
    sd += w * dist;
    if (x < lo) lo = x;
    if (x > hi) hi = x;
  }
  // F is the weighted mean distance from the seed and makes the convergence test independent of
  // the data's units. It is 1 when all distances are zero, to avoid a division by zero.
  double F = sw > 0 ? sd / sw : 0;
  if (zsub::isMissing(F) || F == 0) {
    F = 1;
  } else {
    // With crit = 0.0001 this floor keeps the smallest change asked for near 1.1e-16 of the seed,
    // about what a double can resolve.
    const double floor = 1.110223024625157e-12 * (s.p > 0 && s.p < 1 ? std::pow(std::fabs(seed), s.p) : std::fabs(seed));
    if (F < floor) F = floor;
  }
  const double start = s.kind == 5 ? 0.05 : (s.kind == 3 ? 0.01 * s.crit : 0.25);
  // For Newton e runs 0.05, 0.005, 0.0005, 0.00005, 0.000005 and then stays at e0 = 0.000001, so
  // convergence is possible from the sixth pass on.
  const double e0 = std::fmin(start, 0.01 * s.crit);
  double e = start;
  double c = seed;
  int status = 0;
  bool converged = false;
  double lastObjective = -1;
  int halvingsInRow = 0, halvings = 0;
  double accepted = c;
  for (int it = 1; it <= s.limit && !converged; ++it) {
    double newc = c;
    const double eps = e * F;
    if (s.kind == 2) {
      double a = 0, b = 0;
      for (int i = 0; i < req->n; ++i) {
        double w;
        if (!zsdzi::usable(req, i, &w) || zsub::isMissing(req->values[i])) continue;
        a += w * req->values[i];
        b += w;
      }
      newc = a / b;
    } else if (s.kind == 0) {
      newc = (lo + hi) / 2;
    } else if (s.kind == 1) {
      newc = weightedMedian(req, sw, &status);
      if (status) return status;
    } else {
      double gsum = 0, curv = 0, obj = 0, a = 0, b = 0;
      for (int i = 0; i < req->n; ++i) {
        double w;
        if (!zsdzi::usable(req, i, &w) || zsub::isMissing(req->values[i])) continue;
        const double d = req->values[i] - c;
        if (s.kind == 3 || s.kind == 4) {
          // The lower bound eps matters for p < 2, where the power is negative and a value equal
          // to the centre would get infinite weight.
          const double v = w * std::pow(std::fmax(eps, std::fabs(d)), s.p - 2);
          a += v * req->values[i];
          b += v;
          obj += w * std::pow(std::fabs(d), s.p);
        } else {
          const double u = d * d + eps;
          const double v = w * std::pow(u, s.p / 2 - 1);
          // gsum and curv are the slope and curvature of the smoothed objective without their
          // common factor p, which cancels in gsum / curv.
          gsum += v * d;
          curv += v * (u <= F * zsub::kSqrtEps ? 1 + (s.p - 2) : 1 + (s.p - 2) * d * d / u);
          obj += v * u;
          a += v * req->values[i];
          b += v;
        }
      }
      if (s.kind == 5) {
        // A rise of the objective sends the centre halfway back to the last accepted point, at
        // most three times in a row; the eleventh halving overall changes the method to
        // reweighting.
        if (lastObjective >= 0 && obj > lastObjective && halvingsInRow < 3) {
          newc = (c + accepted) / 2;
          ++halvingsInRow;
          if (++halvings > 10) s.kind = 4;
        } else {
          halvingsInRow = 0;
          accepted = c;
          lastObjective = obj;
          // For p < 1 the curvature can be zero or negative, and the reweighted mean then replaces
          // the Newton step.
          newc = curv > 0 ? c + gsum / curv : (b > 0 ? a / b : c);
        }
      } else if (s.kind == 3) {
        // The reweighted mean overshoots for p > 2 (it can swing ever wider); the step towards it
        // divided by p - 1 is the Newton step of the convex objective.
        newc = b > 0 ? c + (a / b - c) / (s.p - 1) : c;
      } else {
        newc = b > 0 ? a / b : c;
      }
    }
    ZlpConvergence cv{};
    cv.relChange = std::fabs(newc - c) / F;
    cv.criterion = s.crit;
    cv.step = e;  // kinds 4 and 5: the smoothing must have come down to its floor
    cv.stepLimit = e0;
    cv.binFlag = 1;  // kind 1: the weighted median point is exact
    c = newc;
    converged = testconv(&cv, s.kind) != 0;
    e = std::fmax(e0, e / 10);
    // Status 4 is only a warning here: location and scale are still computed from the last centre.
    if (!converged && it == s.limit && s.limit > 1) {
      xpslog("Iteration limit reached without convergence.");
      status = 4;
    }
    if (s.limit == 1) converged = true;
  }
  // Final location and scale of the cluster.
  const double p = s.p;
  const double eps = (p > 0 && p != 2) ? e0 : 0.0;
  double swp = 0, swpx = 0, swr = 0, D = 0;
  double mn = 0, mx = 0;
  bool first = true;
  for (int i = 0; i < req->n; ++i) {
    double w;
    if (!zsdzi::usable(req, i, &w) || zsub::isMissing(req->values[i])) continue;
    const double x = req->values[i], A = std::fabs(x - c);
    // For the max distance the centre is the mid-range and the scale half the range: values from 2
    // to 10 give 6 and 4.
    if (p == 0) {
      swr += w;
      if (first || x < mn) mn = x;
      if (first || x > mx) mx = x;
      first = false;
      continue;
    }
    double wp;
    if (p == 2)
      wp = w;
    else if (p < 2)
      wp = w * std::pow(std::fmax(eps * F, A), p - 2);
    else
      wp = w * std::pow(std::fmax(eps * F, A), p - 2) / (p - 1);
    swp += wp;
    swpx += wp * x;
    swr += w;
    D += p == 1 ? w * A : (p == 2 ? w * A * A : w * std::pow(A, p));
  }
  if (p == 0) {
    if (swr > 0) {
      req->location = (mx + mn) * 0.5;
      req->scale = std::fmax(0.0, (mx - mn) * 0.5);
    } else {
      req->scale = 0;
    }
    return status;
  }
  // The location is one more reweighted mean taken around c, while D above measures the deviations
  // from c itself.
  req->location = swp > 0 ? swpx / swp : miss;
  const double T = req->nobs > 0 ? req->nobs : (p != 2 ? swr : swp);
  const double d = zvardiv(req->vardef, swr, 1, T);
  if (d <= 0) {
    req->scale = miss;
  } else {
    double v = D / d;
    if (p == 2)
      v = std::sqrt(v);
    else if (p > 1)
      v = std::pow(v, 1 / p);
    // A scale this small against the location is rounding noise from equal values and is reported
    // as 0.
    if (!zsub::isMissing(req->location) && v < std::fabs(req->location) * zsub::kSqrtEps) v = 0;
    req->scale = v;
  }
  return status;
}
