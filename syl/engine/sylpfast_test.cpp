// The table reading of a pass (rows in blocks, routed by a table of the tree's nodes on several
// threads) against the general reading, one observation at a time (debug switch sylrowwise): a
// tree grown through node samples drawn by the sampling policy, with surrogates; a boosted model
// whose iterations draw their own samples of the rows; forests whose trees grow together, each on
// its own bag of the rows, with and without a frequency variable.  Both readings must give the
// same model, fit table and scores, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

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
  };
  const std::string few = rows.substr(0, rows.find('\n', 3000) + 1);
  syltest::expect_files_as_the_general_way(models, "sylrowwise", {{"rows", rows}, {"few", few}});
}

// A block of more rows than the table reading holds back at a time (65,536 rows, or rows of the
// trees of a forest's batch): the rows held so far go to their nodes' tasks in the middle of the
// block, in the middle of a row's trees, each with the frequency its own tree gave it.
TEST(SylPassTable, RowsHeldBackPastTheirRoomAsTheGeneralReading) {
  Options options;
  const std::string rows = table(80000);
  const std::string statements =
      " data=kit.rows maxtrees=2 maxdepth=2 ninputs=2 leafsize=5 criterion=gini seed=5;\n target y / level=binary;\n"
      " input x1 x2 / level=interval;\n input c / level=nominal;\n freq f;\n"
      " save model=kit.model nodestats=kit.ns;\nrun;\nquit;\n";
  std::vector<std::string> general;
  for (const char *switches : {"sylrowwise", ""}) {
    vekhost::set_option("DEBUGSWITCHES", switches);
    syltest::Step s(statements, "FOREST", "", "", {{"rows", rows}});
    ASSERT_EQ(s.ended.status, 0) << switches << s.log;
    for (const char *file : {"model.csv", "ns.csv"}) {
      const std::string got = syltest::slurp(s.dir / file);
      EXPECT_GT(got.size(), 100u) << file;
      if (general.size() < 2) general.push_back(got);
      else EXPECT_EQ(got, general[file[0] == 'm' ? 0 : 1]) << file;
    }
  }
}
