// Services of neighbouring subsystems that the training data store calls.
#pragma once

#include <cstdint>

// Plot data of the output subsystem: its input level count K, target level count J, rule branch
// count B, and its array of n doubles.
int kel462(void *plot, int32_t *inputs, int32_t *targets, int32_t *branches, int64_t *n, double **array);

struct KelContext;
// Node library: reserves n consecutive new node identifiers and gives the first.
#include "kel/rules/kelnlib.h"  // kel531: reserving node ids

// Procedure frame: the allocations that need the training data after the counting pass (roles,
// decision data, rule memories, root node).
int kel396(KelContext *ctx);
// Growing: row blocks and statistics of the nodes of the current tree after the load.
int kel088(KelContext *ctx);
// Section timers of the run's timing record: start and stop one section.
struct KelTimingBlock;
int kel080(KelTimingBlock *timing, int32_t section);
int kel077(KelTimingBlock *timing, int32_t section);
