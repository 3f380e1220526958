// The node task record on small built trees: the kinds a new node wants, the level budget, the
// inheritance of input flags from the parent, the random input subsets, the two choosers of the
// next kind, the input hand-out in variable order and along the price chain, the price threshold,
// and what training requests do to the record.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "kel/tree/kelivec.h"
#include "syl/engine/syltnod.h"
#include "syl/engine/syltree_testutil.h"

namespace {

using syltree::Vars;
using syltree::with_tree;

// The record of a node, made on first use.
SylNodeTasks *record(KelContext *ctx, int32_t id) {
  SylNodeTasks *t = nullptr;
  EXPECT_EQ(syl423(ctx, id, 0, nullptr, &t), 0);
  return t;
}

// The position of input X<i> (from 1) and of the target.
int32_t x(KelContext *ctx, int i) {
  const std::string name = "X" + std::to_string(i);
  int32_t v = -1;
  EXPECT_EQ(kel651(ctx->variable_set, static_cast<int32_t>(name.size()), name.c_str(), &v), 0);
  return v;
}
int32_t y(KelContext *ctx) {
  int32_t v = -1;
  EXPECT_EQ(kel651(ctx->variable_set, 1, "Y", &v), 0);
  return v;
}

void stats_present(KelContext *ctx, int32_t id) { syltree::ngen(ctx, id)->ngen_flags |= KEL_NGEN_STATS_DONE; }

// The counts agree with the state bytes.
void expect_counts(const SylNodeTasks *t) {
  int want = 0, active = 0;
  for (int k = 1; k < SYL_KIND_SLOTS; ++k) {
    want += t->state[k] == SYL_WANT;
    active += t->state[k] == SYL_ACTIVE;
  }
  EXPECT_EQ(t->want_count, want);
  EXPECT_EQ(t->active_count, active);
}

// Every kind ZERO but the listed ones; the counts recomputed.
void script(SylNodeTasks *t, const std::map<int, uint8_t> &states) {
  for (int k = 0; k < SYL_KIND_SLOTS; ++k) t->state[k] = SYL_ZERO;
  t->want_count = t->active_count = 0;
  for (const auto &[k, s] : states) {
    t->state[k] = s;
    t->want_count += s == SYL_WANT;
    t->active_count += s == SYL_ACTIVE;
  }
}

std::vector<int> kinds_in(const SylNodeTasks *t, uint8_t state) {
  std::vector<int> out;
  for (int k = 1; k < SYL_KIND_SLOTS; ++k)
    if (t->state[k] == state) out.push_back(k);
  return out;
}

TEST(SylNodeTasks, KindsANewRootWants) {
  struct Case {
    bool stats;
    int16_t surrogates;
    std::vector<int32_t> roles;
    bool treatment;
    int want;
  } cases[] = {
      {true, 0, {}, false, 7},           // the split kinds
      {true, 2, {}, false, 11},          // and the four surrogate kinds
      {true, 0, {15}, false, 9},         // and kinds 10, 13 for a regression input
      {true, 2, {15, 14}, true, 15},     // and kinds 9, 12 with a treatment variable
      {false, 0, {}, false, 8},          // no statistics yet: kind 1 as well
  };
  for (const Case &c : cases) {
    Vars v;
    v.roles = c.roles;
    v.treatment = c.treatment;
    with_tree(v, 2, [&](KelContext *ctx) {
      ctx->tgen->surrogate_count = c.surrogates;
      if (c.stats) stats_present(ctx, 1);
      SylNodeTasks *t = record(ctx, 1);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->want_count, c.want) << c.want;
      EXPECT_EQ(t->active_count, 0);
      expect_counts(t);
      EXPECT_EQ(t->state[1], c.stats ? SYL_FINISH : SYL_WANT);
      EXPECT_EQ(t->state[2], c.stats ? SYL_FINISH : SYL_ZERO);
      EXPECT_EQ(t->request_type, 10);
      EXPECT_EQ(t->regression_inputs, static_cast<int32_t>(c.roles.size()));
      EXPECT_EQ((t->flags & SYL_TN_TREATMENT) != 0, c.treatment);
      EXPECT_EQ(t->price_mode, 4);  // no prices: inputs in variable order
      // The second request gives the same record.
      EXPECT_EQ(record(ctx, 1), t);
    });
  }
}

TEST(SylNodeTasks, LevelBudgetAndRequestTypeLimitTheChoice) {
  with_tree(Vars{}, 2, [](KelContext *ctx) {
    ctx->tgen->level_budget = 1;
    stats_present(ctx, 1);
    SylNodeTasks *t = record(ctx, 1);
    EXPECT_EQ(t->level_budget, 0);  // the root's own level is spent
    int32_t kind = 0, active = -1, data = -1;
    EXPECT_EQ(syl312(t, &active, &kind, &data), 1);  // kinds 1 to 4 only: none wanted
    EXPECT_EQ(kind, SYL_KIND_NONE);
    EXPECT_EQ(syl313(t, ctx->variable_set, &kind, &data), 1);
    t->level_budget = 3;
    t->request_type = 9;  // no further tasks
    EXPECT_EQ(syl312(t, &active, &kind, &data), 1);
    t->request_type = 8;  // kinds below 18 only
    script(t, {{19, SYL_WANT}, {29, SYL_WANT}});
    EXPECT_EQ(syl312(t, &active, &kind, &data), 1);
    EXPECT_EQ(syl313(t, ctx->variable_set, &kind, &data), 1);
    t->request_type = 10;
    ASSERT_EQ(syl312(t, &active, &kind, &data), 0);
    EXPECT_EQ(kind, 19);
    EXPECT_EQ(data, 0);
    EXPECT_EQ(t->state[19], SYL_ACTIVE);
    expect_counts(t);
  });
}

TEST(SylNodeTasks, NodeStatisticsComeBeforeTheSearch) {
  with_tree(Vars{}, 2, [](KelContext *ctx) {
    SylNodeTasks *t = record(ctx, 1);
    int32_t kind = 0, active = 0, data = -1;
    ASSERT_EQ(syl312(t, &active, &kind, &data), 0);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(data, 1);
    EXPECT_EQ(active, 1);
    // While kind 1 runs, the search kinds do not join it (14 is the next wanted).
    EXPECT_EQ(syl313(t, ctx->variable_set, &kind, &data), 1);
    EXPECT_EQ(t->state[17], SYL_WANT);
    EXPECT_EQ(syl308(t, 1), 0);
    ASSERT_EQ(syl312(t, &active, &kind, &data), 0);
    EXPECT_EQ(kind, 14);
    EXPECT_EQ(data, 0);
    expect_counts(t);
    // A query without a kind output activates nothing.
    script(t, {{17, SYL_WANT}});
    EXPECT_EQ(syl312(t, &active, nullptr, &data), 0);
    EXPECT_EQ(t->state[17], SYL_WANT);
  });
}

TEST(SylNodeTasks, KindsThatMayJoinARunningKind) {
  struct Case {
    std::map<int, uint8_t> states;
    int rc, kind;
  } cases[] = {
      {{{17, SYL_ACTIVE}, {3, SYL_WANT}}, 0, 3},
      {{{17, SYL_ACTIVE}, {15, SYL_WANT}}, 0, 15},
      {{{3, SYL_ACTIVE}, {15, SYL_WANT}}, 1, 30},
      {{{17, SYL_ACTIVE}, {14, SYL_WANT}}, 1, 30},
      {{{14, SYL_ACTIVE}, {17, SYL_WANT}}, 1, 30},
      {{{17, SYL_ACTIVE}, {24, SYL_FINISH}, {25, SYL_FINISH}, {26, SYL_WANT}}, 0, 26},
      {{{17, SYL_ACTIVE}, {24, SYL_WANT}, {26, SYL_WANT}}, 1, 30},
      {{{17, SYL_ACTIVE}, {24, SYL_FINISH}, {25, SYL_ACTIVE}, {26, SYL_WANT}}, 0, 26},
      {{{17, SYL_ACTIVE}, {19, SYL_WANT}}, 1, 30},
      {{{19, SYL_WANT}, {20, SYL_WANT}}, 0, 19},
      {{{19, SYL_ACTIVE}, {20, SYL_WANT}}, 1, 30},  // the missing branch waits for the split
  };
  for (const Case &c : cases) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      stats_present(ctx, 1);
      SylNodeTasks *t = record(ctx, 1);
      script(t, c.states);
      int32_t kind = 0, data = -1;
      EXPECT_EQ(syl313(t, ctx->variable_set, &kind, &data), c.rc) << c.kind;
      EXPECT_EQ(kind, c.kind);
      if (c.rc == 0) {
        EXPECT_EQ(t->state[c.kind], SYL_ACTIVE);
      }
      expect_counts(t);
    });
  }
}

TEST(SylNodeTasks, ChooserAnswersAndFinishes) {
  with_tree(Vars{}, 2, [](KelContext *ctx) {
    SylNodeTasks *t = record(ctx, 1);
    int32_t kind = 0, active = 0, data = 0;
    // Statistics present and kind 1 the only wanted kind: both choosers finish it and answer none.
    for (int chooser = 0; chooser < 2; ++chooser) {
      script(t, {{1, SYL_WANT}});
      stats_present(ctx, 1);
      const int rc = chooser == 0 ? syl312(t, &active, &kind, &data) : syl313(t, ctx->variable_set, &kind, &data);
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(kind, SYL_KIND_NONE);
      EXPECT_EQ(t->state[1], SYL_FINISH);
      EXPECT_EQ(t->want_count, 0);
    }
    // Kind 20 before its split is chosen: 1 from the listing's chooser; kind 21: -387.
    script(t, {{19, SYL_ACTIVE}, {20, SYL_ACTIVE}});
    EXPECT_EQ(syl312(t, &active, &kind, &data), 0);  // 19 is the lowest ACTIVE kind
    script(t, {{20, SYL_ACTIVE}});
    EXPECT_EQ(syl312(t, &active, &kind, &data), 1);
    script(t, {{21, SYL_WANT}});
    EXPECT_EQ(syl312(t, &active, &kind, &data), -387);
    vekhost::clear_conditions();
    // The end of the last running kind reports the node done.
    script(t, {{17, SYL_ACTIVE}, {19, SYL_FINISH}});
    EXPECT_EQ(syl308(t, 17), 1);
    expect_counts(t);
    script(t, {{17, SYL_ACTIVE}, {19, SYL_WANT}});
    EXPECT_EQ(syl308(t, 17), 0);
    // State queries: kinds 0 and 30 are no kinds; a state byte outside 0..3 is refused.
    int32_t state = -1;
    EXPECT_EQ(syl314(t, 0, &state), -388);
    EXPECT_EQ(syl314(t, 30, &state), -388);
    t->state[5] = 7;
    EXPECT_EQ(syl314(t, 5, &state), -387);
    EXPECT_EQ(syl314(nullptr, 5, &state), -390);
    vekhost::clear_conditions();
  });
}

TEST(SylNodeTasks, ChildInputsFollowTheParentsFlags) {
  // Parent words: Y not a candidate; X1 the chosen split input; X2 plain; X3 outside the random
  // subset only; X4 excluded after a failed search.
  constexpr uint32_t kFree = 0x10200, kOut = 0x10201, kExcluded = 0x10210;
  struct Case {
    uint16_t flags;
    std::vector<uint32_t> child;  // Y, X1 .. X4
  } cases[] = {
      {0, {kOut, kFree, kFree, kFree, kExcluded}},
      {SYL_TN_SPLIT_VAR_ONCE, {kOut, kOut, kFree, kFree, kExcluded}},
      {SYL_TN_SPLIT_VAR_ONLY, {kOut, kFree, kOut, kOut, kOut}},
      {SYL_TN_SPLIT_VAR_ONCE | SYL_TN_SPLIT_VAR_ONLY, {kOut, kOut, kOut, kOut, kOut}},
  };
  for (const Case &c : cases) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      SylNodeTasks *p = record(ctx, 1);
      p->flags |= c.flags;
      *syl_tnod_word(p, x(ctx, 1)) |= SYL_IN_CHOSEN | SYL_IN_SEARCHED;
      *syl_tnod_word(p, x(ctx, 3)) |= SYL_IN_OUTSIDE_MARK;
      *syl_tnod_word(p, x(ctx, 4)) |= SYL_IN_EXCLUDED;
      p->level_budget = 4;
      SylNodeTasks *t = record(ctx, 2);
      ASSERT_NE(t, nullptr);
      std::vector<uint32_t> words{*syl_tnod_word(t, y(ctx))};
      for (int i = 1; i <= 4; ++i) words.push_back(*syl_tnod_word(t, x(ctx, i)));
      EXPECT_EQ(words, c.child) << c.flags;
      EXPECT_FALSE(t->flags & SYL_TN_ROOT);
      EXPECT_EQ(t->level_budget, 3);
      EXPECT_EQ(t->regression_inputs, 0);
    });
  }
}

TEST(SylNodeTasks, RandomInputSubsets) {
  struct Case {
    int32_t m, kept;
  } cases[] = {{3, 3}, {8, 8}, {10, 10}, {12, 10}};
  for (const Case &c : cases) {
    Vars v;
    v.inputs = 10;
    with_tree(v, 2, [&](KelContext *ctx) {
      ctx->tgen->model_kind = KEL_KIND_FOREST;
      ctx->tgen->sampled_variables = c.m;
      ctx->tgen->random_seed = 12345;
      SylNodeTasks *t = record(ctx, 1);
      int32_t kept = 0, out = 0;
      for (int i = 1; i <= 10; ++i) {
        const uint32_t w = *syl_tnod_word(t, x(ctx, i));
        if ((w & SYL_IN_OUTSIDE_MARK) == SYL_IN_OUTSIDE_MARK) ++out;
        else if (!(w & SYL_IN_OUTSIDE_SUBSET)) ++kept;
      }
      EXPECT_EQ(kept, c.kept) << c.m;
      EXPECT_EQ(kept + out, 10) << "no scratch mark left behind";
      EXPECT_EQ(*syl_tnod_word(t, y(ctx)), 0x10201u);  // the target takes no part
      // The child draws its own subset from inputs that are all free again.
      SylNodeTasks *child = record(ctx, 2);
      int32_t child_kept = 0;
      for (int i = 1; i <= 10; ++i) child_kept += !(*syl_tnod_word(child, x(ctx, i)) & SYL_IN_OUTSIDE_SUBSET);
      EXPECT_EQ(child_kept, c.kept);
    });
  }
}

TEST(SylNodeTasks, StoredSubsetsAndRecordsForAPlant) {
  struct Case {
    std::vector<int> listed;  // inputs of the one stored subset (0: a position beyond the set)
    int rc;
    std::vector<bool> outside;  // X1 .. X4
  } cases[] = {{{2, 4}, 0, {true, false, true, false}}, {{2, 0}, -387, {}}};
  for (const Case &c : cases) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      ctx->tgen->model_kind = KEL_KIND_BAGGING;
      ASSERT_EQ(KelIvecAllocAndInit(&ctx->variable_set_lists), 0);
      int32_t k = 0;
      ASSERT_EQ(KelIvecAllocVector(ctx->variable_set_lists, static_cast<int32_t>(c.listed.size()), &k), 0);
      int32_t n = 0, *members = nullptr;
      ASSERT_EQ(KelIvecGetVector(ctx->variable_set_lists, k, &n, &members), 0);
      for (size_t i = 0; i < c.listed.size(); ++i) members[i] = c.listed[i] > 0 ? x(ctx, c.listed[i]) : 99;
      SylNodeTasks *t = nullptr;
      EXPECT_EQ(syl423(ctx, 1, 0, nullptr, &t), c.rc);
      vekhost::clear_conditions();
      if (c.rc != 0) return;
      for (int i = 1; i <= 4; ++i)
        EXPECT_EQ((*syl_tnod_word(t, x(ctx, i)) & SYL_IN_OUTSIDE_MARK) == SYL_IN_OUTSIDE_MARK,
                  c.outside[static_cast<size_t>(i - 1)])
            << i;
      // Records for every node of the plant.
      ASSERT_EQ(syl318(ctx, 0), 0);
      for (int32_t id = 1; id <= 5; ++id) {
        int32_t count = 0;
        ASSERT_EQ(kel154(syltree::node(ctx, id), KEL_SUB_TASKS, &count), 0);
        EXPECT_EQ(count, 1) << id;
      }
    });
  }
}

TEST(SylNodeTasks, InputsHandedOutInVariableOrder) {
  with_tree(Vars{}, 2, [](KelContext *ctx) {
    stats_present(ctx, 1);
    SylNodeTasks *t = record(ctx, 1);
    KelVariableSet *set = ctx->variable_set;
    int32_t input = 0;
    // Kind 14 asks whether a search is needed: X1 has no stored split, so -1 and nothing taken.
    EXPECT_EQ(syl316(t, 14, set, &input), 0);
    EXPECT_EQ(input, -1);
    EXPECT_EQ(*syl_tnod_word(t, x(ctx, 1)) & SYL_IN_TAKEN_SEARCH, 0u);
    std::vector<int32_t> got;
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(syl316(t, 17, set, &input), 0);
      got.push_back(input);
    }
    EXPECT_EQ(got, (std::vector<int32_t>{x(ctx, 1), x(ctx, 2)}));
    EXPECT_TRUE(*syl_tnod_word(t, x(ctx, 2)) & SYL_IN_TAKEN_SEARCH);
    // Released and still open: handed out again from its own position.
    ASSERT_EQ(syl329(t, 17, x(ctx, 2)), 0);
    ASSERT_EQ(syl316(t, 17, set, &input), 0);
    EXPECT_EQ(input, x(ctx, 2));
    for (int32_t want : {x(ctx, 3), x(ctx, 4)}) {
      ASSERT_EQ(syl316(t, 17, set, &input), 0);
      EXPECT_EQ(input, want);
    }
    EXPECT_EQ(syl316(t, 17, set, &input), 1);
    EXPECT_EQ(input, -1);
    EXPECT_EQ(t->current_input, SYL_TN_NO_INPUT);
    // A surrogate search takes its own mark; an input that is no candidate is passed over.
    *syl_tnod_word(t, x(ctx, 1)) |= SYL_IN_NOT_CANDIDATE;
    ASSERT_EQ(syl316(t, 26, set, &input), 0);
    EXPECT_EQ(input, x(ctx, 2));
    // The input a request names: once, then none.
    t->given_input = x(ctx, 4);
    ASSERT_EQ(syl316(t, 10, set, &input), 1);  // X4 is no regression input here
    *syl_tnod_word(t, x(ctx, 4)) &= ~SYL_IN_NOT_REGRESSION;
    ASSERT_EQ(syl316(t, 10, set, &input), 0);
    EXPECT_EQ(input, x(ctx, 4));
    EXPECT_EQ(syl316(t, 10, set, &input), 1);
    EXPECT_EQ(syl316(t, 16, set, &input), 0);
    EXPECT_EQ(input, x(ctx, 4));
  });
}

TEST(SylNodeTasks, PriceChainWalksPastTakenInputsAndRaisesTheThreshold) {
  // X1 and X2 priced alike within the tolerance (2^-42 apart), X3 and X4 dearer; one chain entry.
  const double near = 2.0 * (1.0 - std::ldexp(1.0, -42));
  with_tree(Vars{}, 2, [&](KelContext *ctx) {
    KelVariableSet *set = ctx->variable_set;
    const double prices[] = {2.0, near, 5.0, 7.0};
    for (int32_t i = 0; i < 4; ++i) ASSERT_EQ(kel685(set, x(ctx, i + 1), prices[i]), 0);
    ASSERT_EQ(kel_vset_rank_by_price(set), 0);
    ctx->tgen->price_option = 0;
    ctx->tgen->price_51 = 0.5;  // inputs up to threshold + 0.5
    stats_present(ctx, 1);
    SylNodeTasks *t = record(ctx, 1);
    ASSERT_EQ(t->price_mode, 0);
    ASSERT_EQ(t->chain_length, 1);
    int32_t input = 0;
    EXPECT_EQ(syl316(t, 17, set, &input), 1);  // nothing within 0 + 0.5
    // The threshold rises to the cheapest input still open; the walk then takes X2 and X1 and
    // passes X3 and X4, above 2^-42 below 2 plus 0.5.
    ASSERT_EQ(syl319(t, set), 0);
    EXPECT_EQ(t->price_threshold, near);
    std::vector<int32_t> got;
    while (syl316(t, 17, set, &input) == 0) got.push_back(input);
    EXPECT_EQ(got, (std::vector<int32_t>{x(ctx, 2), x(ctx, 1)}));
    ASSERT_EQ(syl319(t, set), 0);
    EXPECT_EQ(t->price_threshold, 5.0);
    got.clear();
    while (syl316(t, 17, set, &input) == 0) got.push_back(input);
    EXPECT_EQ(got, (std::vector<int32_t>{x(ctx, 3)}));
    ASSERT_EQ(syl319(t, set), 0);
    EXPECT_EQ(t->price_threshold, 7.0);
    ASSERT_EQ(syl316(t, 17, set, &input), 0);
    EXPECT_EQ(syl319(t, set), 1);  // nothing open is left
  });
  // Two chain entries whose cheapest inputs differ by less than the tolerance: the first kept.
  struct Case {
    double second;
    double threshold;
  } cases[] = {{near, 2.0}, {2.0 * (1.0 - std::ldexp(1.0, -40)), 2.0 * (1.0 - std::ldexp(1.0, -40))}};
  for (const Case &c : cases) {
    with_tree(Vars{}, 2, [&](KelContext *ctx) {
      KelVariableSet *set = ctx->variable_set;
      ASSERT_EQ(kel685(set, x(ctx, 1), 2.0), 0);
      ASSERT_EQ(kel685(set, x(ctx, 2), c.second), 0);
      ASSERT_EQ(kel678(set, x(ctx, 2), 1), 0);
      for (int32_t v : {x(ctx, 3), x(ctx, 4)}) ASSERT_EQ(kel685(set, v, 9.0), 0);
      ASSERT_EQ(kel_vset_rank_by_price(set), 0);
      ctx->tgen->price_option = 0;
      ctx->tgen->price_51 = 0.5;
      SylNodeTasks *t = record(ctx, 1);
      ASSERT_EQ(t->chain_length, 2);
      ASSERT_EQ(syl319(t, set), 0);
      EXPECT_EQ(t->price_threshold, c.threshold);
    });
  }
}

TEST(SylNodeTasks, RequestsReopenKinds) {
  with_tree(Vars{}, 2, [](KelContext *ctx) {
    SylNodeTasks *t = record(ctx, 1);
    KelVariableSet *set = ctx->variable_set;
    // Statistics again: FINISH re-opens, ZERO stays (kind 1); kind 2 from ZERO as well.
    script(t, {{1, SYL_FINISH}});
    ASSERT_EQ(syl325(t, 1, -1, set, 0, -1), 0);
    EXPECT_EQ(t->state[1], SYL_WANT);
    script(t, {});
    ASSERT_EQ(syl325(t, 1, -1, set, 0, -1), 0);
    EXPECT_EQ(t->state[1], SYL_ZERO);
    script(t, {{1, SYL_WANT}});
    ASSERT_EQ(syl325(t, 2, 5, set, 0, -1), 0);
    EXPECT_EQ(t->state[2], SYL_WANT);
    EXPECT_EQ(t->state[1], SYL_FINISH);
    EXPECT_EQ(t->level_budget, 5);
    EXPECT_EQ(t->request_type, 2);
    expect_counts(t);
    // A plot of X2 wanted twice: the kind once.
    script(t, {});
    for (int i = 0; i < 2; ++i) ASSERT_EQ(syl325(t, 3, -1, set, x(ctx, 2), -1), 0);
    EXPECT_EQ(t->want_count, 1);
    EXPECT_EQ(*syl_tnod_word(t, x(ctx, 2)) & (SYL_IN_PLOT | SYL_IN_NO_PLOT), SYL_IN_PLOT);
    EXPECT_EQ(t->request_type, 2);  // a plot request leaves the request type
    // Search again with nothing stored: every searched mark cleared, kinds 14 to 22 and 29 re-open.
    script(t, {{14, SYL_FINISH}, {17, SYL_FINISH}, {19, SYL_FINISH}, {23, SYL_FINISH}, {29, SYL_FINISH}});
    *syl_tnod_word(t, x(ctx, 1)) |= SYL_IN_SEARCHED | SYL_IN_CHOSEN | SYL_IN_EXCLUDED;
    t->searched_inputs = 1;
    ASSERT_EQ(syl325(t, 10, -1, set, 0, 3), 0);
    EXPECT_EQ(kinds_in(t, SYL_WANT), (std::vector<int>{14, 17, 19, 29}));
    EXPECT_EQ(kinds_in(t, SYL_FINISH), (std::vector<int>{23}));
    EXPECT_EQ(*syl_tnod_word(t, x(ctx, 1)) & 0x1e, 0u);
    EXPECT_EQ(t->searched_inputs, 0);
    EXPECT_EQ(t->rule_generation, 3);
    // A rule the user sets on X3: given and searched, the missing branch and re-choice re-open.
    script(t, {{20, SYL_FINISH}, {22, SYL_FINISH}, {29, SYL_WANT}});
    ASSERT_EQ(syl305(t, x(ctx, 3)), 0);
    EXPECT_EQ(*syl_tnod_word(t, x(ctx, 3)) & 0x104, 0x104u);
    EXPECT_EQ(kinds_in(t, SYL_WANT), (std::vector<int>{20, 22, 29}));
    // Settling the split needs the node's statistics.
    script(t, {{1, SYL_WANT}});
    EXPECT_EQ(syl325(t, 6, -1, set, 0, -1), -320);
    vekhost::clear_conditions();
    stats_present(ctx, 1);
    script(t, {{1, SYL_WANT}, {17, SYL_WANT}, {23, SYL_WANT}, {29, SYL_FINISH}});
    ASSERT_EQ(syl325(t, 6, -1, set, 0, -1), 0);
    EXPECT_EQ(kinds_in(t, SYL_WANT), (std::vector<int>{29}));
    expect_counts(t);
  });
}

TEST(SylNodeTasks, StoredSplitsAreSkippedKeptOrDropped) {
  with_tree(Vars{}, 2, [](KelContext *ctx) {
    stats_present(ctx, 1);
    SylNodeTasks *t = record(ctx, 1);
    KelVariableSet *set = ctx->variable_set;
    syltree::store_split(ctx, 1, x(ctx, 1), 5);
    syltree::store_split(ctx, 1, x(ctx, 2), 5);
    // Kind 14 consumes the stored splits (searched, never handed out) and stops at X3.
    int32_t input = 0;
    ASSERT_EQ(syl316(t, 14, set, &input), 0);
    EXPECT_EQ(input, -1);
    EXPECT_EQ(t->searched_inputs, 2);
    for (int i : {1, 2}) EXPECT_EQ(*syl_tnod_word(t, x(ctx, i)) & 0x6, 0x6u) << i;
    // Two rules: the agreement kind has something to compare and is kept.
    int32_t needed = -1;
    ASSERT_EQ(syl_tnod_is_option_corr_needed(t, &needed), 0);
    EXPECT_EQ(needed, 1);
    // Search again with the rule generation unchanged: the current splits are kept, kinds from
    // 19 on re-open (nothing was dropped).
    t->rule_generation = 5;
    script(t, {{14, SYL_FINISH}, {17, SYL_FINISH}, {19, SYL_FINISH}, {20, SYL_FINISH}, {22, SYL_FINISH},
               {29, SYL_FINISH}});
    ASSERT_EQ(syl325(t, 10, -1, set, 0, 5), 0);
    EXPECT_EQ(kinds_in(t, SYL_WANT), (std::vector<int>{19, 20, 22, 29}));
    int32_t rules = 0;
    ASSERT_EQ(kel154(syltree::node(ctx, 1), KEL_SUB_RULES, &rules), 0);
    EXPECT_EQ(rules, 2);
    // A splits stamped before the request's generation are out of date: dropped, the search re-opens.
    script(t, {{14, SYL_FINISH}, {17, SYL_FINISH}, {19, SYL_FINISH}, {29, SYL_FINISH}});
    ASSERT_EQ(syl325(t, 10, -1, set, 0, 7), 0);
    EXPECT_EQ(kinds_in(t, SYL_WANT), (std::vector<int>{14, 17, 19, 29}));
    ASSERT_EQ(kel154(syltree::node(ctx, 1), KEL_SUB_RULES, &rules), 0);
    EXPECT_EQ(rules, 0);
    // At most one rule: the agreement kind finishes.
    ASSERT_EQ(syl_tnod_is_option_corr_needed(t, &needed), 0);
    EXPECT_EQ(needed, 0);
    EXPECT_EQ(t->state[23], SYL_FINISH);
    expect_counts(t);
  });
}

TEST(SylNodeTasks, RegressionSplitVariableAndRegressionKinds) {
  struct Case {
    std::vector<int32_t> roles;
    int rc;
    int32_t input;  // X<input> when found
  } cases[] = {{{}, 1, 0}, {{16, 15}, 0, 2}, {{14}, 0, 1}, {{15, 14}, -387, 0}};
  for (const Case &c : cases) {
    Vars v;
    v.roles = c.roles;
    with_tree(v, 2, [&](KelContext *ctx) {
      SylNodeTasks *t = record(ctx, 1);
      int32_t variable = -1;
      EXPECT_EQ(syl320(t, ctx->variable_set, &variable), c.rc);
      vekhost::clear_conditions();
      if (c.rc == 0) {
        EXPECT_EQ(variable, x(ctx, c.input));
      }
      EXPECT_EQ((t->flags & SYL_TN_NO_REG_SPLIT) != 0, c.rc == 1);
      // The regression kinds are wanted with a regression input, needed only when the model allows
      // them: kind 10 while the node has no model, kind 13 not.
      if (c.roles.empty()) return;
      int32_t needed = -1;
      ASSERT_EQ(syl_tnod_is_fit_needed(t, 10, &needed), 0);
      EXPECT_EQ(needed, 0);
      ctx->tgen->flag_word1 |= 0x200000;
      ASSERT_EQ(syl_tnod_is_fit_needed(t, 10, &needed), 0);
      EXPECT_EQ(needed, 1);
      ASSERT_EQ(syl_tnod_is_fit_needed(t, 13, &needed), 0);
      EXPECT_EQ(needed, 0);
    });
  }
}

TEST(SylNodeTasks, GroupingModelsRebuildAnIntervalInputsRuleWithoutData) {
  with_tree(Vars{}, 2, [](KelContext *ctx) {
    ctx->tgen->model_kind = KEL_KIND_WOE_GROUPING;
    ctx->tgen->group_method_interval = 0;  // interval inputs are not grouped by a search
    stats_present(ctx, 1);
    SylNodeTasks *t = record(ctx, 1);
    syltree::store_split(ctx, 1, x(ctx, 1), 0);
    *syl_tnod_word(t, x(ctx, 1)) |= SYL_IN_TAKEN_SEARCH | SYL_IN_SEARCHED | SYL_IN_CHOSEN;
    script(t, {{14, SYL_WANT}, {17, SYL_WANT}, {20, SYL_FINISH}, {21, SYL_FINISH}, {25, SYL_WANT}, {29, SYL_FINISH}});
    ASSERT_EQ(syl325(t, 10, -1, ctx->variable_set, x(ctx, 1), -1), 0);
    int32_t rules = -1;
    ASSERT_EQ(kel154(syltree::node(ctx, 1), KEL_SUB_RULES, &rules), 0);
    EXPECT_EQ(rules, 0);  // the stored split is dropped
    EXPECT_EQ(*syl_tnod_word(t, x(ctx, 1)) & 0x1f, 0u);
    EXPECT_EQ(kinds_in(t, SYL_WANT), (std::vector<int>{16, 20, 21, 29}));
    EXPECT_EQ(kinds_in(t, SYL_FINISH), (std::vector<int>{14, 17, 25}));
    EXPECT_EQ(t->given_input, x(ctx, 1));
    expect_counts(t);
  });
}

TEST(SylNodeTasks, SurrogateRounds) {
  with_tree(Vars{}, 2, [](KelContext *ctx) {
    ctx->tgen->surrogate_count = 1;
    stats_present(ctx, 1);
    SylNodeTasks *t = record(ctx, 1);
    script(t, {{24, SYL_FINISH}, {25, SYL_FINISH}, {26, SYL_FINISH}, {27, SYL_FINISH}, {28, SYL_ACTIVE}});
    for (int32_t p = 1; p <= t->position_count; ++p) *syl_tnod_word(t, p) |= SYL_IN_TAKEN_OTHER | SYL_IN_SURROGATE_DONE;
    ASSERT_EQ(syl321(t, ctx->variable_set), 0);
    EXPECT_EQ(kinds_in(t, SYL_WANT), (std::vector<int>{25, 26, 27, 28}));
    EXPECT_EQ(t->active_count, 0);
    expect_counts(t);
    for (int32_t p = 1; p <= t->position_count; ++p) EXPECT_EQ(*syl_tnod_word(t, p) & 0x60, 0u) << p;
    int32_t rounds = 0;
    ASSERT_EQ(syl315(t, &rounds), 0);
    EXPECT_EQ(rounds, 1);
    // Finishing the surrogate kinds with none of them running: the wanted ones end, then -387.
    EXPECT_EQ(syl323(t), -387);
    vekhost::clear_conditions();
    EXPECT_EQ(kinds_in(t, SYL_WANT), (std::vector<int>{28}));
    script(t, {{25, SYL_ACTIVE}, {26, SYL_FINISH}});
    ASSERT_EQ(syl324(t, 26), 0);
    EXPECT_EQ(kinds_in(t, SYL_WANT), (std::vector<int>{25, 26}));
    expect_counts(t);
  });
}

}  // namespace
