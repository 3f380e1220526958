// The code writer's letter-code setter, and library 02's fit, scoring, code and table methods run
// through programs: their worked values, and bad input that leaves nothing open or half-written.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "host/host.h"
#include "host/hs_data.h"
#include "host/hs_uq.h"
#include "host/program.h"
#include "subs/zcod.h"
#include "uq/uq02.h"

namespace {

std::string log_after(const std::function<void()> &f) {
  vekhost::clear_captured();
  f();
  return vekhost::captured_log();
}

TEST(Zcoduq, LineSizeAndLookupRanges) {
  struct Case {
    int size;
    int expected;
    int severity;
    bool message;
  } cases[] = {{0, 78, 0, false}, {300, 78, 4, true}, {63, 78, 4, true}, {64, 64, 0, false}, {254, 254, 0, false}};
  for (const Case &c : cases) {
    CodeWriter w;
    int severity = -1;
    const std::string log = log_after([&] { severity = zcoduq(&w, "il", c.size); });
    EXPECT_EQ(w.line_size, c.expected) << c.size;
    EXPECT_EQ(severity, c.severity) << c.size;
    EXPECT_EQ(log.find("line size " + std::to_string(c.size) + " is outside 64 to 254") != std::string::npos, c.message)
        << log;
  }
  // A lookup code out of range: the note, code 0, the line size untouched, severity 4.
  CodeWriter w;
  int severity = -1;
  std::string log = log_after([&] { severity = zcoduq(&w, "ilk", 100, 6); });
  EXPECT_EQ(severity, 4);
  EXPECT_EQ(w.lookup, 0);
  EXPECT_EQ(w.line_size, 100);
  EXPECT_NE(log.find("zcoduq: LOOKUP=6 is out of range."), std::string::npos) << log;
  EXPECT_EQ(zcoduq(&w, "k", 5), 0);
  EXPECT_EQ(w.lookup, 5);
  // A letter not in the table takes no argument: the next letter gets it.
  log = log_after([&] { severity = zcoduq(&w, "iZl", 200); });
  EXPECT_EQ(severity, 0);
  EXPECT_EQ(w.line_size, 200);
  EXPECT_NE(log.find("zcoduq: invalid argument code=Z"), std::string::npos) << log;
}

TEST(Zcoduq, DestinationsAndTexts) {
  CodeWriter w;
  const char twenty[] = "ABCDEFGHIJKLMNOPQRST";
  EXPECT_EQ(zcoduq(&w, "ifg", "", 0, twenty, 20), 0);
  EXPECT_EQ(w.kind, 0);
  EXPECT_EQ(std::string(w.prefix, 16), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(zcoduq(&w, "fg", "out/code.txt", 12, "", 0), 0);
  EXPECT_EQ(w.kind, 3);
  EXPECT_EQ(w.catalog, 0);
  EXPECT_EQ(std::string(w.dest, static_cast<size_t>(w.dest_length)), "out/code.txt");
  EXPECT_EQ(std::string(w.prefix, 16), std::string(16, ' '));
  // A valid catalog-entry name: the flag set, the kind back to 0, the parts placed from the entry.
  EXPECT_EQ(zcoduq(&w, "c", "lib.cat.entry", 13), 0);
  EXPECT_EQ(w.catalog, 1);
  EXPECT_EQ(w.kind, 0);
  EXPECT_EQ(std::string(w.entry[0].text, static_cast<size_t>(w.entry[0].length)), "lib");
  EXPECT_EQ(std::string(w.entry[2].text, static_cast<size_t>(w.entry[2].length)), "entry");
  EXPECT_EQ(w.entry[3].length, 0);
  // A name the name service refuses: its message, the status kept, severity 3000.
  int severity = 0;
  const std::string log = log_after([&] { severity = zcoduq(&w, "c", "a.b.c.d.e", 9); });
  EXPECT_EQ(severity, 3000);
  EXPECT_EQ(w.catalog, 1);
  EXPECT_NE(w.last_status, 0);
  EXPECT_NE(log.find("catalog entry name a.b.c.d.e"), std::string::npos) << log;
  // Flag bytes take the low byte; "n" names a destination by name.
  EXPECT_EQ(zcoduq(&w, "ibrenp", 0x101, 0x2, 0x3, "CODEREF", 7, 1), 0);
  EXPECT_EQ(w.dummy, 1);
  EXPECT_EQ(w.residual, 2);
  EXPECT_EQ(w.error, 3);
  EXPECT_EQ(w.kind, 2);
  EXPECT_EQ(w.pmml, 1);
}

vekhost::ProgramResult run(const std::string &program) {
  vekhost::clear_captured();
  return vekhost::run_program(program, "test.vek");
}

const char kIris[] =
    "libname ex 'examples/data'; declare tree t; list ins = ['sepal_length', 'sepal_width', 'petal_length', "
    "'petal_width']; call t.SET_TARGET('species', 'NOMINAL'); call t.SET_IN(ins); "
    "call t.OPEN_TRAIN_VEKDS('ex.iris'); call t.END_OF_INITIALIZATION(); call t.INPUT_TRAIN(); call t.TRAIN(); ";

// Bad input: a clear message, the return code, and no table, pool block or open table left.
TEST(UqOutputs, BadInputLeavesNothing) {
  struct Case {
    const char *calls;
    const char *expected;
    const char *message;
  } cases[] = {
      {"call t.OUTPUT_LEAF_TABLE('');", "RC=3 END", "Module error 343"},
      {"call t.OUTPUT_UQDS('nolib.tab');", "RC=3 END", "Module error 298"},
      {"call t.SCORE('');", "RC=343 END", "Module error 343"},
      {"list n = ['a']; call t.SCORE('ex.iris', 'work.sc', n);", "RC=300 END", "Module error 300"},
      {"list n = [0]; call t.SCORE('ex.iris', 'work.sc', n);", "RC=292 END", "Module error 292"},
      {"list n = [2147483648]; call t.SCORE('ex.iris', 'work.sc', n);", "RC=292 END", "Module error 292"},
      {"call t.SCORE('ex.iris', 'work.sc', ., f, 'SCORE');", "RC=323 END", "Module error 323"},
      {"call t.SCORE('ex.nosuch', 'work.sc');", "RC=298 END", "Module error 298"},
      {"list n = [4, 0]; call t.FILTER_UQDS('work.a', 'work.b', 0, n);", "RC=3 END", "Module error 292"},
      {"call t.OUTPUT_ORGCHART('work.oc', 99999);", "RC=3 END", "Module error 323"},
      {"call t.OUTPUT_ORGCHART('work.oc', 1e20, ., 0, ., ., ., 1e20);", "RC=3 END", "Module error 323"},
      {"list r = [1]; call t.TRAIN_RULES(., r);", "RC=3 END", "Module error 323"},
      {"call t.OUTPUT_ORGPATH('work.op', .);", "RC=3 END", "Module error 343"},
      {"call t.OUTPUT_CODE('');", "RC=3 END", "Module error 343"},
      {"call t.OUTPUT_CODE_TO_CATALOG('a.b.c.d.e');", "RC=3 END", "more than four levels"},
      {"call t.OUTPUT_NODE_TRAIN();", "RC=3 END", "Module error 359"},
      {"call t.VALIDATE_VEKDS('');", "RC=3 END", "Module error 343"},
      {"call t.VALIDATE_VEKDS('ex.nosuch');", "RC=3 END", "Module error 298"},
      {"call t.SELECT_SUBTREE(.);", "RC=3 END", "Module error 343"},
      {"call t.PRUNE(0);", "RC=3 END", "Module error 323"},
      {"call t.COMPUTE_SUBTREE_SEQUENCE('lift');", "RC=3 END", "Module error 323"},
      {"call t.COMPUTE_SUBTREE_SEQUENCE('PROFIT', 0.5);", "RC=3 END", "Module error 323"},
      // Decision measures on a tree without decisions: said plainly, before anything is rebuilt.
      {"call t.COMPUTE_SUBTREE_SEQUENCE('PROFIT');", "RC=3 END",
       "PROFIT assesses decisions, and the tree has none (SET_UTILITY gives them)"},
      {"call t.COMPUTE_SUBTREE_SEQUENCE('TITHE', 0.25);", "RC=3 END",
       "TITHE assesses decisions, and the tree has none"},
  };
  for (const Case &c : cases) {
    run(std::string(kIris) + c.calls + " %put RC=&SYSUQRC END; delete t;");
    const std::string log = vekhost::captured_log();
    EXPECT_NE(log.find(c.expected), std::string::npos) << c.calls << "\n" << log;
    EXPECT_NE(log.find(c.message), std::string::npos) << c.calls << "\n" << log;
    EXPECT_EQ(vekhost::uq_last_release().blocks, 0) << c.calls;
    EXPECT_EQ(vekhost::uq_last_release().open_tables, 0) << c.calls;
    EXPECT_TRUE(vekhost::open_data_sets().empty()) << c.calls;
  }
}

}  // namespace
