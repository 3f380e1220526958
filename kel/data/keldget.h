// Reading a node's values: the chunk reader that walks the current node's rows with their
// frequency-weight products, one input and the branch of a rule, and the readers of a variable's
// values over a node.
#pragma once

#include <cstdint>

#include "kel/data/keldata.h"

// Frees the chunk reader's buffers and marks it closed.
int kel_dget_fw_finish(KelTrainingDataSet *ds);
