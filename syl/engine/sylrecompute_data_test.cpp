// A tree grown by the batch procedure, saved, and read with INMODEL=: opening the interactive mode
// recomputes the statistics of every node from the training data in data passes.  Sizes, weights,
// class weights, posteriors, means and variances equal the batch values the saved model holds; the
// class counts (which the saved model does not keep), the means and the variances equal those of the
// node's rows found by an independent reading of the saved model that routes the table's rows
// through its splits (tools/refdata/make_recompute_ref.py).  The same in every mode of keeping the
// rows, and with a memory size so small that the node statistics take several passes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kel/grow/kelclan.h"
#include "kel/grow/kelregn.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "syl/engine/sylengine_testutil.h"

namespace {
namespace fs = std::filesystem;

struct NodeFigures {
  double n = 0, w = 0;
  std::vector<double> values;  // class weights, counts and posteriors; or total, mean and variance
};
using Figures = std::map<int32_t, NodeFigures>;

Figures figures(KelContext *ctx, bool interval) {
  Figures out;
  int32_t at = 0;
  for (;;) {
    KelNode *node = nullptr;
    EXPECT_EQ(kel540(ctx->tree, at, KEL_WALK_PRE, KEL_WALK_ALL, &at, &node, nullptr), 0);
    if (at == 0) break;
    KelNgen *x = nullptr;
    EXPECT_EQ(kel160(node, &x), 0);
    NodeFigures &f = out[at];
    f.n = x->train_count;
    f.w = x->train_weight;
    void *block = nullptr;
    EXPECT_EQ(kel155(node, KEL_SUB_TARGET_STATS, 0, &block), 0) << at;
    if (block == nullptr) continue;
    if (interval) {
      double total = 0, mean = 0, variance = 0, bound = 0;
      EXPECT_EQ(kel339(static_cast<KelIntervalNodeStats *>(block), &total, &mean, &variance, &bound), 0);
      f.values = {total, mean, variance};
    } else {
      auto *s = static_cast<KelClassNodeStats *>(block);
      double *weights = nullptr, *counts = nullptr, *costs = nullptr;
      EXPECT_EQ(kel493(s, &weights, &counts, &costs), 0);
      std::vector<double> p(static_cast<size_t>(s->classes));
      EXPECT_EQ(kel877(ctx->tree, node, s->classes, nullptr, p.data(), nullptr), 0);
      for (int32_t j = 0; j < s->classes; ++j) f.values.push_back(weights[j]);
      for (int32_t j = 0; j < s->classes; ++j) f.values.push_back(counts[j]);
      f.values.insert(f.values.end(), p.begin(), p.end());
    }
  }
  return out;
}

struct Saved {
  fs::path dir = fs::temp_directory_path() / ("sylfront_" + std::to_string(::getpid()));
  std::unique_ptr<syltest::Step> step;
  // The data are the rows of data_file `copies` times over.
  Saved(const char *model, const std::string &data_file, const std::string &options, const std::string &statements,
        int copies = 1) {
    fs::create_directories(dir);
    const std::string src = VEK_SOURCE_DIR;
    for (const char *ext : {".csv", ".schema"})
      fs::copy_file(std::string(model) + ext, dir / (std::string("model") + ext), fs::copy_options::overwrite_existing);
    fs::copy_file(src + "/" + data_file, dir / "rows.csv", fs::copy_options::overwrite_existing);
    if (copies > 1) {
      std::ifstream in(src + "/" + data_file);
      std::string header, line, body;
      std::getline(in, header);
      while (std::getline(in, line)) body += line + "\n";
      std::ofstream out(dir / "rows.csv");
      out << header << "\n";
      for (int c = 0; c < copies; ++c) out << body;
    }
    step = std::make_unique<syltest::Step>(" inmodel=kit.model data=kit.rows" + options + ";\n" + statements +
                                           " %put r=&syserr;\nquit;\n");
  }
};

void expect_close(double a, double b, const std::string &what) {
  EXPECT_LE(std::fabs(a - b), 1e-13 * std::max(1.0, std::fabs(b))) << what << ": " << a << " vs " << b;
}

TEST(SylRecomputeData, EveryNodeEqualsTheBatchValuesInEveryMode) {
  const std::string src = VEK_SOURCE_DIR;
  using Reference = std::map<int32_t, std::vector<double>>;
  // Class rows per node; or rows, mean and sample variance of an interval target.
  const Reference iris = {{1, {50, 50, 50}}, {2, {50, 0, 0}}, {3, {0, 50, 50}}, {4, {0, 49, 5}},
                          {5, {0, 1, 45}},   {6, {0, 47, 1}}, {7, {0, 2, 4}}};
  const Reference irisf = {{1, {50, 50, 50}}, {2, {50, 0, 0}}, {3, {0, 50, 50}}, {4, {0, 49, 5}},
                           {5, {0, 1, 45}},   {6, {0, 47, 1}}, {7, {0, 2, 4}},   {8, {0, 1, 5}},
                           {9, {0, 0, 40}},   {10, {0, 4, 1}}, {11, {0, 43, 0}}};
  const Reference income = {{1, {587, 44831.90877342419, 462851811.53322476}},
                            {2, {512, 40198.49212890623, 267353423.68987533}},
                            {3, {75, 76462.69973333333, 656535733.7603326}},
                            {4, {343, 36870.28545189502, 267669977.43187985}},
                            {5, {169, 46953.3731360947, 199784925.64111093}},
                            {6, {69, 71428.82739130435, 341749919.1503313}},
                            {7, {6, 134352.23166666666, 697802253.825257}},
                            {8, {54, 67098.15888888888, 258236093.1050366}},
                            {9, {15, 87019.23399999998, 349558332.26334}}};
  struct Model {
    std::string file, data;
    bool interval;
    const Reference *rows;
  } models[] = {
      {src + "/kel/store/testdata/iris", "examples/data/iris.csv", false, &iris},
      {src + "/syl/engine/testdata/irisfp", "syl/engine/testdata/irisf.csv", false, &irisf},  // FREQ and PRIORS
      {src + "/syl/engine/testdata/income", "examples/data/credit.csv", true, &income},
  };
  // The last mode: the structures of a pass take all but 8,065 bytes of the pool (made at 65,601
  // bytes), which hold the node statistics of a few nodes only: more passes (each resets the pool,
  // which the debug switch sylrday notes), the same statistics.
  const char *modes[] = {" performance source;\n", " performance ram;\n", " performance disk;\n",
                         " performance  disk;\n"};
  struct Switch {
    std::string old = vekhost::get_option("DEBUGSWITCHES");
    Switch() { vekhost::set_option("DEBUGSWITCHES", "sylrday"); }
    ~Switch() { vekhost::set_option("DEBUGSWITCHES", old); }
  } sylrday;
  for (const Model &m : models) {
    size_t resets_one_pass = 0;
    Figures batch;
    {
      Saved s(m.file.c_str(), m.data, "", "");
      batch = figures(s.step->ctx(), m.interval);
    }
    ASSERT_GT(batch.size(), 3u);
    for (const char *mode : modes) {
      const bool small = std::string(mode).find("  ") != std::string::npos;
      if (small) {
        syltest::planner().task = 8000;
      }
      Saved s(m.file.c_str(), m.data, "", std::string(mode) + " interact;\n");
      syltest::planner() = syltest::Planner{};
      ASSERT_TRUE(s.step->logged("r=0\n")) << m.file << mode << s.step->log;
      size_t resets = 0;
      for (size_t at = 0; (at = s.step->log.find("REVISED", at)) != std::string::npos; ++at) ++resets;
      if (!small) resets_one_pass = resets;
      else EXPECT_GT(resets, resets_one_pass) << m.file << ": more passes";
      EXPECT_EQ(syl_run_extension(s.step->ctx())->recompute_mode, 0) << "the recompute is done";
      const Figures again = figures(s.step->ctx(), m.interval);
      ASSERT_EQ(again.size(), batch.size());
      for (const auto &[id, b] : batch) {
        const NodeFigures &a = again.at(id);
        const std::string what = m.file + mode + " node " + std::to_string(id);
        EXPECT_EQ(a.n, b.n) << what;
        expect_close(a.w, b.w, what);
        ASSERT_EQ(a.values.size(), b.values.size()) << what;
        const std::vector<double> &r = m.rows->at(id);
        if (m.interval) {
          // Total weight, mean and variance (about the mean, divided by the weight).
          for (size_t k = 0; k < 3; ++k) expect_close(a.values[k], b.values[k], what + " value " + std::to_string(k));
          EXPECT_EQ(a.values[0], r[0]) << what;
          expect_close(a.values[1], r[1], what + " mean of the rows");
          expect_close(a.values[2], r[2] * (r[0] - 1) / r[0], what + " variance of the rows");
          continue;
        }
        const size_t k = r.size();
        for (size_t j = 0; j < k; ++j) {
          expect_close(a.values[j], b.values[j], what + " class weight " + std::to_string(j));
          EXPECT_EQ(a.values[k + j], r[j]) << what << " class rows " << j;
          expect_close(a.values[2 * k + j], b.values[2 * k + j], what + " posterior " + std::to_string(j));
        }
      }
    }
  }
}

// A pass routes its rows by a table of the tree's nodes when it can (blocks of rows, several
// threads, class counts added at the end of the pass) and the general way, one observation at a
// time, when the debug switch sylrowwise asks for it.  Both give the same statistics to the last
// bit, on a tree with surrogates, nominal splits, a missing-value branch and inputs with missing
// values, so that some rows need the general routing in the middle of the table's; and the counts
// are those of the batch procedure on the rows (here 55 copies of them: enough rows for two threads).
TEST(SylRecomputeData, TheTableRoutingGivesTheGeneralRoutingsStatistics) {
  const std::string src = VEK_SOURCE_DIR;
  struct Options {
    std::string switches = vekhost::get_option("DEBUGSWITCHES"), threads = vekhost::get_option("THREADS"),
                cpus = vekhost::get_option("CPUCOUNT");
    Options() {
      vekhost::set_option("THREADS", "YES");
      vekhost::set_option("CPUCOUNT", "4");
    }
    ~Options() {
      vekhost::set_option("DEBUGSWITCHES", switches);
      vekhost::set_option("THREADS", threads);
      vekhost::set_option("CPUCOUNT", cpus);
    }
  } options;
  // The credit tree sends rows the general way in the middle of the table's; iris has no missing
  // value, so that every row of every thread's share is counted by the table.
  struct Model {
    std::string file, data;
    int copies;
    size_t nodes, classes;
    double root_rows;
  } models[] = {
      {src + "/syl/engine/testdata/creditbad", "examples/data/credit.csv", 55, 9, 2, 600},
      {src + "/kel/store/testdata/iris", "examples/data/iris.csv", 220, 7, 3, 150},
  };
  for (const Model &m : models) {
    Figures batch;
    {
      vekhost::set_option("DEBUGSWITCHES", "");
      Saved s(m.file.c_str(), m.data, "", "");
      batch = figures(s.step->ctx(), false);
    }
    ASSERT_EQ(batch.size(), m.nodes) << m.file;
    ASSERT_EQ(batch.at(1).n, m.root_rows) << m.file;
    struct Case {
      const char *mode;
      const char *switches;
    } cases[] = {{"ram", "sylrowwise"}, {"ram", ""}, {"disk", ""}, {"source", ""}};
    Figures general;
    for (const Case &c : cases) {
      vekhost::set_option("DEBUGSWITCHES", c.switches);
      Saved s(m.file.c_str(), m.data, "", std::string(" performance ") + c.mode + ";\n interact;\n", m.copies);
      const std::string what = m.file + " " + c.mode + " " + c.switches;
      ASSERT_TRUE(s.step->logged("r=0\n")) << what << s.step->log;
      const Figures again = figures(s.step->ctx(), false);
      ASSERT_EQ(again.size(), batch.size()) << what;
      if (general.empty()) {
        general = again;
        for (const auto &[id, b] : batch) {
          const NodeFigures &a = again.at(id);
          EXPECT_EQ(a.n, m.copies * b.n) << what << " node " << id;
          ASSERT_EQ(a.values.size(), 3 * m.classes);
          // The saved model keeps each class's weight (here its rows) and posterior.
          for (size_t j = 0; j < m.classes; ++j) {
            EXPECT_EQ(a.values[j], m.copies * b.values[j]) << what << " node " << id << " class weight " << j;
            EXPECT_EQ(a.values[m.classes + j], m.copies * b.values[j]) << what << " node " << id << " class rows " << j;
            expect_close(a.values[2 * m.classes + j], b.values[2 * m.classes + j],
                         what + " posterior of node " + std::to_string(id));
          }
        }
        continue;
      }
      for (const auto &[id, g] : general) {
        const NodeFigures &a = again.at(id);
        EXPECT_EQ(a.n, g.n) << what << " node " << id;
        EXPECT_EQ(a.w, g.w) << what << " node " << id;
        EXPECT_EQ(a.values, g.values) << what << " node " << id;
      }
    }
  }
}

}  // namespace
