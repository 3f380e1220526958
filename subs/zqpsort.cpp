// Several order statistics of an array at once by partial quicksort: only the parts of the
// array that hold a wanted position are partitioned further.
#include <cmath>
#include <cstring>

#include "subs/zsubs.h"

namespace {

// Keeps values, weights and records in step: a swap moves all three, so each value stays with its
// own weight and record during partitioning. Without weights each item counts as 1.0. buf must
// hold one record of width bytes.
template <class V>
struct Arrays {
  V *val;
  V *wt;
  char *rec;
  int64_t width;
  void *buf;
  void swap(int64_t i, int64_t j) {
    if (i == j) return;
    V t = val[i];
    val[i] = val[j];
    val[j] = t;
    if (wt) {
      t = wt[i];
      wt[i] = wt[j];
      wt[j] = t;
    }
    if (rec) {
      std::memcpy(buf, rec + i * width, width);
      std::memcpy(rec + i * width, rec + j * width, width);
      std::memcpy(rec + j * width, buf, width);
    }
  }
  double weight(int64_t i) const { return wt ? static_cast<double>(wt[i]) : 1.0; }
};

template <class V>
V median3(V a, V b, V c) {
  if (a < b) return (b < c) ? b : ((c > a) ? c : a);
  return (b > c) ? b : ((c < a) ? c : a);
}

// A slice lo..hi of the array still to be ordered and the targets tlo..thi that fall in it. before
// is the total weight of everything left of lo, so targets are compared without adding up the
// array again.
struct Range {
  int64_t lo, hi;
  int32_t tlo, thi;
  double before;
};

// Works from a stack of ranges. Short ranges are sorted and answered; longer ones are split around
// a pivot, and only the sides that still hold targets are kept. The caller's arrays are left
// partly reordered. Returns 0, or -1 for arguments it refuses, before anything has moved.
template <class V>
int select(int64_t n, V *values, V *weights, int32_t L, const double *pos, V *out, V *outNext,
           void *records, int64_t width, void *buffer) {
  // The negated comparisons also refuse NaN positions, and the loop below demands ascending order
  // because the targets of a partition are split as consecutive runs.
  if (n <= 0 || L <= 0 || !(pos[0] >= 0)) return -1;
  for (int32_t i = 0; i + 1 < L; i++)
    if (!(pos[i] <= pos[i + 1])) return -1;
  // The last position has no successor, so asking for outNext lowers the limit by one. With
  // weights a position is a cumulative weight, which n does not bound.
  if (!weights && pos[L - 1] > static_cast<double>(outNext ? n - 2 : n - 1)) return -1;
  // Records moved through no buffer would be written through a null pointer; left unmoved they
  // would no longer match their values: refused.
  if (records && (width < 0 || (width > 0 && !buffer))) return -1;
  Arrays<V> A{values, weights, static_cast<char *>(records), width, buffer};
  if (!records || width == 0) A.rec = nullptr;
  // Turns a zero-based position into the cumulative weight to reach: position 2 without weights
  // needs a count of 3, the third smallest value.
  auto target = [&](int32_t t) { return pos[t] + 1.0; };
  auto answer = [&](int32_t t, V v, V nv) {
    out[t] = v;
    if (outNext) outNext[t] = nv;
  };
  // Answers the targets of a sorted range.
  auto answerSorted = [&](const Range &r) {
    for (int32_t t = r.tlo; t <= r.thi; t++) {
      double T = target(t);
      if (!weights) {
        // With before = 4 and position 5, T is 6 and off is 1, the second item of a range that
        // starts at index 4.
        int64_t off = static_cast<int64_t>(std::floor(T - r.before)) - 1;
        if (off < 0) off = 0;
        if (off > r.hi - r.lo) off = r.hi - r.lo;
        int64_t i = r.lo + off;
        answer(t, values[i], i < r.hi ? values[i + 1] : values[i]);
      } else {
        double c = r.before;
        int64_t i = r.lo;
        for (; i <= r.hi; i++) {
          c += A.weight(i);
          if (c >= T) break;
        }
        // The target exceeds the total weight, so the largest value is the answer. This also
        // serves an empty upper range, where lo is hi + 1 and values[hi] is the last pivot.
        if (i > r.hi) {
          answer(t, values[r.hi], values[r.hi]);
        } else {
          // The successor differs only if the weight lands exactly on the target. With weights 2
          // and 3, T = 2 gives the first and second values, while T = 3 gives the second twice.
          answer(t, values[i], (c > T || i == r.hi) ? values[i] : values[i + 1]);
        }
      }
    }
  };
  // The stack holds at most floor(log2 L) + 1 ranges: of the two parts of a partitioned range
  // the one with more targets is pushed first and the other is handled next.
  constexpr int kStack = 32;
  Range stack[kStack];
  int sp = 0;
  stack[sp++] = Range{0, n - 1, 0, L - 1, 0.0};
  while (sp > 0) {
    Range r = stack[--sp];
    int64_t m = r.hi - r.lo + 1;
    if (m == 1) {
      for (int32_t t = r.tlo; t <= r.thi; t++) answer(t, values[r.lo], values[r.lo]);
      continue;
    }
    if (m <= 10) {
      for (int64_t i = r.lo + 1; i <= r.hi; i++)
        for (int64_t j = i; j > r.lo && values[j - 1] > values[j]; j--) A.swap(j, j - 1);
      answerSorted(r);
      continue;
    }
    V *k = values;
    int64_t lo = r.lo, hi = r.hi;
    V v;
    if (m <= 40) {
      v = median3(k[lo], k[lo + m / 2], k[hi]);
    } else {
      int64_t s = m / 8, q = m / 4, mid = lo + m / 2;
      v = median3(median3(k[lo], k[lo + s], k[lo + q]), median3(k[mid - s], k[mid], k[mid + s]),
                  median3(k[hi - q], k[hi - s], k[hi]));
    }
    // While scanning, lo..a-1 and d+1..hi hold values equal to the pivot, a..b-1 smaller ones and
    // c+1..d larger ones.
    int64_t a = lo, b = lo, c = hi, d = hi;
    for (;;) {
      while (b <= c && k[b] <= v) {
        if (k[b] == v) A.swap(a++, b);
        b++;
      }
      while (c >= b && k[c] >= v) {
        if (k[c] == v) A.swap(c, d--);
        c--;
      }
      if (b >= c) break;
      A.swap(b++, c--);
    }
    int64_t nBelow = b - a, nAbove = d - c;
    // Swaps the equal values from both ends into the middle, moving only the shorter of the two
    // adjoining blocks each time.
    int64_t s = std::min(a - lo, b - a);
    for (int64_t i = 0; i < s; i++) A.swap(lo + i, b - s + i);
    s = std::min(d - c, hi - d);
    for (int64_t i = 0; i < s; i++) A.swap(b + i, hi - s + 1 + i);
    int64_t belowHi = lo + nBelow - 1, aboveLo = hi - nAbove + 1;
    double wBelow = 0, wEqual = 0;
    for (int64_t i = lo; i <= belowHi; i++) wBelow += A.weight(i);
    for (int64_t i = belowHi + 1; i < aboveLo; i++) wEqual += A.weight(i);
    double Aw = r.before + wBelow, Bw = Aw + wEqual;
    int32_t bLo = r.tlo, bHi = r.tlo - 1, uLo = r.thi + 1, uHi = r.thi;
    // With 4 values below and 3 equal, Aw = 4 and Bw = 7: T = 4 takes the largest below and then
    // the pivot, T = 6 the pivot twice, T = 7 the pivot and the smallest above. Only T < 4 or T >
    // 7 needs more partitioning.
    for (int32_t t = r.tlo; t <= r.thi; t++) {
      double T = target(t);
      if (T < Aw) {
        bHi = t;
      } else if (T == Aw && nBelow > 0) {
        V mx = k[lo];
        for (int64_t i = lo + 1; i <= belowHi; i++)
          if (k[i] > mx) mx = k[i];
        answer(t, mx, v);
      } else if (T < Bw || (T == Aw)) {
        answer(t, v, v);
      } else if (T == Bw) {
        V mn = v;
        if (nAbove > 0) {
          mn = k[aboveLo];
          for (int64_t i = aboveLo + 1; i <= hi; i++)
            if (k[i] < mn) mn = k[i];
        }
        answer(t, v, mn);
      } else {
        if (uLo > t) uLo = t;
      }
    }
    Range parts[2];
    int np = 0;
    if (bHi >= bLo) {
      Range below{lo, belowHi, bLo, bHi, r.before};
      if (nBelow == 1) answerSorted(below); else parts[np++] = below;
    }
    if (uHi >= uLo) {
      Range above{aboveLo, hi, uLo, uHi, Bw};
      if (nAbove == 1) answerSorted(above); else parts[np++] = above;
    }
    if (np == 2 && (parts[0].thi - parts[0].tlo) < (parts[1].thi - parts[1].tlo)) {
      Range t = parts[0];
      parts[0] = parts[1];
      parts[1] = t;
    }
    for (int i = 0; i < np; i++) {
      if (sp >= kStack) return -1;
      stack[sp++] = parts[i];
    }
  }
  return 0;
}

}  // namespace

// For six values, position 2 with outNext yields both middle values.
int zqpsort(int64_t n, double *values, double *weights, int32_t count, const double *positions,
            double *out, double *outNext, void *records, int64_t width, void *buffer) {
  return select<double>(n, values, weights, count, positions, out, outNext, records, width,
                        buffer);
}

int zqpsorf(int64_t n, float *values, float *weights, int32_t count, const double *positions,
            float *out, float *outNext, void *records, int64_t width, void *buffer) {
  return select<float>(n, values, weights, count, positions, out, outNext, records, width,
                       buffer);
}
