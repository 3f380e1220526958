// Library 01's INIT and TERM: the start and end of an object instance.  INIT forwards itself to the
// parent class and creates the tree context in the instance's area; TERM releases the context and
// ends its processing through the host.
#define DSUP_MODULE "keluq01"
#include "uq/uq.h"

#include "kel/kel.h"
#include "kel/tree/kelctx.h"

namespace {
constexpr int kParentInit = 1;           // the message INIT forwards to the parent class
constexpr uint32_t kTermKeptFlags = 0x385E;
constexpr uint32_t kTermFlags = 0x401;
constexpr uint32_t kTermPending = 0x2;
}  // namespace

// INIT returns 0 in every case; the host tells a failed start by the area's empty context word.
int kel01_INIT_(UqCall *call, UqInstance *inst, void *a3, void *a4) {
  UqCallFrame *frame = call->frame;
  int st = uqsend(frame->owner, frame->class_word, inst, kParentInit, a3, a4, call);
  if (st != 0) {
    uq_host(st, UQ_SRC01, __LINE__);
    return 0;
  }
  KelContext *ctx = nullptr;
  int rc = kel740(&ctx);
  if (rc != 0) {
    DSUP_TRACE(rc);
    // A context made only in part is released at once: nothing is left for a method to use.
    if (ctx != nullptr) DSUP_TRACE(kel741(ctx));
    return 0;
  }
  // Parameters set by identifier and node edits that move training rows read this bit.
  ctx->run_flags |= KEL_RUN_BATCH;
  inst->area->context = ctx;
  return 0;
}

int kel01_TERM_(UqCall *call, UqInstance *inst, void *a3, void *a4) {
  UqInstanceArea *area = inst->area;
  if (area->context != nullptr) {
    DSUP_TRACE(kel741(static_cast<KelContext *>(area->context)));
    area->context = nullptr;
  }
  UqEndRecord *end = call->frame->owner->end_record;
  void *pending = end->pending;
  void *item = (inst->flags & UQ_INSTANCE_NO_LIST_ITEM) || (area->flags & UQ_AREA_NO_LIST_ITEM) ? nullptr
                                                                                                : area->list_item;
  uint32_t flags = (end->flags & kTermKeptFlags) | kTermFlags | (pending != nullptr ? kTermPending : 0);
  posend(inst, 0, pending, 0, a3, a4, call, item, flags);
  return 0;
}
