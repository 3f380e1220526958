/*
 * Checks how a step ends: a module code becomes a status, text in the log and a reported count,
 * and the context is released on the way. The tables drive the exit calls inside
 * vekhost::run_in_frame, which hands the ended step back as a StepResult so the test can go on.
 * Pending conditions, the captured log and the procedure pool are shared by the tests, so they are
 * cleared around the cases that depend on them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/host.h"
#include "host/hs_data.h"
#include "kel/kel.h"

namespace {

// The sign must not matter: 261 and -261 both give 1008. The row -2147483647 is the lowest int
// whose magnitude still fits an int.
TEST(ExitStatus, MappedOnTheMagnitude) {
  struct Case {
    int code;
    int status;
  } cases[] = {
      {0, 0},       {120, 0},      {-120, 0},     {137, 0},      {256, 1012},  {-256, 1012},
      {7, 1008},    {-7, 1008},    {114, 1008},   {261, 1008},   {-261, 1008}, {166, 3000},
      {-166, 3000}, {425, 3000},   {316, 9999},   {-320, 9999},  {374, 1016},  {-374, 1016},
      {1, 1012},    {2, 1012},     {3, 1012},     {5, 1012},     {-390, 1012}, {-387, 1012},
      {165, 1012},  {255, 1012},   {257, 1012},   {2047, 1012},  {-2147483647, 1012},
  };
  for (const Case &c : cases) EXPECT_EQ(kel_main_exit_status(c.code), c.status) << "code " << c.code;
}

#define DSUP_MODULE "kelmaintest"
// Raise and trace stand on separate lines because the log entries carry the line number of each
// macro.
int failing_phase() { return DSUP_RAISE(390); }
int caller() { return DSUP_TRACE(failing_phase()); }

struct ExitCase {
  int code;
  // When set, the code passed to the exit is what caller() returns, and the code field only labels
  // failure messages.
  bool raise_first;
  int status;
  const char *printed;  // text expected in the log, or "" for nothing printed
};

TEST(ExitStatus, ExitPrintsTracebackOrMessageAndEndsTheStep) {
  ExitCase cases[] = {
      {0, false, 0, ""},
      {5, false, 1012, ""},
      {-390, true, 1012, "ERROR: Module error 390 (kelmaintest line "},
      {374, false, 1016, "ERROR: Module error 374: Out of memory."},
      {-374, false, 1016, ""},
      {2048 + 300, false, 1012, "ERROR: Module error 300"},  // the low 11 bits of the code
  };
  for (const ExitCase &c : cases) {
    // A condition left by an earlier case would be printed as a traceback and spoil the rows that
    // expect an empty log.
    vekhost::clear_conditions();
    vekhost::clear_captured();
    int code = c.code;
    if (c.raise_first) code = caller();
    vekhost::StepResult r = vekhost::run_in_frame([&] { kel_main_exit(code, 7); });
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.status, c.status) << "code " << c.code;
    EXPECT_EQ(r.count, 7);
    std::string log = vekhost::captured_log();
    // An empty string needs its own branch, since find("") succeeds on any log.
    if (*c.printed == '\0') {
      EXPECT_TRUE(log.empty()) << "code " << c.code << ": " << log;
    } else {
      EXPECT_NE(log.find(c.printed), std::string::npos) << "code " << c.code << ": " << log;
    }
    if (c.raise_first) {
      // One raise and one traceback entry, each with its own line.
      EXPECT_NE(log.find("Traceback: kelmaintest line "), std::string::npos) << log;
      // Printing the traceback must also consume the conditions, or a later exit would print them
      // again.
      EXPECT_TRUE(vekhost::pending_conditions().empty());
    }
  }
  vekhost::clear_captured();
}

TEST(ModelGroups, UnknownRowGroupsAreNotAvailable) {
  vekhost::clear_conditions();
  EXPECT_EQ(kel308(nullptr, nullptr, 0), -387);
  EXPECT_EQ(kel309(nullptr, nullptr, 0), -387);
  // The size is asserted first because the lines below index the list. The calls return -387,
  // while the stored condition holds the positive number added to VEK_COND_BASE.
  ASSERT_EQ(vekhost::pending_conditions().size(), 2u);
  EXPECT_EQ(vekhost::pending_conditions()[0].code, VEK_COND_BASE + 387);
  EXPECT_EQ(vekhost::pending_conditions()[0].file(), "kelmain");
  vekhost::clear_conditions();
}

}  // namespace

#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

struct LeafCase {
  int32_t kind;
  // Matters for the rule induction row: 10 selected leaves and 3 plants give 10 + 3 - 1 = 12.
  int16_t plants;
  int32_t selected, leaves;
  int code;
  int64_t want;
  int status;
};

TEST(ExitCount, LeafCountOfTheModelAndReleaseOfTheContext) {
  LeafCase cases[] = {
      {KEL_KIND_TREE, 1, 7, 9, 0, 7, 0},              // the selected subtree
      {KEL_KIND_TREE, 1, 0, 9, 0, 9, 0},              // else the whole plant
      {KEL_KIND_TREE, 1, 0, 0, 5, 0, 1012},           // no tree grown
      {KEL_KIND_RULE_INDUCTION, 3, 10, 0, 0, 12, 0},  // p - 1 more for rule induction
      {KEL_KIND_TREE, 1, 7, 9, 165, 7, 1012},         // the last code that reports the count
      {KEL_KIND_TREE, 1, 7, 9, 166, 0, 3000},         // codes above 165 report none
      {KEL_KIND_TREE, 1, 7, 9, 374, 0, 1016},
      {KEL_KIND_TREE, 1, 7, 9, -374, 7, 1016},        // errors keep the count
  };
  // The count depends on the signed code, the status on its magnitude: 374 reports 0 leaves and
  // -374 reports 7, yet both end with 1016.
  for (const LeafCase &c : cases) {
    vekhost::step_begin();
    KelContext *ctx = nullptr;
    ASSERT_EQ(kel740(&ctx), 0);
    KelTrov *trov = nullptr;
    ASSERT_EQ(kel198(ctx->tree, &trov), 0);
    trov->selected_leaves = c.selected;
    trov->leaf_count = c.leaves;
    ctx->tgen->model_kind = c.kind;
    ctx->tgen->plant_count = c.plants;
    // The call releases ctx, so neither ctx nor trov may be used after it.
    vekhost::StepResult r = vekhost::run_in_frame([&] { kel_main_close_exit(ctx, c.code); });
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.count, c.want) << "kind " << c.kind << " code " << c.code;
    EXPECT_EQ(r.status, c.status) << "code " << c.code;
    EXPECT_EQ(vekhost::proc_pool()->stats.blocks, 0) << "the context was not released";
  }
  vekhost::clear_captured();
  vekhost::clear_conditions();
  vekhost::step_begin();
}

TEST(ExitCount, ReleaseThatLosesAnOutputTableIsNotReportedAsSuccess) {
  // The timing table was given no columns, so closing it at the release fails and the table is
  // not written: a run that was otherwise successful must not end with status 0.
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("kelmain_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  vekhost::step_begin();
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("KMT", dir.string(), &err)) << err;
  KelContext *ctx = nullptr;
  ASSERT_EQ(kel740(&ctx), 0);
  ctx->outtime_table = vekhost::open_data_set({"KMT", "TIMES"}, true, &err);
  ASSERT_NE(ctx->outtime_table, nullptr) << err;
  // Code 0 goes in, so the 1012 expected below can come only from the release.
  vekhost::StepResult r = vekhost::run_in_frame([&] { kel_main_close_exit(ctx, 0); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.status, 1012);
  EXPECT_FALSE(fs::exists(dir / "times.csv"));
  fs::remove_all(dir);
  vekhost::clear_captured();
  vekhost::clear_conditions();
  vekhost::step_begin();
}

TEST(ExitCount, ContextWithoutParameterBlockCountsNothing) {
  // Built without kel740, so no parameter block is attached; the count must be 0 here, as for a
  // null context.
  KelContext bare{};
  EXPECT_EQ(kel_main_leaf_count(&bare), 0);
  EXPECT_EQ(kel_main_leaf_count(nullptr), 0);
}

}  // namespace
