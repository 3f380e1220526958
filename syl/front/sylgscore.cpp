// SCORE: the current model applied to a table (the training table when none is named), its scored
// rows to OUT= and its fit statistics to OUTFIT=; the choice and opening of the table read, shared
// with the statements that score as part of their work; and the scoring pass itself.
#define DSUP_MODULE "sylgrm"
#include <cstring>

#include "dsup/vekds.h"
#include "kel/assess/kelfit.h"
#include "kel/data/keldrow.h"
#include "kel/frame/kelinit.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelctxvb.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelinda.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylscore.h"

namespace {

// Slots and flags of a SCORE record.
enum : int {
  S_OUTFIT = 3, S_DATA = 4, S_NODES = 5, S_OUT = 6, S_ROLE = 7, S_TREES = 8,
  F_DUMMY = 2, F_NOLEAFID = 3, F_NOPRED = 4, F_NODUMMY = 5, F_LEAFID = 6, F_PREDICTION = 7,
};
// Stands for a slot the calling statement does not have. syl_grm_slot_table answers null for it,
// and the ROLE lookup in syl_grm_score_files is skipped.
constexpr int32_t kUnset = INT32_MIN;
constexpr uint32_t kScoringTraining = 0x800;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// The scored and fit tables still open are dropped unsaved.
void drop_outputs(VekStmtRecord *r) {
  // A slot already closed is marked absent, so dropping it again does nothing. An OUTFIT table
  // that was finished before a later failure therefore stays saved.
  for (int k : {S_OUT, S_OUTFIT}) syl_grm_drop_slot(r, k);
}

// Receives a member name straight from xoinfo, so the length must come first. The text is counted
// by length, not ended by a null.
struct Member {
  int16_t length;
  char text[32];
};

// The library is compared over all 8 bytes, the member only over its length, so bytes after the
// name don't matter. Callers bring the length of the first name into 0 to 32 beforehand, which
// keeps the compare inside the text.
bool same_member(const char *lib, const Member &m, const char *lib2, const KelName32 &m2) {
  return std::memcmp(lib, lib2, 8) == 0 && m.length == m2.length &&
         std::memcmp(m.text, m2.text, static_cast<size_t>(m.length < 0 ? 0 : m.length)) == 0;
}

}  // namespace

// Returns the address of the pointer held in the slot, not a copy, so that a caller can null it in
// place. Null means no such slot, not given, not a table, or already emptied.
VekDataSet **syl_grm_slot_table(VekStmtRecord *r, int k) {
  if (k == kUnset || !syl_given(r, k) || vek_slot(r, k)->kind != VEK_SLOT_TABLE) return nullptr;
  VekSlot *s = vek_slot(r, k);
  return s->value.table != nullptr ? &s->value.table : nullptr;
}

// Closes a table of a slot (with its note when asked) and empties the slot.
int syl_grm_close_slot(VekStmtRecord *r, int k, bool note) {
  VekDataSet **t = syl_grm_slot_table(r, k);
  if (t == nullptr) return 0;
  const int rc = kel_close_table(t, note);
  // The slot is emptied even when the close failed, so later cleanup can't touch the same table
  // twice.
  vek_slot(r, k)->kind = VEK_SLOT_ABSENT;
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Drops the table of a slot unsaved (an output not finished is not left half written).
void syl_grm_drop_slot(VekStmtRecord *r, int k) {
  VekDataSet **t = syl_grm_slot_table(r, k);
  if (t == nullptr) return;
  (void)xoclose(*t, VEK_CLOSE_DISCARD);
  *t = nullptr;
  vek_slot(r, k)->kind = VEK_SLOT_ABSENT;
}

// A named input is given back: its value buffer, its name map and the table; the borrowed training
// table stays open.
int syl_grm_release_input(VekStmtRecord *r, SylScoreFiles *f, int first) {
  // Source 0 or 1 means the statement named its own input. With 2 the map and buffer belong to the
  // context, and -1 means no input was chosen yet, so neither has anything to release here.
  if (f->source != 0 && f->source != 1) return first;
  kel755(f->value_buffer);
  f->value_buffer = nullptr;
  // The name map is released while the table is still open, because the call takes the table
  // itself.
  const int status = f->input != nullptr ? xvnamfr(f->input, 1) : 0;
  // The first error wins: with first at -292 and a failing close, -292 is returned. A cleanup
  // error shows only when the statement had succeeded so far.
  int rc = first;
  if (status < 0 && rc == 0) rc = DSUP_HOSTFAIL(status);
  const int closed = syl_grm_close_slot(r, f->input_slot, false);
  if (rc == 0) rc = closed;
  f->input = nullptr;
  return rc;
}

// A list of node or tree numbers: missing gives 2147483647; at or above it, or (trees) not above
// 0, fails with -292; an empty list with -388.
int syl_number_list(const VekStmtRecord *r, int k, bool positive, int32_t **out, int32_t *count) {
  const VekSlot *s = vek_slot(r, k);
  const int32_t n = s->value.count;
  if (n < 1) return DSUP_RAISE(388);
  // Rounds the size up to a multiple of 8: three numbers need 12 bytes and take 16.
  const int64_t bytes = static_cast<int64_t>((sizeof(int32_t) * static_cast<uint64_t>(n) + 7) & ~uint64_t{7});
  auto *list = static_cast<int32_t *>(dsup_alloc(bytes));
  if (list == nullptr) return DSUP_NOMEM(bytes);
  for (int32_t i = 0; i < n; ++i) {
    const double v = s->kind == VEK_SLOT_INTLIST ? static_cast<const int32_t *>(s->ptr)[i]
                                                 : static_cast<const double *>(s->ptr)[i];
    if (!positive && wzmis(v)) {
      // The marker can't be confused with a number from the list, since 2147483647 and above are
      // refused below.
      list[i] = INT32_MAX;
      continue;
    }
    if (wzmis(v) || !(v < 2147483647.0) || (positive && !(v > 0))) {
      // The caller's pointer is set only on success, so the list has to be freed here.
      dsup_free(list);
      return DSUP_RAISE(292);
    }
    // Fractions are cut off: 3.7 becomes 3.
    list[i] = static_cast<int32_t>(v);
  }
  *out = list;
  *count = n;
  return 0;
}

int syl_grm_score_files(KelContext *ctx, VekStmtRecord *r, SylScoreFiles *f) {
  VekDataSet **in = syl_grm_slot_table(r, f->input_slot), **out = syl_grm_slot_table(r, f->output_slot),
             **fit = syl_grm_slot_table(r, f->fit_slot);
  f->input = in != nullptr ? *in : nullptr;
  f->scored_output = out != nullptr ? *out : nullptr;
  f->fit_output = fit != nullptr ? *fit : nullptr;
  // Scoring with neither a scored table nor a fit table is an error, found before the input is
  // looked at.
  if (f->scored_output == nullptr && f->fit_output == nullptr) return DSUP_RAISE(406);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t kind = g->model_kind;
  if (syl_kind_in(kind, {KEL_KIND_RULE_INDUCTION, KEL_KIND_GROUPING_FOREST, KEL_KIND_WOE_GROUPING}) &&
      f->fit_output != nullptr) {
    // These kinds get no fit table: a warning is counted, the slot is closed without a note, and
    // scoring goes on with fit_output null so that the fit steps are skipped.
    xpmlog(600, 163);
    ++ctx->warning_count;
    if ((rc = syl_grm_close_slot(r, f->fit_slot, false)) != 0) return rc;
    f->fit_output = nullptr;
  } else if (!syl_kind_in(kind, {KEL_KIND_BAGGING, KEL_KIND_BOOST, KEL_KIND_RULE_INDUCTION, KEL_KIND_OPTION_TREE,
                             KEL_KIND_TREE, KEL_KIND_GROUPING_FOREST, KEL_KIND_GATM, KEL_KIND_WOE_GROUPING,
                             KEL_KIND_FOREST, KEL_KIND_PLR})) {
    // 1 is no error but the sign for a model kind that is not scored. The source has not been set
    // at this point, so there is no input to release.
    return 1;
  }
  if (f->input != nullptr) {
    Member m{};
    if ((rc = DSUP_HOSTCHECK(xoinfo(f->input, 11, f->library))) != 0) return rc;
    if ((rc = DSUP_HOSTCHECK(xoinfo(f->input, 12, &m))) != 0) return rc;
    // The length is brought into 0 to 32 before the name is compared or kept.
    if (m.length < 0) m.length = 0;
    if (m.length > 32) m.length = 32;
    f->member_length = m.length;
    std::memcpy(f->member, m.text, sizeof f->member);
    const bool training = same_member(f->library, m, ctx->training_libref, ctx->training_member);
    // Naming the training table explicitly gives 1: its rows count as training rows, yet it has
    // its own map and buffer and is closed afterwards, unlike the borrowed table of source 2.
    f->source = ctx->data_table != nullptr && training ? 1 : 0;
  } else {
    // No table named: the training table, read again from its first row.
    if (ctx->data_table == nullptr || ctx->data_get_list == nullptr || ctx->training_values == nullptr)
      return dsup_named(DSUP_RAISE(323), "DATA= of the SCORE statement (the step holds no training data)");
    f->source = 2;
    f->input = ctx->data_table;
    f->variable_map = ctx->data_get_list;
    f->value_buffer = ctx->training_values;
    VekReadRequest req;
    std::memset(&req, 0, sizeof req);
    req.data_set = f->input;
    req.code = VEK_REQ_POINT;
    if ((rc = DSUP_HOSTCHECK(xopnt(&req))) != 0) return rc;
  }
  if (f->source != 0) {
    if ((rc = kel642(ctx->variable_set, 1)) != 0) return DSUP_TRACE(rc);
    f->data_role = 4;
  } else {
    // The validation table the step already holds can't be the input itself. A separately opened
    // table of the same name is accepted and gets role 5 below.
    if (f->input == ctx->validation_table) return DSUP_RAISE(166);
    if (ctx->validation_libref.length > 0) {
      Member m{};
      m.length = f->member_length;
      std::memcpy(m.text, f->member, sizeof m.text);
      if (same_member(f->library, m, ctx->validation_libref.text, ctx->validation_member)) f->data_role = 5;
    }
  }
  if (f->fit_output != nullptr) {
    if ((rc = kel738(ctx)) != 0) return DSUP_TRACE(rc);
  } else if (ctx->fit_stats != nullptr) {
    // Without a fit table, statistics left from earlier work are cleared and freed, and the
    // pointer is nulled so that nothing uses the freed block.
    KelFitClearGroup(ctx->fit_stats);
    dsup_free(ctx->fit_stats);
    ctx->fit_stats = nullptr;
  }
  // Source 2 already took its map and buffer from the context; a named table has them built here.
  if (f->source != 2 && (rc = kel894(ctx, 1, 0, f->input, &f->variable_map, &f->value_buffer)) != 0)
    return DSUP_TRACE(rc);
  if (f->role_slot != kUnset && syl_given(r, f->role_slot)) {
    static constexpr int32_t kRoles[] = {0, 1, 2, 4, 5};
    const double v = syl_number(r, f->role_slot);
    // A ROLE value of 1 to 4 overrides the role worked out above: 3 gives role 4, and 4 gives role
    // 5. Entry 0 of the table is never reached, and other values leave the role alone.
    if (v >= 1 && v <= 4) f->data_role = kRoles[static_cast<int>(v)];
  }
  // 7 is the starting value set by SylGrmScore; if it is still there, neither the table's name nor
  // ROLE decided, and the role becomes 2.
  if (f->data_role == 7) f->data_role = 2;
  return 0;
}

// Acts only while SYL_INIT_ENDED is not set and DATA= names a table; otherwise it returns 0 with
// nothing done.
int syl_grm_score_input_idle(KelContext *ctx, VekStmtRecord *r) {
  if (ctx->model_flags & SYL_INIT_ENDED) return 0;
  VekDataSet **table = syl_grm_slot_table(r, S_DATA);
  if (table == nullptr) return 0;
  VekReadRequest idle;
  const int rc = kel_drow_point(&idle, *table, VEK_REQ_POINT_IDLE);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int SylGrmScore(KelContext *ctx, VekStmtRecord *r) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t kind = g->model_kind;
  // Rule induction scores from its last plant, so with a plant_count of 5 plant 4 is made current;
  // other kinds start at plant 0.
  if ((rc = kel559(ctx, kind == KEL_KIND_RULE_INDUCTION ? g->plant_count - 1 : 0)) != 0) return DSUP_TRACE(rc);
  SylScoreFiles f;
  std::memset(&f, 0, sizeof f);
  f.input_slot = S_DATA;
  f.output_slot = S_OUT;
  f.fit_slot = S_OUTFIT;
  f.role_slot = S_ROLE;
  f.data_role = 7;
  // Until syl_grm_score_files picks an input, -1 keeps syl_grm_release_input from releasing
  // anything.
  f.source = -1;
  rc = syl_grm_score_files(ctx, r, &f);
  if (rc == 1) {
    // A model this statement does not score: nothing written, no empty table left behind.
    drop_outputs(r);
    return 0;
  }
  // Tested on fit_output rather than on the slot, so ROLE 1 passes when the fit table was already
  // given up for this model kind.
  if (rc == 0 && f.fit_output != nullptr && syl_given(r, S_ROLE) && syl_number(r, S_ROLE) == 1) rc = DSUP_RAISE(407);
  SylNumberLists l;
  if (rc == 0) {
    ctx->run_flags &= ~kScoringTraining;
    if (syl_given(r, S_NODES)) {
      if (syl_kind_in(kind, {KEL_KIND_BAGGING, KEL_KIND_BOOST, KEL_KIND_GROUPING_FOREST, KEL_KIND_WOE_GROUPING,
                         KEL_KIND_FOREST})) {
        syl_note_option(r, "NODES");
      } else if ((rc = syl_number_list(r, S_NODES, false, &l.nodes, &l.node_count)) == 0) {
        // kel398 reports how many listed nodes remain, and only that many from the front of the
        // list are used. If none remain the statement ends with 149.
        int32_t kept = 0;
        if ((rc = kel398(ctx, l.node_count, l.nodes, &kept)) != 0) rc = DSUP_TRACE(rc);
        else if (kept < 1) rc = 149;
        else l.node_count = kept;
      }
    }
  }
  if (rc == 0 && syl_given(r, S_TREES)) {
    // Unlike node numbers, tree numbers must be above 0, and a missing value is an error.
    if (kind == KEL_KIND_BAGGING || kind == KEL_KIND_FOREST)
      rc = syl_number_list(r, S_TREES, true, &l.trees, &l.tree_count);
    else
      syl_note_option(r, "TREES");
  }
  if (rc == 0) {
    // Contradicting options set a code instead of returning, so that the input and outputs still
    // go through the cleanup at the end.
    if (syl_flag(r, F_DUMMY) && syl_flag(r, F_NODUMMY)) rc = 183;
    else if (syl_flag(r, F_LEAFID) && syl_flag(r, F_NOLEAFID)) rc = 184;
    else if (syl_flag(r, F_PREDICTION) && syl_flag(r, F_NOPRED)) rc = 185;
  }
  int leaf_ids = 0, dummies = 0;
  if (rc == 0) {
    // A forest narrowed to one listed tree is treated like a single tree: leaf ids are written
    // unless NOLEAFID is given.
    const bool one_tree = kind == KEL_KIND_FOREST && l.tree_count == 1;
    if (syl_kind_in(kind, {KEL_KIND_BAGGING, KEL_KIND_BOOST, KEL_KIND_PLR}) || (kind == KEL_KIND_FOREST && !one_tree)) {
      if (syl_flag(r, F_DUMMY)) syl_note_option(r, "DUMMY");
      if (syl_flag(r, F_LEAFID)) syl_note_option(r, "LEAFID");
    } else if (one_tree) {
      leaf_ids = syl_flag(r, F_NOLEAFID) ? 0 : 1;
      if (syl_flag(r, F_DUMMY)) syl_note_option(r, "DUMMY");
    } else if (kind == KEL_KIND_GROUPING_FOREST) {
      // Here dummies are on by default and NODUMMY turns them off; the WOE grouping below writes
      // them only when DUMMY is given.
      dummies = syl_flag(r, F_NODUMMY) && !syl_flag(r, F_DUMMY) ? 0 : 1;
    } else if (kind == KEL_KIND_WOE_GROUPING) {
      dummies = syl_flag(r, F_DUMMY) ? 1 : 0;
    } else {
      leaf_ids = syl_flag(r, F_NOLEAFID) ? 0 : 1;
      dummies = syl_flag(r, F_DUMMY) ? 1 : 0;
    }
    const int predictions = syl_flag(r, F_NOPRED) ? 0 : 1;
    // One set bit among 0x8000, 0x0800, 0x0400 and 0x0100 is enough to ask for decisions.
    const int decisions = (g->flag_word1 & 0x8D00) != 0 ? 1 : 0;
    if ((rc = kel746(ctx)) != 0) rc = DSUP_TRACE(rc);
    else
      rc = traced(sylsc1(ctx, f.input, f.variable_map, f.scored_output, f.source, f.value_buffer, l.node_count, l.nodes,
                         l.tree_count, l.trees, f.data_role, leaf_ids, predictions, dummies, decisions, 0));
  }
  if (rc == 0 && f.fit_output != nullptr) {
    rc = kel829(ctx->fit_stats, f.fit_output, nullptr);
    if (rc == 0 && (kind == KEL_KIND_BAGGING || kind == KEL_KIND_FOREST) && f.source == 2) {
      // For these kinds scored on the borrowed training table, a second set of statistics is
      // loaded and written to the same fit table. It is cleared even if that write failed, and the
      // earlier error is kept.
      rc = KelFitGroupToBuffer(ctx->fit_stats, 0, ctx->variable_set, nullptr);
      if (rc == 0) rc = kel829(ctx->fit_stats, f.fit_output, nullptr);
      const int cleared = KelFitClearGroup(ctx->fit_stats);
      if (rc == 0) rc = cleared;
    }
    if (rc == 0) rc = kel830(ctx->fit_stats);
    if (rc == 0) rc = syl_grm_close_slot(r, S_OUTFIT, true);
    else rc = traced(rc);
  }
  // Runs after success and failure alike. OUT is closed and kept only after this step too has
  // succeeded.
  rc = syl_grm_release_input(r, &f, rc);
  if (rc == 0) return syl_grm_close_slot(r, S_OUT, true);
  // A failed statement keeps no scored or fit table half written.
  drop_outputs(r);
  return rc;
}

int sylsc1(KelContext *ctx, VekDataSet *input, VekGetList *variable_map, VekDataSet *scored_output, int32_t source,
           KelValueBuffer *value_buffer, int32_t node_count, const int32_t *nodes, int32_t tree_count,
           const int32_t *trees, int32_t role, int leaf_ids, int predictions, int dummies, int decisions,
           int32_t mode) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t kind = g->model_kind;
  // Rule induction and GATM models can arrive here with DUMMY set; the option is noted and
  // switched off, and scoring continues.
  if (dummies && !syl_kind_in(kind, {KEL_KIND_OPTION_TREE, KEL_KIND_TREE, KEL_KIND_GROUPING_FOREST,
                                     KEL_KIND_WOE_GROUPING, KEL_KIND_OPTION_VARIANT})) {
    xpmlog(600, 30, "DUMMY", "SCORE");
    dummies = 0;
  }
  // Bagging, forest, both grouping kinds and PLR are not in this list and go on to the row pass
  // below.
  if (syl_kind_in(kind, {KEL_KIND_BOOST, KEL_KIND_RULE_INDUCTION, KEL_KIND_OPTION_TREE, KEL_KIND_TREE,
                     KEL_KIND_GATM, KEL_KIND_OPTION_VARIANT})) {
    // The library's scoring pass reads and writes the rows itself; it tells a scoring of the
    // training table by the role.
    return traced(kel861(ctx, input, variable_map, scored_output, value_buffer, node_count, nodes, role, 0, leaf_ids,
                         predictions, dummies, decisions, mode));
  }
  // That pass takes no node list, so one is refused rather than ignored. SylGrmScore drops NODES
  // beforehand for bagging, forest and grouping models but not for PLR, which fails here.
  if (node_count > 0) return DSUP_RAISE(166);
  return traced(syl_score_own_pass(ctx, input, variable_map, scored_output, source, value_buffer, tree_count, trees,
                                   role, leaf_ids, predictions, dummies, decisions, mode));
}
