// Forests and bagging: the trees of the model are planted and grown in batches, one series of data
// passes per batch (syl180); each tree may carry a bag-node array, one node id per training
// observation, handed on from batch to batch; and the out-of-bag assessment pass over the training
// data that the finishing runs for these models (SylRdayBagOobEveryNode).
#define DSUP_MODULE "sylrday"
#include <cstring>
#include <initializer_list>

#include "kel/assess/kelgood.h"
#include "kel/data/kelsall.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregt.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylbag.h"
#include "syl/engine/sylengine.h"

namespace {

constexpr uint32_t kBagArraysWanted = 0x1;   // KelTgen::flag_word5
constexpr uint32_t kCostVariables = 0x2000;  // KelTgen::flag_word3: the per-observation cost variables
constexpr int32_t kTreesAtOnce = 77;         // tree parameter: trees grown in one series of passes
constexpr int32_t kNone = KEL_INT_SENTINEL;
constexpr int64_t kKeptBytes = int64_t{128} << 20;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

bool generic(const KelContext *ctx) { return (ctx->run_flags & KEL_RUN_GENERIC) != 0; }

// The overview of plant p (made current).
int overview_of(KelContext *ctx, int32_t p, KelTrov **ov) {
  int rc = kel559(ctx, p);
  if (rc == 0) rc = kel198(ctx->tree, ov);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// The target copy of slot -11, made once before the first forest training.
int copy_target(KelContext *ctx) {
  void *held = nullptr;
  int rc = kel196(ctx->tree, KEL_SLOT_REAL_TARGET, &held);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0 && held != nullptr) return 0;
  void *target = nullptr;
  if ((rc = kel183(ctx->tree, KEL_SLOT_TARGET, &target)) != 0) return traced(rc);
  void *copy = nullptr;
  if ((rc = KelMemCopyCapsule(target, &copy)) != 0) return traced(rc);
  if (!(ctx->model_flags & SYL_MODEL_INTERVAL_TARGET) && (rc = kel474(target)) != 0) {
    dsup_free(copy);
    return traced(rc);
  }
  if ((rc = kel_ctx_store_in_slot(ctx, KEL_SLOT_REAL_TARGET, copy)) != 0) {
    dsup_free(copy);
    return traced(rc);
  }
  return 0;
}

// Pool blocks of the assessment pass, given back on every return.
struct PassArrays {
  KelContext *ctx;
  int32_t *nodes = nullptr;
  double *fractions = nullptr, *branches = nullptr, *extra = nullptr;
  explicit PassArrays(KelContext *c) : ctx(c) {}
  ~PassArrays() {
    for (void *p : {static_cast<void *>(nodes), static_cast<void *>(fractions), static_cast<void *>(branches),
                    static_cast<void *>(extra)})
      syl_rday_give(ctx, p);
  }
};

// The largest leaf count over the planted trees; the current plant is restored.
int largest_leaf_count(KelContext *ctx, const KelTgen *g, int32_t *leaves) {
  *leaves = 0;
  int rc = kel55c(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  for (int32_t p = 0; p < g->plant_count && rc == 0; ++p) {
    KelTrov *ov = nullptr;
    if ((rc = overview_of(ctx, p, &ov)) == 0 && ov->leaf_count > *leaves) *leaves = ov->leaf_count;
  }
  const int back = kel55d(ctx);
  if (rc != 0) return rc;
  return back != 0 ? DSUP_TRACE(back) : 0;
}

int role_position(KelContext *ctx, int32_t role, int32_t *at) {
  int32_t v = 0;
  const int rc = kel653(ctx->variable_set, role, &v);
  if (rc < 0) return DSUP_TRACE(rc);
  *at = rc == 0 && v > 0 ? v - 1 : -1;
  return 0;
}

}  // namespace

int syl_rday_trees_at_once(KelContext *ctx, int32_t *out) {
  double value = 0;
  const int rc = kel439(ctx, kTreesAtOnce, &value);
  if (rc != 0) return traced(rc);
  *out = value >= 1 && value < 2147483647.0 ? static_cast<int32_t>(value) : 1;
  return 0;
}

int syl_rday_bag_obs2_init(KelContext *ctx, int32_t previous_first, int32_t first, int32_t count) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (!(g->flag_word5 & kBagArraysWanted)) return 0;
  for (int32_t i = 0; i < count; ++i) {
    KelTrov *ov = nullptr;
    if ((rc = overview_of(ctx, first + i, &ov)) != 0) return rc;
    if (ov->overview_array_a != nullptr) continue;
    void *array = nullptr;
    if (previous_first != kNone && previous_first + i < g->plant_count && previous_first + i != first + i) {
      KelTrov *before = nullptr;
      if ((rc = overview_of(ctx, previous_first + i, &before)) != 0) return rc;
      array = before->overview_array_a;
      before->overview_array_a = nullptr;
      if ((rc = overview_of(ctx, first + i, &ov)) != 0) {
        dsup_free(array);
        return rc;
      }
    }
    const int64_t n = ctx->observation_count;
    if (array == nullptr) {
      if (n <= 0) return DSUP_RAISE(388);
      const int64_t bytes = static_cast<int64_t>(kel731(4ULL * static_cast<uint64_t>(n)));
      if ((array = dsup_alloc(bytes)) == nullptr) return DSUP_NOMEM(bytes);
    }
    ov->overview_array_a = array;
    auto *ids = static_cast<int32_t *>(array);
    for (int64_t k = 0; k < n; ++k) ids[k] = ov->root_id;
  }
  return 0;
}

int syl_rday_bag_obs2_finish(KelContext *ctx, int32_t first, int32_t count) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (!(g->flag_word5 & kBagArraysWanted)) return 0;
  // The overviews of the trees are fetched (the current plant restored).  Whether a tree still
  // holds an array is not asked: a batch left uncounted may have handed its arrays on.
  if ((rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
  for (int32_t p = first < 0 ? 0 : first; p < first + count && p < g->plant_count && rc == 0; ++p) {
    KelTrov *ov = nullptr;
    rc = overview_of(ctx, p, &ov);
  }
  const int back = kel55d(ctx);
  if (rc != 0) return rc;
  return back != 0 ? DSUP_TRACE(back) : 0;
}

namespace {

// The trees whose bag frequencies the sampler keeps while a batch grows (every pass draws the
// same ones): the batch and the trees after it when they fit in kKeptBytes, else the batch alone.
int keep_bags(KelForestSampler *sampler, int32_t first, int32_t count, int32_t wanted) {
  if (sampler == nullptr) return 0;
  if (kel_sall_kept_bytes(sampler, wanted - first) <= kKeptBytes) count = wanted - first;
  const int rc = KelSallKeepTrees(sampler, first, count);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

}  // namespace

int syl180(KelContext *ctx) {
  KelForestSampler *sampler = nullptr;
  int rc = KelSallAllocAndInitIfNeeded(ctx, &sampler);
  if (rc != 0 && rc != 1) return traced(rc);
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  const int32_t wanted = g->requested_plant_count;
  if (wanted < 1) return DSUP_RAISE(292);
  if ((rc = KelTreeAllocPlants(ctx, wanted, g->model_kind)) != 0) return traced(rc);
  if ((rc = copy_target(ctx)) != 0) return rc;
  int32_t at_once = 1;
  if ((rc = syl_rday_trees_at_once(ctx, &at_once)) != 0) return rc;
  int32_t previous = kNone, trained = 0;
  int64_t passes = 0;
  for (int32_t J = 0; J < wanted;) {
    const int32_t n = at_once < wanted - J ? at_once : wanted - J;
    for (int32_t p = J; p < J + n; ++p) {
      if (p >= g->plant_count) {
        int32_t planted = 0;
        if ((rc = kel55a(ctx, &planted)) != 0) return traced(rc);
      }
      KelTrov *ov = nullptr;
      if ((rc = overview_of(ctx, p, &ov)) != 0) return rc;
      if ((rc = SylTaskNodeStackAdd(ctx, g, ov->root_id, p, nullptr)) != 0) return traced(rc);
    }
    if ((rc = syl_rday_bag_obs2_init(ctx, previous, J, n)) != 0) return rc;
    if ((rc = keep_bags(sampler, J, n, wanted)) != 0) return rc;
    rc = syl188(ctx, J, n, nullptr, &passes);
    if (rc == 0) trained += n;
    else if (rc != 1) return traced(rc);
    // A batch whose passes grew nothing is not counted; the next batch starts after it (starting
    // at the same tree again would repeat it for ever).
    previous = J;
    J += n;
  }
  // Frequencies kept for every tree serve the out-of-bag passes after training as well; those of
  // the last batch alone are let go.
  if (sampler != nullptr && kel_sall_kept_bytes(sampler, wanted) > kKeptBytes &&
      (rc = KelSallKeepTrees(sampler, 0, 0)) != 0)
    return traced(rc);
  if ((rc = KelGoodRss(ctx, 1)) != 0) return traced(rc);
  if ((rc = syl_rday_bag_obs2_finish(ctx, trained - at_once, at_once)) != 0) return rc;
  if (passes != 0 && !generic(ctx)) xpmlog(600, 19, static_cast<long long>(passes));
  return traced(syl583(ctx));
}

int SylRdayBagOobEveryNode(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t target = -1, frequency = -1;
  if ((rc = role_position(ctx, 2, &target)) != 0 || (rc = role_position(ctx, 4, &frequency)) != 0) return rc;
  if (target < 0) return DSUP_RAISE(388);
  int32_t classes = 0;
  if ((rc = kel661(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, &classes, nullptr, nullptr)) != 0)
    return DSUP_TRACE(rc);
  void *descriptor = nullptr;
  double *decisions = nullptr;
  if (classes == 0) {
    if ((rc = kel183(ctx->tree, KEL_SLOT_TARGET, &descriptor)) != 0) return traced(rc);
    if ((rc = kel365(static_cast<KelIntervalTarget *>(descriptor), nullptr, nullptr, nullptr, &decisions)) != 0)
      return DSUP_TRACE(rc);
  }
  void *held = nullptr;
  if (kel196(ctx->tree, KEL_SLOT_SAMPLER, &held) != 0 || held == nullptr) return DSUP_RAISE(387);
  KelForestSampler *sampler = kel_sall_get_ptr(held);
  if (sampler == nullptr) return DSUP_RAISE(387);
  int32_t leaves = 0;
  if ((rc = largest_leaf_count(ctx, g, &leaves)) != 0) return rc;
  if (leaves < 1) return DSUP_RAISE(388);
  int32_t V = g->widest_node_count > 0 ? g->widest_node_count : g->maximum_branches;
  if (g->largest_rule_branches > V) V = g->largest_rule_branches;
  if (V < 1) return DSUP_RAISE(388);
  // The per-observation values the assessment copies: the cost variables.
  const auto *copied = (g->flag_word3 & kCostVariables) ? static_cast<const int32_t *>(g->cost_buffer) : nullptr;
  const int32_t copies = copied != nullptr ? g->constant_cost_count : 0;
  bool any_copied = false;
  for (int32_t i = 0; i < copies; ++i) any_copied = any_copied || copied[i] > 0;
  if (ctx->pass_pool == nullptr) {
    double pool = 0, task = 0;
    if ((rc = syl_rday_make_pool(ctx, &pool, &task)) != 0) return traced(rc);
  }
  PassArrays a(ctx);
  if ((a.nodes = static_cast<int32_t *>(syl_rday_take(ctx, 4 * static_cast<int64_t>(leaves)))) == nullptr ||
      (a.fractions = static_cast<double *>(syl_rday_take(ctx, 8 * static_cast<int64_t>(leaves)))) == nullptr ||
      (a.branches = static_cast<double *>(syl_rday_take(ctx, 8 * static_cast<int64_t>(V)))) == nullptr)
    return -374;
  if (any_copied) {
    if ((a.extra = static_cast<double *>(syl_rday_take(ctx, 8 * static_cast<int64_t>(copies)))) == nullptr)
      return -374;
    for (int32_t i = 0; i < copies; ++i) a.extra[i] = dsup_missing();
  }
  if ((rc = KEL_GOOD_VALID_BEGIN(ctx, classes, 0)) != 0) return traced(rc);
  auto *input = static_cast<SylTrainInput *>(ctx->train_input);
  if (input == nullptr) return DSUP_RAISE(342);
  if ((rc = syl167(ctx, input)) != 0) return traced(rc);
  int64_t block_size = 0;
  int32_t values = 0;
  if ((rc = syl162(input, nullptr, nullptr, nullptr, &block_size, &values)) != 0) return traced(rc);
  int64_t id = 0;
  for (;;) {
    double *block = nullptr;
    int64_t count = 0;
    rc = syl165(ctx, input, &block, block_size, &count);
    if (rc == 1 || (rc == 0 && count == 0)) break;
    if (rc != 0) return traced(rc);
    for (int64_t k = 0; k < count; ++k, ++id) {
      const double *v = block + k * values;
      for (int32_t i = 0; i < copies && a.extra != nullptr; ++i)
        if (copied[i] > 0) a.extra[i] = v[copied[i] - 1];
      rc = KEL_GOOD_VALID_ACCUM(ctx, descriptor, classes, target, frequency, -1, v, decisions, id, sampler, a.nodes,
                                a.fractions, leaves, V, a.branches, a.extra);
      if (rc != 0) return traced(rc);
    }
  }
  rc = KEL_GOOD_VALID_END(ctx);
  if (rc != 0 && rc != 1) return traced(rc);
  return traced(kel278(ctx));
}
