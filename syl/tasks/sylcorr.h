// The cross tables of a node's candidate rules (kind 23): one data pass counts, for every pair of
// the node's ranked rules, the weight that the two rules send to each pair of branches; the end of
// the pass drops every rule that agrees with a better kept rule on more than MAXAGREEMENT of the
// node's weight, closes the gaps in the node's rule list, limits the rules by the node's depth
// (MAXRULESBYDEPTH) and frees the rules beyond MAXRULES.
//
// The record is one block of the training pool; its per-rule arrays and the tables are further
// blocks of the same pool, given back by the end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

struct KelNode;
struct KelRule;

constexpr uint16_t SYL_CORR_TAG = 31747;

enum : uint32_t { SYL_CORR_BY_VARIABLE = 0x2 };

struct SylSplitCorrTask {
  KelCapsuleHeader header;
  uint32_t flags;
  KelNode *node;
  int32_t node_id;
  int32_t weight_variable;    // above 0 when there is one
  int32_t weight_slot;
  double total_weight;
  int32_t target_variable;    // -1 without a class target
  int32_t target_slot;
  int32_t classes;
  const double *class_factors;  // adjusted-frequency factors of the classes, or null
  int16_t rules;              // m, the node's candidate rules
  int16_t rule_limit;
  int32_t *inputs;            // per rule in rank order; negated once the rule is dropped
  KelRule **rule_list;         // the rules themselves, in rank order
  int32_t *slots;
  int16_t *columns;           // branches, plus 1 when missing values have no branch of their own
  int16_t *current;           // the branch (from 0) of the observation being counted
  int64_t table_size;
  double *tables;
  KelContext *pool;
};
static_assert(offsetof(SylSplitCorrTask, flags) == 16);

SylSplitCorrTask *syl_tcor_get_ptr(void *record);
// Planning bytes of one task: 0 unless the model kind is 3.
int syl521(KelContext *ctx, int64_t *bytes);
// The number of rules m and the bound X of the table size (-287 at 2^53 or more).
int syl_tcor_bound_dimension(KelNode *node, int32_t *rules, double *bound);
// The record bytes and the pool bytes of its arrays.
int syl522(KelNode *node, int64_t *record_bytes, int64_t *pool_bytes);
// Init: -387 when the node has fewer than two rules.
int syl525(SylSplitCorrTask *t, int64_t bytes, KelContext *ctx, KelNode *node, int32_t weight_variable,
           int32_t target_variable, int32_t by_variable);
// The variables read (inputs in rank order, target, weight): the count, and up to capacity of them.
int syl524(SylSplitCorrTask *t, int32_t capacity, int32_t *list, int32_t *count);
int syl526(SylSplitCorrTask *t, int32_t ignored, const int32_t *slot_map);
int syl520(SylSplitCorrTask *t, int32_t ignored, const double *row, double weight);
// End: thins the node's rules and gives the arrays back to the pool.
int syl523(KelContext *ctx, SylSplitCorrTask *t);
// Gives the arrays back without touching the node (a task dropped before its end).
void syl_tcor_release(SylSplitCorrTask *t);
