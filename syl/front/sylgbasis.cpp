// BASIS: the trees of a forest, bagged, boosted or option-tree model as basis functions.  OUT=
// writes every row's basis values beside its target (DATA=, else the training rows); INCOEFF=
// reads the coefficients of a linear fit on them back into the model.
#define DSUP_MODULE "sylgrm"
#include <cstring>

#include "dsup/vekds.h"
#include "kel/score/kelbasis.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelctxvb.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelinda.h"
#include "syl/front/sylscore.h"

namespace {

enum : int { S_DATA = 2, S_INCOEFF = 3, S_OUT = 4, S_OUTCOEFF = 5 };

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

int write_bases(KelContext *ctx, VekStmtRecord *r, VekDataSet *output) {
  VekDataSet **named = syl_grm_slot_table(r, S_DATA);
  int rc = 0;
  if (named == nullptr) {
    if (ctx->data_table == nullptr || ctx->data_get_list == nullptr || ctx->training_values == nullptr)
      return dsup_named(DSUP_RAISE(323), "DATA= of the BASIS statement (the step holds no training data)");
    VekReadRequest req;
    std::memset(&req, 0, sizeof req);
    req.data_set = ctx->data_table;
    req.code = VEK_REQ_POINT;
    const int status = xopnt(&req);
    if (status < 0) return DSUP_HOSTFAIL(status);
    return traced(KelBasisOut(ctx, ctx->data_table, ctx->data_get_list, output, ctx->training_values));
  }
  VekGetList *map = nullptr;
  KelValueBuffer *buffer = nullptr;
  if ((rc = kel894(ctx, 5, 0, *named, &map, &buffer)) != 0) return DSUP_TRACE(rc);
  rc = traced(KelBasisOut(ctx, *named, map, output, buffer));
  kel755(buffer);
  const int status = xvnamfr(*named, 1);
  if (status < 0 && rc == 0) rc = DSUP_HOSTFAIL(status);
  const int closed = syl_grm_close_slot(r, S_DATA, false);
  return rc != 0 ? rc : closed;
}

}  // namespace

int SylGrmBasis(KelContext *ctx, VekStmtRecord *r) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // OUTCOEFF= is accepted and not written: no empty table is left behind.
  syl_grm_drop_slot(r, S_OUTCOEFF);
  if (!syl_kind_in(g->model_kind, {KEL_KIND_BAGGING, KEL_KIND_BOOST, KEL_KIND_OPTION_TREE, KEL_KIND_FOREST})) {
    syl_note_statement(r);
    for (int k : {S_OUT, S_DATA, S_INCOEFF}) syl_grm_drop_slot(r, k);
    return 0;
  }
  VekDataSet **out = syl_grm_slot_table(r, S_OUT);
  if (out != nullptr) {
    if ((rc = write_bases(ctx, r, *out)) != 0) {
      // A basis table not finished is not kept.
      syl_grm_drop_slot(r, S_OUT);
      return rc;
    }
    if ((rc = syl_grm_close_slot(r, S_OUT, true)) != 0) return rc;
  }
  VekDataSet **in = syl_grm_slot_table(r, S_INCOEFF);
  if (in != nullptr) {
    rc = traced(KelBasisInCoeff(ctx, *in));
    const int closed = syl_grm_close_slot(r, S_INCOEFF, false);
    if (rc != 0) return rc;
    if (closed != 0) return closed;
  }
  return 0;
}
