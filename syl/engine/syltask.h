// The pass of the multi-pass engine: its task list (the tasks started for one pass over the
// training data, in node order, with the table of the nodes whose observations the pass needs),
// the listing and placing of the tasks within the training pool, the per-pass observation buffer,
// the older per-leaf buffer whose size the planner still counts, the memory plan of a pass, and the
// pass loop itself.
#pragma once

#include <cstdint>

#include "kel/kel.h"
#include "syl/engine/syltfam.h"

struct KelContext;
struct KelNode;
struct KelVariableSet;
struct SylTaskSetup;
struct SylNodeEndState;
struct SylPassBuffer;

// The node identifier of tasks that belong to no tree node (queued outside requests) and the plant
// they stand under in a list's summary.
constexpr int32_t SYL_NO_NODE = -31597;
constexpr int32_t SYL_NO_PLANT = INT32_MIN;

// ----- the task list of a pass ---------------------------------------------------------------------
constexpr uint16_t SYL_TASK_LIST_TAG = 31318;
enum : uint16_t {
  SYL_TL_DEBUG = 0x1,       // trace lines of the listing to the log
  SYL_TL_LISTING = 0x2,     // a listing is under way
  SYL_TL_REGRESSION = 0x4,  // the splitting criterion is REGRESSION
  SYL_TL_BOOST = 0x8,       // boosting or gatm
  SYL_TL_QUEUED = 0x20,     // the listing holds the pseudo-node of queued requests
  SYL_TL_TABLES = 0x40,     // searches count target-by-input cross tables
};
enum : uint16_t { SYL_TASK_SAMPLED = 0x1, SYL_TASK_TABLE = 0x10 };  // entry flags

// One started task of a pass (`SylTask`) is declared in syl/engine/syltfam.h.

struct SylTaskList {
  KelCapsuleHeader header;
  uint16_t flags;
  int32_t mode;             // 0: the listing also maps the variables the tasks read; 1: it does not
  int64_t task_budget;
  int64_t free_bytes;
  int64_t reserve;
  int64_t free_at_start;
  int64_t promised;
  int64_t node_allowance;
  int32_t value_count;
  int32_t position_count;
  int32_t packed_count;
  int32_t class_count;
  int32_t listing_size;
  int32_t node_count;
  // The leaf listing (while tasks are placed).
  int32_t *listed_ids;
  int32_t *listed_plants;
  double *listed_sizes;
  int64_t *sample_sizes;
  int64_t *validation_sizes;
  double *node_frequencies;
  int16_t *sampling_modes;
  int32_t *slot_map;        // mode 0: position -> slot of the packed values (-1: not read)
  double *packed_values;
  int32_t target_position;
  int32_t role17_position;
  // The node table of the pass.
  int32_t *node_ids;
  int32_t *node_plants;
  int32_t *node_values;
  int32_t *plants;
  int32_t plant_count;
  SylTask *first;
  SylTask **node_first;
  KelContext *pool;         // the run context whose training pool the tasks take their blocks from
};

int syl261(int64_t *bytes);
int syl260(KelContext *ctx, int32_t nodes, int64_t *bytes, int64_t *second);
int syl267(SylTaskList *list, int64_t bytes, KelVariableSet *set, KelContext *pool, int32_t mode,
           int64_t task_budget);
int syl265(SylTaskList *list, int32_t *node_count, int32_t **node_ids, int32_t **node_plants, int32_t *plant_count,
           int32_t **plants, int32_t **node_values);
int syl262(KelContext *ctx, SylTaskList *list);
int syl263(SylTaskList *list);
int syl_task_destruct_list(SylTaskList *list);
int syl_task_node_to_link(SylTaskList *list, int32_t node, SylTask **entry);
int syl_task_check_pool(SylTaskList *list, void *, void *, int64_t request, int32_t kept);
int SYL_TASK_GET_INFO(SylTaskList *list, int32_t *packed_count);
int syl266(SylTaskList *list, int32_t *positions, int32_t **slot_map);
SylTaskList *syl_task_get_ptr(void *list);
// The slot of a node in an ascending identifier table: a linear scan below 9 entries, else a
// binary search; -1 when absent.
int32_t syl_task_find_node(const int32_t *ids, int32_t count, int32_t node);

// ----- listing and placing -------------------------------------------------------------------------
int syl269(SylTaskList *list, KelContext *ctx, int32_t first_plant, int32_t plant_count, const int32_t *plant_list,
           int64_t *bytes);
int syl_task_list_leaves(SylTaskList *list, KelContext *ctx, int queued);
int syl_task_list_leaves_using(SylTaskList *list, KelContext *ctx, int32_t kept);
int syl_task_list_leaves_perform(KelContext *ctx, int32_t node, int32_t plant, KelNode *capsule, void *);
int syl_task_list_tasks(SylTaskList *list, KelContext *ctx, int32_t *kept);

// ----- the per-pass observation buffer -------------------------------------------------------------
constexpr uint16_t SYL_PASS_BUFFER_TAG = 56081;
enum : uint32_t {
  SYL_PB_FOLDS = 0x4,
  SYL_PB_DEBUG = 0x8,
  SYL_PB_BOXES = 0x20,
  SYL_PB_OUT_OF_SAMPLE = 0x40,
  SYL_PB_NODES_SET = 0x80,
  SYL_PB_UNIT_FREQUENCY = 0x100,
};

struct SylPassBuffer {
  KelCapsuleHeader header;
  uint32_t flags;
  void *folds;              // SylCrossValidation, with SYL_PB_FOLDS
  void *sampler;            // KelForestSampler (slot -10)
  void *boost_model;        // KelBoostModel (slot -15)
  int32_t model_kind;
  int64_t observation;
  int64_t passes;
  double own_frequency;
  int32_t frequency_position;  // 1-based, -1 none
  int32_t role6_position;      // 1-based, -1 none
  int32_t target_position;     // 1-based
  int32_t node_capacity;
  int32_t plant_capacity;
  int32_t node_count;
  int32_t plant_count;
  int32_t max_leaves;
  int32_t fold;
  int32_t walk_entry;
  int32_t walk_first;
  int32_t *plant_numbers;
  int32_t *plant_nodes;
  int32_t *node_numbers;
  int32_t *reached;
  double *weights;
  // Uplift trees: the derived treatment target's position (1-based, -1 none) and, once filled, its
  // value per observation, put into each row of the pass.
  int32_t derived_position;
  int64_t derived_count;
  const double *derived;
};

int SylDbu1BytesNeeded(KelContext *ctx, int32_t first_plant, int32_t plant_count, int32_t nodes, int64_t *bytes);
int SylDbu1BytesInPool(int64_t *bytes);
int SylDbu1Init(SylPassBuffer *buffer, int64_t bytes, KelContext *ctx, int32_t first_plant, int32_t plant_count,
                int32_t nodes, int64_t passes);
int SylDbu1SetNeededNodes(SylPassBuffer *buffer, KelContext *ctx, int32_t count, const int32_t *node_ids,
                          const int32_t *plants, KelContext *pool);
int SylDbu1InitObs(SylPassBuffer *buffer, KelContext *ctx, int64_t observation, int32_t values_per_row,
                   double *values);
int SylDbu1GetNodes(SylPassBuffer *buffer, KelContext *ctx, double *values, int32_t *count, int32_t **nodes,
                    double **weights);
int SylDbu1FinishObs(SylPassBuffer *buffer, double *values);
// The boosting model's working target of the observation in its row, once the observation is
// known to reach a node of the current plant (nothing for other kinds of model).
int syl_dbu1_working_target(SylPassBuffer *buffer, KelContext *ctx, double *values);
SylPassBuffer *syl_dbu1_get_ptr(void *buffer);

// ----- the older per-leaf buffer (only its size is used) ------------------------------------------
constexpr uint16_t SYL_LEAF_BUFFER_TAG = 56095;
int syl100(int64_t slots, int32_t values, int32_t positions, int32_t nodes, int32_t further, int64_t *bytes);

// ----- the memory plan of a pass and the pass loop -----------------------------------------------
// syl182 (sylinds.h) plans through syl_rday_bytes_without_data, which the tests call directly.
int syl_rday_bytes_without_data(KelContext *ctx, int64_t block, double *task, double *minimum, double *sufficient);
int syl181(KelContext *ctx, int64_t block, double data_bytes, double *minimum, double *sufficient);
int syl188(KelContext *ctx, int32_t first_plant, int32_t plant_count, const int32_t *plant_list, int64_t *passes);
int SylRdayPlanV(KelContext *ctx);

// Planners of the task kinds (pool bytes of the largest task of the kind): node statistics,
// node samples, surrogate begin and surrogate samples, split cross tables, and the within-node
// sampling policy of the largest node.
int syl281(KelContext *ctx, int64_t *bytes);
int syl482(KelContext *ctx, int64_t *bytes);
int syl341(KelContext *ctx, int64_t *bytes);
int syl361(KelContext *ctx, int64_t *bytes);
int syl521(KelContext *ctx, int64_t *bytes);
int syl201(KelContext *ctx, int64_t *bytes);
// The within-node sampling policy of a node (sub-capsule kind 4): bytes of its record, set-up for a
// node, release of its arrays, and what to do with a node (code -1 not searched, else 0 to 3).
int syl202(int64_t *bytes);
int syl203(void *policy);
int syl204(void *policy, int64_t bytes, KelContext *ctx, KelNode *node);
int syl205(KelContext *ctx, KelNode *node, double *total_weight, int64_t *sample_size, int64_t *validation_size,
           int32_t *code);
// The cross-validation fold of an observation.
int syl451(void *folds, int64_t observation, int32_t *fold);
// The tree's queue of outside requests (special slot -13): the request at a position, the head
// taken off, a request put back at the head; whether a plot request still needs a pass (0) or its
// plot already holds values (1).
int syl745(void *queue, int32_t position, void **request);
int syl746(void *queue, void **request);
int syl748(void *queue, void *request);
int syl728(void *request, KelContext *ctx);
// The by-variable plan of data kept as a training data store (one variable vector at a time).
constexpr int32_t SYL_PLANV_MAX_VARIABLES = 8;
// Calling order: alloc; next (1: no node has work left), the variable list, accumulate the columns
// of the node's rows, finish; again until next answers 1; destruct.  The plan's blocks come from
// pool's training pool (the procedure pool without one).  Missing plan or wrong stamp: -342.
int SylTasvBytesNeeded(int64_t *bytes);
int SylTasvInit(KelContext *ctx, void *memory, int64_t length, KelContext *pool);
int SylTasvAlloc(KelContext *ctx, KelContext *pool, void **plan);
int SylTasvNext(void *plan, KelContext *ctx);
int SylTasvGetVarList(void *plan, int32_t *node, int32_t zero, int32_t *count, int32_t **variables);
int SylTasvAccumVec(void *plan, KelContext *ctx, int64_t rows, double **vectors);
int SylTasvFinish(void *plan, KelContext *ctx);
int SylTasvDestruct(void *plan);
// With the split search of an input of a node just started (SylTasvNext), the searches of the
// node's next inputs started beside it, all of them fed the node's `rows` on several threads and
// finished in order (syltasv.cpp): *done true; false when the plan's task, unfed, goes the usual way.
int syl_tasv_search_together(void *plan, KelContext *ctx, int64_t rows, bool *done);
void *syl_tasv_get_struct_ptr(void *plan);
