// The host's numeric kernels: the single-pivot sweep of a packed symmetric matrix, the rank-one
// cross-products update, quadratic forms and small vector operations.  No state; each call
// touches only the memory it is given.
#include <cmath>
#include <cstdint>

#include "host/host.h"

namespace {
inline int64_t tri(int64_t i) { return i * (i + 1) / 2; }
}  // namespace

// Sweep of pivot k.  With c = 1/d and the pivot's previous status s, every other column m has the
// sign sigma_m = +1 when its status after the toggle equals s, else -1.  The row part of the pivot
// (j < k) becomes -v c, the column part (i > k) v c; u_j keeps the old pivot entry (its sign
// flipped by sigma_j for j > k) and each other element (i, j) loses c sigma_i u_i u_j.
void host_zsweep(double *a, int k, int n, char *status, double *work, double tol) {
  if (k < 0 || k >= n) return;
  const int64_t kk = tri(k) + k;
  const double d = a[kk];
  if (tol >= 0 ? !(d > tol) : !(std::fabs(d) > -tol)) return;
  const double c = 1.0 / d;
  const bool s = status[k] == '1';
  status[k] = s ? '0' : '1';
  a[kk] = c;
  double *u = work;
  for (int j = 0; j < k; ++j) {
    const double v = a[tri(k) + j];
    u[j] = v;
    a[tri(k) + j] = -v * c;
  }
  for (int i = k + 1; i < n; ++i) {
    const double v = a[tri(i) + k];
    u[i] = ((status[i] == '1') == s) ? v : -v;
    a[tri(i) + k] = v * c;
  }
  u[k] = 0.0;
  for (int i = 0; i < n; ++i) {
    if (i == k || u[i] == 0.0) continue;
    const double e = (((status[i] == '1') == s) ? c : -c) * u[i];
    double *row = a + tri(i);
    for (int j = 0; j <= i; ++j)
      if (j != k) row[j] -= e * u[j];
  }
}

int host_zscp(const double *x, int n, double w, double *a) {
  if (w == 0.0) return 0;
  for (int i = 0; i < n; ++i) {
    if (x[i] == 0.0) continue;
    const double e = w * x[i];
    double *row = a + tri(i);
    for (int j = 0; j <= i; ++j) row[j] += e * x[j];
  }
  return 1;
}

// V = L G L': row i of L G first (gi), then its products with the rows of L up to i.
void host_zqform(const double *l, int m, int p, const double *g, double *v) {
  std::vector<double> gi(static_cast<size_t>(p > 0 ? p : 0));
  for (int i = 0; i < m; ++i) {
    const double *li = l + static_cast<int64_t>(i) * p;
    for (int c = 0; c < p; ++c) {
      double s = 0.0;
      for (int r = 0; r < p; ++r) s += li[r] * g[r >= c ? tri(r) + c : tri(c) + r];
      gi[static_cast<size_t>(c)] = s;
    }
    for (int j = 0; j <= i; ++j) {
      const double *lj = l + static_cast<int64_t>(j) * p;
      double s = 0.0;
      for (int c = 0; c < p; ++c) s += gi[static_cast<size_t>(c)] * lj[c];
      v[tri(i) + j] = s;
    }
  }
}

void host_zvaxpy(double *z, const double *y, const double *x, int n, double a) {
  for (int i = 0; i < n; ++i) z[i] = y[i] + a * x[i];
}

// Euclidean norm, scaled by the largest magnitude so that no square overflows or underflows.
double host_zvenorm(const double *x, int n) {
  double big = 0.0;
  for (int i = 0; i < n; ++i) big = std::fmax(big, std::fabs(x[i]));
  if (big == 0.0 || !std::isfinite(big)) return big;
  double s = 0.0;
  for (int i = 0; i < n; ++i) {
    const double t = x[i] / big;
    s += t * t;
  }
  return big * std::sqrt(s);
}

double host_zvsum(const double *x, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += x[i];
  return s;
}

int host_zvmxi(const double *x, int n) {
  int best = n > 0 ? 0 : -1;
  for (int i = 1; i < n; ++i)
    if (x[i] > x[best]) best = i;
  return best;
}
