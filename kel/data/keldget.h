// Reading a node's values: the chunk reader that walks the current node's rows with their
// frequency-weight products, one input and the branch of a rule, and the readers of a variable's
// values over the current node.  Node rows are addressed by 0-based offsets from the node's first
// row; variables by their position, which is their record in the value container.
#pragma once

#include <cstdint>

#include "kel/data/keldata.h"

struct KelRule;

constexpr int64_t KEL_CHUNK_ROWS = 2048;

int kel_dget_fw_init(KelTrainingDataSet *ds, const KelRule *rule, int32_t input);
int kel_dget_fw(KelTrainingDataSet *ds, int64_t offset, const KelRule *rule);
// Frees the chunk reader's buffers and marks it closed.
int kel_dget_fw_finish(KelTrainingDataSet *ds);
int kel320(KelTrainingDataSet *ds, int32_t position, double *minimum, double *maximum, int32_t *flag);
int kel321(KelTrainingDataSet *ds, int32_t *node, int64_t *rows, int64_t *stored);
int kel323(KelTrainingDataSet *ds, int64_t row, int32_t n, const int32_t *positions, double *values);
int kel324(KelTrainingDataSet *ds, int32_t position, double *mean);
int kel325(KelTrainingDataSet *ds, int64_t count, int64_t start, int32_t position, const int64_t *list,
           double *values);
int kel326(KelTrainingDataSet *ds, int64_t count, int32_t position, const KelRule *rule, int32_t branch,
           int64_t *delivered, double *values);
int kel327(KelTrainingDataSet *ds, int64_t count, int32_t position, const KelRule *rule, int32_t branch,
           int64_t *delivered, double *values);
int KelDgetVarVector(KelTrainingDataSet *ds, int64_t offset, int64_t *count, int32_t position, double **pointer);

// The run of values of a variable from node-row offset `offset`: at most `limit` values on one
// page.  Gives the pointer into the held page and the count.
int kel_dget_run(KelTrainingDataSet *ds, int32_t position, int64_t offset, int64_t limit, const double **values,
                 int64_t *count);
