// The target-analysis group (-1, or -19 in the older layout) with the priors group (-6) of a
// class target, and the analysis group of an interval target.
#define DSUP_MODULE "kelsavea"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregt.h"
#include "kel/store/kelsavei.h"
#include "kel/store/kelstore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr int32_t kRoleDecision = 1, kRoleModelled = 13;
constexpr int32_t kLevelNominal = 0;

// One code indexes both tables, and a null entry marks a criterion that kind of target has no name
// for: code 7 gives VARIANCE for an interval target and null for a class one. Both callers turn a
// null into error 318 before they write a row, so an unnamed criterion never starts a group.
const char *criterion_name(int32_t code, bool interval) {
  static const char *const cls[] = {"CHISQ", "ENTROPY", "ERATIO", nullptr, "GINI", "GRATIO", "MISCLASS", nullptr,
                                    "PCHISQ", nullptr, "PROFITDIFF", "RAWDIFF", "REGRESSION", "WOE", "KS"};
  static const char *const itv[] = {nullptr, nullptr, nullptr, "F", nullptr, nullptr, nullptr, "VARIANCE",
                                    nullptr, "PF", nullptr, nullptr, "REGRESSION", nullptr, nullptr};
  // Both tables hold 15 entries, codes 0 to 14. A new criterion has to extend both tables and this
  // bound together, or the lookup reads past the shorter one.
  if (code < 0 || code > 14) return nullptr;
  return interval ? itv[code] : cls[code];
}

// The level table of the variable of a role, null when it has none; 1 when no variable holds it.
int role_table(KelVariableSet *set, int32_t role, int32_t *v, KelLevelTable **table) {
  *table = nullptr;
  int rc = kel653(set, role, v);
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : 1;
  void *block = nullptr;
  // Only a negative code is an error here. A positive one leaves the table as the call left the
  // block, null if nothing was stored, and still returns 0, so callers test the table itself and
  // not just the result.
  if ((rc = kel647(set, *v, &block)) < 0) return DSUP_TRACE(rc);
  *table = static_cast<KelLevelTable *>(block);
  return 0;
}

// The text rows of decision d's name (level d of the decision variable), first X = x.
int decision_name(KelModelWriter *w, double id, KelLevelTable *decisions, int32_t d, double x) {
  // The writer carries id and X into the row calls that follow, so they are set before either
  // branch. Without a level table the decision is named by a single "." with Y 0, which keeps one
  // name entry ahead of every decision's values.
  w->id = id;
  w->x = x;
  if (decisions == nullptr) {
    w->y = 0;
    vzmp(".", 1, w->label, 16);
    return DSUP_TRACE(kel950(w));
  }
  return DSUP_TRACE(kel928(w, decisions, d));
}

// Collects the mode, flags and arrays, lets version and mode choose the header label, and writes
// the group only if a label was chosen. With a null target the flags stay 0 and the arrays null,
// so just the tree parameters can supply a mode.
int kel_save_priors(KelContext *ctx, KelModelWriter *w, const KelTgen *g, KelClassTarget *ct) {
  uint32_t flags = 0;
  int32_t n = 0, d = 0;
  double *priors = nullptr, *factors = nullptr, *training = nullptr, *validation = nullptr;
  int rc = 0;
  if (ct != nullptr) {
    if ((rc = kel505(ct, &n, &d, &flags)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel506(ct, nullptr, &priors, nullptr, &factors, nullptr, nullptr)) < 0) return DSUP_TRACE(rc);
    if ((rc = kel476(ct, nullptr, &training, &validation)) < 0) return DSUP_TRACE(rc);
  }
  // An array whose flag is off counts as absent from here on, whatever its pointer holds. If one
  // of the two remains, the other's cells are written as missing; if neither does, c is 0 and the
  // group shrinks to its header and END, even when proportions are valid.
  if (!(flags & KEL_CLAT_PRIORS_IN_FORCE)) priors = nullptr;
  if (!(flags & KEL_CLAT_PFACT_VALID)) factors = nullptr;
  const int32_t c = priors == nullptr && factors == nullptr ? 0 : n;
  int32_t m = static_cast<int32_t>(flags & KEL_CLAT_MODE_MASK);
  // The target's own mode wins. The tree parameters are asked only when there is no target or its
  // mode is 0, and equal priors (1) are tested before proportional ones (4).
  if (ct == nullptr || m == 0)
    m = (g->flag_word3 & KEL_F3_PRIORS_EQUAL) ? 1 : (g->flag_word3 & KEL_F3_PRIORS_PROPORTIONAL) ? 4 : 0;
  const uint32_t P = flags & (KEL_CLAT_TPROP_VALID | KEL_CLAT_VPROP_VALID);
  const bool data_mode = m == 2 || m == 4;
  const char *first = nullptr;
  // The reader takes the prior mode from X's low bits and refuses a mode of 0: X carries the mode
  // in force (also when it came from the tree parameters), and a model without a mode writes no
  // group (the proportions-only form cannot be read back).
  double x = static_cast<double>((flags & ~static_cast<uint32_t>(KEL_CLAT_MODE_MASK)) | static_cast<uint32_t>(m));
  // Below version 10 the only label is PRIORS, X is the bare mode without flag bits, and modes 2
  // and 4 write nothing. From version 10 on those two modes are written if proportions are valid.
  // So mode 4 with training proportions gives no group at version 9 and PROPS AND PRIORS at
  // version 10, while mode 1 without proportions gives PRIORS at both.
  if (kel_save_version(ctx) < 10) {
    if (!(data_mode || m == 0)) {
      first = "PRIORS";
      x = m;
    }
  } else if (m == 0) {
    first = nullptr;
  } else if (data_mode) {
    if (P != 0) first = "PROPS AND PRIORS";
  } else {
    first = P != 0 ? "PROPS AND PRIORS" : "PRIORS";
  }
  if (first == nullptr) return 0;
  const double missing = dsup_missing();
  if ((rc = kel_save_row(w, -6, x, c, first)) != 0) return DSUP_TRACE(rc);
  if (c > 0) {
    // The third letter tells the labels apart: PROPS has O where PRIORS has I. A changed or added
    // label must keep that difference, or the proportion rows are written or dropped wrongly.
    const bool proportions = first[2] == 'O';  // PROPS AND PRIORS
    if (proportions) {
      for (int32_t i = 0; i < c; ++i) {
        // Each side is tested against its own flag because the label needs just one of them valid.
        // The invalid side is written as missing, not as whatever its array contains.
        const double t = training != nullptr && (flags & KEL_CLAT_TPROP_VALID) ? training[i] : missing;
        const double v = validation != nullptr && (flags & KEL_CLAT_VPROP_VALID) ? validation[i] : missing;
        if ((rc = kel_save_row(w, -6, t, v, "")) != 0) return DSUP_TRACE(rc);
      }
    }
    // A second run of one row per level, prior in X and factor in Y. With proportions, a target of
    // 3 levels takes 1 + 3 + 3 + 1 = 8 rows.
    if (m != 0) {
      for (int32_t i = 0; i < c; ++i)
        if ((rc = kel_save_row(w, -6, priors != nullptr ? priors[i] : missing,
                               factors != nullptr ? factors[i] : missing, "")) != 0)
          return DSUP_TRACE(rc);
    }
  }
  return DSUP_TRACE(kel_save_row(w, -6, 0, missing, "END"));
}

}  // namespace

// Writes the header, level names, explicit event, unformatted values and decision matrix in that
// order, then END, and lastly the separate priors group. A null target, or one with another tag,
// is no error: n stays -1, the header carries it in X, and END follows directly.
int kel949(KelContext *ctx, KelModelWriter *writer, KelVariableSet *set, void *target, void *tgen, int32_t layout) {
  KelModelWriter *w = kel_save_get_ptr(writer);
  if (w == nullptr) return DSUP_RAISE(342);
  KelTgen *g = nullptr;
  int rc = kel550(static_cast<KelTgen *>(tgen), &g);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *ct = target != nullptr && kel_save_tagged(target, KEL_CLAT_TAG) ? static_cast<KelClassTarget *>(target) : nullptr;
  const double id = layout != 0 ? -1 : -19;
  const double missing = dsup_missing();
  int32_t n = -1, d = 0;
  uint32_t flags = 0;
  double *matrix = nullptr;
  if (ct != nullptr) {
    if ((rc = kel505(ct, &n, &d, &flags)) != 0) return DSUP_TRACE(rc);
    // The decision rows follow only when the matrix is there to write: decided before the first
    // row, so that the group is never cut short.
    if (!(flags & (KEL_CLAT_NO_DECISIONS | KEL_CLAT_DEFAULT_MATRIX)) && d > 0) {
      // A positive result means there is no matrix to write. Clearing the pointer makes the
      // header's Y 0 and skips the decision rows, so the two always agree.
      if ((rc = kel504(ct, &matrix)) < 0) return DSUP_TRACE(rc);
      if (rc != 0) matrix = nullptr;
    }
  }
  const char *label = nullptr;
  // A gatm model of a class response is a two-class logistic model of its trees, as a boosted one.
  if (g->model_kind == KEL_KIND_BOOST || g->model_kind == KEL_KIND_GATM)
    label = g->boost_loss == 1 ? "BOOST LK" : "BOOST L2";
  else label = criterion_name(g->criterion, false);
  if (label == nullptr) return dsup_named(DSUP_RAISE(318), "criterion %d of a class target", g->criterion);
  if ((rc = kel_save_row(w, id, n, matrix != nullptr ? 1 : 0, label)) != 0) return DSUP_TRACE(rc);
  if (n > 0) {
    int32_t v = -1;
    KelLevelTable *table = nullptr;
    if ((rc = role_table(set, kRoleModelled, &v, &table)) < 0) return rc;
    int32_t level = -1, table_flags = 0;
    if (rc == 0 && (rc = kel668(set, v, &level)) < 0) return DSUP_TRACE(rc);
    if (table != nullptr && (rc = kel615(table, &table_flags)) != 0) return DSUP_TRACE(rc);
    // When the table has a missing level, the target's levels start one entry later. With n = 2
    // the rows then come from entries 1 and 2, so every lookup by target level must add this
    // offset.
    const int32_t first = (table_flags & KEL_VCHR_MISSING_LEVEL) ? 1 : 0;
    if (layout != 0 && level == kLevelNominal && table != nullptr) {
      int32_t positive = 0;
      if ((rc = kel608(table, &positive)) < 0) return DSUP_TRACE(rc);
      for (int32_t i = 0; i < n; ++i) {
        w->id = id;
        w->x = missing;
        // X holds the level's number only if the table has numbers; otherwise it keeps the missing
        // value set just above. It is reset for every level so that no earlier number carries
        // over.
        if (positive != 0 && (rc = kel606(table, first + i, nullptr, &w->x)) != 0) return DSUP_TRACE(rc);
        if ((rc = kel928(w, table, first + i)) != 0) return DSUP_TRACE(rc);
      }
    }
    int32_t event = -1;
    // The row needs the explicit flag, a successful lookup and an event index of 0 or more. The
    // write comes last in the chain, so the return below is reached only when the write itself
    // fails.
    if ((flags & KEL_CLAT_EVENT_EXPLICIT) && kel503(ct, &event) == 0 && event >= 0 &&
        (rc = kel_save_row(w, id, event, missing, "EVENT Y")) != 0)
      return DSUP_TRACE(rc);
    if (layout != 0 && table != nullptr && (table_flags & KEL_VCHR_FINAL)) {
      // Text is tested first, so a table with both flags set writes its text values and no numeric
      // ones.
      if (table_flags & KEL_VCHR_UNFORMATTED_TEXT) {
        if ((rc = kel_save_row(w, id, n, missing, "UNFMT CHAR VALUE")) != 0) return DSUP_TRACE(rc);
        for (int32_t i = 0; i < n; ++i) {
          const char *text = nullptr;
          int32_t length = 0;
          rc = kel614(table, first + i, &text, &length);
          if (rc < 0) return DSUP_TRACE(rc);
          w->id = id;
          w->x = missing;
          // A positive result from the text lookup falls back to the level's ordinary rows, so
          // each of the n levels still has its entry.
          rc = rc == 0 ? kel929(w, length, text) : kel928(w, table, first + i);
          if (rc != 0) return DSUP_TRACE(rc);
        }
      } else if (table_flags & KEL_VCHR_UNFORMATTED_NUMBER) {
        int32_t capacity = 0;
        double *numbers = nullptr;
        if ((rc = kel617(table, &capacity, &numbers)) < 0) return DSUP_TRACE(rc);
        if ((rc = kel_save_row(w, id, n, missing, "UNFMT NUM VALUE")) != 0) return DSUP_TRACE(rc);
        for (int32_t i = 0; i < n; ++i) {
          // The offset can push the index past the end of the array, so it is checked against the
          // capacity. A level without a number gets a missing value, which keeps the n rows the
          // header row announced.
          const double value = numbers != nullptr && first + i < capacity ? numbers[first + i] : missing;
          if ((rc = kel_save_row(w, id, value, missing, "UNFORMATTED")) != 0) return DSUP_TRACE(rc);
        }
      }
    }
    if (matrix != nullptr) {
      KelLevelTable *decisions = nullptr;
      if ((rc = role_table(set, kRoleDecision, &v, &decisions)) < 0) return rc;
      // The matrix is read straight through, decision by decision, so the loop order must match
      // its storage. With 2 decisions and 3 levels, cells 0 to 2 follow the first decision's name
      // and cells 3 to 5 the second's; X is the level counted from 1.
      const double *cell = matrix;
      for (int32_t k = 0; k < d; ++k) {
        if ((rc = decision_name(w, id, decisions, k, n)) != 0) return rc;
        for (int32_t i = 0; i < n; ++i)
          if ((rc = kel_save_row(w, id, i + 1, *cell++, "")) != 0) return DSUP_TRACE(rc);
      }
    }
  }
  if ((rc = kel_save_row(w, id, 0, missing, "END")) != 0) return DSUP_TRACE(rc);
  return kel_save_priors(ctx, w, g, ct);
}

int kel948(KelContext *ctx, KelModelWriter *writer, KelVariableSet *set, void *target, int32_t decisions, void *tgen) {
  KelModelWriter *w = kel_save_get_ptr(writer);
  if (w == nullptr) return DSUP_RAISE(323);
  KelTgen *g = nullptr;
  int rc = kel550(static_cast<KelTgen *>(tgen), &g);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *it = target != nullptr && kel_save_tagged(target, KEL_REGT_TAG) ? static_cast<KelIntervalTarget *>(target) : nullptr;
  const double missing = dsup_missing();
  const char *label = criterion_name(g->criterion, true);
  if (label == nullptr) return dsup_named(DSUP_RAISE(318), "criterion %d of an interval target", g->criterion);
  double total = -1;
  if (it != nullptr) {
    // The descriptor's own decisions bound the count the parameters give.
    int32_t held = 0;
    if ((rc = kel365(it, &held, nullptr, nullptr, nullptr)) < 0) return DSUP_TRACE(rc);
    // The cap keeps both loops below from asking the descriptor for a decision it does not hold.
    if (decisions > held) decisions = held;
    total = 0;
    for (int32_t d = 0; d < decisions; ++d) {
      int32_t count = 0;
      if ((rc = kel366(it, d, &count, nullptr, nullptr, nullptr)) < 0) return DSUP_TRACE(rc);
      // The header needs the sum before any value row exists, so the counts are read in a pass of
      // their own. Two decisions with 3 and 4 values give X = 7, and their name rows then carry 3
      // and 4.
      total += count;
    }
  }
  if ((rc = kel_save_row(w, -1, total, missing, label)) != 0) return DSUP_TRACE(rc);
  // The total stays -1 without an interval target, so this test also guards the use of that
  // pointer in the loop.
  if (total > 0) {
    int32_t v = -1;
    KelLevelTable *names = nullptr;
    if ((rc = role_table(set, kRoleDecision, &v, &names)) < 0) return rc;
    for (int32_t d = 0; d < decisions; ++d) {
      int32_t count = 0;
      double *targets = nullptr, *values = nullptr;
      if ((rc = kel366(it, d, &count, &targets, &values, nullptr)) < 0) return DSUP_TRACE(rc);
      if ((rc = decision_name(w, -1, names, d, count)) != 0) return rc;
      for (int32_t i = 0; i < count; ++i)
        if ((rc = kel_save_row(w, -1, targets[i], values[i], "")) != 0) return DSUP_TRACE(rc);
    }
  }
  const double mean = g->data_totals[KEL_TOTAL_TARGET_MEAN];
  if (kel_save_version(ctx) >= 10 && !wzmis(mean)) {
    if ((rc = kel_save_row(w, -1, mean, g->data_totals[KEL_TOTAL_TARGET_VARIANCE], "AVE Y TRAIN")) != 0)
      return DSUP_TRACE(rc);
    // Validation figures exist only when validation rows were read.
    if (!wzmis(g->valid_target_mean) && !wzmis(g->valid_rows) && g->valid_rows > 0) {
      if ((rc = kel_save_row(w, -1, g->valid_target_mean, g->valid_target_variance, "AVE Y VALID")) != 0 ||
          (rc = kel_save_row(w, -1, g->valid_target_mse, missing, "ASE Y VALID")) != 0)
        return DSUP_TRACE(rc);
    }
  }
  return DSUP_TRACE(kel_save_row(w, -1, 0, missing, "END"));
}
