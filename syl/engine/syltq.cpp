// The tree's queue of outside requests: a singly linked list of 24-byte links from the procedure
// pool, kept in arrival order, with an optional identifier per link.
#define DSUP_MODULE "syltq"
#include "syl/engine/syltq.h"

#include <cstring>

#include "kel/tree/kelctx.h"
#include "kel/tree/keltree.h"

namespace {

constexpr int64_t kLinkBytes = sizeof(SylTaskQueueLink);

// The queue after its tag check; -342 (after the capsule condition) when it is null or foreign.
SylTaskQueue *checked(void *queue, int *rc) {
  SylTaskQueue *q = syl_tq_get_ptr(queue);
  // The code is written on failure alone, so callers start rc at 0 and test the returned pointer,
  // not rc.
  if (q == nullptr) *rc = DSUP_RAISE(342);
  return q;
}

SylTaskQueueLink *new_link(void *request, int *rc) {
  auto *link = static_cast<SylTaskQueueLink *>(dsup_alloc(kLinkBytes));
  if (link == nullptr) {
    *rc = DSUP_NOMEM(kLinkBytes);
    return nullptr;
  }
  // The zeroed next ends the list once the link is appended, and the zeroed identifier leaves it
  // out of identified_count.
  std::memset(link, 0, kLinkBytes);
  link->request = request;
  return link;
}

// Leaves identified_count alone; syl750 raises it after the append when the identifier is above 0.
void append(SylTaskQueue *q, SylTaskQueueLink *link) {
  if (q->tail != nullptr) q->tail->next = link;
  q->tail = link;
  // Tested before the increment: a count of 0 means that this link is the head as well as the
  // tail.
  if (q->count == 0) q->head = link;
  ++q->count;
}

// Unlinks the link that follows previous (the head when previous is null) and frees it.
void *unlink_after(SylTaskQueue *q, SylTaskQueueLink *previous) {
  // The link must exist, since it is dereferenced unchecked: callers test for an empty queue or
  // pass the predecessor of a link they have just reached.
  SylTaskQueueLink *link = previous == nullptr ? q->head : previous->next;
  if (previous == nullptr) {
    q->head = link->next;
  } else {
    previous->next = link->next;
  }
  // Removing c from a, b, c makes b the tail. Removing a sole link has previous null, so head and
  // tail both become null, which append relies on.
  if (q->tail == link) q->tail = previous;
  --q->count;
  if (link->identifier > 0) --q->identified_count;
  // Read out before the link that holds it is freed.
  void *request = link->request;
  dsup_free(link);
  return request;
}

}  // namespace

SylTaskQueue *syl_tq_get_ptr(void *queue) {
  return static_cast<SylTaskQueue *>(kel_capsule_get_ptr(queue, SYL_TQ_TAG, DSUP_MODULE, __LINE__));
}

int syl741(int64_t *bytes) {
  *bytes = static_cast<int64_t>(kel731(sizeof(SylTaskQueue)));
  return 0;
}

// Clearing comes first because it would wipe the tag; the zeroes are also the empty queue's valid
// state, with null ends and both counts 0.
int syl743(void *block, int64_t bytes) {
  std::memset(block, 0, static_cast<size_t>(bytes));
  int rc = kel901(block, SYL_TQ_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  static_cast<SylTaskQueue *>(block)->header.byte_length = static_cast<uint64_t>(bytes);
  return 0;
}

int syl424(KelContext *ctx, SylTaskQueue **out) {
  *out = nullptr;
  int32_t held = 0;
  int rc = kel185(ctx->tree, SYL_TQ_SLOT, -1, &held);
  if (rc < 0) return DSUP_TRACE(rc);
  // Three outcomes of kel185 are told apart: negative is an error, 0 means the slot exists (held
  // then says whether it is filled), and anything else means kel189 must add the slot before
  // kel190 stores the block.
  const bool slot_present = rc == 0;
  if (slot_present && held != 0) {
    void *queue = nullptr;
    if ((rc = kel183(ctx->tree, SYL_TQ_SLOT, &queue)) != 0) return DSUP_TRACE(rc);
    *out = syl_tq_get_ptr(queue);
    return *out == nullptr ? DSUP_RAISE(342) : 0;
  }
  int64_t bytes = 0;
  syl741(&bytes);
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  if ((rc = syl743(block, bytes)) != 0 || (!slot_present && (rc = kel189(ctx->tree, SYL_TQ_SLOT)) != 0) ||
      (rc = kel190(ctx->tree, SYL_TQ_SLOT, block)) != 0) {
    dsup_free(block);  // not attached: it goes back at once
    return DSUP_TRACE(rc);
  }
  *out = static_cast<SylTaskQueue *>(block);
  return 0;
}

int syl749(void *queue, void *request) { return syl750(queue, 0, request); }

int syl750(void *queue, int32_t identifier, void *request) {
  int rc = 0;
  SylTaskQueue *q = checked(queue, &rc);
  if (q == nullptr) return rc;
  SylTaskQueueLink *link = new_link(request, &rc);
  if (link == nullptr) return rc;
  link->identifier = identifier;
  append(q, link);
  // A negative identifier is stored but not counted, matching the test in unlink_after that lowers
  // the count.
  if (identifier > 0) ++q->identified_count;
  return 0;
}

int syl748(void *queue, void *request) {
  int rc = 0;
  SylTaskQueue *q = checked(queue, &rc);
  if (q == nullptr) return rc;
  SylTaskQueueLink *link = new_link(request, &rc);
  if (link == nullptr) return rc;
  link->next = q->head;
  q->head = link;
  // In an empty queue the new head is also the tail; without this the next append would miss it.
  if (q->count == 0) q->tail = link;
  ++q->count;
  return 0;
}

int syl745(void *queue, int32_t position, void **request) {
  *request = nullptr;
  int rc = 0;
  SylTaskQueue *q = checked(queue, &rc);
  if (q == nullptr) return rc;
  // This bound keeps the walk below from running off the list: with 3 links, positions 0 to 2 pass
  // and 3 answers 1.
  if (position < 0 || position >= q->count) return 1;
  SylTaskQueueLink *link = q->head;
  for (int32_t i = 0; i < position; ++i) link = link->next;
  *request = link->request;
  return 0;
}

int syl746(void *queue, void **request) {
  *request = nullptr;
  int rc = 0;
  SylTaskQueue *q = checked(queue, &rc);
  if (q == nullptr) return rc;
  if (q->count == 0 || q->head == nullptr) return 1;
  *request = unlink_after(q, nullptr);
  return 0;
}

int syl747(void *queue, int32_t identifier, void **request) {
  *request = nullptr;
  int rc = 0;
  SylTaskQueue *q = checked(queue, &rc);
  if (q == nullptr) return rc;
  SylTaskQueueLink *previous = nullptr;
  // previous trails one link behind so that the match can be unlinked; it stays null while the
  // head is examined. Identifier 0 matches the first link queued without one.
  for (SylTaskQueueLink *link = q->head; link != nullptr; previous = link, link = link->next) {
    if (link->identifier != identifier) continue;
    *request = unlink_after(q, previous);
    // Leaves at once, as the loop's step would read the freed link.
    return 0;
  }
  return 1;
}

int syl740(void *queue, int32_t identifier, int32_t *found) {
  *found = 0;
  int rc = 0;
  SylTaskQueue *q = checked(queue, &rc);
  if (q == nullptr) return rc;
  int32_t identified_seen = 0;
  // Stops once the identified links have all been seen: with identifiers 0, 5, 0, 0 and a count of
  // 1, a search for 9 ends after the second link.
  for (SylTaskQueueLink *link = q->head; link != nullptr && identified_seen < q->identified_count;
       link = link->next) {
    if (link->identifier > 0) ++identified_seen;
    if (link->identifier == identifier) {
      *found = 1;
      return 0;
    }
  }
  return 1;
}

// Each request is freed as a single dsup_alloc block. The queue record itself stays allocated and
// can be filled again.
int syl742(void *queue) {
  int rc = 0;
  SylTaskQueue *q = checked(queue, &rc);
  if (q == nullptr) return rc;
  while (q->head != nullptr) {
    void *request = unlink_after(q, nullptr);
    if (request != nullptr) dsup_free(request);
  }
  q->head = q->tail = nullptr;
  q->count = q->identified_count = 0;
  return 0;
}

int syl744(void *queue, int32_t *count, int32_t *identified_count) {
  int rc = 0;
  SylTaskQueue *q = checked(queue, &rc);
  if (q == nullptr) return rc;
  // Either output may be null when the caller wants just the other count.
  if (count != nullptr) *count = q->count;
  if (identified_count != nullptr) *identified_count = q->identified_count;
  return 0;
}
