// Pruning, ghost subtrees and node removal.  A ghost is a subtree kept in the store under an id of
// its own, detached (its root has parent 0), flagged 0x200 on every node and left out of the
// overview's counts, so that undo and redo can swap it back in.  Every ghost operation makes the
// allocations and id registrations it needs before it changes the tree, so that a refusal leaves
// the tree as it was.
#define DSUP_MODULE "kelnlib"
#include <cstring>

#include "kel/rules/kelnlib.h"
#include "kel/rules/kelnlib_int.h"
#include "kel/rules/kelrneigh.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

// Overview flags cleared after a cut.
constexpr uint32_t TROV_CUT_CLEARS = 0x370;
// Overview flag: marks pending.
constexpr uint32_t TROV_MARKS_PENDING = 0x40;
// Flags a replacement leaf takes over from the node it replaces.
constexpr uint32_t REPLACEMENT_KEEPS = 0x0002 | 0x1000;

void delete_node(KelTree *t, int32_t id, KelNode *n) {
  kel190(t, id, nullptr);
  kel151(n);
  dsup_free(n);
}

// Walks the subtree of id (the root first, below pruned nodes too) and calls f on every node; a
// non-zero answer of f ends the walk with that code.
template <typename F>
int walk_subtree(KelTree *t, int32_t id, F f) {
  int32_t at = id;
  for (;;) {
    KelNode *n = nullptr;
    int rc = kel540(t, at, KEL_WALK_PRE, KEL_WALK_ALL, &at, &n, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (at == 0) return 0;
    KelNgen *x = nullptr;
    rc = kel160(n, &x);
    if (rc == 0) rc = f(x);
    if (rc != 0) return DSUP_TRACE(rc);
  }
}

// Calls f(id, node, stats) for every node stored in the current plant, in node order; a non-zero
// answer of f ends the walk with that code.
template <typename F>
int each_stored(KelTree *t, F f) {
  int32_t at = 0;
  for (;;) {
    KelNode *n = nullptr;
    int32_t next = 0;
    int rc = kel548(t, at, &next, &n);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0 || next == 0) return 0;
    at = next;
    if (n == nullptr) continue;
    KelNgen *x = nullptr;
    rc = kel160(n, &x);
    if (rc == 0) rc = f(next, n, x);
    if (rc != 0) return rc;
  }
}

// Every child of x gets the parent id p.
int reparent_children(KelContext *ctx, const KelNgen *x, int32_t p) {
  for (int32_t i = 0; i < x->child_count; ++i) {
    KelNgen *c = nullptr;
    int rc = kel_nlib_node(ctx, x->first_child_id + i, -1, nullptr, &c);
    if (rc != 0) return DSUP_TRACE(rc);
    c->parent_id = p;
  }
  return 0;
}

// Sets or clears the ghost flag over a subtree and counts its nodes and leaves.
int mark_subtree(KelTree *t, int32_t id, bool ghost, int32_t *nodes, int32_t *leaves) {
  *nodes = 0;
  *leaves = 0;
  return walk_subtree(t, id, [&](KelNgen *x) {
    if (ghost) x->ngen_flags |= KEL_NGEN_GHOST;
    else x->ngen_flags &= ~static_cast<uint32_t>(KEL_NGEN_GHOST);
    ++*nodes;
    if (x->child_count <= 0) ++*leaves;
    return 0;
  });
}

int count_change(KelContext *ctx, int32_t nodes, int32_t leaves) {
  KelTrov *v = nullptr;
  int rc = kel198(ctx->tree, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  v->node_count += nodes;
  v->leaf_count += leaves;
  return kel_nlib_visible_changed(ctx, v);
}

// The rows of every split node of a revived subtree go to its children again.
int pass_rows(KelContext *ctx, int32_t id) {
  return walk_subtree(ctx->tree, id, [&](KelNgen *x) { return x->child_count > 0 ? kel086(ctx, x->node_id, 1, nullptr) : 0; });
}

int drop_rows(KelContext *ctx, int32_t id) {
  if (ctx->training_data == nullptr) return 0;
  return KEL_PASS(kel006(ctx->training_data, id));
}

// Detaches the subtree rooted at old (registered under g already) as a ghost.
int ghost_prune_sub(KelContext *ctx, int32_t g, KelNode *old, KelNgen *o) {
  o->node_id = g;
  o->parent_id = 0;
  o->ngen_flags |= KEL_NGEN_GHOST;
  int rc = kel190(ctx->tree, g, old);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t nodes = 1, leaves = 1;
  if (o->child_count > 0) {
    rc = reparent_children(ctx, o, g);
    if (rc == 0) rc = mark_subtree(ctx->tree, g, true, &nodes, &leaves);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return KEL_PASS(count_change(ctx, -nodes, -leaves));
}

// Attaches the ghost root f (with its statistics) under id e and parent p; the store entry of e
// takes the ghost's capsule.
int ghost_revive_sub(KelContext *ctx, int32_t e, int32_t p, int32_t f, KelNode *fn, KelNgen *fx, bool drop_f) {
  int32_t nodes = 0, leaves = 0;
  int rc = mark_subtree(ctx->tree, f, false, &nodes, &leaves);
  if (rc != 0) return DSUP_TRACE(rc);
  if (drop_f) {
    rc = kel190(ctx->tree, f, nullptr);
    if (rc == 0) rc = kel181(ctx->tree, f);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  fx->node_id = e;
  fx->parent_id = p;
  rc = reparent_children(ctx, fx, e);
  if (rc == 0) rc = kel190(ctx->tree, e, fn);
  if (rc == 0) rc = count_change(ctx, nodes, leaves);
  if (rc != 0) return DSUP_TRACE(rc);
  if (ctx->training_data != nullptr && leaves > 1) return KEL_PASS(pass_rows(ctx, e));
  return 0;
}

// A node, making its plant the current one.
int node_in_its_plant(KelContext *ctx, int32_t id, KelNode **n, KelNgen **x) {
  int rc = kel_nlib_node(ctx, id, -1, n, x);
  if (rc != 0) return DSUP_TRACE(rc);
  return KEL_PASS(kel559(ctx, (*x)->plant));
}

}  // namespace

int kel522(KelNode *node, int32_t which) {
  int rc = kel153(node, KEL_SUB_SURROGATES);
  if (rc == 0 && which == 3) rc = kel153(node, KEL_SUB_RULES);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int kel535(KelContext *ctx, int32_t id, int32_t plant) {
  KelNode *n = nullptr;
  KelNgen *x = nullptr;
  void *cap = nullptr;
  int rc = KelTreeGetCapPtr(ctx->tree, id, plant, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || cap == nullptr) return 1;
  n = static_cast<KelNode *>(cap);
  rc = kel160(n, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  if (x->child_count <= 0) return 0;
  rc = kel559(ctx, x->plant);
  if (rc == 0) rc = kel561(ctx->tree);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t N = x->walk_number, L = x->walk_last;
  int32_t removed = 0, leaves = 0;
  rc = each_stored(ctx->tree, [&](int32_t d_id, KelNode *dn, KelNgen *d) {
    if ((d->ngen_flags & KEL_NGEN_GHOST) || d->walk_number <= N || d->walk_number > L) return 0;
    ++removed;
    if (d->child_count <= 0) ++leaves;
    delete_node(ctx->tree, d_id, dn);
    return 0;
  });
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel195(ctx->tree, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  x->child_count = 0;
  x->first_child_id = -1;
  rc = kel522(n, 3);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTrov *v = nullptr;
  rc = kel198(ctx->tree, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  v->node_count -= removed;
  v->leaf_count -= leaves - 1;
  v->overview_flags &= ~TROV_CUT_CLEARS;
  kel_nlib_visible_changed(ctx, v);
  return KEL_PASS(drop_rows(ctx, id));
}

int kel536(KelContext *ctx) {
  KelTrov *v = nullptr;
  int rc = kel198(ctx->tree, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  if (!(v->overview_flags & KEL_TROV_SUBTREE_SELECTED) || v->selected_leaves <= 0) return 1;
  const int32_t room = v->selected_leaves;
  const int64_t bytes = static_cast<int64_t>(kel731(sizeof(int32_t) * static_cast<uint64_t>(room)));
  auto *ids = static_cast<int32_t *>(dsup_alloc(bytes));
  if (ids == nullptr) return DSUP_NOMEM(bytes);
  int32_t count = 0, at = 0;
  for (;;) {
    KelNode *n = nullptr;
    int32_t next = 0;
    rc = kel548(ctx->tree, at, &next, &n);
    if (rc < 0) break;
    rc = 0;
    if (next == 0 || count >= room) break;
    at = next;
    KelNgen *x = nullptr;
    if (n == nullptr || kel160(n, &x) != 0) continue;
    if (!(x->ngen_flags & KEL_NGEN_GHOST) && (x->ngen_flags & KEL_NGEN_PRUNED) && x->child_count > 0)
      ids[count++] = next;
  }
  for (int32_t i = 0; rc == 0 && i < count; ++i) {
    rc = kel535(ctx, ids[i], 0);
    if (rc == 1) rc = 0;  // already cut with an ancestor
  }
  dsup_free(ids);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel198(ctx->tree, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  v->overview_flags &= ~TROV_MARKS_PENDING;
  return 0;
}

int kel525(KelTree *tree, int32_t id) {
  int rc = walk_subtree(tree, id, [](KelNgen *x) {
    x->ngen_flags |= KEL_NGEN_DELETED;
    return 0;
  });
  if (rc != 0) return DSUP_TRACE(rc);
  rc = each_stored(tree, [&](int32_t id2, KelNode *n, KelNgen *x) {
    if (x->ngen_flags & KEL_NGEN_DELETED) delete_node(tree, id2, n);
    return 0;
  });
  if (rc != 0) return DSUP_TRACE(rc);
  return KEL_PASS(kel195(tree, nullptr, nullptr));
}

int kel526(KelContext *ctx, int32_t id, int32_t *ghost) {
  if (ghost != nullptr) *ghost = 0;
  KelNode *old = nullptr;
  KelNgen *o = nullptr;
  int rc = node_in_its_plant(ctx, id, &old, &o);
  if (rc != 0) return rc;
  KelTgen *g = ctx->tgen;
  rc = kel_nlib_id_range(ctx, g, 1);
  if (rc != 0) return rc;
  KelNgen *p = nullptr;
  if (o->parent_id > 0) {
    rc = kel_nlib_node(ctx, o->parent_id, -1, nullptr, &p);
    if (rc != 0) return DSUP_TRACE(rc);
  }

  // The replacement leaf, whole, before anything changes.
  KelNode *leaf = nullptr;
  KelNgen *x = nullptr;
  rc = kel_nlib_make(ctx, id, o->parent_id, &leaf, &x);
  if (rc != 0) return rc;
  int16_t unused = 0;
  kel_nlib_set_depth(x, p, -1, &unused);
  x->ngen_flags |= o->ngen_flags & REPLACEMENT_KEEPS;
  std::memcpy(&x->train_rows, &o->train_rows,
              offsetof(KelNgen, stat_slot_count) - offsetof(KelNgen, train_rows));
  x->train_decision = o->train_decision;
  x->valid_decision = o->valid_decision;
  x->predicted_class = o->predicted_class;  // its predicted level: the leaf scores as the node did
  x->node_share = o->node_share;  // its PROBNODE share: a leaf written without one reads back unset
  const int32_t slots = x->stat_slot_count < o->stat_slot_count ? x->stat_slot_count : o->stat_slot_count;
  for (int32_t i = 0; i < slots; ++i) {
    x->train_stats[i] = o->train_stats[i];
    x->valid_stats[i] = o->valid_stats[i];
  }
  void *stats = nullptr;
  rc = kel155(old, KEL_SUB_TARGET_STATS, 0, &stats);
  if (rc == 0 && stats != nullptr) {
    rc = kel153(leaf, KEL_SUB_TARGET_STATS);
    if (rc == 0) rc = kel171(leaf, KEL_SUB_TARGET_STATS, stats, nullptr);
  }
  // The ghost id, registered while the old subtree still stands.
  const int32_t f = (g->largest_id < 0 ? 0 : g->largest_id) + 1;
  if (rc == 0) rc = kel_nlib_register(ctx, f, nullptr);
  if (rc != 0) {
    kel_nlib_drop(leaf);
    return DSUP_TRACE(rc);
  }
  g->largest_id = f;

  // From here on nothing is allocated: the leaf takes the place of id, the old subtree that of f.
  rc = kel190(ctx->tree, id, leaf);
  if (rc == 0) rc = count_change(ctx, 1, 1);
  if (rc == 0) rc = ghost_prune_sub(ctx, f, old, o);
  if (rc != 0) return DSUP_TRACE(rc);
  if (ghost != nullptr) *ghost = f;
  return KEL_PASS(drop_rows(ctx, id));
}

int kel527(KelContext *ctx, int32_t id, int32_t ghost) {
  KelNode *leaf = nullptr, *fn = nullptr;
  KelNgen *x = nullptr, *fx = nullptr;
  int rc = node_in_its_plant(ctx, id, &leaf, &x);
  if (rc != 0) return rc;
  rc = kel_nlib_node(ctx, ghost, -1, &fn, &fx);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t parent = x->parent_id;
  rc = kel190(ctx->tree, id, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  kel151(leaf);
  dsup_free(leaf);
  rc = count_change(ctx, -1, -1);
  if (rc == 0) rc = ghost_revive_sub(ctx, id, parent, ghost, fn, fx, true);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int kel528(KelContext *ctx, int32_t id, int32_t ghost) {
  KelNode *en = nullptr, *fn = nullptr;
  KelNgen *ex = nullptr, *fx = nullptr;
  int rc = node_in_its_plant(ctx, id, &en, &ex);
  if (rc != 0) return rc;
  rc = kel_nlib_node(ctx, ghost, -1, &fn, &fx);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = drop_rows(ctx, id);
  if (rc != 0) return DSUP_TRACE(rc);
  // Both ids stay registered: the two capsules change places, so nothing can be refused midway.
  const int32_t parent = ex->parent_id;
  int32_t nodes = 1, leaves = 1;
  if (ex->child_count > 0) {
    rc = mark_subtree(ctx->tree, id, true, &nodes, &leaves);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  rc = ghost_revive_sub(ctx, id, parent, ghost, fn, fx, false);
  if (rc != 0) return DSUP_TRACE(rc);
  ex->node_id = ghost;
  ex->parent_id = 0;
  ex->ngen_flags |= KEL_NGEN_GHOST;
  rc = kel190(ctx->tree, ghost, en);
  if (rc == 0) rc = reparent_children(ctx, ex, ghost);
  if (rc == 0) rc = count_change(ctx, -nodes, -leaves);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int kel521(KelContext *ctx, int32_t first_plant) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (ctx->tree == nullptr || g->plant_count <= 0) return 0;
  for (int32_t p = first_plant < 0 ? 0 : first_plant; p < g->plant_count; ++p) {
    rc = kel559(ctx, p);
    if (rc != 0) return DSUP_TRACE(rc);
    rc = each_stored(ctx->tree, [&](int32_t id, KelNode *n, KelNgen *) {
      delete_node(ctx->tree, id, n);
      return 0;
    });
    if (rc != 0) return DSUP_TRACE(rc);
  }
  rc = kel559(ctx, 0);
  if (rc == 0) rc = kel195(ctx->tree, nullptr, nullptr);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}
