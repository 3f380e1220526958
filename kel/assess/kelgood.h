// Node goodness on the training data, and the error reduction of each split.
//
// Fields of a node's general statistics (KelNgen) that the goodness reads and writes:
//   train_count      observation count N          train_weight   weighted count W
//   train_total      weight with priors (class: sum of prior factor x class weight; interval: the
//                    statistics' training total)
//   train_spare      spread (interval: variance; class: largest posterior)
//   train_profit     decision value               train_extra    error sum
//   train_prediction event posterior (class)      node_share     training probability
//   train_decision   chosen decision              predicted_class
//   train_stats[]    per-model values by slot; valid_* the same figures on validation data.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelNode;
struct KelNgen;
struct KelClassTarget;
struct KelClassNodeStats;
struct KelIntervalNodeStats;
struct DecisionMatrix;

// ngen_flags bits used here.
enum : uint32_t {
  KEL_GOOD_NO_OBS = 0x10,
  KEL_GOOD_DONE = 0x1000,
};

// Below this an error sum or share counts as 0.
constexpr double KEL_GOOD_TINY = 2.2737367544323216e-13;

int kel276(KelContext *ctx, int32_t first);
int kel277(KelContext *ctx, int32_t id);
int kel270(KelContext *ctx, KelNode *node, KelIntervalNodeStats *s, int validation, int decide);
int kel271(KelContext *ctx, KelClassTarget *ct, KelNode *node, KelClassNodeStats *s, int validation, int decide);
int kel279(KelContext *ctx, int32_t id, int validation);
int kel273(KelContext *ctx, KelNode *node, double target, double weight, int32_t n, const double *prediction,
           double reference);
int kel274(KelNode *node);
int KelGoodRss(KelContext *ctx, int32_t type);
int KelGoodRssGivenRuleId(KelTree *tree, KelNode *node, KelTgen *g, KelNgen *x, int32_t rule, double *train,
                          double *valid);

// The decision library on one node or observation: puts the n class posteriors (in class order)
// into the run's decision block with the costs (null: none), chooses the best decision anew and
// gives it with its value.
int kel_good_zdeccal(DecisionMatrix *matrix, int32_t n, const double *posteriors, const double *costs,
                     int32_t *decision, double *value);
// The consequence of the given decision when the actual class is the given level (the decision
// block's level order), with the n class posteriors: 0, or -1 when the library fails.
int kel_good_zdec_consequence(DecisionMatrix *matrix, int32_t n, const double *posteriors, int32_t decision,
                              int32_t actual, double *consequence);

// The validation pass: every validation row descends every tree of the model and is added to the
// validation statistics of the nodes on its way (shared between branches by their fractions where
// the row cannot be routed).  kel272 reads the run's validation table: 0, 1 when no row was used,
// or an error.  kel278 then gives every node its validation goodness and every split its
// validation residual.
struct KelForestSampler;
int kel272(KelContext *ctx);
int kel278(KelContext *ctx);
int KEL_GOOD_VALID_BEGIN(KelContext *ctx, int32_t classes, int node_model);
// One row: its target, weight (frequency) and treatment positions (-1: absent), the decision
// values of an interval target, its id and the forest's sample table (null: none); the stacks hold
// `stack` entries, the fraction buffer `branches`.
int KEL_GOOD_VALID_ACCUM(KelContext *ctx, void *descriptor, int32_t classes, int32_t target, int32_t frequency,
                         int32_t treatment, const double *row, const double *decision_values, int64_t id,
                         KelForestSampler *sampler, int32_t *node_stack, double *fraction_stack, int32_t stack,
                         int32_t branches, double *branch_fractions, const double *costs);
int KEL_GOOD_VALID_END(KelContext *ctx);
