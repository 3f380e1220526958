// Variable importance gathered for output: the OUTIMPORTANCE table of the assessment and the same
// figures as arrays for a caller; and the put-list helpers that the output tables share.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelImportanceRows {
  int32_t available;        // 1: the rows come from the importance capsule
  int32_t count;
  int32_t *positions;       // variable positions, in row order
  int32_t owned;            // 1 when positions came from the pool for this record
  int32_t *rules;           // splitting-rule counts
  int32_t *surrogates;      // surrogate-rule counts (null without the column)
  double *importance;
  double *valid;            // validation importance (null without the columns)
  int32_t valid_columns;
  int32_t surrogate_column;
  char name[32];
  char label[256];
  // The numeric values of the current row.
  double row_rules, row_surrogates, row_importance, row_valid, row_ratio;
};

int kel_eval_var_output_xv_stats(KelContext *ctx, KelImportanceRows *rows);
int kel_eval_var_output_buffer(KelImportanceRows *rows, int32_t i);
void kel_eval_var_output_free(KelImportanceRows *rows);
int kel084(KelContext *ctx, VekDataSet *table);
int kel08d(KelContext *ctx, int32_t *count, int32_t *columns);
int kel08c(KelContext *ctx, int32_t n, int32_t *positions, int32_t c, int32_t *codes, int32_t row_major,
           double *values);

// Declares one column of an output table bound to an address (label may be null).
int kel_eval_put_column(VekPutList *list, const char *name, int type, int length, const char *label, void *address);
// The same with counted name and label and an optional format; a warning status is printed and the
// work goes on.
int kel_eval_declare(VekPutList *list, const char *name, int32_t name_length, int type, int32_t length,
                     const char *label, int32_t label_length, const char *format, void *address);
// Writes the row the put list's bound values hold.
int kel_eval_put_row(VekDataSet *table, VekPutList *list);
