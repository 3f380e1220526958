// Node goodness of a class target with many classes and decisions: the posteriors and costs of
// every class and decision reach the decision library, however many there are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "kel/assess/kelgood.h"
#include "kel/assess/zdec.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelmnod.h"
#include "kel/search/kelmxy_fixture.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltrov.h"

using mxy_fixture::SplitRun;

TEST(KelGoodness, ThreeHundredClassesReachTheDecisionLibrary) {
  // One row of each of 300 classes and two more of the last: posteriors 1/302 for class 0 and
  // 3/302 for class 299.  Decision 0 is worth 1 for class 0 only, decision 1 for class 299 only,
  // so decision 1 is chosen with the value 3/302.
  constexpr int32_t K = 300;
  std::vector<std::vector<double>> rows;
  for (int32_t c = 0; c < K; ++c) rows.push_back({static_cast<double>(c), 1.0});
  rows.push_back({K - 1.0, 1.0});
  rows.push_back({K - 1.0, 1.0});
  SplitRun r({{"Y", 2, 0, {}}, {"X", 16, 2, {}}}, rows, K);
  ASSERT_TRUE(r.ok) << r.failed_at;
  // A target of two decisions with priors from the data, and root statistics to match.
  int64_t bytes = 0;
  ASSERT_EQ(kel500(K, 2, 0, &bytes), 0);
  auto *ct = static_cast<KelClassTarget *>(dsup_alloc(bytes));
  ASSERT_EQ(kel508(ct, K, 2, 0, 0, 0, bytes), 0);
  ASSERT_EQ(kel515(ct, KEL_CLAT_MODE_TRAINING), 0);
  ASSERT_EQ(kel190(r.ctx->tree, KEL_SLOT_TARGET, ct), 0);
  dsup_free(r.target);
  r.target = r.ct = ct;
  ASSERT_EQ(kel479(ct, 0, 0, &bytes), 0);
  void *stats = dsup_alloc(bytes);
  ASSERT_EQ(kel484(static_cast<KelClassNodeStats *>(stats), ct, 0, 0, bytes), 0);
  ASSERT_EQ(kel153(r.root(), KEL_SUB_TARGET_STATS), 0);
  ASSERT_EQ(kel170(r.root(), KEL_SUB_TARGET_STATS, stats, 0, nullptr), 0);  // the node owns it now
  KelTgen *g = r.g();
  g->flag_word3 |= KEL_F3_DATA_IN_STORE;
  g->decision_alternatives = 2;
  g->flag_word1 |= 0x400;  // decisions with values
  KelTrov *ov = nullptr;
  ASSERT_EQ(kel198(r.ctx->tree, &ov), 0);
  ov->train_weight = K + 2;
  ASSERT_EQ(kel567(r.ctx, 1, r.root()), 0);

  DecisionMatrix *m = r.ctx->decision_matrix;
  m->npostvar = m->nlevel = K;
  m->ndec = 2;
  ASSERT_EQ(zdecalo(m), 0);
  m->matrix[0 * 2 + 0] = 1;
  m->matrix[(K - 1) * 2 + 1] = 1;
  m->maximize = 1;
  m->tol = m->eps = 1e-12;
  ASSERT_EQ(kel277(r.ctx, 1), 0);
  KelNgen *x = nullptr;
  ASSERT_EQ(kel160(r.root(), &x), 0);
  EXPECT_EQ(x->train_decision, 1);
  EXPECT_NEAR(x->train_profit, 3.0 / 302, 1e-15);
  EXPECT_EQ(x->predicted_class, K - 1);
}
