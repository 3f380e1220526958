// The PLANTS group (-10) with the per-plant rows that the cross-validation group (-26) shares, the
// importance group (-3) and the subtree-sequence group (-7).
#define DSUP_MODULE "kelsavet"
#include "kel/assess/kelvrnk.h"
#include "kel/store/kelsavei.h"
#include "kel/store/kelstore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

// The lowest seed that kel_save_cv refuses: from here on, different integers can share one double.
constexpr double kTwo53 = 9007199254740992.0;
constexpr uint32_t kTrovValidation = 0x1000;
constexpr uint32_t kTrovSubtreeSelected = 0x20;
constexpr uint32_t kF3CvTreesAsPlants = 0x40000000;

// Models of these kinds list only plant 0 in the PLANTS group, and they alone can have a
// cross-validation group.
bool single_tree(int32_t kind) { return kind == KEL_KIND_OPTION_TREE || kind == KEL_KIND_TREE; }

// Callers must write through the pointer handed back in w, not the one they were given. The error
// code is the caller's own, so a failure shows which group was being saved.
int writer_of(KelModelWriter *p, int code, KelModelWriter **w) {
  *w = kel_save_get_ptr(p);
  return *w == nullptr ? DSUP_RAISE(code) : 0;
}

// Writes the variable's name as a text row. The x value is free for the caller: -1 for a plant's
// variable, -123 for the fold variable, and the rule count in the importance group.
int variable_name(KelContext *ctx, KelModelWriter *w, double id, double x, int32_t v) {
  char name[32];
  int32_t length = 0;
  int rc = kel663(ctx->variable_set, v, 32, &length, name, 0, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  return kel_save_text(w, id, x, length, name);
}

}  // namespace

// Writes the rows of plants first to last under the writer's current id, so the caller must have
// opened its group with a row of its own: -10 from kel925, -26 from kel_save_cv. An empty range,
// such as 0 to -1, writes nothing and succeeds.
int kel_save_plants_sub(KelContext *ctx, KelModelWriter *w, int32_t first, int32_t last) {
  if (last < first) return 0;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t current = g->current_plant;
  const double id = w->id;
  for (int32_t p = first; p <= last && rc == 0; ++p) {
    KelTrov *v = nullptr;
    // Errors leave the loop by break, not by return, so that the plant selected on entry is
    // selected again below.
    if ((rc = kel179(ctx->tree, p)) != 0 || (rc = kel198(ctx->tree, &v)) != 0) break;
    if ((rc = kel_save_row(w, id, p, v->root_id, "TROVE ROOT")) != 0 ||
        (rc = kel_save_row(w, id, v->node_count, v->leaf_count, "NODES AND LEAVES")) != 0 ||
        (rc = kel_save_row(w, id, v->train_count, v->train_weight, "NOBS TRAIN")) != 0)
      break;
    if ((v->overview_flags & kTrovValidation) &&
        (rc = kel_save_row(w, id, v->valid_count, v->valid_weight, "NOBS VALID")) != 0)
      break;
    if (v->plant_variable > 0 && (rc = variable_name(ctx, w, id, -1, v->plant_variable)) != 0) break;
  }
  // Runs after a failure too. An error from the loop takes precedence over one from this call.
  const int back = kel179(ctx->tree, current >= 0 ? current : 0);
  if (rc == 0) rc = back;
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int kel925(KelContext *ctx, KelModelWriter *writer) {
  KelModelWriter *w = nullptr;
  int rc = writer_of(writer, 387, &w);
  if (rc != 0) return rc;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  const double missing = dsup_missing();
  const bool single = single_tree(g->model_kind);
  // A single tree may hold fold trees as plants 1 and up; these belong to the cross-validation
  // group. With plant_count 3 the range here is plant 0 alone, and with 0 it is empty. Other kinds
  // list all their plants.
  const int32_t last = single ? (g->plant_count >= 1 ? 0 : -1) : g->plant_count - 1;
  if ((rc = kel_save_row(w, -10, single ? 1 : g->requested_plant_count, missing, "PLANTS")) != 0)
    return DSUP_TRACE(rc);
  // Totals the reader takes only as positive counts and weights: others are not written.
  const double train = g->training_observations, train_weight = g->data_totals[KEL_TOTAL_FREQUENCY];
  if (kel_save_version(ctx) > 9 && !wzmis(train) && train > 0 && train_weight > 0) {
    if ((rc = kel_save_row(w, -10, train, train_weight, "ALL NOBS TRAIN")) != 0) return DSUP_TRACE(rc);
    // Nested in the training test, so validation totals are not written without training totals
    // before them.
    if (!wzmis(g->valid_rows) && g->valid_rows > 0 && g->valid_weight > 0 &&
        (rc = kel_save_row(w, -10, g->valid_rows, g->valid_weight, "ALL NOBS VALID")) != 0)
      return DSUP_TRACE(rc);
  }
  if ((rc = kel_save_plants_sub(ctx, w, 0, last)) != 0) return rc;
  return DSUP_TRACE(kel_save_row(w, -10, 0, missing, "END"));
}

// Writes nothing and returns 0 for other model kinds, or when the cross-validation flag is off, so
// it can be called for any model.
int kel_save_cv(KelContext *ctx, KelModelWriter *writer) {
  KelModelWriter *w = nullptr;
  int rc = writer_of(writer, 390, &w);
  if (rc != 0) return rc;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  if (!single_tree(g->model_kind) || !(g->flag_word5 & KEL_F5_CV)) return 0;
  // The reader takes a seed below 2^53 only: a larger one would come back as another seed.
  const double seed = static_cast<double>(g->cv_seed);
  // Tested before the first row, so a refused seed leaves no partial group.
  if (g->cv_seed != 0 && seed >= kTwo53)
    return dsup_named(DSUP_RAISE(166), "CVSEED=%llu cannot be saved exactly", static_cast<unsigned long long>(g->cv_seed));
  const double missing = dsup_missing();
  if ((rc = kel_save_row(w, -26, g->cv_folds, g->cv_repetitions, "CV")) != 0) return DSUP_TRACE(rc);
  // A nonzero seed wins over a fold variable. With neither, the group has no row for how the folds
  // were made.
  if (g->cv_seed != 0) {
    if ((rc = kel_save_row(w, -26, seed, missing, "CVSEED")) != 0) return DSUP_TRACE(rc);
  } else if (g->cv_fold_variable > 0 && (rc = variable_name(ctx, w, -26, -123, g->cv_fold_variable)) != 0) {
    return rc;
  }
  if (g->flag_word3 & kF3CvTreesAsPlants) {
    // Plant 0 is the model itself and the fold trees follow it: plant_count 3 means fold trees 1
    // and 2, and two one-node trees give totals of (2, 2).
    const int32_t n = g->plant_count - 1, current = g->current_plant;
    double nodes = 0, leaves = 0;
    for (int32_t p = 1; p <= n; ++p) {
      KelTrov *v = nullptr;
      if ((rc = kel179(ctx->tree, p)) != 0 || (rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
      nodes += v->node_count;
      leaves += v->leaf_count;
    }
    // The totals loop has moved the selection. It is put back before any row is written, because
    // kel_save_plants_sub restores only the plant it finds in current_plant.
    if ((rc = kel179(ctx->tree, current >= 0 ? current : 0)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel_save_row(w, -26, nodes, leaves, "CV NODES")) != 0) return DSUP_TRACE(rc);
    if ((rc = kel_save_plants_sub(ctx, w, 1, n)) != 0) return rc;
  }
  return DSUP_TRACE(kel_save_row(w, -26, 0, missing, "END"));
}

// Writes the importance group, or returns 0 without a row when there is nothing to write: no block
// in slot -2, or a model other than PLR with at most one leaf.
int kel939(KelContext *ctx, KelModelWriter *writer) {
  KelModelWriter *w = nullptr;
  int rc = writer_of(writer, 323, &w);
  if (rc != 0) return rc;
  void *block = nullptr;
  rc = kel_save_slot(ctx->tree, -2, &block);
  // A result of 1 means that the slot has nothing to save; any other nonzero result is passed on
  // as an error.
  if (rc != 0) return rc == 1 ? 0 : rc;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  if (g->model_kind != KEL_KIND_PLR) {
    int32_t nodes = 0, leaves = 0;
    if ((rc = kel962(ctx, &nodes, &leaves)) != 0) return DSUP_TRACE(rc);
    if (leaves <= 1) return 0;
  }
  auto *record = static_cast<KelVariableImportance *>(block);
  int32_t count = 0;
  int32_t *vars = nullptr, *rules = nullptr, *surrogates = nullptr;
  double *importance = nullptr, *valid = nullptr;
  rc = kel793(record, &count, &vars, &rules, nullptr, &surrogates, &importance, &valid);
  if (rc < 0) return DSUP_TRACE(rc);
  // A positive result is not an error: it means there are no validation values, and -1 is written
  // in their place.
  const bool has_valid = rc == 0;
  const bool v10 = kel_save_version(ctx) >= 10;
  // Used both for the count and for the rows, so the number in the first row matches the variables
  // that follow. With rules {2, 0, 0} and surrogates {0, 1, 0}, version 9 lists one variable and
  // version 10 lists two.
  auto listed = [&](int32_t i) { return rules[i] != 0 || (v10 && surrogates[i] > 0); };
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) n += listed(i) ? 1 : 0;
  // Raised before the first row, so an empty list is an error rather than a group with a count of
  // 0.
  if (n == 0) return DSUP_RAISE(318);
  const double missing = dsup_missing();
  if ((rc = kel_save_row(w, -3, n, missing, "IMPORTANCE")) != 0) return DSUP_TRACE(rc);
  for (int32_t i = 0; i < count; ++i) {
    if (!listed(i)) continue;
    // Each variable's rows come in a fixed order: the name with its rule count, then N SURRS if it
    // applies, then I VALUE.
    if ((rc = variable_name(ctx, w, -3, rules[i], vars[i])) != 0) return rc;
    if (v10 && surrogates[i] > 0 && (rc = kel_save_row(w, -3, surrogates[i], missing, "N SURRS")) != 0)
      return DSUP_TRACE(rc);
    if ((rc = kel_save_row(w, -3, importance[i], has_valid ? valid[i] : -1, "I VALUE")) != 0) return DSUP_TRACE(rc);
  }
  return DSUP_TRACE(kel_save_row(w, -3, 0, missing, "END"));
}

// Reads the sequence's settings and the selected leaf count before it writes, so a failed read
// leaves no part of the group.
int kel952(KelContext *ctx, KelModelWriter *writer, void *sequence) {
  KelModelWriter *w = nullptr;
  int rc = writer_of(writer, 323, &w);
  if (rc != 0) return rc;
  int32_t count = 0, validation = 0, measure = 0, a = 0, b = 0, option = 0;
  double proportion = dsup_missing();
  if ((rc = kel587(static_cast<KelSubtreeSequence *>(sequence), &count, &validation, &measure, &a, &b, &proportion,
                   &option)) != 0)
    return DSUP_TRACE(rc);
  KelTrov *v = nullptr;
  if ((rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
  // Stays -1 unless a subtree is selected, and is then written as missing. The leaf count is also
  // missing for an empty sequence: count 0 gives (0, missing) whatever leaves holds.
  int32_t leaves = -1;
  if (v->overview_flags & kTrovSubtreeSelected) {
    int32_t nodes = 0;
    if ((rc = kel962(ctx, &nodes, &leaves)) != 0) return DSUP_TRACE(rc);
  }
  const double missing = dsup_missing();
  if ((rc = kel_save_row(w, -7, count, count >= 1 && leaves >= 1 ? leaves : missing, "SEQUENCE")) != 0 ||
      (rc = kel_save_row(w, -7, measure, proportion, "GOOD")) != 0)
    return DSUP_TRACE(rc);
  return DSUP_TRACE(kel_save_end(w));
}
