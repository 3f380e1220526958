// The node regression task (task kind 13): one data pass scores every observation of a node with
// the node's regression model (which kind 10 attached) and adds it, with the prediction, to the
// node's target statistics: the squared error and misclassification of the class probabilities, or
// the interval statistics with the predicted value and the decision values.  The end completes the
// statistics and refreshes the node's decision statistics.
//
// The record lives in one block of the training pool, its predictions behind it; the decision arrays
// are further blocks of the same pool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

struct KelNode;
struct KelNodeRegressionModel;

constexpr uint16_t SYL_TNRG_TAG = 29116;

enum : uint16_t { SYL_TNRG_ROW_LAYOUT = 0x01 };

struct SylNodeRegressionTask {
  KelCapsuleHeader header;
  uint16_t flags;
  int32_t node_id;
  int32_t class_count;       // 0: interval target
  int32_t prediction_count;  // max(class count, 1)
  void *statistics;          // the node's target statistics (sub-capsule kind 5)
  KelNode *node;
  KelNodeRegressionModel *model;  // the node's model (sub-capsule kind 1); null when it has none
  int32_t variables_read;
  int32_t freq_position, target_position, input_position;
  int32_t freq_column, target_column, input_column;
  int32_t decision_count;
  const int32_t *decision_positions;  // the parameter block's (not owned)
  int32_t *decision_columns;
  double *decision_values;
  KelContext *pool;             // the context whose training pool holds the decision arrays
  uint64_t prediction_offset;   // of the predictions within the record's block
};
static_assert(offsetof(SylNodeRegressionTask, flags) == 16);

// Checked access: the record, or null after the capsule condition.
SylNodeRegressionTask *syl_tnrg_get_ptr(void *record);

// Bytes: the record with one prediction per class (one for an interval target), and the decision
// arrays in the pool; syl651 adds the two.
int syl652(KelContext *ctx, int64_t *record_bytes, int64_t *pool_bytes);
int syl651(KelContext *ctx, int64_t *bytes);
// Init for a node; 1 (nothing to do, the record is left empty) when the node has no regression
// model.
int syl656(SylNodeRegressionTask *t, int64_t bytes, KelContext *ctx, KelNode *node, int32_t class_count,
           int32_t freq_position, int32_t target_position, int32_t input_position, int32_t row_layout);
int syl655(SylNodeRegressionTask *t, int32_t capacity, int32_t *positions, int32_t *count);
int syl657(SylNodeRegressionTask *t, int32_t ignored, const int32_t *column_map);
// One observation row with its frequency in the node as the multiplier.
int syl650(SylNodeRegressionTask *t, KelNode *node, const double *row, double multiplier);
int syl654(KelContext *ctx, SylNodeRegressionTask *t);
// Returns the decision arrays to the pool.
int syl653(SylNodeRegressionTask *t);
