// Readers of the single record groups that a client sends: the end of the nodes (-21), a node's
// candidate or new rules (-15), a rule edit (-20), the graft group (-16) and a node's validation
// statistics (-22).  Each is called with the group's first row read (row: id, x, y; label: 16
// bytes) and reads the rest of its group from the same source.
#pragma once

#include "kel/data/kelin.h"
#include "kel/kel.h"
#include "kel/store/kelmin.h"

int kel_min_nodes_end(KelContext *ctx, KelModelReadState *s, KelDataSetReader *source, double *row, char *label);
int kel_min_candidates(KelContext *ctx, KelDataSetReader *source, double *row, char *label, KelModelReadState *s);
int kel_min_editrule(KelContext *ctx, KelDataSetReader *source, double *row, char *label, KelModelReadState *s);
int kel_min_node_valid(KelContext *ctx, KelDataSetReader *source, double *row, char *label);
// The statistics rows of a node from the one after its NOBS row (row holds NOBS) to their END:
// interval and class target (beside the node reader).
int kel_min_node_interval(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t node_id);
int kel_min_node_nominal(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t node_id);
int kel_min_graft(KelContext *ctx, KelDataSetReader *source, double *row, char *label, void *ignored,
                  int32_t *first_rule, int32_t *rule_count, int32_t *first_surrogate, int32_t *surrogate_count,
                  int32_t *first_wing, int32_t *wing_count);
