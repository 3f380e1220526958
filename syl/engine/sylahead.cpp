// The split searches of a node's samples searched ahead on several threads at the end of a pass,
// and the search of a split-search entry from what was searched ahead (or at once).
#define DSUP_MODULE "sylahead"
#include <atomic>
#include <cstring>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/data/kelpar.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/search/kelsearch.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltfam.h"
#include "syl/front/sylfront.h"
#include "syl/tasks/sylsrch.h"
#include "syl/tasks/syltsmp.h"

namespace {

constexpr int32_t kRuleMemoryPrimary = 3;
constexpr int32_t kRuleMemoryKind = 0;
constexpr uint16_t kEntryCrossTable = 0x10;

bool timing(const KelContext *ctx) { return (ctx->run_flags & KEL_RUN_OUTTIME) != 0; }

bool is_code(int rc) { return rc >= 51 && rc <= 60; }

// ----- the inputs of one node searched ahead on several threads ------------------------------------
//
// When the end of a pass reaches a node's split searches of node samples, the searches themselves
// (the sample sorted, the cross table built, the merge search) may run on several threads before
// the entries are finished one by one.  Each worker searches its own copy of an input's sample into
// a rule block of that input's own, with its blocks from a pool of its own; the entries are then
// finished here in list order, each rule reserved in the node's memory and ranked as one thread
// does, so the memory, the tree and the log end as after one thread.  A search a worker could not
// finish quietly (it would have raised, traced or printed) is done again on the step's thread, on
// the sample as it came from the pass, where its messages and traceback are made.

struct AheadOutcome {
  SylTask *entry;
  bool ready;  // the worker's search can be ranked
  SylSrchBuilt built;
  KelRule *rule;  // a block of the memory's slot size
};

struct Ahead {
  bool active = false;
  KelContext *ctx = nullptr;
  const KelMemr *memory = nullptr;
  AheadOutcome *outcomes = nullptr;
  char *rules = nullptr;
  int32_t count = 0;
  int64_t slot = 0;
  std::atomic<int32_t> next{0};
};

// A worker's pool and the block its copies of the samples are made in, kept for the pass.
struct AheadShare {
  Ahead *batch;
  VekPool *pool;
  void *copy;
  int64_t copy_bytes;
};

Ahead g_ahead;
AheadShare g_shares[KEL_PAR_MAX];
int32_t g_share_count = 0;

// The workers' pools: a refusal there is the search's own business (it is searched again here).
constexpr uint32_t kAheadPoolFlags = VEK_PROC_POOL_FLAGS | VEK_POOL_QUIET;

bool sample_entry(const SylTask *e) {
  return e->kind == SYL_KIND_SPLIT_SEARCH && !(e->flags & kEntryCrossTable) && e->record != nullptr;
}

void ahead_share(void *item) {
  auto *w = static_cast<AheadShare *>(item);
  Ahead *b = w->batch;
  dsup_worker_begin(w->pool);
  for (;;) {
    const int32_t k = b->next.fetch_add(1);
    if (k >= b->count) break;
    AheadOutcome *o = &b->outcomes[k];
    const auto *sample = static_cast<const SylSampleTask *>(o->entry->record);
    const auto bytes = static_cast<int64_t>(sample->header.byte_length);
    if (w->copy_bytes < bytes) {
      dsup_free(w->copy);
      w->copy = dsup_alloc(bytes);
      w->copy_bytes = w->copy != nullptr ? bytes : 0;
    }
    void *copy = w->copy;
    if (copy == nullptr) {
      dsup_worker_take_note();
      continue;
    }
    std::memcpy(copy, sample, static_cast<size_t>(bytes));
    SylRdayAccount account{w->pool, 0, 0};
    syl_rday_account(&account);
    const int rc = syl_srch_build(b->ctx, copy, b->memory, o->rule, b->slot, &o->built);
    syl_rday_account(nullptr);
    o->built.peak = account.peak;
    const bool noted = dsup_worker_take_note();
    o->ready = !noted && account.in_use == 0 && (rc == 0 || rc == 1 || is_code(rc)) &&
               !(rc == 0 && o->built.policy == SYL_MV_NEAREST);
  }
  dsup_worker_end();
}

// The node's memory and the facts that decide whether its searches go ahead; nothing is raised.
bool ahead_allowed(KelContext *ctx, const SylTask *first, int32_t count, KelMemr **memory) {
  if (count < 2 || timing(ctx) || ctx->pass_pool == nullptr) return false;
  KelTgen *g = nullptr;
  if (kel550(ctx->tgen, &g) != 0) return false;
  // The regression criterion searches other inputs by its own routine; the weight-of-evidence
  // adjustment is read per input.
  if (g->criterion == KEL_CRIT_REGRESSION || g->criterion == KEL_CRIT_WOE) return false;
  const SylRunExtension *x = syl_run_extension(ctx);
  if (x != nullptr && x->outspline_table != nullptr) return false;
  KelNgen *s = nullptr;
  if (kel160(first->node, &s) != 0) return false;
  const int rc = kel524(ctx, first->node_id, s->plant, kRuleMemoryKind, kRuleMemoryPrimary, memory);
  return (rc == 0 || rc == 1) && *memory != nullptr;
}

}  // namespace

int64_t syl_sfin_threaded_values = 100000;
int64_t syl_sfin_threaded_nodes = 0;
int64_t syl_sfin_searched_again = 0;

void syl_task_split_search_ahead_end() {
  Ahead *b = &g_ahead;
  if (b->outcomes != nullptr) dsup_free(b->outcomes);
  if (b->rules != nullptr) dsup_free(b->rules);
  b->outcomes = nullptr;
  b->rules = nullptr;
  b->count = 0;
  b->active = false;
}

void syl_task_split_search_ahead_close() {
  syl_task_split_search_ahead_end();
  for (int32_t k = 0; k < g_share_count; ++k) xmpoold(g_shares[k].pool);
  g_share_count = 0;
}

bool syl_task_split_search_ahead_has(const SylTask *entry) {
  const Ahead *b = &g_ahead;
  for (int32_t k = 0; b->active && k < b->count; ++k)
    if (b->outcomes[k].entry == entry) return true;
  return false;
}

void syl_task_split_search_ahead(KelContext *ctx, SylTask *first) {
  syl_task_split_search_ahead_end();
  if (first == nullptr || !sample_entry(first) || first->node == nullptr) return;
  int32_t count = 0;
  double values = 0;
  for (const SylTask *e = first; e != nullptr && e->node_id == first->node_id && sample_entry(e); e = e->next) {
    ++count;
    values += static_cast<double>(static_cast<const SylSampleTask *>(e->record)->size);
  }
  if (values < static_cast<double>(syl_sfin_threaded_values)) return;
  const int32_t threads = kel_par_threads(count < KEL_PAR_MAX ? count : KEL_PAR_MAX);
  if (threads < 2) return;
  Ahead *b = &g_ahead;
  void *items[KEL_PAR_MAX];
  // Nothing is raised while the batch is set up: whatever fails leaves the node to one thread.
  dsup_worker_begin(v_global_gcb_anchor->proc_pool);
  KelMemr *memory = nullptr;
  bool ok = ahead_allowed(ctx, first, count, &memory);
  if (ok) {
    b->slot = (static_cast<int64_t>(memory->slot_size) + 15) & ~int64_t{7};
    b->outcomes = static_cast<AheadOutcome *>(dsup_alloc(static_cast<int64_t>(sizeof(AheadOutcome)) * count));
    b->rules = static_cast<char *>(dsup_alloc(b->slot * count));
    ok = b->outcomes != nullptr && b->rules != nullptr;
  }
  ok = !dsup_worker_take_note() && ok;
  dsup_worker_end();
  // The workers' pools are made once a pass and kept until its end.
  for (; ok && g_share_count < threads; ++g_share_count) {
    AheadShare *w = &g_shares[g_share_count];
    *w = AheadShare{b, xmpoolc(v_global_gcb_anchor->task_handle, kAheadPoolFlags), nullptr, 0};
    if (w->pool == nullptr) break;
  }
  const int32_t started = g_share_count < threads ? g_share_count : threads;
  if (!ok || started < 2) {
    syl_task_split_search_ahead_end();
    return;
  }
  for (int32_t k = 0; k < started; ++k) items[k] = &g_shares[k];
  b->ctx = ctx;
  b->memory = memory;
  b->count = count;
  b->next.store(0);
  SylTask *e = first;
  for (int32_t k = 0; k < count; ++k, e = e->next) {
    AheadOutcome *o = &b->outcomes[k];
    std::memset(static_cast<void *>(o), 0, sizeof *o);
    o->entry = e;
    o->rule = reinterpret_cast<KelRule *>(b->rules + b->slot * k);
  }
  kel_par_run(started < count ? started : count, ahead_share, items);
  b->active = true;
  ++syl_sfin_threaded_nodes;
}

int syl_task_search_ahead_or_now(KelContext *ctx, SylTask *entry, KelMemr *memory, int32_t mode) {
  const Ahead *b = &g_ahead;
  for (int32_t k = 0; b->active && b->memory == memory && k < b->count; ++k) {
    const AheadOutcome *o = &b->outcomes[k];
    if (o->entry != entry) continue;
    // The search's blocks, counted above their size, must fit what the training pool has free
    // now, as they had to on one thread; otherwise the pool decides, here.
    int64_t free_bytes = 0;
    const bool fits = wmpinfo(ctx->pass_pool, 2, &free_bytes, nullptr) == 0 && o->built.peak <= free_bytes;
    if (o->ready && fits) return syl_srch_rank_built(ctx, memory, mode, o->rule, &o->built, nullptr);
    ++syl_sfin_searched_again;
    break;
  }
  return syl233(ctx, entry->record, memory, mode, nullptr);
}

