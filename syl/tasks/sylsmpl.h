// What the engine asks of the task modules that are not its own: the rule of a node built without
// data, and the surrogate check of a node's rule.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelNode;

struct KelRule;

// Splits a node on an interval input without a data pass: evenly spaced cuts over the input's range,
// installed as the node's first rule.  0, 1 when the range is unknown or empty; result (may be
// null) receives the rule block, which the caller then owns.  node: the task's node (0 or less: the
// root of the plant).
int syl231(KelContext *ctx, int32_t input, int32_t plant, KelRule **result, int32_t node);
// 1 in *answer when the node's rule of a surrogate round needs a surrogate search.
int syl349(KelContext *ctx, int32_t plant, int32_t node, int32_t round, int32_t *answer);
