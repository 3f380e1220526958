// CODE and DESCRIBE: the model's score code (or its PMML document, or its saved rows as XML text)
// and the plain-language rules of its leaves.
#define DSUP_MODULE "sylgrm"
#include <cstring>

#include "kel/code/kelcode.h"
#include "kel/frame/kelresult.h"
#include "kel/store/kelstore.h"
#include "kel/tree/keltgen.h"
#include "subs/zcod.h"
#include "syl/front/sylfront.h"

namespace {

// Flags of a CODE or DESCRIBE record (the code writer reads the others).
enum : int { F_NOLEAFID = 2, F_NOPRED = 3, F_LEAFID = 4, F_PMMLDS = 5, F_PREDICTION = 6 };

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// The options into a cleared code writer: -298 for a host failure; a positive status is printed
// and the statement goes on.
int parse_options(CodeWriter *w, VekStmtRecord *r) {
  std::memset(w, 0, sizeof *w);
  const int st = zcodpar(w, r);
  if (st < 0) return DSUP_HOSTFAIL(st);
  if (st > 0) xprrlog(0, VEK_COND_BASE + static_cast<uint32_t>(st % 2048));
  return 0;
}

// The whole model as the saved model's XML text, to the code destination.
int xml_model(KelContext *ctx, CodeWriter *w) {
  int64_t bytes = 0;
  int rc = kel926(&bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  rc = kel94a(block, bytes, w);
  if (rc == 0) {
    auto *writer = static_cast<KelModelWriter *>(block);
    rc = kel954(ctx, writer);
    // The destination is closed whatever the save did; a failed save keeps its first code and
    // leaves no document behind.
    if (rc != 0) w->discard = 1;
    const int closed = kel930(ctx, writer);
    if (rc == 0) rc = closed;
  }
  dsup_free(block);
  return traced(rc);
}

}  // namespace

int syl_stmt_code(KelContext *ctx, VekStmtRecord *r) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t kind = g->model_kind;
  if (!syl_kind_in(kind, {KEL_KIND_BAGGING, KEL_KIND_BOOST, KEL_KIND_TREE, KEL_KIND_GROUPING_FOREST,
                      KEL_KIND_WOE_GROUPING, KEL_KIND_FOREST})) {
    syl_note_statement(r);
    return 0;
  }
  CodeWriter w;
  if ((rc = parse_options(&w, r)) != 0) return rc;
  if (syl_flag(r, F_PMMLDS)) return xml_model(ctx, &w);
  if (w.pmml) {
    if (kind == KEL_KIND_TREE) return traced(syl621(ctx, &w));
    syl_note_option(r, "PMML");
    w.pmml = 0;
  }
  if (syl_flag(r, F_LEAFID) && syl_flag(r, F_NOLEAFID)) return 184;
  if (syl_flag(r, F_NOPRED) && syl_flag(r, F_PREDICTION)) return 185;
  const bool ensemble = syl_kind_in(kind, {KEL_KIND_BAGGING, KEL_KIND_BOOST, KEL_KIND_FOREST});
  if (ensemble && syl_flag(r, F_LEAFID)) syl_note_option(r, "LEAFID");
  bool no_prediction = false;
  if (syl_flag(r, F_NOPRED)) {
    if (kind == KEL_KIND_TREE) no_prediction = true;
    else syl_note_option(r, "NOPRED");
  }
  if (w.dummy == 1 && !syl_kind_in(kind, {KEL_KIND_OPTION_TREE, KEL_KIND_TREE, KEL_KIND_GROUPING_FOREST,
                                      KEL_KIND_WOE_GROUPING, KEL_KIND_OPTION_VARIANT})) {
    syl_note_option(r, "DUMMY");
    w.dummy = 0;
  }
  if (kind == KEL_KIND_GROUPING_FOREST || kind == KEL_KIND_WOE_GROUPING) return traced(sylc01(ctx, &w, 7));
  const int32_t leaf_ids = ensemble ? 0 : syl_flag(r, F_NOLEAFID) ? 0 : 1;
  const int32_t decisions = (g->flag_word1 & 0x8D00) != 0 ? 1 : 0;
  return traced(kel79j(ctx, &w, 0, nullptr, w.residual == 1 ? 4 : 1, leaf_ids, no_prediction ? 0 : 1, decisions));
}

int syl_stmt_describe(KelContext *ctx, VekStmtRecord *r) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->model_kind != KEL_KIND_RULE_INDUCTION && g->model_kind != KEL_KIND_TREE) {
    syl_note_statement(r);
    return 0;
  }
  CodeWriter w;
  if ((rc = parse_options(&w, r)) != 0) return rc;
  int32_t *leaves = nullptr, count = 0;
  rc = g->model_kind == KEL_KIND_RULE_INDUCTION ? kel_main_induction_leaves(ctx, &leaves, &count)
                                                : kel_main_selected_leaves(ctx, &leaves, &count);
  if (rc == 0 && count < 1) rc = DSUP_RAISE(388);
  if (rc == 0) rc = kel79f(ctx, &w, count, leaves);
  dsup_free(leaves);
  return traced(rc);
}
