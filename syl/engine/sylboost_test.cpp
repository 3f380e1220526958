// Boosted models trained by the engine (PROC TREEBOOST) against the boosting module's own trainer
// (kel/boost/kelgbm_drive_testutil.h, which agrees with scikit-learn's gradient boosting on these
// tables): the same iteration table, bit for bit, on the training rows and on validation rows,
// the same chosen iteration, and the same predictions (up to the last bit: the scoring pass and the
// trainer's prediction form a two-class model's posteriors by different routes).  The validation rows are the module's, moved by 1/128 so that no value
// lies on a cut (the trainer sends a value equal to a cut left, a split rule sends it right).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/test_util.h"
#include "kel/boost/kelgbm_drive_testutil.h"
#include "syl/front/sylfront_testutil.h"

namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::vector<std::string>> cells(const std::string &text) {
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

// The module's table with every input moved by `shift`, as CSV text and as the trainer's table.
std::string shifted(const std::string &path, double shift, gbmdrive::Table *t) {
  auto rows = cells(slurp(path));
  std::ostringstream out;
  out.precision(17);
  out << "x1,x2,x3,y\n";
  *t = gbmdrive::Table{};
  t->inputs = 3;
  for (size_t i = 1; i < rows.size(); ++i) {
    for (int j = 0; j < 3; ++j) {
      const double x = std::stod(rows[i][static_cast<size_t>(j)]) + shift;
      t->x.push_back(x);
      out << x << ",";
    }
    const double y = std::stod(rows[i][3]);
    t->y.push_back(y);
    out << y << "\n";
    ++t->rows;
  }
  return out.str();
}

// The iteration table the trainer's model writes.
std::string iteration_table(KelContext *ctx) {
  TempDir dir;
  std::string error;
  EXPECT_TRUE(vekhost::assign_library("GB", dir.path.string(), &error)) << error;
  VekOpenRequest r = open_request("GB", "ITER", true);
  VekDataSet *out = nullptr;
  EXPECT_EQ(xoopen(&out, &r), 0);
  EXPECT_EQ(KelGbmSeqOutput(ctx, out), 0);
  EXPECT_EQ(xoclose(out, 0), 0);
  return dir.read("iter.csv");
}

struct Case {
  const char *name;
  int32_t classes;
  const char *level;
  const char *table = nullptr;  // the module's tables of that name (else `name`'s)
  double huber = -3;            // the Huber parameter (-3: none)
  int64_t leaf = 5;             // LEAFSIZE
};

class SylBoostDriver : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(SylBoostDriver, TreeboostEqualsTheModulesTrainer) {
  const Case c = GetParam();
  const std::string base =
      std::string(VEK_SOURCE_DIR) + "/kel/boost/testdata/boost_" + (c.table != nullptr ? c.table : c.name);
  gbmdrive::Table train, valid;
  const std::string train_csv = shifted(base + "_train.csv", 0, &train);
  const std::string valid_csv = shifted(base + "_valid.csv", 1.0 / 128, &valid);

  const std::string program =
      " data=kit.btrain maxdepth=3 leafsize=" + std::to_string(c.leaf) +
      " splitsize=12 maxbranch=2 iterations=8 shrinkage=0.2" +
      (c.huber > 0 ? " huber=" + std::to_string(c.huber) : std::string()) + ";\n"
      "target y / level=" + std::string(c.level) + ";\n input x1 x2 x3 / level=interval;\n"
      "save fit=kit.fit0;\n score data=kit.bvalid out=kit.scored;\n"
      "assess validata=kit.bvalid;\n save fit=kit.fit1;\nrun;\nquit;\n";
  std::string got_train, got_valid, log;
  std::vector<std::vector<std::string>> scored;
  int16_t got_best = -2;
  {
    syltest::Step s(program, "TREEBOOST", "", "", {{"btrain", train_csv}, {"bvalid", valid_csv}});
    ASSERT_EQ(s.ended.status, 0) << s.log;
    got_train = slurp((s.dir / "fit0.csv").string());
    got_valid = slurp((s.dir / "fit1.csv").string());
    scored = cells(slurp((s.dir / "scored.csv").string()));
    got_best = s.tgen()->selected_iteration;
    if (c.huber > 0) {
      EXPECT_EQ(s.tgen()->boost_loss, KEL_GBM_LOSS_HUBER);
    }
    log = s.log;
  }
  EXPECT_NE(log.find("The model has 8 " + std::string(c.classes > 2 ? "boxes of 24 trees" : "trees")), std::string::npos)
      << log;

  // The procedure numbers the classes in its own level order (the P_y<level> columns of the
  // scored table): the trainer is given the same numbering.
  ASSERT_EQ(scored.size(), static_cast<size_t>(valid.rows) + 1);
  const int32_t per_row = std::max(c.classes, 1);
  std::vector<size_t> column;
  std::map<double, double> index;
  for (size_t j = 0; j < scored[0].size(); ++j) {
    const std::string &name = scored[0][j];
    if (c.classes == 0 && name == "P_y") column.push_back(j);
    if (c.classes > 0 && name.rfind("P_y", 0) == 0) {
      index[std::stod(name.substr(3))] = static_cast<double>(column.size());
      column.push_back(j);
    }
  }
  ASSERT_EQ(column.size(), static_cast<size_t>(per_row));
  if (c.classes > 0) {
    for (double &y : train.y) y = index.at(y);
    for (double &y : valid.y) y = index.at(y);
  }

  // The trainer: eight iterations, the table before and after validation, the predictions.
  gbmdrive::Options o{
      .classes = c.classes, .iterations = 8, .shrinkage = 0.2, .depth = 3, .leaf = c.leaf, .split = 12, .huber = c.huber};
  gbmdrive::Driver d(train, o);
  ASSERT_EQ(d.fit(), 0);
  ASSERT_EQ(d.iterations_run, 8);
  EXPECT_EQ(got_train, iteration_table(d.run.ctx));
  const std::vector<double> want_p = d.predict(valid, c.classes);
  ASSERT_EQ(d.validate(valid), 0);
  EXPECT_EQ(got_valid, iteration_table(d.run.ctx));
  EXPECT_EQ(got_best, d.run.g->selected_iteration);
  for (int64_t i = 0; i < valid.rows; ++i)
    for (int32_t k = 0; k < per_row; ++k)
      EXPECT_NEAR(std::stod(scored[static_cast<size_t>(i) + 1][column[static_cast<size_t>(k)]]),
                  want_p[static_cast<size_t>(i * per_row + k)], 1e-15)
          << "row " << i << " class " << k;
}

// Every loss at LEAFSIZE=5: the procedure's search keeps the best cut the leaf size allows among
// its candidates, so it finds the trainer's cut also where a node's best cut of all leaves
// LEAFSIZE - 1 rows on a side (the Huber loss's trees meet such nodes).
INSTANTIATE_TEST_SUITE_P(Losses, SylBoostDriver,
                         ::testing::Values(Case{"squared", 0, "interval"}, Case{"binary", 2, "binary"},
                                           Case{"multi", 3, "nominal"},
                                           Case{"huber", 0, "interval", "squared", 0.9}),
                         [](const auto &info) { return std::string(info.param.name); });

// How many iterations are grown: the trees asked for divided by the trees of an iteration (a
// three-class target grows three a round: ten trees asked for give three rounds of three); a round whose
// trees do not split is the last one (y equals x: the first stump fits it exactly at SHRINKAGE=1,
// the second finds nothing to split and no third is planted); the size note once after training.
TEST(SylBoost, RoundsGrownAndTheRoundThatSplitsNothing) {
  std::string three = "x,y\n", exact = "x,y\n";
  for (int i = 0; i < 30; ++i) {
    three += std::to_string(i) + "," + std::to_string(i % 3) + "\n";
    exact += std::to_string(i % 2) + "," + std::to_string(i % 2) + "\n";
  }
  struct Run {
    const char *statements;
    const char *note;
    int16_t plants;
    int16_t asked;  // trees asked for before the step's statements, 0 none
  } runs[] = {
      {" data=kit.three maxdepth=1 leafsize=1;\n target y / level=nominal;\n input x / level=interval;\n"
       " save fit=kit.fit;\nrun;\nquit;\n",
       "NOTE: The model has 3 boxes of 9 trees.", 9, 10},
      {" data=kit.exact iterations=10 maxdepth=1 leafsize=1 shrinkage=1;\n target y / level=interval;\n"
       " input x / level=interval;\n save fit=kit.fit;\nrun;\nquit;\n",
       "NOTE: The model has 2 trees.", 2, 0},
      {" data=kit.three iterations=10 maxdepth=2 leafsize=1;\n target y / level=interval;\n"
       " input x / level=interval;\n save fit=kit.fit;\nrun;\nquit;\n",
       "NOTE: The model has 10 trees.", 10, 0},
  };
  for (const Run &r : runs) {
    syltest::planner().prepare = [&r](KelContext *ctx) {
      if (r.asked > 0) ctx->tgen->requested_plant_count = r.asked;
    };
    syltest::Step s(r.statements, "TREEBOOST", "", "", {{"three", three}, {"exact", exact}});
    EXPECT_EQ(s.ended.status, 0) << s.log;
    EXPECT_EQ(s.tgen()->plant_count, r.plants) << r.note;
    size_t notes = 0;
    for (size_t at = s.log.find(r.note); at != std::string::npos; at = s.log.find(r.note, at + 1)) ++notes;
    EXPECT_EQ(notes, 1u) << s.log;
    EXPECT_EQ(cells(slurp((s.dir / "fit.csv").string())).size(), static_cast<size_t>(r.plants / (r.plants == 9 ? 3 : 1)) + 1)
        << r.note;
  }
  syltest::planner().prepare = nullptr;
}

// At a leaf size above 1 the training curve is scikit-learn's GradientBoostingRegressor's at
// min_samples_leaf = LEAFSIZE (tools/refdata/make_boost_leaf_ref.py): the inputs lie on a grid of
// 1/1024, the target has steps at the top of x1 and x3, so that a node's best cut often leaves
// LEAFSIZE - 1 rows on its upper side; that cut is no candidate, and the best one the leaf size
// allows is found in its place.
TEST(SylBoost, TrainingCurveFollowsScikitLearnAtItsLeafSize) {
  const std::string base = std::string(VEK_SOURCE_DIR) + "/kel/boost/testdata/boost_leaf_";
  const auto want = cells(slurp(base + "expect.csv"));
  ASSERT_EQ(want.size(), 11u);
  std::vector<std::vector<std::string>> fit;
  {
    syltest::Step s(" data=kit.btrain maxdepth=3 leafsize=7 splitsize=14 maxbranch=2 iterations=10 shrinkage=0.2;\n"
                    " target y / level=interval;\n input x1 x2 x3 / level=interval;\n save fit=kit.fit;\nrun;\nquit;\n",
                    "TREEBOOST", "", "", {{"btrain", slurp(base + "train.csv")}});
    ASSERT_EQ(s.ended.status, 0) << s.log;
    fit = cells(slurp((s.dir / "fit.csv").string()));
  }
  ASSERT_EQ(fit.size(), want.size());
  const size_t ase = static_cast<size_t>(std::find(fit[0].begin(), fit[0].end(), "_ASE_") - fit[0].begin());
  ASSERT_LT(ase, fit[0].size());
  for (size_t i = 1; i < want.size(); ++i) {
    const double w = std::stod(want[i][1]);
    EXPECT_NEAR(std::stod(fit[i][ase]), w, 1e-12 * w) << "iteration " << i;
  }
}

namespace {

std::vector<std::map<std::string, double>> table_of(const std::string &text) {
  const auto rows = cells(text);
  std::vector<std::map<std::string, double>> out;
  for (size_t i = 1; i < rows.size(); ++i) {
    std::map<std::string, double> r;
    for (size_t j = 0; j < rows[0].size() && j < rows[i].size(); ++j)
      r[rows[0][j]] = rows[i][j].empty() ? std::nan("") : std::stod(rows[i][j]);
    out.push_back(r);
  }
  return out;
}

const char *kBoostSettings = " data=kit.btrain maxdepth=3 leafsize=5 splitsize=12 maxbranch=2 iterations=8 shrinkage=0.2;\n";

}  // namespace

// BASIS OUT= writes the start (basis 0) and each iteration's contribution; R's lm of the target on
// them (tools/refdata/make_basis_ref.R), read back with INCOEFF=, makes SCORE give lm's fitted
// values: F itself for the squared loss, the event's probability 1 / (1 + exp(-2F)) for two classes.
// A coefficient table without BASIS takes its rows as bases 0, 1, ...; a basis above the trees fails;
// DATA= naming the training table gives the training rows' bases.
TEST(SylBoostBasis, LinearFitReadBackScoresItsFittedValues) {
  const std::string dir = std::string(VEK_SOURCE_DIR) + "/syl/engine/testdata/basis_";
  for (const std::string c : {"squared", "binary"}) {
    const std::string train = slurp(std::string(VEK_SOURCE_DIR) + "/kel/boost/testdata/boost_" + c + "_train.csv");
    std::string coef = slurp(dir + c + "_coef.csv");
    if (c == "binary") {  // the same coefficients in basis order, without BASIS
      std::string plain = "COEFFICIENT\n";
      for (const auto &r : table_of(coef)) {
        std::ostringstream v;
        v.precision(17);
        v << r.at("COEFFICIENT") << "\n";
        plain += v.str();
      }
      coef = plain;
    }
    const std::string program = kBoostSettings + std::string(" target y / level=") +
                                (c == "squared" ? "interval" : "binary") +
                                ";\n input x1 x2 x3 / level=interval;\n basis out=kit.bases;\n basis data=kit.btrain out=kit.named;\n"
                                " basis incoeff=kit.coef;\n score out=kit.scored;\nrun;\n"
                                " basis incoeff=kit.above;\nrun;\nquit;\n";
    std::string bases, scored, log;
    {
      syltest::Step s(program, "TREEBOOST", "", "",
                      {{"btrain", train}, {"coef", coef}, {"above", "BASIS,COEFFICIENT\n0,1\n9,1\n"}});
      bases = slurp((s.dir / "bases.csv").string());
      scored = slurp((s.dir / "scored.csv").string());
      log = s.log;
      EXPECT_EQ(slurp((s.dir / "named.csv").string()), bases);  // DATA= the same rows
    }
    EXPECT_NE(log.find("BASIS=9 of INCOEFF= outside 0 to 8"), std::string::npos) << log;
    // The bases R fitted, and the start: the mean of y, or half the log odds of the event ('0').
    const auto got = table_of(bases), fitted_on = table_of(slurp(dir + c + ".csv"));
    const auto train_rows = table_of(train);
    ASSERT_EQ(got.size(), fitted_on.size());
    double mean = 0, zeros = 0;
    for (const auto &r : train_rows) mean += r.at("y"), zeros += r.at("y") == 0;
    mean /= static_cast<double>(train_rows.size());
    const double p = zeros / static_cast<double>(train_rows.size());
    const double start = c == "squared" ? mean : 0.5 * std::log(p / (1 - p));
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].at("_BASIS0"), start, 1e-12) << c << " row " << i;
      for (const auto &[name, value] : fitted_on[i]) EXPECT_NEAR(got[i].at(name), value, 1e-12) << c << " " << name;
      EXPECT_EQ(got[i].at("y"), c == "squared" ? train_rows[i].at("y") : train_rows[i].at("y") == 0 ? 1 : 0);
    }
    const auto lm = table_of(slurp(dir + c + "_fit.csv"));
    const auto sc = table_of(scored);
    ASSERT_EQ(sc.size(), lm.size());
    for (size_t i = 0; i < sc.size(); ++i) {
      const double f = lm[i].at("FITTED");
      if (c == "squared") EXPECT_NEAR(sc[i].at("P_y"), f, 1e-10) << i;
      else EXPECT_NEAR(sc[i].at("P_y0"), 1 / (1 + std::exp(-2 * f)), 1e-10) << i;
    }
  }
}

// Three classes: a row per class (K from 0 in the procedure's level order), the target its
// indicator, and the bases of class k sum
// to its F: their softmax is SCORE's posteriors.  Coefficients read back with K counted the same way
// (the start of each class, its iterations halved) give the softmax of start + half the rest.
TEST(SylBoostBasis, ClassRowsAndTheirCoefficients) {
  const std::string train = slurp(std::string(VEK_SOURCE_DIR) + "/kel/boost/testdata/boost_multi_train.csv");
  const std::string head =
      kBoostSettings + std::string(" target y / level=nominal;\n input x1 x2 x3 / level=interval;\n");
  std::string bases, before;
  {
    syltest::Step s(head + " basis out=kit.bases;\n score out=kit.scored;\nrun;\nquit;\n", "TREEBOOST", "", "",
                    {{"btrain", train}});
    ASSERT_EQ(s.ended.status, 0) << s.log;
    bases = slurp((s.dir / "bases.csv").string());
    before = slurp((s.dir / "scored.csv").string());
  }
  const auto b = table_of(bases), sc = table_of(before), rows = table_of(train);
  ASSERT_EQ(b.size(), 3 * rows.size());
  std::string coef = "K,BASIS,COEFFICIENT\n";
  for (int k = 0; k < 3; ++k) {
    std::ostringstream line;
    line.precision(17);
    line << k << ",0," << b[static_cast<size_t>(k)].at("_BASIS0") << "\n";
    for (int i = 1; i <= 8; ++i) line << k << "," << i << ",0.5\n";
    coef += line.str();
  }
  std::string after;
  {
    syltest::Step s(head + " basis incoeff=kit.coef;\n score out=kit.scored;\nrun;\nquit;\n", "TREEBOOST", "", "",
                    {{"btrain", train}, {"coef", coef}});
    ASSERT_EQ(s.ended.status, 0) << s.log;
    after = slurp((s.dir / "scored.csv").string());
  }
  const auto sc2 = table_of(after);
  // Class k is the k-th level of the procedure's order, that of the P_y<level> columns.
  std::vector<std::string> level;
  const auto header = cells(before).front();
  for (const std::string &name : header)
    if (name.rfind("P_y", 0) == 0) level.push_back(name.substr(3));
  ASSERT_EQ(level.size(), 3u);
  for (size_t i = 0; i < rows.size(); ++i) {
    double f[3], h[3], zf = 0, zh = 0;
    for (int k = 0; k < 3; ++k) {
      const auto &r = b[3 * i + static_cast<size_t>(k)];
      EXPECT_EQ(r.at("K"), k);
      EXPECT_EQ(r.at("y"), rows[i].at("y") == std::stod(level[static_cast<size_t>(k)]) ? 1 : 0);
      f[k] = h[k] = r.at("_BASIS0");
      for (int j = 1; j <= 8; ++j) {
        f[k] += r.at("_BASIS" + std::to_string(j));
        h[k] += 0.5 * r.at("_BASIS" + std::to_string(j));
      }
      zf += std::exp(f[k]);
      zh += std::exp(h[k]);
    }
    for (int k = 0; k < 3; ++k) {
      const std::string p = "P_y" + level[static_cast<size_t>(k)];
      EXPECT_NEAR(sc[i].at(p), std::exp(f[k]) / zf, 1e-12) << i;
      EXPECT_NEAR(sc2[i].at(p), std::exp(h[k]) / zh, 1e-12) << i;
    }
  }
}

// A single tree has no bases: a note, no table (neither OUT= nor the unused OUTCOEFF=).
TEST(SylBoostBasis, SingleTreeIsNoted) {
  syltest::Step s(" data=kit.train;\n target y;\n input a b;\n basis out=kit.bases outcoeff=kit.oc;\nrun;\nquit;\n");
  EXPECT_EQ(s.ended.status, 0) << s.log;
  EXPECT_TRUE(s.logged("The BASIS statement does not apply to this model and is ignored.")) << s.log;
  EXPECT_FALSE(std::filesystem::exists(s.dir / "bases.csv"));
  EXPECT_FALSE(std::filesystem::exists(s.dir / "oc.csv"));
  EXPECT_FALSE(s.logged("left open")) << s.log;
}

// TRAINPROPORTION= draws a sample for every iteration: each tree's root holds half the rows; without
// it every root holds every row.
TEST(SylBoost, EachIterationDrawsItsOwnSample) {
  std::string rows = "x,y\n";
  for (int i = 0; i < 40; ++i) rows += std::to_string(i) + "," + std::to_string((i * 7) % 5) + "\n";
  for (const double proportion : {0.5, 0.0}) {
    const std::string option = proportion > 0 ? " trainproportion=0.5" : "";
    syltest::Step s(" data=kit.rows iterations=4 maxdepth=1 leafsize=1" + option +
                        ";\n target y / level=interval;\n input x / level=interval;\n save nodestats=kit.ns;\nrun;\nquit;\n",
                    "TREEBOOST", "", "", {{"rows", rows}});
    ASSERT_EQ(s.ended.status, 0) << s.log;
    int roots = 0;
    for (const auto &n : table_of(slurp((s.dir / "ns.csv").string())))
      if (n.at("NODE") == 1 || std::isnan(n.at("PARENT"))) {
        EXPECT_EQ(n.at("N"), proportion > 0 ? 20 : 40) << s.log;
        ++roots;
      }
    EXPECT_EQ(roots, 4);
  }
}

// Coefficients without an intercept row: the intercept is 0 and the trees still count (F is the sum
// of the iterations' contributions, without the initial value).
TEST(SylBoostBasis, NoInterceptRowMeansZero) {
  const std::string train = slurp(std::string(VEK_SOURCE_DIR) + "/kel/boost/testdata/boost_squared_train.csv");
  std::string coef = "BASIS,COEFFICIENT\n";
  for (int i = 1; i <= 8; ++i) coef += std::to_string(i) + ",1\n";
  syltest::Step s(kBoostSettings + std::string(" target y / level=interval;\n input x1 x2 x3 / level=interval;\n"
                                               " basis out=kit.bases incoeff=kit.coef;\n score out=kit.scored;\nrun;\nquit;\n"),
                  "TREEBOOST", "", "", {{"btrain", train}, {"coef", coef}});
  ASSERT_EQ(s.ended.status, 0) << s.log;
  const auto b = table_of(slurp((s.dir / "bases.csv").string())), sc = table_of(slurp((s.dir / "scored.csv").string()));
  ASSERT_EQ(b.size(), sc.size());
  for (size_t i = 0; i < b.size(); ++i) {
    double f = 0;
    for (int j = 1; j <= 8; ++j) f += b[i].at("_BASIS" + std::to_string(j));
    EXPECT_NEAR(sc[i].at("P_y"), f, 1e-12) << i;
  }
}
