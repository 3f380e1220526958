// Forward, backward and stepwise selection of effects: the statuses of the effects and columns
// of a BY group, the forward step (partial F of least squares, score chi-square of likelihood
// models), the backward step (partial F, Wald chi-square), the chain of step models, the drivers
// of SELECTION= and the summary table of the selection.
#define DSUP_MODULE "qjrsel"
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "qjr/control/qjrctx.h"
#include "qjr/control/qjrtab.h"
#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/qjrlik.h"

// The working state of a group's selection.
struct QjrSelection {
  int32_t n;          // effects after the intercept
  // Effect numbers j in this code count from 0 after the intercept, so model.effects[first + j] is
  // effect j; first is 1 with an intercept and 0 without.
  int32_t first;      // index of the first of them in the model's effect list
  uint8_t *contains;  // n x n: 1 when effect a contains effect b (HIERARCHY=)
  // The last likelihood fit in the optimiser's layout, for the Wald tests of the backward step.
  const double *est, *cov;
  // '1' marks an estimated parameter. waldTest leaves out parameters with another flag, which
  // lowers the degrees of freedom.
  const char *flags;
  // Design column (1..p) behind each fitted slope, used to match slopes to effects.
  const int32_t *kept;
  int32_t fitIntercepts, fitSlopes, functions;
  // Cleared before each likelihood fit and set again when the fit yields usable estimates; while
  // it is false waldTest returns missing values.
  bool fitted;
  bool stepLimit;
  // Working blocks reused from step to step (the group's pool frees nothing before its end).
  struct {
    // Blocks only grow. A larger request replaces the block without copying the old contents, so
    // no caller may expect data to survive a growing request on its slot.
    void *block;
    int64_t bytes;
  } scratch[QJR_SCRATCH_SLOTS];
};

// Returns a working block of at least the given size. Two uses of one slot share memory, so blocks
// that are live together need different slots. Before a selection exists each call takes a new
// block from the group's pool.
void *qjr_selection_scratch(QjrContext *ctx, int slot, int64_t bytes) {
  QjrSelection *s = ctx->selection;
  if (s == nullptr) return qjr_group_block(ctx, bytes);
  auto &b = s->scratch[slot];
  if (b.block == nullptr || b.bytes < bytes) {
    b.block = qjr_group_block(ctx, bytes);
    b.bytes = bytes;
  }
  return b.block;
}

namespace {
constexpr int kSet = 675;
// Sums of squares and pivots this small count as zero, which guards the divisions and logarithms
// below.
constexpr double kTiny = 1.49e-154;
// Offset of row i in a packed lower triangle, and also the size of a triangle of order i. Element
// (i, j) with j <= i lies at tri(i) + j: (3, 1) is at 6 + 1 = 7, and an order 3 matrix takes 6
// values.
inline int64_t tri(int64_t i) { return i * (i + 1) / 2; }

void *block(QjrContext *ctx, int64_t bytes) { return qjr_group_block(ctx, bytes); }

// Slots of the reused working blocks.
enum : int {
  // logifw and logibw share kGroup and kBestGroup, and both tests of least squares share kCols,
  // because these uses do not overlap. kFull differs: it holds the estimates that the next forward
  // step reads, so nothing else may use it.
  kFull, kWaldIdx, kWaldA, kWaldW, kWaldSt, kCols, kSsA, kSsW, kSsSt, kSweepW, kIdx, kMatrix, kTol, kFlags, kMatrixW,
  kScratch, kScratchW, kScratchSt, kGroup, kBestGroup, kDf, kRawDiagonal, kSlotsUsed
};
// The last three slots are the score pass's (qjrfgh).
static_assert(kSlotsUsed <= QJR_SCRATCH_SLOTS - 3);
void *reuse(QjrContext *ctx, int slot, int64_t bytes) { return qjr_selection_scratch(ctx, slot, bytes); }

// A line of the selection in the listing (message `number` of the step's set); with NOPRINT it
// goes to the log when `toLog`, else nowhere.
void stepLine(QjrContext *ctx, bool toLog, int number, ...) {
  if (ctx->noPrint && !toLog) return;
  char format[512];
  int length = 0;
  // When the message cannot be read, the fallback text has no conversions left in it, so the
  // variable arguments are simply ignored by vsnprintf.
  if (wkread(kSet, number, format, sizeof format, &length) != 0 || length <= 0) {
    std::snprintf(format, sizeof format, "NOTE: Message %d/%d.", kSet, number);
  } else {
    // A message that fills the buffer is cut at its last byte so that the format is terminated.
    format[length < static_cast<int>(sizeof format) ? length : static_cast<int>(sizeof format) - 1] = '\0';
  }
  char text[1024];
  va_list ap;
  va_start(ap, number);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // With NOPRINT this point is reached only when toLog is true. The "%s" keeps a percent sign in
  // an effect name from being read as a conversion.
  if (ctx->noPrint) xpslog("%s", text);
  else qjr_note(text);
}

// A list of effect names under a line: the effects whose status passes `keep`.
template <typename F>
void effectList(QjrContext *ctx, F keep) {
  if (ctx->noPrint) return;
  const QjrSelection *s = ctx->selection;
  char text[1024];
  int at = 0;
  text[0] = '\0';
  for (int j = 0; j < s->n; ++j) {
    if (!keep(ctx->effectStatus[j])) continue;
    const char *name = ctx->model.effects[s->first + j].name;
    const int len = static_cast<int>(std::strlen(name));
    // A line holds up to 78 characters. With 69 used, a name of 8 fits (69 + 1 + 8 = 78); with 70
    // used, the line is written first and the name starts the next one.
    if (at > 0 && at + 1 + len > 78) {
      qjr_note(text);
      at = 0;
    }
    at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), at > 0 ? " %s" : "%s", name);
    // snprintf returns the length it wanted, not what it stored. Pulling the position back inside
    // the buffer keeps the remaining size above zero for the next call.
    if (at >= static_cast<int>(sizeof text) - 1) at = static_cast<int>(sizeof text) - 2;
  }
  if (at > 0) qjr_note(text);
}

// '0' is an effect held in by INCLUDE= and '1' one that may leave; '2' is out. The passing marks
// 'X' and '*' do not count as in, so they must be resolved before recount or appendStep runs.
bool inModel(char status) { return status == '0' || status == '1'; }

const ZlevEffect &effectOf(const QjrContext *ctx, int j) { return ctx->model.effects[ctx->selection->first + j]; }
const char *nameOf(const QjrContext *ctx, int j) { return effectOf(ctx, j).name; }

// Matrix column (1..p) of column c of effect j.
int columnOf(const QjrContext *ctx, int j, int c) {
  // The shift keeps slopes at 1..p in a model without an intercept too; index 0 stays reserved for
  // the intercept.
  return effectOf(ctx, j).first_column + c + (ctx->noIntercept ? 1 : 0);
}

void setStatus(QjrContext *ctx, int j, char status) {
  ctx->effectStatus[j] = status;
  // 'X' exists for the listing of entered effects alone; the columns see '1', since the sweeps
  // read the column statuses.
  const char column = status == 'X' ? '1' : status;
  for (int c = 0; c < effectOf(ctx, j).column_count; ++c) ctx->columnStatus[columnOf(ctx, j, c)] = column;
}

// The counts of effects and design columns in the model.
void recount(QjrContext *ctx) {
  // Must run after each change of statuses, since the step limits and the step records read these
  // counts. Effects held by INCLUDE= are counted, and columns are counted by design, whether or
  // not they are estimable.
  const QjrSelection *s = ctx->selection;
  ctx->effectsInModel = 0;
  ctx->columnsInModel = 0;
  for (int j = 0; j < s->n; ++j)
    if (inModel(ctx->effectStatus[j])) {
      ++ctx->effectsInModel;
      ctx->columnsInModel += effectOf(ctx, j).column_count;
    }
}

bool contains(const QjrContext *ctx, int a, int b) {
  const QjrSelection *s = ctx->selection;
  return a != b && s->contains[static_cast<int64_t>(a) * s->n + b] != 0;
}

// The statuses and the chain of a group's selection, from INCLUDE= and START=.
void selectionBegin(QjrContext *ctx) {
  auto *s = static_cast<QjrSelection *>(block(ctx, sizeof(QjrSelection)));
  // Zeroing also empties the scratch slots, so the first request on each slot takes a block from
  // this group's pool.
  std::memset(s, 0, sizeof *s);
  const ZlevModel &m = ctx->model;
  s->first = ctx->noIntercept ? 0 : 1;
  s->n = ctx->effectCount;
  // Set before the statuses are spread, because setStatus finds its effect through ctx->selection.
  ctx->selection = s;
  ctx->effectStatus = static_cast<char *>(block(ctx, s->n + 1));
  ctx->columnStatus = static_cast<char *>(block(ctx, ctx->p + 2));
  qjrmbc(ctx, ctx->effectStatus);
  ctx->effectStatus[s->n] = '\0';
  std::memset(ctx->columnStatus, '2', static_cast<size_t>(ctx->p + 1));
  ctx->columnStatus[ctx->p + 1] = '\0';
  // Columns start as out and are then overwritten effect by effect; the intercept has no entry in
  // effectStatus, so its column is set here.
  ctx->columnStatus[0] = ctx->noIntercept ? '2' : '0';
  // Passing each status back through setStatus copies it to the columns of the effect.
  for (int j = 0; j < s->n; ++j) setStatus(ctx, j, ctx->effectStatus[j]);
  s->contains = static_cast<uint8_t *>(block(ctx, static_cast<int64_t>(s->n) * s->n + 1));
  ctx->multipleRuleForced = 0;
  for (int a = 0; a < s->n; ++a) {
    const ZlevEffect *ea = &m.effects[s->first + a];
    // With this coding and no entry rule asked for, one crossed effect is enough to make forward
    // steps enter an effect together with the effects it contains (rule 2 in logifw).
    if (ctx->coding == 2 && ctx->entryRule == 0 && ea->crossed_count > 1) ctx->multipleRuleForced = 1;
    for (int b = 0; b < s->n; ++b) {
      const ZlevEffect *eb = &m.effects[s->first + b];
      // Under hierarchy rule 1 levefc_class decides containment, otherwise levefc_all. An effect
      // does not contain itself, so the diagonal is 0 and no effect can hold itself in the model.
      const int r = a == b ? 0 : ctx->hierarchyRule == 1 ? levefc_class(ea, eb) : levefc_all(ea, eb);
      s->contains[static_cast<int64_t>(a) * s->n + b] = r == 1 ? 1 : 0;
    }
  }
  recount(ctx);
  ctx->stepNumber = ctx->stepsTaken = 0;
  // -1 means that nothing has entered or left yet.
  ctx->lastEntered = ctx->lastRemoved = -1;
  ctx->stepChainHead = ctx->stepChainTail = nullptr;
  // One bit for each effect, rounded up to bytes: 9 effects take 2 bytes.
  ctx->effectBitmapBytes = (s->n + 7) / 8;
  ctx->stopRequested = 0;
  ctx->fullEstimates = nullptr;
}

// A new record at the end of the chain.
QjrStepModel *appendStep(QjrContext *ctx) {
  // The record copies the step number and the count of effects as they stand, so callers run
  // recount first and advance stepNumber afterwards.
  auto *r = static_cast<QjrStepModel *>(block(ctx, sizeof(QjrStepModel)));
  std::memset(r, 0, sizeof *r);
  const double miss = dsup_missing();
  r->step = ctx->stepNumber;
  r->effectsInModel = ctx->effectsInModel;
  r->effect = -1;
  // Values a step does not produce stay missing and print as such, for example the entry statistic
  // of a likelihood removal.
  r->entryStatistic = r->removalStatistic = r->p = miss;
  r->criteria.stepFilePosition = -1;
  r->criteria.validation = r->criteria.crossValidation = r->criteria.aic = r->criteria.sbc = miss;
  r->criteria.trainingFit[0] = r->criteria.trainingFit[1] = miss;
  if (ctx->stepwiseOn) {
    // Only stepwise selection needs the bitmap, for its search for repeated models. Clearing it
    // first makes the unused bits equal, so whole bytes can be compared.
    r->inModel = static_cast<uint8_t *>(block(ctx, ctx->effectBitmapBytes + 1));
    std::memset(r->inModel, 0, static_cast<size_t>(ctx->effectBitmapBytes + 1));
    for (int j = 0; j < ctx->selection->n; ++j)
      if (inModel(ctx->effectStatus[j])) r->inModel[j / 8] |= static_cast<uint8_t>(1u << (7 - j % 8));
  }
  if (ctx->stepChainTail != nullptr) ctx->stepChainTail->next = r;
  else ctx->stepChainHead = r;
  ctx->stepChainTail = r;
  return r;
}

// The starting model (step 0) of either direction.
int startingModel(QjrContext *ctx, bool forwardStep) {
  // Step 0 gets a record but no test. Advancing stepNumber below makes the next call of logifw or
  // logibw test candidates, and the return of 0 tells the driver to fit this model first.
  appendStep(ctx);
  if (!ctx->noPrint) {
    // A forward start without slopes gets one line on the intercepts; other starts list the
    // included effects and then, when START= adds to them or a backward run has no INCLUDE=, the
    // whole model.
    if (!forwardStep || ctx->columnsInModel != 0) {
      if (ctx->includeCount != 0) {
        stepLine(ctx, false, 157);
        effectList(ctx, [](char c) { return c < '1'; });
      }
      if ((!forwardStep && ctx->includeCount == 0) || ctx->includeCount < ctx->startCount) {
        stepLine(ctx, false, 31);
        effectList(ctx, [](char c) { return c < '2'; });
      } else {
        stepLine(ctx, false, 158, ctx->startCount);
      }
    } else if (ctx->noIntercept) {
      stepLine(ctx, false, 43);
    } else {
      stepLine(ctx, false, ctx->interceptCount > 1 ? 38 : 32);
    }
  }
  ++ctx->stepNumber;
  ++ctx->stepsTaken;
  return 0;
}

// The statistic of a candidate test: value, p-value, degrees of freedom; p missing when the
// candidate cannot be tested.
struct StepTest {
  // The field tolerance has two meanings: for a single column entering least squares it is a
  // tolerance, for a least squares removal it carries the partial sum of squares. The field
  // rsquare is filled by least squares entry tests alone.
  double statistic, p, df, tolerance, rsquare;
};

// Parameters (in the full kernel layout) of a design column (1..p), and of the intercepts.
int columnParameters(const QjrContext *ctx, int c, int32_t *out) {
  // With 3 functions, column 2 of a GLOGIT model owns parameters 6, 7 and 8, as each column has a
  // run of interceptCount values. The binary kinds use the column number itself. The remaining
  // kinds put all intercepts first, so with 3 intercepts column 1 is parameter 3.
  if (ctx->modelKind == QJR_KIND_GLOGIT) {
    for (int r = 0; r < ctx->interceptCount; ++r) out[r] = c * ctx->interceptCount + r;
    return ctx->interceptCount;
  }
  out[0] = ctx->modelKind <= QJR_KIND_BINARY_LINK ? c : ctx->interceptCount + c - 1;
  return 1;
}

int interceptParameters(const QjrContext *ctx, int32_t *out) {
  // Returns how many intercept parameters are to be swept. For the GLOGIT and binary kinds NOINT
  // gives none, although their places stay in the layout and fullParameters still counts them.
  if (ctx->modelKind == QJR_KIND_GLOGIT) {
    if (ctx->noIntercept) return 0;
    for (int r = 0; r < ctx->interceptCount; ++r) out[r] = r;
    return ctx->interceptCount;
  }
  if (ctx->modelKind <= QJR_KIND_BINARY_LINK) {
    if (ctx->noIntercept) return 0;
    out[0] = 0;
    return 1;
  }
  for (int r = 0; r < ctx->interceptCount; ++r) out[r] = r;
  return ctx->interceptCount;
}

int64_t fullParameters(const QjrContext *ctx) {
  // With 3 intercepts and p = 4 this gives 15 for GLOGIT, 5 for the binary kinds and 7 for the
  // others. Adding one row for the score gives the order used in logifw.
  const int64_t p = ctx->p;
  if (ctx->modelKind == QJR_KIND_GLOGIT) return ctx->interceptCount * (p + 1);
  if (ctx->modelKind <= QJR_KIND_BINARY_LINK) return p + 1;
  return ctx->interceptCount + p;
}

// The current fit's estimates over the full design (zero for columns out of the model).
void spreadEstimates(QjrContext *ctx) {
  // The score of a column outside the model is taken at a slope of zero, so the forward step needs
  // a value for every design column. The result lives in a reused slot and lasts until the next
  // likelihood fit.
  const int64_t N = fullParameters(ctx);
  auto *x = static_cast<double *>(reuse(ctx, kFull, 8 * (N + 1)));
  std::memset(x, 0, 8 * static_cast<size_t>(N + 1));
  const int k = ctx->modelKind <= QJR_KIND_BINARY_LINK ? 1 : ctx->interceptCount;
  // For GLOGIT fi counts runs of k estimates, not single intercepts, because the slope index below
  // is (fi + j) * k + r. For the other kinds it is capped at the number of intercepts.
  const int fi = ctx->fitInterceptCount < k || ctx->modelKind == QJR_KIND_GLOGIT ? ctx->fitInterceptCount : k;
  const double *est = ctx->estimates;
  int32_t idx[1];
  if (ctx->modelKind == QJR_KIND_GLOGIT) {
    if (fi > 0)
      for (int r = 0; r < k; ++r) x[r] = est[r];
    for (int j = 0; j < ctx->fitSlopeCount; ++j)
      for (int r = 0; r < k; ++r)
        x[static_cast<int64_t>(ctx->keptColumn[j]) * k + r] = est[static_cast<int64_t>(fi + j) * k + r];
  } else {
    for (int r = 0; r < fi; ++r) x[r] = est[r];
    for (int j = 0; j < ctx->fitSlopeCount; ++j) {
      // One place in idx is enough here, as columnParameters writes more than one value for GLOGIT
      // alone.
      columnParameters(ctx, ctx->keptColumn[j], idx);
      x[idx[0]] = est[fi + j];
    }
  }
  ctx->fullEstimates = x;
}

// The effect statuses of the model of step t, with the marks of this step ('X' entered, '*' not
// estimable) as in or out.
void keepStatus(QjrContext *ctx, QjrStepModel *t) {
  const int n = ctx->selection->n;
  // A record gets its string once; a later fit of the same step overwrites it in place.
  if (t->status == nullptr) t->status = static_cast<char *>(block(ctx, n + 1));
  for (int j = 0; j < n; ++j) {
    const char c = ctx->effectStatus[j];
    t->status[j] = c == 'X' ? '1' : c == '*' ? '2' : c;
  }
  t->status[n] = '\0';
}

// The fit of the current model; least squares prints its own results.  0, or the fit's code.
int fitModel(QjrContext *ctx) {
  QjrSelection *s = ctx->selection;
  if (ctx->leastSquares) {
    // The sweep sets the residual sum of squares, rank and error degrees of freedom that the
    // criteria below and the next step's F tests read, so it comes before the results.
    qjr_ols_model_sweep(ctx);
    const int rc = qjrools(ctx);
    // qjr_selection_refit clears the tail to refit a model without touching the chain.
    if (rc == 0 && ctx->stepChainTail != nullptr) {
      QjrStepModel *t = ctx->stepChainTail;
      const double n = ctx->sumWeighted, sse = ctx->ols.sse;
      t->parameters = ctx->ols.rank;
      keepStatus(ctx, t);
      qjr_step_criterion(ctx, t);
      // A perfect fit has no logarithm, so both criteria stay missing. For n = 20, sse = 10 and
      // rank 3, n * log(sse / n) is -13.86, which gives an AIC of -7.86 and an SBC of -4.88.
      if (sse > kTiny && n > 0) {
        t->criteria.aic = n * std::log(sse / n) + 2.0 * ctx->ols.rank;
        t->criteria.sbc = n * std::log(sse / n) + ctx->ols.rank * std::log(n);
      }
    }
    return rc;
  }
  // If the fit fails, the pointers of the previous step must not be tested as if they belonged to
  // this model.
  s->fitted = false;
  const int rc = logiitr(ctx);
  // Only a positive code ends the selection; zero and negative codes go on to the results.
  if (rc > 0) return rc;
  // What the Wald tests of the backward step read, before the results spread it over levels.
  s->est = ctx->estimates;
  s->cov = ctx->covariance;
  s->flags = ctx->estFlags;
  s->kept = ctx->keptColumn;
  s->fitIntercepts = ctx->fitInterceptCount;
  s->fitSlopes = ctx->fitSlopeCount;
  s->functions = ctx->glogit ? ctx->interceptCount : 1;
  s->fitted = ctx->responseState < 2;
  if (ctx->responseState < 2) spreadEstimates(ctx);
  return 0;
}

// The printed results of a likelihood fit and the step's criteria.
void printStep(QjrContext *ctx) {
  if (ctx->leastSquares) return;
  // Counted before logiprt runs, while the flags still describe the fit itself.
  int estimated = 0;
  for (int i = 0; i < ctx->fitParmCount; ++i)
    if (ctx->estFlags != nullptr && ctx->estFlags[i] == '1') ++estimated;
  // The layout functions depend on interceptCount, so its value is put back after printing; a
  // changed count would shift the parameters of the next forward step.
  const int keep = ctx->interceptCount;
  logiprt(ctx);
  ctx->interceptCount = keep;
  QjrStepModel *t = ctx->stepChainTail;
  if (t == nullptr) return;
  t->parameters = estimated;
  keepStatus(ctx, t);
  qjr_step_criterion(ctx, t);
  const double f = ctx->objectiveValue, n = ctx->sumFreq;
  // The objective enters as minus the log likelihood. With f = 50, 3 estimated parameters and n =
  // 100 the AIC is 106 and the SBC is 100 + 3 * 4.605 = 113.8. A missing objective leaves both
  // missing.
  if (!wzmis(f)) {
    t->criteria.aic = 2 * f + 2.0 * estimated;
    if (n > 0) t->criteria.sbc = 2 * f + estimated * std::log(n);
  }
}

// The Wald chi-square of the fitted parameters of a set of effects.
StepTest waldTest(QjrContext *ctx, const int32_t *effects, int count) {
  // Collects the estimated parameters of all given effects and tests them jointly. Degrees of
  // freedom of 0 with a missing p mean that there was nothing to test, and modelEffectDf relies on
  // that.
  const QjrSelection *s = ctx->selection;
  const double miss = dsup_missing();
  StepTest t{miss, miss, 0, miss, miss};
  if (!s->fitted || s->cov == nullptr) return t;
  const int k = s->functions;
  auto *idx = static_cast<int32_t *>(reuse(ctx, kWaldIdx, 4LL * (static_cast<int64_t>(s->fitSlopes) * k + 1)));
  int n = 0;
  for (int j = 0; j < s->fitSlopes; ++j) {
    bool member = false;
    for (int q = 0; q < count && !member; ++q) {
      const ZlevEffect &ef = effectOf(ctx, effects[q]);
      const int lo = columnOf(ctx, effects[q], 0);
      // A fitted slope belongs to an effect when its design column lies in the effect's run of
      // columns; dropped columns do not appear in kept, so positions in the fit cannot be used
      // directly.
      member = s->kept[j] >= lo && s->kept[j] < lo + ef.column_count;
    }
    if (!member) continue;
    for (int r = 0; r < k; ++r) {
      // With several functions the slopes are stored in runs of k: for k = 2, one intercept run
      // and j = 1, the slope's parameters are 4 and 5.
      const int q = k > 1 ? (s->fitIntercepts + j) * k + r : s->fitIntercepts + j;
      if (s->flags[q] == '1') idx[n++] = q;
    }
  }
  if (n == 0) return t;
  // The triangle has one row more than there are parameters, to take the estimates beside their
  // covariances.
  auto *a = static_cast<double *>(reuse(ctx, kWaldA, 8 * tri(n + 1)));
  auto *w = static_cast<double *>(reuse(ctx, kWaldW, 8LL * (n + 2)));
  auto *st = static_cast<char *>(reuse(ctx, kWaldSt, n + 2));
  double chi = 0;
  // The sweep counts the pivots it accepts, so linearly dependent parameters reduce the degrees of
  // freedom.
  const int df = qjr_wald_sweep(s->cov, s->est, idx, n, ctx->singularTolerance, a, w, st, &chi);
  t.df = df;
  if (df == 0) return t;
  t.statistic = chi;
  t.p = zpgx2(chi, df);
  return t;
}

// Columns (1..p) of a set of effects.
int effectColumns(const QjrContext *ctx, const int32_t *effects, int count, int32_t *out) {
  // The caller must give room for columnCount entries; nothing is checked here.
  int n = 0;
  for (int q = 0; q < count; ++q)
    for (int c = 0; c < effectOf(ctx, effects[q]).column_count; ++c) out[n++] = columnOf(ctx, effects[q], c);
  return n;
}

int columnCount(const QjrContext *ctx, const int32_t *effects, int count) {
  int n = 0;
  for (int q = 0; q < count; ++q) n += effectOf(ctx, effects[q]).column_count;
  return n;
}

// The partial sum of squares of a set of model effects: their block of the swept inverse with the
// estimates appended, swept again.
StepTest olsRemovalTest(QjrContext *ctx, const int32_t *effects, int count) {
  const double miss = dsup_missing();
  StepTest t{miss, miss, 0, miss, miss};
  // Row p + 1 holds the response; after the model's sweep its entries in the model columns are the
  // estimates.
  const int P = ctx->p + 1;
  auto *cols = static_cast<int32_t *>(reuse(ctx, kCols, 4LL * (columnCount(ctx, effects, count) + 1)));
  int m = 0;
  const int all = effectColumns(ctx, effects, count, cols);
  // Columns that were not pivoted have no estimate and drop out. Compacting in place works because
  // m does not pass i.
  for (int i = 0; i < all; ++i)
    if (ctx->pivotFlags[cols[i]] == '1') cols[m++] = cols[i];
  if (m == 0) return t;
  auto *a = static_cast<double *>(reuse(ctx, kSsA, 8 * tri(m + 1)));
  auto *w = static_cast<double *>(reuse(ctx, kSsW, 8LL * (m + 2)));
  auto *st = static_cast<char *>(reuse(ctx, kSsSt, m + 2));
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j <= i; ++j) a[tri(i) + j] = ctx->work[zisub(cols[i], cols[j])];
    a[tri(m) + i] = ctx->work[zisub(P, cols[i])];
  }
  // Starting the corner at zero makes it minus the partial sum of squares after the sweeps. For
  // one column with inverse element 0.5 and estimate 3 it becomes -(9 / 0.5) = -18, so the sum of
  // squares is 18.
  a[tri(m) + m] = 0;
  std::memset(st, '0', static_cast<size_t>(m + 1));
  st[m + 1] = '\0';
  int df = 0;
  for (int i = 0; i < m; ++i) {
    const double d = a[tri(i) + i];
    // The pivot limit is relative to the element before its sweep, with 1 as the scale when that
    // element is not positive.
    zsweep(a, i, m + 1, st, w, 1e-12 * (d > 0 ? d : 1.0));
    if (st[i] == '1') ++df;
  }
  t.df = df;
  if (df == 0) return t;
  const double ss = -a[tri(m) + m];
  t.tolerance = ss;  // the sum of squares, shown in the details
  const double E = ctx->ols.sse, dfe = ctx->ols.error_df;
  // Without error degrees of freedom or residual there is no F, but the sum of squares and its
  // degrees of freedom are still returned for the details.
  if (dfe <= 0 || E < kTiny) return t;
  t.statistic = (ss / df) / (E / dfe);
  t.p = zprbf(t.statistic, df, dfe);
  return t;
}

// The degrees of freedom of each effect of the current model.
double modelEffectDf(QjrContext *ctx, int j) {
  // An effect in the model with 0 here has no estimable column, and logibw takes it out without a
  // test.
  const int32_t e = j;
  if (ctx->leastSquares) {
    int df = 0;
    for (int c = 0; c < effectOf(ctx, j).column_count; ++c)
      if (ctx->pivotFlags[columnOf(ctx, j, c)] == '1') ++df;
    return df;
  }
  return waldTest(ctx, &e, 1).df;
}

// The entry test of a set of out effects.
// The matrix the candidates of a forward step are tested on: the current model's pivots swept.
struct SweptModel {
  // Read by every candidate of the step and therefore not changed by entryTest, which sweeps a
  // copy.
  const double *a;
  int64_t order;
  const char *flags;  // pivot statuses
  const double *tol;  // pivot tolerances
  int32_t *idx;       // room for the parameters of one column
};

StepTest entryTest(QjrContext *ctx, const SweptModel &sm, const int32_t *effects, int count, double *scratch, double *w,
               char *st) {
  const double miss = dsup_missing();
  StepTest t{miss, miss, 0, miss, miss};
  const int64_t order = sm.order;
  const double *swept = sm.a;
  const int64_t packed = tri(order);
  // Each candidate must start from the current model, and zsweep overwrites the matrix and the
  // flags; without the fresh copy, candidates would be tested given the ones before them.
  std::memcpy(scratch, swept, 8 * static_cast<size_t>(packed));
  std::memcpy(st, sm.flags, static_cast<size_t>(order));
  auto *cols = static_cast<int32_t *>(reuse(ctx, kCols, 4LL * (columnCount(ctx, effects, count) + 1)));
  const int m = effectColumns(ctx, effects, count, cols);
  if (ctx->leastSquares) {
    const int P = ctx->p + 1;
    const double E = ctx->ols.sse, dfe = ctx->ols.error_df;
    // A single column needs no sweep. With d the column's residual square and r its product with
    // the response, r * r / d is the gain: E = 100, d = 4, r = 12 and dfe = 21 give W = 64 and F =
    // 36 * 20 / 64 = 11.25.
    if (m == 1) {
      const int c = cols[0];
      const double d = swept[zisub(c, c)];
      // A pivot at or below its limit means that the model already explains the column. The
      // missing p returned here makes logifw pass over the effect.
      if (ctx->missingColumns[c] || !(d > kTiny) || d <= sm.tol[c]) return t;
      const double r = swept[zisub(P, c)];
      const double W = E - r * r / d;
      const double u = dfe - 1;
      t.df = 1;
      t.tolerance = d / ctx->sscp[zisub(c, c)];
      t.rsquare = 1 - W / ctx->ols.total_ss;
      // The candidate would fit perfectly. F is undefined, but p = 0 still lets the effect win the
      // step.
      if (!(W > kTiny)) {
        t.statistic = miss;
        t.p = 0;
        return t;
      }
      // No error degrees of freedom would be left, so p stays missing and the effect cannot enter.
      if (u <= 0) return t;
      t.statistic = (r * r / d) * u / W;
      t.p = zprbf(t.statistic, 1, u);
      return t;
    }
    int df = 0;
    for (int i = 0; i < m; ++i) {
      const int c = cols[i];
      // Sweeping a column that is already a pivot would take it out of the model again.
      if (st[c] == '1' || ctx->missingColumns[c]) continue;
      // Columns of the group that depend on the model or on each other fail the pivot limit and
      // add no degree of freedom.
      zsweep(scratch, c, static_cast<int>(order), st, w, sm.tol[c]);
      if (st[c] == '1') ++df;
    }
    if (df == 0) return t;
    // The last element of the triangle belongs to the response row, so after the sweeps it is the
    // residual sum of squares with the group in the model.
    const double W = scratch[packed - 1];
    const double u = dfe - df;
    t.df = df;
    t.rsquare = 1 - W / ctx->ols.total_ss;
    if (!(W > kTiny)) {
      t.p = 0;
      return t;
    }
    if (u <= 0) return t;
    t.statistic = ((E - W) / df) / (W / u);
    t.p = zprbf(t.statistic, df, u);
    return t;
  }
  // Likelihood: sweep the candidate's parameters in the information with the score appended.
  int df = 0;
  for (int i = 0; i < m; ++i) {
    const int np = columnParameters(ctx, cols[i], sm.idx);
    for (int q = 0; q < np; ++q) {
      const int k = sm.idx[q];
      // As above, a second sweep of a pivot would undo the first.
      if (st[k] == '1') continue;
      zsweep(scratch, k, static_cast<int>(order), st, w, sm.tol[k]);
      if (st[k] == '1') ++df;
    }
  }
  if (df == 0) return t;
  // The sweeps turn the corner into minus the quadratic form of the score in the inverse
  // information, which is the score chi-square. Rounding can push it slightly below zero, hence
  // the floor.
  double chi = -scratch[packed - 1];
  if (chi < 0) chi = 0;
  t.df = df;
  t.statistic = chi;
  t.p = zpgx2(chi, df);
  return t;
}

// The details table of a step's candidates.
struct Details {
  QjrTable table;
  bool open;
};

void detailsBegin(QjrContext *ctx, Details &d, bool entry) {
  // When details are off or the table cannot be opened, open stays false and the row and end calls
  // do nothing, so callers need no checks. Two rows for each effect are allowed because a removal
  // step may test an effect alone and with its group.
  d.open = false;
  if (!ctx->details || ctx->noPrint) return;
  const bool ls = ctx->leastSquares != 0;
  if (qjr_table_begin(&d.table, entry ? "EffectToEnter" : "EffectToRemove",
                      entry ? "Analysis of Effects Eligible for Entry" : "Analysis of Effects Eligible for Removal",
                      2 * ctx->selection->n + 1, 6) != 0)
    return;
  d.open = true;
  qjr_table_column(&d.table, "Effect", "Effect", QJR_COL_TEXT, 0);
  qjr_table_column(&d.table, "DF", "DF", QJR_COL_INTEGER, 0);
  if (ls) {
    if (!entry) qjr_table_column(&d.table, "SS", "Sum of Squares", QJR_COL_NUMBER, -1);
    qjr_table_column(&d.table, "FValue", "F Value", QJR_COL_NUMBER, 2);
    qjr_table_column(&d.table, "ProbF", "Pr > F", QJR_COL_NUMBER, 4);
    if (entry) {
      qjr_table_column(&d.table, "Tolerance", "Tolerance", QJR_COL_NUMBER, -1);
      qjr_table_column(&d.table, "RSquare", "R-Square", QJR_COL_NUMBER, -1);
    }
  } else {
    qjr_table_column(&d.table, entry ? "ScoreChiSq" : "WaldChiSq", entry ? "Score Chi-Square" : "Wald Chi-Square",
                     QJR_COL_NUMBER, 4);
    qjr_table_column(&d.table, "ProbChiSq", "Pr > ChiSq", QJR_COL_NUMBER, 4);
  }
}

void detailsRow(QjrContext *ctx, Details &d, bool entry, const char *name, bool group, const StepTest &t) {
  if (!d.open) return;
  QjrCell *r = qjr_table_row(&d.table);
  if (r == nullptr) return;
  char text[264];
  // The prefix marks a test of the effect together with effects it contains.
  std::snprintf(text, sizeof text, group ? "<=%s" : "%s", name);
  qjr_cell_text(r, 0, text, -1);
  qjr_cell_number(r, 1, t.df);
  // The order of cells must follow the columns of detailsBegin, which differ between entry and
  // removal and between least squares and likelihood.
  int col = 2;
  // A sum of squares below 1e-12 is rounding noise and prints as 0; a missing one stays missing.
  if (ctx->leastSquares && !entry) qjr_cell_number(r, col++, wzmis(t.tolerance) || t.tolerance >= 1e-12 ? t.tolerance : 0.0);
  qjr_cell_number(r, col++, t.statistic);
  qjr_cell_number(r, col++, t.p);
  if (ctx->leastSquares && entry) {
    qjr_cell_number(r, col++, t.tolerance);
    qjr_cell_number(r, col++, t.rsquare);
  }
}

void detailsEnd(Details &d) {
  if (d.open) qjr_table_end(&d.table);
  d.open = false;
}
}  // namespace

// Takes an index into the model's effect list, not a selection number. The intercept, and every
// effect when no selection runs, counts as in the model.
bool qjr_effect_in(const QjrContext *ctx, int e) {
  if (ctx->effectStatus == nullptr || ctx->selection == nullptr) return true;
  const int j = e - ctx->selection->first;
  if (j < 0 || j >= ctx->selection->n) return true;
  return inModel(ctx->effectStatus[j]);
}

void qjr_ols_model_sweep(QjrContext *ctx) {
  // Rows for the intercept, the p columns and the response. Columns out of the model stay unswept,
  // which leaves in them the residual products that entryTest reads.
  const int N = ctx->p + 2;
  const int64_t packed = tri(N);
  auto *w = static_cast<double *>(reuse(ctx, kSweepW, 8LL * (N + 1)));
  int rank = qjr_ols_sweep_start(ctx);
  int R = 0;
  for (int k = 1; k <= ctx->p; ++k) {
    if (ctx->missingColumns[k] || ctx->columnStatus[k] == '2') continue;
    zsweep(ctx->work, k, N, ctx->pivotFlags, w, ctx->pivotTolerance[k]);
    if (ctx->pivotFlags[k] == '1') ++R;
  }
  // Only the slopes' pivots are taken from the total: 19 total degrees of freedom and 3 pivots
  // leave 16. Columns that fail the pivot limit cost nothing.
  ctx->ols.error_df = ctx->ols.total_df - R > 0 ? ctx->ols.total_df - R : 0;
  // Rounding may leave a slightly negative residual after a near perfect fit; it is kept at zero.
  ctx->ols.sse = ctx->work[packed - 1] > 0 ? ctx->work[packed - 1] : 0;
  ctx->ols.rank = rank + R;
}

int logifw(QjrContext *ctx) {
  QjrSelection *s = ctx->selection;
  // Returns 0 when there is a new model to fit, 1 when no candidate qualifies and 2 when no test
  // can be made. The drivers treat 1 and 2 alike.
  if (ctx->stepNumber == 0) return startingModel(ctx, true);
  if (!ctx->backwardOn) {
    if (ctx->effectsInModel >= s->n) {
      stepLine(ctx, false, 252);
      return 2;
    }
    if (ctx->effectsInModel >= ctx->stopCount) {
      stepLine(ctx, false, 34, ctx->stopCount);
      return 2;
    }
  }
  // The matrix the candidates are tested on: the current model's columns swept.
  SweptModel sm{};
  sm.idx = static_cast<int32_t *>(reuse(ctx, kIdx, 4LL * (ctx->interceptCount + 2)));
  if (ctx->leastSquares) {
    // Without error degrees of freedom or residual, the F tests have no denominator.
    if (ctx->ols.error_df == 0 || ctx->ols.sse < kTiny) {
      stepLine(ctx, false, 46);
      return 2;
    }
    sm.order = ctx->p + 2;
    // The fit of the current model has already swept this matrix, so least squares needs no work
    // here.
    sm.a = ctx->work;
    sm.flags = ctx->pivotFlags;
    sm.tol = ctx->pivotTolerance;
  } else {
    if (ctx->fullEstimates == nullptr) {
      stepLine(ctx, false, 46);
      return 2;
    }
    const int64_t N = fullParameters(ctx);
    sm.order = N + 1;
    auto *a = static_cast<double *>(reuse(ctx, kMatrix, 8 * (tri(sm.order) + 1)));
    // Builds the information and score at the current estimates over the full design, with zero
    // slopes for columns outside the model.
    logifgh(ctx, ctx->fullEstimates, a);
    auto *tol = static_cast<double *>(reuse(ctx, kTol, 8 * (sm.order + 1)));
    auto *raw = static_cast<double *>(reuse(ctx, kRawDiagonal, 8 * (sm.order + 1)));
    for (int64_t i = 0; i < N; ++i) {
      // The unswept diagonals are saved because the intercept sweeps below change them and the
      // second set of limits needs both values.
      raw[i] = a[tri(i) + i];
      tol[i] = qjr_column_tolerance(raw[i], raw[i], ctx->singularTolerance);
    }
    tol[N] = ctx->singularTolerance;
    auto *flags = static_cast<char *>(reuse(ctx, kFlags, sm.order + 1));
    std::memset(flags, '0', static_cast<size_t>(sm.order + 1));
    auto *w = static_cast<double *>(reuse(ctx, kMatrixW, 8 * (sm.order + 1)));
    const int ni = interceptParameters(ctx, sm.idx);
    // The intercepts go first, so that what remains of each slope's diagonal is its information
    // beyond them.
    for (int q = 0; q < ni; ++q) zsweep(a, sm.idx[q], static_cast<int>(sm.order), flags, w, tol[sm.idx[q]]);
    // The slopes measured against their information about the intercepts.
    for (int64_t i = 0; i < N; ++i) {
      bool intercept = false;
      // sm.idx still holds the intercepts here; the loop over the model's columns reuses it, so
      // this pass has to finish first.
      for (int q = 0; q < ni; ++q) intercept = intercept || sm.idx[q] == i;
      if (!intercept) tol[i] = qjr_column_tolerance(raw[i], a[tri(i) + i], ctx->singularTolerance);
    }
    for (int c = 1; c <= ctx->p; ++c) {
      // Only the columns of the current model are swept, so a candidate's own sweep measures what
      // it adds to them.
      if (ctx->columnStatus[c] == '2') continue;
      const int np = columnParameters(ctx, c, sm.idx);
      for (int q = 0; q < np; ++q) zsweep(a, sm.idx[q], static_cast<int>(sm.order), flags, w, tol[sm.idx[q]]);
    }
    sm.a = a;
    sm.flags = flags;
    sm.tol = tol;
  }
  const int64_t order = sm.order;
  auto *scratch = static_cast<double *>(reuse(ctx, kScratch, 8 * (tri(order) + 1)));
  auto *w = static_cast<double *>(reuse(ctx, kScratchW, 8 * (order + 1)));
  auto *st = static_cast<char *>(reuse(ctx, kScratchSt, order + 1));
  Details det;
  detailsBegin(ctx, det, true);
  // Rule 1 refuses an effect until all effects it contains are in the model, rule 2 enters those
  // still out together with it, and any other value tests each effect alone.
  const int rule = ctx->multipleRuleForced ? 2 : ctx->entryRule;
  auto *group = static_cast<int32_t *>(reuse(ctx, kGroup, 4LL * (s->n + 1)));
  int best = -1, firstOut = -1, bestCount = 0, bestDf = 0;
  bool blocked = false;
  // log(2) is above the logarithm of any p-value, so the first testable candidate is taken.
  double bestLog = std::log(2.0), bestP = 2, bestStat = dsup_missing();
  auto *bestGroup = static_cast<int32_t *>(reuse(ctx, kBestGroup, 4LL * (s->n + 1)));
  for (int j = 0; j < s->n; ++j) {
    if (ctx->effectStatus[j] != '2') continue;
    // Set before the hierarchy check, so an effect that is refused or cannot be tested still
    // counts as the next in line for SEQUENTIAL.
    if (firstOut < 0) firstOut = j;
    int count = 0;
    group[count++] = j;
    if (rule == 1) {
      bool blockedByHierarchy = false;
      for (int f = 0; f < s->n; ++f)
        if (contains(ctx, j, f) && !inModel(ctx->effectStatus[f])) blockedByHierarchy = true;
      if (blockedByHierarchy) continue;
    } else if (rule == 2) {
      // Effects marked '*' earlier in this pass are not added, as they brought nothing to their
      // own test.
      for (int f = 0; f < s->n; ++f)
        if (contains(ctx, j, f) && ctx->effectStatus[f] == '2') group[count++] = f;
    }
    const StepTest t = entryTest(ctx, sm, group, count, scratch, w, st);
    detailsRow(ctx, det, true, nameOf(ctx, j), count > 1, t);
    if (wzmis(t.p)) {
      // Written straight to the effect status, without setStatus, because it is a mark for this
      // pass; it goes back to '2' after the loop.
      ctx->effectStatus[j] = '*';
      continue;
    }
    if (ctx->sequential) {
      if (best < 0) {
        best = j;
        // A sequential run may not jump over an effect: if effects 2 and 4 are out and 2 cannot be
        // tested, 4 is blocked and the selection ends.
        blocked = j != firstOut;
        bestP = t.p;
        bestStat = t.statistic;
        bestDf = static_cast<int>(t.df);
        bestCount = count;
        std::memcpy(bestGroup, group, 4 * static_cast<size_t>(count));
      }
      continue;
    }
    // Logarithms keep very small p-values apart, and p = 0 beats all others. Because a later
    // candidate must be lower by more than 1e-12, ties go to the earlier effect.
    const double lp = t.p > 0 ? std::log(t.p) : -HUGE_VAL;
    if (lp < bestLog - 1e-12) {
      best = j;
      bestLog = lp;
      bestP = t.p;
      bestStat = t.statistic;
      bestDf = static_cast<int>(t.df);
      bestCount = count;
      std::memcpy(bestGroup, group, 4 * static_cast<size_t>(count));
    }
  }
  for (int j = 0; j < s->n; ++j)
    if (ctx->effectStatus[j] == '*') ctx->effectStatus[j] = '2';
  detailsEnd(det);
  // The limit is strict: with SLENTRY at 0.05, an effect with p = 0.05 stays out.
  if (best < 0 || blocked || !(bestP < ctx->slEntry)) {
    if (ctx->sequential) {
      if (blocked || best < 0) stepLine(ctx, false, 41);
      else stepLine(ctx, false, 80, ctx->slEntry);
    } else {
      stepLine(ctx, false, 37, ctx->slEntry);
    }
    return 1;
  }
  // Entry.
  const int e = best;
  ctx->lastEntered = e;
  if (rule == 2 && bestCount > 1) {
    for (int q = 0; q < bestCount; ++q) setStatus(ctx, bestGroup[q], 'X');
    // Adding 10000 marks a group by its leading effect: 10003 is effect 3 with the effects it
    // contains. modelsummary takes the remainder to find the effect again.
    ctx->lastEntered += 10000;
    if (!ctx->noPrint) {
      stepLine(ctx, false, 44, ctx->stepNumber);
      effectList(ctx, [](char c) { return c == 'X'; });
    }
    for (int q = 0; q < bestCount; ++q) setStatus(ctx, bestGroup[q], '1');
  } else {
    setStatus(ctx, e, '1');
    stepLine(ctx, false, 33, ctx->stepNumber, nameOf(ctx, e));
  }
  // The counts must be current before appendStep copies them.
  recount(ctx);
  qjr_step_line(ctx, s->first + e, bestStat, bestP, dsup_missing(), dsup_missing(), bestDf);
  QjrStepModel *r = appendStep(ctx);
  r->effect = e + (rule == 2 && bestCount > 1 ? 10000 : 0);
  r->df = bestDf;
  r->entered = nameOf(ctx, e);
  r->entryStatistic = bestStat;
  r->p = bestP;
  r->group = rule == 2 && bestCount > 1 ? 1 : 0;
  ++ctx->stepNumber;
  ++ctx->stepsTaken;
  return 0;
}

int logibw(QjrContext *ctx) {
  QjrSelection *s = ctx->selection;
  if (ctx->stepNumber == 0) return startingModel(ctx, false);
  const bool backwardRun = ctx->backwardOn != 0;
  if (ctx->effectsInModel == 0) {
    if (backwardRun) stepLine(ctx, false, 22);
    return 2;
  }
  if (backwardRun && ctx->effectsInModel <= ctx->stopCount) {
    stepLine(ctx, false, 34, ctx->stopCount);
    return 2;
  }
  // With coding 2 and no rule asked for, removal still respects the hierarchy by keeping contained
  // effects, though it does not remove groups.
  const int rule = ctx->entryRule == 0 && ctx->coding == 2 ? 1 : ctx->entryRule;
  // Effects without degrees of freedom leave before any test.
  bool anyIn = false;
  // Effects held by INCLUDE= are '0', so a model made of them alone offers nothing to remove.
  for (int j = 0; j < s->n; ++j) anyIn = anyIn || ctx->effectStatus[j] == '1';
  if (!anyIn) {
    if (backwardRun) stepLine(ctx, false, 30);
    return 2;
  }
  auto *df = static_cast<double *>(reuse(ctx, kDf, 8LL * (s->n + 1)));
  // Taken once from the last fit, since the removals below do not refit the model.
  for (int j = 0; j < s->n; ++j) df[j] = inModel(ctx->effectStatus[j]) ? modelEffectDf(ctx, j) : -1;
  // Repeated because a removal can free others. If A and A*B both have no degrees of freedom and a
  // rule is on, the first pass keeps A and drops A*B, and the second drops A.
  for (bool again = true; again;) {
    again = false;
    for (int j = 0; j < s->n; ++j) {
      // Effects from INCLUDE= pass this check too, so they leave as well when nothing in them is
      // estimable.
      if (!inModel(ctx->effectStatus[j]) || df[j] != 0) continue;
      bool held = false;
      for (int g = 0; g < s->n && rule != 0; ++g)
        if (inModel(ctx->effectStatus[g]) && contains(ctx, g, j)) held = true;
      if (held) continue;
      // These removals change the statuses but add no record to the chain and use up no step
      // number.
      setStatus(ctx, j, '2');
      recount(ctx);
      stepLine(ctx, false, 26, nameOf(ctx, j));
      xpmlog(kSet, 27, ctx->stepNumber - 1, nameOf(ctx, j));
      again = true;
    }
  }
  if (ctx->leastSquares && (std::lround(ctx->ols.error_df) == 0 || ctx->ols.sse < kTiny)) {
    stepLine(ctx, false, 46);
    return 1;
  }
  Details det;
  detailsBegin(ctx, det, false);
  auto *group = static_cast<int32_t *>(reuse(ctx, kGroup, 4LL * (s->n + 1)));
  auto *bestGroup = static_cast<int32_t *>(reuse(ctx, kBestGroup, 4LL * (s->n + 1)));
  int best = -2, bestCount = 0;
  double bestP = -1;
  StepTest bestTest{};
  auto consider = [&](int count, const StepTest &t) {
    detailsRow(ctx, det, false, nameOf(ctx, group[0]), count > 1, t);
    if (wzmis(t.p)) return;
    // A sequential run accepts each testable effect in turn, so the last one in the list is
    // chosen. Otherwise the largest p-value wins, and ties stay with the earlier candidate.
    const bool take = ctx->sequential ? true : t.p > bestP + 1e-12;
    if (!take) return;
    best = group[0];
    bestP = t.p;
    bestTest = t;
    bestCount = count;
    std::memcpy(bestGroup, group, 4 * static_cast<size_t>(count));
  };
  auto test = [&](int count) {
    if (ctx->leastSquares) return olsRemovalTest(ctx, group, count);
    return waldTest(ctx, group, count);
  };
  for (int j = 0; j < s->n; ++j) {
    if (ctx->effectStatus[j] != '1') continue;
    if (rule != 0) {
      // An effect must stay while another effect of the model contains it.
      bool held = false;
      for (int g = 0; g < s->n; ++g)
        if (inModel(ctx->effectStatus[g]) && contains(ctx, g, j)) held = true;
      if (held) continue;
    }
    group[0] = j;
    consider(1, test(1));
    if (rule != 2) continue;
    int count = 1;
    bool allowed = true;
    for (int f = 0; f < s->n && allowed; ++f) {
      if (!contains(ctx, j, f) || !inModel(ctx->effectStatus[f])) continue;
      // An included effect may not leave, so a group that needs it is given up; the effect alone
      // has already been considered.
      if (ctx->effectStatus[f] == '0') allowed = false;
      else group[count++] = f;
    }
    // A contained effect that another model effect outside the group also contains stays.
    for (int q = 1; q < count && allowed; ++q)
      for (int g = 0; g < s->n && allowed; ++g) {
        if (!inModel(ctx->effectStatus[g]) || !contains(ctx, g, group[q])) continue;
        bool inGroup = false;
        for (int r = 0; r < count; ++r) inGroup = inGroup || group[r] == g;
        if (!inGroup) allowed = false;
      }
    if (allowed && count > 1) consider(count, test(count));
  }
  detailsEnd(det);
  if (best < 0) {
    if (backwardRun) stepLine(ctx, false, ctx->effectsInModel == 0 ? 468 : 469);
    return 1;
  }
  // An effect at exactly the limit leaves: p = 0.05 with SLSTAY at 0.05 does not satisfy this
  // test.
  if (bestP < ctx->slStay) {
    if (backwardRun) {
      if (ctx->sequential) stepLine(ctx, false, 110, ctx->slStay);
      else stepLine(ctx, false, 25, ctx->slStay);
    }
    return 1;
  }
  const int e = best;
  for (int q = 0; q < bestCount; ++q) setStatus(ctx, bestGroup[q], '2');
  recount(ctx);
  // Coded like lastEntered, so stepwise can compare the two for single effects and groups alike.
  ctx->lastRemoved = e + (bestCount > 1 ? 10000 : 0);
  if (bestCount > 1) {
    if (!ctx->noPrint) {
      stepLine(ctx, false, 28, ctx->stepNumber);
      for (int q = 0; q < bestCount; ++q) qjr_note(nameOf(ctx, bestGroup[q]));
    }
  } else {
    stepLine(ctx, false, 24, ctx->stepNumber, nameOf(ctx, e));
  }
  qjr_step_line(ctx, s->first + e, dsup_missing(), dsup_missing(), bestTest.statistic, bestTest.p,
                static_cast<int>(bestTest.df));
  QjrStepModel *r = appendStep(ctx);
  r->effect = ctx->lastRemoved;
  r->df = static_cast<int32_t>(bestTest.df);
  r->removed = nameOf(ctx, e);
  r->removalStatistic = bestTest.statistic;
  // Least squares stores its F in both fields; likelihood models keep score and Wald statistics
  // apart.
  r->entryStatistic = ctx->leastSquares ? bestTest.statistic : dsup_missing();
  r->p = bestTest.p;
  r->group = bestCount > 1 ? 1 : 0;
  ++ctx->stepNumber;
  ++ctx->stepsTaken;
  return 0;
}

namespace {
void stopHandling(QjrContext *ctx) {
  xpmlog(kSet, 57);
  // Raises the code to at least 4 and leaves a higher one alone.
  if (ctx->worstCode < 4) ctx->worstCode = 4;
}
}  // namespace

int forward(QjrContext *ctx) {
  selectionBegin(ctx);
  if (ctx->leastSquares) {
    if (logifw(ctx) != 0) return 0;
    if (fitModel(ctx) != 0) return 0;
    // Each test needs the fit of the model before it, so step and fit alternate until logifw finds
    // nothing to enter.
    while (logifw(ctx) == 0)
      if (const int rc = fitModel(ctx); rc != 0) return rc;
    return 0;
  }
  if (logifw(ctx) != 0) return 0;
  if (const int rc = fitModel(ctx); rc != 0) return rc;
  printStep(ctx);
  // A stop request is looked at between steps, after the current model has been fitted and
  // printed.
  while (ctx->stopRequested == 0) {
    if (logifw(ctx) != 0) return 0;
    if (const int rc = fitModel(ctx); rc != 0) return rc;
    printStep(ctx);
  }
  stopHandling(ctx);
  return 0;
}

int backward(QjrContext *ctx) {
  selectionBegin(ctx);
  if (logibw(ctx) != 0) return 0;
  for (;;) {
    // The fit comes before the next logibw because the removal tests read its estimates. For least
    // squares printStep returns at once.
    if (const int rc = fitModel(ctx); rc != 0) return rc;
    printStep(ctx);
    if (ctx->stopRequested) {
      stopHandling(ctx);
      return 0;
    }
    if (logibw(ctx) != 0) return 0;
  }
}

int stepwise(QjrContext *ctx) {
  selectionBegin(ctx);
  QjrSelection *s = ctx->selection;
  if (logifw(ctx) != 0) return 0;
  if (fitModel(ctx) != 0) return 0;
  printStep(ctx);
  if (ctx->stopRequested) {
    stopHandling(ctx);
    return 0;
  }
  s->stepLimit = false;
  for (;;) {
    // stepNumber is the step about to run, so with MAXSTEP=5 step 5 still runs and step 6 ends the
    // loop.
    if (ctx->stepNumber > ctx->maxStep) {
      s->stepLimit = true;
      break;
    }
    if (ctx->columnsInModel != 0) {
      int removed = 0;
      // After each entry effects are removed one step at a time, with a refit between, until none
      // qualifies. The first removal was covered by the check above; later ones are checked here.
      for (;;) {
        if (removed > 0 && ctx->stepNumber > ctx->maxStep) {
          s->stepLimit = true;
          break;
        }
        if (logibw(ctx) != 0) break;
        ++removed;
        if (fitModel(ctx) != 0) break;
        printStep(ctx);
        if (ctx->stopRequested) {
          stopHandling(ctx);
          return 0;
        }
      }
      // If the only removal took out what had just entered, the next forward step would enter it
      // again without end.
      if (removed == 1 && ctx->lastRemoved == ctx->lastEntered) {
        stepLine(ctx, true, 140);
        break;
      }
      bool cycle = false;
      const QjrStepModel *newest = ctx->stepChainTail;
      // A model that occurred before would lead to the same steps again. Removals can close such a
      // loop over several steps, which the check above does not see. The newest record is left
      // out, as it would match itself.
      for (const QjrStepModel *r = ctx->stepChainHead; r != nullptr && r != newest && !cycle; r = r->next)
        cycle = std::memcmp(r->inModel, newest->inModel, static_cast<size_t>(ctx->effectBitmapBytes)) == 0;
      if (cycle) {
        stepLine(ctx, true, 56);
        break;
      }
    }
    if (s->stepLimit) break;
    if (logifw(ctx) != 0) break;
    if (fitModel(ctx) != 0) break;
    printStep(ctx);
    if (ctx->stopRequested) {
      stopHandling(ctx);
      return 0;
    }
  }
  if (s->stepLimit) stepLine(ctx, true, 53, ctx->maxStep);
  return 0;
}

void modelsummary(QjrContext *ctx) {
  if (ctx->noPrint || ctx->stepChainHead == nullptr) return;
  static const char *const kNames[4] = {"", "ForwardSummary", "BackwardSummary", "StepwiseSummary"};
  static const char *const kLabels[4] = {"", "Summary of Forward Selection", "Summary of Backward Elimination",
                                         "Summary of Stepwise Selection"};
  // A method outside 1 to 3 is shown as a forward selection.
  const int sel = ctx->selectionMethod >= 1 && ctx->selectionMethod <= 3 ? ctx->selectionMethod : 1;
  int rows = 0;
  // The starting model has a record but no row, as nothing entered or left in it.
  for (const QjrStepModel *r = ctx->stepChainHead; r != nullptr; r = r->next) rows += r->step != 0;
  QjrTable t;
  // Nine columns are the most needed: stepwise selection of a likelihood model with labels.
  if (qjr_table_begin(&t, kNames[sel], kLabels[sel], rows + 1, 9) != 0) return;
  const bool ls = ctx->leastSquares != 0;
  qjr_table_column(&t, "Step", "Step", QJR_COL_INTEGER, 0);
  if (sel != 2) qjr_table_column(&t, "EffectEntered", "Effect Entered", QJR_COL_TEXT, 0);
  if (sel != 1) qjr_table_column(&t, "EffectRemoved", "Effect Removed", QJR_COL_TEXT, 0);
  qjr_table_column(&t, "DF", "DF", QJR_COL_INTEGER, 0);
  qjr_table_column(&t, "NumberIn", "Number In", QJR_COL_INTEGER, 0);
  const bool labels = ctx->labelWidth > 0;
  if (labels) qjr_table_column(&t, "Label", "Label", QJR_COL_TEXT, 0);
  if (ls) {
    qjr_table_column(&t, "FValue", "F Value", QJR_COL_NUMBER, 4);
    qjr_table_column(&t, "ProbF", "Pr > F", QJR_COL_NUMBER, 4);
  } else {
    if (sel != 2) qjr_table_column(&t, "ScoreChiSq", "Score Chi-Square", QJR_COL_NUMBER, 4);
    if (sel != 1) qjr_table_column(&t, "WaldChiSq", "Wald Chi-Square", QJR_COL_NUMBER, 4);
    qjr_table_column(&t, "ProbChiSq", "Pr > ChiSq", QJR_COL_NUMBER, 4);
  }
  for (const QjrStepModel *r = ctx->stepChainHead; r != nullptr; r = r->next) {
    if (r->step == 0) continue;
    QjrCell *row = qjr_table_row(&t);
    if (row == nullptr) break;
    int col = 0;
    char text[264];
    qjr_cell_number(row, col++, r->step);
    auto name = [&](const char *n) {
      // A step fills one of the two names; the other cell is left blank but still advances the
      // column.
      if (n == nullptr) {
        qjr_cell_blank(row, col++);
        return;
      }
      std::snprintf(text, sizeof text, r->group ? "<=%s" : "%s", n);
      qjr_cell_text(row, col++, text, -1);
    };
    if (sel != 2) name(r->entered);
    if (sel != 1) name(r->removed);
    qjr_cell_number(row, col++, r->df);
    qjr_cell_number(row, col++, r->effectsInModel);
    if (labels) {
      int length = 0;
      const int first = ctx->noIntercept ? 0 : 1;
      // The remainder removes the group mark, so 10003 gives effect 3, and first turns it into an
      // index of the model's effect list.
      const char *label = r->effect >= 0 ? qjr_effect_label(ctx, first + r->effect % 10000, &length) : nullptr;
      if (label != nullptr) qjr_cell_text(row, col, label, length);
      else qjr_cell_blank(row, col);
      ++col;
    }
    if (ls) {
      // Least squares has one F column for both directions, so the statistic is picked by what the
      // step did.
      qjr_cell_number(row, col++, r->entered != nullptr ? r->entryStatistic : r->removalStatistic);
    } else {
      if (sel != 2) qjr_cell_number(row, col++, r->entered != nullptr ? r->entryStatistic : dsup_missing());
      if (sel != 1) qjr_cell_number(row, col++, r->removed != nullptr ? r->removalStatistic : dsup_missing());
    }
    qjr_cell_number(row, col++, r->p);
  }
  qjr_table_end(&t);
}

int qjr_selection_refit(QjrContext *ctx, const QjrStepModel *step) {
  // Restores the model of an earlier step from its kept statuses, columns included. A step without
  // kept statuses refits the model as it stands.
  if (step->status != nullptr)
    for (int j = 0; j < ctx->selection->n; ++j) setStatus(ctx, j, step->status[j]);
  recount(ctx);
  // Without a tail the fit and its printing record nothing in the chain.
  QjrStepModel *tail = ctx->stepChainTail;
  ctx->stepChainTail = nullptr;
  const int rc = fitModel(ctx);
  if (rc == 0) printStep(ctx);
  // Put back after a failed fit as well, so that the chain stays complete for the summary.
  ctx->stepChainTail = tail;
  return rc;
}
