// BASIS of an option tree: a basis is a leaf group of the tree (basis 0 the constant 1), its value
// for a row the group's share of the row's prediction, so that the prediction is the sum of the
// bases.  Coefficients read back with INCOEFF= weight the groups and replace the intercept: SCORE
// then gives intercept + sum of coefficient x basis, a two-class posterior clamped to [0, 1]; a
// basis past the groups is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "syl/front/sylfront_testutil.h"

namespace {

using syltest::slurp;
using Table = syltest::CsvTable;
constexpr auto table_of = syltest::csv_table;

const char *kOptionTree =
    " data=kit.cancer proc=option maxdepth=3;\n target diagnosis / level=binary;\n"
    " input mean_radius mean_texture mean_area / level=interval;\n";

}  // namespace

TEST(SylOptionBasis, CoefficientsReadInWeightTheLeafGroups) {
  const std::string cancer = slurp(std::string(VEK_SOURCE_DIR) + "/examples/data/cancer.csv");
  Table bases, plain;
  {
    syltest::Step s(std::string(kOptionTree) + " basis out=kit.bases;\n score out=kit.scored;\nrun;\nquit;\n", "SYLVA",
                    "", "", {{"cancer", cancer}});
    ASSERT_EQ(s.ended.status, 0) << s.log;
    bases = table_of(slurp((s.dir / "bases.csv").string()));
    plain = table_of(slurp((s.dir / "scored.csv").string()));
  }
  ASSERT_EQ(bases.rows.size(), 569u);
  ASSERT_EQ(plain.rows.size(), 569u);
  ASSERT_GE(bases.names.size(), 3u);
  ASSERT_EQ(bases.names[0], "diagnosis");
  ASSERT_EQ(bases.names[1], "_BASIS0");
  const size_t groups = bases.names.size() - 2;
  // The event's posterior is the first P_ column; the target column of the bases marks the event.
  const size_t event = static_cast<size_t>(
      std::find_if(plain.names.begin(), plain.names.end(), [](const std::string &n) { return n.rfind("P_", 0) == 0; }) -
      plain.names.begin());
  ASSERT_LT(event, plain.names.size());
  const size_t target = plain.column("diagnosis"), first_p = event;
  ASSERT_LT(target, plain.names.size());
  for (size_t i = 0; i < bases.rows.size(); ++i) {
    const auto b = [&](size_t j) { return bases.num(i, j); };
    EXPECT_EQ(b(1), 1.0) << "basis 0 is the constant, row " << i;
    double sum = 0;
    for (size_t g = 0; g < groups; ++g) sum += b(2 + g);
    EXPECT_NEAR(sum, plain.num(i, first_p), 1e-12) << "the groups add up to the prediction, row " << i;
    const bool is_event = plain.names[first_p] == "P_diagnosis" + std::to_string(static_cast<int>(plain.num(i, target)));
    EXPECT_EQ(b(0), is_event ? 1.0 : 0.0) << "row " << i;
  }

  // Two coefficient tables: one whose scores stay inside [0, 1], one that passes both ends.
  struct Coefficients {
    double intercept, first, step;
  } const sets[] = {{0.05, 0.5, 0.1}, {-0.3, 1.6, 0.0}};
  std::vector<std::string> tables;
  for (const Coefficients &c : sets) {
    std::ostringstream t;
    t.precision(17);
    t << "BASIS,COEFFICIENT\n0," << c.intercept << "\n";
    for (size_t g = 1; g <= groups; ++g) t << g << "," << c.first + c.step * static_cast<double>(g - 1) << "\n";
    tables.push_back(t.str());
  }
  const std::string above = "BASIS,COEFFICIENT\n0,1\n" + std::to_string(groups + 1) + ",1\n";
  std::vector<Table> scored;
  std::string log;
  {
    syltest::Step s(std::string(kOptionTree) +
                        " basis incoeff=kit.a;\n score out=kit.sa;\nrun;\n basis incoeff=kit.b;\n score out=kit.sb;\nrun;\n"
                        " basis incoeff=kit.above;\nrun;\nquit;\n",
                    "SYLVA", "", "", {{"cancer", cancer}, {"a", tables[0]}, {"b", tables[1]}, {"above", above}});
    scored.push_back(table_of(slurp((s.dir / "sa.csv").string())));
    scored.push_back(table_of(slurp((s.dir / "sb.csv").string())));
    log = s.log;
  }
  EXPECT_NE(log.find("BASIS=" + std::to_string(groups + 1) + " of INCOEFF= outside 0 to " + std::to_string(groups)),
            std::string::npos)
      << log;
  int below = 0, over = 0;
  for (size_t k = 0; k < 2; ++k) {
    const Coefficients &c = sets[k];
    ASSERT_EQ(scored[k].rows.size(), bases.rows.size());
    for (size_t i = 0; i < bases.rows.size(); ++i) {
      double f = c.intercept;
      for (size_t g = 0; g < groups; ++g) f += (c.first + c.step * static_cast<double>(g)) * bases.num(i, 2 + g);
      if (k == 1) below += f < 0, over += f > 1;
      EXPECT_NEAR(scored[k].num(i, first_p), std::clamp(f, 0.0, 1.0), 1e-12) << "table " << k << " row " << i;
    }
  }
  EXPECT_GT(below, 0);
  EXPECT_GT(over, 0);
}
