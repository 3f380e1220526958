// What the engine asks of the task modules that are not its own: the rule of a node built without
// data, and the surrogate check of a node's rule.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelNode;

// Builds a split rule for an input without a data pass and stores it as a candidate of the node.
int syl231(KelContext *ctx, int32_t input, int32_t plant, int32_t zero);
// 1 in *answer when the node's rule of a surrogate round needs a surrogate search.
int syl349(KelContext *ctx, int32_t plant, int32_t node, int32_t round, int32_t *answer);
