// Node statistics: a node's training figures from the rows that reach it (or from its node
// model's predictions), the class priors settled at the root of the first plant, the creation of
// a child with its statistics, and two small services that attach a new rule to a node and remove
// a node's rules.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelNode;
struct KelRule;
struct KelVariableSet;
struct DecisionMatrix;

// Smallest class weight taken as present (2^-26.5).
constexpr double KEL_MNOD_PRESENT = 1.0536712127723509e-08;

int kel567(KelContext *ctx, int32_t id, KelNode *node);
int kel568(KelContext *ctx, int32_t id, KelNode *node, void *model);
int kel569(KelContext *ctx, int32_t child, int32_t parent, int32_t branches, int32_t branch, KelNode **out);
int kel565(KelTree *tree, int32_t id, int32_t branches, int32_t kind, int32_t shape, int32_t categories,
           int32_t sub_kind, KelRule **rule);
int kel566(KelTree *tree, int32_t id, int32_t which);
// The variables a node model reads, in the order kel568 reads them: the model's inputs, then the
// target, frequency and weight (-1 when absent), then the decision variables.
int kel_mnod_compute_modl_var(int regression, void *model, KelVariableSet *set, KelTgen *g, int32_t *inputs,
                              int32_t capacity, int32_t *list);

// Node-model services that kel568 drives (the node-model subsystem's own entries).
#include "kel/grow/kelwbay.h"  // kel264, kel267
#include "kel/grow/kelwreg.h"  // kel135, kel139
// The decision library on one row of a node model: puts the row's predicted value or class
// probabilities into the run's decision block (whose per-decision values the caller has set), with
// the row's actual class (its level index in the block; -1 for an interval target), lets the
// decision library choose the best decision and reports it with the two values the hit test
// compares: the chosen decision's value for the actual class and the best value any decision has
// for it.  0 when the row was evaluated, and when only a missing decision value of the row kept it
// from being judged (the row then has no decision and missing values); otherwise the decision
// library's status, or -1 when the block cannot take the row.
int kel_mnod_zdeccal(DecisionMatrix *matrix, int32_t classes, const double *prediction, int32_t actual,
                     int32_t *chosen, double *a, double *b);
