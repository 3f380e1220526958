// Output tables of a grown model: the node, path, rules, leaf and classification-matrix tables, the
// node text lines and plot data, with their array forms and count queries; and the row helpers
// they share.  Every writer takes an open output table and leaves it open; the caller prints the
// table's note and closes it.
#pragma once

#include <cstdint>

#include "dsup/vekds.h"
#include "kel/kel.h"

struct KelRule;
struct KelNode;
struct KelFormatDescriptor;

// ----- shared row helpers (module kelout) ------------------------------------------------------------
// Starts a put list of count variables.
int kel_out_start(VekDataSet *table, int32_t count, VekPutList **list);
// Defines a variable bound to an address; fmt (or null) gives its format.  A positive host
// status is printed and the work goes on; a negative one gives -298.
int kel_out_define(VekPutList *list, const char *name, int32_t type, int32_t length, const char *label,
                   int32_t label_length, void *address, const KelFormatDescriptor *fmt = nullptr);
int kel_out_end(VekPutList *list);
// Appends the bound row; a failed append stops the table with -298.
int kel_out_row(VekDataSet *table, VekPutList *list);
// Note 600/40 for a listed node that the plant does not hold, for the first five of a call.
void kel_out_missing_node(int32_t *notes, int32_t id);
// Visits every node of the current plant in traversal order.  After a failing visit the walk still
// runs to its end, so that it leaves no cursor in the nodes, and the failure is returned.
typedef int (*KelOutVisit)(KelContext *ctx, KelNode *node, void *work);
int kel_out_walk(KelContext *ctx, KelOutVisit visit, void *work);
// Whether a listed node is in the current plant; its capsule when it is.
int kel_out_listed_node(KelContext *ctx, int32_t id, KelNode **node);
// Visits the listed nodes of the current plant in list order; a node the plant does not hold gets
// its note (kel_out_missing_node) and is passed over; the first failure ends the visits.
int kel_out_walk_listed(KelContext *ctx, const int32_t *ids, int32_t count, int32_t *notes, KelOutVisit visit,
                        void *work);

// ----- node table -------------------------------------------------------------------------------------
int kel465(KelContext *ctx, VekDataSet *table, int32_t node_count, void *node_list, int32_t plant_count,
           void *plant_list);
int kel46e(KelContext *ctx, VekDataSet *table, int32_t node_count, void *node_list, int32_t plant_count,
           void *plant_list);
int kel46f(KelContext *ctx, VekDataSet *table, int32_t node_count, void *node_list, int32_t plant_count,
           void *plant_list);
// Array forms of the statistics (kel46a) and link (kel46c) layouts; capacity is the number of
// doubles the array holds (rows x columns).
int kel46a(KelContext *ctx, int32_t node_count, const int32_t *node_list, int32_t plant_count,
           const int32_t *plant_list, int32_t leading, int32_t columns, int32_t row_major, int64_t capacity,
           double *array);
int kel46c(KelContext *ctx, int32_t node_count, const int32_t *node_list, int32_t plant_count,
           const int32_t *plant_list, int32_t leading, int32_t columns, int32_t row_major, int64_t capacity,
           double *array);
int kel46b(KelContext *ctx, int32_t node_count, const int32_t *node_list, int32_t plant_count,
           const int32_t *plant_list, int32_t *rows, int32_t *columns);
int kel46d(KelContext *ctx, int32_t node_count, const int32_t *node_list, int32_t plant_count,
           const int32_t *plant_list, int32_t *rows, int32_t *columns);

// ----- path table -------------------------------------------------------------------------------------
int kel466(KelContext *ctx, VekDataSet *table, int32_t node_count, const int32_t *node_list);
int KelOutPathVector(KelContext *ctx, int32_t node_count, const int32_t *node_list, int32_t name_width,
                     int32_t variable_width, int32_t relation_width, int32_t character_width, int32_t capacity,
                     int32_t *nodes, int32_t *leaves, char **names, char **variables, char **relations,
                     double *numbers, char **characters);
int KelOutPathVectorRows(KelContext *ctx, int32_t node_count, const int32_t *node_list, int32_t *name_width,
                         int32_t *variable_width, int32_t *relation_width, int32_t *character_width, int32_t *rows);
int kel_out_rules_value_length(KelContext *ctx, int32_t *role_width, int32_t *statistic_width, int32_t *name_width,
                               int32_t *label_width, int32_t *level_width);

// ----- rules table ------------------------------------------------------------------------------------
int kel467(KelContext *ctx, VekDataSet *table, int32_t node_count, void *node_list, int32_t plant_count,
           void *plant_list);
int kel46g(KelContext *ctx, int32_t node_count, const int32_t *node_list, const int32_t *plant_list,
           int32_t selection, int32_t character_width, int32_t capacity, int32_t *nodes, int16_t *roles,
           int16_t *ranks, int16_t *statistics, double *numbers, char **characters);
int kel46h(KelContext *ctx, int32_t node_count, const int32_t *node_list, const int32_t *plant_list,
           int32_t selection, int32_t *character_width, int32_t *rows);
int kel_out_conform_nodes_trees(int32_t node_count, int32_t plant_count);

// ----- leaf table and classification matrix ------------------------------------------------------------
int kel810(KelContext *ctx, VekDataSet *table);
int kel816(KelContext *ctx, VekDataSet *table);
int kel817(KelContext *ctx, int64_t capacity, int32_t mode, int32_t *rows, int32_t *columns, double *training,
           double *validation, double *training_priors, double *validation_priors);
int kel_outc_digits_to_display(KelContext *ctx, int32_t *width);

// ----- node text lines --------------------------------------------------------------------------------
int kel813(KelContext *ctx, int32_t *lines, int32_t *second);
int kel815(KelContext *ctx, int32_t id, int32_t capacity, int32_t *count, double *stats);
int kel812(KelContext *ctx, int32_t line, const double *stats, int32_t length, char *destination, int32_t *written);
int kel814(KelContext *ctx, int32_t line, int32_t short_length, char *short_text, int32_t *short_written,
           int32_t long_length, char *long_text, int32_t *long_written);
int kel811(KelContext *ctx, int32_t id, int32_t length, char *destination, int32_t *written);

// ----- plot data --------------------------------------------------------------------------------------
constexpr uint32_t KEL_PLOT_TAG = 8455;
constexpr int32_t KEL_PLOT_KERNEL_POINTS = 45;
int kel461(KelContext *ctx, const KelRule *rule, int32_t mode, int64_t *bytes);
int kel462(void *block, int32_t *input_levels, int32_t *target_levels, int32_t *branches, int64_t *values,
           double **data);
int kel_plot_init(void *block, KelContext *ctx, const KelRule *rule, int32_t mode, int64_t size, VekDataSet *table);
int kel463(void *block, KelContext *ctx, const KelRule *rule, int32_t mode, int64_t size, VekDataSet *table);
int kel_plot_kernel(double step, double bandwidth, int32_t *points, double *weights);
