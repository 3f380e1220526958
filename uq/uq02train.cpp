// Library 02's training methods: naming and loading the training data, growing the tree from a
// node as one undoable edit, the candidate rules of one node's split search, node statistics, and
// the release of the training data.
#define DSUP_MODULE "keluq02"
#include "uq/uq02.h"

#include <cstring>

#include "kel/data/keldata.h"
#include "kel/grow/kelmbud.h"
#include "kel/kel.h"
#include "kel/rules/kelmemr.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keldo.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {
constexpr int32_t kNodeLimit = 32767;      // TRAIN: node and levels lie in 1 .. 32766
constexpr double kIdLimit = 2147483647.0;
constexpr int32_t kNothingSplit = 10;      // codes of the growth that mean nothing could be split
constexpr int32_t kSingleLeaf = 120;
constexpr int32_t kRuleKindPrimary = 3;

}  // namespace

int kel02_OPEN_TRAIN_VEKDS_(UqCall *call, UqInstance *inst) {
  const char *name = nullptr;
  int32_t length = 0;
  KelContext *ctx = nullptr;
  int rc = kel02_fetch_name(call, inst, &name, &length, &ctx);
  VekDataSet *ds = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel02_xoopen(name, length, UQ_OPEN_TRAINING, UQ_OPEN_REQUEST_WORD, &ds));
  // A table named before is closed, not dropped open.
  if (rc == 0) rc = DSUP_TRACE(kel_close_table(&ctx->data_table, false));
  if (rc == 0) ctx->data_table = ds;
  else if (ds != nullptr) xoclose(ds, 0);
  return uq_end(call, rc);
}

// Tells failure only at position 2.
int kel02_OPEN_TRAIN_QJDB_(UqCall *call, UqInstance *inst) {
  const char *name = nullptr;
  int32_t length = 0;
  KelContext *ctx = nullptr;
  int rc = kel02_fetch_name(call, inst, &name, &length, &ctx);
  char library[34], entry[34];
  if (rc == 0) rc = kel02_catalog_names(name, length, library, entry);
  if (rc == 0) rc = DSUP_TRACE(kel735(ctx, 256, library, entry));
  // The catalog's coded table is opened for INPUT_TRAIN in either mode.
  if (rc == 0) rc = DSUP_TRACE(kel892(ctx, 1));
  return uq_end_quiet(call, rc);
}

int kel02_INPUT_TRAIN_(UqCall *call, UqInstance *inst) {
  UqArgDescriptor desc[1] = {uq_out()};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 1, 1, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  if (rc == 0 && ctx->data_table == nullptr) rc = DSUP_RAISE(316);
  if (rc == 0) rc = DSUP_TRACE(kel_conf_training_table_named(ctx));
  if (rc == 0) rc = DSUP_TRACE(kel895(ctx));
  if (rc == 0) rc = DSUP_TRACE(kel896(ctx));
  return uq_end(call, rc);
}

namespace {

// A leaf of the last subtree choice carries the mark that its children are cut off.  The leaves
// that growth splits belong to the tree as it then stands: without the mark, so that the walks of
// the assessment and of the queries reach the new nodes (the next choice marks its own leaves).
int unmark_leaves(KelContext *ctx) {
  if (ctx->tree == nullptr) return 0;
  int32_t id = 0;
  for (;;) {
    KelNode *node = nullptr;
    int rc = kel540(ctx->tree, id, KEL_WALK_PRE, KEL_WALK_ALL, &id, &node, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (id == 0) return 0;
    KelNgen *x = nullptr;
    if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
    if (x->child_count == 0) x->ngen_flags &= ~static_cast<uint32_t>(KEL_NGEN_PRUNED);
  }
}

}  // namespace

int kel02_TRAIN_(UqCall *call, UqInstance *inst) {
  double node_value = 0, levels_value = 0;
  char node_missing = ' ', levels_missing = ' ';
  UqArgDescriptor desc[3] = {uq_out(), uq_num(&node_value, &node_missing), uq_num(&levels_value, &levels_missing)};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 1, 3, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  int32_t node = 0, levels = 0;
  auto take = [&](double v, int32_t *out) {
    if (v <= 0 || v >= kNodeLimit) return DSUP_RAISE(323);
    *out = static_cast<int32_t>(v);
    return 0;
  };
  if (rc == 0 && count >= 2 && node_missing == 0) rc = take(node_value, &node);
  if (rc == 0 && count >= 3 && levels_missing == 0) rc = take(levels_value, &levels);
  // The edit history that TRAIN feeds is made with the first growth, once the model is known.
  if (rc == 0 && ctx->edit_stack == nullptr) rc = DSUP_TRACE(kel736(ctx));
  // The edit is recorded on a node of the tree: node 0 names the root of the current plant.
  int32_t edited = node;
  if (rc == 0 && edited == 0) {
    KelTrov *ov = nullptr;
    rc = DSUP_TRACE(kel198(ctx->tree, &ov));
    if (rc == 0) edited = ov->root_id;
  }
  if (rc == 0) rc = DSUP_TRACE(kel067(ctx, edited, -1, -1));
  if (rc == 0) rc = DSUP_TRACE(kel744(ctx, 0, INT32_MIN, INT32_MIN, nullptr));
  if (rc == 0) rc = unmark_leaves(ctx);
  if (rc == 0) {
    rc = kel092(ctx, node, levels);
    if (rc == kNothingSplit || rc == kSingleLeaf) rc = 0;
    else rc = DSUP_TRACE(rc);
  }
  if (rc == 0) rc = DSUP_TRACE(kel085(ctx));
  return uq_end(call, rc);
}

int kel02_TRAIN_RULES_(UqCall *call, UqInstance *inst) {
  double node_value = 0;
  char missing = 0;
  StringList *list = nullptr;
  UqArgDescriptor desc[3] = {uq_out(), uq_num(&node_value, &missing), uq_list(&list)};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 3, 3, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  if (rc == 0 && (missing != 0 || node_value <= 0 || node_value > kIdLimit)) rc = DSUP_RAISE(323);
  if (rc == 0 && list == nullptr) rc = UQ_NO_LIST();
  if (rc == 0) rc = UQ_CLEAR(call, list);
  const int32_t node = rc == 0 ? static_cast<int32_t>(node_value) : 0;
  if (rc == 0) rc = DSUP_TRACE(kel744(ctx, 1, INT32_MIN, INT32_MIN, nullptr));
  if (rc == 0) rc = DSUP_TRACE(kel300(ctx, node, 0, nullptr, 0));
  int32_t rules = 0;
  if (rc == 0) rc = DSUP_TRACE(kel972(ctx->primary_rules, &rules, nullptr, nullptr, nullptr, nullptr));
  void *capsule = nullptr;
  if (rc == 0 && rules > 0) rc = DSUP_TRACE(kel183(ctx->tree, node, &capsule));
  for (int32_t i = 0; i < rules && rc == 0; ++i) {
    KelRule *rule = nullptr;
    rc = DSUP_TRACE(kel977(ctx->primary_rules, i, &rule, nullptr));
    StringList *item = nullptr;
    if (rc == 0) rc = DSUP_TRACE(kel02_get_rule(ctx, node, rule, kRuleKindPrimary, &item));
    // A rule list made in part still goes to the caller's list, which owns it.
    if (item != nullptr) {
      int st = UQ_HOST(slinsl(list, -1, nullptr, 0, item));
      if (rc == 0) rc = st;
    }
  }
  return uq_end(call, rc);
}

int kel02_COMPUTE_NODE_STATS_(UqCall *call, UqInstance *inst) {
  KelContext *ctx = nullptr;
  int rc = UQ_CONTEXT(inst, &ctx);
  if (rc == 0) rc = DSUP_TRACE(kel088(ctx));
  return uq_end(call, rc);
}

int kel02_CLOSE_TRAIN_(UqCall *call, UqInstance *inst) {
  KelContext *ctx = nullptr;
  int rc = UQ_CONTEXT(inst, &ctx);
  if (rc == 0 && ctx->training_data != nullptr) {
    rc = DSUP_TRACE(kel001(ctx->training_data));
    if (rc == 0) {
      dsup_free(ctx->training_data);
      ctx->training_data = nullptr;
    }
  }
  if (rc == 0 && ctx->data_table != nullptr) {
    ctx->data_get_list = nullptr;
    xoclose(ctx->data_table, 0);
    ctx->data_table = nullptr;
  }
  return uq_end(call, rc);
}
