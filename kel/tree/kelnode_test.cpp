// Node capsules: the sub-capsule lists, option runs of branches and surrogate ranges; node general
// statistics: sizing, initial values, copy and statistics layouts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/host.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"

namespace {

// Drives node capsules and node statistics through their calls and judges them by return codes,
// pool counts and the condition queue. Marked pool blocks are attached to a node, whose lists are
// then counted, copied, exchanged, hidden and deleted. The Node fixture compares pool block counts
// before and after, so a block that neither the node owns nor the test frees makes it fail. The
// statistics half builds a context, changes its fields and checks sizes, initial values and
// layouts. Steps within a test build on each other, so their order matters.
bool last_condition_is(uint32_t n) {
  const auto &c = vekhost::pending_conditions();
  return !c.empty() && c.front().code == VEK_COND_BASE + n;
}

// A pool block that a node may own: a capsule header and a marker word.
void *block(uint32_t marker) {
  // The header takes 16 bytes, so byte_length 24 covers it and an 8-byte payload that starts with
  // the marker. The length must be set because kel171 refuses to copy a block whose byte_length is
  // 0.
  auto *h = static_cast<KelCapsuleHeader *>(dsup_alloc(32));
  std::memset(h, 0, 32);
  h->type_tag = 1;
  h->byte_length = 24;
  reinterpret_cast<uint32_t *>(h + 1)[0] = marker;
  return h;
}
uint32_t marker(void *b) { return b == nullptr ? 0 : reinterpret_cast<uint32_t *>(static_cast<KelCapsuleHeader *>(b) + 1)[0]; }

struct Node {
  KelNode *n = nullptr;
  int64_t blocks0 = 0;
  Node() {
    vekhost::clear_conditions();
    // Taken before the node is allocated, so the destructor's comparison covers the record as well
    // as its blocks.
    blocks0 = vekhost::proc_pool()->stats.blocks;
    int64_t bytes = 0;
    kel150(&bytes);
    n = static_cast<KelNode *>(dsup_alloc(bytes));
    EXPECT_EQ(kel166(n, bytes, 1), 0);
  }
  ~Node() {
    // kel151 releases the entries and attached blocks but not the node record. The record goes
    // last, since the lists start inside it.
    EXPECT_EQ(kel151(n), 0);
    dsup_free(n);
    EXPECT_EQ(vekhost::proc_pool()->stats.blocks, blocks0);  // every entry and block freed
    vekhost::clear_conditions();
  }
  // Attaches rules (marker 100 + i) with the given widths as the kind-3 list.
  void rules(const std::vector<int32_t> &widths) {
    // kel170 hands each new block to the node, so the test must not free it. Markers restart at
    // 100 on every call.
    for (size_t i = 0; i < widths.size(); ++i)
      EXPECT_EQ(kel170(n, KEL_SUB_RULES, block(100 + static_cast<uint32_t>(i)), widths[i], nullptr), 0);
  }
  // Packs marker and ordinal into one number, so one comparison checks both order and numbering:
  // marker 101 at ordinal 0 gives 10100.
  std::vector<uint32_t> markers(int32_t kind) {
    std::vector<uint32_t> m;
    int32_t count = n->entry_counts[kind];
    // The head entry exists even when the list is empty, so count decides whether the walk starts;
    // the null next_entry ends it.
    for (KelNodeListEntry *e = &n->list_heads[kind]; count > 0 && e != nullptr; e = e->next_entry)
      m.push_back(marker(e->attached_block) * 100 + static_cast<uint32_t>(e->ordinal));
    return m;
  }
};

}  // namespace

TEST(KelNode, SurrogateOrdinalZeroIsThePrimaryRuleAndSurrogatesCountFromOne) {
  Node t;
  t.rules({2});
  int32_t count = -1, ord = -1;
  EXPECT_EQ(kel154(t.n, KEL_SUB_SURROGATES, &count), 0);
  EXPECT_EQ(count, 1);  // the primary rule counts as surrogate 0
  void *b = nullptr;
  EXPECT_EQ(kel155(t.n, KEL_SUB_SURROGATES, 0, &b), 0);
  EXPECT_EQ(marker(b), 100u);
  for (uint32_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(kel170(t.n, KEL_SUB_SURROGATES, block(200 + i), 2, &ord), 0);
    EXPECT_EQ(ord, static_cast<int32_t>(i));
  }
  EXPECT_EQ(kel154(t.n, KEL_SUB_SURROGATES, &count), 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(kel154(t.n, KEL_SUB_ALL, &count), 0);
  EXPECT_EQ(count, 4);  // one rule and three surrogates
  EXPECT_EQ(kel155(t.n, KEL_SUB_SURROGATES, 2, &b), 0);
  EXPECT_EQ(marker(b), 202u);
  // Ranges: rule 0 stands for surrogates 2..3; the whole list is reported for a lone primary rule.
  EXPECT_EQ(kel169(t.n, 0, 2, 2), 0);
  // Surrogate 1, in the head, lies outside 2..3 and stays unset. Surrogate 2, the next entry,
  // holds 0, the ordinal of the rule whose range includes it.
  EXPECT_EQ(t.n->list_heads[KEL_SUB_SURROGATES].surrogate_first, KEL_NODE_UNSET16);
  EXPECT_EQ(t.n->list_heads[KEL_SUB_SURROGATES].next_entry->surrogate_first, 0);
  int32_t first = 0, n = 0;
  EXPECT_EQ(kel162(t.n, 0, &first, &n), 0);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(n, 3);
  // With an option count of 2 the primary rule no longer counts as alone, so kel162 reports the
  // stored range 2..3 instead of 1..3.
  EXPECT_EQ(kel168(t.n, 2), 0);
  EXPECT_EQ(kel162(t.n, 0, &first, &n), 0);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(n, 2);
  // Deleting the surrogates unsets every rule's range; removing ordinal 0 of kind 6 removes the
  // primary rule.
  EXPECT_EQ(kel153(t.n, KEL_SUB_SURROGATES), 0);
  EXPECT_EQ(kel162(t.n, 0, &first, &n), 1);
  EXPECT_EQ(first, KEL_NODE_UNSET16);
  EXPECT_EQ(t.n->list_heads[KEL_SUB_SURROGATES].ordinal, -1);
  EXPECT_EQ(kel152(t.n, KEL_SUB_SURROGATES, 0), 0);
  EXPECT_EQ(t.n->entry_counts[KEL_SUB_RULES], 0);
}

TEST(KelNode, RemovingEntriesKeepsTheChainAndRenumbersRules) {
  Node t;
  t.rules({2, 2, 2});
  EXPECT_EQ(kel152(t.n, KEL_SUB_RULES, 0), 0);  // the head: the second entry moves up
  EXPECT_EQ(t.markers(KEL_SUB_RULES), (std::vector<uint32_t>{10100, 10201}));
  EXPECT_EQ(kel152(t.n, KEL_SUB_RULES, 5), 1);
  EXPECT_EQ(kel152(t.n, KEL_SUB_RULES, 1), 0);  // behind the head
  EXPECT_EQ(t.markers(KEL_SUB_RULES), (std::vector<uint32_t>{10100}));
  // Other kinds hold one entry: the ordinal is not consulted.
  EXPECT_EQ(kel170(t.n, KEL_SUB_MODEL, block(7), 0, nullptr), 0);
  EXPECT_EQ(kel152(t.n, KEL_SUB_MODEL, 9), 0);
  EXPECT_EQ(t.n->entry_counts[KEL_SUB_MODEL], 0);
  // Exchanging hands the old block back to the caller.
  void *old = nullptr;
  EXPECT_EQ(kel170(t.n, KEL_SUB_MODEL, block(8), 0, nullptr), 0);
  // Block 9 passes to the node and block 8 back to the test, which must free it or the fixture's
  // block count is off by one.
  EXPECT_EQ(kel167(t.n, KEL_SUB_MODEL, block(9), 0, &old), 0);
  EXPECT_EQ(marker(old), 8u);
  dsup_free(old);
  EXPECT_EQ(kel167(t.n, KEL_SUB_TASKS, nullptr, 0, &old), 1);  // an empty list has nothing to give
}

TEST(KelNode, CopiesAreOwnedAndAFailedCopyLeavesTheListAsItWas) {
  Node t;
  void *source = block(42);
  int32_t ord = -1;
  EXPECT_EQ(kel171(t.n, KEL_SUB_TARGET_STATS, source, &ord), 0);
  void *copy = nullptr;
  EXPECT_EQ(kel155(t.n, KEL_SUB_TARGET_STATS, 0, &copy), 0);
  EXPECT_NE(copy, source);
  EXPECT_EQ(marker(copy), 42u);
  static_cast<KelCapsuleHeader *>(source)->byte_length = 0;
  EXPECT_EQ(kel171(t.n, KEL_SUB_TARGET_STATS, source, &ord), -388);
  EXPECT_TRUE(last_condition_is(388));
  EXPECT_EQ(t.n->entry_counts[KEL_SUB_TARGET_STATS], 1);
  static_cast<KelCapsuleHeader *>(source)->byte_length = 24;
  // Refuses the very next pool request, so whichever allocation kel171 makes first fails. The
  // refusal is lifted again before the list is checked.
  vekhost::proc_pool()->refuse_request = vekhost::proc_pool()->stats.requests + 1;
  EXPECT_EQ(kel171(t.n, KEL_SUB_TARGET_STATS, source, &ord), -374);
  vekhost::proc_pool()->refuse_request = -1;
  EXPECT_EQ(t.n->entry_counts[KEL_SUB_TARGET_STATS], 1);
  dsup_free(source);
  EXPECT_EQ(kel171(t.n, 10, source, &ord), -388);
  EXPECT_EQ(kel152(nullptr, 0, 0), -390);
}

TEST(KelNode, BranchRunsOfOptionRules) {
  Node t;
  t.rules({3, 2});
  EXPECT_EQ(kel168(t.n, 2), 0);
  int32_t option = -1, within = -1, width = -1, branches = -1, shown = -1;
  struct Case {
    int32_t position, option, within, width;
  };
  // Positions count from 1 across both runs: widths 3 and 2 give option 0 positions 1..3 and
  // option 1 positions 4..5. Position 4 is therefore branch 4 - 3 = 1 within option 1.
  for (Case c : {Case{1, 0, 1, 3}, Case{3, 0, 3, 3}, Case{4, 1, 1, 2}, Case{5, 1, 2, 2}}) {
    EXPECT_EQ(kel177(t.n, c.position, &option, &within, &width), 0) << c.position;
    EXPECT_EQ(option, c.option);
    EXPECT_EQ(within, c.within);
    EXPECT_EQ(width, c.width);
  }
  EXPECT_EQ(kel177(t.n, 6, &option, nullptr, nullptr), -387);
  // Here within receives the first position of the run, 1 + 3 = 4, not a place inside it.
  EXPECT_EQ(kel174(t.n, 1, &within, &width), 0);
  EXPECT_EQ(within, 4);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(kel174(t.n, 2, &within, &width), -387);
  // Hiding acts on a whole run: position 2 takes 1..3 with it, and the shown count drops from 5 to
  // 2. The second call meets the same run and must not subtract its width again.
  EXPECT_EQ(kel286(t.n, 2), 0);  // hides option 0
  EXPECT_EQ(kel286(t.n, 3), 0);  // already hidden: nothing changes
  EXPECT_EQ(kel161(t.n, &branches, &shown), 0);
  EXPECT_EQ(branches, 5);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(t.n->shown_option_count, 1);
  EXPECT_EQ(kel284(t.n, 1), 1);
  EXPECT_EQ(kel284(t.n, 4), 0);
  int32_t b = 0, k = 0;
  // Finds the first shown branch after the given position, so a start at 0 skips the hidden 1..3.
  EXPECT_EQ(kel288(t.n, 0, &b, &k), 0);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(k, 1);
  // Nothing shown follows position 5: the result is 1, the branch is one past the total and the
  // option is -1. Running off the end is no error here, unlike position 6 in kel177.
  EXPECT_EQ(kel288(t.n, 5, &b, &k), 1);
  EXPECT_EQ(b, 6);
  EXPECT_EQ(k, -1);
  EXPECT_EQ(kel287(t.n, 1), 0);
  EXPECT_EQ(kel161(t.n, &branches, &shown), 0);
  EXPECT_EQ(shown, 5);
  EXPECT_EQ(kel285(t.n), 0);
  EXPECT_EQ(kel161(t.n, &branches, &shown), 0);
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(kel289(t.n), 0);
  EXPECT_EQ(kel161(t.n, &branches, &shown), 0);
  EXPECT_EQ(shown, 5);
  EXPECT_EQ(t.n->shown_option_count, 2);
  // The option count unchanged keeps the cached sums; a third splitting entry makes them stale.
  EXPECT_EQ(kel168(t.n, 2), 0);
  EXPECT_EQ(t.n->branch_count, 5);
  t.rules({4});
  EXPECT_EQ(t.n->branch_count, 5);  // a competing rule, not a splitting one
  EXPECT_EQ(kel168(t.n, 3), 0);
  // -1 marks the cached sum as stale until kel161 adds the widths again, 3 + 2 + 4 = 9. Code that
  // reads branch_count directly has to allow for it.
  EXPECT_EQ(t.n->branch_count, -1);
  EXPECT_EQ(kel161(t.n, &branches, nullptr), 0);
  EXPECT_EQ(branches, 9);
}

TEST(KelNode, BranchTotalsAboveTheLimitFail) {
  Node t;
  // 32767 + 1 = 32768 is one more than the int16_t branch_count can hold.
  t.rules({32767, 1});
  EXPECT_EQ(kel168(t.n, 2), 0);
  vekhost::clear_conditions();
  int32_t branches = 0;
  EXPECT_EQ(kel161(t.n, &branches, nullptr), -387);
  EXPECT_TRUE(last_condition_is(387));
  // Position 1 lies inside the first run, yet the lookup fails as well, because the node's total
  // is over the limit.
  EXPECT_EQ(kel177(t.n, 1, nullptr, nullptr, nullptr), -387);
}

// ----- general statistics ----------------------------------------------------------------------------

namespace {

struct Ctx {
  KelContext *ctx = nullptr;
  Ctx() { EXPECT_EQ(kel740(&ctx), 0); }
  ~Ctx() { EXPECT_EQ(kel741(ctx), 0); }
};

}  // namespace

TEST(KelNgen, ArrayLengthFollowsTargetPriorsAndModelKind) {
  struct Case {
    bool interval;
    uint32_t flags3;
    int32_t kind;
    int32_t n;
  };
  // Kind 4 has 4 slots with the interval bit and 5 without; kind 3 raises the 5 to 7, and kind 0
  // raises the 4 to 7. Without the interval bit, equal or explicit priors give 11; the interval
  // row with explicit priors stays at 4.
  const Case cases[] = {
      {true, 0, 4, 4},  {false, 0, 4, 5},    {false, 0, 3, 7},    {true, KEL_F3_PRIORS_EXPLICIT, 4, 4},
      {true, 0, 0, 7},  {false, KEL_F3_PRIORS_EQUAL, 0, 11}, {false, KEL_F3_PRIORS_EXPLICIT, 4, 11},
  };
  Ctx c;
  for (const Case &k : cases) {
    c.ctx->model_flags = k.interval ? 0x1000 : 0;
    c.ctx->tgen->flag_word3 = k.flags3;
    c.ctx->tgen->model_kind = k.kind;
    int32_t n = 0;
    int64_t bytes = 0;
    EXPECT_EQ(kel_ngen_stat_dimension(c.ctx, &n), 0);
    EXPECT_EQ(n, k.n);
    EXPECT_EQ(kel311(c.ctx, &bytes), 0);
    // Two arrays of n doubles follow the record, training then validation, hence 16 bytes per
    // slot: n = 5 adds 80.
    EXPECT_EQ(bytes, static_cast<int64_t>(kel731(sizeof(KelNgen))) + 16 * k.n);
  }
}

TEST(KelNgen, InitialValuesAndCopyIntoAnotherCapsule) {
  Ctx c;
  c.ctx->tgen->model_kind = 4;
  int64_t bytes = 0;
  ASSERT_EQ(kel311(c.ctx, &bytes), 0);
  std::vector<uint64_t> a(static_cast<size_t>(bytes / 8)), b(static_cast<size_t>(bytes / 8));
  auto *g = reinterpret_cast<KelNgen *>(a.data());
  auto *h = reinterpret_cast<KelNgen *>(b.data());
  ASSERT_EQ(kel316(g, c.ctx, bytes), 0);
  ASSERT_EQ(kel316(h, c.ctx, bytes), 0);
  // NaN compares unequal even to itself, so the missing value is recognised by its bits: the top
  // 16 are all ones.
  auto missing = [](double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return (u >> 48) == 0xFFFF;
  };
  for (double d : {g->split_worth, g->train_count, g->valid_extra, g->gamma, g->node_share, g->width})
    EXPECT_TRUE(missing(d));
  EXPECT_EQ(g->train_rows, 0.0);
  EXPECT_EQ(g->boost_work, 0.0);
  EXPECT_EQ(g->walk_cursor, KEL_WALK_IDLE);
  EXPECT_EQ(g->sequence_number, INT32_MIN);
  EXPECT_EQ(g->train_decision, -1000);
  EXPECT_EQ(g->stat_slot_count, 5);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(missing(g->train_stats[i])) << i;
  EXPECT_EQ(g->valid_stats, g->train_stats + 5);
  g->train_stats[1] = 7.5;
  g->valid_stats[4] = -2.0;
  g->node_id = 12;
  ASSERT_EQ(kel312(g, h), 0);
  EXPECT_EQ(h->node_id, 12);
  // The pointers must lead into h's own buffer; copying g's pointers unchanged would leave both
  // capsules sharing one set of arrays.
  EXPECT_EQ(reinterpret_cast<char *>(h->train_stats), reinterpret_cast<char *>(h) + kel731(sizeof(KelNgen)));
  EXPECT_EQ(h->train_stats[1], 7.5);
  EXPECT_EQ(h->valid_stats[4], -2.0);
  g->train_stats[1] = 0;
  EXPECT_EQ(h->train_stats[1], 7.5);  // the copy's arrays are its own
  vekhost::clear_conditions();
  KelNgen *out = nullptr;
  h->header.type_tag = 1;
  EXPECT_EQ(kel313(h, &out), -323);
  EXPECT_TRUE(last_condition_is(323));
  EXPECT_EQ(kel312(g, h), -323);
  vekhost::clear_conditions();
}

TEST(KelNgen, StatisticsLayouts) {
  struct Case {
    uint32_t f1, f5;
    int32_t kind, measure, criterion, layout;
  };
  // Some rows differ in a single input: bit 0x2000000 changes the layout from 0 to 7 for measure 9
  // and from 3 to 9 for measure 6. A negative last entry is the expected result code, not a
  // layout.
  const Case cases[] = {
      {0, 0x8, 3, 1, 15, 5},          {0, 0x8, 4, 1, 15, 1},           {0x100, 0, 4, 2, 15, 2},
      {0, 0, 4, 3, 15, -394},         {0, 0, 4, 1, 7, 1},              {0x2000000, 0, 4, 9, 15, 7},
      {0, 0, 4, 9, 15, 0},            {0x2000000, 0, 4, 6, 15, 9},     {0, 0, 4, 6, 15, 3},
      {0x2000000, 0, 4, 5, 15, 8},    {0, 0, 4, 10, 15, 1},
  };
  Ctx c;
  KelTgen *g = c.ctx->tgen;
  for (const Case &k : cases) {
    g->flag_word1 = k.f1;
    g->flag_word5 = k.f5;
    g->model_kind = k.kind;
    g->assessment_measure = k.measure;
    g->criterion = k.criterion;
    // No row expects -1, so a call that writes no layout cannot pass on the preceding row's value.
    int32_t layout = -1;
    int rc = kel314(g, &layout);
    if (k.layout < 0) EXPECT_EQ(rc, k.layout);
    else EXPECT_EQ(layout, k.layout) << k.measure;
  }
  vekhost::clear_conditions();
  int32_t layout = 0;
  g->assessment_measure = 8;
  g->criterion = 3;
  EXPECT_EQ(kel315(g, 10, 0, &layout), 0);
  EXPECT_EQ(layout, 2);
  EXPECT_EQ(kel315(g, 1, 0, &layout), 0);
  EXPECT_EQ(layout, 3);
  g->criterion = 4;
  EXPECT_EQ(kel315(g, 1, 1, &layout), 0);
  EXPECT_EQ(layout, 10);
  EXPECT_EQ(kel315(g, 1, 0, &layout), 0);
  EXPECT_EQ(layout, 4);
}
