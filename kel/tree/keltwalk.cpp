// Walks over the nodes of a plant: the order walk and its stack variant, the branch-event walk of
// the score-code writers, the plant-leaf-path iteration, the numbering of a plant, the leaves under
// given nodes and the widest node.  A walk keeps its position in the nodes (walk_cursor), so it
// needs no iterator object; one cursor walk per plant at a time.
#define DSUP_MODULE "keltgen"
#include <climits>
#include <cstring>

#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

// Moves through a plant one node per call and builds scoring, iteration and numbering services on
// that. kel_tgen_node looks up a node and its statistics for nearly all of them. The callers of
// kel540 pass each returned id back in until it gives 0; leaving such a loop early leaves cursors
// set in the nodes, and the next walk would go on from them. The branch-event walk uses the same
// cursors, so the two must not be mixed on one plant. kel543 relies on the number ranges that
// kel561 stores, and therefore calls it first.
int kel_tgen_node(KelTree *t, int32_t id, int32_t plant, KelNode **node, KelNgen **statistics) {
  if (node != nullptr) *node = nullptr;
  if (statistics != nullptr) *statistics = nullptr;
  void *cap = nullptr;
  int rc = KelTreeGetCapPtr(t, id, plant, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  // A node that the plant refers to but the store does not hold: an error, not the end of a walk.
  if (rc != 0) return DSUP_RAISE(318);
  KelNgen *g = nullptr;
  rc = kel160(static_cast<KelNode *>(cap), &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (node != nullptr) *node = static_cast<KelNode *>(cap);
  if (statistics != nullptr) *statistics = g;
  return 0;
}

// A positive code is handed on unchanged with whatever kel100 left in the branch; missing_branch
// uses the branch only when the code is 0.
int kel_tgen_missing_branch(const KelRule *rule, int32_t *branch) {
  *branch = KEL_INT_SENTINEL;
  // The rule is asked with room for its weights: a reading with no room at all is not relied on.
  constexpr int32_t ROOM = 128;
  double scratch[ROOM];
  int32_t nb = 0;
  int rc = kel103(rule, nullptr, nullptr, nullptr, &nb, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  // Rules with 1 to 128 branches get the scratch array. For other counts kel100 is called with
  // size 0 and no array, so the scratch cannot be overrun.
  const bool room = nb >= 1 && nb <= ROOM;
  rc = kel100(rule, room ? nb : 0, room ? scratch : nullptr, nullptr, branch);
  if (rc < 0) return DSUP_TRACE(rc);
  return rc;
}

namespace {

// Inputs are numbered from 1, so marks needs variables + 1 entries. A missing rule, a failed
// reading or an input out of range marks nothing and is not an error.
void mark_rule_input(const KelRule *rule, int32_t variables, uint8_t *marks) {
  int32_t input = -1;
  if (rule != nullptr && kel103(rule, nullptr, nullptr, &input, nullptr, nullptr, nullptr) >= 0 && input >= 1 &&
      input <= variables)
    marks[input] = 1;
}

// Is the node's split used: neither the node nor any node above it is pruned?
int split_used(KelTree *t, const KelNgen *x, bool *used) {
  *used = false;
  for (const KelNgen *a = x; a != nullptr;) {
    if (a->ngen_flags & KEL_NGEN_PRUNED) return 0;
    // The climb ends at the root, recognised by a parent id of 0 or below or by a node that names
    // itself as parent; without the second test that node would loop forever.
    if (a->parent_id <= 0 || a->parent_id == a->node_id) break;
    KelNgen *up = nullptr;
    int rc = kel_tgen_node(t, a->parent_id, a->plant, nullptr, &up);
    if (rc != 0) return rc;
    a = up;
  }
  *used = true;
  return 0;
}

}  // namespace

// Sets marks but does not clear any, so the caller must zero the array first. All plants are
// visited, whichever is current.
int kel_tgen_mark_scored_inputs(KelTree *t, int32_t variables, uint8_t *marks) {
  for (int32_t plant = 0; plant < t->plant_count; ++plant) {
    for (int32_t id = 0;;) {
      void *cap = nullptr;
      int rc = kel18a(t, id, plant, &id, &cap);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc != 0 || id == 0) break;
      KelNode *n = static_cast<KelNode *>(cap);
      KelNgen *x = nullptr;
      if ((rc = kel160(n, &x)) != 0) return DSUP_TRACE(rc);
      int32_t count = 0;
      void *block = nullptr;
      if ((rc = kel154(n, KEL_SUB_MODEL_RULES, &count)) != 0) return DSUP_TRACE(rc);
      // Model rules are marked before the tests for children and pruning, so they count for leaves
      // and for nodes under a pruned one as well.
      for (int32_t k = 0; k < count; ++k)
        if (kel155(n, KEL_SUB_MODEL_RULES, k, &block) == 0) mark_rule_input(static_cast<KelRule *>(block), variables, marks);
      if (x->child_count <= 0) continue;
      bool used = false;
      if ((rc = split_used(t, x, &used)) != 0) return DSUP_TRACE(rc);
      if (!used) continue;
      // The primary rule, and an option tree's other options.
      const int32_t options = n->option_rule_count > 1 ? n->option_rule_count : 1;
      for (int32_t k = 0; k < options; ++k)
        if (kel155(n, KEL_SUB_RULES, k, &block) == 0) mark_rule_input(static_cast<KelRule *>(block), variables, marks);
      if ((rc = kel154(n, KEL_SUB_SURROGATES, &count)) != 0) return DSUP_TRACE(rc);
      // Surrogates are taken from index 1; the block at index 0 is not marked here.
      for (int32_t k = 1; k < count; ++k)
        if (kel155(n, KEL_SUB_SURROGATES, k, &block) == 0) mark_rule_input(static_cast<KelRule *>(block), variables, marks);
    }
  }
  return 0;
}

namespace {

int tgen_of(KelTree *t, KelTgen **g) {
  void *cap = nullptr;
  int rc = kel183(t, KEL_SLOT_TGEN, &cap);
  // Only a negative code stops here; after a positive one the outcome rests on what kel550 answers
  // for the pointer.
  if (rc < 0) return DSUP_TRACE(rc);
  return KEL_PASS(kel550(static_cast<KelTgen *>(cap), g));
}

bool pruned(const KelNgen *x) { return (x->ngen_flags & KEL_NGEN_PRUNED) != 0; }

// The first shown branch after position c of a node with hidden runs (n + 1 when none).
int next_shown(KelNode *node, int32_t c, int32_t *b) {
  int rc = kel288(node, c, b, nullptr);
  return rc < 0 ? DSUP_TRACE(rc) : 0;
}

// One call of the order walk; with a stack (capacity above 0) the cursors live in the stack.
int order_walk(KelTree *t, int32_t start, int32_t plant, bool follow_overview, int32_t capacity, int32_t *stack,
               int32_t order, int32_t options, int32_t *next, KelNode **node_out, int32_t *cursor_out) {
  // The outputs are reset before anything can fail; a next of 0 is also how the end of the walk is
  // told.
  if (next != nullptr) *next = 0;
  if (node_out != nullptr) *node_out = nullptr;
  if (cursor_out != nullptr) *cursor_out = -1;
  if (start < 0) return DSUP_RAISE(323);
  KelTgen *g = nullptr;
  int rc = tgen_of(t, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool use_stack = stack != nullptr && capacity > 0;
  // With this option the walk goes below pruned nodes and into hidden branches; without it both
  // are left out.
  const bool all = (options & KEL_WALK_ALL) != 0;
  KelNode *xn = nullptr;
  KelNgen *x = nullptr;
  // Depth and width are kept up to date only when the walk starts at the root or at a node whose
  // depth is already known, since a child's values are derived from its parent's.
  bool tracking;
  if (start == 0) {
    KelTrov *v = nullptr;
    rc = kel198(t, &v);
    if (rc != 0) return DSUP_TRACE(rc);
    // For kel541 the overview's plant replaces the argument at the root; calls that continue from
    // a node use the plant they are given.
    if (follow_overview) plant = v->overview_plant;
    rc = kel_tgen_node(t, v->root_id, plant, &xn, &x);
    if (rc != 0) return DSUP_TRACE(rc);
    x->depth = 0;
    x->width = 1.0;
    tracking = true;
  } else {
    rc = kel_tgen_node(t, start, plant, &xn, &x);
    if (rc != 0) return DSUP_TRACE(rc);
    tracking = x->depth >= 0;
  }
  // kel542 sizes the stack from this maximum.
  if (tracking && x->depth > g->deepest_depth) g->deepest_depth = x->depth;

  // The stack holds the start node's id in entry 0, the current level in entry 1 and one cursor
  // per level from entry 2 on. The start node is thus at level 2, and a level of 1 or less means
  // the walk is over.
  int32_t level = 0;
  auto cursor = [&]() -> int32_t { return use_stack ? stack[level] : x->walk_cursor; };
  auto finish = [&](bool report) {
    // The level is saved on every way out through here, including the end, so that a further call
    // finds the walk ended.
    if (use_stack) stack[1] = level;
    if (!report) return 0;
    if (next != nullptr) *next = x->node_id;
    if (node_out != nullptr) *node_out = xn;
    if (cursor_out != nullptr) *cursor_out = cursor();
    return 0;
  };

  bool entered = false;
  if (use_stack) {
    // A zero in entry 0 starts a new walk, so the caller must clear it before the first call and
    // leave the stack alone between calls.
    if (stack[0] == 0) {
      if (capacity < 3) return DSUP_RAISE(379);
      stack[0] = x->node_id;
      level = 2;
      stack[level] = 0;
      entered = true;
    } else {
      level = stack[1];
      if (level <= 1) return finish(false);  // the walk has ended
      if (level >= capacity) return DSUP_RAISE(379);
    }
  } else if (x->walk_cursor == KEL_WALK_IDLE) {
    // An idle cursor means the node is not part of a walk yet; 0 means entered with no branch
    // finished.
    x->walk_cursor = 0;
    entered = true;
  }
  if (entered && order == KEL_WALK_PRE) return finish(true);
  // A plant that is a single leaf: the other orders report its root once.
  if (entered && start == 0 && (x->child_count <= 0 || (pruned(x) && !all))) return finish(true);

  for (;;) {
    // The cursor is the position of the last finished branch, so the next one to take is normally
    // c + 1.
    const int32_t c = cursor();
    const int32_t n = x->child_count > 0 ? x->child_count : 0;
    int32_t b = c + 1;
    if ((x->ngen_flags & KEL_NGEN_HIDDEN_RUNS) && !all) {
      rc = next_shown(xn, c, &b);
      if (rc != 0) return DSUP_TRACE(rc);
    }
    if (b <= n && (!pruned(x) || all)) {
      KelNode *cn = nullptr;
      KelNgen *cx = nullptr;
      // Children have consecutive ids: with first_child_id 4, branch 2 is node 5.
      rc = kel_tgen_node(t, x->first_child_id + b - 1, plant, &cn, &cx);
      if (rc != 0) return DSUP_TRACE(rc);
      if (use_stack) {
        if (level + 1 >= capacity) return DSUP_RAISE(379);
        stack[++level] = 0;
      } else {
        cx->walk_cursor = 0;
      }
      if (tracking) {
        cx->depth = static_cast<int16_t>(x->depth + 1);
        // The width is the product of the branch counts on the way down: below a root with 2
        // branches and a node with 3 it is 6.
        cx->width = x->width * n;
      }
      x = cx;
      xn = cn;
      // A node with no way down is reported on arrival in every order. Other nodes are reported on
      // arrival in pre-order and step order, while the remaining orders keep descending.
      if (x->child_count <= 0 || (pruned(x) && !all) || order == KEL_WALK_PRE || order == KEL_WALK_STEPS)
        return finish(true);
      continue;
    }
    // Going up.
    if (use_stack) {
      // Dropping below level 2 means the start node itself is finished.
      if (--level <= 1) return finish(false);
    } else {
      // Leaving a node puts its cursor back to rest, which is why a walk that runs to its end
      // leaves no trace.
      x->walk_cursor = KEL_WALK_IDLE;
    }
    if (x->parent_id == 0) return finish(false);
    KelNode *pn = nullptr;
    KelNgen *p = nullptr;
    rc = kel_tgen_node(t, x->parent_id, plant, &pn, &p);
    if (rc != 0) return DSUP_TRACE(rc);
    x = p;
    xn = pn;
    const int32_t pc = cursor();
    if (!use_stack && pc == KEL_WALK_IDLE) return finish(false);  // started inside the tree
    // The parent's cursor moves when a branch is finished, not when it is entered, so a call that
    // continues from below still finds the branch it came from.
    int32_t advanced = pc + 1;
    if ((p->ngen_flags & KEL_NGEN_HIDDEN_RUNS) && !all) {
      rc = next_shown(pn, pc, &advanced);
      if (rc != 0) return DSUP_TRACE(rc);
    }
    if (use_stack) stack[level] = advanced;
    else p->walk_cursor = static_cast<int16_t>(advanced);
    // In-order reports a parent after its first branch, post-order after its last, step order
    // after each one. For a root with leaves A, B, C, in-order gives A, root, B, C and post-order
    // gives A, B, C, root.
    bool report = (order == KEL_WALK_IN && pc == 0) || (order == KEL_WALK_POST && advanced == p->child_count) ||
                  order == KEL_WALK_STEPS;
    if (report) return finish(true);
  }
}

}  // namespace

// Walks the current plant (-1) with the cursors in the nodes, so two of these walks on the same
// plant would disturb each other.
int kel540(KelTree *t, int32_t start, int32_t order, int32_t options, int32_t *next, KelNode **node,
           int32_t *cursor) {
  return KEL_PASS(order_walk(t, start, -1, false, 0, nullptr, order, options, next, node, cursor));
}

// With a stack the cursors stay out of the nodes, though depth and width are still written to
// them. A null stack or a capacity of 0 falls back to the cursors in the nodes.
int kel541(KelTree *t, int32_t start, int32_t plant, int32_t capacity, int32_t *stack, int32_t order,
           int32_t options, int32_t *next, KelNode **node, int32_t *cursor) {
  return KEL_PASS(order_walk(t, start, plant, true, capacity, stack, order, options, next, node, cursor));
}

int kel542(KelContext *ctx, int32_t *capacity) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // Two entries for the header and one for each depth from 0 to the deepest: a deepest depth of 4
  // needs 7. If the result is not positive, the maximum depth is used instead.
  int32_t v = g->deepest_depth + 3;
  if (v <= 0) v = g->maximum_depth + 3;
  if (capacity != nullptr) *capacity = v;
  return 0;
}

namespace {

// The branch of a node that receives missing values, visited last by the branch-event walk: the
// primary rule's missing-value branch, or the last branch when it has none.
int missing_branch(KelNode *node, int32_t n, int32_t *m) {
  *m = n;
  void *rule = nullptr;
  int rc = kel155(node, KEL_SUB_RULES, 0, &rule);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rule == nullptr) return 0;
  int32_t b = KEL_INT_SENTINEL;
  rc = kel_tgen_missing_branch(static_cast<const KelRule *>(rule), &b);
  if (rc < 0) return DSUP_TRACE(rc);
  // A branch outside 1 to n, or a code other than 0, keeps the last branch as the default.
  if (rc == 0 && b >= 1 && b <= n) *m = b;
  return 0;
}

// Branch taken after cursor c of a node with n branches whose missing-value branch m comes last.
int32_t event_branch(int32_t c, int32_t n, int32_t m) {
  // With n = 3 and m = 2, the cursors 0, 1 and 2 give the branches 1, 3 and 2.
  if (c == n - 1) return m;
  return c < m - 1 ? c + 1 : c + 2;
}

int event_report(KelNode *xn, KelNgen *x, int32_t options, int32_t *event, int32_t *branch) {
  // Event 4 is a node with no way down and 2 one whose branches are all done. Otherwise a branch
  // follows: 3 before the first, 1 in between, 0 before the last. A node with three branches
  // reports 3, 1, 0, 2, and one with a single branch 0, 2, as the test for the last branch comes
  // first.
  const int32_t c = x->walk_cursor, n = x->child_count > 0 ? x->child_count : 0;
  *branch = 0;
  if (n == 0 || (options == 0 && pruned(x))) {
    *event = 4;
  } else if (c >= n) {
    *event = 2;
  } else {
    int32_t m = n;
    int rc = missing_branch(xn, n, &m);
    if (rc != 0) return DSUP_TRACE(rc);
    *event = c == n - 1 ? 0 : (c == 0 ? 3 : 1);
    *branch = event_branch(c, n, m);
  }
  return 0;
}

}  // namespace

// Makes one step of the branch-event walk and returns 1 at its end. The caller passes back the
// node it was last given; start 0 stands for the root.
int kel547(KelTree *t, int32_t start, int32_t options, int32_t *event, int32_t *node, int32_t *branch) {
  // Event 5 with node 0 is what the caller sees at the end of the walk and on failure, because the
  // real values are set last.
  int32_t ev = 5, id = 0, br = 0;
  auto out = [&](int result) {
    if (event != nullptr) *event = ev;
    if (node != nullptr) *node = id;
    if (branch != nullptr) *branch = br;
    return result;
  };
  if (start < 0) return out(DSUP_RAISE(323));
  KelNode *xn = nullptr;
  KelNgen *x = nullptr;
  int32_t xid = start;
  if (start == 0) {
    KelTrov *v = nullptr;
    int rc = kel198(t, &v);
    if (rc != 0) return out(DSUP_TRACE(rc));
    xid = v->root_id;
  }
  int rc = kel_tgen_node(t, xid, -1, &xn, &x);
  if (rc != 0) return out(DSUP_TRACE(rc));
  if (x->walk_cursor == KEL_WALK_IDLE) {
    x->walk_cursor = 0;
  } else {
    const int32_t c = x->walk_cursor, n = x->child_count > 0 ? x->child_count : 0;
    // Nothing is left below this node, so the walk leaves it and counts the finished branch in its
    // parent.
    if (c >= n || (options == 0 && pruned(x))) {
      x->walk_cursor = KEL_WALK_IDLE;
      if (x->parent_id == 0) return out(1);
      rc = kel_tgen_node(t, x->parent_id, -1, &xn, &x);
      if (rc != 0) return out(DSUP_TRACE(rc));
      // An idle parent was not entered by this walk, so the start node lay inside the tree and the
      // walk is over.
      if (x->walk_cursor == KEL_WALK_IDLE) return out(1);
      ++x->walk_cursor;
    } else {
      int32_t m = n;
      rc = missing_branch(xn, n, &m);
      if (rc != 0) return out(DSUP_TRACE(rc));
      rc = kel_tgen_node(t, x->first_child_id + event_branch(c, n, m) - 1, -1, &xn, &x);
      if (rc != 0) return out(DSUP_TRACE(rc));
      x->walk_cursor = 0;
    }
  }
  rc = event_report(xn, x, options, &ev, &br);
  if (rc != 0) return out(DSUP_TRACE(rc));
  id = x->node_id;
  return out(0);
}

int kel548(KelTree *t, int32_t after, int32_t *next, KelNode **node) {
  void *cap = nullptr;
  int rc = kel188(t, after, next, &cap);
  if (node != nullptr) *node = static_cast<KelNode *>(cap);
  // Codes 2 and 3 are treated as failures like the negative ones; any other code goes to the
  // caller as it is.
  if (rc < 0 || rc == 2 || rc == 3) return DSUP_TRACE(rc);
  return rc;
}

// ----- plant, leaf and path iteration ------------------------------------------------------------------

int kel_tgen_next_pln_plant(KelTree *t, int32_t plant, int32_t *next) {
  if (next != nullptr) *next = -1;
  KelTgen *g = nullptr;
  int rc = tgen_of(t, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // The 64-bit sum keeps a plant of INT_MAX from overflowing.
  int64_t candidate = plant < 0 ? 0 : static_cast<int64_t>(plant) + 1;
  if (g->model_kind == KEL_KIND_BOOST) {
    if (g->selected_iteration < 0) return DSUP_RAISE(316);
    // A boosted model ends with its selected iteration: with iteration 4 selected and 3 trees
    // each, plants 0 to 14 are used. INT_MAX then fails the plant count test below, which ends the
    // iteration with next at -1 and code 0.
    if (candidate >= (static_cast<int64_t>(g->selected_iteration) + 1) * g->trees_per_iteration) candidate = INT_MAX;
  }
  if (candidate >= g->plant_count) return 0;
  rc = kel179(t, static_cast<int32_t>(candidate));
  if (rc != 0) return DSUP_TRACE(rc);
  // The plant also becomes the current one, which the leaf search depends on: its walk looks nodes
  // up in the current plant.
  g->current_plant = static_cast<int16_t>(candidate);
  if (next != nullptr) *next = static_cast<int32_t>(candidate);
  return 0;
}

int kel_tgen_next_pln_leaf(KelTree *t, int32_t leaf, int32_t *next) {
  if (next != nullptr) *next = -1;
  // The search continues the pre-order walk from the given leaf, so leaves must be asked for in
  // turn, up to the end, for the cursors to be right.
  int32_t id = leaf > 0 ? leaf : 0;
  for (;;) {
    KelNode *node = nullptr;
    int rc = kel540(t, id, KEL_WALK_PRE, 0, &id, &node, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (id == 0) return 0;
    KelNgen *x = nullptr;
    rc = kel160(node, &x);
    if (rc != 0) return DSUP_TRACE(rc);
    // Ghost nodes are passed over; a pruned node counts as a leaf here.
    if (!(x->ngen_flags & KEL_NGEN_GHOST) && (pruned(x) || x->child_count <= 0)) {
      if (next != nullptr) *next = id;
      return 0;
    }
  }
}

// Gives the node that follows path_node on the way from the root to the leaf, found by climbing
// from the leaf. The branch is the one leading on to the leaf, or -1 at the leaf itself.
int kel_tgen_next_pln_node(KelTree *t, int32_t leaf, int32_t path_node, int32_t plant, int32_t *next,
                           int32_t *branch) {
  if (next != nullptr) *next = KEL_INT_SENTINEL;
  if (branch != nullptr) *branch = -1;
  if (leaf <= 0 || path_node == leaf) return 0;
  int32_t below = 0, id = leaf;
  KelNgen *x = nullptr;
  for (;;) {
    int rc = kel_tgen_node(t, id, plant, nullptr, &x);
    if (rc != 0) return DSUP_TRACE(rc);
    // If path_node is not above the leaf, for example -1 at the start, the climb ends at the root,
    // which becomes the first node of the path.
    if (x->parent_id == path_node || x->parent_id == 0) break;
    below = id;
    id = x->parent_id;
  }
  if (next != nullptr) *next = id;
  // Say root 1 has children 2 and 3, and node 3 has children 4 and 5. For leaf 5, path node 0
  // gives node 1 with branch 3 - 2 + 1 = 2; path node 1 gives node 3 with branch 2; path node 3
  // gives node 5 with -1.
  if (branch != nullptr) *branch = below == 0 ? -1 : below - x->first_child_id + 1;
  return 0;
}

// One step of a nested iteration whose outputs are the next call's inputs: a plant, then its first
// leaf, then the nodes down to that leaf, then the next leaf. It is over when the plant comes back
// as -1.
int kel54b(KelTree *t, int32_t plant, int32_t leaf, int32_t path_node, int32_t *plant_out, int32_t *leaf_out,
           int32_t *node_out, int32_t *branch_out) {
  int32_t p = plant, l = -1, nd = -1, br = -1;
  auto out = [&](int result) {
    if (plant_out != nullptr) *plant_out = p;
    if (leaf_out != nullptr) *leaf_out = l;
    if (node_out != nullptr) *node_out = nd;
    if (branch_out != nullptr) *branch_out = br;
    return result;
  };
  int rc;
  if (plant < 0) {
    rc = kel_tgen_next_pln_plant(t, -1, &p);
    return out(rc != 0 ? DSUP_TRACE(rc) : 0);
  }
  if (leaf < 0 || leaf == path_node) {
    rc = kel_tgen_next_pln_leaf(t, leaf < 0 ? -1 : leaf, &l);
    if (rc != 0) return out(DSUP_TRACE(rc));
    // No leaf is left, so the next plant is taken; the leaf stays -1, which makes the following
    // call look for that plant's first leaf.
    if (l < 0) {
      rc = kel_tgen_next_pln_plant(t, plant, &p);
      if (rc != 0) return out(DSUP_TRACE(rc));
    }
    return out(0);
  }
  l = leaf;
  rc = kel_tgen_next_pln_node(t, leaf, path_node, plant, &nd, &br);
  return out(rc != 0 ? DSUP_TRACE(rc) : 0);
}

// ----- numbering, leaves under nodes, widest node -------------------------------------------------------

namespace {

// kel561's numbering in one walk of its own, a stack of the nodes on the way down: each node the
// number, the last leaf, the depth and width and the rest of its cursor that the two order walks
// (pre-order, then post-order, every node) leave it with, and the deepest depth met into
// *deepest (the nodes looked up in `plant`, -1 the current one).  1, with nothing changed, when
// the root's cursor is not at rest (a walk in progress, which the order walks go on from); 1 too,
// part way, when the way down is longer than the first stack and it may not grow.
int number_in_one_walk(KelTree *t, KelTrov *v, int32_t plant, bool may_grow, int16_t *deepest) {
  KelNgen *root = nullptr;
  int rc = kel_tgen_node(t, v->root_id, plant, nullptr, &root);
  if (rc != 0) return DSUP_TRACE(rc);
  if (root->walk_cursor != KEL_WALK_IDLE) return 1;
  struct Frame {
    KelNgen *x;
    int32_t next, children;
  };
  constexpr int32_t kLocal = 64;
  Frame local[kLocal];
  Frame *stack = local;
  int32_t capacity = kLocal, top = 0, number = 0, last_leaf = 0;
  root->depth = 0;
  root->width = 1.0;
  root->walk_number = ++number;
  if (root->depth > *deepest) *deepest = root->depth;
  stack[0] = Frame{root, 0, root->child_count > 0 ? root->child_count : 0};
  while (top >= 0 && rc == 0) {
    Frame &f = stack[top];
    if (f.next < f.children) {
      KelNgen *c = nullptr;
      if ((rc = kel_tgen_node(t, f.x->first_child_id + f.next, plant, nullptr, &c)) != 0) {
        rc = DSUP_TRACE(rc);
        break;
      }
      // The frame must be advanced before the stack can grow, because growing may free the memory
      // that f refers to. The continue after the push binds f anew.
      ++f.next;
      c->depth = static_cast<int16_t>(f.x->depth + 1);
      c->width = f.x->width * f.children;
      c->walk_number = ++number;
      if (c->depth > *deepest) *deepest = c->depth;
      if (top + 1 == capacity) {
        if (!may_grow) {
          rc = 1;
          break;
        }
        auto *more = static_cast<Frame *>(dsup_alloc_unzeroed(static_cast<int64_t>(sizeof(Frame)) * 2 * capacity));
        if (more == nullptr) {
          rc = DSUP_NOMEM(static_cast<int64_t>(sizeof(Frame)) * 2 * capacity);
          break;
        }
        std::memcpy(more, stack, sizeof(Frame) * static_cast<size_t>(capacity));
        // The first stack is a local array and must not be freed.
        if (stack != local) dsup_free(stack);
        stack = more;
        capacity *= 2;
      }
      stack[++top] = Frame{c, 0, c->child_count > 0 ? c->child_count : 0};
      continue;
    }
    KelNgen *x = f.x;
    // A node is finished after all its children, so the last leaf seen is also the highest number
    // below it. If node 1 has children 2 and 3, and 3 has leaves 4 and 5, both 1 and 3 get
    // walk_last 5. A leaf gets 0, an empty range.
    if (x->child_count <= 0) {
      x->walk_last = 0;
      last_leaf = x->walk_number;
    } else {
      x->walk_last = last_leaf;
    }
    x->walk_cursor = KEL_WALK_IDLE;
    --top;
  }
  if (stack != local) dsup_free(stack);
  return rc;
}

}  // namespace

int kel_tgen_number_by_walks(KelTree *t) {
  KelTrov *v = nullptr;
  int rc = kel198(t, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t id = 0, number = 0;
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  for (;;) {
    // Pruned and hidden nodes are numbered too, so the numbers do not depend on the pruning in
    // force.
    rc = kel540(t, id, KEL_WALK_PRE, KEL_WALK_ALL, &id, &node, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (id == 0) break;
    rc = kel160(node, &x);
    if (rc != 0) return DSUP_TRACE(rc);
    x->walk_number = ++number;
  }
  int32_t last_leaf = 0;
  // The first walk ended with id 0, which is also what starts the second one. Post-order is needed
  // so that the leaves below a node come before it.
  for (;;) {
    rc = kel540(t, id, KEL_WALK_POST, KEL_WALK_ALL, &id, &node, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (id == 0) break;
    rc = kel160(node, &x);
    if (rc != 0) return DSUP_TRACE(rc);
    if (x->child_count <= 0) {
      x->walk_last = 0;
      last_leaf = x->walk_number;
    } else {
      x->walk_last = last_leaf;
    }
  }
  v->overview_flags |= KEL_TROV_WALK_NUMBERED;
  return 0;
}

int kel561(KelTree *t) {
  KelTrov *v = nullptr;
  int rc = kel198(t, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  if (v->overview_flags & KEL_TROV_WALK_NUMBERED) return 0;
  KelTgen *g = nullptr;
  if ((rc = tgen_of(t, &g)) != 0) return DSUP_TRACE(rc);
  int16_t deepest = g->deepest_depth;
  rc = number_in_one_walk(t, v, -1, true, &deepest);
  // The maximum is raised even if the walk stopped part way, since the depths it met are real.
  if (deepest > g->deepest_depth) g->deepest_depth = deepest;
  if (rc == 0) {
    v->overview_flags |= KEL_TROV_WALK_NUMBERED;
    return 0;
  }
  if (rc != 1) return rc;
  // Code 1 means the single walk did not complete; the two order walks then write the numbers
  // again from the start.
  rc = kel_tgen_number_by_walks(t);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int kel_tgen_number_plant(KelTree *t, int32_t plant, int16_t *deepest) {
  // Set before the overview is looked up and put back to -1 below; a return added in between would
  // leave the lookup on this plant.
  kel_tree_lookup_plant(plant);
  KelTrov *v = nullptr;
  int rc = kel198(t, &v);
  if (rc == 0 && !(v->overview_flags & KEL_TROV_WALK_NUMBERED)) {
    // A way down longer than the walk's first stack is left to the step's thread (no block is
    // taken here).
    if ((rc = number_in_one_walk(t, v, plant, false, deepest)) == 0) v->overview_flags |= KEL_TROV_WALK_NUMBERED;
  }
  kel_tree_lookup_plant(-1);
  return rc;
}

namespace {

int set_marks(KelTree *t, int32_t n, const int32_t *ids, bool on) {
  for (int32_t i = 0; i < n; ++i) {
    KelNgen *x = nullptr;
    int rc = kel_tgen_node(t, ids[i], -1, nullptr, &x);
    if (rc != 0) return DSUP_TRACE(rc);
    if (on) x->ngen_flags |= KEL_NGEN_MARKED;
    else x->ngen_flags &= ~KEL_NGEN_MARKED;
  }
  return 0;
}

}  // namespace

int kel543(KelContext *ctx, int32_t n, const int32_t *ids, int32_t capacity, int32_t *leaves, int32_t *count) {
  if (count != nullptr) *count = 0;
  KelTree *t = ctx->tree;
  int rc = kel561(t);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTrov *v = nullptr;
  rc = kel198(t, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool selected = (v->overview_flags & KEL_TROV_SUBTREE_SELECTED) != 0;
  rc = set_marks(t, n, ids, true);
  if (rc != 0) {
    // Clearing stops at the same id that failed, and just the ids before it had been marked, so no
    // mark is left.
    set_marks(t, n, ids, false);
    return DSUP_TRACE(rc);
  }
  // A full output array does not stop the walk: it runs to its end, so that it leaves no cursor
  // set, and the failure is reported after it.
  int32_t found = 0, low = 0, high = 0, id = 0;
  bool full = false;
  for (;;) {
    KelNode *node = nullptr;
    rc = kel540(t, id, KEL_WALK_PRE, 0, &id, &node, nullptr);
    if (rc != 0 || id == 0) break;
    KelNgen *x = nullptr;
    rc = kel160(node, &x);
    if (rc != 0) break;
    bool candidate = false;
    // Numbers from low to high lie below a given node, so they qualify without a mark of their
    // own. If nodes 3 (range 3 to 5) and 4 are both given, leaf 4 is still listed once.
    if (low != 0 && x->walk_number >= low && x->walk_number <= high) {
      candidate = true;
    } else {
      low = 0;
      if (x->ngen_flags & KEL_NGEN_MARKED) {
        low = x->walk_number;
        // For a given leaf high is 0, so the range is empty and the next node has to qualify by
        // its own mark.
        high = x->walk_last;
        candidate = true;
      }
    }
    if (!candidate) continue;
    x->ngen_flags &= ~KEL_NGEN_MARKED;
    if (!(x->child_count <= 0 || (selected && pruned(x)))) continue;
    // Without an array, or with a capacity of 0, the leaves are just counted, so a caller can ask
    // for the size first.
    if (leaves != nullptr && capacity > 0) {
      if (found >= capacity) {
        full = true;
        continue;
      }
      leaves[found] = x->node_id;
    }
    ++found;
  }
  // Given nodes that the walk did not reach (below a pruned node) lose their mark as well.
  int clear = set_marks(t, n, ids, false);
  if (rc == 0) rc = clear;
  if (rc != 0) return DSUP_TRACE(rc);
  if (full) return DSUP_RAISE(379);
  if (count != nullptr) *count = found;
  return 0;
}

// Raises the stored widest count by one node, or by all nodes when id is not positive; plant
// matters just for the single node. The result is the running maximum, which may come from an
// earlier call and not from the node asked about.
int kel563(KelTree *t, int32_t id, int32_t plant, int32_t *widest) {
  KelTgen *g = nullptr;
  int rc = tgen_of(t, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  auto raise_to = [&](KelNode *node) {
    int32_t branches = 0;
    int r = kel161(node, &branches, nullptr);
    if (r != 0) return DSUP_TRACE(r);
    if (branches > g->widest_node_count) g->widest_node_count = branches;
    return 0;
  };
  if (id > 0) {
    KelNode *node = nullptr;
    rc = kel_tgen_node(t, id, plant, &node, nullptr);
    if (rc == 0) rc = raise_to(node);
    if (rc != 0) return DSUP_TRACE(rc);
  } else {
    int32_t after = 0;
    for (;;) {
      void *cap = nullptr;
      rc = kel187(t, after, &after, &cap);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc != 0) break;
      // An id without a block is passed over; a positive code, tested above, is what ends the
      // loop.
      if (cap == nullptr) continue;
      rc = raise_to(static_cast<KelNode *>(cap));
      if (rc != 0) return DSUP_TRACE(rc);
    }
  }
  if (widest != nullptr) *widest = g->widest_node_count;
  return 0;
}
