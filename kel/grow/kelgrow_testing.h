// Helpers of the growing library's tests: capsule memory of an exact size (so that the sanitizer
// sees any write past it) and the conditions raised.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "kel/rules/kelrule.h"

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

// A finished two-branch interval rule on an input: below the cut branch 1, else branch 2.
inline KelRule *cut_rule(int32_t input, double cut) {
  int64_t bytes = 0;
  kel097(2, KEL_RULE_INTERVAL, KEL_MV_USE_IN_SEARCH, 0, 0, &bytes);
  void *b = dsup_alloc(bytes);
  kel107(b, bytes, KEL_RULE_INTERVAL, KEL_MV_USE_IN_SEARCH, 2, 0);
  auto *r = static_cast<KelRule *>(b);
  kel120(r, input, "<");
  kel121(r, cut, -1);
  kel122(r, -1);
  return r;
}

}  // namespace growtest
