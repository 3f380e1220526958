// Whole runs in-process: the subtree sequence of grown trees against R's rpart (cptable: rel error
// and CP per pruned subtree), and the variable importance of the OUTIMPORTANCE table against
// scikit-learn's feature_importances_ (tools/refdata/make_seq_ref.py).  The removal of the grown
// model at the end of the results phase is wrapped at link time, so that the tests read the
// sequence and the importance record as the step leaves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/program.h"
#include "kel/assess/keleval.h"
#include "kel/assess/kelseq.h"
#include "kel/assess/kelvrnk.h"
#include "kel/assess/testdata/kelseq_ref.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include <unistd.h>

// A folder of this process alone: test runs of other checkouts may share the temporary folder.
static std::filesystem::path scratch_dir() {
  return std::filesystem::temp_directory_path() / ("kelseq_run_test." + std::to_string(getpid()));
}

// The folder goes when the test program ends, whatever the tests left in it.
static const struct ScratchRemoval {
  ~ScratchRemoval() {
    std::error_code ec;
    std::filesystem::remove_all(scratch_dir(), ec);
  }
} g_scratch_removal;

namespace {

struct Seen {
  std::vector<int32_t> leaves;
  std::vector<double> assess, cc;
  int32_t tree_leaves = 0;
  // Per input name: splits, surrogates, importance; per split node the gain and its surrogates.
  struct Input {
    int32_t splits = 0, surrogates = 0;
    double importance = 0;
  };
  std::map<std::string, Input> inputs;
  std::map<std::string, double> gain;  // Σ gain of its splits and agreement x gain of its surrogates
  bool seen = false;
};
Seen g_seen;
// Called with the context before the model is removed, after it was read.
std::function<void(KelContext *)> g_hook;

std::string name_of(KelContext *ctx, int32_t v) {
  char name[32];
  int32_t n = 0;
  EXPECT_EQ(kel663(ctx->variable_set, v, 32, &n, name, 0, nullptr, nullptr), 0);
  return std::string(name, static_cast<size_t>(n));
}

// The model as the results phase leaves it (a second removal, at the release of the context,
// finds no model).
void read_model(KelContext *ctx) {
  void *cap = nullptr;
  if (ctx->tree == nullptr || kel183(ctx->tree, KEL_SLOT_SEQUENCE, &cap) != 0) return;
  Seen &s = g_seen;
  s = Seen{};
  s.seen = true;
  auto *seq = static_cast<KelSubtreeSequence *>(cap);
  int32_t rows = 0, *leaves = nullptr;
  double *train = nullptr;
  ASSERT_EQ(kel588(seq, &rows, &leaves, &train, nullptr, nullptr, nullptr, nullptr), 0);
  for (int32_t i = 0; i < rows; ++i) {
    double c = -1;
    ASSERT_EQ(kel58b(seq, i, &c), 0);
    s.leaves.push_back(leaves[i]);
    s.assess.push_back(train[i]);
    s.cc.push_back(c);
  }
  KelTrov *v = nullptr;
  ASSERT_EQ(kel198(ctx->tree, &v), 0);
  s.tree_leaves = v->leaf_count;
  // The importance record and, per split node, the gain and surrogate agreements.
  if (kel183(ctx->tree, KEL_SLOT_IMPORTANCE, &cap) != 0) return;
  auto *r = static_cast<KelVariableImportance *>(cap);
  int32_t count = 0, *rank = nullptr, *nsplit = nullptr, *nsurr = nullptr;
  double *imp = nullptr;
  kel793(r, &count, &rank, &nsplit, nullptr, &nsurr, &imp, nullptr);
  for (int32_t k = 0; k < count; ++k) s.inputs[name_of(ctx, rank[k])] = {nsplit[k], nsurr[k], imp[k]};
  int32_t id = 0;
  for (;;) {
    KelNode *node = nullptr;
    ASSERT_EQ(kel540(ctx->tree, id, KEL_WALK_PRE, 0, &id, &node, nullptr), 0);
    if (id == 0) break;
    KelNgen *x = nullptr;
    ASSERT_EQ(kel160(node, &x), 0);
    if (x->child_count <= 0 || (x->ngen_flags & KEL_NGEN_PRUNED)) continue;
    const double gain = x->train_stats[0];
    void *rule = nullptr;
    ASSERT_EQ(kel155(node, KEL_SUB_RULES, 0, &rule), 0);
    int32_t input = 0;
    kel103(static_cast<KelRule *>(rule), nullptr, nullptr, &input, nullptr, nullptr, nullptr);
    s.gain[name_of(ctx, input)] += gain;
    int32_t first = 0, n = 0;
    if (kel162(node, 0, &first, &n) != 0) continue;
    for (int32_t k = first; k < first + n; ++k) {
      void *sr = nullptr;
      if (kel155(node, KEL_SUB_SURROGATES, k, &sr) != 0 || sr == nullptr) continue;
      int32_t w = 0;
      double agreement = 0;
      kel103(static_cast<KelRule *>(sr), nullptr, nullptr, &w, nullptr, nullptr, nullptr);
      kel102(static_cast<KelRule *>(sr), &agreement);
      s.gain[name_of(ctx, w)] += agreement * gain;
    }
  }
}

}  // namespace

extern "C" int __real__Z6kel562P10KelContexti(KelContext *ctx, int32_t remove_target);
extern "C" int __wrap__Z6kel562P10KelContexti(KelContext *ctx, int32_t remove_target) {
  read_model(ctx);
  void *cap = nullptr;
  if (g_hook && ctx->tree != nullptr && kel183(ctx->tree, KEL_SLOT_SEQUENCE, &cap) == 0) g_hook(ctx);
  return __real__Z6kel562P10KelContexti(ctx, remove_target);
}

namespace {

struct SeqRun {
  int status = -1;
  std::string log;
  std::vector<std::vector<std::string>> table;  // OUTIMPORTANCE rows, header first
};

SeqRun run(const std::string &options, const seqref::Case &c) {
  const std::filesystem::path dir = scratch_dir();
  std::filesystem::create_directories(dir);
  std::filesystem::remove(dir / "imp.csv");
  std::ostringstream p;
  p << "libname ex 'examples/data'; libname o '" << dir.string() << "';\n"
    << "proc kel data=ex." << c.table << " criterion=" << c.criterion << " maxbranch=2 leafsize=" << c.leaf
    << " splitsize=" << c.split << " maxdepth=" << c.depth << " discrete=10000 maxatoms=10000 outimportance=o.imp "
    << options << ";\n   target " << c.target << " / level=" << c.level << ";\n   input " << c.inputs
    << " / level=interval;\nrun;\n";
  vekhost::register_procedure("vekkel", &vekkel);
  vekhost::set_capture(true);
  vekhost::clear_captured();
  g_seen = Seen{};
  vekhost::ProgramResult pr = vekhost::run_program(p.str(), "seq.vek");
  SeqRun r;
  r.status = pr.last_status;
  r.log = vekhost::captured_log();
  vekhost::clear_captured();
  vekhost::register_procedure("vekkel", nullptr);
  std::ifstream in(dir / "imp.csv");
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) cells.push_back(cell);
    r.table.push_back(cells);
  }
  return r;
}

// Our row of a leaf count; -1 when the sequence has none.
int row_of(int32_t leaves) {
  for (size_t i = 0; i < g_seen.leaves.size(); ++i)
    if (g_seen.leaves[i] == leaves) return static_cast<int>(i);
  return -1;
}

}  // namespace

TEST(KelSeqRun, SequenceMatchesRpartCptable) {
  for (const seqref::Case &c : seqref::CASES) {
    SCOPED_TRACE(c.name);
    const std::string assess = std::string(c.level) == "interval" ? "" : "assess=statistic";
    SeqRun r = run("nsurrs=0 " + assess, c);
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_TRUE(g_seen.seen);
    // The trees agree node for node: scikit-learn grows every split that rpart keeps and more.
    EXPECT_EQ(g_seen.tree_leaves, c.sklearn_leaves);
    const double root = g_seen.assess[0];
    ASSERT_GT(root, 0);
    for (int k = 0; k < c.cp_rows; ++k) {
      const seqref::CpRow &cp = c.cp[k];
      const int i = row_of(cp.nsplit + 1);
      ASSERT_GE(i, 0) << "no subtree of " << cp.nsplit + 1 << " leaves";
      EXPECT_NEAR(g_seen.assess[static_cast<size_t>(i)] / root, cp.rel_error, 1e-12) << cp.nsplit;
      EXPECT_NEAR(g_seen.cc[static_cast<size_t>(i)] / root, cp.cp, 1e-12) << cp.nsplit;
    }
  }
}

TEST(KelSeqRun, ImportanceMatchesScikitLearn) {
  for (const seqref::Case &c : seqref::CASES) {
    SCOPED_TRACE(c.name);
    SeqRun r = run("nsurrs=0", c);
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_EQ(r.table.size(), static_cast<size_t>(c.inputs_count) + 1);
    EXPECT_EQ(r.table[0], (std::vector<std::string>{"NAME", "LABEL", "NRULES", "IMPORTNC"}));
    std::map<std::string, double> ref;
    for (int k = 0; k < c.inputs_count; ++k) ref[c.importance[k].input] = c.importance[k].ratio;
    // Cancer: at depth 3 one node has two inputs of equal gain, and scikit-learn takes the other
    // one, so that the trees part below it; at depth 2 a split has two inputs of equal gain
    // (mean and worst texture), so the squared importances agree as a set, not input by input.
    if (std::string(c.name) == "cancer_gini") continue;
    const bool by_name = std::string(c.table) != "cancer";
    std::vector<double> ours, theirs;
    double previous = 2;
    int previous_rules = 1 << 30;
    for (size_t k = 1; k < r.table.size(); ++k) {
      const std::string &name = r.table[k][0];
      const double imp = std::stod(r.table[k][3]);
      const int rules = std::stoi(r.table[k][2]);
      ASSERT_TRUE(ref.count(name)) << name;
      if (by_name) {
        EXPECT_NEAR(imp * imp, ref[name], 1e-9) << name;
      }
      ours.push_back(imp * imp);
      theirs.push_back(ref[name]);
      // Ranked by importance, and among inputs of zero importance by their number of splits.
      EXPECT_LE(imp, previous) << name;
      if (imp == 0 && previous == 0) {
        EXPECT_LE(rules, previous_rules) << name;
      }
      previous = imp;
      previous_rules = rules;
    }
    EXPECT_EQ(r.table[1][3], "1");
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    for (size_t k = 0; k < ours.size(); ++k) EXPECT_NEAR(ours[k], theirs[k], 1e-9) << k;
  }
}

TEST(KelSeqRun, SurrogatesAddAgreementTimesGain) {
  const seqref::Case &c = seqref::CASES[1];  // diabetes
  SeqRun r = run("nsurrs=1", c);
  ASSERT_EQ(r.status, 0) << r.log;
  ASSERT_EQ(r.table.size(), static_cast<size_t>(c.inputs_count) + 1);
  EXPECT_EQ(r.table[0], (std::vector<std::string>{"NAME", "LABEL", "NRULES", "IMPORTNC"}));
  // Each input's squared importance is its splits' gains plus agreement x gain of the splits it
  // stands in for, over the largest such total; the gains are the nodes' own (checked against
  // scikit-learn above).
  double top = 0;
  for (const auto &[name, g] : g_seen.gain) top = std::fmax(top, g);
  ASSERT_GT(top, 0);
  int surrogate_only = 0;
  for (const auto &[name, in] : g_seen.inputs) {
    const double g = g_seen.gain.count(name) ? g_seen.gain[name] : 0;
    EXPECT_NEAR(in.importance * in.importance, g / top, 1e-9) << name;
    if (in.splits == 0 && in.surrogates > 0) {
      ++surrogate_only;
      EXPECT_GT(in.importance, 0) << name;
    }
  }
  EXPECT_GT(surrogate_only, 0) << "no input acts only as a surrogate";
}

TEST(KelSeqRun, RootOnlyListsEveryInputWithZeros) {
  const seqref::Case &c = seqref::CASES[1];
  SeqRun r = run("nsurrs=0 subtree=1", c);
  ASSERT_EQ(r.status, 0) << r.log;
  ASSERT_EQ(r.table.size(), static_cast<size_t>(c.inputs_count) + 1);
  EXPECT_EQ(r.table[0].size(), 4u);  // no VALID_I
  for (size_t k = 1; k < r.table.size(); ++k) {
    EXPECT_EQ(r.table[k][2], "0");
    EXPECT_EQ(r.table[k][3], "0");
  }
}

TEST(KelSeqRun, LiftIsRecomputedOnlyWhenItsProportionChanges) {
  const seqref::Case &c = seqref::CASES[1];  // diabetes
  int checked = 0;
  g_hook = [&](KelContext *ctx) {
    auto sequence = [&]() {
      void *cap = nullptr;
      EXPECT_EQ(kel183(ctx->tree, KEL_SLOT_SEQUENCE, &cap), 0);
      return static_cast<KelSubtreeSequence *>(cap);
    };
    auto lift = [&]() {
      int32_t n = 0;
      double *p = nullptr;
      EXPECT_EQ(kel588(sequence(), &n, nullptr, nullptr, &p, nullptr, nullptr, nullptr), 0);
      return std::vector<double>(p, p + n);
    };
    auto rebuilds = [&]() {
      const std::string log = vekhost::captured_log();
      int k = 0;
      for (size_t at = log.find("subtree sequence has"); at != std::string::npos; at = log.find("subtree sequence has", at + 1)) ++k;
      return k;
    };
    const double M = dsup_missing();
    KelSubtreeSequence *seq = sequence();
    const int built = rebuilds();
    const std::vector<double> quarter = lift();
    // The root alone: the mean of the whole target, whatever the proportion.
    EXPECT_NEAR(quarter[0], 152.13348416289594, 1e-9);
    // The best quarter of the weight has a larger mean than the root, the whole tree's largest.
    EXPECT_GT(quarter.back(), quarter[0]);
    ASSERT_EQ(kel075(ctx, 1, M, nullptr, 0), 0);
    EXPECT_EQ(rebuilds(), built);
    EXPECT_EQ(sequence(), seq);
    EXPECT_EQ(lift(), quarter);
    ASSERT_EQ(kel075(ctx, 1, 0.5, nullptr, 0), 0);
    EXPECT_EQ(rebuilds(), built);
    const std::vector<double> half = lift();
    EXPECT_NEAR(half[0], 152.13348416289594, 1e-9);
    for (size_t i = 1; i < half.size(); ++i) EXPECT_LE(half[i], quarter[i] + 1e-9) << i;
    ASSERT_EQ(kel075(ctx, 5, M, nullptr, 0), 0);
    EXPECT_EQ(rebuilds(), built);
    EXPECT_EQ(sequence(), seq);
    int32_t measure = 0;
    EXPECT_EQ(kel587(seq, nullptr, nullptr, &measure, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(measure, 5);
    ++checked;
  };
  SeqRun r = run("nsurrs=0 assess=lift liftdepth=0.25", c);
  g_hook = nullptr;
  ASSERT_EQ(r.status, 0) << r.log;
  EXPECT_EQ(checked, 1);
}
