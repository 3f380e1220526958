// The regression's estimation kernels: tail probabilities and quantiles, link derivatives, vector
// kernels and small matrix routines.  Packed symmetric matrices are lower triangles by rows,
// element (i, j) with j <= i at i(i+1)/2 + j.
#pragma once
#include <cstdint>

// ----- distributions -----------------------------------------------------------------------------
// Upper-tail chi-square probability Q(df/2, x/2); the host missing value when it cannot be formed.
double zpgx2(double x, int df);
double zpgx2f(double x, double df);
// Upper-tail F probability; the host missing value for F < 0, df1 <= 0, df2 <= 0 or a failed
// incomplete beta ratio (zprbfNew gives the status of the same computation).
double zprbf(double f, double df1, double df2);
// Status: 0 (p set), -1 bad arguments (p missing), -2 incomplete beta failure (p missing).
int zprbfNew(double f, double df1, double df2, double *p);
// Chi-square quantile at lower-tail probability p: 0 with *q, or 1.
int zqc(double p, double df, double *q);
int zqcl(double p, double df, double *q);
double zexpm1(double x);

// Link pieces: kind 0 the density term, -1 the upper tail, -2 the lower tail (values[0] = z,
// out[0..1] the first and second derivative); -3 an interval with values[0] = midpoint m and
// values[1] = half-width w (out[0..4]: d/dm, d2/dm2, d/dw, d2/dm dw, d2/dw2).
enum : int { QJR_LINK_DENSITY = 0, QJR_LINK_UPPER = -1, QJR_LINK_LOWER = -2, QJR_LINK_INTERVAL = -3 };
int zprbwnm(int kind, const double *values, void *unused, double *out);
int zprbwwb(int kind, const double *values, void *unused, double *out);

// ----- vector kernels and small matrices ---------------------------------------------------------
int rzzscp(const double *x, int64_t n, double w, double *a);
double rzzinner(const double *x, const double *y, int64_t n);
void rzzvaxpy(double *z, const double *y, const double *x, int64_t n, double a);
int rzzrftrc(const void *row, int64_t length, double *buffer);
int64_t zisub(int64_t i, int64_t j);
// Gram-Schmidt: A and Q rows x cols, row-major; R packed of order cols.  Returns the number of
// columns found dependent (their Q columns are 0).
int zgsorth(int rows, int cols, const double *a, double *q, double *r);
