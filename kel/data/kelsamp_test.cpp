// The within-node sample: sizes for a node, class quotas, the systematic picks and the
// interleaving of two samples, the class factors, and the marks of branch mode.
#include "kel/data/kelsamp.h"
#include "kel/data/kelsamp_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/host.h"
#include "dsup/vekds.h"
#include "kel/data/keldata.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr int64_t kMarkedZero = static_cast<int64_t>(VEK_MISSING_BITS);

using kelsamp_fixture::SampleRun;
using kelsamp_fixture::class_rows;

std::vector<int64_t> list(KelNodeSample *s, int32_t which) {
  const int64_t *p = kel_samp_rows(s, which);
  return {p, p + s->size[which]};
}

// Draws the sample of the root with the given sizes and gives the first sample's targets.
std::vector<double> draw(SampleRun &run, KelNodeSample *s, int64_t size1, int64_t size2) {
  EXPECT_EQ(kel256(s, run.node, size1, size2), 0);
  std::vector<double> y(static_cast<size_t>(size1) + 1), work(9);
  EXPECT_EQ(kel254(s, static_cast<int64_t>(work.size()), y.data(), nullptr, nullptr, work.data()), 0);
  y.resize(static_cast<size_t>(s->size[0]));
  return y;
}

TEST(KelNodeSample, SizesForANode) {
  struct Case {
    int64_t p1, p2, p3;
    int64_t size1, size2;
    int32_t sampled;
  } cases[] = {
      {30, -32768, -32768, 30, 0, 0},  // the node is not larger than the sample
      {10, -32768, -32768, 10, 0, 1},
      {10, 5, 8, 10, 8, 1},            // 20 left over, lowered to the maximum
      {10, 5, 30, 10, 20, 1},
      {10, 25, 30, 10, 0, 1},          // fewer left over than the minimum
      {10, 5, -32768, 10, 0, 1},       // no maximum: no room for a second sample
  };
  SampleRun run(class_rows(std::vector<int>(30, 0)), 0);
  ASSERT_TRUE(run.ok);
  for (const Case &c : cases) {
    run.tgen()->node_sample_size = c.p1;
    run.tgen()->node_sample_minimum = c.p2;
    run.tgen()->node_sample_maximum = c.p3;
    int64_t n = 0, s1 = -1, s2 = -1;
    int32_t sampled = -1;
    ASSERT_EQ(kel250(run.ctx, 1, &n, &s1, &s2, &sampled), 0);
    EXPECT_EQ(n, 30);
    EXPECT_EQ(s1, c.size1) << c.p1 << " " << c.p2 << " " << c.p3;
    EXPECT_EQ(s2, c.size2) << c.p1 << " " << c.p2 << " " << c.p3;
    EXPECT_EQ(sampled, c.sampled);
  }
}

TEST(KelNodeSample, EqualAllocationCappedByTheClasses) {
  struct Case {
    std::vector<int> sizes;
    int64_t sample;
    std::vector<int64_t> quotas;
  } cases[] = {
      {{10, 500, 700}, 600, {10, 295, 295}},
      {{7, 8}, 6, {3, 3}},
      {{7, 8}, 7, {4, 3}},
      {{1, 2, 30}, 12, {1, 2, 9}},
      {{3, 3}, 6, {3, 3}},  // every row
  };
  for (const Case &c : cases) {
    std::vector<int> y;
    for (size_t k = 0; k < c.sizes.size(); ++k) y.insert(y.end(), static_cast<size_t>(c.sizes[k]), static_cast<int>(k));
    SampleRun run(class_rows(y), static_cast<int32_t>(c.sizes.size()));
    ASSERT_TRUE(run.ok);
    KelNodeSample *s = run.sample(c.sample);
    std::vector<double> got = draw(run, s, c.sample, 0);
    const int64_t *q = kel_samp_quotas(s);
    EXPECT_EQ(std::vector<int64_t>(q, q + c.quotas.size()), c.quotas) << c.sample;
    // Every class gives exactly its quota.
    std::vector<int64_t> taken(c.sizes.size(), 0);
    for (double v : got) ++taken[static_cast<size_t>(v)];
    EXPECT_EQ(taken, c.quotas) << c.sample;
  }
}

TEST(KelNodeSample, SystematicPicksWithinEachClass) {
  // One stratum of 10 rows with quota 4 takes its 1st, 3rd, 5th and 8th rows.
  {
    SampleRun run(class_rows(std::vector<int>(10, 0)), 0);
    ASSERT_TRUE(run.ok);
    KelNodeSample *s = run.sample(4);
    draw(run, s, 4, 0);
    EXPECT_EQ(list(s, 0), (std::vector<int64_t>{0, 2, 4, 7}));
  }
  // Two classes interleaved: class 1 on even positions, class 0 on odd ones; 4 rows each.
  std::vector<int> y;
  for (int k = 0; k < 20; ++k) y.push_back(k % 2 == 0 ? 1 : 0);
  SampleRun run(class_rows(y), 2);
  ASSERT_TRUE(run.ok);
  KelNodeSample *s = run.sample(8);
  std::vector<double> got = draw(run, s, 8, 0);
  EXPECT_EQ(list(s, 0), (std::vector<int64_t>{0, 1, 4, 5, 8, 9, 14, 15}));
  EXPECT_EQ(got, (std::vector<double>{1, 0, 1, 0, 1, 0, 1, 0}));
  int32_t id = 0, read = 0;
  ASSERT_EQ(kel251(s, nullptr, nullptr, nullptr, nullptr, nullptr, &id, &read, nullptr), 0);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(read, 1);
  EXPECT_EQ(kel256(s, run.node, 8, 0), 1);  // the node's sample is there already
  EXPECT_EQ(list(s, 0), (std::vector<int64_t>{0, 1, 4, 5, 8, 9, 14, 15}));
  // Values of x for the sampled rows, from the third entry on.
  std::vector<double> x(3);
  ASSERT_EQ(kel253(s, 0, run.x, 2, 3, x.data()), 0);
  EXPECT_EQ(x, (std::vector<double>{4, 5, 8}));
  EXPECT_EQ(kel253(s, 0, run.x, 6, 3, x.data()), -323);  // past the list
}

TEST(KelNodeSample, TwoSamplesInterleaveByRuns) {
  // 12 rows, sizes 4 and 2: quota 6 takes positions 0, 1, 3, 5, 7, 9; the first share is 4, the
  // second 2, so the runs go second 1, first 2, second 1, first 2.
  SampleRun run(class_rows(std::vector<int>(12, 0)), 0);
  ASSERT_TRUE(run.ok);
  KelNodeSample *s = run.sample(4, 2);
  draw(run, s, 4, 2);
  EXPECT_EQ(list(s, 0), (std::vector<int64_t>{1, 3, 7, 9}));
  EXPECT_EQ(list(s, 1), (std::vector<int64_t>{0, 5}));
  EXPECT_TRUE(s->flags & KEL_SAMP_TWO);
  std::vector<double> x(2);
  ASSERT_EQ(kel253(s, 1, run.x, 0, 2, x.data()), 0);
  EXPECT_EQ(x, (std::vector<double>{0, 5}));
  // A sample larger than its list is refused before anything changes.
  EXPECT_EQ(kel256(s, run.node, 4, 3), -323);
  EXPECT_EQ(kel256(s, run.node, 5, 0), -323);
  EXPECT_EQ(list(s, 0), (std::vector<int64_t>{1, 3, 7, 9}));
  vekhost::clear_conditions();
}

TEST(KelNodeSample, ClassesOfTwoSamplesEachGetTheirShares) {
  // Three classes of 40 rows each, sizes 30 and 9: quotas 13, 13, 13; shares by H = 9/39:
  // trunc(3.0) = 3 second, 10 first for the first two classes, the last takes 30 - 20 = 10 and
  // 9 - 6 = 3.  The two lists never share a row.
  std::vector<int> y;
  for (int k = 0; k < 120; ++k) y.push_back(k % 3);
  SampleRun run(class_rows(y), 3);
  ASSERT_TRUE(run.ok);
  KelNodeSample *s = run.sample(30, 9);
  std::vector<double> got = draw(run, s, 30, 9);
  ASSERT_EQ(s->size[0], 30);
  ASSERT_EQ(s->size[1], 9);
  std::vector<int> per_class[2] = {std::vector<int>(3), std::vector<int>(3)};
  std::vector<int> owner(120, -1);
  for (int which = 0; which < 2; ++which)
    for (int64_t p : list(s, which)) {
      EXPECT_EQ(owner[static_cast<size_t>(p)], -1) << p;
      owner[static_cast<size_t>(p)] = which;
      ++per_class[which][static_cast<size_t>(y[static_cast<size_t>(p)])];
    }
  EXPECT_EQ(per_class[0], (std::vector<int>{10, 10, 10}));
  EXPECT_EQ(per_class[1], (std::vector<int>{3, 3, 3}));
}

TEST(KelNodeSample, ClassFactorsWeighTheSampleBack) {
  // Rows (class, x, weight): class 0 has 6 rows, class 1 has 4, class 2 none in the node.
  const std::vector<std::vector<double>> rows = {{0, 0, 1}, {1, 1, 2}, {0, 2, 1}, {0, 3, 3}, {1, 4, 1},
                                                 {0, 5, 1}, {1, 6, 4}, {0, 7, 2}, {1, 8, 1}, {0, 9, 1}};
  SampleRun run(rows, 3, false, true);
  ASSERT_TRUE(run.ok);
  run.set_factors({1.0, 2.0, 1.0});
  KelNodeSample *s = run.sample(4);
  ASSERT_EQ(kel256(s, run.node, 4, 0), 0);
  // Stratum sizes are plain row counts (6, 4, 0): quotas 2, 2, 0.
  const int64_t *q = kel_samp_quotas(s);
  EXPECT_EQ(std::vector<int64_t>(q, q + 3), (std::vector<int64_t>{2, 2, 0}));
  std::vector<double> y(4), w(4), work(6);
  ASSERT_EQ(kel254(s, 6, y.data(), nullptr, w.data(), work.data()), 0);
  // Class 0 (6 rows, quota 2: thresholds 0 and 3) takes its 1st and 3rd rows, positions 0 and 3;
  // class 1 (4 rows, thresholds 0 and 2) its 1st and 2nd, positions 1 and 4.
  EXPECT_EQ(list(s, 0), (std::vector<int64_t>{0, 1, 3, 4}));
  EXPECT_EQ(w, (std::vector<double>{1, 2, 3, 1}));
  // L = (9, 8, 0), W1 = (4, 3, 0): factor i = (7 / 17) x A(i) x L(i) / W1(i).
  std::vector<double> f(3, -1);
  ASSERT_EQ(kel252(s, 3, f.data(), nullptr), 0);
  EXPECT_DOUBLE_EQ(f[0], 7.0 / 17.0 * 1.0 * 9.0 / 4.0);
  EXPECT_DOUBLE_EQ(f[1], 7.0 / 17.0 * 2.0 * 8.0 / 3.0);
  EXPECT_EQ(f[2], 0.0);  // absent from the sample
  EXPECT_EQ(kel252(s, 3, f.data(), f.data()), -394);  // there is no second sample
  vekhost::clear_conditions();
}

TEST(KelNodeSample, BranchMarksInvertAndRestore) {
  // x = position; the rule sends x < 5 to branch 1.  The sample of 8 of 16 rows (thresholds 0, 2,
  // 4, ..., 14) takes positions 0, 1, 3, 5, ..., 13: branch 1 holds 0, 1, 3.
  SampleRun run(class_rows(std::vector<int>(16, 0)), 0);
  ASSERT_TRUE(run.ok);
  KelNodeSample *s = run.sample(8);
  draw(run, s, 8, 0);
  const std::vector<int64_t> all = {0, 1, 3, 5, 7, 9, 11, 13};
  ASSERT_EQ(list(s, 0), all);
  ASSERT_EQ(kel257(s, run.rule(5.0)), 0);
  ASSERT_EQ(kel258(s, 1), 0);
  std::vector<double> x(8);
  int64_t in = 0;
  ASSERT_EQ(kel259(s, 0, 3, x.data(), &in), 0);
  EXPECT_EQ(in, 3);
  const std::vector<int64_t> want1 = {0, 1, 3, -5, -7, -9, -11, -13};
  EXPECT_EQ(list(s, 0), want1);
  ASSERT_EQ(kel253(s, 0, run.x, 0, 3, x.data()), 0);
  EXPECT_EQ(std::vector<double>(x.begin(), x.begin() + 3), (std::vector<double>{0, 1, 3}));
  // Branch 2 inverts the marks in place (position 0 takes the missing value's pattern).
  ASSERT_EQ(kel258(s, 2), 0);
  EXPECT_EQ(list(s, 0), (std::vector<int64_t>{kMarkedZero, -1, -3, 5, 7, 9, 11, 13}));
  ASSERT_EQ(kel259(s, 0, 1, x.data(), &in), 0);
  EXPECT_EQ(in, 5);
  ASSERT_EQ(kel253(s, 0, run.x, 0, 5, x.data()), 0);
  EXPECT_EQ(std::vector<double>(x.begin(), x.begin() + 5), (std::vector<double>{5, 7, 9, 11, 13}));
  ASSERT_EQ(kel258(s, 1), 0);
  EXPECT_EQ(list(s, 0), want1);
  // Branch 0: every row counts again.
  ASSERT_EQ(kel258(s, 0), 0);
  EXPECT_EQ(list(s, 0), all);
  ASSERT_EQ(kel259(s, 0, 1, x.data(), &in), 0);
  EXPECT_EQ(in, 8);
  int32_t branch = -9;
  kel251(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &branch);
  EXPECT_EQ(branch, 0);
  // A new rule starts from clean lists: a cut at 9 puts 0 .. 7 in branch 1, whatever the earlier
  // rule had marked.
  ASSERT_EQ(kel258(s, 2), 0);
  ASSERT_EQ(kel259(s, 0, 4, x.data(), &in), 0);
  EXPECT_EQ(in, 5);
  ASSERT_EQ(kel257(s, run.rule(9.0)), 0);
  ASSERT_EQ(kel258(s, 1), 0);
  ASSERT_EQ(kel259(s, 0, 4, x.data(), &in), 0);
  EXPECT_EQ(in, 5);
  EXPECT_EQ(list(s, 0), (std::vector<int64_t>{0, 1, 3, 5, 7, -9, -11, -13}));
  ASSERT_EQ(kel249(s), 0);
  EXPECT_EQ(list(s, 0), all);
  kel251(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &branch);
  EXPECT_EQ(branch, -1);
  EXPECT_EQ(kel259(s, 0, 0, x.data(), &in), -316);  // no buffer
  vekhost::clear_conditions();
}

TEST(KelNodeSample, BlockIsMadeOnceAndNeedsTheClassFactors) {
  SampleRun run(class_rows({0, 1, 0, 1}), 2);
  ASSERT_TRUE(run.ok);
  KelNodeSample *s = run.sample(500, 40);
  EXPECT_EQ(s->capacity[0], 500);
  EXPECT_EQ(s->capacity[1], 40);
  EXPECT_EQ(s->strata, 2);
  EXPECT_EQ(kel747(run.ctx), 0);
  EXPECT_EQ(run.ctx->node_sample, s);
  int64_t bytes = 0, unrounded = 0;
  ASSERT_EQ(kel248(2, 500, 40, &bytes), 0);
  ASSERT_EQ(kel248(2, 501, 40, &unrounded), 0);
  EXPECT_EQ(unrounded, bytes + 8);
  EXPECT_EQ(s->header.byte_length, static_cast<uint64_t>(bytes));
  // Without the class target's adjusted factors the block cannot be set up.
  run.ct->flags &= ~KEL_CLAT_AFACT_VALID;
  std::vector<double> block(static_cast<size_t>(bytes / 8));
  EXPECT_EQ(kel255(block.data(), 2, 500, 40, run.ctx, bytes), -316);
  EXPECT_EQ(kel255(block.data(), 2, 500, 40, run.ctx, bytes - 8), -323);
  EXPECT_EQ(kel_samp_get_ptr(nullptr), nullptr);
  EXPECT_EQ(kel252(nullptr, 2, nullptr, nullptr), -390);
  vekhost::clear_conditions();
}

}  // namespace
