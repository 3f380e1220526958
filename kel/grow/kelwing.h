// Node models ("wings"): the list of a node model's variables, read from the node-model rule memory
// while a model is built or from the node's own model-variable rules (kind 8) once it carries one.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelNode;

// Node-model types of the parameter block (set by the MODEL statement).
enum : int32_t {
  KEL_WING_BAYES = 0,
  KEL_WING_LOGIT = 2,
  KEL_WING_WTAVE = 4,
  KEL_WING_REGRESS = 5,
  KEL_WING_NONE = 6,
};

// Lists of model variables hold at most this many entries: a node model has at most 51 inputs.
constexpr int32_t KEL_WING_LIST = 51;

// The model variables of a memory (when given) or of a node: count and total levels (branches);
// with `arrays` set, each variable's input, rule kind (0 nominal, 1 ordinal, 2 interval) and branch
// count in order (absent outputs are skipped).  1 when the list is empty; -323 with neither source;
// -323 when a node lists more than KEL_WING_LIST variables.
int kel148(KelMemr *memr, KelNode *node, int32_t class_flag, int32_t *count, int32_t *total, int32_t arrays,
           int32_t *variables, int32_t *kinds, int32_t *levels);

struct KelRule;

// The working state of one node-model fit or node-model split: the node, the candidate rule whose
// two branches are modelled, the variables read in blocks of 128 rows, and the per-observation
// arrays of the cut search.  A plain record, cleared before set-up and released field by field.
struct KelNodeModelSearch {
  uint32_t flags;
  int32_t node_id;
  int64_t node_rows;
  KelRule *rule;
  int32_t split_level;  // 0 nominal, 1 ordinal, 2 interval; 3 until an input is chosen
  int32_t part;         // 0 the whole node, 1 branch 1 ("left"), 2 branch 2 ("right")
  int32_t minimum_branch_weight;
  int32_t wing_size;
  int32_t rows_per_parameter;
  KelNode *node;
  void *node_model;
  int32_t target_variable;
  int32_t freq_variable;    // role 4, or -1
  int32_t weight_variable;  // role 10, or -1
  int32_t split_input;      // -1 at set-up
  int32_t target_levels;
  double *prediction;
  double *left_constant;
  double *right_constant;
  int32_t node_model_variables;
  int32_t first_child;
  KelNode *left_node, *right_node;
  void *left_model, *right_model;
  int32_t left_length, right_length;
  int32_t variable_count;
  int32_t left_model_variables, right_model_variables;
  int32_t columns;
  int32_t *left_list, *right_list;
  int32_t *column_map;
  int64_t block_position;
  int64_t rows_read;
  int64_t block_rows;
  int32_t block_capacity, left_capacity, right_capacity;
  double *block;
  double *left_inputs, *right_inputs;
  double target_value;
  double weight;
  double split_value;
  double *values;
  double *weights;
  double *left_residuals, *right_residuals;
  double right_total;
  double left_missing, right_missing;
  double present_weight, missing_weight;
  int64_t present_count;
  double threshold;
  double reference;
  double best;
  double threshold_factor;
  int32_t model_type;
  int32_t cut;        // index of the last entry of branch 1 after a search
  int64_t pass_rows;  // rows of the current pass: the node's, or a branch's in its sample
};

enum : uint32_t {
  KEL_WING_LISTS = 0x10,
  KEL_WING_BUFFERS = 0x20,
  KEL_WING_PASS = 0x40,
  KEL_WING_SAMPLED = 0x200,
  KEL_WING_TABLE_KINDS = 0x400,       // types 0 and 4
  KEL_WING_REGRESSION_KINDS = 0x800,  // types 2 and 5
  KEL_WING_LEFT_MODEL = 0x1000,
  KEL_WING_LEFT_NONE = 0x2000,
  KEL_WING_RIGHT_MODEL = 0x4000,
  KEL_WING_RIGHT_NONE = 0x8000,
  KEL_WING_DEBUG = 0x100000 | 0x400000,
};

// The rows of a node (or its within-node sample) are read this many at a time.
constexpr int32_t KEL_WING_BLOCK_ROWS = 128;

// Fits the model of a node that has none: 0 fitted, 1 no model (too few rows or model variables).
int kel147(KelContext *ctx, int32_t id);
// Node-model split: 0 the node is split with a child model per branch, 1 no node-model split.
int kel149(KelContext *ctx, int32_t id);

// The working state and its data pass (each returns the library's codes).
int kel_wing_init_struct(KelContext *ctx, KelNodeModelSearch *ws, int32_t id);
int kel_wing_search(KelContext *ctx, KelNodeModelSearch *ws);
int kel_wing_var_alloc(KelContext *ctx, KelNodeModelSearch *ws);
int kel_wing_data_alloc(KelContext *ctx, KelNodeModelSearch *ws);
int kel_wing_data_next_obs(KelContext *ctx, KelNodeModelSearch *ws);
int kel_wing_fit_reg(KelContext *ctx, KelNodeModelSearch *ws);
void kel_wing_return_free(KelNodeModelSearch *ws);
// The squared residual (weight x residual)^2 of the current observation under branch 1 (left) or 2.
int kel_wing_residual(KelNodeModelSearch *ws, int32_t branch, double *squared);
// The cut search steps of the split: initial split, residual pass, resplit search.
int kel_wing_split(KelContext *ctx, KelNodeModelSearch *ws);
int kel_wing_resplit_accum(KelContext *ctx, KelNodeModelSearch *ws);
int kel_wing_split_search(KelContext *ctx, KelNodeModelSearch *ws);
