// Node models ("wings"): the list of a node model's variables, read from the node-model rule memory
// while a model is built or from the node's own model-variable rules (kind 8) once it carries one.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelNode;

// Node-model types of the parameter block (set by the MODEL statement).
enum : int32_t {
  KEL_WING_BAYES = 0,
  KEL_WING_LOGIT = 2,
  KEL_WING_WTAVE = 4,
  KEL_WING_REGRESS = 5,
  KEL_WING_NONE = 6,
};

// Lists of model variables hold at most this many entries: a node model has at most 51 inputs.
constexpr int32_t KEL_WING_LIST = 51;

// The model variables of a memory (when given) or of a node: count and total levels (branches);
// with `arrays` set, each variable's input, rule kind (0 nominal, 1 ordinal, 2 interval) and branch
// count in order (absent outputs are skipped).  1 when the list is empty; -323 with neither source;
// -323 when a node lists more than KEL_WING_LIST variables.
int kel148(KelMemr *memr, KelNode *node, int32_t class_flag, int32_t *count, int32_t *total, int32_t arrays,
           int32_t *variables, int32_t *kinds, int32_t *levels);
