// The decision data of a target: the decisions with their consequences for every class level (or
// every listed value of an interval target), the costs, the priors, and the per-observation inputs
// and outputs of an evaluation.  One zero-filled block owned by its caller (the tree library keeps
// it in the run context); every array it points to is carved from the block's own pool.
#pragma once

#include <cstdint>

#include "dsup/vekhost.h"

struct VekStmtRecord;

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
  // data); layout below.  Null when costs are not in force.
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

// The cost list, one block: the decision count (int32); one flag byte per decision, 1 when its cost
// is a variable of the scored data; per such decision, in decision order and packed, a 16-bit name
// length and the name in 32 blank-padded bytes; per other decision, in decision order, its constant
// cost (a double, unaligned).
constexpr int32_t kDecisionCostNameBytes = 2 + 32;
inline int32_t zdec_cost_count(const void *list) {
  int32_t n = 0;
  __builtin_memcpy(&n, list, 4);
  return n;
}
inline const unsigned char *zdec_cost_flags(const void *list) { return static_cast<const unsigned char *>(list) + 4; }
int32_t zdec_cost_variables(const void *list);
// The name of the j-th variable entry (0-based) and its length.
const char *zdec_cost_name(const void *list, int32_t j, int32_t *length);
// The k-th constant (0-based, in decision order among the constant entries).
double zdec_cost_constant(const void *list, int32_t k);

// The tolerance for comparing target values with the knots of an interval matrix: eps times the
// largest absolute knot (the knots ascend, so one of the two ends).  The consequences have a
// tolerance of their own (`tol`); knots are values of the target, not consequences.
inline double zdec_knot_tol(const DecisionMatrix *m) {
  if (m->nknot <= 0 || m->knot == nullptr) return m->eps;
  const double a = m->knot[0] < 0 ? -m->knot[0] : m->knot[0];
  const double b = m->knot[m->nknot - 1] < 0 ? -m->knot[m->nknot - 1] : m->knot[m->nknot - 1];
  return m->eps * (a > b ? a : b);
}

// The DECISION statement's record into the matrix: the decision table, the decision, prior and
// old-prior variables and the cost list (carved from pool).  flags bit 0 permits a prior variable,
// bit 1 an old-prior variable.  0, 2000 (a statement error, its message printed) or 1012.
int zdecpar(DecisionMatrix *matrix, int32_t flags, VekStmtRecord *statement, VekPool *pool);
// Reads the decision table into the matrix and checks it.  0 when usable; otherwise a host status:
// 108 a defect in the data, 1008 unusable (clashing labels, an unknown type), 1012 an error, 1016
// out of memory, 9999 the table delivered more rows than it announced.
int zdecrea(DecisionMatrix *matrix);
// Writes the decision part of a model's score code through the code writer: 0 (also when there
// is nothing to write), 1008 an interval matrix with fewer than 2 knots or without the name of
// its predicted value, 1020 a helper failed.
struct CodeWriter;
int zdeccod(DecisionMatrix *matrix, CodeWriter *writer, int32_t unused);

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
