// The worth task of given rules (kind 21): what the engine asks of it outside a pass.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelNode;
struct KelRule;

// The number of the node's given rules whose worth is wanted: 0 and the count; 1 (or -1) when the
// node has none.
int syl380(KelNode *node, int32_t zero, int32_t *count);
// The worth of a rule from observations held in arrays (n rows: weights, input and target values),
// stored in the rule; the work record borrows from the pool's training pool.
int SylTwthSplitWorthGivenVectors(KelContext *ctx, KelRule *rule, int32_t classes, int64_t n, const double *weights,
                                  const double *x, const double *y, KelNode *node, KelContext *pool);
