// Grown trees held by a digest: a change that makes the loading, the sorting, the atoms or the
// search faster must leave every grown tree as it was.  The digest covers, for every node in id
// order, its parent, children, rows, weight, split worth and per-class statistics, and of the primary
// rule and each surrogate rule the input, kind, branches, missing-value branch, worth, agreement and
// whole value area (its cuts or its category lists).  The tables are a generated one (interval inputs written to 6 significant
// digits, nominal inputs, 2% missing cells; grown with the default node sample, a small node
// sample, and every row searched) and the example tables of the end-to-end growing runs.
//
// When a change is meant to alter a tree, the new digests are printed by the failing test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "host/host.h"
#include "kel/data/keldata.h"
#include "kel/data/keldbud.h"
#include "kel/grow/kelgrow_run.h"
#include "kel/rules/kelrule.h"
#include "kel/search/kelmxy.h"
#include "kel/tree/keltree.h"

namespace {

struct Digest {
  uint64_t h = 1469598103934665603ull;
  int32_t nodes = 0;
  void mix(const void *p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char *>(p)[i]) * 1099511628211ull;
  }
  template <class T>
  void add(const T &v) {
    mix(&v, sizeof v);
  }
};

Digest tree_digest(KelContext *ctx) {
  Digest d;
  KelTrov *v = kel_grow_overview(ctx);
  if (v == nullptr) return d;
  for (int32_t id = 1; id <= v->node_count * 4 + 8; ++id) {
    int32_t present = 0;
    if (kel185(ctx->tree, id, -1, &present) != 0 || present == 0) continue;
    KelNode *n = kel_grow_node(ctx, id);
    KelNgen *s = kel_grow_ngen(ctx, id);
    if (n == nullptr || s == nullptr) continue;
    ++d.nodes;
    d.add(id);
    d.add(s->parent_id);
    d.add(s->first_child_id);
    d.add(s->child_count);
    d.add(s->train_count);
    d.add(s->train_weight);
    d.add(s->split_worth);
    if (s->train_stats != nullptr)
      for (int k = 0; k < s->stat_slot_count; ++k) d.add(s->train_stats[k]);
    int32_t surrogates = 0;
    if (s->child_count > 0 && kel154(n, KEL_SUB_SURROGATES, &surrogates) != 0) surrogates = 0;
    // The primary rule (ordinal 0) and the surrogate rules.
    for (int32_t k = 0; s->child_count > 0 && k <= surrogates; ++k) {
      void *b = nullptr;
      if (kel155(n, k == 0 ? KEL_SUB_RULES : KEL_SUB_SURROGATES, k, &b) != 0 || b == nullptr) continue;
      const auto *r = static_cast<const KelRule *>(b);
      d.add(k);
      d.add(r->kind);
      d.add(r->input);
      d.add(r->branches);
      d.add(r->missing_branch);
      d.add(r->worth);
      d.add(r->agreement);
      d.mix(static_cast<const unsigned char *>(b) + r->value_area_offset, r->value_area_size);
    }
  }
  return d;
}

// The digest and node count of the first tree the program grows.
Digest grown_digest(const std::string &program) {
  Digest d;
  int grown = 0;
  GrowRun r = kel_grow_run(program, [&](KelContext *ctx) {
    if (grown++ == 0) d = tree_digest(ctx);
  });
  EXPECT_GE(r.grown, 1) << r.log;  // a program may grow more trees in later steps
  return d;
}

// A generated table: binary target y, interval inputs x1..x8 at 6 significant digits, nominal
// inputs c1 (8 levels), c2 (3 levels) and c3 (numeric codes 1..12), every input cell missing with
// probability 0.02.
std::string write_table(const std::string &dir, int rows) {
  std::mt19937_64 rng(37);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::ofstream out(dir + "/gen.csv");
  out << "y,x1,x2,x3,x4,x5,x6,x7,x8,c1,c2,c3\n";
  char buf[32];
  for (int i = 0; i < rows; ++i) {
    double x[8];
    for (double &v : x) v = normal(rng);
    int c1 = static_cast<int>(rng() % 8), c2 = static_cast<int>(rng() % 3), c3 = static_cast<int>(rng() % 12) + 1;
    const double f = 1.1 * (x[0] > 0.4) - 0.9 * (x[1] < -0.2) + 0.7 * x[2] * (x[3] > 0) + 0.5 * std::sin(2 * x[4]) +
                     0.3 * (c1 % 3) - 0.4 * (c2 == 1) + 0.05 * c3 - 0.5;
    out << (unit(rng) < 1.0 / (1.0 + std::exp(-f)) ? 1 : 0);
    for (double v : x) {
      out << ',';
      if (unit(rng) < 0.02) continue;
      std::snprintf(buf, sizeof buf, "%.6g", v);
      out << buf;
    }
    out << ',';
    if (unit(rng) >= 0.02) out << static_cast<char>('A' + c1);
    out << ',';
    if (unit(rng) >= 0.02) out << (c2 == 0 ? "low" : c2 == 1 ? "mid" : "high");
    out << ',';
    if (unit(rng) >= 0.02) out << c3;
    out << '\n';
  }
  return dir;
}

class GrownDigest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string((std::filesystem::temp_directory_path() / ("kel_digest_" + std::to_string(getpid()))).string());
    std::filesystem::create_directories(*dir_);
    write_table(*dir_, 12000);
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
    dir_ = nullptr;
  }
  static std::string generated(const std::string &options) {
    return "libname g '" + *dir_ + "';\nproc kel data=g.gen " + options +
           ";\n  target y / level=binary;\n  input x1 x2 x3 x4 x5 x6 x7 x8 / level=interval;\n"
           "  input c1 c2 c3 / level=nominal;\nrun;\n";
  }
  static std::string *dir_;
};
std::string *GrownDigest::dir_ = nullptr;

struct Expected {
  const char *name;
  uint64_t digest;
  int32_t nodes;
};

void check(const Expected &e, const Digest &d) {
  EXPECT_EQ(d.nodes, e.nodes) << e.name;
  EXPECT_EQ(d.h, e.digest) << e.name << ": digest 0x" << std::hex << d.h << std::dec << ", " << d.nodes << " nodes";
}

TEST_F(GrownDigest, GeneratedTableSampledAndWhole) {
  const std::string two = "criterion=gini maxbranch=2 maxdepth=6 nsurrs=0 leafsize=5 splitsize=10";
  const struct {
    Expected e;
    std::string options;
  } cases[] = {
      {{"default node sample", 0xddd2eb4954e0ec5bull, 123}, two},
      {{"node sample 1500", 0x42567eaf19420bcbull, 127}, two + " nodesample=1500"},
      {{"every row", 0x9b69e6a170fae059ull, 127}, two + " nodesample=12000"},
      {{"three-way entropy with surrogates", 0x60bc1e43a7c661b6ull, 203}, "criterion=entropy maxbranch=3 maxdepth=5 nsurrs=2 nodesample=3000"},
  };
  for (const auto &c : cases) check(c.e, grown_digest(generated(c.options)));
}

// The inputs of a node searched on several threads, and its rows moved to its children on several
// threads, give the tree of one thread, bit for bit, with every kind of input, criterion and
// adjustment the search ranks by; the log is the same too (no message, traceback or pool note of a
// worker).  Every node with two inputs or more goes to threads.
TEST_F(GrownDigest, SeveralThreadsGrowTheTreeOfOne) {
  const std::string two = "criterion=gini maxbranch=2 maxdepth=6 nsurrs=0 leafsize=5 splitsize=10";
  const std::string cases[] = {
      two,
      two + " nodesample=1500",
      two + " nodesample=12000",
      "criterion=entropy maxbranch=3 maxdepth=5 nsurrs=2 nodesample=3000",
      "criterion=probchisq maxbranch=4 maxdepth=4 nsurrs=1 nodesample=5000",
      "criterion=gratio maxbranch=2 maxdepth=4 nsurrs=0 usevaronce",
  };
  const int64_t floor = kel_mxy_threaded_values, regroup = kel_dbud_threaded_values;
  const int64_t touched = kel_dkel_touched_bytes, touch_rows = kel_dkel_touch_rows;
  kel_mxy_threaded_values = 0;
  kel_dbud_threaded_values = 0;
  kel_dkel_touched_bytes = 0;  // the store's pages made ahead of its rows on threads too
  kel_dkel_touch_rows = 5000;  // 12,000 rows: three stretches, the last cut short
  for (const std::string &c : cases) {
    const int64_t before = kel_mxy_threaded_nodes;
    Digest one, many[2];
    GrowRun r1 = kel_grow_run("options debugswitches='keldummy' threads=no;\n" + generated(c), [&](KelContext *ctx) { one = tree_digest(ctx); });
    EXPECT_EQ(kel_mxy_threaded_nodes, before) << c;
    const int64_t touches = kel_dkel_touch_runs;
    GrowRun rn[2];
    const char *counts[] = {"4", "3"};
    for (int k = 0; k < 2; ++k) {
      rn[k] = kel_grow_run(std::string("options debugswitches='keldummy' threads=yes cpucount=") + counts[k] + ";\n" + generated(c),
                           [&](KelContext *ctx) { many[k] = tree_digest(ctx); });
      EXPECT_EQ(many[k].h, one.h) << c << ", cpucount=" << counts[k];
      EXPECT_EQ(many[k].nodes, one.nodes) << c;
      EXPECT_EQ(rn[k].status, r1.status) << c;
    }
    EXPECT_GT(kel_mxy_threaded_nodes, before + 2) << c;
    EXPECT_GT(kel_dkel_touch_runs, touches + 1) << c;
    EXPECT_GT(one.nodes, 3) << c;
    EXPECT_EQ(rn[0].log, r1.log) << c;
    EXPECT_EQ(rn[1].log, r1.log) << c;
  }
  kel_mxy_threaded_values = floor;
  kel_dbud_threaded_values = regroup;
  kel_dkel_touched_bytes = touched;
  kel_dkel_touch_rows = touch_rows;
  vekhost::set_option("THREADS", "YES");
  vekhost::set_option("CPUCOUNT", "ACTUAL");
  vekhost::set_option("DEBUGSWITCHES", "");
}

// A worker whose pool refuses a block leaves its input to the step's thread, which searches it
// again: the tree, the log and the traceback are those of one thread, with no out-of-memory
// message.  A refusal while the workers' states are set up leaves the node to one thread.
TEST_F(GrownDigest, WorkerRefusedMemorySearchesItsInputAgain) {
  const std::string c = "criterion=probchisq maxbranch=3 maxdepth=4 nsurrs=1 nodesample=5000";
  const int64_t floor = kel_mxy_threaded_values;
  kel_mxy_threaded_values = 0;
  Digest one, refused;
  GrowRun r1 = kel_grow_run("options debugswitches='keldummy' threads=no;\n" + generated(c),
                            [&](KelContext *ctx) { one = tree_digest(ctx); });
  // A worker's state takes its pool's first 12 requests, the last its atom forming's scratch; the
  // 13th and 14th are the atom map and the sort's work of its first input.
  const struct {
    int64_t request;
    bool again;  // inputs are searched again (else whole nodes go to one thread)
  } refusals[] = {{13, true}, {14, true}, {2, false}, {12, false}};
  for (const auto &f : refusals) {
    const int64_t nodes = kel_mxy_threaded_nodes, again = kel_mxy_searched_again;
    vekhost::pool_refuse_in_attached(f.request);
    GrowRun r = kel_grow_run("options debugswitches='keldummy' threads=yes cpucount=4;\n" + generated(c),
                             [&](KelContext *ctx) { refused = tree_digest(ctx); });
    vekhost::pool_refuse_in_attached(-1);
    EXPECT_EQ(refused.h, one.h) << f.request;
    EXPECT_EQ(refused.nodes, one.nodes) << f.request;
    EXPECT_EQ(r.log, r1.log) << f.request;
    EXPECT_EQ(r.status, r1.status) << f.request;
    if (f.again) {
      EXPECT_GT(kel_mxy_searched_again, again) << f.request;
      EXPECT_GT(kel_mxy_threaded_nodes, nodes) << f.request;
    } else {
      EXPECT_EQ(kel_mxy_threaded_nodes, nodes) << f.request;
    }
  }
  kel_mxy_threaded_values = floor;
  vekhost::set_option("THREADS", "YES");
  vekhost::set_option("CPUCOUNT", "ACTUAL");
  vekhost::set_option("DEBUGSWITCHES", "");
}

// The shares of a node hold blocks of its rows' size: only as many run at once as fit in a third
// of the training store.  With every row searched the root and its children stay on one thread and
// the smaller nodes further down go to threads; the tree is that of one thread.
TEST_F(GrownDigest, SharesOfLargeNodesKeepToTheStoresMemory) {
  const std::string c = "criterion=gini maxbranch=2 maxdepth=6 nsurrs=0 leafsize=5 splitsize=10 nodesample=12000";
  const int64_t values = kel_mxy_threaded_values, share_floor = kel_mxy_share_floor;
  kel_mxy_threaded_values = 0;
  Digest one, wide, tight;
  kel_grow_run("options threads=no;\n" + generated(c), [&](KelContext *ctx) { one = tree_digest(ctx); });
  int64_t before = kel_mxy_threaded_nodes;
  kel_grow_run("options threads=yes cpucount=4;\n" + generated(c), [&](KelContext *ctx) { wide = tree_digest(ctx); });
  const int64_t wide_nodes = kel_mxy_threaded_nodes - before;
  // 12,000 rows of 11 inputs and the target: a store of about 1.2 MB.  A share of a node of n rows
  // holds 64 n bytes: 768 KB at the root, 384 KB in its children, 192 KB below them.
  kel_mxy_share_floor = 0;
  before = kel_mxy_threaded_nodes;
  kel_grow_run("options threads=yes cpucount=4;\n" + generated(c), [&](KelContext *ctx) { tight = tree_digest(ctx); });
  const int64_t tight_nodes = kel_mxy_threaded_nodes - before;
  kel_mxy_share_floor = share_floor;
  kel_mxy_threaded_values = values;
  vekhost::set_option("THREADS", "YES");
  vekhost::set_option("CPUCOUNT", "ACTUAL");
  EXPECT_EQ(wide.h, one.h);
  EXPECT_EQ(tight.h, one.h);
  EXPECT_EQ(tight.nodes, one.nodes);
  EXPECT_GT(one.nodes, 60);
  EXPECT_LE(tight_nodes + 3, wide_nodes);  // the root and its two children, and grandchildren of more than 3,000 rows
  EXPECT_GT(tight_nodes, 10);
}

// The programs of the end-to-end growing runs (tests/cases/kel_grow_*.vek), on the example tables.
TEST(GrownDigestExamples, EndToEndPrograms) {
  const Expected cases[] = {
      {"iris", 0x87582d470c31fee2ull, 7},
      {"cancer", 0x1c20dd7e86d95155ull, 19},
      {"diabetes", 0x4533daf7187a5904ull, 85},
      {"solder", 0x18005a1d0150376cull, 113},
  };
  for (const Expected &e : cases) {
    std::ifstream in(std::string("tests/cases/kel_grow_") + e.name + ".vek");
    ASSERT_TRUE(in) << e.name;
    std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    check(e, grown_digest(program));
  }
}

}  // namespace

namespace {

// The benchmark's step (bench/vek_run_bench.cpp) on its table, when VEK_DIGEST_BENCH names the
// folder that holds run.csv: prints the digests of the tree grown with the default node sample and
// with every row searched, for comparing two builds (the table is too large for the test runs).
TEST(GrownDigestBench, PrintsTheBenchmarkTreesDigests) {
  const char *folder = std::getenv("VEK_DIGEST_BENCH");
  if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "VEK_DIGEST_BENCH names no folder";
  std::string inputs;
  for (int j = 1; j <= 40; ++j) inputs += " x" + std::to_string(j);
  for (long long sample : {0LL, 700000LL}) {
    std::string p = std::string("libname b '") + folder + "';\n" +
                    "proc kel data=b.run CRITERION=GINI MAXBRANCH=2 MAXDEPTH=6 NSURRS=0 LEAFSIZE=5 SPLITSIZE=10" +
                    (sample > 0 ? " NODESAMPLE=" + std::to_string(sample) : std::string()) + ";\n  target y / level=binary;\n  input" +
                    inputs + " / level=interval;\n  input c1 c2 c3 c4 c5 c6 c7 c8 c9 c10 / level=nominal;\nrun;\n";
    const Digest d = grown_digest(p);
    std::printf("benchmark tree, node sample %lld: digest 0x%016llx, %d nodes\n", sample,
                static_cast<unsigned long long>(d.h), d.nodes);
  }
}

}  // namespace
