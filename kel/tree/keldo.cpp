// Tree-edit operation stack: sizing and initialisation.
#define DSUP_MODULE "keldo"
#include "kel/tree/keldo.h"

#include <cstring>

#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"

namespace {
constexpr int32_t kVariableMapSlot = -12;
}

KelEditOperationStack *kel_do_get_ptr(void *stack) {
  return static_cast<KelEditOperationStack *>(kel_capsule_get_ptr(stack, KEL_DO_TAG, DSUP_MODULE, __LINE__));
}

int kel059(int64_t *bytes) {
  if (bytes != nullptr) *bytes = static_cast<int64_t>(kel731(sizeof(KelEditOperationStack)));
  return 0;
}

int kel063(KelContext *ctx, void *block, uint32_t capacity, int64_t bytes) {
  std::memset(block, 0, static_cast<size_t>(bytes));
  int rc = kel901(block, KEL_DO_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *s = static_cast<KelEditOperationStack *>(block);
  s->header.byte_length = static_cast<uint64_t>(bytes);
  s->capacity = capacity;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  s->model_kind = g->model_kind;
  if (s->model_kind == KEL_KIND_TREE) return 0;
  int32_t held = 0;
  rc = kel185(ctx->tree, kVariableMapSlot, -1, &held);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || held == 0) return DSUP_RAISE(316);
  if ((rc = kel183(ctx->tree, kVariableMapSlot, &s->variable_map)) != 0) return DSUP_TRACE(rc);
  return 0;
}
