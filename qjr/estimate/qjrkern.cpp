// Unrolled vector kernels of the cross-products, orthogonalisation and sweeps, the packed index
// and the Gram-Schmidt orthonormalisation of the orthogonal class codings.  Reentrant: worker
// threads call them on disjoint memory.
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "dsup/vekeffect.h"
#include "qjr/estimate/qjrest.h"

namespace {
constexpr double kTinyNorm = 1.491668147e-154;
constexpr double kDependent = 1.110223024625157e-13;

// Euclidean norm of column c of a row-major rows x cols matrix, scaled by its largest magnitude
// as the host's zvenorm does for a contiguous vector.
double columnNorm(const double *m, int64_t rows, int64_t cols, int64_t c) {
  double big = 0.0;
  for (int64_t i = 0; i < rows; ++i) big = vek::fmax(big, m[i * cols + c] < 0 ? -m[i * cols + c] : m[i * cols + c]);
  if (big == 0.0) return 0.0;
  double s = 0.0;
  for (int64_t i = 0; i < rows; ++i) {
    const double t = m[i * cols + c] / big;
    s += t * t;
  }
  return big * std::sqrt(s);
}
}  // namespace

// A += w x x' over the packed order-n matrix; rows with x_i = 0 are skipped.  Eight at a time.
int rzzscp(const double *x, int64_t n, double w, double *a) {
  if (w == 0.0) return 0;
  double *row = a;
  for (int64_t i = 0; i < n; row += ++i) {
    if (x[i] == 0.0) continue;
    const double e = w * x[i];
    const int64_t m = i + 1;
    int64_t j = 0;
    for (; j + 8 <= m; j += 8) {
      row[j] += e * x[j];
      row[j + 1] += e * x[j + 1];
      row[j + 2] += e * x[j + 2];
      row[j + 3] += e * x[j + 3];
      row[j + 4] += e * x[j + 4];
      row[j + 5] += e * x[j + 5];
      row[j + 6] += e * x[j + 6];
      row[j + 7] += e * x[j + 7];
    }
    for (; j < m; ++j) row[j] += e * x[j];
  }
  return 0;
}

// Sum of products in groups of four.
double rzzinner(const double *x, const double *y, int64_t n) {
  double s = 0.0;
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) s += x[i] * y[i] + x[i + 1] * y[i + 1] + x[i + 2] * y[i + 2] + x[i + 3] * y[i + 3];
  for (; i < n; ++i) s += x[i] * y[i];
  return s;
}

// z := y + a x, three at a time; z may be y.
void rzzvaxpy(double *z, const double *y, const double *x, int64_t n, double a) {
  int64_t i = 0;
  for (; i + 3 <= n; i += 3) {
    z[i] = y[i] + a * x[i];
    z[i + 1] = y[i + 1] + a * x[i + 1];
    z[i + 2] = y[i + 2] + a * x[i + 2];
  }
  for (; i < n; ++i) z[i] = y[i] + a * x[i];
}

int rzzrftrc(const void *row, int64_t length, double *buffer) {
  buffer[0] = 0.0;
  if (length > 0) std::memcpy(buffer, row, static_cast<size_t>(length));
  return 0;
}

int64_t zisub(int64_t i, int64_t j) {
  const int64_t k = i > j ? i : j;
  return k * (k + 1) / 2 + (i < j ? i : j);
}

int zgsorth(int rows, int cols, const double *a, double *q, double *r) {
  const int64_t nr = rows, nc = cols;
  std::memset(r, 0, sizeof(double) * static_cast<size_t>(nc * (nc + 1) / 2));
  for (int64_t c = 0; c < nc; ++c) {
    const double s = columnNorm(a, nr, nc, c);
    const bool keep = s > kTinyNorm;
    if (keep) r[zisub(c, c)] = s;
    for (int64_t i = 0; i < nr; ++i) q[i * nc + c] = keep ? a[i * nc + c] / s : 0.0;
  }
  int dependent = 0;
  for (int64_t c = 0; c < nc; ++c) {
    const double t = columnNorm(q, nr, nc, c);
    if (t > kDependent) {
      r[zisub(c, c)] *= t;
      for (int64_t i = 0; i < nr; ++i) q[i * nc + c] /= t;
      for (int64_t k = c + 1; k < nc; ++k) {
        double p = 0.0;
        for (int64_t i = 0; i < nr; ++i) p += q[i * nc + c] * q[i * nc + k];
        r[zisub(k, c)] = p * r[zisub(k, k)];
        for (int64_t i = 0; i < nr; ++i) q[i * nc + k] -= p * q[i * nc + c];
      }
    } else {
      ++dependent;
      for (int64_t k = c; k < nc; ++k) r[zisub(k, c)] = 0.0;
      for (int64_t i = 0; i < nr; ++i) q[i * nc + c] = 0.0;
    }
  }
  return dependent;
}

// The effect-parse state of the MODEL statement; the statement phase hands it to the host's effect
// parser (zeffect) with the statement's effects.
ZefState *zefprsi(int limit, int setting) {
  auto *s = static_cast<ZefState *>(dsup_alloc(sizeof(ZefState)));
  if (s == nullptr) return nullptr;
  s->limit = static_cast<int16_t>(limit);
  s->setting = static_cast<int16_t>(setting);
  s->heads[0] = &s->heads[0];
  s->heads[1] = &s->heads[1];
  return s;
}
