// Context members created on demand: each is sized by its owner, taken from the procedure pool,
// set up by its owner and only then stored, so that a failed set-up leaves the member unset and a
// later call tries again.  Also the per-decision arrays of the parameter block, the special slots
// of the boosting iterations and of the variable importance, the target descriptor with the
// decision variable and the treatment profit matrix, and the release of the training data.
#define DSUP_MODULE "kelctx"
#include <cstdio>
#include <cstring>

#include "kel/data/kelsamp.h"
#include "kel/frame/kelinit.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregt.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keldo.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltret.h"
#include "kel/tree/kelvstore.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr int32_t kBoostSlot = -5;
constexpr int32_t kImportanceSlot = -2;
// Passed to kel063 as the number of operations the edit stack can hold.
constexpr uint32_t kEditCapacity = 10;
constexpr uint64_t kModelBoostStore = 0x20000;
// One of the three bits under kModelTargetKinds. The class counts, class levels and treatment
// matrix below are skipped when it is set.
constexpr uint64_t kModelIntervalTarget = 0x1000;
constexpr int32_t kNodeSampleSize = 27;

// Allocates `bytes`, runs `init` on the block and stores it in `*member` only when that succeeds.
template <typename T, typename Init>
int make_member(int64_t bytes, T **member, Init init) {
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  int rc = init(block);
  // Any non-zero status from init counts as failure, positive ones included, so a set-up must
  // return exactly 0 for its block to be kept.
  if (rc != 0) {
    dsup_free(block);
    return DSUP_TRACE(rc);
  }
  *member = static_cast<T *>(block);
  return 0;
}

// Sizes, makes and sets up a block for a tree special slot; nothing is kept on failure.
template <typename Init>
int make_slot_block(KelContext *ctx, int32_t slot, int64_t bytes, Init init) {
  // The block goes into a local first, so T is void here and the tree sees nothing until the
  // set-up has succeeded. Until the store below succeeds the block belongs to this function, which
  // is why a refused store frees it.
  void *block = nullptr;
  int rc = make_member(bytes, &block, init);
  if (rc != 0) return rc;
  if ((rc = kel_ctx_store_in_slot(ctx, slot, block)) != 0) {
    dsup_free(block);
    return rc;
  }
  return 0;
}

// The level count of the decision variable (role 1).
int decision_levels(KelContext *ctx, int32_t *n) {
  int32_t v = 0;
  // Three lookups in a row: role to variable position, position to level table, table to level
  // count. The output is written only by the last one.
  int rc = kel653(ctx->variable_set, 1, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  void *table = nullptr;
  if ((rc = kel647(ctx->variable_set, v, &table)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel619(static_cast<KelLevelTable *>(table), n, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  return 0;
}

// The common steps of the per-decision arrays: the count asked for, and whether arrays of that
// many entries are needed (0), already there (1), or an error.
int decision_array_count(KelContext *ctx, int32_t held, int32_t *n) {
  // A count below 1 asks for one entry per level of the decision variable; the result is written
  // back through n, so the caller allocates with the resolved number.
  if (*n < 1) {
    int rc = decision_levels(ctx, n);
    if (rc != 0) return rc;
  }
  // With 3 entries held, a request for 2 or 3 returns 1 and the caller keeps its arrays, while a
  // request for 4 is refused with 318. With none held, the request goes on to the check for a
  // usable count.
  if (held > 0 && held >= *n) return 1;
  if (held > 0) return DSUP_RAISE(318);  // the arrays are not grown
  if (*n < 1) return DSUP_RAISE(388);
  return 0;
}

// Gives n doubles set to the missing value, owned by the caller. On null the shortage has already
// been reported, so callers just return -374.
double *missing_doubles(int32_t n) {
  // Widened before the multiplication: 300,000,000 entries need 2,400,000,000 bytes, which a
  // 32-bit product could not hold.
  const int64_t bytes = 8 * static_cast<int64_t>(n);
  auto *d = static_cast<double *>(dsup_alloc(bytes));
  if (d == nullptr) {
    DSUP_NOMEM(bytes);
    return nullptr;
  }
  for (int32_t k = 0; k < n; ++k) d[k] = dsup_missing();
  return d;
}

}  // namespace

int kel730(KelContext *ctx) {
  // The null test makes repeated calls harmless and is also what triggers a new attempt after a
  // failure, since make_member leaves the pointer null then.
  if (ctx->node_stat_list != nullptr) return 0;
  int64_t bytes = 0;
  int rc = kel841(ctx, &bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  return make_member(bytes, &ctx->node_stat_list, [&](void *b) { return kel847(ctx, b); });
}

int kel736(KelContext *ctx) {
  if (ctx->edit_stack != nullptr) return 0;
  int64_t bytes = 0;
  kel059(&bytes);
  // The set-up can refuse as well as the allocation: a model that is not a single tree needs its
  // variable map first, and without it the member stays null.
  return make_member(bytes, &ctx->edit_stack, [&](void *b) { return kel063(ctx, b, kEditCapacity, bytes); });
}

int kel746(KelContext *ctx) {
  if (ctx->score_context != nullptr) return 0;
  int64_t bytes = 0;
  int rc = kel862(ctx, &bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  return make_member(bytes, &ctx->score_context, [&](void *b) { return kel874(ctx, b); });
}

int kel747(KelContext *ctx) {
  if (ctx->node_sample != nullptr) return 0;
  double size = 0;
  int rc = kel439(ctx, kNodeSampleSize, &size);
  // Only negative statuses stop here. A positive one goes on with whatever size holds, which is 0
  // unless kel439 wrote to it.
  if (rc < 0) return DSUP_TRACE(rc);
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  // The fraction is cut off, so 250.9 becomes 250. Zero, negative sizes and NaN (for which the
  // comparison is false) become 0.
  const int64_t first = size > 0 ? static_cast<int64_t>(size) : 0;
  const int64_t second = g->node_sample_maximum > 0 ? g->node_sample_maximum : 0;
  int32_t classes = 0;
  // An interval target has no classes, so the count stays 0 and the variable set is not asked.
  if (!(ctx->model_flags & kModelIntervalTarget)) {
    rc = kel661(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, &classes, nullptr, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    if (classes < 0) classes = 0;
  }
  int64_t bytes = 0;
  if ((rc = kel248(classes, first, second, &bytes)) != 0) return DSUP_TRACE(rc);
  // The set-up gets the same three counts that kel248 sized the block for. Change them in both
  // calls together, or the layout no longer fits the allocated bytes.
  return make_member(bytes, &ctx->node_sample,
                     [&](void *b) { return kel255(b, classes, first, second, ctx, bytes); });
}

int kel745(KelContext *ctx, VekDataSet *table, int32_t second) {
  // The two writers are independent members, each made once. The context's release does not free
  // the second one: its user has to free it and reset the pointer.
  KelModelWriter **member = second != 0 ? &ctx->second_model_writer : &ctx->model_writer;
  if (*member != nullptr) return 0;
  int64_t bytes = 0;
  int rc = kel926(&bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  return make_member(bytes, member, [&](void *b) { return kel941(b, bytes, table, second); });
}

int kel738(KelContext *ctx) {
  int rc;
  // Unlike the other members, an existing accumulator is not simply kept: a further call finishes
  // the current group and then clears it, in that order, ready for the next group.
  if (ctx->fit_stats != nullptr) {
    if ((rc = kel838(ctx->fit_stats)) != 0) return DSUP_TRACE(rc);
    if ((rc = KelFitClearGroup(ctx->fit_stats)) != 0) return DSUP_TRACE(rc);
    return 0;
  }
  int64_t bytes = 0;
  if ((rc = kel820(ctx, &bytes)) != 0) return DSUP_TRACE(rc);
  return make_member(bytes, &ctx->fit_stats, [&](void *b) { return kel828(b, bytes, ctx); });
}

int kel735(KelContext *ctx, int32_t mode, const char *library, const char *member) {
  int64_t bytes = 0;
  int rc = kel778(&bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  // Stored before the load: a half-loaded handle is closed by the context's release, which knows
  // how to give back what the load opened.
  ctx->catalog_handle = static_cast<KelCatalogHandle *>(block);
  if ((rc = kel787(ctx->catalog_handle, bytes, mode, library, member)) != 0) return DSUP_TRACE(rc);
  // Reached only after a successful load. After a failed one the handle is non-null but the loaded
  // bit has not been set by this call, so test the bit and not the pointer. The mode is or-ed in
  // as it stands, so its bits must be valid run flags.
  ctx->run_flags |= static_cast<uint32_t>(mode) | KEL_RUN_CATALOG_LOADED;
  return 0;
}

int kel739(KelContext *ctx, int32_t iterations) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // A negative count means it is derived from the model. With loss 1, 30 requested plants at 3
  // trees per iteration give 10 iterations; the division drops a remainder, so 31 also give 10.
  // The test on trees_per_iteration prevents a division by zero.
  if (iterations < 0) {
    iterations = g->requested_plant_count;
    if (g->boost_loss == 1 && g->trees_per_iteration > 0) iterations /= g->trees_per_iteration;
  }
  int64_t bytes = 0;
  if ((rc = kel381(iterations, &bytes)) != 0) return DSUP_TRACE(rc);
  rc = make_slot_block(ctx, kBoostSlot, bytes, [&](void *b) { return kel382(b, bytes, iterations); });
  if (rc != 0) return rc;
  // Set last, so that the bit is never raised here for a store that did not reach its slot.
  ctx->model_flags |= kModelBoostStore;
  return 0;
}

// Returns 0 when the slot holds a block, 1 when there is nothing to rank, and an error otherwise.
// Callers must not take 1 for a failure.
int kel762(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->model_kind != KEL_KIND_PLR) {
    const int32_t plants =
        g->model_kind == KEL_KIND_OPTION_TREE || g->model_kind == KEL_KIND_TREE ? 1 : g->plant_count;
    // kel55c and kel55d bracket the loop because kel559 switches the plant being looked at. Errors
    // inside therefore break out instead of returning, so that kel55d still runs.
    if ((rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
    int32_t leaves = 0;
    for (int32_t p = 0; p < plants && rc == 0; ++p) {
      if ((rc = kel559(ctx, p)) != 0) break;
      if ((rc = kel962(ctx, nullptr, &leaves)) != 0) break;
      // One plant with more than one leaf is enough. Leaf counts of 1, 1 and 4 stop at the third
      // plant with leaves at 4; if the count is 1 throughout, leaves ends as 1 and the function
      // returns 1 below.
      if (leaves > 1) break;
    }
    int popped = kel55d(ctx);
    // An error from the loop takes precedence over one from kel55d, as it came first.
    if (rc != 0) return DSUP_TRACE(rc);
    if (popped != 0) return DSUP_TRACE(popped);
    if (leaves == 1) return 1;  // nothing to rank
  }
  int32_t held = 0;
  rc = kel185(ctx->tree, kImportanceSlot, -1, &held);
  if (rc < 0) return DSUP_TRACE(rc);
  // Only a filled slot ends the call. A positive status or an empty slot both lead on to making
  // the block.
  if (rc == 0 && held != 0) return 0;
  int32_t variables = 0;
  if ((rc = kel660(ctx->variable_set, 7, &variables)) != 0) return DSUP_TRACE(rc);
  int64_t bytes = 0;
  if ((rc = kel790(ctx->variable_set, &bytes)) != 0) return DSUP_TRACE(rc);
  const int32_t class_target = (ctx->model_flags & kModelIntervalTarget) ? 0 : 1;
  return make_slot_block(ctx, kImportanceSlot, bytes,
                         [&](void *b) { return kel794(b, ctx->variable_set, bytes, class_target); });
}

int kel733(KelContext *ctx, int32_t n) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = decision_array_count(ctx, g->constant_cost_count, &n);
  // Status 1 means the arrays held are already large enough, which is success for the caller.
  if (rc != 0) return rc == 1 ? 0 : rc;
  // Both arrays are made before either is kept: a refusal leaves the block as it was.
  double *costs = missing_doubles(n);
  if (costs == nullptr) return -374;
  const auto buffer_bytes = static_cast<int64_t>(kel731(4 * static_cast<uint64_t>(n)));
  void *buffer = dsup_alloc(buffer_bytes);
  if (buffer == nullptr) {
    dsup_free(costs);
    return DSUP_NOMEM(buffer_bytes);
  }
  // Cleared over the full size returned by kel731, not just the 4 bytes per entry that were asked
  // for.
  std::memset(buffer, 0, static_cast<size_t>(buffer_bytes));
  // The three fields change together: a count above 0 promises that both arrays exist with that
  // many entries, and decision_array_count relies on it.
  g->constant_costs = costs;
  g->cost_buffer = buffer;
  g->constant_cost_count = n;
  return 0;
}

int kel734(KelContext *ctx, int32_t n) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = decision_array_count(ctx, g->level_value_count, &n);
  if (rc != 0) return rc == 1 ? 0 : rc;
  // With a single allocation there is nothing to undo on refusal, so the fields can be set right
  // after it.
  double *values = missing_doubles(n);
  if (values == nullptr) return -374;
  g->level_values = values;
  g->level_value_count = n;
  return 0;
}

// ----- target descriptor, decision variable and treatment matrix ----------------------------------

namespace {

// Covers the bits 0x1000, 0x2000 and 0x4000. When none is set, kel748 and kel757 refuse with 316.
constexpr uint64_t kModelTargetKinds = 0x7000;
constexpr uint64_t kModelOrdinalTarget = 0x4000;
constexpr uint64_t kModelTargetDescribed = 0x8;
constexpr int32_t kNodeModelNone = 6;
constexpr uint32_t kPriorModes = 0xF0;
constexpr uint32_t kTreatmentDecisionBits = 0xF00;
constexpr uint32_t kProfitMatrix = 0x8000;
// The largest number that fits the four-character names: D999 fits, while D1000 would need five.
constexpr int32_t kMostTreatmentDecisions = 999;
constexpr int32_t kTreatmentNameLength = 4;
constexpr int32_t kRoleDecision = 1;
constexpr int32_t kRoleTarget = 2;
constexpr int32_t kRoleTreatment = 9;

// A descriptor already in slot -3 must fit the request; nothing in it changes.
int check_target(KelContext *ctx, bool interval, int64_t bytes, int32_t levels, int32_t decisions) {
  void *cap = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_TARGET, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1 || cap == nullptr) return DSUP_RAISE(392);
  if (interval) {
    KelIntervalTarget *it = kel_regt_get_ptr(cap);
    if (it == nullptr) return DSUP_RAISE(390);
    // An interval descriptor is compared by size alone, and a larger one than needed is accepted.
    if (it->header.byte_length < static_cast<uint64_t>(bytes)) return DSUP_RAISE(392);
    return 0;
  }
  int32_t n = 0, d = 0;
  if ((rc = kel505(static_cast<KelClassTarget *>(cap), &n, &d, nullptr)) != 0) return DSUP_TRACE(rc);
  // A class descriptor must match exactly, but only in the counts that were given: a number below
  // 1 means no demand and matches whatever the descriptor holds.
  if ((levels >= 1 && levels != n) || (decisions >= 1 && decisions != d)) return DSUP_RAISE(392);
  return 0;
}

// The name of treatment decision i (from 1): four characters.
void treatment_name(int32_t i, char name[8]) {
  // Padded with underscores to a constant width: 7 gives D__7, 42 gives D_42 and 137 gives D137.
  // The level table is made for exactly this width.
  const char *format = i < 10 ? "D__%i" : i < 100 ? "D_%i" : "D%i";
  std::snprintf(name, 8, format, i);
}

// The decision variable's new level table for n levels of the given width: 0, or 1 (with its trace
// entry) when the variable had a table already.
int decision_table(KelContext *ctx, int32_t n, int32_t width, KelLevelTable **table) {
  int rc = kel756(ctx, kRoleDecision, -1, 0, n, width, nullptr);
  // Negative statuses are errors, while 1 says the table existed before. Both are non-zero, so
  // kel757 and kel752 stop and hand the status on without adding levels to an older table.
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1) return DSUP_TRACE(1);
  rc = kel_vstore_role_table(ctx, kRoleDecision, nullptr, table);
  if (rc == 1) return DSUP_RAISE(388);
  return rc;
}

}  // namespace

int kel748(KelContext *ctx, int32_t decisions, int32_t levels) {
  const uint64_t kind = ctx->model_flags & kModelTargetKinds;
  if (kind == 0) return DSUP_RAISE(316);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // A negative count falls back to the model's number of alternatives for sizing. check_target
  // gets the caller's own number instead, so a negative one fits any existing descriptor.
  int32_t D = decisions < 0 ? g->decision_alternatives : decisions;
  // When the descriptor exists already, the call becomes a pure check. The size is still worked
  // out first, because the interval check compares it.
  const bool present = ctx->model_flags & kModelTargetDescribed;
  int64_t bytes = 0;
  if (kind & kModelIntervalTarget) {
    const int node_model = g->node_model_kind != kNodeModelNone ? 1 : 0;
    kel360(levels, D, node_model, &bytes);
    if (present) return check_target(ctx, true, bytes, levels, decisions);
    rc = make_slot_block(ctx, KEL_SLOT_TARGET, bytes, [&](void *b) {
      return kel367(static_cast<KelIntervalTarget *>(b), levels, decisions, node_model, bytes);
    });
    if (rc != 0) return rc;
    ctx->model_flags |= kModelTargetDescribed;
    return 0;
  }
  // Negative levels mean the count is taken from the target variable's own level table.
  if (levels < 0) {
    KelLevelTable *table = nullptr;
    rc = kel_vstore_role_table(ctx, kRoleTarget, nullptr, &table);
    if (rc < 0) return rc;
    if (rc == 1) return DSUP_RAISE(388);
    if ((rc = kel619(table, &levels, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  }
  const bool prior_split = g->flag_word1 & KEL_F1_PRIORSPLIT;
  const bool cost_split = g->flag_word1 & KEL_F1_COSTSPLIT;
  // 2 when both priors and costs take part in the split, 1 for costs alone, 0 otherwise. Priors
  // alone also give 0; kel508 learns of them through its separate prior argument.
  int split_mode = prior_split && cost_split ? 2 : cost_split ? 1 : 0;
  int ordinal = 0;
  if (kind & kModelOrdinalTarget) {
    // An ordinal target overrides the split mode. Zero decisions then mean one per level, so 5
    // levels give D = 5; a negative count keeps the model's number of alternatives.
    ordinal = 1;
    split_mode = 0;
    if (decisions == 0) D = levels;
  }
  if ((rc = kel500(levels, D, ordinal, &bytes)) != 0) return DSUP_TRACE(rc);
  if (present) return check_target(ctx, false, bytes, levels, decisions);
  const uint32_t prior_mode = g->flag_word3 & kPriorModes;
  rc = make_slot_block(ctx, KEL_SLOT_TARGET, bytes, [&](void *b) {
    auto *ct = static_cast<KelClassTarget *>(b);
    int r = kel508(ct, levels, D, ordinal, prior_split ? 1 : 0, split_mode, bytes);
    if (r != 0) return r;
    // The priors are set inside the set-up, so a refusal here frees the block and nothing is
    // stored. Any other mode leaves the priors as kel508 made them.
    if (prior_mode == KEL_F3_PRIORS_EQUAL) return kel515(ct, KEL_CLAT_MODE_EQUAL);
    if (prior_mode == KEL_F3_PRIORS_PROPORTIONAL) return kel515(ct, KEL_CLAT_MODE_TRAINING);
    return 0;
  });
  if (rc != 0) return rc;
  ctx->model_flags |= kModelTargetDescribed;
  // Runs after the descriptor is in its slot and marked as described. Status 1 counts as success.
  rc = kel430(ctx);
  return rc == 0 || rc == 1 ? 0 : DSUP_TRACE(rc);
}

// Derives the decision variable from the target: a class target gives one decision per level with
// the same text and width, an interval target gives the single decision AVE. Both variables must
// exist beforehand.
int kel757(KelContext *ctx, int32_t *position) {
  const uint64_t kind = ctx->model_flags & kModelTargetKinds;
  if (kind == 0) return DSUP_RAISE(316);
  int32_t target = -1, decision = -1;
  int rc = kel_vstore_role_table(ctx, kRoleTarget, &target, nullptr);
  if (rc < 0) return rc;
  if (rc == 1) return DSUP_RAISE(388);
  if ((rc = kel_vstore_role_table(ctx, kRoleDecision, &decision, nullptr)) < 0) return rc;
  if (rc == 1) return DSUP_RAISE(388);
  if (position != nullptr) *position = decision;
  const bool interval = kind & kModelIntervalTarget;
  KelLevelTable *levels = nullptr;
  // These starting values serve the interval target: one level, three characters wide, just enough
  // for AVE. A class target replaces both.
  int32_t L = 1, width = 3;
  if (!interval) {
    rc = kel_vstore_role_table(ctx, kRoleTarget, nullptr, &levels);
    if (rc < 0) return rc;
    if (rc == 1) return DSUP_RAISE(388);
    if ((rc = kel619(levels, &L, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel626(levels, nullptr, nullptr, &width, nullptr)) != 0) return DSUP_TRACE(rc);
  }
  KelLevelTable *table = nullptr;
  if ((rc = decision_table(ctx, L, width, &table)) != 0) return rc;
  double code = 0;
  if (interval) {
    if ((rc = kel601(table, "AVE", 3, &code)) != 0) return DSUP_TRACE(rc);
  } else {
    // Levels are entered in the target's order, by text and length. The code that kel601 returns
    // is not needed.
    for (int32_t k = 0; k < L; ++k) {
      char text[256];
      int32_t length = 0;
      rc = kel609(levels, k, sizeof text, text, &length);
      if (rc < 0) return DSUP_TRACE(rc);
      if ((rc = kel601(table, text, length, &code)) != 0) return DSUP_TRACE(rc);
    }
  }
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  // The model learns the new number of alternatives only after every level has been entered, so an
  // earlier failure leaves its count and flag untouched.
  g->decision_alternatives = L;
  g->flag_word3 |= KEL_F3_ALTERNATIVES_GIVEN;
  return 0;
}

int kel751(KelContext *ctx, int32_t T, int32_t D, int32_t Y, KelTret **matrix) {
  int32_t held = 0;
  int rc = kel185(ctx->tree, KEL_SLOT_PROFIT, -1, &held);
  if (rc < 0) return DSUP_TRACE(rc);
  // An existing matrix is never replaced; a second request is refused with 395.
  if (rc == 0 && held != 0) return DSUP_RAISE(395);
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  // Decisions of another kind refuse a profit matrix before one is made and kept.
  if ((g->flag_word1 & kTreatmentDecisionBits) && !(g->flag_word1 & kProfitMatrix)) return DSUP_RAISE(166);
  int64_t bytes = 0;
  if ((rc = kel570(T, D, Y, &bytes)) != 0) return DSUP_TRACE(rc);
  rc = make_slot_block(ctx, KEL_SLOT_PROFIT, bytes, [&](void *b) { return kel574(b, bytes, T, D, Y); });
  if (rc != 0) return rc;
  void *cap = nullptr;
  // make_slot_block does not hand the block back, so it is read from the slot. The slot keeps
  // ownership, and a pointer passed out through matrix is only borrowed.
  if ((rc = kel183(ctx->tree, KEL_SLOT_PROFIT, &cap)) != 0) return DSUP_TRACE(rc);
  if (matrix != nullptr) *matrix = static_cast<KelTret *>(cap);
  g->flag_word1 |= kProfitMatrix;
  return 0;
}

int kel752(KelContext *ctx, KelTret **matrix) {
  // An interval target, no treatment variable or no target variable all return 0 without making
  // anything. The matrix output is not written then, so the caller should set it to null
  // beforehand.
  if (ctx->model_flags & kModelIntervalTarget) return 0;
  KelLevelTable *treatments = nullptr, *targets = nullptr;
  int rc = kel_vstore_role_table(ctx, kRoleTreatment, nullptr, &treatments);
  if (rc < 0) return rc;
  if (rc == 1) return 0;
  if ((rc = kel_vstore_role_table(ctx, kRoleTarget, nullptr, &targets)) < 0) return rc;
  if (rc == 1) return 0;
  int32_t T = 0, Y = 0, D = 0;
  if ((rc = kel619(treatments, &T, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel619(targets, &Y, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel575(T, Y, &D)) != 0) return DSUP_TRACE(rc);
  // Checked before the matrix is made: (T - 1)(Y - 1) decisions grow its cells with the cube.
  if (D > kMostTreatmentDecisions) return DSUP_RAISE(319);
  KelTret *m = nullptr;
  if ((rc = kel751(ctx, T, D, Y, &m)) != 0) return DSUP_TRACE(rc);
  if (matrix != nullptr) *matrix = m;
  if ((rc = kel576(m)) != 0) return DSUP_TRACE(rc);
  KelLevelTable *table = nullptr;
  if ((rc = decision_table(ctx, D, kTreatmentNameLength, &table)) != 0) return rc;
  // Counted from 1 because the names are: the first level is D__1 and the last carries the number
  // D.
  for (int32_t i = 1; i <= D; ++i) {
    char name[8];
    treatment_name(i, name);
    double code = 0;
    if ((rc = kel601(table, name, kTreatmentNameLength, &code)) != 0) return DSUP_TRACE(rc);
  }
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  g->decision_alternatives = D;
  return 0;
}

// Registers a tree special slot, growing the tree once when it is full, and stores the block.
int kel_ctx_store_in_slot(KelContext *ctx, int32_t slot, void *block) {
  int rc = kel189(ctx->tree, slot);
  // Here -374 means that the tree has no room for another slot. Any other failure, or a second
  // refusal after growing, is passed up.
  if (rc == -374) {
    if ((rc = kel750(ctx, 0, 10)) != 0) return DSUP_TRACE(rc);
    // ctx->tree is read again instead of being held in a local, since kel750 works on the context
    // and can replace the tree.
    rc = kel189(ctx->tree, slot);
  }
  if (rc != 0) return DSUP_TRACE(rc);
  // The block stays the caller's until this succeeds; on any error return the caller still has to
  // free it, as make_slot_block does.
  if ((rc = kel190(ctx->tree, slot, block)) != 0) return DSUP_TRACE(rc);
  return 0;
}
