// The likelihood fit of a BY group: the parameters that can be estimated and their start (from
// INEST= or the data pass), the optimiser's run on the standardised columns with the callbacks
// that accumulate the negative log-likelihood over the kept rows and stop on MISCCONV=, the
// estimates back on the inputs' scale, the inverted information at the optimum with the Wald
// tests, and the spreading of the results over response levels without data.  Also the
// NLOPTIONS statement.
#define DSUP_MODULE "qjrlfit"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "qjr/control/qjrctx.h"
#include "qjr/control/qjrgrm.h"
#include "qjr/control/qjrtab.h"
#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/qjrlik.h"
#include "qjr/estimate/qjrnlosrv.h"
#include "qjr/estimate/zlevint.h"

namespace {
constexpr int kSet = 675;
inline int64_t tri(int64_t i) { return i * (i + 1) / 2; }

void *groupBlock(QjrContext *ctx, int64_t bytes) { return qjr_group_block(ctx, bytes); }

void raise(QjrContext *ctx, int code) {
  if (code > ctx->worstCode) ctx->worstCode = code;
}

// The design columns (1..p) of the effects in the current model, in design order.
template <typename F>
void forModelColumns(const QjrContext *ctx, F f) {
  const ZlevModel &m = ctx->model;
  const int first = ctx->noIntercept ? 0 : 1;
  for (int e = first; e < m.effect_count; ++e) {
    if (!qjr_effect_in(ctx, e)) continue;
    const ZlevEffect &ef = m.effects[e];
    for (int c = 0; c < ef.column_count; ++c) f(e, ef.first_column + c + (ctx->noIntercept ? 1 : 0));
  }
}

// The rows of one fit: the kept columns of every cached row, standardised or raw, laid out for
// the kernels (binary and generalised logit: the intercept column first; cumulative: k empty
// intercept slots first).
struct FitRows {
  QjrLikModel model;
  QjrLikRows rows;
  double *v;
  double *work;
  int32_t lead;  // columns ahead of the slopes
};

void fillRows(QjrContext *ctx, FitRows &fr, bool raw) {
  const int n = fr.rows.n, p = ctx->p, s = ctx->fitSlopeCount;
  for (int64_t i = 0; i < fr.rows.rows; ++i) {
    double *out = fr.v + i * n;
    const double *in = ctx->rowCache + i * p;
    for (int j = 0; j < fr.lead; ++j) out[j] = fr.model.kind == QJR_KIND_CUMULATIVE || fr.model.kind == QJR_KIND_CUMULATIVE_MAPPED ? 0.0 : 1.0;
    for (int j = 0; j < s; ++j) {
      const double x = in[ctx->keptColumn[j] - 1];
      out[fr.lead + j] = raw ? x : (x - ctx->fitColumnScale[2 * j]) * ctx->fitColumnScale[2 * j + 1];
    }
  }
}

// The kernels' evaluation: the objective, its gradient and packed Hessian, and the
// misclassification check of MISCCONV=.
struct Problem {
  QjrContext *ctx;
  FitRows *fr;
  int mode;
  int64_t evaluations;
};

// One evaluation at x: by the threads' row files when the fit is spread over threads, else over
// the fit's cached rows.
int logiscp(Problem *pr, const double *x, double *f, double *g, double *H) {
  QjrContext *ctx = pr->ctx;
  const int64_t n = qjrlikparms(&pr->fr->model, pr->fr->rows.n);
  if (g != nullptr) std::memset(g, 0, 8 * static_cast<size_t>(n));
  if (H != nullptr) std::memset(H, 0, 8 * static_cast<size_t>(tri(n)));
  QjrLikSums sums{0, 0};
  if (ctx->thr.perThreadFiles)
    psscp(ctx, x, H, g, H != nullptr ? pr->mode : 0, pr->fr->model.kind, &sums);
  else
    qjrlikacc(&pr->fr->model, &pr->fr->rows, x, H, g, H != nullptr ? pr->mode : 0, &sums, pr->fr->work);
  ++pr->evaluations;
  ctx->objectiveValue = sums.objective;
  *f = sums.objective;
  const bool armed = ctx->miscConv >= 0 && ctx->miscConvHit != 1 && ctx->startMisc <= ctx->nloIteration;
  if (armed && ctx->sumWeighted > 0) {
    const double rate = 1.0 - sums.correct / ctx->sumWeighted;
    if (rate < ctx->miscConv) ctx->miscConvHit = 1;
  }
  return 0;
}

// The server's callbacks read the point and leave their results in the server's records; the
// context's problem is the user block's context.
Problem *problemOf(QjrNloServer *s) {
  return static_cast<Problem *>(static_cast<QjrContext *>(s->problem->user->context)->nloProblem);
}

int NloFunction(QjrNloServer *s) {
  QjrNloProblem *p = s->problem;
  p->iteration->functionOnly = 1;
  p->state->state = 2;
  ++p->iteration->functions;
  double f = 0;
  logiscp(problemOf(s), p->iteration->x, &f, nullptr, nullptr);
  p->user->objective = f;
  return 0;
}

int NloGradientAndFunction(QjrNloServer *s) {
  QjrNloProblem *p = s->problem;
  ++p->iteration->gradients;
  ++p->iteration->functions;
  p->state->state = 2;
  double f = 0;
  logiscp(problemOf(s), p->iteration->x, &f, p->user->gradient, nullptr);
  p->user->objective = f;
  return 0;
}

int NloHessianGradientAndFunction(QjrNloServer *s) {
  QjrNloProblem *p = s->problem;
  ++p->iteration->hessians;
  ++p->iteration->gradients;
  p->state->state = 2;
  Problem *pr = problemOf(s);
  const int t = *p->technique;
  double f = 0;
  // Newton techniques get the Hessian, LEVMAR and HYQUAN its outer-product form.
  if (t == QJR_TECH_TRUREG || t == QJR_TECH_NEWRAP || t == QJR_TECH_NRRIDG || t == QJR_TECH_OLDRAP ||
      t == QJR_TECH_LEVMAR || t == QJR_TECH_HYQUAN) {
    pr->mode = t == QJR_TECH_LEVMAR || t == QJR_TECH_HYQUAN ? 2 : 1;
    logiscp(pr, p->iteration->x, &f, p->user->gradient, p->hessian->H);
  } else {
    logiscp(pr, p->iteration->x, &f, p->user->gradient, nullptr);
  }
  p->user->objective = f;
  return 0;
}

int NloTerm(QjrNloServer *s) {
  QjrNloRoutine own = qjr_nlo_slot(s, QJR_NLO_OWN_TERM);
  const int m = own != nullptr ? own(s) : 0;
  Problem *pr = problemOf(s);
  QjrContext *ctx = pr->ctx;
  const QjrNloProblem *p = s->problem;
  const int iteration = static_cast<int>(p->iteration->iteration);
  ctx->nloIteration = iteration;
  qjr_keep_iteration(ctx, iteration, p->user->objective, p->iteration->x, qjrlikparms(&pr->fr->model, pr->fr->rows.n));
  if (m == 0 && ctx->miscConv >= 0 && ctx->miscConvHit == 1) {
    xpmlog(kSet, 811, ctx->miscConv);
    if (ctx->echoToOutput) {
      char line[160];
      std::snprintf(line, sizeof line, "The misclassification rate is below MISCCONV=%g; the optimisation stops.", ctx->miscConv);
      qjr_note(line);
    }
    return QJR_NLO_STOP_CODE;
  }
  return m;
}

// The callbacks into the vector; the capability word tells the server which are there.
int qjrsfun(QjrNloServer *s) {
  QjrNloBlock *b = s->options;
  b->capabilities = 0;
  b->capabilities |= QJR_NLO_HAS_FUNCTION;
  qjr_nlo_install(s, QJR_NLO_FUNCTION, NloFunction);
  b->capabilities |= QJR_NLO_HAS_GRADIENT;
  qjr_nlo_install(s, QJR_NLO_GRADIENT, NloGradientAndFunction);
  b->capabilities |= QJR_NLO_HAS_HESSIAN;
  qjr_nlo_install(s, QJR_NLO_HESSIAN, NloHessianGradientAndFunction);
  b->capabilities |= QJR_NLO_HAS_TERM;
  qjr_nlo_install(s, QJR_NLO_TERM, NloTerm);
  return 0;
}

// The optimiser's templates on (level 8, the estimates at the start not printed) or off.
void printSetUp(QjrNloState *st, bool on) {
  if (!on) {
    std::memset(st->printRequests, 0, sizeof st->printRequests);
    st->printLevel = 1;
    st->suppress = 1;
    return;
  }
  static const char *const names[6] = {"ConvergenceStatus", "IterHist", "ProblemDescription",
                                       "IterStop", "ParameterEstimatesStart", "IterStart"};
  for (int t : {QJR_NLO_T_ITERSTART, QJR_NLO_T_PROBLEM, QJR_NLO_T_ESTSTART, QJR_NLO_T_ITERHIST, QJR_NLO_T_ITERSTOP,
                QJR_NLO_T_CONVERGENCE}) {
    std::snprintf(st->templates[t], sizeof st->templates[t], "%s", names[t]);
    st->suppress = 0;
  }
  st->printLevel = 8;
  std::memset(st->templates[QJR_NLO_T_ESTSTART], 0, sizeof st->templates[QJR_NLO_T_ESTSTART]);
}

// The table of the run's iterations as the server kept them: the iteration, the evaluations so
// far, the objective, its change from the iteration before and the largest gradient entry.
void iterationHistory(QjrNloServer *s) {
  const QjrNloIteration *it = s->problem->iteration;
  if (it->history == nullptr || it->historyRows <= 0) return;
  QjrTable t;
  if (qjr_table_begin(&t, "IterHist", "Iteration History", it->historyRows, 5) != 0) return;
  qjr_table_column(&t, "Iter", "Iteration", QJR_COL_INTEGER, 0);
  qjr_table_column(&t, "Calls", "Function Calls", QJR_COL_INTEGER, 0);
  qjr_table_column(&t, "ObjFunction", "Objective Function", QJR_COL_NUMBER, -1);
  qjr_table_column(&t, "ObjChange", "Objective Function Change", QJR_COL_NUMBER, -1);
  qjr_table_column(&t, "MaxGrad", "Max Abs Gradient Element", QJR_COL_NUMBER, -1);
  for (int32_t i = 0; i < it->historyRows; ++i) {
    const double *row = it->history + 4 * i;
    QjrCell *c = qjr_table_row(&t);
    if (c == nullptr) break;
    qjr_cell_number(c, 0, row[0]);
    qjr_cell_number(c, 1, row[1]);
    qjr_cell_number(c, 2, row[2]);
    qjr_cell_number(c, 3, i == 0 ? dsup_missing() : row[2] - it->history[4 * (i - 1) + 2]);
    qjr_cell_number(c, 4, row[3]);
  }
  qjr_table_end(&t);
}

// The header of the optimiser's printed tables: a catalogue text.
int PreHeaderCallBack(QjrNloServer *s) {
  QjrNloState *st = s->problem->state;
  if (xpmstr(st->header, sizeof st->header, kSet, 130) < 0) st->header[0] = '\0';
  return 0;
}

// The iteration title: "Iteration " and the server's current iteration number.
int PostIterationCallBack(QjrNloServer *s) {
  auto *ctx = static_cast<QjrContext *>(s->options->context);
  const int len = std::snprintf(ctx->iterationTitle, sizeof ctx->iterationTitle, "Iteration %d",
                                static_cast<int>(s->problem->iteration->iteration));
  ctx->iterationTitleLength = static_cast<int16_t>(len);
  return 0;
}

// The INEST= row of the group whose _TYPE_ begins "PARM": into `out` (the full parameter vector).
// Ends the step with 112 after 675/414, 675/901 or 675/420.
void inestRow(QjrContext *ctx, double *out) {
  VekDataSet *ds = ctx->inestDataSet;
  const int r = xbysync(ctx->byDataSet, ds);
  if (r != 0) {
    xpmlog(kSet, r == 1 ? 414 : 901);
    qjrexit(ctx, 112);
  }
  xbyrwnd(ds, 66);
  while (xybyget(ds) != 0) {
    char type[9];
    std::memset(type, ' ', sizeof type);
    if (xvget1c(ds, ctx->inestVars[0], type, 8) != 0) break;
    for (char &c : type) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (std::memcmp(type, "PARM", 4) != 0) continue;
    for (int64_t i = 0; i < ctx->inestCount; ++i)
      if (xvget1f(ds, ctx->inestVars[i + 1], &out[i]) != 0) out[i] = dsup_missing();
    return;
  }
  xpmlog(kSet, 420);
  qjrexit(ctx, 112);
}

// The parameters that can be estimated and their standardised start; the number of parameters,
// or -1 (after 675/903) when the starting intercepts do not increase.
int Nonsingular(QjrContext *ctx, double *x) {
  const int p = ctx->p;
  const int k = ctx->interceptCount;
  const int L = ctx->targetLevels;
  const bool glogit = ctx->glogit != 0;
  // The full start: intercepts of all levels then the p slopes (the generalised logit: k per column).
  const int kf = L - 1;
  const int64_t full = glogit ? static_cast<int64_t>(kf) * (p + 1) : kf + static_cast<int64_t>(p);
  auto *start = static_cast<double *>(groupBlock(ctx, 8 * (full + 1)));
  bool fromInest = false;
  if (ctx->inestDataSet != nullptr) {
    inestRow(ctx, start);
    fromInest = true;
  } else if (glogit) {
    for (int64_t i = 0; i < full; ++i) start[i] = 0;
  }
  // The intercepts of the fitted levels (response functions).
  auto *icpt = static_cast<double *>(groupBlock(ctx, 8LL * (k + 1)));
  for (int j = 0; j < k; ++j) icpt[j] = ctx->initialEstimates[j];
  if (fromInest) {
    for (int r = 0; r < L; ++r) {
      const int f = glogit ? ctx->glogitMap[r] : ctx->presence != nullptr ? ctx->presence[r] : r;
      if (f < 0 || f >= k || (glogit && r == ctx->glogitRef)) continue;
      icpt[f] = start[glogit && r > ctx->glogitRef ? r - 1 : r];
    }
  }
  for (int j = 0; j < k; ++j)
    if (wzmis(icpt[j])) {
      xpmlog(kSet, 902);
      qjrexit(ctx, 112);
    }
  if (!glogit)
    for (int j = 1; j < k; ++j)
      if (!(icpt[j] > icpt[j - 1])) {
        xpmlog(kSet, 903);
        if (ctx->worstCode < 112) ctx->worstCode = QJR_EXIT_SETUP;
        return -1;
      }
  // The columns that can be estimated: a sweep of the cross-products in design order.
  const int N = p + 1;
  auto *a = static_cast<double *>(groupBlock(ctx, 8 * tri(N)));
  auto *w = static_cast<double *>(groupBlock(ctx, 8LL * (N + 1)));
  auto *st = static_cast<char *>(groupBlock(ctx, N + 1));
  std::memcpy(a, ctx->likSscp, 8 * static_cast<size_t>(tri(N)));
  std::memset(st, '0', static_cast<size_t>(N));
  st[N] = '\0';
  const double tol = ctx->singularTolerance;
  if (!ctx->noIntercept) zsweep(a, 0, N, st, w, qjr_column_tolerance(ctx->likSscp[0], ctx->likSscp[0], tol));
  // Each column measured against its sum of squares about the intercept.
  auto *ctol = static_cast<double *>(groupBlock(ctx, 8LL * (N + 1)));
  for (int c = 1; c < N; ++c) ctol[c] = qjr_column_tolerance(ctx->likSscp[tri(c) + c], a[tri(c) + c], tol);
  ctx->keptColumn = static_cast<int32_t *>(groupBlock(ctx, 4LL * (p + 1)));
  ctx->fitColumnScale = static_cast<double *>(groupBlock(ctx, 16LL * (p + 1)));
  int s = 0;
  forModelColumns(ctx, [&](int, int c) {
    if (ctx->missingColumns[c]) return;
    zsweep(a, c, N, st, w, ctol[c]);
    if (st[c] != '1') return;
    ctx->keptColumn[s] = c;
    ctx->fitColumnScale[2 * s] = ctx->columnScale[2 * (c - 1)];
    ctx->fitColumnScale[2 * s + 1] = ctx->columnScale[2 * (c - 1) + 1];
    ++s;
  });
  ctx->fitSlopeCount = s;
  const int fi = ctx->noIntercept ? 0 : 1;
  int64_t n = 0;
  if (glogit) {
    ctx->fitInterceptCount = fi;
    for (int r = 0; r < k && fi; ++r) x[r] = icpt[r];
    for (int j = 0; j < s; ++j)
      for (int r = 0; r < k; ++r) {
        double b = 0;
        if (fromInest) {
          // INEST= holds the slopes of column c for every function after the intercepts.
          int level = 0;
          for (int l = 0; l < L; ++l)
            if (ctx->glogitMap[l] == r) level = l;
          const int pos = level < ctx->glogitRef ? level : level - 1;
          b = start[static_cast<int64_t>(kf) + static_cast<int64_t>(ctx->keptColumn[j] - 1) * kf + pos];
        }
        x[static_cast<int64_t>(fi + j) * k + r] = b;
      }
    n = static_cast<int64_t>(k) * (fi + s);
  } else {
    const int ki = ctx->noIntercept ? 0 : k;
    ctx->fitInterceptCount = ki;
    for (int j = 0; j < ki; ++j) x[j] = icpt[j];
    for (int j = 0; j < s; ++j) x[ki + j] = fromInest ? start[kf + ctx->keptColumn[j] - 1] : 0.0;
    n = ki + s;
  }
  for (int64_t i = 0; i < n; ++i)
    if (wzmis(x[i])) {
      xpmlog(kSet, 902);
      if (ctx->worstCode < 112) ctx->worstCode = QJR_EXIT_SETUP;
      return -1;
    }
  auto *scale = reinterpret_cast<QjrColumnScale *>(ctx->fitColumnScale);
  qjrstandardise(x, ctx->fitInterceptCount, s, glogit ? k : 0, scale);
  return static_cast<int>(n);
}

// The inverse of the information at the optimum and the Wald tests.
int Mle(QjrContext *ctx, int n, double *H) {
  ctx->informationSingular = 0;
  ctx->covariance = H;
  ctx->estFlags = static_cast<char *>(groupBlock(ctx, n + 1));
  auto *work = static_cast<double *>(groupBlock(ctx, 16LL * (n + 1)));
  ctx->stdErr = static_cast<double *>(groupBlock(ctx, 8LL * (n + 1)));
  ctx->waldChiSq = static_cast<double *>(groupBlock(ctx, 8LL * (n + 1)));
  ctx->waldProb = static_cast<double *>(groupBlock(ctx, 8LL * (n + 1)));
  ctx->lowerLimit = static_cast<double *>(groupBlock(ctx, 8LL * (n + 1)));
  ctx->upperLimit = static_cast<double *>(groupBlock(ctx, 8LL * (n + 1)));
  int rank = n;
  if (H == nullptr) {
    const double miss = dsup_missing();
    for (int i = 0; i < n; ++i) {
      ctx->estFlags[i] = '0';
      ctx->stdErr[i] = ctx->waldChiSq[i] = ctx->waldProb[i] = ctx->lowerLimit[i] = ctx->upperLimit[i] = miss;
    }
    return n;
  }
  rank = qjrnloinv(H, n, ctx->singularTolerance, ctx->estFlags, work);
  if (rank < n) ctx->informationSingular = 1;
  QjrEstimateTests t{ctx->stdErr, ctx->waldChiSq, ctx->waldProb, ctx->lowerLimit, ctx->upperLimit};
  qjrmletests(n, H, ctx->estFlags, ctx->estimates, ctx->limitQuantile, &t);
  return rank;
}

// Fitted values spread over all L - 1 intercepts (response functions) when levels lack data.
// Mode 0 estimates, 1 standard errors, 2 tests and limits; flags with mode 3.
void Recover(QjrContext *ctx, double *v, char *flags, int mode) {
  const int L = ctx->targetLevels, k = ctx->interceptCount, kf = L - 1;
  const int n = ctx->fitParmCount;
  auto *copy = static_cast<double *>(groupBlock(ctx, 8LL * (n + 1)));
  auto *fc = static_cast<char *>(groupBlock(ctx, n + 1));
  if (v != nullptr) std::memcpy(copy, v, 8 * static_cast<size_t>(n));
  if (flags != nullptr) std::memcpy(fc, flags, static_cast<size_t>(n));
  const double miss = dsup_missing();
  if (ctx->glogit) {
    // Blocks of k per column become blocks of kf: the function of each non-reference level.
    const int C = ctx->fitInterceptCount + ctx->fitSlopeCount;
    for (int c = 0; c < C; ++c)
      for (int r = 0, pos = 0; r < L; ++r) {
        if (r == ctx->glogitRef) continue;
        const int f = ctx->glogitMap[r];
        const int64_t to = static_cast<int64_t>(c) * kf + pos++;
        if (f < k) {
          if (v != nullptr) v[to] = copy[static_cast<int64_t>(c) * k + f];
          if (flags != nullptr) flags[to] = fc[static_cast<int64_t>(c) * k + f];
        } else {
          if (v != nullptr) v[to] = mode == 0 ? (c == 0 && ctx->fitInterceptCount ? -1e30 : 0.0) : mode == 1 ? 0.0 : miss;
          if (flags != nullptr) flags[to] = c == 0 && ctx->fitInterceptCount ? '1' : '0';
        }
      }
    return;
  }
  // Cumulative: level i's intercept is the fitted one, 1e30 past the last level with data, else
  // the previous level's.
  int last = L - 1;
  while (last > 0 && ctx->presence[last] < 0) --last;
  double previous = -1e30;
  for (int i = 0; i < kf; ++i) {
    const int f = ctx->presence[i];
    const bool fitted = f >= 0 && f < k;
    if (fitted) {
      if (v != nullptr) v[i] = copy[f];
      if (flags != nullptr) flags[i] = fc[f];
      previous = copy[f];
    } else {
      const bool past = i >= last;
      if (v != nullptr) v[i] = mode == 0 ? (past ? 1e30 : previous) : mode == 1 ? 0.0 : miss;
      if (flags != nullptr) flags[i] = '0';
    }
  }
  for (int j = 0; j < ctx->fitSlopeCount; ++j) {
    if (v != nullptr) v[kf + j] = copy[k + j];
    if (flags != nullptr) flags[kf + j] = fc[k + j];
  }
}

// The optimiser's run on the n parameters of the current fit, from and back into the estimates:
// its set-up, the run, the estimates brought back to the inputs' scale and (unless MINIMAL=2) the
// Hessian at the optimum in H.  1 when the optimiser refused the problem; else 0, with the run's
// result in nloResult.
int NlpItr(QjrContext *ctx, int n, Problem *pr, FitRows *fr, double **H) {
  const int k = ctx->interceptCount;
  QjrNloServer *server = ctx->nloServer;
  if (server == nullptr || server->image == nullptr) {
    xpslog("%1zcould not load %s bridge: Bye.", "veknlobr");
    qjrexit(ctx, QJR_EXIT_SETUP);
  }
  QjrNloBlock *b = server->options;
  QjrNloState *st = server->problem->state;
  if (b->layout == QJR_NLO_LAYOUT) printSetUp(st, ctx->estIter != 0 && !ctx->noPrint);
  // The technique by the number of parameters when none was given.
  if (b->technique < 1 || ctx->technique < 1)
    b->technique = n < 40 ? QJR_TECH_NRRIDG : n < 400 ? QJR_TECH_QUANEW : QJR_TECH_CONGRA;
  ctx->serverValueGiven = !std::isnan(b->value);
  if (std::isnan(b->tolA)) {
    b->tolA = 1e-4;
    b->tolACount = 10;
  }
  if (std::isnan(b->tolB)) b->tolB = 1e-6;
  b->fixedFlag = 1;
  b->context = ctx;
  b->n = n;
  b->x = ctx->estimates;
  b->reserved28c = 0;
  if (!ctx->serverValueGiven) b->value = 0.001 * ctx->nullNegLogLik;
  ctx->nloProblem = pr;
  qjrsfun(server);
  if (qjr_nlo_slot(server, QJR_NLO_PREPARE)(server) != 0) {
    xpslog("%1zERROR: The optimiser refused the problem; the model is not fitted.");
    raise(ctx, 112);
    ctx->nloProblem = nullptr;
    return 1;
  }
  const int tech = *server->problem->technique;
  if (tech == QJR_TECH_TRUREG)
    for (int64_t i = 0; i < n; ++i) server->problem->iteration->scaling[i] = 1.0;
  if (tech != b->technique && b->technique >= 1)
    xpslog("%3zThe technique asked for is not available here; NRRIDG is used.");
  if (ctx->miscConv >= 0 && ctx->startMisc == -1) {
    const bool newton = tech == QJR_TECH_TRUREG || tech == QJR_TECH_NEWRAP || tech == QJR_TECH_NRRIDG ||
                        tech == QJR_TECH_OLDRAP;
    const bool quasi = tech == QJR_TECH_DBLDOG || tech == QJR_TECH_QUANEW || tech == QJR_TECH_DUQUAN;
    ctx->startMisc = newton ? 3 : quasi ? 5 : 10;
  }
  // Quasi-Newton techniques start from the exact Hessian when the block asks for it.
  if ((tech == QJR_TECH_DBLDOG || tech == QJR_TECH_QUANEW || tech == QJR_TECH_DUQUAN) && b->hessianFlag == 1) {
    double f0 = 0;
    pr->mode = 1;
    logiscp(pr, ctx->estimates, &f0, server->problem->user->gradient, server->problem->hessian->H);
  }
  st->outputObject = nullptr;
  for (int i = 0; i < 2; ++i) {
    std::memset(st->names[i], 0, sizeof st->names[i]);
    std::memcpy(st->names[i], i == 0 ? "Qjmod" : "Qjreg", 5);
    st->nameLength[i] = 5;
    std::memset(st->extraTemplates[i], 0, sizeof st->extraTemplates[i]);
  }
  if (ctx->estIter > 0) {
    // ESTITER=: the start is iteration 0.
    double f0 = 0;
    logiscp(pr, ctx->estimates, &f0, nullptr, nullptr);
    qjr_keep_iteration(ctx, 0, f0, ctx->estimates, n);
  }
  const int r = qjr_nlo_slot(server, QJR_NLO_RUN)(server);
  ctx->nloResult = r;
  ctx->nloIterations = static_cast<int32_t>(server->problem->iteration->finalIteration);
  if (r == QJR_NLO_STOP) ctx->stopRequested = 1;
  else if (r == QJR_NLO_ITER_LIMIT || r == QJR_NLO_FUNC_LIMIT) {
    xpslog("%2zThe optimisation reached its limit of %s before it converged.",
           r == QJR_NLO_ITER_LIMIT ? "iterations" : "function calls");
    raise(ctx, 4);
  } else if (r < 0) {
    xpslog("%2zThe optimisation failed to find a step that lowers the objective.");
    raise(ctx, 112);
  }
  // The iteration history and the server's report of the run.
  if (!ctx->noPrint && !st->suppress && st->templates[QJR_NLO_T_ITERHIST][0] != '\0') iterationHistory(server);
  if (!ctx->noPrint && qjr_nlo_slot(server, QJR_NLO_REPORT)(server) == 0 && st->report[0] != '\0')
    qjr_note(st->report);
  qjr_nlo_slot(server, QJR_NLO_RELEASE_RUN)(server);
  ctx->nloProblem = nullptr;
  // Back to the inputs' scale; the information there.
  auto *scale = reinterpret_cast<const QjrColumnScale *>(ctx->fitColumnScale);
  RescaleEstimates(ctx->estimates, ctx->fitInterceptCount, ctx->fitSlopeCount, ctx->glogit ? k : 0, scale);
  if (ctx->minimal != 2) {
    ctx->rawScaleParameters = 1;
    fillRows(ctx, *fr, true);
    *H = static_cast<double *>(groupBlock(ctx, 8 * (tri(n) + 1)));
    auto *g = static_cast<double *>(groupBlock(ctx, 8LL * (n + 1)));
    const double keep = ctx->miscConv;
    ctx->miscConv = -1;
    double f = 0;
    pr->mode = 1;
    logiscp(pr, ctx->estimates, &f, g, *H);
    ctx->miscConv = keep;
  } else {
    double f = 0;
    fillRows(ctx, *fr, true);
    logiscp(pr, ctx->estimates, &f, nullptr, nullptr);
  }
  return 0;
}

}  // namespace

void *qjr_group_block(QjrContext *ctx, int64_t bytes) {
  void *p = vmalcp_handler(ctx->groupPool, bytes > 0 ? bytes : 8, 0x3006);
  if (p == nullptr) {
    xmemmsg(bytes);
    qjrexit(ctx, QJR_EXIT_MEMORY);
  }
  return p;
}

int logiitr(QjrContext *ctx) {
  if (ctx->leastSquares) return qjrools(ctx);
  const int L = ctx->targetLevels;
  const int64_t full = ctx->glogit ? static_cast<int64_t>(L - 1) * (ctx->p + 1) : L - 1 + static_cast<int64_t>(ctx->p);
  ctx->estimates = static_cast<double *>(groupBlock(ctx, 8 * (full + 1)));
  ctx->covariance = nullptr;
  ctx->spreadLevels = 0;
  if (ctx->responseState >= 2) {
    const double miss = dsup_missing();
    const int64_t n = L - 1 + static_cast<int64_t>(ctx->p);
    for (int64_t i = 0; i < full; ++i) ctx->estimates[i] = i < L - 1 ? ctx->initialEstimates[i] : 0.0;
    ctx->estFlags = static_cast<char *>(groupBlock(ctx, n + 1));
    ctx->stdErr = static_cast<double *>(groupBlock(ctx, 8 * (n + 1)));
    ctx->waldChiSq = static_cast<double *>(groupBlock(ctx, 8 * (n + 1)));
    ctx->waldProb = static_cast<double *>(groupBlock(ctx, 8 * (n + 1)));
    ctx->lowerLimit = static_cast<double *>(groupBlock(ctx, 8 * (n + 1)));
    ctx->upperLimit = static_cast<double *>(groupBlock(ctx, 8 * (n + 1)));
    for (int64_t i = 0; i < n; ++i) {
      ctx->estFlags[i] = '0';
      ctx->stdErr[i] = ctx->waldChiSq[i] = ctx->waldProb[i] = ctx->lowerLimit[i] = ctx->upperLimit[i] = miss;
    }
    if (ctx->responseState == 3) ctx->fitParmCount = L - 1;
    ctx->fitInterceptCount = L - 1;
    ctx->fitSlopeCount = 0;
    ctx->objectiveValue = ctx->nullNegLogLik;
    return 0;
  }
  const int n = Nonsingular(ctx, ctx->estimates);
  ctx->rawScaleParameters = 0;
  if (n < 0) return 1;
  ctx->fitParmCount = n;
  const int k = ctx->interceptCount;
  FitRows fr{};
  fr.model.kind = ctx->modelKind;
  fr.model.k = ctx->modelKind <= QJR_KIND_BINARY_LINK ? 1 : k;
  qjrlinkset(ctx->modelCode, &fr.model.link);
  fr.model.levelMap = ctx->presence;
  if (ctx->modelKind == QJR_KIND_GLOGIT) fr.lead = ctx->fitInterceptCount;
  else if (ctx->modelKind <= QJR_KIND_BINARY_LINK) fr.lead = ctx->noIntercept ? 0 : 1;
  else fr.lead = k;
  fr.rows.n = fr.lead + ctx->fitSlopeCount;
  // Fits on worker threads read their rows from the threads' files: no rows of the fit here.
  fr.rows.rows = ctx->thr.perThreadFiles ? 0 : ctx->cacheRows;
  fr.v = static_cast<double *>(groupBlock(ctx, 8 * fr.rows.rows * (fr.rows.n > 0 ? fr.rows.n : 1)));
  fr.rows.v = fr.v;
  fr.rows.w = ctx->rowFreq;
  // The generalised logit reads the response function of each row.
  int32_t *y = ctx->rowLevel;
  if (ctx->modelKind == QJR_KIND_GLOGIT) {
    y = static_cast<int32_t *>(groupBlock(ctx, 4 * (ctx->cacheRows + 1)));
    for (int64_t i = 0; i < ctx->cacheRows; ++i) y[i] = ctx->glogitMap[ctx->rowLevel[i]];
  }
  fr.rows.y = y;
  fr.work = static_cast<double *>(groupBlock(ctx, 8 * (qjrlikwork(&fr.model, fr.rows.n) + 1)));
  fillRows(ctx, fr, false);
  // The fit's rows dealt over the threads' files; a failure there ends the step.
  if (ctx->thr.perThreadFiles && n > 0) {
    if (qjrutfil(ctx) != 0) qjrexit(ctx, QJR_EXIT_SETUP);
    if (ctx->thr.perform.details) qjrperfp(ctx);
  }
  Problem pr{ctx, &fr, 1, 0};
  ctx->miscConvHit = 0;
  ctx->nloIteration = 0;
  double *H = nullptr;
  if (n > 0) {
    if (NlpItr(ctx, n, &pr, &fr, &H) != 0) return 1;
  } else {
    ctx->objectiveValue = ctx->nullNegLogLik;
  }
  Mle(ctx, n, H);
  if (n > 0) qjr_separation_check(ctx);
  if (ctx->responseState == 1) {
    // Tests of the effects are formed on the fitted parameters first (logiprt reads them).
    ctx->spreadLevels = 1;
  }
  return 0;
}

// Spreads the fitted vectors over all levels (after the effect tests were formed).
void qjr_spread_levels(QjrContext *ctx) {
  if (ctx->spreadLevels != 1) return;
  const int L = ctx->targetLevels;
  const int64_t full = ctx->glogit ? static_cast<int64_t>(L - 1) * (ctx->fitInterceptCount + ctx->fitSlopeCount)
                                   : L - 1 + static_cast<int64_t>(ctx->fitSlopeCount);
  auto grow = [&](double *&v) {
    auto *b = static_cast<double *>(groupBlock(ctx, 8 * (full + 1)));
    std::memcpy(b, v, 8 * static_cast<size_t>(ctx->fitParmCount));
    v = b;
  };
  grow(ctx->estimates);
  grow(ctx->stdErr);
  grow(ctx->waldChiSq);
  grow(ctx->waldProb);
  grow(ctx->lowerLimit);
  grow(ctx->upperLimit);
  auto *f = static_cast<char *>(groupBlock(ctx, full + 1));
  std::memcpy(f, ctx->estFlags, static_cast<size_t>(ctx->fitParmCount));
  ctx->estFlags = f;
  Recover(ctx, ctx->estimates, ctx->estFlags, 0);
  Recover(ctx, ctx->stdErr, nullptr, 1);
  Recover(ctx, ctx->waldChiSq, nullptr, 2);
  Recover(ctx, ctx->waldProb, nullptr, 2);
  Recover(ctx, ctx->lowerLimit, nullptr, 2);
  Recover(ctx, ctx->upperLimit, nullptr, 2);
  const int old = ctx->interceptCount;
  ctx->interceptCount = L - 1;
  if (ctx->glogit) {
    ctx->fitParmCount = static_cast<int32_t>(full);
  } else {
    ctx->fitParmCount += (L - 1) - old;
    if (!ctx->noIntercept) ctx->fitInterceptCount = L - 1;
  }
  ctx->spreadLevels = 2;
}

namespace {
// The variable of INEST= named by the first of the candidates found; 0 when none is there.
int inestVariable(VekDataSet *ds, const char *const *names, int count) {
  for (int i = 0; i < count; ++i) {
    if (names[i] == nullptr || names[i][0] == '\0') continue;
    int varnum = 0;
    const int nl = wzstrip(names[i], static_cast<int>(std::strlen(names[i])));
    if (xvfind(ds, names[i], nl, &varnum) == 0 && varnum > 0) return varnum;
  }
  return 0;
}
}  // namespace

void InestVars(QjrContext *ctx) {
  VekDataSet *ds = ctx->inestDataSet;
  const int k = ctx->targetLevels - 1, p = ctx->p;
  const int64_t n = ctx->glogit ? static_cast<int64_t>(k) * (p + 1) : k + static_cast<int64_t>(p);
  ctx->inestCount = n;
  ctx->inestVars = static_cast<int32_t *>(groupBlock(ctx, 4 * (n + 1)));
  const char *type = "_TYPE_";
  ctx->inestVars[0] = inestVariable(ds, &type, 1);
  if (ctx->inestVars[0] == 0) {
    xpmlog(kSet, 410, "_TYPE_");
    qjrexit(ctx, QJR_EXIT_SETUP);
  }
  int len = 0;
  const char *rule = xoptcgt("VALIDVARNAME", &len);
  const bool v6 = rule != nullptr && len >= 2 && rule[1] == '6';
  for (int64_t i = 0; i < n; ++i) {
    char own[160], alt[40], cut[40], label[257];
    const char *names[3] = {own, alt, cut};
    qjr_parameter_name(ctx, i, v6, own, label);
    alt[0] = cut[0] = '\0';
    // An intercept (the first block of either layout) may also go by its short names.
    if (i < k) {
      const int r = static_cast<int>(i);
      if (k == 1) {
        std::snprintf(alt, sizeof alt, "Intercept");
        std::snprintf(cut, sizeof cut, "INTERCEP");
      } else {
        std::snprintf(alt, sizeof alt, "Intercept%d", r + 1);
        const int w = k <= 9 ? 7 : k <= 99 ? 6 : k <= 999 ? 5 : 4;
        std::snprintf(cut, sizeof cut, "%.*s%d", w, "INTERCEPT", r + 1);
      }
    }
    ctx->inestVars[i + 1] = inestVariable(ds, names, 3);
    if (ctx->inestVars[i + 1] == 0) {
      xpmlog(kSet, 410, own);
      qjrexit(ctx, QJR_EXIT_SETUP);
    }
  }
}

int p_nloptions(QjrContext *ctx, VekStmtRecord *node) {
  QjrNloServer *server = ctx->nloServer;
  if (ctx->leastSquares || server == nullptr || server->options == nullptr || ctx->nloOptions == nullptr) {
    xpmlog(kSet, 843);
    return 1;
  }
  // The server reads the statement into the context's block, which then becomes its own.
  auto *mine = static_cast<QjrNloBlock *>(ctx->nloOptions);
  std::memcpy(mine, server->options, sizeof *mine);
  auto parse = reinterpret_cast<QjrNloParse>(server->vector[QJR_NLO_PARSE_OPTIONS]);
  parse(mine, node);
  std::memcpy(server->options, mine, sizeof *mine);
  QjrNloBlock *b = server->options;
  b->hessianFlag = 1;
  if (b->mode == 2) {
    xpmlog(kSet, 836);
    qjrexit(ctx, 3000);
  }
  ctx->technique = b->technique;
  QjrNloState *st = server->problem->state;
  if (ctx->noPrint || b->layout != QJR_NLO_LAYOUT) {
    printSetUp(st, false);
    ctx->optimiserEcho = 0;
  } else {
    printSetUp(st, true);
    ctx->optimiserEcho = 1;
  }
  b->capabilities |= QJR_NLO_HAS_PRINT;
  qjr_nlo_install(server, QJR_NLO_ITERATION, PostIterationCallBack);
  qjr_nlo_install(server, QJR_NLO_HEADER, PreHeaderCallBack);
  return 0;
}

void qjr_separation_check(QjrContext *ctx) {
  if (ctx->separationWarned || ctx->leastSquares) return;
  const ZlevModel &m = ctx->model;
  const int L = ctx->targetLevels, t = ctx->targetIndex;
  if (t < 0 || ctx->targetFreq == nullptr) return;
  int lowest = -1, highest = -1;
  for (int r = 0; r < L; ++r)
    if (ctx->targetFreq[r] > 0) {
      if (lowest < 0) lowest = r;
      highest = r;
    }
  if (lowest < 0 || lowest == highest) return;
  const bool glogit = ctx->modelKind == QJR_KIND_GLOGIT;
  const bool cumulative = !glogit && ctx->modelKind > QJR_KIND_BINARY_LINK;
  auto warn = [&](int number, const char *name, const char *level) {
    ctx->separationWarned = 1;
    if (name != nullptr) xpmlog(kSet, number, level, name);
    else xpmlog(kSet, number);
    raise(ctx, 4);
  };
  // A level of a CLASS main effect whose rows all have one target level.
  const int first = ctx->noIntercept ? 0 : 1;
  for (int e = first; e < m.effect_count; ++e) {
    const ZlevEffect &ef = m.effects[e];
    if (!qjr_effect_in(ctx, e) || ef.class_count != 1 || ef.crossed_count != 1 || ef.interval_count != 0) continue;
    const int i = ef.class_list[0];
    if (i == t || ctx->classTables == nullptr) continue;
    const ZlevClassInput &k = m.classes[i];
    for (int l = 0; l < k.level_count; ++l) {
      const double *tab = ctx->classTables + ctx->classTableStart[i] + static_cast<int64_t>(l) * (L + 1);
      if (!(tab[L] > 0)) continue;
      bool separated = false;
      if (glogit) {
        for (int r = 0; r < L; ++r) separated = separated || (ctx->targetFreq[r] > 0 && tab[r] == 0);
      } else if (cumulative) {
        separated = tab[lowest] == tab[L] || tab[highest] == tab[L];
      } else {
        for (int r = 0; r < L; ++r) separated = separated || tab[r] == tab[L];
      }
      if (!separated) continue;
      char text[72];
      qjr_level_text(k, l, text, sizeof text);
      warn(326, k.var->name, text);
      return;
    }
  }
  // A binary target: the fitted linear predictors (their slope part) against the two levels.
  if (glogit || cumulative || ctx->rowCache == nullptr || ctx->fitSlopeCount == 0) return;
  const int p = ctx->p, fi = ctx->fitInterceptCount;
  double lo[2] = {0, 0}, hi[2] = {0, 0};
  bool seen[2] = {false, false};
  for (int64_t row = 0; row < ctx->cacheRows; ++row) {
    if (!(ctx->rowFreq[row] > 0)) continue;
    const int g = ctx->rowLevel[row] == lowest ? 0 : 1;
    double eta = 0;
    for (int j = 0; j < ctx->fitSlopeCount; ++j)
      eta += ctx->estimates[fi + j] * ctx->rowCache[row * p + ctx->keptColumn[j] - 1];
    if (!seen[g] || eta < lo[g]) lo[g] = eta;
    if (!seen[g] || eta > hi[g]) hi[g] = eta;
    seen[g] = true;
  }
  if (!seen[0] || !seen[1]) return;
  // One level at or beyond the other, the predictors not all equal.
  const bool spread = lo[0] < hi[0] || lo[1] < hi[1] || hi[0] != lo[1];
  if (!spread) return;
  if (hi[0] < lo[1] || hi[1] < lo[0]) warn(325, nullptr, nullptr);
  else if (hi[0] <= lo[1] || hi[1] <= lo[0]) warn(327, nullptr, nullptr);
}
