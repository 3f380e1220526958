// The component's result queue: a first-in first-out list of small results (kind, serial, node,
// value) that the client fetches one at a time.  Serials run from 1 to 2147483646 and wrap to 1.
#define DSUP_MODULE "sylrqueu"
#include <cstring>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/kel.h"
#include "sylr/sylr.h"

namespace {

// The queue when it is one; otherwise raises 391 (null) or 396 (wrong tag), then 390.
SylrResultQueue *checked(SylrResultQueue *q, int *rc) {
  // On success *rc is left untouched, so callers start it at 0 and test the returned pointer, not
  // the code.
  auto *p = static_cast<SylrResultQueue *>(kel_capsule_get_ptr(q, SYLR_QUEUE_TAG, DSUP_MODULE, __LINE__));
  if (p == nullptr) *rc = DSUP_RAISE(390);
  return p;
}

// Appends an item of the kind with the default node and value; the new item, or null with *rc.
SylrQueueItem *push(SylrResultQueue *queue, int32_t kind, int *rc) {
  SylrResultQueue *q = checked(queue, rc);
  if (q == nullptr) return nullptr;
  // Allocation comes before any change to the queue, so a failed request uses up no serial and
  // leaves the count as it was. The item belongs to the queue until sylim15 or sylim12 frees it to
  // the same pool.
  auto *item = static_cast<SylrQueueItem *>(vmalcp_handler(v_global_gcb_anchor->proc_pool, sizeof(SylrQueueItem),
                                                           VEK_PROC_POOL_FLAGS));
  if (item == nullptr) {
    *rc = DSUP_NOMEM(static_cast<int64_t>(sizeof(SylrQueueItem)));
    return nullptr;
  }
  std::memset(item, 0, sizeof *item);
  // Testing before adding keeps the signed serial from overflowing. A queue fresh from sylim14
  // holds 0 here, so its first item gets 1.
  q->last_serial = q->last_serial >= SYLR_LAST_SERIAL ? 1 : q->last_serial + 1;
  item->serial = q->last_serial;
  item->node = -1;
  item->value = SYLR_NO_VALUE;
  item->kind = kind;
  ++q->count;
  // Walks the links rather than the items, so an empty queue needs no special case: the new item
  // then lands in q->first itself. The zeroed item already ends the list. Each append costs a pass
  // over the whole queue.
  SylrQueueItem **at = &q->first;
  while (*at != nullptr) at = &(*at)->next;
  *at = item;
  return item;
}

int push_both(SylrResultQueue *q, int32_t kind, int32_t node, int32_t value) {
  int rc = 0;
  SylrQueueItem *item = push(q, kind, &rc);
  if (item == nullptr) return rc;
  item->node = node;
  item->value = value;
  return 0;
}

}  // namespace

int sylim11(int64_t *bytes) {
  *bytes = static_cast<int64_t>(kel731(sizeof(SylrResultQueue)));
  return 0;
}

// Must run before any other call on the queue, since checked() demands the tag set here. The
// memory is the caller's, and bytes must cover at least a SylrResultQueue.
int sylim14(void *memory, int64_t bytes) {
  std::memset(memory, 0, static_cast<size_t>(bytes));
  int rc = kel901(memory, SYLR_QUEUE_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *q = static_cast<SylrResultQueue *>(memory);
  q->byte_length = static_cast<uint64_t>(bytes);
  q->count = 0;
  q->first = nullptr;
  return 0;
}

int sylim16(SylrResultQueue *q, int32_t node, int32_t value) { return push_both(q, 1, node, value); }
int sylim18(SylrResultQueue *q, int32_t node, int32_t value) { return push_both(q, 2, node, value); }
int sylim21(SylrResultQueue *q, int32_t node, int32_t value) { return push_both(q, 4, node, value); }
int sylim22(SylrResultQueue *q, int32_t node, int32_t value) { return push_both(q, 5, node, value); }

int sylim19(SylrResultQueue *q, int32_t node, int32_t value) {
  int rc = 0;
  SylrQueueItem *item = push(q, 3, &rc);
  if (item == nullptr) return DSUP_TRACE(rc);
  // For a node of 0 or less the value is dropped too: node 0 with value 5 is queued as node -1
  // with SYLR_NO_VALUE.
  if (node > 0) {
    item->node = node;
    item->value = value;
  }
  return 0;
}

int sylim20(SylrResultQueue *q) {
  int rc = 0;
  return push(q, 6, &rc) == nullptr ? DSUP_TRACE(rc) : 0;
}

int sylim23(SylrResultQueue *q, int32_t node) {
  int rc = 0;
  SylrQueueItem *item = push(q, 7, &rc);
  if (item == nullptr) return DSUP_TRACE(rc);
  item->node = node;
  return 0;
}

int sylim17(SylrResultQueue *q) {
  int rc = 0;
  return push(q, 8, &rc) == nullptr ? DSUP_TRACE(rc) : 0;
}

// Returns 1 for an empty queue and 0 for a fetched item. With a null out the oldest item is still
// removed, its contents lost.
int sylim15(SylrResultQueue *queue, SylrQueueEntry *out) {
  int rc = 0;
  SylrResultQueue *q = checked(queue, &rc);
  if (q == nullptr) return rc;
  SylrQueueItem *item = q->first;
  if (item == nullptr) {
    // Kind 10 marks the empty answer; the appending functions here use kinds 1 to 8.
    if (out != nullptr) *out = SylrQueueEntry{10, SYLR_NO_VALUE, 0, 0};
    return 1;
  }
  if (out != nullptr) *out = SylrQueueEntry{item->kind, item->serial, item->node, item->value};
  q->first = item->next;
  vmfree_handler(v_global_gcb_anchor->proc_pool, item, -1, 4);
  --q->count;
  return 0;
}

int sylim13(SylrResultQueue *queue, int32_t *count) {
  int rc = 0;
  SylrResultQueue *q = checked(queue, &rc);
  if (q == nullptr) return rc;
  if (count != nullptr) *count = q->count;
  return 0;
}

// Empties the queue but keeps it usable: last_serial is not reset, so after serial 7 the next item
// gets 8.
int sylim12(SylrResultQueue *queue) {
  int rc = 0;
  SylrResultQueue *q = checked(queue, &rc);
  if (q == nullptr) return rc;
  for (SylrQueueItem *item = q->first; item != nullptr;) {
    // The link is read first because the item is gone once freed.
    SylrQueueItem *next = item->next;
    vmfree_handler(v_global_gcb_anchor->proc_pool, item, -1, 4);
    item = next;
  }
  q->first = nullptr;
  q->count = 0;
  return 0;
}
