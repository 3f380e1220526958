// Library 02's walks over the tree: the root of the current plant, a node's parent, branches and
// path, the leaves below a node, a node's depth and location numbers, the counts of nodes, leaves,
// branches and rules; and the node walk that the per-node queries share.
#define DSUP_MODULE "keluq02"
#include "uq/uq02.h"

#include <cstring>

#include "kel/kel.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {
// The largest int32_t value, held as a double so a caller's number can be range-checked before it
// is cast; casting a larger double to int32_t would be undefined.
constexpr double kIdLimit = 2147483647.0;
constexpr uint32_t kSubtreeSelected = 0x20;  // tree overview: pruned nodes count as leaves

// Looks the node up in the tree and, when the caller passes a stats pointer, its statistics block
// as well. The outputs are set only as far as the lookups succeed, so callers test the return code
// before they touch either pointer.
int find_node(KelContext *ctx, int32_t id, KelNode **node, KelNgen **stats) {
  void *capsule = nullptr;
  int rc = DSUP_TRACE(kel183(ctx->tree, id, &capsule));
  if (rc == 0) *node = static_cast<KelNode *>(capsule);
  if (rc == 0 && stats != nullptr) rc = DSUP_TRACE(kel160(*node, stats));
  return rc;
}

// The root of the current plant for a node argument of 0.
int root_of(KelContext *ctx, int32_t *id) {
  KelTrov *v = nullptr;
  int rc = DSUP_TRACE(kel198(ctx->tree, &v));
  if (rc == 0) *id = v->root_id;
  return rc;
}

// Positions run one ahead of the argument count: the second argument, desc[1], is written at
// position 3 and the third at position 4.
int put_result(UqCall *call, int position, double value) { return UQ_HOST(posretd(call, position, value, 0)); }

// The frame of the methods that take a node and fill a list (positions 3 and 4): the list cleared.
int node_and_list(UqCall *call, UqInstance *inst, double lowest, KelContext **ctx, int32_t *id, StringList **list) {
  int count = 0;
  // The caller picks the lowest id it accepts: 1 where a real node is needed, 0 where zero has a
  // meaning of its own.
  int rc = kel02_fetch_node_list(call, inst, 3, 3, lowest, &count, ctx, id, list);
  if (rc == 0) rc = UQ_CLEAR(call, *list);
  return rc;
}

// The frame of the methods that take a node and return one number of its statistics at position 4.
template <typename F>
int node_number(UqCall *call, UqInstance *inst, F of) {
  int count = 0;
  KelContext *ctx = nullptr;
  int32_t id = 0;
  int rc = kel02_fetch_node(call, inst, 3, 3, &count, &ctx, &id);
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  if (rc == 0) rc = find_node(ctx, id, &node, &x);
  // The callback reads the statistics without a null check, which holds because it runs only after
  // find_node has filled x.
  if (rc == 0) rc = put_result(call, 4, of(x));
  return uq_end(call, rc);
}

}  // namespace

// Turns a caller's number into a node id, or raises 323 and leaves the id untouched. Fractions are
// cut off after the range check: with a lowest of 1, 2.7 becomes 2 and 0.5 is refused, while with
// a lowest of 0 the same 0.5 becomes 0.
int kel02_node_argument(double value, char missing, double lowest, int32_t *id) {
  // The range test is written as a negation so that a NaN, which fails every comparison, is
  // refused too.
  if (missing != 0 || !(value >= lowest && value <= kIdLimit)) return DSUP_RAISE(323);
  *id = static_cast<int32_t>(value);
  return 0;
}

// Fetches the arguments of a method whose first argument is a node, and resolves the context. Ids
// start at 1 here, so 0 is refused with 323. The descriptor array has four entries, so the maximum
// must not exceed 4.
int kel02_fetch_node(UqCall *call, UqInstance *inst, int minimum, int maximum, int *count, KelContext **ctx,
                     int32_t *id) {
  double value = 0;
  // Starts out as missing, so a value that is never filled in is refused instead of being read as
  // node 0.
  char missing = '1';
  UqArgDescriptor desc[4] = {uq_out(), uq_num(&value, &missing), uq_out(), uq_out()};
  int rc = UQ_FETCH(call, inst, minimum, maximum, count, desc);
  if (rc == 0) rc = UQ_CONTEXT(inst, ctx);
  if (rc == 0) rc = kel02_node_argument(value, missing, 1, id);
  return rc;
}

// The same frame with a list as the second argument. The list is not cleared here, because some
// callers read their input from it; those that fill it clear it themselves. The maximum must not
// exceed the five descriptors.
int kel02_fetch_node_list(UqCall *call, UqInstance *inst, int minimum, int maximum, double lowest, int *count,
                          KelContext **ctx, int32_t *id, StringList **list) {
  double value = 0;
  char missing = '1';
  UqArgDescriptor desc[5] = {uq_out(), uq_num(&value, &missing), uq_list(list), uq_out(), uq_out()};
  int rc = UQ_FETCH(call, inst, minimum, maximum, count, desc);
  if (rc == 0) rc = UQ_CONTEXT(inst, ctx);
  if (rc == 0) rc = kel02_node_argument(value, missing, lowest, id);
  if (rc == 0 && *list == nullptr) rc = UQ_NO_LIST();
  return rc;
}

// Makes a list that is not yet attached to another one. It stays with the caller until it is
// inserted somewhere, unlike the result of kel02_new_item, which is already in its parent list.
int kel02_new_list(StringList **list) {
  *list = nullptr;
  int st = slnewl(list, 0, 76);
  if (st != 0 || *list == nullptr) return DSUP_RAISE(351);
  return 0;
}

// Appends at the end (index -1). A null name gives an unnamed item, and strlen is then not called.
int kel02_put_number(StringList *list, const char *name, double value) {
  return UQ_HOST(slinsd(list, -1, name, name != nullptr ? static_cast<int>(std::strlen(name)) : 0, value));
}

int kel02_put_text(StringList *list, const char *name, const char *text, int32_t length) {
  // A negative length is taken as empty text.
  return UQ_HOST(slinsc(list, -1, name, name != nullptr ? static_cast<int>(std::strlen(name)) : 0, text,
                        length < 0 ? 0 : length));
}

int kel02_put_list(StringList *list, StringList *item) { return UQ_HOST(slinsl(list, -1, nullptr, 0, item)); }

// Reads one list item as a node id. An item that is not numeric raises 300; a missing or
// out-of-range value raises the caller's own code, which is passed negative: a bad of -292 raises
// 292.
int kel02_list_node_id(StringList *list, int index, double largest, int bad, int32_t *id) {
  char type = 0;
  const char *name = nullptr;
  int namelen = 0;
  int rc = UQ_HOST(slstrng(list, index, &type, &name, &namelen));
  if (rc != 0) return rc;
  if (!uq_type_numeric(type)) return DSUP_RAISE(300);
  double value = 0;
  if ((rc = UQ_HOST(slgnd(list, index, nullptr, 0, &value))) != 0) return rc;
  if (wzmis(value) || !(value >= 1 && value <= largest)) return dsup_raise(-bad, DSUP_MODULE, __LINE__);
  *id = static_cast<int32_t>(value);
  return 0;
}

// Steps the walk by one node: 0 with a node, 1 at the end, anything else an error. The walk must
// start with an id of 0. Without a selection it goes through the tree's nodes; with one it follows
// the list's order, repeats included. For a selection of [7, 3] the calls give 7, then 3, then 1
// as the index passes the 2 items.
int kel02_node_next(KelContext *ctx, KelNodeWalk *walk, int32_t *id, KelNode **node, KelNgen **stats) {
  *id = 0;
  KelNgen *x = nullptr;
  if (walk->selection == nullptr) {
    int32_t at = walk->id;
    for (;;) {
      void *capsule = nullptr;
      int32_t next = 0;
      int rc = kel187(ctx->tree, at, &next, &capsule);
      if (rc == 1) return 1;
      if (rc != 0) return DSUP_TRACE(rc);
      if ((rc = DSUP_TRACE(kel160(static_cast<KelNode *>(capsule), &x))) != 0) return rc;
      // Moves on before the ghost test; otherwise a skipped node would be fetched again without
      // end.
      at = next;
      if (x->ngen_flags & KEL_NGEN_GHOST) continue;
      *node = static_cast<KelNode *>(capsule);
      break;
    }
    walk->id = at;
  } else {
    int items = 0;
    int rc = UQ_HOST(slgetnv(walk->selection, &items));
    if (rc != 0) return rc;
    // An id of 0 marks the first call. Listed ids are at least 1, so every later call finds a
    // nonzero id and advances the index.
    walk->index = walk->id == 0 ? 1 : walk->index + 1;
    if (walk->index > items) return 1;
    int32_t at = 0;
    if ((rc = kel02_list_node_id(walk->selection, walk->index, kIdLimit, -292, &at)) != 0) return rc;
    // An id that names no node (code 1) ends the walk: a normal end, with no traceback entry.
    void *capsule = nullptr;
    if ((rc = kel183(ctx->tree, at, &capsule)) != 0) return rc == 1 ? 1 : DSUP_TRACE(rc);
    *node = static_cast<KelNode *>(capsule);
    if ((rc = DSUP_TRACE(kel160(*node, &x))) != 0) return rc;
    walk->id = at;
  }
  *id = walk->id;
  if (stats != nullptr) *stats = x;
  return 0;
}

int kel02_GET_ROOT_(UqCall *call, UqInstance *inst) {
  UqArgDescriptor desc[2] = {uq_out(), uq_out()};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 2, 2, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  int32_t root = 0;
  if (rc == 0) rc = root_of(ctx, &root);
  if (rc == 0) rc = put_result(call, 3, root);
  return uq_end(call, rc);
}

int kel02_GET_PARENT_(UqCall *call, UqInstance *inst) {
  return node_number(call, inst, [](const KelNgen *x) { return static_cast<double>(x->parent_id); });
}

int kel02_GET_NUMBER_OF_BRANCHES_(UqCall *call, UqInstance *inst) {
  return node_number(call, inst, [](const KelNgen *x) { return static_cast<double>(x->child_count); });
}

int kel02_GET_BRANCHES_(UqCall *call, UqInstance *inst) {
  KelContext *ctx = nullptr;
  int32_t id = 0;
  StringList *list = nullptr;
  int rc = node_and_list(call, inst, 1, &ctx, &id, &list);
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  if (rc == 0) rc = find_node(ctx, id, &node, &x);
  // Children have consecutive ids: a first child of 4 with 3 branches gives 4, 5, 6. A leaf leaves
  // the list empty.
  for (int32_t b = 0; rc == 0 && b < x->child_count; ++b) rc = kel02_put_number(list, nullptr, x->first_child_id + b);
  return uq_end(call, rc);
}

// Position 5 is accepted and never written.
int kel02_GET_LEAVES_(UqCall *call, UqInstance *inst) {
  KelContext *ctx = nullptr;
  int32_t start = 0;
  StringList *list = nullptr;
  int count = 0;
  int rc = kel02_fetch_node_list(call, inst, 3, 4, 0, &count, &ctx, &start, &list);
  if (rc == 0) rc = UQ_CLEAR(call, list);
  KelTrov *v = nullptr;
  if (rc == 0) rc = DSUP_TRACE(kel198(ctx->tree, &v));
  // Pruned nodes count as leaves only while a subtree is selected; otherwise only nodes without
  // children do.
  const bool selected = rc == 0 && (v->overview_flags & kSubtreeSelected) != 0;
  for (int32_t at = start; rc == 0;) {
    int32_t next = 0;
    KelNode *node = nullptr;
    rc = DSUP_TRACE(kel540(ctx->tree, at, KEL_WALK_PRE, 0, &next, &node, nullptr));
    if (rc != 0 || next == 0) break;
    KelNgen *x = nullptr;
    rc = DSUP_TRACE(kel160(node, &x));
    if (rc == 0 && (x->child_count <= 0 || (selected && (x->ngen_flags & KEL_NGEN_PRUNED))))
      rc = kel02_put_number(list, nullptr, next);
    at = next;
  }
  return uq_end(call, rc);
}

int kel02_GET_PATH_(UqCall *call, UqInstance *inst) {
  KelContext *ctx = nullptr;
  int32_t id = 0;
  StringList *list = nullptr;
  int rc = node_and_list(call, inst, 0, &ctx, &id, &list);
  // From the node up to the root, each id put in front.
  while (rc == 0 && id > 0) {
    // Inserting at position 1 gives root-first order: from node 9 with parent 4 and root 1, the
    // list grows as [9], [4, 9], [1, 4, 9]. The loop stops at a parent id of 0, and a node
    // argument of 0 gives an empty list.
    rc = UQ_HOST(slinsd(list, 1, nullptr, 0, id));
    KelNode *node = nullptr;
    KelNgen *x = nullptr;
    if (rc == 0) rc = find_node(ctx, id, &node, &x);
    if (rc == 0) id = x->parent_id;
  }
  return uq_end(call, rc);
}

int kel02_GET_NODE_LOCATION_(UqCall *call, UqInstance *inst) {
  KelContext *ctx = nullptr;
  int32_t id = 0;
  StringList *list = nullptr;
  int rc = node_and_list(call, inst, 0, &ctx, &id, &list);
  // Here 0 stands for the root of the current plant.
  if (rc == 0 && id == 0) rc = root_of(ctx, &id);
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  if (rc == 0) rc = find_node(ctx, id, &node, &x);
  if (rc == 0) rc = kel02_put_number(list, "DEPTH", x->depth);
  if (rc == 0) rc = kel02_put_number(list, "LOCID", x->walk_number);
  // Without a last number of its own, the node's range is just its own number: LOCLAST then equals
  // LOCID.
  if (rc == 0) rc = kel02_put_number(list, "LOCLAST", x->walk_last >= 1 ? x->walk_last : x->walk_number);
  return uq_end(call, rc);
}

int kel02_GET_NUMBER_OF_NODES_(UqCall *call, UqInstance *inst) {
  KelContext *ctx = nullptr;
  int rc = UQ_CONTEXT(inst, &ctx);
  // The counts first: they may number the plant, whatever the caller asks for.
  int32_t nodes = 0, leaves = 0;
  if (rc == 0) rc = DSUP_TRACE(kel962(ctx, &nodes, &leaves));
  UqArgDescriptor desc[3] = {uq_out(), uq_out(), uq_out()};
  int count = 0;
  if (rc == 0) rc = UQ_FETCH(call, inst, 1, 3, &count, desc);
  if (rc == 0 && count >= 2) rc = put_result(call, 3, nodes);
  if (rc == 0 && count >= 3) rc = put_result(call, 4, leaves);
  return uq_end(call, rc);
}

int kel02_GET_NUMBER_OF_RULES_(UqCall *call, UqInstance *inst) {
  int count = 0;
  KelContext *ctx = nullptr;
  int32_t id = 0;
  int rc = kel02_fetch_node(call, inst, 2, 4, &count, &ctx, &id);
  KelNode *node = nullptr;
  // The lookup runs even when no count is asked for, so an id that names no node is still an
  // error.
  if (rc == 0) rc = find_node(ctx, id, &node, nullptr);
  int32_t n = 0;
  if (rc == 0 && count >= 3) rc = DSUP_TRACE(kel154(node, KEL_SUB_RULES, &n));
  if (rc == 0 && count >= 3) rc = put_result(call, 4, n);
  // The surrogate count includes the primary rule when there is one.
  if (rc == 0 && count >= 4) rc = DSUP_TRACE(kel154(node, KEL_SUB_SURROGATES, &n));
  if (rc == 0 && count >= 4) rc = put_result(call, 5, n - 1);
  return uq_end(call, rc);
}
