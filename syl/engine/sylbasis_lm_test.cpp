// BASIS of forests, bagging and option trees beside R's lm: the basis table BASIS OUT= writes (a
// tree's prediction, or an option tree's leaf group; basis 0 the constant 1) is the one stored in
// syl/engine/testdata, on which tools/refdata/make_basis_ref.R fitted lm (target on the bases); its
// coefficients read back with INCOEFF= make SCORE give lm's fitted values, a two-class posterior
// clamped to [0, 1] and the other class the rest.  A basis past the model's is refused (-166).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "syl/front/sylfront_testutil.h"

namespace {

using syltest::slurp;
using Table = syltest::CsvTable;
constexpr auto table_of = syltest::csv_table;

// The first 120 rows of an example table.
std::string first_rows(const std::string &name) {
  std::istringstream in(slurp(std::string(VEK_SOURCE_DIR) + "/examples/data/" + name + ".csv"));
  std::string out, line;
  for (int i = 0; i <= 120 && std::getline(in, line); ++i) out += line + "\n";
  return out;
}

struct Case {
  const char *name, *proc, *options;
  bool binary;
};

const char *kBinary =
    " target diagnosis / level=binary;\n input mean_radius mean_texture mean_area mean_smoothness / level=interval;\n";
const char *kInterval = " target progression / level=interval;\n input age bmi bp s5 / level=interval;\n";
const char *kOptionBinary = " target diagnosis / level=binary;\n input mean_radius mean_texture mean_area / level=interval;\n";
const char *kOptionInterval = " target progression / level=interval;\n input age bmi bp / level=interval;\n";

}  // namespace

TEST(SylBasisLm, CoefficientsOfLmReadBackScoreItsFittedValues) {
  const Case cases[] = {
      {"forest_binary", "FOREST", " maxtrees=4 maxdepth=3 seed=3;\n", true},
      {"forest_interval", "FOREST", " maxtrees=4 maxdepth=3 seed=3;\n", false},
      {"bagging_binary", "SYLVA", " proc=bagging maxtrees=4 maxdepth=3 seed=3;\n", true},
      {"bagging_interval", "SYLVA", " proc=bagging maxtrees=4 maxdepth=3 seed=3;\n", false},
      {"option_binary", "SYLVA", " proc=option maxdepth=2 leafsize=10;\n", true},
      {"option_interval", "SYLVA", " proc=option maxdepth=2 leafsize=10;\n", false},
  };
  const std::string cancer = first_rows("cancer"), diabetes = first_rows("diabetes");
  const std::string dir = std::string(VEK_SOURCE_DIR) + "/syl/engine/testdata/basis_";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const bool option = std::string(c.name).rfind("option", 0) == 0;
    const std::string model = c.binary ? (option ? kOptionBinary : kBinary) : (option ? kOptionInterval : kInterval);
    // The bases lm was fitted on; the last basis is the last tree (or leaf group), a basis past it is
    // refused.
    const Table stored = table_of(slurp(dir + c.name + ".csv"));
    const std::string last = std::to_string(stored.names.size() - 2), past = std::to_string(stored.names.size() - 1);
    const std::string program = std::string(" data=kit.t") + c.options + model +
                                " basis out=kit.bases;\n basis incoeff=kit.coef;\n score data=kit.t out=kit.scored;\n"
                                "run;\n basis incoeff=kit.past;\nrun;\nquit;\n";
    Table bases, scored;
    {
      syltest::Step s(program, c.proc, "", "",
                      {{"t", c.binary ? cancer : diabetes}, {"coef", slurp(dir + c.name + "_coef.csv")},
                       {"past", "BASIS,COEFFICIENT\n0,1\n" + past + ",1\n"}});
      EXPECT_TRUE(s.logged("BASIS=" + past + " of INCOEFF= outside 0 to " + last)) << s.log;
      bases = table_of(slurp((s.dir / "bases.csv").string()));
      scored = table_of(slurp((s.dir / "scored.csv").string()));
    }
    ASSERT_EQ(bases.names, stored.names);
    ASSERT_EQ(bases.rows.size(), 120u);
    ASSERT_EQ(stored.rows.size(), 120u);
    for (size_t i = 0; i < bases.rows.size(); ++i)
      for (size_t j = 0; j < bases.names.size(); ++j)
        ASSERT_NEAR(bases.num(i, j), stored.num(i, j), 1e-12) << bases.names[j] << " row " << i;
    // SCORE with lm's coefficients: its fitted values.  A two-class target's event is the level of
    // the rows whose target column in the bases is 1.
    const Table lm = table_of(slurp(dir + c.name + "_fit.csv"));
    ASSERT_EQ(scored.rows.size(), lm.rows.size());
    const std::string target = bases.names[0];
    size_t p = scored.column("P_" + target), q = p;
    if (c.binary) {
      size_t e = 0;
      while (e < bases.rows.size() && bases.num(e, 0) != 1) ++e;
      ASSERT_LT(e, bases.rows.size());
      const std::string event = scored.rows[e][scored.column(target)];
      p = scored.column("P_" + target + event);
      q = scored.column("P_" + target + (event == "0" ? "1" : "0"));
      ASSERT_LT(q, scored.names.size());
      for (size_t i = 0; i < bases.rows.size(); ++i)
        ASSERT_EQ(bases.num(i, 0), scored.rows[i][scored.column(target)] == event ? 1 : 0) << "row " << i;
    }
    ASSERT_LT(p, scored.names.size());
    int clamped = 0;
    for (size_t i = 0; i < lm.rows.size(); ++i) {
      const double f = lm.num(i, "FITTED");
      if (!c.binary) {
        EXPECT_NEAR(scored.num(i, p), f, 1e-10) << "row " << i;
        continue;
      }
      const double want = std::clamp(f, 0.0, 1.0);
      clamped += want != f;
      EXPECT_NEAR(scored.num(i, p), want, 1e-10) << "row " << i;
      EXPECT_NEAR(scored.num(i, q), 1 - want, 1e-10) << "row " << i;
    }
    if (c.binary) {
      EXPECT_GT(clamped, 0);
    }
  }
}
