// SAVE: the model and its descriptive tables, each to the table the statement names, in a fixed
// order.  The statement computes nothing itself: it checks each output against the model kind,
// turns the node and tree lists into integer arrays and calls each output's writer.
#define DSUP_MODULE "sylgrm"
#include <cstring>

#include "dsup/vekds.h"
#include "kel/assess/keleval.h"
#include "kel/assess/kelevalo.h"
#include "kel/boost/kelgbm.h"
#include "kel/frame/kelresult.h"
#include "kel/score/kelout.h"
#include "kel/store/kelstore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "syl/front/sylfront.h"
#include "syl/tasks/kelvcor.h"
#include "syl/front/sylhist.h"

namespace {

// Output slots of a SAVE record, and its two lists.
enum : int {
  S_FIT = 2, S_DISSIMILARITY = 3, S_LONG = 4, S_IMPORTANCE = 5, S_MODEL = 6, S_NODES = 7, S_NODESTATS = 8,
  S_PATH = 9, S_RULES = 10, S_SEQUENCE = 11, S_SIMILARITY = 12, S_SUMMARY = 13, S_TOPOLOGY = 14, S_TREES = 15,
  S_LAST = 15,
};

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

struct Save {
  KelContext *ctx;
  VekStmtRecord *r;

  // The slot of each output (the dispatcher passes no slot map: output i is slot i).
  static int slot(int role) { return role; }
  VekDataSet **table(int role) const {
    const int k = slot(role);
    if (!syl_given(r, k) || vek_slot(r, k)->kind != VEK_SLOT_TABLE || vek_slot(r, k)->value.table == nullptr)
      return nullptr;
    return &vek_slot(r, k)->value.table;
  }
  // After a successful writer: the table's note, closed, the slot cleared.
  int done(int role, bool note = true) const {
    VekDataSet **t = table(role);
    if (t == nullptr) return 0;
    const int rc = kel_close_table(t, note);
    vek_slot(r, slot(role))->kind = VEK_SLOT_ABSENT;
    return rc != 0 ? DSUP_TRACE(rc) : 0;
  }
  // A failed statement keeps no table it has not finished: the one being written and every later
  // one are dropped unsaved (the earlier ones are closed already).
  void drop(int role) const {
    VekDataSet **t = table(role);
    if (t == nullptr) return;
    (void)xoclose(*t, VEK_CLOSE_DISCARD);
    *t = nullptr;
    vek_slot(r, slot(role))->kind = VEK_SLOT_ABSENT;
  }
  void drop_open() const {
    for (int role = S_FIT; role <= S_LAST; ++role) drop(role);
  }
  // One output: nothing without its table; its writer, then done.
  // A writer that gives the table's note itself says so (noted): the table is closed without it.
  template <typename Writer>
  int write(int role, Writer writer, bool noted = false) const {
    VekDataSet **t = table(role);
    if (t == nullptr) return 0;
    const int rc = writer(*t);
    if (rc != 0) return traced(rc);
    return done(role, !noted);
  }
  // An output the model kind does not have: the note, and the table dropped (a table without
  // columns cannot be kept; none is left behind half made).
  int refuse(int role, const char *option) const {
    VekDataSet **t = table(role);
    if (t == nullptr) return 0;
    syl_note_option(r, option);
    drop(role);
    return 0;
  }
};

// The saved model: the history learns where it went, then the rows through a save block that
// lives for this statement only.
int save_model(KelContext *ctx, VekDataSet *t) {
  int rc = 0;
  if (ctx->second_model_writer != nullptr) {
    char library[8];
    struct {
      int16_t length;
      char text[32];
    } member{};
    if ((rc = DSUP_HOSTCHECK(xoinfo(t, 11, library))) != 0) return rc;
    if ((rc = DSUP_HOSTCHECK(xoinfo(t, 12, &member))) != 0) return rc;
    const int32_t n = member.length < 0 ? 0 : member.length > 32 ? 32 : member.length;
    if ((rc = syl551(ctx->second_model_writer, S_MODEL, library, n, member.text)) != 0) return DSUP_TRACE(rc);
  }
  if ((rc = kel745(ctx, t, 0)) != 0) return DSUP_TRACE(rc);
  rc = kel954(ctx, ctx->model_writer);
  dsup_free(ctx->model_writer);
  ctx->model_writer = nullptr;
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Training a forest builds no subtree sequence for its trees, and the table's rows pool the
// sequences of every tree: they are built first.
int forest_sequences(KelContext *ctx) { return traced(kel075(ctx, 10, dsup_missing(), nullptr, 0)); }

int similarity(KelContext *ctx, KelTgen *g, const Save &s, int role, int32_t flag) {
  VekDataSet **t = s.table(role);
  if (t == nullptr) return 0;
  // No work pool of its own here: the budget follows the memory setting (400 bytes per KiB).
  const int64_t kib = g->memory_size > 0 ? g->memory_size / 1024 : 0;
  const int rc = KelVcor(ctx, *t, 1, flag, 1, 400 * kib, nullptr);
  if (rc == 1) {
    const int closed = kel_close_table(t, false);
    vek_slot(s.r, s.slot(role))->kind = VEK_SLOT_ABSENT;
    return closed != 0 ? DSUP_TRACE(closed) : 0;
  }
  if (rc != 0) return traced(rc);
  return s.done(role);
}

int run(KelContext *ctx, const Save &s) {
  const VekStmtRecord *r = s.r;
  const bool nodes_given = syl_given(r, s.slot(S_NODES)), trees_given = syl_given(r, s.slot(S_TREES));
  if (nodes_given && trees_given) return 251;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t kind = g->model_kind;
  SylNumberLists l;
  if (trees_given) {
    if (syl_kind_in(kind, {KEL_KIND_BAGGING, KEL_KIND_BOOST, KEL_KIND_GROUPING_FOREST, KEL_KIND_WOE_GROUPING,
                       KEL_KIND_FOREST}) ||
        (kind == KEL_KIND_TREE && g->plant_count > 1)) {
      if ((rc = syl_number_list(r, s.slot(S_TREES), false, &l.trees, &l.tree_count)) != 0) return rc;
    } else {
      syl_note_option(r, "TREELIST");
    }
  }
  if (nodes_given) {
    if (kind == KEL_KIND_OPTION_TREE || kind == KEL_KIND_TREE) {
      if ((rc = syl_number_list(r, s.slot(S_NODES), false, &l.nodes, &l.node_count)) != 0) return rc;
    } else {
      syl_note_option(r, "NODES");
    }
  }
  const bool single = kind == KEL_KIND_OPTION_TREE || kind == KEL_KIND_TREE;
  if (kind == KEL_KIND_BOOST) rc = s.write(S_FIT, [&](VekDataSet *t) { return KelGbmSeqOutput(ctx, t); });
  else rc = s.refuse(S_FIT, "FIT");
  if (rc != 0) return rc;
  rc = s.write(S_LONG, [&](VekDataSet *t) { return kel46e(ctx, t, l.node_count, l.nodes, l.tree_count, l.trees); });
  if (rc != 0) return rc;
  if (kind == KEL_KIND_GROUPING_FOREST || kind == KEL_KIND_WOE_GROUPING) rc = s.refuse(S_IMPORTANCE, "IMPORTANCE");
  else rc = s.write(S_IMPORTANCE, [&](VekDataSet *t) { return kel084(ctx, t); }, true);
  if (rc != 0) return rc;
  if ((rc = s.write(S_MODEL, [&](VekDataSet *t) { return save_model(ctx, t); })) != 0) return rc;
  rc = s.write(S_NODESTATS,
               [&](VekDataSet *t) { return kel465(ctx, t, l.node_count, l.nodes, l.tree_count, l.trees); });
  if (rc != 0) return rc;
  if (single) rc = s.write(S_PATH, [&](VekDataSet *t) { return kel466(ctx, t, l.node_count, l.nodes); });
  else rc = s.refuse(S_PATH, "PATH");
  if (rc != 0) return rc;
  rc = s.write(S_RULES, [&](VekDataSet *t) { return kel467(ctx, t, l.node_count, l.nodes, l.tree_count, l.trees); });
  if (rc != 0) return rc;
  if (kind == KEL_KIND_BAGGING || kind == KEL_KIND_TREE || kind == KEL_KIND_FOREST)
    rc = s.write(S_SEQUENCE, [&](VekDataSet *t) {
      const int built = kind == KEL_KIND_TREE ? 0 : forest_sequences(ctx);
      return built != 0 ? built : kel073(ctx, t, l.tree_count, l.trees);
    });
  else rc = s.refuse(S_SEQUENCE, "SEQUENCE");
  if (rc != 0) return rc;
  if ((rc = similarity(ctx, g, s, S_DISSIMILARITY, 0)) != 0) return rc;
  if ((rc = similarity(ctx, g, s, S_SIMILARITY, 1)) != 0) return rc;
  if (single) rc = s.write(S_SUMMARY, [&](VekDataSet *t) { return kel816(ctx, t); });
  else rc = s.refuse(S_SUMMARY, "SUMMARY");
  if (rc != 0) return rc;
  return s.write(S_TOPOLOGY,
                 [&](VekDataSet *t) { return kel46f(ctx, t, l.node_count, l.nodes, l.tree_count, l.trees); });
}

}  // namespace

int SylGrmSave(KelContext *ctx, VekStmtRecord *r, int32_t) {
  const Save s{ctx, r};
  const int rc = run(ctx, s);
  if (rc != 0) s.drop_open();
  return rc;
}
