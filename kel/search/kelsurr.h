// Surrogate rules of a split node (see kelsurr.cpp).
#pragma once

#include <cstdint>

#include "kel/kel.h"

// A run flag that switches the surrogate search off.
constexpr uint32_t KEL_SURR_OFF = 0x80000;

// Searches the surrogate rules of the node's primary rule; they are left in the context's primary
// rule memory.  0 searched, 1 no search possible, negative errors.
int kel799(KelContext *ctx, int32_t node_id);
