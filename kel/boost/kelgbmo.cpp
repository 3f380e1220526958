// The iteration table of a boosted model: one row per iteration with the training and validation
// statistics of the iteration sequence.
#define DSUP_MODULE "kelgbmo"
#include "dsup/vekds.h"
#include "kel/assess/kelevalo.h"
#include "kel/assess/kelfit.h"
#include "kel/boost/kelgbm.h"
#include "kel/boost/kelgbmi.h"
#include "kel/tree/kelctx.h"

namespace {

// The name and label of a training (pass 0) or validation statistic as the fit accumulator
// names it, with the trailing blanks taken off.
int statistic_name(KelContext *ctx, int pass, int32_t code, char *name, char *label) {
  auto *a = static_cast<KelFitStatAccumulator *>(ctx->fit_stats);
  // The buffers hold 33 and 257 characters and start as zeros, so the last position stays a
  // terminator even when a name or label fills its whole width.
  const int rc = pass == 0 ? kel825(a, code, 32, name, 256, label, 0, nullptr, nullptr)
                           : kel827(a, code, 32, name, 256, label, 0, nullptr, nullptr);
  if (rc < 0 || rc > 1) return DSUP_TRACE(rc);
  for (int32_t n = 32; n > 0 && (name[n - 1] == ' ' || name[n - 1] == 0); --n) name[n - 1] = 0;
  for (int32_t n = 256; n > 0 && (label[n - 1] == ' ' || label[n - 1] == 0); --n) label[n - 1] = 0;
  return 0;
}

}  // namespace

// Binds each column to the address of its own element of m->row, so the block must stay in place
// until the last row is put. The caller's `variables` has to cover the iteration column and both
// sets of statistics, because `at` is not checked against it.
int kel_gbm_xvputd(KelContext *ctx, KelBoostModel *model, VekPutList *list, int32_t variables) {
  KelBoostModel *m = kel_gbm_get_struct_ptr(model);
  if (m == nullptr) return DSUP_RAISE(342);
  if (variables < 1) return DSUP_RAISE(388);
  if (m->row != nullptr && m->row_length < variables) kel_gbm_give(&m->row);
  if (m->row == nullptr) {
    int rc = kel_gbm_take(&m->row, variables);
    if (rc != 0) return rc;
    m->row_length = variables;
  }
  int rc = kel_eval_put_column(list, "_ITERATION_", VEK_TYPE_NUMERIC, 8, "Iteration", &m->row[0]);
  if (rc != 0) return rc;
  int32_t at = 1;
  for (int pass = 0; pass < 2; ++pass) {
    // Without the validation flag the count is 0, and valid_codes is never read.
    const int32_t count = pass == 0 ? m->train_count : (m->flags & KEL_GBM_VALIDATION) ? m->valid_count : 0;
    const int32_t *codes = pass == 0 ? m->train_codes : m->valid_codes;
    for (int32_t c = 0; c < count; ++c, ++at) {
      char name[33] = {0}, label[257] = {0};
      if ((rc = statistic_name(ctx, pass, codes[c], name, label)) != 0) return rc;
      if ((rc = kel_eval_put_column(list, name, VEK_TYPE_NUMERIC, 8, label, &m->row[at])) != 0) return rc;
    }
  }
  m->flags |= KEL_GBM_ROW_FILLED;
  return 0;
}

// Once the put list is requested, a failure is carried in rc instead of returned, so the later
// steps are skipped but the row block is still given back. With no iterations the table gets its
// columns and no rows.
int KelGbmSeqOutput(KelContext *ctx, VekDataSet *table) {
  KelBoostModel *m = nullptr;
  int rc = kel_gbm_find(ctx, &m);
  if (rc != 0) return KEL_GBM_PASS(rc);
  if ((rc = kel738(ctx)) != 0) return DSUP_TRACE(rc);
  const int32_t valid = (m->flags & KEL_GBM_VALIDATION) ? m->valid_count : 0;
  // With 3 training and 2 validation statistics this is 6: the iteration in row[0], training in
  // row[1] to row[3], validation in row[4] and row[5].
  const int32_t variables = m->train_count + valid + 1;
  VekPutList *list = nullptr;
  int status = xvputi(table, variables, 0, &list);
  if (status < 0) rc = DSUP_HOSTFAIL(status);
  // A positive status is only logged and the output goes on; a negative one ends it.
  if (status > 0) xprrlog(0, static_cast<uint32_t>(status));
  if (rc == 0) rc = kel_gbm_xvputd(ctx, m, list, variables);
  if (rc == 0) {
    status = xvpute(list);
    if (status < 0) rc = DSUP_HOSTFAIL(status);
    if (status > 0) xprrlog(0, static_cast<uint32_t>(status));
  }
  for (int32_t j = 1; rc == 0 && j <= m->iteration_count; ++j) {
    m->row[0] = j;
    int32_t at = 1;
    // Iterations are written from 1 but stored from 0: with 3 statistics, j = 2 and c = 1 read
    // element 4. The product is widened to 64 bits before it can overflow.
    for (int32_t c = 0; c < m->train_count; ++c) m->row[at++] = m->train_table[c + static_cast<int64_t>(j - 1) * m->train_count];
    for (int32_t c = 0; c < valid; ++c) m->row[at++] = m->valid_table[c + static_cast<int64_t>(j - 1) * valid];
    rc = kel_eval_put_row(table, list);
  }
  if (m->row_length > 0) {
    kel_gbm_give(&m->row);
    m->row_length = 0;
  }
  return rc;
}
