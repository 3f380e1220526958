// The multi-pass training engine: the entries that the front end and the tree library call.
#pragma once

#include <cstdint>

#include "kel/kel.h"
#include "kel/tree/kelctx.h"
#include "syl/engine/sylinds.h"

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

// Engine states of the statements (the ids of their history records).
enum : int32_t {
  SYL_STATE_DECLARE = -250, SYL_STATE_DECLARE_LAST = -201, SYL_STATE_INTERACT = -200, SYL_STATE_TRAIN = -191,
  SYL_STATE_CVLAMBDA = -189, SYL_STATE_ASSESS = -150, SYL_STATE_SAVE = -149, SYL_STATE_RESULT = -147,
  SYL_STATE_MACRO = -144,
};

// kel308 (context, rows, state) is the gate of every statement (kel/kel.h); kel309 the second
// reader hook, not available here.
int syl_min_end_initialization(KelContext *ctx);
// 1 in *out when a treatment variable exists and the parameter block asks for a treatment model.
int syl642(KelContext *ctx, int32_t *out);

// Engine entries built with training (each answers -387 until then).
int syl191(KelContext *ctx, int32_t mode, int32_t node);
int syl318(KelContext *ctx, int32_t node);
int syl580(KelContext *ctx, int32_t measure, double proportion, int32_t prune_data, int32_t priors, int32_t a,
           void *b);
int syl581(KelContext *ctx, int32_t mode, int32_t size);
int syl582(KelContext *ctx);
int syl583(KelContext *ctx);
int syl584(KelContext *ctx, VekDataSet *table);
int syl610(KelContext *ctx);
int syl787(KelContext *ctx);
int SylPlrCVLambda(KelContext *ctx, double *best);
int SylPlrWrap(KelContext *ctx, int32_t mode, void *unused);
int syl_min_recompute_train_grping(KelContext *ctx);
int syl_min_recompute_train_tree(KelContext *ctx);

// The training pool of the data passes (kept in the context for the run).  syl_rday_make_pool makes
// it when the context has none and gives its bytes and those left to the tasks: 0, 377 (a stop) when
// no pool of the least size a pass needs can be had, -379 when the pool is smaller than the
// structures of a pass.  syl_rday_task_budget gives the task bytes as an integer (-287 beyond 2^53);
// syl_rday_reset_pool releases everything a pass took (-374 when the host cannot).  Blocks taken
// with syl_rday_take are counted in the context, 264 bytes above their content; null and -374 when
// the pool cannot give one.
int syl_rday_make_pool(KelContext *ctx, double *pool_bytes, double *task_bytes);
int syl_rday_task_budget(KelContext *ctx, int64_t *budget);
int syl_rday_reset_pool(KelContext *ctx);
// Raises the context's measured peak to what the host sees taken from the training pool (-298 when
// the host cannot tell).
int syl193(KelContext *ctx);
void *syl_rday_take(KelContext *ctx, int64_t bytes);
void syl_rday_give(KelContext *ctx, void *content);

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
