// The model-variable list of a node model: what the models' sizing and construction read to learn how
// many variables, and how many levels in all, their tables and design columns hold.
#define DSUP_MODULE "kelwing"
#include "kel/grow/kelwing.h"

#include "kel/rules/kelmemr.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelnode.h"

namespace {

// One rule's facts into position i of the arrays; its branches added to the total.
int take_rule(const KelRule *rule, int32_t i, int32_t *total, int32_t *variables, int32_t *kinds, int32_t *levels) {
  int32_t kind = -1, input = -1, branches = -1;
  int rc = kel103(rule, &kind, nullptr, &input, &branches, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  if (variables != nullptr) variables[i] = input;
  if (kinds != nullptr) kinds[i] = kind;
  if (levels != nullptr) levels[i] = branches;
  *total += branches;
  return 0;
}

}  // namespace

int kel148(KelMemr *memr, KelNode *node, int32_t, int32_t *count, int32_t *total, int32_t arrays,
           int32_t *variables, int32_t *kinds, int32_t *levels) {
  int32_t n = 0, sum = 0;
  int rc = 0;
  if (!arrays) variables = kinds = levels = nullptr;
  if (memr != nullptr) {
    rc = kel972(memr, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (n < 1) return 1;
    if (n > KEL_WING_LIST && arrays) return DSUP_RAISE(323);  // the callers' lists hold KEL_WING_LIST entries
    if (arrays) {
      for (int32_t i = 0; i < n; ++i) {
        KelRule *rule = nullptr;
        rc = kel977(memr, i, &rule, nullptr);
        if (rc == 0) rc = take_rule(rule, i, &sum, variables, kinds, levels);
        if (rc != 0) return DSUP_TRACE(rc);
      }
    } else {
      rc = kel973(memr, &sum);
      if (rc != 0) return DSUP_TRACE(rc);
    }
  } else if (node != nullptr) {
    rc = kel154(node, KEL_SUB_MODEL_RULES, &n);
    if (rc != 0) return DSUP_TRACE(rc);
    if (n < 1) return 1;
    if (n > KEL_WING_LIST && arrays) return DSUP_RAISE(323);
    for (int32_t i = 0; i < n; ++i) {
      KelRule *rule = nullptr;
      rc = kel163(node, i, 0, 0, &rule);
      if (rc == 0) rc = take_rule(rule, i, &sum, variables, kinds, levels);
      if (rc != 0) return DSUP_TRACE(rc);
    }
  } else {
    return DSUP_RAISE(323);
  }
  if (count != nullptr) *count = n;
  if (total != nullptr) *total = sum;
  return 0;
}
