// Tree parameters set and read by identifier, the derived values, and the option setters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/host.h"
#include "kel/frame/kelinit.h"
#include "kel/frame/kelparm.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

struct Ctx {
  KelContext *ctx = nullptr;
  KelTgen *g = nullptr;
  explicit Ctx(int32_t kind = KEL_KIND_TREE, int64_t n = 1000) {
    vekhost::clear_conditions();
    vekhost::clear_captured();
    EXPECT_EQ(kel740(&ctx), 0);
    g = ctx->tgen;
    g->model_kind = kind;
    ctx->observation_count = n;
    ctx->run_flags |= KEL_RUN_BATCH;
  }
  ~Ctx() {
    EXPECT_EQ(kel741(ctx), 0);
    vekhost::clear_conditions();
  }
  double get(int32_t id, int expect_rc) const {
    double v = -999;
    EXPECT_EQ(kel439(ctx, id, &v), expect_rc) << "id " << id;
    return v;
  }
  static std::string log() { return vekhost::captured_log(); }
  static size_t conditions() { return vekhost::pending_conditions().size(); }
};

constexpr double MISSING_MARK = -1e300;  // stands for the host missing value in the tables below

}  // namespace

// Set a value, then read it back: result codes, stored values, clamps and their messages.
TEST(KelInitSet, SetAndReadBack) {
  struct Case {
    int32_t id;
    double set;
    int set_rc;
    double read;   // read back after the set (when set_rc is 0)
    int read_rc;
    const char *message;  // a text the log must show, or null for none
    int warnings;         // the rise of warning_count
  };
  const Case cases[] = {
      {9, 12.7, 0, 12, 0, nullptr, 0},                 // truncated toward zero
      {9, -1, 0, 5000, 1, nullptr, 0},                  // second reset value
      {9, -0.5, -327, 0, 0, nullptr, 0},
      {30, 60, 0, 51, 0, "At most 51 rules", 0},       // clamp to 51, no warning counted
      {30, 51, 0, 51, 0, nullptr, 0},
      {30, 0, 334, 0, 0, nullptr, 0},                   // stop code, no traceback
      {30, -3, 0, 3, 0, nullptr, 0},                    // one rule per input: no inputs, kind default
      {31, -2, 335, 0, 0, nullptr, 0},
      {31, 60, 0, 50, 0, "At most 50 surrogate", 0},
      {20, 1, -324, 0, 0, nullptr, 0},
      {20, 150, 0, 100, 0, "The value of MAXBRANCHES is above its limit; 100 is used", 1},
      {21, 80, 0, 50, 0, "MAXDEPTH is above its limit; 50", 1},
      {21, 0, 0, 0, 0, nullptr, 0},
      {7, 20000, 0, 10000, 0, "INTERVALBINS", 1},
      {19, 10001, 0, 10000, 0, "SEARCHBINS", 1},
      {72, 51, 0, 50, 0, "MAXNEWDEPTH", 1},
      {23, 32767, -166, 0, 0, nullptr, 0},
      {23, 32766, 0, 32766, 0, nullptr, 0},
      {6, 5000, 0, 4096, 0, nullptr, 0},                // floor(5000 / 1024) x 1024
      {6, -123, 0, 0, 0, nullptr, 0},
      {6, -1, -337, 0, 0, nullptr, 0},
      {24, -123, 0, 5, 0, nullptr, 0},                  // a reset stores 5
      {24, 0, -330, 0, 0, nullptr, 0},
      {100, -1, 323, 0, 0, nullptr, 0},
      {101, 7, -166, 0, 0, nullptr, 0},
      {101, -123, 0, 10, 0, nullptr, 0},
      {101, -3, 0, -3, 0, nullptr, 0},
      {93, 12345, 0, 12345, 0, nullptr, 0},
      {93, -1, -166, 0, 0, nullptr, 0},
      {11, 1.5, -323, 0, 0, nullptr, 0},
      {11, 0.1, 0, 0.1, 0, nullptr, 0},
      {18, 1, -166, 0, 0, nullptr, 0},
      {18, 0.1, 0, 0.1, 0, nullptr, 0},
      {74, 0, -340, 0, 0, nullptr, 0},
      {74, 0.05, 0, 0.05, 0, nullptr, 0},
      {75, -1, -341, 0, 0, nullptr, 0},
      {61, 1, -338, 0, 0, nullptr, 0},
      {27, 1, -331, 0, 0, nullptr, 0},
      {81, -7, 0, -3, 1, nullptr, 0},                   // any value is stored; the read applies the rule
      {81, 1e30, 0, 2147483647, 0, nullptr, 0},         // saturated, not an overflowing conversion
      {92, -3, 0, -3, 0, nullptr, 0},
      {92, 0, -166, 0, 0, nullptr, 0},
      {2, -1, -166, 0, 0, nullptr, 0},
      {3, 0.25, 0, 0.25, 0, nullptr, 0},
      {69, 0.5, 0, 0.5, 0, nullptr, 0},
      {69, -1, -323, 0, 0, nullptr, 0},
      {1, 3, -323, 0, 0, nullptr, 0},
      {25, 3, -323, 0, 0, nullptr, 0},
      {99, 3, -323, 0, 0, nullptr, 0},
      {9, MISSING_MARK, -323, 0, 0, nullptr, 0},
      {21, MISSING_MARK, -323, 0, 0, nullptr, 0},
      {80, MISSING_MARK, -323, 0, 0, nullptr, 0},
  };
  for (const Case &k : cases) {
    Ctx c;
    const double value = k.set == MISSING_MARK ? dsup_missing() : k.set;
    const uint8_t warnings = c.ctx->warning_count;
    EXPECT_EQ(kel716(c.ctx, k.id, value), k.set_rc) << "id " << k.id << " value " << k.set;
    // A refusal raises the condition of its code, which names the option; only the negative
    // codes are errors (the stop codes add no traceback entry).  Successes raise nothing.
    EXPECT_EQ(Ctx::conditions(), k.set_rc != 0 ? 1u : 0u) << "id " << k.id << " value " << k.set;
    if (k.set_rc != 0 && Ctx::conditions() == 1) {
      const vekhost::Condition &cond = vekhost::pending_conditions()[0];
      EXPECT_EQ(cond.code, VEK_COND_BASE + static_cast<uint32_t>(k.set_rc < 0 ? -k.set_rc : k.set_rc));
      EXPECT_EQ(cond.values().size(), 1u) << "id " << k.id;
    }
    vekhost::clear_conditions();
    if (k.set_rc == 0) {
      EXPECT_EQ(c.get(k.id, k.read_rc), k.read) << "id " << k.id << " value " << k.set;
    }
    if (k.message != nullptr) {
      EXPECT_NE(Ctx::log().find(k.message), std::string::npos) << k.id << ": " << Ctx::log();
    } else {
      EXPECT_EQ(Ctx::log(), "") << k.id;
    }
    EXPECT_EQ(c.ctx->warning_count - warnings, k.warnings) << k.id;
  }
}

// A refused value leaves the block as it was.
TEST(KelInitSet, RefusedValueStoresNothing) {
  Ctx c;
  ASSERT_EQ(kel716(c.ctx, 20, 7), 0);
  EXPECT_EQ(kel716(c.ctx, 20, 1), -324);
  EXPECT_EQ(c.get(20, 0), 7);
  ASSERT_EQ(kel716(c.ctx, 30, 10), 0);
  EXPECT_EQ(kel716(c.ctx, 30, 40000), 334);
  EXPECT_EQ(c.get(30, 0), 10);
  EXPECT_EQ(c.g->rule_count_less_one, 9);
  // With the uncapped bit 60 is kept (stored as 59).
  c.g->flag_word5 |= KEL_F5_NRULES_UNCAPPED;
  ASSERT_EQ(kel716(c.ctx, 30, 60), 0);
  EXPECT_EQ(c.get(30, 0), 60);
  EXPECT_EQ(Ctx::log(), "");
}

TEST(KelInitSet, FlagsOfGivenValues) {
  Ctx c;
  ASSERT_EQ(kel716(c.ctx, 2, 0.5), 0);
  EXPECT_TRUE(c.g->flag_word1 & KEL_F1_BANDWIDTH);
  EXPECT_EQ(c.get(3, 0), 0.5);
  ASSERT_EQ(kel716(c.ctx, 6, 4096), 0);
  EXPECT_TRUE(c.g->flag_word3 & KEL_F3_MEMSIZE_GIVEN);
  ASSERT_EQ(kel716(c.ctx, 6, -123), 0);
  EXPECT_FALSE(c.g->flag_word3 & KEL_F3_MEMSIZE_GIVEN);
  EXPECT_EQ(c.g->memory_size, KEL_MEM_UNSET);
  ASSERT_EQ(kel716(c.ctx, 61, 40), 0);
  EXPECT_TRUE(c.g->flag_word4 & KEL_F4_SPLITSIZE_GIVEN);
  ASSERT_EQ(kel716(c.ctx, 61, -123), 0);
  EXPECT_FALSE(c.g->flag_word4 & KEL_F4_SPLITSIZE_GIVEN);
  EXPECT_EQ(c.get(61, 1), 10);
  // Resetting a double parameter stores the host missing value.
  ASSERT_EQ(kel716(c.ctx, 74, 0.05), 0);
  ASSERT_EQ(kel716(c.ctx, 74, -123), 0);
  EXPECT_TRUE(wzmis(c.g->alpha));
  EXPECT_EQ(c.get(74, 1), 0.2);
}

// The worth: only in the batch procedure; under a p-value criterion in (0, 1.00001].
TEST(KelInitSet, WorthNeedsTheBatchRunAndAPValueRange) {
  Ctx c;
  c.g->flag_word3 |= KEL_F3_PVALUE;
  EXPECT_EQ(kel716(c.ctx, 69, 0), -341);
  EXPECT_EQ(kel716(c.ctx, 69, 1.5), -341);
  EXPECT_EQ(kel716(c.ctx, 69, 1.00001), 0);
  c.ctx->run_flags &= ~KEL_RUN_BATCH;
  vekhost::clear_conditions();
  EXPECT_EQ(kel716(c.ctx, 69, 0.5), -316);
  EXPECT_EQ(c.g->worth, 1.00001);
}

// A refused value is named with its option (or saved-model label) in the message of its code; a
// stop code's message too, though it has no traceback entry.
TEST(KelInitSet, RefusalsNameTheOptionAndTheValue) {
  struct Case {
    int id;
    double value;
    int rc;
    const char *message;
  };
  const Case cases[] = {
      {23, 40000, -166, "Module error 166 (kelinit line "},
      {69, 0, -341, "Module error 341 (kelinit line "},
      {30, 0, 334, "Module error 334: The number of rules kept for a split is out of its range: NRULES=0."},
      {6, -2048, -337, ": A memory size, row count or price is out of its range: DATARAM=-2048."},
      {21, MISSING_MARK, -323, ": A value is missing or unset: MAXDEPTH=(missing)."},
      {1, 3, -323, ": A value is missing or unset: parameter 1=3."},
      {93, 1e300, -166, ": An option value is out of its range: SEED=1e+300."},
  };
  const char *names[] = {"MAXTREES=40000.", "p-value criterion is not in (0, 1]: WORTH=0.", nullptr, nullptr,
                         nullptr, nullptr, nullptr};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &k = cases[i];
    Ctx c;
    c.g->flag_word3 |= KEL_F3_PVALUE;
    EXPECT_EQ(kel716(c.ctx, k.id, k.value == MISSING_MARK ? dsup_missing() : k.value), k.rc) << k.id;
    for (const vekhost::Condition &cond : vekhost::pending_conditions()) EXPECT_NE(cond.code, VEK_COND_TRACE);
    vekhost::clear_captured();
    if (k.rc < 0) {
      xprrlog(0, VEK_COND_TRACE);
    } else {
      xprrlog(0, VEK_COND_BASE + static_cast<uint32_t>(k.rc));
    }
    EXPECT_NE(Ctx::log().find(k.message), std::string::npos) << Ctx::log();
    if (names[i] != nullptr) {
      EXPECT_NE(Ctx::log().find(names[i]), std::string::npos) << Ctx::log();
    }
  }
}

TEST(KelInitSet, GrowthMarkingCountsEverySuccessfulSet) {
  Ctx c;
  c.ctx->run_flags |= KEL_RUN_EDIT_HISTORY;
  c.g->growth_change_count = 0;
  ASSERT_EQ(kel716(c.ctx, 21, 4), 0);
  EXPECT_TRUE(c.g->flag_word3 & KEL_F3_GROWTH_CHANGED);
  ASSERT_EQ(kel716(c.ctx, 21, 4), 0);  // the same value counts as well
  EXPECT_EQ(c.g->growth_change_count, 2);
  EXPECT_EQ(kel716(c.ctx, 21, -1), -166);
  EXPECT_EQ(c.g->growth_change_count, 2);
  c.g->flag_word3 &= ~KEL_F3_GROWTH_CHANGED;
  ASSERT_EQ(kel716(c.ctx, 23, 3), 0);  // not a growth parameter
  EXPECT_FALSE(c.g->flag_word3 & KEL_F3_GROWTH_CHANGED);
  EXPECT_EQ(c.g->growth_change_count, 2);
  int32_t flag = -1;
  EXPECT_EQ(kel43a(84, &flag), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(kel43a(23, &flag), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(kel43a(103, &flag), -387);
  EXPECT_EQ(kel43a(1, &flag), -387);
}

// Effective leaf size: N / 1000 between the floor of 5 and the cap of 5000 above 5e6 observations;
// a leaf fraction gives N x f, with a given leaf size as the floor.
TEST(KelInitSet, EffectiveLeafSize) {
  struct Case {
    int64_t n;
    double leaf, fraction;  // -1: not given
    int rc;
    int32_t size;
  };
  const Case cases[] = {
      {2000000, -1, -1, 0, 2000},   // default fraction 0.001 of 2e6 = 2000, default size 2000
      {6000000, -1, -1, 0, 6000},   // 0.001 x 6e6 = 6000 above the default of 5000
      {3000, -1, -1, 0, 5},         // 3 from the fraction, 5 by default
      {5000, 20, 0.01, 0, 50},      // max(50, 20)
      {5000, 80, 0.01, 0, 80},
      {5000, -1, 0.01, 0, 50},
      {5000, 20, -1, 0, 20},
      {0, -1, 0.01, 1, KEL_INT_SENTINEL},  // no observation count: nothing stored
  };
  for (const Case &k : cases) {
    Ctx c(KEL_KIND_TREE, k.n);
    if (k.leaf > 0) {
      ASSERT_EQ(kel716(c.ctx, 16, k.leaf), 0);
    }
    if (k.fraction >= 0) {
      ASSERT_EQ(kel716(c.ctx, 79, k.fraction), 0);
    }
    int32_t size = 0;
    EXPECT_EQ(kel_init_derive_leafsize(c.ctx, &size), k.rc) << k.n << " " << k.leaf << " " << k.fraction;
    EXPECT_EQ(size, k.size) << k.n << " " << k.leaf << " " << k.fraction;
    if (k.rc == 0) {
      EXPECT_EQ(c.get(99, 0), k.size);
    }
  }
  // The default leaf size of a plain tree by observation count.
  for (auto [n, size] : {std::pair<int64_t, double>{2000000, 2000}, {6000000, 5000}, {3000, 5}}) {
    Ctx c(KEL_KIND_TREE, n);
    EXPECT_EQ(c.get(16, 1), size) << n;
  }
  // A given split size of 8 halves it: 100 at 100,000 observations becomes 4.
  Ctx c(KEL_KIND_TREE, 100000);
  ASSERT_EQ(kel716(c.ctx, 61, 8), 0);
  int32_t size = 0;
  EXPECT_EQ(kel_init_derive_leafsize(c.ctx, &size), 0);
  EXPECT_EQ(size, 4);
}

TEST(KelInitSet, WorthLimit) {
  {
    Ctx c;
    c.g->flag_word3 |= KEL_F3_PVALUE;
    ASSERT_EQ(kel716(c.ctx, 74, 0.05), 0);
    ASSERT_EQ(kel_init_worth_limit(c.ctx), 0);
    EXPECT_NEAR(c.g->worth_limit, 1.3010299956639813, 1e-12);  // -log10(0.05)
    EXPECT_EQ(c.g->minimum_worth, 0);
    // Once the parameters are conformed, a new alpha updates the limit at once.
    c.ctx->model_flags |= 0x2;
    ASSERT_EQ(kel716(c.ctx, 74, 0.01), 0);
    EXPECT_NEAR(c.g->worth_limit, 2.0, 1e-12);
  }
  {
    Ctx c;
    ASSERT_EQ(kel_init_worth_limit(c.ctx), 0);
    EXPECT_EQ(c.g->alpha, 0.2);
    EXPECT_EQ(c.g->worth_limit, 0);
    c.ctx->model_flags |= 0x2;
    ASSERT_EQ(kel716(c.ctx, 75, 0.3), 0);
    EXPECT_EQ(c.g->worth_limit, 0.3);
  }
}

TEST(KelInitSet, ReuseLimitFollowsItsOptionBits) {
  Ctx c;
  ASSERT_EQ(kel716(c.ctx, 95, 0), 0);
  EXPECT_TRUE(c.g->flag_word1 & KEL_F1_USEVARONCE);
  EXPECT_EQ(c.g->variable_reuse_limit, 0);
  ASSERT_EQ(kel716(c.ctx, 95, 5), 0);
  EXPECT_FALSE(c.g->flag_word1 & KEL_F1_USEVARONCE);
  EXPECT_EQ(c.get(95, 0), 5);
  ASSERT_EQ(kel716(c.ctx, 95, 1e200), 0);
  EXPECT_TRUE(c.g->flag_word5 & KEL_F5_UNLIMITED_REUSE);
  EXPECT_EQ(c.g->variable_reuse_limit, 0x1p1022);
  c.g->flag_word1 |= KEL_F1_INPUTS;
  ASSERT_EQ(kel716(c.ctx, 95, 3), 0);
  EXPECT_FALSE(c.g->flag_word5 & KEL_F5_UNLIMITED_REUSE);
  EXPECT_EQ(c.g->variable_reuse_limit, -1.0);
}

TEST(KelInitSet, VariableCountCreatesTheVariableSet) {
  Ctx c;
  EXPECT_EQ(kel716(c.ctx, 71, 0), -336);
  ASSERT_EQ(kel716(c.ctx, 71, 3), 0);
  EXPECT_NE(c.ctx->variable_set, nullptr);
  EXPECT_EQ(c.ctx->variable_count, 5);
}

TEST(KelInitSet, NumericVector) {
  Ctx c;
  double out[4] = {};
  EXPECT_EQ(KelInitGetNumericVector(c.ctx, 0, 4, out), 1);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 10);
  EXPECT_EQ(out[2], 1);
  EXPECT_EQ(out[3], 1);
  const double bad[] = {3, 0.5};
  EXPECT_EQ(KelInitSetNumericVector(c.ctx, 0, 2, bad), -323);
  EXPECT_EQ(c.g->rule_vector[0], 3);
  vekhost::clear_conditions();
  const double good[] = {4.9, 2, 7, 8, 9, 10, 11};
  EXPECT_EQ(KelInitSetNumericVector(c.ctx, 0, 2, good), 0);
  double all[7] = {};
  EXPECT_EQ(KelInitGetNumericVector(c.ctx, 0, 7, all), 0);
  const double want[] = {4, 2, 1, 1, 1, 1, 1};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(all[i], want[i]) << i;
  EXPECT_EQ(KelInitSetNumericVector(c.ctx, 0, 9, good), 0);
  EXPECT_EQ(c.g->rule_vector[5], 10);
}

TEST(KelInitSet, PerVariableValues) {
  Ctx c;
  ASSERT_EQ(kel716(c.ctx, 71, 3), 0);
  ASSERT_EQ(kel716(c.ctx, 20, 4), 0);
  double v = 0;
  // No own value for the variable: the global one and its result.
  EXPECT_EQ(kel43d(c.ctx, 20, &v, 1), 0);
  EXPECT_EQ(v, 4);
  ASSERT_EQ(kel71e(c.ctx, 20, 9.8, 1), 0);
  EXPECT_EQ(kel43d(c.ctx, 20, &v, 1), 0);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(kel43d(c.ctx, 20, &v, 0), 0);
  EXPECT_EQ(v, 4);
  EXPECT_EQ(kel43d(c.ctx, 16, &v, 1), 1);  // the global leaf size's default
  EXPECT_EQ(kel71e(c.ctx, 16, 9, 1), -323);
  EXPECT_EQ(kel43d(c.ctx, 21, &v, 1), -323);
  vekhost::clear_conditions();
  ASSERT_EQ(kel71e(c.ctx, 21, 3, 0), 0);
  EXPECT_EQ(c.get(21, 0), 3);
}

TEST(KelInitSet, LiftDepthChangeInvalidatesTheOverview) {
  Ctx c;
  KelTrov *v = nullptr;
  ASSERT_EQ(kel198(c.ctx->tree, &v), 0);
  ASSERT_EQ(kel716(c.ctx, 18, 0.2), 0);  // first set: nothing to invalidate
  v->overview_flags |= 0x40;
  ASSERT_EQ(kel716(c.ctx, 18, 0.2), 0);  // unchanged
  EXPECT_TRUE(v->overview_flags & 0x40);
  ASSERT_EQ(kel716(c.ctx, 18, 0.3), 0);
  EXPECT_FALSE(v->overview_flags & 0x40);
}

TEST(KelInitSet, DefaultRoutines) {
  Ctx c(KEL_KIND_BOOST, 1000);
  double d = 0;
  int32_t i = 0;
  int64_t l = 0;
  EXPECT_EQ(kel_init_default_alpha(c.ctx, &d), 0);
  EXPECT_EQ(d, 0.2);
  EXPECT_EQ(kel_init_default_stochastic(c.ctx, &d), 0);
  EXPECT_EQ(d, 0.6);
  EXPECT_EQ(kel_init_default_maxdepth(c.ctx, &i), 0);
  EXPECT_EQ(i, 2);
  ASSERT_EQ(kel716(c.ctx, 21, 9), 0);
  EXPECT_EQ(kel_init_default_maxdepth(c.ctx, &i), 0);
  EXPECT_EQ(i, 2);  // boosting keeps its stumps' depth whatever is stored
  c.g->model_kind = KEL_KIND_TREE;
  EXPECT_EQ(kel_init_default_maxdepth(c.ctx, &i), 0);
  EXPECT_EQ(i, 9);
  EXPECT_EQ(kel_init_default_exhaustive(c.ctx, &l), 0);
  EXPECT_EQ(l, 5000);
  EXPECT_EQ(kel_init_default_plants_at_once(c.ctx, &i), 0);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(kel_init_default_splitprecision(c.ctx, &i), 0);
  EXPECT_EQ(i, -3);
  EXPECT_EQ(kel_init_default_leaffraction(c.ctx, &d), 0);
  EXPECT_EQ(d, 0.001);
  c.ctx->front_end_mode = 6;
  EXPECT_EQ(kel_init_default_nsurrs(c.ctx, &i), 0);
  EXPECT_EQ(i, 10);
  i = -5;
  EXPECT_EQ(kel_init_default_criterion(c.ctx, &i), 0);  // no target known: nothing delivered
  EXPECT_EQ(i, -5);
}

TEST(KelInitFlags, SequenceGroupKeepsOneMember) {
  Ctx c;
  EXPECT_EQ(kel717(c.ctx, 0x60000), -166);
  EXPECT_EQ(kel717(c.ctx, 0xA0000), -166);
  vekhost::clear_conditions();
  ASSERT_EQ(kel717(c.ctx, 0x20000), 0);
  KelTrov *v = nullptr;
  ASSERT_EQ(kel198(c.ctx->tree, &v), 0);
  v->overview_flags |= 0x370;
  ASSERT_EQ(kel717(c.ctx, 0x40000), 0);  // replaces 0x20000 and makes the assessment stale
  EXPECT_EQ(c.g->flag_word1 & 0xE0000, 0x40000u);
  EXPECT_EQ(v->overview_flags & 0x370, 0u);
  ASSERT_EQ(kel718(c.ctx, 0x40000), 0);  // the group keeps a member
  EXPECT_EQ(c.g->flag_word1 & 0xE0000, 0x20000u);
  ASSERT_EQ(kel718(c.ctx, 0x20000), 0);
  EXPECT_EQ(c.g->flag_word1 & 0xE0000, 0x40000u);
}

TEST(KelInitFlags, OnceOnlyVariablesCountAsAGrowthChange) {
  Ctx c;
  c.ctx->run_flags |= KEL_RUN_EDIT_HISTORY;
  c.g->growth_change_count = 0;
  ASSERT_EQ(kel717(c.ctx, KEL_F1_USEVARONCE), 0);
  EXPECT_EQ(c.g->variable_reuse_limit, 0);
  EXPECT_EQ(c.g->growth_change_count, 1);
  ASSERT_EQ(kel717(c.ctx, KEL_F1_USEVARONCE | KEL_F1_INPUTS), 0);
  EXPECT_EQ(c.g->growth_change_count, 1);
  ASSERT_EQ(kel718(c.ctx, KEL_F1_USEVARONCE), 0);
  EXPECT_EQ(c.g->variable_reuse_limit, -1.0);
  int32_t flag = 0;
  kel43b(0x200000, &flag);
  EXPECT_EQ(flag, 1);
  kel43b(0x200010, &flag);
  EXPECT_EQ(flag, 0);
}

TEST(KelInitFlags, CriterionAgainstTheTargetKind) {
  struct Case {
    uint64_t target;  // model_flags target-kind bits before the call
    int32_t criterion;
    int rc;
    uint64_t after;
  };
  const Case cases[] = {
      {0x2000, 7, -281, 0x2000}, {0x1000, 0, -283, 0x1000}, {0x4000, 0, -282, 0x4000},
      {0, 12, 0, 0},             {0, 14, 0, 0},             {0, 8, 0, 0x2000},
      {0, 7, 0, 0x1000},         {0x4000, 14, 0, 0x4000},   {0, 15, -323, 0},
  };
  for (const Case &k : cases) {
    Ctx c;
    c.ctx->model_flags = k.target;
    EXPECT_EQ(kel710(c.ctx, k.criterion), k.rc) << k.criterion;
    EXPECT_EQ(c.ctx->model_flags, k.after) << k.criterion;
    EXPECT_EQ(c.g->criterion, k.rc == 0 ? k.criterion : KEL_CRITERION_UNSET) << k.criterion;
  }
  Ctx c;
  ASSERT_EQ(kel710(c.ctx, 8), 0);
  EXPECT_TRUE(c.g->flag_word3 & KEL_F3_PVALUE);
  ASSERT_EQ(kel710(c.ctx, 4), 0);
  EXPECT_FALSE(c.g->flag_word3 & KEL_F3_PVALUE);
  c.g->model_kind = KEL_KIND_BOOST;  // boosting takes any criterion
  c.ctx->model_flags = 0x2000;
  EXPECT_EQ(kel710(c.ctx, 7), 0);
}

TEST(KelInitFlags, KindPolicyPrice) {
  Ctx c;
  c.g->model_kind = KEL_KIND_UNSET;
  int32_t v = 0;
  EXPECT_EQ(kel700(c.ctx, &v), 1);
  EXPECT_EQ(v, 4);
  EXPECT_EQ(kel719(c.ctx, 11), -166);
  ASSERT_EQ(kel719(c.ctx, 9), 0);
  EXPECT_EQ(c.g->model_kind, 3);
  EXPECT_EQ(kel719(c.ctx, 3), 0);
  EXPECT_EQ(kel719(c.ctx, 4), -166);
  EXPECT_EQ(kel715(c.ctx, 10), -166);
  EXPECT_EQ(kel720(c.ctx, 4), -166);
  vekhost::clear_conditions();
  EXPECT_EQ(Ctx::log(), "");
  ASSERT_EQ(kel715(c.ctx, 9), 0);
  EXPECT_NE(Ctx::log().find("NOTE: Missing values get a branch"), std::string::npos);
  EXPECT_EQ(kel438(c.ctx, &v), 0);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(kel701(c.ctx, &v), 1);
  ASSERT_EQ(kel720(c.ctx, 2), 0);
  EXPECT_EQ(kel701(c.ctx, &v), 0);
  EXPECT_EQ(v, 2);
}

TEST(KelInitFlags, PValueAdjustment) {
  Ctx c;
  EXPECT_EQ(kel721(c.ctx, 0x22, 0), -166);
  EXPECT_EQ(kel721(c.ctx, 0x88, 0), -166);
  vekhost::clear_conditions();
  c.g->flag_word1 = 0x5500;
  EXPECT_EQ(kel721(c.ctx, 0x02, -1), 0);  // criterion unset: result 0
  EXPECT_EQ(c.g->flag_word1, 0x5503u);
  EXPECT_EQ(c.g->adjustment_input_count, -1);
  EXPECT_EQ(kel721(c.ctx, -1, 7), 0);     // keep the bits, count 7 clears 0x1
  EXPECT_EQ(c.g->flag_word1, 0x5502u);
  EXPECT_EQ(c.g->adjustment_input_count, 7);
  EXPECT_EQ(kel721(c.ctx, 0xA0, -5), 0);  // another count: only the bits
  EXPECT_EQ(c.g->flag_word1, 0x55A0u);
  EXPECT_EQ(c.g->adjustment_input_count, 7);
  c.ctx->read_model_version = 9;           // older saved models: 0x1 means 0x10
  ASSERT_EQ(kel721(c.ctx, 0x01, 3), 0);
  EXPECT_EQ(c.g->flag_word1 & 0xff, 0x10u);
  c.g->criterion = 4;
  EXPECT_EQ(kel721(c.ctx, 0x02, 3), 1);
  int32_t bits = 0, n = 0;
  EXPECT_EQ(kel703(c.ctx, &bits, &n), 1);
  EXPECT_EQ(bits, 2);
  EXPECT_EQ(n, 3);
  c.g->adjustment_input_count = 0;
  c.g->criterion = 8;
  EXPECT_EQ(kel703(c.ctx, &bits, &n), 0);
  EXPECT_EQ(n, -32768);
  ASSERT_EQ(kel72a(c.ctx, 85), 0);
  EXPECT_EQ(c.g->flag_word1 & 0x22, 0x20u);
  ASSERT_EQ(kel72a(c.ctx, 86), 0);
  EXPECT_EQ(c.g->flag_word1 & 0x22, 0x02u);
  ASSERT_EQ(kel72b(c.ctx, 88), 0);
  EXPECT_TRUE(c.g->flag_word1 & 0x40);
  EXPECT_EQ(kel72a(c.ctx, 89), -323);
}

TEST(KelInitFlags, SubtreeChoice) {
  Ctx c;
  EXPECT_EQ(kel723(c.ctx, 0x4000, 0.5), 328);
  // A stop code: no traceback entry, only the condition that carries the value to its message.
  ASSERT_EQ(Ctx::conditions(), 1u);
  vekhost::clear_captured();
  xprrlog(0, VEK_COND_BASE + 328);
  EXPECT_NE(Ctx::log().find("Module error 328: The requested number of leaves is below 1: 0."), std::string::npos)
      << Ctx::log();
  vekhost::clear_captured();
  vekhost::clear_conditions();
  EXPECT_EQ(c.g->flag_word1 & 0x7000, 0u);
  ASSERT_EQ(kel723(c.ctx, 0x4000, 12.9), 0);
  EXPECT_EQ(c.g->flag_word1 & 0x7000, 0x4000u);
  EXPECT_EQ(c.g->subtree_leaf_count, 12);
  EXPECT_EQ(Ctx::log(), "");
  ASSERT_EQ(kel723(c.ctx, 0x4000, 3e9), 0);
  EXPECT_EQ(c.g->flag_word1 & 0x7000, 0x2000u);
  EXPECT_NE(Ctx::log().find("The requested number of leaves, 3e+09, is too large"), std::string::npos)
      << Ctx::log();
  ASSERT_EQ(kel723(c.ctx, 0x1000, 0), 0);
  EXPECT_EQ(c.g->flag_word1 & 0x7000, 0x1000u);
}

TEST(KelInitFlags, SearchBitsAndGroupingMethods) {
  Ctx c;
  EXPECT_EQ(kel71c(c.ctx, 0x6), -166);
  EXPECT_EQ(kel71a(c.ctx, 0x3), -166);
  vekhost::clear_conditions();
  ASSERT_EQ(kel71c(c.ctx, 0x2), 0);
  ASSERT_EQ(kel71c(c.ctx, 0x4), 0);
  EXPECT_EQ(c.g->flag_word2 & 0x6, 0x4u);
  ASSERT_EQ(kel71c(c.ctx, 0x20), 0);
  EXPECT_EQ(c.g->flag_word2 & 0x60, 0x60u);
  ASSERT_EQ(kel71d(c.ctx, 0x20), 0);
  EXPECT_EQ(c.g->flag_word2 & 0x60, 0x40u);
  int32_t m = 0;
  EXPECT_EQ(kel43g(c.ctx, 2, &m), 1);  // the stored 6 reads as 3
  EXPECT_EQ(m, 3);
  ASSERT_EQ(kel71g(c.ctx, 2, 4), 0);
  ASSERT_EQ(kel71g(c.ctx, 7, 5), 0);
  EXPECT_EQ(kel43g(c.ctx, 2, &m), 0);
  EXPECT_EQ(m, 4);
  EXPECT_EQ(kel43g(c.ctx, 1, &m), 1);
}

// A refused event text leaves neither text nor length behind.
TEST(KelInitFlags, EventText) {
  Ctx c;
  ASSERT_EQ(kel_init_set_event_tgen(c.ctx, 3, "YES"), 0);
  EXPECT_EQ(std::string(c.g->event_text, 3), "YES");
  EXPECT_EQ(kel_init_set_event_tgen(c.ctx, 0, "NO"), -388);
  EXPECT_EQ(c.g->event_text, nullptr);
  EXPECT_EQ(c.g->event_text_length, 0);
}

// Leaf and split size after the load: a given split size alone halves into the effective leaf size;
// otherwise the leaf size is derived and a split size that was not given becomes twice it.
TEST(KelInitSet, LeafAndSplitSizeAgreeAfterTheLoad) {
  struct Case {
    int64_t n;
    double leaf, fraction, split;  // -1: not given
    int32_t effective, split_after;
  };
  const Case cases[] = {
      {20, -1, -1, 50, 25, 50},     // split size 50 given alone: leaf 25
      {20, -1, -1, 51, 25, 51},     // halved toward zero
      {1000, 8, -1, -1, 8, 16},     // leaf size 8: split 16
      {1000, 8, -1, 10, 8, 10},     // a given split size stays, even below twice the leaf
      {3000, -1, -1, -1, 5, 10},    // default leaf size 5 at 3000 rows
      {5000, -1, 0.01, -1, 50, 100},
  };
  for (const Case &k : cases) {
    Ctx c(KEL_KIND_TREE, k.n);
    if (k.leaf > 0) {
      ASSERT_EQ(kel716(c.ctx, 16, k.leaf), 0);
    }
    if (k.fraction >= 0) {
      ASSERT_EQ(kel716(c.ctx, 79, k.fraction), 0);
    }
    if (k.split > 0) {
      ASSERT_EQ(kel716(c.ctx, 61, k.split), 0);
    }
    EXPECT_EQ(KelInitConformLeafSplitSize(c.ctx), 0) << k.n << " " << k.leaf << " " << k.split;
    EXPECT_EQ(c.g->effective_leaf_size, k.effective) << k.n << " " << k.leaf << " " << k.split;
    EXPECT_EQ(c.g->split_size, k.split_after) << k.n << " " << k.leaf << " " << k.split;
  }
  // No row count known and a leaf fraction: nothing can be derived and nothing changes.
  Ctx c(KEL_KIND_TREE, 0);
  ASSERT_EQ(kel716(c.ctx, 79, 0.01), 0);
  const int32_t split = c.g->split_size;
  EXPECT_EQ(KelInitConformLeafSplitSize(c.ctx), 0);
  EXPECT_EQ(c.g->split_size, split);
  // A context without its parameter block.
  KelTgen *g = c.ctx->tgen;
  c.ctx->tgen = nullptr;
  EXPECT_EQ(KelInitConformLeafSplitSize(c.ctx), -387);
  c.ctx->tgen = g;
  vekhost::clear_conditions();
}
