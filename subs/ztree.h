// Height-balanced search trees whose nodes the caller allocates, an in-order iterator that may end
// early, and small routines on flat lists of fixed-width items.  The host's tree services
// (ztrebld, ztrefnd, ztrelst) build trees of the same layout, so the iterator walks theirs too.
//
// Node layout: left link at 0, right link at 8, a signed 16-bit balance at 16 (-1 left higher,
// 0 even, 1 right higher; 17 marks a root being iterated), the key at an offset the caller
// chooses (18 or more).  A tree is named by the address of its root pointer.
#pragma once
#include <cstddef>
#include <cstdint>

struct ZtreNode {
  ZtreNode *left;
  ZtreNode *right;
  int16_t balance;
};
static_assert(offsetof(ZtreNode, left) == 0 && offsetof(ZtreNode, right) == 8 && offsetof(ZtreNode, balance) == 16);
constexpr int16_t ZTRE_ITERATING = 17;
constexpr int ZTRE_STACK = 960;

// Comparison of a new (or probe) node with a tree node: negative, zero or positive.
typedef int (*ZtreCompare)(const void *a, const void *b, int length, int offset);

// Without a comparison routine a positive length compares bytes (ztrecc), a negative one doubles.
void *ztrebdf(void **root, void *node, int length, int offset, ZtreCompare cmp);
void *ztrefdf(void **root, const void *probe, int length, int offset, ZtreCompare cmp);
int ztrecc(const void *a, const void *b, int length, int offset);
void *ztreord(void *root);
void ztreofx(void *root);

// Lists: 0 same items, -1 a within a larger b, 1 b within a larger a, 999 neither.
int zlstcmp(const void *a, int na, const void *b, int nb, int width);
int zlstmem(const void *list, int n, const void *item, int width);
int zlstmel(const void *names, int n, const char *name, int length);
int zlstjn(const void *a, int na, int *ia, const void *b, int nb, int *ib, int width);
