// The treatment regression task (task kind 11) of uplift trees: during a pass it keeps a node sample
// of weight, target, treatment, the task's input and, with one, the real response (role 6); at the
// end it turns the sample into one uplift estimate per observation (keyed by the input) and fits a
// weighted least-squares regression of that estimate (less the target value when a real response is
// present) on the input, with an embedded regression-task record of the least-squares type (the
// regression kind's own, fed the values directly).  The record and its blocks come from the
// training pool.
#pragma once

#include <cstdint>

#include "kel/kel.h"

constexpr uint16_t SYL_TTRG_TAG = 30652;

struct SylRegressionTask;

struct SylTreatmentRegressionTask {
  KelCapsuleHeader header;
  uint32_t flags;                  // 0x02 row layout; 0x01 initialised
  void *sample;                    // SylSampleTask
  SylRegressionTask *regression;   // the embedded regression task (least squares), its model held
  int32_t freq_position, response_position, treatment_position, target_position, input_position;
  int32_t response_column, freq_column, treatment_column, target_column, input_column;
  KelContext *pool;                // whose training pool gives the blocks
};

// The record, or null after the capsule condition.
SylTreatmentRegressionTask *syl_ttrg_get_struct_ptr(void *record);
// Bytes of the record and of its blocks in the pool for a sample capacity.
int syl702(KelContext *ctx, int64_t capacity, int64_t *record_bytes, int64_t *pool_bytes);
// Init: positions are 1-based (0 or negative: absent).
int syl706(void *record, int64_t bytes, KelContext *ctx, int32_t node_id, int64_t capacity, int32_t freq_position,
           int32_t treatment_position, int32_t response_position, int32_t target_position, int32_t input_position,
           int32_t row_layout);
// The variables the task reads (see syl489).
int syl705(void *record, int32_t capacity, int32_t *positions, int32_t *count);
// Columns of the observation row from a map indexed by 1-based position.
int syl707(void *record, const int32_t *column_map);
// One observation row with its frequency in the node as the multiplier.
int syl700(void *record, const double *row, double multiplier);
// End: the uplift estimates and the regression: 0, 58, 59 or an error.
int syl704(KelContext *ctx, void *record);
// Gives the sample and the regression (its model, training area and record) back to the pool (the
// record itself is the caller's).
int syl703(void *record);
