// The DECISION statement: the decision table, the decisions, their costs and the priors of the
// target, applied through the decision library as the batch procedure applies them; with a
// treatment variable the table is read as treatment decision data instead.
#define DSUP_MODULE "sylgrm"
#include "kel/frame/kelgrm.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylfront.h"

namespace {
enum : int32_t { kRoleTarget = 2, kRoleTreatment = 9 };
constexpr int32_t kPriorsTooSmall = 181;
}  // namespace

int syl402(KelContext *ctx, VekStmtRecord *r) {
  if (ctx->model_flags & SYL_INIT_BEGUN) return 304;
  int32_t v = 0;
  if (ctx->variable_set == nullptr || kel653(ctx->variable_set, kRoleTarget, &v) != 0) return 190;
  if (kel653(ctx->variable_set, kRoleTreatment, &v) == 0) {
    const int rc = syl_grm_treatment(ctx, r);
    return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc;
  }
  const int rc = kel_grm_decision(ctx, r, kPriorsTooSmall);
  return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc;
}
