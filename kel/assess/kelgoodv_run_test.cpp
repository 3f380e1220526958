// The validation pass in whole runs: a one-split tree grown on tools/refdata/make_valid_ref.py's
// training table, its validation table read with and without FREQ; each node's validation weight,
// class weights or mean and per-model values against pandas on the rows the split sends there.  The
// removal of the grown model is wrapped so that the test reads the nodes as the step leaves them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <vector>
#include <string>

#include "host/host.h"
#include "host/program.h"
#include "kel/assess/kelevals.h"
#include "kel/assess/kelfit.h"
#include "kel/assess/kelwoe.h"
#include "kel/assess/testdata/cancer_ref.h"
#include "kel/assess/testdata/fit_ref.h"
#include "kel/assess/testdata/valid_ref.h"
#include "kel/grow/kelclan.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include <unistd.h>

// A folder of this process alone: test runs of other checkouts may share the temporary folder.
static std::filesystem::path scratch_dir() {
  // The name is rebuilt from the process id at each call, so the tests and the removal at exit
  // agree on the folder without shared state. Nothing is created here; a test that reads tables
  // back creates the folder first.
  return std::filesystem::temp_directory_path() / ("kelgoodv_run_test." + std::to_string(getpid()));
}

// The folder goes when the test program ends, whatever the tests left in it.
static const struct ScratchRemoval {
  ~ScratchRemoval() {
    // The overload with an error code does not throw, which matters in a destructor, where an
    // escaping exception would end the program. A folder that was never created is no error
    // either.
    std::error_code ec;
    std::filesystem::remove_all(scratch_dir(), ec);
  }
} g_scratch_removal;

namespace {

// What read_model copies out of the model while it still exists. The test bodies run after the
// step has removed the tree, so they can look only at these copies, never at node pointers.
struct Seen {
  // Set by the first removal that finds a tree. Tests assert it before they read the other fields,
  // because the zeros below would otherwise look like results.
  bool seen = false;
  bool interval = false;
  uint32_t overview_flags = 0;
  double tree_valid_weight = 0;
  int32_t current_leaves = -1;  // of the current subtree when the model is removed
  // Index 0 is the root, 1 and 2 its children in id order. The slots are entries of the node's
  // valid_stats; c0 and c1 stay 0 for an interval target.
  struct Node {
    double weight = 0, c0 = 0, c1 = 0, slot0 = 0, slot1 = 0, slot3 = 0;
  } nodes[3];
  // The sequence array: kel07d's counts, kel07c's copy in both layouts, kel07c one column short.
  int32_t seq_rc = -1, seq_rows = 0, seq_columns = 0, short_rc = 0;
  // The same cells in two layouts: with 2 rows and 3 columns, row i and column c lie at 3 * i + c
  // in by_row and at 2 * c + i in by_column.
  std::vector<double> by_row, by_column;
};
// Global because the wrapped removal has a fixed signature and no other way to hand results to a
// test. run and run_text reset it before each program.
Seen g_seen;

// With g_fit, the fit statistics of the grown tree from its leaves (kel821), and the same rows
// of fit_tr and fit_va scored by the accumulator with the leaf predictions of the reference.
bool g_fit = false;
// Must agree with the freq argument of the run: it selects the reference leaf predictions and
// decides whether score_rows weights a row by its frequency.
bool g_fit_freq = false;
// Results of read_fit. The codes start at -1, so a step that was never reached differs from one
// that returned 0; for an interval target woe_rc keeps its -1.
struct FitSeen {
  int rc = -1, scored_rc = -1;
  uint32_t flags = 0;
  KelFitStatRecord train{}, valid{}, scored_train{}, scored_valid{};
  // The root rule's branch statistics (class target).
  int woe_rc = -1, event = -1;
  // The arrays below have room for two branches of two classes and no more, which is why read_fit
  // asks for the branch count before it lets kel08b fill them.
  int32_t branches = 0;
  double counts[4] = {}, iv = 0, gini = 0, woe[2] = {}, average = 0;
} g_fit_seen;

// One line of a fit table in the column order of its CSV file, since read_rows fills the members
// by position: the input, the class target, the interval target and the frequency.
struct Row {
  double x, y, v, f;
};
// Declared early because read_fit needs it, while the definition further down uses read_csv. Both
// unnamed namespace blocks of a source file are the same namespace, so the two match.
std::vector<Row> read_rows(const std::string &member);

// Feeds the rows one by one to the context's accumulator between kel834, which opens the pass of
// the given kind, and kel835, which closes it. The first nonzero code stops the loop and is
// returned, and kel835 is then not called.
int score_rows(KelContext *ctx, int32_t kind, const std::vector<Row> &rows, const double *leaf, bool interval) {
  KelFitStatAccumulator *a = kel_fit_get_ptr(ctx->fit_stats);
  int rc = kel834(ctx, kind, 0, 0);
  for (const Row &r : rows) {
    if (rc != 0) break;
    const double f = g_fit_freq ? r.f : 1.0;
    // Repeats by hand the split that the tree finds on fit_tr: a missing x or one up to 6.5 takes
    // leaf 0, a larger one leaf 1. So 6 goes left and 7 right. If the training table changes, this
    // cut point has to change with it.
    const double at = leaf[wzmis(r.x) || r.x <= 6.5 ? 0 : 1];
    // For a class target the reference stores one number per leaf, the probability of the second
    // class; a leaf value of 0.25 becomes the pair 0.75 and 0.25.
    const double p[2] = {1 - at, at};
    rc = interval ? kel833(a, r.v, f, 1, at, dsup_missing(), -1) : kel832(a, r.y, f, 1, 2, p, p, dsup_missing(), -1);
  }
  return rc != 0 ? rc : kel835(a);
}

// Runs inside the wrapped removal, while tree and accumulator are alive. It takes the leaf-based
// records first and then scores the rows through the same accumulator, so the copies of train and
// valid must be made before score_rows is called.
void read_fit(KelContext *ctx) {
  if (kel738(ctx) != 0) return;
  KelFitStatAccumulator *a = kel_fit_get_ptr(ctx->fit_stats);
  g_fit_seen.rc = kel821(ctx);
  g_fit_seen.flags = a->flags;
  g_fit_seen.train = a->train;
  g_fit_seen.valid = a->valid;
  const bool interval = (ctx->model_flags & 0x1000) != 0;
  const double *leaf = interval ? (g_fit_freq ? fitref::INTERVAL_FREQ_LEAF : fitref::INTERVAL_NOFREQ_LEAF)
                                : (g_fit_freq ? fitref::CLASS_FREQ_LEAF : fitref::CLASS_NOFREQ_LEAF);
  g_fit_seen.scored_rc = score_rows(ctx, 4, read_rows("fit_tr"), leaf, interval);
  // The validation rows are scored only after the training rows succeeded, so scored_rc holds the
  // first failure of the two passes.
  if (g_fit_seen.scored_rc == 0) g_fit_seen.scored_rc = score_rows(ctx, 5, read_rows("fit_va"), leaf, interval);
  g_fit_seen.scored_train = a->train;
  g_fit_seen.scored_valid = a->valid;
  // The branch statistics need a class target, so an interval run ends here.
  if (interval) return;
  KelTrov *ov = nullptr;
  void *ct = nullptr;
  if (kel198(ctx->tree, &ov) != 0 || kel183(ctx->tree, KEL_SLOT_TARGET, &ct) != 0) return;
  kel503(static_cast<KelClassTarget *>(ct), &g_fit_seen.event);
  int32_t n = 0;
  // A first call that asks for the branch count alone. Any count but 2 leaves before the second
  // call, whose output arrays have a fixed size.
  if (kel08b(ctx, 0, ov->root_id, 0, 0, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr) != 0 || n != 2) return;
  g_fit_seen.woe_rc = kel08b(ctx, 0, ov->root_id, 0, 0, nullptr, g_fit_seen.counts, &g_fit_seen.branches, &g_fit_seen.iv,
                             &g_fit_seen.gini, g_fit_seen.woe, &g_fit_seen.average);
}

// Fills g_seen from the finished model. It returns void because the ASSERT macros leave their
// function with a plain return; such a failure ends only this reading, and the real removal still
// follows.
void read_model(KelContext *ctx) {
  KelTrov *ov = nullptr;
  // Without a tree nothing is marked as seen, so a later removal in the same run can still be
  // read.
  if (ctx->tree == nullptr || kel198(ctx->tree, &ov) != 0) return;
  // Set before the reading, not after it, so that a second removal does not read again even when
  // an assertion below cuts this one short.
  g_seen.seen = true;
  int32_t nodes = 0;
  // Taken before read_fit runs further steps on the same context, so that it is the leaf count the
  // procedure itself left current.
  kel962(ctx, &nodes, &g_seen.current_leaves);
  if (g_fit) read_fit(ctx);
  g_seen.interval = (ctx->model_flags & 0x1000) != 0;
  g_seen.overview_flags = ov->overview_flags;
  g_seen.tree_valid_weight = ov->valid_weight;
  g_seen.seq_rc = kel07d(ctx, &g_seen.seq_rows, &g_seen.seq_columns);
  if (g_seen.seq_rc == 0) {
    const size_t n = static_cast<size_t>(g_seen.seq_rows) * static_cast<size_t>(g_seen.seq_columns);
    // Filled with -1 so that a cell kel07c leaves unwritten stands out: the leaf counts and
    // misclassified shares the test compares are not negative.
    g_seen.by_row.assign(n, -1);
    g_seen.by_column.assign(n, -1);
    EXPECT_EQ(kel07c(ctx, g_seen.seq_rows, g_seen.seq_columns, 1, g_seen.by_row.data()), 0);
    EXPECT_EQ(kel07c(ctx, g_seen.seq_rows, g_seen.seq_columns, 0, g_seen.by_column.data()), 0);
    // Asks for one column too few and passes by_row again. The test compares by_row after this
    // call, so the refusal must also leave the values already there untouched.
    g_seen.short_rc = kel07c(ctx, g_seen.seq_rows, g_seen.seq_columns - 1, 1, g_seen.by_row.data());
  }
  KelNode *root = nullptr;
  KelNgen *x = nullptr;
  ASSERT_EQ(kel_tgen_node(ctx->tree, ov->root_id, -1, &root, &x), 0);
  ASSERT_EQ(x->child_count, 2);
  // The two children have consecutive ids, so the first child's id is enough to reach both; this
  // holds only after the check for exactly two children.
  const int32_t ids[3] = {ov->root_id, x->first_child_id, x->first_child_id + 1};
  for (int k = 0; k < 3; ++k) {
    KelNode *node = nullptr;
    KelNgen *n = nullptr;
    ASSERT_EQ(kel_tgen_node(ctx->tree, ids[k], -1, &node, &n), 0);
    Seen::Node &s = g_seen.nodes[k];
    s.weight = n->valid_weight;
    s.slot0 = n->valid_stats[0];
    s.slot1 = n->valid_stats[1];
    s.slot3 = n->valid_stats[3];
    // Only a class target has class weights per node; for an interval target the tests use the
    // mean in slot 3 instead.
    if (!g_seen.interval) {
      void *stats = nullptr;
      ASSERT_EQ(kel155(node, KEL_SUB_TARGET_STATS, 0, &stats), 0);
      double *v = nullptr;
      ASSERT_EQ(kel499(static_cast<KelClassNodeStats *>(stats), &v, nullptr), 0);
      s.c0 = v[0];
      s.c1 = v[1];
    }
  }
}

}  // namespace

// The names follow the linker's --wrap option: calls to the wrapped symbol arrive at __wrap_, and
// __real_ reaches the true function. The symbol is the mangled form of kel562(KelContext *, int),
// so a change of its parameters changes the name here and in the link options.
extern "C" int __real__Z6kel562P10KelContexti(KelContext *ctx, int32_t remove_target);
extern "C" int __wrap__Z6kel562P10KelContexti(KelContext *ctx, int32_t remove_target) {
  // Must come before the real call, which takes the model away.
  if (!g_seen.seen) read_model(ctx);
  return __real__Z6kel562P10KelContexti(ctx, remove_target);
}

// With g_share, the root's rule is made to share a missing value between its branches by their
// stored training proportions before the validation pass reads the table.
bool g_share = false;
// Entry 0 belongs to branch 1 and entry 1 to branch 2. Filled only in a run with g_share on.
double g_proportions[2] = {0, 0};
// With g_plant_columns, the parameter block asks for the tree and cost-complexity columns of OUTSEQ.
bool g_plant_columns = false;
extern "C" int __real__Z6kel272P10KelContext(KelContext *ctx);
extern "C" int __wrap__Z6kel272P10KelContext(KelContext *ctx) {
  if (g_plant_columns) {
    KelTgen *g = nullptr;
    // EXPECT and not ASSERT, because this function returns an int and the ASSERT macros compile
    // only in functions returning void.
    EXPECT_EQ(kel550(ctx->tgen, &g), 0);
    g->flag_word4 |= 0x40000000;
  }
  if (g_share) {
    KelTrov *ov = nullptr;
    KelNode *root = nullptr;
    KelNgen *x = nullptr;
    void *rule = nullptr;
    EXPECT_EQ(kel198(ctx->tree, &ov), 0);
    EXPECT_EQ(kel_tgen_node(ctx->tree, ov->root_id, -1, &root, &x), 0);
    EXPECT_EQ(kel155(root, KEL_SUB_RULES, 0, &rule), 0);
    auto *r = static_cast<KelRule *>(rule);
    r->policy = KEL_MV_DISTRIBUTE;
    // kel09b numbers the branches from 1, the array from 0. The proportions are kept so that the
    // test can confirm the shares its reference figures were worked out with.
    for (int32_t b = 1; b <= 2; ++b) EXPECT_EQ(kel09b(r, b, 1, &g_proportions[b - 1]), 0);
  }
  return __real__Z6kel272P10KelContext(ctx);
}

namespace {

struct ValidRun {
  int status = -1;
  std::string log;
};

// Builds a small program, runs it through the host and returns status and log; the node figures
// arrive by way of g_seen. The level picks the target column, v for interval and y otherwise, and
// maxdepth=1 keeps the tree to the one split that read_model requires.
ValidRun run(const std::string &level, const std::string &valid, bool freq, const std::string &options = "",
             const std::string &train = "valid_tr") {
  const std::string out = scratch_dir().string();
  std::string p = "libname t 'kel/assess/testdata'; libname o '" + out + "';\nproc kel data=t." + train + " validata=t." + valid +
                  " maxdepth=1 leafsize=1 splitsize=2 " + options + ";\n   target " + (level == "interval" ? "v" : "y") +
                  " / level=" + level + ";\n   input x / level=interval;\n" + (freq ? "   freq f;\n" : "") +
                  "run;\n";
  // The log is cleared before the run and copied before it is cleared again, so it holds this
  // program's text alone. Registering a null procedure at the end undoes this line.
  vekhost::register_procedure("vekkel", &vekkel);
  vekhost::set_capture(true);
  vekhost::clear_captured();
  // Reset before every run: if the step ends without reaching the removal, seen stays false and
  // the test fails instead of passing on the figures of the run before.
  g_seen = Seen{};
  g_fit_seen = FitSeen{};
  vekhost::ProgramResult pr = vekhost::run_program(p, "valid.vek");
  ValidRun r;
  r.status = pr.last_status;
  r.log = vekhost::captured_log();
  vekhost::clear_captured();
  vekhost::register_procedure("vekkel", nullptr);
  return r;
}

}  // namespace

TEST(KelGoodValidRun, NodesMatchPandasOnTheRowsTheSplitSendsThere) {
  for (const std::string level : {"binary", "interval"}) {
    for (const bool freq : {true, false}) {
      SCOPED_TRACE(level + (freq ? " with FREQ" : " without FREQ"));
      ValidRun r = run(level, "valid_va", freq);
      ASSERT_EQ(r.status, 0) << r.log;
      ASSERT_TRUE(g_seen.seen);
      EXPECT_TRUE(g_seen.overview_flags & KEL_TROV_VALID_COUNTS);
      const validref::Node *ref = freq ? validref::WITH_FREQ : validref::WITHOUT_FREQ;
      EXPECT_NEAR(g_seen.tree_valid_weight, ref[0].weight, 1e-12);
      for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("node " + std::to_string(k + 1));
        const Seen::Node &s = g_seen.nodes[k];
        EXPECT_NEAR(s.weight, ref[k].weight, 1e-12);
        if (level == "binary") {
          EXPECT_NEAR(s.c0, ref[k].c0, 1e-12);
          EXPECT_NEAR(s.c1, ref[k].c1, 1e-12);
          EXPECT_NEAR(s.slot1, ref[k].class_slot1, 1e-12);
          EXPECT_NEAR(s.slot3, ref[k].class_slot3, 1e-12);
        } else {
          EXPECT_NEAR(s.slot3, ref[k].mean, 1e-12);
          EXPECT_NEAR(s.slot1, ref[k].interval_slot1, 1e-12);
        }
      }
      // Slot 0 is compared for the root only; the loop above leaves it out for the children.
      EXPECT_NEAR(g_seen.nodes[0].slot0, level == "binary" ? ref[0].class_slot0 : ref[0].interval_slot0, 1e-12);
    }
  }
}

TEST(KelGoodValidRun, MissingValueSharedByTheBranchProportions) {
  // A row missing x with frequency 2 at a split of shares 0.7 and 0.3 adds 1.4 and 0.6.
  for (const std::string level : {"binary", "interval"}) {
    SCOPED_TRACE(level);
    // Switched on for this one run and off again before the first ASSERT, since an ASSERT that
    // fails returns at once and would leave sharing on for the tests that follow.
    g_share = true;
    ValidRun r = run(level, "valid_va", true);
    g_share = false;
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_TRUE(g_seen.seen);
    // The SHARED reference figures rest on these two shares, so a changed training table shows
    // here first and not as a puzzling node weight.
    EXPECT_NEAR(g_proportions[0], 0.7, 1e-12);
    EXPECT_NEAR(g_proportions[1], 0.3, 1e-12);
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE("node " + std::to_string(k + 1));
      const Seen::Node &s = g_seen.nodes[k];
      const validref::Node &ref = validref::SHARED[k];
      EXPECT_NEAR(s.weight, ref.weight, 1e-12);
      if (level == "binary") {
        EXPECT_NEAR(s.c0, ref.c0, 1e-12);
        EXPECT_NEAR(s.c1, ref.c1, 1e-12);
        EXPECT_NEAR(s.slot1, ref.class_slot1, 1e-12);
      } else {
        EXPECT_NEAR(s.slot3, ref.mean, 1e-12);
        EXPECT_NEAR(s.slot1, ref.interval_slot1, 1e-12);
      }
    }
  }
}

// A node without validation weight has nothing to divide by, so its figures have to be missing; a
// 0 would read as a perfect fit.
TEST(KelGoodValidRun, NodeNoRowReachesHasMissingFigures) {
  for (const std::string level : {"binary", "interval"}) {
    SCOPED_TRACE(level);
    ValidRun r = run(level, "valid_left", true);
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_TRUE(g_seen.seen);
    // Shows that the pass did read rows, so the missing figures of the other child come from the
    // split and not from a skipped pass.
    EXPECT_GT(g_seen.nodes[1].weight, 0);
    EXPECT_TRUE(wzmis(g_seen.nodes[2].slot1));
    EXPECT_TRUE(wzmis(g_seen.nodes[2].slot3));
  }
}

TEST(KelGoodValidRun, NothingUsableIsANoteAndTheStepSucceeds) {
  ValidRun r = run("binary", "valid_none", true);
  EXPECT_EQ(r.status, 0) << r.log;
  EXPECT_NE(r.log.find("No observation of the validation data can be used"), std::string::npos) << r.log;
  ASSERT_TRUE(g_seen.seen);
  // The flag tells later steps whether the nodes hold validation figures, so a pass that used no
  // row must leave it off even though the step succeeds.
  EXPECT_FALSE(g_seen.overview_flags & KEL_TROV_VALID_COUNTS);
}


namespace {

// Splits at every comma and knows no quoting. An empty cell in the middle is kept, but one at the
// end is lost: "1,,3" gives three cells and "1,2," gives two. A file that cannot be opened gives
// no rows, which the callers' size checks catch.
std::vector<std::vector<std::string>> read_csv(const std::filesystem::path &path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

}  // namespace

TEST(KelGoodValidRun, OuttimeAndValidationImportance) {
  const std::filesystem::path dir = scratch_dir();
  std::filesystem::create_directories(dir);
  // Removes tables left by an earlier test, so that the checks below cannot pass on old output.
  // Removing a file that is not there is no error.
  std::filesystem::remove(dir / "tim.csv");
  std::filesystem::remove(dir / "imp.csv");
  ValidRun r = run("binary", "valid_va", true,
                   "outtime=o.tim outimportance=o.imp subtree=largest");
  ASSERT_EQ(r.status, 0) << r.log;
  const auto time = read_csv(dir / "tim.csv");
  ASSERT_GE(time.size(), 3u);
  EXPECT_EQ(time[0], (std::vector<std::string>{"WHERE", "NHITS", "SUMTIME", "AVETIME"}));
  double previous = -1;
  for (size_t i = 1; i < time.size(); ++i) {
    const double where = std::stod(time[i][0]), hits = std::stod(time[i][1]);
    EXPECT_GT(where, previous);
    previous = where;
    EXPECT_GT(hits, 0);
    // The allowance is absolute near zero and relative for long times: 1e-9 for a sum of 0, 1e-8
    // for a sum of 9.
    EXPECT_NEAR(std::stod(time[i][2]), hits * std::stod(time[i][3]), 1e-9 * (1 + std::stod(time[i][2])));
  }
  EXPECT_EQ(time[1][0], "1");  // the reading pass
  const auto imp = read_csv(dir / "imp.csv");
  ASSERT_GE(imp.size(), 2u);
  EXPECT_EQ(imp[0].back(), "VALID_I");
}

// Counts the log lines that announce a subtree sequence. The empty option expects 2 like
// seqwithvalid, so the rebuild is the default and seqwithtrain is what prevents it.
TEST(KelGoodValidRun, SequenceRebuiltAfterValidationOnlyWithSeqwithvalid) {
  auto builds = [](const std::string &log) {
    int k = 0;
    // Each search starts one character past the last hit, so the same line is not counted twice.
    for (size_t at = log.find("subtree sequence has"); at != std::string::npos; at = log.find("subtree sequence has", at + 1))
      ++k;
    return k;
  };
  // The first element spells out its type because a bare brace list has none; the type of the
  // whole list is deduced from it.
  for (const auto &[option, expected] : {std::pair<std::string, int>{"seqwithvalid", 2}, {"", 2}, {"seqwithtrain", 1}}) {
    SCOPED_TRACE(option);
    ValidRun r = run("binary", "valid_va", true, option);
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(builds(r.log), expected) << r.log;
    // Holds for all three options: seqwithtrain drops the second build of the sequence, not the
    // validation pass.
    EXPECT_TRUE(g_seen.overview_flags & KEL_TROV_VALID_COUNTS);
  }
}

TEST(KelGoodValidRun, SequenceArrayCarriesTheValidationColumn) {
  // The default measure of a class target (misclassification) with validation data: validation sequence values and no validation
  // assessment array.  The array has a validation column, and kel07d counts it.
  for (const bool freq : {true, false}) {
    SCOPED_TRACE(freq ? "with FREQ" : "without FREQ");
    ValidRun r = run("binary", "valid_va", freq);
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_EQ(g_seen.seq_rc, 0);
    // One row for the root alone and one for the two leaves. Of the three columns the test checks
    // the leaf count at index 0 and the validation value at index 2.
    ASSERT_EQ(g_seen.seq_rows, 2);
    ASSERT_EQ(g_seen.seq_columns, 3);
    const validref::Node *ref = freq ? validref::WITH_FREQ : validref::WITHOUT_FREQ;
    // The misclassified share of the validation weight: the root's, then the two leaves' together.
    const double valid[2] = {ref[0].class_slot3, ref[1].class_slot3 + ref[2].class_slot3};
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE("row " + std::to_string(i));
      EXPECT_EQ(g_seen.by_row[3 * i], i + 1);
      EXPECT_NEAR(g_seen.by_row[3 * i + 2], valid[i], 1e-12);
      // Both layouts must hold the same cell: row 0, column 1 is entry 2 by column and entry 1 by
      // row.
      for (int c = 0; c < 3; ++c) EXPECT_EQ(g_seen.by_column[2 * c + i], g_seen.by_row[3 * i + c]);
    }
    EXPECT_EQ(g_seen.short_rc, -387);
  }
}

namespace {

// Reads a fit table for scoring outside the procedure. The path is relative, like the libname in
// the programs, so the test has to start in the folder that contains kel.
std::vector<Row> read_rows(const std::string &member) {
  std::vector<Row> rows;
  const auto cells = read_csv(std::filesystem::path("kel/assess/testdata") / (member + ".csv"));
  auto number = [](const std::string &c) { return c.empty() ? dsup_missing() : std::stod(c); };
  // Starts at 1 to pass over the header line.
  for (size_t i = 1; i < cells.size(); ++i) {
    std::vector<std::string> c = cells[i];
    // Gives back the empty last cell that read_csv loses: "3,1,2," arrives as three cells, gets an
    // empty fourth one and so reads as a missing frequency.
    c.resize(4);
    rows.push_back({number(c[0]), number(c[1]), number(c[2]), number(c[3])});
  }
  return rows;
}

}  // namespace

TEST(KelFitLeaves, SubtreeStatisticsMatchPandasAndTheScoredRows) {
  // kel821 on a one-split tree: the training and validation records equal pandas on each leaf's
  // rows, and equal the accumulator fed the same rows with the leaves' predictions.
  g_fit = true;
  for (const std::string level : {"binary", "interval"}) {
    for (const bool freq : {true, false}) {
      SCOPED_TRACE(level + (freq ? " with FREQ" : " without FREQ"));
      g_fit_freq = freq;
      // The criterion has to suit the target, entropy for classes and variance for an interval.
      // With subtree=largest the split is kept whatever the validation data say, so two leaves can
      // be expected below.
      ValidRun r = run(level, "fit_va", freq,
                       std::string("subtree=largest criterion=") + (level == "binary" ? "entropy" : "variance"), "fit_tr");
      ASSERT_EQ(r.status, 0) << r.log;
      ASSERT_EQ(g_fit_seen.rc, 0) << r.log;
      ASSERT_EQ(g_fit_seen.scored_rc, 0) << r.log;
      EXPECT_TRUE(g_fit_seen.flags & KEL_FIT_TRAIN_DONE);
      EXPECT_TRUE(g_fit_seen.flags & KEL_FIT_VALID_DONE);
      const bool interval = level == "interval";
      const fitref::Fit *ref = interval ? (freq ? fitref::INTERVAL_FREQ : fitref::INTERVAL_NOFREQ)
                                        : (freq ? fitref::CLASS_FREQ : fitref::CLASS_NOFREQ);
      const KelFitStatRecord *got[2] = {&g_fit_seen.train, &g_fit_seen.valid};
      const KelFitStatRecord *scored[2] = {&g_fit_seen.scored_train, &g_fit_seen.scored_valid};
      EXPECT_EQ(g_fit_seen.train.value[KEL_FIT_NW], 2);
      if (!interval) {
        // The root rule's branch statistics against numpy on its class counts.
        ASSERT_EQ(g_fit_seen.woe_rc, 0);
        // Checked before the value is used as an index into the two reference records, one for
        // each class as the event.
        ASSERT_TRUE(g_fit_seen.event == 0 || g_fit_seen.event == 1);
        EXPECT_EQ(g_fit_seen.branches, 2);
        const double *counts = freq ? fitref::COUNTS_FREQ : fitref::COUNTS_NOFREQ;
        // Compared exactly, without a tolerance, unlike the statistics derived from these counts.
        EXPECT_EQ(std::vector<double>(g_fit_seen.counts, g_fit_seen.counts + 4), std::vector<double>(counts, counts + 4));
        const fitref::Woe &w = (freq ? fitref::WOE_FREQ : fitref::WOE_NOFREQ)[g_fit_seen.event];
        EXPECT_NEAR(g_fit_seen.woe[0], w.woe[0], 1e-12);
        EXPECT_NEAR(g_fit_seen.woe[1], w.woe[1], 1e-12);
        EXPECT_NEAR(g_fit_seen.iv, w.iv, 1e-12);
        EXPECT_NEAR(g_fit_seen.gini, w.gini, 1e-9);
        EXPECT_NEAR(g_fit_seen.average, w.average, 1e-12);
      }
      for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "training" : "validation");
        const double *v = got[k]->value;
        const struct {
          int32_t index;
          double want;
        } checks[] = {{KEL_FIT_NOBS, ref[k].nobs}, {KEL_FIT_SUMW, ref[k].sumw}, {KEL_FIT_MAX, ref[k].max},
                      {KEL_FIT_SSE, ref[k].sse},   {KEL_FIT_ASE, ref[k].ase},   {KEL_FIT_RASE, ref[k].rase},
                      {KEL_FIT_DIV, ref[k].div},   {KEL_FIT_DFT, ref[k].dft},   {KEL_FIT_MISC, ref[k].misc}};
        for (const auto &c : checks) {
          // An interval target has no misclassification rate to compare.
          if (interval && c.index == KEL_FIT_MISC) continue;
          EXPECT_NEAR(v[c.index], c.want, 1e-12) << "statistic " << c.index;
          EXPECT_NEAR(scored[k]->value[c.index], v[c.index], 1e-12) << "scored, statistic " << c.index;
        }
      }
    }
  }
  g_fit = false;
}

namespace {

// The cancer table in halves as training and validation data, with OUTSEQ, OUTTIME and
// OUTIMPORTANCE; the log of the run and its step count.
struct CancerRun {
  int status = -1;
  std::string log;
  // Stays -1 unless the log reports an end with status 0.
  int count = -1;
};

// Like run, but takes the whole program text and also reads the step's count from the log.
CancerRun run_text(const std::string &p) {
  vekhost::register_procedure("vekkel", &vekkel);
  vekhost::set_capture(true);
  vekhost::clear_captured();
  g_seen = Seen{};
  vekhost::ProgramResult pr = vekhost::run_program(p, "outseq.vek");
  CancerRun r;
  r.status = pr.last_status;
  r.log = vekhost::captured_log();
  vekhost::clear_captured();
  vekhost::register_procedure("vekkel", nullptr);
  const std::string mark = "ended with status 0 and count ";
  const size_t at = r.log.find(mark);
  // The number starts right after the mark, and stoi stops at the first character that is not a
  // digit.
  if (at != std::string::npos) r.count = std::stoi(r.log.substr(at + mark.size()));
  return r;
}

// The options are placed at the end of the PROC statement, so a caller can add assess= or subtree=
// without repeating the rest. The three output tables are deleted first, so each call reads only
// what its own run wrote.
CancerRun cancer_run(const std::string &options) {
  const std::filesystem::path out = scratch_dir();
  std::filesystem::create_directories(out);
  for (const char *f : {"seq.csv", "tim.csv", "imp.csv"}) std::filesystem::remove(out / f);
  const std::string p =
      "libname t 'kel/assess/testdata'; libname o '" + out.string() + "';\n"
      "proc kel data=t.cancer_tr validata=t.cancer_va criterion=entropy maxbranch=2 nsurrs=0 leafsize=10\n"
      "    splitsize=30 maxdepth=6 discrete=10000 maxatoms=10000 outseq=o.seq outtime=o.tim\n"
      "    outimportance=o.imp " + options + ";\n"
      "  target diagnosis / level=binary;\n"
      "  input mean_radius mean_texture mean_perimeter mean_area mean_smoothness mean_compactness\n"
      "    mean_concavity mean_concave_points mean_symmetry mean_fractal_dimension radius_error\n"
      "    texture_error perimeter_error area_error smoothness_error compactness_error concavity_error\n"
      "    concave_points_error symmetry_error fractal_dimension_error worst_radius worst_texture\n"
      "    worst_perimeter worst_area worst_smoothness worst_compactness worst_concavity\n"
      "    worst_concave_points worst_symmetry worst_fractal_dimension / level=interval;\n"
      "run;\n";
  return run_text(p);
}

}  // namespace

TEST(KelOutseq, CancerHalvesAgainstScikitLearn) {
  CancerRun r = cancer_run("");
  ASSERT_EQ(r.status, 0) << r.log;
  const std::filesystem::path out = scratch_dir();
  const auto seq = read_csv(out / "seq.csv");
  ASSERT_GE(seq.size(), 2u);
  // Finds a column by its header name. An unknown name is reported as a failure and answered with
  // column 0, so that the test goes on and shows its other failures too.
  auto column = [&](const std::string &name) {
    for (size_t c = 0; c < seq[0].size(); ++c)
      if (seq[0][c] == name) return c;
    ADD_FAILURE() << "no column " << name;
    return size_t{0};
  };
  const size_t assess = column("_ASSESS_"), vassess = column("_VASSESS_"), misc = column("_MISC_"),
               vmisc = column("_VMISC_"), nw = column("_NW_");
  // A row per leaf count, from the root alone to the whole tree.
  ASSERT_EQ(seq.size(), static_cast<size_t>(cancerref::LEAVES) + 1);
  // Starts above any misclassification rate, which is at most 1, so the first row always becomes
  // the first minimum.
  double least = 2;
  int first_least = -1;
  for (size_t i = 1; i < seq.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(std::stoi(seq[i][nw]), static_cast<int>(i));
    EXPECT_NEAR(std::stod(seq[i][assess]), std::stod(seq[i][misc]), 1e-12);
    EXPECT_NEAR(std::stod(seq[i][vassess]), std::stod(seq[i][vmisc]), 1e-12);
    // A later row has to be lower by more than 1e-12 to take over, so a tie keeps the smaller
    // tree: 0.10, 0.08, 0.08 gives 2 leaves, not 3.
    if (std::stod(seq[i][vassess]) < least - 1e-12) least = std::stod(seq[i][vassess]), first_least = std::stoi(seq[i][nw]);
  }
  // The whole tree misclassifies as scikit-learn's tree grown on the same half does.
  EXPECT_NEAR(std::stod(seq.back()[misc]), cancerref::TRAIN_MISC, 1e-12);
  EXPECT_NEAR(std::stod(seq.back()[vmisc]), cancerref::VALID_MISC, 1e-12);
  // The step's count is the leaf count of the first subtree with the least validation assessment.
  EXPECT_EQ(r.count, first_least) << r.log;
  const auto time = read_csv(out / "tim.csv");
  ASSERT_GE(time.size(), 2u);
  for (size_t i = 1; i < time.size(); ++i) {
    if (i > 1) {
      EXPECT_GT(std::stod(time[i][0]), std::stod(time[i - 1][0]));
    }
    EXPECT_NEAR(std::stod(time[i][2]), std::stod(time[i][1]) * std::stod(time[i][3]), 1e-9 * (1 + std::stod(time[i][2])));
  }
  const auto imp = read_csv(out / "imp.csv");
  ASSERT_GE(imp.size(), 2u);
  EXPECT_EQ(imp[0].back(), "VALID_I");
  // A chosen subtree of 3 leaves: the count, and the table still lists every subtree.
  r = cancer_run("subtree=3");
  ASSERT_EQ(r.status, 0) << r.log;
  EXPECT_EQ(r.count, 3);
  // Choosing a subtree must not shorten the table: the new file is compared with the rows read
  // from the first run.
  EXPECT_EQ(read_csv(out / "seq.csv").size(), seq.size());
  EXPECT_EQ(g_seen.current_leaves, 3);  // the table leaves the chosen subtree current
}

TEST(KelOutseq, LiftColumnsAndTheCostComplexityColumn) {
  const std::filesystem::path out = scratch_dir();
  // LIFT with validation data: the top-proportion values and the base measure's sequence values.
  CancerRun r = cancer_run("assess=lift");
  ASSERT_EQ(r.status, 0) << r.log;
  auto seq = read_csv(out / "seq.csv");
  ASSERT_EQ(seq.size(), static_cast<size_t>(cancerref::LEAVES) + 1);
  EXPECT_EQ(std::vector<std::string>(seq[0].begin(), seq[0].begin() + 5),
            (std::vector<std::string>{"_ASSESS_", "_VASSESS_", "_SEQUENCE_", "_VSEQUENCE_", "_NOBS_"}));
  // The labels are not in the CSV header, so they are looked up in the schema file written beside
  // it.
  std::ifstream schema(out / "seq.schema");
  std::stringstream text;
  text << schema.rdbuf();
  EXPECT_NE(text.str().find("table label \"Event Rate of the Best 25%\""), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("column \"_VSEQUENCE_\" num 8 label \"Validation Sequence Assessment Value\""),
            std::string::npos);
  // The tree and cost-complexity columns: 0 for the whole tree, rising towards the root.
  g_plant_columns = true;
  r = cancer_run("");
  // Switched off before the next ASSERT can leave the test, so that no later run gets the extra
  // columns.
  g_plant_columns = false;
  ASSERT_EQ(r.status, 0) << r.log;
  seq = read_csv(out / "seq.csv");
  ASSERT_EQ(seq.size(), static_cast<size_t>(cancerref::LEAVES) + 1);
  EXPECT_EQ(std::vector<std::string>(seq[0].begin(), seq[0].begin() + 4),
            (std::vector<std::string>{"_TREE_", "_ASSESS_", "_VASSESS_", "_COST_COMPLEXITY_"}));
  EXPECT_EQ(std::stod(seq.back()[3]), 0);
  for (size_t i = 1; i < seq.size(); ++i) {
    EXPECT_EQ(seq[i][0], "0");
    // Row 0 is the header, so the first pair of numbers to compare is rows 1 and 2. Rows run from
    // the root to the whole tree, hence the values may only fall or stay equal.
    if (i > 1) {
      EXPECT_LE(std::stod(seq[i][3]), std::stod(seq[i - 1][3]));
    }
  }
}

TEST(KelOutseq, PriorsGiveTrainingAndValidationRatesWithPriors) {
  // PRIORS 0.3, 0.7 on fit_tr without FREQ: the leaves (5, 1) and (1, 5) predict 0 and 1; one
  // row of each class is misclassified, 1 of 6: PMISC 0.3/6 + 0.7/6.  On fit_va the left leaf
  // holds 4 and 3 rows of the classes, the right 2 and 3: VPMISC 0.3 x 2/6 + 0.7 x 3/6 = 0.45.
  const std::filesystem::path out = scratch_dir();
  std::filesystem::create_directories(out);
  CancerRun r = run_text("libname t 'kel/assess/testdata'; libname o '" + out.string() + "';\n"
                         "proc kel data=t.fit_tr validata=t.fit_va maxdepth=1 leafsize=1 splitsize=2\n"
                         "    subtree=largest criterion=entropy outseq=o.pseq;\n"
                         "  target y / level=binary;\n  input x / level=interval;\n"
                         "  priors '0'=0.3 '1'=0.7;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const auto seq = read_csv(out / "pseq.csv");
  ASSERT_EQ(seq.size(), 3u);
  // Keyed by column name, so the checks do not depend on the order of the columns. Row 2 is the
  // last one, the tree with both leaves.
  std::map<std::string, double> last;
  for (size_t c = 0; c < seq[0].size(); ++c) last[seq[0][c]] = std::stod(seq[2][c]);
  EXPECT_NEAR(last["_PMISC_"], 1.0 / 6.0, 1e-12);
  EXPECT_NEAR(last["_VPMISC_"], 0.45, 1e-12);
  // With priors the assessment follows the rate weighted by them, not the plain one, and the two
  // differ on the validation data: 0.45 against 5/12.
  EXPECT_NEAR(last["_ASSESS_"], last["_PMISC_"], 1e-12);
  EXPECT_NEAR(last["_VASSESS_"], last["_VPMISC_"], 1e-12);
  // The plain rates ignore the priors: 2 of the 12 training rows are wrong, and on fit_va 3 in the
  // left leaf and 2 in the right, 5 of 12.
  EXPECT_NEAR(last["_MISC_"], 2.0 / 12.0, 1e-12);
  EXPECT_NEAR(last["_VMISC_"], 5.0 / 12.0, 1e-12);
}
