// The decision data of a target: the decisions with their consequences for every class level (or
// every listed value of an interval target), the costs, the priors, and the per-observation inputs
// and outputs of an evaluation.  One zero-filled block owned by its caller (the tree library keeps
// it in the run context); every array it points to is carved from the block's own pool.
#pragma once

#include <cstdint>

#include "dsup/vekhost.h"

// A name or label of a generated or decision variable.
struct DecisionNameEntry {
  uint16_t allocated;
  uint16_t length;
  uint32_t pad;
  char *text;
};
static_assert(sizeof(DecisionNameEntry) == 16);

struct DecisionFormat {
  int32_t name_length;
  char name[32];
  int32_t width;
  int32_t decimals;
  uint8_t type;  // 1 numeric, 2 character
};

struct DecisionMatrix {
  double conseq;
  char *actual_text;
  int32_t actual_level;
  int16_t actual_present;
  double *actual_value;
  double *interval_conseq;
  uint16_t label_cap;
  uint16_t chosen_label_len;
  char *chosen_label;
  int64_t best_decision;
  double best_conseq;
  int32_t check;
  int32_t actual_found;
  // The cost list: how each decision's cost is given (a constant, or a variable of the scored
  // data).  Null when costs are not in force.
  void *cost_spec;
  int32_t cost_missing;
  double *cost;
  int16_t usecost;
  double tol;
  double *matrix;  // rows (levels or knots) x ndec, row-major
  void **decvar_attr;
  DecisionNameEntry *decvar_name;
  int32_t label_width;
  char *labels;  // ndec x label_width, blank-padded
  int32_t *decvar_num;
  double chosen_expval;
  double *expval;
  double chosen_cost;
  int16_t nocost;
  int16_t has_label;
  int32_t maximize;
  VekPool *pool;
  int32_t ndec;
  int32_t ncost;
  int64_t nknot;
  int32_t npostvar;
  int32_t npredvar;
  int32_t *priorvar;
  double *prior;
  int32_t nlevel;
  int32_t *oldpriorvar;
  double *oldprior;
  int64_t decision;
  double *post;
  int32_t post_missing;
  int32_t n_negative;
  int32_t n_positive;
  int32_t n_above_one;
  double *pred;
  double *knot;
  int32_t pred_missing;
  double eps;
  VekDataSet *decdata;
  int16_t revenue;
  double roi;
  int32_t fmt_width;
  DecisionFormat target_format;
  int32_t level_width;
  int32_t *targetvar;
  int32_t targetvar1;
  char *levels;  // nlevel x level_width
  char *level_values;
  DecisionNameEntry target_name;
  double *class_conseq;
  char warn[4];
  double *values;
  char *target_text;
  DecisionNameEntry code_target;
  DecisionNameEntry code_name[6];
  DecisionNameEntry code_label[6];
  DecisionNameEntry *code_pred;
  DecisionNameEntry *code_post;
  int16_t once[10];
  DecisionNameEntry code_norm;
  DecisionNameEntry code_into;
  DecisionNameEntry code_norm_label;
  DecisionNameEntry code_into_label;
  char *most_probable_text;
  int64_t most_probable;
  int32_t into_len;
};
static_assert(sizeof(DecisionMatrix) <= 4096, "the run context gives the decision block 4096 bytes");

// Allocation of the arrays from the counts the caller set (data from elsewhere than a decision data
// set): 0, 4 nothing to allocate, or a host status (1016 out of memory).
int zdecalo(DecisionMatrix *matrix);
// Deletes the matrix's pool (its arrays); the block stays.  A null matrix is ignored.
DecisionMatrix *zdecfre(DecisionMatrix *matrix);
// Evaluation of the matrix for one observation (inputs: `decision`, -1 to choose; `post` or `pred`;
// `cost`; `actual_present` with `actual_level`/`actual_text` or `actual_value`): the expected
// consequences, the chosen decision and, with the actual target, its consequence, the best one,
// the cost and the return on investment.  Status 0; 4 the observation could not be fully
// evaluated; 108 the posteriors were unusable; 2000 neither posteriors nor a prediction;
// 1012 a fixed decision the matrix does not have.  Problems are also told by `warn`.
int zdeccal(DecisionMatrix *matrix);
// The choice rule of the evaluation: the first of n values, moving to a later one only when it is
// better by more than the tolerance (larger when maximize is nonzero, else smaller).  0 when n is
// not positive (outputs untouched), else 1.
int zdecfuz(const double *values, int64_t n, int maximize, double tolerance, double *best_value, int64_t *best_index);
