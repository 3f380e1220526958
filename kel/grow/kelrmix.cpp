// Leaf groups: forming the groups after training, preparing a scoring pass, the group outputs and
// total of one observation, and the end of the pass.
#define DSUP_MODULE "kelrmix"
#include "kel/grow/kelrmix.h"

#include <climits>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/data/kelsort.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr int32_t KEL_SCORE_CLASS_PROBABILITIES = 15;
constexpr int32_t KEL_SCORE_PREDICTED_VALUE = 16;

// The state in the tree-generation block.
int32_t &group_count(KelTgen *g) { return g->leaf_group_count_a; }
// The accessors return references to the block's own slots, so take and give_back replace the
// pointer every later call sees, not a copy of it.
int32_t &output_count(KelTgen *g) { return g->leaf_group_count_b; }
int32_t &leaf_count(KelTgen *g) { return g->leaf_group_count_c; }
double *&coefficients(KelTgen *g) { return reinterpret_cast<double *&>(g->leaf_group_ptr_a[0]); }
double *&node_groups(KelTgen *g) { return reinterpret_cast<double *&>(g->leaf_group_ptr_a[1]); }
// Laid out as k * n + m for group k and class m; filled by the class 0 call and read by the calls
// for the other classes.
double *&class_cache(KelTgen *g) { return reinterpret_cast<double *&>(g->leaf_group_ptr_a[2]); }
int32_t *&leaf_ids(KelTgen *g) { return reinterpret_cast<int32_t *&>(g->leaf_group_ptr_b[0]); }
double *&leaf_weights(KelTgen *g) { return reinterpret_cast<double *&>(g->leaf_group_ptr_b[1]); }
double *&group_keys(KelTgen *g) { return reinterpret_cast<double *&>(g->leaf_group_ptr_b[2]); }

// Frees the old array first, so a repeated allocation does not leak the previous one, and a failed
// one leaves the slot null. The elements are for the caller to set.
template <typename T>
int take(T *&slot, int64_t n) {
  const int64_t bytes = n * static_cast<int64_t>(sizeof(T));
  dsup_free(slot);
  slot = static_cast<T *>(dsup_alloc(bytes));
  if (slot == nullptr) return DSUP_NOMEM(bytes);
  return 0;
}

template <typename T>
void give_back(T *&slot) {
  dsup_free(slot);
  slot = nullptr;
}

// Without a variable set the target counts as having no classes, which gives one output per group.
int target_classes(KelContext *ctx, int32_t *n) {
  *n = 0;
  if (ctx->variable_set == nullptr) return 0;
  int rc = kel661(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, n, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  return 0;
}

// A positive return code or a null capsule becomes error 387, so callers can use *g whenever the
// result is 0.
int ngen_of(KelTree *tree, int32_t id, KelNgen **g) {
  void *capsule = nullptr;
  int rc = kel183(tree, id, &capsule);
  if (rc != 0 || capsule == nullptr) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(387);
  rc = kel160(static_cast<KelNode *>(capsule), g);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

}  // namespace

// One walk numbers the leaves: e is the group being filled and placed the leaves it has so far.
// Leaves take the current e, split nodes take INT32_MIN, and the return from a rule's last branch
// moves on to the next group.
int KelRmixPostTrain(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t e = 1, placed = 0, id = 0;
  for (;;) {
    KelNode *node = nullptr;
    int32_t next = 0, visit = -1;
    rc = kel540(ctx->tree, id, KEL_WALK_STEPS, KEL_WALK_ALL, &next, &node, &visit);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0 || next == 0) break;
    id = next;
    KelNgen *n = nullptr;
    if ((rc = kel160(node, &n)) != 0) return DSUP_TRACE(rc);
    int32_t branches = 0;
    if ((rc = kel161(node, &branches, nullptr)) != 0) return DSUP_TRACE(rc);
    if (visit == 0 && branches < 2) {
      n->leaf_group = e;
      ++placed;
    } else if (visit == 0) {
      n->leaf_group = INT32_MIN;
      // The climb stops at the first ancestor already marked as a split node; the step limit ends
      // it even if the parent links form a cycle.
      for (int32_t up = n->parent_id, steps = 0; up > 0 && steps <= INT16_MAX; ++steps) {
        KelNgen *a = nullptr;
        if ((rc = ngen_of(ctx->tree, up, &a)) != 0) return rc;
        if (a->leaf_group < 0) break;
        a->leaf_group = INT32_MIN;
        up = a->parent_id;
      }
    } else if (branches >= 2) {
      // For a node with two rules of two branches, visits 2 and 4 each end a rule, so its four
      // leaves get the groups 1, 1, 2, 2.
      int32_t within = 0, width = 0;
      if ((rc = kel177(node, visit, nullptr, &within, &width)) != 0) return DSUP_TRACE(rc);
      if (within == width) {  // the last branch of one of the node's rules closes the group
        ++e;
        placed = 0;
      }
    }
  }
  if (coefficients(g) != nullptr && group_count(g) < e) give_back(coefficients(g));
  // With nothing placed since the last close, e names a group that was never begun. For 1 -> (2,
  // 3), 2 -> (4, 5), leaves 4 and 5 get 1, leaf 3 gets 2, and the root's last branch raises e to
  // 3, so the count is 2.
  group_count(g) = placed == 0 ? e - 1 : e;
  int32_t classes = 0;
  if ((rc = target_classes(ctx, &classes)) != 0) return rc;
  // Up to two classes need one output per group, three or more one per group and class: 2 groups
  // and 3 classes give 6. The product is formed in 64 bits so that the range check below sees its
  // true value.
  const int64_t C = classes < 3 ? group_count(g) : static_cast<int64_t>(group_count(g)) * classes;
  if (C <= 0 || C > INT32_MAX) return DSUP_RAISE(388);
  output_count(g) = static_cast<int32_t>(C);
  if (coefficients(g) == nullptr && (rc = take(coefficients(g), C)) != 0) return rc;
  for (int64_t k = 0; k < C; ++k) coefficients(g)[k] = 1.0;
  return 0;
}

// Needs the groups of KelRmixPostTrain. Arrays taken before a failure stay in the block until
// KelRmixOutDestruct or the next allocation frees them.
int KelRmixOutAlloc(KelContext *ctx, int32_t classes) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t N = g->largest_id;
  if (N < 1) return DSUP_RAISE(388);
  if ((rc = take(node_groups(g), N)) != 0) return rc;
  if (classes > 2) {
    if (output_count(g) < 1) return DSUP_RAISE(388);
    if ((rc = take(class_cache(g), output_count(g))) != 0) return rc;
  }
  int32_t leaves = 0;
  if ((rc = kel962(ctx, nullptr, &leaves)) != 0) return DSUP_TRACE(rc);
  if (leaves < 1) return DSUP_RAISE(388);
  leaf_count(g) = leaves;
  if ((rc = take(leaf_ids(g), leaves)) != 0) return rc;
  if ((rc = take(leaf_weights(g), leaves)) != 0) return rc;
  if ((rc = take(group_keys(g), leaves)) != 0) return rc;
  // Ids that no node of the tree carries keep a negative entry, which KelRmixOutObs treats as
  // outside every group.
  for (int32_t k = 0; k < N; ++k) node_groups(g)[k] = INT32_MIN;
  int32_t id = 0;
  bool any = false;
  for (;;) {
    void *capsule = nullptr;
    rc = kel188(ctx->tree, id, &id, &capsule);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0) break;
    any = true;
    KelNgen *n = nullptr;
    if ((rc = kel160(static_cast<KelNode *>(capsule), &n)) != 0) return DSUP_TRACE(rc);
    // Groups count from 1 in the nodes and from 0 here. The cast comes before the subtraction
    // because a split node holds INT32_MIN, and taking 1 from that as an integer would overflow.
    if (id >= 1 && id <= N) node_groups(g)[id - 1] = static_cast<double>(n->leaf_group) - 1.0;
  }
  if (!any) return DSUP_RAISE(387);
  return 0;
}

// With three or more classes, class 0 must be asked for first for each observation: that call does
// the descent and fills the cache, while the other classes only read it and never look at values.
int KelRmixOutObs(KelContext *ctx, const double *values, int32_t classes, int32_t c, void *, double *outputs,
                  double *total) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t G = group_count(g), n = classes;
  const double *coef = coefficients(g);
  if (coef == nullptr || node_groups(g) == nullptr || leaf_ids(g) == nullptr) return DSUP_RAISE(388);
  if (n > 2 && (class_cache(g) == nullptr || c < 0 || c >= n)) return DSUP_RAISE(388);
  double sum = 0;
  if (total != nullptr) {
    sum = n < 3 ? g->initial_value : (g->class_initial_values != nullptr ? g->class_initial_values[c] : 0.0);
  }
  double *cache = class_cache(g);
  if (n >= 3 && c >= 1) {
    for (int32_t k = 0; k < G; ++k) {
      const double out = cache[k * n + c];
      if (outputs != nullptr) outputs[k] = out;
      sum += out * coef[k * n + c];
    }
    if (total != nullptr) *total = sum;
    return 0;
  }
  int32_t count = 0;
  int32_t *ids = leaf_ids(g);
  double *w = leaf_weights(g), *keys = group_keys(g);
  rc = kel878(ctx, values, 0, nullptr, leaf_count(g), ids, w, &count);
  if (rc != 0) return DSUP_TRACE(rc);
  if (count < 0 || count > leaf_count(g)) return DSUP_RAISE(388);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t id = ids[i];
    // An id outside the node table gets a negative key, so its leaf sorts ahead of the groups and
    // is skipped with the other leaves that have none.
    keys[i] = (id >= 1 && id <= g->largest_id) ? node_groups(g)[id - 1] : INT32_MIN;
  }
  // Weights and ids are reordered along with the keys, which makes each group one contiguous run.
  // Leaves 5, 3, 4 with keys 0, 1, 0 become a run of 5 and 4 for group 0 and a run of 3 for group
  // 1.
  if ((rc = kel801(count, keys, w, nullptr, ids)) != 0) return DSUP_TRACE(rc);
  int32_t at = 0;
  while (at < count && keys[at] < 0) ++at;  // leaves outside every group
  for (int32_t k = 0; k < G; ++k) {
    int32_t end = at;
    while (end < count && keys[end] == k) ++end;
    double out = 0;
    // A group the observation does not reach gives 0, and its cache row is cleared so that later
    // class calls do not read the previous observation's values.
    if (end == at) {
      if (n >= 3)
        for (int32_t m = 0; m < n; ++m) cache[k * n + m] = 0;
    } else {
      if ((rc = kel863(ctx, values, end - at, ids + at, w + at)) != 0) return DSUP_TRACE(rc);
      if (n == 0) {
        rc = kel873(ctx->score_context, KEL_SCORE_PREDICTED_VALUE, 1, &out);
      } else if (n <= 2) {
        // Classes count from 0 here, but the elements of the score context count from 1.
        rc = kel873(ctx->score_context, KEL_SCORE_CLASS_PROBABILITIES, c + 1, &out);
      } else {
        for (int32_t m = 1; m <= n && rc == 0; ++m) rc = kel873(ctx->score_context, KEL_SCORE_CLASS_PROBABILITIES, m, &cache[k * n + m - 1]);
        out = cache[k * n + c];
      }
      if (rc != 0) return DSUP_TRACE(rc);
      // The class probabilities of the run are its own (they add up to 1); the group's output is
      // its share of the observation's, weighted as the run's leaves are, so that the groups add
      // up to the prediction.  The predicted value of an interval target is weighted already.
      if (n >= 1) {
        // A run with weights 0.25 and 0.25 has share 0.5, so a class probability of 0.8 within it
        // contributes 0.4. The cache row is scaled too, since the other classes read it as final.
        double share = 0;
        for (int32_t i = at; i < end; ++i) share += w[i];
        out *= share;
        if (n >= 3)
          for (int32_t m = 0; m < n; ++m) cache[k * n + m] *= share;
      }
    }
    if (outputs != nullptr) outputs[k] = out;
    sum += out * coef[n < 3 ? k : k * n + c];
    at = end;
    while (at < count && keys[at] < k + 1) ++at;
  }
  if (total != nullptr) *total = sum;
  return 0;
}

// The coefficients and both output counts stay, so another pass can be allocated without forming
// the groups again. It may also follow a failed KelRmixOutAlloc.
int KelRmixOutDestruct(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  give_back(node_groups(g));
  give_back(class_cache(g));
  give_back(leaf_ids(g));
  give_back(leaf_weights(g));
  give_back(group_keys(g));
  leaf_count(g) = 0;
  return 0;
}
