// The procedure's own scoring pass and its scoring context, for the models whose trees the tree
// library does not score as one model: forests and bagging here (every tree, or the trees listed,
// averaged; out of bag on the training data).
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelScoreContext;
struct KelForestSampler;
struct KelTgen;
struct SylGlmLeafModel;

constexpr uint32_t SYL_SCORE_TAG = 23562;
// The tree-generation block's fourth flag word: the model's coefficients were read in (its trees
// then weigh by their overviews' weights, the sums start at the intercepts).
constexpr uint32_t SYL_TGEN_COEFFICIENTS_READ = 0x2;

// Flag word of the scoring context.
enum : uint32_t {
  SYL_SC_TARGET_STATS = 0x1,
  SYL_SC_GROUPING = 0x2,
  SYL_SC_TRAINING_ROW = 0x8,
  SYL_SC_INITIAL_VALUES = 0x10,
  SYL_SC_COEFFICIENTS = 0x20,
  SYL_SC_OOB_ONLY = 0x40,
  SYL_SC_TRAIN_THEN_OOB = 0x80,
  SYL_SC_OOB_PASS = 0x100,
};

struct KelFlatSet;

struct SylScoreContext {
  KelCapsuleHeader header;
  uint32_t flags;
  int32_t source;       // 0 other data, 1 or 2 the training data
  int32_t model_kind;
  KelForestSampler *sampler;
  int32_t leaf_capacity;
  int32_t *leaf_ids;
  double *leaf_weights;
  int32_t target_index;     // 0-based positions in the value vector (-1: none)
  int32_t frequency_index;
  int32_t tree_total;       // the model's trees
  int32_t event_index;      // INT32_MIN when none
  const double *prior_ratios;         // per class, or null
  const double *second_prior_ratios;  // per class, or null
  int32_t tree_count;                 // TREES=: count and 1-based numbers (0: every tree)
  const int32_t *tree_list;
  int64_t rows_read;
  int64_t training_rows;
  int32_t largest_prior_class;  // INT32_MIN without classes
  const double *priors;
  bool priors_given;            // the priors were given (a level of prior 0 has no training rows)
  double fallback_value;        // an interval target's prediction when no tree is used
  double intercept;             // the scalar intercept (interval or two classes)
  const double *intercepts;     // per class (more classes)
  // Per-class sums of the trees' posteriors, second and third posteriors, and the votes.
  double *sum1, *sum2, *sum3, *vote_sum;
  int32_t classes;
  SylGlmLeafModel *leaf_model;  // grouping models: the GLM over their leaves (slot -14), or null
  void *plr_model;              // model kind 10: the penalised-regression model of tree slot -18
  KelFlatSet *flat;             // the trees' descent tables while a pass scores, or null
  void *leaf_values;            // the leaves' predictions met while a pass scores, or null
  // The leaf of every tree that the tables route the row being scored to, found before the row is
  // scored (0: the table cannot route it), or null.
  const int32_t *row_leaves;
};

// The rows a block of a forest's or bagging model's scoring pass reads ahead at most (their leaves
// found beforehand, on several threads when there are; at most 2^20 rows x trees; 0 or less: every
// row's leaves found as it is scored), and the rows scored with leaves found so over the run.  For
// tests.
extern int64_t syl_score_ahead_rows;
extern int64_t syl_score_rows_found_ahead;

// Sets up a scoring context for the current model from the library's scoring context (-342 when
// the run has none): settings of the target, the coefficients read in, the leaf buffers.
int syl_score_alloc_and_init(KelContext *ctx, SylScoreContext *sc);
SylScoreContext *syl_score_get_s_ptr(void *p);
// Frees the arrays of a context and zeroes its capacities.
void syl_score_destruct(SylScoreContext *sc);
// Model kind 10: the penalised-regression model of the tree (-395 when it has none), and one
// observation scored with it into the library's scoring context.
int syl_score_plr_model(KelContext *ctx, void **model);
int syl_score_plr_do(KelContext *ctx, SylScoreContext *sc, KelScoreContext *s, const double *values);
// One observation of a forest or bagging model into the library's scoring context.
int syl_score_bag_do(KelContext *ctx, SylScoreContext *sc, KelScoreContext *s, const double *values);
// The grouping kinds' part of the set-up: the leaf model, which gives target statistics when fitted
// (a WOE-group model gets one made and prepared; one not prepared gives -320).
int syl_score_grouping_init(KelContext *ctx, SylScoreContext *sc);
// Numbers the leaves of every tree of a grouping model afresh (in walking order).
int syl_score_grouping_number(KelContext *ctx);
// One observation of a grouping forest: the group of every group score variable and, when asked
// for, the group dummies.
int syl_score_grouping_do(KelContext *ctx, SylScoreContext *sc, KelScoreContext *s, const double *values);
