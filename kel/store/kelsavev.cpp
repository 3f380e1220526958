// The variable description of a saved model: the data-set names (-14), the VARIABLES group (-8,
// informats -80), the level groups of ordinal (-4) and nominal (-18, -23) variables and the
// variable sets (-31).
#define DSUP_MODULE "kelsavev"
#include <cmath>
#include <cstring>

#include "kel/frame/kelparm.h"
#include "kel/grow/kelplr.h"
#include "kel/store/kelsavei.h"
#include "kel/store/kelstore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelivec.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvset_int.h"

namespace {

constexpr int32_t kVersionParameter = 101;
// The bit counts only together with a non-null cost_buffer. collect and kel_save_decision_count
// both test the pair, so the decision entries and the NDECISIONS row rest on the same condition.
constexpr uint32_t kF3DecisionVariables = 0x2000;
constexpr int32_t kLevelNominal = 0, kLevelOrdinal = 1, kLevelInterval = 2, kLevelUntyped = 3;

// Roles 14 to 16 get the same rows and level groups as role 3, but kel959 also counts them
// separately for the Y of the VARIABLES row.
bool is_input_role(int32_t role) { return role == 3 || role == 14 || role == 15 || role == 16; }

int writer_of(KelModelWriter *p, KelModelWriter **w) {
  *w = kel_save_get_ptr(p);
  return *w == nullptr ? DSUP_RAISE(323) : 0;
}

const char *policy_label(int32_t policy) {
  // The index is the policy code itself, so the order must not change. Codes 0 and 5 have no text,
  // and kel_save_var_one writes a null answer as MISS DEFAULT.
  static const char *const labels[] = {nullptr, "MISS DISTRIBUTE", "MISS USEINSEARCH", "MISS BEST BRANCH",
                                       "MISS BIG BRANCH", nullptr, "MISS FIRSTBRANCH", "MISS LAST BRANCH",
                                       "MISS SEPARATE", "MISS SEPIFANY", "MISS DEFAULT"};
  return policy >= 1 && policy <= 10 ? labels[policy] : nullptr;
}

// The entries of the VARIABLES group in the order written: variable and role code (decision
// index in `decision`).
struct Entry {
  // The decision index is zero-based and set only for role 0; the other entries carry -1.
  int32_t v, role, decision;
};

// Runs twice with the same inputs: once with a null out to measure, once to fill. The order of the
// blocks below is the order of the variables in the saved group.
int collect(KelContext *ctx, const KelTgen *g, Entry *out, int32_t capacity, int32_t *count) {
  KelVariableSet *set = ctx->variable_set;
  if (set == nullptr) return DSUP_RAISE(393);
  const int32_t highest = set->variableCount;
  int32_t n = 0;
  int rc = 0;
  // Counts even what does not fit, so the measuring pass with capacity 0 still returns the full
  // number.
  auto add = [&](int32_t v, int32_t role, int32_t decision) {
    if (out != nullptr && n < capacity) out[n] = {v, role, decision};
    ++n;
  };
  int32_t v = -1;
  // The role lookups answer in three ways: negative is an error, 0 means a variable was found, and
  // a positive value means none has the role, which simply adds no entry.
  if ((rc = kel653(set, 13, &v)) < 0) return DSUP_TRACE(rc);
  if (rc == 0) add(v, 2, -1);
  for (int32_t k = 1; k <= highest; ++k) {
    int32_t role = -1;
    if ((rc = kel667(set, k, &role)) != 0) return DSUP_TRACE(rc);
    if (is_input_role(role)) add(k, role, -1);
  }
  if ((rc = kel653(set, 4, &v)) < 0) return DSUP_TRACE(rc);
  if (rc == 0) {
    // The number is validated before entry() is dereferenced for its flags; a pseudo variable in
    // role 4 is left out of the group.
    if (!kelvset_detail::valid_var(set, v)) return DSUP_RAISE(323);
    if (!(kelvset_detail::entry(set, v)->flags & KEL_VAR_PSEUDO)) add(v, 4, -1);
  }
  if ((rc = kel653(set, 10, &v)) < 0) return DSUP_TRACE(rc);
  if (rc == 0) add(v, 10, -1);
  // Role 12 can belong to several variables, so they are asked for by running index until the
  // lookup reports no more or gives a number below 1.
  for (int32_t k = 0;; ++k) {
    if ((rc = kel652(set, 12, k, &v)) < 0) return DSUP_TRACE(rc);
    if (rc != 0 || v < 1) break;
    add(v, 12, -1);
  }
  if ((rc = kel653(set, 9, &v)) < 0) return DSUP_TRACE(rc);
  if (rc == 0) add(v, 9, -1);
  int32_t decision_variables = 0;
  if ((rc = kel662(set, nullptr, nullptr, &decision_variables, nullptr, nullptr, nullptr, nullptr, nullptr)) != 0)
    return DSUP_TRACE(rc);
  // The buffer holds one variable number per decision, and slots that are not positive are skipped
  // while i keeps counting. With {5, 0, 7} the entries are variable 5 with decision 0 and variable
  // 7 with decision 2, later written as DECISION ID 1 and 3.
  if (decision_variables > 0 && (g->flag_word3 & kF3DecisionVariables) && g->cost_buffer != nullptr) {
    const auto *list = static_cast<const int32_t *>(g->cost_buffer);
    for (int32_t i = 0; i < g->constant_cost_count; ++i)
      if (list[i] > 0) add(list[i], 0, i);
  }
  *count = n;
  return 0;
}

// What an entry needs before its first row is written: a typed level, a level table for roles 9
// and 12.  The group is checked whole before any row goes out, so that a save never stops in
// the middle of it.
int check_entry(KelVariableSet *set, const Entry &e) {
  // These tests match the cases in which kel_save_var_one gives up with 1. If a new such case is
  // added there, it needs its check here too, or kel959 would find out after rows have gone out.
  int32_t level = 0;
  int rc = kel668(set, e.v, &level);
  if (rc < 0) return DSUP_TRACE(rc);
  if ((e.role == 2 || is_input_role(e.role)) && level == kLevelUntyped)
    return dsup_named(DSUP_RAISE(323), "variable %d without a measurement level", e.v);
  if (e.role == 9 || e.role == 12) {
    void *table = nullptr;
    if ((rc = kel647(set, e.v, &table)) < 0) return DSUP_TRACE(rc);
    if (rc == 1) return dsup_named(DSUP_RAISE(323), "variable %d without levels", e.v);
  }
  return 0;
}

// Answers 1 when the variable has no level table, with the count already set to 1. The caller
// decides whether that is acceptable: inputs and role 2 go on with 1, roles 9 and 12 do not.
int level_count(KelVariableSet *set, int32_t v, int32_t *count) {
  void *table = nullptr;
  int rc = kel647(set, v, &table);
  if (rc < 0) return DSUP_TRACE(rc);
  *count = 1;
  if (rc == 1) return 1;
  int32_t n = 0;
  if ((rc = kel619(static_cast<KelLevelTable *>(table), &n, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  if (n > 1) *count = n;
  return 0;
}

int name_of(KelVariableSet *set, int32_t v, int32_t *length, char *name) {
  return DSUP_TRACE(kel663(set, v, 32, length, name, 0, nullptr, nullptr));
}

// The level groups -4 and -18 (all levels) or -23 (a selection).
int level_group(KelContext *ctx, KelModelWriter *w, int32_t v, double code, int32_t count, const int32_t *selection) {
  KelVariableSet *set = ctx->variable_set;
  void *block = nullptr;
  int rc = kel647(set, v, &block);
  // Without a table nothing is written and 1 goes back, which kel959 accepts as a group left out.
  if (rc != 0) return rc == 1 ? 1 : DSUP_TRACE(rc);
  auto *table = static_cast<KelLevelTable *>(block);
  int32_t flags = 0, levels = 0, role = 0;
  if ((rc = kel615(table, &flags)) != 0 || (rc = kel619(table, &levels, nullptr, nullptr, nullptr)) != 0 ||
      (rc = kel667(set, v, &role)) != 0)
    return DSUP_TRACE(rc);
  int32_t positive = 0;
  if ((rc = kel608(table, &positive)) < 0) return DSUP_TRACE(rc);
  // Per-level weights need both the counts flag on the table and a nonzero answer from kel608.
  // Otherwise the level rows carry a missing X.
  const bool keeps = (flags & KEL_VCHR_COUNTS) != 0 && positive != 0;
  bool weights = false;
  double width = 0;
  if (code == -4) {
    weights = keeps && (role == 2 || role == 6);
    int32_t w4 = 0;
    if ((rc = kel626(table, nullptr, nullptr, &w4, nullptr)) != 0) return DSUP_TRACE(rc);
    width = w4;
  } else {
    weights = code == -18 && keeps;
    double average = 0;
    if ((rc = kel904(table, &average)) < 0) return DSUP_TRACE(rc);
    // The width is the average rounded to the nearest whole number, halves upward: 4.5 gives 5. If
    // kel904 answers 1, the width is 16.
    width = rc == 1 ? 16 : std::floor(average + 0.5);
  }
  // When the table has a missing level, index 0 is passed over in a full listing. With 4 levels
  // and the flag set, first is 1 and levels 1, 2 and 3 are written.
  const int32_t first = (flags & KEL_VCHR_MISSING_LEVEL) ? 1 : 0;
  int32_t written = levels - first;
  if (selection != nullptr) {
    // A selection ends at count or at its first negative element, whichever comes first: {2, 0,
    // -1, 5} with count 4 writes levels 2 and 0. An empty one turns the group into -18 with no
    // level rows.
    written = 0;
    while (written < count && selection[written] >= 0) ++written;
    if (written == 0) code = -18;
  }
  // A table with no levels but the missing flag set would give -1 here.
  if (written < 0) written = 0;
  char name[32];
  int32_t length = 0;
  if ((rc = name_of(set, v, &length, name)) != 0) return rc;
  // The X of the name row depends on the group: missing for -4, the low 12 bits of the table flags
  // for -18, and 0 for -23.
  const double head_x = code == -4 ? dsup_missing() : code == -18 ? static_cast<double>(flags & 0xFFF) : 0.0;
  if ((rc = kel_save_text(w, code, head_x, length, name)) != 0) return rc;
  if ((rc = kel_save_row(w, code, written, width, "N VALUES")) != 0) return DSUP_TRACE(rc);
  for (int32_t i = 0; i < written; ++i) {
    const int32_t level = selection != nullptr ? selection[i] : first + i;
    // X has to be set anew for each level, because the writer's row fields are shared and the N
    // VALUES row has just left the level count in them.
    w->x = dsup_missing();
    if (weights) {
      double weight = 0;
      if ((rc = kel606(table, level, nullptr, &weight)) != 0) return DSUP_TRACE(rc);
      w->x = weight;
    }
    if ((rc = kel928(w, table, level)) != 0) return DSUP_TRACE(rc);
  }
  return DSUP_TRACE(kel_save_end(w));
}

}  // namespace

int32_t kel_save_version(KelContext *ctx) {
  double version = 10;
  // The condition is written as a negation so that a NaN also falls back to 10. Values in range
  // are truncated: 9.7 gives 9.
  if (kel439(ctx, kVersionParameter, &version) != 0 || !(version >= 8 && version <= 10)) return 10;
  return static_cast<int32_t>(version);
}

int32_t kel_save_decision_count(const KelTgen *g) {
  // This is the number of decision slots, including those without a variable: {5, 0, 7} gives 3
  // although collect makes two entries.
  return (g->flag_word3 & kF3DecisionVariables) && g->cost_buffer != nullptr ? g->constant_cost_count : 0;
}

int kel_save_text(KelModelWriter *w, double id, double x, int32_t length, const char *text) {
  w->id = id;
  w->x = x;
  return DSUP_TRACE(kel929(w, length, text));
}

// Writes the -4 group of one ordinal variable. A variable without a type or without a level table
// gives 1 with nothing written; a typed one that is not ordinal, or is in a role other than 2, 6
// or an input role, is error 387.
int kel923(KelContext *ctx, KelModelWriter *writer, int32_t v) {
  KelModelWriter *w = nullptr;
  int rc = writer_of(writer, &w);
  if (rc != 0) return rc;
  int32_t level = 0, role = 0;
  if ((rc = kel668(ctx->variable_set, v, &level)) < 0) return DSUP_TRACE(rc);
  if (level == kLevelUntyped) return 1;
  if ((rc = kel667(ctx->variable_set, v, &role)) != 0) return DSUP_TRACE(rc);
  if (level != kLevelOrdinal || !(role == 2 || role == 6 || is_input_role(role))) return DSUP_RAISE(387);
  return level_group(ctx, w, v, -4, 0, nullptr);
}

int kel95a(KelContext *ctx, KelModelWriter *writer, int32_t v, int32_t count, const int32_t *selection) {
  KelModelWriter *w = nullptr;
  int rc = writer_of(writer, &w);
  if (rc != 0) return rc;
  // A positive count needs a selection. With a count of 0 or less the selection is ignored and the
  // full -18 group is written.
  if (count > 0 && selection == nullptr) return DSUP_RAISE(323);
  return level_group(ctx, w, v, count > 0 ? -23 : -18, count, count > 0 ? selection : nullptr);
}

// The rows of one variable are told apart by their order and label, since nearly all share id -8:
// name, measurement level, the optional input settings, range and statistics, format, informat,
// and last the label text. Changing the order changes what a reader sees.
int kel_save_var_one(KelContext *ctx, KelModelWriter *w, int32_t v, int32_t role, int32_t decision) {
  KelVariableSet *set = ctx->variable_set;
  const double missing = dsup_missing();
  char name[32];
  char label[256];
  int32_t name_length = 0, label_length = 0;
  int rc = kel663(set, v, 32, &name_length, name, 256, &label_length, label);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t level = 0;
  if ((rc = kel668(set, v, &level)) < 0) return DSUP_TRACE(rc);
  if ((role == 2 || is_input_role(role)) && level == kLevelUntyped) return 1;
  int32_t position = -1, length = 0, order = 0;
  if ((rc = kel669(set, v, 0, &position)) < 0 || (rc = kel655(set, v, 0, &length, nullptr, &order)) != 0)
    return DSUP_TRACE(rc);
  // If form 0 yields no length, position and length are taken from form 4 instead. The order code
  // is kept from the first call.
  if (length < 1) {
    if ((rc = kel669(set, v, 4, &position)) < 0 || (rc = kel655(set, v, 4, &length, nullptr, nullptr)) != 0)
      return DSUP_TRACE(rc);
  }
  if ((rc = kel_save_text(w, -8, role, name_length, name)) != 0) return rc;
  // Roles that set no level below, such as 0, 4 and 10, stay at interval and therefore get a MIN
  // MAX row and a missing X in the format row.
  int32_t written_level = kLevelInterval;
  if (role == 0) {
    if ((rc = kel_save_row(w, -8, decision + 1, missing, "DECISION ID")) != 0) return DSUP_TRACE(rc);
  } else if (role == 2 || is_input_role(role)) {
    written_level = level;
    if (level == kLevelInterval) {
      int32_t kind = -1;
      if ((rc = kel67a(set, v, &kind)) < 0) return DSUP_TRACE(rc);
      const char *text = kind == 1 ? "INTERVAL ATDATUM" : kind == 0 ? "INTERVAL BETWEEN" : "INTERVAL";
      if ((rc = kel_save_row(w, -8, 0, 0, text)) != 0) return DSUP_TRACE(rc);
    } else {
      int32_t levels = 1;
      // Only a negative answer stops the save: a nominal or ordinal variable without a level table
      // is written with one level.
      if ((rc = level_count(set, v, &levels)) < 0) return rc;
      if ((rc = kel_save_row(w, -8, levels, position, level == kLevelOrdinal ? "ORDINAL" : "NOMINAL")) != 0)
        return DSUP_TRACE(rc);
    }
    if (is_input_role(role)) {
      int32_t policy = 10, has = 0, group = 0;
      double price = 0;
      const int own_policy = kel659(set, v, &policy, &has);
      if (own_policy < 0) return DSUP_TRACE(own_policy);
      const int own_price = kel665(set, v, &price, &group);
      if (own_price < 0) return DSUP_TRACE(own_price);
      // The row is needed if the variable has either a policy or a price of its own. A price
      // without a policy goes out under MISS DEFAULT, and a policy without a price has missing in
      // X and Y.
      if (own_policy == 0 || own_price == 0) {
        const char *text = own_policy == 0 ? policy_label(policy) : "MISS DEFAULT";
        // A policy without a label of its own (5) travels as the default: the reader refuses
        // nothing and keeps the variable's policy as the model has it.
        if (text == nullptr) text = "MISS DEFAULT";
        const bool priced = own_price == 0;
        if ((rc = kel_save_row(w, -8, priced ? price : missing, priced ? group : missing, text)) != 0)
          return DSUP_TRACE(rc);
      }
      // The starting values mean "not set", and the tests below compare against them. They must
      // stay in step, or rows would appear for variables without settings of their own.
      int32_t min_cat = -1, max_branches = -1, precision = -3, method = 6;
      if ((rc = kelv43(set, v, &min_cat)) < 0 || (rc = kelv42(set, v, &max_branches)) < 0 ||
          (rc = kelv41(set, v, &precision)) < 0 || (rc = kelv47(set, v, &method)) < 0)
        return DSUP_TRACE(rc);
      // A minimum of 5 with no branch limit gives X 5 and Y missing. If neither value reaches 1,
      // the row is left out.
      if ((min_cat >= 1 || max_branches >= 1) &&
          (rc = kel_save_row(w, -8, min_cat >= 0 ? min_cat : missing, max_branches >= 0 ? max_branches : missing,
                             "MINCATSIZE")) != 0)
        return DSUP_TRACE(rc);
      // Left out when the precision is negative and the method is 6. A precision of 4 with method
      // 6 gives X 4 and Y missing.
      if (!(precision < 0 && method == 6) &&
          (rc = kel_save_row(w, -8, precision >= 0 ? precision : missing, method != 6 ? method : missing,
                             "SPLITPRECISION")) != 0)
        return DSUP_TRACE(rc);
    }
  } else if (role == 9 || role == 12) {
    int32_t levels = 1;
    rc = level_count(set, v, &levels);
    if (rc < 0) return rc;
    // kel959 has already refused this case through check_entry, so the 1 concerns direct callers.
    if (rc == 1) return 1;
    if ((rc = kel_save_row(w, -8, levels, position, "NOMINAL")) != 0) return DSUP_TRACE(rc);
    written_level = kLevelNominal;
  }
  const int32_t version = kel_save_version(ctx);
  if (written_level == kLevelInterval) {
    double lo = missing, hi = missing;
    // A positive answer is not an error, and the MIN MAX row is written either way. The limits
    // start out as missing.
    if ((rc = kel658(set, v, &lo, &hi)) < 0) return DSUP_TRACE(rc);
    if ((rc = kel_save_row(w, -8, lo, hi, "MIN MAX")) != 0) return DSUP_TRACE(rc);
    int64_t n = 0;
    double weight = 0, mean = 0;
    // The statistics rows belong to version 10 and are optional: if the set has none for the
    // variable, they are left out without an error.
    if (version >= 10 && KelVsetIntStatGet(set, v, &n, &weight, &mean) == 0) {
      if ((rc = kel_save_row(w, -8, static_cast<double>(n), weight, "N NON MISSING")) != 0 ||
          (rc = kel_save_row(w, -8, mean, missing, "AVERAGE")) != 0)
        return DSUP_TRACE(rc);
    }
  }
  double impute = 0;
  if (is_input_role(role) && version >= 10 && KelVsetGetImputeValue(set, v, &impute) == 0 &&
      (rc = kel_save_row(w, -8, impute, missing, "IMPUTE")) != 0)
    return DSUP_TRACE(rc);
  char format[40];
  int32_t format_length = 0;
  if ((rc = kel650(set, v, 40, format, &format_length)) < 0) return DSUP_TRACE(rc);
  if (rc != 0) format_length = 0;
  // The row label holds 16 characters, so a longer format name is cut. A longer informat name is
  // refused with error 379 further down.
  if (format_length > 16) format_length = 16;
  // X tells the level kinds apart: the order code plus 1 for ordinal, so order 0 gives 1; 0 for
  // nominal; missing for interval.
  const double format_x = written_level == kLevelOrdinal ? order + 1.0 : written_level == kLevelNominal ? 0.0 : missing;
  w->id = -8;
  w->x = format_x;
  w->y = length;
  vzmp(format, format_length, w->label, 16);
  if ((rc = kel950(w)) != 0) return DSUP_TRACE(rc);
  char informat[40];
  int32_t informat_length = 0;
  if ((rc = kel654(set, v, 40, informat, &informat_length)) < 0) return DSUP_TRACE(rc);
  if (rc == 0 && informat_length > 0) {
    if (informat_length > 16) return DSUP_RAISE(379);
    w->id = -80;
    w->x = 0;
    w->y = length;
    vzmp(informat, informat_length, w->label, 16);
    rc = kel950(w);
    // The id is put back before the result is tested, so the writer is left at -8 on the error
    // path as well.
    w->id = -8;
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return kel_save_text(w, -8, missing, label_length, label);
}

// Form 4 names the training data and form 5 the validation data, each as a libref row, a member
// row and an end. Without a member name it answers 1 and writes nothing.
int kel931(KelContext *ctx, KelModelWriter *writer, int32_t form) {
  KelModelWriter *w = nullptr;
  int rc = writer_of(writer, &w);
  if (rc != 0) return rc;
  if (form != 4 && form != 5) return DSUP_RAISE(323);
  const KelName32 &member = form == 4 ? ctx->training_member : ctx->validation_member;
  if (member.length <= 0) return 1;
  if (form == 4) rc = kel_save_text(w, -14, 4, 8, ctx->training_libref);
  else rc = kel_save_text(w, -14, 5, ctx->validation_libref.length, ctx->validation_libref.text);
  if (rc != 0) return rc;
  if ((rc = kel_save_text(w, -14, dsup_missing(), member.length, member.text)) != 0) return rc;
  return DSUP_TRACE(kel_save_end(w));
}

int kel_save_data_name_train(KelContext *ctx, KelModelWriter *w) {
  int rc = kel931(ctx, w, 4);
  // Having no training data name is no failure for a save, so the 1 becomes 0.
  return rc == 1 ? 0 : rc;
}

int kel_save_var_sets(KelContext *ctx, KelModelWriter *writer) {
  KelModelWriter *w = nullptr;
  int rc = writer_of(writer, &w);
  if (rc != 0) return rc;
  // No list object means no group at all, not even the END row. A list with zero sets writes END
  // alone.
  if (ctx->variable_set_lists == nullptr) return 0;
  int32_t sets = 0;
  if ((rc = KelIvecGetInfo(ctx->variable_set_lists, &sets)) != 0) return DSUP_TRACE(rc);
  w->id = -31;
  // Sets are numbered from 1. Each VAR SET row gives the number of name rows that follow it.
  for (int32_t k = 1; k <= sets; ++k) {
    int32_t n = 0;
    int32_t *members = nullptr;
    if ((rc = KelIvecGetVector(ctx->variable_set_lists, k, &n, &members)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel_save_row(w, -31, n, dsup_missing(), "VAR SET")) != 0) return DSUP_TRACE(rc);
    for (int32_t i = 0; i < n; ++i) {
      char name[32];
      int32_t length = 0;
      if ((rc = name_of(ctx->variable_set, members[i], &length, name)) != 0) return rc;
      if ((rc = kel_save_text(w, -31, dsup_missing(), length, name)) != 0) return rc;
    }
  }
  return DSUP_TRACE(kel_save_row(w, -31, 0, dsup_missing(), "END"));
}

// Writes the whole variable description in a fixed order: data names, the VARIABLES group, the
// ordinal groups, then the nominal ones. Entries are collected and checked before the first row,
// so a bad variable is reported while nothing has been written.
int kel959(KelContext *ctx, KelModelWriter *writer) {
  KelModelWriter *w = nullptr;
  int rc = writer_of(writer, &w);
  if (rc != 0) return rc;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  KelVariableSet *set = ctx->variable_set;
  int32_t n = 0;
  if ((rc = collect(ctx, g, nullptr, 0, &n)) != 0) return rc;
  // At least one entry is requested, so an empty list does not turn into a zero-byte allocation.
  Entry *entries = static_cast<Entry *>(dsup_alloc(static_cast<int64_t>(sizeof(Entry)) * (n > 0 ? n : 1)));
  if (entries == nullptr) return DSUP_NOMEM(static_cast<int64_t>(sizeof(Entry)) * (n > 0 ? n : 1));
  // The destructor frees the entries on each of the many early returns below.
  struct Release {
    Entry *e;
    ~Release() { dsup_free(e); }
  } release{entries};
  if ((rc = collect(ctx, g, entries, n, &n)) != 0) return rc;
  for (int32_t i = 0; i < n; ++i)
    if ((rc = check_entry(set, entries[i])) != 0) return rc;
  int32_t decision_variables = 0, split = 0, model = 0, less = 0;
  if ((rc = kel662(set, nullptr, nullptr, &decision_variables, &split, &less, &model, nullptr, nullptr)) != 0)
    return DSUP_TRACE(rc);
  // The flag follows the set's own count of decision variables, not the entries collected, and
  // stays on the writer after this call.
  if (decision_variables > 0) w->sink |= KEL_SINK_DECISION_COSTS;
  int32_t decisions = 0;
  for (int32_t i = 0; i < n; ++i) decisions += entries[i].role == 0 ? 1 : 0;
  // NDECISIONS is written only if some decision has a variable, but its value counts all slots:
  // {5, 0, 7} writes 3.
  const int32_t decision_count = decisions > 0 ? kel_save_decision_count(g) : 0;
  int32_t other_inputs = 0;
  for (int32_t i = 0; i < n; ++i) other_inputs += entries[i].role >= 14 && entries[i].role <= 16 ? 1 : 0;
  if ((rc = kel_save_data_name_train(ctx, w)) != 0) return rc;
  // An answer of 1 means there is no validation data, which is normal here, so only negative
  // values stop the save.
  if ((rc = kel931(ctx, w, 5)) < 0) return rc;
  const double missing = dsup_missing();
  if (decision_count > 0 && (rc = kel_save_row(w, -8, decision_count, missing, "NDECISIONS")) != 0)
    return DSUP_TRACE(rc);
  if ((rc = kel_save_row(w, -8, n, other_inputs, "VARIABLES")) != 0) return DSUP_TRACE(rc);
  for (int32_t i = 0; i < n; ++i)
    if ((rc = kel_save_var_one(ctx, w, entries[i].v, entries[i].role, entries[i].decision)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel_save_row(w, -8, 0, missing, "END")) != 0) return DSUP_TRACE(rc);
  for (int32_t i = 0; i < n; ++i) {
    const Entry &e = entries[i];
    // Role 2 takes part here but not in the nominal loop below, so a nominal variable in role 2
    // gets no -18 group from this function.
    if (!(e.role == 2 || is_input_role(e.role))) continue;
    int32_t level = 0;
    if ((rc = kel668(set, e.v, &level)) < 0) return DSUP_TRACE(rc);
    if (level != kLevelOrdinal) continue;
    rc = kel923(ctx, w, e.v);
    // A positive answer means the group was left out for lack of levels, and the loop moves on to
    // the next variable.
    if (rc < 0) return DSUP_TRACE(rc);
  }
  // Every nominal input's levels travel in a -18 group: its rules name levels by their texts, and
  // the reader rebuilds the level table from this group in the model's own order.
  for (int32_t i = 0; i < n; ++i) {
    const Entry &e = entries[i];
    if (!is_input_role(e.role)) continue;
    int32_t level = 0;
    if ((rc = kel668(set, e.v, &level)) < 0) return DSUP_TRACE(rc);
    if (level != kLevelNominal) continue;
    // Count 0 with no selection asks for the full list of levels under -18.
    rc = kel95a(ctx, w, e.v, 0, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
  }
  return 0;
}
