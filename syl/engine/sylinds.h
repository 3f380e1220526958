// The training input of the engine: where the training observations are kept between passes
// (re-read from the table, pool memory, a utility file, or the training data store) and how each
// pass reads them, block by block.
#pragma once

#include <cstdint>

#include "dsup/cond.h"
#include "dsup/vekds.h"
#include "kel/kel.h"
#include "syl/engine/sylstore.h"

struct KelContext;
struct KelDataPageSet;

constexpr uint16_t SYL_TRAIN_INPUT_TAG = 5077;
// SYL_TI_REPORTED: the rows taken have gone to the tree overview once (a rereading input reaches the
// end of its data in every pass).
// SYL_TI_RELOCATING: the rows are being copied to where they are kept (their lookups go through memos).
enum : uint16_t { SYL_TI_PREPARED = 0x1, SYL_TI_END = 0x2, SYL_TI_REPORTED = 0x4, SYL_TI_RELOCATING = 0x8 };
// Data-keeping modes.
enum : int32_t { SYL_KEEP_REREAD = 0, SYL_KEEP_MEMORY = 1, SYL_KEEP_FILE = 2, SYL_KEEP_STORE = 3, SYL_KEEP_AUTO = 4 };

struct SylRouteMemo;

struct SylTrainInput {
  KelCapsuleHeader header;
  uint16_t flags;
  int32_t row_stride;           // doubles per observation in a block
  int32_t variable_count;
  int32_t target_position;      // 1-based
  int32_t frequency_position;   // 1-based, -1 without a frequency variable
  int16_t *excluded_levels;     // 1 for a target level whose rows are dropped (zero prior); or null
  int32_t excluded_count;
  double observations;          // read since the last rewind (mode 0) or the copy (modes 1, 2)
  int64_t dropped;              // rows of the table not taken as observations since then
  double total_frequency;
  VekReadRequest request;       // positioning request of the training table
  int32_t mode;
  double *block;                // mode 0: one block of rows
  SylRamStore *ram;             // mode 1
  SylUtilityFileStore *file;    // mode 2
  KelDataPageSet *writer;       // mode 3 during the copy
  int64_t store_bytes;          // bytes of the mode-3 store (INT32_MIN: unknown)
  VekPool *store_pool;          // the mode-3 store's own pool
  int64_t block_size;           // observations per block
  int64_t last_block;           // observations in the block served last
  double *gathered;             // mode 2: the rows of several pages copied into one block, or null
  int64_t gathered_rows;        // rows the gathered block (each half of it, read ahead) holds at most
  int64_t gathered_count;       // rows in it now
  int64_t gathered_at;          // rows of it served so far
  int32_t gathered_halves;      // 2: the block is two halves, the pages after the half served read
                                // into the other meanwhile; 1: one block read when it is all served
  int32_t gathered_half;        // the half served
  int64_t ahead_count;          // rows being read into the other half; 0 none
  SylRouteMemo *route_memo;     // where the rows' walks ended in the last pass (sylpfast.cpp)
};

int syl166(KelContext *ctx);
int syl164(KelContext *ctx);
int syl160(int64_t *bytes);
int syl161(SylTrainInput *input);
int syl162(SylTrainInput *input, double *observations, double *total_frequency, int32_t *mode, int64_t *block_size,
           int32_t *variable_count);
int syl163(SylTrainInput *input, int64_t *block_size);
int syl167(KelContext *ctx, SylTrainInput *input);
int syl165(KelContext *ctx, SylTrainInput *input, double **block, int64_t maximum, int64_t *count);
int syl_inds_train_input_block(KelContext *ctx, SylTrainInput *input, double *buffer, int64_t count, int64_t *read);
int syl_inds_where_to_keep_the_data(KelContext *ctx, SylTrainInput *input);
int syl_inds_relocate_data(KelContext *ctx, SylTrainInput *input);
int syl_inds_relocate_data_dset(KelContext *ctx, SylTrainInput *input, int64_t observations);
int syl_inds_train_input_ds(KelContext *ctx, SylTrainInput *input, double **block, int64_t maximum, int64_t *count);
int syl_inds_train_input_dxcb(KelContext *ctx, SylTrainInput *input, double **block, int64_t maximum, int64_t *count);
int syl_inds_train_input_ram(KelContext *ctx, SylTrainInput *input, double **block, int64_t maximum, int64_t *count);
SylTrainInput *syl_inds_get_ptr(void *input);

// The memory store is filled a part of this many bytes at a time while other threads make the
// pages of the next part (a store below four parts in one copy); parts filled so far (tests).
extern int64_t syl_inds_store_part_bytes;
extern int64_t syl_inds_store_parts;

// Every kept training observation from the start, block by block: fn(index, values) with the
// running index from 0.  A non-zero answer of fn ends the walk and is returned; so are the
// failures of the rewind and the reads (codes up to 3 with a traceback entry).
template <class Fn>
int syl_inds_each_observation(KelContext *ctx, SylTrainInput *input, Fn fn) {
  const auto traced = [](int rc) { return rc != 0 && rc <= 3 ? dsup_trace(rc, "sylinds", __LINE__) : rc; };
  int rc = syl167(ctx, input);
  if (rc != 0) return traced(rc);
  int64_t block_size = 0;
  int32_t values = 0;
  if ((rc = syl162(input, nullptr, nullptr, nullptr, &block_size, &values)) != 0) return traced(rc);
  int64_t index = 0;
  for (;;) {
    double *block = nullptr;
    int64_t count = 0;
    rc = syl165(ctx, input, &block, block_size, &count);
    if (rc == 1 || (rc == 0 && count == 0)) return 0;
    if (rc != 0) return traced(rc);
    for (int64_t k = 0; k < count; ++k, ++index)
      if ((rc = fn(index, block + k * values)) != 0) return rc;
  }
}

// The pass planner's task bytes at the minimum, minimum and sufficient bytes of a pass with blocks
// of that many observations (each output optional).
int syl182(KelContext *ctx, int64_t block, double *task, double *minimum, double *sufficient);
