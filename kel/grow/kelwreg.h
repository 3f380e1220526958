// The node regression model: a least-squares fit of an interval target (with intercept) or a
// generalized-logit fit of a class target (no intercept, the last category with weight as reference)
// over the observations of one node.  One relocatable capsule; its arrays follow the header and are
// reached by offsets.  The training work area is a separate block of doubles that the caller supplies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

struct KelMemr;
struct KelNode;

constexpr uint32_t KEL_WREG_TAG = 13542;

enum : uint16_t {
  KEL_WREG_READY = 0x1,
  KEL_WREG_ACCUMULATING = 0x2,
  KEL_WREG_FITTED = 0x4,
  KEL_WREG_NO_MISSING_COLUMNS = 0x20,  // one column per input: a missing value refuses the observation
};

// Input kind of an interval input; every other kind is categorical.
constexpr int32_t KEL_WREG_INTERVAL = 2;

struct KelNodeRegressionModel {
  KelCapsuleHeader header;
  uint16_t flags;
  int32_t type;        // 2 generalized logit, 5 least squares
  int32_t inputs;      // n
  int32_t categories;  // K (0 for an interval target)
  int32_t cells;       // K, or 1 when K is 0
  int32_t positive;    // categories with weight in the last logistic fit; unset before
  int32_t columns;     // p, design columns of the inputs
  int32_t parameters;  // U: p + 1 (least squares), p (K - 1) (logit)
  int32_t rows;
  int32_t capacity;  // logit rows the work area holds; unset (-2147483647) for least squares
  double total_weight;
  double ase;
  int64_t work_length;  // doubles
  uint64_t variables_offset, kinds_offset, columns_offset, weights_offset, coefficients_offset;
};
static_assert(offsetof(KelNodeRegressionModel, flags) == 16 && offsetof(KelNodeRegressionModel, type) == 20);
static_assert(offsetof(KelNodeRegressionModel, total_weight) == 56 && offsetof(KelNodeRegressionModel, work_length) == 72);
static_assert(sizeof(KelNodeRegressionModel) == 120);

KelNodeRegressionModel *kel_wreg_get_ptr(void *block);

// Sizing.
int kel130(KelMemr *memr, KelNode *node, int32_t type, int32_t categories, int64_t *bytes);
int kel131(int32_t inputs, int32_t categories, int32_t type, int64_t *bytes);
int kel132(int32_t inputs, int32_t parameters, int32_t categories, int64_t *bytes);
// Construction: inputs from the model-variable list, or n interval inputs with one column each.
int kel136(void *block, KelMemr *memr, KelNode *node, int32_t type, int32_t categories, int64_t length);
int kel137(void *block, int32_t type, int32_t inputs, int32_t categories, const int32_t *variables, int64_t length);
// Completion of a model whose arrays the model reader filled.
int kel133(KelNodeRegressionModel *model);
int kel134(KelNodeRegressionModel *model, int32_t *type, int32_t *inputs, int32_t *categories, int32_t *positive,
           int32_t *columns, int32_t *parameters, int32_t *capacity, int32_t *fitted, double *total_weight,
           double *ase);
int kel135(KelNodeRegressionModel *model, int32_t *inputs, int32_t *parameters, int32_t **variables, int32_t **kinds,
           int32_t **columns, double **coefficients);
int kel140(KelNodeRegressionModel *model, double total_weight, double ase);
// Training: work bytes, begin, one observation, fit.
int kel142(KelNodeRegressionModel *model, int64_t *bytes, int32_t available, int32_t capacity, int32_t *inputs,
           int32_t **variables);
int kel143(int32_t inputs, int32_t categories, int32_t type, int32_t capacity, int64_t *bytes);
int kel145(KelNodeRegressionModel *model, int64_t work_bytes, double *work);
int kel141(KelNodeRegressionModel *model, KelNode *node, int32_t count, const double *x, double target, double weight,
           double *work);
int kel144(KelNodeRegressionModel *model, double *work);
// Scoring: from an observation's full value array, or from its values in input order.
int kel138(KelNodeRegressionModel *model, KelNode *node, int32_t n, const double *values, int32_t target_levels,
           double *out);
int kel139(KelNodeRegressionModel *model, KelNode *node, int32_t n, const double *x, int32_t target_levels, double *out,
           int32_t *levels);
