// The likelihood data pass of a BY group: the rows into the level totals of the target, the
// level-by-response tables of the CLASS inputs, the statistics of the interval inputs per response
// level, the ranges and cross-products of the design columns and the rows kept for the fits; then
// the state of the response levels, the scaling of the columns, the initial estimates and the
// tables of the pass.
#define DSUP_MODULE "qjrlogd"
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qjr/control/qjrctx.h"
#include "qjr/control/qjrtab.h"
#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/qjrlik.h"
#include "qjr/estimate/zlevint.h"
#include "subs/zdist.h"

namespace {
constexpr int kSet = 675;
constexpr double kLargest = 1.7976931348623157e+308;
// Distance from 0 or 1 within which InitialEst replaces a cumulative proportion before it applies
// a link.
constexpr double kClampEps = 1.110223024625157e-13;

void *groupBlock(QjrContext *ctx, int64_t bytes) { return qjr_group_block(ctx, bytes); }

// Keeps the highest code seen, so a later and milder condition can't lower what an earlier one
// recorded.
void raise(QjrContext *ctx, int code) {
  if (code > ctx->worstCode) ctx->worstCode = code;
}

const ZlevClassInput &target(const QjrContext *ctx) { return ctx->model.classes[ctx->targetIndex]; }

// Room for one more kept row; false without memory.
bool cacheRoom(QjrContext *ctx) {
  // Rows are stored at index cacheRows, so equality with the capacity means full. The capacity
  // starts at 1024 and doubles (1024, 2048, 4096), which keeps the copying small per row.
  if (ctx->cacheRows < ctx->cacheCapacity) return true;
  const int64_t cap = ctx->cacheCapacity == 0 ? 1024 : 2 * ctx->cacheCapacity;
  const int p = ctx->p;
  // All three new blocks are obtained before the old ones are touched, so a failure leaves the
  // context with its earlier arrays and capacity. A model without design columns still asks for
  // one double per row, so the request is never zero bytes.
  auto *v = static_cast<double *>(vmalcp_handler(ctx->groupPool, 8 * cap * (p > 0 ? p : 1), 0x2000));
  auto *y = static_cast<int32_t *>(vmalcp_handler(ctx->groupPool, 4 * cap, 0x2000));
  auto *w = static_cast<double *>(vmalcp_handler(ctx->groupPool, 8 * cap, 0x2000));
  if (v == nullptr || y == nullptr || w == nullptr) {
    xmemmsg(8 * cap * (p + 2));
    return false;
  }
  if (ctx->cacheRows > 0) {
    std::memcpy(v, ctx->rowCache, 8 * static_cast<size_t>(ctx->cacheRows) * static_cast<size_t>(p));
    std::memcpy(y, ctx->rowLevel, 4 * static_cast<size_t>(ctx->cacheRows));
    std::memcpy(w, ctx->rowFreq, 8 * static_cast<size_t>(ctx->cacheRows));
  }
  if (ctx->rowCache != nullptr) {
    vmfree_handler(ctx->groupPool, ctx->rowCache, -1, 4);
    vmfree_handler(ctx->groupPool, ctx->rowLevel, -1, 4);
    vmfree_handler(ctx->groupPool, ctx->rowFreq, -1, 4);
  }
  ctx->rowCache = v;
  ctx->rowLevel = y;
  ctx->rowFreq = w;
  ctx->cacheCapacity = cap;
  return true;
}

// The finished statistics of one interval input over rows of totals E (frequency) and F (weight).
void finish(double *s, double c, double E, double F) {
  const double miss = dsup_missing();
  // On entry s holds the sum of deviations from c, the sum of their squares, and the smallest and
  // largest deviation; on return it holds mean, standard deviation, minimum and maximum. Without
  // any frequency the last two still hold their start values of plus and minus kLargest, so all
  // four become missing.
  if (F == 0) {
    s[0] = s[1] = s[2] = s[3] = miss;
    return;
  }
  const double S = s[0], Q = s[1];
  // The corrected sum of squares. With c = 10 and the values 11 and 13, S = 4, Q = 10 and F = 2,
  // so C = 10 - 4 * 2 = 2, the mean is 10 + 2 = 12 and the deviation is sqrt(2 / 1), about 1.414.
  const double C = Q - S * (S / F);
  s[0] = c + S / F;
  // A total frequency of one or less has no deviation. A remainder that is tiny against Q is
  // rounding left by the subtraction, so a constant input reports exactly 0.
  s[1] = E <= 1 ? miss : std::fabs(C) <= 1e-12 * Q ? 0.0 : std::sqrt(std::fabs(C) / (E - 1));
  s[2] += c;
  s[3] += c;
}

// The text of a response level.
int targetText(const QjrContext *ctx, int level, char *out, int size) {
  return qjr_level_text(target(ctx), level, out, size);
}

// Number of parameters for the model information. The generalised logit has its own slopes for
// each response function, while the cumulative model shares one set: three levels and four columns
// give 2 * 5 = 10 against 2 + 4 = 6. States 2 and above count none, since InitialEst isn't run for
// them.
int64_t modelParameters(const QjrContext *ctx) {
  if (ctx->responseState >= 2) return 0;
  const int64_t k = ctx->responseState == 1 ? ctx->remaining : ctx->targetLevels - 1;
  const int64_t q = ctx->p;
  if (ctx->glogit) return ctx->noIntercept ? k * q : k * (q + 1);
  return ctx->noIntercept ? k + q - 1 : k + q;
}

// ClassLevelFreq: every level of every used CLASS input by response level and in total.
void classLevelFreq(QjrContext *ctx) {
  const ZlevModel &m = ctx->model;
  const int L = ctx->targetLevels;
  int rows = 0;
  for (int i = 0; i < m.class_count; ++i)
    if (i != ctx->targetIndex) rows += m.classes[i].level_count;
  // Each response level gets 160 bytes, 80 for the column name and 80 for its label. The strings
  // sit in a group block rather than on the stack, so the pointers given to the table outlast the
  // loop that builds them.
  auto *names = static_cast<char *>(groupBlock(ctx, 160LL * (L + 1)));
  if (names == nullptr) return;
  QjrTable t;
  if (qjr_table_begin(&t, "ClassLevelFreq", "Class Level Frequencies", rows, 3 + L) != 0) return;
  qjr_table_column(&t, "Class", "Class", QJR_COL_TEXT, 0);
  qjr_table_column(&t, "Value", "Value", QJR_COL_TEXT, 0);
  for (int r = 0; r < L; ++r) {
    char text[72];
    targetText(ctx, r, text, sizeof text);
    std::snprintf(names + 160 * r, 80, "_%s_", text);
    std::snprintf(names + 160 * r + 80, 80, "%s", text);
    qjr_table_column(&t, names + 160 * r, names + 160 * r + 80, QJR_COL_NUMBER, -1);
  }
  qjr_table_column(&t, "Total", "Total", QJR_COL_NUMBER, -1);
  for (int i = 0; i < m.class_count; ++i) {
    if (i == ctx->targetIndex) continue;
    const ZlevClassInput &k = m.classes[i];
    const double *tab = ctx->classTables + ctx->classTableStart[i];
    for (int l = 0; l < k.level_count; ++l) {
      QjrCell *row = qjr_table_row(&t);
      if (row == nullptr) break;
      if (l == 0) qjr_cell_text(row, 0, k.var->name, k.var->name_length);
      char text[72];
      qjr_level_text(k, l, text, sizeof text);
      qjr_cell_text(row, 1, text, -1);
      // Column L of the class table holds the level's total over the responses, so running r up to
      // and including L also fills the Total column.
      for (int r = 0; r <= L; ++r) qjr_cell_number(row, 2 + r, tab[static_cast<int64_t>(l) * (L + 1) + r]);
    }
  }
  qjr_table_end(&t);
}

// The statistics of the interval inputs per response level and over all of them; the overall
// standard deviations stay in the context for the standardised estimates.
void logisim(QjrContext *ctx, bool print) {
  const ZlevModel &m = ctx->model;
  const int L = ctx->targetLevels, I = m.interval_count;
  // levelStats is laid out by response level, then input, then four numbers; the block after the
  // last level belongs to the overall statistics.
  double *all = ctx->levelStats + static_cast<int64_t>(L) * I * 4;
  for (int v = 0; v < I; ++v) {
    double *a = all + 4 * v;
    a[0] = a[1] = 0;
    a[2] = kLargest;
    a[3] = -kLargest;
    // The overall sums must be gathered before finish runs, because finish overwrites the sums of
    // each level in place. An empty level adds zeros, and its start values for minimum and maximum
    // can't win a comparison.
    for (int r = 0; r < L; ++r) {
      const double *s = ctx->levelStats + (static_cast<int64_t>(r) * I + v) * 4;
      a[0] += s[0];
      a[1] += s[1];
      if (s[2] < a[2]) a[2] = s[2];
      if (s[3] > a[3]) a[3] = s[3];
    }
    const double c = ctx->centering[v];
    for (int r = 0; r < L; ++r)
      finish(ctx->levelStats + (static_cast<int64_t>(r) * I + v) * 4, c, ctx->targetFreq[r], ctx->targetFreq[r]);
    finish(a, c, ctx->sumFreq, ctx->sumFreq);
    ctx->intervalSd[v] = a[1];
  }
  // Printing is optional but the work above is not: intervalSd has to be filled even when no table
  // is wanted.
  if (!print || I == 0) return;
  QjrTable t;
  if (qjr_table_begin(&t, "SimpleStatistics", "Simple Statistics", I * (L + 1), 6) != 0) return;
  qjr_table_column(&t, "Variable", "Variable", QJR_COL_TEXT, 0);
  qjr_table_column(&t, "Level", ctx->targetRecord.name, QJR_COL_TEXT, 0);
  qjr_table_column(&t, "Mean", "Mean", QJR_COL_NUMBER, -1);
  qjr_table_column(&t, "StdDev", "Standard Deviation", QJR_COL_NUMBER, -1);
  qjr_table_column(&t, "Minimum", "Minimum", QJR_COL_NUMBER, -1);
  qjr_table_column(&t, "Maximum", "Maximum", QJR_COL_NUMBER, -1);
  for (int v = 0; v < I; ++v) {
    for (int r = 0; r <= L; ++r) {
      // With a single response level the total row would only repeat that level.
      if (r == L && L == 1) break;
      QjrCell *row = qjr_table_row(&t);
      if (row == nullptr) break;
      if (r == 0) qjr_cell_text(row, 0, m.intervals[v].var->name, m.intervals[v].var->name_length);
      char text[72];
      if (r < L) targetText(ctx, r, text, sizeof text);
      else std::snprintf(text, sizeof text, "Total");
      qjr_cell_text(row, 1, text, -1);
      const double *s = r < L ? ctx->levelStats + (static_cast<int64_t>(r) * I + v) * 4 : all + 4 * v;
      for (int j = 0; j < 4; ++j) qjr_cell_number(row, 2 + j, s[j]);
    }
  }
  qjr_table_end(&t);
}

// Response states of the levels: notes, the presence map, the fallback of the catalog's totals.
void responseLevels(QjrContext *ctx) {
  const int L = ctx->targetLevels;
  int E = 0;
  for (int r = 0; r < L; ++r)
    if (ctx->targetWeighted[r] == 0) {
      char text[72];
      targetText(ctx, r, text, sizeof text);
      xpmlog(kSet, 512, ctx->targetRecord.name, text);
      ++E;
    }
  // The states set below are: 0, every level has data; 1, some are empty but at least two have
  // data; 2, the target has just one level and it has data; 3, one level of several has data; 4,
  // none has. LogData uses the state to choose printing, compaction and initial estimates.
  ctx->responseState = 0;
  ctx->remaining = L - 1;
  const double big = 1e30;
  if (E == 0 && L == 1) {
    xpmlog(kSet, 518);
    ctx->responseState = 2;
    raise(ctx, 4);
    return;
  }
  // This test has to come before the one for a single remaining level, and it also takes a
  // one-level target without data.
  if (E == L) {
    // No level has data: the catalog's frequencies of the target stand in.
    double N = 0;
    for (int r = 0; r < L; ++r) {
      ctx->targetFreq[r] = ctx->catalogFreq != nullptr ? ctx->catalogFreq[r] : 0.0;
      N += ctx->targetFreq[r] > 0 ? ctx->targetFreq[r] : 0;
    }
    ctx->targetFreq[L] = N;
    // Also reached when there are no catalog frequencies, since they are then taken as zero. The
    // proportions below divide by N.
    if (!(N > 0)) {
      xpmlog(kSet, 513);
      qjrexit(ctx, QJR_EXIT_DATA);
    }
    // The last level with a positive frequency serves as denominator of the generalised logits; N
    // > 0 guarantees that there is one.
    int ref = L - 1;
    while (ref > 0 && !(ctx->targetFreq[ref] > 0)) --ref;
    double c = 0;
    for (int r = 0; r < L; ++r) ctx->levelProportion[r] = ctx->targetFreq[r] / N;
    for (int r = 0; r < L - 1; ++r) {
      const double n = ctx->targetFreq[r];
      if (ctx->glogit) {
        ctx->initialEstimates[r] = n > 0 ? std::log(n / ctx->targetFreq[ref]) : -big;
      } else {
        c += n;
        // Cumulative logits of the catalog's frequencies. For 30, 0, 50 and 20, N is 100 and c
        // runs 30, 30, 80, giving log(30/70) = -0.847 twice and then log(80/20) = 1.386. At either
        // end, where a logarithm would be infinite, plus or minus big is used.
        ctx->initialEstimates[r] = N - c <= 0 ? big : c == 0 ? -big : std::log(c) - std::log(N - c);
      }
    }
    xpmlog(kSet, 511);
    ctx->responseState = 4;
    raise(ctx, 4);
    return;
  }
  if (L - E == 1) {
    int only = 0;
    for (int r = 0; r < L; ++r)
      if (ctx->targetWeighted[r] != 0) only = r;
    if (ctx->glogit) {
      // The one level with data becomes the reference, and -big for the others gives them odds of
      // practically zero against it.
      ctx->glogitRef = only;
      for (int r = 0; r < L - 1; ++r) ctx->initialEstimates[r] = -big;
    } else {
      // The cumulative probability is 0 below the level with data and 1 from it on. If level 2 of
      // levels 0 to 3 has the data, the intercepts are -big, -big, big; the empty levels after it
      // copy big from their predecessor.
      ctx->initialEstimates[0] = ctx->targetWeighted[0] == 0 ? -big : big;
      for (int r = 1; r < L - 1; ++r)
        ctx->initialEstimates[r] = ctx->targetWeighted[r] == 0 ? ctx->initialEstimates[r - 1] : big;
    }
    xpmlog(kSet, 517);
    ctx->responseState = 3;
    raise(ctx, 4);
    return;
  }
  // With data in every level, presence stays null, which the later code reads as no mapping
  // needed.
  if (E == 0) return;
  ctx->presence = static_cast<int32_t *>(groupBlock(ctx, 4LL * L));
  if (ctx->presence == nullptr) qjrexit(ctx, QJR_EXIT_MEMORY);
  int next = 0;
  // Numbers the levels with data consecutively and marks empty ones with -1. Weights 5, 0, 3, 2
  // give 0, -1, 1, 2 and remaining = 2, one less than the levels that have data.
  for (int r = 0; r < L; ++r) ctx->presence[r] = ctx->targetWeighted[r] == 0 ? -1 : next++;
  ctx->remaining = next - 1;
  // A reference without data can't serve as denominator, so the last level that has data takes its
  // place.
  if (ctx->glogit && ctx->presence[ctx->glogitRef] < 0) {
    int ref = L - 1;
    while (ref > 0 && ctx->presence[ref] < 0) --ref;
    ctx->glogitRef = ref;
  }
  ctx->responseState = 1;
}

// The generalised logit's map of levels to response functions: the levels with data other than
// the reference in order, the reference last.
void ResponseMap(QjrContext *ctx) {
  const int L = ctx->targetLevels;
  ctx->glogitMap = static_cast<int32_t *>(groupBlock(ctx, 4LL * L));
  if (ctx->glogitMap == nullptr) qjrexit(ctx, QJR_EXIT_MEMORY);
  // Must follow responseLevels, which sets presence and may move the reference. With presence 0,
  // -1, 1, 2 and reference 3, k is 2 and the map is 0, 3, 1, 2: empty levels fill the places above
  // k from the top down, so each level still has a place of its own.
  const int k = ctx->responseState == 1 ? ctx->remaining : L - 1;
  int next = 0, empty = L - 1;
  for (int r = 0; r < L; ++r) {
    if (r == ctx->glogitRef) ctx->glogitMap[r] = k;
    else if (ctx->presence != nullptr && ctx->presence[r] < 0) ctx->glogitMap[r] = empty--;
    else ctx->glogitMap[r] = next++;
  }
}

// The scaling of the design columns for the optimiser.
void columnScaling(QjrContext *ctx, const double *lo, const double *hi) {
  for (int j = 0; j < ctx->p; ++j) {
    double loc = 0, scale = 1;
    if (!ctx->noScaling) {
      // Without an intercept nothing could absorb a shift of the column, so it is only divided by
      // its largest absolute value. With one, it is centred at the middle of its range and divided
      // by half the range: 2 to 10 gives location 6 and multiplier 0.25, mapping the column to -1
      // to 1.
      if (ctx->noIntercept) {
        scale = std::fabs(lo[j]) > std::fabs(hi[j]) ? std::fabs(lo[j]) : std::fabs(hi[j]);
      } else {
        loc = (lo[j] + hi[j]) * 0.5;
        scale = hi[j] - loc;
      }
    }
    ctx->columnScale[2 * j] = loc;
    // The multiplier is stored, not the divisor. A column whose scale is zero, such as a constant
    // one next to an intercept, gets a large finite multiplier instead of a division by zero.
    ctx->columnScale[2 * j + 1] = scale < 1.491668147e-154 ? 6.703903961555868e+153 : 1.0 / scale;
  }
}

void binaryNote(QjrContext *ctx) {
  if (ctx->targetLevels != 2) return;
  char a[72], b[72];
  targetText(ctx, 0, a, sizeof a);
  targetText(ctx, 1, b, sizeof b);
  const ZlevVariable &v = ctx->targetRecord;
  // A numeric target without a format gets a different message from character or formatted ones.
  xpmlog(kSet, v.type == VEK_TYPE_NUMERIC && v.format[0] == '\0' ? 342 : 343, v.name, a, b);
}
}  // namespace

// Sets starting values for the intercepts from the response totals alone, leaves the slopes at
// zero and computes the negative log likelihood of the model without slopes. It expects positive
// counts in the first interceptCount + 1 places of targetWeighted, since a zero would make r *
// log(r) undefined; LogData therefore compacts the counts first and calls it only for states 0 and
// 1.
int InitialEst(QjrContext *ctx) {
  const int k = ctx->interceptCount;
  const int64_t n = k + static_cast<int64_t>(ctx->p);
  for (int64_t i = 0; i < n; ++i) ctx->initialEstimates[i] = 0;
  const double *r = ctx->targetWeighted;
  const double N = ctx->sumWeighted;
  if (ctx->noIntercept) {
    // With no intercept and zero slopes the linear predictor is 0. Logit and probit then give each
    // of the two levels probability 0.5; the complementary log-log gives the first level 1 -
    // exp(-1) and the second exp(-1), whose negative logarithm is 1.
    ctx->nullNegLogLik = ctx->modelCode == QJR_CLOGLOG ? r[1] - r[0] * std::log(1 - std::exp(-1.0)) : -std::log(0.5) * N;
  } else if (ctx->glogit) {
    // The reference's place among the levels with data (the counts are compacted).
    int ref = ctx->glogitRef;
    if (ctx->presence != nullptr) ref = ctx->presence[ref];
    double s = 0;
    for (int j = 0, i = 0; j <= k; ++j) {
      s += r[j] * std::log(r[j]);
      // Log odds against the reference, which itself gets no entry. Counts 20, 30, 50 with
      // reference 2 give log(0.4) = -0.916 and log(0.6) = -0.511.
      if (j != ref) ctx->initialEstimates[i++] = std::log(r[j] / r[ref]);
    }
    ctx->nullNegLogLik = -(s - N * std::log(N));
  } else {
    double w = 0;
    for (int i = 0; i < k; ++i) {
      w += r[i] / N;
      // A cumulative proportion at 0 or 1 would make the link infinite, so it is moved just inside
      // the interval.
      if (std::fabs(w - 1) <= kClampEps) w = 0.9999;
      else if (w < kClampEps) w = 0.0001;
      const double F = w;
      // Counts 20, 30, 50 have cumulative proportions 0.2 and 0.5, hence logits of -1.386 and 0.
      ctx->initialEstimates[i] = ctx->modelCode == QJR_PROBIT    ? zprobit(F)
                                 : ctx->modelCode == QJR_CLOGLOG ? std::log(-std::log(1 - F))
                                                                 : std::log(F / (1 - F));
    }
    double s = 0;
    for (int i = 0; i <= k; ++i) s += r[i] * std::log(r[i]);
    // With free intercepts and no slopes the fitted probabilities equal the observed proportions,
    // so the log likelihood is the sum of r * log(r / N).
    ctx->nullNegLogLik = N * std::log(N) - s;
  }
  if (ctx->p == 0 && !ctx->noPrint) {
    char line[120];
    std::snprintf(line, sizeof line, "-2 Log Likelihood = %.10g", 2 * ctx->nullNegLogLik);
    qjr_note(line);
  }
  return 0;
}

// Runs the data pass of one BY group and prepares everything the fit reads from the context.
// Returns 0, or 112 when a model without intercept can't be fitted to the group; lack of memory or
// of any response data goes through qjrexit.
int LogData(QjrContext *ctx) {
  ZlevModel &m = ctx->model;
  ZlevDesign *d = &ctx->design;
  const int L = target(ctx).level_count;
  const int p = ctx->p, C = m.class_count, I = m.interval_count;
  // With an intercept, column 0 of the expanded row is the intercept, and the p slope columns
  // start at 1.
  const int first = ctx->noIntercept ? 0 : 1;
  ctx->targetLevels = L;
  ctx->interceptCount = L - 1;
  ctx->glogitRef = L - 1;
  ctx->presence = nullptr;
  ctx->glogitMap = nullptr;
  // cacheRoom reads a null rowCache and zero capacity as the first allocation, so pointers of an
  // earlier group must not remain here.
  ctx->rowCache = nullptr;
  ctx->rowLevel = nullptr;
  ctx->rowFreq = nullptr;
  ctx->cacheRows = ctx->cacheCapacity = 0;
  ctx->spreadLevels = 0;
  ctx->nullNegLogLik = 0;
  ctx->targetFreq = static_cast<double *>(groupBlock(ctx, 8LL * (L + 1)));
  ctx->targetWeighted = static_cast<double *>(groupBlock(ctx, 8LL * (L + 1)));
  ctx->levelProportion = static_cast<double *>(groupBlock(ctx, 8LL * (L + 1)));
  int64_t tables = 0;
  ctx->classTableStart = static_cast<int64_t *>(groupBlock(ctx, 8LL * (C + 1)));
  ctx->levelFreqStart = static_cast<int32_t *>(groupBlock(ctx, 4LL * (C + 1)));
  int levels = 0;
  if (ctx->classTableStart == nullptr || ctx->levelFreqStart == nullptr) qjrexit(ctx, QJR_EXIT_MEMORY);
  for (int i = 0; i < C; ++i) {
    // Offsets into two shared arrays, counted in elements. With two response levels and classes of
    // 3 and 2 levels, the tables start at 0 and 9 and need 15 doubles, while the level frequencies
    // start at 0 and 3. The target is one of the classes and gets a table too.
    ctx->classTableStart[i] = tables;
    tables += static_cast<int64_t>(m.classes[i].level_count) * (L + 1);
    ctx->levelFreqStart[i] = levels;
    levels += m.classes[i].level_count;
  }
  ctx->classTables = static_cast<double *>(groupBlock(ctx, 8 * (tables + 1)));
  ctx->levelFreq = static_cast<double *>(groupBlock(ctx, 8LL * (levels + 1)));
  ctx->levelStats = static_cast<double *>(groupBlock(ctx, 32LL * (L + 1) * (I + 1)));
  ctx->intervalSd = static_cast<double *>(groupBlock(ctx, 8LL * (I + 1)));
  ctx->centering = static_cast<double *>(groupBlock(ctx, 8LL * (I + 1)));
  ctx->columnScale = static_cast<double *>(groupBlock(ctx, 16LL * (p + 1)));
  auto *lo = static_cast<double *>(groupBlock(ctx, 8LL * (p + 1)));
  auto *hi = static_cast<double *>(groupBlock(ctx, 8LL * (p + 1)));
  auto *row = static_cast<double *>(groupBlock(ctx, 8LL * (m.total_columns + 2)));
  // Packed triangle of a symmetric matrix of order p + 1; three columns need 4 * 5 / 2 = 10
  // doubles.
  ctx->likSscp = static_cast<double *>(groupBlock(ctx, 8LL * (p + 1) * (p + 2) / 2));
  ctx->missingColumns = static_cast<char *>(groupBlock(ctx, p + 2));
  ctx->initialEstimates = static_cast<double *>(groupBlock(ctx, 8LL * (L + p + 1)));
  if (ctx->targetFreq == nullptr || ctx->targetWeighted == nullptr || ctx->levelProportion == nullptr ||
      ctx->classTables == nullptr || ctx->levelFreq == nullptr || ctx->levelStats == nullptr ||
      ctx->intervalSd == nullptr || ctx->centering == nullptr || ctx->columnScale == nullptr || lo == nullptr ||
      hi == nullptr || row == nullptr || ctx->likSscp == nullptr || ctx->missingColumns == nullptr ||
      ctx->initialEstimates == nullptr)
    qjrexit(ctx, QJR_EXIT_MEMORY);
  std::memset(ctx->targetFreq, 0, 8 * static_cast<size_t>(L + 1));
  std::memset(ctx->targetWeighted, 0, 8 * static_cast<size_t>(L + 1));
  std::memset(ctx->classTables, 0, 8 * static_cast<size_t>(tables + 1));
  std::memset(ctx->levelFreq, 0, 8 * static_cast<size_t>(levels + 1));
  std::memset(ctx->likSscp, 0, 8 * static_cast<size_t>((p + 1) * (p + 2) / 2));
  std::memset(ctx->initialEstimates, 0, 8 * static_cast<size_t>(L + p + 1));
  for (int64_t b = 0; b < static_cast<int64_t>(L + 1) * I; ++b) {
    double *s = ctx->levelStats + 4 * b;
    s[0] = s[1] = 0;
    s[2] = kLargest;
    s[3] = -kLargest;
  }
  for (int v = 0; v < I; ++v) {
    const double loc = m.intervals[v].location;
    // Sums are taken about the input's location to limit cancellation in the variance; a missing
    // location means no shift. finish adds the shift back.
    ctx->centering[v] = wzmis(loc) ? 0.0 : loc;
  }
  // The pass over the rows of the group.
  ctx->sumFreq = ctx->sumWeighted = 0;
  ctx->nobsUsed = ctx->nobsSkipped = 0;
  const int t = ctx->targetIndex;
  row[m.total_columns] = 0;
  // An encoded table may be read on the host's threads; else the rows are read here.
  const bool threaded = qjr_read_threaded(ctx, lo, hi) != 0;
  if (!threaded) d->rewind(d);
  while (!threaded && d->next(d) != 0) {
    double f = 1.0;
    if (zlevrgd(d, nullptr, nullptr, ctx->freqInUse ? &f : nullptr) != 0) {
      ++ctx->nobsSkipped;
      continue;
    }
    if (!ctx->freqInUse) f = 1.0;
    // A row of zero frequency is counted as skipped, so it doesn't widen the ranges or enter the
    // kept rows.
    if (f == 0) {
      ++ctx->nobsSkipped;
      continue;
    }
    const int r = d->level_indices[t];
    ctx->targetFreq[r] += f;
    // Both arrays receive the same value here, but they part later: targetWeighted is compacted
    // when levels are empty, while targetFreq stays indexed by the original level.
    ctx->targetWeighted[r] += f;
    for (int i = 0; i < C; ++i) {
      const int k = d->level_indices[i];
      double *tab = ctx->classTables + ctx->classTableStart[i] + static_cast<int64_t>(k) * (L + 1);
      tab[r] += f;
      tab[L] += f;
      ctx->levelFreq[ctx->levelFreqStart[i] + k] += f;
    }
    for (int v = 0; v < I; ++v) {
      double *s = ctx->levelStats + (static_cast<int64_t>(r) * I + v) * 4;
      const double x = d->interval_values[v] - ctx->centering[v];
      s[0] += f * x;
      s[1] += f * x * x;
      if (x < s[2]) s[2] = x;
      if (x > s[3]) s[3] = x;
    }
    zlevrgx(d, nullptr, nullptr, row);
    const double *slopes = row + first;
    for (int j = 0; j < p; ++j) {
      // The first used row sets both ends of each range, so nobsUsed may only be raised at the end
      // of the loop body.
      if (ctx->nobsUsed == 0) {
        lo[j] = hi[j] = slopes[j];
      } else if (slopes[j] < lo[j]) {
        lo[j] = slopes[j];
      } else if (slopes[j] > hi[j]) {
        hi[j] = slopes[j];
      }
    }
    slopes = qjr_row_sscp(row, p, first, f, ctx->likSscp);
    // This may move the three arrays, so their pointers have to be read from the context
    // afterwards.
    if (!cacheRoom(ctx)) qjrexit(ctx, QJR_EXIT_MEMORY);
    std::memcpy(ctx->rowCache + ctx->cacheRows * p, slopes, 8 * static_cast<size_t>(p));
    ctx->rowLevel[ctx->cacheRows] = r;
    ctx->rowFreq[ctx->cacheRows] = f;
    ++ctx->cacheRows;
    ctx->sumFreq += f;
    ctx->sumWeighted += f;
    ++ctx->nobsUsed;
  }
  if (ctx->nobsSkipped > 0) xpmlog(kSet, 9, static_cast<int>(ctx->nobsSkipped));
  if (ctx->nobsUsed > 0) {
    columnScaling(ctx, lo, hi);
  } else {
    // With no used row, lo and hi were never set, so the columns get the identity scaling.
    for (int j = 0; j < p; ++j) ctx->columnScale[2 * j] = 0, ctx->columnScale[2 * j + 1] = 1;
  }
  ctx->targetFreq[L] = ctx->sumFreq;
  ctx->targetWeighted[L] = ctx->sumWeighted;
  double largest = 0;
  for (int r = 0; r < L; ++r) {
    ctx->levelProportion[r] = ctx->sumFreq > 0 ? ctx->targetFreq[r] / ctx->sumFreq : 0;
    if (ctx->levelProportion[r] > largest) largest = ctx->levelProportion[r];
  }
  ctx->modalLevel = 0;
  // Going downwards with a tolerance lets the lowest level win a tie: 0.4, 0.4, 0.2 gives level 0.
  for (int r = L - 1; r >= 0; --r)
    if (largest - ctx->levelProportion[r] < 1e-8) ctx->modalLevel = r;
  if (ctx->noIntercept) {
    if (ctx->nobsUsed == 1) {
      xpmlog(kSet, 12);
      return 112;
    }
    if (L - 1 > 1) {
      xpmlog(kSet, ctx->glogit ? 509 : 510);
      return 112;
    }
  }
  // Sets the state, the presence map and perhaps a new reference, so it comes before ResponseMap
  // and the printing that depends on them.
  responseLevels(ctx);
  if (ctx->inestDataSet != nullptr) InestVars(ctx);
  if (ctx->glogit) ResponseMap(ctx);
  binaryNote(ctx);
  MissingParmIndicator(ctx);
  // The target is itself among the classes, so a CLASS input exists only from two on.
  const bool classInputs = C > 1;
  if (!ctx->noPrint) {
    const char *link = ctx->modelCode == QJR_PROBIT ? "Probit" : ctx->modelCode == QJR_CLOGLOG ? "Complementary log-log" : "Logit";
    qjr_model_info(ctx, ctx->glogit ? "Nominal" : "Ordinal", "MBernoulli", link, L, modelParameters(ctx));
    qjr_response_profile(ctx, ctx->targetFreq);
    if (classInputs && !ctx->noDesignPrint) qjr_class_level_info(ctx);
    if (ctx->responseState != 4 && classInputs && ctx->simpleStats) classLevelFreq(ctx);
  }
  // Left out in state 4, where targetFreq holds catalog frequencies that don't belong to the empty
  // sums of this pass.
  if (ctx->responseState != 4 && I > 0) logisim(ctx, !ctx->noPrint && ctx->simpleStats);
  if (ctx->responseState == 1) {
    ctx->interceptCount = ctx->remaining;
    int j = 0;
    for (int r = 0; r < L; ++r)
      if (ctx->targetWeighted[r] > 0) ctx->targetWeighted[j++] = ctx->targetWeighted[r];
  }
  if (ctx->responseState <= 1) {
    InitialEst(ctx);
  } else if (ctx->selectionMethod != 0) {
    // States 2 to 4 keep the estimates already in place, and effect selection is switched off with
    // a note.
    xpmlog(kSet, ctx->selectionMethod == 2 ? 514 : ctx->selectionMethod == 1 ? 515 : 516);
    ctx->selectionMethod = 0;
    ctx->selectionInUse = ctx->forwardOn = ctx->backwardOn = ctx->stepwiseOn = 0;
  }
  // The order matters: a generalised logit keeps its kind even with empty levels, and a cumulative
  // model with empty levels needs the mapped kind before the number of intercepts is looked at.
  if (ctx->glogit) ctx->modelKind = QJR_KIND_GLOGIT;
  else if (ctx->responseState == 1) ctx->modelKind = QJR_KIND_CUMULATIVE_MAPPED;
  else if (ctx->interceptCount == 1) ctx->modelKind = ctx->modelCode == QJR_LOGIT ? QJR_KIND_BINARY_LOGIT : QJR_KIND_BINARY_LINK;
  else ctx->modelKind = QJR_KIND_CUMULATIVE;
  // Binary fits of large groups run on worker threads over per-thread row files.
  qjr_thread_group(ctx);
  return 0;
}
