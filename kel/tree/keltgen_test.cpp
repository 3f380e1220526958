// Parameter block: initial values, checked access; planting, the current plant and the plant stack.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/host.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

bool last_condition_is(uint32_t n) {
  const auto &c = vekhost::pending_conditions();
  return !c.empty() && c.front().code == VEK_COND_BASE + n;
}

struct Ctx {
  KelContext *ctx = nullptr;
  Ctx() {
    vekhost::clear_conditions();
    EXPECT_EQ(kel740(&ctx), 0);
  }
  ~Ctx() { EXPECT_EQ(kel741(ctx), 0); }
  KelTgen *g() const { return ctx->tgen; }
  KelTrov *overview(int32_t plant) const {
    void *cap = nullptr;
    if (KelTreeGetCapPtr(ctx->tree, KEL_SLOT_OVERVIEW, plant, &cap) != 0) return nullptr;
    return static_cast<KelTrov *>(cap);
  }
};

}  // namespace

TEST(KelTgen, FreshBlock) {
  int64_t bytes = 0;
  ASSERT_EQ(kel560(&bytes), 0);
  EXPECT_EQ(bytes % 8, 0);
  EXPECT_GE(bytes, static_cast<int64_t>(sizeof(KelTgen)));
  std::vector<unsigned char> mem(static_cast<size_t>(bytes) + 8, 0xAB);
  auto *g = reinterpret_cast<KelTgen *>(mem.data());
  ASSERT_EQ(kel546(g, bytes), 0);
  EXPECT_EQ(g->header.type_tag, KEL_TGEN_TAG);
  EXPECT_EQ(g->header.byte_length, static_cast<uint64_t>(bytes));
  EXPECT_EQ(g->model_kind, 11);
  EXPECT_EQ(g->criterion, 15);
  EXPECT_EQ(g->flag_word1, 10u);
  EXPECT_EQ(g->current_plant, -1);
  EXPECT_EQ(g->plant_count, -1);
  EXPECT_EQ(g->plant_stack_depth, 0);
  EXPECT_EQ(g->stochastic_fraction, -1.0);
  EXPECT_EQ(g->huber_quantile, -3.0);
  EXPECT_EQ(g->variable_reuse_limit, -2147483648.0);
  EXPECT_EQ(g->memory_size, -9007199254740992LL);
  EXPECT_EQ(g->node_room_step, 200);
  EXPECT_EQ(g->node_model_kind, 6);
  for (double d : {g->rule_induction_58, g->rule_induction_59, g->rule_induction_57, g->gatm_parameter,
                   g->shrinkage, g->option_tree_32, g->option_tree_34, g->lambda, g->epsilon,
                   g->woe_adjustment, g->worth_limit, g->worth, g->alpha, g->minimum_worth,
                   g->split_choice_value, g->worth_step, g->worth_step_threshold, g->price_51, g->price_73,
                   g->leaf_fraction, g->grouping_89, g->grouping_90, g->lift_depth, g->bandwidth,
                   g->training_observations, g->data_totals[0], g->data_totals[7]})
    EXPECT_TRUE(wzmis(d));
  EXPECT_EQ(mem[static_cast<size_t>(bytes)], 0xAB);  // nothing written past the length

  // One byte short: refused, memory untouched.
  std::vector<unsigned char> shorter(static_cast<size_t>(bytes), 0x5A);
  vekhost::clear_conditions();
  EXPECT_EQ(kel546(reinterpret_cast<KelTgen *>(shorter.data()), bytes - 1), -323);
  for (unsigned char ch : shorter) ASSERT_EQ(ch, 0x5A);

  KelTgen *out = nullptr;
  vekhost::clear_conditions();
  EXPECT_EQ(kel550(nullptr, &out), -387);
  EXPECT_TRUE(last_condition_is(387));
  vekhost::clear_conditions();
  g->header.type_tag = 1;
  EXPECT_EQ(kel550(g, &out), -323);
  EXPECT_TRUE(last_condition_is(323));
  EXPECT_EQ(out, nullptr);
  vekhost::clear_conditions();
}

TEST(KelTgen, PlantStack) {
  Ctx c;
  c.g()->model_kind = KEL_KIND_FOREST;
  ASSERT_EQ(KelTreeAllocPlants(c.ctx, 6, KEL_KIND_FOREST), 0);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(kel55b(c.ctx, 0), 0);
  for (int p = 0; p < 5; ++p) {
    ASSERT_EQ(kel559(c.ctx, p), 0);
    ASSERT_EQ(kel55c(c.ctx), 0);
  }
  ASSERT_EQ(kel559(c.ctx, 5), 0);
  EXPECT_EQ(kel55c(c.ctx), -387);
  EXPECT_EQ(c.g()->plant_stack_depth, 5);
  for (int p = 4; p >= 0; --p) {
    ASSERT_EQ(kel55d(c.ctx), 0);
    EXPECT_EQ(c.g()->current_plant, p);
    EXPECT_EQ(c.ctx->tree->current_plant, p);
  }
  // An empty stack gives nothing back and stays empty.
  vekhost::clear_conditions();
  EXPECT_EQ(kel55d(c.ctx), -323);
  EXPECT_EQ(c.g()->plant_stack_depth, 0);
  EXPECT_EQ(c.g()->current_plant, 0);
  // Selecting the current plant is a no-op even when the store was moved behind its back.
  ASSERT_EQ(kel179(c.ctx->tree, 3), 0);
  EXPECT_EQ(kel559(c.ctx, 0), 0);
  EXPECT_EQ(c.ctx->tree->current_plant, 3);
  EXPECT_EQ(kel559(c.ctx, 6), -323);
  EXPECT_EQ(kel559(c.ctx, -1), -323);
  vekhost::clear_conditions();
}

TEST(KelTgen, PlantingNumbersPlantsAndRoots) {
  {
    Ctx c;
    ASSERT_EQ(kel55b(c.ctx, 7), 0);
    EXPECT_EQ(c.g()->current_plant, 0);
    EXPECT_EQ(c.g()->plant_count, 1);
    EXPECT_EQ(c.g()->largest_id, 7);
    KelTrov *v = c.overview(0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->root_id, 7);
    EXPECT_EQ(v->overview_plant, 0);
    vekhost::clear_conditions();
    EXPECT_EQ(kel556(c.ctx, 3), -388);
    EXPECT_EQ(kel556(c.ctx, 0), -387);
    // A plant already exists: nothing to register.
    EXPECT_EQ(kel555(c.ctx), 0);
    EXPECT_EQ(c.g()->plant_count, 1);
    vekhost::clear_conditions();
  }
  {
    Ctx c;
    c.g()->model_kind = KEL_KIND_FOREST;
    ASSERT_EQ(KelTreeAllocPlants(c.ctx, 3, KEL_KIND_FOREST), 0);
    int32_t p = -1;
    ASSERT_EQ(kel_tgen_plant_sub(c.ctx, 0, 0, &p), 0);
    EXPECT_EQ(p, 0);
    EXPECT_EQ(c.overview(0)->root_id, 1);
    c.g()->largest_id = 40;  // the nodes of plant 0 took ids up to 40
    // Plant 0 has a target descriptor; the new plant gets its own copy (interval target: no reset).
    c.ctx->model_flags |= 0x1000;
    auto *desc = static_cast<KelCapsuleHeader *>(dsup_alloc(64));
    std::memset(desc, 0x11, 64);
    kel901(desc, 777);
    desc->byte_length = 64;
    ASSERT_EQ(kel189(c.ctx->tree, KEL_SLOT_TARGET), 0);
    ASSERT_EQ(kel190(c.ctx->tree, KEL_SLOT_TARGET, desc), 0);
    ASSERT_EQ(kel_tgen_plant_sub(c.ctx, 0, 0, &p), 0);
    EXPECT_EQ(p, 1);
    EXPECT_EQ(c.g()->plant_count, 2);
    EXPECT_EQ(c.overview(1)->root_id, 41);
    EXPECT_EQ(c.g()->largest_id, 41);
    EXPECT_EQ(c.ctx->tree->current_plant, 1);
    void *copy = nullptr;
    ASSERT_EQ(KelTreeGetCapPtr(c.ctx->tree, KEL_SLOT_TARGET, 1, &copy), 0);
    ASSERT_NE(copy, desc);
    EXPECT_EQ(std::memcmp(copy, desc, 64), 0);
    // A third plant, then one more than the store was laid out for.
    ASSERT_EQ(kel55b(c.ctx, 0), 0);
    vekhost::clear_conditions();
    EXPECT_EQ(kel55b(c.ctx, 0), -387);
    vekhost::clear_conditions();
    for (int32_t q = 0; q < 3; ++q) {
      void *cap = nullptr;
      if (KelTreeGetCapPtr(c.ctx->tree, KEL_SLOT_TARGET, q, &cap) == 0) {
        dsup_free(cap);
        kel179(c.ctx->tree, q);
        kel190(c.ctx->tree, KEL_SLOT_TARGET, nullptr);
      }
    }
    kel179(c.ctx->tree, 0);
  }
  {
    // A current plant whose overview has no root yet is planted again as plant 0.
    Ctx c;
    c.g()->current_plant = 0;
    c.g()->plant_count = 3;
    int32_t p = -1;
    ASSERT_EQ(kel_tgen_plant_sub(c.ctx, 0, 0, &p), 0);
    EXPECT_EQ(p, 0);
    EXPECT_EQ(c.g()->plant_count, 1);
  }
  {
    // Planting with a root node asks the node library, which is not in this build.
    Ctx c;
    int32_t p = -1;
    vekhost::clear_conditions();
    EXPECT_EQ(kel55a(c.ctx, &p), -387);
    EXPECT_EQ(p, 0);
    EXPECT_EQ(c.overview(0)->root_id, 1);
    vekhost::clear_conditions();
  }
}
