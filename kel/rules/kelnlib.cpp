// Child nodes: creating a node with its general and target statistics, splitting a leaf into the
// children of its primary rule, copying statistics between nodes and the per-branch class counts.
#define DSUP_MODULE "kelnlib"
#include "kel/rules/kelnlib.h"

#include <cstring>

#include "kel/grow/kelclan.h"
#include "kel/grow/kelregn.h"
#include "kel/rules/kelnlib_int.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr int32_t ROLE_TREATMENT = 9;
constexpr int32_t NODE_MODEL_NONE = 6;

// The node-model flag of the target statistics: a node model is set and has rules.
int node_model_flag(const KelTgen *g) { return g->node_model_kind != NODE_MODEL_NONE && g->node_model_inputs > 0; }

// Levels of the treatment variable (0 without one).
int treatment_levels(KelContext *ctx, int32_t *levels) {
  *levels = 0;
  // No variable set, no treatment variable and no level table all return 0 with levels still 0.
  // Callers therefore see a missing treatment as a normal case, and negative codes pass through as
  // errors.
  if (ctx->variable_set == nullptr) return 0;
  int32_t v = -1;
  int rc = kel653(ctx->variable_set, ROLE_TREATMENT, &v);
  if (rc < 0) return DSUP_TRACE(rc);
  // Index 0 counts as "no treatment" just like a negative one, so a treatment variable must have
  // an index of at least 1.
  if (rc != 0 || v < 1) return 0;
  void *table = nullptr;
  rc = kel647(ctx->variable_set, v, &table);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || table == nullptr) return 0;
  rc = kel619(static_cast<KelLevelTable *>(table), levels, nullptr, nullptr, nullptr);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Sizes and builds the target-statistics block of a new node from the descriptor of slot -3.
struct TargetBlock {
  void *descriptor = nullptr;
  bool interval = false;
  // Stays 0 for an interval target, because size_target returns before it looks up the treatment;
  // init_target still passes it on.
  int32_t treatment = 0;
  int node_model = 0;
  // Byte count worked out by size_target. The block is allocated with this size and the same
  // number goes to the init call, so the two must not drift apart.
  int64_t bytes = 0;
};

int size_target(KelContext *ctx, const KelTgen *g, TargetBlock *tb) {
  int rc = kel183(ctx->tree, KEL_SLOT_TARGET, &tb->descriptor);
  // A positive code would look like a mere notice to callers that test for rc < 0, so it is turned
  // into -387. Without a descriptor no node can be built.
  if (rc != 0) return DSUP_TRACE(rc < 0 ? rc : -387);
  tb->interval = (ctx->model_flags & KEL_NLIB_INTERVAL_TARGET) != 0;
  tb->node_model = node_model_flag(g);
  if (tb->interval) return KEL_PASS(kel330(static_cast<KelIntervalTarget *>(tb->descriptor), tb->node_model, &tb->bytes));
  rc = treatment_levels(ctx, &tb->treatment);
  if (rc != 0) return rc;
  return KEL_PASS(kel479(static_cast<KelClassTarget *>(tb->descriptor), tb->treatment, tb->node_model, &tb->bytes));
}

// Must run with the TargetBlock that size_target filled: the same interval flag picks the block
// type here, and a mismatch would lay one structure over memory sized for the other.
int init_target(const TargetBlock &tb, void *block) {
  if (tb.interval)
    return KEL_PASS(kel334(static_cast<KelIntervalNodeStats *>(block), static_cast<KelIntervalTarget *>(tb.descriptor),
                           tb.treatment, tb.node_model, tb.bytes));
  return KEL_PASS(kel484(static_cast<KelClassNodeStats *>(block), static_cast<KelClassTarget *>(tb.descriptor),
                         tb.treatment, tb.node_model, tb.bytes));
}

// Frees a node that is not (or no longer) in the store.
void drop_node(KelNode *n) {
  if (n == nullptr) return;
  kel151(n);
  dsup_free(n);
}

}  // namespace

// Looks the node up in the tree store and then takes its general statistics. Either output may be
// null when the caller needs just one of them, and neither is written on failure.
int kel_nlib_node(KelContext *ctx, int32_t id, int32_t plant, KelNode **node, KelNgen **stats) {
  void *cap = nullptr;
  int rc = KelTreeGetCapPtr(ctx->tree, id, plant, &cap);
  if (rc != 0) return DSUP_TRACE(rc);
  KelNgen *g = nullptr;
  rc = kel160(static_cast<KelNode *>(cap), &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (node != nullptr) *node = static_cast<KelNode *>(cap);
  if (stats != nullptr) *stats = g;
  return 0;
}

int kel_nlib_register(KelContext *ctx, int32_t id, void *capsule) {
  int rc = kel189(ctx->tree, id);
  // Code -374 is the one failure that is retried: room is added through kel750, by node_room_step
  // or by at least 1 when the step is not positive, and the slot is requested a second time. A
  // second failure is returned.
  if (rc == -374) {
    KelTgen *g = ctx->tgen;
    rc = kel750(ctx, 0, g->node_room_step > 0 ? g->node_room_step : 1);
    if (rc != 0) return DSUP_TRACE(rc);
    rc = kel189(ctx->tree, id);
  }
  if (rc != 0) return DSUP_TRACE(rc);
  // On failure the capsule still belongs to the caller; kel530 frees its node in that case.
  return KEL_PASS(kel190(ctx->tree, id, capsule));
}

int kel_nlib_visible_changed(KelContext *ctx, KelTrov *v) {
  v->overview_flags |= KEL_NLIB_TROV_CHANGED;
  v->overview_flags &= ~static_cast<uint32_t>(KEL_TROV_WALK_NUMBERED);
  ctx->run_flags &= ~static_cast<uint32_t>(0x10 | 0x20 | 0x80);
  return 0;
}

// Builds a complete node that is not yet in the store: the two sizes that can fail are worked out
// before the first allocation, then the node, its general statistics and its target statistics are
// created and attached in turn. It leaves the parent and the tree counts alone, so a failure here
// needs no undoing beyond freeing the node. Both outputs stay null until everything has succeeded.
int kel_nlib_make(KelContext *ctx, int32_t id, int32_t parent, KelNode **node, KelNgen **stats) {
  *node = nullptr;
  *stats = nullptr;
  KelTgen *g = ctx->tgen;
  int64_t ngen_bytes = 0, node_bytes = 0;
  int rc = kel311(ctx, &ngen_bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  TargetBlock tb;
  rc = size_target(ctx, g, &tb);
  if (rc != 0) return rc;
  kel150(&node_bytes);

  auto *n = static_cast<KelNode *>(dsup_alloc(node_bytes));
  if (n == nullptr) return DSUP_NOMEM(node_bytes);
  // Every node keeps the use of its surrogate rules: routing an observation (scoring, validation,
  // the tallies) asks them, as the descent of the training rows and the score code do.  Bit 0x80
  // of the option word is the "no p-value adjustment" choice and has no say in this.
  rc = kel166(n, node_bytes, 1);
  if (rc != 0) {
    dsup_free(n);
    return DSUP_TRACE(rc);
  }
  auto *x = static_cast<KelNgen *>(dsup_alloc(ngen_bytes));
  if (x == nullptr) {
    drop_node(n);
    return DSUP_NOMEM(ngen_bytes);
  }
  rc = kel316(x, ctx, ngen_bytes);
  // Ownership passes to the node when the attach succeeds. Until then the block is freed by hand,
  // as in the error path below; later error paths leave it to drop_node, and freeing it there as
  // well would be a double free.
  if (rc == 0) rc = kel170(n, KEL_SUB_NGEN, x, 0, nullptr);
  if (rc != 0) {
    dsup_free(x);
    drop_node(n);
    return DSUP_TRACE(rc);
  }
  x->node_id = id;
  x->parent_id = parent;
  x->child_count = 0;
  // Values of 0 or less mean that no child ids are reserved; kel529 then asks kel531 for a range.
  x->first_child_id = -1;
  x->plant = g->current_plant;
  x->ngen_flags |= KEL_NGEN_NEW;

  void *target = dsup_alloc(tb.bytes);
  if (target == nullptr) {
    drop_node(n);
    return DSUP_NOMEM(tb.bytes);
  }
  rc = kel170(n, KEL_SUB_TARGET_STATS, target, 0, nullptr);
  if (rc != 0) {
    dsup_free(target);
    drop_node(n);
    return DSUP_TRACE(rc);
  }
  // The block is filled after it has been attached, so a failure from here on needs just drop_node
  // and no separate free of target.
  rc = init_target(tb, target);
  if (rc != 0) {
    drop_node(n);
    return DSUP_TRACE(rc);
  }
  *node = n;
  *stats = x;
  return 0;
}

void kel_nlib_drop(KelNode *node) { drop_node(node); }

// Creates one node and enters it in the store, in the order build, set depth, register, then
// update parent and tree counts. Parent 0 means the root, which first has the node store
// allocated. A negative branch registers the node without counting it.
int kel530(KelContext *ctx, int32_t id, int32_t parent, int32_t plant, int32_t parent_branches, int32_t branch,
           KelNode **out) {
  if (out != nullptr) *out = nullptr;
  if (id < 1 || id > KEL_NLIB_MAX_ID || parent < 0) return DSUP_RAISE(323);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelNgen *p = nullptr;
  if (parent == 0) {
    rc = KelTreeAllocNodes(ctx);
    if (rc != 0) return DSUP_TRACE(rc);
  } else {
    rc = kel_nlib_node(ctx, parent, plant, nullptr, &p);
    if (rc != 0) return DSUP_TRACE(rc);
    rc = kel559(ctx, p->plant);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  KelNode *n = nullptr;
  KelNgen *x = nullptr;
  rc = kel_nlib_make(ctx, id, parent, &n, &x);
  if (rc != 0) return rc;
  // The parent's own fields change only once the child stands (below): a child that fails leaves
  // its parent as it was.
  int16_t parent_children = 0;
  // Reads the parent but does not write to it; the child count it should receive comes back in
  // parent_children and is stored after registration.
  kel_nlib_set_depth(x, p, parent_branches, &parent_children);
  rc = kel_nlib_register(ctx, id, n);
  if (rc != 0) {
    drop_node(n);
    return DSUP_TRACE(rc);
  }
  if (p != nullptr && parent_branches > 0) {
    // The first child to succeed sets the count and its later siblings find it already there, so
    // each sibling computes its width from the same number.
    if (p->child_count <= 0) p->child_count = parent_children;
    if (branch == 0 && p->first_child_id <= 0) p->first_child_id = id;
  }
  if (x->depth > g->deepest_depth) g->deepest_depth = x->depth;
  KelTrov *v = nullptr;
  rc = kel198(ctx->tree, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  if (branch >= 0) {
    ++v->node_count;
    // Branch 0 of a split takes the leaf place its parent gives up. Splitting a leaf three ways
    // thus adds three nodes but two leaves, while a root created with branch 0 and parent 0 adds
    // one of each.
    if (!(branch == 0 && parent > 0)) ++v->leaf_count;
    v->overview_flags |= KEL_NLIB_TROV_CHANGED;
  }
  v->overview_flags &= ~static_cast<uint32_t>(KEL_TROV_WALK_NUMBERED);
  ctx->run_flags &= ~static_cast<uint32_t>(0x01 | 0x10 | 0x20 | 0x80);
  if (out != nullptr) *out = n;
  return 0;
}

// Width is the product of the branch counts on the path from the root. With a root of 1.0 split
// three ways, each child gets 3.0; if one of those splits two ways, its children get 6.0 at depth
// 2. A count already held by the parent wins over parent_branches.
void kel_nlib_set_depth(KelNgen *x, const KelNgen *p, int32_t parent_branches, int16_t *parent_children) {
  *parent_children = 0;
  if (p == nullptr) {
    x->depth = 0;
    x->width = 1.0;
  } else if (parent_branches > 0 || p->child_count > 0) {
    *parent_children = p->child_count > 0 ? p->child_count : static_cast<int16_t>(parent_branches);
    x->depth = static_cast<int16_t>(p->depth + 1);
    x->width = p->width * *parent_children;
  }
}

namespace {

// Takes back the children first .. first+made-1 of a split that failed, and the parent's claim.
void undo_split(KelContext *ctx, KelNgen *x, int32_t first, int32_t made, int16_t children, int32_t first_child) {
  KelTrov *v = nullptr;
  kel198(ctx->tree, &v);
  for (int32_t i = made - 1; i >= 0; --i) {
    void *cap = nullptr;
    // A slot that is already empty is skipped, so the counts drop just for children that were
    // really found.
    if (kel183(ctx->tree, first + i, &cap) != 0 || cap == nullptr) continue;
    // The slot is cleared before the node is freed, so the store never points at released memory.
    kel190(ctx->tree, first + i, nullptr);
    kel181(ctx->tree, first + i);
    drop_node(static_cast<KelNode *>(cap));
    if (v != nullptr) {
      --v->node_count;
      // Mirrors the counting in kel530, where branch 0 added a node but no leaf. The two must
      // change together.
      if (i != 0) --v->leaf_count;
    }
  }
  x->child_count = children;
  x->first_child_id = first_child;
}

}  // namespace

// Turns a leaf into a parent: settles the id range, creates one child per branch through kel530,
// then records the split. A node that already has children is refused, as is one without branches.
int kel529(KelContext *ctx, int32_t id, int32_t plant) {
  KelNode *n = nullptr;
  KelNgen *x = nullptr;
  int rc = kel_nlib_node(ctx, id, plant, &n, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  if (x->child_count > 0) return DSUP_RAISE(316);
  int32_t B = 0;
  rc = kel161(n, &B, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  if (B <= 0) return DSUP_RAISE(323);
  KelTgen *g = ctx->tgen;
  int32_t first = x->first_child_id;
  if (first <= 0) {
    rc = kel531(ctx, B, &first);
    if (rc != 0) return DSUP_TRACE(rc);
  } else {
    // The sum is done in double because first + B - 1 could overflow int32_t before the
    // comparison. With first 10 and B 3 the last id is 12.
    if (static_cast<double>(first) + B - 1 > KEL_NLIB_MAX_ID) return DSUP_RAISE(323);
    for (int32_t i = 0; i < B; ++i) {
      int32_t held = 0;
      rc = kel185(ctx->tree, first + i, x->plant, &held);
      if (rc < 0) return DSUP_TRACE(rc);
      // A lookup that succeeds means the id is taken. The whole range is checked before the first
      // child is made, so a clash leaves the tree unchanged.
      if (rc == 0) return DSUP_RAISE(387);
    }
    if (g->largest_id < first + B - 1) g->largest_id = first + B - 1;
  }
  // Saved before the loop because kel530 writes both fields into this node as soon as its first
  // child stands; undo_split needs the earlier values.
  const int16_t children = x->child_count;
  const int32_t first_child = x->first_child_id;
  for (int32_t i = 0; i < B; ++i) {
    rc = kel530(ctx, first + i, id, x->plant, B, i, nullptr);
    if (rc != 0) {
      // The tree store may have moved: find the node again before its claim is taken back.
      if (kel_nlib_node(ctx, id, x->plant, &n, &x) == 0) undo_split(ctx, x, first, i, children, first_child);
      return DSUP_TRACE(rc);
    }
  }
  // Looked up afresh, since registering the children may have moved the store.
  rc = kel_nlib_node(ctx, id, -1, &n, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  x->first_child_id = first;
  x->child_count = static_cast<int16_t>(B);
  x->ngen_flags &= ~static_cast<uint32_t>(KEL_NGEN_NEW);
  if (ctx->variable_set != nullptr) {
    void *rule = nullptr;
    rc = kel155(n, KEL_SUB_RULES, 0, &rule);
    if (rc != 0) return DSUP_TRACE(rc);
    int32_t input = -1;
    rc = kel103(static_cast<KelRule *>(rule), nullptr, nullptr, &input, nullptr, nullptr, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    rc = KelVsetAccumNPrimary(ctx->variable_set, input, 1);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

int kel52b(KelNode *source, KelNode *target) {
  KelNgen *s = nullptr, *t = nullptr;
  int rc = kel160(source, &s);
  if (rc == 0) rc = kel160(target, &t);
  if (rc != 0) return DSUP_TRACE(rc);
  // A full copy is taken first because kel312 overwrites the target's statistics; the fields that
  // tie the node to its place in the tree are put back from it.
  const KelNgen keep = *t;
  rc = kel312(s, t);
  if (rc != 0) return DSUP_TRACE(rc);
  constexpr uint32_t OWN = 0x01 | KEL_NGEN_PRUNED | KEL_NGEN_GHOST;
  // The OWN bits come from the target and the others from the source. If 0x01 is set in the source
  // but clear in the target, it stays clear.
  t->ngen_flags = (t->ngen_flags & ~OWN) | (keep.ngen_flags & OWN);
  t->node_id = keep.node_id;
  t->parent_id = keep.parent_id;
  t->first_child_id = keep.first_child_id;
  t->leaf_number = keep.leaf_number;
  t->plant = keep.plant;
  t->walk_cursor = keep.walk_cursor;
  t->walk_number = keep.walk_number;
  t->walk_last = keep.walk_last;
  t->sequence_number = keep.sequence_number;
  t->depth = keep.depth;
  t->width = keep.width;
  // The target does not inherit the source's children: it ends up with a count of 0, whatever the
  // source had.
  t->child_count = 0;
  t->model_rule_count = 0;
  t->boost_work_ptr = 0;
  rc = kel153(target, KEL_SUB_TARGET_STATS);
  if (rc != 0) return DSUP_TRACE(rc);
  void *block = nullptr;
  rc = kel155(source, KEL_SUB_TARGET_STATS, 0, &block);
  if (rc < 0) return DSUP_TRACE(rc);
  // A source without target statistics is no error; the target, whose old block was removed above,
  // then has none either.
  if (block == nullptr) return 0;
  return KEL_PASS(kel171(target, KEL_SUB_TARGET_STATS, block, nullptr));
}

int kel534(KelContext *ctx, int32_t id, int32_t plant, int validation, int fill, double *matrix, int32_t *size) {
  if (ctx->model_flags & KEL_NLIB_INTERVAL_TARGET) return DSUP_RAISE(387);
  KelNode *n = nullptr;
  KelNgen *x = nullptr;
  int rc = kel_nlib_node(ctx, id, plant, &n, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t B = x->child_count > 0 ? x->child_count : 1;
  const int32_t C = ctx->variable_set != nullptr ? ctx->variable_set->targetLevelCount : 0;
  if (size != nullptr) *size = B * C;
  // With fill at 0 or below the call just reports the size, so a caller can allocate the matrix
  // before asking for the counts. The matrix may be null in that case.
  if (fill <= 0) return 0;
  if (matrix == nullptr) return DSUP_RAISE(388);
  for (int32_t i = 0; i < B; ++i) {
    KelNode *cn = n;
    // With a single row the node's own statistics are used; otherwise row i is the child with id
    // first_child_id + i, which relies on the consecutive ids that kel529 hands out.
    if (B > 1) {
      rc = kel_nlib_node(ctx, x->first_child_id + i, plant, &cn, nullptr);
      if (rc != 0) return DSUP_TRACE(rc);
    }
    void *block = nullptr;
    rc = kel155(cn, KEL_SUB_TARGET_STATS, 0, &block);
    if (rc != 0) return DSUP_TRACE(rc);
    double *counts = nullptr;
    auto *s = static_cast<KelClassNodeStats *>(block);
    if (validation) {
      rc = kel499(s, &counts, nullptr);
      if (rc < 0) return DSUP_TRACE(rc);
      // Code 1 is not treated as an error: the row is filled with zeros instead.
      if (rc == 1) counts = nullptr;
    } else {
      // A node whose statistics came from the data store's class weights keeps no row counts
      // (its count total is -1): its class weights stand for them, as for validation.
      double *weights = nullptr, total = 0;
      rc = kel493(s, &weights, &counts, nullptr);
      if (rc == 0) rc = kel483(s, nullptr, nullptr, &total, nullptr, nullptr);
      if (rc != 0) return DSUP_TRACE(rc);
      if (total < 0) counts = weights;
    }
    // Rows are branches and columns are classes, stored column by column. With B 3 and C 2 the
    // size is 6, and branch 1 of class 1 lands at 1 + 1 * 3 = 4.
    for (int32_t j = 0; j < C; ++j) matrix[i + j * B] = counts != nullptr ? counts[j] : 0.0;
  }
  return 0;
}
