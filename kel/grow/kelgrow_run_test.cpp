// Whole growing runs of the batch procedure on the example tables.
#include <gtest/gtest.h>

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
