// The split searches of a node's samples searched ahead on several threads at the end of a pass
// (a forest's batches holding the nodes of several trees):
// a single tree, a boosted model and a forest must come out as on one thread, byte for byte (model,
// fit and node tables, scores and the log), and a search that a worker cannot finish is searched
// again on the step's thread with the same result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltfsmp.h"
#include "syl/front/sylfront_testutil.h"
#include "syl/tasks/syltsmp.h"

namespace {

// Three interval inputs (x1 misses a value in every 11th row, x3 has many ties) and a nominal one
// (missing in every 17th row).
std::string table(int rows) {
  std::ostringstream out;
  out << "x1,x2,x3,c,f,y\n";
  for (int i = 0; i < rows; ++i) {
    const int a = (i * 37) % 1000, b = (i * 7919) % 997, d = (i * 131) % 23, k = (i * 11) % 5;
    const unsigned h = static_cast<unsigned>(i) * 2654435761u;
    const int y = (a + 3 * b + 60 * d + 400 * (k == 2) + static_cast<int>(h >> 22)) % 2000 > 1100 ? 1 : 0;
    if (i % 11 == 4) out << ",";
    else out << a / 10.0 << ",";
    out << b << "," << d << ",";
    if (i % 17 != 3) out << static_cast<char>('A' + k);
    out << "," << 1 + i % 3 << "," << y << "\n";
  }
  return out.str();
}

struct Model {
  const char *proc;
  std::string statements;
  std::vector<std::string> files;
};

std::vector<Model> models() {
  const std::string inputs = " input x1 x2 x3 / level=interval;\n input c / level=nominal;\n";
  return {
      {"SYLVA",
       " data=kit.rows criterion=gini maxbranch=2 maxdepth=5 leafsize=5 splitsize=10 nodesample=1500"
       " maxsurrogates=2;\n target y / level=binary;\n" + inputs +
           " interact;\n train;\n save model=kit.model nodestats=kit.ns rules=kit.rules;\nrun;\nquit;\n",
       {"model.csv", "ns.csv", "rules.csv"}},
      {"SYLVA",
       " data=kit.rows criterion=probchisq maxbranch=3 maxdepth=4 leafsize=5 nodesample=3000"
       " maxsurrogates=1;\n target y / level=binary;\n" + inputs +
           " interact;\n train;\n save model=kit.model rules=kit.rules;\nrun;\nquit;\n",
       {"model.csv", "rules.csv"}},
      {"TREEBOOST",
       " data=kit.rows iterations=3 maxdepth=3 leafsize=5 splitsize=10 maxbranch=2 shrinkage=0.2"
       " trainproportion=0.6 maxsurrogates=1;\n target y / level=binary;\n" + inputs +
           " save fit=kit.fit nodestats=kit.ns;\n score data=kit.rows out=kit.scored;\nrun;\nquit;\n",
       {"fit.csv", "ns.csv", "scored.csv"}},
      {"FOREST",
       " data=kit.rows maxtrees=3 maxdepth=4 ninputs=3 leafsize=5 criterion=gini seed=5;\n target y / level=binary;\n" +
           inputs + " freq f;\n save model=kit.model nodestats=kit.ns;\n score data=kit.rows out=kit.scored;\nrun;\nquit;\n",
       {"model.csv", "ns.csv", "scored.csv"}},
      // Cross-validated: the fold trees' nodes, plants of their own, may share a batch.
      {"SYLVA",
       " data=kit.rows criterion=gini maxbranch=2 maxdepth=4 leafsize=5 splitsize=10;\n target y / level=binary;\n" +
           inputs + " interact;\n train;\n assess cv cvniter=3 cvseed=5;\n save model=kit.model sequence=kit.seq;\nrun;\nquit;\n",
       {"model.csv", "seq.csv"}},
  };
}

// Every node with two searches or more goes ahead; the threads are set per run.
struct Options {
  std::string threads = vekhost::get_option("THREADS"), cpus = vekhost::get_option("CPUCOUNT");
  syltest::Planner planner = syltest::planner();
  int64_t floor = syl_sfin_threaded_values;
  Options() {
    syl_sfin_threaded_values = 0;
    syltest::planner().minimum = 8e6;
    syltest::planner().sufficient = 16e6;
    syltest::planner().task = 4e6;
  }
  ~Options() {
    vekhost::set_option("THREADS", threads);
    vekhost::set_option("CPUCOUNT", cpus);
    syltest::planner() = planner;
    syl_sfin_threaded_values = floor;
  }
};

struct Outcome {
  int status = -1;
  std::string log;
  std::vector<std::string> files;
};

Outcome run(const Model &m, const std::string &rows, const char *threads, const char *cpus) {
  vekhost::set_option("THREADS", threads);
  vekhost::set_option("CPUCOUNT", cpus);
  syltest::Step s(m.statements, m.proc, "", "", {{"rows", rows}});
  Outcome r;
  r.status = s.ended.status;
  r.log = s.log;
  for (const std::string &f : m.files) r.files.push_back(syltest::slurp(s.dir / f));
  return r;
}

void expect_same(const Outcome &got, const Outcome &one, const Model &m, const std::string &what) {
  EXPECT_EQ(got.status, one.status) << m.proc << " " << what << got.log;
  EXPECT_EQ(got.log, one.log) << m.proc << " " << what;
  for (size_t f = 0; f < m.files.size(); ++f) EXPECT_EQ(got.files[f], one.files[f]) << m.proc << " " << m.files[f] << " " << what;
}

// The batches and nodes whose searches went ahead on the threads in one run.
struct Ahead {
  int64_t batches = 0, nodes = 0;
};

// Runs the model on one thread and on `threads`, expects the same outcome, and tells what went ahead.
Ahead expect_threads_as_one(const Model &m, const std::string &rows, const char *threads, const char *what) {
  const Outcome one = run(m, rows, "NO", "1");
  EXPECT_EQ(one.status, 0) << m.proc << one.log;
  const int64_t nodes = syl_sfin_threaded_nodes, batches = syl_sfin_threaded_batches;
  expect_same(run(m, rows, "YES", threads), one, m, what);
  return {syl_sfin_threaded_batches - batches, syl_sfin_threaded_nodes - nodes};
}

}  // namespace

TEST(SylSearchAhead, SeveralThreadsGiveTheModelsOfOne) {
  Options options;
  const std::string rows = table(3000);
  for (const Model &m : models()) {
    const int64_t before = syl_sfin_threaded_nodes;
    const Outcome one = run(m, rows, "NO", "1");
    EXPECT_EQ(syl_sfin_threaded_nodes, before) << m.proc;
    ASSERT_EQ(one.status, 0) << m.proc << one.log;
    for (size_t f = 0; f < m.files.size(); ++f) EXPECT_GT(one.files[f].size(), 100u) << m.proc << " " << m.files[f];
    for (const char *cpus : {"4", "3"}) {
      const int64_t nodes = syl_sfin_threaded_nodes, batches = syl_sfin_threaded_batches;
      const int64_t joined = syl_sfin_plants_joined;
      expect_same(run(m, rows, "YES", cpus), one, m, std::string("cpucount=") + cpus);
      EXPECT_GT(syl_sfin_threaded_nodes, nodes + 2) << m.proc << " cpucount=" << cpus;
      // A forest's batch goes on to the next trees' nodes, each search reading its own tree.
      const bool folds = m.statements.find("assess cv") != std::string::npos;
      if (m.proc == std::string("FOREST") || folds) EXPECT_GT(syl_sfin_plants_joined, joined) << m.proc << " cpucount=" << cpus;
      else EXPECT_EQ(syl_sfin_plants_joined, joined) << m.proc << " cpucount=" << cpus;
      // The nodes of a plant below the root go ahead together, not one batch each.
      EXPECT_GT(syl_sfin_threaded_nodes - nodes, syl_sfin_threaded_batches - batches) << m.proc << " cpucount=" << cpus;
    }
  }
}

// Nodes too small to be worth threads on their own go ahead with the other nodes of their plant in
// the pass: with a floor above every node's sample rows but the root's, the levels below the root
// still go ahead, and the models are those of one thread.
TEST(SylSearchAhead, SmallNodesOfAPlantGoAheadTogether) {
  Options options;
  const std::string rows = table(3000);
  // The root's sample holds 1500 rows of each of 4 inputs (boosting: 1800), a node of the next level
  // about half of them.
  syl_sfin_threaded_values = 5000;
  for (const Model &m : {models()[0], models()[2]}) {
    const Ahead ahead = expect_threads_as_one(m, rows, "4", "small nodes");
    EXPECT_GT(ahead.batches, 1) << m.proc;
    EXPECT_GT(ahead.nodes, 2 * ahead.batches) << m.proc;
  }
}

// A batch holds no more rules than its bytes allow: the entries past them start the next batch
// (within a node too), and the models are those of one thread.
TEST(SylSearchAhead, BatchesCutByTheirRuleBytesGiveTheModelsOfOne) {
  Options options;
  const std::string rows = table(3000);
  const int64_t bytes = syl_sfin_ahead_rule_bytes;
  syl_sfin_ahead_rule_bytes = 1;  // two entries a batch
  for (const Model &m : {models()[0], models()[3]}) {
    const Ahead ahead = expect_threads_as_one(m, rows, "3", "two entries a batch");
    EXPECT_GT(ahead.batches, 10) << m.proc;
    // Uncut, a batch holds a level's nodes; cut, a node's searches (3 or 4) span one or two.
    EXPECT_GT(2 * ahead.batches, ahead.nodes) << m.proc;
  }
  syl_sfin_ahead_rule_bytes = bytes;
}

// Workers whose pools refuse every block leave every search to the step's thread: the models and
// the log are those of one thread (no out-of-memory message of a worker reaches the log, nor does
// the statement learn of the workers' refusals).
TEST(SylSearchAhead, RefusedWorkersSearchAgainOnTheStepsThread) {
  Options options;
  const std::string rows = table(3000);
  for (const Model &m : models()) {
    vekhost::pool_refuse_created_with(VEK_PROC_POOL_FLAGS | VEK_POOL_QUIET);
    const Outcome one = run(m, rows, "NO", "1");
    const int64_t nodes = syl_sfin_threaded_nodes, again = syl_sfin_searched_again;
    const Outcome refused = run(m, rows, "YES", "4");
    vekhost::pool_refuse_created_with(-1);
    EXPECT_EQ(one.status, 0) << m.proc << one.log;
    expect_same(refused, one, m, "refused");
    EXPECT_GT(syl_sfin_threaded_nodes, nodes) << m.proc;
    EXPECT_GT(syl_sfin_searched_again, again + 2) << m.proc;
  }
}

// A training pool whose node samples leave a search too little room for its work area: the search
// goes back to a later pass, and the placing keeps room beside the samples from then on.  On one
// thread and on many the tree is the one a larger pool grows (a single tree does not depend on how
// its searches are spread over passes), in more passes; with threads the worker's search, which took
// its blocks elsewhere, does not fit what the training pool has free, so it is searched again on
// the step's thread and goes back as on one thread.
TEST(SylSearchAhead, SearchTheTrainingPoolCannotHoldGoesToALaterPass) {
  Options options;
  const std::string rows = table(3000);
  Model m = models()[0];
  // The node numbers follow the order the nodes were made in, which the passes decide: the scores
  // without them (leaves, probabilities, decisions) tell the tree.
  const size_t at = m.statements.find(" save model=");
  m.statements.insert(at, " score data=kit.rows out=kit.scored;\n");
  m.files = {"scored.csv"};
  const auto leaves = [](const std::string &scored) {
    std::string out;
    for (size_t line = 0; line < scored.size();) {
      const size_t end = scored.find('\n', line);
      const size_t comma = scored.find(',', line);
      out += scored.substr(comma + 1, end - comma);
      line = end + 1;
    }
    return out;
  };
  Outcome large;
  // The node samples of a pass may fill 85% of the pool.
  for (const double size : {5e5, 1.5e5, 1.35e5, 8e4}) {
    syltest::planner().minimum = size;
    syltest::planner().sufficient = size;
    syltest::planner().task = 0.85 * size;
    const Outcome one = run(m, rows, "NO", "1");
    const int64_t again = syl_sfin_searched_again;
    const Outcome many = run(m, rows, "YES", "4");
    expect_same(many, one, m, "pool " + std::to_string(size));
    EXPECT_EQ(one.log.find("Out of memory"), std::string::npos) << one.log;
    if (size > 2e5) {
      large = one;
    } else if (size > 1e5) {
      EXPECT_EQ(one.status, 0) << one.log;
      EXPECT_EQ(leaves(one.files[0]), leaves(large.files[0])) << "pool " << size;
      EXPECT_GT(syl_sfin_searched_again, again);
    } else {
      // The root's sample alone leaves its search too little: the memory size is too small.
      EXPECT_NE(one.log.find("Module error 378: The memory size is below what one pass over the data needs"),
                std::string::npos)
          << one.log;
    }
  }
}

// A node's split-search samples that keep its weights and targets once grow the models of samples
// that each keep their own, on one thread and on several (the searches ahead read the shared rows
// of their copies): the same model, node and fit tables, scores and log.  Every sample that finds
// its rows written by another checks them, and every shared block is given back by the run's end.
TEST(SylSearchAhead, SamplesSharingTheirWeightsAndTargetsGiveTheModelsOfTheirOwn) {
  Options options;
  const std::string rows = table(3000);
  const bool check = syl_tsmp_check_shared;
  syl_tsmp_check_shared = true;
  for (const Model &m : models()) {
    syl_tfam_share_samples = false;
    const int64_t made = syl_tsmp_shared_made();
    const Outcome own = run(m, rows, "NO", "1");
    syl_tfam_share_samples = true;
    ASSERT_EQ(own.status, 0) << m.proc << own.log;
    EXPECT_EQ(syl_tsmp_shared_made(), made) << m.proc;
    for (const char *cpus : {"1", "4"}) {
      // (A step that failed leaves its blocks to its pool, given back whole: counted from here.)
      const int64_t before = syl_tsmp_shared_made(), live = syl_tsmp_shared_live();
      expect_same(run(m, rows, cpus[0] == '1' ? "NO" : "YES", cpus), own, m, std::string("shared, CPUCOUNT=") + cpus);
      EXPECT_GT(syl_tsmp_shared_made(), before) << m.proc << " made no shared block";
      EXPECT_EQ(syl_tsmp_shared_live(), live) << m.proc << " kept a shared block past its samples";
    }
  }
  syl_tsmp_check_shared = check;
}
