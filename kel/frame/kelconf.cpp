// Parameter conformance to the data: once the variables are described and the decision and prior
// statements read, every tree parameter is checked against the model kind, the target's measurement
// level and the decision data; unset parameters get defaults that depend on the data; the pseudo
// variables of some model kinds are added; the target kind is recorded in the context; then the size
// and count conformance and the variable metadata set-up follow.
// In: a context with its variable set and parameter block.  Out: the conformed block and context
// flags; 0, a stop status (7, 205, 267; 171 and 316 of the size conformance) or an error.
#define DSUP_MODULE "kelinit"
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kel/frame/kelinit.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelclat.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelqjdb.h"
#include "kel/vars/kelvars.h"

namespace {

// Target kinds of model_flags with their companions.
constexpr uint64_t kModelConformed = 0x2;
constexpr uint64_t kModelDecisionMatrix = 0x1;
// Each companion bit is its kind bit shifted left by 13 (0x1000 goes with 0x2000000). The two
// masks must cover all three pairs, because conform_criterion clears with them before it sets one
// pair.
constexpr uint64_t kTargetKinds = 0x7000;
constexpr uint64_t kTargetCompanions = 0xE000000;
constexpr uint64_t kIntervalPair = 0x1000 | 0x2000000;
constexpr uint64_t kNominalPair = 0x2000 | 0x4000000;
constexpr uint64_t kOrdinalPair = 0x4000 | 0x8000000;
constexpr uint64_t kIntervalCompanion = 0x2000000;
constexpr uint64_t kOrdinalTarget = 0x4000;

// run_flags.
constexpr uint32_t kRunNoTrainingTable = 0x80;

// Flag word 3 bits of conformance.
constexpr uint32_t kF3DataSource = 0x700;
// Exactly one of these two bits stands after conform_memory, which clears the whole 0x700 field
// first; bit 0x100 goes with it.
constexpr uint32_t kF3SourceNone = 0x400;
constexpr uint32_t kF3SourceTable = 0x200;
constexpr uint32_t kF3CostVariables = 0x2000;
constexpr uint32_t kF3DecisionCosts = 0x4000;
constexpr uint32_t kF3SignPositive = 0x10000;
constexpr uint32_t kF3SignNegative = 0x20000;
constexpr uint32_t kF3PriorsGiven = KEL_F3_PRIORS_EQUAL | KEL_F3_PRIORS_EXPLICIT;
constexpr uint32_t kF3Measure4Minimised = 0x100000;
constexpr uint32_t kF3Measures23Minimised = 0x200000;
constexpr uint32_t kF1Loss = 0x100;
constexpr uint32_t kF1OrdinalDecisions = 0x200;

// Roles and measurement levels.
constexpr int32_t kRoleDecision = 1;
constexpr int32_t kRoleTarget = 2;
constexpr int32_t kRolePseudoTarget = 3;
constexpr int32_t kRoleFrequency = 4;
constexpr int32_t kRoleTreatment = 9;
constexpr int32_t kRoleInput = 16;
constexpr int32_t kLevelNominal = 0;
constexpr int32_t kLevelOrdinal = 1;
constexpr int32_t kLevelInterval = 2;
constexpr int32_t kLevelUntyped = 3;

// Criteria.
enum : int32_t {
  // The order is the numbering: g->criterion is compared with these values (kWoe is 13), so a new
  // criterion can only be added at the end.
  kChisq = 0, kEntropy, kEratio, kF, kGini, kGratio, kMisclass, kVariance, kPchisq, kPf, kProfitdiff,
  kRawdiff, kRegression, kWoe, kKs
};

// Node-model kinds.
constexpr int32_t kNodeModelNone = 6;

constexpr double kStepFloor = 1.053671212772351e-08;  // the square root of 2^-53
constexpr int64_t kKiB = 1024;

// The calls in add_pseudo_variables pass the lengths 8 and 17 of these names as literals, so a
// changed name needs its length changed there too.
const char kFreqName[] = "0FREQ000";
const char kPhylumName[] = "0_PHYLUM_PSEUDO_Y";

// A double parameter that was not given holds a missing value, so this is the test for "unset" in
// the steps below.
bool is_missing(double v) { return wzmis(v) != 0; }

// Registers a pseudo variable with its role and measurement level; a full set grows by 10 entries
// and the registration is repeated once.  One registered by an earlier call that stopped before
// the end (conformance is then run again) is kept as it is.
int add_pseudo(KelContext *ctx, const char *name, int32_t length, int32_t role) {
  int32_t v = 0;
  // Zero means the name is already in the set and nothing is added; a positive status means it is
  // absent and falls through to the registration.
  int rc = kel651(ctx->variable_set, length, name, &v);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0) return 0;
  rc = kel674(ctx->variable_set, length, name, &v);
  // Only -374 leads to growth and a second try. ctx->variable_set is read again for that try; a
  // local copy taken before kel760 could be stale afterwards.
  if (rc == -374) {
    if ((rc = kel760(ctx, 10)) != 0) return DSUP_TRACE(rc);
    rc = kel674(ctx->variable_set, length, name, &v);
  }
  if (rc != 0) return DSUP_TRACE(rc);
  if ((rc = kel687(ctx->variable_set, v, role)) < 0) return DSUP_TRACE(rc);
  if ((rc = kel688(ctx->variable_set, v, kLevelInterval)) < 0) return DSUP_TRACE(rc);
  // Keeps the count stored by conform_variables in step with the set. A variable found by the
  // lookup above is not counted here, since the count taken at the start of the run already
  // includes it.
  ++ctx->variable_count;
  return 0;
}

// The position of the variable holding a role, or -1 when none does.
int role_position(KelContext *ctx, int32_t role, int32_t *v) {
  *v = -1;
  int rc = kel653(ctx->variable_set, role, v);
  if (rc < 0) return DSUP_TRACE(rc);
  // The status 1 means that no variable has the role and is not an error. Callers test for a
  // position below 1, as positions start at 1.
  if (rc == 1) *v = -1;
  return 0;
}

// Must run before the pseudo variables are added, since add_pseudo increments the count stored
// here. A set of at most one variable is completed through kel789 when a catalog was loaded, and
// is then counted again.
int conform_variables(KelContext *ctx) {
  int32_t count = 0;
  int rc = kel660(ctx->variable_set, 7, &count);
  if (rc != 0) return DSUP_TRACE(rc);
  if (count <= 1 && (ctx->run_flags & KEL_RUN_CATALOG_LOADED)) {
    if ((rc = kel789(ctx->catalog_handle, ctx)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel660(ctx->variable_set, 7, &count)) != 0) return DSUP_TRACE(rc);
  }
  ctx->variable_count = count;
  int32_t v = -1;
  if ((rc = role_position(ctx, kRoleDecision, &v)) != 0) return rc;
  if (v < 1) {
    if ((rc = kel761(ctx, &v)) != 0) return DSUP_TRACE(rc);
    ctx->run_flags |= KEL_RUN_DECISIONS;
  }
  return 0;
}

// Bagging and forest need a frequency variable, boosting a pseudo target, and KEL_KIND_GATM both.
// A frequency variable already in the set is used as it is, so 0FREQ000 is registered only when
// the role is free.
int add_pseudo_variables(KelContext *ctx, KelTgen *g) {
  const int32_t kind = g->model_kind;
  if (kind == KEL_KIND_BAGGING || kind == KEL_KIND_FOREST) g->flag_word4 |= KEL_F4_CONFORMED_BAGGING;
  int rc = 0;
  if (kind == KEL_KIND_BAGGING || kind == KEL_KIND_GATM || kind == KEL_KIND_FOREST) {
    int32_t f = -1;
    if ((rc = role_position(ctx, kRoleFrequency, &f)) != 0) return rc;
    if (f < 1 && (rc = add_pseudo(ctx, kFreqName, 8, kRoleFrequency)) != 0) return rc;
  }
  if (kind == KEL_KIND_BOOST || kind == KEL_KIND_GATM)
    if ((rc = add_pseudo(ctx, kPhylumName, 17, kRolePseudoTarget)) != 0) return rc;
  return 0;
}

// The target's measurement level after the default types are applied.
int target_level(KelContext *ctx, int32_t *level) {
  int32_t t = -1;
  int rc = role_position(ctx, kRoleTarget, &t);
  if (rc != 0) return rc;
  if (t < 1) return DSUP_RAISE(168);
  // The default types have to be applied before the level is read, because an untyped target may
  // get its level from them; one still untyped afterwards ends the step.
  if ((rc = KelInitVsetDefaultType(ctx)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel643(ctx->variable_set, kRoleInput, kLevelInterval)) < 0) return DSUP_TRACE(rc);
  if ((rc = kel668(ctx->variable_set, t, level)) < 0) return DSUP_TRACE(rc);
  if (*level == kLevelUntyped) return DSUP_TRACE(1);
  return 0;
}

// The kind is settled first, because the allowed parameters, the plant count and the defaults all
// depend on it. The tests for parameters foreign to the kind come before the defaults are filled
// in, so they judge values that were given.
int conform_kind(KelTgen *g) {
  int32_t &kind = g->model_kind;
  if (kind == KEL_KIND_UNSET) kind = KEL_KIND_TREE;
  if (!is_missing(g->shrinkage) && kind != KEL_KIND_BOOST) return DSUP_RAISE(166);
  if ((!is_missing(g->rule_induction_58) || !is_missing(g->rule_induction_57)) && kind != KEL_KIND_RULE_INDUCTION)
    return DSUP_RAISE(166);
  int16_t &plants = g->requested_plant_count;
  if (plants < 1) {
    switch (kind) {
      case KEL_KIND_BAGGING: case KEL_KIND_FOREST: plants = 50; break;
      // The plant count is an int16_t, so the iteration count is capped before the cast: 40000
      // iterations give 32767 plants, while a count of zero or less gives 50.
      case KEL_KIND_BOOST: plants = g->iteration_count > 0 ? static_cast<int16_t>(std::min(g->iteration_count, 32767)) : 50; break;
      case KEL_KIND_RULE_INDUCTION: case KEL_KIND_GATM: plants = 5; break;
      case KEL_KIND_OPTION_TREE: case KEL_KIND_TREE: case KEL_KIND_OPTION_VARIANT: case KEL_KIND_PLR: plants = 1; break;
      // The two grouping kinds have no case and keep a count below 1.
      default: break;
    }
  }
  auto reset_plants = [g] {
    // Only a negative count, meaning not started, is reset; a context that already has plants
    // keeps its count and its current plant.
    if (g->plant_count < 0) {
      g->plant_count = 0;
      g->current_plant = -1;
    }
  };
  switch (kind) {
    case KEL_KIND_BAGGING: case KEL_KIND_BOOST: case KEL_KIND_RULE_INDUCTION: case KEL_KIND_GROUPING_FOREST:
    case KEL_KIND_WOE_GROUPING: case KEL_KIND_FOREST:
      reset_plants();
      break;
    default: break;
  }
  if (kind == KEL_KIND_BOOST && is_missing(g->shrinkage)) g->shrinkage = 0.2;
  if (kind == KEL_KIND_RULE_INDUCTION) {
    if (is_missing(g->rule_induction_57)) g->rule_induction_57 = 0.6;
    if (is_missing(g->rule_induction_58)) g->rule_induction_58 = 100.0;
    if (is_missing(g->rule_induction_59)) g->rule_induction_59 = 1.7976931348623157e+308;
  }
  if (kind == KEL_KIND_OPTION_TREE || kind == KEL_KIND_OPTION_VARIANT) {
    if (is_missing(g->option_tree_32)) g->option_tree_32 = 2.0;
    if (is_missing(g->option_tree_34)) g->option_tree_34 = 0.5;
  }
  if (kind == KEL_KIND_OPTION_TREE || kind == KEL_KIND_TREE || kind == KEL_KIND_OPTION_VARIANT) {
    // An unset count became 1 above, so only a given count other than 1 gets here. MAXTREES=3 with
    // no kind given becomes KEL_KIND_TREE and stops with 166.
    if (plants != 1) return dsup_named(DSUP_RAISE(166), "MAXTREES=%d for a single tree", plants);
    reset_plants();
  }
  return 0;
}

// The criterion against the target kind (with or without a treatment); records the target kind.
int conform_criterion(KelContext *ctx, KelTgen *g, int32_t level) {
  int32_t treatment = -1;
  int rc = role_position(ctx, kRoleTreatment, &treatment);
  if (rc != 0) return rc;
  // With a treatment variable the criterion is not checked here and only an interval target is
  // refused. Without one, 282 means that the criterion suits the other class level, 392 that it
  // does not suit this kind of target, and 393 that the criterion or level is not set.
  const int32_t c = g->criterion;
  if (treatment >= 1) {
    if (level == kLevelInterval) return DSUP_RAISE(387);
  } else if (level == kLevelNominal || level == kLevelOrdinal) {
    switch (c) {
      case kChisq: case kPchisq: case kRegression: case kWoe:
        if (level == kLevelOrdinal) return DSUP_RAISE(282);
        break;
      case kKs:
        if (level == kLevelNominal) return DSUP_RAISE(282);
        break;
      case kEntropy: case kEratio: case kGini: case kGratio: case kMisclass: break;
      case KEL_CRITERION_UNSET: return DSUP_RAISE(393);
      default: return DSUP_RAISE(392);
    }
  } else if (level == kLevelInterval) {
    if (c == KEL_CRITERION_UNSET) return DSUP_RAISE(393);
    if (c != kF && c != kVariance && c != kPf && c != kRegression) return DSUP_RAISE(392);
  } else {
    return DSUP_RAISE(393);
  }
  // The old kind goes before the new one is set, so that a repeated run cannot leave two kinds
  // standing. The node-model, descriptor and measure steps read these bits and must come later.
  ctx->model_flags &= ~(kTargetKinds | kTargetCompanions);
  ctx->model_flags |= level == kLevelInterval ? kIntervalPair : level == kLevelNominal ? kNominalPair : kOrdinalPair;
  return 0;
}

void conform_adjustment(KelTgen *g, int32_t n) {
  const bool p_value = (g->flag_word3 & KEL_F3_PVALUE) != 0;
  if (g->adjustment_input_count < 0 && n > 0) g->adjustment_input_count = n;  // unset
  // The low byte of flag word 1 holds the adjustments, which apply only to a p-value criterion;
  // for other criteria the whole byte is cleared.
  if (!p_value) {
    g->flag_word1 &= ~0xFFu;
  } else {
    // An adjustment count below the number of inputs scales by its share: 5 of 20 gives 0.25. A
    // count of 20 of 20, which is also what an unset count becomes, needs no scaling, so the bit
    // is dropped.
    if ((g->flag_word1 & KEL_F1_INPUTS) && g->adjustment_input_count >= 1 && g->adjustment_input_count < n)
      g->input_fraction = static_cast<double>(g->adjustment_input_count) / static_cast<double>(n);
    else
      g->flag_word1 &= ~static_cast<uint32_t>(KEL_F1_INPUTS);
    // With no adjustment left in the byte, the absence is recorded by a bit of its own.
    if ((g->flag_word1 & 0xFFu) == 0) g->flag_word1 |= KEL_F1_NO_ADJUST;
  }
}

int conform_worth(KelContext *ctx, KelTgen *g) {
  if (!(ctx->run_flags & KEL_RUN_BATCH)) {
    int rc = kel_init_worth_limit(ctx);
    return rc == 0 ? 0 : DSUP_TRACE(rc);
  }
  const bool p_value = (g->flag_word3 & KEL_F3_PVALUE) != 0;
  if (is_missing(g->worth)) g->worth = p_value ? 0.2 : 0.0;
  // Under a p-value criterion the limit is on the -log10 scale, where a smaller p-value gives a
  // larger limit: the default 0.2 becomes about 0.7 and 0.01 becomes 2. Other criteria use the
  // worth unchanged.
  g->worth_limit = p_value ? -std::log10(g->worth) : g->worth;
  return 0;
}

// The STEPMETHOD keyword of a step method (0 .. 2).
const char *step_name(int32_t method) { return method == 0 ? "DELTAFEW" : method == 1 ? "DELTAMANY" : "RATIO"; }

int conform_subtree_and_step(KelTgen *g) {
  if (!(g->flag_word1 & (KEL_F1_SUBTREE_ASSESS | KEL_F1_SUBTREE_LARGEST | KEL_F1_SUBTREE_NLEAVES)))
    g->flag_word1 |= KEL_F1_SUBTREE_ASSESS;
  // The two sequence choices exclude each other. This is tested before the default below, which
  // adds the validation choice only when none of the three sequence bits is set.
  if ((g->flag_word1 & KEL_F1_SEQWITHTRAIN) && (g->flag_word1 & KEL_F1_SEQWITHVALID))
    return dsup_named(DSUP_RAISE(166), "SEQWITHTRAIN with SEQWITHVALID");
  if (!(g->flag_word1 & KEL_F1_SEQWITHTRAIN) && !(g->flag_word1 & (KEL_F1_SEQWITHVALID | KEL_F1_SEQ_THIRD)))
    g->flag_word1 |= KEL_F1_SEQWITHVALID;

  const bool p_value = (g->flag_word3 & KEL_F3_PVALUE) != 0;
  // Method 3 is stored as method 2 with a step of zero, whatever step was given. Methods 0 and 1
  // cannot do without a step, while method 2 takes zero for a missing one.
  if (g->step_method == 3) {
    g->step_method = 2;
    g->worth_step = 0.0;
  } else if (is_missing(g->worth_step)) {
    if (g->step_method < 2) return dsup_named(DSUP_RAISE(166), "STEPMETHOD=%s without WORTHSTEP", step_name(g->step_method));
    g->worth_step = 0.0;
    g->worth_step_threshold = 0.0;
  }
  if (g->worth_step < 0) return dsup_named(DSUP_RAISE(166), "WORTHSTEP=%.15g", g->worth_step);
  g->worth_step_threshold = g->worth_step;
  if ((g->step_method == 0 || g->step_method == 1) && p_value) {
    // The step must lie strictly between the floor and 1, which keeps the negated logarithm below
    // finite and above zero.
    if (!(g->worth_step > kStepFloor && g->worth_step < 1.0))
      return dsup_named(DSUP_RAISE(166), "WORTHSTEP=%.15g with STEPMETHOD=%s under a p-value criterion", g->worth_step,
                        step_name(g->step_method));
    g->worth_step_threshold = -std::log(g->worth_step);
  }
  return 0;
}

// The MODEL statement's keyword of a node-model kind.
const char *node_model_name(int32_t kind) {
  // The four kinds named here are the ones conform_node_model can refuse, so its message does not
  // show the "?".
  switch (kind) {
    case 0: return "BAYES";
    case 2: return "LOGIT";
    case 4: return "WTAVE";
    case 5: return "REGRESS";
    default: return "?";
  }
}

int conform_node_model(KelContext *ctx, KelTgen *g) {
  // Without a node model the input count is forced to zero, even if one was given.
  if (g->node_model_kind == kNodeModelNone) {
    g->node_model_inputs = 0;
    return 0;
  }
  const bool interval = (ctx->model_flags & 0x1000) != 0;
  const int32_t k = g->node_model_kind;
  // An interval target refuses BAYES and LOGIT, a class target WTAVE and REGRESS. The kind bits of
  // model_flags are read here, so conform_criterion must have run.
  if (interval ? (k == 0 || k == 2) : (k == 4 || k == 5))
    return dsup_named(DSUP_RAISE(166), "MODEL %s with %s target", node_model_name(k), interval ? "an interval" : "a class");
  // Negative means unset in these four fields; a given zero is kept.
  if (g->node_model_inputs < 0) g->node_model_inputs = 4;
  if (g->node_model_branches < 0) g->node_model_branches = 2;
  if (g->node_model_leaf_size < 0) g->node_model_leaf_size = 5;
  if (g->node_model_parameter_size < 0) g->node_model_parameter_size = 20;
  return 0;
}

// The data source bits and the memory size against the host's budget (the field counts 1024 bytes).
int conform_memory(KelContext *ctx, KelTgen *g) {
  if (g->exhaustive_limit < 0) {
    int rc = kel_init_default_exhaustive(ctx, &g->exhaustive_limit);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  if (ctx->data_table == nullptr && !(ctx->run_flags & KEL_RUN_EDIT_HISTORY)) ctx->run_flags |= kRunNoTrainingTable;
  g->flag_word3 = (g->flag_word3 & ~kF3DataSource) | ((ctx->run_flags & kRunNoTrainingTable) ? kF3SourceNone : kF3SourceTable);
  const int64_t budget = wmrlmem();
  // Without a positive budget from the host there is nothing to compare with, and memory_size
  // stays as given.
  if (budget <= 0) return 0;
  const bool generic = (ctx->run_flags & KEL_RUN_GENERIC) != 0;
  if (!generic) xpmlog(600, 14, static_cast<long long>(budget));
  // memory_size is in units of 1024 bytes and the budget in bytes: a budget of 2097152 allows
  // 2048. An unset size takes the whole budget and a larger one is cut to it.
  if (g->memory_size <= 0) {
    g->memory_size = budget / kKiB;
  } else if (g->memory_size > budget / kKiB) {
    // The note gives the requested size in bytes, so it has to be written before the field is cut.
    // A generic run gets the same cut without the note.
    if (!generic) xpmlog(600, 15, static_cast<long long>(g->memory_size * kKiB));
    g->memory_size = budget / kKiB;
  }
  return 0;
}

int conform_costs(KelTgen *g) {
  // The bit is worked out anew on each run: cost variables set it, and so does at least one
  // constant cost that is not missing. An array of nothing but missing values counts as no costs.
  g->flag_word3 &= ~kF3DecisionCosts;
  bool costs = (g->flag_word3 & kF3CostVariables) != 0;
  if (!costs && (g->flag_word3 & KEL_F3_CONSTANT_COSTS) && g->constant_costs != nullptr)
    for (int32_t i = 0; i < g->constant_cost_count && !costs; ++i) costs = !is_missing(g->constant_costs[i]);
  if (costs) g->flag_word3 |= kF3DecisionCosts;
  // Splitting by costs cannot be combined with decision costs (270) or with a level value that is
  // given (271).
  if (g->flag_word1 & KEL_F1_COSTSPLIT) {
    if (g->flag_word3 & kF3DecisionCosts) return DSUP_RAISE(270);
    if (g->level_values != nullptr)
      for (int32_t i = 0; i < g->level_value_count; ++i)
        if (!is_missing(g->level_values[i])) return DSUP_RAISE(271);
  }
  return 0;
}

int conform_alternatives(KelContext *ctx, KelTgen *g) {
  int32_t d = -1;
  int rc = role_position(ctx, kRoleDecision, &d);
  if (rc != 0) return rc;
  void *table = nullptr;
  if (d >= 1) {
    rc = kel647(ctx->variable_set, d, &table);
    if (rc < 0) return DSUP_TRACE(rc);
  }
  // A decision variable without a level table is treated like no decision variable at all: the run
  // flag is set and the number of alternatives is left alone.
  if (table == nullptr) {
    ctx->run_flags |= KEL_RUN_DECISIONS;
    return 0;
  }
  // Alternatives that were given take precedence over the number of levels in the table, and the
  // run flag then stays as it was.
  if (g->flag_word3 & KEL_F3_ALTERNATIVES_GIVEN) return 0;
  ctx->run_flags &= ~static_cast<uint32_t>(KEL_RUN_DECISIONS);
  int32_t levels = 0;
  if ((rc = kel619(static_cast<KelLevelTable *>(table), &levels, nullptr, nullptr, nullptr)) != 0)
    return DSUP_TRACE(rc);
  g->decision_alternatives = levels;
  return 0;
}

// The class-target descriptor: adjusted priors when none are given; the ordinal decision matrix.
int conform_descriptor(KelContext *ctx, KelTgen *g, KelClassTarget **out) {
  *out = nullptr;
  // An interval target has no class descriptor, so out stays null and kel433 later skips its
  // kel511 call.
  if (ctx->model_flags & 0x1000) return 0;
  void *cap = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_TARGET, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  auto *ct = rc == 0 ? static_cast<KelClassTarget *>(cap) : nullptr;
  *out = ct;
  // Splitting or sequencing by priors makes no sense without priors, so both bits are dropped when
  // neither equal nor explicit priors were given.
  if (!(g->flag_word3 & kF3PriorsGiven)) {
    g->flag_word1 &= ~static_cast<uint32_t>(KEL_F1_PRIORSPLIT | KEL_F1_SEQ_PRIORS);
    if (ct != nullptr && (rc = kel51a(ct)) != 0) return DSUP_TRACE(rc);
  }
  if (ct == nullptr || !(ctx->model_flags & kOrdinalTarget)) return 0;
  int32_t classes = 0, decisions = 0;
  if ((rc = kel505(ct, &classes, &decisions, nullptr)) != 0) return DSUP_TRACE(rc);
  // An ordinal target needs one decision per class. The mismatch goes back as the plain stop
  // status 267, not as a raised error.
  if (classes != decisions) return 267;
  rc = kel509(ct);
  if (rc == 0) ctx->model_flags &= ~kModelDecisionMatrix;
  else if (rc != 1) return DSUP_TRACE(rc);
  return 0;
}

int conform_measure(KelContext *ctx, KelTgen *g) {
  int32_t measure = 0;
  // The argument 10 makes kel397 start from the stored measure. Its 205 is a stop, while 150 is
  // only a warning and the replacement in measure is used.
  int rc = kel397(ctx, 10, &measure);
  if (rc == 205) return 205;
  if (rc == 150) {
    xpmlog(600, 150, "ASSESS");
    ++ctx->warning_count;
  } else if (rc != 0) {
    return DSUP_TRACE(rc);
  }
  g->assessment_measure = measure;
  // Measures 1 and 3 need a lift depth. One unset here gets its default, for example when measure
  // 3 was asked for with decisions.
  if ((measure == 1 || measure == 3) && is_missing(g->lift_depth)) {
    if ((rc = kel_init_default_lift_depth(ctx, &g->lift_depth)) != 0) return DSUP_TRACE(rc);
  }
  g->flag_word3 &= ~(kF3Measure4Minimised | kF3Measures23Minimised);
  if (measure != 4) g->flag_word3 |= kF3Measure4Minimised;
  return 0;
}

int conform_decision_bits(KelContext *ctx, KelTgen *g) {
  if (!(g->flag_word1 & KEL_F1_DECISION_BITS) && (ctx->model_flags & kOrdinalTarget))
    g->flag_word1 |= kF1OrdinalDecisions;
  // Must follow conform_costs, which settles the decision-cost bit tested next, and
  // conform_measure, which clears the minimised bit set here.
  if ((g->flag_word1 & KEL_F1_DECISION_BITS) && (g->flag_word1 & kF1Loss)) g->flag_word3 |= kF3Measures23Minimised;
  if ((g->flag_word3 & kF3Measures23Minimised) && (g->flag_word3 & kF3DecisionCosts)) return DSUP_RAISE(173);
  // Both sign bits start clear; kel433 sets at most one of them afterwards from the decision data
  // of a class target.
  g->flag_word3 &= ~(kF3SignPositive | kF3SignNegative);
  return 0;
}

// The profile flag of an ordinal target: decisions that are not losses, or no decisions while
// measure 4 is not minimised.
int profile_flag(const KelTgen *g) {
  const bool decisions = (g->flag_word1 & KEL_F1_DECISION_BITS) != 0;
  if (decisions) return (g->flag_word1 & kF1Loss) ? 0 : 1;
  return (g->flag_word3 & kF3Measure4Minimised) ? 0 : 1;
}

}  // namespace

// Resolves a measure without storing it. The positive results 150 and 205 still come with a usable
// value in resolved, so callers must tell them from errors. Measures 1 and 5 pass through
// unchanged, as do 2 and 3 when there are decisions.
int kel397(KelContext *ctx, int32_t measure, int32_t *resolved) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx != nullptr ? ctx->tgen : nullptr, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool interval = (ctx->model_flags & 0x1000) != 0;
  const bool decisions = (g->flag_word1 & KEL_F1_DECISION_BITS) != 0;
  const bool lift_unset = is_missing(g->lift_depth);
  int32_t m = measure == 10 ? g->assessment_measure : measure;
  int result = 0;
  // Measures 2 and 3 need decisions. Without them an unset lift depth gives 5 for an interval
  // target and 6 for a class target; with a depth given it is 3 or 1.
  if ((m == 2 || m == 3) && !decisions) {
    result = 150;
    m = lift_unset ? (interval ? 5 : 6) : (interval ? 3 : 1);
  } else if (m == 6) {
    if (ctx->model_flags & kIntervalCompanion) {
      result = 205;
      m = 5;
    }
  } else if (m == 0) {
    m = 5;
  } else if (m == 4) {
    m = interval ? 5 : 6;
  } else if (m == 10) {
    // Still 10 here means that the stored measure is unset too, so the choice rests on the lift
    // depth first and then on decisions and target kind.
    if (lift_unset) m = decisions ? 2 : interval ? 5 : 6;
    else m = (decisions || interval) ? 3 : 1;
  }
  if (resolved != nullptr) *resolved = m;
  return result;
}

int kel432(KelContext *ctx, int32_t *prior_split, int32_t *cost_split) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx != nullptr ? ctx->tgen : nullptr, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (prior_split != nullptr) *prior_split = (g->flag_word1 & KEL_F1_PRIORSPLIT) ? 1 : 0;
  // An ordinal target reports a cost split even when the bit for it is not set.
  if (cost_split != nullptr)
    *cost_split = ((g->flag_word1 & KEL_F1_COSTSPLIT) || (ctx->model_flags & kOrdinalTarget)) ? 1 : 0;
  return 0;
}

// Serves a training table named after conformance: kel433 returns at once on a conformed context,
// so the source bits that conform_memory set would otherwise go on saying that there is no table.
int kel_conf_training_table_named(KelContext *ctx) {
  if (ctx->data_table == nullptr || !(ctx->run_flags & kRunNoTrainingTable)) return 0;
  KelTgen *g = nullptr;
  if (int rc = kel550(ctx->tgen, &g); rc != 0) return DSUP_TRACE(rc);
  ctx->run_flags &= ~kRunNoTrainingTable;
  g->flag_word3 = (g->flag_word3 & ~kF3DataSource) | kF3SourceTable;
  return 0;
}

int kel433(KelContext *ctx) {
  if (ctx == nullptr) return DSUP_RAISE(391);
  if (ctx->model_flags & kModelConformed) return 0;
  if (ctx->variable_set == nullptr) return DSUP_RAISE(167);
  int rc = conform_variables(ctx);
  if (rc != 0) return rc;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  if ((rc = add_pseudo_variables(ctx, g)) != 0) return rc;
  int32_t level = kLevelUntyped;
  if ((rc = target_level(ctx, &level)) != 0) return rc;
  if ((rc = conform_kind(g)) != 0) return rc;
  if (g->criterion == KEL_CRITERION_UNSET) {
    int32_t c = 0;
    if ((rc = kel_init_default_criterion(ctx, &c)) != 0) return DSUP_TRACE(rc);
    // conform_criterion runs next and judges the default by the same rules as a given criterion.
    if ((rc = kel710(ctx, c)) != 0) return DSUP_TRACE(rc);
  }
  if ((rc = conform_criterion(ctx, g, level)) != 0) return rc;

  int32_t inputs = 0, fifth = 0, sixth = 0;
  rc = kel662(ctx->variable_set, &inputs, nullptr, nullptr, nullptr, &fifth, &sixth, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  if (inputs == 0) return DSUP_RAISE(169);
  const int32_t n = fifth + sixth;

  // This step and the two after it read KEL_F3_PVALUE, so the criterion has to be final by now.
  if ((rc = conform_worth(ctx, g)) != 0) return rc;
  conform_adjustment(g, n);
  if ((rc = conform_subtree_and_step(g)) != 0) return rc;
  if ((rc = conform_node_model(ctx, g)) != 0) return rc;
  if ((rc = conform_memory(ctx, g)) != 0) return rc;

  // A policy of 10 stands for unset. It is replaced before the test below, so a default of 8 or 9
  // is refused for KEL_KIND_TREE just as a given one is.
  if (g->missing_policy == 10) {
    int32_t policy = 0;
    if ((rc = kel438(ctx, &policy)) < 0) return DSUP_TRACE(rc);
    g->missing_policy = policy;
  }
  if (g->model_kind == KEL_KIND_TREE && (g->missing_policy == 8 || g->missing_policy == 9)) return DSUP_RAISE(166);
  if (ctx->front_end_mode == 6) g->flag_word2 |= KEL_F2_FRONT_END_6;

  if ((rc = conform_costs(g)) != 0) return rc;
  g->validation_flag = ctx->validation_table != nullptr ? 1 : 0;
  if ((rc = conform_alternatives(ctx, g)) != 0) return rc;
  KelClassTarget *ct = nullptr;
  if ((rc = conform_descriptor(ctx, g, &ct)) != 0) return rc;
  if ((rc = conform_measure(ctx, g)) != 0) return rc;
  if ((rc = conform_decision_bits(ctx, g)) != 0) return rc;

  // Runs after conform_decision_bits, which clears both sign bits; a sign of zero leaves them
  // clear.
  if (level != kLevelInterval) {
    int32_t sign = 0;
    if ((rc = kel_init_check_data_decision(ctx, &sign)) != 0) return DSUP_TRACE(rc);
    if (sign > 0) g->flag_word3 |= kF3SignPositive;
    if (sign < 0) g->flag_word3 |= kF3SignNegative;
  }
  if (level == kLevelOrdinal && ct != nullptr && (g->flag_word3 & kF3SignPositive)) {
    if ((rc = kel511(ct, profile_flag(g))) != 0) return DSUP_TRACE(rc);
  }

  // Sizes and counts come last.  The conformed mark is set only once they hold, so that a stop
  // there (node-sample minimum above its maximum) is met again by a later call.
  if ((rc = kel399(ctx)) != 0) return rc > 3 ? rc : DSUP_TRACE(rc);
  // While this mark stands a later kel433 returns 0 near its start, so nothing that must be
  // repeated after a stop belongs below it.
  ctx->model_flags |= kModelConformed;
  if (ctx->outtree_table != nullptr && (rc = kel745(ctx, ctx->outtree_table, 0)) != 0) return DSUP_TRACE(rc);
  rc = kel892(ctx, 1);
  // Status 7 is a stop for the caller to see as it is, so it is not traced as an error.
  if (rc == 7) return 7;
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}
