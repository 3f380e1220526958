// The interval-target descriptor: the decisions of a continuous target for the whole run.  For
// every decision of the decision data it keeps the points (target value, decision value) that make
// the decision's value a function of the target, with the straight line through each point and the
// one before it; it adds the derived decisions every interval target has (the target value itself
// and, when the run fits node models, the node model's value), and evaluates the decision values
// of one target value.  User decisions are evaluated by the decision library through the run's
// decision matrix, attached once the points are complete.
//
// Arrays live inside the capsule and are reached by their distance from its start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

struct DecisionMatrix;

constexpr uint32_t KEL_REGT_TAG = 6589;

enum : uint32_t {
  KEL_REGT_NO_USER_DECISIONS = 0x1,
  KEL_REGT_FINISHED = 0x2,
  KEL_REGT_NODE_MODEL = 0x4,  // a second derived decision: the node model's value
};

struct KelIntervalTarget {
  KelCapsuleHeader header;
  uint32_t flags;
  int32_t point_count;
  int32_t point_capacity;
  int32_t user_decisions;
  int32_t decisions;
  int32_t scratch_length;  // 4 * decisions + 4
  int32_t last_begun;
  int32_t pad;
  DecisionMatrix *matrix;
  uint64_t scratch_pos;
  uint64_t first_point_pos;
  uint64_t target_pos;
  uint64_t value_pos;
  uint64_t intercept_pos;
  uint64_t slope_pos;
};
static_assert(sizeof(KelIntervalTarget) == 104);
static_assert(offsetof(KelIntervalTarget, matrix) == 48);

int kel360(int32_t user_points, int32_t user_decisions, int node_model, int64_t *bytes);
int kel367(KelIntervalTarget *it, int32_t user_points, int32_t user_decisions, int node_model, int64_t bytes);
int kel361(KelIntervalTarget *it, int32_t decision, double target, double value);
int kel362(KelIntervalTarget *it);
int kel368(KelIntervalTarget *it, DecisionMatrix *matrix);
int kel365(KelIntervalTarget *it, int32_t *decisions, int32_t *user_decisions, int32_t *scratch_length,
           double **scratch);
int kel366(KelIntervalTarget *it, int32_t decision, int32_t *count, double **targets, double **values,
           uint32_t *flags);
int kel364(KelIntervalTarget *it, double target, int own_vector, double *out);
int kel363(KelIntervalTarget *it, double target, int32_t decision, double *out);

KelIntervalTarget *kel_regt_get_ptr(const void *descriptor);

// The decision library's evaluation of one predicted target value on the run's decision matrix,
// without costs, with the decision chosen anew and no actual value: the values of decisions
// first .. first + count - 1 go to values[0 .. count - 1].  The matrix's no-cost switch is restored
// afterwards.  Result 0, or negative when the library fails.
int kel_regt_zdeccal(DecisionMatrix *matrix, double target, int32_t first, int32_t count, double *values);
