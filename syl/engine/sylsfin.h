// The end of the split-search tasks (kind 17), of the missing-value rule task (kind 20), the
// recording of an input that cannot be searched, the open-task check of a node and the lookup of
// an identifier in a sorted list.  The choice of a node's rules is declared with the task family.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelMemr;
struct KelNode;
struct SylNodeTasks;
struct SylTask;
struct SylTaskList;

int syl_task_split_search_finish(KelContext *ctx, SylTask *entry);
// A split search of the pass not finished after all: its input is open again for a later pass and
// its record goes back to the pool (nothing when the entry holds no record).
int syl_task_split_search_hand_back(KelContext *ctx, SylTask *entry);
// Marks the input failed; with a code 51 to 60 at the root the notes that explain why.
int syl_task_split_search_fail(KelContext *ctx, int32_t code, SylNodeTasks *tasks, int32_t input, KelNode *node);
int syl_task_rule_4_missing_finish(KelContext *ctx, SylTask *entry);
// The end of a surrogate search on one input; begin_flag 1 says the node's surrogate work has
// nothing to search (its begin record kept fewer than 2 observations).
int syl_task_surrogate_finish(KelContext *ctx, SylTask *entry, int32_t begin_flag);
// At the end of a pass: a node whose split search still has an input open gets it back for the next
// pass; an unfinished kind is logged.  node may be null (looked up by id and plant).
int syl_task_check_tnod_done(KelContext *ctx, int32_t node_id, int32_t plant, KelNode *node);
// An identifier in an ascending list: 0 and its index; 1 and INT32_MIN when absent; -387 no list.
int syl270(int32_t count, const int32_t *ids, int32_t id, int32_t *index);
// Moves the node's surrogate candidates from its rule memory into the node (the memory goes).
int syl_task_surrogate_choose(KelContext *ctx, KelNode *node);
// The open-task check for the node of the list's first entry.
int syl_task_finish_check_tnod(KelContext *ctx, SylTaskList *list);
// The task queue read from its head: the first request the engine serves with its task kind (1
// and kind 30 when none is left; requests served already or of other kinds are freed on the way),
// and whether the queue holds work for a pass.
int syl_task_tq_pop(void *queue, KelContext *ctx, void **request, int32_t *kind);
int syl_task_tq_have(KelContext *ctx, int32_t *have);
// The search of the REGRESSION criterion on a node sample.
int syl240(KelContext *ctx, void *sample, KelMemr *memory, KelNode *node);
