// The two random-input tasks: kind 3 carries the first pass of the run's random-input generator
// over a node (its tails), kind 15 the second (its counts).  Both records only point at the
// generator, and every operation is handed on to it; a record of one kind is refused by the other.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct SylRandomInputs;

constexpr uint16_t SYL_TRN0_TAG = 31504;  // kind 3
constexpr uint16_t SYL_TRN1_TAG = 31505;  // kind 15

struct SylRandomInputTask {
  KelCapsuleHeader header;
  SylRandomInputs *generator;
};

// Checked access by kind: the record, or null after condition 391 (null) or 396 (wrong tag).
SylRandomInputTask *syl_trn0_get_ptr(void *record);
SylRandomInputTask *syl_trn1_get_ptr(void *record);

// Kind 3: bytes, init (the context's generator), variables, columns, one row, end of the pass.
int syl502(int64_t *bytes);
int syl505(SylRandomInputTask *t, int64_t bytes, KelContext *ctx);
int syl504(SylRandomInputTask *t, int32_t capacity, int32_t *positions, int32_t *count);
int syl506(SylRandomInputTask *t, int32_t ignored, const int32_t *map);
int syl501(SylRandomInputTask *t, int32_t ignored, const double *row);
int syl503(SylRandomInputTask *t);
// Kind 15: the same for the second pass.
int syl512(int64_t *bytes);
int syl515(SylRandomInputTask *t, int64_t bytes, KelContext *ctx);
int syl514(SylRandomInputTask *t, int32_t capacity, int32_t *positions, int32_t *count);
int syl516(SylRandomInputTask *t, int32_t ignored, const int32_t *map);
int syl511(SylRandomInputTask *t, int32_t ignored, const double *row);
int syl513(SylRandomInputTask *t);
