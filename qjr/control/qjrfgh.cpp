// The pieces of the score tests of forward selection: at the current model's estimates, spread
// over every design column, the gradient and the information of the negative log-likelihood over
// all columns of the design, in one pass over the rows kept for the fits.
#define DSUP_MODULE "qjrfgh"
#include <cstring>

#include "qjr/control/qjrctx.h"
#include "qjr/estimate/qjrlik.h"

namespace {
constexpr int64_t kChunk = 2048;  // rows laid out for the kernels at a time

// The kernels' model of the full design: binary models carry the intercept column first (1.0
// whatever NOINT says), cumulative models their k cut points, the generalised logit k functions
// per column with the intercept column first (0.0 under NOINT).
struct FullDesign {
  QjrLikModel model;
  int32_t lead;
  double leadValue;
};

FullDesign fullDesign(const QjrContext *ctx) {
  FullDesign d{};
  d.model.kind = ctx->modelKind;
  d.model.k = ctx->modelKind <= QJR_KIND_BINARY_LINK ? 1 : ctx->interceptCount;
  qjrlinkset(ctx->modelCode, &d.model.link);
  d.model.levelMap = ctx->presence;
  if (ctx->modelKind == QJR_KIND_GLOGIT) {
    d.lead = 1;
    d.leadValue = ctx->noIntercept ? 0.0 : 1.0;
  } else if (ctx->modelKind <= QJR_KIND_BINARY_LINK) {
    d.lead = 1;
    d.leadValue = 1.0;
  } else {
    d.lead = ctx->interceptCount;
    d.leadValue = 0.0;
  }
  return d;
}
}  // namespace

int logifgh(QjrContext *ctx, const double *x, double *buffer) {
  const FullDesign d = fullDesign(ctx);
  const int p = ctx->p;
  const int32_t n = d.lead + p;
  const int64_t N = qjrlikparms(&d.model, n);
  std::memset(buffer, 0, 8 * static_cast<size_t>(N * (N + 1) / 2 + N + 1));
  double *H = buffer, *g = buffer + N * (N + 1) / 2;
  const int64_t chunk = ctx->cacheRows < kChunk ? (ctx->cacheRows > 0 ? ctx->cacheRows : 1) : kChunk;
  auto *v = static_cast<double *>(qjr_selection_scratch(ctx, QJR_SCRATCH_SLOTS - 3, 8 * chunk * n));
  auto *y = static_cast<int32_t *>(qjr_selection_scratch(ctx, QJR_SCRATCH_SLOTS - 2, 4 * chunk));
  auto *work = static_cast<double *>(qjr_selection_scratch(ctx, QJR_SCRATCH_SLOTS - 1, 8 * (qjrlikwork(&d.model, n) + 1)));
  QjrLikSums total{0, 0};
  for (int64_t first = 0; first < ctx->cacheRows; first += chunk) {
    const int64_t rows = ctx->cacheRows - first < chunk ? ctx->cacheRows - first : chunk;
    for (int64_t i = 0; i < rows; ++i) {
      double *out = v + i * n;
      for (int j = 0; j < d.lead; ++j) out[j] = d.leadValue;
      std::memcpy(out + d.lead, ctx->rowCache + (first + i) * p, 8 * static_cast<size_t>(p));
      const int32_t level = ctx->rowLevel[first + i];
      y[i] = ctx->modelKind == QJR_KIND_GLOGIT ? ctx->glogitMap[level] : level;
    }
    const QjrLikRows r{rows, n, v, y, ctx->rowFreq + first};
    QjrLikSums s{0, 0};
    qjrlikacc(&d.model, &r, x, H, g, 1, &s, work);
    total.objective += s.objective;
  }
  if (ctx->modelKind == QJR_KIND_GLOGIT) ctx->objectiveValue = total.objective;
  return 0;
}
