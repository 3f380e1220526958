// The grouping task (task kind 8): observations scored with one group's model into a node sample,
// searched for a new split of the group at the end of the pass.
#define DSUP_MODULE "syltgrp"
#include "syl/tasks/syltgrp.h"

#include <cstring>

#include "syl/engine/sylengine.h"
#include "syl/tasks/sylglmif.h"
#include "syl/tasks/syltsmp.h"

namespace {

// Negative codes and 1 to 3 go through DSUP_TRACE; 0 and codes above 3 are passed on as they are.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// Rounds up to a multiple of 8: a size of 60 gives 67 / 8 * 8 = 64.
int64_t record_bytes() { return static_cast<int64_t>((sizeof(SylGroupingTask) + 7) / 8 * 8); }

// The sample's flags: the task's without the target column, with an interval target the caller
// supplies (the scores).
uint32_t sample_flags(uint32_t flags) {
  // The target column flag goes because syl803 hands the score over as an argument instead of
  // having it read from the row.
  return (flags & ~static_cast<uint32_t>(SYL_TSMP_TARGET)) | SYL_TSMP_INTERVAL | SYL_TSMP_GIVEN_TARGET |
         SYL_TSMP_INPUT;
}

// Declares t in the calling method and returns from it on a wrong record, so it needs a scope of
// its own and cannot be the body of an unbraced if.
#define TGRP_CHECK(t, record)                       \
  SylGroupingTask *t = syl_tgrp_get_struct_ptr(record); \
  if (t == nullptr) return DSUP_RAISE(390)

}  // namespace

SylGroupingTask *syl_tgrp_get_struct_ptr(void *record) {
  return static_cast<SylGroupingTask *>(
      kel_capsule_get_ptr(record, SYL_GROUPING_TASK_TAG, DSUP_MODULE, __LINE__));
}

int syl802(int64_t *bytes) {
  *bytes = record_bytes();
  return 0;
}

// The model is borrowed: the pointer is kept for the whole pass and is not released with the task.
int SYL_TGRP_INIT(void *record, int64_t bytes, SylGlmLeafModel *model, int32_t group, int32_t split_variable) {
  if (record == nullptr || bytes < record_bytes()) return DSUP_RAISE(390);
  // Clearing leaves the sample null, which the other methods take as "no sample yet".
  std::memset(record, 0, static_cast<size_t>(bytes));
  auto *t = static_cast<SylGroupingTask *>(record);
  const int rc = kel901(t, SYL_GROUPING_TASK_TAG);
  if (rc != 0) return traced(rc);
  t->header.byte_length = static_cast<uint64_t>(bytes);
  t->model = model;
  t->group = group;
  t->split_variable = split_variable;
  return 0;
}

int syl804(KelContext *ctx, int64_t *bytes) {
  int64_t sample = 0;
  const int rc = syl482(ctx, &sample);
  if (rc != 0) return traced(rc);
  *bytes = sample + record_bytes();
  return 0;
}

// Applies the same sample_flags as syl809, so the size planned here agrees with the block taken
// there for equal capacity and flags.
int syl805(KelContext *, int64_t capacity, uint32_t flags, int64_t *record_bytes_out, int64_t *sample_bytes) {
  *record_bytes_out = record_bytes();
  if (sample_bytes == nullptr) return 0;
  const int rc = syl483(capacity, sample_flags(flags), sample_bytes);
  return rc != 0 ? traced(rc) : 0;
}

// Call syl801 before laying out a second sample, since the pointer to the first is overwritten.
int syl809(void *record, KelContext *pass_pool, uint32_t flags, int64_t capacity, int32_t freq_position,
           int32_t row_layout) {
  TGRP_CHECK(t, record);
  // Kept because syl801 must return the block to the context it was taken from.
  t->pass_pool = pass_pool;
  t->row_layout = row_layout;
  const uint32_t f = sample_flags(flags);
  int64_t bytes = 0;
  int rc = syl483(capacity, f, &bytes);
  if (rc != 0) return traced(rc);
  void *block = syl_rday_take(pass_pool, bytes);
  if (block == nullptr) return -374;
  rc = syl490(block, bytes, -1, f, capacity, freq_position, -1, t->split_variable, -1, -1, row_layout);
  if (rc != 0) {
    syl_rday_give(pass_pool, block);
    return traced(rc);
  }
  // Set only after the layout succeeded, so a release never meets a half-built sample.
  t->sample = static_cast<SylSampleTask *>(block);
  return 0;
}

int syl808(void *record, int32_t capacity, int32_t *positions, int32_t *count, int32_t *array_count) {
  TGRP_CHECK(t, record);
  if (t->sample == nullptr) return DSUP_RAISE(390);
  return traced(syl489(t->sample, capacity, positions, count, array_count));
}

// Both the model and the sample read the same rows, so both need the map before syl803 runs.
int syl810(void *record, int32_t capacity, const int32_t *column_map) {
  TGRP_CHECK(t, record);
  int rc = syl786(t->model, capacity, column_map);
  if (rc != 0) return traced(rc);
  if (t->sample == nullptr) return DSUP_RAISE(390);
  return traced(syl495(t->sample, capacity, column_map));
}

int syl803(void *record, int32_t, const double *row) {
  TGRP_CHECK(t, record);
  if (t->sample == nullptr) return DSUP_RAISE(390);
  double score = 0;
  int rc = syl772(t->model, t->group, row, &score);
  if (rc != 0) return traced(rc);
  return traced(syl481(t->sample, 0, row, 1.0, score));
}

// The sample is finished with syl485 before the model searches it, and it stays taken until
// syl801.
int syl807(KelContext *, void *record) {
  TGRP_CHECK(t, record);
  if (t->sample == nullptr) return DSUP_RAISE(390);
  int rc = syl485(t->sample);
  if (rc != 0) return traced(rc);
  return traced(syl773(t->model, t->sample, t->group));
}

// A second call finds no sample and returns 0. The result of syl484 is ignored so that the block
// goes back to the pool in either case.
int syl801(void *record) {
  TGRP_CHECK(t, record);
  if (t->sample == nullptr) return 0;
  (void)syl484(t->sample);
  syl_rday_give(t->pass_pool, t->sample);
  t->sample = nullptr;
  return 0;
}

int syl806(void *record) { return syl801(record); }
