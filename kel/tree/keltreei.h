// Private helpers of the tree store (layout arithmetic and record addressing).
#pragma once

#include <cstdint>

#include "kel/tree/keltree.h"

namespace keltree {

inline int64_t record_bytes() { return static_cast<int64_t>(kel731(sizeof(KelTreeRecord))); }
inline int64_t header_bytes() { return static_cast<int64_t>(kel731(sizeof(KelTree))); }

inline KelTreeRecord *at(KelTree *t, int64_t offset) {
  return reinterpret_cast<KelTreeRecord *>(reinterpret_cast<char *>(t) + offset);
}
inline int64_t offset_of(const KelTree *t, const void *p) {
  return reinterpret_cast<const char *>(p) - reinterpret_cast<const char *>(t);
}

// Does plant p keep its nodes in the second store?
inline bool in_second(const KelTree *t, int32_t p) { return (t->tree_flags & KEL_TREE_HAS_CV) && p >= 1; }

inline bool node_area(const KelTree *t) { return t->main_heads != nullptr; }

// Byte offset of node record idx (main area below main_used, second store from there on).
inline int64_t node_offset(const KelTree *t, int32_t idx) {
  if (idx < t->main_used) return t->main_records_offset + idx * t->record_bytes;
  return t->second_records_offset + static_cast<int64_t>(idx - t->main_used) * t->record_bytes;
}
inline KelTreeRecord *node(KelTree *t, int32_t idx) { return at(t, node_offset(t, idx)); }

inline int32_t bucket_count(const KelTree *t, bool second) { return second ? t->second_buckets : t->main_buckets; }
inline int32_t *heads(KelTree *t, bool second) { return second ? t->second_heads : t->main_heads; }

// Bucket position of id in plant p (within the head array of the plant's area).
inline int32_t bucket_position(const KelTree *t, int32_t id, int32_t p) {
  if (in_second(t, p)) return (p - 1) * t->second_buckets + id % t->second_buckets;
  return p * t->main_buckets + id % t->main_buckets;
}

// Is idx a valid record index of the area?
inline bool index_valid(const KelTree *t, bool second, int32_t idx) {
  if (second) return idx >= t->main_used && idx < t->main_used + t->second_used;
  return idx >= 0 && idx < t->main_used;
}

// Per-plant table of a special slot (0 when the slot has none).
inline int64_t table_offset(const KelTree *t, int32_t slot) {
  switch (slot) {
    case KEL_SLOT_OVERVIEW: return t->overview_table_offset;
    case KEL_SLOT_TARGET: return t->target_table_offset;
    case KEL_SLOT_SEQUENCE: return t->sequence_table_offset;
    default: return 0;
  }
}

}  // namespace keltree

// Start of a public operation on a store: a null or wrongly tagged tree answers -390.
#define TREE_CHECK(t)                                                              \
  do {                                                                             \
    if (kel_capsule_get_ptr((t), KEL_TREE_TAG, DSUP_MODULE, __LINE__) == nullptr) \
      return DSUP_RAISE(390);                                                      \
  } while (0)
