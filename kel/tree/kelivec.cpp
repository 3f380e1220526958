// Integer-vector capsule: a chain of vectors, appended at the end, fetched by number, released
// all together (the capsule itself stays, empty and usable).
#define DSUP_MODULE "kelivec"
#include "kel/tree/kelivec.h"

#include <cstring>

// The line passed on is the one in this function, so the 391 or 396 condition points here; callers
// add their own 390 on top.
KelIvec *kel_ivec_get_struct_ptr(void *ivec) {
  return static_cast<KelIvec *>(kel_capsule_get_ptr(ivec, KEL_IVEC_TAG, DSUP_MODULE, __LINE__));
}

int KelIvecBytesNeeded(int64_t *bytes) {
  if (bytes != nullptr) *bytes = static_cast<int64_t>(kel731(sizeof(KelIvec)));
  return 0;
}

// Resets only the chain fields and leaves the header alone; with a null block it is purely a size
// query.
int kel_ivec_init_struct(KelIvec *block, int64_t *bytes) {
  if (block != nullptr) {
    block->vector_count = 0;
    block->first_entry = nullptr;
  }
  return KelIvecBytesNeeded(bytes);
}

// The caller must supply at least sizeof(KelIvec) writable bytes. Zeroing them is what makes the
// chain empty.
int KelIvecInit(void *block, int64_t bytes) {
  if (block == nullptr) return DSUP_RAISE(388);
  std::memset(block, 0, static_cast<size_t>(bytes));
  int rc = kel901(block, KEL_IVEC_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  // Set after kel901, which clears the length.
  static_cast<KelIvec *>(block)->header.byte_length = static_cast<uint64_t>(bytes);
  return 0;
}

int KelIvecAllocAndInit(KelIvec **out) {
  int64_t bytes = 0;
  KelIvecBytesNeeded(&bytes);
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  int rc = KelIvecInit(block, bytes);
  if (rc != 0) {
    dsup_free(block);
    return DSUP_TRACE(rc);
  }
  if (out != nullptr) *out = static_cast<KelIvec *>(block);
  return 0;
}

// Vectors are numbered from 1 in order of appending, and the new number is simply the raised
// count. The values are not initialised, so the caller has to fill them.
int KelIvecAllocVector(KelIvec *ivec, int32_t n, int32_t *number) {
  KelIvec *v = kel_ivec_get_struct_ptr(ivec);
  if (v == nullptr) return DSUP_RAISE(390);
  // The length is checked before anything is taken from the pool, so a refused length leaves no
  // entry behind.
  if (n < 1) return DSUP_RAISE(388);
  auto *e = static_cast<KelIvecEntry *>(dsup_alloc(sizeof(KelIvecEntry)));
  if (e == nullptr) return DSUP_NOMEM(static_cast<int64_t>(sizeof(KelIvecEntry)));
  std::memset(e, 0, sizeof *e);
  e->value_count = n;
  // Widening n before the multiplication keeps large lengths from overflowing 32 bits; n = 3 needs
  // 12 bytes and takes 16.
  const auto storage = static_cast<int64_t>(kel731(static_cast<uint64_t>(n) * 4));
  e->values = static_cast<int32_t *>(dsup_alloc(storage));
  if (e->values == nullptr) {
    // The entry is not linked yet, so freeing it leaves the chain and the count as they were.
    dsup_free(e);
    return DSUP_NOMEM(storage);
  }
  if (v->first_entry == nullptr) {
    v->first_entry = e;
  } else {
    KelIvecEntry *last = v->first_entry;
    while (last->next_entry != nullptr) last = last->next_entry;
    last->next_entry = e;
    e->previous_entry = last;
  }
  ++v->vector_count;
  if (number != nullptr) *number = v->vector_count;
  return 0;
}

int KelIvecGetInfo(KelIvec *ivec, int32_t *count) {
  KelIvec *v = kel_ivec_get_struct_ptr(ivec);
  if (v == nullptr) return DSUP_RAISE(390);
  if (count != nullptr) *count = v->vector_count;
  return 0;
}

int KelIvecGetVector(KelIvec *ivec, int32_t i, int32_t *length, int32_t **values) {
  KelIvec *v = kel_ivec_get_struct_ptr(ivec);
  if (v == nullptr) return DSUP_RAISE(390);
  // This check also bounds the walk below: vector_count matches the chain length, so i - 1 steps
  // cannot run past the last entry.
  if (i < 1 || i > v->vector_count) return DSUP_RAISE(388);
  KelIvecEntry *e = v->first_entry;
  for (int32_t k = 1; k < i; ++k) e = e->next_entry;
  if (length != nullptr) *length = e->value_count;
  // Hands out the entry's own storage, not a copy; the pointer is valid until KelIvecDestruct.
  if (values != nullptr) *values = e->values;
  return 0;
}

int KelIvecDestruct(KelIvec *ivec) {
  KelIvec *v = kel_ivec_get_struct_ptr(ivec);
  if (v == nullptr) return DSUP_RAISE(390);
  // An empty chain has a null first_entry, which the search for the tail would dereference.
  if (v->vector_count == 0) return 0;
  KelIvecEntry *e = v->first_entry;
  while (e->next_entry != nullptr) e = e->next_entry;
  while (e != nullptr) {
    // The back link must be read before its entry is freed, as the release runs from the tail to
    // the head.
    KelIvecEntry *previous = e->previous_entry;
    dsup_free(e->values);
    e->values = nullptr;
    dsup_free(e);
    e = previous;
  }
  v->first_entry = nullptr;
  v->vector_count = 0;
  return 0;
}
