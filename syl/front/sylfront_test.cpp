// The multi-pass tree procedure's front end: the run-group loop and its statement codes, the PROC,
// training, variable, PERFORMANCE and CVLAMBDA statements, and the model-state statements, each run
// as a step of statements over small tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kel/frame/kelinit.h"
#include "kel/frame/kelparm.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltret.h"
#include "host/hs_data.h"
#include "kel/vars/kelvars.h"
#include "syl/front/sylfront_testutil.h"

namespace {
using syltest::Step;

// Reads SYSERR from the host, so after a Step has ended it gives the value the step left behind.
// Tests that need the code in the middle of a step write it to the log with %put, because a later
// statement or RUN can replace it.
std::string syserr() { return vekhost::get_macro("SYSERR"); }

// ----- statement codes ---------------------------------------------------------------------------

TEST(SylLoop, HandlerResultsMapToStatementCodes) {
  // Here warned sets the context's warning byte before the result is mapped, and stops says
  // whether the result must clear enable.
  struct Case {
    int result;
    bool warned;
    int32_t code;
    bool stops;
  };
  // The warning byte matters for result 7: it maps to 0 when no warning was counted and to 4 when
  // one was. The sign makes no difference for the pairs listed here: 166 and -166 both give 2000,
  // and 387 and -387 both give 1012 and stop the step. A code of 1012 alone does not stop it, as
  // 255 and 364 show.
  const std::vector<Case> cases = {
      {0, false, 0, false},      {7, false, 0, false},       {7, true, 4, false},     {112, false, 0, false},
      {113, false, 4, false},    {160, false, 4, false},     {165, false, 4, false},  {166, false, 2000, false},
      {192, false, 2000, false}, {254, false, 2000, false},  {255, false, 1012, false}, {364, false, 1012, false},
      {386, false, 1012, false}, {387, false, 1012, true},   {11, false, 1012, true}, {12, false, 1012, true},
      {-166, false, 2000, false}, {-374, false, 1012, false}, {-387, false, 1012, true}, {-390, false, 1012, true},
      {-298, false, 1012, false},
  };
  vekhost::step_begin();
  // Context and state are made anew for each case. The mapping clears enable for stopping results
  // and the state keeps the largest code seen, so a shared state would carry one case's outcome
  // into the next.
  for (const Case &c : cases) {
    KelContext ctx{};
    ctx.warning_count = c.warned ? 1 : 0;
    SylLoopState s{};
    s.ctx = &ctx;
    s.enable = SYL_ENABLE_RUN;
    EXPECT_EQ(syl_stmt_zip_exit(&s, c.result), c.code) << c.result;
    // This is an equality of two truth values, so it also fails when a result that should let the
    // step go on clears enable.
    EXPECT_EQ(s.enable == 0, c.stops) << c.result;
    EXPECT_EQ(ctx.warning_count, 0) << "the warning byte is cleared after every statement";
  }
  vekhost::clear_conditions();
}

TEST(SylLoop, AnErrorSkipsItsRunGroupAndRunResumes) {
  // Traced: TARGET gives 0, then MISSING=SEPARATE is refused on a single tree and gives 2000.
  // INPUT b is skipped in the same run group, so the code stays 2000. After RUN the same INPUT b
  // is accepted and gives 0.
  Step s(" data=kit.train;\n"
         " target y;\n %put s1=&syserr;\n"
         " input a / missing=separate;\n %put s2=&syserr;\n"
         " input b;\n %put s3=&syserr;\n"
         "run;\n"
         " input b;\n %put s4=&syserr;\n"
         "quit;\n");
  EXPECT_TRUE(s.logged("s1=0\n")) << s.log;
  EXPECT_TRUE(s.logged("s2=2000\n")) << s.log;
  EXPECT_TRUE(s.logged("NOTE: The INPUT statement is skipped because of an error earlier in its run group."));
  EXPECT_TRUE(s.logged("s3=2000\n"));
  EXPECT_TRUE(s.logged("s4=0\n")) << "RUN resets the code before the next statement";
  // The step's status keeps the error of the first run group.
  EXPECT_EQ(s.ended.status, 2000);
}

TEST(SylLoop, APoolRefusedMidStatementFailsItAndLaterRunGroupsRun) {
  // The procedure pool refuses the block the rows are copied into.
  syltest::planner().refuse_next_request = true;
  // INTERACT is the statement that meets the refusal, since PERFORMANCE RAM has the rows copied
  // into memory. INPUT f stands before the RUN and must be skipped, while PERFORMANCE DISK stands
  // after it and must run.
  Step s(" data=kit.train;\n target y;\n input a b;\n performance ram;\n interact;\n %put i=&syserr;\n"
         " input f;\n %put s=&syserr;\nrun;\n performance disk;\n %put p=&syserr;\nquit;\n",
         "TREEBOOST");
  // The planner is shared by the tests of the program, so it goes back to its defaults as soon as
  // the step has run. The step runs entirely inside the constructor of Step, so nothing here still
  // needs the setting.
  syltest::planner() = syltest::Planner{};
  // The module's -374 (code 1012 of its own) gives way to the memory shortage the host saw: 1016,
  // and the host's message for the 96 bytes refused and 2000 more.
  EXPECT_TRUE(s.logged("Module error 374")) << s.log;
  EXPECT_TRUE(s.logged("ERROR: Out of memory: a request for 2096 bytes could not be met.")) << s.log;
  EXPECT_TRUE(s.logged("i=1016\n")) << s.log;
  EXPECT_TRUE(s.logged("NOTE: The INPUT statement is skipped because of an error earlier in its run group.")) << s.log;
  EXPECT_TRUE(s.logged("s=1016\n")) << s.log;
  EXPECT_TRUE(s.logged("p=0\n")) << "the next run group runs: " << s.log;
  // The failed copy must leave the pointer null, so that later code does not take a partly filled
  // block for training rows.
  EXPECT_EQ(s.ctx()->train_input, nullptr) << "nothing half-kept";
  // The later run group ended with code 0, yet the exit status is the worst code of the whole
  // step.
  EXPECT_EQ(s.ended.status, 1016);
}

TEST(SylLoop, NotAvailableStopsEveryLaterStatement) {
  // The RUN stands between the second and third %put to set this apart from an ordinary error:
  // after code 2000 a RUN resets the code and statements run again, but after 20000 enable is 0
  // and RUN does not restore it.
  Step s(" data=kit.train proc=induction;\n target y;\n input a b;\n interact;\n trainglm;\n %put s1=&syserr;\n"
         " input c;\n %put s2=&syserr;\nrun;\n input f;\n %put s3=&syserr;\nquit;\n");
  EXPECT_TRUE(s.logged("This function is not available")) << s.log;
  EXPECT_TRUE(s.logged("WARNING: The statements that follow are not run.")) << s.log;
  EXPECT_TRUE(s.logged("s1=20000\n"));
  EXPECT_TRUE(s.logged("s2=20000\n"));
  EXPECT_TRUE(s.logged("s3=20000\n")) << "RUN does not enable the statements again";
  EXPECT_EQ(s.ended.status, 20000);
}

TEST(SylLoop, ChainedStatementsRunInOrderAndStopAtTheFirstFailure) {
  // option_noted says whether TRAINOPTS is reached, which is the one visible difference between
  // the two orders of the chain.
  struct Case {
    const char *chain;
    bool option_noted;
  };
  // The TRAINOPTS option of another model kind is noted only when TRAINOPTS runs: a UNIVARIATE
  // naming a variable the data do not hold fails first and stops the chain.
  for (const Case &c : {Case{" trainopts maxtrees=5;\n univariate (zz);\n", true},
                        Case{" univariate (zz);\n trainopts maxtrees=5;\n", false}}) {
    Step s(std::string(" data=kit.train;\n target y;\n input a b;\n interact;\n fitgroup;\n") + c.chain +
               " %put fg=&syserr;\nquit;\n",
           "TREEBOOST");
    // UNIVARIATE runs in both orders, because the note on MAXTREES is not an error and lets the
    // chain go on. So zz is named in the log and the code is 2000 both times, and the note alone
    // tells how far the chain came.
    EXPECT_TRUE(s.logged("zz")) << s.log;
    EXPECT_EQ(s.logged("The MAXTREES option does not fit this model on the TRAINOPTS statement"), c.option_noted)
        << c.chain << s.log;
    EXPECT_TRUE(s.logged("fg=2000\n")) << s.log;
  }
}

TEST(SylLoop, DeclarationsAfterTheStartOfTrainingAndStatesRefused) {
  // The RUN after TRAIN is needed, because the refused TRAIN gives 2000 and would have the first
  // INTERACT skipped. The second INTERACT gives just 4, which does not stop a run group, so INPUT
  // f is dispatched and fails by its own check. Opening the interactive mode is enough to count as
  // the start of training, as no TRAIN has succeeded here.
  Step s(" data=kit.train;\n target y;\n input a b;\n train;\n %put t=&syserr;\nrun;\n"
         " interact;\n %put i1=&syserr;\n interact;\n %put i2=&syserr;\n input f;\n %put d=&syserr;\nquit;\n",
         "TREEBOOST");
  EXPECT_TRUE(s.logged("NOTE: The TRAIN statement cannot run in the present state of the model.")) << s.log;
  EXPECT_TRUE(s.logged("t=2000\n")) << s.log;
  EXPECT_TRUE(s.logged("i1=0\n")) << s.log;
  EXPECT_TRUE(s.logged("WARNING: The interactive mode is open already.")) << s.log;
  EXPECT_TRUE(s.logged("i2=4\n")) << s.log;
  EXPECT_TRUE(s.logged("Declaration statements cannot be used once training has begun.")) << s.log;
  EXPECT_TRUE(s.logged("d=2000\n")) << s.log;
}

TEST(SylLoop, InitonlyLetsOnlySaveThrough) {
  // The INTERACT refused under INITONLY stops its run group with 2000, so the RUN before SAVE is
  // what lets SAVE reach the gate at all.
  Step s(" data=kit.train initonly;\n target y;\n input a b;\n interact;\n %put i=&syserr;\n"
         "run;\n save fit=work.fit;\n %put v=&syserr;\nquit;\n",
         "TREEBOOST");
  EXPECT_TRUE(s.logged("NOTE: The INTERACT statement cannot run: with INITONLY only SAVE statements run.")) << s.log;
  EXPECT_TRUE(s.logged("i=2000\n")) << s.log;
  // SAVE passes the gate and writes the boosting iteration table (of no iterations yet).
  EXPECT_TRUE(s.logged("NOTE: The data set WORK.FIT has 0 observations")) << s.log;
  EXPECT_TRUE(s.logged("v=0\n")) << s.log;
}

TEST(SylLoop, InteractWithoutTrainingData) {
  // A PROC statement without DATA= is accepted. The lack of training data is reported when
  // INTERACT first needs the rows.
  Step s(" ;\n interact;\n %put i=&syserr;\nquit;\n", "TREEBOOST");
  EXPECT_TRUE(s.logged("No training data set is named")) << s.log;
  EXPECT_TRUE(s.logged("i=2000\n")) << s.log;
}

TEST(SylLoop, NloptionIsKeptForTheOptimiser) {
  Step s(" data=kit.train;\n nloption tech=newrap maxiter=50;\n %put n=&syserr;\n nloption gconv=1e-8;\nquit;\n");
  ASSERT_NE(s.extension(), nullptr);
  ASSERT_NE(s.extension()->nloption, nullptr) << s.log;
  // The record keeps the first 8 characters of the keyword, with no end mark to rely on, so the
  // length is given explicitly.
  EXPECT_EQ(std::string(s.extension()->nloption->keyword, 8), "NLOPTION");
  // Slot 2 holds the list of named options. The first statement names two (TECH and MAXITER) and
  // the second one (GCONV), so a count of 1 shows that the second record is held, and that the two
  // were not merged, which would give 3.
  const VekSlot *w = vek_slot(s.extension()->nloption, 2);
  ASSERT_EQ(w->kind, VEK_SLOT_NAMELIST);
  EXPECT_EQ(w->value.count, 1) << "the later statement replaces the earlier one";
  EXPECT_TRUE(s.logged("n=0\n")) << s.log;
}

TEST(SylLoop, MacroVariableSetters) {
  Step s(" data=kit.train;\nquit;\n");
  // The step is over, but its state still lives in the Step object. The setters call the host, so
  // they are run inside a frame made for the purpose.
  vekhost::run_in_frame([&] {
    EXPECT_EQ(zipmacds(&s.state, "SYLDS", 5, s.ctx()->data_table), 0);
    // Trailing blanks are not part of the name: it is passed as 8 characters with two blanks, and
    // the value is found below under SYLTXT. The blank inside the text "a b" is kept.
    EXPECT_EQ(zipmacs(&s.state, "SYLTXT  ", 8, "a b", 3), 0);
    EXPECT_EQ(zipmaci(&s.state, "syserr", 6, 1016), 0) << "SYSERR is set in its own mode, any case";
    EXPECT_EQ(zipmacb(&s.state, "SYLNONE", 7), 0);
    // A macro name cannot begin with a digit, so the host refuses it and the setter turns that
    // into 1012.
    EXPECT_EQ(zipmacs(&s.state, "1bad", 4, "x", 1), 1012);
  });
  EXPECT_EQ(vekhost::get_macro("SYLDS"), "KIT.TRAIN");
  EXPECT_EQ(vekhost::get_macro("SYLTXT"), "a b");
  EXPECT_EQ(syserr(), "1016");
  // An empty string alone would not tell a variable set to blank from one that does not exist, so
  // the found flag is checked as well.
  bool found = false;
  EXPECT_EQ(vekhost::get_macro("SYLNONE", &found), "");
  EXPECT_TRUE(found);
}

// ----- the PROC statement ------------------------------------------------------------------------

TEST(SylProc, ModelKindFromTheProcedureNameUnlessProcGivesOne) {
  // kind is the model kind that results, and flavour is the front-end mode. PROC= or MODELTYPE=
  // can change the first, while the second follows the procedure's name alone.
  struct Case {
    const char *proc, *options;
    int32_t kind, flavour;
  };
  // TREEBOOST with PROC=FOREST shows the two apart: the kind becomes 8, as for FOREST itself, but
  // the mode stays 4, that of TREEBOOST. SYLVA and SYLVARIUM give the same pair, 4 and 3.
  for (const Case &c : {Case{"SYLVA", "", 4, 3}, Case{"SYLVARIUM", "", 4, 3}, Case{"TREEBOOST", "", 1, 4},
                        Case{"FOREST", "", 8, 5}, Case{"TREEBOOST", " proc=forest", 8, 4},
                        Case{"FOREST", " modeltype=plr", 10, 5}, Case{"SYLVA", " proc=bagging", 0, 3}}) {
    Step s(std::string(c.options) + ";\nquit;\n", c.proc);
    ASSERT_NE(s.ctx(), nullptr);
    EXPECT_EQ(s.tgen()->model_kind, c.kind) << c.proc << c.options << s.log;
    EXPECT_EQ(s.ctx()->front_end_mode, c.flavour) << c.proc;
  }
}

TEST(SylProc, OptionsThatConflictOrDoNotFit) {
  struct Case {
    // An empty logged text means that the log is not checked for that case, not that the step must
    // be silent.
    const char *proc, *options, *syserr, *logged;
  };
  // An option that does not fit the model kind is just noted and leaves the code 0; conflicts and
  // values out of range give 2000 or 1012. Some rows come in pairs to show what is at fault:
  // PADJUST=NONE passes alone and fails with DEPTH, and HUBER=0 passes quietly where HUBER=NONE is
  // noted. KEEPTRAIN with REFRESHTRAIN is reported as a range error, not by the message for two
  // options used together.
  const std::vector<Case> cases = {
      {"SYLVA", "padjust=none depth", "1012", "PADJUST=NONE cannot be combined"},
      {"SYLVA", "padjust=none", "0", ""},
      {"SYLVA", "trainn=5 trainproportion=0.5", "2000", "TRAINN= and TRAINPROPORTION= cannot be used together"},
      {"SYLVA", "nodes=1 2 leaves=3", "2000", "NODES= and LEAVES= cannot be used together"},
      {"SYLVA", "leaves=3", "2000", "out of its range"},
      {"SYLVA", "splitatdatum splitbetween", "2000", "SPLITATDATUM and SPLITBETWEEN cannot be used together"},
      {"SYLVA", "keeptrain refreshtrain", "2000", "out of its range"},
      {"SYLVA", "maxnewdepth=3", "4", "MAXNEWDEPTH= applies to the TRAIN statement only"},
      {"TREEBOOST", "criterion=gini", "0", "The CRITERION option does not fit this model on the PROC statement"},
      {"SYLVA", "lambda=1", "0", "The LAMBDA option does not fit this model"},
      {"SYLVA", "huber=0", "0", ""},
      {"SYLVA", "huber=none", "0", "The HUBER option does not fit this model"},
      {"SYLVA", "data=kit.qj", "1012", "type QJDB cannot be the training data"},
  };
  for (const Case &c : cases) {
    Step s(std::string(" ") + c.options + ";\nquit;\n", c.proc);
    // PROC is the one statement before QUIT, so the value left in SYSERR is the code of PROC.
    EXPECT_EQ(syserr(), c.syserr) << c.options << "\n" << s.log;
    if (*c.logged) {
      EXPECT_TRUE(s.logged(c.logged)) << c.options << "\n" << s.log;
    }
  }
}

TEST(SylProc, SettingsInTheParameterBlock) {
  Step s(" event='1' pvars=all reusevar=never version=latest nodes=3 5;\nquit;\n");
  ASSERT_NE(s.extension(), nullptr);
  ASSERT_NE(s.tgen()->event_text, nullptr);
  // The text is compared by its stored length, so the check does not depend on a zero at its end.
  EXPECT_EQ(std::string(s.tgen()->event_text, static_cast<size_t>(s.tgen()->event_text_length)), "1");
  ASSERT_EQ(s.extension()->node_list_count, 2);
  EXPECT_EQ(s.extension()->node_list[0], 3);
  EXPECT_EQ(s.extension()->node_list[1], 5);
  // The start value of -1 differs from the expected 0, so the check passes only if the call really
  // writes the value.
  double v = -1;
  ASSERT_EQ(kel_parm_get(s.ctx(), 95, &v), 0);
  EXPECT_EQ(v, 0);
  // NODES= does not fit a forest, but it is noted and passed over: MAXTREES= in the same statement
  // still takes effect.
  Step forest(" maxtrees=7 nodes=3;\nquit;\n", "FOREST");
  ASSERT_EQ(kel_parm_get(forest.ctx(), 23, &v), 0);
  EXPECT_EQ(v, 7);
  EXPECT_TRUE(forest.logged("The NODES, LEAVES option does not fit this model")) << forest.log;
}

TEST(SylProc, AFailedEventTextKeepsTheEarlierOne) {
  // An EVENT text that cannot be taken (its block refused, or empty) leaves the text held before
  // it, with its own length.
  struct Case {
    // The text for the EVENT= option. The empty text of the second case is refused without a
    // memory failure, so that case has no message to look for.
    std::string event;
    bool refuse;  // the block of the new text is refused
    const char *logged;
  };
  const std::vector<Case> cases = {
      {std::string(201, 'E'), true, "ERROR: Out of memory: a request for 208 bytes could not be met."},
      {"", false, ""},
  };
  for (const Case &c : cases) {
    // The hook gets the context before the EVENT= option is handled, so that a text (OLD, length
    // 3) is already held when the new one fails.
    syltest::planner().prepare = [&c](KelContext *ctx) {
      EXPECT_EQ(kel_init_set_event_tgen(ctx, 3, "OLD"), 0);
      // The refusal is armed by size. The 201 characters of the new text ask for a block of 208
      // bytes, so the request for that block is the one that fails, and the allocation of OLD just
      // before is not touched.
      if (c.refuse) vekhost::proc_pool()->refuse_size = 208;
    };
    Step s(" event='" + c.event + "';\nquit;\n");
    // The hook holds a reference to the loop's c, so it must be replaced before c goes out of
    // scope. Left in place, it would also run for steps of later tests.
    syltest::planner() = syltest::Planner{};
    EXPECT_NE(syserr(), "0") << s.log;
    if (*c.logged) {
      EXPECT_TRUE(s.logged(c.logged)) << s.log;
    }
    ASSERT_NE(s.tgen()->event_text, nullptr) << c.refuse;
    // Text and length have to agree: the new length of 201 or 0 stored beside the old text would
    // make readers run past its end or lose it.
    EXPECT_EQ(s.tgen()->event_text_length, 3) << c.refuse;
    EXPECT_EQ(std::string(s.tgen()->event_text, 3), "OLD") << c.refuse;
    // A value of -1 means that no refusal is waiting. In the case of the empty text none was
    // armed, so the check holds there from the start.
    EXPECT_EQ(vekhost::proc_pool()->refuse_size, -1) << "the refusal was used";
  }
}

// ----- PERFORMANCE and CVLAMBDA ------------------------------------------------------------------

TEST(SylPerformance, MemorySizeUnitsAndDataPlaces) {
  // bytes is -1 for the cases that give no MEMSIZE=, and the memory limit is then not checked.
  struct Case {
    const char *options;
    double bytes;
    int32_t mode;
  };
  // The units are powers of 1024: 2 g is 2 * 1024 * 1024 * 1024 = 2147483648, 5 m is 5242880 and 3
  // k is 3072. The mode is 4 when the statement names no place for the data, and giving a memory
  // size does not change it. WORKD= is accepted as a short form of WORKDATALOCATION=.
  for (const Case &c : {Case{"memsize=2 g", 2147483648.0, 4}, Case{"memsize=3 k", 3072, 4},
                        Case{"memsize=5 m ram", 5242880, 1}, Case{"workdatalocation=source", -1, 0},
                        Case{"disk", -1, 2}, Case{"workd=rambyvar", -1, 3}}) {
    Step s(std::string(";\n performance ") + c.options + ";\nquit;\n");
    EXPECT_EQ(syserr(), "0") << c.options << s.log;
    if (c.bytes > 0) {
      double v = 0;
      ASSERT_EQ(kel_parm_get(s.ctx(), 6, &v), 0);
      EXPECT_EQ(v, c.bytes) << c.options;
    }
    EXPECT_EQ(s.tgen()->kel714_option, c.mode) << c.options;
  }
}

TEST(SylCvlambda, PenaltyGridFromTheStatement) {
  // upper is 0 for the cases without bounds, the LIST grid and the refused statements; the checks
  // below use it as that mark.
  struct Case {
    const char *options;
    const char *syserr;
    int32_t count, log_scale;
    double lower, upper;
  };
  // A grid that is accepted reaches the search, which reads it from the tree-generation block.
  const std::vector<Case> cases = {
      {"minmax=1 0.01", "0", 5, 0, 0.01, 1},   {"minmax=1 0.01 n=7", "0", 7, 0, 0.01, 1},
      {"logminmax=-3 1", "0", 5, 1, -3, 1},    {"list=0.5 2 1", "0", 3, 0, 0, 0},
      {"minmax=0.1 0.1", "2000", 0, 0, 0, 0},      {"minmax=1 2 list=3", "2000", 0, 0, 0, 0},
      {"minmax=1 2 3", "2000", 0, 0, 0, 0},        {"minmax=-1 2", "2000", 0, 0, 0, 0},
  };
  // The two bounds may come in either order: MINMAX=1 0.01 is stored as lower 0.01 and upper 1.
  // Without N= the grid has 5 points. Equal bounds, a third number, a negative bound on the plain
  // scale and MINMAX= together with LIST= are refused, whereas LOGMINMAX= takes -3, as its bounds
  // are on the log scale.
  for (const Case &c : cases) {
    Step s(std::string(" data=kit.train proc=plr;\n target y;\n input a b;\n cvlambda ") + c.options +
           ";\n %put c=&syserr;\nquit;\n");
    EXPECT_TRUE(s.logged(std::string("c=") + c.syserr + "\n")) << c.options << "\n" << s.log;
    ASSERT_NE(s.extension(), nullptr);
    // A refused statement must leave the grid empty, so the count is 0 there.
    EXPECT_EQ(s.extension()->cv_lambda_count, c.count) << c.options;
    EXPECT_EQ(s.extension()->cv_lambda_log_scale, c.log_scale) << c.options;
    if (c.upper != 0) {
      EXPECT_EQ(s.extension()->cv_lambda_lower, c.lower) << c.options;
      EXPECT_EQ(s.extension()->cv_lambda_upper, c.upper) << c.options;
    }
    // An accepted grid is held in two places, the run extension and the tree-generation block, and
    // the two must agree.
    if (std::string(c.syserr) == "0") {
      EXPECT_EQ(s.tgen()->plr_cv_count, c.count) << c.options;
      EXPECT_EQ(s.tgen()->plr_cv_log_scale, c.log_scale) << c.options;
      // Explicit values exist just for LIST=. A grid given by bounds must leave the pointer null.
      EXPECT_EQ(s.tgen()->plr_cv_values != nullptr, c.upper == 0) << c.options;
      if (c.upper != 0) {
        EXPECT_EQ(s.tgen()->plr_cv_lower, c.lower) << c.options;
      }
    }
  }
  Step list(" data=kit.train proc=plr;\n target y;\n input a b;\n cvlambda list=0.5 2 1;\nquit;\n");
  ASSERT_NE(list.extension()->cv_lambda_values, nullptr);
  // The list keeps the order of the statement: 0.5 2 1 has 2 in the middle, where a sorted list
  // would have 1.
  EXPECT_EQ(list.extension()->cv_lambda_values[1], 2);
  // On another model kind the statement is noted and passed over with code 0, and the run group
  // goes on.
  Step tree(" data=kit.train;\n target y;\n input a;\n cvlambda minmax=1 2;\n %put c=&syserr;\nquit;\n",
            "TREEBOOST");
  EXPECT_TRUE(tree.logged("The CVLAMBDA statement does not apply to this model")) << tree.log;
  EXPECT_TRUE(tree.logged("c=0\n"));
}

TEST(SylGrammar, LinesizeBoundsAndAliases) {
  Step bad(" ;\n code linesize=63;\n %put c=&syserr;\nquit;\n");
  EXPECT_TRUE(bad.logged("c=2000\n")) << bad.log;
  EXPECT_FALSE(bad.logged("syl_stmt_code")) << "a statement the parser refused reaches no handler";
  // SUBSERIES is SUBTREE: it reaches the engine's gate, which finds nothing to conform here.
  Step good(" ;\n subseries longest;\n %put c=&syserr;\nquit;\n");
  // The first letter is left out of the text so that both Error and error are matched.
  EXPECT_FALSE(good.logged("rror at line")) << good.log;
  // The code 1012 is the proof that the alias was understood: a syntax error would have stopped
  // the statement with 2000 before the engine saw it.
  EXPECT_TRUE(good.logged("c=1012\n")) << good.log;
}

// ----- variable statements -----------------------------------------------------------------------

TEST(SylVariables, RolesLevelsNotesAndRefusals) {
  // The RUN is needed because the second TARGET fails with 2000 and would have the last INPUT
  // skipped, so its conflict of SPLITATDATUM and SPLITBETWEEN would not be reached.
  Step s(" data=kit.train;\n target c;\n input a;\n input b f;\n input y / level=nominal missing=firstbranch;\n"
         " target y;\n %put t2=&syserr;\nrun;\n input a / splitatdatum splitbetween;\n %put sb=&syserr;\nquit;\n");
  EXPECT_TRUE(s.logged("NOTE: The character target variable c is used as nominal.")) << s.log;
  EXPECT_TRUE(s.logged("NOTE: The numeric variable a is used as interval.")) << s.log;
  EXPECT_TRUE(s.logged("NOTE: The 2 variables named without LEVEL="));
  EXPECT_TRUE(s.logged("MISSING=FIRSTBRANCH or LASTBRANCH is used as USEINSEARCH"));
  EXPECT_TRUE(s.logged("another TARGET statement cannot be used")) << s.log;
  EXPECT_TRUE(s.logged("t2=2000\n"));
  EXPECT_TRUE(s.logged("sb=2000\n"));
  int32_t v = 0, role = 0;
  ASSERT_EQ(kel653(s.ctx()->variable_set, 2, &v), 0);
  char name[33] = {};
  int32_t length = 0;
  ASSERT_EQ(kel663(s.ctx()->variable_set, v, 32, &length, name, 0, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(name, static_cast<size_t>(length)), "c") << "the first target stays";
  int32_t y = 0;
  ASSERT_EQ(kel651(s.ctx()->variable_set, 1, "y", &y), 0);
  ASSERT_EQ(kel667(s.ctx()->variable_set, y, &role), 0);
  // The refused TARGET statement must not have touched y, which keeps the role that its INPUT
  // statement gave it.
  EXPECT_EQ(role, 16);
  int32_t policy = 0, has = 0;
  kel659(s.ctx()->variable_set, y, &policy, &has);
  EXPECT_EQ(policy, 2) << "FIRSTBRANCH on a nominal input is USEINSEARCH";
}

// A treatment names groups: a numeric one taken as interval reached every sample as one group.
TEST(SylVariables, NumericTreatmentIsNominal) {
  Step s(" data=kit.train;\n target c;\n treatment a;\n %put t=&syserr;\nquit;\n");
  EXPECT_TRUE(s.logged("t=0\n")) << s.log;
  EXPECT_TRUE(s.logged("NOTE: The numeric variable a is used as nominal.")) << s.log;
  // level starts at -1 because nominal is coded 0: a call that wrote nothing would otherwise look
  // like success.
  int32_t a = 0, role = 0, level = -1;
  ASSERT_EQ(kel651(s.ctx()->variable_set, 1, "a", &a), 0);
  ASSERT_EQ(kel667(s.ctx()->variable_set, a, &role), 0);
  EXPECT_EQ(role, 9);
  ASSERT_EQ(kel668(s.ctx()->variable_set, a, &level), 0);
  EXPECT_EQ(level, 0) << "nominal";
}

TEST(SylVariables, SeparateMissingIsRefusedOnASingleTree) {
  // The same statement is run on two model kinds. The refusal depends on the kind, not on the
  // variable or on the option itself.
  Step tree(" data=kit.train;\n input a / missing=separate;\n %put m=&syserr;\nquit;\n");
  EXPECT_TRUE(tree.logged("m=2000\n")) << tree.log;
  Step forest(" data=kit.train;\n input a / missing=separate;\n %put m=&syserr;\nquit;\n", "FOREST");
  EXPECT_TRUE(forest.logged("m=0\n")) << forest.log;
}

// ----- DECISION --------------------------------------------------------------------------------------

TEST(SylDecision, TableIntoTheMatrixFlagsAndPriors) {
  struct Case {
    const char *type, *cost;
    uint32_t flag;
    std::vector<double> matrix;  // decision by decision, levels u v w
  };
  // The matrix is stored one decision after the other: accept gives 10, -5, 3 for the levels u, v,
  // w, then reject gives 0, 1, 2. It is the same for the three types, which differ in their flag.
  // COST= of the REVENUE case does not alter the cells either.
  const std::vector<Case> cases = {
      {"PROFIT", "", 0x400, {10, -5, 3, 0, 1, 2}},
      {"LOSS", "", 0x100, {10, -5, 3, 0, 1, 2}},
      {"REVENUE", " cost=2 b", 0x800, {10, -5, 3, 0, 1, 2}},
  };
  for (const Case &c : cases) {
    Step s(std::string(" data=kit.train;\n target c;\n input a;\n decision decdata=kit.extra decvars=accept reject"
                       " priorvar=p") + c.cost + ";\n %put d=&syserr;\nquit;\n",
           "SYLVA", "c,accept,reject,p\nu,10,0,2\nv,-5,1,1\nw,3,2,1\n",
           std::string("vek-schema 1\ntable label \"\" type \"") + c.type +
               "\"\ncolumn \"c\" char 1\ncolumn \"accept\" num 8\ncolumn \"reject\" num 8\ncolumn \"p\" num 8\n");
    ASSERT_TRUE(s.logged("d=0\n")) << c.type << "\n" << s.log;
    // The mask keeps the flag bits tested here, so a second type flag set by mistake under the
    // mask would also fail the comparison.
    EXPECT_EQ(s.tgen()->flag_word1 & 0x8F00u, c.flag) << c.type;
    int32_t classes = 0, decisions = 0, flag = 0;
    double *matrix = nullptr;
    // An ASSERT inside the lambda leaves the lambda and not the test, so the sizes are checked
    // again outside before the matrix is read.
    vekhost::run_in_frame([&] { ASSERT_EQ(kel437(s.ctx(), &classes, &decisions, &flag, &matrix), 0); });
    ASSERT_EQ(classes, 3);
    ASSERT_EQ(decisions, 2);
    EXPECT_EQ(std::vector<double>(matrix, matrix + 6), c.matrix) << c.type;
    int32_t mode = 0;
    double *priors = nullptr;
    vekhost::run_in_frame([&] { ASSERT_EQ(kel702(s.ctx(), &mode, &classes, &priors), 0); });
    ASSERT_NE(priors, nullptr);
    // The PRIORVAR= column is scaled to a sum of 1: 2, 1, 1 has the sum 4 and gives 0.5, 0.25,
    // 0.25.
    EXPECT_EQ(std::vector<double>(priors, priors + 3), (std::vector<double>{0.5, 0.25, 0.25})) << c.type;
  }
}

TEST(SylDecision, CreditTablesOfEachTypeAsTheBatchProcedureReadsThem) {
  // The statement hands its record to the batch procedure's own decision reader; on credit and the
  // decision tables of the batch's cases the matrix holds each table's consequences by target
  // level, the type sets its flag, and the priors come from PRIORVAR=.
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("EX", "examples/data", &err)) << err;
  ASSERT_TRUE(vekhost::assign_library("DD", "tests/cases/decdata", &err)) << err;
  struct Case {
    const char *decision;
    uint32_t flag;
    double bad[2], good[2];  // accept, reject for bad = 1 and bad = 0
    double prior_bad;         // -1: no priors given
  };
  const Case cases[] = {
      {"decdata=dd.credit_profit decvars=accept reject", 0x400, {-50, 0}, {10, 0}, -1},
      {"decdata=dd.credit_loss decvars=accept reject", 0x100, {50, 0}, {-10, 0}, -1},
      {"decdata=dd.credit_revenue decvars=accept reject cost=5 0", 0x800, {0, 0}, {60, 0}, -1},
      {"decdata=dd.credit_blank decvars=accept reject priorvar=prior", 0x400, {-50, 0}, {10, 0}, 0.3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.decision);
    Step s(std::string(" data=ex.credit;\n target bad / level=binary;\n input age debt;\n decision ") + c.decision +
           ";\n %put d=&syserr;\nquit;\n");
    // A warning (4) is accepted as well as 0, since the matrix is filled in both cases.
    ASSERT_TRUE(s.logged("d=0\n") || s.logged("d=4\n")) << s.log;
    EXPECT_EQ(s.tgen()->flag_word1 & 0x8F00u, c.flag);
    int32_t classes = 0, decisions = 0, flag = 0, v = 0;
    double *matrix = nullptr;
    void *levels = nullptr;
    double one = -1, zero = -1;
    vekhost::run_in_frame([&] {
      ASSERT_EQ(kel437(s.ctx(), &classes, &decisions, &flag, &matrix), 0);
      ASSERT_EQ(kel651(s.ctx()->variable_set, 3, "bad", &v), 0);
      ASSERT_EQ(kel647(s.ctx()->variable_set, v, &levels), 0);
      // The positions of the two target levels are looked up by their text and not assumed,
      // because their order follows the level table.
      ASSERT_EQ(kel613(static_cast<KelLevelTable *>(levels), "1", 1, &one), 0);
      ASSERT_EQ(kel613(static_cast<KelLevelTable *>(levels), "0", 1, &zero), 0);
    });
    ASSERT_EQ(classes, 2);
    ASSERT_EQ(decisions, 2);
    ASSERT_NE(matrix, nullptr);
    const auto b = static_cast<int>(one), g = static_cast<int>(zero);
    ASSERT_EQ(b + g, 1) << "the two levels are 0 and 1";
    for (int d = 0; d < 2; ++d) {
      // Cells are addressed as decision * 2 + level. For the profit table, decision 0 (accept)
      // must hold -50 at the position of bad = 1 and 10 at that of bad = 0.
      EXPECT_EQ(matrix[d * 2 + b], c.bad[d]) << "decision " << d;
      EXPECT_EQ(matrix[d * 2 + g], c.good[d]) << "decision " << d;
    }
    int32_t mode = 0;
    double *priors = nullptr;
    // The result is dropped because the cases without PRIORVAR= make no claim about priors. For
    // the others the null check below catches a failure.
    vekhost::run_in_frame([&] { (void)kel702(s.ctx(), &mode, &classes, &priors); });
    if (c.prior_bad < 0) {
      continue;
    }
    ASSERT_NE(priors, nullptr);
    EXPECT_DOUBLE_EQ(priors[b], c.prior_bad);
    EXPECT_DOUBLE_EQ(priors[g], 1 - c.prior_bad);
  }
}

TEST(SylDecision, RefusedWithoutTargetOrPriors) {
  Step none(" data=kit.train;\n decision decdata=kit.extra decvars=accept;\n %put d=&syserr;\nquit;\n", "SYLVA",
            "c,accept\nu,1\n");
  EXPECT_TRUE(none.logged("A DECISION statement needs a TARGET statement before it.")) << none.log;
  EXPECT_TRUE(none.logged("d=2000\n"));
  // Priors with the sum 0 cannot be scaled to 1. The failure gives 20000 and so ends the work of
  // the step, unlike the missing TARGET above, which gives 2000 and costs just its run group.
  Step zero(" data=kit.train;\n target c;\n decision decdata=kit.extra decvars=accept priorvar=p;\n"
            " %put d=&syserr;\nquit;\n",
            "SYLVA", "c,accept,p\nu,1,0\nv,2,0\nw,3,0\n");
  // The decision library refuses priors that are all 0 while it reads the table.
  EXPECT_TRUE(zero.logged("No prior probability is positive.")) << zero.log;
  EXPECT_TRUE(zero.logged("d=20000\n"));
}

TEST(SylDecision, TreatmentDataIntoTheThreeWayMatrix) {
  // Two rows of target level 1 for treatment A: the first prior of a level is kept.
  Step s(" data=kit.treat;\n target y / level=binary;\n treatment t;\n input a;\n"
         " decision decdata=kit.extra decvars=accept reject priorvar=p;\n %put d=&syserr;\nquit;\n",
         "SYLVA", "t,y,accept,reject,p\nA,1,10,0,2\nA,0,-5,1,1\nB,1,3,2,7\nB,0,4,6,1\n");
  ASSERT_TRUE(s.logged("d=0\n")) << s.log;
  EXPECT_TRUE(s.logged("Read coefficients for 2 treatments and 2 decisions.")) << s.log;
  void *cap = nullptr;
  // The treatment matrix hangs on the tree as a capsule under the id -7, and its type is known
  // from that id alone.
  ASSERT_EQ(kel183(s.ctx()->tree, -7, &cap), 0);
  auto *m = static_cast<KelTret *>(cap);
  int32_t T = 0, D = 0, C = 0, e = 0;
  ASSERT_EQ(kel573(m, &T, &D, &C, &e), 0);
  EXPECT_EQ(T, 2);
  EXPECT_EQ(D, 2);
  EXPECT_EQ(C, 2);
  int64_t n = 0;
  double *cells = nullptr;
  ASSERT_EQ(kel572(m, &n, &cells), 0);
  // 2 decisions, 2 treatments and 2 target levels make 8 cells. The count is checked first because
  // the vector below reads that many from the pointer.
  ASSERT_EQ(n, 8);
  // Decision outermost, then treatment, then target level; levels are numbered as the table gives
  // them (the target's 1 before its 0, treatment A before B).
  EXPECT_EQ(std::vector<double>(cells, cells + 8), (std::vector<double>{10, -5, 3, 4, 0, 1, 2, 6})) << s.log;
  int32_t mode = 0, classes = 0;
  double *priors = nullptr;
  vekhost::run_in_frame([&] { ASSERT_EQ(kel702(s.ctx(), &mode, &classes, &priors), 0); });
  ASSERT_NE(priors, nullptr);
  // Level 1 keeps the prior of its first row (2, not 7), level 0 has 1.
  EXPECT_EQ(std::vector<double>(priors, priors + 2), (std::vector<double>{2.0 / 3, 1.0 / 3}));
}

TEST(SylDecision, FiftyOneTreatmentsAreKept) {
  std::string table = "t,y,accept\n";
  // Numbering from 101 to 151 gives names of equal length (T101 to T151). Every row has target
  // level 1, so the table is also accepted with no row for the other level.
  for (int i = 1; i <= 51; ++i) table += "T" + std::to_string(100 + i) + ",1," + std::to_string(i) + "\n";
  Step s(" data=kit.treat;\n target y / level=binary;\n treatment t;\n input a;\n"
         " decision decdata=kit.extra decvars=accept;\n %put d=&syserr;\nquit;\n",
         "SYLVA", table);
  ASSERT_TRUE(s.logged("d=0\n")) << s.log;
  EXPECT_TRUE(s.logged("Read coefficients for 51 treatments and 1 decisions.")) << s.log;
  // The table is cut to one treatment here, as this step is about the repeated statement: a second
  // DECISION is refused while the first is in force.
  Step again(" data=kit.treat;\n target y / level=binary;\n treatment t;\n input a;\n"
             " decision decdata=kit.extra decvars=accept;\n decision decdata=kit.extra decvars=accept;\n"
             " %put d=&syserr;\nquit;\n",
             "SYLVA", "t,y,accept\nA,1,1\n");
  EXPECT_TRUE(again.logged("a second DECISION statement")) << again.log;
}

// ----- model-state statements --------------------------------------------------------------------

TEST(SylState, KindGuardsAndAnEmptyEditStack) {
  // The three notes leave the code at 0, so the statements can follow one another in a single run
  // group without a RUN to reset it.
  Step s(" data=kit.train;\n target y;\n input a b;\n interact;\n %put i=&syserr;\n undo;\n %put u=&syserr;\n"
         " redo;\n %put r=&syserr;\nquit;\n",
         "TREEBOOST");
  EXPECT_TRUE(s.logged("The INTERACT statement does not apply to this model")) << s.log;
  EXPECT_TRUE(s.logged("The UNDO statement does not apply to this model")) << s.log;
  EXPECT_TRUE(s.logged("i=0\n"));
  EXPECT_TRUE(s.logged("u=0\n"));
  EXPECT_TRUE(s.logged("r=0\n"));
  // A single tree with nothing to undo: code 0, no history record.
  vekhost::step_begin();
  KelContext *ctx = nullptr;
  // This part calls the handlers directly, without Step. The state must be linked to the parse
  // control before the handlers run, as they reach the run extension through it.
  SylLoopState st{};
  vekhost::run_in_frame([&] {
    xinit();
    syl_link_loop_state(&st);
    ASSERT_EQ(kel740(&ctx), 0);
    st.ctx = ctx;
    ASSERT_EQ(kel719(ctx, 4), 0);
    EXPECT_EQ(syl_stmt_undo(ctx), 0);
    EXPECT_EQ(syl_stmt_redo(ctx), 0);
    // The kind set to 4 above can be set once for a context. A later request for another kind
    // fails with -166 and does not replace it.
    ASSERT_EQ(kel719(ctx, 0), -166) << "the kind is fixed";
  });
  vekhost::clear_conditions();
  vekhost::step_begin();
}

}  // namespace
