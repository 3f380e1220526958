// Readers of the variable description of a saved model: the VARIABLES group (-8, informats -80)
// that declares every variable of the model anew, and the level groups of ordinal (-4) and
// nominal (-18, -23) variables that fill their level tables.
#define DSUP_MODULE "kelminv"
#include <cmath>
#include <cstring>

#include "kel/frame/kelinit.h"
#include "kel/frame/kelparm.h"
#include "kel/store/kelmin.h"
#include "kel/store/kelmini.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltlev.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvplt.h"

namespace {

// This is 2^53; below it a double holds whole numbers exactly, so a count converts to a 64-bit
// integer without loss.
constexpr double kTwo53 = 9007199254740992.0;
constexpr int32_t kNominal = 0, kOrdinal = 1, kInterval = 2;
// The mask 0x7000 is the union of the three target kinds. The character bit lies outside it and
// has to be cleared separately.
constexpr uint64_t kTargetKinds = 0x7000, kIntervalTarget = 0x1000, kNominalTarget = 0x2000,
                   kOrdinalTarget = 0x4000, kCharacterTarget = 0x8000;

bool present(double x) { return !wzmis(x); }
// A count or position: present, in [0, 2^31 - 1).
bool count_value(double x) { return present(x) && x >= 0 && x < kIdLimit; }
bool is_input_role(int32_t role) { return role == 3 || role == 14 || role == 15 || role == 16; }

// The name of an entry or a group: a text of at most 32 bytes, never empty.
int read_name(KelDataSetReader *source, double *row, char *label, char *name, int32_t *length) {
  // A negative Y is let through because kel302 reads it as a chained text. The name fills up to 32
  // bytes without a terminator, so its length must travel with it.
  if (!present(row[2]) || row[2] > 32 || row[2] == 0) return DSUP_RAISE(302);
  int rc = kel302(source, row, label, 32, name, length);
  if (rc != 0) return DSUP_TRACE(rc);
  return *length < 1 ? DSUP_RAISE(302) : 0;
}

// The label up to its first blank, at most 16 characters (older streams).
int32_t label_word(const char *label) {
  // A label "BEST12." followed by blanks gives 7; a label that starts with a blank gives 0, which
  // callers take as no name.
  int32_t n = 0;
  while (n < 16 && label[n] != ' ') ++n;
  return n;
}

// What one entry has told so far, filled by old_entry or by the newer path and then read by
// option_rows and format_row. Both need v to be a declared variable by then.
struct Entry {
  int32_t role = 0;     // the role code of the stream
  int32_t v = -1;       // the variable declared
  int32_t level = kInterval;
  // Stays 0 for an interval variable; format_row takes a value above 0 as the sign of a class
  // variable.
  int32_t levels = 0;   // level count of a class variable
  int32_t position = 0;
};

// The level row of roles 2, 3, 9, 12, 14 to 16: the variable's measurement level, declared.
int declare_with_level(KelContext *ctx, KelDataSetReader *source, double *row, char *label, const char *name,
                       int32_t length, Entry *e) {
  // The level row follows the name rows, so the name had to be copied out of the label before this
  // read overwrites it.
  int rc = kel_min_next(source, row, label);
  if (rc != 0) return DSUP_TRACE(rc);
  // Stays -1 for a plain INTERVAL, NOMINAL or ORDINAL label, and then neither kel68a nor kel68b is
  // called.
  int kind = -1;  // 0 between, 1 at datum
  if (kel_min_label_is(label, "INTERVAL ATDATUM")) kind = 1;
  else if (kel_min_label_is(label, "INTERVAL BETWEEN")) kind = 0;
  // The prefix test also accepts the two longer INTERVAL labels tested above.
  if (kel_min_label_is(label, "INTERVAL")) {
    e->level = kInterval;
  } else if (kel_min_label_is(label, "NOMINAL") || kel_min_label_is(label, "ORDINAL")) {
    const double x = row[1], y = row[2];
    // A variable the run never met in a data set (a model saved before the data were read)
    // travels with the position -1, which is what its slot holds: it comes back without one.
    if (!present(x) || !(x > 0) || !(x < kIdLimit) || x != std::floor(x) || !(count_value(y) || y == -1))
      return DSUP_RAISE(302);
    e->level = kel_min_label_is(label, "NOMINAL") ? kNominal : kOrdinal;
    e->levels = static_cast<int32_t>(x);
    e->position = static_cast<int32_t>(y);
  } else {
    return DSUP_RAISE(302);
  }
  rc = kel725(ctx, length, name, e->role, e->level, 5, &e->v);
  // Results up to 3 get a trace here, while larger ones go back unchanged. The other declaring
  // calls of these readers follow the same rule.
  if (rc != 0) return rc <= 3 ? DSUP_TRACE(rc) : rc;
  if (kind == 1 && (rc = kel68a(ctx->variable_set, e->v)) < 0) return DSUP_TRACE(rc);
  if (kind == 0 && (rc = kel68b(ctx->variable_set, e->v)) < 0) return DSUP_TRACE(rc);
  return 0;
}

// The older entry (versions 2 and 3): name, role and counts on one row.
int old_entry(KelContext *ctx, int32_t version, const double *row, const char *label, bool *target_seen, Entry *e) {
  // The name is the label's first word, so it has at most 16 characters and no rows of its own.
  const int32_t length = label_word(label);
  if (length < 1) return DSUP_RAISE(302);
  const double x = row[1], y = row[2];
  // Special roles are marked in X by values that depend on the version. In version 2 the whole
  // numbers -1, -2 and -4 are taken by them; version 3 uses fractions, which leaves the negative
  // whole numbers free for level counts.
  const double decision = version == 3 ? -0.125 : -1, role4 = version == 3 ? -0.25 : -2,
               role10 = version == 3 ? -0.5 : -4;
  int rc = 0;
  if (std::fabs(x - decision) < 0.01) {
    if (!present(y) || !(y >= 1) || !(y < kIdLimit)) return DSUP_RAISE(302);
    e->role = 0;
    // The stream counts decisions from 1 and kel709 is given a number from 0, hence the lower
    // bound of 1 on Y.
    if ((rc = kel709(ctx, length, label, static_cast<int32_t>(y) - 1, 0, nullptr, &e->v)) != 0)
      return rc <= 3 ? DSUP_TRACE(rc) : rc;
    return 0;
  }
  if (std::fabs(x - role4) < 0.01 || std::fabs(x - role10) < 0.01) {
    e->role = std::fabs(x - role4) < 0.01 ? 4 : 10;
    rc = kel725(ctx, length, label, e->role, kInterval, 5, &e->v);
    return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc;
  }
  if (!present(y) || !(std::fabs(x) < kIdLimit) || x != std::floor(x)) return DSUP_RAISE(302);
  int32_t count = 0;
  // The first entry that is not one of the special roles is the target. The flag belongs to the
  // caller and has to live across the entries.
  if (!*target_seen) {
    *target_seen = true;
    e->role = 2;
    count = static_cast<int32_t>(x);
  } else if (x < 0) {
    e->role = 3;
    // The sign tells role 3 from role 16, and the shift by one lets an interval variable carry a
    // sign too. X = -5 is role 3 with 4 levels, X = -1 is role 3 with none, and X = 3 is role 16
    // with 3 levels.
    count = static_cast<int32_t>(-x) - 1;
  } else {
    e->role = 16;
    count = static_cast<int32_t>(x);
  }
  e->level = kInterval;
  if (count >= 1) {
    if (!count_value(y)) return DSUP_RAISE(302);
    // The row does not tell nominal from ordinal at this point; format_row corrects the level once
    // it has read the order.
    e->level = kNominal;
    e->levels = count;
    e->position = static_cast<int32_t>(y);
  }
  rc = kel725(ctx, length, label, e->role, e->level, 5, &e->v);
  return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc;
}

// The optional rows of an entry, each taken when its label matches, in the order written.
int option_rows(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t version,
                const Entry &e) {
  // On entry the label holds the first row after the declaration. Each block that matches uses its
  // row and reads the next, so on return row and label hold the first row not taken, which
  // format_row expects. A row out of order is therefore not skipped but treated as the format row.
  KelVariableSet *set = ctx->variable_set;
  int rc = 0;
  if (kel_min_label_is(label, "MISS")) {
    // The role is checked here because the row is accepted for input roles 3, 14, 15 and 16 and
    // for no others.
    if (!is_input_role(e.role)) return DSUP_RAISE(302);
    const double x = row[1], y = row[2];
    if (present(x)) {
      if (!(x >= 0)) return DSUP_RAISE(302);
      if ((rc = kel685(set, e.v, x)) < 0) return DSUP_TRACE(rc);
    }
    if (present(y)) {
      if (!(y >= 0 && y <= 8)) return DSUP_RAISE(302);
      if ((rc = kel678(set, e.v, static_cast<int32_t>(y))) < 0) return DSUP_TRACE(rc);
    }
    int32_t policy = 10;
    kel_min_miss(label, &policy);
    // Code 10 means the label named no known policy, and the variable keeps the one it has.
    if (policy != 10 && (rc = kel684(set, e.v, policy)) < 0) return DSUP_TRACE(rc);
    if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
  }
  // An optional whole-number setting of the variable: absent, refused, or set.
  auto setting = [&](double value, bool in_range, int (*set_value)(KelVariableSet *, int32_t, int32_t)) {
    // A missing value leaves the variable's setting alone and is no error. The range is tested by
    // the caller's expression, before the cast to an integer.
    if (!present(value)) return 0;
    if (!in_range) return DSUP_RAISE(302);
    const int r = set_value(set, e.v, static_cast<int32_t>(value));
    return r < 0 ? DSUP_TRACE(r) : 0;
  };
  // Version 9 has a row of its own for this setting. From version 10 on it travels in Y of the
  // MINCATSIZE row and reaches the same setter, kelv52, with the same range.
  if (version == 9 && kel_min_label_is(label, "LEAFSIZE")) {
    const double y = row[2];
    if ((rc = setting(y, y > 1 && y <= 100, kelv52)) != 0) return rc;
    if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
  }
  if (kel_min_label_is(label, "MINCATSIZE")) {
    const double x = row[1], y = row[2];
    if ((rc = setting(x, x >= 1 && x < kIdLimit, kelv53)) != 0) return rc;
    if (version >= 10 && (rc = setting(y, y > 1 && y <= 100, kelv52)) != 0) return rc;
    if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
  }
  if (kel_min_label_is(label, "SPLITPRECISION")) {
    const double x = row[1], y = row[2];
    if ((rc = setting(x, x < kIdLimit && x > -kIdLimit, kelv51)) != 0) return rc;
    if ((rc = setting(y, y >= 0 && y < 6, kelv57)) != 0) return rc;
    if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
  }
  if (kel_min_label_is(label, "MIN MAX")) {
    if ((rc = kel683(set, e.v, row[1], row[2])) != 0) return DSUP_TRACE(rc);
    if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
  }
  if (kel_min_label_is(label, "N NON MISSING")) {
    // This option spans two rows. Count and weight must be saved now, since reading the second row
    // for the mean overwrites them.
    const double count = row[1], weight = row[2];
    if (!(present(count) && count < kTwo53)) return DSUP_RAISE(302);
    if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
    const double mean = row[1];
    // A negative count, or a missing weight or mean, stores nothing, yet both rows are still used
    // up so that the stream stays in step.
    if (count >= 0 && present(weight) && weight >= 0 && present(mean) &&
        (rc = KelVsetIntStatSet(set, e.v, static_cast<int64_t>(count), weight, mean)) < 0)
      return DSUP_TRACE(rc);
    if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
  }
  if (kel_min_label_is(label, "IMPUTE")) {
    if ((rc = KelVsetSetImputeValue(set, e.v, row[1])) < 0) return DSUP_TRACE(rc);
    if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

// The format row and what it completes: position and length, format, level order, level storage.
int format_row(KelContext *ctx, const double *row, const char *label, int32_t version, const Entry &e) {
  // No rows are read here; the caller has the format row loaded and moves on afterwards.
  KelVariableSet *set = ctx->variable_set;
  const double x = row[1], y = row[2];
  int32_t length = count_value(y) ? static_cast<int32_t>(y) : 0;
  // For an ordinal class variable in versions 0 to 6, Y holds the level order and not a length.
  // The length is therefore set to 0, and Y is read again as the order further down.
  if (version >= 0 && version < 7 && e.levels > 0 && present(x) && x != 0) length = 0;
  // An interval variable gets position 0; a class variable keeps the one from its entry, which may
  // be -1.
  int rc = kel689(set, e.v, 4, e.level == kInterval ? 0 : e.position);
  if (rc < 0) return DSUP_TRACE(rc);
  if ((rc = kel681(set, e.v, 4, length)) < 0) return DSUP_TRACE(rc);
  const int32_t name = label_word(label);
  // A blank label means no format, and the variable's format is then left as it is.
  if (name > 0 && (rc = kel677(set, e.v, name, label)) < 0) return DSUP_TRACE(rc);
  // The width the values are shown in: the format's own (the digits before its point), else the
  // length.
  int32_t width = 0, dot = name - 1;
  while (dot >= 0 && label[dot] != '.') --dot;
  // Walks back from the last point over the digits before it. "BEST12." gives 12 and "F8.2" gives
  // 8. Without a point both indexes are -1, the loop below does not run, and the width falls back
  // to the length.
  int32_t digits = dot;
  while (digits > 0 && label[digits - 1] >= '0' && label[digits - 1] <= '9') --digits;
  // The bound stops the width at six digits, so a long run of digits cannot overflow the integer.
  for (int32_t i = digits; i < dot && width < 100000; ++i) width = width * 10 + (label[i] - '0');
  if ((rc = kel682(set, e.v, 4, width > 0 ? width : length)) < 0) return DSUP_TRACE(rc);
  const bool classes = e.levels > 0;
  if (e.role == 2) {
    // The run marks a character target by this bit: a target with a length in its data set
    // (numeric targets travel with length 0).
    ctx->model_flags &= ~(kTargetKinds | kCharacterTarget);
    if (length >= 1) ctx->model_flags |= kCharacterTarget;
    // The old kind bits are cleared by now, so exactly one kind is set for the target: interval
    // here, or ordinal or nominal once X has been read.
    if (!classes) {
      ctx->model_flags |= kIntervalTarget;
      return 0;
    }
  } else if (!classes) {
    return 0;
  }
  // For a class variable X carries the level order: 0 is nominal and 1 or more is ordinal, so a
  // missing value cannot be accepted.
  if (!present(x) || !(x >= 0)) return DSUP_RAISE(302);
  const bool ordinal = x >= 1;
  if (e.role == 2) ctx->model_flags |= ordinal ? kOrdinalTarget : kNominalTarget;
  if (ordinal) {
    // old_entry declared these variables nominal, so their measurement level is raised to ordinal
    // now.
    if ((version == 2 || version == 3) && (rc = kel688(set, e.v, kOrdinal)) < 0) return DSUP_TRACE(rc);
    // From version 7 on the order is X less 1, so X = 3 means order 2. Before that it is Y as it
    // stands.
    const double order = version >= 0 && version < 7 ? y : x - 1;
    if (!(order >= 0 && order < kIdLimit)) return DSUP_RAISE(302);
    if ((rc = kel676(set, e.v, static_cast<int32_t>(order))) < 0) return DSUP_TRACE(rc);
  }
  // Level storage is made here for nominal variables and for targets. An ordinal input gets none
  // at this point; kel_min_var_ordinal makes its table together with the values.
  if (!ordinal || e.role == 2) {
    if (e.levels == 1 && length == 0) return 0;
    int32_t made = e.v;
    rc = kel756(ctx, 0, e.v, 0, e.levels, length > 0 ? length : 1, &made);
    // Results 0 and 1 both count as success wherever kel756 is called in these readers.
    if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
  }
  return 0;
}

// The next value of a level group: its weight (X) and its level, entered in the table when new;
// an END row where a value is due is -302.
int level_value(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t v, KelLevelTable **table,
                double *weight, int32_t *level) {
  int rc = kel_min_next(source, row, label);
  if (rc != 0) return DSUP_TRACE(rc);
  // This has to come before the value is read. A missing level has length 0 and a point in its
  // label, so a missing Y with END cannot be mistaken for one.
  if (!present(row[2]) && kel_min_label_is(label, "END")) return DSUP_RAISE(302);
  *weight = row[1];
  // A long text may read further rows over this one, which is why the weight was taken first.
  // Result 374 is accepted because the replaced table reaches the caller through the table
  // pointer.
  rc = kel_min_char_value(source, row, label, ctx, v, table, level);
  return rc != 0 && rc != 374 ? DSUP_TRACE(rc) : 0;
}

}  // namespace

// Expects the group's first row already loaded and leaves its END row loaded. An error returns at
// once, and nothing declared up to then is undone here.
int kel_min_variables(KelContext *ctx, int32_t version, KelDataSetReader *source, double *row, char *label) {
  int rc = 0;
  double decisions = 0;
  if (kel_min_label_is(label, "NDECISIONS")) {
    if (!count_value(row[1])) return DSUP_RAISE(302);
    decisions = row[1];
    if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
  }
  if (!kel_min_label_is(label, "VARIABLES")) return DSUP_RAISE(302);
  const double count = row[1];
  if (!present(count) || !(count > 0) || !(count < kIdLimit)) return DSUP_RAISE(302);
  // A variable set anew.  Its room comes from the count only up to a point: the set grows as the
  // entries come, so that a short table cannot ask for room it does not fill.
  if ((rc = kel716(ctx, 71, (count < 1000 ? count : 1000) + 2)) != 0) return rc <= 3 ? DSUP_TRACE(rc) : rc;
  bool target_seen = false;
  bool costs_sized = false;
  for (int32_t k = 0; k < static_cast<int32_t>(count); ++k) {
    if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
    // Checked for both entry forms, so old_entry can compare X without testing for a missing value
    // first.
    if (!present(row[1])) return DSUP_RAISE(302);
    Entry e;
    if (version == 2 || version == 3) {
      if ((rc = old_entry(ctx, version, row, label, &target_seen, &e)) != 0) return rc;
      // The older entry is a single row. After this read both branches are in the same state, with
      // the first option row or the format row loaded.
      if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
    } else {
      const double x = row[1];
      if (!(x >= 0 && x < 24) || x != std::floor(x)) return DSUP_RAISE(302);
      e.role = static_cast<int32_t>(x);
      if (version == 4) {
        static const int32_t kRoles4[] = {0, 1, 2, 3, 4, 5, 16, 8, 10};
        // The bound must be tested before the table is indexed. Version 4 numbers some roles
        // differently: its 6 becomes 16, its 7 becomes 8 and its 8 becomes 10.
        if (e.role > 8) return DSUP_RAISE(302);
        e.role = kRoles4[e.role];
      }
      // This affects versions other than 4, as the table above yields no 7.
      if (e.role == 7) e.role = 16;
      char name[32];
      int32_t length = 0;
      if ((rc = read_name(source, row, label, name, &length)) != 0) return rc;
      if (e.role == 0) {
        if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
        if (!kel_min_label_is(label, "DECISION ID") || !present(row[1]) || !(row[1] >= 1) || !(row[1] < kIdLimit))
          return DSUP_RAISE(302);
        // Done once, before the first decision is declared, with the count of the NDECISIONS row
        // or 0 if there was none.
        if (!costs_sized) {
          if ((rc = kel733(ctx, static_cast<int32_t>(decisions))) != 0) return DSUP_TRACE(rc);
          costs_sized = true;
        }
        rc = kel709(ctx, length, name, static_cast<int32_t>(row[1]) - 1, 0, nullptr, &e.v);
        if (rc != 0) return rc <= 3 ? DSUP_TRACE(rc) : rc;
      } else if (e.role == 2 || e.role == 3 || e.role == 9 || e.role == 12 || (e.role >= 14 && e.role <= 16)) {
        if ((rc = declare_with_level(ctx, source, row, label, name, length, &e)) != 0) return rc;
      } else {
        // The remaining roles have no level row. They are declared as interval, and reading one
        // here would swallow an option or format row.
        rc = kel725(ctx, length, name, e.role, kInterval, 5, &e.v);
        if (rc != 0) return rc <= 3 ? DSUP_TRACE(rc) : rc;
      }
      if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
    }
    if ((rc = option_rows(ctx, source, row, label, version, e)) != 0) return rc;
    if ((rc = format_row(ctx, row, label, version, e)) != 0) return rc;
    if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
    // The informat row is optional and is known by its group number, not by its label. The second
    // form is compared with a tolerance because 8.2 has no exact binary value.
    if (row[0] == -80 || std::fabs(row[0] + 8.2) < 0.01) {
      const int32_t n = label_word(label);
      if (present(row[2]) && row[2] > 0 && n > 0 && (rc = kel679(ctx->variable_set, e.v, n, label)) < 0)
        return DSUP_TRACE(rc);
      if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
    }
    char text[256];
    int32_t text_length = 0;
    // The entry ends with a text of up to 256 bytes. Its trailing blanks are cut, and a text that
    // is wholly blank sets nothing on the variable.
    if ((rc = kel302(source, row, label, 256, text, &text_length)) != 0) return DSUP_TRACE(rc);
    while (text_length > 0 && text[text_length - 1] == ' ') --text_length;
    if (text_length > 0 && (rc = kel680(ctx->variable_set, e.v, text_length, text)) < 0) return DSUP_TRACE(rc);
  }
  if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
  if (!kel_min_label_is(label, "END")) return DSUP_RAISE(302);
  // Called after the closing END has been seen, when the set holds its full list of variables.
  if ((rc = kel643(ctx->variable_set, 16, 2)) != 0) return DSUP_TRACE(rc);
  return 0;
}

// Fills the level table of one ordinal variable, which must have been declared before. Rows come
// as name, counts, values, END; in versions 2 and 3 the name and the counts share the first row.
int kel_min_var_ordinal(KelContext *ctx, int32_t version, KelDataSetReader *source, double *row, char *label) {
  char name[32];
  int32_t length = 0;
  int rc = 0;
  if (version == 2 || version == 3) {
    length = label_word(label);
    if (length < 1) return DSUP_RAISE(302);
    std::memcpy(name, label, static_cast<size_t>(length));
  } else {
    if ((rc = read_name(source, row, label, name, &length)) != 0) return rc;
    if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
  }
  int32_t v = -1;
  // A positive result of the name lookup is refused as 302, while a negative one is an error of
  // its own and is passed on.
  if ((rc = kel651(ctx->variable_set, length, name, &v)) != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(302);
  int32_t role = 0;
  if ((rc = kel667(ctx->variable_set, v, &role)) != 0) return DSUP_TRACE(rc);
  if (!count_value(row[1]) || !count_value(row[2])) return DSUP_RAISE(302);
  const int32_t c = static_cast<int32_t>(row[1]);
  int32_t w = static_cast<int32_t>(row[2]);
  // A text width of 0 is allowed for a variable without levels, which still gets a table of width
  // 1.
  if (w == 0) {
    if (c != 0) return DSUP_RAISE(302);
    w = 1;
  }
  // Room for every value is asked of the pool before any row: the rows must be there.
  if (c > KEL_VCHR_MAX_LEVELS) return DSUP_RAISE(302);
  const bool target = role == 2;
  int32_t made = v;
  // Target levels count from 0, while an input keeps code 0 for the missing level and needs one
  // place more. With c = 3 a target uses 0 to 2 in a table of 3, an input 1 to 3 in a table of 4.
  rc = kel756(ctx, 0, v, target ? 0x10 : 0x12, target ? c : c + 1, w, &made);
  if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
  void *block = nullptr;
  if ((rc = kel647(ctx->variable_set, v, &block)) != 0) return DSUP_TRACE(rc < 0 ? rc : -387);
  auto *table = static_cast<KelLevelTable *>(block);
  for (int32_t i = 0; i < c; ++i) {
    double weight = 0;
    int32_t level = 0;
    if ((rc = level_value(ctx, source, row, label, v, &table, &weight, &level)) != 0) return rc;
    // Codes must come out in the order of the rows, as the order is what makes the variable
    // ordinal. A value listed twice gets its earlier code again and is refused here, as is a
    // missing value of an input.
    if (level != (target ? i : i + 1)) return DSUP_RAISE(302);
    if (target && present(weight) && weight > 0 && (rc = kel604(table, level, weight)) != 0) return DSUP_TRACE(rc);
  }
  if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
  if (!kel_min_label_is(label, "END")) return DSUP_RAISE(302);
  // Takes the pointer that level_value may have replaced; the block fetched before the loop could
  // be out of date by now.
  if ((rc = kel558(ctx, v, table)) != 0) return DSUP_TRACE(rc);
  return 0;
}

// Reads two kinds of group with the same rows. Group -23 lists levels for an existing bin table,
// while the other kind fills the variable's own level table and makes it if there is none.
int kel_min_var_chars(KelContext *ctx, KelDataSetReader *source, double *row, char *label) {
  // The group number and the options must be taken now, since reading the name and the counts
  // overwrites the row.
  const bool selection = row[0] == -23;
  if (!count_value(row[1])) return DSUP_RAISE(302);
  const int32_t options = static_cast<int32_t>(row[1]);
  char name[32];
  int32_t length = 0;
  int rc = read_name(source, row, label, name, &length);
  if (rc != 0) return rc;
  int32_t v = -1;
  if ((rc = kel651(ctx->variable_set, length, name, &v)) != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(302);
  if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
  if (!count_value(row[1]) || !present(row[2]) || !(row[2] > 0) || !(row[2] < kIdLimit)) return DSUP_RAISE(302);
  const int32_t c = static_cast<int32_t>(row[1]);
  const int32_t m = static_cast<int32_t>(row[2]);
  if (c > KEL_VCHR_MAX_LEVELS) return DSUP_RAISE(302);
  void *block = nullptr;
  // Only negative results stop here, because a variable without a table yet is a normal case and
  // is told by the null block below.
  if ((rc = kel647(ctx->variable_set, v, &block)) < 0) return DSUP_TRACE(rc);
  KelCategoryBinTable *bins = nullptr;
  int32_t *categories = nullptr;
  if (selection) {
    // The bin table of the variable's category-to-bin pseudo variable takes the listed levels.
    int32_t bin_variable = -1;
    if ((rc = kel65a(ctx->variable_set, v, &bin_variable)) != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(302);
    void *bin_block = nullptr;
    if ((rc = kel647(ctx->variable_set, bin_variable, &bin_block)) != 0) return DSUP_TRACE(rc < 0 ? rc : -302);
    bins = kel_vplt_get_struct_ptr(bin_block);
    // A selection creates nothing: both the bin table and the variable's level table must exist
    // already.
    if (bins == nullptr || block == nullptr) return DSUP_RAISE(302);
    int32_t capacity = 0;
    if ((rc = kelv85(bins, nullptr, nullptr, nullptr, nullptr, nullptr, &capacity)) != 0) return DSUP_TRACE(rc);
    // Levels are written straight into the category array of the bin table, so the count must fit
    // its capacity before the loop begins.
    if (c > capacity) return DSUP_RAISE(302);
    rc = kelv84(bins, nullptr, nullptr, &categories);
    if (rc < 0) return DSUP_TRACE(rc);
  } else if (block == nullptr) {
    int32_t made = v;
    // Option bit 0x2 asks for one extra level: with it a count of 5 makes a table of 6. Bit 0x1
    // says that the weights of the rows are to be stored.
    rc = kel756(ctx, 0, v, options, (options & 0x2) ? c + 1 : c, m, &made);
    if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
    if ((rc = kel647(ctx->variable_set, v, &block)) != 0) return DSUP_TRACE(rc < 0 ? rc : -387);
  }
  auto *table = static_cast<KelLevelTable *>(block);
  const bool weights = !selection && (options & 0x1);
  int32_t listed = 0;
  for (int32_t i = 0; i < c; ++i) {
    double weight = 0;
    int32_t level = 0;
    if ((rc = level_value(ctx, source, row, label, v, &table, &weight, &level)) != 0) return rc;
    // The weight goes to the table as level_value left it, which may be a new one. Unlike the
    // ordinal reader, this one also stores weights of 0 or below.
    if (weights && present(weight) && (rc = kel604(table, level, weight)) != 0) return DSUP_TRACE(rc);
    if (selection) categories[listed++] = level;
  }
  // The bin table learns how many categories were listed after the whole array has been written.
  if (selection && (rc = kelv91(bins, listed)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
  return kel_min_label_is(label, "END") ? 0 : DSUP_RAISE(302);
}
