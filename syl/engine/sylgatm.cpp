// Training of a gatm model (model kind 6): an additive model of one tree per input on the logit (or,
// for an interval response, the identity) scale, around the model's average.  A first training
// starts the model (the average from the response at the root of plant 0), then grows one tree per
// input, each on an input no earlier tree uses, and refits the trees in turn for up to five rounds:
// each input's tree is regrown on a scratch plant against the model without it, and the scratch
// tree takes its place.  The input of each tree is kept in the model variable map.
//
// Every pass over a gatm tree sees the working case of the observation (syl_rday_gatm_case): the
// response's Newton step from the model without the trees in training, weighted by the binomial
// variance, so that a tree's leaf values are its additive part of the model.
#define DSUP_MODULE "sylrday"
#include "syl/engine/sylgatm.h"

#include <bit>
#include <cmath>

#include "dsup/dsup.h"
#include "kel/assess/kelfit.h"
#include "kel/assess/kelv2p.h"
#include "kel/grow/kelregn.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltnod.h"

namespace {

constexpr uint64_t kPseudoNominal = 0x4000000;  // the context's model flags: the response is a class
constexpr int32_t kResponseRole = 6;
constexpr int32_t kRareStop = 115;
constexpr double kRareShare = 1e-5;
constexpr double kSmallestVariance = 1e-6;  // of either class probability in a working weight
constexpr int32_t kRounds = 5;
constexpr int32_t kSseStatistic = 23;
constexpr int32_t kNodeStatsRequest = 1, kGatmStartRequest = 2, kSearchRequest = 10;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

bool generic(const KelContext *ctx) { return (ctx->run_flags & KEL_RUN_GENERIC) != 0; }

bool missing(double x) { return std::isnan(x) || vek_is_missing_bits(std::bit_cast<uint64_t>(x)); }

// The residual sum of squares of a plant's tree, kept in its overview's spare double (which holds
// the largest double until a gatm training writes it).
double &residual_ss(KelTrov *ov) { return ov->overview_limit; }

int overview_of(KelContext *ctx, int32_t plant, KelTrov **ov) {
  int rc = kel559(ctx, plant);
  if (rc == 0) rc = kel198(ctx->tree, ov);
  return traced(rc);
}

int root_of(KelContext *ctx, const KelTrov *ov, KelNode **root) {
  void *capsule = nullptr;
  const int rc = kel183(ctx->tree, ov->root_id, &capsule);
  if (rc != 0) return traced(rc == 1 ? -387 : rc);
  *root = static_cast<KelNode *>(capsule);
  return 0;
}

// The model's average: kept for scoring and saved with the model.
void set_average(KelTgen *g, double a) {
  g->initial_value = a;
  g->gatm_parameter = a;
}

// The training fit of the current plant's tree: its residual sum of squares.
int tree_sse(KelContext *ctx, double *sse) {
  int rc = kel738(ctx);
  if (rc == 0) rc = kel821(ctx);
  if (rc == 0) rc = kel825(ctx->fit_stats, kSseStatistic, 0, nullptr, 0, nullptr, 0, nullptr, sse);
  return traced(rc);
}

// The predicted value of a node's interval statistics.
int node_average(KelNode *node, double *a) {
  void *stats = nullptr;
  int rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &stats);
  if (rc != 0) return traced(rc == 1 ? -387 : rc);
  rc = kel339(static_cast<KelIntervalNodeStats *>(stats), nullptr, a, nullptr, nullptr);
  return traced(rc);
}

int node_tasks(KelContext *ctx, KelNode *node, SylNodeTasks **tasks) {
  KelNgen *s = nullptr;
  int rc = kel160(node, &s);
  if (rc != 0) return traced(rc);
  return traced(syl423(ctx, s->node_id, s->plant, node, tasks));
}

// Phase 1: one new tree on an input without one.  *grown false when the root found no split (no
// input is left that splits it).
int grow_new_tree(KelContext *ctx, KelTgen *g, KelModelVariableMap *map, int64_t *passes, bool *grown) {
  *grown = false;
  int32_t plant = -1;
  int rc = kel55a(ctx, &plant);
  if (rc != 0) return traced(rc);
  KelTrov *ov = nullptr;
  KelNode *root = nullptr;
  if ((rc = overview_of(ctx, plant, &ov)) != 0 || (rc = root_of(ctx, ov, &root)) != 0) return rc;
  ov->overview_word = 0;
  if ((rc = SylTaskNodeStackAdd(ctx, g, ov->root_id, plant, nullptr)) != 0) return traced(rc);
  SylNodeTasks *tasks = nullptr;
  if ((rc = node_tasks(ctx, root, &tasks)) != 0) return rc;
  for (int32_t v = 0, tree = 0;;) {
    rc = kelv07(map, v, &v, &tree, nullptr);
    if (rc == 1) break;
    if (rc != 0) return traced(rc);
    if ((rc = syl309(tasks, v)) != 0) return traced(rc);
  }
  ov->overview_flags |= SYL_GATM_IN_TRAINING;
  if ((rc = syl188(ctx, plant, 1, nullptr, passes)) != 0) return traced(rc);
  if ((rc = overview_of(ctx, plant, &ov)) != 0 || (rc = tree_sse(ctx, &residual_ss(ov))) != 0) return rc;
  ov->overview_flags &= ~SYL_GATM_IN_TRAINING;
  void *rule = nullptr;
  if ((rc = kel155(root, KEL_SUB_RULES, 0, &rule)) == 1 || (rc == 0 && rule == nullptr)) return 0;
  if (rc != 0) return traced(rc);
  int32_t input = -1;
  if ((rc = kel103(static_cast<KelRule *>(rule), nullptr, nullptr, &input, nullptr, nullptr, nullptr)) != 0)
    return traced(rc);
  if ((rc = kelv13(map, input, plant)) != 0) return traced(rc);
  ov->plant_variable = input;
  *grown = true;
  return 0;
}

// The scratch plant of the refits: a plant that holds no input's tree (the one an earlier training
// swapped out last, or a tree that found no split), else a new plant.  The plant table is laid out
// once, for the trees wanted, the start tree and one scratch tree: a second training that planted
// yet another would find no room.
int scratch_plant(KelContext *ctx, KelTgen *g, int32_t *scratch) {
  int rc = kel55c(ctx);
  if (rc != 0) return traced(rc);
  *scratch = -1;
  for (int32_t p = 1; p < g->plant_count && *scratch < 0; ++p) {
    KelTrov *ov = nullptr;
    if ((rc = overview_of(ctx, p, &ov)) != 0) break;
    if (ov->plant_variable <= 0 && ov->root_id > 0) *scratch = p;
  }
  const int back = kel55d(ctx);
  if (rc != 0) return rc;
  if (back != 0) return traced(back);
  return *scratch >= 0 ? 0 : traced(kel55a(ctx, scratch));
}

struct Refit {
  int32_t scratch;
  int64_t passes;
};

// Phase 2, one input v with tree T: its tree regrown on the scratch plant against the model without
// T, which then takes T's place (T becomes the scratch plant).
int refit_with_tree_out(KelContext *ctx, KelTgen *g, KelModelVariableMap *map, int32_t round, int32_t v,
                        int32_t tree, Refit *state) {
  KelTrov *old = nullptr;
  int rc = 0;
  const int32_t S = state->scratch;
  KelTrov *ov = nullptr;
  KelNode *root = nullptr;
  if ((rc = overview_of(ctx, S, &ov)) != 0) return rc;
  ov->overview_flags |= SYL_GATM_IN_TRAINING;
  if ((rc = kel535(ctx, ov->root_id, S)) != 0 && rc != 1) return traced(rc);
  if ((rc = overview_of(ctx, S, &ov)) != 0 || (rc = root_of(ctx, ov, &root)) != 0) return rc;
  if ((rc = kel153(root, KEL_SUB_RULES)) != 0 || (rc = kel153(root, KEL_SUB_MODEL)) != 0) return traced(rc);
  // The model's average: moved by the mean Newton step of the model without T.
  if ((rc = SylTaskNodeStackAdd(ctx, g, ov->root_id, S, nullptr)) != 0) return traced(rc);
  SylNodeTasks *tasks = nullptr;
  if ((rc = node_tasks(ctx, root, &tasks)) != 0) return rc;
  if ((rc = syl325(tasks, kNodeStatsRequest, 0, nullptr, -1, -1)) != 0) return traced(rc);
  int64_t first = 0, second = 0;
  if ((rc = syl188(ctx, S, 1, nullptr, &first)) != 0) return traced(rc);
  double a = 0;
  if ((rc = node_average(root, &a)) != 0) return rc;
  set_average(g, g->initial_value + a);
  const bool trace = zbugi("sylgatm") != 0;
  if (trace) xpslog("new ave %g", g->initial_value);
  // The tree of v against the model without T.
  if ((rc = SylTaskNodeStackAdd(ctx, g, ov->root_id, S, nullptr)) != 0) return traced(rc);
  if ((rc = syl325(tasks, kSearchRequest, g->maximum_new_depth, ctx->variable_set, v, -1)) != 0) return traced(rc);
  if ((rc = syl188(ctx, S, 1, nullptr, &second)) != 0) return traced(rc);
  double q = 0;
  if ((rc = overview_of(ctx, S, &ov)) != 0 || (rc = tree_sse(ctx, &q)) != 0) return rc;
  const double o = residual_ss(ov);
  if (trace) {
    xpslog("iteration %i, passes=%li, rss=%g, delta=%g", round, static_cast<long>(second), q, (o - q) / o);
    KelNgen *s = nullptr;
    double leaf = 0;
    if ((rc = kel160(root, &s)) != 0) return traced(rc);
    void *child = nullptr;
    if (s->first_child_id > 0 && kel183(ctx->tree, s->first_child_id, &child) == 0 && child != nullptr &&
        node_average(static_cast<KelNode *>(child), &leaf) == 0) {
      const double p1 = 1.0 / (1.0 + std::exp(-(leaf + g->initial_value)));
      xpslog("avei=%g, p1=%g", leaf, p1);
    }
  }
  residual_ss(ov) = q;
  ov->overview_flags &= ~SYL_GATM_IN_TRAINING;
  ov->plant_variable = v;
  if ((rc = kelv13(map, v, S)) != 0) return traced(rc);
  if ((rc = overview_of(ctx, tree, &old)) != 0) return rc;
  old->plant_variable = -1;
  state->scratch = tree;
  state->passes += first + second;
  return 0;
}

// T leaves the model while its input is refitted, and comes back (as the scratch plant when the
// refit took its place) also when the refit fails.
int refit_tree(KelContext *ctx, KelTgen *g, KelModelVariableMap *map, int32_t round, int32_t v, int32_t tree,
               Refit *state) {
  KelTrov *old = nullptr;
  int rc = overview_of(ctx, tree, &old);
  if (rc != 0) return rc;
  old->overview_flags |= SYL_GATM_IN_TRAINING;
  rc = refit_with_tree_out(ctx, g, map, round, v, tree, state);
  KelTrov *back = nullptr;
  const int found = overview_of(ctx, tree, &back);
  if (found != 0) return rc != 0 ? rc : found;
  back->overview_flags &= ~SYL_GATM_IN_TRAINING;
  return rc;
}

}  // namespace

int syl_rday_gatm_init(KelContext *ctx, KelModelVariableMap *map) {
  int32_t state = 0;
  int rc = kelv04(map, nullptr, nullptr, &state, nullptr);
  if (rc != 0) return traced(rc);
  KelTrov *ov = nullptr;
  KelNode *root = nullptr;
  if ((rc = overview_of(ctx, 0, &ov)) != 0 || (rc = root_of(ctx, ov, &root)) != 0) return rc;
  int32_t records = 0;
  if ((rc = kel154(root, KEL_SUB_TASKS, &records)) != 0) return traced(rc);
  if (records == 1) {
    void *record = nullptr;
    int32_t start = 0;
    if ((rc = kel155(root, KEL_SUB_TASKS, 0, &record)) != 0) return traced(rc);
    SylNodeTasks *tasks = syl_tnod_get_ptr(record);
    if (tasks == nullptr) return DSUP_TRACE(-390);
    if ((rc = syl314(tasks, SYL_KIND_GATM_STATS, &start)) != 0) return traced(rc);
    if (start == SYL_FINISH) {
      ov->overview_word = 1;
      return 0;
    }
  }
  // Both levels of the response must be present in more than a trace.
  int32_t response = -1;
  if ((rc = kel653(ctx->variable_set, kResponseRole, &response)) != 0) return traced(rc);
  int32_t level = 0;
  if ((rc = kel668(ctx->variable_set, response, &level)) != 0) return traced(rc);
  void *table = nullptr;
  if (level == 0 && (rc = kel647(ctx->variable_set, response, &table)) < 0) return traced(rc);
  const bool classes = level == 0 && rc == 0 && table != nullptr;
  double B = 0, C = 0;
  if (classes) {
    // The levels' weighted frequencies (a FREQ variable counts).
    int32_t levels = 0;
    double *weights = nullptr;
    if ((rc = kel607(static_cast<KelLevelTable *>(table), nullptr, &levels, nullptr, &weights, nullptr)) != 0)
      return traced(rc);
    B = levels >= 1 ? weights[0] : 0;
    C = levels >= 2 ? weights[1] : 0;
    if (B + C <= kRareShare || B / (B + C) < kRareShare || C / (B + C) < kRareShare) {
      xpmlog(600, kRareStop);
      return kRareStop;
    }
  }
  ov->overview_word = 1;
  if ((rc = kelv12(map, 0)) != 0) return traced(rc);
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return traced(rc);
  int32_t request = kGatmStartRequest;
  if (classes) {
    // The start value of a class response, the log-odds of its second level, comes from the
    // response's level weights: the root's statistics are those of the pseudo target, which the
    // response's class statistics cannot fill.  The root gets the pseudo target's statistics of the
    // working case at the start value instead.
    const double p1 = C / (B + C);
    if (!(p1 <= 0.99999 && p1 >= 1e-06)) return DSUP_RAISE(387);
    set_average(g, std::log(p1 / (1.0 - p1)));
    if (zbugi("sylgatm")) xpslog("gatm ave=%g, p1=%g", g->initial_value, p1);
    request = kNodeStatsRequest;
  }
  if ((rc = kel746(ctx)) != 0) return traced(rc);
  if ((rc = syl_rday_train_bind(ctx, request, -1)) != 0 && rc != 1) return traced(rc);
  rc = syl188(ctx, 0, 1, nullptr, nullptr);
  if (rc != 0 && rc != 1) return traced(rc);
  set_average(g, g->initial_value);
  return 0;
}

int syl_rday_gatm(KelContext *ctx) {
  KelModelVariableMap *map = nullptr;
  int rc = syl425(ctx, &map);
  if (rc != 0) return rc;
  int32_t n = 0, state = 0;
  if ((rc = kelv04(map, &n, nullptr, &state, nullptr)) != 0) return traced(rc);
  if (state < 0) {
    rc = syl_rday_gatm_init(ctx, map);
    if (rc == kRareStop) return DSUP_RAISE(187);
    if (rc != 0) return traced(rc);
  }
  KelTgen *g = nullptr;
  if ((rc = kel746(ctx)) != 0 || (rc = kel550(ctx->tgen, &g)) != 0) return traced(rc);
  const int32_t wanted = g->requested_plant_count;
  int64_t total = 0;
  bool first_training = n < wanted;
  if (n < wanted) {
    int32_t inputs = 0;
    if ((rc = kel662(ctx->variable_set, &inputs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) != 0)
      return traced(rc);
    const int32_t limit = inputs < wanted ? inputs : wanted;
    while (n < limit) {
      int64_t passes = 0;
      bool grown = false;
      if ((rc = grow_new_tree(ctx, g, map, &passes, &grown)) != 0) return rc;
      total += passes;
      if (!grown) break;  // no input left splits a root: no further tree can be grown
      ++n;
    }
  }
  Refit refit{-1, 0};
  if ((rc = scratch_plant(ctx, g, &refit.scratch)) != 0) return rc;
  KelTrov *ov = nullptr;
  if ((rc = overview_of(ctx, refit.scratch, &ov)) != 0) return rc;
  ov->overview_word = 0;
  for (int32_t round = first_training ? 1 : 0; round < kRounds; ++round) {
    for (int32_t v = 0, tree = 0;;) {
      rc = kelv07(map, v, &v, &tree, nullptr);
      if (rc == 1) break;
      if (rc != 0) return traced(rc);
      KelTrov *t = nullptr;
      if ((rc = overview_of(ctx, tree, &t)) != 0) return rc;
      if (t->overview_flags & SYL_GATM_NO_REFIT) continue;
      if ((rc = refit_tree(ctx, g, map, round, v, tree, &refit)) != 0) return rc;
    }
  }
  total += refit.passes;
  if (total != 0 && !generic(ctx)) xpmlog(600, 19, static_cast<long long>(total));
  return 0;
}

int syl_rday_gatm_read(KelContext *ctx) {
  KelModelVariableMap *map = nullptr;
  int rc = syl425(ctx, &map);
  if (rc != 0) return rc;
  if ((rc = kelv02(ctx, map)) != 0 && rc != 1) return traced(rc);
  if ((rc = kelv12(map, 0)) != 0) return traced(rc);
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return traced(rc);
  if (missing(g->gatm_parameter)) return DSUP_RAISE(316);  // a gatm model without its average
  g->initial_value = g->gatm_parameter;
  return 0;
}

int syl_rday_gatm_case(KelContext *ctx, double *values, int32_t target_position, int32_t response_position,
                       int32_t capacity, int32_t *ids, double *weights, double *factor) {
  *factor = 1.0;
  if (target_position < 1 || response_position < 1) return DSUP_RAISE(388);
  const double y = values[response_position - 1];
  if (missing(y)) return 1;
  double F = 0;
  int rc = kel86d(ctx, values, capacity, ids, weights, &F, nullptr);
  if (rc != 0) return traced(rc);
  if (!(ctx->model_flags & kPseudoNominal)) {
    values[target_position - 1] = y - F;
    return 0;
  }
  const double b = 1.0 / (1.0 + std::exp(-F));
  const double a = 1.0 - b;
  if (!(a > kSmallestVariance && b > kSmallestVariance)) {
    *factor = 0;
    return 1;
  }
  const double event = y == 1.0 ? 1.0 : 0.0;
  values[target_position - 1] = (event - b) / (a * b);
  *factor = a * b;
  return 0;
}
