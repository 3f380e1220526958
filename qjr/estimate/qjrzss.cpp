// Type 3 estimable functions of one effect from the Hermite form: elimination of the columns of the
// effects that do not contain it, then orthogonalisation against the functions of the effects that
// do, spread over worker threads when the model has at least 300 columns.
#include <cmath>
#include <cstring>

#include "qjr/estimate/qjrtype3.h"
#include "qjr/estimate/zlevint.h"
#include "subs/ztree.h"

namespace {
constexpr int kPuddleSet = 172, kPuddleNumber = 600;

int columnsOf(const ZlevModel *m) { return m->total_columns; }
bool hasIntercept(const ZlevModel *m) { return !(m->flags & ZLEV_NOINT); }

// One block of the threaded step: the rows it updates against pivot row k.
struct OrthoBlock {
  // A block borrows its pointers. The pivot row is shared by the blocks of one step, and rows
  // points to its own stretch of the list of active rows, so no two blocks write the same row.
  QjrType3Request *request;
  const double *pivot;
  double d;
  double zeta;
  const int32_t *rows;
  int32_t count;
};

// Removes from row its projection on pivot, with d the pivot's squared length. For pivot (1, 1)
// and row (3, 1), d is 2 and c is 2, leaving (1, -1). A coefficient within zeta leaves the row
// untouched.
void updateRow(double *row, const double *pivot, int p, double d, double zeta) {
  const double c = rzzinner(pivot, row, p) / d;
  if (std::fabs(c) > zeta) rzzvaxpy(row, row, pivot, p, -c);
}

void orthoblock(OrthoBlock *b) {
  const int p = columnsOf(b->request->model);
  for (int i = 0; i < b->count; ++i) updateRow(b->request->row[b->rows[i]], b->pivot, p, b->d, b->zeta);
}

void orthocb(RzPuddle *, void *block) { orthoblock(static_cast<OrthoBlock *>(block)); }

// The puddle of the threaded step, or none (a failure falls back to one thread with a note).
bool orthopudi(QjrPuddle *pud, const QjrType3Request *r) {
  // False means the caller must work on one thread and has no puddle to take down.
  if (r->threads == nullptr || columnsOf(r->model) < r->threads->threshold) return false;
  if (zpudi(pud, r->threads->workers, QJR_PUD_RETURN, orthocb) == 0) return true;
  xpmlog(kPuddleSet, kPuddleNumber);
  return false;
}

void orthodispatch(QjrPuddle *pud, QjrType3Request *r, const double *pivot, double d, double zeta, int32_t *rows,
                   int count, OrthoBlock *blocks) {
  const int workers = r->threads->workers;
  // The last block takes the remainder: 303 rows on 4 workers give 75, 75, 75 and 78.
  const int size = count / workers;
  for (int w = 0; w < workers; ++w) {
    blocks[w] = OrthoBlock{r, pivot, d, zeta, rows + w * size, w == workers - 1 ? count - w * size : size};
    zpudenq(pud, &blocks[w]);
  }
  // The wait is essential: the next pivot may be a row still being updated, and the blocks array
  // is reused for the next step.
  zpudwt(pud);
}

void orthopudt(QjrPuddle *pud, bool threaded) {
  if (threaded) zpudt(pud);
}

const ZlevEffect &effectOf(const QjrType3Request *r, int e) { return r->model->effects[e]; }
}  // namespace

// True when some entry reaches zeta in size; an empty vector counts as zero.
bool Zvec(const double *v, int n, double zeta) {
  for (int i = 0; i < n; ++i)
    if (std::fabs(v[i]) >= zeta) return true;
  return false;
}

int zlevefc(const ZlevEffect *a, const ZlevEffect *b) {
  if (a == b) return 0;
  // Interval inputs are compared position by position, so the same inputs in another order also
  // give 999.
  if (a->interval_count != b->interval_count ||
      (a->interval_count > 0 && std::memcmp(a->interval, b->interval, 4 * static_cast<size_t>(a->interval_count)) != 0))
    return 999;
  return zlstcmp(a->class_list, a->class_count, b->class_list, b->class_count, 4);
}

// Scales row k to 1 in column j, retires it and clears column j from the rows still active. The
// caller must pick an active row whose entry in j exceeds zeta. With j = 0, (2, 4) becomes (1, 2),
// and another row (3, 5) becomes (0, -1).
void Eliminate(int k, int j, QjrType3Request *r, int16_t *marks, int p, double zeta) {
  double *rk = r->row[k];
  const double pivot = rk[j];
  if (pivot != 1.0)
    for (int c = 0; c < p; ++c) rk[c] /= pivot;
  // Cleared before the loop so the row is not subtracted from itself. Its scaled values stay in
  // place, and Initialize copies them afterwards.
  marks[k] = 0;
  for (int l = 0; l < p; ++l) {
    if (!marks[l]) continue;
    double *rl = r->row[l];
    if (std::fabs(rl[j]) > zeta)
      rzzvaxpy(rl, rl, rk, p, -rl[j]);
    else if (rl[j] != 0.0)
      rl[j] = 0.0;
  }
}

// Leaves active only rows free of the effects that neither are f nor contain it, and moves rows so
// that f's own positions are filled where possible. It needs fresh working rows and marks, as both
// are changed.
void Initialize(QjrType3Request *r, int f) {
  const ZlevModel *m = r->model;
  const int p = columnsOf(m);
  int16_t *marks = r->basis->marks;
  const double zeta = r->basis->tolerance;
  int start = 0;
  if (hasIntercept(m)) {
    if (f != 0) marks[0] = 0;
    start = 1;
  }
  for (int i = start; i < m->effect_count; ++i) {
    // The argument order matters: 1 means effect i contains f. Other results, including 999, lead
    // to elimination.
    if (i == f || zlevefc(&effectOf(r, i), &effectOf(r, f)) == 1) continue;
    const ZlevEffect &e = effectOf(r, i);
    for (int j = e.first_column; j < e.first_column + e.column_count; ++j)
      for (int k = 0; k < p; ++k)
        if (marks[k] && std::fabs(r->row[k][j]) > zeta) {
          Eliminate(k, j, r, marks, p, zeta);
          // One pivot per column is enough, since Eliminate has just cleared the column from the
          // remaining active rows.
          break;
        }
  }
  const ZlevEffect &F = effectOf(r, f);
  const int lo = F.first_column, hi = F.first_column + F.column_count;
  // zlevss collects only rows numbered like f's columns. Where such a row is inactive, an active
  // row from outside that range with a nonzero entry in the column is scaled, cleared from the
  // others and moved there.
  for (int c = lo; c < hi; ++c) {
    if (marks[c]) continue;
    int found = -1;
    for (int k = 0; k < lo && found < 0; ++k)
      if (marks[k] && std::fabs(r->row[k][c]) > zeta) found = k;
    for (int k = hi; k < p && found < 0; ++k)
      if (marks[k] && std::fabs(r->row[k][c]) > zeta) found = k;
    if (found < 0) continue;
    Eliminate(found, c, r, marks, p, zeta);
    std::memcpy(r->row[c], r->row[found], 8 * static_cast<size_t>(p));
    marks[c] = 1;
  }
  // Rows reduced to nothing must not be counted as hypothesis rows.
  for (int k = 0; k < p; ++k)
    if (marks[k] && !Zvec(r->row[k], p, zeta)) marks[k] = 0;
}

// Takes the active rows outside f's columns one at a time as pivot and removes their direction
// from the rows still active. Later pivots are thus already orthogonal to earlier ones, and f's
// rows end up orthogonal to the whole set.
void Orthogonalize(QjrType3Request *r, int f) {
  const int p = columnsOf(r->model);
  int16_t *marks = r->basis->marks;
  const double zeta = r->basis->tolerance;
  const ZlevEffect &F = effectOf(r, f);
  const int lo = F.first_column, hi = F.first_column + F.column_count;
  QjrPuddle pud{};
  const bool threaded = orthopudi(&pud, r);
  int32_t *active = nullptr;
  OrthoBlock *blocks = nullptr;
  if (threaded) {
    active = static_cast<int32_t *>(zlev_alloc(4LL * p + 4));
    blocks = static_cast<OrthoBlock *>(zlev_alloc(static_cast<int64_t>(sizeof(OrthoBlock)) * r->threads->workers));
  }
  for (int k = 0; k < p; ++k) {
    if (!marks[k] || (k >= lo && k < hi)) continue;
    marks[k] = 0;
    const double *rk = r->row[k];
    const double d = rzzinner(rk, rk, p);
    // A row of almost no length gives no direction and would be divided by in updateRow.
    if (d <= zeta) continue;
    int count = 0;
    // If either array could not be allocated, count stays 0 and the sequential branch does the
    // work.
    if (threaded && active != nullptr && blocks != nullptr)
      for (int l = 0; l < p; ++l)
        if (marks[l]) active[count++] = l;
    // The test is on active rows, not columns. One row retires per step, so a large model can
    // start threaded and finish sequentially.
    if (count >= QJR_T3_ROW_THRESHOLD) {
      orthodispatch(&pud, r, rk, d, zeta, active, count, blocks);
    } else {
      for (int l = 0; l < p; ++l)
        if (marks[l]) updateRow(r->row[l], rk, p, d, zeta);
    }
  }
  orthopudt(&pud, threaded);
  dsup_free(active);
  dsup_free(blocks);
}

int zss(int code, QjrType3Request *r, int f) {
  if (code == 0) Initialize(r, f);
  if (code == 3) Orthogonalize(r, f);
  return 0;
}

// Returns the rows in pool memory, so they live as long as the pool. The working rows and marks in
// the basis are consumed. Null stands for an unsupported request as well as for failed allocation.
QjrHypothesis *zlevss(int request, int f, QjrType3Basis *basis, VekPool *pool) {
  if (request != 3) return nullptr;
  ZlevModel *m = basis->model;
  const int p = columnsOf(m);
  QjrType3Request r{};
  r.basis = basis;
  r.model = m;
  r.row = static_cast<double **>(zlev_alloc(8LL * p + 8));
  if (r.row == nullptr) return nullptr;
  for (int k = 0; k < p; ++k) r.row[k] = basis->rows + static_cast<int64_t>(k) * p;
  int threads = 0, count = 0;
  zquerythreads(&threads, &count);
  // Lives on this stack frame; the request that points to it is not used after the return.
  QjrThreads descriptor{count, QJR_T3_ROW_THRESHOLD};
  if (threads && count > 1) r.threads = &descriptor;
  // Order matters: the orthogonalisation works on the rows and marks that step 0 leaves.
  zss(0, &r, f);
  zss(3, &r, f);
  const ZlevEffect &F = m->effects[f];
  int w = 0;
  for (int k = F.first_column; k < F.first_column + F.column_count; ++k) w += basis->marks[k] != 0;
  auto *h = static_cast<QjrHypothesis *>(zlev_pool_alloc(pool, sizeof(QjrHypothesis)));
  if (h != nullptr) {
    h->model = m;
    h->rows = w;
    h->l = static_cast<double *>(zlev_pool_alloc(pool, 8LL * w * p + 8));
    if (h->l == nullptr) h = nullptr;
  }
  // Packs the active rows together, i advancing only on a marked row: marks 1, 0, 1 fill rows 0
  // and 1 of l.
  for (int k = F.first_column, i = 0; h != nullptr && k < F.first_column + F.column_count; ++k)
    if (basis->marks[k]) std::memcpy(h->l + static_cast<int64_t>(i++) * p, r.row[k], 8 * static_cast<size_t>(p));
  dsup_free(r.row);
  return h;
}
