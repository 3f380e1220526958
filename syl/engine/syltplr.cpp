// Task kind 5: the penalised-regression fit of a queued candidate model.  The task's record is the
// candidate's capsule, which the request brought and which stays with its owner: the pass only
// sets up the capsule's work arrays in the training pool, feeds it every observation, fits it at
// the end and gives the arrays back.
#define DSUP_MODULE "syltplr"
#include "syl/engine/syltplr.h"

#include <algorithm>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/grow/kelplr.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltfam.h"
#include "syl/engine/sylinds.h"

namespace {

constexpr int32_t kWorkArrays = 3;  // targets, design and work: each charged its bookkeeping

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// The observations a pass will feed the task: the pseudo-node receives every observation of the
// training input once, so the most the input can hold (the planned count, the rows the level
// count used, the rows read so far).
int64_t pass_rows(KelContext *ctx) {
  double rows = static_cast<double>(ctx->observation_count);
  KelTgen *g = nullptr;
  if (kel550(ctx->tgen, &g) == 0 && !wzmis(g->training_observations)) rows = std::max(rows, g->training_observations);
  SylTrainInput *in = ctx->train_input != nullptr ? syl_inds_get_ptr(ctx->train_input) : nullptr;
  if (in != nullptr && !wzmis(in->observations)) rows = std::max(rows, in->observations);
  return rows > 0 && rows < 9007199254740992.0 ? static_cast<int64_t>(rows) : 0;
}

// The capsule's account in the pass pool: the arrays the task takes are counted in the run
// context's pool use as well, so that the plan of the pass sees them.
void charge(KelContext *ctx, int64_t bytes) {
  ctx->pass_pool_in_use += bytes;
  if (ctx->pass_pool_in_use > ctx->pass_pool_peak) ctx->pass_pool_peak = ctx->pass_pool_in_use;
}

}  // namespace

int syl_tplr_bytes(KelContext *ctx, SylTaskSetup *setup) {
  auto *cap = static_cast<KelPlrCapsule *>(setup->request);
  if (kel_plr_get_struct_ptr(cap, DSUP_MODULE, __LINE__) == nullptr) return -390;
  // Before its first pass a capsule records no capacity, and its bytes would count nothing: the
  // pass's observation count stands in (the set-up records the same count).
  if (cap->capacity <= 0) cap->capacity = pass_rows(ctx);
  int64_t bytes = 0;
  int rc = KelPlrTaskBytesNeeded(cap, nullptr, &bytes);
  if (rc != 0) return traced(rc);
  setup->record_bytes = 0;
  setup->extra_bytes = bytes + kWorkArrays * KEL_ENGINE_POOL_CHARGE + 8 + static_cast<int64_t>(sizeof(KelEnginePool)) +
                       KEL_ENGINE_POOL_CHARGE;
  setup->total_bytes += setup->extra_bytes;
  return 0;
}

int syl_tplr_init(KelContext *ctx, SylTaskSetup *setup) {
  auto *cap = static_cast<KelPlrCapsule *>(setup->request);
  if (kel_plr_get_struct_ptr(cap, DSUP_MODULE, __LINE__) == nullptr) return -390;
  auto *account = static_cast<KelEnginePool *>(syl_rday_take(ctx, sizeof(KelEnginePool)));
  if (account == nullptr) return -374;
  *account = KelEnginePool{ctx->pass_pool, 0, 0};
  KelEngineTask task{account, pass_rows(ctx)};
  const int rc = KelPlrTaskInit(&task, cap);
  charge(ctx, account->in_use);
  // The task owns the request from here: the list's entry keeps the capsule, the queue forgets it.
  setup->record = cap;
  setup->request = nullptr;
  return traced(rc);
}

int syl_tplr_accum(KelContext *ctx, SylTask *entry, const double *row) {
  // 1: the observation cannot be coded (no target, a missing member of an interaction) and is left
  // out of the fit.  The conditions of the call are held, so that such rows leave no trail of
  // traceback lines behind; an error is raised again here.
  const int held = wrholds(1);
  const int rc = KelPlrTaskAccum(ctx, static_cast<KelPlrCapsule *>(entry->record), nullptr, row);
  wrholds(held);
  if (rc == 1) return 0;
  return rc < 0 ? DSUP_RAISE(-rc) : rc;
}

int syl_tplr_finish(KelContext *ctx, SylTask *entry) {
  auto *cap = static_cast<KelPlrCapsule *>(entry->record);
  if (kel_plr_get_struct_ptr(cap, DSUP_MODULE, __LINE__) == nullptr) return -390;
  const int held = wrholds(1);
  int rc = KelPlrTaskEnd(cap);
  wrholds(held);
  // The fit answers 387 when the rows it was fed hold one target class only (or none): a fault of
  // the data, not a part that is missing.
  if (rc == -387)
    return dsup_named(DSUP_RAISE(316), "the penalised regression needs rows of two target classes, %lld fed",
                      static_cast<long long>(cap->rows));
  if (rc != 0) return rc < 0 ? DSUP_RAISE(-rc) : traced(rc);
  KelEnginePool *account = cap->pool;
  const int64_t before = account != nullptr ? account->in_use : 0;
  if ((rc = KelPlrTaskDestruct(cap)) != 0) return traced(rc);
  if (account != nullptr) {
    charge(ctx, account->in_use - before);
    cap->pool = nullptr;
    syl_rday_give(ctx, account);
  }
  // The capsule goes back to its owner, not to the pool.
  entry->record = nullptr;
  return 0;
}
