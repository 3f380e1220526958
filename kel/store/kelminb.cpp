// Readers of the groups a saved model carries beside its tree: the decision alternatives (-2),
// the treatment levels (-13) and treatment profit matrix (-12), the boosting parameters (-24),
// fit statistics (-25) and iteration quantities (-11), the cross-validation settings (-26) and
// the variable sets (-31).
#define DSUP_MODULE "kelminb"
#include <cmath>
#include <cstring>

#include "kel/assess/kelfit.h"
#include "kel/boost/kelgbm.h"
#include "kel/frame/kelparm.h"
#include "kel/store/kelmin.h"
#include "kel/store/kelmini.h"
#include "kel/store/kelsavei.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelivec.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltret.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace {

// Two to the power 53, the limit below which a double holds whole numbers exactly. It bounds the
// cell count and the cross-validation seed, which arrive as doubles.
constexpr double kTwo53 = 9007199254740992.0;
constexpr uint64_t kIntervalTarget = 0x1000;
// This flag is set once the group turns out to hold CV NODES, after the plant limit has been
// raised to fit them.
constexpr uint32_t kF3CvTreesAsPlants = 0x40000000;
constexpr int32_t kRoleDecision = 1, kRoleTreatment = 9;

bool present(double x) { return !wzmis(x); }
// Negative codes and codes 1 to 3 are traced on the way out, and larger ones are handed back
// unchanged.
int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

int next(KelDataSetReader *source, double *row, char *label) {
  int rc = kel_min_next(source, row, label);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// A text of at most `limit` bytes into a blank-padded field with its length.
int text_field(KelDataSetReader *source, double *row, char *label, int32_t limit, char *field, int16_t *length) {
  // The buffer bounds what a caller may pass as limit: 256 is the largest used here, for the
  // decision table's label.
  char buffer[256];
  int32_t n = 0;
  int rc = kel302(source, row, label, limit, buffer, &n);
  if (rc != 0) return DSUP_TRACE(rc);
  // The whole field is blanked before the copy, so nothing of an earlier longer text remains
  // behind a shorter one.
  std::memset(field, ' ', static_cast<size_t>(limit));
  std::memcpy(field, buffer, static_cast<size_t>(n));
  *length = static_cast<int16_t>(n);
  return 0;
}

// The levels of a role's variable, read in their saved order: row i carries X = i and the text of
// level i - 1 (first is the index of the first level).
int ordered_levels(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t v, int32_t count,
                   KelLevelTable **table) {
  // With a count of 0 the loop is skipped and END is expected at once. Otherwise row i has to
  // carry X = i, so a missing, repeated or swapped row ends the read.
  for (int32_t i = 1; i <= count; ++i) {
    int rc = next(source, row, label);
    if (rc != 0) return rc;
    if (!present(row[1]) || (row[1] == 0 && kel_min_label_is(label, "END"))) return DSUP_RAISE(302);
    if (!(row[1] > 0 && row[1] <= count) || row[1] != i) return DSUP_RAISE(302);
    int32_t level = -1;
    rc = kel_min_char_value(source, row, label, ctx, v, table, &level);
    if (rc != 0 && rc != 374) return DSUP_TRACE(rc);
    // The text must also resolve to the expected position. If the third row repeated the first
    // text and resolved to level 0 instead of 2, it would be refused here.
    if (level != i - 1) return DSUP_RAISE(302);
  }
  int rc = next(source, row, label);
  if (rc != 0) return rc;
  return kel_min_label_is(label, "END") ? 0 : DSUP_RAISE(302);
}

int role_table(KelContext *ctx, int32_t role, int32_t *v, KelLevelTable **table) {
  *table = nullptr;
  if (ctx->variable_set == nullptr) return DSUP_RAISE(302);
  int rc = kel653(ctx->variable_set, role, v);
  // When no variable has the role the result is 1, not 302, and the callers here pass it straight
  // up.
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_TRACE(1);
  void *block = nullptr;
  if ((rc = kel647(ctx->variable_set, *v, &block)) < 0) return DSUP_TRACE(rc);
  *table = static_cast<KelLevelTable *>(block);
  return 0;
}

int level_count(KelLevelTable *table, int32_t *n) {
  *n = 0;
  // No table counts as zero levels, not as an error.
  if (table == nullptr) return 0;
  int rc = kel619(table, n, nullptr, nullptr, nullptr);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// The name of a statistic of the fit tables by its length and letters.
int32_t statistic_code(const char *name, int32_t length) {
  // The length picks the case and the second letter then settles most names; the first letter is
  // needed only where two names share both. "SSE" and "ASE" both have length 3 and second letter
  // S, and give 23 and 3. "MISC" gives 15 and "NOBS" gives 18. Whatever falls through is -1, which
  // kel_min_gbm_fit refuses.
  const char a = name[0], b = length > 1 ? name[1] : ' ';
  switch (length) {
    case 2: return std::memcmp(name, "NW", 2) == 0 ? 19 : -1;
    case 3:
      if (b == 'A') return 14;
      if (b == 'F') return 7;
      if (b == 'I') return 8;
      if (b == 'R') return 9;
      if (b == 'S') return a == 'A' ? 3 : 23;
      return -1;
    case 4:
      if (b == 'A') return a == 'P' ? 25 : 22;
      if (b == 'I') return 15;
      if (b == 'O') return 18;
      if (b == 'R') return 21;
      if (b == 'U') return 24;
      return -1;
    case 5:
      if (b == 'M') return 20;
      if (b == 'P') return 2;
      if (b == 'V') return 6;
      return -1;
    default: return -1;
  }
}

// The number of statistics one fit table can hold: one per name of the table above.
constexpr double kStatisticNames = 17;

}  // namespace

// X of the header is the number of decisions and Y the width of their level texts. The reader
// creates the decision variable itself and then fills its level table from the rows, so it has to
// come before groups that look decisions up by name or count.
int kel_min_decision(KelContext *ctx, KelDataSetReader *source, double *row, char *label) {
  const double x = row[1], y = row[2];
  if (!present(x) || !(x >= 0 && x < 32767) || !present(y) || !(y > 0 && y < kIdLimit)) return DSUP_RAISE(302);
  const int32_t d = static_cast<int32_t>(x);
  int rc = 0;
  // Two text rows, the decision table's name and label, stand before the levels unless this run
  // flag is set. The flag must agree with how the rows were written, or the level rows would be
  // read out of step.
  if (!(ctx->run_flags & KEL_RUN_VERSION2)) {
    if ((rc = next(source, row, label)) != 0) return rc;
    if ((rc = text_field(source, row, label, 32, ctx->decision_table_name.text, &ctx->decision_table_name.length)) != 0)
      return rc;
    if ((rc = next(source, row, label)) != 0) return rc;
    if ((rc = text_field(source, row, label, 256, ctx->decision_table_label.text, &ctx->decision_table_label.length)) !=
        0)
      return rc;
  }
  // The level width a table can take is bounded like a level text.
  const int32_t width = y > 256 ? 256 : static_cast<int32_t>(y);
  int32_t v = -1;
  if ((rc = kel761(ctx, &v)) != 0) return pass(rc);
  // A result of 1 is accepted as well as 0. Other codes stop the read.
  rc = kel756(ctx, kRoleDecision, -1, 0, d, width, &v);
  if (rc != 0 && rc != 1) return pass(rc);
  KelLevelTable *table = nullptr;
  // The variable and its table are looked up again by role, so the levels go into the table the
  // variable set really holds.
  if ((rc = role_table(ctx, kRoleDecision, &v, &table)) != 0) return rc;
  if (table == nullptr) return DSUP_RAISE(302);
  return ordered_levels(ctx, source, row, label, v, d, &table);
}

// Unlike the decision reader this one creates no variable: the treatment variable and its level
// table must already be in the variable set. X is the number of levels that follow.
int kel_min_treatment(KelContext *ctx, KelDataSetReader *source, double *row, char *label) {
  const double x = row[1], y = row[2];
  if (!present(x) || !(x >= 0 && x < 32767) || !present(y) || !(y > 0 && y < kIdLimit)) return DSUP_RAISE(302);
  int32_t v = -1;
  KelLevelTable *table = nullptr;
  int rc = role_table(ctx, kRoleTreatment, &v, &table);
  if (rc != 0) return rc;
  if (table == nullptr) return DSUP_RAISE(302);
  return ordered_levels(ctx, source, row, label, v, static_cast<int32_t>(x), &table);
}

// X is the number of cells and Y the number of target levels. The treatment and decision levels
// must have been read before, since their counts decide the matrix size. With 3 treatments, 2
// decisions and Y = 3, X has to be 18.
int kel_min_treat_coeff(KelContext *ctx, KelDataSetReader *source, double *row, char *label) {
  const double x = row[1], y = row[2];
  if (!present(x) || !(x >= 0 && x < kTwo53) || !present(y) || !(y > 0 && y < kIdLimit)) return DSUP_RAISE(302);
  int32_t tv = -1, dv = -1, t = 0, d = 0;
  KelLevelTable *treatments = nullptr, *decisions = nullptr;
  int rc = role_table(ctx, kRoleTreatment, &tv, &treatments);
  if (rc == 0) rc = role_table(ctx, kRoleDecision, &dv, &decisions);
  if (rc != 0) return rc;
  if ((rc = level_count(treatments, &t)) != 0 || (rc = level_count(decisions, &d)) != 0) return rc;
  // The target levels are a level count too: the matrix is sized by the tables, not by the rows.
  if (y > 32767 || x != static_cast<double>(t) * d * y) return DSUP_RAISE(302);
  const int32_t k = static_cast<int32_t>(y);
  KelTret *matrix = nullptr;
  if ((rc = kel751(ctx, t, d, k, &matrix)) != 0) return pass(rc);
  int64_t cells = 0;
  double *values = nullptr;
  if ((rc = kel572(matrix, &cells, &values)) != 0) return DSUP_TRACE(rc);
  const int64_t n = static_cast<int64_t>(x);
  // The matrix must offer at least the announced number of cells, because n bounds the writes
  // below.
  if (values == nullptr || cells < n) return DSUP_RAISE(302);
  // Each row carries two consecutive cells, in X and Y. Eighteen cells take nine rows; nine cells
  // take five, and the last of those uses X alone.
  for (int64_t j = 0; j < n; j += 2) {
    if ((rc = next(source, row, label)) != 0) return rc;
    if (!kel_min_label_is(label, "TREATMENT COEFF") || !present(row[1])) return DSUP_RAISE(302);
    values[j] = row[1];
    if (j + 1 < n) {
      if (!present(row[2])) return DSUP_RAISE(302);
      values[j + 1] = row[2];
    }
  }
  if ((rc = next(source, row, label)) != 0) return rc;
  return kel_min_label_is(label, "END") ? 0 : DSUP_RAISE(302);
}

// This restores the starting value of the boosted model. More than two classes get a vector of
// zeros, one for each class. Otherwise X of the header is the single starting value, and a missing
// X leaves the model's own value in place.
int kel_min_param_boost(KelContext *ctx, KelDataSetReader *source, double *row, char *label) {
  KelBoostModel *model = nullptr;
  int rc = KelGbmAlloc(ctx, &model);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t classes = 0;
  // A model not trained yet answers 1: it is read now.
  if ((rc = KelGbmGetInfo(model, &classes, nullptr, nullptr)) < 0) return DSUP_TRACE(rc);
  if (classes > 2) {
    // The class count is bounded before it sizes an allocation.
    if (classes > 32767) return DSUP_RAISE(302);
    const int64_t bytes = static_cast<int64_t>(sizeof(double)) * classes;
    auto *zeros = static_cast<double *>(dsup_alloc(bytes));
    if (zeros == nullptr) return DSUP_NOMEM(bytes);
    for (int32_t k = 0; k < classes; ++k) zeros[k] = 0;
    rc = KelGbmSetInitialF(model, classes, zeros);
    // The vector is released before rc is tested, so it does not leak when the call fails.
    dsup_free(zeros);
    if (rc != 0) return DSUP_TRACE(rc);
  } else if (present(row[1]) && (rc = KelGbmSetInitialF(model, 1, &row[1])) != 0) {
    return DSUP_TRACE(rc);
  }
  if ((rc = next(source, row, label)) != 0) return rc;
  return kel_min_label_is(label, "END") ? 0 : DSUP_RAISE(302);
}

// The same reader serves the training and the validation table, and the word in the label chooses
// which set of model functions is called. The order is fixed: size the table, name its columns,
// fill in the statistics, and declare it done.
int kel_min_gbm_fit(KelContext *ctx, KelDataSetReader *source, double *row, char *label) {
  KelBoostModel *model = nullptr;
  int rc = KelGbmAlloc(ctx, &model);
  if (rc != 0) return DSUP_TRACE(rc);
  if (!kel_min_label_is(label, "GBM FIT")) return DSUP_RAISE(302);
  // "GBM FIT " takes eight characters, so the word at offset 8 is TRAIN or VALID; anything else is
  // refused.
  const bool train = std::memcmp(label + 8, "TRAIN", 5) == 0;
  if (!train && std::memcmp(label + 8, "VALID", 5) != 0) return DSUP_RAISE(302);
  const double x = row[1], y = row[2];
  if (!present(x) || !(x > 0 && x < kIdLimit) || !present(y) || !(y > 0 && y < kIdLimit)) return DSUP_RAISE(302);
  // The table is sized before its rows come: an iteration is at least one plant, and a table has
  // at most one column per statistic name.
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  // The plant count is a limit only when it is known, that is above zero. The ceiling of 32767
  // iterations holds either way.
  if (y > kStatisticNames || (g->plant_count > 0 && x > g->plant_count) || x > 32767) return DSUP_RAISE(302);
  const int32_t iterations = static_cast<int32_t>(x), n = static_cast<int32_t>(y);
  int32_t *codes = nullptr;
  rc = train ? KelGbmSetSeqFitTrainInit(model, iterations, n, &codes)
             : KelGbmSetSeqFitValidInit(model, iterations, n, &codes);
  if (rc != 0) return DSUP_TRACE(rc);
  for (int32_t j = 0; j < n; ++j) {
    if ((rc = next(source, row, label)) != 0) return rc;
    // Y holds the length of the statistic's name, which may carry a minus sign. Zero and
    // magnitudes above 16, the size of the buffer below, are refused.
    if (!present(row[2]) || row[2] > 16 || row[2] == 0 || row[2] < -16) return DSUP_RAISE(302);
    char name[16];
    int32_t length = 0;
    if ((rc = kel302(source, row, label, 16, name, &length)) != 0) return DSUP_TRACE(rc);
    const int32_t code = statistic_code(name, length);
    if (code < 0) return DSUP_RAISE(302);
    // Codes are stored in column order, which is how the values below and column_of later find
    // their column.
    if (codes != nullptr) codes[j] = code;
  }
  for (int32_t i = 0; i < iterations; ++i) {
    // An iteration's statistics come two to a row. With n = 5 each iteration takes three rows, for
    // columns 0 and 1, 2 and 3, and then 4 alone.
    for (int32_t j = 0; j < n; j += 2) {
      if ((rc = next(source, row, label)) != 0) return rc;
      rc = train ? KelGbmSetSeqFitTrainStat(model, i, j, row[1]) : KelGbmSetSeqFitValidStat(model, i, j, row[1]);
      if (rc == 0 && j + 1 < n)
        rc = train ? KelGbmSetSeqFitTrainStat(model, i, j + 1, row[2])
                   : KelGbmSetSeqFitValidStat(model, i, j + 1, row[2]);
      if (rc != 0) return DSUP_TRACE(rc);
    }
  }
  if ((rc = next(source, row, label)) != 0) return rc;
  if (!kel_min_label_is(label, "END")) return DSUP_RAISE(302);
  // The table is declared done only after END was found, so a group that breaks off is never
  // marked complete.
  rc = train ? KelGbmSetSeqFitTrainDone(model) : KelGbmSetSeqFitValidDone(model);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// X is the number of iterations and Y a kind from 0 to 3 that tells which columns were saved. The
// quantities go into the tree's iteration store, which is sized first and gets its iteration count
// at the end.
int kel_min_gbmq(KelContext *ctx, KelDataSetReader *source, double *row, char *label) {
  const double x = row[1], y = row[2];
  if (!present(x) || !(x > 0 && x < kIdLimit) || !present(y) || !(y >= 0 && y < 4)) return DSUP_RAISE(302);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // One quantity an iteration, and an iteration is at least one plant.
  if ((g->plant_count > 0 && x > g->plant_count) || x > 32767) return DSUP_RAISE(302);
  const int32_t n = static_cast<int32_t>(x), kind = static_cast<int32_t>(y);
  // Kind 1 adds profits, 2 adds validation values and 3 adds both; kind 0 is the training errors
  // alone.
  const bool profits = kind == 1 || kind == 3, validation = kind == 2 || kind == 3;
  // The store has to be made for n iterations before it can be fetched from its slot.
  if ((rc = kel739(ctx, n)) != 0) return pass(rc);
  void *block = nullptr;
  if ((rc = kel_save_slot(ctx->tree, -5, &block)) != 0 || block == nullptr) return DSUP_RAISE(302);
  auto *store = static_cast<KelBoostIterationStore *>(block);
  int32_t capacity = 0;
  double *train_errors = nullptr, *train_profits = nullptr, *valid_errors = nullptr, *valid_profits = nullptr;
  rc = kel383(store, &capacity, nullptr, nullptr, &train_errors, &train_profits, &valid_errors, &valid_profits);
  if (rc < 0) return DSUP_TRACE(rc);
  // All four arrays are required whatever the kind, and the capacity must cover n, since the loops
  // below write without further checks.
  if (capacity < n || train_errors == nullptr || train_profits == nullptr || valid_errors == nullptr ||
      valid_profits == nullptr)
    return DSUP_RAISE(302);
  // Errors for all iterations come first, then profits for all iterations. With n = 50 and kind 3
  // that makes 100 rows, the first 50 labelled GBM SCORE and the rest GBM PROFIT.
  for (int pass_kind = 0; pass_kind < (profits ? 2 : 1); ++pass_kind) {
    const char *expected = pass_kind == 0 ? "GBM SCORE" : "GBM PROFIT";
    double *t = pass_kind == 0 ? train_errors : train_profits, *v = pass_kind == 0 ? valid_errors : valid_profits;
    for (int32_t i = 0; i < n; ++i) {
      if ((rc = next(source, row, label)) != 0) return rc;
      // The group id is checked on each row, and a missing validation value matters only when the
      // kind promises one.
      if (row[0] != -11 || !present(row[1]) || (validation && !present(row[2])) || !kel_min_label_is(label, expected))
        return DSUP_RAISE(302);
      t[i] = row[1];
      if (validation) v[i] = row[2];
    }
  }
  if ((rc = next(source, row, label)) != 0) return rc;
  if (!kel_min_label_is(label, "END")) return DSUP_RAISE(302);
  // The measure follows the content: 2 with profits, otherwise 5 for an interval target and 6 for
  // a class target. kel_min_gbmq_rebuild uses the same 5 and 6.
  const int32_t measure = profits ? 2 : (ctx->model_flags & kIntervalTarget) ? 5 : 6;
  rc = kel384(store, n, validation ? 1 : 0, profits ? 1 : 0, measure);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

namespace {

// The column of statistic `code` in a table of `count` codes, or -1.
int32_t column_of(const int32_t *codes, int32_t count, int32_t code) {
  // A null code list has no columns and gives -1. If a code occurs twice, the first column wins.
  for (int32_t j = 0; codes != nullptr && j < count; ++j)
    if (codes[j] == code) return j;
  return -1;
}

// The error of one iteration as the iteration sequence leaves it in the store, from that
// iteration's statistics: the weighted sum of squared errors of an interval target, or the
// misclassified weight of a class target (the misclassification rate times the weight); the
// validation pass divides either by the validation weight.
int iteration_error(KelBoostModel *model, bool train, int32_t row, bool interval, const int32_t *columns, double *error) {
  // The lambda lets the formulas below be written once for both tables.
  auto stat = [&](int32_t column, double *value) {
    return train ? KelGbmGetSeqFitTrainStat(model, row, column, value) : KelGbmGetSeqFitValidStat(model, row, column, value);
  };
  double value = 0, weight = 0;
  int rc = stat(columns[interval ? 0 : 1], &value);
  if (rc == 0) rc = stat(columns[2], &weight);
  if (rc != 0) return DSUP_TRACE(rc);
  // With a sum of squares of 50 and a weight of 200, training gives 50 and validation 50 / 200 =
  // 0.25. With a misclassification rate of 0.1 and the same weight, training gives 0.1 * 200 = 20
  // and validation keeps 0.1.
  if (interval) *error = train ? value : value / weight;
  else *error = train ? value * weight : value;
  return 0;
}

// The columns of SSE, MISC and NOBS (the frequency total) in a table; false when one that the
// error needs is absent.
bool error_columns(const int32_t *codes, int32_t count, bool interval, int32_t *columns) {
  columns[0] = column_of(codes, count, KEL_FIT_SSE);
  columns[1] = column_of(codes, count, KEL_FIT_MISC);
  columns[2] = column_of(codes, count, KEL_FIT_NOBS);
  // A column not needed for the target kind may be -1: an interval table without MISC still
  // passes, and iteration_error then never touches that entry. Both must therefore be given the
  // same interval value.
  return columns[2] >= 0 && columns[interval ? 0 : 1] >= 0;
}

}  // namespace

// This takes no rows. It fills the iteration store from the fit statistics already in the model,
// so it belongs after the fit tables have been read. An existing store is left untouched, and a
// model without the needed columns returns 0 and gets no store.
int kel_min_gbmq_rebuild(KelContext *ctx) {
  void *block = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_BOOST_STORE, &block);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0 && block != nullptr) return 0;  // read with the model
  KelBoostModel *model = nullptr;
  if ((rc = KelGbmAlloc(ctx, &model)) != 0) return DSUP_TRACE(rc);
  int32_t iterations = 0, train_count = 0, valid_count = 0, classes = 0, *train_codes = nullptr, *valid_codes = nullptr;
  rc = KelGbmGetSeqFitInfo(model, &iterations, &train_count, &train_codes, &valid_count, &valid_codes, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || iterations < 1 || iterations > 32767) return 0;  // not trained: nothing to rebuild
  if ((rc = KelGbmGetInfo(model, &classes, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  // The model reports no classes for an interval target.
  const bool interval = classes <= 0;
  int32_t train_columns[3], valid_columns[3];
  const int32_t leaves_column = column_of(train_codes, train_count, KEL_FIT_NW);
  // The leaf count and the training error are indispensable. This is tested before kel739, so
  // nothing is created when the rebuild cannot be done.
  if (leaves_column < 0 || !error_columns(train_codes, train_count, interval, train_columns)) return 0;
  // Validation is optional: without its columns only the training errors are rebuilt.
  const bool validation = error_columns(valid_codes, valid_count, interval, valid_columns);
  if ((rc = kel739(ctx, iterations)) != 0) return pass(rc);
  // The slot was empty at the top, so it is asked again after kel739. A positive answer now is an
  // error and is turned into -390.
  if ((rc = kel183(ctx->tree, KEL_SLOT_BOOST_STORE, &block)) != 0) return DSUP_TRACE(rc < 0 ? rc : -390);
  KelBoostIterationStore *store = kel_gbmq_get_ptr(block);
  if (store == nullptr) return DSUP_RAISE(390);
  int32_t *leaves = nullptr;
  double *train_errors = nullptr, *valid_errors = nullptr;
  if ((rc = kel383(store, nullptr, nullptr, &leaves, &train_errors, nullptr, &valid_errors, nullptr)) < 0)
    return DSUP_TRACE(rc);
  for (int32_t i = 0; i < iterations; ++i) {
    double count = 0;
    if ((rc = KelGbmGetSeqFitTrainStat(model, i, leaves_column, &count)) != 0) return DSUP_TRACE(rc);
    // The range is tested before the cast, because converting a double that does not fit an
    // int32_t is undefined. A missing, negative or too large count is stored as 0.
    leaves[i] = present(count) && count >= 0 && count < 2147483647.0 ? static_cast<int32_t>(count) : 0;
    if ((rc = iteration_error(model, true, i, interval, train_columns, &train_errors[i])) != 0) return rc;
    if (validation && (rc = iteration_error(model, false, i, interval, valid_columns, &valid_errors[i])) != 0) return rc;
  }
  const int32_t measure = interval ? 5 : 6;
  if ((rc = kel384(store, iterations, 0, 0, measure)) != 0) return DSUP_TRACE(rc);
  // The training and validation sequences are declared by separate calls, the second only if
  // validation errors were filled in.
  if (validation && (rc = kel384(store, iterations, 1, 0, measure)) != 0) return DSUP_TRACE(rc);
  return 0;
}

// X is the number of folds and Y the number of repetitions; a missing value leaves the present
// setting. After the header comes either a fold variable or a seed, or neither, and then END or
// the saved cross-validation trees.
int kel_min_cv(KelContext *ctx, KelDataSetReader *source, double *row, char *label) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const double x = row[1], y = row[2];
  if (present(x)) {
    if (!(x >= 2 && x < kIdLimit)) return DSUP_RAISE(302);
    g->cv_folds = static_cast<int32_t>(x);
  }
  if (present(y)) {
    if (!(y >= 1 && y < kIdLimit)) return DSUP_RAISE(302);
    g->cv_repetitions = static_cast<int32_t>(y);
  }
  // The group says the tree was cross-validated: a save of the read model writes it again.
  g->flag_word5 |= KEL_F5_CV;
  if ((rc = next(source, row, label)) != 0) return rc;
  if (!present(row[1])) return DSUP_RAISE(302);
  if (row[1] == 0 && kel_min_label_is(label, "END")) return 0;
  // X = -123 marks a row whose text names the fold variable. This branch excludes the seed branch,
  // so a group that held both would be refused at the label test below.
  if (row[1] == -123) {
    if (!present(row[2]) || row[2] == 0 || row[2] > 32) return DSUP_RAISE(302);
    char name[32];
    int32_t length = 0;
    if ((rc = kel302(source, row, label, 32, name, &length)) != 0) return DSUP_TRACE(rc);
    if (length < 1) return DSUP_RAISE(302);
    int32_t v = -1;
    // The name is turned into a variable index, so the variable set must hold it already. An
    // unknown name is a 302.
    if ((rc = kel651(ctx->variable_set, length, name, &v)) != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(302);
    g->cv_fold_variable = v;
    if ((rc = next(source, row, label)) != 0) return rc;
  } else if (kel_min_label_is(label, "CVSEED")) {
    // The seed arrives as a double, and the bound keeps it in the range where whole numbers are
    // exact.
    if (!present(row[1]) || !(row[1] >= 0 && row[1] < kTwo53)) return DSUP_RAISE(302);
    g->cv_seed = static_cast<uint64_t>(row[1]);
    if ((rc = next(source, row, label)) != 0) return rc;
  }
  if (kel_min_label_is(label, "END")) return 0;
  if (!kel_min_label_is(label, "CV NODES")) return DSUP_RAISE(302);
  if (!present(row[1]) || !(row[1] >= 1 && row[1] < kIdLimit) || !present(row[2]) || !(row[2] >= 1 && row[2] < kIdLimit))
    return DSUP_RAISE(302);
  // There is one plant per fold and repetition and one more on top: 10 folds repeated twice give
  // 21. The product is formed in double, so large settings cannot overflow before the test below.
  const double plants = static_cast<double>(g->cv_folds) * g->cv_repetitions + 1;
  // Plants are counted 16-bit in the parameter block.
  if (plants >= kIdLimit || plants > 32767) return DSUP_RAISE(302);
  // The limit is raised and the flag set before the trees are allocated. KelTreeAllocCV is given
  // the count without the extra plant, 20 in the example.
  if ((rc = kel716(ctx, 23, plants)) != 0) return pass(rc);
  g->flag_word3 |= kF3CvTreesAsPlants;
  if ((rc = KelTreeAllocCV(ctx, static_cast<int32_t>(plants) - 1, 0)) != 0) return pass(rc);
  if ((rc = next(source, row, label)) != 0) return rc;
  // The row in hand is already the first one after the CV NODES header. The plant reader takes
  // over from there, and its result is the result of the group.
  return kel_min_plants_sub(ctx, source, row, label, 1);
}

// The group is a run of sets, each a row with its member count in X followed by that many name
// rows. A row with X = 0 and the label END closes it. Sets finished before a bad row stay in the
// list when the read fails.
int kel_min_var_sets(KelContext *ctx, KelDataSetReader *source, double *row, char *label) {
  int rc = 0;
  if (ctx->variable_set == nullptr) return DSUP_RAISE(302);
  // The list is created on first use, so a context that already has one gets the new sets added to
  // it.
  if (ctx->variable_set_lists == nullptr && (rc = KelIvecAllocAndInit(&ctx->variable_set_lists)) != 0)
    return DSUP_TRACE(rc);
  int32_t variables = 0;
  if ((rc = kel660(ctx->variable_set, 7, &variables)) != 0) return DSUP_TRACE(rc);
  for (;;) {
    const double x = row[1];
    if (!present(x)) return DSUP_RAISE(302);
    if (x == 0) return kel_min_label_is(label, "END") ? 0 : DSUP_RAISE(302);
    // A set lists variables of the variable set: no more members than variables.
    if (!(x > 0 && x <= kIdLimit) || x > variables) return DSUP_RAISE(302);
    const int32_t c = static_cast<int32_t>(x);
    int32_t k = 0;
    // k receives the index of the new vector, through which its storage is fetched next.
    if ((rc = KelIvecAllocVector(ctx->variable_set_lists, c, &k)) != 0) return DSUP_TRACE(rc);
    int32_t *members = nullptr, count = 0;
    if ((rc = KelIvecGetVector(ctx->variable_set_lists, k, &count, &members)) != 0) return DSUP_TRACE(rc);
    // The vector must have room for c entries, as the loop below writes by index.
    if (members == nullptr || count < c) return DSUP_RAISE(302);
    for (int32_t i = 0; i < c; ++i) {
      if ((rc = next(source, row, label)) != 0) return rc;
      if (!present(row[2]) || row[2] == 0 || row[2] > 32) return DSUP_RAISE(302);
      char name[32];
      int32_t length = 0;
      if ((rc = kel302(source, row, label, 32, name, &length)) != 0) return DSUP_TRACE(rc);
      int32_t v = -1;
      if ((rc = kel651(ctx->variable_set, length, name, &v)) != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(302);
      // Sets hold variable indexes, not names, so they depend on the variable set they were
      // resolved against.
      members[i] = v;
    }
    // This fetches the next set's count row or END, which the top of the loop tells apart by X.
    if ((rc = next(source, row, label)) != 0) return rc;
  }
}
