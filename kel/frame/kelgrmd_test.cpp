// The DECISION statement handler over parsed statements and real tables, with the decision library
// played by stand-ins: refusals of the library, the decision table's name and label, the target
// looked up in it, and the PRIORS statement when there is no DECISION.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/host.h"
#include "host/hs_data.h"
#include "kel/assess/zdec.h"
#include "kel/frame/kelgrm.h"
#include "kel/frame/kelinit.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keltgen.h"

namespace {
namespace fs = std::filesystem;

// What the stand-ins of the decision library answer, and what they saw.
int g_parse_answer = 0;
int g_read_answer = 0;
int g_parse_calls = 0;
int g_read_calls = 0;
int g_class_flag = -1;

constexpr int kSlotDecdata = 4;  // the DECISION record's table

struct Step {
  fs::path dir;
  KelContext *ctx = nullptr;
  int rc = -99;
  vekhost::StepResult ended;
  Step(const std::string &statements, const std::string &label = "") {
    vekhost::step_begin();
    dir = fs::temp_directory_path() / ("kelgrmd_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "train.csv") << "y,a,b\n1,1.5,2\n0,2.5,3\n";
    std::ofstream(dir / "dec.csv") << "y,buy,sell\n1,10,0\n0,-5,0\n";
    std::ofstream(dir / "dec2.csv") << "z,buy\n1,10\n";
    if (!label.empty()) std::ofstream(dir / "dec.schema") << "label " << label << "\n";
    std::string err;
    EXPECT_TRUE(vekhost::assign_library("KIT", dir.string(), &err)) << err;
    vekhost::clear_conditions();
    vekhost::clear_captured();
    g_parse_calls = g_read_calls = 0;
    g_class_flag = -1;
    vekhost::StepSource &s = vekhost::step_source();
    s.proc = "KEL";
    s.text = statements;
    s.file = "prog.vek";
    s.line = 1;
    s.column = 10;
    ended = vekhost::run_in_frame([&] {
      xinit();
      EXPECT_EQ(kel740(&ctx), 0);
      ctx->run_flags |= KEL_RUN_BATCH;
      int declared = 0;
      EXPECT_EQ(kel013(ctx, &declared), 0);
      EXPECT_EQ(kel716(ctx, 71, declared), 0);
      EXPECT_EQ(kel011(ctx), 0);
      rc = kel012(ctx);
    });
  }
  ~Step() {
    if (ctx != nullptr && !ended.ended) kel741(ctx);
    vekhost::clear_conditions();
    vekhost::step_begin();
    fs::remove_all(dir);
  }
};

}  // namespace

// The decision library, played: the statement record's table becomes the matrix's decision table.
int zdecpar(DecisionMatrix *m, int32_t class_target, VekStmtRecord *record, VekPool *) {
  ++g_parse_calls;
  g_class_flag = class_target;
  m->decdata = vek_slot(record, kSlotDecdata)->value.table;
  return g_parse_answer;
}
int zdecrea(DecisionMatrix *) {
  ++g_read_calls;
  return g_read_answer;
}

TEST(KelDecision, RefusalsOfTheLibraryAndOfTheStatements) {
  const char *program = "data=KIT.TRAIN; target y / level=binary; input a b; decision decdata=KIT.DEC decvars=buy sell;";
  g_read_answer = 0;
  {
    g_parse_answer = 2000;  // the statement refused, its message printed by the library
    Step s(program);
    EXPECT_EQ(s.rc, 425);
    EXPECT_EQ(g_class_flag, 1);
    EXPECT_EQ(g_read_calls, 0);
  }
  {
    g_parse_answer = -387;  // a library that is not there is an error, not a refusal
    Step s(program);
    EXPECT_EQ(s.rc, -387);
  }
  {
    g_parse_answer = 0;
    g_read_answer = 1016;  // the table could not be read
    Step s(program);
    EXPECT_EQ(s.rc, 426);
    EXPECT_EQ(g_read_calls, 1);
    // The table's name, and the name again for its blank label.
    EXPECT_EQ(std::string(s.ctx->decision_table_name.text, 3), "DEC");
    EXPECT_EQ(s.ctx->decision_table_label.length, s.ctx->decision_table_name.length);
    EXPECT_EQ(std::string(s.ctx->decision_table_label.text, 3), "DEC");
  }
  {
    g_parse_answer = 0;
    Step s("data=KIT.TRAIN; target y / level=binary; input a b; decision decdata=KIT.DEC2 decvars=buy;");
    EXPECT_EQ(s.rc, -423);  // the target is not in the decision table
  }
  {
    Step s("data=KIT.TRAIN; target y / level=binary; input a b; priors equal; "
           "decision decdata=KIT.DEC decvars=buy sell;");
    EXPECT_EQ(s.rc, -176);
    EXPECT_EQ(g_parse_calls, 0);  // refused before the table is looked at
  }
}

TEST(KelDecision, PriorsStatementWithoutDecision) {
  {
    Step s("data=KIT.TRAIN; target y / level=binary; input a b; priors proportional;");
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.ctx->tgen->flag_word3 & 0xF0u, static_cast<uint32_t>(KEL_F3_PRIORS_PROPORTIONAL));
  }
  {
    Step s("data=KIT.TRAIN; target y / level=binary; input a b;");
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.ctx->tgen->flag_word3 & 0xF0u, 0u);
  }
  {
    Step s("data=KIT.TRAIN; target a / level=interval; input b; priors equal;");
    EXPECT_EQ(s.rc, -177);
  }
}

// Explicit priors for the two levels of the target, entered in the target's level table: the values
// given stay in the descriptor's priors, in level order.
TEST(KelDecision, PriorsByLevel) {
  Step s("data=KIT.TRAIN; target y / level=binary; input a b; priors '1'=0.3 '0'=0.2;");
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(s.ctx->tgen->flag_word3 & 0xF0u, static_cast<uint32_t>(KEL_F3_PRIORS_EXPLICIT));
  int32_t mode = 0, classes = 0;
  double *priors = nullptr;
  ASSERT_EQ(kel702(s.ctx, &mode, &classes, &priors), 0);
  ASSERT_EQ(classes, 2);
  EXPECT_EQ(mode, 8);
  // Level order of the entered texts: "1" first, then "0".
  EXPECT_NEAR(priors[0] / priors[1], 0.3 / 0.2, 1e-12);
}
