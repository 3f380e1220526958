// The reader's fuzz harness replayed on the saved models of the tests: each model reads, saves and
// scores, and so does, or fails with a code, every copy with one row dropped or one field altered.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "kel/store/kelmin_fuzz.h"

namespace {

std::vector<std::string> cells(const std::string &line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  for (std::string cell; std::getline(ss, cell, ',');) out.push_back(cell);
  return out;
}

std::vector<kelminfuzz::Row> seed(const std::string &name) {
  std::ifstream in("kel/store/testdata/" + name);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  return kelminfuzz::parse(s.data(), s.size());
}

TEST(KelMinFuzz, EveryRowDroppedAndEveryFieldAltered) {
  const double M = dsup_missing();
  const double values[] = {M, 0.0, -1.0, 2147483648.0, 1e300};
  for (const char *name : {"iris_depth2.csv", "credit_interval.csv"}) {
    const auto rows = seed(name);
    ASSERT_GT(rows.size(), 50u) << name;
    ASSERT_EQ(kelminfuzz::read_and_save(rows), 0) << name;
    const kelminfuzz::Step whole = kelminfuzz::import_and_score(rows);
    ASSERT_EQ(whole.status, 0) << name << whole.log;
    EXPECT_TRUE(whole.saved) << name;
    EXPECT_EQ(whole.scored, kelminfuzz::kScoredRows) << name;
    if (std::string(name) == "iris_depth2.csv") {
      // The depth-2 iris tree puts the three complete observations into its setosa leaf (50 of
      // 50 setosa), its petal_width < 1.75 leaf (49 of 54 versicolor) and its other leaf (45 of
      // 46 virginica): the posteriors are those counts' shares.
      std::stringstream table(whole.table);
      std::string line;
      std::getline(table, line);
      std::vector<std::string> header = cells(line);
      const auto column = [&](const std::string &n) {
        return static_cast<size_t>(std::find(header.begin(), header.end(), n) - header.begin());
      };
      const size_t setosa = column("P_speciessetosa"), versicolor = column("P_speciesversicolor"),
                   virginica = column("P_speciesvirginica");
      ASSERT_LT(virginica, header.size()) << line;
      const double want[3][3] = {{1, 0, 0}, {0, 49.0 / 54, 5.0 / 54}, {0, 1.0 / 46, 45.0 / 46}};
      for (const auto &w : want) {
        ASSERT_TRUE(std::getline(table, line));
        const std::vector<std::string> c = cells(line);
        ASSERT_LT(virginica, c.size()) << line;
        EXPECT_NEAR(std::stod(c[setosa]), w[0], 1e-12) << line;
        EXPECT_NEAR(std::stod(c[versicolor]), w[1], 1e-12) << line;
        EXPECT_NEAR(std::stod(c[virginica]), w[2], 1e-12) << line;
      }
    }
    int refused = 0, read = 0, scored = 0;
    auto run = [&](const std::vector<kelminfuzz::Row> &v) {
      const int rc = kelminfuzz::read_and_save(v);
      EXPECT_LE(rc, 1000) << name;  // 0, an error, or a stop code: the harness traps on a fault
      (rc == 0 ? read : refused)++;
      // Every eighth model that reads is also imported by a step (a step costs more than a read;
      // the fuzz target steps every one), which saves and scores it or says why not (the harness
      // traps on a step that ends well without its tables or fails in silence).
      if (rc == 0 && read % 8 == 1 && kelminfuzz::import_and_score(v).status == 0) ++scored;
    };
    const bool all = std::string(name) == "iris_depth2.csv";
    for (size_t i = 0; i < rows.size(); ++i) {
      auto v = rows;
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
      run(v);
      // The second model has every row dropped; the first also every field altered, the numbers
      // taking the altered values in turn from row to row.
      if (!all) continue;
      for (double delta : {1.0, -1.0}) {
        v = rows;
        v[i].id += delta;
        run(v);
      }
      v = rows;
      v[i].x = values[i % 5];
      run(v);
      v = rows;
      v[i].y = values[(i + 2) % 5];
      run(v);
      v = rows;
      v[i].label = "ZZZZ            ";
      run(v);
    }
    // Most changes are refused; some (a statistic of a node) still read as a model.
    EXPECT_GT(refused, 0) << name;
    EXPECT_GT(read, 0) << name;
    EXPECT_GT(scored, 0) << name;
  }
}

// A table cut after any row is refused: the rows end inside a group, or the nodes read are fewer
// than the parameters announced.
TEST(KelMinFuzz, EveryCutIsRefused) {
  const auto rows = seed("iris_depth2.csv");
  ASSERT_GT(rows.size(), 50u);
  for (size_t n = 2; n < rows.size(); ++n) {
    std::vector<kelminfuzz::Row> v(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_NE(kelminfuzz::read_and_save(v), 0) << n << " rows";
  }
}

}  // namespace
