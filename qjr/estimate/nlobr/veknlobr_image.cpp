// The optimisation server image: its entry point fills the routine vector of the handle, stamps
// the option block with its layout and gives the handle the server's records.  A run (slot 32)
// minimises through the evaluation callbacks the procedure installed in slots 17, 18, 19 and 25;
// the records live as long as the image, the run's storage from the preparation (slot 5) to the
// release of the run (slot 0).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qjr/estimate/qjrlik.h"
#include "qjr/estimate/nlobr/veknlobr_leaf.h"
#include "qjr/estimate/qjrnlosrv.h"

namespace {
struct Records {
  QjrNloProblem problem;
  QjrNloUser user;
  QjrNloIteration iteration;
  QjrNloHessian hessian;
  QjrNloState state;
  int32_t technique;
  int32_t substituted;
  int32_t result;
  double *work;  // the run's storage (none between runs)
  double *history;  // in work: the iteration history
  int32_t historyCapacity;
  QjrNloResult outcome;
};
Records records;

int releaseRun(QjrNloServer *) {
  std::free(records.work);
  records.work = nullptr;
  records.hessian.H = nullptr;
  records.user.gradient = nullptr;
  records.iteration.x = nullptr;
  records.iteration.scaling = nullptr;
  records.iteration.history = nullptr;
  records.iteration.historyRows = 0;
  records.history = nullptr;
  return 0;
}

// One BY group's use ends; the server stays ready for the next group's runs.
int releaseGroup(QjrNloServer *server) { return releaseRun(server); }

// NLOPTIONS into the block: the technique, the limits, the criteria and NOPRINT.
int parseOptions(QjrNloBlock *block, const VekStmtRecord *node) {
  if (block == nullptr || node == nullptr) return 1;
  auto number = [&](int k, bool *given) {
    *given = k < node->slot_count && vek_slot(node, k)->kind == VEK_SLOT_NUMBER;
    return *given ? vek_slot(node, k)->value.number : 0.0;
  };
  bool given = false;
  double v = number(41, &given);
  if (given) block->technique = static_cast<int32_t>(v);
  v = number(31, &given);
  if (given) block->maxIter = static_cast<int32_t>(v);
  v = number(30, &given);
  if (given) block->maxFunc = static_cast<int32_t>(std::fmin(v, 2147483647.0));
  v = number(3, &given);
  if (given) block->absgconv = v;
  v = number(20, &given);
  if (given) block->gconv = v;
  v = number(12, &given);
  if (given) block->fconv = v;
  v = number(2, &given);
  if (given) block->absfconv = v;
  // The optional counts after GCONV=, ABSGCONV=, FCONV= and ABSFCONV=.
  const struct {
    int slot;
    int32_t *count;
  } counts[] = {{76, &block->gconvCount}, {71, &block->absgconvCount}, {74, &block->fconvCount}, {70, &block->absfconvCount}};
  for (const auto &c : counts) {
    v = number(c.slot, &given);
    if (given) *c.count = static_cast<int32_t>(v);
  }
  if (vek_flag(node, 8)) block->noPrint = 1;
  return 0;
}

// The problem in the option block: the technique that runs, the run's storage.
int prepare(QjrNloServer *server) {
  QjrNloBlock *b = server->options;
  if (b->n < 0 || b->x == nullptr) return 1;
  releaseRun(server);
  int substituted = 0;
  records.technique = qjrnlotech(b->technique, b->n, &substituted);
  records.substituted = substituted;
  const int64_t n = b->n;
  // Room for the iteration history: a row per iteration the limit allows (at most 100,000 kept).
  const int64_t limit = b->maxIter > 0 ? b->maxIter : 200;
  records.historyCapacity = static_cast<int32_t>((limit < 100000 ? limit : 100000) + 2);
  records.work = static_cast<double *>(
      std::calloc(static_cast<size_t>(qjrnlowork(n) + 2 * n + 1 + 4LL * records.historyCapacity), sizeof(double)));
  if (records.work == nullptr) return 1;
  records.history = records.work + qjrnlowork(n) + 2 * n + 1;
  records.iteration.history = records.history;
  records.iteration.historyRows = 0;
  records.user.n = n;
  records.user.context = b->context;
  records.hessian.length = n * (n + 1) / 2;
  records.hessian.H = qjrnlohessian(records.work, n);
  records.user.gradient = records.work + qjrnlowork(n);
  records.iteration.scaling = records.user.gradient + n;
  for (int64_t i = 0; i < n; ++i) records.iteration.scaling[i] = 1.0;
  records.iteration.functions = records.iteration.gradients = records.iteration.hessians = 0;
  records.iteration.iteration = 0;
  records.iteration.x = b->x;
  return 0;
}

int ownTerm(QjrNloServer *) { return 0; }

// The procedure's callbacks through the records.
int evaluate(void *user, const double *x, double *f, double *g, double *H) {
  auto *server = static_cast<QjrNloServer *>(user);
  records.iteration.x = const_cast<double *>(x);
  QjrNloRoutine r = nullptr;
  if (H != nullptr) {
    records.hessian.H = H;
    records.user.gradient = g;
    r = qjr_nlo_slot(server, QJR_NLO_HESSIAN);
  } else if (g != nullptr) {
    records.user.gradient = g;
    r = qjr_nlo_slot(server, QJR_NLO_GRADIENT);
  } else {
    r = qjr_nlo_slot(server, QJR_NLO_FUNCTION);
  }
  if (r == nullptr || r(server) != 0) return 1;
  *f = records.user.objective;
  return 0;
}

int terminate(void *user, int iteration, double f, const double *x) {
  auto *server = static_cast<QjrNloServer *>(user);
  records.iteration.iteration = iteration;
  records.iteration.x = const_cast<double *>(x);
  records.user.objective = f;
  if (records.state.printLevel == 8)
    if (QjrNloRoutine title = qjr_nlo_slot(server, QJR_NLO_ITERATION)) title(server);
  QjrNloRoutine term = qjr_nlo_slot(server, QJR_NLO_TERM);
  return term == nullptr ? 0 : term(server);
}

int run(QjrNloServer *server) {
  QjrNloBlock *b = server->options;
  if (records.work == nullptr) return QJR_NLO_FAILED;
  const uint32_t need = QJR_NLO_HAS_FUNCTION | QJR_NLO_HAS_GRADIENT | QJR_NLO_HAS_HESSIAN;
  if ((b->capabilities & need) != need) return QJR_NLO_FAILED;
  if (records.state.printLevel == 8)
    if (QjrNloRoutine header = qjr_nlo_slot(server, QJR_NLO_HEADER)) header(server);
  QjrNloOptions opt{records.technique, b->maxIter, b->maxFunc, b->gconv, b->absgconv, b->fconv,
                    b->absfconv, b->gconvCount, b->absgconvCount, b->fconvCount, b->absfconvCount,
                    records.history, records.historyCapacity};
  const int r = qjrnlorun(&opt, b->n, b->x, evaluate, (b->capabilities & QJR_NLO_HAS_TERM) ? terminate : nullptr,
                          server, records.work, &records.outcome);
  records.result = r;
  records.iteration.finalIteration = records.outcome.iterations;
  records.iteration.historyRows = records.outcome.historyRows;
  return r;
}

const char *techniqueName(int t) {
  switch (t) {
    case QJR_TECH_NRRIDG: return "NRRIDG";
    case QJR_TECH_NEWRAP: return "NEWRAP";
    case QJR_TECH_TRUREG: return "TRUREG";
    case QJR_TECH_QUANEW: return "QUANEW";
    case QJR_TECH_DBLDOG: return "DBLDOG";
    case QJR_TECH_CONGRA: return "CONGRA";
    case QJR_TECH_LEVMAR: return "LEVMAR";
    case QJR_TECH_NONE: return "NONE";
    case QJR_TECH_OLDRAP: return "OLDRAP";
    case QJR_TECH_HYQUAN: return "HYQUAN";
    default: return "DUQUAN";
  }
}

// The end-of-run report of the last run.
int report(QjrNloServer *) {
  const QjrNloResult &o = records.outcome;
  const int r = records.result;
  if (o.technique == QJR_TECH_NONE) {
    std::snprintf(records.state.report, sizeof records.state.report,
                  "TECHNIQUE=NONE: no optimisation; the estimates are the starting values.");
    return 0;
  }
  std::snprintf(records.state.report, sizeof records.state.report,
                "Optimisation by %s: %d iterations, %d function calls; %s.", techniqueName(o.technique), o.iterations,
                o.evaluations,
                r == QJR_NLO_STOP ? "stopped by MISCCONV="
                : r >= 0          ? (o.criterion == 1   ? "ABSGCONV convergence criterion satisfied"
                                     : o.criterion == 2 ? "GCONV convergence criterion satisfied"
                                     : o.criterion == 4 ? "ABSFCONV convergence criterion satisfied"
                                                        : "FCONV convergence criterion satisfied")
                                  : "not converged");
  return 0;
}
}  // namespace

extern "C" int vek_image_entry(void **out, void *, void *) {
  if (out == nullptr || *out == nullptr) return -1;
  auto *server = static_cast<QjrNloServer *>(*out);
  // A server record without vector and block asks for the image's own (the GLM leaf model's form).
  if (server->options == nullptr && server->vector == nullptr) return nlobr_leaf_entry(static_cast<void **>(*out));
  if (server->options == nullptr || server->vector == nullptr) return -1;
  std::free(records.work);
  std::memset(&records, 0, sizeof records);
  records.problem.user = &records.user;
  records.problem.technique = &records.technique;
  records.problem.state = &records.state;
  records.problem.iteration = &records.iteration;
  records.problem.hessian = &records.hessian;
  server->problem = &records.problem;
  QjrNloBlock *b = server->options;
  std::memset(b, 0, sizeof *b);
  b->layout = QJR_NLO_LAYOUT;
  b->value = b->tolA = b->tolB = b->absgconv = b->gconv = b->fconv = b->absfconv = std::nan("");
  qjr_nlo_install(server, QJR_NLO_RELEASE_RUN, releaseRun);
  qjr_nlo_install(server, QJR_NLO_RELEASE_GROUP, releaseGroup);
  server->vector[QJR_NLO_PARSE_OPTIONS] = reinterpret_cast<void *>(static_cast<QjrNloParse>(parseOptions));
  qjr_nlo_install(server, QJR_NLO_PREPARE, prepare);
  qjr_nlo_install(server, QJR_NLO_OWN_TERM, ownTerm);
  qjr_nlo_install(server, QJR_NLO_REPORT, report);
  qjr_nlo_install(server, QJR_NLO_RUN, run);
  return 0;
}
