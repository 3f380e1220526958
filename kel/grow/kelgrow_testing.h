// Helpers of the growing library's tests: capsule memory of an exact size (so that the sanitizer
// sees any write past it) and the conditions raised.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/host.h"

namespace growtest {

// A block of exactly `bytes` bytes, 8-aligned, filled with a marker byte.
struct Block {
  explicit Block(int64_t bytes) : data(new unsigned char[static_cast<size_t>(bytes)]), size(bytes) {
    std::memset(data, 0xA5, static_cast<size_t>(bytes));
  }
  ~Block() { delete[] data; }
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
  template <typename T>
  T *as() {
    return reinterpret_cast<T *>(data);
  }
  std::vector<unsigned char> snapshot() const { return {data, data + size}; }
  unsigned char *data;
  int64_t size;
};

inline bool raised(uint32_t n) {
  for (const auto &c : vekhost::pending_conditions())
    if (c.code == VEK_COND_BASE + n) return true;
  return false;
}

inline void clear() {
  vekhost::clear_conditions();
  vekhost::clear_captured();
}

}  // namespace growtest
