// The smoothing spline of a binned input: fitted values against a dense solve of the same system in
// R (tools/refdata/make_spline_worth_ref.R), the written table's rows, and the fits that cannot be
// made.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "host/host.h"
#include "host/hs_data.h"
#include "host/test_util.h"
#include "kel/grow/kelregt.h"
#include "kel/search/keltdxy.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelvstore.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"
#include "syl/tasks/kelspln.h"

namespace {

// Row k of kFitted and table row YHAT(k + 1) belong to entry k here, so the order of these values
// must match both.
const double kLambdas[] = {1, 0.2, 0.04, 0.008, 0.0016};
// Bins x = 0..4 of the rows (x, y) below: fitted values per lambda, from R.
const double kFitted[5][5] = {
    {2, 4.9343353741696641, 4.0027810855623969, 6.9486981054055823, 3},
    {2, 4.9444468185621382, 4.0070399109755250, 6.9536477652056883, 3},
    {2, 4.9598263927199300, 4.0136922973698592, 6.9622570319440911, 3},
    {2, 4.9664216972848321, 4.0164976435921043, 6.9704313042369392, 3},
    {2, 4.9719932323226459, 4.0133132940812946, 6.9804206322412767, 3},
};
// Grouped by x, the y values give the sums 4, 5, 12, 14 and 3 over 2, 1, 3, 2 and 1 rows, hence
// the means 2, 5, 4, 7 and 3 used below.
const double kX[] = {0, 0, 1, 2, 2, 2, 3, 3, 4};
const double kY[] = {1, 3, 5, 2, 4, 6, 8, 6, 3};

// A spline state over given bins (no table).
struct Bins {
  // These vectors own the memory that s points into, so s is good only while they live unresized,
  // and a copied Bins would still point into the source's vectors.
  std::vector<double> m, f, rhs, band;
  KelSpline s{};
  // Needs at least three means and as many frequencies: the work arrays are sized from n - 2, so
  // three bins give one right-hand side and five band cells.
  Bins(std::vector<double> means, std::vector<double> freq, double variance) : m(std::move(means)), f(std::move(freq)) {
    const int32_t n = static_cast<int32_t>(m.size());
    rhs.resize(static_cast<size_t>(n - 2));
    band.resize(static_cast<size_t>(5 * (n - 2)));
    s.n = n;
    s.means = m.data();
    s.frequencies = f.data();
    s.variance = variance;
    s.band_size = 5 * (n - 2);
    s.rhs = rhs.data();
    s.band = band.data();
  }
};

TEST(KelSpline, FittedValuesFollowTheBandSystem) {
  // Means and frequencies of the bins of kX, kY; variance 356/81 (corrected sum of squares / 9).
  Bins b({2, 5, 4, 7, 3}, {2, 1, 3, 2, 1}, 4.3950617283950617);
  // All five fits share one state. Solving overwrites rhs with gamma, so each call has to fill the
  // system afresh for its lambda.
  for (int k = 0; k < 5; ++k) {
    std::vector<double> y(5);
    ASSERT_EQ(kel_spln_compute_spline(&b.s, kLambdas[k], y.data()), 0);
    for (int j = 0; j < 5; ++j) EXPECT_NEAR(y[static_cast<size_t>(j)], kFitted[k][j], 1e-13) << k << " " << j;
  }
  // Three bins: a single row whose diagonal gets 1 once (61 gamma = -3), so the middle fit is
  // 3 - 6/61.
  Bins three({1, 3, 2}, {1, 2, 1}, 1);
  std::vector<double> y(3);
  ASSERT_EQ(kel_spln_compute_spline(&three.s, 1, y.data()), 0);
  // The ends are compared exactly because they are the unsmoothed means. The -3 above is the
  // second difference 1 - 2 * 3 + 2 of the three means.
  EXPECT_EQ(y[0], 1);
  EXPECT_NEAR(y[1], 2.901639344262295, 1e-15);
  EXPECT_EQ(y[2], 2);
}

TEST(KelSpline, FitsThatCannotBeMadeAreMissing) {
  // Zero variance over four bins: the two end rows [[1, 1], [1, 1]] are singular.
  Bins flat({1, 2, 3, 4}, {1, 1, 1, 1}, 0);
  // Starts at zero, so a missing value found afterwards must have been written by the call.
  std::vector<double> y(4, 0.0);
  EXPECT_EQ(kel_spln_compute_spline(&flat.s, 1, y.data()), 1);
  for (double v : y) EXPECT_TRUE(wzmis(v));
  // A bin without frequency cannot be divided by.
  Bins empty({1, 2, 3}, {1, 0, 1}, 1);
  EXPECT_EQ(kel_spln_compute_spline(&empty.s, 1, y.data()), 1);
  EXPECT_TRUE(wzmis(y[1]));
}

// A run with an interval target y and an interval input x on 0..4 binned by ones.
struct SplineRun {
  KelContext *ctx = nullptr;
  int32_t y = -1, x = -1;
  std::vector<unsigned char> table;
  KelTdxyPoolAccount account{nullptr, 0, 0};
  // With feed_rows false the table is set up but holds no rows, and the caller must accumulate,
  // end and prepare it before use.
  SplineRun(bool feed_rows, int32_t bins_wanted) {
    // The ASSERT_ macros cannot be used in a constructor, so a failed step is recorded here and
    // the later steps still run.
    EXPECT_EQ(kel740(&ctx), 0);
    EXPECT_EQ(kel759(ctx, 4), 0);
    KelVariableSet *s = ctx->variable_set;
    EXPECT_EQ(kel674(s, 1, "y", &y), 0);
    EXPECT_EQ(kel674(s, 1, "x", &x), 0);
    kel687(s, y, 2);
    kel688(s, y, 2);
    kel687(s, x, 7);
    kel688(s, x, 2);
    EXPECT_EQ(KelVsetIntStatBegin(s), 0);
    // The input's range is 0 to bins_wanted - 1, so 5 covers the values 0..4 of kX.
    EXPECT_EQ(kel683(s, x, 0, bins_wanted - 1), 0);
    kel641(s);
    s->inputCount = 1;
    ctx->model_flags |= 0x1000;
    int64_t bytes = 0;
    // The size is asked for first, then a block of that size is initialised and put into the
    // tree's target slot.
    EXPECT_EQ(kel360(0, 0, 0, &bytes), 0);
    void *target = dsup_alloc(bytes);
    EXPECT_EQ(kel367(static_cast<KelIntervalTarget *>(target), 0, 0, 0, bytes), 0);
    EXPECT_EQ(kel189(ctx->tree, KEL_SLOT_TARGET), 0);
    EXPECT_EQ(kel190(ctx->tree, KEL_SLOT_TARGET, target), 0);
    ctx->observation_count = 9;
    ctx->tgen->interval_bins = 100;
    ctx->tgen->maximum_atoms = 100;
    ctx->tgen->split_precision = 0;
    int64_t need = 0, search = 0;
    // Sizing and initialising take the same node and variable arguments; they must change
    // together, or the buffer may not suit the table built in it.
    EXPECT_EQ(KelTdxyBytesNeededIntY(ctx, -1, 0, -1, x, y, &need, &search), 0);
    table.assign(static_cast<size_t>(need + 64), 0);
    EXPECT_EQ(KelTdxyInitIntY(ctx, table.data(), need, -1, 0, -1, x, y), 0);
    if (!feed_rows) return;
    for (int i = 0; i < 9; ++i) {
      std::vector<double> v(4, 0.0);
      // Variable numbers count from 1, while the row of values is indexed from 0.
      v[static_cast<size_t>(y - 1)] = kY[i];
      v[static_cast<size_t>(x - 1)] = kX[i];
      EXPECT_EQ(KelTdxyAccum(table.data(), 0, v.data(), 1.0), 0);
    }
    // The order matters: all rows go in first, then the table is ended, then it is prepared.
    EXPECT_EQ(KelTdxyEnd(table.data()), 0);
    EXPECT_EQ(KelTdxyPrepSplitSearch(table.data(), &account, nullptr, nullptr, nullptr), 0);
  }
  // Members are destroyed after this body, so the table's buffer still exists while the context is
  // taken down.
  ~SplineRun() { kel741(ctx); }
};

// Splits on every comma with no regard to quotes. An empty cell between two commas is kept, so
// later columns stay in place, but an empty last cell is dropped.
std::vector<std::vector<std::string>> csv(const std::string &text) {
  std::vector<std::vector<std::string>> rows;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

TEST(KelSpline, TableOfFrequenciesMidpointsAndFiveFits) {
  TempDir d;
  std::string error;
  ASSERT_TRUE(vekhost::assign_library("SP", d.path.string(), &error)) << error;
  // A failing ASSERT_ leaves only this lambda, and run is still destroyed on the way out.
  vekhost::run_in_frame([&] {
    xinit();
    SplineRun run(true, 5);
    VekOpenRequest r = open_request("SP", "SPLINE", true);
    VekDataSet *out = nullptr;
    ASSERT_EQ(xoopen(&out, &r), 0);
    ASSERT_EQ(KelSplnWrap(out, run.table.data()), 0);
    // The table is closed before its file is read back.
    ASSERT_EQ(xoclose(out, 0), 0);
    const auto rows = csv(d.read("spline.csv"));
    ASSERT_EQ(rows.size(), 8u);  // the header and seven rows
    EXPECT_EQ(rows[0], (std::vector<std::string>{"VARIABLE", "LAMBDA", "OBS1", "OBS2", "OBS3", "OBS4", "OBS5"}));
    EXPECT_EQ(rows[1][0], "FREQUENCY");
    EXPECT_EQ(rows[2][0], "X");
    const double frequencies[] = {2, 1, 3, 2, 1};
    // Cells 0 and 1 are VARIABLE and LAMBDA, so bin c stands in cell c + 2. Its midpoint is c
    // itself, as the bins are centred on 0..4.
    for (int c = 0; c < 5; ++c) {
      EXPECT_EQ(std::stod(rows[1][static_cast<size_t>(c + 2)]), frequencies[c]);
      EXPECT_EQ(std::stod(rows[2][static_cast<size_t>(c + 2)]), c);
    }
    for (int k = 0; k < 5; ++k) {
      const auto &row = rows[static_cast<size_t>(k + 3)];
      EXPECT_EQ(row[0], "YHAT" + std::to_string(k + 1));
      EXPECT_NEAR(std::stod(row[1]), kLambdas[k], 1e-15);
      // These values have been through text and back, and the bound is 1e-9 instead of the 1e-13
      // asked of the direct fits.
      for (int j = 0; j < 5; ++j) EXPECT_NEAR(std::stod(row[static_cast<size_t>(j + 2)]), kFitted[k][j], 1e-9);
    }
    // The search is case-sensitive, so the column name LAMBDA alone would not satisfy it.
    EXPECT_NE(d.read("spline.schema").find("Lambda"), std::string::npos);
    vekhost::clear_conditions();
  });
}

TEST(KelSpline, FewerThanThreeBinsAreRefused) {
  vekhost::run_in_frame([&] {
    xinit();
    SplineRun run(false, 3);
    for (int i = 0; i < 4; ++i) {
      std::vector<double> v(4, 0.0);
      v[static_cast<size_t>(run.y - 1)] = i;
      // Only 0 and 1 occur although the range allows three values, so just two bins receive rows.
      v[static_cast<size_t>(run.x - 1)] = i % 2;
      ASSERT_EQ(KelTdxyAccum(run.table.data(), 0, v.data(), 1.0), 0);
    }
    ASSERT_EQ(KelTdxyEnd(run.table.data()), 0);
    ASSERT_EQ(KelTdxyPrepSplitSearch(run.table.data(), &run.account, nullptr, nullptr, nullptr), 0);
    // The output is null, so the refusal has to come before anything is written.
    EXPECT_EQ(KelSplnWrap(nullptr, run.table.data()), -388);
    vekhost::clear_conditions();
  });
}

}  // namespace
