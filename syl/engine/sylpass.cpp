// The pass loop of the engine: passes over the training data until the task scheduler has no work
// left.  Each pass resets the training pool, lists the tasks that fit it, reads every training
// observation once into the tasks of the nodes it reaches, and finishes the tasks, which may grow
// the tree and so make work for the next pass.
#define DSUP_MODULE "sylrday"
#include "kel/data/keldata.h"
#include "kel/data/keldget.h"
#include "kel/data/keldneigh.h"
#include "kel/data/kelpar.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylinds.h"
#include "syl/engine/sylpfast.h"
#include "syl/engine/sylsfin.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltfam.h"

namespace {

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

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

// The walk numbers of the pass's plants (those that grew are numbered again) on several threads,
// a share of the plants each: a plant's nodes are its own, and nothing else changes meanwhile.  A
// plant a thread leaves (a walk in progress, a deep way down, a failure, which the thread only
// notes) is numbered on the step's thread afterwards, as before.
struct NumberShare {
  KelTree *tree;
  const int32_t *plants;
  int32_t count, first, step;
  int16_t deepest;
};

void number_share(void *item) {
  auto *w = static_cast<NumberShare *>(item);
  dsup_worker_begin(v_global_gcb_anchor->proc_pool);
  for (int32_t i = w->first; i < w->count; i += w->step)
    if (w->plants[i] != SYL_NO_NODE) (void)kel_tgen_number_plant(w->tree, w->plants[i], &w->deepest);
  (void)dsup_worker_take_note();
  dsup_worker_end();
}

void number_plants(KelContext *ctx, const int32_t *plants, int32_t count) {
  const int32_t threads = std::min(kel_par_threads(KEL_PAR_MAX), count);
  if (threads < 2) return;
  NumberShare shares[KEL_PAR_MAX];
  void *items[KEL_PAR_MAX];
  for (int32_t w = 0; w < threads; ++w) {
    shares[w] = NumberShare{ctx->tree, plants, count, w, threads, ctx->tgen->deepest_depth};
    items[w] = &shares[w];
  }
  kel_par_run(threads, number_share, items);
  for (int32_t w = 0; w < threads; ++w)
    if (shares[w].deepest > ctx->tgen->deepest_depth) ctx->tgen->deepest_depth = shares[w].deepest;
}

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
    number_plants(ctx, plant_numbers, plants);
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
  bool fed = false;
  if ((rc = syl_pass_fast_feed(ctx, input, list, buffer, values, &fed)) != 0) return rc;
  if (!fed && (rc = syl167(ctx, input)) != 0) return traced(rc);
  for (int64_t j = 0; !fed;) {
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
    bool together = false;
    if ((rc = syl_tasv_search_together(plan, ctx, node_rows, &together)) != 0) break;
    if (together) continue;
    // The task left to the usual way may be another one than the one started.
    if ((rc = SylTasvGetVarList(plan, &node, 0, &count, &variables)) != 0) break;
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

namespace {

// A split search whose work area the training pool could not give beside the records of the pass
// still held: it goes back, unsearched, to a later pass (syl_task_split_search_hand_back), and from
// then on the placing of a pass keeps room beside the node samples for an area larger than the
// pool was short of here (the context's search room, which only grows).  A search whose record is
// the only one the pass still holds could never have its area: that is the memory size being
// below what one pass needs (378).
int search_refused(KelContext *ctx, SylTaskList *list, SylTask *entry, const SylRdayRefusal &refusal,
                   int64_t before) {
  bool alone = true;
  for (const SylTask *e = list->first; e != nullptr && alone; e = e->next)
    if (e != entry && e->record != nullptr) alone = false;
  if (alone) {
    KelTgen *g = nullptr;
    const int rc = kel550(ctx->tgen, &g);
    if (rc != 0) return DSUP_TRACE(rc);
    const double memory_bytes = static_cast<double>(g->memory_size) * 1024;
    const int64_t short_by = refusal.in_use + refusal.bytes - ctx->pass_pool_size;
    return syl_budget_too_small(memory_bytes + static_cast<double>(short_by > 0 ? short_by : refusal.bytes),
                                memory_bytes);
  }
  const int64_t area = refusal.in_use - before + refusal.bytes;
  const int64_t room = ctx->pass_search_room + refusal.bytes;
  ctx->pass_search_room = area > room ? area : room;
  if (zbugi("syltask"))
    xpslog("Split search of node %i handed back: %li bytes refused, search room %li", entry->node_id,
           static_cast<long>(refusal.bytes), static_cast<long>(ctx->pass_search_room));
  const int rc = syl_task_split_search_hand_back(ctx, entry);
  return rc != 0 ? traced(rc) : 0;
}

}  // namespace

// The end of a pass: every task finished in list order (each node's plant made current before its
// first entry), then the data-free work of every kept node, then the chain released.
int syl262(KelContext *ctx, SylTaskList *p) {
  int rc = 0;
  SylTaskList *list = syl_task_get_ptr(p);
  if (list == nullptr) return DSUP_TRACE(-390);
  SylNodeEndState end{};
  end.pool_group = list->pool;
  syl_task_end_state_reset(&end);
  const bool timing = (ctx->run_flags & kTiming) != 0;
  bool first = true;
  int32_t previous = INT32_MIN, handed_back = INT32_MIN;
  // What the split searches of a node searched ahead goes with the end of the pass, on every path.
  struct AheadEnd {
    ~AheadEnd() { syl_task_split_search_ahead_close(); }
  } ahead_end;
  for (SylTask *entry = list->first; entry != nullptr; entry = entry->next) {
    if (first || entry->node_id != previous) {
      syl_task_end_state_reset(&end);
      if (entry->node_id != SYL_NO_NODE) {
        KelNgen *s = nullptr;
        if ((rc = kel160(entry->node, &s)) != 0) return traced(rc);
        if ((rc = kel559(ctx, s->plant)) != 0) return traced(rc);
      }
    }
    first = false;
    previous = entry->node_id;
    if (entry->kind == SYL_KIND_SPLIT_SEARCH && entry->node_id == handed_back) {
      // The node's searches after one handed back go back with it, so that its inputs are
      // searched in their order.
      if ((rc = syl_task_split_search_hand_back(ctx, entry)) != 0) return traced(rc);
      continue;
    }
    if (entry->kind == SYL_KIND_SPLIT_SEARCH && !syl_task_split_search_ahead_has(entry))
      syl_task_split_search_ahead(ctx, entry);
    if (entry->kind != SYL_KIND_SPLIT_SEARCH) {
      if ((rc = syl_task_any_finish(ctx, entry, &end, list)) != 0) return traced(syl_task_end_failure(entry, rc));
      continue;
    }
    SylRdayRefusal refusal{};
    const int64_t before = ctx->pass_pool_in_use;
    syl_rday_refusal(&refusal);
    rc = syl_task_any_finish(ctx, entry, &end, list);
    syl_rday_refusal(nullptr);
    if (refusal.refused && rc == 0) {
      // The search finished although a block was refused it: that refusal is the pass's failure.
      xmemmsg(refusal.bytes - 264);
      return DSUP_RAISE(374);
    }
    if (refusal.refused) {
      if ((rc = search_refused(ctx, list, entry, refusal, before)) != 0) return rc;
      handed_back = entry->node_id;
      continue;
    }
    if (rc != 0) return traced(syl_task_end_failure(entry, rc));
  }
  for (int32_t i = 0; i < list->node_count; ++i) {
    if (list->node_ids[i] == SYL_NO_NODE) continue;
    const int32_t plant = list->node_first[i] != nullptr ? list->node_first[i]->plant : list->node_plants[i];
    if (timing) kel080(&ctx->timing_block, 29);
    rc = syl_task_without_data(ctx, list->node_ids[i], plant);
    if (timing) kel077(&ctx->timing_block, 29);
    if (rc != 0 && rc != 1) return traced(rc);
  }
  if (timing) kel080(&ctx->timing_block, 30);
  rc = syl_task_destruct_list(list);
  if (timing) kel077(&ctx->timing_block, 30);
  return rc;
}
