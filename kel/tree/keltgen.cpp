// The tree-generation parameter block: size, initial values and checked access; planting, the
// current plant and the plant stack.
#define DSUP_MODULE "keltgen"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"

#include <cstring>

#include "kel/tree/kelctx.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/kelneigh.h"

// Reports the byte count that kel546 demands at least, so a caller asks here first, allocates,
// then initialises. A null pointer is accepted and nothing is stored.
int kel560(int64_t *bytes) {
  if (bytes != nullptr) *bytes = static_cast<int64_t>(kel731(sizeof(KelTgen)));
  return 0;
}

// Turns caller-owned memory into a parameter block: clear, tag, then store the defaults that are
// not zero. A field not assigned below keeps the zero of the clearing; plant_stack_depth is one,
// so the plant stack starts empty.
int kel546(KelTgen *g, int64_t length) {
  int64_t need = 0;
  kel560(&need);
  if (g == nullptr || length < need) return DSUP_RAISE(323);
  // Must come before kel901, since clearing afterwards would wipe the tag that kel550 checks. The
  // caller's whole length is cleared, including bytes beyond the required size.
  std::memset(g, 0, static_cast<size_t>(length));
  int rc = kel901(g, KEL_TGEN_TAG);
  // Codes above 3 go back untraced; negative ones and 1 to 3 get a traceback entry.
  if (rc != 0) return rc > 3 ? rc : DSUP_TRACE(rc);
  const double missing = dsup_missing();
  g->header.byte_length = static_cast<uint64_t>(length);
  g->flag_word1 = KEL_F1_KASS | KEL_F1_DEPTH;
  g->model_kind = KEL_KIND_UNSET;
  g->requested_plant_count = -1;
  // Together with plant_count -1 this means nothing is planted: planting tests current_plant >= 0,
  // and kel555 tests plant_count >= 1.
  g->current_plant = -1;
  g->plant_count = -1;
  g->stochastic_fraction = -1.0;
  g->plants_at_once = -1;
  g->sampled_variables = -1;
  g->cv_folds = 10;
  g->cv_fold_variable = KEL_INT_SENTINEL;
  g->cv_repetitions = 1;
  g->rule_induction_58 = missing;
  g->rule_induction_59 = missing;
  g->rule_induction_57 = missing;
  g->gatm_parameter = missing;
  g->iteration_count = KEL_INT_SENTINEL;
  g->shrinkage = missing;
  g->huber_quantile = -3.0;
  g->trees_per_iteration = -1;
  g->selected_iteration = -1;
  g->boost_loss = 5;
  g->level_budget = 32767;
  g->option_tree_32 = missing;
  g->option_tree_34 = missing;
  g->lambda = missing;
  g->linear_iteration_limit = KEL_INT_SENTINEL;
  g->epsilon = missing;
  g->interaction_order = KEL_INT_SENTINEL;
  g->plr_cv_count = KEL_INT_SENTINEL;
  g->plr_cv_log_scale = KEL_INT_SENTINEL;
  g->plr_cv_upper = missing;
  g->plr_cv_lower = missing;
  g->plr_cv_values = nullptr;
  g->woe_adjustment = missing;
  g->criterion = 15;
  g->worth_limit = missing;
  g->worth = missing;
  g->alpha = missing;
  g->minimum_worth = missing;
  g->split_choice_value = missing;
  g->adjustment_input_count = KEL_INT_SENTINEL;
  g->step_method = 3;
  g->worth_step = missing;
  g->worth_step_threshold = missing;
  g->exhaustive_limit = -1;
  g->missing_policy = 10;
  g->price_option = 4;
  g->price_51 = missing;
  g->price_73 = missing;
  g->variable_reuse_limit = -2147483648.0;
  g->leaf_size = KEL_INT_SENTINEL;
  g->effective_leaf_size = KEL_INT_SENTINEL;
  g->leaf_fraction = missing;
  g->grouping_89 = missing;
  g->grouping_90 = missing;
  g->interval_bins = KEL_INT_SENTINEL;
  g->maximum_branches = -1;
  g->maximum_atoms = -1;
  g->rule_count_less_one = -32768;
  g->maximum_depth = -32768;
  g->deepest_depth = -32768;
  g->maximum_new_depth = 32767;
  g->surrogate_count = -32768;
  g->split_size = -32768;
  g->node_sample_size = -32768;
  g->node_sample_minimum = -32768;
  g->node_sample_maximum = -32768;
  g->node_model_inputs = -1;
  g->node_model_branches = -1;
  g->node_model_leaf_size = -1;
  g->node_model_parameter_size = -1;
  g->node_room_step = 200;
  g->engine_id_word = -1;
  g->largest_id = -1;
  g->reader_node_word = -1;
  g->reader_level_word = 3;
  g->assessment_measure = 10;
  g->lift_depth = missing;
  g->minimum_category_size = 5;
  g->parameter_80 = 32;
  g->split_precision = -1;
  g->group_method_interval = 6;
  g->group_method_ordinal = 6;
  g->bandwidth = missing;
  g->training_observations = missing;
  for (double &d : g->data_totals) d = missing;
  g->kel714_option = 4;
  g->memory_size = KEL_MEM_UNSET;
  g->engine_memory[0] = KEL_MEM_UNSET;
  g->engine_memory[1] = 0;
  g->decision_alternatives = -1;
  g->plot_word = KEL_INT_SENTINEL;
  g->node_model_kind = 6;
  return 0;
}

// Gate for the functions below: null gives 387, a block without the tag 323. With a null out it
// only checks.
int kel550(KelTgen *block, KelTgen **out) {
  if (block == nullptr) return DSUP_RAISE(387);
  if (static_cast<uint32_t>(block->header.type_tag) != KEL_TGEN_TAG) return DSUP_RAISE(323);
  if (out != nullptr) *out = block;
  return 0;
}

// ----- plants ---------------------------------------------------------------------------------------

namespace {

// The root id of the overview of plant p, or 0 when it has none.
int plant_root(KelTree *t, int32_t p, int32_t *root) {
  *root = 0;
  // A plant outside the tree's range is not an error: it reports root 0, the same as a plant
  // without an overview.
  if (p < 0 || p >= t->plant_count) return 0;
  void *cap = nullptr;
  int rc = KelTreeGetCapPtr(t, KEL_SLOT_OVERVIEW, p, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return 0;
  KelTrov *v = nullptr;
  rc = kel963(cap, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  *root = v->root_id;
  return 0;
}

// Gives a new plant its own copy of plant 0's target descriptor.
int copy_target(KelContext *ctx, int32_t plant) {
  KelTree *t = ctx->tree;
  // kel183 and kel190 take no plant number, so the tree is switched to plant 0 for the read and to
  // the new plant for the store.
  int rc = kel179(t, 0);
  if (rc != 0) return DSUP_TRACE(rc);
  void *descriptor = nullptr;
  rc = kel183(t, KEL_SLOT_TARGET, &descriptor);
  // Switches back before the read's result is looked at, so a failed read does not leave the tree
  // on plant 0.
  int back = kel179(t, plant);
  if (rc < 0) return DSUP_TRACE(rc);
  if (back != 0) return DSUP_TRACE(back);
  if (rc != 0) return 0;  // plant 0 has no descriptor yet: nothing to copy
  void *copy = nullptr;
  rc = KelMemCopyCapsule(descriptor, &copy);
  if (rc != 0) return DSUP_TRACE(rc);
  if (!(ctx->model_flags & 0x1000)) {
    rc = kel474(copy);
    if (rc != 0) {
      // Until kel190 succeeds the copy still belongs to this function, so both failure paths free
      // it.
      dsup_free(copy);
      return DSUP_TRACE(rc);
    }
  }
  rc = kel190(t, KEL_SLOT_TARGET, copy);
  if (rc != 0) {
    dsup_free(copy);
    return DSUP_TRACE(rc);
  }
  return 0;
}

}  // namespace

// Shared core of the planting calls. It picks the plant number, selects that plant in the tree,
// settles the overview's root id, copies the target descriptor for some model kinds, and with
// create set also calls kel530 for the root.
int kel_tgen_plant_sub(KelContext *ctx, int32_t root, int create, int32_t *plant_out) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // An id up to largest_id may already be in use, so it cannot become a created root: with
  // largest_id 7, root 7 is refused and root 8 passes.
  if (g->plant_count >= 1 && root >= 1 && root <= g->largest_id && create) return DSUP_RAISE(388);
  KelTree *t = ctx->tree;
  if (kel_tree_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  int32_t current_root = 0;
  if (g->current_plant >= 0) {
    rc = plant_root(t, g->current_plant, &current_root);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  int32_t p;
  // Only a current plant that already has a root makes room for another. Otherwise plant 0 is used
  // and the count becomes 1.
  if (g->current_plant >= 0 && current_root > 0) {
    // Plants are numbered from 0, so the old count is the new number: with 2 plants the new one is
    // 2 and the count becomes 3.
    p = g->plant_count;
    ++g->plant_count;
  } else {
    p = 0;
    g->plant_count = 1;
    if (g->largest_id < 0) g->largest_id = 0;
  }
  g->current_plant = static_cast<int16_t>(p);
  if (plant_out != nullptr) *plant_out = p;
  rc = kel179(t, p);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTrov *v = nullptr;
  rc = kel753(ctx, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  v->overview_plant = p;
  // A root id already in the overview wins over the caller's. Without either, the next unused id
  // is taken: largest_id 7 gives 8.
  if (v->root_id <= 0) v->root_id = root > 0 ? root : g->largest_id + 1;
  // Keeps largest_id the highest root id seen, so after root 20 an automatic choice gives 21.
  if (v->root_id > g->largest_id) g->largest_id = v->root_id;
  v->overview_flags &= ~KEL_TROV_WALK_NUMBERED;
  int32_t kind = g->model_kind;
  // Plant 0 is the source of the copy, hence p > 0.
  if (p > 0 && (kind == KEL_KIND_BAGGING || kind == KEL_KIND_OPTION_TREE || kind == KEL_KIND_TREE ||
                kind == KEL_KIND_FOREST)) {
    rc = copy_target(ctx, p);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  if (create) {
    rc = kel530(ctx, v->root_id, 0, p, 1, 1, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

int kel55a(KelContext *ctx, int32_t *plant) { return KEL_PASS(kel_tgen_plant_sub(ctx, 0, 1, plant)); }

int kel556(KelContext *ctx, int32_t root) {
  // Zero or less would make the planting choose an id itself, so it is refused here.
  if (root <= 0) return DSUP_RAISE(387);
  return KEL_PASS(kel_tgen_plant_sub(ctx, root, 1, nullptr));
}

// Sets up the plant and its root id without calling kel530. A root of 0 or less lets the planting
// choose.
int kel55b(KelContext *ctx, int32_t root) { return KEL_PASS(kel_tgen_plant_sub(ctx, root, 0, nullptr)); }

int kel555(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // Repeated calls are harmless: once a plant exists, nothing is planted.
  if (g->plant_count >= 1) return 0;
  // The overview's own root id, when it has one, is kept by the planting.
  return KEL_PASS(kel_tgen_plant_sub(ctx, 0, 0, nullptr));
}

int kel559(KelContext *ctx, int32_t plant) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // Comes before the range check, so asking for -1 while nothing is planted succeeds. kel55d needs
  // this to give back a -1 saved by kel55c.
  if (plant == g->current_plant) return 0;
  if (plant < 0 || plant >= g->plant_count) return DSUP_RAISE(323);
  // The tree switches first; if that fails, current_plant keeps its old value.
  rc = kel179(ctx->tree, plant);
  if (rc != 0) return DSUP_TRACE(rc);
  g->current_plant = static_cast<int16_t>(plant);
  return 0;
}

// Saves the current plant for a later kel55d: save at plant 2, move to 0 with kel559, and kel55d
// returns to 2.
int kel55c(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->plant_stack_depth >= KEL_PLANT_STACK_DEPTH || g->plant_stack_depth < 0) return DSUP_RAISE(387);
  g->plant_stack[g->plant_stack_depth++] = g->current_plant;
  return 0;
}

int kel55d(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // An empty stack has nothing to give back.
  if (g->plant_stack_depth < 1 || g->plant_stack_depth > KEL_PLANT_STACK_DEPTH) return DSUP_RAISE(323);
  // The entry is removed before the switch, so it is gone even when kel559 fails.
  int32_t p = g->plant_stack[--g->plant_stack_depth];
  return KEL_PASS(kel559(ctx, p));
}
