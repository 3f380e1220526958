// The table reading of a pass (rows in blocks, routed by a table of the tree's nodes on several
// threads) against the general reading, one observation at a time (debug switch sylrowwise): a
// tree grown through node samples drawn by the sampling policy, with surrogates; a boosted model
// whose iterations draw their own samples of the rows; forests whose trees grow together, each on
// its own bag of the rows, with and without a frequency variable.  Both readings must give the
// same model, fit table and scores, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kel/boost/kelgbm.h"
#include "syl/engine/sylpfast.h"
#include "syl/front/sylfront_testutil.h"

namespace {

// x1 misses a value in every 13th row and c in every 17th, so that a node whose rule reads them
// and has surrogates sends those rows the general way in the middle of a block.
std::string table(int rows) {
  std::ostringstream out;
  out << "x1,x2,c,f,y\n";
  for (int i = 0; i < rows; ++i) {
    const int a = (i * 37) % 1000, b = (i * 7919) % 997, k = (i * 11) % 5;
    const unsigned h = static_cast<unsigned>(i) * 2654435761u;
    const int y = (a + 3 * b + 400 * (k == 2) + static_cast<int>(h >> 22)) % 2000 > 1100 ? 1 : 0;
    if (i % 13 == 5) out << ",";
    else out << a / 10.0 << ",";
    out << b << ",";
    if (i % 17 != 3) out << static_cast<char>('A' + k);
    out << "," << 1 + i % 3 << "," << y << "\n";
  }
  return out.str();
}

// Threads for the table reading (its routing on several threads has a test of its own, on more
// rows), and a training pool that holds a pass's node samples (the planner of the tests stands in
// for the real one).
struct Options {
  std::string switches = vekhost::get_option("DEBUGSWITCHES"), threads = vekhost::get_option("THREADS"),
              cpus = vekhost::get_option("CPUCOUNT");
  syltest::Planner planner = syltest::planner();
  Options() {
    vekhost::set_option("THREADS", "YES");
    vekhost::set_option("CPUCOUNT", "4");
    syltest::planner().minimum = 8e6;
    syltest::planner().sufficient = 16e6;
    syltest::planner().task = 4e6;
  }
  ~Options() {
    vekhost::set_option("DEBUGSWITCHES", switches);
    vekhost::set_option("THREADS", threads);
    vekhost::set_option("CPUCOUNT", cpus);
    syltest::planner() = planner;
  }
};

}  // namespace

// The ready marks of a boosting block's kept targets in vectors are those of the rows one by one:
// rows of ends that feed, count their classes, drop or hold none, of the general way (0 or less),
// kept for the tree or to be made.  The first 16 rows are checked by hand.
TEST(SylPassTable, ReadyMarksInVectorsAsRowByRow) {
  // End flags: 1 feeds, 33 feeds by counting classes, 2 drops, 16 + 1 feeds and holds, 0 nothing.
  std::vector<uint8_t> bytes(300 + 3, 0);
  bytes[5] = 1;
  bytes[6] = 33;
  bytes[7] = 2;
  bytes[8] = 17;
  const int32_t plant = 4;
  std::vector<int32_t> ends = {5, 5, 6, 7, 8, 8, 0, -1, 9, 5, 8, 6, 5, 8, 7, 5};
  std::vector<int32_t> plants = {4, 3, 4, 4, 4, 2, 4, 4, 4, 4, 0, 3, 4, 4, 3, 5};
  const std::vector<uint8_t> ready_by_hand = {1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0};
  const uint16_t fresh_by_hand = (1u << 1) | (1u << 5) | (1u << 10) | (1u << 15);
  std::mt19937 rng(7);
  for (uint32_t id = 1; id < 300; ++id)
    if (id > 9) bytes[id] = static_cast<uint8_t>(std::vector<int>{0, 1, 2, 17, 33, 35, 49}[rng() % 7]);
  for (int64_t k = 16; k < 16 * 80; ++k) {
    ends.push_back(static_cast<int32_t>(rng() % 303) - 3);
    plants.push_back(rng() % 3 == 0 ? plant - 1 : plant);
  }
  const auto n = static_cast<int64_t>(ends.size());
  std::vector<uint8_t> ready0(n, 9);
  std::vector<uint16_t> fresh0(n / 16, 9);
  ASSERT_EQ(syl_pass_mark_ready(0, ends.data(), bytes.data(), plants.data(), plant, ready0.data(), n, fresh0.data()), 0);
  EXPECT_EQ(std::vector<uint8_t>(ready0.begin(), ready0.begin() + 16), ready_by_hand);
  EXPECT_EQ(fresh0[0], fresh_by_hand);
  int paths = 0;
  for (int path = 1; path <= 2; ++path) {
    std::vector<uint8_t> ready(n, 9);
    std::vector<uint16_t> fresh(n / 16, 9);
    if (syl_pass_mark_ready(path, ends.data(), bytes.data(), plants.data(), plant, ready.data(), n, fresh.data()) != 0)
      continue;  // the processor lacks the path's vectors
    ++paths;
    EXPECT_EQ(ready, ready0) << "path " << path;
    EXPECT_EQ(fresh, fresh0) << "path " << path;
  }
  EXPECT_GE(paths, 1);
}

// The run of rows held as they are or dropped, in vectors, is the pass's row-by-row loop over the
// whole groups before the first row that takes a step (a row not ready, an end that counts, is
// sampled or not marked, the general way) or before the held places could fill up: the same rows
// held, in order, with their ends.
TEST(SylPassTable, HeldRunsInVectorsAsRowByRow) {
  // End flags: marked 4, drops 2, feeds 1, sampled 8, holds 16, counts 32.
  const uint8_t held_end = 4 | 1 | 16, held_mask = held_end | 32 | 8;
  const std::vector<uint8_t> kinds = {4 | 2, held_end, held_end, held_end | 8, held_end | 32, 1 | 16, 0};
  std::mt19937 rng(13);
  std::vector<uint8_t> bytes(205, 0);  // every end below (up to 145 + 59) names an entry
  for (size_t id = 1; id < 200; ++id) bytes[id] = kinds[rng() % 3];  // mostly dropping and holding ends
  for (size_t id = 150; id < 200; ++id) bytes[id] = kinds[rng() % kinds.size()];
  const int64_t count = 3000;
  std::vector<int32_t> ends(count);
  std::vector<uint8_t> ready(count);
  for (int64_t k = 0; k < count; ++k) {
    // Long stretches of rows that take no step, a row that does now and then.
    const bool odd = rng() % 97 == 0;
    ends[k] = odd ? static_cast<int32_t>(rng() % 60) + 145 - (rng() % 9 == 0 ? 150 : 0) : 1 + static_cast<int32_t>(rng() % 149);
    ready[k] = odd && rng() % 3 == 0 ? 0 : 1;
  }
  auto no_step = [&](int64_t k, bool *keep) {
    const int32_t end = ends[k];
    const uint8_t e = bytes[end >= 1 ? end : 0];
    const bool drop = (e & 6) == 6 && end >= 1;
    *keep = ready[k] != 0 && (e & held_mask) == held_end && end >= 1;
    return drop || *keep;
  };
  int paths = 0;
  for (int path = 1; path <= 2; ++path) {
    const int64_t lanes = path == 1 ? 8 : 16;
    for (int32_t room : {1 << 20, 40}) {
      int64_t runs = 0, rows_run = 0;
      bool had = true;
      for (int64_t k = 0; k < count;) {
        const int32_t before = 7;  // places taken before the run
        std::vector<int32_t> rows(count + 64, -1), nodes(count + 64, -1);
        int32_t at = before;
        const int64_t past = syl_pass_held_run(path, ends.data(), bytes.data(), ready.data(), k, count, held_mask,
                                               held_end, rows.data(), nodes.data(), &at, before + room);
        if (past < 0) {  // the processor lacks the path's vectors
          had = false;
          break;
        }
        paths += k == 0 && room > 40;
        // Row by row: the rows held up to the first that takes a step, a group at a time while
        // the places cannot fill up.
        int64_t expect = k;
        int32_t n = before;
        std::vector<int32_t> held_rows, held_nodes;
        for (bool go = true; go && expect + lanes <= count && n + lanes < before + room;) {
          std::vector<int32_t> r, e;
          for (int64_t i = expect; go && i < expect + lanes; ++i) {
            bool keep = false;
            go = no_step(i, &keep);
            if (keep) {
              r.push_back(static_cast<int32_t>(i));
              e.push_back(ends[i]);
            }
          }
          if (!go) break;
          held_rows.insert(held_rows.end(), r.begin(), r.end());
          held_nodes.insert(held_nodes.end(), e.begin(), e.end());
          n += static_cast<int32_t>(r.size());
          expect += lanes;
        }
        ASSERT_EQ(past, expect) << "path " << path << " from row " << k;
        ASSERT_EQ(at, n) << "path " << path << " from row " << k;
        EXPECT_EQ(std::vector<int32_t>(rows.begin() + before, rows.begin() + at), held_rows) << "from row " << k;
        EXPECT_EQ(std::vector<int32_t>(nodes.begin() + before, nodes.begin() + at), held_nodes) << "from row " << k;
        runs += past > k;
        rows_run += past - k;
        // On from the row after the one the run stopped before (or the next row).
        k = past + 1 + static_cast<int64_t>(rng() % 5);
      }
      if (had && room > 40) {
        EXPECT_GT(runs, 10) << "path " << path;
        EXPECT_GT(rows_run, count / 2) << "path " << path;
      }
    }
  }
  EXPECT_GE(paths, 1);
}

// The held rows put in order by node: each node's rows, weights and frequencies in the order they
// came, the nodes in the order of their first rows, each node's count and the end of its place, as
// a grouping done here by hand finds them: blocks of one node, of one node but one row (first, last,
// at and past a multiple of 64), of odd and even counts (the two halves counted apart), and of many
// nodes.
TEST(SylPassTable, HeldRowsArrangedByNodeAsGroupedByHand) {
  std::mt19937 rng(29);
  const int32_t capacity = 80;
  struct Case {
    int32_t count, nodes, odd;  // odd: the place of one row reaching another node (-1 none)
  };
  const std::vector<Case> cases = {{1, 1, -1},   {2, 1, -1},   {63, 1, -1}, {64, 1, -1},  {65, 1, -1},
                                   {700, 1, -1}, {700, 1, 0},  {700, 1, 699}, {700, 1, 130}, {130, 1, 129},
                                   {128, 1, 127}, {129, 1, 128}, {700, 2, -1}, {701, 5, -1}, {3000, 64, -1}};
  for (const Case &c : cases)
    for (int carried = 0; carried < 3; ++carried) {
      // carried 0: rows alone; 1: with weights; 2: with weights and frequencies.
      std::vector<int32_t> rows(c.count), nodes(c.count);
      std::vector<double> weights(c.count), frequencies(c.count);
      const int32_t base = 3 + static_cast<int32_t>(rng() % 8);
      for (int32_t i = 0; i < c.count; ++i) {
        rows[i] = 2 * i + static_cast<int32_t>(rng() % 2);
        nodes[i] = base + static_cast<int32_t>(rng() % c.nodes);
        weights[i] = 0.5 + i;
        frequencies[i] = 1000.0 + i;
      }
      if (c.odd >= 0) nodes[c.odd] = base + 1;
      // By hand: the nodes in the order first reached, each one's rows in order.
      std::vector<int32_t> reached_hand, held_hand(capacity, 0), place_hand(capacity, 0);
      std::vector<int32_t> order_hand;
      std::vector<double> weights_hand, frequencies_hand;
      for (int32_t i = 0; i < c.count; ++i)
        if (held_hand[nodes[i]]++ == 0) reached_hand.push_back(nodes[i]);
      for (const int32_t id : reached_hand) {
        for (int32_t i = 0; i < c.count; ++i)
          if (nodes[i] == id) {
            order_hand.push_back(rows[i]);
            weights_hand.push_back(weights[i]);
            frequencies_hand.push_back(frequencies[i]);
          }
        place_hand[id] = static_cast<int32_t>(order_hand.size());
      }
      std::vector<int32_t> order(c.count, -1), reached(c.count, -1), held(capacity, -1), place(capacity, -1);
      std::vector<double> order_weights(c.count, -1.0), order_frequencies(c.count, -1.0);
      const int32_t touched = syl_pass_arrange_held(
          capacity, c.count, rows.data(), nodes.data(), carried >= 1 ? weights.data() : nullptr,
          carried >= 2 ? frequencies.data() : nullptr, order.data(), order_weights.data(), order_frequencies.data(),
          reached.data(), held.data(), place.data());
      const std::string what = "count " + std::to_string(c.count) + " nodes " + std::to_string(c.nodes) + " odd " +
                               std::to_string(c.odd) + " carried " + std::to_string(carried);
      ASSERT_EQ(touched, static_cast<int32_t>(reached_hand.size())) << what;
      EXPECT_EQ(std::vector<int32_t>(reached.begin(), reached.begin() + touched), reached_hand) << what;
      EXPECT_EQ(order, order_hand) << what;
      for (const int32_t id : reached_hand) {
        EXPECT_EQ(held[id], held_hand[id]) << what << " node " << id;
        EXPECT_EQ(place[id], place_hand[id]) << what << " node " << id;
      }
      if (carried >= 1) {
        EXPECT_EQ(order_weights, weights_hand) << what;
      }
      if (carried >= 2) {
        EXPECT_EQ(order_frequencies, frequencies_hand) << what;
      }
    }
}

TEST(SylPassTable, SamplesSurrogatesAndBoostingAsTheGeneralReading) {
  Options options;
  const std::string rows = table(4000);
  const std::string inputs = " input x1 x2 / level=interval;\n input c / level=nominal;\n";
  const std::vector<syltest::SwitchedStep> models = {
      {"SYLVA",
       " data=kit.rows criterion=gini maxbranch=2 maxdepth=4 leafsize=5 splitsize=10 nodesample=400"
       " maxsurrogates=2;\n target y / level=binary;\n" + inputs +
           " interact;\n train;\n save model=kit.model nodestats=kit.ns;\nrun;\nquit;\n",
       {"model.csv", "ns.csv"}},
      {"TREEBOOST",
       " data=kit.rows iterations=2 maxdepth=3 leafsize=5 splitsize=10 maxbranch=2 shrinkage=0.2"
       " trainproportion=0.6 maxsurrogates=1;\n target y / level=binary;\n" + inputs +
           " save fit=kit.fit nodestats=kit.ns;\n score data=kit.few out=kit.scored;\nrun;\nquit;\n",
       {"fit.csv", "ns.csv", "scored.csv"}},
      // Two trees of a forest grown together, bagged, each row weighed by its count in the bag
      // times its frequency.
      {"FOREST",
       " data=kit.rows maxtrees=2 maxdepth=3 ninputs=2 leafsize=5 criterion=gini seed=3;\n target y / level=binary;\n" +
           inputs + " freq f;\n save model=kit.model nodestats=kit.ns;\n score data=kit.few out=kit.scored;\nrun;\nquit;\n",
       {"model.csv", "ns.csv", "scored.csv"}},
      {"FOREST",
       " data=kit.rows maxtrees=2 maxdepth=3 ninputs=2 leafsize=5 criterion=gini seed=3;\n target y / level=binary;\n" +
           inputs + " save model=kit.model nodestats=kit.ns;\n score data=kit.few out=kit.scored;\nrun;\nquit;\n",
       {"model.csv", "ns.csv", "scored.csv"}},
      // With surrogates, the blocks holding a row whose rule value is missing go row by row.
      {"FOREST",
       " data=kit.rows maxtrees=3 maxdepth=3 ninputs=2 leafsize=5 criterion=gini seed=3 maxsurrogates=1;\n"
       " target y / level=binary;\n" + inputs + " freq f;\n save model=kit.model nodestats=kit.ns;\nrun;\nquit;\n",
       {"model.csv", "ns.csv"}},
  };
  const std::string few = rows.substr(0, rows.find('\n', 3000) + 1);
  // The sampled nodes' policies decide on the rows held for them whenever the nodes are fed apart.
  const int32_t deferred_nodes = syl_pass_deferred_nodes;
  syl_pass_deferred_nodes = 1;
  // Several blocks a pass: a forest's rows met on the routing threads follow on from the last
  // block's (1,500 rows a block for two trees, 1,000 for three).
  const int64_t block_rows = syl_pass_block_rows, batch_cells = syl_pass_batch_cells;
  syl_pass_block_rows = syl_pass_batch_cells = 3000;
  const int64_t deferred = syl_pass_deferred_admits.load(), by_tree = syl_pass_tree_blocks.load(),
                started = syl_pass_rows_started_apart.load(), drawn_ahead = syl_pass_blocks_drawn_ahead;
  syltest::expect_files_as_the_general_way(models, "sylrowwise", {{"rows", rows}, {"few", few}});
  EXPECT_GT(syl_pass_deferred_admits.load(), deferred + 1000);
  // The forests' blocks go tree by tree on two threads, the frequencies kept apart from the rows;
  // after a batch's first block, the rows' starts are made on the routing threads.
  EXPECT_GT(syl_pass_tree_blocks.load(), by_tree + 2 * 4);
  EXPECT_GT(syl_pass_rows_started_apart.load(), started + 3 * 2 * 4000);
  // In a batch's first pass, the bag counts of the blocks after the first are drawn ahead (by the
  // forests of two trees grown tree by tree: 1,500 and 1,000 rows from row 1,500 on).
  EXPECT_GE(syl_pass_blocks_drawn_ahead, drawn_ahead + 2 * 2);
  syl_pass_deferred_nodes = deferred_nodes;
  syl_pass_block_rows = block_rows;
  syl_pass_batch_cells = batch_cells;
}

// A block of more rows than the table reading holds back at a time (30,000 rows here, or rows of
// the trees of a forest's batch): the rows held so far go to their nodes' tasks in the middle of
// the block, in the middle of a row's trees, each with the frequency its own tree gave it; fed
// tree by tree, in the middle of a tree's rows (past 30,000, or past a worker's room of 7,000 when
// nothing else limits them).  The root's node sample admits rows by its policy;
// the rows' walks start where they ended in the batch's last pass.
TEST(SylPassTable, RowsHeldBackPastTheirRoomAsTheGeneralReading) {
  Options options;
  const int32_t most_held = syl_pass_most_held;
  syl_pass_most_held = 30000;
  const std::string rows = table(80000);
  const std::string statements =
      " data=kit.rows maxtrees=2 maxdepth=2 ninputs=2 leafsize=5 criterion=gini seed=5;\n target y / level=binary;\n"
      " input x1 x2 / level=interval;\n input c / level=nominal;\n freq f;\n"
      " save model=kit.model nodestats=kit.ns;\nrun;\nquit;\n";
  std::vector<std::string> general;
  const int64_t by_tree = syl_pass_tree_blocks.load(), remembered = syl_pass_remembered_starts.load(),
                started = syl_pass_rows_started_apart.load(), outside = syl_pass_rows_out_of_bag.load();
  // Third: the rows held back without a limit but the workers' rooms, which hold a tree's rows.
  const int32_t room_rows = syl_pass_room_rows;
  for (const char *switches : {"sylrowwise", "", "rooms"}) {
    const bool rooms = std::string(switches) == "rooms";
    vekhost::set_option("DEBUGSWITCHES", rooms ? "" : switches);
    syl_pass_most_held = rooms ? most_held : 30000;
    syl_pass_room_rows = rooms ? 7000 : room_rows;
    const int64_t fed_by_tree = syl_pass_tree_blocks.load();
    syltest::Step s(statements, "FOREST", "", "", {{"rows", rows}});
    syl_pass_room_rows = room_rows;
    ASSERT_EQ(s.ended.status, 0) << switches << s.log;
    if (rooms) {
      EXPECT_GT(syl_pass_tree_blocks.load(), fed_by_tree);
    }
    for (const char *file : {"model.csv", "ns.csv"}) {
      const std::string got = syltest::slurp(s.dir / file);
      EXPECT_GT(got.size(), 100u) << file;
      if (general.size() < 2) general.push_back(got);
      else EXPECT_EQ(got, general[file[0] == 'm' ? 0 : 1]) << file;
    }
  }
  EXPECT_GT(syl_pass_tree_blocks.load(), by_tree);
  // After the first pass, the rows start each tree's walk where that tree's last walk ended.
  EXPECT_GT(syl_pass_remembered_starts.load(), remembered + 2 * 2 * 80000);
  EXPECT_GT(syl_pass_rows_started_apart.load(), started + 80000);
  // And a row outside a tree's bag (about a third of them) is not walked down it again.
  EXPECT_GT(syl_pass_rows_out_of_bag.load(), outside + 2 * 2 * 80000 / 4);
  syl_pass_most_held = most_held;
}

// A training pool that holds a few nodes' samples a pass: a pass grows a part of the batch's trees,
// which read the slots of their own trees in the memo of the rows' walks (the first pass's trees,
// in their order, are not the later passes'), and drops the rows of the other parts high up: a
// row remembered below such a node ends there at once and stays remembered where it was, for the
// pass that grows its part again.
TEST(SylPassTable, ForestPassesOfSomeTreesOfTheBatchAsTheGeneralReading) {
  Options options;
  syltest::planner() = syltest::Planner{};
  const std::string rows = table(300);
  const int64_t remembered = syl_pass_remembered_starts.load(), above = syl_pass_ended_above.load(),
                spanned = syl_pass_blocks_spanned;
  syltest::expect_files_as_the_general_way(
      {{"FOREST",
        " data=kit.rows maxtrees=6 maxdepth=5 ninputs=2 leafsize=2 criterion=gini seed=7;\n target y / level=binary;\n"
        " input x1 x2 / level=interval;\n input c / level=nominal;\n freq f;\n"
        " save model=kit.model nodestats=kit.ns;\nrun;\nquit;\n",
        {"model.csv", "ns.csv"}}},
      "sylrowwise", {{"rows", rows}});
  EXPECT_GT(syl_pass_remembered_starts.load(), remembered + 6 * 300);
  EXPECT_GT(syl_pass_ended_above.load(), above + 300);
  // Passes of trees that are not plants one after another read their bag counts kept on the
  // routing threads too.
  EXPECT_GT(syl_pass_blocks_spanned, spanned);
}

// The working targets of a boosted model made on the routing threads (rows routed in two shares,
// a sample of rows of their own in no iteration, so that each row's start is skipped too): a
// two-class and a squared loss, their node statistics, fit and scores as the general reading's.
// Rows whose rule value is missing and go to a surrogate take the general way in the middle of
// the block.
TEST(SylPassTable, BoostingTargetsMadeOnTheRoutingThreadsAsTheGeneralReading) {
  Options options;
  const std::string rows = table(40000);
  const std::string few = rows.substr(0, rows.find('\n', 3000) + 1);
  const std::string inputs = " input x2 / level=interval;\n input c / level=nominal;\n";
  const std::string common = " iterations=4 maxdepth=3 leafsize=5 splitsize=10 maxbranch=2 shrinkage=0.2 maxsurrogates=1;\n";
  const std::vector<syltest::SwitchedStep> models = {
      {"TREEBOOST",
       " data=kit.rows" + common + " target y / level=binary;\n input x1 x2 / level=interval;\n input c / level=nominal;\n"
           " save fit=kit.fit nodestats=kit.ns;\n score data=kit.few out=kit.scored;\nrun;\nquit;\n",
       {"fit.csv", "ns.csv", "scored.csv"}},
      {"TREEBOOST",
       " data=kit.rows" + common + " target x1 / level=interval;\n" + inputs +
           " save fit=kit.fit nodestats=kit.ns;\n score data=kit.few out=kit.scored;\nrun;\nquit;\n",
       {"fit.csv", "ns.csv", "scored.csv"}},
  };
  const int64_t before = syl_pass_ready_targets.load(), sorted = syl_pass_sorted_blocks.load();
  const int64_t remembered = syl_pass_remembered_starts.load();
  syltest::expect_files_as_the_general_way(models, "sylrowwise", {{"rows", rows}, {"few", few}});
  // Every iteration after the first makes its rows' targets on the routing threads, and the passes
  // whose rows all reach nodes by the table sort them by node on two threads.
  EXPECT_GT(syl_pass_ready_targets.load(), before + 2 * 3 * 30000);
  EXPECT_GT(syl_pass_sorted_blocks.load(), sorted + 2 * 3 * 2);
  // After a tree's first pass, the rows start their walks where the last pass's ended: every row in
  // each of the other six passes of an iteration of depth 3.
  EXPECT_GE(syl_pass_remembered_starts.load(), remembered + 2 * 4 * 6 * 40000);
}

namespace {

// A boosted model of a two-class target and one of an interval target (the squared loss), with
// the options `common`, each saving its fit table and node statistics and scoring a few rows: the
// first on the interval inputs `binary_inputs`, the second on `interval_inputs` and the nominal
// `nominal_inputs`.
std::vector<syltest::SwitchedStep> two_losses(const std::string &common, const std::string &binary_inputs = "x1 x2",
                                              const std::string &interval_inputs = "x1",
                                              const std::string &nominal_inputs = "c") {
  const std::string rest = " save fit=kit.fit nodestats=kit.ns;\n score data=kit.few out=kit.scored;\nrun;\nquit;\n";
  return {
      {"TREEBOOST",
       " data=kit.rows" + common + " target y / level=binary;\n input " + binary_inputs +
           " / level=interval;\n input c / level=nominal;\n" + rest,
       {"fit.csv", "ns.csv", "scored.csv"}},
      {"TREEBOOST",
       " data=kit.rows" + common + " target x2 / level=interval;\n input " + interval_inputs +
           " / level=interval;\n input " + nominal_inputs + " / level=nominal;\n" + rest,
       {"fit.csv", "ns.csv", "scored.csv"}},
  };
}

// The two models of two_losses on `count` rows of the table, scoring its first few, as the
// general reading makes them.
void two_losses_as_the_general_way(int count, const std::string &common) {
  const std::string rows = table(count);
  const std::string few = rows.substr(0, rows.find('\n', 3000) + 1);
  syltest::expect_files_as_the_general_way(two_losses(common), "sylrowwise", {{"rows", rows}, {"few", few}});
}

// The options of the models whose large nodes are fed apart.
const char *const kApartOptions =
    " iterations=3 maxdepth=3 leafsize=5 splitsize=10 maxbranch=2 shrinkage=0.2 maxsurrogates=1;\n";

// `models` on 40,000 rows of the table, scoring its first few, their nodes of 4,096 held rows or
// more fed apart, as the general reading makes them: how far `counter` moved meanwhile.
int64_t apart_as_the_general_way(const std::vector<syltest::SwitchedStep> &models, const int64_t &counter) {
  const int64_t apart_rows = syl_pass_apart_rows;
  syl_pass_apart_rows = 4096;
  const std::string rows = table(40000);
  const std::string few = rows.substr(0, rows.find('\n', 3000) + 1);
  const int64_t before = counter;
  syltest::expect_files_as_the_general_way(models, "sylrowwise", {{"rows", rows}, {"few", few}});
  syl_pass_apart_rows = apart_rows;
  return counter - before;
}

}  // namespace

// The first iteration's first two passes make their rows' targets on the routing threads too: the
// pass before F is begun (a two-class target's -1 or 1, an interval target itself) and the first
// with F, which forgets the targets kept before.  A single iteration makes each row's target in
// those two passes and reads it kept in the later ones.
TEST(SylPassTable, BoostingFirstPassesMakeTheirTargetsOnTheRoutingThreads) {
  Options options;
  constexpr int kRows = 40000;
  const int64_t before = syl_pass_ready_targets.load();
  two_losses_as_the_general_way(kRows, " iterations=1 maxdepth=3 leafsize=5 splitsize=10 maxbranch=2 shrinkage=0.2;\n");
  EXPECT_EQ(syl_pass_ready_targets.load(), before + 2 * 2 * kRows);
}

// The first pass of each iteration after the first makes its rows' targets of F through the tree
// before, taking the leaf that tree's last pass routed each row to rather than walking it again; a
// row that pass sent the general way (a missing rule value and a surrogate) walks it.  A two-class
// and a squared loss give the model, fit table and scores of the general reading.
// What two_losses_as_the_general_way of four iterations of depth 3 (with a surrogate) on `rows` rows
// adds to `counter`.
int64_t added_by_four_iterations(const std::atomic<int64_t> &counter, int rows) {
  const int64_t before = counter.load();
  two_losses_as_the_general_way(
      rows, " iterations=4 maxdepth=3 leafsize=5 splitsize=10 maxbranch=2 shrinkage=0.2 maxsurrogates=1;\n");
  return counter.load() - before;
}

TEST(SylPassTable, BoostingTargetsTakeTheLeavesOfTheTreeBeforeAsTheGeneralReading) {
  Options options;
  constexpr int kRows = 40000;
  // Three iterations of two models, most of each one's rows.
  const int64_t spared = added_by_four_iterations(kel_gbm_known_leaf_rows, kRows);
  EXPECT_GT(spared, 2 * 3 * kRows * 3 / 4);
  EXPECT_LE(spared, 2 * 3 * kRows);
}

// The iteration sequence's training pass takes each row's leaf in every tree but the last from
// where the training's routing left it, walking only the rows and trees it does not know (the
// general way's rows, the last tree): a two-class and a squared loss give the fit table (each
// iteration's measures) and the model and scores of the general reading, which walks every tree.
TEST(SylPassTable, BoostingSequenceTakesTheTrainingsLeavesAsTheGeneralReading) {
  Options options;
  constexpr int kRows = 40000;
  // The first three trees of two models, most of each one's rows.
  const int64_t kept = added_by_four_iterations(kel_gbm_seq_kept_leaves, kRows);
  EXPECT_GT(kept, 2 * 3 * kRows * 3 / 4);
  EXPECT_LE(kept, 2 * 3 * kRows);
  // Above the room for kept ends, nothing is kept: every tree is walked, with the same results.
  const int64_t room = kel_gbm_most_kept_ends.exchange(4 * kRows - 1);
  const int64_t kept_above = added_by_four_iterations(kel_gbm_seq_kept_leaves, kRows);
  kel_gbm_most_kept_ends.store(room);
  EXPECT_EQ(kept_above, 0);
}

// With rows the training does not take as observations (a zero frequency, a missing target), the
// sequence's rows are no longer the training's one for one: the fit table, model and scores are
// still the general reading's.
TEST(SylPassTable, BoostingSequenceWithRowsTheTrainingDropsAsTheGeneralReading) {
  Options options;
  std::string rows = table(40000);
  std::ostringstream edited;
  std::istringstream in(rows);
  std::string line;
  for (int i = -1; std::getline(in, line); ++i) {
    if (i >= 0 && i % 101 == 7) line.replace(line.rfind(',', line.rfind(',') - 1) + 1, 1, "0");  // frequency 0
    if (i >= 0 && i % 97 == 11) line.erase(line.rfind(',') + 1);                                 // target missing
    edited << line << "\n";
  }
  rows = edited.str();
  const std::string few = rows.substr(0, rows.find('\n', 3000) + 1);
  syltest::expect_files_as_the_general_way(
      two_losses(" iterations=4 maxdepth=3 leafsize=5 splitsize=10 maxbranch=2 shrinkage=0.2;\n freq f;\n"),
      "sylrowwise", {{"rows", rows}, {"few", few}});
}

// A large node whose one task is its node statistics of a boosting iteration (the root in the
// first pass of each iteration, and the nodes of each level's first pass) adds its target's
// statistics and its boosting sums on two threads: a two-class and a squared loss, with a few
// rows of the nodes going the general way in the middle of a block (surrogates), give the model,
// fit table and scores of the general reading.
TEST(SylPassTable, BoostingNodeStatisticsInTwoPartsAsTheGeneralReading) {
  Options options;
  // At least the root of each iteration of both models.
  EXPECT_GE(apart_as_the_general_way(two_losses(kApartOptions), syl_pass_parted_nodes), 2 * 3);
}

// A large sampled node of a boosting iteration's pass whose tasks are its node samples (the root
// in the second pass of each iteration, and each level's large nodes after their statistics):
// its policy decides on its rows and its first sample stores them and their weights and targets,
// then its other samples take the same chunks on other threads.  A two-class and a squared loss
// on four inputs give the model, fit table and scores of the general reading.
TEST(SylPassTable, BoostingNodeSamplesOnThreadsAsTheGeneralReading) {
  Options options;
  // At least the root of each iteration of both models.
  EXPECT_GE(apart_as_the_general_way(two_losses(kApartOptions, "x1 x2 f", "x1 f", "c y"), syl_pass_split_sample_nodes),
            2 * 3);
}

// The rows a sampled node's policy admits go on to its samples a few hundred at a time, each
// sample taking them all before the next: handed on one by one, in odd counts or all at once,
// every sample holds the node's rows in their order, on one thread (feed_node) and with a large
// node's first sample then its others fed on threads, chunk after chunk.  A two-class and a
// squared loss on four inputs give the model, fit table and scores of the general reading.
TEST(SylPassTable, AdmittedRowsHandedOnInAnyCountAsTheGeneralReading) {
  Options options;
  const int32_t handed = syl_pass_handed_rows;
  for (const int32_t each : {1, 37, 1 << 20}) {
    SCOPED_TRACE("rows handed on at a time: " + std::to_string(each));
    syl_pass_handed_rows = each;
    vekhost::set_option("THREADS", "NO");
    const int64_t deferred = syl_pass_deferred_admits.load();
    two_losses_as_the_general_way(40000, kApartOptions);
    // The roots of both models' three iterations, at least.
    EXPECT_GE(syl_pass_deferred_admits.load(), deferred + 2 * 3 * 40000);
    vekhost::set_option("THREADS", "YES");
    EXPECT_GE(apart_as_the_general_way(two_losses(kApartOptions, "x1 x2 f", "x1 f", "c y"), syl_pass_split_sample_nodes),
              2 * 3);
  }
  syl_pass_handed_rows = handed;
}

// A node that stops early (the root's split leaves a child too small to split again) drops its rows
// in the passes of the other nodes; a block holding such rows is still put in order by node, and
// the model, fit table and scores are those of the general reading.
TEST(SylPassTable, BoostingRowsOfNodesThatStoppedSortedAsTheGeneralReading) {
  Options options;
  std::ostringstream out;
  out << "x,u,y\n";
  for (int i = 0; i < 40000; ++i) {
    const int x = (i * 37) % 1000, u = (i * 7919) % 997;
    const unsigned h = static_cast<unsigned>(i) * 2654435761u;
    const int y = x > 750 ? 1 : (u + static_cast<int>(h >> 23)) % 1000 > 600 ? 1 : 0;
    out << x << "," << u << "," << y << "\n";
  }
  const std::vector<syltest::SwitchedStep> models = {
      {"TREEBOOST",
       " data=kit.rows iterations=3 maxdepth=3 leafsize=5 splitsize=12000 maxbranch=2 shrinkage=0.2;\n"
       " target y / level=binary;\n input x u / level=interval;\n"
       " save fit=kit.fit nodestats=kit.ns;\n score data=kit.rows out=kit.scored;\nrun;\nquit;\n",
       {"fit.csv", "ns.csv", "scored.csv"}},
  };
  const int64_t dropped = syl_pass_sorted_dropped_rows.load();
  syltest::expect_files_as_the_general_way(models, "sylrowwise", {{"rows", out.str()}});
  EXPECT_GT(syl_pass_sorted_dropped_rows.load(), dropped + 10000);
}

namespace {

// Every flush of held rows goes to several threads (the nodes' tasks each on one), blocks are
// routed (and a boosting pass's rows put in order by node) on threads of 700 rows, and the runs'
// outcome: status, log and files.
struct Apart {
  int64_t rows = syl_pass_apart_rows, route_rows = syl_pass_route_share_rows;
  Apart() {
    syl_pass_apart_rows = 1;
    syl_pass_route_share_rows = 700;
  }
  ~Apart() {
    syl_pass_apart_rows = rows;
    syl_pass_route_share_rows = route_rows;
  }
};

struct Outcome {
  int status = -1;
  std::string log;
  std::vector<std::string> files;
};

Outcome run(const syltest::SwitchedStep &m, const std::vector<std::pair<std::string, std::string>> &tables,
            const char *threads) {
  vekhost::set_option("THREADS", threads);
  syltest::Step s(m.statements, m.proc, "", "", tables);
  Outcome r;
  r.status = s.ended.status;
  r.log = s.log;
  for (const std::string &f : m.files) r.files.push_back(syltest::slurp(s.dir / f));
  return r;
}

}  // namespace

// The nodes of a flush fed on several threads give the models, tables, scores and log of one
// thread: trees whose search passes feed node samples (class and interval targets), a boosted model
// whose node statistics take the working target and its iterations' samples.  Forests go tree by
// tree instead, with and without a frequency variable (on one thread too, the trees one after
// another): no flush goes apart.
TEST(SylPassTable, NodesFedOnSeveralThreadsAsOnOne) {
  Options options;
  Apart apart;
  const std::string rows = table(6000);
  const std::string few = rows.substr(0, rows.find('\n', 3000) + 1);
  const std::string inputs = " input x1 x2 / level=interval;\n input c / level=nominal;\n";
  const std::vector<std::pair<syltest::SwitchedStep, bool>> models = {
      {{"SYLVA",
        " data=kit.rows criterion=gini maxbranch=3 maxdepth=5 leafsize=5 splitsize=10 nodesample=800;\n"
        " target y / level=binary;\n" + inputs + " interact;\n train;\n save model=kit.model nodestats=kit.ns;\nrun;\nquit;\n",
        {"model.csv", "ns.csv"}}, true},
      {{"SYLVA",
        " data=kit.rows criterion=variance maxbranch=2 maxdepth=4 leafsize=5 splitsize=10;\n"
        " target x1 / level=interval;\n input x2 / level=interval;\n input c / level=nominal;\n interact;\n train;\n"
        " save model=kit.model nodestats=kit.ns;\nrun;\nquit;\n",
        {"model.csv", "ns.csv"}}, true},
      {{"TREEBOOST",
        " data=kit.rows iterations=3 maxdepth=4 leafsize=5 splitsize=10 maxbranch=2 shrinkage=0.2"
        " trainproportion=0.7;\n target y / level=binary;\n" + inputs +
            " save fit=kit.fit nodestats=kit.ns;\n score data=kit.few out=kit.scored;\nrun;\nquit;\n",
        {"fit.csv", "ns.csv", "scored.csv"}}, true},
      {{"FOREST",
        " data=kit.rows maxtrees=3 maxdepth=5 ninputs=2 leafsize=5 criterion=gini seed=3;\n target y / level=binary;\n" +
            inputs + " save model=kit.model nodestats=kit.ns;\n score data=kit.few out=kit.scored;\nrun;\nquit;\n",
        {"model.csv", "ns.csv", "scored.csv"}}, false},
      {{"FOREST",
        " data=kit.rows maxtrees=3 maxdepth=5 ninputs=2 leafsize=5 criterion=gini seed=3;\n target y / level=binary;\n" +
            inputs + " freq f;\n save model=kit.model nodestats=kit.ns;\n score data=kit.few out=kit.scored;\nrun;\nquit;\n",
        {"model.csv", "ns.csv", "scored.csv"}}, false},
  };
  for (const auto &[m, threaded] : models) {
    const int64_t before = syl_pass_apart_flushes, by_tree = syl_pass_tree_blocks.load();
    const Outcome one = run(m, {{"rows", rows}, {"few", few}}, "NO");
    ASSERT_EQ(one.status, 0) << m.proc << one.log;
    EXPECT_EQ(syl_pass_apart_flushes, before) << m.proc;
    if (threaded) EXPECT_EQ(syl_pass_tree_blocks.load(), by_tree) << m.proc;
    else EXPECT_GT(syl_pass_tree_blocks.load(), by_tree + 4) << m.proc;
    const int64_t one_by_tree = syl_pass_tree_blocks.load();
    for (const std::string &f : one.files) EXPECT_GT(f.size(), 100u) << m.proc;
    const Outcome several = run(m, {{"rows", rows}, {"few", few}}, "YES");
    EXPECT_EQ(several.status, one.status) << m.proc << several.log;
    EXPECT_EQ(several.log, one.log) << m.proc;
    for (size_t f = 0; f < m.files.size(); ++f) EXPECT_EQ(several.files[f], one.files[f]) << m.proc << " " << m.files[f];
    if (threaded) EXPECT_GT(syl_pass_apart_flushes, before + 2) << m.proc;
    else EXPECT_EQ(syl_pass_apart_flushes, before) << m.proc;
    if (!threaded) {
      EXPECT_GT(syl_pass_tree_blocks.load(), one_by_tree + 4) << m.proc;
    }
  }
}

// Nodes whose tasks fail while several threads feed a flush: the step ends with the code and log of
// one thread, which names the first failing node of the flush in the order one thread feeds them
// (several nodes fail, on different threads), with its traceback.
TEST(SylPassTable, NodesFailingOnSeveralThreadsFailAsOnOne) {
  Options options;
  Apart apart;
  const std::string rows = table(6000);
  const std::string inputs = " input x1 x2 / level=interval;\n input c / level=nominal;\n";
  const std::vector<syltest::SwitchedStep> models = {
      {"SYLVA",
       " data=kit.rows criterion=gini maxbranch=3 maxdepth=5 leafsize=5 splitsize=10 nodesample=800;\n"
       " target y / level=binary;\n" + inputs + " interact;\n train;\n save model=kit.model;\nrun;\nquit;\n",
       {}},
      {"TREEBOOST",
       " data=kit.rows iterations=3 maxdepth=4 leafsize=5 splitsize=10 maxbranch=2 shrinkage=0.2;\n"
       " target y / level=binary;\n" + inputs + " save fit=kit.fit;\nrun;\nquit;\n",
       {}},
      // Fed tree by tree: the second and third trees' nodes fail on threads of their own, the
      // first's (whose identifiers come first) not.
      {"FOREST",
       " data=kit.rows maxtrees=3 maxdepth=5 ninputs=2 leafsize=5 criterion=gini seed=3;\n target y / level=binary;\n" +
           inputs + " freq f;\n save model=kit.model;\nrun;\nquit;\n",
       {}},
  };
  for (const syltest::SwitchedStep &m : models) {
    const bool forest = m.proc == std::string("FOREST");
    syl_pass_failing_nodes = forest ? 2 : 4;
    const Outcome one = run(m, {{"rows", rows}}, "NO");
    const int64_t before = syl_pass_apart_flushes, sorted = syl_pass_sorted_blocks.load();
    const int64_t by_tree = syl_pass_tree_blocks.load();
    const Outcome several = run(m, {{"rows", rows}}, "YES");
    syl_pass_failing_nodes = 0;
    if (m.proc == std::string("TREEBOOST")) {
      EXPECT_GT(syl_pass_sorted_blocks.load(), sorted) << m.proc;
    }
    EXPECT_NE(one.status, 0) << m.proc << one.log;
    EXPECT_NE(one.log.find("NODE="), std::string::npos) << m.proc << one.log;
    if (forest) EXPECT_GT(syl_pass_tree_blocks.load(), by_tree) << m.proc;
    else EXPECT_GT(syl_pass_apart_flushes, before) << m.proc;
    EXPECT_EQ(several.status, one.status) << m.proc;
    EXPECT_EQ(several.log, one.log) << m.proc;
  }
}

// On one thread, a boosting pass's working targets made ready stay apart from the rows, and a
// row gets its own written into it only when it is handed on by itself (it goes the general way,
// or its start reads it): with a sample of the rows drawn for each iteration (every row's start
// asks the sampler), nodes that sample their rows by their policies (the stratum read apart) and
// surrogates (rows the general way), the model, fit table and scores are those of the general
// reading.
TEST(SylPassTable, BoostingTargetsKeptApartOnOneThreadAsTheGeneralReading) {
  Options options;
  vekhost::set_option("THREADS", "NO");
  const std::string rows = table(40000);
  const std::string few = rows.substr(0, rows.find('\n', 3000) + 1);
  const std::string common = " iterations=3 maxdepth=3 leafsize=5 splitsize=10 maxbranch=2 shrinkage=0.2 maxsurrogates=1"
                             " nodesample=3000";
  const std::string rest = " target y / level=binary;\n input x1 x2 / level=interval;\n input c / level=nominal;\n"
                           " save fit=kit.fit nodestats=kit.ns;\n score data=kit.few out=kit.scored;\nrun;\nquit;\n";
  const std::vector<syltest::SwitchedStep> models = {
      {"TREEBOOST", " data=kit.rows" + common + ";\n" + rest, {"fit.csv", "ns.csv", "scored.csv"}},
      {"TREEBOOST", " data=kit.rows" + common + " trainproportion=0.6;\n" + rest, {"fit.csv", "ns.csv", "scored.csv"}},
      // The rows read again from the disk at every pass hold no target of an earlier pass.
      {"TREEBOOST", " data=kit.rows" + common + ";\n performance disk memsize=13000000;\n" + rest,
       {"fit.csv", "ns.csv", "scored.csv"}},
  };
  const int64_t made = syl_pass_ready_targets.load(), sorted = syl_pass_sorted_blocks.load();
  syltest::expect_files_as_the_general_way(models, "sylrowwise", {{"rows", rows}, {"few", few}});
  EXPECT_GT(syl_pass_ready_targets.load(), made + 2 * 2 * 20000);
  EXPECT_EQ(syl_pass_sorted_blocks.load(), sorted);
}

// On one thread a forest's batch goes tree by tree, the trees one after another, and a block with
// rows the general way in some tree row by row, each row's bag counts in the batch's trees drawn at
// once and the sampled nodes' policies looked up once a pass: with and without a frequency
// variable, with surrogates (rows the general way in some trees), the model, node statistics and
// scores are those of the general reading.
TEST(SylPassTable, ForestRowsOnOneThreadAsTheGeneralReading) {
  Options options;
  vekhost::set_option("THREADS", "NO");
  const std::string rows = table(6000);
  const std::string few = rows.substr(0, rows.find('\n', 3000) + 1);
  const std::string inputs = " input x1 x2 / level=interval;\n input c / level=nominal;\n";
  const std::string common = " data=kit.rows maxtrees=4 maxdepth=4 ninputs=2 leafsize=5 criterion=gini seed=5"
                             " nodesample=1500";
  const std::string save = " save model=kit.model nodestats=kit.ns;\n score data=kit.few out=kit.scored;\nrun;\nquit;\n";
  const std::vector<syltest::SwitchedStep> models = {
      {"FOREST", common + ";\n target y / level=binary;\n" + inputs + " freq f;\n" + save,
       {"model.csv", "ns.csv", "scored.csv"}},
      {"FOREST", common + ";\n target y / level=binary;\n" + inputs + save, {"model.csv", "ns.csv", "scored.csv"}},
      {"FOREST", common + " maxsurrogates=1;\n target y / level=binary;\n" + inputs + " freq f;\n" + save,
       {"model.csv", "ns.csv", "scored.csv"}},
  };
  const int64_t by_tree = syl_pass_tree_blocks.load();
  syltest::expect_files_as_the_general_way(models, "sylrowwise", {{"rows", rows}, {"few", few}});
  EXPECT_GT(syl_pass_tree_blocks.load(), by_tree);
}
