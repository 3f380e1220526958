// The printed results of a likelihood fit: the global likelihood-ratio test, the Wald tests of
// the effects, the parameter estimates, the messages on CLASS levels without data and the odds
// ratios of the logit link.
#define DSUP_MODULE "qjrlprt"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qjr/control/qjrctx.h"
#include "qjr/control/qjrtab.h"
#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/qjrlik.h"
#include "qjr/estimate/zlevint.h"

// Reports a finished likelihood fit held in QjrContext. logiprt drives the run: logiwld must fill
// the effect tests before type3 prints them, and aliasFlags must mark the kept columns before
// qjr_alias_notes reads them. Two numberings meet throughout: design columns, where slopes count
// from 1, and positions in the fitted vector, where the intercepts come first and the kept slopes
// follow; keptColumn leads from a kept slope back to its design column. The generalised logit
// repeats each slope once per response function. qjr_wald_sweep stands apart and works only on the
// arrays it is given.
void qjr_spread_levels(QjrContext *ctx);

namespace {
constexpr int kSet = 675;
constexpr double kExpCap = 6.91;
// Offset of row i in a packed lower triangle, so element (i, j) with j <= i lies at tri(i) + j. It
// is also the number of entries of a triangle of order i: tri(3) = 6. The 64-bit argument keeps
// the product from overflowing int.
inline int64_t tri(int64_t i) { return i * (i + 1) / 2; }

void *groupBlock(QjrContext *ctx, int64_t bytes) { return qjr_group_block(ctx, bytes); }

// Exponentiates a log odds for printing. A missing value stays missing, and one above kExpCap
// prints as the fixed 999 instead of a huge or infinite number: 0.5 gives about 1.649, 8 gives
// 999.
double expEst(double b) {
  if (wzmis(b)) return dsup_missing();
  return b > kExpCap ? 999.0 : std::exp(b);
}

// The fitted parameters of effect e (positions in the fitted vector).
int effectParameters(const QjrContext *ctx, int e, int32_t *out) {
  const ZlevEffect &ef = ctx->model.effects[e];
  // Without an intercept first_column counts from 0, while keptColumn still counts slopes from 1,
  // so the range moves up by one. The same shift recurs wherever design columns are compared in
  // these functions; the range is half open, [lo, hi).
  const int lo = ef.first_column + (ctx->noIntercept ? 1 : 0), hi = lo + ef.column_count;
  const int k = ctx->interceptCount;
  int n = 0;
  for (int j = 0; j < ctx->fitSlopeCount; ++j) {
    const int c = ctx->keptColumn[j];
    if (c < lo || c >= hi) continue;
    if (ctx->glogit) {
      // Each kept slope owns k adjacent positions, one per response function. With k = 2, one
      // fitted intercept and j = 1, the positions are (1 + 1) * 2 + 0 = 4 and 5. oddsRatios relies
      // on this order when it takes i % t as the function.
      for (int r = 0; r < k; ++r) out[n++] = (ctx->fitInterceptCount + j) * k + r;
    } else {
      out[n++] = ctx->fitInterceptCount + j;
    }
  }
  return n;
}

// Wald tests of every effect of the model from the covariance of the fitted parameters.
void logiwld(QjrContext *ctx, QjrEffectTest *tests) {
  const ZlevModel &m = ctx->model;
  const double miss = dsup_missing();
  const int first = ctx->noIntercept ? 0 : 1;
  // One index buffer serves all effects, since an effect cannot have more positions than the fit
  // has parameters.
  auto *idx = static_cast<int32_t *>(groupBlock(ctx, 4LL * (ctx->fitParmCount + 1)));
  for (int e = first; e < m.effect_count; ++e) {
    // Preset to missing with DF 0, so that every early continue below leaves a printable entry.
    // With an intercept, entry 0 is not written at all, and readers must start at the same first
    // effect.
    tests[e] = QjrEffectTest{miss, miss, 0};
    if (ctx->covariance == nullptr) continue;
    int n = effectParameters(ctx, e, idx);
    // Only the parameters the inverse could pivot.
    int kept = 0;
    // Compacts idx in place, which works because kept never runs ahead of i. A parameter without
    // the '1' flag would bring an unusable covariance row into the sweep.
    for (int i = 0; i < n; ++i)
      if (ctx->estFlags[idx[i]] == '1') idx[kept++] = idx[i];
    n = kept;
    if (n == 0) continue;
    // Room for a triangle of order n + 1: the covariance of n parameters plus the border row that
    // holds the estimates. For n = 2 that is tri(3) = 6 values. The status string needs n + 1
    // flags and its terminator, hence n + 2 bytes.
    auto *a = static_cast<double *>(groupBlock(ctx, 8 * tri(n + 1)));
    auto *w = static_cast<double *>(groupBlock(ctx, 8LL * (n + 2)));
    auto *st = static_cast<char *>(groupBlock(ctx, n + 2));
    double chi = 0;
    const int df = qjr_wald_sweep(ctx->covariance, ctx->estimates, idx, n, 1e-12, a, w, st, &chi);
    if (df == 0) continue;
    tests[e] = QjrEffectTest{chi, zpgx2(chi, df), static_cast<double>(df)};
  }
}

void globalTest(QjrContext *ctx) {
  QjrTable t;
  if (qjr_table_begin(&t, "GlobalTest", "Testing Global Null Hypothesis: BETA=0", 1, 5) != 0) return;
  const bool noint = ctx->noIntercept != 0;
  qjr_table_column(&t, "Neg2LogLike0", noint ? "-2 Log L (Without Covariates)" : "-2 Log L (Intercept Only)", QJR_COL_NUMBER, -1);
  qjr_table_column(&t, "Neg2LogLike", noint ? "-2 Log L (With Covariates)" : "-2 Log L (Intercept and Covariates)", QJR_COL_NUMBER, -1);
  qjr_table_column(&t, "ChiSq", "Likelihood Ratio Chi-Square", QJR_COL_NUMBER, -1);
  qjr_table_column(&t, "DF", "DF", QJR_COL_INTEGER, 0);
  qjr_table_column(&t, "ProbChiSq", "Pr > ChiSq", QJR_COL_NUMBER, 4);
  const double L0 = ctx->nullNegLogLik, L = ctx->objectiveValue;
  // The generalised logit fits every slope once per function, so 3 slopes and 2 functions give 6
  // degrees of freedom.
  const int df = ctx->glogit ? ctx->interceptCount * ctx->fitSlopeCount : ctx->fitSlopeCount;
  QjrCell *r = qjr_table_row(&t);
  if (r != nullptr) {
    qjr_cell_number(r, 0, 2 * L0);
    qjr_cell_number(r, 1, 2 * L);
    // Without a null likelihood there is nothing to compare with: the statistic and its
    // probability print as missing, while the fitted model's value and the DF still appear.
    if (wzmis(L0)) {
      qjr_cell_number(r, 2, dsup_missing());
      qjr_cell_number(r, 4, dsup_missing());
    } else {
      // Both values are negative log-likelihoods, so the null one is normally the larger: 100
      // against 95 gives 10. A slightly negative difference, as rounding can leave when the
      // covariates add nothing, becomes 0.
      double chi = 2 * (L0 - L);
      if (chi < 0) chi = 0;
      qjr_cell_number(r, 2, chi);
      // A chi-square with 0 degrees of freedom has no probability, so a fit without slopes prints
      // it as missing.
      qjr_cell_number(r, 4, df != 0 ? zpgx2(chi, df) : dsup_missing());
    }
    qjr_cell_number(r, 3, df);
  }
  qjr_table_end(&t);
}

// The text of the response level of function r of the generalised logit (the levels other than
// the reference, in order).
int responseText(const QjrContext *ctx, int r, char *out, int size) {
  const ZlevClassInput &t = ctx->model.classes[ctx->targetIndex];
  int level = 0;
  // f counts only the levels that are not the reference. With 4 levels and reference 1, functions
  // 0, 1 and 2 map to levels 0, 2 and 3. An r beyond the last function falls back to level 0.
  for (int l = 0, f = 0; l < t.level_count; ++l) {
    if (l == ctx->glogitRef) continue;
    if (f++ == r) {
      level = l;
      break;
    }
  }
  return qjr_level_text(t, level, out, size);
}

// Estimation messages: every level of a CLASS input of the model that has no data.
void qjrpem(QjrContext *ctx, bool print) {
  const ZlevModel &m = ctx->model;
  const int first = ctx->noIntercept ? 0 : 1;
  for (int i = 0; i < m.class_count; ++i) {
    if (i == ctx->targetIndex) continue;
    // Looks at all effects of the model, whether or not the current fit contains them, so an input
    // is reported even when selection has left its effect out.
    bool used = false;
    for (int e = first; e < m.effect_count && !used; ++e)
      for (int v = 0; v < m.effects[e].class_count; ++v) used = used || m.effects[e].class_list[v] == i;
    if (!used) continue;
    const ZlevClassInput &k = m.classes[i];
    bool refEmpty = false;
    // Under coding 2 the last level serves as the reference, whatever the input's own reference
    // says. type3 does not need this, but oddsRatios makes the same choice and the two must agree.
    const int ref = ctx->coding == 2 ? k.level_count - 1 : k.reference;
    for (int l = 0; l < k.level_count; ++l) {
      // levelFreq holds the counts of all inputs in one array, and levelFreqStart gives where each
      // input's levels begin.
      if (ctx->levelFreq[ctx->levelFreqStart[i] + l] != 0) continue;
      char text[72], line[200];
      qjr_level_text(k, l, text, sizeof text);
      // The log message is issued in either mode; print controls only the note in the listing.
      xpmlog(kSet, 318, k.var->name, text);
      if (print) {
        std::snprintf(line, sizeof line, "The level %s of %s has no observations; its parameters are not estimated.", text, k.var->name);
        qjr_note(line);
      }
      if (l == ref) refEmpty = true;
    }
    // An empty reference matters only to codings that measure the other levels against it, so it
    // gets a message of its own and raises the step's code to at least 4. A higher code already
    // recorded is kept.
    if (refEmpty && ctx->coding != 2 && (k.coding == ZLEV_CODE_EFFECT || k.coding == ZLEV_CODE_REFERENCE)) {
      char text[72];
      qjr_level_text(k, ref, text, sizeof text);
      xpmlog(kSet, k.coding == ZLEV_CODE_EFFECT ? 319 : 317, k.var->name, text);
      if (ctx->worstCode < 4) ctx->worstCode = 4;
    }
  }
}

}  // namespace

// estimated is indexed by design column and holds '1' for an estimated one, as aliasFlags builds
// it. Effects outside the current fit are passed over, since their columns are absent by choice
// and not through aliasing.
void qjr_alias_notes(QjrContext *ctx, const char *estimated, bool print) {
  const ZlevModel &m = ctx->model;
  const int first = ctx->noIntercept ? 0 : 1;
  for (int e = first; e < m.effect_count; ++e) {
    if (!qjr_effect_in(ctx, e)) continue;
    const ZlevEffect &ef = m.effects[e];
    // Columns of levels without rows have their own note; the rest is estimated or aliased.
    int candidates = 0, aliased = 0;
    for (int c = 0; c < ef.column_count; ++c) {
      const int col = ef.first_column + c + (ctx->noIntercept ? 1 : 0);
      if (ctx->missingColumns != nullptr && ctx->missingColumns[col]) continue;
      ++candidates;
      if (estimated[col] != '1') ++aliased;
    }
    // This also catches an effect whose columns all belong to empty levels. Its two counts are
    // both 0 and would otherwise pass the equality test below as a fully aliased effect.
    if (aliased == 0) continue;
    char line[400];
    // Counted against the candidates, not column_count: with 3 columns, one of an empty level and
    // the other two aliased, 2 == 2 reports the whole effect as left out.
    if (aliased == candidates) {
      xpmlog(kSet, 321, ef.name);
      std::snprintf(line, sizeof line,
                    "The effect %s is a linear combination of effects before it in the model; it is left out of the fit (DF 0).",
                    ef.name);
    } else if (ctx->coding != 2) {
      // Under the GLM coding an effect always has columns that its others determine.
      xpmlog(kSet, 322, aliased, ef.column_count, ef.name);
      std::snprintf(line, sizeof line,
                    "%d of the %d parameters of the effect %s are linear combinations of parameters before them; they are not estimated.",
                    aliased, ef.column_count, ef.name);
    } else {
      continue;
    }
    if (print) qjr_note(line);
  }
}

namespace {

void type3(QjrContext *ctx, const QjrEffectTest *tests) {
  const ZlevModel &m = ctx->model;
  const int first = ctx->noIntercept ? 0 : 1;
  bool classEffect = false;
  for (int e = first; e < m.effect_count; ++e) classEffect = classEffect || m.effects[e].crossed_count > 0;
  // The table appears only if some effect has a crossed_count above 0 or the link is the
  // generalised logit, where one effect spans several functions.
  if (!classEffect && !ctx->glogit) return;
  QjrTable t;
  if (qjr_table_begin(&t, "Type3Analysis", "Type 3 Analysis of Effects", m.effect_count, 4) != 0) return;
  qjr_table_column(&t, "Effect", "Effect", QJR_COL_TEXT, 0);
  qjr_table_column(&t, "DF", "DF", QJR_COL_INTEGER, 0);
  qjr_table_column(&t, "WaldChiSq", "Wald Chi-Square", QJR_COL_NUMBER, 4);
  qjr_table_column(&t, "ProbChiSq", "Pr > ChiSq", QJR_COL_NUMBER, 4);
  for (int e = first; e < m.effect_count; ++e) {
    if (!qjr_effect_in(ctx, e)) continue;
    QjrCell *r = qjr_table_row(&t);
    if (r == nullptr) break;
    qjr_cell_text(r, 0, m.effects[e].name, -1);
    qjr_cell_number(r, 1, tests[e].df);
    qjr_cell_number(r, 2, tests[e].statistic);
    qjr_cell_number(r, 3, tests[e].p);
  }
  qjr_table_end(&t);
}

// Layout shared by parameterEstimates, which declares the columns, and estimateNumbers, which
// fills them by position. The order is the parameter, the class values, the optional response,
// then the numbers from df on. With 2 class columns and a generalised logit, response is 3 and df
// is 4.
struct EstimateColumns {
  int classColumns;
  int response;  // column of the response text, -1 none
  int df;        // first numeric column
  bool standardized, expest;
};

// One row's numbers: estimate q of the fitted vector, or an aliased column (q < 0).
void estimateNumbers(QjrContext *ctx, QjrCell *row, const EstimateColumns &c, int q, double sd) {
  const double miss = dsup_missing();
  int col = c.df;
  double df = 0, b = 0, se = miss, chi = miss, p = miss, std = miss, lo = miss, hi = miss, ex = miss;
  if (q >= 0) {
    b = ctx->estimates[q];
    ex = expEst(b);
    // A flagged parameter gets the full set of statistics only with a positive standard error.
    // Otherwise its DF stays 0 and its estimate prints as missing.
    if (ctx->estFlags[q] == '1') {
      if (ctx->stdErr[q] > 0) {
        df = 1;
        se = ctx->stdErr[q];
        chi = ctx->waldChiSq[q];
        p = ctx->waldProb[q];
        lo = ctx->lowerLimit[q];
        hi = ctx->upperLimit[q];
        if (!wzmis(sd)) {
          // The divisor depends on the link. For a logit estimate of 0.5 and a standard deviation
          // of 2, the standardized value is 0.5 * 2 / 1.8138, about 0.551.
          const double k = ctx->modelCode == QJR_PROBIT ? 1.0 : ctx->modelCode == QJR_CLOGLOG ? 1.2825498301618639 : 1.8137993642342178;
          std = b * sd / k;
        }
      } else {
        b = miss;
      }
    } else {
      // A parameter without the flag may still hold a value: a nonzero one prints with DF 1 but no
      // standard error or test. Zero is shown like an aliased column, with DF 0 and no
      // exponential.
      df = b != 0 ? 1 : 0;
      if (b == 0) ex = miss;
    }
  } else {
    ex = miss;
  }
  // col advances through the cells in the order in which parameterEstimates declared them. An
  // optional column must be tested by the same condition in both places, or later numbers land
  // under the wrong heading.
  qjr_cell_number(row, col++, df);
  qjr_cell_number(row, col++, b);
  qjr_cell_number(row, col++, se);
  qjr_cell_number(row, col++, chi);
  qjr_cell_number(row, col++, p);
  if (c.standardized) {
    // The cell is left blank, not missing, where standardizing does not apply: intercepts, effects
    // other than a single interval input, and aliased columns.
    if (wzmis(sd) || q < 0) qjr_cell_blank(row, col++);
    else qjr_cell_number(row, col++, std);
  }
  if (c.expest) qjr_cell_number(row, col++, ex);
  if (ctx->clparm) {
    qjr_cell_number(row, col++, lo);
    qjr_cell_number(row, col++, hi);
  }
}

void parameterEstimates(QjrContext *ctx) {
  const ZlevModel &m = ctx->model;
  const int first = ctx->noIntercept ? 0 : 1;
  const int t = ctx->interceptCount;
  EstimateColumns c{};
  // A fit with several intercepts needs at least one class column even without CLASS effects,
  // because each intercept row shows its response level there. The generalised logit uses its
  // Response column instead.
  c.classColumns = !ctx->glogit && t > 1 ? 1 : 0;
  for (int e = first; e < m.effect_count; ++e)
    if (m.effects[e].class_count > c.classColumns) c.classColumns = m.effects[e].class_count;
  c.standardized = m.interval_count > 0;
  c.expest = ctx->modelCode == QJR_LOGIT;
  int rows = t + 1;
  for (int e = first; e < m.effect_count; ++e) rows += m.effects[e].column_count * (ctx->glogit ? t : 1);
  auto *names = static_cast<char *>(groupBlock(ctx, 24LL * (c.classColumns + 1)));
  QjrTable tab;
  if (qjr_table_begin(&tab, "ParameterEstimates", "Analysis of Maximum Likelihood Estimates", rows, 12 + c.classColumns) != 0) return;
  qjr_table_column(&tab, "Parameter", "Parameter", QJR_COL_TEXT, 0);
  for (int j = 0; j < c.classColumns; ++j) {
    std::snprintf(names + 24 * j, 24, "ClassVal%d", j + 1);
    qjr_table_column(&tab, names + 24 * j, "", QJR_COL_TEXT, 0);
  }
  c.response = -1;
  if (ctx->glogit) {
    c.response = 1 + c.classColumns;
    qjr_table_column(&tab, "Response", ctx->targetRecord.name, QJR_COL_TEXT, 0);
  }
  c.df = 1 + c.classColumns + (ctx->glogit ? 1 : 0);
  qjr_table_column(&tab, "DF", "DF", QJR_COL_INTEGER, 0);
  qjr_table_column(&tab, "Estimate", "Estimate", QJR_COL_NUMBER, -1);
  qjr_table_column(&tab, "StdErr", "Standard Error", QJR_COL_NUMBER, -1);
  qjr_table_column(&tab, "WaldChiSq", "Wald Chi-Square", QJR_COL_NUMBER, 4);
  qjr_table_column(&tab, "ProbChiSq", "Pr > ChiSq", QJR_COL_NUMBER, 4);
  if (c.standardized) qjr_table_column(&tab, "StandardizedEst", "Standardized Estimate", QJR_COL_NUMBER, -1);
  if (c.expest) qjr_table_column(&tab, "ExpEst", "Exp(Est)", QJR_COL_NUMBER, -1);
  if (ctx->clparm) {
    qjr_table_column(&tab, "Lower", "Lower", QJR_COL_NUMBER, -1);
    qjr_table_column(&tab, "Upper", "Upper", QJR_COL_NUMBER, -1);
  }
  const double miss = dsup_missing();
  const ZlevClassInput &tg = m.classes[ctx->targetIndex];
  // Intercepts.
  int q = 0;
  // For the generalised logit fitInterceptCount counts slots of t parameters, so any nonzero value
  // stands for t intercept rows.
  const int shown = ctx->glogit ? (ctx->fitInterceptCount ? t : 0) : ctx->fitInterceptCount;
  for (int k = 0; k < shown; ++k, ++q) {
    QjrCell *row = qjr_table_row(&tab);
    if (row == nullptr) break;
    qjr_cell_text(row, 0, "Intercept", 9);
    char text[72];
    if (ctx->glogit) {
      responseText(ctx, k, text, sizeof text);
      qjr_cell_text(row, c.response, text, -1);
    } else if (t > 1) {
      qjr_level_text(tg, k, text, sizeof text);
      qjr_cell_text(row, 1, text, -1);
    }
    estimateNumbers(ctx, row, c, q, miss);
  }
  // The columns of the effects.
  int j = 0;  // next kept slope
  // j moves forward only on a match, so this loop depends on keptColumn ascending in the order in
  // which the effects' columns are visited. An entry passed by would hold j there, and all later
  // columns would print as aliased.
  for (int e = first; e < m.effect_count; ++e) {
    if (!qjr_effect_in(ctx, e)) continue;
    const ZlevEffect &ef = m.effects[e];
    double sd = miss;
    if (ef.class_count == 0 && ef.interval_count == 1) sd = ctx->intervalSd[ef.interval[0]];
    for (int col = 0; col < ef.column_count; ++col) {
      const int dc = ef.first_column + col + (ctx->noIntercept ? 1 : 0);
      const bool kept = j < ctx->fitSlopeCount && ctx->keptColumn[j] == dc;
      const int functions = ctx->glogit ? t : 1;
      for (int r = 0; r < functions; ++r) {
        QjrCell *row = qjr_table_row(&tab);
        if (row == nullptr) break;
        qjr_cell_text(row, 0, ef.name, -1);
        for (int v = 0; v < ef.class_count; ++v) {
          const int level = qjr_column_level(ctx, e, col, v);
          // A negative level means this column has no level for the variable, so its cell is not
          // written.
          if (level < 0) continue;
          char text[72];
          qjr_level_text(m.classes[ef.class_list[v]], level, text, sizeof text);
          qjr_cell_text(row, 1 + v, text, -1);
        }
        if (ctx->glogit) {
          char text[72];
          responseText(ctx, r, text, sizeof text);
          qjr_cell_text(row, c.response, text, -1);
        }
        const int pos = !kept ? -1 : ctx->glogit ? (ctx->fitInterceptCount + j) * t + r : ctx->fitInterceptCount + j;
        estimateNumbers(ctx, row, c, pos, sd);
      }
      // Advances once per design column, after all functions are printed, because they share the
      // same slope.
      if (kept) ++j;
    }
  }
  qjr_table_end(&tab);
}

// Odds ratios of the logit link: effects of one variable that no other effect of the model uses.
void oddsRatios(QjrContext *ctx) {
  const ZlevModel &m = ctx->model;
  const int first = ctx->noIntercept ? 0 : 1;
  const int t = ctx->interceptCount;
  const int functions = ctx->glogit ? t : 1;
  QjrTable tab;
  int rows = 0;
  for (int e = first; e < m.effect_count; ++e) rows += (m.effects[e].column_count + 1) * functions;
  if (qjr_table_begin(&tab, "OddsRatios", "Odds Ratio Estimates", rows, 3) != 0) return;
  qjr_table_column(&tab, "Effect", "Effect", QJR_COL_TEXT, 0);
  if (ctx->glogit) qjr_table_column(&tab, "Target", ctx->targetRecord.name, QJR_COL_TEXT, 0);
  qjr_table_column(&tab, "OddsRatioEst", "Point Estimate", QJR_COL_NUMBER, -1);
  auto *work = static_cast<double *>(groupBlock(ctx, 8LL * (functions + 1)));
  auto *pos = static_cast<int32_t *>(groupBlock(ctx, 4LL * (ctx->fitParmCount + 1)));
  // Tells whether an effect contains the given variable. Interval and class inputs are numbered
  // separately, so the kind must be passed with the number.
  auto varIn = [&](const ZlevEffect &f, bool interval, int var) {
    if (interval) {
      for (int k = 0; k < f.interval_count; ++k)
        if (f.interval[k] == var) return true;
      return false;
    }
    for (int k = 0; k < f.class_count; ++k)
      if (f.class_list[k] == var) return true;
    return false;
  };
  for (int e = first; e < m.effect_count; ++e) {
    if (!qjr_effect_in(ctx, e)) continue;
    const ZlevEffect &ef = m.effects[e];
    const bool interval = ef.class_count == 0;
    if (interval ? ef.interval_count != 1 : ef.class_count != 1 || ef.interval_count != 0) continue;
    const int var = interval ? ef.interval[0] : ef.class_list[0];
    // With the variable in another effect of the fit, the odds ratio would depend on that effect's
    // value too, and one number could not describe it.
    bool elsewhere = false;
    for (int o = first; o < m.effect_count; ++o)
      if (o != e && qjr_effect_in(ctx, o) && varIn(m.effects[o], interval, var)) elsewhere = true;
    if (elsewhere) continue;
    const ZlevClassInput *k = interval ? nullptr : &m.classes[var];
    if (k != nullptr && ctx->coding != 2 && k->coding != ZLEV_CODE_EFFECT && k->coding != ZLEV_CODE_REFERENCE) continue;
    for (int r = 0; r < functions; ++r) work[r] = 0;
    int ref = -1;
    if (k != nullptr) {
      ref = ctx->coding == 2 ? k->level_count - 1 : k->reference;
      const bool refEmpty = ctx->levelFreq[ctx->levelFreqStart[var] + ref] == 0;
      if (ctx->coding != 2 && k->coding == ZLEV_CODE_EFFECT && !refEmpty) {
        const int n = effectParameters(ctx, e, pos);
        // Under effect coding the reference level's parameter is minus the sum of the others, so
        // the log odds against it is b plus that sum. With estimates 0.2 and 0.5 the sum is 0.7,
        // and the first level gives exp(0.9), about 2.46. Other codings leave the sum at 0.
        for (int i = 0; i < n; ++i) work[ctx->glogit ? i % t : 0] += ctx->estimates[pos[i]];
      }
    }
    // Found anew for each effect, since the effects skipped above do not move it past their
    // columns.
    int j = 0;
    while (j < ctx->fitSlopeCount && ctx->keptColumn[j] < ef.first_column + (ctx->noIntercept ? 1 : 0)) ++j;
    for (int col = 0; col < ef.column_count; ++col) {
      const int dc = ef.first_column + col + (ctx->noIntercept ? 1 : 0);
      const bool kept = j < ctx->fitSlopeCount && ctx->keptColumn[j] == dc;
      char text[300];
      if (k != nullptr) {
        const int level = qjr_column_level(ctx, e, col, 0);
        if (level == ref) {
          // The reference is not compared with itself, but if its column was kept, j must still
          // pass it or the following columns would no longer match.
          if (kept) ++j;
          continue;
        }
        char a[72], b[72];
        qjr_level_text(*k, level < 0 ? 0 : level, a, sizeof a);
        qjr_level_text(*k, ref, b, sizeof b);
        std::snprintf(text, sizeof text, "%s %s vs %s", ef.name, a, b);
      } else {
        std::snprintf(text, sizeof text, "%s", ef.name);
      }
      for (int r = 0; r < functions; ++r) {
        QjrCell *row = qjr_table_row(&tab);
        if (row == nullptr) break;
        qjr_cell_text(row, 0, text, -1);
        if (ctx->glogit) {
          char rt[72];
          responseText(ctx, r, rt, sizeof rt);
          qjr_cell_text(row, 1, rt, -1);
        }
        double o = dsup_missing();
        if (kept) {
          const int q = ctx->glogit ? (ctx->fitInterceptCount + j) * t + r : ctx->fitInterceptCount + j;
          const double b = ctx->estimates[q];
          // An unestimated zero is a placeholder, so its ratio stays missing instead of printing
          // as exp(0) = 1. The reference sum is added before the cap is applied.
          if (!(ctx->estFlags[q] != '1' && b == 0)) o = expEst(b + work[r]);
        }
        qjr_cell_number(row, ctx->glogit ? 2 : 1, o);
      }
      if (kept) ++j;
    }
  }
  qjr_table_end(&tab);
}

// The columns of the fit as estimated ('1') or not, by design column counted from 1.
char *aliasFlags(QjrContext *ctx) {
  // Every column starts as '0', and column 0, which belongs to no slope, stays so. A kept slope is
  // marked '1' whatever its entry in estFlags, which uses fitted positions.
  auto *kept = static_cast<char *>(groupBlock(ctx, ctx->p + 2));
  std::memset(kept, '0', static_cast<size_t>(ctx->p + 2));
  for (int s = 0; s < ctx->fitSlopeCount; ++s) kept[ctx->keptColumn[s]] = '1';
  return kept;
}
}  // namespace

int logiprt(QjrContext *ctx) {
  if (ctx->leastSquares) return 0;
  const ZlevModel &m = ctx->model;
  // The block outlives this call, because its address is stored in the context for later users.
  auto *tests = static_cast<QjrEffectTest *>(groupBlock(ctx, static_cast<int64_t>(sizeof(QjrEffectTest)) * (m.effect_count + 1)));
  logiwld(ctx, tests);
  ctx->tests = tests;
  const QjrFitShape shape = qjr_fit_shape(ctx);
  qjr_spread_levels(ctx);
  qjr_score_group(ctx);
  char *kept = aliasFlags(ctx);
  // Without printing, the tests, the score group and the outest call still take place, and the
  // messages still go to the log. Only the tables, the listing notes and logicov are skipped.
  if (ctx->noPrint) {
    qjr_alias_notes(ctx, kept, false);
    qjrpem(ctx, false);
    qjr_outest_likelihood(ctx, &shape);
    return 0;
  }
  if (ctx->responseState != 4) globalTest(ctx);
  if (ctx->responseState < 2) type3(ctx, tests);
  parameterEstimates(ctx);
  qjr_outest_likelihood(ctx, &shape);
  logicov(ctx, 0, &shape);
  qjr_alias_notes(ctx, kept, true);
  qjrpem(ctx, true);
  if (ctx->modelCode == QJR_LOGIT && ctx->responseState != 4) oddsRatios(ctx);
  return 0;
}

// Computes the Wald statistic b'C⁻¹b by sweeping C bordered with b and a zero corner, which leaves
// minus the statistic in the corner. For one parameter with variance 4 and estimate 2, a is {4, 2,
// 0}, the corner becomes -(2 * 2) / 4 = -1, and chi is 1. The inputs cov and est are not changed;
// a, w and st are the caller's work areas.
int qjr_wald_sweep(const double *cov, const double *est, const int32_t *idx, int n, double tolerance, double *a,
                   double *w, char *st, double *chi) {
  const auto tri = [](int64_t i) { return i * (i + 1) / 2; };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      const int64_t a1 = idx[i], b1 = idx[j];
      // cov stores only its lower triangle, so the larger index must select the row. This lets idx
      // come in any order.
      a[tri(i) + j] = cov[a1 >= b1 ? tri(a1) + b1 : tri(b1) + a1];
    }
    a[tri(n) + i] = est[idx[i]];
  }
  a[tri(n) + n] = 0;
  std::memset(st, '0', static_cast<size_t>(n + 1));
  st[n + 1] = '\0';
  int df = 0;
  // Sweeps the n parameters but never the border row, whose diagonal collects the result.
  for (int i = 0; i < n; ++i) {
    const double d = a[tri(i) + i];
    // The tolerance is scaled by the diagonal as earlier sweeps left it; a diagonal that is not
    // positive uses the plain tolerance.
    zsweep(a, i, n + 1, st, w, tolerance * (d > 0 ? d : 1.0));
    if (st[i] == '1') ++df;
  }
  *chi = df == 0 ? 0 : std::max(0.0, -a[tri(n) + n]);
  // df counts the pivots that zsweep marked '1', so it may be below n. At 0 the statistic is 0 as
  // well, and logiwld then keeps its missing entry.
  return df;
}
