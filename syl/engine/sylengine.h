// The multi-pass training engine: the entries that the front end and the tree library call.
#pragma once

#include <cstdint>

#include "kel/kel.h"
#include "kel/tree/kelctx.h"
#include "syl/engine/sylinds.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltnod.h"
#include "syl/tasks/syltn.h"

// Bits of the context's 64-bit flag word that the engine keeps: initialisation of a training run
// has begun with the interactive mode open, or has ended (both: begun).
constexpr uint64_t SYL_INIT_INTERACTIVE = 0x100000;
constexpr uint64_t SYL_INIT_ENDED = 0x200000;
constexpr uint64_t SYL_INIT_BEGUN = SYL_INIT_INTERACTIVE | SYL_INIT_ENDED;
constexpr uint64_t SYL_MODEL_CONFORMED = 0x2;  // the parameters are conformed already
constexpr uint64_t SYL_MODEL_READ = 0x40000;   // the model was read from a saved model
// Bits of the context's 32-bit flag word: only SAVE may run (INITONLY), editing statements run.
constexpr uint32_t SYL_RUN_LOCKED = 0x20000;
constexpr uint32_t SYL_RUN_EDITING = 0x80000;
// The treatment model option of the parameter block's option word.
constexpr uint32_t SYL_TGEN_TREATMENT = 0x200000;
// Bits of the context's 64-bit flag word read by the finishing: an interval target; the nodes hold
// validation figures.
constexpr uint64_t SYL_MODEL_INTERVAL_TARGET = 0x1000;
constexpr uint64_t SYL_MODEL_VALIDATED = 0x10000000;
// The context's 32-bit flag word: validate again at the next finishing, whatever grew since.
constexpr uint32_t SYL_RUN_VALIDATE_AGAIN = 0x1000000;
// Bits of the parameter block's second flag word kept by the engine: the tie setting of a statement
// applies; a training step created nodes; the bits of a training step cleared by the finishing; the
// model was cross-validated.
constexpr uint32_t SYL_F2_TIES_APPLY = 0x90;
constexpr uint32_t SYL_F2_NODES_CREATED = 0x8000000;
constexpr uint32_t SYL_F2_TRAINED_MASK = 0x1c000000;
constexpr uint32_t SYL_F2_CV_DONE = 0x40000000;
// Subtree methods of the interactive start (the parameter block's choice bits).
constexpr int32_t SYL_SUBTREE_BEST = 0x1000, SYL_SUBTREE_LARGEST = 0x2000, SYL_SUBTREE_LEAVES = 0x4000;
// Warnings of the finishing when the validation data set cannot be opened (the host condition is
// SYL_WARNING_BASE plus the code): its library is not assigned; it does not exist.
constexpr uint32_t SYL_WARNING_BASE = 0x4412C000u;
constexpr int32_t SYL_WARN_NO_LIBRARY = 4, SYL_WARN_NO_MEMBER = 5;

// Engine states of the statements (the ids of their history records).
enum : int32_t {
  SYL_STATE_DECLARE = -250, SYL_STATE_DECLARE_LAST = -201, SYL_STATE_INTERACT = -200, SYL_STATE_TRAIN = -191,
  SYL_STATE_CVLAMBDA = -189, SYL_STATE_ASSESS = -150, SYL_STATE_SAVE = -149, SYL_STATE_RESULT = -147,
  SYL_STATE_MACRO = -144,
};

// kel308 (context, rows, state) is the gate of every statement (kel/kel.h); kel309 the second
// reader hook, not available here.
int syl_min_end_initialization(KelContext *ctx);
// 1, and 1 in *out, when a treatment variable exists and the parameter block asks for a treatment
// model; else 0 (and 0 in *out); a failing lookup passes its code up.
int syl642(KelContext *ctx, int32_t *out);

// Training by model kind with a training request (1 to 10) and its argument (-1 but for the
// re-growing of a node): 0 trained, 1 nothing trained, -387 rule induction, else the trainer's code.
int syl191(KelContext *ctx, int32_t request, int32_t argument);
// The single-tree step of syl191 without the dispatch and without note 600/18.
int syl192(KelContext *ctx, int32_t request, int32_t argument);
// Gives every leaf concerned (below the run extension's node list) the request and stacks it: 0, or
// 1 when no leaf is concerned.  The node list is consumed.
int syl_rday_train_bind(KelContext *ctx, int32_t request, int32_t argument);
// Whether a node holds rules, or its candidate-rule memory counts a rule.
struct KelNode;
int syl_rday_node_has_rules(KelNode *node, bool *out);
int SylRdayPlr(KelContext *ctx);

// Entries of the engine built with other parts of it (each answers -387 until then).
struct KelModelVariableMap;
int syl180(KelContext *ctx);
int syl183(KelContext *ctx);
int syl184(KelContext *ctx);
int syl425(KelContext *ctx, KelModelVariableMap **out);
// The run's random-input generator on the context, made on first need (see syl/tasks/sylrand.h).
int syl421(KelContext *ctx);
int syl453(KelContext *ctx);
int syl454(KelContext *ctx);
int syl_rday_grouping_forest(KelContext *ctx, int32_t count, const int32_t *inputs);
int syl_rday_gatm(KelContext *ctx);
int SylRdayBagOobEveryNode(KelContext *ctx);
// Finishes the model: measure (10 keeps it), value of parameter 18 (missing keeps it), option bits
// of the first flag word (below 1: none), tie setting (below 0 keeps it), event index (below 0 keeps
// it); *warning (may be null: the warning is printed) gets 0, or 4 or 5 when the validation data set
// could not be opened.
int syl580(KelContext *ctx, int32_t measure, double value, int32_t option_bits, int32_t ties, int32_t event,
           int32_t *warning);
// Opens the interactive mode on a grown tree from the subtree of the method (SYL_SUBTREE_*; leaves
// for SYL_SUBTREE_LEAVES); 197 for another method on a tree of more than one node.
int syl581(KelContext *ctx, int32_t method, int32_t leaves);
// TRAIN of a single tree or grouping forest: recorded on the edit stack, trained, and undone when
// nothing grew (notes 600/45, 600/44).
int syl582(KelContext *ctx);
// The note on the model's size (600/62 to 600/65 by kind).
int syl583(KelContext *ctx);
// After a saved model was read from the table: cross-validation assessments combined, the model
// variable map of a grouping forest refreshed.
int syl584(KelContext *ctx, VekDataSet *table);
// Gives every leaf from the node on (the root when node < 1) a node-statistics request and stacks it.
int SylMinPrepLeafStats(KelContext *ctx, int32_t node);
// Re-grows the tree below a node one level deep (plant INT32_MIN: the node's own; rule: an input
// whose candidate rule is applied, or below 1 for the node's own rules): 0 grown, 1 nothing grown.
int syl190(KelContext *ctx, int32_t node, int32_t plant, int32_t rule);
// Plot data of the plottable inputs of a role (the list needs room for every variable of it): bin
// count above 1 kept as the plot's; 0 done, 1 no input to plot.
int syl189(KelContext *ctx, int32_t role, int32_t *list, int32_t bins);
// Plot data of the listed inputs (interval inputs without a range are dropped from the list, which
// is compacted in place); the same codes.
int syl_plot_inputs(KelContext *ctx, int32_t count, int32_t *list, int32_t bins);
int syl_min_recompute_train_stats(KelContext *ctx);
int syl610(KelContext *ctx);
int syl787(KelContext *ctx);
// The penalised-regression model (model kind 10), selected forward and backward by bake-offs;
// with store set it is kept with its one-term-removed models (tree slot -18) and the inputs are
// ranked; out, when given, receives the final model.  CVLAMBDA: the penalty of the grid with the
// best criterion (missing when none won); the penalty itself is left as it was.
struct KelPlrCapsule;
int SylPlrCVLambda(KelContext *ctx, double *best);
int SylPlrWrap(KelContext *ctx, int32_t store, KelPlrCapsule **out);
int syl_min_recompute_train_grping(KelContext *ctx);
int syl_min_recompute_train_tree(KelContext *ctx);

// The training pool of the data passes (kept in the context for the run).  syl_rday_make_pool makes
// it when the context has none and gives its bytes and those left to the tasks: 0, 378 (a stop) when
// the memory size leaves the pool less than the least a pass needs beside the kept data, 377 when
// the host cannot give a pool of that size, -379 when the pool is smaller than the
// structures of a pass.  syl_rday_task_budget gives the task bytes as an integer (-287 beyond 2^53);
// syl_rday_reset_pool releases everything a pass took (-374 when the host cannot).  Blocks taken
// with syl_rday_take are counted in the context, 264 bytes above their content; null and -374 when
// the pool cannot give one.
int syl_rday_make_pool(KelContext *ctx, double *pool_bytes, double *task_bytes);
// The status 378, a memory size below what one pass needs, with the bytes needed and given.
int syl_budget_too_small(double need, double budget);
int syl_rday_task_budget(KelContext *ctx, int64_t *budget);
int syl_rday_reset_pool(KelContext *ctx);
// Raises the context's measured peak to what the host sees taken from the training pool (-298 when
// the host cannot tell).
int syl193(KelContext *ctx);
void *syl_rday_take(KelContext *ctx, int64_t bytes);
// The same block not cleared, for a caller that writes every byte of it before reading any.
void *syl_rday_take_unzeroed(KelContext *ctx, int64_t bytes);
void syl_rday_give(KelContext *ctx, void *content);
// A block of syl_rday_take_unzeroed not counted until syl_rday_count_taken counts it (bytes: as
// taken), as if taken then; syl_rday_give gives it back either way.  Taken only on the step's
// thread and only while the training pool keeps `reserve` bytes free beside it: else null, with
// nothing raised, printed or kept as a refusal (the caller goes without).
void *syl_rday_take_uncounted(KelContext *ctx, int64_t bytes, int64_t reserve);
void syl_rday_count_taken(KelContext *ctx, void *content, int64_t bytes);
// On a worker thread the blocks of syl_rday_take and syl_rday_give come from the account set for
// the thread (its pool), counted in it as the context counts them, until it is set back to null.
struct SylRdayAccount {
  VekPool *pool;
  int64_t in_use;
  int64_t peak;
};
void syl_rday_account(SylRdayAccount *account);
// A block of the training pool, or of the thread's account when one is set (null when refused);
// flags are the pool's (VEK_POOL_UNZEROED: not cleared).
void *syl_rday_block(KelContext *ctx, int64_t bytes, uint32_t flags);
// The account set for the calling thread (null on the step's thread).
extern thread_local SylRdayAccount *syl_rday_thread_account;
// While a refusal record is set for the step's thread, a block of the training pool that the pool
// cannot give is not an error: nothing is printed or raised, the take gives null (its caller -374)
// and the record keeps the accounted bytes of the first refused block and the bytes counted in use
// at that moment.  syl_rday_refusal(nullptr) ends it.
struct SylRdayRefusal {
  bool refused;
  int64_t bytes;
  int64_t in_use;
};
void syl_rday_refusal(SylRdayRefusal *refusal);

// The split searches of node samples from `first` on (the node's sample searches and those of the
// following nodes of its plant whose first work of the pass is a sample search) searched ahead on
// several threads, each to be ranked when the end of the pass finishes its entry
// (syl_task_search_ahead_or_now); a cross-table entry starts nothing, and nothing is searched ahead
// when the searches do not allow it.  Ending frees what was searched ahead.
// syl_task_search_ahead_or_now ranks an entry's search in the node's rule memory as syl233 does:
// from what was searched ahead, else by syl233 at once.  The floor of sample rows of all the
// batch's searches together below which they stay on one thread, the most bytes of rules a batch
// holds, and counts for tests (nodes and batches searched ahead, searches done again).
struct SylTask;
struct KelMemr;
void syl_task_split_search_ahead(KelContext *ctx, SylTask *first);
bool syl_task_split_search_ahead_has(const SylTask *entry);
void syl_task_split_search_ahead_end();
// Ends what was searched ahead and gives back the workers' pools (at the end of a pass).
void syl_task_split_search_ahead_close();
int syl_task_search_ahead_or_now(KelContext *ctx, SylTask *entry, KelMemr *memory, int32_t mode);
extern int64_t syl_sfin_threaded_values;
extern int64_t syl_sfin_threaded_nodes;
extern int64_t syl_sfin_threaded_batches;
extern int64_t syl_sfin_ahead_rule_bytes;
extern int64_t syl_sfin_searched_again;
// Batches searched ahead: the times a batch went on from one plant's nodes to the next plant's.
extern int64_t syl_sfin_plants_joined;

// The node stack (nodes with work left, anchored in the tree parameters).  The parameter block and
// the node's statistics may be given, else they are looked up.  Adding a node already on the stack
// and deleting one that is not change nothing; branching replaces a node by its children, the last
// child at the head.
struct KelNgen;
int syl_node_statistics(KelContext *ctx, int32_t node, int32_t plant, KelNgen **out);
int SylTaskNodeStackAdd(KelContext *ctx, KelTgen *g, int32_t node, int32_t plant, KelNgen *statistics);
int SylTaskNodeStackDelete(KelContext *ctx, KelTgen *g, int32_t node, int32_t plant, KelNgen *statistics);
int SylTaskNodeStackBranch(KelContext *ctx, KelTgen *g, int32_t node, int32_t plant, KelNgen *statistics);
// Runs step on the stacked nodes from the head, sweep after sweep, until a sweep finds nothing new at
// the head.  The step may take its own node off the stack and push others; a step answering 1 (its
// node has no statistics) ends the sweep with -387.
typedef int (*SylNodeStep)(KelContext *ctx, int32_t node, int32_t plant, void *arg);
int syl_task_node_stack_sweep(KelContext *ctx, SylNodeStep step, void *arg);
