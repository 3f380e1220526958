// The score context: layout, the enabled list of a request, the node-slot map and the accessors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "kel/rules/kelnlib_testutil.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelneigh.h"

namespace {
using nlibtest::Grown;

// Repeats the values of kelscor.cpp, whose constants are local to that file; the two must change
// together.
constexpr uint64_t kIntervalTarget = 0x1000;
constexpr uint64_t kValidationStats = 0x10000000;

// A run whose target T has three levels, formatted width 12 and raw length 7 (character).
struct Scored : Grown {
  int32_t T = 0;
  // The target's levels and lengths and the model flags are set before sc() runs, because the
  // layout is computed from them.
  explicit Scored(uint64_t model_flags = 0, bool batch = true) {
    T = variable("T", 0, 3);
    EXPECT_EQ(kel687(ctx->variable_set, T, 2), 0);
    EXPECT_EQ(kel682(ctx->variable_set, T, 0, 12), 0);
    EXPECT_EQ(kel681(ctx->variable_set, T, 0, 7), 0);
    ctx->model_flags |= model_flags;
    if (batch) ctx->run_flags |= KEL_RUN_BATCH;
  }
  KelScoreContext *sc() {
    EXPECT_EQ(kel746(ctx), 0);
    return ctx->score_context;
  }
  // Read from the level table, so the size checks follow the table itself and not the 3 passed to
  // variable().
  int32_t levels() {
    void *t = nullptr;
    int32_t L = 0;
    EXPECT_EQ(kel647(ctx->variable_set, T, &t), 0);
    EXPECT_EQ(kel619(static_cast<KelLevelTable *>(t), &L, nullptr, nullptr, nullptr), 0);
    return L;
  }
  // The enabled list of a request: node ids, predictions, counts, warnings.
  std::vector<int32_t> request(int32_t role, int ids, int predictions, int counts, int warnings,
                               int code_mode = 0) {
    // The context must exist before kel875, which looks it up through ctx. Dummies, decisions,
    // validation counts and pairs stay off.
    KelScoreContext *s = sc();
    EXPECT_EQ(kel875(ctx, 0, nullptr, role, ids, predictions, counts, 0, 0, warnings, 0, code_mode, 0), 0);
    // Reports any pending condition as a failure with its text, which a bare return code would not
    // show.
    for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
    return std::vector<int32_t>(s->enabled, s->enabled + s->enabled_count);
  }
};
}  // namespace

// Three levels make the expected tail 16 + 16 + 8 + 72 + 8 + 8 = 128 bytes. The single 4-byte map
// entry counts as 8 because each piece is rounded up.
TEST(ScoreContext, LayoutOfAClassTarget) {
  Scored t;
  int64_t bytes = 0;
  int rc862 = kel862(t.ctx, &bytes);
  for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
  ASSERT_EQ(rc862, 0);
  const int64_t L = t.levels();
  ASSERT_GT(L, 0);
  // Texts of 16 (12 rounded) for F_ and I_, 8 for the raw U_, three level arrays, one node's dummy
  // and map entry.
  EXPECT_EQ(bytes, static_cast<int64_t>(sizeof(KelScoreContext)) + 16 + 16 + 8 + 3 * 8 * L + 8 + 8);
  KelScoreContext *s = t.sc();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->header.type_tag, KEL_SCORE_TAG);
  EXPECT_EQ(static_cast<int64_t>(s->header.byte_length), bytes);
  EXPECT_EQ(s->level_count, L);
  EXPECT_EQ(s->target_width, 12);
  EXPECT_EQ(s->flags & (KEL_SC_CHARACTER_TARGET | KEL_SC_NUMERIC_TARGET), KEL_SC_CHARACTER_TARGET);
  // Offset 0 stands for a piece that was not laid out; this run has no validation.
  EXPECT_EQ(s->tail[KEL_ST_VALIDATION], 0u);
  EXPECT_EQ(s->target_variable, t.T);
  // No weight variable was defined, and its absence is stored as -1, not raised.
  EXPECT_EQ(s->weight_variable, -1);
  EXPECT_NE(s->class_target, nullptr);
  EXPECT_TRUE(wzmis(s->values[KEL_SV_NODE]));
  EXPECT_EQ(s->values[KEL_SV_VALIDATED], 0.0);
  EXPECT_EQ(std::string(s->warnings, 4), "    ");
  const int32_t *n = s->values_per_kind;
  EXPECT_EQ(n[KEL_SK_POSTERIORS], L);
  EXPECT_EQ(n[KEL_SK_COUNTS], 2);
  EXPECT_EQ(n[KEL_SK_NODE_LEAF], 2);
  EXPECT_EQ(n[KEL_SK_INTO], 1);
  EXPECT_EQ(n[KEL_SK_INVESTMENT], 0);
  EXPECT_EQ(n[KEL_SK_DECISION], 0);
  int32_t values = 0, width = 0, second = 0, needs = 0;
  ASSERT_EQ(kel870(s, KEL_SK_UNNORMALIZED, &values, &width, &second, &needs), 0);
  // The raw length as set, not the 8 bytes it occupies in the tail.
  EXPECT_EQ(width, 7);
  ASSERT_EQ(kel870(s, KEL_SK_FROM, &values, &width, &second, &needs), 0);
  EXPECT_EQ(width, 12);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(needs, 1);
  ASSERT_EQ(kel870(s, KEL_SK_WARN, &values, &width, &second, &needs), 0);
  EXPECT_EQ(width, 4);
  EXPECT_EQ(needs, 0);
}

TEST(ScoreContext, IntervalTargetHasNoLevelPieces) {
  // T still has its level table; the model flag alone makes layout skip the class pieces.
  Scored t(kIntervalTarget);
  KelScoreContext *s = t.sc();
  EXPECT_EQ(s->level_count, 0);
  for (int32_t p : {KEL_ST_FROM_TEXT, KEL_ST_INTO_TEXT, KEL_ST_POSTERIORS, KEL_ST_RESIDUALS})
    EXPECT_EQ(s->tail[p], 0u) << p;
  EXPECT_EQ(s->values_per_kind[KEL_SK_COUNTS], 1);
  EXPECT_EQ(s->values_per_kind[KEL_SK_RASE], 1);
  EXPECT_EQ(s->values_per_kind[KEL_SK_POSTERIORS], 0);
  // Follows from the level count of 0, not from the model kind.
  EXPECT_NE(s->flags & KEL_SC_ONE_PREDICTION, 0u);
}

TEST(ScoreContext, EnabledListsOfRequests) {
  using V = std::vector<int32_t>;
  // Each row asks for node ids, predictions, counts and warnings, and varies the model flags,
  // front end, data role and code mode.
  struct Case {
    const char *what;
    uint64_t model_flags;
    bool batch;
    int32_t role;
    int code_mode;
    V want;
  } cases[] = {
      {"scoring", 0, true, 0, 0, {14, 13, 15, 11, 21, 8, 17, 23}},
      {"without a target", 0, true, 1, 0, {14, 13, 15, 11, 21, 23}},
      {"validated, batch", kValidationStats, true, 0, 0, {14, 13, 22, 15, 11, 21, 8, 17, 23}},
      {"validated, other front end", kValidationStats, false, 0, 0, {14, 13, 15, 22, 11, 21, 8, 17, 23}},
      {"interval", kIntervalTarget, true, 0, 0, {14, 13, 19, 16, 18, 23}},
      {"interval without a target", kIntervalTarget, true, 1, 0, {14, 13, 19, 16, 23}},
      {"code mode", 0, true, 0, 1, {13, 15, 26}},
  };
  for (const Case &c : cases) {
    // A new run per row, so flags and counts from one request cannot leak into the next.
    Scored t(c.model_flags, c.batch);
    EXPECT_EQ(t.request(c.role, 1, 1, 1, 1, c.code_mode), c.want) << c.what;
    KelScoreContext *s = t.ctx->score_context;
    EXPECT_NE(s->flags & KEL_SC_LISTED, 0u);
    // The entry after the last enabled kind holds the empty mark.
    EXPECT_EQ(s->enabled[s->enabled_count], static_cast<int32_t>(0x80000000u));
    int32_t count = 0, total = 0, want_total = 0;
    ASSERT_EQ(kel871(s, &count, &total, nullptr, nullptr), 0);
    // Recomputed from the expected list, so total is checked apart from the enabled list that
    // kel871 walks.
    for (int32_t k : c.want) want_total += s->values_per_kind[k];
    EXPECT_EQ(total, want_total) << c.what;
  }
  // A validated class target: kind 13 has two values, the V_ array is laid out.
  Scored v(kValidationStats);
  // Called for its effect on the context; the returned list is not needed.
  v.request(0, 1, 1, 1, 1);
  EXPECT_NE(v.ctx->score_context->tail[KEL_ST_VALIDATION], 0u);
  EXPECT_EQ(v.ctx->score_context->values_per_kind[KEL_SK_COUNTS], 4);
}

TEST(ScoreContext, LeafDummiesKeepTheLowestListedNodes) {
  // Root 1 splits into 2, 3; node 3 into 4, 5, 6.  Slots follow the walk: 1 2 3 4 5 6.
  Scored t;
  t.standard();
  KelScoreContext *s = t.sc();
  ASSERT_EQ(s->node_count, 6);
  // No leaf list, so the whole tree is marked, and then the root and node 3 give way to the leaves
  // below them.
  ASSERT_EQ(kel875(t.ctx, 0, nullptr, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(std::vector<int32_t>(s->enabled, s->enabled + s->enabled_count), std::vector<int32_t>{5});
  EXPECT_EQ(s->values_per_kind[KEL_SK_LEAF_DUMMY], 4);  // leaves 2, 4, 5, 6
  double *d = kel_score_piece<double>(s, KEL_ST_NODE_DUMMIES);
  // Each slot gets 10 plus its index, so a value read back tells which slot it came from: 13 is
  // slot 3, node 4.
  for (int i = 0; i < 6; ++i) d[i] = 10 + i;
  double out = 0;
  ASSERT_EQ(kel873(s, KEL_SK_LEAF_DUMMY, 2, &out), 0);
  EXPECT_EQ(out, 13.0);  // the second kept slot: node 4
  vekhost::clear_conditions();
  // Four dummies are kept, so a fifth is out of range.
  EXPECT_EQ(kel873(s, KEL_SK_LEAF_DUMMY, 5, &out), -323);
  // A leaf list of node 3: only node 3 is kept.
  const int32_t three[1] = {3};
  // The climb from 3 marks the root as well, which is then dropped. Nodes 4, 5 and 6 are never
  // marked, so 3 counts as lowest although it has children.
  ASSERT_EQ(kel875(t.ctx, 1, three, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(s->values_per_kind[KEL_SK_LEAF_DUMMY], 1);
  // The packed map of nodes 4 and 6 with their ancestors.
  std::vector<int32_t> map(6);
  int32_t kept = 0;
  const int32_t list[2] = {4, 6};
  ASSERT_EQ(kel864(t.ctx, 2, list, 6, map.data(), &kept), 0);
  // Unlike the dummy list, the packed map keeps the ancestors: 1 and 3 stay beside 4 and 6.
  EXPECT_EQ(kept, 4);
  EXPECT_EQ(map, (std::vector<int32_t>{1, 3, 4, 6, -1, -1}));
  // A single-leaf tree: the root's slot is dropped, no dummies.
  Scored one;
  KelScoreContext *s1 = one.sc();
  // The kind is still requested, but its one candidate is the root, so the count is 0.
  ASSERT_EQ(kel875(one.ctx, 0, nullptr, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(s1->values_per_kind[KEL_SK_LEAF_DUMMY], 0);
}

// Values are planted straight into the context and read back through the accessors, so no scoring
// pass is needed.
TEST(ScoreContext, AccessorsAndRefusals) {
  Scored t;
  KelScoreContext *s = t.sc();
  double *post = kel_score_piece<double>(s, KEL_ST_POSTERIORS);
  post[0] = 0.25;
  s->values[KEL_SV_N] = 7;
  s->values[KEL_SV_LEAF] = 3;
  double out = 0;
  ASSERT_EQ(kel873(s, KEL_SK_POSTERIORS, 1, &out), 0);
  EXPECT_EQ(out, 0.25);
  ASSERT_EQ(kel873(s, KEL_SK_COUNTS, 1, &out), 0);
  EXPECT_EQ(out, 7.0);
  ASSERT_EQ(kel873(s, KEL_SK_NODE_LEAF, 2, &out), 0);
  EXPECT_EQ(out, 3.0);
  // Exactly 12 bytes, the target width, padded with blanks and without the terminating zero.
  std::memcpy(kel_score_piece<char>(s, KEL_ST_INTO_TEXT), "setosa      ", 12);
  char buf[20];
  int32_t len = 0;
  ASSERT_EQ(kel868(s, KEL_SK_INTO, 1, 20, buf, &len), 0);
  // The full field width, not the 6 letters of the word.
  EXPECT_EQ(len, 12);
  EXPECT_EQ(std::string(buf, 20), "setosa" + std::string(14, ' '));
  // A buffer shorter than the field cuts the text and is no error.
  ASSERT_EQ(kel868(s, KEL_SK_INTO, 1, 3, buf, &len), 0);
  EXPECT_EQ(std::string(buf, 3), "set");
  ASSERT_EQ(kel869(t.ctx, 0, 4, buf, &len), 0);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(std::string(buf, 4), "    ");
  EXPECT_EQ(kel869(t.ctx, 0, 0, buf, &len), -379);
  // A text kind has no numeric value to return.
  EXPECT_EQ(kel873(s, KEL_SK_INTO, 1, &out), -323);
  // Value numbers start at 1, so the level count plus 1 is the first one out of range.
  EXPECT_EQ(kel873(s, KEL_SK_POSTERIORS, t.levels() + 1, &out), -323);
  // No grouping request was made, so even group 1 does not exist.
  EXPECT_EQ(kel86h(s, 1, nullptr, nullptr, nullptr), -323);
  EXPECT_EQ(kel871(nullptr, nullptr, nullptr, nullptr, nullptr), -390);
  // The refusals above are expected; clearing keeps their conditions out of the tests that follow.
  vekhost::clear_conditions();
}
