// The variable set: one block of a fixed header, the top-level name hash and the entries, addressed
// by offsets so that the owner may move the block.
#define DSUP_MODULE "kelvset"
#include <climits>
#include <cmath>
#include <cstring>

#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvset_int.h"

using namespace kelvset_detail;

namespace {

// Marks an integer that was not set. Being negative, it passes the getters' tests for values below
// 0, and it also marks a split hash slot and ends a sub-table chain.
constexpr int32_t kUnset = INT32_MIN;

// Header cell of a single-variable role; null for the roles without one.
int32_t *role_position(KelVariableSet *s, int32_t role) {
  switch (role) {
    case 1: return &s->rolePosition[0];
    case 2: return &s->rolePosition[1];
    case 4: return &s->rolePosition[2];
    case 6: return &s->rolePosition[3];
    case 11: return &s->rolePosition[4];
    case 8: return &s->rolePosition[5];
    case 9: return &s->rolePosition[6];
    case 17: return &s->rolePosition[7];
    case 10: return &s->rolePosition[8];
    case 21: return &s->rolePosition2[0];
    case 23: return &s->rolePosition2[1];
    case 20: return &s->rolePosition2[2];
    default: return nullptr;
  }
}

// Header counter of a counted role; null for the others.
int32_t *role_count(KelVariableSet *s, int32_t role) {
  switch (role) {
    case 0: return &s->decisionVariableCount;
    case 3: return &s->rejectedCount;
    case 12: return &s->role12Count;
    case 22: return &s->alleleVariableCount;
    default: return nullptr;
  }
}

// Length without trailing blanks: "AB  " with length 4 gives 2. A null or all-blank name gives 0,
// which the callers refuse as a name.
int trimmed_length(const char *name, int32_t len) {
  if (name == nullptr || len < 0) return 0;
  while (len > 0 && name[len - 1] == ' ') --len;
  return len;
}

// One cell of the name hash, wherever it lives. The pointers lead into the set's block, so a slot
// is of no use once the block has moved.
struct HashSlot {
  // Names in the chain; a negative value means that the slot was split and head is the first entry
  // of its sub-table.
  int32_t *count;
  // First variable of the chain. A chain ends at any value below 1: -1 in a top-level bucket,
  // kUnset in a sub-table.
  int32_t *head;
  int depth;  // 0 top level, 1 first-level sub-table, 2 second-level sub-table
};

// The hash takes the bytes as given while the chain compare ignores case: names that differ only in
// case are one name only when they meet in one chain.  Callers that want a user's spelling to match
// regardless of case normalise it where the name enters.
HashSlot find_slot(KelVariableSet *s, const char *name, int len) {
  int h = kel_vset_hash_name(len, name, 0);
  HashSlot slot{&s->bucket[h].count, &s->bucket[h].head, 0};
  // Follows splits down to the cell that really holds the chain. Depth 2 is not split further, so
  // at most two steps are taken.
  while (*slot.count < 0 && slot.depth < 2) {
    int32_t base = *slot.head;
    int k = kel_vset_hash_name(len, name, slot.depth + 1);
    // A sub-table has no storage of its own: cell k sits in the spare fields of entry base + k and
    // has nothing to do with the variable described there. The hash gives 0 to 36, so a sub-table
    // needs at least 37 entries.
    KelVariableEntry *host = entry(s, base + k);
    slot = HashSlot{&host->subBucketCount, &host->subBucketHead, slot.depth + 1};
  }
  return slot;
}

// Walks the chain, comparing lengths before text; returns -1 when the name is not there.
int32_t find_in_chain(KelVariableSet *s, const HashSlot &slot, const char *name, int len) {
  for (int32_t v = *slot.head; v > 0; v = entry(s, v)->hashNext) {
    KelVariableEntry *e = entry(s, v);
    if (e->nameLength == len && wzstcmn(e->name, len, name, len, 0) == 0) return v;
  }
  return -1;
}

// Sets the fields whose unset state is not zero. The getters rely on these values to answer "not
// set", so a changed start value here needs the same change in the getter's test.
void fill_new_entry(KelVariableEntry *e) {
  std::memset(e, 0, sizeof *e);
  // Level 3 and role 24 stand for not yet assigned; kel688 and kel687 treat a change from them as
  // a first assignment.
  e->level = 3;
  e->role = 24;
  for (int k = 0; k < KEL_VSET_SLOTS; ++k) e->slotPosition[k] = -1;
  e->auxIndex = -1;
  std::memset(e->label, ' ', sizeof e->label);
  std::memset(e->formatText, ' ', sizeof e->formatText);
  std::memset(e->secondFormatText, ' ', sizeof e->secondFormatText);
  e->formatTextLength = -1;
  e->secondFormatTextLength = -1;
  e->missingPolicy = 10;
  e->imputeValue = dsup_missing();
  e->binVariable = -1;
  e->priceRank = -1;
  e->nextInGroup = -1;
  e->price = kel_vset_no_price();
  e->intervalMin = dsup_missing();
  e->intervalMax = dsup_missing();
  e->minCategorySize = kUnset;
  e->parameter80 = kUnset;
  // The unset mark that kelv41 looks for; it differs from -3 and -8, the negative values that
  // kelv51 stores.
  e->splitPrecision = static_cast<int32_t>(0xF0000000u);
  e->splitPrecisionCode = 6;
  e->maxBranches = kUnset;
}

}  // namespace

// The mark of a variable without a price, also the start value of the header's price fields. It is
// built from a fixed bit pattern so that it is the same value wherever it is compared.
double kel_vset_no_price() { return from_bits(0xDFF0000000000087ull); }
double kel_vset_high_sentinel() { return from_bits(0x5FF0000000000087ull); }

KelVariableSet *kel_vset_get_ptr(const void *p) {
  return static_cast<KelVariableSet *>(kel_capsule_get_ptr(p, KEL_VSET_TAG, DSUP_MODULE, __LINE__));
}

// ----- construction and capacity ------------------------------------------------------------------

int kel640(int64_t n, int64_t *out_bytes) {
  // Size of a set for n entries, with one spare entry for each full 10000: n = 25000 gives room
  // for 25002. The sum is done in double so that a huge n cannot overflow before the limit is
  // tested.
  double bytes = static_cast<double>(KEL_VSET_HEADER_BYTES) +
                 static_cast<double>(KEL_VSET_ENTRY_BYTES) * (static_cast<double>(n) + std::floor(static_cast<double>(n) / 10000.0));
  // 2 to the 53rd: up to here a double holds whole numbers exactly, so the conversion below loses
  // nothing.
  if (bytes >= 9007199254740992.0) return DSUP_RAISE(287);
  if (out_bytes != nullptr) *out_bytes = static_cast<int64_t>(bytes);
  return 0;
}

// Turns a raw block into an empty set. A block of just the header is accepted; it has no room for
// entries, so the first registration answers -374.
int kel670(void *block, int64_t bytes) {
  if (block == nullptr) return DSUP_RAISE(390);
  if (bytes < KEL_VSET_HEADER_BYTES) return DSUP_RAISE(323);
  // The clearing covers the capsule header too, so it has to come before kel901 and the byte
  // length.
  std::memset(block, 0, static_cast<size_t>(bytes));
  kel901(block, KEL_VSET_TAG);
  auto *s = static_cast<KelVariableSet *>(block);
  s->header.byte_length = static_cast<uint64_t>(bytes);
  // 0x5 includes 0x1, so "kelvset2" switches on what "kelvset" does and one bit more.
  if (zbugi("kelvset2")) s->flags |= 0x5;
  else if (zbugi("kelvset")) s->flags |= 0x1;
  // Variables are numbered from 1 and kel653 takes a negative cell as no variable.
  for (int32_t &p : s->rolePosition) p = -1;
  for (int32_t &p : s->rolePosition2) p = -1;
  // Minus one means not counted yet; kel661 passes it on and returns 1 for it.
  s->nominalInputCount = -1;
  s->ordinalInputCount = -1;
  s->maxNominalLevels = -1;
  s->maxOrdinalLevels = -1;
  s->targetLevelCount = -1;
  s->maxRole12Levels = -1;
  // A negative value makes kel662 run kel641 the first time the highest variable is asked for.
  s->highestUsedVariable = kUnset;
  for (int32_t &g : s->groupHead) g = -1;
  s->defaultPrice = kel_vset_no_price();
  s->priceSpan = kel_vset_no_price();
  s->halfMinPriceGap = kel_vset_no_price();
  s->entryAreaOffset = KEL_VSET_HEADER_BYTES;
  s->entrySize = KEL_VSET_ENTRY_BYTES;
  // Sub-tables are carved from entry 1 upwards, the same entries that hold the variables.
  s->nextSubtableBase = 1;
  for (KelVsetBucket &b : s->bucket) b = KelVsetBucket{0, -1};
  return 0;
}

// Reports bytes held, bytes in use and whole entries that still fit; a remainder smaller than an
// entry is not counted. If the recorded size is below the bytes in use, free is 0 and not
// negative.
int kel690(KelVariableSet *set, int64_t *capacity, int64_t *used, int64_t *free_entries) {
  KELVSET_SET(s, set);
  int64_t cap = static_cast<int64_t>(s->header.byte_length);
  int64_t u = static_cast<int64_t>(s->entryAreaOffset + s->entrySize * static_cast<uint64_t>(s->variableCount));
  if (capacity) *capacity = cap;
  if (used) *used = u;
  if (free_entries) *free_entries = cap > u ? (cap - u) / static_cast<int64_t>(s->entrySize) : 0;
  return 0;
}

// Records the size of the block and nothing more. The owner must have resized the memory itself,
// and the size must still cover the entries in use, since kel_vset_alloc_var trusts this number.
int kel692(KelVariableSet *set, int64_t bytes) {
  KELVSET_SET(s, set);
  s->header.byte_length = static_cast<uint64_t>(bytes);
  return 0;
}
int kel691(KelVariableSet *set, int64_t bytes) { return kel692(set, bytes); }
int kel_vset_size_up_down(KelVariableSet *set, int64_t bytes) { return kel692(set, bytes); }

int kel_vset_dump_hash_tables(KelVariableSet *) { return 0; }

// ----- name hash, registration and lookup ---------------------------------------------------------

int kel_vset_hash_name(int32_t len, const char *name, int kind) {
  const auto *p = reinterpret_cast<const unsigned char *>(name);
  int h = 0;
  if (len <= 0) return 0;
  // Top level, 317 buckets: the last 16 bytes at most, taken from the end backwards. "AB" gives 9
  // for the B, then 9 * 29 + 8 = 269.
  if (kind == 0) {
    int first = len > 16 ? len - 16 : 0;
    for (int i = len - 1; i >= first; --i) h = (h * 29 + p[i] % 29 + 1) % 317;
  } else if (kind == 1) {
    // First sub-table, 37 cells, read forwards. From 17 bytes on it takes the 16 bytes before the
    // last one, so a 20-byte name uses bytes 3 to 18. "AB" gives (8 * 29 + 9) % 37 = 19.
    int from = 0, to = len;  // [from, to)
    if (len >= 17) {
      from = len - 17;
      to = len - 1;
    }
    for (int i = from; i < to; ++i) h = (h * 29 + p[i] % 29 + 1) % 37;
  } else {
    // Second sub-table, 37 cells, over the whole name, with a factor of 89 before each third byte:
    // "ABC" goes 8, 17, then (17 * 89 + 10) % 37 = 6. Using other bytes and another mix helps to
    // part names that met at the levels above.
    for (int i = 0; i < len; ++i) {
      if ((i + 1) % 3 == 0) h = h * 89;
      h = (h + p[i] % 29 + 1) % 37;
    }
  }
  return h;
}

// Appends one zeroed entry inside the present block. The entry is not in the name hash and has
// none of the unset marks; kel674 adds both.
int kel_vset_alloc_var(KelVariableSet *set, int32_t *out) {
  KELVSET_SET(s, set);
  if (s->variableCount == INT32_MAX) return DSUP_RAISE(287);
  // The count is widened to 64 bits before the addition and the product, so the test for room
  // cannot wrap. A full set gives a plain -374, which callers take as a request to grow.
  if (s->entryAreaOffset + s->entrySize * (static_cast<uint64_t>(s->variableCount) + 1) > s->header.byte_length)
    return -374;
  ++s->variableCount;
  std::memset(entry(s, s->variableCount), 0, sizeof(KelVariableEntry));
  if (out) *out = s->variableCount;
  return 0;
}

// Registers a new name of 1 to 32 bytes after trimming. A known name is refused with 316, and a
// full set returns -374 with nothing changed.
int kel674(KelVariableSet *set, int32_t len, const char *name, int32_t *out) {
  KELVSET_SET(s, set);
  int L = trimmed_length(name, len);
  if (L == 0 || L > 32) return DSUP_RAISE(323);
  // The slot stays usable after kel_vset_alloc_var, because that call takes the entry from the
  // same block and does not move it.
  HashSlot slot = find_slot(s, name, L);
  if (find_in_chain(s, slot, name, L) > 0) return DSUP_RAISE(316);
  int32_t v = 0;
  int rc = kel_vset_alloc_var(s, &v);
  if (rc != 0) return rc;  // -374 silently: the caller grows the set and calls again
  s->flags &= static_cast<uint16_t>(~KEL_VSET_MAXBRANCH_CACHED);
  KelVariableEntry *e = entry(s, v);
  fill_new_entry(e);
  // The entry starts at level 3; kel688 takes it out of this count when it gets a level.
  ++s->untypedCount;
  e->nameLength = L;
  std::memcpy(e->name, name, static_cast<size_t>(L));
  // A name of the full 32 bytes gets no terminator, so readers must go by nameLength.
  if (L < 32) e->name[L] = '\0';
  // Generated names begin with the digit 0, and that alone marks the variable as pseudo.
  if (name[0] == '0') e->flags |= KEL_VAR_PSEUDO;
  // The new variable goes to the front of its chain.
  e->hashNext = *slot.head;
  *slot.head = v;
  ++*slot.count;
  // Split a crowded top-level or first-level slot into a sub-table carved out of entries.
  if (*slot.count >= 9 && slot.depth < 2 && s->variableCount >= s->nextSubtableBase + KEL_VSET_SUBSLOTS) {
    int32_t base = s->nextSubtableBase;
    // The base moves past these entries, so no entry hosts cells of two sub-tables.
    s->nextSubtableBase += KEL_VSET_SUBSLOTS;
    // Count and head are saved first, because the slot's two cells are about to be reused for the
    // split mark and the base.
    int32_t old_count = *slot.count;
    int32_t walk = *slot.head;
    *slot.count = kUnset;
    *slot.head = base;
    for (int k = 0; k < KEL_VSET_SUBSLOTS; ++k) {
      entry(s, base + k)->subBucketCount = 0;
      entry(s, base + k)->subBucketHead = kUnset;
    }
    // Moves each name of the old chain into its new cell; the chain order is reversed within a
    // cell, which does not matter to the lookup.
    for (int32_t i = 0; i < old_count && walk > 0; ++i) {
      KelVariableEntry *w = entry(s, walk);
      // Read before hashNext is overwritten, or the rest of the old chain would be lost.
      int32_t next = w->hashNext;
      // The hash kind must be the same depth + 1 that find_slot uses on its way down, or the moved
      // names could not be found again.
      KelVariableEntry *host = entry(s, base + kel_vset_hash_name(w->nameLength, w->name, slot.depth + 1));
      w->hashNext = host->subBucketHead;
      host->subBucketHead = walk;
      ++host->subBucketCount;
      walk = next;
    }
  }
  if (out) *out = v;
  return 0;
}

// Returns 0 with the index, or 1 with -1 when the name is unknown. Blank names and names over 255
// bytes are errors; lengths of 33 to 255 are just unknown.
int kel651(KelVariableSet *set, int32_t len, const char *name, int32_t *out) {
  KELVSET_SET(s, set);
  int L = trimmed_length(name, len);
  if (L == 0) return DSUP_RAISE(323);
  if (L > 255) return DSUP_RAISE(287);
  int32_t v = -1;
  if (L <= 32) v = find_in_chain(s, find_slot(s, name, L), name, L);  // longer names were never registered
  if (out) *out = v;
  return v > 0 ? 0 : 1;
}

// Returns 0 for a name already there, 1 for a newly registered one and a negative code on failure.
// The pseudo argument marks new variables only; an existing one keeps its flags.
int KelVsetGetIdOrRegister(KelContext *ctx, int32_t len, const char *name, int pseudo, int32_t *out) {
  if (ctx == nullptr) return DSUP_RAISE(390);
  int32_t v = -1;
  int rc = kel651(ctx->variable_set, len, name, &v);
  if (rc == 0) {
    if (out) *out = v;
    return 0;
  }
  if (rc < 0) return DSUP_TRACE(rc);
  if (out) *out = -1;
  rc = kel674(ctx->variable_set, len, name, &v);
  if (rc == -374) {
    // Room is made through the context and the registration tried once more. The set is read from
    // ctx again each time, since growing may move it; callers must likewise drop entry pointers
    // taken before this call.
    rc = kel760(ctx, 10);
    if (rc != 0) return DSUP_TRACE(rc);
    rc = kel674(ctx->variable_set, len, name, &v);
  }
  if (rc != 0) return DSUP_TRACE(rc);
  if (pseudo) entry(ctx->variable_set, v)->flags |= KEL_VAR_PSEUDO;
  if (out) *out = v;
  return 1;
}

// ----- lookup by role and position ----------------------------------------------------------------

int kel653(KelVariableSet *set, int32_t role, int32_t *out) {
  KELVSET_SET(s, set);
  int32_t v;
  // Role 13 is a lookup rule and not a stored role: the role-6 variable if there is one, else the
  // role-2 variable.
  if (role == 13) {
    v = *role_position(s, 6);
    if (v < 1) v = *role_position(s, 2);
  } else {
    int32_t *p = role_position(s, role);
    // Roles that many variables may share have no cell; kel652 finds those.
    if (p == nullptr) return DSUP_RAISE(323);
    v = *p;
  }
  if (v < 0) {
    if (out) *out = -1;
    return 1;
  }
  if (out) *out = v;
  return 0;
}

// Finds the k-th match in entry order, counting from 0. Role 7 stands for the inputs that were not
// rejected. Returns 1 with -1 when there are fewer than k + 1 matches.
int kel652(KelVariableSet *set, int32_t role, int32_t k, int32_t *out) {
  KELVSET_SET(s, set);
  int32_t seen = 0;
  for (int32_t v = 1; v <= s->variableCount; ++v) {
    KelVariableEntry *e = entry(s, v);
    bool match = role == 7 ? (is_input(e) && e->role != 3) : e->role == role;
    // The counter moves on matches alone, as the right side is not evaluated otherwise.
    if (match && seen++ == k) {
      if (out) *out = v;
      return 0;
    }
  }
  if (out) *out = -1;
  return 1;
}

// Returns 1 when the variable has no place in the slot; the negative position is still handed out.
int kel669(KelVariableSet *set, int32_t v, int32_t slot, int32_t *out) {
  KELVSET_SET(s, set);
  if (!valid_var(s, v) || !valid_slot(slot)) return DSUP_RAISE(323);
  int32_t p = entry(s, v)->slotPosition[slot];
  if (out) *out = p;
  return p < 0 ? 1 : 0;
}

int kel655(KelVariableSet *set, int32_t v, int32_t slot, int32_t *raw_length, int32_t *formatted_width, int32_t *aux) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (!valid_slot(slot)) return DSUP_RAISE(323);
  if (raw_length) *raw_length = e->slotRawLength[slot];
  if (formatted_width) *formatted_width = e->slotFormattedWidth[slot];
  if (aux) *aux = e->auxIndex;
  return 0;
}

// Largest lengths over all slots. The two maxima are taken apart, so they may come from different
// slots.
int kel656(KelVariableSet *set, int32_t v, int32_t *raw_length, int32_t *formatted_width) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  int32_t r = -1, f = -1;
  for (int k = 0; k < KEL_VSET_SLOTS; ++k) {
    if (e->slotRawLength[k] > r) r = e->slotRawLength[k];
    if (e->slotFormattedWidth[k] > f) f = e->slotFormattedWidth[k];
  }
  if (raw_length) *raw_length = r;
  if (formatted_width) *formatted_width = f;
  return 0;
}

// Largest lengths in one slot over the variables of a role; both stay -1 when none matches. Role
// 24 means all variables, and role 7 here includes rejected inputs that kept their flags, unlike
// in kel652.
int kel657(KelVariableSet *set, int32_t role, int32_t slot, int32_t *raw_length, int32_t *formatted_width) {
  KELVSET_SET(s, set);
  if (!valid_slot(slot)) return DSUP_RAISE(323);
  int32_t r = -1, f = -1;
  for (int32_t v = 1; v <= s->variableCount; ++v) {
    KelVariableEntry *e = entry(s, v);
    bool match = role == 7 ? is_input(e) : (role == 24 || e->role == role);
    if (!match) continue;
    if (e->slotRawLength[slot] > r) r = e->slotRawLength[slot];
    if (e->slotFormattedWidth[slot] > f) f = e->slotFormattedWidth[slot];
  }
  if (raw_length) *raw_length = r;
  if (formatted_width) *formatted_width = f;
  return 0;
}

int kel660(KelVariableSet *set, int32_t k, int32_t *out) {
  KELVSET_SET(s, set);
  // Tested ahead of the slot check because 7 asks for the number of variables and not for a slot.
  if (k == 7) {
    if (out) *out = s->variableCount;
    return 0;
  }
  if (!valid_slot(k)) return DSUP_RAISE(323);
  if (out) *out = s->slotCount[k];
  return 0;
}

// Copies name and label into fields of the given widths. With a null buffer it gives the stored
// length alone, so a caller can ask for the size first.
int kel663(KelVariableSet *set, int32_t v, int32_t name_width, int32_t *name_length, char *name,
           int32_t label_width, int32_t *label_length, char *label) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  bool multi = v_global_gcb_anchor->locale && (v_global_gcb_anchor->locale->flags & VEK_LOCALE_MBCS);
  auto copy = [&](const char *text, int32_t len, int32_t width, char *buf, int32_t *out_len) {
    if (buf == nullptr) {
      if (out_len) *out_len = len;
      return;
    }
    if (width <= 0) {
      if (out_len) *out_len = 0;
      return;
    }
    if (len <= 0) {
      std::memset(buf, ' ', static_cast<size_t>(width));
      if (out_len) *out_len = 0;
      return;
    }
    // With a multibyte character set a cut at the field width could fall inside a character, so
    // the length is measured in the buffer after the move and not taken as the smaller of length
    // and width.
    if (multi) {
      zkmove(text, len, buf, width);
      if (out_len) *out_len = wzstrip(buf, width);
    } else {
      // A 40-byte label in a 32-byte field is cut and reports 32.
      int32_t n = len < width ? len : width;
      vzmp(text, n, buf, width);
      if (out_len) *out_len = n;
    }
  };
  copy(e->name, e->nameLength, name_width, name, name_length);
  copy(e->label, e->labelLength, label_width, label, label_length);
  return 0;
}

// ----- header counts ------------------------------------------------------------------------------

int kel661(KelVariableSet *set, int32_t *nominal_inputs, int32_t *ordinal_inputs, int32_t *max_nominal_levels,
           int32_t *max_ordinal_levels, int32_t *target_levels, int32_t *role12_count, int32_t *max_role12_levels) {
  KELVSET_SET(s, set);
  bool negative = false;
  auto give = [&](int32_t *out, int32_t value) {
    if (out == nullptr) return;
    *out = value;
    if (value < 0) negative = true;
  };
  give(nominal_inputs, s->nominalInputCount);
  give(ordinal_inputs, s->ordinalInputCount);
  give(max_nominal_levels, s->maxNominalLevels);
  give(max_ordinal_levels, s->maxOrdinalLevels);
  give(target_levels, s->targetLevelCount);
  give(role12_count, s->role12Count);
  give(max_role12_levels, s->maxRole12Levels);
  return negative ? 1 : 0;
}

int kel662(KelVariableSet *set, int32_t *inputs, int32_t *max_branches, int32_t *decision_variables,
           int32_t *split_inputs, int32_t *inputs_less_split_model, int32_t *model_inputs, int32_t *highest_used,
           int32_t *reserved) {
  KELVSET_SET(s, set);
  if (inputs) *inputs = s->inputCount;
  // The stored maximum as it stands; kelv48 is the call that works it out again after its cache
  // flag was cleared.
  if (max_branches) *max_branches = s->maxBranchesOverInputs;
  if (decision_variables) *decision_variables = s->decisionVariableCount;
  if (split_inputs) *split_inputs = s->splitInputCount;
  // Role-15 inputs sit in both flag counts, so this is minus their number.
  if (inputs_less_split_model) *inputs_less_split_model = s->inputCount - s->splitInputCount - s->modelInputCount;
  if (model_inputs) *model_inputs = s->modelInputCount;
  if (highest_used) {
    // Counts on first demand, so this getter may rewrite the header counts. The result 1 of
    // kel641, a missing level table, is accepted because the highest variable is stored in that
    // case too.
    if (s->highestUsedVariable < 0) {
      int rc = kel641(s);
      if (rc < 0) return DSUP_TRACE(rc);
    }
    *highest_used = s->highestUsedVariable;
  }
  if (reserved) *reserved = s->reservedCount;
  return 0;
}

// Returns 1 when no variable has a price; the outputs are filled all the same.
int kel666(KelVariableSet *set, int32_t *max_price_group, double *default_price, double *price_span,
           double *half_min_price_gap) {
  KELVSET_SET(s, set);
  if (max_price_group) *max_price_group = s->maxPriceGroup;
  if (default_price) *default_price = s->defaultPrice;
  if (price_span) *price_span = s->priceSpan;
  if (half_min_price_gap) *half_min_price_gap = s->halfMinPriceGap;
  return s->pricedVariableCount == 0 ? 1 : 0;
}

// Filled by kel641, which counts from 1, so 0 means that it has not run on this set.
int kel66a(KelVariableSet *set, int32_t *out) {
  KELVSET_SET(s, set);
  if (out) *out = s->countedVariableTotal;
  return 0;
}

int KelVsetGetNTypeEnd(KelVariableSet *set, int32_t *out) {
  KELVSET_SET(s, set);
  if (out) *out = s->untypedCount;
  return 0;
}

// Largest branch limit over the inputs, worked out when the cache flag is off. The search starts
// at 0, so unset limits, being negative, do not count and a set without limits gives 0.
int kelv48(KelVariableSet *set, int32_t *out) {
  KELVSET_SET(s, set);
  if (!(s->flags & KEL_VSET_MAXBRANCH_CACHED)) {
    int32_t m = 0;
    for (int32_t v = 1; v <= s->variableCount; ++v) {
      KelVariableEntry *e = entry(s, v);
      if (is_input(e) && e->maxBranches > m) m = e->maxBranches;
    }
    s->maxBranchesOverInputs = m;
    s->flags |= KEL_VSET_MAXBRANCH_CACHED;
  }
  if (out) *out = s->maxBranchesOverInputs;
  return 0;
}

// ----- role and level -----------------------------------------------------------------------------

int kel687(KelVariableSet *set, int32_t v, int32_t role) {
  // Moves the variable from its old role to the new one together with the header cells and
  // counters. Returns 0 for a first assignment or for an input entering or leaving role 3, and 1
  // for other changes or a repeated role.
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  int32_t old = e->role;
  // Leaving here keeps a repeated call from counting the variable twice.
  if (role == old) return old == 24 ? 0 : 1;
  int result = old == 24 ? 0 : 1;
  if (old != 24) {
    int32_t *by_level = e->level == 0 ? &s->nominalInputCount : e->level == 1 ? &s->ordinalInputCount : nullptr;
    // Rejected inputs are outside the class input counts, so one that leaves role 3 comes back in
    // and one that enters it goes out. The test has to read the entry before apply_input_role
    // withdraws the old role.
    if (old == 3 && is_input(e)) {
      if (by_level) ++*by_level;
      result = 0;
    } else if (old != 3 && is_input(e) && role == 3) {
      if (by_level) --*by_level;
      result = 0;
    }
    // The old role is withdrawn from its cell, counter and input counts before the new one is
    // entered.
    if (int32_t *p = role_position(s, old)) *p = -1;
    if (int32_t *c = role_count(s, old)) --*c;
    apply_input_role(s, e, old, false);
  }
  if (int32_t *p = role_position(s, role)) *p = v;
  if (int32_t *c = role_count(s, role)) ++*c;
  apply_input_role(s, e, role, true);
  e->role = role;
  return result;
}

// Keeps untypedCount equal to the number of entries at level 3. The nominal and ordinal input
// counts do not follow a change of level; kel641 or kel643 recounts them. Returns 0 for a first
// level, 1 for a replaced one.
int kel688(KelVariableSet *set, int32_t v, int32_t level) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  int32_t old = e->level;
  if (old == 3 && level != 3) --s->untypedCount;
  if (old != 3 && level == 3) ++s->untypedCount;
  e->level = level;
  return old == 3 ? 0 : 1;
}

int kel667(KelVariableSet *set, int32_t v, int32_t *out) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (out) *out = e->role;
  return 0;
}

int kel668(KelVariableSet *set, int32_t v, int32_t *out) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (out) *out = e->level;
  return e->level == 3 ? 1 : 0;
}

// ----- entry accessors ----------------------------------------------------------------------------

int kel647(KelVariableSet *set, int32_t v, void **out) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (out) *out = e->levelTable;
  // A missing table is the result 1 and not an error, as variables can exist before their levels
  // are read.
  return e->levelTable == nullptr ? 1 : 0;
}

// Keeps the pointer as given; a table that was there before is not released, so its owner must
// still hold it.
int kel675(KelVariableSet *set, int32_t v, void *table) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  e->levelTable = table;
  return 0;
}

int kel65a(KelVariableSet *set, int32_t v, int32_t *out) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (out) *out = e->binVariable;
  return e->binVariable < 0 ? 1 : 0;
}

int kel67b(KelVariableSet *set, int32_t v, int32_t bin_variable) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  e->binVariable = bin_variable;
  return 0;
}

int kel672(KelVariableSet *set, int32_t v) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  return (e->flags & KEL_VAR_PSEUDO) ? 1 : 0;
}

int kel67a(KelVariableSet *set, int32_t v, int32_t *out) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  // Neither flag set means that no mode was chosen; that gives kUnset and the result 1.
  int32_t value = kUnset;
  if (e->flags & KEL_VAR_SPLIT_AT_VALUES) value = 1;
  else if (e->flags & KEL_VAR_SPLIT_BETWEEN) value = 0;
  if (out) *out = value;
  return value == kUnset ? 1 : 0;
}

namespace {
// Sets one mode and clears the other in a single step, so the two flags do not stand together. The
// change count rises only if the flags really differ.
int set_split_mode(KelVariableSet *set, int32_t v, uint32_t on, uint32_t off) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  uint32_t flags = (e->flags & ~off) | on;
  if (flags != e->flags) {
    e->flags = flags;
    ++e->changeCount;
  }
  return 0;
}
}  // namespace

int kel68a(KelVariableSet *set, int32_t v) { return set_split_mode(set, v, KEL_VAR_SPLIT_AT_VALUES, KEL_VAR_SPLIT_BETWEEN); }
int kel68b(KelVariableSet *set, int32_t v) { return set_split_mode(set, v, KEL_VAR_SPLIT_BETWEEN, KEL_VAR_SPLIT_AT_VALUES); }

int kel659(KelVariableSet *set, int32_t v, int32_t *policy, int32_t *has_missing) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (policy) *policy = e->missingPolicy;
  if (has_missing) *has_missing = (e->flags & KEL_VAR_HAS_MISSING) ? 1 : 0;
  return e->missingPolicy == 10 ? 1 : 0;
}

// Storing the same policy again is not a change and leaves the count alone.
int kel684(KelVariableSet *set, int32_t v, int32_t policy) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (e->missingPolicy != policy) {
    e->missingPolicy = policy;
    ++e->changeCount;
  }
  return 0;
}

// Puts the policy back to unset, without raising changeCount as kel684 does. A later kel67r
// settles it again only if the set was not resolved before.
int kel694(KelVariableSet *set, int32_t v) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  e->missingPolicy = 10;
  return 0;
}

// Reports any negative precision as -3 and tells the cases apart by the result: a stored -8 gives
// -3 and 0, an unset one -3 and 1.
int kelv41(KelVariableSet *set, int32_t v, int32_t *out) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (out) *out = e->splitPrecision < 0 ? -3 : e->splitPrecision;
  return e->splitPrecision == static_cast<int32_t>(0xF0000000u) ? 1 : 0;
}

// Any negative limit counts as not set, so the -1 that kelv52 stores answers 1 just like the start
// value.
int kelv42(KelVariableSet *set, int32_t v, int32_t *out) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (out) *out = e->maxBranches;
  return e->maxBranches < 0 ? 1 : 0;
}

int kelv43(KelVariableSet *set, int32_t v, int32_t *out) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (out) *out = e->minCategorySize;
  return e->minCategorySize < 0 ? 1 : 0;
}

int kelv46(KelVariableSet *set, int32_t v, int32_t *out) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (out) *out = e->parameter80;
  return e->parameter80 < 0 ? 1 : 0;
}

int kelv47(KelVariableSet *set, int32_t v, int32_t *out) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (out) *out = e->splitPrecisionCode;
  return e->splitPrecisionCode == 6 ? 1 : 0;
}

// Grows when a setter changes an option, so comparing it before and after shows whether any
// counted option was altered.
int kelv49(KelVariableSet *set, int32_t v, int32_t *out) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (out) *out = e->changeCount;
  return 0;
}

int kelv51(KelVariableSet *set, int32_t v, int32_t value) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  // Negative values other than -3 fold into -8: -5 is stored as -8. The unset mark folds too, so a
  // precision cannot be made unset again through this call.
  if (value < 0 && value != -3) value = -8;
  if (value == e->splitPrecision) return 0;
  e->splitPrecision = value;
  ++e->changeCount;
  return 0;
}

int kelv52(KelVariableSet *set, int32_t v, int32_t value) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  // The code -123 is stored as -1, which the getter reports as not set.
  if (value == -123) value = -1;
  if (value == e->maxBranches) return 0;
  int32_t old = e->maxBranches;
  e->maxBranches = value;
  // A new largest limit can be stored at once, but lowering the one that held the maximum needs a
  // new search. With limits 2, 5, 3, raising the 3 to 7 stores 7, while lowering the 5 to 2 clears
  // the flag and kelv48 then finds 3.
  if (value > s->maxBranchesOverInputs) s->maxBranchesOverInputs = value;
  else if (old == s->maxBranchesOverInputs) s->flags &= static_cast<uint16_t>(~KEL_VSET_MAXBRANCH_CACHED);
  ++e->changeCount;
  return 0;
}

int kelv53(KelVariableSet *set, int32_t v, int32_t value) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (value == -123) value = -1;
  if (value != e->minCategorySize) {
    e->minCategorySize = value;
    ++e->changeCount;
  }
  return 0;
}

// Does not raise the change count, unlike the setters around it.
int kelv56(KelVariableSet *set, int32_t v, int32_t value) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  e->parameter80 = value;
  return 0;
}

int kelv57(KelVariableSet *set, int32_t v, int32_t value) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (value != e->splitPrecisionCode) {
    e->splitPrecisionCode = value;
    ++e->changeCount;
  }
  return 0;
}

// The flag decides between policies 8 and 4 in kel67r, so it has to be set before that call.
int kelv58(KelVariableSet *set, int32_t v) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  e->flags |= KEL_VAR_HAS_MISSING;
  return 0;
}

int kel_vset_mark_binary(KelVariableSet *set, int32_t v) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  e->flags |= KEL_VAR_BINARY;
  return 0;
}

// Warns about each variable marked binary that has more than two levels besides the missing one.
// Variables without a level table are passed over.
int kel_vset_warn_binary(KelContext *ctx) {
  KelVariableSet *s = ctx->variable_set;
  if (s == nullptr) return 0;
  for (int32_t v = 1; v <= s->variableCount; ++v) {
    KelVariableEntry *e = kelvset_detail::entry(s, v);
    if (!(e->flags & KEL_VAR_BINARY)) continue;
    void *t = nullptr;
    int32_t levels = 0, flags = 0;
    if (kel647(s, v, &t) != 0 || t == nullptr) continue;
    auto *table = static_cast<KelLevelTable *>(t);
    int rc = kel619(table, &levels, nullptr, nullptr, nullptr);
    if (rc == 0) rc = kel615(table, &flags);
    if (rc < 0) return DSUP_TRACE(rc);
    // The missing level is no real category: three levels of which one is missing leave 2 and give
    // no warning.
    if (flags & KEL_VCHR_MISSING_LEVEL) --levels;
    if (levels <= 2) continue;
    char name[33];
    int32_t length = 0;
    if ((rc = kel663(s, v, 32, &length, name, 0, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    // The length is brought into 0 to 32 before it is used as an index; the message gets it along
    // with the name, so no terminator is needed.
    if (length < 0 || length > 32) length = 32;
    while (length > 0 && name[length - 1] == ' ') --length;
    ++ctx->warning_count;
    xpmlog(600, 473, static_cast<int>(length), name, static_cast<int>(levels));
  }
  return 0;
}

int kel681(KelVariableSet *set, int32_t v, int32_t slot, int32_t raw_length) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (!valid_slot(slot)) return DSUP_RAISE(323);
  e->slotRawLength[slot] = raw_length;
  return 0;
}

int kel682(KelVariableSet *set, int32_t v, int32_t slot, int32_t formatted_width) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (!valid_slot(slot)) return DSUP_RAISE(323);
  e->slotFormattedWidth[slot] = formatted_width;
  return 0;
}

// The meaning of the index depends on the variable: kel643 wants it unique among role-0 variables,
// and for a pseudo allele it is the gene.
int kel676(KelVariableSet *set, int32_t v, int32_t aux) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  e->auxIndex = aux;
  return 0;
}

int KelVsetGetNPrimary(KelVariableSet *set, int32_t v, int32_t *out) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (out) *out = e->primarySplitCount;
  return 0;
}

int KelVsetSetNPrimary(KelVariableSet *set, int32_t v, int32_t count) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  e->primarySplitCount = count;
  return 0;
}

// The amount may be negative; nothing keeps the count from going below zero.
int KelVsetAccumNPrimary(KelVariableSet *set, int32_t v, int32_t amount) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  e->primarySplitCount += amount;
  return 0;
}

int kel680(KelVariableSet *set, int32_t v, int32_t len, const char *label) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  // Trailing blanks go first, so a 260-byte label that ends in 10 blanks still fits. A null label
  // has length 0 and leaves the field blank.
  int L = trimmed_length(label, len);
  if (L > static_cast<int>(sizeof e->label)) return DSUP_RAISE(323);  // the field holds 256 bytes
  std::memset(e->label, ' ', sizeof e->label);
  if (L > 0) std::memcpy(e->label, label, static_cast<size_t>(L));
  e->labelLength = L;
  return 0;
}

int kel644(KelVariableSet *set) {
  KELVSET_SET(s, set);
  // A second save before kel646 is refused, since it would overwrite the roles meant to be
  // restored.
  if (s->flags & KEL_VSET_ROLES_SAVED) return DSUP_RAISE(316);
  for (int32_t v = 1; v <= s->variableCount; ++v) entry(s, v)->savedRole = entry(s, v)->role;
  s->flags |= KEL_VSET_ROLES_SAVED;
  return 0;
}

// Roles go back through kel687 so that the role positions and input counts follow them.
int kel646(KelVariableSet *set) {
  KELVSET_SET(s, set);
  if (!(s->flags & KEL_VSET_ROLES_SAVED)) return DSUP_RAISE(316);
  for (int32_t v = 1; v <= s->variableCount; ++v) {
    KelVariableEntry *e = entry(s, v);
    // The result is not tested because kel687 returns 1 for an ordinary change of role.
    if (e->role != e->savedRole) kel687(s, v, e->savedRole);
  }
  // Clearing the flag allows the next save.
  s->flags &= static_cast<uint16_t>(~KEL_VSET_ROLES_SAVED);
  return 0;
}

// Gives the level table of the role-2 variable. No such variable and no table both return 0 with a
// null pointer, so callers must test the pointer and not just the result; out itself must not be
// null.
int kel_vars_target_levels(KelVariableSet *set, KelLevelTable **out) {
  *out = nullptr;
  int32_t v = -1;
  int rc = kel653(set, 2, &v);
  if (rc < 0) return DSUP_TRACE(rc);
  if (v <= 0) return 0;
  void *table = nullptr;
  rc = kel647(set, v, &table);
  if (rc < 0) return DSUP_TRACE(rc);
  *out = rc == 0 ? static_cast<KelLevelTable *>(table) : nullptr;
  return 0;
}
