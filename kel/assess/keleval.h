// Release of what the subtree-sequence evaluation keeps in the tree: the sequence of a plant with
// its builder (slot -1) and the variable-importance capsule (slot -2).
#pragma once

#include <cstdint>

#include "kel/kel.h"

// Overview bits of the derived states that a new sequence invalidates.
constexpr uint32_t KEL_TROV_DERIVED_MASK = 0x370;

int kel_eval_subcap_free(KelTree *tree, int32_t slot);
int kel072(KelContext *ctx);
int kel082(KelTree *tree);
