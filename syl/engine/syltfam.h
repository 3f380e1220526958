// The task-kind operation family: the switchboard between the task list of a pass and the modules of
// the task kinds.  Given a task, it calls its kind's operation for the five moments of the task's
// life: the bytes it needs in the training pool, its initialisation in the block the caller took,
// the accumulation of one observation, and the end of the pass with the release of its record and
// the update of the node's task states.  Also here: the work of the kinds that need no data.
//
// The family allocates nothing itself: setups and entries belong to the task list of the pass (or
// to the by-variable plan), the end state to the end of the pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

struct KelNode;
struct KelRule;
struct SylNodeTasks;
struct SylTaskList;
struct SylPassBuffer;
struct SylSampleShared;

// The working description of one task while a pass is planned and started.
enum : uint32_t {
  SYL_SETUP_TABLES = 0x40,    // kinds 17, 25, 26 count target-by-input cross tables
  SYL_SETUP_BY_VARIABLE = 0x80,
};
struct SylTaskSetup {
  uint32_t flags;
  int32_t kind;               // 1 to 29, 30 when dropped
  int32_t target_position;    // role 2
  int32_t input;              // the input worked on now, -1 none
  int32_t freq_position;      // role 4, -1 none
  int32_t treatment_position; // role 9, -1 none
  int32_t second_input;       // -1 unset
  int32_t response_position;  // role 6, -1 unset
  int32_t node_id;
  int32_t plant;
  void *record;               // the kind's record (kinds 5, 7, 8: the queued request's)
  KelNode *node;
  void *rules;                // the node's rule sub-capsule of the surrogate search
  void *surrogate_begin;      // the SURROGATE_BEGIN record of the node's surrogate sample
  SylNodeTasks *tasks;
  void *queue;                // the tree's task queue
  void *request;              // the queued request being served
  int32_t slot;               // the node's slot in the task list
  int32_t class_count;        // the target's class count kept by the list
  int64_t sample_size;
  int32_t list_mode;
  void *pool_group;
  int32_t split_inputs;       // split-search inputs started for the node
  int32_t surrogate_inputs;   // surrogate inputs started
  int32_t search_count;
  int32_t kept_nodes;         // nodes kept so far by the listing
  uint32_t sample_flags;
  int32_t table;              // 1 the task counts a cross table, 0 it keeps a node sample
  int64_t record_bytes;
  int64_t extra_bytes;
  int64_t total_bytes;
  int64_t peak_bytes;         // scratch the end of the pass borrows: a maximum over tasks
  uint32_t next_kind;
  uint32_t more_work;
  // A split-search sample whose weights and targets the node's samples keep once: the bytes its
  // block takes (record_bytes stays what the pass counts it for, as if it held its own), 0 for
  // any other record; and the node's shared block the samples placed so far read.
  int64_t real_bytes;
  SylSampleShared *shared;
};

// The entry of a started task in the task list of a pass (one pool block; the entries of one node
// are consecutive, in the order they were started).
struct SylTask {
  void *record;   // the kind's record (kinds 5 and 7: the queued request's)
  KelNode *node;  // null for the pseudo-node
  int32_t node_id;
  int32_t plant;
  uint16_t flags; // 0x1 observations pass the node's sampling policy first; 0x10 a cross table
  int32_t kind;
  SylTask *next;
};

// The end-of-pass state of one node, reset whenever the end of the pass reaches a new node.
enum : int32_t { SYL_END_SPLIT_SEARCH = 1, SYL_END_SURROGATE = 2 };
struct SylNodeEndState {
  void *pool_group;
  int32_t surrogate_begin;  // INT32_MIN on reset; 1 or 0 from the end of kind 25
  int32_t node_done;        // 1 when the end of kind 1 reports the node finished
  int32_t search_bits;      // SYL_END_SPLIT_SEARCH and SYL_END_SURROGATE
};
// Resets the per-node fields (the pool group stays).
void syl_task_end_state_reset(SylNodeEndState *end);

// ----- the family ----------------------------------------------------------------------------------
int syl_task_any_struct_init(KelContext *ctx, SylTaskSetup *setup);
// Sets the setup's four byte counts; may turn the setup into kind 30 or into the node's next kind.
// list is the task list being planned, or null for the by-variable plan.
int syl_task_any_bytes(KelContext *ctx, SylTaskSetup *setup, SylTaskList *list);
int syl_task_any_bytes_tdxy(KelContext *ctx, SylTaskSetup *setup);
// The task block of a node (-390 when the node has none), and the node's next wanted kind taken as
// the setup's next kind (more work marked when there is one).
int syl_tfam_node_tasks(KelNode *node, SylNodeTasks **out);
int syl_tfam_chain_next(KelContext *ctx, SylTaskSetup *setup);
// Initialises the kind's record in the block the caller took with the bytes computed before; may
// drop the task (kind 30) and set the setup's next kind and more-work flag.
int syl_task_any_init(KelContext *ctx, SylTaskSetup *setup, SylTaskList *list);
// Feeds one observation with its weight to every task of a node of the list.
int syl_task_input_node(SylTaskList *list, KelContext *ctx, int32_t node, double weight, int64_t observation,
                        int32_t values_per_row, double *row);
// The same for the entries of one node from its first one (the walk stops at another node).
int syl_task_input_entries(KelContext *ctx, SylTask *first, double weight, int64_t observation,
                           int32_t values_per_row, double *row);
// Whether syl_task_input_rows may feed the node's entries: none of its tasks shares state with
// other nodes' tasks or reads the order of the pass's rows across tasks.
bool syl_task_rows_fit(const SylTask *first);
// Values of a block's rows kept apart in the block's row order, each array the value of one column
// of every row the pass feeds (values[k]: column's value of the block's row k), so that a feed that
// reads only that value of many rows need not read the rows.  A column of -1 has no array.  The
// rows themselves may not hold the working targets kept apart (a boosting pass writes them only
// into the rows it feeds one by one).
struct SylBlockColumns {
  int32_t target_column = -1;  // the working target
  const double *targets = nullptr;
  bool targets_in_rows = false;  // the rows hold the targets too: none is written into a row
  int32_t stratum_column = -1;  // the column a node sample's strata are read from
  const double *strata = nullptr;
  // The frequency variable, as the tree being grown gives it to each row (the trees of a forest
  // share the rows).  Only node samples and node statistics may read it here.
  int32_t frequency_column = -1;
  const double *frequencies = nullptr;
};
// The values kept apart of column `column` (0-based), or null when the block keeps none of it.
inline const double *syl_block_column(const SylBlockColumns *c, int32_t column) {
  if (c == nullptr || column < 0) return nullptr;
  if (column == c->target_column && c->targets != nullptr) return c->targets;
  if (column == c->stratum_column && c->strata != nullptr) return c->strata;
  if (column == c->frequency_column && c->frequencies != nullptr) return c->frequencies;
  return nullptr;
}
// syl_task_input_entries for `count` rows of a block, row picked[i] (ascending) at
// rows + picked[i] * values_per_row, observation first_observation + picked[i] and weight
// weights[i] (`weight` for all when weights is null): a node sample takes all the rows at once, the
// other entries each row in turn, so that every task sees what one call per row gives it.  Stops at
// the first failure.  With columns, a node statistics task or a node sample reading the kept
// target column reads it there; a row that goes to the other entries one at a time has the kept
// working target written into it first.  Kept frequencies go to node samples and node statistics
// alone: a node with other entries is refused (-387).
int syl_task_input_rows(KelContext *ctx, SylTask *first, double weight, const double *weights,
                        int64_t first_observation, int32_t values_per_row, double *rows, const int32_t *picked,
                        int32_t count, const SylBlockColumns *columns = nullptr);
// Feeds one observation to the tasks of every node it reaches, through the pass buffer.
int SylTaskInputVbuf(SylTaskList *list, KelContext *ctx, int64_t observation, int32_t values_per_row, double *row,
                     SylPassBuffer *buffer);
// Ends one task at the end of the pass, frees its record and updates the node's task states.
int syl_task_any_finish(KelContext *ctx, SylTask *entry, SylNodeEndState *end, SylTaskList *list);
int syl_task_abnormal_unless_tdxy_ok();
// What the pass gives up for a task end's answer rc: a positive answer that the kind's end did not
// take as its own (below the host statuses, 166 on) would end the training unseen, so it becomes an
// error naming the kind, the node and the answer; the rest as it is.
int syl_task_end_failure(const SylTask *entry, int rc);

// ----- tasks without data --------------------------------------------------------------------------
// Works through a node's data-free kinds in kind order: 0 the current kind needs data; 1 the node
// has nothing left and is off the node stack; other codes are errors.
int syl_task_without_data(KelContext *ctx, int32_t node, int32_t plant);
// Kind 14 for a node of the current plant: 0 may not be split; 1 may be split but has no input
// left to search; 2 needs a split search.  A node with branches: -316.
int syl_task_is_searchable(KelContext *ctx, int32_t node, int32_t *answer);
// Chooses the node's split among its candidate rules: 0 with the chosen input, 1 when none.
int syl_task_split_choose(KelContext *ctx, KelNode *node, int32_t *input);
