// Whole PROC KEL steps in-process: every output of the results phase with its note in the phase's
// order, the handles it clears, its edge cases, and the refusals of bad requests with the failed
// table absent; the roads of an imported tree.  The results phase and its sequence step are
// wrapped at link time: a test may change the run once the sequence is rebuilt, before the
// statements are handled (requests no program can write), and reads the PROC record's table
// handles after the phase.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dsup/vekparse.h"
#include "host/host.h"
#include "host/hs_data.h"
#include "host/test_util.h"
#include "host/program.h"
#include "kel/frame/kelgrm.h"
#include "kel/kel.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"

namespace fs = std::filesystem;

namespace {

// Slots of the PROC record that hold output tables, and of a SCORE record.
constexpr int kProcTableSlots[] = {36, 37, 38, 39, 40, 41, 42, 43, 46};
constexpr int kScoreNodes = 5, kScoreOut = 6;

// Runs once the results phase has rebuilt the sequence, before it handles the statements.
std::function<void(KelContext *)> g_before;
bool g_in_results = false;
int g_open_after = -1;  // output handles of the PROC record still set after the results phase

VekStmtRecord *score_record() {
  for (VekStmtRecord *r = kel_grm_proc_record(); r != nullptr; r = r->next)
    if (std::string(r->keyword, 8) == "SCORE   ") return r;
  return nullptr;
}

}  // namespace

extern "C" int __real__Z6kel075P10KelContextidPvi(KelContext *ctx, int32_t measure, double value, void *p, int32_t n);
extern "C" int __wrap__Z6kel075P10KelContextidPvi(KelContext *ctx, int32_t measure, double value, void *p, int32_t n) {
  const int rc = __real__Z6kel075P10KelContextidPvi(ctx, measure, value, p, n);
  if (g_in_results && g_before) g_before(ctx);
  g_in_results = false;
  return rc;
}

extern "C" int __real__Z15kel_main_resultP10KelContext(KelContext *ctx);
extern "C" int __wrap__Z15kel_main_resultP10KelContext(KelContext *ctx) {
  g_in_results = true;
  const int rc = __real__Z15kel_main_resultP10KelContext(ctx);
  g_open_after = 0;
  VekStmtRecord *proc = kel_grm_proc_record();
  for (int k : kProcTableSlots) {
    const VekSlot *s = vek_slot(proc, k);
    if (k < proc->slot_count && s->kind == VEK_SLOT_TABLE && s->value.table != nullptr) ++g_open_after;
  }
  return rc;
}

namespace {

struct StepRun {
  int status = -1;
  int64_t count = -1;
  std::string log;
  // The notes of written outputs in their order: table names, and "file NAME" for code files.
  std::vector<std::string> outputs;
};

// Runs a program whose "$O" is replaced by the folder dir.
StepRun run(const std::string &text, const fs::path &dir) {
  std::string program = "libname ex 'examples/data'; libname o '" + dir.string() + "';\n" + text;
  for (size_t at; (at = program.find("$O")) != std::string::npos;) program.replace(at, 2, dir.string());
  vekhost::register_procedure("vekkel", &vekkel);
  vekhost::set_capture(true);
  vekhost::clear_captured();
  g_open_after = -1;
  vekhost::ProgramResult pr = vekhost::run_program(program, "results.vek");
  StepRun r;
  r.status = pr.last_status;
  r.log = vekhost::captured_log();
  vekhost::clear_captured();
  vekhost::set_capture(false);
  vekhost::register_procedure("vekkel", nullptr);
  g_before = nullptr;
  static const std::regex ended("ended with status \\d+ and count (-?\\d+)\\.");
  static const std::regex note("^NOTE: The data set (\\S+) has |^NOTE: The code is written to the file .*/(\\S+)\\.$");
  std::istringstream lines(r.log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, ended)) r.count = std::stoll(m[1].str());
    if (std::regex_search(line, m, note)) r.outputs.push_back(m[1].matched ? m[1].str() : "file " + m[2].str());
  }
  return r;
}

const char *const kCredit =
    "   target bad / level=binary;\n   input age debt income;\n   input job region / level=nominal;\n";

// Credit with validation rows, section times, two CODE (one with RESIDUAL), two DESCRIBE, SCORE
// with OUT=, OUTFIT= and NODES=, and every output table of the PROC statement.
std::string credit_everything() {
  return std::string("proc kel data=ex.credit validata=ex.credit outtime=o.time outnodes=o.nodes outrules=o.rules\n"
                     "     outuqds=o.uqds outmatrix=o.mat outleaf=o.leaf outimportance=o.imp outtree=o.tree\n"
                     "     outseq=o.seq orgchart=o.chart orgpath=o.path;\n") +
         kCredit +
         "   code file='$O/c1.sas';\n   code file='$O/c2.sas' residual;\n"
         "   describe file='$O/d1.txt';\n   describe file='$O/d2.txt';\n"
         "   score data=ex.credit out=o.scored outfit=o.fit / nodes=1 2 3;\nrun;\n";
}

TEST(ResultsPhaseRun, EveryOutputOnceInThePhasesOrder) {
  TempDir dir;
  StepRun r = run(credit_everything(), dir.path);
  ASSERT_EQ(r.status, 0) << r.log;
  EXPECT_EQ(r.count, 5) << r.log;
  // CODE, SCORE (the fit table first), DESCRIBE, the PROC statement's tables, the importance, the
  // sequence, the org charts; the saved model and the section times are closed with the context.
  const std::vector<std::string> order = {"file c1.sas", "file c2.sas", "O.FIT",  "O.SCORED", "file d1.txt",
                                          "file d2.txt", "O.NODES",     "O.RULES", "O.UQDS",   "O.MAT",
                                          "O.LEAF",      "O.IMP",       "O.SEQ",   "O.CHART",  "O.PATH",
                                          "O.TREE",      "O.TIME"};
  EXPECT_EQ(r.outputs, order) << r.log;
  EXPECT_EQ(g_open_after, 0);
  // One leaf list serves both descriptions; RESIDUAL adds the residuals to the second code only.
  EXPECT_EQ(dir.read("d1.txt"), dir.read("d2.txt"));
  EXPECT_NE(dir.read("d1.txt").find("NODE    :"), std::string::npos);
  EXPECT_EQ(dir.read("c1.sas").find("R_bad1"), std::string::npos);
  EXPECT_NE(dir.read("c2.sas").find("R_bad1"), std::string::npos);
  // The validation rows rank the inputs too; the section times have a row per section.
  EXPECT_EQ(dir.lines("imp.csv").at(0), "NAME,LABEL,NRULES,IMPORTNC,VALID_I");
  EXPECT_GT(dir.lines("time.csv").size(), 1u);

  // The same step again writes the same tables, the section times aside.
  TempDir again;
  StepRun r2 = run(credit_everything(), again.path);
  ASSERT_EQ(r2.status, 0) << r2.log;
  int compared = 0;
  for (const auto &e : fs::directory_iterator(dir.path)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("time.", 0) == 0) continue;
    EXPECT_EQ(dir.read(name), again.read(name)) << name;
    ++compared;
  }
  EXPECT_EQ(compared, 28);  // 12 tables with their schemas, 2 code files, 2 descriptions
}

struct EdgeCase {
  const char *what;
  const char *step;
  int64_t count;
  std::vector<std::string> outputs;
};

TEST(ResultsPhaseRun, EdgeCases) {
  const EdgeCase cases[] = {
      // No statements and no output tables: the sequence, the save and the release only.
      {"nothing asked", "proc kel data=ex.credit outtree=o.tree;", 5, {"O.TREE"}},
      // A CODE statement that ends below 165 (RESIDUAL without the predictions: 138) is reported
      // and leaves no file; the next one is still written and the step ends well.
      {"failed code",
       "proc kel data=ex.credit;\n   code file='$O/c0.sas' residual nopred;\n   code file='$O/c1.sas';",
       5,
       {"file c0.sas", "file c1.sas"}},
      // A tree of the root alone has no importance: a zero row per input and no VALID_I column,
      // validation rows or not.
      {"no importance", "proc kel data=ex.credit validata=ex.credit maxdepth=0 outimportance=o.imp;", 1, {"O.IMP"}},
      // INITONLY saves the model before any data are read: nothing grown, the count 0.
      {"initonly", "proc kel data=ex.credit initonly outtree=o.tree outnodes=o.nodes;", 0, {"O.TREE"}},
  };
  for (const EdgeCase &c : cases) {
    TempDir dir;
    StepRun r = run(std::string(c.step) + "\n" + kCredit + "run;\n", dir.path);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.log;
    EXPECT_EQ(r.count, c.count) << c.what;
    EXPECT_EQ(r.outputs, c.outputs) << c.what << "\n" << r.log;
    if (std::string(c.what) == "failed code") {
      EXPECT_NE(r.log.find("NOPRED leaves out"), std::string::npos) << r.log;
      EXPECT_FALSE(dir.has("c0.sas"));
    }
    if (std::string(c.what) == "no importance") {
      const std::vector<std::string> rows = dir.lines("imp.csv");
      ASSERT_EQ(rows.size(), 6u);
      EXPECT_EQ(rows[0], "NAME,LABEL,NRULES,IMPORTNC");
      for (size_t i = 1; i < rows.size(); ++i) EXPECT_NE(rows[i].find(",0,0"), std::string::npos) << rows[i];
    }
    if (std::string(c.what) == "initonly") {
      EXPECT_FALSE(dir.has("nodes.csv"));
    }
  }
}

struct BadCase {
  const char *what;
  const char *statements;           // after the PROC statement
  std::function<void(KelContext *)> before;  // changes the run before the statements are handled
  const char *failed;               // the injected row failure's table, or ""
  const char *error;                // in the log
  std::vector<std::string> outputs;  // written before the failure
  std::vector<std::string> absent;   // files not there after the step
};

TEST(ResultsPhaseRun, BadRequestsFailTheStepAndLeaveNoTable) {
  const BadCase cases[] = {
      {"SCORE without OUT or OUTFIT",
       "score data=ex.credit out=o.scored;",
       [](KelContext *) {
         VekSlot *s = vek_slot(score_record(), kScoreOut);
         vekhost::abandon_data_set(s->value.table);
         s->kind = VEK_SLOT_ABSENT;
         s->value.table = nullptr;
       },
       "",
       "Module error 406 (kelmain",
       {},
       {"nodes.csv"}},
      {"OUTFIT with ROLE=SCORE", "score data=ex.credit out=o.scored outfit=o.fit role=score;", nullptr, "",
       "Module error 407 (kelmain", {}, {"scored.csv", "fit.csv", "nodes.csv"}},
      {"an empty NODES list", "score data=ex.credit out=o.scored / nodes=1;",
       [](KelContext *) { vek_slot(score_record(), kScoreNodes)->value.count = 0; }, "", "Module error 388 (kelmain", {},
       {"scored.csv", "nodes.csv"}},
      // The parser takes node numbers up to 2147483647, which no node has; a list of doubles (the
      // statement's other form) may hold more.
      {"NODES 2147483647", "score data=ex.credit out=o.scored / nodes=2147483647;", nullptr, "",
       "Module error 292 (kelmain", {}, {"scored.csv", "nodes.csv"}},
      {"NODES 3e9", "score data=ex.credit out=o.scored / nodes=1;",
       [](KelContext *) {
         static double big[] = {3e9};
         VekSlot *s = vek_slot(score_record(), kScoreNodes);
         s->kind = VEK_SLOT_NUMLIST;
         s->ptr = big;
       },
       "", "Module error 292 (kelmain", {}, {"scored.csv", "nodes.csv"}},
      // A grouping model is scored by the multi-pass procedure only: the statement fails rather
      // than leave its table unwritten.
      {"SCORE of a grouping model", "score data=ex.credit out=o.scored;",
       [](KelContext *ctx) { ctx->tgen->model_kind = KEL_KIND_GROUPING_FOREST; }, "",
       "is not available: SCORE of this kind of model in PROC KEL; score it with PROC SYLVA INMODEL=.", {},
       {"scored.csv", "nodes.csv"}},
      // A writer failing in the middle of its table: its code, the table and every later output
      // absent.
      {"scored rows", "score data=ex.credit out=o.scored;", nullptr, "O.SCORED", "Module error 298 (", {},
       {"scored.csv", "nodes.csv", "seq.csv", "chart.csv"}},
      {"node table", "", nullptr, "O.NODES", "Module error 298 (", {}, {"nodes.csv", "imp.csv", "seq.csv"}},
      {"importance", "", nullptr, "O.IMP", "Module error 298 (", {"O.NODES"}, {"imp.csv", "seq.csv", "chart.csv"}},
      {"sequence table", "", nullptr, "O.SEQ", "Module error 298 (", {"O.NODES", "O.IMP"}, {"seq.csv", "chart.csv"}},
      // The org charts end the step at once.
      {"org chart", "", nullptr, "O.CHART", "Module error 298 (", {"O.NODES", "O.IMP", "O.SEQ"},
       {"chart.csv", "path.csv"}},
  };
  for (const BadCase &c : cases) {
    TempDir dir;
    if (*c.failed != '\0') vekhost::fail_write_at(c.failed, 3);
    g_before = c.before;
    StepRun r = run(std::string("proc kel data=ex.credit outnodes=o.nodes outimportance=o.imp outseq=o.seq "
                            "orgchart=o.chart orgpath=o.path;\n") +
                    kCredit + "   " + c.statements + "\nrun;\n",
                dir.path);
    if (*c.failed != '\0') vekhost::fail_write_at(c.failed, 0);
    EXPECT_EQ(r.status, 1012) << c.what << "\n" << r.log;
    EXPECT_NE(r.log.find(c.error), std::string::npos) << c.what << "\n" << r.log;
    EXPECT_NE(r.log.find("Traceback: kelmain"), std::string::npos) << c.what;
    EXPECT_EQ(r.outputs, c.outputs) << c.what << "\n" << r.log;
    for (const std::string &f : c.absent) EXPECT_FALSE(dir.has(f)) << c.what << ": " << f;
    // Nothing half-written is left in the folder: no temporary file either.
    for (const auto &e : fs::directory_iterator(dir.path)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name.size() > 4 && (name.substr(name.size() - 4) == ".csv" || name.find(".schema") != std::string::npos))
          << c.what << ": " << name;
    }
  }
}

// The section times are finished only after a successful results phase: a step whose results
// phase fails leaves its timing table without rows.
TEST(ResultsPhaseRun, SectionTimesOnlyAfterTheResults) {
  for (bool fail : {false, true}) {
    TempDir dir;
    StepRun r = run(std::string("proc kel data=ex.credit outtime=o.time;\n") + kCredit +
                    (fail ? "   score data=ex.credit out=o.s outfit=o.f role=score;\n" : "") + "run;\n",
                dir.path);
    EXPECT_EQ(r.status, fail ? 1012 : 0) << r.log;
    const std::vector<std::string> rows = dir.lines("time.csv");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], "WHERE,NHITS,SUMTIME,AVETIME");
    EXPECT_EQ(rows.size() > 1, !fail) << r.log;
  }
}

}  // namespace

namespace {

const char *const kIris =
    "   target species / level=nominal;\n"
    "   input sepal_length sepal_width petal_length petal_width / level=interval;\n";

// The roads of an imported tree.  A saved model read back without DATA= goes to the results
// phase and ends with its own leaf count; its scores are those of the step that grew it.  PRUNE
// passes over a node number the tree does not have.  VALIDATA= without DATA= validates the
// imported tree before its results.  SCORE without DATA= has no training table to score there;
// PRUNE 0 names no node; a tree from a catalog cannot be scored.
TEST(ResultsPhaseRun, ImportRoads) {
  TempDir dir;
  StepRun grown = run(std::string("proc kel data=ex.iris outtree=o.tree;\n") + kIris +
                          "   score data=ex.iris out=o.s1 role=test;\nrun;\n",
                      dir.path);
  ASSERT_EQ(grown.status, 0) << grown.log;
  ASSERT_EQ(grown.count, 4);
  struct Case {
    const char *what, *step;
    int status;
    int64_t count;
    std::vector<std::string> outputs;
    const char *log;
  } cases[] = {
      {"scored again", "proc kel intree=o.tree;\n   score data=ex.iris out=o.s2 role=test;\nrun;", 0, 4, {"O.S2"},
       "the tree has 7 nodes and 4 leaves"},
      {"pruned", "proc kel intree=o.tree;\n   prune 99 3;\nrun;", 0, 2, {}, "the tree has 3 nodes and 2 leaves"},
      {"validated", "proc kel intree=o.tree validata=ex.iris outseq=o.vseq;\nrun;", 0, 4, {"O.VSEQ"}, ""},
      {"scored without data", "proc kel intree=o.tree;\n   score out=o.s3;\nrun;", 1012, 4, {},
       "A value is missing or unset: DATA= of the SCORE statement (the step reads no training data)."},
      {"pruned at 0", "proc kel intree=o.tree;\n   prune 0;\nrun;", 1012, 4, {}, "Module error 292 (kelmain line"},
      // A tree rebuilt from a metadata catalog has no data description to score with.
      {"catalog tree scored",
       "libname t 'kel/vars/testdata';\nproc kel qjdbcat=t.qjdeep inqjsplit;\n   score data=ex.iris out=o.s4;\nrun;",
       1012, 1, {}, "SCORE cannot be used with a tree imported from a metadata catalog"},
  };
  for (const Case &c : cases) {
    StepRun r = run(std::string(c.step) + "\n", dir.path);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.log;
    EXPECT_EQ(r.count, c.count) << c.what;
    EXPECT_EQ(r.outputs, c.outputs) << c.what << "\n" << r.log;
    EXPECT_NE(r.log.find(c.log), std::string::npos) << c.what << "\n" << r.log;
  }
  EXPECT_EQ(dir.read("s2.csv"), dir.read("s1.csv"));
  EXPECT_EQ(dir.read("s2.schema"), dir.read("s1.schema"));
  // The validation figures of every subtree: the iris rows themselves, so equal to the training
  // ones.
  const std::vector<std::string> seq = dir.lines("vseq.csv");
  ASSERT_EQ(seq.size(), 5u);
  EXPECT_EQ(seq[0].rfind("_ASSESS_,_VASSESS_,", 0), 0u) << seq[0];
  for (size_t i = 1; i < seq.size(); ++i) {
    const size_t a = seq[i].find(','), b = seq[i].find(',', a + 1);
    EXPECT_EQ(seq[i].substr(0, a), seq[i].substr(a + 1, b - a - 1)) << seq[i];
    EXPECT_NE(seq[i].substr(0, a), "") << seq[i];
  }
  EXPECT_FALSE(dir.has("s3.csv"));
  EXPECT_FALSE(dir.has("s4.csv"));
}

}  // namespace
