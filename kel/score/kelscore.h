// Scoring: the score context, descent of observations, score-variable names and the scoring pass.
#pragma once
#include <cstdint>

#include "kel/tree/kelctx.h"

// Bit of the run context's model flags: a name-server connection is valid.
constexpr uint64_t KEL_MODEL_NAME_SERVER = 0x4;
