// The node statistics task (task kinds 1 and 2): one data pass gives a node its target statistics
// (class frequencies or interval sums weighted by frequency times the observation's multiplier),
// its observation count and its share of the root's weight; kind 2 does the same for the response
// of a gatm model and then derives the model's start value.  Also here: the rebuild of the nodes
// above the leaves from their children and the refresh of the class priors from the root.
//
// The record lives in one block of the training pool for one pass; the decision arrays, when the
// decisions take their values from variables, are further blocks of the same pool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

struct KelNode;
struct KelBoostModel;

constexpr uint16_t SYL_TN_TAG = 31153;

enum : uint16_t {
  SYL_TN_ROW_LAYOUT = 0x2,     // every row holds all variables: position p is column p - 1
  SYL_TN_CLASS_WEIGHTS = 0x4,  // weights multiplied by the response's adjusted prior
};

// The loss kind that marks a model without boosting.
constexpr int32_t SYL_TN_NO_BOOST = 5;

struct SylNodeStatsTask {
  KelCapsuleHeader header;
  uint16_t flags;
  int32_t node_id;
  int32_t class_count;         // 0: interval statistics
  void *statistics;            // the node's target statistics (sub-capsule kind 5)
  KelNode *node;
  KelBoostModel *boost;        // boosted models only
  int32_t loss_kind;           // SYL_TN_NO_BOOST without boosting
  int32_t freq_position;       // 1-based positions, -1 absent
  int32_t target_position;
  int32_t treatment_position;
  int32_t freq_column;         // 0-based columns, INT32_MIN until set
  int32_t target_column;
  int32_t treatment_column;
  int32_t decision_count;
  const int32_t *decision_positions;
  int32_t *decision_columns;
  double *decision_values;
  KelContext *pool;            // the context whose training pool holds the decision arrays
  int32_t response_position;   // role 6, with SYL_TN_CLASS_WEIGHTS
  int32_t response_column;
  int32_t response_classes;
  const double *response_priors;
};
static_assert(offsetof(SylNodeStatsTask, flags) == 16);

// Checked access: the record, or null after condition 391 (null) or 396 (wrong tag).
SylNodeStatsTask *syl_tn_get_ptr(void *record);
// Planning bytes of one task, and the record's bytes with the extra bytes of its decision arrays.
int syl281(KelContext *ctx, int64_t *bytes);
int syl282(KelContext *ctx, int64_t *record_bytes, int64_t *extra_bytes);
// Init for kind 1 and for kind 2 (whose target is the role-6 response).  ignored: unused.
int syl288(SylNodeStatsTask *t, int64_t bytes, KelContext *ctx, int32_t ignored, KelNode *node, int32_t class_count,
           int32_t freq_position, int32_t target_position, int32_t treatment_position, int32_t row_layout);
int syl289(SylNodeStatsTask *t, int64_t bytes, KelContext *ctx, int32_t ignored, KelNode *node,
           int32_t freq_position, int32_t treatment_position, int32_t row_layout);
// Releases the decision arrays when the pool has no room for the task after init.
int syl284(SylNodeStatsTask *t, int32_t ignored);
// The 1-based positions the task reads; up to capacity of them into positions.
int syl287(SylNodeStatsTask *t, int32_t capacity, int32_t *positions, int32_t *count);
// Columns from a map indexed by 1-based position.
int syl290(SylNodeStatsTask *t, int32_t ignored, const int32_t *column_map);
// One observation row, with its frequency in this node as the multiplier.
int syl280(SylNodeStatsTask *t, int32_t ignored, const double *row, double multiplier, int64_t observation);
// syl280 for a row whose frequency the caller keeps apart (the row may not hold it): `frequency`
// stands for the row's value of the frequency variable when the task reads one.
int syl_tn_accum_row_at(SylNodeStatsTask *t, const double *row, double frequency, double multiplier,
                        int64_t observation);
// The rows picked[0 .. count - 1] of a block (row i weighs weights[i], or weight without weights)
// as syl280 adds them one by one, for an interval target without frequency, treatment, class
// weights or decisions and a loss other than Huber's, a few hundred at a time up to one with a
// missing target; *added: the rows added (the first ones), which are all the rows or none otherwise.
// With targets, the target of row picked[i] is read at targets[picked[i]] instead of in the row
// (the caller keeps the block's targets apart; the rows may not hold them).  A class target without
// treatment, class weights, decisions or boosting goes so too, when its targets are kept apart, and
// with a frequency when its frequencies are (frequencies[picked[i]]): each row's class added as
// syl280 adds it, up to a failure.
int syl_tn_accum_rows(SylNodeStatsTask *t, double weight, const double *weights, int32_t values_per_row,
                      const double *rows, const int32_t *picked, int32_t count, int32_t *added,
                      const double *targets = nullptr, const double *frequencies = nullptr);
// Whether t's rows can be added by syl_tn_accum_rows_part in two parts that share nothing: an
// interval target that syl_tn_accum_rows adds in batches, with boosting, in plain mode.
bool syl_tn_rows_in_parts(SylNodeStatsTask *t, int32_t values_per_row);
// syl_tn_accum_rows (weight 1, no weights or frequencies) of one part of t's sums: the target's
// statistics (part 1) or the boosting sums (part 2), each in the order of the rows.  *added as
// there; the two parts of the same rows add the same rows.
int syl_tn_accum_rows_part(SylNodeStatsTask *t, int32_t part, int32_t values_per_row, const double *rows,
                           const int32_t *picked, int32_t count, int32_t *added, const double *targets_apart);
// n observations of a by-variable pass.
int SylTnAccumVec(SylNodeStatsTask *t, int64_t n, const double *frequency, const double *target);
// End of kind 1: 0, 1 when the node received no weight; end of kind 2 with the gatm start value.
int syl285(KelContext *ctx, SylNodeStatsTask *t);
int syl286(KelContext *ctx, SylNodeStatsTask *t);

// The class priors and their factors refreshed from a node's class frequencies.
int syl_tn_priors(KelContext *ctx, int32_t node);
// Rebuilds the statistics of every node above the leaves from its children (node < 1: the tree).
int syl283(KelContext *ctx, int32_t node);
