// Allocations that need the data: after the counting pass over the levels, and before the rows are
// read, the structures whose sizes depend on the data are made (treatment profit matrix, target
// descriptor with its classes and decisions, decision matrix, rule memories, the first plant), and
// the parameter checks that need level or row counts are repeated.
// In: a conformed context whose variable set knows every level.  Out: 0; the stops 120 (no target
// level), 267 (ordinal classes and decisions differ), 314 (WOE grouping without exactly two target
// levels); or an error.
#define DSUP_MODULE "kelinit"
#include <algorithm>
#include <cstdint>

#include "kel/frame/kelinit.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelclat.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr int32_t kStopNoLevel = 120;
constexpr int32_t kStopOrdinalDecisions = 267;
constexpr int32_t kStopNotBinary = 314;
constexpr uint32_t kRunOneLevelWarned = 0x100000;
constexpr uint64_t kModelDecisionMatrix = 0x1;
constexpr uint64_t kIntervalTarget = 0x1000;
constexpr uint64_t kNominalTarget = 0x2000;
constexpr uint64_t kOrdinalTarget = 0x4000;
constexpr uint32_t kF3PriorsGiven = KEL_F3_PRIORS_EQUAL | KEL_F3_PRIORS_EXPLICIT;
constexpr uint32_t kF3SignPositive = 0x10000;
constexpr uint32_t kF3SignNegative = 0x20000;
constexpr uint32_t kF3Measure4Minimised = 0x100000;
constexpr uint32_t kF1Loss = 0x100;
constexpr int32_t kCriterionWoe = 13;
constexpr int32_t kRoleDecision = 1;
constexpr int32_t kRoleTreatment = 9;

void warn(KelContext *ctx, int number) {
  xpmlog(600, number);
  ++ctx->warning_count;
}

int position_of(KelContext *ctx, int32_t role, int32_t *v) {
  *v = -1;
  int rc = kel653(ctx->variable_set, role, v);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1) *v = -1;
  return 0;
}

// Counts, leaf size, the training count against the split size, and the node sample.
int check_counts(KelContext *ctx, KelTgen *g) {
  int rc = kel645(ctx->variable_set);
  if (rc < 0) return DSUP_TRACE(rc);
  int32_t fifth = 0, sixth = 0;
  rc = kel662(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, &fifth, &sixth, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  if (fifth == 0 && sixth == 0) warn(ctx, 117);
  if ((rc = kel641(ctx->variable_set)) < 0) return DSUP_TRACE(rc);
  int32_t effective = 0;
  rc = kel_init_derive_leafsize(ctx, &effective);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1) effective = 0;

  const double n = g->training_observations;
  if (!wzmis(n) && n > 0 && (n < g->split_size || n < 2.0 * effective) && !ctx->root_only_warned) {
    ctx->root_only_warned = true;
    warn(ctx, 118);
    warn(ctx, 120);
  }

  const bool given = g->node_sample_size >= 2;
  if (!given && (rc = kel_init_default_nodesample(ctx, &g->node_sample_size)) != 0) return DSUP_TRACE(rc);
  if (!(g->flag_word1 & KEL_F1_NODESAMPLE_ALL) && g->node_sample_size < g->split_size) {
    if (given) xpmlog(600, 47, static_cast<long long>(g->node_sample_size), g->split_size);
    g->node_sample_size = g->split_size;
  }
  return 0;
}

// The level count of a class target: 120 without a level, 314 where WOE grouping needs two.
int check_target_levels(KelContext *ctx, KelTgen *g, int32_t *levels) {
  int32_t nt = 0;
  int rc = kel661(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, &nt, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) nt = 0;  // no level counted
  *levels = nt;
  if (nt <= 0) {
    warn(ctx, 114);
    warn(ctx, 120);
    return kStopNoLevel;
  }
  if (nt == 1 && !(ctx->run_flags & kRunOneLevelWarned)) {
    warn(ctx, 115);
    ctx->run_flags |= kRunOneLevelWarned;
  }
  // WOE grouping compares two classes: any other count stops, a single level too.
  if ((g->criterion == kCriterionWoe || g->model_kind == KEL_KIND_WOE_GROUPING) && nt != 2) {
    int32_t count = nt;
    const int code = DSUP_STATUS(kStopNotBinary);
    wrmksub(1, &count, 4);
    return code;
  }
  return 0;
}

// The target descriptor of slot -3: made when absent, its data priors filled when present.
int target_descriptor(KelContext *ctx, KelTgen *g, int32_t nt, KelClassTarget **out) {
  *out = nullptr;
  const bool interval = (ctx->model_flags & kIntervalTarget) != 0;
  void *cap = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_TARGET, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0 && cap != nullptr) {
    if (!interval) *out = static_cast<KelClassTarget *>(cap);
    rc = kel430(ctx);
    return rc < 0 ? DSUP_TRACE(rc) : 0;
  }
  const bool with_decisions = !interval && !(g->flag_word3 & KEL_F3_ALTERNATIVES_GIVEN);
  if (interval) rc = kel748(ctx, 0, 0);
  else rc = kel748(ctx, with_decisions ? g->decision_alternatives : 0, nt);
  if (rc != 0) return DSUP_TRACE(rc);
  cap = nullptr;
  rc = kel183(ctx->tree, KEL_SLOT_TARGET, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || cap == nullptr) return DSUP_RAISE(390);
  if (interval) return 0;
  auto *ct = static_cast<KelClassTarget *>(cap);
  *out = ct;
  if (with_decisions && (rc = kel514(ct)) != 0) return DSUP_TRACE(rc);
  if (!(g->flag_word3 & kF3PriorsGiven) && (rc = kel51a(ct)) != 0) return DSUP_TRACE(rc);
  return 0;
}

// The event level kept as text until the target's levels were known.
int apply_event(KelContext *ctx, KelTgen *g) {
  if (g->event_text == nullptr) return 0;
  int rc = kel713(ctx, g->event_text_length, g->event_text, nullptr);
  if (rc != 0) return rc > 3 ? rc : DSUP_TRACE(rc);
  dsup_free(g->event_text);
  g->event_text = nullptr;
  g->event_text_length = 0;
  return 0;
}

int check_decision_data(KelContext *ctx, KelTgen *g) {
  int32_t sign = 0;
  int rc = kel_init_check_data_decision(ctx, &sign);
  if (rc != 0) return DSUP_TRACE(rc);
  if (sign == 0) return DSUP_RAISE(387);
  g->flag_word3 |= sign > 0 ? kF3SignPositive : kF3SignNegative;
  return 0;
}

int decision_data(KelContext *ctx, KelTgen *g, KelClassTarget *ct) {
  int rc = 0;
  const bool checked = (g->flag_word3 & (kF3SignPositive | kF3SignNegative)) != 0;
  if (ctx->model_flags & kOrdinalTarget) {
    if (ct == nullptr) return DSUP_RAISE(390);
    int32_t classes = 0, decisions = 0;
    if ((rc = kel505(ct, &classes, &decisions, nullptr)) != 0) return DSUP_TRACE(rc);
    if (classes != decisions) return kStopOrdinalDecisions;
    rc = kel509(ct);
    if (rc == 0) ctx->model_flags &= ~kModelDecisionMatrix;
    else if (rc != 1) return DSUP_TRACE(rc);
    if (!checked && (rc = check_decision_data(ctx, g)) != 0) return rc;
    if (g->flag_word3 & KEL_F3_ALTERNATIVES_GIVEN) g->flag_word3 |= kF3SignPositive;
    if (!(g->flag_word3 & kF3SignPositive)) return DSUP_RAISE(265);
    const bool decision_bits = (g->flag_word1 & KEL_F1_DECISION_BITS) != 0;
    const int profits = decision_bits ? !(g->flag_word1 & kF1Loss) : !(g->flag_word3 & kF3Measure4Minimised);
    if ((rc = kel511(ct, profits)) != 0) return DSUP_TRACE(rc);
  } else if (ctx->model_flags & kNominalTarget) {
    if (!checked && (rc = check_decision_data(ctx, g)) != 0) return rc;
  }
  return 0;
}

int rule_memories(KelContext *ctx, KelTgen *g) {
  int rc = 0;
  if (ctx->primary_rules == nullptr && (ctx->run_flags & KEL_RUN_BATCH)) {
    if ((rc = kel744(ctx, 0, KEL_INT_SENTINEL, KEL_INT_SENTINEL, nullptr)) != 0) return DSUP_TRACE(rc);
  }
  if (ctx->model_rules != nullptr) {
    if (g->node_model_inputs <= 0) g->node_model_inputs = 0;
  } else if (g->node_model_inputs > 0) {
    if ((rc = kel744(ctx, 2, KEL_INT_SENTINEL, KEL_INT_SENTINEL, nullptr)) != 0) return DSUP_TRACE(rc);
    if (ctx->model_rules == nullptr) g->node_model_inputs = 0;
  } else {
    g->node_model_inputs = 0;
  }
  return 0;
}

}  // namespace

int kel396(KelContext *ctx) {
  if (ctx == nullptr) return DSUP_RAISE(391);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if ((rc = check_counts(ctx, g)) != 0) return rc;
  if ((rc = kel67r(ctx->variable_set, g->missing_policy)) != 0) return DSUP_TRACE(rc);

  const bool interval = (ctx->model_flags & kIntervalTarget) != 0;
  int32_t nt = 0;
  if (!interval && (rc = check_target_levels(ctx, g, &nt)) != 0) return rc;

  int32_t treatment = -1;
  if ((rc = position_of(ctx, kRoleTreatment, &treatment)) != 0) return rc;
  if (treatment >= 1) {
    void *profit = nullptr;
    rc = kel183(ctx->tree, KEL_SLOT_PROFIT, &profit);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0 || profit == nullptr) {
      KelTret *matrix = nullptr;
      if ((rc = kel752(ctx, &matrix)) != 0) return DSUP_TRACE(rc);
    }
  }

  int32_t decision = -1;
  if ((rc = position_of(ctx, kRoleDecision, &decision)) != 0) return rc;
  KelTrov *trov = nullptr;
  if ((rc = kel198(ctx->tree, &trov)) != 0) return DSUP_TRACE(rc);
  void *table = nullptr;
  if (decision >= 1 && (rc = kel647(ctx->variable_set, decision, &table)) < 0) return DSUP_TRACE(rc);
  if (table == nullptr) {
    ctx->run_flags |= KEL_RUN_DECISIONS;
    if ((rc = kel757(ctx, &decision)) != 0) return DSUP_TRACE(rc);
  }
  if ((rc = kel734(ctx, 0)) != 0) return DSUP_TRACE(rc);

  KelClassTarget *ct = nullptr;
  if ((rc = target_descriptor(ctx, g, nt, &ct)) != 0) return rc;
  if ((rc = apply_event(ctx, g)) != 0) return rc;
  if ((rc = decision_data(ctx, g, ct)) != 0) return rc;
  if ((rc = kel431(ctx)) != 0) return rc > 3 ? rc : DSUP_TRACE(rc);
  if (g->model_kind == KEL_KIND_BOOST || g->model_kind == KEL_KIND_GATM) {
    if ((rc = KelInitRolePhylum(ctx)) != 0) return DSUP_TRACE(rc);
  }
  if ((ctx->run_flags & KEL_RUN_EDIT_HISTORY) && (rc = kel736(ctx)) != 0) return DSUP_TRACE(rc);
  if ((rc = rule_memories(ctx, g)) != 0) return rc;
  if ((rc = kel198(ctx->tree, &trov)) != 0) return DSUP_TRACE(rc);
  if (trov->root_id < 0) {
    int32_t plant = 0;
    if ((rc = kel55a(ctx, &plant)) != 0) return DSUP_TRACE(rc);
  }
  kel_init_cap_by_rows(ctx, g);
  return 0;
}
