// Scoring a table with the current model: the choice of the table and its data role (shared by
// SCORE, IMPORTANCE and PARTIALDEP) and the scoring pass.
#pragma once

#include <cstdint>

#include "syl/front/sylfront.h"

struct KelValueBuffer;

// Filled by the caller with four slot numbers (INT32_MIN: the statement has no such option), data
// role 7 and source -1; completed by syl_grm_score_files.
struct SylScoreFiles {
  int32_t input_slot, output_slot, fit_slot, role_slot;
  int32_t data_role;  // 7 undecided; 1 score, 2 test, 4 training, 5 validation
  int32_t source;     // 0 another table, 1 the training table named, 2 none named (the training table)
  char library[8];
  int16_t member_length;
  char member[32];
  VekDataSet *fit_output, *input;
  VekGetList *variable_map;
  VekDataSet *scored_output;
  KelValueBuffer *value_buffer;
};

// 0 ready, 1 the model kind is not scored (the caller ends with 0), or an error.
int syl_grm_score_files(KelContext *ctx, VekStmtRecord *r, SylScoreFiles *f);

// The table of an option slot (null when not given or not a table); closing it (its note when asked)
// or dropping it unsaved empties the slot.
VekDataSet **syl_grm_slot_table(VekStmtRecord *r, int k);
int syl_grm_close_slot(VekStmtRecord *r, int k, bool note);
void syl_grm_drop_slot(VekStmtRecord *r, int k);
// Before the statement's engine state is reached: when that still trains the model, the table its
// DATA= names is told that no row is read for a while, so that a large one's values need not be
// held beside the training's memory (the host reads them again for the scoring pass).
int syl_grm_score_input_idle(KelContext *ctx, VekStmtRecord *r);
// A named input is given back (value buffer, name map, table; the borrowed training table stays
// open): first, or the first failure of the release.
int syl_grm_release_input(VekStmtRecord *r, SylScoreFiles *f, int first);

// Scores every row of input (mode 0 SCORE, 1 IMPORTANCE, 2 PARTIALDEP).
int sylsc1(KelContext *ctx, VekDataSet *input, VekGetList *variable_map, VekDataSet *scored_output, int32_t source,
           KelValueBuffer *value_buffer, int32_t node_count, const int32_t *nodes, int32_t tree_count,
           const int32_t *trees, int32_t role, int leaf_ids, int predictions, int dummies, int decisions, int32_t mode);
// The procedure's own pass for the models the library does not score (forests, bagging, grouping
// forests, WOE groups, penalised-regression leaves), observation by observation.
int syl_score_own_pass(KelContext *ctx, VekDataSet *input, VekGetList *variable_map, VekDataSet *scored_output,
                       int32_t source, KelValueBuffer *value_buffer, int32_t tree_count, const int32_t *trees,
                       int32_t role, int leaf_ids, int predictions, int dummies, int decisions, int32_t mode);
