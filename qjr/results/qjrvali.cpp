// The criteria of the model choice that need a pass over data with the model of a step: on the
// validation data (VERROR, VMISC, VDECDATA) and on the training data, each row left out in turn
// (XERROR, XMISC, XDECDATA) or at the fitted model (TDECDATA).  Smaller is better for every one: a
// profit is returned negated.  Every sum counts a row as often as its frequency says, so a table
// with a FREQ= variable gives what the same table with its rows repeated gives.  A pass that uses
// no row has no value (missing): the model choice passes it over instead of taking it as best.
#define DSUP_MODULE "qjrvali"
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kel/assess/zdec.h"
#include "qjr/control/qjrctx.h"
#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/qjrlik.h"
#include "qjr/estimate/zlevint.h"
#include "qjr/results/qjrscint.h"
#include "qjr/results/qjrscore.h"
#include "subs/zsubs.h"

namespace {
constexpr double kExact = 1.110223024625157e-13;
constexpr double kTiny = 1.491668147e-154;
constexpr double kLn2Pi = 1.8378770664093456;
enum : int { kVerror = 5, kVmisc = 6, kXerror = 7, kXmisc = 8, kTdecdata = 9, kVdecdata = 10, kXdecdata = 11 };

bool decisionCode(int c) { return c == kTdecdata || c == kVdecdata || c == kXdecdata; }

// One pass of a criterion: what it reads, its sums and its decisions.
struct Pass {
  QjrContext *ctx;
  int code;
  bool validation;
  int K;                      // target levels (1 for an interval target)
  // Sums: errors or consequences, the weight of the classified rows, of those classified right.
  double S, T, C;
  int64_t used;
  // Decisions (null without a decision criterion).
  DecisionMatrix *dm;
  const int32_t *rows;        // likelihood models: the table's row of every target level
  int32_t *costVars;
  double *trainPrior;         // K: the priors of the training data (prior-adjusted posteriors)
  double *levelSum, *levelCount;  // K each: consequences and frequencies by observed level
  // Work rows: the design row, the row in the estimates' layout, the kept columns, posteriors.
  double *row, *z, *x, *post;
  uint8_t *listed;            // per CLASS input: an input of an effect of the model
  uint8_t *columnIn;          // least squares: per slot of z, a column of the model
};

double missing() { return dsup_missing(); }

// Blocks of the pass and its decisions; false without memory.
bool begin(Pass &p, QjrContext *ctx, int code, bool validation) {
  std::memset(&p, 0, sizeof p);
  p.ctx = ctx;
  p.code = code;
  p.validation = validation;
  const ZlevModel &m = ctx->model;
  const int P = ctx->p + 1;
  p.K = ctx->targetIndex >= 0 && ctx->targetIndex < m.class_count ? m.classes[ctx->targetIndex].level_count : 1;
  const int K = p.K;
  p.row = static_cast<double *>(qjr_group_block(ctx, 8LL * (m.total_columns + P + 2)));
  p.z = static_cast<double *>(qjr_group_block(ctx, 8LL * (P + 1)));
  p.x = static_cast<double *>(qjr_group_block(ctx, 8LL * (P + 1)));
  p.post = static_cast<double *>(qjr_group_block(ctx, 8LL * (2 * K + 2)));
  p.listed = static_cast<uint8_t *>(qjr_group_block(ctx, m.class_count + 1));
  p.columnIn = static_cast<uint8_t *>(qjr_group_block(ctx, P + 1));
  if (p.row == nullptr || p.z == nullptr || p.x == nullptr || p.post == nullptr || p.listed == nullptr ||
      p.columnIn == nullptr)
    return false;
  std::memset(p.listed, 0, static_cast<size_t>(m.class_count + 1));
  std::memset(p.columnIn, 0, static_cast<size_t>(P + 1));
  p.columnIn[0] = ctx->noIntercept ? 0 : 1;
  const int shift = ctx->noIntercept ? 1 : 0;
  for (int e = ctx->noIntercept ? 0 : 1; e < m.effect_count; ++e) {
    if (!qjr_effect_in(ctx, e)) continue;
    const ZlevEffect &f = m.effects[e];
    for (int k = 0; k < f.class_count; ++k) p.listed[f.class_list[k]] = 1;
    for (int c = 0; c < f.column_count; ++c)
      if (f.first_column + c + shift < P) p.columnIn[f.first_column + c + shift] = 1;
  }
  if (!decisionCode(code) || ctx->decision == nullptr || ctx->decision->ndec <= 0) return true;
  p.dm = ctx->decision;
  p.levelSum = static_cast<double *>(qjr_group_block(ctx, 24LL * (K + 1)));
  if (p.levelSum == nullptr) return false;
  p.levelCount = p.levelSum + K + 1;
  p.trainPrior = p.levelCount + K + 1;
  for (int i = 0; i <= K; ++i) p.levelSum[i] = p.levelCount[i] = 0;
  if (!ctx->leastSquares && p.dm->npostvar != 0) {
    p.rows = qjrsc::decisionRows(ctx, p.dm, K);
    if (p.rows == nullptr) return false;
    for (int i = 0; i < K; ++i) {
      const int r = p.rows[i];
      p.trainPrior[i] = p.dm->oldpriorvar != nullptr && p.dm->oldprior != nullptr ? (r >= 0 ? p.dm->oldprior[r] : 0.0)
                        : ctx->levelProportion != nullptr                       ? ctx->levelProportion[i]
                                                                                : 0.0;
    }
  }
  return true;
}

// The row of the design in the layout of the estimates (slot 0 the intercept, 0 without one),
// with the columns of the effects out of the model cleared.
void buildRow(Pass &p) {
  QjrContext *ctx = p.ctx;
  const int n = ctx->model.total_columns, P = ctx->p + 1;
  zlevrgx(&ctx->design, nullptr, nullptr, p.row);
  if (ctx->noIntercept) {
    p.z[0] = 0.0;
    std::memcpy(p.z + 1, p.row, 8 * static_cast<size_t>(n < P - 1 ? n : P - 1));
  } else {
    std::memcpy(p.z, p.row, 8 * static_cast<size_t>(n < P ? n : P));
  }
  for (int i = 0; i < P; ++i)
    if (!p.columnIn[i]) p.z[i] = 0.0;
}

// One row as a pass sees it.
struct Row {
  double y;       // an interval target's value, or the observed level as a number
  int observed;   // the observed level of a class target, -1 for an interval target
  double f;       // frequency (times the weight, 1 here)
  bool usable;    // its inputs can be used: the row is built
};

// Reads the rows of the pass and hands each one that counts to `use`.  The validation data: rows
// with a known target and a usable frequency, except those at a level of a model input that the
// training data did not have.  The training data: the rows the fit used.  False when the data
// could not be read.
template <class Use>
bool eachRow(Pass &p, Use use) {
  QjrContext *ctx = p.ctx;
  ZlevDesign *d = &ctx->design;
  const ZlevModel &m = ctx->model;
  const int t = ctx->targetIndex;
  const bool classTarget = t >= 0 && t < m.class_count;
  qjrsc::Reader r{};
  r.d = d;
  r.m = &ctx->model;
  if (p.validation) {
    QjrDataSource *src = nullptr;
    int32_t **offsets = nullptr;
    const int32_t *varnums = nullptr;
    bool targetPresent = false;
    if (!qjrsc::separateSource(ctx, false, &src, &offsets, &varnums, &targetPresent) || !targetPresent) return false;
    if (!qjrsc::swapIn(ctx, r, src, offsets, varnums, targetPresent, false)) return false;
  }
  if (p.dm != nullptr) p.costVars = qjrsc::costVariables(ctx, p.dm, d);
  const bool freq = d->frequency != nullptr && *d->frequency != nullptr;
  if (!r.empty) {
    d->rewind(d);
    while (d->next(d) != 0) {
      Row w{0, -1, 1.0, true};
      double y[2] = {0, 0};
      const int flags = zlevrgd(d, y, nullptr, freq ? &w.f : nullptr);
      if (!freq) w.f = 1.0;
      if ((flags & ZLEV_ROW_WEIGHT) || wzmis(w.f) || !(w.f > 0)) continue;
      if (!p.validation && flags != 0) continue;
      if (classTarget) {
        w.observed = d->level_indices[t];
        if (w.observed < 0) continue;
        w.y = w.observed;
      } else {
        if (d->response_count == 0 || (flags & ZLEV_ROW_RESPONSE) || wzmis(y[0])) continue;
        w.y = y[0];
      }
      if (p.validation) {
        bool excluded = false;
        if (ctx->levelFreq != nullptr && ctx->levelFreqStart != nullptr)
          for (int i = 0; i < m.class_count && !excluded; ++i) {
            const int li = d->level_indices[i];
            excluded = i != t && p.listed[i] && li >= 0 && ctx->levelFreq[ctx->levelFreqStart[i] + li] == 0;
          }
        if (excluded) continue;
        w.usable = !qjrsc::inputsBad(ctx, t) || qjrsc::missingCode(ctx) == 0;
      }
      if (p.costVars != nullptr) qjrsc::readCosts(p.dm, d, p.costVars);
      if (w.usable) buildRow(p);
      use(w);
    }
  }
  if (p.validation) qjrsc::swapOut(ctx, r);
  return true;
}

// The decision of a least-squares prediction: its consequence times the frequency.
void lsDecision(Pass &p, const Row &w, double predicted) {
  if (!qjrsc::decide(p.dm, nullptr, 0, nullptr, predicted, true, -1, w.y, nullptr)) return;
  p.S += w.f * p.dm->conseq;
  ++p.used;
}

// The decision of a row with the posteriors p.post: its consequence and frequency by observed level.
void likDecision(Pass &p, const Row &w) {
  const bool priors = p.dm->prior != nullptr;
  if (!qjrsc::decide(p.dm, p.rows, p.K, p.post, 0, true, w.observed, 0, priors ? p.trainPrior : nullptr)) return;
  p.levelSum[w.observed] += w.f * p.dm->conseq;
  p.levelCount[w.observed] += w.f;
  ++p.used;
}

// The result of a pass: missing without a used row; a profit negated.
double finish(const Pass &p) {
  if (p.used == 0) return missing();
  const int c = p.code;
  if (c == kVmisc || c == kXmisc) return p.T > 0 ? 1 - p.C / p.T : missing();
  if (!decisionCode(c)) return p.S;
  double v = p.S;
  if (p.rows != nullptr) {
    // Likelihood decisions: the mean consequence of every observed level weighted by its prior (the
    // decisions' new priors, else the priors of the training data), times the count.
    double N = 0, A = 0;
    for (int i = 0; i < p.K; ++i) {
      if (!(p.levelCount[i] > 0)) continue;
      const int r = p.rows[i];
      const double prior = p.dm->prior != nullptr ? (r >= 0 ? p.dm->prior[r] : 0.0) : p.trainPrior[i];
      N += p.levelCount[i];
      A += prior * p.levelSum[i] / p.levelCount[i];
    }
    if (!(N > 0)) return missing();
    v = N * A;
  }
  return p.dm->maximize ? -v : v;
}

// Least squares: the model's estimates b and inverse cross-products A over the P slots of z.
double olsPass(Pass &p, const QjrScoreModel &model) {
  QjrContext *ctx = p.ctx;
  const int P = ctx->p + 1;
  const double *b = model.estimates, *A = model.matrix;
  const int c = p.code;
  const int K = p.K;
  const bool ok = eachRow(p, [&](const Row &w) {
    const double yhat = w.usable ? zinner(b, p.z, P) : ctx->responseMean;
    if (c == kVerror) {
      const double r = w.y - yhat;
      p.S += w.f * r * r;
      ++p.used;
    } else if (c == kVmisc) {
      p.T += w.f;
      if (qjr_ls_level(yhat, K) == w.observed) p.C += w.f;
      ++p.used;
    } else if (c == kVdecdata || c == kTdecdata || c == kXdecdata) {
      lsDecision(p, w, yhat);
    } else {
      // Leave-one-out: a row fitted exactly keeps its prediction and has no error.
      const double r = w.y - yhat;
      double loo = yhat, e = 0;
      if (!(std::fabs(r) < std::fmax(std::fabs(w.y), std::fabs(yhat)) * kExact)) {
        const double h = qjr_qform(A, p.z, P);
        double dd = 1 - h;
        if (dd < kTiny) dd = 1e-12;
        e = r / dd;
        loo = yhat - r * h / dd;
      }
      if (c == kXerror) {
        p.S += w.f * e * e;
      } else {
        p.T += w.f;
        if (qjr_ls_level(loo, K) == w.observed) p.C += w.f;
      }
      ++p.used;
    }
  });
  return ok ? finish(p) : missing();
}

// The first level with the largest posterior.
int firstLargest(const double *post, int K) {
  int best = 0;
  for (int i = 1; i < K; ++i)
    if (post[i] > post[best]) best = i;
  return best;
}

// The negative log-probabilities of the two levels of a binary model at eta: a = -ln(1 - F),
// b = -ln F.
void tails(const QjrContext *ctx, double eta, double *a, double *b) {
  const double x[2] = {eta, 0.0};
  int (*L)(int, const double *, void *, double *) =
      ctx->modelCode == QJR_PROBIT ? logilnm : ctx->modelCode == QJR_CLOGLOG ? logilwb : prbllg;
  double out[2] = {0, 0};
  L(-1, x, nullptr, out);
  *a = out[0];
  L(-2, x, nullptr, out);
  *b = out[0];
}

// Likelihood models on the validation data, or at the fitted model on the training data (TDECDATA).
double LogMiscRate(Pass &p, QjrScoreModel &model) {
  QjrContext *ctx = p.ctx;
  qjrsc::LikModel lm;
  std::memset(&lm, 0, sizeof lm);
  if (!qjrsc::likModel(ctx, &model, nullptr, lm)) return missing();
  const int K = p.K;
  const int c = p.code;
  const bool ok = eachRow(p, [&](const Row &w) {
    const int code = w.usable ? 0 : 1;
    int level = qjrsc::likPredict(ctx, lm, p.z, code, p.post, nullptr, p.x);
    if (!w.usable || lm.constant) level = ctx->modalLevel;
    else if (!lm.glogit) level = firstLargest(p.post, K);
    if (c == kVerror) {
      p.S += w.f * qjr_error_value(p.post[w.observed]);
      ++p.used;
    } else if (c == kVmisc) {
      p.T += w.f;
      if (level == w.observed) p.C += w.f;
      ++p.used;
    } else if (p.dm != nullptr) {
      likDecision(p, w);
    }
  });
  return ok ? finish(p) : missing();
}

// Leave-one-out on the training data of a model of a binary target (XERROR, XMISC, XDECDATA): the
// linear predictor of the first level's probability moved by one Newton step of the fit without
// the row (one copy of it: its frequency counts copies).
double LogCrossValid(Pass &p, QjrScoreModel &model) {
  QjrContext *ctx = p.ctx;
  qjrsc::LikModel lm;
  std::memset(&lm, 0, sizeof lm);
  if (!qjrsc::likModel(ctx, &model, nullptr, lm) || p.K != 2) return missing();
  if (!lm.constant && !lm.limitsOk) return missing();
  const int n = lm.lead + lm.s;
  auto *g = static_cast<double *>(qjr_group_block(ctx, 8LL * (n + 1)));
  if (g == nullptr) return missing();
  QjrLooLink link = lg;
  if (ctx->modelCode == QJR_PROBIT) link = nm;
  else if (ctx->modelCode == QJR_CLOGLOG) link = wb;
  // The generalised logit's first function may stand for the second level.
  const double sign = lm.glogit && lm.map[0] != 0 ? -1.0 : 1.0;
  const int c = p.code;
  const bool ok = eachRow(p, [&](const Row &w) {
    const double *prop = ctx->levelProportion;
    if (lm.constant) {
      const int level = firstLargest(prop, 2);
      if (c == kXerror) p.S += w.f * -std::log(prop[w.observed]);
      if (c == kXmisc) {
        p.T += w.f;
        if (level == w.observed) p.C += w.f;
      }
      if (c == kXdecdata) {
        p.post[0] = prop[0];
        p.post[1] = prop[1];
        likDecision(p, w);
      } else {
        ++p.used;
      }
      return;
    }
    for (int j = 0; j < lm.s; ++j) p.x[j] = p.z[lm.kept[j]];
    double eta = (lm.lead > 0 ? lm.b[0] : 0.0) + zinner(lm.b + lm.lead, p.x, lm.s);
    eta *= sign;
    double a = 0, b = 0, P1 = 0, P2 = 0, V = 0, D = 0, W = 0;
    tails(ctx, eta, &a, &b);
    link(1, eta, b, a, &P1, &P2, &V, &D, &W);
    // The derivative of -ln F and -ln(1 - F) against eta carries the factor f / (F (1 - F)) of the
    // link (1 for the logit).
    const double q = ctx->modelCode == QJR_PROBIT    ? std::exp(a + b - (eta * eta + kLn2Pi) / 2)
                     : ctx->modelCode == QJR_CLOGLOG ? std::exp(std::log(a) + b)
                                                     : 1.0;
    const double y1 = w.observed == 0 ? 1.0 : 0.0;
    for (int j = 0; j < lm.lead; ++j) g[j] = 1.0;
    for (int j = 0; j < lm.s; ++j) g[lm.lead + j] = p.x[j];
    const double h = qjr_qform(lm.C, g, n);
    const double loo = eta - h * q * (y1 - P1) / std::fmax(1 - h * (W + (y1 - P1) * D), kTiny);
    const double F = qjrsc::cdfOf(ctx, loo);
    if (c == kXerror) {
      double la = 0, lb = 0;
      tails(ctx, loo, &la, &lb);
      p.S += w.f * (w.observed == 0 ? lb : la);
      ++p.used;
    } else if (c == kXmisc) {
      p.T += w.f;
      if ((F > 0.5 ? 0 : 1) == w.observed) p.C += w.f;
      ++p.used;
    } else {
      p.post[sign > 0 ? 0 : 1] = F;
      p.post[sign > 0 ? 1 : 0] = 1 - F;
      likDecision(p, w);
    }
  });
  return ok ? finish(p) : missing();
}

double run(QjrContext *ctx, QjrScoreModel *model, bool validation) {
  const int c = ctx->chooseCriterion;
  Pass p;
  if (!begin(p, ctx, c, validation)) return missing();
  if (decisionCode(c) && (p.dm == nullptr || (!ctx->leastSquares && p.rows == nullptr))) return missing();
  if (ctx->leastSquares) return olsPass(p, *model);
  if (validation || c == kTdecdata) return LogMiscRate(p, *model);
  return LogCrossValid(p, *model);
}
}  // namespace

int lg(int, double, double b, double a, double *P1, double *P2, double *V, double *D, double *W) {
  *P1 = std::exp(-b);
  *P2 = std::exp(-a);
  *V = std::exp(-(a + b));
  *D = 0;
  *W = std::exp(-(a + b));
  return 0;
}

int nm(int flag, double eta, double b, double a, double *P1, double *P2, double *V, double *D, double *W) {
  *P1 = std::exp(-b);
  *P2 = std::exp(-a);
  *V = std::exp(-(a + b));
  *W = std::exp(a + b - (eta * eta + kLn2Pi));
  const double q = std::exp(a + b - (eta * eta + kLn2Pi) / 2);
  *D = flag ? q * (eta + (*P2 - *P1) * q) : 0.0;
  return 0;
}

int wb(int flag, double, double b, double a, double *P1, double *P2, double *V, double *D, double *W) {
  *P1 = std::exp(-b);
  *P2 = std::exp(-a);
  *V = std::exp(-(a + b));
  *W = b - a > -708.3964185 ? a * a * std::exp(b - a) : 0.0;
  *D = flag ? std::exp(2 * (std::log(a) + b) - a) - std::exp(std::log(a) + b) : 0.0;
  return 0;
}

double qjrvali(QjrContext *ctx, QjrScoreModel *model) { return run(ctx, model, true); }

double qjrxval(QjrContext *ctx, QjrScoreModel *model) { return run(ctx, model, false); }

void qjr_step_criterion(QjrContext *ctx, QjrStepModel *step) {
  const int c = ctx->chooseCriterion;
  const bool validation = c == kVerror || c == kVmisc || c == kVdecdata;
  if (!validation && c != kXerror && c != kXmisc && c != kTdecdata && c != kXdecdata) return;
  QjrScoreModel model;
  double v = missing();
  if (qjr_score_model(ctx, &model) == 0) v = validation ? qjrvali(ctx, &model) : qjrxval(ctx, &model);
  if (validation) step->criteria.validation = v;
  else step->criteria.crossValidation = v;
  if (zbugi("qjrtables")) {
    char line[128];
    const int n = wzmis(v) ? std::snprintf(line, sizeof line, "#qjr criterion %d %s .", step->step, qjr_choose_name(c))
                           : std::snprintf(line, sizeof line, "#qjr criterion %d %s %.17g", step->step,
                                           qjr_choose_name(c), v);
    xpsout(line, n);
  }
}
