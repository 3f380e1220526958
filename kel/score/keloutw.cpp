// The row helpers that the output tables share: the put list's variable definitions, the append of
// one row, and the notes for listed nodes that the plant does not hold.
#define DSUP_MODULE "kelout"
#include <cstring>

#include "kel/assess/kelevalo.h"
#include "kel/score/kelout.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {
constexpr int32_t NOTED_NODES = 5;
}  // namespace

int kel_out_start(VekDataSet *table, int32_t count, VekPutList **list) {
  return DSUP_HOSTCHECK(xvputi(table, count, 0, list));
}

// Rows take their values from address, not from a copy made here, so it must stay valid while the
// list is in use.
int kel_out_define(VekPutList *list, const char *name, int32_t type, int32_t length, const char *label,
                   int32_t label_length, void *address, const KelFormatDescriptor *fmt) {
  VekVarDesc d;
  int rc = DSUP_HOSTCHECK(xvnamei(&d));
  if (rc != 0) return rc;
  d.name = name;
  d.name_length = static_cast<int32_t>(std::strlen(name));
  d.type = type;
  d.length = length;
  d.label = label;
  d.label_length = label != nullptr ? label_length : 0;
  if (fmt != nullptr) {
    d.format = fmt->name;
    d.format_length = fmt->nameLength;
    d.format_width = fmt->width;
    d.format_decimals = fmt->decimals;
  }
  return DSUP_HOSTCHECK(xvputd(list, &d, 0, address, length));
}

int kel_out_end(VekPutList *list) { return DSUP_HOSTCHECK(xvpute(list)); }

int kel_out_row(VekDataSet *table, VekPutList *list) { return kel_eval_put_row(table, list); }

// Notes at most five nodes per counter; the caller owns the counter, and further missing nodes
// pass silently.
void kel_out_missing_node(int32_t *notes, int32_t id) {
  if (*notes >= NOTED_NODES) return;
  ++*notes;
  xpmlog(600, 40, id);
}

int kel_out_listed_node(KelContext *ctx, int32_t id, KelNode **node) {
  *node = nullptr;
  int32_t held = 0;
  int rc = kel185(ctx->tree, id, -1, &held);
  // A return of 1 and a held flag of 0 both mean that the tree lacks the node; the caller gets 1
  // and a null node.
  if (rc == 1 || (rc == 0 && held == 0)) return 1;
  if (rc != 0) return DSUP_TRACE(rc);
  void *cap = nullptr;
  rc = KelTreeGetCapPtr(ctx->tree, id, -1, &cap);
  if (rc != 0) return DSUP_TRACE(rc);
  *node = static_cast<KelNode *>(cap);
  return 0;
}

// An id of 0 both starts and ends the walk. After the first failing visit the loop still steps to
// the end without calling visit again, and that first code is returned even if a later step fails.
int kel_out_walk(KelContext *ctx, KelOutVisit visit, void *work) {
  int32_t id = 0;
  int failed = 0;
  for (;;) {
    KelNode *node = nullptr;
    const int rc = kel540(ctx->tree, id, KEL_WALK_PRE, 0, &id, &node, nullptr);
    if (rc != 0) return failed != 0 ? failed : DSUP_TRACE(rc);
    if (id == 0) return failed;
    if (failed == 0) failed = visit(ctx, node, work);
  }
}

// Unlike kel_out_walk, this stops at the first failing visit. An identifier that the tree lacks is
// noted and skipped, and one listed twice is visited twice.
int kel_out_walk_listed(KelContext *ctx, const int32_t *ids, int32_t count, int32_t *notes, KelOutVisit visit,
                        void *work) {
  for (int32_t i = 0; i < count; ++i) {
    KelNode *node = nullptr;
    int rc = kel_out_listed_node(ctx, ids[i], &node);
    if (rc == 1) {
      kel_out_missing_node(notes, ids[i]);
      continue;
    }
    if (rc != 0) return rc;
    if ((rc = visit(ctx, node, work)) != 0) return rc;
  }
  return 0;
}
