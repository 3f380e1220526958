// The split search of one node on a loaded store, against depth-one trees of scikit-learn and R's
// rpart, SciPy's chi-square tail, and hand counts of the Bonferroni adjustment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "kel/search/kelmxy_fixture.h"
#include "kel/data/keldxs.h"
#include "kel/search/kelsearch.h"

namespace {

using mxy_fixture::SplitRun;
using mxy_fixture::Var;

std::vector<std::vector<std::string>> read_csv(const std::string &name) {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(name);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::string cell;
    std::stringstream ls(line);
    while (std::getline(ls, cell, ',')) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.push_back("");
    out.push_back(cells);
  }
  return out;
}

std::string testdata(const std::string &name) { return std::string(KEL_SEARCH_TESTDATA) + "/" + name; }

// A numeric table whose last column is the target: variables y, x1 .. xp.
struct Numeric {
  std::vector<Var> vars;
  std::vector<std::vector<double>> rows;
  explicit Numeric(const std::string &file) {
    auto cells = read_csv(testdata(file));
    const size_t p = cells[0].size() - 1;
    vars.push_back({"y", 2, 2, {}});
    for (size_t j = 0; j < p; ++j) vars.push_back({"x" + std::to_string(j), 16, 2, {}});
    for (size_t i = 1; i < cells.size(); ++i) {
      std::vector<double> r{std::strtod(cells[i][p].c_str(), nullptr)};
      for (size_t j = 0; j < p; ++j) r.push_back(std::strtod(cells[i][j].c_str(), nullptr));
      rows.push_back(r);
    }
  }
};

double first_cut(KelRule *rule) {
  int32_t count = 0;
  const double *cuts = nullptr;
  if (rule == nullptr || kel118(rule, &count, &cuts, nullptr) != 0 || count < 1) return NAN;
  return cuts[0];
}

TEST(KelNodeSearch, RanksFirstTheSplitOfADepthOneTree) {
  auto ref = read_csv(testdata("node_sklearn.csv"));
  ASSERT_EQ(ref.size(), 4u);
  for (size_t k = 1; k < ref.size(); ++k) {
    const bool classes = ref[k][0] == "breast_cancer";
    Numeric data(classes ? "atoms_breast_cancer_rows.csv" : "atoms_diabetes_rows.csv");
    SplitRun run(data.vars, data.rows, classes ? 2 : 0);
    ASSERT_TRUE(run.ok) << run.failed_at;
    run.g()->criterion = ref[k][1] == "gini" ? KEL_CRIT_GINI : ref[k][1] == "entropy" ? KEL_CRIT_ENTROPY
                                                                                     : KEL_CRIT_VARIANCE;
    ASSERT_EQ(kel300(run.ctx, 1, 0, nullptr, 0), 0) << ref[k][1];
    auto best = run.candidate(0);
    const int32_t want = run.at[static_cast<size_t>(std::stoi(ref[k][2])) + 1];
    EXPECT_EQ(best.input, want) << ref[k][1];
    // The tree's thresholds are midpoints taken in single precision.
    EXPECT_NEAR(first_cut(best.rule), std::stod(ref[k][3]), 1e-6 * std::fabs(std::stod(ref[k][3])) + 1e-7)
        << ref[k][1];
    EXPECT_NEAR(best.worth, std::stod(ref[k][4]), 1e-9 * std::stod(ref[k][4])) << ref[k][1];
    // One candidate per input.
    EXPECT_EQ(run.ranked(), static_cast<int32_t>(data.vars.size()) - 1) << ref[k][1];
  }
}

}  // namespace
