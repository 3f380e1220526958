// The hand-over to the tasks: the rows of a block held back for the tasks of their nodes, put in
// order by node and handed to each node's tasks in their order, node after node or on several
// threads when the nodes' tasks can take them apart; and a block put in order by node on the
// routing threads handed on the same way.
#define DSUP_MODULE "sylrday"
#include "syl/engine/sylpfast_int.h"

#include "kel/data/kelcpu.h"

#include <immintrin.h>

namespace syl_pfast {

// Room for `most` held rows (none when most is 0), with their weights and, when frequency_column
// is 0 or more, their frequencies; false when it cannot be had.
bool hold_room(Held &h, int64_t most, bool weighted, int32_t frequency_column) {
  if (most <= 0) return true;
  const bool frequencies = weighted && frequency_column >= 0;
  const int64_t each = 16 + (weighted ? 16 : 0) + (frequencies ? 16 : 0);
  h.block = dsup_alloc_unzeroed(each * most);
  if (h.block == nullptr) return false;
  auto *d = static_cast<double *>(h.block);
  if (weighted) {
    h.weights = d;
    h.order_weights = d + most;
    d += 2 * most;
  }
  if (frequencies) {
    h.frequencies = d;
    h.order_frequencies = d + most;
    h.frequency_column = frequency_column;
    d += 2 * most;
  }
  auto *i = reinterpret_cast<int32_t *>(d);
  h.rows = i;
  h.nodes = i + most;
  h.order = i + 2 * most;
  h.reached = i + 3 * most;
  h.most = static_cast<int32_t>(most);
  return true;
}

// Whether sampled node n's policy admits a row (*admit), as the general reading asks it: the
// policy looked up at the node's first row of the pass and kept in the table, the stratum read in
// the row, or in *apart when the policy reads apart_column and apart is not null (the row's value
// there kept apart from the row).  When the lookup fails or finds none, each row asks as the
// general reading asks, with the row.
int sample_admits(const Table &t, Node &n, const double *row, const double *apart, int32_t apart_column, bool *admit) {
  if (n.policy_known == 0) {
    void *policy = nullptr;
    const int found = syl_tfam_sample_policy(t.list, n.first, &policy, &n.policy_column);
    n.policy_known = found == 0 && policy != nullptr ? 1 : -1;
    n.policy = policy;
    n.quick = n.policy_known > 0 && syl_smpl_quick(policy, &n.codes);
  }
  if (n.policy_known < 0) return syl_tfam_sample_admits(t.list, n.first, row, admit);
  const int32_t c = n.policy_column;
  const double stratum = c < 0 ? 0.0 : c == apart_column && apart != nullptr ? *apart : row[c];
  if (n.quick) {
    *admit = syl_smpl_quick_code(n.codes, stratum) == SYL_SMPL_SEARCH;
    return 0;
  }
  return syl_tfam_sample_admits_stratum(n.policy, stratum, admit);
}

// The held rows of node `n` handed to its tasks, a few at a time, in their order.  With deferred
// decisions, a sampled node's policy first decides on each row, in that order (it counts the rows
// it sees: the same decisions as when each row is asked about as it is read).  With frequencies,
// each row carries the one its tree gave it while the node's tasks read it, and its own again
// afterwards; or, with `frequencies` (room for one value of each row of the block; else the
// table's, for a node whose tasks can take them apart), the tasks read them there and the rows are
// left alone.
int feed_node(const Table &t, const Held &h, int32_t id, int64_t first_observation, int32_t values, double *block,
              double *frequencies) {
  const Node &n = t.nodes[id];
  // Test hook: the feed of nodes from this identifier on fails, naming the node.
  if (syl_pass_failing_nodes >= 1 && id >= syl_pass_failing_nodes) return dsup_named(DSUP_RAISE(387), "NODE=%d", id);
  int rc = 0;
  const int32_t start = n.place - n.held;
  if (t.defer_admits && n.sampled) {
    // Deferred only for a single tree: no weights or frequencies go with the rows.  The policy
    // decides on a few hundred rows at a time; the rows it admits (few of a large node's) are
    // gathered a few thousand at a time and go on to the tasks a few hundred at a time, each task
    // taking them in their order.
    int32_t admitted[kAdmittedAtOnce];
    int32_t m = 0;
    for (int32_t from = start; rc == 0 && from < n.place; from += kRowsAtOnce) {
      const int32_t size = std::min(kRowsAtOnce, n.place - from);
      int32_t kept = 0;
      rc = syl_tfam_sample_admit_rows(t.list, n.first, block, values, h.order + from, size, admitted + m, &kept,
                                      t.columns);
      if (rc != 0) return rc;
      syl_pass_deferred_admits.fetch_add(size, std::memory_order_relaxed);
      m += kept;
      if (m > 0 && (m > kAdmittedAtOnce - kRowsAtOnce || from + size >= n.place)) {
        // A few hundred at a time, so that the rows' lines stay in cache from one sample (one
        // input) to the next.
        const int32_t handed = std::max(syl_pass_handed_rows, 1);
        for (int32_t b = 0; rc == 0 && b < m; b += handed)
          rc = syl_task_input_rows(t.ctx, n.first, 1.0, nullptr, first_observation, values, block, admitted + b,
                                   std::min(handed, m - b), t.columns);
        m = 0;
      }
    }
    return rc;
  }
  for (int32_t from = start; rc == 0 && from < n.place; from += kRowsAtOnce) {
    const int32_t size = std::min(kRowsAtOnce, n.place - from);
    const int32_t *picked = h.order + from;
    double own[kRowsAtOnce];
    const int32_t f = h.frequency_column;
    double *room = frequencies != nullptr ? frequencies : n.apart ? t.frequencies : nullptr;
    const bool apart = f >= 0 && room != nullptr;
    SylBlockColumns kept;
    if (apart) {
      if (!h.placed)
        for (int32_t i = 0; i < size; ++i) room[h.order[from + i]] = h.order_frequencies[from + i];
      if (t.columns != nullptr) kept = *t.columns;
      kept.frequency_column = f;
      kept.frequencies = room;
    } else if (f >= 0) {
      for (int32_t i = 0; i < size; ++i) {
        double &cell = block[int64_t{h.order[from + i]} * values + f];
        own[i] = cell;
        cell = h.order_frequencies[from + i];
      }
    }
    rc = syl_task_input_rows(t.ctx, n.first, 1.0, h.weights != nullptr ? h.order_weights + from : nullptr,
                             first_observation, values, block, picked, size, apart ? &kept : t.columns);
    if (f >= 0 && !apart)
      for (int32_t i = 0; i < size; ++i) block[int64_t{h.order[from + i]} * values + f] = own[i];
  }
  return rc;
}

namespace {

// The nodes of a flush fed on several threads: each node's tasks take the node's rows in their
// order on one thread, so that every sum is the one of one thread; a large node whose one task is
// its node statistics of a boosting iteration goes as two items, its target's statistics and its
// boosting sums, which share nothing and each take the rows in their order.  What an item raises is
// kept (dsup_worker_keep_in) and made again on the step's thread, node after node in the order one
// thread feeds them, up to the first node that failed, whose code is the flush's.
struct ApartItem {
  int32_t place;  // in h.reached
  // 0: the node's tasks; 1 and 2: the parts of its node statistics; 3: a split node's decisions
  // and its first sample; 4: a group of its other samples
  int32_t part;
  int code;
  int32_t stop;   // a part's: the place in h.order of the first row it did not add
  DsupWorkerEvents events;
  // Parts 3 and 4: the split node (in Apart::splits); part 4: its samples [from, to) (in
  // SplitNode::entries) and, when one failed, the chunk and the sample (else INT32_MAX).
  int32_t split = -1, from = 0, to = 0;
  int32_t failed_chunk = INT32_MAX, failed_entry = INT32_MAX;
};

// A large sampled node whose policy decides on its held rows as they are handed on and whose
// tasks are all node samples that keep the rows in arrays of their own (an input each, the
// node's weights and targets written once, by the first sample to store a row): its rows go in
// two rounds.  First its policy decides on all of them, in their order, and the rows admitted
// are cut into the chunks feed_node hands on; its first sample then takes every chunk, writing
// the weights and targets.  Then the other samples, in groups on several threads, each take the
// chunks in their order, finding the weights and targets written.  Each sample stores the rows it
// stores one thread feeding the node; what fails first is what one thread meets first: chunk
// after chunk, sample after sample in each, the decisions before the chunk they were making.
struct SplitNode {
  int32_t place;                   // in h.reached
  std::vector<SylTask *> entries;  // the node's samples, in their order
  std::vector<int32_t> ends;       // the chunks' ends among the node's admitted rows
  int32_t chunks = 0;              // chunks decided whole
  int decided = 0;                 // the code the decisions stopped with, after `chunks` chunks
  int32_t first_failed = INT32_MAX;  // the chunk the first sample failed at
  int first_code = 0;
  ApartItem *first_item = nullptr;  // its part 3
};

struct Apart {
  const Table *t;
  const Held *h;
  int64_t first_observation;
  int32_t values;
  double *block;
  ApartItem *items;  // the node with the most rows first
  int32_t count;
  std::atomic<int32_t> next{0};
  SplitNode *splits = nullptr;
  int32_t *admitted = nullptr;  // by place in h.order: a split node's admitted rows from its first place
};

struct ApartShare {
  Apart *a;
  VekPool *pool;
};

// The node statistics task of node n when its rows can go in two parts, else null.
SylNodeStatsTask *parted_stats(const Table &t, const Held &h, const Node &n, int32_t id, int32_t values) {
  const SylTask *e = n.first;
  if (e == nullptr || e->kind != SYL_KIND_NODE_STATS || e->record == nullptr ||
      (e->next != nullptr && e->next->node_id == e->node_id))
    return nullptr;
  if (h.weights != nullptr || h.frequency_column >= 0 || (t.defer_admits && n.sampled) ||
      n.held < syl_pass_apart_rows || (syl_pass_failing_nodes >= 1 && id >= syl_pass_failing_nodes))
    return nullptr;
  auto *stats = static_cast<SylNodeStatsTask *>(e->record);
  return syl_tn_rows_in_parts(stats, values) ? stats : nullptr;
}

// One part of node id's statistics, its rows a few at a time in their order, as feed_node hands
// them to the node's task; *stop: where the part stopped (a batch with a missing target is left
// to the task's row-by-row steps).
int feed_part(const Table &t, const Held &h, int32_t id, int32_t part, int32_t values, const double *block,
              int32_t *stop) {
  const Node &n = t.nodes[id];
  auto *stats = static_cast<SylNodeStatsTask *>(n.first->record);
  const double *targets = syl_block_column(t.columns, stats->target_column);
  for (int32_t from = n.place - n.held; from < n.place; from += kRowsAtOnce) {
    const int32_t size = std::min(kRowsAtOnce, n.place - from);
    int32_t added = 0;
    const int rc = syl_tn_accum_rows_part(stats, part, values, block, h.order + from, size, &added, targets);
    *stop = from + added;
    if (rc != 0 || added < size) return rc;
  }
  *stop = n.place;
  return 0;
}

// Whether node n's rows go as a split node (see SplitNode); its samples into *entries.
bool split_samples(const Table &t, const Held &h, const Node &n, int32_t id, std::vector<SylTask *> *entries) {
  if (!t.defer_admits || !n.sampled || h.weights != nullptr || h.frequency_column >= 0 ||
      n.held < syl_pass_apart_rows || (syl_pass_failing_nodes >= 1 && id >= syl_pass_failing_nodes) ||
      n.first == nullptr)
    return false;
  entries->clear();
  for (SylTask *e = n.first; e != nullptr && e->node_id == n.first->node_id; e = e->next) {
    if (!syl_tfam_sample_keeps_rows(e)) return false;
    entries->push_back(e);
  }
  return entries->size() >= 3;
}

// Chunk c of split node s's admitted rows handed to its sample `entry`.
int feed_chunk(const Apart &a, const SplitNode &s, int32_t c, SylTask *entry) {
  const Node &n = a.t->nodes[a.h->reached[s.place]];
  const int32_t from = c == 0 ? 0 : s.ends[c - 1];
  return syl_tfam_sample_accum_rows(entry, 1.0, nullptr, a.first_observation, a.values, a.block,
                                    a.admitted + (n.place - n.held) + from, s.ends[c] - from, a.t->columns);
}

// Split node s's first round: its policy's decisions on its held rows, a few hundred at a time
// and cut into chunks where feed_node hands them on, then its first sample fed every chunk.
void decide_and_store_first(const Apart &a, SplitNode &s) {
  const Table &t = *a.t;
  const Held &h = *a.h;
  const Node &n = t.nodes[h.reached[s.place]];
  const int32_t start = n.place - n.held;
  int32_t *admitted = a.admitted + start;
  int32_t m = 0, last = 0;
  for (int32_t from = start; from < n.place; from += kRowsAtOnce) {
    const int32_t size = std::min(kRowsAtOnce, n.place - from);
    int32_t kept = 0;
    const int rc = syl_tfam_sample_admit_rows(t.list, n.first, a.block, a.values, h.order + from, size, admitted + m,
                                              &kept, t.columns);
    if (rc != 0) {
      s.decided = rc;
      break;
    }
    syl_pass_deferred_admits.fetch_add(size, std::memory_order_relaxed);
    m += kept;
    if (m > last && (m - last > kAdmittedAtOnce - kRowsAtOnce || from + size >= n.place)) {
      // Cut as feed_node hands them on.
      const int32_t handed = std::max(syl_pass_handed_rows, 1);
      for (int32_t end = last + handed; end < m; end += handed) s.ends.push_back(end);
      s.ends.push_back(m);
      last = m;
    }
  }
  s.chunks = static_cast<int32_t>(s.ends.size());
  for (int32_t c = 0; c < s.chunks; ++c) {
    const int rc = feed_chunk(a, s, c, s.entries[0]);
    if (rc != 0) {
      s.first_failed = c;
      s.first_code = rc;
      return;
    }
  }
}

// Split node s's samples [from, to) fed the chunks the first one stored, chunk after chunk, up to
// the first that fails.
int feed_group(const Apart &a, const SplitNode &s, ApartItem &it) {
  const int32_t chunks = std::min(s.chunks, s.first_failed);
  const Node &n = a.t->nodes[a.h->reached[s.place]];
  for (int32_t c = 0; c < chunks; ++c) {
    // The group's samples together, as feed_chunk hands each of them the chunk in turn.
    const int32_t from = c == 0 ? 0 : s.ends[c - 1];
    int32_t failed = 0;
    const int rc = syl_tfam_samples_accum_rows(s.entries.data() + it.from, it.to - it.from, 1.0, nullptr,
                                               a.first_observation, a.values, a.block,
                                               a.admitted + (n.place - n.held) + from, s.ends[c] - from, a.t->columns,
                                               &failed);
    if (rc != 0) {
      it.failed_chunk = c;
      it.failed_entry = it.from + failed;
      return rc;
    }
  }
  return 0;
}

void feed_apart_share(void *item) {
  const auto *w = static_cast<const ApartShare *>(item);
  Apart *a = w->a;
  dsup_worker_begin(w->pool);
  for (;;) {
    const int32_t k = a->next.fetch_add(1);
    if (k >= a->count) break;
    ApartItem &it = a->items[k];
    const int32_t id = a->h->reached[it.place];
    dsup_worker_keep_in(&it.events);
    if (it.part == 3) decide_and_store_first(*a, a->splits[it.split]);
    else if (it.part == 4) it.code = feed_group(*a, a->splits[it.split], it);
    else
    it.code = it.part == 0 ? feed_node(*a->t, *a->h, id, a->first_observation, a->values, a->block)
                           : feed_part(*a->t, *a->h, id, it.part, a->values, a->block, &it.stop);
    dsup_worker_keep_in(nullptr);
    dsup_worker_take_note();
  }
  dsup_worker_end();
}

// The rows of node id from place `stop` on, after its two parts stopped there, handed to its task
// as feed_node hands them: the rest of the few rows the parts stopped in, then a few at a time.
int feed_rest(const Table &t, const Held &h, int32_t id, int32_t stop, int64_t first_observation, int32_t values,
              double *block) {
  const Node &n = t.nodes[id];
  const int32_t start = n.place - n.held;
  int rc = 0;
  for (int32_t from = stop; rc == 0 && from < n.place;) {
    const int32_t end = std::min(n.place, start + ((from - start) / kRowsAtOnce + 1) * kRowsAtOnce);
    rc = syl_task_input_rows(t.ctx, n.first, 1.0, nullptr, first_observation, values, block, h.order + from, end - from,
                             t.columns);
    from = end;
  }
  return rc;
}

}  // namespace

// Workers' pools for `threads` threads, made as they are first wanted: how many there are.
int32_t worker_pools(Table &t, int32_t threads) {
  threads = std::min(threads, kMaxThreads);
  while (t.pool_count < threads) {
    VekPool *pool = xmpoolc(v_global_gcb_anchor->task_handle, VEK_PROC_POOL_FLAGS | VEK_POOL_QUIET);
    if (pool == nullptr) break;
    t.pools[t.pool_count++] = pool;
  }
  return std::min(threads, t.pool_count);
}

// The workers' pools of the threaded feeds given back.
void release_pools(Table &t) {
  for (int32_t i = 0; i < t.pool_count; ++i) xmpoold(t.pools[i]);
  t.pool_count = 0;
}

namespace {

// The held rows of `touched` nodes (h.reached) fed on several threads when that pays and every
// node's tasks can take them apart; *fed false (nothing fed) otherwise.
int feed_apart(Table &t, const Held &h, int32_t touched, int32_t count, int64_t first_observation, int32_t values,
               double *block, bool *fed) {
  *fed = false;
  if (t.threads < 2 || count < syl_pass_apart_rows || h.frequency_column >= 0) return 0;
  for (int32_t i = 0; i < touched; ++i)
    if (!t.nodes[h.reached[i]].apart) return 0;
  std::vector<int32_t> largest_first(static_cast<size_t>(touched));
  for (int32_t i = 0; i < touched; ++i) largest_first[i] = i;
  std::stable_sort(largest_first.begin(), largest_first.end(), [&](int32_t a, int32_t b) {
    return t.nodes[h.reached[a]].held > t.nodes[h.reached[b]].held;
  });
  std::vector<ApartItem> items, later;  // the first round's items, the split nodes' groups
  items.reserve(static_cast<size_t>(2 * touched));
  std::vector<int32_t> first_item(static_cast<size_t>(touched), 0);  // by place in h.reached
  std::vector<SplitNode> splits;
  std::vector<int32_t> split_of(static_cast<size_t>(touched), -1);  // by place in h.reached
  std::vector<SylTask *> entries;
  // Nodes are split only when they are too few to keep the threads busy a node each.
  const bool splitting = touched < t.threads;
  for (const int32_t place : largest_first) {
    const int32_t id = h.reached[place];
    first_item[place] = static_cast<int32_t>(items.size());
    if (splitting && split_samples(t, h, t.nodes[id], id, &entries)) {
      split_of[place] = static_cast<int32_t>(splits.size());
      splits.emplace_back();
      splits.back().place = place;
      splits.back().entries = entries;
      ApartItem it{place, 3, 0, 0, {}};
      it.split = split_of[place];
      items.push_back(it);
      continue;
    }
    const bool parted = parted_stats(t, h, t.nodes[id], id, values) != nullptr;
    for (int32_t part = parted ? 1 : 0; part <= (parted ? 2 : 0); ++part) items.push_back(ApartItem{place, part, 0, 0, {}});
  }
  // Each split node's samples after the first, in groups of a few, as many groups as threads.
  for (size_t k = 0; k < splits.size(); ++k) {
    const auto others = static_cast<int32_t>(splits[k].entries.size()) - 1;
    const int32_t groups = std::min(others, t.threads);
    for (int32_t g = 0; g < groups; ++g) {
      ApartItem it{splits[k].place, 4, 0, 0, {}};
      it.split = static_cast<int32_t>(k);
      it.from = 1 + static_cast<int32_t>(int64_t{others} * g / groups);
      it.to = 1 + static_cast<int32_t>(int64_t{others} * (g + 1) / groups);
      later.push_back(it);
    }
  }
  const auto total = static_cast<int32_t>(items.size());
  const auto groups = static_cast<int32_t>(later.size());
  if (total < 2 && splits.empty()) return 0;
  const int32_t shares = worker_pools(t, std::min(t.threads, std::max(total, groups)));
  if (shares < 2) return 0;
  int32_t *admitted = nullptr;
  if (!splits.empty() && (admitted = static_cast<int32_t *>(dsup_alloc_unzeroed(4 * int64_t{count}))) == nullptr)
    return 0;
  for (SplitNode &s : splits) {
    const Node &n = t.nodes[h.reached[s.place]];
    s.ends.reserve(static_cast<size_t>(n.held / std::max(std::min(kRowsAtOnce, syl_pass_handed_rows), 1) + 2));
    s.first_item = &items[first_item[s.place]];
  }
  ApartShare share[kMaxThreads];
  void *work[kMaxThreads];
  auto run = [&](Apart &a, int32_t items_now) {
    const int32_t now = std::min(shares, items_now);
    for (int32_t i = 0; i < now; ++i) {
      share[i] = ApartShare{&a, t.pools[i]};
      work[i] = &share[i];
    }
    kel_par_run(now, feed_apart_share, work);
  };
  Apart a{&t, &h, first_observation, values, block, items.data(), total, {0}, splits.data(), admitted};
  run(a, total);
  if (groups > 0) {
    Apart second{&t, &h, first_observation, values, block, later.data(), groups, {0}, splits.data(), admitted};
    run(second, groups);
  }
  dsup_free(admitted);
  ++syl_pass_apart_flushes;
  syl_pass_split_sample_nodes += static_cast<int64_t>(splits.size());
  *fed = true;
  for (int32_t place = 0; place < touched; ++place) {
    if (split_of[place] >= 0) {
      // What one thread meets first: the decisions' failure comes after the chunks decided whole,
      // the first sample's before the others' in its chunk.
      const SplitNode &s = splits[static_cast<size_t>(split_of[place])];
      int32_t chunk = INT32_MAX, entry = INT32_MAX;
      int code = 0;
      const DsupWorkerEvents *events = nullptr;
      if (s.decided != 0) chunk = s.chunks, entry = -1, code = s.decided, events = &s.first_item->events;
      if (s.first_code != 0 && s.first_failed < chunk)
        chunk = s.first_failed, entry = 0, code = s.first_code, events = &s.first_item->events;
      for (const ApartItem &g : later)
        if (g.split == split_of[place] && g.code != 0 &&
            (g.failed_chunk < chunk || (g.failed_chunk == chunk && g.failed_entry < entry)))
          chunk = g.failed_chunk, entry = g.failed_entry, code = g.code, events = &g.events;
      if (code != 0) {
        dsup_worker_replay(*events);
        return code;
      }
      dsup_worker_replay(s.first_item->events);
      for (const ApartItem &g : later)
        if (g.split == split_of[place]) dsup_worker_replay(g.events);
      continue;
    }
    ApartItem &it = items[first_item[place]];
    if (it.part == 0) {
      dsup_worker_replay(it.events);
      if (it.code != 0) return it.code;
      continue;
    }
    ApartItem &other = items[first_item[place] + 1];
    ++syl_pass_parted_nodes;
    // One thread adds a batch's target statistics, then its boosting sums, up to the first failure.
    if (it.code != 0 && other.code != 0) {
      ApartItem &first = it.stop <= other.stop ? it : other;
      dsup_worker_replay(first.events);
      return first.code;
    }
    dsup_worker_replay(it.events);
    dsup_worker_replay(other.events);
    if (it.code != 0) return it.code;
    if (other.code != 0) return other.code;
    if (it.stop != other.stop) return DSUP_RAISE(387);
    const int32_t id = h.reached[place];
    if (it.stop < t.nodes[id].place) {
      const int rc = feed_rest(t, h, id, it.stop, first_observation, values, block);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

// The held rows of the `touched` nodes of h.reached, in order by node in h.order, handed to the
// nodes' tasks: on several threads when they can, else node after node.
int feed_arranged(Table &t, const Held &h, int32_t touched, int32_t count, int64_t first_observation, int32_t values,
                  double *block) {
  bool fed = false;
  int rc = feed_apart(t, h, touched, count, first_observation, values, block, &fed);
  for (int32_t i = 0; i < touched; ++i) {
    Node &n = t.nodes[h.reached[i]];
    if (!fed && rc == 0) rc = feed_node(t, h, h.reached[i], first_observation, values, block);
    n.held = 0;
  }
  return rc;
}

}  // namespace

namespace {

__attribute__((target("avx512f,avx512bw,avx512vl"))) int64_t run_wide(const int32_t *ends, const uint8_t *bytes,
                                                                     const uint8_t *ready, int64_t k, int64_t count,
                                                                     uint8_t held_mask, uint8_t held_end,
                                                                     int32_t *rows, int32_t *nodes, int32_t *at,
                                                                     int32_t most) {
  const __m512i one = _mm512_set1_epi32(1), zero = _mm512_setzero_si512();
  const __m512i drops = _mm512_set1_epi32(kEndMarked | kEndDrop);
  const __m512i mask = _mm512_set1_epi32(held_mask), held = _mm512_set1_epi32(held_end);
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  int32_t n = *at;
  for (; k + 16 <= count && n + 16 < most; k += 16) {
    const __m512i e = _mm512_loadu_si512(ends + k);
    const __mmask16 known = _mm512_cmpge_epi32_mask(e, one);
    const __m512i b = _mm512_mask_i32gather_epi32(zero, known, e, bytes, 1);
    const __mmask16 drop = _mm512_mask_cmpeq_epi32_mask(known, _mm512_and_si512(b, drops), drops);
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ready + k));
    const __mmask16 keep = _mm512_mask_cmpeq_epi32_mask(known & _mm_test_epi8_mask(r, r), _mm512_and_si512(b, mask), held);
    if (static_cast<__mmask16>(drop | keep) != 0xFFFF) break;
    const __m512i place = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int32_t>(k)), lanes);
    _mm512_mask_compressstoreu_epi32(rows + n, keep, place);
    _mm512_mask_compressstoreu_epi32(nodes + n, keep, e);
    n += __builtin_popcount(keep);
  }
  *at = n;
  return k;
}

// For each mask of eight lanes, the kept lanes' numbers in order, then zeros: the permutation that
// packs the kept lanes to the front of a 256-bit vector.
struct PackLanes {
  alignas(32) int32_t lanes[256][8];
  constexpr PackLanes() : lanes{} {
    for (int m = 0; m < 256; ++m) {
      int j = 0;
      for (int l = 0; l < 8; ++l)
        if ((m >> l) & 1) lanes[m][j++] = l;
    }
  }
};
constexpr PackLanes kPackLanes;

// run_wide in 256-bit vectors, eight rows at a time: the kept rows packed to the front of the
// vectors and all eight lanes stored at the next place (the places past the kept rows' are
// written again, as the pass's own loop writes a dropped row's place).
__attribute__((target("avx2,popcnt"))) int64_t run_avx2(const int32_t *ends, const uint8_t *bytes,
                                                        const uint8_t *ready, int64_t k, int64_t count,
                                                        uint8_t held_mask, uint8_t held_end, int32_t *rows,
                                                        int32_t *nodes, int32_t *at, int32_t most) {
  const __m256i zero = _mm256_setzero_si256(), low = _mm256_set1_epi32(0xFF);
  const __m256i drops = _mm256_set1_epi32(kEndMarked | kEndDrop);
  const __m256i mask = _mm256_set1_epi32(held_mask), held = _mm256_set1_epi32(held_end);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  int32_t n = *at;
  for (; k + 8 <= count && n + 8 < most; k += 8) {
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ends + k));
    const __m256i known = _mm256_cmpgt_epi32(e, zero);
    const __m256i b =
        _mm256_and_si256(_mm256_mask_i32gather_epi32(zero, reinterpret_cast<const int *>(bytes), e, known, 1), low);
    const __m256i drop = _mm256_and_si256(known, _mm256_cmpeq_epi32(_mm256_and_si256(b, drops), drops));
    const __m256i r = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(ready + k)));
    const __m256i keep = _mm256_andnot_si256(
        _mm256_cmpeq_epi32(r, zero), _mm256_and_si256(known, _mm256_cmpeq_epi32(_mm256_and_si256(b, mask), held)));
    if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(drop, keep))) != 0xFF) break;
    const auto kept = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(keep)));
    const __m256i pack = _mm256_load_si256(reinterpret_cast<const __m256i *>(kPackLanes.lanes[kept]));
    const __m256i place = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(k)), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(rows + n), _mm256_permutevar8x32_epi32(place, pack));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(nodes + n), _mm256_permutevar8x32_epi32(e, pack));
    n += __builtin_popcount(kept);
  }
  *at = n;
  return k;
}

}  // namespace

int64_t held_run(const int32_t *ends, const uint8_t *bytes, const uint8_t *ready, int64_t k, int64_t count,
                 uint8_t held_mask, uint8_t held_end, int32_t *rows, int32_t *nodes, int32_t *at, int32_t most) {
  if (count > INT32_MAX) return k;
  if (kel_cpu_avx512()) return run_wide(ends, bytes, ready, k, count, held_mask, held_end, rows, nodes, at, most);
  if (kel_cpu_avx2()) return run_avx2(ends, bytes, ready, k, count, held_mask, held_end, rows, nodes, at, most);
  return k;
}

// The held rows put in order by node (h.order, the nodes in h.reached in the order their first rows
// came): how many nodes they reached; the rows are let go (h.count 0).
int32_t arrange_held(Table &t, Held &h) {
  const int32_t count = h.count;
  h.count = 0;
  int32_t touched = 0;
  // The rows are counted and placed by node in t.tally (the nodes' own fields lie far apart); each
  // node reached gets its rows' count and the end of its place, as feed_node reads them.  The
  // rows go in two halves taken side by side, each counted and placed in a tally of its own (the
  // first half's rows of a node before the second's), so that a row's count or place does not
  // wait on the row before when both reach one node.
  int32_t *tally = t.tally, *later = t.tally + t.capacity;
  const int32_t half = count / 2;
  const int32_t *nodes = h.nodes, *second = h.nodes + half;
  // The nodes the second half reaches first, in the order of their first rows there (after
  // h.reached's, at most count - half of them).
  int32_t *after = h.reached + half;
  int32_t also = 0;
  for (int32_t i = 0; i < half; ++i) {
    const int32_t a = nodes[i], b = second[i];
    if (tally[a]++ == 0) h.reached[touched++] = a;
    if (later[b]++ == 0) after[also++] = b;
  }
  if (count > 2 * half) {
    const int32_t b = second[half];
    if (later[b]++ == 0) after[also++] = b;
  }
  // The first half reached at most half nodes: a node put in h.reached here goes no further than
  // the place in `after` just read.
  for (int32_t i = 0; i < also; ++i) {
    const int32_t id = after[i];
    if (tally[id] == 0) h.reached[touched++] = id;
  }
  int32_t at = 0;
  for (int32_t i = 0; i < touched; ++i) {
    const int32_t id = h.reached[i];
    const int32_t first = tally[id], rows = first + later[id];
    t.nodes[id].held = rows;
    tally[id] = at;
    later[id] = at + first;
    at += rows;
  }
  const int32_t *held_rows = h.rows, *second_rows = h.rows + half;
  int32_t *order = h.order;
  if (h.weights == nullptr && h.frequencies == nullptr) {
    for (int32_t i = 0; i < half; ++i) {
      order[tally[nodes[i]]++] = held_rows[i];
      order[later[second[i]]++] = second_rows[i];
    }
    if (count > 2 * half) order[later[second[half]]++] = second_rows[half];
  } else {
    auto put = [&](int32_t i, int32_t to) {
      h.order[to] = h.rows[i];
      if (h.weights != nullptr) h.order_weights[to] = h.weights[i];
      if (h.frequencies != nullptr) h.order_frequencies[to] = h.frequencies[i];
    };
    for (int32_t i = 0; i < half; ++i) {
      put(i, tally[nodes[i]]++);
      put(half + i, later[second[i]]++);
    }
    if (count > 2 * half) put(2 * half, later[second[half]]++);
  }
  for (int32_t i = 0; i < touched; ++i) {
    const int32_t id = h.reached[i];
    t.nodes[id].place = later[id];
    tally[id] = 0;
    later[id] = 0;
  }
  return touched;
}

// The held rows handed to each node's tasks together: the rows of a node in their order, so that
// each task sees them as the row-by-row feed gives them (the tasks of different nodes share
// nothing).  A node's rows go a few at a time; the nodes on several threads when they can.
int feed_held(Table &t, Held &h, int64_t first_observation, int32_t values, double *block) {
  const int32_t count = h.count;
  const int32_t touched = arrange_held(t, h);
  return feed_arranged(t, h, touched, count, first_observation, values, block);
}

// The plant's ends (kFeed and kDrop nodes) numbered for sorting blocks by node: t.sort_slots and
// t.sort_ends, in a block that also holds the shares' counts and first rows (Sorting); null, with
// t.sort_slots 0, when there is no room for it.  The nodes below t.first have no state (a boosting
// iteration's tree lies above every earlier tree's identifiers): the count starts there.
int32_t *number_ends(Table &t) {
  t.sort_slots = 0;
  const int32_t from = std::clamp(t.first, 1, t.capacity);
  for (int32_t id = from; id < t.capacity; ++id)
    if (t.nodes[id].state == kFeed || t.nodes[id].state == kDrop) ++t.sort_slots;
  auto *scratch = static_cast<int32_t *>(dsup_alloc(4 * (int64_t{t.sort_slots} * (2 * kMaxShares + 1))));
  if (scratch == nullptr) {
    t.sort_slots = 0;
    return nullptr;
  }
  t.sort_ends = scratch + int64_t{t.sort_slots} * 2 * kMaxShares;
  int32_t slot = 0;
  for (int32_t id = from; id < t.capacity; ++id)
    if (t.nodes[id].state == kFeed || t.nodes[id].state == kDrop) {
      t.nodes[id].sort_slot = slot;
      t.sort_ends[slot++] = id;
    }
  return scratch;
}

// The block's rows, counted by end on the routing threads (sorting), put in order by node into
// h.order (their nodes' held rows and places set, the nodes in h.reached, the splits above them
// marked) and handed to the nodes' tasks.
int feed_sorted(Table &t, Held &h, int64_t first_observation, int32_t values, double *block, Sorting &s,
                const SylBlockColumns *columns) {
  const int32_t shares = s.shares;
  // The ends reached, the nodes to feed in the order of their first rows.
  int32_t touched = 0;
  for (int32_t slot = 0; slot < t.sort_slots; ++slot) {
    int32_t rows = 0, first = INT32_MAX;
    for (int32_t i = 0; i < shares; ++i) {
      rows += s.counts[int64_t{i} * t.sort_slots + slot];
      first = std::min(first, s.firsts[int64_t{i} * t.sort_slots + slot]);
    }
    if (rows == 0) continue;
    const int32_t id = t.sort_ends[slot];
    Node &n = t.nodes[id];
    if (!n.marked) mark_path(t, id);
    if (n.state != kFeed) {
      syl_pass_sorted_dropped_rows.fetch_add(rows, std::memory_order_relaxed);
      continue;
    }
    n.held = rows;
    n.place = first;  // for the order of the nodes; the end of the node's rows below
    h.reached[touched++] = id;
  }
  std::sort(h.reached, h.reached + touched, [&](int32_t a, int32_t b) { return t.nodes[a].place < t.nodes[b].place; });
  int32_t at = 0;
  for (int32_t i = 0; i < touched; ++i) {
    Node &n = t.nodes[h.reached[i]];
    const int32_t slot = n.sort_slot;
    for (int32_t j = 0; j < shares; ++j) {
      int32_t &c = s.counts[int64_t{j} * t.sort_slots + slot];
      const int32_t rows = c;
      c = at;
      at += rows;
    }
    n.place = at;  // the end of the node's rows, as feed_held leaves it
  }
  Share share[kMaxShares];
  void *items[kMaxShares];
  for (int32_t i = 0; i < shares; ++i) {
    share[i] = Share{};
    share[i].sorting = &s;
    share[i].index = i;
    items[i] = &share[i];
  }
  kel_par_run_on(t.threads, shares, place_share, items);
  syl_pass_sorted_blocks.fetch_add(1, std::memory_order_relaxed);
  t.columns = columns;
  const int rc = feed_arranged(t, h, touched, at, first_observation, values, block);
  t.columns = nullptr;
  return rc;
}

}  // namespace syl_pfast

int32_t syl_pass_arrange_held(int32_t capacity, int32_t count, const int32_t *rows, const int32_t *nodes,
                              const double *weights, const double *frequencies, int32_t *order, double *order_weights,
                              double *order_frequencies, int32_t *reached, int32_t *held, int32_t *place) {
  using namespace syl_pfast;
  std::vector<Node> table_nodes(static_cast<size_t>(capacity));
  std::vector<int32_t> tally(2 * static_cast<size_t>(capacity), 0);
  std::vector<int32_t> own_rows(rows, rows + count), own_nodes(nodes, nodes + count);
  std::vector<double> own_weights, own_frequencies;
  if (weights != nullptr) own_weights.assign(weights, weights + count);
  if (frequencies != nullptr) own_frequencies.assign(frequencies, frequencies + count);
  Table t{};
  t.capacity = capacity;
  t.nodes = table_nodes.data();
  t.tally = tally.data();
  Held h;
  h.rows = own_rows.data();
  h.nodes = own_nodes.data();
  h.weights = weights != nullptr ? own_weights.data() : nullptr;
  h.frequencies = frequencies != nullptr ? own_frequencies.data() : nullptr;
  h.order = order;
  h.order_weights = order_weights;
  h.order_frequencies = order_frequencies;
  h.reached = reached;
  h.count = count;
  h.most = count;
  const int32_t touched = arrange_held(t, h);
  for (int32_t id = 0; id < capacity; ++id) {
    held[id] = table_nodes[static_cast<size_t>(id)].held;
    place[id] = table_nodes[static_cast<size_t>(id)].place;
    if (tally[static_cast<size_t>(id)] != 0 || tally[static_cast<size_t>(capacity + id)] != 0) return -1;
  }
  return h.count == 0 ? touched : -1;
}

int64_t syl_pass_held_run(int path, const int32_t *ends, const uint8_t *bytes, const uint8_t *ready, int64_t k,
                          int64_t count, uint8_t held_mask, uint8_t held_end, int32_t *rows, int32_t *nodes,
                          int32_t *at, int32_t most) {
  using namespace syl_pfast;
  if (path == 1 && kel_cpu_avx2())
    return run_avx2(ends, bytes, ready, k, count, held_mask, held_end, rows, nodes, at, most);
  if (path == 2 && kel_cpu_avx512())
    return run_wide(ends, bytes, ready, k, count, held_mask, held_end, rows, nodes, at, most);
  return -1;
}
