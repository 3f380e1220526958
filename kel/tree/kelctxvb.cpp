// Value buffers of the run context: sized for the data-set slot and the decision alternatives,
// taken from the procedure pool and laid out; given back when their owner is done.
#define DSUP_MODULE "kelctx"
#include "kel/tree/kelctxvb.h"

#include "kel/tree/keltgen.h"
#include "kel/vars/kelvbuf.h"

int kel754(KelContext *ctx, int32_t slot, int32_t translate, KelValueBuffer **out) {
  if (out == nullptr) return DSUP_RAISE(388);
  if (*out != nullptr) return DSUP_RAISE(395);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t alternatives = g->decision_alternatives > 0 ? g->decision_alternatives : 0;
  int64_t bytes = 0;
  rc = kel630(ctx, alternatives, slot, &bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  rc = kel635(ctx, block, bytes, slot, translate);
  if (rc != 0) {
    dsup_free(block);  // a half-initialised buffer is never handed out
    return DSUP_TRACE(rc);
  }
  *out = static_cast<KelValueBuffer *>(block);
  return 0;
}

int kel755(void *block) {
  if (block != nullptr) dsup_free(block);
  return 0;
}
