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
