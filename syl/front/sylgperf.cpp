// PERFORMANCE (where the engine keeps the training data, its memory size, the node sample size) and
// CVLAMBDA (the penalty of the penalised-regression model chosen by cross-validation).
#define DSUP_MODULE "sylgrm"
#include "kel/frame/kelinit.h"
#include "kel/tree/keltgen.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylfront.h"

namespace {

enum : int { S_PLACE = 2, S_MEMSIZE = 3, S_NODESIZE = 4, F_B = 4, F_K = 5, F_M = 6, F_G = 7, F_NODESIZE_ALL = 10 };
enum : int { S_LIST = 2, S_LOGMINMAX = 3, S_MINMAX = 4, S_N = 5 };
constexpr int32_t kDefaultGrid = 5;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// The data-keeping mode of a place keyword's code (DISK 1, RAM 2, SOURCE 3, RAMBYVAR 11).
int32_t mode_of(int code) {
  // The modes do not follow the order of the codes: DISK gives 2 and RAM gives 1. Any code other
  // than 1 to 3, not just 11, ends up as 3.
  switch (code) {
    case 1: return 2;
    case 2: return 1;
    case 3: return 0;
    default: return 3;
  }
}

}  // namespace

int SylGrmPerformance(KelContext *ctx, VekStmtRecord *r) {
  int rc;
  if (syl_given(r, S_PLACE) && (rc = traced(kel714(ctx, mode_of(static_cast<int>(syl_number(r, S_PLACE)))))) != 0)
    return rc;
  if (syl_given(r, S_MEMSIZE)) {
    double bytes = syl_number(r, S_MEMSIZE);
    if (bytes < 0) return 206;
    // The units are tested in the order K, M, G; a number alone (or with B) is bytes.
    if (syl_flag(r, F_K)) bytes *= 1024.0;
    else if (syl_flag(r, F_M)) bytes *= 1048576.0;
    else if (syl_flag(r, F_G)) bytes *= 1073741824.0;
    // The value passed on is in bytes: 2 with M arrives as 2097152.
    if ((rc = traced(kel716(ctx, 6, bytes))) != 0) return rc;
  }
  // ALL wins over a number in the same statement, because this returns before the number is looked
  // at.
  if (syl_flag(r, F_NODESIZE_ALL)) return traced(kel717(ctx, 0x40000000));
  if (syl_given(r, S_NODESIZE)) return traced(kel716(ctx, 27, syl_number(r, S_NODESIZE)));
  return 0;
}

int SylGrmCVLambda(KelContext *ctx, VekStmtRecord *r) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // Other model kinds are no error: the statement is noted and skipped with nothing changed.
  if (g->model_kind != KEL_KIND_PLR) {
    syl_note_statement(r);
    return 0;
  }
  SylRunExtension *x = nullptr;
  if ((rc = syl626(ctx, &x)) != 0) return DSUP_TRACE(rc);
  // Cleared each time, so that the log scale of an earlier LOGMINMAX= does not carry over to this
  // statement.
  x->cv_lambda_log_scale = 0;
  const bool list = syl_given(r, S_LIST), minmax = syl_given(r, S_MINMAX), logminmax = syl_given(r, S_LOGMINMAX);
  const VekSlot *bounds = nullptr;
  if (logminmax) {
    x->cv_lambda_log_scale = 1;
    if (minmax || list) return dsup_named(DSUP_RAISE(166), "LOGMINMAX= with MINMAX= or LIST=");
    bounds = vek_slot(r, S_LOGMINMAX);
    if (bounds->value.count != 2) return dsup_named(DSUP_RAISE(166), "LOGMINMAX= needs two values");
  } else if (minmax) {
    if (list) return dsup_named(DSUP_RAISE(166), "MINMAX= with LIST=");
    bounds = vek_slot(r, S_MINMAX);
    const auto *v = static_cast<const double *>(bounds->ptr);
    // Written as !(v >= 0) so that a NaN, for which the comparison is false, is refused along with
    // the negative values.
    if (bounds->value.count != 2 || !(v[0] >= 0) || !(v[1] >= 0) || v[0] == v[1])
      return dsup_named(DSUP_RAISE(166), "MINMAX= needs two different values of 0 or more");
  } else if (list) {
    const VekSlot *s = vek_slot(r, S_LIST);
    if (s->value.count < 1) return DSUP_RAISE(388);
    const uint64_t bytes = kel731(8 * static_cast<uint64_t>(s->value.count));
    auto *values = static_cast<double *>(vmalcp_handler(v_global_gcb_anchor->proc_pool, static_cast<int64_t>(bytes), 8196));
    if (values == nullptr) return DSUP_NOMEM(static_cast<int64_t>(bytes));
    const auto *v = static_cast<const double *>(s->ptr);
    for (int32_t k = 0; k < s->value.count; ++k) {
      if (!(v[k] >= 0)) {
        // The values are checked while they are copied to the new array, so a bad one gives back
        // only that array, and the list of an earlier statement stays as it was.
        vmfree_handler(v_global_gcb_anchor->proc_pool, values, -1, 0);
        return DSUP_RAISE(292);
      }
      values[k] = v[k];
    }
    // g->plr_cv_values may still hold the old address at this point; it is replaced further down
    // before the search runs, and no return lies between.
    if (x->cv_lambda_values != nullptr) vmfree_handler(v_global_gcb_anchor->proc_pool, x->cv_lambda_values, -1, 0);
    x->cv_lambda_values = values;
    x->cv_lambda_count = s->value.count;
  } else {
    return dsup_named(DSUP_RAISE(166), "CVLAMBDA needs LIST=, MINMAX= or LOGMINMAX=");
  }
  if (bounds != nullptr) {
    const auto *v = static_cast<const double *>(bounds->ptr);
    // The bounds may come in either order: 10 and 0.1 give lower 0.1 and upper 10.
    x->cv_lambda_lower = v[0] < v[1] ? v[0] : v[1];
    x->cv_lambda_upper = v[0] < v[1] ? v[1] : v[0];
    x->cv_lambda_count = kDefaultGrid;
    if (syl_given(r, S_N)) {
      const double n = syl_number(r, S_N);
      // Tested before the cast, since converting an out-of-range double to int32_t is undefined. A
      // fraction is cut off, so 7.9 gives 7 grid points.
      if (!(n >= 1 && n <= 2147483647.0)) return dsup_named(DSUP_RAISE(166), "N=");
      x->cv_lambda_count = static_cast<int32_t>(n);
    }
  }
  // The grid the search reads: the values of LIST, or the bounds (a list an earlier CVLAMBDA gave
  // is not used again).
  g->plr_cv_count = x->cv_lambda_count;
  g->plr_cv_log_scale = x->cv_lambda_log_scale;
  g->plr_cv_values = bounds == nullptr ? x->cv_lambda_values : nullptr;
  g->plr_cv_lower = bounds == nullptr ? dsup_missing() : x->cv_lambda_lower;
  g->plr_cv_upper = bounds == nullptr ? dsup_missing() : x->cv_lambda_upper;
  double best = 0;
  if ((rc = SylPlrCVLambda(ctx, &best)) != 0) return traced(rc);
  xpmlog(600, 90, best);
  // The chosen penalty goes to parameter 97, the one that LAMBDA= of the PROC statement sets, and
  // so takes its place.
  return traced(kel716(ctx, 97, best));
}
