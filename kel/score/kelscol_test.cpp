// The prediction of one leaf, from its own class weights or from its nearest weighted ancestor's.
#include <gtest/gtest.h>

#include <vector>

#include "host/host.h"
#include "kel/grow/kelclan.h"
#include "kel/rules/kelnlib_testutil.h"
#include "kel/score/kelscore.h"

namespace {
using nlibtest::Grown;

struct Leaves : Grown {
  Leaves() {
    cuts(1, X, {5});
    EXPECT_EQ(kel529(ctx, 1, 0), 0);
  }
  // Gives a node class weights (and the total as its training weight), making its statistics when
  // it has none.
  void weigh(int32_t id, double a, double b) {
    void *stats = nullptr;
    if (kel155(node(id), KEL_SUB_TARGET_STATS, 0, &stats) != 0 || stats == nullptr) {
      void *ct = nullptr;
      ASSERT_EQ(kel183(ctx->tree, KEL_SLOT_TARGET, &ct), 0);
      int64_t bytes = 0;
      ASSERT_EQ(kel479(static_cast<KelClassTarget *>(ct), 0, 0, &bytes), 0);
      void *s = dsup_alloc(bytes);
      ASSERT_EQ(kel484(static_cast<KelClassNodeStats *>(s), static_cast<KelClassTarget *>(ct), 0, 0, bytes), 0);
      ASSERT_EQ(kel170(node(id), KEL_SUB_TARGET_STATS, s, 0, nullptr), 0);
      dsup_free(s);
      ASSERT_EQ(kel155(node(id), KEL_SUB_TARGET_STATS, 0, &stats), 0);
    }
    double *w = nullptr;
    ASSERT_EQ(kel493(static_cast<KelClassNodeStats *>(stats), &w, nullptr, nullptr), 0);
    w[0] = a;
    w[1] = b;
    ngen(id)->train_weight = a + b;
  }
};
}  // namespace

TEST(LeafPrediction, OwnWeightsFactorsAndAncestor) {
  Leaves t;
  t.weigh(1, 6, 2);
  t.weigh(2, 1, 3);
  t.weigh(3, 0, 0);
  std::vector<double> out(2);
  double total = 0;
  ASSERT_EQ(kel877(t.ctx->tree, t.node(2), 2, nullptr, out.data(), &total), 0);
  EXPECT_EQ(out, (std::vector<double>{0.25, 0.75}));
  EXPECT_EQ(total, 4.0);
  const double factors[2] = {3, 1};
  ASSERT_EQ(kel877(t.ctx->tree, t.node(2), 2, factors, out.data(), &total), 0);
  EXPECT_EQ(out, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(total, 6.0);
  // Node 3 has no training weight: the root predicts for it.
  ASSERT_EQ(kel877(t.ctx->tree, t.node(3), 2, nullptr, out.data(), &total), 0);
  EXPECT_EQ(out, (std::vector<double>{0.75, 0.25}));
  // Weights summing to 0 in a weighted node cannot predict.
  t.weigh(2, 0, 0);
  t.ngen(2)->train_weight = 1;
  EXPECT_EQ(kel877(t.ctx->tree, t.node(2), 2, nullptr, out.data(), &total), -318);
  vekhost::clear_conditions();
}
