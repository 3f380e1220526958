// Release of the context's variable set with the level tables of its variables.
#define DSUP_MODULE "kelctx"
#include "kel/tree/kelctx.h"
#include "kel/vars/kelvars.h"

int kel743(KelContext *ctx) {
  KelVariableSet *set = ctx->variable_set;
  if (set == nullptr) return 0;
  int32_t n = 0;
  int rc = kel660(set, 7, &n);
  if (rc != 0) return DSUP_TRACE(rc);
  for (int32_t v = 1; v <= n; ++v) {
    void *table = nullptr;
    rc = kel647(set, v, &table);
    if (rc == 1) continue;
    if (rc != 0) return DSUP_TRACE(rc);
    if (table == nullptr) continue;
    dsup_free(table);
  }
  dsup_free(set);
  ctx->variable_set = nullptr;
  return 0;
}
