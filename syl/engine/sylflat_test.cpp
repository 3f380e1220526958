// Multi-tree models scored through the trees' plain descent tables against every row descending
// by kel878 (debug switch kelrowwise): boosting's iteration table with validation rows and its
// SCORE, a forest's SCORE of its own training rows (every tree, then out of bag) and of other
// rows (eight trees' table walks taken together), with three-way splits, surrogates, missing values spread over the branches and a level
// the training rows never had.  Both must give the same files, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kel/boost/kelgbm.h"
#include "syl/front/sylfront_testutil.h"

namespace {

// x1 misses a value in every 13th row and c in every 17th; x3 follows x1 (a surrogate for it).
// With `unseen`, every 7th row has the level Z.
std::string table(int rows, bool unseen) {
  std::ostringstream out;
  out << "x1,x2,x3,c,y\n";
  for (int i = 0; i < rows; ++i) {
    const int a = (i * 37) % 1000, b = (i * 7919) % 997, k = (i * 11) % 5;
    const unsigned h = static_cast<unsigned>(i) * 2654435761u;
    const int y = (a + 3 * b + 400 * (k == 2) + static_cast<int>(h >> 22)) % 2000 > 1100 ? 1 : 0;
    if (i % 13 == 5) out << ",";
    else out << a / 10.0 << ",";
    out << b << "," << a / 10.0 + (h >> 26) << ",";
    if (unseen && i % 7 == 2) out << 'Z';
    else if (i % 17 != 3) out << static_cast<char>('A' + k);
    out << "," << y << "\n";
  }
  return out.str();
}

// A training pool that holds a pass's node samples (the planner of the tests stands in for the
// real one).
struct Options {
  std::string switches = vekhost::get_option("DEBUGSWITCHES");
  syltest::Planner planner = syltest::planner();
  int64_t block_rows = kel_gbm_seq_block_rows;
  Options() {
    // The iteration table's pass in many blocks: each read while the one before is walked.
    kel_gbm_seq_block_rows = 128;
    syltest::planner().minimum = 8e6;
    syltest::planner().sufficient = 16e6;
    syltest::planner().task = 4e6;
  }
  ~Options() {
    kel_gbm_seq_block_rows = block_rows;
    vekhost::set_option("DEBUGSWITCHES", switches);
    syltest::planner() = planner;
  }
};

}  // namespace

TEST(SylFlatDescent, MultiTreeScoresAsEveryRowByTheGeneralDescent) {
  Options options;
  const std::string rows = table(3000, false), few = table(600, true);
  const std::string target = " target y / level=binary;\n";
  const std::string inputs = " input x1 x2 x3 / level=interval;\n input c / level=nominal;\n";
  const std::string spread = " input x1 x2 x3 / level=interval missing=distribute;\n input c / level=nominal;\n";
  const std::vector<syltest::SwitchedStep> models = {
      {"TREEBOOST",
       " data=kit.rows iterations=3 maxdepth=3 leafsize=5 splitsize=10 maxbranch=3 shrinkage=0.2"
       " trainproportion=0.6 maxsurrogates=2;\n" + target + inputs +
           " save fit=kit.fit nodestats=kit.ns;\n score data=kit.few out=kit.scored;\nrun;\nquit;\n",
       {"fit.csv", "ns.csv", "scored.csv"}},
      {"TREEBOOST",
       " data=kit.rows iterations=3 maxdepth=3 leafsize=5 splitsize=10 maxbranch=2 shrinkage=0.2"
       " trainproportion=0.6;\n" + target + spread +
           " save fit=kit.fit nodestats=kit.ns;\n score data=kit.few out=kit.scored;\nrun;\nquit;\n",
       {"fit.csv", "ns.csv", "scored.csv"}},
      {"FOREST",
       " data=kit.rows maxtrees=3 maxdepth=4 ninputs=2 leafsize=5 maxbranch=3 criterion=gini seed=3;\n" + target +
           spread + " score data=kit.rows out=kit.oob;\n score data=kit.few out=kit.scored;\nrun;\nquit;\n",
       {"oob.csv", "scored.csv"}},
      // Eight trees' walks down together, then three; two-way splits by cuts and code tables.
      {"FOREST",
       " data=kit.rows maxtrees=11 maxdepth=5 ninputs=2 leafsize=5 criterion=gini seed=4;\n" + target + spread +
           " score data=kit.few out=kit.scored;\nrun;\nquit;\n",
       {"scored.csv"}},
  };
  syltest::expect_files_as_the_general_way(models, "kelrowwise", {{"rows", rows}, {"few", few}});
}
