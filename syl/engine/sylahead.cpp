// The split searches of a node's samples searched ahead on several threads at the end of a pass,
// and the search of a split-search entry from what was searched ahead (or at once).
#define DSUP_MODULE "sylahead"
#include <algorithm>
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
#include "kel/tree/keltree.h"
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

// ----- the inputs of the nodes searched ahead on several threads ------------------------------------
//
// When the end of a pass reaches a node's split searches of node samples, the searches themselves
// (the sample sorted, the cross table built, the merge search) may run on several threads before
// the entries are finished one by one.  The batch holds the node's sample searches and those of the
// nodes that follow it in the list and begin with their sample searches, in its plant or in the
// plants after it: a forest's batch, the fold trees of a cross-validation.  A node with other work
// before its searches, a cross table between or the pseudo-node ends the batch: their work may
// change what a search reads, so they are reached first.  A worker reads the tree in its search's
// plant (kel_tree_lookup_plant), as the step's thread does when that plant is made current to
// finish the entry.  Each worker searches its own copy of an input's sample into a rule block of
// that input's own, with its
// blocks from a pool of its own; the entries are then finished here in list order, each rule
// reserved in its node's memory and ranked as one thread does, so the memory, the tree and the log
// end as after one thread.  A search a worker could not finish quietly (it would have raised,
// traced or printed) is done again on the step's thread, on the sample as it came from the pass,
// where its messages and traceback are made.

struct AheadOutcome {
  SylTask *entry;
  int32_t plant;  // the entry's node's
  bool ready;     // the worker's search can be ranked
  SylSrchBuilt built;
  KelRule *rule;  // a block of the batch's slot size
};

// What lays a rule out in a memory's slot: a rule laid out for one memory goes as it is into
// another whose facts are the same.
struct RuleLayout {
  uint64_t slot_size = 0;
  int16_t branch_capacity = 0;
  uint16_t surrogate = 0;
  bool same(const KelMemr *m) const {
    return m != nullptr && m->slot_size == slot_size && m->branch_capacity == branch_capacity &&
           (m->flags & KEL_MEMR_SURROGATE) == surrogate;
  }
};

struct Ahead {
  bool active = false;    // the entries are known
  bool searched = false;  // and were searched ahead
  KelContext *ctx = nullptr;
  const KelMemr *memory = nullptr;  // the first node's, which the rules are laid out for
  RuleLayout layout;
  AheadOutcome *outcomes = nullptr;
  int32_t *order = nullptr;  // the outcomes the workers take, largest sample first
  char *rules = nullptr;
  int32_t count = 0;
  int32_t cursor = 0;  // where the last entry was found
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

int64_t sample_rows(const SylTask *e) { return static_cast<const SylSampleTask *>(e->record)->size; }

void ahead_share(void *item) {
  auto *w = static_cast<AheadShare *>(item);
  Ahead *b = w->batch;
  dsup_worker_begin(w->pool);
  for (;;) {
    const int32_t k = b->next.fetch_add(1);
    if (k >= b->count) break;
    AheadOutcome *o = &b->outcomes[b->order[k]];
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
    if (syl_tsmp_copy_input_later(sample, copy, w->copy_bytes) != 0) {
      dsup_worker_take_note();
      continue;
    }
    SylRdayAccount account{w->pool, 0, 0};
    syl_rday_account(&account);
    // The search reads its node's plant, as when that plant is made current to finish the entry.
    kel_tree_lookup_plant(o->plant);
    const int rc = syl_srch_build(b->ctx, copy, b->memory, o->rule, b->slot, &o->built);
    kel_tree_lookup_plant(-1);
    syl_rday_account(nullptr);
    o->built.peak = account.peak;
    const bool noted = dsup_worker_take_note();
    o->ready = !noted && account.in_use == 0 && (rc == 0 || rc == 1 || is_code(rc)) &&
               !(rc == 0 && o->built.policy == SYL_MV_NEAREST);
  }
  dsup_worker_end();
}

// The first node's memory and the facts that decide whether searches go ahead; nothing is raised.
bool ahead_allowed(KelContext *ctx, const SylTask *first, KelMemr **memory) {
  if (timing(ctx) || ctx->pass_pool == nullptr) return false;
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

// The sample searches of the batch that starts at `first` (whose node is of plant `plant`): the
// entries are counted, and stored in `into` with their plants when it is given.
int32_t batch_entries(const SylTask *first, int32_t plant, double *values, AheadOutcome *into) {
  int32_t count = 0, node = first->node_id;
  *values = 0;
  for (SylTask *e = const_cast<SylTask *>(first); e != nullptr; e = e->next) {
    if (e->node_id == SYL_NO_NODE || e->node == nullptr) break;
    if (e->node_id != node) {
      // A node joins only when its first work of the pass is a sample search.
      KelNgen *s = nullptr;
      if (!sample_entry(e) || kel160(e->node, &s) != 0) break;
      node = e->node_id;
      plant = s->plant;
    }
    if (!sample_entry(e)) continue;
    if (into != nullptr) {
      into[count].entry = e;
      into[count].plant = plant;
    }
    ++count;
    *values += static_cast<double>(sample_rows(e));
  }
  return count;
}

// The outcome of `entry` in the batch, or null.
AheadOutcome *find(const SylTask *entry) {
  Ahead *b = &g_ahead;
  if (!b->active) return nullptr;
  for (int32_t i = 0; i < b->count; ++i) {
    const int32_t k = (b->cursor + i) % b->count;
    if (b->outcomes[k].entry != entry) continue;
    b->cursor = k;
    return &b->outcomes[k];
  }
  return nullptr;
}

}  // namespace

int64_t syl_sfin_threaded_values = 8192;
int64_t syl_sfin_threaded_nodes = 0;
int64_t syl_sfin_threaded_batches = 0;
int64_t syl_sfin_ahead_rule_bytes = int64_t{64} << 20;
int64_t syl_sfin_searched_again = 0;
int64_t syl_sfin_plants_joined = 0;

void syl_task_split_search_ahead_end() {
  Ahead *b = &g_ahead;
  if (b->outcomes != nullptr) dsup_free(b->outcomes);
  if (b->order != nullptr) dsup_free(b->order);
  if (b->rules != nullptr) dsup_free(b->rules);
  b->outcomes = nullptr;
  b->order = nullptr;
  b->rules = nullptr;
  b->count = 0;
  b->cursor = 0;
  b->active = false;
  b->searched = false;
}

void syl_task_split_search_ahead_close() {
  syl_task_split_search_ahead_end();
  for (int32_t k = 0; k < g_share_count; ++k) xmpoold(g_shares[k].pool);
  g_share_count = 0;
}

bool syl_task_split_search_ahead_has(const SylTask *entry) { return find(entry) != nullptr; }

void syl_task_split_search_ahead(KelContext *ctx, SylTask *first) {
  // A cross table is searched here, on the step's thread, and leaves the batch as it is.
  if (first == nullptr || !sample_entry(first) || first->node == nullptr || first->node_id == SYL_NO_NODE) return;
  syl_task_split_search_ahead_end();
  int32_t threads = kel_par_threads(KEL_PAR_MAX);
  if (threads < 2) return;
  Ahead *b = &g_ahead;
  void *items[KEL_PAR_MAX];
  // Nothing is raised while the batch is set up: whatever fails leaves the searches to one thread.
  dsup_worker_begin(v_global_gcb_anchor->proc_pool);
  KelNgen *s = nullptr;
  double values = 0;
  int32_t count = 0;
  bool ok = kel160(first->node, &s) == 0;
  if (ok) count = batch_entries(first, s->plant, &values, nullptr);
  ok = ok && count >= 1;
  if (ok) {
    b->outcomes = static_cast<AheadOutcome *>(dsup_alloc(static_cast<int64_t>(sizeof(AheadOutcome)) * count));
    ok = b->outcomes != nullptr;
  }
  if (ok) {
    std::memset(static_cast<void *>(b->outcomes), 0, sizeof(AheadOutcome) * static_cast<size_t>(count));
    double again = 0;
    ok = batch_entries(first, s->plant, &again, b->outcomes) == count;
  }
  // The batch is known from here, searched ahead or not, so that its later entries do not set up
  // another.
  b->count = ok ? count : 0;
  b->active = ok;
  b->searched = false;
  if (count < threads) threads = count;
  ok = ok && threads >= 2 && values >= static_cast<double>(syl_sfin_threaded_values);
  KelMemr *memory = nullptr;
  if (ok) ok = ahead_allowed(ctx, first, &memory);
  if (ok) {
    b->slot = (static_cast<int64_t>(memory->slot_size) + 15) & ~int64_t{7};
    // The rules searched ahead are held until their entries are reached: a batch holds no more
    // than syl_sfin_ahead_rule_bytes of them, the entries past it start the next batch when reached.
    if (b->slot * count > syl_sfin_ahead_rule_bytes) {
      count = static_cast<int32_t>(std::max<int64_t>(2, syl_sfin_ahead_rule_bytes / b->slot));
      b->count = count;
    }
    b->order = static_cast<int32_t *>(dsup_alloc(static_cast<int64_t>(sizeof(int32_t)) * count));
    b->rules = static_cast<char *>(dsup_alloc(b->slot * count));
    ok = b->order != nullptr && b->rules != nullptr;
  }
  const bool noted = dsup_worker_take_note();
  dsup_worker_end();
  if (noted) {
    syl_task_split_search_ahead_end();
    return;
  }
  // The workers' pools are made once a pass and kept until its end.
  for (; ok && g_share_count < threads; ++g_share_count) {
    AheadShare *w = &g_shares[g_share_count];
    *w = AheadShare{b, xmpoolc(v_global_gcb_anchor->task_handle, kAheadPoolFlags), nullptr, 0};
    if (w->pool == nullptr) break;
  }
  const int32_t started = g_share_count < threads ? g_share_count : threads;
  if (!ok || started < 2) return;
  for (int32_t k = 0; k < started; ++k) {
    g_shares[k].batch = b;
    items[k] = &g_shares[k];
  }
  b->ctx = ctx;
  b->memory = memory;
  b->layout = RuleLayout{memory->slot_size, memory->branch_capacity,
                         static_cast<uint16_t>(memory->flags & KEL_MEMR_SURROGATE)};
  b->next.store(0);
  int32_t nodes = 0;
  for (int32_t k = 0; k < count; ++k) {
    AheadOutcome *o = &b->outcomes[k];
    o->rule = reinterpret_cast<KelRule *>(b->rules + b->slot * k);
    b->order[k] = k;
    if (k == 0 || o->entry->node_id != b->outcomes[k - 1].entry->node_id) ++nodes;
    if (k > 0 && o->plant != b->outcomes[k - 1].plant) ++syl_sfin_plants_joined;
  }
  // The largest searches first, so that no thread is left with a large one at the end; the order
  // the searches are made in changes nothing of what they find.
  std::stable_sort(b->order, b->order + count, [b](int32_t x, int32_t y) {
    return sample_rows(b->outcomes[x].entry) > sample_rows(b->outcomes[y].entry);
  });
  kel_par_run(started, ahead_share, items);
  b->memory = nullptr;  // the first node's memory may go before the last entry is ranked
  b->searched = true;
  syl_sfin_threaded_nodes += nodes;
  ++syl_sfin_threaded_batches;
}

int syl_task_search_ahead_or_now(KelContext *ctx, SylTask *entry, KelMemr *memory, int32_t mode) {
  const Ahead *b = &g_ahead;
  if (const AheadOutcome *o = find(entry); o != nullptr && b->searched) {
    // The search's blocks, counted above their size, must fit what the training pool has free
    // now, as they had to on one thread; otherwise the pool decides, here.  The rule was laid out
    // for the batch's first node: this node's memory must lay it out the same way.
    int64_t free_bytes = 0;
    const bool fits =
        wmpinfo(ctx->pass_pool, 2, &free_bytes, nullptr) == 0 && o->built.peak + o->built.uncounted <= free_bytes;
    if (o->ready && fits && b->layout.same(memory))
      return syl_srch_rank_built(ctx, memory, mode, o->rule, &o->built, nullptr);
    ++syl_sfin_searched_again;
  }
  return syl233(ctx, entry->record, memory, mode, nullptr);
}
