// Level tables: the levels of a class variable in one capsule of a fixed length.  A fixed header,
// 61 bucket heads, parallel per-slot arrays and a text pool that fills from the capsule's end; every
// area is reached through an offset, so the capsule can be copied or moved whole.
#define DSUP_MODULE "kelvchr"
#include <bit>
#include <initializer_list>
#include <climits>
#include <cmath>
#include <cstring>

#include "kel/data/kelsort.h"
#include "kel/vars/kelvars.h"

namespace {

// Negative like the reserved level's key offset of -1, so code that reads or shifts text offsets
// needs one test, below 0, to skip slots without a text.
constexpr int64_t kNoText = INT32_MIN;         // text offset of a slot without a text
// Whether one of these arrays exists is read from the table's flags, so this marker is stored in
// the header but not used as an offset. Test the flag before calling freq, weight, weight_order or
// translation.
constexpr int64_t kAbsent = static_cast<int64_t>(0xFFE0000000000000ull);  // absent count or translation array
constexpr int64_t kHeaderBytes = 192;
// 61 heads of 4 bytes take 244 bytes; the 248 keeps what follows on an 8-byte boundary.
constexpr int64_t kBucketBytes = 248;

// Rounds up to a multiple of 8: 12 becomes 16, 16 stays 16.
int64_t round8(int64_t n) { return (n + 7) & ~static_cast<int64_t>(7); }

bool has(const KelLevelTable *t, uint32_t bit) { return (t->flags & bit) != 0; }

// Counts the 4-byte and 8-byte arrays a slot needs. The constant 2 is the chain and the key
// length, the constant 1 the key offset. Verbatim texts with counts give c4 = 2+1+1 = 4 and c8 =
// 1+1+2 = 4. The counts must agree with area_present and kAreaSize, or the size formulas promise
// slots that compute_layout cannot place.
void coefficients(uint32_t flags, int64_t *c4, int64_t *c8) {
  int ut = (flags & KEL_VCHR_UNFORMATTED_TEXT) ? 1 : 0;
  int vb = (flags & KEL_VCHR_VERBATIM) ? 1 : 0;
  int ct = (flags & KEL_VCHR_COUNTS) ? 1 : 0;
  int od = (flags & KEL_VCHR_ORDER) ? 1 : 0;
  int tr = (flags & KEL_VCHR_TRANSLATION) ? 1 : 0;
  int un = (flags & KEL_VCHR_UNFORMATTED_NUMBER) ? 1 : 0;
  *c4 = 2 + ut + vb + ct + 2 * od;
  *c8 = 1 + ut + vb + 2 * ct + tr + un;
}

// The per-slot arrays in memory order.
enum Area {
  // The order matters: compute_layout places the arrays in it and redimension relies on it to move
  // them without overwriting one another. A new array needs an entry in kAreaSize, area_present,
  // stored_offset and coefficients too.
  kKeyOff, kKeyLen, kVerbOff, kVerbLen, kCodeOfSlot, kSlotOfCode, kFreq, kWeight, kWeightOrder,
  kUnfOff, kUnfLen, kUnfNum, kTranslation, kAreas
};
constexpr int kAreaSize[kAreas] = {8, 4, 8, 4, 4, 4, 8, 8, 4, 8, 4, 8, 8};

// Offsets in bytes from the start of the capsule. The chain has a member of its own because it
// directly follows the buckets: its offset is the same for every slot count, so it is extended in
// place and not moved.
struct Layout {
  int64_t chain;
  int64_t area[kAreas];  // 0 when absent
  int64_t pool;
};

bool area_present(uint32_t flags, int a) {
  switch (a) {
    case kKeyOff: case kKeyLen: return true;
    case kVerbOff: case kVerbLen: return flags & KEL_VCHR_VERBATIM;
    case kCodeOfSlot: case kSlotOfCode: return flags & KEL_VCHR_ORDER;
    case kFreq: case kWeight: case kWeightOrder: return flags & KEL_VCHR_COUNTS;
    case kUnfOff: case kUnfLen: return flags & KEL_VCHR_UNFORMATTED_TEXT;
    case kUnfNum: return flags & KEL_VCHR_UNFORMATTED_NUMBER;
    case kTranslation: return flags & KEL_VCHR_TRANSLATION;
    default: return false;
  }
}

// Places the arrays one after another, each on an 8-byte boundary. With no optional array and n =
// 3 the chain starts at 192+248 = 440, the key offsets at 456, the key lengths at 480 and the pool
// at 496.
Layout compute_layout(uint32_t flags, int64_t n) {
  Layout l{};
  int64_t off = kHeaderBytes + kBucketBytes;
  l.chain = off;
  off += round8(4 * n);
  for (int a = 0; a < kAreas; ++a) {
    if (!area_present(flags, a)) continue;
    l.area[a] = off;
    off += kAreaSize[a] == 8 ? 8 * n : round8(4 * n);
  }
  l.pool = off;
  return l;
}

int64_t *stored_offset(KelLevelTable *t, int a) {
  switch (a) {
    case kKeyOff: return &t->keyOffsetOffset;
    case kKeyLen: return &t->keyLengthOffset;
    case kVerbOff: return &t->verbatimOffsetOffset;
    case kVerbLen: return &t->verbatimLengthOffset;
    case kCodeOfSlot: return &t->codeOfSlotOffset;
    case kSlotOfCode: return &t->slotOfCodeOffset;
    case kFreq: return &t->frequencyOffset;
    case kWeight: return &t->weightOffset;
    case kWeightOrder: return &t->weightOrderOffset;
    case kUnfOff: return &t->unformattedOffsetOffset;
    case kUnfLen: return &t->unformattedLengthOffset;
    case kUnfNum: return &t->unformattedNumberOffset;
    default: return &t->translationOffset;
  }
}

// Overwrites the offsets that the accessors below read, so the arrays must already stand at their
// new places, or be about to be filled for the first time. Bucket heads and chain links are slot
// numbers and stay right.
void store_layout(KelLevelTable *t, const Layout &l) {
  t->bucketOffset = kHeaderBytes;
  t->chainOffset = l.chain;
  for (int a = 0; a < kAreas; ++a) {
    bool marker = a == kFreq || a == kWeight || a == kWeightOrder || a == kTranslation;
    *stored_offset(t, a) = l.area[a] > 0 ? l.area[a] : (marker ? kAbsent : 0);
  }
  t->poolOffset = l.pool;
}

template <class T>
T *arr(KelLevelTable *t, int64_t off) {
  // The address is worked out anew from the stored offset at each call. A pointer kept from an
  // accessor goes stale once redimension moves the arrays, which entering a level can cause.
  return reinterpret_cast<T *>(reinterpret_cast<char *>(t) + off);
}
int32_t *buckets(KelLevelTable *t) { return arr<int32_t>(t, t->bucketOffset); }
int32_t *chain(KelLevelTable *t) { return arr<int32_t>(t, t->chainOffset); }
int64_t *key_off(KelLevelTable *t) { return arr<int64_t>(t, t->keyOffsetOffset); }
int32_t *key_len(KelLevelTable *t) { return arr<int32_t>(t, t->keyLengthOffset); }
int64_t *verb_off(KelLevelTable *t) { return arr<int64_t>(t, t->verbatimOffsetOffset); }
int32_t *verb_len(KelLevelTable *t) { return arr<int32_t>(t, t->verbatimLengthOffset); }
int64_t *unf_off(KelLevelTable *t) { return arr<int64_t>(t, t->unformattedOffsetOffset); }
int32_t *unf_len(KelLevelTable *t) { return arr<int32_t>(t, t->unformattedLengthOffset); }
double *unf_num(KelLevelTable *t) { return arr<double>(t, t->unformattedNumberOffset); }
int32_t *code_of_slot(KelLevelTable *t) { return arr<int32_t>(t, t->codeOfSlotOffset); }
int32_t *slot_of_code(KelLevelTable *t) { return arr<int32_t>(t, t->slotOfCodeOffset); }
int64_t *freq(KelLevelTable *t) { return arr<int64_t>(t, t->frequencyOffset); }
double *weight(KelLevelTable *t) { return arr<double>(t, t->weightOffset); }
int32_t *weight_order(KelLevelTable *t) { return arr<int32_t>(t, t->weightOrderOffset); }
double *translation(KelLevelTable *t) { return arr<double>(t, t->translationOffset); }
char *pool(KelLevelTable *t) { return arr<char>(t, t->poolOffset); }
// Free bytes lie between the start of the pool and the lowest text. They are shared with the
// arrays: one more slot takes its bytes from here.
int64_t pool_free(const KelLevelTable *t) { return t->poolSize - t->poolUsed; }

// Copies a text into the pool; its pool offset.
int64_t pool_put(KelLevelTable *t, const char *text, int32_t len) {
  // Texts are stacked downwards from the pool's end: with a pool of 100 bytes, 10 used and a text
  // of 5, the offset is 85. Room is not tested here; the caller must have compared pool_free with
  // the length. Bytes are not given back for a single text.
  int64_t off = t->poolSize - t->poolUsed - len;
  if (len > 0) std::memcpy(pool(t) + off, text, static_cast<size_t>(len));
  t->poolUsed += len;
  return off;
}

// The span of a text from its first to its last non-blank byte.
void span(const char *text, int32_t len, int32_t *start, int32_t *n) {
  // For a text of blanks alone first runs to len, giving a length of 0; callers turn that into a
  // single blank, so that a blank text is still a key.
  int32_t first = 0;
  while (first < len && text[first] == ' ') ++first;
  int32_t last = len;
  while (last > first && text[last - 1] == ' ') --last;
  *start = first;
  *n = last - first;
}

// The bucket of a key (kel_vchr_hash), inline for the lookups of this file.
inline int hash_char(int c) { return (c + 1) % 29; }
// Mixes the first, middle and last byte, so long texts cost no more than short ones, but texts
// that differ elsewhere share a bucket. For "A" (byte 65) each hash_char is 66 % 29 = 8, then
// (29*8+8) % 61 = 57 and (29*57+8) % 61 = 14. The bytes are read unsigned so that the bucket is
// not negative.
inline int key_hash(const char *key, int32_t len) {
  if (len < 1) return 0;
  const auto *k = reinterpret_cast<const unsigned char *>(key);
  const int a = hash_char(k[0]), b = hash_char(k[len - 1]), d = hash_char(k[len / 2]);
  return (29 * ((29 * a + b) % 61) + d) % 61;
}

// The key of a text by the table's rule.  Normalised keys are built in buf (32 bytes).
void form_key(const KelLevelTable *t, const char *text, int32_t len, char *buf, const char **key, int32_t *klen) {
  // A key length of 0 means that there was no text at all, which find and enter turn into an
  // error. A text of blanks instead gets the key " " of length 1.
  if (text == nullptr || len <= 0) {
    *key = text;
    *klen = 0;
    return;
  }
  // Without normalising, the key points into the caller's text and is no copy, so it holds only as
  // long as that text does.
  if (!has(t, KEL_VCHR_NORMALISE)) {
    int32_t start, n;
    span(text, len, &start, &n);
    if (n == 0) {
      *key = " ";
      *klen = 1;
    } else {
      *key = text + start;
      *klen = n;
    }
    return;
  }
  int32_t start = 0, n = 0;
  wzstjls(const_cast<char *>(text), len, 'n', &n, &start);
  // Normalised keys are cut to 32 bytes, the size of the callers' buffers. Two texts that differ
  // only after their first 32 bytes are therefore one level.
  if (n > 32) n = 32;
  if (n > 0) {
    std::memcpy(buf, text + start, static_cast<size_t>(n));
    wztxxlt(2, buf, buf, n);
  }
  while (n > 1 && buf[n - 1] == ' ') --n;
  if (n == 0) {
    buf[0] = ' ';
    n = 1;
  }
  *key = buf;
  *klen = n;
}

// The slot of a code: -323 for a code that is missing, negative or not below the level count.
int code_to_slot(KelLevelTable *t, double code, int32_t *slot) {
  // Written as a negated range test so that a NaN, which fails every comparison, is refused before
  // the cast to an integer. A fraction is dropped: 2.7 is taken as code 2.
  if (!(code >= 0 && code < static_cast<double>(t->levelCount)) || wzmis(code)) return -323;
  int32_t c = static_cast<int32_t>(code);
  *slot = has(t, KEL_VCHR_ORDER_IN_FORCE) ? slot_of_code(t)[c] : c;
  return 0;
}

// The inverse of code_to_slot. Without an order in force a level's code is simply its slot, the
// position in which it was entered.
double slot_to_code(KelLevelTable *t, int32_t s) {
  return has(t, KEL_VCHR_ORDER_IN_FORCE) ? static_cast<double>(code_of_slot(t)[s]) : static_cast<double>(s);
}

// Moves the slot arrays to the layout of layout_flags for n slots (the arrays of the current flags
// that the new layout also has).  Texts stay where they are.
int redimension(KelLevelTable *t, int32_t n, uint32_t layout_flags) {
  // The result 139 means fewer slots than entered levels, 379 that arrays and texts together would
  // not stay below the capsule's length. Both come before anything is changed, so the table is
  // still usable. The table's flags are not updated here: a caller that asks for another layout
  // sets them afterwards and fills the new arrays.
  if (n < t->levelCount) return 139;
  Layout nl = compute_layout(layout_flags, n);
  if (nl.pool + t->poolUsed >= static_cast<int64_t>(t->header.byte_length)) return 379;
  int64_t old_off[kAreas];
  bool common[kAreas];
  int direction = 0;
  for (int a = 0; a < kAreas; ++a) {
    common[a] = area_present(t->flags, a) && nl.area[a] > 0;
    old_off[a] = *stored_offset(t, a);
    // Arrays that exist on both sides must all move the same way. One moving up and another down
    // could not be handled by a single pass in one direction, so such a layout is refused while
    // nothing has moved yet.
    if (!common[a] || nl.area[a] == old_off[a]) continue;
    int d = nl.area[a] > old_off[a] ? 1 : -1;
    if (direction != 0 && d != direction) return DSUP_RAISE(387);
    direction = d;
  }
  bool growing = n > t->capacity;
  // When slots are added, the whole old capacity is carried over, including values in slots that
  // hold no level yet. When slots are taken away, only the slots of entered levels are sure to fit
  // in the new arrays.
  int64_t slots = growing ? t->capacity : t->levelCount;
  char *base = reinterpret_cast<char *>(t);
  // Going up, the last array moves first, and going down, the first one does, so that each lands
  // on space already vacated. The other order would overwrite an array not yet moved; memmove
  // covers the overlap of an array with itself.
  if (direction > 0) {
    for (int a = kAreas - 1; a >= 0; --a)
      if (common[a] && nl.area[a] != old_off[a])
        std::memmove(base + nl.area[a], base + old_off[a], static_cast<size_t>(slots * kAreaSize[a]));
  } else if (direction < 0) {
    for (int a = 0; a < kAreas; ++a)
      if (common[a] && nl.area[a] != old_off[a])
        std::memmove(base + nl.area[a], base + old_off[a], static_cast<size_t>(slots * kAreaSize[a]));
  }
  int64_t new_pool_size = static_cast<int64_t>(t->header.byte_length) - nl.pool;
  // The texts do not move but the start of the pool does, and text offsets count from that start.
  // If the arrays grow by 16 bytes, d is -16 and a text at pool offset 100 is found at 84 from
  // then on.
  int64_t d = new_pool_size - t->poolSize;
  uint32_t old_flags = t->flags;
  store_layout(t, nl);
  t->poolSize = new_pool_size;
  t->capacity = n;
  if (d != 0) {
    // The reserved missing level has no key text, only the offset -1, which must not be shifted
    // into something that looks like a real offset.
    int32_t first = (old_flags & KEL_VCHR_MISSING_LEVEL) ? 1 : 0;
    for (int32_t s = first; s < t->levelCount; ++s) key_off(t)[s] += d;
    bool verb = common[kVerbOff], unf = common[kUnfOff];
    for (int32_t s = 0; s < t->levelCount; ++s) {
      if (verb && verb_off(t)[s] >= 0) verb_off(t)[s] += d;
      if (unf && unf_off(t)[s] >= 0) unf_off(t)[s] += d;
    }
    // Slots beyond the entered levels may hold leftover bytes of other arrays or of the old pool,
    // so they are marked as having no text.
    for (int32_t s = t->levelCount; s < n; ++s) {
      if (verb) verb_off(t)[s] = kNoText;
      if (unf) unf_off(t)[s] = kNoText;
    }
  }
  return 0;
}

int enter(KelLevelTable *t, const char *text, int32_t len, double *code);

// Gives 0 when found, 1 when the text is not in the table and -388 when there is no text. Except
// on success the code is -1, so callers must look at the result before using it as an index.
int find(KelLevelTable *t, const char *text, int32_t len, double *code) {
  if (code) *code = -1.0;
  char buf[32];
  const char *key;
  int32_t klen;
  form_key(t, text, len, buf, &key, &klen);
  if (klen == 0) return -388;
  int b = key_hash(key, klen);
  for (int32_t s = buckets(t)[b]; s >= 0; s = chain(t)[s]) {
    // The lengths are compared first, as the stored keys have no terminator and a shorter key may
    // be the beginning of a longer one.
    if (key_len(t)[s] == klen && std::memcmp(pool(t) + key_off(t)[s], key, static_cast<size_t>(klen)) == 0) {
      if (code) *code = slot_to_code(t, s);
      return 0;
    }
  }
  return 1;
}

int find_or_enter(KelLevelTable *t, const char *text, int32_t len, double *code) {
  int rc = find(t, text, len, code);
  if (rc == 0) return 0;
  if (rc < 0) {
    DSUP_RAISE(-rc);
    return DSUP_TRACE(rc);
  }
  // 316 tells a text refused by a table closed to new levels from one that could not be stored for
  // lack of room (379).
  if (has(t, KEL_VCHR_NO_ENTER)) return 316;
  rc = enter(t, text, len, code);
  return rc > 3 ? rc : DSUP_TRACE(rc);
}

int enter(KelLevelTable *t, const char *text, int32_t len, double *code) {
  // A new slot would have no place in the order's two arrays, so levels can be entered only while
  // codes are slots. Nothing here checks whether the key is already present: find_or_enter looks
  // first, and a direct caller must do so too or the key gets a second slot.
  if (has(t, KEL_VCHR_ORDER_IN_FORCE)) return DSUP_RAISE(395);
  char buf[32];
  const char *key;
  int32_t klen;
  form_key(t, text, len, buf, &key, &klen);
  if (klen == 0) return DSUP_RAISE(388);
  // The verbatim text is the input without its outer blanks, taken apart from the key, so it keeps
  // the spelling that normalising changes.
  int32_t vstart = 0, vlen = 0;
  if (text != nullptr && len > 0) span(text, len, &vstart, &vlen);
  const char *verbatim = text + vstart;
  if (len > 0 && vlen == 0) {
    verbatim = " ";
    vlen = 1;
  }
  // With no slot left, the table grows by one, paid for from the free part of the pool. If that
  // room is missing, redimension's 379 goes back to the caller, who can enlarge the capsule with
  // kel628 and try again.
  if (t->levelCount == t->capacity) {
    if (t->levelCount > KEL_VCHR_MAX_LEVELS) {
      DSUP_RAISE(288);
      int32_t limit = KEL_VCHR_MAX_LEVELS;
      wrmksub(1, &limit, 4);
      return 288;
    }
    int rc = redimension(t, t->capacity + 1, t->flags);
    if (rc != 0) return rc;
  }
  // With no room for the key, one unused slot is given back to the pool. Another must remain for
  // the new level: with 3 levels and 4 slots the answer is 379, with 5 slots the capacity drops to
  // 4 and the key is tried once more.
  if (pool_free(t) < klen) {
    if (t->levelCount >= t->capacity - 1) return 379;
    int rc = redimension(t, t->capacity - 1, t->flags);
    if (rc == 379) return rc;
    if (rc != 0) return DSUP_TRACE(rc);
    if (pool_free(t) < klen) return 379;
  }
  // From here on the level exists. The steps that can move the arrays or refuse the key come
  // before this line, so the slot number and the key's room are settled.
  int32_t s = t->levelCount++;
  t->flags &= static_cast<uint16_t>(~KEL_VCHR_WEIGHT_ORDER_VALID);
  key_off(t)[s] = pool_put(t, key, klen);
  key_len(t)[s] = klen;
  if (klen > t->longestKey) t->longestKey = klen;
  int b = key_hash(key, klen);
  // The slot is linked in at the head of its bucket's chain, so the most recently entered key is
  // compared first. The old head must be saved in the chain before the bucket is overwritten.
  chain(t)[s] = buckets(t)[b];
  buckets(t)[b] = s;
  if (has(t, KEL_VCHR_UNFORMATTED_TEXT)) {
    unf_off(t)[s] = kNoText;
    unf_len(t)[s] = INT32_MIN;
  }
  if (has(t, KEL_VCHR_UNFORMATTED_NUMBER)) unf_num(t)[s] = dsup_missing();
  if (has(t, KEL_VCHR_COUNTS)) {
    freq(t)[s] = 0;
    weight(t)[s] = 0;
    weight_order(t)[s] = INT32_MIN;
  }
  if (code) *code = static_cast<double>(s);
  if (has(t, KEL_VCHR_VERBATIM)) {
    // The slot is marked as without a verbatim text before room is tested, so that text_ptr
    // reports a length of -1 for it and does not read leftover bytes when the text does not fit.
    verb_off(t)[s] = kNoText;
    verb_len(t)[s] = 0;
    if (pool_free(t) < vlen) return 379;
    verb_off(t)[s] = pool_put(t, verbatim, vlen);
    verb_len(t)[s] = vlen;
    if (vlen > t->longestVerbatim) t->longestVerbatim = vlen;
  }
  return 0;
}

// Copies without a terminator; the caller must use the length. A buflen of 0 only asks for the
// key's length. A result of 1 means either the missing level, given as one blank, or a key cut
// short: "ABCD" with a buflen of 2 gives "AB", length 2.
int copy_key(KelLevelTable *t, double code, int32_t buflen, char *buffer, int32_t *length) {
  int32_t s = 0;
  if (code_to_slot(t, code, &s) != 0) return DSUP_RAISE(323);
  if (has(t, KEL_VCHR_MISSING_LEVEL) && static_cast<int32_t>(code) == 0) {
    if (length) *length = 1;
    if (buflen > 0 && buffer != nullptr) buffer[0] = ' ';
    return 1;
  }
  int32_t klen = key_len(t)[s];
  if (buflen == 0) {
    if (length) *length = klen;
    return 0;
  }
  if (buffer == nullptr || buflen < 0) return DSUP_RAISE(323);
  const char *key = pool(t) + key_off(t)[s];
  if (klen > buflen) {
    std::memcpy(buffer, key, static_cast<size_t>(buflen));
    if (length) *length = buflen;
    return 1;
  }
  std::memcpy(buffer, key, static_cast<size_t>(klen));
  if (length) *length = klen;
  return 0;
}

// Text pointers: kind 2 the unformatted text, 3 the verbatim text, any other the key.
int text_ptr(KelLevelTable *t, double code, int kind, const char **text, int32_t *length) {
  // Asking for a kind of text that the table does not keep is an error, while a level that merely
  // has none gives 1. The length tells the two cases of 1 apart: 0 for the reserved missing level,
  // -1 for a level whose text was not stored.
  if (kind == 3 && !has(t, KEL_VCHR_VERBATIM)) return DSUP_RAISE(395);
  if (kind == 2 && !has(t, KEL_VCHR_UNFORMATTED_TEXT)) return DSUP_RAISE(395);
  int32_t s = 0;
  if (code_to_slot(t, code, &s) != 0) return DSUP_RAISE(323);
  if (has(t, KEL_VCHR_MISSING_LEVEL) && static_cast<int32_t>(code) == 0) {
    if (text) *text = nullptr;
    if (length) *length = 0;
    return 1;
  }
  int64_t off;
  int32_t len;
  if (kind == 3) {
    off = verb_off(t)[s];
    len = verb_len(t)[s];
  } else if (kind == 2) {
    off = unf_off(t)[s];
    len = unf_len(t)[s];
  } else {
    off = key_off(t)[s];
    len = key_len(t)[s];
  }
  if (off < 0) {
    if (text) *text = nullptr;
    if (length) *length = -1;
    return 1;
  }
  // The pointer leads into the table's own pool, without a terminator. It goes stale when the
  // table is resized or freed.
  if (text) *text = pool(t) + off;
  if (length) *length = len;
  return 0;
}

}  // namespace

// Declares t and leaves the calling function with error 390 when the pointer is not accepted as a
// level table. It holds a return statement and a declaration, so it fits only at the top level of
// a function returning int.
#define KELVCHR_TABLE(t, p)                 \
  KelLevelTable *t = kel_vchr_get_ptr(p);   \
  if (t == nullptr) return DSUP_RAISE(390)

KelLevelTable *kel_vchr_get_ptr(const void *p) {
  return static_cast<KelLevelTable *>(kel_capsule_get_ptr(p, KEL_VCHR_TAG, DSUP_MODULE, __LINE__));
}

int kel_vchr_hash_char(int c) { return hash_char(c); }

int kel_vchr_hash(const char *key, int32_t len) { return key_hash(key, len); }

int kel_vchr_get_size_coefficients(uint32_t flags, int64_t *fixed, int64_t *per_slot) {
  int64_t c4, c8;
  coefficients(flags, &c4, &c8);
  // The 4 bytes for each 4-byte array cover its rounding to a multiple of 8. With no optional
  // array fixed is 192+248+8+8 = 456 and a slot costs 16, so 3 slots ask for 504 bytes where
  // compute_layout uses 496.
  if (fixed) *fixed = kHeaderBytes + kBucketBytes + 8 + 4 * c4;
  if (per_slot) *per_slot = 4 * c4 + 8 * c8;
  return 0;
}

int kel600(int32_t n, int32_t flags, int32_t width, int64_t *out_bytes) {
  int64_t fixed, per;
  kel_vchr_get_size_coefficients(static_cast<uint32_t>(flags), &fixed, &per);
  // The width is the room for all texts of one level together: key, verbatim and unformatted. With
  // no optional array, 3 levels of width 8 need 456+48+24 = 528 bytes.
  if (out_bytes) *out_bytes = round8(fixed + static_cast<int64_t>(n) * per + static_cast<int64_t>(n) * width);
  return 0;
}

int kel_vchr_dimension(uint32_t flags, int64_t bytes, int32_t width, int32_t *capacity) {
  int64_t fixed, per;
  kel_vchr_get_size_coefficients(flags, &fixed, &per);
  int64_t p = per + width;
  // The reverse of kel600: 528 bytes at width 8 leave 72 after the fixed part, which is 3 slots of
  // 24. Failure is returned without being raised, so the caller must raise it.
  int64_t room = (bytes & ~static_cast<int64_t>(7)) - fixed;
  if (p < 1 || room < p) return -379;
  int64_t n = room / p;
  if (n > KEL_VCHR_MAX_LEVELS) n = KEL_VCHR_MAX_LEVELS;
  if (capacity) *capacity = static_cast<int32_t>(n);
  return 0;
}

int kel_vchr_dimension_d(uint32_t flags, int64_t bytes, double width, int64_t *capacity) {
  int64_t fixed, per;
  kel_vchr_get_size_coefficients(flags, &fixed, &per);
  // Takes a fractional width because the average text length of a filled table is seldom whole.
  // The negated test also refuses a NaN width, and the cap keeps the count within the 32-bit
  // integer that the resizing functions cast it to.
  double p = static_cast<double>(per) + width;
  if (!(p >= 1)) return DSUP_RAISE(387);
  double room = static_cast<double>(bytes) - static_cast<double>(fixed);
  if (room < p) return DSUP_RAISE(387);
  double n = std::floor(room / p);
  if (n > 2147483646.0) n = 2147483646.0;
  if (capacity) *capacity = static_cast<int64_t>(n);
  return 0;
}

int kel621(void *memory, int64_t bytes, int32_t flags, int32_t width) {
  if (memory == nullptr) return DSUP_RAISE(390);
  // The table keeps its flags in 16 bits, so higher bits are dropped before the layout is worked
  // out; the stored flags and the arrays then agree.
  uint32_t f = static_cast<uint32_t>(flags) & 0xFFFF;
  int32_t n = 0;
  if (bytes < kHeaderBytes || kel_vchr_dimension(f, bytes, width, &n) != 0) return DSUP_RAISE(379);
  // The caller provides the memory and must own at least this many bytes, as the whole block is
  // cleared and its end becomes the end of the pool.
  std::memset(memory, 0, static_cast<size_t>(bytes));
  kel901(memory, KEL_VCHR_TAG);
  auto *t = static_cast<KelLevelTable *>(memory);
  t->flags = static_cast<uint16_t>(f);
  t->header.byte_length = static_cast<uint64_t>(bytes);
  t->levelCount = 0;
  t->longestKey = 0;
  t->longestVerbatim = -32768;
  t->totalWeight = 0;
  t->capacity = n;
  store_layout(t, compute_layout(f, n));
  t->poolSize = bytes - t->poolOffset;
  t->poolUsed = 0;
  // Slot 0 is a valid slot, so the zeros left by memset would not end a chain; -1 does.
  for (int b = 0; b < KEL_VCHR_BUCKETS; ++b) buckets(t)[b] = -1;
  for (int32_t s = 0; s < n; ++s) {
    if (f & KEL_VCHR_COUNTS) {
      freq(t)[s] = 0;
      weight(t)[s] = 0;
      weight_order(t)[s] = INT32_MIN;
    }
    if (f & KEL_VCHR_ORDER) code_of_slot(t)[s] = slot_of_code(t)[s] = INT32_MIN;
    if (f & KEL_VCHR_TRANSLATION) translation(t)[s] = dsup_missing();
    if (f & KEL_VCHR_UNFORMATTED_TEXT) {
      unf_off(t)[s] = kNoText;
      unf_len(t)[s] = INT32_MIN;
    }
    if (f & KEL_VCHR_VERBATIM) verb_off(t)[s] = kNoText;
  }
  // The missing level takes slot and code 0 and is not linked into a bucket, so no text, not even
  // a blank one, is looked up as code 0. The first text entered gets code 1.
  if (f & KEL_VCHR_MISSING_LEVEL) {
    chain(t)[0] = -1;
    key_off(t)[0] = -1;
    key_len(t)[0] = 0;
    if (f & KEL_VCHR_UNFORMATTED_NUMBER) unf_num(t)[0] = dsup_missing();
    t->levelCount = 1;
  }
  return 0;
}

int kel_vchr_char_find(KelLevelTable *table, const char *text, int32_t len, double *code) {
  KELVCHR_TABLE(t, table);
  int rc = find(t, text, len, code);
  return rc < 0 ? DSUP_RAISE(-rc) : rc;
}

int kel_vchr_char_enter(KelLevelTable *table, const char *text, int32_t len, double *code) {
  KELVCHR_TABLE(t, table);
  return enter(t, text, len, code);
}

int kel_vchr_redimension(KelLevelTable *table, int32_t n) {
  KELVCHR_TABLE(t, table);
  return redimension(t, n, t->flags);
}


int kel613(KelLevelTable *table, const char *text, int32_t len, double *code) {
  return kel_vchr_char_find(table, text, len, code);
}

// Zeros make every place empty, as a kept text has a length of at least 1, and leave the memo tied
// to no table.
void kel_vchr_memo_clear(KelLevelMemo *memo) { std::memset(memo, 0, sizeof *memo); }

int kel_vchr_memo_find(KelLevelMemo *memo, KelLevelTable *table, const char *text, int32_t len, double *code) {
  const bool short_text = text != nullptr && len > 0 && len <= KEL_VCHR_MEMO_TEXT;
  uint64_t head = 0, tail = 0;
  KelLevelMemo::Entry *e = nullptr;
  if (short_text) {
    // The text's bytes, zero filled to 16, are the memo's key; its length tells "A" from "A\0".
    kel_vchr_memo_key(text, len, &head, &tail);
    // Two places for a key, side by side: texts that share one place do not take turns in it.
    const uint64_t i = kel_vchr_memo_place(head, tail, len);
    // The neighbour differs in the lowest bit only: place 6 pairs with 7, and 7 with 6.
    KelLevelMemo::Entry *e1 = &memo->entries[i], *e2 = &memo->entries[i ^ 1];
    // The memo recognises its table by address, flags and level count. A table freed and replaced
    // at the same address with equal flags and count would pass this test, so tables must stay in
    // place while a memo is in use.
    if (memo->table == table && memo->flags == table->flags && memo->levels == table->levelCount) {
      for (KelLevelMemo::Entry *k : {e1, e2}) {
        if (k->length == len && k->head == head && k->tail == tail) {
          if (code) *code = k->code;
          return 0;
        }
      }
      // Picks the place to fill if the table finds the text: the first if it is empty or both are
      // taken, otherwise the empty second one. When both are taken, the text in the first is
      // replaced.
      e = e1->length == 0 || e2->length != 0 ? e1 : e2;
    } else {
      e = e1;
    }
  }
  double found = -1.0;
  // The table decides every text the memo does not hold. Texts that are not found are not kept, so
  // they are looked up in the table each time.
  const int rc = kel613(table, text, len, &found);
  if (code) *code = found;
  // Codes under an order in force follow the order's array, which may change with the same flags:
  // they are not kept.
  if (rc != 0 || e == nullptr || has(table, KEL_VCHR_ORDER_IN_FORCE)) return rc;
  // The codes found hold while the table is the same block with the same flags and levels (a
  // level entered clears the memo).
  if (memo->table != table || memo->flags != table->flags || memo->levels != table->levelCount) {
    // Clearing must come before the new entry is written. Otherwise codes kept for another table
    // or state would pass as belonging to this one once its address, flags and count are stored.
    kel_vchr_memo_clear(memo);
    memo->table = table;
    memo->flags = table->flags;
    memo->levels = table->levelCount;
  }
  e->head = head;
  e->tail = tail;
  e->length = len;
  e->code = found;
  return 0;
}

int kel601(KelLevelTable *table, const char *text, int32_t len, double *code) {
  KELVCHR_TABLE(t, table);
  return find_or_enter(t, text, len, code);
}
int kel603(KelLevelTable *table, const char *text, int32_t len, double *code) { return kel601(table, text, len, code); }

int kel609(KelLevelTable *table, double code, int32_t buflen, char *buffer, int32_t *length) {
  KELVCHR_TABLE(t, table);
  return copy_key(t, code, buflen, buffer, length);
}
int kel611(KelLevelTable *table, double code, int32_t buflen, char *buffer, int32_t *length) {
  return kel609(table, code, buflen, buffer, length);
}

int kel610(KelLevelTable *table, double code, const char **text, int32_t *length) {
  KELVCHR_TABLE(t, table);
  return text_ptr(t, code, 1, text, length);
}
int kel612(KelLevelTable *table, double code, const char **text, int32_t *length) {
  return kel610(table, code, text, length);
}
int kel618(KelLevelTable *table, double code, const char **text, int32_t *length) {
  KELVCHR_TABLE(t, table);
  return text_ptr(t, code, 3, text, length);
}

int kel619(KelLevelTable *table, int32_t *level_count, double *total_weight, int32_t *longest_verbatim,
           int32_t *longest_key) {
  KELVCHR_TABLE(t, table);
  // The count includes the reserved missing level. The result is 1 when the longest verbatim text
  // is asked of a table that keeps none; the values are written all the same.
  if (level_count) *level_count = t->levelCount;
  if (total_weight) *total_weight = t->totalWeight;
  if (longest_verbatim) *longest_verbatim = t->longestVerbatim;
  if (longest_key) *longest_key = t->longestKey;
  return (longest_verbatim != nullptr && !has(t, KEL_VCHR_VERBATIM)) ? 1 : 0;
}

int kel615(KelLevelTable *table, int32_t *flags) {
  KELVCHR_TABLE(t, table);
  // Only the low 12 bits are given out; a flag above them cannot be seen through this call.
  if (flags) *flags = t->flags & 0xFFF;
  return 0;
}

int kel620(KelLevelTable *table) {
  KELVCHR_TABLE(t, table);
  t->flags |= KEL_VCHR_FINAL;
  return 0;
}

int kel_vchr_increase_buffer_idx(KelLevelTable *table, int64_t d) {
  KELVCHR_TABLE(t, table);
  // Adjusts offsets only and moves no bytes. It belongs with a change of the pool's size in which
  // the texts are moved to the new end, as in kel628 and kel627; used alone it would leave the
  // offsets pointing at the wrong bytes.
  for (int32_t s = 0; s < t->levelCount; ++s) {
    if (key_off(t)[s] >= 0) key_off(t)[s] += d;
    if (has(t, KEL_VCHR_VERBATIM) && verb_off(t)[s] >= 0) verb_off(t)[s] += d;
    if (has(t, KEL_VCHR_UNFORMATTED_TEXT) && unf_off(t)[s] >= 0) unf_off(t)[s] += d;
  }
  return 0;
}

int kel_vchr_code_sub(KelLevelTable *table, const char *text, int32_t len, int strip, int enter_new, double *code) {
  KELVCHR_TABLE(t, table);
  if (strip && text != nullptr && len > 0) {
    int32_t start, n;
    span(text, len, &start, &n);
    if (n == 0) {
      text = " ";
      len = 1;
    } else {
      text += start;
      len = n;
    }
  }
  // Without entering, a text not in the table gives 1 and code -1. With entering, the same text
  // becomes a level, or gives 316 if the table is closed to new ones.
  if (!enter_new) {
    int rc = find(t, text, len, code);
    return rc < 0 ? DSUP_RAISE(-rc) : rc;
  }
  return find_or_enter(t, text, len, code);
}

int kel_vchr_decode_sub(KelLevelTable *table, double code, int32_t buflen, char *buffer, int32_t *length) {
  return kel609(table, code, buflen, buffer, length);
}

int kel_vchr_decode_ptr_sub(KelLevelTable *table, double code, int kind, const char **text, int32_t *length) {
  KELVCHR_TABLE(t, table);
  return text_ptr(t, code, kind == 2 || kind == 3 ? kind : 1, text, length);
}

// ----- resizing -----------------------------------------------------------------------------------

namespace {

double average_text(const KelLevelTable *t) {
  // The reserved level has no text and is left out. The pool holds keys, verbatim and unformatted
  // texts alike, so 30 bytes used by 4 levels, one of them reserved, average 10 per level.
  int32_t real = t->levelCount - ((t->flags & KEL_VCHR_MISSING_LEVEL) ? 1 : 0);
  if (real <= 0 || t->poolUsed <= 0) return 0;
  return static_cast<double>(t->poolUsed) / real;
}

double resize_width(const KelLevelTable *t, double w) {
  // A width of 0 asks the table itself: its average text length, or 16 when it has no texts to
  // measure.
  if (w < 0.000001) {
    if (t->levelCount > 0) {
      w = average_text(t);
      if (w < 0.000001) w = 0;
    }
    if (w < 0.000001) w = 16;
  }
  return w;
}

}  // namespace

int kel904(KelLevelTable *table, double *average) {
  KELVCHR_TABLE(t, table);
  double a = average_text(t);
  if (a < 0.000001) {
    if (average) *average = 0;
    return 1;
  }
  if (average) *average = a;
  return 0;
}

int kel626(KelLevelTable *table, int64_t *byte_length, int64_t *bytes_needed, int32_t *width, int32_t *longest) {
  KELVCHR_TABLE(t, table);
  double w = average_text(t);
  if (w < 0.000001) w = 16;
  if (w > 2147483647.0) return DSUP_RAISE(387);
  int32_t wi = static_cast<int32_t>(std::ceil(w));
  int32_t longest_key = 0, longest_unf = 0;
  for (int32_t s = 0; s < t->levelCount; ++s) {
    if (key_off(t)[s] >= 0 && key_len(t)[s] > longest_key) longest_key = key_len(t)[s];
    if (has(t, KEL_VCHR_UNFORMATTED_TEXT) && unf_off(t)[s] >= 0 && unf_len(t)[s] > longest_unf)
      longest_unf = unf_len(t)[s];
  }
  if (byte_length) *byte_length = static_cast<int64_t>(t->header.byte_length);
  if (width) *width = wi;
  // The sum of the longest key and the longest unformatted text, which may belong to different
  // levels; it bounds what these two take for any one level.
  if (longest) *longest = longest_key + longest_unf;
  // The size at which the present levels fit at the average width, with no spare slots. The width
  // is rounded up so that the texts do not fall short.
  if (bytes_needed) kel600(t->levelCount, t->flags, wi, bytes_needed);
  return 0;
}

int kel628(KelLevelTable *table, int64_t new_length, double width) {
  KELVCHR_TABLE(t, table);
  int64_t old_length = static_cast<int64_t>(t->header.byte_length);
  // The block itself must already be new_length bytes long: nothing is allocated here, and the
  // texts are moved to the new end at once.
  if (new_length <= old_length) return DSUP_RAISE(388);
  int64_t n = 0;
  int rc = kel_vchr_dimension_d(t->flags, new_length, resize_width(t, width), &n);
  if (rc != 0) return DSUP_TRACE(rc);
  char *base = reinterpret_cast<char *>(t);
  if (t->poolUsed > 0)
    std::memmove(base + new_length - t->poolUsed, base + old_length - t->poolUsed, static_cast<size_t>(t->poolUsed));
  // The texts moved by the full difference in length, and the pool grew by the same amount while
  // its start stayed. The offsets, the capsule's length and the pool size must be brought up to
  // date before redimension, which reads them all.
  int64_t d = (new_length - t->poolOffset) - t->poolSize;
  kel_vchr_increase_buffer_idx(t, d);
  t->header.byte_length = static_cast<uint64_t>(new_length);
  t->poolSize = new_length - t->poolOffset;
  rc = redimension(t, static_cast<int32_t>(n), t->flags);
  // At the given width the new length may allow fewer slots than there are levels. The old slots
  // then stay, and the added bytes all serve as pool.
  if (rc == 139) return 0;
  if (rc != 0) return rc > 3 ? rc : DSUP_TRACE(rc);
  return 0;
}

int kel627(KelLevelTable *table, int64_t new_length, double width) {
  KELVCHR_TABLE(t, table);
  int64_t old_length = static_cast<int64_t>(t->header.byte_length);
  if (new_length >= old_length) return DSUP_RAISE(388);
  int64_t n = 0;
  int rc = kel_vchr_dimension_d(t->flags, new_length, resize_width(t, width), &n);
  if (rc != 0) return DSUP_TRACE(rc);
  // The new length must hold the levels and, beyond the arrays, every text already stored.
  if (n < t->levelCount || compute_layout(t->flags, n).pool + t->poolUsed > new_length) {
    int32_t values[2] = {static_cast<int32_t>(n), t->levelCount};
    DSUP_RAISE(410);
    wrmksub(2, &values[0], 4, &values[1], 4);
    return -410;
  }
  // The reverse of kel628's order: the arrays shrink first while the texts are still at the old
  // end, and then the texts move down behind them. Moving the texts first could overwrite arrays
  // still standing at their old, higher places.
  rc = redimension(t, static_cast<int32_t>(n), t->flags);
  if (rc != 0) return DSUP_TRACE(rc);
  char *base = reinterpret_cast<char *>(t);
  if (t->poolUsed > 0)
    std::memmove(base + new_length - t->poolUsed, base + old_length - t->poolUsed, static_cast<size_t>(t->poolUsed));
  // Here d is normally negative. The header keeps the old length until the texts have moved, since
  // redimension works out the pool from it; the caller can give up the bytes past new_length only
  // after this returns.
  int64_t d = (new_length - t->poolOffset) - t->poolSize;
  kel_vchr_increase_buffer_idx(t, d);
  t->header.byte_length = static_cast<uint64_t>(new_length);
  t->poolSize = new_length - t->poolOffset;
  return 0;
}

// ----- counts and weights -------------------------------------------------------------------------

int kel604(KelLevelTable *table, double code, double w) {
  KELVCHR_TABLE(t, table);
  return kel_vchr_count_add(t, code, w);
}

int kel_vchr_count_add(KelLevelTable *t, double code, double w) {
  // Takes a pointer that has already been checked, which spares kel604's test for callers that
  // count row by row. The frequency goes up by one whatever the weight is.
  if (!has(t, KEL_VCHR_COUNTS)) return DSUP_RAISE(395);
  int32_t s = 0;
  if (code_to_slot(t, code, &s) != 0) return DSUP_RAISE(323);
  ++freq(t)[s];
  weight(t)[s] += w;
  // The kept weight order no longer fits the changed weights; kel607 sorts again when it is next
  // asked for the order.
  t->flags &= static_cast<uint16_t>(~KEL_VCHR_WEIGHT_ORDER_VALID);
  t->totalWeight += w;
  return 0;
}

int kel602(KelLevelTable *table, double w, double *code) {
  KELVCHR_TABLE(t, table);
  if (!has(t, KEL_VCHR_MISSING_LEVEL)) return 1;
  if (code) *code = 0;
  // A row with a weight of 0 or less still gets code 0 but is not counted. A table without a
  // reserved level gives 1 and leaves the code untouched.
  if (has(t, KEL_VCHR_COUNTS) && w > 0) {
    weight(t)[0] += w;
    ++freq(t)[0];
  }
  return 0;
}

int kel605(KelLevelTable *table) {
  KELVCHR_TABLE(t, table);
  if (!has(t, KEL_VCHR_COUNTS)) return DSUP_RAISE(395);
  // Runs over the whole capacity and not just the entered levels, so slots filled later start from
  // the same state. The levels and their texts stay.
  for (int32_t s = 0; s < t->capacity; ++s) {
    freq(t)[s] = 0;
    weight(t)[s] = 0;
    weight_order(t)[s] = INT32_MIN;
  }
  t->totalWeight = 0;
  t->flags &= static_cast<uint16_t>(~KEL_VCHR_WEIGHT_ORDER_VALID);
  return 0;
}

int kel606(KelLevelTable *table, double code, int64_t *frequency, double *w) {
  KELVCHR_TABLE(t, table);
  if (!has(t, KEL_VCHR_COUNTS)) return DSUP_RAISE(395);
  int32_t s = 0;
  if (code_to_slot(t, code, &s) != 0) return DSUP_RAISE(323);
  if (frequency) *frequency = freq(t)[s];
  if (w) *w = weight(t)[s];
  return 0;
}

int kel607(KelLevelTable *table, int32_t *capacity, int32_t *level_count, int64_t **frequencies, double **weights,
           int32_t **order) {
  KELVCHR_TABLE(t, table);
  if (!has(t, KEL_VCHR_COUNTS)) return DSUP_RAISE(395);
  if (capacity) *capacity = t->capacity;
  if (level_count) *level_count = t->levelCount;
  // The arrays are the table's own and are indexed by slot, not by code. They may be used until
  // the table is resized or a level is entered.
  if (frequencies) *frequencies = freq(t);
  if (weights) *weights = weight(t);
  if (order == nullptr) return 0;
  if (!has(t, KEL_VCHR_WEIGHT_ORDER_VALID)) {
    int32_t n = t->levelCount;
    if (n == 0) return DSUP_RAISE(388);
    int64_t bytes = 8LL * n;
    auto *scratch = static_cast<double *>(vmalcp_handler(v_global_gcb_anchor->proc_pool, bytes, VEK_PROC_POOL_FLAGS));
    if (scratch == nullptr) return DSUP_NOMEM(bytes);
    int32_t *wo = weight_order(t);
    for (int32_t s = 0; s < n; ++s) {
      // The weights are negated so that an ascending sort puts the heaviest level first: weights
      // 2, 9, 5 become -2, -9, -5 and the order is slots 1, 2, 0.
      scratch[s] = -weight(t)[s];
      wo[s] = s;
    }
    int rc = kel801(n, scratch, nullptr, nullptr, wo);
    // The scratch is freed before the sort's result is looked at, so a failed sort does not leak
    // it. The order is marked valid only on success, so a failure means sorting again next time.
    vmfree_handler(v_global_gcb_anchor->proc_pool, scratch, -1, 4);
    if (rc != 0) return DSUP_TRACE(rc);
    t->flags |= KEL_VCHR_WEIGHT_ORDER_VALID;
  }
  *order = weight_order(t);
  return 0;
}

int kel608(KelLevelTable *table, int32_t *flag) {
  KELVCHR_TABLE(t, table);
  if (has(t, KEL_VCHR_COUNTS)) {
    for (int32_t s = 0; s < t->levelCount; ++s) {
      if (weight(t)[s] > 0) {
        if (flag) *flag = 1;
        return 1;
      }
    }
  }
  if (flag) *flag = 0;
  return 0;
}

// ----- unformatted and translation values ---------------------------------------------------------

int kel617(KelLevelTable *table, int32_t *capacity, double **numbers) {
  KELVCHR_TABLE(t, table);
  if (!has(t, KEL_VCHR_UNFORMATTED_NUMBER)) return DSUP_RAISE(395);
  if (capacity) *capacity = t->capacity;
  // The caller gets the array itself and can write the numbers through it, one per slot; levels
  // without a number hold the missing value.
  if (numbers) *numbers = unf_num(t);
  return 0;
}

int kel623(KelLevelTable *table, double code, const char *text, int32_t len) {
  KELVCHR_TABLE(t, table);
  if (!has(t, KEL_VCHR_UNFORMATTED_TEXT)) return DSUP_RAISE(395);
  int32_t s = 0;
  if (text == nullptr || len <= 0 || code_to_slot(t, code, &s) != 0) return DSUP_RAISE(323);
  // The first text of a level takes room in the pool. Later ones may only replace it byte for byte
  // at the same length, as the pool cannot resize a text in the middle: "12" can become "15" but
  // not "150". A replacement gives 1.
  if (unf_off(t)[s] < 0) {
    if (pool_free(t) < len) return 379;
    unf_off(t)[s] = pool_put(t, text, len);
    unf_len(t)[s] = len;
    return 0;
  }
  if (unf_len(t)[s] != len) return DSUP_RAISE(394);
  std::memcpy(pool(t) + unf_off(t)[s], text, static_cast<size_t>(len));
  return 1;
}

int kel614(KelLevelTable *table, double code, const char **text, int32_t *length) {
  KELVCHR_TABLE(t, table);
  return text_ptr(t, code, 2, text, length);
}

int kel903(KelLevelTable *table, int32_t flags, int32_t width, int32_t n) {
  KELVCHR_TABLE(t, table);
  if (has(t, KEL_VCHR_UNFORMATTED_TEXT)) return 0;
  (void)flags;  // the layout keeps the table's own arrays; only the unformatted kind changes
  // A table keeps either unformatted numbers or unformatted texts, so gaining the texts drops the
  // numbers, and their values are lost. A positive n sets the slot count; otherwise it follows
  // from the width and the capsule's length.
  uint32_t layout = (t->flags | KEL_VCHR_UNFORMATTED_TEXT) & ~static_cast<uint32_t>(KEL_VCHR_UNFORMATTED_NUMBER);
  int32_t capacity = n;
  if (n > 0) {
    if (n < t->levelCount) return DSUP_RAISE(392);
  } else if (kel_vchr_dimension(layout, static_cast<int64_t>(t->header.byte_length), width, &capacity) != 0) {
    return DSUP_RAISE(379);
  }
  int rc = redimension(t, capacity, layout);
  if (rc != 0) return rc > 3 ? rc : DSUP_TRACE(rc);
  t->unformattedNumberOffset = 0;
  // The flags change only after redimension, which reads the old ones to know which arrays exist.
  // The new arrays then hold whatever bytes were there before and must be filled for the whole
  // capacity.
  t->flags = static_cast<uint16_t>(layout);
  for (int32_t s = 0; s < t->capacity; ++s) {
    unf_off(t)[s] = kNoText;
    unf_len(t)[s] = INT32_MIN;
  }
  return 0;
}

int kel599(KelLevelTable *table, int32_t n) {
  KELVCHR_TABLE(t, table);
  if (has(t, KEL_VCHR_TRANSLATION)) return 0;
  int rc = redimension(t, n, t->flags | KEL_VCHR_TRANSLATION);
  if (rc != 0) return rc > 3 ? rc : DSUP_TRACE(rc);
  // Set only after redimension has made the room, as until then the table's flags must describe
  // the arrays that are really there.
  t->flags |= KEL_VCHR_TRANSLATION;
  for (int32_t s = 0; s < t->capacity; ++s) translation(t)[s] = dsup_missing();
  return 0;
}

int kel616(KelLevelTable *table, int32_t *capacity, double **values) {
  KELVCHR_TABLE(t, table);
  if (!has(t, KEL_VCHR_TRANSLATION)) return DSUP_RAISE(395);
  if (capacity) *capacity = t->capacity;
  if (values) *values = translation(t);
  return 0;
}

int kel622(KelLevelTable *table, double outside_number, double *value) {
  KELVCHR_TABLE(t, table);
  if (!has(t, KEL_VCHR_TRANSLATION)) return DSUP_RAISE(395);
  // The index is the outside number itself, not a level code, so the bound is the capacity and not
  // the level count. Outside number 3 reads element 3, which is the missing value if nothing was
  // stored for it.
  if (!(outside_number >= 0 && outside_number < static_cast<double>(t->capacity)) || wzmis(outside_number))
    return DSUP_RAISE(323);
  if (value) *value = translation(t)[static_cast<int32_t>(outside_number)];
  return 0;
}

// ----- level order --------------------------------------------------------------------------------

int kel624(KelLevelTable *table, int32_t n, const int32_t *codes) {
  KELVCHR_TABLE(t, table);
  (void)n;  // the codes of every entered level are read
  if (!has(t, KEL_VCHR_ORDER)) return DSUP_RAISE(395);
  int32_t count = t->levelCount;
  bool reserved = has(t, KEL_VCHR_MISSING_LEVEL);
  if (count > 0 && codes == nullptr) return DSUP_RAISE(323);
  // The codes must be a permutation of the level numbers (the reserved level keeping 0): a code
  // outside them would index past the slot-of-code array.
  if (count > 0) {
    auto *seen = static_cast<unsigned char *>(vmalcp_handler(v_global_gcb_anchor->proc_pool, count, VEK_PROC_POOL_FLAGS));
    if (seen == nullptr) return DSUP_NOMEM(count);
    std::memset(seen, 0, static_cast<size_t>(count));
    bool ok = true;
    // Code 0 is marked as taken, so no other level can claim it; what the caller passes in
    // codes[0] is not read when there is a reserved level.
    if (reserved) seen[0] = 1;
    for (int32_t i = reserved ? 1 : 0; i < count && ok; ++i) {
      int32_t c = codes[i];
      if (c < 0 || c >= count || seen[c]) ok = false;
      else seen[c] = 1;
    }
    vmfree_handler(v_global_gcb_anchor->proc_pool, seen, -1, 4);
    if (!ok) return DSUP_RAISE(323);
  }
  // Each slot i gets the code codes[i], and the second array is the inverse. With a reserved level
  // and codes 0, 3, 1, 2 the slots by code are 0, 2, 3, 1: code 1 now means the level entered in
  // slot 2. Codes handed out before this call no longer match.
  for (int32_t i = 0; i < count; ++i) code_of_slot(t)[i] = (reserved && i == 0) ? 0 : codes[i];
  for (int32_t i = 0; i < count; ++i) slot_of_code(t)[code_of_slot(t)[i]] = i;
  t->flags |= KEL_VCHR_ORDER_IN_FORCE;
  return 0;
}

int kel625(KelLevelTable *table) {
  KELVCHR_TABLE(t, table);
  if (!has(t, KEL_VCHR_ORDER)) return DSUP_RAISE(395);
  // Puts the order of entry in force as an explicit order: codes keep their values, but enter
  // refuses new levels from now on.
  for (int32_t i = 0; i < t->levelCount; ++i) code_of_slot(t)[i] = slot_of_code(t)[i] = i;
  t->flags |= KEL_VCHR_ORDER_IN_FORCE;
  return 0;
}

int kel629(KelLevelTable *table) {
  KELVCHR_TABLE(t, table);
  // Codes are slots again and levels can be entered. The order's arrays keep their contents but
  // are not consulted while the flag is off.
  t->flags &= static_cast<uint16_t>(~KEL_VCHR_ORDER_IN_FORCE);
  return 0;
}

int kel596(KelLevelTable *table) {
  KELVCHR_TABLE(t, table);
  // Freezing affects kel597 and kel598, which then treat codes as slots already. Lookups and
  // decoding go on using the order in force.
  if (has(t, KEL_VCHR_ORDER_IN_FORCE)) t->flags |= KEL_VCHR_ORDER_FROZEN;
  return 0;
}

int kel597(KelLevelTable *table, int32_t code, int32_t *slot) {
  KELVCHR_TABLE(t, table);
  if (has(t, KEL_VCHR_ORDER_IN_FORCE) && !has(t, KEL_VCHR_ORDER_FROZEN)) {
    if (code < 0 || code >= t->levelCount) return DSUP_RAISE(323);
    if (slot) *slot = slot_of_code(t)[code];
    return 0;
  }
  // With no order in force, or a frozen one, the code comes back as it is, without a range test.
  if (slot) *slot = code;
  return 0;
}

int kel598(KelLevelTable *table, int32_t n, void *items) {
  KELVCHR_TABLE(t, table);
  // Nothing to move counts as success. Otherwise items given in code order are rearranged in place
  // into slot order, the item of code c going to slot soc[c].
  if (!has(t, KEL_VCHR_ORDER_IN_FORCE) || has(t, KEL_VCHR_ORDER_FROZEN) || n <= 0) return 0;
  int32_t *soc = slot_of_code(t);
  // Every item must land inside the n given: codes 0..n-1 must map onto slots 0..n-1.
  if (n > t->levelCount || items == nullptr) return DSUP_RAISE(323);
  // The whole range is tested before the first move, so an error leaves the items and the table
  // untouched. An order that maps one of the first n codes beyond slot n-1 is refused.
  for (int32_t c = 0; c < n; ++c)
    if (soc[c] < 0 || soc[c] >= n) return DSUP_RAISE(323);
  // The items are moved as plain 8-byte units, whatever they hold.
  auto *it = static_cast<uint64_t *>(items);
  for (int32_t i = 0; i < n; ++i) {
    if (soc[i] < 0) continue;
    if (soc[i] == i) {
      // A handled code is marked by flipping all bits of its slot number, which makes it negative.
      // Plain negation would not mark slot 0, while ~0 is -1. Until the last loop undoes this,
      // nothing else may look up codes in this table.
      soc[i] = ~i;
      continue;
    }
    uint64_t carry = it[i];
    int32_t c = i;
    // Follows one cycle, dropping the carried item and picking up the one it displaces. With soc
    // 0, 2, 3, 1 and items a, b, c, d: b goes to 2, c to 3, d to 1, where the cycle closes, giving
    // a, d, b, c.
    for (;;) {
      int32_t target = soc[c];
      soc[c] = ~target;
      if (soc[target] < 0) {
        it[target] = carry;
        break;
      }
      uint64_t displaced = it[target];
      it[target] = carry;
      carry = displaced;
      c = target;
    }
  }
  // The first n codes map onto the first n slots, so every one was visited and marked exactly
  // once; flipping the bits again restores the order.
  for (int32_t i = 0; i < n; ++i) soc[i] = ~soc[i];
  return 0;
}
