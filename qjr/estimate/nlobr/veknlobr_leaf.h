// The optimisation image's form for callers that hand over an empty server record (the GLM leaf
// model): the image gives them its own routine vector, option block and problem records, laid out
// as qjrnlosrv.h describes.
#pragma once

#include "qjr/estimate/qjrnlosrv.h"

// The status of a run that reached its iteration limit before converging (a module warning status
// with a text of its own in the host's catalogue).
constexpr int LEAF_NOT_CONVERGED = 0x4412C000 + 416;

// Fills record[0] (the vector), record[1] (the option block) and record[4] (the problem records).
int nlobr_leaf_entry(void **record);
