// The memory store of observations (data-keeping mode 1): one block of pool memory written once by
// the copy of the training data and read again from its start in every pass.  A variant keeps only
// the rows that reach a given list of nodes.
#define DSUP_MODULE "syldram"
#include <cstring>

#include "kel/data/kelsort.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltree.h"
#include "syl/engine/sylstore.h"

namespace {

// Keeps rows of doubles back to back in one block, with the counters in a record whose memory the
// caller provides. syl120 gives the size of that record, and syl125 sets it up and takes the
// block. The rows are then either written through the pointer from syl123 and counted by syl130,
// or filtered in by syl126 between syl127 and syl128. Reading alternates syl124, which shows what
// is left, with syl131, which moves on, and syl129 goes back to the first row for another pass.
constexpr int64_t kRecordBytes = 96;
constexpr double kByteLimit = 9007199254740992.0;  // 2^53

}  // namespace

SylRamStore *syl_dram_get_ptr(void *store) {
  return static_cast<SylRamStore *>(kel_capsule_get_ptr(store, SYL_RAM_STORE_TAG, DSUP_MODULE, __LINE__));
}

int syl120(int32_t node_count, int64_t *bytes) {
  static_assert(sizeof(SylRamStore) <= kRecordBytes);
  int64_t n = static_cast<int64_t>(kel731(kRecordBytes));
  // Room for the two int32 arrays behind the record, node_ids and node_numbers. syl125 places them
  // by the same kel731 sums, so both must change together.
  if (node_count >= 1) n += 2 * static_cast<int64_t>(kel731(4 * static_cast<uint64_t>(node_count)));
  *bytes = n;
  return 0;
}

int syl125(KelContext *, SylRamStore *store, int64_t bytes, int64_t rows, int32_t values_per_row, int32_t node_count) {
  if (store == nullptr) return DSUP_RAISE(390);
  // Rows, read position and flags start at 0, and data starts null, so syl121 has nothing to free
  // when a check below fails.
  std::memset(store, 0, sizeof *store);
  store->header.type_tag = SYL_RAM_STORE_TAG;
  store->header.byte_length = static_cast<uint64_t>(bytes);
  store->capacity_rows = rows;
  store->values_per_row = values_per_row;
  store->node_count = node_count;
  if (node_count >= 1) {
    auto *after = reinterpret_cast<unsigned char *>(store) + kel731(kRecordBytes);
    store->node_ids = reinterpret_cast<int32_t *>(after);
    store->node_numbers = reinterpret_cast<int32_t *>(after + kel731(4 * static_cast<uint64_t>(node_count)));
  }
  // The size is tested in floating point before the integer product is formed. For 2^50 rows of 1
  // value the quotient is exactly 8 and passes; with 2 values it is 4 and 287 is raised.
  if (rows > 0 && values_per_row > 0 && kByteLimit / static_cast<double>(rows) / values_per_row < 8)
    return DSUP_RAISE(287);
  const int64_t values = rows * values_per_row;
  // An empty store is refused here, so the pool is asked only for a block of at least one double.
  if (values < 1) return DSUP_RAISE(388);
  store->capacity_values = values;
  const int64_t need = static_cast<int64_t>(kel731(8 * static_cast<uint64_t>(values)));
  store->data = static_cast<double *>(vmalcp_handler(v_global_gcb_anchor->proc_pool, need, 8196));
  if (store->data == nullptr) return DSUP_NOMEM(need);
  return 0;
}

int syl123(SylRamStore *store, double **data, int64_t *capacity_rows, int32_t *values_per_row) {
  SylRamStore *s = syl_dram_get_ptr(store);
  if (s == nullptr) return DSUP_RAISE(390);
  *data = s->data;
  *capacity_rows = s->capacity_rows;
  *values_per_row = s->values_per_row;
  s->flags |= SYL_RAM_WRITING;
  return 0;
}

int syl130(SylRamStore *store, int64_t rows) {
  SylRamStore *s = syl_dram_get_ptr(store);
  if (s == nullptr) return DSUP_RAISE(390);
  // This count, not the capacity, is what bounds the reading in syl124, so it must be the number
  // of rows really written.
  s->rows = rows;
  s->flags = static_cast<uint16_t>((s->flags & ~SYL_RAM_WRITING) | SYL_RAM_COMMITTED);
  return 0;
}

int syl124(SylRamStore *store, double **rows, int64_t *rows_left, int32_t *values_per_row) {
  SylRamStore *s = syl_dram_get_ptr(store);
  if (s == nullptr) return DSUP_RAISE(390);
  if (values_per_row != nullptr) *values_per_row = s->values_per_row;
  // The whole remainder is offered in one piece and the position does not move. With 100 rows and
  // position 40, the pointer is at row 40 and 60 rows are left; a second call without syl131
  // offers the same rows again.
  if (s->read_position < s->rows) {
    *rows = s->data + s->read_position * s->values_per_row;
    *rows_left = s->rows - s->read_position;
    s->flags |= SYL_RAM_READING;
    return 0;
  }
  *rows = nullptr;
  *rows_left = 0;
  return 1;
}

int syl131(SylRamStore *store, int64_t rows) {
  SylRamStore *s = syl_dram_get_ptr(store);
  if (s == nullptr) return DSUP_RAISE(390);
  // The caller may report fewer rows than it was offered; the others come first in the next
  // syl124.
  s->read_position += rows;
  s->flags = static_cast<uint16_t>(s->flags & ~SYL_RAM_READING);
  return 0;
}

int syl129(SylRamStore *store) {
  SylRamStore *s = syl_dram_get_ptr(store);
  if (s == nullptr) return DSUP_RAISE(390);
  s->read_position = 0;
  return 0;
}

int syl121(SylRamStore *store) {
  SylRamStore *s = syl_dram_get_ptr(store);
  if (s == nullptr) return DSUP_RAISE(390);
  if (s->data != nullptr) vmfree_handler(v_global_gcb_anchor->proc_pool, s->data, -1, 0);
  // Cleared so that a second call frees nothing. The record itself stays with the caller.
  s->data = nullptr;
  s->flags = 0;
  return 0;
}

int syl122(SylRamStore *store, int64_t *capacity_rows, int64_t *rows, int32_t *values_per_row) {
  SylRamStore *s = syl_dram_get_ptr(store);
  if (s == nullptr) return DSUP_RAISE(390);
  if (capacity_rows != nullptr) *capacity_rows = s->capacity_rows;
  if (rows != nullptr) *rows = s->rows;
  if (values_per_row != nullptr) *values_per_row = s->values_per_row;
  return 0;
}

// The node list of the variant: each node's identifier, and its node identifier from its general
// statistics sorted (for the look-up of a node reached).
int syl127(SylRamStore *store, int32_t node_count, const int32_t *node_ids, KelContext *ctx) {
  SylRamStore *s = syl_dram_get_ptr(store);
  if (s == nullptr) return DSUP_RAISE(390);
  // The arrays were laid out for the node count given to syl125, so a longer list would run past
  // them.
  if (node_count > s->node_count) return DSUP_RAISE(388);
  for (int32_t k = 0; k < node_count; ++k) {
    void *capsule = nullptr;
    int rc = kel183(ctx->tree, node_ids[k], &capsule);
    if (rc != 0) return rc == 1 ? DSUP_RAISE(388) : DSUP_TRACE(rc);
    KelNgen *x = nullptr;
    if ((rc = kel160(static_cast<KelNode *>(capsule), &x)) != 0) return DSUP_TRACE(rc);
    s->node_ids[k] = node_ids[k];
    s->node_numbers[k] = x->node_id;
  }
  // Reached only when every listed node was found; from here syl126 tests rows against this many
  // nodes.
  s->node_count = node_count;
  kel803(node_count, s->node_numbers, nullptr);
  s->flags |= SYL_RAM_NODE_LIST;
  return 0;
}

// Appends the rows that reach a listed node.
int syl126(SylRamStore *store, KelContext *ctx, int64_t count, const double *rows, int64_t *kept) {
  SylRamStore *s = syl_dram_get_ptr(store);
  if (s == nullptr) return DSUP_RAISE(390);
  *kept = 0;
  for (int64_t i = 0; i < count; ++i) {
    const double *row = rows + i * s->values_per_row;
    int32_t reached = 0, id = 0;
    double weight = 0;
    int rc = kel878(ctx, row, s->node_count, s->node_ids, 1, &id, &weight, &reached);
    if (rc != 0) return DSUP_TRACE(rc);
    if (reached < 1) continue;
    // Room is checked only for a row to be kept, so a full store still passes over rows that reach
    // no listed node. On 379 the rows appended before stay, and *kept counts them.
    if (s->rows >= s->capacity_rows) return DSUP_RAISE(379);
    // The row count is also the write index: with 7 rows of 5 values stored, the next row starts
    // at double 35.
    std::memcpy(s->data + s->rows * s->values_per_row, row, 8 * static_cast<size_t>(s->values_per_row));
    ++s->rows;
    ++*kept;
  }
  return 0;
}

int syl128(SylRamStore *store, int64_t *rows) {
  SylRamStore *s = syl_dram_get_ptr(store);
  if (s == nullptr) return DSUP_RAISE(390);
  if (rows != nullptr) *rows = s->rows;
  s->flags = static_cast<uint16_t>((s->flags & ~SYL_RAM_NODE_LIST) | SYL_RAM_COMMITTED);
  return 0;
}
