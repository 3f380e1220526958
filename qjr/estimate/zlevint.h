// Helpers shared by the design's own files: zeroed blocks from the procedure pool or a given pool
// (null when the pool has no room).
#pragma once
#include <cstdint>
#include <cstring>

#include "dsup/dsup.h"

inline void *zlev_pool_alloc(VekPool *pool, int64_t bytes) {
  if (bytes < 1) bytes = 1;
  void *p = vmalcp_handler(pool, bytes, 0x2000);
  if (p != nullptr) std::memset(p, 0, static_cast<size_t>(bytes));
  return p;
}

inline void *zlev_alloc(int64_t bytes) { return zlev_pool_alloc(v_global_gcb_anchor->proc_pool, bytes); }
