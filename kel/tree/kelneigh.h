// Services of neighbouring subsystems that the run context, the tree store and the planting call.
#pragma once

#include <cstdint>

#include "kel/kel.h"
#include "kel/rules/kelrule.h"

struct KelEditOperationStack;
struct KelNode;
struct KelNgen;

// Node library: creates one node under an id (parent 0: a root) and registers it.
int kel530(KelContext *ctx, int32_t id, int32_t parent, int32_t plant, int32_t parent_branches, int32_t branch,
           KelNode **out);
// Class-target descriptor: marks its per-class statistics unset.
int kel474(void *descriptor);
// Edit-operation stack: drops every record (no tree: no subtree is touched).
int kel060(KelEditOperationStack *stack, KelTree *tree);
// Model variable map (slot -12): entry key (from 1) of its integer and byte arrays.
int kelv05(void *map, int32_t key, int32_t *value, uint8_t *flag);
// Name-server image of generated variable names: releases it and the position list.
int kel86f(KelContext *ctx);

// Node library: deletes the nodes of every plant from the given one on.
int kel521(KelContext *ctx, int32_t first_plant);

// Subtree sequence of a plant (tag 2892) and its cladogram builder (tag 24065).
struct KelSubtreeSequence;
struct KelSubtreeSequenceBuilder;
int kel587(KelSubtreeSequence *seq, int32_t *count, int32_t *validation, int32_t *measure, int32_t *option_a,
           int32_t *option_b, double *proportion, int32_t *proportion_option);
int kel588(KelSubtreeSequence *seq, int32_t *count, int32_t **leaves, double **train_values, double **train_assess,
           double **valid_values, double **valid_assess, KelSubtreeSequenceBuilder **builder);
int kel590(KelSubtreeSequence *seq, int32_t leaves, int32_t *index);
int kel58c(KelSubtreeSequence *seq, int32_t index, double value, KelSubtreeSequence *other, double *value_out,
           int32_t *index_out);
int kel882(KelSubtreeSequenceBuilder *builder, int32_t from, int32_t to, int32_t *step);
int kel883(KelSubtreeSequenceBuilder *builder, int32_t *step);
int kel884(KelSubtreeSequenceBuilder *builder);
int kel885(KelSubtreeSequenceBuilder *builder, int32_t leaves, int32_t *count, int32_t *ids);

// Gradient boosting structure of slot -15.
struct KelBoostModel;
int KelGbmAlloc(KelContext *ctx, KelBoostModel **model);
int KelGbmGetInfo(KelBoostModel *model, int32_t *classes, double *huber_alpha, int32_t *iterations);
int KelGbmSeqGetBest(KelContext *ctx, int32_t measure, int32_t prefer_validation, int32_t *iteration);
int KelGbmUnAlloc(KelContext *ctx, KelBoostModel *model);

// Routing helpers of scoring (value tallies) and of the genotype buffer.
struct KelInputValueTally;
int KelImp0Rule2Branches(KelInputValueTally *tally, KelRule *rule, KelContext *ctx, int32_t node_id, int32_t plant,
                         int32_t branch_count, double *shares, int32_t *out);
int KelGbufGetObsPtrForGene(KelContext *ctx, int32_t input, int32_t *count, double **values, double **weights);

// Working blocks of a run created on demand by the context: each owner's sizer and initialiser.
struct KelFitStatAccumulator;
struct KelTrainingDataSet;
struct KelVariableSet;
int kel841(KelContext *ctx, int64_t *bytes);  // node-statistics list record
int kel847(KelContext *ctx, void *block);
int kel862(KelContext *ctx, int64_t *bytes);  // score context
int kel874(KelContext *ctx, void *block);
int kel926(int64_t *bytes);  // saved-model writer
int kel941(void *block, int64_t bytes, VekDataSet *table, int32_t second);
int kel820(KelContext *ctx, int64_t *bytes);  // fit-statistic accumulator
int kel828(void *block, int64_t bytes, KelContext *ctx);
int kel838(KelFitStatAccumulator *accumulator);
int KelFitClearGroup(KelFitStatAccumulator *accumulator);
// The number of variables the loaded metadata catalog describes, and its observation count.
int kel782(KelCatalogHandle *handle, int32_t *variables, double *observations);
int kel381(int32_t iterations, int64_t *bytes);  // boosting iteration store
int kel382(void *block, int64_t bytes, int32_t iterations);
int kel790(KelVariableSet *set, int64_t *bytes);  // variable importance
int kel794(void *block, KelVariableSet *set, int64_t bytes, int32_t class_target);
int kel001(KelTrainingDataSet *store);  // resets the training data store

// Growing: a two-branch splitting rule of the given shape created on a node as a sub-capsule; the
// leaves re-evaluated through the data budget; the target and decision characteristics; the
// target classes and priors for a number of target levels.

int kel565(KelTree *tree, int32_t id, int32_t branches, int32_t kind, int32_t shape, int32_t categories,
           int32_t sub_kind, KelRule **rule);
int kel088(KelContext *ctx);
int kel757(KelContext *ctx, int32_t *position);
int kel748(KelContext *ctx, int32_t decisions, int32_t levels);
// The metadata-catalog handle (the variables' catalog module).
int kel778(int64_t *bytes);
int kel787(KelCatalogHandle *handle, int64_t bytes, int32_t mode, const char *library, const char *member);
int kel779(KelCatalogHandle *handle);

// Decision library: parses a DECISION statement into the matrix (0, or a host status after its
// message) and reads the decision table into it (0, or a non-zero code).
struct DecisionMatrix;
struct VekStmtRecord;
int zdecpar(DecisionMatrix *matrix, int32_t class_target, VekStmtRecord *record, VekPool *pool);
int zdecrea(DecisionMatrix *matrix);
