// Whole regression steps with SCORE requests run in the test host: a name server that cannot be
// loaded, and a scored data set whose rows cannot all be written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/hs_data.h"
#include "host/host.h"
#include "host/program.h"
#include "host/qjdb.h"
#include "qjr/control/qjrctx.h"

namespace {
struct Installed {
  std::string folder;
  Installed() {
    vekhost::register_procedure("vekqjreg", &vekqjreg);
    install_qjdb();
    char name[] = "/tmp/qjrscore_run_XXXXXX";
    folder = mkdtemp(name) != nullptr ? name : "/tmp";
  }
  ~Installed() {
    vekhost::register_procedure("vekqjreg", nullptr);
    vekhost::register_procedure("vekqjdb", nullptr);
    std::filesystem::remove_all(folder);
  }
};

std::string run(const Installed &in, const std::string &body) {
  vekhost::clear_captured();
  const std::string program = "libname ex '" + std::string(VEK_SOURCE_DIR) + "/examples/data';\nlibname o '" +
                              in.folder + "';\nproc qjdb data=ex.credit catalog=work.cc; class bad; var age debt; "
                              "target bad; run;\n" + body;
  vekhost::run_program(program, "qjrscore_run_test.vek");
  return vekhost::captured_log();
}

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const char *kStep = "proc qjreg data=ex.credit qjdbcat=work.cc noprint; class bad; model bad = age debt;\n"
                    "  score out=o.scored outfit=o.fit; run;\n";
}  // namespace

TEST(QjrScoreRun, ANameServerThatCannotLoadFailsTheSetUp) {
  Installed in;
  const std::string keep = vekhost::module_dir();
  // The folder holds the optimiser's image only: the name server's is missing.
  std::filesystem::copy_file(keep + "/libveknlobr.so", in.folder + "/libveknlobr.so");
  vekhost::set_module_dir(in.folder);
  const std::string log = run(in, kStep);
  vekhost::set_module_dir(keep);
  EXPECT_EQ(count(log, "Could not load veknmsrv bridge."), 2u) << log;
  EXPECT_NE(log.find("QJREG step ended with status 1012"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(in.folder + "/scored.csv"));
  EXPECT_FALSE(std::filesystem::exists(in.folder + "/fit.csv"));
}

TEST(QjrScoreRun, ARowThatCannotBeWrittenDropsTheScoredDataSet) {
  Installed in;
  vekhost::fail_write_at("O.SCORED", 3);
  const std::string log = run(in, kStep);
  vekhost::fail_write_at("O.SCORED", 0);
  EXPECT_NE(log.find("ERROR: The scoring pass could not write a scored row; the scored data set is not kept."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("QJREG step ended with status 1008"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(in.folder + "/scored.csv"));
  // Without the fault the same step keeps both data sets and ends with 0.
  const std::string good = run(in, kStep);
  EXPECT_NE(good.find("QJREG step ended with status 0"), std::string::npos) << good;
  EXPECT_TRUE(std::filesystem::exists(in.folder + "/scored.csv"));
  EXPECT_TRUE(std::filesystem::exists(in.folder + "/fit.csv"));
}

TEST(QjrScoreRun, PassesWithNothingToDoReturnAtOnce) {
  auto *ctx = new QjrContext();
  QjrScoreModel model{};
  // No request, no statistics asked, or a separate request word that names no data.
  for (int word : {0, 3}) {
    int w = word;
    EXPECT_EQ(qjrost(ctx, nullptr, &w, &model, 0), 1);
    EXPECT_EQ(qjrlst(ctx, nullptr, &w, &model, 0), 1);
    EXPECT_EQ(qjrosd(ctx, nullptr, &w, &model, 0), 1);
    EXPECT_EQ(qjrlsd(ctx, nullptr, &w, &model, 0), 1);
    EXPECT_EQ(w, word);
  }
  // Without SCORE requests the dispatch makes no pass.
  int tw = 1, sw = 2;
  EXPECT_EQ(qjrscor(ctx, &tw, &sw, &model, 0), 0);
  EXPECT_EQ(tw, 1);
  EXPECT_EQ(sw, 2);
  delete ctx;
}

TEST(QjrScoreRun, APmmlDocumentThatCannotBeWrittenFailsTheStep) {
  Installed in;
  const std::string step = "proc qjreg data=ex.credit qjdbcat=work.cc noprint; class bad; model bad = age debt;\n"
                           "  code file='" + in.folder + "/model.xml' pmml; run;\n";
  vekhost::vtx_fail(3);
  const std::string log = run(in, step);
  vekhost::vtx_fail(0);
  EXPECT_NE(log.find("QJREG step ended with status 1012"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(in.folder + "/model.xml"));
  // Written whole, the document is kept and the step ends with 0.
  const std::string good = run(in, step);
  EXPECT_NE(good.find("QJREG step ended with status 0"), std::string::npos) << good;
  EXPECT_TRUE(std::filesystem::exists(in.folder + "/model.xml"));
}
