// The node statistics task (kinds 1 and 2): sizing, init, the variables it reads, accumulation of
// one row or of the vectors of a by-variable pass, and the end of the pass, which stores the node's
// statistics, count and share of the root's weight (and for kind 2 the gatm start value).
#define DSUP_MODULE "syltn"
#include "syl/tasks/syltn.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/assess/kelgood.h"
#include "kel/boost/kelgbm.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylinds.h"
#include "syl/tasks/syltdec.h"

namespace {

constexpr uint32_t kDecisionVariables = 0x2000;  // KelTgen flag word 3
constexpr uint32_t kResponseWeights = 0x10 | 0x80;  // KelTgen flag word 2 with option bit 0x20000000
// 2 to the power 53, up to which a double holds every whole number exactly; syl285 refuses a row
// count above it.
constexpr double kTwo53 = 9007199254740992.0;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// Cuts towards zero, so 2.9 gives 2 and -0.9 gives 0. The bounds are tested first because casting
// a double outside the int32_t range is undefined. A NaN becomes INT32_MAX, which fails any later
// test against a class count.
int32_t truncated(double x) {
  if (std::isnan(x)) return INT32_MAX;
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// Positions count from 1 and columns from 0, so position 3 is column 2 in row layout. Without that
// layout the column stays INT32_MIN until syl290 maps it.
int32_t column_of(int32_t position, bool row_layout) { return row_layout && position >= 1 ? position - 1 : INT32_MIN; }

// A class count of 0 is what marks an interval target, and it decides which type the statistics
// pointer is cast to throughout this task.
bool interval(const SylNodeStatsTask *t) { return t->class_count == 0; }

// The boosting model's memory account over the context's training pool.
KelGbmAccount account_of(KelContext *ctx) { return {ctx->pass_pool, ctx->pass_pool_in_use, ctx->pass_pool_peak}; }
// The account is a copy, so it must be written back after each call that may take memory, before
// the return code is looked at; otherwise the context's counters would miss what a failed call had
// taken.
void account_back(KelContext *ctx, const KelGbmAccount &a) {
  ctx->pass_pool_in_use = a.in_use;
  ctx->pass_pool_peak = a.peak;
}

// The pointers are null and the count is 0 afterwards, so syl284 may follow the release that
// syl285 has already made.
int release_decisions(SylNodeStatsTask *t) {
  syl_task_give_decisions(t->pool, &t->decision_count, &t->decision_columns, &t->decision_values);
  return 0;
}

// Adds one observation to the node's statistics and then, for a boosting model, to the boosting
// sums with the same weight and target. The order matters on failure: a row the statistics refuse
// never reaches the boosting sums. The decision values must have been filled for this row
// beforehand.
int accumulate(SylNodeStatsTask *t, double w, double y, int32_t group, int64_t observation) {
  int rc = interval(t) ? kel338(static_cast<KelIntervalNodeStats *>(t->statistics), w, y, -1.0, -1, t->decision_values)
                       : kel48a(static_cast<KelClassNodeStats *>(t->statistics), w, w, truncated(y), group, -1, -1,
                                t->decision_values);
  if (rc != 0) return traced(rc);
  if (t->loss_kind != SYL_TN_NO_BOOST && (rc = kel372(t->boost, t->loss_kind, t->node, observation, w, y)) != 0)
    return traced(rc);
  return 0;
}

}  // namespace

SylNodeStatsTask *syl_tn_get_ptr(void *record) {
  return static_cast<SylNodeStatsTask *>(kel_capsule_get_ptr(record, SYL_TN_TAG, DSUP_MODULE, __LINE__));
}

// The extra bytes are 12 per decision, 8 for its value and 4 for its column, as
// syl_task_take_decisions takes them: 5 decisions need 60. Either output may be null.
int syl282(KelContext *ctx, int64_t *record_bytes, int64_t *extra_bytes) {
  KelTgen *g = nullptr;
  const int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return traced(rc);
  if (record_bytes != nullptr) *record_bytes = static_cast<int64_t>(kel731(sizeof(SylNodeStatsTask)));
  if (extra_bytes != nullptr)
    *extra_bytes = (g->flag_word3 & kDecisionVariables) ? 12 * static_cast<int64_t>(g->decision_alternatives) : 0;
  return 0;
}

int syl281(KelContext *ctx, int64_t *bytes) {
  int64_t record = 0, extra = 0;
  const int rc = syl282(ctx, &record, &extra);
  if (rc != 0) return rc;
  if (bytes != nullptr) *bytes = record + extra;
  return 0;
}

// Binds the task to one node: the statistics and the boosting model are looked up and borrowed,
// and only the decision arrays are taken from the pool. Without row layout, syl290 must supply the
// columns before any row is added.
int syl288(SylNodeStatsTask *t, int64_t bytes, KelContext *ctx, int32_t, KelNode *node, int32_t class_count,
           int32_t freq_position, int32_t target_position, int32_t treatment_position, int32_t row_layout) {
  if (t == nullptr || bytes < static_cast<int64_t>(sizeof(SylNodeStatsTask))) return DSUP_RAISE(388);
  // The zeroes matter later: syl_task_take_decisions and release_decisions rely on null array
  // pointers until the arrays are taken.
  std::memset(t, 0, static_cast<size_t>(bytes));
  int rc = kel901(t, SYL_TN_TAG);
  if (rc != 0) return traced(rc);
  t->header.byte_length = static_cast<uint64_t>(bytes);
  const bool layout = row_layout != 0;
  t->class_count = class_count;
  t->freq_position = freq_position;
  t->target_position = target_position;
  t->treatment_position = treatment_position;
  t->freq_column = column_of(freq_position, layout);
  t->target_column = column_of(target_position, layout);
  t->treatment_column = column_of(treatment_position, layout);
  t->response_position = -1;
  t->response_column = INT32_MIN;
  if (layout) t->flags |= SYL_TN_ROW_LAYOUT;
  t->pool = ctx;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return traced(rc);
  t->loss_kind = SYL_TN_NO_BOOST;
  if (g->model_kind == KEL_KIND_BOOST) {
    void *model = nullptr;
    if ((rc = kel183(ctx->tree, KEL_SLOT_BOOST_MODEL, &model)) != 0) return traced(rc);
    t->boost = static_cast<KelBoostModel *>(model);
    t->loss_kind = g->boost_loss;
    int32_t first = 0;
    if ((rc = kel432(ctx, &first, nullptr)) < 0) return traced(rc);
    // Class weights need both a nonzero result from kel432 and at least one of the two flag bits.
    // From then on each row's weight is multiplied by the factor of its response class.
    if (first != 0 && (g->flag_word2 & kResponseWeights)) {
      void *descriptor = nullptr;
      if ((rc = kel183(ctx->tree, KEL_SLOT_REAL_TARGET, &descriptor)) != 0) return traced(rc);
      double *adjusted = nullptr;
      rc = kel506(static_cast<KelClassTarget *>(descriptor), &t->response_classes, nullptr, nullptr, &adjusted,
                  nullptr, nullptr);
      if (rc == 1) return DSUP_RAISE(316);
      if (rc != 0) return traced(rc);
      // Borrowed from the target descriptor, which has to outlive the accumulation.
      t->response_priors = adjusted;
      if ((rc = kel653(ctx->variable_set, 6, &t->response_position)) != 0) return traced(rc);
      t->response_column = column_of(t->response_position, layout);
      t->flags |= SYL_TN_CLASS_WEIGHTS;
    }
  }
  KelNgen *s = nullptr;
  if ((rc = kel160(node, &s)) != 0) return traced(rc);
  t->node = node;
  t->node_id = s->node_id;
  // The statistics are a part of the node, so the task fills them in place and never frees them.
  if ((rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &t->statistics)) != 0) return traced(rc);
  rc = interval(t) ? kel341(static_cast<KelIntervalNodeStats *>(t->statistics), 0)
                   : kel48b(static_cast<KelClassNodeStats *>(t->statistics), 0);
  if (rc != 0) return traced(rc);
  if (t->loss_kind != SYL_TN_NO_BOOST) {
    KelGbmAccount a = account_of(ctx);
    rc = kel373(t->boost, t->loss_kind, node, &a);
    account_back(ctx, a);
    if (rc != 0) return traced(rc);
  }
  // This comes last because the number of values the statistics read is known only once they have
  // been found and prepared.
  if (g->flag_word3 & kDecisionVariables) {
    const int32_t read = interval(t) ? static_cast<KelIntervalNodeStats *>(t->statistics)->user_decisions
                                     : static_cast<KelClassNodeStats *>(t->statistics)->decisions;
    return syl_task_take_decisions(ctx, read, layout, &t->decision_count, &t->decision_positions,
                                   &t->decision_columns, &t->decision_values);
  }
  return 0;
}

// Takes the target from the variable set instead of from the caller. At level 0 the class count is
// read from the variable's level table; at other levels it stays 0, which makes syl288 treat the
// target as interval.
int syl289(SylNodeStatsTask *t, int64_t bytes, KelContext *ctx, int32_t ignored, KelNode *node,
           int32_t freq_position, int32_t treatment_position, int32_t row_layout) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return traced(rc);
  int32_t response = -1, level = 0, classes = 0;
  if ((rc = kel653(ctx->variable_set, 6, &response)) != 0) return traced(rc);
  if ((rc = kel668(ctx->variable_set, response, &level)) != 0) return traced(rc);
  if (level == 0) {
    void *table = nullptr;
    if ((rc = kel647(ctx->variable_set, response, &table)) != 0) return traced(rc);
    if ((rc = kel619(static_cast<KelLevelTable *>(table), &classes, nullptr, nullptr, nullptr)) != 0) return traced(rc);
  }
  return syl288(t, bytes, ctx, ignored, node, classes, freq_position, response, treatment_position, row_layout);
}

// Gives back the decision arrays only; the record's own memory and the node's statistics are left
// alone.
int syl284(SylNodeStatsTask *t, int32_t) {
  if (syl_tn_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  return release_decisions(t);
}

// Writes as many positions as fit but counts them all, so a caller can ask with capacity 0 first
// and then supply an array of that size. With capacity 2 and 3 variables, two are written and the
// count is 3. A variable used in two roles is listed twice.
int syl287(SylNodeStatsTask *t, int32_t capacity, int32_t *positions, int32_t *count) {
  if (syl_tn_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  int32_t n = 0;
  auto add = [&](int32_t p, bool listed) {
    // Positions of 0 or less mean that the variable is not in use.
    if (p <= 0) return;
    if (listed && capacity > 0 && positions != nullptr && n < capacity) positions[n] = p;
    ++n;
  };
  add(t->freq_position, true);
  add(t->target_position, true);
  add(t->treatment_position, true);
  if (t->flags & SYL_TN_CLASS_WEIGHTS) add(t->response_position, true);
  for (int32_t d = 0; d < t->decision_count; ++d) add(t->decision_positions[d], true);
  if (count != nullptr) *count = n;
  return 0;
}

// The map is indexed by the 1-based variable position itself, so it must reach up to the largest
// position that syl287 lists. Columns set from the row layout are overwritten.
int syl290(SylNodeStatsTask *t, int32_t, const int32_t *map) {
  if (syl_tn_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  if (t->freq_position > 0) t->freq_column = map[t->freq_position];
  if (t->target_position > 0) t->target_column = map[t->target_position];
  if (t->treatment_position > 0) t->treatment_column = map[t->treatment_position];
  for (int32_t d = 0; d < t->decision_count; ++d)
    if (t->decision_positions[d] >= 1) t->decision_columns[d] = map[t->decision_positions[d]];
  if ((t->flags & SYL_TN_CLASS_WEIGHTS) && t->response_position > 0) t->response_column = map[t->response_position];
  return 0;
}

namespace {

// Builds the weight as frequency times multiplier times class factor: 2 * 0.5 * 1.5 gives 1.5. The
// frequency argument counts only if the task has a frequency variable.
int accum_row(SylNodeStatsTask *t, const double *row, double frequency, double multiplier, int64_t observation) {
  double w = t->freq_position >= 1 ? frequency : 1.0;
  w *= multiplier;
  // INT32_MIN stands for "no treatment group" and is also what the paths without a treatment
  // variable pass.
  const int32_t group = t->treatment_position >= 1 ? truncated(row[t->treatment_column]) : INT32_MIN;
  if (t->flags & SYL_TN_CLASS_WEIGHTS) {
    const int32_t k = truncated(row[t->response_column]);
    // The class indexes the factors, so it is checked first. A missing response has become
    // INT32_MAX in truncated and is refused here too.
    if (k < 0 || k >= t->response_classes) return DSUP_RAISE(323);
    w *= t->response_priors[k];
  }
  const double y = row[t->target_column];
  // The values are written into the shared array that accumulate hands to the statistics, so they
  // belong to the current row only.
  for (int32_t d = 0; d < t->decision_count; ++d)
    if (t->decision_positions[d] >= 1) t->decision_values[d] = row[t->decision_columns[d]];
  return accumulate(t, w, y, group, observation);
}

}  // namespace

int syl280(SylNodeStatsTask *t, int32_t, const double *row, double multiplier, int64_t observation) {
  if (syl_tn_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  return accum_row(t, row, t->freq_position >= 1 ? row[t->freq_column] : 1.0, multiplier, observation);
}

// For callers that hold the frequency apart from the row; unlike syl280 it does not read the
// frequency column.
int syl_tn_accum_row_at(SylNodeStatsTask *t, const double *row, double frequency, double multiplier,
                        int64_t observation) {
  if (syl_tn_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  return accum_row(t, row, frequency, multiplier, observation);
}

namespace {

// An interval target's rows without frequency, treatment, class weights, decisions or the Huber loss.
bool plain_interval(const SylNodeStatsTask *t, int32_t values_per_row) {
  // The batches work out the target's address themselves, hence the test that its column lies
  // within a row.
  return interval(t) && t->freq_position < 1 && t->treatment_position < 1 && !(t->flags & SYL_TN_CLASS_WEIGHTS) &&
         t->decision_count == 0 && t->loss_kind != KEL_GBM_LOSS_HUBER && t->target_column >= 0 &&
         t->target_column < values_per_row;
}

// The rows of a plain interval target added in batches: the target's statistics with parts & 1, the
// boosting sums with parts & 2, as syl_tn_accum_rows adds them.
int add_interval_rows(SylNodeStatsTask *t, int32_t parts, double weight, const double *weights, int32_t values_per_row,
                      const double *rows, const int32_t *picked, int32_t count, int32_t *added,
                      const double *targets_apart) {
  auto *s = static_cast<KelIntervalNodeStats *>(t->statistics);
  constexpr int32_t kAtOnce = 256, kAhead = 8;
  double targets[kAtOnce];
  for (int32_t from = 0; from < count; from += kAtOnce) {
    const int32_t n = std::min(kAtOnce, count - from);
    const int32_t *p = picked + from;
    const double *w = weights != nullptr ? weights + from : nullptr;
    int rc = 0;
    // Only a call for both parts with one common weight can take the joint pass, since
    // kel_gbm_add_rows_with_stats is given no weights per row.
    if (parts == 3 && w == nullptr && t->loss_kind != SYL_TN_NO_BOOST) {
      // Both parts in one pass over the batch, the targets read where they lie, where they can go so.
      rc = targets_apart != nullptr
               ? kel_gbm_add_rows_with_stats(t->node, t->loss_kind, s, n, weight, targets_apart, p, 1)
               : kel_gbm_add_rows_with_stats(t->node, t->loss_kind, s, n, weight, rows + t->target_column, p,
                                             values_per_row);
      if (rc == 0) {
        *added = from + n;
        continue;
      }
      // Code 1 means that the joint pass does not apply to this batch, which then goes through the
      // two separate steps below.
      if (rc != 1) return traced(rc);
    }
    bool missing = false;
    if (targets_apart != nullptr) {
      // The node's rows lie apart in the block: their targets are asked for a few rows ahead.
      constexpr int32_t kApartAhead = 16;
      for (int32_t i = 0; i < n; ++i) {
        // The bound keeps the look-ahead inside the batch, so picked is never read past its end.
        if (i + kApartAhead < n) __builtin_prefetch(targets_apart + p[i + kApartAhead]);
        targets[i] = targets_apart[p[i]];
        missing = missing || wzmis(targets[i]);
      }
    } else {
      for (int32_t i = 0; i < n; ++i) {
        // The product is formed in 64 bits: row 30000000 with 100 values per row starts at
        // 3000000000, beyond the int32_t range.
        if (i + kAhead < n) __builtin_prefetch(rows + int64_t{p[i + kAhead]} * values_per_row + t->target_column);
        targets[i] = rows[int64_t{p[i]} * values_per_row + t->target_column];
        missing = missing || wzmis(targets[i]);
      }
    }
    // The whole batch is gathered before anything is added, so leaving here counts none of its
    // rows and they can be added singly without counting twice.
    if (missing) return 0;  // this batch row by row: syl280 tells which row has no target
    if ((parts & 1) != 0) {
      rc = kel_regn_add_rows(s, n, w, weight, targets);
      if (rc == 1) return 0;  // not plain mode (nor is any batch): row by row
      if (rc != 0) return traced(rc);
    }
    // Unlike the statistics step, a 1 here cannot mean "row by row": in a call for both parts the
    // statistics already hold this batch, and adding it again would count it twice. It is
    // therefore raised as an error.
    if ((parts & 2) != 0 && t->loss_kind != SYL_TN_NO_BOOST &&
        (rc = kel_gbm_add_rows(t->node, t->loss_kind, n, w, weight, targets)) != 0)
      return rc == 1 ? DSUP_RAISE(387) : traced(rc);
    *added = from + n;
  }
  return 0;
}

}  // namespace

// Tells whether the statistics and the boosting sums may be filled by separate calls. The
// statistics are asked about batches in advance because a call for part 2 alone never reaches
// kel_regn_add_rows and could not find out.
bool syl_tn_rows_in_parts(SylNodeStatsTask *t, int32_t values_per_row) {
  return syl_tn_get_ptr(t) != nullptr && plain_interval(t, values_per_row) && t->loss_kind != SYL_TN_NO_BOOST &&
         kel_regn_rows_plain(static_cast<KelIntervalNodeStats *>(t->statistics));
}

// Both parts must be run over the same rows to complete the node. Each looks for missing targets
// in the same way, so with equal arguments both stop at the same batch. The weight is 1 for every
// row, and a task that does not qualify is an error here, not a return with nothing added.
int syl_tn_accum_rows_part(SylNodeStatsTask *t, int32_t part, int32_t values_per_row, const double *rows,
                           const int32_t *picked, int32_t count, int32_t *added, const double *targets_apart) {
  *added = 0;
  if (syl_tn_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  if ((part != 1 && part != 2) || !syl_tn_rows_in_parts(t, values_per_row)) return DSUP_RAISE(387);
  return add_interval_rows(t, part, 1.0, nullptr, values_per_row, rows, picked, count, added, targets_apart);
}

// Adds as many of the picked rows as the fast paths can take and reports the number in *added.
// Success with *added below count is normal: the caller adds the remaining rows one at a time.
int syl_tn_accum_rows(SylNodeStatsTask *t, double weight, const double *weights, int32_t values_per_row,
                      const double *rows, const int32_t *picked, int32_t count, int32_t *added,
                      const double *targets_apart, const double *frequencies_apart) {
  *added = 0;
  if (syl_tn_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  if (!interval(t)) {
    // The rows of a node lie far apart in the block: their classes are read where they are kept.
    const bool frequency = t->freq_position >= 1;
    // Anything that would need further columns of the row, or the boosting sums, is left to the
    // caller with *added at 0.
    if (targets_apart == nullptr || (frequency && frequencies_apart == nullptr) || t->treatment_position >= 1 ||
        (t->flags & SYL_TN_CLASS_WEIGHTS) || t->decision_count != 0 || t->loss_kind != SYL_TN_NO_BOOST)
      return 0;
    // Each row as accum_row adds it (without boosting the observation is not read): without groups
    // or costs a few hundred rows at a time, the same additions in the same order; a row whose
    // class lies outside the target by itself, as accumulate raises it.
    auto *s = static_cast<KelClassNodeStats *>(t->statistics);
    const bool batched = s->groups <= 0 && (t->decision_values == nullptr || s->decisions <= 0);
    constexpr int32_t kAtOnce = 256;
    double w[kAtOnce];
    int32_t cls[kAtOnce];
    for (int32_t from = 0; from < count;) {
      // Without batching n is 0, which sends each row through the single-row path at the end of
      // the loop.
      const int32_t n = batched ? std::min(kAtOnce, count - from) : 0;
      int32_t good = 0;
      for (; good < n; ++good) {
        const int32_t p = picked[from + good];
        w[good] = (frequency ? frequencies_apart[p] : 1.0) * (weights != nullptr ? weights[from + good] : weight);
        cls[good] = truncated(targets_apart[p]);
        // The batch ends before the first class out of range. With 3 classes and rows of class 0,
        // 2, 1, 5, three rows are added together and the fourth goes to accumulate by itself.
        if (cls[good] < 0 || cls[good] >= s->classes) break;
      }
      int32_t done = 0;
      if (good > 0) {
        const int rc = kel_clan_add_rows(s, good, w, cls, &done);
        *added = from + done;
        if (rc != 0) return traced(rc);
      }
      from += done;
      // The test of n is needed: without batching, done and n are both 0, and continuing would
      // repeat the loop forever.
      if (done == n && n > 0) continue;
      const int32_t i = from;  // a row by itself
      const double wi = (frequency ? frequencies_apart[picked[i]] : 1.0) * (weights != nullptr ? weights[i] : weight);
      // No treatment group applies here, and the -1 for the observation is not used because tasks
      // with boosting were turned away above.
      const int rc = accumulate(t, wi, targets_apart[picked[i]], INT32_MIN, -1);
      if (rc != 0) return rc;
      *added = ++from;
    }
    return 0;
  }
  if (!plain_interval(t, values_per_row)) return 0;
  return add_interval_rows(t, 3, weight, weights, values_per_row, rows, picked, count, added, targets_apart);
}

// The pass supplies only frequency and target, so treatment, class weights and decision variables
// are not read. A null frequency counts as 1 per row, and the index in the vectors serves as the
// observation number, so observations start at 0 in each call.
int SylTnAccumVec(SylNodeStatsTask *t, int64_t n, const double *frequency, const double *target) {
  if (syl_tn_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  for (int64_t i = 0; i < n; ++i) {
    const int rc = accumulate(t, frequency != nullptr ? frequency[i] : 1.0, target[i], INT32_MIN, i);
    if (rc != 0) return rc;
  }
  return 0;
}

// Closes the statistics, then writes the node's count, weight and share. The root must be ended
// before other nodes, because their shares are divided by the root weight stored here. A result of
// 1 is not a failure: it reports that the node's first total is 0.
int syl285(KelContext *ctx, SylNodeStatsTask *t) {
  if (syl_tn_get_ptr(t) == nullptr) return DSUP_RAISE(390);
  int rc = interval(t) ? kel342(static_cast<KelIntervalNodeStats *>(t->statistics))
                       : kel490(static_cast<KelClassNodeStats *>(t->statistics));
  if (rc != 0) return traced(rc);
  // No more rows come after the statistics are closed, so the arrays go back now, before any of
  // the later steps can fail.
  release_decisions(t);
  KelTgen *g = nullptr;
  KelTrov *ov = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0 || (rc = kel198(ctx->tree, &ov)) != 0) return traced(rc);
  const bool root = t->node_id == ov->root_id;
  // The totals of the data are set only at the root of plant 0, not again for later plants.
  if (root && g->current_plant == 0) {
    double observations = 0, total = 0;
    if (ctx->train_input != nullptr) {
      rc = syl162(syl_inds_get_ptr(ctx->train_input), &observations, &total, nullptr, nullptr, nullptr);
      if (rc != 0) return traced(rc);
      g->training_observations = observations;
      g->data_totals[KEL_TOTAL_FREQUENCY] = total;
    }
    if (g->model_kind == KEL_KIND_BOOST && interval(t)) {
      rc = kel371(ctx, static_cast<KelIntervalNodeStats *>(t->statistics));
      // A 1 from kel371 is accepted as well as 0.
      if (rc > 1 || rc < 0) return traced(rc);
    }
  }
  void *capsule = nullptr;
  if ((rc = kel183(ctx->tree, t->node_id, &capsule)) != 0) return traced(rc);
  auto *node = static_cast<KelNode *>(capsule);
  if (t->loss_kind != SYL_TN_NO_BOOST) {
    KelGbmAccount a = account_of(ctx);
    rc = kel374(t->boost, g, node, &a);
    account_back(ctx, a);
    if (rc != 0) return traced(rc);
  }
  double first = 0, weighted = 0, count = 0;
  rc = interval(t) ? kel333(static_cast<KelIntervalNodeStats *>(t->statistics), &first, &weighted, &count, nullptr,
                            nullptr)
                   : kel483(static_cast<KelClassNodeStats *>(t->statistics), &first, &weighted, &count, nullptr,
                            nullptr);
  if (rc != 0) return traced(rc);
  // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
  if (!(count >= 0 && count <= kTwo53)) return DSUP_RAISE(387);
  KelNgen *s = nullptr;
  if ((rc = kel160(node, &s)) != 0) return traced(rc);
  s->train_rows = std::floor(count);
  double share = 0;
  if (root) {
    share = 1.0;
    // These two values are the base for the shares and totals of the other nodes.
    ov->train_count = std::floor(count);
    ov->train_weight = weighted;
    // Runs after the root's count and weight have been stored in the tree's overview.
    if (!interval(t) && (rc = syl_tn_priors(ctx, t->node_id)) != 0) return rc;
  } else if (interval(t)) {
    // An interval share is plain weight over root weight: 25 of 100 gives 0.25, and a root weight
    // of 0 gives 0.
    share = ov->train_weight != 0 ? weighted / ov->train_weight : 0;
  } else {
    double *frequencies = nullptr;
    if ((rc = kel493(static_cast<KelClassNodeStats *>(t->statistics), &frequencies, nullptr, nullptr)) != 0)
      return traced(rc);
    void *descriptor = nullptr;
    if ((rc = kel183(ctx->tree, KEL_SLOT_TARGET, &descriptor)) != 0) return traced(rc);
    int32_t classes = 0;
    double *factors = nullptr;
    rc = kel506(static_cast<KelClassTarget *>(descriptor), &classes, nullptr, nullptr, &factors, nullptr, nullptr);
    if (rc == 1) return DSUP_RAISE(393);
    if (rc != 0) return traced(rc);
    double adjusted = 0;
    // Each class frequency is scaled by its factor before summing. Factors 1.5 and 0.75 with
    // frequencies 20 and 40 give 30 + 30 = 60, a share of 0.6 for a root weight of 100.
    for (int32_t i = 0; i < classes; ++i) adjusted += factors[i] * frequencies[i];
    // A root without weight gives no share (the sum is 0 as well).
    share = ov->train_weight != 0 ? adjusted / ov->train_weight : 0;
    // The margin lets rounding through: 1.0004 passes and is stored as 1 below, while 1.002 or a
    // NaN is an error.
    if (!(share >= 0 && share <= 1.001)) return DSUP_RAISE(387);
  }
  s->node_share = share > 1.0 ? 1.0 : share;
  s->train_count = first;
  s->train_weight = weighted;
  // The training total the leaf tables count by: the weight, adjusted by the priors for a class
  // target (its share of the root's weight).
  s->train_total = interval(t) ? weighted : s->node_share * ov->train_weight;
  // Set after the values above are in place, so a node that failed on the way is not marked by
  // this call.
  s->ngen_flags |= KEL_NGEN_STATS_DONE;
  return first == 0 ? 1 : 0;
}

// Ends the node as syl285 does and then derives the start value of the boosting model. A node
// whose first total is 0 stops at the return code 1, before a start value is computed from empty
// statistics.
int syl286(KelContext *ctx, SylNodeStatsTask *t) {
  int rc = syl285(ctx, t);
  if (rc != 0) return traced(rc);
  KelTgen *g = ctx->tgen;
  if (interval(t)) {
    auto *stats = static_cast<KelIntervalNodeStats *>(t->statistics);
    if ((rc = kel270(ctx, t->node, stats, 0, 0)) != 0) return traced(rc);
    double predicted = 0;
    if ((rc = kel339(stats, nullptr, &predicted, nullptr, nullptr)) != 0) return traced(rc);
    // For an interval target the start value is the node's own prediction from its statistics.
    g->initial_value = predicted;
    return 0;
  }
  auto *stats = static_cast<KelClassNodeStats *>(t->statistics);
  void *descriptor = nullptr;
  if ((rc = kel183(ctx->tree, KEL_SLOT_REAL_TARGET, &descriptor)) != 0) return traced(rc);
  if ((rc = kel271(ctx, static_cast<KelClassTarget *>(descriptor), t->node, stats, 0, 0)) != 0) return traced(rc);
  double *c = nullptr;
  if ((rc = kel493(stats, &c, nullptr, nullptr)) != 0) return traced(rc);
  // Uses the first two class frequencies, so the target must have at least two classes.
  // Frequencies 30 and 10 give p1 = 0.25 and a start value of log(0.25 / 0.75), about -1.0986.
  const double p1 = c[1] / (c[0] + c[1]);
  // A share outside the bounds (or none at all) has no usable log-odds.
  if (!(p1 <= 0.99999 && p1 >= 1e-06)) return DSUP_RAISE(387);
  g->initial_value = std::log(p1 / (1.0 - p1));
  if (zbugi("sylgatm")) xpslog("gatm ave=%g, p1=%g", g->initial_value, p1);
  return 0;
}
