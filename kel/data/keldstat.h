// Node statistic accumulators: one pass over the current node's rows that fills a statistics
// vector (class sums, moments of an interval target's decision values, or the plot grids of a
// node).  Each family has its initialise, accumulate and finish steps over the vector.
#pragma once

#include <cstdint>

#include "kel/data/keldata.h"

struct KelRule;
struct KelIntervalTarget;

enum : int32_t {
  KEL_STAT_BOX = 0,
  KEL_STAT_CLASS = 1,
  KEL_STAT_DENS = 2,
  KEL_STAT_EY1X = 3,
  KEL_STAT_HIST = 4,
  KEL_STAT_ANOVA = 5,
  KEL_STAT_CLASS_UNWEIGHTED = 6,
};
constexpr int KEL_BOX_POINTS = 15;
constexpr int KEL_GRID_POINTS = 128;

int kel322(KelTrainingDataSet *ds, int32_t kind, void *object, const KelRule *rule, int32_t input);

// The rows of one chunk: target values, weights (null: 1), input values and branches (may be null).
struct KelStatChunk {
  int64_t rows;
  const double *y;
  const double *w;
  const double *x;
  const int32_t *branch;
};

// Adds contribution c of value v to a grid of `points` points from lowest with step s: the two
// neighbouring points share it linearly; a value outside the grid adds nothing.
void kel_dget_stat_bin(double *grid, int points, double lowest, double highest, double step, double v, double c);

int kel_dget_stat_class_init(double *vec, int64_t n);
int kel_dget_stat_class_accum(double *vec, int64_t n, const KelStatChunk &ch);
int kel_dget_stat_class_finish(double *vec, int64_t n, double f);
int kel_dget_stat_hist_init(double *vec, int64_t n);
int kel_dget_stat_hist_accum(double *vec, int64_t n, int32_t classes, const KelStatChunk &ch);
int kel_dget_stat_hist_finish(double *vec, int64_t n, double f);
int kel_dget_stat_box_init(double *vec, int64_t n, int32_t levels, double lowest, double highest);
int kel_dget_stat_box_accum(double *vec, int64_t n, const KelStatChunk &ch);
int kel_dget_stat_box_finish(double *vec, int64_t n, double f);
int kel_dget_stat_dens_init(double *vec, int64_t n, int32_t groups, double lowest, double highest);
int kel_dget_stat_dens_accum(double *vec, int64_t n, int32_t classes, const KelStatChunk &ch);
int kel_dget_stat_dens_finish(double *vec, int64_t n, double f);
int kel_dget_stat_ey1x_init(double *vec, int64_t n, double y_lowest, double y_highest, double x_lowest,
                            double x_highest);
int kel_dget_stat_ey1x_accum(double *vec, int64_t n, const KelStatChunk &ch);
int kel_dget_stat_ey1x_finish(double *vec, int64_t n, double f);
// Interval statistics: D value slots in a vector of L = 4D + 4 doubles.
int kel_dget_stat_anova_init(double *vec, int32_t d, int32_t l);
int kel_dget_stat_anova_accum(KelIntervalTarget *it, double *vec, int32_t d, int32_t l, const KelStatChunk &ch);
int kel_dget_stat_anova_finish(double *vec, int32_t d, int32_t l, double f);
