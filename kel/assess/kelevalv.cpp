// The validation step of a trained model: the validation table is read once into the nodes'
// validation statistics (and always closed), their goodness derived, and the subtree sequence's
// validation values and the choice of the subtree brought up to date.
#define DSUP_MODULE "keleval"
#include "kel/assess/keleval.h"
#include "kel/assess/kelgood.h"
#include "kel/assess/kelseq.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltrov.h"

int kel081(KelContext *ctx, int read_table) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->model_kind == KEL_KIND_BOOST) {
    if ((rc = kel379(ctx)) != 0) return KEL_PASS(rc);
    return KEL_PASS(kel278(ctx));
  }
  if (read_table) {
    rc = kel272(ctx);
    // The table is closed whatever the pass answered; a failed close does not hide the pass's code.
    int closed = kel_close_table(&ctx->validation_table, false);
    ctx->validation_table = nullptr;
    ctx->validation_get_list = nullptr;
    if (rc == 1) {
      ++ctx->warning_count;
      xpmlog(600, 119);
      return KEL_PASS(closed);
    }
    if (rc != 0) return KEL_PASS(rc);
    if (closed != 0) return KEL_PASS(closed);
  }
  if ((rc = kel278(ctx)) != 0) return KEL_PASS(rc);
  if (g->model_kind == KEL_KIND_BAGGING || g->model_kind == KEL_KIND_FOREST) return 0;
  KelTrov *ov = nullptr;
  if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
  if (g->flag_word1 & KEL_F1_SEQWITHVALID) ov->overview_flags &= ~KEL_TROV_DERIVED_MASK;
  if (ov->overview_flags & KEL_TROV_SEQUENCE_DONE) {
    if ((rc = kel889(ctx->tree)) != 0) return KEL_PASS(rc);
    return KEL_PASS(kel552(ctx));
  }
  return KEL_PASS(kel075(ctx, 10, dsup_missing(), nullptr, 0));
}
