// Trees sent by the client: each request 6 hands one chunk of saved-model rows (identifiers, X and
// Y values and 16-character labels in four parallel arrays) to the model reader, whose state
// lasts from one chunk to the next until the component is reset.
#define DSUP_MODULE "sylrImpl"
#include <cstdint>
#include <cstring>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/data/kelin.h"
#include "kel/store/kelmin.h"
#include "kel/tree/kelctx.h"
#include "sylr/sylr.h"

namespace {

VekPool *proc_pool() { return v_global_gcb_anchor->proc_pool; }

constexpr int kLabelBytes = 16;

// Rows in one block: identifiers, X and Y values, labels of 16 bytes and pointers to them.
struct RowBlock {
  int32_t *ids;
  double *xs, *ys;
  const char **ptrs;
  char *text;
};
constexpr int64_t kRowBytes = 4 + 8 + 8 + static_cast<int64_t>(sizeof(char *)) + kLabelBytes;
int64_t row_block_bytes(int64_t rows) { return rows * kRowBytes + 8; }
void lay_out(void *block, int64_t rows, RowBlock *b) {
  auto *p = static_cast<char *>(block);
  b->xs = reinterpret_cast<double *>(p);
  b->ys = b->xs + rows;
  b->ptrs = reinterpret_cast<const char **>(b->ys + rows);
  b->ids = reinterpret_cast<int32_t *>(b->ptrs + rows);
  b->text = reinterpret_cast<char *>(b->ids + rows);
  for (int64_t i = 0; i < rows; ++i) b->ptrs[i] = b->text + i * kLabelBytes;
}
void copy_rows(const RowBlock &from, int64_t first, int64_t count, RowBlock &to, int64_t at) {
  const auto n = static_cast<size_t>(count);
  std::memcpy(to.ids + at, from.ids + first, n * sizeof(int32_t));
  std::memcpy(to.xs + at, from.xs + first, n * sizeof(double));
  std::memcpy(to.ys + at, from.ys + first, n * sizeof(double));
  std::memcpy(to.text + at * kLabelBytes, from.text + first * kLabelBytes, n * kLabelBytes);
}
// Whether row i surely ends its group: VERSION and HIGH NODE ID are groups of one row.  Every
// other group runs over rows of one identifier, and an END row may close a block inside it, so
// only a row of another identifier shows that the group is over.
bool closes_group(const RowBlock &b, int64_t i) { return b.ids[i] == -9 || b.ids[i] == -17; }

// Makes the row source and the model-read state of the component when it has none yet; the
// version expected is the component's chosen one, else the newest.
int set_up_reading(SylrCompState *s) {
  if (s->read_state != nullptr) return 0;
  if (s->reader == nullptr) {
    int64_t bytes = 0;
    int rc = kel450(&bytes);
    if (rc != 0) return DSUP_TRACE(rc);
    void *block = vmalloc_handler(proc_pool(), bytes, VEK_PROC_POOL_FLAGS);
    if (block == nullptr) return DSUP_NOMEM(bytes);
    rc = kel455(block, bytes);
    if (rc != 0) {
      vmfree_handler(proc_pool(), block, -1, 4);
      return DSUP_TRACE(rc);
    }
    s->reader = block;
  }
  int64_t bytes = 0;
  int rc = kel299(&bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  void *block = vmalloc_handler(proc_pool(), bytes, VEK_PROC_POOL_FLAGS);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  rc = kel307(s->context, block, bytes);
  if (rc == 0) rc = KelMinSetVersion(static_cast<KelModelReadState *>(block), s->version > 0 ? s->version : 10);
  if (rc != 0) {
    vmfree_handler(proc_pool(), block, -1, 4);
    return DSUP_TRACE(rc);
  }
  s->read_state = block;
  return 0;
}

// Hands `count` rows to the reader and reads them into the component's tree.
int read_rows(SylrCompState *s, const RowBlock &rows, int64_t count) {
  auto *reader = static_cast<KelDataSetReader *>(s->reader);
  int rc = kel458(reader, static_cast<int32_t>(count), rows.ids, rows.xs, rows.ys, rows.ptrs);
  if (rc == 0) rc = kel298(s->context, static_cast<KelModelReadState *>(s->read_state), reader);
  kel459(reader);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

}  // namespace

int sylr_impl_pack_in(SylrCompState *s) { return set_up_reading(s); }

int sylr_impl_pack_in_next(SylrRequest *r) {
  SylrCompState *s = r->state;
  int rc = set_up_reading(s);
  if (rc != 0) return rc;
  const GebArray *ids = r->in_id, *xs = r->in_x, *ys = r->in_y, *labels = r->in_label;
  if (ids == nullptr || ids->count < 1) return DSUP_RAISE(387);
  const int32_t n = ids->count;
  // Every array holds a value for each row: a shorter one (or one of another type) is refused
  // before anything is read, never read past its end.
  if (ids->type != GEB_ARRAY_INT || xs == nullptr || xs->type != GEB_ARRAY_DOUBLE || xs->count < n ||
      ys == nullptr || ys->type != GEB_ARRAY_DOUBLE || ys->count < n || labels == nullptr ||
      labels->type != GEB_ARRAY_STRING || labels->count < n)
    return DSUP_RAISE(388);
  // The rows held over from the last chunk come first, then this chunk's, in one block of
  // parallel arrays; the reader takes 8-bit labels of 16 bytes, blank padded.
  const int32_t held = s->held_rows;
  const int64_t total = static_cast<int64_t>(held) + n;
  if (total > INT32_MAX) return DSUP_RAISE(388);
  RowBlock rows{};
  void *block = vmalloc_handler(proc_pool(), row_block_bytes(total), VEK_PROC_POOL_FLAGS);
  if (block == nullptr) return DSUP_NOMEM(row_block_bytes(total));
  lay_out(block, total, &rows);
  if (held > 0) {
    RowBlock old{};
    lay_out(s->held, held, &old);
    copy_rows(old, 0, held, rows, 0);
  }
  const auto *const *wide = static_cast<const char32_t *const *>(labels->elements);
  std::memcpy(rows.ids + held, ids->elements, static_cast<size_t>(n) * sizeof(int32_t));
  std::memcpy(rows.xs + held, xs->elements, static_cast<size_t>(n) * sizeof(double));
  std::memcpy(rows.ys + held, ys->elements, static_cast<size_t>(n) * sizeof(double));
  for (int32_t i = 0; i < n && rc == 0; ++i) {
    char *out = rows.text + (held + static_cast<int64_t>(i)) * kLabelBytes;
    std::memset(out, ' ', kLabelBytes);
    const char32_t *w = wide[i];
    for (int k = 0; w != nullptr && w[k] != 0; ++k) {
      // A label is at most 16 plain 8-bit characters.
      if (k >= kLabelBytes || w[k] > 0xFF) {
        rc = DSUP_RAISE(388);
        break;
      }
      out[k] = static_cast<char>(w[k]);
    }
  }
  if (rc != 0) {
    vmfree_handler(proc_pool(), block, -1, 4);
    return rc;
  }
  // A group whose rows may go on in the next chunk is held over whole: the last rows of the chunk
  // that share the last row's identifier wait for the next chunk (or the next other request).
  int64_t cut = total;
  const int64_t last = total - 1;
  if (!closes_group(rows, last)) {
    cut = last;
    while (cut > 0 && rows.ids[cut - 1] == rows.ids[last] && !closes_group(rows, cut - 1)) --cut;
  }
  void *keep = nullptr;
  if (cut < total) {
    keep = vmalloc_handler(proc_pool(), row_block_bytes(total - cut), VEK_PROC_POOL_FLAGS);
    if (keep == nullptr) {
      vmfree_handler(proc_pool(), block, -1, 4);
      return DSUP_NOMEM(row_block_bytes(total - cut));
    }
    RowBlock kept{};
    lay_out(keep, total - cut, &kept);
    copy_rows(rows, cut, total - cut, kept, 0);
  }
  if (s->held != nullptr) vmfree_handler(proc_pool(), s->held, -1, 4);
  s->held = keep;
  s->held_rows = static_cast<int32_t>(total - cut);
  if (cut == 0) {
    vmfree_handler(proc_pool(), block, -1, 4);
    return 0;
  }
  rc = read_rows(s, rows, cut);
  vmfree_handler(proc_pool(), block, -1, 4);
  return rc;
}

int sylr_impl_pack_in_flush(SylrCompState *s) {
  if (s->held == nullptr) return 0;
  // The rows are let go first: a group that cannot be read is not read again.
  void *block = s->held;
  const int32_t count = s->held_rows;
  s->held = nullptr;
  s->held_rows = 0;
  RowBlock rows{};
  lay_out(block, count, &rows);
  int rc = s->reader != nullptr && s->read_state != nullptr ? read_rows(s, rows, count) : 0;
  vmfree_handler(proc_pool(), block, -1, 4);
  return rc;
}
