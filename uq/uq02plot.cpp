// Library 02's plot data of a node: the distribution of the node's training rows written to a new
// table, alone or split by a rule the caller describes (univariate), or the rule's input against
// the target (bivariate).  Everything is checked before the table is made; a table that could not
// be written whole is dropped.
#define DSUP_MODULE "keluq02"
#include "uq/uq02.h"

#include "dsup/vekds.h"
#include "kel/data/keldata.h"
#include "kel/kel.h"
#include "kel/score/kelout.h"
#include "kel/tree/kelctx.h"

namespace {

int plot(UqCall *call, UqInstance *inst, int32_t mode) {
  const char *name = nullptr;
  int32_t length = 0;
  double value = 0;
  char missing = '1';
  StringList *list = nullptr;
  UqArgDescriptor desc[4] = {uq_out(), uq_char(&name, &length), uq_num(&value, &missing), uq_list(&list)};
  int count = 0;
  int rc = UQ_FETCH(call, inst, mode == 0 ? 3 : 4, 4, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  if (rc == 0 && length == 0) rc = DSUP_RAISE(343);
  int32_t node = 0;
  if (rc == 0) rc = kel02_node_argument(value, missing, 1, &node);
  // The training data must be loaded (INPUT_TRAIN).
  if (rc == 0 && ctx->training_data == nullptr) rc = DSUP_RAISE(316);
  if (rc == 0 && mode == 1 && list == nullptr) rc = UQ_NO_LIST();
  KelRule *rule = nullptr;
  if (rc == 0 && list != nullptr) rc = kel02_build_rule(uq_owner(call), ctx, list, &rule);
  int64_t rows = 0;
  int32_t children = 0;
  if (rc == 0) rc = DSUP_TRACE(kel004(ctx->training_data, node, &rows, &children));
  int64_t bytes = 0;
  if (rc == 0) rc = DSUP_TRACE(kel461(ctx, rule, mode, &bytes));
  void *buffer = nullptr;
  if (rc == 0 && (buffer = dsup_alloc(bytes > 0 ? bytes : 8)) == nullptr) rc = DSUP_NOMEM(bytes);
  VekDataSet *table = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel02_xoopen(name, length, UQ_OPEN_OUTPUT, UQ_OPEN_REQUEST_WORD, &table));
  if (rc == 0) rc = DSUP_TRACE(kel463(buffer, ctx, rule, mode, bytes, table));
  if (rc == 0) rc = DSUP_HOSTCHECK(xomsg(table));
  if (table != nullptr) {
    if (rc == 0) {
      const int st = xoclose(table, 0);
      if (st < 0) rc = DSUP_HOSTFAIL(st);
    } else {
      xoclose(table, VEK_CLOSE_DISCARD);
    }
  }
  if (buffer != nullptr) dsup_free(buffer);
  if (rule != nullptr) dsup_free(rule);
  return uq_end(call, rc);
}

}  // namespace

int kel02_PLOT_UNIVARIATE_(UqCall *call, UqInstance *inst) { return plot(call, inst, 0); }
int kel02_PLOT_BIVARIATE_(UqCall *call, UqInstance *inst) { return plot(call, inst, 1); }
