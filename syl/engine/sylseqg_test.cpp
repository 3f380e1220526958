// The global assessment of the subtree sequence: a traversal stack too small for the tree is given
// room, and the walk gives what it gives with room to spare.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "kel/tree/keltgen.h"
#include "syl/engine/sylengine_testutil.h"

namespace {
namespace fs = std::filesystem;

std::string iteration_lines(const std::string &log) {
  std::string out;
  for (size_t at = log.find("end iteration"); at != std::string::npos; at = log.find("end iteration", at + 1))
    out += log.substr(at, log.find('\n', at) - at) + "\n";
  return out;
}

TEST(SylSeqGlobal, AStackTooSmallForTheTreeGrows) {
  // A tree with FREQ and PRIORS (its nodes keep the loss and weight sums) with its training rows.
  const fs::path dir = fs::temp_directory_path() / ("sylfront_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string src = VEK_SOURCE_DIR;
  for (const char *f : {"irisfp.csv", "irisfp.schema", "irisf.csv"})
    fs::copy_file(src + "/syl/engine/testdata/" + f, dir / f, fs::copy_options::overwrite_existing);
  auto step = std::make_unique<syltest::Step>(" inmodel=kit.irisfp data=kit.irisf;\n seqglobal maxiter=1;\nquit;\n");
  const std::string roomy = iteration_lines(step->log);
  ASSERT_EQ(roomy.rfind("end iteration   0, ase=", 0), 0u) << step->log;
  KelContext *ctx = step->ctx();
  vekhost::run_in_frame([&] {
    // Room for one node: every split pushes past it.
    ctx->tgen->maximum_depth = 0;
    ctx->tgen->maximum_branches = 0;
    vekhost::clear_captured();
    ASSERT_EQ(syl610(ctx), 0) << vekhost::captured_log();
    EXPECT_EQ(iteration_lines(vekhost::captured_log()), roomy);
  });
}

}  // namespace
