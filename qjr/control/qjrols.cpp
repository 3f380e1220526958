// The least-squares data pass of a BY group: the rows into the cross-products of intercept, design
// columns and response, the level counts and simple statistics, the sweep of the full model and
// the tables of the pass.
#define DSUP_MODULE "qjrols"
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsup/vekcat.h"
#include "qjr/control/qjrctx.h"
#include "qjr/control/qjrtab.h"
#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/zlevint.h"

namespace {
constexpr int kSet = 675;
constexpr double kTiny = 1.110223024625157e-16;

void *groupBlock(QjrContext *ctx, int64_t bytes) {
  void *p = vmalcp_handler(ctx->groupPool, bytes > 0 ? bytes : 8, 0x3006);
  if (p == nullptr) xmemmsg(bytes);
  return p;
}

}  // namespace

int qjr_level_text(const ZlevClassInput &k, int level, char *out, int size) {
  int n = wzstrip(k.levels[level], k.formatted_length);
  if (n > size - 1) n = size - 1;
  std::memcpy(out, k.levels[level], static_cast<size_t>(n));
  out[n] = '\0';
  return n;
}

// The response profile: one row per target level, its text and its sum of frequencies. Least
// squares numbers the levels from 0 (the level index is the response), the other fits from 1.
void qjr_response_profile(QjrContext *ctx, const double *freq) {
  const ZlevClassInput &t = ctx->model.classes[ctx->targetIndex];
  const bool numeric = ctx->leastSquares != 0;
  QjrTable tab;
  if (qjr_table_begin(&tab, "TargetProfile", "Target Profile", t.level_count, 3) != 0) return;
  if (numeric) qjr_table_column(&tab, "NumericValue", "Numeric Value", QJR_COL_INTEGER, 0);
  else qjr_table_column(&tab, "OrderedValue", "Ordered Value", QJR_COL_INTEGER, 0);
  qjr_table_column(&tab, "Outcome", ctx->targetRecord.name, QJR_COL_TEXT, 0);
  qjr_table_column(&tab, "Freq", "Total Frequency", QJR_COL_NUMBER, -1);
  for (int r = 0; r < t.level_count; ++r) {
    QjrCell *row = qjr_table_row(&tab);
    if (row == nullptr) break;
    char text[72];
    qjr_level_text(t, r, text, sizeof text);
    qjr_cell_number(row, 0, numeric ? r : r + 1);
    qjr_cell_text(row, 1, text, -1);
    qjr_cell_number(row, 2, freq[r]);
  }
  qjr_table_end(&tab);
}

namespace {
int levelText(const ZlevClassInput &k, int level, char *out, int size) { return qjr_level_text(k, level, out, size); }

}  // namespace

void qjr_data_name(QjrContext *ctx, char *out, int size) {
  char lib[9], mem[33];
  std::memset(lib, 0, sizeof lib);
  xoinfo(ctx->byDataSet, VEK_INFO_LIBREF, lib);
  lib[wzstrip(lib, 8)] = '\0';
  unsigned char member[34];
  std::memset(member, 0, sizeof member);
  xoinfo(ctx->byDataSet, VEK_INFO_MEMBER, member);
  int16_t ml = 0;
  std::memcpy(&ml, member, 2);
  if (ml < 0 || ml > 32) ml = 0;
  std::memcpy(mem, member + 2, static_cast<size_t>(ml));
  mem[ml] = '\0';
  std::snprintf(out, static_cast<size_t>(size), "%s.%s", lib, mem);
}

void qjr_model_info(QjrContext *ctx, const char *level, const char *error, const char *link, int levels,
                    int64_t parameters) {
  char data[80], catalog[80], target[300], nlev[32], params[32], used[40], freq[300], sumf[40];
  qjr_data_name(ctx, data, sizeof data);
  std::snprintf(catalog, sizeof catalog, "%s.%s", ctx->catalogLibref[0] ? ctx->catalogLibref : "WORK", ctx->catalogName);
  const ZlevVariable &t = ctx->targetRecord;
  if (t.label_length > 0) std::snprintf(target, sizeof target, "%s (%.*s)", t.name, t.label_length, t.label);
  else std::snprintf(target, sizeof target, "%s", t.name);
  std::snprintf(nlev, sizeof nlev, "%d", levels);
  std::snprintf(params, sizeof params, "%lld", static_cast<long long>(parameters));
  std::snprintf(used, sizeof used, "%lld", static_cast<long long>(ctx->nobsUsed));
  const char *labels[11], *values[11];
  int lines = 0;
  auto line = [&](const char *l, const char *v) {
    labels[lines] = l;
    values[lines++] = v;
  };
  line("Training Data Set", data);
  line("QJDB Catalog", catalog);
  line("Target Variable", target);
  line("Target Measurement Level", level);
  if (levels >= 0) line("Number of Target Categories", nlev);
  line("Error", error);
  line("Link Function", link);
  line("Number of Model Parameters", params);
  line("Number of Observations", used);
  if (ctx->freqInUse) {
    const ZlevVariable &f = ctx->frequencyRecord;
    if (f.label_length > 0) std::snprintf(freq, sizeof freq, "%s (%.*s)", f.name, f.label_length, f.label);
    else std::snprintf(freq, sizeof freq, "%s", f.name);
    std::snprintf(sumf, sizeof sumf, "%.17g", ctx->sumFreq);
    line("Frequency Variable", freq);
    line("Sum of Frequencies", sumf);
  }
  qjr_factoid("ModelInfo", "Model Information", lines, labels, values);
}

namespace {
// A class target fitted by least squares keeps the measurement level of the fit and shows its
// number of levels and its response profile; its level index is the response.
void modelInformation(QjrContext *ctx) {
  const int levels = ctx->targetIndex >= 0 ? ctx->model.classes[ctx->targetIndex].level_count : -1;
  qjr_model_info(ctx, "Interval", "Normal", "Identity", levels, (ctx->noIntercept ? 0 : 1) + ctx->p);
  if (ctx->targetIndex >= 0) qjr_response_profile(ctx, ctx->levelFreq + ctx->levelFreqStart[ctx->targetIndex]);
}

}  // namespace

// The class-level table: every level of every CLASS input with its row of the coding.
void qjr_class_level_info(QjrContext *ctx) {
  const ZlevModel &m = ctx->model;
  int nmax = 0, rows = 0;
  for (int i = 0; i < m.class_count; ++i) {
    if (i == ctx->targetIndex) continue;
    rows += m.classes[i].level_count;
    if (m.classes[i].level_count > nmax) nmax = m.classes[i].level_count;
  }
  const int cols = ctx->coding == 2 ? nmax : nmax - 1;
  auto *names = static_cast<char *>(groupBlock(ctx, 16LL * (cols + 1)));
  auto *coded = static_cast<double *>(groupBlock(ctx, 8LL * (cols + 1)));
  if (names == nullptr || coded == nullptr) return;
  QjrTable t;
  if (qjr_table_begin(&t, "ClassLevelInfo", "Class Level Information", rows, 2 + cols) != 0) return;
  qjr_table_column(&t, "Class", "Class", QJR_COL_TEXT, 0);
  qjr_table_column(&t, "Value", "Value", QJR_COL_TEXT, 0);
  for (int j = 0; j < cols; ++j) {
    std::snprintf(names + 16 * j, 16, "X%d", j + 1);
    qjr_table_column(&t, names + 16 * j, names + 16 * j, QJR_COL_NUMBER, -1);
  }
  for (int i = 0; i < m.class_count; ++i) {
    if (i == ctx->targetIndex) continue;
    const ZlevClassInput &k = m.classes[i];
    for (int l = 0; l < k.level_count; ++l) {
      QjrCell *row = qjr_table_row(&t);
      if (row == nullptr) break;
      if (l == 0) qjr_cell_text(row, 0, k.var->name, k.var->name_length);
      char text[72];
      levelText(k, l, text, sizeof text);
      qjr_cell_text(row, 1, text, -1);
      const int own = ctx->coding == 2 ? k.level_count : k.level_count - 1;
      if (ctx->coding == 2) {
        for (int j = 0; j < own; ++j) coded[j] = j == l ? 1.0 : 0.0;
      } else {
        zlevflr(&k, coded, l, own, 1.0);
      }
      for (int j = 0; j < cols; ++j) qjr_cell_number(row, 2 + j, j < own ? coded[j] : dsup_missing());
    }
  }
  qjr_table_end(&t);
}

namespace {
void simpleTables(QjrContext *ctx) {
  const ZlevModel &m = ctx->model;
  if (m.class_count > 0) {
    int rows = 0;
    for (int i = 0; i < m.class_count; ++i) rows += m.classes[i].level_count;
    QjrTable t;
    qjr_table_begin(&t, "ClassLevelFreq", "Class Level Frequencies", rows, 3);
    qjr_table_column(&t, "Class", "Class", QJR_COL_TEXT, 0);
    qjr_table_column(&t, "Value", "Value", QJR_COL_TEXT, 0);
    qjr_table_column(&t, "Total", "Total", QJR_COL_NUMBER, -1);
    for (int i = 0; i < m.class_count; ++i) {
      const ZlevClassInput &k = m.classes[i];
      for (int l = 0; l < k.level_count; ++l) {
        QjrCell *row = qjr_table_row(&t);
        if (row == nullptr) break;
        if (l == 0) qjr_cell_text(row, 0, k.var->name, k.var->name_length);
        char text[72];
        levelText(k, l, text, sizeof text);
        qjr_cell_text(row, 1, text, -1);
        qjr_cell_number(row, 2, ctx->levelFreq[ctx->levelFreqStart[i] + l]);
      }
    }
    qjr_table_end(&t);
  }
  QjrTable t;
  qjr_table_begin(&t, "SimpleStatistics", "Simple Statistics", m.interval_count, 5);
  qjr_table_column(&t, "Variable", "Variable", QJR_COL_TEXT, 0);
  qjr_table_column(&t, "Mean", "Mean", QJR_COL_NUMBER, -1);
  qjr_table_column(&t, "StdDev", "Standard Deviation", QJR_COL_NUMBER, -1);
  qjr_table_column(&t, "Minimum", "Minimum", QJR_COL_NUMBER, -1);
  qjr_table_column(&t, "Maximum", "Maximum", QJR_COL_NUMBER, -1);
  for (int j = 0; j < m.interval_count; ++j) {
    const double *s = ctx->intervalStats + 4 * j;
    const double c = ctx->centering[j];
    const double S = s[0], Q = s[1], Nw = ctx->sumWeighted, Nf = ctx->sumFreq;
    double sd = dsup_missing();
    if (Nf > 1) {
      const double css = std::fabs(Q - S * (S / Nw));
      sd = css <= Q * 1e-12 ? 0.0 : std::sqrt(css / (Nf - 1));
    }
    QjrCell *row = qjr_table_row(&t);
    if (row == nullptr) break;
    qjr_cell_text(row, 0, m.intervals[j].var->name, m.intervals[j].var->name_length);
    qjr_cell_number(row, 1, S / Nw + c);
    qjr_cell_number(row, 2, sd);
    qjr_cell_number(row, 3, s[2] + c);
    qjr_cell_number(row, 4, s[3] + c);
  }
  qjr_table_end(&t);
}

// From the cross-products about `origin` (ctx->sscp): with an intercept, the matrix with the
// intercept swept (sums of squares and products about the means, the means in the intercept's
// column), which does not depend on the origin; then the cross-products about 0 in ctx->sscp.
bool centreAndShift(QjrContext *ctx, const double *origin) {
  const int N = ctx->p + 2;
  const int64_t packed = static_cast<int64_t>(N) * (N + 1) / 2;
  double *s = ctx->sscp;
  ctx->sscpCentred = nullptr;
  const double n = s[0];
  if (!ctx->noIntercept) {
    auto *c = static_cast<double *>(groupBlock(ctx, 8 * packed));
    if (c == nullptr) return false;
    auto *w = static_cast<double *>(groupBlock(ctx, 8LL * (N + 1)));
    if (w == nullptr) return false;
    auto *flags = static_cast<char *>(groupBlock(ctx, N + 1));
    if (flags == nullptr) return false;
    std::memcpy(c, s, 8 * static_cast<size_t>(packed));
    std::memset(flags, '0', static_cast<size_t>(N));
    zsweep(c, 0, N, flags, w, qjr_column_tolerance(n, n, ctx->singularTolerance));
    if (flags[0] == '1') {
      for (int i = 1; i < N; ++i) c[zisub(i, 0)] += origin[i];
      ctx->sscpCentred = c;
    }
  }
  // s_ij = s'_ij + o_i s'_j0 + o_j s'_i0 + o_i o_j s'_00, the sums s'_i0 read before they change.
  for (int i = N - 1; i >= 1; --i)
    for (int j = i; j >= 1; --j)
      s[zisub(i, j)] += origin[i] * s[zisub(j, 0)] + origin[j] * s[zisub(i, 0)] + origin[i] * origin[j] * n;
  for (int i = 1; i < N; ++i) s[zisub(i, 0)] += origin[i] * n;
  return true;
}

// Reads the rows of the group: 0, 1 after 675/521, 1008 after 675/520, 116 out of memory.
int sscpols2(QjrContext *ctx) {
  ZlevModel &m = ctx->model;
  ZlevDesign *d = &ctx->design;
  const int K = m.total_columns;
  const int N = ctx->p + 2;
  const int64_t packed = static_cast<int64_t>(N) * (N + 1) / 2;
  std::memset(ctx->sscp, 0, 8 * static_cast<size_t>(packed));
  ctx->sscpCentred = nullptr;
  auto *row = static_cast<double *>(groupBlock(ctx, 8LL * (K + 1)));
  auto *z = row == nullptr ? nullptr : static_cast<double *>(groupBlock(ctx, 8LL * (N + 1)));
  // The cross-products are summed about the first used row (the intercept column as it is), so
  // that columns whose values lie far from 0 keep their spread; the sums about 0 follow at the end.
  if (row == nullptr || z == nullptr) return 116;
  auto *origin = static_cast<double *>(groupBlock(ctx, 8LL * (N + 1)));
  if (origin == nullptr) return 116;
  ctx->sumFreq = ctx->sumWeighted = 0;
  ctx->nobsUsed = ctx->nobsSkipped = 0;
  for (int j = 0; j < m.interval_count; ++j) {
    double *s = ctx->intervalStats + 4 * j;
    s[0] = s[1] = 0;
    s[2] = 1.7976931348623157e+308;
    s[3] = -1.7976931348623157e+308;
  }
  d->rewind(d);
  while (d->next(d) != 0) {
    double y = 0, f = 1.0;
    if (zlevrgd(d, &y, nullptr, ctx->freqInUse ? &f : nullptr) != 0) {
      ++ctx->nobsSkipped;
      continue;
    }
    if (!ctx->freqInUse) f = 1.0;
    zlevrgx(d, nullptr, nullptr, row);
    if (ctx->noIntercept) {
      z[0] = 1.0;
      std::memcpy(z + 1, row, 8 * static_cast<size_t>(K));
    } else {
      std::memcpy(z, row, 8 * static_cast<size_t>(K));
    }
    // A class target's response is its level index.
    if (ctx->targetIndex >= 0) y = d->level_indices[ctx->targetIndex];
    z[N - 1] = y;
    ctx->sumFreq += f;
    ctx->sumWeighted += f;
    for (int i = 0; i < m.class_count; ++i) ctx->levelFreq[ctx->levelFreqStart[i] + d->level_indices[i]] += f;
    for (int j = 0; j < m.interval_count; ++j) {
      double *s = ctx->intervalStats + 4 * j;
      const double v = d->interval_values[j] - ctx->centering[j];
      s[0] += f * v;
      s[1] += f * v * v;
      if (v < s[2]) s[2] = v;
      if (v > s[3]) s[3] = v;
    }
    if (ctx->nobsUsed == 0) {
      std::memcpy(origin, z, 8 * static_cast<size_t>(N));
      origin[0] = 0;
    }
    for (int i = 1; i < N; ++i) z[i] -= origin[i];
    zscp(z, N, f, ctx->sscp);
    ++ctx->nobsUsed;
  }
  if (ctx->nobsSkipped > 0) xpmlog(kSet, 9, static_cast<int>(ctx->nobsSkipped));
  if (ctx->nobsUsed == 0) {
    xpmlog(kSet, 520);
    return 1008;
  }
  if (ctx->freqInUse && ctx->sumFreq < kTiny) {
    xpmlog(kSet, 521);
    return 1;
  }
  if (!centreAndShift(ctx, origin)) return 116;
  ctx->responseMean = ctx->sscp[zisub(N - 1, 0)] / ctx->sumFreq;
  if (ctx->crossProductFile != nullptr &&
      (xcpoint(ctx->crossProductFile, VEK_CAT_START) != 0 || xcwrite(ctx->crossProductFile, ctx->sscp, 8 * packed) != 0))
    return 1008;
  return 0;
}

}  // namespace

int qjr_ols_sweep_start(QjrContext *ctx) {
  const int N = ctx->p + 2;
  const int64_t packed = static_cast<int64_t>(N) * (N + 1) / 2;
  std::memset(ctx->pivotFlags, '0', static_cast<size_t>(N));
  ctx->pivotFlags[N] = '\0';
  if (ctx->noIntercept || ctx->sscpCentred == nullptr) {
    std::memcpy(ctx->work, ctx->sscp, 8 * static_cast<size_t>(packed));
    return 0;
  }
  std::memcpy(ctx->work, ctx->sscpCentred, 8 * static_cast<size_t>(packed));
  ctx->pivotFlags[0] = '1';
  return 1;
}

double qjr_column_tolerance(double raw, double centred, double singular) {
  // What the cross-products keep of a column's spread once its mean is taken out: below this share
  // of the raw diagonal the spread is rounding.
  constexpr double kRoundingShare = 1e-12;
  if (!(raw > 0)) return singular;
  const double t = centred * singular, floor = raw * kRoundingShare;
  return t > floor ? t : floor;
}

// Columns of the effect codings that stand for a level without rows in the group are never swept.
void MissingParmIndicator(QjrContext *ctx) {
  const ZlevModel &m = ctx->model;
  std::memset(ctx->missingColumns, 0, static_cast<size_t>(ctx->p + 1));
  if (ctx->coding != 0) return;
  const int first = ctx->noIntercept ? 0 : 1;
  for (int e = first; e < m.effect_count; ++e) {
    const ZlevEffect &f = m.effects[e];
    for (int c = 0; c < f.column_count; ++c)
      for (int v = 0; v < f.class_count; ++v) {
        const int level = qjr_column_level(ctx, e, c, v);
        if (level < 0 || ctx->levelFreq[ctx->levelFreqStart[f.class_list[v]] + level] != 0) continue;
        const int col = f.first_column + c + (ctx->noIntercept ? 1 : 0);
        if (col > 0 && col <= ctx->p) ctx->missingColumns[col] = 1;
      }
  }
}

namespace {

// The sweep of the full model: its rank, degrees of freedom and sums of squares.
void SweepOls(QjrContext *ctx) {
  const int N = ctx->p + 2;
  const int64_t packed = static_cast<int64_t>(N) * (N + 1) / 2;
  const double d0 = ctx->sscp[zisub(0, 0)];
  ctx->pivotTolerance[0] = qjr_column_tolerance(d0, d0, ctx->singularTolerance);
  auto *w = static_cast<double *>(groupBlock(ctx, 8LL * (N + 1)));
  int rank = qjr_ols_sweep_start(ctx);
  // Each column measured against its sum of squares about the intercept.
  for (int k = 1; k <= ctx->p; ++k)
    ctx->pivotTolerance[k] =
        qjr_column_tolerance(ctx->sscp[zisub(k, k)], ctx->work[zisub(k, k)], ctx->singularTolerance);
  ctx->ols.total_df = ctx->sumFreq - rank > 0 ? ctx->sumFreq - rank : 0;
  ctx->ols.total_ss = ctx->work[packed - 1];
  int R = 0;
  for (int k = 1; k <= ctx->p; ++k) {
    if (ctx->missingColumns[k]) continue;
    zsweep(ctx->work, k, N, ctx->pivotFlags, w, ctx->pivotTolerance[k]);
    if (ctx->pivotFlags[k] == '1') ++R;
  }
  ctx->ols.full_error_df = ctx->ols.total_df - R > 0 ? ctx->ols.total_df - R : 0;
  ctx->ols.full_sse = ctx->work[packed - 1] > 0 ? ctx->work[packed - 1] : 0;
  ctx->ols.rank = rank + R;
  ctx->ols.error_df = ctx->ols.full_error_df;
  ctx->ols.sse = ctx->ols.full_sse;
}

// The identity-link pass of a BY group: the cross products of the design and the response, the
// level counts and simple statistics, the sweep of the full model and the tables of the pass.
int OlsData(QjrContext *ctx) {
  ZlevModel &m = ctx->model;
  const int N = ctx->p + 2;
  const int64_t packed = static_cast<int64_t>(N) * (N + 1) / 2;
  // The first block refused ends the pass (one message).
  bool ok = true;
  auto take = [&](int64_t bytes) -> void * {
    void *b = ok ? groupBlock(ctx, bytes) : nullptr;
    ok = b != nullptr;
    return b;
  };
  ctx->sscp = static_cast<double *>(take(8 * packed));
  ctx->work = static_cast<double *>(take(8 * packed));
  ctx->pivotTolerance = static_cast<double *>(take(16LL * (ctx->p + 1)));
  ctx->pivotFlags = static_cast<char *>(take(N + 1));
  ctx->missingColumns = static_cast<char *>(take(N + 1));
  int levels = 0;
  for (int i = 0; i < m.class_count; ++i) levels += m.classes[i].level_count;
  ctx->levelFreq = static_cast<double *>(take(8LL * (levels + 1)));
  ctx->levelFreqStart = static_cast<int32_t *>(take(4LL * (m.class_count + 1)));
  ctx->intervalStats = static_cast<double *>(take(32LL * (m.interval_count + 1)));
  ctx->centering = static_cast<double *>(take(8LL * (m.interval_count + 1)));
  if (!ok) return 116;
  std::memset(ctx->levelFreq, 0, 8 * static_cast<size_t>(levels + 1));
  for (int i = 0, at = 0; i < m.class_count; ++i) {
    ctx->levelFreqStart[i] = at;
    at += m.classes[i].level_count;
  }
  for (int j = 0; j < m.interval_count; ++j) {
    const double loc = m.intervals[j].location;
    ctx->centering[j] = wzmis(loc) ? 0.0 : loc;
  }
  const int rc = sscpols2(ctx);
  if (rc == 116) return 116;
  if (rc != 0) return 112;
  MissingParmIndicator(ctx);
  SweepOls(ctx);
  if (!ctx->noPrint) {
    modelInformation(ctx);
    if (m.class_count > 0 && !ctx->noDesignPrint) qjr_class_level_info(ctx);
    if (ctx->simpleStats) simpleTables(ctx);
  }
  return 0;
}

}  // namespace

int logidat(QjrContext *ctx) {
  if (ctx->groupPool != nullptr) xmpoold(ctx->groupPool);
  // The selection state of the previous group went with its pool.
  ctx->selection = nullptr;
  ctx->effectStatus = ctx->columnStatus = nullptr;
  ctx->stepChainHead = ctx->stepChainTail = nullptr;
  ctx->exactFitWarned = ctx->separationWarned = 0;
  ctx->fullEstimates = nullptr;
  ctx->groupPool = xmpoolc(v_global_gcb_anchor->task_handle, 2);
  if (ctx->groupPool == nullptr) {
    xmemmsg(1024);
    return 116;
  }
  ZlevModel &m = ctx->model;
  ctx->p = m.total_columns - (ctx->noIntercept ? 0 : 1);
  if (!ctx->leastSquares) return LogData(ctx);
  return OlsData(ctx);
}
