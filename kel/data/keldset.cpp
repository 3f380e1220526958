// The training data store of a run: one pool block holding its header, the value container and a
// region used by the page set while the data are loaded and by the branch-code container and the
// node row block afterwards.  The header keeps the current node, whose rows the readers walk.
#define DSUP_MODULE "keldset"
#include <cstring>

#include "dsup/dsup.h"
#include "kel/data/keldata.h"
#include "kel/data/keldget.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelpass.h"
#include "kel/vars/kelvars.h"

namespace {

// Up to 2^53 a double holds every integer exactly, so byte counts below it survive the conversion
// unchanged.
constexpr double kTwo53 = 9007199254740992.0;
constexpr int64_t kRowsBeforeLoading = 32767;

enum : int32_t { kRoleTarget = 2, kRoleFrequency = 4, kRoleWeight = 10 };

#define CHECKED(ds, code)                                                                 \
  do {                                                                                    \
    if (kel_capsule_get_ptr((ds), KEL_DATA_STORE_TAG, DSUP_MODULE, __LINE__) == nullptr) \
      return DSUP_RAISE(code);                                                            \
  } while (0)

// Turns a byte offset within the store into a pointer. A negative offset stands for a part that
// isn't there and gives null.
template <typename T>
T *part(KelTrainingDataSet *ds, int32_t place) {
  return place < 0 ? nullptr : reinterpret_cast<T *>(reinterpret_cast<char *>(ds) + place);
}

// Byte offsets from the start of the store, and the size of the whole block.
struct Layout {
  int32_t value_place, code_place, row_block_place, total;
};

// The page set shares its place with the code container and the row block, so the region takes the
// larger of the two needs. With a container of 200 bytes, a row block of 1000 and a page set of
// 5000, the region is 5000 rather than 1200.
Layout layout() {
  int64_t container = 0, page_set = 0, row_block = 0;
  kel029(&container);
  kel_dkel_bytes_needed(&page_set);
  kel021(&row_block);
  Layout l{};
  l.value_place = static_cast<int32_t>(kel731(sizeof(KelTrainingDataSet)));
  l.code_place = l.value_place + static_cast<int32_t>(container);
  l.row_block_place = l.code_place + static_cast<int32_t>(container);
  int64_t region = container + row_block > page_set ? container + row_block : page_set;
  l.total = l.code_place + static_cast<int32_t>(region);
  return l;
}

// Resets what depends on loaded data but keeps the variable positions and the places. Needs
// value_place and code_place to be set already.
void mark_unloaded(KelTrainingDataSet *ds) {
  ds->flags = 0;
  ds->variables = KEL_UNSET32;
  ds->rows = kRowsBeforeLoading;
  ds->code_rows = kRowsBeforeLoading;
  ds->first_row = kRowsBeforeLoading;
  ds->last_row = kRowsBeforeLoading;
  ds->read_cursor = KEL_UNSET64;
  ds->current_node = KEL_UNSET32;
  ds->children = KEL_UNSET16;
  // The region belongs to the page set again, so kel008 can start a new load.
  ds->page_set_place = ds->code_place;
  // The value container's place holds a container without a backend until a load hands it data.
  kel034(part<KelPageContainer>(ds, ds->value_place), 0, 0, 8, nullptr);
}

}  // namespace

KelPageContainer *kel_dset_values(KelTrainingDataSet *ds) { return part<KelPageContainer>(ds, ds->value_place); }
// Null until the load is complete, because before that these bytes belong to the page set.
KelPageContainer *kel_dset_codes(KelTrainingDataSet *ds) {
  return (ds->flags & KEL_DSET_LOADED) ? part<KelPageContainer>(ds, ds->code_place) : nullptr;
}
KelNodeRowBlock *kel_dset_row_block(KelTrainingDataSet *ds) {
  return (ds->flags & KEL_DSET_LOADED) ? part<KelNodeRowBlock>(ds, ds->row_block_place) : nullptr;
}
// Null once kel007 has ended the load and set the place to -1.
KelDataPageSet *kel_dset_page_set(KelTrainingDataSet *ds) { return part<KelDataPageSet>(ds, ds->page_set_place); }

int kel000(int64_t *bytes) {
  *bytes = layout().total;
  return 0;
}

// Estimates 8 bytes per value plus 64 per row: 1000 rows of 10 variables give 80000 value bytes
// and 144000 in total. When either figure reaches 2^53, both outputs become 0 and the result is 1.
// Either output may be null.
int KelDsetBytesNeededPool(int64_t rows, int32_t variables, int64_t *value_bytes, int64_t *total_bytes) {
  uint64_t v = static_cast<uint64_t>(rows) * static_cast<uint64_t>(variables) * 8u;
  uint64_t t = v + 64u * static_cast<uint64_t>(rows);
  double dv = static_cast<double>(v), dt = static_cast<double>(t);
  if (dv >= kTwo53 || dt >= kTwo53) {
    if (value_bytes) *value_bytes = 0;
    if (total_bytes) *total_bytes = 0;
    return 1;
  }
  if (value_bytes) *value_bytes = static_cast<int64_t>(dv);
  if (total_bytes) *total_bytes = static_cast<int64_t>(dt);
  return 0;
}

int KelDsetAlloc(KelContext *ctx) {
  // An existing store is kept, so a repeated call changes nothing.
  if (ctx->training_data != nullptr) return 0;
  int32_t target = -1, frequency = -1, weight = -1;
  int rc = kel653(ctx->variable_set, kRoleTarget, &target);
  // The target is required, so any non-zero result ends the call. For frequency and weight a
  // result of 1 only means that there is no such variable, and the position becomes -1.
  if (rc != 0) return KEL_PASS(rc);
  rc = kel653(ctx->variable_set, kRoleFrequency, &frequency);
  if (rc < 0) return KEL_PASS(rc);
  if (rc == 1) frequency = -1;
  rc = kel653(ctx->variable_set, kRoleWeight, &weight);
  if (rc < 0) return KEL_PASS(rc);
  if (rc == 1) weight = -1;
  int64_t bytes = 0;
  kel000(&bytes);
  auto *ds = static_cast<KelTrainingDataSet *>(vmalcp_handler(v_global_gcb_anchor->proc_pool, bytes, KEL_POOL_RECORD));
  if (ds == nullptr) return DSUP_NOMEM(bytes);
  // The size came from kel000, which uses the same layout as kel005, so the size check there can't
  // fail.
  kel005(ds, bytes, target, frequency, weight);
  ctx->training_data = ds;
  return 0;
}

int kel005(KelTrainingDataSet *ds, int64_t block_bytes, int32_t target, int32_t frequency, int32_t weight) {
  Layout l = layout();
  // Checked before the block is cleared, since clearing a block that is too small would write past
  // its end.
  if (block_bytes < l.total) return DSUP_RAISE(318);
  std::memset(ds, 0, static_cast<size_t>(l.total));
  kel901(ds, KEL_DATA_STORE_TAG);
  ds->header.byte_length = static_cast<uint64_t>(l.total);
  ds->rows_per_page = KEL_UNSET64;
  ds->target_position = target;
  ds->frequency_position = frequency;
  ds->weight_position = weight;
  ds->rule_input = -1;
  ds->input_position = -1;
  ds->rule_branches = -1;
  ds->missing_branch = -1;
  ds->value_place = l.value_place;
  ds->code_place = l.code_place;
  ds->row_block_place = l.row_block_place;
  // Must follow the places above, which it uses to set the page set's place and to prepare the
  // value container.
  mark_unloaded(ds);
  return 0;
}

// Starts a load by building the page set in the shared region; kel007 ends it. root must not be 0,
// as that value marks a row block without a root.
int kel008(KelTrainingDataSet *ds, int32_t variables, int64_t rows, int32_t root, int64_t pool_bytes, VekPool *pool,
           KelDataPageSet **page_set) {
  CHECKED(ds, 390);
  if (root == 0) return DSUP_RAISE(323);
  // A loaded store is reset before it is loaded again.
  if ((ds->flags & KEL_DSET_LOADED) || ds->page_set_place < 0) return DSUP_RAISE(316);
  ds->variables = variables;
  // Kept for kel007, which makes this node the root of the row block.
  ds->current_node = root;
  KelDataPageSet *ps = kel_dset_page_set(ds);
  int rc = kel_dkel_init(ps, variables, rows, pool_bytes, pool, kel_dset_values(ds));
  if (page_set) *page_set = ps;
  // Only negative results are passed on as errors; a positive one reaches the caller unchanged.
  return rc < 0 ? KEL_PASS(rc) : rc;
}

// Ends the load: closes the page set, then builds the code container and the row block over its
// bytes. The order matters, as nothing can be read from the page set after that.
int kel007(KelTrainingDataSet *ds, int64_t *rows) {
  CHECKED(ds, 390);
  KelDataPageSet *ps = kel_dset_page_set(ds);
  if (ps == nullptr || ps->header.type_tag != KEL_PAGE_SET_TAG) return DSUP_RAISE(342);
  // Copied out now, because the code container will overwrite the page set.
  ds->rows_per_page = ps->rows_per_page;
  int64_t n = 0;
  int rc = kel_dkel_put_eof(ps, &n);
  if (rc != 0) return KEL_PASS(rc);
  ds->first_row = 1;
  ds->last_row = n;
  ds->rows = n;
  ds->children = 0;
  ds->read_cursor = KEL_UNSET64;
  // From here on the accessors refuse the page set and hand out the code container and row block
  // instead.
  ds->page_set_place = -1;
  ds->flags |= KEL_DSET_LOADED;
  if (rows) *rows = n;

  KelPageContainer *codes = part<KelPageContainer>(ds, ds->code_place);
  kel034(codes, 1, n, 1, nullptr);
  rc = kel036(codes, nullptr);
  if (rc != 0) return KEL_PASS(rc);
  // Set only after the container opened, so that kel001 closes it only when there is something to
  // close.
  ds->flags |= KEL_DSET_CODES_OPEN;
  ds->code_rows = n;

  KelNodeRowBlock *rb = part<KelNodeRowBlock>(ds, ds->row_block_place);
  kel026(rb);
  // The root chosen in kel008 gets all rows, 1 to n.
  return KEL_PASS(kel027(rb, ds->current_node, n));
}

// Makes node the current one and reports its size. Asking for the current node again leaves the
// cursor, codes and counters as they are.
int kel004(KelTrainingDataSet *ds, int32_t node, int64_t *rows, int32_t *children) {
  CHECKED(ds, 316);
  if (node == 0) return DSUP_RAISE(323);
  if (!kel_dset_usable(ds)) return DSUP_RAISE(316);
  if (node != ds->current_node) {
    KelNodeRowBlock *rb = kel_dset_row_block(ds);
    int64_t first = 0, last = 0;
    int32_t count = 0;
    int rc = kel024(rb, node, &first, &last);
    if (rc != 0) return KEL_PASS(rc);
    rc = kel025(rb, node, nullptr, nullptr, &count);
    if (rc != 0) return KEL_PASS(rc);
    // Written only after both lookups succeeded, so an unknown node leaves the current one
    // untouched.
    ds->first_row = first;
    ds->last_row = last;
    ds->current_node = node;
    ds->children = static_cast<int16_t>(count);
    ds->read_cursor = KEL_UNSET64;
    // These flags describe the node being left, so its codes, counters and scan must not be taken
    // for the new node's.
    ds->flags &= static_cast<uint16_t>(~(KEL_DSET_CODES_SET | KEL_DSET_ALL_ASSIGNED | KEL_DSET_COUNTERS | KEL_DSET_SCAN));
  }
  // Both ends are inclusive: rows 41 to 100 give 60.
  if (rows) *rows = ds->last_row - ds->first_row + 1;
  if (children) *children = ds->children;
  return 0;
}

// Like kel004, but an unknown node is an ordinary answer here: the result is 1 and both outputs
// are -1.
int kel002(KelTrainingDataSet *ds, int32_t node, int64_t *rows, int32_t *children) {
  CHECKED(ds, 316);
  if (node == 0) return DSUP_RAISE(323);
  if (!kel_dset_usable(ds)) return DSUP_RAISE(316);
  if (kel028(kel_dset_row_block(ds), node) != 0) {
    if (rows) *rows = -1;
    if (children) *children = -1;
    return 1;
  }
  return KEL_PASS(kel004(ds, node, rows, children));
}

int kel003(KelTrainingDataSet *ds, int32_t *children, int64_t **counters) {
  CHECKED(ds, 316);
  if (children) *children = ds->children;
  if (counters) {
    // The pointer leads to the store's own counters, not to a copy. They count only while the flag
    // is set, which kel004 ends on a change of node and kel006 on removing splits.
    if (!(ds->flags & KEL_DSET_COUNTERS)) return DSUP_RAISE(316);
    *counters = ds->counters;
  }
  return 0;
}

int kel006(KelTrainingDataSet *ds, int32_t node) {
  CHECKED(ds, 316);
  if (!kel_dset_usable(ds)) return DSUP_RAISE(316);
  int rc = kel023(kel_dset_row_block(ds), node);
  if (rc != 0) return KEL_PASS(rc);
  ds->read_cursor = KEL_UNSET64;
  ds->children = 0;
  ds->flags &= static_cast<uint16_t>(~(KEL_DSET_COUNTERS | KEL_DSET_SCAN));
  return 0;
}

// Returns the store to its unloaded state from either phase, so that kel008 accepts it again. The
// block itself is not freed.
int kel001(KelTrainingDataSet *ds) {
  CHECKED(ds, 390);
  int first_error = 0;
  // Closing goes on after a failure so that the remaining parts are still released; the first
  // negative code is the one returned.
  auto keep = [&](int rc) {
    if (rc < 0 && first_error == 0) first_error = rc;
  };
  kel_dget_fw_finish(ds);
  if (ds->flags & KEL_DSET_LOADED) {
    if (ds->flags & KEL_DSET_CODES_OPEN) keep(kel030(part<KelPageContainer>(ds, ds->code_place)));
    keep(kel030(kel_dset_values(ds)));
    // The loaded flag is set before the row block is built, so a kel007 that failed in between
    // leaves none here. The tag and root are tested for that reason.
    KelNodeRowBlock *rb = part<KelNodeRowBlock>(ds, ds->row_block_place);
    if (rb->header.type_tag == KEL_ROW_BLOCK_TAG && rb->root != 0) keep(kel022(rb));
  } else {
    // A load that did not finish: the page set still holds its buffer and perhaps a utility file.
    KelDataPageSet *ps = kel_dset_page_set(ds);
    // A store that was never loaded holds zeros here after kel005, so the tag test skips it.
    if (ps != nullptr && ps->header.type_tag == KEL_PAGE_SET_TAG) {
      keep(kel_dkel_discard(ps));
      ps->header.type_tag = 0;
    }
  }
  mark_unloaded(ds);
  return first_error != 0 ? KEL_PASS(first_error) : 0;
}
