// Trees grown in passes held by a digest: a change that makes the node samples, their sort or the
// split and surrogate searches faster must leave every grown tree as it was.  The digest is taken
// over the saved model and the rules file (every node, rule, cut, worth, surrogate and agreement,
// written to the last bit) of trees grown on a generated table: interval inputs at 4 decimals (many
// ties), nominal inputs, 2% missing cells; every row in the node sample, a drawn sample, three-way
// splits with surrogates, an interval target.
//
// When a change is meant to alter a tree, the new digests are printed by the failing test.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "host/host.h"
#include "host/program.h"
#include "host/test_util.h"

namespace {

std::string generated_table(int rows) {
  std::mt19937_64 rng(53);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::ostringstream out;
  out << "y,r,x1,x2,x3,x4,x5,x6,c1,c2\n";
  char buf[32];
  for (int i = 0; i < rows; ++i) {
    double x[6];
    for (double &v : x) v = std::round(normal(rng) * 1e4) / 1e4;
    const int c1 = static_cast<int>(rng() % 7), c2 = static_cast<int>(rng() % 3);
    const double f = 1.1 * (x[0] > 0.4) - 0.9 * (x[1] < -0.2) + 0.7 * x[2] * (x[3] > 0) + 0.5 * std::sin(2 * x[4]) +
                     0.3 * (c1 % 3) - 0.4 * (c2 == 1) - 0.3;
    out << (unit(rng) < 1.0 / (1.0 + std::exp(-f)) ? 1 : 0);
    std::snprintf(buf, sizeof buf, ",%.6f", f + 0.5 * normal(rng));
    out << buf;
    for (double v : x) {
      out << ',';
      if (unit(rng) < 0.02) continue;
      std::snprintf(buf, sizeof buf, "%.4f", v);
      out << buf;
    }
    out << ',';
    if (unit(rng) >= 0.02) out << static_cast<char>('A' + c1);
    out << ',';
    if (unit(rng) >= 0.02) out << (c2 == 0 ? "low" : c2 == 1 ? "mid" : "high");
    out << '\n';
  }
  return out.str();
}

uint64_t fnv(const std::string &text, uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string slurp(const std::filesystem::path &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(SylGrownDigest, GeneratedTableTreesAreUnchanged) {
  const std::string table = generated_table(3000);
  const std::string gini = "criterion=gini maxbranch=2 maxdepth=6 leafsize=5 splitsize=10";
  const struct {
    const char *name;
    std::string options, target;
    uint64_t digest;
  } cases[] = {
      {"every row", gini + " maxsurrogates=0 nodesample=3000", "y / level=binary", 0xb6604b2eafdef956ull},
      {"drawn sample", gini + " maxsurrogates=1 nodesample=800", "y / level=binary", 0x41bf2006ab4903cbull},
      {"three-way entropy, surrogates", "criterion=entropy maxbranch=3 maxdepth=4 maxsurrogates=2 nodesample=1500",
       "y / level=binary", 0x59dadbb74920f391ull},
      {"interval target", "criterion=variance maxbranch=2 maxdepth=5 maxsurrogates=1 nodesample=3000",
       "r / level=interval", 0x60fa9dfc54a71376ull},
  };
  TempDir dir;
  {
    std::ofstream(dir.path / "gen.csv") << table;
  }
  for (const auto &c : cases) {
    const std::string program = "libname g '" + dir.path.string() + "';\nproc sylva data=g.gen " + c.options +
                                ";\n target " + c.target +
                                ";\n input x1 x2 x3 x4 x5 x6 / level=interval;\n input c1 c2 / level=nominal;\n"
                                " performance ram;\n interact;\n train;\n save model=g.tree rules=g.rules;\n"
                                "run;\nquit;\n";
    vekhost::clear_captured();
    const vekhost::ProgramResult r = vekhost::run_program(program, "digest.vek");
    const std::string log = vekhost::captured_log();
    ASSERT_EQ(r.errors, 0) << c.name << "\n" << log;
    ASSERT_NE(log.find("NOTE: TRAIN added"), std::string::npos) << c.name << "\n" << log;
    const std::string model = slurp(dir.path / "tree.csv"), rules = slurp(dir.path / "rules.csv");
    ASSERT_GT(model.size(), 1000u) << c.name;
    ASSERT_GT(rules.size(), 100u) << c.name;
    const uint64_t d = fnv(rules, fnv(model));
    EXPECT_EQ(d, c.digest) << c.name << ": digest 0x" << std::hex << d;
  }
}

// Boosted models and forests held the same way, grown on one thread and on several: the saved
// model (every tree's nodes, rules and values) and the scored rows are those of one thread.
TEST(SylGrownDigest, EnsemblesAreUnchangedOnOneThreadAndMany) {
  const std::string table = generated_table(3000);
  const struct {
    const char *name;
    std::string statement;
    uint64_t digest;
  } cases[] = {
      {"boosting", "treeboost data=g.gen iterations=12 maxdepth=4 shrinkage=0.2 leafsize=5 splitsize=10 seed=7",
       0x3e637f42fea8185dull},
      // Nodes larger than their sample: each node's sampling policy decides on its rows.
      {"boosting, sampled nodes",
       "treeboost data=g.gen iterations=6 maxdepth=4 shrinkage=0.2 leafsize=5 splitsize=10 nodesample=700 seed=7",
       0xe8934668a63eb8c5ull},
      {"boosting, interval target",
       "treeboost data=g.gen iterations=8 maxdepth=3 shrinkage=0.3 leafsize=10 seed=7", 0xa2ee0e4b96289281ull},
      {"forest", "forest data=g.gen maxtrees=12 maxdepth=6 ninputs=3 leafsize=5 criterion=gini seed=5", 0x89a5b4e787c251d6ull},
  };
  TempDir dir;
  {
    std::ofstream(dir.path / "gen.csv") << table;
  }
  const std::string threads_before = vekhost::get_option("THREADS");
  for (const auto &c : cases) {
    const bool interval = std::string(c.name).find("interval") != std::string::npos;
    const std::string program = "libname g '" + dir.path.string() + "';\nproc " + c.statement + ";\n target " +
                                (interval ? "r / level=interval" : "y / level=binary") +
                                ";\n input x1 x2 x3 x4 x5 x6 / level=interval;\n input c1 c2 / level=nominal;\n"
                                " save model=g.model;\n score data=g.gen out=g.scored;\nrun;\nquit;\n";
    uint64_t digests[2] = {0, 0};
    for (int many = 0; many < 2; ++many) {
      vekhost::set_option("THREADS", many ? "YES" : "NO");
      vekhost::clear_captured();
      const vekhost::ProgramResult r = vekhost::run_program(program, "digest.vek");
      const std::string log = vekhost::captured_log();
      ASSERT_EQ(r.errors, 0) << c.name << "\n" << log;
      const std::string model = slurp(dir.path / "model.csv"), scored = slurp(dir.path / "scored.csv");
      ASSERT_GT(model.size(), 5000u) << c.name;
      ASSERT_GT(scored.size(), 3000u * 20) << c.name;
      digests[many] = fnv(scored, fnv(model));
    }
    EXPECT_EQ(digests[0], digests[1]) << c.name << ": one thread and many";
    EXPECT_EQ(digests[0], c.digest) << c.name << ": digest 0x" << std::hex << digests[0];
  }
  vekhost::set_option("THREADS", threads_before);
}
