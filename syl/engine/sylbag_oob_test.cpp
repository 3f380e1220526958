// The out-of-bag assessment of a forest with a frequency variable: every tree's root counts the
// frequencies of the rows left out of its bag (ASSESS PRUNEDATA=OOB), not the rows.  The expected
// counts come from the bag-frequency table of the same run (OUTBAGFREQ=): per tree, the sum of the
// frequencies of the rows whose bag count is 0.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "syl/front/sylfront_testutil.h"

namespace {

std::vector<std::vector<std::string>> csv_rows(const std::string &text) {
  std::vector<std::vector<std::string>> rows;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> r;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, ',');) r.push_back(c);
    rows.push_back(r);
  }
  return rows;
}

size_t column(const std::vector<std::string> &names, const std::string &name) {
  for (size_t j = 0; j < names.size(); ++j)
    if (names[j] == name) return j;
  ADD_FAILURE() << "no column " << name;
  return 0;
}

}  // namespace

TEST(SylForestOutOfBag, TheRootsCountTheFrequenciesOfTheRowsOutOfTheirBags) {
  // Iris with the frequencies 1, 2, 3 in turn.
  const auto iris = csv_rows(syltest::slurp(std::string(VEK_SOURCE_DIR) + "/examples/data/iris.csv"));
  std::string table;
  std::vector<double> frequency;
  for (size_t i = 0; i < iris.size(); ++i) {
    std::string line;
    for (const std::string &c : iris[i]) line += c + ",";
    if (i == 0) {
      table += line + "f\n";
      continue;
    }
    frequency.push_back(static_cast<double>(1 + (i - 1) % 3));
    table += line + std::to_string(1 + (i - 1) % 3) + "\n";
  }
  std::vector<std::vector<std::string>> bags, nodes;
  {
    syltest::Step s(" data=kit.irisf maxtrees=3 seed=5 outbagfreq=kit.bags;\n target species / level=nominal;\n"
                    " input sepal_length sepal_width petal_length petal_width / level=interval;\n freq f;\n"
                    " assess prunedata=oob;\n save nodestats=kit.nodes;\nrun;\nquit;\n",
                    "FOREST", "", "", {{"irisf", table}});
    ASSERT_EQ(s.ended.status, 0) << s.log;
    bags = csv_rows(syltest::slurp((s.dir / "bags.csv").string()));
    nodes = csv_rows(syltest::slurp((s.dir / "nodes.csv").string()));
  }
  ASSERT_EQ(bags.size(), frequency.size() + 1);
  ASSERT_EQ(bags[0].size(), 3u);
  const size_t tree = column(nodes[0], "TREE"), parent = column(nodes[0], "PARENT"),
               text = column(nodes[0], "NODETEXT"), n = column(nodes[0], "N");
  int roots = 0;
  for (size_t r = 1; r < nodes.size(); ++r) {
    if (!nodes[r][parent].empty()) continue;
    const size_t t = static_cast<size_t>(std::stoi(nodes[r][tree])) - 1;
    ASSERT_LT(t, 3u);
    double in_bag = 0, out_of_bag = 0, rows_out = 0;
    for (size_t i = 0; i < frequency.size(); ++i) {
      const double bag = std::stod(bags[i + 1][t]);
      in_bag += frequency[i] * bag;
      if (bag == 0) out_of_bag += frequency[i], rows_out += 1;
    }
    ASSERT_NE(out_of_bag, rows_out) << "the frequencies must tell the two counts apart";
    // The node text: "N:", the training count and the out-of-bag count.
    std::stringstream words(nodes[r][text]);
    std::string label;
    double train = 0, valid = 0;
    words >> label >> train >> valid;
    EXPECT_EQ(std::stod(nodes[r][n]), in_bag) << "tree " << t + 1;
    EXPECT_EQ(train, in_bag) << "tree " << t + 1;
    EXPECT_EQ(valid, out_of_bag) << "tree " << t + 1;
    ++roots;
  }
  EXPECT_EQ(roots, 3);
}
