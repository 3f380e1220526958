// Tree store: layout, growth with moving blocks, lookup, insertion, removal, iteration, the second
// store and the damaged-chain and full-store paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "host/host.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

struct Ctx {
  KelContext *ctx = nullptr;
  int64_t blocks0 = 0;
  Ctx() {
    vekhost::clear_conditions();
    vekhost::clear_captured();
    blocks0 = vekhost::proc_pool()->stats.blocks;
    EXPECT_EQ(kel740(&ctx), 0);
  }
  ~Ctx() {
    if (ctx != nullptr) {
      // Node records hold fake capsules in these tests: drop them before the release.
      KelTree *t = ctx->tree;
      if (t != nullptr && t->main_heads != nullptr) {
        auto *base = reinterpret_cast<char *>(t);
        for (int32_t i = 0; i < t->main_used + t->second_used; ++i) {
          int64_t off = i < t->main_used ? t->main_records_offset + i * t->record_bytes
                                         : t->second_records_offset + (i - t->main_used) * t->record_bytes;
          reinterpret_cast<KelTreeRecord *>(base + off)->record_capsule = nullptr;
        }
        t->main_live = 0;
        t->second_live = 0;
      }
      EXPECT_EQ(kel741(ctx), 0);
    }
    EXPECT_EQ(vekhost::proc_pool()->stats.blocks, blocks0);
  }
  KelTree *tree() const { return ctx->tree; }
  KelTgen *tgen() const { return ctx->tgen; }
};

void *fake(int32_t plant, int32_t id, int version = 0) {
  return reinterpret_cast<void *>(static_cast<uintptr_t>((static_cast<uint64_t>(plant) << 40) |
                                                         (static_cast<uint64_t>(id) << 8) | (version << 1) | 1));
}

// Adds id to the current plant, growing the store when it is full.
int add(KelContext *ctx, int32_t id) {
  int rc = kel189(ctx->tree, id);
  if (rc == -374) {
    int g = kel750(ctx, 0, 10);
    if (g != 0) return g;
    rc = kel189(ctx->tree, id);
  }
  return rc;
}

std::vector<int32_t> iterate(KelTree *t, int32_t plant) {
  std::vector<int32_t> ids;
  int32_t id = 0, next = 0;
  void *cap = nullptr;
  while (kel_tree_next_sub(t, id, plant, &next, &cap) == 0) {
    ids.push_back(next);
    id = next;
    if (ids.size() > 100000) break;
  }
  return ids;
}

}  // namespace

TEST(KelTree, NewStoreHasSpecialSlotsOnlyAndHoldsTheParameterBlock) {
  Ctx c;
  KelTree *t = c.tree();
  EXPECT_EQ(t->header.type_tag, KEL_TREE_TAG);
  EXPECT_EQ(t->plant_count, 1);
  EXPECT_EQ(t->tree_model_kind, KEL_KIND_UNSET);
  EXPECT_EQ(t->main_heads, nullptr);
  void *cap = nullptr;
  EXPECT_EQ(kel183(t, KEL_SLOT_TGEN, &cap), 0);
  EXPECT_EQ(cap, c.tgen());
  // Special ids are always found, even when they hold nothing.
  int64_t off = 0, prev = 0;
  EXPECT_EQ(kel_tree_get_offset(t, -6, -1, 0, &off, &prev), 0);
  EXPECT_EQ(prev, KEL_TREE_SPECIAL_PREV);
  EXPECT_EQ(kel183(t, -6, &cap), 1);
  EXPECT_EQ(cap, nullptr);
  // No node area: a positive id is absent and the store reports itself full.
  EXPECT_EQ(kel183(t, 5, &cap), 1);
  EXPECT_EQ(kel189(t, 5), -374);
  EXPECT_TRUE(vekhost::pending_conditions().empty());
  // Ids the store cannot hold are refused.
  EXPECT_EQ(kel189(t, 0), -323);
  EXPECT_EQ(kel189(t, -19), -323);
  vekhost::clear_conditions();
}

TEST(KelTree, SizeEstimateAndBucketsFollowTheFormulas) {
  struct Case {
    int32_t kind;
    int64_t n;
    int64_t nodes, leaves, bound;
    int32_t buckets;
  };
  // Hand computations: kind 4, N=100: leaf size 5, L=20, levels 2,4,8,16 then 20 -> T=51, B=20;
  // buckets 51/2/2=12 -> max(4, 3)=4.  Kind 8, N=1000: N=630, leaf size 1, L=630, depth 100:
  // 2..512 (T=1023) then 630 -> T=1653; buckets 1653/2=826 -> 206.  Kind 4, N=10^7: capped at
  // 524287, leaf size 5000, L=104, depth 6 gives 2..64: T=127, B=64; buckets 127/4/4=7.
  // Kind 1, N=1000: stochastic 0.6 -> N=600, depth 2, leaf size 5, L=120: T=1+2+4=7, B=4;
  // buckets max(2, 7/4)=2.
  const Case cases[] = {
      {4, 100, 51, 20, 20, 4},
      {8, 1000, 1653, 630, 630, 206},
      {4, 10000000, 127, 64, 104, 7},
      {1, 1000, 7, 4, 120, 2},
  };
  for (const Case &k : cases) {
    Ctx c;
    c.tgen()->model_kind = k.kind;
    c.ctx->observation_count = k.n;
    int64_t nodes = 0, leaves = 0, bound = 0;
    EXPECT_EQ(KelTreeGuessMaxNodes(c.ctx, &nodes, &leaves, &bound), 0) << k.kind << " " << k.n;
    EXPECT_EQ(nodes, k.nodes) << k.kind << " " << k.n;
    EXPECT_EQ(leaves, k.leaves) << k.kind << " " << k.n;
    EXPECT_EQ(bound, k.bound) << k.kind << " " << k.n;
    int32_t b = 0;
    EXPECT_EQ(kel_tree_init_n_hash_per_plant(c.ctx, &b), 0);
    EXPECT_EQ(b, k.buckets) << k.kind << " " << k.n;
  }
  Ctx c;
  c.ctx->observation_count = 0;
  int64_t nodes = 0;
  EXPECT_EQ(KelTreeGuessMaxNodes(c.ctx, &nodes, nullptr, nullptr), -387);
  vekhost::clear_conditions();
}

TEST(KelTree, SizeEstimateTakesGrownPlantsIntoAccountExceptForAStump) {
  Ctx c;
  c.tgen()->model_kind = KEL_KIND_TREE;
  c.ctx->observation_count = 100;
  ASSERT_EQ(kel555(c.ctx), 0);
  KelTrov *v = nullptr;
  ASSERT_EQ(kel753(c.ctx, &v), 0);
  v->node_count = 80;
  v->leaf_count = 25;
  // Depth 6 (hand computation above: T=51, B=20): the grown plant's counts are larger.
  int64_t nodes = 0, leaves = 0, bound = 0;
  EXPECT_EQ(KelTreeGuessMaxNodes(c.ctx, &nodes, &leaves, &bound), 0);
  EXPECT_EQ(nodes, 80);
  EXPECT_EQ(leaves, 25);
  // Depth 1: min(b, L) + 1 = 3 nodes and 2 leaves, whatever the plants hold.
  c.tgen()->maximum_depth = 1;
  EXPECT_EQ(KelTreeGuessMaxNodes(c.ctx, &nodes, &leaves, &bound), 0);
  EXPECT_EQ(nodes, 3);
  EXPECT_EQ(leaves, 2);
  EXPECT_EQ(bound, 20);
}

TEST(KelTree, PerPlantRecordsByKind) {
  {
    Ctx c;
    KelTrov *v0 = nullptr;
    ASSERT_EQ(kel198(c.tree(), &v0), 0);
    ASSERT_EQ(KelTreeAllocPlants(c.ctx, 3, KEL_KIND_FOREST), 0);
    KelTree *t = c.tree();
    EXPECT_NE(t->overview_table_offset, 0);
    EXPECT_NE(t->target_table_offset, 0);
    EXPECT_NE(t->sequence_table_offset, 0);
    EXPECT_EQ(t->plant_count, 3);
    // Plant 0's overview moved into its per-plant record.
    KelTrov *v = nullptr;
    EXPECT_EQ(kel198(t, &v), 0);
    EXPECT_EQ(v, v0);
    ASSERT_EQ(kel179(t, 1), 0);
    EXPECT_EQ(kel198(t, &v), 1);
    EXPECT_EQ(kel179(t, 3), -387);
    EXPECT_EQ(t->current_plant, 1);
    kel179(t, 0);
    // Once laid out, a second call does nothing.
    EXPECT_EQ(KelTreeAllocPlants(c.ctx, 5, KEL_KIND_FOREST), 0);
    EXPECT_EQ(c.tree()->plant_count, 3);
    vekhost::clear_conditions();
  }
  {
    Ctx c;
    ASSERT_EQ(KelTreeAllocPlants(c.ctx, 1, KEL_KIND_TREE), 0);
    KelTree *t = c.tree();
    EXPECT_EQ(t->overview_table_offset, 0);
    EXPECT_EQ(t->target_table_offset, 0);
    EXPECT_EQ(t->sequence_table_offset, 0);
  }
}

TEST(KelTree, IterationOrderIsBucketOrderNewestFirst) {
  Ctx c;
  c.tgen()->model_kind = KEL_KIND_TREE;
  c.ctx->observation_count = 100;  // 4 buckets per plant (see the size estimate test)
  ASSERT_EQ(KelTreeAllocNodes(c.ctx), 0);
  ASSERT_EQ(c.tree()->main_buckets, 4);
  ASSERT_EQ(c.tree()->main_capacity, 16);
  for (int32_t id = 1; id <= 9; ++id) ASSERT_EQ(add(c.ctx, id), 0);
  EXPECT_EQ(iterate(c.tree(), 0), (std::vector<int32_t>{8, 4, 9, 5, 1, 6, 2, 7, 3}));
  EXPECT_TRUE(vekhost::pending_conditions().empty());
  // A removed id's record is reused; the new id goes to the front of its own chain.
  ASSERT_EQ(kel181(c.tree(), 5), 0);
  ASSERT_EQ(add(c.ctx, 13), 0);
  EXPECT_EQ(c.tree()->main_used, 9);
  EXPECT_EQ(iterate(c.tree(), 0), (std::vector<int32_t>{8, 4, 13, 9, 1, 6, 2, 7, 3}));
  EXPECT_EQ(iterate(c.tree(), KEL_TREE_ALL_PLANTS), (std::vector<int32_t>{8, 4, 13, 9, 1, 6, 2, 7, 3}));
  int32_t id = 0;
  void *cap = nullptr;
  EXPECT_EQ(kel188(c.tree(), 3, &id, &cap), 1);
  EXPECT_EQ(kel188(c.tree(), 5, &id, &cap), -318);
  EXPECT_EQ(kel188(c.tree(), -1, &id, &cap), -323);
  vekhost::clear_conditions();
}

TEST(KelTree, AllPlantsIterationCrossesIntoTheSecondStore) {
  Ctx c;
  c.tgen()->model_kind = KEL_KIND_TREE;
  c.ctx->observation_count = 100;
  ASSERT_EQ(KelTreeAllocNodes(c.ctx), 0);
  for (int32_t id : {1, 2, 5}) ASSERT_EQ(add(c.ctx, id), 0);
  ASSERT_EQ(KelTreeAllocCV(c.ctx, 2, 8), 0);  // 2 buckets per cross-validation plant
  KelTree *t = c.tree();
  EXPECT_EQ(t->plant_count, 3);
  EXPECT_EQ(t->second_buckets, 2);
  ASSERT_EQ(kel179(t, 2), 0);
  for (int32_t id : {20, 21}) ASSERT_EQ(add(c.ctx, id), 0);
  ASSERT_EQ(kel179(c.tree(), 1), 0);
  for (int32_t id : {10, 11, 12}) ASSERT_EQ(add(c.ctx, id), 0);
  ASSERT_EQ(kel179(c.tree(), 0), 0);
  // Main buckets: 5 1 | 2; second plant 1: 12 10 | 11; plant 2: 20 | 21.
  EXPECT_EQ(iterate(c.tree(), KEL_TREE_ALL_PLANTS), (std::vector<int32_t>{5, 1, 2, 12, 10, 11, 20, 21}));
  EXPECT_EQ(iterate(c.tree(), 1), (std::vector<int32_t>{12, 10, 11}));
  EXPECT_EQ(iterate(c.tree(), 2), (std::vector<int32_t>{20, 21}));
  EXPECT_EQ(c.tree()->current_plant, 0);
  // A model of kind 4 keeps its own structures in the special records in plant 0.
  KelTrov *v = nullptr;
  EXPECT_EQ(kel198(c.tree(), &v), 0);
  ASSERT_EQ(kel179(c.tree(), 1), 0);
  EXPECT_EQ(kel198(c.tree(), &v), 1);
  ASSERT_EQ(kel179(c.tree(), 0), 0);
  // The search across plants reaches the second store even where the bucket positions coincide:
  // 20 sits at position 0 of the main heads in plant 0 and at position 0 of the second heads in
  // plant 1, which are different arrays.  Stopping there would report a stored node absent.
  void *cap = nullptr;
  ASSERT_EQ(kel190(c.tree(), 20, fake(2, 20)), 0);
  EXPECT_EQ(kel183(c.tree(), 20, &cap), 0);
  EXPECT_EQ(cap, fake(2, 20));
  kel190(c.tree(), 20, nullptr);
  vekhost::clear_conditions();
}

TEST(KelTree, CrossValidationPlantsAreWalkedWhenPlantZeroIsEmpty) {
  Ctx c;
  c.tgen()->model_kind = KEL_KIND_TREE;
  c.ctx->observation_count = 100;
  ASSERT_EQ(KelTreeAllocNodes(c.ctx), 0);
  ASSERT_EQ(add(c.ctx, 1), 0);
  ASSERT_EQ(KelTreeAllocCV(c.ctx, 1, 8), 0);  // 2 buckets in plant 1
  ASSERT_EQ(kel179(c.tree(), 1), 0);
  for (int32_t id : {10, 11, 12}) ASSERT_EQ(add(c.ctx, id), 0);
  ASSERT_EQ(kel179(c.tree(), 0), 0);
  ASSERT_EQ(kel181(c.tree(), 1), 0);  // plant 0 holds no node any more
  ASSERT_EQ(c.tree()->main_live, 0);
  // Plant 1 still holds three nodes: a walk that stopped at once would lose them.
  EXPECT_EQ(iterate(c.tree(), 1), (std::vector<int32_t>{12, 10, 11}));
  EXPECT_EQ(iterate(c.tree(), KEL_TREE_ALL_PLANTS), (std::vector<int32_t>{12, 10, 11}));
  EXPECT_EQ(iterate(c.tree(), 0), (std::vector<int32_t>{}));
  vekhost::clear_conditions();
}

TEST(KelTree, SmallSecondStoreStillHasABucketPerPlant) {
  // One node in plant 0 and no capacity given: 1 x 1 records, so capacity / 4 would leave plant 1
  // without a hash bucket to put its nodes in.
  Ctx c;
  c.tgen()->model_kind = KEL_KIND_TREE;
  c.ctx->observation_count = 100;
  ASSERT_EQ(KelTreeAllocNodes(c.ctx), 0);
  ASSERT_EQ(add(c.ctx, 1), 0);
  ASSERT_EQ(KelTreeAllocCV(c.ctx, 1, 0), 0);
  EXPECT_EQ(c.tree()->second_capacity, 1);
  EXPECT_EQ(c.tree()->second_buckets, 1);
  ASSERT_EQ(kel179(c.tree(), 1), 0);
  for (int32_t id : {10, 11, 12}) ASSERT_EQ(add(c.ctx, id), 0);
  EXPECT_EQ(iterate(c.tree(), 1), (std::vector<int32_t>{12, 11, 10}));
  ASSERT_EQ(kel179(c.tree(), 0), 0);
  int32_t flag = 0;
  EXPECT_EQ(kel185(c.tree(), 11, -1, &flag), 0);
  vekhost::clear_conditions();
}

TEST(KelTree, SecondStoreKeepsPlantZeroStructuresOfEveryKind) {
  // An option tree keeps its overview in the special record until the second store gives slot -9
  // a table; its plant 0 must then find the same overview in record 0 of that table.
  for (int32_t kind : {KEL_KIND_OPTION_TREE, KEL_KIND_TREE}) {
    Ctx c;
    c.tgen()->model_kind = kind;
    c.ctx->observation_count = 100;
    KelTrov *before = nullptr;
    ASSERT_EQ(kel198(c.tree(), &before), 0);
    ASSERT_EQ(KelTreeAllocNodes(c.ctx), 0);
    ASSERT_EQ(add(c.ctx, 1), 0);
    ASSERT_EQ(KelTreeAllocCV(c.ctx, 2, 8), 0);
    KelTrov *after = nullptr;
    EXPECT_EQ(kel198(c.tree(), &after), 0) << kind;
    EXPECT_EQ(after, before) << kind;
    ASSERT_EQ(kel179(c.tree(), 1), 0);
    EXPECT_EQ(kel198(c.tree(), &after), 1) << kind;  // the cross-validation plants have none yet
    ASSERT_EQ(kel179(c.tree(), 0), 0);
    vekhost::clear_conditions();
  }
}

TEST(KelTree, SlotElevenFallsBackToSlotThree) {
  Ctx c;
  KelTree *t = c.tree();
  int a = 1, b = 2;
  ASSERT_EQ(kel189(t, KEL_SLOT_TARGET), 0);
  ASSERT_EQ(kel190(t, KEL_SLOT_TARGET, &a), 0);
  void *cap = nullptr;
  EXPECT_EQ(kel183(t, KEL_SLOT_REAL_TARGET, &cap), 0);
  EXPECT_EQ(cap, &a);
  EXPECT_EQ(kel196(t, KEL_SLOT_REAL_TARGET, &cap), 1);
  ASSERT_EQ(kel190(t, KEL_SLOT_REAL_TARGET, &b), 0);
  EXPECT_EQ(kel183(t, KEL_SLOT_REAL_TARGET, &cap), 0);
  EXPECT_EQ(cap, &b);
  // A special slot that holds a capsule cannot be added again.
  EXPECT_EQ(kel189(t, KEL_SLOT_TARGET), -316);
  kel190(t, KEL_SLOT_TARGET, nullptr);
  kel190(t, KEL_SLOT_REAL_TARGET, nullptr);
  vekhost::clear_conditions();
}

TEST(KelTree, LookupSearchesOnlyFollowingPlantsAndCapsItsNotes) {
  Ctx c;
  c.tgen()->model_kind = KEL_KIND_FOREST;
  c.tgen()->requested_plant_count = 3;
  c.ctx->observation_count = 1000;
  ASSERT_EQ(KelTreeAllocPlants(c.ctx, 3, KEL_KIND_FOREST), 0);
  ASSERT_EQ(KelTreeAllocNodes(c.ctx), 0);
  ASSERT_EQ(add(c.ctx, 5), 0);  // plant 0
  ASSERT_EQ(kel179(c.tree(), 1), 0);
  ASSERT_EQ(add(c.ctx, 5), 0);  // the same id in plant 1: insertion checks the current plant only
  EXPECT_EQ(add(c.ctx, 5), -316);
  ASSERT_EQ(add(c.ctx, 7), 0);
  kel179(c.tree(), 0);
  int32_t flag = -1;
  EXPECT_EQ(kel185(c.tree(), 7, -1, &flag), 0);  // found in plant 1 from plant 0
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(kel185(c.tree(), 7, 0, &flag), 1);   // plant 0 only
  vekhost::clear_captured();
  ASSERT_EQ(kel179(c.tree(), 1), 0);
  ASSERT_EQ(kel179(c.tree(), 2), 0);
  int64_t off = 0;
  // Plants below the current one are not searched.
  for (int i = 0; i < 120; ++i) EXPECT_EQ(kel_tree_get_offset(c.tree(), 7, -1, 1, &off, nullptr), 1);
  std::string log = vekhost::captured_log();
  size_t n = 0;
  for (size_t p = log.find("not in plant"); p != std::string::npos; p = log.find("not in plant", p + 1)) ++n;
  EXPECT_EQ(n, 99u);  // one was written for the earlier miss of plant 0
  EXPECT_EQ(c.tree()->plant_miss_notes, 100);
  vekhost::clear_conditions();
}

TEST(KelTree, DamagedChainIsReportedAndNotFollowed) {
  Ctx c;
  c.tgen()->model_kind = KEL_KIND_TREE;
  c.ctx->observation_count = 100;
  ASSERT_EQ(KelTreeAllocNodes(c.ctx), 0);
  for (int32_t id : {1, 5}) ASSERT_EQ(add(c.ctx, id), 0);
  KelTree *t = c.tree();
  // Record of 1 (index 0) is behind 5 (index 1) in bucket 1; point it far outside the area.
  auto *r0 = reinterpret_cast<KelTreeRecord *>(reinterpret_cast<char *>(t) + t->main_records_offset);
  ASSERT_EQ(r0->record_id, 1);
  r0->next_index = 1000000;
  t->main_heads[1] = 0;  // bucket 1 now starts at 1, whose successor is out of range
  vekhost::clear_captured();
  void *cap = nullptr;
  EXPECT_EQ(kel183(t, 9, &cap), 1);
  std::string log = vekhost::captured_log();
  EXPECT_NE(log.find("tree get offse: idx= 1000000, idx_limit_i=2 plant=0 id=9 key=1 first=-32000"), std::string::npos) << log;
  EXPECT_NE(log.find("     prev t->id = 1 t->plant=0 t->idx=1000000"), std::string::npos) << log;
  EXPECT_EQ(iterate(t, 0), (std::vector<int32_t>{1}));
  r0->next_index = KEL_TREE_CHAIN_END;
  t->main_heads[1] = 1;
  vekhost::clear_conditions();
}

TEST(KelTree, GrowthWithinTheBlockOnlyRaisesCapacity) {
  Ctx c;
  c.tgen()->model_kind = KEL_KIND_TREE;
  c.ctx->observation_count = 100;
  ASSERT_EQ(KelTreeAllocMoreNodes(c.ctx, 0, 40), 0);  // lays out the node area, then grows it
  KelTree *t = c.tree();
  EXPECT_EQ(t->main_capacity, 40);
  uint64_t len = t->header.byte_length;
  t->main_capacity = 20;
  ASSERT_EQ(kel750(c.ctx, 0, 30), 0);
  EXPECT_EQ(c.tree(), t);
  EXPECT_EQ(c.tree()->header.byte_length, len);
  EXPECT_EQ(c.tree()->main_capacity, 30);
}

TEST(KelTree, SecondStoreGrowthKeepsRecordsInUseAndPlantZeroStaysReachable) {
  Ctx c;
  c.tgen()->model_kind = KEL_KIND_TREE;
  c.ctx->observation_count = 100;
  ASSERT_EQ(KelTreeAllocNodes(c.ctx), 0);
  for (int32_t id = 1; id <= 4; ++id) ASSERT_EQ(add(c.ctx, id), 0);
  ASSERT_EQ(kel181(c.tree(), 2), 0);  // one free record in the main area
  ASSERT_EQ(KelTreeAllocCV(c.ctx, 1, 8), 0);
  ASSERT_EQ(kel179(c.tree(), 1), 0);
  for (int32_t id = 11; id <= 18; ++id) ASSERT_EQ(kel189(c.tree(), id), 0);
  EXPECT_EQ(kel189(c.tree(), 19), -374);
  for (const auto &cond : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(cond);
  for (int32_t id = 11; id <= 16; ++id) ASSERT_EQ(kel181(c.tree(), id), 0);
  // Live 2 of 8 used: growing by 1 must still hold all 8 records handed out.
  ASSERT_EQ(kel750(c.ctx, 0, 1), 0);
  EXPECT_GE(c.tree()->second_capacity, 9);
  int32_t flag = 0;
  EXPECT_EQ(kel185(c.tree(), 17, 1, &flag), 0);
  EXPECT_EQ(kel185(c.tree(), 18, 1, &flag), 0);
  // Plant 0 with the second store present: the free main record is reused and found again;
  // when none is free the insertion is refused instead of losing the id.
  ASSERT_EQ(kel179(c.tree(), 0), 0);
  EXPECT_EQ(kel189(c.tree(), 30), 0);
  EXPECT_EQ(kel185(c.tree(), 30, 0, &flag), 0);
  EXPECT_EQ(kel189(c.tree(), 31), -387);
  EXPECT_EQ(kel185(c.tree(), 31, 0, &flag), 1);
  vekhost::clear_conditions();
  // Dropping the second store gives plant 0 the whole store back.
  ASSERT_EQ(KelTreeDeleteCV(c.tree()), 0);
  EXPECT_EQ(c.tree()->plant_count, 1);
  int32_t ids = 0, live = 0, second = 0;
  kel184(c.tree(), &ids, &live, &second, nullptr);
  EXPECT_EQ(live, 4);
  EXPECT_EQ(second, INT32_MIN);
  EXPECT_EQ(ids, 5 + 1);  // 4 nodes and slots -4 and -9
  KelTrov *v = nullptr;
  EXPECT_EQ(kel198(c.tree(), &v), 0);
}

TEST(KelTree, NodeStatisticsOfAnEmptyOrAbsentIdAreReportedWithATraceback) {
  Ctx c;
  c.ctx->observation_count = 100;
  ASSERT_EQ(add(c.ctx, 5), 0);
  for (int32_t id : {5, 9}) {
    vekhost::clear_conditions();
    KelNgen *stats = reinterpret_cast<KelNgen *>(&c);
    EXPECT_EQ(kel197(c.tree(), id, &stats), 1) << id;
    EXPECT_EQ(stats, nullptr) << id;
    ASSERT_EQ(vekhost::pending_conditions().size(), 1u) << id;
    EXPECT_EQ(vekhost::pending_conditions()[0].code, 0x4412C00Cu) << id;
  }
  vekhost::clear_conditions();
}

TEST(KelTree, RemovalNeedsAClearedCapsule) {
  Ctx c;
  c.tgen()->model_kind = KEL_KIND_TREE;
  c.ctx->observation_count = 100;
  ASSERT_EQ(KelTreeAllocNodes(c.ctx), 0);
  ASSERT_EQ(add(c.ctx, 3), 0);
  ASSERT_EQ(kel190(c.tree(), 3, fake(0, 3)), 0);
  EXPECT_EQ(kel181(c.tree(), 3), -387);
  EXPECT_EQ(kel181(c.tree(), 4), -387);
  EXPECT_EQ(kel190(c.tree(), 4, fake(0, 4)), -323);
  int32_t a = 0, b = 0;
  EXPECT_EQ(kel195(c.tree(), &a, &b), 0);
  EXPECT_EQ(a, 1);
  ASSERT_EQ(kel190(c.tree(), 3, nullptr), 0);
  EXPECT_EQ(kel195(c.tree(), &a, &b), 0);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(kel183(c.tree(), 3, nullptr), 1);
  vekhost::clear_conditions();
}

// Random insertions, replacements, removals and lookups over several plants (and the second store)
// against a reference map, with a pool that moves the block at every resize.
class KelTreeStress : public ::testing::TestWithParam<bool> {};

TEST_P(KelTreeStress, AgreesWithReferenceMap) {
  const bool cv = GetParam();
  ASSERT_TRUE(vekhost::proc_pool()->moving_realloc);
  Ctx c;
  const int32_t plants = 4;
  c.ctx->observation_count = 40;
  if (cv) {
    c.tgen()->model_kind = KEL_KIND_TREE;
    ASSERT_EQ(KelTreeAllocNodes(c.ctx), 0);
    for (int32_t id = 1; id <= 6; ++id) ASSERT_EQ(add(c.ctx, id), 0);
    ASSERT_EQ(KelTreeAllocCV(c.ctx, plants - 1, 4), 0);
  } else {
    c.tgen()->model_kind = KEL_KIND_FOREST;
    c.tgen()->requested_plant_count = plants;
    ASSERT_EQ(KelTreeAllocPlants(c.ctx, plants, KEL_KIND_FOREST), 0);
    ASSERT_EQ(KelTreeAllocNodes(c.ctx), 0);
  }
  std::map<std::pair<int32_t, int32_t>, void *> ref;  // (plant, id) -> capsule (null: present, none)
  if (cv)
    for (int32_t id = 1; id <= 6; ++id) ref[{0, id}] = nullptr;
  std::mt19937 rng(12345);
  int moves = 0;
  for (int step = 0; step < 6000; ++step) {
    int32_t p = static_cast<int32_t>(rng() % plants);
    int32_t id = 1 + static_cast<int32_t>(rng() % 120);
    int op = static_cast<int>(rng() % 10);
    KelTree *before = c.tree();
    ASSERT_EQ(kel179(c.tree(), p), 0);
    auto key = std::make_pair(p, id);
    bool present = ref.count(key) != 0;
    if (op < 4) {  // insert
      int32_t main_free = c.tree()->main_used - c.tree()->main_live;
      int rc = add(c.ctx, id);
      if (present) {
        ASSERT_EQ(rc, -316) << step;
      } else if (cv && p == 0 && main_free == 0) {
        ASSERT_EQ(rc, -387) << step;
      } else {
        ASSERT_EQ(rc, 0) << step;
        ASSERT_EQ(kel190(c.tree(), id, fake(p, id)), 0);
        ref[key] = fake(p, id);
      }
    } else if (op < 6) {  // replace
      if (present) {
        ASSERT_EQ(kel190(c.tree(), id, fake(p, id, step & 63)), 0);
        ref[key] = fake(p, id, step & 63);
      }
    } else if (op < 8) {  // remove
      if (present) {
        ASSERT_EQ(kel190(c.tree(), id, nullptr), 0);
        ASSERT_EQ(kel181(c.tree(), id), 0) << step;
        ref.erase(key);
      }
    }
    // Lookup in the named plant, whatever the operation.
    void *cap = nullptr;
    int rc = KelTreeGetCapPtr(c.tree(), id, p, &cap);
    if (ref.count(key) && ref[key] != nullptr) {
      ASSERT_EQ(rc, 0) << step;
      ASSERT_EQ(cap, ref[key]) << step;
    } else {
      ASSERT_EQ(rc, 1) << step;
    }
    // Lookup from the current plant: the first plant from it on that holds the id.
    void *want = nullptr;
    for (int32_t q = p; q < plants; ++q) {
      auto it = ref.find({q, id});
      if (it != ref.end()) {
        want = it->second;
        break;
      }
    }
    rc = kel183(c.tree(), id, &cap);
    ASSERT_EQ(rc, want != nullptr ? 0 : 1) << step;
    ASSERT_EQ(cap, want) << step;
    ASSERT_EQ(c.tree()->current_plant, p);
    if (c.tree() != before) ++moves;
    if (step % 500 == 499) {
      for (int32_t q = 0; q < plants; ++q) {
        std::vector<int32_t> got = iterate(c.tree(), q);
        std::set<int32_t> want, seen(got.begin(), got.end());
        for (auto &kv : ref)
          if (kv.first.first == q) want.insert(kv.first.second);
        ASSERT_EQ(seen.size(), got.size());
        ASSERT_EQ(seen, want) << "plant " << q;
      }
      int32_t ids = 0, main_live = 0, second_live = 0;
      kel184(c.tree(), &ids, &main_live, &second_live, nullptr);
      EXPECT_EQ(main_live + (cv ? second_live : 0), static_cast<int32_t>(ref.size()));
    }
  }
  EXPECT_GT(moves, 0);
  // The all-plants iteration visits every id once.
  std::vector<int32_t> all = iterate(c.tree(), KEL_TREE_ALL_PLANTS);
  EXPECT_EQ(all.size(), ref.size());
  vekhost::clear_conditions();
}

INSTANTIATE_TEST_SUITE_P(PlantsAndSecondStore, KelTreeStress, ::testing::Values(false, true));
