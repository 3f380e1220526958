// The entries and the method frame of the tree libraries: registration, and objects run through
// the host's DECLARE, CALL and DELETE.
#include <gtest/gtest.h>

#include <cstring>

#include "host/host.h"
#include "host/hs_data.h"
#include "host/hs_uq.h"
#include "host/program.h"
#include "uq/uq.h"

int kel01_INIT_(UqCall *call, UqInstance *inst, void *a3, void *a4);
int kel01_TERM_(UqCall *call, UqInstance *inst, void *a3, void *a4);
int kel02_BRANCH_(UqCall *call, UqInstance *inst);
int kel02_COMPUTE_SUBTREE_SEQUENCE_(UqCall *call, UqInstance *inst);

namespace {

struct Registration {
  UqResultPair pair{-7, 0, nullptr};
  int32_t status = -5;
  UqRegistration reg{&pair, &status};
};

TEST(UqEntry, ZeroFlagOrNoRecordRegistersNothing) {
  Registration r;
  EXPECT_EQ(vekkel01(0, &r.reg), 0);
  EXPECT_EQ(vekkel02(1, nullptr), 0);
  EXPECT_EQ(r.pair.count, -7);
  EXPECT_EQ(r.status, -5);
}

TEST(UqEntry, RefusedBlockAndRefusedRegistrationFail) {
  Registration r;
  vekhost::HostPool *second = vekhost::second_pool();
  second->refuse_request = second->stats.requests + 1;
  second->refuse_once = true;
  EXPECT_EQ(vekkel01(1, &r.reg), 1);
  second->refuse_request = -1;
  EXPECT_EQ(r.status, -5);  // untouched
  EXPECT_EQ(r.pair.count, -7);
  const int64_t blocks = second->stats.blocks;
  vekhost::uq_fail_next_registration(1234);
  EXPECT_EQ(vekkel02(1, &r.reg), 1);
  EXPECT_EQ(r.status, 1234);
  EXPECT_EQ(r.pair.count, -7);
  EXPECT_EQ(second->stats.blocks, blocks);  // the refused block went back
}

TEST(UqEntry, SixtyOneMethodsInOrder) {
  Registration r;
  ASSERT_EQ(vekkel01(1, &r.reg), 0);
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.pair.count, 61);
  EXPECT_EQ(r.pair.block[21], reinterpret_cast<void *>(&kel01_INIT_));
  EXPECT_EQ(r.pair.block[43], reinterpret_cast<void *>(&kel01_TERM_));
  for (int i = 0; i < 61; ++i) EXPECT_EQ(r.pair.block[i], reinterpret_cast<void *>(uq_lib01_methods[i]));
  vmfree_handler(vekhost::second_pool(), r.pair.block, 0, 4);
  Registration r2;
  ASSERT_EQ(vekkel02(1, &r2.reg), 0);
  EXPECT_EQ(r2.pair.block[0], reinterpret_cast<void *>(&kel02_BRANCH_));
  EXPECT_EQ(r2.pair.block[60], reinterpret_cast<void *>(&kel02_COMPUTE_SUBTREE_SEQUENCE_));
  vmfree_handler(vekhost::second_pool(), r2.pair.block, 0, 4);
}

vekhost::ProgramResult run(const std::string &program) {
  vekhost::clear_captured();
  return vekhost::run_program(program, "test.vek");
}

TEST(UqObjects, DeleteAndFailedDeclareLeaveNothing) {
  auto pr = run("declare tree t; call t.SET_MAXIMUM_DEPTH(4); call t.GET_MAXIMUM_DEPTH(:d); %put D=&d; delete t;");
  EXPECT_EQ(pr.errors, 0) << vekhost::captured_log();
  EXPECT_NE(vekhost::captured_log().find("D=4"), std::string::npos);
  EXPECT_EQ(vekhost::uq_last_release().blocks, 0);
  EXPECT_EQ(vekhost::uq_last_release().open_tables, 0);
  // INIT's context cannot be made: DECLARE fails, and the object's pools held nothing more.
  vekhost::uq_refuse_in_next_declare(1);
  pr = run("declare tree u; call u.GET_MAXIMUM_DEPTH(:d);");
  EXPECT_EQ(pr.errors, 2);
  EXPECT_NE(vekhost::captured_log().find("could not be initialised"), std::string::npos);
  EXPECT_NE(vekhost::captured_log().find("not declared: U"), std::string::npos);
  EXPECT_EQ(vekhost::uq_last_release().blocks, 0);
  // The program's end deletes what is still declared, with an open training table.
  pr = run("libname ex 'examples/data'; declare tree v; call v.OPEN_TRAIN_VEKDS('ex.iris');");
  EXPECT_EQ(pr.errors, 0) << vekhost::captured_log();
  EXPECT_EQ(vekhost::uq_last_release().blocks, 0);
  EXPECT_EQ(vekhost::uq_last_release().open_tables, 0);
  EXPECT_TRUE(vekhost::open_data_sets().empty());
}

// Bad input: a clear message and a failed statement each.
TEST(UqObjects, BadCallsFailWithAMessage) {
  struct Case {
    const char *statement;
    const char *message;
  } cases[] = {
      {"call x.TRAIN();", "not declared: X"},
      {"call t.NO_SUCH();", "has no method NO_SUCH"},
      {"call t.SET_MAXIMUM_DEPTH('4');", "Argument 1 of SET_MAXIMUM_DEPTH must be a number"},
      {"call t.SET_MAXIMUM_DEPTH(4, 5);", "takes at most 1 argument(s); 2 given"},
      {"list r = [A=1, B=[2;", "not closed"},
      {"call t.INPUT_TRAIN();", "INPUT_TRAIN failed (return code 3)"},
      {"call t.TRAIN(32767);", "TRAIN failed (return code 3)"},
      {"call t.UNDO(:n);", "UNDO failed (return code 3)"},
  };
  for (const Case &c : cases) {
    auto pr = run(std::string("declare tree t; ") + c.statement + " delete t;");
    EXPECT_EQ(pr.errors, 1) << c.statement << "\n" << vekhost::captured_log();
    EXPECT_NE(vekhost::captured_log().find(c.message), std::string::npos) << c.statement << "\n"
                                                                           << vekhost::captured_log();
  }
  // UNDO on a fresh tree writes nothing but position 2.
  run("%let n=none; declare tree t; call t.UNDO(:n); %put N=&n RC=&SYSUQRC; delete t;");
  EXPECT_NE(vekhost::captured_log().find("N=none RC=3"), std::string::npos) << vekhost::captured_log();
}

TEST(UqLists, LiteralRoundTrip) {
  auto pr = run("list r = [NAME='AGE', GROUPS=[[VALUE=30], [VALUE=.]], 'it''s', -1.5e-3]; %putlist r;");
  EXPECT_EQ(pr.errors, 0);
  EXPECT_NE(vekhost::captured_log().find("R = [NAME='AGE', GROUPS=[[VALUE=30], [VALUE=.]], 'it''s', -0.0015]"),
            std::string::npos)
      << vekhost::captured_log();
}

}  // namespace
