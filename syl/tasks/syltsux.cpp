// The surrogate sample task (kind 26): one candidate input's values for exactly the observations
// that the node's SURROGATE_BEGIN record kept, in the same order, and their sorting for the search
// with the position of each value's SURROGATE_BEGIN entry carried along.
#define DSUP_MODULE "syltsux"
#include <cstring>

#include "dsup/dsup.h"
#include "kel/data/kelsort.h"
#include "kel/frame/kelparm.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/tasks/sylsur.h"
#include "syl/tasks/sylsuri.h"

namespace {

// Collects one input's value for each observation given to syl360 and later hands them over
// sorted, each with the index it had on arrival. syl369 builds the record in the caller's block,
// the struct first and then an array of doubles whose capacity comes from the begin record. When
// by_variable is zero, syl371 must set the slot before the first syl360. syl365 drops missing
// values and small nominal categories, sorts in place and fills a pool array of positions, which
// the record holds until syl363 gives it back.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

int64_t r8(int64_t n) { return static_cast<int64_t>(kel731(static_cast<uint64_t>(n))); }

// An interval value is missing when its top 16 bits are all ones, so a plain quiet NaN (0x7FF8 on
// top) is not missing here. At the other levels the value 0 means missing.
bool is_missing(const SylSurrogateSampleTask *t, double v) {
  if (t->level != KEL_RULE_INTERVAL) return v == 0;
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits >> 48) == 0xFFFF;
}

double *value_array(SylSurrogateSampleTask *t) {
  return reinterpret_cast<double *>(reinterpret_cast<char *>(t) + t->values_offset);
}

// Size of the whole block. Its first term must stay equal to the values_offset set in
// syl_tsux_init_offsets, or the array would run past the end.
int64_t layout(int64_t n) { return r8(sizeof(SylSurrogateSampleTask)) + r8(8 * n); }

}  // namespace

SylSurrogateSampleTask *syl_tsux_get_ptr(void *record) {
  return static_cast<SylSurrogateSampleTask *>(kel_capsule_get_ptr(record, SYL_TSUX_TAG, DSUP_MODULE, __LINE__));
}

int syl361(KelContext *ctx, int64_t *bytes) {
  *bytes = 0;
  int64_t n = 0;
  const int rc = syl_sur_capacity(ctx, &n);
  // A capacity of zero is no error and gives 0 bytes. Otherwise the sum adds 16 * n for the two
  // arrays syl365 takes from the pool, 8 bytes per value each.
  if (rc != 0 || n == 0) return rc;
  *bytes = r8(sizeof(SylSurrogateSampleTask)) + 16 * n + r8(8 * n);
  return 0;
}

int syl362(int64_t n, int64_t *block_bytes, int64_t *end_bytes) {
  if (n < 1) return DSUP_RAISE(323);
  if (block_bytes != nullptr) *block_bytes = layout(n);
  if (end_bytes != nullptr) *end_bytes = 16 * n;
  return 0;
}

int syl_tsux_init_offsets(SylSurrogateSampleTask *t, int64_t n, int64_t *block_bytes) {
  if (n < 1) return DSUP_RAISE(323);
  if (t != nullptr) t->values_offset = static_cast<uint64_t>(r8(sizeof(SylSurrogateSampleTask)));
  if (block_bytes != nullptr) *block_bytes = layout(n);
  return 0;
}

int syl369(void *block, int64_t bytes, KelContext *ctx, SylSurrogateBeginTask *begin, int32_t variable,
           int32_t by_variable) {
  if (block == nullptr || bytes < static_cast<int64_t>(sizeof(SylSurrogateSampleTask))) return DSUP_RAISE(388);
  std::memset(block, 0, static_cast<size_t>(bytes));
  auto *t = static_cast<SylSurrogateSampleTask *>(block);
  int rc = kel901(t, SYL_TSUX_TAG);
  if (rc != 0) return traced(rc);
  t->header.byte_length = static_cast<uint64_t>(bytes);
  t->by_variable = by_variable;
  int64_t n = 0;
  if ((rc = syl346(begin, &t->node_id, &t->flags, &n, nullptr, nullptr, nullptr)) != 0) return traced(rc);
  t->capacity = n;
  int64_t needed = 0;
  if ((rc = syl_tsux_init_offsets(t, n, &needed)) != 0) return traced(rc);
  if (bytes < needed) return DSUP_RAISE(387);
  t->variable = variable;
  // By variable, the row is indexed from 0, so variable 5 is read at slot 4. Otherwise the slot
  // stays unset until syl371.
  t->slot = by_variable != 0 ? variable - 1 : SYL_TSUR_UNSET_SLOT;
  t->begin = begin;
  t->pool = ctx;
  rc = kel668(ctx->variable_set, variable, &t->level);
  if (rc != 0) return traced(rc);
  t->min_category = 0;
  if (t->level == KEL_RULE_NOMINAL) {
    double size = 0;
    if ((rc = syl_sur_parameter(ctx, 24, &size)) != 0) return rc;
    // The range test comes before the cast because converting a double outside int32_t is
    // undefined. A NaN fails it too and gives 0; 4.7 becomes 4.
    t->min_category = size >= 0 && size < 2147483647.0 ? static_cast<int32_t>(size) : 0;
  }
  return 0;
}

int syl368(SylSurrogateSampleTask *t, int32_t capacity, int32_t *variables, int32_t *count) {
  if (syl_tsux_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  int32_t listed = 0;
  int rc = syl347(t->begin, capacity, variables, &listed);
  if (rc != 0) return traced(rc);
  if (capacity > listed && variables != nullptr) variables[listed] = t->variable;
  // The count includes this task's own variable even when there was no room to write it: 3 listed
  // with a capacity of 3 still gives 4.
  if (count != nullptr) *count = listed + 1;
  return 0;
}

int syl371(SylSurrogateSampleTask *t, int32_t, const int32_t *slots) {
  if (syl_tsux_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  t->slot = slots[t->variable];
  return 0;
}

int syl360(SylSurrogateSampleTask *t, int32_t, const double *values) {
  if (syl_tsux_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  // The values line up with the SURROGATE_BEGIN entries, which hold the capacity and no more.
  if (t->count >= t->capacity) return DSUP_RAISE(387);
  const double v = values[t->slot];
  // Missing values are stored as well, since leaving one out would shift the later ones off their
  // begin entries.
  value_array(t)[t->count] = v;
  if (!t->missing_seen && is_missing(t, v)) t->missing_seen = 1;
  ++t->count;
  return 0;
}

int syl363(SylSurrogateSampleTask *t) {
  if (syl_tsux_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  if (t->positions != nullptr) syl_rday_give(t->pool, t->positions);
  t->positions = nullptr;
  return 0;
}

int syl364(SylSurrogateSampleTask *) { return 0; }

// Returns 0 with the arrays filled, 1 when fewer than two usable values remain, or an error.
// *values points into the record, and the sort there destroys the arrival order. Weights and
// branches are not reordered; the positions lead to their entries.
int syl365(SylSurrogateSampleTask *t, int64_t *count, double **values, int64_t **positions, double **weights,
           int32_t **branches, int32_t *categories) {
  if (syl_tsux_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  if (count != nullptr) *count = t->count;
  if (categories != nullptr) *categories = 0;
  *values = nullptr;
  *positions = nullptr;
  *weights = nullptr;
  *branches = nullptr;
  // Every value must have its SURROGATE_BEGIN entry.
  int64_t recorded = 0;
  double *begin_weights = nullptr;
  int32_t *begin_branches = nullptr;
  int rc = syl345(t->begin, &recorded, &begin_weights, &begin_branches);
  if (rc != 0) return traced(rc);
  if (t->count > recorded) return DSUP_RAISE(387);
  if (t->count <= 1) return 1;
  double *v = value_array(t);
  const int64_t n = t->count;
  auto *P = static_cast<double *>(syl_rday_take(t->pool, 8 * n));
  if (P == nullptr) return -374;
  // The sort carries a column of doubles along with the keys, so the indices travel as doubles,
  // which are exact up to 2^53.
  for (int64_t i = 0; i < n; ++i) P[i] = static_cast<double>(i);
  int64_t m = n;
  if (t->missing_seen) {
    m = 0;
    for (int64_t i = 0; i < n; ++i) {
      // Values and indices move together: 5, missing, 3 leaves 5, 3 with indices 0, 2 and m = 2.
      if (is_missing(t, v[i])) continue;
      v[m] = v[i];
      P[m] = P[i];
      ++m;
    }
  }
  // Once P is taken, each unsuccessful exit must go through here, or P would not return to the
  // pool.
  auto fail = [&](int code) {
    syl_rday_give(t->pool, P);
    if (count != nullptr) *count = 0;
    return code;
  };
  if (m <= 1) return fail(1);
  if ((rc = kel805(m, v, P, nullptr, nullptr, nullptr)) != 0) return fail(traced(rc));
  if (t->positions != nullptr) syl_rday_give(t->pool, t->positions);
  t->positions = static_cast<int64_t *>(syl_rday_take(t->pool, 8 * m));
  if (t->positions == nullptr) return fail(-374);
  int64_t *Q = t->positions;
  int32_t runs = 0;
  // Drops nominal categories with too few observations. With a minimum of 2, the sorted values 1 1
  // 1 2 3 3 become 1 1 1 3 3, and runs is 2. kept never passes k, so the array can be rewritten in
  // place. A minimum of 0 or 1 would drop nothing.
  if (t->level == KEL_RULE_NOMINAL && t->min_category >= 2) {
    int64_t kept = 0;
    for (int64_t j = 0; j < m;) {
      int64_t e = j;
      while (e < m && v[e] == v[j]) ++e;
      if (e - j >= t->min_category) {
        for (int64_t k = j; k < e; ++k) {
          v[kept] = v[k];
          Q[kept] = static_cast<int64_t>(P[k]);
          ++kept;
        }
        ++runs;
      }
      j = e;
    }
    m = kept;
    // As a kept run has at least two values, this catches the case where no category was large
    // enough.
    if (m <= 1) {
      syl_rday_give(t->pool, t->positions);
      t->positions = nullptr;
      return fail(1);
    }
  } else {
    for (int64_t k = 0; k < m; ++k) Q[k] = static_cast<int64_t>(P[k]);
    if (t->level == KEL_RULE_NOMINAL)
      for (int64_t k = 0; k < m; ++k) runs += k == 0 || v[k] != v[k - 1];
  }
  if (count != nullptr) *count = m;
  if (categories != nullptr) *categories = runs;
  *values = v;
  *positions = Q;
  *weights = begin_weights;
  *branches = begin_branches;
  syl_rday_give(t->pool, P);
  return 0;
}

int syl366(SylSurrogateSampleTask *t, int32_t *node_id, int32_t *variable, int32_t *level) {
  if (syl_tsux_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  if (node_id != nullptr) *node_id = t->node_id;
  if (variable != nullptr) *variable = t->variable;
  if (level != nullptr) *level = t->level;
  return 0;
}

int syl367(SylSurrogateSampleTask *t, SylSurrogateBeginTask **begin) {
  if (syl_tsux_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  if (begin != nullptr) *begin = t->begin;
  return 0;
}

int syl370(SylSurrogateSampleTask *t, int32_t *by_variable) {
  if (syl_tsux_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  if (by_variable != nullptr) *by_variable = (t->flags & SYL_TSUR_BY_VARIABLE) ? 1 : 0;
  return 0;
}
