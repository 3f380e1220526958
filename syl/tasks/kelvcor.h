// The similarity of the variables of a trained model: two variables are similar when one is a good
// surrogate of a split on the other, or when both are good surrogates of the same split, each
// occurrence weighted by the weight of its node.  The square matrix (or 1 - similarity) is written
// to an output data set, one row per variable, in blocks of rows that fit a byte budget.
#pragma once

#include <cstdint>

#include "dsup/vekds.h"
#include "kel/kel.h"

struct VekPool;

enum : uint32_t {
  KEL_VCOR_USED = 0x02,        // rows are the variables used in the rules
  KEL_VCOR_WALKING = 0x08,     // a walk over the nodes is under way
  KEL_VCOR_DISSIMILAR = 0x10,
  KEL_VCOR_PRIMARY = 0x20,     // some variable splits a node
  KEL_VCOR_SURROGATE = 0x40,   // some variable is a surrogate
};

// (context, output data set, reserved, similarity flag (> 0 similarities, else dissimilarities),
// used-variables flag (0: the rows are the inputs of roles 7, 14, 15, 16), byte budget, pool or
// null for the host's procedure pool): 0 written, 1 the model has no split (nothing written).
int KelVcor(KelContext *ctx, VekDataSet *out, int32_t reserved, int32_t similarity, int32_t used_variables,
            int64_t budget, VekPool *pool);
