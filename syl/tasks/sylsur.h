// Surrogate rules of a split node in the multi-pass engine.  Three task records and two searches:
//
// - the SURROGATE_BEGIN record (kind 25) keeps, for the node's observations that its primary rule
//   can place, the primary branch, the weight and the class, and puts the weights on the class
//   basis of the node at the end of the pass; kind 24 (syl349, declared in sylsmpl.h) decides
//   whether a node needs the search at all;
// - the surrogate sample (kind 26) keeps one candidate input's values for the same observations
//   and gives them sorted, with the position of each value's SURROGATE_BEGIN entry;
// - syl251 turns a surrogate sample into at most one surrogate rule on its input, and
//   SylSurBinGivenTdxy does the same from a target-by-input table whose target is the primary
//   rule's branch; each stores its agreement as the rule's worth and ranks the rule memory.
//
// Records live in one block of the pass pool; the scratch arrays of the searches are pass-pool
// blocks given back before the search returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

struct KelNode;
struct KelRule;
struct KelMemr;

// ----- SURROGATE_BEGIN (kind 25) -------------------------------------------------------------------
constexpr uint16_t SYL_TSUR_TAG = 29955;
enum : uint16_t {
  SYL_TSUR_BY_VARIABLE = 0x1,  // values indexed by variable: slot = variable - 1; forces rescaling
  SYL_TSUR_WEIGHTED = 0x4,     // the task reads a weight variable
  SYL_TSUR_ENDED = 0x1000,
};
constexpr int32_t SYL_TSUR_UNSET_SLOT = INT32_MIN;
constexpr uint64_t SYL_TSUR_NO_CLASSES = 0xFFE0000000000000ull;

struct SylSurrogateBeginTask {
  KelCapsuleHeader header;
  uint16_t flags;
  int32_t plant;
  int32_t node_id;
  int32_t variable_count;
  int64_t capacity;
  int64_t recorded;
  int64_t unplaced;
  KelRule *rule;
  int32_t rule_kind;       // 0 nominal, 1 ordinal, 2 interval
  int32_t branches;
  double largest_share;
  int32_t class_count;     // 0 or less: no class target
  double total_weight;
  int32_t weight_variable; // negative or 0: none
  int32_t input_variable;
  int32_t target_variable; // -1 without a class target
  int32_t weight_slot;
  int32_t input_slot;
  int32_t target_slot;
  uint64_t branch_offset;
  uint64_t weight_offset;
  uint64_t class_offset;
};
static_assert(offsetof(SylSurrogateBeginTask, flags) == 16);

SylSurrogateBeginTask *syl_tsur_get_ptr(void *record);
int syl341(KelContext *ctx, int64_t *bytes);
int syl342(int64_t n, int32_t classes, int64_t *block_bytes, int64_t *end_bytes);
int syl_tsur_init_offsets(SylSurrogateBeginTask *t, int64_t n, int32_t classes, int64_t *block_bytes);
int syl348(void *block, int64_t bytes, KelContext *ctx, int32_t plant, int32_t node_id, int32_t rule_index,
           uint32_t task_flags, int64_t n, int32_t classes, int32_t weight_variable, int32_t target_variable,
           int32_t by_variable);
int syl347(SylSurrogateBeginTask *t, int32_t capacity, int32_t *variables, int32_t *count);
int syl351(SylSurrogateBeginTask *t, int32_t ignored, const int32_t *slots);
// 0 recorded; 1 the primary rule cannot place the observation (nothing recorded).
int syl340(SylSurrogateBeginTask *t, int32_t ignored, const double *values, double factor);
// 0 ended; 1 fewer than 2 observations recorded.
int syl344(KelContext *ctx, SylSurrogateBeginTask *t, KelNode *node);
int syl343(SylSurrogateBeginTask *t);
int syl346(SylSurrogateBeginTask *t, int32_t *node_id, uint16_t *flags, int64_t *capacity, int32_t *branches,
           double *largest_share, double *total_weight);
int syl345(SylSurrogateBeginTask *t, int64_t *recorded, double **weights, int32_t **branches);
int syl350(SylSurrogateBeginTask *t, int32_t *by_variable);

// ----- surrogate sample (kind 26) ------------------------------------------------------------------
constexpr uint16_t SYL_TSUX_TAG = 29959;

struct SylSurrogateSampleTask {
  KelCapsuleHeader header;
  uint16_t flags;
  int32_t by_variable;
  SylSurrogateBeginTask *begin;
  int32_t node_id;
  int64_t capacity;
  int64_t count;
  uint16_t missing_seen;
  int32_t level;           // 0 nominal, 1 ordinal, 2 interval
  int32_t min_category;
  int32_t variable;
  int32_t slot;
  uint64_t values_offset;
  int64_t *positions;      // pass-pool block made by syl365, given back by syl363
  KelContext *pool;
};
static_assert(offsetof(SylSurrogateSampleTask, flags) == 16);

SylSurrogateSampleTask *syl_tsux_get_ptr(void *record);
int syl361(KelContext *ctx, int64_t *bytes);
int syl362(int64_t n, int64_t *block_bytes, int64_t *end_bytes);
int syl_tsux_init_offsets(SylSurrogateSampleTask *t, int64_t n, int64_t *block_bytes);
int syl369(void *block, int64_t bytes, KelContext *ctx, SylSurrogateBeginTask *begin, int32_t variable,
           int32_t by_variable);
int syl368(SylSurrogateSampleTask *t, int32_t capacity, int32_t *variables, int32_t *count);
int syl371(SylSurrogateSampleTask *t, int32_t ignored, const int32_t *slots);
int syl360(SylSurrogateSampleTask *t, int32_t ignored, const double *values);
int syl363(SylSurrogateSampleTask *t);
int syl364(SylSurrogateSampleTask *t);
// Sorts the values in place (once per task): 0 with the arrays; 1 fewer than 2 usable values.
int syl365(SylSurrogateSampleTask *t, int64_t *count, double **values, int64_t **positions, double **weights,
           int32_t **branches, int32_t *categories);
int syl366(SylSurrogateSampleTask *t, int32_t *node_id, int32_t *variable, int32_t *level);
int syl367(SylSurrogateSampleTask *t, SylSurrogateBeginTask **begin);
int syl370(SylSurrogateSampleTask *t, int32_t *by_variable);

// ----- the searches --------------------------------------------------------------------------------
// 0 a surrogate rule on the sample's input was added and the memory ranked; 1 none.
int syl251(KelContext *ctx, SylSurrogateSampleTask *sample, KelMemr *memory, void *, int32_t);
int syl250(KelContext *ctx, int64_t *bytes);
// The same from a prepared target-by-input table whose target is the primary rule's branch.
int SylSurBinGivenTdxy(KelContext *ctx, void *table, KelMemr *memory, void *, int32_t);
int SylSurBinBytesInPool(KelContext *ctx, int64_t *bytes);
