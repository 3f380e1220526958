// Height-balanced insertion and search over caller-allocated nodes, the in-order iterator with its
// own stack, and list comparisons of fixed-width items.
#include "subs/ztree.h"

#include <cstring>

#include "dsup/dsup.h"

namespace {
inline ZtreNode *N(void *p) { return static_cast<ZtreNode *>(p); }
inline ZtreNode *&link(ZtreNode *n, int side) { return side < 0 ? n->left : n->right; }

// A caller's routine takes precedence. The double branch copies the bytes out, so the key needs no
// alignment, and a NaN on either side compares equal.
int compare(const void *a, const void *b, int length, int offset, ZtreCompare cmp) {
  if (cmp != nullptr) return cmp(a, b, length, offset);
  if (length < 0) {
    double x, y;
    std::memcpy(&x, static_cast<const char *>(a) + offset, sizeof x);
    std::memcpy(&y, static_cast<const char *>(b) + offset, sizeof y);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  return ztrecc(a, b, length, offset);
}

// Zero maps to 1, so the result is always usable as a side.
inline int sign(int c) { return c < 0 ? -1 : 1; }

// The iteration block: a node-shaped copy of the root's links and balance, the stack (slot 0 the
// empty-stack sentinel) and the stack pointer in the last word.
struct IterBlock {
  // First in the block, so a pointer to the block can lie on the stack in place of the root.
  ZtreNode copy;
  void *stack[ZTRE_STACK + 1];
  int64_t top;  // index of the top entry; 0 when empty
};

// Pushes n and its chain of left descendants; false when the stack would overflow.
bool pushLeft(IterBlock *b, ZtreNode *n) {
  while (n != nullptr) {
    if (b->top >= ZTRE_STACK) {
      xebug("ZTREORD: overflow stack");
      // Emptying the stack sends ztreord down its normal end path, which restores the root.
      b->top = 0;
      return false;
    }
    b->stack[++b->top] = n;
    n = n->left;
  }
  return true;
}

// Puts back the two root fields the iterator borrows; the right link is never changed.
void *finish(ZtreNode *root, IterBlock *b) {
  root->left = b->copy.left;
  root->balance = b->copy.balance;
  dsup_free(b);
  return nullptr;
}
}  // namespace

int ztrecc(const void *a, const void *b, int length, int offset) {
  return std::memcmp(static_cast<const char *>(a) + offset, static_cast<const char *>(b) + offset,
                     static_cast<size_t>(length));
}

void *ztrefdf(void **root, const void *probe, int length, int offset, ZtreCompare cmp) {
  ZtreNode *p = N(*root);
  while (p != nullptr) {
    const int c = compare(probe, p, length, offset, cmp);
    if (c == 0) return p;
    p = link(p, c);
  }
  return nullptr;
}

void *ztrebdf(void **root, void *node, int length, int offset, ZtreCompare cmp) {
  ZtreNode *q = N(node);
  if (*root == nullptr) {
    q->left = q->right = nullptr;
    q->balance = 0;
    *root = q;
    return q;
  }
  // Descend, remembering the last unbalanced node S on the path and its parent T.
  ZtreNode *t = nullptr, *s = N(*root), *p = s;
  for (;;) {
    const int c = compare(node, p, length, offset, cmp);
    if (c == 0) return p;
    ZtreNode *next = link(p, c);
    if (next == nullptr) {
      q->left = q->right = nullptr;
      q->balance = 0;
      link(p, c) = q;
      break;
    }
    // Every node passed below S is even, so S is the lowest node the insertion can overload and
    // one rotation there is enough.
    if (next->balance != 0) {
      t = p;
      s = next;
    }
    p = next;
  }
  const int a = sign(compare(node, s, length, offset, cmp));
  ZtreNode *r = link(s, a);
  // The nodes between S and the new one were even, so each now leans to the side taken. A zero
  // here contradicts the descent, which met no equal key.
  for (p = r; p != q;) {
    const int c = compare(node, p, length, offset, cmp);
    if (c == 0) {
      xebug("ztrebld: invalid compare");
      return nullptr;
    }
    p->balance = static_cast<int16_t>(sign(c));
    p = link(p, c);
  }
  // S is even only when it is the root and the whole path was even; the tree just grows by one
  // level.
  if (s->balance == 0) {
    s->balance = static_cast<int16_t>(a);
    return q;
  }
  if (s->balance == -a) {
    s->balance = 0;
    return q;
  }
  ZtreNode *top;
  // Inserting 1, 2, 3: S is 1, r is 2 and leans right like S, so 2 rises above 1 and 3.
  if (r->balance == a) {  // single rotation
    top = r;
    link(s, a) = link(r, -a);
    link(r, -a) = s;
    s->balance = r->balance = 0;
  } else {  // double rotation through the grandchild
    // Inserting 1, 3, 2: r is 3 and leans left, so its left child 2 rises above 1 and 3.
    top = link(r, -a);
    link(r, -a) = link(top, a);
    link(top, a) = r;
    link(s, a) = link(top, -a);
    link(top, -a) = s;
    // Both balances are derived from top's old one, so top is cleared last.
    s->balance = static_cast<int16_t>(top->balance == a ? -a : 0);
    r->balance = static_cast<int16_t>(top->balance == -a ? a : 0);
    top->balance = 0;
  }
  if (t == nullptr)
    *root = top;
  else if (t->left == s)
    t->left = top;
  else
    t->right = top;
  return q;
}

// The state hangs on the root itself: its balance is the marker and its left link holds the block.
// A search or insertion would follow that borrowed link, so none may run until the walk returns
// null or ztreofx ends it.
void *ztreord(void *rootp) {
  ZtreNode *root = N(rootp);
  if (root == nullptr) return nullptr;
  IterBlock *b;
  if (root->balance != ZTRE_ITERATING) {
    b = static_cast<IterBlock *>(dsup_alloc(sizeof(IterBlock)));
    if (b == nullptr) return nullptr;
    b->copy = *root;
    root->balance = ZTRE_ITERATING;
    root->left = reinterpret_cast<ZtreNode *>(b);
    b->top = 0;
    b->stack[0] = nullptr;
    // The block stands for the root on the stack; its left chain follows.
    b->stack[++b->top] = b;
    pushLeft(b, b->copy.left);
  } else {
    b = reinterpret_cast<IterBlock *>(root->left);
    // The node returned last is still on top; it is popped only now, and its right subtree comes
    // next.
    void *n = b->stack[b->top--];
    ZtreNode *right = n == b ? b->copy.right : N(n)->right;
    pushLeft(b, right);
  }
  if (b->top == 0) return finish(root, b);
  void *n = b->stack[b->top];
  return n == b ? root : n;
}

// Needed when a walk stops early, to free the block and restore the root.
void ztreofx(void *rootp) {
  ZtreNode *root = N(rootp);
  if (root == nullptr || root->balance != ZTRE_ITERATING) return;
  finish(root, reinterpret_cast<IterBlock *>(root->left));
}

int zlstmem(const void *list, int n, const void *item, int width) {
  const char *l = static_cast<const char *>(list);
  for (int i = 0; i < n; ++i)
    if (std::memcmp(l + static_cast<int64_t>(i) * width, item, static_cast<size_t>(width)) == 0) return i;
  return n;
}

// Repeats do not count: AA and A give 0. The size tests matter for AA against AB: all of a is in
// b, but 2 > 2 fails, so the result is 999.
int zlstcmp(const void *a, int na, const void *b, int nb, int width) {
  const char *pa = static_cast<const char *>(a), *pb = static_cast<const char *>(b);
  auto within = [&](const char *x, int nx, const char *y, int ny) {
    for (int i = 0; i < nx; ++i)
      if (zlstmem(y, ny, x + static_cast<int64_t>(i) * width, width) == ny) return false;
    return true;
  };
  const bool aInB = within(pa, na, pb, nb), bInA = within(pb, nb, pa, na);
  if (aInB && bInA) return 0;
  if (aInB && nb > na) return -1;
  if (bInA && na > nb) return 1;
  return 999;
}

int zlstmel(const void *names, int n, const char *name, int length) {
  for (int i = 0; i < n; ++i) {
    const char *t = nullptr;
    int l = 0;
    if (zgetnmr(names, i, &t, &l) != 0) return n;
    if (l == length && std::memcmp(t, name, static_cast<size_t>(length)) == 0) return i;
  }
  return n;
}

// Repeats pair with every match, so ia and ib need room for up to na times nb entries; either may
// be null.
int zlstjn(const void *a, int na, int *ia, const void *b, int nb, int *ib, int width) {
  const char *pa = static_cast<const char *>(a), *pb = static_cast<const char *>(b);
  int pairs = 0;
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < nb; ++j)
      if (std::memcmp(pa + static_cast<int64_t>(i) * width, pb + static_cast<int64_t>(j) * width,
                      static_cast<size_t>(width)) == 0) {
        if (ia != nullptr) ia[pairs] = i;
        if (ib != nullptr) ib[pairs] = j;
        ++pairs;
      }
  return pairs;
}
