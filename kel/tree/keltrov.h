// The tree overview of a plant.
#pragma once

#include <cstdint>

#include "kel/kel.h"

constexpr uint32_t KEL_TROV_TAG = 31495;

struct KelTrov {
  KelCapsuleHeader header;
  int32_t node_count;
  int32_t leaf_count;
  int32_t selected_leaves;
  int32_t numbered_nodes;
  uint32_t overview_flags;
  // The remaining fields follow in the order of the overview's layout.
};
