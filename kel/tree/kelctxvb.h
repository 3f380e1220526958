// Members of the run context made on demand: value buffers.
#pragma once

#include <cstdint>

#include "kel/tree/kelctx.h"

int kel754(KelContext *ctx, int32_t slot, int32_t translate, KelValueBuffer **out);
int kel755(void *block);
