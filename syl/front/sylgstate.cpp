// The model-state statements: INTERACT, SUBTREE (SUBSERIES, SUBMODEL), SEQGLOBAL, TRAINGLM, UNDO
// and REDO.
#define DSUP_MODULE "sylgrm"
#include <cfloat>

#include "kel/frame/kelinit.h"
#include "kel/tree/keldo.h"
#include "kel/tree/keltgen.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylfront.h"

namespace {

// Each handler that depends on the model kind asks kind_fits first and returns 0 with the model
// untouched when the kind does not fit. Otherwise it turns the statement's flags and numbers into
// arguments for the engine, whose status leaves through traced. UNDO and REDO share one routine,
// which differs only in the engine call and the history code. Slot and flag numbers belong to a
// statement, so 2 is the count, the BEST flag or MAXITER= depending on who reads it.
enum : int { S_COUNT = 2, F_BEST = 2, F_LARGEST = 3, F_COUNT = 4, S_MAXITER = 2, S_NLEAVES = 3 };
constexpr int32_t kBest = 4096, kLargest = 8192, kCount = 16384;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// INTERACT, UNDO and REDO act on single trees and the grouping kinds 5 and 7; SUBTREE on kinds 1
// and 4.  Any other kind: note 600/29 and nothing done.
int kind_fits(KelContext *ctx, const VekStmtRecord *r, bool subtree, bool *fits) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t k = g->model_kind;
  *fits = subtree ? (k == KEL_KIND_BOOST || k == KEL_KIND_TREE)
                  : (k == KEL_KIND_TREE || k == KEL_KIND_GROUPING_FOREST || k == KEL_KIND_WOE_GROUPING);
  // A null record means the caller writes the note itself, as step does.
  if (!*fits && r != nullptr) syl_note_statement(r);
  return 0;
}

int step(KelContext *ctx, bool undo) {
  bool fits = false;
  int rc = kind_fits(ctx, nullptr, false, &fits);
  if (rc != 0) return rc;
  if (!fits) {
    xpmlog(600, 29, undo ? "UNDO" : "REDO");
    return 0;
  }
  if (ctx->edit_stack == nullptr) return 0;  // no edit was ever made: nothing to undo or redo
  int32_t id = 0, plant = 0, kind = 0, pairs = 0;
  int32_t *ids = nullptr, *plants = nullptr;
  rc = undo ? kel069(ctx, &id, &plant, &kind, &pairs, &ids, &plants) : kel066(ctx, &id, &plant, &kind, &pairs, &ids, &plants);
  // Status 1 ends the step quietly, before any history is written.
  if (rc == 1) return 0;
  if (rc != 0) return traced(rc);
  if (ctx->second_model_writer != nullptr) return traced(syl_history_record(ctx, undo ? -190 : -196));
  return 0;
}

}  // namespace

int syl_stmt_iactive(KelContext *ctx, VekStmtRecord *r) {
  bool fits = false;
  int rc = kind_fits(ctx, r, false, &fits);
  if (rc != 0 || !fits) return rc;
  int32_t mode = kBest, size = -1;
  if (syl_flag(r, F_LARGEST)) {
    mode = kLargest;
  } else if (syl_flag(r, F_COUNT)) {
    mode = kCount;
    const double n = syl_number(r, S_COUNT);
    // The bound is tested before the cast, since casting a double outside the int32_t range is
    // undefined: 12.7 gives 12, while a missing value or 3e9 gives INT32_MAX.
    size = wzmis(n) || !(n < 2147483647.0) ? INT32_MAX : static_cast<int32_t>(n);
  }
  return traced(syl581(ctx, mode, size));
}

int syl_stmt_subtree(KelContext *ctx, VekStmtRecord *r) {
  bool fits = false;
  int rc = kind_fits(ctx, r, true, &fits);
  if (rc != 0 || !fits) return rc;
  int32_t method = kBest;
  double value = DBL_MAX;
  if (syl_flag(r, F_BEST)) {
    method = kBest;
  } else if (syl_flag(r, F_LARGEST)) {
    method = kLargest;
  } else {
    // COUNT is the fallback here, whereas INTERACT falls back to BEST; only this branch replaces
    // DBL_MAX in value.
    method = kCount;
    value = syl_number(r, S_COUNT);
  }
  if ((rc = kel723(ctx, method, value)) != 0) return traced(rc);
  if ((rc = KelTgenPickModelBest(ctx)) != 0) return traced(rc);
  return traced(syl583(ctx));
}

int syl_stmt_seqglobal(KelContext *ctx, VekStmtRecord *r) {
  SylRunExtension *x = nullptr;
  int rc = syl626(ctx, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  // Limits not given (or not above 0) stay as they are.
  if (syl_given(r, S_MAXITER) && syl_number(r, S_MAXITER) >= 1)
    x->seqglobal_iterations = static_cast<int32_t>(syl_number(r, S_MAXITER));
  if (syl_given(r, S_NLEAVES) && syl_number(r, S_NLEAVES) >= 1)
    x->seqglobal_leaves = static_cast<int32_t>(syl_number(r, S_NLEAVES));
  return traced(syl610(ctx));
}

int syl_stmt_trainglm(KelContext *ctx) {
  // Status 1 counts as success here, so it must be caught before traced would trace it.
  const int rc = syl787(ctx);
  return rc == 1 ? 0 : traced(rc);
}

int syl_stmt_undo(KelContext *ctx) { return step(ctx, true); }

int syl_stmt_redo(KelContext *ctx) { return step(ctx, false); }
