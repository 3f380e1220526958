// Variable declarations and roles: declaring a variable with its role, measurement level and level
// order; the splitting criterion that a target declaration chooses or checks; undetermined levels
// resolved from the training table; the pseudo target of boosted models; and the small setters of
// the application mode, the assessment measure and the node model.
#define DSUP_MODULE "kelinit"
#include "kel/frame/kelinit.h"

#include "dsup/vekds.h"
#include "kel/frame/kelparm.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace {

// model_flags bits.
constexpr uint64_t MODEL_TARGET_DESCRIBED = 0x8;
constexpr uint64_t MODEL_INTERVAL = 0x1000;
constexpr uint64_t MODEL_NOMINAL = 0x2000;
constexpr uint64_t MODEL_ORDINAL = 0x4000;
// The three kind bits 0x1000, 0x2000 and 0x4000 together, so that declaring a target can drop the
// old kind and set the new one in one step.
constexpr uint64_t MODEL_TARGET_KINDS = 0x7000;
constexpr uint64_t MODEL_PSEUDO_CONVERTED = 0x10000;
constexpr uint64_t MODEL_PSEUDO_INTERVAL = 0x2000000;
constexpr uint64_t MODEL_PSEUDO_NOMINAL = 0x4000000;
// Covers 0x2000000 and 0x4000000 and also 0x8000000, which has no name of its own here; a
// conversion clears all three before it sets one.
constexpr uint64_t MODEL_PSEUDO_KINDS = 0xE000000;

constexpr uint32_t TROV_ASSESSED_MEASURE = 0x40;  // the overview's assessment is for the stored measure

constexpr int32_t LEVEL_NOMINAL = 0;
constexpr int32_t LEVEL_ORDINAL = 1;
constexpr int32_t LEVEL_INTERVAL = 2;
// A request rather than a stored value: kel725 skips the level setter for it, and
// KelInitVsetDefaultType can resolve the variable later from its column type.
constexpr int32_t LEVEL_UNDETERMINED = 3;
constexpr int32_t ORDER_NOT_GIVEN = 5;

constexpr int32_t ROLE_TARGET = 2;
constexpr int32_t ROLE_BY_NAME = 3;
constexpr int32_t ROLE_FORMER_TARGET = 6;
constexpr int32_t ROLE_INPUT_ASKED = 7;
constexpr int32_t ROLE_TREATMENT = 9;
constexpr int32_t ROLE_INPUT = 16;

constexpr int32_t CRITERION_PROFITDIFF = 10;
constexpr int32_t CRITERION_RAWDIFF = 11;
constexpr int32_t CRITERION_REGRESSION = 12;
constexpr int32_t CRITERION_VARIANCE = 7;

constexpr char PSEUDO_TARGET[] = "0_PHYLUM_PSEUDO_Y";

int fetch(KelContext *ctx, KelTgen **g) {
  int rc = kel550(ctx->tgen, g);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// kel653 answers in three ways: negative for an error, 0 for found, positive for no such variable.
// The last is no failure, so rc is reset to 0; a caller that gets false must still look at rc to
// tell absence from an error.
bool treatment_declared(KelVariableSet *set, int *rc) {
  int32_t v = -1;
  *rc = kel653(set, ROLE_TREATMENT, &v);
  if (*rc < 0) {
    *rc = DSUP_TRACE(*rc);
    return false;
  }
  const bool found = *rc == 0;
  *rc = 0;
  return found;
}

// A criterion already set must suit the target's measurement level.
int check_criterion_for_level(int32_t c, int32_t level) {
  // Interval and ordinal list the criteria they accept, nominal lists those it refuses. Criterion
  // 12 thus passes for interval and nominal but gives -282 for ordinal, while 14 passes for
  // ordinal alone. A level outside the three is not checked.
  switch (level) {
    case LEVEL_INTERVAL:
      return c == 3 || c == 7 || c == 9 || c == 12 ? 0 : kel_init_name_criterion(DSUP_RAISE(283), c);
    case LEVEL_NOMINAL:
      return c == 3 || c == 7 || c == 9 || c == 14 ? kel_init_name_criterion(DSUP_RAISE(281), c) : 0;
    case LEVEL_ORDINAL:
      return c == 1 || c == 2 || c == 4 || c == 5 || c == 6 || c == 10 || c == 11 || c == 14
                 ? 0
                 : kel_init_name_criterion(DSUP_RAISE(282), c);
    default:
      return 0;
  }
}

// The target just declared with level l: its kind in model_flags and its splitting criterion.
int declare_target(KelContext *ctx, KelTgen *g, int32_t level) {
  const uint64_t kind = level == LEVEL_INTERVAL ? MODEL_INTERVAL : level == LEVEL_NOMINAL ? MODEL_NOMINAL
                        : level == LEVEL_ORDINAL ? MODEL_ORDINAL : 0;
  // The old kind is cleared first, so at most one of the three bits is set; a level that is none
  // of the three leaves them all clear.
  ctx->model_flags = (ctx->model_flags & ~MODEL_TARGET_KINDS) | kind;
  if (g->model_kind == KEL_KIND_BOOST && level == LEVEL_ORDINAL) return DSUP_RAISE(224);
  // A criterion set earlier is checked but not replaced. If a treatment variable came first and
  // set 10, a nominal target passes here and an interval target is refused with -283.
  if (g->criterion != KEL_CRITERION_UNSET) return check_criterion_for_level(g->criterion, level);
  int rc = 0;
  int32_t c = KEL_CRITERION_UNSET;
  // False with a nonzero rc means that the search itself failed; just a false with rc 0 leads on
  // to the default for the level.
  if (treatment_declared(ctx->variable_set, &rc)) c = CRITERION_PROFITDIFF;
  else if (rc != 0) return rc;
  else kel_init_criterion_for_level(g, level, &c);
  // An unresolvable default is refused by the criterion setter (-323).
  rc = kel710(ctx, c);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// A treatment variable forces the treatment criterion, except with an interval target.  The
// REGRESSION criterion stays: it searches an uplift tree by the per-row uplift estimates.
int declare_treatment(KelContext *ctx, KelTgen *g) {
  if (g->criterion == CRITERION_PROFITDIFF || g->criterion == CRITERION_RAWDIFF) return 0;
  if (g->criterion == CRITERION_REGRESSION && (ctx->model_flags & MODEL_TARGET_KINDS) != MODEL_INTERVAL) return 0;
  // Zero while no target is declared. The treatment criterion is then set without a check, and
  // declare_target compares it with the level when the target follows.
  const uint64_t t = ctx->model_flags & MODEL_TARGET_KINDS;
  // Boosted and GATM models take the treatment criterion even with an interval target; other kinds
  // refuse that pair with -283.
  const bool forced_kind = g->model_kind == KEL_KIND_BOOST || g->model_kind == KEL_KIND_GATM;
  if (!forced_kind && t == MODEL_INTERVAL) return kel_init_name_criterion(DSUP_RAISE(283), CRITERION_PROFITDIFF);
  // Replaces a criterion chosen by the target's declaration, so target first and treatment second
  // ends with 10 as well. The p-value flag goes with the old criterion.
  g->criterion = CRITERION_PROFITDIFF;
  g->flag_word3 &= ~KEL_F3_PVALUE;
  return 0;
}

// Registers a name in the variable set, growing the set by 10 entries when it is full.
int register_name(KelContext *ctx, int32_t length, const char *name, int32_t *v) {
  int rc = 0;
  // The same call that enlarges the set also creates it for the first variable of a context.
  if (ctx->variable_set == nullptr && (rc = kel760(ctx, 10)) != 0) return DSUP_TRACE(rc);
  rc = kel674(ctx->variable_set, length, name, v);
  // -374 is the one status that is answered by growing and trying again, and the retry happens
  // once. Other failures go straight to the caller.
  if (rc == -374) {
    if ((rc = kel760(ctx, 10)) != 0) return DSUP_TRACE(rc);
    rc = kel674(ctx->variable_set, length, name, v);
  }
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

}  // namespace

int kel725(KelContext *ctx, int32_t length, const char *name, int32_t role, int32_t level, int32_t order,
           int32_t *position) {
  // The refusals down to the duplicate check come before the name is registered, so they leave the
  // variable set as it was.
  if (role == 0 || role == 24) return DSUP_RAISE(388);
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  // An undetermined target is only known to the WOE grouping, which takes it as nominal.
  if (role == ROLE_TARGET && level == LEVEL_UNDETERMINED && g->model_kind != KEL_KIND_WOE_GROUPING)
    return DSUP_RAISE(388);
  int32_t v = -1;
  if (ctx->variable_set != nullptr) {
    // 0 means that the name is already present, a positive status that it is free.
    rc = kel651(ctx->variable_set, length, name, &v);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0) {  // declared twice: the message names the variable
      // The positive 170 is returned as it is, so a caller that tests for negative codes alone
      // does not notice a duplicate. The length goes into the format because the name need not end
      // with a zero byte.
      return dsup_named(DSUP_STATUS(170), "%.*s", static_cast<int>(length), name);
    }
  }
  if ((rc = register_name(ctx, length, name, &v)) != 0) return rc;
  if (position != nullptr) *position = v;
  // Read after the registration, since a context without variables gets its set there.
  KelVariableSet *set = ctx->variable_set;
  if (role == ROLE_INPUT_ASKED) role = ROLE_INPUT;
  if ((rc = kel687(set, v, role)) < 0) return DSUP_TRACE(rc);
  // For an undetermined WOE target the nominal level serves the kind bits and the criterion choice
  // alone; the level setter is not called, so the set does not record the variable as nominal.
  int32_t target_level = level;
  if (level == LEVEL_UNDETERMINED) {
    if (role == ROLE_TARGET) target_level = LEVEL_NOMINAL;
  } else {
    if ((rc = kel688(set, v, level)) < 0) return DSUP_TRACE(rc);
    // The order is stored for ordinal variables alone, with 5, not given, becoming 0. For other
    // levels the argument is ignored.
    if (level == LEVEL_ORDINAL && (rc = kel676(set, v, order == ORDER_NOT_GIVEN ? 0 : order)) < 0)
      return DSUP_TRACE(rc);
  }
  // Role and level must be in the set before this, because the criterion choice searches the set
  // for a treatment variable.
  if (role == ROLE_TARGET) return declare_target(ctx, g, target_level);
  if (role == ROLE_TREATMENT) return declare_treatment(ctx, g);
  return 0;
}

// Gives a declared variable role 3 and leaves its level alone. An unknown name returns 1 without
// raising a condition; a context without a variable set gives -320.
int kel727(KelContext *ctx, int32_t length, const char *name) {
  if (ctx->variable_set == nullptr) return DSUP_RAISE(320);
  int32_t v = -1;
  int rc = kel651(ctx->variable_set, length, name, &v);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return 1;
  rc = kel687(ctx->variable_set, v, ROLE_BY_NAME);
  return rc < 0 ? DSUP_TRACE(rc) : 0;
}

int KelInitVsetDefaultType(KelContext *ctx) {
  KelVariableSet *set = ctx->variable_set;
  // Without a data table there are no column types to read, so the levels stay undetermined and
  // the call still succeeds.
  if (set == nullptr || (ctx->model_flags & 0x2) || ctx->data_table == nullptr) return 0;
  int32_t untyped = 0;
  int rc = KelVsetGetNTypeEnd(set, &untyped);
  if (rc != 0) return DSUP_TRACE(rc);
  if (untyped == 0) return 0;
  int32_t n = 0;
  if ((rc = kel660(set, 7, &n)) != 0) return DSUP_TRACE(rc);
  // Variable positions start at 1 here, so n itself is included.
  for (int32_t v = 1; v <= n; ++v) {
    // Preset because kel668 reports an undetermined level with a positive status, which is not
    // treated as an error below.
    int32_t level = LEVEL_UNDETERMINED;
    rc = kel668(set, v, &level);
    if (rc < 0) return DSUP_TRACE(rc);
    if (level != LEVEL_UNDETERMINED) continue;
    int32_t role = 0;
    if ((rc = kel667(set, v, &role)) < 0) return DSUP_TRACE(rc);
    char name[33];
    int32_t len = 0;
    if ((rc = kel663(set, v, 32, &len, name, 0, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    int varnum = 0;
    const int status = xvfind(ctx->data_table, name, len, &varnum);
    const bool input = role == 14 || role == 15 || role == 16;
    // A variable missing from the data table is skipped unless its role is 14, 15 or 16. For those
    // the not-found status falls through to the next line and ends the call as a host failure.
    if (status == VEK_DS_VAR_NOT_FOUND && !input) continue;
    if (DSUP_HOST_FAILED(status, &rc)) return rc;
    VekVarAttr attr;
    if (DSUP_HOST_FAILED(xvname(ctx->data_table, varnum, &attr), &rc)) return rc;
    // Character columns become nominal, the others interval. Ordinal is not chosen here; it has to
    // be declared.
    rc = kel688(set, v, attr.type == VEK_TYPE_CHAR ? LEVEL_NOMINAL : LEVEL_INTERVAL);
    if (rc < 0) return DSUP_TRACE(rc);
  }
  return 0;
}

// ----- the pseudo target of boosted models -----------------------------------------------------------

namespace {

// The class-target descriptor moves from slot -3 to slot -11, where it keeps the former target.
int move_class_target(KelContext *ctx) {
  KelTree *tree = ctx->tree;
  if (tree == nullptr) return 0;
  void *descriptor = nullptr;
  int rc = kel196(tree, KEL_SLOT_TARGET, &descriptor);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || descriptor == nullptr) return 0;
  // The slot's pointer is set to null before kel181 is called on the slot, so the descriptor kept
  // in the local variable can be stored again under slot -11.
  if ((rc = kel190(tree, KEL_SLOT_TARGET, nullptr)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel181(tree, KEL_SLOT_TARGET)) < 0) return DSUP_TRACE(rc);
  // Slot -3 is empty now, so the bit that says the target is described must go too.
  ctx->model_flags &= ~MODEL_TARGET_DESCRIBED;
  return kel_ctx_store_in_slot(ctx, KEL_SLOT_REAL_TARGET, descriptor);
}

int level_count_of(KelVariableSet *set, int32_t v, int32_t *count) {
  void *table = nullptr;
  int rc = kel647(set, v, &table);
  if (rc < 0) return DSUP_TRACE(rc);
  // A nominal target must have its level table by now, since the number of levels decides the loss
  // and the trees per iteration.
  if (rc != 0) return DSUP_RAISE(388);
  rc = kel619(static_cast<KelLevelTable *>(table), count, nullptr, nullptr, nullptr);
  return rc < 0 ? DSUP_TRACE(rc) : 0;
}

// A nominal target: the pseudo target is interval and the trees of one iteration follow the levels.
int convert_nominal(KelContext *ctx, KelTgen *g, int32_t former) {
  int32_t c = 0;
  int rc = level_count_of(ctx->variable_set, former, &c);
  if (rc != 0) return rc;
  // The class descriptor has to leave slot -3 before kel748 runs, because that slot then takes the
  // interval descriptor of the pseudo target.
  if ((rc = move_class_target(ctx)) != 0) return rc;
  ctx->model_flags = (ctx->model_flags | MODEL_PSEUDO_NOMINAL | MODEL_INTERVAL) & ~MODEL_NOMINAL;
  if ((rc = kel748(ctx, 0, 0)) != 0) return DSUP_TRACE(rc);
  int32_t per_iteration = 1;
  if (c == 1) {
    g->boost_loss = 4;
  } else if (c == 2) {
    g->boost_loss = 0;
  } else {
    g->boost_loss = 1;
    per_iteration = c;
    g->trees_per_iteration = static_cast<int16_t>(c);
  }
  // Kept for the message below, as rounding can overwrite the field with 0.
  const int16_t asked = g->requested_plant_count;
  if (g->iteration_count > 0) {
    // A positive iteration count wins over a requested tree count. The product is formed in 64
    // bits and tested before it is narrowed: 10 iterations of 3 trees give 30, while 11000 of 3
    // give 33000 and are refused with -323.
    const int64_t plants = static_cast<int64_t>(g->iteration_count) * per_iteration;
    if (plants >= 32767) return DSUP_RAISE(323);
    g->requested_plant_count = static_cast<int16_t>(plants);
  } else if (g->requested_plant_count > 0) {
    // Rounds down to whole iterations: 8 trees at 3 per iteration become 6, and 3 trees at 4
    // become 0, which is refused next. A negative request is left alone.
    g->requested_plant_count = static_cast<int16_t>(g->requested_plant_count / per_iteration * per_iteration);
  }
  if (g->requested_plant_count == 0)
    return dsup_named(DSUP_RAISE(166), "MAXTREES=%d, fewer than the %d trees of one boosting iteration", asked,
                      per_iteration);
  return 0;
}

}  // namespace

int KelInitRolePhylum(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  // The converted bit makes a second call return at once; without it the pseudo target would
  // itself be taken for the target to convert.
  if ((ctx->model_flags & MODEL_PSEUDO_CONVERTED) ||
      (g->model_kind != KEL_KIND_BOOST && g->model_kind != KEL_KIND_GATM))
    return 0;
  int32_t plants = 0;
  // The tree is asked for its plant count just when a plant is current; otherwise plants stays 0
  // and a first plant is opened at the end.
  if (g->current_plant >= 0 && (rc = kel184(ctx->tree, nullptr, nullptr, nullptr, &plants)) != 0)
    return DSUP_TRACE(rc);
  KelVariableSet *set = ctx->variable_set;
  if (set == nullptr) return DSUP_RAISE(388);
  int32_t target = -1;
  rc = kel653(set, ROLE_TARGET, &target);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return DSUP_RAISE(388);
  int32_t level = LEVEL_UNDETERMINED;
  if ((rc = kel668(set, target, &level)) < 0) return DSUP_TRACE(rc);
  if (level == LEVEL_ORDINAL) return DSUP_RAISE(387);
  if (level != LEVEL_INTERVAL && level != LEVEL_NOMINAL) return DSUP_RAISE(318);
  int32_t pseudo = -1;
  rc = kel651(set, static_cast<int32_t>(sizeof PSEUDO_TARGET - 1), PSEUDO_TARGET, &pseudo);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return DSUP_RAISE(388);  // the pseudo target is registered with the variables
  // The former target gives up role 2 before the pseudo target takes it, so a search by role does
  // not meet two targets.
  if ((rc = kel687(set, target, ROLE_FORMER_TARGET)) < 0) return DSUP_TRACE(rc);
  if ((rc = kel687(set, pseudo, ROLE_TARGET)) < 0) return DSUP_TRACE(rc);
  if ((rc = kel641(set)) < 0) return DSUP_TRACE(rc);
  // The value for interval, one-level and two-level targets; convert_nominal raises it when an
  // iteration needs a tree per level.
  g->trees_per_iteration = 1;
  ctx->model_flags &= ~MODEL_PSEUDO_KINDS;
  if (level == LEVEL_INTERVAL) {
    ctx->model_flags |= MODEL_PSEUDO_INTERVAL;
    g->boost_loss = 2;
    const double q = g->huber_quantile;
    const double n = static_cast<double>(ctx->observation_count);
    // Loss 3 needs a quantile within [1/n, (n-1)/n]. With 1000 observations that is 0.001 to
    // 0.999, so 0.9 qualifies while 0.0005 and 0.9995 keep loss 2. Testing n > 0 first guards the
    // divisions.
    if (!wzmis(q) && q > 0 && n > 0 && q >= 1 / n && q <= (n - 1) / n) g->boost_loss = 3;
  } else if ((rc = convert_nominal(ctx, g, target)) != 0) {
    return rc;
  }
  g->criterion = CRITERION_VARIANCE;
  // A missing or negative minimum worth becomes 0, so the limit is a usable number from here on.
  g->worth_limit = !wzmis(g->minimum_worth) && g->minimum_worth >= 0 ? g->minimum_worth : 0.0;
  g->flag_word3 &= ~KEL_F3_PVALUE;
  g->flag_word1 &= ~0xffu;
  // Set after the conversion steps that can fail, so an error in them does not mark the model as
  // converted.
  ctx->model_flags |= MODEL_PSEUDO_CONVERTED;
  if (g->current_plant < 0 || plants == 0) {
    if ((rc = kel55a(ctx, nullptr)) != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

// ----- small setters -----------------------------------------------------------------------------------

int kel70b(KelContext *ctx, int32_t value) {
  // Value 2 is refused before the context is touched; other values are stored unchecked.
  if (value == 2) return DSUP_RAISE(166);
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  g->application_mode = value;
  return 0;
}

int kel707(KelContext *ctx, int32_t measure) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  // A changed measure makes an existing assessment stale, so its bit is cleared in the overview.
  // Setting the same measure again keeps the assessment, and a tree without an overview needs
  // nothing.
  if (g->assessment_measure != measure && ctx->tree != nullptr) {
    KelTrov *v = nullptr;
    if ((rc = kel198(ctx->tree, &v)) < 0) return DSUP_TRACE(rc);
    if (rc == 0) v->overview_flags &= ~TROV_ASSESSED_MEASURE;
  }
  g->assessment_measure = measure;
  return 0;
}

int kel726(KelContext *ctx, int32_t item, int32_t value) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  switch (item) {
    case 2:
      // The range is tested on the 32-bit value before it is narrowed to 16 bits, here and in the
      // other numeric items, so a refused value leaves the field unchanged.
      if (value < 2 || value > 100) return dsup_named(DSUP_RAISE(166), "BRANCHES=%d", value);
      g->node_model_branches = static_cast<int16_t>(value);
      return 0;
    case 3:
      if (value < 1 || value > INT16_MAX) return dsup_named(DSUP_RAISE(166), "LEAFSIZE=%d", value);
      g->node_model_leaf_size = static_cast<int16_t>(value);
      return 0;
    case 4:
      // The codes do not map in numeric order: 42 gives 5 and 43 gives 4. An unknown code keeps
      // the present kind and still returns 0, as an unknown item does.
      switch (value) {
        case 40: g->node_model_kind = 0; break;
        case 41: g->node_model_kind = 2; break;
        case 42: g->node_model_kind = 5; break;
        case 43: g->node_model_kind = 4; break;
        default: break;
      }
      return 0;
    case 5:
      if (value < 1 || value > 50) return dsup_named(DSUP_RAISE(166), "NVARS=%d", value);
      g->node_model_inputs = static_cast<int16_t>(value);
      return 0;
    case 6:
      if (value < 1 || value > INT16_MAX) return dsup_named(DSUP_RAISE(166), "PARAMSIZE=%d", value);
      g->node_model_parameter_size = static_cast<int16_t>(value);
      return 0;
    default:
      return 0;
  }
}
