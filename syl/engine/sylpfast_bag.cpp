// The table's reading of a pass of a forest's or bagging's batch: every tree of the batch in one
// table, each block's rows routed down every tree, their starts and bag counts taken in the order of
// the row-by-row reading, and the trees' rows handed to their nodes' tasks, tree by tree (on several
// threads, or one after another on one) when every node can take its rows apart.
#define DSUP_MODULE "sylrday"
#include "syl/engine/sylpfast_int.h"

std::atomic<int64_t> syl_pass_rows_out_of_bag{0};

namespace syl_pfast {

namespace {

// ----- the trees of a forest's batch on threads of their own -----
// A block whose rows all reach, in every tree, a node the table feeds, when every such node's tasks
// can take their rows apart, goes tree by tree on the pass's threads: one thread walks a tree's rows
// in their order (the node's sampling policy, the rows held back) and hands them to the tree's
// nodes, so that every task sees the rows as the row-by-row reading gives them.  The trees share
// the rows: the frequency a tree gives a row is kept apart for its tasks.  The rows' starts and
// their counts in each tree's bag, which the sampler draws row after row, are taken first, on the
// step's thread, in the order of the row-by-row reading.  A row keeps its own frequency (that
// reading leaves the last tree's in it, which nothing reads before it is written again).

// One thread's room: the rows held back for a tree's nodes, and the frequencies the tree gave the
// block's rows (with a frequency variable).
struct BagRoom {
  Held held;
  double *frequencies = nullptr;
};

struct BagTrees {
  Table *t;
  const int32_t *ends;  // tree i's end of row k at ends[i * stride + k]
  const uint8_t *bags;  // row k's count in tree i's bag at bags[k * trees + i] (0: not in it)
  // Or, where kept_rows[k] is not null, in the sampler's kept draws: nibble nibble + offsets[i]
  // there (tree i's plant less the first tree's).
  const uint8_t *const *kept_rows;
  int32_t nibble;
  const int32_t *offsets;
  const double *own;    // by row: its own frequency (null: no frequency variable)
  const double *targets;   // by row: its value in target_column, read on the routing threads (null: none)
  int32_t target_column;
  // By node identifier: 1 for a node that drops its rows and whose path is marked (its rows need
  // nothing more in the pass), kept by the tree's thread (null: none kept).
  uint8_t *quiet;
  int64_t stride;
  int64_t count;
  int64_t first_observation;
  int32_t values;
  double *block;
  int32_t trees;
  std::atomic<int32_t> next{0};
  int *codes;                // by tree
  int64_t *failed_at;        // by tree: where the failure comes in the row-by-row reading
  DsupWorkerEvents *events;  // by tree
  const int32_t *order;      // the trees in the order the threads take them
  int64_t *fed;              // by tree: the rows handed to its nodes' tasks
  // Tree i's bag, a bit by observation, at in_bags + slots[i] * words: known from an earlier pass
  // (only the rows in it are walked), or written in this one (record).  Null: none.
  uint64_t *in_bags;
  const int32_t *slots;
  int64_t words;
  bool record;
};

struct BagShare {
  BagTrees *b;
  BagRoom *room;
  VekPool *pool;
};

// Tree i's held rows handed to its nodes' tasks, node after node.  A failure comes after every
// row's walk of the block, at the failing node's first row.
int feed_tree(BagTrees &b, BagRoom &r, int32_t i, int64_t *failed_at) {
  Table &t = *b.t;
  Held &h = r.held;
  b.fed[i] += h.count;
  const int32_t touched = arrange_held(t, h);
  int rc = 0;
  for (int32_t x = 0; x < touched; ++x) {
    Node &n = t.nodes[h.reached[x]];
    if (rc == 0 && (rc = feed_node(t, h, h.reached[x], b.first_observation, b.values, b.block, r.frequencies)) != 0)
      *failed_at = b.count * b.trees + int64_t{h.order[n.place - n.held]} * b.trees + i;
    n.held = 0;
  }
  return rc;
}

// Tree i's rows of the block: each row in its bag walked to its node, admitted by a sampled node's
// policy and held back, with the weight and frequency the row-by-row reading gives it.
int walk_tree(BagTrees &b, BagRoom &r, int32_t i, int64_t *failed_at) {
  Table &t = *b.t;
  Held &h = r.held;
  h.count = 0;
  const int32_t *ends = b.ends + i * b.stride;
  const uint8_t *bags = b.bags + i;
  const int32_t x = b.nibble + b.offsets[i], byte = x >> 1, shift = (x & 1) * 4;
  // Row k held for node end, kept when its bag count is not 0.  Without a frequency variable a row
  // drawn more than once into the bag counts that often; with one, the tree's frequency goes
  // straight to the row's place in the room the tasks read (a row is held at most once a tree and
  // block), not with the held row.
  auto hold = [&](int64_t k, int32_t end, int32_t bag) {
    if (r.frequencies != nullptr) r.frequencies[k] = b.own[k] * bag;
    h.rows[h.count] = static_cast<int32_t>(k);
    h.nodes[h.count] = end;
    if (h.weights != nullptr) h.weights[h.count] = b.own == nullptr ? 1.0 * bag : 1.0;
    h.count += bag != 0;
    return h.count == h.most ? feed_tree(b, r, i, failed_at) : 0;
  };
  uint64_t *tree_bag = b.in_bags != nullptr ? b.in_bags + b.slots[i] * b.words : nullptr;
  auto walk = [&](int64_t k) {
    const int32_t end = ends[k];
    const uint8_t *kept = b.kept_rows[k];
    const int32_t bag = kept != nullptr ? (kept[byte] >> shift) & 0xf : bags[k * b.trees];
    if (b.record) {
      const int64_t j = b.first_observation + k;
      tree_bag[j >> 6] |= uint64_t{bag != 0} << (j & 63);
    }
    const uint8_t e = t.ends[end];
    if ((e & (kEndMarked | kEndDrop | kEndSampled)) == kEndMarked) {
      // The usual row: its node, marked, takes every row of its bag.  The row is written in the
      // next place and kept there when it is in the bag (no branch on its count); a row left out
      // leaves a frequency of 0 at its place, which no task reads.
      return hold(k, end, bag);
    }
    if (b.quiet != nullptr && b.quiet[end] != 0) return 0;
    if (bag == 0) return 0;
    if (!(e & kEndMarked)) mark_path(t, end);
    if (e & kEndDrop) {
      if (b.quiet != nullptr) b.quiet[end] = 1;
      return 0;
    }
    if (e & kEndSampled) {
      // The stratum (the target) as the routing threads read it: the block's rows lie far apart.
      bool admit = true;
      const int rc = sample_admits(t, t.nodes[end], b.block + k * b.values, b.targets != nullptr ? b.targets + k : nullptr,
                                   b.target_column, &admit);
      if (rc != 0) {
        *failed_at = k * b.trees + i;
        return rc;
      }
      if (!admit) return 0;
    }
    return hold(k, end, bag);
  };
  if (tree_bag != nullptr && !b.record) {
    // The bag known: a row outside it (whose walk was not taken) adds nothing in the tree.
    for (int64_t x = 0; 64 * x < b.count; ++x)
      for (uint64_t bits = bits_from(tree_bag, b.first_observation + 64 * x, b.count - 64 * x); bits != 0;
           bits &= bits - 1)
        if (const int rc = walk(64 * x + __builtin_ctzll(bits)); rc != 0) return rc;
  } else {
    for (int64_t k = 0; k < b.count; ++k)
      if (const int rc = walk(k); rc != 0) return rc;
  }
  return h.count > 0 ? feed_tree(b, r, i, failed_at) : 0;
}

void bag_share(void *item) {
  const auto *w = static_cast<const BagShare *>(item);
  BagTrees *b = w->b;
  dsup_worker_begin(w->pool);
  for (;;) {
    const int32_t x = b->next.fetch_add(1);
    if (x >= b->trees) break;
    const int32_t i = b->order[x];
    dsup_worker_keep_in(&b->events[i]);
    b->codes[i] = walk_tree(*b, *w->room, i, &b->failed_at[i]);
    dsup_worker_keep_in(nullptr);
    dsup_worker_take_note();
  }
  dsup_worker_end();
}

// The workers' rooms for a batch's trees fed tree by tree: how many threads have one (0: the
// rows go row by row).  On one thread the step's thread takes the trees one after another in a
// room of its own: a tree's rows, held back and put in order by node alone, lie closer together
// than the rows of every tree read row by row.
int32_t bag_rooms(Table &t, BagRoom *rooms, int32_t trees, int64_t chunk, int32_t frequency) {
  const int32_t shares = worker_pools(t, std::min(t.threads, trees));
  if (shares < 1 || (shares < 2 && t.threads >= 2)) return 0;
  const int64_t most = std::min<int64_t>(chunk, std::max(std::min(syl_pass_most_held, syl_pass_room_rows), 1));
  for (int32_t w = 0; w < shares; ++w) {
    // With a frequency variable the bag count goes with the row's frequency: every row weighs 1,
    // and its frequency in the tree is written by the block's row (walk_tree).
    if (!hold_room(rooms[w].held, most, frequency <= 0, -1)) return w;
    if (frequency > 0) {
      rooms[w].held.frequency_column = frequency - 1;
      rooms[w].held.placed = true;
    }
    if (frequency > 0 && (rooms[w].frequencies = static_cast<double *>(dsup_alloc_unzeroed(8 * chunk))) == nullptr) {
      dsup_free(rooms[w].held.block);
      rooms[w].held = Held{};
      return w;
    }
  }
  return shares;
}

void free_bag_rooms(BagRoom *rooms, int32_t count) {
  for (int32_t w = 0; w < count; ++w) {
    dsup_free(rooms[w].held.block);
    dsup_free(rooms[w].frequencies);
    rooms[w] = BagRoom{};
  }
}

// Whether the batch's trees are plants one after another (their bag counts a run of the sampler's).
bool one_after_another(const SylTaskList *list) {
  for (int32_t i = 1; i < list->plant_count; ++i)
    if (list->plants[i] != list->plants[0] + i) return false;
  return true;
}

// Whether the batch's trees are plants in ascending order (their bag counts lie within the
// sampler's run from the first to the last, tree i's at its plant less the first's), and how many
// plants that run holds.
bool ascending(const SylTaskList *list) {
  for (int32_t i = 1; i < list->plant_count; ++i)
    if (list->plants[i] <= list->plants[i - 1]) return false;
  return list->plant_count > 0;
}

int32_t plant_span(const SylTaskList *list) { return list->plants[list->plant_count - 1] - list->plants[0] + 1; }

// The rows of a block started as the row-by-row reading starts them, and their counts in the bag
// of each tree drawn in its order (row k's in tree i at bags[k * trees + i], or kept_rows[k] the
// sampler's kept draws of the row, tree i's at nibble *nibble + its plant less the first tree's);
// own[k] each row's own frequency, which the row keeps (no tree's frequency is written into it: the
// trees' tasks read theirs apart).  *kept_some whether some row was kept.  The first `ready` rows' kept draws and own
// frequencies were found on the routing threads (RowStarts): they are met at once, the buffer
// left as the last one's start leaves it (a start only notes its row then).
int start_bag_rows(KelContext *ctx, SylTaskList *list, SylPassBuffer *buffer, int64_t first_observation,
                   int32_t values, double *block, int64_t count, uint8_t *bags, const uint8_t **kept_rows,
                   int32_t *nibble, double *own, bool *kept_some, int64_t ready) {
  *kept_some = false;
  *nibble = -1;
  auto *sampler = static_cast<KelForestSampler *>(buffer->sampler);
  const int32_t plants = list->plant_count;
  const int32_t target = buffer->target_position;
  const bool run = one_after_another(list);
  // The kept draws of the run from the first tree to the last hold every tree's count.
  const bool spanned = ascending(list);
  const int32_t span = spanned ? plant_span(list) : 0;
  // The values a row's start and its bag counts read (its frequency, its target), asked for a few
  // rows ahead: the block's rows are far apart.
  constexpr int64_t kRowsAhead = 8;
  const int32_t frequency = buffer->frequency_position;
  int64_t k = 0;
  // The row that begins the pass begins it the usual way.
  const int64_t usual = ready > 0 && first_observation == 0 ? 1 : 0;
  for (; k < count; ++k) {
    if (k == usual && ready > usual) {
      // The ready rows met at once; the last one's start made again leaves the buffer as theirs do.
      const int64_t last = ready - 1;
      double *row = block + last * values;
      const double y = target > 0 ? row[target - 1] : 0;
      int32_t at = 0;
      const int64_t place = KelSallNextPlace(sampler, first_observation + k);
      if (place < 0 || !spanned || KelSallKeptAt(sampler, list->plants[0], span, place + last - k, y, &at) != kept_rows[last] ||
          (*nibble >= 0 && *nibble != at))
        return DSUP_RAISE(388);
      bool kept = false;
      int rc = KelSallMeetKept(sampler, first_observation + k, ready - k, y);
      if (rc == 0) rc = begin_row(buffer, ctx, first_observation + last, values, row, &kept);
      if (rc == 0 && !kept) rc = DSUP_RAISE(388);
      if (rc == 0) rc = SylDbu1FinishObs(buffer, row);
      if (rc != 0) return traced(rc);
      *nibble = at;
      *kept_some = true;
      syl_pass_rows_started_apart.fetch_add(ready - k, std::memory_order_relaxed);
      k = last;
      continue;
    }
    const int64_t j = first_observation + k;
    double *row = block + k * values;
    if (k + kRowsAhead < count) {
      const double *ahead = row + kRowsAhead * values;
      if (frequency > 0) __builtin_prefetch(ahead + frequency - 1);
      if (target > 0) __builtin_prefetch(ahead + target - 1);
    }
    bool kept = false;
    int rc = begin_row(buffer, ctx, j, values, row, &kept);
    if (rc != 0) return rc;
    uint8_t *row_bags = bags + k * plants;
    kept_rows[k] = nullptr;
    if (!kept) {
      std::fill(row_bags, row_bags + plants, uint8_t{0});
      continue;
    }
    *kept_some = true;
    if (own != nullptr) own[k] = buffer->own_frequency;
    if (sampler == nullptr) {
      std::fill(row_bags, row_bags + plants, uint8_t{1});
    } else {
      const double y = target > 0 ? row[target - 1] : 0;
      // A run of trees whose draws the sampler kept: the threads read them there.
      const uint8_t *draws = nullptr;
      int32_t at = 0;
      if (spanned && (rc = KelSallKeptDraws(sampler, list->plants[0], span, j, y, &draws, &at)) != 0) return traced(rc);
      if (draws != nullptr && (*nibble < 0 || *nibble == at)) {
        *nibble = at;
        kept_rows[k] = draws;
      } else {
        rc = run ? KelSallGetSampleFreqRun(sampler, list->plants[0], plants, j, y, row_bags)
                 : KelSallGetSampleFreqs(sampler, list->plants, plants, j, y, row_bags, 1);
        if (rc != 0) return traced(rc);
      }
    }
    if ((rc = SylDbu1FinishObs(buffer, row)) != 0) return traced(rc);
  }
  return 0;
}

// A block of a forest's batch tree by tree on `shares` threads (rooms[w] each), after the rows'
// starts.  What the trees' tasks raise is made again on the step's thread, tree after tree; when
// several fail, the code and traceback are those of the failure the row-by-row reading meets first.
// The threads take the trees that fed the most rows in the block before first (order, kept from
// block to block), so that no long tree is left for the end of the block.
int feed_bag_trees(Table &t, SylPassBuffer *buffer, const int32_t *ends, const uint8_t *bags,
                   const uint8_t *const *kept_rows, int32_t nibble, const double *own, const double *targets,
                   uint8_t *quiet, int64_t stride, int64_t count,
                   int64_t first_observation, int32_t values, double *block, BagRoom *rooms, int32_t shares,
                   int32_t *order, uint64_t *tree_bags, const int32_t *slots, int64_t words, bool record) {
  const int32_t trees = t.list->plant_count;
  std::vector<int32_t> offsets(static_cast<size_t>(trees));
  for (int32_t i = 0; i < trees; ++i) offsets[static_cast<size_t>(i)] = t.list->plants[i] - t.list->plants[0];
  std::vector<int> codes(static_cast<size_t>(trees), 0);
  std::vector<int64_t> failed_at(static_cast<size_t>(trees), 0);
  std::vector<DsupWorkerEvents> events(static_cast<size_t>(trees));
  std::vector<int64_t> fed(static_cast<size_t>(trees), 0);
  BagTrees b{&t,     ends,  bags,  kept_rows, nibble, offsets.data(), buffer->frequency_position > 0 ? own : nullptr,
             targets, buffer->target_position - 1, quiet, stride, count,
             first_observation, values, block, trees, {0}, codes.data(), failed_at.data(), events.data(), order, fed.data(),
             tree_bags, slots, words, record};
  BagShare share[kMaxThreads];
  void *items[kMaxThreads];
  for (int32_t w = 0; w < shares; ++w) {
    share[w] = BagShare{&b, &rooms[w], t.pools[w]};
    items[w] = &share[w];
  }
  // The nodes' tasks read the rows' targets from those the routing threads kept: a node's rows lie
  // far apart in the block.
  SylBlockColumns columns;
  columns.target_column = buffer->target_position - 1;
  columns.targets = targets;
  columns.targets_in_rows = true;
  t.columns = targets != nullptr ? &columns : nullptr;
  kel_par_run(shares, bag_share, items);
  t.columns = nullptr;
  int32_t first = -1;
  for (int32_t i = 0; i < trees; ++i)
    if (codes[i] != 0 && (first < 0 || failed_at[i] < failed_at[first])) first = i;
  for (int32_t i = 0; i < trees; ++i)
    if (codes[i] == 0 || i == first) dsup_worker_replay(events[i]);
  std::sort(order, order + trees, [&fed](int32_t a, int32_t c) { return fed[a] != fed[c] ? fed[a] > fed[c] : a < c; });
  ++syl_pass_tree_blocks;
  return first >= 0 ? codes[first] : 0;
}

}  // namespace

// A pass of a forest's or bagging's batch: every tree of the batch is described in one table (node
// identifiers are unique across the plants), each row is routed down every tree, and for each tree
// in the order of the list the row takes the same steps as in the general reading: its count in
// the tree's bag (none: the tree does not see it), the frequency it carries there, the node's
// sampling policy, the tasks of the node with the bag count as weight.  A row a tree's table
// cannot route goes the general way in that tree alone.
// Blocks whose rows every tree's table routes go tree by tree (above).
int feed_bags(KelContext *ctx, SylTrainInput *input, SylTaskList *list, SylPassBuffer *buffer, int32_t values,
              bool *done) {
  const int32_t plants = list->plant_count;
  if (plants < 1 || plants > kMostBags || list->plants == nullptr || buffer->plant_count != plants) return 0;
  for (int32_t i = 0; i < plants; ++i)
    if (list->plants[i] == kNoNode || buffer->plant_numbers[i] != list->plants[i]) return 0;
  KelTgen *g = nullptr;
  bool fits = false;
  int rc = table_fits(ctx, list, &g, &fits);
  if (rc != 0 || !fits) return rc;
  Table t{ctx, list, nullptr, 0, g->largest_id + 1, nullptr, false, true};
  t.nodes = static_cast<Node *>(dsup_alloc(static_cast<int64_t>(sizeof(Node)) * t.capacity));
  if (t.nodes == nullptr) return 0;  // no room for the table: the general way
  std::fill(t.nodes, t.nodes + t.capacity, Node{});
  int32_t roots[kMostBags];
  int32_t at = 0;
  for (int32_t i = 0; i < plants; ++i) {
    KelTrov *overview = nullptr;
    if ((rc = kel559(ctx, list->plants[i])) != 0 || (rc = kel198(ctx->tree, &overview)) != 0) {
      free_table(t);
      return traced(rc);
    }
    roots[i] = overview->root_id;
    t.stops = buffer->node_numbers + at;
    t.stop_count = buffer->plant_nodes[i];
    at += buffer->plant_nodes[i];
    if (roots[i] < 1 || roots[i] > g->largest_id || t.nodes[roots[i]].state != kUnknown || describe_plant(t, roots[i]) != 0) {
      free_table(t);
      return 0;
    }
  }
  if (!pack_table(t)) {
    free_table(t);
    return 0;
  }
  int64_t chunk = 0;
  if ((rc = syl162(input, nullptr, nullptr, nullptr, &chunk, nullptr)) != 0) {
    free_table(t);
    return traced(rc);
  }
  chunk = std::clamp<int64_t>(chunk, 1, std::max<int64_t>(std::max<int64_t>(syl_pass_batch_cells, 1) / plants, 1));
  // Where the rows' walks ended in each tree in the batch's last pass.
  double observations = 0;
  SylRouteMemo *memo = nullptr;
  int32_t slots[kMostBags];
  if (syl162(input, &observations, nullptr, nullptr, nullptr, nullptr) == 0 && observations >= 1)
    memo = remember_routes(input, t, list->plants, roots, plants, static_cast<int64_t>(observations), slots);
  const int32_t frequency = buffer->frequency_position, target = buffer->target_position;
  const int32_t threads = kel_par_threads(kMaxThreads);
  t.threads = threads;
  // Blocks go tree by tree when every node fed can take its rows apart.
  bool by_tree = plants >= 2;
  for (int32_t id = 1; by_tree && id < t.capacity; ++id)
    if (t.nodes[id].state == kFeed && !t.nodes[id].apart) by_tree = false;
  auto *ends = static_cast<int32_t *>(dsup_alloc_unzeroed(6 * chunk * plants));
  // By tree, the rows' counts in its bag; by row, its own frequency.
  auto *bags = by_tree ? static_cast<uint8_t *>(dsup_alloc_unzeroed(chunk * plants)) : nullptr;
  auto *own = by_tree && frequency > 0 ? static_cast<double *>(dsup_alloc_unzeroed(8 * chunk)) : nullptr;
  // By row: the sampler's kept draws of its bag counts, when the threads read them there.
  auto *kept_rows = by_tree ? static_cast<const uint8_t **>(dsup_alloc_unzeroed(8 * chunk)) : nullptr;
  if (by_tree && (bags == nullptr || kept_rows == nullptr || (frequency > 0 && own == nullptr))) {
    dsup_free(bags);
    dsup_free(own);
    dsup_free(kept_rows);
    bags = nullptr;
    own = nullptr;
    kept_rows = nullptr;
    by_tree = false;
  }
  // The rows held back when they go row by row: room made for them at the first such block.
  Held held;
  const int64_t most_held = std::min<int64_t>(chunk * plants, std::max(syl_pass_most_held, 1));
  if (ends == nullptr || (!by_tree && !hold_room(held, most_held, true, frequency - 1))) {
    dsup_free(ends);
    dsup_free(bags);
    dsup_free(own);
    dsup_free(kept_rows);
    free_table(t);
    return 0;
  }
  bool held_room = !by_tree;
  // The trees' bags, a bit by observation: known from an earlier pass of the batch that read every
  // row tree by tree (a tree then walks only the rows in its bag: the bag counts the sampler keeps
  // do not change from pass to pass), or written in this one while its blocks go tree by tree.
  uint64_t *tree_bags = nullptr;
  int64_t bag_words = 0;
  bool bags_known = false, recording = false;
  if (memo != nullptr && by_tree) {
    bag_words = (memo->rows + 63) / 64 + 1;
    if (memo->bags == nullptr) {
      memo->bags = static_cast<uint64_t *>(dsup_alloc_unzeroed(8 * bag_words * memo->trees));
      memo->bag_plants = static_cast<int32_t *>(dsup_alloc_unzeroed(4 * int64_t{memo->trees}));
      if (memo->bags == nullptr || memo->bag_plants == nullptr) {
        dsup_free(memo->bags);
        dsup_free(memo->bag_plants);
        memo->bags = nullptr;
        memo->bag_plants = nullptr;
      } else {
        std::fill(memo->bag_plants, memo->bag_plants + memo->trees, -1);
      }
    }
    if (memo->bags != nullptr) {
      tree_bags = memo->bags;
      bags_known = true;
      for (int32_t i = 0; i < plants; ++i) bags_known = bags_known && memo->bag_plants[slots[i]] == list->plants[i];
      recording = !bags_known;
      for (int32_t i = 0; recording && i < plants; ++i) {
        memo->bag_plants[slots[i]] = -1;
        std::fill(tree_bags + slots[i] * bag_words, tree_bags + (slots[i] + 1) * bag_words, uint64_t{0});
      }
    }
  }
  bool recorded = recording;  // every block so far written into the bags
  // By row: its target, read on the routing threads for the sampled nodes' policies (none: read in
  // the block).
  auto *targets = by_tree && target > 0 ? static_cast<double *>(dsup_alloc_unzeroed(8 * chunk)) : nullptr;
  // By node: whether the rows reaching it need nothing more in the pass (none kept: each row asks).
  auto *quiet = by_tree ? static_cast<uint8_t *>(dsup_alloc(t.capacity)) : nullptr;
  auto *classes = reinterpret_cast<int16_t *>(ends + chunk * plants);
  BagRoom rooms[kMaxThreads];
  int32_t room_count = 0;
  std::vector<int32_t> tree_order(static_cast<size_t>(plants));
  for (int32_t i = 0; i < plants; ++i) tree_order[static_cast<size_t>(i)] = i;
  auto *sampler = static_cast<KelForestSampler *>(buffer->sampler);
  // The rows' starts made on the routing threads when a start only notes the row and its own
  // frequency and the bag counts of the batch's trees (one after another) may be kept draws.
  const bool starts_apart = by_tree && sampler != nullptr && ascending(list) && buffer->derived == nullptr &&
                            (buffer->model_kind == KEL_KIND_FOREST || buffer->model_kind == KEL_KIND_BAGGING);
  *done = true;
  int32_t wanted = g->current_plant;  // the tree the row-by-row reading would have made current
  auto make_current = [&]() { return g->current_plant != wanted ? traced(kel559(ctx, wanted)) : 0; };
  if ((rc = syl167(ctx, input)) != 0) rc = traced(rc);
  for (int64_t j = 0; rc == 0;) {
    double *block = nullptr;
    int64_t count = 0;
    if ((rc = next_block(ctx, input, chunk, &block, &count)) != 0 || count == 0) break;
    const bool within = memo != nullptr && j + count <= memo->rows;
    const Remembered remembered{within ? memo->ends + j : nullptr,
                                memo != nullptr ? memo->starts : nullptr, memo != nullptr ? memo->rows : 0, slots,
                                memo != nullptr ? memo->above : nullptr, within && bags_known ? tree_bags : nullptr,
                                bag_words, j};
    // The first pass's bag counts of the block drawn ahead on several threads and kept, so that
    // the routing threads find them kept, as in the passes after it (the row that begins the pass
    // begins it the usual way).
    if (starts_apart && j > 0) {
      const int64_t next = KelSallNextPlace(sampler, j);
      static const double kNoTarget = 0;
      bool drawn = false;
      if (next > 0 && (rc = KelSallDrawAhead(sampler, next, count, target > 0 ? block + (target - 1) : &kNoTarget,
                                             target > 0 ? values : 0, threads, &drawn)) != 0) {
        rc = traced(rc);
        break;
      }
      if (drawn) ++syl_pass_blocks_drawn_ahead;
    }
    const int64_t place = starts_apart ? KelSallNextPlace(sampler, j) : -1;
    const RowStarts starts{sampler, list->plants[0], plant_span(list), place, target - 1, frequency - 1,
                           (buffer->flags & SYL_PB_UNIT_FREQUENCY) != 0, kept_rows, own, targets};
    const int64_t general = route_block(t.nodes, t.hops, t.capacity, roots, plants, block, count, values, threads, ends,
                                        classes, chunk, nullptr, nullptr, nullptr,
                                        remembered.ends != nullptr ? &remembered : nullptr,
                                        place >= 0 ? &starts : nullptr);
    const int64_t block_start = j;
    bool tree_by_tree = by_tree && general == 0;
    if (tree_by_tree && room_count == 0 && (room_count = bag_rooms(t, rooms, plants, chunk, frequency)) < std::min(threads, 2)) {
      free_bag_rooms(rooms, room_count);
      room_count = 0;
      by_tree = tree_by_tree = false;
    }
    if (tree_by_tree) {
      bool kept_some = false;
      int32_t nibble = -1;
      int64_t ready = 0;
      while (place >= 0 && ready < count && kept_rows[ready] != nullptr) ++ready;
      if ((rc = start_bag_rows(ctx, list, buffer, j, values, block, count, bags, kept_rows, &nibble, own,
                               &kept_some, ready)) != 0)
        break;
      if (kept_some) wanted = list->plants[plants - 1];
      if (ready > 0 && !one_after_another(list)) ++syl_pass_blocks_spanned;
      if (!within) recorded = false;
      rc = feed_bag_trees(t, buffer, ends, bags, kept_rows, nibble, own, place >= 0 ? targets : nullptr, quiet, chunk,
                          count, j, values, block, rooms, room_count, tree_order.data(),
                          within && (bags_known || recording) ? tree_bags : nullptr, slots, bag_words,
                          within && recording);
      if (rc == 0) rc = make_current();
      j += count;
      continue;
    }
    recorded = false;
    if (!held_room) {
      held_room = true;
      hold_room(held, most_held, true, frequency - 1);  // no room: each row is handed on at once
    }
    // The frequencies the trees give the held rows kept apart for the nodes whose tasks read them
    // there (the rows' own stay in the rows): none when there is no room for them.
    if (t.frequencies == nullptr && frequency > 0 && held.most > 0)
      t.frequencies = static_cast<double *>(dsup_alloc_unzeroed(8 * chunk));
    // The rows handed to the tasks of their nodes, tree after tree, in their order; held back as in
    // a single tree's pass and handed on node by node.
    for (int64_t k = 0; k < count && rc == 0; ++k, ++j) {
      double *row = block + k * values;
      bool kept = false;
      if ((rc = begin_row(buffer, ctx, j, values, row, &kept)) != 0) break;
      if (!kept) continue;
      // The row's counts in the bags of the batch's trees, drawn in the order of the trees as each
      // tree's asks for its own (the sampler keeps the row's: the general way asks again).
      uint8_t row_bags[kMostBags];
      if (sampler != nullptr) {
        const double y = target > 0 ? row[target - 1] : 0;
        if ((rc = KelSallGetSampleFreqs(sampler, list->plants, plants, j, y, row_bags, 1)) != 0) {
          rc = traced(rc);
          break;
        }
      }
      for (int32_t i = 0; i < plants && rc == 0; ++i) {
        const int32_t plant = list->plants[i];
        const int32_t end = ends[i * chunk + k];
        // The row's tree is made current only where something reads the current tree: the general
        // way, a node's tasks fed the row at once, and the feeds of held rows.
        wanted = plant;
        if (end < 1) {
          // The general way in this tree (its bag count is asked again: the sampler keeps the row's),
          // after the rows held back.
          if ((rc = make_current()) != 0) break;
          if (held.count > 0 && (rc = feed_held(t, held, block_start, values, block)) != 0) break;
          int32_t reached = 0, *nodes = nullptr;
          double *weights = nullptr;
          rc = SylDbu1GetNodes(buffer, ctx, row, &reached, &nodes, &weights);
          if (rc == 1) {
            rc = 0;
            continue;
          }
          if (rc != 0) {
            rc = traced(rc);
            break;
          }
          for (int32_t x = 0; x < reached && rc == 0; ++x)
            rc = syl_task_input_node(list, ctx, nodes[x], weights[x], j, values, row);
          continue;
        }
        int32_t bag = 1;
        if (sampler != nullptr) {
          bag = row_bags[i];
          if (bag == 0) continue;
          if (frequency > 0) row[frequency - 1] = buffer->own_frequency * bag;
        }
        // The node's byte: its fields lie far apart in the node table.
        const uint8_t e = t.ends[end];
        if (!(e & kEndMarked)) mark_path(t, end);
        if (e & kEndDrop) continue;
        // Without a frequency variable a row drawn more than once into the bag counts that often.
        double weight = 1.0;
        if (bag != 1 && frequency <= 0) weight *= bag;
        if (e & kEndSampled) {
          bool admit = true;
          if ((rc = sample_admits(t, t.nodes[end], row, nullptr, -1, &admit)) != 0) break;
          if (!admit) continue;
        }
        if (!(e & kEndHolds) || held.most == 0) {
          if ((rc = make_current()) == 0) rc = syl_task_input_entries(ctx, t.nodes[end].first, weight, j, values, row);
          continue;
        }
        // A frequency variable holds the row's frequency in this tree, kept with the row.
        if (held.frequencies != nullptr) held.frequencies[held.count] = row[frequency - 1];
        held.rows[held.count] = static_cast<int32_t>(k);
        held.nodes[held.count] = end;
        held.weights[held.count++] = weight;
        if (held.count == held.most && (rc = make_current()) == 0) rc = feed_held(t, held, block_start, values, block);
      }
      if (rc == 0 && (rc = SylDbu1FinishObs(buffer, row)) != 0) rc = traced(rc);
    }
    if (rc == 0) rc = make_current();
    if (rc == 0 && held.count > 0) rc = feed_held(t, held, block_start, values, block);
  }
  if (rc == 0 && recording && recorded)
    for (int32_t i = 0; i < plants; ++i) memo->bag_plants[slots[i]] = list->plants[i];
  free_bag_rooms(rooms, room_count);
  dsup_free(bags);
  dsup_free(own);
  dsup_free(kept_rows);
  dsup_free(targets);
  dsup_free(quiet);
  dsup_free(held.block);
  dsup_free(t.frequencies);
  dsup_free(ends);
  release_pools(t);
  free_table(t);
  return rc;
}

}  // namespace syl_pfast
