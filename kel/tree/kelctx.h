// The run context: one per run of a tree procedure; it owns every block of the run.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelTrainingDataSet;
struct DecisionMatrix;
struct KelIvec;
struct KelVariableSet;
struct KelValueBuffer;
struct KelEditOperationStack;
struct KelFitStatAccumulator;
struct KelGeneBuffer;
struct KelInputValueTally;
struct KelNodeSample;
struct KelScoreContext;
struct KelMemr;

// A blank-padded name with its length.
struct KelName32 {
  int16_t length;
  char text[32];
};
struct KelName256 {
  int16_t length;
  char text[256];
};

// Section timers of the timing profile, embedded in the context: per numbered section (0 to 99)
// how often it was passed, its running start (0: not running) and its total duration in the
// host clock's unit; the OUTTIME table (null: the profile goes to the log) with its put list and
// the values of one row (section, hits, average, total).
constexpr int32_t KEL_TIMING_SECTIONS = 100;
struct VekPutList;
struct KelTimingBlock {
  VekDataSet *table;
  VekPutList *put_list;
  int64_t hits[KEL_TIMING_SECTIONS];
  int64_t starts[KEL_TIMING_SECTIONS];
  int64_t totals[KEL_TIMING_SECTIONS];
  double row[4];
};

// run_flags bits.
enum : uint32_t {
  KEL_RUN_EMPTY_LOAD_OK = 0x1,
  KEL_RUN_BATCH = 0x2,
  KEL_RUN_MODEL_SAVED = 0x4,  // the whole model went to OUTTREE=: the table is kept at the end
  KEL_RUN_SCORE_TRAINING = 0x8,
  KEL_RUN_VAR_KINDS = 0x10,
  KEL_RUN_TARGET_TABLE_MADE = 0x20,
  KEL_RUN_DECISIONS = 0x40,
  KEL_RUN_CATALOG_DATA = 0x100,
  KEL_RUN_CATALOG_IMPORT = 0x2000,
  KEL_RUN_CATALOG_LOADED = 0x10000,
  KEL_RUN_INITONLY = 0x20000,
  KEL_RUN_OUTTIME = 0x40000,
  KEL_RUN_EDIT_HISTORY = 0x80000,
  KEL_RUN_GENERIC = 0x2000000,
  KEL_RUN_RESTRICT_ONLY = 0x8000000,
};

struct KelContext {
  uint32_t run_flags;
  uint64_t model_flags;
  int32_t front_end_mode;
  int32_t model_version;
  int32_t read_model_version;
  int32_t variable_count;
  int64_t observation_count;
  int64_t expected_rows;
  KelTrainingDataSet *training_data;
  VekDataSet *data_table;
  VekGetList *data_get_list;
  VekDataSet *validation_table;
  VekGetList *validation_get_list;
  VekDataSet *outtree_table;
  VekDataSet *intree_table;
  VekDataSet *outtime_table;
  VekDataSet *bag_frequency_table;  // bag frequencies of a forest; the sampler owns it once made
  VekDataSet *extra_output_table;
  VekPool *pass_pool;
  int64_t pass_pool_size;
  int64_t pass_pool_in_use;
  int64_t pass_pool_peak;
  int64_t pass_pool_measured_peak;  // the most the host saw taken from the training pool
  // The room the placing of a pass keeps beside the node samples it places for the search area of
  // their end; 0 until a pass had to hand back searches the pool could not give their area.
  int64_t pass_search_room;
  VekPool *attached_pool;
  void *name_server;
  int32_t name_server_count;
  int32_t *name_server_positions;
  DecisionMatrix *decision_matrix;
  KelName32 decision_table_name;
  KelName256 decision_table_label;
  char training_libref[8];
  KelName32 training_member;
  KelName32 validation_libref;
  KelName32 validation_member;
  KelTimingBlock timing_block;
  uint8_t warning_count;
  // Notes that a scored table has a variable named like a score variable.
  uint8_t score_name_notes;
  // The warnings that the rows are too few to split the root (and so the tree is the root alone)
  // have been given: the check before the load and the one after it say so once.
  bool root_only_warned;
  // MAXTIME: the host date-time (seconds) after which the split search enumerates no more
  // partitions exhaustively (0: no limit), and whether the note that it stopped was given.
  double search_deadline;
  bool search_deadline_noted;
  int32_t *restricted_inputs;
  void *node_stat_list;
  KelCatalogHandle *catalog_handle;
  KelEditOperationStack *edit_stack;
  KelFitStatAccumulator *fit_stats;
  KelGeneBuffer *gene_buffer;
  KelInputValueTally *input_tally;
  void *train_input;
  // The run's random-input generator (the engine's record, made on first need; may be null).
  void *random_inputs;
  KelVariableSet *variable_set;
  KelIvec *variable_set_lists;
  KelValueBuffer *training_values;
  KelValueBuffer *validation_values;
  void *rule_library;
  KelNodeSample *node_sample;
  KelScoreContext *score_context;
  // The input pair of the scoring set-up (variable numbers; unset: -2147483648): it picks the
  // penalised-regression model of that pair.
  int32_t input_pair[2];
  KelTgen *tgen;
  KelTree *tree;
  KelMemr *primary_rules;
  KelMemr *model_rules;
  KelModelWriter *model_writer;
  KelModelWriter *second_model_writer;
  // Member type (blank padded, with its length without trailing blanks, at least 1) and label of
  // the data set that a saved model is read from; the model reader checks them.
  char model_table_type[8];
  int16_t model_table_type_length;
  KelName256 model_table_label;
};

// The decision block is allocated with the context, zero-filled, and laid out by the decision
// library; this is the room it gets.
constexpr int64_t KEL_DECISION_BLOCK_BYTES = 4096;

// Creation and release (kel740 and kel741 are declared with the phases of the batch run).
// Closes a table that the run holds (with note, its data-set note first) and clears the handle.
int kel_close_table(VekDataSet **table, bool note);
int kel742(KelContext *ctx);
int kel743(KelContext *ctx);
int kel750(KelContext *ctx, int32_t minimum, int32_t extra);
int kel753(KelContext *ctx, KelTrov **overview);

// Working blocks created on demand; each is made once and kept until the context is released.
int kel730(KelContext *ctx);  // node-statistics list
int kel736(KelContext *ctx);  // edit-operation stack of 10 operations
int kel746(KelContext *ctx);  // score context
int kel747(KelContext *ctx);  // within-node sample of the split search
int kel745(KelContext *ctx, VekDataSet *table, int32_t second);  // saved-model writer
int kel738(KelContext *ctx);  // fit-statistic accumulator (cleared when it exists)
int kel735(KelContext *ctx, int32_t mode, const char *library, const char *member);  // catalog handle
int kel739(KelContext *ctx, int32_t iterations);  // boosting iteration store, tree slot -5
int kel762(KelContext *ctx);  // variable importance, tree slot -2; 1 when no plant has two leaves
// Per-decision arrays of the parameter block: constant costs with the cost buffer, and per-level
// values.  n below 1: the level count of the decision variable.
int kel733(KelContext *ctx, int32_t n);
int kel734(KelContext *ctx, int32_t n);
int kel749(KelContext *ctx);  // releases the training data at the end of a run

// The target descriptor (tree slot -3) for that many decisions and target levels (negative: the
// parameter block's decision count, the target's level count), or the check of the one there.
int kel748(KelContext *ctx, int32_t decisions, int32_t levels);
// The decision variable's levels: the target's (class target) or "AVE" (interval target).
int kel757(KelContext *ctx, int32_t *position);
// The treatment profit matrix in tree slot -7 for T treatment levels, D decisions, Y target levels.
struct KelTret;
int kel751(KelContext *ctx, int32_t T, int32_t D, int32_t Y, KelTret **matrix);
// With a class target and a treatment variable: the profit matrix and its decision variable.
int kel752(KelContext *ctx, KelTret **matrix);

// Registers a tree special slot, growing the tree once when it is full, and stores the block there.
int kel_ctx_store_in_slot(KelContext *ctx, int32_t slot, void *block);
