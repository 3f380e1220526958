// The out-of-bag assessment of a forest with a frequency variable: every tree's root counts the
// frequencies of the rows left out of its bag (ASSESS PRUNEDATA=OOB), not the rows.  The expected
// counts come from the bag-frequency table of the same run (OUTBAGFREQ=): per tree, the sum of the
// frequencies of the rows whose bag count is 0.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "syl/front/sylfront_testutil.h"

TEST(SylForestOutOfBag, TheRootsCountTheFrequenciesOfTheRowsOutOfTheirBags) {
  // Iris with the frequencies 1, 2, 3 in turn.
  std::istringstream iris(syltest::slurp(std::string(VEK_SOURCE_DIR) + "/examples/data/iris.csv"));
  std::string table, line;
  std::vector<double> frequency;
  for (int i = -1; std::getline(iris, line); ++i) {
    if (i >= 0) frequency.push_back(1 + i % 3);
    table += line + (i < 0 ? ",f\n" : "," + std::to_string(1 + i % 3) + "\n");
  }
  syltest::CsvTable bags, nodes;
  {
    syltest::Step s(" data=kit.irisf maxtrees=3 seed=5 outbagfreq=kit.bags;\n target species / level=nominal;\n"
                    " input sepal_length sepal_width petal_length petal_width / level=interval;\n freq f;\n"
                    " assess prunedata=oob;\n save nodestats=kit.nodes;\nrun;\nquit;\n",
                    "FOREST", "", "", {{"irisf", table}});
    ASSERT_EQ(s.ended.status, 0) << s.log;
    bags = syltest::csv_table(syltest::slurp((s.dir / "bags.csv").string()));
    nodes = syltest::csv_table(syltest::slurp((s.dir / "nodes.csv").string()));
  }
  ASSERT_EQ(bags.rows.size(), frequency.size());
  ASSERT_EQ(bags.names.size(), 3u);
  const size_t text = nodes.column("NODETEXT");
  ASSERT_LT(text, nodes.names.size());
  int roots = 0;
  for (size_t r = 0; r < nodes.rows.size(); ++r) {
    if (!std::isnan(nodes.num(r, "PARENT"))) continue;
    const size_t t = static_cast<size_t>(nodes.num(r, "TREE")) - 1;
    ASSERT_LT(t, 3u);
    double in_bag = 0, out_of_bag = 0, rows_out = 0;
    for (size_t i = 0; i < frequency.size(); ++i) {
      const double bag = bags.num(i, t);
      in_bag += frequency[i] * bag;
      if (bag == 0) out_of_bag += frequency[i], rows_out += 1;
    }
    ASSERT_NE(out_of_bag, rows_out) << "the frequencies must tell the two counts apart";
    // The node text: "N:", the training count and the out-of-bag count.
    std::stringstream words(nodes.rows[r][text]);
    std::string label;
    double train = 0, valid = 0;
    words >> label >> train >> valid;
    EXPECT_EQ(nodes.num(r, "N"), in_bag) << "tree " << t + 1;
    EXPECT_EQ(train, in_bag) << "tree " << t + 1;
    EXPECT_EQ(valid, out_of_bag) << "tree " << t + 1;
    ++roots;
  }
  EXPECT_EQ(roots, 3);
}
