// Observations are arrays of doubles indexed by variable position - 1.
// Tallies of the training values of chosen inputs: the proportions in which a node's training data
// would go down its branches, for routing an observation as if an input's value were unknown.
#pragma once
#include <cstdint>

#include "kel/kel.h"

struct KelRule;

constexpr uint32_t KEL_IMP0_TAG = 4848;
constexpr uint32_t KEL_IMPI_TAG = 4849;
constexpr uint32_t KEL_IMPN_TAG = 4851;

enum : uint32_t {
  KEL_IMP_FINISHED = 0x1,
  KEL_IMPI_ALL_PLANTS = 0x2,  // cut values gathered over every plant
  KEL_IMPI_NO_CUTS = 0x4,     // one bucket
};

struct KelIntervalValueTally {
  KelCapsuleHeader header;
  uint32_t flags;
  int32_t input;
  int32_t weight_variable;
  int32_t level_code;   // 2: missing is the host's missing value; other codes: 0 is missing
  double in_range;      // weight of non-missing values (after finishing, their total)
  double missing;       // weight of missing values
  int32_t bins;         // cut values + 1
  double *bin_weights;  // after finishing, running sums
  double *cuts;         // ascending; bin b holds cut(b-1) <= v < cut(b)
};

struct KelNominalValueTally {
  KelCapsuleHeader header;
  uint32_t flags;
  int32_t input;
  int32_t weight_variable;
  double total;           // after finishing, the sum over the levels
  int32_t levels;         // L, the missing level (code 0) included
  double *level_weights;  // L, by level code
  int32_t *reach;         // L, scratch
};

struct KelImp0Entry {
  int32_t input;
  int32_t level_code;  // 0 nominal; other values interval or ordinal
  void *tally;
};

struct KelInputValueTally {
  KelCapsuleHeader header;
  uint32_t flags;
  int32_t target_variable;
  int32_t weight_variable;  // 0x80000000: none
  double total;
  int32_t map_length;
  int32_t *map;             // input position -> entry; 0x80000000: not tallied
  int32_t entry_count;
  KelImp0Entry *entries;
};

int KelImp0Alloc(KelContext *ctx, int32_t n, const int32_t *inputs, KelInputValueTally **out);
int KelImp0Accum(KelInputValueTally *tally, const double *obs);
int KelImp0Finish(KelInputValueTally *tally);
int KelImp0Destruct(KelInputValueTally *tally);
int KelImp0Rule2Branches(KelInputValueTally *tally, KelRule *rule, KelContext *ctx, int32_t node_id, int32_t plant,
                         int32_t capacity, double *weights, int32_t *branches);

int KelImpiAlloc(KelContext *ctx, int32_t input, KelIntervalValueTally **out);
int KelImpiAccum(KelIntervalValueTally *t, const double *obs, double weight);
int KelImpiFinish(KelIntervalValueTally *t);
int KelImpiDestruct(KelIntervalValueTally *t);
int KelImpiRule2Branches(KelIntervalValueTally *t, const KelRule *rule, KelContext *ctx, int32_t node_id,
                         int32_t plant, int32_t capacity, double *weights, int32_t *branches);

int KelImpnAlloc(KelContext *ctx, int32_t input, KelNominalValueTally **out);
int KelImpnAccum(KelNominalValueTally *t, const double *obs, double weight);
int KelImpnFinish(KelNominalValueTally *t);
int KelImpnRule2Branches(KelNominalValueTally *t, const KelRule *rule, KelContext *ctx, int32_t node_id,
                         int32_t plant, int32_t capacity, double *weights, int32_t *branches);
