// The method vectors of the two libraries, in registration order, and the entries that register
// them with the host.  The method numbers are fixed: the host's class knows the methods by them.
#define DSUP_MODULE "keluq02"
#include "uq/uq.h"

int kel01_DELETE_IN_(UqCall *call, UqInstance *inst);
int kel01_END_OF_INITIALIZATION_(UqCall *call, UqInstance *inst);
int kel01_GET_BONUS_(UqCall *call, UqInstance *inst);
int kel01_GET_CRITERION_(UqCall *call, UqInstance *inst);
int kel01_GET_DECISION_ALTERNATIVES_(UqCall *call, UqInstance *inst);
int kel01_GET_FREQUENCY_(UqCall *call, UqInstance *inst);
int kel01_GET_IN_NOMINAL_(UqCall *call, UqInstance *inst);
int kel01_GET_IN_ORDINAL_(UqCall *call, UqInstance *inst);
int kel01_GET_MAXIMUM_BRANCHES_(UqCall *call, UqInstance *inst);
int kel01_GET_MAXIMUM_DEPTH_(UqCall *call, UqInstance *inst);
int kel01_GET_MAXIMUM_RULES_(UqCall *call, UqInstance *inst);
int kel01_GET_MAXIMUM_SURROGATES_(UqCall *call, UqInstance *inst);
int kel01_GET_MINIMUM_SIZE_OF_SUBSET_(UqCall *call, UqInstance *inst);
int kel01_GET_MINIMUM_SIZE_TO_SPLIT_(UqCall *call, UqInstance *inst);
int kel01_GET_MINIMUM_WORTH_(UqCall *call, UqInstance *inst);
int kel01_GET_NODE_SAMPLE_SIZE_(UqCall *call, UqInstance *inst);
int kel01_GET_NUMBER_OF_VARIABLES_(UqCall *call, UqInstance *inst);
int kel01_GET_PVALUE_ADJUSTMENT_(UqCall *call, UqInstance *inst);
int kel01_GET_TARGET_(UqCall *call, UqInstance *inst);
int kel01_GET_UTILITY_CUTOFF_(UqCall *call, UqInstance *inst);
int kel01_GET_WEIGHT_(UqCall *call, UqInstance *inst);
int kel01_INIT_(UqCall *call, UqInstance *inst, void *a3, void *a4);
int kel01_SET_BONUS_(UqCall *call, UqInstance *inst);
int kel01_SET_CRITERION_(UqCall *call, UqInstance *inst);
int kel01_SET_DECISION_ALTERNATIVES_(UqCall *call, UqInstance *inst);
int kel01_SET_FREQUENCY_(UqCall *call, UqInstance *inst);
int kel01_SET_IN_(UqCall *call, UqInstance *inst);
int kel01_SET_MAXIMUM_BRANCHES_(UqCall *call, UqInstance *inst);
int kel01_SET_MAXIMUM_DEPTH_(UqCall *call, UqInstance *inst);
int kel01_SET_MAXIMUM_RULES_(UqCall *call, UqInstance *inst);
int kel01_SET_MAXIMUM_SURROGATES_(UqCall *call, UqInstance *inst);
int kel01_SET_MAXIMUM_VARIABLES_(UqCall *call, UqInstance *inst);
int kel01_SET_MINIMUM_SIZE_OF_SUBSET_(UqCall *call, UqInstance *inst);
int kel01_SET_MINIMUM_SIZE_TO_SPLIT_(UqCall *call, UqInstance *inst);
int kel01_SET_MINIMUM_WORTH_(UqCall *call, UqInstance *inst);
int kel01_SET_NODE_SAMPLE_SIZE_(UqCall *call, UqInstance *inst);
int kel01_SET_PVALUE_ADJUSTMENT_(UqCall *call, UqInstance *inst);
int kel01_SET_SUBTREE_(UqCall *call, UqInstance *inst);
int kel01_SET_TARGET_(UqCall *call, UqInstance *inst);
int kel01_SET_UTILITY_(UqCall *call, UqInstance *inst);
int kel01_SET_UTILITY_ADJUSTMENT_(UqCall *call, UqInstance *inst);
int kel01_SET_UTILITY_CUTOFF_(UqCall *call, UqInstance *inst);
int kel01_SET_WEIGHT_(UqCall *call, UqInstance *inst);
int kel01_TERM_(UqCall *call, UqInstance *inst, void *a3, void *a4);
int kel01_SET_PRIOR_PROBABILITIES_(UqCall *call, UqInstance *inst);
int kel01_SET_MAXIMUM_EXHAUSTIVE_(UqCall *call, UqInstance *inst);
int kel01_INTERACTIVE_(UqCall *call, UqInstance *inst);
int kel01_SET_CONSTANT_CUTOFF_(UqCall *call, UqInstance *inst);
int kel01_SET_COST_(UqCall *call, UqInstance *inst);
int kel01_GET_SUBTREE_(UqCall *call, UqInstance *inst);
int kel01_GET_MAXIMUM_EXHAUSTIVE_(UqCall *call, UqInstance *inst);
int kel01_SPLIT_WITH_MATRIX_(UqCall *call, UqInstance *inst);
int kel01_SPLIT_WITHOUT_MISSING_(UqCall *call, UqInstance *inst);
int kel01_SET_UTILITY_NAME_(UqCall *call, UqInstance *inst);
int kel01_GET_MODEL_ASSESSMENT_(UqCall *call, UqInstance *inst);
int kel01_SET_MODEL_ASSESSMENT_(UqCall *call, UqInstance *inst);
int kel01_DOES_SEARCH_USE_MATRIX_(UqCall *call, UqInstance *inst);
int kel01_DOES_SEARCH_USE_MISSING_(UqCall *call, UqInstance *inst);
int kel01_SET_IN_ATTRIBUTES_(UqCall *call, UqInstance *inst);
int kel01_DOES_SEARCH_USE_PRIORS_(UqCall *call, UqInstance *inst);
int kel01_SPLIT_WITH_PRIORS_(UqCall *call, UqInstance *inst);
int kel02_BRANCH_(UqCall *call, UqInstance *inst);
int kel02_CLOSE_TRAIN_(UqCall *call, UqInstance *inst);
int kel02_COMPUTE_NODE_STATS_(UqCall *call, UqInstance *inst);
int kel02_FILTER_UQDS_(UqCall *call, UqInstance *inst);
int kel02_FIT_(UqCall *call, UqInstance *inst);
int kel02_GET_BRANCHES_(UqCall *call, UqInstance *inst);
int kel02_GET_DECISIONS_(UqCall *call, UqInstance *inst);
int kel02_GET_LEAVES_(UqCall *call, UqInstance *inst);
int kel02_GET_NODE_ASSESSMENT_(UqCall *call, UqInstance *inst);
int kel02_GET_NODE_DECISION_(UqCall *call, UqInstance *inst);
int kel02_GET_NODE_LOCATION_(UqCall *call, UqInstance *inst);
int kel02_GET_NODE_TARGET_INTERVAL_(UqCall *call, UqInstance *inst);
int kel02_GET_NODE_TARGET_NOMINAL_(UqCall *call, UqInstance *inst);
int kel02_GET_NODE_VARIABLE_(UqCall *call, UqInstance *inst);
int kel02_GET_NUMBER_OF_BRANCHES_(UqCall *call, UqInstance *inst);
int kel02_GET_NUMBER_OF_NODES_(UqCall *call, UqInstance *inst);
int kel02_GET_NUMBER_OF_RULES_(UqCall *call, UqInstance *inst);
int kel02_GET_PARENT_(UqCall *call, UqInstance *inst);
int kel02_GET_PATH_(UqCall *call, UqInstance *inst);
int kel02_GET_ROOT_(UqCall *call, UqInstance *inst);
int kel02_GET_RULESET_(UqCall *call, UqInstance *inst);
int kel02_GET_SUBTREE_SEQUENCE_(UqCall *call, UqInstance *inst);
int kel02_GET_SURROGATES_(UqCall *call, UqInstance *inst);
int kel02_GET_VARIABLE_IMPORTANCE_(UqCall *call, UqInstance *inst);
int kel02_INPUT_TRAIN_(UqCall *call, UqInstance *inst);
int kel02_INPUT_TREE_(UqCall *call, UqInstance *inst);
int kel02_OPEN_TRAIN_QJDB_(UqCall *call, UqInstance *inst);
int kel02_OPEN_TRAIN_VEKDS_(UqCall *call, UqInstance *inst);
int kel02_OUTPUT_UQDS_(UqCall *call, UqInstance *inst);
int kel02_OUTPUT_CODE_(UqCall *call, UqInstance *inst);
int kel02_OUTPUT_MATRIX_(UqCall *call, UqInstance *inst);
int kel02_OUTPUT_NODE_TRAIN_(UqCall *call, UqInstance *inst);
int kel02_OUTPUT_TREE_(UqCall *call, UqInstance *inst);
int kel02_PLOT_BIVARIATE_(UqCall *call, UqInstance *inst);
int kel02_PLOT_UNIVARIATE_(UqCall *call, UqInstance *inst);
int kel02_PRUNE_(UqCall *call, UqInstance *inst);
int kel02_SCORE_(UqCall *call, UqInstance *inst);
int kel02_SELECT_SUBTREE_(UqCall *call, UqInstance *inst);
int kel02_SET_RULESET_(UqCall *call, UqInstance *inst);
int kel02_SET_SURROGATES_(UqCall *call, UqInstance *inst);
int kel02_TRAIN_(UqCall *call, UqInstance *inst);
int kel02_TRAIN_RULES_(UqCall *call, UqInstance *inst);
int kel02_VALIDATE_VEKDS_(UqCall *call, UqInstance *inst);
int kel02_OUTPUT_CODE_TO_CATALOG_(UqCall *call, UqInstance *inst);
int kel02_OUTPUT_ORGCHART_(UqCall *call, UqInstance *inst);
int kel02_GET_STATISTICS_LIST_(UqCall *call, UqInstance *inst);
int kel02_SET_STATISTICS_LIST_(UqCall *call, UqInstance *inst);
int kel02_OUTPUT_ORGPATH_(UqCall *call, UqInstance *inst);
int kel02_GET_SCORE_VARIABLES_(UqCall *call, UqInstance *inst);
int kel02_GET_PROBE_STATS_(UqCall *call, UqInstance *inst);
int kel02_OUTPUT_LEAF_TABLE_(UqCall *call, UqInstance *inst);
int kel02_GET_PROBE_SPLITS_(UqCall *call, UqInstance *inst);
int kel02_GET_NODE_POSTERIOR_(UqCall *call, UqInstance *inst);
int kel02_EVALUATE_RULE_(UqCall *call, UqInstance *inst);
int kel02_INPUT_QJSPLIT_TREE_(UqCall *call, UqInstance *inst);
int kel02_GET_ASSESSMENT_RANGE_(UqCall *call, UqInstance *inst);
int kel02_APPLY_RULESET_(UqCall *call, UqInstance *inst);
int kel02_UNDO_(UqCall *call, UqInstance *inst);
int kel02_REDO_(UqCall *call, UqInstance *inst);
int kel02_PATH_DESCRIPTION_(UqCall *call, UqInstance *inst);
int kel02_COMPUTE_SUBTREE_SEQUENCE_(UqCall *call, UqInstance *inst);

UqMethod const uq_lib01_methods[UQ_METHOD_COUNT] = {
    &kel01_DELETE_IN_,
    &kel01_END_OF_INITIALIZATION_,
    &kel01_GET_BONUS_,
    &kel01_GET_CRITERION_,
    &kel01_GET_DECISION_ALTERNATIVES_,
    &kel01_GET_FREQUENCY_,
    &kel01_GET_IN_NOMINAL_,
    &kel01_GET_IN_ORDINAL_,
    &kel01_GET_MAXIMUM_BRANCHES_,
    &kel01_GET_MAXIMUM_DEPTH_,
    &kel01_GET_MAXIMUM_RULES_,
    &kel01_GET_MAXIMUM_SURROGATES_,
    &kel01_GET_MINIMUM_SIZE_OF_SUBSET_,
    &kel01_GET_MINIMUM_SIZE_TO_SPLIT_,
    &kel01_GET_MINIMUM_WORTH_,
    &kel01_GET_NODE_SAMPLE_SIZE_,
    &kel01_GET_NUMBER_OF_VARIABLES_,
    &kel01_GET_PVALUE_ADJUSTMENT_,
    &kel01_GET_TARGET_,
    &kel01_GET_UTILITY_CUTOFF_,
    &kel01_GET_WEIGHT_,
    reinterpret_cast<UqMethod>(reinterpret_cast<void (*)()>(&kel01_INIT_)),
    &kel01_SET_BONUS_,
    &kel01_SET_CRITERION_,
    &kel01_SET_DECISION_ALTERNATIVES_,
    &kel01_SET_FREQUENCY_,
    &kel01_SET_IN_,
    &kel01_SET_MAXIMUM_BRANCHES_,
    &kel01_SET_MAXIMUM_DEPTH_,
    &kel01_SET_MAXIMUM_RULES_,
    &kel01_SET_MAXIMUM_SURROGATES_,
    &kel01_SET_MAXIMUM_VARIABLES_,
    &kel01_SET_MINIMUM_SIZE_OF_SUBSET_,
    &kel01_SET_MINIMUM_SIZE_TO_SPLIT_,
    &kel01_SET_MINIMUM_WORTH_,
    &kel01_SET_NODE_SAMPLE_SIZE_,
    &kel01_SET_PVALUE_ADJUSTMENT_,
    &kel01_SET_SUBTREE_,
    &kel01_SET_TARGET_,
    &kel01_SET_UTILITY_,
    &kel01_SET_UTILITY_ADJUSTMENT_,
    &kel01_SET_UTILITY_CUTOFF_,
    &kel01_SET_WEIGHT_,
    reinterpret_cast<UqMethod>(reinterpret_cast<void (*)()>(&kel01_TERM_)),
    &kel01_SET_PRIOR_PROBABILITIES_,
    &kel01_SET_MAXIMUM_EXHAUSTIVE_,
    &kel01_INTERACTIVE_,
    &kel01_SET_CONSTANT_CUTOFF_,
    &kel01_SET_COST_,
    &kel01_GET_SUBTREE_,
    &kel01_GET_MAXIMUM_EXHAUSTIVE_,
    &kel01_SPLIT_WITH_MATRIX_,
    &kel01_SPLIT_WITHOUT_MISSING_,
    &kel01_SET_UTILITY_NAME_,
    &kel01_GET_MODEL_ASSESSMENT_,
    &kel01_SET_MODEL_ASSESSMENT_,
    &kel01_DOES_SEARCH_USE_MATRIX_,
    &kel01_DOES_SEARCH_USE_MISSING_,
    &kel01_SET_IN_ATTRIBUTES_,
    &kel01_DOES_SEARCH_USE_PRIORS_,
    &kel01_SPLIT_WITH_PRIORS_,
};

UqMethod const uq_lib02_methods[UQ_METHOD_COUNT] = {
    &kel02_BRANCH_,
    &kel02_CLOSE_TRAIN_,
    &kel02_COMPUTE_NODE_STATS_,
    &kel02_FILTER_UQDS_,
    &kel02_FIT_,
    &kel02_GET_BRANCHES_,
    &kel02_GET_DECISIONS_,
    &kel02_GET_LEAVES_,
    &kel02_GET_NODE_ASSESSMENT_,
    &kel02_GET_NODE_DECISION_,
    &kel02_GET_NODE_LOCATION_,
    &kel02_GET_NODE_TARGET_INTERVAL_,
    &kel02_GET_NODE_TARGET_NOMINAL_,
    &kel02_GET_NODE_VARIABLE_,
    &kel02_GET_NUMBER_OF_BRANCHES_,
    &kel02_GET_NUMBER_OF_NODES_,
    &kel02_GET_NUMBER_OF_RULES_,
    &kel02_GET_PARENT_,
    &kel02_GET_PATH_,
    &kel02_GET_ROOT_,
    &kel02_GET_RULESET_,
    &kel02_GET_SUBTREE_SEQUENCE_,
    &kel02_GET_SURROGATES_,
    &kel02_GET_VARIABLE_IMPORTANCE_,
    &kel02_INPUT_TRAIN_,
    &kel02_INPUT_TREE_,
    &kel02_OPEN_TRAIN_QJDB_,
    &kel02_OPEN_TRAIN_VEKDS_,
    &kel02_OUTPUT_UQDS_,
    &kel02_OUTPUT_CODE_,
    &kel02_OUTPUT_MATRIX_,
    &kel02_OUTPUT_NODE_TRAIN_,
    &kel02_OUTPUT_TREE_,
    &kel02_PLOT_BIVARIATE_,
    &kel02_PLOT_UNIVARIATE_,
    &kel02_PRUNE_,
    &kel02_SCORE_,
    &kel02_SELECT_SUBTREE_,
    &kel02_SET_RULESET_,
    &kel02_SET_SURROGATES_,
    &kel02_TRAIN_,
    &kel02_TRAIN_RULES_,
    &kel02_VALIDATE_VEKDS_,
    &kel02_OUTPUT_CODE_TO_CATALOG_,
    &kel02_OUTPUT_ORGCHART_,
    &kel02_GET_STATISTICS_LIST_,
    &kel02_SET_STATISTICS_LIST_,
    &kel02_OUTPUT_ORGPATH_,
    &kel02_GET_SCORE_VARIABLES_,
    &kel02_GET_PROBE_STATS_,
    &kel02_OUTPUT_LEAF_TABLE_,
    &kel02_GET_PROBE_SPLITS_,
    &kel02_GET_NODE_POSTERIOR_,
    &kel02_EVALUATE_RULE_,
    &kel02_INPUT_QJSPLIT_TREE_,
    &kel02_GET_ASSESSMENT_RANGE_,
    &kel02_APPLY_RULESET_,
    &kel02_UNDO_,
    &kel02_REDO_,
    &kel02_PATH_DESCRIPTION_,
    &kel02_COMPUTE_SUBTREE_SEQUENCE_,
};

int vekkel01(int flag, UqRegistration *reg) { return uq_register(flag, reg, uq_lib01_methods); }
int vekkel02(int flag, UqRegistration *reg) { return uq_register(flag, reg, uq_lib02_methods); }
