// Variable importance for output: the gathering of the rows (the importance capsule's ranking, or
// every input with zero counts when no importance can be computed), the OUTIMPORTANCE table and
// the figures as arrays; and the put-list helpers of the output tables.
#define DSUP_MODULE "keleval"
#include "kel/assess/kelevalo.h"

#include <cstring>

#include "dsup/vekds.h"
#include "kel/assess/keleval.h"
#include "kel/assess/kelvrnk.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

// Delivers variable importance as a table or as arrays, both from one gathering step. That step
// either borrows the arrays of the importance capsule or, when no importance can be computed,
// allocates a plain list of the inputs. The table path binds its columns to fields of the gathered
// record, so each row is written by refilling those fields and then putting the list. The record
// must therefore outlive the last row, and its variable list is released when it goes out of
// scope.
constexpr double RATIO_FLOOR = 0.0001;

double ratio(double valid, double importance) {
  // Importance 0.8 with validation 0.4 gives 0.5. At or below the floor the quotient would be
  // mostly noise or a division by zero, so it is missing.
  return importance > RATIO_FLOOR && !wzmis(valid) ? valid / importance : dsup_missing();
}


// Gathered rows that give their variable list back on every exit.
struct Gathered {
  KelImportanceRows r;
  // Zeroed so that the destructor finds nothing to free when the gathering never ran.
  Gathered() { std::memset(&r, 0, sizeof r); }
  ~Gathered() { kel_eval_var_output_free(&r); }
};

}  // namespace

// The list keeps the address, not a value: it must stay valid and hold the current figure whenever
// a row is put. Here a positive status fails as well, turned negative first, so 3 is reported as
// -3.
int kel_eval_put_column(VekPutList *list, const char *name, int type, int length, const char *label, void *address) {
  VekVarDesc d;
  xvnamei(&d);
  d.name = name;
  d.name_length = static_cast<int32_t>(std::strlen(name));
  d.type = type;
  d.length = length;
  d.label = label;
  d.label_length = label != nullptr ? static_cast<int32_t>(std::strlen(label)) : 0;
  int status = xvputd(list, &d, 0, address, length);
  return status < 0 ? DSUP_HOSTFAIL(status) : status > 0 ? DSUP_HOSTFAIL(-status) : 0;
}

int kel_eval_put_row(VekDataSet *table, VekPutList *list) {
  int status;
  // When the engine offers a direct routine and the buffer exists, that routine is run in place of
  // the general put call. In both cases the row buffer has to be filled before the write request
  // below.
  if ((list->flags & VEK_PL_DIRECT) && list->engine != nullptr && list->engine->direct != 0 && list->buffer != nullptr) {
    list->status = 0;
    list->routine_copy = list->engine->direct;
    status = list->routine->routine(list->routine);
  } else {
    status = xyvput(list, 0);
  }
  if (status < 0) return DSUP_HOSTFAIL(status);
  VekReadRequest request;
  std::memset(&request, 0, sizeof request);
  request.data_set = table;
  const int code = table->engine[VEK_ENGINE_WRITE](&request);
  // A nonzero code is not yet a failure: xofprc judges it, and only a negative answer stops the
  // output.
  if (code != 0) {
    status = xofprc(&request, code, 4);
    if (status < 0) return DSUP_HOSTFAIL(status);
  }
  return 0;
}

void kel_eval_var_output_free(KelImportanceRows *r) {
  // Positions taken from the capsule belong to the capsule and are left alone. Clearing both
  // fields makes a second call harmless.
  if (r->owned) dsup_free(r->positions);
  r->positions = nullptr;
  r->owned = 0;
}

int kel_eval_var_output_xv_stats(KelContext *ctx, KelImportanceRows *r) {
  // Wipes the record without freeing, so it must not own a variable list on entry.
  std::memset(r, 0, sizeof *r);
  int rc = kel083(ctx);
  if (rc < 0) return DSUP_TRACE(rc);
  // Code 1 is the answer that no importance exists; the caller still gets rows, one for each
  // input.
  r->available = rc == 1 ? 0 : 1;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  if (r->available) {
    void *cap = nullptr;
    rc = kel183(ctx->tree, KEL_SLOT_IMPORTANCE, &cap);
    if (rc != 0) return DSUP_TRACE(rc);
    rc = kel793(static_cast<KelVariableImportance *>(cap), &r->count, &r->positions, &r->rules, nullptr,
                &r->surrogates, &r->importance, &r->valid);
    if (rc < 0) return DSUP_TRACE(rc);
    r->valid_columns = rc == 0 ? 1 : 0;
    // Code 1 here means that there is no validation importance, and the null pointer is what the
    // row code tests.
    if (rc == 1) r->valid = nullptr;
  } else {
    if ((rc = kel662(ctx->variable_set, &r->count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) != 0)
      return DSUP_TRACE(rc);
    if (r->count < 1) return DSUP_RAISE(388);
    const int64_t bytes = static_cast<int64_t>(kel731(4ULL * static_cast<uint64_t>(r->count)));
    r->positions = static_cast<int32_t *>(dsup_alloc(bytes));
    if (r->positions == nullptr) return DSUP_NOMEM(bytes);
    // Marked as owned before the loop, so that the release on a failed lookup really frees the
    // list.
    r->owned = 1;
    for (int32_t i = 0; i < r->count; ++i) {
      rc = kel652(ctx->variable_set, 7, i, &r->positions[i]);
      if (rc != 0) {
        kel_eval_var_output_free(r);
        return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(388);
      }
    }
    KelTrov *v = nullptr;
    // The columns follow the validation counts even without importance, and then hold missing
    // values. An overview that cannot be read only drops them.
    r->valid_columns = ctx->tree != nullptr && kel198(ctx->tree, &v) == 0 && (v->overview_flags & KEL_TROV_VALID_COUNTS)
                           ? 1
                           : 0;
  }
  // The column depends on the surrogate setting, not on the counts found, so it can be present
  // with zeros throughout.
  r->surrogate_column = g->surrogate_count > 0 ? 1 : 0;
  if (!r->surrogate_column) r->surrogates = nullptr;
  return 0;
}

int kel_eval_var_output_buffer(KelImportanceRows *r, int32_t i) {
  // Without importance the rule and value arrays are null, so the row fields keep the defaults
  // that the caller set.
  if (!r->available) return 0;
  if (i < 0 || i >= r->count) return DSUP_RAISE(388);
  r->row_rules = r->rules[i];
  r->row_surrogates = r->surrogates != nullptr ? r->surrogates[i] : 0;
  r->row_importance = r->importance[i];
  r->row_valid = r->valid != nullptr ? r->valid[i] : dsup_missing();
  r->row_ratio = r->valid != nullptr ? ratio(r->valid[i], r->importance[i]) : dsup_missing();
  return 0;
}

int kel084(KelContext *ctx, VekDataSet *table) {
  Gathered held;
  KelImportanceRows &r = held.r;
  int rc = kel_eval_var_output_xv_stats(ctx, &r);
  if (rc != 0) return rc;
  // Has to match the declarations below: all seven with surrogates and validation, six without
  // surrogates, four with neither.
  const int columns = 7 - (r.surrogate_column ? 0 : 1) - (r.valid_columns ? 0 : 2);
  VekPutList *list = nullptr;
  int status = xvputi(table, columns, 0, &list);
  if (status != 0) return DSUP_HOSTFAIL(status < 0 ? status : -status);
  if ((rc = kel_eval_put_column(list, "NAME", VEK_TYPE_CHAR, 32, nullptr, r.name)) != 0 ||
      (rc = kel_eval_put_column(list, "LABEL", VEK_TYPE_CHAR, 256, nullptr, r.label)) != 0 ||
      (rc = kel_eval_put_column(list, "NRULES", VEK_TYPE_NUMERIC, 8, "NUMBER OF SPLITTING RULES", &r.row_rules)) != 0 ||
      (r.surrogate_column && (rc = kel_eval_put_column(list, "NSURROGATES", VEK_TYPE_NUMERIC, 8,
                                                       "NUMBER OF SURROGATE RULES", &r.row_surrogates)) != 0) ||
      (rc = kel_eval_put_column(list, "IMPORTANCE", VEK_TYPE_NUMERIC, 8, "RELATIVE IMPORTANCE", &r.row_importance)) != 0 ||
      (r.valid_columns && ((rc = kel_eval_put_column(list, "VIMPORTANCE", VEK_TYPE_NUMERIC, 8,
                                                     "VALIDATION RELATIVE IMPORTANCE", &r.row_valid)) != 0 ||
                           (rc = kel_eval_put_column(list, "RATIO", VEK_TYPE_NUMERIC, 8,
                                                     "RATIO OF VALIDATION TO TRAINING IMPORTANCE", &r.row_ratio)) != 0)))
    return rc;
  status = xvpute(list);
  if (status != 0) return DSUP_HOSTFAIL(status < 0 ? status : -status);
  // Defaults for rows without importance: counts are 0 and importance figures are missing, since
  // no value is not the same as a value of zero.
  r.row_rules = r.row_importance = 0;
  r.row_surrogates = 0;
  r.row_valid = r.row_ratio = dsup_missing();
  if (!r.available) r.row_importance = dsup_missing();
  for (int32_t i = 0; i < r.count; ++i) {
    int32_t nl = 0, ll = 0;
    // Name and label are written straight into the bound fields, so this must come before the row
    // is put.
    if ((rc = kel663(ctx->variable_set, r.positions[i], 32, &nl, r.name, 256, &ll, r.label)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel_eval_var_output_buffer(&r, i)) != 0) return rc;
    if ((rc = kel_eval_put_row(table, list)) != 0) return rc;
  }
  return KEL_PASS(DSUP_HOSTCHECK(xomsg(table)));
}

int kel08d(KelContext *ctx, int32_t *count, int32_t *columns) {
  Gathered held;
  KelImportanceRows &r = held.r;
  int rc = kel_eval_var_output_xv_stats(ctx, &r);
  if (rc != 0) return rc;
  if (count != nullptr) *count = r.count;
  if (columns != nullptr) *columns = 4 - (r.surrogate_column ? 0 : 1) - (r.valid_columns ? 0 : 1);
  // Returns 1 when there is no importance; count and columns are filled in all the same. The
  // columns number at most four, since name, label and ratio are not among the array figures.
  return r.available ? 0 : 1;
}

int kel08c(KelContext *ctx, int32_t n, int32_t *positions, int32_t c, int32_t *codes, int32_t row_major,
           double *values) {
  Gathered held;
  KelImportanceRows &r = held.r;
  int rc = kel_eval_var_output_xv_stats(ctx, &r);
  if (rc != 0) return rc;
  // The caller has to ask with the exact row count, as kel08d reports it, because the arrays are
  // sized by it.
  if (n != r.count) return DSUP_RAISE(388);
  int32_t present[4];
  int32_t k = 0;
  present[k++] = 1;
  if (r.surrogate_column) present[k++] = 2;
  present[k++] = 3;
  if (r.valid_columns) present[k++] = 4;
  if (codes != nullptr) {
    // With codes the column count must match exactly; without them a smaller c takes the leading
    // columns and a larger one is cut to those present.
    if (k != c) return DSUP_RAISE(388);
    for (int32_t j = 0; j < k; ++j) codes[j] = present[j];
  }
  if (c > k) c = k;
  for (int32_t i = 0; i < n; ++i) {
    if (positions != nullptr) positions[i] = r.positions[i];
    if (values == nullptr) continue;
    for (int32_t j = 0; j < c; ++j) {
      double v;
      switch (present[j]) {
        case 1: v = r.available ? r.rules[i] : 0; break;
        case 2: v = r.available && r.surrogates != nullptr ? r.surrogates[i] : 0; break;
        case 3: v = r.available ? r.importance[i] : dsup_missing(); break;
        default: v = r.available && r.valid != nullptr ? r.valid[i] : dsup_missing(); break;
      }
      // With n = 3 and c = 2, row 1 and column 1 land at 1 * 2 + 1 = 3 by rows and at 1 + 1 * 3 =
      // 4 by columns. The row stride is c after the cut above. The products are formed in 64 bits
      // so that large tables do not overflow.
      values[row_major ? static_cast<int64_t>(i) * c + j : i + static_cast<int64_t>(j) * n] = v;
    }
  }
  return 0;
}
