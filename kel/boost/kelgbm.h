// Gradient boosting: the boosting model of a tree (slot -15) with its loss set-up, initial values,
// per-observation cache of F and per-iteration statistics tables; the node values of an
// iteration; the predictions of an observation; the iteration sequence passes with the choice of
// the best iteration; and the iteration-quantity store (slot -5).
#pragma once

#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

struct KelNode;
struct KelNgen;
struct KelIntervalNodeStats;
struct VekPool;

constexpr uint32_t KEL_GBM_TAG = 52027;
constexpr uint32_t KEL_GBMQ_TAG = 52016;

// Losses (the parameter block's boost_loss).
enum : int32_t {
  KEL_GBM_LOSS_TWO_CLASS = 0,
  KEL_GBM_LOSS_MULTI = 1,
  KEL_GBM_LOSS_SQUARED = 2,
  KEL_GBM_LOSS_HUBER = 3,
  KEL_GBM_LOSS_SINGLE = 4,
  KEL_GBM_LOSS_NONE = 5,
};

// KelBoostModel::flags.
enum : uint32_t {
  KEL_GBM_TRAINED = 0x2,
  KEL_GBM_CACHE = 0x4,
  KEL_GBM_INITIAL_F = 0x8,
  KEL_GBM_HUBER = 0x10,
  KEL_GBM_RAW_TARGETS = 0x20,
  KEL_GBM_VALIDATION = 0x200,
  KEL_GBM_ROW_FILLED = 0x400,
  KEL_GBM_TRAIN_DONE = 0x800,
  KEL_GBM_VALID_DONE = 0x1000,
  KEL_GBM_NO_ADJUST = 0x2000,
  KEL_GBM_NO_TARGETS = 0x4000,  // no room was found to keep the working targets of a plant
};

// The large sentinel S (bit pattern 0x5FF0000000000087) and the overflow value H of F.
double kel_gbm_sentinel();
inline double kel_gbm_overflow() { return std::bit_cast<double>(0x7FDFFFFFFFFFFFFEull); }
constexpr int32_t KEL_GBM_RAW_SLOTS = 1500;
constexpr int32_t KEL_GBM_BINS = 1500;

struct KelFlatSet;

struct KelBoostModel {
  KelCapsuleHeader header;
  uint32_t flags;
  int32_t leaf_capacity;
  int32_t *leaf_ids;
  double *branch_weights;
  // The descent tables of a scoring or iteration-table pass over the finished model, or null.
  KelFlatSet *flat;
  // While training: the tables of the trees already grown, which do not change any more (the
  // cache of F relies on it as well).
  KelFlatSet *finished;
  int32_t class_target_position;    // role 6, 1-based
  int32_t working_target_position;  // role 2, 1-based
  int32_t weight_position;          // role 4, 1-based; -1 when none
  int32_t classes;                  // K; 0 interval; INT32_MIN without a role-6 variable
  double initial_f;
  void *class_levels;
  int32_t current_iteration;
  double min_abs_residual;
  double max_abs_residual;
  double min_residual;
  double max_residual;
  double huber_alpha;
  double huber_delta;
  int64_t cached_count;
  int32_t raw_capacity;
  double *priors;
  double *train_proportions;
  double *adjust_factors;
  double *fit_adjusted;
  double *fit_raw;
  int32_t measure;
  int32_t iteration_count;
  int32_t *cumulative_leaves;
  int32_t train_count;
  int32_t *train_codes;
  int64_t train_cells;
  double *train_table;
  int32_t valid_count;
  int32_t *valid_codes;
  int64_t valid_cells;
  double *valid_table;
  int32_t row_length;
  double *row;
  int64_t observations;
  int64_t cache_length;
  int32_t *cache_markers;
  double *cache_values;
  int64_t off_class_initial_f;
  int64_t off_class_f;
  int64_t off_class_adjusted;
  int64_t off_class_raw;
  int64_t off_scratch;
  // The working targets of the plant being grown, one slot per observation (and class of a
  // multi-class model): the engine asks for a row's working target on every pass of the plant,
  // and it does not change while the plant grows, unless the initial values do (the key).  Not
  // kept for the Huber loss, whose threshold is set anew between passes.  Null when there was
  // no room: every pass computes it.
  int32_t *target_plants;
  double *target_values;
  double *target_key;  // the initial values (K of a multi-class model, else 1) the slots were made with
  uint32_t target_key_flags;
  int32_t target_key_count;
  // While a scoring pass scores a row whose leaves were found ahead (kel_gbm_ahead_leaves): plant
  // p's leaf (0: none), the leaf's value and the plant's weight at [p]; else null.
  const int32_t *ahead_ids;
  const double *ahead_values;
  const double *ahead_factors;
  // While training (one tree an iteration): where the routing left each observation in each plant
  // grown, for the iteration sequence's training pass, so that its rows need not walk the plants
  // again.  Plant p's node of observation j at [p * ended_rows + j], as 1 + its identifier's
  // distance from the plant's root ended_roots[p] (0: not known, or too far; a node that is not a
  // leaf of the plant's table is walked); ended_plants[p] 1 where plant p's are kept.  Null when
  // none are kept.
  uint8_t *ended;
  uint8_t *ended_plants;
  int32_t *ended_roots;
  int64_t ended_rows;
  int32_t ended_plant_count;
};

// The trailing arrays of the block (null when absent).
double *kel_gbm_class_initial_f(KelBoostModel *m);
double *kel_gbm_class_f(KelBoostModel *m);
double *kel_gbm_class_adjusted(KelBoostModel *m);
double *kel_gbm_class_raw(KelBoostModel *m);
double *kel_gbm_scratch(KelBoostModel *m);

// ----- the model (kelgbm) ------------------------------------------------------------------------------
int KelGbmAlloc(KelContext *ctx, KelBoostModel **model);
int KelGbmBytesNeeded(KelContext *ctx, int64_t *bytes);
int KelGbmInit(KelBoostModel *model, int64_t bytes, KelContext *ctx);
int KelGbmGetInfo(KelBoostModel *model, int32_t *classes, double *huber_alpha, int32_t *iterations);
int KelGbmGetInitialF(KelBoostModel *model, int32_t ignored, double *values);
int KelGbmClearInitialF(KelBoostModel *model);
int KelGbmDestruct(KelBoostModel *model);
int kel_gbm_destruct_seq_fit(KelBoostModel *model);
KelBoostModel *kel_gbm_get_struct_ptr(void *model);
int kel_gbm_init_iteration(KelBoostModel *model, KelTgen *g);
int kel_gbm_init_struct(KelBoostModel *model, KelContext *ctx, int64_t *bytes);
int KelGbmSetTrained(KelBoostModel *model);
// The model of the context's tree, created when absent (as KelGbmAlloc); -390 for a wrong tag.
int kel_gbm_find(KelContext *ctx, KelBoostModel **model);

// ----- initial values, quantiles and the Huber threshold (kelgbmv) -------------------------------------
int kel371(KelContext *ctx, KelIntervalNodeStats *root);
int kel_gbm_compute_huber(KelBoostModel *model);
int kel_gbm_compute_huber_sort(KelBoostModel *model);
int kel_gbm_compute_huber_histogram(KelBoostModel *model);
int kel_gbm_quantile_from_raw_data(int64_t n, double *values, double *companions, int32_t ignored, double p,
                                   double *result);
int kel_gbm_quantile_from_histogram(double low, double high, const double *bins, double total, double p,
                                    double *result);
// The bin (0 .. 1499) of a value over [low, high]; values outside and a range of no width are
// kept inside.
int32_t kel_gbm_bin(double value, double low, double high);

// ----- node values of an iteration (kelgbmv) -------------------------------------------------------------
// The caller's memory account: the pool the raw-value blocks come from, the bytes in use and their peak.
struct KelGbmAccount {
  VekPool *pool;
  int64_t in_use;
  int64_t peak;
};
constexpr int64_t KEL_GBM_RAW_BLOCK_BYTES = 12008;
constexpr int64_t KEL_GBM_RAW_BLOCK_COUNTED = 12264;
int kel373(void *ignored, int32_t loss, KelNode *node, KelGbmAccount *account);
int kel372(KelBoostModel *model, int32_t loss, KelNode *node, int64_t observation, double w, double r);
// Rows of the node with their residuals r (row i weighs weights[i], or weight without weights), as
// kel372 adds them one by one for a loss other than Huber's (1, nothing added, for Huber's).
int kel_gbm_add_rows(KelNode *node, int32_t loss, int32_t n, const double *weights, double weight, const double *r);
// kel_regn_add_rows(s, n, nullptr, weight, r) and kel_gbm_add_rows(node, loss, n, nullptr, weight, r)
// in one pass over the rows, every sum of each added as there, row by row, where row i's target r[i]
// is values[picked[i] * stride]: 1, nothing added, for a loss other than the two-class and the
// multi-class ones, a weight not above 0, a missing target or rows of s that kel_regn_add_rows does
// not hold at hand.
int kel_gbm_add_rows_with_stats(KelNode *node, int32_t loss, KelIntervalNodeStats *s, int32_t n, double weight,
                                const double *values, const int32_t *picked, int64_t stride);
// kel_gbm_add_rows_with_stats takes its rows with the processor's AVX2 instructions where it has them;
// 1 keeps to the base instructions (for tests: both give the same sums), 0 the default.  The mode
// before.
int32_t kel_gbm_base_rows(int32_t on);
int kel374(KelBoostModel *model, KelTgen *g, KelNode *node, KelGbmAccount *account);
int KelGbmNodeAveResBegin(void *ignored, KelNode *node);
int KelGbmNodeAveResAccum(KelBoostModel *model, KelNode *node, int64_t observation, double w);
int KelGbmNodeAveResEnd(KelBoostModel *model, KelNode *node);
int kel_gbm_node_ave_res_raw_data(int64_t n, const double *values, const double *weights, double median, double delta,
                                  double *result);
int kel_gbm_node_ave_res_histogram(double low, double high, const double *bins, double median, double delta,
                                   double *result);

// ----- predictions (kelgbmp) ---------------------------------------------------------------------------------
// For a pass that scores rows with the finished model and finds their leaves ahead, on other
// threads: *plants the plants whose leaves kel_gbm_compute_f reads (0 .. *plants - 1), their tables
// made now as its first row would make them; 0 plants when the rows cannot be scored so (a model
// not trained, without tables or without plants, restricted inputs, a gene buffer).
int kel_gbm_ahead_begin(KelContext *ctx, KelBoostModel *m, int32_t *plants);
// The leaves of plants 0 .. plants - 1 that the tables route a row to, as kel_gbm_compute_f finds
// them: reads nothing but the tables and the row (a worker thread may call it).
void kel_gbm_ahead_leaves(const KelBoostModel *m, int32_t plants, const double *row, int32_t *ids, double *values,
                          double *factors);
int kel_gbm_compute_f(KelContext *ctx, KelBoostModel *model, const double *row, int32_t c, int64_t observation,
                      double *f);
int kel_gbm_compute_f_plant(KelContext *ctx, KelBoostModel *model, KelTgen *g, const double *row, int32_t plant,
                            int use_weight, double *contribution);
int KelGbmComputeFByIteration(KelContext *ctx, KelBoostModel *model, const double *row, int32_t c, int32_t n,
                              double *out);
int kel_gbm_predict_2_given_f(KelBoostModel *model, double f, double *adjusted, double *raw);
// kel_gbm_predict_2_given_f's raw posterior of the second level at an F that is not saturated.
inline double kel_gbm_two_class_p(double f) {
  constexpr double kExpGuard = 45;
  const double x = 2 * f;
  return x > kExpGuard ? 1.0 : x < -kExpGuard ? 0.0 : 1 / (std::exp(-x) + 1);
}
int kel_gbm_predict_k_given_f(KelBoostModel *model, double *adjusted, double *raw);
int kel375(KelContext *ctx, KelBoostModel *model, const double *row, int32_t n, int64_t observation, double *adjusted,
           double *raw);
int kel376(KelContext *ctx, KelBoostModel *model, const double *row, int32_t level, int64_t observation,
           double *adjusted, double *raw);
// Makes sure the leaf arrays hold the leaves of the current plant.
int kel_gbm_leaf_room(KelContext *ctx, KelBoostModel *model);

// ----- iteration-quantity store (kelgbmq) ------------------------------------------------------------------
enum : uint16_t {
  KEL_GBMQ_FILLED = 0x1,
  KEL_GBMQ_TRAIN_ERRORS = 0x2,
  KEL_GBMQ_TRAIN_PROFITS = 0x4,
  KEL_GBMQ_VALID_ERRORS = 0x8,
  KEL_GBMQ_VALID_PROFITS = 0x10,
  KEL_GBMQ_LEAVES = 0x20,
};
struct KelBoostIterationStore {
  KelCapsuleHeader header;
  uint16_t flags;
  int32_t measure;
  int16_t capacity;
  int16_t count;
  int64_t off_leaves;
  int64_t off_train_errors;
  int64_t off_train_profits;
  int64_t off_valid_errors;
  int64_t off_valid_profits;
};
int kel381(int32_t capacity, int64_t *bytes);
int kel_gbmq_init(KelBoostIterationStore *store, int32_t capacity, int64_t *bytes);
int kel382(void *block, int64_t bytes, int32_t capacity);
KelBoostIterationStore *kel_gbmq_get_ptr(void *store);
int KelGbmqClear(KelBoostIterationStore *store);
int KelGbmqGetInfo(KelBoostIterationStore *store, int32_t *count, int32_t *valid_errors, int32_t *train_profits,
                   int32_t *measure);
int kel383(KelBoostIterationStore *store, int32_t *capacity, int32_t *count, int32_t **leaves, double **train_errors,
           double **train_profits, double **valid_errors, double **valid_profits);
int kel384(KelBoostIterationStore *store, int32_t count, int32_t validation, int32_t profits, int32_t measure);

// ----- statistics tables, initial values, working target, release (kelgbm) ----------------------------------
int KelGbmGetSeqFitInfo(KelBoostModel *model, int32_t *iterations, int32_t *train_count, int32_t **train_codes,
                        int32_t *valid_count, int32_t **valid_codes, int32_t *measure);
int KelGbmGetSeqFitTrainStat(KelBoostModel *model, int32_t row, int32_t column, double *value);
int KelGbmGetSeqFitValidStat(KelBoostModel *model, int32_t row, int32_t column, double *value);
int KelGbmSetSeqFitTrainInit(KelBoostModel *model, int32_t iterations, int32_t count, int32_t **codes);
int KelGbmSetSeqFitTrainStat(KelBoostModel *model, int32_t row, int32_t column, double value);
int KelGbmSetSeqFitTrainDone(KelBoostModel *model);
int KelGbmSetSeqFitValidInit(KelBoostModel *model, int32_t iterations, int32_t count, int32_t **codes);
int KelGbmSetSeqFitValidStat(KelBoostModel *model, int32_t row, int32_t column, double value);
int KelGbmSetSeqFitValidDone(KelBoostModel *model);
int KelGbmSetInitialF(KelBoostModel *model, int32_t count, const double *values);
int KelGbmSetInitialFGivenY(KelBoostModel *model, double value, int32_t level);
int KelGbmUnAlloc(KelContext *ctx, KelBoostModel *model);
int kel380(KelContext *ctx, KelBoostModel *model, double *row, int64_t observation);
// The working targets kel380 keeps for the plant being grown, to be read where kel380 would read
// them: observation j below count whose plants[j] is plant has the working target values[j],
// written to the row's value `position` (0-based).  Null arrays when kel380 would first forget the
// kept targets or not keep them at all.  With fresh_model (two-class and squared losses, one tree
// an iteration; or, before F is begun, unbegun), a target not kept yet can be made by
// kel_gbm_fresh_target.  Valid until the next call of kel380 or kel376.
struct KelGbmKeptTargets {
  int32_t *plants;
  double *values;
  int64_t count;
  int32_t plant;
  int32_t position;
  KelBoostModel *fresh_model;
  KelContext *ctx;
  const KelTgen *g;
  const KelFlatSet *tables;  // the grown plants' tables
  int32_t last;              // the last plant F sums
  int32_t loss;
  int use_weight;
  bool unbegun;  // F not begun: a row's target is made of its own target alone, and not kept
  // The leaves of plant `last` known for the rows beforehand (kel_gbm_known_leaves): observation j
  // below leaf_rows lies on leaf leaf_of[j] when that identifier is below leaf_capacity and
  // known[] there, and the leaf adds adds[] there to F; its walk of the plant is then not taken.
  // Null: none known.
  const int32_t *leaf_of;
  int64_t leaf_rows;
  const uint8_t *known;
  const double *adds;
  int32_t leaf_capacity;
};
int kel_gbm_kept_targets(KelContext *ctx, KelBoostModel *model, KelGbmKeptTargets *out);
// kel380's working target of observation j made as kel380 makes one it does not keep yet (F from
// the kept F and the plants after it, the posterior, the target), written to the row and kept;
// false (nothing written) when a plant's table cannot place the row: kel380 must make it.  Reads
// the model and the tables only, and writes only observation j's slots: rows of different
// observations can be made on different threads.
bool kel_gbm_fresh_target(const KelGbmKeptTargets &t, double *row, int64_t j);
// kel_gbm_fresh_target of observations js[i] in rows[i], for i below count (at most
// KEL_GBM_FRESH_AT_ONCE): made[i] whether row i's target was made.  The rows' walks of each plant
// are taken together.  The rows whose walk a known leaf spared are added to *spared (the caller
// adds them to kel_gbm_known_leaf_rows once for many calls), or to kel_gbm_known_leaf_rows when
// spared is null.
constexpr int32_t KEL_GBM_FRESH_AT_ONCE = 8;
void kel_gbm_fresh_targets(const KelGbmKeptTargets &t, double *const *rows, const int64_t *js, int32_t count,
                           bool *made, int64_t *spared = nullptr);
// For kel_gbm_fresh_targets of targets that can be made fresh (t->fresh_model, F begun): the rows'
// leaves of plant t->last found beforehand, leaf_of[j] for observation j below rows (a node
// identifier; 0 or one that is not a leaf of the plant's table: the row walks the plant).  Each
// leaf of the plant's table below capacity is marked in known[] (capacity of them) with its
// contribution to F, as the walk of a row to it adds it, in adds[]; the targets' fields are set
// when some leaf is.  The number of such leaves.
int32_t kel_gbm_known_leaves(KelGbmKeptTargets *t, const int32_t *leaf_of, int64_t rows, int32_t capacity,
                             uint8_t *known, double *adds);
// Rows whose walk of the last plant a known leaf spared (read by tests).
extern std::atomic<int64_t> kel_gbm_known_leaf_rows;
// Keeps where the routing left each of `rows` observations in plant `plant` of root `root` (ends[j],
// a node identifier, 0 none), for the iteration sequence's training pass (KelBoostModel::ended): only for
// one tree an iteration, when every row the training read is an observation in the order the
// table gives them (`every_row`); otherwise, or without room, nothing is kept from then on.
void kel_gbm_keep_ends(KelContext *ctx, KelBoostModel *m, int32_t plant, int32_t root, const int32_t *ends,
                       int64_t rows, bool every_row);
// Gives back what kel_gbm_keep_ends kept.
void kel_gbm_forget_ends(KelBoostModel *m);
// The most bytes kel_gbm_keep_ends keeps (a byte a row and plant): a larger table or a longer
// sequence walks every plant in the sequence's training pass, as without kept ends (tests lower it).
extern std::atomic<int64_t> kel_gbm_most_kept_ends;
// Row-and-plant leaves the sequence's training pass took from the kept ends instead of walking
// the plant (read by tests).
extern std::atomic<int64_t> kel_gbm_seq_kept_leaves;
int kel_gbm_train_input_obs_sub(double y, int32_t k, double p, int32_t loss, double delta, double *result);

// ----- iteration sequence and best iteration (kelgbms) -------------------------------------------------------
int kel378(KelContext *ctx);
int kel379(KelContext *ctx);
// One pass over rows that the caller supplies: `next` gives the next row's value vector (0), the
// end of the rows (1), a row to leave out (2) or an error.  kel378 and kel379 run it over the
// run's tables; a trainer that holds its rows itself runs it directly.
using KelGbmRowSource = int (*)(void *source, double **row);
// `width`: the values of a row, when the rows of the training pass may be copied and taken in
// blocks (0: one row at a time).
int kel_gbm_seq_pass(KelContext *ctx, int validation, KelGbmRowSource next, void *source, int32_t width = 0);
// The most rows of a block of the training pass (tests make it small).
extern int64_t kel_gbm_seq_block_rows;
// The end of a validation pass: the best iteration chosen, the run marked validated.
int kel_gbm_seq_validated(KelContext *ctx);
struct VekPutList;
int kel_gbm_xvputd(KelContext *ctx, KelBoostModel *model, VekPutList *list, int32_t variables);
int KelGbmSeqGetBest(KelContext *ctx, int32_t measure, int32_t prefer_validation, int32_t *best);
int KelGbmSeqOutput(KelContext *ctx, VekDataSet *table);
