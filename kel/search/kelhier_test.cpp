// Merge engine: the order of the exhaustive enumeration, the kept partition against a brute-force
// search of every partition, small-branch merging, monotone rejection, the written rule, equal merge
// costs, the Kass adjustment's say in the branch count (SciPy), the direct two-way search against
// every cut and every subset, its tie rules, far interval targets, and its refusals.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "kel/data/keldxs.h"
#include "kel/rules/kelrule.h"
#include "kel/search/kelhier.h"

namespace {

// ----- enumeration order --------------------------------------------------------------------------
int record(KelMergeSearch *s, int32_t, void *arg) {
  std::string t;
  for (int32_t i = 0; i < s->atomCount; ++i) t += static_cast<char>('0' + s->assignment[i]);
  static_cast<std::vector<std::string> *>(arg)->push_back(t);
  return 0;
}

TEST(KelHier, ExhaustiveOrders) {
  struct Case {
    int atoms, categories, missing, maxb;
    std::vector<std::string> want;
  } cases[] = {
      {4, 0, 3, 3, {"0012", "0112", "0120", "0121", "0122", "0001", "0010", "0011", "0110", "0111"}},
      {4, 4, -1, 3, {"0012", "0102", "0112", "0120", "0121", "0122", "0001", "0010", "0011", "0100", "0101", "0110",
                     "0111"}},
      {3, 0, 2, 3, {"012", "001", "010", "011"}},
      {2, 0, -1, 3, {"01"}},
      {4, 0, -1, 3, {"0012", "0112", "0122", "0001", "0011", "0111"}},
  };
  for (const Case &c : cases) {
    std::vector<int32_t> a(c.atoms);
    KelMergeSearch s{};
    s.atomCount = c.atoms;
    s.categoryCount = c.categories;
    s.missingAtom = c.missing;
    s.maxBranches = c.maxb;
    s.assignment = a.data();
    std::vector<std::string> got;
    EXPECT_EQ(kel_hier_exhaustive_walk(&s, record, &got), 0);
    EXPECT_EQ(got, c.want) << c.atoms << " atoms, categories " << c.categories;
  }
}

// ----- fixtures -------------------------------------------------------------------------------------
// A cross table made directly with its atoms: classes > 0 class rows (count, weight per class),
// classes 0 interval-target rows.
struct Table {
  std::vector<double> mem;
  KelCrossTable *t = nullptr;
  Table(int input_kind, int atoms, int levels, int classes, int missing, const std::vector<double> &cells,
        const std::vector<int32_t> &map = {}, const std::vector<double> &lower = {},
        const std::vector<double> &upper = {}) {
    const int64_t bytes = 224 + 8 * atoms * (classes > 0 ? 2 * classes : 4) + 16 * atoms + 4 * levels + 64;
    mem.assign(static_cast<size_t>(bytes / 8), 0.0);
    EXPECT_EQ(kel210(mem.data(), atoms, input_kind, levels, classes, bytes), 0);
    t = kel_dxs_get_ptr(mem.data());
    EXPECT_EQ(kel213(t, atoms, missing), 0);
    int32_t *m = nullptr;
    double *lo = nullptr, *up = nullptr, *c = nullptr;
    kel203(t, nullptr, nullptr, nullptr, nullptr, input_kind == 0 ? &m : nullptr, input_kind == 0 ? nullptr : &lo,
           input_kind == 0 ? nullptr : &up, &c);
    for (size_t i = 0; i < cells.size(); ++i) c[i] = cells[i];
    for (size_t i = 0; i < map.size(); ++i) m[i] = map[i];
    for (size_t i = 0; i < lower.size(); ++i) lo[i] = lower[i];
    for (size_t i = 0; i < upper.size(); ++i) up[i] = upper[i];
  }
};

struct Rule {
  std::vector<double> mem;
  KelRule *r = nullptr;
  Rule(int kind, int policy, int categories) {
    int64_t bytes = 0;
    EXPECT_EQ(kel097(8, kind, policy, categories, 0, &bytes), 0);
    mem.assign(static_cast<size_t>(bytes / 8 + 1), 0.0);
    EXPECT_EQ(kel107(mem.data(), bytes, kind, policy, 8, 0), 0);
    r = reinterpret_cast<KelRule *>(mem.data());
  }
  double stat(int kind) {
    double v = -1;
    kel106(r, &v, kind);
    return v;
  }
  int branch(double x) {
    int32_t b = -1;
    kel099(r, x, &b);
    return b;
  }
};

struct Gini {
  std::vector<unsigned char> mem;
  std::vector<double> ones;
  Gini(int crit, int c, const std::vector<double> &cells, int rows) : ones(c, 1.0) {
    int64_t bytes = 0;
    kel404(c, 0, &bytes);
    mem.resize(static_cast<size_t>(bytes));
    EXPECT_EQ(kel406(mem.data(), crit, bytes, c, rows, cells.data(), ones.data(), nullptr, nullptr), 0);
  }
};

struct Chi {
  std::vector<unsigned char> mem;
  std::vector<double> ones;
  Chi(int c, int rows) : ones(c, 1.0) {
    int64_t bytes = 0;
    EXPECT_EQ(kel412(rows, c, &bytes), 0);
    mem.resize(static_cast<size_t>(bytes));
    EXPECT_EQ(kel414(mem.data(), bytes, 0, c, ones.data(), nullptr), 0);
  }
};

struct Arrays {
  std::vector<int32_t> small, assign;
  std::vector<double> branches, best;
  Arrays(int atoms, int w, int maxb) : small(atoms), assign(atoms), branches(atoms * w), best(maxb, 0) {}
};

int run(void *work, KelCrossTable *t, KelRule *rule, int crit, int maxb, double minsize, int exhaustive,
        int selection, Arrays &a, int mode = 6) {
  return kel400(work, t, nullptr, rule, crit, 3, -1, -1, maxb, minsize, exhaustive, 0, 0, INT32_MIN, selection, 0,
                a.small.data(), a.assign.data(), a.branches.data(), nullptr, nullptr, INT32_MIN, mode, 0.5,
                a.best.data(), nullptr);
}

// Gini reduction of a partition of class rows (weights of class k at column 2k+1), by hand.
double gini_worth(const std::vector<std::vector<double>> &branches, int c) {
  auto g = [c](const std::vector<double> &w) {
    double n = 0, s = 0;
    for (int k = 0; k < c; ++k) n += w[k];
    if (n <= 0) return 0.0;
    for (int k = 0; k < c; ++k) s += (w[k] / n) * (w[k] / n);
    return n * (1 - s);
  };
  std::vector<double> all(c, 0);
  double n = 0;
  for (const auto &b : branches)
    for (int k = 0; k < c; ++k) {
      all[k] += b[k];
      n += b[k];
    }
  double r = g(all);
  for (const auto &b : branches) r -= g(b);
  return r / n;
}

// ----- exhaustive and heuristic on cross tables -----------------------------------------------------
// Five interval atoms of a two-class target: the kept partition is the best of every contiguous
// partition into 2 or 3 branches, and the rule cuts halfway between the atoms' values.
TEST(KelHier, ExhaustiveKeepsTheBestPartitionAndWritesItsCuts) {
  const std::vector<std::vector<double>> w = {{8, 1}, {6, 3}, {1, 9}, {2, 7}, {7, 2}};
  std::vector<double> cells;
  for (const auto &r : w)
    for (double x : r) {
      cells.push_back(x);
      cells.push_back(x);
    }
  double best = 0;
  for (int i = 1; i < 5; ++i)
    for (int j = i; j <= 5; ++j) {  // cuts after atoms i-1 and j-1 (j = 5: one cut)
      std::vector<std::vector<double>> parts(j < 5 ? 3 : 2, std::vector<double>(2, 0));
      for (int a = 0; a < 5; ++a) {
        const int p = a < i ? 0 : (a < j ? 1 : 2);
        if (j < 5 || p < 2)
          for (int k = 0; k < 2; ++k) parts[p][k] += w[a][k];
      }
      if (j == i && j < 5) continue;
      best = std::fmax(best, gini_worth(parts, 2));
    }
  Table t(2, 5, 0, 2, -1, cells, {}, {1, 3, 5, 7, 9}, {2, 4, 6, 8, 10});
  Gini g(KEL_CRIT_GINI, 2, cells, 5);
  Rule rule(KEL_RULE_INTERVAL, 3, 0);
  Arrays a(5, 4, 3);
  ASSERT_EQ(run(g.mem.data(), t.t, rule.r, KEL_CRIT_GINI, 3, 1, 1, 2, a), 0);
  EXPECT_NEAR(rule.stat(KEL_RULE_STAT_TEST), best, 1e-12);
  // The best partition is {0,1} {2,3} {4}: cuts at 4.5 and 8.5.
  EXPECT_EQ(rule.branch(4.4), 1);
  EXPECT_EQ(rule.branch(4.6), 2);
  EXPECT_EQ(rule.branch(8.4), 2);
  EXPECT_EQ(rule.branch(8.6), 3);
  EXPECT_NEAR(a.best[1], best, 1e-12);
}

// Small atoms merge before any partition is scored: every branch of the kept rule reaches the
// minimum size.
TEST(KelHier, HeuristicMergesSmallBranchesFirst) {
  const std::vector<double> n0 = {1, 6, 2, 9, 1, 5}, n1 = {1, 6, 0, 1, 1, 7};
  std::vector<double> cells;
  for (int i = 0; i < 6; ++i) cells.insert(cells.end(), {n0[i], n0[i], n1[i], n1[i]});
  std::vector<double> lo, up;
  for (int i = 0; i < 6; ++i) {
    lo.push_back(10.0 * i);
    up.push_back(10.0 * i + 1);
  }
  for (int sel : {0, 1, 2}) {
    Table t(2, 6, 0, 2, -1, cells, {}, lo, up);
    Gini g(KEL_CRIT_GINI, 2, cells, 6);
    Rule rule(KEL_RULE_INTERVAL, 3, 0);
    Arrays a(6, 4, 4);
    ASSERT_EQ(run(g.mem.data(), t.t, rule.r, KEL_CRIT_GINI, 4, 5, 0, sel, a), 0);
    std::vector<double> count(8, 0);
    for (int i = 0; i < 6; ++i) count[rule.branch(lo[i] + 0.5)] += n0[i] + n1[i];
    int branches = 0;
    for (double c : count)
      if (c > 0) {
        ++branches;
        EXPECT_GE(c, 5) << "selection mode " << sel;
      }
    EXPECT_GE(branches, 2);
    EXPECT_GT(rule.stat(KEL_RULE_STAT_TEST), 0);
  }
}

// An interval target whose best three-way partition has means 1, 5, 2: under the monotone mode it is
// not kept; the kept partition's branch means run one way.
TEST(KelHier, MonotoneModeRejectsPartitionsThatTurn) {
  // count, weight, sum, sum of squares per atom (means 1, 5, 2, spread 0.5)
  std::vector<double> cells;
  for (double m : {1.0, 5.0, 2.0}) cells.insert(cells.end(), {10, 10, 10 * m, 10 * (m * m + 0.25)});
  for (int mode : {6, 5}) {
    Table t(2, 3, 0, 0, -1, cells, {}, {1, 2, 3}, {1, 2, 3});
    unsigned char work[64];
    double W = 30, S = 80, Q = 0;
    for (int i = 0; i < 3; ++i) Q += cells[4 * i + 3];
    ASSERT_EQ(kel424(work, 64, KEL_CRIT_VARIANCE, 30, W, S / W, Q - S * S / W, Q - S * S / W), 0);
    Rule rule(KEL_RULE_INTERVAL, 3, 0);
    Arrays a(3, 4, 3);
    ASSERT_EQ(run(work, t.t, rule.r, KEL_CRIT_VARIANCE, 3, 1, 1, 2, a, mode), 0);
    const int b1 = rule.branch(1), b2 = rule.branch(2), b3 = rule.branch(3);
    if (mode == 6) {
      EXPECT_TRUE(b1 != b2 && b2 != b3);
    } else {
      EXPECT_TRUE(b1 == b2 || b2 == b3);  // 1|5,2 or 1,5|2: both monotone
      EXPECT_FALSE(b1 == b2 && b2 == b3);
    }
  }
}

// A nominal input: categories map to atoms; the missing atom alone in a middle branch is moved to
// the last rule branch.
TEST(KelHier, NominalRuleListsCategoriesAndTheMissingBranch) {
  // Atoms: 0 = categories 1,2; 1 = category 3; 2 = missing (level 0); three classes.
  const std::vector<double> cells = {9, 9, 1, 1, 0, 0, /**/ 0, 0, 9, 9, 1, 1, /**/ 1, 1, 0, 0, 9, 9};
  Table t(0, 3, 4, 3, 2, cells, {2, 0, 0, 1});
  Gini g(KEL_CRIT_GINI, 3, cells, 3);
  Rule rule(KEL_RULE_NOMINAL, 3, 4);
  Arrays a(3, 6, 3);
  ASSERT_EQ(run(g.mem.data(), t.t, rule.r, KEL_CRIT_GINI, 3, 1, 1, 2, a), 0);
  EXPECT_EQ(rule.branch(1), rule.branch(2));
  EXPECT_NE(rule.branch(1), rule.branch(3));
  EXPECT_EQ(rule.branch(dsup_missing()), 3);
}

// Selection modes on four distinct categories of a three-class target: with a tiny threshold the
// first merge already costs too much, so modes 0 and 1 keep the four-branch partition; with a huge
// threshold mode 1 keeps replacing it down to two branches.
TEST(KelHier, SelectionModesAndTheMergeThreshold) {
  const std::vector<double> cells = {9, 9, 1, 1, 0, 0, /**/ 0, 0, 9, 9, 1, 1, /**/ 1, 1, 0, 0, 9, 9,
                                     /**/ 5, 5, 5, 5, 0, 0};
  struct Case {
    int mode;
    double threshold;
    int branches;
  } cases[] = {{0, 1e-9, 4}, {1, 1e-9, 4}, {1, 1e9, 2}, {0, 1e9, 2}};
  for (const Case &c : cases) {
    Table t(0, 4, 5, 3, -1, cells, {-1, 0, 1, 2, 3});
    Gini g(KEL_CRIT_GINI, 3, cells, 4);
    Rule rule(KEL_RULE_NOMINAL, 3, 5);
    Arrays a(4, 6, 4);
    ASSERT_EQ(kel400(g.mem.data(), t.t, nullptr, rule.r, KEL_CRIT_GINI, 3, -1, -1, 4, 1, 0, 0, 0, INT32_MIN, c.mode,
                     c.threshold, a.small.data(), a.assign.data(), a.branches.data(), nullptr, nullptr, INT32_MIN, 6,
                     0.5, a.best.data(), nullptr),
              0);
    int32_t branches = 0;
    kel103(rule.r, nullptr, nullptr, nullptr, &branches, nullptr, nullptr);
    EXPECT_EQ(branches, c.branches) << "mode " << c.mode << " threshold " << c.threshold;
    EXPECT_GT(a.best[0], 0);  // every branch count was scored
    EXPECT_GT(a.best[2], a.best[0]);
  }
}

// Atoms (10, 0), (5, 5), (0, 10) of a two-class target: joining the first two costs what joining
// the last two costs, and the first pair merges, so the kept two-way rule cuts between 2 and 3.
// The middle atom stays where it is, as moving it scores the same.
TEST(KelHier, EqualMergeCostsJoinTheFirstPair) {
  const std::vector<double> cells = {10, 10, 0, 0, /**/ 5, 5, 5, 5, /**/ 0, 0, 10, 10};
  for (int crit : {KEL_CRIT_GINI, KEL_CRIT_ENTROPY, KEL_CRIT_CHISQ}) {
    Table t(2, 3, 0, 2, -1, cells, {}, {1, 2, 3}, {1, 2, 3});
    Gini g(crit, 2, cells, 3);
    Chi chi(2, 3);
    Rule rule(KEL_RULE_INTERVAL, 3, 0);
    Arrays a(3, 4, 2);
    void *work = crit == KEL_CRIT_CHISQ ? chi.mem.data() : g.mem.data();
    ASSERT_EQ(run(work, t.t, rule.r, crit, 2, 1, 0, 2, a), 0) << crit;
    EXPECT_EQ(rule.branch(1), 1) << crit;
    EXPECT_EQ(rule.branch(2), 1) << crit;
    EXPECT_EQ(rule.branch(3), 2) << crit;
  }
}

// Three ordered atoms (1, 1), (1, 7), (3, 1) of a two-class target under PCHISQ and selection mode 2.
// Plain logworths keep the two-way split {1, 2} | {3} (1.281 against 1.030 for three branches);
// the Kass adjustment (-log10 2 for two runs of three ordered levels, so at most
// max(1.281 - 0.301, the statistic's logworth on 2 degrees of freedom) = 0.980) keeps the three-way
// one.  Values from tools/refdata/make_kass_ref.py (SciPy).
TEST(KelHier, KassAdjustmentDecidesTheBranchCount) {
  const std::vector<double> cells = {1, 1, 1, 1, /**/ 1, 1, 7, 7, /**/ 3, 3, 1, 1};
  const double bonferroni[2] = {-0.3010299956639812, 0};
  struct Case {
    int32_t flags, exhaustive, branches;
    double rank, logworth, chi;
  } cases[] = {
      {0x8, 1, 2, 1.281056377401776, 1.281056377401776, 3.7644444444444445},
      {0x2, 1, 3, 1.0302430209593809, 1.0302430209593809, 4.7444444444444445},
      {0x8, 0, 2, 1.281056377401776, 1.281056377401776, 3.7644444444444445},
      {0x2, 0, 3, 1.0302430209593809, 1.0302430209593809, 4.7444444444444445},
  };
  for (const Case &c : cases) {
    Table t(2, 3, 0, 2, -1, cells, {}, {1, 2, 3}, {1, 2, 3});
    Chi chi(2, 3);
    Rule rule(KEL_RULE_INTERVAL, 3, 0);
    Arrays a(3, 4, 3);
    ASSERT_EQ(kel400(chi.mem.data(), t.t, nullptr, rule.r, KEL_CRIT_PCHISQ, 3, -1, -1, 3, 1, c.exhaustive, c.flags,
                     0, INT32_MIN, 2, 0, a.small.data(), a.assign.data(), a.branches.data(), nullptr, nullptr,
                     INT32_MIN, 6, 0.5, a.best.data(), bonferroni),
              0);
    int32_t branches = 0;
    kel103(rule.r, nullptr, nullptr, nullptr, &branches, nullptr, nullptr);
    const std::string what = "flags " + std::to_string(c.flags) + " exhaustive " + std::to_string(c.exhaustive);
    EXPECT_EQ(branches, c.branches) << what;
    EXPECT_NEAR(rule.stat(KEL_RULE_STAT_WORTH), c.rank, 1e-12) << what;
    EXPECT_NEAR(rule.stat(KEL_RULE_STAT_RAW_WORTH), c.logworth, 1e-12) << what;
    EXPECT_NEAR(rule.stat(KEL_RULE_STAT_TEST), c.chi, 1e-12) << what;
    if (c.branches == 2) {
      EXPECT_EQ(rule.branch(2.4), 1) << what;  // the cut lies halfway between 2 and 3
      EXPECT_EQ(rule.branch(2.6), 2) << what;
    }
  }
}

TEST(KelHier, RefusalsAndTooSmallNodes) {
  const std::vector<double> cells = {4, 4, 0, 0, 0, 0, 4, 4};
  Table t(2, 2, 0, 2, -1, cells, {}, {1, 2}, {1, 2});
  Gini g(KEL_CRIT_GINI, 2, cells, 2);
  for (int crit : {10, 11, 12}) {
    Rule rule(KEL_RULE_INTERVAL, 3, 0);
    Arrays a(2, 4, 2);
    vekhost::clear_conditions();
    EXPECT_EQ(run(g.mem.data(), t.t, rule.r, crit, 2, 1, 0, 2, a), -387) << crit;
  }
  {
    Rule rule(KEL_RULE_INTERVAL, 3, 0);
    Arrays a(2, 4, 2);
    EXPECT_EQ(run(g.mem.data(), t.t, rule.r, KEL_CRIT_GINI, 2, 5, 0, 2, a), 1);  // 8 rows < 2 x 5
  }
  {
    Rule rule(KEL_RULE_INTERVAL, 8, 0);
    Arrays a(2, 4, 2);
    EXPECT_EQ(run(g.mem.data(), t.t, rule.r, KEL_CRIT_GINI, 1, 1, 0, 2, a), -387);  // policy 8, one branch
  }
  vekhost::clear_conditions();
}

// ----- direct two-way search -----------------------------------------------------------------------
// A search record filled as the engine's set-up fills it for a target-by-input table.
struct BinarySearch {
  std::vector<double> atoms, branches, best{-DBL_MAX};
  std::vector<int32_t> assign, small, map;
  std::vector<double> lower, upper;
  Rule rule;
  KelMergeSearch s{};
  BinarySearch(int kind, int c, const std::vector<double> &cells, int n, int missing, int crit, double minsize)
      : atoms(cells), branches(cells.size() + 8), assign(n), small(n), rule(kind, 3, n + 1) {
    s.categoryCount = kind == 0 ? n + 1 : 0;
    s.classCount = c;
    s.rowWidth = c > 0 ? 2 * c : 4;
    s.atomCount = n;
    s.inputKind = kind;
    s.inputPosition = 2;
    s.assignment = assign.data();
    s.atomTable = atoms.data();
    s.missingAtom = missing;
    s.branchTable = branches.data();
    s.smallFlags = small.data();
    s.maxBranches = 2;
    s.minBranchSize = minsize;
    s.rule = rule.r;
    s.criterion = crit;
    s.bestByBranches = best.data();
    s.tagA = s.tagB = -1;
    s.cutPrecision = INT32_MIN;
    for (int i = 0; i < n; ++i) {
      lower.push_back(i + 1);
      upper.push_back(i + 1);
      s.totalWeight += kel_hier_row_weight(&s, atoms.data() + i * s.rowWidth);
    }
    for (int l = 0; l <= n; ++l) map.push_back(l == 0 ? (missing >= 0 ? missing : -1) : l - 1);
    s.categoryToAtom = map.data();
    s.categoryMapLength = n + 1;
    s.lowerValues = lower.data();
    s.upperValues = upper.data();
  }
};

double variance_worth(const std::vector<double> &cells, unsigned mask) {
  double w[2] = {0, 0}, sum[2] = {0, 0};
  for (size_t i = 0; i < cells.size() / 4; ++i) {
    const int b = (mask >> i) & 1;
    w[b] += cells[4 * i + 1];
    sum[b] += cells[4 * i + 2];
  }
  if (w[0] <= 0 || w[1] <= 0) return 0;
  const double d = sum[0] / w[0] - sum[1] / w[1];
  return d * d * w[0] * w[1] / ((w[0] + w[1]) * (w[0] + w[1]));
}

// Nominal input: the sort by the event share (class target) or the mean (interval target) and the
// switches reach the best of every subset of the categories.
TEST(KelHierBinary, NominalReachesTheBestOfEverySubset) {
  const int n = 7;
  const double c0[n] = {5, 2, 9, 1, 4, 7, 3}, c1[n] = {1, 6, 2, 8, 4, 1, 5};
  std::vector<double> cls;
  for (int i = 0; i < n; ++i) cls.insert(cls.end(), {c0[i], c0[i], c1[i], c1[i]});
  double best = 0;
  for (unsigned mask = 1; mask + 1 < (1u << n); ++mask) {
    std::vector<std::vector<double>> parts(2, std::vector<double>(2, 0));
    for (int i = 0; i < n; ++i) {
      parts[(mask >> i) & 1][0] += c0[i];
      parts[(mask >> i) & 1][1] += c1[i];
    }
    best = std::fmax(best, gini_worth(parts, 2));
  }
  BinarySearch b(0, 2, cls, n, -1, KEL_CRIT_GINI, 1);
  ASSERT_EQ(kel_hier_binary(&b.s), 0);
  EXPECT_NEAR(b.rule.stat(KEL_RULE_STAT_TEST), best, 1e-12);

  std::vector<double> itv;
  const double mean[n] = {3, 1, 7, 2, 9, 4, 6};
  for (int i = 0; i < n; ++i) itv.insert(itv.end(), {c0[i], c0[i], c0[i] * mean[i], c0[i] * mean[i] * mean[i]});
  double vbest = 0;
  for (unsigned mask = 1; mask + 1 < (1u << n); ++mask) vbest = std::fmax(vbest, variance_worth(itv, mask));
  BinarySearch v(0, 0, itv, n, -1, KEL_CRIT_VARIANCE, 1);
  ASSERT_EQ(kel_hier_binary(&v.s), 0);
  EXPECT_NEAR(v.rule.stat(KEL_RULE_STAT_TEST), vbest, 1e-12);
}

// Ordinal input with counts 3, 4, 6, 8 and minimum size 5: the first admissible cut leaves 7 on the
// left; with a missing atom that the left needs, the atom goes left.
TEST(KelHierBinary, OrderedCutsRespectTheMinimumSize) {
  const double n[4] = {3, 4, 6, 8}, y[4] = {0, 0, 10, 10};
  std::vector<double> cells;
  for (int i = 0; i < 4; ++i) cells.insert(cells.end(), {n[i], n[i], n[i] * y[i], n[i] * y[i] * y[i]});
  BinarySearch b(1, 0, cells, 4, -1, KEL_CRIT_VARIANCE, 5);
  ASSERT_EQ(kel_hier_binary(&b.s), 0);
  EXPECT_EQ(b.assign, (std::vector<int32_t>{0, 0, 1, 1}));
  EXPECT_NEAR(b.rule.stat(KEL_RULE_STAT_TEST), variance_worth(cells, 0b1100), 1e-12);

  // Atoms 2, 9 and a missing atom of 3 at mean 0: only with the missing atom does the left reach 5.
  std::vector<double> m = {2, 2, 0, 0, 9, 9, 90, 900, 3, 3, 0, 0};
  BinarySearch c(1, 0, m, 3, 2, KEL_CRIT_VARIANCE, 5);
  ASSERT_EQ(kel_hier_binary(&c.s), 0);
  EXPECT_EQ(c.assign, (std::vector<int32_t>{0, 1, 0}));
  EXPECT_EQ(c.rule.branch(dsup_missing()), 1);
}

// Targets c + {1, 2} on the left and c + {3, 5} on the right (minimum size 2 leaves only that cut):
// between 6.25, within 0.5 + 2, so F = 6.25 / (2.5 / 2) = 5 wherever c lies.  Raw sums of squares
// of c = 1e8 leave no digit of the within-branch sum.  A missing atom at c + 4 goes to one side; its
// F is the same for every c too.
TEST(KelHierBinary, FarTargetsGiveTheSameF) {
  for (int crit : {KEL_CRIT_F, KEL_CRIT_PF}) {
    for (bool with_missing : {false, true}) {
      double at0 = -1;
      for (double c : {0.0, 1e6, 1e8, 1e9}) {
        std::vector<double> cells;
        for (double d : {1.0, 2.0, 3.0, 5.0}) cells.insert(cells.end(), {1, 1, c + d, (c + d) * (c + d)});
        if (with_missing) cells.insert(cells.end(), {1, 1, c + 4, (c + 4) * (c + 4)});
        const int n = with_missing ? 5 : 4;
        BinarySearch b(1, 0, cells, n, with_missing ? 4 : -1, crit, 2);
        ASSERT_EQ(kel_hier_binary(&b.s), 0);
        const double f = b.rule.stat(KEL_RULE_STAT_TEST);
        if (c == 0) {
          at0 = f;
          if (!with_missing) {
            EXPECT_EQ(f, 5.0);
          }
          EXPECT_EQ(b.assign[0], 0);
          EXPECT_EQ(b.assign[3], 1);
        }
        EXPECT_NEAR(f, at0, 1e-12 * at0) << "criterion " << crit << " c " << c << " missing " << with_missing;
      }
    }
  }
}

// Tie rules of the two-way search.  A mirror-symmetric table (4, 0), (0, 4), (4, 0): the cuts
// after the first and after the second atom are worth the same, and the earlier one is kept.
// A missing row that helps both sides alike goes left.
TEST(KelHierBinary, TiesKeepTheEarlierCutAndTheLeftSide) {
  const std::vector<double> cells = {4, 4, 0, 0, /**/ 0, 0, 4, 4, /**/ 4, 4, 0, 0};
  for (int crit : {KEL_CRIT_GINI, KEL_CRIT_ENTROPY, KEL_CRIT_CHISQ, KEL_CRIT_MISCLASS}) {
    BinarySearch b(1, 2, cells, 3, -1, crit, 1);
    ASSERT_EQ(kel_hier_binary(&b.s), 0) << crit;
    EXPECT_EQ(b.assign, (std::vector<int32_t>{0, 1, 1})) << crit;
  }
  // Three classes, nominal atoms (3, 1, 3), (1, 3, 3), (3, 3, 1): each atom alone against the other
  // two is worth the same.  Class 0 as the key finds the second atom alone; the same worth found
  // with a later key class does not replace it.
  const std::vector<double> three = {3, 3, 1, 1, 3, 3, /**/ 1, 1, 3, 3, 3, 3, /**/ 3, 3, 3, 3, 1, 1};
  BinarySearch k(0, 3, three, 3, -1, KEL_CRIT_ENTROPY, 1);
  ASSERT_EQ(kel_hier_binary(&k.s), 0);
  EXPECT_EQ(k.assign[0], k.assign[2]);
  EXPECT_NE(k.assign[0], k.assign[1]);
  // Left (4, 0), right (0, 4), missing (1, 1); interval target: left 0, 0, 1, 1, right 2, 2, 3, 3,
  // missing 1.5 twice.
  const double cls[6] = {4, 0, 0, 4, 4, 4}, miss[2] = {1, 1};
  const double itv[6] = {2, 2, 10, 26, 12, 28}, imiss[2] = {3, 4.5};
  for (int crit : {KEL_CRIT_GINI, KEL_CRIT_ENTROPY, KEL_CRIT_CHISQ, KEL_CRIT_KS, KEL_CRIT_F, KEL_CRIT_VARIANCE}) {
    const bool interval = crit == KEL_CRIT_F || crit == KEL_CRIT_VARIANCE;
    int32_t side = -1;
    double w = 0;
    ASSERT_EQ(kel_hier_worth_simple(interval ? 0 : 2, 2, interval ? itv : cls, 4, 4, interval ? imiss : miss, 2,
                                    crit, nullptr, &side, &w),
              0)
        << crit;
    EXPECT_EQ(side, 0) << crit;
    EXPECT_GT(w, 0) << crit;
  }
  // The right side must beat the left by a part in 1e5: chi-square with missing rows (1, 1 + e)
  // beside (8, 2) | (2, 8), whose increases are negative (right better by about 5e-6 of them for
  // e = 1e-6, 5e-4 for e = 1e-4); VARIANCE with a missing value t beside 0 | 1 (right better by a
  // factor 1.000005 for t = 0.5 + 1.875e-6, 1.0000267 for t = 0.50001).
  struct Margin {
    int crit;
    double e;
    int32_t side;
  } margins[] = {{KEL_CRIT_CHISQ, 1e-6, 0},
                 {KEL_CRIT_CHISQ, 1e-4, 1},
                 {KEL_CRIT_VARIANCE, 0.5 + 1.875e-6, 0},
                 {KEL_CRIT_VARIANCE, 0.50001, 1}};
  for (const Margin &m : margins) {
    const bool interval = m.crit == KEL_CRIT_VARIANCE;
    const double csums[6] = {8, 2, 2, 8, 10, 10}, cmiss[2] = {1, 1 + m.e};
    const double isums[6] = {0, 0, 1, 1, 1, 1}, imiss2[2] = {m.e, m.e * m.e};
    int32_t side = -1;
    double w = 0;
    ASSERT_EQ(kel_hier_worth_simple(interval ? 0 : 2, 2, interval ? isums : csums, interval ? 1 : 10,
                                    interval ? 1 : 10, interval ? imiss2 : cmiss, interval ? 1 : 2 + m.e, m.crit,
                                    nullptr, &side, &w),
              0);
    EXPECT_EQ(side, m.side) << m.crit << " " << m.e;
  }
}

TEST(KelHierBinary, TwoBranchWorthByHand) {
  // left (8, 2), right (1, 9), totals (9, 11)
  const double sums[6] = {8, 2, 1, 9, 9, 11};
  int32_t side = 0;
  double w = 0;
  ASSERT_EQ(kel_hier_worth_simple(2, 2, sums, 10, 10, nullptr, 0, KEL_CRIT_GINI, nullptr, &side, &w), 0);
  const double parent = 1 - (0.45 * 0.45 + 0.55 * 0.55), l = 1 - (0.64 + 0.04), r = 1 - (0.01 + 0.81);
  EXPECT_NEAR(w, parent - 0.5 * l - 0.5 * r, 1e-15);
  EXPECT_EQ(side, INT32_MIN);
  // Pearson chi-square: expected 4.5 / 5.5 in each branch.
  ASSERT_EQ(kel_hier_worth_simple(2, 2, sums, 10, 10, nullptr, 0, KEL_CRIT_CHISQ, nullptr, &side, &w), 0);
  const double chi = 2 * (3.5 * 3.5 / 4.5 + 3.5 * 3.5 / 5.5);
  EXPECT_NEAR(w, chi, 1e-12);
  // Misclassification: parent errs 9 of 20, the branches 2 + 1.
  ASSERT_EQ(kel_hier_worth_simple(2, 2, sums, 10, 10, nullptr, 0, KEL_CRIT_MISCLASS, nullptr, &side, &w), 0);
  EXPECT_NEAR(w, 0.45 - 0.15, 1e-15);
  // A missing row that matches the right branch goes right.
  const double miss[2] = {0, 5};
  ASSERT_EQ(kel_hier_worth_simple(2, 2, sums, 10, 10, miss, 5, KEL_CRIT_GINI, nullptr, &side, &w), 0);
  EXPECT_EQ(side, 1);
  for (int crit : {10, 11, 12, 15})
    EXPECT_EQ(kel_hier_worth_simple(2, 2, sums, 10, 10, nullptr, 0, crit, nullptr, &side, &w), -387);
  vekhost::clear_conditions();
}

TEST(KelHierBinary, PoolRefusalIsReportedAndNothingIsKept) {
  std::vector<double> cls = {5, 5, 1, 1, 1, 1, 5, 5, 3, 3, 3, 3};
  BinarySearch b(0, 2, cls, 3, -1, KEL_CRIT_GINI, 1);
  auto *pool = static_cast<vekhost::HostPool *>(v_global_gcb_anchor->proc_pool);
  const size_t live = pool->live.size();
  for (int k = 1; k <= 2; ++k) {
    pool->refuse_request = pool->stats.requests + k;
    pool->refuse_once = true;
    EXPECT_EQ(kel_hier_binary(&b.s), -374);
    EXPECT_EQ(pool->live.size(), live);
  }
  pool->refuse_request = -1;
  vekhost::clear_conditions();
  vekhost::clear_captured();
}

}  // namespace
