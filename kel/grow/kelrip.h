// Tree-sequence coverage (module kelrip): the plants of a model as a sequence in which a row
// belongs to the first plant that claims it.
#pragma once

#include <cstdint>

#include "kel/kel.h"

// The leaves describing the whole sequence: the leaf each earlier plant's descent ends in, then the
// ending nodes of the last plant.  Capacity 0 (or no array) only counts.
int kel281(KelContext *ctx, int32_t capacity, int32_t *out, int32_t *entries);
// The plant and node that claim a row; 1 when none does (both outputs -2147483647).
int kel282(KelContext *ctx, const double *row, int32_t *plant, int32_t *node_id);
// Sets the target of a row claimed by another plant to missing: 1 when it did, else 0.
int kel283(KelContext *ctx, double *values);
