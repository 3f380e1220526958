// Readers of the target analysis of a saved model: the analysis group (-1, or -19 in the older
// layout) that rebuilds the target descriptor with its levels and decisions, and the priors
// group (-6) of a class target.
#define DSUP_MODULE "kelmina"
#include <cmath>
#include <cstring>

#include "kel/frame/kelinit.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregt.h"
#include "kel/store/kelmin.h"
#include "kel/store/kelmini.h"
#include "kel/store/kelsavei.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace {

// This bit of ctx->model_flags picks the reader: kel_min_analysis takes the interval reader when
// it is set and the nominal one when it is clear. kel_min_priors refuses its group with 177 when
// it is set.
constexpr uint64_t kIntervalTarget = 0x1000;
constexpr int32_t kRoleDecision = 1, kRoleTarget = 2;
// This is both the size of the local text buffer and the limit handed to kel302 with it, so the
// two stay equal.
constexpr int32_t kLevelText = 256;

bool present(double x) { return !wzmis(x); }
// Negative codes and codes 1 to 3 get a trace entry here. Larger codes go back as they came, and
// zero stays zero.
int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// The target descriptor sits in tree slot -3, which the interval reader uses too but with another
// tag, so the tag is checked before the cast. An empty slot, a null block or a foreign tag gives
// 302.
int class_target(KelContext *ctx, KelClassTarget **ct) {
  void *block = nullptr;
  int rc = kel_save_slot(ctx->tree, -3, &block);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || block == nullptr || !kel_save_tagged(block, KEL_CLAT_TAG)) return DSUP_RAISE(302);
  *ct = static_cast<KelClassTarget *>(block);
  return 0;
}

// The level table of the variable holding a role (null when it has none).
int role_table(KelContext *ctx, int32_t role, int32_t *v, KelLevelTable **table) {
  *table = nullptr;
  // A positive answer means that no variable was found for the role: the result is then 1 with a
  // null table, and callers decide whether that is an error. A result of 0 can still come with a
  // null table, so both have to be looked at.
  int rc = kel653(ctx->variable_set, role, v);
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : 1;
  void *block = nullptr;
  if ((rc = kel647(ctx->variable_set, *v, &block)) < 0) return DSUP_TRACE(rc);
  *table = static_cast<KelLevelTable *>(block);
  return 0;
}

// A decision's name read from its text rows: it must be level d of the decision variable.
int decision_name(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t v,
                  KelLevelTable **decisions, int32_t d) {
  if (*decisions == nullptr) return DSUP_RAISE(302);
  int32_t level = -1;
  int rc = kel_min_char_value(source, row, label, ctx, v, decisions, &level);
  // 374 from the text lookup is accepted here, because the level comparison that follows decides.
  // Decisions therefore have to be saved in level order: the name read for d = 1 must resolve to
  // level 1.
  if (rc != 0 && rc != 374) return DSUP_TRACE(rc);
  return level == d ? 0 : DSUP_RAISE(302);
}

// On entry the row in hand is the group's header, with the group id, the class count in X and a
// decision mark in Y. The rows after it are taken strictly in order: class levels, EVENT Y,
// unformatted values, the decision matrix, END. A section that is absent is noticed because the
// next label differs, so each section leaves the first row it does not own in hand.
int kel_min_param_nominal(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t dv,
                     KelLevelTable *decisions, int32_t d) {
  const int32_t id = static_cast<int32_t>(row[0]);
  if (id != -1 && id != -19) return DSUP_RAISE(302);
  const bool current = id == -1;
  const double x = row[1];
  // The negated comparisons also turn away a NaN, and the range is settled before the cast to
  // int32_t below.
  if (!present(x) || !(x >= 1) || !(x < kIdLimit)) return DSUP_RAISE(302);
  // A class count past what a level table holds is no target.
  if (x > KEL_VCHR_MAX_LEVELS) return DSUP_RAISE(302);
  const int32_t n = static_cast<int32_t>(x);
  // A non-zero Y cannot be honoured when there are no decision levels, so the group is refused
  // before anything is set up.
  if (row[2] != 0 && d == 0) return DSUP_RAISE(302);
  // The descriptor is built for d decisions and n classes first, since class_target then looks for
  // it in the slot.
  int rc = kel748(ctx, d, n);
  if (rc != 0) return pass(rc);
  KelClassTarget *ct = nullptr;
  if ((rc = class_target(ctx, &ct)) != 0) return rc;
  int32_t tv = -1;
  KelLevelTable *table = nullptr;
  // For the target role a lookup result of 1 is an error, unlike for the decision role in
  // kel_min_analysis.
  if ((rc = role_table(ctx, kRoleTarget, &tv, &table)) != 0) return rc < 0 ? rc : DSUP_RAISE(302);
  // The start value 3 means that the level rows below are read only if kel668 itself reports 0.
  int32_t level = 3;
  if ((rc = kel668(ctx->variable_set, tv, &level)) < 0) return DSUP_TRACE(rc);
  if (current && level == 0) {
    if (table == nullptr) return DSUP_RAISE(302);
    for (int32_t i = 0; i < n; ++i) {
      if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
      // The weight is taken out first because the text reader is handed the same row buffer.
      const double weight = row[1];
      int32_t index = 0;
      rc = kel_min_char_value(source, row, label, ctx, tv, &table, &index);
      if (rc != 0 && rc != 374) return DSUP_TRACE(rc);
      // A missing, zero or negative weight adds nothing, yet the level itself has still been
      // looked up in the table.
      if (present(weight) && weight > 0 && (rc = kel604(table, index, weight)) != 0) return DSUP_TRACE(rc);
    }
  }
  rc = kel430(ctx);
  if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
  if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
  if (kel_min_label_is(label, "EVENT Y")) {
    // The event is a zero-based class index: with n = 3 the range is 0 to 2. The row is optional,
    // and without it the descriptor keeps the event it was set up with.
    if (!present(row[1]) || !(row[1] >= 0 && row[1] <= n - 1)) return DSUP_RAISE(302);
    if ((rc = kel512(ct, static_cast<int32_t>(row[1]))) != 0) return DSUP_TRACE(rc);
    if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
  }
  if (current && (kel_min_label_is(label, "UNFMT CHAR VALUE") || kel_min_label_is(label, "UNFMT NUM VALUE"))) {
    if (table == nullptr) return DSUP_RAISE(302);
    // Position 6 is the first letter after "UNFMT ", so 'C' means text values and 'N' numeric
    // ones.
    const bool text = label[6] == 'C';
    int32_t flags = 0;
    if ((rc = kel615(table, &flags)) != 0) return DSUP_TRACE(rc);
    // A table with a missing level has it at index 0, so the saved values start one later. With n
    // = 3 they go to levels 1, 2 and 3 instead of 0, 1 and 2.
    const int32_t first = (flags & KEL_VCHR_MISSING_LEVEL) ? 1 : 0;
    for (int32_t i = 0; i < n; ++i) {
      if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
      if (text) {
        char buffer[kLevelText];
        int32_t length = 0;
        // A row with Y = 0 and a leading dot carries no value. Its level is passed over, but i
        // still advances, so later values keep their places.
        if (row[2] == 0 && label[0] == '.') continue;
        if ((rc = kel302(source, row, label, kLevelText, buffer, &length)) != 0) return DSUP_TRACE(rc);
        if ((rc = kel623(table, first + i, buffer, length)) != 0) return DSUP_TRACE(rc);
      } else {
        if (!kel_min_label_is(label, "UNFORMATTED") || !present(row[1])) return DSUP_RAISE(302);
        int32_t capacity = 0;
        double *numbers = nullptr;
        if ((rc = kel617(table, &capacity, &numbers)) < 0) return DSUP_TRACE(rc);
        // The index is checked against the table's own capacity, because first + i can reach n
        // when there is a missing level.
        if (numbers == nullptr || first + i >= capacity) return DSUP_RAISE(302);
        numbers[first + i] = row[1];
      }
    }
    // This call comes after the last value is in place, and once for the whole table.
    if ((rc = kel620(table)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
  }
  // END here means that no decision matrix was saved, and the read is complete.
  if (kel_min_label_is(label, "END")) return 0;
  double *matrix = nullptr;
  rc = kel504(ct, &matrix);
  if (rc < 0) return DSUP_TRACE(rc);
  if (matrix == nullptr) return DSUP_RAISE(302);
  // The matrix is filled decision by decision with the classes running fastest. With n = 3, the
  // value of decision 1 and class 2 lands in cell 1 * 3 + 1 = 4. The name row of decision 0 is
  // already in hand, so a new row is fetched only for k > 0.
  for (int32_t k = 0; k < d; ++k) {
    if (k > 0 && (rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
    if ((rc = decision_name(ctx, source, row, label, dv, &decisions, k)) != 0) return rc;
    for (int32_t c = 1; c <= n; ++c) {
      if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
      // Class rows carry their one-based number in X, and a gap or a swap is refused, since the
      // write pointer just moves on by one.
      if (row[1] != c) return DSUP_RAISE(302);
      *matrix++ = row[2];
    }
  }
  uint32_t flags = 0;
  if ((rc = kel501(ct, &flags)) != 0) return DSUP_TRACE(rc);
  ct->flags |= KEL_CLAT_DECISION_VALUES;
  if ((rc = kel514(ct)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
  return kel_min_label_is(label, "END") ? 0 : DSUP_RAISE(302);
}

// X of the header is the total number of points over all decisions. Each decision then has a row
// with its name and its own count, followed by that many point rows. The optional averages and END
// close the group.
int kel_min_param_interval(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t dv,
                      KelLevelTable *decisions, int32_t d) {
  const double x = row[1];
  if (!present(x) || !(x >= 0) || !(x < kIdLimit)) return DSUP_RAISE(302);
  int rc = 0;
  if (x > 0) {
    // The points come in rows: a count past the rows cannot be asked of the pool first.
    if (x > 1000000) return DSUP_RAISE(302);
    if ((rc = kel748(ctx, d, static_cast<int32_t>(x))) != 0) return pass(rc);
    void *block = nullptr;
    rc = kel_save_slot(ctx->tree, -3, &block);
    if (rc < 0) return DSUP_TRACE(rc);
    if (block == nullptr || !kel_save_tagged(block, KEL_REGT_TAG)) return DSUP_RAISE(302);
    auto *it = static_cast<KelIntervalTarget *>(block);
    // The points not yet claimed by a decision. With x = 10, counts of 6 and 4 are accepted and
    // leave 0, while 6 and 5 are refused because 5 exceeds the remaining 4.
    double left = x;
    for (int32_t k = 0; k < d; ++k) {
      if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
      // The count shares its row with the decision's name, so it is copied before decision_name is
      // handed the row.
      const double count = row[1];
      if (!present(count) || !(count >= 0) || count > left) return DSUP_RAISE(302);
      left -= count;
      if ((rc = decision_name(ctx, source, row, label, dv, &decisions, k)) != 0) return rc;
      for (int32_t i = 0; i < static_cast<int32_t>(count); ++i) {
        if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
        if ((rc = kel361(it, k, row[1], row[2])) != 0) return DSUP_TRACE(rc);
      }
    }
    if ((rc = kel362(it)) != 0) return pass(rc);
  } else {
    // Decisions without points cannot be rebuilt, so a zero total is accepted only when there are
    // no decision levels.
    if (d > 0) return DSUP_RAISE(302);
    if ((rc = kel748(ctx, 0, 0)) != 0) return pass(rc);
  }
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
  // The three average rows are nested: the validation pair is looked for only after the training
  // pair, and ASE Y VALID only after the validation pair. In another order the row is not
  // recognised as END and the read ends with 302.
  if (kel_min_label_is(label, "AVE Y TRAIN")) {
    if (!present(row[1]) || !present(row[2])) return DSUP_RAISE(302);
    g->data_totals[KEL_TOTAL_TARGET_MEAN] = row[1];
    g->data_totals[KEL_TOTAL_TARGET_VARIANCE] = row[2];
    if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
    if (kel_min_label_is(label, "AVE Y VALID")) {
      if (!present(row[1]) || !present(row[2])) return DSUP_RAISE(302);
      g->valid_target_mean = row[1];
      g->valid_target_variance = row[2];
      if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
      if (kel_min_label_is(label, "ASE Y VALID")) {
        g->valid_target_mse = row[1];
        if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
      }
    }
  }
  return kel_min_label_is(label, "END") ? 0 : DSUP_RAISE(302);
}

}  // namespace

// The header's label names the criterion, which is set first. The decision levels are then
// counted, because both target readers size the descriptor by that count, and the flag in the
// context picks the reader. Both readers consume the group's END.
int kel_min_analysis(KelContext *ctx, KelDataSetReader *source, double *row, char *label) {
  static const struct {
    const char *name;
    // BOOST and GINI share code 4, so the two names lead to the same setting.
    int32_t code;
  } kCriteria[] = {{"BOOST", 4},    {"CHISQ", 0},   {"ENTROPY", 1},  {"ERATIO", 2},      {"GINI", 4},
                   {"GRATIO", 5},   {"F", 3},       {"KS", 14},      {"MISCLASS", 6},    {"PCHISQ", 8},
                   {"PF", 9},       {"VARIANCE", 7}, {"PROFITDIFF", 10}, {"RAWDIFF", 11}, {"REGRESSION", 12},
                   {"WOE", 13}};
  // The start value is negative because 0 is a real code, that of CHISQ.
  int32_t criterion = -1;
  for (const auto &c : kCriteria)
    if (kel_min_label_is(label, c.name)) {
      criterion = c.code;
      break;
    }
  if (criterion < 0) return DSUP_RAISE(302);
  int rc = kel710(ctx, criterion);
  if (rc != 0) return pass(rc);
  // A missing or negative X marks a group that has a criterion and no target description, so END
  // must follow at once.
  if (!present(row[1]) || row[1] < 0) {
    if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
    return kel_min_label_is(label, "END") ? 0 : DSUP_RAISE(302);
  }
  if (ctx->variable_set == nullptr) return DSUP_RAISE(302);
  int32_t dv = -1;
  KelLevelTable *decisions = nullptr;
  // A variable set without a decision variable has no decision levels: the set-up below makes
  // the default one (passing the lookup's 1 up would end the read as "nothing to do").
  rc = role_table(ctx, kRoleDecision, &dv, &decisions);
  if (rc < 0) return rc;
  int32_t d = 0;
  // d stays 0 when there is no decision table, which the readers take as no decisions.
  if (decisions != nullptr && (rc = kel619(decisions, &d, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  if (ctx->model_flags & kIntervalTarget) rc = kel_min_param_interval(ctx, source, row, label, dv, decisions, d);
  else rc = kel_min_param_nominal(ctx, source, row, label, dv, decisions, d);
  if (rc != 0) return rc;
  // This has to wait until the reader has set up the target, and is skipped when the model brought
  // its own decision levels.
  if (d == 0 && (rc = kel757(ctx, nullptr)) != 0) return pass(rc);
  return 0;
}

// X of the header is a flag word whose low bits are the mode, and Y is the number of classes c. Up
// to two blocks of c rows follow, first the proportions and then the priors with their factors.
// The loops store the row in hand and then fetch the next, so each block starts with its first row
// already read.
int kel_min_priors(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t version) {
  const double x = row[1], y = row[2];
  if (!present(x) || x == 0 || !(x > 0 && x < kIdLimit) || !present(y) || !(y >= 0 && y < kIdLimit))
    return DSUP_RAISE(302);
  const uint32_t f = static_cast<uint32_t>(x);
  const int32_t c = static_cast<int32_t>(y);
  const int32_t mode = static_cast<int32_t>(f & KEL_CLAT_MODE_MASK);
  if (ctx->model_flags & kIntervalTarget) return DSUP_RAISE(177);
  // Just one of the four modes may be set: a combination such as 1 and 2 together gives 3 and is
  // refused.
  if (mode != 1 && mode != 2 && mode != 4 && mode != 8) return DSUP_RAISE(323);
  if (mode == 8 && c < 1) return DSUP_RAISE(388);
  int rc = kel706(ctx, mode, c);
  if (rc != 0) return pass(rc);
  if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
  if (c > 0) {
    if (version < 6 && (mode == 1 || mode == 8) && (rc = kel717(ctx, 0x2000000)) != 0) return pass(rc);
    KelClassTarget *ct = nullptr;
    if ((rc = class_target(ctx, &ct)) != 0) return rc;
    int32_t n = 0;
    double *training = nullptr, *validation = nullptr;
    // The block exists if either bit is set. Its rows are consumed whole, but a column is stored
    // only when its own bit says that it is valid.
    if (f & (KEL_CLAT_TPROP_VALID | KEL_CLAT_VPROP_VALID)) {
      if ((rc = kel476(ct, &n, &training, &validation)) < 0) return DSUP_TRACE(rc);
      // The saved class count must match the descriptor's, because c bounds the writes into its
      // arrays.
      if (n != c || training == nullptr || validation == nullptr) return DSUP_RAISE(306);
      for (int32_t i = 0; i < c; ++i) {
        if (f & KEL_CLAT_TPROP_VALID) training[i] = row[1];
        if (f & KEL_CLAT_VPROP_VALID) validation[i] = row[2];
        if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
      }
      if ((f & KEL_CLAT_TPROP_VALID) && (rc = kel475(ct)) != 0) return DSUP_TRACE(rc);
      if ((f & KEL_CLAT_VPROP_VALID) && (rc = KelClatHaveSetValidProp(ct)) != 0) return DSUP_TRACE(rc);
    }
    double *priors = nullptr, *factors = nullptr;
    if ((rc = kel506(ct, &n, &priors, nullptr, &factors, nullptr, nullptr)) < 0) return DSUP_TRACE(rc);
    if (n != c || priors == nullptr || factors == nullptr) return DSUP_RAISE(306);
    // The first row speaks for the whole block: a column whose first value is missing is not
    // stored for any class, though its c rows are still consumed.
    const bool read_priors = present(row[1]), read_factors = present(row[2]);
    if (mode == 8 && !read_priors) return DSUP_RAISE(306);
    for (int32_t i = 0; i < c; ++i) {
      if (read_priors) priors[i] = row[1];
      if (read_factors) factors[i] = row[2];
      if ((rc = kel_min_next(source, row, label)) != 0) return DSUP_TRACE(rc);
    }
    if (mode == 8) {
      // The normalisation works the factors out again; the saved ones are the model's, to the bit.
      const int64_t bytes = static_cast<int64_t>(sizeof(double)) * c;
      auto *saved = static_cast<double *>(dsup_alloc(bytes));
      if (saved == nullptr) return DSUP_NOMEM(bytes);
      std::memcpy(saved, factors, static_cast<size_t>(bytes));
      rc = kel515(ct, 8);
      if (rc == 0 && read_factors) {
        // The factor pointer is asked for again after kel515 instead of reusing the one from
        // before the call.
        rc = kel506(ct, nullptr, nullptr, nullptr, &factors, nullptr, nullptr);
        if (rc >= 0 && factors != nullptr) std::memcpy(factors, saved, static_cast<size_t>(bytes));
        rc = rc < 0 ? rc : 0;
      }
      // The copy is released before rc is examined, so the failure path frees it as well.
      dsup_free(saved);
      if (rc != 0) return DSUP_TRACE(rc);
    }
    // Only columns that were really read are declared valid. With neither column the descriptor's
    // flags are left alone.
    const uint32_t bits = (read_priors ? KEL_CLAT_PRIORS_IN_FORCE : 0u) | (read_factors ? KEL_CLAT_PFACT_VALID : 0u);
    if (bits != 0 && (rc = kel516(ct, bits)) != 0) return DSUP_TRACE(rc);
  }
  return kel_min_label_is(label, "END") ? 0 : DSUP_RAISE(302);
}
