// Variable importance of the model, computed at most once: the overview's importance bit says
// that the ranking in slot -2 describes the model as it stands.
#define DSUP_MODULE "keleval"
#include "kel/assess/keleval.h"
#include "kel/assess/kelvrnk.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

int kel083(KelContext *ctx) {
  if (ctx->tree == nullptr) return 0;
  int32_t held = 0;
  int rc = kel185(ctx->tree, KEL_SLOT_OVERVIEW, -1, &held);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || held == 0) return 0;
  KelTrov *v = nullptr;
  if ((rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
  if (v->overview_flags & KEL_TROV_IMPORTANCE_DONE) return 0;
  // 1 from either step: no importance can be had, an answer of its own and no failure.
  if ((rc = kel762(ctx)) != 0) return rc == 1 ? 1 : DSUP_TRACE(rc);
  if ((rc = kel791(ctx)) != 0) return rc == 1 ? 1 : DSUP_TRACE(rc);
  if ((rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
  v->overview_flags |= KEL_TROV_IMPORTANCE_DONE;
  return 0;
}
