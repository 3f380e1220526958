// Penalised logistic regression of a binary target (module kelplr): the model capsule with its
// terms, column map, coefficients and fit statistics; the pass task of the multi-pass engine that
// keeps a node's design in memory and fits it by ridge-penalised IRLS; and (module kelplrs) the
// keyed store of several such models in tree slot -18.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

constexpr uint32_t KEL_PLR_TAG = 8688;
constexpr uint32_t KEL_PLRS_TAG = 8693;

// flags of a capsule.
enum : uint32_t {
  KEL_PLR_TASK_FITTED = 0x1,  // fitted by the pass task
  KEL_PLR_TASK_ACTIVE = 0x2,  // pass task set up
  KEL_PLR_FITTED = 0x4,
  KEL_PLR_TRACE = 0x8,        // debug keyword "kelplr"
};

constexpr double KEL_PLR_DEFAULT_PENALTY = 1e-4;  // when the penalty parameter is unset
constexpr double KEL_PLR_SOLVER_TOLERANCE = 1e-5;
constexpr double KEL_PLR_PIVOT_TOLERANCE = 1e-8;
constexpr double KEL_PLR_ETA_BOUND = 45.0;
constexpr double KEL_PLR_TINY = 1e-12;
constexpr int64_t KEL_PLR_UNSET = INT32_MIN;  // task sizes while no task is set up

// The engine's pool record: every block a task takes is charged its size plus 264 bytes.
constexpr int64_t KEL_ENGINE_POOL_CHARGE = 264;
struct KelEnginePool {
  VekPool *pool;
  int64_t in_use;
  int64_t peak;
};
// What the engine hands a task when it sets it up for a pass.
struct KelEngineTask {
  KelEnginePool *pool;
  int64_t observations;  // observations the pass will feed to the task
};

struct KelPlrCapsule {
  KelCapsuleHeader header;
  uint32_t flags;
  double penalty;
  int32_t solver_restarts;
  int32_t iteration_limit;
  double solver_tolerance;
  double epsilon;
  int32_t target_position;
  int32_t main_count;         // e
  int32_t interaction_count;  // q
  int32_t term_count;
  int32_t member_count;
  int32_t member_scratch_size;
  int32_t term_scratch_size;
  int32_t coefficient_count;  // B
  double deviance;
  double df;
  int32_t level_limit;
  KelMemr *rule_memory;
  int64_t term_list_offset;
  int64_t iact_start_offset;
  int64_t iact_member_offset;
  int64_t member_scratch_offset;
  int64_t first_column_offset;
  int64_t beta_offset;
  int64_t rule_cache_offset;
  int64_t term_scratch_offset;
  double n;
  // The pass task.
  KelEnginePool *pool;
  int64_t capacity;
  int64_t rows;
  double *targets;
  int64_t design_size;
  double *design;
  int64_t work_size;
  double *work;
};
static_assert(offsetof(KelPlrCapsule, flags) == 16);
static_assert(sizeof(KelPlrCapsule) % 8 == 0);

// ----- capsule -------------------------------------------------------------------------------------
// Checked access: the capsule, or null after raising 390 (missing block or wrong tag).
KelPlrCapsule *kel_plr_get_struct_ptr(void *block, const char *module, int line);
int KelPlrCapBytesNeeded(KelContext *ctx, int32_t e, const int32_t *mains, int32_t q, const int32_t *starts,
                         int32_t member_count, const int32_t *members, int32_t level_limit, KelMemr *memr,
                         int64_t *bytes);
int KelPlrAlloc(KelContext *ctx, int32_t e, const int32_t *mains, int32_t q, const int32_t *starts,
                int32_t member_count, const int32_t *members, int32_t level_limit, KelMemr *memr,
                KelPlrCapsule **out);
int KelPlrCapInit(KelContext *ctx, void *block, int32_t e, const int32_t *mains, int32_t q, const int32_t *starts,
                  int32_t member_count, const int32_t *members, int32_t level_limit, KelMemr *memr,
                  int64_t length);
int KelPlrCapGetPtrX(KelPlrCapsule *cap, int32_t *e, int32_t **terms);
int KelPlrCapGetPtrIact(KelPlrCapsule *cap, int32_t *q, int32_t **starts, int32_t *member_count, int32_t **members);
int KelPlrCapGetPtrBeta(KelPlrCapsule *cap, int32_t *count, double **beta);
int KelPlrCapGetFit(KelPlrCapsule *cap, double *n, double *deviance, double *df, double *aic, double *sbc);
int KelPlrCapSetFitDeviance(KelPlrCapsule *cap, double value);
int KelPlrCapSetFitDF(KelPlrCapsule *cap, double value);
int KelPlrCapSetFitN(KelPlrCapsule *cap, double value);
int KelPlrCapSetFitFlag(KelPlrCapsule *cap);
int KelPlrCapScore(KelContext *ctx, KelPlrCapsule *cap, const double *priors, const double *values,
                   double *posterior, double *raw);
// The first design column of each term, and its column count.
int kel_plr_term_columns(KelPlrCapsule *cap, int32_t term, int32_t *first, int32_t *count);

// The fit on a design held in memory (X: n rows of B, column 0 all ones; y the targets).  The work
// holds the n probabilities first, then the IRLS scratch (3B + B + n + B(B + 1)/2).
int kel_plr_do_irls(const double *X, const double *y, int64_t n, int32_t B, double penalty, int32_t limit,
                    double epsilon, int32_t restarts, double tolerance, double *beta, double *work,
                    double *deviance);
// Trace of the penalised hat matrix from the probabilities p (n of them).  The work holds
// B(B + 1)/2 + n B doubles.  1 when the penalised matrix cannot be factored (df left untouched).
int kel_plr_do_degrees_of_freedom(const double *X, const double *p, int64_t n, int32_t B, double penalty,
                                  double *work, double *df);

// ----- pass task -----------------------------------------------------------------------------------
int KelPlrTaskBytesNeeded(KelPlrCapsule *cap, int64_t *first, int64_t *bytes);
int KelPlrTaskInit(KelEngineTask *task, KelPlrCapsule *cap);
int KelPlrTaskAccum(KelContext *ctx, KelPlrCapsule *cap, void *unused, const double *values);
int KelPlrTaskEnd(KelPlrCapsule *cap);
int KelPlrTaskDestruct(KelPlrCapsule *cap);

// ----- store -----------------------------------------------------------------------------------------
struct KelPlrStoreSlot {
  KelPlrCapsule *capsule;
  int32_t key_length;
  int32_t *key;
  int32_t next;
};
static_assert(sizeof(KelPlrStoreSlot) == 32);

struct KelPlrStore {
  KelCapsuleHeader header;
  int32_t table_size;  // S
  int32_t registered;
  int64_t table_offset;
  int32_t linked_rule_count;
  KelMemr *linked_rules;
};

constexpr int32_t KEL_PLRS_PROBE_STEP = 3907;

int KelPlrStoreBytesNeeded(int32_t expected, int64_t *bytes);
int KelPlrStoreInit(void *block, int32_t expected, int64_t length);
int KelPlrStoreAlloc(KelContext *ctx, int32_t expected, KelPlrStore **out);
int KelPlrStoreRegister(KelPlrStore *store, int32_t n, const int32_t *key, KelPlrCapsule *cap);
int KelPlrStoreGet(KelPlrStore *store, int32_t n, const int32_t *key, int32_t *slot, KelPlrCapsule **cap);
int KelPlrStoreGetNext(KelPlrStore *store, int32_t previous, int32_t *slot, int32_t *key_length, int32_t **key,
                       KelPlrCapsule **cap);
int KelPlrStoreScore(KelContext *ctx, KelPlrStore *store, const double *priors, const double *values,
                     double *posterior, double *raw);
int KelPlrStoreGetInfo(KelPlrStore *store, int32_t *registered, int32_t *size);
int KelPlrStoreSetMemr(KelPlrStore *store, int32_t count, KelMemr *memr);
int KelPlrStoreGetMemr(KelPlrStore *store, int32_t *count, KelMemr **memr);
// The home slot of a key: the 32-bit wrap-around product of its parts, remainder by S (its sign).
int32_t kel_plrs_home(int32_t n, const int32_t *key, int32_t size);
