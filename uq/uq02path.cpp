// Library 02's path descriptions: the plain-language rules that lead from the root to each of a set
// of nodes (the leaves of the tree as it is pruned, or the caller's list), written to a file as the
// batch procedure's rule descriptions are.
#define DSUP_MODULE "keluq02"
#include "uq/uq02.h"

#include <cstring>

#include "kel/code/kelcode.h"
#include "kel/grow/kelmbud.h"
#include "kel/kel.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "subs/zcod.h"

namespace {
constexpr double kIdLimit = 2147483647.0;
constexpr uint32_t kSequenceExists = 0x40;  // tree overview

// The node array, from the procedure pool, released with the call.
struct Ids {
  int32_t *v = nullptr;
  int32_t count = 0;
  ~Ids() {
    if (v != nullptr) dsup_free(v);
  }
  int make(int32_t n) {
    if (n < 1) return DSUP_RAISE(388);
    const int64_t bytes = 4 * static_cast<int64_t>(n);
    v = static_cast<int32_t *>(dsup_alloc(bytes));
    return v == nullptr ? DSUP_NOMEM(bytes) : 0;
  }
};

// Every node without branches, in the order of the walk over the whole tree (ghost-pruned nodes
// skipped); counted first, so that the array holds them all.
int walked_leaves(KelContext *ctx, Ids *ids) {
  for (int pass = 0; pass < 2; ++pass) {
    KelNodeWalk w{nullptr, 0, 0};
    int32_t n = 0;
    for (;;) {
      int32_t id = 0;
      KelNode *node = nullptr;
      KelNgen *x = nullptr;
      int rc = kel02_node_next(ctx, &w, &id, &node, &x);
      if (rc == 1) break;
      if (rc != 0) return rc;
      if (x->child_count > 0) continue;
      if (pass == 1 && n < ids->count) ids->v[n] = id;
      ++n;
    }
    if (pass == 0) {
      int rc = ids->make(n);
      if (rc != 0) return rc;
      ids->count = n;
    }
  }
  return 0;
}

// The leaves of the selected subtree, from the subtree sequence brought up to date.
int sequence_leaves(KelContext *ctx, Ids *ids) {
  // The sequence first: building it chooses the subtree whose leaves are counted.
  KelTrov *v = nullptr;
  int rc = DSUP_TRACE(kel198(ctx->tree, &v));
  if (rc == 0 && !(v->overview_flags & kSequenceExists)) rc = DSUP_TRACE(kel085(ctx));
  int32_t leaves = 0;
  if (rc == 0) rc = DSUP_TRACE(kel962(ctx, nullptr, &leaves));
  if (rc == 0) rc = ids->make(leaves);
  void *seq = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel183(ctx->tree, KEL_SLOT_SEQUENCE, &seq));
  KelSubtreeSequenceBuilder *builder = nullptr;
  if (rc == 0)
    rc = DSUP_TRACE(kel588(static_cast<KelSubtreeSequence *>(seq), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           &builder));
  if (rc == 0 && builder == nullptr) rc = DSUP_RAISE(388);
  if (rc == 0) rc = DSUP_TRACE(kel885(builder, leaves, &ids->count, ids->v));
  return rc;
}

int listed(StringList *list, Ids *ids) {
  int items = 0;
  int rc = UQ_HOST(slgetnv(list, &items));
  if (rc == 0) rc = ids->make(items);
  for (int k = 1; k <= items && rc == 0; ++k) rc = kel02_list_node_id(list, k, kIdLimit, -292, &ids->v[k - 1]);
  if (rc == 0) ids->count = items;
  return rc;
}

// The writer cleared, its prefix blank, and the text as its destination (a path).  A path longer
// than the writer holds is refused rather than cut short.
int writer_to(CodeWriter *w, const char *text, int32_t length) {
  if (length >= static_cast<int32_t>(sizeof w->dest)) return DSUP_RAISE(323);
  zcoduq(w, "if", text, static_cast<int>(length));
  return 0;
}

}  // namespace

int kel02_PATH_DESCRIPTION_(UqCall *call, UqInstance *inst) {
  const char *destination = nullptr;
  int32_t length = 0;
  StringList *list = nullptr;
  UqArgDescriptor desc[3] = {uq_out(), uq_char(&destination, &length), uq_list(&list)};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 2, 3, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  if (rc == 0 && length == 0) rc = DSUP_RAISE(343);
  Ids ids;
  if (rc == 0) {
    if (list != nullptr) rc = listed(list, &ids);
    else if (ctx->run_flags & KEL_RUN_EDIT_HISTORY) rc = walked_leaves(ctx, &ids);
    else rc = sequence_leaves(ctx, &ids);
  }
  CodeWriter writer;
  if (rc == 0) rc = writer_to(&writer, destination, length);
  if (rc == 0) rc = DSUP_TRACE(kel79f(ctx, &writer, ids.count, ids.v));
  return uq_end(call, rc);
}
