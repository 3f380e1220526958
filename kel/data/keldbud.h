// Moving a node's rows to its children: branch codes per row, the regrouping of every variable's
// values child by child, and the children's ranges in the node row block.
#pragma once

#include <cstdint>

#include "kel/data/keldata.h"

struct KelRule;

int KelDbudWrap(KelContext *ctx, int32_t node, int32_t allow_empty, int32_t *first_child);
// Branch codes of the current node's rows from a rule: mode 0 primary, 1 surrogate (rows still
// without a branch only), 2 the rule's missing-value branch for rows still without one.
int kel175(KelTrainingDataSet *ds, const KelRule *rule, int32_t mode, int64_t *unassigned);
// Regroups the current node's rows by their codes and records the children.
int kel176(KelTrainingDataSet *ds, int32_t first_child);
int kel_dbud_data_in_ram(KelTrainingDataSet *ds);
// A store kept in memory has its variables regrouped on several threads (THREADS and CPUCOUNT)
// when the node's rows times the variables reach this count; the store ends as on one thread.  A
// setting for tests.
extern int64_t kel_dbud_threaded_values;
int kel_dbud_copy_in_ram(KelTrainingDataSet *ds, double *scratch);
int kel_dbud_page_in_ram(KelTrainingDataSet *ds);
int kel_dbud_child_n(KelTrainingDataSet *ds, int32_t n, int64_t *counts);
KelTrainingDataSet *kel_dbud_get_ptr(KelTrainingDataSet *ds);
// The codes of the current node from the primary rule, then its surrogates while rows are left,
// then the primary rule's missing-value branch (branch 1 when the rule has none).  -387 when a
// branch gets no row and allow_empty is 0.
int kel_dbud_assign(KelTrainingDataSet *ds, KelRule *primary, KelRule *const *surrogates, int32_t count,
                    int32_t allow_empty);
