// Threaded reading of a BY group of an encoded table for the likelihood pass.  The host's threaded
// reader hands blocks of rows to ProcessBlock on a few threads; every thread adds its rows into its
// own descriptor (response totals, class tables, interval statistics, column ranges and
// cross-products) and writes the design columns of its rows into their own places of the row
// cache.  After the reading the descriptors are added in thread order into the fields that the
// sequential reading fills, and the cache is closed up over the rows not used, so that the rest of
// the pass and every fit find the rows in the order of the table.  Nothing is locked: the threads
// share only what they read.
#define DSUP_MODULE "qjrtrd"
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsup/vekds.h"
#include "dsup/vekotr.h"
#include "qjr/control/qjrctx.h"
#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/zlevint.h"

namespace {
constexpr double kLargest = 1.7976931348623157e+308;
constexpr uint32_t kMayFail = 0x2000;

inline int64_t tri(int64_t i) { return i * (i + 1) / 2; }

// What every thread reads: the pass's counts, the places of the fields in a row and the context.
struct Shared {
  const QjrContext *ctx;
  int32_t C, I, L, p, first;
  int64_t tables, levels, statBlocks;
  const int32_t *classField, *classLength, *intervalField, *intervalLength;
  int32_t freqField;  // -1 without a FREQ variable
  double *cache;      // the design columns of row i at i * p
  int32_t *cacheLevel;
  double *cacheFreq;
};

// One thread's sums and its own design state for the design-row builder.
struct Descriptor {
  const Shared *shared;
  double *levelFreq, *levelWeighted;  // L + 1 each
  double *classTables, *classLevels;  // as the context's
  double *stats;                      // (L + 1) * I blocks of four
  double *lo, *hi;                    // p each
  double *sscp;                       // order p + 1 (thread 0: the context's)
  int64_t used, skipped;
  double sumFreq, sumWeighted;
  ZlevDesign design;
  ZlevModel model;
  int32_t *levels;
  double *intervals, *row;
};

int ProcessBlock(void *descriptor, const VekRowBlock *block) {
  auto *dsc = static_cast<Descriptor *>(descriptor);
  const Shared &s = *dsc->shared;
  const QjrContext *ctx = s.ctx;
  const ZlevModel &m = dsc->model;
  const int L = s.L, p = s.p;
  for (int64_t k = 0; k < block->count; ++k) {
    const char *raw = block->first + k * block->stride;
    const int64_t place = block->row + k;
    bool use = true;
    // CLASS values are stored as the place of their level in the catalog; the design level of a
    // place comes from the level map, and a negative design level is missing.
    for (int i = 0; i < s.C && use; ++i) {
      double v;
      rzzrftrc(raw + s.classField[i], s.classLength[i], &v);
      int32_t level = -1;
      if (!wzmis(v) && v >= 0 && v < ctx->storedCount[i] && ctx->storedToLevel[i] != nullptr)
        level = ctx->storedToLevel[i][static_cast<int64_t>(v)];
      dsc->levels[i] = level;
      use = level >= 0;
    }
    for (int v = 0; v < s.I && use; ++v) {
      double x;
      rzzrftrc(raw + s.intervalField[v], s.intervalLength[v], &x);
      if (wzmis(x)) {
        use = false;
      } else if (!(m.flags & ZLEV_RAW_INTERVALS)) {
        const ZlevIntervalInput &in = m.intervals[v];
        x = in.scale > 0 ? (x - in.location) / in.scale : 0.0;
      }
      dsc->intervals[v] = x;
    }
    double f = 1.0;
    if (use && s.freqField >= 0) {
      rzzrftrc(raw + s.freqField, 8, &f);
      use = !wzmis(f) && f > 0;
    }
    if (use && !(m.flags & ZLEV_PARAMETERISED))
      for (int e = 0; e < m.effect_count && use; ++e) {
        const int cell = zlevwel(&m.effects[e], dsc->levels);
        m.effect_values[e].cell = cell;
        use = !(cell >= m.effects[e].cell_count && m.effects[e].class_count > 0);
      }
    if (!use) {
      ++dsc->skipped;
      s.cacheLevel[place] = -1;
      continue;
    }
    const int r = dsc->levels[ctx->targetIndex];
    dsc->levelFreq[r] += f;
    dsc->levelWeighted[r] += f;
    for (int i = 0; i < s.C; ++i) {
      const int l = dsc->levels[i];
      double *tab = dsc->classTables + ctx->classTableStart[i] + static_cast<int64_t>(l) * (L + 1);
      tab[r] += f;
      tab[L] += f;
      dsc->classLevels[ctx->levelFreqStart[i] + l] += f;
    }
    for (int v = 0; v < s.I; ++v) {
      double *st = dsc->stats + (static_cast<int64_t>(r) * s.I + v) * 4;
      const double d = dsc->intervals[v] - ctx->centering[v];
      st[0] += f * d;
      st[1] += f * d * d;
      if (d < st[2]) st[2] = d;
      if (d > st[3]) st[3] = d;
    }
    double *row = dsc->row;
    zlevrgx(&dsc->design, dsc->intervals, dsc->levels, row);
    const double *slopes = row + s.first;
    for (int j = 0; j < p; ++j) {
      if (slopes[j] < dsc->lo[j]) dsc->lo[j] = slopes[j];
      if (slopes[j] > dsc->hi[j]) dsc->hi[j] = slopes[j];
    }
    slopes = qjr_row_sscp(row, p, s.first, f, dsc->sscp);
    std::memcpy(s.cache + place * p, slopes, 8 * static_cast<size_t>(p));
    s.cacheLevel[place] = r;
    s.cacheFreq[place] = f;
    dsc->sumFreq += f;
    dsc->sumWeighted += f;
    ++dsc->used;
  }
  return 0;
}

// A block of the per-thread pool (null when refused).
void *threadBlock(QjrContext *ctx, int64_t bytes) {
  return vmalcp_handler(ctx->thr.pool, bytes > 0 ? bytes : 8, kMayFail);
}

// One descriptor with its sums cleared; false when its memory is refused.
bool makeDescriptor(QjrContext *ctx, const Shared &s, int32_t t, Descriptor *d) {
  const ZlevDesign &src = ctx->design;
  const ZlevModel &m = ctx->model;
  const int L = s.L, p = s.p;
  std::memset(d, 0, sizeof *d);
  d->shared = &s;
  const int64_t doubles = 2LL * (L + 1) + (s.tables + 1) + (s.levels + 1) + 4 * s.statBlocks + 2LL * (p + 1) +
                          (t == 0 ? 0 : tri(p + 1)) + 2LL * (s.I + 1) + (m.total_columns + 2) + (src.largest_levels + 1);
  auto *block = static_cast<double *>(threadBlock(ctx, 8 * doubles));
  auto *effects = static_cast<ZlevEffectValue *>(
      threadBlock(ctx, static_cast<int64_t>(sizeof(ZlevEffectValue)) * (m.effect_count + 1)));
  auto *levels = static_cast<int32_t *>(threadBlock(ctx, 4LL * (s.C + 1)));
  if (block == nullptr || effects == nullptr || levels == nullptr) return false;
  std::memset(block, 0, 8 * static_cast<size_t>(doubles));
  double *at = block;
  auto take = [&](int64_t n) {
    double *b = at;
    at += n;
    return b;
  };
  d->levelFreq = take(L + 1);
  d->levelWeighted = take(L + 1);
  d->classTables = take(s.tables + 1);
  d->classLevels = take(s.levels + 1);
  d->stats = take(4 * s.statBlocks);
  d->lo = take(p + 1);
  d->hi = take(p + 1);
  d->sscp = t == 0 ? ctx->likSscp : take(tri(p + 1));
  d->intervals = take(s.I + 1);
  d->row = take(m.total_columns + 2);
  double *scratch = take(src.largest_levels + 1);
  for (int64_t b = 0; b < s.statBlocks; ++b) {
    d->stats[4 * b + 2] = kLargest;
    d->stats[4 * b + 3] = -kLargest;
  }
  for (int j = 0; j < p; ++j) {
    d->lo[j] = kLargest;
    d->hi[j] = -kLargest;
  }
  // The design-row builder keeps the row's levels, values and effect values in the design and its
  // model: each thread builds with copies of its own.
  d->model = m;
  d->model.effect_values = effects;
  std::memset(effects, 0, sizeof(ZlevEffectValue) * static_cast<size_t>(m.effect_count + 1));
  d->design = src;
  d->design.model = &d->model;
  d->design.level_indices = levels;
  // The builder takes the row's values from a buffer apart from its own, and makes the effect
  // values of them.
  d->design.interval_values = take(s.I + 1);
  d->design.scratch = scratch;
  d->levels = levels;
  return true;
}

// Closes the cache up over the rows not used, keeping the used rows in the order of the table.
void closeUp(QjrContext *ctx, int64_t rows) {
  const int p = ctx->p;
  int64_t k = 0;
  for (int64_t i = 0; i < rows; ++i) {
    if (ctx->rowLevel[i] < 0) continue;
    if (k != i) {
      std::memmove(ctx->rowCache + k * p, ctx->rowCache + i * p, 8 * static_cast<size_t>(p));
      ctx->rowLevel[k] = ctx->rowLevel[i];
      ctx->rowFreq[k] = ctx->rowFreq[i];
    }
    ++k;
  }
  ctx->cacheRows = k;
}

// The descriptors into the pass's fields, in thread order.
void merge(QjrContext *ctx, const Shared &s, const Descriptor *d, int32_t T, double *lo, double *hi) {
  const int L = s.L, p = s.p;
  for (int j = 0; j < p; ++j) {
    lo[j] = d[0].lo[j];
    hi[j] = d[0].hi[j];
  }
  for (int32_t t = 0; t < T; ++t) {
    const Descriptor &x = d[t];
    if (t > 0) {
      for (int j = 0; j < p; ++j) {
        lo[j] = std::min(lo[j], x.lo[j]);
        hi[j] = std::max(hi[j], x.hi[j]);
      }
      for (int64_t e = 0; e < tri(p + 1); ++e) ctx->likSscp[e] += x.sscp[e];
    }
    for (int r = 0; r <= L; ++r) {
      ctx->targetFreq[r] += x.levelFreq[r];
      ctx->targetWeighted[r] += x.levelWeighted[r];
    }
    for (int64_t e = 0; e <= s.tables; ++e) ctx->classTables[e] += x.classTables[e];
    for (int64_t e = 0; e <= s.levels; ++e) ctx->levelFreq[e] += x.classLevels[e];
    for (int64_t b = 0; b < s.statBlocks; ++b) {
      double *c = ctx->levelStats + 4 * b;
      const double *o = x.stats + 4 * b;
      c[0] += o[0];
      c[1] += o[1];
      c[2] = std::min(c[2], o[2]);
      c[3] = std::max(c[3], o[3]);
    }
    ctx->nobsUsed += x.used;
    ctx->nobsSkipped += x.skipped;
    ctx->sumFreq += x.sumFreq;
    ctx->sumWeighted += x.sumWeighted;
  }
}

void freeDescriptors(QjrContext *ctx, Descriptor *d, void **handles, int32_t T) {
  VekPool *pool = ctx->thr.pool;
  for (int32_t i = 0; i < T; ++i)
    for (void *b : {static_cast<void *>(d[i].levelFreq), static_cast<void *>(d[i].model.effect_values),
                    static_cast<void *>(d[i].levels)})
      if (b != nullptr) vmfree_handler(pool, b, -1, 4);
  vmfree_handler(pool, d, -1, 4);
  vmfree_handler(pool, handles, -1, 4);
}

void dropCache(QjrContext *ctx) {
  for (void *b : {static_cast<void *>(ctx->rowCache), static_cast<void *>(ctx->rowLevel), static_cast<void *>(ctx->rowFreq)})
    if (b != nullptr) vmfree_handler(ctx->groupPool, b, -1, 4);
  ctx->rowCache = nullptr;
  ctx->rowLevel = nullptr;
  ctx->rowFreq = nullptr;
  ctx->cacheRows = ctx->cacheCapacity = 0;
}

// Whether the group may be read on threads, and the reader prepared for it (its granted threads in
// the request); false for the sequential reading.
bool prepare(QjrContext *ctx, VekThreadRead *req, int32_t *fields, int32_t *offsets, int32_t *lengths) {
  QjrThreadState &t = ctx->thr;
  VekDataSet *ds = ctx->trainingSource.data_set;
  if (!t.blockRead || t.threadCount < 1 || !ctx->encodedData || ds == nullptr || ctx->storedToLevel == nullptr) return false;
  if (!t.perform.force) {
    int64_t rows = -1;
    if (xoinfo(ds, VEK_INFO_ROWS2, &rows) != 0 || rows < t.obsCutoff || ctx->p < t.parmsCutoff) return false;
  }
  const ZlevModel &m = ctx->model;
  int n = 0;
  for (int i = 0; i < m.class_count; ++i) {
    // The encoded table keeps level places in numbers.
    if (m.classes[i].var->type != VEK_TYPE_NUMERIC) return false;
    fields[n++] = m.classes[i].var->varnum;
  }
  for (int v = 0; v < m.interval_count; ++v) fields[n++] = m.intervals[v].var->varnum;
  const ZlevDesign &d = ctx->design;
  if (ctx->freqInUse && d.frequency != nullptr && *d.frequency != nullptr) fields[n++] = (*d.frequency)->varnum;
  int32_t able = 0, granted = t.threadCount;
  if (xoinfo(ds, VEK_INFO_THREADED, &able) != 0 || able != 1) return false;
  if (xoinfo(ds, VEK_INFO_THREADS, &granted) != 0 || granted < 1) return false;
  std::memset(req, 0, sizeof *req);
  req->data_set = ds;
  req->threads = t.threadCount;
  req->field_count = n;
  req->variables = fields;
  req->offsets = offsets;
  req->lengths = lengths;
  if (n == 0 || xotinit(req, VEK_THREAD_READ_FLAG) != 0) {
    req->host = nullptr;
    return false;
  }
  return req->threads >= 1;
}
}  // namespace

const double *qjr_row_sscp(double *row, int p, int first, double f, double *sscp) {
  if (first == 1) {
    zscp(row, p + 1, f, sscp);
    return row + 1;
  }
  std::memmove(row + 1, row, 8 * static_cast<size_t>(p));
  row[0] = 1.0;
  zscp(row, p + 1, f, sscp);
  std::memmove(row, row + 1, 8 * static_cast<size_t>(p));
  return row;
}

int qjr_read_threaded(QjrContext *ctx, double *lo, double *hi) {
  QjrThreadState &t = ctx->thr;
  t.groupRead = 0;
  const ZlevModel &m = ctx->model;
  const int C = m.class_count, I = m.interval_count, p = ctx->p, L = ctx->targetLevels;
  const int64_t n = static_cast<int64_t>(C) + I + 2;
  auto *fields = static_cast<int32_t *>(qjr_group_block(ctx, 12 * n));
  if (fields == nullptr) return 0;
  int32_t *offsets = fields + n, *lengths = fields + 2 * n;
  VekThreadRead req{};
  if (!prepare(ctx, &req, fields, offsets, lengths)) return 0;
  const int32_t granted = req.threads;
  const int32_t T = std::max(t.threadCount, granted);
  // The row cache: a place for every row of the group.  Like every block of the threaded reading it
  // may be refused: threads are then off and the rows are read on this thread.
  const int64_t rows = req.rows;
  const int64_t cap = std::max<int64_t>(rows, 1);
  ctx->rowCache = static_cast<double *>(vmalcp_handler(ctx->groupPool, 8 * cap * (p > 0 ? p : 1), kMayFail));
  ctx->rowLevel = static_cast<int32_t *>(vmalcp_handler(ctx->groupPool, 4 * cap, kMayFail));
  ctx->rowFreq = static_cast<double *>(vmalcp_handler(ctx->groupPool, 8 * cap, kMayFail));
  const bool cached = ctx->rowCache != nullptr && ctx->rowLevel != nullptr && ctx->rowFreq != nullptr;
  ctx->cacheCapacity = cap;
  ctx->cacheRows = 0;
  int64_t tables = 0, levels = 0;
  for (int i = 0; i < C; ++i) {
    tables += static_cast<int64_t>(m.classes[i].level_count) * (L + 1);
    levels += m.classes[i].level_count;
  }
  const int32_t freqField = req.field_count > C + I ? offsets[C + I] : -1;
  const Shared s{ctx,          C,           I,          L,          p,       ctx->noIntercept ? 0 : 1,
                 tables,       levels,      static_cast<int64_t>(L + 1) * I,   offsets, lengths,
                 offsets + C,  lengths + C, freqField,  ctx->rowCache,         ctx->rowLevel, ctx->rowFreq};
  auto *descriptors = static_cast<Descriptor *>(threadBlock(ctx, static_cast<int64_t>(sizeof(Descriptor)) * T));
  auto *handles = static_cast<void **>(threadBlock(ctx, 8LL * T));
  bool ok = cached && descriptors != nullptr && handles != nullptr;
  for (int32_t i = 0; i < T && ok; ++i) {
    ok = makeDescriptor(ctx, s, i, &descriptors[i]);
    handles[i] = &descriptors[i];
  }
  if (!ok) {
    xotterm(&req);
    dropCache(ctx);
    perfcancel(ctx);
    return 0;
  }
  req.routine = ProcessBlock;
  req.descriptors = handles;
  const double start = wzdttme();
  const int status = xotget(&req);
  t.blockTime += wzdttme() - start;
  xotterm(&req);
  if (status != 0) {
    // Some blocks were not read: the rows are read again on this thread.
    xebug("xotget failed");
    std::memset(ctx->likSscp, 0, 8 * static_cast<size_t>(tri(p + 1)));
    dropCache(ctx);
    freeDescriptors(ctx, descriptors, handles, T);
    return 0;
  }
  merge(ctx, s, descriptors, T, lo, hi);
  closeUp(ctx, rows);
  freeDescriptors(ctx, descriptors, handles, T);
  t.groupRead = 1;
  t.threadsInUse = granted;
  return 1;
}
