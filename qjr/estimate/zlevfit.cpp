// The design's own least-squares service: one pass for the cross-products of the design columns
// and the responses, then the sweep, estimates, error and total SSCP, a triangular factor and tests
// of linear hypotheses, each computed once and kept in a cache of the data source's pool.
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/zlev.h"
#include "qjr/estimate/zlevint.h"
#include "subs/zsubs.h"

namespace {
// Serves every fit quantity of a design on request and keeps the results in a linked list on the
// design. zlevfit is the entry point; the makers it calls come from function pointers set by
// zlevfx, and they call zlevfit again for what they build on. So a request for estimates leads to
// the swept matrix, which leads to the cross-products and the one pass over the data. Symmetric
// matrices are packed lower triangles with the design columns first and the responses after them.
// Returned pointers belong to the cache and end with ZLEV_FIT_FREE or when a result of that kind
// is replaced.
constexpr double kSweepTolerance = 1e-8;
constexpr double kCholeskyFactor = 1.110223024625157e-16 * 10000000.0;
constexpr double kPivotCap = 0.0001;
constexpr double kPivotRelative = 1.110223e-9;
constexpr double kTestRelative = 1e-12;

// One entry per kind. An entry may outlive its result: after FreeStuffData the result is null,
// which cached treats as not yet computed.
struct CacheEntry {
  int32_t kind;
  void *result;
  CacheEntry *next;
};

// Size of a packed triangle of order n and also the start of row n. Element (i, j) with j <= i is
// at tri(i) + j, so (3, 1) is at 6 + 1 = 7.
inline int64_t tri(int64_t n) { return n * (n + 1) / 2; }

VekPool *poolOf(ZlevDesign *d) { return d->source->pool; }
void *block(ZlevDesign *d, int64_t bytes) { return zlev_pool_alloc(poolOf(d), bytes); }
void release(ZlevDesign *d, void *p) {
  if (p != nullptr) vmfree_handler(poolOf(d), p, -1, 4);
}

int fitColumns(ZlevDesign *d) {
  if (d->fit.permutation == nullptr) return d->model->total_columns;
  int p = 0;
  for (int j = 0; j < d->model->total_columns; ++j)
    if (d->fit.permutation[j] > p) p = d->fit.permutation[j];
  return p;
}

// Finds an entry even if its result is null, so callers that need the value must test both.
CacheEntry *findEntry(ZlevDesign *d, int kind) {
  for (auto *e = static_cast<CacheEntry *>(d->fit.cache); e != nullptr; e = e->next)
    if (e->kind == kind) return e;
  return nullptr;
}

void freeResult(ZlevDesign *d, CacheEntry *e) { FreeStuffData(d->source, e); }

// Stores a result under its kind (an older result of that kind is freed); the result, or null.
void *store(ZlevDesign *d, int kind, void *result) {
  CacheEntry *e = findEntry(d, kind);
  if (e == nullptr) {
    e = static_cast<CacheEntry *>(block(d, sizeof(CacheEntry)));
    if (e == nullptr) return nullptr;
    e->kind = kind;
    e->next = static_cast<CacheEntry *>(d->fit.cache);
    // New entries go to the head of the list; the order carries no meaning, since lookups go by
    // kind.
    d->fit.cache = e;
  } else if (e->result != result) {
    // Skipped when the same pointer is stored again, as freeing it would leave the entry with a
    // dead result.
    freeResult(d, e);
  }
  e->result = result;
  return result;
}

void *cached(ZlevDesign *d, int kind, ZlevFitRoutine make) {
  CacheEntry *e = findEntry(d, kind);
  if (e != nullptr && e->result != nullptr) return e->result;
  // The maker may add entries of its own through zlevfit, for example the swept matrix while the
  // estimates are made, so store searches the list afresh afterwards.
  void *r = make(d);
  return r == nullptr ? nullptr : store(d, kind, r);
}

void freeAll(ZlevDesign *d) {
  auto *e = static_cast<CacheEntry *>(d->fit.cache);
  while (e != nullptr) {
    // The link is read first because the entry itself is released two lines further down.
    CacheEntry *next = e->next;
    freeResult(d, e);
    release(d, e);
    e = next;
  }
  d->fit.cache = nullptr;
}

// One row of the observed-cell design: each effect's one nonzero column, mapped through the
// permutation when there is one (a negative position leaves the effect out).
void addCellRow(ZlevDesign *d, double *a, int p, const double *y, double w, bool permuted) {
  ZlevModel *m = d->model;
  // An effect with first_column 1 whose class inputs select cell 2 has its value in column 3. An
  // effect without class inputs has just its first column.
  auto column = [&](int e) -> int64_t {
    const int64_t c = m->effects[e].first_column + (m->effects[e].class_count ? m->effect_values[e].cell : 0);
    return permuted ? d->fit.permutation[c] : c;
  };
  const int ny = d->fit.response_count;
  for (int i = 0; i < m->effect_count; ++i) {
    const int64_t ci = column(i);
    if (ci < 0) continue;
    // Each pair of effects is visited once. Under a permutation cj can exceed ci, so the position
    // comes from zisub and not from a plain row start plus column.
    for (int j = 0; j <= i; ++j) {
      const int64_t cj = column(j);
      if (cj >= 0) a[zisub(ci, cj)] += w * m->effect_values[i].value * m->effect_values[j].value;
    }
  }
  // Responses take the rows from p on, first their products with the design columns, then those
  // among themselves.
  for (int r = 0; r < ny; ++r) {
    for (int j = 0; j < m->effect_count; ++j) {
      const int64_t cj = column(j);
      if (cj >= 0) a[zisub(p + r, cj)] += w * y[r] * m->effect_values[j].value;
    }
    for (int s = 0; s <= r; ++s) a[zisub(p + r, p + s)] += w * y[r] * y[s];
  }
}

// The swept copy of the cross-products (or the cached matrix itself with flag bit 1), with the
// sweep record of the pivots that did not sweep.
void *sweptMatrix(ZlevDesign *d, ZlevSweepRecord **record) {
  auto *xpx = static_cast<double *>(zlevfit(d, ZLEV_FIT_XPX, 0, nullptr));
  if (xpx == nullptr) return nullptr;
  const int p = fitColumns(d), n = p + d->fit.response_count;
  double *a = xpx;
  if (!(d->fit.flags & 1)) {
    a = static_cast<double *>(block(d, 8 * tri(n)));
    if (a == nullptr) return nullptr;
    std::memcpy(a, xpx, 8 * static_cast<size_t>(tri(n)));
  }
  auto *rec = static_cast<ZlevSweepRecord *>(block(d, sizeof(ZlevSweepRecord)));
  auto *states = static_cast<char *>(block(d, n + 1));
  // Shared buffer: the first p places hold the pivot tolerances, the rest is scratch for zsweep.
  // With p = 3 the scratch starts at work[3].
  auto *work = static_cast<double *>(block(d, 8LL * (p + n + 1)));
  if (rec == nullptr || states == nullptr || work == nullptr) return nullptr;
  // Entries at or below the tolerance are never written by zlevswp, so the array must start
  // zeroed. The added bytes keep the request above zero when p is 0.
  rec->dependency = static_cast<double *>(block(d, 8LL * p * p + 8));
  rec->swept = static_cast<int16_t *>(block(d, 2LL * p + 2));
  rec->tolerance = kSweepTolerance;
  rec->columns = p;
  if (rec->dependency == nullptr || rec->swept == nullptr) return nullptr;
  std::memset(states, '0', static_cast<size_t>(n));
  // Tolerances from the diagonal before any pivot is swept.
  for (int i = 0; i < p; ++i) work[i] = std::fmin(kPivotCap, kPivotRelative * a[tri(i) + i]);
  // Just the p design pivots are swept, but over all n rows, which turns the response rows into
  // estimates and the response block into residual products. A starting diagonal of 1000 gives a
  // tolerance of about 1.11e-6; one of 1e6 would give 1.11e-3 and is capped at 1e-4.
  for (int i = 0; i < p; ++i) {
    const double tol = work[i];
    rec->swept[i] = static_cast<int16_t>(zlevswp(a, i, n, states, work + p, tol, rec));
  }
  release(d, states);
  release(d, work);
  *record = rec;
  return a;
}
}  // namespace

// Sweeps pivot k and returns 1, or returns 0 when zsweep refused it. A refused column is recorded
// and then cleared, so it adds nothing to later pivots and its estimate is zero. The record is
// optional.
int zlevswp(double *a, int k, int n, char *states, double *work, double tol, ZlevSweepRecord *rec) {
  zsweep(a, k, n, states, work, tol);
  if (states[k] == '1') {
    if (rec != nullptr) rec->dependency[static_cast<int64_t>(k) * rec->columns + k] = 1.0;
    return 1;
  }
  if (rec != nullptr) {
    // The pivot's dependency on the columns swept before it: the row of a packed p x p array.
    for (int j = 0; j < k; ++j) {
      // Read before the clearing below, which wipes these coefficients from the matrix.
      const double v = a[tri(k) + j];
      if (std::fabs(v) > tol) rec->dependency[static_cast<int64_t>(k) * rec->columns + j] = v;
    }
  }
  for (int j = 0; j <= k; ++j) a[tri(k) + j] = 0.0;
  for (int i = k + 1; i < n; ++i) a[tri(i) + k] = 0.0;
  return 0;
}

// Inverts a packed lower triangle in place. For rows (2) and (6, 3) the first pivot leaves 0.5 and
// 3, and the second turns them into 0.5, -1 and 1/3. The work array needs n places.
void invlo(double *l, int n, double *work, double tol) {
  for (int i = 0; i < n; ++i) {
    const double m = l[tri(i) + i];
    // Written as a negated comparison so that a NaN pivot is treated like a too small one: its
    // column below the diagonal is cleared and the pivot is passed over.
    if (!(std::fabs(m) > tol)) {
      for (int k = i + 1; k < n; ++k) l[tri(k) + i] = 0.0;
      continue;
    }
    for (int j = 0; j <= i; ++j) work[j] = l[tri(i) + j];
    // The rows below take their share of row i before that row is scaled, since they need its
    // unscaled values.
    for (int k = i + 1; k < n; ++k) {
      const double lki = l[tri(k) + i];
      if (lki == 0.0) continue;
      for (int j = 0; j < i; ++j) l[tri(k) + j] -= lki * work[j] / m;
    }
    for (int j = 0; j < i; ++j) l[tri(i) + j] *= -1.0 / m;
    l[tri(i) + i] = 1.0 / m;
    for (int k = i + 1; k < n; ++k) l[tri(k) + i] /= m;
  }
}

// Frees a result but leaves its entry in the list with a null result. Sweep records and test
// results own further blocks, which have to go before the structure that points to them.
void FreeStuffData(QjrDataSource *src, void *entry) {
  auto *e = static_cast<CacheEntry *>(entry);
  auto release = [src](void *p) {
    if (p != nullptr) vmfree_handler(src->pool, p, -1, 4);
  };
  if (e->kind == ZLEV_FIT_SWEEP_RECORD && e->result != nullptr) {
    auto *rec = static_cast<ZlevSweepRecord *>(e->result);
    release(rec->dependency);
    release(rec->swept);
  }
  if (e->kind == ZLEV_FIT_TEST && e->result != nullptr) {
    auto *t = static_cast<ZlevTestResult *>(e->result);
    release(t->ss);
    release(t->lb);
    release(t->v);
  }
  release(e->result);
  e->result = nullptr;
}

void XpX1Nonsing(ZlevDesign *d, ZlevFit *fit, ZlevModel *m, double *row, double *a, double w) {
  // Builds the full design row, then puts the responses behind it, so that one call to zscp adds
  // all products at once. Its return value is what counts the row.
  zlevrgx(d, nullptr, nullptr, row);
  std::memcpy(row + m->total_columns, fit->responses, 8 * static_cast<size_t>(fit->response_count));
  d->rows += zscp(row, fitColumns(d) + fit->response_count, w, a);
}

void XpX1Perm(ZlevDesign *d, ZlevFit *fit, ZlevModel *, double *, double *a, double w) {
  addCellRow(d, a, fitColumns(d), fit->responses, w, true);
  ++d->rows;
}

void XpX1Noperm(ZlevDesign *d, ZlevFit *fit, ZlevModel *, double *, double *a, double w) {
  addCellRow(d, a, fitColumns(d), fit->responses, w, false);
  ++d->rows;
}

// Makes the single pass over the data. Sums are added straight into the new block, so it must come
// zeroed from the pool.
void *GetXpX(ZlevDesign *d) {
  const int p = fitColumns(d), ny = d->fit.response_count, n = p + ny;
  ZlevModel *m = d->model;
  auto *a = static_cast<double *>(block(d, 8 * tri(n)));
  auto *row = static_cast<double *>(block(d, 8LL * (m->total_columns + ny + 1)));
  if (a == nullptr || row == nullptr) {
    release(d, a);
    release(d, row);
    return nullptr;
  }
  d->rows = 0;
  d->rewind(d);
  while (d->next(d) != 0) {
    double w = 1.0;
    // A row without a usable weight or response is passed over and not counted in d->rows. The
    // weight starts at 1 for each row.
    if (!d->fit.get_w(d, &w) || !d->fit.get_y(d, d->fit.responses)) continue;
    if (m->flags & ZLEV_PARAMETERISED)
      XpX1Nonsing(d, &d->fit, m, row, a, w);
    else if (d->fit.permutation != nullptr)
      XpX1Perm(d, &d->fit, m, row, a, w);
    else
      XpX1Noperm(d, &d->fit, m, row, a, w);
  }
  release(d, row);
  return a;
}

// Factors a copy, so the cached cross-products stay as they are for other requests.
void *GetR(ZlevDesign *d) {
  auto *xpx = static_cast<double *>(zlevfit(d, ZLEV_FIT_XPX, 0, nullptr));
  if (xpx == nullptr) return nullptr;
  const int p = fitColumns(d), n = p + d->fit.response_count;
  auto *r = static_cast<double *>(block(d, 8 * tri(n)));
  if (r == nullptr) return nullptr;
  std::memcpy(r, xpx, 8 * static_cast<size_t>(tri(n)));
  // The tolerance comes from the untouched matrix because r changes with every pivot. A diagonal
  // of 1000 gives about 1.11e-6. Only design columns serve as pivots.
  for (int i = 0; i < p; ++i) zchol(i, r, xpx[tri(i) + i] * kCholeskyFactor);
  return r;
}

void *GetBeta(ZlevDesign *d) {
  auto *s = static_cast<double *>(zlevfit(d, ZLEV_FIT_SWEPT, 0, nullptr));
  if (s == nullptr) return nullptr;
  const int p = fitColumns(d), ny = d->fit.response_count;
  auto *b = static_cast<double *>(block(d, 8LL * p * ny + 8));
  if (b == nullptr) return nullptr;
  // After the sweep, row p + r begins with the p estimates of response r. With p = 3, response 1
  // starts at tri(4) = 10 and goes to b[3] to b[5].
  for (int r = 0; r < ny; ++r) std::memcpy(b + static_cast<int64_t>(r) * p, s + tri(p + r), 8 * static_cast<size_t>(p));
  return b;
}

namespace {
// The ny x ny packed block at rows and columns p.. of a packed matrix of order p + ny.
void *responseBlock(ZlevDesign *d, const double *a) {
  // Passes on a failure of the request that produced the matrix, so GetSSE and GetSST need no
  // check of their own.
  if (a == nullptr) return nullptr;
  const int p = fitColumns(d), ny = d->fit.response_count;
  auto *out = static_cast<double *>(block(d, 8 * tri(ny) + 8));
  if (out == nullptr) return nullptr;
  // With p = 3, element (1, 0) of the block is read from tri(4) + 3 = 13.
  for (int r = 0; r < ny; ++r)
    for (int s = 0; s <= r; ++s) out[tri(r) + s] = a[tri(p + r) + p + s];
  return out;
}
}  // namespace

void *GetSSE(ZlevDesign *d) { return responseBlock(d, static_cast<double *>(zlevfit(d, ZLEV_FIT_SWEPT, 0, nullptr))); }

// Taken before any sweep, so these are plain weighted products of the responses, not corrected for
// a mean.
void *GetSST(ZlevDesign *d) { return responseBlock(d, static_cast<double *>(zlevfit(d, ZLEV_FIT_XPX, 0, nullptr))); }

// Tests the m rows of l, each p long, against the estimates. A negative response index means all
// responses together. The letters choose what the result keeps: d the rank, e the estimates of the
// rows, v their matrix, s the sums of squares.
void *Test(ZlevDesign *d, const double *l, int m, int response, const char *letters) {
  auto *s = static_cast<double *>(zlevfit(d, ZLEV_FIT_SWEPT, 0, nullptr));
  auto *beta = static_cast<double *>(zlevfit(d, ZLEV_FIT_BETA, 0, nullptr));
  auto *t = static_cast<ZlevTestResult *>(block(d, sizeof(ZlevTestResult)));
  if (s == nullptr || beta == nullptr || t == nullptr || m < 1) return nullptr;
  const int p = fitColumns(d), ny = d->fit.response_count;
  const int r0 = response < 0 ? 0 : response, nr = response < 0 ? ny : 1;
  auto *v = static_cast<double *>(block(d, 8 * tri(m)));
  auto *states = static_cast<char *>(block(d, m + 1));
  auto *work = static_cast<double *>(block(d, 8LL * m));
  auto *lb = static_cast<double *>(block(d, 8LL * m * nr));
  if (v == nullptr || states == nullptr || work == nullptr || lb == nullptr) return nullptr;
  zqform(l, m, p, s, v);
  // Copied now because the sweep below overwrites v with its inverse.
  if (std::strchr(letters, 'v') != nullptr) {
    t->v = static_cast<double *>(block(d, 8 * tri(m)));
    if (t->v != nullptr) std::memcpy(t->v, v, 8 * static_cast<size_t>(tri(m)));
  }
  std::memset(states, '0', static_cast<size_t>(m));
  int rank = 0;
  for (int i = 0; i < m; ++i) {
    zsweep(v, i, m, states, work, kTestRelative * std::fabs(v[tri(i) + i]));
    // The rank is the number of pivots that swept; a hypothesis row that depends on earlier ones
    // does not add to it.
    rank += states[i] == '1';
  }
  for (int r = 0; r < nr; ++r)
    for (int i = 0; i < m; ++i)
      lb[static_cast<int64_t>(r) * m + i] = zinner(l + static_cast<int64_t>(i) * p, beta + static_cast<int64_t>(r0 + r) * p, p);
  if (std::strchr(letters, 'd') != nullptr) t->rank = rank;
  if (std::strchr(letters, 'e') != nullptr || std::strchr(letters, 'v') != nullptr) t->count = static_cast<int64_t>(m) * nr;
  if (std::strchr(letters, 's') != nullptr) {
    // (Lb)' V- (Lb) over the swept pivots of V.
    t->ss = static_cast<double *>(block(d, 8 * tri(nr)));
    // One packed triangle over the tested responses. With a single row, an estimate of 4 and V of
    // 2, the swept v is 0.5 and the result is 4 * 0.5 * 4 = 8.
    for (int a = 0; t->ss != nullptr && a < nr; ++a)
      for (int b = 0; b <= a; ++b) {
        double q = 0.0;
        for (int i = 0; i < m; ++i)
          for (int j = 0; j < m; ++j)
            if (states[i] == '1' && states[j] == '1')
              q += lb[static_cast<int64_t>(a) * m + i] * v[zisub(i, j)] * lb[static_cast<int64_t>(b) * m + j];
        t->ss[tri(a) + b] = q;
      }
  }
  // Ownership of lb passes to the result when it was asked for, and FreeStuffData frees it later;
  // otherwise it is released here.
  if (std::strchr(letters, 'e') != nullptr) {
    t->lb = lb;
  } else {
    release(d, lb);
  }
  release(d, v);
  release(d, states);
  release(d, work);
  return t;
}

int zlevfx(ZlevFit *fit) {
  // Drops the list without freeing it, so a design that already has cached results needs
  // ZLEV_FIT_FREE first.
  fit->cache = nullptr;
  // zlevfit calls the makers through these pointers, so one replaced after this call takes effect
  // for results not yet cached.
  fit->xpx = GetXpX;
  fit->r = GetR;
  fit->beta = GetBeta;
  fit->sse = GetSSE;
  fit->sst = GetSST;
  fit->test = Test;
  return 0;
}

// The meaning of a and b depends on the request: a is a response index for estimates and tests and
// a kind for ZLEV_FIT_STORE; b is the hypothesis matrix or the block to store. Null reports
// failure, except for ZLEV_FIT_FREE, which returns nothing else.
void *zlevfit(ZlevDesign *d, int request, int64_t a, void *b, ...) {
  ZlevFit &f = d->fit;
  const int p = fitColumns(d);
  f.fit_columns = p;
  switch (request) {
    case ZLEV_FIT_XPX: return cached(d, ZLEV_FIT_XPX, f.xpx);
    case ZLEV_FIT_SWEPT:
    case ZLEV_FIT_SWEEP_RECORD: {
      // The swept matrix and its record come from one computation and are stored together, so the
      // matrix entry decides for both requests.
      CacheEntry *e = findEntry(d, ZLEV_FIT_SWEPT);
      if (e == nullptr || e->result == nullptr) {
        ZlevSweepRecord *rec = nullptr;
        void *s = sweptMatrix(d, &rec);
        if (s == nullptr || store(d, ZLEV_FIT_SWEPT, s) == nullptr || store(d, ZLEV_FIT_SWEEP_RECORD, rec) == nullptr) return nullptr;
      }
      return findEntry(d, request)->result;
    }
    case ZLEV_FIT_BETA: {
      auto *beta = static_cast<double *>(cached(d, ZLEV_FIT_BETA, f.beta));
      // Points at the estimates of response a inside the cached block: with p = 4 and a = 2 that
      // is 8 values in.
      return beta == nullptr ? nullptr : beta + a * p;
    }
    case ZLEV_FIT_FREE: freeAll(d); return nullptr;
    case ZLEV_FIT_FACTOR: return cached(d, ZLEV_FIT_FACTOR, f.r);
    case ZLEV_FIT_SSE:
    case ZLEV_FIT_SST: {
      auto *r = static_cast<double *>(cached(d, request, request == ZLEV_FIT_SSE ? f.sse : f.sst));
      return r == nullptr ? nullptr : r + a * p;
    }
    // Total minus error, element by element. Unlike the other matrices it is computed anew on
    // every request, and storing it frees the previous one, so an earlier pointer ends here.
    case ZLEV_FIT_SSM: {
      auto *sse = static_cast<double *>(cached(d, ZLEV_FIT_SSE, f.sse));
      auto *sst = static_cast<double *>(cached(d, ZLEV_FIT_SST, f.sst));
      const int64_t n = tri(f.response_count);
      auto *ssm = static_cast<double *>(block(d, 8 * n + 8));
      if (sse == nullptr || sst == nullptr || ssm == nullptr) return nullptr;
      for (int64_t i = 0; i < n; ++i) ssm[i] = sst[i] - sse[i];
      return store(d, ZLEV_FIT_SSM, ssm);
    }
    // Not looked up in the cache, as each hypothesis differs. Storing the new result frees the
    // last one, so a caller comparing two tests must copy the first.
    case ZLEV_FIT_TEST: {
      va_list ap;
      va_start(ap, b);
      // The variable arguments must be an int row count followed by the letters; another type or
      // order would be undefined behaviour.
      const int m = va_arg(ap, int);
      const char *letters = va_arg(ap, const char *);
      va_end(ap);
      void *t = f.test(d, static_cast<const double *>(b), m, static_cast<int>(a), letters);
      return t == nullptr ? nullptr : store(d, ZLEV_FIT_TEST, t);
    }
    // The cache takes ownership: the block must come from the source's pool, because it is later
    // released to that pool.
    case ZLEV_FIT_STORE: return store(d, static_cast<int>(a), b);
    default: return nullptr;  // 5 (only outlined, no client) and 11
  }
}
