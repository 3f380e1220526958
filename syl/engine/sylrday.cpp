// The training pool of the data passes: made once per run, as large as the memory budget allows
// beyond the training data kept in memory and the derived variables, and never smaller than what
// one pass needs at least.  Every pass takes all its memory from it and resets it wholesale.
#define DSUP_MODULE "sylrday"
#include <cstdio>

#include "kel/data/keldata.h"
#include "kel/data/keldget.h"
#include "kel/data/keldneigh.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltgen.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylinds.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltfam.h"

namespace {

constexpr double kTwo53 = 9007199254740992.0;
constexpr int64_t kMiB = 1048576;
constexpr double kKiB = 1024;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

int64_t capped_bytes(double bytes) { return static_cast<int64_t>(bytes < kTwo53 ? bytes : kTwo53); }

// Makes the pool: from the available bytes down in steps of a fifth of the room above the
// request; a size within a megabyte of the request is tried at the request, and that is the last
// try.  0, or 377 (a stop) when no pool of the request can be had.
int make_pool(KelContext *ctx, int64_t request, int64_t available, bool generic) {
  const auto no_memory = [&]() {
    if (!generic) xmemmsg(request);
    return 377;
  };
  if (available < request) return no_memory();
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

void *syl_rday_take(KelContext *ctx, int64_t bytes) {
  auto *block = static_cast<int64_t *>(ctx->pass_pool->alloc(ctx->pass_pool, bytes + 8, 0, nullptr, VEK_POOL_TAG));
  if (block == nullptr) {
    xmemmsg(bytes);
    dsup_raise(374, DSUP_MODULE, __LINE__);
    return nullptr;
  }
  block[0] = bytes + 264;
  ctx->pass_pool_in_use += block[0];
  if (ctx->pass_pool_in_use > ctx->pass_pool_peak) ctx->pass_pool_peak = ctx->pass_pool_in_use;
  return block + 1;
}

void syl_rday_give(KelContext *ctx, void *content) {
  if (content == nullptr) return;
  int64_t *block = static_cast<int64_t *>(content) - 1;
  ctx->pass_pool_in_use -= block[0];
  ctx->pass_pool->free(ctx->pass_pool, block, 0, 0, VEK_POOL_TAG);
}

// ----- the pass loop ------------------------------------------------------------------------------

namespace {

constexpr uint32_t kTiming = 0x40000;
constexpr int64_t kPlanVPool = 50000000;

struct Section {
  KelContext *ctx;
  int32_t number;
  bool on;
  Section(KelContext *c, int32_t n) : ctx(c), number(n), on((c->run_flags & kTiming) != 0) {
    if (on) kel080(&ctx->timing_block, number);
  }
  ~Section() {
    if (on) kel077(&ctx->timing_block, number);
  }
};

// One pass: list the work, read every observation once into the tasks of the nodes it reaches,
// finish the tasks.  1 when no work is left.
int one_pass(KelContext *ctx, SylTrainInput *input, int32_t values, int64_t list_bytes, int64_t budget,
             int32_t first_plant, int32_t plant_count, const int32_t *plant_list, int64_t *passes, int64_t *so_far) {
  int rc = syl_rday_reset_pool(ctx);
  if (rc != 0) return rc;
  auto *list = static_cast<SylTaskList *>(syl_rday_take(ctx, list_bytes));
  if (list == nullptr) return -374;
  {
    Section s(ctx, 10);
    if ((rc = syl267(list, list_bytes, ctx->variable_set, ctx, 1, budget)) != 0) return traced(rc);
  }
  {
    Section s(ctx, 11);
    int64_t taken = 0;
    rc = syl269(list, ctx, first_plant, plant_count, plant_list, &taken);
    if (rc == 1) return 1;
    if (rc != 0) return traced(rc);
  }
  int32_t needed = 0, plants = 0, *ids = nullptr, *node_plants = nullptr, *plant_numbers = nullptr;
  {
    Section s(ctx, 12);
    if ((rc = syl265(list, &needed, &ids, &node_plants, &plants, &plant_numbers, nullptr)) != 0) return traced(rc);
  }
  int32_t smallest = INT32_MIN, largest = INT32_MIN;
  {
    Section s(ctx, 13);
    for (int32_t i = 0; i < plants; ++i) {
      const int32_t plant = plant_numbers[i];
      if (plant == SYL_NO_NODE) continue;
      KelTrov *overview = nullptr;
      if ((rc = kel559(ctx, plant)) != 0 || (rc = kel561(ctx->tree)) != 0 || (rc = kel198(ctx->tree, &overview)) != 0)
        return traced(rc);
      if (smallest == INT32_MIN || plant < smallest) smallest = plant;
      if (largest == INT32_MIN || plant > largest) largest = plant;
    }
  }
  const int32_t span = smallest == INT32_MIN ? 0 : largest - smallest + 1;
  if (smallest == INT32_MIN) needed = 0;
  SylPassBuffer *buffer = nullptr;
  {
    Section s(ctx, 14);
    int64_t bytes = 0;
    if ((rc = SylDbu1BytesNeeded(ctx, smallest, span, needed, &bytes)) != 0) return traced(rc);
    buffer = static_cast<SylPassBuffer *>(syl_rday_take(ctx, bytes));
    if (buffer == nullptr) return -374;
    if ((rc = syl193(ctx)) != 0) return rc;
    if ((rc = SylDbu1Init(buffer, bytes, ctx, smallest, span, needed, *so_far)) != 0) return traced(rc);
    if ((rc = SylDbu1SetNeededNodes(buffer, ctx, needed, ids, node_plants, ctx)) != 0) return traced(rc);
  }
  if ((rc = syl167(ctx, input)) != 0) return traced(rc);
  for (int64_t j = 0;;) {
    double *row = nullptr;
    int64_t count = 0;
    rc = syl165(ctx, input, &row, 1, &count);
    if (rc == 1) break;
    if (rc != 0) return traced(rc);
    for (int64_t k = 0; k < count; ++k, ++j) {
      Section s(ctx, 15);
      if ((rc = SylTaskInputVbuf(list, ctx, j, values, row + k * values, buffer)) != 0) return traced(rc);
    }
  }
  if (passes != nullptr) ++*passes;
  ++*so_far;
  syl_rday_give(ctx, buffer);
  {
    Section s(ctx, 16);
    if ((rc = syl262(ctx, list)) != 0) return traced(rc);
    if ((rc = syl263(list)) != 0) return traced(rc);
  }
  syl_rday_give(ctx, list);
  return 0;
}

}  // namespace

int syl188(KelContext *ctx, int32_t first_plant, int32_t plant_count, const int32_t *plant_list, int64_t *passes) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->kel714_option == SYL_KEEP_STORE) return SylRdayPlanV(ctx);
  if ((rc = kel662(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) != 0)
    return traced(rc);
  SylTrainInput *input = ctx->train_input != nullptr ? syl_inds_get_ptr(ctx->train_input) : nullptr;
  if (input == nullptr) return DSUP_RAISE(387);
  int32_t values = 0;
  if ((rc = syl162(input, nullptr, nullptr, nullptr, nullptr, &values)) != 0) return traced(rc);
  int64_t budget = 0;
  if ((rc = syl_rday_task_budget(ctx, &budget)) != 0) return rc;
  int64_t list_bytes = 0;
  syl261(&list_bytes);
  int64_t so_far = passes != nullptr ? *passes : 0;
  for (;;) {
    rc = one_pass(ctx, input, values, list_bytes, budget, first_plant, plant_count, plant_list, passes, &so_far);
    if (rc == 1) return 0;
    if (rc != 0) return rc;
  }
}

int SylRdayPlanV(KelContext *ctx) {
  if (ctx->pass_pool == nullptr) {
    ctx->pass_pool_size = kPlanVPool;
    ctx->pass_pool_in_use = ctx->pass_pool_peak = 0;
    ctx->pass_pool = xmpools(v_global_gcb_anchor->task_handle, 0, kPlanVPool);
    // A pool the host cannot make is not used: the same stop as a pool too small for a pass.
    if (ctx->pass_pool == nullptr) {
      ctx->pass_pool_size = 0;
      if (!(ctx->run_flags & KEL_RUN_GENERIC)) xmemmsg(kPlanVPool);
      return 377;
    }
  }
  int32_t root = 0;
  int64_t rows = 0, stored = 0;
  int rc = kel321(ctx->training_data, &root, &rows, &stored);
  if (rc != 0) return traced(rc);
  if (rows <= 0) return DSUP_RAISE(316);
  void *plan = nullptr;
  if ((rc = SylTasvAlloc(ctx, ctx, &plan)) != 0) return traced(rc);
  for (;;) {
    rc = SylTasvNext(plan, ctx);
    if (rc == 1) {
      rc = SylTasvDestruct(plan);
      break;
    }
    if (rc != 0) break;
    int32_t node = 0, count = 0, *variables = nullptr;
    if ((rc = SylTasvGetVarList(plan, &node, 0, &count, &variables)) != 0) break;
    int64_t node_rows = 0;
    if ((rc = kel004(ctx->training_data, node, &node_rows, nullptr)) != 0) break;
    double *vectors[SYL_PLANV_MAX_VARIABLES] = {};
    if (count > SYL_PLANV_MAX_VARIABLES) {
      rc = DSUP_RAISE(387);
      break;
    }
    for (int64_t row = 0; rc == 0 && row < node_rows;) {
      int64_t chunk = 0;
      for (int32_t v = 0; v < count; ++v) {
        int64_t got = 0;
        rc = KelDgetVarVector(ctx->training_data, row, &got, variables[v], &vectors[v]);
        if (rc == 1) {
          rc = 0;
          break;
        }
        if (rc != 0) break;
        if (v == 0) chunk = got;
      }
      if (rc != 0 || chunk == 0) break;
      if ((rc = SylTasvAccumVec(plan, ctx, chunk, vectors)) != 0) break;
      row += chunk;
    }
    if (rc == 0) rc = SylTasvFinish(plan, ctx);
    if (rc != 0) break;
  }
  syl_rday_give(ctx, plan);
  return traced(rc);
}
