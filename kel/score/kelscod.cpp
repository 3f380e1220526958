// Descent of one observation through the current plant (every plant in turn for a rule-induction
// model): the leaves it reaches and the share of its weight that each receives.
#define DSUP_MODULE "kelscor"
#include <algorithm>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {
// Compared with a branch's own share, before it is multiplied by the weight of the entry. A share
// equal to the floor is dropped, and so is a NaN, because the test is written as a negated
// greater-than.
constexpr double kShareFloor = 1e-06;
constexpr int32_t kLocalBranches = 16;
constexpr uint32_t kCarry = 0x10;  // a rule-induction node whose observations go on to the next plant

// Work list kept in the caller's ids and weights arrays. Entries before J are settled, those from
// J to K - 1 are still to be followed, and K never may pass capacity.
struct Descent {
  KelContext *ctx;
  const double *obs;
  const int32_t *stops = nullptr;  // traversal numbers, ascending
  int32_t stop_count = 0;
  int32_t capacity = 0;
  int32_t *ids = nullptr;
  double *weights = nullptr;
  int32_t J = 0, K = 0;
  // Branch weights of one node.  An option node has a run of branches per option rule, more than
  // the largest rule's branches the scratch is first sized for: it then takes a block of its own.
  double *scratch = nullptr;
  int32_t scratch_size = 0;
  double *own = nullptr;
  // The old contents are not copied, because kel157 fills the scratch afresh for each node. If the
  // allocation fails, the earlier block stays in place and is still released by kel878.
  int room(int32_t need) {
    if (need <= scratch_size) return 0;
    const int64_t bytes = int64_t{need} * 8;
    auto *block = static_cast<double *>(dsup_alloc(bytes));
    if (block == nullptr) {
      xmemmsg(bytes);
      return DSUP_RAISE(374);
    }
    if (own != nullptr) dsup_free(own);
    own = scratch = block;
    scratch_size = need;
    return 0;
  }
  // The first listed traversal number not below t, or -1.
  int32_t first_listed(int32_t t) const {
    const int32_t *p = std::lower_bound(stops, stops + stop_count, t);
    return p == stops + stop_count ? -1 : *p;
  }
  // Both ends count. With stops 3 and 8, the range 4 to 7 gives false, since the first listed
  // number is 8, while 4 to 8 gives true.
  bool lists_between(int32_t lo, int32_t hi) const {
    const int32_t f = first_listed(lo);
    return f >= 0 && f <= hi;
  }
  // The last entry takes the place of the current one, so the caller must not advance J afterwards
  // or that entry would be skipped. Order is not kept, and the removed weight is not spread over
  // the others.
  void remove() {
    ids[J] = ids[K - 1];
    weights[J] = weights[K - 1];
    --K;
  }
};

int node_of(KelContext *ctx, int32_t id, KelNode **node, KelNgen **x) {
  void *cap = nullptr;
  int rc = kel183(ctx->tree, id, &cap);
  if (rc != 0) return DSUP_TRACE(rc);
  *node = static_cast<KelNode *>(cap);
  rc = kel160(*node, x);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int root_of_current_plant(KelContext *ctx, int32_t *root, int32_t *leaves) {
  KelTrov *v = nullptr;
  int rc = kel198(ctx->tree, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  *root = v->root_id;
  if (leaves != nullptr) *leaves = v->leaf_count;
  return 0;
}

// Follows the entry at J down in place until it settles or is removed, then takes the next one. In
// a rule-induction model, weight taken out along the way is pooled in carried and enters the next
// plant as a single new entry at its root.
int descend(Descent &d, KelTgen *g) {
  KelContext *ctx = d.ctx;
  const bool chained = g->model_kind == KEL_KIND_RULE_INDUCTION;
  int32_t root = 0, leaves = 0;
  int rc = root_of_current_plant(ctx, &root, &leaves);
  if (rc != 0) return rc;
  if (d.capacity < 1) return DSUP_RAISE(379);
  d.ids[0] = root;
  d.weights[0] = 1.0;
  d.J = 0;
  d.K = 1;
  double carried = 0;
  for (;;) {
    // Worked out again on each turn, because kel559 selects another plant at the bottom of the
    // loop. The stop list takes effect in the last plant only.
    const bool last_plant = !chained || g->current_plant >= g->plant_count - 1;
    const bool stopping = d.stop_count > 0 && last_plant;
    while (d.J < d.K) {
      const int32_t n = d.ids[d.J];
      const double w = d.weights[d.J];
      KelNode *node = nullptr;
      KelNgen *x = nullptr;
      if ((rc = node_of(ctx, n, &node, &x)) != 0) return rc;
      if (chained && (x->ngen_flags & kCarry)) {
        d.remove();
        carried += w;
        continue;
      }
      if (stopping) {
        const int32_t t = x->walk_number;
        const int32_t f = d.first_listed(t);
        // A listed node ends the descent even if it has children. With stops 3 and 8, a node
        // numbered 8 settles, one spanning 2 to 5 is followed further, and one spanning 4 to 7 is
        // removed because nothing below it is listed.
        if (f == t) {
          ++d.J;
          continue;
        }
        if (f < 0 || f > std::max(x->walk_last, t)) {
          d.remove();
          continue;
        }
      }
      if (x->child_count <= 0 || (x->ngen_flags & KEL_NGEN_PRUNED)) {
        ++d.J;
        continue;
      }
      if ((rc = d.room(x->child_count)) != 0) return rc;
      double *scratch = d.scratch;
      const int32_t branches = d.scratch_size;
      int32_t children = 0, branch = KEL_INT_SENTINEL;
      // A negative result is an error and a positive one means no route. Zero means either a
      // single branch, numbered from 1, or, when branch keeps the sentinel, a share for each child
      // in scratch.
      rc = kel157(node, ctx, d.obs, 0, branches, scratch, &children, &branch);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc == 0 && branch != KEL_INT_SENTINEL) {
        // With first_child_id 12 and branch 2 the entry becomes node 13. Its weight is unchanged,
        // and J stays put so that the child is examined next.
        d.ids[d.J] = x->first_child_id + branch - 1;  // one branch: go on from the child
        continue;
      }
      if (rc == 0) {
        const int32_t nb = std::min<int32_t>(children, branches);
        // Needed when the arrays cannot hold every leaf: zeroing these shares now keeps unlisted
        // subtrees from using up slots before their own visit would remove them.
        if (stopping && d.capacity < leaves) {
          // Branches whose subtree holds no listed node get nothing.
          for (int32_t h = 0; h < nb; ++h) {
            KelNode *cn = nullptr;
            KelNgen *c = nullptr;
            if ((rc = node_of(ctx, x->first_child_id + h, &cn, &c)) != 0) return rc;
            if (!d.lists_between(c->walk_number, std::max(c->walk_last, c->walk_number))) scratch[h] = 0;
          }
        }
        bool replaced = false;
        for (int32_t h = 0; h < nb; ++h) {
          if (!(scratch[h] > kShareFloor)) continue;
          // The first kept child reuses the parent's slot and the others are appended. An entry of
          // weight 0.5 with shares 0.7, 0 and 0.3 becomes 0.35 at J and 0.15 at the end. Dropped
          // shares are not made up for.
          if (!replaced) {
            d.ids[d.J] = x->first_child_id + h;
            d.weights[d.J] = scratch[h] * w;
            replaced = true;
            continue;
          }
          if (d.K >= d.capacity) return DSUP_RAISE(379);
          d.ids[d.K] = x->first_child_id + h;
          d.weights[d.K] = scratch[h] * w;
          ++d.K;
        }
        // No branch takes a share: the observation stays at this node.
        if (!replaced) ++d.J;
        continue;
      }
      // The observation cannot be routed here.
      if (chained && !last_plant) {
        d.remove();
        carried += w;
      } else if (stopping) {
        d.remove();
      } else {
        ++d.J;
        if (d.J >= d.capacity) return DSUP_RAISE(379);
      }
    }
    // J equals K here, so the new root is the one entry left to follow, and leaves settled in
    // earlier plants keep their places in front of it.
    if (chained && carried > 0 && g->current_plant < g->plant_count - 1) {
      if ((rc = kel559(ctx, g->current_plant + 1)) != 0) return DSUP_TRACE(rc);
      if ((rc = root_of_current_plant(ctx, &root, &leaves)) != 0) return rc;
      if (d.K >= d.capacity) return DSUP_RAISE(379);
      d.ids[d.K] = root;
      d.weights[d.K] = carried;
      ++d.K;
      carried = 0;
      continue;
    }
    return 0;
  }
}
}  // namespace

// The count in reached is zeroed first and set only on success. After a failure, ids and weights
// may be partly written and should not be used.
int kel878(KelContext *ctx, const double *obs, int32_t stop_count, void *stop_list, int32_t capacity, int32_t *ids,
           double *weights, int32_t *reached) {
  if (reached != nullptr) *reached = 0;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t branches = g->largest_rule_branches > 0 ? g->largest_rule_branches : g->maximum_branches;
  if (branches <= 0) return DSUP_RAISE(388);
  const int32_t start = g->current_plant;
  const bool chained = g->model_kind == KEL_KIND_RULE_INDUCTION;
  Descent d{ctx, obs};
  d.capacity = capacity;
  d.ids = ids;
  d.weights = weights;
  // The list is used in place, not copied, and must be ascending because it is searched by
  // bisection.
  if (stop_count > 0 && stop_list != nullptr) {
    d.stops = static_cast<const int32_t *>(stop_list);
    d.stop_count = stop_count;
    if ((rc = kel561(ctx->tree)) != 0) return DSUP_TRACE(rc);
  }
  // A few branches fit on the stack; more take the pool.
  double local[kLocalBranches];
  const int64_t bytes = static_cast<int64_t>(branches) * 8;
  double *scratch = branches <= kLocalBranches ? local : static_cast<double *>(dsup_alloc(bytes));
  if (scratch == nullptr) {
    xmemmsg(bytes);
    return DSUP_RAISE(374);
  }
  d.scratch = scratch;
  // The stack array is offered at its full 16 places even if fewer branches were asked for. Only a
  // pool block is recorded in own, so the stack array is never freed.
  d.scratch_size = scratch == local ? kLocalBranches : branches;
  if (scratch != local) d.own = scratch;
  if (chained) rc = kel559(ctx, 0);
  if (rc == 0) rc = descend(d, g);
  // Frees own, not the local pointer, since room may have replaced the first block during the
  // descent.
  if (d.own != nullptr) dsup_free(d.own);
  // The plant that was current on entry is selected again even after a failed descent, whose error
  // code takes precedence over one from this step.
  if (chained) {
    const int rc2 = kel559(ctx, start);
    if (rc == 0 && rc2 != 0) rc = rc2;
  }
  if (rc != 0) return DSUP_TRACE(rc);
  if (reached != nullptr) *reached = d.K;
  return 0;
}
