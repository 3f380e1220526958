// Variable importance: per variable of the variable set its split, competing and surrogate counts
// and its relative importance (the square root of the reduction of the residual sum of squares
// that its splitting and surrogate rules bring, over that of the most important variable), with
// the validation and cross-validation importance.  One capsule (tag 7828) in the tree's slot -2;
// the eight vectors follow the fixed fields and are reached through byte offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

struct KelVariableSet;

constexpr uint32_t KEL_VRNK_TAG = 7828;
constexpr double KEL_VRNK_UNRANKED = -4096.0;

// flags bits.
enum : uint16_t {
  KEL_VRNK_CLASS_TARGET = 0x1,
  KEL_VRNK_ALL_ZERO = 0x2,
  KEL_VRNK_VALIDATION = 0x4,
  KEL_VRNK_NONE = 0x8,
  KEL_VRNK_CV = 0x10,
};

struct KelVariableImportance {
  KelCapsuleHeader header;
  uint16_t flags;
  int32_t varcount;
  int32_t rankcount;
  KelVariableSet *vset;
  int64_t rank_var;
  int64_t nsplit;
  int64_t cv_nsplit;
  int64_t ncompete;
  int64_t nsurrogate;
  int64_t importance;
  int64_t cv_importance;
  int64_t valid_importance;
};
static_assert(offsetof(KelVariableImportance, flags) == 16);
static_assert(sizeof(KelVariableImportance) % 8 == 0);

// The roles that take part in the ranking: rejected inputs (3) and the inputs (14, 15, 16).
inline bool kel_vrnk_ranked_role(int32_t role) { return role == 3 || role == 14 || role == 15 || role == 16; }

KelVariableImportance *kel_vrnk_get_ptr(void *block);
int kel790(KelVariableSet *set, int64_t *bytes);
int kel_vrnk_compute_offsets(int32_t count, int64_t *offsets, int64_t *bytes);
int kel794(void *block, KelVariableSet *set, int64_t bytes, int32_t class_target);
int KelVrnkInitVectors(KelVariableImportance *record);
int kel792(KelVariableImportance *record);
int kel793(KelVariableImportance *record, int32_t *count, int32_t **rank_var, int32_t **nsplit, int32_t **ncompete,
           int32_t **nsurrogate, double **importance, double **valid_importance);
int KelVrnkGetCVPtr(KelVariableImportance *record, int32_t *count, int32_t **cv_nsplit, double **cv_importance);
int kel791(KelContext *ctx);
