// The node stack of the engine: the nodes that still have work, most recently pushed first, linked
// through their general statistics and anchored in the tree parameters.  A node is on it at most
// once; branching a node puts its children in its place.
#define DSUP_MODULE "sylstack"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "syl/engine/sylengine.h"

namespace {

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

int parameters(KelContext *ctx, KelTgen **g) {
  if (*g != nullptr) return 0;
  int rc = kel550(ctx->tgen, g);
  return rc != 0 ? traced(rc) : 0;
}

void push(KelTgen *g, KelNgen *s) {
  if (s->ngen_flags & KEL_NGEN_ON_STACK) return;
  s->stack_previous = nullptr;
  s->stack_next = g->task_stack_head;
  if (g->task_stack_head != nullptr) g->task_stack_head->stack_previous = s;
  g->task_stack_head = s;
  ++g->task_stack_count;
  s->ngen_flags |= KEL_NGEN_ON_STACK;
}

void unlink(KelTgen *g, KelNgen *s) {
  if (!(s->ngen_flags & KEL_NGEN_ON_STACK)) return;
  if (s->stack_previous != nullptr) s->stack_previous->stack_next = s->stack_next;
  else g->task_stack_head = s->stack_next;
  if (s->stack_next != nullptr) s->stack_next->stack_previous = s->stack_previous;
  s->stack_previous = s->stack_next = nullptr;
  s->ngen_flags &= ~KEL_NGEN_ON_STACK;
  --g->task_stack_count;
}

}  // namespace

int syl_node_statistics(KelContext *ctx, int32_t node, int32_t plant, KelNgen **out) {
  void *capsule = nullptr;
  int rc = KelTreeGetCapPtr(ctx->tree, node, plant, &capsule);
  if (rc != 0) return traced(rc);
  if ((rc = kel160(static_cast<KelNode *>(capsule), out)) != 0) return traced(rc);
  return 0;
}

int SylTaskNodeStackAdd(KelContext *ctx, KelTgen *g, int32_t node, int32_t plant, KelNgen *s) {
  int rc = parameters(ctx, &g);
  if (rc != 0) return rc;
  if (s == nullptr && (rc = syl_node_statistics(ctx, node, plant, &s)) != 0) return rc;
  push(g, s);
  return 0;
}

int SylTaskNodeStackDelete(KelContext *ctx, KelTgen *g, int32_t node, int32_t plant, KelNgen *s) {
  int rc = parameters(ctx, &g);
  if (rc != 0) return rc;
  if (s == nullptr && (rc = syl_node_statistics(ctx, node, plant, &s)) != 0) return rc;
  unlink(g, s);
  return 0;
}

int SylTaskNodeStackBranch(KelContext *ctx, KelTgen *g, int32_t node, int32_t plant, KelNgen *s) {
  int rc = parameters(ctx, &g);
  if (rc != 0) return rc;
  if (s == nullptr && (rc = syl_node_statistics(ctx, node, plant, &s)) != 0) return rc;
  if (s != nullptr) plant = s->plant;
  // Every child is found before anything changes, so that a failing lookup leaves the stack as it was.
  const int32_t first = s->first_child_id, count = s->child_count;
  for (int32_t i = 0; i < count; ++i) {
    KelNgen *child = nullptr;
    if ((rc = syl_node_statistics(ctx, first + i, plant, &child)) != 0) return rc;
  }
  unlink(g, s);
  for (int32_t i = 0; i < count; ++i) {
    KelNgen *child = nullptr;
    if ((rc = syl_node_statistics(ctx, first + i, plant, &child)) != 0) return rc;
    push(g, child);
  }
  return 0;
}

int syl_task_node_stack_sweep(KelContext *ctx, SylNodeStep step, void *arg) {
  KelTgen *g = nullptr;
  int rc = parameters(ctx, &g);
  if (rc != 0) return rc;
  int32_t last_head = INT32_MIN;
  KelNgen *stop = nullptr, *mark = nullptr;
  for (;;) {
    // Start of a round: nothing new at the head ends the sweep.
    KelNgen *head = g->task_stack_head;
    if (head == nullptr || head->node_id == last_head || head == stop || head == mark) return 0;
    last_head = head->node_id;
    // Sweeps from the head down to the first node the previous sweep left.
    bool round_over = false;
    while (!round_over) {
      stop = mark;
      mark = nullptr;
      KelNgen *current = g->task_stack_head;
      if (current == nullptr || current == stop) break;
      for (;;) {
        KelNgen *next = current->stack_next;
        rc = step(ctx, current->node_id, current->plant, arg);
        if (rc == 1) return DSUP_RAISE(387);
        if (rc != 0) return traced(rc);
        if (current->ngen_flags & KEL_NGEN_ON_STACK) {
          if (stop == nullptr) stop = current;
          if (mark == nullptr) mark = current;
        }
        if (next == nullptr) {
          round_over = current == mark;
          break;
        }
        if (next == stop) {
          round_over = true;
          break;
        }
        current = next;
      }
    }
  }
}
