// The variable coder: numbers the distinct values of a numeric variable in order of first
// appearance while keeping the values in ascending order for binary search.
#define DSUP_MODULE "kelvcod"
#include <cfloat>
#include <cstring>

#include "kel/data/kelsort.h"
#include "kel/vars/kelvars.h"

namespace {

// Rounded up to a multiple of 8 so that the double arrays placed behind the header start at an
// aligned offset.
constexpr int64_t kFixed = (sizeof(KelVariableCoder) + 7) & ~static_cast<size_t>(7);

int arrays_of(int32_t options) { return (options & KEL_VCOD_WEIGHTS) ? 3 : 2; }

// Whole slots that fit behind the header, where a slot takes one double in each array. With 100
// bytes behind the header, two arrays give 100/2/8 = 6 slots and three give 100/3/8 = 4. The
// ceiling of 32767 is there because the capacity is stored as an int16_t.
int32_t capacity_for(int32_t options, int64_t bytes) {
  if (bytes < kFixed) return 0;
  int64_t cap = ((bytes - kFixed) / arrays_of(options)) / 8;
  return cap > 32767 ? 32767 : static_cast<int32_t>(cap);
}

// The arrays are found by offsets from the start of the block, not by pointers, so they are still
// found after the block is copied to another address. The sums offset is -1 without
// KEL_VCOD_WEIGHTS, so sums() may only be used when weighted() holds.
double *codes(KelVariableCoder *c) { return reinterpret_cast<double *>(reinterpret_cast<char *>(c) + c->codesOffset); }
double *sums(KelVariableCoder *c) { return reinterpret_cast<double *>(reinterpret_cast<char *>(c) + c->sumsOffset); }
double *values(KelVariableCoder *c) { return reinterpret_cast<double *>(reinterpret_cast<char *>(c) + c->valuesOffset); }
bool weighted(const KelVariableCoder *c) { return (c->options & KEL_VCOD_WEIGHTS) != 0; }

// Offsets of the three arrays for a capacity.
void layout(int32_t options, int32_t cap, int64_t *codes_off, int64_t *sums_off, int64_t *values_off) {
  *codes_off = kFixed;
  int64_t off = kFixed + 8LL * cap;
  if (options & KEL_VCOD_WEIGHTS) {
    *sums_off = off;
    off += 8LL * cap;
  } else {
    *sums_off = -1;
  }
  *values_off = off;
}

// Moves the arrays to the layout of a new capacity, keeping the entered positions.
void relayout(KelVariableCoder *c, int32_t cap) {
  // The new capacity must be at least the count, which the callers see to; nothing is checked
  // here. The codes follow the header directly and so stay where they are at any capacity.
  int64_t co, so, vo;
  layout(c->options, cap, &co, &so, &vo);
  char *base = reinterpret_cast<char *>(c);
  size_t bytes = static_cast<size_t>(c->count) * 8;
  // The order matters because a new place can overlap another array's old one. Going from 4 slots
  // to 6 with weights, the sums move from 32 to 48 bytes behind the header and the values from 64
  // to 96; moving the sums first would overwrite values not yet moved. Shrinking reverses the
  // danger, hence the reverse order below.
  if (cap > c->capacity) {  // arrays move up: the last first
    std::memmove(base + vo, base + c->valuesOffset, bytes);
    if (weighted(c)) std::memmove(base + so, base + c->sumsOffset, bytes);
  } else {
    if (weighted(c)) std::memmove(base + so, base + c->sumsOffset, bytes);
    std::memmove(base + vo, base + c->valuesOffset, bytes);
  }
  c->codesOffset = co;
  c->sumsOffset = so;
  c->valuesOffset = vo;
  c->capacity = static_cast<int16_t>(cap);
}

}  // namespace

// Declares c in the calling function and returns from that function when the pointer is refused,
// so it has to stand as a statement of its own, not as the body of an if.
#define KELVCOD_CODER(c, p)                    \
  KelVariableCoder *c = kel_vcod_get_ptr(p);   \
  if (c == nullptr) return DSUP_RAISE(390)

KelVariableCoder *kel_vcod_get_ptr(const void *p) {
  return static_cast<KelVariableCoder *>(kel_capsule_get_ptr(p, KEL_VCOD_TAG, DSUP_MODULE, __LINE__));
}

int kel040(int32_t n, int32_t options, int64_t *out_bytes) {
  if (out_bytes) *out_bytes = kFixed + arrays_of(options) * 8LL * n;
  return 0;
}

int kel_vcod_dimension(int32_t options, int64_t bytes, int32_t *capacity) {
  if (capacity) *capacity = capacity_for(options, bytes);
  return 0;
}

int kel048(void *block, int64_t bytes, int32_t options) {
  if (block == nullptr) return DSUP_RAISE(390);
  int32_t cap = capacity_for(options, bytes);
  // Position 0 is taken at once when missing values have a code, so that option needs at least one
  // slot. Without it a capacity of 0 is accepted, and the first entry then returns 379.
  if (bytes < kFixed || ((options & KEL_VCOD_MISSING_CODE) && cap < 1)) return DSUP_RAISE(379);
  std::memset(block, 0, sizeof(KelVariableCoder));
  kel901(block, KEL_VCOD_TAG);
  auto *c = static_cast<KelVariableCoder *>(block);
  c->header.byte_length = static_cast<uint64_t>(bytes);
  c->options = static_cast<uint16_t>(options);
  c->count = 0;
  c->totalWeight = 0;
  c->capacity = static_cast<int16_t>(cap);
  layout(options, cap, &c->codesOffset, &c->sumsOffset, &c->valuesOffset);
  if (options & KEL_VCOD_MISSING_CODE) {
    // The missing code holds position 0 with the lowest finite double, which keeps the values
    // ascending. Searches start at position 1, so a real value never matches this entry.
    values(c)[0] = -DBL_MAX;
    codes(c)[0] = 0;
    if (weighted(c)) sums(c)[0] = 0;
    c->count = 1;
  }
  return 0;
}

int kel052(KelVariableCoder *coder, int64_t *byte_length, int64_t *bytes_needed) {
  KELVCOD_CODER(c, coder);
  if (byte_length) *byte_length = static_cast<int64_t>(c->header.byte_length);
  // Room for the present entries only, without spare slots; kel053 can trim to this length if it
  // is below the current one.
  if (bytes_needed) *bytes_needed = kFixed + arrays_of(c->options) * 8LL * c->count;
  return 0;
}

// Looks x up and, unless find_only is set, enters it or adds w to its sum. A value not found gives
// 1, a new value in a frozen coder 316, and a full coder 379; these are returned directly, without
// DSUP_RAISE, and leave *code untouched.
int kel_vcod_do_code(KelVariableCoder *coder, double x, double w, double *code, int find_only) {
  KELVCOD_CODER(c, coder);
  const bool miss_code = (c->options & KEL_VCOD_MISSING_CODE) != 0;
  const bool frozen = (c->options & KEL_VCOD_FROZEN) != 0;
  if (wzmis(x)) {
    if (!miss_code) {
      // Without a missing code the missing value itself is handed back as the code, and its weight
      // is not counted.
      if (code) *code = x;
      return 0;
    }
    if (code) *code = 0;
    if (!find_only) {
      if (weighted(c)) sums(c)[0] += w;
      c->totalWeight += w;
    }
    return 0;
  }
  if (find_only && c->count == 0) return 1;
  if (!find_only) c->totalWeight += w;
  if (c->count == 0) {
    if (frozen) return 316;
    if (c->capacity < 1) return 379;
    values(c)[0] = x;
    codes(c)[0] = 0;
    if (weighted(c)) sums(c)[0] = w;
    c->count = 1;
    if (code) *code = 0;
    return 0;
  }
  int32_t b = miss_code ? 1 : 0;
  int32_t lo = b - 1, hi = c->count;
  double *val = values(c);
  // Values up to lo are below x and values from hi on are not, so the loop ends with lo + 1 as the
  // first position not below x. For 25 in {10, 20, 30}, lo goes from -1 to 1, hi from 3 to 2, and
  // p is 2, the place to insert.
  while (hi - lo > 1) {
    int32_t mid = (lo + hi) / 2;
    if (x > val[mid]) lo = mid;
    else hi = mid;
  }
  int32_t p = lo + 1;
  if (p < c->count && val[p] == x) {
    if (code) *code = codes(c)[p];
    if (!find_only && weighted(c)) sums(c)[p] += w;
    return 0;
  }
  if (find_only) return 1;
  if (frozen) return 316;
  if (c->count >= c->capacity) return 379;
  // The arrays share positions, so all of them must shift by the same slots. The new code is the
  // count before it is raised: entering 30, 10, 20 leaves values {10, 20, 30} with codes {1, 2,
  // 0}.
  size_t move = static_cast<size_t>(c->count - p) * 8;
  std::memmove(val + p + 1, val + p, move);
  std::memmove(codes(c) + p + 1, codes(c) + p, move);
  if (weighted(c)) std::memmove(sums(c) + p + 1, sums(c) + p, move);
  val[p] = x;
  codes(c)[p] = c->count;
  if (weighted(c)) sums(c)[p] = w;
  if (code) *code = c->count;
  ++c->count;
  return 0;
}

int kel041(KelVariableCoder *c, double x, double w, double *code) { return kel_vcod_do_code(c, x, w, code, 0); }
// The weight of 1 is only a filler, as a lookup adds nothing to the sums or the total.
int kel045(KelVariableCoder *c, double x, double *code) { return kel_vcod_do_code(c, x, 1, code, 1); }

int kel043(KelVariableCoder *coder, double code, double *value) {
  KELVCOD_CODER(c, coder);
  if ((c->options & KEL_VCOD_MISSING_CODE) && code == 0) {
    if (value) *value = dsup_missing();
    return 0;
  }
  // Written as a negated range test so that a NaN is refused too. A fraction such as 1.5 can pass
  // here, but matches no code in the scan below.
  if (!(code >= 0 && code < c->count) || wzmis(code)) return DSUP_RAISE(323);
  // The entries are ordered by value and not by code, so decoding scans them one by one.
  for (int32_t p = 0; p < c->count; ++p) {
    if (codes(c)[p] == code) {
      if (value) *value = values(c)[p];
      return 0;
    }
  }
  return DSUP_RAISE(323);
}

int kel047(const void *coder_or_table, int32_t *count, double *total_weight) {
  // Accepts a level table as well as a coder, told apart by the tag in the header both begin with.
  // Positive results of kel619 are turned into 0.
  if (coder_or_table != nullptr &&
      static_cast<const KelCapsuleHeader *>(coder_or_table)->type_tag == KEL_VCHR_TAG) {
    int rc = kel619(static_cast<KelLevelTable *>(const_cast<void *>(coder_or_table)), count, total_weight,
                    nullptr, nullptr);
    return rc < 0 ? DSUP_TRACE(rc) : 0;
  }
  KELVCOD_CODER(c, coder_or_table);
  if (count) *count = c->count;
  if (total_weight) *total_weight = c->totalWeight;
  return 0;
}

int kel050(KelVariableCoder *coder) {
  KELVCOD_CODER(c, coder);
  // Codes become ranks in ascending value order, so codes given out earlier may now mean other
  // values. A value entered later still takes the next free number, whatever its rank.
  for (int32_t p = 0; p < c->count; ++p) codes(c)[p] = p;
  return 0;
}

int kel051(KelVariableCoder *coder, int32_t e, double *array) {
  KELVCOD_CODER(c, coder);
  int32_t b = (c->options & KEL_VCOD_MISSING_CODE) ? 1 : 0;
  // With no values besides the missing code there is nothing to order, and the array is not even
  // looked at.
  if (c->count <= b) return 0;
  if (e < c->count || array == nullptr) return DSUP_RAISE(323);
  for (int32_t p = b; p < c->count; ++p) {
    codes(c)[p] = p;
    // With weights the sums replace what the caller put in the array; without them the caller's
    // own numbers, one per position in ascending value order, go to kel805.
    if (weighted(c)) array[p] = sums(c)[p];
  }
  int rc = kel805(c->count, array, codes(c), nullptr, nullptr, nullptr);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int kel053(KelVariableCoder *coder, int64_t bytes) {
  KELVCOD_CODER(c, coder);
  if (bytes >= static_cast<int64_t>(c->header.byte_length)) return DSUP_RAISE(323);
  int32_t cap = capacity_for(c->options, bytes);
  // Must come before relayout, which copies all entries without checking that they fit.
  if (cap < c->count) return DSUP_RAISE(387);
  relayout(c, cap);
  c->header.byte_length = static_cast<uint64_t>(bytes);
  return 0;
}

int kelv80(KelVariableCoder *coder, int64_t bytes) {
  KELVCOD_CODER(c, coder);
  if (bytes <= static_cast<int64_t>(c->header.byte_length)) return DSUP_RAISE(387);
  // The block must already be this long, since the arrays are moved up in place and nothing is
  // allocated. Extra bytes short of a whole slot leave the capacity as it was.
  relayout(c, capacity_for(c->options, bytes));
  c->header.byte_length = static_cast<uint64_t>(bytes);
  return 0;
}
