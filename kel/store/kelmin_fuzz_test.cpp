// The reader's fuzz harness replayed on the saved models of the tests: each model reads and saves,
// and so does, or fails with a code, every copy with one row dropped or one field altered.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "kel/store/kelmin_fuzz.h"

namespace {

std::vector<kelminfuzz::Row> seed(const std::string &name) {
  std::ifstream in("kel/store/testdata/" + name);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  return kelminfuzz::parse(s.data(), s.size());
}

TEST(KelMinFuzz, EveryRowDroppedAndEveryFieldAltered) {
  const double M = dsup_missing();
  for (const char *name : {"iris_depth2.csv", "credit_interval.csv"}) {
    const auto rows = seed(name);
    ASSERT_GT(rows.size(), 50u) << name;
    ASSERT_EQ(kelminfuzz::read_and_save(rows), 0) << name;
    int refused = 0, read = 0;
    auto run = [&](const std::vector<kelminfuzz::Row> &v) {
      const int rc = kelminfuzz::read_and_save(v);
      EXPECT_LE(rc, 1000) << name;  // 0, an error, or a stop code: the harness traps on a fault
      (rc == 0 ? read : refused)++;
    };
    for (size_t i = 0; i < rows.size(); ++i) {
      auto v = rows;
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
      run(v);
      for (double delta : {1.0, -1.0}) {
        v = rows;
        v[i].id += delta;
        run(v);
      }
      for (double value : {M, 0.0, -1.0, 2147483648.0, 1e300}) {
        v = rows;
        v[i].x = value;
        run(v);
        v = rows;
        v[i].y = value;
        run(v);
      }
      v = rows;
      v[i].label = "ZZZZ            ";
      run(v);
    }
    // Most changes are refused; some (a statistic of a node) still read as a model.
    EXPECT_GT(refused, 0) << name;
    EXPECT_GT(read, 0) << name;
  }
}

// A table cut after any row is refused: the rows end inside a group, or the nodes read are fewer
// than the parameters announced.
TEST(KelMinFuzz, EveryCutIsRefused) {
  const auto rows = seed("iris_depth2.csv");
  for (size_t n = 2; n < rows.size(); ++n) {
    std::vector<kelminfuzz::Row> v(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_NE(kelminfuzz::read_and_save(v), 0) << n << " rows";
  }
}

}  // namespace
