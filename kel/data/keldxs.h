// Cross tables: for one input of one node, the target's distribution over the input.  The block
// first holds raw rows (input, count, weight and target columns); kel202 regroups it in place into
// atoms, one row of cells per atom (class target: rows, weight per class; interval target: rows,
// weight, sum of w y, sum of w y^2), with the level-to-atom map or the atoms' value bounds and the
// totals.  An accumulation copy takes the atoms of a filled table and adds further rows to them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

constexpr uint32_t KEL_CROSS_TABLE_TAG = 7469;
constexpr int64_t KEL_CROSS_HEADER_BYTES = 224;

enum : int32_t {
  KEL_DXS_ATOMS = 0x1,       // atom layout present
  KEL_DXS_ONE_ATOM = 0x2,    // a single atom: the input cannot split
  KEL_DXS_COPY = 0x4,        // accumulation copy
  KEL_DXS_FIXED = 0x8,       // atom layout made at once (kel210)
  KEL_DXS_DECLARED = 0x10,   // atom count declared (kel213)
  KEL_DXS_ARRANGED = 0x20,   // raw rows of an ordered input put as atom forming orders them
  KEL_DXS_FIRST_TOTALS = 0x40,  // the totals' first pass over the raw rows taken (kel_dxs_put_first_totals)
};

struct KelCrossTable {
  KelCapsuleHeader header;
  int32_t kind;            // 0 levels x classes, 1 interval x classes, 2 levels x interval, 3 interval x interval
  int32_t input_kind;      // 0 nominal, 1 ordinal, 2 interval
  int32_t flags;
  int32_t pad0;
  int64_t row_capacity;
  int64_t rows;
  int64_t missing_rows;
  int32_t atom_capacity;
  int32_t atom_count;
  int32_t missing_atom;
  int32_t level_dimension;
  int32_t class_dimension;
  int32_t input_levels;
  int32_t target_classes;
  int32_t distinct_inputs;
  int32_t distinct_targets;
  int32_t row_width;
  int64_t data_capacity;   // doubles after the header
  double row_total;
  double weight_total;
  double target_mean;
  double target_squares;
  double reference_mean;   // copy of an interval-target table: the source's mean
  double running_squares;  // and the sum of w (y - reference mean)^2 of the rows added
  int64_t off_x, off_y, off_count, off_weight, off_lower, off_upper, off_atoms, off_map;
  int64_t pad1;
};
static_assert(offsetof(KelCrossTable, row_capacity) == 32 && offsetof(KelCrossTable, data_capacity) == 96);
static_assert(offsetof(KelCrossTable, off_x) == 152 && sizeof(KelCrossTable) == KEL_CROSS_HEADER_BYTES);

// Interval-target rows (weight w, weighted sum s, weighted sum of squares q) summed around a shift h:
// the row adds w (m - h) and its own corrected sum q - s m plus w (m - h)^2, m = s / w.  Sums of
// squares taken raw lose every digit of the spread of a target far from 0 (a mean of 1e8, a spread
// of a few units); so taken, only the rounding of each row's own sums remains.
inline void kel_dxs_centred(double w, double s, double q, double h, double *sum, double *squares) {
  if (!(w > 0)) {  // nothing weighs: nothing to centre
    *sum = s;
    *squares = q;
    return;
  }
  const double m = s / w, d = m - h, own = q - s * m;
  *sum = w * d;
  *squares = (own > 0 ? own : 0) + w * d * d;
}

// Weight, mean and corrected sum of squares of interval-target rows, centred on the first row's mean.
struct KelCentredTotals {
  double weight = 0, sum = 0, squares = 0, shift = 0;
  bool started = false;
  void add(double w, double s, double q) {
    if (!started && w > 0) {
      shift = s / w;
      started = true;
    }
    double ds = 0, dq = 0;
    kel_dxs_centred(w, s, q, shift, &ds, &dq);
    weight += w;
    sum += ds;
    squares += dq;
  }
  double mean() const { return shift + sum / weight; }
  double corrected() const { return squares - sum * sum / weight; }
};

// Sizes.
int kel201(int64_t rows, int32_t atom_capacity, int32_t levels, int32_t classes, int64_t *bytes);
int kel217(int32_t atoms, int32_t unused, int32_t classes, int64_t *bytes);
int kel212(KelCrossTable *t, int64_t *long_length, int64_t *double_length);
int kel211(KelContext *ctx, int64_t *bytes);
// Creation and setters.
int kel209(void *block, int64_t row_capacity, int32_t atom_capacity, int32_t input_kind, int32_t levels,
           int32_t classes, int64_t bytes);
// kel209 without setting the count and weight columns: for a caller that writes every row it uses
// and sets the others.
int kel_dxs_init_rows_unset(void *block, int64_t row_capacity, int32_t atom_capacity, int32_t input_kind,
                            int32_t levels, int32_t classes, int64_t bytes);
int kel210(void *block, int32_t atom_capacity, int32_t input_kind, int32_t levels, int32_t classes, int64_t bytes);
int kel214(KelCrossTable *t, int64_t rows, int32_t distinct_inputs, int32_t distinct_targets);
int kel215(KelCrossTable *t, int64_t missing_rows);
// Marks the raw rows of an ordered input as put in the order atom forming gives them (the rows whose
// input is flagged missing last, the others sorted with ties in the order they came): it takes them
// as they are instead of checking that order.
int kel_dxs_mark_arranged(KelCrossTable *t);
// For raw rows whose every count is its row's weight, of an input with levels or marked arranged:
// the count column becomes the weight column (the count's own column is left unwritten by the
// caller, who writes the weights only).  Atom forming sorts a nominal input's count and weight as
// one column, moves neither column of arranged rows, and the regrouping reads the weights alone, so
// every entry read is the one a count column of its own would hold.  -316 for an ordered input's
// rows not marked arranged (atom forming would move the column twice), or rows regrouped.
int kel_dxs_count_is_weight(KelCrossTable *t);
int kel213(KelCrossTable *t, int32_t atoms, int32_t missing_atom);
// The first pass of the table's totals, taken by a caller that reads the raw rows in order anyway
// (atom forming): over every row i in order, weight += w[i] and, for an interval target,
// centred += w[i] (y[i] - kel_dxs_totals_centre(rows, y)), from +0.  kel202 then takes its totals
// from them without that pass.  Handing out the rows again (kel204) or a new row count forgets them.
int kel_dxs_put_first_totals(KelCrossTable *t, double weight, double centred);
inline double kel_dxs_totals_centre(int64_t rows, const double *y) {
  return rows > 0 ? (y[0] + y[rows - 1]) / 2 : 0.0;
}
int kel219(KelCrossTable *source, void *block, int64_t bytes);
// Accessors.
int kel203(KelCrossTable *t, int32_t *atoms, int32_t *width, int32_t *levels, int32_t *classes, int32_t **map,
           double **lower, double **upper, double **cells);
int kel204(KelCrossTable *t, int64_t *capacity, double **x, double **y, double **count, double **weight);
int kel205(KelCrossTable *t, int64_t *rows, int64_t *missing_rows, int32_t *levels, int32_t *classes,
           int32_t *distinct_inputs, int32_t *distinct_targets);
int kel206(KelCrossTable *t, int32_t *missing_atom);
int kel207(KelCrossTable *t, double *row_total, double *weight_total, double *mean, double *squares,
           double *interval_squares);
int kel208(KelCrossTable *t, int32_t *kind, int32_t *input_kind);
KelCrossTable *kel_dxs_get_ptr(void *block);
// Filling and accumulating.
int kel202(KelCrossTable *t, int32_t k, int64_t long_length, int64_t *longs, int64_t double_length, double *doubles);
int kel216(KelCrossTable *source, KelCrossTable *copy, int64_t m, const double *x, const double *y,
           const double *count, const double *weight);
int kel218(KelCrossTable *copy);
