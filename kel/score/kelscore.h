// Scoring: the score context, descent of observations, score-variable names and the scoring pass.
#pragma once
#include <cstdint>

#include "dsup/vekds.h"
#include "kel/tree/kelctx.h"

// Bit of the run context's model flags: a name-server connection is valid.
constexpr uint64_t KEL_MODEL_NAME_SERVER = 0x4;

// ----- the score context (module kelscor) ---------------------------------------------------------------
constexpr uint32_t KEL_SCORE_TAG = 23556;
constexpr int32_t KEL_SCORE_KINDS = 32;

// Flag word bits.
enum : uint32_t {
  KEL_SC_DUMMIES = 0x1,
  KEL_SC_KEPT = 0x2,
  KEL_SC_PREDICTIONS = 0x4,
  KEL_SC_LISTED = 0x8,
  KEL_SC_COUNTS = 0x10,
  KEL_SC_VALIDATION_RUN = 0x20,
  KEL_SC_DECISIONS = 0x40,
  KEL_SC_CHARACTER_TARGET = 0x100,
  KEL_SC_NUMERIC_TARGET = 0x200,
  KEL_SC_WEIGHTED = 0x400,
  KEL_SC_SHRINK_TO_VALIDATION = 0x800,
  KEL_SC_ONE_PREDICTION = 0x1000,
  KEL_SC_VALIDATION_COUNTS = 0x4000,
  KEL_SC_LEAF_VALIDATION = 0x10000,
  KEL_SC_PAIRS = 0x20000,
  KEL_SC_PLANTS = 0x40000,
  KEL_SC_NO_MODEL = 0x80000,
};

// Kinds of score variables.
enum : int32_t {
  KEL_SK_BEST_LOSS = 0, KEL_SK_BEST_PROFIT = 1, KEL_SK_COMPUTED_LOSS = 2, KEL_SK_COMPUTED_PROFIT = 3,
  KEL_SK_DECISION = 4, KEL_SK_LEAF_DUMMY = 5, KEL_SK_EXPECTED_LOSS = 6, KEL_SK_EXPECTED_PROFIT = 7,
  KEL_SK_FROM = 8, KEL_SK_GROUP = 9, KEL_SK_GROUP_DUMMY = 10, KEL_SK_INTO = 11, KEL_SK_INVESTMENT = 12,
  KEL_SK_COUNTS = 13, KEL_SK_NODE_LEAF = 14, KEL_SK_POSTERIORS = 15, KEL_SK_PREDICTED = 16,
  KEL_SK_RESIDUALS = 17, KEL_SK_RESIDUAL = 18, KEL_SK_RASE = 19, KEL_SK_ROI = 20, KEL_SK_UNNORMALIZED = 21,
  KEL_SK_VALIDATION = 22, KEL_SK_WARN = 23, KEL_SK_WOE = 24, KEL_SK_DCODE = 25, KEL_SK_ICODE = 26,
  KEL_SK_DECISION_VALUES = 27, KEL_SK_VALID_DECISION_VALUES = 28, KEL_SK_VOTED = 29, KEL_SK_VOTES = 30,
  KEL_SK_INPUTS = 31,
};

// The value slots.
enum : int32_t {
  KEL_SV_NODE = 0, KEL_SV_LEAF, KEL_SV_BEST, KEL_SV_COMPUTED, KEL_SV_EXPECTED, KEL_SV_INVESTMENT,
  KEL_SV_PREDICTED, KEL_SV_VALIDATED, KEL_SV_RESIDUAL, KEL_SV_ROI, KEL_SV_N, KEL_SV_NPRIORS, KEL_SV_VN,
  KEL_SV_VNPRIORS, KEL_SV_RASE, KEL_SV_VRASE, KEL_SV_COUNT
};

// The pieces of the tail, by their offsets.
enum : int32_t {
  KEL_ST_FROM_TEXT = 0, KEL_ST_INTO_TEXT, KEL_ST_RAW_INTO, KEL_ST_POSTERIORS, KEL_ST_RAW_PROPORTIONS,
  KEL_ST_VALIDATION, KEL_ST_RESIDUALS, KEL_ST_VOTED_TEXT, KEL_ST_ACCUMULATOR, KEL_ST_VOTES,
  KEL_ST_DECISION_TEXT, KEL_ST_DECISION_VALUES, KEL_ST_VALID_DECISION_VALUES, KEL_ST_NODE_DUMMIES,
  KEL_ST_NODE_MAP, KEL_ST_COUNT
};

constexpr int32_t KEL_SCORE_NAME_AREA = 144;

struct KelScoreGroup {
  int32_t input;
  double group_value;  // kind 9
  double woe;          // kind 24
  int32_t groups;
  int32_t offset;      // of its first group among all group dummies
  char name_area[KEL_SCORE_NAME_AREA];
};

struct KelScoreContext {
  KelCapsuleHeader header;
  uint32_t flags;
  int32_t accumulator_count;
  int32_t decision_width;
  int32_t target_width;
  int32_t target_raw_length;
  int32_t node_count;
  int32_t level_count;
  int32_t decision_count;
  void *decision_levels;
  void *target_levels;
  int32_t decision_variable;
  int32_t target_variable;
  int32_t weight_variable;
  void *class_target;
  int32_t descriptor_plant;
  int32_t data_role;
  int32_t node_model_type;
  int32_t enabled_count;
  int32_t enabled[KEL_SCORE_KINDS];
  int32_t values_per_kind[KEL_SCORE_KINDS];
  double values[KEL_SV_COUNT];
  char warnings[4];
  char importance_names[2][32];
  int32_t group_count;
  int32_t group_capacity;
  KelScoreGroup *groups;
  int32_t group_dummy_count;
  double *group_dummies;
  double decision_code;
  double into_code;
  int32_t pair_count;
  int32_t current_pair;
  int32_t *pair_first;
  int32_t *pair_second;
  char name_area[KEL_SCORE_NAME_AREA];  // the name server's answers for the target
  uint64_t tail[KEL_ST_COUNT];
};

// A piece of the tail, or null when the context has none.
template <typename T>
inline T *kel_score_piece(KelScoreContext *s, int32_t piece) {
  return s->tail[piece] == 0 ? nullptr : reinterpret_cast<T *>(reinterpret_cast<char *>(s) + s->tail[piece]);
}

KelScoreContext *kel_score_get_ptr(const void *p);
// The model's target is an interval target.  A boosted model's working target always is (0x1000);
// its own target is marked apart (0x2000000).
bool kel_score_interval_target(KelContext *ctx);
// The checked score context of p as s; -390 (after the tag check's condition) when it is none.
#define KEL_SCORE_GET(s, p)                    \
  KelScoreContext *s = kel_score_get_ptr(p);   \
  if (s == nullptr) return DSUP_RAISE(390)
int kel862(KelContext *ctx, int64_t *bytes);
int kel874(KelContext *ctx, void *block);
int kel86e(KelScoreContext *s);
int kel875(KelContext *ctx, int32_t leaf_count, const int32_t *leaves, int32_t data_role, int node_ids, int predictions,
           int counts, int dummies, int decisions, int warnings, int validation_counts, int code_mode, int pairs);
// The voted-level text (IV_) of a forest's or bagging model's vote: the level's formatted value,
// blank for none (-1).
int kel_score_voted_text(KelScoreContext *s, int32_t level);
int kel870(KelScoreContext *s, int32_t kind, int32_t *values, int32_t *width, int32_t *second, int32_t *needs_target);
int kel871(KelScoreContext *s, int32_t *enabled_count, int32_t *total, int32_t **enabled, int32_t **values_per_kind);
int kel873(KelScoreContext *s, int32_t kind, int32_t index, double *out);
int kel868(KelScoreContext *s, int32_t kind, int32_t index, int32_t width, char *buffer, int32_t *length);
int kel869(KelContext *ctx, int32_t ignored, int32_t width, char *buffer, int32_t *length);
int kel86h(KelScoreContext *s, int32_t group, int32_t *input, int32_t *groups, int32_t *offset);
int kel865(KelContext *ctx, int32_t list_count, const int32_t *list, int32_t slots, int32_t *map);
int kel864(KelContext *ctx, int32_t list_count, const int32_t *list, int32_t slots, int32_t *map, int32_t *kept);

// ----- descent of an observation (module kelscor) --------------------------------------------------------
// Observations are arrays of doubles indexed by variable position - 1.  The stop list, when given,
// holds ascending traversal numbers of the nodes at which the descent stops.
int kel878(KelContext *ctx, const double *obs, int32_t stop_count, void *stop_list, int32_t capacity, int32_t *ids,
           double *weights, int32_t *reached);

struct KelTree;
struct KelNode;
// The node whose statistics predict for a node (itself, or its nearest ancestor with training
// weight) and those statistics.
int kel_score_used_stats(KelTree *tree, KelNode *node, KelNode **used, void **stats);
// A leaf's prediction: with levels, its class weights times the factors, normalised (their sum as
// total); without, its mean (the count as total).
int kel877(KelTree *tree, KelNode *node, int32_t levels, const double *factors, double *out, double *total);
// The node model of a node scores the observation into out (a prediction, or a value per level):
// 0, or 1 when there is no observation or the node has no model.
int kel_score_node_model(KelScoreContext *s, KelContext *ctx, KelNode *node, const double *obs, bool interval,
                         double *out);

// Shrunken two-level posteriors: the margin U = epsilon / (share + lambda) of the model's overview
// (plant 0's; 0 when epsilon is not above 0 or the leaf's share of the training weight is missing or
// not above 0) moves posteriors p0 and p1 towards each other into valid[0] and valid[1]; values that
// cross become 0.5 each.  Epsilon and lambda are computed first when the overview lacks them.
int kel_score_shrink(KelContext *ctx, double share, const double *post, double *valid);

// Predictions of an observation from the leaves it reached (ids with their weights) into the score
// context; obs may be null (no node model then scores).
int kel863(KelContext *ctx, const double *obs, int32_t count, const int32_t *ids, const double *weights);
// kel863, then a = posteriors, b = raw proportions, c = validation proportions (null when absent);
// with one prediction a = the predicted value, b = null, c = the validated value.
int kel879(KelContext *ctx, const double *obs, int32_t count, const int32_t *ids, const double *weights, double **a,
           double **b, double **c);
// A bagged model or forest: every plant descends and predicts, and the predictions are averaged
// over all plants (a plant that reaches no leaf adds nothing but still counts).
int kel86b(KelContext *ctx, const double *obs, int32_t capacity, int32_t *ids, double *weights);
// kel86b, then a, b, c at the averaged blocks (c null without validation), or at the predicted and
// validated values.
int kel86a(KelContext *ctx, const double *obs, int32_t capacity, int32_t *ids, double *weights, double **a, double **b,
           double **c);
// The next importance repetition of the score context (the first after the whole model): its
// variable (pair) made unusable and named; 1, with all reset, after the last; or a failure.
int kel_score_next_pair(KelContext *ctx, KelScoreContext *s);
// The scoring passes' reading: every row of `scored` (its variable map moved along when given) as
// a value vector to each(arg, values); rows the value buffer passes over are skipped.  0 at the end
// of the rows, a failed read's code, or the first failure of each.
struct KelValueBuffer;
int kel_score_rows(KelContext *ctx, VekReadRequest *read, VekDataSet *scored, VekGetList *get_list,
                   KelValueBuffer *buffer, void *arg, int (*each)(void *arg, const double *values));
// kel_score_rows with the rows read a block ahead, for a pass whose work on a row's values can be
// done beforehand on several threads: each block's rows are read and their value vectors copied,
// ahead(arg, rows, width, first, end) takes shares of them (rows first .. end - 1, `width` values
// a row) on `threads` threads while the next block is read (it may read nothing but the rows and
// what does not change in the pass), and then every row of the block is made the data set's
// current row again, its values made once more from the bytes its move left in the value buffer's
// row area (kept for the block when it was read: the variable map, kel637's, moves into that area
// only; moved again when there is no room to keep them), and given to each(arg, values, index)
// in its order, `index` its place in the block: what each meets is what kel_score_rows gives it,
// row by row.  A read that fails ends the pass after the rows before it.  *taken false, with
// nothing read, when the rows cannot be made twice alike (no variable map; key grouping, grouping,
// gene lookup or the genotype buffer in the value buffer) or the block finds no room: the caller
// then reads them by kel_score_rows.
struct KelScoreAhead {
  int32_t block_rows;  // rows a block, at least 1
  int32_t threads;     // threads of the walks ahead, the calling thread among them
  void (*ahead)(void *arg, const double *rows, int32_t width, int32_t first, int32_t end);
  int (*each)(void *arg, const double *values, int32_t index);
  void *arg;
};
int kel_score_rows_ahead(KelContext *ctx, VekReadRequest *read, VekDataSet *scored, VekGetList *get_list,
                         KelValueBuffer *buffer, const KelScoreAhead &ahead, bool *taken);
// The rows a block of a boosted model's scoring pass reads ahead at most (their leaves found on
// several threads; at most 2^17 rows x plants), and the rows scored with leaves found so over the
// run.  For tests.
extern int64_t kel_score_ahead_rows;
extern int64_t kel_score_rows_found_ahead;
// Predictions of a model without a split, from the target's training distribution.
int KelScoreNoModel(KelContext *ctx, double **a, double **b, double **c);
// An additive model of several plants: the sum of the plants' predictions and the parameter
// block's offset through its link (identity, or logistic for two levels).  sum gets the sum, out
// the predicted value's or the posteriors' address; either may be null.
// The logistic link: 1 / (1 + e^-F).
double kel_score_logistic(double F);
int kel86d(KelContext *ctx, const double *obs, int32_t capacity, int32_t *ids, double *weights, double *sum,
           double **out);

// The blocks of name pieces that the module keeps beside a name-server connection block (the
// image's 496 bytes, then these).
struct VekText;
struct KelNameServerBlocks {
  VekText **target_answers;  // 5L + 1 pointers, or 2 for a target without levels
  VekText **group_answers;   // two pointers per group
};
constexpr int64_t KEL_NAME_SERVER_BYTES = 496 + sizeof(KelNameServerBlocks);
KelNameServerBlocks *kel_score_namesrv_blocks(void *connection);

// ----- names of score variables (module kelsco) --------------------------------------------------------
// The name (at most name_cap characters) and label (label_cap) of variable `index` (from 1) of a
// kind, blank padded; a capacity of 0 or less skips that text.  0; 1 when the label of kind 14
// was cut; -387 for no such kind or index, -386 / -385 when the name server cannot be loaded or
// refuses.
int kel872(KelContext *ctx, int32_t kind, int32_t index, int32_t name_cap, char *name, int32_t *name_len,
           int32_t label_cap, char *label, int32_t *label_len);
// Makes sure the run context holds a name-server connection that has named the target and the
// score context's group variables (a connection for other group variables is ended first).
int kel_score_namesrv_alloc(KelContext *ctx);
// Leaf dummy `number`: "_number_" and "Case in Leaf number".
int kel866(int32_t number, int32_t name_cap, char *name, int32_t *name_len, int32_t label_cap, char *label,
           int32_t *label_len);
// "_NODE_" / "Node" for selector 1, else "_LEAF_" / "Leaf"; -323 when the name does not fit, 1
// when the label was cut.
int kel867(int32_t selector, int32_t name_cap, char *name, int32_t *name_len, int32_t label_cap, char *label,
           int32_t *label_len);
// Group dummy `dummy` of the score context's group record `group` (from 1), or of variable v.
int kel87c(KelContext *ctx, int32_t group, int32_t dummy, int32_t name_cap, char *name, int32_t *name_len,
           int32_t label_cap, char *label, int32_t *label_len);
int kel_score_get_grp_dummy_name_sub(KelContext *ctx, int32_t v, int32_t dummy, int32_t name_cap, char *name,
                                     int32_t *name_len, int32_t label_cap, char *label, int32_t *label_len);
// Defines the variables of a scored table: the enabled score variables bound to the score
// context's values, then every variable of the scored data (null: none); gives the put list.
int kel87b(KelContext *ctx, VekDataSet *scored, VekDataSet *out, VekPutList **list);

// ----- rows of output tables ----------------------------------------------------------------------------
// Starts the definitions of `count` columns; a failed host call gives -298, a warning is printed.
int kel_score_put_begin(VekDataSet *ds, int32_t count, VekPutList **list, VekVarDesc *desc);
// One column: numeric (length 0) or character of that length, bound to address.
int kel_score_put_var(VekPutList *list, VekVarDesc *desc, const char *name, int32_t name_length, const char *label,
                      int32_t label_length, int32_t length, void *address);
int kel_score_put_end(VekPutList *list);
// Appends the row bound to the put list (its direct routine when it has one); a failed append
// gives -298 after the host's status, a warning is printed.
int kel_score_put_row(VekDataSet *ds, VekPutList *list, VekReadRequest *request);

// ----- the values of one node (module kelsco) -----------------------------------------------------------
// The score values of a node in place of an observation's; with values, as if an observation with
// those values had landed in it.  buffer (may be null) gives the row's own target text.
struct KelValueBuffer;
int kel86c(KelContext *ctx, KelNode *node, const double *values, KelValueBuffer *buffer, int apply_priors);

// ----- boosting's predictions (the boosting model) ----------------------------------------------------
struct KelBoostModel;
// Multi-class posteriors of one observation (adjusted and raw), and the prediction for one level.
int kel375(KelContext *ctx, KelBoostModel *model, const double *row, int32_t n, int64_t observation, double *adjusted,
           double *raw);
int kel376(KelContext *ctx, KelBoostModel *model, const double *row, int32_t level, int64_t observation,
           double *adjusted, double *raw);

struct KelLevelTable;
// A level's formatted text as the data hold it (the table's key when it keeps no such texts), into a
// blank-filled field of that width.
int kel_score_level_text(KelLevelTable *table, int32_t code, int32_t width, char *field);

// ----- the scoring pass (module kelsco) -----------------------------------------------------------------
// Scores every row of a table into OUT (null: none) and the fit statistics (when the run context
// has an accumulator).  role: 1 no target, 2 test, 4 training, 5 validation (7 is taken as 2).
int kel861(KelContext *ctx, VekDataSet *scored, VekGetList *get_list, VekDataSet *out, KelValueBuffer *buffer,
           int32_t node_count, const int32_t *nodes, int32_t role, int32_t unread, int node_ids, int predictions,
           int dummies, int decisions, int importance);
// The decisions and output values of the observation scored last.
int kel86g(KelContext *ctx, const double *values, KelValueBuffer *buffer);
struct KelTgen;
// The decision of one observation: 0 computed, 1 none (no decision data, or a cost is missing).
int KelScoreEvaluateDecision(KelContext *ctx, int32_t levels, int32_t actual, KelLevelTable *table,
                             const double *predictions, double y, int use_costs, KelTgen *g, const double *values);
int KelScoreVfitOpen(KelContext *ctx, int32_t mode);
int KelScoreVfitClose(KelContext *ctx);
