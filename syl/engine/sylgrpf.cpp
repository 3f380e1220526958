// Training of the grouping kinds (grouping forest, WOE grouping): one tree per input, each split on
// its own input only, so that its leaves group that input's values.  The trees are planted or
// reused through the model variable map (slot -12), given an ordinary training request with their
// input as the given input, and grown in batches of plants through the data passes.
//
// In: the inputs to group (the caller's list, or every input of the variable set).  Out: the trees
// grown, the map refreshed from the plants' overviews.
#define DSUP_MODULE "sylrday"
#include <climits>

#include "kel/assess/kelv2p.h"
#include "kel/frame/kelparm.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keldo.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylgrpf.h"

namespace {

constexpr int32_t kInputRole = 7;        // the inputs of the variable set
constexpr int32_t kRulesKind = 3;        // the node's primary and competing rules
constexpr int32_t kTrainRequest = 10;    // ordinary training
constexpr int32_t kOrdinalLevel = 1;
constexpr int32_t kOrdinalGroupMethod = 6;
constexpr uint32_t kF4AlwaysRegrow = 0x80;  // the parameter block's fourth option word

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

bool generic(const KelContext *ctx) { return (ctx->run_flags & KEL_RUN_GENERIC) != 0; }

// The batch array of plant numbers, from the procedure pool, freed on every return.
struct Batch {
  int32_t *plants = nullptr;
  int32_t count = 0;
  ~Batch() {
    if (plants != nullptr) dsup_free(plants);
  }
};

// Whether the grown tree of the current plant stays as it is: two nodes or more, regrowing not
// forced, and a root rule that the rule test keeps.
int keep_tree(KelContext *ctx, const KelTgen *g, const KelTrov *ov, bool *keep) {
  *keep = false;
  if (ov->node_count < 2 || (g->flag_word4 & kF4AlwaysRegrow)) return 0;
  void *cap = nullptr;
  int rc = KelTreeGetCapPtr(ctx->tree, ov->root_id, -1, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || cap == nullptr) return 0;
  void *rule = nullptr;
  rc = kel155(static_cast<KelNode *>(cap), kRulesKind, 0, &rule);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || rule == nullptr) return 0;
  rc = kel12b(static_cast<const KelRule *>(rule), nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  *keep = rc == 1;
  return 0;
}

int grow_batch(KelContext *ctx, Batch *batch, int64_t *passes) {
  if (batch->count == 0) return 0;
  const int rc = syl188(ctx, -1, batch->count, batch->plants, passes);
  batch->count = 0;
  return rc == 1 ? 0 : traced(rc);
}

}  // namespace

int syl_rday_cut_to_root(KelContext *ctx, int32_t plant) {
  int rc = kel559(ctx, plant);
  if (rc != 0) return traced(rc);
  KelTrov *ov = nullptr;
  if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
  // A plant whose root was numbered but never made (one the model variable map set aside) gets its
  // root node; a plant of one node has nothing to cut.
  void *cap = nullptr;
  rc = KelTreeGetCapPtr(ctx->tree, ov->root_id, plant, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || cap == nullptr) {
    KelNode *root = nullptr;
    return traced(kel530(ctx, ov->root_id, 0, plant, 0, 0, &root));
  }
  if (ov->node_count < 2) return 0;
  rc = ctx->edit_stack != nullptr ? kel058(ctx, ov->root_id, plant, -1) : kel535(ctx, ov->root_id, plant);
  return rc == 1 ? 0 : traced(rc);
}

int syl_rday_grouping_forest(KelContext *ctx, int32_t count, const int32_t *inputs) {
  KelModelVariableMap *map = nullptr;
  int rc = syl425(ctx, &map);
  if (rc != 0) return traced(rc);
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  // Trees grown at once: the parameter, else the grouping kinds' default.
  int32_t at_once = 0;
  if ((rc = kel_init_default_plants_at_once(ctx, &at_once)) != 0) return traced(rc);
  int32_t variables = 0;
  if ((rc = kel662(ctx->variable_set, &variables, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) != 0)
    return traced(rc);
  const bool listed = inputs != nullptr && count > 0;
  const int32_t n = listed ? count : variables;
  if (variables >= 1 && (rc = KelTreeAllocPlants(ctx, variables, g->model_kind)) != 0) return traced(rc);

  const int32_t b = at_once < n ? at_once : n;
  if (b <= 0) return DSUP_RAISE(388);
  Batch batch;
  const int64_t bytes = static_cast<int64_t>(b) * 4;
  batch.plants = static_cast<int32_t *>(dsup_alloc((bytes + 7) / 8 * 8));
  if (batch.plants == nullptr) return DSUP_NOMEM(bytes);

  int64_t passes = 0;
  bool free_plants_left = true;
  for (int32_t k = 0; k < n; ++k) {
    int32_t v = 0;
    if (listed) {
      v = inputs[k];
    } else if ((rc = kel652(ctx->variable_set, kInputRole, k, &v)) != 0) {
      if (rc == 1) break;
      return traced(rc);
    }
    int32_t plant = -1;
    if ((rc = kelv05(map, v, &plant, nullptr)) != 0) return traced(rc);
    const bool new_to_input = plant < 0;
    bool planted = false;
    if (new_to_input && free_plants_left) {
      rc = kelv06(ctx, map, &plant);
      if (rc < 0) return traced(rc);
      if (rc == 1) {
        free_plants_left = false;
        plant = -1;
      }
    }
    if (plant < 0) {
      if ((rc = kel55a(ctx, &plant)) != 0) return traced(rc);
      planted = true;
    }
    if ((rc = kel559(ctx, plant)) != 0) return traced(rc);
    KelTrov *ov = nullptr;
    if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
    if (!planted) {
      bool keep = false;
      if ((rc = keep_tree(ctx, g, ov, &keep)) != 0) return rc;
      if (keep) continue;
      if ((rc = syl_rday_cut_to_root(ctx, plant)) != 0) return rc;
      if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
    }
    ov->plant_variable = v;
    if (new_to_input && (rc = kelv13(map, v, plant)) != 0) return traced(rc);
    int32_t level = 0;
    if ((rc = kel668(ctx->variable_set, v, &level)) < 0) return traced(rc);
    if (level == kOrdinalLevel && (rc = kelv57(ctx->variable_set, v, kOrdinalGroupMethod)) != 0) return traced(rc);
    if ((rc = syl_rday_train_bind(ctx, kTrainRequest, v)) != 0 && rc != 1) return traced(rc);
    batch.plants[batch.count++] = plant;
    if (batch.count == b && (rc = grow_batch(ctx, &batch, &passes)) != 0) return rc;
  }
  if ((rc = grow_batch(ctx, &batch, &passes)) != 0) return rc;
  if (passes != 0 && !generic(ctx)) xpmlog(600, 19, static_cast<long long>(passes));
  rc = kelv02(ctx, map);
  return rc == 1 ? 0 : traced(rc);
}
