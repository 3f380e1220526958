// The tree overview capsule: size, initial values, checked access and release of its blocks.
#define DSUP_MODULE "keltrov"
#include "kel/tree/keltrov.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"

// Prepares, checks and releases the overview block kept for a plant, and works out what is cached
// in it: node and leaf numbers, the subtree selection, and epsilon and lambda. kel964 sets the
// starting values that later calls test, such as missing counts and a zero numbered_nodes. kel965
// records a selection and drops the cached results; kel962 then numbers again on demand. kel961
// computes epsilon and lambda on plant 0, taking its leaf count from kel962, so a selection has to
// be recorded before it is called.
int kel960(int64_t *bytes) {
  if (bytes != nullptr) *bytes = static_cast<int64_t>(kel731(sizeof(KelTrov)));
  return 0;
}

int kel964(KelTrov *v, int64_t length) {
  int64_t need = 0;
  kel960(&need);
  if (v == nullptr || length < need) return DSUP_RAISE(323);
  // Clears the whole given length, not just the struct. It has to come before kel901 and the
  // assignments below, whose values it would wipe. The zero left in numbered_nodes makes the first
  // kel962 call number the plant.
  std::memset(v, 0, static_cast<size_t>(length));
  int rc = kel901(v, KEL_TROV_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  double missing = dsup_missing();
  v->header.byte_length = static_cast<uint64_t>(length);
  v->overview_flags = 0;
  v->overview_word = 2;
  v->overview_plant = KEL_INT_SENTINEL;
  v->root_id = -1;
  v->plant_variable = -1;
  // Missing, not zero, marks the counts as not yet taken; kel_trov_take_data_totals tests
  // train_count for exactly this.
  v->train_count = v->valid_count = v->train_weight = v->valid_weight = missing;
  v->plant_factor = 1.0;
  v->epsilon = 0;
  v->lambda = 0;
  v->overview_limit = DBL_MAX;
  return 0;
}

void kel_trov_take_data_totals(KelTrov *v, int32_t model_kind, double rows, double frequency) {
  const bool own_samples = model_kind == KEL_KIND_FOREST || model_kind == KEL_KIND_BAGGING;
  // The test on train_count protects the weight too: both fields are replaced together or kept
  // together.
  if (own_samples && !wzmis(v->train_count)) return;
  v->train_count = rows;
  v->train_weight = frequency;
}

KelTrov *kel_trov_get_ptr_local(void *pointer) {
  return static_cast<KelTrov *>(kel_capsule_get_ptr(pointer, KEL_TROV_TAG, DSUP_MODULE, __LINE__));
}

int kel963(void *pointer, KelTrov **out) {
  KelTrov *v = kel_trov_get_ptr_local(pointer);
  // The caller's pointer is written before the check, so after error 390 it holds null and not an
  // old value.
  if (out != nullptr) *out = v;
  if (v == nullptr) return DSUP_RAISE(390);
  return 0;
}

// Releases the two arrays the overview owns, not the overview block itself. Both pointers are
// cleared so that a later call does not free the same memory twice.
int KelTrovDestruct(KelTrov *overview) {
  KelTrov *v = kel_trov_get_ptr_local(overview);
  if (v == nullptr) return DSUP_RAISE(390);
  dsup_free(v->overview_array_b);
  v->overview_array_b = nullptr;
  dsup_free(v->overview_array_a);
  v->overview_array_a = nullptr;
  return 0;
}

// ----- numbering and counts -------------------------------------------------------------------------

namespace {

// A pruned node counts as a leaf although its children are still stored.
bool is_leaf(const KelNgen *x) { return x->child_count <= 0 || (x->ngen_flags & KEL_NGEN_PRUNED); }

}  // namespace

// Numbers the nodes of the current plant's view in walking order: sequence numbers for every node,
// leaf numbers for its leaves (-1 for the others).  Gives the counts.
int kel_trov_number(KelTree *t, int32_t *nodes, int32_t *leaves) {
  // The id is both the place to continue from and the result: 0 starts the walk and 0 comes back
  // at its end. A root with two leaves gets sequence numbers 1, 2, 3 and leaf numbers -1, 1, 2.
  int32_t id = 0, node_count = 0, leaf_count = 0;
  for (;;) {
    KelNode *node = nullptr;
    int rc = kel540(t, id, KEL_WALK_PRE, 0, &id, &node, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (id == 0) break;
    KelNgen *x = nullptr;
    rc = kel160(node, &x);
    if (rc != 0) return DSUP_TRACE(rc);
    x->sequence_number = ++node_count;
    x->leaf_number = is_leaf(x) ? ++leaf_count : -1;
  }
  *nodes = node_count;
  *leaves = leaf_count;
  return 0;
}

// Renumbers when nothing is numbered yet or the stale flag is set, and otherwise answers from the
// overview. Either output may be null.
int kel962(KelContext *ctx, int32_t *nodes, int32_t *leaves) {
  KelTrov *v = nullptr;
  int rc = kel198(ctx->tree, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  if (v->numbered_nodes == 0 || (v->overview_flags & KEL_TROV_NUMBERING_STALE)) {
    int32_t n = 0, l = 0;
    rc = kel_trov_number(ctx->tree, &n, &l);
    if (rc != 0) return DSUP_TRACE(rc);
    v->numbered_nodes = n;
    // With a subtree selected, selected_leaves is the size given to kel965 and must not be
    // overwritten by the count of the walk.
    if (!(v->overview_flags & KEL_TROV_SUBTREE_SELECTED)) v->selected_leaves = l;
    v->overview_flags &= ~KEL_TROV_NUMBERING_STALE;
  }
  bool selected = (v->overview_flags & KEL_TROV_SUBTREE_SELECTED) != 0;
  if (nodes != nullptr) *nodes = selected ? v->numbered_nodes : v->node_count;
  if (leaves != nullptr) *leaves = selected ? v->selected_leaves : v->leaf_count;
  return 0;
}

// Both outputs are reset first, so a caller that ignores the code does not see an old node. An n
// below 1 raises 388, while an n beyond the last leaf returns 292 without raising.
int KEL_TROV_GET_NODE_GIVEN_LEAF(KelContext *ctx, int32_t n, int32_t *id_out, KelNode **node_out) {
  if (id_out != nullptr) *id_out = KEL_INT_SENTINEL;
  if (node_out != nullptr) *node_out = nullptr;
  if (n < 1) return DSUP_RAISE(388);
  KelTrov *v = nullptr;
  int rc = kel198(ctx->tree, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  // The walk runs to its end even after the leaf is found, so that it leaves no cursor set.
  int32_t id = 0, seen = 0;
  bool found = false;
  for (;;) {
    KelNode *node = nullptr;
    rc = kel540(ctx->tree, id, KEL_WALK_PRE, 0, &id, &node, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (id == 0) break;
    if (found) continue;
    KelNgen *x = nullptr;
    rc = kel160(node, &x);
    if (rc != 0) return DSUP_TRACE(rc);
    if (is_leaf(x) && ++seen == n) {
      found = true;
      if (id_out != nullptr) *id_out = x->node_id;
      if (node_out != nullptr) *node_out = node;
    }
  }
  return found ? 0 : 292;
}

// A size of 0 withdraws the selection. Epsilon and lambda depend on the leaf count, so their
// values and flag are dropped along with the numbering.
int kel965(KelContext *ctx, int32_t selected_leaves) {
  KelTrov *v = nullptr;
  int rc = kel198(ctx->tree, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  v->selected_leaves = selected_leaves;
  if (selected_leaves != 0) v->overview_flags |= KEL_TROV_SUBTREE_SELECTED;
  else v->overview_flags &= ~KEL_TROV_SUBTREE_SELECTED;
  v->numbered_nodes = 0;
  v->overview_flags &= ~(KEL_TROV_SELECTION_SEEN | KEL_TROV_EPSILON_LAMBDA);
  v->epsilon = 0;
  v->lambda = 0;
  return 0;
}

// ----- epsilon and lambda ------------------------------------------------------------------------------

int kel_trov_epsilon_lambda_f(int32_t n, const double *w, double t, double x, double *g, double *g1, double *g2) {
  // Computes g(x) = x * sum w / (w + x) - t with its first and second derivatives. For w = {0.5,
  // 0.5}, x = 0.5 and t = 0.25 the sum is 1, so g is 0.25 and g1 is 0.5.
  double s = 0, s1 = 0, s2 = 0;
  for (int32_t i = 0; i < n; ++i) {
    double d = w[i] + x;
    s += w[i] / d;
    s1 += w[i] * w[i] / (d * d);
    s2 += w[i] * w[i] / (d * d * d);
  }
  if (g != nullptr) *g = n > 0 ? x * s - t : -t;
  if (g1 != nullptr) *g1 = s1;
  if (g2 != nullptr) *g2 = -2.0 * s2;
  return 0;
}

namespace {

double lambda_f(int32_t k, const double *p, double t, double x) {
  double g = 0;
  kel_trov_epsilon_lambda_f(k, p, t, x, &g, nullptr, nullptr);
  return g;
}

// The root x > 0 of x * sum p / (p + x) = t; 0 when no bracket is found (the sum of the shares
// does not reach t, or the shares are not numbers).
double solve_lambda(int32_t k, const double *p, double t) {
  constexpr int STEPS = 100;
  constexpr int BRACKET_STEPS = 200;
  // This start is the exact root when all k shares equal 1/k. With k = 4 and t = 0.5 it gives
  // 0.25, and 0.25 * 4 * 0.25 / 0.5 is 0.5 again.
  double x = t / (1.0 - t) / k;
  double f = lambda_f(k, p, t, x);
  if (std::fabs(f) < 1e-05) return x;
  double a = x, fa = f, b = x, fb = f;  // the two ends of the bracket
  bool bracketed = false;
  for (int i = 0; i < BRACKET_STEPS && std::isfinite(x); ++i) {
    // For positive shares the function rises with x, so a positive value means x is too large and
    // is halved; otherwise it is doubled.
    double factor = f > 0 ? 0.5 : 2.0;
    double previous = x, fprevious = f;
    x *= factor;
    f = lambda_f(k, p, t, x);
    // The negated comparisons let a NaN end the search as well; the isnan test after the loop then
    // turns it into the result 0.
    if ((factor < 1 && !(f > 0)) || (factor > 1 && !(f < 0))) {
      a = previous;
      fa = fprevious;
      b = x;
      fb = f;
      bracketed = true;
      break;
    }
  }
  if (!bracketed || std::isnan(fb)) return 0;
  if (std::fabs(fb) < 1e-06) return b;
  for (int i = 0; i < STEPS; ++i) {
    // False position: x is where the straight line through the two bracket ends crosses zero.
    x = a - (b - a) * fa / (fb - fa);
    f = lambda_f(k, p, t, x);
    if (std::fabs(f) < 1e-06) break;
    // x replaces the end whose value has its sign.
    bool replaces_a = (f >= 0) == (fa >= 0);
    double end = replaces_a ? a : b;
    if (std::fabs(x - end) < 1e-06) break;
    if (replaces_a) {
      a = x;
      fa = f;
    } else {
      b = x;
      fb = f;
    }
  }
  return x;
}

// Derives both values from the current plant's subtree sequence and leaf shares. The flag makes
// later calls return at once until kel965 clears it.
int epsilon_lambda(KelContext *ctx) {
  KelTree *t = ctx->tree;
  KelTrov *v = nullptr;
  int rc = kel198(t, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  if (v->overview_flags & KEL_TROV_EPSILON_LAMBDA) return 0;
  int32_t m = 0;
  rc = kel962(ctx, nullptr, &m);
  if (rc != 0) return DSUP_TRACE(rc);
  void *cap = nullptr;
  rc = kel183(t, KEL_SLOT_SEQUENCE, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return DSUP_RAISE(388);  // no sequence: no subtree with leaves
  int32_t count = 0;
  int32_t *sizes = nullptr;
  double *train = nullptr, *valid = nullptr;
  KelSubtreeSequenceBuilder *builder = nullptr;
  rc = kel588(static_cast<KelSubtreeSequence *>(cap), &count, &sizes, &train, nullptr, &valid, nullptr, &builder);
  if (rc != 0) return DSUP_TRACE(rc);
  if (m <= 0) return DSUP_RAISE(388);
  // One block holds m doubles followed by m integers; with the doubles first, both parts are
  // aligned.
  int64_t bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(m) * (sizeof(int32_t) + sizeof(double))));
  void *work = dsup_alloc(bytes);
  if (work == nullptr) return DSUP_NOMEM(bytes);
  auto *p = static_cast<double *>(work);
  auto *ids = reinterpret_cast<int32_t *>(p + m);
  int32_t k = 0;
  rc = kel885(builder, m, &k, ids);
  if (rc == 0 && k <= 0) rc = DSUP_RAISE(388);
  for (int32_t i = 0; rc == 0 && i < k && i < m; ++i) {
    KelNgen *x = nullptr;
    rc = kel_tgen_node(t, ids[i], -1, nullptr, &x);
    if (rc == 0) p[i] = x->node_share;
  }
  if (rc != 0) {
    dsup_free(work);
    return DSUP_TRACE(rc);
  }
  if (k > m) k = m;
  int32_t e = -1;
  double q = -DBL_MAX;
  for (int32_t i = 0; i < count; ++i) {
    if (sizes[i] == k) e = i;
    if (valid[i] > q) q = valid[i];
  }
  q *= 1.0000000000004547;
  double x = 1.0;  // lambda 1 and epsilon 0: no margin
  bool solved = false;
  if (q > 0 && e >= 0 && valid[e] > train[e]) {
    // With valid 30, train 20 and q 50 the target is 0.1. Two leaves of share 0.5 then give lambda
    // 0.1 / 0.9 / 2 = 0.0556 and epsilon 0.0556 * 2 * 50 = 5.56.
    double target = (valid[e] - train[e]) / (2.0 * q);
    if (!(target > 0.9999)) {
      x = solve_lambda(k, p, target);
      solved = true;
    }
  }
  dsup_free(work);
  if (solved) {
    v->epsilon = x * 2.0 * q;
    v->lambda = x;
    // A lambda of 0 means no root was found; without the flag the next call tries again.
    if (x > 0) v->overview_flags |= KEL_TROV_EPSILON_LAMBDA;
  } else {
    v->epsilon = 0;
    v->lambda = 1.0;
    v->overview_flags |= KEL_TROV_EPSILON_LAMBDA;
  }
  return 0;
}

}  // namespace

int kel961(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t old = g->current_plant;
  if (old > 0) {
    rc = kel559(ctx, 0);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  rc = epsilon_lambda(ctx);
  if (old > 0) {
    // The former plant is restored even when the computation failed, and the earlier error takes
    // precedence over one from the restore.
    int back = kel559(ctx, old);
    if (rc == 0) rc = back;
  }
  return KEL_PASS(rc);
}
