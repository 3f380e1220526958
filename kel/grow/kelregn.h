// Interval-node statistics: for one node of a tree with an interval target, the weighted
// statistics of the training and validation observations that reach it.  Per decision the mean and
// spread of the decision value and the mean decision cost (the last decision is the target itself,
// the one before it the node model's prediction in a run with node models), the node's target
// range and its error bound.  Training moments are kept as sums of deviations from the first
// observation's values, so that targets far from zero lose no digits.
//
// One capsule per node of an interval tree (the node's target-statistics sub-capsule); its arrays
// lie inside it and are reached by their distance from its start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/grow/kelregt.h"

constexpr uint32_t KEL_REGN_TAG = 8367;

enum : uint16_t {
  KEL_REGN_MODEL_PART = 0x1,       // the node-model arrays are present
  KEL_REGN_MODEL_MODE = 0x2,       // accumulating in node-model mode
  KEL_REGN_TRAIN_MODEL = 0x4,      // training finished in node-model mode
  KEL_REGN_TRAIN_PLAIN = 0x8,      // training finished in plain mode
  KEL_REGN_VALID_MODEL = 0x10,     // validation finished in node-model mode
  KEL_REGN_VALID_PLAIN = 0x20,     // validation present in plain mode (restored nodes)
  KEL_REGN_TRAIN_BEGUN = 0x40,
  KEL_REGN_VALID_BEGUN = 0x80,
  KEL_REGN_USER_DECISIONS = 0x100,
  KEL_REGN_AVERAGING = 0x200,      // validation keeps one value per observation
};

// The arrays, one double per decision each, in memory order.
enum KelRegnArray : int {
  KEL_REGN_MEANS = 0,
  KEL_REGN_SPREADS,
  KEL_REGN_COSTS,
  KEL_REGN_MWEIGHTS,  // node-model part only
  KEL_REGN_VMEANS,    // the shift while training
  KEL_REGN_VSPREADS,  // the observation being added while training
  KEL_REGN_VCOSTS,
  KEL_REGN_CWEIGHTS,
  KEL_REGN_VMWEIGHTS,  // node-model part only
  KEL_REGN_ARRAYS
};

struct KelIntervalNodeStats {
  KelCapsuleHeader header;
  uint16_t flags;
  uint16_t pad;
  int32_t decisions;
  int32_t user_decisions;
  int32_t treatment_levels;
  double train_weight;
  double train_total;
  double train_rows;
  double train_bound;
  double target_max;
  double target_min;
  double valid_weight;
  double valid_total;
  double valid_bound;
  KelIntervalTarget *target;
  uint64_t pos[KEL_REGN_ARRAYS];
};
static_assert(sizeof(KelIntervalNodeStats) == 184);
static_assert(offsetof(KelIntervalNodeStats, train_weight) == 32);
static_assert(offsetof(KelIntervalNodeStats, target) == 104);

int kel330(KelIntervalTarget *it, int node_model, int64_t *bytes);
int kel334(KelIntervalNodeStats *s, KelIntervalTarget *it, int32_t treatment_levels, int node_model, int64_t bytes);

int kel341(KelIntervalNodeStats *s, int model);
int kel338(KelIntervalNodeStats *s, double weight, double target, double prediction, int32_t decision,
           const double *costs);
// Training rows of plain mode without costs, as kel338 adds them one by one (row i weighs
// weights[i], or weight without weights): 1, nothing added, in model mode, with user decisions or
// when a target is missing (kel338 tells which row).
int kel_regn_add_rows(KelIntervalNodeStats *s, int32_t n, const double *weights, double weight, const double *targets);
// Whether kel_regn_add_rows takes rows of s (whose targets are all there): plain mode without user
// decisions.
bool kel_regn_rows_plain(KelIntervalNodeStats *s);

// The sums kel_regn_add_rows holds at hand for the target's one decision value while it adds a run of
// rows of one positive weight: the means' and spreads' sums, the weight, the rows, the bounds and
// the shift the deviations are taken from.
struct KelRegnRun {
  double mean, spread, total, rows, high, low, first, last;
};
// A row of target y (not missing, not zero) of weight w > 0 added to a run as kel_regn_add_rows adds it
// to a node whose weight is above 0 (so it stays there) and whose bounds are numbers: the same
// operations in the same order.  A bound meets fmax or fmin there only when the row's target
// equals it; two equal numbers other than zeros are the same bits, and a target that is not a
// number leaves the bound as it is, so the bound takes the larger (smaller) of the two as the
// comparison picks it.  A target of zero (either sign, where the bound's sign is fmax's or fmin's
// to choose) goes by itself through kel_regn_add_rows.
inline void kel_regn_run_row(KelRegnRun &r, double y, double w) {
  const double dv = y - r.first;
  r.mean += w * dv;
  r.spread += w * dv * dv;
  r.high = y > r.high ? y : r.high;
  r.low = y < r.low ? y : r.low;
  r.total += w;
  r.rows += 1;
}
// The run's sums of s into *r (last: the target of the row added last): 0 when its next rows may go
// by kel_regn_run_row, 1 when the next row goes by itself through kel_regn_add_rows (the node weighs
// nothing yet or a bound is not a number), 2 when s's rows never go in runs (kel_regn_add_rows's
// rows of s, or its one decision value, are not the target's alone).
int kel_regn_run_begin(KelIntervalNodeStats *s, KelRegnRun *r);
// The run's sums stored in s; last: the target of the run's last row.
void kel_regn_run_end(KelIntervalNodeStats *s, const KelRegnRun &r, double last);
int kel342(KelIntervalNodeStats *s);
int kel348(KelIntervalNodeStats *s, int model);
int KelRegnValidBeginAve(KelIntervalNodeStats *s);
int kel345(KelIntervalNodeStats *s, double first_weight, double weight, const double *values, const double *costs);
int kel344(KelIntervalNodeStats *s, double weight, double target, double prediction, int32_t decision,
           const double *costs);
int kel350(KelIntervalNodeStats *s);

int kel332(KelIntervalNodeStats *s, int *present);
int kel333(KelIntervalNodeStats *s, double *train_weight, double *train_total, double *train_rows,
           double *valid_weight, double *valid_total);
int kel339(KelIntervalNodeStats *s, double *total, double *mean, double *variance, double *bound);
int kel340(KelIntervalNodeStats *s, double *total, double *prediction, double *second_moment, double *bound);
int kel346(KelIntervalNodeStats *s, double *total, double *mean, double *mean_square, double *bound);
int kel347(KelIntervalNodeStats *s, double *total, double *mean, double *mean_square, double *bound);
int kel343(KelIntervalNodeStats *s, int32_t *decisions, double **means, double **spreads, double **costs,
           double **model_weights);
int kel349(KelIntervalNodeStats *s, int32_t *decisions, double **means, double **spreads, double **costs,
           double **model_weights);
int kel33a(KelIntervalNodeStats *s, double *target_max, double *target_min);
int kel33b(KelIntervalNodeStats *s, double target_max, double target_min);
int kel336(KelIntervalNodeStats *s, double train_weight, double train_total, double train_rows, double train_bound);
int kel337(KelIntervalNodeStats *s, double valid_weight, double valid_total, double valid_bound);
int kel335(KelIntervalNodeStats *s, int model);

KelIntervalNodeStats *kel_regn_get_ptr(const void *statistics);
