// The reading of a pass whose tasks are all node-statistics tasks of one plain tree
// (sylpfast.cpp).
#pragma once

#include <atomic>
#include <cstdint>

#include "kel/kel.h"

struct SylRouteMemo;
struct SylTrainInput;
struct SylTaskList;
struct SylPassBuffer;

// Rewinds the training input and feeds every observation to the tasks of the nodes it reaches,
// when the list and the buffer allow it: *done is then true and the result is the pass's.  With
// *done false nothing was read and the general reading must run.
int syl_pass_fast_feed(KelContext *ctx, SylTrainInput *input, SylTaskList *list, SylPassBuffer *buffer,
                       int32_t values, bool *done);
// Where each observation's walk by the table ended in a plant's last pass (0: none), with the
// nodes as that pass described them; kept with the training input for the plant's next pass.  For
// the trees of a forest's batch, the walks in each tree, a slot each.
struct SylRouteMemo {
  int64_t rows;      // observations remembered
  int32_t *ends;     // by observation; slot s's at ends + s * rows
  int32_t trees;     // slots
  int32_t *plants;   // by slot: the plant remembered there (-1: none) and its root
  int32_t *roots;
  int32_t capacity;  // nodes described
  void *signs;       // by node identifier: the node as the pass described it
  uint8_t *starts;   // by node identifier: a row remembered there may start there in this pass (2: and
                     // its walk ends there; 3: its walk ends at once at above[node])
  int32_t *above;    // by node identifier
  // A forest's batch: by slot, a bit by observation set where the tree's bag holds it (words of
  // them a slot), and the plant whose bag slot s holds (-1: none known); null until a pass of the
  // batch has read every row tree by tree.
  uint64_t *bags;
  int32_t *bag_plants;
  // The lowest node identifier whose sign a pass may have set since the signs were last cleared
  // (those below it are as made, of no state): INT32_MAX when none is set.
  int32_t signed_from;
};
// Gives back the memo (*memo becomes null; sylinds.cpp).
void syl_pass_forget_routes(SylRouteMemo **memo);
// Rows whose walk started at the node their last pass's walk ended at (read by tests).
extern std::atomic<int64_t> syl_pass_remembered_starts;
// Of those, the rows remembered below a node that drops its rows in the pass, whose walk ended
// there at once (read by tests).
extern std::atomic<int64_t> syl_pass_ended_above;
// Rows of a forest's batch not walked down a tree whose bag, known from an earlier pass, leaves
// them out (read by tests).
extern std::atomic<int64_t> syl_pass_rows_out_of_bag;
// The most bytes the walks of a forest's batch may take to be remembered from pass to pass.
extern int64_t syl_pass_memo_bytes;
// Rows held back at least for their nodes' tasks to be fed on several threads (tests lower it), and
// the flushes so fed (read by tests).
extern int64_t syl_pass_apart_rows;
extern int64_t syl_pass_apart_flushes;
// Nodes of such flushes whose node statistics went as two parts on two threads (read by tests).
extern int64_t syl_pass_parted_nodes;
// Sampled nodes of such flushes whose node samples went on several threads (read by tests).
extern int64_t syl_pass_split_sample_nodes;
// Rows held back at most before they go to their nodes' tasks (tests lower it).
extern int32_t syl_pass_most_held;
// Rows a worker's room holds back at most for a forest's tree fed tree by tree: each worker has a
// room, so it is kept well below a block (the held rows go to their nodes' tasks when it is full,
// in their order, as a tree's rows past any room do).
extern int32_t syl_pass_room_rows;
// Boosting rows whose working target the routing threads made (read by tests).
extern std::atomic<int64_t> syl_pass_ready_targets;
// Sampled nodes a pass feeds (on threads) from which their policies decide on the rows held for
// them as the rows are handed on, not as each is read (with fewer, holding every row costs more
// than the decisions; tests lower it); and the rows so decided on (read by tests).
extern int32_t syl_pass_deferred_nodes;
extern std::atomic<int64_t> syl_pass_deferred_admits;
// The rows a sampled node's policy admitted handed on to its tasks at a time (each task taking
// them all before the next), few enough for the rows' lines to stay in cache from one node sample
// to the next (tests change it).
extern int32_t syl_pass_handed_rows;
// Test hook: when 1 or more, the held rows of every node with this identifier or a larger one fail
// to reach its tasks (condition 387 naming the node).
extern int32_t syl_pass_failing_nodes;
// Rows of a block routed on a thread at least, for the block to be routed on several threads (and
// a boosting pass's block sorted by node on them; tests lower it); and the blocks so sorted (read
// by tests).
extern int64_t syl_pass_route_share_rows;
extern std::atomic<int64_t> syl_pass_sorted_blocks;
// Rows of the sorted blocks that reached a node the pass drops.
extern std::atomic<int64_t> syl_pass_sorted_dropped_rows;
// Blocks of a forest's batch fed tree by tree on several threads.
extern std::atomic<int64_t> syl_pass_tree_blocks;
// Rows of those blocks whose starts and kept bag counts were found on the routing threads.
extern std::atomic<int64_t> syl_pass_rows_started_apart;
// Test hook: the boosting pass's ready marks of n rows (a multiple of 16) as its routing threads
// write them, by the rows one by one (path 0, as the loop of the rows past the last run of 256
// takes them), in 256-bit vectors (1) or 512-bit ones (2): ready[k] 1 where row k's end (ends[k],
// its flags bytes[end], kEndFeed 1 and kEndCounts 32) feeds it, not counting its class, and its
// kept target is the tree's (plants[k] == plant); the rows that feed but whose targets are to be
// made, a bit each in fresh[k / 16].  bytes has 3 bytes of room past its last end.  -1 when the
// processor lacks the path's vectors.
int syl_pass_mark_ready(int path, const int32_t *ends, const uint8_t *bytes, const int32_t *plants, int32_t plant,
                        uint8_t *ready, int64_t n, uint16_t *fresh);
// Test hook: the held rows (their numbers, ends, and weights and frequencies when not null) of a
// table of `capacity` nodes put in order by node as the pass hands them on: the rows, weights and
// frequencies by node into order, order_weights and order_frequencies, the nodes reached in the
// order of their first rows into reached, and by node identifier each node's held rows and the end
// of its place (0 for a node not reached).  The nodes reached; -1 when the counts were not left
// clear or the rows not let go.
int32_t syl_pass_arrange_held(int32_t capacity, int32_t count, const int32_t *rows, const int32_t *nodes,
                              const double *weights, const double *frequencies, int32_t *order, double *order_weights,
                              double *order_frequencies, int32_t *reached, int32_t *held, int32_t *place);
// Test hook: the pass's run of rows that its nodes hold as they are or drop, from row k on, in
// 256-bit vectors (path 1, eight rows at a time) or 512-bit ones (2, sixteen): as long as every
// row of the next group is held (ready[k] not 0 and its end's flags bytes[end] masked by
// held_mask are held_end) or dropped (flags kEndMarked 4 and kEndDrop 2) and the places cannot
// fill up (*at of most taken), each held row's number and end written at the next place of rows
// and nodes.  The row the pass's own loop goes on from; -1 when the processor lacks the vectors.
int64_t syl_pass_held_run(int path, const int32_t *ends, const uint8_t *bytes, const uint8_t *ready, int64_t k,
                          int64_t count, uint8_t held_mask, uint8_t held_end, int32_t *rows, int32_t *nodes,
                          int32_t *at, int32_t most);
// Rows routed at a time at most (tests lower it), and the rows x trees a forest's batch routes at a
// time at most: a block whose rows every tree walks apart on the threads costs a wake-up of them and
// ends as its longest tree ends, so a batch's blocks are larger.
extern int64_t syl_pass_block_rows;
extern int64_t syl_pass_batch_cells;
// Blocks of a forest's pass whose bag counts were drawn ahead on several threads, over the run.
extern int64_t syl_pass_blocks_drawn_ahead;
// Blocks of a forest's pass whose trees are not plants one after another and whose rows' kept bag
// counts were found on the routing threads, over the run.
extern int64_t syl_pass_blocks_spanned;
