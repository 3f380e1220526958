// Whole growing runs of the batch procedure on the example tables.
#include <gtest/gtest.h>

#include "kel/data/kelsamp.h"
#include "kel/grow/kelgrow_run.h"

TEST(KelGrowRun, IrisGrowsAndCountsItsLeaves) {
  int32_t nodes = 0, leaves = 0;
  double root_n = 0;
  GrowRun r = kel_grow_run(
      "libname ex 'examples/data';\n"
      "proc kel data=ex.iris;\n"
      "  target species / level=nominal;\n"
      "  input sepal_length sepal_width petal_length petal_width / level=interval;\n"
      "run;\n",
      [&](KelContext *ctx) {
        KelTrov *v = kel_grow_overview(ctx);
        ASSERT_NE(v, nullptr);
        nodes = v->node_count;
        leaves = v->leaf_count;
        KelNgen *root = kel_grow_ngen(ctx, v->root_id);
        ASSERT_NE(root, nullptr);
        root_n = root->train_count;
      });
  EXPECT_EQ(r.grown, 1) << r.log;
  EXPECT_EQ(r.status, 1012);
  EXPECT_GT(leaves, 2);
  EXPECT_EQ(nodes, 2 * leaves - 1);  // two-way splits by default
  EXPECT_EQ(r.count, leaves);
  EXPECT_EQ(root_n, 150);
}

TEST(KelGrowRun, SplittingANodeDropsItsKeptSample) {
  // The root is searched on a sample of its rows; the split then regroups the rows, so the sample's
  // row positions no longer hold the root's rows and must not be reused for it.
  int rc = 99;
  int32_t kept = 99;
  double root_n = 0;
  GrowRun r = kel_grow_run(
      "libname ex 'examples/data';\n"
      "proc kel data=ex.credit nodesample=40 splitsize=20 leafsize=5 maxdepth=1;\n"
      "  target bad / level=binary;\n"
      "  input age income debt / level=interval;\n"
      "run;\n",
      [&](KelContext *ctx) {
        ASSERT_NE(ctx->node_sample, nullptr);
        rc = kel251(ctx->node_sample, nullptr, nullptr, nullptr, nullptr, nullptr, &kept, nullptr, nullptr);
        root_n = kel_grow_ngen(ctx, 1)->train_count;
      });
  ASSERT_EQ(r.grown, 1) << r.log;
  EXPECT_GT(root_n, 40);  // the root was sampled
  EXPECT_EQ(r.count, 2);  // and split
  EXPECT_EQ(rc, 1);       // no sample is kept for any node
  EXPECT_EQ(kept, -1);
}
