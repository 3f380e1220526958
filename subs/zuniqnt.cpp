// Sample percentiles by definition number, the mode, and normal-theory and distribution-free
// confidence limits of percentiles; distribution-free limits of quantiles by binomial coverage.
#include <cmath>

#include "subs/zint.h"
#include "subs/zsubs.h"

namespace {

// From 2^52 up a double has no fraction, so it is returned as it is.
double floorFast(double x) { return std::fabs(x) >= 4503599627370496.0 ? x : std::floor(x); }

// P(Y <= k - 1) for Y ~ Binomial(n, p); 3 when the incomplete beta fails.
int binomBelow(double k, double n, double p, double *out) {
  // Both ends are settled before the call, where a beta parameter would be zero or negative. In
  // between, n = 2, p = 0.5, k = 1 gives 0.25, the chance of no success.
  if (k <= 0) {
    *out = 0.0;
    return 0;
  }
  if (k >= n + 1) {
    *out = 1.0;
    return 0;
  }
  double I, d;
  if (zibeta(1.0 - p, n - k + 1.0, k, &I, &d) != 0) return 3;
  *out = I;
  return 0;
}

}  // namespace

// Gives two 0-based positions and returns the weight of the upper one: the percentile is (1 - w) *
// x[lower] + w * x[upper]. Definition 6 instead gives the band around n * p that counts as equal
// to it.
double zunifct(int def, double n, double p, double *lower, double *upper) {
  double fuzz = std::fmin(n * 1.110223024625157e-13, 1e-06);
  double np = n * p, lo, hi, w;
  switch (def) {
    case 1: {
      double j = floorFast(np + fuzz);
      lo = j;
      hi = j + 1;
      w = np - j;
      // The fuzz can put j just above np and w just below 0, which is cleared here. For n = 10, p
      // = 0.25, np is 2.5 and w 0.5: halfway between the 2nd and 3rd values.
      if (w <= fuzz) w = 0.0;
      break;
    }
    case 2: {
      double f = floorFast(np);
      double r;
      // A tie goes to the even rank: 2.5 gives 2 and 3.5 gives 4.
      if (std::fabs((np - f) - 0.5) <= fuzz)
        r = (std::fmod(np, 2.0) < 1.0) ? f : f + 1.0;
      else
        r = floorFast(np + 0.5);
      lo = hi = r;
      w = 0.0;
      break;
    }
    case 3: {
      double j = floorFast(np + fuzz);
      lo = j;
      hi = j + 1;
      w = (np - j <= fuzz) ? 0.0 : 1.0;
      break;
    }
    case 4: {
      double np1 = (n + 1.0) * p;
      double j = floorFast(np1 + fuzz);
      lo = j;
      hi = j + 1;
      w = np1 - j;
      if (w <= fuzz) w = 0.0;
      break;
    }
    case 6:
      *lower = np - fuzz;
      *upper = np + fuzz;
      return 0.5;
    default: {  // 5, and any other number
      double j = floorFast(np + fuzz);
      lo = j;
      hi = j + 1;
      // A whole np averages two neighbours: n = 4, p = 0.5 gives the mean of the 2nd and 3rd
      // values.
      w = (np - j <= fuzz) ? 0.5 : 1.0;
      break;
    }
  }
  // Ranks become positions held within 0 and n - 1, so p = 0 gives the first value and p = 1 the
  // last.
  lo = std::fmin(lo, n) - 1.0;
  hi = std::fmin(hi, n) - 1.0;
  *lower = lo < 0 ? 0.0 : lo;
  *upper = hi < 0 ? 0.0 : hi;
  return w;
}

// Returns 0 when the target is met, 1 when it is not, 2 for bad arguments or no coverage, and 3
// when the incomplete beta fails. Status 1 carries the coverage reached, or a missing one if the
// starting ranks lie outside 1 to n.
int zdfciqt(int type, double n, double alpha, double p, double *lowerRank, double *upperRank,
            double *coverage) {
  double miss = zsub::missing();
  *lowerRank = *upperRank = *coverage = miss;
  if (n < 2 || !(alpha > 0) || alpha > 0.5 || !(p > 0) || !(p < 1) || type < 1 || type > 4)
    return 2;
  const double eps = 1.110223024625157e-13;
  double j = std::floor(n * p + eps), d = n * p - j, target = 1.0 - alpha;
  double l0, u0;
  if (d <= eps) {
    l0 = j;
    u0 = j + 1;
  } else if (std::fabs(d - 0.5) <= eps) {
    // For n = 21, p = 0.5, n * p is 10.5 and both ranks start at 11, the median.
    if (type == 1) {
      l0 = u0 = j + 1;
    } else {
      l0 = std::fmin(n - 1, j + 1);
      u0 = std::fmax(2.0, j + 1);
    }
  } else if (d < 0.5) {
    if (type == 1) {
      l0 = j;
      u0 = j + 1;
    } else {
      l0 = std::fmax(1.0, j);
      u0 = l0 + 1;
    }
  } else {
    if (type == 1) {
      l0 = j + 1;
      u0 = j + 2;
    } else {
      l0 = std::fmin(n - 1, j + 1);
      u0 = l0 + 1;
    }
  }
  double Fl, Fu;
  // Lowers the lower rank from l0 until the coverage F(top) - F(l) reaches the target.
  auto lowerDown = [&](double top) {
    double Ft;
    if (binomBelow(top, n, p, &Ft) != 0) return 3;
    double l = l0;
    for (;;) {
      if (binomBelow(l, n, p, &Fl) != 0) return 3;
      double cov = Ft - Fl;
      if (cov >= target) {
        *lowerRank = l;
        *coverage = cov;
        return 0;
      }
      // Each step down adds coverage, and rank 1 is the last to try; what it reaches is reported
      // with status 1.
      if (l - 1 < 1 - eps) {
        *lowerRank = 1.0;
        *coverage = cov;
        return 1;
      }
      l -= 1;
    }
  };
  auto raiseUp = [&](double bottom) {
    double Fb;
    if (binomBelow(bottom, n, p, &Fb) != 0) return 3;
    double u = u0;
    for (;;) {
      if (binomBelow(u, n, p, &Fu) != 0) return 3;
      double cov = Fu - Fb;
      if (cov >= target) {
        *upperRank = u;
        *coverage = cov;
        return 0;
      }
      if (u + 1 > n + eps) {
        *upperRank = n;
        *coverage = cov;
        return 1;
      }
      u += 1;
    }
  };
  if (type == 3) {
    *upperRank = n;
    return lowerDown(n + 1);  // F(n + 1) = 1: coverage 1 - P(Y <= l - 1)
  }
  if (type == 4) {
    *lowerRank = 1;
    return raiseUp(0);  // F(0) = 0: coverage P(Y <= u - 1)
  }
  if (type == 2) {
    // One end is fixed at its extreme. With n = 10, p = 0.9 the coverage cannot pass F(10) = 1 -
    // 0.9^10, about 0.651, so a target of 0.95 gives status 1.
    if (p > 0.5) {
      *upperRank = n;
      return lowerDown(n);
    }
    *lowerRank = 1;
    return raiseUp(1);
  }
  // Type 1: grown about the estimate.
  if (l0 < 1 || u0 > n) return 1;
  double bestL = 0, bestU = 0, bestC = -1;
  // Each round tries the pair and the pair widened by one rank on either side. For n = 10, p =
  // 0.5, alpha = 0.05 it starts at (5, 6), and round k = 3 returns (2, 9) with coverage 0.979.
  for (double k = 0;; k += 1) {
    double l = l0 - k, u = u0 + k;
    double cand[3][2];
    int nc = 0;
    cand[nc][0] = l;
    cand[nc++][1] = u;
    bool upOk = (u + 1 <= n + eps), downOk = (l - 1 >= 1 - eps);
    if (upOk) {
      cand[nc][0] = l;
      cand[nc++][1] = u + 1;
    }
    if (downOk) {
      cand[nc][0] = l - 1;
      cand[nc++][1] = u;
    }
    double hitL = 0, hitU = 0, hitC = -1, stepL = 0, stepU = 0, stepC = -1;
    for (int i = 0; i < nc; i++) {
      double a, b;
      if (binomBelow(cand[i][1], n, p, &b) != 0 || binomBelow(cand[i][0], n, p, &a) != 0)
        return 3;
      double cov = b - a;
      // The least coverage that meets the target wins; the margin keeps the earlier pair on a tie.
      if (cov >= target && (hitC < 0 || cov < hitC - eps)) {
        hitL = cand[i][0];
        hitU = cand[i][1];
        hitC = cov;
      }
      if (cov > stepC) {
        stepL = cand[i][0];
        stepU = cand[i][1];
        stepC = cov;
      }
    }
    if (hitC >= 0) {
      *lowerRank = hitL;
      *upperRank = hitU;
      *coverage = hitC;
      return 0;
    }
    bestL = stepL;
    bestU = stepU;
    bestC = stepC;
    // Growth ends once a side has no rank left. For n = 5, p = 0.5, alpha = 0.05 that is at (1,
    // 5), with coverage 0.9375 and status 1.
    if (!(upOk && downOk)) break;
  }
  if (!(bestC > 0)) return 2;
  *lowerRank = bestL;
  *upperRank = bestU;
  *coverage = bestC;
  return 1;
}

// Falls back on zlogtnc when zqtnc fails. q is written even if both fail, so callers must test the
// status.
int zuniqnc(double p, double df, double ncp, double *q) {
  if (zqtnc(p, df, ncp, q) == 0) return 0;
  ZdistT r{};
  r.flags = 4;
  r.prob = p;
  r.df = df;
  r.ncp = ncp;
  r.tolerance = 1e-14;
  int st = zlogtnc(&r);
  *q = r.x;
  return st;
}

int zuniqnt(void *, int def, const ZuniStats *stats, ZuniValueNode *head, void *, void *,
            ZuniRequest *req) {
  double miss = zsub::missing();
  // Step 1: the mode.
  if (req->modeFlag) {
    int64_t count = 0, largest = 0, sharing = 0;
    double modeValue = miss;
    ZuniValueNode *prev = nullptr, *last = nullptr;
    for (ZuniValueNode *nd = head; nd; nd = nd->next) {
      // The back links are set only on this pass, so they depend on the mode being asked for.
      nd->prev = prev;
      prev = nd;
      last = nd;
      count++;
      // The strict test keeps the first of several modes: 1, 2, 2, 3, 3 gives mode 2 and a mode
      // count of 2.
      if (nd->freq > largest) {
        largest = nd->freq;
        sharing = 1;
        modeValue = nd->value;
      } else if (nd->freq == largest) {
        sharing++;
      }
    }
    req->lastNode = last;
    req->distinct = count;
    req->largestFreq = largest;
    // Several values seen once each have no mode, but a lone value seen once is its own mode.
    if (largest == 0 || (largest == 1 && count > 1)) {
      req->modeCount = 0;
      req->modeValue = miss;
    } else {
      req->modeCount = sharing;
      req->modeValue = modeValue;
    }
  }
  // The walks below only move forward, so this must yield the probabilities in ascending order;
  // without an order array they must already be sorted.
  auto slot = [&](int64_t i) { return req->order ? req->order[i] : i; };
  if (def == 6) {
    if (zsub::isMissing(stats->weight)) return 0;
    double W = stats->weight;
    double fuzz = std::fmin(W * 1.110223024625157e-13, 1e-06);
    ZuniValueNode *nd = head;
    double cum = 0.0;
    bool ended = false;
    double lastValue = miss;
    for (int64_t i = 0; i < req->count; i++) {
      int64_t k = slot(i);
      double t = W * req->probs[k];
      if (ended) {
        req->pctl[k] = lastValue;
        continue;
      }
      for (;;) {
        if (!nd) {
          ended = true;
          req->pctl[k] = lastValue;
          break;
        }
        double c = cum + *nd->weight;
        lastValue = nd->value;
        // The target falls on a boundary, so the value is averaged with the next one of positive
        // weight. Values 10, 20, 30 with weights 1, 1, 2 give 25 at p = 0.5.
        if (c >= t - fuzz && c <= t + fuzz) {
          ZuniValueNode *nx = nd->next;
          while (nx && !(*nx->weight > 0)) nx = nx->next;
          req->pctl[k] = nx ? (nd->value + nx->value) / 2.0 : nd->value;
          break;
        }
        if (c > t + fuzz) {
          req->pctl[k] = nd->value;
          break;
        }
        cum = c;
        nd = nd->next;
      }
    }
    return 0;
  }
  double n = stats->n;
  // Step 3: definitions 1 to 5, one walk over the list.
  {
    ZuniValueNode *nd = head;
    double cumBefore = 0.0;  // frequencies before nd
    auto valueAt = [&](double pos) {  // 0-based position, moving forward only
      while (nd && cumBefore + static_cast<double>(nd->freq) <= pos) {
        cumBefore += static_cast<double>(nd->freq);
        if (!nd->next) break;
        nd = nd->next;
      }
      return nd ? nd->value : miss;
    };
    for (int64_t i = 0; i < req->count; i++) {
      int64_t k = slot(i);
      double lo, hi;
      double w = zunifct(def, n, req->probs[k], &lo, &hi);
      double vl = valueAt(lo);
      // The next lower position may precede this upper one, so the walk is set back afterwards.
      // Under definition 1 with n = 10, p = 0.25 uses positions 1 and 2, and p = 0.26 needs 1
      // again.
      ZuniValueNode *keep = nd;
      double keepCum = cumBefore;
      double vh = valueAt(hi);
      nd = keep;
      cumBefore = keepCum;
      req->pctl[k] = (1.0 - w) * vl + w * vh;
    }
  }
  auto orderStat = [&](double rank) {  // 1-based rank
    double c = 0.0;
    for (ZuniValueNode *nd = head; nd; nd = nd->next) {
      c += static_cast<double>(nd->freq);
      if (c >= rank) return nd->value;
    }
    return miss;
  };
  int64_t cnt = req->count;
  // Step 4: normal-theory limits.
  if (req->normalKind != 0 && n > 1) {
    double a1 = (req->normalKind == 3) ? req->normalAlpha / 2.0 : req->normalAlpha;
    double rn = std::sqrt(n);
    for (int64_t i = 0; i < cnt; i++) {
      double p = req->probs[i];
      // Limits are stored in reverse order of the probabilities: of three, the first goes to slot
      // 2.
      int64_t at = cnt - 1 - i;
      double delta, tlo, thi;
      // Below the median the problem is mirrored: the noncentrality is taken for 1 - p and the
      // offsets are subtracted, so the upper t quantile gives the lower limit.
      bool low = p < 0.5;
      delta = low ? zprobit(1.0 - p) * rn : (p == 0.5 ? 0.0 : zprobit(p) * rn);
      int s1 = zuniqnc(1.0 - a1, n - 1.0, delta, &thi);
      int s2 = zuniqnc(a1, n - 1.0, delta, &tlo);
      double lower, upper;
      if (low) {
        lower = stats->mean - stats->stdDev * thi / rn;
        upper = stats->mean - stats->stdDev * tlo / rn;
      } else {
        lower = stats->mean + stats->stdDev * tlo / rn;
        upper = stats->mean + stats->stdDev * thi / rn;
      }
      // Each limit depends on the status of its own quantile; a failed one leaves its slot as it
      // was.
      bool lowerOk = low ? s1 == 0 : s2 == 0, upperOk = low ? s2 == 0 : s1 == 0;
      if ((req->normalKind == 1 || req->normalKind == 3) && lowerOk) req->normalLower[at] = lower;
      if ((req->normalKind == 2 || req->normalKind == 3) && upperOk) req->normalUpper[at] = upper;
    }
  }
  // Step 5: distribution-free limits.
  if (req->dfKind != 0 && n > 1) {
    int type = (req->dfKind == 1) ? 3 : (req->dfKind == 2 ? 4 : 1);
    for (int64_t i = 0; i < cnt; i++) {
      int64_t at = cnt - 1 - i;
      double lr, ur, cov;
      int st = zdfciqt(type, n, req->dfAlpha, req->probs[i], &lr, &ur, &cov);
      // When the two-sided search misses the target, kind 5 tries again with one end fixed at its
      // extreme rank.
      if (req->dfKind == 5 && st == 1) st = zdfciqt(2, n, req->dfAlpha, req->probs[i], &lr, &ur, &cov);
      // Status 1 still stores its ranks, with the lower coverage reached; skipped entries keep
      // what their slots held.
      if (st > 1 || zsub::isMissing(cov)) continue;
      req->dfLowerRank[at] = lr;
      req->dfUpperRank[at] = ur;
      req->coverage[at] = 100.0 * cov;
      int kind = req->dfKind;
      req->dfLowerValue[at] = (kind == 1 || kind == 4 || kind == 5) ? orderStat(lr) : miss;
      req->dfUpperValue[at] = (kind == 2 || kind == 4 || kind == 5) ? orderStat(ur) : miss;
    }
  }
  return 0;
}
