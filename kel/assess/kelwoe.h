// Weights of evidence, information value and Gini coefficient of a rule's branches for a binary
// target, from a table of class counts by branch.
#pragma once

#include <cstdint>

struct KelRule;
struct KelContext;

// counts: 2 x n, the class-0 counts of branches 1..n, then the class-1 counts; factors (null:
// none) multiply each count by its class's factor.  `adjustment` is added to both counts of a
// branch where either is at most 2^-53.  Every output may be null; `woe` holds n values; `rule`
// (may be null) gives the branch weights of the average when it stores branch proportions;
// `work` holds 2 x n doubles (needed for the Gini coefficient).  0, or the code of a failed step.
int kel08a(void *unused, int32_t event, const double *factors, int32_t n, const double *counts, double adjustment,
           double *iv, double *gini, double *woe, const KelRule *rule, double *average, double *work);
// The same statistics of the rule of node `id` of a plant (a leaf counts as one branch), from its
// branches' class counts: training counts for kind 0, else validation counts; with `factors` the
// counts are weighted by the class target's prior factors (validation prior factors for
// validation counts).  `branches` gets the branch count n; `counts` (2 x n) the counts used,
// `woe` n values.  Every output may be null; with only counts asked for, nothing else is computed.
// 0; 1 when a statistic is asked for and the target has no event class; or a code.
int kel08b(KelContext *ctx, int32_t plant, int32_t id, int32_t kind, int32_t factors, void *unused, double *counts,
           int32_t *branches, double *iv, double *gini, double *woe, double *average);
