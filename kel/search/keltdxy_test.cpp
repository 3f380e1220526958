// Target-by-input tables: bins of interval and nominal inputs, raw and binned tables that agree,
// the end step's pooling and the hidden missing bin, the pool account, refusals, and the merge
// engine reading a prepared table.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelrule.h"
#include "kel/search/kelhier.h"
#include "kel/search/kelsearch.h"
#include "kel/search/keltdxy.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace {

// A run with a class target y (`classes` classes), an interval input x and a nominal input n of
// `levels` levels (level 0 is the missing level).
struct TdxyRun {
  KelContext *ctx = nullptr;
  KelClassTarget *ct = nullptr;
  KelLevelTable *lt = nullptr;
  int32_t y = -1, x = -1, n = -1;
  KelTdxyPoolAccount account{nullptr, 0, 0};
  std::vector<std::vector<unsigned char>> tables;

  TdxyRun(int32_t classes, double lo, double hi, bool x_missing, int32_t levels, int64_t rows) {
    vekhost::clear_conditions();
    tables.reserve(16);  // blocks are referred to while others are added
    EXPECT_EQ(kel740(&ctx), 0);
    EXPECT_EQ(kel759(ctx, 4), 0);
    KelVariableSet *s = ctx->variable_set;
    EXPECT_EQ(kel674(s, 1, "y", &y), 0);
    EXPECT_EQ(kel674(s, 1, "x", &x), 0);
    EXPECT_EQ(kel674(s, 1, "n", &n), 0);
    kel687(s, y, 2);
    kel688(s, y, 0);
    kel687(s, x, 7);
    kel688(s, x, 2);
    kel687(s, n, 7);
    kel688(s, n, 0);
    EXPECT_EQ(KelVsetIntStatBegin(s), 0);
    EXPECT_EQ(kel683(s, x, lo, hi), 0);
    if (x_missing) kelv58(s, x);
    int64_t bytes = 0;
    kel600(levels + 2, 0, 8, &bytes);
    lt = static_cast<KelLevelTable *>(dsup_alloc(bytes));
    EXPECT_EQ(kel621(lt, bytes, 0, 8), 0);
    for (int32_t k = 0; k < levels; ++k) {
      const std::string text = "L" + std::to_string(k);
      double code = 0;
      EXPECT_EQ(kel601(lt, text.data(), static_cast<int32_t>(text.size()), &code), 0);
    }
    EXPECT_EQ(kel675(s, n, lt), 0);
    kel641(s);
    s->targetLevelCount = classes;
    s->inputCount = 2;
    s->nominalInputCount = 1;
    s->ordinalInputCount = 0;
    s->maxNominalLevels = levels;
    EXPECT_EQ(kel500(classes, 0, 0, &bytes), 0);
    ct = static_cast<KelClassTarget *>(dsup_alloc(bytes));
    EXPECT_EQ(kel508(ct, classes, 0, 0, 0, 0, bytes), 0);
    EXPECT_EQ(kel189(ctx->tree, KEL_SLOT_TARGET), 0);
    EXPECT_EQ(kel190(ctx->tree, KEL_SLOT_TARGET, ct), 0);
    ctx->observation_count = rows;
    ctx->tgen->maximum_atoms = 100;
    ctx->tgen->interval_bins = 100;
    ctx->tgen->minimum_category_size = 1;
  }
  ~TdxyRun() {
    kel190(ctx->tree, KEL_SLOT_TARGET, nullptr);
    kel675(ctx->variable_set, n, nullptr);
    dsup_free(ct);
    dsup_free(lt);
    kel741(ctx);
  }
  // Sets up a table on input v in a block of the sized bytes (or `bytes` when given).
  int make(int32_t v, void **out, int64_t bytes = -1, KelRule *rule = nullptr) {
    int64_t need = 0, search = 0;
    int rc = KelTdxyBytesNeeded(ctx, -1, 0, -1, v, y, rule, &need, &search);
    if (rc != 0) return rc;
    tables.emplace_back(static_cast<size_t>(need + 64), 0xAB);
    *out = tables.back().data();
    return KelTdxyInit(ctx, *out, bytes >= 0 ? bytes : need, -1, 0, -1, v, y, rule);
  }
  KelTargetByInputTable *tab(void *t) { return static_cast<KelTargetByInputTable *>(t); }
};

std::vector<double> result_of(void *t, int32_t *bins = nullptr, int32_t *missing = nullptr) {
  int32_t nb = 0, mb = 0;
  double *r = nullptr;
  EXPECT_EQ(KelTdxyGetResult(t, nullptr, &nb, nullptr, &mb, nullptr, nullptr, nullptr, &r), 0);
  if (bins) *bins = nb;
  if (missing) *missing = mb;
  auto *k = static_cast<KelTargetByInputTable *>(t);
  return std::vector<double>(r, r + k->resultLength);
}

// Feeds rows {y, x, n} one by one, each placed at the variables' positions.
void feed(const TdxyRun &run, void *t, const std::vector<std::vector<double>> &rows) {
  for (const auto &r : rows) {
    std::vector<double> v(8, 0.0);
    v[static_cast<size_t>(run.y - 1)] = r[0];
    v[static_cast<size_t>(run.x - 1)] = r[1];
    v[static_cast<size_t>(run.n - 1)] = r[2];
    ASSERT_EQ(KelTdxyAccum(t, 0, v.data(), 1.0), 0);
  }
}

TEST(KelTdxy, IntervalBinsFollowTheSplitPrecision) {
  struct Case {
    double lo, hi;
    bool missing;
    int precision;  // -1 never set
    int32_t bins;   // number of bins at set-up, missing bin included
  } cases[] = {
      {0, 0.5, true, 2, 51},     // step 0.01 > 0.5 / 100: 50 value bins and the missing bin
      {0, 0.5, false, 2, 50},
      {0, 0.07, false, 2, 7},    // the step is 0.1 x 0.1, just above 0.01: 7 bins, not 8
      {0, 10, true, 0, 11},      // precision 0: step 1
      {0, 1, false, -1, 100},    // never set: no step
  };
  for (const Case &c : cases) {
    TdxyRun r(2, c.lo, c.hi, c.missing, 3, 10000);
    if (c.precision >= 0) r.ctx->tgen->split_precision = c.precision;
    void *t = nullptr;
    ASSERT_EQ(r.make(r.x, &t), 0) << c.hi;
    EXPECT_FALSE(r.tab(t)->flags & KEL_TDXY_RAW);
    EXPECT_EQ(r.tab(t)->bins, c.bins) << c.hi << " precision " << c.precision;
    EXPECT_EQ(r.tab(t)->missingBin, c.missing ? c.bins - 1 : KEL_TDXY_UNSET);
  }
  // Ranges of 5e-13 cannot split; 1e-12 can.
  TdxyRun small(2, 0, 5e-13, false, 3, 10000);
  void *t = nullptr;
  EXPECT_EQ(small.make(small.x, &t), KEL_TDXY_UNUSABLE);
  TdxyRun edge(2, 0, 1e-12, false, 3, 10000);
  EXPECT_EQ(edge.make(edge.x, &t), 0);
}

// Values 0..10 in 11 bins (with a missing bin): the upper bound lands in the last value bin; the
// empty missing bin is dropped at the end, and the result rows are (count, weight) per class.
TEST(KelTdxy, BinnedIntervalTableEndsWithoutEmptyBins) {
  TdxyRun r(2, 0, 10, true, 3, 10000);
  r.ctx->tgen->interval_bins = 10;
  void *t = nullptr;
  ASSERT_EQ(r.make(r.x, &t), 0);
  ASSERT_EQ(r.tab(t)->bins, 11);
  feed(r, t, {{0, 0, 1}, {1, 10, 1}, {1, 9.99, 1}, {0, 5, 1}});
  EXPECT_EQ(KelTdxyEnd(t), 0);
  ASSERT_EQ(KelTdxyPrepSplitSearch(t, &r.account, nullptr, nullptr, nullptr), 0);
  int32_t bins = 0, missing = 0;
  const auto res = result_of(t, &bins, &missing);
  EXPECT_EQ(bins, 3);
  EXPECT_EQ(missing, KEL_TDXY_UNSET);
  EXPECT_EQ(res, (std::vector<double>{1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 2, 2}));
  double *lo = nullptr, *hi = nullptr;
  KelTdxyGetResult(t, nullptr, nullptr, nullptr, nullptr, nullptr, &lo, &hi, nullptr);
  EXPECT_EQ(lo[2], 9.99);
  EXPECT_EQ(hi[2], 10);
  EXPECT_EQ(KelTdxyDestruct(t), 0);
  EXPECT_EQ(r.account.charged, 0);
  EXPECT_EQ(KelTdxyEnd(r.tables.emplace_back(4096, 0).data()), -390);
  vekhost::clear_conditions();
}

// A raw table (few observations) of the values 2, 2, 3 and one missing value: bins 2, 3 and
// missing with counts 2, 1, 1; a binned table with one value per bin gives the same rows.
TEST(KelTdxy, RawAndBinnedTablesAgree) {
  const double M = dsup_missing();
  const std::vector<std::vector<double>> rows = {{0, 2, 1}, {1, 3, 1}, {1, 2, 1}, {0, M, 1}};
  TdxyRun raw(2, 0, 4, true, 3, 4);
  void *a = nullptr;
  ASSERT_EQ(raw.make(raw.x, &a), 0);
  ASSERT_TRUE(raw.tab(a)->flags & KEL_TDXY_RAW);
  feed(raw, a, rows);
  EXPECT_EQ(KelTdxyEnd(a), 0);
  ASSERT_EQ(KelTdxyPrepSplitSearch(a, &raw.account, nullptr, nullptr, nullptr), 0);
  int32_t bins = 0, missing = 0;
  const auto ra = result_of(a, &bins, &missing);
  EXPECT_EQ(bins, 3);
  EXPECT_EQ(missing, 2);
  EXPECT_EQ(ra, (std::vector<double>{1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0}));
  double *lo = nullptr;
  KelTdxyGetResult(a, nullptr, nullptr, nullptr, nullptr, nullptr, &lo, nullptr, nullptr);
  EXPECT_EQ(lo[0], 2);
  EXPECT_EQ(lo[1], 3);
  EXPECT_TRUE(wzmis(lo[2]));
  EXPECT_GT(raw.account.charged, 0);

  TdxyRun bin(2, 0, 4, true, 3, 10000);
  bin.ctx->tgen->interval_bins = 5;  // bins of width 1: values 2 and 3 apart
  void *b = nullptr;
  ASSERT_EQ(bin.make(bin.x, &b), 0);
  ASSERT_FALSE(bin.tab(b)->flags & KEL_TDXY_RAW);
  feed(bin, b, rows);
  EXPECT_EQ(KelTdxyEnd(b), 0);
  ASSERT_EQ(KelTdxyPrepSplitSearch(b, &bin.account, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(result_of(b), ra);

  // Nominal levels through a raw and a binned table.
  const std::vector<std::vector<double>> nrows = {{0, 1, 1}, {1, 1, 2}, {1, 1, 2}, {0, 1, 0}, {1, 1, 3}};
  TdxyRun nr(2, 0, 4, false, 6, 5);  // 5 observations, 6 bins: raw
  ASSERT_EQ(nr.make(nr.n, &a), 0);
  ASSERT_TRUE(nr.tab(a)->flags & KEL_TDXY_RAW);
  EXPECT_EQ(KelTdxyAccumVec(a, 0, nullptr, nullptr, nullptr), 0);
  TdxyRun nb(2, 0, 4, false, 6, 10000);
  ASSERT_EQ(nb.make(nb.n, &b), 0);
  ASSERT_FALSE(nb.tab(b)->flags & KEL_TDXY_RAW);
  feed(nr, a, nrows);
  feed(nb, b, nrows);
  EXPECT_EQ(KelTdxyEnd(a), 0);
  EXPECT_EQ(KelTdxyEnd(b), 0);
  ASSERT_EQ(KelTdxyPrepSplitSearch(a, &nr.account, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(KelTdxyPrepSplitSearch(b, &nb.account, nullptr, nullptr, nullptr), 0);
  // Levels 1, 2, 3 then missing: (1,1 | 0,0), (0,0 | 2,2), (0,0 | 1,1), (1,1 | 0,0).
  EXPECT_EQ(result_of(a), (std::vector<double>{1, 1, 0, 0, 0, 0, 2, 2, 0, 0, 1, 1, 1, 1, 0, 0}));
  EXPECT_EQ(result_of(a), result_of(b));
  for (TdxyRun *r : {&raw, &bin, &nr, &nb}) {
    for (auto &blk : r->tables) KelTdxyDestruct(blk.data());
    EXPECT_EQ(r->account.charged, 0);
    EXPECT_GT(r->account.largest, 0);
  }
}

// The interval-target totals of a raw and of a binned table: targets c + {1, 2, 3, 5}, one per bin,
// have mean c + 2.75 and corrected sum of squares 8.75 wherever c lies (raw sums of squares of
// c = 1e8 leave no digit of it, and a spread read as none makes the table unusable).
TEST(KelTdxy, IntervalTargetTotalsOfAFarTarget) {
  for (int64_t rows : {4, 10000}) {
    for (double c : {0.0, 1e6, 1e8, 1e9}) {
      TdxyRun r(2, 0, 10, false, 3, rows);
      kel688(r.ctx->variable_set, r.y, 2);
      void *t = nullptr;
      ASSERT_EQ(r.make(r.x, &t), 0);
      std::vector<double> xv = {1.5, 3.5, 5.5, 7.5}, yv = {c + 1, c + 2, c + 3, c + 5};
      ASSERT_EQ(KelTdxyAccumVec(t, 4, nullptr, yv.data(), xv.data()), 0);
      ASSERT_EQ(KelTdxyEnd(t), 0) << c;
      ASSERT_EQ(KelTdxyPrepSplitSearch(t, &r.account, nullptr, nullptr, nullptr), 0) << c;
      double w = 0, mean = 0, ss = 0, wn = 0, meann = 0, ssn = 0;
      ASSERT_EQ(KelTdxyGetIntervalYTotals(t, &w, &mean, &ss, &wn, &meann, &ssn), 0);
      EXPECT_EQ(w, 4);
      EXPECT_EQ(mean, c + 2.75) << rows << " rows, c " << c;
      EXPECT_EQ(ss, 8.75) << rows << " rows, c " << c;
      EXPECT_EQ(ssn, 8.75);
      KelTdxyDestruct(t);
    }
  }
}

// Small nominal categories are pooled with the missing level; hiding the missing bin detaches them
// with the marker, showing it again restores the map.
TEST(KelTdxy, SmallCategoriesPoolIntoTheMissingBin) {
  TdxyRun r(2, 0, 4, false, 5, 10000);
  r.ctx->tgen->minimum_category_size = 5;
  void *t = nullptr;
  ASSERT_EQ(r.make(r.n, &t), 0);
  ASSERT_EQ(r.tab(t)->bins, 5);  // identity: levels 1..4 in bins 0..3, missing last
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 6; ++i) rows.push_back({static_cast<double>(i % 2), 0, 1});
  for (int i = 0; i < 6; ++i) rows.push_back({1, 0, 2});
  for (int i = 0; i < 4; ++i) rows.push_back({0, 0, 3});
  for (int i = 0; i < 5; ++i) rows.push_back({0, 0, 4});
  feed(r, t, rows);
  EXPECT_EQ(KelTdxyEnd(t), 0);
  ASSERT_EQ(KelTdxyPrepSplitSearch(t, &r.account, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(r.tab(t)->flags & KEL_TDXY_POOLED_SMALL);
  int32_t bins = 0, missing = 0, *map = nullptr;
  KelTdxyGetResult(t, nullptr, &bins, nullptr, &missing, &map, nullptr, nullptr, nullptr);
  EXPECT_EQ(bins, 4);
  EXPECT_EQ(missing, 3);
  EXPECT_EQ(std::vector<int32_t>(map, map + 5), (std::vector<int32_t>{3, 0, 1, 3, 2}));
  EXPECT_EQ(result_of(t), (std::vector<double>{3, 3, 3, 3, 0, 0, 6, 6, 5, 5, 0, 0, 4, 4, 0, 0}));
  KelTdxyMissHide(t);
  KelTdxyGetResult(t, nullptr, &bins, nullptr, &missing, &map, nullptr, nullptr, nullptr);
  EXPECT_EQ(bins, 3);
  EXPECT_EQ(missing, KEL_TDXY_UNSET);
  EXPECT_EQ(map[3], KEL_TDXY_POOLED);
  KelTdxyMissUnHide(t);
  KelTdxyGetResult(t, nullptr, &bins, nullptr, &missing, &map, nullptr, nullptr, nullptr);
  EXPECT_EQ(bins, 4);
  EXPECT_EQ(map[3], 3);
  EXPECT_EQ(map[0], 3);
  KelTdxyDestruct(t);
  EXPECT_EQ(r.account.charged, 0);
}

// Refusals: too small a block is not written; a raw table never writes past its buffers; every
// allocation of preparation refused gives -374 and leaves the account as it was; no observation 55.
TEST(KelTdxy, RefusalsLeaveNothingBehind) {
  TdxyRun r(2, 0, 4, true, 3, 4);
  void *t = nullptr;
  int64_t need = 0, search = 0;
  ASSERT_EQ(KelTdxyBytesNeeded(r.ctx, -1, 0, -1, r.x, r.y, nullptr, &need, &search), 0);
  EXPECT_GT(search, 0);
  vekhost::clear_captured();
  EXPECT_EQ(r.make(r.x, &t, need - 8), -388);
  EXPECT_NE(vekhost::captured_log().find("TDXY BYTES: node -1 plant 0 x " + std::to_string(r.x) + " need=" + std::to_string(need)),
            std::string::npos);
  const auto &block = r.tables.back();
  EXPECT_EQ(block[0], 0xAB);  // untouched
  EXPECT_EQ(r.make(r.x, &t), 0);
  EXPECT_EQ(KelTdxyEnd(t), KEL_TDXY_EMPTY);
  std::vector<double> row(8, 1.0);
  row[static_cast<size_t>(r.x - 1)] = 2;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(KelTdxyAccum(t, 0, row.data(), 1.0), 0);
  EXPECT_EQ(KelTdxyAccum(t, 0, row.data(), 1.0), -388);  // a fifth observation of a node of 4
  EXPECT_EQ(block[static_cast<size_t>(need)], 0xAB);
  auto *pool = static_cast<vekhost::HostPool *>(v_global_gcb_anchor->proc_pool);
  for (int k = 1; k <= 3; ++k) {
    pool->refuse_request = pool->stats.requests + k;
    pool->refuse_once = true;
    EXPECT_EQ(KelTdxyPrepSplitSearch(t, &r.account, nullptr, nullptr, nullptr), -374) << k;
    EXPECT_EQ(r.account.charged, 0);
  }
  pool->refuse_request = -1;
  EXPECT_EQ(KelTdxyPrepSplitSearch(t, nullptr, nullptr, nullptr, nullptr), -388);
  EXPECT_EQ(KelTdxyGetIntervalYTotals(t, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -388);
  EXPECT_EQ(KelTdxyInit(r.ctx, nullptr, 0, -1, 0, -1, r.x, r.y, nullptr), -388);
  vekhost::clear_conditions();
}

// Gini reduction of a two-way partition of class weights, by hand.
double gini2(const double *l, const double *rt) {
  auto g = [](double a, double b) {
    const double n = a + b;
    return n > 0 ? n * (1 - (a / n) * (a / n) - (b / n) * (b / n)) : 0.0;
  };
  const double n = l[0] + l[1] + rt[0] + rt[1];
  return (g(l[0] + rt[0], l[1] + rt[1]) - g(l[0], l[1]) - g(rt[0], rt[1])) / n;
}

// The merge engine reads a prepared table: the two-way search finds the best cut of every cut
// between the table's bins.
TEST(KelTdxy, MergeEngineReadsAPreparedTable) {
  TdxyRun r(2, 0, 10, false, 3, 10000);
  r.ctx->tgen->interval_bins = 10;
  void *t = nullptr;
  ASSERT_EQ(r.make(r.x, &t), 0);
  const double xs[] = {0.5, 1.5, 1.7, 2.5, 3.5, 4.5, 5.5, 5.6, 6.5, 7.5, 8.5, 9.5};
  const int ys[] = {0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1};
  std::vector<double> xv, yv;
  for (int i = 0; i < 12; ++i) {
    xv.push_back(xs[i]);
    yv.push_back(ys[i]);
  }
  ASSERT_EQ(KelTdxyAccumVec(t, 12, nullptr, yv.data(), xv.data()), 0);
  EXPECT_EQ(r.tab(t)->accumulated, 12);
  ASSERT_EQ(KelTdxyEnd(t), 0);
  ASSERT_EQ(KelTdxyPrepSplitSearch(t, &r.account, nullptr, nullptr, nullptr), 0);
  int32_t bins = 0;
  const auto res = result_of(t, &bins);
  ASSERT_EQ(bins, 9);  // no missing bin: the last of the 10 stays empty and is dropped
  double best = 0;
  for (int cut = 1; cut < bins; ++cut) {
    double l[2] = {0, 0}, rt[2] = {0, 0};
    for (int b = 0; b < bins; ++b)
      for (int k = 0; k < 2; ++k) (b < cut ? l : rt)[k] += res[static_cast<size_t>(4 * b + 2 * k + 1)];
    best = std::fmax(best, gini2(l, rt));
  }
  int64_t bytes = 0;
  kel404(2, 0, &bytes);
  std::vector<unsigned char> work(static_cast<size_t>(bytes));
  std::vector<double> ones = {1, 1};
  ASSERT_EQ(kel406(work.data(), KEL_CRIT_GINI, bytes, 2, bins, res.data(), ones.data(), nullptr, nullptr), 0);
  kel097(3, KEL_RULE_INTERVAL, 2, 0, 0, &bytes);
  std::vector<unsigned char> rb(static_cast<size_t>(bytes));
  auto *rule = reinterpret_cast<KelRule *>(rb.data());
  ASSERT_EQ(kel107(rule, bytes, KEL_RULE_INTERVAL, 2, 3, 0), 0);
  std::vector<int32_t> small(bins), assign(bins);
  std::vector<double> branches(static_cast<size_t>(bins * 4)), bestb(2, 0);
  ASSERT_EQ(kel400(work.data(), t, nullptr, rule, KEL_CRIT_GINI, r.x, -1, -1, 2, 1, 0, 0, 0, INT32_MIN, 0, 0,
                   small.data(), assign.data(), branches.data(), nullptr, nullptr, INT32_MIN, 6, 0.5, bestb.data(),
                   nullptr),
            0);
  double worth = 0;
  kel106(rule, &worth, KEL_RULE_STAT_TEST);
  EXPECT_NEAR(worth, best, 1e-12);
  int32_t b = 0;
  kel099(rule, 5.55, &b);
  EXPECT_EQ(b, 2);  // the best cut puts 0.5 .. 3.5 left (one event of five) and the rest right
  kel099(rule, 3.5, &b);
  EXPECT_EQ(b, 1);
  KelTdxyDestruct(t);
  EXPECT_EQ(r.account.charged, 0);
}

// Byte figures: a binned nn table is the header, the map, and counts and weights per cell.
TEST(KelTdxy, BytesOfATable) {
  TdxyRun r(3, 0, 4, false, 5, 10000);
  r.ctx->tgen->missing_policy = KEL_MV_DISTRIBUTE;  // keeps weights
  int64_t need = 0, search = 0;
  ASSERT_EQ(KelTdxyBytesNeeded(r.ctx, -1, 0, -1, r.n, r.y, nullptr, &need, &search), 0);
  const int64_t header = (sizeof(KelTargetByInputTable) + 7) / 8 * 8;
  EXPECT_EQ(need, header + 24 + 5 * 3 * 8 * 2);
  // Without a frequency variable and on the default policy, no weights.
  r.ctx->tgen->missing_policy = 0;
  ASSERT_EQ(KelTdxyBytesNeeded(r.ctx, -1, 0, -1, r.n, r.y, nullptr, &need, &search), 0);
  EXPECT_EQ(need, header + 24 + 5 * 3 * 8);
  // The budget of a root-sized table of each kind of input is at least each kind's own need.
  int64_t pool = 0;
  ASSERT_EQ(KelTdxyBytesInPool(r.ctx, &pool), 0);
  EXPECT_GE(pool, need + search);
}

// What a feed leaves in a table: its code, every cell's count, weight, sum and sum of squares and
// each bin's least and greatest value (their bytes: a zero's sign too), the observations, the
// non-missing ones and the flags.
struct FedTable {
  int rc = 0;
  std::vector<unsigned char> cells, bounds;
  int64_t accumulated = 0, non_missing = 0;
  uint32_t flags = 0;
};

FedTable fed_table(const KelTargetByInputTable *k, int rc) {
  FedTable f;
  f.rc = rc;
  const auto add = [](std::vector<unsigned char> &to, const void *p, int64_t count) {
    const auto *b = static_cast<const unsigned char *>(p);
    if (p != nullptr) to.insert(to.end(), b, b + 8 * count);
  };
  for (const void *a : {static_cast<const void *>(k->counts), static_cast<const void *>(k->weights),
                        static_cast<const void *>(k->sums), static_cast<const void *>(k->squares)})
    add(f.cells, a, k->cells);
  add(f.bounds, k->binLow, k->bins);
  add(f.bounds, k->binHigh, k->bins);
  f.accumulated = k->accumulated;
  f.non_missing = k->nonMissing;
  f.flags = k->flags;
  return f;
}

void expect_same_feed(const FedTable &a, const FedTable &b, const char *what) {
  EXPECT_EQ(a.rc, b.rc) << what;
  EXPECT_FALSE(b.cells.empty()) << what;
  EXPECT_TRUE(a.cells == b.cells) << what;
  EXPECT_TRUE(a.bounds == b.bounds) << what;
  EXPECT_EQ(a.accumulated, b.accumulated) << what;
  EXPECT_EQ(a.non_missing, b.non_missing) << what;
  EXPECT_EQ(a.flags, b.flags) << what;
}

}  // namespace

// A long column fed to a binned table of a class target on several threads gives the table of one
// feed in row order: every cell's count, each bin's least and greatest value (equal values of
// different signs of zero keep the first), the observations, the non-missing ones and the missing
// mark; interval and nominal inputs, with and without missing values.  A column with a value the
// table refuses is fed one observation at a time: the same code and what the rows before it left.
TEST(KelTdxy, ColumnsFedInSharesAsInOne) {
  const std::string threads = vekhost::get_option("THREADS"), cpus = vekhost::get_option("CPUCOUNT");
  const int64_t share_rows = kel_tdxy_share_rows;
  vekhost::set_option("THREADS", "YES");
  vekhost::set_option("CPUCOUNT", "4");
  const double M = dsup_missing();
  const int64_t n = 20000;
  uint64_t state = 12345;
  auto next = [&state]() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  std::vector<double> y(n), x(n), x_whole(n), levels(n);
  for (int64_t i = 0; i < n; ++i) {
    y[i] = static_cast<double>(next() % 3);
    const uint64_t u = next();
    // Zeros of one sign in the first quarter of the rows, of the other in the next, and so on.
    const double zero = (i / 5000) % 2 ? -0.0 : 0.0;
    x[i] = u % 11 == 0 ? M : (u % 7 == 0 ? zero : static_cast<double>(u % 100000) / 9999.0);
    x_whole[i] = static_cast<double>(u % 50) / 5.0;  // no missing value
    levels[i] = static_cast<double>((u >> 4) % 5);   // level 0 is the missing level
  }
  struct Case {
    const char *what;
    bool nominal;
    const std::vector<double> *column;
    int64_t refused_at;  // -1: none
  };
  const Case cases[] = {{"interval, missing values", false, &x, -1},
                        {"interval, none missing", false, &x_whole, -1},
                        {"nominal", true, &levels, -1},
                        {"a class refused", false, &x, 15001},
                        {"a level refused", true, &levels, 9000}};
  for (const Case &c : cases) {
    std::vector<double> targets = y, column = *c.column;
    if (c.refused_at >= 0) (c.nominal ? column : targets)[static_cast<size_t>(c.refused_at)] = 7;
    FedTable fed[2];
    for (int way = 0; way < 2; ++way) {
      kel_tdxy_share_rows = way == 0 ? int64_t{1} << 40 : 1000;
      const int64_t shared = kel_tdxy_shared_feeds;
      TdxyRun r(3, -1, 11, true, 5, 100000);
      void *t = nullptr;
      ASSERT_EQ(r.make(c.nominal ? r.n : r.x, &t), 0) << c.what;
      KelTargetByInputTable *k = r.tab(t);
      ASSERT_FALSE(k->flags & KEL_TDXY_RAW) << c.what;
      ASSERT_TRUE(k->flags & KEL_TDXY_INTEGRAL) << c.what;
      const int rc = KelTdxyAccumVec(t, n, nullptr, targets.data(), column.data());
      vekhost::clear_conditions();
      if (way == 1) {
        EXPECT_EQ(kel_tdxy_shared_feeds - shared, c.refused_at < 0 ? 1 : 0) << c.what;
      }
      fed[way] = fed_table(k, rc);
      for (auto &blk : r.tables) KelTdxyDestruct(blk.data());
    }
    expect_same_feed(fed[1], fed[0], c.what);
    EXPECT_EQ(fed[0].rc != 0, c.refused_at >= 0) << c.what;
    EXPECT_FALSE(fed[0].bounds.empty() && !c.nominal) << c.what;
    EXPECT_EQ(fed[0].accumulated, c.refused_at < 0 ? n : c.refused_at) << c.what;
  }
  kel_tdxy_share_rows = share_rows;
  vekhost::set_option("THREADS", threads);
  vekhost::set_option("CPUCOUNT", cpus);
}

// A column fed to a binned table at once (a block of rows at a time) leaves the table that one
// observation at a time leaves: every cell's count, weight, sum and sum of squares bit for bit, each
// bin's least and greatest value, the observations, the non-missing ones and the flags; interval
// inputs with values on the bins' edges, outside the input's interval, infinite, not a number and
// missing, zeros of both signs, nominal levels with fractions; class and interval targets, with and
// without weights.  A refused row in a later block leaves what the rows before it left.
TEST(KelTdxy, ColumnsFedInBlocksAsOneAtATime) {
  const double M = dsup_missing(), inf = HUGE_VAL;
  const int64_t n = 1003;  // a block of 235 rows last: values four at a time and three alone
  uint64_t state = 777;
  auto next = [&state]() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  // The table's interval is [-1, 11] in 100 value bins: edges at -1 + 12 k / 99.
  const double specials[] = {M, 0.0, -0.0, -1, 11, -1.5, 30, inf, -inf, std::nan(""), std::nextafter(-1.0, -2.0),
                             std::nextafter(11.0, 12.0)};
  std::vector<double> x(n), zeros(n), levels(n), classes(n), values(n), weights(n);
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t u = next();
    const double edge = -1 + 12.0 * static_cast<double>(u % 99) / 99;
    const double kinds[] = {specials[u % 12], edge, std::nextafter(edge, -inf), std::nextafter(edge, inf),
                            static_cast<double>(u % 100000) / 8191.0 - 1};
    x[i] = kinds[(u >> 8) % 5];
    // Zeros of one sign, then of the other, alone in their bin: its least and greatest value.
    zeros[i] = u % 3 == 0 ? ((i / 7) % 2 ? -0.0 : 0.0) : static_cast<double>(1 + u % 9);
    levels[i] = static_cast<double>((u >> 12) % 5) + ((u >> 16) % 4 == 0 ? 0.5 : 0.0);
    classes[i] = static_cast<double>((u >> 20) % 3);
    values[i] = static_cast<double>((u >> 24) % 1000) / 7.0 - 50;
    weights[i] = static_cast<double>((u >> 28) % 17) / 3.0;
  }
  struct Case {
    const char *what;
    bool nominal, interval_y, weighted;
    int64_t refused_at;  // -1: none
    const std::vector<double> *column;
  };
  const Case cases[] = {{"interval input, class target", false, false, false, -1, &x},
                        {"interval input, class target, weights", false, false, true, -1, &x},
                        {"interval input, interval target", false, true, false, -1, &x},
                        {"interval input, interval target, weights", false, true, true, -1, &x},
                        {"zeros of both signs", false, false, false, -1, &zeros},
                        {"nominal input, class target, weights", true, false, true, -1, &levels},
                        {"nominal input, interval target", true, true, false, -1, &levels},
                        {"a class refused", false, false, true, 700, &x},
                        {"a level refused", true, true, true, 555, &levels}};
  for (const Case &c : cases) {
    std::vector<double> column = *c.column, targets = c.interval_y ? values : classes;
    if (c.refused_at >= 0) (c.nominal ? column : targets)[static_cast<size_t>(c.refused_at)] = 7;
    int rc[2] = {};
    FedTable fed[2];
    for (int way = 0; way < 2; ++way) {
      TdxyRun r(3, -1, 11, true, 5, 100000);
      if (c.interval_y) kel688(r.ctx->variable_set, r.y, 2);
      if (c.weighted) r.ctx->tgen->missing_policy = KEL_MV_DISTRIBUTE;  // keeps weights
      void *t = nullptr;
      ASSERT_EQ(r.make(c.nominal ? r.n : r.x, &t), 0) << c.what;
      KelTargetByInputTable *k = r.tab(t);
      ASSERT_FALSE(k->flags & KEL_TDXY_RAW) << c.what;
      ASSERT_EQ(!(k->flags & KEL_TDXY_INTEGRAL), c.weighted) << c.what;
      if (way == 0) {
        for (int64_t i = 0; i < n && rc[0] == 0; ++i) {
          std::vector<double> v(8, 0.0);
          v[static_cast<size_t>(r.y - 1)] = targets[i];
          v[static_cast<size_t>((c.nominal ? r.n : r.x) - 1)] = column[i];
          rc[0] = KelTdxyAccum(t, 0, v.data(), c.weighted ? weights[i] : 1.0);
        }
      } else {
        rc[1] = KelTdxyAccumVec(t, n, c.weighted ? weights.data() : nullptr, targets.data(), column.data());
      }
      vekhost::clear_conditions();
      fed[way] = fed_table(k, rc[way]);
      for (auto &blk : r.tables) KelTdxyDestruct(blk.data());
    }
    expect_same_feed(fed[1], fed[0], c.what);
    EXPECT_EQ(rc[0] != 0, c.refused_at >= 0) << c.what;
    EXPECT_EQ(fed[0].bounds.empty(), c.nominal) << c.what;
    EXPECT_EQ(fed[0].accumulated, c.refused_at < 0 ? n : c.refused_at) << c.what;
  }
}

// The bin of an interval value is floor((x - lower) / range x (bins - 1)) limited to the value bins,
// a quotient that is not a number in the first: every value of a column, the bins' edges and the
// doubles beside them, values outside the interval, infinite ones and not a number, fed one at a
// time and as a column, lands in the bin std::floor gives.
TEST(KelTdxy, IntervalValuesLandInTheBinOfTheirFloor) {
  TdxyRun r(2, -1, 11, true, 3, 100000);
  void *t = nullptr;
  ASSERT_EQ(r.make(r.x, &t), 0);
  KelTargetByInputTable *k = r.tab(t);
  ASSERT_FALSE(k->flags & KEL_TDXY_RAW);
  const int32_t nb = k->bins, top = nb - 2;
  ASSERT_GT(nb, 50);
  const double lower = k->lower, range = k->range, inf = HUGE_VAL;
  std::vector<double> xs = {lower, lower + range, 0.0, -0.0, inf, -inf, std::nan(""), 1e300, -1e300, 5e-324};
  for (int32_t e = 0; e <= nb; ++e) {
    const double edge = lower + range * e / (nb - 1);
    xs.insert(xs.end(), {edge, std::nextafter(edge, -inf), std::nextafter(edge, inf)});
  }
  for (int32_t i = 0; i < 3000; ++i) xs.push_back(lower - 0.1 * range + 1.2 * range * (i * 0.6180339887498949 - int(i * 0.6180339887498949)));
  std::vector<int64_t> expected(static_cast<size_t>(k->cells), 0);
  for (double x : xs) {
    const double q = std::floor((x - lower) / range * (nb - 1));
    const int32_t bin = std::isnan(q) || q < 0 ? 0 : q > top ? top : static_cast<int32_t>(q);
    const std::vector<int64_t> before(k->counts, k->counts + k->cells);
    const double one = 1;
    ASSERT_EQ(KelTdxyAccumVec(t, 1, nullptr, &one, &x), 0);
    EXPECT_EQ(k->counts[bin * 2 + 1], before[static_cast<size_t>(bin * 2 + 1)] + 1) << x;
    expected[static_cast<size_t>(bin * 2 + 1)] += 2;
  }
  const std::vector<double> ones(xs.size(), 1.0);
  ASSERT_EQ(KelTdxyAccumVec(t, static_cast<int64_t>(xs.size()), nullptr, ones.data(), xs.data()), 0);
  EXPECT_EQ(std::vector<int64_t>(k->counts, k->counts + k->cells), expected);
  KelTdxyDestruct(t);
}
