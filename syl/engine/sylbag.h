// Forests and bagging: batches of trees and their bag-node arrays.
#pragma once

#include <cstdint>

#include "kel/kel.h"

// Trees grown in one series of passes (tree parameter 77, truncated; below 1 gives 1).
int syl_rday_trees_at_once(KelContext *ctx, int32_t *out);
// Attaches a bag-node array to every tree of a batch (first .. first + count - 1) that has none:
// the array of the tree at the same position of the previous batch (previous_first, INT32_MIN for
// none), which then keeps none, else a new one; every entry is set to the tree's root id.  Nothing
// when the model wants no arrays.
int syl_rday_bag_obs2_init(KelContext *ctx, int32_t previous_first, int32_t first, int32_t count);
// After training: the overviews of the trees from first (negative numbers skipped) to
// first + count - 1 that are planted.
int syl_rday_bag_obs2_finish(KelContext *ctx, int32_t first, int32_t count);
