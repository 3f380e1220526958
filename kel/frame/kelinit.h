// Coded settings and option bits of the tree-generation block: setters and getters.
#pragma once

#include <cstdint>

#include "kel/kel.h"

constexpr int32_t KEL_CRITERION_UNSET = 15;

// The run's missing-value policy: the stored one (result 0), or the default of the run (result 1).
int kel438(KelContext *ctx, int32_t *policy);
// Set and clear option bits of flag word 1 (the sequence-data group keeps exactly one member).
int kel717(KelContext *ctx, uint32_t bits);
int kel718(KelContext *ctx, uint32_t bits);
// Set and clear option bits of flag word 5.
int kel71a(KelContext *ctx, uint32_t bits);
int kel71b(KelContext *ctx, uint32_t bits);
