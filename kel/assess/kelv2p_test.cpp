// The model variable map: the list edits of setting plants, the highest plant, iteration of an
// empty list, the in-use flags, and the rebuilding from the plants' overviews.
#include <gtest/gtest.h>

#include <vector>

#include "kel/assess/keleval.h"
#include "kel/assess/kelv2p.h"
#include "kel/grow/kelregt.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltplant_testutil.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

struct Map {
  std::vector<uint64_t> block;
  KelModelVariableMap *m = nullptr;
  explicit Map(int32_t nvar) {
    int64_t bytes = 0;
    EXPECT_EQ(kelv00(nvar, &bytes), 0);
    block.assign(static_cast<size_t>(bytes / 8), 0);
    EXPECT_EQ(kelv01(block.data(), bytes, nvar), 0);
    m = reinterpret_cast<KelModelVariableMap *>(block.data());
  }
};

std::vector<int32_t> listed(KelModelVariableMap *m) {
  std::vector<int32_t> out;
  int32_t v = 0, plant = 0;
  while (kelv07(m, v, &v, &plant, nullptr) == 0) out.push_back(v);
  return out;
}

}  // namespace

TEST(KelV2p, SettingPlantsEditsTheList) {
  Map a(6);
  KelModelVariableMap *m = a.m;
  int32_t n = 0, high = 0, state = 0, used = 0;
  ASSERT_EQ(kelv13(m, 5, 2), 0);
  ASSERT_EQ(kelv13(m, 3, 0), 0);
  EXPECT_EQ(listed(m), (std::vector<int32_t>{5, 3}));
  ASSERT_EQ(kelv04(m, &n, &high, &state, &used), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(high, 2);
  EXPECT_EQ(state, -2);
  // Taking variable 5's plant away leaves 3; the highest plant is recomputed only when asked.
  ASSERT_EQ(kelv13(m, 5, -1), 0);
  EXPECT_EQ(listed(m), (std::vector<int32_t>{3}));
  EXPECT_EQ(m->highplant, -2);
  ASSERT_EQ(kelv04(m, &n, &high, nullptr, nullptr), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(high, 0);
  // The middle of three relinks its neighbours; the last makes its predecessor the last.
  ASSERT_EQ(kelv13(m, 1, 4), 0);
  ASSERT_EQ(kelv13(m, 6, 5), 0);
  EXPECT_EQ(listed(m), (std::vector<int32_t>{3, 1, 6}));
  ASSERT_EQ(kelv13(m, 1, -1), 0);
  EXPECT_EQ(listed(m), (std::vector<int32_t>{3, 6}));
  ASSERT_EQ(kelv13(m, 6, -1), 0);
  EXPECT_EQ(listed(m), (std::vector<int32_t>{3}));
  EXPECT_EQ(m->lastvar, 3);
  ASSERT_EQ(kelv13(m, 3, -1), 0);
  EXPECT_EQ(m->firstvar, -1);
  EXPECT_EQ(m->lastvar, -1);
  EXPECT_EQ(kelv13(m, 7, 0), -323);
}

TEST(KelV2p, EmptyListAndFlags) {
  Map a(3);
  KelModelVariableMap *m = a.m;
  int32_t next = 0, plant = 0;
  EXPECT_EQ(kelv07(m, 0, &next, &plant, nullptr), 1);
  EXPECT_EQ(next, INT32_MIN);
  EXPECT_EQ(plant, INT32_MIN);
  ASSERT_EQ(kelv10(m, 2, 0x3), 0);
  ASSERT_EQ(kelv10(m, 2, 0x1), 0);  // already set: counted once
  EXPECT_EQ(m->nused, 1);
  int32_t p = 0;
  uint8_t f = 0;
  ASSERT_EQ(kelv05(m, 2, &p, &f), 0);
  EXPECT_EQ(p, -1);
  EXPECT_EQ(f, 0x3);
  ASSERT_EQ(kelv09(m, 2, 0x1), 0);
  ASSERT_EQ(kelv09(m, 2, 0x1), 0);
  EXPECT_EQ(m->nused, 0);
  ASSERT_EQ(kelv05(m, 2, nullptr, &f), 0);
  EXPECT_EQ(f, 0x2);
  ASSERT_EQ(kelv12(m, 17), 0);
  EXPECT_EQ(m->engine_state, 17);
  EXPECT_EQ(kelv05(nullptr, 1, &p, &f), -390);
  uint64_t foreign[16] = {};
  EXPECT_EQ(kelv05(foreign, 1, &p, &f), -390);
}

TEST(KelV2p, RebuiltFromThePlants) {
  kelt::Plant tree(kelt::small_tree(), KEL_KIND_FOREST, 3);
  KelContext *ctx = tree.ctx;
  // Plants 0, 1, 2 belong to variables 5, 3, 5: variable 5 keeps the later plant.
  const int32_t vars[3] = {5, 3, 5};
  for (int32_t k = 1; k <= 2; ++k) {
    int32_t planted = -1;
    ASSERT_EQ(kel_tgen_plant_sub(ctx, 0, 0, &planted), 0);
    ASSERT_EQ(planted, k);
  }
  for (int32_t p = 0; p < 3; ++p) {
    ASSERT_EQ(kel559(ctx, p), 0);
    KelTrov *ov = nullptr;
    ASSERT_EQ(kel198(ctx->tree, &ov), 0);
    if (ov->root_id <= 0) ov->root_id = 100 + p;
    ov->plant_variable = vars[p];
  }
  ASSERT_EQ(kel559(ctx, 1), 0);
  Map a(6);
  ASSERT_EQ(kelv02(ctx, a.m), 0);
  EXPECT_EQ(listed(a.m), (std::vector<int32_t>{5, 3}));
  int32_t p = 0;
  ASSERT_EQ(kelv05(a.m, 5, &p, nullptr), 0);
  EXPECT_EQ(p, 2);
  int32_t n = 0, high = 0, used = 0;
  ASSERT_EQ(kelv04(a.m, &n, &high, nullptr, &used), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(high, 2);
  EXPECT_EQ(used, 2);
  KelTgen *g = nullptr;
  ASSERT_EQ(kel550(ctx->tgen, &g), 0);
  EXPECT_EQ(g->current_plant, 1);  // the current plant is restored
  // Counting only plants with a split root: plant 0's root (node 1 of the small tree) is split,
  // the roots of plants 1 and 2 do not exist.
  g->flag_word5 |= 0x40;
  ASSERT_EQ(kelv08(ctx, a.m), 0);
  EXPECT_EQ(a.m->nused, 0);
  ASSERT_EQ(kelv05(a.m, 3, nullptr, nullptr), 0);
}

TEST(KelV2p, CompletedWithFreeAndNewPlants) {
  kelt::Plant tree(kelt::small_tree(), KEL_KIND_GROUPING_FOREST, 6);
  KelContext *ctx = tree.ctx;
  int64_t bytes = 0;
  ASSERT_EQ(kel640(8, &bytes), 0);
  void *block = dsup_alloc(bytes);
  ASSERT_EQ(kel670(block, bytes), 0);
  auto *set = static_cast<KelVariableSet *>(block);
  for (const char *name : {"V1", "V2", "V3", "V4", "V5", "V6"}) {
    int32_t v = 0;
    ASSERT_EQ(kel674(set, 2, name, &v), 0);
    ASSERT_GE(kel687(set, v, 15), 0);
  }
  ctx->variable_set = set;
  // Plants 0 and 1 belong to V5 and V3; plant 2 is free.  Each has its root node.
  auto plant_root = [&](int32_t p) {
    ASSERT_EQ(kel559(ctx, p), 0);
    tree.add({tree.overview()->root_id, 0, -1, 0});
  };
  for (int32_t k = 1; k <= 2; ++k) {
    int32_t planted = -1;
    ASSERT_EQ(kel_tgen_plant_sub(ctx, 0, 0, &planted), 0);
    plant_root(planted);
  }
  const int32_t vars[3] = {5, 3, 0};
  for (int32_t p = 0; p < 3; ++p) {
    ASSERT_EQ(kel559(ctx, p), 0);
    KelTrov *ov = nullptr;
    ASSERT_EQ(kel198(ctx->tree, &ov), 0);
    ov->plant_variable = vars[p];
  }
  ASSERT_EQ(kel559(ctx, 0), 0);
  // An interval target, which the roots of new plants take their statistics blocks from.
  ctx->model_flags |= 0x1000;
  ASSERT_EQ(kel360(0, 0, 0, &bytes), 0);
  void *target = dsup_alloc(bytes);
  ASSERT_EQ(kel367(static_cast<KelIntervalTarget *>(target), 0, 0, 0, bytes), 0);
  ASSERT_EQ(kel190(ctx->tree, KEL_SLOT_TARGET, target), 0);
  KelModelVariableMap *m = nullptr;
  ASSERT_EQ(KelV2pAllocAndInit(ctx, &m), 0);
  ASSERT_EQ(kelv03(ctx, m), 0);
  // V1 takes the free plant 2, V2, V4 and V6 new plants 3, 4, 5.
  EXPECT_EQ(listed(m), (std::vector<int32_t>{5, 3, 1, 2, 4, 6}));
  const int32_t want[7] = {0, 2, 3, 1, 4, 0, 5};
  for (int32_t v = 1; v <= 6; ++v) {
    int32_t p = -9;
    ASSERT_EQ(kelv05(m, v, &p, nullptr), 0);
    EXPECT_EQ(p, want[v]) << v;
  }
  EXPECT_EQ(m->flags & 1, 1);
  // A second completion only rebuilds, to the same map.
  ASSERT_EQ(kelv03(ctx, m), 0);
  EXPECT_EQ(listed(m), (std::vector<int32_t>{5, 3, 1, 2, 4, 6}));
  KelModelVariableMap *again = nullptr;
  ASSERT_EQ(KelV2pAllocAndInit(ctx, &again), 0);
  EXPECT_EQ(again, m);
  // Every plant planted for an input holds its root node.
  for (int32_t p = 3; p <= 5; ++p) {
    ASSERT_EQ(kel559(ctx, p), 0);
    void *root = nullptr;
    EXPECT_EQ(KelTreeGetCapPtr(ctx->tree, tree.overview()->root_id, p, &root), 0) << p;
    EXPECT_NE(root, nullptr) << p;
  }
  // In use only with two leaves or more: plant 0 (the small tree) has three, the others none.
  ASSERT_EQ(kelv11(ctx, m, 0x1), 0);
  EXPECT_EQ(m->nused, 1);
  uint8_t f = 0;
  ASSERT_EQ(kelv05(m, 5, nullptr, &f), 0);
  EXPECT_EQ(f & 1, 1);
  ASSERT_EQ(kel559(ctx, 0), 0);
  EXPECT_EQ(kel_eval_subcap_free(ctx->tree, KEL_SLOT_VARIABLE_MAP), 0);
}
