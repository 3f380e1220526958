// Type 3 and Wald tests of the effects: the Hermite form H = A-A of the cross-products, the Type 3
// hypothesis of every effect in the model tested by F (least squares) or chi-square (likelihood),
// the Wald chi-squares of full-rank codings and of one group of parameters.
#include <cmath>
#include <cstring>

#include "qjr/estimate/qjrtype3.h"
#include "qjr/estimate/zlevint.h"
#include "subs/zsubs.h"

namespace {
// Tolerance handed to the basis for elimination and orthogonalisation. It bounds absolute sizes,
// whereas kClean also serves as a factor relative to a diagonal in the sweeps.
constexpr double kZeta = 1e-8;
constexpr double kClean = 1e-12;
constexpr double kExactFit = 1.491668147e-154;
constexpr int kOutOfMemory = 1016;

// Number of entries in a packed lower triangle of order n, and equally the offset where row n
// starts, so element (n, c) with c <= n is at tri(n) + c. With n = 3 both are 6. The 64-bit
// argument keeps the product from overflowing for large orders.
inline int64_t tri(int64_t n) { return n * (n + 1) / 2; }

// Sweeps pivots [from, to) of a packed matrix of the given order with tolerance factor times the
// kept diagonal (scale times the factor when a scale is given); the number swept.
int sweepRange(double *a, int order, const int *pivots, int count, const double *diag, double factor, char *status,
               double *work) {
  // The status is cleared for the whole order on entry, so nothing carries over from an earlier
  // sweep that used the same buffer.
  std::memset(status, '0', static_cast<size_t>(order));
  int swept = 0;
  for (int i = 0; i < count; ++i) {
    const int k = pivots[i];
    // The pivots come as an explicit list and may have gaps. diag is indexed by the pivot's place
    // in the matrix, not by its place in the list, and a pivot that is not marked '1' afterwards
    // adds nothing to the degrees of freedom.
    zsweep(a, k, order, status, work, factor * diag[k]);
    swept += status[k] == '1';
  }
  return swept;
}

void missingEntry(QjrEffectTest &t) { t = {dsup_missing(), dsup_missing(), 0.0}; }
}  // namespace

// Builds a packed matrix of order 2p with A at the top left and a full copy of A below it, then
// sweeps the first p pivots, which turns the lower copy into A A-. Returns 0 or kOutOfMemory; h
// takes p * p values by rows and marks takes p flags.
int hermite(QjrTestContext *ctx, int p, const double *a, double *h, int16_t *marks) {
  if (p <= 0) return 0;
  const int n = 2 * p;
  auto *w = static_cast<double *>(zlev_alloc(8 * tri(n)));
  auto *diag = static_cast<double *>(zlev_alloc(8LL * p + 8));
  auto *work = static_cast<double *>(zlev_alloc(8LL * n + 8));
  auto *status = static_cast<char *>(zlev_alloc(n + 1));
  int rc = 0;
  if (w == nullptr || diag == nullptr || work == nullptr || status == nullptr) {
    rc = kOutOfMemory;
  } else {
    std::memcpy(w, a, 8 * static_cast<size_t>(tri(p)));
    for (int j = 0; j < p; ++j) {
      // Row p + j receives the whole of row j of A, both halves of the symmetric matrix. With p =
      // 2, A(1, 0) lands at tri(3) + 0 = 6.
      for (int c = 0; c < p; ++c) w[tri(p + j) + c] = a[zisub(j, c)];
      // The diagonal is kept from before the sweeps because sweeping changes the later ones; the
      // tolerance has to stay relative to the original size of the column.
      diag[j] = a[tri(j) + j];
    }
    // In a model without an intercept column 0 is left unswept, so its mark stays 0.
    const int from = ctx->model != nullptr && (ctx->model->flags & ZLEV_NOINT) ? 1 : 0;
    std::memset(status, '0', static_cast<size_t>(n));
    for (int j = from; j < p; ++j) zsweep(w, j, n, status, work, kClean * diag[j]);
    // The lower-left block is A A-; H is its transpose, A- A.
    for (int i = 0; i < p; ++i)
      for (int c = 0; c < p; ++c) h[static_cast<int64_t>(c) * p + i] = w[tri(p + i) + c];
    for (int j = 0; j < p; ++j) marks[j] = status[j] == '1' ? 1 : 0;
  }
  dsup_free(w);
  dsup_free(diag);
  dsup_free(work);
  dsup_free(status);
  return rc;
}

// Must succeed before logity3 is called. xpx may carry a further row for the response: in packed
// storage the leading p by p part is simply the first tri(p) entries.
int logit3m(QjrTestContext *ctx, const double *xpx) {
  ZlevModel *m = ctx->model;
  int e = 0;
  for (int i = 0; i < m->effect_count; ++i)
    if (m->effects[i].column_count > e) e = m->effects[i].column_count;
  if (ctx->functions > 1) e *= ctx->functions;
  ctx->largest_columns = e;
  ctx->work_matrix = static_cast<double *>(zlev_alloc(8 * tri(e + 1)));
  auto *b = static_cast<QjrType3Basis *>(zlev_alloc(sizeof(QjrType3Basis)));
  const int p = m->total_columns;
  if (ctx->work_matrix == nullptr || b == nullptr) return kOutOfMemory;
  b->model = m;
  b->columns = p;
  // Two p by p matrices in one block. The second half keeps H untouched; the first is scratch that
  // is refilled from it for each effect tested, because the elimination destroys its rows. The
  // marks below are split the same way.
  b->rows = static_cast<double *>(zlev_alloc(16LL * p * p + 8));
  b->marks = static_cast<int16_t *>(zlev_alloc(4LL * p + 4));
  if (b->rows == nullptr || b->marks == nullptr) return kOutOfMemory;
  // The basis is published before H is computed, so it may be used only when this function returns
  // 0.
  ctx->basis = b;
  return hermite(ctx, p, xpx, b->rows + static_cast<int64_t>(p) * p, b->marks + p);
}

void NullType3(QjrTestContext *ctx) {
  for (int e = 0; e < ctx->model->effect_count; ++e) missingEntry(ctx->tests[e]);
}

// Expects effect 0 to have one column on entry, since the total grows by k - 1. The later effects
// then shift to stay contiguous: column counts 1, 3, 2 with k = 2 give first columns 0, 2, 5 and a
// total of 7 instead of 6.
void ModifyInterceptTerm(ZlevModel *m, int k) {
  m->total_columns += k - 1;
  m->effects[0].column_count = k;
  int first = 0;
  for (int e = 0; e < m->effect_count; ++e) {
    m->effects[e].first_column = first;
    first += m->effects[e].column_count;
  }
}

// For each effect takes the rows L from zlevss and computes the quadratic form (Lb)'(LVL')-(Lb) by
// a sweep. b and v are indexed by the fitted parameters: the model's columns for least squares,
// the kept ones for a likelihood model. Skipped effects keep whatever their entry in tests held.
int logity3(QjrTestContext *ctx, const double *b, const double *v) {
  ZlevModel *m = ctx->model;
  QjrType3Basis *basis = ctx->basis;
  const int p = basis->columns;
  const bool ls = ctx->ols != nullptr;
  bool exact = false;
  double mse = 0.0;
  if (ls) {
    const QjrOlsStats &s = *ctx->ols;
    // No usable error variance: mse stays 0 and is never divided by, and the tests report the raw
    // quadratic form with a missing p-value.
    exact = s.error_df == 0 || s.sse < kExactFit || s.total_ss < kExactFit;
    if (!exact) mse = s.sse / s.error_df;
  }
  const int np = ls ? p : ctx->kept_count;
  if (np == 0) {
    NullType3(ctx);
    return 0;
  }
  const int functions = ls || ctx->functions < 1 ? 1 : ctx->functions;
  VekPool *pool = xmpoolc(v_global_gcb_anchor->task_handle, 0);
  if (pool == nullptr) return kOutOfMemory;
  const int first = (m->flags & ZLEV_NOINT) ? 0 : 1;
  int rc = 0;
  for (int e = first; e < m->effect_count && rc == 0; ++e) {
    if (ctx->effect_status[e] == '2') continue;
    // zlevss overwrites the working rows and marks, so both are restored from H before the next
    // effect.
    std::memcpy(basis->rows, basis->rows + static_cast<int64_t>(p) * p, 8 * static_cast<size_t>(p) * p);
    std::memcpy(basis->marks, basis->marks + p, 2 * static_cast<size_t>(p));
    basis->tolerance = kZeta;
    QjrHypothesis *h = zlevss(3, e, basis, pool);
    if (h == nullptr) {
      rc = kOutOfMemory;
      break;
    }
    for (int64_t i = 0; i < static_cast<int64_t>(h->rows) * p; ++i)
      if (std::fabs(h->l[i]) < kClean) h->l[i] = 0.0;
    // The rows over the fitted parameters (several response functions: one row per function).
    const int w = h->rows * functions;
    auto *l = static_cast<double *>(zlev_pool_alloc(pool, 8LL * (w > 0 ? w : 1) * np));
    auto *a = static_cast<double *>(zlev_pool_alloc(pool, 8 * tri(w + 1)));
    auto *diag = static_cast<double *>(zlev_pool_alloc(pool, 8LL * w + 8));
    auto *status = static_cast<char *>(zlev_pool_alloc(pool, w + 2));
    auto *work = static_cast<double *>(zlev_pool_alloc(pool, 8LL * w + 16));
    auto *pivots = static_cast<int *>(zlev_pool_alloc(pool, 4LL * w + 4));
    if (l == nullptr || a == nullptr || diag == nullptr || status == nullptr || work == nullptr || pivots == nullptr) {
      rc = kOutOfMemory;
      break;
    }
    for (int r = 0; r < h->rows; ++r)
      for (int f = 0; f < functions; ++f)
        for (int c = 0; c < p; ++c) {
          const int k = ls ? c : (ctx->kept != nullptr ? ctx->kept[c] : c);
          if (k < 0) continue;
          // Parameters of several response functions are interleaved. With two functions,
          // hypothesis row 1 for function 0 on kept parameter 3 goes to row 2, position 6.
          const int pos = ls ? k : k * functions + f;
          if (ctx->column_status == nullptr || ctx->column_status[pos] == '1')
            l[static_cast<int64_t>(r * functions + f) * np + pos] = h->l[static_cast<int64_t>(r) * p + c];
        }
    zqform(l, w, np, v, a);
    // Borders LVL' with the row Lb and a zero corner. Sweeping the first w pivots leaves the
    // negative quadratic form in the corner: with LVL' = 4 and Lb = 6 it becomes -36/4 = -9, so q
    // is 9.
    for (int i = 0; i < w; ++i) a[tri(w) + i] = zinner(l + static_cast<int64_t>(i) * np, b, np);
    a[tri(w) + w] = 0.0;
    for (int i = 0; i < w; ++i) {
      diag[i] = a[tri(i) + i];
      pivots[i] = i;
    }
    // Linearly dependent rows fail the tolerance and are not swept, so df can be smaller than w.
    const int df = sweepRange(a, w + 1, pivots, w, diag, kClean, status, work);
    QjrEffectTest &t = ctx->tests[e];
    if (df == 0) {
      missingEntry(t);
      continue;
    }
    const double q = -a[tri(w) + w];
    if (ls) {
      if (exact) {
        t = {q, dsup_missing(), static_cast<double>(df)};
      } else {
        const double f = q / (df * mse);
        t = {f, zprbf(f, df, ctx->ols->error_df), static_cast<double>(df)};
      }
    } else {
      t = {q, zpgx2(q, df), static_cast<double>(df)};
    }
  }
  xmpoold(pool);
  return rc;
}

// cov must have room for order m + 1, because the estimates and a zero corner are written behind
// the covariances. ctx->scale is overwritten with the original diagonal, which serves as the
// tolerance base for each effect.
int logiwld(QjrTestContext *ctx, const double *b, double *cov) {
  ZlevModel *m = ctx->model;
  const int functions = ctx->functions > 1 ? ctx->functions : 1;
  const int mm = ctx->kept_count;
  for (int j = 0; j < mm; ++j) cov[tri(mm) + j] = b[j];
  cov[tri(mm) + mm] = 0.0;
  for (int j = 0; j < mm; ++j) ctx->scale[j] = cov[tri(j) + j];
  auto *status = static_cast<char *>(zlev_alloc(mm + 2));
  int *pivots = static_cast<int *>(zlev_alloc(4LL * mm + 4));
  if (status == nullptr || pivots == nullptr) {
    dsup_free(status);
    dsup_free(pivots);
    return kOutOfMemory;
  }
  int next = ctx->intercepts * functions;
  const int first = (m->flags & ZLEV_NOINT) ? 0 : 1;
  for (int e = first; e < m->effect_count; ++e) {
    // A skipped effect does not advance next: the parameter vector is taken to hold no entries for
    // it.
    if (ctx->effect_status[e] >= '2') continue;
    const int count = m->effects[e].column_count * functions;
    QjrEffectTest &t = ctx->tests[e];
    if (count == 0) {
      t = {0.0, dsup_missing(), 0.0};
      continue;
    }
    // Sweeping destroys the matrix, so each effect starts from a fresh copy of the bordered
    // covariances.
    std::memcpy(ctx->work_matrix, cov, 8 * static_cast<size_t>(tri(mm + 1)));
    int n = 0;
    for (int k = next; k < next + count; ++k)
      if (ctx->column_status == nullptr || ctx->column_status[k] == '1') pivots[n++] = k;
    const int df = sweepRange(ctx->work_matrix, mm + 1, pivots, n, ctx->scale, ctx->singularity, status, ctx->work);
    const double stat = -ctx->work_matrix[tri(mm) + mm];
    if (df > 0)
      t = {stat, zpgx2(stat, df), static_cast<double>(df)};
    else if (count == 1 && b[next] != 0.0)
      t = {stat, 1.0, 1.0};
    else
      t = {stat, dsup_missing(), 0.0};
    next += count;
  }
  dsup_free(status);
  dsup_free(pivots);
  return 0;
}

// Same bordered sweep as logiwld for one chosen set of parameters, with the covariances copied so
// the caller's stay unchanged. work_matrix needs order m + 1, and scale must hold the unswept
// diagonal indexed by parameter. out receives chi-square, p-value and degrees of freedom.
int logibvb(QjrTestContext *, const QjrGroupRequest *g, const int16_t *marks, double *out) {
  const int mm = g->m;
  double *a = g->work_matrix;
  std::memcpy(a, g->covariance, 8 * static_cast<size_t>(tri(mm)));
  for (int j = 0; j < mm; ++j) a[tri(mm) + j] = g->estimates[j];
  a[tri(mm) + mm] = 0.0;
  auto *status = static_cast<char *>(zlev_alloc(mm + 2));
  int *pivots = static_cast<int *>(zlev_alloc(4LL * mm + 4));
  if (status == nullptr || pivots == nullptr) {
    dsup_free(status);
    dsup_free(pivots);
    return kOutOfMemory;
  }
  int n = 0;
  for (int k = g->first; k < mm; ++k)
    if (marks[k] != 0) pivots[n++] = k;
  const int df = sweepRange(a, mm + 1, pivots, n, g->scale, kClean, status, g->work);
  const double chi = -a[tri(mm) + mm];
  // The corner of the work matrix is left holding the positive statistic for the caller as well.
  a[tri(mm) + mm] = chi;
  out[0] = chi;
  out[1] = zpgx2(chi, df);
  out[2] = df;
  dsup_free(status);
  dsup_free(pivots);
  return 0;
}
