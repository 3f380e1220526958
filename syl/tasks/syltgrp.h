// The grouping task (task kind 8): a split search for one group (plant) of the GLM over the leaves
// of a grouping model.  During one data pass every observation is scored with the group's model and
// kept, score as an interval target beside the value of the group's split variable, in a node
// sample; at the end the grouped model's split search runs on the sample.  The grouped model makes
// one request per group and queues it; the scheduler runs it as a task of the queued requests.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct SylGlmLeafModel;
struct SylSampleTask;

constexpr uint16_t SYL_GROUPING_TASK_TAG = 31767;

struct SylGroupingTask {
  KelCapsuleHeader header;  // tag 31767
  int32_t group;            // the plant of the group whose model scores the observations
  int32_t split_variable;   // 1-based position of the variable of the primary rule at the group's root
  int32_t row_layout;       // the rows hold every variable in variable-set order
  SylGlmLeafModel *model;
  SylSampleTask *sample;    // in the pass pool; null when none
  KelContext *pass_pool;    // the context whose training pool the sample came from
};

// Bytes of a request (rounded to 8) and its initialisation.
int syl802(int64_t *bytes);
int SYL_TGRP_INIT(void *record, int64_t bytes, SylGlmLeafModel *model, int32_t group, int32_t split_variable);
// Planning bytes: the largest node sample and the record.
int syl804(KelContext *ctx, int64_t *bytes);
// The record's bytes and (when asked) the sample's for a capacity and the task's sample flags.
int syl805(KelContext *ctx, int64_t capacity, uint32_t flags, int64_t *record_bytes, int64_t *sample_bytes);
// Takes the sample from the context's training pool and lays it out (node -1, the split variable as
// its search input, the scores as its interval target).
int syl809(void *record, KelContext *pass_pool, uint32_t flags, int64_t capacity, int32_t freq_position,
           int32_t row_layout);
// Variables the sample reads, and the columns of the model's and the sample's variables.
int syl808(void *record, int32_t capacity, int32_t *positions, int32_t *count, int32_t *array_count);
int syl810(void *record, int32_t capacity, const int32_t *column_map);
// One observation row: scored with the group's model, added with its score as target.
int syl803(void *record, int32_t ignored, const double *row);
// The end of the pass: the grouped model's split search over the sample.
int syl807(KelContext *ctx, void *record);
// Returns the sample to the training pool (destroy and release are the same).
int syl801(void *record);
int syl806(void *record);
SylGroupingTask *syl_tgrp_get_struct_ptr(void *record);
