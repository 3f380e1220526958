// The optimisation bridge: minimises a smooth objective (the negative log-likelihood) through
// callbacks for its value, gradient and packed Hessian.  What runs for each technique:
//   NONE    no optimisation: the start is evaluated and kept;
//   NRRIDG  Newton on the exact Hessian, ridged when it is not positive definite or the step does
//           not lower the objective; TRUREG the same on unit scaling;
//   NEWRAP  Newton with a backtracking (Armijo) line search along the Newton direction;
//   OLDRAP  Newton with plain step halving: the first halving that lowers the objective is taken;
//   LEVMAR  Levenberg-Marquardt on the outer-product Hessian, its damping following the model's
//           success;
//   HYQUAN  BFGS on the inverse Hessian started from the outer-product (Gauss-Newton) Hessian;
//   DBLDOG  a double-dogleg trust region on a BFGS approximation of the Hessian, started from the
//           exact one;
//   QUANEW  NLopt's BFGS (low-storage form with a memory of every parameter), DUQUAN NLopt's
//           shifted rank-2 variable metric; both on parameters scaled by the start's Hessian;
//   CONGRA  Polak-Ribiere conjugate gradients (restarted every n steps or on a non-descent
//           direction) with a backtracking line search, on gradients alone.
#include <nlopt.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "qjr/estimate/qjrlik.h"

namespace {
inline int64_t tri(int64_t i) { return i * (i + 1) / 2; }

constexpr double kMissingGconv = 1e-8;
constexpr double kMissingAbsgconv = 1e-5;
constexpr int kMaxRidges = 60;

bool isMissing(double v) { return std::isnan(v); }

// Cholesky of the packed matrix plus lambda * scale_i on the diagonal into the full n x n L.
bool cholesky(const double *H, int64_t n, double lambda, const double *scale, double *L) {
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j <= i; ++j) {
      double s = H[tri(i) + j];
      if (i == j) s += lambda * scale[i];
      for (int64_t m = 0; m < j; ++m) s -= L[i * n + m] * L[j * n + m];
      if (i == j) {
        if (!(s > 0.0) || !std::isfinite(s)) return false;
        L[i * n + i] = std::sqrt(s);
      } else {
        L[i * n + j] = s / L[j * n + j];
      }
    }
  }
  return true;
}

// Solves L L' s = -g.
void cholSolve(const double *L, int64_t n, const double *g, double *s) {
  for (int64_t i = 0; i < n; ++i) {
    double v = -g[i];
    for (int64_t m = 0; m < i; ++m) v -= L[i * n + m] * s[m];
    s[i] = v / L[i * n + i];
  }
  for (int64_t i = n - 1; i >= 0; --i) {
    double v = s[i];
    for (int64_t m = i + 1; m < n; ++m) v -= L[m * n + i] * s[m];
    s[i] = v / L[i * n + i];
  }
}

double maxAbs(const double *g, int64_t n) {
  double m = 0.0;
  for (int64_t i = 0; i < n; ++i) m = std::fmax(m, std::fabs(g[i]));
  return m;
}

double dot(const double *a, const double *b, int64_t n) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

struct Run {
  const QjrNloOptions *opt;
  int64_t n;
  QjrNloEval eval;
  QjrNloTerm term;
  void *user;
  QjrNloResult *res;
  int32_t maxIter, maxFunc;
  double gconv, absgconv, fconv, absfconv;
  // Per criterion (ABSGCONV, GCONV, FCONV, ABSFCONV): the successive iterations it must hold for,
  // and for how many it has held.
  int32_t need[4], held[4];
  // Work vectors.
  double *g, *gn, *xn, *s, *scale, *H, *L, *B;
};

// Objective (and what is asked) at x; false when the callback fails or the value is not finite.
bool evaluate(Run &r, const double *x, double *f, double *g, double *H) {
  ++r.res->evaluations;
  if (r.eval(r.user, x, f, g, H) != 0) return false;
  return std::isfinite(*f);
}

// The convergence tests at f, g with the Newton decrement gHg = g' H^-1 g (negative: unknown),
// called once per iteration: the criterion (1 ABSGCONV, 2 GCONV, 3 FCONV, 4 ABSFCONV) that has now
// held for as many successive iterations as its count asks, or 0.
int converged(Run &r, double f, const double *g, double gHg, double fold, bool haveOld) {
  // The iteration's row of the history.
  QjrNloResult &res = *r.res;
  if (r.opt->history != nullptr && res.historyRows < r.opt->historyCapacity &&
      (res.historyRows == 0 || r.opt->history[4 * (res.historyRows - 1)] != res.iterations)) {
    double *row = r.opt->history + 4 * res.historyRows++;
    row[0] = res.iterations;
    row[1] = res.evaluations;
    row[2] = f;
    row[3] = maxAbs(g, r.n);
  }
  const bool met[4] = {maxAbs(g, r.n) <= r.absgconv,
                       gHg >= 0 && gHg / std::fmax(std::fabs(f), 1e-6) <= r.gconv,
                       haveOld && r.fconv > 0 && std::fabs(fold - f) / std::fmax(std::fabs(fold), 1e-6) <= r.fconv,
                       haveOld && r.absfconv > 0 && std::fabs(fold - f) <= r.absfconv};
  int c = 0;
  for (int k = 0; k < 4; ++k) {
    r.held[k] = met[k] ? r.held[k] + 1 : 0;
    if (c == 0 && met[k] && r.held[k] >= r.need[k]) c = k + 1;
  }
  return c;
}

// No step lowers the objective while the predicted decrease is at the rounding level of the
// objective: the point cannot be improved in this precision, which counts as GCONV met.
bool atRoundingFloor(const Run &r, double f, double gHg) {
  if (!(gHg >= 0) || gHg > 1e-12 * std::fmax(std::fabs(f), 1.0)) return false;
  r.res->criterion = 2;
  return true;
}

// A trial point whose objective equals f to rounding: the decrease is below what the objective
// resolves, so the gradient decides; the step is good when it lowers the largest gradient entry.
// Leaves the trial gradient in gn.
bool flatButBetter(Run &r, const double *xn, double fn, double f) {
  if (!(std::fabs(fn - f) <= 1e-13 * std::fmax(std::fabs(f), 1.0))) return false;
  if (r.res->evaluations >= r.maxFunc) return false;
  double again = 0.0;
  return evaluate(r, xn, &again, r.gn, nullptr) && maxAbs(r.gn, r.n) < maxAbs(r.g, r.n);
}

// Smallest ridge that makes the (scaled) Hessian positive definite, starting from lambda.
double factor(Run &r, double lambda) {
  for (int t = 0; t < kMaxRidges; ++t) {
    if (cholesky(r.H, r.n, lambda, r.scale, r.L)) return lambda;
    lambda = lambda == 0.0 ? 1e-8 : lambda * 4.0;
  }
  return -1.0;
}

void setScale(Run &r) {
  for (int64_t i = 0; i < r.n; ++i) r.scale[i] = std::fmax(std::fabs(r.H[tri(i) + i]), 1e-8);
}

// The convergence test at the current point of a Newton-type run: the scale from the Hessian's
// diagonal, the Newton decrement g'H^-1 g (-1 when the Hessian is not positive definite) into
// *gHg, and the criterion met (0 to go on).
int newtonTest(Run &r, double f, double fold, bool haveOld, double *gHg) {
  setScale(r);
  *gHg = -1.0;
  if (factor(r, 0.0) == 0.0) {
    cholSolve(r.L, r.n, r.g, r.s);
    *gHg = -dot(r.g, r.s, r.n);
  }
  return converged(r, f, r.g, *gHg, fold, haveOld);
}

// The head of an iteration of a Newton-type run: the iteration and objective recorded, the test at
// the current point; true when the run ends here, with its result in *end (the iteration, or the
// iteration limit).
bool newtonHead(Run &r, int iter, double f, double fold, bool haveOld, double *gHg, int *end) {
  r.res->iterations = iter;
  r.res->objective = f;
  const int c = newtonTest(r, f, fold, haveOld, gHg);
  if (c != 0) {
    r.res->criterion = c;
    *end = iter;
    return true;
  }
  if (iter >= r.maxIter) {
    *end = QJR_NLO_ITER_LIMIT;
    return true;
  }
  return false;
}

int terminate(Run &r, int iteration, double f, const double *x) {
  if (r.term == nullptr) return 0;
  return r.term(r.user, iteration, f, x) == QJR_NLO_STOP_CODE ? 1 : 0;
}

// Newton techniques: ridging (NRRIDG, TRUREG) or a line search (NEWRAP).
enum NewtonStep { kRidge, kLineSearch, kHalving };

int newton(Run &r, double *x, NewtonStep kind) {
  const bool lineSearch = kind != kRidge;
  const int64_t n = r.n;
  double f = 0.0;
  if (!evaluate(r, x, &f, r.g, r.H)) return QJR_NLO_FAILED;
  double lambda = 0.0, fold = f;
  bool haveOld = false;
  for (int iter = 0;; ++iter) {
    double gHg = -1.0;
    int end = 0;
    if (newtonHead(r, iter, f, fold, haveOld, &gHg, &end)) return end;
    double fn = 0.0;
    bool accepted = false;
    if (lineSearch) {
      double l = factor(r, 0.0);
      if (l < 0) return QJR_NLO_FAILED;
      cholSolve(r.L, n, r.g, r.s);
      const double slope = dot(r.g, r.s, n);
      for (double alpha = 1.0; alpha > 1e-12; alpha *= 0.5) {
        if (r.res->evaluations >= r.maxFunc) return QJR_NLO_FUNC_LIMIT;
        for (int64_t i = 0; i < n; ++i) r.xn[i] = x[i] + alpha * r.s[i];
        const bool ok = evaluate(r, r.xn, &fn, nullptr, nullptr);
        // NEWRAP asks for a sufficient decrease, OLDRAP for any decrease.
        const bool lower = kind == kHalving ? fn < f : fn <= f + 1e-4 * alpha * slope;
        if ((ok && lower) || (ok && alpha == 1.0 && flatButBetter(r, r.xn, fn, f))) {
          accepted = true;
          break;
        }
      }
    } else {
      // Each iteration tries the plain Newton step first, then ridges harder until one lowers f.
      lambda = 0.0;
      for (int t = 0; t < kMaxRidges && !accepted; ++t) {
        lambda = factor(r, lambda);
        if (lambda < 0) return QJR_NLO_FAILED;
        cholSolve(r.L, n, r.g, r.s);
        if (r.res->evaluations >= r.maxFunc) return QJR_NLO_FUNC_LIMIT;
        for (int64_t i = 0; i < n; ++i) r.xn[i] = x[i] + r.s[i];
        const bool ok = evaluate(r, r.xn, &fn, nullptr, nullptr);
        if (ok && (fn <= f || (t == 0 && flatButBetter(r, r.xn, fn, f)))) {
          accepted = true;
        } else if (t == 0 && atRoundingFloor(r, f, gHg)) {
          return iter;  // the plain Newton step is lost in rounding: nothing left to gain
        } else {
          lambda = lambda == 0.0 ? 1e-4 : lambda * 4.0;
        }
      }
    }
    if (!accepted) return atRoundingFloor(r, f, gHg) ? iter : QJR_NLO_FAILED;
    std::memcpy(x, r.xn, sizeof(double) * static_cast<size_t>(n));
    fold = f;
    haveOld = true;
    if (!evaluate(r, x, &f, r.g, r.H)) return QJR_NLO_FAILED;
    r.res->iterations = iter + 1;
    r.res->objective = f;
    if (terminate(r, iter + 1, f, x)) return QJR_NLO_STOP;
  }
}

// Levenberg-Marquardt on the outer-product form of the Hessian the callback gives for this
// technique: each trial solves (H + mu D) s = -g with D the diagonal of H, and mu follows the
// ratio of the actual to the predicted decrease (down after a good step, doubled growth after a
// refused one).  The trial point's gradient and Hessian come with its value, so an accepted step
// costs one evaluation; the trial Hessian waits in B.
int levenbergMarquardt(Run &r, double *x) {
  const int64_t n = r.n;
  const size_t packed = static_cast<size_t>(tri(n));
  double f = 0.0;
  if (!evaluate(r, x, &f, r.g, r.H)) return QJR_NLO_FAILED;
  double mu = 1e-3, growth = 2.0, fold = f;
  bool haveOld = false;
  for (int iter = 0;; ++iter) {
    double gHg = -1.0;
    int end = 0;
    if (newtonHead(r, iter, f, fold, haveOld, &gHg, &end)) return end;
    bool accepted = false;
    double fn = 0.0;
    for (int t = 0; t < kMaxRidges && !accepted; ++t) {
      // The damped system; a matrix that is not positive definite even so takes a larger mu.
      double m = mu;
      while (!cholesky(r.H, n, m, r.scale, r.L)) {
        m = m < 1e-8 ? 1e-8 : m * 4.0;
        if (m > 1e300) return QJR_NLO_FAILED;
      }
      mu = m;
      cholSolve(r.L, n, r.g, r.s);
      // Predicted decrease of the model g's + s'Hs/2 (s'(H + mu D)s = -g's).
      double sHs = 0.0;
      for (int64_t i = 0; i < n; ++i) {
        double v = 0.0;
        for (int64_t j = 0; j < n; ++j) v += (i >= j ? r.H[tri(i) + j] : r.H[tri(j) + i]) * r.s[j];
        sHs += r.s[i] * v;
      }
      const double predicted = -dot(r.g, r.s, n) - 0.5 * sHs;
      if (r.res->evaluations >= r.maxFunc) return QJR_NLO_FUNC_LIMIT;
      for (int64_t i = 0; i < n; ++i) r.xn[i] = x[i] + r.s[i];
      std::memset(r.gn, 0, sizeof(double) * static_cast<size_t>(n));
      std::memset(r.B, 0, sizeof(double) * packed);
      const bool ok = evaluate(r, r.xn, &fn, r.gn, r.B);
      double rho = ok && predicted > 0 ? (f - fn) / predicted : -1.0;
      // Where the objective no longer resolves the decrease, a step that leaves it equal to
      // rounding and lowers the largest gradient entry counts as a good one.
      if (ok && !(rho > 0) && std::fabs(fn - f) <= 1e-13 * std::fmax(std::fabs(f), 1.0) &&
          maxAbs(r.gn, n) < maxAbs(r.g, n))
        rho = 1.0;
      if (ok && rho > 0) {
        accepted = true;
        const double q = 2.0 * rho - 1.0;
        mu *= std::fmax(1.0 / 3.0, 1.0 - q * q * q);
        growth = 2.0;
      } else if (t == 0 && atRoundingFloor(r, f, gHg)) {
        return iter;  // the undamped step is lost in rounding: nothing left to gain
      } else {
        mu *= growth;
        growth *= 2.0;
      }
    }
    if (!accepted) return atRoundingFloor(r, f, gHg) ? iter : QJR_NLO_FAILED;
    std::memcpy(x, r.xn, sizeof(double) * static_cast<size_t>(n));
    std::memcpy(r.g, r.gn, sizeof(double) * static_cast<size_t>(n));
    std::memcpy(r.H, r.B, sizeof(double) * packed);
    fold = f;
    f = fn;
    haveOld = true;
    r.res->iterations = iter + 1;
    r.res->objective = f;
    if (terminate(r, iter + 1, f, x)) return QJR_NLO_STOP;
  }
}

// The end of an iteration that moved to a point of value fn: the previous value kept, the iteration
// recorded; true when the caller's stop test ends the run there.
bool endIteration(Run &r, int iter, double *f, double fn, double *fold, bool *haveOld, const double *x) {
  *fold = *f;
  *haveOld = true;
  *f = fn;
  r.res->iterations = iter + 1;
  r.res->objective = fn;
  return terminate(r, iter + 1, fn, x) != 0;
}

// Conjugate gradients (Polak-Ribiere, restarted every n steps or when the direction does not
// descend) with a backtracking line search; gradients only.
int conjugateGradient(Run &r, double *x) {
  const int64_t n = r.n;
  double f = 0.0;
  if (!evaluate(r, x, &f, r.g, nullptr)) return QJR_NLO_FAILED;
  // The direction in L, the previous gradient in scale, a trial point in s and its gradient in B.
  double *d = r.L, *gOld = r.scale;
  for (int64_t i = 0; i < n; ++i) d[i] = -r.g[i];
  double fold = f, step = 1.0 / std::fmax(maxAbs(r.g, n), 1.0);
  bool haveOld = false;
  int sinceRestart = 0;
  for (int iter = 0;; ++iter) {
    r.res->iterations = iter;
    r.res->objective = f;
    const int c = converged(r, f, r.g, -1.0, fold, haveOld);
    if (c != 0) {
      r.res->criterion = c;
      return iter;
    }
    if (iter >= r.maxIter) return QJR_NLO_ITER_LIMIT;
    double slope = dot(r.g, d, n);
    if (!(slope < 0) || sinceRestart >= n) {
      for (int64_t i = 0; i < n; ++i) d[i] = -r.g[i];
      slope = dot(r.g, d, n);
      sinceRestart = 0;
    }
    double fn = 0.0, alpha = step * 2.0;
    bool accepted = false;
    for (; alpha > 1e-20; alpha *= 0.5) {
      if (r.res->evaluations >= r.maxFunc) return QJR_NLO_FUNC_LIMIT;
      for (int64_t i = 0; i < n; ++i) r.xn[i] = x[i] + alpha * d[i];
      if (!evaluate(r, r.xn, &fn, r.gn, nullptr)) continue;
      const bool flat = std::fabs(fn - f) <= 1e-13 * std::fmax(std::fabs(f), 1.0) &&
                        std::fabs(dot(r.gn, d, n)) <= 0.5 * std::fabs(slope);
      if (fn <= f + 1e-4 * alpha * slope || flat) {
        accepted = true;
        break;
      }
    }
    if (!accepted) return atRoundingFloor(r, f, -slope) ? iter : QJR_NLO_FAILED;
    // Conjugate directions need a near-exact line search: secant steps on the directional
    // derivative while it keeps a tenth of its start, each kept when it lowers the objective.
    for (int k = 0; k < 5; ++k) {
      const double da = dot(r.gn, d, n);
      if (std::fabs(da) <= 0.1 * std::fabs(slope) || !(da > slope)) break;
      const double a2 = alpha * slope / (slope - da);
      if (!(a2 > 0) || r.res->evaluations >= r.maxFunc) break;
      for (int64_t i = 0; i < n; ++i) r.s[i] = x[i] + a2 * d[i];
      double f2 = 0.0;
      if (!evaluate(r, r.s, &f2, r.B, nullptr) || !(f2 < fn)) break;
      fn = f2;
      alpha = a2;
      std::memcpy(r.xn, r.s, sizeof(double) * static_cast<size_t>(n));
      std::memcpy(r.gn, r.B, sizeof(double) * static_cast<size_t>(n));
    }
    step = alpha;
    std::memcpy(x, r.xn, sizeof(double) * static_cast<size_t>(n));
    std::memcpy(gOld, r.g, sizeof(double) * static_cast<size_t>(n));
    std::memcpy(r.g, r.gn, sizeof(double) * static_cast<size_t>(n));
    // beta = max(0, g'(g - g_old) / g_old'g_old)
    double num = 0.0;
    for (int64_t i = 0; i < n; ++i) num += r.g[i] * (r.g[i] - gOld[i]);
    const double den = dot(gOld, gOld, n);
    const double beta = den > 0 ? std::fmax(num / den, 0.0) : 0.0;
    for (int64_t i = 0; i < n; ++i) d[i] = -r.g[i] + beta * d[i];
    ++sinceRestart;
    if (endIteration(r, iter, &f, fn, &fold, &haveOld, x)) return QJR_NLO_STOP;
  }
}

// The Hessian approximation of a quasi-Newton start: the packed Hessian the callback gave, else
// the identity scaled so that the first step moves no parameter by more than 1.  True when the
// callback's Hessian was used.
bool startHessian(Run &r) {
  const int64_t n = r.n;
  bool given = false;
  for (int64_t i = 0; i < n && !given; ++i) given = r.H[tri(i) + i] != 0.0;
  setScale(r);
  if (given && factor(r, 0.0) >= 0) return true;
  const double d = std::fmax(maxAbs(r.g, n), 1.0);
  std::memset(r.H, 0, sizeof(double) * static_cast<size_t>(tri(n)));
  for (int64_t i = 0; i < n; ++i) r.H[tri(i) + i] = d;
  setScale(r);
  factor(r, 0.0);
  return false;
}

// Double dogleg (Dennis and Mei) in a trust region on a BFGS approximation of the Hessian (packed
// in H, started from the callback's): the step runs from the Cauchy point towards a shortened
// Newton point and is cut at the region's radius, which follows the ratio of the actual to the
// predicted decrease.
int doubleDogleg(Run &r, double *x) {
  const int64_t n = r.n;
  double f = 0.0;
  if (!evaluate(r, x, &f, r.g, r.H)) return QJR_NLO_FAILED;
  startHessian(r);
  std::vector<double> Hs(static_cast<size_t>(n)), cauchy(static_cast<size_t>(n)), y(static_cast<size_t>(n));
  double radius = -1.0, fold = f;
  bool haveOld = false;
  auto times = [&](const double *v, double *out) {  // out = H v
    for (int64_t i = 0; i < n; ++i) {
      double t = 0.0;
      for (int64_t j = 0; j < n; ++j) t += r.H[i >= j ? tri(i) + j : tri(j) + i] * v[j];
      out[i] = t;
    }
  };
  for (int iter = 0;; ++iter) {
    r.res->iterations = iter;
    r.res->objective = f;
    if (factor(r, 0.0) != 0.0 && factor(r, 1e-8) < 0) return QJR_NLO_FAILED;
    cholSolve(r.L, n, r.g, r.s);  // the Newton step of the model
    const double gHg = -dot(r.g, r.s, n);
    const int c = converged(r, f, r.g, gHg, fold, haveOld);
    if (c != 0) {
      r.res->criterion = c;
      return iter;
    }
    if (iter >= r.maxIter) return QJR_NLO_ITER_LIMIT;
    const double newtonLength = std::sqrt(dot(r.s, r.s, n));
    if (radius < 0) radius = newtonLength;
    times(r.g, Hs.data());
    const double gg = dot(r.g, r.g, n), gBg = dot(r.g, Hs.data(), n);
    for (int64_t i = 0; i < n; ++i) cauchy[static_cast<size_t>(i)] = -(gg / gBg) * r.g[i];
    const double cauchyLength = std::sqrt(dot(cauchy.data(), cauchy.data(), n));
    const double gamma = gg * gg / (gBg * gHg), eta = 0.2 + 0.8 * gamma;
    bool accepted = false;
    double fn = 0.0;
    for (int t = 0; t < 60 && !accepted; ++t) {
      if (newtonLength <= radius) {
        std::memcpy(r.xn, r.s, sizeof(double) * static_cast<size_t>(n));
      } else if (eta * newtonLength <= radius) {
        for (int64_t i = 0; i < n; ++i) r.xn[i] = (radius / newtonLength) * r.s[i];
      } else if (cauchyLength >= radius) {
        for (int64_t i = 0; i < n; ++i) r.xn[i] = (radius / cauchyLength) * cauchy[static_cast<size_t>(i)];
      } else {
        // Cauchy point + lambda (eta sN - sC), lambda with |step| = radius.
        double a = 0.0, b = 0.0, cc = cauchyLength * cauchyLength - radius * radius;
        for (int64_t i = 0; i < n; ++i) {
          const double dv = eta * r.s[i] - cauchy[static_cast<size_t>(i)];
          a += dv * dv;
          b += 2.0 * dv * cauchy[static_cast<size_t>(i)];
        }
        const double lambda = (-b + std::sqrt(std::fmax(b * b - 4.0 * a * cc, 0.0))) / (2.0 * a);
        for (int64_t i = 0; i < n; ++i)
          r.xn[i] = cauchy[static_cast<size_t>(i)] + lambda * (eta * r.s[i] - cauchy[static_cast<size_t>(i)]);
      }
      // xn holds the step: the predicted decrease -(g's + s'Hs/2).
      times(r.xn, Hs.data());
      const double predicted = -(dot(r.g, r.xn, n) + 0.5 * dot(r.xn, Hs.data(), n));
      const double stepLength = std::sqrt(dot(r.xn, r.xn, n));
      for (int64_t i = 0; i < n; ++i) y[static_cast<size_t>(i)] = r.xn[i];  // keep the step
      for (int64_t i = 0; i < n; ++i) r.xn[i] += x[i];
      if (r.res->evaluations >= r.maxFunc) return QJR_NLO_FUNC_LIMIT;
      const bool ok = evaluate(r, r.xn, &fn, r.gn, nullptr);
      const double ratio = ok && predicted > 0 ? (f - fn) / predicted : -1.0;
      if (ok && (fn < f || flatButBetter(r, r.xn, fn, f))) {
        accepted = true;
        if (ratio > 0.75 && stepLength >= 0.99 * radius) radius *= 2.0;
        else if (ratio < 0.25) radius = stepLength * 0.5;
      } else {
        if (atRoundingFloor(r, f, gHg)) return iter;
        radius = std::fmin(radius, stepLength) * 0.25;
      }
    }
    if (!accepted) return atRoundingFloor(r, f, gHg) ? iter : QJR_NLO_FAILED;
    // BFGS update of H with s (in y) and the change of the gradient.
    std::vector<double> dg(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) dg[static_cast<size_t>(i)] = r.gn[i] - r.g[i];
    const double sy = dot(y.data(), dg.data(), n);
    times(y.data(), Hs.data());
    const double sHs = dot(y.data(), Hs.data(), n);
    if (sy > 1e-300 && sHs > 1e-300)
      for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j <= i; ++j)
          r.H[tri(i) + j] += dg[static_cast<size_t>(i)] * dg[static_cast<size_t>(j)] / sy -
                             Hs[static_cast<size_t>(i)] * Hs[static_cast<size_t>(j)] / sHs;
    setScale(r);
    std::memcpy(x, r.xn, sizeof(double) * static_cast<size_t>(n));
    std::memcpy(r.g, r.gn, sizeof(double) * static_cast<size_t>(n));
    if (endIteration(r, iter, &f, fn, &fold, &haveOld, x)) return QJR_NLO_STOP;
  }
}

// NLopt's quasi-Newton methods on parameters scaled by the start's Hessian diagonal (z = x sqrt(d)):
// the run's own tests are made at each evaluation that lowers the objective, which counts as an
// iteration (GCONV on the scaled gradient, where the Hessian is near the identity).
struct NloptRun {
  Run *r;
  double *x;
  std::vector<double> root, best, bestGradient;
  double bestF = HUGE_VAL, fold = HUGE_VAL;
  int status = 0, iterations = 0;
  bool done = false;
};

double nloptObjective(unsigned n, const double *z, double *grad, void *data) {
  auto *q = static_cast<NloptRun *>(data);
  Run &r = *q->r;
  std::vector<double> xv(n), g(n);
  for (unsigned i = 0; i < n; ++i) xv[i] = z[i] / q->root[i];
  double f = 0.0;
  if (r.res->evaluations >= r.maxFunc) {
    q->status = QJR_NLO_FUNC_LIMIT;
    q->done = true;
  }
  if (q->done || !evaluate(r, xv.data(), &f, g.data(), nullptr)) {
    if (!q->done) q->status = QJR_NLO_FAILED;
    q->done = true;
    return HUGE_VAL;
  }
  if (grad != nullptr)
    for (unsigned i = 0; i < n; ++i) grad[i] = g[i] / q->root[i];
  if (f < q->bestF) {
    q->fold = q->bestF;
    q->bestF = f;
    q->best = xv;
    q->bestGradient = g;
    ++q->iterations;
    r.res->iterations = q->iterations;
    double zg = 0.0;
    for (unsigned i = 0; i < n; ++i) zg += (g[i] / q->root[i]) * (g[i] / q->root[i]);
    const int c = converged(r, f, g.data(), zg, q->fold, true);
    if (c != 0) {
      r.res->criterion = c;
      q->status = q->iterations;
      q->done = true;
    } else if (q->iterations >= r.maxIter) {
      q->status = QJR_NLO_ITER_LIMIT;
      q->done = true;
    } else if (terminate(r, q->iterations, f, xv.data())) {
      q->status = QJR_NLO_STOP;
      q->done = true;
    }
  }
  return f;
}

int nloptQuasiNewton(Run &r, double *x, nlopt_algorithm algorithm) {
  const int64_t n = r.n;
  double f = 0.0;
  if (!evaluate(r, x, &f, r.g, r.H)) return QJR_NLO_FAILED;
  NloptRun q;
  q.r = &r;
  q.x = x;
  q.root.resize(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    const double d = std::fabs(r.H[tri(i) + i]);
    q.root[static_cast<size_t>(i)] = d > 0 && std::isfinite(d) ? std::sqrt(d) : 1.0;
  }
  q.best.assign(x, x + n);
  q.bestGradient.assign(r.g, r.g + n);
  q.bestF = f;
  double zg = 0.0;
  for (int64_t i = 0; i < n; ++i) zg += (r.g[i] / q.root[static_cast<size_t>(i)]) * (r.g[i] / q.root[static_cast<size_t>(i)]);
  const int c0 = converged(r, f, r.g, zg, f, false);
  r.res->objective = f;
  if (c0 != 0) {
    r.res->criterion = c0;
    return 0;
  }
  nlopt_opt o = nlopt_create(algorithm, static_cast<unsigned>(n));
  if (o == nullptr) return QJR_NLO_FAILED;
  nlopt_set_min_objective(o, nloptObjective, &q);
  nlopt_set_vector_storage(o, static_cast<unsigned>(n < 10 ? 10 : n));
  nlopt_set_ftol_rel(o, 1e-15);
  nlopt_set_maxeval(o, r.maxFunc * 2);
  std::vector<double> z(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) z[static_cast<size_t>(i)] = x[i] * q.root[static_cast<size_t>(i)];
  double fz = 0.0;
  const nlopt_result nr = nlopt_optimize(o, z.data(), &fz);
  nlopt_destroy(o);
  std::memcpy(x, q.best.data(), sizeof(double) * static_cast<size_t>(n));
  std::memcpy(r.g, q.bestGradient.data(), sizeof(double) * static_cast<size_t>(n));
  r.res->iterations = q.iterations;
  r.res->objective = q.bestF;
  if (q.done) return q.status;
  // NLopt stopped on its own tolerance: the point is as good as the objective resolves.
  if (nr > 0) {
    r.res->criterion = 2;
    return r.res->iterations;
  }
  return QJR_NLO_FAILED;
}

// Quasi-Newton (BFGS on the inverse Hessian B, full n x n) with a backtracking line search.
int quasiNewton(Run &r, double *x) {
  const int64_t n = r.n;
  double f = 0.0;
  if (!evaluate(r, x, &f, r.g, r.H)) return QJR_NLO_FAILED;
  // B starts as the inverse of the (ridged) Hessian; without one (a zero diagonal), as the
  // identity scaled so that the first trial moves no parameter by more than 1.
  bool given = false;
  for (int64_t i = 0; i < n && !given; ++i) given = r.H[tri(i) + i] != 0.0;
  setScale(r);
  const double l0 = given ? factor(r, 0.0) : -1.0;
  std::memset(r.B, 0, sizeof(double) * static_cast<size_t>(n * n));
  if (l0 >= 0) {
    for (int64_t j = 0; j < n; ++j) {
      std::memset(r.gn, 0, sizeof(double) * static_cast<size_t>(n));
      r.gn[j] = -1.0;
      cholSolve(r.L, n, r.gn, r.s);
      for (int64_t i = 0; i < n; ++i) r.B[i * n + j] = r.s[i];
    }
  } else {
    const double d = 1.0 / std::fmax(maxAbs(r.g, n), 1.0);
    for (int64_t i = 0; i < n; ++i) r.B[i * n + i] = d;
  }
  double fold = f;
  bool haveOld = false;
  for (int iter = 0;; ++iter) {
    r.res->iterations = iter;
    r.res->objective = f;
    for (int64_t i = 0; i < n; ++i) r.s[i] = -dot(r.B + i * n, r.g, n);
    double gHg = -dot(r.g, r.s, n);
    const int c = converged(r, f, r.g, gHg, fold, haveOld);
    if (c != 0) {
      r.res->criterion = c;
      return iter;
    }
    if (iter >= r.maxIter) return QJR_NLO_ITER_LIMIT;
    double slope = dot(r.g, r.s, n);
    if (!(slope < 0)) {  // not a descent direction: restart from steepest descent
      for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) r.B[i * n + j] = i == j ? 1.0 : 0.0;
        r.s[i] = -r.g[i];
      }
      slope = dot(r.g, r.s, n);
    }
    double fn = 0.0, alpha = 1.0;
    bool accepted = false;
    for (; alpha > 1e-14; alpha *= 0.5) {
      if (r.res->evaluations >= r.maxFunc) return QJR_NLO_FUNC_LIMIT;
      for (int64_t i = 0; i < n; ++i) r.xn[i] = x[i] + alpha * r.s[i];
      if (!evaluate(r, r.xn, &fn, r.gn, nullptr)) continue;
      // Sufficient decrease; or, where the objective no longer resolves the decrease, a
      // flattening directional derivative at a value equal to rounding.
      const bool flat = std::fabs(fn - f) <= 1e-13 * std::fmax(std::fabs(f), 1.0) &&
                        std::fabs(dot(r.gn, r.s, n)) <= 0.5 * std::fabs(slope);
      if (fn <= f + 1e-4 * alpha * slope || flat) {
        accepted = true;
        break;
      }
    }
    if (!accepted) return atRoundingFloor(r, f, gHg) ? iter : QJR_NLO_FAILED;
    // BFGS update with s = alpha * direction, y = gn - g.
    for (int64_t i = 0; i < n; ++i) {
      r.s[i] *= alpha;
      r.xn[i] = r.gn[i] - r.g[i];  // y, reusing xn after x takes the point
      x[i] += r.s[i];
    }
    const double sy = dot(r.s, r.xn, n);
    if (sy > 1e-300) {
      // B += (1 + y'By/sy) ss'/sy - (B y s' + s y'B)/sy
      double *By = r.g;  // g is replaced below
      for (int64_t i = 0; i < n; ++i) By[i] = dot(r.B + i * n, r.xn, n);
      const double yBy = dot(r.xn, By, n);
      const double a = (1.0 + yBy / sy) / sy;
      for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j)
          r.B[i * n + j] += a * r.s[i] * r.s[j] - (By[i] * r.s[j] + r.s[i] * By[j]) / sy;
    }
    std::memcpy(r.g, r.gn, sizeof(double) * static_cast<size_t>(n));
    if (endIteration(r, iter, &f, fn, &fold, &haveOld, x)) return QJR_NLO_STOP;
  }
}
}  // namespace

bool qjrnlochol(const double *H, int64_t n, double lambda, const double *scale, double *L) {
  return cholesky(H, n, lambda, scale, L);
}

void qjrnlosolve(const double *L, int64_t n, const double *g, double *s) { cholSolve(L, n, g, s); }

int qjrnlotech(int technique, int64_t n, int *substituted) {
  *substituted = 0;
  if (technique < 1) return n < 40 ? QJR_TECH_NRRIDG : n < 400 ? QJR_TECH_QUANEW : QJR_TECH_CONGRA;
  switch (technique) {
    case QJR_TECH_NONE:
    case QJR_TECH_OLDRAP:
    case QJR_TECH_HYQUAN:
    case QJR_TECH_TRUREG:
    case QJR_TECH_NEWRAP:
    case QJR_TECH_NRRIDG:
    case QJR_TECH_LEVMAR:
    case QJR_TECH_DBLDOG:
    case QJR_TECH_QUANEW:
    case QJR_TECH_DUQUAN:
    case QJR_TECH_CONGRA: return technique;
    default: *substituted = 1; return QJR_TECH_NRRIDG;
  }
}

int64_t qjrnlowork(int64_t n) { return 6 * n + tri(n) + 2 * n * n; }

double *qjrnlohessian(double *work, int64_t n) { return work + 5 * n; }

int qjrnlorun(const QjrNloOptions *options, int64_t n, double *x, QjrNloEval eval, QjrNloTerm term,
              void *user, double *work, QjrNloResult *result) {
  std::memset(result, 0, sizeof(*result));
  int substituted = 0;
  const int tech = qjrnlotech(options->technique, n, &substituted);
  result->technique = tech;
  const bool newtonTech =
      tech == QJR_TECH_TRUREG || tech == QJR_TECH_NEWRAP || tech == QJR_TECH_NRRIDG || tech == QJR_TECH_OLDRAP;
  Run r{};
  r.opt = options;
  r.n = n;
  r.eval = eval;
  r.term = term;
  r.user = user;
  r.res = result;
  r.maxIter = options->maxIter > 0 ? options->maxIter : newtonTech ? 50 : 200;
  r.maxFunc = options->maxFunc > 0 ? options->maxFunc : newtonTech ? 125 : 500;
  r.gconv = isMissing(options->gconv) ? kMissingGconv : options->gconv;
  r.absgconv = isMissing(options->absgconv) ? kMissingAbsgconv : options->absgconv;
  r.fconv = isMissing(options->fconv) ? 0.0 : options->fconv;
  r.absfconv = isMissing(options->absfconv) ? 0.0 : options->absfconv;
  const int32_t counts[4] = {options->absgconvCount, options->gconvCount, options->fconvCount, options->absfconvCount};
  for (int k = 0; k < 4; ++k) {
    r.need[k] = counts[k] > 1 ? counts[k] : 1;
    r.held[k] = 0;
  }
  r.g = work;
  r.gn = r.g + n;
  r.xn = r.gn + n;
  r.s = r.xn + n;
  r.scale = r.s + n;
  r.H = qjrnlohessian(work, n);
  r.L = r.H + tri(n) + n;
  r.B = r.L + n * n;
  if (n == 0 || tech == QJR_TECH_NONE) {
    // Nothing to move (or no optimisation asked for): the start is the result.
    double f = 0.0;
    if (!evaluate(r, x, &f, n == 0 ? nullptr : r.g, nullptr)) return QJR_NLO_FAILED;
    result->objective = f;
    result->criterion = n == 0 ? 1 : 0;
    result->maxGradient = maxAbs(r.g, n);
    return 0;
  }
  int rc = 0;
  switch (tech) {
    case QJR_TECH_NEWRAP: rc = newton(r, x, kLineSearch); break;
    case QJR_TECH_OLDRAP: rc = newton(r, x, kHalving); break;
    case QJR_TECH_TRUREG:
    case QJR_TECH_NRRIDG: rc = newton(r, x, kRidge); break;
    case QJR_TECH_LEVMAR: rc = levenbergMarquardt(r, x); break;
    case QJR_TECH_DBLDOG: rc = doubleDogleg(r, x); break;
    case QJR_TECH_QUANEW: rc = nloptQuasiNewton(r, x, NLOPT_LD_LBFGS); break;
    case QJR_TECH_DUQUAN: rc = nloptQuasiNewton(r, x, NLOPT_LD_VAR2); break;
    case QJR_TECH_CONGRA: rc = conjugateGradient(r, x); break;
    default: rc = quasiNewton(r, x); break;  // HYQUAN: BFGS from the outer-product Hessian
  }
  result->maxGradient = maxAbs(r.g, n);
  return rc;
}
