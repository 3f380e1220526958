// Helpers shared by the two surrogate searches.
#pragma once

#include <cstdint>

#include "kel/kel.h"
#include "syl/engine/sylengine.h"

// Pass-pool arrays taken by one search step, given back together (last first) on every path.
struct SylSurScratch {
  KelContext *ctx;
  void *blocks[6] = {};
  int count = 0;
  void *take(int64_t bytes) {
    void *p = count < 6 ? syl_rday_take(ctx, bytes) : nullptr;
    if (p != nullptr) blocks[count++] = p;
    return p;
  }
  ~SylSurScratch() {
    for (int k = count - 1; k >= 0; --k) syl_rday_give(ctx, blocks[k]);
  }
};

// The pool bytes of one search with the given record strides (cut and interval records).
int syl_sur_pool_bytes(KelContext *ctx, int64_t cut_stride, int64_t interval_stride, int64_t *bytes);

// A tree parameter's value, given or by default (kel439 answers 1 for a default).
int syl_sur_parameter(KelContext *ctx, int32_t id, double *value);
// The observations a surrogate task holds: 0 with n 0 when surrogates are switched off
// (MAXSURROGATES 0), else the node sample size; a size below 1 gives -323.
int syl_sur_capacity(KelContext *ctx, int64_t *n);
