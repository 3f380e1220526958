// Growing driver and training entries: every unsplit node in identifier order gets its
// statistics, its rule, its surrogate rules and children that take its rows; the batch training
// loads the data, grows one tree and assesses it.
#define DSUP_MODULE "kelmbud"
#include "kel/grow/kelmbud.h"

#include "kel/assess/kelgood.h"
#include "kel/data/keldata.h"
#include "kel/data/keldbud.h"
#include "kel/data/keldneigh.h"
#include "kel/grow/kelmnod.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelnlib.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

// Grows a tree by splitting nodes in identifier order, and computes statistics for nodes that lack
// them. kel092 runs a sweep over the leaves under a start node, and the sweep hands each leaf, and
// then each node created below it, to kel090, which does one complete split. kel091 uses the same
// split for ghosts flagged to be split again. The growth settings are shared through the KelTgen
// record: its largest_id rises as children are made, and its maximum_depth is lowered for one
// sweep and then put back.
constexpr uint32_t SPLIT_CLEARS = 0x4 | 0x8;      // node flags cleared when its split starts
constexpr uint32_t RESPLIT = 0x8;                 // with KEL_NGEN_GHOST: a ghost to split again
constexpr uint32_t TROV_SPLIT_CLEARS = 0x370;     // overview flags cleared by every split
constexpr int32_t NO_NODE_MODEL = 6;
constexpr int32_t SEARCH_SECTION = 2;

int node_of(KelTree *tree, int32_t id, KelNode **node, KelNgen **x) {
  return DSUP_TRACE(kel_tgen_node(tree, id, -1, node, x));
}

// 0 and the presence flag; a lookup failure is an error.
int exists(KelTree *tree, int32_t id, bool *present) {
  int32_t flag = 0;
  // A positive code counts as not present; only a negative one is a failure.
  int rc = kel185(tree, id, -1, &flag);
  if (rc < 0) return DSUP_TRACE(rc);
  *present = rc == 0 && flag != 0;
  return 0;
}

enum class Sweep { All, Single, Subtree };

// Returns 0 when at least one new node was visited, 1 when the start node does not exist, and 10
// or 120 when no split produced a node.
int sweep(KelContext *ctx, KelTgen *g, int32_t start, int32_t levels) {
  KelTrov *ov = nullptr;
  int rc = kel198(ctx->tree, &ov);
  if (rc != 0) return DSUP_TRACE(rc);
  if (start <= 0) start = ov->root_id;
  bool present = false;
  rc = exists(ctx->tree, start, &present);
  if (rc != 0) return rc;
  if (!present) return 1;
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  rc = node_of(ctx->tree, start, &node, &x);
  if (rc != 0) return rc;

  Sweep mode;
  int32_t low = 0, high = 0;
  if (start == ov->root_id && ov->node_count > 1) {
    mode = Sweep::All;
  } else if (start == ov->root_id) {
    int32_t models = 0;
    rc = kel154(node, KEL_SUB_MODEL, &models);
    if (rc != 0) return DSUP_TRACE(rc);
    // A root standing alone gets its model before the split, because kel090 tries a split from a
    // stored model first. Code 1 from kel147 means going on without one.
    if (g->node_model_kind != NO_NODE_MODEL && models == 0) {
      rc = kel147(ctx, start);
      if (rc == 0) {
        void *model = nullptr;
        rc = kel155(node, KEL_SUB_MODEL, 0, &model);
        if (rc == 0) rc = kel568(ctx, start, node, model);
        if (rc != 0) return DSUP_TRACE(rc);
      } else if (rc != 1) {
        return DSUP_TRACE(rc);
      }
    }
    mode = Sweep::Single;
  } else if (x->child_count <= 0) {
    mode = Sweep::Single;
  } else {
    // The walk numbers read below depend on this call. A subtree is the range from the start's
    // walk_number to its walk_last.
    rc = kel561(ctx->tree);
    if (rc != 0) return DSUP_TRACE(rc);
    mode = Sweep::Subtree;
    low = x->walk_number;
    high = x->walk_last;
  }
  if (levels > 0) {
    // The limit can only tighten: a start at depth 2 with 3 levels gives 5, which replaces 10 or a
    // negative (unlimited) maximum but leaves 4 alone.
    const int32_t limit = x->depth + levels;
    if (g->maximum_depth < 0 || g->maximum_depth > limit) g->maximum_depth = static_cast<int16_t>(limit);
  }

  const int32_t first = mode == Sweep::Single ? start : 1;
  // Fixed before the loop, so nodes made by the sweep are left to the inner loop and do not reach
  // the walk number test.
  const int32_t last = mode == Sweep::Single ? start : g->largest_id;
  int64_t visited = 0;
  for (int32_t j = first; j <= last; ++j) {
    rc = exists(ctx->tree, j, &present);
    if (rc != 0) return rc;
    if (!present) continue;
    rc = node_of(ctx->tree, j, &node, &x);
    if (rc != 0) return rc;
    if ((x->ngen_flags & KEL_NGEN_GHOST) || x->child_count > 0) continue;
    if (mode == Sweep::Subtree && (x->walk_number < low || x->walk_number > high)) continue;
    // Taken before the split, so k is the first identifier the split can create. The inner loop
    // rereads largest_id: if node 1 splits into 2 and 3, and 2 into 4 and 5, it goes on through 5
    // and ends when growth stops.
    int32_t k = g->largest_id + 1;
    rc = kel090(ctx, j);
    if (rc != 0) return DSUP_TRACE(rc);
    // Growth below: everything the split created, in identifier order, before the sweep goes on.
    for (; k <= g->largest_id; ++k) {
      rc = exists(ctx->tree, k, &present);
      if (rc != 0) return rc;
      if (!present) continue;
      rc = kel090(ctx, k);
      if (rc != 0) return DSUP_TRACE(rc);
      ++visited;
    }
  }
  if (visited > 0) return 0;
  rc = kel198(ctx->tree, &ov);
  if (rc != 0) return DSUP_TRACE(rc);
  // Code 10 is for a tree that already had splits, 120 for a root that could not be split.
  if (ov->node_count > 1) {
    xpmlog(600, 10);
    return 10;
  }
  xpmlog(600, 120);
  return 120;
}

}  // namespace

int kel092(KelContext *ctx, int32_t start, int32_t levels) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // sweep may lower the maximum depth and has many ways out, so the value is restored here
  // whatever it returns.
  const int16_t depth = g->maximum_depth;
  rc = sweep(ctx, g, start, levels);
  g->maximum_depth = depth;
  return DSUP_TRACE(rc);
}

// Splits one childless node. A node that may not or cannot be split stays a leaf, and the result
// is still 0.
int kel090(KelContext *ctx, int32_t id) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  rc = node_of(ctx->tree, id, &node, &x);
  if (rc != 0) return rc;
  if (x->child_count > 0) return DSUP_RAISE(316);
  // Cleared before the stopping tests, so a ghost that turns out not to be splittable also loses
  // its request to be split again.
  x->ngen_flags &= ~SPLIT_CLEARS;
  // The size test below needs the training count, so missing statistics are computed first.
  if (wzmis(x->train_count)) {
    rc = kel567(ctx, id, node);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  // With a maximum of 3, a node at depth 2 may split and one at depth 3 may not; a negative
  // maximum sets no limit.
  if (g->maximum_depth >= 0 && x->depth >= g->maximum_depth) return 0;
  if (x->train_count < static_cast<double>(g->split_size)) return 0;
  int32_t models = 0;
  rc = kel154(node, KEL_SUB_MODEL, &models);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool timing = (ctx->run_flags & KEL_RUN_OUTTIME) != 0;
  if (timing) {
    rc = kel080(&ctx->timing_block, SEARCH_SECTION);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  bool model_split = false;
  // Code 0 means the model supplied the split and the rule search is skipped; code 1 falls back to
  // the search.
  if (models > 0) {
    rc = kel149(ctx, id);
    if (rc == 0) model_split = true;
    else if (rc != 1) return DSUP_TRACE(rc);
  }
  if (!model_split) {
    rc = kel300(ctx, id, 0, nullptr, 0);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  if (timing) {
    rc = kel077(&ctx->timing_block, SEARCH_SECTION);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  int32_t branches = 0;
  rc = kel974(ctx->primary_rules, &branches);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || branches < 0) branches = 0;
  if (!model_split) {
    rc = kel532(ctx, id, -1, ctx->primary_rules, nullptr);
    // No rule could be attached: the node stays a leaf, and the overview flags keep their values
    // because the tree has not changed.
    if (rc == 1) return 0;
    if (rc != 0) return DSUP_TRACE(rc);
  }
  KelTrov *ov = nullptr;
  rc = kel198(ctx->tree, &ov);
  if (rc != 0) return DSUP_TRACE(rc);
  ov->overview_flags &= ~TROV_SPLIT_CLEARS;
  // Code 1 from either call means no surrogates, which does not stop the split.
  if (g->surrogate_count > 0) {
    rc = kel799(ctx, id);
    if (rc == 0) {
      rc = kel538(ctx, id, nullptr);
      if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
    } else if (rc != 1) {
      return DSUP_TRACE(rc);
    }
  }
  int32_t first = 0;
  rc = KelDbudWrap(ctx, id, 0, &first);
  if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
  // Children have consecutive identifiers: with first 4 and three branches, nodes 4, 5 and 6 get
  // branch indexes 0, 1 and 2.
  for (int32_t i = 0; i < branches; ++i) {
    rc = kel569(ctx, first + i, id, branches, i, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

int kel091(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  for (int32_t j = 1; j <= g->largest_id; ++j) {
    bool present = false;
    rc = exists(ctx->tree, j, &present);
    if (rc != 0) return rc;
    if (!present) continue;
    KelNode *node = nullptr;
    KelNgen *x = nullptr;
    rc = node_of(ctx->tree, j, &node, &x);
    if (rc != 0) return rc;
    // Both bits are required: an ordinary node with only the second flag is passed over.
    if ((x->ngen_flags & (KEL_NGEN_GHOST | RESPLIT)) != (KEL_NGEN_GHOST | RESPLIT)) continue;
    rc = kel090(ctx, j);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

int kel086(KelContext *ctx, int32_t id, int32_t mode, void *first_child) {
  int32_t first = 0;
  const int rc = KelDbudWrap(ctx, id, mode, &first);
  // Written on failure too, so the caller's value is replaced in either case.
  if (first_child != nullptr) *static_cast<int32_t *>(first_child) = first;
  return DSUP_TRACE(rc);
}

int kel093() { return DSUP_RAISE(387); }

int kel088(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool by_node = (g->flag_word3 & KEL_F3_DATA_IN_STORE) != 0;
  if (by_node && ctx->training_data == nullptr) return DSUP_RAISE(316);
  int32_t computed = 0;
  int32_t id = 0;
  for (;;) {
    KelNode *node = nullptr;
    // id is both cursor and result: 0 starts the walk, and 0 coming back ends it.
    rc = kel540(ctx->tree, id, KEL_WALK_PRE, 0, &id, &node, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (id == 0) break;
    KelNgen *x = nullptr;
    rc = kel160(node, &x);
    if (rc != 0) return DSUP_TRACE(rc);
    if (by_node) {
      rc = kel002(ctx->training_data, id, nullptr, nullptr);
      if (rc < 0) return DSUP_TRACE(rc);
      // The store has no rows under this node, so its parent's rows are divided again. The
      // pre-order walk has dealt with the parent already.
      if (rc == 1) {
        rc = KelDbudWrap(ctx, x->parent_id, 1, nullptr);
        if (rc != 0) return DSUP_TRACE(rc);
      }
    }
    if (!(x->ngen_flags & KEL_NGEN_STATS_DONE)) {
      rc = kel567(ctx, id, node);
      if (rc != 0) return DSUP_TRACE(rc);
      ++computed;
    }
  }
  // The tree is reassessed only when some statistics changed.
  if (computed == 0) return 0;
  return DSUP_TRACE(kel276(ctx, INT32_MIN));
}

