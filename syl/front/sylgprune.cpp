// PRUNE: removes the subtrees below chosen nodes of a single tree as one undoable edit, and notes
// the edit in the model's history.  Grouping forests prune whole member trees.
#define DSUP_MODULE "sylgrm"
#include <initializer_list>

#include "dsup/vekds.h"
#include "kel/assess/kelv2p.h"
#include "kel/rules/kelnlib.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keldo.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "syl/front/sylfront.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylhist.h"

namespace {

enum : int { S_DROPVARS = 2, S_KEEPRULES = 3, S_NODES = 4, S_VAR = 5, F_LEAVES = 7 };
constexpr double kIdLimit = 2147483647.0;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// Working lists of the statement: blocks of the procedure pool, freed on every path.
struct Lists {
  int32_t *ids = nullptr;
  int32_t *plants = nullptr;
  int32_t *inputs = nullptr;
  ~Lists() {
    for (int32_t *p : {ids, plants, inputs})
      if (p != nullptr) dsup_free(p);
  }
};

int32_t *take_list(int32_t n, int *rc) {
  const int64_t bytes = static_cast<int64_t>(kel731(4 * static_cast<uint64_t>(n > 0 ? n : 1)));
  auto *p = static_cast<int32_t *>(dsup_alloc(bytes));
  if (p == nullptr) *rc = DSUP_NOMEM(bytes);
  return p;
}

// Every node without children whose split is not ghost-pruned, in node order.
int leaf_ids(KelContext *ctx, Lists *l, int32_t *count) {
  *count = 0;
  KelTrov *ov = nullptr;
  int rc = kel198(ctx->tree, &ov);
  if (rc != 0) return traced(rc);
  const int32_t room = ov->node_count;
  if ((l->ids = take_list(room, &rc)) == nullptr) return rc;
  for (int32_t after = 0;;) {
    KelNode *node = nullptr;
    rc = kel548(ctx->tree, after, &after, &node);
    if (rc == 1) break;
    if (rc != 0) return traced(rc);
    if (node == nullptr) continue;
    KelNgen *x = nullptr;
    if ((rc = kel160(node, &x)) != 0) return traced(rc);
    if (x->child_count != 0 || (x->ngen_flags & KEL_NGEN_GHOST)) continue;
    if (*count >= room) return DSUP_RAISE(379);
    l->ids[(*count)++] = after;
  }
  return 0;
}

// The ids of the NODES list: each above 0 and below 2147483647.
int listed_ids(const VekStmtRecord *r, Lists *l, int32_t *count) {
  *count = 0;
  if (!syl_given(r, S_NODES)) return 0;
  const VekSlot *s = vek_slot(r, S_NODES);
  const int32_t n = s->kind == VEK_SLOT_NUMLIST ? s->value.count : 0;
  const auto *values = static_cast<const double *>(s->ptr);
  int rc = 0;
  if (n > 0 && (l->ids = take_list(n, &rc)) == nullptr) return rc;
  for (int32_t i = 0; i < n; ++i) {
    const double v = values[i];
    if (wzmis(v) || !(v > 0) || !(v < kIdLimit)) return DSUP_RAISE(292);
    l->ids[i] = static_cast<int32_t>(v);
  }
  *count = n;
  return 0;
}

// The positions in the variable set of the variables of a list slot; -388 for an empty list.
int variable_positions(KelContext *ctx, const VekStmtRecord *r, int slot, Lists *l, int32_t *count) {
  *count = 0;
  if (!syl_given(r, slot)) return 0;
  const VekSlot *s = vek_slot(r, slot);
  const int32_t n = s->kind == VEK_SLOT_INTLIST ? s->value.count : 0;
  if (n <= 0) return DSUP_RAISE(388);
  int rc = 0;
  if ((l->inputs = take_list(n, &rc)) == nullptr) return rc;
  const auto *numbers = static_cast<const int32_t *>(s->ptr);
  for (int32_t i = 0; i < n; ++i) {
    VekVarAttr attr;
    if (DSUP_HOST_FAILED(xvname(ctx->data_table, numbers[i], &attr), &rc)) return rc;
    int32_t position = 0;
    if ((rc = kel651(ctx->variable_set, attr.name_length, attr.name, &position)) != 0) return traced(rc);
    l->inputs[i] = position;
  }
  *count = n;
  return 0;
}

int prune_tree(KelContext *ctx, VekStmtRecord *r, KelTgen *g) {
  Lists l;
  int32_t n = 0;
  int rc = 0;
  if (syl_flag(r, F_LEAVES)) {
    if (syl_given(r, S_NODES)) return 199;
    rc = leaf_ids(ctx, &l, &n);
  } else {
    rc = listed_ids(r, &l, &n);
  }
  if (rc != 0) return rc;
  if (n == 0) return 200;
  if ((l.plants = take_list(n, &rc)) == nullptr) return rc;
  for (int32_t i = 0; i < n; ++i) l.plants[i] = g->current_plant;
  const int32_t keep_rules =
      syl_given(r, S_KEEPRULES) ? static_cast<int32_t>(syl_number(r, S_KEEPRULES)) : KEL_NLIB_KEEP_ALL;
  int32_t dropped = 0;
  if ((rc = variable_positions(ctx, r, S_DROPVARS, &l, &dropped)) != 0) return rc;
  int32_t pruned = 0;
  rc = kel065(ctx, n, l.ids, l.plants, nullptr, 1, dropped, l.inputs, keep_rules, &pruned);
  if (rc == 1) return 0;
  if (rc != 0) return traced(rc);
  if (ctx->second_model_writer != nullptr) {
    // The history keeps the ids as they were asked for (the edit marks refused ones negative).
    for (int32_t i = 0; i < n; ++i)
      if (l.ids[i] < 0) l.ids[i] = -l.ids[i];
    if ((rc = syl547(ctx->second_model_writer, n, l.ids)) != 0) return traced(rc);
    if ((rc = syl549(ctx->second_model_writer)) != 0) return traced(rc);
  }
  if (pruned >= 2) xpmlog(600, 48, pruned);
  return 0;
}

}  // namespace

int syl_stmt_prune(KelContext *ctx, VekStmtRecord *r) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  switch (g->model_kind) {
    case KEL_KIND_TREE: return prune_tree(ctx, r, g);
    case KEL_KIND_GROUPING_FOREST:
    case KEL_KIND_WOE_GROUPING: return syl_stmt_prune_grouping(ctx, r);
    default:
      syl_note_statement(r);
      return 0;
  }
}

int syl_stmt_prune_grouping(KelContext *ctx, VekStmtRecord *r) {
  if (syl_given(r, S_KEEPRULES) || syl_given(r, S_NODES)) return DSUP_RAISE(166);
  if (!syl_given(r, S_VAR)) return DSUP_RAISE(318);
  KelModelVariableMap *map = nullptr;
  int rc = syl425(ctx, &map);
  if (rc != 0) return traced(rc);
  Lists l;
  int32_t listed = 0;
  if ((rc = variable_positions(ctx, r, S_VAR, &l, &listed)) != 0) return rc;
  if ((l.ids = take_list(listed, &rc)) == nullptr || (l.plants = take_list(listed, &rc)) == nullptr) return rc;
  // The member tree of each variable (variables without one are passed over), made current for
  // its root's id; the current plant is as it was afterwards.
  int32_t n = 0;
  if ((rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
  for (int32_t i = 0; i < listed && rc == 0; ++i) {
    int32_t plant = -1;
    if ((rc = kelv05(map, l.inputs[i], &plant, nullptr)) != 0) {
      rc = traced(rc);
      break;
    }
    if (plant < 0) continue;
    KelTrov *ov = nullptr;
    if ((rc = kel559(ctx, plant)) != 0 || (rc = kel198(ctx->tree, &ov)) != 0) {
      rc = DSUP_TRACE(rc);
      break;
    }
    l.ids[n] = ov->root_id;
    l.plants[n++] = plant;
  }
  const int back = kel55d(ctx);
  if (rc != 0) return rc;
  if (back != 0) return DSUP_TRACE(back);
  if (n == 0) return 0;
  int32_t pruned = 0;
  rc = kel065(ctx, n, l.ids, l.plants, nullptr, 1, 0, nullptr, 0, &pruned);
  if (rc == 1) return 0;
  if (rc != 0) return traced(rc);
  if (pruned >= 2) xpmlog(600, 48, pruned);
  return 0;
}
