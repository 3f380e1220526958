// The tree-generation parameter block: every tree parameter with its unset state, the option flag
// words, the model kind and the plant bookkeeping of the model being grown.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct ZrandStream;
struct KelRule;
struct KelNgen;

constexpr uint32_t KEL_TGEN_TAG = 19219;

// Unset markers.
constexpr int32_t KEL_INT_SENTINEL = INT32_MIN;
constexpr int64_t KEL_MEM_UNSET = -9007199254740992LL;  // -2^53

// Model kinds.
enum : int32_t {
  KEL_KIND_BAGGING = 0,
  KEL_KIND_BOOST = 1,
  KEL_KIND_RULE_INDUCTION = 2,
  KEL_KIND_OPTION_TREE = 3,
  KEL_KIND_TREE = 4,
  KEL_KIND_GROUPING_FOREST = 5,
  KEL_KIND_GATM = 6,
  KEL_KIND_WOE_GROUPING = 7,
  KEL_KIND_FOREST = 8,
  KEL_KIND_OPTION_VARIANT = 9,
  KEL_KIND_PLR = 10,
  KEL_KIND_UNSET = 11,
};

// Flag word 1: option bits.
enum : uint32_t {
  KEL_F1_ADJ_COUNT_INPUTS = 0x1,
  KEL_F1_KASS = 0x2,
  KEL_F1_DEVILLE = 0x4,
  KEL_F1_DEPTH = 0x8,
  KEL_F1_INPUTS = 0x10,
  KEL_F1_KASSAFTER = 0x20,
  KEL_F1_NOGABRIEL = 0x40,
  KEL_F1_NO_ADJUST = 0x80,
  KEL_F1_DECISION_BITS = 0x8F00,
  KEL_F1_SUBTREE_ASSESS = 0x1000,
  KEL_F1_SUBTREE_LARGEST = 0x2000,
  KEL_F1_SUBTREE_NLEAVES = 0x4000,
  KEL_F1_BANDWIDTH = 0x10000,
  KEL_F1_SEQWITHTRAIN = 0x20000,
  KEL_F1_SEQWITHVALID = 0x40000,
  KEL_F1_SEQ_THIRD = 0x80000,
  KEL_F1_SAVED_SUBTREE = 0x100000,
  KEL_F1_GROWTH_OPTION = 0x200000,
  KEL_F1_USEVARONCE = 0x1000000,
  KEL_F1_SEQ_PRIORS = 0x2000000,
  KEL_F1_EXCLUDETINY = 0x4000000,
  KEL_F1_EXCLUDEMISS = 0x8000000,
  KEL_F1_COSTSPLIT = 0x10000000,
  KEL_F1_PRIORSPLIT = 0x20000000,
  KEL_F1_NODESAMPLE_ALL = 0x40000000,
};

// Flag word 2: search option bits.
enum : uint32_t {
  KEL_F2_SEARCH_WIDE = 0x20,
  KEL_F2_SEARCH_WIDE_GIVEN = 0x40,
  KEL_F2_FRONT_END_6 = 0x80,
};

// Flag word 3: state bits.
enum : uint32_t {
  KEL_F3_PVALUE = 0x1,
  KEL_F3_ALTERNATIVES_GIVEN = 0x4,
  KEL_F3_LEVEL_VALUES = 0x8,
  KEL_F3_PRIORS_EQUAL = 0x10,
  KEL_F3_PRIORS_PROPORTIONAL = 0x40,
  KEL_F3_PRIORS_EXPLICIT = 0x80,
  KEL_F3_DATA_IN_STORE = 0x200,  // the training data stay in the store after the load
  KEL_F3_CONSTANT_COSTS = 0x1000,
  KEL_F3_MEMSIZE_GIVEN = 0x1000000,
  KEL_F3_GROWTH_CHANGED = 0x4000000,
  KEL_F3_PRUNE_RECORDED = 0x10000000,
  KEL_F3_ALIGN_CV = 0x40000000,
};

// Flag word 4.
enum : uint32_t {
  KEL_F4_CONFORMED_BAGGING = 0x1,
  KEL_F4_SPLITSIZE_GIVEN = 0x4,
};

// Flag word 5: model option bits.
enum : uint32_t {
  KEL_F5_CV = 0x4,
  KEL_F5_STATS_LAYOUT5 = 0x8,
  KEL_F5_UNLIMITED_REUSE = 0x10,
  KEL_F5_NRULES_UNCAPPED = 0x20,
};

constexpr int KEL_PLANT_STACK_DEPTH = 5;

// Entries of the further data totals that the counting pass of the training data sets.
enum : int {
  KEL_TOTAL_FREQUENCY = 0,
  KEL_TOTAL_TARGET_MEAN = 1,
  KEL_TOTAL_TARGET_VARIANCE = 2,
};

struct KelTgen {
  KelCapsuleHeader header;
  uint32_t flag_word1;
  uint32_t flag_word2;
  uint32_t flag_word3;
  uint32_t flag_word4;
  uint32_t flag_word5;
  int32_t application_mode;
  int32_t validation_sequence_mode;
  int32_t model_kind;
  int16_t requested_plant_count;
  int16_t current_plant;
  int16_t plant_count;
  int32_t plant_stack_depth;
  int32_t plant_stack[KEL_PLANT_STACK_DEPTH];
  double stochastic_fraction;
  uint64_t random_seed;
  int32_t plants_at_once;
  int32_t sampled_variables;
  void *leaf_group_rows[2];
  int32_t cross_table_word;
  int32_t cv_folds;
  int32_t cv_fold_variable;
  int32_t cv_repetitions;
  uint64_t cv_seed;
  double rule_induction_58;
  double rule_induction_59;
  double rule_induction_57;
  double gatm_parameter;
  int32_t iteration_count;
  double shrinkage;
  double huber_quantile;
  int16_t trees_per_iteration;
  int16_t selected_iteration;
  int32_t boost_loss;
  int32_t rule_vector[6];
  double option_tree_32;
  double option_tree_34;
  // Leaf-group output block (owned by the leaf-group output).
  int32_t leaf_group_count_a;
  int32_t leaf_group_count_b;
  void *leaf_group_ptr_a[3];
  int32_t leaf_group_count_c;
  void *leaf_group_ptr_b[3];
  double lambda;
  int32_t linear_iteration_limit;
  double epsilon;
  int32_t interaction_order;
  // The penalty grid of the multi-pass procedure's CVLAMBDA: the number of values, 1 when the
  // bounds are powers of ten, the upper and lower bound, and the explicit values (procedure pool)
  // or null.
  int32_t plr_cv_count;
  int32_t plr_cv_log_scale;
  double plr_cv_upper;
  double plr_cv_lower;
  double *plr_cv_values;
  double woe_adjustment;
  int32_t criterion;
  double worth_limit;
  double worth;
  double alpha;
  double minimum_worth;
  double split_choice_value;
  int32_t adjustment_input_count;
  int32_t step_method;
  double worth_step;
  double worth_step_threshold;
  int64_t exhaustive_limit;
  int32_t missing_policy;
  int32_t price_option;
  double price_51;
  double price_73;
  double variable_reuse_limit;
  int32_t leaf_size;
  int32_t effective_leaf_size;
  double leaf_fraction;
  double grouping_89;
  double grouping_90;
  int32_t interval_bins;
  int16_t maximum_branches;
  int16_t largest_rule_branches;
  int32_t widest_node_count;
  int16_t maximum_atoms;
  int16_t rule_count_less_one;
  int16_t maximum_depth;
  int16_t deepest_depth;
  int16_t maximum_new_depth;
  int16_t surrogate_count;
  int32_t split_size;
  int64_t node_sample_size;
  int64_t node_sample_minimum;
  int64_t node_sample_maximum;
  int16_t node_model_inputs;
  int16_t node_model_branches;
  int16_t node_model_leaf_size;
  int16_t node_model_parameter_size;
  int32_t genotype_buffer_word;
  int16_t node_room_step;
  int32_t engine_id_word;
  int32_t largest_id;
  int32_t reader_node_word;
  int32_t reader_level_word;
  int32_t growth_change_count;
  // Training bookkeeping of the multi-pass procedure.
  int32_t training_word_a;
  int64_t training_count_a;
  int32_t training_word_b;
  int64_t training_count_b;
  int32_t assessment_measure;
  double lift_depth;
  int32_t sequence_work[2];
  int32_t subtree_leaf_count;
  int32_t minimum_category_size;
  int32_t parameter_80;
  int32_t split_precision;
  int32_t group_method_interval;
  int32_t group_method_ordinal;
  int32_t event_text_length;
  char *event_text;
  double bandwidth;
  double training_observations;
  double data_totals[8];
  int32_t kel714_option;
  int64_t memory_size;
  int64_t engine_memory[2];
  int32_t decision_alternatives;
  int32_t level_value_count;
  double *level_values;
  int32_t constant_cost_count;
  double *constant_costs;
  void *cost_buffer;
  int32_t plot_word;
  KelNgen *task_stack_head;  // the engine's node stack: the node pushed last, and the count
  int32_t task_stack_count;
  int32_t task_stack_pad;
  ZrandStream *random_stream;
  int32_t node_model_kind;
  double input_fraction;     // adjustment input count / input count, under the INPUTS adjustment
  int16_t validation_flag;   // 1 when the run holds a validation table
  // The model's initial value and per-class initial values (one per class), set by its trainer;
  // the leaf-group totals start from them.
  double initial_value;
  double *class_initial_values;
  // The validation table as the validation pass used it: rows, their weight, and for an interval
  // target the target's mean, variance and mean squared error about the training mean.
  double valid_rows;
  double valid_weight;
  double valid_target_mean;
  double valid_target_variance;
  double valid_target_mse;
  // Levels a training step lets grow below the nodes it trains (32767 unless the step sets it).
  int16_t level_budget;
};

int kel560(int64_t *bytes);
int kel546(KelTgen *block, int64_t length);
// Checked access: null gives -387, a wrong tag -323 (each with its condition and traceback entry).
int kel550(KelTgen *block, KelTgen **out);

// Plants: planting, the current plant and the plant stack.
int kel_tgen_plant_sub(KelContext *ctx, int32_t root, int create, int32_t *plant);
int kel55a(KelContext *ctx, int32_t *plant);
int kel556(KelContext *ctx, int32_t root);
int kel55b(KelContext *ctx, int32_t root);
int kel555(KelContext *ctx);
int kel559(KelContext *ctx, int32_t plant);
int kel55c(KelContext *ctx);
int kel55d(KelContext *ctx);

// Walks over a plant.  The position of a walk lives in the nodes (or, for kel541 with a stack, in
// the caller's array): start with id 0 and pass back the id each call returns until it is 0.
struct KelNode;
enum : int32_t {
  KEL_WALK_PRE = 0,
  KEL_WALK_IN = 1,
  KEL_WALK_POST = 2,
  KEL_WALK_STEPS = 3,
  KEL_WALK_LEAVES = 4,
};
enum : int32_t { KEL_WALK_ALL = 0x1 };  // options: walk pruned nodes and hidden branches as well
int kel540(KelTree *tree, int32_t start, int32_t order, int32_t options, int32_t *next, KelNode **node,
           int32_t *cursor);
int kel541(KelTree *tree, int32_t start, int32_t plant, int32_t capacity, int32_t *stack, int32_t order,
           int32_t options, int32_t *next, KelNode **node, int32_t *cursor);
int kel542(KelContext *ctx, int32_t *capacity);
int kel547(KelTree *tree, int32_t start, int32_t options, int32_t *event, int32_t *node, int32_t *branch);
int kel548(KelTree *tree, int32_t after, int32_t *next, KelNode **node);
int kel54b(KelTree *tree, int32_t plant, int32_t leaf, int32_t path_node, int32_t *plant_out, int32_t *leaf_out,
           int32_t *node_out, int32_t *branch_out);
int kel_tgen_next_pln_plant(KelTree *tree, int32_t plant, int32_t *next);
int kel_tgen_next_pln_leaf(KelTree *tree, int32_t leaf, int32_t *next);
int kel_tgen_next_pln_node(KelTree *tree, int32_t leaf, int32_t path_node, int32_t plant, int32_t *next,
                           int32_t *branch);
int kel561(KelTree *tree);
// kel561's numbering by the order walks (pre-order, then post-order), as kel561 numbers a plant
// whose root is inside a walk; always, whether the plant is numbered or not.  For tests.
int kel_tgen_number_by_walks(KelTree *tree);
// kel561 for plant `plant` without making it current, for a worker thread while no plant changes
// (other workers may number other plants): its overview through the thread's lookup plant, its
// nodes by that plant, the deepest depth met into *deepest (the tree's is not written).  0 when
// the plant is numbered (now or before); 1 when the step's thread must number it (a walk in
// progress, a way down of more than 64 nodes: it may have numbered some nodes); else a failure.
int kel_tgen_number_plant(KelTree *tree, int32_t plant, int16_t *deepest);
int kel543(KelContext *ctx, int32_t n, const int32_t *ids, int32_t capacity, int32_t *leaves, int32_t *count);
int kel563(KelTree *tree, int32_t id, int32_t plant, int32_t *widest);

// Path description and model counts.
int kel_tgen_describe_sub(KelContext *ctx, KelNode *node, int32_t n, int32_t *count, int32_t *variables,
                          int32_t *kinds, int32_t *policies, int32_t *missing_reach, double *lower, double *upper,
                          int32_t *branches, KelRule **rules, int32_t variable);
int kel544(KelContext *ctx, KelNode *node, int32_t n, int32_t *count, int32_t *variables, int32_t *kinds,
           int32_t *policies, int32_t *missing_reach, double *lower, double *upper, int32_t *branches,
           KelRule **rules);
int kel545(KelContext *ctx, KelNode *node, int32_t variable, double *lower, double *upper);
// The missing-can-reach flags of kel544 (the rule nearest the node decides each) narrowed to the
// whole path: a missing value reaches the node only when every rule on that input lets it pass.
int kel_tgen_missing_reaches(KelContext *ctx, KelNode *node, int32_t count, const int32_t *variables,
                             int32_t *missing_reach);
int KelTgenGetNPlantsAndBoxes(KelContext *ctx, int32_t *plants, int32_t *boxes);
int KelTgenGetNInModel(KelContext *ctx, int32_t *trees, int32_t *nodes, int32_t *leaves);
int KelTgenGetMaxLeaves(KelContext *ctx, int32_t first, int32_t count, int32_t *nodes, int32_t *leaves,
                        int64_t *train_size);
int kel549(KelContext *ctx, int32_t *nodes, int32_t *leaves);

// Subtree selection, model picking and model removal.
int kel551(KelContext *ctx, int32_t leaves);
int kel_tgen_pick_cv(KelContext *ctx);
int kel552(KelContext *ctx);
int kel553(KelContext *ctx, int32_t index);
int kel554(KelContext *ctx);
int KelTgenPickModel(KelContext *ctx, int32_t number);
int KelTgenPickModelByIndex(KelContext *ctx, int32_t index);
int KelTgenPickModelBest(KelContext *ctx);
int KelTgenPickModelInit(KelContext *ctx);
int kel562(KelContext *ctx, int32_t remove_target);
int kel54a(KelContext *ctx, int32_t plants);
// The missing-value branch of a finished rule as kel100 reads it: 0 with the branch, 1 when the
// rule has none (branch: the int sentinel), or an error.
int kel_tgen_missing_branch(const KelRule *rule, int32_t *branch);
// Marks (sets to 1) marks[v] for every input v (1 to variables) that scoring the model reads: the
// splitting rules, options and surrogates of the nodes split in the model (none below a pruned
// node), and the rules of the node models, in every plant.
int kel_tgen_mark_scored_inputs(KelTree *tree, int32_t variables, uint8_t *marks);
// A node of a plant (-1: the current plant) with its general statistics; -318 when the id is absent.
struct KelNgen;
int kel_tgen_node(KelTree *tree, int32_t id, int32_t plant, KelNode **node, KelNgen **statistics);
