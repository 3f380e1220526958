// Releasing the training data of a batch run at its end: the store is reset and the level tables
// that the run made for the target and the inputs are given back.
#define DSUP_MODULE "kelctxo"
#include "kel/data/keldata.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/vars/kelvars.h"

int kel749(KelContext *ctx) {
  if (ctx->training_data == nullptr) return 0;
  int rc = kel001(ctx->training_data);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool targets = ctx->run_flags & KEL_RUN_TARGET_TABLE_MADE;
  const bool inputs = ctx->run_flags & KEL_RUN_VAR_KINDS;
  if (!targets && !inputs) return 0;
  KelVariableSet *set = ctx->variable_set;
  int32_t n = 0;
  if ((rc = kel660(set, 7, &n)) != 0) return DSUP_TRACE(rc);
  for (int32_t v = 1; v <= n; ++v) {
    int32_t position = 0;
    rc = kel669(set, v, 4, &position);
    if (rc == 1) continue;  // not in the training table
    if (rc != 0) return DSUP_TRACE(rc);
    int32_t role = 0;
    if ((rc = kel667(set, v, &role)) != 0) return DSUP_TRACE(rc);
    const bool release = (role == 2 && targets) || ((role == 14 || role == 15 || role == 16) && inputs);
    if (!release) continue;
    void *table = nullptr;
    if ((rc = kel647(set, v, &table)) != 0) return DSUP_TRACE(rc);
    if (table == nullptr) continue;
    dsup_free(table);
    if ((rc = kel675(set, v, nullptr)) != 0) return DSUP_TRACE(rc);
  }
  return 0;
}
