// The covariance of the parameter estimates (CovB) and its correlations (CorrB), printed after
// the parameter estimates of a least-squares or likelihood fit.
#define DSUP_MODULE "qjrcov"
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qjr/control/qjrctx.h"
#include "qjr/control/qjrtab.h"
#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/zlevint.h"

namespace {
constexpr double kUsable = 1.491668147e-154;
constexpr int kName = 33;

inline int64_t tri(int64_t i) { return i * (i + 1) / 2; }

bool unusable(double v) { return wzmis(v) || v <= kUsable; }

// Prints the packed matrix of order n with its row and column names (null names: blank).
void printMatrix(const char *name, const char *label, int n, const char *names, const double *a) {
  QjrTable t;
  if (qjr_table_begin(&t, name, label, n, n + 1) != 0) return;
  qjr_table_column(&t, "Parameter", "Parameter", QJR_COL_TEXT, 0);
  for (int j = 0; j < n; ++j) {
    const char *c = names != nullptr ? names + static_cast<int64_t>(kName) * j : "";
    qjr_table_column(&t, c, c, QJR_COL_NUMBER, -1);
  }
  for (int i = 0; i < n; ++i) {
    QjrCell *r = qjr_table_row(&t);
    if (r == nullptr) break;
    if (names != nullptr) qjr_cell_text(r, 0, names + static_cast<int64_t>(kName) * i, -1);
    for (int j = 0; j < n; ++j) qjr_cell_number(r, 1 + j, a[i >= j ? tri(i) + j : tri(j) + i]);
  }
  qjr_table_end(&t);
}

// CovB when asked, then the correlations in place and CorrB when asked.
void printTables(QjrContext *ctx, int n, const char *names, double *a) {
  if (n <= 0) return;
  if (ctx->covb) printMatrix("CovB", "Covariance of Parameter Estimates", n, names, a);
  if (!ctx->corrb) return;
  const double miss = dsup_missing();
  for (int i = 0; i < n; ++i) {
    const double v = a[tri(i) + i];
    for (int j = 0; j < i; ++j) {
      const double d = a[tri(j) + j];
      a[tri(i) + j] = unusable(v) || unusable(d) ? miss : a[tri(i) + j] / (std::sqrt(v) * std::sqrt(d));
    }
  }
  for (int i = 0; i < n; ++i)
    if (!wzmis(a[tri(i) + i])) a[tri(i) + i] = 1.0;
  printMatrix("CorrB", "Correlation of Parameter Estimates", n, names, a);
}

void copyName(char *to, const char *from) {
  std::snprintf(to, kName, "%.32s", from != nullptr ? from : "");
  to[wzstrip(to, static_cast<int>(std::strlen(to)))] = '\0';
}

bool v6Names() {
  int len = 0;
  const char *rule = xoptcgt("VALIDVARNAME", &len);
  return rule != nullptr && len >= 2 && rule[1] == '6';
}

// The name of design column dc (1-based after the intercept slot) as the design made it.
const char *columnName(const QjrContext *ctx, int dc) {
  const int at = dc - (ctx->noIntercept ? 1 : 0);
  return ctx->model.names != nullptr && at >= 0 ? ctx->model.names[at] : nullptr;
}

// The target level of response function f of the fit (f < the fitted intercepts).
int responseLevel(const QjrContext *ctx, const QjrFitShape &s, int f) {
  const int L = ctx->targetLevels;
  if (ctx->glogit) {
    for (int r = 0; r < L; ++r)
      if (r != ctx->glogitRef && (s.spread ? ctx->glogitMap[r] == f : f-- == 0)) return r;
    return 0;
  }
  if (s.spread)
    for (int r = 0; r < L - 1; ++r)
      if (ctx->presence[r] == f) return r;
  return f;
}

// Name of fitted parameter q of a likelihood fit: its name in the vector over all target levels,
// where intercept k (from 1) belongs to the k-th level that has a response function.
void fittedName(QjrContext *ctx, const QjrFitShape &s, int q, bool v6, char *out) {
  const ZlevClassInput &tg = ctx->model.classes[ctx->targetIndex];
  const int L = ctx->targetLevels;
  char level[kName * 8], label[257];
  const bool glogit = ctx->glogit != 0;
  const int t = s.functions;
  const int c = glogit ? q / t : q < s.intercepts ? 0 : q - s.intercepts + 1;  // column block, 0 the intercepts
  const int f = glogit ? q % t : q;
  const bool intercept = glogit ? s.intercepts > 0 && c == 0 : q < s.intercepts;
  if (!glogit && !intercept) {
    copyName(out, columnName(ctx, ctx->keptColumn[q - s.intercepts]));
    return;
  }
  const int r = responseLevel(ctx, s, f);
  qjr_level_text(tg, r, level, sizeof level);
  const int k = glogit && ctx->glogitRef < r ? r : r + 1;  // the level's function among all levels
  if (intercept) {
    qjr_intercept_name(k, L - 1, v6, ctx->targetRecord.name, level, out, label);
    return;
  }
  const char *col = columnName(ctx, ctx->keptColumn[c - s.intercepts]);
  char name[kName * 8 + kName + 2];
  std::snprintf(name, sizeof name, "%.32s_%s", col != nullptr ? col : "", level);
  const int n = static_cast<int>(std::strlen(name));
  zname(0, name, n < kName - 1 ? n : kName - 1);
  copyName(out, name);
}
}  // namespace

QjrFitShape qjr_fit_shape(const QjrContext *ctx) {
  QjrFitShape s;
  s.parameters = ctx->fitParmCount;
  s.intercepts = ctx->fitInterceptCount;
  s.functions = ctx->interceptCount;
  s.flags = ctx->estFlags;
  s.spread = ctx->spreadLevels == 1;
  return s;
}

int64_t qjr_full_position(const QjrContext *ctx, const QjrFitShape *s, int q) {
  const int t = ctx->targetLevels - 1;
  if (ctx->glogit) {
    const int functions = s->functions > 0 ? s->functions : 1;
    const int c = q / functions;
    const int r = responseLevel(ctx, *s, q % functions);
    const int f = ctx->glogitRef < r ? r - 1 : r;  // the function among all levels
    const bool intercept = s->intercepts > 0 && c == 0;
    const int column = intercept ? 0 : ctx->keptColumn[c - s->intercepts];
    return static_cast<int64_t>(column) * t + f;
  }
  if (q < s->intercepts) return responseLevel(ctx, *s, q);
  return t + static_cast<int64_t>(ctx->keptColumn[q - s->intercepts]) - 1;
}

// Likelihood fits: the covariance of the fitted parameters that could be estimated.
void LogCovPrint(QjrContext *ctx, const QjrFitShape &s, const double *covariance) {
  if (ctx->responseState >= 2 || covariance == nullptr || s.parameters <= 0) return;
  int n = 0;
  for (int q = 0; q < s.parameters; ++q)
    if (s.flags[q] == '1') ++n;
  if (n == 0) return;
  auto *names = static_cast<char *>(qjr_group_block(ctx, static_cast<int64_t>(kName) * n));
  auto *a = static_cast<double *>(qjr_group_block(ctx, 8 * tri(n + 1)));
  auto *idx = static_cast<int32_t *>(qjr_group_block(ctx, 4LL * n));
  if (names == nullptr || a == nullptr || idx == nullptr) return;
  const bool v6 = v6Names();
  for (int q = 0, k = 0; q < s.parameters; ++q) {
    if (s.flags[q] != '1') continue;
    fittedName(ctx, s, q, v6, names + static_cast<int64_t>(kName) * k);
    idx[k++] = q;
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) a[tri(i) + j] = covariance[tri(idx[i]) + idx[j]];
  printTables(ctx, n, names, a);
}

// Least squares: the swept inverse of the cross-products times the mean square error, over the
// parameters that were swept; an exact fit (mean square missing) prints a CovB of missing values.
void OlsCovPrint(QjrContext *ctx, double mse, const double *inverse) {
  const int p = ctx->p;
  const int first = ctx->noIntercept ? 1 : 0;
  const double miss = dsup_missing();
  if (wzmis(mse)) {
    if (!ctx->covb) return;
    const int n = p + 1 - first;
    if (n <= 0) return;
    auto *a = static_cast<double *>(qjr_group_block(ctx, 8 * tri(n + 1)));
    if (a == nullptr) return;
    for (int64_t i = 0; i < tri(n); ++i) a[i] = miss;
    printMatrix("CovB", "Covariance of Parameter Estimates", n, nullptr, a);
    return;
  }
  int n = 0;
  for (int c = first; c <= p; ++c)
    if (ctx->pivotFlags[c] == '1') ++n;
  if (n == 0) return;
  auto *names = static_cast<char *>(qjr_group_block(ctx, static_cast<int64_t>(kName) * n));
  auto *a = static_cast<double *>(qjr_group_block(ctx, 8 * tri(n + 1)));
  auto *idx = static_cast<int32_t *>(qjr_group_block(ctx, 4LL * n));
  if (names == nullptr || a == nullptr || idx == nullptr) return;
  for (int c = first, k = 0; c <= p; ++c) {
    if (ctx->pivotFlags[c] != '1') continue;
    copyName(names + static_cast<int64_t>(kName) * k, c < ctx->parameterCount ? ctx->parameterNames[c] : nullptr);
    idx[k++] = c;
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) a[tri(i) + j] = inverse[zisub(idx[i], idx[j])] * mse;
  printTables(ctx, n, names, a);
}

void logicov(QjrContext *ctx, double mse, const QjrFitShape *shape) {
  if (!ctx->covb && !ctx->corrb) return;
  if (ctx->leastSquares) OlsCovPrint(ctx, mse, ctx->work);
  else if (shape != nullptr) LogCovPrint(ctx, *shape, ctx->covariance);
}
