// The reading of a pass when every listed task belongs to a node of one plain tree, grown alone or
// as an iteration of a boosted model, and is one of the kinds that growing the tree feeds (node
// statistics, node samples and their searches, surrogates, worth, agreement).  The
// plant's nodes are described once in a table: for a split by one rule, the value it reads, the
// rule in a plain form and the branch of a value it does not place; for a node that needs the
// observations, its first task entry; and which nodes the pass drops.  The observations are then
// read in large blocks; each block is routed by the table (on several threads when it is large:
// the table is only read), and the rows are handed to the tasks in their order, each after the
// same steps the general reading takes for it (a boosting sample's say, the boosting model's
// working target, the node's sampling policy); the working target, which depends on the row
// alone, is read or made on the routing threads when the model can give it there.  A class target
// without frequencies only counts rows per class, added to the statistics at the end of the pass.
// A row the table cannot route alone (a value the rule does not place and the node has
// surrogates, a node that is not a plain one-rule split) goes the general way through the pass
// buffer; the counts so far are added before it and the later rows are fed one by one, so that
// every sum is made in the order of the rows, as the general reading makes it.
#define DSUP_MODULE "sylrday"

#include "syl/engine/sylpfast_int.h"

// The node table (sylpfast_table.cpp), the routing of a block by it (sylpfast_route.cpp), the
// hand-over of the routed rows to the tasks (sylpfast_feed.cpp) and a forest's batch
// (sylpfast_bag.cpp) are in the files beside this one.

using namespace syl_pfast;

int64_t syl_pass_apart_rows = 8192;
int64_t syl_pass_apart_flushes = 0;
int64_t syl_pass_parted_nodes = 0;
int64_t syl_pass_split_sample_nodes = 0;
int32_t syl_pass_most_held = 1048576;
int32_t syl_pass_room_rows = 8192;
std::atomic<int64_t> syl_pass_ready_targets{0};
std::atomic<int64_t> syl_pass_deferred_admits{0};
int32_t syl_pass_deferred_nodes = 4;
int32_t syl_pass_handed_rows = 512;
int32_t syl_pass_failing_nodes = 0;
int64_t syl_pass_route_share_rows = 16384;
std::atomic<int64_t> syl_pass_sorted_blocks{0};
std::atomic<int64_t> syl_pass_sorted_dropped_rows{0};
std::atomic<int64_t> syl_pass_tree_blocks{0};
std::atomic<int64_t> syl_pass_rows_started_apart{0};
int64_t syl_pass_block_rows = 1048576;
int64_t syl_pass_batch_cells = 4194304;
int64_t syl_pass_blocks_drawn_ahead = 0;
int64_t syl_pass_blocks_spanned = 0;

int syl_pass_fast_feed(KelContext *ctx, SylTrainInput *input, SylTaskList *list, SylPassBuffer *buffer,
                       int32_t values, bool *done) {
  *done = false;
  if (ctx->run_flags & 0x40000) return 0;  // each observation's feed is timed: the general way
  if (zbugi("sylrowwise")) return 0;       // debug switch: every observation the general way
  if (ctx->restricted_inputs != nullptr || ctx->gene_buffer != nullptr) return 0;
  if (buffer->flags & SYL_PB_FOLDS) return 0;
  switch (buffer->model_kind) {
    case KEL_KIND_TREE: case KEL_KIND_OPTION_TREE: case KEL_KIND_OPTION_VARIANT: case KEL_KIND_BOOST: break;
    case KEL_KIND_BAGGING: case KEL_KIND_FOREST: return feed_bags(ctx, input, list, buffer, values, done);
    default: return 0;
  }
  const bool boost = buffer->model_kind == KEL_KIND_BOOST;
  if (list->plant_count != 1 || list->plants == nullptr || list->plants[0] == kNoNode || buffer->plant_count != 1 ||
      buffer->plant_numbers[0] != list->plants[0])
    return 0;
  KelTgen *g = nullptr;
  bool fits = false;
  int rc = table_fits(ctx, list, &g, &fits);
  if (rc != 0 || !fits) return rc;
  if ((rc = kel559(ctx, list->plants[0])) != 0) return traced(rc);
  KelTrov *overview = nullptr;
  if ((rc = kel198(ctx->tree, &overview)) != 0) return traced(rc);
  const int32_t root = overview->root_id;
  if (root < 1 || root > g->largest_id) return 0;
  Table t{ctx, list, buffer->node_numbers, buffer->plant_nodes[0], g->largest_id + 1, nullptr, false, false};
  const int64_t bytes = static_cast<int64_t>(sizeof(Node)) * t.capacity;
  // Handed out cleared: every node as Node{} makes it (no state; every member zero).
  t.nodes = static_cast<Node *>(dsup_alloc(bytes));
  if (t.nodes == nullptr) return 0;  // no room for the table: the general way
  // The loops over the nodes start at the lowest one the plant's walk describes: a boosting
  // iteration's tree is the last of many, the identifiers of those before all below its own.
  t.first = t.capacity;
  if (describe_plant(t, root) != 0 || !pack_table(t)) {
    add_counts(t, 0);
    free_table(t);
    return 0;
  }
  // The rows of a block of the input, at most syl_pass_block_rows, are routed at a time.
  int64_t chunk = 0;
  if ((rc = syl162(input, nullptr, nullptr, nullptr, &chunk, nullptr)) != 0) {
    add_counts(t, 0);
    free_table(t);
    return traced(rc);
  }
  chunk = std::clamp<int64_t>(chunk, 1, std::max<int64_t>(syl_pass_block_rows, 1));
  // Where the rows' walks ended in this plant's last pass (a boosting iteration's tree, whose
  // passes feed the table's nodes alone).
  double observations = 0;
  SylRouteMemo *memo = nullptr;
  int32_t slot = 0;
  // The first pass of a boosting iteration's tree makes each row's working target from F through
  // the tree before, whose last pass routed the rows to its leaves: where they ended is kept
  // before the memo becomes this tree's, so that the rows' targets take those leaves without
  // walking that tree again.
  int32_t *before_ends = nullptr;
  int32_t before_plant = -1;
  const bool modelled = boost && buffer->boost_model != nullptr;
  if (boost && syl162(input, &observations, nullptr, nullptr, nullptr, nullptr) == 0 && observations >= 1) {
    const SylRouteMemo *was = input->route_memo;
    if (modelled && was != nullptr && was->trees == 1 && was->rows == static_cast<int64_t>(observations) &&
        was->plants[0] >= 0 && was->plants[0] != list->plants[0] &&
        (before_ends = static_cast<int32_t *>(dsup_alloc_unzeroed(4 * was->rows))) != nullptr) {
      std::copy(was->ends, was->ends + was->rows, before_ends);
      before_plant = was->plants[0];
      kel_gbm_keep_ends(ctx, static_cast<KelBoostModel *>(buffer->boost_model), before_plant, was->roots[0],
                        was->ends, was->rows, input->dropped == 0);
    }
    memo = remember_routes(input, t, list->plants, &root, 1, static_cast<int64_t>(observations), &slot);
  }
  // By node identifier: the leaves of the tree before that are known, and what each adds to F.
  double *adds = nullptr;
  uint8_t *known = nullptr;
  if (before_ends != nullptr) {
    adds = static_cast<double *>(dsup_alloc_unzeroed(9 * int64_t{t.capacity}));
    if (adds == nullptr) {
      dsup_free(before_ends);
      before_ends = nullptr;
    } else {
      known = reinterpret_cast<uint8_t *>(adds + t.capacity);
    }
  }
  auto *ends = static_cast<int32_t *>(dsup_alloc_unzeroed(7 * chunk));
  Held held;
  if (ends == nullptr || !hold_room(held, std::min<int64_t>(chunk, std::max(syl_pass_most_held, 1)), false, -1)) {
    dsup_free(adds);
    dsup_free(before_ends);
    dsup_free(ends);
    add_counts(t, 0);
    free_table(t);
    return 0;
  }
  auto *classes = reinterpret_cast<int16_t *>(ends + chunk);
  auto *ready = reinterpret_cast<uint8_t *>(classes + chunk);
  // A boosting row whose working target is ready skips its start too when the start only notes
  // the observation (no sample, derived target or folds): it is always kept.
  const bool plain_start = boost && buffer->sampler == nullptr && buffer->derived == nullptr &&
                           (buffer->flags & SYL_PB_FOLDS) == 0;
  *done = true;
  const int32_t threads = kel_par_threads(kMaxThreads);
  t.threads = threads;
  // The policies decide on the held rows when enough sampled nodes can be fed apart, on threads;
  // on one thread whenever a node is sampled: a node's decisions taken together in a tight loop
  // cost less than each row's own trip through the policy as it is read.
  if (list->mode != 0 && list->target_position >= 1 && list->target_position <= values) {
    int32_t sampled = 0;
    for (int32_t id = t.first; id < t.capacity; ++id)
      if (t.nodes[id].state == kFeed && t.nodes[id].sampled && (threads < 2 || t.nodes[id].apart)) ++sampled;
    t.defer_admits = threads >= 2 ? sampled >= std::max(syl_pass_deferred_nodes, 1) : sampled >= 1;
  }
  // A boosting pass whose rows start by noting the observation alone puts the rows of a block in
  // order by node on the routing threads; the sampled nodes' policies then decide on the rows as
  // they are handed on.
  int32_t *sort_scratch = nullptr;
  if (plain_start && threads >= 2 && !t.counting && held.most > 0 && (sort_scratch = number_ends(t)) != nullptr &&
      list->mode != 0)
    t.defer_admits = true;
  // The working targets of a boosting block kept apart as they are made ready, and the strata of a
  // sorted one: a node's feed reads that one value of each of its rows, which lie far apart in the
  // block.  A row's target is written into the row only when the row is handed on by itself.
  const int32_t stratum_column =
      list->mode != 0 && list->target_position >= 1 && list->target_position <= values ? list->target_position - 1 : -1;
  const int64_t apart_bytes = (sort_scratch != nullptr ? 16 : 8) * chunk;
  double *apart =
      boost && buffer->boost_model != nullptr ? static_cast<double *>(dsup_alloc_unzeroed(apart_bytes)) : nullptr;
  if ((rc = syl167(ctx, input)) != 0) rc = traced(rc);
  for (int64_t j = 0; rc == 0;) {
    double *block = nullptr;
    int64_t count = 0;
    if ((rc = next_block(ctx, input, chunk, &block, &count)) != 0 || count == 0) break;
    Prep prep{KelGbmKeptTargets{}, j};
    prep.end_bytes = t.ends;
    SylBlockColumns columns;
    if (apart != nullptr) {
      prep.targets = apart;
      if (sort_scratch != nullptr && stratum_column >= 0) prep.strata = apart + chunk;
      prep.stratum_column = stratum_column;
    }
    if (boost && buffer->boost_model != nullptr &&
        (rc = kel_gbm_kept_targets(ctx, static_cast<KelBoostModel *>(buffer->boost_model), &prep.kept)) != 0) {
      rc = traced(rc);
      break;
    }
    // The model keeps the working target of every row made ready (a kept one, or one it makes and
    // keeps as it makes it): the block's rows read them there, not in a copy of their own.
    if (apart != nullptr && prep.kept.plants != nullptr && prep.kept.values != nullptr && !prep.kept.unbegun &&
        j >= 0 && j + count <= prep.kept.count) {
      prep.targets = prep.kept.values + j;
      if (prep.strata != nullptr && stratum_column == prep.kept.position) prep.strata = prep.targets;
    }
    if (before_ends != nullptr && prep.kept.last == before_plant)
      kel_gbm_known_leaves(&prep.kept, before_ends, static_cast<int64_t>(observations), t.capacity, known, adds);
    const bool prepared = prep.kept.plants != nullptr;
    // Put in order by node on the routing threads when every row can go so.
    Sorting sorting;
    const bool sorts = prepared && t.sort_slots > 0 && count <= held.most;
    if (sorts) {
      sorting.t = &t;
      sorting.counts = sort_scratch;
      sorting.firsts = sort_scratch + int64_t{kMaxShares} * t.sort_slots;
      sorting.slots = held.nodes;
      sorting.order = held.order;
    }
    const Remembered remembered{memo != nullptr && j + count <= memo->rows ? memo->ends + slot * memo->rows + j : nullptr,
                                memo != nullptr ? memo->starts : nullptr, 0, nullptr,
                                memo != nullptr ? memo->above : nullptr};
    route_block(t.nodes, t.hops, t.capacity, &root, 1, block, count, values, threads, ends, classes, 0,
                prepared ? &prep : nullptr, prepared ? ready : nullptr, sorts ? &sorting : nullptr,
                remembered.ends != nullptr ? &remembered : nullptr);
    if (sorts && sorting.shares >= 2) {
      if (apart != nullptr) {
        columns.target_column = prep.kept.position;
        columns.targets = prep.targets;
        columns.stratum_column = prep.strata != nullptr ? stratum_column : -1;
        columns.strata = prep.strata;
      }
      if ((rc = feed_sorted(t, held, j, values, block, sorting, &columns)) != 0) break;
      j += count;
      continue;
    }
    // The rows' working targets made ready stay apart: the held rows' tasks read them there, and a
    // row handed on by itself gets its own written into it first.
    const bool targets_apart = prepared && prep.targets != nullptr;
    if (targets_apart) {
      columns.target_column = prep.kept.position;
      columns.targets = prep.targets;
      t.columns = &columns;
    }
    auto put_target = [&](int64_t k, double *row) {
      if (targets_apart && ready[k] != 0) row[prep.kept.position] = prep.targets[k];
    };
    // The rows handed to their nodes' tasks in their order.  Each row takes its first steps (its
    // start, the working target, the node's sampling policy) in turn; the rows for the tasks are
    // then held back and handed to the tasks node by node at the end of the block, or before a
    // row that goes the general way.
    const int64_t block_start = j;
    // A row whose start only notes the observation and whose node drops it, once the node is
    // marked, takes no step at all: its start's notes are those of the next row's start.
    // Nor does such a row with its working target ready whose marked node holds its rows for its
    // tasks and has no policy to decide on the row now: it is held as it is.
    const uint8_t *end_bytes = plain_start ? t.ends : nullptr;
    const uint8_t held_end = kEndMarked | kEndFeed | kEndHolds;
    const uint8_t held_mask = held_end | kEndCounts | (t.defer_admits ? 0 : kEndSampled);
    const bool holds_ready = prepared && held.most > 0;
    // Row k of node `end` written in the next held place, and kept there when `keep` (no branch on
    // it); the held rows are handed on once the places are full.
    auto hold = [&](int64_t k, int32_t end, bool keep) {
      held.rows[held.count] = static_cast<int32_t>(k);
      held.nodes[held.count] = end;
      held.count += keep;
      return held.count == held.most ? feed_held(t, held, block_start, values, block) : 0;
    };
    // The rows that are held as they are or dropped, in a run: each row's place written, and kept
    // only when it is held, without a branch on which (the rows of nodes that hold and of nodes
    // that drop come mixed).  The run stops before a row that takes a step.
    const bool runs = end_bytes != nullptr && holds_ready;
    // Whether row k, at node `end`, takes no step: its node drops it, or (*keep) holds it as it is
    // (no branch on the row's flags).
    auto no_step = [&](int64_t k, int32_t end, bool *keep) {
      const uint8_t e = end_bytes[end >= 1 ? end : 0];
      const bool drop = (e & (kEndMarked | kEndDrop)) == (kEndMarked | kEndDrop) && end >= 1;
      *keep = holds_ready && ready[k] != 0 && (e & held_mask) == held_end && end >= 1;
      return drop || *keep;
    };
    for (int64_t k = 0; k < count && rc == 0; ++k, ++j) {
      if (runs) {
        // The held rows' count and places at hand (the feed sees them through `held`).
        int32_t *const rows_at = held.rows, *const nodes_at = held.nodes;
        const int32_t most = held.most;
        int32_t at = held.count;
        // no_step's test, its bytes and masks at hand.
        const uint8_t *const bytes = end_bytes;
        const uint8_t *const ready_at = ready;
        constexpr uint8_t drops = kEndMarked | kEndDrop;
        {
          // The run's count goes through a variable of its own: `at`, whose address is never taken,
          // stays in a register in the loop below instead of being stored and loaded again around
          // each row's two stores.
          int32_t taken = at;
          const int64_t past =
              held_run(ends, bytes, ready_at, k, count, held_mask, held_end, rows_at, nodes_at, &taken, most);
          at = taken;
          j += past - k;
          k = past;
        }
        for (; k < count; ++k, ++j) {
          const int32_t end = ends[k];
          const uint8_t e = bytes[end >= 1 ? end : 0];
          const bool drop = (e & drops) == drops && end >= 1;
          const bool keep = ready_at[k] != 0 && (e & held_mask) == held_end && end >= 1;
          if (!(drop | keep)) break;
          rows_at[at] = static_cast<int32_t>(k);
          nodes_at[at] = end;
          at += keep;
          if (at == most) {
            held.count = at;
            if ((rc = feed_held(t, held, block_start, values, block)) != 0) break;
            at = held.count;
          }
        }
        if (rc == 0) held.count = at;
        if (k == count || rc != 0) break;
      }
      const int32_t end = ends[k];
      // (After a run, the row that stopped it takes a step.)
      if (end_bytes != nullptr && !runs) {
        bool keep;
        if (no_step(k, end, &keep)) {
          if (keep) rc = hold(k, end, true);
          continue;
        }
      }
      double *row = block + k * values;
      if (end >= 1) {
        // The row starts as in the general reading (an uplift tree's derived target written into
        // it); a boosting sample that leaves the row out: the general reading does not route it.
        const bool target_ready = prepared && ready[k] != 0;
        if (!target_ready || !plain_start) {
          put_target(k, row);
          bool kept = false;
          if ((rc = begin_row(buffer, ctx, j, values, row, &kept)) != 0) break;
          if (!kept) continue;
          // The target as the row's start leaves it.
          if (targets_apart) prep.targets[k] = row[prep.kept.position];
        }
        Node &n = t.nodes[end];
        if (!n.marked) mark_path(t, end);
        if (n.state == kDrop) continue;
        if (n.counts == nullptr) {
          if (boost && !target_ready) {
            if ((rc = syl_dbu1_working_target(buffer, ctx, row)) != 0) break;
            // The held row's tasks read its target apart.
            if (targets_apart) prep.targets[k] = row[prep.kept.position];
          }
          const bool holding = n.holds && held.most > 0;
          bool admit = true;
          if (n.sampled && !(t.defer_admits && holding)) {
            const double *target = targets_apart ? prep.targets + k : nullptr;
            if ((rc = sample_admits(t, n, row, target, prep.kept.position, &admit)) != 0) break;
          }
          if (holding) {
            // Kept when the node's policy admits the row.
            rc = hold(k, end, admit);
          } else if (admit) {
            put_target(k, row);
            rc = syl_task_input_entries(ctx, n.first, 1.0, j, values, row);
          }
          continue;
        }
        if (classes[k] >= 0) {
          n.counts[classes[k]] += 1;
          continue;
        }
      }
      // Not routed here alone: the general way, from the start.  It may hand the row on with a
      // share of its weight: the counts so far are added first, and the rows after it are fed one
      // by one, so that every sum is made in the order of the rows.  The rows held back go first.
      if (held.count > 0 && (rc = feed_held(t, held, block_start, values, block)) != 0) break;
      if ((rc = add_counts(t, rc)) != 0) break;
      put_target(k, row);
      rc = SylTaskInputVbuf(list, ctx, j, values, row, buffer);
    }
    if (rc == 0 && held.count > 0) rc = feed_held(t, held, block_start, values, block);
    t.columns = nullptr;
  }
  dsup_free(apart);
  dsup_free(adds);
  dsup_free(before_ends);
  dsup_free(sort_scratch);
  dsup_free(held.block);
  dsup_free(ends);
  rc = add_counts(t, rc);
  release_pools(t);
  free_table(t);
  return rc;
}
