// Leave-one-out cross-validation of a least-squares step model on the training rows of the BY
// group: the sum of the squared leave-one-out residuals (PRESS), each row weighted by its
// frequency.
#define DSUP_MODULE "qjrxval"
#include <cmath>
#include <cstring>

#include "qjr/control/qjrctx.h"
#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/zlevint.h"

namespace {
constexpr double kExact = 1.110223024625157e-13;
constexpr double kTiny = 1.491668147e-154;
inline int64_t tri(int64_t i) { return i * (i + 1) / 2; }
}  // namespace

double qjr_ols_press(QjrContext *ctx) {
  const double miss = dsup_missing();
  QjrScoreModel model;
  if (qjr_score_model(ctx, &model) != 0) return miss;
  ZlevModel &m = ctx->model;
  ZlevDesign *d = &ctx->design;
  const int K = m.total_columns;
  const int P = ctx->p + 1;
  auto *row = static_cast<double *>(qjr_group_block(ctx, 8LL * (K + 1)));
  auto *z = static_cast<double *>(qjr_group_block(ctx, 8LL * (P + 1)));
  auto *az = static_cast<double *>(qjr_group_block(ctx, 8LL * (P + 1)));
  if (row == nullptr || z == nullptr || az == nullptr) return miss;
  const double *b = model.estimates, *A = model.matrix;
  double press = 0;
  int64_t used = 0;
  d->rewind(d);
  while (d->next(d) != 0) {
    double y = 0, f = 1.0;
    if (zlevrgd(d, &y, nullptr, ctx->freqInUse ? &f : nullptr) != 0) continue;
    if (!ctx->freqInUse) f = 1.0;
    zlevrgx(d, nullptr, nullptr, row);
    // The row in the layout of the estimates (slot 0 the intercept, 0 without one).
    if (ctx->noIntercept) {
      z[0] = 0.0;
      std::memcpy(z + 1, row, 8 * static_cast<size_t>(P - 1));
    } else {
      std::memcpy(z, row, 8 * static_cast<size_t>(P));
    }
    if (ctx->targetIndex >= 0) y = d->level_indices[ctx->targetIndex];
    ++used;
    double yhat = 0;
    for (int i = 0; i < P; ++i) yhat += b[i] * z[i];
    const double r = y - yhat;
    // A row fitted exactly adds nothing.
    if (std::fabs(r) < std::fmax(std::fabs(y), std::fabs(yhat)) * kExact) continue;
    double h = 0;
    for (int i = 0; i < P; ++i) {
      double s = 0;
      for (int j = 0; j < P; ++j) s += A[i >= j ? tri(i) + j : tri(j) + i] * z[j];
      h += z[i] * s;
    }
    double dd = 1 - h;
    if (dd < kTiny) dd = 1e-12;
    press += f * (r / dd) * (r / dd);
  }
  // Without a usable row there is no criterion (a 0 would win the choice).
  return used > 0 ? press : miss;
}
