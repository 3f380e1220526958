// Private to the table's reading of a pass (sylpfast.cpp and the sylpfast_*.cpp files beside it;
// not for other code): the node table and its limits, the records a block's routing works with,
// the rows held back for the nodes' tasks, and the steps one file of the reading takes for another.
// A source file defines DSUP_MODULE before it includes this header.
#pragma once

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

#include "dsup/dsup.h"
#include "dsup/dsupwork.h"
#include "kel/data/kelpar.h"
#include "kel/data/kelsall.h"
#include "kel/boost/kelgbm.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelregn.h"
#include "kel/grow/kelregt.h"
#include "kel/rules/kelrroute.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "syl/tasks/sylsmpo.h"
#include "kel/tree/keltrov.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylinds.h"
#include "syl/engine/sylpfast.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltfam.h"
#include "syl/engine/syltfsmp.h"
#include "syl/tasks/syltn.h"

namespace syl_pfast {

constexpr int32_t kNoNode = -31597;
constexpr uint8_t kEndsThere = 2;  // a memo's start where a walk ends at once
constexpr uint8_t kEndsAbove = 3;  // a memo's start below a dropping node: the walk ends there at once
constexpr int32_t kMostHops = 64;  // undescribed nodes a remembered row may lie below
constexpr int32_t kMaxThreads = 16;
// The most shares of a boosting block routed and put in order by node: several a thread, so that
// the threads free take the shares of one held up (at most what one kel_par_run_on gives items).
constexpr int32_t kMaxShares = 64;
constexpr int64_t kAhead = 16;  // rows read ahead
// Node identifiers beyond this: the general way.  A forest's batch of 50 trees of depth 10 takes
// about 90,000 identifiers; a node of the table takes about 200 bytes.
constexpr int32_t kLargestTable = 1 << 18;
constexpr int32_t kLocalBranches = 128;
constexpr int32_t kMostBags = 256;  // trees of a forest's batch routed by the table at most
constexpr int32_t kRowsAtOnce = 256;  // held rows handed to a node's tasks at a time
constexpr int32_t kAdmittedAtOnce = 2048;  // rows a sampled node's policy admitted, gathered before they go on

inline int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

enum : int8_t { kUnknown = 0, kFeed, kDrop, kSplit, kGeneral };

// How a split node finds the branch of a value the rule places.
enum : int8_t { kOneCutLt = 0, kOneCutLe, kOneCutGe, kOneCutGt, kCodeTable, kAnyRule };
constexpr int32_t kTableCodes = 64;

// What a row's walk reads of every node it meets (state, marked, sampled) lies together at the start.
struct Node {
  int8_t state;
  int8_t how;           // kSplit
  bool marked;          // the splits above it are marked as routed through
  bool sampled;         // kFeed: the node's sampling policy admits each row first
  int32_t column;       // kSplit: the value the rule reads; kFeed with counts: the target
  int32_t first_child;  // kSplit
  int32_t unplaced;     // kSplit: the branch of a value the rule does not place; 0 the general way
  double cut;           // kOneCut*
  double *counts;       // kFeed with counts: rows of each class, added to the tasks at the end
  int32_t classes;      // kFeed with counts
  int8_t code_branch[kTableCodes];  // kCodeTable: the branch of codes 0 to 63 (0 not placed)
  KelRuleRoute route;   // kSplit: the rule
  KelNode *node;
  int32_t parent;       // 0 for the root
  SylTask *first;       // kFeed: the node's first task entry
  bool holds;           // kFeed: the node's tasks can take the rows held back (syl_task_rows_fit)
  bool apart;           // kFeed, holds: the node's tasks can take them on a thread of their own (fed_apart)
  int32_t held;         // kFeed: rows of the block held back for the node's tasks
  int32_t place;        // kFeed: where the node's held rows go in the block's order by node
  int32_t sort_slot;    // kFeed, kDrop: its place among the ends a block sorted on threads counts
  // kFeed, sampled: its first entry's sampling policy, looked up at the node's first row of a block
  // fed tree by tree, and the row's value the stratum is read from (policy_known: 1 looked up, -1
  // the lookup failed or found none: each row asks as the row-by-row reading asks).
  int8_t policy_known;
  bool quick;           // the policy's codes come from `codes` (syl_smpl_quick)
  int32_t policy_column;
  void *policy;
  SylSmplQuick codes;
};

// A node as a row's walk reads it, packed beside the node table (which spreads what a step reads
// over several cache lines): what a split compares, where its children are, or that the walk ends.
enum : int8_t { kHopGeneral = 0, kHopEnd, kHopCount, kHopLt, kHopLe, kHopGe, kHopGt, kHopRule, kHopCodes };
struct Hop {
  union {
    double cut;            // kHopLt .. kHopGt
    const int8_t *codes;   // kHopCodes: the branch of codes 0 to 63 (0 not placed), packed beside the steps
  };
  int32_t column;       // a split's value, a counting end's target; -1 none
  int32_t first_child;  // a split's; a counting end: its classes
  int16_t branches;     // a split's
  int16_t unplaced;     // a split's branch of a value the rule does not place (0: the general way)
  int8_t kind;
  // A split whose children in the table are all plain ends (kHopEnd): a walk's step from it ends
  // the walk at the child it names, which is not read.
  bool ends_below;
};

// What a row's feed reads of the node it ends at, a byte a node (Table::ends).
enum : uint8_t { kEndFeed = 1, kEndDrop = 2, kEndMarked = 4, kEndSampled = 8, kEndHolds = 16, kEndCounts = 32 };

struct Table {
  KelContext *ctx;
  SylTaskList *list;
  const int32_t *stops;  // walk numbers of the needed nodes, ascending
  int32_t stop_count;
  int32_t capacity;
  Node *nodes;
  bool counting;         // some node holds counts
  bool bagged;           // rows come with their bag counts: no node holds counts
  // The lowest identifier the pass describes (describe_plant lowers it to the least it reaches):
  // the nodes below it stay as the table was made (no state), and loops over the nodes start there.
  int32_t first = 1;
  int32_t threads = 1;   // threads the held rows of different nodes may be fed on
  VekPool *pools[kMaxThreads] = {};  // the workers' pools, made at the first threaded feed
  int32_t pool_count = 0;
  // A sampled node's policy decides on the node's held rows as they are handed on (on the node's
  // thread), not on each row as it is read.
  bool defer_admits = false;
  // The ends of the plant (kFeed and kDrop nodes) by sort_slot, when blocks of rows can be put in
  // order by node on the routing threads.
  int32_t *sort_ends = nullptr;
  int32_t sort_slots = 0;
  // Values of the block's rows kept apart for the feeds of a block put in order by node.
  const SylBlockColumns *columns = nullptr;
  // By the block's row: room for the frequency a forest's tree gave each held row, read there by
  // the tasks of a node whose tasks can take them apart (null: the held rows carry it while the
  // node's tasks read them).  Nodes are then fed one at a time.
  double *frequencies = nullptr;
  // By node identifier, made by pack_table: the packed steps of the walks, each end's byte, and a
  // count of the held rows that arrange_held keeps (0 between its calls).
  Hop *hops = nullptr;
  uint8_t *ends = nullptr;
  int32_t *tally = nullptr;
  void *packed = nullptr;
};

// With a memo (remembered: the block's rows' entries, starts: the nodes a row may start at), a row
// starts its walk at the node remembered for it when it may, and the node its walk ends at is
// remembered for the next pass.
struct Remembered {
  int32_t *ends;          // the block's first row's entry
  const uint8_t *starts;  // by node identifier, capacity of them
  int64_t stride = 0;     // the trees of a batch: tree i's entries at ends + slots[i] * stride
  const int32_t *slots = nullptr;
  const int32_t *above = nullptr;  // by node identifier: the dropping node of a kEndsAbove start
  // A forest's batch whose trees' bags are known from an earlier pass: by slot (words of them a
  // slot), a bit by observation, set where the tree's bag holds the row; `first` the observation of
  // the block's first row.  A row outside a tree's bag is not walked down it: its end there is the
  // tree's root (null: every row walks).
  const uint64_t *bags = nullptr;
  int64_t words = 0;
  int64_t first = 0;
};

// The 64 bits of `bits` from bit `at` on (bit 0 of the result is bit `at`), those past `n` clear.
inline uint64_t bits_from(const uint64_t *bits, int64_t at, int64_t n) {
  const int64_t word = at >> 6;
  const int32_t shift = static_cast<int32_t>(at & 63);
  uint64_t v = bits[word] >> shift;
  if (shift != 0 && n > 64 - shift) v |= bits[word + 1] << (64 - shift);
  return n >= 64 ? v : v & ((uint64_t{1} << n) - 1);
}

// The working targets of the boosting model, made ready for the routed rows on the routing
// threads: a row that reaches a node that needs it gets the target the model keeps for it, or one
// made as the model makes it (kel_gbm_fresh_target), written and marked ready, so that the row's
// feed does not ask the model for it.  A row whose target cannot be made here is not marked.
struct Prep {
  KelGbmKeptTargets kept;
  int64_t first_observation;  // of the block's first row
  // By the block's row: the working target of a row marked ready and, when stratum_column is 0 or
  // more, the row's value there (null: not kept apart).
  double *targets = nullptr;
  double *strata = nullptr;
  int32_t stratum_column = -1;
  // By node identifier: the table's ends (Table::ends), read in place of the nodes (null: the nodes).
  const uint8_t *end_bytes = nullptr;
};

// ----- a block's rows put in order by node on several threads -----
// A block's routed rows are put in order by node as feed_held puts the held rows, on the routing
// threads: each share of the block counts its rows per end of the plant and notes its first row
// of each as it is routed; the places of each share's rows of a node follow from the counts (the
// nodes in the order of their first rows, as feed_held finds them); each share then writes its
// rows into their places.  A block goes this way only when every row in it reaches an end of the
// plant with its working target ready and a start that only notes the observation, and every node
// it feeds holds its rows (a sampled node's policy deciding on them as they are handed on).
struct Sorting {
  const Table *t = nullptr;
  const int32_t *ends = nullptr;
  const uint8_t *ready = nullptr;
  int32_t count = 0;            // rows in the block
  int32_t shares = 0;           // the routing's shares; 0: the block is not sorted
  int32_t each = 0;             // rows of a share (the last may have fewer)
  int32_t *counts = nullptr;    // shares x sort_slots: rows of each end; then the share's next place
  int32_t *firsts = nullptr;    // shares x sort_slots: the share's first row of each end, INT32_MAX none
  int32_t *slots = nullptr;     // the sort_slot of each row
  int32_t *order = nullptr;     // the rows' places by node
  bool odd[kMaxShares] = {};    // the share has a row that cannot go this way
};

// The starts of a forest's block made on the routing threads, for a pass whose rows' starts only
// note the observation and its own frequency and whose sampler keeps the batch's bag counts from
// pass to pass: each row's kept draws, looked up at the place it will take (null: not kept so; the
// row starts on the step's thread, as do those after it), and its own frequency.  The sampler is
// only read; the step's thread then meets the rows found kept at once (start_bag_rows).
struct RowStarts {
  const KelForestSampler *sampler;
  int32_t first, count;        // the plants from the batch's first tree to its last
  int64_t place;               // the place of the block's first row
  int32_t target, frequency;   // 0-based, -1 none
  bool unit;                   // every row's frequency is 1
  const uint8_t **kept_rows;   // by the block's row
  double *own;                 // by the block's row (with a frequency only)
  double *targets;             // by the block's row, its target (null: not kept)
};

// One share of a block's rows routed on a thread of its own.
struct Share {
  const Node *nodes;
  const Hop *hops;
  int32_t capacity;
  const int32_t *roots;
  int32_t plants, values;
  const double *rows;
  int64_t count;
  int32_t *ends;
  int16_t *classes;
  int64_t stride;
  const Prep *prep;  // a single tree's rows: their working targets made ready after the routing
  int64_t from;      // the share's first row in the block
  uint8_t *ready;
  Sorting *sorting;  // a single tree's rows: counted by end after their targets are made ready
  int32_t index;     // the share's place among the block's shares
  Remembered memo;   // a single tree's rows: where their walks ended in the last pass (ends null: none)
  int64_t general;   // the share's rows (in any tree) that go the general way
  const RowStarts *starts;  // a forest's rows: their starts made too (null: not here)
  // The block's rows taken a piece at a time by whichever share is free (the share then holds the
  // whole block, from its first row); null: the share's own rows.
  struct Pieces *pieces;
};

struct Pieces {
  std::atomic<int64_t> next{0};
  int64_t size = 0;
};

// The rows of a block held back for the tasks of their nodes, in their order: the row's place in
// the block, its node and, in a forest's batch, its weight and the frequency the tree gave it; and
// the room to put them in order by node.
struct Held {
  int32_t *rows = nullptr;
  int32_t *nodes = nullptr;
  double *weights = nullptr;  // null: every row weighs 1
  double *frequencies = nullptr;
  int32_t frequency_column = -1;  // the column the frequencies go back to; -1 none
  // The frequencies are not held with the rows (frequencies null) but already written by the
  // block's row into the room the node's tasks read them from.
  bool placed = false;
  int32_t *order = nullptr;
  double *order_weights = nullptr;
  double *order_frequencies = nullptr;
  int32_t *reached = nullptr;
  int32_t count = 0;
  int32_t most = 0;
  void *block = nullptr;
};

// The next block of the pass's rows (at most `chunk`); *count 0 after the last.
inline int next_block(KelContext *ctx, SylTrainInput *input, int64_t chunk, double **block, int64_t *count) {
  *count = 0;
  const int rc = syl165(ctx, input, block, chunk, count);
  if (rc == 1) {
    *count = 0;
    return 0;
  }
  return rc != 0 ? traced(rc) : 0;
}

// The observation's start in the pass buffer; *kept false when a boosting sample leaves it out.
inline int begin_row(SylPassBuffer *buffer, KelContext *ctx, int64_t observation, int32_t values, double *row,
                     bool *kept) {
  const int rc = SylDbu1InitObs(buffer, ctx, observation, values, row);
  *kept = rc == 0;
  return rc == 1 ? 0 : traced(rc);
}

// The steps one file of the reading takes for another, each described where it is defined.

// ----- the node table (sylpfast_table.cpp) -----
int describe_plant(Table &t, int32_t root);
SylRouteMemo *remember_routes(SylTrainInput *input, const Table &t, const int32_t *plants, const int32_t *roots,
                              int32_t trees, int64_t rows, int32_t *slots);
int table_fits(KelContext *ctx, const SylTaskList *list, KelTgen **g, bool *fits);
void mark_path(Table &t, int32_t id);
int add_counts(Table &t, int rc);
bool pack_table(Table &t);
void free_table(Table &t);

// ----- a block's rows routed by the table (sylpfast_route.cpp) -----
int64_t route_block(const Node *nodes, const Hop *hops, int32_t capacity, const int32_t *roots, int32_t plants, double *block,
                    int64_t count, int32_t values, int32_t threads, int32_t *ends, int16_t *classes, int64_t stride,
                    const Prep *prep = nullptr, uint8_t *ready = nullptr, Sorting *sorting = nullptr,
                    const Remembered *memo = nullptr, const RowStarts *starts = nullptr);
void place_share(void *item);

// ----- the held rows handed to the nodes' tasks (sylpfast_feed.cpp) -----
bool hold_room(Held &h, int64_t most, bool weighted, int32_t frequency_column);
int sample_admits(const Table &t, Node &n, const double *row, const double *apart, int32_t apart_column, bool *admit);
int feed_node(const Table &t, const Held &h, int32_t id, int64_t first_observation, int32_t values, double *block,
              double *frequencies = nullptr);
int32_t worker_pools(Table &t, int32_t threads);
void release_pools(Table &t);
int32_t arrange_held(Table &t, Held &h);
// The rows of a run that are held as they are or dropped, from row k on, sixteen at a time while
// all sixteen are and the held places (at of most taken) cannot fill up: each row held (kept
// where its end's byte, masked by held_mask, is held_end and its target is ready) written at the
// next place, its row in `rows` and its end in `nodes`, as the pass's own loop writes them (a
// dropped row's place is not written).  The row the run goes on from (k when the lanes are not
// had); *at the places taken after.
int64_t held_run(const int32_t *ends, const uint8_t *bytes, const uint8_t *ready, int64_t k, int64_t count,
                 uint8_t held_mask, uint8_t held_end, int32_t *rows, int32_t *nodes, int32_t *at, int32_t most);
int feed_held(Table &t, Held &h, int64_t first_observation, int32_t values, double *block);
int32_t *number_ends(Table &t);
int feed_sorted(Table &t, Held &h, int64_t first_observation, int32_t values, double *block, Sorting &s,
                const SylBlockColumns *columns);

// ----- the trees of a forest's batch (sylpfast_bag.cpp) -----
int feed_bags(KelContext *ctx, SylTrainInput *input, SylTaskList *list, SylPassBuffer *buffer, int32_t values,
              bool *done);

}  // namespace syl_pfast
