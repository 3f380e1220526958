// The tree's queue of outside requests (plots, rule sets, penalised-regression candidates, GLM
// fits, plant groupings): records that begin with a capsule header whose tag is the requester's
// stamp, kept in arrival order in special slot -13 of the tree.  The queue knows nothing of their
// contents; a link is freed when its request leaves, the request then belongs to whoever took it.
#pragma once

#include <cstdint>

#include "kel/kel.h"

constexpr uint16_t SYL_TQ_TAG = 28679;
constexpr int32_t SYL_TQ_SLOT = -13;

struct SylTaskQueueLink {
  void *request;
  SylTaskQueueLink *next;
  int32_t identifier;  // 0: none
};
static_assert(sizeof(SylTaskQueueLink) == 24);

struct SylTaskQueue {
  KelCapsuleHeader header;  // tag 28679
  SylTaskQueueLink *head;
  SylTaskQueueLink *tail;
  int32_t count;             // links from head to tail
  int32_t identified_count;  // links whose identifier is above 0
};

// The tree's queue, made and stored in slot -13 on first use.
int syl424(KelContext *ctx, SylTaskQueue **out);
int syl741(int64_t *bytes);
int syl743(void *block, int64_t bytes);
// Append at the tail; append with an identifier; put at the head.
int syl749(void *queue, void *request);
int syl750(void *queue, int32_t identifier, void *request);
int syl748(void *queue, void *request);
// The request at a position from the head (0 = head), left in place; 1 past the end.
int syl745(void *queue, int32_t position, void **request);
// The head taken off; 1 when empty.
int syl746(void *queue, void **request);
// The first link with the identifier taken off; 1 when none.
int syl747(void *queue, int32_t identifier, void **request);
// Whether a link with the identifier is queued: 0 and found 1, else 1 and found 0.
int syl740(void *queue, int32_t identifier, int32_t *found);
// Frees every pending request and link.
int syl742(void *queue);
int syl744(void *queue, int32_t *count, int32_t *identified_count);
SylTaskQueue *syl_tq_get_ptr(void *queue);
