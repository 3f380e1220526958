// The plot data task (task kind 4): the target against one input, by bins of the input's range or
// its levels.  Per bin it gathers the weighted class counts of a class target, or the weight, mean
// and corrected sum of squares of an interval target, and publishes them into the input's
// category-to-bin table; syl729 writes them as a data set of one row per bin.
#pragma once

#include <cstdint>

#include "dsup/vekds.h"
#include "kel/kel.h"

struct KelLevelTable;

constexpr uint16_t SYL_PLOT_REQUEST_TAG = 417;
constexpr uint16_t SYL_PLOT_TASK_TAG = 29089;
constexpr int32_t SYL_PLOT_MAX_BINS = 102;

struct SylPlotRequest {
  KelCapsuleHeader header;  // stamp 417
  int32_t input;
};

enum : uint32_t { SYL_PLOT_ENDED = 0x1, SYL_PLOT_DIRECT = 0x2, SYL_PLOT_SHIFTED = 0x4 };

struct SylPlotTask {
  KelCapsuleHeader header;  // tag 29089
  uint32_t flags;
  int64_t observations;
  double total_weight;
  double maximum, minimum, width, shift;
  int32_t freq_variable, input_variable, target_variable;
  int32_t freq_position, input_position, target_position;
  int32_t class_count;    // 0 for an interval target
  int32_t accumulators;   // per bin: the class count, or 3
  int32_t input_levels;   // 0 for an interval input
  int32_t bins;
  int32_t requested_bins;
  int32_t code_count;
  int32_t table_size;     // bins x accumulators
  KelLevelTable *levels;
  int64_t codes_offset;
  int64_t table_offset;
};

// Bytes of the record with its tables, and the scratch its init needs to choose levels.
int syl723(KelContext *ctx, void *request, int64_t *bytes, int64_t *temporary_bytes);
int syl722(KelContext *ctx, int32_t input, int64_t *bytes, int64_t *temporary_bytes);
int syl721(KelContext *ctx, int64_t *bytes);
int syl_tnxy_init_struct(KelContext *ctx, SylPlotTask *record, int32_t input, int64_t *bytes);
int syl_tnxy_get_x_n(KelContext *ctx, int32_t input, int32_t *levels, KelLevelTable **table);
SylPlotTask *syl_tnxy_get_struct_ptr(void *record);
// Init from a request, or from the input directly.
int syl727(void *record, void *request, KelContext *ctx, int64_t bytes, int32_t freq_variable, int32_t target_variable,
           int32_t direct);
int syl726(void *record, int32_t input, KelContext *ctx, int64_t bytes, int32_t freq_variable,
           int32_t target_variable, int32_t direct);
// The variables the task reads: their count, and with wanted > 0 the list (frequency, target, input).
int syl725(void *record, int32_t wanted, int32_t *list, int32_t *count);
int syl731(void *record, int32_t ignored, const int32_t *slot_map);
int syl720(void *record, int32_t ignored, const double *row);
int syl724(void *record);
int syl732(void *record, KelContext *ctx);
// 1 when the input's plot already holds bins (no pass needed), 0 when a pass is needed.
int syl728(void *request, KelContext *ctx);
// Queues a plot request for the input.
int syl730(int32_t input, void *queue);
// Writes the published bins of the input: one row per bin, V1..Vn.
int syl729(KelContext *ctx, VekDataSet *table, int32_t input);
