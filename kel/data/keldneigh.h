// Services of neighbouring subsystems that the training data store calls.
#pragma once

#include <cstdint>

// Plot data of the output subsystem: its input level count K, target level count J, rule branch
// count B, and its array of n doubles.
int kel462(void *plot, int32_t *inputs, int32_t *targets, int32_t *branches, int64_t *n, double **array);

struct KelContext;
// Node library: reserves n consecutive new node identifiers and gives the first.
#include "kel/rules/kelnlib.h"  // kel531: reserving node ids
