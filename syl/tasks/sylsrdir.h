// Rules built directly instead of by the category-merging search: the all-versus-missing rule, the
// median split of an ordered input for a two-class target, the quantile split of an ordered input
// into branches of nearly equal weight, and the rule of a node built without a data pass from the
// range of an interval input.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelNode;
struct KelRule;

// What the median and quantile splits read of a split search on a node sample sorted by its input:
// the rows with a known input come first, in ascending order of the input.
struct SylDirectSplitData {
  int32_t input;             // variable position
  int32_t input_level;       // 0 nominal, 1 ordinal, 2 interval
  int32_t missing_policy;
  int64_t known;             // rows with a known input
  const double *weights;
  const double *x;
  const double *y;
  double total;              // the sample's total weight; negative: not set
  const double *class_factors;  // per class, or null
  int32_t class_count;
  int32_t has_frequency;     // the run has a frequency variable
  int32_t median_threshold;  // least rows of each class for the median split
  int32_t max_branches;
  int32_t min_branch_size;
  int32_t tag_a, tag_b;      // rule tags, stored when not negative
  KelNode *node;
  void *data;                // the node sample (for the branch shares of the rule)
  KelContext *pool;          // the context whose training pool the worth borrows from
};

// The all-versus-missing rule on a reserved rule: ordered inputs cut at the missing value, nominal
// inputs put every level on branch 1; missing values take branch 2.
int syl_srch_all_vs_miss(int32_t input, int32_t input_level, int32_t nominal_levels, KelRule *rule);
// The median split: 0, 1 when a class has fewer rows than the threshold, or an error.
int syl_srch_median_of(KelContext *ctx, const SylDirectSplitData *d, KelRule *rule);
// The quantile split: 0, 1 when no cut could be placed, or an error.
int syl_srch_quantile_of(KelContext *ctx, const SylDirectSplitData *d, KelRule *rule);
// Two values count as equal when they differ by at most 8192 x 2^-53 of the first's magnitude.
bool syl_srch_equal(double a, double b);

// Provided by the split search: the branch shares and missing branch of a rule found on a table or
// sample.
int syl232(KelContext *ctx, KelRule *rule, void *data);
