// Helpers of the modules' tests: the conditions raised so far and the blocks a pool holds.
#pragma once

#include <cstdint>

#include "host/host.h"

// Whether a condition of the given number is pending.
inline bool has_condition(uint32_t n) {
  for (const auto &c : vekhost::pending_conditions())
    if (c.code == VEK_COND_BASE + n) return true;
  return false;
}

// The number of blocks the procedure pool holds now.
inline int64_t blocks() { return vekhost::proc_pool()->stats.blocks; }
