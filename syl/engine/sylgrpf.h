// The trees of the grouping kinds (one tree per input): what their training shares with the
// statements that address one input's tree.
#pragma once

#include <cstdint>

#include "kel/kel.h"

// Selects the plant and cuts its tree back to the root (an undoable edit when the context keeps an
// edit stack); a root that was numbered but never made is made.  0 or an error.
int syl_rday_cut_to_root(KelContext *ctx, int32_t plant);
