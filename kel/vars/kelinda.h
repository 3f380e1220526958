// Data passes of the variables: mapping data sets onto the variable set, and the level-counting
// pass over the training data.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelVariableSet;
struct KelValueBuffer;
struct KelLevelTable;
struct KelLevelMemo;
struct KelVariableEntry;
struct VekFile;

// The counting pass's state: a plain record on the driver's stack.
struct KelLevelCountState {
  int32_t variableCount;
  int32_t targetPosition;
  int32_t frequencyPosition;
  int32_t treatmentPosition;
  int32_t geneNamePosition;
  int32_t firstAllelePosition;
  int32_t secondAllelePosition;
  int32_t alleleRawLength;
  int32_t alleleFormattedWidth;
  double *zeroPriors;
  int32_t zeroPriorCount;  // the levels zeroPriors holds a prior for
  uint8_t *missingMarks;
  KelLevelTable **tables;
  KelLevelTable *targetTable;
  // One memo of level lookups per variable position (the driver's, for the rows of the pass), or
  // null: then every text is looked up in its table.
  KelLevelMemo *memos;
  // The level of each variable position without a level table, as first asked for in the pass (-1:
  // not asked yet), or null: then it is asked for each row.
  int8_t *levels;
  // With levels: the entry of each interval variable among them, whose statistics the pass adds to
  // (taken with its level), else null.
  KelVariableEntry **entries;
  // The pass's plan, when what each position takes is known at its start (no genotype pass): for
  // each position its part (KelCountPlan), with the positions whose missing value leaves the row
  // out.  Null: each position is looked at as the row meets it.
  struct KelCountPlan *plan;
  int32_t *rowChecks;
  int32_t rowCheckCount;
  // Rows left out for their frequency (missing or not above 0), so that a pass that uses no row
  // can say why.
  int64_t frequencyDropped;
};

// A position's part in a planned counting pass: its interval entry (kind 1: its number is added to
// the entry's statistics; the positions of a run of them are taken together), a level table to look
// the value up in (kind 2, the table taken from the state's tables, which a grown table replaces),
// or nothing (kind 0).
struct KelCountPlan {
  KelVariableEntry *entry;
  int32_t kind;
  int32_t run;  // kind 1: the positions of kind 1 from this one on
};

// Mapping.
int kel895(KelContext *ctx);
int kel894(KelContext *ctx, int32_t kind, int32_t coded, VekDataSet *ds, VekGetList **out_list,
           KelValueBuffer **out_buffer);
int kel_inda_other_ds_vars(KelContext *ctx, int32_t kind, int32_t coded, VekDataSet *ds);
int KelIndaOpenTextDump(VekFile **holder);


// The counting pass.
int kel891(KelContext *ctx);
int kel_inda_count_begin(KelContext *ctx, KelLevelCountState *state);
int kel_inda_count_update(KelContext *ctx, KelLevelCountState *state, double *frequency, double *target);
int kel_inda_count_update_memory(KelVariableSet *set, int32_t v, int64_t bytes, KelLevelTable **out);
int kel_inda_count_end(KelContext *ctx, KelLevelCountState *state);
int kel_inda_count_end_ordinal(KelContext *ctx, int32_t v);
int kel_inda_count_gene_new(KelContext *ctx, KelLevelCountState *state, double gene, const char *text,
                            int32_t length);
int kel_inda_msg_remove_var(KelVariableSet *set, int code, int32_t v);
