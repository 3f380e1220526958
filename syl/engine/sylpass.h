// What the task-kind family and the tasks without data use of the pass: the task list's checked
// access, node lookup, room test and summary, and the per-pass observation buffer.  These are the
// list's and the buffer's own operations, defined with their records by the pass (the same
// signatures as there).
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct SylTask;
struct SylTaskList;
struct SylPassBuffer;

SylTaskList *syl_task_get_ptr(void *list);
int syl_task_node_to_link(SylTaskList *list, int32_t node, SylTask **entry);
int syl_task_check_pool(SylTaskList *list, void *, void *, int64_t request, int32_t kept);
int syl265(SylTaskList *list, int32_t *node_count, int32_t **node_ids, int32_t **node_plants, int32_t *plant_count,
           int32_t **plants, int32_t **node_values);
int SylDbu1InitObs(SylPassBuffer *buffer, KelContext *ctx, int64_t observation, int32_t values_per_row,
                   double *values);
int SylDbu1GetNodes(SylPassBuffer *buffer, KelContext *ctx, double *values, int32_t *count, int32_t **nodes,
                    double **weights);
int SylDbu1FinishObs(SylPassBuffer *buffer, double *values);
