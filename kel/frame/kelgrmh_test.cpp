// Statement handling over real tables: the host parser reads the statements, kel013 and kel011 turn
// them into the run context, the variable set and the parameter block.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/host.h"
#include "host/hs_data.h"
#include "kel/frame/kelgrm.h"
#include "kel/frame/kelinit.h"
#include "kel/frame/kelparm.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"

namespace {
namespace fs = std::filesystem;

// A step over a library KIT of two tables: TRAIN (y numeric, c character, a and b numeric, w a
// weight) and OTHER.
struct Step {
  fs::path dir;
  KelContext *ctx = nullptr;
  int grow = -99;      // what kel013 answered
  int declared = -1;   // the count it delivered
  vekhost::StepResult ended;
  explicit Step(const std::string &statements) {
    vekhost::step_begin();
    dir = fs::temp_directory_path() / ("kelgrmh_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "train.csv") << "y,c,a,b,w\n1,u,1.5,2,1\n0,v,2.5,3,1\n2,u,,4,2\n";
    std::ofstream(dir / "other.csv") << "y,c\n1,u\n";
    std::string err;
    EXPECT_TRUE(vekhost::assign_library("KIT", dir.string(), &err)) << err;
    vekhost::clear_conditions();
    vekhost::clear_captured();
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
      grow = kel013(ctx, &declared);
    });
  }
  ~Step() {
    if (ctx != nullptr && !ended.ended) kel741(ctx);
    vekhost::clear_conditions();
    vekhost::step_begin();
    fs::remove_all(dir);
  }
  // The grow road of the batch run up to the statement handler.
  int apply() {
    EXPECT_EQ(grow, 0);
    EXPECT_EQ(kel716(ctx, 71, declared), 0);
    return kel011(ctx);
  }
  int32_t variable(const char *name) const {
    int32_t v = -1;
    EXPECT_EQ(kel651(ctx->variable_set, static_cast<int32_t>(std::strlen(name)), name, &v), 0) << name;
    return v;
  }
  int32_t level(const char *name) const {
    int32_t l = -1;
    kel668(ctx->variable_set, variable(name), &l);
    return l;
  }
  int32_t role(const char *name) const {
    int32_t r = -1;
    kel667(ctx->variable_set, variable(name), &r);
    return r;
  }
  int32_t order(const char *name) const {
    int32_t o = -1;
    kel655(ctx->variable_set, variable(name), 0, nullptr, nullptr, &o);
    return o;
  }
  KelTgen *g() const { return ctx->tgen; }
};

TEST(KelStatements, VariablesWithTheirRolesLevelsAndOrder) {
  Step s("data=kit.train; target y / level=ordinal order=descending; freq w; input a b; input c / level=nominal "
         "order=desc; run;");
  ASSERT_EQ(s.apply(), 0);
  EXPECT_EQ(s.declared, 5);
  EXPECT_EQ(s.level("y"), 1);
  EXPECT_EQ(s.order("y"), 2);
  EXPECT_EQ(s.role("y"), 2);
  EXPECT_EQ(s.role("w"), 4);
  EXPECT_EQ(s.level("w"), 2);
  EXPECT_EQ(s.role("a"), 16);
  EXPECT_EQ(s.level("a"), 2);
  EXPECT_EQ(s.level("c"), 0);  // the order of a nominal variable is not kept
  EXPECT_EQ(s.order("c"), -1);
  EXPECT_EQ(s.ctx->model_flags & 0x7000, 0x4000u);
}

// The default criterion follows the target's level; CRITERION replaces it where the target allows.
TEST(KelStatements, CriterionOfTheTarget) {
  struct Case {
    const char *statements;
    int rc;
    int32_t criterion;
    bool pvalue;
  } cases[] = {
      {"data=kit.train; target y; input a; run;", 0, 9, true},
      {"data=kit.train; target y / level=nominal; input a; run;", 0, 8, true},
      {"data=kit.train; target y / level=ordinal; input a; run;", 0, 1, false},
      {"data=kit.train criterion=probchisq; target y / level=binary; input a; run;", 0, 8, true},
      {"data=kit.train criterion=probf; target y; input a; run;", 0, 9, true},
      {"data=kit.train criterion=variance; target y; input a; run;", 0, 7, false},
      {"data=kit.train criterion=gini; target y / level=nominal; input a; run;", 0, 4, false},
      {"data=kit.train criterion=variance; target y / level=nominal; input a; run;", -281, 8, true},
      {"data=kit.train criterion=entropy; target y; input a; run;", -283, 9, true},
  };
  for (const Case &c : cases) {
    Step s(c.statements);
    EXPECT_EQ(s.apply(), c.rc) << c.statements;
    EXPECT_EQ(s.g()->criterion, c.criterion) << c.statements;
    EXPECT_EQ((s.g()->flag_word3 & KEL_F3_PVALUE) != 0, c.pvalue) << c.statements;
  }
}

TEST(KelStatements, RunFlagsOfTheProcOptions) {
  {
    Step s("data=kit.train initonly outtime=work.times; target y; input a; score; run;");
    ASSERT_EQ(s.apply(), 0);
    EXPECT_EQ(s.ctx->run_flags & (KEL_RUN_INITONLY | KEL_RUN_OUTTIME | KEL_RUN_SCORE_TRAINING),
              KEL_RUN_INITONLY | KEL_RUN_OUTTIME | KEL_RUN_SCORE_TRAINING);
    EXPECT_NE(s.ctx->outtime_table, nullptr);
    EXPECT_EQ(std::string(s.ctx->training_libref, 8), "KIT     ");
    EXPECT_EQ(std::string(s.ctx->training_member.text, static_cast<size_t>(s.ctx->training_member.length)), "TRAIN");
  }
  // A SCORE statement of another table is kept; one naming the training table scores it.
  {
    Step t("data=kit.train; target y; input a; score data=kit.other; run;");
    ASSERT_EQ(t.apply(), 0);
    EXPECT_EQ(t.ctx->run_flags & KEL_RUN_SCORE_TRAINING, 0u);
  }
  {
    Step u("data=kit.train; target y; input a; score data=kit.train out=work.s; run;");
    ASSERT_EQ(u.apply(), 0);
    EXPECT_NE(u.ctx->run_flags & KEL_RUN_SCORE_TRAINING, 0u);
  }
}

TEST(KelStatements, ParameterOptions) {
  Step s("data=kit.train maxdepth=80 leafsize=7 assess=lift assess=tithe subtree=noprune stepmethod=ratio "
         "usevaronce seqwithtrain; target y; input a; model bayes nvars=3; model logit branches=4; run;");
  ASSERT_EQ(s.apply(), 0);
  double v = 0;
  EXPECT_EQ(kel439(s.ctx, 21, &v), 0);
  EXPECT_EQ(v, 50);  // clamped, with its message and a warning
  EXPECT_NE(vekhost::captured_log().find("The value of MAXDEPTH is above its limit; 50 is used."), std::string::npos);
  EXPECT_EQ(s.ctx->warning_count, 1);
  EXPECT_EQ(kel439(s.ctx, 16, &v), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(s.g()->assessment_measure, 3);  // the later, higher measure
  EXPECT_EQ(s.g()->step_method, 2);
  // NOPRUNE keeps the whole tree: the largest subtree, not one chosen by assessment.
  EXPECT_EQ(s.g()->flag_word1 & 0x7000, KEL_F1_SUBTREE_LARGEST);
  EXPECT_EQ(s.g()->flag_word1 & (KEL_F1_USEVARONCE | KEL_F1_SEQWITHTRAIN | KEL_F1_SEQWITHVALID),
            KEL_F1_USEVARONCE | KEL_F1_SEQWITHTRAIN);
  // Only the first MODEL statement counts.
  EXPECT_EQ(s.g()->node_model_kind, 0);
  EXPECT_EQ(s.g()->node_model_inputs, 3);
}

TEST(KelStatements, PValueAdjustment) {
  constexpr uint32_t KEEP = 0xFFFF;  // the words as the block was created
  struct Case {
    const char *options;
    int rc;
    uint32_t low_byte;
    int32_t count;
  } cases[] = {
      {"padjust=none pvars=5", 0, KEEP, 5},        // a count alone keeps the words; NONE is ignored
      {"padjust=depth pvars=0", 0, 0x08, -77},    // no count: the word only
      {"padjust=depth kass pvars=4", 0, 0x1A, 4},  // a count adds INPUTS
      {"padjust=none", 0, 0x80, -77},
      {"padjust=none depth", -274, KEEP, -77},
  };
  for (const Case &c : cases) {
    Step s(std::string("data=kit.train ") + c.options + "; target y / level=binary; input a; run;");
    ASSERT_EQ(s.grow, 0);
    ASSERT_EQ(kel716(s.ctx, 71, s.declared), 0);
    s.g()->adjustment_input_count = -77;
    const uint32_t before = s.g()->flag_word1 & 0xFE;
    EXPECT_EQ(kel011(s.ctx), c.rc) << c.options;
    EXPECT_EQ(s.g()->flag_word1 & 0xFE, c.low_byte == KEEP ? before : c.low_byte) << c.options;
    EXPECT_EQ(s.g()->adjustment_input_count, c.count) << c.options;
  }
}

// A p-value adjustment under a criterion that is no p-value criterion ends the handler, and the
// log says why, naming the criterion.
TEST(KelStatements, PValueAdjustmentNeedsAPValueCriterion) {
  const struct {
    const char *options, *criterion;
  } cases[] = {{"criterion=gini padjust=depth", "GINI"}, {"criterion=entropy pvars=3", "ENTROPY"}};
  for (const auto &c : cases) {
    vekhost::clear_captured();
    Step s(std::string("data=kit.train ") + c.options + "; target y / level=binary; input a; run;");
    EXPECT_EQ(s.apply(), 1) << c.options;
    EXPECT_NE(vekhost::captured_log().find("ERROR: PADJUST= and PVARS= apply to a p-value criterion (PROBCHISQ or "
                                           "PROBF) only, and the criterion is " +
                                           std::string(c.criterion) + "; the step ends."),
              std::string::npos)
        << vekhost::captured_log();
  }
  // Under a p-value criterion nothing is logged.
  vekhost::clear_captured();
  Step s("data=kit.train criterion=probchisq padjust=depth; target y / level=binary; input a; run;");
  EXPECT_EQ(s.apply(), 0);
  EXPECT_EQ(vekhost::captured_log().find("PADJUST="), std::string::npos);
}

TEST(KelStatements, RefusedCombinations) {
  {
    Step s("data=kit.train bandratio=0.5 bandwidth=3; target y; input a; run;");
    EXPECT_EQ(s.apply(), -166);
  }
  {
    Step s("data=kit.train; target y; input a y; run;");
    EXPECT_EQ(s.apply(), 170);  // a stop code: passed up without traceback
    for (const auto &c : vekhost::pending_conditions()) EXPECT_NE(c.code, VEK_COND_TRACE);
  }
  {
    // A MODEL statement without a kind (the parser insists on one; the handler refuses it too).
    Step s("data=kit.train; target y; input a; model wtave; run;");
    ASSERT_EQ(s.grow, 0);
    ASSERT_EQ(kel716(s.ctx, 71, s.declared), 0);
    unsigned char *pc = dsup_parse_control();
    VekStmtRecord *r = nullptr;
    std::memcpy(&r, pc + VEK_PC_FIRST_RECORD, sizeof r);
    while (r != nullptr && std::strncmp(r->keyword, "MODEL", 5) != 0) r = r->next;
    ASSERT_NE(r, nullptr);
    r->flags[43 / 8] = 0;
    EXPECT_EQ(kel011(s.ctx), -166);
  }
}

// kel013 decides between growing and importing, and counts what the statements declare.
TEST(KelStatements, ImportOrGrow) {
  {
    Step s("data=kit.train intree=kit.other; run;");
    EXPECT_EQ(s.grow, 1);
    EXPECT_NE(s.ctx->intree_table, nullptr);
  }
  {
    Step s("data=kit.train intree=kit.other; target y; run;");
    EXPECT_EQ(s.grow, -304);
  }
  {
    Step s("data=kit.train intree=kit.other; decision decdata=kit.other; run;");
    EXPECT_EQ(s.grow, -304);
  }
  {
    Step s("intree=kit.other inqjsplit; run;");
    EXPECT_EQ(s.grow, -366);
  }
  {
    Step s("data=kit.train qjdbcat=lib.cat; target y; run;");
    EXPECT_EQ(s.grow, -362);  // the training table is not coded
  }
  {
    Step s("data=kit.train; target y; freq w; input a b c; decision decdata=kit.other cost=a 5 b; run;");
    EXPECT_EQ(s.grow, 0);
    EXPECT_EQ(s.declared, 7);
    int32_t total = 0, declared = 0, decision = 0;
    EXPECT_EQ(kel_grm_nvars(s.ctx, &total, &declared, &decision), 0);
    EXPECT_EQ(total, 7);
    EXPECT_EQ(declared, 7);
    EXPECT_EQ(decision, 1);
  }
  {
    // A parse that fails ends the step with the parser's status.
    Step s("data=kit.train maxdepth=201; run;");
    EXPECT_TRUE(s.ended.ended);
    EXPECT_NE(s.ended.status, 0);
  }
}

// Undetermined levels are resolved from the training table.
TEST(KelStatements, UndeterminedLevelsFromTheTrainingTable) {
  Step s("data=kit.train; run;");
  ASSERT_EQ(s.grow, 0);
  ASSERT_EQ(kel716(s.ctx, 71, 6), 0);
  ASSERT_EQ(kel725(s.ctx, 1, "c", 7, 3, 5, nullptr), 0);
  ASSERT_EQ(kel725(s.ctx, 1, "a", 7, 3, 5, nullptr), 0);
  ASSERT_EQ(kel725(s.ctx, 4, "zzzz", 4, 3, 5, nullptr), 0);
  EXPECT_EQ(KelInitVsetDefaultType(s.ctx), 0);
  EXPECT_EQ(s.level("c"), 0);
  EXPECT_EQ(s.level("a"), 2);
  EXPECT_EQ(s.level("zzzz"), 3);  // not in the table and no input: left undetermined
  ASSERT_EQ(kel725(s.ctx, 2, "qq", 16, 3, 5, nullptr), 0);
  EXPECT_EQ(KelInitVsetDefaultType(s.ctx), -298);  // an input must be in the table
}

}  // namespace
