// The training pool of the data passes: made once per run, as large as the memory budget allows
// beyond the training data kept in memory and the derived variables, and never smaller than what
// one pass needs at least.  Every pass takes all its memory from it and resets it wholesale.
#define DSUP_MODULE "sylrday"
#include <cstdio>

#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylinds.h"

namespace {

constexpr double kTwo53 = 9007199254740992.0;
constexpr int64_t kMiB = 1048576;
constexpr double kKiB = 1024;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

int64_t capped_bytes(double bytes) { return static_cast<int64_t>(bytes < kTwo53 ? bytes : kTwo53); }

// Makes the pool: from the available bytes down in steps of a fifth of the room above the
// request; a size within a megabyte of the request is tried at the request, and that is the last
// try (the available bytes are not below the request).  0, or 377 (a stop) when no pool of the
// request can be had.
int make_pool(KelContext *ctx, int64_t request, int64_t available, bool generic) {
  const auto no_memory = [&]() {
    if (!generic) xmemmsg(request);
    return 377;
  };
  int64_t step = (available - request) / 5;
  if (step < kMiB) step = kMiB;
  int64_t size = available;
  for (;;) {
    if (size - kMiB <= request) size = request;
    VekPool *pool = xmpools(v_global_gcb_anchor->task_handle, 0, size);
    if (pool != nullptr) {
      ctx->pass_pool = pool;
      ctx->pass_pool_size = size;
      ctx->pass_pool_in_use = 0;
      ctx->pass_pool_peak = 0;
      break;
    }
    if (size == request) return no_memory();
    size -= step;
    if (size < request) return no_memory();
  }
  if (!generic) xpmlog(600, 16, static_cast<long long>(ctx->pass_pool_size));
  return 0;
}

}  // namespace

int syl_rday_make_pool(KelContext *ctx, double *pool_bytes_out, double *task_bytes_out) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const double memory_bytes = static_cast<double>(g->memory_size) * kKiB;
  const double data_bytes = g->engine_memory[0] > 0 ? static_cast<double>(g->engine_memory[0]) * kKiB : 0;
  const double derived_bytes = static_cast<double>(g->engine_memory[1]);
  int64_t block = 10;
  if (ctx->train_input != nullptr && (rc = syl163(syl_inds_get_ptr(ctx->train_input), &block)) != 0) return traced(rc);
  double task_at_minimum = 0, minimum = 0;
  if ((rc = syl182(ctx, block, &task_at_minimum, &minimum, nullptr)) != 0) return traced(rc);
  const double base = minimum - task_at_minimum;
  if (ctx->pass_pool == nullptr) {
    const int64_t request = capped_bytes(1.001 * minimum);
    const int64_t available = capped_bytes(memory_bytes - data_bytes - derived_bytes);
    // A memory size that leaves the pool less than its request beside the kept data and the derived
    // values is below what a pass needs: the host is not asked, and nothing ran out of memory.
    if (available < request) return syl_budget_too_small(static_cast<double>(request) + data_bytes + derived_bytes, memory_bytes);
    if ((rc = make_pool(ctx, request, available, (ctx->run_flags & KEL_RUN_GENERIC) != 0)) != 0) return rc;
  }
  const double pool_bytes = static_cast<double>(ctx->pass_pool_size);
  const double task_bytes = pool_bytes - base;
  if (pool_bytes_out != nullptr) *pool_bytes_out = pool_bytes;
  if (task_bytes_out != nullptr) *task_bytes_out = task_bytes;
  if (zbugi("sylbyte")) {
    xpslog("syl_rday_make_pool");
    xpslog("n_dbuf_obs_l=%li", static_cast<long>(block));
    xpslog("databytes_d=%g", data_bytes);
    xpslog("vnewbytes_d=%g", derived_bytes);
    xpslog("poolbytes_d=%g", pool_bytes);
    xpslog("basebytes_d=%g", base);
    xpslog("taskbytes_d=%g", task_bytes);
  }
  if (task_bytes < 0) return DSUP_RAISE(379);
  return 0;
}

int syl_rday_task_budget(KelContext *ctx, int64_t *budget) {
  double pool_bytes = 0, task_bytes = 0;
  int rc = syl_rday_make_pool(ctx, &pool_bytes, &task_bytes);
  if (rc != 0) return rc > 3 ? rc : DSUP_TRACE(rc);
  if (zbugi("sylrday")) xpslog("Bytes for pool %g, task %g", pool_bytes, task_bytes);
  if (task_bytes > kTwo53) return DSUP_RAISE(287);
  *budget = static_cast<int64_t>(task_bytes);
  return 0;
}

int syl193(KelContext *ctx) {
  int64_t free_bytes = 0;
  const int st = wmpinfo(ctx->pass_pool, 2, &free_bytes, nullptr);
  if (st < 0) return DSUP_HOSTFAIL(st);
  if (st > 0) {
    xprrlog(0, static_cast<uint32_t>(st));
    return 0;
  }
  const uint64_t used = static_cast<uint64_t>(ctx->pass_pool_size - free_bytes);
  if (used > static_cast<uint64_t>(ctx->pass_pool_measured_peak)) ctx->pass_pool_measured_peak = static_cast<int64_t>(used);
  return 0;
}

int syl_rday_reset_pool(KelContext *ctx) {
  if (zbugi("sylrday")) {
    int64_t free_bytes = 0;
    int32_t puddles = 0;
    const int st = wmpinfo(ctx->pass_pool, 7, &free_bytes, &puddles);
    if (st < 0) return DSUP_HOSTFAIL(st);
    xpslog("%s: %li bytes free. %i puddles", "Clearing Pool", static_cast<long>(free_bytes), puddles);
    xpslog("%s: %li bytes free REVISED.", "Clearing Pool",
           static_cast<long>(ctx->pass_pool_size - ctx->pass_pool_in_use));
  }
  if (wmpoolr(ctx->pass_pool) != 0) return DSUP_RAISE(374);
  ctx->pass_pool_in_use = 0;
  return 0;
}

namespace {

thread_local SylRdayRefusal *t_refusal = nullptr;

// Whether a refusal record takes the refusal of a block of the training pool: the pool is asked for
// its free bytes first, so that a block it cannot give is not asked for (a refused request would be
// kept for the statement's check of refusals).
bool refused_quietly(KelContext *ctx, int64_t bytes) {
  if (t_refusal == nullptr || syl_rday_thread_account != nullptr) return false;
  int64_t free_bytes = 0;
  if (wmpinfo(ctx->pass_pool, 2, &free_bytes, nullptr) != 0 || free_bytes >= bytes) return false;
  if (!t_refusal->refused) {
    t_refusal->refused = true;
    t_refusal->bytes = bytes + 256;
    t_refusal->in_use = ctx->pass_pool_in_use;
  }
  return true;
}

void count_block(KelContext *ctx, int64_t *block, int64_t bytes) {
  block[0] = bytes + 264;
  int64_t &in_use = syl_rday_thread_account != nullptr ? syl_rday_thread_account->in_use : ctx->pass_pool_in_use;
  int64_t &peak = syl_rday_thread_account != nullptr ? syl_rday_thread_account->peak : ctx->pass_pool_peak;
  in_use += block[0];
  if (in_use > peak) peak = in_use;
}

void *take_block(KelContext *ctx, int64_t bytes, uint32_t flags) {
  if (refused_quietly(ctx, bytes + 8)) return nullptr;
  auto *block = static_cast<int64_t *>(syl_rday_block(ctx, bytes + 8, flags));
  if (block == nullptr) {
    if (!dsup_worker_note()) xmemmsg(bytes);
    dsup_raise(374, DSUP_MODULE, __LINE__);
    return nullptr;
  }
  count_block(ctx, block, bytes);
  return block + 1;
}

}  // namespace

void *syl_rday_take(KelContext *ctx, int64_t bytes) { return take_block(ctx, bytes, 0); }

void *syl_rday_take_unzeroed(KelContext *ctx, int64_t bytes) { return take_block(ctx, bytes, VEK_POOL_UNZEROED); }

void *syl_rday_take_uncounted(KelContext *ctx, int64_t bytes, int64_t reserve) {
  if (syl_rday_thread_account != nullptr || bytes < 1 || reserve < 0) return nullptr;
  int64_t free_bytes = 0;
  if (wmpinfo(ctx->pass_pool, 2, &free_bytes, nullptr) != 0 || free_bytes - bytes - 8 < reserve) return nullptr;
  auto *block = static_cast<int64_t *>(syl_rday_block(ctx, bytes + 8, VEK_POOL_UNZEROED));
  if (block == nullptr) return nullptr;
  block[0] = 0;
  return block + 1;
}

void syl_rday_count_taken(KelContext *ctx, void *content, int64_t bytes) {
  auto *block = static_cast<int64_t *>(content) - 1;
  if (content != nullptr && block[0] == 0) count_block(ctx, block, bytes);
}

void syl_rday_give(KelContext *ctx, void *content) {
  if (content == nullptr) return;
  int64_t *block = static_cast<int64_t *>(content) - 1;
  if (SylRdayAccount *a = syl_rday_thread_account) {
    a->in_use -= block[0];
    a->pool->free(a->pool, block, 0, 0, VEK_POOL_TAG);
    return;
  }
  ctx->pass_pool_in_use -= block[0];
  ctx->pass_pool->free(ctx->pass_pool, block, 0, 0, VEK_POOL_TAG);
}

thread_local SylRdayAccount *syl_rday_thread_account = nullptr;

void syl_rday_account(SylRdayAccount *account) { syl_rday_thread_account = account; }

void syl_rday_refusal(SylRdayRefusal *refusal) { t_refusal = refusal; }

void *syl_rday_block(KelContext *ctx, int64_t bytes, uint32_t flags) {
  VekPool *pool = syl_rday_thread_account != nullptr ? syl_rday_thread_account->pool : ctx->pass_pool;
  return pool->alloc(pool, bytes, flags, nullptr, VEK_POOL_TAG);
}
