// The listing of a pass's work: which stacked nodes get which tasks, largest node first, within the
// task budget of the training pool.  Work that needs no data is done on the spot; work that does not
// fit stays with the node (or goes back to the head of the queue) for a later pass.
#define DSUP_MODULE "syltask"
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>

#include "kel/data/kelsort.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltfam.h"
#include "syl/engine/syltfsmp.h"
#include "syl/engine/syltnod.h"

namespace {

// Set as the listing's node allowance, and also scales with the nodes kept when a granted block is
// checked: with 2 nodes kept, 64 * 3 = 192 bytes must stay free on top of the other margins.
constexpr int64_t kAllowance = 64;
constexpr int64_t kReserveStep = 4096;
// The top margin is tested before a node is looked at; the granted margin below is tested after a
// block has really been taken from the pool.
constexpr int64_t kTopMargin = 1024;
constexpr int64_t kGrantedMargin = 4096;
constexpr int64_t kMiB = 1048576;
constexpr int32_t kCriterionRegression = 12;
constexpr uint32_t kTableSearch = 0x20;
constexpr int32_t kTaskRecord = 7;
constexpr int32_t kSamplingPolicy = 4;
constexpr int32_t kQueueSlot = -13;
constexpr uint16_t kPlotRequest = 417, kRulesRequest = 2817, kPlrRequest = 8688, kGroupingRequest = 31767,
                   kGlmRequest = 49424;
// 2 to the 53rd. Below it a double holds whole numbers exactly, so a node weight can be turned
// into an integer count without loss.
constexpr double kTwo53 = 9007199254740992.0;

// Traces negative codes and 1 to 3. Codes above 3 pass through untouched, so 382 from the task
// listing reaches the caller without a trace while -374 gets one.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// On a pointer that does not check out, returns null and puts the raised code in rc, which the
// caller hands back. On success rc is left as it was.
SylTaskList *checked(void *p, int *rc) {
  SylTaskList *list = syl_task_get_ptr(p);
  if (list == nullptr) *rc = DSUP_RAISE(390);
  return list;
}

// Takes the pointer by reference and clears it, so giving the same block twice does nothing the
// second time, and error paths may call it on a block that was never taken.
template <typename T>
void give(KelContext *pool, T *&block) {
  if (block != nullptr) syl_rday_give(pool, block);
  block = nullptr;
}

// The count is in elements, not bytes. A failure leaves out null and answers -374 without a trace,
// so callers can chain several takes with || and stop at the first that fails.
template <typename T>
int take(KelContext *pool, int64_t count, T *&out) {
  out = static_cast<T *>(syl_rday_take(pool, count * static_cast<int64_t>(sizeof(T))));
  return out == nullptr ? -374 : 0;
}

// A task record from the training pool, counted like every block; null without a message when the
// pool cannot give it (the task then does not fit).  A record whose init clears it all is not
// cleared by the pool as well.  A block of `real` bytes (0: `bytes`) is counted as `bytes`: a node
// sample that keeps its weights and targets with the node's others is counted as if it held them.
void *take_record(KelContext *pool, int64_t bytes, int64_t real, bool cleared_by_init) {
  const int64_t taken = real > 0 ? real : bytes;
  auto *block = static_cast<int64_t *>(pool->pass_pool->alloc(
      pool->pass_pool, taken + 8, cleared_by_init ? VEK_POOL_UNZEROED : 0, nullptr, VEK_POOL_TAG));
  if (block == nullptr) return nullptr;
  // The counted size sits in the 8 bytes before the pointer handed out. A record of 1000 bytes
  // with 600 real ones asks the pool for 608, but 1264 goes into the header and into the pool's
  // use.
  block[0] = bytes + 264;
  pool->pass_pool_in_use += block[0];
  if (pool->pass_pool_in_use > pool->pass_pool_peak) pool->pass_pool_peak = pool->pass_pool_in_use;
  return block + 1;
}

// The free figure is a cached difference and goes stale with each take or give, so it is worked
// out again before a comparison that depends on it.
void refresh(SylTaskList *list) { list->free_bytes = list->pool->pass_pool_size - list->pool->pass_pool_in_use; }

struct Log {
  bool on;
  explicit Log(const SylTaskList *list) : on((list->flags & SYL_TL_DEBUG) != 0) {}
};

// The statistics are optional: pass null for stats when just the capsule is wanted.
int node_capsule(KelContext *ctx, int32_t node, int32_t plant, KelNode **capsule, KelNgen **stats) {
  void *cap = nullptr;
  int rc = KelTreeGetCapPtr(ctx->tree, node, plant, &cap);
  if (rc != 0) return traced(rc);
  *capsule = static_cast<KelNode *>(cap);
  if (stats != nullptr && (rc = kel160(*capsule, stats)) != 0) return traced(rc);
  return 0;
}

// The node's task record, or null when it has none.
int task_record(KelNode *capsule, SylNodeTasks **out) {
  *out = nullptr;
  int32_t count = 0;
  int rc = kel154(capsule, kTaskRecord, &count);
  if (rc != 0) return traced(rc);
  // Having no record is a normal answer: the code is 0 and the output stays null, so callers must
  // test both. A record that is there but does not pass the pointer check is an error.
  if (count == 0) return 0;
  void *record = nullptr;
  if ((rc = kel155(capsule, kTaskRecord, 0, &record)) != 0) return traced(rc);
  *out = syl_tnod_get_ptr(record);
  return *out == nullptr ? DSUP_TRACE(-390) : 0;
}

// The tree's task queue, or null when it holds none.
void *task_queue(KelContext *ctx) {
  // A failed lookup counts as having no queue; its code is not passed on.
  void *queue = nullptr;
  if (kel183(ctx->tree, kQueueSlot, &queue) != 0) return nullptr;
  return queue;
}

// Relies on a request beginning with the common capsule header, whose tag tells the request kinds
// apart.
uint16_t request_stamp(void *request) { return static_cast<KelCapsuleHeader *>(request)->type_tag; }

// Looks at the head of the queue: 0 with work (the head needs a pass), 1 without; requests that
// need nothing are dropped on the way.
int queued_work(KelContext *ctx, void *queue, int *work) {
  *work = 0;
  // Each turn either returns or removes the head, so the loop ends at the latest when the queue is
  // empty.
  for (;;) {
    void *request = nullptr;
    int rc = syl745(queue, 0, &request);
    if (rc == 1 || request == nullptr) return 0;
    if (rc != 0) return traced(rc);
    const uint16_t stamp = request_stamp(request);
    if (stamp == kPlotRequest) {
      // Answer 0 means the plot still needs a pass. Answer 1 means it needs nothing, and control
      // falls through to the drop below; other answers are errors.
      if ((rc = syl728(request, ctx)) == 0) {
        *work = 1;
        return 0;
      }
      if (rc != 1) return traced(rc);
    } else if (stamp == kRulesRequest || stamp == kPlrRequest || stamp == kGroupingRequest || stamp == kGlmRequest) {
      *work = 1;
      return 0;
    }
    // Once taken off the queue the request belongs to this function, which frees it. Requests with
    // a stamp not tested above end here too.
    void *dropped = nullptr;
    if ((rc = syl746(queue, &dropped)) != 0) return traced(rc);
    dsup_free(dropped);
  }
}

// The largest node id serves as a measure of growth: syl269 compares it between rounds to see
// whether the tree gained nodes.
int32_t model_nodes(const KelTgen *g) { return g->largest_id; }

// Adapter for the stack sweep. It passes a null capsule, so the function below looks the capsule
// up itself.
int leaves_step(KelContext *ctx, int32_t node, int32_t plant, void *) {
  return syl_task_list_leaves_perform(ctx, node, plant, nullptr, nullptr);
}

}  // namespace

// Brings one leaf as far as it can go without reading data. A capsule may be passed to save the
// lookup; with null it is found from the node and plant.
int syl_task_list_leaves_perform(KelContext *ctx, int32_t node, int32_t plant, KelNode *capsule, void *) {
  KelNgen *s = nullptr;
  int rc = 0;
  if (capsule == nullptr) {
    if ((rc = node_capsule(ctx, node, plant, &capsule, &s)) != 0) return rc;
  } else if ((rc = kel160(capsule, &s)) != 0) {
    return traced(rc);
  }
  // Ghost nodes and nodes that already have children have nothing to be done here, which counts as
  // success.
  if ((s->ngen_flags & KEL_NGEN_GHOST) || s->child_count > 0) return 0;
  SylNodeTasks *record = nullptr;
  if ((rc = task_record(capsule, &record)) != 0) return rc;
  if (record == nullptr) {
    // A node without a record gets one just while it is marked new. The mark is cleared after the
    // record has been made, so a failure leaves the node new and a later sweep does not make a
    // second record.
    if (!(s->ngen_flags & KEL_NGEN_NEW)) return 0;
    if ((rc = syl423(ctx, node, plant, capsule, &record)) != 0) return traced(rc);
    s->ngen_flags &= ~KEL_NGEN_NEW;
  }
  // Both 0 and 1 are good ends here. The difference matters in syl_task_list_tasks, where 0 makes
  // it take the node again.
  rc = syl_task_without_data(ctx, node, plant);
  return rc == 0 || rc == 1 ? 0 : traced(rc);
}

// Fills the parallel arrays of the list with one row for each node that needs a pass. Returns 0
// with rows, 1 when there is nothing to list, and another code on an error.
int syl_task_list_leaves(SylTaskList *p, KelContext *ctx, int queued) {
  int rc = 0;
  SylTaskList *list = checked(p, &rc);
  if (list == nullptr) return rc;
  const Log log(list);
  if (log.on) xpslog("enter syl_task_list_leaves");
  // The body is a lambda so that its many returns all lead to the exit log line.
  rc = [&]() -> int {
    KelTgen *g = nullptr;
    int r = kel550(ctx->tgen, &g);
    if (r != 0) return DSUP_TRACE(r);
    if (queued && task_queue(ctx) == nullptr) return DSUP_RAISE(387);
    // The sweep runs before the stack count is read for the array size, so that the size reflects
    // whatever the sweep changed.
    if (g->task_stack_count > 0 && (r = syl_task_node_stack_sweep(ctx, leaves_step, nullptr)) != 0) return traced(r);
    const int32_t size = g->task_stack_count + (queued ? 1 : 0);
    if (size == 0) return 1;
    if (size < 0) return DSUP_RAISE(388);
    // This is the capacity of the arrays; node_count, set after the loop, is the number of rows in
    // use. One extra row is reserved for the queue.
    list->listing_size = size;
    // The arrays hang on the list as soon as they are taken. When a later take fails, the earlier
    // ones stay there and are not given back here.
    if (take(list->pool, size, list->listed_ids) || take(list->pool, size, list->listed_plants) ||
        take(list->pool, size, list->listed_sizes) || take(list->pool, size, list->sample_sizes) ||
        take(list->pool, size, list->validation_sizes) || take(list->pool, size, list->node_frequencies))
      return -374;
    int32_t n = 0;
    for (KelNgen *s = g->task_stack_head; s != nullptr && n < size; s = s->stack_next) {
      KelNode *capsule = nullptr;
      if ((r = node_capsule(ctx, s->node_id, s->plant, &capsule, nullptr)) != 0) return r;
      SylNodeTasks *record = nullptr;
      if ((r = task_record(capsule, &record)) != 0) return r;
      // Skipped nodes do not advance n, so the rows stay dense and can differ in position from the
      // stack.
      if (record == nullptr) continue;
      int32_t active = 0, kind = SYL_KIND_NONE, needs = 0;
      r = syl312(record, &active, &kind, &needs);
      // Codes above 1 go back as they are and negative ones are traced; 0 and 1 both go on with
      // the kind and need that were filled in.
      if (r > 1) return r;
      if (r < 0) return DSUP_TRACE(r);
      if (!needs || kind == SYL_KIND_NONE) continue;
      list->listed_ids[n] = s->node_id;
      list->listed_plants[n] = s->plant;
      // These kinds get the largest possible key, which brings them to the front of the pass, and
      // a sample size of INT32_MIN to show that none was worked out. They skip the sample lookup
      // altogether.
      if (kind == SYL_KIND_NODE_STATS || kind == SYL_KIND_GATM_STATS) {
        list->listed_sizes[n] = list->node_frequencies[n] = DBL_MAX;
        list->sample_sizes[n] = list->validation_sizes[n] = INT32_MIN;
        ++n;
        continue;
      }
      double weight = 0;
      int64_t sample = 0, validation = 0;
      int32_t code = 0;
      if ((r = syl205(ctx, capsule, &weight, &sample, &validation, &code)) != 0) return traced(r);
      // With this code the sample figures are not used as they came. A split search is dropped
      // from the listing, the whole-node kinds take their size from the weight, the plot, PLR, GLM
      // and grouping kinds go on unchanged, and other kinds are an error.
      if (code == -1) {
        if (kind == SYL_KIND_SPLIT_SEARCH) {
          if ((r = syl322(record, SYL_KIND_NONE)) != 0) return traced(r);
          continue;
        }
        // The regression and treatment kinds read the whole node, searched or not, as kinds 20 and
        // 21 do.
        const bool whole = kind >= SYL_KIND_TREAT_STATS_1 && kind <= SYL_KIND_REGRESSION_STATS;
        if (kind == SYL_KIND_MISSING_BRANCH || kind == SYL_KIND_WORTH || whole) {
          // Written as a negated comparison so that a NaN weight is refused too. A weight of
          // 1500.0 gives a sample of 1500 and a validation size of 0.
          if (!(weight < kTwo53)) return DSUP_RAISE(387);
          sample = static_cast<int64_t>(weight);
          validation = 0;
        } else if (kind != SYL_KIND_PLOT && kind != SYL_KIND_PLR && kind != SYL_KIND_GLM &&
                   kind != SYL_KIND_GROUPING) {
          return DSUP_RAISE(387);
        }
      }
      list->node_frequencies[n] = weight;
      list->sample_sizes[n] = sample;
      list->validation_sizes[n] = validation;
      // The sort key is the second training statistic. A node without that slot gets 0 and so
      // comes after the larger ones.
      list->listed_sizes[n] = s->train_stats != nullptr && s->stat_slot_count >= 2 ? s->train_stats[1] : 0;
      ++n;
    }
    // The queue is listed as one pseudo-node in the last row, with the largest key. The flag tells
    // syl_task_list_tasks to fetch the queue when it meets this row.
    if (queued) {
      list->listed_ids[n] = SYL_NO_NODE;
      list->listed_plants[n] = SYL_NO_PLANT;
      list->listed_sizes[n] = list->node_frequencies[n] = DBL_MAX;
      list->sample_sizes[n] = list->validation_sizes[n] = INT32_MIN;
      ++n;
      list->flags |= SYL_TL_QUEUED;
    }
    list->node_count = n;
    if (log.on) {
      xpslog("Listing %i leaves:", n);
      // Ten ids to a line. An id prints as at most 11 characters and a space, so ten take 120 of
      // the 160 in the buffer.
      for (int32_t i = 0; i < n; i += 10) {
        char line[160] = {};
        int at = 0;
        for (int32_t k = i; k < n && k < i + 10; ++k)
          at += std::snprintf(line + at, sizeof line - static_cast<size_t>(at), " %4i", list->listed_ids[k]);
        xpslog("%s", line);
      }
    }
    return n == 0 ? 1 : 0;
  }();
  if (log.on) xpslog("exit  syl_task_list_leaves");
  return rc;
}

namespace {

// The chain of entries is sorted by node id, a node's entries together.  The last entry of each
// node, so that a node's first entry finds its place, and a node its entries, without walking the
// chain from its head (a forest's batch lists tens of thousands of nodes in one pass).
class NodeEnds {
 public:
  // Walking the chain in order lets later entries overwrite earlier ones, which leaves the last
  // entry of each node in the map.
  explicit NodeEnds(const SylTaskList *list) {
    for (SylTask *e = list->first; e != nullptr; e = e->next) last_[e->node_id] = e;
  }
  // The last entry of the nodes below this one (null: none).
  SylTask *below(int32_t node) const {
    // The element before the lower bound is the nearest smaller node. With nodes 3, 7 and 9 in the
    // map, below(8) gives the last entry of 7 and below(3) gives null.
    const auto it = last_.lower_bound(node);
    return it == last_.begin() ? nullptr : std::prev(it)->second;
  }
  SylTask *last(int32_t node) const {
    const auto it = last_.find(node);
    return it == last_.end() ? nullptr : it->second;
  }
  // A null entry erases the node. Without that, below() could hand out an entry that has gone back
  // to the pool.
  void set_last(int32_t node, SylTask *e) {
    if (e != nullptr) last_[node] = e;
    else last_.erase(node);
  }

 private:
  std::map<int32_t, SylTask *> last_;
};

// The link that leads to the node's first entry (or to where it would be).
SylTask **node_link(SylTaskList *list, const NodeEnds &ends, int32_t node) {
  // Returning the address of the link lets callers insert or unlink by writing through it, with no
  // special case for the head of the chain.
  SylTask *below = ends.below(node);
  return below != nullptr ? &below->next : &list->first;
}

// Inserts an entry: a node's first entry before the first entry of a node not below it, a further
// entry right after the node's previous one.
void insert_entry(SylTaskList *list, NodeEnds &ends, SylTask *entry, SylTask *after) {
  const int32_t node = entry->node_id;
  // The end of the node moves just when the new entry was put behind it; an insertion in the
  // middle leaves the map as it is.
  if (after != nullptr) {
    entry->next = after->next;
    after->next = entry;
    if (ends.last(node) == after) ends.set_last(node, entry);
    return;
  }
  SylTask **at = node_link(list, ends, node);
  entry->next = *at;
  *at = entry;
  // If the node already had entries, the new one went in front of them and the recorded end still
  // holds.
  if (ends.last(node) == nullptr) ends.set_last(node, entry);
}

// Takes a node's entry of a kind out of the chain and returns its record and block to the pool.
void remove_entry(SylTaskList *list, NodeEnds &ends, int32_t node, int32_t kind, SylTask **last) {
  SylTask *previous = nullptr;
  // Walks the links instead of the entries, so unlinking is one write. The walk ends at the first
  // entry of another node, which relies on a node's entries being together.
  for (SylTask **at = node_link(list, ends, node); *at != nullptr && (*at)->node_id == node; at = &(*at)->next) {
    SylTask *e = *at;
    if (e->kind != kind) {
      previous = e;
      continue;
    }
    *at = e->next;
    // The map and the caller's pointer are corrected before the entry is given back. With no
    // earlier entry of the node, previous is null and the node leaves the map.
    if (ends.last(node) == e) ends.set_last(node, previous);
    // The caller inserts its next task behind this pointer, so it must not go on pointing at the
    // removed entry.
    if (*last == e) *last = ends.last(node);
    // The record goes first because its pointer is in the entry. Returning at once also keeps the
    // loop from reading the link of a block already given back.
    give(list->pool, e->record);
    give(list->pool, e);
    return;
  }
}

// The node's entries of a kind.
int32_t entries_of(SylTaskList *list, const NodeEnds &ends, int32_t node, int32_t kind) {
  int32_t count = 0;
  for (const SylTask *e = *node_link(list, ends, node); e != nullptr && e->node_id == node; e = e->next)
    if (e->kind == kind) ++count;
  return count;
}

// For these kinds no record block is taken from the pool and none is handed to the init.
bool shares_request(int32_t kind) {
  return kind == SYL_KIND_PLR || kind == SYL_KIND_GLM || kind == SYL_KIND_GROUPING;
}

// The kind of a queued request taken for the pseudo-node; 0 when it needs nothing (dropped).
int request_kind(KelContext *ctx, void *request, int32_t *kind) {
  *kind = 0;
  switch (request_stamp(request)) {
    case kGroupingRequest: *kind = SYL_KIND_GROUPING; return 0;
    case kGlmRequest: *kind = SYL_KIND_GLM; return 0;
    case kRulesRequest: *kind = SYL_KIND_RULES; return 0;
    case kPlrRequest: *kind = SYL_KIND_PLR; return 0;
    case kPlotRequest: {
      // A plot that needs nothing leaves the kind at 0 with a good return code, the same answer as
      // an unknown stamp, and the caller then frees the request.
      const int rc = syl728(request, ctx);
      if (rc == 0) *kind = SYL_KIND_PLOT;
      return rc == 0 || rc == 1 ? 0 : traced(rc);
    }
    default: return 0;
  }
}

}  // namespace

// Turns the listed rows into a chain of tasks and counts in kept_out the nodes that got at least
// one. Returns 382 when no node was kept because work did not fit, and 1 when the queue turned out
// to hold no work for the pseudo-node.
int syl_task_list_tasks(SylTaskList *p, KelContext *ctx, int32_t *kept_out) {
  int rc = 0;
  SylTaskList *list = checked(p, &rc);
  if (list == nullptr) return rc;
  *kept_out = 0;
  const Log log(list);
  if (log.on) xpslog("enter syl_task_list_tasks");
  KelVariableSet *set = ctx->variable_set;
  SylTaskSetup setup{};
  setup.flags = list->flags;
  setup.class_count = list->class_count;
  setup.list_mode = list->mode;
  setup.pool_group = list->pool;
  setup.input = setup.second_input = setup.response_position = -1;
  // The target is looked up directly, so its absence is an error. The helper below turns the
  // answer 1 for the optional roles into position -1 and success.
  if ((rc = kel653(set, 2, &setup.target_position)) != 0) return traced(rc);
  const auto role = [set](int32_t r, int32_t *out) {
    const int k = kel653(set, r, out);
    if (k == 1) *out = -1;
    return k == 1 ? 0 : k;
  };
  if ((rc = role(4, &setup.freq_position)) != 0 || (rc = role(9, &setup.treatment_position)) != 0) return traced(rc);
  if ((list->flags & SYL_TL_BOOST) && (rc = role(6, &setup.response_position)) != 0) return traced(rc);
  void *queue = (list->flags & SYL_TL_QUEUED) ? task_queue(ctx) : nullptr;
  setup.queue = queue;
  const int32_t n = list->node_count;
  if (n < 1) return DSUP_RAISE(388);
  int32_t *order = nullptr;
  double *keys = nullptr;
  if (take(list->pool, n, order) || take(list->pool, n, keys)) {
    give(list->pool, order);
    return -374;
  }
  // The order starts as the row numbers and the sort rearranges it; the keys are a copy, so
  // listed_sizes stays in row order. Sizes 40, 900 and 300 give the order 0, 2, 1, and the loop
  // below reads it from the end: rows 1, 2, 0.
  for (int32_t i = 0; i < n; ++i) {
    order[i] = i;
    keys[i] = list->listed_sizes[i];
  }
  if (n > 1 && (rc = kel802(n, keys, nullptr, order, nullptr, nullptr, nullptr)) != 0) rc = traced(rc);
  if (log.on) xpslog("begin byte free %10li", static_cast<long>(list->free_bytes));
  NodeEnds ends(list);
  // Once a pass had to hand back split searches for want of their work area (syl262), a task joins
  // the tasks already placed only with that much room left beside them; the first task of a pass
  // has the pool to itself.  0 in every run that has not come to that.
  const int64_t room = ctx->pass_search_room;
  int32_t kept = 0, searches = 0;
  int64_t search_bytes = 0, search_inputs = 0, smallest = -1;
  int32_t retries = 0, retried_slot = -1;
  for (int32_t at = n - 1; rc == 0 && at >= 0; --at) {
    const int32_t slot = order[at];
    if (slot != retried_slot) retries = 0;
    refresh(list);
    // Too little room even to start a node ends the whole pass, not just this node. Smallest is
    // raised to at least 1024 so that a pass which kept nothing is reported as out of room and not
    // as having no work.
    if (list->free_bytes - list->promised - (kept > 0 ? room : 0) - list->node_allowance < list->reserve + kTopMargin) {
      if (smallest < kTopMargin) smallest = kTopMargin;
      break;
    }
    const int32_t node = list->listed_ids[slot];
    setup.node_id = node;
    setup.plant = list->listed_plants[slot];
    setup.slot = slot;
    setup.sample_size = list->sample_sizes[slot];
    // INT32_MIN means not yet counted. The epilogue depends on telling this from 0, which means
    // that there are no inputs to search.
    setup.split_inputs = setup.surrogate_inputs = INT32_MIN;
    setup.shared = nullptr;  // the node's samples' weights and targets: made with its first sample
    setup.kept_nodes = kept;
    setup.request = nullptr;
    setup.record = nullptr;
    setup.rules = nullptr;
    setup.surrogate_begin = nullptr;
    setup.sample_flags = 0;
    setup.table = 0;
    setup.more_work = 1;
    setup.next_kind = SYL_KIND_NONE;
    int32_t kind = SYL_KIND_NONE;
    SylNodeTasks *record = nullptr;
    KelNode *capsule = nullptr;
    int32_t wants = 0, actives = 0;  // the node's counts when its kind was handed out
    if (node == SYL_NO_NODE) {
      setup.node = nullptr;
      setup.tasks = nullptr;
      // Takes requests off the queue until one needs work. Those with kind 0 are freed on the way;
      // the chosen one is held in setup until the epilogue puts it back.
      while (kind == SYL_KIND_NONE) {
        void *request = nullptr;
        const int r = syl746(queue, &request);
        if (r == 1 || request == nullptr) {
          // The queue holds no request for the pseudo-node after all: no work.
          give(list->pool, keys);
          give(list->pool, order);
          return 1;
        }
        if (r != 0) {
          rc = traced(r);
          break;
        }
        int32_t k = 0;
        if ((rc = request_kind(ctx, request, &k)) != 0) break;
        if (k == 0) {
          dsup_free(request);
          continue;
        }
        kind = k;
        setup.request = request;
      }
      if (rc != 0) break;
    } else {
      if ((rc = node_capsule(ctx, node, setup.plant, &capsule, nullptr)) != 0) break;
      if ((rc = task_record(capsule, &record)) != 0) break;
      if (record == nullptr) continue;
      int32_t active = 0, needs = 0;
      if ((rc = syl312(record, &active, &kind, &needs)) > 1 || rc < 0) {
        rc = traced(rc);
        break;
      }
      // syl312 may answer 1 as a good result, but the outer loop runs just while rc is 0, so a
      // left-over 1 would end the pass after this node.
      rc = 0;
      setup.node = capsule;
      setup.tasks = record;
      wants = record->want_count;
      actives = record->active_count;
    }
    int32_t placed = 0;
    SylTask *last = nullptr;
    // One turn places one task. The init names the following kind in next_kind, so a node can
    // receive several tasks until none is named or one does not fit.
    while (kind != SYL_KIND_NONE) {
      setup.kind = kind;
      // The bytes the task will still take later in the pass (its work area) add to what the
      // tasks placed before it promised.
      if (setup.more_work || setup.table) {
        // Sizes are worked out on the node's first turn and again on each turn of a table search,
        // where they may differ by input. Other turns reuse the sizes they have. Sizing may also
        // set the kind to none, which ends the node.
        if ((rc = syl_task_any_bytes(ctx, &setup, list)) != 0) {
          rc = traced(rc);
          break;
        }
        setup.more_work = 0;
        if (setup.kind == SYL_KIND_NONE) break;
      }
      kind = setup.kind;
      // Kept in a local until the task is accepted, so a task that does not fit leaves the list's
      // promise unchanged.
      const int64_t promised = list->promised + setup.total_bytes;
      const int64_t beside = kept > 0 || placed > 0 ? room : 0;
      // With a record of 10000, promises of 30000 and nothing beside, the need is 40000. Given
      // 50000 free and a reserve of 8000, the limit is 42000 and this first test passes. A
      // negative sum does not fit.
      const int64_t need = setup.record_bytes + promised + beside;
      refresh(list);
      bool fits = need >= 0 && need <= list->free_bytes && need <= list->free_bytes - list->reserve;
      bool granted = false;
      void *block = nullptr;
      if (fits && !shares_request(kind)) {
        const bool sample = kind == SYL_KIND_SPLIT_SEARCH && !setup.table;
        block = take_record(list->pool, setup.record_bytes, sample ? setup.real_bytes : 0,
                            syl_tfam_init_clears_record(&setup));
        granted = block != nullptr;
        refresh(list);
        // Tests again with the block really taken. In the example above 10264 bytes are counted,
        // leaving 39736, while the reserve, the promises, 4096 and 64 call for 42160, so the block
        // goes back and the task does not fit.
        if (block == nullptr ||
            list->free_bytes < list->reserve + promised + beside + kGrantedMargin + kAllowance * (int64_t{kept} + 1)) {
          give(list->pool, block);
          refresh(list);
          fits = false;
        }
      }
      if (!fits) {
        // Keeps the least need that was turned down, with the margin added if the second test was
        // what failed. The break leaves just this node; smaller nodes later in the order may still
        // fit.
        const int64_t counted = granted ? need + kGrantedMargin : need;
        if (smallest < 0 || counted < smallest) smallest = counted;
        break;
      }
      list->promised = promised;
      if (kind == SYL_KIND_SPLIT_SEARCH) {
        ++searches;
        search_bytes += setup.record_bytes + setup.extra_bytes;
      }
      // These kinds, and a split search under the regression flag, go on just when the node has a
      // record and syl320 answers 0. The block is not yet in an entry here, so both error paths
      // give it back themselves.
      if (kind == SYL_KIND_TREAT_STATS_1 || kind == SYL_KIND_TREAT_REGRESSION || kind == SYL_KIND_TREAT_STATS_2 ||
          kind == SYL_KIND_REGRESSION_STATS || (kind == SYL_KIND_SPLIT_SEARCH && (list->flags & SYL_TL_REGRESSION))) {
        int32_t variable = 0;
        const int r = record != nullptr ? syl320(record, set, &variable) : 1;
        if (r == 1) {
          give(list->pool, block);
          rc = DSUP_RAISE(387);
          break;
        }
        if (r != 0) {
          give(list->pool, block);
          rc = traced(r);
          break;
        }
        setup.sample_flags |= 0x10;
      }
      if (!shares_request(kind)) setup.record = block;
      // The init may change the kind, the record and the next kind in setup; the steps below read
      // those results and not what was passed in.
      if ((rc = syl_task_any_init(ctx, &setup, list)) != 0) {
        rc = traced(rc);
        break;
      }
      if (setup.kind == SYL_KIND_NONE) break;
      if (kind == SYL_KIND_SPLIT_SEARCH && setup.table && setup.record == nullptr) {
        int32_t state = 0, input = 0;
        if ((rc = syl314(record, SYL_KIND_SPLIT_SEARCH, &state)) != 0) break;
        // The table of this input was not set up. While the search is still active, the input that
        // syl316 names is marked through syl329 and the loop can go on to the next; when it names
        // none, the search is finished.
        if (state == SYL_ACTIVE) {
          const int r = syl316(record, SYL_KIND_SPLIT_SEARCH, set, &input);
          if (r == 1) {
            if ((rc = syl308(record, SYL_KIND_SPLIT_SEARCH)) != 0) rc = traced(rc);
            break;
          }
          if (r != 0 || (rc = syl329(record, SYL_KIND_SPLIT_SEARCH, input)) != 0) {
            rc = traced(r != 0 ? r : rc);
            break;
          }
        }
      } else if (kind == SYL_KIND_SURROGATE_SEARCH && setup.table && setup.record == nullptr) {
        // The input's table could not be set up: it is marked searched and the next one is sized.
      } else {
        SylTask *entry = nullptr;
        if (take(list->pool, 1, entry)) {
          rc = -374;
          break;
        }
        entry->record = setup.record;
        entry->node = capsule;
        entry->node_id = node;
        entry->plant = setup.plant;
        entry->kind = kind;
        // syl_task_list_leaves_using reads this flag to work out the node's sampling mode and
        // whether it needs a sampling policy.
        if (setup.sample_flags & 0x1) entry->flags |= SYL_TASK_SAMPLED;
        if (setup.table) entry->flags |= SYL_TASK_TABLE;
        // Placing each task behind the previous one keeps a node's tasks in the order they were
        // made, while its first task finds its place by node id.
        insert_entry(list, ends, entry, last);
        last = entry;
        ++placed;
      }
      kind = static_cast<int32_t>(setup.next_kind);
      setup.next_kind = SYL_KIND_NONE;
      // The record now belongs to its entry, so the next turn must start without one.
      setup.record = nullptr;
    }
    if (rc != 0) break;
    // The node's epilogue.
    if (setup.request != nullptr) {
      // The request goes back to the queue whether or not a task was placed for it. The node
      // counts as kept just in the first case.
      if ((rc = syl748(queue, setup.request)) != 0) rc = traced(rc);
      setup.request = nullptr;
      if (rc != 0) break;
      if (placed > 0) ++kept;
      continue;
    }
    if (record == nullptr) {
      if (placed > 0) ++kept;
      continue;
    }
    if (setup.split_inputs == 0) {
      if (log.on) xpslog("No vars to search. Skipping task %i", SYL_KIND_SPLIT_SEARCH);
      if ((rc = syl308(record, SYL_KIND_SPLIT_SEARCH)) != 0) {
        rc = traced(rc);
        break;
      }
    } else if (setup.split_inputs > 0) {
      search_inputs += setup.split_inputs;
    }
    // With no surrogate inputs the begin task has no purpose: it is finished in the node's record,
    // the search after it as well if active, and an entry already placed for it leaves the chain
    // and the count.
    if (setup.surrogate_inputs == 0) {
      int32_t state = 0;
      if ((rc = syl314(record, SYL_KIND_SURROGATE_SEARCH, &state)) != 0) break;
      if (log.on) xpslog("removing task SURROGATE_BEGIN. _SEARCH= %s", syl_task_state_name(state));
      if ((rc = syl308(record, SYL_KIND_SURROGATE_BEGIN)) != 0) break;
      if (state == SYL_ACTIVE && (rc = syl308(record, SYL_KIND_SURROGATE_SEARCH)) != 0) break;
      const int32_t before = placed;
      placed -= entries_of(list, ends, node, SYL_KIND_SURROGATE_BEGIN);
      if (placed != before) remove_entry(list, ends, node, SYL_KIND_SURROGATE_BEGIN, &last);
    }
    // A kind whose init found nothing to do finished itself without a task (a node regression
    // without a model or without a regressor, for one): the node moved on all the same.
    const bool moved = record->want_count != wants || record->active_count != actives;
    if (placed == 0 && (setup.split_inputs == 0 || setup.surrogate_inputs == 0 || moved)) {
      const int r = syl_task_without_data(ctx, node, setup.plant);
      // The node's kinds moved on: take it again (a node has at most as many rounds as kinds).
      if (r == 0 && retries < SYL_KIND_SLOTS) {
        // Raising the index cancels the step of the loop, so the same row comes up again: from 3
        // to 4 and back to 3. Remembering the row keeps its retry count, which is reset when
        // another row comes up.
        ++retries;
        retried_slot = slot;
        ++at;
        continue;
      }
      if (r != 0 && r != 1) {
        rc = traced(r);
        break;
      }
    }
    if (log.on) xpslog("Added %i tasks for node %i", placed, node);
    if (placed > 0) ++kept;
  }
  if (rc == 0) {
    if (log.on) {
      xpslog("Keeping %i nodes", kept);
      if (search_inputs > 0) {
        xpslog("end   byte free %10li ", static_cast<long>(list->free_bytes));
        xpslog("SEARCHES=%5i bytes per=%12li total=%12li min=%8li", searches,
               static_cast<long>(searches > 0 ? search_bytes / searches : 0), static_cast<long>(search_bytes),
               static_cast<long>(smallest));
      }
    }
  }
  // The listing arrays go back to the pool on success and on errors that left the loop alike, so a
  // further round can list afresh and the arrays made for the kept nodes have the room.
  give(list->pool, list->node_frequencies);
  give(list->pool, list->sample_sizes);
  give(list->pool, list->validation_sizes);
  give(list->pool, list->listed_sizes);
  give(list->pool, list->listed_ids);
  give(list->pool, list->listed_plants);
  give(list->pool, keys);
  give(list->pool, order);
  list->listing_size = 0;
  list->node_count = 0;
  if (rc != 0) {
    if (log.on) xpslog("syl_task_list_tasks rc=%i", rc);
    return rc;
  }
  *kept_out = kept;
  if (log.on) xpslog("exit  syl_task_list_tasks");
  // Smallest stays at -1 when nothing was turned down. Then keeping no node is not an error, and
  // syl269 decides from the tree's growth whether to list again.
  return kept == 0 && smallest >= 1 ? 382 : 0;
}

// Turns the chain into arrays with one row for each kept node, plus a sorted list of the distinct
// plants. It relies on the entries of a node being next to each other.
int syl_task_list_leaves_using(SylTaskList *p, KelContext *ctx, int32_t kept) {
  int rc = 0;
  SylTaskList *list = checked(p, &rc);
  if (list == nullptr) return rc;
  const Log log(list);
  if (log.on) xpslog("enter syl_task_list_leaves_using n_nodes=%i", kept);
  list->listing_size = list->node_count = kept;
  if (kept < 1) return DSUP_RAISE(388);
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  // The array of node values exists just for these two model kinds, and each later use is guarded
  // by the same test.
  const bool per_node = g->model_kind == KEL_KIND_BAGGING || g->model_kind == KEL_KIND_FOREST;
  if (take(list->pool, kept, list->node_ids) || take(list->pool, kept, list->node_plants) ||
      (per_node && take(list->pool, kept, list->node_values)) || take(list->pool, kept, list->plants) ||
      take(list->pool, kept, list->sampling_modes) || take(list->pool, kept, list->node_first))
    return -374;
  for (int32_t i = 0; i < kept; ++i) {
    list->node_plants[i] = list->plants[i] = SYL_NO_PLANT;
    list->node_first[i] = nullptr;
    if (per_node) list->node_values[i] = 0;
  }
  list->plant_count = 0;
  int32_t j = -1;
  for (SylTask *e = list->first; e != nullptr; e = e->next) {
    if (j < 0 || e->node_id != list->node_ids[j]) {
      // More nodes in the chain than were counted as kept would run past the arrays, so that is
      // raised as an error before the first write.
      if (++j >= kept) return DSUP_RAISE(388);
      list->node_ids[j] = e->node_id;
      list->node_plants[j] = e->plant;
      list->node_first[j] = e;
      // Mode 1 means that the node's tasks seen so far are sampled and 4 that they are not. A
      // later entry that disagrees makes it 2, which matches neither and so stays.
      list->sampling_modes[j] = (e->flags & SYL_TASK_SAMPLED) ? 1 : 4;
      int32_t plant = SYL_NO_NODE;
      KelNgen *s = nullptr;
      if (e->node != nullptr) {
        if ((rc = kel160(e->node, &s)) != 0) return traced(rc);
        plant = s->plant;
      }
      int32_t k = 0;
      while (k < list->plant_count && list->plants[k] < plant) ++k;
      // Inserts a plant not yet listed so that the list stays sorted and without duplicates. With
      // 0 and 4 listed, plant 2 stops at k = 1, moves the 4 up and gives 0, 2, 4. A node adds at
      // most one plant, so the array is long enough.
      if (k == list->plant_count || list->plants[k] != plant) {
        std::memmove(list->plants + k + 1, list->plants + k, sizeof(int32_t) * static_cast<size_t>(list->plant_count - k));
        list->plants[k] = plant;
        ++list->plant_count;
      }
      if ((e->flags & SYL_TASK_SAMPLED) && e->node != nullptr) {
        int64_t bytes = 0;
        void *policy = nullptr;
        rc = syl202(&bytes);
        // Each step runs only if the one before it succeeded. Once kel170 has accepted the policy
        // the node holds it; on a failure before that it is given back here.
        if (rc == 0) {
          policy = syl_rday_take(list->pool, bytes);
          if (policy == nullptr) rc = -374;
        }
        if (rc == 0) rc = syl204(policy, bytes, ctx, e->node);
        if (rc == 0) rc = kel170(e->node, kSamplingPolicy, policy, -1, nullptr);
        if (rc != 0) {
          give(list->pool, policy);
          xpslog("syltask SMPL fail: node %i, task %i", e->node_id, e->kind);
          return traced(rc);
        }
      }
    } else if (((e->flags & SYL_TASK_SAMPLED) ? 1 : 4) != list->sampling_modes[j]) {
      list->sampling_modes[j] = 2;
    }
    // Statistics tasks put the parent's id in the node's value. A node whose parent id is not
    // positive keeps the 0 set at the start.
    if (per_node && (e->kind == SYL_KIND_NODE_STATS || e->kind == SYL_KIND_GATM_STATS) && e->node != nullptr) {
      KelNgen *s = nullptr;
      if ((rc = kel160(e->node, &s)) != 0) return traced(rc);
      if (s->parent_id > 0) list->node_values[j] = s->parent_id;
    }
  }
  list->node_count = j + 1;
  if (log.on) {
    xpslog("Using %i leaves:", list->node_count);
    for (int32_t i = 0; i < list->node_count; i += 10) {
      char line[160] = {};
      int at = 0;
      for (int32_t k = i; k < list->node_count && k < i + 10; ++k)
        at += std::snprintf(line + at, sizeof line - static_cast<size_t>(at), " %4i", list->node_ids[k]);
      xpslog("%s", line);
    }
    xpslog("exit  syl_task_list_leaves_using");
  }
  return 0;
}

// Runs the listing of one pass. Returns 0 with tasks placed and the pool bytes they took, 1 when
// there is nothing to do, and otherwise an error or 382 when the work did not fit.
int syl269(SylTaskList *p, KelContext *ctx, int32_t, int32_t, const int32_t *, int64_t *bytes) {
  int rc = 0;
  SylTaskList *list = checked(p, &rc);
  if (list == nullptr) return rc;
  if (bytes != nullptr) *bytes = 0;
  refresh(list);
  list->free_at_start = list->free_bytes;
  // The reserve below is the free space beyond the task budget, so the pool must have more free
  // than the budget or there would be none.
  if (list->free_bytes <= list->task_budget) return DSUP_RAISE(379);
  list->promised = 0;
  list->node_allowance = kAllowance;
  // Tasks may use the pool until this much is left. With 10 MiB free and a budget of 4 MiB the
  // reserve is 6 MiB plus 4096 bytes, so the tasks get 4096 bytes less than the budget.
  list->reserve = list->free_bytes - list->task_budget + (list->task_budget > kMiB ? kReserveStep : 0);
  list->flags |= SYL_TL_LISTING;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  if (g->criterion == kCriterionRegression) list->flags |= SYL_TL_REGRESSION;
  if (g->model_kind == KEL_KIND_BOOST || g->model_kind == KEL_KIND_GATM) list->flags |= SYL_TL_BOOST;
  if (g->flag_word1 & kTableSearch) list->flags |= SYL_TL_TABLES;
  int queued = 0;
  // Asking about the queue also drops requests at its head that need nothing, so it is done before
  // deciding that there is no work.
  if (void *queue = task_queue(ctx); queue != nullptr && (rc = queued_work(ctx, queue, &queued)) != 0) return rc;
  if (!queued && g->task_stack_count <= 0) return 1;
  int32_t remembered = model_nodes(g);
  // A round can keep no node and still grow the tree, because work without data is done on the
  // spot. Then the new nodes are listed in another round; if the largest id did not change, a
  // further round would find the same and the loop ends.
  for (;;) {
    rc = syl_task_list_leaves(list, ctx, queued);
    if (rc == 1) return 1;
    if (rc != 0) return traced(rc);
    int32_t kept = 0;
    if ((rc = syl_task_list_tasks(list, ctx, &kept)) != 0) return traced(rc);
    if (kept > 0) {
      if ((rc = syl_task_list_leaves_using(list, ctx, kept)) != 0) return traced(rc);
      refresh(list);
      // The difference from the start covers the records, the entries and the arrays of the kept
      // nodes, since the listing's own arrays have been given back by now.
      if (bytes != nullptr) *bytes = list->free_at_start - list->free_bytes;
      list->flags &= ~SYL_TL_LISTING;
      return 0;
    }
    if (model_nodes(g) == remembered) return 1;
    remembered = model_nodes(g);
  }
}
