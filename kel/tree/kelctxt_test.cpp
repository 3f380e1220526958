// The target descriptor, the decision variable and the treatment profit matrix of a run.
#include "host/test_conditions.h"
#include "kel/frame/kelinitt_testutil.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregt.h"
#include "kel/tree/keltret.h"

namespace {

// A run with a class target of n levels L0 .. L(n-1) and a decision variable.
struct Targets : TargetRun {
  int32_t y = 0, d = 0;
  explicit Targets(int32_t n, int32_t level = 0) {
    y = var("Y", 2, level);
    d = var("DEC", 1, 0);
    std::vector<std::string> texts;
    for (int32_t k = 0; k < n; ++k) texts.push_back("L" + std::to_string(k));
    if (level != 2) levels(y, texts);
    EXPECT_EQ(KelInitConformY(ctx), 0);
  }
  KelClassTarget *target() { return static_cast<KelClassTarget *>(slot(KEL_SLOT_TARGET)); }
};

TEST(KelTargetSetUp, DescriptorMadeOnceThenChecked) {
  Targets r(3);
  ASSERT_EQ(kel748(r.ctx, 2, -1), 0);
  KelClassTarget *ct = r.target();
  ASSERT_NE(ct, nullptr);
  int32_t n = 0, d = 0;
  ASSERT_EQ(kel505(ct, &n, &d, nullptr), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(d, 2);
  EXPECT_TRUE(r.ctx->model_flags & 0x8);
  EXPECT_EQ(kel748(r.ctx, 2, 3), 0);
  EXPECT_EQ(r.target(), ct);
  EXPECT_EQ(kel748(r.ctx, 2, 4), -392);
  EXPECT_EQ(kel748(r.ctx, 5, -1), -392);
  EXPECT_EQ(r.target(), ct);

  TargetRun untyped;
  EXPECT_EQ(kel748(untyped.ctx, 0, 0), -316);
  EXPECT_EQ(kel757(untyped.ctx, nullptr), -316);
  untyped.ctx->model_flags = 0x4002000;  // a class target without a target variable
  EXPECT_EQ(kel748(untyped.ctx, 0, -1), -388);
}

TEST(KelTargetSetUp, SplitOptionsAndPriorModes) {
  struct Case {
    uint32_t word1, word3;
    int32_t level;
    uint32_t in_search, alter, mode;
  };
  const uint32_t P = KEL_F1_PRIORSPLIT, C = KEL_F1_COSTSPLIT;
  const Case cases[] = {
      {P | C, 0, 0, KEL_CLAT_PRIORS_IN_SEARCH, KEL_CLAT_COSTS_ALTER_PRIORS, KEL_CLAT_MODE_TRAINING},
      {P, 0x10, 0, KEL_CLAT_PRIORS_IN_SEARCH, 0, KEL_CLAT_MODE_EQUAL},
      {C, 0x40, 0, 0, KEL_CLAT_COSTS_ALTER_PRIORS, KEL_CLAT_MODE_TRAINING},
      {P | C, 0x10, 1, KEL_CLAT_PRIORS_IN_SEARCH, 0, KEL_CLAT_MODE_EQUAL},  // ordinal: split mode 0
  };
  for (const Case &k : cases) {
    Targets r(3, k.level);
    r.g->flag_word1 |= k.word1;
    r.g->flag_word3 |= k.word3;
    ASSERT_EQ(kel748(r.ctx, 0, -1), 0);
    uint32_t flags = 0;
    int32_t d = -1;
    ASSERT_EQ(kel505(r.target(), nullptr, &d, &flags), 0);
    EXPECT_EQ(flags & KEL_CLAT_PRIORS_IN_SEARCH, k.in_search) << k.word1 << " " << k.level;
    EXPECT_EQ(flags & KEL_CLAT_COSTS_ALTER_PRIORS, k.alter) << k.word1 << " " << k.level;
    EXPECT_EQ(flags & KEL_CLAT_MODE_MASK, k.mode) << k.word3;
    // Without decisions a nominal target's decisions are its classes; an ordinal target gets a
    // decision per level with values of its own.
    EXPECT_EQ(d, 3);
    EXPECT_EQ(flags & KEL_CLAT_NO_DECISIONS, k.level == 1 ? 0u : uint32_t{KEL_CLAT_NO_DECISIONS});
  }
}

TEST(KelTargetSetUp, DecisionVariableLevels) {
  Targets r(3);
  int32_t position = -1;
  ASSERT_EQ(kel757(r.ctx, &position), 0);
  EXPECT_EQ(position, r.d);
  KelLevelTable *t = r.table(r.d);
  ASSERT_EQ(r.count(t), 3);
  EXPECT_EQ(r.text(t, 0) + r.text(t, 1) + r.text(t, 2), "L0L1L2");
  EXPECT_EQ(r.g->decision_alternatives, 3);
  EXPECT_TRUE(r.g->flag_word3 & KEL_F3_ALTERNATIVES_GIVEN);
  r.g->decision_alternatives = 7;
  EXPECT_EQ(kel757(r.ctx, nullptr), 1);  // the variable had levels: the count is left alone
  EXPECT_EQ(r.g->decision_alternatives, 7);

  Targets interval(0, 2);
  ASSERT_EQ(kel757(interval.ctx, nullptr), 0);
  KelLevelTable *a = interval.table(interval.d);
  ASSERT_EQ(interval.count(a), 1);
  EXPECT_EQ(interval.text(a, 0), "AVE");
  EXPECT_EQ(interval.g->decision_alternatives, 1);
  ASSERT_EQ(kel748(interval.ctx, 0, 0), 0);
  EXPECT_NE(kel_regt_get_ptr(interval.slot(KEL_SLOT_TARGET)), nullptr);
}

TEST(KelTargetSetUp, TreatmentDecisionNames) {
  struct Case {
    int32_t target_levels;  // with two treatments the decisions are one less
    int rc;
    std::vector<std::string> names;  // decisions 1, 9, 10 and 100 when there are that many
  };
  const Case cases[] = {{10, 0, {"D__1", "D__9"}},
                        {11, 0, {"D__1", "D__9", "D_10"}},
                        {101, 0, {"D__1", "D__9", "D_10", "D100"}},
                        {1001, -319, {}}};
  for (const Case &k : cases) {
    Targets r(k.target_levels);
    int32_t treat = r.var("T", 9, 0);
    r.levels(treat, {"CTRL", "TREAT"});
    KelTret *m = nullptr;
    EXPECT_EQ(kel752(r.ctx, &m), k.rc) << k.target_levels;
    if (k.rc != 0) {
      EXPECT_EQ(r.slot(KEL_SLOT_PROFIT), nullptr);  // refused before the matrix is made
      continue;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(r.slot(KEL_SLOT_PROFIT), m);
    const int32_t D = k.target_levels - 1;
    EXPECT_EQ(r.g->decision_alternatives, D);
    EXPECT_TRUE(r.g->flag_word1 & 0x8000);
    KelLevelTable *t = r.table(r.d);
    ASSERT_EQ(r.count(t), D);
    const int32_t at[] = {0, 8, 9, 99};
    for (size_t i = 0; i < k.names.size(); ++i) EXPECT_EQ(r.text(t, at[i]), k.names[i]);
    EXPECT_EQ(kel751(r.ctx, 2, D, k.target_levels, nullptr), -395);  // one matrix per run
  }
  Targets plain(3);  // no treatment variable: no matrix
  EXPECT_EQ(kel752(plain.ctx, nullptr), 0);
  EXPECT_EQ(plain.slot(KEL_SLOT_PROFIT), nullptr);

  Targets other(3);  // decisions of another kind refuse the matrix before it is kept
  other.g->flag_word1 |= 0x200;
  EXPECT_EQ(kel751(other.ctx, 2, 2, 3, nullptr), -166);
  EXPECT_EQ(other.slot(KEL_SLOT_PROFIT), nullptr);
}

}  // namespace
