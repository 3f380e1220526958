// Context members made on demand: made once with the owner's byte count and kept, left unset (and
// made again later) after a refused allocation or a failed set-up; the per-decision arrays; the
// special slots; everything given back by the release of the context.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/host.h"
#include "host/test_conditions.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keldo.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"

namespace {

// What the owners' stand-ins were asked: sizer calls, and the (block, bytes) each set-up got.
std::map<std::string, int> sized;
std::map<std::string, int64_t> set_up_bytes;
std::string failing;  // the set-up that fails, when not empty
int32_t boost_iterations = 0;

int64_t size_of(const std::string &who) { return who == "kel926" ? 72 : 24 + 8 * static_cast<int64_t>(who.size()); }
// Names as the statements give them: a 16-bit length and 32 characters.
const char kCatalogLib[34] = {3, 0, 'L', 'I', 'B'};
const char kCatalogName[34] = {3, 0, 'M', 'E', 'M'};
int sizer(const char *who, int64_t *bytes) {
  ++sized[who];
  *bytes = size_of(who);
  return 0;
}
int setup(const char *who, int64_t bytes) {
  set_up_bytes[who] = bytes;
  return failing == who ? -387 : 0;
}

struct RunContext {
  KelContext *ctx = nullptr;
  KelTgen *g = nullptr;
  RunContext() {
    sized.clear();
    set_up_bytes.clear();
    failing.clear();
    vekhost::clear_conditions();
    EXPECT_EQ(kel740(&ctx), 0);
    EXPECT_EQ(kel550(ctx->tgen, &g), 0);
    g->model_kind = KEL_KIND_TREE;
  }
  ~RunContext() {
    EXPECT_EQ(kel741(ctx), 0);
  }
};

struct Member {
  const char *name;  // the sizer
  int (*make)(KelContext *);
  void *(*get)(KelContext *);
};

const Member kMembers[] = {
    {"kel841", kel730, [](KelContext *c) -> void * { return c->node_stat_list; }},
    {"kel862", kel746, [](KelContext *c) -> void * { return c->score_context; }},
    {"kel926", [](KelContext *c) { return kel745(c, nullptr, 0); },
     [](KelContext *c) -> void * { return c->model_writer; }},
    {"kel926", [](KelContext *c) { return kel745(c, nullptr, 1); },
     [](KelContext *c) -> void * { return c->second_model_writer; }},
    {"kel820", kel738, [](KelContext *c) -> void * { return c->fit_stats; }},
};
const char *set_up_of(const std::string &sizer_name) {
  return sizer_name == "kel841" ? "kel847" : sizer_name == "kel862" ? "kel874" : sizer_name == "kel926" ? "kel941" : "kel828";
}

}  // namespace

// Stand-ins for the owners' sizers and set-ups, following their contracts.
int kel841(KelContext *, int64_t *bytes) { return sizer("kel841", bytes); }
int kel847(KelContext *, void *) { return setup("kel847", size_of("kel841")); }
int kel862(KelContext *, int64_t *bytes) { return sizer("kel862", bytes); }
int kel874(KelContext *, void *) { return setup("kel874", size_of("kel862")); }
int kel926(int64_t *bytes) { return sizer("kel926", bytes); }
int kel941(void *, int64_t bytes, VekDataSet *, int32_t) { return setup("kel941", bytes); }
int kel820(KelContext *, int64_t *bytes) { return sizer("kel820", bytes); }
int kel828(void *, int64_t bytes, KelContext *) { return setup("kel828", bytes); }
int kel838(KelFitStatAccumulator *) { return setup("kel838", 0); }
int KelFitClearGroup(KelFitStatAccumulator *) { return setup("KelFitClearGroup", 0); }
int kel381(int32_t iterations, int64_t *bytes) {
  boost_iterations = iterations;
  return sizer("kel381", bytes);
}
int kel382(void *, int64_t bytes, int32_t) { return setup("kel382", bytes); }
int kel790(KelVariableSet *, int64_t *bytes) { return sizer("kel790", bytes); }
int kel794(void *, KelVariableSet *, int64_t bytes, int32_t) { return setup("kel794", bytes); }

TEST(KelContextMembers, MadeOnceWithTheOwnersByteCountAndKept) {
  RunContext r;
  for (const auto &m : kMembers) {
    const int before = sized[m.name];
    ASSERT_EQ(m.make(r.ctx), 0) << m.name;
    void *block = m.get(r.ctx);
    ASSERT_NE(block, nullptr) << m.name;
    EXPECT_EQ(sized[m.name], before + 1) << m.name;
    EXPECT_EQ(set_up_bytes[set_up_of(m.name)], size_of(m.name)) << m.name;
    EXPECT_EQ(m.make(r.ctx), 0) << m.name;
    EXPECT_EQ(m.get(r.ctx), block) << m.name;
    EXPECT_EQ(sized[m.name], before + 1) << m.name;
  }
  // A second call of the accumulator finishes and clears its group instead.
  EXPECT_EQ(set_up_bytes.count("kel838"), 1u);
  EXPECT_EQ(set_up_bytes.count("KelFitClearGroup"), 1u);

  // The edit stack: 10 operations, stamped, kept on a second call.
  ASSERT_EQ(kel736(r.ctx), 0);
  KelEditOperationStack *s = kel_do_get_ptr(r.ctx->edit_stack);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->capacity, 10u);
  EXPECT_EQ(s->model_kind, KEL_KIND_TREE);
  EXPECT_EQ(s->record_count, 0);
  EXPECT_EQ(kel736(r.ctx), 0);
  EXPECT_EQ(static_cast<void *>(r.ctx->edit_stack), static_cast<void *>(s));
}

TEST(KelContextMembers, RefusalOrFailedSetUpLeavesTheMemberUnsetAndNothingHeld) {
  RunContext r;
  auto *pool = vekhost::proc_pool();
  for (const auto &m : kMembers) {
    const int64_t b0 = blocks();
    vekhost::clear_conditions();
    pool->refuse_request = pool->stats.requests + 1;
    pool->refuse_once = true;
    EXPECT_EQ(m.make(r.ctx), -374) << m.name;
    pool->refuse_request = -1;
    pool->refuse_once = false;
    EXPECT_TRUE(has_condition(374));
    EXPECT_EQ(m.get(r.ctx), nullptr) << m.name;

    failing = set_up_of(m.name);
    EXPECT_EQ(m.make(r.ctx), -387) << m.name;
    EXPECT_EQ(m.get(r.ctx), nullptr) << m.name;
    EXPECT_EQ(blocks(), b0) << m.name;
    failing.clear();
    // The next call makes it afresh.
    EXPECT_EQ(m.make(r.ctx), 0) << m.name;
    EXPECT_NE(m.get(r.ctx), nullptr) << m.name;
  }
  // The edit stack of a model other than a single tree needs the model variable map.
  r.g->model_kind = KEL_KIND_FOREST;
  const int64_t b0 = blocks();
  EXPECT_EQ(kel736(r.ctx), -316);
  EXPECT_EQ(r.ctx->edit_stack, nullptr);
  EXPECT_EQ(blocks(), b0);
}

TEST(KelContextMembers, PerDecisionArrays) {
  RunContext r;
  ASSERT_EQ(kel733(r.ctx, 3), 0);
  ASSERT_EQ(r.g->constant_cost_count, 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(wzmis(r.g->constant_costs[k]));
    EXPECT_EQ(static_cast<int32_t *>(r.g->cost_buffer)[k], 0);
  }
  double *costs = r.g->constant_costs;
  EXPECT_EQ(kel733(r.ctx, 2), 0);
  EXPECT_EQ(kel733(r.ctx, 3), 0);
  EXPECT_EQ(r.g->constant_costs, costs);
  EXPECT_EQ(kel733(r.ctx, 4), -318);
  EXPECT_EQ(r.g->constant_cost_count, 3);

  ASSERT_EQ(kel734(r.ctx, 2), 0);
  EXPECT_EQ(r.g->level_value_count, 2);
  EXPECT_TRUE(wzmis(r.g->level_values[1]));
  EXPECT_EQ(kel734(r.ctx, 1), 0);
  EXPECT_EQ(kel734(r.ctx, 5), -318);

  // A refusal at either allocation leaves the arrays unmade.
  RunContext q;
  auto *pool = vekhost::proc_pool();
  for (int k = 1; k <= 2; ++k) {
    const int64_t b0 = blocks();
    pool->refuse_request = pool->stats.requests + k;
    pool->refuse_once = true;
    EXPECT_EQ(kel733(q.ctx, 4), -374) << k;
    pool->refuse_request = -1;
    pool->refuse_once = false;
    EXPECT_EQ(q.g->constant_cost_count, 0) << k;
    EXPECT_EQ(q.g->constant_costs, nullptr) << k;
    EXPECT_EQ(q.g->cost_buffer, nullptr) << k;
    EXPECT_EQ(blocks(), b0) << k;
  }
}

TEST(KelContextMembers, SpecialSlotsCatalogAndTrainingData) {
  RunContext r;
  // Boosting iterations: requested plants, per boosting iteration for loss code 1.
  r.g->requested_plant_count = 30;
  r.g->trees_per_iteration = 3;
  r.g->boost_loss = 1;
  ASSERT_EQ(kel739(r.ctx, -1), 0);
  EXPECT_EQ(boost_iterations, 10);
  EXPECT_EQ(set_up_bytes["kel382"], size_of("kel381"));
  void *slot = nullptr;
  ASSERT_EQ(kel183(r.ctx->tree, -5, &slot), 0);
  EXPECT_NE(slot, nullptr);
  EXPECT_TRUE(r.ctx->model_flags & 0x20000);

  // Variable importance of a model kind 10: made once, kept in slot -2.
  r.g->model_kind = KEL_KIND_PLR;
  ASSERT_EQ(kel762(r.ctx), -390);  // no variable set: its count query refuses
  int32_t held = -1;
  kel185(r.ctx->tree, -2, -1, &held);
  EXPECT_EQ(held, 0);  // nothing stored

  // The catalog handle: made and marked as loaded; a mode that asks for no entry reads none.
  ASSERT_EQ(kel735(r.ctx, 0x8000, kCatalogLib, kCatalogName), 0);
  EXPECT_NE(r.ctx->catalog_handle, nullptr);
  EXPECT_EQ(reinterpret_cast<KelCapsuleHeader *>(r.ctx->catalog_handle)->byte_length, 168u);
  EXPECT_EQ(r.ctx->run_flags & (0x8000u | KEL_RUN_CATALOG_LOADED), 0x8000u | KEL_RUN_CATALOG_LOADED);

  // Training data without the level-table bits: only the store is reset.
  EXPECT_EQ(kel749(r.ctx), 0);
  // A block that is not a store: the store's reset refuses it and the refusal is passed up.
  alignas(8) unsigned char store[256] = {};
  r.ctx->training_data = reinterpret_cast<KelTrainingDataSet *>(store);
  r.ctx->run_flags &= ~static_cast<uint32_t>(KEL_RUN_VAR_KINDS | KEL_RUN_TARGET_TABLE_MADE);
  EXPECT_EQ(kel749(r.ctx), -390);
  r.ctx->training_data = nullptr;
}

TEST(KelContextMembers, ReleaseOfTheContextGivesEveryMemberBack) {
  const int64_t b0 = blocks();
  {
    RunContext r;
    for (const auto &m : kMembers) ASSERT_EQ(m.make(r.ctx), 0) << m.name;
    ASSERT_EQ(kel733(r.ctx, 3), 0);
    ASSERT_EQ(kel734(r.ctx, 3), 0);
    ASSERT_EQ(kel735(r.ctx, 0, kCatalogLib, kCatalogName), 0);
    ASSERT_EQ(kel736(r.ctx), 0);
    // The second writer is not the release's to free.
    dsup_free(r.ctx->second_model_writer);
    r.ctx->second_model_writer = nullptr;
  }
  EXPECT_EQ(blocks(), b0);
}
