// Name trees of the translator: ordered by the 32-character blank-padded name (a treap whose
// priorities come from the name, so the same names always give the same shape).
#include <cstring>

#include "mocod/mcctx.h"

namespace {

// FNV-1a over the whole padded name, trailing blanks included. The cast keeps the result the same
// whether char is signed or not.
uint32_t name_priority(const char *name32) {
  uint32_t h = 2166136261u;
  for (int k = 0; k < MC_NAME; ++k) h = (h ^ static_cast<unsigned char>(name32[k])) * 16777619u;
  return h;
}

MocodeVariable *rotate_right(MocodeVariable *n) {
  MocodeVariable *l = n->left;
  n->left = l->right;
  l->right = n;
  return l;
}

MocodeVariable *rotate_left(MocodeVariable *n) {
  MocodeVariable *r = n->right;
  n->right = r->left;
  r->left = n;
  return r;
}

// Goes down to the place of the name; on the way back, a child with a higher priority than its
// parent is rotated above it. A name already there leaves the tree as it is and comes back through
// found.
MocodeVariable *insert(MocodeVariable *n, MocodeVariable *rec, MocodeVariable **found) {
  if (n == nullptr) {
    *found = rec;
    return rec;
  }
  int c = std::memcmp(rec->name, n->name, MC_NAME);
  if (c == 0) {
    *found = n;
    return n;
  }
  if (c < 0) {
    n->left = insert(n->left, rec, found);
    if (n->left->priority > n->priority) n = rotate_right(n);
  } else {
    n->right = insert(n->right, rec, found);
    if (n->right->priority > n->priority) n = rotate_left(n);
  }
  return n;
}

// The loop follows the right links, so only left links cost recursion depth. A nonzero result of
// fn stops the walk and is returned.
int walk(MocodeVariable *n, int (*fn)(MocodeContext *, MocodeVariable *), MocodeContext *ctx) {
  while (n != nullptr) {
    if (int r = walk(n->left, fn, ctx); r != 0) return r;
    if (int r = fn(ctx, n); r != 0) return r;
    n = n->right;
  }
  return 0;
}

}  // namespace

// The record is linked, not copied: its name must be set before the call and must not change while
// it is in the tree. A result other than rec means that the name was there already and rec was not
// linked.
MocodeVariable *mc_tree_insert(MocodeTree *t, MocodeVariable *rec) {
  rec->left = rec->right = nullptr;
  rec->priority = name_priority(rec->name);
  MocodeVariable *found = nullptr;
  t->root = insert(t->root, rec, &found);
  if (found == rec) ++t->count;
  return found;
}

MocodeVariable *mc_tree_find(const MocodeTree *t, const char *name32) {
  MocodeVariable *n = t->root;
  while (n != nullptr) {
    int c = std::memcmp(name32, n->name, MC_NAME);
    if (c == 0) return n;
    n = c < 0 ? n->left : n->right;
  }
  return nullptr;
}

int mc_tree_walk(const MocodeTree *t, int (*fn)(MocodeContext *, MocodeVariable *), MocodeContext *ctx) {
  return walk(t->root, fn, ctx);
}

void mc_name32(const char *text, int len, char *name32) {
  std::memset(name32, ' ', MC_NAME);
  std::memcpy(name32, text, static_cast<size_t>(len < MC_NAME ? len : MC_NAME));
}

int mc_name_len(const char *name32) {
  int n = MC_NAME;
  while (n > 0 && name32[n - 1] == ' ') --n;
  return n;
}
