// Variance divisor, the dispatcher of the standardisation estimators, the moment and quantile
// estimators with their sorts, and the one-step A-estimators.
#include "subs/zsdz.h"

#include <cmath>

#include "dsup/dsup.h"
#include "subs/zint.h"
#include "subs/zsdzint.h"
#include "subs/zsubs.h"

namespace zsdzi {

// Work memory comes from the global anchor's second pool, and a missing pool or a size of zero or
// less gives null. Callers therefore test the result and keep the byte count, which release passes
// on.
void *alloc(int64_t bytes) {
  VekPool *p = v_global_gcb_anchor ? v_global_gcb_anchor->second_pool : nullptr;
  if (!p || bytes <= 0) return nullptr;
  return vmalcp_handler(p, bytes, 0x2000);
}

// A null block is skipped, so error paths can release everything they tried to allocate, whether
// or not it was obtained.
void release(void *block, int64_t bytes) {
  VekPool *p = v_global_gcb_anchor ? v_global_gcb_anchor->second_pool : nullptr;
  if (p && block) vmfree_handler(p, block, bytes, 0);
}

// Sets *w only when it returns true. The negated comparison also turns away any NaN, and a weight
// exactly equal to ZSDZ_WMIN does not count.
bool usable(const ZsdzRequest *r, int i, double *w) {
  double v = r->weights ? r->weights[i] : 1.0;
  if (zsub::isMissing(v) || !(v > ZSDZ_WMIN)) return false;
  *w = v;
  return true;
}

void freqMessage(const ZsdzRequest *r) {
  xpslog("%*v has freq/weight that is either missing or      nonpositive on every observation.",
         static_cast<int>(r->name.curlen), r->name.data ? r->name.data : "");
}

}  // namespace zsdzi

using zsdzi::usable;

double zvardiv(const char *vardef, double count, double d, double weight) {
  double r;
  switch (vardef[1]) {
    case ' ':
    case '\0':
      r = count;
      break;
    case 'F':
      r = count - d;
      break;
    case 'D':
      r = weight - d;
      // A difference lost in rounding counts as no degrees of freedom. With weight 1 + 1e-13 and d
      // 1, the added term is about 1e-17, the sum is still 1, and the divisor becomes 0.
      if (d + (weight - d) * 0.0001 == d) r = 0.0;
      break;
    case 'E':
    case 'G':
      r = weight;
      break;
    default:
      xebug("ERROR: impossible vardef, was %8s.", vardef);
      xexit(9999, 0);
      return 0.0;
  }
  // A count below d, such as 0.5 with d 1, gives 0 instead of a negative divisor. Callers must
  // test for 0 before dividing.
  return r < 0.0 ? 0.0 : r;
}

int zstdize(ZsdzRequest *req) {
  // Method 0 is the identity transformation and never looks at the data.
  if (req->method == 0) {
    req->location = 0.0;
    req->scale = 1.0;
    return 0;
  }
  const double miss = zsub::missing();
  // Both results start as missing, so an estimator that returns early without setting them leaves
  // missing values and not those of an earlier request.
  req->location = miss;
  req->scale = miss;
  switch (req->method) {
    case 1: case 3: case 5: case 6:
      return zsdzmnt(req);
    case 2: case 7: case 8: case 9: case 10: case 11:
      return zsdzqntl(req);
    case 4:
      return zsdzeucl(req);
    case 12: case 13: case 17:
      return zsdzhub(req);
    case 14: case 15:
      return zsdzclus(req);
    case 16:
      return zsdzlstp(req);
    default:
      xpslog("Undefined standardization method detected");
      return 2000;
  }
}

// ---------------------------------------------------------------------------------------------
// Moments.

int zsdzgetm(ZsdzRequest *req, ZsdzMoments *m) {
  const double miss = zsub::missing();
  // Running totals over the values used: W is the weight, S the weighted sum, C the sum of squares
  // about the mean and U the sum of squares about zero.
  double W = 0, S = 0, C = 0, U = 0;
  int counted = 0, nonmiss = 0;
  for (int i = 0; i < req->n; ++i) {
    double w;
    if (!usable(req, i, &w)) continue;
    // Counted before the value is examined: usable weights on missing values alone give status 0
    // with missing moments, while 108 means that no weight was usable.
    ++counted;
    const double x = req->values[i];
    if (zsub::isMissing(x)) continue;
    const double W1 = W + w;
    S += w * x;
    const double dev = x - S / W1;
    // One-pass update of the squares about the mean. Because dev is taken from the mean that
    // already includes x, the factor is w * W1 / W. For values 1 and 3 with weight 1, the second
    // step has mean 2, dev 1 and factor 2, so C is 2, the same as 1 + 1. The first value adds
    // nothing, which also avoids dividing by W = 0.
    C += (W > 0 ? w * W1 / W : 0.0) * dev * dev;
    if (!zsub::isMissing(U)) {
      U += w * x * x;
      // The negated test catches infinity and NaN as well as a large sum. Once U is missing it
      // stays missing, but the mean and the corrected deviation are still computed.
      if (!(U <= zsub::kBig)) U = miss;
    }
    W = W1;
    ++nonmiss;
  }
  if (counted == 0) {
    zsdzi::freqMessage(req);
    return 108;
  }
  if (W > 0) {
    const double c = req->nobs > 0 ? req->nobs : W;
    // The same figure goes in as count and as weight, so DF and WDF both give 21 for a total
    // weight of 22. Method 5 measures deviations from zero and so loses no degree of freedom.
    const double d = zvardiv(req->vardef, c, req->method == 5 ? 0.0 : 1.0, c);
    // A divisor of 0, as from one observation under DF, yields variance 0 and not a division by
    // zero.
    double var = d > 1.491668147e-154 ? C / d : 0.0;
    double sd = var > 0 ? std::sqrt(var) : 0.0;
    const double mean = S / W;
    // A deviation that is negligible beside the mean is treated as rounding noise, so values near
    // 1e9 that differ by 1e-6 count as constant. The uncorrected deviation is not adjusted this
    // way.
    if (sd < std::fabs(mean) * zsub::kSqrtEps) sd = var = 0.0;
    double ustd;
    if (zsub::isMissing(U))
      ustd = miss;
    else
      ustd = (d > 1.491668147e-154 && U / d > 0) ? std::sqrt(U / d) : 0.0;
    m->mean = mean;
    m->std = sd;
    m->ustd = ustd;
    m->sum = S;
    m->var = var;
  } else {
    m->mean = m->std = m->ustd = m->sum = m->var = miss;
  }
  m->weight = W;
  m->count = nonmiss;
  return 0;
}

int zsdzmnt(ZsdzRequest *req) {
  ZsdzMoments m{};
  int st = zsdzgetm(req, &m);
  // With every value missing the status is 0, and location and scale keep what zstdize put there.
  if (st != 0 || !(m.weight > 0)) return st;
  switch (req->method) {
    case 1:
      req->location = m.mean;
      req->scale = 1.0;
      break;
    case 6:
      req->location = m.mean;
      req->scale = m.std;
      break;
    case 5:
      req->location = 0.0;
      req->scale = m.ustd;
      break;
    default:
      req->location = 0.0;
      req->scale = m.sum;
      break;
  }
  return 0;
}

// Weights multiply the squares: values 4, 1, 3, 2, 5 with weights 2, 4, 6, 2, 8 give 298, and the
// scale is its square root. A sum that grows too large makes the scale missing, while the location
// is still 0.
int zsdzeucl(ZsdzRequest *req) {
  const double miss = zsub::missing();
  double U = 0;
  int counted = 0, nonmiss = 0;
  for (int i = 0; i < req->n; ++i) {
    double w;
    if (!usable(req, i, &w)) continue;
    ++counted;
    const double x = req->values[i];
    if (zsub::isMissing(x)) continue;
    ++nonmiss;
    if (!zsub::isMissing(U)) {
      U += w * x * x;
      if (!(U <= zsub::kBig)) U = miss;
    }
  }
  if (counted == 0) {
    zsdzi::freqMessage(req);
    return 108;
  }
  req->location = 0.0;
  if (nonmiss == 0 || zsub::isMissing(U))
    req->scale = miss;
  else
    req->scale = U > 0 ? std::sqrt(U) : 0.0;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Sorts.

void zsdzisrt(double *a, double *c, int lo, int hi) {
  // Both bounds are inclusive, and a range of one or no elements is left alone. The strict
  // comparison below keeps equal values in their order, and companions move with their values.
  for (int i = lo + 1; i <= hi; ++i) {
    const double v = a[i];
    const double cv = c ? c[i] : 0.0;
    int j = i - 1;
    while (j >= lo && a[j] > v) {
      a[j + 1] = a[j];
      if (c) c[j + 1] = c[j];
      --j;
    }
    a[j + 1] = v;
    if (c) c[j + 1] = cv;
  }
}

namespace {

inline void swap2(double *a, double *c, int i, int j) {
  double t = a[i];
  a[i] = a[j];
  a[j] = t;
  if (c) {
    t = c[i];
    c[i] = c[j];
    c[j] = t;
  }
}

// Median of three at lo, lo+1, hi after the middle element went next to the first: the pivot
// ends at lo+1, with a[lo] <= pivot <= a[hi].
inline void medianOfThree(double *a, double *c, int lo, int hi) {
  // Besides choosing a pivot, these swaps place the values that stop the scans in partition, which
  // have no bounds test of their own: a[hi] stops the upward scan and the pivot at lo+1 the
  // downward one.
  swap2(a, c, (lo + hi) / 2, lo + 1);
  if (a[lo] > a[hi]) swap2(a, c, lo, hi);
  if (a[lo + 1] > a[hi]) swap2(a, c, lo + 1, hi);
  if (a[lo] > a[lo + 1]) swap2(a, c, lo, lo + 1);
}

// Partitions a[lo..hi] (at least 3 elements, pivot at lo+1 by medianOfThree); the pivot's final
// place.
inline int partition(double *a, double *c, int lo, int hi) {
  int i = lo + 1, j = hi;
  const double p = a[lo + 1];
  for (;;) {
    // Both scans stop at values equal to the pivot, so runs of ties are shared between the two
    // sides instead of all falling on one.
    do ++i; while (a[i] < p);
    do --j; while (a[j] > p);
    if (j < i) break;
    swap2(a, c, i, j);
  }
  // Here a[j] is not above the pivot, so the exchange leaves nothing larger on the left of j and
  // nothing smaller on the right.
  swap2(a, c, lo + 1, j);
  return j;
}

}  // namespace

int zsdzqsrt(double *a, double *c, int lo, int hi) {
  // Room for 32 waiting segments of two bounds each. Continuing with the smaller part at least
  // halves the segment at every push, so the depth stays within log2 of the length.
  int stack[64];
  int top = 0;
  for (;;) {
    if (hi - lo < 7) {
      zsdzisrt(a, c, lo, hi);
      if (top == 0) return 0;
      // Bounds are popped in the reverse of the order in which they were pushed.
      hi = stack[--top];
      lo = stack[--top];
      continue;
    }
    medianOfThree(a, c, lo, hi);
    const int j = partition(a, c, lo, hi);
    if (top + 2 > 64) return 1;
    // The larger part waits on the stack; the smaller is sorted next.
    if (hi - j >= j - lo) {
      stack[top++] = j + 1;
      stack[top++] = hi;
      hi = j - 1;
    } else {
      stack[top++] = lo;
      stack[top++] = j - 1;
      lo = j + 1;
    }
  }
}

// Works like quicksort but follows only segments that hold a target, so the values end up only
// partly ordered. Weights are rearranged along with their values, and callers must use both arrays
// in the new order.
int psort(double *a, int n, double total, double *w, const double *pos, int m, int weighted,
          int *out) {
  if (m <= 0) return 0;
  if (n == 1) {
    for (int k = 0; k < m; ++k) out[k] = 0;
    return 0;
  }
  if (weighted && !w) return 2;
  if (n <= 0) return 0;
  int s = 1;
  // Stack depth is the base-2 logarithm of the total, rounded up: 257 gives 9. The small
  // subtraction keeps an exact power of two from being pushed to the next integer by rounding. The
  // depth is enough when the total is at least n, as it is with weights of 1 or more.
  if (total >= 2) s = static_cast<int>(std::ceil(std::log2(total) - 1.110223024625157e-13));
  if (s < 1) s = 1;
  // Segment stacks: bounds and the range of targets; the cumulative weight before the segment.
  int *sLo = static_cast<int *>(zsdzi::alloc(4 * static_cast<int64_t>(s) * sizeof(int)));
  double *sBase = static_cast<double *>(zsdzi::alloc(static_cast<int64_t>(s) * sizeof(double)));
  if (!sLo || !sBase) {
    zsdzi::release(sLo, 4 * static_cast<int64_t>(s) * sizeof(int));
    zsdzi::release(sBase, static_cast<int64_t>(s) * sizeof(double));
    return 1;
  }
  int *sHi = sLo + s, *sT0 = sLo + 2 * s, *sT1 = sLo + 3 * s;
  double *c = weighted ? w : nullptr;
  int top = 0;
  int lo = 0, hi = n - 1, t0 = 0, t1 = m - 1;
  double base = 0.0;
  int status = 0;
  for (;;) {
    if (t0 <= t1) {
      if (hi - lo + 1 < 11) {
        zsdzisrt(a, c, lo, hi);
        for (int k = t0; k <= t1; ++k) {
          if (!weighted) {
            // Everything before lo is already no larger than this segment, so a sorted segment has
            // each position at its own index.
            out[k] = static_cast<int>(pos[k]);
          } else {
            double cum = base;
            int i = lo;
            // The scan stops at hi even if rounding leaves the cumulative weight short, so the
            // index stays inside the segment. For sorted values 1, 2, 3 with weights 2, 1, 1,
            // position 1 needs weight 2 and finds value 1; position 2 needs 3 and finds value 2.
            for (; i < hi; ++i) {
              cum += w[i];
              if (cum >= pos[k] + 1) break;
            }
            out[k] = i;
          }
        }
      } else {
        medianOfThree(a, c, lo, hi);
        const int j = partition(a, c, lo, hi);
        // Targets left of the pivot, at it, and right of it.
        double leftW = base;
        if (weighted)
          for (int i = lo; i < j; ++i) leftW += w[i];
        // Ascending positions fall into three consecutive runs, so one pass splits them. With the
        // pivot at 128, unweighted targets 0, 63, 128, 128, 200 send two left, settle two at once
        // and send one right.
        int k = t0;
        auto goesLeft = [&](int q) { return weighted ? pos[q] + 1 <= leftW : pos[q] < j; };
        auto atPivot = [&](int q) { return weighted ? pos[q] + 1 <= leftW + w[j] : pos[q] == j; };
        while (k <= t1 && goesLeft(k)) ++k;
        const int l1 = k - 1;
        while (k <= t1 && atPivot(k)) out[k++] = j;
        const int r0 = k;
        // The right part starts after the weight of the left part and the pivot. Unweighted
        // positions are absolute indexes and need no base.
        const double rightBase = weighted ? leftW + w[j] : 0.0;
        const bool leftHas = l1 >= t0, rightHas = r0 <= t1;
        if (leftHas && rightHas) {
          if (top >= s) {
            // Leaves the main loop with out only partly filled; the stacks are still released
            // below.
            status = 1;
            break;
          }
          // The larger part waits.
          if (j - lo > hi - j) {
            sLo[top] = lo; sHi[top] = j - 1; sT0[top] = t0; sT1[top] = l1; sBase[top] = base;
            ++top;
            lo = j + 1; t0 = r0; base = rightBase;
          } else {
            sLo[top] = j + 1; sHi[top] = hi; sT0[top] = r0; sT1[top] = t1; sBase[top] = rightBase;
            ++top;
            hi = j - 1; t1 = l1;
          }
          continue;
        }
        // A side without targets is dropped unsorted, which is the saving over a full sort.
        if (leftHas) {
          hi = j - 1;
          t1 = l1;
          continue;
        }
        if (rightHas) {
          lo = j + 1;
          t0 = r0;
          base = rightBase;
          continue;
        }
      }
    }
    if (top == 0) break;
    --top;
    lo = sLo[top]; hi = sHi[top]; t0 = sT0[top]; t1 = sT1[top]; base = sBase[top];
  }
  zsdzi::release(sLo, 4 * static_cast<int64_t>(s) * sizeof(int));
  zsdzi::release(sBase, static_cast<int64_t>(s) * sizeof(double));
  return status;
}

// ---------------------------------------------------------------------------------------------
// Quantiles.

namespace {

// The elements at ranks of definition-5 percentiles of probabilities p[0..np-1] (ascending).
int quantiles(const ZsdzRequest *req, double *x, double *w, int k, double N, const double *p,
              int np, double *q) {
  // Sized for at most three probabilities, each contributing a lower and an upper rank.
  double lo[3], hi[3], r[3], pos[6];
  int idx[6];
  for (int t = 0; t < np; ++t) {
    r[t] = zunifct(5, N, p[t], &lo[t], &hi[t]);
    pos[2 * t] = lo[t];
    pos[2 * t + 1] = hi[t];
  }
  if (req->sorted) {
    if (w) {
      // Sorted and weighted: ranks by cumulative weight.
      for (int t = 0; t < 2 * np; ++t) {
        // The sum restarts for each target, with the same stopping rule as in psort, so both paths
        // pick the same element.
        double cum = 0;
        int i = 0;
        for (; i < k - 1; ++i) {
          cum += w[i];
          if (cum >= pos[t] + 1) break;
        }
        idx[t] = i;
      }
    } else {
      for (int t = 0; t < 2 * np; ++t) idx[t] = static_cast<int>(pos[t]);
    }
  } else {
    const int st = psort(x, k, N, w, pos, 2 * np, w ? 1 : 0, idx);
    if (st == 1) {
      xpslog("not enough memory for stacks in psort");
      return 116;
    }
    if (st == 2) {
      xpslog("Frequencies array is not provided to psort");
      return 1012;
    }
  }
  for (int t = 0; t < np; ++t) {
    const double a = x[idx[2 * t]], b = x[idx[2 * t + 1]];
    // When one rank decides, its value is returned exactly, without arithmetic. Otherwise the two
    // are blended: for 1, 2, 3, 4 the quartiles are 1.5 and 3.5.
    if (lo[t] >= hi[t] || r[t] == 0)
      q[t] = a;
    else if (r[t] == 1)
      q[t] = b;
    else
      q[t] = (1 - r[t]) * a + r[t] * b;
  }
  return 0;
}

}  // namespace

// Works on compact copies of the usable observations, because selection reorders its arrays and
// the request's values must stay as they are.
int zsdzqntl(ZsdzRequest *req) {
  const int n = req->n;
  // At least one element is requested, so an empty request reaches the 108 message instead of
  // being reported as out of memory.
  const int64_t bytes = static_cast<int64_t>(n > 0 ? n : 1) * sizeof(double);
  double *x = static_cast<double *>(zsdzi::alloc(bytes));
  double *w = req->weights ? static_cast<double *>(zsdzi::alloc(bytes)) : nullptr;
  auto done = [&](int st) {
    zsdzi::release(x, bytes);
    zsdzi::release(w, bytes);
    return st;
  };
  if (!x || (req->weights && !w)) {
    xpslog("not enough memory in zsdzqntl");
    return done(116);
  }
  int counted = 0, k = 0;
  double mx = 0, mn = 0, wmin = 0;
  for (int i = 0; i < n; ++i) {
    double wi;
    if (!usable(req, i, &wi)) continue;
    ++counted;
    const double v = req->values[i];
    if (zsub::isMissing(v)) continue;
    if (k == 0 || v > mx) mx = v;
    if (k == 0 || v < mn) mn = v;
    if (k == 0 || wi < wmin) wmin = wi;
    x[k] = v;
    if (w) w[k] = wi;
    ++k;
  }
  if (counted == 0) {
    zsdzi::freqMessage(req);
    return done(108);
  }
  if (k == 0) {
    xpslog("All observations have missing values for VAR= %*v.", static_cast<int>(req->name.curlen),
           req->name.data ? req->name.data : "");
    return done(4);
  }
  const double maxabs = std::fmax(std::fabs(mx), std::fabs(mn));
  double N = k;
  if (w) {
    N = 0;
    for (int i = 0; i < k; ++i) {
      // Only ratios of weights matter here, so the smallest becomes 1: weights 2, 4, 6, 2, 8 turn
      // into 1, 2, 3, 1, 4 with N 11. N is then never below k, which psort's stack size relies on.
      // The divisor is positive because usable admitted it.
      w[i] /= wmin;
      N += w[i];
    }
  }
  const int m = req->method;
  double q[3] = {0, 0, 0}, mad = 0;
  // The other methods need only the extremes gathered above and skip the selection.
  if (m == 2 || m == 10 || m == 11) {
    static const double probs[3] = {0.25, 0.5, 0.75};
    int st = quantiles(req, x, w, k, N, probs, 3, q);
    if (st) return done(st);
    if (m == 11) {
      // The first selection moved weights with values, so each deviation still sits beside its own
      // weight. For 5, 5, 5, 9 the deviations from 5 are 0, 0, 0, 4 and their median is 0.
      for (int i = 0; i < k; ++i) x[i] = std::fabs(x[i] - q[1]);
      // The deviations no longer ascend: select among them.
      const int16_t sorted = req->sorted;
      req->sorted = 0;
      static const double half[1] = {0.5};
      st = quantiles(req, x, w, k, N, half, 1, &mad);
      // Restored before the status is tested, so the caller's flag survives a failure too.
      req->sorted = sorted;
      if (st) return done(st);
    }
  }
  switch (m) {
    case 2: req->location = q[1]; req->scale = 1.0; break;
    case 7: req->location = mn; req->scale = mx - mn; break;
    case 8: req->location = (mx + mn) * 0.5; req->scale = (mx - mn) * 0.5; break;
    case 9: req->location = 0.0; req->scale = maxabs; break;
    case 10: req->location = q[1]; req->scale = q[2] - q[0]; break;
    case 11: req->location = q[1]; req->scale = mad; break;
    default: break;
  }
  return done(0);
}
