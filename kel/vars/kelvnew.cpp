// The new-variable record: the values that the library computes for a variable it generates, hung
// in that variable's table pointer.
#define DSUP_MODULE "kelvnew"
#include <climits>
#include <cstring>

#include "kel/vars/kelvars.h"

namespace {
// Keeps a fixed record and its array of doubles in one block, with the fixed part rounded up to 8
// bytes so that the slots are aligned. A caller gets the size from kelv20, allocates, and has
// kelv25 set the block up. It then writes the values through the slot pointer of kelv24 and
// reports them with kelv29, which marks the record filled. kelv21 takes that mark back.
constexpr int64_t kFixed = (sizeof(KelNewVariableRecord) + 7) & ~static_cast<size_t>(7);
double *slots(KelNewVariableRecord *r) {
  return reinterpret_cast<double *>(reinterpret_cast<char *>(r) + r->slotOffset);
}
}  // namespace

// Declares r in the calling function and returns from that function with 390 when the block is not
// such a record.
#define KELVNEW_RECORD(r, p)                          \
  KelNewVariableRecord *r = kel_vnew_get_struct_ptr(p); \
  if (r == nullptr) return DSUP_RAISE(390)

KelNewVariableRecord *kel_vnew_get_struct_ptr(const void *p) {
  return static_cast<KelNewVariableRecord *>(kel_capsule_get_ptr(p, KEL_VNEW_TAG, DSUP_MODULE, __LINE__));
}

int kelv20(int64_t n, int64_t *out_bytes) {
  if (n < 0) return DSUP_RAISE(323);
  if (out_bytes) *out_bytes = kFixed + 8 * n;
  return 0;
}

int kelv25(void *block, int64_t n, int64_t bytes) {
  if (block == nullptr) return DSUP_RAISE(390);
  if (n < 0 || bytes < kFixed + 8 * n) return DSUP_RAISE(379);
  // The whole block is cleared, slots included, so the tag, the length and the fields must be
  // written after this.
  std::memset(block, 0, static_cast<size_t>(bytes));
  kel901(block, KEL_VNEW_TAG);
  auto *r = static_cast<KelNewVariableRecord *>(block);
  r->header.byte_length = static_cast<uint64_t>(bytes);
  r->reserved[0] = INT32_MIN;
  r->reserved[1] = INT32_MIN;
  r->reserved[2] = 0;
  r->capacity = n;
  r->filledCount = 0;
  r->flags = 0;
  // The slots are found by an offset from the record and not by an address, so the block can be
  // moved.
  r->slotOffset = kFixed;
  return 0;
}

int kelv22(KelNewVariableRecord *record, int64_t *capacity, int64_t *filled, int32_t *reserved1,
           int32_t *reserved2, int32_t *reserved3) {
  KELVNEW_RECORD(r, record);
  if (capacity) *capacity = r->capacity;
  if (filled) *filled = r->filledCount;
  if (reserved1) *reserved1 = r->reserved[0];
  if (reserved2) *reserved2 = r->reserved[1];
  if (reserved3) *reserved3 = r->reserved[2];
  return 0;
}

int kelv24(KelNewVariableRecord *record, int64_t *capacity, double **slot_array) {
  KELVNEW_RECORD(r, record);
  if (capacity) *capacity = r->capacity;
  if (slot_array) *slot_array = slots(r);
  return (r->flags & 0x1) ? 0 : 1;
}

int kelv29(KelNewVariableRecord *record, int64_t count) {
  KELVNEW_RECORD(r, record);
  if (count < 0 || count > r->capacity) return DSUP_RAISE(323);
  r->filledCount = count;
  // The mark is separate from the count, so a record reported with 0 values still counts as
  // filled.
  r->flags |= 0x1;
  return 0;
}

int kelv21(KelNewVariableRecord *record) {
  KELVNEW_RECORD(r, record);
  // The slot values stay in place; only the count and the mark are reset.
  r->filledCount = 0;
  r->flags = 0;
  return 0;
}

int kelv23(KelNewVariableRecord *record, int64_t i, double *out) {
  KELVNEW_RECORD(r, record);
  // The limit is the capacity and not the filled count. A slot that was never written reads as 0.
  if (i < 0 || i >= r->capacity) return DSUP_RAISE(323);
  if (out) std::memcpy(out, slots(r) + i, 8);
  return 0;
}
