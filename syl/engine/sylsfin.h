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

int syl_task_split_search_finish(KelContext *ctx, SylTask *entry);
// Marks the input failed; with a code 51 to 60 at the root the notes that explain why.
int syl_task_split_search_fail(KelContext *ctx, int32_t code, SylNodeTasks *tasks, int32_t input, KelNode *node);
int syl_task_rule_4_missing_finish(KelContext *ctx, SylTask *entry);
// At the end of a pass: a node whose split search still has an input open gets it back for the next
// pass; an unfinished kind is logged.  node may be null (looked up by id and plant).
int syl_task_check_tnod_done(KelContext *ctx, int32_t node_id, int32_t plant, KelNode *node);
// An identifier in an ascending list: 0 and its index; 1 and INT32_MIN when absent; -387 no list.
int syl270(int32_t count, const int32_t *ids, int32_t id, int32_t *index);
// The search of the REGRESSION criterion on a node sample.
int syl240(KelContext *ctx, void *sample, KelMemr *memory, KelNode *node);
