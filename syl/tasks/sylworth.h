// The worth task of given rules (kind 21): one data pass sends a node's observations down one of
// its rules whose worth is not set yet and counts the target per branch; the end of the pass scores
// the partition with the tree's splitting criterion (with the p-value adjustments the tree asks
// for) and stores the worth in the rule.  The same end also serves a caller holding the
// observations in arrays (SylTwthSplitWorthGivenVectors).
//
// The record is one block (of the training pool, or of the procedure pool for given vectors) with
// its three runs of doubles behind the fixed part: prior factors (class target), the branch table
// and the input values (kept only under the KASS and DEVILLE adjustments).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

struct KelNode;
struct KelRule;

constexpr uint16_t SYL_WORTH_TAG = 29567;

enum : uint32_t { SYL_WORTH_DIRECT = 0x2 };  // positions are variable numbers minus one

struct SylWorthTask {
  KelCapsuleHeader header;
  uint32_t flags;
  int32_t adjust_flags;      // KEL_ADJ_* bits under a p-value criterion, else 0
  KelRule *rule;
  int32_t policy;            // the rule's missing-value policy
  int32_t level_kind;        // 0 nominal input, otherwise ordered
  int32_t missing_only;      // 1: one branch takes missing values only
  int32_t node_id;
  int32_t rule_index;        // negative: the primary rule of the node's rule memory
  int32_t branches;
  int32_t missing_branch;    // branch of the values the rule cannot place; 0: they are skipped
  double woe_adjustment;
  double depth_multiplier;
  int32_t criterion;
  int32_t freq_variable;     // 1-based, 0 or less: none
  int32_t target_variable;
  int32_t input_variable;
  int32_t freq_position;     // 0-based positions in the observation vector, INT32_MIN unset
  int32_t target_position;
  int32_t input_position;
  int32_t classes;           // 0: interval target
  int32_t distinct;          // distinct input values, set by the end
  int64_t missing_count;
  int64_t count;
  double total_weight;
  double second_total;       // interval target, after the end
  double mean;
  double css;
  int64_t value_capacity;
  int32_t stride;            // doubles per branch row
  int32_t table_size;        // doubles of the branch table
  int64_t factors_offset;    // byte offsets from the record's start
  int64_t table_offset;
  int64_t values_offset;
  KelNode *node;
};
static_assert(offsetof(SylWorthTask, flags) == 16);

// The checked accessor: the record, or null after the null or wrong-tag condition.
SylWorthTask *syl_twth_get_struct_ptr(void *record);

// The i-th given rule of the node (its rule memory when it has one, else its rule list): result 1
// and state -1 when there is none; 0 and state 1 when its worth is not set yet; 1 and state 0 when
// it is.
int syl380(KelNode *node, int32_t i, int32_t *state);
// The i-th given rule (0), or 1 and a null rule past the end.
int syl_twth_get_rule(KelNode *node, int32_t i, KelRule **rule);

// Fills the record (or with a null record only counts its bytes).  A null rule: the rule_index-th
// given rule of the node (-387 when there is none).  Criteria without a worth computation here
// (PROFITDIFF, RAWDIFF, REGRESSION, KS) are refused with -387.
int syl_twth_init_struct(KelContext *ctx, SylWorthTask *t, int64_t capacity, int32_t classes, int32_t freq_variable,
                         int32_t target_variable, KelRule *rule, KelNode *node, int32_t rule_index, int64_t *bytes);
// Bytes needed (scratch bytes 0).
int syl383(KelContext *ctx, KelNode *node, int64_t capacity, int32_t classes, int32_t freq_variable,
           int32_t target_variable, int32_t rule_index, int64_t *bytes, int64_t *scratch);
// Init in a block of the bytes counted before; direct: positions are variable numbers minus one.
int syl387(SylWorthTask *t, KelContext *ctx, int64_t bytes, KelNode *node, int64_t capacity, int32_t classes,
           int32_t freq_variable, int32_t target_variable, int32_t rule_index, int32_t direct);
// The variables read: input, target, then the frequency variable when there is one.
int syl386(SylWorthTask *t, int32_t wanted, int32_t *list, int32_t *count);
int syl390(SylWorthTask *t, int32_t ignored, const int32_t *slot_map);
// One observation with its multiplier.
int syl382(SylWorthTask *t, int32_t ignored, const double *row, double weight);
int syl_twth_accum_sub(SylWorthTask *t, double weight, double frequency, double x, double y);
// End: computes and stores the worth of the rule.
int syl385(KelContext *ctx, SylWorthTask *t);
// The end's first step alone: 0 when the rule held is valid, else fetched again (-387 when gone).
int syl_twth_verify_rule(KelContext *ctx, SylWorthTask *t);
// Counts sorted values that differ from the last counted one by at least the tolerance.
int syl_twth_end_x_count(int64_t n, const double *values, double tolerance, int32_t *count);

// The worth of a rule on n given observations; pool: the training pool's context, or null for the
// procedure pool.
int SylTwthSplitWorthGivenVectors(KelContext *ctx, KelRule *rule, int32_t classes, int64_t n, const double *weights,
                                  const double *x, const double *y, KelNode *node, KelContext *pool);

// ----- requests: the worth of a node's rule asked from outside a pass ---------------------------------
constexpr uint16_t SYL_WORTH_REQUEST_TAG = 895;
struct SylWorthRequest {
  KelCapsuleHeader header;
  int32_t node_id;
  int32_t rule_index;
};
// syl380 for the request's node and rule.
int syl381(void *request, KelContext *ctx, int32_t *state);
// Bytes needed and init for the request's node and rule.
int syl384(KelContext *ctx, void *request, int64_t capacity, int32_t classes, int32_t freq_variable,
           int32_t target_variable, int64_t *bytes, int64_t *scratch);
int syl388(SylWorthTask *t, KelContext *ctx, int64_t bytes, void *request, int64_t capacity, int32_t classes,
           int32_t freq_variable, int32_t target_variable, int32_t direct);
// Queues a worth request of a node's rule (the queue owns it from then on).
int syl389(int32_t node_id, int32_t rule_index, void *queue);
// Appends a request to the tree's task queue with its identifier (the task queue's own entry).
int syl750(void *queue, int32_t identifier, void *request);
