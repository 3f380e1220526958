// The inverse of the information at the optimum: a packed symmetric matrix swept in place, the
// pivots that cannot be swept zeroed with their rows and columns.
#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/qjrlik.h"

namespace {
inline int64_t tri(int64_t i) { return i * (i + 1) / 2; }
}  // namespace

int qjrnloinv(double *H, int64_t n, double tol, char *flags, double *work) {
  if (n == 0) return 0;
  double *scale = work;
  for (int64_t i = 0; i < n; ++i) {
    scale[i] = H[tri(i) + i];
    flags[i] = '0';
  }
  const int rank = zsweepr(H, 0, static_cast<int>(n - 1), static_cast<int>(n), flags, scale, work + n, tol,
                           nullptr, nullptr, nullptr, 0);
  for (int64_t i = 0; i < n; ++i) {
    if (flags[i] == '1') continue;
    for (int64_t j = 0; j <= i; ++j) H[tri(i) + j] = 0.0;
    for (int64_t j = i + 1; j < n; ++j) H[tri(j) + i] = 0.0;
  }
  return rank;
}
