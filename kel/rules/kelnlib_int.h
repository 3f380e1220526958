// Private helpers shared by the node library's modules.
#pragma once

#include <cstdint>

#include "kel/kel.h"

// 0 when count more ids fit above the highest one; otherwise raises the stop condition with its
// four values and gives 289.
int kel_nlib_id_range(KelContext *ctx, KelTgen *g, int32_t count);
