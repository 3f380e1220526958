// The variable list of an importance pass of scoring: its layout, the size rule of a best-N list,
// its filling from the tree's variable importance, and the accessors the scoring pass reads.
#define DSUP_MODULE "kelvfit"
#include "kel/assess/kelvfit.h"

#include <algorithm>
#include <cstring>

#include "kel/assess/kelvrnk.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {

// Rounds up to a multiple of 8: 12 becomes 16, and 16 stays 16.
int64_t r8(int64_t n) { return (n + 7) / 8 * 8; }

// Rounded to 8 so that the first array after the header begins on an 8-byte boundary relative to
// the block.
constexpr int64_t HEADER_BYTES = static_cast<int64_t>((sizeof(KelVariableList) + 7) / 8 * 8);

// The block stores offsets rather than pointers, so an address is worked out from the block's
// start on each use. Offset 0 would be the header itself, which is why it can stand for an absent
// array and give null.
int32_t *array(KelVariableList *l, int64_t offset) {
  return offset == 0 ? nullptr : reinterpret_cast<int32_t *>(reinterpret_cast<char *>(l) + offset);
}

// The layout into `l` (capacity, dimension, offsets) and its byte count.
int64_t layout(KelVariableList *l, int32_t capacity, int32_t dimension) {
  // A negative capacity takes no array bytes. Capacity 3 needs 12 bytes, so each array occupies
  // 16; dimension 2 has four such arrays and is therefore 48 bytes larger than dimension 1.
  const int64_t one = r8(4 * static_cast<int64_t>(capacity > 0 ? capacity : 0));
  l->capacity = capacity;
  l->dimension = dimension;
  l->first_variables = HEADER_BYTES;
  if (dimension == 2) {
    l->second_variables = HEADER_BYTES + one;
    l->first_ranks = HEADER_BYTES + 2 * one;
    l->second_ranks = HEADER_BYTES + 3 * one;
    return HEADER_BYTES + 4 * one;
  }
  // Every dimension other than 2 gets the first array alone; the zero offsets make array() return
  // null for the other three.
  l->second_variables = l->first_ranks = l->second_ranks = 0;
  return HEADER_BYTES + one;
}

// Zeroed memory will not do for the ranks, because 0 is the rank of the most important variable.
// Single entries keep the unset value, as fill_best writes ranks for pairs only.
void unset_ranks(KelVariableList *l) {
  for (int64_t off : {l->first_ranks, l->second_ranks}) {
    int32_t *r = array(l, off);
    for (int32_t i = 0; r != nullptr && i < l->capacity; ++i) r[i] = KEL_VFIT_UNSET_RANK;
  }
}

// Fills the best-N part from the tree's variable importance (slot -2).
int fill_best(KelContext *ctx, KelVariableList *l, int32_t best, int32_t a, int32_t b) {
  const int32_t lo = std::min(a, b), hi = std::max(a, b);
  if (lo <= 0) {
    l->best_count = best;
    l->pair_first_bound = l->pair_second_bound = 0;
  } else if (a == 1 && b == 1) {
    l->best_count = std::max(1, best);
    l->pair_first_bound = l->pair_second_bound = 0;
  } else {
    // At least hi singles are listed, so each variable that occurs in a pair also has an entry of
    // its own. With best 2 and bounds 3 and 4, four singles come before the pairs.
    l->best_count = std::max(hi, best);
    l->pair_first_bound = lo;
    l->pair_second_bound = hi;
  }
  void *cap = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_IMPORTANCE, &cap);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t n = 0, *rank = nullptr, *splits = nullptr, *surrogates = nullptr;
  rc = kel793(static_cast<KelVariableImportance *>(cap), &n, &rank, &splits, nullptr, &surrogates, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  // The used entries in importance order, up to the first with neither count positive.
  int32_t used = 0;
  int32_t *first = array(l, l->first_variables);
  int32_t *second = array(l, l->second_variables);
  int32_t *r1 = array(l, l->first_ranks), *r2 = array(l, l->second_ranks);
  int32_t count = 0;
  int32_t *ranked = nullptr;
  if (n > 0) {
    ranked = static_cast<int32_t *>(dsup_alloc(4 * static_cast<int64_t>(n)));
    if (ranked == nullptr) return DSUP_NOMEM(4 * static_cast<int64_t>(n));
  }
  for (int32_t k = 0; k < n; ++k) {
    // This ends the whole scan, even if later entries have splits. An entry with surrogate uses
    // only passes this test but is left out below: splits 2, 0, 0, 1 with surrogates 0, 1, 0, 0
    // keep just the first variable.
    if (splits[k] <= 0 && (surrogates == nullptr || surrogates[k] <= 0)) break;
    if (splits[k] > 0) ranked[used++] = rank[k];
  }
  for (int32_t k = 0; k < std::min(used, l->best_count) && count < l->capacity; ++k) {
    first[count] = ranked[k];
    // In a list of pairs, a second variable of 0 marks a single entry.
    if (second != nullptr) second[count] = 0;
    ++count;
  }
  if (l->dimension == 2 && lo > 0 && hi > 0) {
    // Pairs run over positions j < m with j below lo and m below hi, so no pair appears twice or
    // joins a variable to itself. Bounds 3 and 4 give 01, 02, 03, 12, 13, 23. If fewer variables
    // are in use, there are fewer pairs and count stays below capacity.
    for (int32_t j = 0; j < std::min(used, lo); ++j)
      for (int32_t m = j + 1; m < std::min(used, hi) && count < l->capacity; ++m) {
        first[count] = ranked[j];
        second[count] = ranked[m];
        // The ranks are zero-based positions in ranked, where surrogate-only entries have been
        // dropped, so they can differ from positions in the importance record.
        r1[count] = j;
        r2[count] = m;
        ++count;
      }
  }
  dsup_free(ranked);
  l->count = count;
  l->flags |= 0x1;
  return 0;
}

}  // namespace

KelVariableList *kel_vfit_get_ptr(void *block) {
  if (block == nullptr) {
    wradle(0xC012C187u);
    return nullptr;
  }
  auto *l = static_cast<KelVariableList *>(block);
  if (l->header.type_tag != KEL_VFIT_TAG) {
    wradle(0xC012C18Cu);
    return nullptr;
  }
  return l;
}

// Declares l in the calling function and makes that function return the 390 error when the block
// is null or has another tag, so it has to come before any use of l.
#define VFIT(l, p)                                \
  KelVariableList *l = kel_vfit_get_ptr(p);       \
  if (l == nullptr) return DSUP_RAISE(390)

// With a null block the layout goes into a scratch header and only the size is reported, which
// keeps the size and the offsets in one calculation.
int kel_vfit_init_struct(void *block, int32_t capacity, int32_t dimension, int64_t *bytes) {
  KelVariableList scratch{};
  auto *l = block != nullptr ? static_cast<KelVariableList *>(block) : &scratch;
  const int64_t n = layout(l, capacity, dimension);
  if (block != nullptr && dimension == 2) unset_ranks(l);
  if (bytes != nullptr) *bytes = n;
  return 0;
}

int KelVfitBytesNeeded4List(int32_t capacity, int32_t dimension, int64_t *bytes) {
  return kel_vfit_init_struct(nullptr, capacity, dimension, bytes);
}

int KelVfitInit4List(void *block, int64_t bytes, int32_t capacity, int32_t dimension) {
  if (block == nullptr) return DSUP_RAISE(388);
  int64_t need = 0;
  kel_vfit_init_struct(nullptr, capacity, dimension, &need);
  if (bytes < need) return DSUP_RAISE(388);
  // Clearing comes before the header is set up, since it would wipe the tag. It also leaves count
  // and the filled flag at 0, so a new list reads as unfilled.
  std::memset(block, 0, static_cast<size_t>(bytes));
  int rc = kel901(block, KEL_VFIT_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *l = static_cast<KelVariableList *>(block);
  l->header.byte_length = static_cast<uint64_t>(bytes);
  return kel_vfit_init_struct(block, capacity, dimension, nullptr);
}

int KelVfitAlloc4List(KelContext *ctx, int32_t capacity, int32_t dimension, KelVariableList **out) {
  *out = nullptr;
  void *cap = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_VARIABLE_LIST, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  // An occupied slot never leads to a second list: the present one is returned with its contents
  // untouched, or the request is refused with 387.
  if (rc == 0 && cap != nullptr) {
    VFIT(l, cap);
    if (l->count < capacity || l->dimension < dimension) return DSUP_RAISE(387);
    *out = l;
    return 0;
  }
  int64_t bytes = 0;
  kel_vfit_init_struct(nullptr, capacity, dimension, &bytes);
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  if ((rc = KelVfitInit4List(block, bytes, capacity, dimension)) != 0) {
    dsup_free(block);
    return rc;
  }
  rc = kel189(ctx->tree, KEL_SLOT_VARIABLE_LIST);
  // On -374, kel750 is called and the slot request is tried once more; a second failure is final.
  if (rc == -374) {
    if ((rc = kel750(ctx, 0, 50)) == 0) rc = kel189(ctx->tree, KEL_SLOT_VARIABLE_LIST);
  }
  if (rc == 0 || rc == 1) rc = kel190(ctx->tree, KEL_SLOT_VARIABLE_LIST, block);
  if (rc != 0) {
    // Until kel190 succeeds the block belongs to this function, so a failure must free it here.
    dsup_free(block);
    return DSUP_TRACE(rc);
  }
  *out = static_cast<KelVariableList *>(block);
  return 0;
}

int kel_vfit_nbest_2_dim(int32_t best, int32_t a, int32_t b, int32_t *capacity, int32_t *dimension) {
  const int32_t lo = std::min(a, b), hi = std::max(a, b);
  int32_t c = 0, d = 0;
  if (lo <= 0) {
    c = best > 0 ? best : 0;
    d = best > 0 ? 1 : 0;
  } else if (a == 1 && b == 1) {
    c = std::max(1, best);
    d = 1;
  } else {
    // Counts what fill_best can write: lo * hi less the lo * (lo + 1) / 2 combinations that repeat
    // a pair or join a variable to itself. For 3 and 4 that is 12 - 6 = 6 pairs, and with best 2
    // the four singles make 10. The 64-bit arithmetic lets the total be checked before it is
    // narrowed.
    const int64_t pairs = static_cast<int64_t>(a) * b - static_cast<int64_t>(lo) * (lo + 1) / 2;
    const int64_t total = pairs + std::max(hi, best);
    if (total > INT32_MAX) return DSUP_RAISE(388);
    c = static_cast<int32_t>(total);
    d = 2;
  }
  if (capacity != nullptr) *capacity = c;
  if (dimension != nullptr) *dimension = d;
  return 0;
}

int KelVfitBytesNeeded4Best(int32_t best, int32_t a, int32_t b, int64_t *bytes) {
  int32_t c = 0, d = 0;
  int rc = kel_vfit_nbest_2_dim(best, a, b, &c, &d);
  if (rc != 0) return rc;
  return KelVfitBytesNeeded4List(c, d, bytes);
}

int KelVfitInit4Best(void *block, int64_t bytes, int32_t best, int32_t a, int32_t b, KelContext *ctx) {
  int32_t c = 0, d = 0;
  int rc = kel_vfit_nbest_2_dim(best, a, b, &c, &d);
  if (rc == 0) rc = KelVfitInit4List(block, bytes, c, d);
  if (rc != 0) return rc;
  return fill_best(ctx, static_cast<KelVariableList *>(block), best, a, b);
}

int KelVfitAlloc4BestAndList(KelContext *ctx, int32_t best, int32_t a, int32_t b, int32_t extra,
                             int32_t extra_dimension, KelVariableList **out) {
  *out = nullptr;
  int32_t c = 0, d = 0;
  int rc = kel_vfit_nbest_2_dim(best, a, b, &c, &d);
  if (rc != 0) return rc;
  const int64_t total = static_cast<int64_t>(c) + (extra > 0 ? extra : 0);
  if (total == 0) return DSUP_RAISE(387);
  if (total > INT32_MAX) return DSUP_RAISE(388);
  // Extra entries can raise the dimension to 2 even when the best part holds singles only.
  const int32_t dimension = extra > 0 ? std::max(d, extra_dimension) : d;
  KelVariableList *l = nullptr;
  if ((rc = KelVfitAlloc4List(ctx, static_cast<int32_t>(total), dimension, &l)) != 0) return rc;
  // When c is 0 there is no best part, so the importance record is not needed and the list stays
  // unfilled until KelVfitSetListN is called.
  if (c > 0 && (rc = fill_best(ctx, l, best, a, b)) != 0) return rc;
  *out = l;
  return 0;
}

int KelVfitAlloc4Best(KelContext *ctx, int32_t best, int32_t a, int32_t b, KelVariableList **out) {
  return KelVfitAlloc4BestAndList(ctx, best, a, b, 0, 0, out);
}

int KelVfitSetListN(KelVariableList *list, int32_t count, int32_t dimension) {
  VFIT(l, list);
  // Callers write the entries through the pointers from KelVfitGetPtrs; this call then sets how
  // many count and marks the list filled.
  if (count < 1 || count > l->capacity) return DSUP_RAISE(323);
  l->count = count;
  l->dimension = dimension;
  l->flags |= 0x1;
  return 0;
}

int KelVfitGetInfo(KelVariableList *list, int32_t *count, int32_t *dimension, int32_t *filled) {
  VFIT(l, list);
  if (count != nullptr) *count = l->count;
  if (dimension != nullptr) *dimension = l->dimension;
  if (filled != nullptr) *filled = l->flags & 0x1;
  return 0;
}

int KelVfitGetPtrs(KelVariableList *list, int32_t *capacity, int32_t *count, int32_t **first, int32_t **second,
                   int32_t **first_ranks, int32_t **second_ranks) {
  VFIT(l, list);
  if (capacity != nullptr) *capacity = l->capacity;
  if (count != nullptr) *count = l->count;
  if (first != nullptr) *first = array(l, l->first_variables);
  // For single variables the last three pointers come back null, which callers can use to tell the
  // two forms apart.
  const bool pairs = l->dimension == 2;
  if (second != nullptr) *second = pairs ? array(l, l->second_variables) : nullptr;
  if (first_ranks != nullptr) *first_ranks = pairs ? array(l, l->first_ranks) : nullptr;
  if (second_ranks != nullptr) *second_ranks = pairs ? array(l, l->second_ranks) : nullptr;
  return 0;
}

int KelVfitGetNameGivenIdx(KelVariableList *list, KelVariableSet *set, int32_t index, int32_t which,
                           int32_t capacity, char *buffer, int32_t *length) {
  VFIT(l, list);
  if (buffer != nullptr && capacity > 0) std::memset(buffer, ' ', static_cast<size_t>(capacity));
  if (length != nullptr) *length = 0;
  if (index < 0 || index >= l->capacity) return DSUP_RAISE(323);
  const int32_t *vars = array(l, which == 1 ? l->first_variables : l->second_variables);
  const int32_t v = vars != nullptr ? vars[index] : 0;
  // A single entry has no second variable, so asking for it succeeds with a blank buffer and
  // length 0.
  if (v <= 0) return 0;
  int32_t n = 0;
  int rc = kel663(set, v, capacity, &n, buffer, 0, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  if (length != nullptr) *length = n;
  return 0;
}
