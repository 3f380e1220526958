// The tree-editing requests of the component: regrow below a node, prune, cut a subtree, clade
// copy, paste and import, undo and redo.  Every edit goes through the tree's edit stack, so that
// undo and redo walk over all of them alike.
#define DSUP_MODULE "sylrImpl"
#include <cstdint>
#include <cstring>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/assess/kelv2p.h"
#include "kel/store/kelmin.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keldo.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keltgen.h"
#include "kel/rules/kelnlib.h"
#include "kel/vars/kelqjdb.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylclade.h"
#include "sylr/sylr.h"

namespace {

VekPool *proc_pool() { return v_global_gcb_anchor->proc_pool; }

// Codes 1 to 3 and negative codes pass through DSUP_TRACE, while 0 and codes above 3 come back as
// they are. A caller for which 1 is an ordinary answer must test for it before calling this.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

constexpr int64_t kStepPrune = -197, kStepRedo = -196, kStepUndo = -190;
// The highest node number accepted, one below the largest int32_t.
constexpr int32_t kLargestNode = 0x7FFFFFFE;
constexpr int32_t kMostPruned = 32766;

// An array that was not passed counts as empty. ints_of makes no such check, so test the count
// before reading an element.
int32_t count_of(const GebArray *a) { return a != nullptr ? a->count : 0; }
const int32_t *ints_of(const GebArray *a) { return static_cast<const int32_t *>(a->elements); }

int parameters(KelContext *ctx, KelTgen **g) {
  const int rc = kel550(ctx->tgen, g);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Rounds the size up to a multiple of 8 bytes: n = 3 needs 12 bytes and asks for 16. The product
// is taken in 64 bits so that a large n cannot overflow. *rc is written only on failure, and the
// caller frees the list.
int32_t *take_list(int32_t n, int *rc) {
  const int64_t bytes = (4 * static_cast<int64_t>(n) + 7) / 8 * 8;
  auto *list = static_cast<int32_t *>(vmalloc_handler(proc_pool(), bytes, VEK_PROC_POOL_FLAGS));
  if (list == nullptr) *rc = DSUP_NOMEM(bytes);
  return list;
}

// Undo (kel069) or redo (kel066) of the last edit; 1 when there is none.
int walk(KelContext *ctx, bool undo) {
  // Asked before the stack is looked at, so a refusal is reported even when there is nothing to
  // undo or redo.
  int rc = traced(kel308(ctx, nullptr, undo ? kStepUndo : kStepRedo));
  if (rc != 0) return rc;
  if (ctx->edit_stack == nullptr) return 1;  // no edit was ever made
  int32_t id = 0, plant = 0, kind = 0, pairs = 0;
  int32_t *ids = nullptr, *plants = nullptr;
  rc = undo ? kel069(ctx, &id, &plant, &kind, &pairs, &ids, &plants)
            : kel066(ctx, &id, &plant, &kind, &pairs, &ids, &plants);
  // The 1 for "no edit left" goes out untraced, because the dispatcher compares with 1 to turn it
  // into success.
  return rc == 1 ? 1 : traced(rc);
}

}  // namespace

// ----- request 2: regrow below a node ----------------------------------------------------------------

int sylr_impl_branch_with_var(SylrRequest *r) {
  KelContext *ctx = r->state->context;
  if (count_of(r->in_id) != 1) return dsup_named(DSUP_RAISE(387), "%d nodes to regrow", count_of(r->in_id));
  const int32_t node = ints_of(r->in_id)[0];
  // -1 stands for no input named; the label is optional.
  int32_t input = -1;
  int rc = 0;
  if (count_of(r->in_label) >= 1 && (rc = sylr_impl_variable_at(ctx, r->in_label, 0, &input)) != 0) return rc;
  KelTgen *g = nullptr;
  if ((rc = parameters(ctx, &g)) != 0) return rc;
  int32_t plant = -1;
  switch (g->model_kind) {
    case KEL_KIND_OPTION_TREE:
    case KEL_KIND_TREE: plant = 0; break;
    case KEL_KIND_GROUPING_FOREST:
    case KEL_KIND_WOE_GROUPING:
      // A grouping model takes its plant from the named input. Without one, it comes from the
      // state of the last tree read, which must then exist.
      if (input > 0) {
        KelModelVariableMap *map = nullptr;
        if ((rc = KelV2pAllocAndInit(ctx, &map)) != 0) return traced(rc);
        uint8_t flags = 0;
        if ((rc = kelv05(map, input, &plant, &flags)) != 0) return traced(rc);
      } else {
        if (r->state->read_state == nullptr)
          return dsup_named(DSUP_RAISE(387), "no tree was read from the client to take the plant from");
        int32_t last = 0;
        rc = kel305(static_cast<KelModelReadState *>(r->state->read_state), &last, &plant);
        if (rc != 0) return traced(rc);
      }
      break;
    default: return dsup_named(DSUP_RAISE(387), "regrowing a model of kind %d", g->model_kind);
  }
  // Also catches a lookup that succeeded but left plant at its initial -1.
  if (plant < 0) return dsup_named(DSUP_RAISE(387), "plant %d", plant);
  // The cut comes before the growth, through the same call as request 24. A 1 from syl190 is an
  // error here, unlike the 1 of undo and redo.
  if ((rc = kel058(ctx, node, plant, input)) != 0) return traced(rc);
  rc = syl190(ctx, node, plant, input);
  if (rc == 1) return dsup_named(DSUP_RAISE(387), "nothing could be grown below node %d", node);
  if (rc != 0) return traced(rc);
  // Reached only after a successful growth, so a failed one puts nothing in the queue from here.
  if (r->state->queue != nullptr && (rc = sylim18(r->state->queue, node, plant)) != 0) return traced(rc);
  return 0;
}

// ----- request 12: prune --------------------------------------------------------------------------------

int sylr_impl_prune(SylrRequest *r) {
  KelContext *ctx = r->state->context;
  int rc = traced(kel308(ctx, nullptr, kStepPrune));
  if (rc != 0) return rc;
  const int32_t n = count_of(r->in_id);
  if (n < 1 || n > kMostPruned) return dsup_named(DSUP_RAISE(292), "%d nodes to prune", n);
  KelTgen *g = nullptr;
  if ((rc = parameters(ctx, &g)) != 0) return rc;
  // From here on errors are kept in rc instead of returned, so that both lists reach the frees at
  // the end.
  int32_t *ids = take_list(n, &rc);
  if (ids == nullptr) return rc;
  int32_t *plants = nullptr;
  // The first node outside 1 to kLargestNode ends the loop, and then nothing at all is pruned.
  for (int32_t k = 0; k < n && rc == 0; ++k) {
    ids[k] = ints_of(r->in_id)[k];
    if (ids[k] < 1 || ids[k] > kLargestNode) rc = dsup_named(DSUP_RAISE(292), "node %d", ids[k]);
  }
  // Only KEL_KIND_TREE pairs each node with a plant, the current one; other kinds pass a null
  // list. If this allocation fails, take_list sets rc and the prune is skipped.
  if (rc == 0 && g->model_kind == KEL_KIND_TREE && (plants = take_list(n, &rc)) != nullptr)
    for (int32_t k = 0; k < n; ++k) plants[k] = g->current_plant;
  if (rc == 0) {
    int32_t pruned = 0;
    rc = traced(kel065(ctx, n, ids, plants, nullptr, 1, 0, nullptr, KEL_NLIB_KEEP_ALL, &pruned));
  }
  vmfree_handler(proc_pool(), ids, -1, 0);
  if (plants != nullptr) vmfree_handler(proc_pool(), plants, -1, 0);
  return rc;
}

// ----- requests 13 and 19: redo and undo -------------------------------------------------------------

int sylr_impl_redo(SylrRequest *r) { return walk(r->state->context, false); }

int sylr_impl_undo(SylrRequest *r) { return walk(r->state->context, true); }

// ----- request 24: cut below a node -------------------------------------------------------------------

int sylr_impl_do_apply(SylrRequest *r) {
  const int32_t n = count_of(r->in_id);
  if (n < 1) return dsup_named(DSUP_RAISE(388), "no node to cut below");
  // The plant is an optional second element of in_id, -1 when left out.
  const int32_t plant = n >= 2 ? ints_of(r->in_id)[1] : -1;
  return traced(kel058(r->state->context, ints_of(r->in_id)[0], plant, -1));
}

// ----- request 29: clade copy, paste and import ----------------------------------------------------------

int sylr_impl_clade(SylrRequest *r) {
  KelContext *ctx = r->state->context;
  const int32_t n_ids = count_of(r->in_id), n_names = count_of(r->in_label);
  if (n_ids < 2) return dsup_named(DSUP_RAISE(387), "%d nodes for a clade", n_ids);
  // A source below 1 is legal here, since it selects the paste further down; only the upper end is
  // checked.
  const int32_t source = ints_of(r->in_id)[0], target = ints_of(r->in_id)[1];
  if (source >= 0x7FFFFFFF) return dsup_named(DSUP_RAISE(292), "node %d", source);
  if (target >= 0x7FFFFFFF) return dsup_named(DSUP_RAISE(292), "node %d", target);
  if (n_ids >= 3 && (ints_of(r->in_id)[2] < 0 || ints_of(r->in_id)[2] > kLargestNode))
    return dsup_named(DSUP_RAISE(292), "copy flag %d", ints_of(r->in_id)[2]);
  // Names: one is the member, two or more the library and the member.
  char library[256] = {}, member[256] = {};
  int32_t library_length = 0, member_length = 0;
  int rc = 0;
  bool has_member = false;
  // With a single name the library stays empty, with length 0.
  if (n_names >= 2 && (rc = sylr_impl_text_at(r->in_label, 0, library, 8, &library_length)) != 0) return rc;
  if (n_names >= 1) {
    if ((rc = sylr_impl_text_at(r->in_label, n_names >= 2 ? 1 : 0, member, 32, &member_length)) != 0) return rc;
    // A name that starts with a blank names no member.
    has_member = member_length > 0 &&
                 (v_global_gcb_anchor->char_class[static_cast<unsigned char>(member[0])] & VEK_CC_BLANK) == 0;
  }
  KelTgen *g = nullptr;
  if ((rc = parameters(ctx, &g)) != 0) return rc;
  // Read before the edit, because the number of nodes added is worked out from it afterwards.
  const int32_t highest = g->largest_id;
  // A named member wins over the node numbers and means import. Otherwise a source below 1 pastes
  // below target, and any other source is copied.
  if (has_member) {
    VekDataSet *table = nullptr;
    int status = 0;
    if ((rc = sylr_impl_open_named(ctx, library, library_length, member, member_length, &table, &status)) != 0)
      return rc;
    // The open can succeed and still give no table.
    if (table == nullptr) return dsup_named(DSUP_RAISE(298), "%.*s", member_length, member);
    int32_t read = 0;
    rc = traced(SylGrmCladeImport(ctx, table, source, target, 0, 0, &read));
    // Closed before rc is looked at, so a failed import does not leave the table open.
    xoclose(table, 0);
  } else if (source < 1) {
    if (target < 1) return dsup_named(DSUP_RAISE(166), "no node to paste below");
    int32_t added = 0;
    rc = traced(SylGrmCladePaste(ctx, target, nullptr, &added));
  } else {
    // INT32_MIN marks a flag that was not given; it cannot clash with a given one, which was
    // checked to be 0 or more.
    const int32_t copy_flag = n_ids >= 3 ? ints_of(r->in_id)[2] : INT32_MIN;
    int32_t used = 0;
    rc = traced(SylGrmCladeCopy(ctx, source, copy_flag, nullptr, &used));
  }
  if (rc != 0) return rc;
  // The growth of the highest node number: from 9 to 13 answers 4, and an edit that adds no number
  // answers 0.
  const int32_t added = g->largest_id - highest;
  // The dispatcher's mask of 1 for this request keeps sylr_impl_complete from replacing this array
  // with an empty one.
  if ((rc = sylr_impl_make_out(r, GEB_ARRAY_INT, 1, r->out_id)) != 0) return rc;
  static_cast<int32_t *>((*r->out_id)->elements)[0] = added;
  // An edit that raised no node number, such as a copy that only stores the clade, queues nothing.
  if (r->state->queue != nullptr && added > 0 && (rc = sylim22(r->state->queue, target, 0)) != 0)
    return traced(rc);
  return 0;
}
