// Integer-vector capsule: an ordered collection of integer vectors of different lengths, numbered
// from 1 in the order they were added.  The model store keeps the variable sets of a saved model in
// one; what the integers mean is the caller's business.
#pragma once

#include <cstdint>

#include "kel/kel.h"

constexpr uint32_t KEL_IVEC_TAG = 6124;

// One vector of the chain: a procedure-pool block of its own (no capsule header).
struct KelIvecEntry {
  int32_t value_count;
  int32_t *values;
  KelIvecEntry *next_entry;
  KelIvecEntry *previous_entry;
};

struct KelIvec {
  KelCapsuleHeader header;
  int32_t vector_count;
  KelIvecEntry *first_entry;
};
static_assert(sizeof(KelIvec) == 32);

int KelIvecBytesNeeded(int64_t *bytes);
int kel_ivec_init_struct(KelIvec *block, int64_t *bytes);
int KelIvecInit(void *block, int64_t bytes);
int KelIvecAllocAndInit(KelIvec **out);
int KelIvecAllocVector(KelIvec *ivec, int32_t n, int32_t *number);
int KelIvecGetInfo(KelIvec *ivec, int32_t *count);
int KelIvecGetVector(KelIvec *ivec, int32_t i, int32_t *length, int32_t **values);
int KelIvecDestruct(KelIvec *ivec);
KelIvec *kel_ivec_get_struct_ptr(void *ivec);
