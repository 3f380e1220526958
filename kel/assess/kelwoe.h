// Weights of evidence, information value and Gini coefficient of a rule's branches for a binary
// target, from a table of class counts by branch.
#pragma once

#include <cstdint>

struct KelRule;

// counts: 2 x n, the class-0 counts of branches 1..n, then the class-1 counts; factors (null:
// none) multiply each count by its class's factor.  `adjustment` is added to both counts of a
// branch where either is at most 2^-53.  Every output may be null; `woe` holds n values; `rule`
// (may be null) gives the branch weights of the average when it stores branch proportions;
// `work` holds 2 x n doubles (needed for the Gini coefficient).  0, or the code of a failed step.
int kel08a(void *unused, int32_t event, const double *factors, int32_t n, const double *counts, double adjustment,
           double *iv, double *gini, double *woe, const KelRule *rule, double *average, double *work);
