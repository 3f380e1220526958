// Leaf groups (module kelrmix): the leaves of a plant partitioned into groups (a group closes
// with the last branch of one of a node's rules), one output per group for an observation, and the
// model's score as the initial value plus the coefficient-weighted sum of the group outputs.
//
// The state lives in the tree-generation block: leaf_group_count_a the group count G,
// leaf_group_count_b the output count C, leaf_group_ptr_a the coefficients, node groups and class
// cache, leaf_group_count_c the leaf count L, leaf_group_ptr_b the leaf, weight and key scratch.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelScoreContext;

int KelRmixPostTrain(KelContext *ctx);
int KelRmixOutAlloc(KelContext *ctx, int32_t classes);
int KelRmixOutObs(KelContext *ctx, const double *values, int32_t classes, int32_t class_of_interest, void *unused,
                  double *outputs, double *total);
int KelRmixOutDestruct(KelContext *ctx);

// Scoring services: the descent of an observation to the leaves it reaches with their weights,
// the predictions from exactly those leaves, and a value of the score context (kind 15 the class
// probabilities, kind 16 the predicted value; elements from 1).
int kel878(KelContext *ctx, const double *values, int32_t zero, void *none, int32_t capacity, int32_t *leaves,
           double *weights, int32_t *count);
int kel863(KelContext *ctx, const double *values, int32_t count, const int32_t *leaves, const double *weights);
int kel873(KelScoreContext *score, int32_t kind, int32_t element, double *value);
