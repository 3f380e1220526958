// Option trees trained by the procedure: each option of a node is grown on all the rows that reach
// the node, and a row's prediction is the mean over the options of what each option's subtree
// predicts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "syl/front/sylfront_testutil.h"

namespace {

using syltest::slurp;
using Table = syltest::CsvTable;
constexpr auto table_of = syltest::csv_table;

}  // namespace

// Two inputs of two values each, one level deep: the root's options split on x1 and on x2, every
// child holds all the rows of its side, and a row's prediction is the mean of the target over the
// rows of its x1 side and over those of its x2 side, averaged.
TEST(SylOptionTree, PredictionIsTheMeanOverTheOptions) {
  std::ostringstream data;
  data << "x1,x2,y\n";
  std::vector<std::array<double, 3>> rows;
  for (int i = 0; i < 48; ++i) {
    const double x1 = i % 2, x2 = (i / 2) % 2, y = 10 + 20 * x1 + 8 * x2 + (i * 7 % 5);
    rows.push_back({x1, x2, y});
    data << x1 << "," << x2 << "," << y << "\n";
  }
  // The side means, computed from the rows.
  double sum[2][2] = {}, count[2][2] = {};
  for (const auto &r : rows)
    for (int k = 0; k < 2; ++k) {
      sum[k][static_cast<int>(r[k])] += r[2];
      count[k][static_cast<int>(r[k])] += 1;
    }
  syltest::Step s(
      " data=kit.small proc=option maxdepth=1 leafsize=1 splitsize=2;\n target y / level=interval;\n"
      " input x1 x2 / level=interval;\n score data=kit.small out=kit.scored;\n save nodestats=kit.nodes;\nrun;\nquit;\n",
      "SYLVA", "", "", {{"small", data.str()}});
  ASSERT_EQ(s.ended.status, 0) << s.log;
  const Table scored = table_of(slurp((s.dir / "scored.csv").string()));
  const Table nodes = table_of(slurp((s.dir / "nodes.csv").string()));
  ASSERT_EQ(scored.rows.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const int a = static_cast<int>(rows[i][0]), b = static_cast<int>(rows[i][1]);
    const double want = (sum[0][a] / count[0][a] + sum[1][b] / count[1][b]) / 2;
    EXPECT_NEAR(scored.num(i, "P_y"), want, 1e-12) << "row " << i;
  }
  // The root and four children of 24 rows: each option's pair holds every row.
  ASSERT_EQ(nodes.rows.size(), 5u);
  for (size_t i = 0; i < nodes.rows.size(); ++i)
    EXPECT_EQ(nodes.num(i, "N"), nodes.rows[i][nodes.column("PARENT")].empty() ? 48 : 24) << "node " << i;
}

// Option trees on a binary, a nominal and an interval target train to their depth; the children
// of every option of a node together hold all the node's rows (the tables have no missing
// values), so the children of a node hold a whole multiple of its rows, and no node is empty.
TEST(SylOptionTree, EveryOptionsChildrenGetTheRows) {
  struct Case {
    const char *table, *target, *level, *inputs;
    int depth;
  } const cases[] = {
      {"cancer", "diagnosis", "binary", "mean_radius mean_texture mean_area", 3},
      {"iris", "species", "nominal", "sepal_length sepal_width petal_length petal_width", 2},
      {"diabetes", "progression", "interval", "age sex bmi bp s1 s2 s3 s4 s5 s6", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.table);
    const std::string csv = slurp(std::string(VEK_SOURCE_DIR) + "/examples/data/" + c.table + ".csv");
    syltest::Step s(std::string(" data=kit.") + c.table + " proc=option maxdepth=" + std::to_string(c.depth) +
                        ";\n target " + c.target +
                        " / level=" + c.level + ";\n input " + c.inputs +
                        " / level=interval;\n score out=kit.scored;\n save nodestats=kit.nodes;\nrun;\nquit;\n",
                    "SYLVA", "", "", {{c.table, csv}});
    ASSERT_EQ(s.ended.status, 0) << s.log;
    const Table nodes = table_of(slurp((s.dir / "nodes.csv").string()));
    const Table scored = table_of(slurp((s.dir / "scored.csv").string()));
    std::map<std::string, double> n, children;
    std::map<std::string, int> branches;
    int deepest = 0;
    for (size_t i = 0; i < nodes.rows.size(); ++i) {
      const std::string id = nodes.rows[i][nodes.column("NODE")], parent = nodes.rows[i][nodes.column("PARENT")];
      n[id] = nodes.num(i, "N");
      EXPECT_GT(n[id], 0) << "node " << id;
      if (!parent.empty()) children[parent] += n[id];
      branches[id] = static_cast<int>(nodes.num(i, "NBRANCHES"));
      deepest = std::max(deepest, static_cast<int>(nodes.num(i, "DEPTH")));
    }
    EXPECT_EQ(deepest, c.depth);
    int options = 0;
    for (const auto &[id, total] : children) {
      const double k = total / n[id];
      EXPECT_EQ(k, std::round(k)) << "node " << id << ": " << total << " rows in the children of " << n[id];
      EXPECT_GE(k, 1) << "node " << id;
      EXPECT_GE(branches[id], 2 * k) << "node " << id;
      options = std::max(options, static_cast<int>(k));
    }
    EXPECT_GE(options, 2);  // some node holds options
    // Diabetes' root holds more options than the descent's first branch scratch (16 branches).
    if (c.level == std::string("interval")) {
      EXPECT_GT(branches["1"], 16);
    }
    // Every row is scored; the training rows' predictions average to the root's (a mean of means
    // over the options, each of which predicts the training mean on average).
    ASSERT_FALSE(scored.rows.empty());
    const std::string p = c.level == std::string("interval") ? "P_progression" : scored.names[0];
    double mean = 0;
    for (size_t i = 0; i < scored.rows.size(); ++i) mean += scored.num(i, p);
    mean /= static_cast<double>(scored.rows.size());
    size_t root = 0;
    while (root < nodes.rows.size() && !nodes.rows[root][nodes.column("PARENT")].empty()) ++root;
    ASSERT_LT(root, nodes.rows.size());
    EXPECT_NEAR(mean, nodes.num(root, p), 1e-9) << p;
  }
}

// Three classes: the leaf groups' bases of each class row add up to the row's posterior of that
// class (each group gives its share, not its own posterior).
TEST(SylOptionTree, LeafGroupsOfThreeClassesAddUpToThePosteriors) {
  const std::string iris = slurp(std::string(VEK_SOURCE_DIR) + "/examples/data/iris.csv");
  syltest::Step s(
      " data=kit.iris proc=option maxdepth=2;\n target species / level=nominal;\n"
      " input sepal_length sepal_width petal_length petal_width / level=interval;\n"
      " basis out=kit.bases;\n score out=kit.scored;\nrun;\nquit;\n",
      "SYLVA", "", "", {{"iris", iris}});
  ASSERT_EQ(s.ended.status, 0) << s.log;
  const Table bases = table_of(slurp((s.dir / "bases.csv").string()));
  const Table scored = table_of(slurp((s.dir / "scored.csv").string()));
  const char *posterior[] = {"P_speciessetosa", "P_speciesversicolor", "P_speciesvirginica"};
  ASSERT_EQ(scored.rows.size(), 150u);
  ASSERT_EQ(bases.rows.size(), 3 * scored.rows.size());
  const size_t first = bases.column("_BASIS1");
  ASSERT_LT(first, bases.names.size());
  int spread = 0;  // rows whose posterior comes from more than one group
  for (size_t i = 0; i < bases.rows.size(); ++i) {
    const size_t row = i / 3, k = static_cast<size_t>(bases.num(i, "K"));
    ASSERT_EQ(k, i % 3);
    double sum = 0;
    int groups = 0;
    for (size_t g = first; g < bases.names.size(); ++g) {
      const double v = std::strtod(bases.rows[i][g].c_str(), nullptr);
      sum += v;
      groups += v > 0;
    }
    spread += groups > 1;
    EXPECT_NEAR(sum, scored.num(row, posterior[k]), 1e-12) << "row " << row << " class " << k;
  }
  EXPECT_GT(spread, 0);
}
