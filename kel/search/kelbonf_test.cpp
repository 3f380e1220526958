// Bonferroni multipliers against exact Stirling numbers and binomial coefficients, and the
// adjusted logworth on each of its paths.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <map>
#include <vector>

#include "host/host.h"
#include "kel/search/kelsearch.h"
#include "kel/search/kelsearch_ref_test.h"

namespace {

// Entry b - 2 of the result is the multiplier for b branches. The code goes back through rc
// because 1, a count past the bound, is a result the tests expect. The 99s stand out if an entry
// is left unwritten.
std::vector<double> nominal(int c, int bmax, int *rc) {
  std::vector<double> out(bmax - 1, 99), work(bmax - 1, 99);
  *rc = kel807(c, bmax, work.data(), out.data());
  return out;
}

// Checks the return code itself, so it serves only level counts of 2 or more; the refused count of
// 1 is tested on kel809 directly.
std::vector<double> ordinal(int c, int bmax, int miss) {
  std::vector<double> out(bmax - 1, 99);
  EXPECT_EQ(kel809(c, bmax, miss, out.data()), 0);
  return out;
}

}  // namespace

TEST(KelBonf, TablesOfSmallCounts) {
  int rc = -9;
  auto n4 = nominal(4, 4, &rc);
  EXPECT_EQ(rc, 0);
  // S(4,2) = 7, S(4,3) = 6 and S(4,4) = 1, whose logarithm is 0.
  EXPECT_DOUBLE_EQ(n4[0], -std::log10(7.0));
  EXPECT_DOUBLE_EQ(n4[1], -std::log10(6.0));
  EXPECT_EQ(n4[2], 0.0);
  auto o6 = ordinal(6, 5, 0);
  // The counts are C(5, b-1) = 5, 10, 10, 5. The triangle is built for the first three, and the
  // last is copied from the first by symmetry.
  const double want6[] = {-std::log10(5.0), -1.0, -1.0, -std::log10(5.0)};
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(o6[i], want6[i]) << i;
  // Without the missing correction the count is C(4,1) = 4; the correction multiplies it by (1 +
  // 2*3)/4, which gives 7. A bmax of 2 takes the direct formula and a bmax of 4 the triangle, and
  // both must agree.
  EXPECT_DOUBLE_EQ(ordinal(5, 2, 1)[0], -std::log10(7.0));
  EXPECT_DOUBLE_EQ(ordinal(5, 4, 1)[0], -std::log10(7.0));
  EXPECT_EQ(nominal(2, 2, &rc)[0], 0.0);
  EXPECT_EQ(ordinal(2, 2, 0)[0], 0.0);
  // Branch counts above the level count cannot be had.
  auto n3 = nominal(3, 5, &rc);
  // The two tables mark an impossible count with opposite signs: DBL_MAX for nominal, -DBL_MAX for
  // ordinal.
  EXPECT_EQ(n3[2], DBL_MAX);
  EXPECT_EQ(n3[3], DBL_MAX);
  auto o3 = ordinal(3, 5, 0);
  EXPECT_EQ(o3[1], 0.0);
  EXPECT_EQ(o3[2], -DBL_MAX);
  EXPECT_EQ(o3[3], -DBL_MAX);
  // c = 1000 into at most 4 branches: S(1000, 2) = 2^999 - 1 fits, S(1000, 3) does not.
  auto big = nominal(1000, 4, &rc);
  // At b = 3 the first term is 1000 ln 3 - ln 6, about 1096.8, past the bound near 709.78; at b =
  // 2 it is about 692.5. The table stops at the first failure and marks that entry and all later
  // ones.
  EXPECT_EQ(rc, 1);
  EXPECT_NEAR(big[0], -300.7289656683172, 1e-12 * 300.7289656683172);
  EXPECT_EQ(big[1], KEL_NOT_SET);
  EXPECT_EQ(big[2], KEL_NOT_SET);
  // Whole-search counts: 2 + 3 = 5 ordered, S(3,2) + S(4,3) = 3 + 6 nominal.
  double d1 = 0, d2 = 0, work[8];
  EXPECT_EQ(kel808(4, &d1, &d2), 0);
  EXPECT_DOUBLE_EQ(d1, -std::log10(6.0));
  EXPECT_DOUBLE_EQ(d2, -1.0);
  EXPECT_EQ(kel806(4, 0, work, &d1), 0);
  EXPECT_DOUBLE_EQ(d1, -1.0);
  // Fewer than two levels have no table (an ordinal table would write before its first entry).
  vekhost::clear_conditions();
  double out[4];
  EXPECT_EQ(kel809(1, 3, 0, out), -388);
  EXPECT_EQ(kel807(1, 3, work, out), -388);
  vekhost::clear_conditions();
}

TEST(KelBonf, WholeSearchCountIsExactUpToItsBound) {
  // sum over j = 2 .. c-1 of S(j+1, j) = j(j+1)/2, where the alternating sum of exponentials
  // would have lost every digit long before.
  std::vector<double> work(700);
  double out = 0;
  for (int c : {10, 60, 200, 500}) {
    double D = 0;
    for (int j = 2; j <= c - 1; ++j) D += j * (j + 1.0) / 2;
    ASSERT_EQ(kel806(c, 0, work.data(), &out), 0) << c;
    EXPECT_NEAR(out, -std::log10(D + 1), 1e-13 * std::log10(D + 1)) << c;
  }
  // The true sum is only about 5.7e7. The return of 1 comes from a term of the alternating sum
  // that reaches the bound, not from the size of the count.
  EXPECT_EQ(kel806(700, 0, work.data(), &out), 1);
  EXPECT_EQ(out, -DBL_MAX);
}

TEST(KelBonf, NominalTablesMatchExactStirlingNumbers) {
  zref::Table t = kelref::load("bonf_nominal");
  // Guards against a short or empty reference table, over which the loops below would pass without
  // comparing anything.
  ASSERT_GT(t.rows.size(), 300u);
  std::map<int, int> bmax;
  // Finds the largest b for each c, so that one call per c yields the whole table to compare.
  for (const auto &r : t.rows) bmax[static_cast<int>(r[0])] = std::max(bmax[static_cast<int>(r[0])], static_cast<int>(r[1]));
  zref::Worst worst("kel807");
  for (const auto &[c, b] : bmax) {
    int rc = 0;
    auto got = nominal(c, b, &rc);
    for (const auto &r : t.rows) {
      if (static_cast<int>(r[0]) != c) continue;
      int bb = static_cast<int>(r[1]);
      if (std::fabs(r[4] - KEL_LOG_DBL_MAX) < 1e-9) continue;  // at the bound itself rounding decides
      if (r[2] != 0) {
        // A nonzero r[2] marks a count past the bound, which must read KEL_NOT_SET and give return
        // code 1; other rows carry the expected multiplier in r[3].
        EXPECT_EQ(got[bb - 2], KEL_NOT_SET) << c << " " << bb;
        EXPECT_EQ(rc, 1);
      } else {
        worst.rel(got[bb - 2], r[3], 1.0, zref::at({r[0], r[1]}));
      }
    }
  }
  EXPECT_LT(worst.err, 1e-12);
}

TEST(KelBonf, OrdinalTablesMatchExactBinomials) {
  zref::Table t = kelref::load("bonf_ordinal");
  ASSERT_GT(t.rows.size(), 1000u);
  // Expected values keyed by level count and missing flag, each with its (b, multiplier) pairs,
  // since one kel809 call fills the table for one such key.
  std::map<std::pair<int, int>, std::vector<std::pair<int, double>>> want;
  for (const auto &r : t.rows)
    want[{static_cast<int>(r[0]), static_cast<int>(r[2])}].push_back({static_cast<int>(r[1]), r[3]});
  zref::Worst worst("kel809");
  for (const auto &[key, entries] : want) {
    const int c = key.first;
    // bmax = c + 1 takes the path that fills the impossible count; bmax = c - 1 the plain one.
    for (int bmax : {c + 1, c - 1}) {
      // For c = 2 the plain path has bmax = 1 and no entry to compare.
      if (bmax < 2) continue;
      auto got = ordinal(c, bmax, key.second);
      for (const auto &[b, v] : entries)
        if (b <= bmax) worst.rel(got[b - 2], v, 1.0, zref::at({double(c), double(b), double(key.second)}));
    }
  }
  EXPECT_LT(worst.err, 1e-12);
}

TEST(KelBonf, AdjustedLogworthOnEachPath) {
  // Chi-square 10 on 1 and on 3 degrees of freedom (SciPy): the merged and the unmerged table.
  const double lw1 = 2.80537404407092, lw3 = 1.7312784851529008;
  // In the Kass cases a mult of 0 or less is used as given, and a positive one makes kel401
  // compute its own. With stat 10 on 4 levels the unmerged logworth is lw3: lw1 - 0.5 = 2.305 lies
  // above it and stands, while lw1 - 1.5 = 1.305 lies below and is raised to it.
  struct Case {
    const char *what;
    double stat;
    int flags, crit, kind, branches, classes, levels, miss;
    double total, mult, logworth, want;
  } cases[] = {
      {"no statistic", 0, 0x2, KEL_CRIT_PCHISQ, 0, 2, 2, 4, 0, 100, -0.5, 3, 0},
      {"no statistic, capped logworth", -1, 0x2, KEL_CRIT_PCHISQ, 0, 2, 2, 4, 0, 100, -0.5, KEL_CAP, KEL_CAP},
      {"capped logworth", 10, 0x2, KEL_CRIT_PCHISQ, 0, 2, 2, 4, 0, 100, -0.5, 2e154, KEL_CAP},
      {"capped statistic", 2e154, 0x2, KEL_CRIT_PCHISQ, 0, 2, 2, 4, 0, 100, -0.5, 3, 0},
      {"Kass, caller's multiplier", 10, 0x2, KEL_CRIT_PCHISQ, 0, 2, 2, 4, 0, 100, -0.5, lw1, lw1 - 0.5},
      {"Kass, bound by the unmerged table", 10, 0x2, KEL_CRIT_PCHISQ, 0, 2, 2, 4, 0, 100, -1.5, lw1, lw3},
      {"Kass after", 10, 0x20, KEL_CRIT_PCHISQ, 0, 2, 2, 4, 0, 100, -1.5, lw1, lw3},
      {"Kass, nominal multiplier computed", 10, 0x2, KEL_CRIT_PCHISQ, 0, 2, 2, 4, 0, 100, 1, lw1,
       lw1 - std::log10(7.0)},
      {"Kass, ordinal multiplier computed", 10, 0x2, KEL_CRIT_PCHISQ, 1, 2, 2, 4, 0, 100, 1, lw1,
       lw1 - std::log10(3.0)},
      {"Kass unbounded", 10, 0x42, KEL_CRIT_PCHISQ, 0, 3, 2, 4, 0, 100, 1, 0.5, 0.0},
      {"Kass unbounded, positive", 10, 0x42, KEL_CRIT_PCHISQ, 0, 3, 2, 4, 0, 100, 1, 5, 5 - std::log10(6.0)},
      {"Kass, nominal count overflows", 10, 0x42, KEL_CRIT_PCHISQ, 0, 3, 2, 1000, 0, 100, 1, 5, 0},
      {"Kass, F without room", 10, 0x2, KEL_CRIT_PF, 1, 2, 0, 4, 0, 2.5, -1, 3, 2},
      {"whole search, ordinal", 10, 0x4, KEL_CRIT_PCHISQ, 2, 2, 2, 4, 0, 100, 1, 3, 3 - std::log10(6.0)},
      {"whole search, nominal", 10, 0x4, KEL_CRIT_PCHISQ, 0, 2, 2, 4, 0, 100, 1, 3, 2},
      {"whole search, nominal overflow", 10, 0x4, KEL_CRIT_PCHISQ, 0, 2, 2, 2000, 0, 100, 1, 3, 0},
      {"no adjustment", 10, 0x8, KEL_CRIT_PCHISQ, 0, 2, 2, 4, 0, 100, -7, 3, 3},
  };
  for (const Case &c : cases) {
    double out = -99;
    ASSERT_EQ(kel401(c.stat, c.flags, c.crit, c.kind, c.branches, c.classes, c.levels, c.miss, c.total, c.mult,
                     c.logworth, &out),
              0)
        << c.what;
    EXPECT_NEAR(out, c.want, 1e-12 * std::fmax(1.0, std::fabs(c.want))) << c.what;
  }
  // The unmerged table beats the merged one: note 141 with both logworths, merged kept.
  vekhost::clear_captured();
  double out = -1;
  ASSERT_EQ(kel401(10, 0x2, KEL_CRIT_PCHISQ, 0, 2, 2, 4, 0, 100, -0.5, 0.5, &out), 0);
  EXPECT_DOUBLE_EQ(out, 0.5);
  EXPECT_NE(vekhost::captured_log().find("NOTE: The unmerged table has logworth 1.73128, above the 0.5"),
            std::string::npos)
      << vekhost::captured_log();
  vekhost::clear_captured();
  ASSERT_EQ(kel401(10, 0x2, KEL_CRIT_PCHISQ, 0, 2, 2, 4, 0, 100, -0.5, lw3, &out), 0);
  EXPECT_DOUBLE_EQ(out, lw3);  // equal logworths: no note
  EXPECT_EQ(vekhost::captured_log(), "");
  // Scratch that cannot be had.
  auto *pool = static_cast<vekhost::HostPool *>(v_global_gcb_anchor->proc_pool);
  // Refuses the next pool request. The multiplier of 1 in the call below is what makes kel401
  // compute one and so ask for scratch.
  pool->refuse_request = pool->stats.requests + 1;
  pool->refuse_once = true;
  vekhost::clear_conditions();
  EXPECT_EQ(kel401(10, 0x2, KEL_CRIT_PCHISQ, 0, 2, 2, 4, 0, 100, 1, lw1, &out), -374);
  pool->refuse_request = -1;
  vekhost::clear_conditions();
  vekhost::clear_captured();
}
