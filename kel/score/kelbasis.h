// Trees as basis functions (module kelbasis): for every row of a table, the value of each basis
// (each tree's prediction, or each boosting iteration's contribution with the initial value as
// basis 0) beside the target, for a linear model fitted outside; and the coefficients of such a
// fit read back into the model, which from then on weights its trees by them.
#pragma once

#include <cstdint>

#include "dsup/vekds.h"
#include "kel/kel.h"

struct KelBoostModel;
struct KelTgen;
struct KelValueBuffer;

struct KelBasisOutput {
  KelBoostModel *boost;     // the boosting structure (kind 1)
  int32_t model_kind;       // 0, 1, 3 or 8
  int32_t first_basis;      // 0
  int32_t last_basis;       // plants; boxes of a boosted model; leaf groups of kind 3
  int32_t classes;          // target classes, 0 for an interval target
  int32_t class_rows;       // the class count when it is 3 or more, else 0
  int32_t identifier;       // value position (1-based) of the identifier, -1 none
  int32_t target;           // value position (1-based) of the target
  int32_t event;            // class index of the event
  VekDataSet *output;
  VekPutList *put_list;
  double identifier_value, target_value, class_number;
  double *basis_values;     // last_basis + 1 values
  int32_t leaf_capacity;    // largest leaf count over the trees (kinds 0, 8)
  int32_t *leaf_ids;
  double *leaf_weights;
  double *class_basis;      // classes x bases, filled on a row's first class (kinds 0, 8)
};

// The state for the model of the context; with output, the positions, the basis values and the
// scoring blocks.  -316 for a model kind without bases.
int kel_basis_init_struct(KelContext *ctx, KelBasisOutput *b, KelTgen *g, int output);
// Gives back what kel_basis_init_struct took.
void kel_basis_free(KelBasisOutput *b);
// The output's variables: [identifier], [K], the target, _BASIS<first> .. _BASIS<last>.
int kel_basis_out_xvputd(KelContext *ctx, KelBasisOutput *b);
// The rows of one observation (one per class with class rows).
int kel_basis_out_obs(KelContext *ctx, KelBasisOutput *b, const double *values);
// The basis values of a forest or bagged model for one class row.
int kel_basis_out_obs_bag(KelContext *ctx, KelBasisOutput *b, const double *values, int32_t class_row);
// Writes the basis rows of every row of input (read through its variable map and value buffer).
int KelBasisOut(KelContext *ctx, VekDataSet *input, VekGetList *variable_map, VekDataSet *output,
                KelValueBuffer *buffer);
// Reads COEFFICIENT, BASIS (optional) and K (three classes or more) from the table into the model.
int KelBasisInCoeff(KelContext *ctx, VekDataSet *table);
