// The node regression task (kind 13): sizing, init on a node with a regression model, the variables
// it reads, the scoring of each row with the node's model into the node's statistics, and the end.
#define DSUP_MODULE "syltnrg"
#include "syl/tasks/syltnrg.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/assess/kelgood.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelregn.h"
#include "kel/grow/kelwreg.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/tasks/syltdec.h"
#include "syl/tasks/syltreg.h"

namespace {

constexpr uint64_t kIntervalTarget = 0x1000;      // the context's model flags
constexpr uint32_t kDecisionVariables = 0x2000;  // KelTgen flag word 3
// Being negative, it is caught by the column < 0 tests before a row is indexed.
constexpr int32_t kNoColumn = INT32_MIN;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// Covers any NaN as well as the bit patterns that vek_is_missing_bits recognises.
bool missing(double x) { return std::isnan(x) || vek_is_missing_bits(std::bit_cast<uint64_t>(x)); }

// Positions count from 1 and columns from 0, so position 3 reads column 2. Without the row layout
// the column stays unset until syl657 supplies a map.
int32_t column_of(int32_t position, bool row_layout) { return row_layout && position >= 1 ? position - 1 : kNoColumn; }

// class_count is the only record of the target kind. It selects the cast of the statistics in
// init, scoring and end, so it must not change in between.
bool interval(const SylNodeRegressionTask *t) { return t->class_count == 0; }

// Usable only once syl656 has set prediction_offset; before that the offset is 0 and would point
// at the header.
double *predictions(SylNodeRegressionTask *t) {
  return reinterpret_cast<double *>(reinterpret_cast<char *>(t) + t->prediction_offset);
}

// Both the sizing and the init go through here, so the predictions start exactly where the size
// calculation put them.
int64_t own_bytes() { return static_cast<int64_t>(kel731(sizeof(SylNodeRegressionTask))); }

// Shared by the normal end and by syl653, which covers a task that stops before its end.
void release_decisions(SylNodeRegressionTask *t) {
  syl_task_give_decisions(t->pool, &t->decision_count, &t->decision_columns, &t->decision_values);
}

}  // namespace

SylNodeRegressionTask *syl_tnrg_get_ptr(void *record) {
  return static_cast<SylNodeRegressionTask *>(kel_capsule_get_ptr(record, SYL_TNRG_TAG, DSUP_MODULE, __LINE__));
}

#define TNRG_GET(t, record)                               \
  SylNodeRegressionTask *t = syl_tnrg_get_ptr(record);    \
  if (t == nullptr) return DSUP_TRACE(-390)

// Either output may be null. The record needs room for one prediction per class; an interval
// target, or a class count below 1, still gets one.
int syl652(KelContext *ctx, int64_t *record_bytes, int64_t *pool_bytes) {
  int32_t predictions = 1;
  if (!(ctx->model_flags & kIntervalTarget)) {
    const int rc = kel661(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, &predictions, nullptr, nullptr);
    if (rc != 0) return traced(rc);
    if (predictions < 1) predictions = 1;
  }
  if (record_bytes != nullptr) *record_bytes = own_bytes() + 8 * static_cast<int64_t>(predictions);
  // An alternative takes 12 bytes, a 4-byte column and an 8-byte value, so three alternatives need
  // 36. Without decision variables the pool share is 0.
  if (pool_bytes != nullptr) {
    KelTgen *g = nullptr;
    const int rc = kel550(ctx->tgen, &g);
    if (rc != 0) return traced(rc);
    *pool_bytes = (g->flag_word3 & kDecisionVariables) ? 12 * static_cast<int64_t>(g->decision_alternatives) : 0;
  }
  return 0;
}

int syl651(KelContext *ctx, int64_t *bytes) {
  int64_t record = 0, pool = 0;
  const int rc = syl652(ctx, &record, &pool);
  if (rc != 0) return rc;
  if (bytes != nullptr) *bytes = record + pool;
  return 0;
}

// Builds the record in a block the caller supplies, which must be at least as large as syl652
// says. A class_count of 0 or less selects an interval target. On return 1 the model is null, and
// syl650 and syl654 then refuse the record.
int syl656(SylNodeRegressionTask *t, int64_t bytes, KelContext *ctx, KelNode *node, int32_t class_count,
           int32_t freq_position, int32_t target_position, int32_t input_position, int32_t row_layout) {
  const int32_t count = class_count > 1 ? class_count : 1;
  if (t == nullptr || bytes < own_bytes() + 8 * static_cast<int64_t>(count)) return DSUP_RAISE(388);
  // Clearing the whole block leaves the model, the decision arrays and their count null or 0 on
  // every return before they are filled.
  std::memset(t, 0, static_cast<size_t>(bytes));
  int rc = kel901(t, SYL_TNRG_TAG);
  if (rc != 0) return traced(rc);
  t->header.byte_length = static_cast<uint64_t>(bytes);
  const bool layout = row_layout != 0;
  t->class_count = class_count > 0 ? class_count : 0;
  t->prediction_count = count;
  t->freq_position = freq_position;
  t->target_position = target_position;
  t->input_position = input_position;
  t->freq_column = column_of(freq_position, layout);
  t->target_column = column_of(target_position, layout);
  t->input_column = column_of(input_position, layout);
  if (layout) t->flags |= SYL_TNRG_ROW_LAYOUT;
  t->pool = ctx;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return traced(rc);
  t->variables_read = (freq_position >= 1) + (target_position >= 1) + (input_position > 0);
  KelNgen *s = nullptr;
  if ((rc = kel160(node, &s)) != 0) return traced(rc);
  t->node_id = s->node_id;
  t->node = node;
  t->prediction_offset = static_cast<uint64_t>(own_bytes());
  // A node without a regression model has nothing to score with: the task has nothing to do.
  void *model = nullptr;
  // Both a missing sub-capsule, code 1, and a null one mean that there is no model.
  if ((rc = kel155(node, KEL_SUB_MODEL, 0, &model)) == 1 || (rc == 0 && model == nullptr)) return 1;
  if (rc != 0) return traced(rc);
  if ((t->model = kel_wreg_get_ptr(model)) == nullptr) return DSUP_TRACE(-390);
  // Unlike the model, the statistics are mandatory here: code 1 is turned into an error, so that
  // the caller cannot take it for the nothing-to-do result.
  if ((rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &t->statistics)) != 0) return traced(rc == 1 ? -387 : rc);
  // Prepares the statistics for the pass; kel342 or kel491 in syl654 is the counterpart that
  // completes them.
  rc = interval(t) ? kel341(static_cast<KelIntervalNodeStats *>(t->statistics), 1)
                   : kel49b(static_cast<KelClassNodeStats *>(t->statistics));
  if (rc != 0) return traced(rc);
  if (g->flag_word3 & kDecisionVariables) {
    // The interval statistics read one value per user decision.
    const int32_t read = interval(t) ? static_cast<KelIntervalNodeStats *>(t->statistics)->user_decisions : 0;
    return syl_task_take_decisions(ctx, read, layout, &t->decision_count, &t->decision_positions,
                                   &t->decision_columns, &t->decision_values);
  }
  return 0;
}

// The second call continues at the count the first one returned, so the decision variables follow
// the frequency, target and input in the list.
int syl655(SylNodeRegressionTask *record, int32_t capacity, int32_t *positions, int32_t *count) {
  TNRG_GET(t, record);
  const int32_t read[] = {t->freq_position, t->target_position, t->input_position};
  int32_t n = syl_treg_list_positions(3, read, capacity, positions, 0);
  n = syl_treg_list_positions(t->decision_count, t->decision_positions, capacity, positions, n);
  if (count != nullptr) *count = n;
  return 0;
}

// The map is indexed by variable position: a decision variable at position 4 with map[4] = 2 is
// read from row[2]. It must therefore reach up to the highest position in use. Decisions with a
// position below 1 keep their column.
int syl657(SylNodeRegressionTask *record, int32_t, const int32_t *map) {
  TNRG_GET(t, record);
  if (map == nullptr) return DSUP_RAISE(388);
  const int32_t read[] = {t->freq_position, t->target_position, t->input_position};
  int32_t *const columns[] = {&t->freq_column, &t->target_column, &t->input_column};
  syl_treg_map_columns(3, read, columns, map);
  for (int32_t d = 0; d < t->decision_count; ++d)
    if (t->decision_positions[d] >= 1) t->decision_columns[d] = map[t->decision_positions[d]];
  return 0;
}

// Takes the values from the row, lets the model write its predictions behind the record, and adds
// target and prediction to the statistics. Columns must be set beforehand, by the row layout or by
// syl657. A null node means the one given at init.
int syl650(SylNodeRegressionTask *record, KelNode *node, const double *row, double multiplier) {
  TNRG_GET(t, record);
  if (t->model == nullptr) return DSUP_RAISE(387);  // a node without a model was not set up
  if (row == nullptr || t->target_column < 0 || t->input_column < 0) return DSUP_RAISE(388);
  const double y = row[t->target_column];
  const double x = row[t->input_column];
  // Without a usable frequency column a row counts as 1.0.
  const double w = t->freq_position >= 1 && t->freq_column >= 0 ? row[t->freq_column] : 1.0;
  for (int32_t d = 0; d < t->decision_count; ++d)
    if (t->decision_positions[d] >= 1 && t->decision_columns[d] >= 0) t->decision_values[d] = row[t->decision_columns[d]];
  double *p = predictions(t);
  int rc = kel139(t->model, node != nullptr ? node : t->node, 1, &x, t->prediction_count, p, nullptr);
  // An observation the model cannot score (a missing regressor) is not one of its fit: left out.
  if (rc == 1) return 0;
  if (rc != 0) return traced(rc);
  // A frequency of 3 with a multiplier of 0.5 enters the statistics as 1.5.
  const double W = w * multiplier;
  if (interval(t)) {
    rc = kel338(static_cast<KelIntervalNodeStats *>(t->statistics), W, y, p[0], -1, t->decision_values);
  } else {
    // The class indexes the statistics: an observation without one adds nothing, and a class outside
    // the target's levels is a broken row.
    if (missing(y)) return 0;
    // Checked before the cast, because converting an out-of-range double to an integer is
    // undefined. Three classes accept values from 0 to below 3.
    if (!(y >= 0 && y < static_cast<double>(t->class_count))) return DSUP_RAISE(388);
    rc = kel49a(static_cast<KelClassNodeStats *>(t->statistics), static_cast<int32_t>(y), W, t->prediction_count, p);
  }
  return traced(rc);
}

// The statistics are completed first, since the refresh in kel279 comes after the data pass and
// works on the same node. If completing them fails, the decision arrays are still held and syl653
// is the call that returns them.
int syl654(KelContext *ctx, SylNodeRegressionTask *record) {
  TNRG_GET(t, record);
  if (t->model == nullptr) return DSUP_RAISE(387);
  int rc = interval(t) ? kel342(static_cast<KelIntervalNodeStats *>(t->statistics))
                       : kel491(static_cast<KelClassNodeStats *>(t->statistics));
  if (rc != 0) return traced(rc);
  release_decisions(t);
  rc = kel279(ctx, t->node_id, 0);
  // Code 1 from the refresh is accepted as success.
  return rc == 0 || rc == 1 ? 0 : traced(rc);
}

// Gives back only the decision arrays; the record's block and the node's statistics are left
// alone.
int syl653(SylNodeRegressionTask *record) {
  TNRG_GET(t, record);
  release_decisions(t);
  return 0;
}
