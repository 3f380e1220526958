// Library 02's tree input and output, undo and redo: a saved model read from and written to a
// table, a tree built from a catalog entry, and the steps through the context's edit history.
#define DSUP_MODULE "keluq02"
#include "uq/uq02.h"

#include <cstring>

#include "dsup/vekds.h"
#include "kel/kel.h"
#include "kel/rules/kelnlib.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keldo.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelqjdb.h"

namespace {
constexpr int32_t kAllLeaves = 20000;  // OUTPUT_TREE's subtree in interactive mode
constexpr uint32_t kSequenceExists = 0x40;
const char *const kEditTypes[3] = {"GRAFT", "PRUNE", "REPLACE"};

// Releases the catalog block that the context holds.
int release_catalog(KelContext *ctx) {
  if (ctx->catalog_handle == nullptr) return 0;
  int rc = DSUP_TRACE(kel779(ctx->catalog_handle));
  dsup_free(ctx->catalog_handle);
  ctx->catalog_handle = nullptr;
  return rc;
}

// An object whose target is described already (it trained or read a tree) takes an imported tree
// in a new context, as a fresh object would, keeping its mode bits: the earlier model, decision
// table and variables would otherwise meet the imported ones.  The held context goes only once the
// import has succeeded, so that a failed import leaves the object as it was.
constexpr uint64_t kTargetDescribed = 0x8;

int import_context(KelContext *held, KelContext **into) {
  *into = held;
  if (!(held->model_flags & kTargetDescribed)) return 0;
  KelContext *fresh = nullptr;
  int rc = kel740(&fresh);
  if (rc != 0) {
    if (fresh != nullptr) DSUP_TRACE(kel741(fresh));
    return DSUP_TRACE(rc);
  }
  fresh->run_flags |= held->run_flags & (KEL_RUN_BATCH | KEL_RUN_EDIT_HISTORY);
  *into = fresh;
  return 0;
}

int finish_import(UqInstance *inst, KelContext *held, KelContext *into, int rc) {
  if (into == nullptr || into == held) return rc;
  if (rc == 0) {
    DSUP_TRACE(kel741(held));
    inst->area->context = into;
  } else {
    DSUP_TRACE(kel741(into));
  }
  return rc;
}

int undo_redo(UqCall *call, UqInstance *inst, bool undo) {
  StringList *nodes = nullptr;
  UqArgDescriptor desc[6] = {uq_out(), uq_out(), uq_out_char(), uq_list(&nodes), uq_out(), uq_out()};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 1, 6, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  int32_t node = 0, plant = 0, kind = 0, changed = 0;
  int32_t *ids = nullptr, *plants = nullptr;
  // Without an edit history there is nothing to undo or redo.
  if (rc == 0 && ctx->edit_stack == nullptr) rc = DSUP_TRACE(1);
  if (rc == 0) {
    rc = undo ? kel069(ctx, &node, &plant, &kind, &changed, &ids, &plants)
              : kel066(ctx, &node, &plant, &kind, &changed, &ids, &plants);
    if (rc != 0) rc = DSUP_TRACE(rc);
    // The sequence and importance follow the tree as the edit left it.
    if (rc == 0) rc = kel02_reassess(ctx);
  }
  if (rc == 0 && count >= 2) rc = UQ_HOST(posretd(call, 3, node, 0));
  if (rc == 0 && count >= 3) {
    const char *type = kind >= 0 && kind <= 2 ? kEditTypes[kind] : "";
    rc = UQ_HOST(posretc(call, 4, type, static_cast<int>(std::strlen(type))));
  }
  if (rc == 0 && count >= 4) {
    if (nodes == nullptr) rc = UQ_NO_LIST();
    if (rc == 0) rc = UQ_CLEAR(call, nodes);
    for (int32_t i = 0; i < changed && rc == 0; ++i) rc = UQ_HOST(slinsd(nodes, -1, nullptr, 0, ids[i]));
  }
  if (rc == 0 && count >= 5) {
    int32_t undoable = 0, redoable = 0;
    rc = DSUP_TRACE(kel062(ctx->edit_stack, &undoable, &redoable));
    if (rc == 0) rc = UQ_HOST(posretd(call, 6, undoable, 0));
    if (rc == 0 && count >= 6) rc = UQ_HOST(posretd(call, 7, redoable, 0));
  }
  return uq_end(call, rc);
}

}  // namespace

// Tells failure only at position 2; the table is closed on every path.
int kel02_INPUT_TREE_(UqCall *call, UqInstance *inst) {
  const char *name = nullptr;
  int32_t length = 0;
  KelContext *ctx = nullptr;
  KelContext *held = nullptr;
  int rc = kel02_fetch_name(call, inst, &name, &length, &held);
  if (rc == 0) rc = DSUP_TRACE(kel_close_table(&held->intree_table, false));
  if (rc == 0) rc = import_context(held, &ctx);
  if (rc == 0) rc = DSUP_TRACE(kel02_xoopen(name, length, UQ_OPEN_INPUT, UQ_OPEN_REQUEST_WORD, &ctx->intree_table));
  if (rc == 0) rc = DSUP_TRACE(kel310(ctx, ctx->intree_table, 1));
  if (rc == 0 && (ctx->run_flags & KEL_RUN_EDIT_HISTORY)) {
    KelTrov *v = nullptr;
    rc = DSUP_TRACE(kel198(ctx->tree, &v));
    if (rc == 0 && (v->overview_flags & KEL_TROV_SUBTREE_SELECTED)) rc = DSUP_TRACE(kel536(ctx));
  }
  if (ctx != nullptr && ctx->intree_table != nullptr) {
    int closed = DSUP_TRACE(kel_close_table(&ctx->intree_table, false));
    if (rc == 0) rc = closed;
  }
  rc = finish_import(inst, held, ctx, rc);
  return uq_end_quiet(call, rc);
}

int kel02_INPUT_QJSPLIT_TREE_(UqCall *call, UqInstance *inst) {
  const char *name = nullptr;
  int32_t length = 0;
  KelContext *ctx = nullptr;
  KelContext *held = nullptr;
  int rc = kel02_fetch_name(call, inst, &name, &length, &held);
  char library[34], entry[34];
  if (rc == 0) rc = kel02_catalog_names(name, length, library, entry);
  // A catalog an earlier OPEN_TRAIN_QJDB left is released first.
  if (rc == 0) rc = release_catalog(held);
  if (rc == 0) rc = import_context(held, &ctx);
  if (rc == 0) rc = DSUP_TRACE(kel735(ctx, 0x2100, library, entry));
  if (rc == 0) rc = DSUP_TRACE(kel786(ctx));
  KelContext *const holders[2] = {held, ctx};
  for (KelContext *c : holders) {
    if (c == nullptr) continue;
    int released = release_catalog(c);
    if (rc == 0) rc = released;
  }
  rc = finish_import(inst, held, ctx, rc);
  return uq_end(call, rc);
}

// Tells failure only at position 2; a table that was not written whole is dropped.
int kel02_OUTPUT_TREE_(UqCall *call, UqInstance *inst) {
  KelContext *ctx = nullptr;
  VekDataSet *table = nullptr;
  int rc = kel02_fetch_output(call, inst, &ctx, &table);
  if (rc == 0 && (ctx->run_flags & KEL_RUN_EDIT_HISTORY)) {
    KelTrov *v = nullptr;
    rc = DSUP_TRACE(kel198(ctx->tree, &v));
    if (rc == 0 && !(v->overview_flags & kSequenceExists)) rc = DSUP_TRACE(kel085(ctx));
    if (rc == 0) rc = DSUP_TRACE(kel551(ctx, kAllLeaves));
  }
  if (rc == 0) {
    // The writer is made for this table and goes with it.
    dsup_free(ctx->model_writer);
    ctx->model_writer = nullptr;
    rc = DSUP_TRACE(kel745(ctx, table, 0));
  }
  if (rc == 0) rc = DSUP_TRACE(kel954(ctx, ctx->model_writer));
  if (ctx != nullptr) {
    dsup_free(ctx->model_writer);
    ctx->model_writer = nullptr;
  }
  if (table != nullptr) {
    if (rc == 0) {
      int st = xoclose(table, 0);
      if (st < 0) rc = DSUP_HOSTFAIL(st);
    } else {
      // Half a model is no model: the table is dropped, and nothing is left behind.
      xoclose(table, VEK_CLOSE_DISCARD);
    }
  }
  return uq_end_quiet(call, rc);
}

int kel02_UNDO_(UqCall *call, UqInstance *inst) { return undo_redo(call, inst, true); }
int kel02_REDO_(UqCall *call, UqInstance *inst) { return undo_redo(call, inst, false); }
