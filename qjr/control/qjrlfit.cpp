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

// The design columns (1..p) of the effects in the model, in design order.
template <typename F>
void forModelColumns(const QjrContext *ctx, F f) {
  const ZlevModel &m = ctx->model;
  const int first = ctx->noIntercept ? 0 : 1;
  for (int e = first; e < m.effect_count; ++e) {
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
  for (int64_t i = 0; i < ctx->cacheRows; ++i) {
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

int evaluate(void *user, const double *x, double *f, double *g, double *H) {
  auto *pr = static_cast<Problem *>(user);
  QjrContext *ctx = pr->ctx;
  const int64_t n = qjrlikparms(&pr->fr->model, pr->fr->rows.n);
  if (g != nullptr) std::memset(g, 0, 8 * static_cast<size_t>(n));
  if (H != nullptr) std::memset(H, 0, 8 * static_cast<size_t>(tri(n)));
  QjrLikSums sums{0, 0};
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

int NloTerm(void *user, int iteration, double f, const double *x) {
  auto *pr = static_cast<Problem *>(user);
  QjrContext *ctx = pr->ctx;
  ctx->nloIteration = iteration;
  qjr_keep_iteration(ctx, iteration, f, x, qjrlikparms(&pr->fr->model, pr->fr->rows.n));
  if (ctx->miscConv >= 0 && ctx->miscConvHit == 1) {
    xpmlog(kSet, 811, ctx->miscConv);
    if (ctx->echoToOutput) {
      char line[160];
      std::snprintf(line, sizeof line, "The misclassification rate is below MISCCONV=%g; the optimisation stops.", ctx->miscConv);
      qjr_note(line);
    }
    return QJR_NLO_STOP_CODE;
  }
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
  if (!ctx->noIntercept) zsweep(a, 0, N, st, w, tol * ctx->likSscp[0]);
  ctx->keptColumn = static_cast<int32_t *>(groupBlock(ctx, 4LL * (p + 1)));
  ctx->fitColumnScale = static_cast<double *>(groupBlock(ctx, 16LL * (p + 1)));
  int s = 0;
  forModelColumns(ctx, [&](int, int c) {
    if (ctx->missingColumns[c]) return;
    const double dc = ctx->likSscp[tri(c) + c];
    zsweep(a, c, N, st, w, tol * dc);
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
  fr.rows.rows = ctx->cacheRows;
  fr.v = static_cast<double *>(groupBlock(ctx, 8 * ctx->cacheRows * (fr.rows.n > 0 ? fr.rows.n : 1)));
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
  Problem pr{ctx, &fr, 1, 0};
  ctx->miscConvHit = 0;
  ctx->nloIteration = 0;
  double *H = nullptr;
  if (n > 0) {
    int substituted = 0;
    QjrNloServer *server = ctx->nloServer;
    if (server == nullptr || server->image == nullptr) {
      xpslog("%1zcould not load %s bridge: Bye.", "veknlobr");
      qjrexit(ctx, QJR_EXIT_SETUP);
    }
    const int tech = server->technique(ctx->technique, n, &substituted);
    if (substituted) xpslog("%1zNOTE: The technique asked for is not available here; NRRIDG is used.");
    pr.mode = tech == QJR_TECH_LEVMAR ? 2 : 1;
    if (ctx->miscConv >= 0 && ctx->startMisc == -1) {
      const bool newton = tech == QJR_TECH_TRUREG || tech == QJR_TECH_NEWRAP || tech == QJR_TECH_NRRIDG;
      const bool quasi = tech == QJR_TECH_DBLDOG || tech == QJR_TECH_QUANEW || tech == QJR_TECH_DUQUAN;
      ctx->startMisc = newton ? 3 : quasi ? 5 : 10;
    }
    QjrNloOptions opt{ctx->technique, ctx->nloMaxIter, ctx->nloMaxFunc, ctx->nloGconv, ctx->nloAbsGconv, ctx->nloFconv};
    auto *work = static_cast<double *>(groupBlock(ctx, 8 * (server->workSize(n) + 1)));
    QjrNloResult res{};
    if (ctx->estIter > 0) {
      // ESTITER=: the start is iteration 0.
      double f0 = 0;
      evaluate(&pr, ctx->estimates, &f0, nullptr, nullptr);
      qjr_keep_iteration(ctx, 0, f0, ctx->estimates, n);
    }
    const int r = server->run(&opt, n, ctx->estimates, evaluate, NloTerm, &pr, work, &res);
    ctx->nloResult = r;
    ctx->nloIterations = res.iterations;
    if (r == QJR_NLO_STOP) ctx->stopRequested = 1;
    else if (r == QJR_NLO_ITER_LIMIT || r == QJR_NLO_FUNC_LIMIT) {
      xpslog("%1zWARNING: The optimisation reached its limit of %s before it converged.",
             r == QJR_NLO_ITER_LIMIT ? "iterations" : "function calls");
      raise(ctx, 4);
    } else if (r < 0) {
      xpslog("%1zWARNING: The optimisation failed to find a step that lowers the objective.");
      raise(ctx, 112);
    }
    if (!ctx->noPrint) {
      char line[200];
      const char *tn = res.technique == QJR_TECH_NRRIDG   ? "NRRIDG"
                       : res.technique == QJR_TECH_NEWRAP ? "NEWRAP"
                       : res.technique == QJR_TECH_TRUREG ? "TRUREG"
                       : res.technique == QJR_TECH_QUANEW ? "QUANEW"
                       : res.technique == QJR_TECH_DBLDOG ? "DBLDOG"
                       : res.technique == QJR_TECH_CONGRA ? "CONGRA"
                       : res.technique == QJR_TECH_LEVMAR ? "LEVMAR"
                                                          : "DUQUAN";
      std::snprintf(line, sizeof line, "Optimisation by %s: %d iterations, %d function calls; %s.", tn, res.iterations,
                    res.evaluations,
                    r == QJR_NLO_STOP ? "stopped by MISCCONV="
                    : r >= 0          ? (res.criterion == 1   ? "ABSGCONV convergence criterion satisfied"
                                         : res.criterion == 2 ? "GCONV convergence criterion satisfied"
                                                              : "FCONV convergence criterion satisfied")
                                      : "not converged");
      qjr_note(line);
    }
    // Back to the inputs' scale; the information there.
    auto *scale = reinterpret_cast<const QjrColumnScale *>(ctx->fitColumnScale);
    RescaleEstimates(ctx->estimates, ctx->fitInterceptCount, ctx->fitSlopeCount, ctx->glogit ? k : 0, scale);
    if (ctx->minimal != 2) {
      ctx->rawScaleParameters = 1;
      fillRows(ctx, fr, true);
      H = static_cast<double *>(groupBlock(ctx, 8 * (tri(n) + 1)));
      auto *g = static_cast<double *>(groupBlock(ctx, 8LL * (n + 1)));
      const double keep = ctx->miscConv;
      ctx->miscConv = -1;
      double f = 0;
      pr.mode = 1;
      evaluate(&pr, ctx->estimates, &f, g, H);
      ctx->miscConv = keep;
    } else {
      double f = 0;
      fillRows(ctx, fr, true);
      evaluate(&pr, ctx->estimates, &f, nullptr, nullptr);
    }
  } else {
    ctx->objectiveValue = ctx->nullNegLogLik;
  }
  Mle(ctx, n, H);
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
  if (ctx->leastSquares) {
    xpmlog(kSet, 843);
    return 1;
  }
  ctx->nloGiven = 1;
  if (qjr_has(node, 41)) ctx->technique = static_cast<int32_t>(qjr_number(node, 41, 0));
  if (qjr_has(node, 31)) ctx->nloMaxIter = static_cast<int32_t>(qjr_number(node, 31, 0));
  if (qjr_has(node, 30)) ctx->nloMaxFunc = static_cast<int32_t>(qjr_number(node, 30, 0));
  if (qjr_has(node, 3)) ctx->nloAbsGconv = qjr_number(node, 3, ctx->nloAbsGconv);
  if (qjr_has(node, 20)) ctx->nloGconv = qjr_number(node, 20, ctx->nloGconv);
  if (qjr_has(node, 12)) ctx->nloFconv = qjr_number(node, 12, ctx->nloFconv);
  if (vek_flag(node, 8)) ctx->nloNoPrint = 1;
  return 0;
}
