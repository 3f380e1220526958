// AGK and SPACING estimators of scale, and the meldable priority queue (leftist heap) of the
// weighted AGK.
#include <cmath>

#include "dsup/dsup.h"
#include "subs/zint.h"
#include "subs/zsdz.h"
#include "subs/zsdzint.h"
#include "subs/zsubs.h"

// ---------------------------------------------------------------------------------------------
// Leftist heap.

namespace {

// A nonzero dir puts the larger key first, zero the smaller. Equal keys fall back to the smaller
// order, whatever dir is.
inline bool before(const ZqNode *a, const ZqNode *b, int dir) {
  if (a->key != b->key) return dir ? a->key > b->key : a->key < b->key;
  return a->order < b->order;
}

// Joins two heaps down their right spines; adding and removing both rest on it. A left child's
// rank is kept at least as high as the right one's, so the right spine, and with it the recursion
// depth, stays logarithmic in the number of nodes. Both heaps must have been built with the same
// dir.
ZqNode *merge(ZqNode *a, ZqNode *b, int dir) {
  if (!a) return b;
  if (!b) return a;
  if (before(b, a, dir)) {
    ZqNode *t = a;
    a = b;
    b = t;
  }
  a->right = merge(a->right, b, dir);
  const int lr = a->left ? a->left->rank : 0, rr = a->right ? a->right->rank : 0;
  // Swapping the children is allowed because the heap orders a parent against its children, not
  // left against right.
  if (lr < rr) {
    ZqNode *t = a->left;
    a->left = a->right;
    a->right = t;
  }
  // The rank is the length of the right spine: a leaf has 1, and a node whose children have ranks
  // 2 and 1 gets 2.
  a->rank = 1 + (a->right ? a->right->rank : 0);
  return a;
}

}  // namespace

// The node is linked in place without allocation, so it must stay alive while queued. Its old
// links are cleared first because merge would follow them.
void zqadd(ZqNode **q, ZqNode *node, int dir) {
  node->left = node->right = nullptr;
  node->rank = 1;
  *q = merge(*q, node, dir);
}

// Takes off the root by merging its two subtrees. An empty queue gives null in *out. The removed
// node comes back unlinked and is not freed here.
void zqrem(ZqNode **q, ZqNode **out, int dir) {
  *out = *q;
  if (*q) {
    *q = merge((*q)->left, (*q)->right, dir);
    (*out)->left = (*out)->right = nullptr;
  }
}

// zqin and zqout work smallest key first, zqinh and zqouth largest key first. One queue must keep
// to one direction, or the heap order breaks.
void zqin(ZqNode **q, ZqNode *node) { zqadd(q, node, 0); }
void zqinh(ZqNode **q, ZqNode *node) { zqadd(q, node, 1); }
void zqout(ZqNode **q, ZqNode **out) { zqrem(q, out, 0); }
void zqouth(ZqNode **q, ZqNode **out) { zqrem(q, out, 1); }
void zqnext(ZqNode **q, ZqNode **out) { *out = *q; }

// ---------------------------------------------------------------------------------------------
// AGK pairs.

namespace {

// A pair of observations with i > k; d is the squared difference of their work values.
struct HeapPair {
  double d;
  int64_t i, k;
};

// A pair beyond the heap's capacity whose distance ties with the largest one kept.
struct TieNode {
  int64_t i, k;
  TieNode *next;
};

// The queue node must stay the first member: agk_pq casts between ZqNode and PairNode pointers in
// both directions.
struct PairNode {
  ZqNode q;
  int64_t i, k;
};

// Restores the max-heap below position at, assuming both subtrees are already heaps. The root then
// holds the largest distance, the first candidate for replacement.
void siftDown(HeapPair *h, int64_t n, int64_t at) {
  for (;;) {
    int64_t big = at, l = 2 * at + 1, r = l + 1;
    if (l < n && h[l].d > h[big].d) big = l;
    if (r < n && h[r].d > h[big].d) big = r;
    if (big == at) return;
    HeapPair t = h[at];
    h[at] = h[big];
    h[big] = t;
    at = big;
  }
}

void releaseTies(TieNode *t) {
  while (t) {
    TieNode *n = t->next;
    zsdzi::release(t, sizeof(TieNode));
    t = n;
  }
}

}  // namespace

// Finds the M closest pairs without weights, plus those tied with the farthest kept one, by
// holding M pairs in a max-heap. Returns the number of pairs and puts their summed squared
// differences in *sum; 0 means no capacity and -1 a failed allocation.
int64_t agk_heap(ZsdzRequest *req, double *sum, const double *work, double M, double tol) {
  const double *z = req->values;
  const int64_t cap = static_cast<int64_t>(M);
  *sum = 0;
  if (cap <= 0) return 0;
  HeapPair *h = static_cast<HeapPair *>(zsdzi::alloc(cap * static_cast<int64_t>(sizeof(HeapPair))));
  if (!h) return -1;
  int64_t cnt = 0;
  TieNode *ties = nullptr;
  int64_t nties = 0;
  bool failed = false;
  for (int64_t i = 0; i < req->n && !failed; ++i) {
    if (zsub::isMissing(work[i])) continue;
    for (int64_t k = 0; k < i; ++k) {
      if (zsub::isMissing(work[k])) continue;
      const double d = (work[i] - work[k]) * (work[i] - work[k]);
      if (cnt < cap) {
        h[cnt++] = {d, i, k};
        // The heap order is built once, when the array fills up. With fewer than cap pairs it is
        // never needed, since the final sum ignores order.
        if (cnt == cap)
          for (int64_t a = cap / 2 - 1; a >= 0; --a) siftDown(h, cap, a);
        continue;
      }
      const double top = h[0].d;
      if (std::fabs(d - top) <= tol) {
        TieNode *t = static_cast<TieNode *>(zsdzi::alloc(sizeof(TieNode)));
        if (!t) {
          xpslog("Error: Insufficient memory available for                      linked list of ties when METHOD = STDIZE_AGK.");
          failed = true;
          break;
        }
        *t = {i, k, ties};
        ties = t;
        ++nties;
      } else if (d < top) {
        const HeapPair old = h[0];
        h[0] = {d, i, k};
        siftDown(h, cap, 0);
        // The displaced pair stays as a tie if the new largest distance still matches it.
        // Otherwise it and the whole tie list are now too far away. With cap 2 and distances 1, 4,
        // 4, 1, the second 4 becomes a tie; the last 1 then displaces the first 4, the top drops
        // to 1 and both 4s go.
        if (std::fabs(h[0].d - old.d) <= tol) {
          TieNode *t = static_cast<TieNode *>(zsdzi::alloc(sizeof(TieNode)));
          if (!t) {
            xpslog("Error: Insufficient memory available                     for linked list of ties when METHOD = STDIZE_AGK");
            failed = true;
            break;
          }
          *t = {old.i, old.k, ties};
          ties = t;
          ++nties;
        } else {
          releaseTies(ties);
          ties = nullptr;
          nties = 0;
        }
      }
    }
  }
  int64_t result = -1;
  if (!failed) {
    double s = 0;
    // Pairs are chosen on work but summed on z, so estimates from successive passes share one
    // scale.
    for (int64_t a = 0; a < cnt; ++a) s += (z[h[a].i] - z[h[a].k]) * (z[h[a].i] - z[h[a].k]);
    for (TieNode *t = ties; t; t = t->next) s += (z[t->i] - z[t->k]) * (z[t->i] - z[t->k]);
    *sum = s;
    result = cnt + nties;
  }
  releaseTies(ties);
  zsdzi::release(h, cap * static_cast<int64_t>(sizeof(HeapPair)));
  return result;
}

// Weighted counterpart of agk_heap: a pair counts w[i] * w[k] times, and O tracks the total weight
// kept. The queue has its largest distance first, so the farthest pairs are trimmed as closer ones
// arrive.
int64_t agk_pq(ZsdzRequest *req, double *sum, const double *work, double M, double tol) {
  const double *z = req->values, *w = req->weights;
  ZqNode *q = nullptr;
  double O = 0;
  bool failed = false;
  auto pw = [&](const PairNode *p) { return w[p->i] * w[p->k]; };
  // Removes the first elements while the kept weight stays at M or above; removed ones tied with
  // the new first element go back.
  auto trim = [&]() {
    ZqNode *removed = nullptr;
    while (q && O - pw(reinterpret_cast<PairNode *>(q)) >= M) {
      ZqNode *out;
      zqouth(&q, &out);
      O -= pw(reinterpret_cast<PairNode *>(out));
      // The left link of a removed node is free, so it chains the removed nodes without further
      // allocation.
      out->left = removed;
      removed = out;
    }
    while (removed) {
      ZqNode *next = removed->left;
      if (q && std::fabs(removed->key - q->key) <= tol) {
        O += pw(reinterpret_cast<PairNode *>(removed));
        zqinh(&q, removed);
      } else {
        zsdzi::release(removed, sizeof(PairNode));
      }
      removed = next;
    }
  };
  for (int64_t j = 0; j < req->n && !failed; ++j) {
    if (zsub::isMissing(work[j])) continue;
    // A weight acts as that many equal observations, whose pairs among themselves have distance 0:
    // they add to the count but not to the sum. Weights 2 and 3 give 1 + 3 inner pairs and 6 cross
    // pairs, the 10 pairs of 5 observations.
    O += w[j] * (w[j] - 1) / 2;
    trim();
    for (int64_t k = 0; k < j; ++k) {
      if (zsub::isMissing(work[k])) continue;
      const double d = (work[j] - work[k]) * (work[j] - work[k]);
      // Once M is reached, a pair beyond the current farthest plus tol is skipped before
      // allocating a node.
      const double limit = (O < M || !q) ? zsub::kBig : q->key + tol;
      if (d > limit) continue;
      PairNode *p = static_cast<PairNode *>(zsdzi::alloc(sizeof(PairNode)));
      if (!p) {
        xmemmsg(56);
        failed = true;
        break;
      }
      p->q.key = d;
      p->q.order = 0;
      p->i = j;
      p->k = k;
      zqinh(&q, &p->q);
      O += w[j] * w[k];
      trim();
    }
  }
  double s = 0;
  bool kept = q != nullptr;
  // Draining the queue both sums and frees it, so it also runs after a failed allocation.
  while (q) {
    ZqNode *out;
    zqouth(&q, &out);
    const PairNode *p = reinterpret_cast<PairNode *>(out);
    s += (z[p->i] - z[p->k]) * (z[p->i] - z[p->k]) * pw(p);
    zsdzi::release(out, sizeof(PairNode));
  }
  if (failed) return -1;
  *sum = s;
  // With no pair left in the queue the sum is 0 and M itself serves as the count.
  return kept ? static_cast<int64_t>(O) : static_cast<int64_t>(M);
}

// Iterates the AGK scale estimate from the moments in m. It overwrites req->values with centred
// and, when s > 0, standardized values, so a caller that needs the originals must pass a copy.
int cmpace(ZsdzRequest *req, const ZsdzMoments *m) {
  const double s = m->std, W = m->weight;
  double A = 0;
  const int n = req->n;
  for (int i = 0; i < n; ++i) {
    double w;
    if (!zsdzi::usable(req, i, &w)) continue;
    double &x = req->values[i];
    if (zsub::isMissing(x)) continue;
    // The largest square is taken from the raw value, so this must come before the centring; it
    // later sizes the tie tolerance.
    if (x * x > A) A = x * x;
    x -= m->mean;
    if (s > 0) x /= s;
  }
  const int64_t bytes = static_cast<int64_t>(n > 0 ? n : 1) * sizeof(double);
  double M = 0, t = 0;
  double *work = nullptr;
  if (W > 0) {
    work = static_cast<double *>(zsdzi::alloc(bytes));
    if (!work) {
      xpslog("Insufficient memory available for STDIZE_AGK");
      return 116;
    }
    // The number of pairs to keep is a share of all W * (W - 1) / 2. For W = 10 and tune 0.25,
    // leaving the ZSDZ_WMIN term aside, 11.25 is cut to 11.
    M = std::floor(req->tune * (W * (W - 1) * 0.5 + ZSDZ_WMIN));
    if (M <= ZSDZ_WMIN) {
      xpslog("The value of PROPORTION= is too small to have at least one pair.");
      zsdzi::release(work, bytes);
      return 112;
    }
    t = s > 0 ? 1 : 0;
  }
  const double miss = zsub::missing();
  double delta = 0;
  for (int it = 0; it < 10 && work; ++it) {
    // t is the current squared scale; the floor of 0.0001 keeps the divisor at 0.01 or more when t
    // falls to 0.
    const double root = std::sqrt(std::fmax(t, 0.0001));
    for (int i = 0; i < n; ++i) {
      double w;
      const bool ok = zsdzi::usable(req, i, &w) && !zsub::isMissing(req->values[i]);
      work[i] = ok ? req->values[i] / root : miss;
    }
    const double tol = s > 0 ? A * ZSDZ_WMIN / s * t : 0.0;
    double sum = 0;
    const int64_t G = req->weights ? agk_pq(req, &sum, work, M, tol) : agk_heap(req, &sum, work, M, tol);
    if (G < 0) {
      zsdzi::release(work, bytes);
      return 116;
    }
    if (G > 0) {
      // Half the mean squared difference estimates a variance: a sum of 0.9 over 3 pairs gives
      // 0.15. Iteration ends when t moves by at most 0.001, or after 10 passes.
      const double t1 = sum / (2.0 * static_cast<double>(G));
      delta = t1 - t;
      t = t1;
    }
    if (std::fabs(delta) <= 0.001) break;
  }
  zsdzi::release(work, bytes);
  // t is in standardized units, and m->var brings it back to those of the data.
  req->scale = std::sqrt(t * m->var);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// SPACING.

int sdzspacing(ZsdzRequest *req) {
  const int n0 = req->n;
  int c = 0, n = 0;
  double W = 0;
  for (int i = 0; i < n0; ++i) {
    double w;
    if (!zsdzi::usable(req, i, &w)) continue;
    ++c;
    if (zsub::isMissing(req->values[i])) continue;
    ++n;
    W += w;
  }
  if (!(W > ZSDZ_WMIN)) return 1012;
  const double p = req->tune;
  // The window's target weight is rounded up: W = 10 and p = 0.25 give 3. It is clamped before the
  // cast because converting an out-of-range double to int is undefined.
  double hd = std::ceil(W * p - ZSDZ_WMIN);
  if (hd < 0) hd = 0;
  if (hd > 2147483647.0) hd = 2147483647.0;
  const int h = static_cast<int>(hd);
  const int64_t bytes = static_cast<int64_t>(n > 0 ? n : 1) * sizeof(double);
  double *x = static_cast<double *>(zsdzi::alloc(bytes));
  double *wv = static_cast<double *>(zsdzi::alloc(bytes));
  double *ws = static_cast<double *>(zsdzi::alloc(bytes));
  // Every return after the allocations goes through done, which frees all three buffers.
  auto done = [&](int st) {
    zsdzi::release(x, bytes);
    zsdzi::release(wv, bytes);
    zsdzi::release(ws, bytes);
    return st;
  };
  if (!x || !wv || !ws) {
    xpslog("ERROR: Insufficient memory available when METHOD = STDIZE_SPACING.");
    return done(116);
  }
  int k = 0;
  for (int i = 0; i < n0; ++i) {
    double w;
    if (!zsdzi::usable(req, i, &w) || zsub::isMissing(req->values[i])) continue;
    x[k] = req->values[i];
    wv[k] = req->weights ? w : 1.0;
    ws[k] = wv[k];
    ++k;
  }
  if (!req->sorted) {
    if (zsdzqsrt(ws, nullptr, 0, n - 1)) {
      xpslog("Internal error on determining size of stack for quick sort               when METHOD= SPACING.");
      return done(112);
    }
    // The weights travel with their values. The sweep needs ascending order, which a request
    // marked sorted must already have.
    if (zsdzqsrt(x, wv, 0, n - 1)) {
      xpslog("Internal error on determining size of stack for quick sort               when METHOD= SPACING");
      return done(112);
    }
    // Sorting the weights within each run of equal values makes their order independent of the
    // input order.
    for (int a = 0; a < n;) {
      int b = a;
      while (b + 1 < n && x[b + 1] == x[a]) ++b;
      if (b > a) zsdzisrt(wv + a, nullptr, 0, b - a);
      a = b + 1;
    }
  }
  double D = 1;
  if (req->normalize) {
    // D is the width of the central normal interval holding the share q: q = 0.5 gives about
    // 1.349. Option 2 subtracts a further term that depends on W and p.
    const double q = static_cast<double>(h) / W;
    const double zq = zprobit(q * 0.5 + 0.5);
    D = req->normalize == 2 ? 2 * zq - 2.6 * std::pow(W, -0.55) * std::pow(p, 0.25) : 2 * zq;
  }
  // Sweep the sorted values: the window ends at x[j] and starts at the oldest value it still
  // needs to reach the target weight.
  double L = zsub::kBig, loc = 0, ww = 0, seen = 0;
  int start = 0;
  for (int j = 0; j < n; ++j) {
    ww += wv[j];
    seen += wv[j];
    while (start < j && ww - wv[start] >= h) ww -= wv[start++];
    if (seen < h) continue;
    const double O = x[start];
    // The comparison is strict, so the first of equally narrow windows wins. With unit weights, h
    // = 3 and values 1, 5, 6, 7, 20, the widths are 5, 2 and 14, giving L = 2 and a midpoint of 6.
    if (x[j] - O < L) {
      L = x[j] - O;
      loc = O + (x[j] - O) * 0.5;
    }
  }
  req->location = loc;
  req->scale = req->normalize ? L / D : L;
  return done(0);
}

// ---------------------------------------------------------------------------------------------

int zsdzclus(ZsdzRequest *req) {
  const double p = req->tune;
  // The negated comparison also rejects a NaN.
  if (zsub::isMissing(p) || !(p > 0)) {
    xpslog("ERROR: The parameter of AGK or SPACING must be greater than zero.");
    return 112;
  }
  const double miss = zsub::missing();
  // Both results start out missing, so an early return cannot leave old estimates behind.
  req->location = miss;
  req->scale = miss;
  if (req->method == 15) return sdzspacing(req);
  if (req->method != 14) return 0;
  ZsdzMoments m{};
  int st = zsdzgetm(req, &m);
  if (st > 0) return st;
  req->location = m.mean;
  st = cmpace(req, &m);
  if (st) {
    req->location = miss;  // a failed estimate leaves both results missing
    return st;
  }
  const double W = m.weight;
  if (req->normalize) {
    if (W > 0) {
      const double P = W * (W - 1) * 0.5;
      const double M = std::floor(p * P + ZSDZ_WMIN);
      // The closest pairs vary less than all pairs, so the raw scale is too small. For normal data
      // the closest half, q = 0.5, has about 0.143 of the full variance; dividing by the root of
      // that ratio, about 0.378, corrects the scale.
      const double q = M / P;
      const double zq = zprobit(q * 0.5 + 0.5);
      double G, Q, dens;
      const int gs = zigamma(zq * zq / 2, 1.5, &G, &Q, &dens);
      if (gs == -2) {
        xpslog("Warning: The normalized SCALE estimators may be                    slightly inaccurate due to the inaccurate                     computation of Gamma function.");
        st = 4;
      } else if (gs != 0) {
        xpslog("ERROR: Error occurred while normalizing                     SCALE estimators.");
        return 112;
      }
      req->scale /= std::sqrt(G / q);
    } else {
      req->scale = miss;
    }
  }
  return st;
}
