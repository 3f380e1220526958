// The input-transformation record: encodings, statistics, replacement values, validation, the
// index sort and the standardisation of its columns.  Expected values are hand calculations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "subs/zint.h"
#include "subs/zip.h"

namespace {

const double kMiss = zsub::missing();

// A record with its statistics record; class levels get the frequencies given.
struct Rec {
  ZIPVAR zv{};
  QjdbVariable meta{};
  std::vector<double> freqs, levelValues;
  std::vector<int16_t> marks;
  VekPool *pool = v_global_gcb_anchor->proc_pool;
  explicit Rec(std::vector<double> f, int encode = 10, int dums = 0, int level = 1) : freqs(std::move(f)) {
    zv.name = {0, 1, "X"};
    zv.level = level;
    zv.encode = encode;
    zv.cats = static_cast<int>(freqs.size());
    zv.dums = dums;
    zv.dim = dums;
    zv.levmiss = -1;
    zv.meta = &meta;
    levelValues.resize(freqs.size());
    for (size_t i = 0; i < freqs.size(); ++i) levelValues[i] = 10.0 * (i + 1);
    meta.levelFreq = freqs.data();
    meta.levelValue = levelValues.data();
  }
  void mark(int level) {
    marks.resize(freqs.size());
    marks[level] = 1;
    zv.empty = marks.data();
  }
  double v(int r, int j) const { return zv.value[r * zv.dim + j]; }
};

std::string logged() { return vekhost::captured_log(); }
bool has(const std::string &text) { return logged().find(text) != std::string::npos; }

}  // namespace

TEST(ZipEncode, RowsOfEachEncoding) {
  struct Case {
    int encode, dums;
    std::vector<double> freqs;
    int levmiss, marked;
    std::vector<std::vector<double>> rows;
  } cases[] = {
      {10, 2, {1, 1, 1}, -1, -1, {{1, 0}, {0, 1}, {0, 0}}},
      {11, 2, {1, 1, 1}, -1, -1, {{1, 0}, {0, 1}, {-1, -1}}},
      {5, 1, {1, 1, 2}, -1, -1, {{0.125}, {0.375}, {0.75}}},
      // The missing level and a marked level keep zero rows and do not advance k.
      {11, 2, {1, 9, 1, 7, 1}, 1, 3, {{1, 0}, {0, 0}, {0, 1}, {0, 0}, {-1, -1}}},
      {5, 1, {1, 5, 1, 2}, 1, -1, {{0.125}, {0}, {0.375}, {0.75}}},
      {3, 1, {1, 1, 1, 1}, 0, -1, {{0}, {0}, {1}, {2}}},
      {4, 1, {1, 1, 1}, -1, -1, {{0}, {0.5}, {1}}},
      {1, 1, {1, 1}, -1, -1, {{10}, {20}}},
      {6, 2, {1, 1, 1}, -1, -1, {{0, 0}, {1, 0}, {1, 1}}},
      {9, 3, {1, 1, 1}, -1, -1, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
  };
  for (const auto &c : cases) {
    Rec r(c.freqs, c.encode, c.dums);
    r.zv.levmiss = c.levmiss;
    if (c.marked >= 0) r.mark(c.marked);
    ASSERT_EQ(zipenco(&r.zv, r.pool), 0);
    for (size_t i = 0; i < c.rows.size(); ++i)
      for (size_t j = 0; j < c.rows[i].size(); ++j)
        EXPECT_NEAR(r.v(static_cast<int>(i), static_cast<int>(j)), c.rows[i][j], 1e-15)
            << "encode " << c.encode << " row " << i << " col " << j;
  }
  // Contrast-like encoding 7: +a then -a, a = sqrt(1.5 (d+1) / ((d+1)^2 - 1)); d = 2: a = sqrt(4.5/8).
  Rec dev({1, 1, 1}, 7, 2);
  ASSERT_EQ(zipenco(&dev.zv, dev.pool), 0);
  const double a = std::sqrt(4.5 / 8);
  EXPECT_DOUBLE_EQ(dev.v(0, 0), -a);
  EXPECT_DOUBLE_EQ(dev.v(1, 0), a);
  EXPECT_DOUBLE_EQ(dev.v(1, 1), -a);
  EXPECT_DOUBLE_EQ(dev.v(2, 1), a);
}

TEST(ZipEncode, CircleIndicatorAndRefusal) {
  // L = 5 on the circle: the first and last level meet at (0, 1); the indicator column is 0.
  Rec r({1, 1, 1, 1, 1}, 8, 2);
  r.zv.miv = 1;
  r.zv.mivx = 2;
  r.zv.dim = 3;
  ASSERT_EQ(zipenco(&r.zv, r.pool), 0);
  const double want[5][2] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}, {0, 1}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(r.v(i, 0), want[i][0], 1e-15) << i;
    EXPECT_NEAR(r.v(i, 1), want[i][1], 1e-15) << i;
    EXPECT_EQ(r.v(i, 2), 0);
  }
  // Without positive frequencies standardisation is switched off.
  Rec zero({0, 0}, 10, 1);
  zero.zv.std = 6;
  ASSERT_EQ(zipenco(&zero.zv, zero.pool), 0);
  EXPECT_EQ(zero.zv.std, 0);
  // The simplex encoding has no columns to give: the variable is refused, not left all zero.
  Rec simplex({1, 1, 1}, 12, 2);
  vekhost::clear_captured();
  EXPECT_EQ(zipenco(&simplex.zv, simplex.pool), 2000);
  EXPECT_TRUE(has("encoding=simplex does not work yet"));
  // No dummies: nothing to do.
  Rec none({1, 1}, 10, 0);
  EXPECT_EQ(zipenco(&none.zv, none.pool), 0);
  EXPECT_EQ(none.zv.value, nullptr);
}

TEST(ZipStat, ModesMedianAndColumns) {
  // Two modes on a nominal input: no smoothing, the first wins; MODE replaces by their average.
  Rec nom({10, 10, 3}, 10, 2, 1);
  nom.zv.miss = 6;
  nom.zv.unrec = 6;
  ASSERT_EQ(zipenco(&nom.zv, nom.pool), 0);
  ASSERT_EQ(zipstat(&nom.zv, nom.pool), 0);
  EXPECT_DOUBLE_EQ(nom.zv.maxfq, 9.9);
  EXPECT_EQ(nom.zv.nmodes, 2);
  EXPECT_EQ(nom.zv.mode, 0);
  vekhost::clear_captured();
  EXPECT_EQ(zipmiss(&nom.zv, nom.pool), 4);
  EXPECT_TRUE(has("Variable X does not have a unique mode."));
  EXPECT_DOUBLE_EQ(nom.zv.missv[0], 0.5);
  EXPECT_DOUBLE_EQ(nom.zv.missv[1], 0.5);
  EXPECT_EQ(nom.zv.unrecv, nom.zv.missv);
  // Column 0 takes 1 on 10 of 23: mean 10/23, sd sqrt(p (1 - p) F / (F - 1)).
  const double p = 10.0 / 23;
  EXPECT_DOUBLE_EQ(nom.zv.meanx[0], p);
  EXPECT_NEAR(nom.zv.stdx[0], std::sqrt(p * (1 - p) * 23 / 22), 1e-15);
  EXPECT_EQ(nom.zv.minx[0], 0);
  EXPECT_EQ(nom.zv.maxx[0], 1);
  EXPECT_EQ(nom.zv.freqx[0], 23);

  // Ordinal 5, 1, 5, 9, 1, 9: one smoothing pass gives the single mode at level 3.
  Rec ord({5, 1, 5, 9, 1, 9}, 3, 1, 2);
  ASSERT_EQ(zipenco(&ord.zv, ord.pool), 0);
  vekhost::clear_captured();
  ASSERT_EQ(zipstat(&ord.zv, ord.pool), 0);
  EXPECT_TRUE(has("Smoothing variable X 1 times yields 1 modes.")) << logged();
  EXPECT_EQ(ord.zv.mode, 3);
  EXPECT_EQ(ord.zv.nmodes, 1);
  // Median bracket of 30: the running sums 5, 6, 11, 20 cross 15 at level 3 on both sides.
  EXPECT_EQ(ord.zv.medlow, 3);
  EXPECT_EQ(ord.zv.medhigh, 3);

  // Ordinal 1, 1, 2: half of 4 is reached exactly at level 1, passed at level 2; MEDIAN averages.
  Rec med({1, 1, 2}, 3, 1, 2);
  med.zv.miss = 7;
  med.zv.unrec = 4;
  ASSERT_EQ(zipenco(&med.zv, med.pool), 0);
  ASSERT_EQ(zipstat(&med.zv, med.pool), 0);
  EXPECT_EQ(med.zv.medlow, 1);
  EXPECT_EQ(med.zv.medhigh, 2);
  ASSERT_EQ(zipmiss(&med.zv, med.pool), 0);
  EXPECT_DOUBLE_EQ(med.zv.missv[0], 1.5);
  EXPECT_DOUBLE_EQ(med.zv.unrecv[0], med.zv.meanx[0]);
  EXPECT_DOUBLE_EQ(med.zv.meanx[0], (0 * 1 + 1 * 1 + 2 * 2) / 4.0);
}

TEST(ZipStat, IntervalInput) {
  Rec r({}, 0, 0, 3);
  r.zv.trans = 1;
  r.zv.miv = 1;
  r.zv.mivx = 1;
  r.zv.dim = 2;
  r.meta = {2, 8, 4, 4, 20, 116, 16, std::sqrt(16.0 / 3), nullptr, nullptr};
  ASSERT_EQ(zipstat(&r.zv, r.pool), 0);
  EXPECT_EQ(r.zv.meanx[0], 5);
  EXPECT_EQ(r.zv.minx[0], 2);
  EXPECT_EQ(r.zv.meanx[1], 0);
  EXPECT_EQ(r.zv.maxx[1], 0);
  r.zv.miss = 4;
  r.zv.unrec = 4;
  ASSERT_EQ(zipmiss(&r.zv, r.pool), 0);
  EXPECT_EQ(r.zv.missv[0], 5);
  EXPECT_EQ(r.zv.missv[1], 1);  // the indicator says missing
  // No weight: statistics missing, no standardisation.
  Rec e({}, 0, 0, 3);
  e.zv.trans = 1;
  e.zv.dim = 1;
  e.zv.std = 1;
  ASSERT_EQ(zipstat(&e.zv, e.pool), 0);
  EXPECT_TRUE(zsub::isMissing(e.zv.meanx[0]));
  EXPECT_EQ(e.zv.std, 0);
  // The raw variable without columns: missnum is the mean.
  Rec raw({}, 0, 0, 3);
  raw.meta.weight = 4;
  raw.meta.sum = 10;
  raw.zv.miss = 4;
  ASSERT_EQ(zipmiss(&raw.zv, raw.pool), 0);
  EXPECT_EQ(raw.zv.missnum, 2.5);
}

TEST(ZipMiss, OptionConflictsAndInconsistencies) {
  struct Case { std::vector<double> freqs; int level, miss, unrec; const char *text; } cases[] = {
      {{}, 3, 6, 0, "Variable X must be specified in a CLASS statement in PROC QJDB"},
      {{}, 3, 0, 7, "Variable X must be specified in a CLASS statement in PROC QJDB"},
      {{1, 2}, 1, 7, 0, "Variable X must be specified as LEVEL=ORDINAL or INTERVAL"},
      {{1, 2}, 2, 5, 0, "Variable X must be specified as LEVEL=INTERVAL in order to be used with MISSING=MIDRANGE"},
  };
  for (const auto &c : cases) {
    Rec r(c.freqs, 3, 0, c.level);
    r.zv.miss = c.miss;
    r.zv.unrec = c.unrec;
    vekhost::clear_captured();
    EXPECT_EQ(zipmiss(&r.zv, r.pool), 2000) << c.text;
    EXPECT_TRUE(has(c.text)) << logged();
    EXPECT_EQ(r.zv.missv, nullptr);
  }
  // A replacement array where the treatment asks for none is an inconsistency.
  Rec r({1, 2}, 3, 1, 2);
  double stray[1] = {0};
  r.zv.miss = 1;
  r.zv.unrec = 1;
  r.zv.missv = stray;
  vekhost::clear_captured();
  EXPECT_EQ(zipmiss(&r.zv, r.pool), 9999);
  EXPECT_TRUE(has("zipmiss: zv->miss=1 and zv->miv=0 but zv->missv="));
  // CATEGORY and a number mark their columns -666; class input missnum follows the level.
  Rec cat({1, 3, 1}, 3, 1, 2);
  cat.zv.miss = 3;
  cat.zv.unrec = 9;
  cat.zv.miv = 1;
  cat.zv.mivx = 1;
  cat.zv.dim = 2;
  ASSERT_EQ(zipenco(&cat.zv, cat.pool), 0);
  ASSERT_EQ(zipstat(&cat.zv, cat.pool), 0);
  ASSERT_EQ(zipmiss(&cat.zv, cat.pool), 0);
  EXPECT_EQ(cat.zv.missv[0], -666);
  EXPECT_EQ(cat.zv.missv[1], 1);
  EXPECT_EQ(cat.zv.unrecv[0], -666);
  EXPECT_EQ(cat.zv.unrecv[1], -666);
}

TEST(ZipBug, ValidationAndDump) {
  Rec ok({1, 1}, 10, 2);
  vekhost::clear_captured();
  EXPECT_EQ(zipbug(&ok.zv, "chk", 0), 0);
  EXPECT_EQ(logged(), "");
  EXPECT_EQ(zipbug(&ok.zv, "chk", 1), 0);
  EXPECT_TRUE(has("chk: address of ZIPVAR="));
  EXPECT_TRUE(has("level    =1 "));
  EXPECT_TRUE(has("name     =X"));
  struct Case { int dums, trans, dim, encode; } bad[] = {{2, 1, 3, 10}, {2, 0, 3, 10}, {1, 0, 1, 13}};
  for (const auto &c : bad) {
    Rec r({1, 1}, c.encode, c.dums);
    r.zv.trans = c.trans;
    r.zv.dim = c.dim;
    vekhost::clear_captured();
    EXPECT_EQ(zipbug(&r.zv, "chk", 6), 9999);  // asks for the abort: reported, not carried out
    EXPECT_TRUE(has("chk: invalid ZIPVAR structure"));
    EXPECT_TRUE(has("???"));
  }
  ZipDesc names[2] = {{0, 33, "A"}, {0, 1, "B"}};
  ok.zv.namex = names;
  vekhost::clear_captured();
  EXPECT_EQ(zipbug(&ok.zv, "chk", 0), 9999);
  EXPECT_TRUE(has("chk: invalid namex array in ZIPVAR structure"));
  EXPECT_EQ(zipbug(nullptr, "chk", 0), 9999);
}

TEST(ZipRank, NaturalMergeSortsIndices) {
  const std::vector<std::vector<double>> inputs = {
      {3, 1, 2, 1, 5}, {1, 2, 3, 4}, {9, 8, 7, 6, 5, 4}, {2, 2, 2}, {5}, {},
      {4, 7, 1, 8, 2, 9, 3, 3, 0, 6, 5, 11, 10}};
  for (const auto &in : inputs) {
    const int n = static_cast<int>(in.size());
    std::vector<int> idx(2 * n + 2, -1);
    ASSERT_EQ(zrankl(in.data(), n, idx.data(), 0), n);
    std::vector<int> seen(n, 0);
    for (int i = 0; i < n; ++i) {
      ASSERT_GE(idx[i], 0);
      ++seen[idx[i]];
      if (i) {
        EXPECT_LE(in[idx[i - 1]], in[idx[i]]);
      }
    }
    for (int s : seen) EXPECT_EQ(s, 1);
  }
  const double withMissing[] = {3, kMiss, 1, kMiss, 2};
  int idx[10];
  ASSERT_EQ(zrankl(withMissing, 5, idx, 1), 3);
  EXPECT_EQ(idx[0], 2);
  EXPECT_EQ(idx[1], 4);
  EXPECT_EQ(idx[2], 0);
}

// ---------------------------------------------------------------------------------------------

namespace {

QjdbHeader header(double N, double Wt, const char *vardef = "DF      ") {
  QjdbHeader h{};
  h.tolScale = 1;
  std::memcpy(h.vardef, vardef, 8);
  h.nobs = N;
  h.weight = Wt;
  return h;
}

// An interval input with an indicator column: 4 nonmissing values 2, 4, 6, 8 of 6 rows.
Rec intervalInput(int method, double replacement) {
  Rec r({}, 0, 0, 3);
  r.zv.trans = 1;
  r.zv.miv = 1;
  r.zv.mivx = 1;
  r.zv.dim = 2;
  r.zv.std = method;
  r.meta = {2, 8, 4, 4, 20, 120, 20, std::sqrt(20.0 / 3), nullptr, nullptr};
  zipstat(&r.zv, r.pool);
  if (!zsub::isMissing(replacement)) {
    r.zv.missv = static_cast<double *>(vmalcp_handler(r.pool, 16, 0x2000));
    r.zv.missv[0] = replacement;
    r.zv.missv[1] = 1;
  }
  return r;
}

}  // namespace

TEST(ZipStd, IntervalColumns) {
  struct Case { int method; double X; double loc0, scale0, loc1, scale1; } cases[] = {
      {0, kMiss, 0, 1, 0, 1},
      {1, kMiss, 5, 1, 1.0 / 3, 1},
      {1, 11, (20 + 11 * 2) / 6.0, 1, 1.0 / 3, 1},          // missing weight placed at X
      {7, 1, 1, 7, 0, 1},                                     // X below the minimum
      {7, 10, 2, 8, 0, 1},                                    // X above the maximum
      {8, 1, 4.5, 3.5, 0.5, 0.5},
      {9, -12, 0, 12, 0, 1},
      {3, kMiss, 0, 40, 0, 4},                                // times dim
      {5, kMiss, 0, std::sqrt(30.0) * std::sqrt(2.0), 0, std::sqrt(1.0 / 3) * std::sqrt(2.0)},
      // Standard deviation with X: C' = 20 + 4 a (X - 5), a = (X - 5) 2/6, divisor N - 1 = 5.
      {6, 11, 7, std::sqrt((20 + 4 * 2.0 * 6) / 5) * std::sqrt(2.0), 1.0 / 3,
       std::sqrt((1.0 / 3) * (2.0 / 3) * 6 / 5) * std::sqrt(2.0)},
      {6, kMiss, 5, std::sqrt(20.0 / 3) * std::sqrt(2.0), 1.0 / 3,
       std::sqrt((1.0 / 3) * (2.0 / 3) * 6 / 5) * std::sqrt(2.0)},
  };
  for (const auto &c : cases) {
    Rec r = intervalInput(c.method, c.X);
    QjdbHeader h = header(6, 6);
    ASSERT_EQ(zipstd(&r.zv, r.pool, &h, nullptr), 0) << c.method;
    EXPECT_NEAR(r.zv.location[0], c.loc0, 1e-13) << c.method;
    EXPECT_NEAR(r.zv.unstdize[0], c.scale0, 1e-13) << c.method;
    EXPECT_NEAR(r.zv.stdize[0], 1 / c.scale0, 1e-13) << c.method;
    EXPECT_NEAR(r.zv.location[1], c.loc1, 1e-13) << c.method;
    EXPECT_NEAR(r.zv.unstdize[1], c.scale1, 1e-13) << c.method;
    if (!zsub::isMissing(c.X)) {
      EXPECT_NEAR(r.zv.missv[0], c.method == 0 ? c.X : (c.X - c.loc0) / c.scale0, 1e-13) << c.method;
    }
  }
  // No missing values: the indicator column keeps location 0 and multiplier 1.
  Rec full = intervalInput(1, kMiss);
  QjdbHeader h = header(4, 4);
  ASSERT_EQ(zipstd(&full.zv, full.pool, &h, nullptr), 0);
  EXPECT_EQ(full.zv.location[1], 0);
  EXPECT_EQ(full.zv.stdize[1], 1);
  // Robust methods cannot run on an interval input: message, 2000, every column still filled.
  Rec mad = intervalInput(11, kMiss);
  h = header(6, 6);
  vekhost::clear_captured();
  EXPECT_EQ(zipstd(&mad.zv, mad.pool, &h, nullptr), 2000);
  EXPECT_TRUE(has("STDIZE=MAD does not work yet for VAR variables"));
  EXPECT_EQ(mad.zv.stdize[0], 1);
  EXPECT_EQ(mad.zv.stdize[1], 1);
  Rec odd = intervalInput(21, kMiss);
  vekhost::clear_captured();
  EXPECT_EQ(zipstd(&odd.zv, odd.pool, &h, nullptr), 2000);
  EXPECT_TRUE(has("std=21? not working yet"));
}

TEST(ZipStd, ClassColumns) {
  // Three levels of frequency 2, 3, 5 in two dummy columns, method 6 with VARDEF=DF.
  Rec r({2, 3, 5}, 10, 2, 1);
  r.zv.std = 6;
  ASSERT_EQ(zipenco(&r.zv, r.pool), 0);
  ASSERT_EQ(zipstat(&r.zv, r.pool), 0);
  std::vector<double> scratch(6);
  QjdbHeader h = header(10, 10);
  ASSERT_EQ(zipstd(&r.zv, r.pool, &h, scratch.data()), 0);
  // Column 0: 1 on 2 of 10, mean 0.2, corrected sum of squares 1.6 over 9; times sqrt(2).
  const double s0 = std::sqrt(1.6 / 9) * std::sqrt(2.0);
  EXPECT_DOUBLE_EQ(r.zv.location[0], 0.2);
  EXPECT_DOUBLE_EQ(r.zv.unstdize[0], s0);
  EXPECT_DOUBLE_EQ(r.zv.stdize[0], 1 / s0);
  EXPECT_DOUBLE_EQ(r.v(0, 0), 0.8 / s0);
  EXPECT_DOUBLE_EQ(r.v(2, 0), -0.2 / s0);
  const double s1 = std::sqrt(10 * 0.3 * 0.7 / 9) * std::sqrt(2.0);
  EXPECT_DOUBLE_EQ(r.zv.location[1], 0.3);
  EXPECT_DOUBLE_EQ(r.zv.unstdize[1], s1);

  // MAD where more than half of the weight sits on one value: the scale 0 becomes range / 100.
  Rec m({6, 1, 1}, 3, 1, 2);
  m.zv.std = 11;
  ASSERT_EQ(zipenco(&m.zv, m.pool), 0);
  ASSERT_EQ(zipstat(&m.zv, m.pool), 0);
  vekhost::clear_captured();
  ASSERT_EQ(zipstd(&m.zv, m.pool, &h, scratch.data()), 0);
  EXPECT_TRUE(has("The estimated scale for  is zero and will be replaced by the range divided by 100.") ||
              has("is zero and will be replaced by the range divided by 100."));
  EXPECT_DOUBLE_EQ(m.zv.location[0], 0);
  EXPECT_DOUBLE_EQ(m.zv.unstdize[0], 0.02);  // range 2, times sqrt(1)
  EXPECT_DOUBLE_EQ(m.v(2, 0), 100);

  // Every taking-part row holds one value: sd 0, the column keeps location 0 and multiplier 1.
  Rec one({4, 4}, 10, 1, 1);
  one.zv.std = 6;
  one.zv.levmiss = 1;
  ASSERT_EQ(zipenco(&one.zv, one.pool), 0);
  ASSERT_EQ(zipstat(&one.zv, one.pool), 0);
  ASSERT_EQ(zipstd(&one.zv, one.pool, &h, scratch.data()), 0);
  EXPECT_EQ(one.zv.location[0], 0);
  EXPECT_EQ(one.zv.stdize[0], 1);

  // An estimator's failure (the AGK proportion too small) leaves the multiplier unset.
  Rec agk({1, 1, 1}, 3, 1, 2);
  agk.zv.std = 14;
  agk.zv.tune = 0.1;
  ASSERT_EQ(zipenco(&agk.zv, agk.pool), 0);
  ASSERT_EQ(zipstat(&agk.zv, agk.pool), 0);
  EXPECT_EQ(zipstd(&agk.zv, agk.pool, &h, scratch.data()), 112);
  EXPECT_EQ(agk.zv.location[0], 0);
  EXPECT_EQ(agk.zv.unstdize[0], 1);
  EXPECT_EQ(agk.zv.stdize[0], 0);
}

TEST(ZipMemory, RefusedBlocksGiveTheOutOfMemoryStatus) {
  // The record's arrays: 1016 at once.
  vekhost::HostPool *p = vekhost::proc_pool();
  for (int which = 0; which < 3; ++which) {
    Rec r({1, 2, 3}, 10, 2, 2);
    r.zv.miss = 4;
    if (which > 0) {
      ASSERT_EQ(zipenco(&r.zv, r.pool), 0);
    }
    if (which > 1) {
      ASSERT_EQ(zipstat(&r.zv, r.pool), 0);
    }
    p->refuse_request = p->stats.requests + 1;
    p->refuse_once = true;
    const int st = which == 0 ? zipenco(&r.zv, r.pool) : which == 1 ? zipstat(&r.zv, r.pool) : zipmiss(&r.zv, r.pool);
    p->refuse_request = -1;
    p->refuse_once = false;
    EXPECT_EQ(st, 1016) << which;
  }
  // An estimator's copies: 116 with its message, results missing.
  vekhost::HostPool *s = vekhost::second_pool();
  ZsdzRequest q{};
  double x[3] = {1, 2, 3};
  q.method = 10;
  q.n = 3;
  q.values = x;
  q.name = {0, 1, "X"};
  std::memcpy(q.vardef, "DF      ", 8);
  s->refuse_request = s->stats.requests + 1;
  s->refuse_once = true;
  vekhost::clear_captured();
  EXPECT_EQ(zstdize(&q), 116);
  s->refuse_request = -1;
  s->refuse_once = false;
  EXPECT_TRUE(has("not enough memory in zsdzqntl"));
  EXPECT_TRUE(zsub::isMissing(q.location));
}

TEST(ZipStd, MissingLevelTakesPartWithItsReplacement) {
  // Levels 0 and 1 (frequencies 2, 3) coded 0 and 1; level 2 stands for the missing value
  // (frequency 5) and is replaced by the midrange 0.5.  The mean counts it there:
  // (0 * 2 + 1 * 3 + 0.5 * 5) / 10 = 0.55; replacement values and rows are shifted by it.
  Rec r({2, 3, 5}, 3, 1, 3);
  r.zv.levmiss = 2;
  r.zv.miss = 5;
  r.zv.unrec = 4;
  r.zv.std = 1;
  ASSERT_EQ(zipenco(&r.zv, r.pool), 0);
  ASSERT_EQ(zipstat(&r.zv, r.pool), 0);
  ASSERT_EQ(zipmiss(&r.zv, r.pool), 0);
  EXPECT_DOUBLE_EQ(r.zv.missv[0], 0.5);
  EXPECT_DOUBLE_EQ(r.zv.unrecv[0], 0.6);
  std::vector<double> scratch(6);
  QjdbHeader h = header(10, 10);
  ASSERT_EQ(zipstd(&r.zv, r.pool, &h, scratch.data()), 0);
  EXPECT_DOUBLE_EQ(r.zv.location[0], 0.55);
  EXPECT_DOUBLE_EQ(r.zv.stdize[0], 1);
  EXPECT_NEAR(r.zv.missv[0], -0.05, 1e-15);
  EXPECT_NEAR(r.zv.unrecv[0], 0.05, 1e-15);
  EXPECT_DOUBLE_EQ(r.v(0, 0), -0.55);
  EXPECT_DOUBLE_EQ(r.v(1, 0), 0.45);
  EXPECT_EQ(r.v(2, 0), 0);  // the missing level's row is left alone
}
