// Node row blocks: the row range of every node, one block per split describing the children that
// the split created, reached through a hash of 128 chains keyed by node identifier.
#define DSUP_MODULE "keldnod"
#include <cstring>

#include "dsup/dsup.h"
#include "kel/data/keldata.h"
#include "kel/tree/kelpass.h"

// Only the last row is stored. The first row follows from the sibling before it, or from the
// block's first_row for the first child, so neighbouring ranges can't overlap or leave a gap.
struct KelRowBlockNode {
  int32_t first_child;  // 0 while not split
  int16_t children;
  int64_t last_row;
};

// Describes the children of one split. Their identifiers run consecutively from first_node, so a
// node's record sits at index node - first_node and needs no identifier of its own.
struct KelRowBlockBlock {
  int64_t first_row;
  int32_t first_node;
  int32_t parent;       // 0 for the root block
  int16_t count;
  // The n node records follow the block's head.
  KelRowBlockNode *nodes() { return reinterpret_cast<KelRowBlockNode *>(this + 1); }
};
// The records start right after the head, at this + 1, so the head's size must be a multiple of
// their alignment.
static_assert(sizeof(KelRowBlockBlock) % alignof(KelRowBlockNode) == 0);

// One entry per node. Siblings have an entry each but share one block, so the block may be freed
// only after all their entries are gone.
struct KelRowBlockEntry {
  int32_t node;
  KelRowBlockBlock *block;
  KelRowBlockEntry *next;
};

namespace {

#define CHECKED(rb, code)                                                            \
  do {                                                                               \
    if (kel_capsule_get_ptr((rb), KEL_ROW_BLOCK_TAG, DSUP_MODULE, __LINE__) == nullptr) \
      return DSUP_RAISE(code);                                                       \
  } while (0)

int64_t block_bytes(int32_t n) {
  return static_cast<int64_t>(
      kel731(sizeof(KelRowBlockBlock) + sizeof(KelRowBlockNode) * static_cast<size_t>(n)));
}

// The unsigned cast keeps the index non-negative for any identifier. With 128 chains, node 130
// lands in chain 2.
int chain(int32_t node) { return static_cast<int>(static_cast<uint32_t>(node) % KEL_ROW_BLOCK_CHAINS); }

KelRowBlockEntry *find_entry(KelNodeRowBlock *rb, int32_t node) {
  for (KelRowBlockEntry *e = rb->buckets[chain(node)]; e != nullptr; e = e->next)
    if (e->node == node) return e;
  return nullptr;
}

KelRowBlockNode *record_of(const KelRowBlockEntry *e) { return &e->block->nodes()[e->node - e->block->first_node]; }

// For a block with first_row 1 and last rows 40 and 100, the first node starts at 1 and the second
// at 40 + 1 = 41.
int64_t first_row_of(const KelRowBlockEntry *e) {
  int32_t i = e->node - e->block->first_node;
  return i == 0 ? e->block->first_row : e->block->nodes()[i - 1].last_row + 1;
}

// Puts the entry at the head of its chain without looking for a duplicate, so the node must not be
// present yet; a second entry would hide the older one.
int insert(KelNodeRowBlock *rb, int32_t node, KelRowBlockBlock *block) {
  auto *e = static_cast<KelRowBlockEntry *>(dsup_alloc(static_cast<int64_t>(kel731(sizeof(KelRowBlockEntry)))));
  if (e == nullptr) return DSUP_NOMEM(static_cast<int64_t>(kel731(sizeof(KelRowBlockEntry))));
  e->node = node;
  e->block = block;
  e->next = rb->buckets[chain(node)];
  rb->buckets[chain(node)] = e;
  return 0;
}

// Fills in count only. The caller sets the other head fields and the records before anything reads
// them.
KelRowBlockBlock *allocate_block(int32_t n) {
  auto *b = static_cast<KelRowBlockBlock *>(dsup_alloc(block_bytes(n)));
  if (b == nullptr) {
    DSUP_NOMEM(block_bytes(n));
    return nullptr;
  }
  b->count = static_cast<int16_t>(n);
  return b;
}

// Removes the block whose first node is s: unlinks and frees the entries of its nodes, marks its
// parent unsplit and frees the block.
int delete_block(KelNodeRowBlock *rb, int32_t s) {
  KelRowBlockEntry *first = find_entry(rb, s);
  if (first == nullptr) return KEL_PASS(1);
  // The block pointer is taken first because the loop below frees the entry it came from, while
  // the block itself is needed until the end.
  KelRowBlockBlock *block = first->block;
  for (int32_t node = block->first_node; node < block->first_node + block->count; ++node) {
    // link points at the pointer leading to the entry, so removing the head of a chain needs no
    // special case.
    KelRowBlockEntry **link = &rb->buckets[chain(node)];
    while (*link != nullptr && (*link)->node != node) link = &(*link)->next;
    if (*link == nullptr) return DSUP_RAISE(316);
    KelRowBlockEntry *gone = *link;
    *link = gone->next;
    dsup_free(gone);
  }
  if (block->parent != 0) {
    KelRowBlockEntry *pe = find_entry(rb, block->parent);
    if (pe == nullptr) return KEL_PASS(1);
    // Clearing both fields makes the parent a leaf again, which is how the recursive deletion and
    // kel023 recognise a node without children.
    record_of(pe)->first_child = 0;
    record_of(pe)->children = 0;
  }
  dsup_free(block);
  return 0;
}

// Children before parents, depth first.
int delete_block_recursively(KelNodeRowBlock *rb, int32_t s) {
  // s must be the first node of its block, since delete_block walks from there. Each nested call
  // clears the first_child of the record it started from, and this block stays allocated until its
  // own delete_block at the end.
  KelRowBlockEntry *first = find_entry(rb, s);
  if (first == nullptr) return KEL_PASS(1);
  KelRowBlockBlock *block = first->block;
  for (int16_t i = 0; i < block->count; ++i) {
    if (block->nodes()[i].first_child != 0) {
      int rc = delete_block_recursively(rb, block->nodes()[i].first_child);
      if (rc != 0) return KEL_PASS(rc);
    }
  }
  return KEL_PASS(delete_block(rb, s));
}

}  // namespace

int kel021(int64_t *bytes) {
  *bytes = static_cast<int64_t>(kel731(sizeof(KelNodeRowBlock)));
  return 0;
}

// Empties the chains without freeing what they held, so a row block in use goes through kel022
// first. A root of 0 marks it as empty.
int kel026(KelNodeRowBlock *rb) {
  kel901(rb, KEL_ROW_BLOCK_TAG);
  rb->header.byte_length = sizeof *rb;
  std::memset(rb->buckets, 0, sizeof rb->buckets);
  rb->root = 0;
  return 0;
}

// Builds the root block: a single record covering rows 1 to rows, with parent 0.
int kel027(KelNodeRowBlock *rb, int32_t root, int64_t rows) {
  CHECKED(rb, 390);
  KelRowBlockBlock *b = allocate_block(1);
  if (b == nullptr) return -374;
  // allocate_block has already reported the shortage, so only the code is returned here.
  b->first_row = 1;
  b->first_node = root;
  b->parent = 0;
  b->nodes()[0] = KelRowBlockNode{0, 0, rows};
  int rc = insert(rb, root, b);
  if (rc != 0) {
    dsup_free(b);
    return KEL_PASS(rc);
  }
  // Set last, so a non-zero root means that its entry exists.
  rb->root = root;
  return 0;
}

// Records a split of parent into nodes first_child to first_child + children - 1. The counts
// follow child order and must add up to the parent's rows; nothing here checks the sum.
int kel020(KelNodeRowBlock *rb, int32_t parent, int32_t children, int32_t first_child, const int64_t *counts) {
  CHECKED(rb, 390);
  KelRowBlockEntry *pe = find_entry(rb, parent);
  if (pe == nullptr) return DSUP_RAISE(317);
  KelRowBlockNode *pr = record_of(pe);
  pr->first_child = first_child;
  pr->children = static_cast<int16_t>(children);
  KelRowBlockBlock *b = allocate_block(children);
  if (b == nullptr) return -374;
  b->first_node = first_child;
  b->parent = parent;
  b->first_row = first_row_of(pe);
  // Starting one below the first row lets each count be added directly. With first row 41 and
  // counts 10, 0, 50 the last rows are 50, 50, 100, and the second child gets the empty range 51
  // to 50.
  int64_t last = b->first_row - 1;
  for (int32_t k = 0; k < children; ++k) {
    last += counts[k];
    b->nodes()[k] = KelRowBlockNode{0, 0, last};
  }
  for (int32_t k = 0; k < children; ++k) {
    int rc = insert(rb, first_child + k, b);
    if (rc != 0) return KEL_PASS(rc);
  }
  return 0;
}

// Either output may be null when the caller doesn't want it.
int kel024(KelNodeRowBlock *rb, int32_t node, int64_t *first_row, int64_t *last_row) {
  CHECKED(rb, 390);
  KelRowBlockEntry *e = find_entry(rb, node);
  if (e == nullptr) return KEL_PASS(1);
  if (first_row) *first_row = first_row_of(e);
  if (last_row) *last_row = record_of(e)->last_row;
  return 0;
}

int kel025(KelNodeRowBlock *rb, int32_t node, int32_t *parent, int32_t *first_child, int32_t *children) {
  CHECKED(rb, 390);
  KelRowBlockEntry *e = find_entry(rb, node);
  if (e == nullptr) return KEL_PASS(1);
  if (parent) *parent = e->block->parent;
  if (first_child) *first_child = record_of(e)->first_child;
  if (children) *children = record_of(e)->children;
  return 0;
}

// A pure presence test: 0 when the node is known, 1 when it isn't, so callers can ask without
// treating absence as an error.
int kel028(KelNodeRowBlock *rb, int32_t node) {
  CHECKED(rb, 342);
  return find_entry(rb, node) != nullptr ? 0 : 1;
}

// Removes everything below node. The node keeps its own row range and becomes a leaf; for a node
// that is a leaf already this succeeds and does nothing.
int kel023(KelNodeRowBlock *rb, int32_t node) {
  CHECKED(rb, 390);
  KelRowBlockEntry *e = find_entry(rb, node);
  if (e == nullptr) return KEL_PASS(1);
  int32_t child = record_of(e)->first_child;
  if (child == 0) return 0;
  return KEL_PASS(delete_block_recursively(rb, child));
}

int kel022(KelNodeRowBlock *rb) {
  CHECKED(rb, 390);
  KelRowBlockEntry *e = find_entry(rb, rb->root);
  if (rb->root == 0 || e == nullptr) return KEL_PASS(1);
  int32_t child = record_of(e)->first_child;
  if (child != 0) {
    int rc = delete_block_recursively(rb, child);
    if (rc != 0) return KEL_PASS(rc);
  }
  // The root block goes last, because deleting a child block looks up its parent's entry.
  int rc = delete_block(rb, rb->root);
  if (rc != 0) return KEL_PASS(rc);
  rb->root = 0;
  return 0;
}
