// ASSESS: how the model is assessed and pruned (the measure, the event level for lift, the data
// that prune, the use of priors, the validation table) and the cross-validation settings; then the
// engine finishes the assessment.
#define DSUP_MODULE "sylgrm"
#include <cstring>

#include "dsup/vekds.h"
#include "kel/frame/kelinit.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelclat.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylfront.h"
#include "syl/front/sylhist.h"

namespace {

// Slots and flags of an ASSESS record.
enum : int {
  S_CVNITER = 2, S_CVREPEAT = 3, S_CVSEED = 4, S_CVVAR = 5, S_EVENT = 6, S_MEASURE = 7, S_PRIORS = 8,
  S_PROPORTION = 9, S_PRUNEDATA = 10, S_VALIDATA = 11,
  F_CV = 1, F_NOCV = 2, F_NOCVVAR = 3, F_OPTMANYRULES = 4, F_NOVALIDATA = 5, F_OPTONERULE = 6, F_SEQFOREST = 7,
};
// The MEASURE keywords as the grammar gives them.
enum : int {
  M_ASE = 2, M_AUC = 3, M_AUCPROFIT = 4, M_MAXRSSE = 5, M_MISC = 6, M_LIFT = 7, M_PROFIT = 8, M_LIFTPROFIT = 9,
};
// Measure codes of the tree library.
enum : int32_t { C_LIFT = 1, C_PROFIT = 2, C_LIFTPROFIT = 3, C_ASE = 5, C_MISC = 6, C_AUC = 7, C_AUCPROFIT = 8,
                 C_MAXRSSE = 9, C_NONE = 10 };
constexpr int32_t kPruneOob = 524288, kPruneTrain = 131072, kPruneValid = 262144;
constexpr uint32_t kOneRule = 0x100000;
constexpr uint32_t kSeqForest = 8;
constexpr uint32_t kCvRedo = 0x2000000;  // second option word: the cross-validation is to be redone
constexpr int32_t kFoldVariableRole = 12;
constexpr int32_t kTargetInterval = 1, kTargetOrdinal = 3;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

void warn(KelContext *ctx) { ++ctx->warning_count; }

bool assessed_kind(int32_t k) {
  return k == KEL_KIND_BAGGING || k == KEL_KIND_BOOST || k == KEL_KIND_TREE || k == KEL_KIND_FOREST;
}

struct Choice {
  int32_t measure = C_NONE;
  double proportion = 0;
  int32_t prune = -1;
  int32_t priors = 255;
  int32_t event = -1;
};

// The target's measurement level as the statements name it (1 interval, 2 nominal, 3 ordinal).
int target_level(KelContext *ctx, int32_t *level) {
  int32_t v = 0, code = 0;
  int rc = kel653(ctx->variable_set, 2, &v);
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(388);
  if ((rc = kel668(ctx->variable_set, v, &code)) < 0) return DSUP_TRACE(rc);
  // The variable set's codes: 0 nominal, 1 ordinal, 2 interval.
  *level = code == 2 ? kTargetInterval : code == 1 ? kTargetOrdinal : 2;
  return 0;
}

// The event level of EVENT=: its index, or -1 (with warnings) when the target has no such level or
// is an interval target.
int event_level(KelContext *ctx, const VekStmtRecord *r, bool interval, int32_t *event) {
  *event = -1;
  if (interval) {
    xpmlog(600, 153);
    xpmlog(600, 152);
    warn(ctx);
    return 0;
  }
  const VekSlot *s = vek_slot(r, S_EVENT);
  const int rc = kel713(ctx, s->value.length, static_cast<const char *>(s->ptr), event);
  if (rc == 153 || rc == 203) {
    char levels[200];
    const int listed = kel_init_target_level_list(ctx, sizeof levels, levels);
    if (listed < 0) return listed;
    if (listed == 0) xpmlog(600, 471, static_cast<int>(s->value.length), static_cast<const char *>(s->ptr), levels);
    else xpmlog(600, 152);
    warn(ctx);
    *event = -1;
    return 0;
  }
  return traced(rc);
}

// The event level of the target's root statistics (LIFT without EVENT=); 201 when it has none.
// The user's target descriptor: a boosted model keeps it apart from its working target's (the
// slot answers with the target's own descriptor in every other model).
int root_event(KelContext *ctx, int32_t *event) {
  void *target = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_REAL_TARGET, &target);
  if (rc != 0) return rc == 1 ? 201 : DSUP_TRACE(rc);
  rc = kel503(static_cast<KelClassTarget *>(target), event);
  if (rc == 1) return 201;
  return traced(rc);
}

int choose_measure(KelContext *ctx, KelTgen *g, const VekStmtRecord *r, Choice *c) {
  // A boosted model's working target is interval whatever its own target is.
  const bool interval = kel_score_interval_target(ctx);
  const bool decisions = (g->flag_word1 & KEL_F1_DECISION_BITS) != 0;
  const bool event_given = syl_given(r, S_EVENT), proportion_given = syl_given(r, S_PROPORTION);
  c->proportion = proportion_given ? syl_number(r, S_PROPORTION) : dsup_missing();
  int rc = 0;
  if (event_given && (rc = event_level(ctx, r, interval, &c->event)) != 0) return rc;
  int m = syl_given(r, S_MEASURE) ? static_cast<int>(syl_number(r, S_MEASURE)) : 0;
  if ((m == M_PROFIT || m == M_LIFTPROFIT) && !decisions) {
    xpmlog(600, 150, "MEASURE");
    warn(ctx);
    m = 0;
  }
  switch (m) {
    case M_ASE: c->measure = C_ASE; break;
    case M_AUC: c->measure = C_AUC; break;
    case M_AUCPROFIT: c->measure = C_AUCPROFIT; break;
    case M_MAXRSSE: c->measure = C_MAXRSSE; break;
    case M_MISC:
      if (interval) return 205;
      c->measure = C_MISC;
      break;
    case M_PROFIT: c->measure = C_PROFIT; break;
    case M_LIFTPROFIT: c->measure = C_LIFTPROFIT; break;
    case M_LIFT: c->measure = C_LIFT; break;
    default: {
      int32_t level = 0;
      if (event_given) {
        if ((rc = target_level(ctx, &level)) != 0) return rc;
        if (level == kTargetInterval) {
          c->measure = C_NONE;
        } else {
          xpmlog(600, 31, "LIFT", "EVENT");
          warn(ctx);
          c->measure = C_LIFT;
        }
      } else if (proportion_given) {
        if ((rc = target_level(ctx, &level)) != 0) return rc;
        if (level == kTargetInterval || level == kTargetOrdinal) {
          c->measure = C_NONE;
        } else if (decisions) {
          xpmlog(600, 31, "LIFTPROFIT", "PROPORTION");
          warn(ctx);
          c->measure = C_LIFTPROFIT;
        } else if (interval) {
          return 194;
        } else {
          xpmlog(600, 31, "LIFT", "PROPORTION");
          warn(ctx);
          c->measure = C_LIFT;
        }
      }
      break;
    }
  }
  switch (c->measure) {
    case C_ASE: case C_AUC: case C_AUCPROFIT: case C_MAXRSSE: case C_MISC: case C_PROFIT:
      if (event_given) return 202;
      if (proportion_given) return 194;
      break;
    case C_LIFTPROFIT:
      if (event_given) return 202;
      break;
    default: break;
  }
  if (c->measure == C_LIFT && c->event < 0 && !event_given && !interval && !proportion_given &&
      (rc = root_event(ctx, &c->event)) != 0)
    return rc;
  if ((c->measure == C_LIFT || c->measure == C_LIFTPROFIT) && c->event < 0 && !proportion_given &&
      g->event_text_length <= 0)
    return 204;
  // A lift measure reads the depth of its top share; a model conformed for another measure has
  // none yet: the default depth, as when the model is conformed for a lift measure.
  if ((c->measure == C_LIFT || c->measure == C_LIFTPROFIT) && !proportion_given && wzmis(g->lift_depth) &&
      (rc = kel_init_default_lift_depth(ctx, &c->proportion)) != 0)
    return traced(rc);
  return 0;
}

// The name of a data set as the history keeps it: library (8 characters) and member.
struct TableName {
  char library[8];
  struct {
    int16_t length;
    char text[32];
  } member;
};

int table_name(VekDataSet *t, TableName *n) {
  std::memset(n, 0, sizeof *n);
  int rc = DSUP_HOSTCHECK(xoinfo(t, 11, n->library));
  if (rc == 0) rc = DSUP_HOSTCHECK(xoinfo(t, 12, &n->member));
  if (n->member.length < 0) n->member.length = 0;
  if (n->member.length > 32) n->member.length = 32;
  return rc;
}

// The fold variable of CVVAR=: a role-12 variable of the training table with 2 to 200 levels.
int fold_variable(KelContext *ctx, const VekStmtRecord *r, int32_t *position) {
  const VekSlot *s = vek_slot(r, S_CVVAR);
  const char *name = static_cast<const char *>(s->ptr);
  int varnum = 0;
  if (ctx->data_table == nullptr) return 237;
  const int status = xvfind(ctx->data_table, name, s->value.length, &varnum);
  if (status == VEK_DS_VAR_NOT_FOUND) return 237;
  int rc = DSUP_HOSTCHECK(status);
  if (rc != 0) return rc;
  VekVarAttr attr{};
  if ((rc = DSUP_HOSTCHECK(xvname(ctx->data_table, varnum, &attr))) != 0) return rc;
  rc = kel651(ctx->variable_set, attr.name_length, attr.name, position);
  if (rc == 1) return 237;
  if (rc != 0) return traced(rc);
  int32_t role = 0;
  if ((rc = kel667(ctx->variable_set, *position, &role)) != 0) return traced(rc);
  if (role != kFoldVariableRole) return 237;
  void *table = nullptr;
  if ((rc = kel647(ctx->variable_set, *position, &table)) < 0) return DSUP_TRACE(rc);
  const auto *levels = rc == 0 ? static_cast<const KelLevelTable *>(table) : nullptr;
  const int32_t n = levels != nullptr ? levels->levelCount : 0;
  if (n < 2 || n > 200) return 238;
  return 0;
}

}  // namespace

int syl_stmt_cross(KelContext *ctx, VekStmtRecord *r) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool any = syl_given(r, S_CVNITER) || syl_given(r, S_CVREPEAT) || syl_given(r, S_CVSEED) ||
                   syl_given(r, S_CVVAR) || syl_flag(r, F_CV) || syl_flag(r, F_NOCV) || syl_flag(r, F_NOCVVAR);
  if (g->model_kind != KEL_KIND_BOOST && g->model_kind != KEL_KIND_TREE) {
    if (any) syl_note_option(r, "CVxxxx");
    return 0;
  }
  bool changed = false;
  if (syl_given(r, S_CVREPEAT)) {
    g->cv_repetitions = static_cast<int32_t>(syl_number(r, S_CVREPEAT));
    changed = true;
  }
  if (syl_given(r, S_CVSEED)) {
    g->cv_seed = static_cast<uint64_t>(static_cast<uint32_t>(syl_number(r, S_CVSEED)));
    changed = true;
  }
  if (syl_given(r, S_CVNITER)) {
    g->cv_folds = static_cast<int32_t>(syl_number(r, S_CVNITER));
    changed = true;
  }
  if (syl_given(r, S_CVVAR)) {
    xpmlog(600, 69);
    if (syl_flag(r, F_NOCVVAR)) return 236;
    int32_t position = 0;
    if ((rc = fold_variable(ctx, r, &position)) != 0) return rc;
    g->cv_fold_variable = position;
    changed = true;
  }
  if (syl_flag(r, F_NOCVVAR)) {
    if (g->cv_fold_variable != INT32_MIN) changed = true;
    g->cv_fold_variable = INT32_MIN;
  }
  if (syl_flag(r, F_CV) && syl_flag(r, F_NOCV)) return 235;
  if (syl_flag(r, F_CV) && (rc = kel71a(ctx, KEL_F5_CV)) != 0) return traced(rc);
  if (syl_flag(r, F_NOCV)) {
    if ((rc = kel71b(ctx, KEL_F5_CV)) != 0) return traced(rc);
    if ((rc = syl453(ctx)) != 0) return traced(rc);
  }
  if (changed && !syl_flag(r, F_NOCV)) {
    SylRunExtension *x = nullptr;
    if ((rc = syl626(ctx, &x)) != 0) return DSUP_TRACE(rc);
    ++x->cv_generation;
    g->flag_word2 |= kCvRedo;
  }
  return 0;
}

int syl_stmt_assess(KelContext *ctx, VekStmtRecord *r) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  Choice c;
  c.proportion = dsup_missing();
  if (assessed_kind(g->model_kind)) {
    if ((rc = choose_measure(ctx, g, r, &c)) != 0) return rc;
    if (syl_given(r, S_PRUNEDATA)) {
      const int p = static_cast<int>(syl_number(r, S_PRUNEDATA));
      c.prune = p == 12 ? kPruneOob : p == 13 ? kPruneTrain : p == 14 ? kPruneValid : -1;
    }
    if (syl_given(r, S_PRIORS)) {
      if (syl_number(r, S_PRIORS) == 10) {
        if (g->flag_word3 & (KEL_F3_PRIORS_EQUAL | KEL_F3_PRIORS_EXPLICIT)) {
          c.priors = 1;
        } else {
          xpmlog(600, 158);
          warn(ctx);
        }
      } else {
        c.priors = 0;
      }
    }
  } else {
    if (syl_given(r, S_MEASURE)) syl_note_option(r, "MEASURE");
    if (syl_given(r, S_VALIDATA)) syl_note_option(r, "VALIDATA");
    if (syl_given(r, S_PRUNEDATA) || syl_given(r, S_PRIORS)) syl_note_option(r, "ASSESS");
  }
  if (ctx->second_model_writer != nullptr &&
      (rc = syl555(ctx->second_model_writer, c.measure, c.prune, c.proportion, c.event)) != 0)
    return DSUP_TRACE(rc);
  if (syl_flag(r, F_CV) || syl_flag(r, F_NOVALIDATA)) {
    std::memset(&ctx->validation_libref, 0, sizeof ctx->validation_libref);
    std::memset(&ctx->validation_member, 0, sizeof ctx->validation_member);
  }
  if (syl_flag(r, F_OPTONERULE) && syl_flag(r, F_OPTMANYRULES)) return DSUP_RAISE(166);
  if (syl_flag(r, F_OPTONERULE)) g->flag_word1 |= kOneRule;
  if (syl_flag(r, F_OPTMANYRULES)) g->flag_word1 &= ~kOneRule;
  if (syl_flag(r, F_SEQFOREST) && (rc = kel71a(ctx, kSeqForest)) != 0) return traced(rc);
  VekDataSet *valid = assessed_kind(g->model_kind) ? syl_table(r, S_VALIDATA) : nullptr;
  if (valid != nullptr) {
    if (syl_flag(r, F_CV)) return 234;
    if (syl_flag(r, F_NOVALIDATA)) {
      xpmlog(600, 145);
      warn(ctx);
    }
    TableName n;
    if ((rc = table_name(valid, &n)) != 0) return rc;
    if (ctx->second_model_writer != nullptr &&
        (rc = syl561(ctx->second_model_writer, n.library, n.member.length, n.member.text)) != 0)
      return DSUP_TRACE(rc);
    // The context takes the table over (the validation pass closes it) and validates on it at
    // this finishing, whatever was validated before; a validation table kept open before (by the
    // global assessment) is closed first.
    if (ctx->validation_table != nullptr && (rc = kel_close_table(&ctx->validation_table, false)) != 0)
      return DSUP_TRACE(rc);
    ctx->validation_table = syl_take_table(r, S_VALIDATA);
    ctx->validation_get_list = nullptr;
    const int lib = wzstrip(n.library, 8);
    std::memset(&ctx->validation_libref, 0, sizeof ctx->validation_libref);
    ctx->validation_libref.length = static_cast<int16_t>(lib);
    std::memcpy(ctx->validation_libref.text, n.library, static_cast<size_t>(lib));
    ctx->validation_member.length = n.member.length;
    std::memcpy(ctx->validation_member.text, n.member.text, sizeof ctx->validation_member.text);
    ctx->run_flags |= SYL_RUN_VALIDATE_AGAIN;
  }
  rc = syl_stmt_cross(ctx, r);
  if (rc == 0) rc = syl580(ctx, c.measure, c.proportion, c.prune, c.priors == 255 ? -1 : c.priors, -1, nullptr);
  if (valid != nullptr) ctx->run_flags &= ~SYL_RUN_VALIDATE_AGAIN;
  if (valid != nullptr && ctx->validation_table != nullptr) {
    // Not read by the finishing (or it failed first): closed all the same, and forgotten.
    const int closed = kel_close_table(&ctx->validation_table, false);
    ctx->validation_get_list = nullptr;
    if (rc == 0) rc = closed;
  }
  return traced(rc);
}
