// Threads of the regression step.  The PERFORMANCE statement decides whether binary likelihood
// fits of large groups run on worker threads: before each fit the group's rows, already turned
// into the fit's standardised design vectors, are dealt page by page over one paged file per
// thread; every evaluation of the objective then lets each worker read its own file into its own
// objective, gradient and Hessian, and the results are added in thread order.  Nothing is shared
// for writing and nothing is locked.
#define DSUP_MODULE "qjrthr"
#include "qjr/control/qjrthr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsup/vekrz.h"
#include "qjr/control/qjrctx.h"
#include "qjr/control/qjrtab.h"
#include "qjr/estimate/qjrlik.h"

namespace {
// The number of the message set behind this module's texts: wkread fetches table labels and titles
// from it, and xpmlog writes its notes from it.
constexpr int kSet = 675;
// The allocation flag for a request that may come back null. Code that passes it has to test the
// result.
constexpr uint32_t kMayFail = 0x2000;
constexpr int32_t kMostThreads = 1024;

// The number of entries before row i of a lower triangle stored row by row, so entry (a, b) with b
// <= a sits at tri(a) + b. tri(3) is 6, which is also the full size for three columns.
inline int64_t tri(int64_t i) { return i * (i + 1) / 2; }

RzKernel *kernel() { return rz_kernel(Exported_RZHandle); }

// Reads a numeric option as a whole count. A missing value gives `absent`, a negative one gives 0,
// and a fraction is cut, so 2.7 becomes 2. The upper bound is applied before the cast because
// converting a double beyond the int64 range is undefined.
int64_t slotCount(const VekStmtRecord *s, int k, int64_t absent) {
  const double v = qjr_number(s, k, std::nan(""));
  if (std::isnan(v) || wzmis(v)) return absent;
  if (v < 0) return 0;
  return v > 9.0e15 ? int64_t{9000000000000000} : static_cast<int64_t>(v);
}

// A block of the per-thread pool that may be refused (null then).
void *threadBlock(QjrThreadState &t, int64_t bytes) {
  // Without a pool the request counts as refused, so callers need only the one null test.
  if (t.pool == nullptr) return nullptr;
  return vmalcp_handler(t.pool, bytes > 0 ? bytes : 8, kMayFail);
}

// ----- page layout --------------------------------------------------------------------------------
// Dense rows from byte 8: m values, the level, f*w and two work slots.  Sparse rows: counts and
// column positions from byte 4, values from byte 3*(S/8) (k values, then the same four doubles).
constexpr int64_t kDenseStart = 8;
// Three eighths of the page go to counts and positions: a page of 4096 bytes has its values from
// byte 1536. Writer and reader both compute this from the file's page size, so they must use the
// same S.
inline int64_t sparseStart(int64_t S) { return 3 * (S / 8); }

// Whether a row of m values (dense or with at most m values stored sparse) still fits after the
// positions given.
bool denseFits(int64_t S, int64_t at, int32_t m) { return S - at >= 8 * (int64_t{m} + 4); }
// Both areas have to hold the row: m positions and a count before sparseStart, and m + 4 doubles
// before the end of the page.
bool sparseFits(int64_t S, int64_t ints, int64_t doubles, int32_t m) {
  return ints + 4 * (int64_t{m} + 1) <= sparseStart(S) && S - doubles >= 8 * (int64_t{m} + 4);
}

// The smallest page that holds one row of m values, a multiple of 64 bytes so that the sparse
// values start on a multiple of 8.
int64_t onePage(int32_t m, bool sparse) {
  // With m = 3 a dense row takes 56 bytes after the 8 of the header, so one page is exactly 64
  // bytes.
  const auto up = [](int64_t b) { return (b + 63) / 64 * 64; };
  if (!sparse) return up(kDenseStart + 8 * (int64_t{m} + 4));
  // The sum of both areas is only a first guess, since the split at 3/8 can leave one of them
  // short. With m = 100 the guess is 1280, but only 800 bytes follow byte 480 and the row needs
  // 832; the loop goes on to 1344, where 840 follow byte 504.
  int64_t S = up(4 + 4 * (int64_t{m} + 1) + 8 * (int64_t{m} + 4));
  while (!sparseFits(S, 4, sparseStart(S), m)) S += 64;
  return S;
}

// ----- the per-thread files -----------------------------------------------------------------------
void releaseFiles(QjrThreadState &t) {
  // The files go first, then the extensions they were made from. The arrays stay for the next
  // group. Handles are nulled as they are released, so a second call does nothing more to them,
  // and firstCall makes the next qjrutfil load and create everything again.
  RzKernel *k = kernel();
  if (t.files != nullptr)
    for (int32_t i = 0; i < t.threadCount; ++i)
      if (t.files[i] != nullptr) {
        t.files[i]->routines->release(t.files[i]);
        t.files[i] = nullptr;
      }
  if (k != nullptr && t.iop != nullptr) k->extension_release(k, t.iop);
  if (k != nullptr && t.eutil != nullptr) k->extension_release(k, t.eutil);
  t.iop = nullptr;
  t.eutil = nullptr;
  t.threadFileCount = 0;
  t.firstCall = 1;
}

// The common way out of the file steps: an optional line for the log, all files released, and 1
// for the caller to return. Null is passed where a note has already been written.
int failed(QjrThreadState &t, const char *line) {
  if (line != nullptr) xebug("%s", line);
  releaseFiles(t);
  return 1;
}

// Write mode from the start, page size S, the buffer count; then open.
bool openForWriting(QjrThreadState &t, RzPagedFile *f, int64_t S) {
  // The chain stops at the first call that fails, and the file is opened only when size, mode and
  // buffers have been accepted.
  const RzPagedFileRoutines *r = f->routines;
  return r->set_page_size(f, S) == 0 && r->set_mode(f, RZ_IOP_WRITE[0], RZ_IOP_WRITE[1], RZ_IOP_WRITE[2]) == 0 &&
         r->set_buffers(f, t.bufferCount) == 0 && r->open(f) == 0;
}

// Loads the two toolkit extensions and makes one file per thread, leaving each open for writing. S
// is the least page size that holds one row, and a smaller requested or default size is raised to
// it. Files made before a failure are released by failed, which relies on the handle array having
// been zeroed.
int firstCall(QjrContext *ctx, int64_t S) {
  QjrThreadState &t = ctx->thr;
  RzKernel *k = kernel();
  void *ext = nullptr;
  if (k == nullptr || k->extension_load(k, U"rziop", 5, &ext) != 0) return failed(t, "rzExtensionLoad failed");
  t.iop = static_cast<RzIopExtension *>(ext);
  if (k->extension_load(k, U"rzeutil", 7, &ext) != 0) return failed(t, "rzExtensionLoad failed for rzeutil");
  t.eutil = static_cast<RzEutilExtension *>(ext);
  char folder[1024];
  const bool utilpath = t.eutil->option(t.eutil, "UTILPATH", folder, sizeof folder) == 0;
  for (int32_t i = 0; i < t.threadCount; ++i) {
    if (t.iop->file_new(t.iop, &t.files[i]) != 0) return failed(t, "rzPGetMemHandle failed");
    RzPagedFile *f = t.files[i];
    const int where = utilpath ? f->routines->set_directory(f, folder, static_cast<int>(std::strlen(folder)))
                               : f->routines->default_directory(f);
    RzPagedInfo info{};
    if (where != 0 || f->routines->info(f, &info) != 0) return failed(t, "rzPInfo failed");
    // The toolkit's own page size when no size was asked for.
    const int64_t size = t.pageSizeKb > 0 ? std::max(t.pageSizeKb * 1024, S) : std::max(info.default_page_size, S);
    if (f->routines->set_page_size(f, size) != 0) return failed(t, "rzPPSize failed");
    // The size is kept per file because tscp needs it to find where the sparse values of a page
    // start.
    t.pageSizes[i] = size;
    if (!openForWriting(t, f, size)) return failed(t, "rzPOpen failed");
  }
  // Cleared only when every file is open, since qjrutfil then takes the path that reuses the
  // files.
  t.firstCall = 0;
  return 0;
}

// ----- the worker ---------------------------------------------------------------------------------
struct WorkItem {
  // One item per worker. psscp owns the items and must keep them until all workers have finished,
  // because the worker writes its status back into its own item.
  QjrContext *ctx;
  int32_t mode;
  int32_t level;  // 2 Hessian, gradient and objective; 1 gradient and objective; 0 objective
  const double *x;
  int32_t thread;
  int32_t kind;
  int32_t status;  // nonzero when a page could not be read
};

inline double inner(const double *a, const double *b, int32_t n) {
  double s = 0.0;
  for (int32_t j = 0; j < n; ++j) s += a[j] * b[j];
  return s;
}

// Adds w times the outer product of v with itself to the packed triangle H.
void addOuter(double *H, const double *v, int32_t n, double w) { qjraddouter(H, v, n, w); }

// One row's contribution by kind: the objective and correct totals, and the two weight slots
// after the level and the factor (slot[0] the level, slot[1] f, slot[2] the Hessian weight,
// slot[3] the gradient weight).
void tcp0(double eta, double *slot, double *objective, double *correct, int mode) {
  // Level 0 is the event. Its loss is L, the other level's is L + eta, and d is the derivative of
  // that loss by eta. At eta = 0 both losses are log 2, about 0.693, and d is -0.5 or 0.5.
  const double y = slot[0], f = slot[1];
  double pi, q, L;
  qjrlogit3(eta, &pi, &q, &L);
  const bool event = y == 0.0;  // a level that is not a number is a non-event
  const double piece = event ? L : L + eta;
  const double d = event ? -q : pi;
  *objective += f * piece;
  // A row counts as correct when the level predicted at a cut of 0.5 is its own. A pi of exactly
  // 0.5 predicts the non-event.
  if ((pi > 0.5 ? 0 : 1) == (event ? 0 : 1)) *correct += f;
  // The weights already contain the frequency, so the later sums over the page must not multiply
  // by f again. Mode 1 uses pi * q, mode 2 the squared gradient, and any other mode leaves a
  // weight of 0.
  slot[3] = f * d;
  slot[2] = mode == 1 ? f * pi * q : mode == 2 ? 2.0 * f * d * d : 0.0;
}

void tcp1(const QjrLinkTable &link, double eta, double *slot, double *objective, double *correct, int mode,
          bool derivatives) {
  // The same contract as tcp0 for the other links, with loss and derivatives taken from the link
  // table. The piece number selects the level: -2 for level 0 and -1 for the rest.
  const double f = slot[1];
  const int piece = slot[0] == 0.0 ? -2 : -1;
  double l = 0.0, d[5] = {0, 0, 0, 0, 0};
  link.negLogLik(piece, &eta, nullptr, &l);
  *objective += f * l;
  // exp(-l) is the fitted probability of the row's own level. Exactly one half is not counted as
  // correct here, whichever level the row has.
  if (std::exp(-l) > 0.5) *correct += f;
  // When only the objective is wanted the derivatives are skipped; d stays zero and both weight
  // slots become 0.
  if (derivatives) link.derivatives(piece, &eta, nullptr, d);
  slot[3] = f * d[0];
  slot[2] = mode == 1 ? f * d[1] : mode == 2 ? 2.0 * f * d[0] * d[0] : 0.0;
}

// A stored row back on the raw scale of the inputs (the intercept column stays 1).
void toRaw(const QjrContext *ctx, double *row, int32_t m) {
  // The scale pairs cover the slopes only, hence the shift by `lead`. This undoes buildRow: with
  // the pair (10, 0.5) an input of 14 is stored as 2, and 2 / 0.5 + 10 gives 14 again.
  const int32_t lead = ctx->noIntercept ? 0 : 1;
  for (int32_t j = lead; j < m; ++j) {
    const double *pair = ctx->fitColumnScale + 2 * (j - lead);
    row[j] = row[j] / pair[1] + pair[0];
  }
}

// One worker's pass over its own file. It writes only to the arrays of thread t, the pages it has
// read and its status, which is why no lock is needed. Each row first yields eta, its loss and its
// two weights; gradient and Hessian then follow either row by row on the raw scale or in one sweep
// per page on the standardised scale.
void tscp(QjrContext *ctx, int mode, const double *x, int32_t t, int kind, int level, int32_t *status) {
  QjrThreadState &s = ctx->thr;
  const int32_t m = s.rowLength;
  // Null pointers switch the parts off: in mode 0 no Hessian is summed even if the caller asked
  // for level 2.
  double *H = level == 2 && mode != 0 ? s.hessians[t] : nullptr;
  double *g = level >= 1 ? s.gradients[t] : nullptr;
  double *dense = s.denseRows[t];
  RzPagedFile *file = s.files[t];
  RzPageRequest *req = &s.requests[t];
  const int64_t pages = s.pageCounts[t];
  const int64_t S = s.pageSizes[t];
  const bool raw = ctx->rawScaleParameters != 0;
  QjrLinkTable link{};
  if (kind == QJR_KIND_BINARY_LINK) qjrlinkset(ctx->modelCode, &link);
  // The totals are kept in locals and stored once at the end, so that threads do not write to
  // neighbouring array elements for every row.
  double objective = 0.0, correct = 0.0;
  for (int64_t pg = 1; pg <= pages; ++pg) {
    req->page = pg;
    req->address = nullptr;
    // A page that cannot be read ends this worker's loop. The partial totals are still stored, and
    // psscp must look at the status before they are used.
    if (file->routines->read_page(file, req, 0) != 0 || req->address == nullptr) {
      *status = 1;
      break;
    }
    char *page = static_cast<char *>(req->address);
    int32_t rows = 0;
    // The first four bytes of a page are its row count, written by qjrutfil just before the page
    // goes out.
    std::memcpy(&rows, page, 4);
    // Raw rows are summed at once because the buffer `dense` is overwritten by the next row.
    // Otherwise only the weights are left in the page, and v is not touched, so it may be null.
    auto rowStep = [&](const double *v, double *slot, double eta) {
      if (kind == QJR_KIND_BINARY_LOGIT) tcp0(eta, slot, &objective, &correct, mode);
      else if (kind == QJR_KIND_BINARY_LINK) tcp1(link, eta, slot, &objective, &correct, mode, level != 0);
      if (raw) {
        if (H != nullptr) addOuter(H, v, m, slot[2]);
        if (g != nullptr)
          for (int32_t j = 0; j < m; ++j) g[j] += slot[3] * v[j];
      }
    };
    if (!s.sparseRows) {
      auto *block = reinterpret_cast<double *>(page + kDenseStart);
      const int32_t stride = m + 4;
      for (int32_t r = 0; r < rows; ++r) {
        double *v = block + int64_t{r} * stride;
        if (raw) {
          // The conversion works on a copy, so the stored row keeps its standardised values.
          std::memcpy(dense, v, 8 * static_cast<size_t>(m));
          toRaw(ctx, dense, m);
          rowStep(dense, v + m, inner(dense, x, m));
        } else {
          rowStep(v, v + m, inner(v, x, m));
        }
      }
      if (!raw) {
        if (H != nullptr)
          for (int32_t r = 0; r < rows; ++r) addOuter(H, block + int64_t{r} * stride, m, block[int64_t{r} * stride + m + 2]);
        // The weights lie in the page behind each row, so one call forms the gradient of all its
        // rows; 3 is the slot of the gradient weight.
        if (g != nullptr) bvxay11(rows, g, block, m, stride, 3);
      }
    } else {
      const auto *ints = reinterpret_cast<const int32_t *>(page + 4);
      auto *values = reinterpret_cast<double *>(page + sparseStart(S));
      // The starts of both areas are kept because the Hessian and gradient sweeps walk the page
      // again after the loop has moved the pointers on.
      const int32_t *ints0 = ints;
      double *values0 = values;
      for (int32_t r = 0; r < rows; ++r) {
        const int32_t k = *ints;
        const int32_t *index = ints + 1;
        if (raw) {
          // The raw row has to be rebuilt in full: an entry left out of the file is a standardised
          // 0, which on the raw scale is the column's centre pair[0] and in general not 0.
          std::memset(dense, 0, 8 * static_cast<size_t>(m));
          for (int32_t j = 0; j < k; ++j) dense[index[j]] = values[j];
          toRaw(ctx, dense, m);
          rowStep(dense, values + k, inner(dense, x, m));
        } else {
          rowStep(nullptr, values + k, szinner(values, index, x, k));
        }
        // Rows have different lengths, so both pointers must advance by this row's own k; a slip
        // in one would misread all later rows of the page.
        ints += 1 + k;
        values += k + 4;
      }
      if (!raw) {
        if (H != nullptr) {
          const int32_t *iv = ints0;
          const double *vv = values0;
          for (int32_t r = 0; r < rows; ++r) {
            const int32_t k = *iv;
            const int32_t *index = iv + 1;
            const double w = vv[k + 2];
            if (w != 0.0)
              for (int32_t a = 0; a < k; ++a) {
                const double wa = w * vv[a];
                // Positions within a row ascend, as qjrutfil writes them, so index[b] <= index[a]
                // and the target stays in the lower triangle. For positions 0, 2, 5 the pair a =
                // 2, b = 1 goes to H[tri(5) + 2] = H[17].
                double *row = H + tri(index[a]);
                for (int32_t b = 0; b <= a; ++b) row[index[b]] += wa * vv[b];
              }
            iv += 1 + k;
            vv += k + 4;
          }
        }
        if (g != nullptr) bsvxay11(rows, values0, ints0, 3, g);
      }
    }
    // Only now may the page go back, since the sweeps above still read rows and weights from it.
    file->routines->release_page(file, req->address, 0);
  }
  s.objective[t] = objective;
  s.correct[t] = correct;
}

void tscpWrap(WorkItem *item) {
  tscp(item->ctx, item->mode, item->x, item->thread, item->kind, item->level, &item->status);
}

// Adapts the worker to the signature that the thread pool calls.
void tscpCallBack(RzPuddle *, void *item) { tscpWrap(static_cast<WorkItem *>(item)); }

// The column values of the current fit for one row, as the files store them.
void buildRow(const QjrContext *ctx, const double *slopes, double *out) {
  int32_t j0 = 0;
  if (!ctx->noIntercept) out[j0++] = 1.0;
  // keptColumn counts from 1, hence the - 1; the scale pairs are in the order of the kept columns,
  // not of the cached row.
  for (int32_t j = 0; j < ctx->fitSlopeCount; ++j) {
    const double *pair = ctx->fitColumnScale + 2 * j;
    out[j0 + j] = (slopes[ctx->keptColumn[j] - 1] - pair[0]) * pair[1];
  }
}

// A message that cannot be read gives an empty text, and a long one is cut to size - 1, so the
// buffer is terminated in every case.
const char *text(int number, char *buffer, int size) {
  int length = 0;
  if (wkread(kSet, number, buffer, size, &length) != 0 || length < 0) length = 0;
  if (length >= size) length = size - 1;
  buffer[length] = '\0';
  return buffer;
}
}  // namespace

// ----- settings -----------------------------------------------------------------------------------
int p_perform(QjrContext *ctx) {
  // Turns the PERFORMANCE statement into the settings of the step. The defaults are set first, so
  // that a step without the statement has usable values, and the options given then replace them.
  QjrThreadState &t = ctx->thr;
  zperform(ctx->procNode, &t.perform);
  const VekStmtRecord *s = t.perform.statement;
  // ALLDETAILS asks for the details as well.
  if (s != nullptr && vek_flag(s, QJR_PERF_UTILITY)) t.perform.details = t.perform.timing = 1;
  t.utilityFiles = t.blockRead = t.perform.threads;
  // Without a count in the statement the host's count is used. The result is kept within 1 and
  // kMostThreads, so 0 becomes 1 and 2000 becomes 1024.
  int32_t cpus = t.perform.cpu_count;
  if (cpus >= QJR_CPU_MISSING) cpus = t.perform.host_cpu_count;
  t.cpuCount = t.threadCount = std::clamp(cpus, 1, kMostThreads);
  t.obsCutoff = 500;
  t.parmsCutoff = 50;
  t.pageSizeKb = 0;
  t.bufferCount = 1;
  t.sparseMark = t.denseMark = 0;
  t.firstCall = 1;
  if (s != nullptr) {
    t.pageSizeKb = slotCount(s, QJR_PERF_PAGESIZE_SLOT, 0);
    t.bufferCount = std::max<int64_t>(1, slotCount(s, QJR_PERF_BUFFERS_SLOT, 1));
    if (vek_flag(s, QJR_PERF_NOUTILFILES)) t.utilityFiles = 0;
    if (vek_flag(s, QJR_PERF_IOMODE_BLOCK)) t.blockRead = t.perform.threads;
    // Tested after the block option, so reading by line wins when both are given.
    if (vek_flag(s, QJR_PERF_IOMODE_LINE)) t.blockRead = 0;
    if (vek_flag(s, QJR_PERF_SPARSE)) t.sparseMark = 1;
    if (vek_flag(s, QJR_PERF_DENSE)) t.denseMark = 1;
    t.obsCutoff = slotCount(s, QJR_PERF_OBSCUTOFF_SLOT, 500);
    t.parmsCutoff = slotCount(s, QJR_PERF_PARMSCUTOFF_SLOT, 50);
  }
  // The per-thread files and block reading both depend on this pool; if it cannot be made, both
  // are turned off and the step goes on without them.
  if (t.utilityFiles || t.blockRead) t.pool = xmpoolc(v_global_gcb_anchor->task_handle, 4);
  if (t.pool == nullptr) t.utilityFiles = t.blockRead = 0;
  return 0;
}

// Gives up threading for the rest of the step after a refused allocation. With utilityFiles at 0,
// qjr_thread_group returns early for later groups.
void perfcancel(QjrContext *ctx) {
  QjrThreadState &t = ctx->thr;
  if (t.threadCount > 1) xpmlog(kSet, 951, static_cast<int>(t.threadCount));
  else xpmlog(kSet, 950);
  // Must come before threadCount is cleared: releaseFiles loops up to that count and would
  // otherwise leave the files unreleased.
  qjr_threads_release(ctx);
  t.threadCount = 0;
  t.utilityFiles = t.blockRead = 0;
}

// Decides for one group whether its fits use the per-thread files, chooses the row format and
// provides the arrays. perThreadFiles is set only at the very end, so each early return leaves it
// off.
void qjr_thread_group(QjrContext *ctx) {
  QjrThreadState &t = ctx->thr;
  t.perThreadFiles = 0;
  t.sparseRows = 0;
  t.scpTime = 0;
  if (!t.utilityFiles || t.threadCount < 1 || ctx->responseState >= 2) return;
  if (ctx->modelKind != QJR_KIND_BINARY_LOGIT && ctx->modelKind != QJR_KIND_BINARY_LINK) return;
  // Both cutoffs must be reached. With the defaults, 500 rows and 50 columns qualify, while 499
  // rows or 49 columns do not.
  if (ctx->nobsUsed < t.obsCutoff || ctx->p < t.parmsCutoff) return;
  const int32_t p = ctx->p;
  // Nonzero entries of (1, x1..xp) over the group's rows, as the files store them: standardised
  // (a 0 whose column is not centred at 0 is stored as a value).
  t.nonzeroTotal = 0;
  t.nonzeroMax = 0;
  for (int64_t i = 0; i < ctx->cacheRows; ++i) {
    const double *row = ctx->rowCache + i * p;
    // Starts at 1 for the intercept column.
    int32_t k = 1;
    for (int32_t j = 0; j < p; ++j) k += (row[j] - ctx->columnScale[2 * j]) * ctx->columnScale[2 * j + 1] != 0.0;
    t.nonzeroTotal += k;
    t.nonzeroMax = std::max(t.nonzeroMax, k);
  }
  // A forced sparse format comes before a forced dense one; with neither, the share of nonzeros
  // decides. For p = 59 and 1000 rows there are 60000 entries: 24000 nonzeros give 0.4 and sparse
  // rows, while 30000 give exactly 0.5 and dense ones.
  if (t.sparseMark) t.sparseRows = 1;
  else if (t.denseMark) t.sparseRows = 0;
  else t.sparseRows = static_cast<double>(t.nonzeroTotal) / (static_cast<double>(p + 1) * static_cast<double>(ctx->nobsUsed)) < 0.5;
  // The per-thread arrays for rows of at most p + 1 values; they may be refused.
  const int32_t T = t.threadCount, n = p + 1;
  // Arrays of the right size are reused from group to group. For another size the pool is reset
  // and everything in it is built anew, so the files of the previous group must have been released
  // by then: their handles are in one of these arrays.
  if (t.arraysFor != n) {
    if (t.pool != nullptr) wmpoolr(t.pool);
    t.files = nullptr;
    t.arraysFor = 0;
    auto *files = static_cast<RzPagedFile **>(threadBlock(t, 8LL * T));
    auto *requests = static_cast<RzPageRequest *>(threadBlock(t, 32LL * T));
    // Several arrays share a block: here page counts and page sizes, below three sets of pointers,
    // two sets of totals, and a gradient and a dense row for each thread.
    auto *counts = static_cast<int64_t *>(threadBlock(t, 16LL * T));
    auto *ptrs = static_cast<double **>(threadBlock(t, 24LL * T));
    auto *totals = static_cast<double *>(threadBlock(t, 16LL * T));
    // Thread 0 adds straight into the caller's Hessian, so only T - 1 are needed. With T = 4 and n
    // = 51 that is 3 * 1326 doubles, or 31824 bytes.
    auto *hess = static_cast<double *>(threadBlock(t, 8 * tri(n) * std::max(T - 1, 1)));
    auto *vecs = static_cast<double *>(threadBlock(t, 16LL * n * T));
    if (files == nullptr || requests == nullptr || counts == nullptr || ptrs == nullptr || totals == nullptr ||
        hess == nullptr || vecs == nullptr) {
      perfcancel(ctx);
      return;
    }
    // The handles must start as null, because releaseFiles releases every one that is not.
    std::memset(files, 0, 8 * static_cast<size_t>(T));
    std::memset(requests, 0, 32 * static_cast<size_t>(T));
    t.files = files;
    t.requests = requests;
    t.pageCounts = counts;
    t.pageSizes = counts + T;
    t.hessians = ptrs;
    t.gradients = ptrs + T;
    t.denseRows = ptrs + 2 * T;
    t.objective = totals;
    t.correct = totals + T;
    for (int32_t i = 0; i < T; ++i) {
      // Entry 0 is filled in by psscp at each pass, as is the first gradient pointer.
      t.hessians[i] = i == 0 ? nullptr : hess + tri(n) * (i - 1);
      t.gradients[i] = vecs + int64_t{n} * i;
      t.denseRows[i] = vecs + int64_t{n} * (T + i);
      t.pageCounts[i] = 0;
      t.pageSizes[i] = 0;
    }
    // Set only when all arrays are in place, so that a matching arraysFor means they can be used.
    t.arraysFor = n;
    t.firstCall = 1;
  }
  t.perThreadFiles = 1;
}

// ----- filling the files --------------------------------------------------------------------------
int qjrutfil(QjrContext *ctx) {
  QjrThreadState &t = ctx->thr;
  const double start = wzdttme();
  const int32_t m = ctx->fitSlopeCount + (ctx->noIntercept ? 0 : 1);
  const int32_t T = t.threadCount;
  const int64_t need = onePage(m, t.sparseRows != 0);
  if (t.firstCall) {
    if (firstCall(ctx, need) != 0) return 1;
  } else {
    // Every file that received pages is closed; every file opens again for writing from its start,
    // with pages large enough for this fit's rows.
    for (int32_t i = 0; i < T; ++i) {
      RzPagedFile *f = t.files[i];
      // Only the first threadFileCount files were reopened for reading by the last fill; the
      // others are closed already and must not be closed twice.
      if (i < t.threadFileCount && f->routines->close(f) != 0) return failed(t, "rzPClose failed");
      // Without a requested size, a file keeps its page size unless the rows of this fit need a
      // larger one.
      const int64_t size = t.pageSizeKb > 0 ? std::max(t.pageSizeKb * 1024, need) : std::max(t.pageSizes[i], need);
      t.pageSizes[i] = size;
      if (!openForWriting(t, f, size)) return failed(t, "rzPOpen failed");
    }
  }
  for (int32_t i = 0; i < T; ++i) t.pageCounts[i] = 0;
  t.threadFileCount = 0;
  // Readers take the row length from here, so it has to match what is written below.
  t.rowLength = m;

  auto *values = static_cast<double *>(qjr_group_block(ctx, 8LL * (m + 1)));
  // `cur` is the file whose turn it is and `round` the page number within it. With three threads
  // the fourth page goes to file 0 as its page 2.
  int32_t cur = 0;
  int64_t round = 1;
  char *page = nullptr;
  int32_t rows = 0;
  int64_t at = 0, ints = 0;
  const bool sparse = t.sparseRows != 0;
  auto writeCurrent = [&]() -> bool {
    // The row count is known only when the page is finished, so the header is filled in last.
    std::memcpy(page, &rows, 4);
    ++t.pageCounts[cur];
    const uint32_t st = t.files[cur]->routines->write_page(t.files[cur], &t.requests[cur], 0);
    page = nullptr;
    if (st != 0) {
      // A full disk has a message of its own; every other write error shares one.
      xpmlog(kSet, st == RZ_IOP_NO_SPACE ? 952 : 953);
      return false;
    }
    if (++cur == T) {
      cur = 0;
      ++round;
    }
    return true;
  };
  // The group's used rows as the data pass kept them (design columns, level, frequency): the
  // rows and values a second reading of the data would give, without reading it again.
  for (int64_t i = 0; i < ctx->cacheRows; ++i) {
    const double f = ctx->rowFreq[i];
    const int r = ctx->rowLevel[i];
    buildRow(ctx, ctx->rowCache + i * ctx->p, values);
    if (page == nullptr) {
      RzPageRequest *req = &t.requests[cur];
      req->page = round;
      req->address = nullptr;
      if (t.files[cur]->routines->get_page(t.files[cur], req, 0) != 0 || req->address == nullptr) {
        xpmlog(kSet, 953);
        return failed(t, nullptr);
      }
      page = static_cast<char *>(req->address);
      rows = 0;
      // Positions start anew on each page and depend on this file's own page size, as the files
      // need not agree on it.
      at = sparse ? sparseStart(t.pageSizes[cur]) : kDenseStart;
      ints = 4;
    }
    double *out = reinterpret_cast<double *>(page + at);
    if (!sparse) {
      std::memcpy(out, values, 8 * static_cast<size_t>(m));
      out += m;
    } else {
      auto *iv = reinterpret_cast<int32_t *>(page + ints);
      // Only nonzeros are stored, with their positions in ascending order. The values (1, 0, 0,
      // -0.5, 2) give the count 3 and positions 0, 3, 4: 16 bytes of integers and, with the four
      // trailing slots, 56 bytes of doubles.
      int32_t k = 0;
      for (int32_t j = 0; j < m; ++j)
        if (values[j] != 0.0) {
          iv[1 + k] = j;
          out[k++] = values[j];
        }
      iv[0] = k;
      ints += 4 * (int64_t{k} + 1);
      out += k;
    }
    // The level is stored as a double, and the workers compare it with 0.0 to recognise the event.
    out[0] = r;
    out[1] = f;
    out[2] = out[3] = 0.0;
    at = reinterpret_cast<char *>(out + 4) - page;
    ++rows;
    const int64_t S = t.pageSizes[cur];
    // Asked after each row for a next one of m values, the longest possible. The next row can
    // therefore be stored without a check, and the first one fits because the page size is at
    // least `need`.
    const bool full = sparse ? !sparseFits(S, ints, at, m) : !denseFits(S, at, m);
    if (full && !writeCurrent()) return failed(t, nullptr);
  }
  // The last page is usually only partly filled and still has to be written.
  if (page != nullptr && rows > 0 && !writeCurrent()) return failed(t, nullptr);
  // Pages were dealt in turn from file 0, so the files with pages are the first threadFileCount
  // ones. The loops that reopen, close and read them rely on this.
  for (int32_t i = 0; i < T; ++i)
    if (t.pageCounts[i] > 0) ++t.threadFileCount;
  // All files are closed to end writing, but only those with pages open again in read mode.
  for (int32_t i = 0; i < T; ++i)
    if (t.files[i]->routines->close(t.files[i]) != 0) return failed(t, "rzPClose failed");
  for (int32_t i = 0; i < t.threadFileCount; ++i) {
    RzPagedFile *f = t.files[i];
    if (f->routines->set_mode(f, RZ_IOP_READ[0], RZ_IOP_READ[1], RZ_IOP_READ[2]) != 0 || f->routines->open(f) != 0)
      return failed(t, "rzPOpen failed");
  }
  t.utilityTime += wzdttme() - start;
  return 0;
}

// ----- the threaded pass --------------------------------------------------------------------------
int psscp(QjrContext *ctx, const double *x, double *H, double *g, int mode, int kind, QjrLikSums *sums) {
  QjrThreadState &t = ctx->thr;
  const double start = wzdttme();
  const int level = H != nullptr ? 2 : g != nullptr ? 1 : 0;
  const int32_t n = std::min(t.threadCount, t.threadFileCount);
  const int32_t P = t.rowLength;
  sums->objective = sums->correct = 0;
  // No file holds a page, so the sums stay 0 and no worker is started.
  if (n < 1) return 0;
  t.hessians[0] = H;
  t.gradients[0] = g;
  auto *items = static_cast<WorkItem *>(vmalcp_handler(ctx->groupPool, static_cast<int64_t>(sizeof(WorkItem)) * n, 0x3006));
  if (items == nullptr) {
    xmemmsg(static_cast<int64_t>(sizeof(WorkItem)) * n);
    // The code below uses `items` without another test, so it relies on this call not returning.
    qjrexit(ctx, QJR_EXIT_MEMORY);
  }
  QjrPuddle pud{};
  zpudi(&pud, n, QJR_PUD_END_STEP, tscpCallBack);
  for (int32_t i = 0; i < n; ++i) {
    // Each worker adds to its arrays, so those from the last pass must be cleared, and before the
    // item is queued, since the worker may start at once. Thread 0 is left out because its arrays
    // are the caller's.
    if (i >= 1 && level == 2) std::memset(t.hessians[i], 0, 8 * static_cast<size_t>(tri(P)));
    if (i >= 1 && level >= 1) std::memset(t.gradients[i], 0, 8 * static_cast<size_t>(P));
    t.objective[i] = t.correct[i] = 0;
    items[i] = WorkItem{ctx, mode, level, x, i, kind, 0};
    zpudenq(&pud, &items[i]);
  }
  // Until this wait returns, the workers may still be writing to the items and the per-thread
  // arrays.
  zpudwt(&pud);
  int status = 0;
  // Adding in thread order, not in order of completion, keeps the rounding the same from run to
  // run with the same number of threads.
  for (int32_t i = 0; i < n; ++i) {
    sums->objective += t.objective[i];
    sums->correct += t.correct[i];
    status |= items[i].status;
    // Thread 0 has written its gradient and Hessian into g and H directly; adding them again would
    // double them.
    if (i == 0) continue;
    if (level == 2)
      for (int64_t j = 0; j < tri(P); ++j) H[j] += t.hessians[i][j];
    if (level >= 1)
      for (int32_t j = 0; j < P; ++j) g[j] += t.gradients[i][j];
  }
  // The statuses have been collected above, so the items are no longer needed.
  vmfree_handler(ctx->groupPool, items, -1, 4);
  zpudt(&pud);
  const double spent = wzdttme() - start;
  t.scpTime += spent;
  t.utilityTime += spent;
  if (status != 0) {
    // A sum without the rows of a page would be wrong: the step ends.
    xebug("rzPRead failed");
    qjrexit(ctx, QJR_EXIT_SETUP);
  }
  return 0;
}

// ----- ends ---------------------------------------------------------------------------------------
void qjr_threads_group_end(QjrContext *ctx) {
  QjrThreadState &t = ctx->thr;
  if (t.perform.timing) qjrtimesp(ctx);
  // The files of a group go with it; the next group makes its own.
  releaseFiles(t);
  t.perThreadFiles = 0;
}

void qjr_threads_release(QjrContext *ctx) {
  QjrThreadState &t = ctx->thr;
  // Before the pool is deleted, because the array of file handles is in it. With files, arraysFor
  // and pool cleared afterwards, a second call finds nothing to release.
  releaseFiles(t);
  t.perThreadFiles = 0;
  t.files = nullptr;
  t.arraysFor = 0;
  if (t.pool != nullptr) xmpoold(t.pool);
  t.pool = nullptr;
}

// ----- tables -------------------------------------------------------------------------------------
void qjrperfp(QjrContext *ctx) {
  const QjrThreadState &t = ctx->thr;
  // `add` does not check for room: the branches below give at most 12 lines, so new ones must stay
  // within 16.
  char labels[16][96], values[16][96], title[96];
  const char *lp[16], *vp[16];
  int lines = 0;
  // Copies the value, because the helpers below pass buffers that end with their own call, while
  // the pointers are used only when the table is printed.
  auto add = [&](int label, const char *value) {
    text(label, labels[lines], sizeof labels[lines]);
    std::snprintf(values[lines], sizeof values[lines], "%s", value);
    lp[lines] = labels[lines];
    vp[lines] = values[lines];
    ++lines;
  };
  auto addMessage = [&](int label, int value) {
    char v[96];
    add(label, text(value, v, sizeof v));
  };
  auto addNumber = [&](int label, int64_t value) {
    char v[32];
    std::snprintf(v, sizeof v, "%lld", static_cast<long long>(value));
    add(label, v);
  };
  addMessage(961, t.perform.threads ? 962 : 963);
  int32_t asked = t.perform.cpu_count;
  if (asked >= QJR_CPU_MISSING) asked = t.perform.host_cpu_count;
  // One line is enough when the step uses as many threads as asked for. Otherwise both numbers are
  // shown, for instance 2000 asked and 1024 used.
  if (asked == t.threadCount) {
    addNumber(964, t.threadCount);
  } else {
    addNumber(976, asked);
    addNumber(977, t.threadCount);
  }
  addMessage(965, t.groupRead ? 966 : 967);
  if (t.groupRead) {
    if (t.cpuCount > 0 && t.cpuCount != t.threadsInUse) addNumber(969, t.cpuCount);
    addNumber(968, t.threadsInUse);
  }
  if (t.perform.details && t.utilityFiles) {
    addMessage(970, t.sparseRows ? 971 : 972);
    // Zero when the arrays were not set up; otherwise the first file's size in whole kilobytes.
    const int64_t kb = t.pageSizes != nullptr && t.threadCount > 0 ? t.pageSizes[0] / 1024 : 0;
    addNumber(973, kb);
    // The requested size gets a line of its own when the rows needed larger pages.
    if (t.pageSizeKb > 0 && t.pageSizeKb != kb) addNumber(974, t.pageSizeKb);
    addNumber(975, t.bufferCount);
    addNumber(984, t.obsCutoff);
    addNumber(985, t.parmsCutoff);
  }
  qjr_factoid("PerfSettings", text(960, title, sizeof title), lines, lp, vp);
}

void qjrtimesp(QjrContext *ctx) {
  const QjrThreadState &t = ctx->thr;
  char title[96];
  QjrTable tab{};
  // Room for the four rows that can be added below. If the table cannot be made, the timing is
  // left out and the step is not affected.
  if (qjr_table_begin(&tab, "ScalableTiming", text(979, title, sizeof title), 4, 3) != 0) return;
  qjr_table_column(&tab, "CodeSection", "Section", QJR_COL_TEXT, 0);
  qjr_table_column(&tab, "Threads", "Threads", QJR_COL_INTEGER, 0);
  qjr_table_column(&tab, "time", "Seconds", QJR_COL_NUMBER, 3);
  double used = 0;
  auto row = [&](int message, int threads, double seconds) {
    char section[81];
    text(message, section, sizeof section);
    QjrCell *c = qjr_table_row(&tab);
    if (c == nullptr) return;
    qjr_cell_text(c, 0, section, static_cast<int>(std::strlen(section)));
    qjr_cell_number(c, 1, threads);
    qjr_cell_number(c, 2, seconds);
    // Collects the time already shown, so that the last row can hold the remainder.
    used += seconds;
  };
  if (t.groupRead) row(980, t.threadsInUse, t.blockTime);
  if (t.utilityFiles) row(981, t.threadCount, t.utilityTime);
  if (t.otherTime != 0) row(982, t.threadCount, t.otherTime);
  const double elapsed = wzdttme() - ctx->startTime;
  // The rest of the elapsed time, held at 0 in case the sections add up to more than the clock
  // shows.
  row(983, 0, std::max(0.0, elapsed - used));
  qjr_table_end(&tab);
}
