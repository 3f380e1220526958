// The by-variable pass plan: with the training data kept as a store by variable, a pass reads whole
// columns.  The plan starts one task at a time (the next node with work on the node stack, its next
// task kind), names the columns the task reads, takes them as vectors and ends the task.  The node
// statistics (kind 1), the split search of one input (kind 17) and the surrogate search of one input
// (kind 26, a cross table against the node's primary rule) receive data this way.
#define DSUP_MODULE "sylplan"
#include <algorithm>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/data/keldata.h"
#include "kel/data/keldget.h"
#include "kel/data/kelpar.h"
#include "kel/search/keltdxy.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltfam.h"
#include "syl/engine/syltnod.h"
#include "syl/tasks/syltn.h"

namespace {

constexpr uint16_t kPlanTag = 31319;
constexpr int32_t kAbsent = INT32_MIN;
constexpr int32_t kListCapacity = 5;

struct SylVarPlan {
  KelCapsuleHeader header;
  SylTask entry;
  SylTask *entry_ptr;
  SylTaskSetup setup;
  SylTaskSetup *setup_ptr;
  int32_t weight_index;
  int32_t target_index;
  int32_t input_index;
  KelContext *pool;
  int32_t variable_count;
  int32_t variables[kListCapacity];
};

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

int64_t plan_bytes() { return static_cast<int64_t>(kel731(sizeof(SylVarPlan))); }

SylVarPlan *plan_of(void *plan) {
  return static_cast<SylVarPlan *>(kel_capsule_get_ptr(plan, kPlanTag, DSUP_MODULE, __LINE__));
}

// The stacked node whose tasks start next: the lowest node id of the lowest plant.  A node's tasks
// run one at a time until it branches, so its children are numbered before those of any node after
// it, as in the passes by rows (where the nodes of a pass branch in id order) and in the batch
// procedure; taking the head instead would grow the last child first and number the tree otherwise.
const KelNgen *first_in_order(const KelTgen *g) {
  const KelNgen *best = g->task_stack_head;
  for (const KelNgen *n = best->stack_next; n != nullptr; n = n->stack_next)
    if (n->plant < best->plant || (n->plant == best->plant && n->node_id < best->node_id)) best = n;
  return best;
}

int stack_step(KelContext *ctx, int32_t node, int32_t plant, void *) {
  return syl_task_list_leaves_perform(ctx, node, plant, nullptr, nullptr);
}

int plan_init(KelContext *ctx, SylVarPlan *p, int64_t length, KelContext *pool) {
  std::memset(p, 0, static_cast<size_t>(length));
  int rc = kel901(p, kPlanTag);
  if (rc != 0) return traced(rc);
  p->header.byte_length = static_cast<uint64_t>(length);
  p->pool = pool;
  p->entry_ptr = &p->entry;
  p->setup_ptr = &p->setup;
  p->weight_index = p->target_index = p->input_index = kAbsent;
  if ((rc = syl_task_any_struct_init(ctx, &p->setup)) != 0) return rc;
  p->setup.response_position = -1;
  p->setup.flags = SYL_SETUP_TABLES | SYL_SETUP_BY_VARIABLE;
  p->setup.pool_group = pool;
  p->setup.list_mode = 1;
  int32_t target_levels = 0;
  rc = kel661(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, &target_levels, nullptr, nullptr);
  if (rc != 0) return traced(rc);
  p->setup.class_count = (ctx->model_flags & SYL_MODEL_INTERVAL_TARGET) ? 0 : target_levels;
  return 0;
}

// The variable list of the task started: the target first; kind 17 its input second; the weight
// variable last when there is one.  A surrogate search (kind 26) counts its cross table against the
// node's primary rule: the primary rule's input takes the target's place and the candidate input
// comes second.
int build_list(SylVarPlan *p) {
  SylTaskSetup &s = p->setup;
  const bool weighted = s.freq_position > 0;
  const bool surrogate = s.kind == SYL_KIND_SURROGATE_SEARCH;
  if (s.kind != SYL_KIND_NODE_STATS && s.kind != SYL_KIND_SPLIT_SEARCH && !surrogate) {
    p->variables[0] = s.target_position;
    p->target_index = 0;
    return 0;
  }
  p->target_index = 0;
  p->variables[0] = s.target_position;
  if (surrogate) {
    int32_t primary = kAbsent;
    const int rc = KelTdxyGetInfoRule(s.record, nullptr, &primary);
    if (rc != 0) return traced(rc);
    if (primary < 1) return DSUP_RAISE(387);
    p->variables[0] = primary;
  }
  int32_t n = 1;
  p->input_index = kAbsent;
  if (s.kind == SYL_KIND_SPLIT_SEARCH || surrogate) {
    p->input_index = n;
    p->variables[n++] = s.input;
  }
  p->weight_index = weighted ? n : kAbsent;
  if (weighted) p->variables[n++] = s.freq_position;
  p->variable_count = n;
  return 0;
}

}  // namespace

int SylTasvBytesNeeded(int64_t *bytes) {
  *bytes = plan_bytes();
  return 0;
}

int SylTasvInit(KelContext *ctx, void *memory, int64_t length, KelContext *pool) {
  if (memory == nullptr || length < static_cast<int64_t>(sizeof(SylVarPlan))) return DSUP_RAISE(388);
  return plan_init(ctx, static_cast<SylVarPlan *>(memory), length, pool);
}

int SylTasvAlloc(KelContext *ctx, KelContext *pool, void **plan) {
  *plan = nullptr;
  const int64_t bytes = plan_bytes();
  void *memory = pool != nullptr ? syl_rday_take(pool, bytes) : dsup_alloc(bytes);
  if (memory == nullptr) return pool != nullptr ? -374 : DSUP_NOMEM(bytes);
  const int rc = plan_init(ctx, static_cast<SylVarPlan *>(memory), bytes, pool);
  if (rc != 0) {
    if (pool != nullptr) syl_rday_give(pool, memory);
    else dsup_free(memory);
    return rc;
  }
  *plan = memory;
  return 0;
}

int SylTasvNext(void *plan, KelContext *ctx) {
  SylVarPlan *p = plan_of(plan);
  if (p == nullptr) return -342;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return traced(rc);
  SylTaskSetup &s = p->setup;
  int32_t idle_node = kAbsent;
  for (;;) {
    if (g->task_stack_count > 0 && (rc = syl_task_node_stack_sweep(ctx, stack_step, nullptr)) != 0) return traced(rc);
    if (g->task_stack_head == nullptr || g->task_stack_count <= 0) return 1;
    const KelNgen *head = first_in_order(g);
    s.node_id = head->node_id;
    s.plant = head->plant;
    void *capsule = nullptr;
    if ((rc = KelTreeGetCapPtr(ctx->tree, s.node_id, s.plant, &capsule)) != 0) return traced(rc);
    s.node = kel_node_get_ptr(capsule);
    if (s.node == nullptr) return DSUP_RAISE(387);
    if ((rc = syl423(ctx, s.node_id, s.plant, s.node, &s.tasks)) != 0) return traced(rc);
    int32_t active = 0, kind = SYL_KIND_NONE, needs = 0;
    rc = syl312(s.tasks, &active, &kind, &needs);
    if (rc < 0 || rc > 1) return traced(rc);
    if (rc == 1 || kind == SYL_KIND_NONE) {
      // Nothing to start at the head: the sweep takes the node off; the same node twice in a row
      // would not change again.
      if (idle_node == s.node_id) return DSUP_RAISE(387);
      idle_node = s.node_id;
      continue;
    }
    idle_node = kAbsent;
    s.kind = kind;
    s.input = kAbsent;
    s.record = nullptr;
    s.rules = nullptr;  // the primary rule of this node's surrogate tables, fetched when sized
    if ((rc = syl_task_any_bytes(ctx, &s, nullptr)) != 0) return rc;
    if (s.kind == SYL_KIND_NONE) {
      if ((rc = syl308(s.tasks, kind)) < 0) return traced(rc);
      continue;
    }
    const int64_t bytes = s.record_bytes + s.extra_bytes;
    s.record = p->pool != nullptr ? syl_rday_take(p->pool, bytes) : syl_rday_take(ctx, bytes);
    if (s.record == nullptr) return -374;
    if ((rc = syl_task_any_init(ctx, &s, nullptr)) != 0) {
      syl_rday_give(p->pool != nullptr ? p->pool : ctx, s.record);
      s.record = nullptr;
      return rc;
    }
    // The input could not be tabled after all (its failure is recorded): the next one.
    if (s.record == nullptr && s.kind != SYL_KIND_NONE) continue;
    p->entry = SylTask{s.record, s.node, s.node_id, s.plant, 0x10, s.kind, nullptr};
    return build_list(p);
  }
}

int SylTasvGetVarList(void *plan, int32_t *node, int32_t, int32_t *count, int32_t **variables) {
  SylVarPlan *p = plan_of(plan);
  if (p == nullptr) return -342;
  if (node != nullptr) *node = p->entry.node_id;
  if (count != nullptr) *count = p->variable_count;
  if (variables != nullptr) *variables = p->variables;
  return 0;
}

int SylTasvAccumVec(void *plan, KelContext *, int64_t rows, double **vectors) {
  SylVarPlan *p = plan_of(plan);
  if (p == nullptr) return -342;
  const double *weights = p->weight_index != kAbsent ? vectors[p->weight_index] : nullptr;
  const double *target = vectors[p->target_index];
  int rc = 0;
  if (p->entry.kind == SYL_KIND_NODE_STATS)
    rc = SylTnAccumVec(static_cast<SylNodeStatsTask *>(p->entry.record), rows, weights, target);
  else if (p->entry.kind == SYL_KIND_SPLIT_SEARCH || p->entry.kind == SYL_KIND_SURROGATE_SEARCH)
    rc = KelTdxyAccumVec(p->entry.record, rows, weights, target, vectors[p->input_index]);
  return traced(rc);
}

int SylTasvFinish(void *plan, KelContext *ctx) {
  SylVarPlan *p = plan_of(plan);
  if (p == nullptr) return -342;
  SylNodeEndState end{};
  end.pool_group = p->pool;
  syl_task_end_state_reset(&end);
  const int rc = syl_task_any_finish(ctx, &p->entry, &end, nullptr);
  p->entry.record = nullptr;
  return syl_task_end_failure(&p->entry, rc);
}

int SylTasvDestruct(void *) { return 0; }

// ----- the split searches of a node's inputs fed together ---------------------------------------
// One after another, the split search of each input of a node is started, fed its node's column
// and finished, and the next input is chosen once the one before is finished (it is open again
// until then).  For a node whose columns are short, that feeding is most of the time and one
// thread does it: the searches of the node's next inputs are started at once here, each input
// kept out of the choice as a finished one would be (its taken mark, which the choice passes over
// as it passes over a searched input), their columns fed on several threads, and the searches
// finished in the order they were started, each input's mark taken off before its end, so that
// every end sees what it sees when the inputs go one at a time.  Nothing else happens between a
// node's split searches when they go one at a time: the node stack holds no data-free work
// meanwhile (its head node waits for data) and the node stays at its head.  Each table is fed
// whole by one thread (a long column too: many tables at once keep more threads busy than one
// table's shares, and a table fed in shares is the table fed whole), unless the tables are fewer
// than half the threads and their columns long enough for shares.  The root (whose ends may print
// notes) and another kind than the split search go the usual way.

namespace {

constexpr int32_t kMostTogether = 64;
constexpr int64_t kFewestRows = 1024;  // a shorter column is fed faster than threads are started

struct Together {
  SylTask entry;
  int32_t input;
  int32_t count;
  int32_t variables[kListCapacity];
  int32_t weight_index, target_index, input_index;
  double *vectors[kListCapacity];
  int rc;
  bool noted;
};

struct FeedShare {
  Together *tasks;
  int32_t count, first, step;
  int64_t rows;
};

// A task's column fed by the calling thread alone (whole), or in shares on the threads.
int feed_one(Together &t, int64_t rows, bool whole) {
  const double *weights = t.weight_index != kAbsent ? t.vectors[t.weight_index] : nullptr;
  const double *target = t.vectors[t.target_index], *input = t.vectors[t.input_index];
  return whole ? KelTdxyAccumVecWhole(t.entry.record, rows, weights, target, input)
               : KelTdxyAccumVec(t.entry.record, rows, weights, target, input);
}

void feed_share(void *item) {
  auto *f = static_cast<FeedShare *>(item);
  dsup_worker_begin(v_global_gcb_anchor->proc_pool);
  for (int32_t i = f->first; i < f->count; i += f->step) {
    Together &t = f->tasks[i];
    t.rc = feed_one(t, f->rows, true);
    t.noted = dsup_worker_take_note();
  }
  dsup_worker_end();
}

// The tasks kept so far fed and ended in order.  A column a table refused on a thread is fed
// again here, from its start, so that the refusal is raised on the step's thread.
int feed_and_finish(KelContext *ctx, SylNodeTasks *tasks, Together *batch, int32_t n, int64_t rows) {
  int rc = 0;
  for (int32_t i = 0; i < n && rc == 0; ++i) {
    Together &t = batch[i];
    for (int32_t v = 0; v < t.count && rc == 0; ++v) {
      int64_t got = 0;
      rc = KelDgetVarVector(ctx->training_data, 0, &got, t.variables[v], &t.vectors[v]);
      if (rc == 0 && got != rows) rc = DSUP_RAISE(387);  // the caller asked for columns in one piece
    }
  }
  if (rc != 0) return traced(rc);
  const int32_t available = kel_par_threads(KEL_PAR_MAX);
  // Fewer long columns than half the threads: each in shares on the threads, one after another.
  const bool in_shares = rows >= 2 * kel_tdxy_share_rows && 2 * n < available;
  if (in_shares) {
    for (int32_t i = 0; i < n; ++i) {
      batch[i].rc = feed_one(batch[i], rows, false);
      if (batch[i].rc != 0) break;
    }
  } else {
    const int32_t threads = std::min(available, n);
    FeedShare shares[KEL_PAR_MAX];
    void *items[KEL_PAR_MAX];
    for (int32_t w = 0; w < threads; ++w) {
      shares[w] = FeedShare{batch, n, w, threads, rows};
      items[w] = &shares[w];
    }
    kel_par_run(threads, feed_share, items);
  }
  for (int32_t i = 0; i < n; ++i) {
    Together &t = batch[i];
    *syl_tnod_word(tasks, t.input) &= ~SYL_IN_TAKEN_SEARCH;
    if (in_shares && t.rc != 0) return traced(t.rc);  // raised on this thread already
    if (t.rc != 0 || t.noted) {
      // Fed again on this thread, where what the worker only noted is raised; the pass ends here.
      const int again = feed_one(t, rows, true);
      return traced(again != 0 ? again : t.rc != 0 ? t.rc : DSUP_RAISE(387));
    }
    SylNodeEndState end{};
    end.pool_group = ctx;
    syl_task_end_state_reset(&end);
    rc = syl_task_end_failure(&t.entry, syl_task_any_finish(ctx, &t.entry, &end, nullptr));
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int syl_tasv_search_together(void *plan, KelContext *ctx, int64_t rows, bool *done) {
  *done = false;
  SylVarPlan *p = plan_of(plan);
  if (p == nullptr) return -342;
  SylTaskSetup &s = p->setup;
  if (p->entry.kind != SYL_KIND_SPLIT_SEARCH || p->entry.record == nullptr || s.tasks == nullptr || p->pool != ctx ||
      rows < kFewestRows || kel_par_threads(2) < 2 || s.input < 1)
    return 0;
  KelNgen *ngen = nullptr;
  int rc = kel160(s.node, &ngen);
  if (rc != 0) return traced(rc);
  if (ngen->parent_id <= 0) return 0;
  // The node's columns must come in one piece each (the store in memory).
  for (int32_t v = 0; v < p->variable_count; ++v) {
    int64_t got = 0;
    double *column = nullptr;
    if ((rc = KelDgetVarVector(ctx->training_data, 0, &got, p->variables[v], &column)) != 0) return traced(rc);
    if (got != rows) return 0;
  }
  Together batch[kMostTogether];
  int32_t n = 0;
  const auto keep = [&]() {
    Together &t = batch[n++];
    t = Together{};
    t.entry = p->entry;
    t.input = s.input;
    t.count = p->variable_count;
    std::memcpy(t.variables, p->variables, sizeof t.variables);
    t.weight_index = p->weight_index;
    t.target_index = p->target_index;
    t.input_index = p->input_index;
    *syl_tnod_word(s.tasks, t.input) |= SYL_IN_TAKEN_SEARCH;
  };
  keep();
  for (;;) {
    if (n == kMostTogether) break;  // the next input is started the usual way after these
    s.kind = SYL_KIND_SPLIT_SEARCH;
    s.input = kAbsent;
    s.record = nullptr;
    s.rules = nullptr;
    if ((rc = syl_task_any_bytes(ctx, &s, nullptr)) != 0) break;
    if (s.kind == SYL_KIND_NONE) break;  // no input left: the plan's next step ends the kind
    const int64_t bytes = s.record_bytes + s.extra_bytes;
    // The pool's room as one task at a time leaves it: the tasks kept so far end first when the
    // next one might not fit beside them.
    if (2 * (bytes + 4096) > ctx->pass_pool_size - ctx->pass_pool_in_use) {
      if ((rc = feed_and_finish(ctx, s.tasks, batch, n, rows)) != 0) return rc;
      n = 0;
    }
    s.record = syl_rday_take(ctx, bytes);
    if (s.record == nullptr) return -374;
    if ((rc = syl_task_any_init(ctx, &s, nullptr)) != 0) {
      syl_rday_give(ctx, s.record);
      s.record = nullptr;
      return rc;
    }
    if (s.record == nullptr && s.kind != SYL_KIND_NONE) continue;  // the input could not be tabled
    p->entry = SylTask{s.record, s.node, s.node_id, s.plant, 0x10, s.kind, nullptr};
    if ((rc = build_list(p)) != 0) return rc;
    if (s.kind != SYL_KIND_SPLIT_SEARCH || s.record == nullptr || s.input < 1) {
      // Not one of the node's split searches after all: it goes the usual way after these.
      if (n > 0 && (rc = feed_and_finish(ctx, s.tasks, batch, n, rows)) != 0) return rc;
      return 0;
    }
    keep();
  }
  const int finished = n > 0 ? feed_and_finish(ctx, s.tasks, batch, n, rows) : 0;
  if (finished != 0) return finished;
  if (rc != 0) return rc;
  *done = true;
  return 0;
}

void *syl_tasv_get_struct_ptr(void *plan) {
  return plan != nullptr && static_cast<KelCapsuleHeader *>(plan)->type_tag == kPlanTag ? plan : nullptr;
}
