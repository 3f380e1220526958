// Matrix kit on packed triangular and symmetric matrices, dense row-major matrices and strided
// vectors, with the vector kernels it runs on.
#include <cmath>

#include "subs/zsubs.h"

namespace {

// Row i of the packed lower triangle starts at i(i+1)/2, so element (2, 1) sits at 3 + 1 = 4.
inline int64_t P(int64_t i, int64_t j) { return i * (i + 1) / 2 + j; }  // j <= i
inline double sym(const double *S, int64_t i, int64_t j) { return i >= j ? S[P(i, j)] : S[P(j, i)]; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Vector kernels.
double zinner(const double *x, const double *y, int64_t n) {
  double s = 0.0;
  for (int64_t i = 0; i < n; i++) s += x[i] * y[i];
  return s;
}
double zvdotj1(const double *x, int64_t sx, const double *y, int64_t n) {
  double s = 0.0;
  for (int64_t i = 0; i < n; i++) s += x[i * sx] * y[i];
  return s;
}
// Row i is contiguous up to the diagonal, so that part goes to zinner; the rest of the row is read
// by symmetry down column i, where the packed step grows with k.
double zvdots1(const double *S, int64_t i, const double *x, int64_t n) {
  double s = zinner(S + P(i, 0), x, i + 1 < n ? i + 1 : n);
  for (int64_t k = i + 1; k < n; k++) s += S[P(k, i)] * x[k];
  return s;
}
double zvdotsj(const double *S, int64_t j, const double *x, int64_t sx, int64_t n) {
  double s = 0.0;
  for (int64_t k = 0; k < n; k++) s += sym(S, k, j) * x[k * sx];
  return s;
}
double zvdotss(const double *A, int64_t i, const double *B, int64_t j, int64_t n) {
  double s = 0.0;
  for (int64_t k = 0; k < n; k++) s += sym(A, i, k) * sym(B, j, k);
  return s;
}
// The sum starts at k = j because column j of a lower triangle is zero above its diagonal.
double zvdott1(const double *L, int64_t j, const double *x, int64_t n) {
  double s = 0.0;
  for (int64_t k = j; k < n; k++) s += L[P(k, j)] * x[k];
  return s;
}
void zvaxpy(double a, const double *x, double *y, int64_t n) {
  for (int64_t i = 0; i < n; i++) y[i] += a * x[i];
}
void zvscl11(double a, double *x, int64_t n) {
  for (int64_t i = 0; i < n; i++) x[i] *= a;
}
void zvxay11(double a, const double *x, double *y, int64_t n) {
  for (int64_t i = 0; i < n; i++) y[i] += a * x[i];
}
// The old y is scaled and x added, which is how zcgrad renews its search direction from the
// residual.
void zvz111(const double *x, double b, double *y, int64_t n) {
  for (int64_t i = 0; i < n; i++) y[i] = x[i] + b * y[i];
}

// ---------------------------------------------------------------------------------------------
// Matrix kit.
void zmxru(const double *R, const double *U, double *out, int64_t m, int64_t n) {
  // U is upper triangular, packed by columns, so its column j is the contiguous run of j + 1
  // values from P(j, 0), laid out like row j of a packed lower triangle.
  if (m <= 0 || n <= 0) return;
  for (int64_t i = 0; i < m; i++)
    for (int64_t j = 0; j < n; j++) out[i * n + j] = zinner(R + i * n, U + P(j, 0), j + 1);
}

double zmxtr(const double *A, int64_t n) {
  double s = 0.0;
  for (int64_t i = 0; i < n; i++) s += A[P(i, i)];
  return s;
}

// Inner product of the two full symmetric matrices: an off-diagonal element is stored once but
// occurs twice, hence the weight 2.
double zmxins(const double *A, const double *B, int64_t n) {
  double s = 0.0;
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j <= i; j++) s += (i == j ? 1.0 : 2.0) * A[P(i, j)] * B[P(i, j)];
  return s;
}

namespace {
// S := L S L' with L lower (zero before first(i) in row i when first is given).
void lsl(const double *L, double *S, int64_t n, double *work, const int32_t *first) {
  // All of L S goes into work (n * n) before S is written, because both triangles of S are read
  // through sym until this pass ends.
  for (int64_t i = 0; i < n; i++) {
    int64_t f = first ? first[i] : 0;
    for (int64_t k = 0; k < n; k++) {  // work(i, k) = sum_m L(i, m) S(m, k)
      double s = 0.0;
      for (int64_t m = f; m <= i; m++) s += L[P(i, m)] * sym(S, m, k);
      work[i * n + k] = s;
    }
  }
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j <= i; j++) {
      int64_t f = first ? first[j] : 0;
      double s = 0.0;
      // Row j of L is zero outside f..j, so the second product needs just those columns; the
      // result is symmetric and its lower half is enough.
      for (int64_t k = f; k <= j; k++) s += work[i * n + k] * L[P(j, k)];
      S[P(i, j)] = s;
    }
}
// S := L' S L.
void usl(const double *L, double *S, int64_t n, double *work, const int32_t *first) {
  // The transposed counterpart of lsl. Here L is read down a column, so first is tested row by
  // row: L(m, i) counts as zero when i is below first[m].
  for (int64_t i = 0; i < n; i++)
    for (int64_t k = 0; k < n; k++) {  // work(i, k) = sum_m L(m, i) S(m, k)
      double s = 0.0;
      for (int64_t m = i; m < n; m++)
        if (!first || i >= first[m]) s += L[P(m, i)] * sym(S, m, k);
      work[i * n + k] = s;
    }
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j <= i; j++) {
      double s = 0.0;
      for (int64_t k = j; k < n; k++)
        if (!first || j >= first[k]) s += work[i * n + k] * L[P(k, j)];
      S[P(i, j)] = s;
    }
}
}  // namespace

void zmxlsu(const double *L, double *S, int64_t n, double *work) { lsl(L, S, n, work, nullptr); }
void zmxls1(const double *L, double *S, int64_t n, double *work, const int32_t *first) {
  lsl(L, S, n, work, first);
}
void zmxusl(const double *L, double *S, int64_t n, double *work) { usl(L, S, n, work, nullptr); }
void zmxus1(const double *L, double *S, int64_t n, double *work, const int32_t *first) {
  usl(L, S, n, work, first);
}

// The result A B A overwrites B, so A must be a separate array and work must hold n * n values.
void zmxsss(const double *A, double *B, int64_t n, double *work) {
  for (int64_t i = 0; i < n; i++)
    for (int64_t k = 0; k < n; k++) work[i * n + k] = zvdotss(A, i, B, k, n);  // (AB)(i,k)
  double *res = work;  // then B(i, j) = sum_k (AB)(i, k) A(k, j), kept in a second pass
  // The sums read work and A, not B, so the row order has no effect on the result.
  for (int64_t i = n - 1; i >= 0; i--) {
    for (int64_t j = 0; j <= i; j++) {
      double s = 0.0;
      for (int64_t k = 0; k < n; k++) s += res[i * n + k] * sym(A, k, j);
      B[P(i, j)] = s;
    }
  }
}

void zmxllt(double *L, int64_t n) {
  // Rows run from the last up and columns from the diagonal left, because element (i, j) needs the
  // original values of rows i and j up to column j. With L = {2, 1, 3} the writes are 1 + 9 = 10,
  // then 1 * 2 = 2, then 4. Ascending order would read products in place of factors.
  for (int64_t i = n - 1; i >= 0; i--)
    for (int64_t j = i; j >= 0; j--) L[P(i, j)] = zinner(L + P(i, 0), L + P(j, 0), j + 1);
}

void zmxltl(double *L, int64_t n) {
  // L' L needs the opposite order from zmxllt: element (i, j) reads rows i and below, so finished
  // rows above are no longer needed. The diagonal L(i, i) is used for the whole row and is
  // overwritten last.
  for (int64_t i = 0; i < n; i++) {
    for (int64_t j = 0; j <= i; j++) {
      double s = 0.0;
      for (int64_t k = i; k < n; k++) s += L[P(k, i)] * L[P(k, j)];
      L[P(i, j)] = s;
    }
  }
}

// R is m x n and out is n x m; they must not overlap, since elements of R are read after out has
// been written.
void zmxrt(const double *R, double *out, int64_t m, int64_t n) {
  for (int64_t i = 0; i < m; i++)
    for (int64_t j = 0; j < n; j++) out[j * m + i] = R[i * n + j];
}

void zmxlr(const double *L, const double *R, double *out, int64_t n, int64_t m) {
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < m; j++) out[i * m + j] = zvdotj1(R + j, m, L + P(i, 0), i + 1);
}

void zmxrl(const double *R, const double *L, double *out, int64_t m, int64_t n) {
  for (int64_t i = 0; i < m; i++)
    for (int64_t j = 0; j < n; j++) out[i * n + j] = zvdott1(L, j, R + i * n, n);
}

void zmxsr(const double *S, const double *R, double *out, int64_t n, int64_t m) {
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < m; j++) out[i * m + j] = zvdotsj(S, i, R + j, m, n);
}

// The rows of R are contiguous here, so the unit-stride zvdots1 is used where zmxsr needs the
// strided zvdotsj.
void zmxrs(const double *R, const double *S, double *out, int64_t m, int64_t n) {
  for (int64_t i = 0; i < m; i++)
    for (int64_t j = 0; j < n; j++) out[i * n + j] = zvdots1(S, j, R + i * n, n);
}

void zmxvs(const double *x, const double *S, double *out, int64_t stride, int64_t n) {
  for (int64_t i = 0; i < n; i++) out[i] = zvdotsj(S, i, x, stride, n);
}

double zmxq1(const double *x, const double *S, int64_t n, int64_t stride) {
  double s = 0.0;
  for (int64_t i = 0; i < n; i++) s += x[i * stride] * zvdotsj(S, i, x, stride, n);
  return s;
}

double zmxq2(const double *x, const double *A, int64_t n, int64_t stride) {
  double s = 0.0;
  for (int64_t i = 0; i < n; i++) s += x[i * stride] * zvdotj1(x, stride, A + i * n, n);
  return s;
}

// Trace of X' S X, summed as one quadratic form per column: column c of the row-major n x m X
// starts at X + c with stride m.
double zmxtq(const double *X, const double *S, int64_t n, int64_t m) {
  double s = 0.0;
  for (int64_t c = 0; c < m; c++) s += zmxq1(X + c, S, n, m);
  return s;
}

// Lower half of R S R'. A nonzero skip passes over zero elements of R, which saves one row product
// of S for a zero found.
void zmxrsr(const double *R, const double *S, double *out, int64_t m, int64_t n, int skip) {
  for (int64_t i = 0; i < m; i++)
    for (int64_t j = 0; j <= i; j++) {
      double s = 0.0;
      for (int64_t k = 0; k < n; k++) {
        double rik = R[i * n + k];
        if (skip && rik == 0.0) continue;
        s += rik * zvdots1(S, k, R + j * n, n);
      }
      out[P(i, j)] = s;
    }
}

void zmxrts(const double *S, const double *R, double *out, int64_t n, int64_t m, double *work,
            double factor) {
  zmxsr(S, R, work, n, m);  // work = S R, n x m
  for (int64_t i = 0; i < m; i++)
    for (int64_t j = 0; j <= i; j++) {
      double s = 0.0;
      for (int64_t k = 0; k < n; k++) s += R[k * m + i] * work[k * m + j];
      // A factor of zero means overwrite, not add nothing; another value adds factor times the
      // product to what out already holds. With -1 the product is subtracted.
      if (factor != 0.0) out[P(i, j)] += factor * s; else out[P(i, j)] = s;
    }
}

double zmxin1(const double *x, const double *y, int64_t n, int64_t stride) {
  double s = 0.0;
  for (int64_t i = 0; i < n; i++) s += x[i * stride] * y[i * stride];
  return s;
}

double zmxin2(const double *x, const double *y, int64_t n, int64_t sx, int64_t sy) {
  double s = 0.0;
  for (int64_t i = 0; i < n; i++) s += x[i * sx] * y[i * sy];
  return s;
}

// Adds R' R to out, so the caller must set out to zero first for the plain product. The size of
// out is m here and n in zmxrrt, which adds R R'.
void zmxrtr(const double *R, int64_t n, int64_t m, double *out) {
  for (int64_t i = 0; i < m; i++)
    for (int64_t j = 0; j <= i; j++) out[P(i, j)] += zmxin2(R + i, R + j, n, m, m);
}

void zmxrrt(const double *R, int64_t n, int64_t m, double *out) {
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j <= i; j++) out[P(i, j)] += zinner(R + i * m, R + j * m, m);
}

// Inverse of the packed index P. Note that the column pointer comes before the row pointer.
void zmxun(int64_t e, int64_t *col, int64_t *row) {
  // Element 0 is the corner; a negative e comes back unchanged as the column.
  if (e < 1) {
    *row = 0;
    *col = e;
    return;
  }
  // The root of r(r+1)/2 = e gives a first guess, and the two loops then correct rounding in the
  // square root. For e = 5, (sqrt(41) - 1)/2 = 2.70 gives row 2 and column 5 - 3 = 2.
  int64_t r = static_cast<int64_t>((std::sqrt(8.0 * static_cast<double>(e) + 1.0) - 1.0) / 2.0);
  while (r * (r + 1) / 2 > e) r--;
  while ((r + 1) * (r + 2) / 2 <= e) r++;
  *row = r;
  *col = e - r * (r + 1) / 2;
}

void zmxrr(const double *R, const double *B, double *out, int64_t n, int64_t ld, int64_t m) {
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < m; j++) out[i * m + j] = zvdotj1(B + j, m, R + i * ld, ld);
}

// The product of two symmetric matrices is in general not symmetric, so out is a dense n x n
// array. With both factors equal it is, and zmxs2 packs it.
void zmxss(const double *A, const double *B, double *out, int64_t n) {
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) out[i * n + j] = zvdotss(A, i, B, j, n);
}

void zmxs2(const double *A, double *out, int64_t n) {
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j <= i; j++) out[P(i, j)] = zvdotss(A, i, A, j, n);
}

// A B + B A is symmetric, so it is packed; on the diagonal both terms are equal and one is
// doubled.
void zmxss1(const double *A, const double *B, double *out, int64_t n) {
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j <= i; j++)
      out[P(i, j)] = (i == j) ? 2.0 * zvdotss(A, i, B, i, n)
                              : zvdotss(A, i, B, j, n) + zvdotss(B, i, A, j, n);
}

double zmxbi(const double *x, const double *y, const double *S, int64_t n) {
  double s = 0.0;
  for (int64_t i = 0; i < n; i++)
    if (x[i] != 0.0) s += x[i] * zvdots1(S, i, y, n);
  return s;
}

double zmxbi1(const double *x, const double *y, const double *S, int64_t n, int64_t sx,
              int64_t sy) {
  double s = 0.0;
  for (int64_t i = 0; i < n; i++)
    if (x[i * sx] != 0.0) s += x[i * sx] * zvdotsj(S, i, y, sy, n);
  return s;
}

// Adds c x x' to the packed S, row by row up to the diagonal. The return value is 0 when c is zero
// and S is left alone, otherwise 1, even for an x of zeros.
int zmxscp(const double *x, int64_t n, double c, double *S) {
  if (c == 0.0) return 0;
  for (int64_t i = 0; i < n; i++)
    if (x[i] != 0.0) zvaxpy(c * x[i], x, S + P(i, 0), i + 1);
  return 1;
}

int zmxsc1(const double *x, int64_t n, double *S) {
  for (int64_t i = 0; i < n; i++)
    if (x[i] != 0.0) zvaxpy(x[i], x, S + P(i, 0), i + 1);
  return 1;
}

void zmxout(const double *x, const double *y, double *A, int64_t m, int64_t n) {
  for (int64_t i = 0; i < m; i++)
    if (x[i] != 0.0) zvaxpy(x[i], y, A + i * n, n);
}

double zvdotsl(const double *S, int64_t i, const double *L, int64_t j, int64_t n) {
  double s = 0.0;
  for (int64_t k = j; k < n; k++) s += sym(S, i, k) * L[P(k, j)];
  return s;
}

void zmxsl(const double *S, const double *L, double *out, int64_t n) {
  for (int64_t i = 0; i < n; i++)
    for (int64_t j = 0; j < n; j++) out[i * n + j] = zvdotsl(S, i, L, j, n);
}

// ---------------------------------------------------------------------------------------------
// Cholesky, triangular inverse, conjugate gradient.
void zchol(int k, double *A, double tol) {
  // One call computes row k of the factor in place, reading rows 0 to k - 1 as already factored.
  // The whole matrix therefore takes calls with k = 0, 1, ..., n - 1 in that order.
  if (k < 0) return;
  for (int j = 0; j <= k; j++) {
    double s = zinner(A + P(j, 0), A + P(k, 0), j);
    if (j < k) {
      double d = A[P(j, j)];
      // A pivot that was set to zero gives a zero here instead of a division by zero, so a
      // dependent column drops out of later rows.
      A[P(k, j)] = (d == 0.0) ? 0.0 : (A[P(k, j)] - s) / d;
    } else {
      double d = A[P(k, k)] - s;
      // A remainder not above tol, including a negative one, is treated as a rank loss and stored
      // as a zero pivot.
      A[P(k, k)] = (d > tol) ? std::sqrt(d) : 0.0;
    }
  }
}

int zinvlo(double *L, int n, double *work, double tol) {
  if (n <= 0) return 0;
  // After step i, rows 0 to i hold finished rows of the inverse. In the rows below, columns 0 to i
  // hold the original block times that inverse, awaiting the division by their own pivot and the
  // sign change.
  for (int i = 0; i < n; i++) {
    for (int j = 0; j <= i; j++) work[j] = L[P(i, j)];
    double m = L[P(i, i)];
    // The exit comes in mid-elimination: earlier steps have already changed L, so after status 1
    // it is neither the input nor the inverse.
    if (std::fabs(m) <= tol) return 1;
    for (int k = i + 1; k < n; k++) {
      double lki = L[P(k, i)];
      if (lki == 0.0) continue;
      for (int j = 0; j < i; j++) L[P(k, j)] -= lki * work[j] / m;
    }
    zvscl11(-1.0 / m, L + P(i, 0), i);
    L[P(i, i)] = 1.0 / m;
    for (int k = i + 1; k < n; k++) L[P(k, i)] /= m;
  }
  return 0;
}

// Status 0 means converged, 1 that the tolerance was met within a sweep but lost again by its end,
// 2 that the sweeps ran out. x holds the starting guess on entry (ignored for n = 1), and work
// needs 3n values.
int zcgrad(const double *A, const double *b, double *x, int64_t n, double eps, int sweeps,
           double *work) {
  if (n == 1) {
    x[0] = b[0] / A[0];
    return 0;
  }
  double *r = work, *p = work + n, *q = work + 2 * n;
  for (int64_t i = 0; i < n; i++) r[i] = b[i] - zvdots1(A, i, x, n);
  double rho = zinner(r, r, n);
  // The tolerance applies to the squared residual norm relative to the start, so eps = 1e-20 asks
  // for a 1e-10 reduction in the norm. An exact start gives rho = theta = 0 and returns at once.
  double theta = eps * rho;
  if (sweeps <= 0) return 2;
  double beta = 0.0;
  bool reached = false;
  for (int64_t i = 0; i < n; i++) p[i] = 0.0;
  for (int sw = 0; sw < sweeps; sw++) {
    if (rho <= theta) return 0;
    if (reached) return 1;
    for (int64_t step = 0; step < n; step++) {
      // The sweep is finished even when the tolerance is met early; the test at the head of the
      // next sweep decides the status.
      if (rho <= theta) reached = true;
      zvz111(r, beta, p, n);
      for (int64_t i = 0; i < n; i++) q[i] = zvdots1(A, i, p, n);
      double pi = zinner(p, q, n);
      // With almost no curvature along p the quotient would blow up, so a unit step is taken.
      double alpha = (std::fabs(pi) < 1e-37) ? 1.0 : rho / pi;
      zvxay11(alpha, p, x, n);
      zvxay11(-alpha, q, r, n);
      double rn = zinner(r, r, n);
      // Leaving here keeps a zero rho from being the divisor of the next beta.
      if (rn == 0.0) return 0;
      beta = rn / rho;
      rho = rn;
    }
  }
  return 2;
}
