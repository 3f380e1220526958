// The smoothing spline of a binned input: for an interval target, the per-bin target means of a
// node's target-by-input table are smoothed for five values of the smoothing parameter (1, 0.2,
// 0.04, 0.008, 0.0016) and written to an output table: a FREQUENCY row, an X row (the bins'
// midpoints) and one YHAT row per value, with one OBS column per bin.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct VekDataSet;
struct VekPutList;

struct KelSpline {
  void *table;
  const double *lower;      // per bin: lowest and highest input value
  const double *upper;
  int32_t n;                // bins
  double *means;            // per bin: weighted target sum / frequency
  double *frequencies;
  double variance;          // corrected sum of squares / weight over the bins with an input value
  int32_t band_size;        // 5 (n - 2)
  double *rhs;              // n - 2
  double *band;             // row i: columns i - 2 .. i + 2
  VekDataSet *output;
};

// Writes the spline table of an ended target-by-input table with an interval target to an output
// table open for writing.  Fewer than three bins: -388.
int KelSplnWrap(VekDataSet *output, void *table);

int kel_spln_init_struct(KelSpline *s, VekDataSet *output, void *table);
void kel_spln_destruct(KelSpline *s);
// Fills the right-hand side and the band matrix for lambda.
void kel_spln_compute_qty(KelSpline *s);
void kel_spln_compute_leftmtx(KelSpline *s, double lambda);
// Solves band * gamma = rhs in place without pivoting (gamma replaces rhs): 0, or 1 when a pivot
// is zero or not a number (the system cannot be solved so).
int kel_spln_sweep(int32_t rows, double *band, double *rhs);
// The fitted value of every bin for lambda: 0, or 1 when the fit cannot be made (a bin without
// frequency, or a singular system); the fitted values are then missing.
int kel_spln_compute_spline(KelSpline *s, double lambda, double *fitted);
