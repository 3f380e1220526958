// The rule library of the tree context: the splitting rules of a copied subtree (a clade) together
// with its shape, so that the same splits can be grown again under another node.  One block: a
// header, then slot records; slot 1 is the clade's root, and a slot holding a rule reserves one
// child slot per branch of it, with consecutive ids.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelRule;

constexpr uint16_t KEL_RLIB_TAG = 9499;

struct KelRuleLibrarySlot {
  int32_t slot_id;      // 0: never handed out
  int32_t parent_slot;  // 0 for slot 1
  int32_t branch;       // of the parent rule leading here (from 1); 0 for slot 1
  int32_t first_child;  // the first of the child slots reserved for this slot's rule
  int32_t branch_count; // branches of this slot's rule (child slots reserved)
  int32_t pad;
  KelRule *rule;        // the library's own copy, or null
};
static_assert(sizeof(KelRuleLibrarySlot) == 32);

struct KelRuleLibrary {
  KelCapsuleHeader header;  // tag 9499, byte length of the whole block
  int32_t max_rules;
  int32_t max_branches;
  int32_t capacity;    // max rules x max branches + 1
  int32_t slots_used;  // 0: empty
  int32_t rules_held;
  int32_t pad;
  int64_t header_size;
  int64_t slot_size;
  int64_t first_slot_offset;
};
static_assert(sizeof(KelRuleLibrary) == 64);

int KelRlibBytesNeeded(int32_t max_rules, int32_t max_branches, int64_t *bytes);
int kel_rlib_init_struct(KelRuleLibrary *header, int32_t max_rules, int32_t max_branches, int64_t *bytes);
int KelRlibInit(void *block, int32_t max_rules, int32_t max_branches, int64_t bytes);
int KelRlibAllocAndInit(int32_t max_rules, int32_t max_branches, KelRuleLibrary **out);
KelRuleLibrary *kel_rlib_get_struct_ptr(void *library);
int KelRlibClear(void *library);
// Registers a copy of rule under parent slot's branch (the root when parent slot < 1).
int KelRlibRegisterCopy(void *library, int32_t parent_slot, int32_t branch, const KelRule *rule, int32_t *slot_id);
int KelRlibGet(void *library, int32_t slot_id, KelRule **rule, int32_t *parent_slot, int32_t *branch,
               int32_t *first_child);
int KelRlibGetInfo(void *library, int32_t *rules_held, int32_t *max_rules, int32_t *slots_used, int32_t *capacity,
                   int32_t *max_branches);
// The next slot holding a rule after from slot in depth-first pre-order (the start with from < 1):
// 0 with it, 1 at the end (slot 0, rule null).
int KelRlibDepthWalk(void *library, int32_t from_slot, int32_t *slot_id, KelRule **rule);
