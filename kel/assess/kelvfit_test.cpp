// The variable list of an importance pass: the size rule, the best-N list filled from an
// importance record (singles, then pairs by rank), the stop of the scan, reuse of the tree's list
// and the checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kel/assess/keleval.h"
#include "kel/assess/kelvfit.h"
#include "kel/assess/kelvrnk.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltplant_testutil.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

using kelt::Plant;

namespace {

// Inputs V1 .. V6 and an importance record ranking them in the given order with their counts.
void importance(Plant &p, const std::vector<int32_t> &order, const std::vector<int32_t> &splits,
                const std::vector<int32_t> &surrogates) {
  int64_t bytes = 0;
  ASSERT_EQ(kel640(8, &bytes), 0);
  void *block = dsup_alloc(bytes);
  ASSERT_EQ(kel670(block, bytes), 0);
  auto *set = static_cast<KelVariableSet *>(block);
  for (int k = 1; k <= 6; ++k) {
    const std::string name = "V" + std::to_string(k);
    int32_t v = 0;
    ASSERT_EQ(kel674(set, static_cast<int32_t>(name.size()), name.c_str(), &v), 0);
    ASSERT_GE(kel687(set, v, 15), 0);
  }
  p.ctx->variable_set = set;
  ASSERT_EQ(kel790(set, &bytes), 0);
  void *rec = dsup_alloc(bytes);
  ASSERT_EQ(kel794(rec, set, bytes, 0), 0);
  auto *r = static_cast<KelVariableImportance *>(rec);
  int32_t n = 0, *rank = nullptr, *ns = nullptr, *nu = nullptr;
  ASSERT_EQ(kel793(r, &n, &rank, &ns, nullptr, &nu, nullptr, nullptr), 0);
  for (size_t k = 0; k < order.size(); ++k) {
    rank[k] = order[k];
    ns[k] = splits[k];
    nu[k] = surrogates[k];
  }
  const int rc = kel189(p.ctx->tree, KEL_SLOT_IMPORTANCE);
  ASSERT_TRUE(rc == 0 || rc == 1) << rc;
  ASSERT_EQ(kel190(p.ctx->tree, KEL_SLOT_IMPORTANCE, rec), 0);
}

void release(Plant &p) {
  EXPECT_EQ(kel_eval_subcap_free(p.ctx->tree, KEL_SLOT_VARIABLE_LIST), 0);
  EXPECT_EQ(kel_eval_subcap_free(p.ctx->tree, KEL_SLOT_IMPORTANCE), 0);
}

std::vector<std::vector<int32_t>> entries(KelVariableList *l) {
  int32_t cap = 0, n = 0, *a = nullptr, *b = nullptr, *ra = nullptr, *rb = nullptr;
  EXPECT_EQ(KelVfitGetPtrs(l, &cap, &n, &a, &b, &ra, &rb), 0);
  std::vector<std::vector<int32_t>> out;
  for (int32_t i = 0; i < n; ++i) {
    if (b == nullptr) out.push_back({a[i]});
    else out.push_back({a[i], b[i], ra[i], rb[i]});
  }
  return out;
}

}  // namespace

TEST(KelVfit, SizeRule) {
  struct Case {
    int32_t best, a, b, capacity, dimension;
  } cases[] = {
      {5, 0, 0, 5, 1}, {0, 0, 7, 0, 0}, {-2, 0, 0, 0, 0}, {0, 1, 1, 1, 1}, {4, 1, 1, 4, 1},
      {2, 3, 4, 10, 2}, {2, 4, 3, 10, 2}, {9, 2, 2, 10, 2},
  };
  for (const Case &c : cases) {
    int32_t cap = -1, dim = -1;
    ASSERT_EQ(kel_vfit_nbest_2_dim(c.best, c.a, c.b, &cap, &dim), 0);
    EXPECT_EQ(cap, c.capacity) << c.best << " " << c.a << " " << c.b;
    EXPECT_EQ(dim, c.dimension) << c.best << " " << c.a << " " << c.b;
  }
  int64_t one = 0, two = 0;
  ASSERT_EQ(KelVfitBytesNeeded4List(3, 1, &one), 0);
  ASSERT_EQ(KelVfitBytesNeeded4List(3, 2, &two), 0);
  EXPECT_EQ(two - one, 3 * 16);  // three more arrays of r8(12) bytes
}

TEST(KelVfit, BestListSinglesThenPairsByRank) {
  Plant p({{1, 0, -1, 0}});
  // Ranked V4, V2, V6, V1, V3, V5; all split at least once.
  importance(p, {4, 2, 6, 1, 3, 5}, {3, 2, 2, 1, 1, 1}, {0, 0, 0, 0, 0, 0});
  KelVariableList *l = nullptr;
  ASSERT_EQ(KelVfitAlloc4Best(p.ctx, 2, 3, 4, &l), 0);
  int32_t count = 0, dim = 0, filled = 0;
  ASSERT_EQ(KelVfitGetInfo(l, &count, &dim, &filled), 0);
  EXPECT_EQ(dim, 2);
  EXPECT_EQ(filled, 1);
  EXPECT_EQ(l->capacity, 10);
  EXPECT_EQ(l->best_count, 4);
  EXPECT_EQ(l->pair_first_bound, 3);
  EXPECT_EQ(l->pair_second_bound, 4);
  const std::vector<std::vector<int32_t>> want = {
      {4, 0, INT32_MIN, INT32_MIN}, {2, 0, INT32_MIN, INT32_MIN}, {6, 0, INT32_MIN, INT32_MIN},
      {1, 0, INT32_MIN, INT32_MIN}, {4, 2, 0, 1}, {4, 6, 0, 2}, {4, 1, 0, 3}, {2, 6, 1, 2}, {2, 1, 1, 3},
      {6, 1, 2, 3}};
  EXPECT_EQ(entries(l), want);
  // The tree keeps the list: a request it can hold reuses it, a larger one is refused.
  KelVariableList *again = nullptr;
  EXPECT_EQ(KelVfitAlloc4List(p.ctx, 5, 1, &again), 0);
  EXPECT_EQ(again, l);
  EXPECT_EQ(KelVfitAlloc4List(p.ctx, 11, 1, &again), -387);
  char name[32];
  int32_t len = 0;
  ASSERT_EQ(KelVfitGetNameGivenIdx(l, p.ctx->variable_set, 4, 2, 32, name, &len), 0);
  EXPECT_EQ(std::string(name, static_cast<size_t>(len)), "V2");
  ASSERT_EQ(KelVfitGetNameGivenIdx(l, p.ctx->variable_set, 0, 2, 32, name, &len), 0);
  EXPECT_EQ(len, 0);
  release(p);
}

TEST(KelVfit, ScanStopsAtAnEntryWithoutUse) {
  Plant p({{1, 0, -1, 0}});
  // The third entry has no use at all: V1, used later, is not reached; V2 is only a surrogate.
  importance(p, {5, 2, 3, 1, 4, 6}, {2, 0, 0, 1, 0, 0}, {0, 1, 0, 0, 0, 0});
  KelVariableList *l = nullptr;
  ASSERT_EQ(KelVfitAlloc4Best(p.ctx, 5, 0, 0, &l), 0);
  EXPECT_EQ(l->capacity, 5);
  EXPECT_EQ(l->dimension, 1);
  EXPECT_EQ(entries(l), (std::vector<std::vector<int32_t>>{{5}}));
  release(p);
}

TEST(KelVfit, PlainListAndChecks) {
  int64_t bytes = 0;
  ASSERT_EQ(KelVfitBytesNeeded4List(4, 2, &bytes), 0);
  std::vector<uint64_t> block(static_cast<size_t>(bytes / 8));
  ASSERT_EQ(KelVfitInit4List(block.data(), bytes, 4, 2), 0);
  auto *l = reinterpret_cast<KelVariableList *>(block.data());
  int32_t filled = 1;
  ASSERT_EQ(KelVfitGetInfo(l, nullptr, nullptr, &filled), 0);
  EXPECT_EQ(filled, 0);
  EXPECT_EQ(KelVfitSetListN(l, 0, 2), -323);
  EXPECT_EQ(KelVfitSetListN(l, 5, 2), -323);
  ASSERT_EQ(KelVfitSetListN(l, 4, 2), 0);
  ASSERT_EQ(KelVfitGetInfo(l, nullptr, nullptr, &filled), 0);
  EXPECT_EQ(filled, 1);
  EXPECT_EQ(KelVfitGetInfo(nullptr, nullptr, nullptr, nullptr), -390);
  uint64_t foreign[16] = {};
  EXPECT_EQ(KelVfitSetListN(reinterpret_cast<KelVariableList *>(foreign), 1, 1), -390);
  EXPECT_EQ(KelVfitInit4List(block.data(), bytes - 8, 4, 2), -388);
}
