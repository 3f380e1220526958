// Category-to-bin tables: one capsule with a fixed record, the values of each bin and, for a class
// input, its categories in bin order and the sorted keys with their bins for a binary search.
// In: the input, the values per bin and the number of bins; out: the bin of a category.
#define DSUP_MODULE "kelvplt"
#include "kel/vars/kelvplt.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "kel/data/kelsort.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace {

// Maps the categories of an input to bins and keeps the values of each bin. kelv90 first gives
// each input a companion variable for its table, because kelv81 refuses an input without one.
// kelv81 then makes or reuses the table, and kelv89 or kelv93 sets the number of entries. For a
// class input the caller writes the categories in bin order and calls kelv91 to sort them, after
// which KEL_VPLT_GET_BIN_GIVEN_CAT can search. One layout function serves both for measuring and
// for setting up, so sizes and offsets agree.
constexpr int32_t kInterval = 2;

int32_t *categories(KelCategoryBinTable *t) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(t) + t->categoriesOffset);
}
int32_t *keys(KelCategoryBinTable *t) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(t) + t->keysOffset);
}
double *values(KelCategoryBinTable *t) {
  return reinterpret_cast<double *>(reinterpret_cast<char *>(t) + t->valuesOffset);
}

// The level count of an input: 0 for an interval input; 1 as result when a class input has no
// level table.
int level_count(KelVariableSet *set, int32_t v, int32_t *levels) {
  *levels = 0;
  // The preset differs from kInterval, so only a level that was really read can make the input an
  // interval.
  int32_t level = 3;
  int rc = kel668(set, v, &level);
  if (rc != 0) return DSUP_TRACE(rc);
  if (level == kInterval) return 0;
  void *table = nullptr;
  rc = kel647(set, v, &table);
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : 1;
  rc = kel619(static_cast<KelLevelTable *>(table), levels, nullptr, nullptr, nullptr);
  return rc < 0 ? DSUP_TRACE(rc) : 0;
}

// The layout of a table for levels L, values per bin f and bins g.
int64_t layout(KelCategoryBinTable *t, int32_t v, int32_t levels, int32_t f, int32_t g) {
  // At least one value per bin is reserved even when none is asked for; the number asked is kept
  // apart in valuesPerBinAsked.
  int32_t w = f > 0 ? f : 1;
  uint64_t off = kel731(sizeof(KelCategoryBinTable));
  if (t != nullptr) {
    // This clears the fixed record with its header, so the tag and the block length can be set
    // only after the layout.
    std::memset(t, 0, sizeof *t);
    t->variable = v;
    t->levelCount = levels;
    t->valuesPerBinAsked = f;
    t->valuesPerBin = w;
    t->valueCapacity = g * w;
    t->binCapacity = g;
    t->valuesOffset = off;
  }
  off += kel731(8ull * static_cast<uint64_t>(g) * static_cast<uint64_t>(w));
  if (levels > 0) {
    if (t != nullptr) t->categoriesOffset = off;
    off += kel731(4ull * static_cast<uint64_t>(g));
    if (t != nullptr) t->keysOffset = off;
    // Two arrays of g integers share this part: the sorted keys and then their bins. With g = 4
    // the values take 32 bytes at one per bin, the categories 16 and this part 32, before kel731
    // is applied to each.
    off += kel731(8ull * static_cast<uint64_t>(g));
  }
  return static_cast<int64_t>(off);
}

int finish_new(KelVariableSet *set, KelCategoryBinTable *t, int32_t v, int32_t levels, int32_t f, int32_t g,
               int64_t bytes) {
  layout(t, v, levels, f, g);
  kel901(t, KEL_VPLT_TAG);
  t->header.byte_length = static_cast<uint64_t>(bytes);
  if (levels == 0) {
    double lo = 0, hi = 0;
    int rc = kel658(set, v, &lo, &hi);
    if (rc < 0) return DSUP_TRACE(rc);
    if (!wzmis(lo) && !wzmis(hi)) {
      // Written so that equal bounds are refused as well: an interval without width cannot be cut
      // into bins.
      if (!(hi > lo)) return DSUP_RAISE(387);
      t->flags |= KEL_VPLT_RANGE;
    }
  }
  return 0;
}

}  // namespace

KelCategoryBinTable *kel_vplt_get_struct_ptr(const void *p) {
  return static_cast<KelCategoryBinTable *>(kel_capsule_get_ptr(p, KEL_VPLT_TAG, DSUP_MODULE, __LINE__));
}

#define KELVPLT(t, p)                                \
  KelCategoryBinTable *t = kel_vplt_get_struct_ptr(p); \
  if (t == nullptr) return DSUP_RAISE(390)

// Works in two passes: the first counts the inputs without a companion so that room is made once,
// and the second creates the companions.
int kelv90(KelContext *ctx, int32_t count, const int32_t *variables) {
  int32_t missing = 0;
  for (int32_t i = 0; i < count; ++i) {
    int rc = kel65a(ctx->variable_set, variables[i], nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 1) ++missing;
  }
  if (missing == 0) return 0;
  int rc = kel760(ctx, missing);
  if (rc != 0) return DSUP_TRACE(rc);
  // Read only after kel760, which can replace the set by a larger one at another address.
  KelVariableSet *set = ctx->variable_set;
  for (int32_t i = 0; i < count; ++i) {
    int32_t v = variables[i];
    // Tested again for each input, so one that is listed twice gets only one companion.
    if (kel65a(set, v, nullptr) != 1) continue;
    // Large enough for each 32-bit number: 7 characters of prefix, up to 11 for the number and the
    // closing null make 19.
    char name[20];
    int n = std::snprintf(name, sizeof name, "0_VPLT_%d", v);
    int32_t p = 0;
    rc = kel674(set, n, name, &p);
    if (rc != 0) return DSUP_TRACE(rc);
    rc = kel687(set, p, 18);
    if (rc < 0) return DSUP_TRACE(rc);
    rc = kel67b(set, v, p);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

// With a null record it only measures. With a record it also writes the fields and offsets, but
// neither the tag nor the block length.
int kel_vplt_init_struct(KelContext *ctx, KelCategoryBinTable *record, int32_t v, int32_t f, int32_t g,
                         int64_t *out_bytes) {
  int32_t levels = 0;
  int rc = level_count(ctx->variable_set, v, &levels);
  if (rc < 0) return rc;
  int64_t bytes = layout(record, v, levels, f, g);
  if (out_bytes) *out_bytes = bytes;
  return 0;
}

int kelv82(KelContext *ctx, int32_t v, int32_t f, int32_t g, int64_t *out_bytes) {
  int rc = kel_vplt_init_struct(ctx, nullptr, v, f, g, out_bytes);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Sets up a table in a block that the caller supplies. The table is not hung in the set, so the
// block stays with the caller. It may be longer than needed, and the header takes the full length
// given.
int kelv88(KelContext *ctx, void *block, int32_t v, int32_t f, int32_t g, int64_t bytes) {
  if (block == nullptr) return DSUP_RAISE(388);
  int32_t levels = 0;
  int rc = level_count(ctx->variable_set, v, &levels);
  if (rc < 0) return rc;
  if (layout(nullptr, v, levels, f, g) > bytes) return DSUP_RAISE(379);
  rc = finish_new(ctx->variable_set, static_cast<KelCategoryBinTable *>(block), v, levels, f, g, bytes);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Returns 0 for a newly allocated table and 1 when one was already there, either reused or
// enlarged. The set owns the table through the companion variable p, and out is only a view of it.
int kelv81(KelContext *ctx, int32_t v, int32_t f, int32_t g, KelCategoryBinTable **out) {
  if (out) *out = nullptr;
  if (g <= 1) return DSUP_RAISE(387);
  KelVariableSet *set = ctx->variable_set;
  int32_t levels = 0;
  int rc = level_count(set, v, &levels);
  if (rc < 0) return rc;
  if (rc == 1) return 1;  // a class input without a level table gets no table
  int64_t bytes = layout(nullptr, v, levels, f, g);
  int32_t p = -1;
  rc = kel65a(set, v, &p);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1) return DSUP_RAISE(387);
  void *block = nullptr;
  rc = kel647(set, p, &block);
  if (rc < 0) return DSUP_TRACE(rc);
  int result = 0;
  if (rc == 0) {
    KELVPLT(t, block);
    // Read before the table is set up again, since that clears the header. The reallocation needs
    // the old length.
    int64_t have = static_cast<int64_t>(t->header.byte_length);
    if (have >= bytes) {
      t->flags = 0;
      t->entries = 0;
      t->valuesInUse = 0;
      if (out) *out = t;
      return 1;
    }
    // The companion lets go of the old address before the block can move, so the set never points
    // to a place the table has left.
    kel675(set, p, nullptr);
    void *moved = xmrealc(v_global_gcb_anchor->proc_pool, block, have, bytes, VEK_PROC_POOL_FLAGS);
    if (moved == nullptr) return DSUP_NOMEM(bytes);
    block = moved;
    result = 1;
  } else {
    block = dsup_alloc(bytes);
    if (block == nullptr) return DSUP_NOMEM(bytes);
  }
  auto *t = static_cast<KelCategoryBinTable *>(block);
  rc = finish_new(set, t, v, levels, f, g, bytes);
  // Hung in the set before the result is tested, so that a block whose set-up failed still has an
  // owner and is not lost.
  kel675(set, p, t);
  if (rc != 0) return DSUP_TRACE(rc);
  if (out) *out = t;
  return result;
}

// Makes or reuses the table and fills it in one call. The source holds c values, bin after bin,
// and they are copied, so the caller keeps its own array.
int kelv89(KelContext *ctx, int32_t v, int32_t f, int32_t g, int32_t c, const double *source,
           KelCategoryBinTable **out) {
  KelCategoryBinTable *made = nullptr;
  int rc = kelv81(ctx, v, f, g, &made);
  if (rc < 0) return DSUP_TRACE(rc);
  KELVPLT(t, made);
  // The values must fit the table: more than its capacity would write past the block.
  if (c < 0 || c > t->valueCapacity || (c > 0 && source == nullptr)) return DSUP_RAISE(388);
  if (c > 0) std::memcpy(values(t), source, sizeof(double) * static_cast<size_t>(c));
  t->flags |= KEL_VPLT_LOADED;
  t->entries = g;
  t->valuesInUse = g * t->valuesPerBin;
  if (out) *out = t;
  return 0;
}

// Empties the table but keeps its layout and arrays, so it can be filled again without an
// allocation. Clearing the flags also drops the range and the sorted state.
int kelv83(KelCategoryBinTable *table) {
  KELVPLT(t, table);
  t->flags = 0;
  t->entries = 0;
  t->valuesInUse = 0;
  return 0;
}

// For a caller that has written the values itself through the pointer of kelv87. Call it before
// kelv91, which compares the number of entries with the number of categories.
int kelv93(KelCategoryBinTable *table, int32_t entries) {
  KELVPLT(t, table);
  t->flags |= KEL_VPLT_LOADED;
  t->entries = entries;
  t->valuesInUse = entries * t->valuesPerBin;
  return 0;
}

int kelv92(KelCategoryBinTable *table, double minimum, double maximum) {
  KELVPLT(t, table);
  t->rangeMin = minimum;
  t->rangeMax = maximum;
  t->flags |= KEL_VPLT_RANGE;
  return 0;
}

int kelv94(KelCategoryBinTable *table, int32_t value) {
  KELVPLT(t, table);
  t->auxiliary = value;
  return 0;
}

// Sorts the categories and carries their bins along. For categories 7, 2, 5 the keys become 2, 5,
// 7 and the bins 1, 2, 0. The search looks for the bins right after as many keys as there are
// entries, so n must equal the entries or be one less.
int kelv91(KelCategoryBinTable *table, int32_t n) {
  KELVPLT(t, table);
  int32_t g = t->binCapacity;
  // The categories and the key/bin array hold g entries each: more would write past them.
  if (t->levelCount <= 0 || n < 0 || n > g || t->entries < 0 || t->entries > g) return DSUP_RAISE(388);
  t->flags |= KEL_VPLT_SORTED;
  int32_t *k = keys(t), *bins = keys(t) + g;
  for (int32_t i = 0; i < n; ++i) {
    k[i] = categories(t)[i];
    // A category's bin is its place in the list before sorting.
    bins[i] = i;
  }
  int rc = kel803(n, k, bins);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t e = t->entries;
  // One entry more than categories means that the last bin takes all others. With 3 categories and
  // 4 entries, k[3] becomes -1 and bins[3] becomes 3.
  bool catch_all = e == n + 1;
  if (catch_all) {
    k[n] = -1;
    bins[n] = e - 1;
    t->flags |= KEL_VPLT_CATCH_ALL;
  } else {
    t->flags &= ~static_cast<uint32_t>(KEL_VPLT_CATCH_ALL);
  }
  // The bins follow the keys in use.
  int32_t m = catch_all ? n + 1 : n;
  // The bins were sorted at distance g and now move up behind the m keys in use. The two ranges
  // can overlap, which is why this is a memmove.
  std::memmove(k + m, bins, sizeof(int32_t) * static_cast<size_t>(m));
  return 0;
}

// Finds the bin by binary search in the keys that kelv91 sorted. With keys 2, 5, 7, -1 and bins 1,
// 2, 0, 3, category 5 is hit at the first middle, place 1, and gives bin 2.
int KEL_VPLT_GET_BIN_GIVEN_CAT(KelCategoryBinTable *table, int32_t category, int32_t *bin) {
  KELVPLT(t, table);
  int32_t e = t->entries;
  // A category that is not found goes to the last bin, which is the one for all others when the
  // table has it. Without entries the answer is -1.
  int32_t answer = e - 1;
  if (e > 0 && t->levelCount > 0) {
    const int32_t *k = keys(t), *bins = keys(t) + e;
    int32_t last = e - 1;
    // The closing -1 is not in ascending order, so it is left out of the search. With 4 entries
    // and such a key, top is 2.
    int32_t top = k[last] < 0 ? e - 2 : e - 1;
    int32_t lo = -1, hi = top + 1, found = -1;
    if (top >= 1) {
      // Stops when at most one key lies strictly between the bounds; the scan below covers what
      // remains.
      while (hi - lo > 2) {
        int32_t mid = static_cast<int32_t>(std::floor((lo + hi) / 2.0));
        if (category < k[mid]) {
          hi = mid;
        } else {
          lo = mid;
          if (category == k[mid]) {
            found = bins[mid];
            break;
          }
        }
      }
    }
    if (found < 0) {
      // The bounds start just outside the keys and are brought back inside here. For category 7 in
      // the example above, lo is 1 and hi is 3, so places 1 and 2 are scanned and bin 0 is found.
      int32_t from = lo > 0 ? lo : 0, to = hi < top ? hi : top;
      for (int32_t i = from; i <= to; ++i) {
        if (k[i] == category && bins[i] >= 0) {
          found = bins[i];
          break;
        }
      }
    }
    if (found >= 0) answer = found;
  }
  if (bin) *bin = answer;
  return 0;
}

// The category pointer leads into the table itself, and through it the caller fills the list
// before kelv91. Returns 1 while the table is not sorted, and 395 for an input without levels,
// which has no categories.
int kelv84(KelCategoryBinTable *table, int32_t *entries, int32_t *distinct, int32_t **cats) {
  KELVPLT(t, table);
  if (t->levelCount <= 0) return DSUP_RAISE(395);
  bool sorted = (t->flags & KEL_VPLT_SORTED) != 0;
  if (entries) *entries = t->entries;
  // The bin for all others stands for no category of its own: 4 entries with such a bin give 3.
  // The number is 0 until the table is sorted.
  if (distinct) *distinct = sorted ? t->entries - ((t->flags & KEL_VPLT_CATCH_ALL) ? 1 : 0) : 0;
  if (cats) *cats = categories(t);
  return sorted ? 0 : 1;
}

int kelv85(KelCategoryBinTable *table, int32_t *variable, int32_t *levels, int32_t *asked, int32_t *entries,
           int32_t *auxiliary, int32_t *bins) {
  KELVPLT(t, table);
  if (variable) *variable = t->variable;
  if (levels) *levels = t->levelCount;
  if (asked) *asked = t->valuesPerBinAsked;
  if (entries) *entries = t->entries;
  if (auxiliary) *auxiliary = t->auxiliary;
  if (bins) *bins = t->binCapacity;
  return 0;
}

// The outputs are written in either case, so the result has to be tested: 1 means that no range is
// set.
int kelv86(KelCategoryBinTable *table, double *minimum, double *maximum) {
  KELVPLT(t, table);
  if (minimum) *minimum = t->rangeMin;
  if (maximum) *maximum = t->rangeMax;
  return (t->flags & KEL_VPLT_RANGE) ? 0 : 1;
}

// The pointer leads into the table, so it is valid only until kelv81 next enlarges the block.
// Returns 1 while the table is not marked as loaded.
int kelv87(KelCategoryBinTable *table, int32_t *capacity, int32_t *in_use, double **vals) {
  KELVPLT(t, table);
  if (capacity) *capacity = t->valueCapacity;
  if (in_use) *in_use = t->valuesInUse;
  if (vals) *vals = values(t);
  return (t->flags & KEL_VPLT_LOADED) ? 0 : 1;
}
