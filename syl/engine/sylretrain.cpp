// Trees brought in without their training statistics (read from a saved model, imported, pasted)
// and the re-training of the TRAIN statement: every leaf gets a node-statistics request and the
// statistics of the whole tree are recomputed from the data in one pass (syl_min_recompute_train_tree
// and, for grouping forests, syl_min_recompute_train_grping); TRAIN is recorded on the edit stack and
// undone when nothing grew (syl582); a saved model just read gets its engine records (syl584).
//
// How much a recomputation does follows the run extension's recompute mode: 2 (a saved model was
// read) recomputes the statistics from the data; any other mode only gives the nodes their task
// records and runs the single-tree step of request 1.
#define DSUP_MODULE "sylmin"
#include <climits>

#include "kel/assess/kelgood.h"
#include "kel/assess/kelv2p.h"
#include "kel/rules/kelnlib.h"
#include "kel/tree/keldo.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylgatm.h"
#include "syl/front/sylfront.h"

namespace {

constexpr int32_t kRecomputeFromData = 2;
constexpr uint32_t kF5MapRefresh = 0x40;  // flag word 5: the model variable map is being refreshed
constexpr uint8_t kMapHasPlant = 1;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

bool generic(const KelContext *ctx) { return (ctx->run_flags & KEL_RUN_GENERIC) != 0; }

int32_t recompute_mode(KelContext *ctx) {
  const SylRunExtension *x = syl_run_extension(ctx);
  return x != nullptr ? x->recompute_mode : 0;
}

// The node list of the run extension set aside while a recomputation trains, and put back after.
struct NodeListAside {
  SylRunExtension *x;
  int32_t count = 0;
  int32_t *list = nullptr;
  explicit NodeListAside(SylRunExtension *ext) : x(ext) {
    if (x == nullptr) return;
    count = x->node_list_count;
    list = x->node_list;
    x->node_list_count = 0;
    x->node_list = nullptr;
  }
  ~NodeListAside() {
    if (x == nullptr) return;
    x->node_list_count = count;
    x->node_list = list;
  }
};

// The plant list of the grouping recomputation, freed on every exit.
struct PlantList {
  int32_t *ids = nullptr;
  ~PlantList() {
    if (ids != nullptr) vmfree_handler(v_global_gcb_anchor->proc_pool, ids, -1, 0);
  }
};

// The selection of a plant widened to the whole tree for a recomputation, and its size kept.
int widen_selection(KelContext *ctx, int32_t *former) {
  *former = 0;
  KelTrov *ov = nullptr;
  int rc = kel198(ctx->tree, &ov);
  if (rc != 0) return DSUP_TRACE(rc);
  if (!(ov->overview_flags & KEL_TROV_SUBTREE_SELECTED) || ov->selected_leaves >= ov->leaf_count) return 0;
  *former = ov->selected_leaves;
  return traced(kel551(ctx, ov->leaf_count));
}

// The statistics of every node of the current plant rebuilt from its leaves, and its goodness.
int node_statistics(KelContext *ctx) {
  int rc = syl283(ctx, -1);
  if (rc != 0) return traced(rc);
  return traced(kel276(ctx, INT32_MIN));
}

}  // namespace

int SylMinPrepLeafStats(KelContext *ctx, int32_t node) {
  // Pruned branches are walked too: every leaf of the tree as grown gets its statistics.
  int32_t at = node >= 1 ? node : 0;
  for (;;) {
    KelNode *n = nullptr;
    int rc = kel540(ctx->tree, at, KEL_WALK_PRE, KEL_WALK_ALL, &at, &n, nullptr);
    if (rc != 0) return traced(rc);
    if (at == 0) return 0;
    KelNgen *s = nullptr;
    if ((rc = kel160(n, &s)) != 0) return traced(rc);
    if (s->child_count > 0 || (s->ngen_flags & KEL_NGEN_GHOST)) continue;
    s->ngen_flags &= ~KEL_NGEN_STATS_DONE;
    SylNodeTasks *tasks = nullptr;
    if ((rc = syl423(ctx, s->node_id, s->plant, n, &tasks)) != 0) return traced(rc);
    if ((rc = syl325(tasks, 1, 0, nullptr, -1, -1)) != 0) return traced(rc);
    if ((rc = SylTaskNodeStackAdd(ctx, nullptr, INT32_MIN, INT32_MIN, s)) != 0) return traced(rc);
  }
}

int syl_min_recompute_train_tree(KelContext *ctx) {
  const bool from_data = recompute_mode(ctx) == kRecomputeFromData;
  int rc = syl318(ctx, INT32_MIN);
  if (rc != 0) return traced(rc);
  if (from_data && (rc = SylMinPrepLeafStats(ctx, 0)) != 0) return rc;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  int32_t former = 0;
  {
    NodeListAside aside(syl_run_extension(ctx));
    if ((rc = widen_selection(ctx, &former)) != 0) return rc;
    rc = from_data ? syl188(ctx, g->current_plant, 1, nullptr, nullptr) : syl192(ctx, 1, -1);
    if (rc == 1) rc = 0;
    const int restored = former > 0 ? kel551(ctx, former) : 0;
    if (rc != 0) return traced(rc);
    if (restored != 0) return traced(restored);
  }
  return from_data ? node_statistics(ctx) : 0;
}

int syl_min_recompute_train_grping(KelContext *ctx) {
  const bool from_data = recompute_mode(ctx) == kRecomputeFromData;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelModelVariableMap *map = nullptr;
  if ((rc = syl425(ctx, &map)) != 0) return traced(rc);
  const bool refreshing = (g->flag_word5 & kF5MapRefresh) != 0;
  g->flag_word5 |= kF5MapRefresh;
  if ((rc = kelv02(ctx, map)) != 0 && rc != 1) return traced(rc);
  int32_t entries = 0;
  if ((rc = kelv04(map, &entries, nullptr, nullptr, nullptr)) != 0) return traced(rc);
  PlantList plants;
  if (from_data) {
    if (entries < 1) return DSUP_RAISE(388);
    const int64_t bytes = static_cast<int64_t>(kel731(4 * static_cast<uint64_t>(entries)));
    plants.ids = static_cast<int32_t *>(vmalcp_handler(v_global_gcb_anchor->proc_pool, bytes, 8196));
    if (plants.ids == nullptr) return DSUP_NOMEM(bytes);
  }
  // The flagged entries: each a plant of its own; the first is the reference.
  int32_t listed = 0, reference = -1;
  for (int32_t i = -1;;) {
    int32_t plant = 0;
    uint8_t flags = 0;
    rc = kelv07(map, i, &i, &plant, &flags);
    if (rc == 1) break;
    if (rc != 0) return traced(rc);
    if (!(flags & kMapHasPlant)) continue;
    if (reference < 0) reference = plant;
    if (!from_data) continue;
    if (listed >= entries) return DSUP_RAISE(388);
    plants.ids[listed++] = plant;
    KelTrov *ov = nullptr;
    if ((rc = kel559(ctx, plant)) != 0 || (rc = kel198(ctx->tree, &ov)) != 0) return traced(rc);
    ov->train_count = g->training_observations;
    ov->train_weight = g->data_totals[KEL_TOTAL_FREQUENCY];
    if ((rc = syl318(ctx, INT32_MIN)) != 0) return traced(rc);
    if ((rc = SylMinPrepLeafStats(ctx, 0)) != 0) return rc;
  }
  if (from_data && listed > 0) {
    // The pass is handed the plants listed, which are fewer than the map's entries when some
    // entry holds no plant.
    if ((rc = syl188(ctx, -1, listed, plants.ids, nullptr)) != 0 && rc != 1) return traced(rc);
    for (int32_t k = 0; k < listed; ++k) {
      if ((rc = kel559(ctx, plants.ids[k])) != 0) return traced(rc);
      if ((rc = node_statistics(ctx)) != 0) return rc;
    }
  }
  g->flag_word5 &= ~kF5MapRefresh;
  rc = kelv03(ctx, map);
  if (refreshing) g->flag_word5 |= kF5MapRefresh;
  if (rc != 0 && rc != 1) return traced(rc);
  if (reference < 0) {
    // A model set up afresh: the current plant is recomputed as a single tree and is the
    // reference of the roots that the completed map planted for the other inputs.
    if ((rc = syl_min_recompute_train_tree(ctx)) != 0) return rc;
    reference = g->current_plant;
    if (reference < 0 || g->plant_count < 2) return 0;
  }
  if ((rc = kel559(ctx, reference)) != 0) return traced(rc);
  // Trees of the model that never split: their root holds what the reference root holds.
  KelTrov *ref = nullptr;
  if ((rc = kel198(ctx->tree, &ref)) != 0) return DSUP_TRACE(rc);
  KelNode *ref_root = nullptr;
  if ((rc = kel_tgen_node(ctx->tree, ref->root_id, reference, &ref_root, nullptr)) != 0) return traced(rc);
  const KelTrov copy = *ref;
  if ((rc = kel55c(ctx)) != 0) return traced(rc);
  for (int32_t p = 0; p < g->plant_count && rc == 0; ++p) {
    if (p == reference) continue;
    KelTrov *ov = nullptr;
    if ((rc = kel559(ctx, p)) != 0 || (rc = kel198(ctx->tree, &ov)) != 0) break;
    if (ov->leaf_count > 1) continue;
    KelNode *root = nullptr;
    if ((rc = kel_tgen_node(ctx->tree, ov->root_id, p, &root, nullptr)) != 0) break;
    if ((rc = kel52b(ref_root, root)) != 0) break;
    ov->train_count = copy.train_count;
    ov->train_weight = copy.train_weight;
    ov->valid_count = copy.valid_count;
    ov->valid_weight = copy.valid_weight;
    ov->plant_factor = copy.plant_factor;
  }
  const int popped = kel55d(ctx);
  if (rc != 0) return traced(rc);
  return traced(popped);
}

int syl_min_recompute_train_stats(KelContext *ctx) {
  int rc = syl166(ctx);
  if (rc == 1) return 7;
  if (rc != 0) return traced(rc);
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  switch (g->model_kind) {
    case KEL_KIND_BOOST: case KEL_KIND_PLR: rc = 0; break;
    case KEL_KIND_OPTION_TREE: case KEL_KIND_TREE: case KEL_KIND_OPTION_VARIANT:
      rc = syl_min_recompute_train_tree(ctx);
      break;
    case KEL_KIND_GROUPING_FOREST: case KEL_KIND_WOE_GROUPING: rc = syl_min_recompute_train_grping(ctx); break;
    default: rc = syl318(ctx, INT32_MIN); break;
  }
  if (rc != 0) return rc == 7 ? 7 : traced(rc);
  SylRunExtension *x = syl_run_extension(ctx);
  if (x != nullptr && x->recompute_mode == kRecomputeFromData) x->recompute_mode = 0;
  return 0;
}

int syl582(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTrov *ov = nullptr;
  if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
  const int32_t before = g->largest_id;
  const SylRunExtension *x = syl_run_extension(ctx);
  if (x != nullptr && x->node_list_count > 0) {
    rc = kel068(ctx, x->node_list_count, x->node_list, g->current_plant, -1);
    if (rc == 1) return 0;
  } else {
    rc = kel067(ctx, ov->root_id, g->current_plant, -1);
  }
  if (rc != 0) return traced(rc);
  rc = syl191(ctx, 10, -1);
  if (rc != 0 && rc != 1) return traced(rc);
  if (rc == 0 && g->largest_id > before) {
    if (!generic(ctx)) xpmlog(600, 45, g->largest_id - before);
    return 0;
  }
  if ((rc = kel069(ctx, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) != 0 && rc != 1) return traced(rc);
  if (!generic(ctx)) xpmlog(600, 44);
  return 0;
}

int syl584(KelContext *ctx, VekDataSet *table) {
  int rc = kel310(ctx, table, 1);
  if (rc != 0) return traced(rc);
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  if (g->flag_word5 & KEL_F5_CV) {
    if ((rc = syl454(ctx)) != 0) return traced(rc);
    if (g->plant_count > 1) g->flag_word2 |= SYL_F2_CV_DONE;
    return 0;
  }
  if (g->model_kind == KEL_KIND_GATM) return traced(syl_rday_gatm_read(ctx));
  if (g->model_kind != KEL_KIND_GROUPING_FOREST && g->model_kind != KEL_KIND_WOE_GROUPING) return 0;
  KelModelVariableMap *map = nullptr;
  if ((rc = syl425(ctx, &map)) != 0) return traced(rc);
  rc = kelv02(ctx, map);
  return rc == 1 ? 0 : traced(rc);
}
