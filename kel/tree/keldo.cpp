// Tree-edit operation stack: sizing and initialisation.
#define DSUP_MODULE "keldo"
#include "kel/tree/keldo.h"

#include <cstring>

#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/rules/kelnlib.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"

namespace {
// Keeps the undo and redo history of tree edits as a singly linked list, oldest record first. The
// first done_count records can be undone and those behind them redone, so an edit first drops the
// redo part and then appends its own record. A record's ids array holds node ids in its first half
// and, at the same positions of its second half, the handles of the subtrees put aside. Undo and
// redo run the same exchange over these pairs and then move done_count by one. Models other than a
// plain tree also store a plant per pair, which is selected before its node is touched.
constexpr int32_t kVariableMapSlot = -12;
}

KelEditOperationStack *kel_do_get_ptr(void *stack) {
  return static_cast<KelEditOperationStack *>(kel_capsule_get_ptr(stack, KEL_DO_TAG, DSUP_MODULE, __LINE__));
}

// Accepts a null pointer and then writes nothing. The size goes through kel731 instead of being
// the bare sizeof.
int kel059(int64_t *bytes) {
  if (bytes != nullptr) *bytes = static_cast<int64_t>(kel731(sizeof(KelEditOperationStack)));
  return 0;
}

// The block must have room for the whole structure and for all the given bytes, since that many
// are zeroed. Zeroing leaves an empty history with null list ends. It comes before the tag and the
// header are written because it would wipe them.
int kel063(KelContext *ctx, void *block, uint32_t capacity, int64_t bytes) {
  std::memset(block, 0, static_cast<size_t>(bytes));
  int rc = kel901(block, KEL_DO_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *s = static_cast<KelEditOperationStack *>(block);
  s->header.byte_length = static_cast<uint64_t>(bytes);
  s->capacity = capacity;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  s->model_kind = g->model_kind;
  // A plain tree has no plants, so it is ready without a variable map. For other kinds a missing
  // map raises 316 here, before plant_of could need it.
  if (s->model_kind == KEL_KIND_TREE) return 0;
  int32_t held = 0;
  rc = kel185(ctx->tree, kVariableMapSlot, -1, &held);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || held == 0) return DSUP_RAISE(316);
  if ((rc = kel183(ctx->tree, kVariableMapSlot, &s->variable_map)) != 0) return DSUP_TRACE(rc);
  return 0;
}

// ----- records -----------------------------------------------------------------------------------------
namespace {

constexpr int32_t kParamSlot = -4;
// Lies outside the plants a caller can give, which are zero or more. It fills plant entries not
// yet set and serves as the record's plant when a prune covers several nodes.
constexpr int32_t kNoPlant = INT32_MIN;
constexpr int32_t kWarnLimit = 5;

KelEditOperationStack *stack_of(KelContext *ctx) {
  return kel_do_get_ptr(ctx != nullptr ? static_cast<void *>(ctx->edit_stack) : nullptr);
}

bool plain(const KelEditOperationStack *s) { return s->model_kind == KEL_KIND_TREE; }

// Index 0 is the oldest record. An index at or past the end gives null, and prev is null when the
// record found is the first one. The list has no back links, so removal relies on prev to close
// the gap.
KelEditOperation *record_at(KelEditOperationStack *s, int32_t index, KelEditOperation **prev) {
  KelEditOperation *p = nullptr, *r = s->first_record;
  for (int32_t i = 0; i < index && r != nullptr; ++i) {
    p = r;
    r = r->next_record;
  }
  if (prev != nullptr) *prev = p;
  return r;
}

// Accepts a partly built record because append zeroes it before the first array is allocated. It
// releases only memory of the record; nodes behind the handles are the business of
// kel_do_op_unalloc.
void free_record(KelEditOperation *r) {
  if (r->ids != nullptr) dsup_free(r->ids);
  if (r->plants != nullptr) dsup_free(r->plants);
  if (r->leaf_flags != nullptr) dsup_free(r->leaf_flags);
  dsup_free(r);
}

// Steps 3 and 4 of a push: a new empty record after the newest one.
int append(KelEditOperationStack *s, int32_t kind, int32_t id, int32_t plant, int32_t id_count, bool done) {
  // Other models need at least one whole pair because their plants array has one entry per pair:
  // an id_count of 1 gives 1 / 2 = 0 entries and is refused.
  if (id_count < 1 || (!plain(s) && id_count / 2 < 1)) return DSUP_RAISE(388);
  auto *r = static_cast<KelEditOperation *>(dsup_alloc(sizeof(KelEditOperation)));
  if (r == nullptr) return DSUP_NOMEM(static_cast<int64_t>(sizeof(KelEditOperation)));
  std::memset(r, 0, sizeof *r);
  const int64_t id_bytes = static_cast<int64_t>(id_count) * 4;
  r->ids = static_cast<int32_t *>(dsup_alloc(id_bytes));
  if (r->ids == nullptr) {
    free_record(r);
    return DSUP_NOMEM(id_bytes);
  }
  std::memset(r->ids, 0, static_cast<size_t>(id_bytes));
  if (!plain(s)) {
    const int64_t plant_bytes = static_cast<int64_t>(id_count / 2) * 4;
    r->plants = static_cast<int32_t *>(dsup_alloc(plant_bytes));
    if (r->plants == nullptr) {
      free_record(r);
      return DSUP_NOMEM(plant_bytes);
    }
    for (int32_t i = 0; i < id_count / 2; ++i) r->plants[i] = kNoPlant;
  }
  // A prune obtains its handles while it is carried out, so it has no use for saved flags. The
  // other kinds may be recorded with handle 0, and their first undo makes a new leaf that needs
  // the old flag bits.
  if (kind != KEL_EDIT_PRUNE) {
    const int64_t flag_bytes = static_cast<int64_t>(id_count / 2) * 4;
    r->leaf_flags = static_cast<uint32_t *>(dsup_alloc(flag_bytes));
    if (r->leaf_flags == nullptr) {
      free_record(r);
      return DSUP_NOMEM(flag_bytes);
    }
    std::memset(r->leaf_flags, 0, static_cast<size_t>(flag_bytes));
  }
  r->op_kind = kind;
  r->op_node_id = id;
  r->op_plant = plant;
  r->id_count = id_count;
  // The record is linked only after all its arrays exist, so a failed allocation leaves the list
  // and both counts as they were.
  if (s->last_record != nullptr)
    s->last_record->next_record = r;
  else
    s->first_record = r;
  s->last_record = r;
  ++s->record_count;
  if (done) ++s->done_count;
  return 0;
}

// Makes room and then appends a record that already counts as done. With 5 records of which 3 are
// done, the records at index 3 and 4 are dropped first. If the capacity is 3, the oldest goes too,
// leaving 2 before the new one is added.
int push(KelEditOperationStack *s, KelTree *tree, int32_t kind, int32_t id, int32_t plant, int32_t id_count) {
  int rc = 0;
  while (s->done_count != s->record_count)
    if ((rc = kel_do_op_unalloc(s, tree, s->done_count)) != 0) return DSUP_TRACE(rc);
  // The test on record_count keeps a capacity of 0 from dropping out of an empty list, so even
  // then the newest edit is held. kel_do_op_unalloc does not touch done_count, hence the decrement
  // here.
  if (static_cast<uint32_t>(s->done_count) >= s->capacity && s->record_count > 0) {
    if ((rc = kel_do_op_unalloc(s, tree, 0)) != 0) return DSUP_TRACE(rc);
    --s->done_count;
  }
  if ((rc = append(s, kind, id, plant, id_count, true)) != 0) return DSUP_TRACE(rc);
  return 0;
}

// The plant of a call: 0 for a single plain tree, the given one when not negative, else the key's.
int plant_of(KelEditOperationStack *s, int32_t plant, int32_t key, int32_t *out) {
  *out = 0;
  if (plain(s)) return 0;
  if (plant >= 0) {
    *out = plant;
    return 0;
  }
  int32_t v = 0;
  int rc = kelv05(s->variable_map, key, &v, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  *out = v;
  return 0;
}

// The statistics of a node in a plant: 1 when it is absent.
int stats_of(KelContext *ctx, int32_t id, int32_t plant, KelNode **node, KelNgen **x) {
  void *cap = nullptr;
  int rc = KelTreeGetCapPtr(ctx->tree, id, plant, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || cap == nullptr) return 1;
  auto *n = static_cast<KelNode *>(cap);
  if ((rc = kel160(n, x)) != 0) return DSUP_TRACE(rc);
  if (node != nullptr) *node = n;
  return 0;
}

// Is a marked node above id (its parents followed in the plant)?
int marked_above(KelContext *ctx, KelNgen *x, int32_t plant, bool *found) {
  *found = false;
  // The walk starts at the parent, so a mark on the node itself does not count. It ends at a
  // parent id of 0 or at a parent absent from the plant, both meaning not found.
  for (int32_t p = x->parent_id; p > 0;) {
    KelNgen *px = nullptr;
    int rc = stats_of(ctx, p, plant, nullptr, &px);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0) return 0;
    if ((px->ngen_flags & KEL_NGEN_MARKED) != 0) {
      *found = true;
      return 0;
    }
    p = px->parent_id;
  }
  return 0;
}

// Walks the subtree of id (pruned parts included) and calls f on every node's statistics.
template <typename F>
int each_below(KelTree *t, int32_t id, F f) {
  int32_t at = id;
  for (;;) {
    KelNode *n = nullptr;
    int rc = kel540(t, at, KEL_WALK_PRE, KEL_WALK_ALL, &at, &n, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (at == 0) return 0;
    KelNgen *x = nullptr;
    if ((rc = kel160(n, &x)) != 0) return DSUP_TRACE(rc);
    f(x);
  }
}

// The arrays handed out belong to the record. They stay usable only until it is dropped, which the
// next push may do.
void report(const KelEditOperation *r, int32_t kind, int32_t *id, int32_t *plant, int32_t *kind_out,
            int32_t *pairs, int32_t **ids, int32_t **plants) {
  if (id != nullptr) *id = r->op_node_id;
  if (plant != nullptr) *plant = r->op_plant;
  if (kind_out != nullptr) *kind_out = kind;
  if (pairs != nullptr) *pairs = r->id_count / 2;
  if (ids != nullptr) *ids = r->ids;
  if (plants != nullptr) *plants = r->plants;
}

// Undoing a growth is reported as 1 and undoing a prune as 0, while a re-split keeps its own kind
// in both directions.
int32_t undo_kind(int32_t kind) {
  if (kind == KEL_EDIT_GROW) return 1;
  if (kind == KEL_EDIT_PRUNE) return 0;
  return kind;
}

// Node ids are positive: the calls below mark rejected ids by negating them in place.
bool node_ids(int32_t n, const int32_t *ids) {
  if (n > 0 && ids == nullptr) return false;
  for (int32_t i = 0; i < n; ++i)
    if (ids[i] <= 0) return false;
  return true;
}

// The counter belongs to the calling function, so each call prints at most five messages. Further
// absent ids add nothing to warning_count either.
void warn_absent(KelContext *ctx, int32_t msg, int32_t id, int32_t *printed) {
  if (*printed >= kWarnLimit) return;
  ++*printed;
  xpmlog(600, msg, id);
  ++ctx->warning_count;
}

}  // namespace

// The new record counts as done although its ids are still 0. The caller has to fill them through
// last_record before an undo can make sense of it.
int kel_do_op_push(KelEditOperationStack *stack, KelTree *tree, int32_t kind, int32_t id, int32_t plant,
                   int32_t id_count) {
  KelEditOperationStack *s = kel_do_get_ptr(stack);
  if (s == nullptr) return DSUP_TRACE(-390);
  int rc = push(s, tree, kind, id, plant, id_count);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// Unlike a push, this drops nothing and leaves done_count alone, so the record joins the redo
// part. The next push would discard it with the rest of that part.
int kel_do_op_alloc(KelEditOperationStack *stack, int32_t kind, int32_t id, int32_t plant, int32_t id_count) {
  KelEditOperationStack *s = kel_do_get_ptr(stack);
  if (s == nullptr) return DSUP_TRACE(-390);
  int rc = append(s, kind, id, plant, id_count, false);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// Given a tree, it also gives up the subtrees held by the record's handles. With a null tree only
// the record goes, which is what callers need when no subtree was put aside. done_count is left to
// the caller, who knows whether the record was done.
int kel_do_op_unalloc(KelEditOperationStack *stack, KelTree *tree, int32_t index) {
  KelEditOperationStack *s = kel_do_get_ptr(stack);
  if (s == nullptr) return DSUP_TRACE(-390);
  KelEditOperation *prev = nullptr;
  KelEditOperation *r = record_at(s, index, &prev);
  if (r == nullptr) return DSUP_RAISE(387);
  int rc = 0;
  if (tree != nullptr) {
    const int32_t pairs = r->id_count / 2;
    int32_t last = kNoPlant;
    for (int32_t i = 0; i < pairs; ++i) {
      // A handle of 0 means that no subtree was put aside for this pair, so there is nothing to
      // release.
      if (r->ids[pairs + i] == 0) continue;
      if (r->plants != nullptr && (rc = kel179(tree, last = r->plants[i])) != 0) return DSUP_TRACE(rc);
      if ((rc = kel525(tree, r->ids[pairs + i])) != 0) return DSUP_TRACE(rc);
    }
    // The loop may have left the tree at the plant of its last released pair. The tree is set back
    // to the current plant of its parameters, unless that is the same one or no plant was
    // selected.
    if (!plain(s) && last != kNoPlant) {
      void *cap = nullptr;
      if ((rc = kel183(tree, kParamSlot, &cap)) != 0) return DSUP_TRACE(rc);
      KelTgen *g = nullptr;
      if ((rc = kel550(static_cast<KelTgen *>(cap), &g)) != 0) return DSUP_TRACE(rc);
      if (g->current_plant != last && (rc = kel179(tree, g->current_plant)) != 0) return DSUP_TRACE(rc);
    }
  }
  if (prev != nullptr)
    prev->next_record = r->next_record;
  else
    s->first_record = r->next_record;
  if (s->last_record == r) s->last_record = prev;
  free_record(r);
  --s->record_count;
  return 0;
}

// Removes from the front until the list is empty, releasing the subtrees when a tree is given.
// done_count is reset only at the end, so after a failure it still has its old value.
int kel060(KelEditOperationStack *stack, KelTree *tree) {
  KelEditOperationStack *s = kel_do_get_ptr(stack);
  if (s == nullptr) return DSUP_TRACE(-390);
  while (s->record_count > 0) {
    int rc = kel_do_op_unalloc(s, tree, 0);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  s->done_count = 0;
  return 0;
}

// Every pair is exchanged in order.  When one fails, the pairs already exchanged are exchanged back
// (an exchange with a handle is its own inverse and allocates nothing), so that a failed undo or redo
// leaves the tree and the record as they were; *restored tells whether that worked.
// A pair whose handle is still 0 is applied for the first time: its node's subtree is put aside and
// a new leaf takes the node's place.  That leaf gets back the saved flag bits the node had when it
// was recorded, so that the tree is the one before the operation (a fresh leaf would be marked new).
namespace {
int saved_flags_back(KelContext *ctx, int32_t id, int32_t plant, uint32_t flags) {
  KelNgen *x = nullptr;
  int rc = stats_of(ctx, id, plant, nullptr, &x);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return DSUP_RAISE(318);
  const auto mask = static_cast<uint32_t>(KEL_NGEN_SAVED_MASK);
  x->ngen_flags = (x->ngen_flags & ~mask) | (flags & mask);
  return 0;
}

int swap_pairs(KelContext *ctx, int32_t id_count, int32_t *ids, int32_t *plants, const uint32_t *leaf_flags,
               bool *restored) {
  *restored = true;
  int rc = 0;
  // Nothing has been exchanged yet, so returning with restored still true is correct.
  if (plants != nullptr && (rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
  const int32_t pairs = id_count / 2;
  int32_t done = 0;
  for (; done < pairs; ++done) {
    if (plants != nullptr && (rc = kel559(ctx, plants[done])) != 0) break;
    if (ids[pairs + done] != 0)
      rc = kel528(ctx, ids[done], ids[pairs + done]);
    else if ((rc = kel526(ctx, ids[done], &ids[pairs + done])) == 0 && leaf_flags != nullptr &&
             (rc = saved_flags_back(ctx, ids[done], plants != nullptr ? plants[done] : 0, leaf_flags[done])) != 0)
      ++done;  // the subtree is aside already: exchanged back below with the others
    if (rc != 0) break;
  }
  // Goes backwards from the last pair that was exchanged. If selecting the plant of pair 2 fails,
  // pairs 1 and 0 are exchanged back. If pair 2 was put aside but its flags could not be set, done
  // is already 3 and pair 2 is taken back as well. On success the start value of -1 skips the
  // loop.
  for (int32_t i = rc != 0 ? done - 1 : -1; i >= 0; --i) {
    int back = plants != nullptr ? kel559(ctx, plants[i]) : 0;
    if (back == 0) back = kel528(ctx, ids[i], ids[pairs + i]);
    if (back != 0) *restored = false;
  }
  // The plant bracket opened by kel55c is closed on failure too. An earlier error takes precedence
  // over one from closing.
  if (plants != nullptr) {
    int pop = kel55d(ctx);
    if (rc == 0) rc = pop;
  }
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}
}  // namespace

// Has no saved flags to pass, so a leaf made for a handle of 0 keeps the flags it was created
// with. The handle is written into the caller's ids.
int kel_do_op_swap(KelContext *ctx, int32_t id_count, int32_t *ids, int32_t *plants) {
  bool restored = true;
  int rc = swap_pairs(ctx, id_count, ids, plants, nullptr, &restored);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// With apply 0 it only describes the newest done record, otherwise it also undoes it. A result of
// 1 means that there is nothing to undo, and then no output is written.
int kel_do_undo_maybe(KelContext *ctx, int apply, int32_t *id, int32_t *plant, int32_t *kind, int32_t *pairs,
                      int32_t **ids, int32_t **plants) {
  KelEditOperationStack *s = stack_of(ctx);
  if (s == nullptr) return DSUP_TRACE(-390);
  if (s->done_count == 0) return 1;
  KelEditOperation *r = record_at(s, s->done_count - 1, nullptr);
  if (apply != 0) {
    // The count is lowered before the exchange and raised again only when every pair could be
    // taken back. With 3 done, the record at index 2 is used and 2 remain done after success.
    --s->done_count;
    bool restored = true;
    int rc = swap_pairs(ctx, r->id_count, r->ids, r->plants, r->leaf_flags, &restored);
    if (rc != 0) {
      // The exchanges were taken back: the operation is still done.
      if (restored) ++s->done_count;
      return DSUP_TRACE(rc);
    }
  }
  report(r, undo_kind(r->op_kind), id, plant, kind, pairs, ids, plants);
  return 0;
}

int kel069(KelContext *ctx, int32_t *id, int32_t *plant, int32_t *kind, int32_t *pairs, int32_t **ids,
           int32_t **plants) {
  int rc = kel_do_undo_maybe(ctx, 1, id, plant, kind, pairs, ids, plants);
  return rc < 0 ? DSUP_TRACE(rc) : rc;
}

// The record at index done_count is the oldest one undone, so redo follows the original order of
// the edits. It becomes done only after the exchange succeeds; a result of 1 means that there is
// nothing to redo.
int kel066(KelContext *ctx, int32_t *id, int32_t *plant, int32_t *kind, int32_t *pairs, int32_t **ids,
           int32_t **plants) {
  KelEditOperationStack *s = stack_of(ctx);
  if (s == nullptr) return DSUP_TRACE(-390);
  if (s->done_count == s->record_count) return 1;
  KelEditOperation *r = record_at(s, s->done_count, nullptr);
  bool restored = true;
  int rc = swap_pairs(ctx, r->id_count, r->ids, r->plants, r->leaf_flags, &restored);
  if (rc != 0) return DSUP_TRACE(rc);
  ++s->done_count;
  report(r, r->op_kind, id, plant, kind, pairs, ids, plants);
  return 0;
}

// Looks at what the next undo would do, with the kind already turned into that of the undo, and
// leaves the tree and the counts alone.
int kel061(KelContext *ctx, int32_t *kind, int32_t *pairs, int32_t **ids, int32_t **plants) {
  int rc = kel_do_undo_maybe(ctx, 0, nullptr, nullptr, kind, pairs, ids, plants);
  return rc < 0 ? DSUP_TRACE(rc) : rc;
}

int kel062(KelEditOperationStack *stack, int32_t *done, int32_t *redo) {
  KelEditOperationStack *s = kel_do_get_ptr(stack);
  if (s == nullptr) return DSUP_TRACE(-390);
  if (done != nullptr) *done = s->done_count;
  if (redo != nullptr) *redo = s->record_count - s->done_count;
  return 0;
}

// The plant is used as given, without the lookup by key that the edit calls make. An absent node
// raises 318 instead of passing for a leaf.
int kel_do_is_leaf(KelContext *ctx, int32_t id, int32_t plant, int32_t *leaf) {
  KelNgen *x = nullptr;
  int rc = stats_of(ctx, id, plant, nullptr, &x);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return DSUP_RAISE(318);
  if (leaf != nullptr) *leaf = x->child_count == 0 ? 1 : 0;
  return 0;
}

// ----- re-split, prune and grow ------------------------------------------------------------------------
int kel058(KelContext *ctx, int32_t id, int32_t plant, int32_t key) {
  KelEditOperationStack *s = stack_of(ctx);
  if (s == nullptr) return DSUP_TRACE(-390);
  int32_t p = 0;
  int rc = plant_of(s, plant, key, &p);
  if (rc != 0) return DSUP_TRACE(rc);
  KelNgen *x = nullptr;
  rc = stats_of(ctx, id, p, nullptr, &x);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return DSUP_TRACE(1);
  if (x->child_count == 0) {
    const KelEditOperation *l = s->last_record;
    // Repeating the call on the same leaf adds no second record, so one undo is enough to return
    // to the leaf.
    if (l != nullptr && l->op_kind == KEL_EDIT_RESPLIT && l->op_node_id == id) return 0;
    if ((rc = push(s, ctx->tree, KEL_EDIT_RESPLIT, id, p, 2)) != 0) return DSUP_TRACE(rc);
    s->last_record->ids[0] = id;
    s->last_record->leaf_flags[0] = x->ngen_flags & static_cast<uint32_t>(KEL_NGEN_SAVED_MASK);
    if (s->last_record->plants != nullptr) s->last_record->plants[0] = p;
    return 0;
  }
  // Pushing comes before the tree is changed, so a failed allocation cannot leave a subtree put
  // aside without a record that knows its handle.
  if ((rc = push(s, ctx->tree, KEL_EDIT_RESPLIT, id, p, 2)) != 0) return DSUP_TRACE(rc);
  KelEditOperation *r = s->last_record;
  r->ids[0] = id;
  if (r->plants != nullptr) r->plants[0] = p;
  if (!plain(s)) {
    if ((rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel559(ctx, p)) != 0) {
      kel55d(ctx);
      return DSUP_TRACE(rc);
    }
  }
  int32_t ghost = 0;
  rc = kel526(ctx, id, &ghost);
  // From here on the record must stay even if kel520 fails, because its handle is the way back to
  // the old subtree.
  const bool aside = rc == 0;
  if (aside) {
    r->ids[1] = ghost;
    rc = kel520(ctx, ghost, id);
  }
  if (!plain(s)) {
    int pop = kel55d(ctx);
    if (rc == 0) rc = pop;
  }
  if (!aside) {
    // Nothing was put aside: a record without its handle would prune the live subtree on undo.
    kel_do_op_unalloc(s, nullptr, s->record_count - 1);
    --s->done_count;
  }
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// Prunes several nodes as one undoable operation. A first pass marks the acceptable ids, a second
// removes those lying below another accepted one, and a third puts the subtrees aside. Ids are
// negated in place while they are out of the running and are positive again on return. A result of
// 1 means that none was accepted.
int kel065(KelContext *ctx, int32_t n, int32_t *ids, const int32_t *plants, const int32_t *keys, int32_t keep_rules,
           int32_t input_count, const int32_t *inputs, int32_t rule_limit, int32_t *pruned) {
  KelEditOperationStack *s = stack_of(ctx);
  if (s == nullptr) return DSUP_TRACE(-390);
  // Inputs and a rule limit choose among rules that are kept, so they are refused when no rules
  // are to be kept.
  if (keep_rules <= 0 && (input_count > 0 || rule_limit < KEL_NLIB_KEEP_ALL)) return DSUP_RAISE(388);
  if (!node_ids(n, ids)) return DSUP_RAISE(388);
  int rc = 0;
  auto plant_at = [&](int32_t i, int32_t *out) {
    return plant_of(s, plants != nullptr ? plants[i] : -1, keys != nullptr ? keys[i] : 0, out);
  };
  // Used on the early exits to take back the marks and the signs, so that neither the tree nor the
  // caller's array shows a trace of the attempt.
  auto unmark_all = [&]() {
    for (int32_t i = 0; i < n; ++i) {
      KelNgen *x = nullptr;
      int32_t p = 0;
      if (ids[i] > 0 && plant_at(i, &p) == 0 && stats_of(ctx, ids[i], p, nullptr, &x) == 0)
        x->ngen_flags &= ~static_cast<uint32_t>(KEL_NGEN_MARKED);
      if (ids[i] < 0) ids[i] = -ids[i];
    }
  };
  int32_t accepted = 0, printed = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t p = 0;
    if ((rc = plant_at(i, &p)) != 0) break;
    KelNode *node = nullptr;
    KelNgen *x = nullptr;
    rc = stats_of(ctx, ids[i], p, &node, &x);
    if (rc < 0) break;
    rc = 0;
    bool reject = x == nullptr || (x->ngen_flags & KEL_NGEN_GHOST) != 0;
    if (reject) {
      warn_absent(ctx, 130, ids[i], &printed);
    } else if ((x->ngen_flags & KEL_NGEN_MARKED) != 0) {
      // The mark was set earlier in this pass, so the id is a duplicate: {4, 4} becomes {4, -4}.
      reject = true;
    } else if (x->child_count == 0) {
      int32_t matches = 0;
      // A leaf has no branches to remove, so pruning it makes sense only if it has rules. When no
      // lower rule limit is set, at least one of them must also match the inputs, or the prune
      // would change nothing.
      if (node->entry_counts[KEL_SUB_RULES] <= 0) {
        reject = true;
      } else if (rule_limit >= KEL_NLIB_KEEP_ALL) {
        if ((rc = kel158(node, input_count, inputs, nullptr, &matches)) != 0) break;
        reject = matches == 0;
      }
    }
    // With nothing accepted yet there can be no mark above, so the climb is skipped.
    if (!reject && accepted > 0) {
      if ((rc = marked_above(ctx, x, p, &reject)) != 0) break;
    }
    if (reject) {
      ids[i] = -ids[i];
      continue;
    }
    x->ngen_flags |= KEL_NGEN_MARKED;
    ++accepted;
  }
  if (rc != 0) {
    unmark_all();
    return DSUP_TRACE(rc);
  }
  if (accepted == 0) {
    unmark_all();
    if (pruned != nullptr) *pruned = 0;
    return 1;
  }
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) {
    unmark_all();
    return DSUP_TRACE(rc);
  }
  g->flag_word3 |= KEL_F3_PRUNE_RECORDED;
  int32_t seen = 0, kept = accepted, single = 0, single_plant = 0;
  for (int32_t i = 0; i < n && rc == 0; ++i) {
    if (ids[i] <= 0) continue;
    ++seen;
    int32_t p = 0;
    KelNgen *x = nullptr;
    if ((rc = plant_at(i, &p)) != 0 || (rc = stats_of(ctx, ids[i], p, nullptr, &x)) != 0) break;
    // Catches a descendant listed before its ancestor, which the first pass could not see. For {5,
    // 2} with 5 below 2 both were marked; now 5 loses its own mark, finds 2 still marked above and
    // is dropped, so kept falls from 2 to 1. The last accepted id needs no check because no other
    // mark is left.
    x->ngen_flags &= ~static_cast<uint32_t>(KEL_NGEN_MARKED);
    bool below = false;
    if (seen < accepted && (rc = marked_above(ctx, x, p, &below)) != 0) break;
    if (below) {
      ids[i] = -ids[i];
      --kept;
    } else {
      single = ids[i];
      single_plant = p;
    }
  }
  if (rc != 0) {
    unmark_all();
    return DSUP_TRACE(rc);
  }
  // A prune of one node names it in the record; one of several nodes stores 0 and leaves the
  // details to the pairs.
  const bool one = kept == 1;
  rc = push(s, ctx->tree, KEL_EDIT_PRUNE, one ? single : 0, one ? single_plant : (plain(s) ? 0 : kNoPlant),
            2 * kept);
  if (rc != 0) {
    unmark_all();
    return DSUP_TRACE(rc);
  }
  KelEditOperation *r = s->last_record;
  if (!plain(s) && (rc = kel55c(ctx)) != 0) {
    unmark_all();
    return DSUP_TRACE(rc);
  }
  int32_t filled = 0;
  // Runs to the end even after an error, because the remaining negated ids still have to be made
  // positive again.
  for (int32_t i = 0; i < n; ++i) {
    if (ids[i] < 0) {
      ids[i] = -ids[i];
      continue;
    }
    if (rc != 0) continue;
    int32_t p = 0;
    if ((rc = plant_at(i, &p)) != 0) continue;
    if (!plain(s) && (rc = kel559(ctx, p)) != 0) continue;
    int32_t ghost = 0;
    if ((rc = kel526(ctx, ids[i], &ghost)) != 0) continue;
    r->ids[filled] = ids[i];
    r->ids[kept + filled] = ghost;
    if (r->plants != nullptr) r->plants[filled] = p;
    // The pair counts as filled as soon as its subtree is aside. If carrying over the rules fails
    // afterwards, undo can still bring the subtree back.
    ++filled;
    if (keep_rules > 0) {
      rc = kel520(ctx, ghost, ids[i]);
      if (rc == 0 && (rule_limit < KEL_NLIB_KEEP_ALL || input_count > 0))
        rc = kel523(ctx, ids[i], input_count, inputs, rule_limit);
    }
  }
  if (!plain(s)) {
    int pop = kel55d(ctx);
    if (rc == 0) rc = pop;
  }
  if (rc != 0) {
    // Keep only the pairs that were handled, so that undoing never meets an unfilled pair.
    if (filled < kept) {
      // The handles move up behind the filled ids, since the halves are found from id_count. With
      // kept 3 and filled 1 the handle moves from index 3 to index 1 and id_count becomes 2.
      // Plants are already in front and stay. What was pruned so far can thus still be undone.
      for (int32_t j = 0; j < filled; ++j) r->ids[filled + j] = r->ids[kept + j];
      r->id_count = 2 * filled;
      if (filled == 0) {
        kel_do_op_unalloc(s, nullptr, s->record_count - 1);
        --s->done_count;
      }
    }
    return DSUP_TRACE(rc);
  }
  if (pruned != nullptr) *pruned = kept;
  return 0;
}

// A negative plant is passed as no plants at all, so that the key decides. A result of 1 tells
// that the node was not accepted.
int kel064(KelContext *ctx, int32_t id, int32_t plant, int32_t key) {
  int32_t ids[1] = {id};
  int32_t plants[1] = {plant};
  int32_t keys[1] = {key};
  int rc = kel065(ctx, 1, ids, plant >= 0 ? plants : nullptr, keys, 0, 0, nullptr, KEL_NLIB_KEEP_ALL, nullptr);
  return rc < 0 ? DSUP_TRACE(rc) : rc;
}

// Records the leaves below the given nodes before they are grown; the growing itself is not done
// here. One walk marks and counts them, because the record needs its size up front, and a second
// fills it. The handles stay 0, so the first undo puts aside whatever has grown under each leaf. A
// result of 1 means that no leaf was found and nothing was recorded.
int kel068(KelContext *ctx, int32_t n, int32_t *ids, int32_t plant, int32_t key) {
  KelEditOperationStack *s = stack_of(ctx);
  if (s == nullptr) return DSUP_TRACE(-390);
  if (!node_ids(n, ids)) return DSUP_RAISE(388);
  int32_t p = 0;
  int rc = plant_of(s, plant, key, &p);
  if (rc != 0) return DSUP_TRACE(rc);
  if (!plain(s)) {
    if ((rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel559(ctx, p)) != 0) {
      kel55d(ctx);
      return DSUP_TRACE(rc);
    }
  }
  int32_t leaves = 0, printed = 0;
  for (int32_t i = 0; i < n && rc == 0; ++i) {
    KelNgen *x = nullptr;
    rc = stats_of(ctx, ids[i], p, nullptr, &x);
    if (rc < 0) break;
    rc = 0;
    if (x == nullptr || (x->ngen_flags & KEL_NGEN_GHOST) != 0) {
      warn_absent(ctx, 40, ids[i], &printed);
      ids[i] = -ids[i];
      continue;
    }
    rc = each_below(ctx->tree, ids[i], [&](KelNgen *y) {
      // The mark keeps overlapping ids from counting a leaf twice. If node 2 has the leaves 4 and
      // 5, the ids {2, 5} give 2 leaves and a record of ids {4, 5, 0, 0}.
      if (y->child_count != 0 || (y->ngen_flags & KEL_NGEN_MARKED) != 0) return;
      y->ngen_flags |= KEL_NGEN_MARKED;
      ++leaves;
    });
  }
  KelEditOperation *r = nullptr;
  if (rc == 0 && leaves > 0) {
    rc = push(s, ctx->tree, KEL_EDIT_GROW, n == 1 ? ids[0] : 0, p, 2 * leaves);
    if (rc == 0) r = s->last_record;
  }
  // Second pass: the marked leaves become the pairs (or just lose their mark), ids are handed back.
  int32_t filled = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (ids[i] < 0) {
      ids[i] = -ids[i];
      continue;
    }
    // This walk is made even when the first pass or the push failed, as the marks must not stay in
    // the tree. In that case r is null and nothing is stored.
    int w = each_below(ctx->tree, ids[i], [&](KelNgen *y) {
      if ((y->ngen_flags & KEL_NGEN_MARKED) == 0) return;
      // Clearing the mark first makes each leaf be taken once and keeps the working mark out of
      // the saved flags.
      y->ngen_flags &= ~static_cast<uint32_t>(KEL_NGEN_MARKED);
      if (r == nullptr || filled >= leaves) return;
      r->ids[filled] = y->node_id;
      r->leaf_flags[filled] = y->ngen_flags & static_cast<uint32_t>(KEL_NGEN_SAVED_MASK);
      if (r->plants != nullptr) r->plants[filled] = p;
      ++filled;
    });
    if (rc == 0) rc = w;
  }
  if (!plain(s)) {
    int pop = kel55d(ctx);
    if (rc == 0) rc = pop;
  }
  if (rc != 0) return DSUP_TRACE(rc);
  return leaves == 0 ? 1 : 0;
}

// Works on a local copy of the id, so the sign changes made by kel068 do not reach the caller.
int kel067(KelContext *ctx, int32_t id, int32_t plant, int32_t key) {
  int32_t ids[1] = {id};
  int rc = kel068(ctx, 1, ids, plant, key);
  return rc < 0 ? DSUP_TRACE(rc) : rc;
}
