// Capsule headers: stamping, checking, byte-count rounding and whole-capsule copies.
#define DSUP_MODULE "kelgov"
#include <cstring>

#include "kel/kel.h"

// Stamping zeroes byte_length, so a caller has to store the length after this call, as KelIvecInit
// does; KelMemCopyCapsule takes its size from that field.
int kel901(void *block, uint32_t tag) {
  auto *h = static_cast<KelCapsuleHeader *>(block);
  h->type_tag = static_cast<uint16_t>(tag & 0xFFFF);
  h->zero_word = 0;
  h->byte_length = 0;
  return 0;
}

int kel902(const void *block, uint32_t tag) {
  const auto *h = static_cast<const KelCapsuleHeader *>(block);
  if (static_cast<uint32_t>(h->type_tag) == tag) return 0;
  return DSUP_RAISE(317);
}

// Adding 7 carries a partial unit into the next multiple of 8 before the mask clears the low three
// bits: 9 + 7 = 16 stays 16, while 8 + 7 = 15 falls back to 8.
uint64_t kel731(uint64_t n) { return (n + 7) & ~static_cast<uint64_t>(7); }
uint64_t kel732(uint64_t n) { return n & ~static_cast<uint64_t>(7); }

// The copy is flat: pointers stored in the capsule still refer to the original's blocks.
int KelMemCopyCapsule(const void *capsule, void **out) {
  const auto *h = static_cast<const KelCapsuleHeader *>(capsule);
  int64_t bytes = static_cast<int64_t>(h->byte_length);
  void *copy = dsup_alloc(bytes);
  if (copy == nullptr) return DSUP_NOMEM(bytes);
  std::memcpy(copy, capsule, static_cast<size_t>(bytes));
  if (out != nullptr) *out = copy;
  return 0;
}

// Module and line come from the caller, so the condition names the place of use.
void *kel_capsule_get_ptr(const void *block, uint32_t tag, const char *module, int line) {
  if (block == nullptr) {
    dsup_raise(391, module, line);
    return nullptr;
  }
  if (static_cast<uint32_t>(static_cast<const KelCapsuleHeader *>(block)->type_tag) != tag) {
    dsup_raise(396, module, line);
    return nullptr;
  }
  return const_cast<void *>(block);
}
