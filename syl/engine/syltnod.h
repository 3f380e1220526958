// The task kinds of the multi-pass engine and the node task record: per node, one state byte per
// kind (does the node want the kind, run it in this pass, or is it done with it), the counts of
// wanted and running kinds, and one flag word per variable position saying which inputs the node
// may still split on, has searched, regresses on, plots, or left out of its random subset.
//
// The record is the engine's memory of a node between passes.  It is made the first time the
// engine needs it (syl423) or for a whole plant (syl318), hangs on its node as sub-capsule kind 7
// and dies with the node.  The choice of the next kind and the next input (syl312, syl313, syl316)
// and the changes a training request makes (syl325 and the surrogate rounds) work on it too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

struct KelNode;
struct KelTgen;
struct KelVariableSet;
struct KelMemr;

// ----- task kinds ----------------------------------------------------------------------------------
// A node's current kind is its lowest ACTIVE kind, else its lowest WANTed kind; 30 means none.
enum SylTaskKind : int32_t {
  SYL_KIND_NODE_STATS = 1,
  SYL_KIND_GATM_STATS = 2,
  SYL_KIND_RANDOM_INPUTS_1 = 3,
  SYL_KIND_PLOT = 4,
  SYL_KIND_PLR = 5,
  SYL_KIND_RULES = 6,
  SYL_KIND_GLM = 7,
  SYL_KIND_GROUPING = 8,
  SYL_KIND_TREAT_STATS_1 = 9,
  SYL_KIND_NODE_REGRESSION = 10,
  SYL_KIND_TREAT_REGRESSION = 11,
  SYL_KIND_TREAT_STATS_2 = 12,
  SYL_KIND_REGRESSION_STATS = 13,
  SYL_KIND_SEARCHABLE = 14,
  SYL_KIND_RANDOM_INPUTS_2 = 15,
  SYL_KIND_RULE_WITHOUT_DATA = 16,
  SYL_KIND_SPLIT_SEARCH = 17,
  SYL_KIND_RESERVED = 18,
  SYL_KIND_SPLIT_CHOOSE = 19,
  SYL_KIND_MISSING_BRANCH = 20,
  SYL_KIND_WORTH = 21,
  SYL_KIND_SPLIT_RECHOOSE = 22,
  SYL_KIND_SPLIT_AGREEMENT = 23,
  SYL_KIND_SURROGATE_CHECK = 24,
  SYL_KIND_SURROGATE_BEGIN = 25,
  SYL_KIND_SURROGATE_SEARCH = 26,
  SYL_KIND_SURROGATE_STORE = 27,
  SYL_KIND_SURROGATE_NEXT = 28,
  SYL_KIND_BRANCH = 29,
  SYL_KIND_NONE = 30,
};
constexpr int SYL_KIND_SLOTS = 30;  // state bytes 0..29 (0 unused)

// The state of a kind at a node; the log writes them as "ZERO", "WANT", "ACTIVE", "FINISH".
enum SylTaskState : uint8_t { SYL_ZERO = 0, SYL_WANT = 1, SYL_ACTIVE = 2, SYL_FINISH = 3 };

// Where a kind's tasks come from: the node's own record, or a queued outside request.
enum : uint8_t { SYL_FROM_NODE = 0x1, SYL_FROM_QUEUE = 0x2 };

// One row of the kind table.  needs_data: 1 the kind reads observations in a pass, 0 it does not;
// answer: what the record's choosers report as "needs data" (-1: the answer is left unset, for the
// queue-driven kinds 5 to 8 and 11); record_tag: the stamp of the kind's task record (0 none).
struct SylTaskKindInfo {
  const char *name;
  int8_t needs_data;
  int8_t answer;
  uint8_t sources;
  uint16_t record_tag;
};
// The row of a kind 1 to 30; null for any other number.
const SylTaskKindInfo *syl_task_kind(int32_t kind);
// "ZERO", "WANT", "ACTIVE", "FINISH", or "?" for a byte outside 0..3.
const char *syl_task_state_name(int32_t state);

// ----- the node task record ------------------------------------------------------------------------
constexpr uint16_t SYL_TNOD_TAG = 30989;

// Record flags.
enum : uint16_t {
  SYL_TN_SURROGATES = 0x1,       // the tree keeps surrogate rules
  SYL_TN_SPLIT_VAR_ONCE = 0x2,   // children may not split again on this node's split input
  SYL_TN_DROP_ALL_STORED = 0x8,  // a request that drops some stored splits drops them all
  SYL_TN_NO_REG_SPLIT = 0x10,    // the node has no regression split variable
  SYL_TN_ROOT = 0x20,            // input flags from the roles, not from a parent
  SYL_TN_TREATMENT = 0x40,       // a treatment variable exists (root only)
  SYL_TN_LOG_INPUTS = 0x80,      // log the inputs handed out
  SYL_TN_SPLIT_VAR_ONLY = 0x100, // children may split only on this node's split input
};

// Input flag words, one per variable position.
enum : uint32_t {
  SYL_IN_NOT_CANDIDATE = 0x1,
  SYL_IN_TAKEN_SEARCH = 0x2,
  SYL_IN_SEARCHED = 0x4,
  SYL_IN_CHOSEN = 0x8,
  SYL_IN_EXCLUDED = 0x10,
  SYL_IN_TAKEN_OTHER = 0x20,
  SYL_IN_SURROGATE_DONE = 0x40,
  SYL_IN_GIVEN_RULE = 0x100,
  SYL_IN_NOT_REGRESSION = 0x200,
  SYL_IN_TAKEN_REGRESSION = 0x400,
  SYL_IN_REG_OUT_1000 = 0x1000,
  SYL_IN_REG_OUT_2000 = 0x2000,
  SYL_IN_REG_OUT_4000 = 0x4000,
  SYL_IN_NO_PLOT = 0x10000,
  SYL_IN_PLOT = 0x20000,
  SYL_IN_TAKEN_PLOT = 0x40000,
  SYL_IN_PLOT_OUT = 0x80000,
  SYL_IN_OUTSIDE_SUBSET = 0x100000,
  SYL_IN_SUBSET_ELIGIBLE_MASK = 0x11d,  // none of these: eligible for a random subset
  SYL_IN_OUTSIDE_MARK = 0x100011,       // what an input outside the random subset gets
};

constexpr int16_t SYL_TN_NO_CHAIN = INT16_MIN;
constexpr int32_t SYL_TN_NO_INPUT = INT32_MIN;
constexpr int16_t SYL_TN_FULL_BUDGET = 32767;

struct SylNodeTasks {
  KelCapsuleHeader header;
  uint16_t flags;
  int32_t node_id;
  KelNode *node;
  int32_t price_mode;         // 3 or 4: inputs in variable order; else the price chain
  int32_t request_type;       // of the last training request; 10 after initialisation
  int32_t regression_split;   // position of the regression split variable; -1 until looked up
  int32_t given_input;        // named by the last request; -1 none
  int16_t level_budget;       // levels that may still grow below; 0: the node is not split
  int32_t rule_generation;    // the change count at the last request
  int32_t target_kind;        // 2 interval, 1 class, 0 nominal flag without class statistics
  KelTgen *tgen;
  double price_threshold;
  double price_step;
  int16_t chain_cursor;
  int16_t chain_length;       // SYL_TN_NO_CHAIN without a price chain
  int16_t want_count;
  int16_t active_count;
  int32_t surrogate_rounds;
  uint8_t state[SYL_KIND_SLOTS];
  int32_t current_input;      // SYL_TN_NO_INPUT when none
  int32_t position_count;     // flag words, for positions 1 .. position_count
  int32_t regression_inputs;
  int32_t searched_inputs;
  uint64_t flag_offset;       // from the record's start to the first flag word
};
static_assert(offsetof(SylNodeTasks, flags) == 16);
static_assert(sizeof(SylNodeTasks) % 8 == 0);

// The flag word of an input position 1 .. position_count.
inline uint32_t *syl_tnod_word(SylNodeTasks *t, int32_t position) {
  return reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(t) + t->flag_offset) + (position - 1);
}

// Checked access: the record, or null after condition 391 (null) or 396 (wrong tag).
SylNodeTasks *syl_tnod_get_ptr(void *record);
// Bytes of a record for the run's variable set; syl_tnod_init_offsets for a given count of flag
// words (the flag-word offset into the record when one is given).
int syl300(KelContext *ctx, int64_t *bytes);
int syl_tnod_init_offsets(SylNodeTasks *record, int32_t count, int64_t *bytes);
// The node's record, made and attached when the node has none (node may be null: looked up by id
// and plant; a negative plant is the node's own).  out may be null.
int syl423(KelContext *ctx, int32_t node, int32_t plant, KelNode *capsule, SylNodeTasks **out);
// Records for every node of the current plant after the given one (every node when node < 1).
int syl318(KelContext *ctx, int32_t node);
// Initialises a record in a block of bytes for a node of a plant.
int syl317(void *block, int64_t bytes, KelContext *ctx, int32_t node, int32_t plant);
// How a child classifies an input from its parent's record: category 14, 15, 16 or 24, and the
// reason (0 free, 1, 0x8, 0x10 or 0x200000).
int syl_tnod_is_qualified(SylNodeTasks *parent, int32_t input, int32_t *category, uint32_t *reason);
// The two draws of a random input subset; the first answers 1 when it found no stored subsets
// (the count draw then runs).
int syl_tnod_init_random_var_set(KelContext *ctx, SylNodeTasks *t);
int syl_tnod_init_random_variables(KelContext *ctx, SylNodeTasks *t);

// Small operations on one record.
int syl301(SylNodeTasks *t, int32_t input);
int syl302(SylNodeTasks *t, int32_t input);
int syl303(SylNodeTasks *t, int32_t input);
int syl304(SylNodeTasks *t, int32_t input);
int syl306(SylNodeTasks *t, KelVariableSet *set, int32_t input);
int syl307(SylNodeTasks *t, int32_t input);
int syl308(SylNodeTasks *t, int32_t kind);
int syl309(SylNodeTasks *t, int32_t input);
int syl310(SylNodeTasks *t, double *threshold, int16_t *level_budget, int32_t *request_type, int32_t *given_input,
           int32_t *searched);
int syl311(SylNodeTasks *t, int32_t n, int32_t *kind, int32_t *needs_data);
int syl314(SylNodeTasks *t, int32_t kind, int32_t *state);
int syl315(SylNodeTasks *t, int32_t *rounds);
int syl322(SylNodeTasks *t, int32_t bound);
int syl326(SylNodeTasks *t, int32_t count, const int32_t *inputs);
int syl327(SylNodeTasks *t, int32_t price_mode, double price_step);
int syl328(SylNodeTasks *t, int32_t variable);
int syl329(SylNodeTasks *t, int32_t kind, int32_t input);

// ----- next task and next input --------------------------------------------------------------------
// Whether a kind reads observations: 1 or 0 in *out; 1 (the answer left unset) for kinds 5 to 8,
// 11 and 30.
int syl_tnod_get_needs_data(int32_t kind, int32_t *out);
// The node's current kind (activated when none is ACTIVE and the kind output is given): 0, or 1
// with kind 30 when there is none.
int syl312(SylNodeTasks *t, int32_t *active_count, int32_t *kind, int32_t *needs_data);
// The next kind to start while a pass is planned, under the rules on which kinds run together.
int syl313(SylNodeTasks *t, KelVariableSet *set, int32_t *kind, int32_t *needs_data);
// The next input of a kind (marked as taken): 0 with the input, 0 with -1 (kind 14: the next input
// has no stored split), or 1 with -1 when no input is left.
int syl316(SylNodeTasks *t, int32_t kind, KelVariableSet *set, int32_t *input);
// Raises the price threshold to the cheapest input still open; 1 when it cannot.
int syl319(SylNodeTasks *t, KelVariableSet *set);
// The node's regression split variable, looked up on first use; 1 when it has none.
int syl320(SylNodeTasks *t, KelVariableSet *set, int32_t *variable);
// Where the node holds a stored split of the input: *where 2 its rules, 1 its given-rule memory,
// 0 none (input < 1: for the node as a whole).
int syl_tnod_is_split_stored(SylNodeTasks *t, int32_t input, int32_t *where, int32_t *index, KelMemr **memory);
// The need tests of the choosers as functions: *out 1 when the kind is needed (some finish it).
int syl_tnod_is_compute_stats_needed(SylNodeTasks *t, int32_t *out);
int syl_tnod_is_fit_prelim_needed(SylNodeTasks *t, KelVariableSet *set, int32_t *out);
int syl_tnod_is_fit_needed(SylNodeTasks *t, int32_t kind, int32_t *out);
int syl_tnod_is_rule_4_miss_needed(SylNodeTasks *t, int32_t *out);
int syl_tnod_is_split_worth_needed(SylNodeTasks *t, int32_t *out);
int syl_tnod_is_option_corr_needed(SylNodeTasks *t, int32_t *out);

// ----- re-opening a node's tasks for a request -----------------------------------------------------
// Applies a training request of type 1 to 10 (level budget < 0 and rule generation < 0 leave those
// as they are; input < 1 means the whole node).
int syl325(SylNodeTasks *t, int32_t request, int32_t level_budget, KelVariableSet *set, int32_t input,
           int32_t rule_generation);
int syl305(SylNodeTasks *t, int32_t input);
int syl321(SylNodeTasks *t, KelVariableSet *set);
int syl323(SylNodeTasks *t);
int syl324(SylNodeTasks *t, int32_t kind);
// The verdict on a stored split when it is re-checked: 1 drop, 2 drop (out of date), 3 keep.
int syl_tnod_is_split_stored_srch(SylNodeTasks *t, KelVariableSet *set, int32_t input, int32_t *verdict);
int syl_tnod_is_split_stored_delete(SylNodeTasks *t, int32_t input);
