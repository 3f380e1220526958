// The list of input variables, or pairs of them, whose effect on a model's fit an importance pass
// of scoring measures: a plain list that its creator fills, or the best-N list taken from the
// tree's variable importance.  A tree holds at most one, in its special slot -17.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelVariableSet;

constexpr uint32_t KEL_VFIT_TAG = 7959;
constexpr int32_t KEL_VFIT_UNSET_RANK = INT32_MIN;  // 0x80000000

struct KelVariableList {
  KelCapsuleHeader header;
  int32_t flags;  // 0x1 filled
  int32_t capacity;
  int32_t count;
  int32_t dimension;  // 1 single variables, 2 pairs
  int32_t best_count;
  int32_t pair_first_bound;
  int32_t pair_second_bound;
  int64_t first_variables;  // offsets from the block's start; 0 absent
  int64_t second_variables;
  int64_t first_ranks;
  int64_t second_ranks;
};

int KelVfitBytesNeeded4List(int32_t capacity, int32_t dimension, int64_t *bytes);
int KelVfitInit4List(void *block, int64_t bytes, int32_t capacity, int32_t dimension);
int kel_vfit_init_struct(void *block, int32_t capacity, int32_t dimension, int64_t *bytes);
int KelVfitAlloc4List(KelContext *ctx, int32_t capacity, int32_t dimension, KelVariableList **out);
int kel_vfit_nbest_2_dim(int32_t best, int32_t a, int32_t b, int32_t *capacity, int32_t *dimension);
int KelVfitBytesNeeded4Best(int32_t best, int32_t a, int32_t b, int64_t *bytes);
int KelVfitInit4Best(void *block, int64_t bytes, int32_t best, int32_t a, int32_t b, KelContext *ctx);
int KelVfitAlloc4BestAndList(KelContext *ctx, int32_t best, int32_t a, int32_t b, int32_t extra,
                             int32_t extra_dimension, KelVariableList **out);
int KelVfitAlloc4Best(KelContext *ctx, int32_t best, int32_t a, int32_t b, KelVariableList **out);
int KelVfitSetListN(KelVariableList *list, int32_t count, int32_t dimension);
int KelVfitGetInfo(KelVariableList *list, int32_t *count, int32_t *dimension, int32_t *filled);
int KelVfitGetPtrs(KelVariableList *list, int32_t *capacity, int32_t *count, int32_t **first, int32_t **second,
                   int32_t **first_ranks, int32_t **second_ranks);
int KelVfitGetNameGivenIdx(KelVariableList *list, KelVariableSet *set, int32_t index, int32_t which,
                           int32_t capacity, char *buffer, int32_t *length);
KelVariableList *kel_vfit_get_ptr(void *block);
