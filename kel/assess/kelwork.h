// A work array of the assessment modules, taken from the procedure pool and returned to it when
// the array goes out of scope, so that every exit of a routine frees it.
#pragma once

#include <cstdint>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/kel.h"

template <typename T>
struct KelWork {
  T *at = nullptr;
  int64_t size = 0;
  KelWork() = default;
  KelWork(const KelWork &) = delete;
  KelWork &operator=(const KelWork &) = delete;
  ~KelWork() { dsup_free(at); }
  T &operator[](int64_t i) const { return at[i]; }
  // 0; -388 for a size that is not positive; -374 after the host's message when the pool refuses.
  int take(int64_t n, const char *module, int line) {
    if (n <= 0) return dsup_raise(388, module, line);
    const int64_t bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(n) * sizeof(T)));
    T *block = static_cast<T *>(dsup_alloc(bytes));
    if (block == nullptr) return dsup_nomem(bytes, module, line);
    dsup_free(at);
    at = block;
    size = n;
    return 0;
  }
};

#define KEL_WORK_TAKE(work, n) (work).take((n), DSUP_MODULE, __LINE__)
