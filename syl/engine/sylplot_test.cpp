// Plot data by passes over the KIT training table (25 rows: y = i mod 2, a = i.(i mod 10),
// b = 100 - i, c = u v w by i mod 3): the bins of an interval input (missing values in bin 0, the
// range cut in bins - 1 equal widths), of a nominal input (one bin per level), their class counts,
// the weight, mean and corrected sum of squares of an interval target, the bin counts for
// requests out of range, and the plot data set of V1..Vk.  Expected values by hand from the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/test_util.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvplt.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylfront_testutil.h"
#include "syl/tasks/syltnxy.h"

namespace {

struct Published {
  int32_t bins = 0;
  std::vector<std::vector<double>> columns;  // per accumulator, per bin
};

Published published(KelContext *ctx, const char *name, int32_t accumulators) {
  Published p;
  int32_t v = 0, pseudo = 0;
  EXPECT_EQ(kel651(ctx->variable_set, static_cast<int32_t>(std::strlen(name)), name, &v), 0);
  EXPECT_EQ(kel65a(ctx->variable_set, v, &pseudo), 0);
  void *block = nullptr;
  EXPECT_EQ(kel647(ctx->variable_set, pseudo, &block), 0);
  auto *t = static_cast<KelCategoryBinTable *>(block);
  double *values = nullptr;
  EXPECT_EQ(kelv87(t, nullptr, nullptr, &values), 0);
  EXPECT_EQ(kelv85(t, nullptr, nullptr, nullptr, &p.bins, nullptr, nullptr), 0);
  for (int32_t k = 0; k < accumulators; ++k)
    p.columns.emplace_back(values + k * p.bins, values + (k + 1) * p.bins);
  return p;
}

// Runs the plots of the split inputs with the bin count after the statements.
// preset: the plot bin count already in the parameter block (as the plot statement may set it).
template <typename F>
void with_plots(const std::string &target, int32_t bins, F check, int32_t preset = INT32_MIN) {
  syltest::Step s(" data=kit.train;\n " + target + "\n input a / level=interval;\n input c / level=nominal;\n"
                  " interact;\n quit;\n");
  ASSERT_NE(s.ctx(), nullptr);
  vekhost::run_in_frame([&] {
    int32_t list[8] = {};
    s.tgen()->plot_word = preset;
    ASSERT_EQ(syl189(s.ctx(), 16, list, bins), 0) << vekhost::captured_log();
    check(s);
  });
}

TEST(SylPlot, ClassCountsPerBin) {
  with_plots("target y / level=binary;", 5, [](syltest::Step &s) {
    const Published a = published(s.ctx(), "a", 2);
    // Width 24.4 x 1.0001 / 4: rows 0-5, 6-12, 13-17 and 18-24 in bins 1 to 4.
    ASSERT_EQ(a.bins, 5);
    std::vector<std::vector<double>> counts = a.columns;
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, (std::vector<std::vector<double>>{{0, 3, 3, 3, 3}, {0, 3, 4, 2, 4}}));
    const Published c = published(s.ctx(), "c", 2);
    ASSERT_EQ(c.bins, 4);  // the missing level and u, v, w
    std::vector<std::pair<double, double>> levels;
    for (int32_t b = 0; b < c.bins; ++b) levels.emplace_back(c.columns[0][b] + c.columns[1][b], c.columns[0][b]);
    EXPECT_EQ(levels[0], std::make_pair(0.0, 0.0));
    std::sort(levels.begin() + 1, levels.end());
    EXPECT_EQ(levels[1].first, 8);
    EXPECT_EQ(levels[2].first, 8);
    EXPECT_EQ(levels[3].first, 9);  // u: rows 0, 3, ..., 24
  });
}

TEST(SylPlot, WeightMeanAndCorrectedSumOfSquaresOfAnIntervalTarget) {
  with_plots("target b / level=interval;", 5, [](syltest::Step &s) {
    const Published a = published(s.ctx(), "a", 3);
    ASSERT_EQ(a.bins, 5);
    EXPECT_EQ(a.columns[0], (std::vector<double>{0, 6, 7, 5, 7}));
    const std::vector<double> means = {97.5, 91, 85, 79}, css = {17.5, 28, 10, 28};
    for (int32_t b = 1; b < 5; ++b) {
      EXPECT_NEAR(a.columns[1][b], means[b - 1], 1e-12) << b;
      EXPECT_NEAR(a.columns[2][b], css[b - 1], 1e-9) << b;
    }
  });
}

TEST(SylPlot, BinCountsOfRequestsOutOfRange) {
  struct Case {
    int32_t requested, preset, bins;
  };
  // 0 and 103 give the largest count; a count of 1 kept in the parameters would leave no bin for
  // values: it gets 2.
  for (const Case &c : {Case{0, INT32_MIN, 102}, Case{103, INT32_MIN, 102}, Case{0, 1, 2}, Case{2, INT32_MIN, 2}}) {
    with_plots("target y / level=binary;", c.requested, [&](syltest::Step &s) {
      const Published a = published(s.ctx(), "a", 2);
      EXPECT_EQ(a.bins, c.bins) << c.requested;
      double rows = 0;
      for (const auto &col : a.columns)
        for (double n : col) rows += n;
      EXPECT_EQ(rows, 25) << c.requested;
      if (c.bins == 2) {
        EXPECT_EQ(a.columns[0][1] + a.columns[1][1], 25);
      }
    }, c.preset);
  }
}

TEST(SylPlot, DataSetOfOneRowPerBin) {
  with_plots("target y / level=binary;", 5, [](syltest::Step &s) {
    int32_t v = 0;
    ASSERT_EQ(kel651(s.ctx()->variable_set, 1, "a", &v), 0);
    VekOpenRequest r = open_request("KIT", "PLOT", true);
    VekDataSet *ds = nullptr;
    ASSERT_EQ(xoopen(&ds, &r), 0);
    ASSERT_EQ(syl729(s.ctx(), ds, v), 0);
    ASSERT_EQ(xoclose(ds, 0), 0);
    std::ifstream in(s.dir / "plot.csv");
    std::string header, line;
    std::getline(in, header);
    EXPECT_EQ(header, "V1,V2");
    int rows = 0;
    while (std::getline(in, line)) ++rows;
    EXPECT_EQ(rows, 5);
  });
}

TEST(SylPlot, NothingToPlotWithoutARange) {
  // An interval input whose rows all hold one value has no range to cut: no input is left.
  syltest::Step s(" data=kit.extra;\n target y / level=binary;\n input k / level=interval;\n interact;\n quit;\n",
                  "SYLVA", "y,k\n0,3\n1,3\n0,3\n1,3\n");
  ASSERT_NE(s.ctx(), nullptr);
  vekhost::run_in_frame([&] {
    int32_t list[4] = {};
    EXPECT_EQ(syl189(s.ctx(), 16, list, 5), 1) << vekhost::captured_log();
  });
}

}  // namespace
