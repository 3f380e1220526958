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
#include "kel/grow/kelclat.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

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
// A read table, as the library would leave it: two target values "1" and "0" (rows of the table),
// decisions BUY and SELL of a PROFIT table, and the PRIORVAR column when priors are given.
struct ReadTable {
  bool with_priors = false;
  double priors[2] = {0, 0};
  char levels[2 * 32];
  char labels[2 * 8];
  double matrix[4] = {10, 0, -5, 0};  // rows "1" and "0", one column per decision
  int32_t priorvar = 3;
};
ReadTable *g_table = nullptr;

int zdecrea(DecisionMatrix *m) {
  ++g_read_calls;
  if (g_read_answer != 0 || g_table == nullptr) return g_read_answer;
  ReadTable &t = *g_table;
  std::memset(t.levels, ' ', sizeof t.levels);
  t.levels[0] = '1';
  t.levels[32] = '0';
  std::memcpy(t.labels, "BUY     SELL    ", 16);
  m->levels = t.levels;
  m->nlevel = 2;
  m->level_width = 32;
  m->ndec = 2;
  m->labels = t.labels;
  m->label_width = 8;
  m->matrix = t.matrix;
  m->maximize = 1;
  m->priorvar = t.with_priors ? &t.priorvar : nullptr;
  m->prior = t.with_priors ? t.priors : nullptr;
  return 0;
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
  // Level order of the entered texts: "1" first, then "0"; the descriptor holds them as
  // proportions, 0.3 / 0.5 and 0.2 / 0.5.
  EXPECT_NEAR(priors[0] / priors[1], 0.3 / 0.2, 1e-12);
  EXPECT_DOUBLE_EQ(priors[0], 0.6);
  EXPECT_DOUBLE_EQ(priors[1], 0.4);
}

// A table read whole: PROFIT values give flag-word-1 bit 0x400, the decisions become the levels of
// the decision variable, the values reach the descriptor decision by decision, and PRIORVAR values
// 2 and 6 become the priors 0.25 and 0.75; values summing to less than 1e-06 are refused.
TEST(KelDecision, TableReadWithPriorVariable) {
  const char *program = "data=KIT.TRAIN; target y / level=binary; input a b; decision decdata=KIT.DEC decvars=buy sell;";
  g_parse_answer = 0;
  g_read_answer = 0;
  struct Case {
    bool with_priors;
    double given[2];
    int rc;
    double want[2];
  } cases[] = {{true, {2, 6}, 0, {0.25, 0.75}}, {true, {0, 0}, -166, {0, 0}}, {false, {0, 0}, 0, {0, 0}}};
  for (const Case &k : cases) {
    ReadTable table;
    table.with_priors = k.with_priors;
    table.priors[0] = k.given[0];
    table.priors[1] = k.given[1];
    g_table = &table;
    Step s(program);
    g_table = nullptr;
    ASSERT_EQ(s.rc, k.rc) << k.given[0];
    if (k.rc != 0) continue;
    EXPECT_EQ(s.ctx->model_flags & 0x1, 0x1u);
    EXPECT_EQ(s.ctx->tgen->flag_word1 & KEL_F1_DECISION_BITS, 0x400u);
    EXPECT_EQ(s.ctx->run_flags & KEL_RUN_DECISIONS, 0u);
    int32_t decision = -1;
    ASSERT_EQ(kel653(s.ctx->variable_set, 1, &decision), 0);
    void *names = nullptr;
    ASSERT_EQ(kel647(s.ctx->variable_set, decision, &names), 0);
    double code = -1;
    EXPECT_EQ(kel613(static_cast<KelLevelTable *>(names), "SELL", 4, &code), 0);
    EXPECT_EQ(code, 1.0);
    void *cap = nullptr;
    ASSERT_EQ(kel183(s.ctx->tree, KEL_SLOT_TARGET, &cap), 0);
    auto *ct = static_cast<KelClassTarget *>(cap);
    double *values = nullptr;
    ASSERT_EQ(kel504(ct, &values), 0);
    const double by_decision[4] = {10, -5, 0, 0};  // BUY for "1" and "0", then SELL
    for (int i = 0; i < 4; ++i) EXPECT_EQ(values[i], by_decision[i]) << i;
    int32_t mode = 0, classes = 0;
    double *priors = nullptr;
    const int got = kel702(s.ctx, &mode, &classes, &priors);
    if (!k.with_priors) {
      EXPECT_EQ(s.ctx->tgen->flag_word3 & 0xF0u, 0u);
      continue;
    }
    ASSERT_EQ(got, 0);
    EXPECT_EQ(mode, 8);
    ASSERT_EQ(classes, 2);
    EXPECT_DOUBLE_EQ(priors[0], k.want[0]);
    EXPECT_DOUBLE_EQ(priors[1], k.want[1]);
    EXPECT_EQ(s.ctx->tgen->flag_word3 & 0xF0u, static_cast<uint32_t>(KEL_F3_PRIORS_EXPLICIT));
  }
}
