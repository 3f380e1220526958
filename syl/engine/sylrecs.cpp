// Engine records kept on the tree: the model variable map of special slot -12, made on first need
// (the tree library's get-or-create; the map belongs to the tree once stored); and the run's
// random-input generator, kept on the run context.
#define DSUP_MODULE "sylmin"
#include "kel/assess/kelv2p.h"
#include "dsup/dsup.h"
#include "kel/tree/kelctx.h"
#include "syl/engine/sylengine.h"
#include "syl/tasks/sylrand.h"

int syl425(KelContext *ctx, KelModelVariableMap **out) {
  const int rc = KelV2pAllocAndInit(ctx, out);
  return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc;
}

int syl421(KelContext *ctx) {
  if (ctx == nullptr) return DSUP_RAISE(390);
  if (ctx->random_inputs != nullptr) return 0;
  int64_t bytes = 0;
  int rc = syl462(ctx, &bytes);
  if (rc != 0) return rc <= 3 ? DSUP_TRACE(rc) : rc;
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  // The block is the context's from here on, also when its set-up fails.
  ctx->random_inputs = block;
  rc = syl467(block, ctx, bytes);
  return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc;
}
