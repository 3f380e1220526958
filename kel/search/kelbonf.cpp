// Bonferroni multipliers: the number of ways to group c levels into b branches, kept as
// -log10(count).  Nominal inputs: Stirling numbers of the second kind; ordinal and interval inputs:
// binomial counts; and the whole-search counts of both.
//
// A Stirling number is declared too large when a term of its alternating sum,
// c ln(b-m) - ln((b-m)!) - ln(m!), reaches the logarithm of the largest double.  Below that bound
// the number itself is formed by the recurrence S(n,k) = k S(n-1,k) + S(n-1,k-1), which adds only
// positive values: the alternating sum loses every digit once its largest term outgrows the result
// by 2^53 (S(60,58) from terms near 1e27), and can even come out negative.
#define DSUP_MODULE "kelbonf"
#include <cfloat>
#include <algorithm>
#include <cmath>

#include "kel/search/kelsearch.h"

namespace {

constexpr double TRIANGLE_BOUND = 8.988465674311578e+307;  // 2^1023
constexpr int RECURRENCE_ROOM = 512;  // enough below the overflow bound (see kel_bonf_inner_nom)

inline double ln_fact(const double *lf, int n) { return n < 2 ? 0.0 : lf[n - 2]; }

void fill_log_factorials(double *work, int count) {
  double s = 0;
  for (int i = 0; i < count; ++i) {
    s += std::log(static_cast<double>(i + 2));
    work[i] = s;
  }
}

// S(c, b) by the recurrence, for 1 <= b <= c, in a row of b entries or in the c-b+1 diagonals
// S(n, n-d), whichever is shorter.  Gives -1 when neither fits the room.
double stirling2(int c, int b) {
  double row[RECURRENCE_ROOM + 1];
  if (b <= RECURRENCE_ROOM) {
    for (int k = 0; k <= b; ++k) row[k] = 0;
    row[1] = 1;  // n = 1
    for (int n = 2; n <= c; ++n)
      for (int k = n < b ? n : b; k >= 2; --k) row[k] = k * row[k] + row[k - 1];
    return row[b];
  }
  int D = c - b + 1;
  if (D > RECURRENCE_ROOM) return -1;
  for (int d = 0; d < D; ++d) row[d] = 0;
  row[0] = 1;  // S(1,1)
  for (int n = 2; n <= c; ++n)
    for (int d = D - 1; d >= 1; --d) row[d] = n - d >= 1 ? (n - d) * row[d - 1] + row[d] : 0.0;
  return row[D - 1];
}

double clip(double v) { return v > 0 ? 0.0 : v; }

// log10 n! by Stirling's series.
double log10_fact_series(double n) {
  const double log10e = std::log10(2.718281828459045);
  return (n + 0.5) * std::log10(n) + (1.0 / (12.0 * n) - n - 1.0 / (360.0 * n * n * n)) * log10e +
         std::log10(2.5066282746310007);
}

}  // namespace

int kel_bonf_inner_nom(int32_t b, int32_t c, const double *log_factorials, double *out) {
  *out = 0;
  if (b < 1) return 0;
  double sum = 0;
  for (int m = 0; m < b; ++m) {
    double t = c * std::log(static_cast<double>(b - m)) - ln_fact(log_factorials, b - m) -
               ln_fact(log_factorials, m);
    if (t >= KEL_LOG_DBL_MAX) {
      *out = DBL_MAX;
      return 1;
    }
    sum += (m % 2 ? -1.0 : 1.0) * std::exp(t);
  }
  if (b > c) return 0;  // no grouping of c levels into more than c blocks
  // Below the bound every term is under e^709.78, so b and c-b+1 cannot both pass the room
  // (that would need a term above e^3700); the alternating sum stays as a last resort.
  double s = stirling2(c, b);
  *out = s >= 0 ? s : sum;
  return 0;
}

int kel807(int32_t c, int32_t bmax, double *work, double *out) {
  if (c < 2) return DSUP_RAISE(388);
  if (bmax > c) {
    for (int b = c + 1; b <= bmax; ++b) out[b - 2] = work[b - 2] = DBL_MAX;
    bmax = c;
  }
  if (bmax < 2) return 0;
  fill_log_factorials(work, bmax - 1);
  for (int b = 2; b <= bmax; ++b) {
    double S = 0;
    if (kel_bonf_inner_nom(b, c, work, &S) != 0) {
      for (int k = b; k <= bmax; ++k) out[k - 2] = KEL_NOT_SET;
      return 1;
    }
    out[b - 2] = clip(-std::log10(S));
  }
  return 0;
}

int kel809(int32_t c, int32_t bmax, int32_t has_missing, double *out) {
  if (c < 2) return DSUP_RAISE(388);
  int end = bmax;
  if (bmax >= c) {
    out[c - 2] = 0;
    for (int b = c + 1; b <= bmax; ++b) out[b - 2] = -DBL_MAX;
    end = c - 1;
    if (end < 2) return 0;
  }
  if (end == 2) {
    out[0] = clip(-std::log10(c - 1.0));
  } else if (end > 2) {
    const int h = std::min((c + 1) / 2, end - 1);
    // Row n of the triangle, entries C(n,1) .. C(n,h) in out[0 .. h-1], from row 2 to row c-1;
    // an entry whose summands reach the bound stops being built, with every entry after it.
    for (int k = 1; k <= h; ++k) out[k - 1] = k == 1 ? 2.0 : (k == 2 ? 1.0 : 0.0);
    int built = h;
    for (int n = 3; n <= c - 1 && built > 0; ++n) {
      for (int k = 1; k <= built; ++k) {
        double left = k == 1 ? 1.0 : out[k - 2];
        if (out[k - 1] >= TRIANGLE_BOUND || left >= TRIANGLE_BOUND) {
          built = k - 1;
          break;
        }
      }
      for (int k = built; k >= 1; --k) out[k - 1] += k == 1 ? 1.0 : out[k - 2];
    }
    for (int k = 1; k <= built; ++k) out[k - 1] = clip(-std::log10(out[k - 1]));
    const double lc = log10_fact_series(c - 1.0);
    for (int k = built + 1; k <= h; ++k)
      out[k - 1] = clip(-(lc - log10_fact_series(k) - log10_fact_series(c - 1.0 - k)));
    for (int b = h + 2; b <= end; ++b) out[b - 2] = out[c + 1 - b - 2];
  }
  if (has_missing)
    for (int b = 2; b <= end; ++b) out[b - 2] -= std::log10((b - 1.0 + b * (c - static_cast<double>(b))) / (c - 1.0));
  return 0;
}

int kel806(int32_t c, int32_t, double *work, double *out) {
  double D = 0;
  if (c >= 3) {
    fill_log_factorials(work, c - 2);
    for (int j = 2; j <= c - 1; ++j) {
      double s = 0;
      if (kel_bonf_inner_nom(j, j + 1, work, &s) != 0) {
        *out = -DBL_MAX;
        return 1;
      }
      D += s;
    }
  }
  *out = -std::log10(D + 1);
  return 0;
}

int kel808(int32_t c, double *out, double *out2) {
  double D = c >= 3 ? (static_cast<double>(c) - 1) * c / 2 - 1 : 0.0;
  if (out) *out = -std::log10(D + 1);
  if (out2) *out2 = -std::log10(D + c + 1);
  return 0;
}
