// Tree-sequence coverage: the plants of a model act as a sequence in which an observation belongs
// to the first plant that claims it.  Lists the leaves that describe the whole sequence, finds the
// claiming plant and node of a row, and takes a row claimed by another plant out of the current
// plant's data by setting its target to missing.
#define DSUP_MODULE "kelrip"
#include "kel/grow/kelrip.h"

#include <climits>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

// Node flags read here.
constexpr uint32_t KEL_RIP_NO_CLAIM = 0x10;       // the descent in this plant stops without a claim
constexpr uint32_t KEL_RIP_ENDS_DESCENT = 0x40;   // the node ends the descent as if it were a leaf
constexpr uint32_t KEL_RIP_SECOND_CHILD = 0x400;  // an earlier plant's descent takes the second child

int node_stats(KelTree *tree, int32_t id, KelNgen **g) {
  void *capsule = nullptr;
  int rc = kel183(tree, id, &capsule);
  if (rc == 1 || (rc == 0 && capsule == nullptr)) return DSUP_RAISE(387);
  if (rc != 0) return DSUP_TRACE(rc);
  if ((rc = kel160(static_cast<KelNode *>(capsule), g)) != 0) return DSUP_TRACE(rc);
  return 0;
}

int root_of_current(KelContext *ctx, KelTrov **overview) {
  int rc = kel198(ctx->tree, overview);
  if (rc == 1) return DSUP_RAISE(387);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// The walk over the other plants; the current plant is selected again on every normal return.
int select(KelContext *ctx, int32_t plant) {
  int rc = kel559(ctx, plant);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

int leaves_sub(KelContext *ctx, int32_t capacity, int32_t *out, int32_t *entries) {
  KelTgen *g = ctx->tgen;
  const int32_t P = g->plant_count;
  KelTrov *overview = nullptr;
  int rc = select(ctx, P - 1);
  if (rc != 0) return rc;
  if ((rc = root_of_current(ctx, &overview)) != 0) return rc;
  const int32_t total = overview->leaf_count + P - 1;
  if (entries != nullptr) *entries = total;
  if (capacity == 0 || out == nullptr) return 0;
  if (capacity < total) return DSUP_RAISE(379);
  for (int32_t i = 0; i + 1 < P; ++i) {
    if ((rc = select(ctx, i)) != 0) return rc;
    if ((rc = root_of_current(ctx, &overview)) != 0) return rc;
    int32_t id = overview->root_id;
    for (int32_t depth = 0;; ++depth) {
      KelNgen *n = nullptr;
      if ((rc = node_stats(ctx->tree, id, &n)) != 0) return rc;
      if (n->child_count < 1 || depth > INT16_MAX) break;
      id = n->first_child_id + ((n->ngen_flags & KEL_RIP_SECOND_CHILD) ? 1 : 0);
    }
    out[i] = id;
  }
  if ((rc = select(ctx, P - 1)) != 0) return rc;
  int32_t written = P - 1;
  int32_t id = 0;
  KelNode *node = nullptr;
  for (;;) {
    int32_t next = 0;
    rc = kel540(ctx->tree, id, KEL_WALK_PRE, 0, &next, &node, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0 || next == 0) break;
    id = next;
    KelNgen *n = nullptr;
    if ((rc = kel160(node, &n)) != 0) return DSUP_TRACE(rc);
    if (n->child_count < 1 || (n->ngen_flags & KEL_RIP_ENDS_DESCENT)) {
      if (written >= total) return DSUP_RAISE(395);
      out[written++] = n->node_id;
    }
  }
  return 0;
}

int claim_sub(KelContext *ctx, const double *row, int32_t *plant, int32_t *node_id) {
  const int32_t P = ctx->tgen->plant_count;
  for (int32_t i = 0; i < P; ++i) {
    int rc = select(ctx, i);
    if (rc != 0) return rc;
    KelTrov *overview = nullptr;
    if ((rc = root_of_current(ctx, &overview)) != 0) return rc;
    int32_t id = overview->root_id;
    for (int32_t steps = 0; id > 0; ++steps) {
      void *capsule = nullptr;
      rc = kel183(ctx->tree, id, &capsule);
      if (rc == 1 || (rc == 0 && capsule == nullptr)) return DSUP_RAISE(387);
      if (rc != 0) return DSUP_TRACE(rc);
      auto *node = static_cast<KelNode *>(capsule);
      KelNgen *n = nullptr;
      if ((rc = kel160(node, &n)) != 0) return DSUP_TRACE(rc);
      if (n->ngen_flags & KEL_RIP_NO_CLAIM) break;
      int32_t branch = 0;
      bool claims = n->child_count < 1 || (n->ngen_flags & KEL_RIP_ENDS_DESCENT);
      if (!claims) {
        rc = kel156(node, row, &branch);
        if (rc < 0) return DSUP_TRACE(rc);
        claims = rc == 1;
      }
      if (claims) {
        *plant = i;
        *node_id = id;
        return 0;
      }
      if (steps > INT16_MAX) return DSUP_RAISE(387);  // a cycle in the node links
      id = n->first_child_id + branch - 1;
    }
  }
  *plant = INT32_MIN + 1;
  *node_id = INT32_MIN + 1;
  return 1;
}

}  // namespace

int kel281(KelContext *ctx, int32_t capacity, int32_t *out, int32_t *entries) {
  if (ctx == nullptr || ctx->tgen == nullptr || ctx->tree == nullptr) return DSUP_RAISE(388);
  const int32_t current = ctx->tgen->current_plant;
  int rc = leaves_sub(ctx, capacity, out, entries);
  if (rc != 0) return rc;
  return select(ctx, current);
}

int kel282(KelContext *ctx, const double *row, int32_t *plant, int32_t *node_id) {
  if (ctx == nullptr || ctx->tgen == nullptr || ctx->tree == nullptr || row == nullptr) return DSUP_RAISE(388);
  const int32_t current = ctx->tgen->current_plant;
  int32_t p = 0, id = 0;
  int rc = claim_sub(ctx, row, &p, &id);
  if (rc < 0) return rc;
  if (plant != nullptr) *plant = p;
  if (node_id != nullptr) *node_id = id;
  int back = select(ctx, current);
  return back != 0 ? back : rc;
}

int kel283(KelContext *ctx, double *values) {
  if (ctx == nullptr || ctx->tgen == nullptr) return DSUP_RAISE(388);
  int32_t plant = 0, id = 0;
  int rc = kel282(ctx, values, &plant, &id);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1 || plant == ctx->tgen->current_plant) return 0;
  int32_t target = 0;
  if ((rc = kel653(ctx->variable_set, 2, &target)) != 0) return DSUP_TRACE(rc);
  values[target - 1] = dsup_missing();
  return 1;
}
