#include "kel/data/keldxs.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "kel/data/keldxs_fixture.h"

namespace {

namespace fx = keldxs_fixture;

double mv() { return v_global_gcb_anchor->missing; }
bool is_mv(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return vek_is_missing_bits(b);
}
double host(double v) { return v == fx::MV ? mv() : v; }

template <size_t N>
std::vector<double> with_missing(const double (&a)[N]) {
  std::vector<double> v(a, a + N);
  for (double &d : v) d = host(d);
  return v;
}

// A table block of exactly the bytes kel201 asks for.
struct Table {
  std::vector<double> mem;
  int64_t bytes = 0;
  KelCrossTable *t() { return reinterpret_cast<KelCrossTable *>(mem.data()); }
  Table(int64_t n, int32_t atoms, int32_t levels, int32_t classes, int32_t input_kind = 0) {
    EXPECT_EQ(kel201(n, atoms, levels, classes, &bytes), 0);
    mem.assign(static_cast<size_t>(bytes / 8), 0.0);
    EXPECT_EQ(kel209(mem.data(), n, atoms, input_kind, levels, classes, bytes), 0);
  }
  void store(const std::vector<double> &x, const std::vector<double> &y, const std::vector<double> &w) {
    double *cx, *cy, *cc, *cw;
    ASSERT_EQ(kel204(t(), nullptr, &cx, &cy, &cc, &cw), 0);
    for (size_t i = 0; i < x.size(); ++i) {
      cx[i] = x[i];
      cy[i] = y[i];
      cc[i] = 7;  // every row counts 1, whatever the count column holds
      cw[i] = w[i];
    }
    ASSERT_EQ(kel214(t(), static_cast<int64_t>(x.size()), -1, -1), 0);
  }
};

struct Copy {
  std::vector<double> mem;
  KelCrossTable *t() { return reinterpret_cast<KelCrossTable *>(mem.data()); }
  explicit Copy(KelCrossTable *source) {
    int64_t bytes = 0;
    kel217(source->atom_count, 0, source->target_classes, &bytes);
    mem.assign(static_cast<size_t>(bytes / 8), 0.0);
    EXPECT_EQ(kel219(source, mem.data(), bytes), 0);
  }
};

void expect_cells(KelCrossTable *t, const double *want, size_t count) {
  double *cells = nullptr;
  ASSERT_EQ(kel203(t, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &cells), 0);
  for (size_t i = 0; i < count; ++i) EXPECT_NEAR(cells[i], want[i], 1e-9) << "cell double " << i;
}

void expect_bounds(const double *got, const double *want, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (want[i] == fx::MV)
      EXPECT_TRUE(is_mv(got[i])) << i;
    else
      EXPECT_DOUBLE_EQ(got[i], want[i]) << i;
  }
}

TEST(KelCrossTable, SizesOfTableAndCopy) {
  int64_t bytes = 0;
  EXPECT_EQ(kel201(10, 4, 0, 3, &bytes), 0);
  EXPECT_EQ(bytes, 544);  // 224 + max(320, 2 x 3 x 4 x 8 + 64)
  EXPECT_EQ(kel201(10, 11, 0, 3, &bytes), -323);
  EXPECT_EQ(kel201(2, 2, 5, 0, &bytes), 0);
  EXPECT_EQ(bytes, 224 + 4 * 2 * 8 + 24);  // 4L = 20 rounded up to 24
  EXPECT_EQ(kel201(int64_t{1} << 48, 1, 0, 0, &bytes), -287);
  EXPECT_EQ(kel217(5, 99, 0, &bytes), 0);
  EXPECT_EQ(bytes, 224 + 4 * 5 * 8);
  EXPECT_EQ(kel217(5, 99, 3, &bytes), 0);
  EXPECT_EQ(bytes, 224 + 2 * 3 * 5 * 8);
}

TEST(KelCrossTable, WrongStructureAndWrongState) {
  std::vector<double> other(40, 0.0);
  EXPECT_EQ(kel208(nullptr, nullptr, nullptr), -390);
  EXPECT_EQ(kel208(reinterpret_cast<KelCrossTable *>(other.data()), nullptr, nullptr), -390);
  EXPECT_EQ(kel_dxs_get_ptr(other.data()), nullptr);
  Table tb(10, 4, 0, 3, 2);
  double rt = 0;
  EXPECT_EQ(kel207(tb.t(), &rt, nullptr, nullptr, nullptr, nullptr), -316);  // never filled
  EXPECT_EQ(kel203(tb.t(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -316);
  EXPECT_EQ(kel202(tb.t(), 0, 0, nullptr, 0, nullptr), -316);  // no rows
  int32_t di = 0, dt = 0;
  EXPECT_EQ(kel205(tb.t(), nullptr, nullptr, nullptr, nullptr, &di, &dt), 1);  // class count unknown
  EXPECT_EQ(dt, INT32_MIN);
  // A block too small for the raw rows is refused before anything is written.
  EXPECT_EQ(kel209(other.data(), 10, 4, 2, 0, 3, 300), -316);
}

TEST(KelCrossTable, OneAtomSetsTotalsAndRefusesTheTable) {
  Table tb(4, 2, 0, 0, 2);
  tb.store({1, 2, 3, 4}, {2, 4, 6, 8}, {1, 1, 1, 1});
  EXPECT_EQ(kel202(tb.t(), 0, 0, nullptr, 0, nullptr), 1);
  EXPECT_EQ(tb.t()->flags, 0x3);
  double rt, wt, mean, ss;
  ASSERT_EQ(kel207(tb.t(), &rt, &wt, &mean, &ss, nullptr), 0);
  EXPECT_EQ(rt, 4);
  EXPECT_EQ(wt, 4);
  EXPECT_DOUBLE_EQ(mean, 5);
  EXPECT_DOUBLE_EQ(ss, 20);
  double *cells = nullptr;
  EXPECT_EQ(kel203(tb.t(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &cells), -316);
}

TEST(KelCrossTable, TwoIntervalAtomsAndMissingRowsMakeThree) {
  Table tb(6, 3, 0, 2, 2);
  tb.store({1, 2, 5, 6, mv(), mv()}, {0, 1, 1, 1, 0, 0}, {1, 2, 3, 4, 5, 6});
  kel215(tb.t(), 2);
  int64_t cut[1] = {1};
  int64_t longs = 0, doubles = 0;
  ASSERT_EQ(kel212(tb.t(), &longs, &doubles), 0);
  EXPECT_EQ(longs, 3);
  EXPECT_EQ(doubles, 6 + 4);
  EXPECT_EQ(kel202(tb.t(), 1, 1, cut, 0, nullptr), 0);
  int32_t atoms = 0, missing = 0;
  double *lo, *hi;
  ASSERT_EQ(kel203(tb.t(), &atoms, nullptr, nullptr, nullptr, nullptr, &lo, &hi, nullptr), 0);
  EXPECT_EQ(atoms, 3);
  ASSERT_EQ(kel206(tb.t(), &missing), 0);
  EXPECT_EQ(missing, 2);
  EXPECT_TRUE(is_mv(lo[0]));
  EXPECT_EQ(hi[0], 2);
  EXPECT_EQ(lo[1], 5);
  EXPECT_TRUE(is_mv(hi[1]));
  EXPECT_TRUE(is_mv(lo[2]) && is_mv(hi[2]));
  const double want[] = {1, 1, 1, 2, 0, 0, 2, 7, 2, 11, 0, 0};
  expect_cells(tb.t(), want, 12);
  // Added rows: a value on the cut between atoms 0 and 1, (2 + 5) / 2 = 3.5, stays in the lower
  // atom; one just above it goes to the upper one; a missing value to the missing atom.
  Copy cp(tb.t());
  const double x2[] = {3.5, 3.6, mv()};
  const double y2[] = {1, 0, 1};
  const double w2[] = {1, 2, 4};
  ASSERT_EQ(kel216(tb.t(), cp.t(), 3, x2, y2, nullptr, w2), 0);
  const double want2[] = {0, 0, 1, 1, 1, 2, 0, 0, 0, 0, 1, 4};
  expect_cells(cp.t(), want2, 12);
  // Cuts that do not split the non-missing rows in order are refused.
  Table bad(6, 3, 0, 2, 2);
  bad.store({1, 2, 5, 6, mv(), mv()}, {0, 1, 1, 1, 0, 0}, {1, 1, 1, 1, 1, 1});
  kel215(bad.t(), 2);
  int64_t past[1] = {4};
  EXPECT_EQ(kel202(bad.t(), 1, 1, past, 0, nullptr), -316);
}

TEST(KelCrossTable, LevelsWithIntervalTargetGroupByFirstRow) {
  // Levels 1..4 in atoms 3, 1, 3, 0: rows of levels 1, 2, 3, 4 give groups 0, 1, 0, 2.
  Table tb(4, 4, 5, 0, 0);
  tb.store({1, 2, 3, 4}, {1, 2, 3, 4}, {1, 1, 1, 1});
  std::vector<int64_t> longs = {-1, 3, 1, 3, 0, 0, 0, 0, 0};
  ASSERT_EQ(kel202(tb.t(), 4, 9, longs.data(), 4, std::vector<double>(4).data()), 0);
  int32_t *map = nullptr, missing = 0;
  ASSERT_EQ(kel203(tb.t(), nullptr, nullptr, nullptr, nullptr, &map, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(std::vector<int32_t>(map, map + 5), (std::vector<int32_t>{-1, 0, 1, 0, 2}));
  kel206(tb.t(), &missing);
  EXPECT_EQ(missing, -1);
  const double want[] = {2, 2, 4, 10, 1, 1, 2, 4, 1, 1, 4, 16, 0, 0, 0, 0};
  expect_cells(tb.t(), want, 16);
}

TEST(KelCrossTable, TwoClassIntervalCellsAddRowByRow) {
  // Two classes, three valued atoms and the missing one: each cell's count and weight the sums of
  // its rows' in row order from +0, to the bit, with weights whose sums depend on that order (1e16
  // swallows a lone 1 but not two), classes from every side of [0, 2) and missing targets.
  const double classes[] = {0, 1, 0.5, 1.5, -0.5, 2, -0.0, 1.999, 0, 1};
  const double weights[] = {1e16, 1, 1, 0.1, 0.7, 1e-300, 3, 0.3, 2.5, 1};
  const int64_t n = 40, missing = 6;
  std::vector<double> x(n), y(n), w(n);
  for (int64_t i = 0; i < n; ++i) {
    const auto u = static_cast<size_t>(i);
    x[u] = i < n - missing ? static_cast<double>(i / 3) : mv();
    y[u] = i % 11 == 4 ? mv() : classes[(u * 7) % 10];
    w[u] = weights[(u * 3) % 10];
  }
  Table tb(n, 4, 0, 2, 2);
  tb.store(x, y, w);
  kel215(tb.t(), missing);
  int64_t cuts[2] = {11, 23};
  ASSERT_EQ(kel202(tb.t(), 2, 2, cuts, 0, nullptr), 0);
  double want[16] = {};
  for (int64_t i = 0; i < n; ++i) {
    const auto u = static_cast<size_t>(i);
    const int64_t atom = i >= n - missing ? 3 : i <= cuts[0] ? 0 : i <= cuts[1] ? 1 : 2;
    if (is_mv(y[u]) || !(y[u] >= 0) || y[u] >= 2) continue;
    double *e = want + (atom * 2 + static_cast<int64_t>(y[u])) * 2;
    e[0] += 1;
    e[1] += w[u];
  }
  double *cells = nullptr;
  ASSERT_EQ(kel203(tb.t(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &cells), 0);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(std::memcmp(&cells[i], &want[i], sizeof want[i]), 0) << "cell double " << i << ": " << cells[i]
                                                                   << " against " << want[i];
}

// A nominal input's groups under an interval target, the rows in runs of one value (a group's runs
// apart, two levels and a value between codes in one group, rows of no level or no atom between
// them, a group of one row): each group's rows, weight, sum and squares, and the totals, are the
// sums of their rows' in row order from +0, each product taken left to right, to the bit, whether
// the table's first pass was taken (with a mean or without) or not.  The data were picked so that
// sums in another order, or products grouped the other way, differ.
TEST(KelCrossTable, NominalGroupsUnderAnIntervalTargetAddRowByRow) {
  const double runs[][2] = {{1, 3}, {2, 2}, {3, 4}, {4, 2}, {1, 2}, {2.5, 3}, {9, 1}, {5, 3}, {-1, 1},
                            {0, 1}, {3, 1}, {5, 2}, {1, 5}, {fx::MV, 2}, {2, 3}};
  const double weights[] = {1e3, 1, 1.0 / 3, 0.1, 0.7, 3, 0.3, 2.5, 1e-3, 0.7071067811865476, 1.1};
  const double targets[] = {0.1, -2, 3.5, 13.25, 1.0 / 7, -0.3, 1e-5, 2.718281828459045, -0.5772156649015329};
  std::vector<double> x, y, w;
  for (const auto &r : runs)
    for (int j = 0; j < static_cast<int>(r[1]); ++j) {
      const size_t u = x.size();
      x.push_back(host(r[0]));
      y.push_back(targets[(u * 5) % 9]);
      w.push_back(weights[(u * 4) % 11]);
    }
  const auto n = static_cast<int64_t>(x.size());
  // Levels 0 .. 5 into atoms 2, 0, 1, 1, none, 3.
  const std::vector<int64_t> atom_of = {2, 0, 1, 1, -1, 3};
  // By hand: the groups in the order their atoms' rows first come, each one's sums row by row.
  std::vector<int64_t> group(4, -1);
  std::vector<double> want;
  double weight = 0, centred = 0;
  const double centre = kel_dxs_totals_centre(n, y.data());
  for (int64_t i = 0; i < n; ++i) {
    const auto u = static_cast<size_t>(i);
    weight += w[u];
    centred += w[u] * (y[u] - centre);
    if (is_mv(x[u]) || !(x[u] >= 0) || x[u] >= 6) continue;
    const int64_t m = atom_of[static_cast<size_t>(x[u])];
    if (m < 0) continue;
    if (group[static_cast<size_t>(m)] < 0) {
      group[static_cast<size_t>(m)] = static_cast<int64_t>(want.size() / 4);
      want.resize(want.size() + 4, 0.0);
    }
    double *e = want.data() + group[static_cast<size_t>(m)] * 4;
    e[0] += 1;
    e[1] += w[u];
    e[2] += w[u] * y[u];
    e[3] += w[u] * y[u] * y[u];
  }
  const double mean = centre + centred / weight;
  double squares = 0;
  for (int64_t i = 0; i < n; ++i)
    squares += w[static_cast<size_t>(i)] * (y[static_cast<size_t>(i)] - mean) * (y[static_cast<size_t>(i)] - mean);
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  // 0: no first pass; 1: the first pass taken; 2: a first pass that weighs nothing (no mean).
  for (int first = 0; first < 3; ++first) {
    SCOPED_TRACE(first);
    Table tb(n, 4, 6, 0, 0);
    tb.store(x, y, w);
    if (first > 0) {
      ASSERT_EQ(kel_dxs_put_first_totals(tb.t(), first == 1 ? weight : 0.0, first == 1 ? centred : 0.0), 0);
    }
    std::vector<int64_t> longs = atom_of;
    ASSERT_EQ(kel202(tb.t(), 4, 6, longs.data(), 0, nullptr), 0);
    int32_t *map = nullptr;
    double *cells = nullptr;
    ASSERT_EQ(kel203(tb.t(), nullptr, nullptr, nullptr, nullptr, &map, nullptr, nullptr, &cells), 0);
    for (size_t v = 0; v < 6; ++v)
      EXPECT_EQ(map[v], atom_of[v] < 0 ? -1 : group[static_cast<size_t>(atom_of[v])]) << v;
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_TRUE(same(cells[i], want[i])) << "cell double " << i << ": " << cells[i] << " against " << want[i];
    double rows = 0, wt = 0, mn = 0, sq = 0;
    ASSERT_EQ(kel207(tb.t(), &rows, &wt, &mn, &sq, nullptr), 0);
    EXPECT_EQ(rows, static_cast<double>(n));
    if (first == 2) {
      EXPECT_EQ(wt, 0.0);
      EXPECT_TRUE(is_mv(mn));
      continue;
    }
    EXPECT_TRUE(same(wt, weight)) << wt << " against " << weight;
    EXPECT_TRUE(same(mn, mean)) << mn << " against " << mean;
    EXPECT_TRUE(same(sq, squares)) << sq << " against " << squares;
  }
}

// An interval input's atoms under an interval target: each atom's bounds are its first row's value,
// then any row's below (above) the one held, to the bit, whatever the rows' order and signs of
// zero within the atom (an atom of one row, a largest value first, -0 and +0 alike but kept as the
// first of them came).
TEST(KelCrossTable, IntervalBoundsAreTheFirstOfTheLeastAndLargest) {
  const std::vector<std::vector<double>> atoms = {
      {3, -0.0, 0.0, 7, 7, 1}, {0.0, -0.0, 0.0}, {5}, {9, 2, 8, -0.0, 2}, {-0.0, -3, 0.0, -3}, {4, 4}};
  std::vector<double> x, y, w;
  std::vector<int64_t> cuts;
  for (const auto &a : atoms) {
    for (double v : a) {
      x.push_back(v);
      y.push_back(0.5 * static_cast<double>(x.size()));
      w.push_back(1);
    }
    cuts.push_back(static_cast<int64_t>(x.size()) - 1);
  }
  cuts.pop_back();
  x.push_back(mv());
  y.push_back(1);
  w.push_back(1);
  const auto n = static_cast<int64_t>(x.size());
  const auto k = static_cast<int32_t>(cuts.size());
  Table tb(n, k + 2, 0, 0, 2);
  tb.store(x, y, w);
  kel215(tb.t(), 1);
  ASSERT_EQ(kel202(tb.t(), k, k, cuts.data(), 0, nullptr), 0);
  double *lo = nullptr, *hi = nullptr;
  ASSERT_EQ(kel203(tb.t(), nullptr, nullptr, nullptr, nullptr, nullptr, &lo, &hi, nullptr), 0);
  auto bits = [](double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  for (size_t j = 0; j < atoms.size(); ++j) {
    double least = 0, largest = 0;
    for (size_t i = 0; i < atoms[j].size(); ++i) {
      if (i == 0 || atoms[j][i] < least) least = atoms[j][i];
      if (i == 0 || atoms[j][i] > largest) largest = atoms[j][i];
    }
    // The first atom's lower bound and the last one's upper are open.
    if (j > 0) {
      EXPECT_EQ(bits(lo[j]), bits(least)) << "atom " << j << ": " << lo[j];
    }
    if (j + 1 < atoms.size()) {
      EXPECT_EQ(bits(hi[j]), bits(largest)) << "atom " << j << ": " << hi[j];
    }
  }
}

TEST(KelCrossTable, RowsOutsideTheLevelsOrClassesAddToNoCell) {
  Table tb(5, 2, 3, 2, 0);
  tb.store({1, 2, 7, 1, mv()}, {0, 1, 0, 5, 1}, {1, 2, 4, 8, 16});
  std::vector<int64_t> map = {0, 0, 1, 0, 0, 0};
  ASSERT_EQ(kel202(tb.t(), 2, 6, map.data(), 8, std::vector<double>(8).data()), 0);
  const double want[] = {1, 1, 0, 0, 0, 0, 1, 2};
  expect_cells(tb.t(), want, 8);
  EXPECT_EQ(tb.t()->missing_atom, 0);  // level 0 lies in atom 0
}

// Every kind against pandas: the cells, bounds and totals of a random table, then a second batch
// accumulated through a copy of its atoms.
struct KindCase {
  int32_t levels, classes, k;
  const double *x, *y, *w;
  size_t n;
  int64_t missing_rows;
  const int64_t *longs;
  size_t long_count;
  const double *cells;
  size_t cell_count;
  const double *lower, *upper;
  const int32_t *out_map;
  double row_total, weight_total, mean, squares;
  const double *x2, *y2, *w2;
  size_t m;
  const double *cells2;
  int64_t missing2;
  double copy_rows, copy_weight, copy_mean, copy_squares, copy_running;
};

#define N(a) (sizeof(a) / sizeof(a[0]))
std::vector<KindCase> kind_cases() {
  using namespace fx;
  return {
      {5, 3, 4, K0X, K0Y, K0W, N(K0X), 0, K0Map, N(K0Map), K0Cells, N(K0Cells), nullptr, nullptr, K0OutMap,
       K0RowTotal, K0WeightTotal, 0, 0, K0X2, K0Y2, K0W2, N(K0X2), K0Cells2, K0Missing2, K0CopyRowTotal,
       K0CopyWeightTotal, 0, 0, 0},
      {0, 3, 3, K1X, K1Y, K1W, N(K1X), 5, K1Cuts, N(K1Cuts), K1Cells, N(K1Cells), K1Lower, K1Upper, nullptr,
       K1RowTotal, K1WeightTotal, 0, 0, K1X2, K1Y2, K1W2, N(K1X2), K1Cells2, K1Missing2, K1CopyRowTotal,
       K1CopyWeightTotal, 0, 0, 0},
      {5, 0, 4, K2X, K2Y, K2W, N(K2X), 0, K2Map, N(K2Map), K2Cells, N(K2Cells), nullptr, nullptr, K2OutMap,
       K2RowTotal, K2WeightTotal, K2Mean, K2Squares, K2X2, K2Y2, K2W2, N(K2X2), K2Cells2, K2Missing2,
       K2CopyRowTotal, K2CopyWeightTotal, K2CopyMean, K2CopySquares, K2CopyRunning},
      {0, 0, 3, K3X, K3Y, K3W, N(K3X), 5, K3Cuts, N(K3Cuts), K3Cells, N(K3Cells), K3Lower, K3Upper, nullptr,
       K3RowTotal, K3WeightTotal, K3Mean, K3Squares, K3X2, K3Y2, K3W2, N(K3X2), K3Cells2, K3Missing2,
       K3CopyRowTotal, K3CopyWeightTotal, K3CopyMean, K3CopySquares, K3CopyRunning},
  };
}

TEST(KelCrossTable, EveryKindMatchesPandas) {
  int kind = 0;
  for (const KindCase &c : kind_cases()) {
    SCOPED_TRACE(kind);
    const int32_t atoms = c.levels > 0 ? c.k : c.k + 2;
    Table tb(static_cast<int64_t>(c.n), atoms, c.levels, c.classes, c.levels > 0 ? 0 : 2);
    int32_t got_kind = -1;
    kel208(tb.t(), &got_kind, nullptr);
    EXPECT_EQ(got_kind, kind);
    std::vector<double> x(c.x, c.x + c.n), y(c.y, c.y + c.n), w(c.w, c.w + c.n);
    for (double &v : x) v = host(v);
    tb.store(x, y, w);
    kel215(tb.t(), c.missing_rows);
    int64_t ll = 0, dl = 0;
    ASSERT_EQ(kel212(tb.t(), &ll, &dl), 0);
    std::vector<int64_t> longs(static_cast<size_t>(std::max<int64_t>(ll, 1)));
    std::copy(c.longs, c.longs + c.long_count, longs.begin());
    std::vector<double> doubles(static_cast<size_t>(std::max<int64_t>(dl, 1)));
    ASSERT_EQ(kel202(tb.t(), c.k, ll, longs.data(), dl, doubles.data()), 0);
    EXPECT_LE(KEL_CROSS_HEADER_BYTES + 8 * static_cast<int64_t>(c.cell_count), tb.bytes);
    expect_cells(tb.t(), c.cells, c.cell_count);
    double rt, wt, mean, ss;
    ASSERT_EQ(kel207(tb.t(), &rt, &wt, &mean, &ss, nullptr), 0);
    EXPECT_EQ(rt, c.row_total);
    EXPECT_NEAR(wt, c.weight_total, 1e-9);
    if (c.classes == 0) {
      EXPECT_NEAR(mean, c.mean, 1e-9);
      EXPECT_NEAR(ss, c.squares, 1e-7);
    } else {
      EXPECT_TRUE(is_mv(mean) && is_mv(ss));
    }
    int32_t *map = nullptr;
    double *lo = nullptr, *hi = nullptr;
    const int r = kel203(tb.t(), nullptr, nullptr, nullptr, nullptr, &map, &lo, &hi, nullptr);
    EXPECT_EQ(r, 1);  // one of the two parts is absent
    if (c.levels > 0) {
      ASSERT_NE(map, nullptr);
      EXPECT_EQ(std::vector<int32_t>(map, map + c.levels), std::vector<int32_t>(c.out_map, c.out_map + c.levels));
    } else {
      expect_bounds(lo, c.lower, static_cast<size_t>(atoms));
      expect_bounds(hi, c.upper, static_cast<size_t>(atoms));
    }
    // Second batch through a copy.
    Copy cp(tb.t());
    std::vector<double> x2(c.x2, c.x2 + c.m);
    for (double &v : x2) v = host(v);
    ASSERT_EQ(kel216(tb.t(), cp.t(), static_cast<int64_t>(c.m), x2.data(), c.y2, nullptr, c.w2), 0);
    ASSERT_EQ(kel218(cp.t()), 0);
    expect_cells(cp.t(), c.cells2, c.cell_count);
    int64_t rows = 0, missing = 0;
    kel205(cp.t(), &rows, &missing, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(rows, static_cast<int64_t>(c.m));
    EXPECT_EQ(missing, c.missing2);
    double running = 0;
    if (c.classes == 0) {
      ASSERT_EQ(kel207(cp.t(), &rt, &wt, &mean, &ss, &running), 0);
      EXPECT_NEAR(mean, c.copy_mean, 1e-9);
      EXPECT_NEAR(ss, c.copy_squares, 1e-7);
      EXPECT_NEAR(running, c.copy_running, 1e-7);
    } else {
      EXPECT_EQ(kel207(cp.t(), &rt, &wt, &mean, &ss, &running), -395);
      ASSERT_EQ(kel207(cp.t(), &rt, &wt, &mean, &ss, nullptr), 0);
      EXPECT_TRUE(is_mv(mean) && is_mv(ss));
    }
    EXPECT_EQ(rt, c.copy_rows);
    EXPECT_NEAR(wt, c.copy_weight, 1e-9);
    EXPECT_EQ(kel203(cp.t(), nullptr, nullptr, nullptr, nullptr, &map, nullptr, nullptr, nullptr), -316);
    ++kind;
  }
}

// A copy's totals from its atoms: targets c + {1, 2, 3, 5}, one per atom, have mean c + 2.75 and
// corrected sum of squares 8.75 wherever c lies (raw sums of squares of c = 1e8 leave no digit).
TEST(KelCrossTable, CopyTotalsOfAFarTarget) {
  for (double c : {0.0, 1e6, 1e8, 1e9}) {
    Table tb(4, 4, 5, 0, 0);
    tb.store({1, 2, 3, 4}, {0, 0, 0, 0}, {1, 1, 1, 1});
    std::vector<int64_t> longs = {-1, 0, 1, 2, 3, 0, 0, 0, 0};
    ASSERT_EQ(kel202(tb.t(), 4, 9, longs.data(), 4, std::vector<double>(4).data()), 0);
    Copy cp(tb.t());
    const double x2[] = {1, 2, 3, 4}, y2[] = {c + 1, c + 2, c + 3, c + 5}, w2[] = {1, 1, 1, 1};
    ASSERT_EQ(kel216(tb.t(), cp.t(), 4, x2, y2, nullptr, w2), 0);
    ASSERT_EQ(kel218(cp.t()), 0);
    double rt, wt, mean, ss;
    ASSERT_EQ(kel207(cp.t(), &rt, &wt, &mean, &ss, nullptr), 0);
    EXPECT_EQ(wt, 4);
    EXPECT_EQ(mean, c + 2.75) << c;
    EXPECT_EQ(ss, 8.75) << c;
  }
}

TEST(KelCrossTable, EmptyIntervalCopyHasNoMean) {
  Table tb(4, 2, 3, 0, 0);
  tb.store({1, 2, 1, 2}, {1, 2, 3, 4}, {1, 1, 1, 1});
  std::vector<int64_t> longs = {0, 0, 1, 0, 0};
  ASSERT_EQ(kel202(tb.t(), 2, 5, longs.data(), 2, std::vector<double>(2).data()), 0);
  Copy cp(tb.t());
  ASSERT_EQ(kel218(cp.t()), 0);
  double rt, wt, mean, ss;
  ASSERT_EQ(kel207(cp.t(), &rt, &wt, &mean, &ss, nullptr), 0);
  EXPECT_EQ(rt, 0);
  EXPECT_EQ(wt, 0);
  EXPECT_TRUE(is_mv(mean));
  EXPECT_EQ(ss, 0);
  EXPECT_EQ(kel218(tb.t()), -316);  // not a copy
}

}  // namespace
