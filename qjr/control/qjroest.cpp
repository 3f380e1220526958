// OUTEST= and OUTTERMS= of the regression step: their variables, defined once with the design of
// the first BY group, and their rows, written after every fit: the estimates (PARMS), the
// covariances (COV, with COVOUT), the t values (T), the confidence limits (LCLPARMS, UCLPARMS),
// the estimates of every n-th iteration (ESTITER=) and the terms of the fitted model.
#define DSUP_MODULE "qjroest"
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsup/vekcat.h"
#include "dsup/vekds.h"
#include "kel/assess/zdec.h"
#include "qjr/control/qjrctx.h"
#include "qjr/control/qjrgrm.h"
#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/qjrlik.h"
#include "qjr/estimate/zlevint.h"

namespace {
constexpr int kSet = 675;
constexpr int kName = 33;
// Index 0 of the saved half is not counted here: Outest binds it to _STEP_, and clearStatistics
// starts at 1 so that the step number survives.
constexpr int kStatistics = 54;  // doubles 1..54 of the saved half

// Offset of row i in a packed lower triangle, so element (i, j) with j <= i lies at tri(i) + j:
// (3, 1) is at 6 + 1 = 7.
inline int64_t tri(int64_t i) { return i * (i + 1) / 2; }
int textLength(const char *t) { return t != nullptr ? wzstrip(t, static_cast<int>(std::strlen(t))) : 0; }

// A block of the run's pool (the data sets and their bound fields live as long as the step).
void *runBlock(QjrContext *ctx, int64_t bytes) {
  // A request for nothing still asks for 8 bytes. Callers use the pointer without testing it, so
  // they rely on qjrexit not coming back after a failure.
  void *p = zlev_alloc(bytes > 0 ? bytes : 8);
  if (p == nullptr) {
    xmemmsg(bytes);
    qjrexit(ctx, QJR_EXIT_MEMORY);
  }
  return p;
}

bool v6Names() {
  int len = 0;
  const char *rule = xoptcgt("VALIDVARNAME", &len);
  return rule != nullptr && len >= 2 && rule[1] == '6';
}

// Target kind: 0 interval target, 1 class target fitted by least squares, 2 likelihood model.
int targetKind(const QjrContext *ctx) {
  // The order of the tests matters: without a class target the answer is 0 whatever the fitting
  // method. The result chooses the label of OUTEST= and is handed to the routines that define the
  // fit statistics.
  if (ctx->targetClassIndex < 0) return 0;
  return ctx->leastSquares ? 1 : 2;
}

// One variable: numeric (width 0) or character.
int defineVariable(VekPutList *list, const char *name, const char *label, int width, void *address) {
  // The address is bound to the variable: a row is later written from whatever the field holds
  // then, so the field must outlive the list. A null label counts as length 0.
  VekVarDesc d;
  xvnamei(&d);
  d.name = name;
  d.name_length = textLength(name);
  d.type = width > 0 ? VEK_TYPE_CHAR : VEK_TYPE_NUMERIC;
  d.length = width > 0 ? width : 8;
  d.label = label;
  d.label_length = textLength(label);
  return xvputd(list, &d, 0, address, width > 0 ? width : 8);
}

// A catalogue text of set 675 (empty when the catalogue has none).
void message(char *out, int size, int number, const char *substitute = nullptr) {
  // A negative return means that no text was found. The buffer is then made an empty string, so
  // callers can take its length without a check.
  if ((substitute != nullptr ? xpmstr(out, size, kSet, number, substitute) : xpmstr(out, size, kSet, number)) < 0)
    out[0] = '\0';
}

// Numbers of the BY variables in the DATA= data set, in the order of the BY statement.
int byVariables(QjrContext *ctx, int *out, int capacity) {
  // A name that cannot be read or is not in the data set is passed over, so the result can be
  // smaller than the number of BY words. The capacity bounds the writes into out.
  const VekSlot *by = qjr_slot(ctx->procNode, QJR_S_BY);
  if (by == nullptr || by->kind == VEK_SLOT_ABSENT) return 0;
  int n = 0;
  for (int i = 0; i < by->value.count && n < capacity; ++i) {
    const char *t = nullptr;
    int tl = 0;
    if (zgetnmr(by->ptr, i, &t, &tl) != 0) continue;
    int varnum = 0;
    if (xvfind(ctx->byDataSet, t, tl, &varnum) == 0 && varnum > 0) out[n++] = varnum;
  }
  return n;
}

// The first row of the current BY group becomes current, so that the BY variables copied into
// a row hold the values of the group.
void byValues(QjrContext *ctx) {
  if (ctx->byVariableCount <= 0) return;
  if (xbyrwnd(ctx->byDataSet, 66) == 0) xybyget(ctx->byDataSet);
}

// Starts the definitions of a data set; the host's out-of-memory message when it says so.
int startDefinitions(VekDataSet *ds, int count, VekPutList **list) {
  *list = nullptr;
  // A zero return with a null list is a failure too. The memory message appears when xmemdef
  // reports a positive byte count; other failures return 1 without one, and logiout reports them.
  const int rc = xvputi(ds, count, 32, list);
  if (rc == 0 && *list != nullptr) return 0;
  const int64_t bytes = xmemdef();
  if (bytes > 0) xmemmsg(bytes);
  return 1;
}

// The parameter names and labels of the full vector, 33 and 257 bytes each.
void parameterNames(QjrContext *ctx, int64_t m, char *names, char *labels) {
  const bool v6 = v6Names();
  for (int64_t i = 0; i < m; ++i) {
    char *n = names + kName * i, *l = labels + 257 * i;
    if (!ctx->leastSquares) {
      qjr_parameter_name(ctx, i, v6, n, l);
      continue;
    }
    // The least-squares names were collected by logimn with the intercept at position 0, also
    // under NOINT. A position past the count, or one with a null name, gets an empty name.
    const char *p = i < ctx->parameterCount ? ctx->parameterNames[i] : nullptr;
    std::snprintf(n, kName, "%.*s", textLength(p), p != nullptr ? p : "");
    const ZlevModel &mo = ctx->model;
    const int first = ctx->noIntercept ? 0 : 1;
    // Design labels start with the intercept when there is one, hence the shift: parameter 1 reads
    // labels[1] with an intercept and labels[0] under NOINT. A blank label gives way to the name.
    const char *lab = i == 0 ? "Intercept" : mo.labels != nullptr ? mo.labels[first + i - 1] : nullptr;
    if (textLength(lab) == 0) lab = n;
    std::snprintf(l, 257, "%.*s", textLength(lab), lab);
  }
}

// A name for a variable whose own name is taken: the start of the name, cut so that "_DUP" and
// the count fit in 32 characters, then "_DUP" and the count, and an underscore when there is room
// ("income" and 2 give "income_DUP2_").
void duplicateName(const char *name, int count, char *out) {
  char tail[24];
  const int tl = std::snprintf(tail, sizeof tail, "_DUP%d", count);
  int keep = textLength(name);
  // The name gives way, not the count: a name of 32 characters with count 12 has the tail
  // "_DUP12", keeps 26 characters and fills the field exactly, so no underscore follows. The
  // output needs 33 bytes.
  if (keep > 32 - tl) keep = 32 - tl;
  int n = std::snprintf(out, kName, "%.*s%s", keep, name, tail);
  if (n < 32) out[n++] = '_';
  out[n] = '\0';
}

// A parameter variable; a name that the data set has already gets a "_DUP" name (675/599).
int parameterVariable(VekPutList *list, const char *name, const char *label, double *address, int *dups) {
  // The caller's counter runs on over all parameters of the data set, so a later clash does not
  // try a number already used. Each replacement name is logged before it is tried; an error other
  // than a duplicate name ends the loop at once.
  int rc = defineVariable(list, name, label, 0, address);
  char field[kName];
  for (int tries = 0; rc == VEK_DS_DUPLICATE_NAME && tries < 1000; ++tries) {
    duplicateName(name, ++*dups, field);
    xpmlog(kSet, 599, field, label);
    rc = defineVariable(list, field, label, 0, address);
  }
  return rc != 0 ? 1 : 0;
}

// Prepares OUTEST= once: allocates the row, binds each variable to its field and closes the
// definitions. The order of the calls is the order of the variables: BY variables, selection,
// _TYPE_, _NAME_, _ITER_, parameters, statistics. A return of 1 may leave the data set open;
// logiout then discards it.
int Outest(QjrContext *ctx, int kind) {
  QjrOutputs &o = ctx->outputs;
  const int t = ctx->leastSquares ? 1 : ctx->targetLevels - 1;
  // Length of the full parameter vector, whatever the fit kept of it. With three target levels (t
  // = 2) and p = 4 the generalised logit has 2 * 5 = 10 positions, a cumulative model 2 + 4 = 6,
  // and least squares 1 + 4 = 5.
  const int64_t m = ctx->glogit ? static_cast<int64_t>(t) * (ctx->p + 1) : t + static_cast<int64_t>(ctx->p);
  o.parameters = static_cast<int32_t>(m);
  o.row = static_cast<double *>(runBlock(ctx, 8 * (m + 1)));
  o.names = static_cast<char *>(runBlock(ctx, kName * (m + 1)));
  auto *labels = static_cast<char *>(runBlock(ctx, 257 * (m + 1)));
  parameterNames(ctx, m, o.names, labels);
  if (qjr_open_output(ctx->procNode, QJR_S_OUTEST, &o.outest) != 0) return 1;
  const uint8_t type[8] = {'E', 'S', 'T', ' ', ' ', ' ', ' ', ' '};
  xoinfo(o.outest, VEK_INFO_SET_TYPE, const_cast<uint8_t *>(type));
  const int labelNumber = ctx->glogit ? 581 : kind == 0 ? 585 : kind == 1 ? 586 : 582 + ctx->modelCode;
  // xoinfo is given the label as a two-byte length followed by the text. The text is therefore
  // built two bytes into the buffer and its length copied in front afterwards.
  unsigned char dsLabel[2 + 300];
  message(reinterpret_cast<char *>(dsLabel) + 2, 298, labelNumber);
  const uint16_t ll = static_cast<uint16_t>(std::strlen(reinterpret_cast<char *>(dsLabel) + 2));
  std::memcpy(dsLabel, &ll, 2);
  xoinfo(o.outest, VEK_INFO_SET_LABEL, dsLabel);
  const VekSlot *bySlot = qjr_slot(ctx->procNode, QJR_S_BY);
  const int byWords = bySlot != nullptr && bySlot->kind != VEK_SLOT_ABSENT ? bySlot->value.count : 0;
  auto *by = static_cast<int *>(runBlock(ctx, 4LL * (byWords + 1)));
  const int nby = byVariables(ctx, by, byWords);
  // Room for the BY variables, up to five named variables from _STEP_ to _ITER_, the m parameters,
  // and 22 + 18 + 14 = 54 statistics, the number in kStatistics. A variable added below needs this
  // count raised.
  if (startDefinitions(o.outest, static_cast<int>(nby + 5 + m + 22 + 18 + 14), &o.outestList) != 0) return 1;
  // The BY values come from the current row of the input data set, not from a field here, which is
  // why byValues runs before the rows of a fit.
  if (nby > 0 && xvputcv(o.outestList, ctx->byDataSet, nby, by) != 0) return 1;
  std::memset(o.type, ' ', sizeof o.type);
  std::memset(o.name, ' ', sizeof o.name);
  std::memset(o.chosen, ' ', sizeof o.chosen);
  // The statistics are bound to their places in this record, so it must exist before the
  // definitions and stay at the same address; logiout tests the pointer first.
  double *saved = ctx->score.fit + QJR_FIT_HALF;
  char label[300];
  if (ctx->selectionMethod != 0) {
    message(label, sizeof label, 591);
    defineVariable(o.outestList, "_STEP_", label, 0, saved);
    message(label, sizeof label, 592);
    defineVariable(o.outestList, "_CHOSEN_", label, 8, o.chosen);
  }
  message(label, sizeof label, 593);
  defineVariable(o.outestList, "_TYPE_", label, 8, o.type);
  // PARMS rows carry the target's name in _NAME_ and COV rows a parameter's name, so the parameter
  // names count towards the width just when COVOUT is on. The width is held between 1 and 32, as a
  // width of 0 would define a numeric variable.
  int nameWidth = textLength(ctx->targetRecord.name);
  if (ctx->covout)
    for (int64_t i = 0; i < m; ++i) nameWidth = std::max(nameWidth, textLength(o.names + kName * i));
  if (nameWidth < 1) nameWidth = 1;
  if (nameWidth > 32) nameWidth = 32;
  message(label, sizeof label, 594);
  defineVariable(o.outestList, "_NAME_", label, nameWidth, o.name);
  if (ctx->estIter > 0) defineVariable(o.outestList, "_ITER_", label, 0, &o.iteration);
  int dups = 0;
  for (int64_t i = 0; i < m; ++i)
    if (parameterVariable(o.outestList, o.names + kName * i, labels + 257 * i, o.row + i, &dups) != 0) return 1;
  TrainFit(saved + QJR_FIT_TRAIN, o.outestList, kind, ctx->decision);
  // Test and validation statistics become variables only when their data sets were given; the
  // training statistics are defined in either case.
  if (ctx->testSource.data_set != nullptr) TestFit(saved + QJR_FIT_TEST, o.outestList, kind, ctx->decision);
  if (ctx->validationSource.data_set != nullptr) ValiFit(saved + QJR_FIT_VALID, o.outestList, kind, ctx->decision);
  return xvpute(o.outestList) != 0 ? 1 : 0;
}

// Measures the text widths over all effects before anything is defined, since a character variable
// needs its width at definition. FlushOutterms later fills the same fields using the widths stored
// here.
int Outterms(QjrContext *ctx) {
  QjrOutputs &o = ctx->outputs;
  const ZlevModel &m = ctx->model;
  const int first = ctx->noIntercept ? 0 : 1;
  // The starting width of 9 holds "Intercept", which FlushOutterms writes into Variable. A class
  // width that stays 0 means that ClassLevel is not defined at all.
  int v = 9, l = 0;
  for (int e = first; e < m.effect_count; ++e) {
    const ZlevEffect &ef = m.effects[e];
    for (int k = 0; k < ef.interval_count; ++k) v = std::max(v, m.intervals[ef.interval[k]].var->name_length);
    for (int k = 0; k < ef.class_count; ++k) {
      const ZlevClassInput &c = m.classes[ef.class_list[k]];
      v = std::max(v, c.var->name_length);
      l = std::max(l, c.formatted_length);
    }
  }
  const bool likelihood = !ctx->leastSquares;
  const ZlevClassInput *tg = likelihood ? &m.classes[ctx->targetIndex] : nullptr;
  // A cumulative model with several intercepts writes the target level of each into ClassLevel, so
  // that variable must be wide enough for the target's levels even when no effect has a class
  // variable.
  if (likelihood && !ctx->glogit && ctx->targetLevels > 2) l = std::max(l, tg->formatted_length);
  if (v > 32) v = 32;
  o.variableWidth = v;
  o.classWidth = l;
  o.classLevel = static_cast<char *>(runBlock(ctx, l + 1));
  // At least 1 for the generalised logit, because a width of 0 would make TargetLevel numeric.
  // Other models do not define the variable.
  o.targetWidth = ctx->glogit ? std::max(1, tg->formatted_length) : 0;
  o.targetLevel = static_cast<char *>(runBlock(ctx, o.targetWidth + 1));
  if (qjr_open_output(ctx->procNode, QJR_S_OUTTERMS, &o.outterms) != 0) return 1;
  const uint8_t type[8] = {'E', 'S', 'T', ' ', ' ', ' ', ' ', ' '};
  xoinfo(o.outterms, VEK_INFO_SET_TYPE, const_cast<uint8_t *>(type));
  unsigned char dsLabel[2 + 300];
  message(reinterpret_cast<char *>(dsLabel) + 2, 298, 819);
  const uint16_t ll = static_cast<uint16_t>(std::strlen(reinterpret_cast<char *>(dsLabel) + 2));
  std::memcpy(dsLabel, &ll, 2);
  xoinfo(o.outterms, VEK_INFO_SET_LABEL, dsLabel);
  if (startDefinitions(o.outterms, 4 + (l > 0 ? 1 : 0) + (ctx->glogit ? 1 : 0), &o.outtermsList) != 0) return 1;
  // The return codes are joined with OR, so a failure of any definition is still seen in the
  // single test after the last one.
  int rc = defineVariable(o.outtermsList, "Term", nullptr, 0, &o.term);
  if (ctx->glogit) rc |= defineVariable(o.outtermsList, "TargetLevel", nullptr, o.targetWidth, o.targetLevel);
  rc |= defineVariable(o.outtermsList, "Variable", nullptr, v, o.variable);
  if (l > 0) rc |= defineVariable(o.outtermsList, "ClassLevel", nullptr, l, o.classLevel);
  rc |= defineVariable(o.outtermsList, "Coefficient", nullptr, 0, &o.coefficient);
  rc |= defineVariable(o.outtermsList, "tValue", nullptr, 0, &o.tValue);
  if (rc != 0) return 1;
  return xvpute(o.outtermsList) != 0 ? 1 : 0;
}

// Writes the row of the bound OUTEST= fields; a failure marks the data set to be dropped.
void outestRow(QjrContext *ctx) {
  QjrOutputs &o = ctx->outputs;
  // The mark is shared by both data sets: after one failed row no more OUTEST= rows are tried, and
  // qjr_outputs_end discards OUTTERMS= as well.
  if (o.failed) return;
  if (qjr_write_row(o.outest, o.outestList) != 0) o.failed = 1;
}

void setType(QjrContext *ctx, const char *type) { qjr_fill(ctx->outputs.type, 8, type); }
void setName(QjrContext *ctx, const char *name) { qjr_fill(ctx->outputs.name, 32, name); }

const char *targetName(const QjrContext *ctx) { return ctx->targetRecord.name; }

// After the rows of a fit the statistics of the saved half are missing until the next scoring.
void clearStatistics(QjrContext *ctx) {
  const double miss = dsup_missing();
  double *saved = ctx->score.fit + QJR_FIT_HALF;
  // Called once the PARMS row is out, so the COV, T and limit rows that follow show missing values
  // in the statistics.
  for (int i = 1; i <= kStatistics; ++i) saved[i] = miss;
}

void fillMissing(double *v, int64_t n) {
  const double miss = dsup_missing();
  for (int64_t i = 0; i < n; ++i) v[i] = miss;
}

// The rows of the limits (LCLPARMS, UCLPARMS) and the T row from full vectors.
void tailRows(QjrContext *ctx, const double *tv, const double *lo, const double *hi) {
  // The vectors are copied into o.row because the variables are bound to that memory; pointing
  // o.row elsewhere would leave the rows unchanged. The blank name set for the T row also holds
  // for the two limit rows.
  QjrOutputs &o = ctx->outputs;
  const int64_t m = o.parameters;
  setType(ctx, "T");
  setName(ctx, "");
  std::memcpy(o.row, tv, 8 * static_cast<size_t>(m));
  outestRow(ctx);
  if (!ctx->clparm) return;
  setType(ctx, "LCLPARMS");
  std::memcpy(o.row, lo, 8 * static_cast<size_t>(m));
  outestRow(ctx);
  setType(ctx, "UCLPARMS");
  std::memcpy(o.row, hi, 8 * static_cast<size_t>(m));
  outestRow(ctx);
}
}  // namespace

// Both data sets are tried before giving up, so each failure gets its own message. One failure is
// enough to discard both, including one that was defined without trouble.
int logiout(QjrContext *ctx) {
  const bool outest = qjr_has(ctx->procNode, QJR_S_OUTEST), outterms = qjr_has(ctx->procNode, QJR_S_OUTTERMS);
  int rc = 0;
  if (outterms && Outterms(ctx) != 0) {
    xpslog("%1zThe OUTTERMS= data set cannot be written.");
    rc = 1;
  }
  const int kind = targetKind(ctx);
  // The fit record that OUTEST= reads was taken with the SCORE requests' data sets.
  if (outest) {
    // Without the fit record there is nothing to bind the statistics to, so OUTEST= fails before
    // it is opened.
    if (ctx->score.fit == nullptr || Outest(ctx, kind) != 0) {
      xpslog("%1zThe OUTEST= data set cannot be written.");
      rc = 1;
    }
  }
  if (rc != 0) qjr_outputs_end(ctx, false);
  return rc;
}

// The covariances are packed by position in the fit, while the rows and columns of OUTEST= follow
// the full vector. The array built here maps each full position to its fit position, and -1 marks
// a parameter with no covariance.
void LogCovOut(QjrContext *ctx, const QjrFitShape *s, const double *covariance) {
  QjrOutputs &o = ctx->outputs;
  const int64_t m = o.parameters;
  const int t = ctx->targetLevels - 1;
  auto *at = static_cast<int32_t *>(qjr_group_block(ctx, 4 * (m + 1)));
  for (int64_t i = 0; i < m; ++i) at[i] = -1;
  for (int q = 0; q < s->parameters; ++q) {
    // A parameter whose flag is not '1' keeps its -1. It still gets a row and a column, filled
    // with missing values.
    const int64_t f = qjr_full_position(ctx, s, q);
    if (f >= 0 && f < m && s->flags[q] == '1') at[f] = q;
  }
  const double miss = dsup_missing();
  setType(ctx, "COV");
  for (int64_t i = 0; i < m; ++i) {
    // Parameters outside the model have no row: the intercepts of NOINT.
    if (i < t && ctx->noIntercept) continue;
    setName(ctx, o.names + kName * i);
    for (int64_t j = 0; j < m; ++j) {
      const int32_t a = at[i], b = at[j];
      // Just one triangle is stored, so the larger index picks the row: a = 1 and b = 3 read
      // tri(3) + 1 = 7, the same element as a = 3 and b = 1. A null matrix gives missing values
      // throughout.
      o.row[j] = a < 0 || b < 0 || covariance == nullptr ? miss : covariance[a >= b ? tri(a) + b : tri(b) + a];
    }
    outestRow(ctx);
  }
}

void qjr_outest_likelihood(QjrContext *ctx, const QjrFitShape *shape) {
  QjrOutputs &o = ctx->outputs;
  if (o.outest == nullptr || o.failed) return;
  byValues(ctx);
  // The kept iterations go out before the final estimates, and this call overwrites the row, type,
  // name and iteration number. All of them are therefore set again below.
  EstimateIteration(ctx, shape, ctx->nloIterations);
  const int64_t m = o.parameters;
  // One block holds four vectors of m doubles: estimates, t values, lower and upper limits.
  // Estimates start at 0 and the other three at missing, so a parameter outside the fit shows 0 in
  // PARMS and missing in T and the limits.
  auto *b = static_cast<double *>(qjr_group_block(ctx, 8 * (4 * m + 1)));
  double *tv = b + m, *lo = b + 2 * m, *hi = b + 3 * m;
  for (int64_t i = 0; i < m; ++i) b[i] = 0;
  fillMissing(tv, 3 * m);
  // The vectors spread over every target level (the current shape of the fit).
  const QjrFitShape now = qjr_fit_shape(ctx);
  const bool noEstimates = ctx->responseState >= 2;
  for (int q = 0; q < now.parameters; ++q) {
    const int64_t f = qjr_full_position(ctx, &now, q);
    if (f < 0 || f >= m) continue;
    b[f] = ctx->estimates[q];
    // The estimate is already stored at this point; a parameter without the '1' flag, or a group
    // without estimates, just goes without t value and limits.
    if (noEstimates || now.flags[q] != '1') continue;
    const double se = ctx->stdErr[q];
    // A missing or zero standard error leaves the t value missing instead of dividing by it. The
    // limits are taken over as the fit left them.
    if (!wzmis(se) && se > 0 && !wzmis(b[f])) tv[f] = b[f] / se;
    lo[f] = ctx->lowerLimit[q];
    hi[f] = ctx->upperLimit[q];
  }
  o.iteration = noEstimates ? 0 : ctx->nloIterations;  // a group without a fit has no iterations
  setType(ctx, "PARMS");
  setName(ctx, targetName(ctx));
  std::memcpy(o.row, b, 8 * static_cast<size_t>(m));
  outestRow(ctx);
  clearStatistics(ctx);
  if (ctx->covout) LogCovOut(ctx, shape, ctx->covariance);
  if (noEstimates) fillMissing(tv, m);
  tailRows(ctx, tv, lo, hi);
}

void qjr_outest_ols(QjrContext *ctx, double mse) {
  QjrOutputs &o = ctx->outputs;
  if (o.outest == nullptr || o.failed) return;
  byValues(ctx);
  const int64_t m = o.parameters;  // the intercept and the p design columns
  const int64_t P = ctx->p + 1;
  const double miss = dsup_missing();
  auto *b = static_cast<double *>(qjr_group_block(ctx, 8 * (4 * m + 1)));
  double *tv = b + m, *lo = b + 2 * m, *hi = b + 3 * m;
  fillMissing(b, 4 * m);
  // A missing mean square still lets the estimates out, but the t values, limits and covariances
  // stay missing.
  const bool exact = wzmis(mse);
  for (int64_t c = 0; c < m && c < P; ++c) {
    if (ctx->pivotFlags[c] != '1') continue;
    // Row P of the packed work matrix, just past the p + 1 parameters, holds the estimates; the
    // block before it holds the elements that give covariances once multiplied by mse.
    b[c] = ctx->work[zisub(P, c)];
    if (exact) continue;
    const double v = ctx->work[zisub(c, c)];
    // Written as a negation so that a NaN is skipped too, not only zero and negative values.
    if (!(v > 0)) continue;
    // With v = 0.04 and mse = 25 the standard error is sqrt(1) = 1; an estimate of 3 and a
    // quantile of 2 then give t = 3 and the limits 1 and 5.
    const double se = std::sqrt(v * mse);
    tv[c] = b[c] / se;
    lo[c] = b[c] - se * ctx->limitQuantile;
    hi[c] = b[c] + se * ctx->limitQuantile;
  }
  setType(ctx, "PARMS");
  setName(ctx, targetName(ctx));
  std::memcpy(o.row, b, 8 * static_cast<size_t>(m));
  outestRow(ctx);
  clearStatistics(ctx);
  if (ctx->covout) {
    setType(ctx, "COV");
    for (int64_t i = 0; i < m; ++i) {
      if (i == 0 && ctx->noIntercept) continue;
      setName(ctx, o.names + kName * i);
      for (int64_t j = 0; j < m; ++j) {
        // Columns that the sweep left out (aliased) have no covariance.
        const bool usable = !exact && ctx->pivotFlags[i] == '1' && ctx->pivotFlags[j] == '1';
        o.row[j] = usable ? ctx->work[zisub(i, j)] * mse : miss;
      }
      outestRow(ctx);
    }
  }
  tailRows(ctx, tv, lo, hi);
}

// Stores every n-th parameter vector while the optimiser runs; EstimateIteration turns them into
// rows after the fit. Iteration 0 must be passed first, since it rewinds the store and clears what
// an earlier fit left. With ESTITER=5 the iterations 0, 5, 10 and so on are kept.
void qjr_keep_iteration(QjrContext *ctx, int iteration, double objective, const double *x, int64_t n) {
  QjrOutputs &o = ctx->outputs;
  const int every = ctx->estIter;
  if (every < 1 || o.outest == nullptr) return;
  // The entry is made on first use and reused by later fits. If it cannot be made, this iteration
  // is dropped and the next call tries again.
  if (o.history == nullptr && qjr_temporary_entry(&o.history) != 0) {
    o.history = nullptr;
    return;
  }
  if (iteration == 0) {
    xcpoint(o.history, VEK_CAT_START);
    o.savedIterations = 0;
    o.historyBroken = 0;
  }
  // After a failed write nothing more is kept until the next iteration 0, because the position in
  // the entry may be inside a partial record.
  if (iteration % every != 0 || o.historyBroken) return;
  const double head[2] = {static_cast<double>(iteration), 2 * objective};
  // Only whole records count: the rows read back stop before one that could not be written.
  if (xcwrite(o.history, head, sizeof head) != 0 || xcwrite(o.history, x, 8 * n) != 0) {
    o.historyBroken = 1;
    xpslog("%2zAn iteration of ESTITER= could not be kept; OUTEST= has the iterations before it.");
    return;
  }
  // The reader needs this length to find the record boundaries, so n must stay the same within a
  // fit.
  o.historyWidth = static_cast<int32_t>(n);
  ++o.savedIterations;
}

void EstimateIteration(QjrContext *ctx, const QjrFitShape *shape, int finalIteration) {
  QjrOutputs &o = ctx->outputs;
  // Also covers a fit that kept nothing, for which the store is not touched.
  if (o.history == nullptr || o.savedIterations == 0 || ctx->estIter < 1) return;
  const int64_t n = o.historyWidth, m = o.parameters;
  auto *x = static_cast<double *>(qjr_group_block(ctx, 8 * (n + 1)));
  // A copy, because the parameter count is replaced below by the length of the kept vectors and
  // the caller's shape must stay as it was.
  QjrFitShape s = *shape;
  const auto *scale = reinterpret_cast<const QjrColumnScale *>(ctx->fitColumnScale);
  xcpoint(o.history, VEK_CAT_START);
  setType(ctx, "PARMS");
  setName(ctx, targetName(ctx));
  for (int32_t k = 0; k < o.savedIterations; ++k) {
    double head[2];
    // Both parts are read before any test, so that skipping a record leaves the store at the start
    // of the next. A failed read ends the rows without a message.
    if (xcread(o.history, head, sizeof head) != 0 || xcread(o.history, x, 8 * n) != 0) break;
    // The final iteration is left to the PARMS row that the caller writes next. With ESTITER=5 and
    // 10 iterations, rows 0 and 5 come from here and 10 from the caller.
    if (head[0] >= finalIteration) continue;
    // The vectors were kept exactly as they were passed in, so the column scales are applied here,
    // before the values are spread over the full vector.
    RescaleEstimates(x, s.intercepts, ctx->fitSlopeCount, ctx->glogit ? s.functions : 0, scale);
    for (int64_t i = 0; i < m; ++i) o.row[i] = 0;
    s.parameters = static_cast<int32_t>(n);
    for (int q = 0; q < n; ++q) {
      const int64_t f = qjr_full_position(ctx, &s, q);
      if (f >= 0 && f < m) o.row[f] = x[q];
    }
    o.iteration = head[0];
    outestRow(ctx);
  }
  // Emptying the count keeps a later call from writing the same iterations again.
  o.savedIterations = 0;
  xcpoint(o.history, VEK_CAT_START);
}

// Writes the OUTTERMS= rows of one fit: first the estimates and t values are spread over the full
// vector, then the effects are walked in design order. Every path returns 1; a row that could not
// be written shows in o.failed alone.
int FlushOutterms(QjrContext *ctx) {
  QjrOutputs &o = ctx->outputs;
  if (o.outterms == nullptr || o.failed) return 1;
  const ZlevModel &m = ctx->model;
  const int first = ctx->noIntercept ? 0 : 1;
  const bool likelihood = !ctx->leastSquares;
  const int t = likelihood ? ctx->targetLevels - 1 : 1;
  const int functions = ctx->glogit ? t : 1;
  const double miss = dsup_missing();
  // Estimates and t values over the full vector.
  const int64_t full = ctx->glogit ? static_cast<int64_t>(t) * (ctx->p + 1) : t + static_cast<int64_t>(ctx->p);
  auto *b = static_cast<double *>(qjr_group_block(ctx, 8 * (2 * full + 1)));
  double *tv = b + full;
  fillMissing(b, 2 * full);
  if (likelihood) {
    const QjrFitShape now = qjr_fit_shape(ctx);
    for (int q = 0; q < now.parameters; ++q) {
      const int64_t f = qjr_full_position(ctx, &now, q);
      if (f < 0 || f >= full) continue;
      b[f] = ctx->estimates[q];
      const double se = ctx->stdErr[q];
      if (ctx->responseState < 2 && now.flags[q] == '1' && !wzmis(se) && se > 0) tv[f] = b[f] / se;
    }
  } else {
    const int64_t P = ctx->p + 1;
    const double sse = ctx->ols.sse, E = ctx->ols.error_df;
    // Without error degrees of freedom the mean square is missing, and so are all t values; the
    // coefficients are still written.
    const double mse = E > 0 ? sse / E : miss;
    for (int64_t c = 0; c < P && c < full; ++c) {
      if (ctx->pivotFlags[c] != '1') continue;
      b[c] = ctx->work[zisub(P, c)];
      const double v = ctx->work[zisub(c, c)];
      if (!wzmis(mse) && mse > 0 && v > 0) tv[c] = b[c] / std::sqrt(v * mse);
    }
  }
  const ZlevClassInput *tg = likelihood ? &m.classes[ctx->targetIndex] : nullptr;
  // tg is null for least squares, so this may be called for a likelihood model only. The text
  // buffer must hold 72 bytes.
  auto targetText = [&](int r, char *text) {
    // The level of response function r: every level but the reference of the generalised logit.
    for (int l = 0, f = 0; l < tg->level_count; ++l) {
      // The reference is skipped before f counts, so it uses up no function number: with three
      // levels and reference 1, function 0 is level 0 and function 1 is level 2.
      if (ctx->glogit && l == ctx->glogitRef) continue;
      if (f++ == r) {
        qjr_level_text(*tg, l, text, 72);
        return;
      }
    }
    text[0] = '\0';
  };
  int term = 0;
  // Fills the bound fields and writes one row. term is captured by reference, so all rows written
  // before it advances share one Term number. A missing estimate is written as 0, while its t
  // value stays missing.
  auto put = [&](const char *variable, const char *level, const char *target, double est, double tval) {
    o.term = term;
    o.coefficient = wzmis(est) ? 0.0 : est;
    o.tValue = tval;
    qjr_fill(o.variable, o.variableWidth, variable);
    if (o.classWidth > 0) qjr_fill(o.classLevel, o.classWidth, level);
    if (ctx->glogit) qjr_fill(o.targetLevel, o.targetWidth, target);
    if (qjr_write_row(o.outterms, o.outtermsList) != 0) o.failed = 1;
  };
  char text[72], level[72];
  // The intercepts.
  if (!ctx->noIntercept) {
    // term advances with each intercept, so the effects continue the numbering; under NOINT they
    // start at 0.
    for (int k = 0; k < t; ++k, ++term) {
      if (likelihood) targetText(k, text);
      else text[0] = '\0';
      put("Intercept", ctx->glogit || !likelihood ? "" : text, ctx->glogit ? text : "", b[k], tv[k]);
    }
  }
  // The columns of the effects, each with a row per variable of its effect.
  for (int e = first; e < m.effect_count; ++e) {
    const ZlevEffect &ef = m.effects[e];
    for (int col = 0; col < ef.column_count; ++col) {
      // first_column counts the intercept as column 0 when there is one. Under NOINT the first
      // effect starts at column 0 and is moved up by one, so dc means the same in both cases.
      const int dc = ef.first_column + col + (ctx->noIntercept ? 1 : 0);  // 1..p
      for (int r = 0; r < functions; ++r, ++term) {
        // Position in the full vector. With t = 2 and dc = 3, function 1 of the generalised logit
        // is at 3 * 2 + 1 = 7, a cumulative model has the slope at 2 + 3 - 1 = 4, and least
        // squares at 3.
        const int64_t f = ctx->glogit ? static_cast<int64_t>(dc) * t + r : likelihood ? t + dc - 1 : dc;
        if (ctx->glogit) targetText(r, text);
        else text[0] = '\0';
        // A crossed effect gives several rows with the same Term, coefficient and t value, one for
        // each variable; together they describe one parameter.
        for (int k = 0; k < ef.interval_count; ++k) put(m.intervals[ef.interval[k]].var->name, "", text, b[f], tv[f]);
        for (int k = 0; k < ef.class_count; ++k) {
          const ZlevClassInput &c = m.classes[ef.class_list[k]];
          const int lv = qjr_column_level(ctx, e, col, k);
          // A negative level means that the column has no single level of this variable to show,
          // and ClassLevel stays blank.
          if (lv >= 0) qjr_level_text(c, lv, level, sizeof level);
          else level[0] = '\0';
          put(c.var->name, level, text, b[f], tv[f]);
        }
      }
    }
  }
  return 1;
}

// Closes whatever is open, keeping it or discarding it. With keep false nothing is logged for the
// discarded sets, as logiout has already reported the reason, but the result is still 1 if one was
// open.
int qjr_outputs_end(QjrContext *ctx, bool keep) {
  QjrOutputs &o = ctx->outputs;
  int rc = 0;
  struct {
    VekDataSet **ds;
    const char *what;
  } sets[] = {{&o.outest, "OUTEST="}, {&o.outterms, "OUTTERMS="}};
  for (auto &s : sets) {
    if (*s.ds == nullptr) continue;
    const bool save = keep && !o.failed;
    if (!save) {
      xoclose(*s.ds, VEK_CLOSE_DISCARD);
      if (keep) xpslog("%1zA row of the %s data set could not be written; the data set is not kept.", s.what);
      rc = 1;
    } else if (xoclose(*s.ds, 0) != 0) {
      xpslog("%1zThe %s data set could not be saved.", s.what);
      rc = 1;
    }
    *s.ds = nullptr;
  }
  // The closed data sets have null pointers by now, so a second call finds nothing to close and
  // the row writers return early; the lists must not be used after this either.
  o.outestList = o.outtermsList = nullptr;
  return rc;
}
