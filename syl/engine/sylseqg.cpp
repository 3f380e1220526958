// The global assessment of the subtree sequence (SEQGLOBAL): every node is judged by the error the
// whole model would make with that node substituted for the part of the model below it, summed
// over the validation rows (or the training rows); the sequence is rebuilt from those sums and the
// subtree picked again, until the model's average squared error stops improving.
#define DSUP_MODULE "sylseqg"
#include <cmath>
#include <cstring>

#include "dsup/vekds.h"
#include "kel/assess/keleval.h"
#include "kel/assess/kelgood.h"
#include "kel/data/keldrow.h"
#include "kel/grow/kelclat.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelctxvb.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelinda.h"
#include "kel/vars/kelqjdb.h"
#include "kel/vars/kelvbuf.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylinds.h"
#include "syl/front/sylfront.h"

namespace {

constexpr uint16_t kWalkTraining = 1, kAdjustedPriors = 2;
constexpr int16_t kGoodnessSlots = 7;  // statistics slots of a node with its loss and weight sums
constexpr double kTinyFrequency = 1.053671212772351e-08;  // sqrt(2^-53)

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

bool ensemble(int32_t kind) { return kind == KEL_KIND_BAGGING || kind == KEL_KIND_FOREST; }

// The work of one call: cleared at the start, its arrays from the procedure pool.
struct Work {
  uint16_t flags = 0;
  int32_t classes = 0;   // 0 for an interval target
  int32_t entries = 0;   // prediction entries: 1, or the class count
  int32_t target = 0;    // index of the target in a value vector
  int32_t frequency = INT32_MIN;
  double weight = 1.0;
  int32_t kind = 0;
  double sum_weight = 0, sse = 0;
  int32_t iterations = 10;
  int32_t event = -1;
  const double *factors = nullptr;  // prior factors of the node predictions (flag kAdjustedPriors)
  double *node = nullptr, *leaf_sum = nullptr, *remainder = nullptr, *model = nullptr;
  double *prefix = nullptr;          // running sums of the observation's sorted leaf predictions
  int32_t leaf_capacity = 0;
  int32_t *leaf_ids = nullptr, *leaf_keys = nullptr;
  double *leaf_weights = nullptr;
  int32_t stack_capacity = 0, top = 0;
  int32_t *stack_ids = nullptr;
  double *stack_weights = nullptr;
  int32_t route_capacity = 0;
  double *route = nullptr;  // the proportions of a node's children

  ~Work() {
    for (void *p : {static_cast<void *>(node), static_cast<void *>(leaf_sum), static_cast<void *>(remainder),
                    static_cast<void *>(model), static_cast<void *>(prefix), static_cast<void *>(leaf_ids),
                    static_cast<void *>(leaf_keys), static_cast<void *>(leaf_weights), static_cast<void *>(stack_ids),
                    static_cast<void *>(stack_weights), static_cast<void *>(route)})
      if (p != nullptr) dsup_free(p);
  }
};

template <typename T>
int take(int64_t n, T **out) {
  const int64_t bytes = static_cast<int64_t>((sizeof(T) * static_cast<uint64_t>(n < 1 ? 1 : n) + 7) & ~uint64_t{7});
  *out = static_cast<T *>(dsup_alloc(bytes));
  if (*out == nullptr) return DSUP_NOMEM(bytes);
  std::memset(*out, 0, static_cast<size_t>(bytes));
  return 0;
}

// A larger block for a full array: its entries kept, the old block given back.
template <typename T>
int grow(T **p, int32_t used, int32_t capacity) {
  T *bigger = nullptr;
  int rc = take(capacity, &bigger);
  if (rc != 0) return rc;
  if (used > 0) std::memcpy(bigger, *p, sizeof(T) * static_cast<size_t>(used));
  dsup_free(*p);
  *p = bigger;
  return 0;
}

// Pushes a node on the traversal stack; a full stack is given room (twice its size).
int push(Work &w, int32_t id, double weight) {
  if (w.top >= w.stack_capacity) {
    const int32_t capacity = w.stack_capacity * 2;
    int rc = grow(&w.stack_ids, w.top, capacity);
    if (rc == 0) rc = grow(&w.stack_weights, w.top, capacity);
    if (rc != 0) return rc;
    w.stack_capacity = capacity;
  }
  w.stack_ids[w.top] = id;
  w.stack_weights[w.top] = weight;
  ++w.top;
  return 0;
}

int node_of(KelContext *ctx, int32_t id, KelNode **node, KelNgen **x) {
  void *cap = nullptr;
  int rc = kel183(ctx->tree, id, &cap);
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(390);
  *node = static_cast<KelNode *>(cap);
  return traced(kel160(*node, x));
}

// A node's prediction into out (entries values).
int predict(KelContext *ctx, Work &w, KelNode *node, double *out) {
  double total = 0;
  return traced(kel877(ctx->tree, node, w.classes, w.factors, out, &total));
}

// Adds the prediction p at a node for the current observation.
int add_at(KelContext *ctx, Work &w, KelNode *node, const double *v, const double *p) {
  return traced(kel273(ctx, node, v[w.target], w.weight, w.entries, p, static_cast<double>(w.event)));
}

// The squared error of the model's prediction for the observation, weighted by its frequency.
void add_error(Work &w, const double *v) {
  const double y = v[w.target];
  double e = 0;
  if (w.classes == 0) {
    e = (y - w.model[0]) * (y - w.model[0]);
  } else {
    const auto k = static_cast<int32_t>(y);
    for (int32_t i = 0; i < w.entries; ++i) {
      const double d = w.model[i] - (i == k ? 1.0 : 0.0);
      e += d * d;
    }
  }
  w.sse += w.weight * e;
  w.sum_weight += w.weight;
}

// The children an observation reaches at a node, pushed with their weights times the node's
// weight; with the rule check only those held by a flagged rule.
int descend(KelContext *ctx, Work &w, KelNode *node, KelNgen *x, const double *v, bool check_rules, double weight) {
  if (x->child_count <= 0) return 0;
  if (x->child_count > w.route_capacity) {
    int rc = grow(&w.route, 0, x->child_count);
    if (rc != 0) return rc;
    w.route_capacity = x->child_count;
  }
  int32_t children = 0, branch = INT32_MIN;
  int rc = kel157(node, ctx, v, 1, x->child_count, w.route, &children, &branch);
  if (rc != 0 && rc != 1) return traced(rc);
  if (branch >= 1) return push(w, x->first_child_id + branch - 1, weight);
  for (int32_t i = 0; i < children && i < x->child_count; ++i) {
    if (!(w.route[i] > 1e-6)) continue;
    if (check_rules) {
      rc = kel284(node, i);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc != 1) continue;
    }
    if ((rc = push(w, x->first_child_id + i, w.route[i] * weight)) != 0) return rc;
  }
  return 0;
}

// Divides the entries of q by their sum (class targets); an interval prediction stays as it is.
void normalise(const Work &w, double *q) {
  if (w.classes == 0) return;
  double s = 0;
  for (int32_t i = 0; i < w.entries; ++i) s += q[i];
  if (s > 0)
    for (int32_t i = 0; i < w.entries; ++i) q[i] /= s;
}

// Below an option or pruned node N: every node D reached gets P(D)(1 - e) + e R.
int walk_below(KelContext *ctx, Work &w, KelNode *node, KelNgen *x, const double *v, double share) {
  const int32_t base = w.top;
  int rc = descend(ctx, w, node, x, v, true, 1.0);
  while (rc == 0 && w.top > base) {
    --w.top;
    KelNode *d = nullptr;
    KelNgen *dx = nullptr;
    if ((rc = node_of(ctx, w.stack_ids[w.top], &d, &dx)) != 0) break;
    if ((rc = predict(ctx, w, d, w.node)) != 0) break;
    for (int32_t i = 0; i < w.entries; ++i) w.node[i] = w.node[i] * (1 - share) + share * w.remainder[i];
    if ((rc = add_at(ctx, w, d, v, w.node)) != 0) break;
    rc = descend(ctx, w, d, dx, v, false, 1.0);
  }
  w.top = base;
  return rc;
}

// Sorts the keys ascending by a gapped insertion sort, moving ids and weights with them.
void sort_keys(int32_t n, int32_t *keys, int32_t *ids, double *weights) {
  if (n <= 1) return;
  const auto passes = static_cast<int32_t>(std::log(static_cast<double>(n)) * 1.442695022 + 1e-05);
  int32_t gap = n;
  for (int32_t p = 0; p < passes; ++p) {
    gap /= 2;
    if (gap < 1) gap = 1;
    for (int32_t i = gap; i < n; ++i) {
      const int32_t k = keys[i], id = ids != nullptr ? ids[i] : 0;
      const double wt = weights != nullptr ? weights[i] : 0;
      int32_t j = i;
      for (; j >= gap && keys[j - gap] > k; j -= gap) {
        keys[j] = keys[j - gap];
        if (ids != nullptr) ids[j] = ids[j - gap];
        if (weights != nullptr) weights[j] = weights[j - gap];
      }
      keys[j] = k;
      if (ids != nullptr) ids[j] = id;
      if (weights != nullptr) weights[j] = wt;
    }
  }
}

// The first position whose key is at least key (count when none).
int32_t lower_bound(const int32_t *keys, int32_t count, int32_t key) {
  int32_t lo = 0, hi = count;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (keys[mid] < key) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The class-target settings of one observation: the prior factors and the event level.
int class_settings(KelContext *ctx, KelTgen *g, Work &w) {
  w.event = -1;
  w.factors = nullptr;
  if (w.classes == 0 || (!(w.flags & kAdjustedPriors) && g->assessment_measure != 1)) return 0;
  void *cap = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_TARGET, &cap);
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(387);
  auto *ct = static_cast<KelClassTarget *>(cap);
  if (w.flags & kAdjustedPriors) {
    double *factors = nullptr;
    if ((rc = kel506(ct, nullptr, nullptr, nullptr, &factors, nullptr, nullptr)) < 0) return DSUP_TRACE(rc);
    w.factors = rc == 0 ? factors : nullptr;
  }
  if (g->assessment_measure == 1) {
    rc = kel503(ct, &w.event);
    if (rc == 1) return DSUP_RAISE(387);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

// One observation of a single tree (option trees included).
int observe_tree(KelContext *ctx, KelTgen *g, Work &w, const double *v) {
  int32_t n = 0;
  int rc = kel878(ctx, v, 0, nullptr, w.leaf_capacity, w.leaf_ids, w.leaf_weights, &n);
  if (rc != 0) return traced(rc);
  double *a = nullptr, *b = nullptr, *c = nullptr;
  if ((rc = kel879(ctx, v, n, w.leaf_ids, w.leaf_weights, &a, &b, &c)) != 0) return traced(rc);
  const double *chosen = w.classes == 0 || (w.flags & kAdjustedPriors) || b == nullptr ? a : b;
  if (chosen == nullptr) return DSUP_RAISE(390);
  std::memcpy(w.model, chosen, sizeof(double) * static_cast<size_t>(w.entries));
  add_error(w, v);
  if ((rc = class_settings(ctx, g, w)) != 0) return rc;
  // The leaves by their walk numbers: the leaves below a node are one run of them.
  for (int32_t j = 0; j < n; ++j) {
    KelNode *leaf = nullptr;
    KelNgen *lx = nullptr;
    if ((rc = node_of(ctx, w.leaf_ids[j], &leaf, &lx)) != 0) return rc;
    w.leaf_keys[j] = lx->walk_number;
  }
  sort_keys(n, w.leaf_keys, w.leaf_ids, w.leaf_weights);
  // Running sums: prefix row j holds the weighted predictions of leaves 0..j-1 and, last, their
  // weight, so that the sum over any run is one difference.
  const int32_t stride = w.entries + 1;
  std::memset(w.prefix, 0, sizeof(double) * static_cast<size_t>(stride));
  for (int32_t j = 0; j < n; ++j) {
    KelNode *leaf = nullptr;
    KelNgen *lx = nullptr;
    if ((rc = node_of(ctx, w.leaf_ids[j], &leaf, &lx)) != 0) return rc;
    if ((rc = predict(ctx, w, leaf, w.node)) != 0) return rc;
    const double *from = w.prefix + static_cast<ptrdiff_t>(j) * stride;
    double *to = w.prefix + static_cast<ptrdiff_t>(j + 1) * stride;
    for (int32_t i = 0; i < w.entries; ++i) to[i] = from[i] + w.leaf_weights[j] * w.node[i];
    to[w.entries] = from[w.entries] + w.leaf_weights[j];
  }
  KelTrov *ov = nullptr;
  if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
  w.top = 0;
  if ((rc = push(w, ov->root_id, 1.0)) != 0) return rc;
  while (w.top > 0) {
    --w.top;
    const int32_t id = w.stack_ids[w.top];
    const double weight = w.stack_weights[w.top];
    KelNode *node = nullptr;
    KelNgen *x = nullptr;
    if ((rc = node_of(ctx, id, &node, &x)) != 0) return rc;
    const bool pruned = (x->ngen_flags & KEL_NGEN_PRUNED) != 0;
    double W = 0;
    if (x->child_count <= 0 || pruned) {
      if ((rc = add_at(ctx, w, node, v, w.model)) != 0) return rc;
    } else {
      // The run of leaves below the node, and the prediction with the node in their place.
      const int32_t first = lower_bound(w.leaf_keys, n, x->walk_number);
      const int32_t last = lower_bound(w.leaf_keys, n, x->walk_last + 1);
      const double *lo = w.prefix + static_cast<ptrdiff_t>(first) * stride;
      const double *hi = w.prefix + static_cast<ptrdiff_t>(last) * stride;
      W = hi[w.entries] - lo[w.entries];
      for (int32_t i = 0; i < w.entries; ++i) w.leaf_sum[i] = hi[i] - lo[i];
      if ((rc = predict(ctx, w, node, w.node)) != 0) return rc;
      for (int32_t i = 0; i < w.entries; ++i) w.node[i] = w.node[i] * W + w.model[i] - w.leaf_sum[i];
      normalise(w, w.node);
      if ((rc = add_at(ctx, w, node, v, w.node)) != 0) return rc;
    }
    if (x->child_count <= 0) continue;
    int32_t options = 0, shown = 0;
    if (!pruned && (rc = kel159(node, &options, &shown)) != 0) return traced(rc);
    if (pruned || options > shown) {
      double share = 0;
      if (pruned) {
        if ((rc = predict(ctx, w, node, w.node)) != 0) return rc;
        for (int32_t i = 0; i < w.entries; ++i) w.remainder[i] = w.model[i] - weight * w.node[i];
        share = 1 - weight;
      } else {
        for (int32_t i = 0; i < w.entries; ++i) w.remainder[i] = w.model[i] - w.leaf_sum[i];
        share = 1 - W;
      }
      // The remainder is the rest of the model as a prediction of its own: divided by its share
      // of the model (for class targets the sum of its entries).
      double s = share;
      if (w.classes > 0) {
        s = 0;
        for (int32_t i = 0; i < w.entries; ++i) s += w.remainder[i];
      }
      for (int32_t i = 0; i < w.entries; ++i) w.remainder[i] = s > 1e-6 ? w.remainder[i] / s : 0;
      if ((rc = walk_below(ctx, w, node, x, v, share)) != 0) return rc;
    } else if ((rc = descend(ctx, w, node, x, v, false, weight)) != 0) {
      return rc;
    }
  }
  return 0;
}

// One observation of a forest or bagged model: each plant's nodes get s P(N) + (model - s tree).
int observe_ensemble(KelContext *ctx, KelTgen *g, Work &w, const double *v) {
  double *a = nullptr, *b = nullptr, *c = nullptr;
  int rc = kel86a(ctx, v, w.leaf_capacity, w.leaf_ids, w.leaf_weights, &a, &b, &c);
  if (rc != 0) return traced(rc);
  const double *chosen = w.classes == 0 || (w.flags & kAdjustedPriors) || b == nullptr ? a : b;
  if (chosen == nullptr) return DSUP_RAISE(390);
  std::memcpy(w.model, chosen, sizeof(double) * static_cast<size_t>(w.entries));
  add_error(w, v);
  const int32_t plants = g->plant_count;
  if (plants <= 0) return 0;
  const double s = 1.0 / plants;
  for (int32_t t = 0; t < plants; ++t) {
    if ((rc = kel559(ctx, t)) != 0) return DSUP_TRACE(rc);
    if (t == 0 && (rc = class_settings(ctx, g, w)) != 0) return rc;
    KelTrov *ov = nullptr;
    if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
    int32_t n = 0;
    if ((rc = kel878(ctx, v, 0, nullptr, w.leaf_capacity, w.leaf_ids, w.leaf_weights, &n)) != 0) return traced(rc);
    if ((rc = kel879(ctx, v, n, w.leaf_ids, w.leaf_weights, &a, &b, &c)) != 0) return traced(rc);
    const double *tree = w.classes == 0 || (w.flags & kAdjustedPriors) || b == nullptr ? a : b;
    if (tree == nullptr) return DSUP_RAISE(390);
    for (int32_t i = 0; i < w.entries; ++i) w.remainder[i] = w.model[i] - s * tree[i];
    w.top = 0;
    if ((rc = push(w, ov->root_id, 1.0)) != 0) return rc;
    while (w.top > 0) {
      --w.top;
      const double weight = w.stack_weights[w.top];
      KelNode *node = nullptr;
      KelNgen *x = nullptr;
      if ((rc = node_of(ctx, w.stack_ids[w.top], &node, &x)) != 0) return rc;
      if ((rc = predict(ctx, w, node, w.node)) != 0) return rc;
      for (int32_t i = 0; i < w.entries; ++i) w.node[i] = s * w.node[i] + w.remainder[i];
      if ((rc = add_at(ctx, w, node, v, w.node)) != 0) return rc;
      if ((rc = descend(ctx, w, node, x, v, false, weight)) != 0) return rc;
    }
  }
  return 0;
}

int observe(KelContext *ctx, KelTgen *g, Work &w, const double *v) {
  if (wzmis(v[w.target])) return 0;
  w.weight = w.frequency != INT32_MIN ? v[w.frequency] : 1.0;
  // A row without weight adds nothing: neither to the error nor to the nodes' losses.
  if (wzmis(w.weight) || !(w.weight > 0)) return 0;
  return ensemble(w.kind) ? observe_ensemble(ctx, g, w, v) : observe_tree(ctx, g, w, v);
}

int walk_training(KelContext *ctx, KelTgen *g, Work &w) {
  auto *input = static_cast<SylTrainInput *>(ctx->train_input);
  if (input == nullptr) return DSUP_RAISE(342);
  return syl_inds_each_observation(ctx, input, [&](int64_t, const double *v) { return observe(ctx, g, w, v); });
}

int walk_validation_rows(KelContext *ctx, KelTgen *g, Work &w);

// The validation rows walked; the table is closed and its mapping released afterwards, as the
// validation pass of the library leaves them (which maps the table anew each time).
int walk_validation(KelContext *ctx, KelTgen *g, Work &w) {
  int rc = walk_validation_rows(ctx, g, w);
  kel755(ctx->validation_values);
  ctx->validation_values = nullptr;
  ctx->validation_get_list = nullptr;
  const int closed = kel_close_table(&ctx->validation_table, false);
  if (rc == 0 && closed != 0) rc = DSUP_TRACE(closed);
  return rc;
}

int walk_validation_rows(KelContext *ctx, KelTgen *g, Work &w) {
  int rc = 0;
  if (ctx->validation_get_list == nullptr) {
    if (ctx->validation_table == nullptr) {
      char libref[8];
      std::memset(libref, ' ', sizeof libref);
      const int16_t n = ctx->validation_libref.length;
      std::memcpy(libref, ctx->validation_libref.text, static_cast<size_t>(n < 8 ? (n < 0 ? 0 : n) : 8));
      char member[34];
      std::memcpy(member, &ctx->validation_member.length, 2);
      std::memcpy(member + 2, ctx->validation_member.text, 32);
      int status = 0;
      if ((rc = kel893(ctx, libref, member, &ctx->validation_table, &status)) != 0) return traced(rc);
      if (status < 0) return DSUP_HOSTFAIL(status);
      if (ctx->validation_table == nullptr) return DSUP_RAISE(298);
    }
    if ((rc = kel894(ctx, 5, 0, ctx->validation_table, &ctx->validation_get_list, &ctx->validation_values)) != 0)
      return DSUP_TRACE(rc);
  }
  VekReadRequest req;
  if ((rc = kel_drow_point(&req, ctx->validation_table)) != 0) return DSUP_TRACE(rc);
  // The validation pass makes and frees no level table: the lookups go through memos.
  const KelVbufPass memos(ctx->validation_values, ctx->variable_set);
  for (int more = kel_drow_next(&req); more == 0; more = kel_drow_next(&req)) {
    if ((rc = kel_drow_move(ctx->validation_get_list)) != 0) return DSUP_TRACE(rc);
    double *v = nullptr;
    rc = kel632(ctx->validation_values, ctx, w.target + 1, nullptr, &v);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0 || v == nullptr) continue;
    if (w.frequency != INT32_MIN && (wzmis(v[w.frequency]) || !(v[w.frequency] > kTinyFrequency))) continue;
    if ((rc = observe(ctx, g, w, v)) != 0) return rc;
  }
  return 0;
}

int set_up(KelContext *ctx, KelTgen *g, Work &w) {
  int32_t position = 0;
  int rc = kel653(ctx->variable_set, 2, &position);
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(388);
  w.target = position - 1;
  rc = kel653(ctx->variable_set, 4, &position);
  if (rc < 0) return DSUP_TRACE(rc);
  w.frequency = rc == 1 ? INT32_MIN : position - 1;
  if (ctx->model_flags & SYL_MODEL_INTERVAL_TARGET) {
    w.classes = 0;
    w.entries = 1;
  } else {
    int32_t levels = 0;
    if ((rc = kel661(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, &levels, nullptr, nullptr)) != 0)
      return traced(rc);
    if (levels < 1) return DSUP_RAISE(388);
    w.classes = w.entries = levels;
  }
  if ((rc = take(w.entries, &w.node)) != 0 || (rc = take(w.entries, &w.remainder)) != 0 ||
      (rc = take(w.entries, &w.model)) != 0 || (rc = take(w.entries, &w.leaf_sum)) != 0)
    return rc;
  const SylRunExtension *x = syl_run_extension(ctx);
  w.iterations = x != nullptr && x->seqglobal_iterations >= 1 ? x->seqglobal_iterations : 10;
  w.kind = g->model_kind;
  KelTrov *ov = nullptr;
  if (!ensemble(w.kind)) {
    if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
    w.leaf_capacity = ov->leaf_count;
  } else {
    const int32_t current = g->current_plant;
    for (int32_t p = 0; p < g->plant_count; ++p) {
      if ((rc = kel559(ctx, p)) != 0 || (rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
      if (ov->leaf_count > w.leaf_capacity) w.leaf_capacity = ov->leaf_count;
    }
    if ((rc = kel559(ctx, current)) != 0) return DSUP_TRACE(rc);
  }
  if (w.leaf_capacity < 1) return DSUP_RAISE(388);
  if ((rc = take(w.leaf_capacity, &w.leaf_ids)) != 0 || (rc = take(w.leaf_capacity, &w.leaf_weights)) != 0 ||
      (rc = take(w.leaf_capacity, &w.leaf_keys)) != 0 ||
      (rc = take(static_cast<int64_t>(w.leaf_capacity + 1) * (w.entries + 1), &w.prefix)) != 0)
    return rc;
  // Depth and branches bound a depth-first walk; the stack grows when a wider tree needs more.
  w.stack_capacity = g->maximum_depth + g->maximum_branches + 1;
  if (w.stack_capacity < 1) return DSUP_RAISE(388);
  if ((rc = take(w.stack_capacity, &w.stack_ids)) != 0 || (rc = take(w.stack_capacity, &w.stack_weights)) != 0)
    return rc;
  if (ctx->validation_member.length <= 0 || (g->flag_word1 & KEL_F1_SEQWITHTRAIN)) w.flags |= kWalkTraining;
  if (w.classes > 0 && (g->flag_word1 & KEL_F1_SEQ_PRIORS)) {
    void *cap = nullptr;
    uint32_t bits = 0;
    rc = kel183(ctx->tree, KEL_SLOT_TARGET, &cap);
    if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(387);
    if ((rc = kel501(static_cast<KelClassTarget *>(cap), &bits)) != 0) return DSUP_TRACE(rc);
    if ((bits & 0x9) && (bits & 0x20)) w.flags |= kAdjustedPriors;
  }
  // Nodes numbered in walking order: a node's leaves are the walk numbers up to its last leaf's.
  return traced(kel561(ctx->tree));
}

int clear_sums(KelContext *ctx) {
  int32_t id = 0;
  for (;;) {
    void *cap = nullptr;
    int rc = kel187(ctx->tree, id, &id, &cap);
    if (rc == 1) return 0;
    if (rc != 0) return DSUP_TRACE(rc);
    if ((rc = kel274(static_cast<KelNode *>(cap))) != 0) return DSUP_TRACE(rc);
  }
}

int pick(KelContext *ctx, KelTgen *g) {
  const SylRunExtension *x = syl_run_extension(ctx);
  const int32_t leaves = x != nullptr && x->seqglobal_leaves >= 1 ? x->seqglobal_leaves : g->subtree_leaf_count;
  if (leaves >= 1) return traced(kel551(ctx, leaves));
  return traced(KelTgenPickModelBest(ctx));
}

}  // namespace

int syl610(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // The loss and weight sums live in the nodes' goodness record, which only models assessed by
  // them have (option trees, bagging): any other model gets the note and keeps its sequence.
  KelTrov *ov = nullptr;
  KelNode *root = nullptr;
  KelNgen *rx = nullptr;
  if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
  if ((rc = node_of(ctx, ov->root_id, &root, &rx)) != 0) return rc;
  if (rx->stat_slot_count < kGoodnessSlots) {
    xpmlog(600, 29, "SEQGLOBAL");
    return 0;
  }
  Work w;
  if ((rc = set_up(ctx, g, w)) != 0) return rc;
  if ((rc = kel746(ctx)) != 0) return DSUP_TRACE(rc);
  double previous = 0, tolerance = 0;
  for (int32_t i = 0;; ++i) {
    w.sum_weight = 0;
    w.sse = 0;
    if ((rc = clear_sums(ctx)) != 0) return rc;
    rc = (w.flags & kWalkTraining) ? walk_training(ctx, g, w) : walk_validation(ctx, g, w);
    if (rc != 0) return rc;
    if (w.sum_weight == 0) return 0;
    const double ase = w.sse / w.sum_weight;
    xpslog("end iteration %3i, ase=%g%n", i, ase);
    if (i == 0) tolerance = ase / 1000.0;
    else if (previous - ase < tolerance) return 0;
    if ((rc = kel076(ctx)) != 0 && rc != 1) return traced(rc);
    if ((rc = pick(ctx, g)) != 0) return rc;
    if (i + 1 >= w.iterations) return 0;
    previous = ase;
  }
}
