// The rule library: sizing, initialisation, registration of rule copies in the clade's shape, the
// read accessors and the depth-first walk over the slots that hold rules.
#define DSUP_MODULE "kelrlib"
#include "syl/front/sylrlib.h"

#include <cstring>

#include "kel/rules/kelrule.h"

namespace {

// Stores a clade's splitting rules in one block, a header followed by equal-sized slots addressed
// by ids from 1. The block is sized, zeroed, tagged and given its header fields before use; rules
// then go in from the root downward, because a child can only be placed under a slot that already
// holds a rule. Each registration makes a separately allocated copy and reserves consecutive child
// slots by advancing the used count. Readers and the walk follow the parent and first-child ids,
// and clearing frees the copies but keeps the block.
constexpr int64_t kHeaderSize = static_cast<int64_t>(sizeof(KelRuleLibrary));
constexpr int64_t kSlotSize = static_cast<int64_t>(sizeof(KelRuleLibrarySlot));
// Slots hold a pointer and start right after the header, so both sizes must be multiples of 8 to
// keep it aligned.
static_assert(kHeaderSize % 8 == 0 && kSlotSize % 8 == 0);

int checked(void *library, KelRuleLibrary **out) {
  *out = kel_rlib_get_struct_ptr(library);
  return *out == nullptr ? DSUP_RAISE(390) : 0;
}

// Does no range check, so the caller must have bounded the id. With a 64-byte header and 32-byte
// slots, slot 3 lies at 64 + 2 x 32 = 128.
KelRuleLibrarySlot *slot(KelRuleLibrary *lib, int32_t id) {
  auto *base = reinterpret_cast<unsigned char *>(lib) + lib->first_slot_offset;
  return reinterpret_cast<KelRuleLibrarySlot *>(base + (id - 1) * lib->slot_size);
}

bool sizes_fit(int32_t max_rules, int32_t max_branches) { return max_rules >= 1 && max_branches >= 2; }

// The capacity max rules x max branches + 1, or -1 beyond what a slot id can count.
int64_t capacity_of(int32_t max_rules, int32_t max_branches) {
  // Widened before multiplying, so the product cannot overflow. Two rules of three branches give
  // 7: the root plus three children for each rule.
  const int64_t c = static_cast<int64_t>(max_rules) * max_branches + 1;
  return c > INT32_MAX ? -1 : c;
}

void zero_slot(KelRuleLibrarySlot *s) { std::memset(s, 0, sizeof *s); }

}  // namespace

KelRuleLibrary *kel_rlib_get_struct_ptr(void *library) {
  return static_cast<KelRuleLibrary *>(kel_capsule_get_ptr(library, KEL_RLIB_TAG, DSUP_MODULE, __LINE__));
}

int KelRlibBytesNeeded(int32_t max_rules, int32_t max_branches, int64_t *bytes) {
  return kel_rlib_init_struct(nullptr, max_rules, max_branches, bytes);
}

// With a null header only the byte count is wanted, and the fields go to a scratch header. For 2
// rules and 3 branches that is 64 + 32 x 7 = 288 bytes.
int kel_rlib_init_struct(KelRuleLibrary *header, int32_t max_rules, int32_t max_branches, int64_t *bytes) {
  if (!sizes_fit(max_rules, max_branches)) return DSUP_RAISE(388);
  const int64_t capacity = capacity_of(max_rules, max_branches);
  if (capacity < 0) return DSUP_RAISE(388);
  KelRuleLibrary scratch{};
  KelRuleLibrary *h = header != nullptr ? header : &scratch;
  h->max_rules = max_rules;
  h->max_branches = max_branches;
  h->capacity = static_cast<int32_t>(capacity);
  h->header_size = static_cast<int64_t>(kel731(kHeaderSize));
  h->slot_size = static_cast<int64_t>(kel731(kSlotSize));
  h->first_slot_offset = h->header_size;
  *bytes = h->header_size + h->slot_size * capacity;
  return 0;
}

int KelRlibInit(void *block, int32_t max_rules, int32_t max_branches, int64_t bytes) {
  int64_t needed = 0;
  // This sizing pass runs before the block is touched, so a block that is too small is refused
  // unwritten.
  int rc = kel_rlib_init_struct(nullptr, max_rules, max_branches, &needed);
  if (rc != 0) return DSUP_TRACE(rc);
  if (bytes < needed) return DSUP_RAISE(388);
  // Zeroing makes the library empty: no slots used, and slot id 0 everywhere. It must come before
  // the tag and the header fields, which it would wipe.
  std::memset(block, 0, static_cast<size_t>(bytes));
  if ((rc = kel901(block, KEL_RLIB_TAG)) != 0) return DSUP_TRACE(rc);
  KelRuleLibrary *lib = nullptr;
  if ((rc = checked(block, &lib)) != 0) return rc;
  if ((rc = kel_rlib_init_struct(lib, max_rules, max_branches, &needed)) != 0) return DSUP_TRACE(rc);
  lib->header.byte_length = static_cast<uint64_t>(bytes);
  return 0;
}

// The caller owns the block. Clear the library before freeing it, since the rule copies are
// separate allocations.
int KelRlibAllocAndInit(int32_t max_rules, int32_t max_branches, KelRuleLibrary **out) {
  *out = nullptr;
  int64_t bytes = 0;
  int rc = KelRlibBytesNeeded(max_rules, max_branches, &bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  if ((rc = KelRlibInit(block, max_rules, max_branches, bytes)) != 0) {
    dsup_free(block);
    return DSUP_TRACE(rc);
  }
  *out = static_cast<KelRuleLibrary *>(block);
  return 0;
}

int KelRlibClear(void *library) {
  KelRuleLibrary *lib = nullptr;
  int rc = checked(library, &lib);
  if (rc != 0) return DSUP_TRACE(rc);
  // Reserved slots without a rule are zeroed too, so ids handed out again start blank.
  for (int32_t id = 1; id <= lib->slots_used; ++id) {
    KelRuleLibrarySlot *s = slot(lib, id);
    if (s->rule != nullptr) dsup_free(s->rule);
    zero_slot(s);
  }
  lib->slots_used = 0;
  lib->rules_held = 0;
  return 0;
}

int KelRlibRegisterCopy(void *library, int32_t parent_slot, int32_t branch, const KelRule *rule, int32_t *slot_id) {
  KelRuleLibrary *lib = nullptr;
  int rc = checked(library, &lib);
  if (rc != 0) return DSUP_TRACE(rc);
  // The target slot: the root, or the parent's child of the branch.
  int32_t target = 1;
  if (parent_slot < 1) {
    if (lib->slots_used >= lib->capacity) return DSUP_RAISE(387);
  } else {
    if (parent_slot > lib->slots_used) return DSUP_RAISE(387);
    const KelRuleLibrarySlot *p = slot(lib, parent_slot);
    // A reserved slot that has no rule yet still has slot id 0, so nothing can be registered
    // beneath it.
    if (p->slot_id < 1 || p->first_child < 1 || p->branch_count <= 1 || branch < 1 || branch > p->branch_count)
      return DSUP_RAISE(387);
    // With first child 2, branch 3 lands in slot 4.
    target = p->first_child + branch - 1;
  }
  int32_t branches = 0;
  if ((rc = kel103(rule, nullptr, nullptr, nullptr, &branches, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  const int32_t used = parent_slot < 1 ? 1 : lib->slots_used;
  // The new children must fit behind the slots in use: with 4 of 7 used, three branches fit and
  // four are refused.
  if (branches < 2 || static_cast<int64_t>(branches) + used > lib->capacity) return DSUP_RAISE(387);
  const int64_t length = static_cast<int64_t>(rule->header.byte_length);
  if (length < 1) return DSUP_RAISE(388);
  // Nothing is changed before the checks pass: a refused registration leaves the library whole.
  const int64_t bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(length)));
  auto *copy = static_cast<KelRule *>(dsup_alloc(bytes));
  if (copy == nullptr) return DSUP_NOMEM(bytes);
  std::memcpy(copy, rule, static_cast<size_t>(length));
  if (parent_slot < 1) lib->slots_used = 1;  // the root overwrites whatever the library held
  KelRuleLibrarySlot *s = slot(lib, target);
  zero_slot(s);
  s->slot_id = target;
  s->parent_slot = parent_slot < 1 ? 0 : parent_slot;
  s->branch = parent_slot < 1 ? 0 : branch;
  s->branch_count = branches;
  // Children start behind the last used slot, so this is read before the count advances. A
  // three-way root gets first child 2 and leaves 4 slots used.
  s->first_child = lib->slots_used + 1;
  lib->slots_used += branches;
  s->rule = copy;
  ++lib->rules_held;
  if (slot_id != nullptr) *slot_id = target;
  return 0;
}

// The rule handed out is the library's own copy, valid until a clear frees it. A reserved slot
// without a rule succeeds with a null rule.
int KelRlibGet(void *library, int32_t slot_id, KelRule **rule, int32_t *parent_slot, int32_t *branch,
               int32_t *first_child) {
  KelRuleLibrary *lib = nullptr;
  int rc = checked(library, &lib);
  if (rc != 0) return DSUP_TRACE(rc);
  if (slot_id < 1 || slot_id > lib->slots_used) return DSUP_RAISE(388);
  const KelRuleLibrarySlot *s = slot(lib, slot_id);
  if (rule != nullptr) *rule = s->rule;
  if (parent_slot != nullptr) *parent_slot = s->parent_slot;
  if (branch != nullptr) *branch = s->branch;
  if (first_child != nullptr) *first_child = s->first_child;
  return 0;
}

int KelRlibGetInfo(void *library, int32_t *rules_held, int32_t *max_rules, int32_t *slots_used, int32_t *capacity,
                   int32_t *max_branches) {
  KelRuleLibrary *lib = nullptr;
  int rc = checked(library, &lib);
  if (rc != 0) return DSUP_TRACE(rc);
  if (rules_held != nullptr) *rules_held = lib->rules_held;
  if (max_rules != nullptr) *max_rules = lib->max_rules;
  if (slots_used != nullptr) *slots_used = lib->slots_used;
  if (capacity != nullptr) *capacity = lib->capacity;
  if (max_branches != nullptr) *max_branches = lib->max_branches;
  return 0;
}

// The library keeps no cursor: the caller passes back the last slot id to continue.
int KelRlibDepthWalk(void *library, int32_t from_slot, int32_t *slot_id, KelRule **rule) {
  KelRuleLibrary *lib = nullptr;
  int rc = checked(library, &lib);
  if (rc != 0) return DSUP_TRACE(rc);
  *slot_id = 0;
  if (rule != nullptr) *rule = nullptr;
  if (lib->slots_used <= 1 || slot(lib, 1)->rule == nullptr) return 1;
  if (from_slot < 1) {
    *slot_id = 1;
    if (rule != nullptr) *rule = slot(lib, 1)->rule;
    return 0;
  }
  if (from_slot > lib->slots_used) return 1;
  // Search the children of the current slot from branch `next`; on none, climb to the parent and
  // go on with the branch after the child just left.
  int32_t current = from_slot;
  int32_t next = 1;
  for (;;) {
    const KelRuleLibrarySlot *c = slot(lib, current);
    if (c->rule != nullptr) {
      for (int32_t b = next; b <= c->branch_count; ++b) {
        const int32_t child = c->first_child + b - 1;
        if (child < 1 || child > lib->slots_used) continue;
        KelRuleLibrarySlot *s = slot(lib, child);
        if (s->rule == nullptr) continue;
        *slot_id = child;
        if (rule != nullptr) *rule = s->rule;
        return 0;
      }
    }
    if (current == 1 || c->parent_slot < 1) return 1;
    // Example: root 1 has children 2 and 3 with rules, and slot 2 has a rule in its second child,
    // 5. From 5 the walk climbs to 2 with next 3, finds no such branch, climbs to 1 with next 2
    // and returns slot 3.
    next = c->branch + 1;
    current = c->parent_slot;
  }
}
