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

struct KelLevelTable;

// The table's header; its arrays follow it in the same block, each at a byte offset from the
// table's start (0 when absent).  The direct addresses that accumulation uses are kept beside the
// offsets, so a table that has been set up must not move.
struct KelTargetByInputTable {
  KelCapsuleHeader header;
  uint32_t flags;
  int32_t node;
  int32_t plant;
  int32_t inputLevel;       // 0 nominal, 1 ordinal, 2 interval
  int32_t targetLevel;      // 2 interval; anything else a class target
  int32_t frequency;        // position of the frequency variable; negative when none
  int32_t input;            // position of the input; 0, -1, -2 pseudo-inputs of the sizing
  int32_t target;           // position of the target; negative for a pseudo-target
  int32_t resultBins;       // bins of the prepared result
  int32_t missingBin;       // INT32_MIN when none
  int64_t expected;         // the node's observations
  int64_t accumulated;
  int64_t nonMissing;
  KelTdxyPoolAccount *account;
  int32_t resultLength;     // doubles in the result array
  double *result;
  // Input part.
  double lower, upper, range;              // interval input: the node's interval
  int32_t bins;                            // counts the missing bin; INT32_MIN when raw
  int32_t levels;                          // nominal/ordinal: levels, level 0 missing
  int32_t tableLevels;                     // levels in the input's level table
  int32_t otherBin;                        // nominal: the bin that the less frequent levels share
  int32_t minCategory;                     // nominal: minimum category size; INT32_MIN otherwise
  const int32_t *levelOrder;               // nominal with an other bin: levels by training count
  KelLevelTable *levelTable;
  int64_t rawInputOff;                     // raw: doubles (interval) or int32 levels
  int64_t rawWeightOff;                    // raw: doubles; 0 without weights
  int32_t buffered;                        // raw: observations buffered
  double *binLow, *binHigh;                // per-bin minimum/maximum (interval) or level (ordinal)
  int64_t binLowOff, binHighOff;
  int32_t *map;                            // level-to-bin map (nominal, ordinal)
  int64_t mapOff;
  // Target part.
  int32_t classes;                         // class target; 0 for an interval target
  int32_t classesPresent;
  int64_t rawTargetOff;                    // raw: int32 classes or double target values
  double totals[6];                        // weight, mean, corrected SS; the same without missing
  // Per-class factors (boosting).
  int32_t factorVariable;
  int32_t factorClasses;
  const double *factors;
  // Branch target.
  KelRule *rule;
  int32_t primaryInput;
  int32_t currentBranch;
  // Cells.
  int32_t cells;                           // INT32_MIN when raw
  int64_t countOff, weightOff, sumOff, squareOff;
  int64_t *counts;
  double *weights;                         // null without weights
  double *sums, *squares;                  // interval target
  // Blocks that preparation of a raw table took from the pool account.
  double *prepLow, *prepHigh;
  int32_t *prepMap;
};

int KelTdxyInit(KelContext *ctx, void *table, int64_t bytes, int32_t node, int32_t plant, int32_t frequency,
                int32_t input, int32_t target, KelRule *rule);
int KelTdxyInitIntY(KelContext *ctx, void *table, int64_t bytes, int32_t node, int32_t plant, int32_t frequency,
                    int32_t input, int32_t target);
int KelTdxyAccum(void *table, int32_t unused, const double *values, double scale);
int KelTdxyAccumVec(void *table, int64_t n, const double *weights, const double *targets, const double *inputs);
// A column of at least twice this many rows fed to a binned table of a class target that only
// counts is fed in shares on several threads (the counts of one feed in row order); columns fed
// so (tests).
extern int64_t kel_tdxy_share_rows;
extern int64_t kel_tdxy_shared_feeds;
// The same feed on the calling thread alone, however long the column (a caller that feeds several
// tables on threads at once).
int KelTdxyAccumVecWhole(void *table, int64_t n, const double *weights, const double *targets, const double *inputs);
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
int kel_tdxy_bytes_once(KelContext *ctx, const KelTargetByInputTable *t, int32_t m, int32_t classes,
                        int64_t *search_bytes);
int kel_tdxy_syl_srch_bytes_sub(KelContext *ctx, int32_t bins, int32_t max_branches, int32_t selector,
                                int32_t classes, int64_t *bytes);
// The common path of set-up and sizing: with a null table only the bytes are computed.
int kel_tdxy_init_struct(KelContext *ctx, void *table, int32_t node, int32_t plant, int32_t frequency,
                         int32_t input, int32_t target, int32_t target_level, KelRule *rule, int64_t *bytes,
                         int64_t *search_bytes);
// The tag check of every entry: the table, or null after raising the conditions (the caller gives -390).
KelTargetByInputTable *kel_tdxy_get_struct_ptr(void *table);
// True when the block carries the table's tag (no condition raised).
bool kel_tdxy_is_table(const void *block);
