// Library 01's numeric tree options: a getter and a setter per option, over the tree parameters by
// identifier.  The parameters own the ranges, caps and warnings; a getter fails while its parameter
// is unset.
#define DSUP_MODULE "keluq01"
#include "uq/uq.h"

#include "kel/frame/kelparm.h"
#include "kel/kel.h"

namespace {

enum : int32_t {
  kExhaustive = 9,
  kLeafSize = 16,
  kMaxBranches = 20,
  kMaxDepth = 21,
  kNodeSample = 27,
  kMaxRules = 30,
  kMaxSurrogates = 31,
  kSplitSize = 61,
  kMinWorth = 69,
  kVariables = 71,
};

int get_numeric(UqCall *call, UqInstance *inst, int32_t id) {
  UqArgDescriptor desc[2] = {uq_out(), uq_out()};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 2, 2, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  double value = 0.0;
  if (rc == 0) {
    rc = kel439(ctx, id, &value);
    // 1: unset, with the default in its place; the getter has no value to give then.
    if (rc != 0) rc = DSUP_TRACE(rc);
  }
  if (rc == 0) rc = UQ_HOST(posretd(call, 3, value, 0));
  return uq_end(call, rc);
}

int set_numeric(UqCall *call, UqInstance *inst, int32_t id) {
  double value = 0.0;
  char missing = 0;
  UqArgDescriptor desc[2] = {uq_out(), uq_num(&value, &missing)};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 2, 2, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  if (rc == 0 && missing != 0) rc = DSUP_RAISE(343);
  if (rc == 0) rc = DSUP_TRACE(kel716(ctx, id, value));
  return uq_end(call, rc);
}

}  // namespace

#define UQ_NUMERIC_OPTION(getter, setter, id)                                                \
  int kel01_##getter##_(UqCall *call, UqInstance *inst) { return get_numeric(call, inst, id); } \
  int kel01_##setter##_(UqCall *call, UqInstance *inst) { return set_numeric(call, inst, id); }

UQ_NUMERIC_OPTION(GET_MAXIMUM_BRANCHES, SET_MAXIMUM_BRANCHES, kMaxBranches)
UQ_NUMERIC_OPTION(GET_MAXIMUM_DEPTH, SET_MAXIMUM_DEPTH, kMaxDepth)
UQ_NUMERIC_OPTION(GET_MAXIMUM_EXHAUSTIVE, SET_MAXIMUM_EXHAUSTIVE, kExhaustive)
UQ_NUMERIC_OPTION(GET_MAXIMUM_RULES, SET_MAXIMUM_RULES, kMaxRules)
UQ_NUMERIC_OPTION(GET_MAXIMUM_SURROGATES, SET_MAXIMUM_SURROGATES, kMaxSurrogates)
UQ_NUMERIC_OPTION(GET_MINIMUM_SIZE_OF_SUBSET, SET_MINIMUM_SIZE_OF_SUBSET, kLeafSize)
UQ_NUMERIC_OPTION(GET_MINIMUM_SIZE_TO_SPLIT, SET_MINIMUM_SIZE_TO_SPLIT, kSplitSize)
UQ_NUMERIC_OPTION(GET_MINIMUM_WORTH, SET_MINIMUM_WORTH, kMinWorth)
UQ_NUMERIC_OPTION(GET_NODE_SAMPLE_SIZE, SET_NODE_SAMPLE_SIZE, kNodeSample)
UQ_NUMERIC_OPTION(GET_NUMBER_OF_VARIABLES, SET_MAXIMUM_VARIABLES, kVariables)
