// The optimisation image's second caller form: a caller that hands over an empty server record
// (the GLM leaf model of the multi-pass tree procedure) gets the image's own routine vector,
// option block and problem records.  Its problems are minimised from the caller's objective,
// gradient and Hessian callbacks, each one full data pass on the caller's side, so the techniques
// spend as few evaluations as they can:
//   4   Newton-Raphson on Hessian evaluations, halving the step while the objective does not fall,
//       with a ridge added to the Hessian while its Cholesky factorisation fails;
//   10, 13  limited-memory BFGS (NLopt) on objective-and-gradient evaluations; technique 10 on
//       parameters scaled by the start point's Hessian (one Hessian evaluation), stopping on the
//       relative gradient criterion (below), 13 unscaled with NLopt's own tolerances.
// Options of the caller's NLOPTION statement (words "NAME=value"): TECH= (4, 10, 13 or NEWRAP,
// NRRIDG, QUANEW, LBFGS, CONGRA), MAXITER= and GCONV= (Newton and scaled L-BFGS: the relative
// gradient g'H^-1 g / max(|f|, 1e-6); unscaled L-BFGS: NLopt's relative objective tolerance); any
// other word is refused.  A run returns
// 0 converged, a positive status (LEAF_NOT_CONVERGED) when the iteration limit came first, and a
// negative one when an evaluation failed or the problem is not one it can run.
#include <nlopt.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qjr/estimate/nlobr/veknlobr_leaf.h"
#include "qjr/estimate/qjrlik.h"

namespace {

constexpr int kNewton = 4, kLbfgs = 10, kLbfgsLarge = 13;
constexpr int kFailed = -1;
constexpr int kNewtonIterations = 50, kLbfgsEvaluations = 2000, kHalvings = 40;
constexpr double kNewtonGconv = 1e-12, kLbfgsGconv = 1e-20, kLbfgsFtol = 1e-15;

struct LeafRecords {
  void *vector[QJR_NLO_SLOTS];
  QjrNloBlock block;
  QjrNloProblem problem;
  QjrNloUser user;
  QjrNloIteration iteration;
  QjrNloHessian hessian;
  alignas(8) unsigned char caller[1024];  // the caller record the caller fills (its own fields)
  int technique;       // from TECH= (0: by the parameter count)
  int max_iterations;  // from MAXITER= (0: the technique's default)
  double gconv;        // from GCONV= (NaN: the default)
  std::vector<double> gradient, hessian_packed, factor, step, trial, best_gradient, last_x, ones;
  double best_objective;
  bool failed;
};
static_assert(sizeof(QjrNloState) <= 1024);
LeafRecords *g_leaf = nullptr;

QjrNloRoutine slot(QjrNloServer *s, int k) { return qjr_nlo_slot(s, k); }

// One evaluation through the caller: mode 1 objective, 2 also gradient, 3 also Hessian.
int evaluate(QjrNloServer *s, double *x, int mode, double *f) {
  LeafRecords &r = *g_leaf;
  r.iteration.x = x;
  r.last_x.assign(x, x + r.gradient.size());
  r.user.gradient = mode >= 2 ? r.gradient.data() : nullptr;
  r.hessian.H = mode == 3 ? r.hessian_packed.data() : nullptr;
  QjrNloRoutine cb = slot(s, mode == 3 ? QJR_NLO_HESSIAN : mode == 2 ? QJR_NLO_GRADIENT : QJR_NLO_FUNCTION);
  if (cb == nullptr || cb(s) != 0) return kFailed;
  *f = r.user.objective;
  return std::isfinite(*f) ? 0 : kFailed;
}

// The Cholesky factor of the last Hessian evaluated, with a ridge added while the factorisation
// fails; false when no ridge helps.
bool factor_hessian(int64_t n, std::vector<double> *L) {
  LeafRecords &r = *g_leaf;
  double largest = 0;
  for (int64_t i = 0; i < n; ++i) largest = std::fmax(largest, std::fabs(r.hessian_packed[i * (i + 3) / 2]));
  double ridge = 0;
  L->assign(static_cast<size_t>(n * n), 0.0);
  while (!qjrnlochol(r.hessian_packed.data(), n, ridge, r.ones.data(), L->data())) {
    ridge = ridge == 0 ? 1e-10 * std::fmax(largest, 1.0) : ridge * 10;
    if (!(ridge < 1e300)) return false;
  }
  return true;
}

int newton(QjrNloServer *s, int64_t n, double *x) {
  LeafRecords &r = *g_leaf;
  const int limit = r.max_iterations > 0 ? r.max_iterations : kNewtonIterations;
  const double gconv = std::isnan(r.gconv) ? kNewtonGconv : r.gconv;
  double f = 0;
  // The Hessian evaluation at the current point gives its objective and gradient as well.
  if (evaluate(s, x, 3, &f) != 0) return kFailed;
  for (int it = 0; it < limit; ++it) {
    r.iteration.iteration = it;
    if (!factor_hessian(n, &r.factor)) return kFailed;
    r.step.assign(static_cast<size_t>(n), 0.0);
    qjrnlosolve(r.factor.data(), n, r.gradient.data(), r.step.data());
    // The Newton decrement -g'd: twice the objective's fall the quadratic model predicts.
    double decrement = 0;
    for (int64_t i = 0; i < n; ++i) decrement -= r.gradient[i] * r.step[i];
    if (!(decrement >= 0)) return kFailed;
    if (decrement <= gconv * std::fmax(std::fabs(f), 1e-6)) {
      // Converged: the last Newton step from here only refines the point.
      for (int64_t i = 0; i < n; ++i) x[i] += r.step[i];
      r.iteration.finalIteration = it;
      return 0;
    }
    r.trial.assign(x, x + n);
    double t = 1.0;
    bool moved = false;
    for (int h = 0; h <= kHalvings; ++h, t *= 0.5) {
      for (int64_t i = 0; i < n; ++i) x[i] = r.trial[i] + t * r.step[i];
      double ft = 0;
      // A full step is taken with the next Hessian evaluation at once; shorter ones are tried on
      // the objective alone and then evaluated again with the Hessian.
      const int mode = h == 0 ? 3 : 1;
      const int rc = evaluate(s, x, mode, &ft);
      if (rc == 0 && ft <= f + 1e-12 * std::fabs(f)) {
        if (mode == 1 && evaluate(s, x, 3, &ft) != 0) return kFailed;
        f = ft;
        moved = true;
        break;
      }
      if (rc != 0 && h == 0) return kFailed;
    }
    if (!moved) {
      // No step lowers the objective: the point is as good as the arithmetic allows.
      std::memcpy(x, r.trial.data(), static_cast<size_t>(n) * sizeof(double));
      r.iteration.finalIteration = it;
      return 0;
    }
  }
  r.iteration.finalIteration = limit;
  return LEAF_NOT_CONVERGED;
}

// L-BFGS runs on the scaled parameters z, x = x0 + L^-T z, where L L' is the Hessian at the start
// point x0 (one Hessian evaluation, when the caller has the callback and the problem is of technique
// 10): in z the start Hessian is the identity, so the method needs few evaluations however the
// design's columns are scaled or correlated.  The gradient in z, L^-1 g, also gives the relative
// gradient criterion g'H^-1 g / max(|f|, 1e-6) <= GCONV with the start Hessian; the run stops there.
struct LbfgsState {
  QjrNloServer *server;
  nlopt_opt opt;
  int64_t n;
  bool scaled;
  double gconv;
  std::vector<double> x0, L, x, gz;  // start point, its Hessian's factor, the point and gradient in use
  double f0;
  bool have_start;   // f0 and the gradient at x0 are known (the Hessian evaluation gave them)
  bool converged;    // the criterion held at stop_z
  std::vector<double> start_gradient, stop_z;
};

// x = x0 + L^-T z (L by rows, lower).
void to_x(LbfgsState &st, const double *z) {
  const int64_t n = st.n;
  if (!st.scaled) {
    for (int64_t i = 0; i < n; ++i) st.x[i] = st.x0[i] + z[i];
    return;
  }
  for (int64_t i = n - 1; i >= 0; --i) {
    double u = z[i];
    for (int64_t k = i + 1; k < n; ++k) u -= st.L[k * n + i] * st.x[k];
    st.x[i] = u / st.L[i * n + i];
  }
  for (int64_t i = 0; i < n; ++i) st.x[i] += st.x0[i];
}

// The gradient in z: L^-1 g.
void to_z_gradient(LbfgsState &st, const double *g) {
  const int64_t n = st.n;
  for (int64_t i = 0; i < n; ++i) {
    double v = g[i];
    if (st.scaled)
      for (int64_t k = 0; k < i; ++k) v -= st.L[i * n + k] * st.gz[k];
    st.gz[i] = st.scaled ? v / st.L[i * n + i] : v;
  }
}

double lbfgs_objective(unsigned n, const double *z, double *grad, void *data) {
  auto *state = static_cast<LbfgsState *>(data);
  LeafRecords &r = *g_leaf;
  double f = 0;
  bool at_start = state->have_start;
  for (unsigned i = 0; i < n && at_start; ++i) at_start = z[i] == 0.0;
  if (at_start) {
    // The start point's value and gradient came with its Hessian: no pass again.
    f = state->f0;
    r.gradient.assign(state->start_gradient.begin(), state->start_gradient.end());
  } else {
    to_x(*state, z);
    if (evaluate(state->server, state->x.data(), 2, &f) != 0) {
      r.failed = true;
      nlopt_force_stop(state->opt);
      return HUGE_VAL;
    }
  }
  to_z_gradient(*state, r.gradient.data());
  if (grad != nullptr) std::memcpy(grad, state->gz.data(), n * sizeof(double));
  if (f < r.best_objective) {
    r.best_objective = f;
    r.best_gradient.assign(r.gradient.begin(), r.gradient.end());
  }
  if (state->scaled) {
    double decrement = 0;
    for (unsigned i = 0; i < n; ++i) decrement += state->gz[i] * state->gz[i];
    if (decrement <= state->gconv * std::fmax(std::fabs(f), 1e-6) && f <= r.best_objective) {
      state->converged = true;
      state->stop_z.assign(z, z + n);
      nlopt_force_stop(state->opt);
    }
  }
  return f;
}

int lbfgs(QjrNloServer *s, int64_t n, double *x) {
  LeafRecords &r = *g_leaf;
  LbfgsState state{};
  state.server = s;
  state.n = n;
  state.gconv = std::isnan(r.gconv) ? kLbfgsGconv : r.gconv;
  const double ftol = std::isnan(r.gconv) ? kLbfgsFtol : r.gconv;
  state.x0.assign(x, x + n);
  state.x.assign(static_cast<size_t>(n), 0.0);
  state.gz.assign(static_cast<size_t>(n), 0.0);
  r.failed = false;
  r.best_objective = HUGE_VAL;
  // The scaling: the start point's Hessian.
  state.scaled = !r.hessian_packed.empty();
  if (state.scaled) {
    if (evaluate(s, x, 3, &state.f0) != 0) return kFailed;
    state.have_start = true;
    state.start_gradient = r.gradient;
    if (!factor_hessian(n, &state.L)) return kFailed;
  }
  nlopt_opt opt = nlopt_create(NLOPT_LD_LBFGS, static_cast<unsigned>(n));
  if (opt == nullptr) return kFailed;
  state.opt = opt;
  nlopt_set_min_objective(opt, lbfgs_objective, &state);
  nlopt_set_ftol_rel(opt, state.scaled ? 0.0 : ftol);
  nlopt_set_xtol_rel(opt, state.scaled ? 0.0 : 1e-11);
  nlopt_set_maxeval(opt, r.max_iterations > 0 ? r.max_iterations : kLbfgsEvaluations);
  nlopt_set_vector_storage(opt, n < 20 ? static_cast<unsigned>(n) : 20u);
  std::vector<double> z(static_cast<size_t>(n), 0.0);
  double f = 0;
  const nlopt_result result = nlopt_optimize(opt, z.data(), &f);
  nlopt_destroy(opt);
  if (r.failed) return kFailed;
  if (state.converged) z = state.stop_z;
  to_x(state, z.data());
  std::memcpy(x, state.x.data(), static_cast<size_t>(n) * sizeof(double));
  // The caller's objective must be the one of the point it gets back.
  if (std::memcmp(r.last_x.data(), x, static_cast<size_t>(n) * sizeof(double)) != 0 && evaluate(s, x, 1, &f) != 0)
    return kFailed;
  if (state.converged) return 0;
  if (result == NLOPT_MAXEVAL_REACHED || result == NLOPT_MAXTIME_REACHED) return LEAF_NOT_CONVERGED;
  if (result > 0) return 0;
  // Stopped by rounding: converged when the gradient at the best point is negligible.
  if (result == NLOPT_ROUNDOFF_LIMITED && !r.best_gradient.empty()) {
    double g = 0;
    for (double v : r.best_gradient) g = std::fmax(g, std::fabs(v));
    if (g <= 1e-6 * std::fmax(1.0, std::fabs(r.best_objective))) return 0;
    return LEAF_NOT_CONVERGED;
  }
  return kFailed;
}

// TECH= names and numbers.
int technique_of(const std::string &v) {
  if (v == "4" || v == "NEWRAP" || v == "NRRIDG") return kNewton;
  if (v == "10" || v == "QUANEW" || v == "LBFGS") return kLbfgs;
  if (v == "13" || v == "CONGRA") return kLbfgsLarge;
  return 0;
}

bool number(const std::string &v, double *out) {
  if (v.empty()) return false;
  char *end = nullptr;
  *out = std::strtod(v.c_str(), &end);
  return end != nullptr && *end == '\0' && std::isfinite(*out);
}

// The words of the caller's statement: a name list in slot 2 (blocks chained at byte 8, the
// index of a block's last name at 18, names from 20 as a length byte and the characters).
int options(QjrNloBlock *, const VekStmtRecord *node, void *) {
  LeafRecords &r = *g_leaf;
  if (node == nullptr) return 1;
  if (node->slot_count < 3) return 0;
  const VekSlot *words = vek_slot(node, 2);
  if (words->kind != VEK_SLOT_NAMELIST) return 0;
  const auto *block = static_cast<const unsigned char *>(words->ptr);
  int index = 0;
  while (block != nullptr && index < words->value.count) {
    uint16_t last = 0;
    std::memcpy(&last, block + 18, 2);
    const unsigned char *q = block + 20;
    for (; index <= last && index < words->value.count; ++index) {
      const std::string word(reinterpret_cast<const char *>(q + 1), q[0]);
      q += 1 + q[0];
      const size_t eq = word.find('=');
      const std::string name = word.substr(0, eq);
      std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
      for (char &ch : value) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      double v = 0;
      if (name == "TECH" || name == "TECHNIQUE") {
        if ((r.technique = technique_of(value)) == 0) return 1;
      } else if (name == "MAXITER") {
        if (!number(value, &v) || v < 1 || v > 1e9 || v != std::floor(v)) return 1;
        r.max_iterations = static_cast<int>(v);
      } else if (name == "GCONV") {
        if (!number(value, &v) || !(v > 0) || v >= 1) return 1;
        r.gconv = v;
      } else {
        return 1;
      }
    }
    const unsigned char *next = nullptr;
    std::memcpy(&next, block + 8, sizeof next);
    block = index < words->value.count ? next : nullptr;
  }
  return 0;
}

int prepare(QjrNloServer *s) {
  LeafRecords &r = *g_leaf;
  QjrNloBlock *b = s->options;
  if (b->n < 1 || b->x == nullptr) return 1;
  const int technique = r.technique != 0 ? r.technique : b->technique;
  if (technique != kNewton && technique != kLbfgs && technique != kLbfgsLarge) return 1;
  b->technique = technique;
  const auto n = static_cast<size_t>(b->n);
  r.gradient.assign(n, 0.0);
  // Newton's Hessians, and the one that scales L-BFGS of technique 10 (13, for many parameters,
  // runs unscaled without a Hessian).
  const bool hessian = technique == kNewton || (technique == kLbfgs && (b->capabilities & QJR_NLO_HAS_HESSIAN));
  r.hessian_packed.assign(hessian ? n * (n + 1) / 2 : 0, 0.0);
  r.ones.assign(hessian ? n : 0, 1.0);
  r.user.n = b->n;
  r.user.context = b->context;
  r.hessian.length = static_cast<int64_t>(r.hessian_packed.size());
  r.iteration.functions = r.iteration.gradients = r.iteration.hessians = 0;
  return 0;
}

int run(QjrNloServer *s) {
  QjrNloBlock *b = s->options;
  if (b->n < 1 || b->x == nullptr || g_leaf->gradient.size() != static_cast<size_t>(b->n)) return kFailed;
  const uint32_t need = QJR_NLO_HAS_FUNCTION | QJR_NLO_HAS_GRADIENT |
                        (b->technique == kNewton ? QJR_NLO_HAS_HESSIAN : 0u);
  if ((b->capabilities & need) != need) return kFailed;
  return b->technique == kNewton ? newton(s, b->n, b->x) : lbfgs(s, b->n, b->x);
}

int release(QjrNloServer *) {
  LeafRecords &r = *g_leaf;
  r.gradient.clear();
  r.hessian_packed.clear();
  r.factor.clear();
  r.step.clear();
  r.trial.clear();
  r.best_gradient.clear();
  r.last_x.clear();
  r.ones.clear();
  return 0;
}

}  // namespace

int nlobr_leaf_entry(void **record) {
  if (record == nullptr) return -1;
  if (g_leaf == nullptr) g_leaf = new LeafRecords();
  LeafRecords &r = *g_leaf;
  release(nullptr);
  std::memset(r.vector, 0, sizeof r.vector);
  std::memset(&r.block, 0, sizeof r.block);
  std::memset(&r.problem, 0, sizeof r.problem);
  std::memset(&r.user, 0, sizeof r.user);
  std::memset(&r.iteration, 0, sizeof r.iteration);
  std::memset(&r.hessian, 0, sizeof r.hessian);
  std::memset(r.caller, 0, sizeof r.caller);
  r.technique = 0;
  r.max_iterations = 0;
  r.gconv = std::nan("");
  r.problem.user = &r.user;
  r.problem.iteration = &r.iteration;
  r.problem.hessian = &r.hessian;
  r.problem.state = reinterpret_cast<QjrNloState *>(r.caller);
  r.vector[QJR_NLO_PARSE_OPTIONS] =
      reinterpret_cast<void *>(static_cast<int (*)(QjrNloBlock *, const VekStmtRecord *, void *)>(options));
  r.vector[QJR_NLO_PREPARE] = reinterpret_cast<void *>(static_cast<QjrNloRoutine>(prepare));
  r.vector[QJR_NLO_RUN] = reinterpret_cast<void *>(static_cast<QjrNloRoutine>(run));
  r.vector[QJR_NLO_RELEASE_RUN] = reinterpret_cast<void *>(static_cast<QjrNloRoutine>(release));
  record[0] = r.vector;
  record[1] = &r.block;
  record[4] = &r.problem;
  return 0;
}
