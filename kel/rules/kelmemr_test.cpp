// Candidate-rule memory: scripted offers checked after every step, the adjustments of the
// ranking, surrogate memories, sizes, reads, errors, and the context's rule memories.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/test_conditions.h"
#include "kel/rules/kelmemr.h"
#include "kel/search/kelsearch.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace {

class Memory : public ::testing::Test {
 protected:
  KelContext *ctx = nullptr;
  KelTgen *g = nullptr;
  std::vector<void *> blocks;
  void SetUp() override {
    vekhost::clear_conditions();
    ASSERT_EQ(kel740(&ctx), 0);
    ASSERT_EQ(kel550(ctx->tgen, &g), 0);
    g->worth_limit = 1.0;
    g->flag_word1 = 0;
  }
  void TearDown() override {
    for (void *b : blocks) dsup_free(b);
    EXPECT_EQ(kel741(ctx), 0);
    vekhost::clear_conditions();
  }
  KelMemr *memory(int32_t L, int32_t no_limit = 0, int32_t B = 4, int32_t surrogates = 0) {
    int64_t bytes = 0;
    EXPECT_EQ(kel971(ctx, B, L, INT32_MIN, INT32_MIN, &bytes), 0);
    void *b = dsup_alloc(bytes);
    blocks.push_back(b);
    EXPECT_EQ(kel979(b, ctx, B, L, surrogates, no_limit, 11, 12, INT32_MIN, INT32_MIN, bytes), 0);
    return static_cast<KelMemr *>(b);
  }
  // Builds an interval rule on the input in a reserved slot.
  KelRule *build(KelMemr *m, int32_t input, double worth, double raw = -1) {
    KelRule *r = nullptr;
    EXPECT_EQ(kel981(m, KEL_RULE_INTERVAL, 2, 0, &r), 0);
    EXPECT_EQ(kel120(r, input, "<"), 0);
    EXPECT_EQ(kel121(r, 5, (r->flags & KEL_RULE_SURROGATE) ? 1 : -1), 0);
    EXPECT_EQ(kel122(r, (r->flags & KEL_RULE_SURROGATE) ? 2 : -1), 0);
    const bool sur = (r->flags & KEL_RULE_SURROGATE) != 0;
    EXPECT_EQ(sur ? kel125(r, worth) : kel127(r, worth, KEL_RULE_STAT_WORTH), 0);
    EXPECT_EQ(raw >= 0 ? kel127(r, raw, KEL_RULE_STAT_RAW_WORTH) : 0, 0);
    return r;
  }
  int offer(KelMemr *m, int32_t input, double worth, int32_t *rank, double divisor = 1.0, double raw = -1) {
    build(m, input, worth, raw);
    return kel986(ctx, m, 0, 0, 0, 0.0, divisor, rank);
  }
  // "inputs along the list | ranked saved offered"; the stored ranks must follow the list.
  std::string state(KelMemr *m) {
    int32_t ranked = 0, pending = 0, saved = 0;
    EXPECT_EQ(kel972(m, &ranked, &pending, &saved, nullptr, nullptr), 0);
    EXPECT_EQ(pending, 0);
    std::ostringstream os;
    for (int32_t n = 0; n < ranked; ++n) {
      int32_t input = 0, rank = -9;
      EXPECT_EQ(kel978(m, n, &input, nullptr, nullptr), 0);
      EXPECT_EQ(KelMemrGetRulePtrGivenX(m, input, nullptr, nullptr, &rank), 0);
      EXPECT_EQ(rank, n) << "input " << input;
      os << input << ' ';
    }
    os << "| " << ranked << ' ' << saved << ' ' << m->offered;
    return os.str();
  }
};

}  // namespace

TEST_F(Memory, ScriptedOffersRankTieRejectAndKeepSavedRules) {
  KelMemr *m = memory(3);
  const double tie = 5.0 * (1 + std::ldexp(1.0, -47));    // within r * 128 * 2^-53 of 5
  const double above = 5.0 * (1 + std::ldexp(1.0, -45));  // beyond it
  struct Step {
    const char *what;
    std::function<int(int32_t *)> act;
    int rc, rank;
    const char *after;
  } steps[] = {
      {"first rule", [&](int32_t *r) { return offer(m, 1, 5, r); }, 0, 0, "1 | 1 0 1"},
      {"worth at the limit", [&](int32_t *r) { return offer(m, 2, 1.0, r); }, 0, -1, "1 | 1 0 2"},
      {"new best", [&](int32_t *r) { return offer(m, 3, 7, r); }, 0, 0, "3 1 | 2 0 3"},
      {"tie goes after the older", [&](int32_t *r) { return offer(m, 4, tie, r); }, 0, 2, "3 1 4 | 3 0 4"},
      {"beyond the tie pushes the last out", [&](int32_t *r) { return offer(m, 5, above, r); }, 0, 1,
       "3 5 1 | 3 0 5"},
      {"weaker than a full list", [&](int32_t *r) { return offer(m, 6, 2, r); }, 0, -1, "3 5 1 | 3 0 6"},
      {"save input 1", [&](int32_t *) { return KelMemrSaveGivenX(m, 1); }, 0, 0, "1 3 5 | 3 1 6"},
      {"saved rules are not overtaken", [&](int32_t *r) { return offer(m, 7, 100, r); }, 0, 1, "1 7 3 | 3 1 7"},
      {"input 3 to the head, saved", [&](int32_t *) { return kel989(m, 3); }, 0, 0, "3 1 7 | 3 2 7"},
      {"nothing passes two saved on a full list", [&](int32_t *r) { return offer(m, 8, 50, r); }, 0, -1,
       "3 1 7 | 3 2 8"},
      {"remove rank 1", [&](int32_t *) { return kel983(m, 1); }, 0, 0, "3 7 | 2 1 8"},
      {"forced to a list with room",
       [&](int32_t *) {
         build(m, 9, 0.5);
         return kel987(m);
       },
       0, 0, "9 3 7 | 3 2 8"},
      {"forced to a full list frees rank L",
       [&](int32_t *) {
         build(m, 12, 0.5);
         return kel987(m);
       },
       0, 0, "12 9 3 | 3 3 8"},
      {"forced removes the same input first",
       [&](int32_t *) {
         build(m, 9, 0.5);
         return kel987(m);
       },
       0, 0, "9 12 3 | 3 3 8"},
      {"remove the head", [&](int32_t *) { return kel983(m, 0); }, 0, 0, "12 3 | 2 2 8"},
      {"appended after the saved", [&](int32_t *r) { return offer(m, 13, 3, r); }, 0, 2, "12 3 13 | 3 2 9"},
      {"purge the unsaved", [&](int32_t *) { return KelMemrPurgeUnSaved(m); }, 0, 0, "12 3 | 2 2 9"},
  };
  for (const auto &s : steps) {
    int32_t rank = 0;
    EXPECT_EQ(s.act(&rank), s.rc) << s.what;
    EXPECT_EQ(rank, s.rank) << s.what;
    EXPECT_EQ(state(m), s.after) << s.what;
  }
  // The forced rules carry worth and ranking worth 10.
  double w = 0, rw = 0;
  EXPECT_EQ(kel978(m, 0, nullptr, &w, &rw), 0);
  EXPECT_EQ(w, 10.0);
  EXPECT_EQ(rw, 10.0);
  EXPECT_EQ(m->best_ranking_worth, 10.0);
  // Reading past the end, and an input without a rule.
  EXPECT_EQ(kel978(m, 2, nullptr, &w, nullptr), 1);
  EXPECT_EQ(w, 0.0);
  KelRule *r = reinterpret_cast<KelRule *>(1);
  int32_t rank = 0;
  EXPECT_EQ(KelMemrGetRulePtrGivenX(m, 77, &r, &w, &rank), 1);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(w, -1.3407807929943e154);
  EXPECT_EQ(rank, INT32_MIN);
  EXPECT_EQ(kel975(m, 77, &rank), 1);
  EXPECT_EQ(rank, -1);
  EXPECT_EQ(kel975(m, 3, &rank), 0);
  EXPECT_EQ(rank, 1);
}

TEST_F(Memory, NoWorthLimitKeepsWorthAtTheLimitAndUnbuiltRulesAreDropped) {
  KelMemr *m = memory(2, 1);
  int32_t rank = -5;
  EXPECT_EQ(offer(m, 1, 1.0, &rank), 0);
  EXPECT_EQ(rank, 0);
  EXPECT_EQ(offer(m, 2, 0.0, &rank), 0);
  EXPECT_EQ(rank, 1);
  // A reserved rule whose facts are unset is released without an offer.
  KelRule *r = nullptr;
  ASSERT_EQ(kel981(m, KEL_RULE_INTERVAL, 2, 0, &r), 0);
  EXPECT_EQ(kel986(ctx, m, 0, 0, 0, 0, 1, &rank), 0);
  EXPECT_EQ(rank, -1);
  EXPECT_EQ(state(m), "1 2 | 2 0 2");
}

TEST_F(Memory, InputsAdjustmentStoresWorthsAndCutsAtTheLimit) {
  g->flag_word3 |= KEL_F3_PVALUE;
  g->flag_word1 = KEL_F1_INPUTS;
  KelMemr *m = memory(4);
  KelMemr *keep = memory(4, 1);
  for (KelMemr *x : {m, keep}) {
    int32_t rank = 0;
    ASSERT_EQ(offer(x, 1, 5, &rank, 1, 5), 0);
    ASSERT_EQ(offer(x, 2, 1.5, &rank, 1, 1.5), 0);
    ASSERT_EQ(offer(x, 3, 3, &rank, 1, 3), 0);
    // factor x count = 1: nothing added, the worths are stored and the flag set.
    EXPECT_EQ(kel985(x, 0.5, 2), 0);
    EXPECT_TRUE(x->flags & KEL_MEMR_INPUTS_ADJUSTED);
    EXPECT_EQ(state(x), "1 3 2 | 3 0 3");
    // factor x count = 10 lowers every worth by 1; the last falls to the limit.
    EXPECT_EQ(kel985(x, 0.1, 100), 0);
  }
  EXPECT_EQ(state(m), "1 3 | 2 0 3");
  EXPECT_EQ(state(keep), "1 3 2 | 3 0 3");
  double w = 0, rw = 0, rule_worth = 0;
  KelRule *r = nullptr;
  EXPECT_EQ(kel978(m, 1, nullptr, &w, &rw), 0);
  EXPECT_DOUBLE_EQ(w, 2.0);
  EXPECT_EQ(rw, 3.0);  // ranking worths stay
  ASSERT_EQ(kel977(m, 1, &r, nullptr), 0);
  EXPECT_EQ(kel106(r, &rule_worth, KEL_RULE_STAT_WORTH), 0);
  EXPECT_DOUBLE_EQ(rule_worth, 2.0);
  EXPECT_EQ(kel978(keep, 2, nullptr, &w, nullptr), 0);
  EXPECT_DOUBLE_EQ(w, 0.5);
  // Without the bit nothing happens.
  g->flag_word1 = 0;
  KelMemr *plain = memory(2);
  EXPECT_EQ(kel985(plain, 0.1, 100), 0);
  EXPECT_FALSE(plain->flags & KEL_MEMR_INPUTS_ADJUSTED);
}

TEST_F(Memory, DepthKassRatioDivisorAndReuseFactor) {
  // Depth: the offset -log10(factor) is added to the worth, which is stored in the rule.
  g->flag_word3 |= KEL_F3_PVALUE;
  g->flag_word1 = KEL_F1_DEPTH;
  KelMemr *m = memory(3);
  ASSERT_EQ(kel980(m, ctx, -1, 100.0, 1, 2), 0);
  int32_t rank = 0;
  ASSERT_EQ(offer(m, 1, 5, &rank, 1, 5), 0);
  ASSERT_EQ(offer(m, 2, 2.5, &rank, 1, 2.5), 0);  // 0.5 after the offset: rejected
  EXPECT_EQ(rank, -1);
  double w = 0;
  EXPECT_EQ(kel978(m, 0, nullptr, &w, nullptr), 0);
  EXPECT_EQ(w, 3.0);
  EXPECT_EQ(kel988(m, 10.0), 0);
  EXPECT_EQ(m->depth_offset, -1.0);

  // KASS: the worth is the split search's adjusted worth of the test statistic and the raw worth,
  // with the caller's three integers and double passed through.
  g->flag_word1 = KEL_F1_KASS;
  g->criterion = KEL_CRIT_PCHISQ;
  KelMemr *k = memory(3);
  // Without the test statistic the ranking ends with 1 and keeps the slot.
  EXPECT_EQ(offer(k, 1, 5, &rank, 1, 5), 1);
  int32_t pending = 0;
  EXPECT_EQ(kel972(k, nullptr, &pending, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(pending, 1);
  KelRule *held = nullptr;
  ASSERT_EQ(kel977(k, -1, &held, nullptr), 0);
  ASSERT_EQ(kel127(held, 10.0, KEL_RULE_STAT_TEST), 0);
  double adjusted = 0;
  ASSERT_EQ(kel401(10.0, KEL_ADJ_KASS, KEL_CRIT_PCHISQ, KEL_RULE_INTERVAL, 2, 2, 6, 0, 100.0,
                   1.7976931348623157e308, 5.0, &adjusted),
            0);
  ASSERT_GT(adjusted, 1.0);
  ASSERT_NE(adjusted, 5.0);
  EXPECT_EQ(kel986(ctx, k, 2, 6, 0, 100.0, 1, &rank), 0);
  EXPECT_EQ(rank, 0);
  double stored = 0;
  EXPECT_EQ(kel106(held, &stored, KEL_RULE_STAT_WORTH), 0);
  EXPECT_EQ(stored, adjusted);
  EXPECT_EQ(kel984(k), 1);
  EXPECT_EQ(offer(k, 2, 5, &rank, 1, 1.3407807929943e154), 0);  // needs no adjustment
  EXPECT_EQ(rank, 0);
  EXPECT_EQ(kel978(k, 0, nullptr, &w, nullptr), 0);
  EXPECT_EQ(w, 1.3407807929943e154);
  vekhost::clear_conditions();

  // Worth ratio of option trees: a candidate below half the best is rejected.
  g->flag_word3 = 0;
  g->flag_word1 = 0;
  g->model_kind = KEL_KIND_OPTION_TREE;
  g->option_tree_34 = 0.5;
  KelMemr *o = memory(3);
  ASSERT_EQ(offer(o, 1, 10, &rank), 0);
  ASSERT_EQ(offer(o, 2, 4, &rank), 0);
  EXPECT_EQ(rank, -1);
  ASSERT_EQ(offer(o, 3, 6, &rank), 0);
  EXPECT_EQ(state(o), "1 3 | 2 0 3");

  // "PRICE HANDICAP": the ranking worth is the worth over the caller's divisor.
  g->model_kind = KEL_KIND_TREE;
  g->price_option = 2;
  KelMemr *p = memory(3);
  ASSERT_EQ(offer(p, 1, 6, &rank, 3.0), 0);
  ASSERT_EQ(offer(p, 2, 3, &rank, 1.0), 0);
  EXPECT_EQ(state(p), "2 1 | 2 0 2");
  double rw = 0;
  EXPECT_EQ(kel978(p, 1, nullptr, &w, &rw), 0);
  EXPECT_EQ(w, 6.0);
  EXPECT_EQ(rw, 2.0);

  // Reuse factor: an input that already splits a node ranks by half its worth.
  g->price_option = 4;
  g->variable_reuse_limit = 0.5;
  ASSERT_EQ(kel759(ctx, 4), 0);
  int32_t a = 0, b = 0;
  ASSERT_EQ(kel674(ctx->variable_set, 1, "A", &a), 0);
  ASSERT_EQ(kel674(ctx->variable_set, 1, "B", &b), 0);
  ASSERT_EQ(KelVsetSetNPrimary(ctx->variable_set, a, 1), 0);
  KelMemr *f = memory(3);
  ASSERT_EQ(offer(f, a, 6, &rank), 0);
  ASSERT_EQ(offer(f, b, 4, &rank), 0);
  EXPECT_EQ(kel978(f, 1, nullptr, nullptr, &rw), 0);
  EXPECT_EQ(rw, 3.0);
  EXPECT_EQ(f->ranked, 2);
  EXPECT_EQ(kel978(f, 0, &a, nullptr, nullptr), 0);
  EXPECT_EQ(a, b);
}

TEST_F(Memory, SurrogateMemoryRanksByAgreement) {
  g->surrogate_count = 2;
  KelMemr *m = memory(4, 0, 4, 2);
  ASSERT_EQ(kel982(m, ctx, 0.5, 3, 4), 0);
  EXPECT_EQ(m->rule_limit, 2);
  EXPECT_EQ(m->allocated_limit, 4);
  int32_t rank = 0;
  ASSERT_EQ(offer(m, 1, 0.7, &rank), 0);
  ASSERT_EQ(offer(m, 2, 0.4, &rank), 0);
  EXPECT_EQ(rank, -1);
  ASSERT_EQ(offer(m, 3, 0.9, &rank), 0);
  ASSERT_EQ(offer(m, 4, 0.8, &rank), 0);
  EXPECT_EQ(state(m), "3 4 | 2 0 4");
  KelRule *r = nullptr;
  ASSERT_EQ(kel977(m, 0, &r, nullptr), 0);
  EXPECT_TRUE(r->flags & KEL_RULE_SURROGATE);
  // Back to a main memory for the next node: the allocated limit again.
  ASSERT_EQ(kel980(m, ctx, -1, dsup_missing(), 5, 6), 0);
  EXPECT_EQ(m->rule_limit, 4);
  EXPECT_FALSE(m->flags & KEL_MEMR_SURROGATE);
  EXPECT_EQ(state(m), "| 0 0 0");
}

TEST_F(Memory, SizesAndTheLayoutStayInsideTheBlock) {
  int64_t bytes = 0, slot = 0;
  ASSERT_EQ(kel971(ctx, 4, 3, INT32_MIN, INT32_MIN, &bytes), 0);
  EXPECT_EQ(bytes, 144 + 4 * ((128 + 16 * 4) + 144));
  ASSERT_EQ(kel759(ctx, 4), 0);
  ctx->variable_set->maxNominalLevels = 20;
  g->surrogate_count = 2;
  ASSERT_EQ(kel_memr_rule_bytes(ctx, 4, INT32_MIN, INT32_MIN, &slot), 0);
  EXPECT_EQ(slot, 128 + 8 * 4 + 56);  // nominal primary: round8(2 * (4 + 20 + 1)) = 56
  ASSERT_EQ(kel_memr_rule_bytes(ctx, 4, 5, INT32_MIN, &slot), 0);
  EXPECT_EQ(slot, 128 + 16 * 4);  // capped to 5 categories the interval rule is larger
  ctx->variable_set->maxNominalLevels = INT32_MAX;
  vekhost::clear_conditions();
  EXPECT_EQ(kel971(ctx, 4, INT32_MAX - 1, INT32_MIN, INT32_MIN, &bytes), -287);
  EXPECT_TRUE(has_condition(287));
  ctx->variable_set->maxNominalLevels = 0;

  // A re-initialisation with a larger limit than the block holds is refused, the memory intact.
  KelMemr *m = memory(2);
  int32_t rank = 0;
  ASSERT_EQ(offer(m, 1, 5, &rank), 0);
  std::vector<char> before(reinterpret_cast<char *>(m), reinterpret_cast<char *>(m) + m->header.byte_length);
  EXPECT_EQ(kel980(m, ctx, 9, dsup_missing(), 0, 0), -323);
  EXPECT_EQ(std::memcmp(before.data(), m, before.size()), 0);
  // A rule with more categories than the slot was sized for is refused.
  KelRule *r = nullptr;
  EXPECT_EQ(kel981(m, KEL_RULE_NOMINAL, 2, 500, &r), -389);
  // Totals over the ranked rules.
  ASSERT_EQ(offer(m, 2, 4, &rank), 0);
  int32_t total = 0, best = 0, largest = -1, ocap = 0;
  int64_t length = 0;
  EXPECT_EQ(kel973(m, &total), 0);
  EXPECT_EQ(total, 4);
  EXPECT_EQ(kel974(m, &best), 0);
  EXPECT_EQ(best, 2);
  EXPECT_EQ(kel976(m, &length), 0);
  EXPECT_EQ(length, 2 * (128 + 16 * 4));
  EXPECT_EQ(KelMemrGetMaxCats(m, &largest, &ocap), 0);
  EXPECT_EQ(largest, 0);
  EXPECT_EQ(ocap, INT32_MIN);
}

TEST_F(Memory, ErrorsRaiseTheirConditions) {
  KelMemr *m = memory(1);
  char wrong[512] = {};
  auto *bad = reinterpret_cast<KelMemr *>(wrong);
  KelRule *r = nullptr;
  int32_t rank = 0;
  struct Case {
    const char *what;
    std::function<int()> call;
    int rc;
    uint32_t condition;
  } cases[] = {
      {"null memory", [&] { return kel972(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }, -342, 391},
      {"wrong tag", [&] { return kel983(bad, 0); }, -342, 396},
      {"depth on a wrong tag", [&] { return kel988(bad, 2.0); }, -390, 396},
      {"rank with nothing pending", [&] { return kel986(ctx, m, 0, 0, 0, 0, 1, &rank); }, -316, 316},
      {"pending rule without one", [&] { return kel977(m, -1, &r, nullptr); }, -316, 316},
      {"rank past the list", [&] { return kel977(m, 0, &r, nullptr); }, -323, 323},
      {"remove past the list", [&] { return kel983(m, 0); }, -388, 388},
      {"input not positive", [&] { return kel989(m, 0); }, -343, 343},
      {"append without branches",
       [&] {
         kel981(m, KEL_RULE_INTERVAL, 2, 0, &r);
         int rc = kel970(m, 0, dsup_missing());
         kel984(m);
         return rc;
       },
       -387, 387},
      {"second reservation",
       [&] {
         kel981(m, KEL_RULE_INTERVAL, 2, 0, &r);
         int rc = kel981(m, KEL_RULE_INTERVAL, 2, 0, &r);
         kel984(m);
         return rc;
       },
       -316, 316},
      {"append to a full list",
       [&] {
         build(m, 1, 5);
         kel970(m, 0, dsup_missing());
         build(m, 2, 5);
         int rc = kel970(m, 0, dsup_missing());
         kel984(m);
         return rc;
       },
       -316, 316},
  };
  for (const auto &c : cases) {
    vekhost::clear_conditions();
    EXPECT_EQ(c.call(), c.rc) << c.what;
    EXPECT_TRUE(has_condition(c.condition)) << c.what;
    if (c.rc == -342) {
      EXPECT_TRUE(has_condition(342)) << c.what;
    }
  }
  EXPECT_EQ(state(m), "1 | 1 0 0");
}

TEST_F(Memory, ContextMemoriesAreKeptWhenLargeEnoughAndGrownOtherwise) {
  g->maximum_branches = 3;
  g->rule_count_less_one = 4;  // five rules
  g->surrogate_count = 2;
  ASSERT_EQ(kel744(ctx, 0, 21, 22, nullptr), 0);
  KelMemr *m = ctx->primary_rules;
  ASSERT_NE(m, nullptr);
  // 144 + 6 x (slot + 144); the slot holds an interval rule of three branches, 128 + 48.
  EXPECT_EQ(m->header.byte_length, 144u + 6 * (176 + 144));
  EXPECT_EQ(m->rule_limit, 5);
  EXPECT_EQ(m->surrogate_limit, 2);
  EXPECT_EQ(m->branch_capacity, 3);
  EXPECT_EQ(m->caller1, 21);
  // A smaller need keeps the block and its recorded length.
  g->rule_count_less_one = 1;
  ASSERT_EQ(kel744(ctx, 0, 1, 2, nullptr), 0);
  EXPECT_EQ(ctx->primary_rules, m);
  EXPECT_EQ(m->header.byte_length, 144u + 6 * (176 + 144));
  EXPECT_EQ(m->rule_limit, 2);
  // A larger need grows it; under a pool whose every resize moves, the block moves.
  auto *pool = vekhost::proc_pool();
  pool->moving_realloc = true;
  g->rule_count_less_one = 9;
  ASSERT_EQ(kel744(ctx, 0, 1, 2, nullptr), 0);
  pool->moving_realloc = false;
  KelMemr *grown = ctx->primary_rules;
  EXPECT_NE(grown, m);
  EXPECT_EQ(grown->header.byte_length, 144u + 11 * (176 + 144));
  EXPECT_EQ(grown->rule_limit, 10);
  int32_t rank = 0;
  EXPECT_EQ(offer(grown, 1, 5, &rank), 0);
  EXPECT_EQ(rank, 0);
  // A failed growth leaves the memory as it was.
  g->rule_count_less_one = 30;
  pool->refuse_request = pool->stats.requests + 1;
  vekhost::clear_conditions();
  EXPECT_EQ(kel744(ctx, 0, 1, 2, nullptr), -374);
  pool->refuse_request = -1;
  EXPECT_EQ(ctx->primary_rules, grown);
  EXPECT_EQ(state(grown), "1 | 1 0 1");
  vekhost::clear_conditions();
  // Kind 1 into the caller's own slot: sized by the inputs, no worth limit.
  KelMemr *own = nullptr;
  ASSERT_EQ(kel759(ctx, 4), 0);
  ASSERT_EQ(kel744(ctx, 1, 7, 8, &own), 0);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->flags & KEL_MEMR_NO_WORTH_LIMIT);
  EXPECT_EQ(own->caller2, 8);
  EXPECT_EQ(ctx->model_rules, nullptr);
  blocks.push_back(own);
  // Kind 2: the node models' memory.
  g->node_model_inputs = 3;
  g->node_model_branches = 2;
  ASSERT_EQ(kel744(ctx, 2, 0, 0, nullptr), 0);
  ASSERT_NE(ctx->model_rules, nullptr);
  EXPECT_EQ(ctx->model_rules->rule_limit, 3);
  EXPECT_EQ(ctx->model_rules->branch_capacity, 2);
}
