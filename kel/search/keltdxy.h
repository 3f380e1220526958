// Target-by-input tables: for one node of one plant, how the node's observations fall into bins of
// one input, per target class (counts and weights) or, for an interval target, per bin (count,
// weight, weighted sum and weighted sum of squares of the target).  A table lives in one block of
// its caller's memory: set up, fed one data pass, ended, prepared for the split search (its result
// array then comes from the caller's pool account), read, and given back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

struct KelRule;
struct VekPool;

constexpr uint32_t KEL_TDXY_TAG = 32161;
constexpr int32_t KEL_TDXY_UNSET = INT32_MIN;
constexpr int32_t KEL_TDXY_POOLED = -524288;   // a pooled level while the missing bin is hidden
constexpr int64_t KEL_TDXY_CHARGE = 264;       // bytes charged per pool block beyond its size

// Results of the tables that mean the input cannot split the node.
enum : int32_t { KEL_TDXY_NOTHING = 54, KEL_TDXY_EMPTY = 55, KEL_TDXY_UNUSABLE = 56 };

enum : uint32_t {
  KEL_TDXY_MISSING_FED = 0x800,
  KEL_TDXY_OTHER_BIN = 0x1000,
  KEL_TDXY_RAW = 0x2000,
  KEL_TDXY_INTEGRAL = 0x4000,
  KEL_TDXY_ENDED = 0x8000,
  KEL_TDXY_PREPARED = 0x10000,
  KEL_TDXY_TOTALS = 0x20000,
  KEL_TDXY_HIDE = 0x40000,
  KEL_TDXY_SHOW = 0x80000,
  KEL_TDXY_POOLED_SMALL = 0x100000,
  KEL_TDXY_DETACHED = 0x200000,
  KEL_TDXY_INT_Y = 0x400000,
  KEL_TDXY_FACTORS = 0x800000,
  KEL_TDXY_BRANCH_Y = 0x1000000,
};

// The caller's pool account: preparation charges every block it takes (size + 264 bytes).
struct KelTdxyPoolAccount {
  VekPool *pool;
  int64_t charged;
  int64_t largest;
};

struct KelTargetByInputTable;

int KelTdxyInit(KelContext *ctx, void *table, int64_t bytes, int32_t node, int32_t plant, int32_t frequency,
                int32_t input, int32_t target, KelRule *rule);
int KelTdxyInitIntY(KelContext *ctx, void *table, int64_t bytes, int32_t node, int32_t plant, int32_t frequency,
                    int32_t input, int32_t target);
int KelTdxyAccum(void *table, int32_t unused, const double *values, double scale);
int KelTdxyAccumVec(void *table, int64_t n, const double *weights, const double *targets, const double *inputs);
int KelTdxyEnd(void *table);
int KelTdxyPrepSplitSearch(void *table, KelTdxyPoolAccount *account, void *, void *, void *);
int KelTdxyMissHide(void *table);
int KelTdxyMissUnHide(void *table);
int KelTdxyGetInfo(void *table, int32_t *input_level, int32_t *target_level, int32_t *frequency, int32_t *input,
                   int32_t *target, int32_t *levels, int32_t *classes, int32_t *per_cell, int32_t *node,
                   int32_t *plant);
int KelTdxyGetInfoRule(void *table, KelRule **rule, int32_t *input);
int KelTdxyGetResult(void *table, int32_t *input_bins, int32_t *bins, int32_t *classes_present,
                     int32_t *missing_bin, int32_t **map, double **lower, double **upper, double **result);
int KelTdxyGetIntervalYTotals(void *table, double *weight, double *mean, double *ss, double *weight_nm,
                              double *mean_nm, double *ss_nm);
int KelTdxyDestruct(void *table);
// Sizing.
int KelTdxyBytesNeeded(KelContext *ctx, int32_t node, int32_t plant, int32_t frequency, int32_t input,
                       int32_t target, KelRule *rule, int64_t *bytes, int64_t *search_bytes);
int KelTdxyBytesNeededIntY(KelContext *ctx, int32_t node, int32_t plant, int32_t frequency, int32_t input,
                           int32_t target, int64_t *bytes, int64_t *search_bytes);
int KelTdxyBytesInPool(KelContext *ctx, int64_t *bytes);
int KelTdxySylSrchBytesInPool(KelContext *ctx, int32_t bins, int32_t max_branches, int64_t *bytes);
// True when the block carries the table's tag (no condition raised).
bool kel_tdxy_is_table(const void *block);
