// The sequence columns of a model's output table and array: the row state that decides which rows
// and columns a model gets, and the copy of those columns for a caller.
#pragma once

#include <cstdint>

#include "kel/assess/kelwork.h"
#include "kel/kel.h"

struct KelSubtreeSequence;
struct KelFitStatAccumulator;
struct KelBoostIterationStore;
struct VekPutList;

// Column flags of the row state.
enum : uint32_t {
  KEL_SEQROW_TREE = 0x1,    // the tree-number column
  KEL_SEQROW_COST = 0x2,    // the cost-complexity column
  KEL_SEQROW_LEAVES = 0x4,  // the leaves column
};

// The row state of the sequence columns; lives for one call.  A column array is null when the
// model does not have it.
struct KelSequenceTableRow {
  uint32_t column_flags = 0;
  int32_t model_kind = 0;
  int32_t valid_ranking = 0;  // the sequence ranks by its validation values (pooled rows' key)
  int32_t valid_present = 0;
  int32_t row_count = 0;
  int32_t measure = 10;       // the sequence's measure
  int32_t *leaves = nullptr;
  double *seq_values = nullptr, *assess_values = nullptr, *valid_seq_values = nullptr,
         *valid_assess_values = nullptr;
  KelSubtreeSequence *seq = nullptr;
  int32_t tree_count = 0;
  KelWork<double> pooled;  // the pooled values of a forest's trees (sequence, then validation)
  KelWork<KelFitStatAccumulator *> fits;  // one accumulator per tree of pooled rows
  double row_tree = 0, row_cc = 0, row_leaves = 0, row_seq = 0, row_assess = 0, row_valid_seq = 0,
         row_valid_assess = 0;
};

// Fills the row state for the model; the number of sequence columns goes to columns (optional).
// 0; 1 for a kind without a sequence; -316 for a sequence without subtrees; -388 for a forest
// without subtrees; -394 for a decision measure without decisions; -374; or a passed-up code.
int kel_eval_seq_xv_nvars(KelContext *ctx, KelSequenceTableRow *row, int32_t *columns);
// The pooled, ordered and thinned sequence values of every tree of a forest.
int kel_eval_seq_xv_nvars_forest(KelContext *ctx, KelSequenceTableRow *row);

// Declares the present sequence columns, bound to the row values; 0 or -298.
int kel_eval_seq_xvputd(KelSequenceTableRow *row, VekPutList *list);
// Loads the values of row i from the column arrays (and the cost-complexity value with that column).
int kel_eval_seq_load_buffer(KelSequenceTableRow *row, int32_t i);
// The OUTSEQ table: one row per subtree of the sequence (of each listed plant), or per pooled
// value of a forest, or per boosting iteration, with the fit statistics of each subtree.  0; 1 for
// a kind without a sequence; or a code.
int kel073(KelContext *ctx, VekDataSet *table, int32_t tree_count, void *trees);

// The boosting iteration store's arrays and its information; stand-ins until the boosting model
// is built.
int kel383(KelBoostIterationStore *store, int32_t *capacity, int32_t *count, int32_t **leaves, double **train_errors,
           double **train_profits, double **valid_errors, double **valid_profits);
int KelGbmqGetInfo(KelBoostIterationStore *store, int32_t *count, int32_t *valid_errors, int32_t *train_profits,
                   int32_t *measure);

// The row and column counts of the sequence array: leaves (not for boosted models), assessment,
// and the validation assessment when the sequence has validation values.
int kel07d(KelContext *ctx, int32_t *rows, int32_t *columns);
// Copies the sequence array; -387 when the counts differ from those of kel07d.  With interleave
// row i fills entries i x columns onward, else column c of row i goes to entry c x rows + i.
int kel07c(KelContext *ctx, int32_t rows, int32_t columns, int32_t interleave, double *target);
