// The classification matrix table: actual target levels against predicted levels or decisions,
// counted over the leaves of the current subtree, as counts and as row, column and total
// percentages; for an interval target the counts and fit statistics per decision or of the whole
// tree.  Once for training data, once for validation data, and the pair again with the priors
// applied.  The same matrices go to a caller's arrays.
#define DSUP_MODULE "keloutc"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/score/kelout.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

// Accumulates leaf statistics into row-major matrices of doubles, cell (k, d) at k * columns + d,
// and either prints them as table rows or hands them to a caller. Both entry points, kel816 and
// kel817, start with init_work, which fixes the shape and finds the prior factors, and then call
// traverse, which walks the leaves through count_leaf. For a table, define binds columns to the
// buffers in MatrixWork, and the output functions refill those buffers before each row. Prior
// factors are multiplied in last and in place, so unadjusted figures must be written or copied
// before that.
enum : uint32_t { R_SQUARED_ROW = 1, DECISION_COLUMNS = 2, LOSSES = 4 };
// LOSS_BIT lies inside DECISION_BITS, so a loss setting alone also passes the test for decision
// columns.
constexpr uint32_t DECISION_BITS = 0x8f00, LOSS_BIT = 0x100, CV_TREES = 0x40000000;
constexpr uint64_t INTERVAL_TARGET = 0x1000, VALIDATION_STATS = 0x10000000;
constexpr uint32_t NO_PRIOR_ADJUSTMENT = 0x4;
// Sums at or below this count as zero before a division. Where the code tests sum / 100, the sum
// itself must exceed about 1.05e-6.
constexpr double THRESHOLD = 1.053671212772351e-08;  // sqrt(2^-53)
// A positive return of kel506, kept apart from its negative codes, which are errors.
constexpr int32_t NOT_SET = 1;

// Shape, switches and row buffers for one run. The destructor frees text, values and totals; the
// factor arrays and level tables are borrowed and not freed here. Once define has bound priors,
// data, stat, text and values to columns, they must keep their addresses until the last row is
// out.
struct MatrixWork {
  uint32_t flags = 0;
  int32_t columns = 0, rows = 0;
  int32_t target = 0;
  double *train_factors = nullptr, *valid_factors = nullptr;
  KelLevelTable *decision_levels = nullptr, *target_levels = nullptr;
  int32_t text_width = INT_MIN;
  char *text = nullptr;
  // Fixed-width fields without terminators: "NOT APPLIED" fills all 11 bytes of priors and "TRAIN"
  // all 5 of data.
  char priors[11] = {}, data[5] = {}, stat[12] = {};
  double *values = nullptr, *totals = nullptr;
  VekPutList *list = nullptr;
  VekDataSet *table = nullptr;
  bool interval = false;
  ~MatrixWork() {
    for (void *b : {static_cast<void *>(text), static_cast<void *>(values), static_cast<void *>(totals)})
      if (b != nullptr) dsup_free(b);
  }
};

void set_text(char *field, size_t width, const char *text) {
  // Blanks go in first because the fields are reused: without them "APPLIED" written over "NOT
  // APPLIED" would keep the tail of the old text. Longer text is cut at width.
  std::memset(field, ' ', width);
  std::memcpy(field, text, std::min(width, std::strlen(text)));
}

double *take_doubles(int64_t n) {
  return static_cast<double *>(dsup_alloc(static_cast<int64_t>(kel731(static_cast<uint64_t>(8 * n)))));
}

int level_table_of(KelContext *ctx, int32_t role, int32_t *position, KelLevelTable **table) {
  *table = nullptr;
  // Returns 1 when either lookup answers 1, which the caller may accept or reject, and a traced
  // code for other failures. The position is stored before the level table is looked up, so it can
  // be set even when the result is 1.
  int32_t v = 0;
  int rc = kel653(ctx->variable_set, role, &v);
  if (rc == 1) return 1;
  if (rc != 0) return DSUP_TRACE(rc);
  if (position != nullptr) *position = v;
  void *t = nullptr;
  rc = kel647(ctx->variable_set, v, &t);
  if (rc == 1) return 1;
  if (rc != 0) return DSUP_TRACE(rc);
  *table = static_cast<KelLevelTable *>(t);
  return 0;
}

// Chooses one of three shapes: classes by classes or decisions, two rows by decisions for an
// interval target, or four rows by one column for an interval target without decisions. A null
// table means that only the shape and factors are wanted.
int init_work(KelContext *ctx, int32_t mode, MatrixWork *w, VekDataSet *table) {
  w->table = table;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t decisions = 0;
  // Having no decision variable is fine here: decisions stays 0, which rules out decision columns
  // below.
  if ((rc = level_table_of(ctx, 1, nullptr, &w->decision_levels)) < 0) return rc;
  if (w->decision_levels != nullptr &&
      (rc = kel619(w->decision_levels, &decisions, nullptr, nullptr, nullptr)) < 0)
    return DSUP_TRACE(rc);
  const bool decision_measure = g->assessment_measure == 2 || g->assessment_measure == 3;
  // Mode 0 shows decisions only if the assessment measure is 2 or 3, a positive mode shows them
  // regardless of the measure, and a negative mode does not show them.
  if ((g->flag_word1 & DECISION_BITS) && (mode > 0 || (mode == 0 && decision_measure)) && decisions > 0)
    w->flags |= DECISION_COLUMNS;
  if (g->flag_word1 & LOSS_BIT) w->flags |= LOSSES;
  if (ctx->model_flags & INTERVAL_TARGET) {
    w->interval = true;
    if (w->flags & DECISION_COLUMNS) {
      // Row 0 holds the counts and row 1 the count-weighted profits; output divides one by the
      // other.
      w->rows = 2;
      w->columns = decisions;
      w->text_width = 10;
    } else {
      // The four rows are count, mean, mean squared deviation and R squared. Only the first three
      // are summed over leaves; traverse derives the last.
      w->rows = 4;
      w->columns = 1;
      w->text_width = 12;
      w->flags |= R_SQUARED_ROW;
    }
  } else {
    // Unlike the decision table, the target's level table is required, so a result of 1 becomes an
    // error.
    if ((rc = level_table_of(ctx, 2, &w->target, &w->target_levels)) != 0) return rc < 0 ? rc : DSUP_RAISE(388);
    void *cap = nullptr;
    if ((rc = kel183(ctx->tree, KEL_SLOT_TARGET, &cap)) != 0) return DSUP_TRACE(rc);
    auto *ct = static_cast<KelClassTarget *>(cap);
    int32_t classes = 0, key = 0;
    if ((rc = kel505(ct, &classes, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel619(w->target_levels, nullptr, nullptr, nullptr, &key)) < 0) return DSUP_TRACE(rc);
    w->rows = classes;
    w->text_width = key;
    w->columns = (w->flags & DECISION_COLUMNS) ? decisions : classes;
    double *train = nullptr, *valid = nullptr;
    uint32_t flags = 0;
    rc = kel506(ct, nullptr, nullptr, nullptr, &train, &valid, &flags);
    if (rc < 0) return DSUP_TRACE(rc);
    // Asking for both factor arrays can fail because there is no validation side. That is accepted
    // only when the validation count is missing; the training factors are then requested alone,
    // and if those are not set either, no priors are applied.
    if (rc == NOT_SET) {
      KelTrov *v = nullptr;
      if ((rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
      if (!wzmis(v->valid_count)) return DSUP_RAISE(387);
      rc = kel506(ct, nullptr, nullptr, nullptr, &train, nullptr, &flags);
      if (rc < 0) return DSUP_TRACE(rc);
      valid = nullptr;
      if (rc == NOT_SET) train = nullptr;
    }
    // train_factors doubles as the switch for all prior handling: while it is null there is no
    // _PRIORS_ column, no second pair of matrices, and kel817 refuses requests for adjusted
    // arrays.
    if (!(flags & NO_PRIOR_ADJUSTMENT) && train != nullptr) {
      w->train_factors = train;
      // With CV_TREES set, the validation matrix is scaled by the training factors.
      w->valid_factors = (g->flag_word3 & CV_TREES) ? train : valid;
    }
  }
  // Callers that want arrays need no row buffers, so these stay null and the destructor skips
  // them.
  if (table == nullptr) return 0;
  if (w->text_width < 1) return DSUP_RAISE(388);
  if ((w->text = static_cast<char *>(dsup_alloc(static_cast<int64_t>(kel731(w->text_width))))) == nullptr)
    return DSUP_NOMEM(kel731(w->text_width));
  // The buffers have one slot more than there are columns, for the total; this check keeps columns
  // + 1 from overflowing.
  if (w->columns >= INT32_MAX) return DSUP_RAISE(388);
  if ((w->values = take_doubles(w->columns + 1)) == nullptr) return DSUP_NOMEM(kel731(8 * (w->columns + 1)));
  if ((w->totals = take_doubles(w->columns + 1)) == nullptr) return DSUP_NOMEM(kel731(8 * (w->columns + 1)));
  return 0;
}

// The target statistics of a node.
int node_stats(KelNode *node, void **stats) {
  int rc = kel155(node, KEL_SUB_TARGET_STATS, 0, stats);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Argument of count_leaf. The two switches let one walk fill either side or both; a side's pointer
// may be null only while its switch is off.
struct Counting {
  MatrixWork *w;
  double *train, *valid;
  bool to_train, to_valid;
};

int count_leaf(KelContext *ctx, KelNode *node, void *arg) {
  auto *c = static_cast<Counting *>(arg);
  MatrixWork *w = c->w;
  KelNgen *x = nullptr;
  int rc = kel160(node, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTrov *v = nullptr;
  if ((rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
  const bool leaf =
      x->child_count <= 0 || ((v->overview_flags & KEL_TROV_SUBTREE_SELECTED) && (x->ngen_flags & KEL_NGEN_PRUNED));
  // A leaf whose training total is missing or not positive is skipped for both sides, so its
  // validation cases are not counted either.
  if (!leaf || wzmis(x->train_total) || !(x->train_total > 0)) return 0;
  void *stats = nullptr;
  if ((rc = node_stats(node, &stats)) != 0) return rc;
  const int32_t C = w->columns;
  if (!w->interval || (w->flags & DECISION_COLUMNS)) {
    // The column comes from the leaf and the rows from its class counts: with 3 columns, a leaf
    // assigned to column 2 adds its count for class 1 to cell 1 * 3 + 2 = 5. A leaf with an
    // assignment outside the columns adds nothing.
    const int32_t d = (w->flags & DECISION_COLUMNS) ? x->train_decision : x->predicted_class;
    if (d < 0 || d >= C) return 0;
    if (!w->interval) {
      auto *s = static_cast<KelClassNodeStats *>(stats);
      if (c->to_train) {
        double *counts = nullptr;
        if ((rc = kel493(s, &counts, nullptr, nullptr)) < 0) return DSUP_TRACE(rc);
        if (rc == 0)
          for (int32_t k = 0; k < w->rows; ++k) c->train[k * C + d] += counts[k];
      }
      if (c->to_valid) {
        double total = 0;
        double *counts = nullptr;
        if ((rc = kel483(s, nullptr, nullptr, nullptr, nullptr, &total)) != 0) return DSUP_TRACE(rc);
        // The validation counts are fetched only when the leaf has a positive validation total;
        // otherwise the matrix is left as it is.
        if (!wzmis(total) && total > 0) {
          if ((rc = kel499(s, &counts, nullptr)) < 0) return DSUP_TRACE(rc);
          if (rc == 0)
            for (int32_t k = 0; k < w->rows; ++k) c->valid[k * C + d] += counts[k];
        }
      }
      return 0;
    }
    auto *s = static_cast<KelIntervalNodeStats *>(stats);
    double n = 0, vweight = 0, vcount = 0;
    if ((rc = kel333(s, &n, nullptr, nullptr, &vweight, &vcount)) != 0) return DSUP_TRACE(rc);
    if (c->to_train) {
      // Profit is weighted by the leaf's count so that sums over leaves can later be turned into
      // an average per decision.
      c->train[d] += n;
      c->train[C + d] += n * x->train_profit;
    }
    if (c->to_valid && !wzmis(vcount) && vcount > 0) {
      c->valid[d] += vcount;
      c->valid[C + d] += vcount * x->valid_profit;
    }
    return 0;
  }
  auto *s = static_cast<KelIntervalNodeStats *>(stats);
  double n = 0, vweight = 0, vcount = 0, mean = 0, msd = 0;
  if ((rc = kel333(s, &n, nullptr, nullptr, &vweight, &vcount)) != 0) return DSUP_TRACE(rc);
  if (c->to_train) {
    if ((rc = kel340(s, nullptr, &mean, &msd, nullptr)) < 0) return DSUP_TRACE(rc);
    // These are sums, not yet statistics: traverse divides the second and third by the first once
    // the leaves are done.
    c->train[0] += n;
    c->train[1] += n * mean;
    c->train[2] += n * msd;
  }
  if (c->to_valid && !wzmis(vweight) && vweight > 0) {
    if ((rc = kel347(s, nullptr, &mean, &msd, nullptr)) < 0) return DSUP_TRACE(rc);
    c->valid[0] += vcount;
    c->valid[1] += vcount * mean;
    c->valid[2] += vweight * msd;
  }
  return 0;
}

// The training or validation mean squared deviation of the current plant's root.
int root_deviation(KelContext *ctx, bool validation, double *msd, double *count) {
  *msd = 0;
  // The outputs start at zero because a positive code from kel340 or kel347 below is not treated
  // as an error.
  if (count != nullptr) *count = 0;
  KelTrov *v = nullptr;
  int rc = kel198(ctx->tree, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  void *cap = nullptr;
  if ((rc = KelTreeGetCapPtr(ctx->tree, v->root_id, -1, &cap)) != 0) return DSUP_TRACE(rc);
  void *stats = nullptr;
  if ((rc = node_stats(static_cast<KelNode *>(cap), &stats)) != 0) return rc;
  auto *s = static_cast<KelIntervalNodeStats *>(stats);
  rc = validation ? kel347(s, nullptr, nullptr, msd, nullptr) : kel340(s, nullptr, nullptr, msd, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  // This is the validation count even when the training deviation was asked for.
  if (count != nullptr && (rc = kel333(s, nullptr, nullptr, nullptr, nullptr, count)) != 0) return DSUP_TRACE(rc);
  return 0;
}

// Makes kel55d run on every way out of the plant loop, early error returns included. It is created
// only after kel55c has succeeded, so the two calls stay paired.
struct PlantStack {
  KelContext *ctx = nullptr;
  ~PlantStack() {
    if (ctx != nullptr) kel55d(ctx);
  }
};

// Fills whichever of the two matrices is not null. Without CV_TREES one walk of the current tree
// serves both sides; with it, plant 0 supplies the training side and the later plants add up to
// the validation side.
int traverse(KelContext *ctx, MatrixWork *w, double *train, double *valid) {
  const int64_t cells = static_cast<int64_t>(w->rows) * w->columns;
  // count_leaf only adds, so what the caller's arrays held before must be cleared.
  if (train != nullptr) std::fill(train, train + cells, 0.0);
  if (valid != nullptr) std::fill(valid, valid + cells, 0.0);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool cv = (g->flag_word3 & CV_TREES) != 0;
  double reference = 0, valid_reference = 0;
  if (!cv) {
    Counting c{w, train, valid, train != nullptr, valid != nullptr};
    if ((rc = kel_out_walk(ctx, count_leaf, &c)) != 0) return rc;
    if (w->flags & R_SQUARED_ROW) {
      if ((rc = root_deviation(ctx, false, &reference, nullptr)) != 0) return rc;
      // The validation reference is needed only if the training one is positive; otherwise R
      // squared is missing on both sides.
      if (valid != nullptr && reference > 0 && (rc = root_deviation(ctx, true, &valid_reference, nullptr)) != 0)
        return rc;
    }
  } else {
    if ((rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
    PlantStack stack{ctx};
    double weighted = 0, counted = 0;
    for (int32_t p = 0; p < g->plant_count; ++p) {
      // Selects the plant that the walk and root_deviation then work on, so it must come before
      // both.
      if ((rc = kel559(ctx, p)) != 0) return DSUP_TRACE(rc);
      Counting c{w, train, valid, p == 0 && train != nullptr, p > 0 && valid != nullptr};
      if ((c.to_train || c.to_valid) && (rc = kel_out_walk(ctx, count_leaf, &c)) != 0) return rc;
      if (!(w->flags & R_SQUARED_ROW)) continue;
      if (p == 0) {
        if ((rc = root_deviation(ctx, false, &reference, nullptr)) != 0) return rc;
      } else {
        double msd = 0, count = 0;
        if ((rc = root_deviation(ctx, true, &msd, &count)) != 0) return rc;
        // Root deviations are pooled by validation count: 4 over 10 cases and 1 over 30 give (40 +
        // 30) / 40 = 1.75. Plants with a missing or zero count, or a missing deviation, are left
        // out.
        if (!wzmis(count) && count > 0 && !wzmis(msd)) {
          weighted += msd * count;
          counted += count;
        }
      }
    }
    valid_reference = counted > 0 ? weighted / counted : 0;
  }
  // Class and decision matrices leave here as plain sums, and kel817 passes them on in that form.
  if (!(w->flags & R_SQUARED_ROW)) return 0;
  for (double *m : {train, valid}) {
    // With a zero count there is nothing to divide by, so all four cells stay 0.
    if (m == nullptr || m[0] == 0) continue;
    const double ref = m == train ? reference : (reference > 0 ? valid_reference : reference);
    m[1] /= m[0];
    m[2] /= m[0];
    // Sums of 40, 200 and 80 have become a mean of 5 and a mean squared deviation of 2; against a
    // root deviation of 8, R squared is 1 - 2 / 8 = 0.75. Without a positive reference it is
    // missing.
    m[3] = ref > 0 ? 1 - m[2] / ref : dsup_missing();
  }
  return 0;
}

// Returning 0 up to 9 also keeps log10 away from zero and negative counts.
double log_term(double x) { return x > 9 ? std::log10(x) : 0; }

int define(KelContext *ctx, MatrixWork *w, bool validation) {
  // The count is announced before any column is defined and has to match the definitions below. A
  // class target with 3 levels, priors and validation data gives 1 + 1 + 1 + 2 + 3 = 8: _PRIORS_,
  // _DATA_, _STAT_, _TARGET_, _1 to _3 and _TOTAL_.
  int32_t count = 1 + (w->train_factors != nullptr) + validation;
  const bool levels = (w->flags & DECISION_COLUMNS) ? w->decision_levels != nullptr : w->target_levels != nullptr;
  if (!w->interval) count += 2;
  if (levels && (!w->interval || (w->flags & DECISION_COLUMNS))) count += w->columns;
  if (w->interval && !(w->flags & DECISION_COLUMNS)) count += 1;
  int rc = kel_out_start(w->table, count, &w->list);
  if (rc != 0) return rc;
  KelFormatDescriptor fmt{};
  const KelFormatDescriptor *numeric = nullptr;
  // Only class tables get a display width, taken from the case counts; for an interval target the
  // format pointer stays null.
  if (!w->interval) {
    int32_t width = 0;
    if ((rc = kel_outc_digits_to_display(ctx, &width)) < 0) return rc;
    fmt.kind = 1;
    fmt.width = width;
    numeric = &fmt;
  }
  if (w->train_factors != nullptr &&
      (rc = kel_out_define(w->list, "_PRIORS_", VEK_TYPE_CHAR, 11, "PRIORS", 6, w->priors)) != 0)
    return rc;
  if (validation && (rc = kel_out_define(w->list, "_DATA_", VEK_TYPE_CHAR, 5, "SOURCE", 6, w->data)) != 0) return rc;
  if ((rc = kel_out_define(w->list, "_STAT_", VEK_TYPE_CHAR, w->interval ? 10 : 5, w->interval ? "STATISTIC" : "STAT",
                           w->interval ? 9 : 4, w->stat)) != 0)
    return rc;
  if (!w->interval) {
    char name[32];
    int32_t length = 0;
    if ((rc = kel663(ctx->variable_set, w->target, 32, &length, name, 0, nullptr, nullptr)) != 0)
      return DSUP_TRACE(rc);
    if ((rc = kel_out_define(w->list, "_TARGET_", VEK_TYPE_CHAR, w->text_width, name, length, w->text)) != 0)
      return rc;
  }
  if (levels && (!w->interval || (w->flags & DECISION_COLUMNS))) {
    KelLevelTable *t = (w->flags & DECISION_COLUMNS) ? w->decision_levels : w->target_levels;
    for (int32_t d = 0; d < w->columns; ++d) {
      char name[16], label[256] = "==> ";
      // Names are numbered from 1 and do not depend on the level text, which goes into the label.
      std::snprintf(name, sizeof name, "_%d", d + 1);
      const char *text = nullptr;
      int32_t length = 0;
      if ((rc = kel612(t, d, &text, &length)) < 0) return DSUP_TRACE(rc);
      if (rc != 0 || text == nullptr) length = 0;
      // The arrow prefix takes 4 of the 256 bytes, leaving 252. A full label has no terminator, so
      // its length is passed along. A level without text is labelled by the prefix alone.
      length = std::min(length, 252);
      if (length > 0) std::memcpy(label + 4, text, static_cast<size_t>(length));
      if ((rc = kel_out_define(w->list, name, VEK_TYPE_NUMERIC, 8, label, 4 + length, &w->values[d], numeric)) != 0)
        return rc;
    }
  }
  if (w->interval && !(w->flags & DECISION_COLUMNS) &&
      (rc = kel_out_define(w->list, "VALUE", VEK_TYPE_NUMERIC, 8, "VALUE", 5, &w->values[0])) != 0)
    return rc;
  // Bound to the extra slot behind the columns, which output_class fills as v[C].
  if (!w->interval &&
      (rc = kel_out_define(w->list, "_TOTAL_", VEK_TYPE_NUMERIC, 8, "TOTAL", 5, &w->values[w->columns], numeric)) !=
          0)
    return rc;
  return kel_out_end(w->list);
}

// Sends out whatever the bound buffers hold now, so the values, the target text and the other
// labels must be set before the call.
int write_row(MatrixWork *w, const char *stat) {
  set_text(w->stat, sizeof w->stat, stat);
  return kel_out_row(w->table, w->list);
}

int class_target_text(MatrixWork *w, int32_t k) {
  // Clears what a longer level name left behind in the shared buffer.
  std::memset(w->text, ' ', static_cast<size_t>(w->text_width));
  return kel_score_level_text(w->target_levels, k, w->text_width, w->text);
}

int total_text(MatrixWork *w) {
  std::memset(w->text, ' ', static_cast<size_t>(w->text_width));
  // Picks a label that fits the target column: width 4 gives "SUM" and width 2 gives "+".
  // init_work has already refused widths below 1.
  const char *label = w->text_width >= 5 ? "TOTAL" : w->text_width >= 3 ? "SUM" : "+";
  std::memcpy(w->text, label, std::strlen(label));
  return 0;
}

// Writes four blocks of R + 1 rows: counts, row, column and total percentages, each closed by a
// total row. The count block must run first, since it builds the column totals that the later
// blocks divide by. For rows (8, 2) and (1, 9) the totals are 9, 11 and 20.
int output_class(MatrixWork *w, const double *m) {
  const int32_t R = w->rows, C = w->columns;
  double *v = w->values, *tot = w->totals;
  std::fill(tot, tot + C + 1, 0.0);
  auto row_sum = [&](int32_t k) {
    double s = 0;
    for (int32_t d = 0; d < C; ++d) s += m[k * C + d];
    return s;
  };
  int rc = 0;
  for (int32_t k = 0; k < R; ++k) {
    if ((rc = class_target_text(w, k)) != 0) return rc;
    for (int32_t d = 0; d < C; ++d) {
      v[d] = m[k * C + d];
      tot[d] += v[d];
    }
    v[C] = row_sum(k);
    tot[C] += v[C];
    if ((rc = write_row(w, "N")) != 0) return rc;
  }
  total_text(w);
  std::copy(tot, tot + C + 1, v);
  if ((rc = write_row(w, "N")) != 0) return rc;
  const double grand = tot[C];
  for (int32_t k = 0; k < R; ++k) {
    if ((rc = class_target_text(w, k)) != 0) return rc;
    const double s = row_sum(k);
    // Row (8, 2) sums to 10 and becomes 80 and 20. A row with next to no cases gets zeros instead
    // of a division by zero.
    for (int32_t d = 0; d < C; ++d) v[d] = s / 100 > THRESHOLD ? 100 * m[k * C + d] / s : 0;
    v[C] = 100;
    if ((rc = write_row(w, "Row%")) != 0) return rc;
  }
  total_text(w);
  for (int32_t d = 0; d < C; ++d) v[d] = grand / 100 > THRESHOLD ? 100 * tot[d] / grand : 0;
  v[C] = 100;
  if ((rc = write_row(w, "Row%")) != 0) return rc;
  for (int32_t k = 0; k < R; ++k) {
    if ((rc = class_target_text(w, k)) != 0) return rc;
    // Here each cell is divided by its column total, so 8 of 9 gives about 88.9. The last column
    // instead shows the class's share of all cases, 10 of 20 or 50.
    for (int32_t d = 0; d < C; ++d) v[d] = tot[d] > THRESHOLD ? 100 * m[k * C + d] / tot[d] : 0;
    v[C] = grand > THRESHOLD ? 100 * row_sum(k) / grand : 0;
    if ((rc = write_row(w, "Col%")) != 0) return rc;
  }
  total_text(w);
  std::fill(v, v + C + 1, 100.0);
  if ((rc = write_row(w, "Col%")) != 0) return rc;
  for (int32_t k = 0; k < R; ++k) {
    if ((rc = class_target_text(w, k)) != 0) return rc;
    const bool any = grand > THRESHOLD;
    // Cells are now shares of the grand total, so the 8 of 20 becomes 40.
    for (int32_t d = 0; d < C; ++d) v[d] = any ? 100 * m[k * C + d] / grand : 0;
    v[C] = any ? 100 * row_sum(k) / grand : 0;
    if ((rc = write_row(w, "%")) != 0) return rc;
  }
  total_text(w);
  for (int32_t d = 0; d < C; ++d) v[d] = grand / 100 > 0 && tot[d] > 0 ? tot[d] / (grand / 100) : 0;
  v[C] = 100;
  return write_row(w, "%");
}

int output(MatrixWork *w, const double *m) {
  if (!w->interval) return output_class(w, m);
  const int32_t C = w->columns;
  int rc = 0;
  // The first row of the matrix holds the counts in both interval shapes.
  std::copy(m, m + C, w->values);
  if ((rc = write_row(w, "N")) != 0) return rc;
  if (w->flags & DECISION_COLUMNS) {
    // Turns sums into averages: a count of 40 with weighted profits of 100 gives 2.5. A decision
    // without cases shows its count instead of being divided by it.
    for (int32_t d = 0; d < C; ++d) w->values[d] = m[d] > 0 ? m[C + d] / m[d] : m[d];
    return write_row(w, (w->flags & LOSSES) ? "Ave Loss" : "Ave Profit");
  }
  // With a single column the row number is the cell index, and traverse has already turned these
  // cells into averages.
  w->values[0] = m[1];
  if ((rc = write_row(w, "AVERAGE")) != 0) return rc;
  w->values[0] = m[2];
  if ((rc = write_row(w, "AVE SQ ERR")) != 0) return rc;
  if (!(w->flags & R_SQUARED_ROW)) return 0;
  w->values[0] = m[3];
  return write_row(w, "R SQUARED");
}

// Scales row k by factors[k], so a factor of 0.5 turns (8, 2) into (4, 1). It works in place and
// must run once per matrix; null factors leave the matrix unchanged.
void apply_priors(const MatrixWork *w, double *m, const double *factors) {
  if (w->rows <= 0 || factors == nullptr) return;
  for (int32_t k = 0; k < w->rows; ++k)
    for (int32_t d = 0; d < w->columns; ++d) m[k * w->columns + d] *= factors[k];
}

// Owns one matrix and frees it on return, so kel816 can leave early at any step.
struct Matrix {
  double *p = nullptr;
  ~Matrix() {
    if (p != nullptr) dsup_free(p);
  }
};

}  // namespace

// Derives the display width from the larger of the training and validation counts, with 3 as the
// minimum; a missing validation count is ignored. For 1500 cases 2 + log10 is about 5.18, rounded
// up to 6.
int kel_outc_digits_to_display(KelContext *ctx, int32_t *width) {
  KelTrov *v = nullptr;
  int rc = kel198(ctx->tree, &v);
  if (rc != 0) {
    *width = 0;
    return DSUP_TRACE(rc);
  }
  double w = std::max(3.0, 2 + log_term(v->train_count));
  if (!wzmis(v->valid_count)) w = std::max(w, 2 + log_term(v->valid_count));
  *width = static_cast<int32_t>(std::ceil(w));
  return 0;
}

// Writes up to four matrices into one table. The unadjusted pair has to go out before the adjusted
// one, because apply_priors overwrites the same arrays.
int kel816(KelContext *ctx, VekDataSet *table) {
  MatrixWork w;
  int rc = init_work(ctx, 0, &w, table);
  if (rc != 0) return rc <= 3 ? DSUP_TRACE(rc) : rc;
  const int64_t cells = static_cast<int64_t>(w.rows) * w.columns;
  if (cells < 1) return DSUP_RAISE(388);
  Matrix train, valid;
  if ((train.p = take_doubles(cells)) == nullptr) return DSUP_NOMEM(kel731(8 * cells));
  const bool validation = (ctx->model_flags & VALIDATION_STATS) != 0;
  if (validation && (valid.p = take_doubles(cells)) == nullptr) return DSUP_NOMEM(kel731(8 * cells));
  // Codes up to 3, negative ones included, get a trace entry here; larger ones are passed on as
  // they are.
  if ((rc = traverse(ctx, &w, train.p, valid.p)) != 0) return rc <= 3 ? DSUP_TRACE(rc) : rc;
  if ((rc = define(ctx, &w, validation)) != 0) return rc;
  set_text(w.priors, sizeof w.priors, "NOT APPLIED");
  set_text(w.data, sizeof w.data, "TRAIN");
  if ((rc = output(&w, train.p)) != 0) return rc;
  set_text(w.data, sizeof w.data, "VALID");
  if (validation && (rc = output(&w, valid.p)) != 0) return rc;
  // Without factors the table ends here, and define has left out the _PRIORS_ column for the same
  // reason.
  if (w.train_factors == nullptr) return 0;
  set_text(w.priors, sizeof w.priors, "APPLIED");
  set_text(w.data, sizeof w.data, "TRAIN");
  apply_priors(&w, train.p, w.train_factors);
  if ((rc = output(&w, train.p)) != 0) return rc;
  if (!validation) return 0;
  set_text(w.data, sizeof w.data, "VALID");
  apply_priors(&w, valid.p, w.valid_factors);
  return output(&w, valid.p);
}

// Passing four null arrays just asks for the shape. Otherwise capacity is the number of cells
// available in each array: 3 classes by 2 decisions need 6. The shape is stored before that check,
// so a caller whose arrays are too small still learns the size.
int kel817(KelContext *ctx, int64_t capacity, int32_t mode, int32_t *rows, int32_t *columns, double *training,
           double *validation, double *training_priors, double *validation_priors) {
  MatrixWork w;
  int rc = init_work(ctx, mode, &w, nullptr);
  if (rc != 0) return rc <= 3 ? DSUP_TRACE(rc) : rc;
  if (rows != nullptr) *rows = w.rows;
  if (columns != nullptr) *columns = w.columns;
  const int64_t cells = static_cast<int64_t>(w.rows) * w.columns;
  const bool any = training != nullptr || validation != nullptr || training_priors != nullptr ||
                   validation_priors != nullptr;
  if (!any) return 0;
  if (capacity < cells) return DSUP_RAISE(379);
  if ((training_priors != nullptr || validation_priors != nullptr) && w.train_factors == nullptr)
    return DSUP_RAISE(395);
  // If only the adjusted matrix is wanted, its own array serves as the place to count in, so no
  // extra memory is needed.
  double *t = training != nullptr ? training : training_priors;
  double *v = validation != nullptr ? validation : validation_priors;
  if (t != nullptr || v != nullptr) {
    if ((rc = traverse(ctx, &w, t, v)) != 0) return rc <= 3 ? DSUP_TRACE(rc) : rc;
  }
  if (training_priors != nullptr) {
    // When both versions are wanted, the sums are copied before scaling, which keeps the
    // unadjusted array intact.
    if (training_priors != t) std::copy(t, t + cells, training_priors);
    apply_priors(&w, training_priors, w.train_factors);
  }
  if (validation_priors != nullptr) {
    if (validation_priors != v) std::copy(v, v + cells, validation_priors);
    apply_priors(&w, validation_priors, w.valid_factors);
  }
  return 0;
}
