// Surrogate search: with two branches the agreement and cut of each interval surrogate equal those
// of R's rpart (tools/refdata/make_surr_ref.R); with three branches a copy of the primary input
// reproduces the primary cuts with agreement 1; nominal candidates, ties and refusals by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "kel/data/keldata.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/search/kelsearch_ref_test.h"
#include "kel/search/kelsurr_testutil.h"
#include "kel/search/kelsurr.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace {

using kelsurr::SurrRun;

int32_t branch_of(const KelRule *r, double x) {
  int32_t b = -1;
  kel099(r, x, &b);
  return b;
}

TEST(KelSurr, TwoBranchesAgreeWithRpart) {
  const zref::Table rows = kelref::load("surr_rows"), ref = kelref::load("surr_ref");
  ASSERT_EQ(rows.rows.size(), 40u);
  ASSERT_EQ(ref.rows.size(), 3u);
  std::vector<std::vector<double>> data;
  for (const auto &r : rows.rows) data.push_back({r[0], r[1], r[2], r[3]});
  SurrRun run(data, {0, 2, 2, 2});
  run.primary({ref.rows[0][1]});
  ASSERT_EQ(kel799(run.ctx, 1), 0);
  for (size_t k = 1; k < 3; ++k) {
    double agreement = -1;
    KelRule *r = run.kept(run.pos[k + 1], &agreement);
    ASSERT_NE(r, nullptr) << k;
    EXPECT_NEAR(agreement, ref.rows[k][3], 1e-12) << k;
    int32_t count = 0;
    const double *cuts = nullptr;
    ASSERT_EQ(kel118(r, &count, &cuts, nullptr), 0);
    ASSERT_EQ(count, 1);
    EXPECT_NEAR(cuts[0], ref.rows[k][1], 1e-9) << k;
    // rpart's direction -1 sends values below the cut left (branch 1); +1 sends them right.
    const int32_t below = ref.rows[k][2] < 0 ? 1 : 2;
    EXPECT_EQ(branch_of(r, cuts[0] - 1e-6), below) << k;
    EXPECT_EQ(branch_of(r, dsup_missing()), 1);  // missing values of a surrogate go to branch 1
  }
}

// Three primary branches: a copy of x gives both cuts at the midpoints and agreement 1; rows whose
// x is missing have no primary branch and count nowhere; a constant candidate gives no rule.
TEST(KelSurr, ThreeBranchesReproduceThePrimaryCuts) {
  std::vector<std::vector<double>> data;
  for (int i = 1; i <= 30; ++i) {
    const double x = i + 0.25;
    data.push_back({static_cast<double>(i % 2), x, x, 7.0});
  }
  data.push_back({0, dsup_missing(), 100, 7.0});
  SurrRun run(data, {0, 2, 2, 2});
  run.primary({10.5, 20.5});
  const int rc = kel799(run.ctx, 1);
  for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
  ASSERT_EQ(rc, 0);
  double agreement = -1;
  KelRule *r = run.kept(run.pos[2], &agreement);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(agreement, 1.0);
  int32_t count = 0;
  const double *cuts = nullptr;
  ASSERT_EQ(kel118(r, &count, &cuts, nullptr), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(cuts[0], 10.75);
  EXPECT_EQ(cuts[1], 20.75);
  EXPECT_EQ(branch_of(r, 15), 2);
  EXPECT_EQ(branch_of(r, 25), 3);
  EXPECT_EQ(run.kept(run.pos[3], &agreement), nullptr);  // all values equal: no cut allowed
}

// Nominal candidates: each category takes the branch of its largest weight (ties to the lower
// branch); a candidate whose categories all favour one branch gives no rule.  Frequencies count.
TEST(KelSurr, NominalCategoriesTakeTheirMajorityBranch) {
  // Columns y, x (x < 5 is branch 1), n, m, f (frequency).
  const std::vector<std::vector<double>> data = {
      {0, 1, 1, 1, 1}, {0, 1, 1, 1, 1}, {0, 9, 1, 1, 1}, {1, 9, 2, 2, 2}, {1, 9, 2, 3, 1},
      {1, 1, 2, 2, 1}, {1, 1, 3, 2, 1}, {1, 9, 3, 1, 1}, {0, 1, 2, 3, 1},
  };
  SurrRun run(data, {0, 2, 0, 0, 2}, 4, 4);
  run.primary({5});
  ASSERT_EQ(kel799(run.ctx, 1), 0);
  double agreement = -1;
  KelRule *r = run.kept(run.pos[2], &agreement);
  ASSERT_NE(r, nullptr);
  // Total weight 10.  n = 1: branch 1 has 2, branch 2 has 1; n = 2: 2 against 3 (frequency 2);
  // n = 3: 1 against 1, the tie to branch 1.  Agreeing weight 2 + 3 + 1.
  EXPECT_NEAR(agreement, 6.0 / 10.0, 1e-15);
  EXPECT_EQ(branch_of(r, 1), 1);
  EXPECT_EQ(branch_of(r, 2), 2);
  EXPECT_EQ(branch_of(r, 3), 1);
  // m: every category ties or favours branch 1, so no rule.
  EXPECT_EQ(run.kept(run.pos[3], &agreement), nullptr);
}

// A present primary category that the rule does not list goes where the rule sends it, to the
// missing-value branch, and counts in the agreement; a missing primary value counts nowhere.
TEST(KelSurr, UnlistedPrimaryCategoriesTakeTheMissingValueBranch) {
  // Columns y, x (nominal primary: 1 -> branch 1, 2 -> branch 2, 3 unlisted), z (interval).
  const std::vector<std::vector<double>> data = {{0, 1, 1}, {0, 1, 1}, {1, 2, 9}, {1, 2, 9},
                                                 {1, 3, 9}, {1, 3, 9}, {0, 3, 1}, {0, 0, 1}};
  struct Case {
    int32_t missing_branch;
    double agreement;  // of the surrogate z < 5 -> branch 1; 0: none, as branch 1 alone holds 5 of 7
  } cases[] = {{2, 6.0 / 7.0}, {1, 0}};
  for (const Case &c : cases) {
    SurrRun run(data, {0, 0, 2}, 4);
    run.primary_nominal(c.missing_branch);
    ASSERT_EQ(kel799(run.ctx, 1), 0);
    double agreement = -1;
    KelRule *r = run.kept(run.pos[2], &agreement);
    if (c.agreement == 0) {
      EXPECT_EQ(r, nullptr);
      continue;
    }
    ASSERT_NE(r, nullptr) << c.missing_branch;
    EXPECT_NEAR(agreement, c.agreement, 1e-15) << c.missing_branch;
    EXPECT_EQ(branch_of(r, 1), 1);
    EXPECT_EQ(branch_of(r, 9), 2);
  }
}

// Class factors multiply the rows' weights: with factor 3 on class 1 the categories whose
// branch-2 rows are of class 1 change sides.
TEST(KelSurr, ClassFactorsWeighTheRows) {
  const std::vector<std::vector<double>> data = {{0, 1, 1}, {1, 9, 1}, {0, 1, 2}, {0, 1, 2},
                                                 {1, 9, 2}, {0, 1, 3}, {0, 1, 3}};
  for (double f1 : {1.0, 3.0}) {
    SurrRun run(data, {0, 2, 0}, 4);
    run.factors(1, f1);
    run.primary({5});
    ASSERT_EQ(kel799(run.ctx, 1), 0);
    double agreement = -1;
    KelRule *r = run.kept(run.pos[2], &agreement);
    if (f1 == 1) {
      EXPECT_EQ(r, nullptr);  // every category sides with branch 1
      continue;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_NEAR(agreement, 8.0 / 11.0, 1e-15);
    EXPECT_EQ(branch_of(r, 1), 2);
    EXPECT_EQ(branch_of(r, 2), 2);
    EXPECT_EQ(branch_of(r, 3), 1);
  }
}

TEST(KelSurr, NoSearchWithoutRowsOrWhenSwitchedOff) {
  std::vector<std::vector<double>> data = {{0, 1, 1}, {1, 9, 9}};
  SurrRun run(data, {0, 2, 2});
  run.primary({5});
  run.ctx->run_flags |= KEL_SURR_OFF;
  EXPECT_EQ(kel799(run.ctx, 1), 1);
  run.ctx->run_flags &= ~KEL_SURR_OFF;
  auto *pool = static_cast<vekhost::HostPool *>(v_global_gcb_anchor->proc_pool);
  const size_t live = pool->live.size();
  for (int k = 1; k <= 5; ++k) {
    pool->refuse_request = pool->stats.requests + k;
    pool->refuse_once = true;
    EXPECT_EQ(kel799(run.ctx, 1), -374) << k;
    EXPECT_EQ(pool->live.size(), live) << k;
  }
  pool->refuse_request = -1;
  EXPECT_EQ(kel799(run.ctx, 1), 0);
  vekhost::clear_conditions();
}

}  // namespace
