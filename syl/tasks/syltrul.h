// The rules task (task kind 6): candidate splitting rules of one input against an interval target,
// asked for by a queued rules request that names the input and the rule memory to receive them.
// During a data pass the task counts a binned target-by-input table; at its end the split search
// stores the rules it finds in the request's rule memory.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelMemr;

constexpr uint16_t SYL_RULE_REQUEST_TAG = 2817;
constexpr uint16_t SYL_RULE_TASK_TAG = 31489;

struct SylRuleRequest {
  KelCapsuleHeader header;  // tag 2817
  int32_t input;
  KelMemr *memory;
};

// The head of a rules task; its table follows it in the same block.  The header's length is the
// head's size (rounded to 8), not the block's.
struct SylRuleTask {
  KelCapsuleHeader header;  // tag 31489
  int32_t input;
  KelMemr *memory;
  void *table;
};

// Queues a rules request for the input and the rule memory (0, -374).
int SylTrulQueue(int32_t input, KelMemr *memory, void *queue);
// Bytes of a task (head and table) and the scratch its search borrows, from a request or an input.
int SylTrulTaskBytesNeededFromQrul(KelContext *ctx, void *request, int32_t frequency, int32_t target, int64_t *bytes,
                                   int64_t *scratch);
int SylTrulTaskBytesNeededIntY(KelContext *ctx, int32_t input, int32_t frequency, int32_t target, int64_t *bytes,
                               int64_t *scratch);
// Lays a task out in a block of those bytes.
int SylTrulTaskInitFromQrul(KelContext *ctx, void *record, void *request, int64_t bytes, int32_t frequency,
                            int32_t target);
int SylTrulTaskInitIntY(KelContext *ctx, void *record, int32_t input, KelMemr *memory, int64_t bytes,
                        int32_t frequency, int32_t target);
// One observation (its row and weight), the end of the pass (the table's end, then its search into the
// rule memory), and the release of the table.
int SylTrulTaskAccum(void *record, int32_t observation, const double *row, double weight);
int SylTrulTaskEnd(KelContext *ctx, void *record);
int SylTrulTaskDestruct(void *record);
SylRuleTask *syl_trul_get_struct_ptr(void *record);
