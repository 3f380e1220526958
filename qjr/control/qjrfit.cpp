// The least-squares fit of a BY group without selection: analysis of variance, fit criteria,
// tests of the effects and the parameter estimates, from the cross-products swept by the pass.
#define DSUP_MODULE "qjrfit"
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qjr/control/qjrctx.h"
#include "qjr/control/qjrtab.h"
#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/qjrtype3.h"
#include "qjr/estimate/zlevint.h"

namespace {
// Sums of squares below this count as zero. The same bound guards the logarithms in the criteria
// and the divisions by a swept diagonal in the single-column tests, so a change here moves those
// cases together.
constexpr double kExact = 1.491668147e-154;
constexpr int kSet = 675;

// Takes a block from the pool of the BY group, asking for at least 8 bytes so that an empty model
// still gets a valid pointer. On failure the memory message is issued and null comes back, so
// callers must test the result; nothing in this file frees these blocks one by one.
void *groupBlock(QjrContext *ctx, int64_t bytes) {
  void *p = vmalcp_handler(ctx->groupPool, bytes > 0 ? bytes : 8, 0x3006);
  if (p == nullptr) xmemmsg(bytes);
  return p;
}

// Column of the matrix of design column c of the model (the intercept slot is column 0).
int matrixColumn(const QjrContext *ctx, int c) { return ctx->noIntercept ? c + 1 : c; }

// The level index of class variable `var` (its place in the effect's class list) in column `col`
// of effect e (0-based within the effect); -1 when the column shows no level of it.
}  // namespace

// Without the parameterised flag the answer is read from the effect's cell table, one row of
// class_count entries per column. Otherwise it is worked out from the column number alone, read as
// a mixed-radix number. Places in the class list count the crossed inputs first, then the nested
// ones, so var at or above crossed_count means a nesting input.
int qjr_column_level(const QjrContext *ctx, int e, int col, int var) {
  const ZlevModel &m = ctx->model;
  const ZlevEffect &f = m.effects[e];
  if (!(m.flags & ZLEV_PARAMETERISED)) {
    if (f.cells == nullptr || col >= f.cell_count) return -1;
    return f.cells[static_cast<int64_t>(col) * f.class_count + var];
  }
  // Columns: nested combinations outermost, then the crossed inputs with the first slowest.
  const bool full = e == 0 && (m.flags & ZLEV_NOINT);
  // Number of columns the crossed inputs span within one nested combination. An input gives one
  // column fewer than its levels, except the first input of effect 0 under NOINT, which keeps them
  // all. Levels 3 and 4 give 2 * 3 = 6 columns, or 3 * 3 = 9 in the NOINT case.
  int64_t o = 1;
  for (int k = 0; k < f.crossed_count; ++k) {
    const int L = m.classes[f.classes[k]].level_count;
    o *= (k == 0 && full) ? L : L - 1;
  }
  // A crossed input with a single level makes the product 0; leaving here keeps the division and
  // remainder below from dividing by zero.
  if (o <= 0) return -1;
  int64_t nest = col / o, within = col % o;
  if (var >= f.crossed_count) {
    // A nesting input: its digit of the nested index.
    int64_t rest = nest;
    // The last nesting input varies fastest, so digits are peeled off from the end. With nested
    // levels 2 and 3, nest 4 gives 4 % 3 = 1 for the second input and then 1 % 2 = 1 for the
    // first.
    for (int k = f.nested_count - 1; k >= 0; --k) {
      const int L = m.classes[f.nested[k]].level_count;
      const int digit = static_cast<int>(rest % L);
      rest /= L;
      if (f.crossed_count + k == var) return digit;
    }
    return -1;
  }
  // Same peeling for the crossed inputs, but with their column counts as radix. For levels 3 and 4
  // and column 4 of 6, the second input gets 4 % 3 = 1, leaving 1, and the first gets 1 % 2 = 1.
  for (int k = f.crossed_count - 1; k >= 0; --k) {
    const ZlevClassInput &in = m.classes[f.classes[k]];
    const int cols = (k == 0 && full) ? in.level_count : in.level_count - 1;
    const int digit = static_cast<int>(within % cols);
    within /= cols;
    if (k == var) {
      if (k == 0 && full) return digit;
      // The reference level has no column, so digits from it upward shift by one. With reference 1
      // of 3 levels, digits 0 and 1 stand for levels 0 and 2.
      return digit < in.reference ? digit : digit + 1;
    }
  }
  return -1;
}

namespace {


// The test of a multi-column effect: its block of the swept matrix with the estimates appended,
// swept again; DF and the hypothesis sum of squares.
void blockTest(QjrContext *ctx, int first, int m, double *df, double *ss) {
  // The packed matrix has the intercept slot at 0, the p design columns after it and the target
  // last, at index P. After the sweep, row P holds the estimates.
  const int N = ctx->p + 2;
  const int P = N - 1;
  auto *a = static_cast<double *>(groupBlock(ctx, 8LL * (m + 1) * (m + 2) / 2));
  auto *w = static_cast<double *>(groupBlock(ctx, 8LL * (m + 2)));
  auto *st = static_cast<char *>(groupBlock(ctx, m + 2));
  if (a == nullptr || w == nullptr || st == nullptr) {
    *df = 0;
    *ss = dsup_missing();
    return;
  }
  // Only the lower triangle is stored, so the copy takes j <= i; a is a packed matrix of order m +
  // 1.
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) a[zisub(i, j)] = ctx->work[zisub(first + i, first + j)];
  // The estimates become the border row and the corner starts at 0. Sweeping the block V then
  // leaves -b'V^-1 b in the corner, which is why the sign is turned at the end. For one column
  // with b = 6 and V = 4 the corner becomes -9 and the sum of squares 9, the same as b * b / v in
  // the single-column test.
  for (int j = 0; j < m; ++j) a[zisub(m, j)] = ctx->work[zisub(P, first + j)];
  a[zisub(m, m)] = 0;
  std::memset(st, '0', static_cast<size_t>(m + 1));
  st[m + 1] = '\0';
  int count = 0;
  for (int k = 0; k < m; ++k) {
    // Columns that the fit did not sweep carry no estimate and are left out. DF counts the pivots
    // actually swept here, so it can be smaller than m, and 0 makes the caller store a missing
    // test.
    if (ctx->pivotFlags[first + k] != '1') continue;
    zsweep(a, k, m + 1, st, w, 1e-12 * (a[zisub(k, k)] > 0 ? a[zisub(k, k)] : 1.0));
    if (st[k] == '1') ++count;
  }
  *df = count;
  *ss = -a[zisub(m, m)];
}

// T and E are the total and error degrees of freedom. When exact is set, mse is missing, so code
// that divides by it must look at exact first.
struct FitNumbers {
  double T, E, sse, sst, mse, n;
  bool exact;
};

// The template of the analysis-of-variance table: its name, title and columns.
void OlsAnova(QjrTable *t) {
  qjr_table_begin(t, "Anova", "Analysis of Variance", 3, 6);
  qjr_table_column(t, "Source", "Source", QJR_COL_TEXT, 0);
  qjr_table_column(t, "DF", "DF", QJR_COL_INTEGER, 0);
  qjr_table_column(t, "SS", "Sum of Squares", QJR_COL_NUMBER, -1);
  qjr_table_column(t, "MS", "Mean Square", QJR_COL_NUMBER, -1);
  qjr_table_column(t, "FValue", "F Value", QJR_COL_NUMBER, 2);
  qjr_table_column(t, "ProbF", "Pr > F", QJR_COL_NUMBER, 4);
}

// The model line is the total less the error. With T = 19, E = 17, sst = 100 and sse = 40 it has
// DF 2, sum of squares 60 and mean square 30; mse is 40 / 17, so F = 12.75. If T equals E there is
// no model DF, and the mean square, F and p stay missing.
void anovaTable(QjrContext *ctx, const FitNumbers &f) {
  QjrTable t;
  OlsAnova(&t);
  const double miss = dsup_missing();
  QjrCell *r = qjr_table_row(&t);
  const double mdf = f.T - f.E, mss = f.sst - f.sse;
  double ms = miss, F = miss, p = miss;
  if (f.T != f.E) {
    ms = mss / mdf;
    if (!f.exact && !wzmis(ms)) {
      F = ms / f.mse;
      p = zprbf(F, mdf, f.E);
    }
  }
  // A null row is skipped rather than ending the function, so the table is still closed by
  // qjr_table_end.
  if (r != nullptr) {
    qjr_cell_text(r, 0, "Model", 5);
    qjr_cell_number(r, 1, mdf);
    qjr_cell_number(r, 2, mss);
    qjr_cell_number(r, 3, ms);
    qjr_cell_number(r, 4, F);
    qjr_cell_number(r, 5, p);
  }
  r = qjr_table_row(&t);
  if (r != nullptr) {
    qjr_cell_text(r, 0, "Error", 5);
    qjr_cell_number(r, 1, f.E);
    qjr_cell_number(r, 2, f.sse);
    qjr_cell_number(r, 3, f.mse);
    qjr_cell_blank(r, 4);
    qjr_cell_blank(r, 5);
  }
  r = qjr_table_row(&t);
  if (r != nullptr) {
    qjr_cell_text(r, 0, ctx->noIntercept ? "Uncorrected Total" : "Corrected Total", -1);
    qjr_cell_number(r, 1, f.T);
    qjr_cell_number(r, 2, f.sst);
    qjr_cell_blank(r, 3);
    qjr_cell_blank(r, 4);
    qjr_cell_blank(r, 5);
  }
  qjr_table_end(&t);
}

// Fills out in the order of the labels in printCriteria: R-square, adjusted R-square, AIC, BIC,
// SBC, C(p). Whatever cannot be computed stays missing; an exact fit leaves all six so.
void criteria(const QjrContext *ctx, const FitNumbers &f, int r, double out[6]) {
  const double miss = dsup_missing();
  for (int i = 0; i < 6; ++i) out[i] = miss;
  if (f.exact) return;
  out[0] = 1 - f.sse / f.sst;
  out[1] = 1 - (f.T / f.E) * (f.sse / f.sst);
  if (f.sse > kExact) {
    const double n = f.n;
    // With n = 20, r = 3 and sse = 40 the first term is 20 * log(2) = 13.863, so AIC is 19.863 and
    // SBC is 13.863 + 3 * log(20) = 22.850.
    out[2] = n * std::log(f.sse / n) + 2 * r;
    out[4] = n * std::log(f.sse / n) + r * std::log(n);
    // BIC and C(p) need the error variance of the full model, so they stay missing when that model
    // has no error DF or practically no error. Continuing the example with full_sse = 32 on 16 DF,
    // sigma2 = 2 and q = 1, giving C(p) = 20 + 6 - 20 = 6 and BIC = 13.863 + 2 * 4 = 21.863.
    if (ctx->ols.full_error_df != 0 && ctx->ols.full_sse > kExact) {
      const double sigma2 = ctx->ols.full_sse / ctx->ols.full_error_df;
      const double q = n * sigma2 / f.sse;
      out[5] = f.sse / sigma2 + 2 * r - n;
      out[3] = n * std::log(f.sse / n) + 2 * q * (r + 2 - q);
    }
  }
}

// The template of the fit-statistics table: its name, title and columns.
void OlsFit(QjrTable *t) {
  qjr_table_begin(t, "OlsFit", "Fit Statistics", 3, 4);
  qjr_table_column(t, "Label1", "Statistic", QJR_COL_TEXT, 0);
  qjr_table_column(t, "Value1", "Value", QJR_COL_NUMBER, -1);
  qjr_table_column(t, "Label2", "Statistic", QJR_COL_TEXT, 0);
  qjr_table_column(t, "Value2", "Value", QJR_COL_NUMBER, -1);
}

void printCriteria(const double c[6]) {
  QjrTable t;
  OlsFit(&t);
  static const char *const kNames[6] = {"R-Square", "Adj R-Sq", "AIC", "BIC", "SBC", "C(p)"};
  // Two criteria go on a row, so entries 2i and 2i + 1 of c must keep matching the names at the
  // same places.
  for (int i = 0; i < 3; ++i) {
    QjrCell *r = qjr_table_row(&t);
    if (r == nullptr) break;
    qjr_cell_text(r, 0, kNames[2 * i], -1);
    qjr_cell_number(r, 1, c[2 * i]);
    qjr_cell_text(r, 2, kNames[2 * i + 1], -1);
    qjr_cell_number(r, 3, c[2 * i + 1]);
  }
  qjr_table_end(&t);
}

// One row of the parameter estimates: DF, estimate, standard error, t and its p-value.
void estimateRow(QjrContext *ctx, QjrCell *r, int col, const FitNumbers &f, int firstNumber) {
  const int N = ctx->p + 2;
  const int P = N - 1;
  const double miss = dsup_missing();
  const bool swept = ctx->pivotFlags[col] == '1';
  const double b = swept ? ctx->work[zisub(P, col)] : miss;
  double se = miss, t = miss, p = miss, lo = miss, hi = miss;
  if (swept) {
    // In an exact fit mse is missing, so the standard error and p-value are set to 0 directly,
    // while t and the limits remain missing.
    if (f.exact) {
      se = 0;
      p = 0;
    } else {
      const double v = ctx->work[zisub(col, col)];
      // The diagonal of the swept matrix times mse is the variance of the estimate. With b = 6, v
      // = 4 and mse = 2.25, se = 3 and t = 2; the two-sided p-value comes from t * t = 4 as an F
      // with 1 and E degrees of freedom. A diagonal that is not positive leaves these values
      // missing.
      if (v > 0) {
        se = std::sqrt(v * f.mse);
        t = b / se;
        p = zprbf(t * t, 1, f.E);
        lo = b - se * ctx->limitQuantile;
        hi = b + se * ctx->limitQuantile;
      }
    }
  }
  qjr_cell_number(r, firstNumber, swept ? 1 : 0);
  qjr_cell_number(r, firstNumber + 1, b);
  qjr_cell_number(r, firstNumber + 2, se);
  qjr_cell_number(r, firstNumber + 3, t);
  qjr_cell_number(r, firstNumber + 4, p);
  // The two limit cells exist only when qjrools declared the Lower and Upper columns under the
  // same clparm test, so both tests must change together.
  if (ctx->clparm) {
    qjr_cell_number(r, firstNumber + 5, lo);
    qjr_cell_number(r, firstNumber + 6, hi);
  }
}
}  // namespace

int qjrools(QjrContext *ctx) {
  ZlevModel &m = ctx->model;
  const int N = ctx->p + 2;
  const int P = N - 1;
  FitNumbers f;
  f.T = ctx->ols.total_df;
  f.E = ctx->ols.error_df;
  f.sse = ctx->ols.sse;
  f.sst = ctx->ols.total_ss;
  f.n = ctx->sumWeighted;
  // No error DF, or an error or total sum of squares that is practically zero, makes the fit
  // exact. This also keeps the next line from dividing by zero.
  f.exact = f.E == 0 || f.sse < kExact || f.sst < kExact;
  f.mse = f.exact ? dsup_missing() : f.sse / f.E;
  // The numbers of the exact fit of a constant target stand as they are (standard errors and
  // p-values 0), with a warning that they test nothing.
  if (f.sst < kExact && f.T > 0 && !ctx->exactFitWarned) {
    // The flag keeps the warning from being repeated, and worstCode is raised to 4 but never
    // lowered.
    ctx->exactFitWarned = 1;
    xpmlog(kSet, 323);
    if (ctx->worstCode < 4) ctx->worstCode = 4;
  }
  // Scoring and the estimates output come before the noPrint test, so they run whether or not
  // tables are printed.
  qjr_score_group(ctx);
  qjr_outest_ols(ctx, f.mse);
  if (ctx->noPrint) {
    qjr_alias_notes(ctx, ctx->pivotFlags, false);
    return 0;
  }
  anovaTable(ctx, f);
  double c[6];
  criteria(ctx, f, ctx->ols.rank, c);
  printCriteria(c);

  // Tests of the effects.
  const int first = ctx->noIntercept ? 0 : 1;
  // Indexed by effect number, not by place in the current model, so the slots of effects outside
  // the model exist but are skipped when the tests are printed.
  ctx->tests = static_cast<QjrEffectTest *>(groupBlock(ctx, static_cast<int64_t>(sizeof(QjrEffectTest)) * (m.effect_count + 1)));
  if (ctx->tests == nullptr) return 0;
  const double miss = dsup_missing();
  bool glmDone = false;
  if (ctx->coding == 2 && !ctx->noIntercept) {
    // Type 3 hypotheses of the GLM coding.
    auto *status = static_cast<char *>(groupBlock(ctx, m.effect_count + 1));
    auto *est = status == nullptr ? nullptr : static_cast<double *>(groupBlock(ctx, 8LL * (P + 1)));
    if (status != nullptr && est != nullptr) {
      // One character per effect, '1' for in the model and '2' for not, closed by a null. The loop
      // starts after the intercept, whose entry therefore stays '1'.
      std::memset(status, '1', static_cast<size_t>(m.effect_count));
      for (int e = first; e < m.effect_count; ++e)
        if (!qjr_effect_in(ctx, e)) status[e] = '2';
      status[m.effect_count] = '\0';
      for (int k = 0; k < P; ++k) est[k] = ctx->work[zisub(P, k)];
      QjrTestContext tc{};
      tc.model = &m;
      tc.ols = &ctx->ols;
      tc.effect_status = status;
      tc.column_status = ctx->pivotFlags;
      tc.tests = ctx->tests;
      tc.functions = 1;
      // The second call runs only if the first returns 0. If either fails, glmDone stays false and
      // the loop below computes the tests from the swept matrix instead.
      if (logit3m(&tc, ctx->sscp) == 0 && logity3(&tc, est, ctx->work) == 0) glmDone = true;
    }
  }
  for (int e = first; e < m.effect_count && !glmDone; ++e) {
    if (!qjr_effect_in(ctx, e)) continue;
    const ZlevEffect &ef = m.effects[e];
    const int col0 = matrixColumn(ctx, ef.first_column);
    QjrEffectTest &t = ctx->tests[e];
    if (ef.column_count == 1) {
      const bool swept = ctx->pivotFlags[col0] == '1';
      const double v = ctx->work[zisub(col0, col0)];
      if (!swept) {
        t = QjrEffectTest{0, miss, 0};
      } else if (f.exact) {
        // For an exact fit there is no mse to form an F, so statistic holds the sum of squares;
        // the Type 3 table relies on this when it prints the value as SS.
        const double b = ctx->work[zisub(P, col0)];
        t = QjrEffectTest{v >= kExact ? b * b / v : miss, miss, 1};
      } else if (v < kExact) {
        t = QjrEffectTest{miss, miss, 1};
      } else {
        const double b = ctx->work[zisub(P, col0)];
        // With b = 6, v = 4 and mse = 2.25 this is 9 / 2.25 = 4, the square of the t value in the
        // parameter table.
        const double F = b * b / v / f.mse;
        t = QjrEffectTest{F, zprbf(F, 1, f.E), 1};
      }
      continue;
    }
    double df = 0, ss = 0;
    blockTest(ctx, col0, ef.column_count, &df, &ss);
    if (df == 0) t = QjrEffectTest{miss, miss, 0};
    else if (f.exact) t = QjrEffectTest{ss, miss, df};
    else {
      const double F = ss / (df * f.mse);
      t = QjrEffectTest{F, zprbf(F, df, f.E), df};
    }
  }
  // Type 3 table: when some effect has a CLASS input that is not only nesting it.
  bool classEffect = false;
  for (int e = first; e < m.effect_count; ++e) classEffect = classEffect || m.effects[e].crossed_count > 0;
  if (classEffect) {
    QjrTable t;
    qjr_table_begin(&t, "Type3Analysis", "Type 3 Analysis of Effects", m.effect_count, 5);
    qjr_table_column(&t, "Effect", "Effect", QJR_COL_TEXT, 0);
    qjr_table_column(&t, "DF", "DF", QJR_COL_INTEGER, 0);
    qjr_table_column(&t, "SS", "Sum of Squares", QJR_COL_NUMBER, -1);
    qjr_table_column(&t, "FValue", "F Value", QJR_COL_NUMBER, 2);
    qjr_table_column(&t, "ProbF", "Pr > F", QJR_COL_NUMBER, 4);
    for (int e = first; e < m.effect_count; ++e) {
      if (!qjr_effect_in(ctx, e)) continue;
      QjrCell *r = qjr_table_row(&t);
      if (r == nullptr) break;
      const QjrEffectTest &x = ctx->tests[e];
      qjr_cell_text(r, 0, m.effects[e].name, -1);
      qjr_cell_number(r, 1, x.df);
      if (f.exact) {
        qjr_cell_number(r, 2, x.statistic);
        qjr_cell_number(r, 3, miss);
        qjr_cell_number(r, 4, miss);
      } else {
        // Here statistic is an F, so the sum of squares is recovered by undoing the division: F =
        // 12.75 with DF 2 and mse 40 / 17 gives back 60.
        qjr_cell_number(r, 2, x.df == 0 || wzmis(x.statistic) ? miss : x.statistic * f.mse * x.df);
        qjr_cell_number(r, 3, x.statistic);
        qjr_cell_number(r, 4, x.p);
      }
    }
    qjr_table_end(&t);
  }

  // Parameter estimates.
  int classColumns = 0;
  // The widest effect decides how many ClassVal columns there are; effects with fewer class inputs
  // leave the rest of their cells unset.
  for (int e = first; e < m.effect_count; ++e)
    if (m.effects[e].class_count > classColumns) classColumns = m.effects[e].class_count;
  auto *classVal = static_cast<char *>(groupBlock(ctx, 24LL * (classColumns + 1)));
  if (classVal == nullptr) return 0;
  QjrTable t;
  // The width is 1 name, classColumns levels, 5 numbers and up to 2 limits, hence 8 +
  // classColumns.
  if (qjr_table_begin(&t, "ParameterEstimates", "Parameter Estimates", P, 8 + classColumns) != 0) return 0;
  qjr_table_column(&t, "Parameter", "Parameter", QJR_COL_TEXT, 0);
  for (int j = 0; j < classColumns; ++j) {
    // Slots are 24 bytes wide; 8 letters, at most 10 digits and the null fit in one.
    std::snprintf(classVal + 24 * j, 24, "ClassVal%d", j + 1);
    qjr_table_column(&t, classVal + 24 * j, "", QJR_COL_TEXT, 0);
  }
  const int num = 1 + classColumns;
  qjr_table_column(&t, "DF", "DF", QJR_COL_INTEGER, 0);
  qjr_table_column(&t, "Estimate", "Estimate", QJR_COL_NUMBER, -1);
  qjr_table_column(&t, "StdErr", "Standard Error", QJR_COL_NUMBER, -1);
  qjr_table_column(&t, "tValue", "t Value", QJR_COL_NUMBER, 2);
  qjr_table_column(&t, "Probt", "Pr > |t|", QJR_COL_NUMBER, 4);
  if (ctx->clparm) {
    qjr_table_column(&t, "Lower", "Lower", QJR_COL_NUMBER, -1);
    qjr_table_column(&t, "Upper", "Upper", QJR_COL_NUMBER, -1);
  }
  if (!ctx->noIntercept) {
    QjrCell *r = qjr_table_row(&t);
    if (r != nullptr) {
      qjr_cell_text(r, 0, "Intercept", 9);
      estimateRow(ctx, r, 0, f, num);
    }
  }
  for (int e = first; e < m.effect_count; ++e) {
    if (!qjr_effect_in(ctx, e)) continue;
    const ZlevEffect &ef = m.effects[e];
    for (int c = 0; c < ef.column_count; ++c) {
      QjrCell *r = qjr_table_row(&t);
      if (r == nullptr) break;
      qjr_cell_text(r, 0, ef.name, -1);
      for (int v = 0; v < ef.class_count; ++v) {
        const int level = qjr_column_level(ctx, e, c, v);
        // No level applies to this column, so the cell is left unset; a negative value must not
        // reach the levels array.
        if (level < 0) continue;
        const ZlevClassInput &k = m.classes[ef.class_list[v]];
        qjr_cell_text(r, 1 + v, k.levels[level], k.formatted_length);
      }
      // The class levels are looked up by the column within the effect, but the estimate by its
      // matrix column, which is shifted by one under NOINT because slot 0 stays reserved for the
      // intercept.
      estimateRow(ctx, r, matrixColumn(ctx, ef.first_column + c), f, num);
    }
  }
  qjr_table_end(&t);
  qjr_alias_notes(ctx, ctx->pivotFlags, true);
  logicov(ctx, f.mse, nullptr);
  return 0;
}
