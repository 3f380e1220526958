// Whole boosted models trained by the test trainer (kelgbm_drive_testutil.h) against scikit-learn's
// gradient boosting with the same settings (tools/refdata/make_boost_ref.py): per iteration the
// training and validation average squared error and misclassification rate, and the validation
// rows' final predictions.  The inputs lie on a grid, so that the trees hold the same rows.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kel/assess/kelevals.h"
#include "kel/assess/kelfit.h"
#include "kel/boost/kelgbm_drive_testutil.h"
#include "host/host.h"
#include "host/hs_data.h"
#include "host/test_util.h"

namespace {

std::vector<std::vector<double>> read_csv(const std::string &path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::vector<double> r;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) r.push_back(std::stod(cell));
    rows.push_back(r);
  }
  return rows;
}

gbmdrive::Table table(const std::string &path) {
  gbmdrive::Table t;
  for (const auto &r : read_csv(path)) {
    t.x.insert(t.x.end(), r.begin(), r.end() - 1);
    t.y.push_back(r.back());
    t.inputs = static_cast<int32_t>(r.size()) - 1;
    ++t.rows;
  }
  return t;
}

// The column of a statistic in a table of the model; -1 when it has none.
int32_t column(const int32_t *codes, int32_t count, int32_t code) {
  for (int32_t c = 0; c < count; ++c)
    if (codes[c] == code) return c;
  return -1;
}

void near(double got, double want, const std::string &what) {
  EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::fabs(want))) << what;
}

struct Case {
  const char *name;
  int32_t classes;
};

}  // namespace

class KelGbmPeer : public ::testing::TestWithParam<Case> {};

TEST_P(KelGbmPeer, IterationsAgreeWithScikitLearn) {
  const Case c = GetParam();
  const std::string base = std::string("kel/boost/testdata/boost_") + c.name;
  const gbmdrive::Table train = table(base + "_train.csv"), valid = table(base + "_valid.csv");
  const auto expect = read_csv(base + "_expect.csv");
  const auto pred = read_csv(base + "_pred.csv");
  gbmdrive::Options o{.classes = c.classes, .iterations = 8, .shrinkage = 0.2, .depth = 3, .leaf = 5, .split = 12};
  gbmdrive::Driver d(train, o);
  ASSERT_EQ(d.fit(), 0);
  ASSERT_EQ(d.iterations_run, 8);
  ASSERT_EQ(d.validate(valid), 0);
  KelBoostModel *m = d.m;
  ASSERT_EQ(m->iteration_count, 8);
  const int32_t ta = column(m->train_codes, m->train_count, KEL_FIT_ASE);
  const int32_t va = column(m->valid_codes, m->valid_count, KEL_FIT_ASE);
  ASSERT_GE(ta, 0);
  ASSERT_GE(va, 0);
  const int32_t tm = column(m->train_codes, m->train_count, KEL_FIT_MISC);
  const int32_t vm = column(m->valid_codes, m->valid_count, KEL_FIT_MISC);
  for (int32_t i = 0; i < 8; ++i) {
    const auto &e = expect[static_cast<size_t>(i)];
    const std::string at = std::string(c.name) + " iteration " + std::to_string(i + 1);
    near(m->train_table[ta + i * m->train_count], e[1], at + " _ASE_");
    near(m->valid_table[va + i * m->valid_count], e[2], at + " _VASE_");
    if (c.classes > 0) {
      near(m->train_table[tm + i * m->train_count], e[3], at + " _MISC_");
      near(m->valid_table[vm + i * m->valid_count], e[4], at + " _VMISC_");
    }
  }
  // The store's errors: weighted sums on training rows, averages on validation rows.
  KelBoostIterationStore *store = nullptr;
  void *cap = nullptr;
  ASSERT_EQ(kel183(d.run.ctx->tree, KEL_SLOT_BOOST_STORE, &cap), 0);
  store = static_cast<KelBoostIterationStore *>(cap);
  double *train_errors = nullptr, *valid_errors = nullptr;
  int32_t *leaves = nullptr;
  EXPECT_EQ(kel383(store, nullptr, nullptr, &leaves, &train_errors, nullptr, &valid_errors, nullptr), 0);
  const double n = static_cast<double>(train.rows);
  if (c.classes == 0) {
    near(train_errors[7] / n, expect[7][1], "store training error");
    near(valid_errors[7], expect[7][2], "store validation error");
  } else {
    near(train_errors[7] / n, expect[7][3], "store training misclassification");
    near(valid_errors[7], expect[7][4], "store validation misclassification");
  }
  EXPECT_GT(leaves[7], leaves[0]);
  // The iteration table's columns: the fit statistics of the target, _NW_ the cumulative leaves.
  const std::vector<int32_t> train_codes(m->train_codes, m->train_codes + m->train_count);
  const std::vector<int32_t> valid_codes(m->valid_codes, m->valid_codes + m->valid_count);
  if (c.classes > 0) {
    EXPECT_EQ(train_codes, (std::vector<int32_t>{18, 24, 19, 15, 14, 23, 3, 22, 8, 7}));
    EXPECT_EQ(valid_codes, (std::vector<int32_t>{18, 24, 15, 14, 23, 3, 22, 8}));
  } else {
    EXPECT_EQ(train_codes, (std::vector<int32_t>{18, 24, 19, 14, 23, 3, 22, 8, 7}));
    EXPECT_EQ(valid_codes, (std::vector<int32_t>{18, 24, 14, 23, 3, 22, 8}));
  }
  const int32_t nw = column(m->train_codes, m->train_count, KEL_FIT_NW);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(m->train_table[nw + i * m->train_count], leaves[i]) << i;
  // The sequence array of the model: per iteration its training and validation errors.
  int32_t rows = 0, columns = 0;
  ASSERT_EQ(kel07d(d.run.ctx, &rows, &columns), 0);
  EXPECT_EQ(rows, 8);
  EXPECT_EQ(columns, 2);
  std::vector<double> sequence(16);
  ASSERT_EQ(kel07c(d.run.ctx, rows, columns, 1, sequence.data()), 0);
  EXPECT_EQ(sequence[14], train_errors[7]);
  EXPECT_EQ(sequence[15], valid_errors[7]);
  // The best iteration is chosen on the validation statistic; the predictions of all eight.
  int32_t best = -1;
  ASSERT_EQ(KelGbmSeqGetBest(d.run.ctx, 10, 1, &best), 0);
  EXPECT_EQ(best, d.run.g->selected_iteration);
  d.run.g->selected_iteration = 7;
  const std::vector<double> p = d.predict(valid, c.classes);
  const size_t width = pred.front().size();
  ASSERT_EQ(p.size(), pred.size() * width);
  for (size_t i = 0; i < pred.size(); ++i)
    for (size_t j = 0; j < width; ++j) near(p[i * width + j], pred[i][j], std::string(c.name) + " prediction");
}

INSTANTIATE_TEST_SUITE_P(Losses, KelGbmPeer,
                         ::testing::Values(Case{"squared", 0}, Case{"binary", 2}, Case{"multi", 3}),
                         [](const auto &info) { return std::string(info.param.name); });

// The Huber loss has no exact twin (scikit-learn's percentiles take the lower middle value where the
// exact rule averages, and its threshold is the one of the current iteration from the root on):
// the initial value and the first threshold against numpy, then a whole model.
TEST(KelGbmDrive, HuberInitialValueThresholdAndAWholeModel) {
  const gbmdrive::Table train = table("kel/boost/testdata/boost_squared_train.csv");
  const gbmdrive::Table valid = table("kel/boost/testdata/boost_squared_valid.csv");
  const auto want = read_csv("kel/boost/testdata/boost_huber_expect.csv").front();
  gbmdrive::Options o{.iterations = 1, .shrinkage = 0.2, .depth = 3, .leaf = 5, .split = 12, .huber = 0.9};
  gbmdrive::Driver one(train, o);
  ASSERT_EQ(one.run.g->boost_loss, KEL_GBM_LOSS_HUBER);
  ASSERT_EQ(one.fit(), 0);
  EXPECT_EQ(one.m->initial_f, want[0]);
  EXPECT_EQ(one.m->huber_delta, want[1]);
  EXPECT_EQ(one.account.in_use, 0);  // every node gave its raw block back
  // One block per node of a level below the root while the level is accumulated: 2 to 8 of them.
  EXPECT_EQ(one.account.peak % KEL_GBM_RAW_BLOCK_COUNTED, 0);
  EXPECT_GE(one.account.peak, 2 * KEL_GBM_RAW_BLOCK_COUNTED);
  EXPECT_LE(one.account.peak, 8 * KEL_GBM_RAW_BLOCK_COUNTED);
  o.iterations = 8;
  gbmdrive::Driver d(train, o);
  ASSERT_EQ(d.fit(), 0);
  ASSERT_EQ(d.validate(valid), 0);
  const int32_t ta = column(d.m->train_codes, d.m->train_count, KEL_FIT_ASE);
  const double *ase = d.m->train_table + ta;
  for (int32_t i = 1; i < 8; ++i) EXPECT_LT(ase[i * d.m->train_count], ase[(i - 1) * d.m->train_count]) << i;
  EXPECT_GE(d.run.g->selected_iteration, 0);
}

// The iteration table: a row per iteration, the iteration, then the training statistics and the
// validation statistics named and labelled as the fit accumulator names them, holding the cells of
// the model's tables.
TEST(KelGbmDrive, IterationTableNamesItsStatisticsAndHoldsTheirValues) {
  const gbmdrive::Table train = table("kel/boost/testdata/boost_squared_train.csv");
  const gbmdrive::Table valid = table("kel/boost/testdata/boost_squared_valid.csv");
  gbmdrive::Options o{.iterations = 3, .shrinkage = 0.2, .depth = 2, .leaf = 5, .split = 12};
  gbmdrive::Driver d(train, o);
  ASSERT_EQ(d.fit(), 0);
  ASSERT_EQ(d.validate(valid), 0);
  TempDir dir;
  std::string error;
  ASSERT_TRUE(vekhost::assign_library("GB", dir.path.string(), &error)) << error;
  VekOpenRequest r = open_request("GB", "ITER", true);
  VekDataSet *out = nullptr;
  ASSERT_EQ(xoopen(&out, &r), 0);
  ASSERT_EQ(KelGbmSeqOutput(d.run.ctx, out), 0);
  ASSERT_EQ(xoclose(out, 0), 0);
  std::vector<std::vector<std::string>> rows;
  std::stringstream in(dir.read("iter.csv"));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) cells.push_back(cell);
    rows.push_back(cells);
  }
  ASSERT_EQ(rows.size(), static_cast<size_t>(d.m->iteration_count) + 1);
  // An interval target: the training list, then the validation list without decisions.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"_ITERATION_", "_NOBS_", "_SUMW_", "_NW_", "_MAX_", "_SSE_", "_ASE_",
                                                 "_RASE_", "_DIV_", "_DFT_", "_VNOBS_", "_VSUMW_", "_VMAX_",
                                                 "_VSSE_", "_VASE_", "_VRASE_", "_VDIV_"}));
  const std::string schema = dir.read("iter.schema");
  EXPECT_NE(schema.find("Train: Average Squared Error"), std::string::npos);
  EXPECT_NE(schema.find("Valid: Average Squared Error"), std::string::npos);
  EXPECT_NE(schema.find("Number of Leaves"), std::string::npos);
  const int32_t ta = column(d.m->train_codes, d.m->train_count, KEL_FIT_ASE);
  const int32_t va = column(d.m->valid_codes, d.m->valid_count, KEL_FIT_ASE);
  for (int32_t i = 0; i < d.m->iteration_count; ++i) {
    EXPECT_EQ(std::stoi(rows[i + 1][0]), i + 1);
    EXPECT_DOUBLE_EQ(std::stod(rows[i + 1][1 + ta]), d.m->train_table[ta + i * d.m->train_count]) << i;
    EXPECT_DOUBLE_EQ(std::stod(rows[i + 1][1 + d.m->train_count + va]), d.m->valid_table[va + i * d.m->valid_count])
        << i;
  }
}
