// Posteriors of the likelihood models, their confidence limits, the residual weights of a binary
// model, the predicted level of least squares and the limits of the average squared error.
#define DSUP_MODULE "qjrpost"
#include <cmath>

#include "qjr/estimate/qjrest.h"
#include "qjr/results/qjrscore.h"
#include "subs/zsubs.h"

namespace {
// Two probabilities closer than this count as tied. adjustedLimits also uses it as the bound below
// which a posterior is too small to divide by.
constexpr double kTie = 1e-8;
// Above kExpHigh exp overflows a double; wb treats an exponent at or below kExpLow as giving 0.
constexpr double kExpHigh = 709.78271289339;
constexpr double kExpLow = -708.3964185;
constexpr double kHalfLog2Pi = 0.9189385332046728;
constexpr double kLog2Pi = 1.8378770664093456;

// Index of the first element of row i in a lower triangle packed by rows: row 2 starts at 3, after
// rows of 1 and 2 elements.
inline int64_t tri(int64_t i) { return i * (i + 1) / 2; }

// -ln(1 - Phi(eta)) and -ln(Phi(eta)), kept finite in the tails.
double negLogUpper(double eta) {
  // Taking the lower tail at -eta avoids the cancellation of 1 - Phi(eta) for large eta. Once that
  // tail is nearly 0, the leading term of its asymptotic expansion replaces the logarithm.
  const double q = zprbnrm(-eta);
  if (q > 1e-300) return -std::log(q);
  return 0.5 * eta * eta + std::log(eta) + kHalfLog2Pi;
}
double negLogLower(double eta) { return negLogUpper(-eta); }

// One posterior's limits from its gradient: p -/+ z sqrt(g'Cg), inside [0, 1]; a quadratic form
// that is not positive gives no spread.
void limitsOf(double p, const double *C, const double *g, int n, double z, double *lower, double *upper) {
  const double v = qjr_qform(C, g, n);
  const double se = v > 0 ? z * std::sqrt(v) : 0.0;
  *lower = p - se < 0 ? 0.0 : p - se;
  *upper = p + se > 1 ? 1.0 : p + se;
}

// Both branches pass exp an argument that is not positive, so a large |s| cannot turn into
// infinity over infinity.
double logistic(double s) {
  if (s < 0) {
    const double e = std::exp(s);
    return e / (1 + e);
  }
  return 1 / (1 + std::exp(-s));
}
}  // namespace

// Computes g'Cg from the packed lower triangle: elements off the diagonal are stored once and
// therefore counted twice. For n = 2 this is C00 g0² + g1 (2 C10 g0 + C11 g1).
double qjr_qform(const double *C, const double *g, int n) {
  double v = 0;
  for (int i = 0; i < n; ++i) {
    // Changes no finite result but saves a row; in Predict2 most cut entries of a gradient are 0.
    if (g[i] == 0) continue;
    const double *row = C + tri(i);
    double s = 0;
    for (int j = 0; j < i; ++j) s += row[j] * g[j];
    v += g[i] * (2 * s + row[i] * g[i]);
  }
  return v;
}

void lg2(double x, double *F, double *density) {
  double e, f;
  // The sign decides which exponential is taken, so e never exceeds 1. The density e / (1 + e)² is
  // symmetric and holds for either e.
  if (x < 0) {
    e = std::exp(x);
    f = e / (1 + e);
  } else {
    e = std::exp(-x);
    f = 1 / (1 + e);
  }
  *F = f;
  if (density != nullptr) *density = e / ((1 + e) * (1 + e));
}

void nm2(double x, double *F, double *density) {
  *F = zprbnrm(x);
  if (density != nullptr) *density = std::exp(-(x * 0.5 * x + kHalfLog2Pi));
}

void wb2(double x, double *F, double *density) {
  // Past this bound exp(x) is infinite and the density would be infinity times 0, a NaN; the
  // limits 1 and 0 are set instead.
  if (x < kExpHigh) {
    *F = 1 - std::exp(-std::exp(x));
    if (density != nullptr) *density = std::exp(x) * std::exp(-std::exp(x));
  } else {
    *F = 1;
    if (density != nullptr) *density = 0;
  }
}

// The logit is the canonical link, so its weight does not depend on the response y.
int lg(int, double, double p0, double p1, double *w) {
  *w = p0 * p1;
  return 0;
}

// The weight is the negative second derivative of the log likelihood in eta, where p0 belongs to y
// = 0. At eta = 0 both posteriors are 0.5, the residual term vanishes and w = B = 0.6366.
int nm(int y, double eta, double p0, double p1, double *w) {
  const double a = negLogUpper(eta), b = negLogLower(eta);
  // A is density / (p0 p1) and B is density² / (p0 p1). Summing logarithms before exponentiating
  // keeps the quotients finite where p0 or p1 is almost 0.
  const double A = std::exp(-0.5 * (eta * eta + kLog2Pi) + a + b);
  const double B = std::exp(a + b - eta * eta - kLog2Pi);
  *w = B + A * (eta + (p1 - p0) * A) * ((1 - y) - p0);
  return 0;
}

int wb(int y, double eta, double p0, double, double *w) {
  const double a = std::exp(eta);
  double F = 0;
  wb2(eta, &F, nullptr);
  // For very negative eta, 1 - exp(-exp(eta)) rounds to 0; there F is close to exp(eta), so -ln F
  // is close to -eta.
  const double b = F > 0 ? -std::log(F) : -eta;
  // G is the expected part, a² exp(-a) / F; the next line adds the part that depends on the
  // residual (1 - y) - p0.
  const double G = b - a > kExpLow ? std::exp(b - a) * a * a : 0.0;
  *w = G + (std::exp(2 * (std::log(a) + b) - a) - std::exp(std::log(a) + b)) * ((1 - y) - p0);
  return 0;
}

int qjr_ls_level(double t, int K) {
  const double r = t + 0.5;
  // Bounded before the cast because converting a double outside the int range is undefined. The
  // cast truncates: 1.49 becomes 1.99 and then 1, while -0.7 becomes -0.2 and then 0.
  int level = r >= 2147483647.0 ? 2147483647 : r <= -2147483647.0 ? -2147483647 : static_cast<int>(r);
  if (level < 0) level = 0;
  if (level > K - 1) level = K - 1;
  return level;
}

double qjr_error_value(double q) {
  // The tangent keeps the value finite down to q = 0, where it is 24.0259, and joins the logarithm
  // at 1e-10 with the same slope.
  const double l = q < 1e-10 ? q * 1e10 - 24.025850929940457 : std::log(q);
  return 0.0 - l;  // a certain level gives 0, not -0
}

int qjr_best_level(const double *p, int K) {
  int best = 0;
  for (int j = 1; j < K; ++j)
    if (p[j] - p[best] > kTie) best = j;
  return best;
}

// Returns the predicted level and fills p with K = k + 1 posteriors. In limits the K lower limits
// come first and the K upper ones follow. F serves the path without limits and dd the one with
// them, so both must describe the same distribution.
int Predict2(double (*F)(double), QjrDistDensity dd, int k, const double *cuts, double eta, double *p, double *limits,
             const double *C, int lead, const double *x, int s, double z) {
  const int K = k + 1;
  if (k == 0) {
    p[0] = 1.0;
    if (limits != nullptr) limits[0] = limits[1] = 1.0;
    return 0;
  }
  // Each posterior is the difference of neighbouring cumulative probabilities, and the last level
  // takes what remains up to 1. The cuts must ascend, or a difference turns negative.
  if (limits == nullptr || dd == nullptr) {
    double prev = 0;
    for (int j = 0; j < k; ++j) {
      const double c = F(cuts[j] + eta);
      p[j] = c - prev;
      prev = c;
    }
    p[k] = 1 - prev;
    return qjr_best_level(p, K);
  }
  // C covers the cuts first and then the s slopes. lead says whether a binary model has an
  // intercept in C; with more levels all k cuts are in it.
  const int n = (k == 1 ? lead : k) + s;
  double g[512];
  double *grad = n <= 512 ? g : static_cast<double *>(dsup_alloc(8LL * n));
  if (grad == nullptr) {
    // Without room for the gradient the posteriors stand without limits.
    for (int j = 0; j < 2 * K; ++j) limits[j] = dsup_missing();
    return Predict2(F, nullptr, k, cuts, eta, p, nullptr, C, lead, x, s, z);
  }
  if (k == 1) {
    // The variance of the linear predictor, its intercept included.
    for (int j = 0; j < lead; ++j) grad[j] = 1.0;
    for (int j = 0; j < s; ++j) grad[lead + j] = x[j];
    const double v = qjr_qform(C, grad, n);
    const double se = v > 0 ? z * std::sqrt(v) : 0.0;
    // The interval is built on the linear predictor and then transformed, so the limits stay
    // inside [0, 1] without clamping and need not be symmetric about p.
    const double t = cuts[0] + eta;
    double lo = 0, hi = 0;
    dd(t, &p[0], nullptr);
    dd(t - se, &lo, nullptr);
    dd(t + se, &hi, nullptr);
    p[1] = 1 - p[0];
    limits[0] = lo;
    limits[K] = hi;
    // The second posterior falls as the first rises, so its lower limit comes from the first one's
    // upper limit.
    limits[1] = 1 - hi;
    limits[K + 1] = 1 - lo;
  } else {
    double cPrev = 0, dPrev = 0;
    for (int j = 0; j < K; ++j) {
      double c = 1, d = 0;
      // The last level keeps c = 1 and d = 0, as if its cut were at infinity.
      if (j < k) dd(cuts[j] + eta, &c, &d);
      p[j] = c - cPrev;
      for (int i = 0; i < n; ++i) grad[i] = 0;
      // Posterior j depends on its own cut and the one before it, hence two entries of opposite
      // sign, while the slopes see the difference of the two densities.
      if (j < k) grad[j] = d;
      if (j > 0) grad[j - 1] = -dPrev;
      for (int m = 0; m < s; ++m) grad[k + m] = (d - dPrev) * x[m];
      limitsOf(p[j], C, grad, n, z, &limits[j], &limits[K + j]);
      cPrev = c;
      dPrev = d;
    }
  }
  if (grad != g) dsup_free(grad);
  // The same rule as without limits: asking for limits does not change the prediction.
  return qjr_best_level(p, K);
}

// Returns the predicted level and writes p in target order. b holds the k intercepts, unless
// noint, and then k slopes for each column; map takes a model level to its target level, the
// reference being map[k].
int qjrpmlo(int noint, int k, int s, const double *b, const double *x, const int32_t *map, double *p) {
  const int K = k + 1;
  double eta[1024];
  double *e = K <= 1024 ? eta : static_cast<double *>(dsup_alloc(8LL * K));
  if (e == nullptr) {
    for (int i = 0; i < K; ++i) p[i] = dsup_missing();
    return 0;
  }
  const double *slopes = noint ? b : b + k;
  for (int j = 0; j < k; ++j) {
    double v = noint ? 0.0 : b[j];
    for (int m = 0; m < s; ++m) v += slopes[static_cast<int64_t>(m) * k + j] * x[m];
    e[map[j]] = v;
  }
  e[map[k]] = 0;
  double top = e[0];
  for (int i = 1; i < K; ++i)
    if (e[i] > top) top = e[i];
  double sum = 0;
  // Subtracting the largest predictor makes the largest exponent 0, so exp cannot overflow and the
  // sum is at least 1.
  for (int i = 0; i < K; ++i) sum += (p[i] = std::exp(e[i] - top));
  double best = 0;
  for (int i = 0; i < K; ++i) {
    p[i] /= sum;
    if (p[i] > best) best = p[i];
  }
  if (e != eta) dsup_free(e);
  // Takes the first level close enough to the maximum, not the maximum itself, so a tie does not
  // depend on the model's level order.
  for (int i = 0; i < K; ++i)
    if (best - p[i] < kTie) return i;
  // Reached when no comparison holds, as with NaN posteriors.
  return 0;
}

void OldPostCLNominal(int noint, int k, int s, const double *b, const double *C, const double *x, const int32_t *map,
                      const double *p, double z, double *limits) {
  const int K = k + 1;
  const int lead = noint ? 0 : 1;
  const int n = k * (s + lead);
  double g[1024];
  double *grad = n <= 1024 ? g : static_cast<double *>(dsup_alloc(8LL * n));
  if (grad == nullptr) {
    for (int j = 0; j < 2 * K; ++j) limits[j] = dsup_missing();
    return;
  }
  // The parameter of model level l for column m (m = 0 the intercept).
  auto at = [&](int l, int m) { return noint ? (m - 1) * k + l : m * k + l; };
  // Two levels get the transformed interval, as in Predict2, computed from b without reading p;
  // more levels use p and leave b unread.
  if (k == 1) {
    for (int i = 0; i < n; ++i) grad[i] = 0;
    double eta = noint ? 0.0 : b[0];
    for (int m = 0; m < s; ++m) {
      eta += b[at(0, m + 1)] * x[m];
      grad[at(0, m + 1)] = x[m];
    }
    if (!noint) grad[0] = 1;
    const double v = qjr_qform(C, grad, n);
    const double se = v > 0 ? z * std::sqrt(v) : 0.0;
    double lo = logistic(eta - se), hi = logistic(eta + se);
    if (lo < 0) lo = 0;
    if (hi > 1) hi = 1;
    const int first = map[0], other = map[1];
    limits[first] = lo;
    limits[K + first] = hi;
    limits[other] = 1 - hi;
    limits[K + other] = 1 - lo;
  } else {
    for (int i = 0; i < K; ++i) {
      for (int l = 0; l < k; ++l) {
        // The derivative of posterior i in predictor l: p_i (1 - p_i) for its own predictor and
        // -p_i p_l for another.
        const double f = p[i] * ((map[l] == i ? 1.0 : 0.0) - p[map[l]]);
        if (!noint) grad[at(l, 0)] = f;
        for (int m = 0; m < s; ++m) grad[at(l, m + 1)] = f * x[m];
      }
      limitsOf(p[i], C, grad, n, z, &limits[i], &limits[K + i]);
    }
  }
  if (grad != g) dsup_free(grad);
}

// Treats the squared errors as gamma distributed with shape k, so their mean over n cases is mu /
// nu times a chi-square with nu = 2kn degrees of freedom. Both limits stay missing when n is below
// 200 or the mean or variance is not positive.
void TaseCL(double m2, double m3, double mu, double n, double *lower, double *upper) {
  const double miss = dsup_missing();
  *lower = *upper = miss;
  if (!(n >= 200)) return;
  const double v = m2 - mu * mu;
  if (!(v > 0) || !(mu > 0)) return;
  // The skewness of the squared errors: their third central moment over v^1.5.
  const double g = (m3 - 3 * m2 * mu + 2 * mu * mu * mu) / (v * std::sqrt(v));
  double k = mu * mu / v;
  // A gamma of shape k has skewness 2 / sqrt(k), so 4 / g² is the shape the skewness asks for. The
  // smaller shape wins and gives the wider interval.
  if (g > 0 && 4 / (g * g) < k) k = 4 / (g * g);
  const double nu = 2 * k * n;
  const double c = (mu / k) * 0.5 / n;
  double q = 0;
  if (zqc(0.025, nu, &q) == 0) *lower = q * c;
  if (zqc(0.975, nu, &q) == 0) *upper = q * c;
}

namespace {
// Limits of prior-adjusted posteriors pa from the K gradients (rows of n) of the unadjusted ones:
// the gradient of pa_j is c_j grad_j - pa_j sum_l c_l grad_l.
void adjustedLimits(int K, int n, double *grad, const double *p, const double *pa, const double *newPrior,
                    const double *trainPrior, const double *C, double z, double *limits) {
  // The scratch vectors follow the K gradients in the same block: c with K entries, then sum and g
  // with n each. gradientBlock sizes the block for this layout.
  double *c = grad + static_cast<int64_t>(K) * n;
  double *sum = c + K;
  double *g = sum + n;
  bool tiny = false;
  for (int j = 0; j < K; ++j) tiny = tiny || p[j] < kTie;
  if (tiny) {
    // A training prior of (about) zero gives its level no weight rather than a division by zero.
    double s = 0;
    for (int j = 0; j < K; ++j) {
      c[j] = trainPrior[j] > 1.491668147e-154 ? newPrior[j] / trainPrior[j] : 0.0;
      s += c[j] * p[j];
    }
    for (int j = 0; j < K; ++j) c[j] = s > 0 ? c[j] / s : 0.0;
  } else {
    // pa_j / p_j equals the prior ratio divided by the normalising sum, which the branch above
    // computes from the priors when some posterior is too small to divide by.
    for (int j = 0; j < K; ++j) c[j] = pa[j] / p[j];
  }
  for (int i = 0; i < n; ++i) {
    sum[i] = 0;
    for (int l = 0; l < K; ++l) sum[i] += c[l] * grad[static_cast<int64_t>(l) * n + i];
  }
  for (int j = 0; j < K; ++j) {
    for (int i = 0; i < n; ++i) g[i] = c[j] * grad[static_cast<int64_t>(j) * n + i] - pa[j] * sum[i];
    limitsOf(pa[j], C, g, n, z, &limits[j], &limits[K + j]);
  }
}

double *gradientBlock(int K, int n, double *limits) {
  auto *grad = static_cast<double *>(dsup_alloc(8LL * (static_cast<int64_t>(K) * n + K + 2LL * n)));
  if (grad == nullptr)
    for (int j = 0; j < 2 * K; ++j) limits[j] = dsup_missing();
  return grad;
}
}  // namespace

// Builds the gradients of the unadjusted posteriors and leaves the adjustment to adjustedLimits.
// Two levels also take the delta method here, so their limits need not match Predict2's
// transformed interval even with equal priors.
void PosteriorCL(QjrDistDensity dd, int k, const double *cuts, double eta, const double *x, int s, int lead,
                 const double *C, double z, const double *p, const double *pa, const double *newPrior,
                 const double *trainPrior, double *limits) {
  const int K = k + 1;
  if (k == 0) {
    limits[0] = limits[1] = 1.0;
    return;
  }
  const int n = (k == 1 ? lead : k) + s;
  double *grad = gradientBlock(K, n, limits);
  if (grad == nullptr) return;
  for (int64_t i = 0; i < static_cast<int64_t>(K) * n; ++i) grad[i] = 0;
  if (k == 1) {
    double F = 0, d = 0;
    dd(cuts[0] + eta, &F, &d);
    // The two posteriors sum to 1, so the second gradient is the first with its sign reversed.
    for (int j = 0; j < lead; ++j) grad[j] = d, grad[n + j] = -d;
    for (int m = 0; m < s; ++m) grad[lead + m] = d * x[m], grad[n + lead + m] = -d * x[m];
  } else {
    double dPrev = 0;
    for (int j = 0; j < K; ++j) {
      double c = 1, d = 0;
      if (j < k) dd(cuts[j] + eta, &c, &d);
      double *g = grad + static_cast<int64_t>(j) * n;
      if (j < k) g[j] = d;
      if (j > 0) g[j - 1] = -dPrev;
      for (int m = 0; m < s; ++m) g[k + m] = (d - dPrev) * x[m];
      dPrev = d;
    }
  }
  adjustedLimits(K, n, grad, p, pa, newPrior, trainPrior, C, z, limits);
  dsup_free(grad);
}

// Needs p and pa in target order, as qjrpmlo writes p; newPrior and trainPrior follow the same
// order.
void PostCLNominal(int noint, int k, int s, const double *C, const double *x, const int32_t *map, const double *p,
                   const double *pa, const double *newPrior, const double *trainPrior, double z, double *limits) {
  const int K = k + 1;
  const int lead = noint ? 0 : 1;
  const int n = k * (s + lead);
  double *grad = gradientBlock(K, n, limits);
  if (grad == nullptr) return;
  for (int i = 0; i < K; ++i) {
    double *g = grad + static_cast<int64_t>(i) * n;
    for (int l = 0; l < k; ++l) {
      const double f = p[i] * ((map[l] == i ? 1.0 : 0.0) - p[map[l]]);
      if (!noint) g[l] = f;
      // Parameters run over the predictors within each column, with the intercepts as column 0
      // when present; this must match the order of C.
      for (int m = 0; m < s; ++m) g[(m + lead) * k + l] = f * x[m];
    }
  }
  adjustedLimits(K, n, grad, p, pa, newPrior, trainPrior, C, z, limits);
  dsup_free(grad);
}
