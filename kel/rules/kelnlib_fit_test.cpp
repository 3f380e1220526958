// Trees fitted elsewhere, rebuilt node by node from their cut points: every row of the fitting table
// must reach the leaf the fitted tree sends it to.  The fixtures come from
// tools/refdata/make_rules_tree_ref.py (a classification tree fitted by python3-sklearn).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kel/rules/kelnlib_testutil.h"

namespace {

using nlibtest::Grown;

std::vector<std::vector<double>> read_csv(const std::string &name) {
  std::ifstream in(std::string(KEL_RULES_TESTDATA) + "/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::vector<std::vector<double>> out;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<double> row;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, ',')) row.push_back(std::strtod(cell.c_str(), nullptr));
    out.push_back(row);
  }
  return out;
}

struct FittedNode {
  int32_t feature;
  double threshold;
  int32_t left, right;
};

}  // namespace

TEST(KelNlibFitted, RowsReachTheLeavesOfTheFittedTree) {
  for (const char *stem : {"iris_tree", "cancer_tree"}) {
    SCOPED_TRACE(stem);
    std::map<int32_t, FittedNode> fitted;
    for (const auto &r : read_csv(std::string(stem) + "_nodes.csv"))
      fitted[static_cast<int32_t>(r.at(0))] = {static_cast<int32_t>(r.at(1)), r.at(2), static_cast<int32_t>(r.at(3)),
                                               static_cast<int32_t>(r.at(4))};
    const auto rows = read_csv(std::string(stem) + "_rows.csv");
    ASSERT_FALSE(rows.empty());
    ASSERT_FALSE(fitted.empty());
    const size_t inputs = rows[0].size() - 1;

    Grown g;
    std::vector<int32_t> var(inputs);
    for (size_t j = 0; j < inputs; ++j) var[j] = g.variable("x" + std::to_string(j), 2, 0);

    // Grow the same shape: the fitted root is our root 1; a split sends values <= the cut to its
    // first child.
    std::map<int32_t, int32_t> ours{{0, 1}};  // fitted id -> our id
    int32_t leaves = 0;
    std::vector<int32_t> todo{0};
    while (!todo.empty()) {
      const int32_t f = todo.back();
      todo.pop_back();
      const FittedNode &n = fitted.at(f);
      if (n.feature < 0) {
        ++leaves;
        continue;
      }
      const int32_t id = ours.at(f);
      g.cuts(id, var.at(static_cast<size_t>(n.feature)), {n.threshold}, "<=");
      ASSERT_EQ(kel529(g.ctx, id, 0), 0) << f;
      ASSERT_EQ(g.ngen(id)->child_count, 2);
      ours[n.left] = g.ngen(id)->first_child_id;
      ours[n.right] = g.ngen(id)->first_child_id + 1;
      todo.push_back(n.left);
      todo.push_back(n.right);
    }
    EXPECT_EQ(g.overview()->node_count, static_cast<int32_t>(fitted.size()));
    EXPECT_EQ(g.overview()->leaf_count, leaves);

    std::vector<double> values(static_cast<size_t>(*std::max_element(var.begin(), var.end())), 0.0);
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto &row = rows[i];
      std::fill(values.begin(), values.end(), 0.0);
      for (size_t j = 0; j < inputs; ++j) values.at(static_cast<size_t>(var[j] - 1)) = row[j];
      int32_t id = 1;
      for (int depth = 0; depth < 64; ++depth) {
        KelNode *n = g.node(id);
        ASSERT_NE(n, nullptr);
        int32_t children = -1, branch = -1;
        const int rc = kel157(n, g.ctx, values.data(), 0, 0, nullptr, &children, &branch);
        if (rc == 1 && children == 0) break;
        ASSERT_EQ(rc, 0) << "row " << i << " node " << id;
        ASSERT_EQ(children, 2);
        // The primary rule on its own places the value in the same branch.
        void *rule = nullptr;
        ASSERT_EQ(kel155(n, KEL_SUB_RULES, 0, &rule), 0);
        const auto *r = static_cast<KelRule *>(rule);
        int32_t b = -1;
        ASSERT_EQ(kel099(r, values.at(static_cast<size_t>(r->input - 1)), &b), 0);
        EXPECT_EQ(b, branch) << "row " << i << " node " << id;
        id = g.ngen(id)->first_child_id + branch - 1;
      }
      EXPECT_EQ(id, ours.at(static_cast<int32_t>(row.back()))) << "row " << i;
    }
  }
}
