// Coded settings of the tree-generation block and their getters.
#pragma once

#include <cstdint>

#include "kel/kel.h"

// The run's missing-value policy: the stored one (result 0), or the default of the run (result 1).
int kel438(KelContext *ctx, int32_t *policy);
