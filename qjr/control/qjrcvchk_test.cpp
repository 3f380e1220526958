// The set-up refuses a leave-one-out criterion of CHOOSE= for a likelihood model whose target has
// more than two levels.
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "host/program.h"
#include "host/qjdb.h"
#include "qjr/control/qjrtest_proc.h"

namespace {

// Each case runs as a whole program and is judged by its status and its log. The refusal under
// test is raised in logidta, which can count the target's levels only once the design has been
// built from the catalog, so the catalogs come from runs of the data base procedure.
TEST(QjrChoose, LeaveOneOutCriteriaNeedATwoLevelTarget) {
  QjrInstalled proc;
  // Put in front of the step of each case, so that both libraries and both catalogs are there
  // whichever case runs.
  const std::string head = "libname ex '" + std::string(VEK_SOURCE_DIR) + "/examples/data';\nlibname td '" +
                           std::string(VEK_SOURCE_DIR) + "/tests/data';\n"
                           "proc qjdb data=td.qjr_diab3 catalog=work.d3cat; class sex prog3; var bmi bp; target prog3; run;\n"
                           "proc qjdb data=ex.credit catalog=work.credcat; class bad; var age; target bad; run;\n";
  struct Case {
    const char *step;
    int status;
    // Null where the step must run through: a target of two levels, or a criterion such as SBC
    // that is not leave-one-out.
    const char *message;
  } cases[] = {
      {"proc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat; class prog3; model prog3 = bmi bp / selection=forward choose=xerror; run;",
       3000, "ERROR: CHOOSE=XERROR needs a target of two levels; the cumulative model has more."},
      {"proc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat; class sex prog3; model prog3 = bmi sex / level=nominal selection=stepwise choose=xmisc; run;",
       3000, "ERROR: CHOOSE=XMISC needs a target of two levels; the generalised logit model has more."},
      {"proc qjreg data=ex.credit qjdbcat=work.credcat; class bad; model bad = age / choose=xerror; run;", 0, nullptr},
      {"proc qjreg data=td.qjr_diab3 qjdbcat=work.d3cat; class prog3; model prog3 = bmi bp / choose=sbc; run;", 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.step);
    // Without this a refusal logged by an earlier case could satisfy or spoil the searches below.
    vekhost::clear_captured();
    const vekhost::ProgramResult r = vekhost::run_program(head + c.step, "qjrcvchk_test.vek");
    const std::string log = vekhost::captured_log();
    EXPECT_EQ(r.last_status, c.status) << log;
    // The fragment looked for when no message is expected is common to the cumulative and the
    // generalised logit wording, so its absence rules out both.
    if (c.message != nullptr) EXPECT_NE(log.find(c.message), std::string::npos) << log;
    else EXPECT_EQ(log.find("needs a target of two levels"), std::string::npos) << log;
  }
}

}  // namespace
