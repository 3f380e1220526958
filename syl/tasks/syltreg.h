// The regression task (task kind 10): within one node and one data pass, a weighted regression of
// the target on one input (least squares for an interval target, a logistic fit for a class
// target), offered to the node at the end of the pass: the node keeps it as its node regression
// model when it has none or when the new model's error is smaller.  The treatment regression (kind
// 11) embeds a record of type 5 and feeds it values directly (syl631).
//
// The record, the model and the model's training area are blocks of the training pool for one
// pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

struct KelNode;
struct KelVariableSet;
struct KelNodeRegressionModel;

constexpr uint16_t SYL_TREG_TAG = 31724;

// Regression types: least squares (interval target), logistic (class target); the engine passes
// SYL_TREG_BY_TARGET, which becomes one of them by the run's target.
constexpr int32_t SYL_TREG_LOGISTIC = 2;
constexpr int32_t SYL_TREG_LEAST_SQUARES = 5;
constexpr int32_t SYL_TREG_BY_TARGET = 6;

enum : uint32_t {
  SYL_TREG_STARTED = 0x01,
  SYL_TREG_COLUMNS_SET = 0x02,
  SYL_TREG_MODEL_HELD = 0x04,  // the model and its training area are held (pool blocks)
  SYL_TREG_SOLVED = 0x08,
  SYL_TREG_FINISHED = 0x10,
  SYL_TREG_ROW_LAYOUT = 0x20,  // every row holds all variables: position p is column p - 1
};

struct SylRegressionTask {
  KelCapsuleHeader header;
  uint32_t flags;
  KelVariableSet *variable_set;
  KelNodeRegressionModel *model;
  double *training_area;
  int64_t training_bytes;
  int32_t type;
  int64_t observation_limit;
  int64_t observations;  // offered in this pass
  int32_t freq_position;  // 1-based; <= 0 none
  int32_t freq_column;
  double weight_sum;      // of the observations the model accepted
  int32_t target_position;
  int32_t target_column;
  int32_t class_count;          // type 2; INT32_MIN for type 5
  const double *class_factors;  // type 2: the class target's adjusted class frequencies
  int32_t input_position;       // the regressor; < 1 when values are only given directly
  int32_t input_column;
  KelContext *pool;             // the context whose training pool holds the blocks
};
static_assert(offsetof(SylRegressionTask, flags) == 16);

// Checked access: the record, or null after the capsule condition.
SylRegressionTask *syl_treg_get_ptr(void *record);

// Bytes: of one task for the planner (observation count min(node sample size, training
// observations)), and of the record with, as extra bytes, the model and its training area for an
// observation limit.  Type 6 resolves by the run's target.
int syl632(KelContext *ctx, int32_t type, int64_t *bytes);
int syl633(KelContext *ctx, int32_t type, int64_t observation_limit, int64_t *record_bytes, int64_t *extra_bytes);
// Init.  input_position names the regressor the accumulate reads from the row (the node's
// regression input); the treatment regression, which gives its values directly, leaves it out.
int syl637(SylRegressionTask *t, int64_t bytes, KelContext *ctx, int32_t type, int32_t freq_position,
           int32_t target_position, int64_t observation_limit, int32_t row_layout, int32_t input_position = -1);
// The model and the training area of a record (the second half of syl638).
int syl_treg_init_wreg(SylRegressionTask *t);
// The 1-based positions the task reads: the input, the target and the frequency variable.
int syl636(SylRegressionTask *t, int32_t capacity, int32_t *positions, int32_t *count);
// Columns from a map indexed by 1-based position, then the model and its training area.
int syl638(SylRegressionTask *t, int32_t ignored, const int32_t *column_map);
// One observation row with its frequency in the node as the multiplier.
int syl630(SylRegressionTask *t, KelNode *node, const double *row, double multiplier);
// One observation given by value (the regression's weight is weight x factor).
int syl631(SylRegressionTask *t, double weight, double response, double regressor, double factor);
// End: the fit; second end step: the fit offered to the node (0 attached, 1 the node kept its
// own), the model and the training area released.
int syl635(SylRegressionTask *t);
int syl639(SylRegressionTask *t, KelNode *node);
// Releases the model and the training area when they are held.
int syl634(SylRegressionTask *t);
int syl640(int32_t ignored, int64_t count, int64_t *bytes);

// Shared by the regression kinds: the variables a task reads (1-based positions of at least 1, up to
// capacity of them into out when it is positive; all counted), and their columns from a map
// indexed by position (a position below 1 keeps its column).
int32_t syl_treg_list_positions(int32_t n, const int32_t *positions, int32_t capacity, int32_t *out, int32_t listed);
void syl_treg_map_columns(int32_t n, const int32_t *positions, int32_t *const *columns, const int32_t *map);
