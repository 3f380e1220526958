// What one training row adds to the negative log-likelihood, its gradient and its packed Hessian,
// by model kind, and the small block kernels of the likelihood passes.
#include <cmath>
#include <cstring>

#include "qjr/estimate/qjrlik.h"

namespace {
// Constant term of the tangent to log(p) at p = 1e-10: log(p) is replaced there by p * 1e10 +
// kLogTangent, which has the same value and slope at the joint.
constexpr double kLogTangent = -24.025850929940457;  // log(1e-10) - 1

// Start of row i in a lower triangle packed by rows, so entry (i, j) with j <= i sits at tri(i) +
// j; tri(n) is also the length for order n, e.g. 6 for n = 3.
inline int64_t tri(int64_t i) { return i * (i + 1) / 2; }

void addOuter(double *a, const double *v, int32_t n, double w) { qjraddouter(a, v, n, w); }

void addScaled(double *g, const double *v, int32_t n, double a) {
  for (int32_t j = 0; j < n; ++j) g[j] += a * v[j];
}

double inner(const double *a, const double *b, int32_t n) {
  double s = 0.0;
  for (int32_t j = 0; j < n; ++j) s += a[j] * b[j];
  return s;
}

// Kind 0: the logistic probability of the event (level 0) without overflow.
void binaryLogit(const double *v, int32_t n, const double *x, int32_t y, double w, double *H, double *g,
                 int mode, QjrLikSums *sums) {
  const double eta = inner(v, x, n);
  double pi, q, L;
  qjrlogit3(eta, &pi, &q, &L);
  double piece, d;
  // L is -log(pi), so adding eta turns it into -log(q) for the non-event; d is the derivative of
  // the chosen piece in eta.
  if (y == 0) {
    piece = L;
    d = -q;
  } else {
    piece = L + eta;
    d = pi;
  }
  sums->objective += w * piece;
  // A pi of exactly 0.5 is classified as the non-event, so at eta = 0 a row with y = 1 counts as
  // correct and one with y = 0 does not.
  if ((pi > 0.5 ? 0 : 1) == (y == 0 ? 0 : 1)) sums->correct += w;
  if (g != nullptr) addScaled(g, v, n, w * d);
  if (H != nullptr) {
    if (mode == 1) addOuter(H, v, n, w * pi * q);
    else if (mode == 2) addOuter(H, v, n, 2.0 * w * d * d);
  }
}

// Kind 1: a binary response through the link table.
void binaryLink(const QjrLinkTable &link, const double *v, int32_t n, const double *x, int32_t y, double w,
                double *H, double *g, int mode, QjrLikSums *sums) {
  const double eta = inner(v, x, n);
  // The event has probability F(eta), a lower tail; any other level takes the upper tail.
  const int piece = y == 0 ? -2 : -1;
  double l = 0.0, d[5] = {0, 0, 0, 0, 0};
  link.negLogLik(piece, &eta, nullptr, &l);
  sums->objective += w * l;
  // exp(-l) is the fitted probability of the observed level. Exactly one half is incorrect for
  // either response, unlike kind 0.
  if (std::exp(-l) > 0.5) sums->correct += w;
  if (g == nullptr && H == nullptr) return;
  link.derivatives(piece, &eta, nullptr, d);
  if (g != nullptr) addScaled(g, v, n, w * d[0]);
  if (H != nullptr) {
    if (mode == 1) addOuter(H, v, n, w * d[1]);
    else if (mode == 2) addOuter(H, v, n, 2.0 * w * d[0] * d[0]);
  }
}

// Kinds 2 and 3: cut points theta_0..theta_{k-1}, slopes after them; vk is the row (k zero
// slots, then the slope values) copied so that one slot can be set; band: n doubles of scratch.
void cumulative(const QjrLinkTable &link, int32_t k, double *vk, int32_t n, const double *x, int32_t y,
                double w, double *H, double *g, int mode, QjrLikSums *sums, double *band) {
  const int32_t R = n - k;
  const double *a = vk + k;
  const double eta = inner(a, x + k, R);
  const bool wanted = g != nullptr || H != nullptr;
  // The end levels have one cut point and need only a tail. A y outside 0..k also lands here,
  // which keeps x[y - 1] and x[y] below within the cut points; with k = 1 the band is never
  // reached.
  if (y <= 0 || y >= k) {
    const int32_t slot = y <= 0 ? 0 : k - 1;
    const int piece = y <= 0 ? -2 : -1;
    const double z = x[slot] + eta;
    double l = 0.0, d[5] = {0, 0, 0, 0, 0};
    link.negLogLik(piece, &z, nullptr, &l);
    sums->objective += w * l;
    if (Misc_Predict(link.cdf, k, x, eta) == (y <= 0 ? 0 : k)) sums->correct += w;
    if (!wanted) return;
    link.derivatives(piece, &z, nullptr, d);
    // With this slot at 1, vk is the derivative of z in all parameters, so gradient and Hessian
    // are multiples of vk and vk vk'.
    vk[slot] = 1.0;
    if (g != nullptr) addScaled(g, vk, n, w * d[0]);
    if (H != nullptr) {
      if (mode == 1) addOuter(H, vk, n, w * d[1]);
      else if (mode == 2) addOuter(H, vk, n, 2.0 * w * d[0] * d[0]);
    }
    vk[slot] = 0.0;
    return;
  }
  // Centre and half-width of the band. Cut points 0.2 and 1.0 with eta = 0.1 give 0.7 and 0.4,
  // hence the limits 0.3 and 1.1. The cut points must increase for the band to have positive
  // probability.
  const double ch[2] = {(x[y - 1] + x[y]) * 0.5 + eta, (x[y] - x[y - 1]) * 0.5};
  double l = 0.0, d[5] = {0, 0, 0, 0, 0};
  link.negLogLik(-3, ch, nullptr, &l);
  sums->objective += w * l;
  if (Misc_Predict(link.cdf, k, x, eta) == y) sums->correct += w;
  if (!wanted) return;
  link.derivatives(-3, ch, nullptr, d);
  // Kept without the weight, because the outer product below applies w once; squaring the weighted
  // D would apply it twice.
  const double d1 = d[0], d3 = d[2];
  double D[5];
  for (int i = 0; i < 5; ++i) D[i] = w * d[i];
  if (g != nullptr) {
    // Chain rule: the lower cut point moves the centre by +1/2 and the half-width by -1/2, the
    // upper one moves both by +1/2, and the slopes move only the centre.
    g[y - 1] += (D[0] - D[2]) * 0.5;
    g[y] += (D[0] + D[2]) * 0.5;
    addScaled(g + k, a, R, D[0]);
  }
  if (H == nullptr) return;
  if (mode == 1) {
    addOuter(H, vk, n, D[1]);  // the intercept slots are 0: only the slope block
    for (int32_t j = 0; j < R; ++j) {
      double *row = H + tri(k + j);
      row[y - 1] += a[j] * (D[1] - D[3]) * 0.5;
      row[y] += a[j] * (D[1] + D[3]) * 0.5;
    }
    // The same halves applied twice: the mixed derivative D[3] enters the two diagonal entries
    // with opposite signs and cancels in the entry between the cut points.
    H[tri(y - 1) + y - 1] += (D[1] + D[4]) * 0.25 - D[3] * 0.5;
    H[tri(y) + y - 1] += (D[1] - D[4]) * 0.25;
    H[tri(y) + y] += (D[1] + D[4]) * 0.25 + D[3] * 0.5;
  } else if (mode == 2) {
    // Two intercept slots carry different values here, so the row's whole gradient is built in
    // band; clearing it removes the previous row's entries.
    std::memset(band, 0, sizeof(double) * static_cast<size_t>(n));
    band[y - 1] = (d1 - d3) * 0.5;
    band[y] = (d1 + d3) * 0.5;
    for (int32_t j = 0; j < R; ++j) band[k + j] = d1 * a[j];
    addOuter(H, band, n, 2.0 * w);
  }
}

// Kind 4: the generalised logit against the reference level k; work: the k + 1 probabilities,
// k residuals, the packed C x C row cross-product and the packed k x k probability matrix.
void glogit(int32_t k, const double *v, int32_t C, const double *x, int32_t y, double w, double *H, double *g,
            QjrLikSums *sums, double *work) {
  double *p = work, *e = p + k + 1, *B = e + k, *P = B + tri(C);
  // The reference level's predictor is 0, so the search starts from it. The strict comparison
  // gives ties to the reference, or else to the lower function.
  double m = 0.0;
  int32_t predicted = k;
  for (int32_t r = 0; r < k; ++r) {
    double eta = 0.0;
    for (int32_t c = 0; c < C; ++c) eta += v[c] * x[static_cast<int64_t>(c) * k + r];
    p[r] = eta;
    if (eta > m) {
      m = eta;
      predicted = r;
    }
  }
  p[k] = 0.0;
  double sum = 0.0;
  for (int32_t r = 0; r <= k; ++r) {
    // Subtracting the largest predictor keeps every exponent at or below 0, so nothing overflows
    // and the sum is at least 1.
    p[r] = std::exp(p[r] - m);
    sum += p[r];
  }
  const double inv = 1.0 / sum;
  for (int32_t r = 0; r <= k; ++r) p[r] *= inv;
  const double py = p[y];
  // Below 1e-10 the tangent replaces the log, so the loss stays finite: py = 0 gives about 24.03.
  const double l = py < 1e-10 ? -(py * 1e10 + kLogTangent) : -std::log(py);
  sums->objective += w * l;
  if (predicted == y) sums->correct += w;
  if (g != nullptr) {
    for (int32_t r = 0; r < k; ++r) e[r] = w * p[r];
    // Residuals are w * (p[r] - 1) for the observed function and w * p[r] for the others; the
    // reference has no parameters and so no entry.
    if (y < k) e[y] -= w;
    sdp2(v, C, e, k, g);
  }
  if (H != nullptr) {
    // The information is the Kronecker product of w v v' and diag(p) - p p'. B must be cleared
    // because addOuter accumulates, while P is fully overwritten. With k = 2 and equal
    // probabilities, P has 2/9 on the diagonal and -1/9 off it.
    std::memset(B, 0, sizeof(double) * static_cast<size_t>(tri(C)));
    addOuter(B, v, C, w);
    for (int32_t r = 0; r < k; ++r)
      for (int32_t s = 0; s <= r; ++s) P[tri(r) + s] = -1.0 * p[r] * p[s] + (r == s ? p[r] : 0.0);
    sdp1(B, C, P, k, H);
  }
}
}  // namespace

void qjraddouter(double *a, const double *v, int32_t n, double w) {
  if (w == 0.0) return;
  for (int32_t i = 0; i < n; ++i) {
    const double wi = w * v[i];
    // Skips the whole packed row for a zero entry, which makes the zero intercept slots of
    // cumulative rows cheap.
    if (wi == 0.0) continue;
    double *row = a + tri(i);
    for (int32_t j = 0; j <= i; ++j) row[j] += wi * v[j];
  }
}

void qjrlogit3(double eta, double *pi, double *q, double *L) {
  // Each branch exponentiates a value that is not positive, so e stays within 0..1. For eta = 800,
  // e underflows to 0 and pi = 1, q = 0, L = 0; for eta = -800, L = 800.
  if (eta > 0) {
    const double e = std::exp(-eta);
    *pi = 1.0 / (1.0 + e);
    *q = *pi * e;
    *L = std::log1p(e);
  } else {
    const double e = std::exp(eta);
    *q = 1.0 / (1.0 + e);
    *pi = *q * e;
    *L = std::log1p(e) - eta;
  }
}

int32_t Misc_Predict(QjrLinkCdf cdf, int32_t k, const double *theta, double eta) {
  int32_t level = 0;
  double best = -1.0, previous = 0.0;
  for (int32_t i = 0; i < k; ++i) {
    // Level probabilities are differences of successive cumulative values, and level k gets the
    // remainder. Logistic cut points -5 and 5 at eta = 0 give about 0.007, 0.987 and 0.007, so
    // level 1.
    const double F = cdf(theta[i] + eta);
    const double prob = F - previous;
    if (prob > best) {
      best = prob;
      level = i;
    }
    previous = F;
  }
  if (1.0 - previous > best) level = k;
  return level;
}

int64_t qjrlikparms(const QjrLikModel *model, int32_t n) {
  return model->kind == QJR_KIND_GLOGIT ? static_cast<int64_t>(n) * model->k : n;
}

int64_t qjrlikwork(const QjrLikModel *model, int32_t n) {
  // Must match the way glogit divides work: k = 2 and n = 5 need 5 + 15 + 3 = 23 doubles.
  if (model->kind == QJR_KIND_GLOGIT) return 2 * model->k + 1 + tri(n) + tri(model->k);
  // One n for the row copy and one for band; the binary kinds use no scratch, so work may be null
  // for them.
  if (model->kind == QJR_KIND_CUMULATIVE || model->kind == QJR_KIND_CUMULATIVE_MAPPED) return 2 * int64_t{n};
  return 0;
}

// Accumulates over the rows in order and reuses work for each, so concurrent calls need their own
// work, sums, H and g.
int qjrlikacc(const QjrLikModel *model, const QjrLikRows *rows, const double *x, double *H, double *g,
              int mode, QjrLikSums *sums, double *work) {
  const int32_t n = rows->n;
  for (int64_t i = 0; i < rows->rows; ++i) {
    const double *v = rows->v + i * n;
    const double w = rows->w[i];
    int32_t y = rows->y[i];
    switch (model->kind) {
      case QJR_KIND_BINARY_LOGIT: binaryLogit(v, n, x, y, w, H, g, mode, sums); break;
      case QJR_KIND_BINARY_LINK: binaryLink(model->link, v, n, x, y, w, H, g, mode, sums); break;
      case QJR_KIND_CUMULATIVE_MAPPED:
      case QJR_KIND_CUMULATIVE:
        if (model->kind == QJR_KIND_CUMULATIVE_MAPPED && model->levelMap != nullptr) y = model->levelMap[y];
        // The copy lets cumulative set a slot without touching the caller's const rows; the loop
        // after it forces the intercept slots to 0.
        std::memcpy(work, v, sizeof(double) * static_cast<size_t>(n));
        for (int32_t s = 0; s < model->k; ++s) work[s] = 0.0;
        cumulative(model->link, model->k, work, n, x, y, w, H, g, mode, sums, work + n);
        break;
      default: glogit(model->k, v, n, x, y, w, H, g, sums, work); break;
    }
  }
  return 0;
}

// ----- block kernels ------------------------------------------------------------------------------
void bvxay11(int64_t rows, double *y, const double *block, int32_t n, int32_t stride, int32_t extra) {
  for (int64_t r = 0; r < rows; ++r) {
    const double *row = block + r * stride;
    // The row's multiplier lies extra places after its n design values, so stride must exceed n +
    // extra.
    const double a = row[n + extra];
    for (int32_t j = 0; j < n; ++j) y[j] += a * row[j];
  }
}

int64_t bsvxay11(int64_t rows, const double *values, const int32_t *indices, int32_t extra, double *y) {
  if (rows <= 0) return rows;
  for (int64_t r = 0; r < rows; ++r) {
    // Each sparse row is a count m and m column numbers in indices, against m values and four
    // trailing doubles in values; extra, 0 to 3, picks the multiplier among those four.
    const int32_t m = *indices++;
    const double a = values[m + extra];
    for (int32_t j = 0; j < m; ++j) y[indices[j]] += a * values[j];
    indices += m;
    values += m + 4;
  }
  return rows;
}

// Here indices points at the column numbers themselves, past any count; m = 0 gives 0 without
// reading the arrays.
double szinner(const double *values, const int32_t *indices, const double *y, int32_t m) {
  double s = 0.0;
  for (int32_t j = 0; j < m; ++j) s += values[j] * y[indices[j]];
  return s;
}

// Adds the packed Kronecker product of two packed symmetric matrices to R, which is not cleared;
// index i stands for row i / m of A and row i % m of B.
void sdp1(const double *A, int32_t n, const double *B, int32_t m, double *R) {
  const int64_t N = static_cast<int64_t>(n) * m;
  double *out = R;
  for (int64_t i = 0; i < N; ++i) {
    const int64_t a = i / m, b = i % m;
    for (int64_t ip = 0; ip <= i; ++ip) {
      const int64_t ap = ip / m, bp = ip % m;
      const double Aa = a >= ap ? A[tri(a) + ap] : A[tri(ap) + a];
      // The mirrored read is needed for B even inside the lower triangle: with m = 3, i = 3 and ip
      // = 2 give b = 0 and bp = 2.
      const double Bb = b >= bp ? B[tri(b) + bp] : B[tri(bp) + b];
      *out++ += Aa * Bb;
    }
  }
}

// Adds a[i] * b[j] at i * m + j, the interleaved order of the generalised logit's parameters, so
// glogit can pass its gradient directly.
void sdp2(const double *a, int32_t n, const double *b, int32_t m, double *R) {
  if (m <= 0) return;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < m; ++j) R[static_cast<int64_t>(i) * m + j] += a[i] * b[j];
}
