// The writers that the results phase of the batch procedure calls: the output tables of a model
// (nodes, rules, org-chart node data, classification matrix, leaves, the org-chart path) and the
// subtree-sequence table.  Each takes an open output table and leaves it open; the results phase
// prints the table's note and closes it after a successful writer.
#pragma once

#include <cstdint>

#include "kel/kel.h"

int kel465(KelContext *ctx, VekDataSet *table, int32_t a, void *b, int32_t c, void *d);
int kel467(KelContext *ctx, VekDataSet *table, int32_t a, void *b, int32_t c, void *d);
int kel853(KelContext *ctx, VekDataSet *table, int32_t mode, int32_t leaves, const int32_t *leaf_ids,
           int32_t kind, int32_t nodes, int32_t *node_ids, int32_t *count);
int kel852(KelContext *ctx, VekDataSet *table, int32_t leaf, int32_t nodes, int32_t *node_ids, int32_t *count);
int kel816(KelContext *ctx, VekDataSet *table);
int kel810(KelContext *ctx, VekDataSet *table);
int kel073(KelContext *ctx, VekDataSet *table, int32_t a, void *b);

int kel_main_wrap_code(KelContext *ctx);
// The leaves that DESCRIBE lists, in a new list from the procedure pool (the caller frees it): those
// of the selected subtree, or every leaf of a rule-induction model.
int kel_main_selected_leaves(KelContext *ctx, int32_t **out, int32_t *count);
int kel_main_induction_leaves(KelContext *ctx, int32_t **out, int32_t *count);
int kel_main_wrap_importance(KelContext *ctx);
int kel_main_wrap_orgchart(KelContext *ctx);
