// Release of the context's variable set with the level tables of its variables.
#define DSUP_MODULE "kelctx"
#include "kel/tree/kelctx.h"
#if __has_include("kel/vars/kelvars.h")
#include "kel/vars/kelvars.h"
#define KEL_HAVE_VARS 1
#endif

int kel743(KelContext *ctx) {
  KelVariableSet *set = ctx->variable_set;
  if (set == nullptr) return 0;
#ifndef KEL_HAVE_VARS
  return DSUP_RAISE(387);  // unbuilt: kel743 variable-set queries (kel660, kel647)
#else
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
#endif
}
