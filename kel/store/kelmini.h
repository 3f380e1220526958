// Readers of single record groups of a saved model, called by the reader's loop with the group's
// first row already read (row: id, x, y; label: 16 bytes); each reads to the group's last row.
#pragma once

#include "kel/data/kelin.h"
#include "kel/kel.h"

struct KelModelReadState;

// Ids and counts of the saved rows lie strictly between 0 and this (the largest 32-bit integer).
constexpr double kIdLimit = 2147483647.0;

// The current row of a group reader: its numbers and label, the next row taken with
// `kel_min_next` (the end of the rows inside a group is -302).
struct KelMinRows {
  KelDataSetReader *source;
  double *row;
  char *label;
  int next();
  bool is(const char *literal) const;
  double x() const { return row[1]; }
  double y() const { return row[2]; }
  // The current row's place in the saved model, from 1 (0 when the source cannot tell).
  int64_t position() const;
};

int kel_min_data_name(KelContext *ctx, KelDataSetReader *source, double *row, char *label);
// Variables (-8, with the stream's version), ordinal levels (-4), nominal levels (-18, -23).
int kel_min_variables(KelContext *ctx, int32_t version, KelDataSetReader *source, double *row, char *label);
int kel_min_var_ordinal(KelContext *ctx, int32_t version, KelDataSetReader *source, double *row, char *label);
int kel_min_var_chars(KelContext *ctx, KelDataSetReader *source, double *row, char *label);
// Parameters (-5; the ROOTID row gives the highest node id), plants (-10), sequence (-7),
// importance (-3).
int kel_min_param(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t version,
                  int32_t *high_id);
int kel_min_plants(KelContext *ctx, KelDataSetReader *source, double *row, char *label);
int kel_min_plants_sub(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t first);
int kel_min_seq(KelContext *ctx, KelDataSetReader *source, double *row, char *label);
int kel_min_importance(KelContext *ctx, KelDataSetReader *source, double *row, char *label);
// Target analysis (-1, -19) and priors (-6).
int kel_min_analysis(KelContext *ctx, KelDataSetReader *source, double *row, char *label);
int kel_min_priors(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t version);
// The rows of one node (its statistics included), and one rule of the current node's lists
// (list kind 3 primary, 6 surrogate, 8 leaf-model; bound: the branches a surrogate may name).
int kel_min_node(KelContext *ctx, KelDataSetReader *source, double *row, char *label, KelModelReadState *s);
struct KelMemr;
int kel_min_rule(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t node_id, int32_t plant,
                 int32_t list_kind, int32_t bound, KelModelReadState *s, KelMemr *memr = nullptr);
// Decisions (-2), treatment levels (-13) and profit matrix (-12), boosting parameters (-24), fit
// statistics (-25) and iteration quantities (-11), cross-validation (-26), variable sets (-31).
int kel_min_decision(KelContext *ctx, KelDataSetReader *source, double *row, char *label);
int kel_min_treatment(KelContext *ctx, KelDataSetReader *source, double *row, char *label);
int kel_min_treat_coeff(KelContext *ctx, KelDataSetReader *source, double *row, char *label);
int kel_min_param_boost(KelContext *ctx, KelDataSetReader *source, double *row, char *label);
int kel_min_gbm_fit(KelContext *ctx, KelDataSetReader *source, double *row, char *label);
int kel_min_gbmq(KelContext *ctx, KelDataSetReader *source, double *row, char *label);
// A trained boosted model read without its iteration quantities (group -11, which a whole-model
// save does not write) gets them from its per-iteration statistics (group -25): the cumulative
// leaves and the errors of each iteration.  0 also when the model carries no such statistics.
int kel_min_gbmq_rebuild(KelContext *ctx);
int kel_min_cv(KelContext *ctx, KelDataSetReader *source, double *row, char *label);
int kel_min_var_sets(KelContext *ctx, KelDataSetReader *source, double *row, char *label);
// The node model of a node: naive Bayes or weighted average, regression or logistic.
int kel_min_node_wbay(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t id);
int kel_min_node_wreg(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t id);
// The leaf-model store: head (-27), rule memory (-28), one model (-29), its key (-30).
int kel_min_plr_begin(KelContext *ctx, KelDataSetReader *source, double *row, char *label, KelModelReadState *s);
int kel_min_plr_memr(KelContext *ctx, KelDataSetReader *source, double *row, char *label, KelModelReadState *s);
int kel_min_plr_model(KelContext *ctx, KelDataSetReader *source, double *row, char *label, KelModelReadState *s);
int kel_min_plr_model_x(KelContext *ctx, KelDataSetReader *source, double *row, char *label, KelModelReadState *s);
// A graft group (-16; no caller): the node of X takes the children and the rule id ranges given.
int kel_min_graft(KelContext *ctx, KelDataSetReader *source, double *row, char *label, void *unused,
                  int32_t *rule_first, int32_t *rule_count, int32_t *surrogate_first, int32_t *surrogate_count,
                  int32_t *wing_first, int32_t *wing_count);
// The branch shares of split rules read without them, from the children's training counts.
int KelMinRuleDistribute(KelContext *ctx);
