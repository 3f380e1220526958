// The host's balanced name trees: recursive height-balanced insertion, search, and the listing
// that chains the nodes in key order through their first word.
#include <cstring>

#include "host/host.h"

namespace {
struct Node {
  Node *left;
  Node *right;
  int16_t balance;
};
using Cmp = int (*)(const void *, const void *, int, int);

struct Key {
  int length;
  int offset;
  Cmp cmp;
  int operator()(const void *a, const void *b) const {
    if (cmp != nullptr) return cmp(a, b, length, offset);
    const char *pa = static_cast<const char *>(a) + offset, *pb = static_cast<const char *>(b) + offset;
    if (length >= 0) return std::memcmp(pa, pb, static_cast<size_t>(length));
    double x, y;
    std::memcpy(&x, pa, sizeof x);
    std::memcpy(&y, pb, sizeof y);
    return x < y ? -1 : x > y ? 1 : 0;
  }
};

// Rotations that bring the heavy child up; balances set for the insertion case.
Node *rotateRight(Node *t) {
  Node *l = t->left;
  if (l->balance < 0) {
    t->left = l->right;
    l->right = t;
    t->balance = l->balance = 0;
    return l;
  }
  Node *g = l->right;
  l->right = g->left;
  t->left = g->right;
  g->left = l;
  g->right = t;
  l->balance = static_cast<int16_t>(g->balance > 0 ? -1 : 0);
  t->balance = static_cast<int16_t>(g->balance < 0 ? 1 : 0);
  g->balance = 0;
  return g;
}

Node *rotateLeft(Node *t) {
  Node *r = t->right;
  if (r->balance > 0) {
    t->right = r->left;
    r->left = t;
    t->balance = r->balance = 0;
    return r;
  }
  Node *g = r->left;
  r->left = g->right;
  t->right = g->left;
  g->right = r;
  g->left = t;
  r->balance = static_cast<int16_t>(g->balance < 0 ? 1 : 0);
  t->balance = static_cast<int16_t>(g->balance > 0 ? -1 : 0);
  g->balance = 0;
  return g;
}

// Inserts n below *t; the node found or inserted; *grew when the subtree became higher.
Node *insert(Node **t, Node *n, const Key &key, bool *grew) {
  if (*t == nullptr) {
    n->left = n->right = nullptr;
    n->balance = 0;
    *t = n;
    *grew = true;
    return n;
  }
  const int c = key(n, *t);
  if (c == 0) {
    *grew = false;
    return *t;
  }
  Node *found = insert(c < 0 ? &(*t)->left : &(*t)->right, n, key, grew);
  if (!*grew) return found;
  const int16_t side = c < 0 ? -1 : 1;
  if ((*t)->balance == 0) {
    (*t)->balance = side;
  } else if ((*t)->balance == -side) {
    (*t)->balance = 0;
    *grew = false;
  } else {
    *t = side < 0 ? rotateRight(*t) : rotateLeft(*t);
    *grew = false;
  }
  return found;
}

// Appends the nodes of t in order after *tail.
void chain(Node *t, Node **tail, Node **first) {
  while (t != nullptr) {
    chain(t->left, tail, first);
    Node *right = t->right;
    if (*tail == nullptr)
      *first = t;
    else
      (*tail)->left = t;
    *tail = t;
    t->left = nullptr;
    t = right;
  }
}
}  // namespace

void *host_ztrebld(void **root, void *node, int length, int offset, Cmp cmp) {
  bool grew = false;
  return insert(reinterpret_cast<Node **>(root), static_cast<Node *>(node), Key{length, offset, cmp}, &grew);
}

void *host_ztrefnd(void **root, const void *probe, int length, int offset, Cmp cmp) {
  const Key key{length, offset, cmp};
  for (Node *t = static_cast<Node *>(*root); t != nullptr;) {
    const int c = key(probe, t);
    if (c == 0) return t;
    t = c < 0 ? t->left : t->right;
  }
  return nullptr;
}

void *host_ztrelst(void **root) {
  Node *first = nullptr, *tail = nullptr;
  chain(static_cast<Node *>(*root), &tail, &first);
  *root = nullptr;
  return first;
}
