// Atoms of an input: nominal categories, ordered cut positions, picking, thinning, the sizes of one
// input's table, and the agreement of the best cut with a depth-1 tree of scikit-learn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dsup/dsup.h"
#include "kel/data/kelsort.h"
#include "host/host.h"
#include "kel/data/keldxs.h"
#include "kel/search/kelsearch.h"
#include "kel/search/kelsearch_ref_test.h"

namespace {

// A cross table in raw-row layout of exactly the bytes kel201 asks for.  levels 0 makes an
// interval (ordered) input; classes 0 an interval target.
struct Table {
  std::vector<double> mem;
  KelCrossTable *t() { return reinterpret_cast<KelCrossTable *>(mem.data()); }
  Table(const std::vector<double> &x, const std::vector<double> &y, int32_t levels, int32_t classes,
        int32_t input_kind, const std::vector<double> &w = {}) {
    const int64_t n = static_cast<int64_t>(x.size());
    int64_t bytes = 0;
    EXPECT_EQ(kel201(n, static_cast<int32_t>(std::min<int64_t>(n, 64)), levels, classes, &bytes), 0);
    mem.assign(static_cast<size_t>(bytes / 8), 0.0);
    EXPECT_EQ(kel209(mem.data(), n, static_cast<int32_t>(std::min<int64_t>(n, 64)), input_kind, levels, classes,
                     bytes),
              0);
    double *cx, *cy, *cc, *cw;
    EXPECT_EQ(kel204(t(), nullptr, &cx, &cy, &cc, &cw), 0);
    for (int64_t i = 0; i < n; ++i) {
      cx[i] = x[i];
      cy[i] = y[i];
      cc[i] = 1;
      cw[i] = w.empty() ? 1.0 : w[i];
    }
    int32_t distinct = classes;
    if (classes > 0) {
      std::vector<double> seen(y);
      std::sort(seen.begin(), seen.end());
      distinct = static_cast<int32_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
    }
    EXPECT_EQ(kel214(t(), n, -1, distinct), 0);
  }
  double *x() {
    double *cx;
    kel204(t(), nullptr, &cx, nullptr, nullptr, nullptr);
    return cx;
  }
};

struct Params {
  int32_t limit = 64, leaf = 1, min_cat = 1, bins = 1000, precision = 0, flags = 0, criterion = KEL_CRIT_CHISQ;
  double window = 0, woe = 0.5;
  void *set = nullptr;
  const double *matrix = nullptr;
};

// Runs atom forming with a scratch and map of exactly the sizes kel228 gives.
struct Atoms {
  std::vector<double> scratch;
  std::vector<int64_t> map;
  int32_t count = -1;
  int rc = 0;
  Atoms(Table &tab, int32_t classes, const Params &p = Params()) {
    int32_t capacity = 0;
    int64_t doubles = 0;
    EXPECT_EQ(kel228(tab.t(), p.limit - 1, &capacity, &doubles, nullptr, nullptr), 0);
    scratch.assign(static_cast<size_t>(doubles), 0.0);
    map.assign(static_cast<size_t>(capacity), -9);
    std::vector<double> factors(static_cast<size_t>(std::max(classes, 1)), 1.0);
    rc = kel221(tab.t(), doubles, scratch.data(), capacity, p.limit, map.data(), &count, factors.data(), p.matrix,
                p.leaf, p.min_cat, p.bins, p.precision, p.window, p.flags, p.criterion, p.woe, p.set);
  }
  std::vector<int64_t> cuts() const { return std::vector<int64_t>(map.begin(), map.begin() + std::max(count, 0)); }
  std::vector<int64_t> levels(int32_t L) const { return std::vector<int64_t>(map.begin(), map.begin() + L); }
};

// Regroups the table by its atoms, as the split search does next.
int32_t regroup(Table &tab, const Atoms &a, int32_t k) {
  int64_t nl = 0, nd = 0;
  EXPECT_EQ(kel212(tab.t(), &nl, &nd), 0);
  std::vector<int64_t> longs(static_cast<size_t>(std::max<int64_t>(nl, 1)));
  std::vector<double> doubles(static_cast<size_t>(std::max<int64_t>(nd, 1)));
  std::copy(a.map.begin(), a.map.begin() + std::min<size_t>(a.map.size(), longs.size()), longs.begin());
  EXPECT_EQ(kel202(tab.t(), k, nl, longs.data(), nd, doubles.data()), 0);
  int32_t atoms = 0;
  EXPECT_EQ(kel203(tab.t(), &atoms, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  return atoms;
}

std::vector<double> rep(std::initializer_list<std::pair<double, int>> runs) {
  std::vector<double> v;
  for (auto [value, times] : runs) v.insert(v.end(), static_cast<size_t>(times), value);
  return v;
}

// The cut kel_atom_pick takes among every worth of the scan of nv sorted valid rows (counts c) once
// the cuts of a side smaller than the leaf size are cleared: its return code, the cut in *cut.
int best_of_every_worth(int64_t nv, const double *x, const double *y, const double *c, int32_t leaf, int64_t *cut) {
  std::vector<double> worth(static_cast<size_t>(nv));
  EXPECT_EQ(kel_atom_int_int(nv, x, y, c, c, leaf, 0, 0, 0, nullptr, worth.data()), 0);
  for (int64_t p = 0; p + 1 < nv; ++p)
    if (p <= leaf - 2 || nv - p - 1 < leaf) worth[static_cast<size_t>(p)] = 0;
  int32_t picked = 0;
  return kel_atom_pick(nv - 1, worth.data(), 1, cut, &picked);
}

// Atom forming of a single cut of an interval target, the first nv rows of the table given the
// counts c (missing rows after them take the atom limit one higher).
Atoms single_cut(Table &tab, const std::vector<double> &c, int64_t nv, int32_t leaf, bool missing) {
  double *cc;
  EXPECT_EQ(kel204(tab.t(), nullptr, nullptr, nullptr, &cc, nullptr), 0);
  for (int64_t i = 0; i < nv; ++i) cc[i] = c[static_cast<size_t>(i)];
  Params p;
  p.limit = missing ? 3 : 2;
  p.leaf = leaf;
  return Atoms(tab, 0, p);
}

}  // namespace

TEST(KelAtomNominal, MultiClassKeepsThePurestCategories) {
  // Levels (3 classes): 0 classes {0,0,1,1} (entropy ln 2); 1 pure {0,0,0}; 2 {0,0,1} (0.637);
  // 3 {0,1,2} (ln 3); 4 {0,0,0,1} (0.562); 5 one row; 6 no rows.
  const std::vector<double> x = rep({{0, 4}, {1, 3}, {2, 3}, {3, 3}, {4, 4}, {5, 1}});
  const std::vector<double> y = {0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 0, 0, 0, 1, 2};
  struct Case {
    int32_t limit, min_cat;
    std::vector<int64_t> map;
    int32_t count;
  } cases[] = {
      // Five large categories and a small one above the limit 4: levels 1 and 4 keep atoms, the
      // other large ones share atom 2, the small one atom 3; the count equals the limit.
      {4, 2, {2, 0, 2, 2, 1, 3, -1}, 4},
      // Without small categories (MINCATSIZE 1) the count is the limit - 1; the one-row level 5
      // is pure now and ties level 1 for the kept atoms.
      {4, 1, {2, 0, 2, 2, 2, 1, -1}, 3},
      // Within the limit every large category keeps its atom; the small one gets the next.
      {8, 2, {0, 1, 2, 3, 4, 5, -1}, 6},
      // Every category small: no atoms.
      {8, 5, {-1, -1, -1, -1, -1, -1, -1}, 0},
  };
  for (const Case &c : cases) {
    Table tab(x, y, 7, 3, 0);
    Params p;
    p.limit = c.limit;
    p.min_cat = c.min_cat;
    Atoms a(tab, 3, p);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.count, c.count) << c.limit << " " << c.min_cat;
    EXPECT_EQ(a.levels(7), c.map) << c.limit << " " << c.min_cat;
  }
  // A single category with rows: one atom.
  Table one(rep({{2, 6}}), {0, 1, 2, 0, 1, 2}, 4, 3, 0);
  Atoms a(one, 3);
  EXPECT_EQ(a.count, 1);
  EXPECT_EQ(a.levels(4), (std::vector<int64_t>{-1, -1, 0, -1}));
}

TEST(KelAtomNominal, BinaryTargetCutsTheShareOrder) {
  // Level 0 (missing): 2 rows of class 1 (so class v = 1); level 1 share 1/2, level 2 share 0 (4
  // rows), level 3 share 1/2, level 4 share 1.  Ordered: 2, 1, 3, 4; equal shares never part.
  const std::vector<double> x = rep({{0, 2}, {1, 2}, {2, 4}, {3, 2}, {4, 1}});
  const std::vector<double> y = {1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1};
  struct Case {
    int32_t limit, leaf, criterion;
    std::vector<int64_t> map;
    int32_t count;
  } cases[] = {
      {10, 1, KEL_CRIT_CHISQ, {3, 1, 0, 1, 2}, 4},
      {10, 1, KEL_CRIT_GINI, {3, 1, 0, 1, 2}, 4},
      // One cut left: chi-square 3.6 after level 2 beats 2.25 before level 4 (SciPy).
      {3, 1, KEL_CRIT_CHISQ, {2, 1, 0, 1, 1}, 3},
      // LEAFSIZE 4 counts the 2 missing rows on both sides: the right side of the cut before
      // level 4 holds 1 + 2 rows, too few.
      {10, 4, KEL_CRIT_CHISQ, {2, 1, 0, 1, 1}, 3},
      // LEAFSIZE 3: the right side of that cut holds 1 row, and with the 2 missing rows 3, enough.
      {10, 3, KEL_CRIT_CHISQ, {3, 1, 0, 1, 2}, 4},
  };
  for (const Case &c : cases) {
    Table tab(x, y, 5, 2, 0);
    Params p;
    p.limit = c.limit;
    p.leaf = c.leaf;
    p.criterion = c.criterion;
    Atoms a(tab, 2, p);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.count, c.count) << c.limit << " " << c.leaf;
    EXPECT_EQ(a.levels(5), c.map) << c.limit << " " << c.leaf;
    // The table regroups by the map: one row of cells per atom, the missing level last.
    EXPECT_EQ(regroup(tab, a, a.count), c.count);
    int32_t missing = -1;
    EXPECT_EQ(kel206(tab.t(), &missing), 0);
    EXPECT_EQ(missing, c.count - 1);
  }
}

TEST(KelAtomNominal, IntervalTargetOrdersByMean) {
  // Means: level 1: 10, level 2: 1e9 + 2 (+- 1), level 3: 10, level 4: 0.  The spread of level 2
  // rides on a large offset that raw sums would lose.
  const std::vector<double> x = rep({{1, 2}, {2, 3}, {3, 2}, {4, 2}});
  const std::vector<double> y = {9, 11, 1e9 + 1, 1e9 + 2, 1e9 + 3, 10, 10, 0, 0};
  Table tab(x, y, 5, 0, 0);
  Params p;
  p.window = 0.5;  // not in force without the option bit
  Atoms a(tab, 0, p);
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.count, 3);
  EXPECT_EQ(a.levels(5), (std::vector<int64_t>{-1, 1, 2, 1, 0}));
  EXPECT_EQ(regroup(tab, a, a.count), 3);
  // In window mode the same order and cuts come out.
  Table tab2(x, y, 5, 0, 0);
  p.flags = KEL_ATOM_WINDOWS;
  Atoms b(tab2, 0, p);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(b.levels(5), (std::vector<int64_t>{-1, 1, 2, 1, 0}));
}

TEST(KelAtomOrdered, FewValuesAndMissingRows) {
  const double mv = dsup_missing();
  struct Case {
    std::vector<double> x;
    std::vector<int64_t> cuts;
  } cases[] = {
      {{mv, mv, mv}, {}},                  // every row missing
      {{3, 3, mv, 3}, {}},                 // one valid value and missing rows
      {{3, 3, 3, 3}, {}},                  // one value
      {{5, 2, 5, 2, 2, 5}, {2}},           // two values: one cut after the last 2
  };
  for (const Case &c : cases) {
    std::vector<double> y(c.x.size());
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<double>(i % 2);
    Table tab(c.x, y, 0, 2, 2);
    Params p;
    p.limit = 1;  // whatever the cut limit and the leaf size, two values give one cut
    p.leaf = 50;
    Atoms a(tab, 2, p);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.cuts(), c.cuts) << c.x.size();
  }
}

TEST(KelAtomOrdered, PrecisionGridAndLeafSize) {
  // SPLITPRECISION 1: 0.11, 0.14 and 0.19 share one cell; -0.05 | 0.02 changes sign.
  const double x[5] = {-0.05, 0.02, 0.11, 0.14, 0.19}, y[5] = {0, 1, 0, 1, 0}, c[5] = {1, 1, 1, 1, 1};
  for (int precision : {1, 0}) {
    std::vector<double> s(5 + 8);
    ASSERT_EQ(kel_atom_int_cat(13, 5, 2, x, y, c, c, nullptr, nullptr, 1, precision, 0, 0, KEL_CRIT_CHISQ, 0,
                               nullptr, s.data()),
              0);
    EXPECT_GT(s[0], 0);
    EXPECT_GT(s[1], 0);
    EXPECT_EQ(s[2] > 0, precision == 0);
    EXPECT_EQ(s[3] > 0, precision == 0);
    EXPECT_EQ(s[4], 0);
  }
  // Ten rows, LEAFSIZE 5: an interval target keeps the cuts after rows 4 and 5 (6 left, 4 right);
  // a class target only the first.
  double xs[10], yi[10], yc[10], ones[10];
  for (int i = 0; i < 10; ++i) {
    xs[i] = i;
    yi[i] = i * i;
    yc[i] = i % 2;
    ones[i] = 1;
  }
  std::vector<double> si(10), sc(10 + 8);
  ASSERT_EQ(kel_atom_int_int(10, xs, yi, ones, ones, 5, 0, 0, 0, nullptr, si.data()), 0);
  ASSERT_EQ(kel_atom_int_cat(18, 10, 2, xs, yc, ones, ones, nullptr, nullptr, 5, 0, 0, 0, KEL_CRIT_CHISQ, 0, nullptr,
                             sc.data()),
            0);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(si[i] > 0, i == 4 || i == 5) << i;
    EXPECT_EQ(sc[i] > 0, i == 4) << i;
  }
  // A class target whose runs at a boundary share one class is still cut there unless the two runs
  // weigh alike against their own sides: rows 1 0 0 0 0 0 0 0 0 1, LEAFSIZE 3.  Only the cut after
  // row 4 (one row of class 0 on each side of five rows) is ruled out, so the best cut that the
  // leaf size allows (after row 2 or 6, inside the run of class 0) stays a candidate.
  {
    const double yp[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    std::vector<double> sp(10 + 8);
    ASSERT_EQ(kel_atom_int_cat(18, 10, 2, xs, yp, ones, ones, nullptr, nullptr, 3, 0, 0, 0, KEL_CRIT_GINI, 0, nullptr,
                               sp.data()),
              0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(sp[i] > 0, i >= 2 && i <= 6 && i != 4) << i;
  }
  // Two valid rows: 1 unless the values or the targets agree, or the grid holds them in one cell.
  const double a2[2] = {0.11, 0.19}, b2[2] = {-0.05, 0.02}, t2[2] = {1, 2}, u2[2] = {2, 2};
  EXPECT_EQ(kel_atom_int_2_obs(a2, t2, 0), 1.0);
  EXPECT_EQ(kel_atom_int_2_obs(a2, t2, 1), 0.0);
  EXPECT_EQ(kel_atom_int_2_obs(b2, t2, 1), 1.0);
  EXPECT_EQ(kel_atom_int_2_obs(a2, u2, 0), 0.0);
}

TEST(KelAtomOrdered, MissingRowsTakeTheLastAtomAndRegroup) {
  // x = 3, 2, 1 (ten rows each, given in falling order) with y = 1, 5, 0; three missing rows.  The
  // cut limit 3 loses one cut to the missing atom; the thinning keeps both boundaries.
  const double mv = dsup_missing();
  std::vector<double> x, y;
  for (int i = 29; i >= 0; --i) {
    x.push_back(1 + i / 10);
    y.push_back(i < 10 ? 0 : (i < 20 ? 5 : 1) + 0.01 * i);
  }
  for (int i = 0; i < 3; ++i) {
    x.push_back(mv);
    y.push_back(7);
  }
  Table tab(x, y, 0, 0, 2);
  Params p;
  p.limit = 4;
  p.leaf = 3;
  Atoms a(tab, 0, p);
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.cuts(), (std::vector<int64_t>{9, 19}));
  for (int64_t i = 30; i <= 31; ++i) EXPECT_TRUE(std::isnan(a.scratch[static_cast<size_t>(i)]));
  int64_t missing = 0;
  kel205(tab.t(), nullptr, &missing, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(missing, 3);
  EXPECT_EQ(regroup(tab, a, a.count), 4);
  double *lower = nullptr;
  ASSERT_EQ(kel203(tab.t(), nullptr, nullptr, nullptr, nullptr, nullptr, &lower, nullptr, nullptr), 0);
  EXPECT_EQ(lower[1], 2);
  EXPECT_EQ(lower[2], 3);
}

// x = 1..20 (given in falling order), y = 10 above 16 and 0 below, LEAFSIZE 5: the best cut the
// leaf size allows is x < 15.5 (15 | 5 rows, the sum of squares falls by 240, as rpart and
// scikit-learn cut), not x < 12.5 (12 | 8, by 120).  The cut after row 15 (16 | 4) is worth more
// than both but leaves four rows on a side: it must not stand in for the cuts beside it, neither
// in the thinning (cut limits 2 and 63) nor as the single cut of a limit of 1 (three missing rows
// take an atom of the limit 3).  A class target (y 0 and 1) had the same cut all along.
TEST(KelAtomOrdered, ACutTheLeafSizeForbidsMasksNoAdmissibleOne) {
  const double mv = dsup_missing();
  struct Case {
    int32_t limit, classes, missing;
  } cases[] = {{3, 0, 0}, {64, 0, 0}, {3, 0, 3}, {3, 2, 0}, {64, 2, 0}, {3, 2, 3}};
  for (const Case &c : cases) {
    std::vector<double> x, y;
    for (int i = 20; i >= 1; --i) {
      x.push_back(i);
      y.push_back(i > 16 ? (c.classes > 0 ? 1 : 10) : 0);
    }
    for (int i = 0; i < c.missing; ++i) {
      x.push_back(mv);
      y.push_back(0);
    }
    Table tab(x, y, 0, c.classes, 2);
    Params p;
    p.limit = c.limit;
    p.leaf = 5;
    p.criterion = c.classes > 0 ? KEL_CRIT_GINI : KEL_CRIT_VARIANCE;
    Atoms a(tab, c.classes, p);
    ASSERT_EQ(a.rc, 0) << c.limit << " " << c.classes << " " << c.missing;
    const std::vector<int64_t> cuts = a.cuts();
    EXPECT_NE(std::find(cuts.begin(), cuts.end(), 14), cuts.end()) << c.limit << " " << c.classes << " " << c.missing;
    for (int64_t q : cuts) {
      EXPECT_GE(q, 4) << "five rows left of every cut";
      EXPECT_LE(q, 14) << "five rows right of every cut";
    }
  }
}

TEST(KelAtomOrdered, MonotoneCutTreePicks) {
  // x = 1, 2, 3 (ten rows each) with y = 0, 5, 2.  The best cut (after row 9, worth 2450 against
  // 50) has a left mean below the overall one and fixes a rising direction; the cut after row 19
  // has a left mean above it and is refused.  Without the cut tree both are cuts.
  std::vector<double> x, y;
  for (int i = 0; i < 30; ++i) {
    x.push_back(1 + i / 10);
    y.push_back(i < 10 ? 0 : (i < 20 ? 5 : 2));
  }
  for (bool monotone : {true, false}) {
    Table tab(x, y, 0, 0, 2);
    Params p;
    p.limit = 3;
    std::vector<unsigned char> block;
    if (monotone) {
      int32_t slots = 0;
      int64_t bytes = 0;
      ASSERT_EQ(kel228(tab.t(), 2, nullptr, nullptr, &slots, &bytes), 0);
      EXPECT_EQ(slots, 8);
      block.resize(static_cast<size_t>(bytes));
      ASSERT_EQ(kel226(block.data(), bytes, slots, 2, 2, 0, 0), 0);
      p.set = block.data();
    }
    Atoms a(tab, 0, p);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.cuts(), (monotone ? std::vector<int64_t>{9} : std::vector<int64_t>{9, 19}));
  }
}

TEST(KelAtomPick, LargestValuesTiesAndCoalescing) {
  const double v[7] = {3, 5, 5, 5, 1e-13, 4, 5};
  int64_t idx[3];
  int32_t n = 0;
  ASSERT_EQ(kel_atom_pick(7, v, 2, idx, &n), 0);
  EXPECT_EQ(std::vector<int64_t>(idx, idx + n), (std::vector<int64_t>{1, 2}));
  ASSERT_EQ(kel_atom_pick(7, v, 3, idx, &n), 0);
  EXPECT_EQ(std::vector<int64_t>(idx, idx + n), (std::vector<int64_t>{1, 2, 3}));
  ASSERT_EQ(kel_atom_pick(7, v, 1, idx, &n), 0);
  EXPECT_EQ(idx[0], 1);
  const double none[2] = {1e-12, 0};
  EXPECT_EQ(kel_atom_pick(2, none, 2, idx, &n), 1);
  EXPECT_EQ(n, 0);
  // Coalescing: 1 + 2^-44 lies within 2048 x 2^-53 of 1 and becomes 1; 1 + 2^-41 does not.
  double s[4] = {1.0, 1.0 + std::ldexp(1, -44), 1.0 + std::ldexp(1, -41), 2.0};
  int32_t c = 0;
  ASSERT_EQ(kel222(nullptr, 4, s, 1, &c), 0);
  EXPECT_EQ(c, 4);
  EXPECT_EQ(s[1], 1.0);
  EXPECT_EQ(s[2], 1.0 + std::ldexp(1, -41));
}

TEST(KelAtomThin, KeptCutsAreSeparatedLocalMaxima) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(0, 1);
  for (int round = 0; round < 20; ++round) {
    const int64_t n = 400;
    const int32_t leaf = 1 + round % 7, bins = round % 2 ? 30 : 1000;
    std::vector<double> x(n), w(n, 0.0);
    double at = 0;
    for (auto &v : x) v = at += u(gen) < 0.2 ? 0 : u(gen);
    for (int64_t i = 0; i + 1 < n; ++i) w[i] = u(gen) < 0.3 ? 0 : u(gen) + 1 + std::sin(i / 9.0);
    std::vector<double> before = w;
    int64_t kept = 0;
    int rc = kel229(n, x.data(), nullptr, leaf, bins, 0, &kept, w.data());
    if (leaf <= 1 && bins >= n) {
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(kept, -1);
      continue;
    }
    ASSERT_EQ(rc, 0);
    const double width = bins < n ? (x[n - 1] - x[0]) / (bins + 1) : 0;
    std::vector<int64_t> k;
    for (int64_t i = 0; i + 1 < n; ++i) {
      if (w[i] > 0) {
        EXPECT_EQ(w[i], before[i]);
        k.push_back(i);
      }
    }
    EXPECT_EQ(kept, static_cast<int64_t>(k.size()));
    ASSERT_FALSE(k.empty());
    EXPECT_GE(k.front(), leaf - 1);        // LEAFSIZE rows left of every kept cut
    EXPECT_GE(n - 1 - k.back(), leaf) << round;  // and right of it
    for (size_t j = 1; j < k.size(); ++j) {
      EXPECT_GE(k[j] - k[j - 1], leaf - 1) << round;
      EXPECT_GE(x[k[j]] - x[k[j - 1]], width) << round;
    }
    // Every candidate that was dropped lies too near a kept one that is at least as good.
    for (int64_t i = leaf - 1; i + leaf < n; ++i) {
      if (!(before[i] > 0) || w[i] > 0) continue;
      bool covered = false;
      for (int64_t q : k)
        covered |= (std::llabs(q - i) + 1 < leaf || std::fabs(x[q] - x[i]) < width) &&
                   before[q] * 1.000000000001819 >= before[i];
      EXPECT_TRUE(covered) << round << " " << i;
    }
  }
}

TEST(KelAtomSizes, TableSizesAndBadInput) {
  Table cls(rep({{1, 5}, {2, 5}}), {0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, 0, 2, 2);
  int32_t capacity = 0, slots = 0;
  int64_t doubles = 0, bytes = 0;
  ASSERT_EQ(kel228(cls.t(), 4, &capacity, &doubles, nullptr, nullptr), 0);
  EXPECT_EQ(capacity, 12);  // three times the cut limit without a cut tree
  EXPECT_EQ(doubles, 10 + 8);
  ASSERT_EQ(kel228(cls.t(), 0, &capacity, &doubles, &slots, &bytes), 0);
  EXPECT_EQ(capacity, 1);
  EXPECT_EQ(slots, 3);
  EXPECT_EQ(bytes, kel_atom_mono_bytes_needed(3, 0));
  Table nom(rep({{1, 5}, {2, 5}}), {0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, 40, 2, 0);
  ASSERT_EQ(kel228(nom.t(), 4, &capacity, &doubles, nullptr, nullptr), 0);
  EXPECT_EQ(capacity, 40);
  EXPECT_EQ(doubles, 4 * 40 + 2);

  // Short scratch or map: -389; a table or cut tree of the wrong kind: -390.  Nothing is written
  // past the given lengths (the vectors are exact, so ASan would see it).
  vekhost::clear_conditions();
  std::vector<double> f{1, 1};
  struct Case {
    Table *tab;
    int64_t scratch;
    int32_t map;
    int want;
  } cases[] = {{&cls, 17, 12, -389}, {&cls, 18, 0, -389}, {&nom, 161, 40, -389}, {&nom, 162, 39, -389}};
  for (const Case &c : cases) {
    std::vector<double> s(static_cast<size_t>(c.scratch));
    std::vector<int64_t> m(static_cast<size_t>(c.map) + 1);
    int32_t count = 0;
    EXPECT_EQ(kel221(c.tab->t(), c.scratch, s.data(), c.map, 5, m.data() + 1, &count, f.data(), nullptr, 1, 1, 100,
                     0, 0, 0, 0, 0, nullptr),
              c.want);
  }
  std::vector<double> s(200);
  std::vector<int64_t> m(40);
  int32_t count = 0;
  unsigned char other[256] = {};
  EXPECT_EQ(kel221(reinterpret_cast<KelCrossTable *>(other), 200, s.data(), 40, 5, m.data(), &count, f.data(),
                   nullptr, 1, 1, 100, 0, 0, 0, 0, 0, nullptr),
            -390);
  EXPECT_EQ(kel221(cls.t(), 200, s.data(), 40, 5, m.data(), &count, f.data(), nullptr, 1, 1, 100, 0, 0, 0, 0, 0,
                   other),
            -390);
  // A class index outside the table's classes is refused before anything moves.
  Table bad(rep({{1, 3}}), {0, 1, 2}, 3, 2, 0);
  EXPECT_EQ(kel221(bad.t(), 200, s.data(), 40, 5, m.data(), &count, f.data(), nullptr, 1, 1, 100, 0, 0, 0, 0, 0,
                   nullptr),
            -323);
  // So is a level outside the input's three or no number, or a class below 0, wherever the row
  // lies; -0 is level 0.
  const double nan = std::nan("");
  const struct {
    std::vector<double> x, y;
    bool refused;
  } levels[] = {{{0, 1, 3, 2}, {0, 1, 0, 1}, true},    {{-1, 0, 1, 2}, {0, 1, 0, 1}, true},
                {{0, 1, 2, nan}, {0, 1, 0, 1}, true},  {{0, 1, 2, 1}, {0, 1, -0.5, 1}, true},
                {{0, 2.5, 1, 1}, {0, 1, 0, 1}, false}, {{-0.0, 1, 2, 1}, {0, 1, 0, 1}, false}};
  for (const auto &c : levels) {
    Table tab(c.x, c.y, 3, 2, 0);
    const int rc = kel221(tab.t(), 200, s.data(), 40, 5, m.data(), &count, f.data(), nullptr, 1, 1, 100, 0, 0, 0, 0,
                          0, nullptr);
    EXPECT_EQ(rc == -323, c.refused) << &c - levels << " rc " << rc;
  }
  vekhost::clear_conditions();
}

// A value that names no level (below 0, at or above the count, NaN of either sign, infinite) is
// found at every place of rows of every length (the lanes and the rows after them); -0, a value
// just below the count and a fraction name one.
TEST(KelAtomSizes, EveryValueNamesALevel) {
  const double nan = std::nan("");
  const double outside[] = {-1e-300, -0.5, 3.0, 3.5, nan, -nan, HUGE_VAL, -HUGE_VAL};
  const double inside[] = {-0.0, 0.0, std::nextafter(3.0, 0.0), 1.5, 2.0};
  for (int64_t n = 0; n <= 11; ++n) {
    std::vector<double> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = inside[i % 5];
    EXPECT_TRUE(kel_atom_all_indices(n, v.data(), 3)) << n;
    for (int64_t at = 0; at < n; ++at)
      for (double bad : outside) {
        std::vector<double> w = v;
        w[static_cast<size_t>(at)] = bad;
        EXPECT_FALSE(kel_atom_all_indices(n, w.data(), 3)) << n << " at " << at << " value " << bad;
      }
  }
  const double one[] = {0.0};
  EXPECT_FALSE(kel_atom_all_indices(1, one, 0));  // no levels
}

namespace {

// For each input of a scikit-learn table: the best cut worth of that input alone lies where a
// depth-1 tree puts its threshold (or ties with the worth there).
void expect_best_cuts_match(const char *name, int32_t classes, int32_t criterion) {
  const zref::Table rows = kelref::load(std::string("atoms_") + name + "_rows");
  const zref::Table thr = kelref::load(std::string("atoms_") + name + "_thresholds");
  ASSERT_FALSE(rows.rows.empty());
  ASSERT_FALSE(thr.rows.empty());
  const size_t p = rows.names.size() - 1;
  int exact = 0;
  for (const auto &r : thr.rows) {
    const size_t j = static_cast<size_t>(r[0]);
    ASSERT_LT(j, p);
    std::vector<double> x, y;
    for (const auto &row : rows.rows) {
      x.push_back(row[j]);
      y.push_back(row[p]);
    }
    Table tab(x, y, 0, classes, 2);
    Params prm;
    prm.limit = 2;  // one cut: the best worth
    prm.criterion = criterion;
    Atoms a(tab, classes, prm);
    ASSERT_EQ(a.rc, 0);
    ASSERT_EQ(a.count, 1) << name << " input " << j;
    const double *sx = tab.x();
    const int64_t n = static_cast<int64_t>(x.size());
    int64_t q = 0;  // the tree's cut: x[q] <= threshold < x[q + 1]
    while (q + 1 < n && sx[q + 1] <= r[1]) ++q;
    const int64_t best = a.map[0];
    if (best == q) {
      ++exact;
    } else {
      const double wb = a.scratch[static_cast<size_t>(best)], wq = a.scratch[static_cast<size_t>(q)];
      EXPECT_NEAR(wq, wb, 1e-9 * wb) << name << " input " << j << ": cut " << best << ", tree " << q;
    }
  }
  EXPECT_GE(exact, static_cast<int>(thr.rows.size()) - 2) << name;
}

}  // namespace

TEST(KelAtomReference, BestCutsAgreeWithDepthOneTrees) {
  expect_best_cuts_match("breast_cancer", 2, KEL_CRIT_GINI);
  expect_best_cuts_match("diabetes", 0, KEL_CRIT_VARIANCE);
}

namespace {

// The worth of every cut position of n sorted rows, with or without a monotone cut tree beside the
// scan (the tree only receives offers; the worths come from the same scan either way).  K 0: an
// interval target.
std::vector<double> cut_worths(const std::vector<double> &x, const std::vector<double> &y, const std::vector<double> &c,
                               int32_t K, const double *factors, int32_t leaf, int32_t precision, int32_t criterion,
                               bool with_set) {
  const int64_t n = static_cast<int64_t>(x.size());
  std::vector<double> scratch(static_cast<size_t>(n + 4 * K), -7.0);
  std::vector<unsigned char> block;
  KelAtomSet *set = nullptr;
  if (with_set) {
    const int32_t slots = static_cast<int32_t>(n);
    const int64_t bytes = kel_atom_mono_bytes_needed(slots, 4);
    block.resize(static_cast<size_t>(bytes));
    EXPECT_EQ(kel226(block.data(), bytes, slots, 4, 2, 1, 0), 0);
    set = kel_atom_mono_get_struct_ptr(block.data());
  }
  if (K == 0)
    EXPECT_EQ(kel_atom_int_int(n, x.data(), y.data(), c.data(), c.data(), leaf, precision, 0.0, 0, set, scratch.data()),
              0);
  else
    EXPECT_EQ(kel_atom_int_cat(n + 4 * K, n, K, x.data(), y.data(), c.data(), c.data(), factors, nullptr, leaf,
                               precision, 0.0, 0, criterion, 0.5, set, scratch.data()),
              0);
  scratch.resize(static_cast<size_t>(n));
  return scratch;
}

// Keeps the two-class Gini scan to the base vector instructions (on 1) while it lives.
struct BaseLanes {
  int32_t before;
  explicit BaseLanes(int32_t on) : before(kel_atom_base_lanes(on)) {}
  ~BaseLanes() { kel_atom_base_lanes(before); }
};

}  // namespace

// Runs of one row beside runs of several: at the cut after row 9 the single row's class share of
// its side (1 / 10) equals that of the tied pair after it (2 / 20), so the runs do not differ and
// the cut is worth nothing; after row 12 (weight 0, class 0) the next row is of the other class,
// which alone makes them differ.  The one-sweep scan gives the general scan's worths.
TEST(KelAtomOrdered, RunsOfOneRowBesideRunsOfSeveral) {
  std::vector<double> x, y, c;
  for (int i = 0; i < 10; ++i) x.push_back(i), y.push_back(0), c.push_back(1);
  for (int i = 0; i < 2; ++i) x.push_back(10), y.push_back(0), c.push_back(1);
  for (int i = 0; i < 19; ++i) x.push_back(11 + i), y.push_back(i % 2 == 0 ? 0 : 1), c.push_back(i == 0 ? 0 : 1);
  const std::vector<double> walk = cut_worths(x, y, c, 2, nullptr, 1, 0, KEL_CRIT_GINI, true);
  const std::vector<double> fast = cut_worths(x, y, c, 2, nullptr, 1, 0, KEL_CRIT_GINI, false);
  ASSERT_EQ(walk[9], 0.0);
  ASSERT_GT(walk[12], 0.0);
  for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(std::memcmp(&fast[i], &walk[i], sizeof(double)), 0) << i;
}

// A class weight of a side not above 1.053671212772351e-08 takes no part in its impurity: the
// first rows of class 1 weigh 1e-10 each, so the left side of the first cuts holds a trace of
// class 1 that must be left out, and the right side of the last cuts a trace of class 0.  The
// one-sweep scan must give the general scan's Gini worths to the bit.
TEST(KelAtomOrdered, TracesOfAClassTakeNoPartInTheWholeSidesScan) {
  std::vector<double> x, y, c;
  for (int i = 0; i < 40; ++i) {
    x.push_back(i);
    y.push_back(i < 8 ? (i % 2 == 0 ? 0 : 1) : (i < 32 ? (i % 3 == 0 ? 1 : 0) : (i % 2 == 0 ? 1 : 0)));
    c.push_back((i < 8 && y.back() == 1) || (i >= 32 && y.back() == 0) ? 1e-10 : 1);
  }
  for (int32_t criterion : {KEL_CRIT_GINI, KEL_CRIT_GRATIO}) {
    const std::vector<double> walk = cut_worths(x, y, c, 2, nullptr, 1, 0, criterion, true);
    const std::vector<double> fast = cut_worths(x, y, c, 2, nullptr, 1, 0, criterion, false);
    int64_t positive = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      EXPECT_EQ(std::memcmp(&fast[i], &walk[i], sizeof(double)), 0) << criterion << " position " << i;
      positive += fast[i] > 0 ? 1 : 0;
    }
    EXPECT_GT(positive, 20);
  }
}

// Two runs of a row each at the cut after row 10, whose left row's share of its side lies within a
// few thousand ulps of 1.053671212772351e-08 (the least share that makes the runs differ) and the
// right row's share far below it: whether the runs differ rests on the last bit of the quotient, so
// the two-class scan must get it as the division does (the products alone cannot tell it there).
// Both orders of the classes and the same class on both sides; the cut must be worth 0 for some of
// the weights and more for others, and every worth must be the general scan's to the bit, with the
// processor's wide vectors and with the base ones.
TEST(KelAtomOrdered, RunsThatDifferByTheLastBitOfAShare) {
  const double small = 1.053671212772351e-08;
  const int64_t n = 24, e = 10;
  for (const auto &[kl, kr, base] : {std::tuple{0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 1}, {1, 1, 1}}) {
    const BaseLanes lanes(base);
    int zero = 0, positive = 0;
    for (int step = -6000; step <= 6000; step += 7) {
      std::vector<double> x(n), y(n), c(n, 1.0);
      for (int64_t i = 0; i < n; ++i) {
        x[i] = static_cast<double>(i);
        y[i] = static_cast<double>((i * 5 / 3) % 2);
      }
      // Row e of class kl weighs w with w / (e + w) = small nearly; row e + 1 (class kr) next to nothing.
      const double base = small * e / (1 - small);
      c[e] = base * (1 + step * 0x1p-52);
      y[e] = kl;
      c[e + 1] = 1e-20;
      y[e + 1] = kr;
      const std::vector<double> walk = cut_worths(x, y, c, 2, nullptr, 1, 0, KEL_CRIT_GINI, true);
      const std::vector<double> fast = cut_worths(x, y, c, 2, nullptr, 1, 0, KEL_CRIT_GINI, false);
      for (int64_t i = 0; i < n; ++i)
        ASSERT_EQ(std::memcmp(&fast[i], &walk[i], sizeof(double)), 0)
            << "classes " << kl << kr << " step " << step << " position " << i << ": " << fast[i] << " against "
            << walk[i];
      (walk[e] > 0 ? positive : zero) += 1;
    }
    EXPECT_GT(zero, 10) << kl << kr;
    EXPECT_GT(positive, 10) << kl << kr;
  }
}

TEST(KelAtomOrdered, WholeSidesScanMatchesTheWindowWalkToTheBit) {
  // Without windows and without a monotone cut tree the class-target and interval-target scans
  // take one-sweep paths; the worths must be the very doubles of the general scan, which a monotone
  // cut tree beside it forces.  Ties, uneven counts, class factors, the precision grid, the leaf
  // size and a first run of no weight (which the one-sweep path leaves to the general one) are
  // varied; K 0 is an interval target.
  std::mt19937_64 rng(37);
  struct Case {
    int32_t K, criterion, leaf, precision;
    bool factors, zero_first;
    bool distinct = false;  // no ties: every position is a boundary, the leaf rule's ends included
  };
  const Case cases[] = {
      {2, KEL_CRIT_GINI, 5, 0, false, false},    {2, KEL_CRIT_GINI, 1, 0, true, false},
      {3, KEL_CRIT_ENTROPY, 3, 0, true, false},  {3, KEL_CRIT_CHISQ, 2, 1, false, false},
      {2, KEL_CRIT_MISCLASS, 4, 0, false, false}, {2, KEL_CRIT_WOE, 1, 0, true, false},
      {4, KEL_CRIT_GRATIO, 2, 2, true, false},   {2, KEL_CRIT_GINI, 3, 0, false, true},
      {0, KEL_CRIT_VARIANCE, 5, 0, false, false}, {0, KEL_CRIT_VARIANCE, 1, 0, false, false},
      {0, KEL_CRIT_VARIANCE, 3, 1, false, false}, {0, KEL_CRIT_VARIANCE, 2, 0, false, true},
      {0, KEL_CRIT_VARIANCE, 2, 0, false, false, true}, {0, KEL_CRIT_VARIANCE, 5, 0, false, false, true},
      {2, KEL_CRIT_GINI, 5, 0, false, false, true},      {3, KEL_CRIT_ENTROPY, 2, 0, true, false, true},
      {2, KEL_CRIT_GINI, 1, 0, true, false, true},
  };
  for (const Case &cs : cases) {
    const int64_t n = 2000;
    std::vector<double> x(n), y(n), c(n);
    std::uniform_int_distribution<int> value(0, 600), cls(0, cs.K > 0 ? cs.K - 1 : 0), cnt(1, 4);
    std::normal_distribution<double> target(2.5, 4.0);
    for (int64_t i = 0; i < n; ++i) {
      x[i] = cs.distinct ? i * 0.0137 - 3.0 : value(rng) * 0.0137 - 3.0;
      y[i] = cs.K > 0 ? cls(rng) : std::round(target(rng) * 1e4) / 1e4;
      c[i] = cnt(rng) * 0.75;
    }
    std::sort(x.begin(), x.end());
    if (cs.zero_first)
      for (int64_t i = 0; i < n && x[i] == x[0]; ++i) c[i] = 0;
    std::vector<double> f{1.5, 0.5, 2.0, 0.25};
    const double *factors = cs.factors ? f.data() : nullptr;
    const std::vector<double> fast =
        cut_worths(x, y, c, cs.K, factors, cs.leaf, cs.precision, cs.criterion, false);
    const std::vector<double> walk = cut_worths(x, y, c, cs.K, factors, cs.leaf, cs.precision, cs.criterion, true);
    std::vector<double> base;
    {
      const BaseLanes lanes(1);
      base = cut_worths(x, y, c, cs.K, factors, cs.leaf, cs.precision, cs.criterion, false);
    }
    int64_t positive = 0;
    for (int64_t i = 0; i < n; ++i) {
      ASSERT_EQ(std::memcmp(&fast[i], &walk[i], sizeof(double)), 0)
          << "criterion " << cs.criterion << " position " << i << ": " << fast[i] << " against " << walk[i];
      ASSERT_EQ(std::memcmp(&base[i], &walk[i], sizeof(double)), 0)
          << "base lanes, criterion " << cs.criterion << " position " << i << ": " << base[i] << " against " << walk[i];
      if (fast[i] > 0) ++positive;
    }
    EXPECT_GT(positive, 50) << "criterion " << cs.criterion;
  }
}

// Ordered rows handed over partitioned and sorted (missing inputs last) are taken as they stand;
// any other order is partitioned and sorted first.  Each case's rows are given in order and
// shuffled: both must give the same missing-row count, cuts and regrouped table.  An ordinal
// input's level 0 is its missing value: in order it comes first, and must still go to the end.
// Rows so arranged and marked as such by the table give the same again.
TEST(KelAtomOrdered, RowsGivenInOrderAreAtomisedAsRowsGivenAnyOrder) {
  const double mv = dsup_missing();
  struct Case {
    int32_t input_kind;        // 2 interval, 1 ordinal
    std::vector<double> x;     // in the order given
    int64_t missing;
    bool arranged;             // as atom forming leaves them
  } cases[] = {
      {2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, mv, mv}, 2, true},
      {2, {mv, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, mv}, 2, false},
      {2, {-3, -2, -1, -0.0, 0, 1, 2, 3, 4, 5, 6, 7}, 0, true},
      {1, {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 2, false},
      {1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 0}, 2, true},
  };
  std::mt19937_64 rng(5);
  for (const Case &cs : cases) {
    const size_t n = cs.x.size();
    std::vector<double> y(n);
    for (size_t i = 0; i < n; ++i) y[i] = static_cast<double>((i * 7) % 5);  // sums exact in any order
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::vector<size_t> shuffled = order;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    struct Result {
      int64_t missing = -1;
      std::vector<int64_t> cuts;
      std::vector<double> cells;
    } r[3];
    for (int pass = 0; pass < (cs.arranged ? 3 : 2); ++pass) {
      const std::vector<size_t> &o = pass == 1 ? shuffled : order;
      std::vector<double> xs(n), ys(n);
      for (size_t i = 0; i < n; ++i) {
        xs[i] = cs.x[o[i]];
        ys[i] = y[o[i]];
      }
      Table tab(xs, ys, 0, 0, cs.input_kind);
      if (pass == 2) {
        ASSERT_EQ(kel_dxs_mark_arranged(tab.t()), 0);
      }
      Params p;
      p.limit = 4;
      p.leaf = 2;
      Atoms a(tab, 0, p);
      ASSERT_EQ(a.rc, 0);
      kel205(tab.t(), nullptr, &r[pass].missing, nullptr, nullptr, nullptr, nullptr);
      r[pass].cuts = a.cuts();
      ASSERT_GT(a.count, 0);
      const int32_t atoms = regroup(tab, a, a.count);
      double *cells = nullptr;
      ASSERT_EQ(kel203(tab.t(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &cells), 0);
      r[pass].cells.assign(cells, cells + 4 * atoms);
    }
    EXPECT_EQ(r[0].missing, cs.missing) << cs.x[0];
    EXPECT_EQ(r[0].missing, r[1].missing) << cs.x[0];
    EXPECT_EQ(r[0].cuts, r[1].cuts) << cs.x[0];
    EXPECT_EQ(r[0].cells, r[1].cells) << cs.x[0];
    if (cs.arranged) {
      EXPECT_EQ(r[2].missing, r[0].missing) << cs.x[0];
      EXPECT_EQ(r[2].cuts, r[0].cuts) << cs.x[0];
      EXPECT_EQ(r[2].cells, r[0].cells) << cs.x[0];
    }
  }
}

// Rows whose counts are their weights, read from the weight column (the count column itself
// holding NaNs that must not be read), give the atoms, cuts, totals and regrouped cells of the
// same rows with a count column of their own, to the bit: an ordered input's rows arranged as atom
// forming orders them, a nominal input's in any order (its atom forming sorts the count and weight
// as one column); interval and class targets, missing rows or none, weights of 1 or of their own,
// one cut or several.  The table refuses the move for an ordered input's rows not marked arranged,
// and once the rows are regrouped.
TEST(KelAtomForming, CountsReadFromTheWeightColumnAsFromTheirOwn) {
  const double mv = dsup_missing();
  struct Case {
    int32_t input_kind, classes, limit;  // limit: the atoms, the missing rows' own among them
    int64_t missing;
    bool weighted;
    int64_t n = 400;  // 10 or fewer: the nominal input's rows sorted by the quicksort itself
  } cases[] = {
      {2, 0, 2, 0, false}, {2, 0, 3, 7, true}, {2, 0, 5, 0, true}, {2, 0, 5, 7, false},
      {2, 2, 2, 0, false}, {2, 2, 3, 7, true}, {2, 3, 5, 7, true}, {1, 2, 4, 5, true}, {1, 0, 4, 0, false},
      {0, 0, 4, 0, false}, {0, 0, 4, 0, true}, {0, 2, 3, 0, true}, {0, 3, 4, 0, false}, {0, 0, 4, 0, true, 10},
  };
  std::mt19937_64 rng(23);
  for (const Case &cs : cases) {
    const int64_t n = cs.n;
    // Ordered inputs: sorted values with ties, the missing rows (level 0 of an ordinal input)
    // last; a nominal input: level codes in any order.
    constexpr int32_t kLevels = 9;
    const bool nominal = cs.input_kind == 0;
    std::vector<double> x(n), y(n), w(n);
    for (int64_t i = 0; i < n; ++i) {
      const bool missing = i >= n - cs.missing;
      x[i] = cs.input_kind == 0 ? static_cast<double>(rng() % kLevels)
             : missing          ? (cs.input_kind == 2 ? mv : 0.0)
             : cs.input_kind == 2 ? -3.5 + static_cast<double>(i / 3) / 4
                                  : static_cast<double>(1 + i / 40);
      y[i] = cs.classes > 0 ? static_cast<double>((rng() % 7 + i / 150) % cs.classes)
                            : static_cast<double>(i) / 50 + static_cast<double>(rng() % 1000) / 64;
      w[i] = cs.weighted ? 0.25 + static_cast<double>(rng() % 13) / 8 : 1.0;
    }
    struct Result {
      int rc = -1;
      int64_t missing = -1;
      std::vector<int64_t> cuts;
      std::vector<double> cells;
      double totals[5] = {};
    } r[2];
    for (int pass = 0; pass < 2; ++pass) {
      Table tab(x, y, nominal ? kLevels : 0, cs.classes, cs.input_kind, w);
      double *cc = nullptr, *cw = nullptr;
      ASSERT_EQ(kel204(tab.t(), nullptr, nullptr, nullptr, &cc, &cw), 0);
      for (int64_t i = 0; i < n; ++i) cc[i] = pass == 0 ? cw[i] : std::nan("");
      if (pass == 1 && !nominal) {
        EXPECT_EQ(kel_dxs_count_is_weight(tab.t()), -316);
      }
      if (!nominal) {
        ASSERT_EQ(kel_dxs_mark_arranged(tab.t()), 0);
      }
      if (pass == 1) {
        ASSERT_EQ(kel_dxs_count_is_weight(tab.t()), 0);
      }
      Params p;
      p.limit = cs.limit;
      p.leaf = 3;
      p.criterion = cs.classes > 0 ? KEL_CRIT_GINI : KEL_CRIT_VARIANCE;
      Atoms a(tab, cs.classes, p);
      r[pass].rc = a.rc;
      ASSERT_EQ(a.rc, 0);
      ASSERT_GT(a.count, 0);
      kel205(tab.t(), nullptr, &r[pass].missing, nullptr, nullptr, nullptr, nullptr);
      r[pass].cuts = a.cuts();
      const int32_t atoms = regroup(tab, a, a.count);
      int32_t width = 0;
      double *cells = nullptr;
      ASSERT_EQ(kel203(tab.t(), nullptr, &width, nullptr, nullptr, nullptr, nullptr, nullptr, &cells), 0);
      r[pass].cells.assign(cells, cells + int64_t{width} * std::max(cs.classes, 1) * atoms);
      double *t = r[pass].totals;
      ASSERT_EQ(kel207(tab.t(), &t[0], &t[1], &t[2], &t[3], cs.classes > 0 ? nullptr : &t[4]), 0);
      if (pass == 1) {
        EXPECT_EQ(kel_dxs_count_is_weight(tab.t()), -316);
      }
    }
    const std::string name = std::to_string(cs.input_kind) + "/" + std::to_string(cs.classes) + "/" +
                             std::to_string(cs.limit) + "/" + std::to_string(cs.missing);
    EXPECT_EQ(r[1].missing, cs.missing) << name;
    EXPECT_EQ(r[1].cuts, r[0].cuts) << name;
    ASSERT_EQ(r[1].cells.size(), r[0].cells.size()) << name;
    EXPECT_EQ(std::memcmp(r[1].cells.data(), r[0].cells.data(), 8 * r[0].cells.size()), 0) << name;
    EXPECT_EQ(std::memcmp(r[1].totals, r[0].totals, sizeof r[0].totals), 0) << name;
  }
}

// A single cut of an interval target (no windows, no monotone cut tree, no forced thinning) is the
// one the pick takes among every worth of the scan once the leaf size has cleared the cuts of too
// small a side: the first of the largest worths above 1e-12.  Worths tie exactly where the target
// repeats a pattern, and targets far from 1 take the products of worths out of their usual range.
TEST(KelAtomOrdered, ASingleCutIsTheBestOfEveryWorth) {
  const double mv = dsup_missing();
  struct Case {
    int64_t n;
    int32_t leaf;
    int pattern;     // 0 normal, 1 repeating 0 1 1 0, 2 constant, 3 a single step, 4 normal mirrored
                     // (mirrored cuts of equal worths but for the rounding)
    double scale;    // of the target
    int ties;        // values repeat this often
    bool counts, zero_first, missing;
    bool zero_last = false;  // the last rows weigh nothing: the right side of the last cuts neither
  };
  const Case cases[] = {
      {2000, 5, 0, 1, 1, false, false, false},   {2000, 1, 0, 1, 3, true, false, false},
      {2000, 7, 1, 1, 1, false, false, false},   {2000, 2, 1, 1, 2, false, false, true},
      {400, 3, 2, 1, 1, false, false, false},    {400, 3, 3, 1, 1, false, false, false},
      {2000, 5, 0, 1e150, 1, true, false, false}, {2000, 5, 0, 1e-150, 1, true, false, false},
      {2000, 5, 1, 1e200, 1, false, false, false}, {2000, 4, 0, 1, 2, true, true, false},
      {3, 1, 0, 1, 1, false, false, false},      {6, 3, 0, 1, 1, false, false, false},
      {9, 4, 1, 1, 1, true, false, true},        {2000, 5, 4, 1, 1, false, false, false},
      {2001, 3, 4, 1e-7, 1, false, false, false}, {600, 2, 4, 3, 1, false, false, false},
      {20000, 5, 0, 1, 2, true, false, true},    // more rows than the held passes take
      {700, 1, 0, 1, 1, true, false, false, true}, {700, 1, 0, 1e3, 1, false, false, true, true},
  };
  std::mt19937_64 rng(41);
  std::normal_distribution<double> z(0.0, 1.0);
  std::uniform_int_distribution<int> cnt(1, 4);
  for (const Case &cs : cases) {
    const int64_t nv = cs.n, missing = cs.missing ? 3 : 0;
    std::vector<double> x, y, c;
    for (int64_t i = 0; i < nv; ++i) {
      x.push_back(static_cast<double>(i / cs.ties) * 0.01 - 4.0);
      const double pat[] = {0, 1, 1, 0};
      const double v = cs.pattern == 0 || cs.pattern == 4 ? std::round(z(rng) * 1e4) / 1e4
                       : cs.pattern == 1 ? pat[i % 4]
                       : cs.pattern == 2 ? 2.5
                                         : (i < nv / 3 ? 1.0 : 2.0);
      y.push_back(v * cs.scale);
      c.push_back(cs.counts ? cnt(rng) * 0.75 : 1.0);
    }
    if (cs.zero_first)
      for (int64_t i = 0; i < nv && x[i] == x[0]; ++i) c[i] = 0;
    if (cs.zero_last)
      for (int64_t i = nv - 40; i < nv; ++i) c[i] = 0;
    if (cs.pattern == 4)
      for (int64_t i = nv / 2; i < nv; ++i) y[i] = y[nv - 1 - i];
    std::vector<double> xs = x, ys = y;
    for (int64_t i = 0; i < missing; ++i) xs.push_back(mv), ys.push_back(1.0);
    // The pick among every worth of the scan, the cuts of too small a side cleared.
    int64_t want = -1;
    const int want_rc = best_of_every_worth(nv, x.data(), y.data(), c.data(), cs.leaf, &want);

    // With the processor's wide vectors and with the base ones.
    for (int32_t base : {0, 1}) {
      const BaseLanes lanes(base);
      Table tab(xs, ys, 0, 0, 2);
      const Atoms a = single_cut(tab, c, nv, cs.leaf, cs.missing);
      const std::string where = "case " + std::to_string(&cs - cases) + " base " + std::to_string(base);
      ASSERT_EQ(a.rc, 0) << where;
      ASSERT_EQ(a.count, want_rc == 1 ? 0 : 1) << where;  // no cut: none of the worths is above the floor
      if (a.count == 1) {
        EXPECT_EQ(a.map[0], want) << where;
      }
    }
  }
}

// The single cut of an interval target coalesces the sorted values as it scans them (a value within
// |a| x 2048 x 2^-53 of its run's first value a becomes a) and counts them: the same values, count,
// and cut as kel222 followed by the pick among every worth, or the cut after the first run of two
// values, or none.  Runs made of near values, -0 beside +0, near values in the last rows (past the
// last cut the leaf size allows), a first run that weighs nothing (the general path), missing rows.
TEST(KelAtomOrdered, ASingleCutCoalescesNearValuesAsKel222) {
  const double mv = dsup_missing();
  struct Case {
    std::vector<double> x;  // sorted, the valid rows
    int32_t leaf;
    bool missing, zero_first;
  };
  const double e = 1e-13;  // within the coalescing distance of 1 (2.27e-13), not of each other's runs
  std::vector<Case> cases = {
      {{1, 1 + e, 1 + 2 * e, 2, 2 + 2 * e, 3, 3, 3 + 4 * e, 4, 5}, 1, false, false},
      {{-0.0, 0.0, 0.0, 1, 1 + e, 2, 2, 3, 3 + 6 * e, 4}, 1, false, false},
      {{1, 1 + e, 1 + 2 * e, 1 + 2 * e, 2, 2 + 3 * e}, 1, false, false},  // two values
      {{1, 1 + e, 1 + 2 * e, 1 + 2 * e, 2, 2 + 3 * e}, 1, true, false},   // and the missing rows
      {{1, 1 + e, 1 + 2 * e, 1 + 2 * e, 1 + 3 * e}, 1, false, false},     // one value
      {{1, 2, 3, 4, 5, 6, 7, 7 + 9 * e, 8, 8 + e, 8 + 2 * e, 9, 9 + 9 * e}, 4, false, false},
      {{1, 1 + e, 2, 3, 3 + e, 4, 5}, 1, false, true},
      {{1, 1 + e, 2, 3, 3 + e, 4, 5, 6, 6 + 2 * e}, 2, true, false},
  };
  // Longer rows: a run of near values every few rows.
  std::mt19937_64 rng(43);
  Case longer{{}, 5, true, false};
  for (int k = 0; k < 600; ++k)
    for (int j = 0, r = static_cast<int>(rng() % 4); j <= r; ++j) longer.x.push_back(0.01 * k * (1 + j * e) - 2.0);
  cases.push_back(longer);
  // Random shapes: sorted draws of a normal on grids of 10^-1 to 10^-6 (many ties to almost none),
  // and now and then a value within the tolerance of the one before (a run of near values), at
  // sizes about the four-row steps and up to the largest the single cut's passes take.
  for (const int64_t n : {5, 7, 8, 9, 63, 1001, 10000, 16384})
    for (const double grain : {1e1, 1e4, 1e6}) {
      std::normal_distribution<double> z(0.0, 1.0);
      Case shape{{}, static_cast<int32_t>(1 + rng() % 5), rng() % 2 == 0, false};
      for (int64_t i = 0; i < n; ++i) shape.x.push_back(std::round(z(rng) * grain) / grain + 0.0);
      std::sort(shape.x.begin(), shape.x.end());
      for (int64_t i = 1; i < n; ++i)
        if (rng() % 16 == 0) shape.x[i] = shape.x[i - 1] * (1 + static_cast<double>(rng() % 3) * e);
      std::sort(shape.x.begin(), shape.x.end());
      cases.push_back(shape);
    }
  for (const Case &cs : cases) {
    const std::string where = "case " + std::to_string(&cs - cases.data());
    const auto nv = static_cast<int64_t>(cs.x.size());
    const int64_t m = cs.missing ? 2 : 0;
    std::vector<double> y(static_cast<size_t>(nv)), c(y.size(), 1.0);
    for (int64_t i = 0; i < nv; ++i) y[static_cast<size_t>(i)] = std::sin(0.7 * static_cast<double>(i)) + 0.1 * i;
    if (cs.zero_first)
      for (int64_t i = 0; i < nv && std::fabs(cs.x[i] - cs.x[0]) <= std::fabs(cs.x[0]) * KEL_EQUAL; ++i) c[i] = 0;
    // What the general path takes: the values coalesced, then the pick among every worth.
    std::vector<double> coalesced = cs.x;
    int32_t D = 0;
    ASSERT_EQ(kel222(nullptr, nv, coalesced.data(), m > 0 ? 1 : 0, &D), 0);
    int64_t want = -1;
    int want_count = 0;
    if (D == 2 && m == 0) {
      want = 0;
      while (want + 1 < nv && coalesced[static_cast<size_t>(want + 1)] == coalesced[0]) ++want;
      want_count = 1;
    } else if (D > 2) {
      want_count = best_of_every_worth(nv, coalesced.data(), y.data(), c.data(), cs.leaf, &want) == 0 ? 1 : 0;
    }
    std::vector<double> xs = cs.x, ys = y;
    for (int64_t i = 0; i < m; ++i) xs.push_back(mv), ys.push_back(1.0);
    Table tab(xs, ys, 0, 0, 2);
    const Atoms a = single_cut(tab, c, nv, cs.leaf, cs.missing);
    ASSERT_EQ(a.rc, 0) << where;
    ASSERT_EQ(a.count, want_count) << where;
    if (a.count == 1) {
      EXPECT_EQ(a.map[0], want) << where;
    }
    int32_t distinct = -1;
    kel205(tab.t(), nullptr, nullptr, nullptr, nullptr, &distinct, nullptr);
    EXPECT_EQ(distinct, D) << where;
    const double *x = tab.x();
    for (int64_t i = 0; i < nv; ++i)
      EXPECT_EQ(std::memcmp(&x[i], &coalesced[static_cast<size_t>(i)], 8), 0) << where << " row " << i;
  }
}

namespace {

// The regrouped table of one input: every cell, bound and total as bits.
// An interval input's atoms have bounds, a nominal input's a level map.
std::vector<uint64_t> regrouped_bits(Table &tab, bool interval = true) {
  int32_t atoms = 0, width = 0, levels = 0, classes = 0;
  int32_t *map = nullptr;
  double *lower = nullptr, *upper = nullptr, *cells = nullptr;
  EXPECT_EQ(interval ? kel203(tab.t(), &atoms, &width, &levels, &classes, nullptr, &lower, &upper, &cells)
                     : kel203(tab.t(), &atoms, &width, &levels, &classes, &map, nullptr, nullptr, &cells),
            0);
  std::vector<double> v;
  for (int32_t l = 0; !interval && l < levels; ++l) v.push_back(map[l]);
  for (int32_t j = 0; j < atoms; ++j) {
    if (interval) {
      v.push_back(lower[j]);
      v.push_back(upper[j]);
    }
    for (int32_t c = 0; c < width * std::max(classes, 1); ++c) v.push_back(cells[j * width * std::max(classes, 1) + c]);
  }
  double tot[5] = {};
  EXPECT_EQ(kel207(tab.t(), &tot[0], &tot[1], &tot[2], &tot[3], classes > 0 ? nullptr : &tot[4]), 0);
  v.insert(v.end(), tot, tot + 5);
  std::vector<uint64_t> bits(v.size());
  std::memcpy(bits.data(), v.data(), 8 * v.size());
  return bits;
}

// A table's totals by their definition, over its rows (targets y, weights w) in order: the weight,
// the mean c + sum w (y - c) / weight around the midpoint c of the first and last target (missing
// when nothing weighs), the sum of w (y - mean)^2.
std::vector<double> totals_by_definition(const std::vector<double> &y, const std::vector<double> &w) {
  const auto n = static_cast<int64_t>(y.size());
  const double centre = (y.front() + y.back()) / 2;
  double tw = 0, ts = 0;
  for (int64_t i = 0; i < n; ++i) tw += w[i], ts += w[i] * (y[i] - centre);
  double mean = dsup_missing(), ss = 0;
  if (tw != 0) {
    mean = centre + ts / tw;
    for (int64_t i = 0; i < n; ++i) ss += w[i] * (y[i] - mean) * (y[i] - mean);
  }
  return {tw, mean, ss};
}

// Whether the table's totals (kel207) are n rows and want, to the bit.
void expect_totals(Table &tab, int64_t n, const std::vector<double> &want, const std::string &where) {
  double tot[5] = {};
  ASSERT_EQ(kel207(tab.t(), &tot[0], &tot[1], &tot[2], &tot[3], &tot[4]), 0);
  EXPECT_EQ(tot[0], static_cast<double>(n)) << where;
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(std::memcmp(&tot[k + 1], &want[k], 8), 0) << where << " total " << k << ": " << tot[k + 1] << " " << want[k];
}

}  // namespace

// The single cut of an interval target takes the first pass of the table's totals as it scans, and
// the regrouping after it the second with its atoms: the same table to the bit as regrouping rows
// whose totals it takes itself, and the totals those of their definition in row order (weight,
// mean c + sum w (y - c) / weight around the midpoint c of the first and last target, sum of
// w (y - mean)^2).  Ties, -0 beside +0, missing rows, one value, a target far from 0, weights
// other than the counts, zero weights (nothing weighs: no mean), and rows changed after the scan.
TEST(KelAtomOrdered, RegroupingAfterASingleCutTakesItsTotalsOnce) {
  const double mv = dsup_missing();
  struct Case {
    int64_t n;
    int ties;          // values repeat this often
    int64_t missing;   // rows with a missing input, last
    double offset;     // of the target
    int weights;       // 0 all 1, 1 varied, 2 all 0, 3 all 1 and every count 1
    bool signed_zero;  // -0 then +0 where the values pass 0
    bool one_value;
    bool reversed = false;  // the valid rows in descending order (the scan sorts them first)
    int32_t leaf = 2;       // above 2 the scan stops short of the last rows
    bool zero_first = false;  // the first value's rows count 0 (the general path then)
  };
  const Case cases[] = {
      {40, 1, 0, 0, 0, false, false},  {40, 3, 2, 0, 1, false, false},   {257, 2, 5, 1e8, 1, false, false},
      {12, 1, 3, 0, 1, true, false},   {30, 1, 4, 0, 1, false, true},    {30, 1, 0, 0, 0, false, true},
      {25, 2, 2, 0, 2, false, false},  {1000, 4, 20, -3, 1, false, false}, {3, 1, 1, 0, 1, false, false},
      {300, 3, 6, 0, 1, true, false, true},
      {50, 1, 3, 0, 1, false, false, false, 7}, {60, 2, 0, 5, 1, false, false, false, 9},
      {40, 2, 2, 0, 1, false, false, false, 2, true},
      {40, 1, 0, 0, 3, false, false},  {257, 2, 5, 1e8, 3, false, false}, {12, 1, 3, 0, 3, true, false},
      {300, 3, 6, 0, 3, true, false, true}, {50, 1, 3, 0, 3, false, false, false, 7},
      {60, 2, 0, 5, 3, false, false, false, 9}, {30, 1, 4, 0, 3, false, true},
  };
  std::mt19937_64 rng(47);
  std::normal_distribution<double> z(0.0, 1.0);
  for (const Case &cs : cases) {
    const std::string where = "case " + std::to_string(&cs - cases);
    const int64_t nv = cs.n - cs.missing;
    std::vector<double> x, y, w, c;
    for (int64_t i = 0; i < cs.n; ++i) {
      const bool valid = i < nv;
      // Signed zeros: -0 then +0 where the values pass 0.
      const int64_t r = cs.signed_zero && i > 8 ? i - 1 : i;
      double v = cs.one_value ? 1.5 : static_cast<double>(r / cs.ties) * 0.25 - 2.0;
      if (cs.signed_zero && i == 8) v = -0.0;
      if (v == 0) v = cs.signed_zero && i == 8 ? -0.0 : 0.0;
      x.push_back(valid ? v : mv);
      y.push_back(cs.offset + std::round(z(rng) * 1e3) / 1e3 + (valid ? 0.3 * v : 0.0));
      w.push_back(cs.weights == 0 || cs.weights == 3 ? 1.0
                  : cs.weights == 2                   ? 0.0
                                                      : 0.25 * static_cast<double>(1 + rng() % 7));
      c.push_back(cs.weights >= 2 ? 1.0 : 0.5 * static_cast<double>(1 + rng() % 3));
    }
    if (cs.reversed) std::reverse(x.begin(), x.begin() + nv);
    if (cs.zero_first)
      for (int64_t i = 0; i < nv && x[i] == x[0]; ++i) c[i] = 0;
    auto totals = [&](const std::vector<double> &t) { return totals_by_definition(t, w); };
    std::vector<double> y_changed = y;
    y_changed[0] += 1;
    // taken: the regrouping takes the scan's first pass; own: the rows handed out again after
    // the scan (unchanged), so that it takes both passes itself; changed: rows changed then.
    Table taken(x, y, 0, 0, 2, w), own(x, y, 0, 0, 2, w), changed(x, y, 0, 0, 2, w);
    const Atoms a = single_cut(taken, c, nv, cs.leaf, cs.missing > 0);
    const Atoms b = single_cut(own, c, nv, cs.leaf, cs.missing > 0);
    const Atoms d = single_cut(changed, c, nv, cs.leaf, cs.missing > 0);
    ASSERT_EQ(a.rc, 0) << where;
    ASSERT_EQ(a.count, b.count) << where;
    if (a.count < 1) continue;
    EXPECT_TRUE(taken.t()->flags & KEL_DXS_FIRST_TOTALS) << where;
    own.x();
    EXPECT_FALSE(own.t()->flags & KEL_DXS_FIRST_TOTALS) << where;
    double *cy = nullptr;
    ASSERT_EQ(kel204(changed.t(), nullptr, nullptr, &cy, nullptr, nullptr), 0);
    cy[0] += 1;
    ASSERT_EQ(regroup(taken, a, a.count), regroup(own, b, b.count)) << where;
    regroup(changed, d, d.count);
    const std::vector<uint64_t> bt = regrouped_bits(taken), bo = regrouped_bits(own);
    EXPECT_EQ(bt, bo) << where;
    if (cs.reversed) continue;  // the rows' order is the sort's
    expect_totals(taken, cs.n, totals(y), where + " taken");
    expect_totals(changed, cs.n, totals(y_changed), where + " changed");
  }
}

// The single cut of an interval target's rows, taken by the passes for at most 16,384 rows and by
// the general scan (kel_atom_single_cut_scan): the same cut, distinct count, coalesced values to
// the bit, and the same regrouped table (atoms' bounds and cells, the totals the scan hands on) to
// the bit.  Unit and varied counts and weights, runs of equal values, near values coalesced, the
// leaf size at the first run's end and past it, missing rows, a first run that weighs nothing, a
// mirrored target whose two best cuts tie but for the rounding, and sizes about the four-row steps.
TEST(KelAtomOrdered, ASingleCutsPassesAreTheGeneralScan) {
  const double mv = dsup_missing();
  struct Case {
    int64_t n;
    int ties;        // values repeat this often (0: normal draws on a grid of 10^-4)
    int32_t leaf;
    int weights;     // 0 counts and weights 1, 1 varied counts, 2 varied weights, 3 both
    bool missing;
    int shape;       // 0 noisy lean, 1 mirrored about the middle (targets and counts), 2 near values
                     // (within coalescing), 3 whole values and values at their tolerance exactly
    bool zero_first = false;
    bool shared = false;  // the count column the weight column, as the split search hands them over
  };
  std::vector<Case> cases = {
      {10000, 0, 5, 0, true, 0},  {10000, 0, 5, 3, true, 0},  {10000, 7, 5, 0, false, 0},
      {4001, 1, 3, 0, false, 1},  {4001, 1, 3, 1, true, 1},   {2000, 3, 40, 2, true, 0},
      {16384, 0, 1, 0, true, 2},  {16384, 2, 9, 3, false, 2}, {5, 1, 1, 0, false, 0},
      {6, 1, 2, 1, true, 0},      {7, 2, 1, 0, false, 2},     {8, 1, 4, 0, true, 0},
      {9, 3, 2, 3, false, 0},     {300, 50, 1, 0, true, 0},   {300, 1, 200, 0, false, 0},
      {400, 2, 3, 1, false, 0, true},
      {10000, 0, 5, 0, true, 0, false, true},  {10000, 3, 5, 1, true, 1, false, true},
      {16384, 0, 2, 1, false, 2, false, true}, {9, 1, 1, 1, true, 0, false, true},
      {400, 2, 3, 1, true, 0, true, true},    {4000, 2, 5, 0, false, 3},
      {16000, 8, 3, 1, true, 3, false, true}, {4001, 1, 3, 3, false, 1, false, true},
      {2001, 1, 2, 1, false, 1, false, true}, {1001, 1, 2, 1, true, 1},
  };
  // Mirrored rows of varied counts at more sizes: which of two mirrored cuts wins is their
  // roundings', so that a sum taken another way moves the cut now and then.
  for (const int64_t n : {501, 777, 1200, 2047, 3001, 5000, 8191, 12000})
    for (const bool shared : {false, true}) cases.push_back({n, 1, 3, shared ? 1 : 3, n % 2 == 0, 1, false, shared});
  std::mt19937_64 rng(53);
  std::normal_distribution<double> z(0.0, 1.0);
  const double e = 1e-13;  // within the coalescing distance of 1
  for (const Case &cs : cases) {
    const std::string where = "case " + std::to_string(&cs - cases.data());
    const int64_t nv = cs.n, m = cs.missing ? 4 : 0;
    std::vector<double> x, y, w, c;
    for (int64_t i = 0; i < nv; ++i) {
      double v = cs.ties > 0 ? static_cast<double>(i / cs.ties) * 0.01 - 1.0 : std::round(z(rng) * 1e4) / 1e4 + 0.0;
      if (cs.shape == 2 && rng() % 5 == 0 && !x.empty()) v = x.back() * (1 + static_cast<double>(rng() % 3) * e);
      // The second row of each run valued v (1 + KEL_EQUAL), v's tolerance away to the bit (v up to
      // 2,048, of at most 11 significant bits): coalesced.
      if (cs.shape == 3) v = static_cast<double>(1 + i / cs.ties) * (i % cs.ties == 1 ? 1 + KEL_EQUAL : 1.0);
      x.push_back(v);
    }
    std::sort(x.begin(), x.end());
    for (int64_t i = 0; i < nv; ++i) y.push_back(0.5 * x[i] + std::round(z(rng) * 1e3) / 1e3);
    if (cs.shape == 1)
      for (int64_t i = nv / 2; i < nv; ++i) y[i] = y[nv - 1 - i];
    for (int64_t i = 0; i < nv + m; ++i) {
      c.push_back(cs.weights & 1 ? 0.5 * static_cast<double>(1 + rng() % 3) : 1.0);
      w.push_back(cs.weights & 2 ? 0.25 * static_cast<double>(1 + rng() % 7) : 1.0);
    }
    if (cs.shape == 1)
      for (int64_t i = nv / 2; i < nv; ++i) c[i] = c[nv - 1 - i];
    if (cs.zero_first)
      for (int64_t i = 0; i < nv && x[i] == x[0]; ++i) c[i] = 0;
    if (cs.shared) w = c;
    // The last missing row's target 0.37 - y[0]: the totals' centre 0.185, about the mean's size,
    // so that the roundings of their weighted sum show in the mean.
    for (int64_t i = 0; i < m; ++i)
      x.push_back(mv), y.push_back(i + 1 < m ? 2.0 - static_cast<double>(i) : 0.37 - y[0]);
    struct Result {
      Atoms a;
      int32_t distinct = -1;
      std::vector<double> x;
      std::vector<uint64_t> bits;
    };
    std::vector<Result> r;
    for (int32_t scan : {0, 1}) {
      const int32_t before = kel_atom_single_cut_scan(scan);
      Table tab(x, y, 0, 0, 2, w);
      const double *rows = tab.x();  // read after the scan without kel204, which drops its totals
      if (cs.shared) {
        ASSERT_EQ(kel_dxs_mark_arranged(tab.t()), 0) << where;
        ASSERT_EQ(kel_dxs_count_is_weight(tab.t()), 0) << where;
      }
      Atoms a = single_cut(tab, c, nv, cs.leaf, cs.missing);
      kel_atom_single_cut_scan(before);
      ASSERT_EQ(a.rc, 0) << where;
      Result res{a, -1, {}, {}};
      kel205(tab.t(), nullptr, nullptr, nullptr, nullptr, &res.distinct, nullptr);
      res.x.assign(rows, rows + nv);
      if (a.count == 1) {
        regroup(tab, a, a.count);
        res.bits = regrouped_bits(tab);
      }
      r.push_back(std::move(res));
    }
    ASSERT_EQ(r[0].a.count, r[1].a.count) << where;
    EXPECT_EQ(r[0].a.cuts(), r[1].a.cuts()) << where;
    EXPECT_EQ(r[0].distinct, r[1].distinct) << where;
    EXPECT_EQ(std::memcmp(r[0].x.data(), r[1].x.data(), 8 * nv), 0) << where;
    EXPECT_EQ(r[0].bits, r[1].bits) << where;
  }
}

// A nominal input's atoms of an interval target take the first pass of the table's totals from the
// rows sorted by level, and the regrouping after them the second with its own pass: the same table
// to the bit as regrouping rows whose totals it takes itself, and the totals those of their
// definition over the sorted rows.  Rows of levels the atoms leave out, a target far from 0,
// weights other than the counts, zero weights.
TEST(KelAtomNominal, RegroupingAfterAtomsTakesItsTotalsOnce) {
  struct Case {
    int64_t n;
    int32_t levels;
    double offset;
    int weights;  // 0 all 1, 1 varied, 2 all 0
  };
  const Case cases[] = {{9, 3, 0, 0}, {200, 6, 1e8, 1}, {1000, 9, -2, 1}, {40, 4, 0, 2}, {2, 2, 0, 1}};
  std::mt19937_64 rng(53);
  std::normal_distribution<double> z(0.0, 1.0);
  for (const Case &cs : cases) {
    const std::string where = "case " + std::to_string(&cs - cases);
    std::vector<double> x, y, w;
    for (int64_t i = 0; i < cs.n; ++i) {
      x.push_back(static_cast<double>(rng() % static_cast<uint64_t>(cs.levels)));
      y.push_back(cs.offset + std::round(z(rng) * 1e3) / 1e3 + 0.2 * x.back());
      w.push_back(cs.weights == 0 ? 1.0 : cs.weights == 2 ? 0.0 : 0.25 * static_cast<double>(1 + rng() % 7));
    }
    Params p;
    p.limit = 2;
    p.criterion = KEL_CRIT_VARIANCE;
    Table taken(x, y, cs.levels, 0, 0, w), own(x, y, cs.levels, 0, 0, w);
    const Atoms a(taken, 0, p), b(own, 0, p);
    ASSERT_EQ(a.rc, 0) << where;
    ASSERT_EQ(a.count, b.count) << where;
    if (a.count < 1) continue;
    EXPECT_TRUE(taken.t()->flags & KEL_DXS_FIRST_TOTALS) << where;
    // The rows as the atoms left them sorted; handed out again, the table forgets the first pass.
    double *cy = nullptr, *cc = nullptr, *cw = nullptr;
    ASSERT_EQ(kel204(own.t(), nullptr, nullptr, &cy, &cc, &cw), 0);
    EXPECT_FALSE(own.t()->flags & KEL_DXS_FIRST_TOTALS) << where;
    const std::vector<double> sorted_y(cy, cy + cs.n), sorted_w(cw, cw + cs.n);
    if (a.count >= 2) {
      ASSERT_EQ(regroup(taken, a, a.count), regroup(own, b, b.count)) << where;
      EXPECT_EQ(regrouped_bits(taken, false), regrouped_bits(own, false)) << where;
    } else {  // a single atom: the table keeps its totals alone
      for (Table *tab : {&taken, &own}) {
        std::vector<int64_t> longs(a.map.begin(), a.map.end());
        EXPECT_EQ(kel202(tab->t(), a.count, static_cast<int64_t>(longs.size()), longs.data(), 0, nullptr), 1) << where;
      }
      expect_totals(own, cs.n, totals_by_definition(sorted_y, sorted_w), where + " own");
    }
    expect_totals(taken, cs.n, totals_by_definition(sorted_y, sorted_w), where);
  }
}

// The regrouping of a nominal input with an interval target, against the rows summed one by one
// in their order: each atom's cell (rows, w, w y, w y^2 from +0, the atoms numbered as first met),
// the level map and the totals (the first pass taken by atom forming or by the regrouping itself).
// Rows by level, at random (atoms met again and again), -0 beside +0 and fractions of one level
// (its rows then come in runs of different bits), levels with no atom or an atom out of range,
// missing and other values that name no level, weights varied or 0.
TEST(KelAtomNominal, IntervalRegroupingSumsTheRowsInOrder) {
  const double mv = dsup_missing();
  struct Case {
    int64_t n;
    int32_t levels;
    int order;    // 0 by level, 1 at random, 2 by level with -0 / +0 and fractions mixed in
    int odd;      // 0 none, 1 missing and values past the levels now and then
    int weights;  // 0 all 1, 1 varied, 2 all 0
    bool taken;   // the first pass of the totals handed over
  };
  const Case cases[] = {{5000, 9, 0, 0, 0, true}, {5000, 9, 0, 1, 1, true}, {3000, 9, 1, 1, 1, true},
                        {3000, 9, 1, 0, 1, false}, {2000, 5, 2, 1, 1, true}, {2000, 5, 2, 0, 1, false},
                        {400, 40, 1, 1, 2, true},  {300, 3, 0, 1, 2, false}, {2, 2, 0, 0, 1, true},
                        {7, 3, 1, 1, 1, true}};
  std::mt19937_64 rng(67);
  std::normal_distribution<double> z(0.0, 1.0);
  for (const Case &cs : cases) {
    const std::string where = "case " + std::to_string(&cs - cases);
    std::vector<double> x, y, w;
    for (int64_t i = 0; i < cs.n; ++i) {
      double v = static_cast<double>(rng() % static_cast<uint64_t>(cs.levels));
      if (cs.order == 2 && rng() % 3 == 0) v = v == 0 ? -0.0 : v + 0.25;
      if (cs.odd == 1 && rng() % 23 == 0) v = rng() % 2 == 0 ? mv : static_cast<double>(cs.levels) + 0.5;
      x.push_back(v);
      y.push_back(std::round(z(rng) * 1e4) / 1e4 + 0.3 * std::floor(std::fabs(v) < 1e6 ? v : 0.0));
      w.push_back(cs.weights == 0 ? 1.0 : cs.weights == 2 ? 0.0 : 0.25 * static_cast<double>(1 + rng() % 7));
    }
    if (cs.order != 1) {  // by level, the order within a level kept
      std::vector<size_t> p(x.size());
      for (size_t i = 0; i < p.size(); ++i) p[i] = i;
      auto key = [&](size_t i) { return std::isnan(x[i]) || x[i] > cs.levels ? 1e9 : std::floor(x[i]); };
      std::stable_sort(p.begin(), p.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
      std::vector<double> px, py, pw;
      for (size_t i : p) px.push_back(x[i]), py.push_back(y[i]), pw.push_back(w[i]);
      x = px, y = py, w = pw;
    }
    // Two atoms and the third level's none (-1), the last level's out of range (5).
    const int32_t k = 2;
    std::vector<int64_t> longs(static_cast<size_t>(cs.levels));
    for (int32_t l = 0; l < cs.levels; ++l) longs[static_cast<size_t>(l)] = l == 2 ? -1 : l == cs.levels - 1 ? 5 : l % 2;
    Table tab(x, y, cs.levels, 0, 0, w);
    const std::vector<double> want_totals = totals_by_definition(y, w);
    if (cs.taken) {
      const double centre = (y.front() + y.back()) / 2;
      double tw = 0, tc = 0;
      for (int64_t i = 0; i < cs.n; ++i) tw += w[i], tc += w[i] * (y[i] - centre);
      ASSERT_EQ(kel_dxs_put_first_totals(tab.t(), tw, tc), 0) << where;
    }
    // The cells by their definition.
    std::vector<int64_t> group(k, -1);
    std::vector<double> cells;
    for (int64_t i = 0; i < cs.n; ++i) {
      if (std::isnan(x[i]) || !(x[i] >= 0) || x[i] >= cs.levels) continue;
      const int64_t m = longs[static_cast<size_t>(x[i])];
      if (m < 0 || m >= k) continue;
      if (group[m] < 0) group[m] = static_cast<int64_t>(cells.size() / 4), cells.resize(cells.size() + 4, 0.0);
      double *e = &cells[static_cast<size_t>(group[m] * 4)];
      e[0] += 1;
      e[1] += w[i];
      e[2] += w[i] * y[i];
      e[3] += w[i] * y[i] * y[i];
    }
    cells.resize(4 * k, 0.0);
    std::vector<double> want;
    for (int32_t l = 0; l < cs.levels; ++l) {
      const int64_t m = longs[static_cast<size_t>(l)];
      want.push_back(m < 0 || m >= k ? -1.0 : static_cast<double>(group[m]));
    }
    want.insert(want.end(), cells.begin(), cells.end());
    ASSERT_EQ(kel202(tab.t(), k, cs.levels, longs.data(), 0, nullptr), 0) << where;
    const std::vector<uint64_t> got = regrouped_bits(tab, false);
    ASSERT_EQ(got.size(), want.size() + 5) << where;
    for (size_t i = 0; i < want.size(); ++i) {
      uint64_t b;
      std::memcpy(&b, &want[i], 8);
      EXPECT_EQ(got[i], b) << where << " entry " << i;
    }
    expect_totals(tab, cs.n, want_totals, where);
  }
}


// A nominal input's atoms leave its target and weights in the order the quicksort (kel805) leaves
// the rows with every column: the same columns to the bit, the same atoms, and a regrouping of the
// same cells and totals as one over rows that quicksort ordered (counts, weights and target moved
// together).  Interval and two- and three-class targets, counts other than the weights, weights
// all 1 or 0, one level, few rows (the quicksort itself) and many levels.
TEST(KelAtomNominal, RowsLeftAsTheQuicksortLeavesThem) {
  struct Case {
    int64_t n;
    int32_t levels, classes;
    int weights;  // 0 all 1, 1 varied, 2 all 0
    bool counts;  // counts other than the weights
  };
  const Case cases[] = {{10000, 9, 0, 0, false}, {6000, 9, 0, 1, true},  {5000, 8, 2, 1, true},
                        {3000, 9, 3, 1, false},  {700, 40, 0, 1, true},  {300, 1, 0, 1, true},
                        {10, 3, 0, 1, true},     {11, 3, 2, 1, true},    {500, 5, 0, 2, true},
                        {2000, 120, 2, 0, true}};
  std::mt19937_64 rng(59);
  std::normal_distribution<double> z(0.0, 1.0);
  for (const Case &cs : cases) {
    const std::string where = "case " + std::to_string(&cs - cases);
    std::vector<double> x, y, c, w;
    for (int64_t i = 0; i < cs.n; ++i) {
      x.push_back(static_cast<double>(rng() % static_cast<uint64_t>(cs.levels)));
      y.push_back(cs.classes > 0 ? static_cast<double>(rng() % static_cast<uint64_t>(cs.classes))
                                 : std::round(z(rng) * 1e4) / 1e4 + 0.1 * x.back());
      w.push_back(cs.weights == 0 ? 1.0 : cs.weights == 2 ? 0.0 : 0.25 * static_cast<double>(1 + rng() % 7));
      c.push_back(cs.counts ? static_cast<double>(1 + rng() % 3) : w.back());
    }
    Table tab(x, y, cs.levels, cs.classes, 0, w);
    double *cc = nullptr;
    ASSERT_EQ(kel204(tab.t(), nullptr, nullptr, nullptr, &cc, nullptr), 0);
    std::copy(c.begin(), c.end(), cc);
    Params p;
    p.limit = cs.classes == 3 ? 4 : 2;
    p.criterion = cs.classes > 0 ? KEL_CRIT_GINI : KEL_CRIT_VARIANCE;
    const Atoms a(tab, cs.classes, p);
    ASSERT_EQ(a.rc, 0) << where;
    // The table knows how many levels have rows.
    int32_t distinct = -1;
    ASSERT_EQ(kel205(tab.t(), nullptr, nullptr, nullptr, nullptr, &distinct, nullptr), 0) << where;
    EXPECT_EQ(distinct, static_cast<int32_t>(std::set<double>(x.begin(), x.end()).size())) << where;
    // The old way: every column moved by the quicksort.
    std::vector<double> sx = x, sy = y, sc = c, sw = w;
    ASSERT_EQ(kel805(cs.n, sx.data(), sy.data(), sc.data(), sw.data(), nullptr), 0);
    double *tx = nullptr, *ty = nullptr, *tw = nullptr;
    ASSERT_EQ(kel204(tab.t(), nullptr, &tx, &ty, &cc, &tw), 0);
    const size_t bytes = 8 * static_cast<size_t>(cs.n);
    EXPECT_EQ(std::memcmp(tx, sx.data(), bytes), 0) << where;
    EXPECT_EQ(std::memcmp(ty, sy.data(), bytes), 0) << where;
    EXPECT_EQ(std::memcmp(tw, sw.data(), bytes), 0) << where;
    if (a.count < 2) continue;
    // The regrouping of the rows as the quicksort left them, its totals its own.
    Table plain(sx, sy, cs.levels, cs.classes, 0, sw);
    ASSERT_EQ(regroup(tab, a, a.count), regroup(plain, a, a.count)) << where;
    EXPECT_EQ(regrouped_bits(tab, false), regrouped_bits(plain, false)) << where;
  }
}

// A single cut of a two-class target by the Gini criteria (no decision matrix, no windows, no
// monotone cut tree) is the one the pick takes among every worth of the scan, turned round as
// impurity worths are, once the leaf size has cleared the cuts of too small a side: the first of
// the largest turned worths above 1e-12.  Class factors and counts other than 1, ties of the
// input, worths that tie exactly (a target mirrored about the middle), a first value that weighs
// nothing (the general path), missing rows (the cut limit one higher), a constant target (no cut),
// the ratio criterion beside the plain one, and many random rows.
TEST(KelAtomOrdered, ASingleTwoClassCutIsTheBestOfEveryTurnedWorth) {
  const double mv = dsup_missing();
  struct Case {
    int64_t n;
    int32_t leaf;
    int pattern;  // 0 leaning on x, 1 repeating 0 1 1 0, 2 constant, 3 leaning then mirrored
    int ties;     // values repeat this often
    bool counts, factors, zero_first, missing, ratio;
  };
  std::vector<Case> cases = {
      {2000, 5, 0, 1, false, false, false, false, false}, {2000, 1, 0, 3, true, true, false, false, false},
      {2000, 7, 1, 1, false, true, false, false, false},  {2000, 2, 1, 2, false, false, false, true, false},
      {400, 3, 2, 1, false, false, false, false, false},  {2000, 5, 3, 1, false, false, false, false, false},
      {2001, 3, 3, 2, true, false, false, false, true},   {2000, 4, 0, 2, true, true, true, false, false},
      {3, 1, 0, 1, false, false, false, false, false},    {6, 3, 0, 1, false, true, false, false, false},
      {9, 4, 1, 1, true, false, false, true, false},      {600, 2, 0, 1, true, true, false, true, true},
  };
  std::mt19937_64 rng(59);
  for (int r = 0; r < 60; ++r)
    cases.push_back({static_cast<int64_t>(3 + rng() % 3000), static_cast<int32_t>(1 + rng() % 9),
                     static_cast<int>(rng() % 4), static_cast<int>(1 + rng() % 4), (rng() & 1) != 0, (rng() & 1) != 0,
                     rng() % 8 == 0, rng() % 4 == 0, rng() % 4 == 0});
  std::normal_distribution<double> z(0.0, 1.0);
  std::uniform_int_distribution<int> cnt(0, 4);
  int picked = 0;
  for (const Case &cs : cases) {
    const std::string where = "case " + std::to_string(&cs - cases.data());
    const int64_t nv = cs.n, missing = cs.missing ? 3 : 0;
    const double factors[2] = {1.0, cs.factors ? 2.7 : 1.0};
    std::vector<double> x, y, c;
    for (int64_t i = 0; i < nv; ++i) {
      x.push_back(static_cast<double>(i / cs.ties) * 0.01 - 4.0);
      const double pat[] = {0, 1, 1, 0};
      y.push_back(cs.pattern == 0 || cs.pattern == 3 ? (0.4 * x.back() + z(rng) > 0 ? 1.0 : 0.0)
                  : cs.pattern == 1                  ? pat[i % 4]
                                                     : 1.0);
      c.push_back(cs.counts ? cnt(rng) : 1.0);
    }
    if (cs.pattern == 3)
      for (int64_t i = nv / 2; i < nv; ++i) y[i] = 1.0 - y[nv - 1 - i];
    if (cs.zero_first)
      for (int64_t i = 0; i < nv && x[i] == x[0]; ++i) c[i] = 0;
    const int32_t criterion = cs.ratio ? KEL_CRIT_GRATIO : KEL_CRIT_GINI;
    // The pick among every turned worth of the scan, the cuts of too small a side cleared.
    int64_t want = -1;
    int want_rc = 1;
    {
      std::vector<double> worth(static_cast<size_t>(nv + 8));
      ASSERT_EQ(kel_atom_int_cat(nv + 8, nv, 2, x.data(), y.data(), c.data(), c.data(), factors, nullptr, cs.leaf, 0, 0,
                                 0, criterion, 0.5, nullptr, worth.data()),
                0)
          << where;
      for (int64_t p = 0; p + 1 < nv; ++p)
        if (p <= cs.leaf - 2 || nv - p - 1 < cs.leaf) worth[static_cast<size_t>(p)] = 0;
      int32_t number = 0;
      want_rc = kel_atom_pick(nv - 1, worth.data(), 1, &want, &number);
    }
    std::vector<double> xs = x, ys = y;
    for (int64_t i = 0; i < missing; ++i) xs.push_back(mv), ys.push_back(static_cast<double>(i & 1));
    Table tab(xs, ys, 0, 2, 2);
    double *cc;
    ASSERT_EQ(kel204(tab.t(), nullptr, nullptr, nullptr, &cc, nullptr), 0);
    for (int64_t i = 0; i < nv; ++i) cc[i] = c[static_cast<size_t>(i)];
    int32_t capacity = 0;
    int64_t doubles = 0;
    const int32_t limit = cs.missing ? 3 : 2;
    ASSERT_EQ(kel228(tab.t(), limit - 1, &capacity, &doubles, nullptr, nullptr), 0);
    std::vector<double> scratch(static_cast<size_t>(doubles));
    std::vector<int64_t> map(static_cast<size_t>(capacity), -9);
    int32_t count = -1;
    ASSERT_EQ(kel221(tab.t(), doubles, scratch.data(), capacity, limit, map.data(), &count, factors, nullptr, cs.leaf,
                     1, 1000, 0, 0, 0, criterion, 0.5, nullptr),
              0)
        << where;
    // Two values only take the cut after the first run, whatever the worths.
    int64_t runs = 1;
    for (int64_t i = 1; i < nv; ++i) runs += x[i] != x[i - 1];
    if (runs == 2 && !cs.missing) continue;
    ASSERT_EQ(count, want_rc == 1 || runs < 2 ? 0 : 1) << where;
    if (count == 1) {
      EXPECT_EQ(map[0], want) << where;
      ++picked;
    }
  }
  EXPECT_GT(picked, 40);
}

// Coalescing sorted values takes each row against its run's first value, one row after another:
// the same values (to the bit) and count as that loop, on rows of every length, near values
// chaining within and beyond the tolerance, repeats, -0 beside +0, infinities and NaN.
TEST(KelAtomPick, CoalescingIsTheRowByRowLoop) {
  auto by_rows = [](std::vector<double> v, int32_t extra, int32_t *count) {
    int32_t c = extra + (v.empty() ? 0 : 1);
    for (size_t i = 1; i < v.size(); ++i) {
      const double a = v[i - 1];
      if (std::fabs(v[i] - a) > std::fabs(a) * KEL_EQUAL) ++c;
      else v[i] = a;
    }
    *count = c;
    return v;
  };
  std::mt19937_64 rng(61);
  const double e = 1e-13, inf = HUGE_VAL;
  for (int r = 0; r < 400; ++r) {
    const size_t n = r < 60 ? static_cast<size_t>(r % 20) : static_cast<size_t>(rng() % 1200);
    std::vector<double> v;
    double x = -2.0;
    for (size_t i = 0; i < n; ++i) {
      switch (rng() % 6) {
        case 0: break;                        // a repeat
        case 1: x += e; break;                // near: within the tolerance of the one before
        case 2: x *= 1 + 3e-13; break;        // near, chaining out of the first's reach
        case 3: x = std::nextafter(x, inf); break;
        default: x += 0.001 * static_cast<double>(rng() % 3 + 1);
      }
      v.push_back(x);
    }
    if (r % 7 == 1 && n > 16)  // a stretch of zeros, -0 and +0 mixed, after -0
      for (size_t i = n / 2; i < n / 2 + 14; ++i) v[i] = i == n / 2 || rng() % 2 == 0 ? -0.0 : 0.0;
    if (r % 11 == 2 && n > 2) v[n - 1] = inf, v[n - 2] = inf;
    if (r % 13 == 3 && n > 3) v[n - 1] = std::nan(""), v[n - 2] = std::nan("");
    if (r % 17 == 4) std::fill(v.begin(), v.end(), 0.5);
    int32_t want_count = 0, count = 0;
    const std::vector<double> want = by_rows(v, r & 1, &want_count);
    ASSERT_EQ(kel222(nullptr, static_cast<int64_t>(n), v.data(), r & 1, &count), 0);
    EXPECT_EQ(count, want_count) << "case " << r;
    EXPECT_TRUE(n == 0 || std::memcmp(v.data(), want.data(), 8 * n) == 0) << "case " << r;
  }
}
