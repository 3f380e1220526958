// The merge engine: one input's atoms of one node turned into its best splitting rule, by the
// direct two-way search, by exhaustive enumeration or by merging branches and reassigning atoms.
// The state of one search lives on kel400's stack; every table and array is the caller's.
#pragma once

#include <cstdint>

#include "kel/search/kelsearch.h"

struct KelRule;

enum : uint16_t {
  KEL_HIER_MONOTONE = 0x4,   // branch ratios must be monotone
  KEL_HIER_TDXY = 0x8,       // the atom table is a target-by-input table
  KEL_HIER_BINARY = 0x10,    // two branches from a target-by-input table: direct two-way search
};

struct KelMergeSearch {
  uint16_t flags;
  int32_t categoryCount;
  int32_t classCount;
  int32_t levelCount;
  int32_t inputPosition;
  int32_t inputKind;
  int32_t missingPolicy;
  int32_t rowWidth;
  int32_t atomCount;
  int32_t *assignment;
  double *atomTable;
  double *validationAtomTable;
  int32_t missingAtom;
  int32_t missingBranch;
  int32_t *categoryToAtom;
  int32_t categoryMapLength;
  double *lowerValues;
  double *upperValues;
  int32_t branchCount;
  int32_t maxBranches;
  double *branchTable;
  double *validationBranchTable;
  int32_t *smallFlags;
  int32_t ordered;
  int32_t maxPasses;
  int32_t adjustFlags;
  int32_t tagA, tagB;
  int32_t cutRounding, cutPrecision;
  int32_t leafStatus;
  double minBranchSize;
  double totalWeight;
  double smallWeight;
  double smallTolerance;
  void *workBlock;
  void *table, *validationTable;
  KelRule *rule;
  int32_t criterion;
  int32_t savedBranches;
  double savedValue;
  int32_t selectionMode;
  double lastMergeCost;
  double mergeThreshold;
  int32_t frozen;
  const double *classFactors;
  int32_t eventClass, mode;
  double modeValue;
  double *bestByBranches;
  const double *bonferroniByBranches;
};

int kel400(void *work_block, void *table, void *validation_table, KelRule *rule, int32_t criterion,
           int32_t input_position, int32_t tag_a, int32_t tag_b, int32_t max_branches, double min_branch_size,
           int32_t exhaustive, int32_t adjust_flags, int32_t cut_rounding, int32_t cut_precision,
           int32_t selection_mode, double merge_threshold, int32_t *small_flags, int32_t *assignment,
           double *branch_table, double *validation_branch_table, const double *class_factors, int32_t event_class,
           int32_t mode, double mode_value, double *best_by_branches, const double *bonferroni_by_branches);

// Steps shared by the searches (kelhier.cpp) and the direct two-way search (kelhbin.cpp).
int kel_hier_binary(KelMergeSearch *s);
// The two-branch worth from the left, right and total sums; an interval target's weighted sums and
// sums of squares may be taken around any common shift (the missing row's around the same one).
int kel_hier_worth_simple(int32_t classes, int32_t branches, const double *sums, double w0, double w1,
                          const double *missing_row, double missing_weight, int32_t criterion,
                          const uint8_t *allowed, int32_t *side, double *worth);
// The worth of the search's current branch table by its criterion's work block, as the merge search
// computes it (0 and the worth untouched when the criterion has no work-block worth or no block).
int kel_hier_worth_of(KelMergeSearch *s, int32_t branches, double *worth);
int kel_hier_rank_value(KelMergeSearch *s, int32_t branches, double worth, double *logworth, double *rank);
int kel_hier_worth_save(KelMergeSearch *s, double worth, double logworth, double rank);
void kel_hier_rebuild_branches(const KelMergeSearch *s, const double *atoms, double *branches, int32_t b);
// The host date-time (seconds) after which kel400 enumerates no partition exhaustively: a walk
// under way stops with the best partition found so far, and a later search merges branches
// instead.  0: no limit.  kel_hier_deadline_passed tells whether the limit stopped a search since
// it was set.  The limit and its flag belong to the calling thread.
void kel_hier_set_deadline(double deadline);
bool kel_hier_deadline_passed();
// Walks the exhaustive enumeration's assignments (written into s->assignment) in their order,
// calling visit with the branch count of each; a non-zero result of visit stops the walk.
int kel_hier_exhaustive_walk(KelMergeSearch *s, int (*visit)(KelMergeSearch *, int32_t, void *), void *arg);
double kel_hier_row_count(const KelMergeSearch *s, const double *row);
double kel_hier_row_weight(const KelMergeSearch *s, const double *row);
