// Path description (the condensed splitting rules from a node up to its root, one entry per input)
// and the counts of a model: plants and boxes, trees, nodes and leaves, the largest plant.
#define DSUP_MODULE "keltgen"
#include <cfloat>
#include <climits>

#include "kel/frame/kelinit.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

// Under policy 1 a missing value passes down every branch. Policy 10 on a rule means that the
// context's default from kel438 applies.
constexpr int32_t POLICY_DISTRIBUTE = 1;
constexpr int32_t POLICY_DEFAULT = 10;
constexpr int32_t KIND_NOMINAL = 0;

// A lower bound of DBL_MAX with an upper bound of -DBL_MAX is an impossible range, used to mark a
// path that only missing values take. Both arrays are needed to recognize it.
bool missing_only(const double *lower, const double *upper, int32_t i) {
  return lower != nullptr && upper != nullptr && lower[i] == DBL_MAX && upper[i] == -DBL_MAX;
}

// Narrows the interval of entry i by the cut points around branch b of an ordinal or interval rule
// of a node with n_p children.
int narrow(const KelRule *rule, int32_t b, int32_t n_p, double *lower, double *upper, int32_t i) {
  if (lower == nullptr && upper == nullptr) return 0;
  // Once an entry is marked missing-only, rules nearer the root cannot give it a range again.
  if (missing_only(lower, upper, i)) return 0;
  int32_t cut_count = 0;
  const double *cuts = nullptr, *map = nullptr;
  int rc = kel118(rule, &cut_count, &cuts, &map);
  if (rc != 0) return DSUP_TRACE(rc);
  auto cut = [&](int32_t k) { return k >= 0 && k < cut_count && !wzmis(cuts[k]); };
  // The last branch normally starts at cuts[b - 2]. If that cut is absent, no value range is left
  // for it: with three children and the single cut 10, branch 1 lies below 10, branch 2 from 10
  // up, and branch 3 takes only missing values.
  if (b >= n_p && b >= 2 && !cut(b - 2)) {
    if (lower != nullptr) lower[i] = DBL_MAX;
    if (upper != nullptr) upper[i] = -DBL_MAX;
    return 0;
  }
  // Branch b lies between cuts[b - 2] and cuts[b - 1]: with cuts {10, 20} and three children,
  // branch 2 gets lower 10 and upper 20. A missing bound means unbounded, and a cut replaces a
  // bound only when it is tighter, so the order of the rules does not matter.
  if (upper != nullptr && b < n_p && cut(b - 1) && (wzmis(upper[i]) || cuts[b - 1] < upper[i]))
    upper[i] = cuts[b - 1];
  if (lower != nullptr && b >= 2 && cut(b - 2) && (wzmis(lower[i]) || cuts[b - 2] > lower[i]))
    lower[i] = cuts[b - 2];
  return 0;
}

}  // namespace

// Climbs from the node to the root and merges each rule into its input's entry. With variable <= 0
// every input gets an entry, whose kind, policy, missing flag, branch and rule come from the rule
// nearest the node, while the interval is narrowed by all of them. With a positive variable only
// entry 0 is used: kind and policy end as those of the rule nearest the root, and any rule that
// blocks missing values clears the flag.
int kel_tgen_describe_sub(KelContext *ctx, KelNode *node, int32_t n, int32_t *count, int32_t *variables,
                          int32_t *kinds, int32_t *policies, int32_t *missing_reach, double *lower, double *upper,
                          int32_t *branches, KelRule **rules, int32_t variable) {
  if (count != nullptr) *count = 0;
  if (missing_reach != nullptr)
    for (int32_t i = 0; i < n; ++i) missing_reach[i] = 1;
  int32_t default_policy = POLICY_DEFAULT;
  int rc = kel438(ctx, &default_policy);
  if (rc < 0) return DSUP_TRACE(rc);
  KelNgen *c = nullptr;
  rc = kel160(node, &c);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t found = 0;
  // A parent id of 0 marks the root. Parents are looked up in the current plant, so the node must
  // belong to it.
  while (c->parent_id != 0) {
    KelNode *pn = nullptr;
    KelNgen *p = nullptr;
    rc = kel_tgen_node(ctx->tree, c->parent_id, -1, &pn, &p);
    if (rc != 0) return DSUP_TRACE(rc);
    // Children have consecutive ids, so the 1-based branch follows by subtraction: node 14 under a
    // first child 12 is branch 3.
    const int32_t b = c->node_id - p->first_child_id + 1;
    void *block = nullptr;
    rc = kel155(pn, KEL_SUB_RULES, 0, &block);
    if (rc < 0) return DSUP_TRACE(rc);
    const auto *rule = static_cast<const KelRule *>(block);
    int32_t v = -1, kind = -1, policy = POLICY_DEFAULT;
    rc = kel103(rule, &kind, &policy, &v, nullptr, nullptr, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    if (policy == POLICY_DEFAULT) policy = default_policy;
    bool passes = policy == POLICY_DISTRIBUTE;
    if (!passes) {
      int32_t mb = KEL_INT_SENTINEL;
      rc = kel_tgen_missing_branch(rule, &mb);
      if (rc < 0) return DSUP_TRACE(rc);
      // Unless missing values are distributed, the rule must name a branch for them; a finished
      // rule without one is an error here.
      if (rc != 0) return DSUP_RAISE(387);
      passes = b == mb;
    }
    int32_t i = -1;
    if (variable <= 0) {
      for (int32_t j = 0; j < found; ++j)
        if (variables[j] == v) i = j;
      if (i < 0) {
        // The limit n counts distinct inputs, so repeated splits on one input take a single entry.
        if (found >= n) return DSUP_RAISE(379);
        i = found++;
        variables[i] = v;
        if (kinds != nullptr) kinds[i] = kind;
        if (policies != nullptr) policies[i] = policy;
        if (missing_reach != nullptr && !passes) missing_reach[i] = 0;
        if (branches != nullptr && kind == KIND_NOMINAL) branches[i] = b;
        if (rules != nullptr) rules[i] = const_cast<KelRule *>(rule);
      }
    } else if (v == variable) {
      i = 0;
      found = 1;
      variables[0] = v;
      if (kinds != nullptr) kinds[0] = kind;
      if (policies != nullptr) policies[0] = policy;
      if (missing_reach != nullptr && !passes) missing_reach[0] = 0;
    }
    // Nominal rules have no cut points; their entry is described by the branch and the rule
    // instead of an interval.
    if (i >= 0 && kind != KIND_NOMINAL) {
      rc = narrow(rule, b, p->child_count, lower, upper, i);
      if (rc != 0) return DSUP_TRACE(rc);
    }
    c = p;
  }
  if (count != nullptr) *count = found;
  return 0;
}

int kel544(KelContext *ctx, KelNode *node, int32_t n, int32_t *count, int32_t *variables, int32_t *kinds,
           int32_t *policies, int32_t *missing_reach, double *lower, double *upper, int32_t *branches,
           KelRule **rules) {
  // The walk searches this array for inputs already met, so it cannot be left out as the other
  // outputs can.
  if (variables == nullptr) return DSUP_RAISE(388);
  const double missing = dsup_missing();
  for (int32_t i = 0; i < n; ++i) {
    variables[i] = 0;
    if (kinds != nullptr) kinds[i] = 3;
    if (policies != nullptr) policies[i] = POLICY_DEFAULT;
    if (lower != nullptr) lower[i] = missing;
    if (upper != nullptr) upper[i] = missing;
    if (branches != nullptr) branches[i] = KEL_INT_SENTINEL;
    if (rules != nullptr) rules[i] = nullptr;
  }
  return KEL_PASS(kel_tgen_describe_sub(ctx, node, n, count, variables, kinds, policies, missing_reach, lower,
                                        upper, branches, rules, 0));
}

// The interval of one input over the whole path; both bounds stay missing when no rule on the path
// uses it.
int kel545(KelContext *ctx, KelNode *node, int32_t variable, double *lower, double *upper) {
  double lo = dsup_missing(), hi = dsup_missing();
  int32_t count = 0, v = 0, kind = 3;
  int rc = kel_tgen_describe_sub(ctx, node, 1, &count, &v, &kind, nullptr, nullptr, &lo, &hi, nullptr, nullptr,
                                 variable);
  if (rc != 0) return DSUP_TRACE(rc);
  // For kind 1 a positive upper cut is reported one lower, so 4 becomes 3. A missing bound and the
  // -DBL_MAX of a missing-only path are left alone.
  if (count == 1 && kind == 1 && !wzmis(hi) && hi > 0) hi -= 1;
  if (lower != nullptr) *lower = lo;
  if (upper != nullptr) *upper = hi;
  return 0;
}

// ----- model counts ---------------------------------------------------------------------------------------

int KelTgenGetNPlantsAndBoxes(KelContext *ctx, int32_t *plants, int32_t *boxes) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t p = 0, b = 0;
  // In a boosted model a box is one iteration of trees_per_iteration plants. The selected
  // iteration is zero-based: selecting 4 with 3 trees each gives 5 boxes and 15 plants.
  if (g->model_kind == KEL_KIND_BOOST) {
    const int32_t per = g->trees_per_iteration;
    if (g->selected_iteration >= 0) {
      b = g->selected_iteration + 1;
    } else if (per > 0) {
      // With no iteration selected the count is one less than the iterations grown: 30 plants at 3
      // each give 9 boxes and 27 plants.
      b = g->plant_count / per - 1;
    }
    if (per <= 0 || b <= 0) b = 0;
    p = b * per;
  } else {
    p = b = g->plant_count > 0 ? g->plant_count : 0;
  }
  if (plants != nullptr) *plants = p;
  if (boxes != nullptr) *boxes = b;
  // An empty model returns 1, which is not an error; callers test for a negative result.
  return b > 0 ? 0 : 1;
}

int KelTgenGetNInModel(KelContext *ctx, int32_t *trees, int32_t *nodes, int32_t *leaves) {
  int32_t n_trees = 0, n_nodes = 0, n_leaves = 0;
  // Every exit goes through here, so the outputs are written on failure too, with the totals
  // reached so far.
  auto out = [&](int result) {
    if (trees != nullptr) *trees = n_trees;
    if (nodes != nullptr) *nodes = n_nodes;
    if (leaves != nullptr) *leaves = n_leaves;
    return result;
  };
  int rc = KelTgenGetNPlantsAndBoxes(ctx, &n_trees, nullptr);
  if (rc < 0) return out(DSUP_TRACE(rc));
  if (n_trees <= 0) {
    n_trees = 0;
    return out(0);
  }
  // The loop changes the current plant, so the caller's is pushed first. This fails if the plant
  // stack is already full.
  rc = kel55c(ctx);
  if (rc != 0) return out(DSUP_TRACE(rc));
  for (int32_t p = 0; rc == 0 && p < n_trees; ++p) {
    int32_t a = 0, b = 0;
    rc = kel559(ctx, p);
    if (rc == 0) rc = kel962(ctx, &a, &b);
    n_nodes += a;
    n_leaves += b;
  }
  // The pop runs even after a failed loop, to restore the caller's plant; the loop's error takes
  // precedence over the pop's.
  int popped = kel55d(ctx);
  if (rc == 0) rc = popped;
  return out(KEL_PASS(rc));
}

// Each maximum is taken on its own, so the three results may come from different plants.
int KelTgenGetMaxLeaves(KelContext *ctx, int32_t first, int32_t count, int32_t *nodes, int32_t *leaves,
                        int64_t *train_size) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int64_t lo = first > 0 ? first : 0;
  // Summed in 64 bits so that first + count cannot overflow, then clipped to the plants that
  // exist: first = -2 with count = 5 visits plants 0 to 2.
  int64_t hi = static_cast<int64_t>(first) + count;
  if (hi > g->plant_count) hi = g->plant_count;
  int32_t most_nodes = 0, most_leaves = 0;
  double most_train = 0;
  for (int64_t p = lo; p < hi; ++p) {
    void *cap = nullptr;
    rc = KelTreeGetCapPtr(ctx->tree, KEL_SLOT_OVERVIEW, static_cast<int32_t>(p), &cap);
    if (rc < 0) return DSUP_TRACE(rc);
    // A positive result means there is no overview to read for this plant, which is skipped.
    if (rc != 0) continue;
    KelTrov *v = nullptr;
    rc = kel963(cap, &v);
    if (rc != 0) return DSUP_TRACE(rc);
    if (v->node_count > most_nodes) most_nodes = v->node_count;
    if (v->leaf_count > most_leaves) most_leaves = v->leaf_count;
    if (!wzmis(v->train_count) && v->train_count > most_train) most_train = v->train_count;
  }
  constexpr double CAP = 9007199254740992.0;  // 2^53
  // Capped before the cast, since converting a double beyond the int64_t range is undefined.
  if (most_train > CAP) most_train = CAP;
  if (nodes != nullptr) *nodes = most_nodes;
  if (leaves != nullptr) *leaves = most_leaves;
  if (train_size != nullptr) *train_size = static_cast<int64_t>(most_train);
  return 0;
}

int kel549(KelContext *ctx, int32_t *nodes, int32_t *leaves) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTrov *v = nullptr;
  rc = kel198(ctx->tree, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  // Zero means not numbered yet; the numbering is done on first use and its node count kept for
  // later calls.
  if (v->numbered_nodes == 0) {
    int32_t n = 0, l = 0;
    rc = kel_trov_number(ctx->tree, &n, &l);
    if (rc != 0) return DSUP_TRACE(rc);
    v->numbered_nodes = n;
  }
  // With a subtree selected the counts are those of the selection; otherwise they cover the whole
  // plant.
  bool selected = (v->overview_flags & KEL_TROV_SUBTREE_SELECTED) != 0;
  if (nodes != nullptr) *nodes = selected ? v->numbered_nodes : v->node_count;
  if (leaves != nullptr) *leaves = selected ? v->selected_leaves : v->leaf_count;
  return 0;
}

// Runs the one-variable walk for each input, because there every rule on the input can clear the
// flag. If the nearest rule passes missing values but one higher up sends them elsewhere, kel544
// reports 1 and this turns it into 0. Each variable must be positive, as zero or less would select
// the all-inputs walk.
int kel_tgen_missing_reaches(KelContext *ctx, KelNode *node, int32_t count, const int32_t *variables,
                             int32_t *missing_reach) {
  for (int32_t i = 0; i < count; ++i) {
    // Flags only go from 1 to 0, so an entry already blocked needs no walk.
    if (!missing_reach[i]) continue;
    int32_t one = 0, variable = 0, reach = 1;
    const int rc = kel_tgen_describe_sub(ctx, node, 1, &one, &variable, nullptr, nullptr, &reach, nullptr, nullptr,
                                         nullptr, nullptr, variables[i]);
    if (rc != 0) return KEL_PASS(rc);
    if (one == 1 && variable == variables[i] && reach == 0) missing_reach[i] = 0;
  }
  return 0;
}
