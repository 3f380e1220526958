// The variable statements FREQ, GROUP, INPUT, TARGET and TREATMENT: each listed variable of the
// training table enters the variable set with the statement's role and settings.
#define DSUP_MODULE "sylgrm"
#include <cstring>

#include "kel/frame/kelinit.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylfront.h"

namespace {

// These slots belong to the variable statements and differ from those of the training options:
// GROUPINTERVAL is 5 here and 14 there. The same S_ name must not be carried from one file to the
// other.
enum : int {
  S_HIERARCHY = 3, S_DECIMALS = 4, S_GROUPINTERVAL = 5, S_LEVEL = 8, S_MAXBRANCH = 9, S_MINCATSIZE = 10,
  S_MISSING = 11, S_ORDER = 12, S_GROUPORDINAL = 13, S_PRICE = 14,
};
enum : int { F_USE_REGRESS = 8, F_USE_SPLIT = 9, F_SPLITATDATUM = 10, F_SPLITBETWEEN = 11 };
// 3, 5 and 10 mark a level, order or policy that was not given. kNoLevel is replaced by a real
// level before a variable is added, and kNoPolicy is never sent to kel684, while kNoOrder is
// passed on as it is.
constexpr int32_t kNoLevel = 3, kNominal = 0, kOrdinal = 1, kInterval = 2, kNoOrder = 5, kNoPolicy = 10;
constexpr int32_t kNoGroup = 6;
// Any one of these bits in the generator's flags is enough to refuse a TREATMENT statement with
// 193.
constexpr uint32_t kDecisionBits = 0x8d00;
// Smallest capacity requested for a new set: 5 variables ask for 102 places, while 150 ask for
// 152.
constexpr int32_t kMinimumRoom = 102;
// Missing policies by the INPUT statement's MISSING= code (1 to 8).
constexpr int32_t kPolicyOf[] = {kNoPolicy, 3, 4, 1, 2, 6, 7, 8, 9};

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// INPUT is the default case. Regression use alone gives 14, both uses give 15, and split use alone
// or neither flag gives 16.
int32_t role_of(const VekStmtRecord *r, int32_t code) {
  switch (code) {
    case SYL_STMT_TARGET: return 2;
    case SYL_STMT_FREQ: return 4;
    case SYL_STMT_TREATMENT: return 9;
    case SYL_STMT_GROUP: return 12;
    default: {
      const bool regress = syl_flag(r, F_USE_REGRESS), split = syl_flag(r, F_USE_SPLIT);
      return regress && !split ? 14 : regress ? 15 : 16;
    }
  }
}

// One-based option codes become zero-based methods, so 1 gives 0 and 4 gives 3.
int32_t method_of(double code) { return code == 1 ? 0 : static_cast<int32_t>(code) - 1; }

}  // namespace

// Settings that hold for the whole statement are worked out and checked first, then the loop adds
// the variables one by one. A failure inside the loop returns at once, and the variables already
// added stay in the set.
int syl_stmt_set_variable(KelContext *ctx, VekStmtRecord *r, int32_t code, int32_t data_slot) {
  // Variables can be added only until SYL_INIT_BEGUN is set; after that every such statement ends
  // with 304.
  if (ctx->model_flags & SYL_INIT_BEGUN) return 304;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t v = 0;
  if (code == SYL_STMT_TREATMENT && (g->flag_word1 & kDecisionBits)) return 193;
  const int32_t role = role_of(r, code);
  if (!syl_given(r, data_slot)) return 0;
  const VekSlot *s = vek_slot(r, data_slot);
  // A slot that is not an integer list counts as empty. The single-variable statements then fail
  // with 192, while GROUP and INPUT add nothing.
  const int32_t count = s->kind == VEK_SLOT_INTLIST ? s->value.count : 0;
  const bool single = code == SYL_STMT_TARGET || code == SYL_STMT_FREQ || code == SYL_STMT_TREATMENT;
  // These roles hold exactly one variable. kel653 returning 0 means the role is already taken, so
  // a second TARGET statement fails just as one listing two variables does.
  if (single && (count != 1 || (ctx->variable_set != nullptr && kel653(ctx->variable_set, role, &v) == 0))) {
    const char *name = code == SYL_STMT_TARGET ? "TARGET" : code == SYL_STMT_FREQ ? "FREQ" : "TREATMENT";
    return dsup_named(DSUP_STATUS(192), "%s", name);
  }
  // The first variable statement creates the set. Later GROUP and INPUT statements ask for room
  // for their whole list before the loop, while the single-variable statements request no extra
  // space.
  if (ctx->variable_set == nullptr) {
    if ((rc = kel759(ctx, count + 2 > kMinimumRoom ? count + 2 : kMinimumRoom)) != 0) return traced(rc);
  } else if ((code == SYL_STMT_GROUP || code == SYL_STMT_INPUT) && (rc = kel760(ctx, count)) != 0) {
    return traced(rc);
  }
  int32_t level = kNoLevel, order = kNoOrder;
  bool binary = false;  // LEVEL=BINARY: nominal, and two levels are expected
  if (syl_given(r, S_LEVEL)) {
    switch (static_cast<int>(syl_number(r, S_LEVEL))) {
      case 1: level = kInterval; break;
      // BINARY shares the nominal level and differs only in the mark set after each variable is
      // added.
      case 4: binary = true; [[fallthrough]];
      case 2: level = kNominal; break;
      case 3: level = kOrdinal; break;
      default: return DSUP_RAISE(387);
    }
  }
  // ORDER is read for an explicit ordinal level only; with any other level it is ignored and
  // kNoOrder is passed. Code 1 becomes order 0.
  if (level == kOrdinal && syl_given(r, S_ORDER)) order = static_cast<int32_t>(syl_number(r, S_ORDER)) - 1;
  const bool input = code == SYL_STMT_INPUT;
  int32_t policy = kNoPolicy;
  if (input && syl_given(r, S_MISSING)) {
    const int m = static_cast<int>(syl_number(r, S_MISSING));
    policy = m >= 1 && m <= 8 ? kPolicyOf[m] : kNoPolicy;
    // Policies 8 and 9 come from MISSING codes 7 and 8. Like the option checks below, this runs
    // before the loop, so a refused statement adds no variables.
    if ((policy == 8 || policy == 9) && g->model_kind == KEL_KIND_TREE)
      return dsup_named(DSUP_RAISE(166), "MISSING=SEPARATE and SEPARATEIFANY do not apply to a single tree");
  }
  if (input && syl_flag(r, F_SPLITATDATUM) && syl_flag(r, F_SPLITBETWEEN))
    return dsup_named(DSUP_RAISE(166), "SPLITATDATUM and SPLITBETWEEN together");
  if (input && syl_given(r, S_GROUPORDINAL) && syl_number(r, S_GROUPORDINAL) == 1)
    return dsup_named(DSUP_RAISE(166), "GROUPORDINAL=EQUAL");
  // The warning depends on the level named in the statement. Where LEVEL= is absent, the loop
  // applies MINCATSIZE to variables that turn out nominal and skips the rest without a message.
  if (input && syl_given(r, S_MINCATSIZE) && (level == kInterval || level == kOrdinal)) {
    ++ctx->warning_count;
    xpmlog(600, 74);
  }
  bool noted_policy = false;
  const auto *numbers = static_cast<const int32_t *>(s->ptr);
  for (int32_t i = 0; i < count; ++i) {
    VekVarAttr attr;
    if (DSUP_HOST_FAILED(xvname(ctx->data_table, numbers[i], &attr), &rc)) return rc;
    // The level is worked out per variable, so one INPUT list can mix character variables, which
    // become nominal, with numeric ones, which become interval.
    int32_t var_level = level;
    if (var_level == kNoLevel) {
      // A treatment names groups (its levels are the rows of the treatment decision data), so a
      // numeric one is nominal too: as an interval variable every row would reach the samples in
      // one group.
      var_level = attr.type == 2 || code == SYL_STMT_TREATMENT ? kNominal : kInterval;
      // The note is written while handling the first variable only. For a single variable it names
      // the type and the level chosen.
      if (i == 0) {
        const char *type = attr.type == 2 ? "character" : "numeric";
        const char *text = var_level == kNominal ? "nominal" : "interval";
        if (count > 1) {
          // The note on several variables is given once per run.
          if (!(ctx->run_flags & KEL_RUN_VAR_KINDS)) xpmlog(600, 36, count);
          ctx->run_flags |= KEL_RUN_VAR_KINDS;
        } else {
          xpmlog(600, code == SYL_STMT_TARGET ? 34 : 35, type, static_cast<int>(attr.name_length), attr.name, text);
        }
      }
    }
    int32_t position = 0;
    // The position handed back identifies the variable in every later call of this pass, so this
    // call must succeed before any setting is applied.
    rc = kel725(ctx, attr.name_length, attr.name, role, var_level, order, &position);
    if (rc == 0 && binary) rc = kel_vset_mark_binary(ctx->variable_set, position);
    if (rc != 0) return traced(rc);
    if (attr.label_length > 0) {
      // Labels are cut to 256 characters, so a length of 300 is stored as 256. A variable without
      // a label skips the call.
      const int n = attr.label_length > 256 ? 256 : attr.label_length;
      if ((rc = kel680(ctx->variable_set, position, n, attr.label)) != 0) return traced(rc);
    }
    // Everything below applies to INPUT alone; variables of the other statements are complete at
    // this point.
    if (!input) continue;
    int32_t p = policy;
    // Policies 6 and 7, from MISSING codes 5 and 6, are replaced by 2 for a nominal variable. The
    // change is made to the copy p, so the next interval variable still gets the requested policy,
    // and the message appears once per statement.
    if ((p == 6 || p == 7) && var_level == kNominal) {
      p = 2;
      if (!noted_policy) xpmlog(600, 37, code);
      noted_policy = true;
    }
    if (p != kNoPolicy && (rc = kel684(ctx->variable_set, position, p)) != 0) return traced(rc);
    if (syl_given(r, S_DECIMALS) && (rc = kelv51(ctx->variable_set, position, static_cast<int32_t>(syl_number(r, S_DECIMALS)))) != 0)
      return traced(rc);
    if (syl_given(r, S_MAXBRANCH) && (rc = kelv52(ctx->variable_set, position, static_cast<int32_t>(syl_number(r, S_MAXBRANCH)))) != 0)
      return traced(rc);
    if (syl_given(r, S_MINCATSIZE) && var_level == kNominal &&
        (rc = kelv53(ctx->variable_set, position, static_cast<int32_t>(syl_number(r, S_MINCATSIZE)))) != 0)
      return traced(rc);
    // Ordinal variables read GROUPORDINAL and every other level reads GROUPINTERVAL, so a mixed
    // list can carry both options.
    const int group_slot = var_level == kOrdinal ? S_GROUPORDINAL : S_GROUPINTERVAL;
    const int32_t method = syl_given(r, group_slot) ? method_of(syl_number(r, group_slot)) : kNoGroup;
    if (method != kNoGroup && (rc = kelv57(ctx->variable_set, position, method)) != 0) return traced(rc);
    if (syl_given(r, S_HIERARCHY) && (rc = kel678(ctx->variable_set, position, static_cast<int32_t>(syl_number(r, S_HIERARCHY)))) != 0)
      return traced(rc);
    if (syl_given(r, S_PRICE) && (rc = kel685(ctx->variable_set, position, syl_number(r, S_PRICE))) != 0)
      return traced(rc);
    // Here and in the next call a result of 1 does not stop the statement, unlike the setters
    // above, where any nonzero result does.
    if (syl_flag(r, F_SPLITATDATUM) && (rc = kel68a(ctx->variable_set, position)) > 1) return traced(rc);
    if (syl_flag(r, F_SPLITBETWEEN) && (rc = kel68b(ctx->variable_set, position)) > 1) return traced(rc);
  }
  return 0;
}
