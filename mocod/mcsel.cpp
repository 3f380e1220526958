// The stack of open SELECT blocks: each WHEN compares with the variable of the innermost block.
#include <cstring>

#include "dsup/dsup.h"
#include "mocod/mcctx.h"

int mc_opensel(MocodeContext *ctx, const char *name, int len) {
  auto *f = static_cast<MocodeSelectFrame *>(vmalcp_handler(ctx->text_pool, sizeof(MocodeSelectFrame), 0x2000));
  auto *b = static_cast<MocodeSelectBlock *>(vmalcp_handler(ctx->text_pool, sizeof(MocodeSelectBlock), 0x2000));
  auto *n = static_cast<char *>(vmalcp_handler(ctx->text_pool, len + 1, 0x2000));
  if (f == nullptr || b == nullptr || n == nullptr) return ctx->status = 1016;
  std::memcpy(n, name, static_cast<size_t>(len));
  n[len] = '\0';
  b->name = n;
  // The length counts the closing zero: a name of 5 characters gives 6.
  b->name_length = len + 1;
  b->count = 0;
  b->when_seen = 0;
  f->block = b;
  f->next = ctx->selects;
  // Linked last, when nothing can fail any more: a return of 1016 leaves the stack as it was.
  ctx->selects = f;
  return 0;
}

void mc_closesel(MocodeContext *ctx) {
  MocodeSelectFrame *f = ctx->selects;
  if (f == nullptr) return;
  // Unlinked first, since f->next cannot be read once f is freed; the name is freed before the
  // block that points to it.
  ctx->selects = f->next;
  vmfree_handler(ctx->text_pool, f->block->name, -1, 4);
  vmfree_handler(ctx->text_pool, f->block, -1, 4);
  vmfree_handler(ctx->text_pool, f, -1, 4);
}
