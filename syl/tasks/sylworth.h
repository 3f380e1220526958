// The worth task of given rules (kind 21): what the engine asks of it outside a pass.
#pragma once

#include <cstdint>

struct KelNode;

// The number of the node's given rules whose worth is wanted: 0 and the count; 1 (or -1) when the
// node has none.
int syl380(KelNode *node, int32_t zero, int32_t *count);
