// Penalised logistic regression: column map and coding, the pass task's fit against a SciPy
// penalised fit (coefficients, deviance, hat-matrix trace, AIC, SBC), errors, scoring, and the
// keyed store.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelgrow_testing.h"
#include "kel/grow/kelplr.h"
#include "kel/grow/kelplr_fixture.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {

// A run context with the variables y (target), x1, x2 (interval) and z (nominal, three levels
// with the missing level 0); an observation is {y, x1, x2, z}.
struct PlrRun {
  KelContext *ctx = nullptr;
  KelLevelTable *levels = nullptr;
  KelEnginePool account{};
  enum { Y = 1, X1 = 2, X2 = 3, Z = 4 };

  PlrRun() {
    growtest::clear();
    EXPECT_EQ(kel740(&ctx), 0);
    int64_t bytes = 0;
    EXPECT_EQ(kel640(10, &bytes), 0);
    void *block = dsup_alloc(bytes);
    EXPECT_EQ(kel670(block, bytes), 0);
    ctx->variable_set = static_cast<KelVariableSet *>(block);
    add("y", 2, 0);
    add("x1", 7, 2);
    add("x2", 7, 2);
    add("z", 7, 0);
    kel600(6, KEL_VCHR_COUNTS | KEL_VCHR_MISSING_LEVEL, 8, &bytes);
    levels = static_cast<KelLevelTable *>(dsup_alloc(bytes));
    EXPECT_EQ(kel621(levels, bytes, KEL_VCHR_COUNTS | KEL_VCHR_MISSING_LEVEL, 8), 0);
    for (const char *k : {"A", "B", "C"}) {
      double code = 0;
      EXPECT_EQ(kel601(levels, k, 1, &code), 0);
    }
    EXPECT_EQ(kel675(ctx->variable_set, Z, levels), 0);
    account.pool = vekhost::proc_pool();
  }
  ~PlrRun() {
    EXPECT_EQ(kel741(ctx), 0);
    vekhost::set_option("DEBUGSWITCHES", "");
    growtest::clear();
  }
  void add(const char *name, int32_t role, int32_t level) {
    int32_t v = 0;
    EXPECT_EQ(kel674(ctx->variable_set, static_cast<int32_t>(std::string(name).size()), name, &v), 0);
    EXPECT_GE(kel687(ctx->variable_set, v, role), 0);
    EXPECT_GE(kel688(ctx->variable_set, v, level), 0);
  }
  // Runs a whole pass of the fixture's rows; the code of the task's end.
  int pass(KelPlrCapsule *cap, int64_t capacity = plrref::kRows) {
    KelEngineTask task{&account, capacity};
    EXPECT_EQ(KelPlrTaskInit(&task, cap), 0);
    for (int i = 0; i < plrref::kRows; ++i) {
      const double row[4] = {plrref::kY[i], plrref::kX1[i], plrref::kX2[i], plrref::kZ[i]};
      EXPECT_EQ(KelPlrTaskAccum(ctx, cap, nullptr, row), 0) << i;
    }
    return KelPlrTaskEnd(cap);
  }
};

// The fit of the first design: x1, x2, z and x1*z with penalty 0.5.
KelPlrCapsule *full_model(PlrRun &r) {
  const int32_t mains[3] = {PlrRun::X1, PlrRun::X2, PlrRun::Z};
  const int32_t starts[2] = {0, 2};
  const int32_t members[2] = {PlrRun::X1, PlrRun::Z};
  KelPlrCapsule *cap = nullptr;
  EXPECT_EQ(KelPlrAlloc(r.ctx, 3, mains, 1, starts, 2, members, 10, nullptr, &cap), 0);
  return cap;
}

void expect_fit(KelPlrCapsule *cap, const double *beta, int32_t B, double dev, double df, double aic, double sbc) {
  int32_t count = 0;
  double *b = nullptr;
  ASSERT_EQ(KelPlrCapGetPtrBeta(cap, &count, &b), 0);
  ASSERT_EQ(count, B);
  for (int32_t j = 0; j < B; ++j) EXPECT_NEAR(b[j], beta[j], 1e-6 * (1 + std::fabs(beta[j]))) << j;
  double n = 0, d = 0, f = 0, a = 0, s = 0;
  ASSERT_EQ(KelPlrCapGetFit(cap, &n, &d, &f, &a, &s), 0);
  EXPECT_EQ(n, plrref::kRows);
  EXPECT_NEAR(d, dev, 1e-8 * dev);
  EXPECT_NEAR(f, df, 1e-7 * df);
  EXPECT_NEAR(a, aic, 1e-7 * aic);
  EXPECT_NEAR(s, sbc, 1e-7 * sbc);
}

TEST(KelPlr, ColumnMapOfMainEffectsAndInteraction) {
  PlrRun r;
  KelPlrCapsule *cap = full_model(r);
  ASSERT_NE(cap, nullptr);
  EXPECT_EQ(cap->coefficient_count, 9);
  struct Case {
    int32_t term, first, count;
  };
  for (const Case &c : {Case{0, 1, 1}, Case{1, 2, 1}, Case{2, 3, 3}, Case{3, 6, 3}}) {
    int32_t first = 0, count = 0;
    ASSERT_EQ(kel_plr_term_columns(cap, c.term, &first, &count), 0);
    EXPECT_EQ(first, c.first) << c.term;
    EXPECT_EQ(count, c.count) << c.term;
  }
  int32_t e = 0, *terms = nullptr, q = 0, *starts = nullptr, m = 0, *members = nullptr;
  ASSERT_EQ(KelPlrCapGetPtrX(cap, &e, &terms), 0);
  EXPECT_EQ(e, 3);
  EXPECT_EQ(terms[3], 0);  // the first interaction
  ASSERT_EQ(KelPlrCapGetPtrIact(cap, &q, &starts, &m, &members), 0);
  EXPECT_EQ(q, 1);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(members[1], PlrRun::Z);
  // Not fitted yet.
  EXPECT_EQ(KelPlrCapGetPtrBeta(cap, nullptr, nullptr), 1);
  EXPECT_EQ(KelPlrCapGetFit(cap, nullptr, nullptr, nullptr, nullptr, nullptr), -395);
  // Above the level limit an input must be coded by a rule, and without a rule memory it cannot.
  const int32_t z = PlrRun::Z;
  int64_t bytes = 0;
  EXPECT_EQ(KelPlrCapBytesNeeded(r.ctx, 1, &z, 0, nullptr, 0, nullptr, 2, nullptr, &bytes), 1);
  EXPECT_EQ(KelPlrCapBytesNeeded(r.ctx, 1, &z, 0, nullptr, 0, nullptr, 0, nullptr, &bytes), 1);  // limit 2
  // An interaction list whose last start lies outside the members.
  const int32_t bad_starts[2] = {0, 3};
  EXPECT_EQ(KelPlrCapBytesNeeded(r.ctx, 1, &z, 1, bad_starts, 2, &z, 10, nullptr, &bytes), -387);
  dsup_free(cap);
}

TEST(KelPlr, PassFitMatchesScipyPenalisedFit) {
  PlrRun r;
  ASSERT_EQ(kel716(r.ctx, 97, plrref::kHalfPenalty), 0);
  ASSERT_EQ(kel716(r.ctx, 91, 200), 0);
  ASSERT_EQ(kel716(r.ctx, 96, 1e-15), 0);
  KelPlrCapsule *cap = full_model(r);
  EXPECT_EQ(cap->penalty, 0.5);
  ASSERT_EQ(r.pass(cap), 0);
  expect_fit(cap, plrref::kHalfBeta, 9, plrref::kHalfDeviance, plrref::kHalfDf, plrref::kHalfAic, plrref::kHalfSbc);
  // The arrays go back to the engine's pool; the fit stays.
  EXPECT_GT(r.account.peak, 0);
  ASSERT_EQ(KelPlrTaskDestruct(cap), 0);
  EXPECT_EQ(r.account.in_use, 0);
  EXPECT_EQ(cap->flags & (KEL_PLR_TASK_ACTIVE | KEL_PLR_TASK_FITTED), 0u);
  expect_fit(cap, plrref::kHalfBeta, 9, plrref::kHalfDeviance, plrref::kHalfDf, plrref::kHalfAic, plrref::kHalfSbc);
  dsup_free(cap);
}

TEST(KelPlr, DefaultPenaltyWhenParameterUnset) {
  PlrRun r;
  ASSERT_EQ(kel716(r.ctx, 91, 200), 0);
  ASSERT_EQ(kel716(r.ctx, 96, 1e-15), 0);
  const int32_t mains[2] = {PlrRun::X1, PlrRun::X2};
  const int32_t starts[2] = {0, 2};
  KelPlrCapsule *cap = nullptr;
  ASSERT_EQ(KelPlrAlloc(r.ctx, 2, mains, 1, starts, 2, mains, 0, nullptr, &cap), 0);
  EXPECT_EQ(cap->penalty, plrref::kDefaultPenalty);  // not the parameter's own default of 0.05
  ASSERT_EQ(r.pass(cap), 0);
  expect_fit(cap, plrref::kDefaultBeta, 4, plrref::kDefaultDeviance, plrref::kDefaultDf, plrref::kDefaultAic,
             plrref::kDefaultSbc);
  EXPECT_EQ(KelPlrTaskDestruct(cap), 0);
  dsup_free(cap);
}

TEST(KelPlr, UnfactorablePenalisedMatrixLeavesDegreesOfFreedomMissing) {
  // No penalty, and level columns beside the intercept: X'WX is singular.
  PlrRun r;
  ASSERT_EQ(kel716(r.ctx, 97, 0), 0);
  const int32_t z = PlrRun::Z;
  KelPlrCapsule *cap = nullptr;
  ASSERT_EQ(KelPlrAlloc(r.ctx, 1, &z, 0, nullptr, 0, nullptr, 10, nullptr, &cap), 0);
  ASSERT_EQ(r.pass(cap), 0);
  double dev = 0, df = 0, aic = 0, sbc = 0;
  ASSERT_EQ(KelPlrCapGetFit(cap, nullptr, &dev, &df, &aic, &sbc), 0);
  EXPECT_FALSE(wzmis(dev));
  EXPECT_TRUE(wzmis(df));
  EXPECT_TRUE(wzmis(aic));
  EXPECT_TRUE(wzmis(sbc));
  EXPECT_EQ(KelPlrTaskDestruct(cap), 0);
  dsup_free(cap);
}

TEST(KelPlr, TaskErrors) {
  PlrRun r;
  const int32_t mains[2] = {PlrRun::X1, PlrRun::X2};
  KelPlrCapsule *cap = nullptr;
  ASSERT_EQ(KelPlrAlloc(r.ctx, 2, mains, 0, nullptr, 0, nullptr, 0, nullptr, &cap), 0);
  int64_t first = -1, bytes = -1;
  ASSERT_EQ(KelPlrTaskBytesNeeded(cap, &first, &bytes), 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(bytes, 8 * (6 + 12));  // capacity 0 after the layout: the matrix and solver part only

  // No observation: -387.
  KelEngineTask task{&r.account, 4};
  ASSERT_EQ(KelPlrTaskInit(&task, cap), 0);
  ASSERT_EQ(KelPlrTaskBytesNeeded(cap, nullptr, &bytes), 0);
  EXPECT_EQ(bytes, 8 * (4 + 12 + (4 + 6 + 16)));  // targets, design, work
  EXPECT_EQ(KelPlrTaskEnd(cap), -387);
  EXPECT_TRUE(growtest::raised(387));

  // All rows in one class: -387 before any iteration; the intercept is left as it was.
  double *beta = nullptr;
  KelPlrCapGetPtrBeta(cap, nullptr, &beta);
  beta[0] = 7.0;
  beta[1] = 3.0;
  for (int i = 0; i < 4; ++i) {
    const double row[4] = {1.0, 0.5 * i, -0.25 * i, 1.0};
    ASSERT_EQ(KelPlrTaskAccum(r.ctx, cap, nullptr, row), 0);
  }
  EXPECT_EQ(KelPlrTaskEnd(cap), -387);
  EXPECT_EQ(beta[0], 7.0);
  EXPECT_EQ(beta[1], 0.0);
  // A fifth row would be written past the planned arrays.
  const double row[4] = {0.0, 1.0, 1.0, 1.0};
  EXPECT_EQ(KelPlrTaskAccum(r.ctx, cap, nullptr, row), -379);
  EXPECT_EQ(cap->rows, 4);
  EXPECT_EQ(KelPlrTaskDestruct(cap), 0);
  EXPECT_EQ(r.account.in_use, 0);

  // A capacity of 0 and a refused pool.
  KelEngineTask none{&r.account, 0};
  EXPECT_EQ(KelPlrTaskInit(&none, cap), -388);
  vekhost::proc_pool()->refuse_request = vekhost::proc_pool()->stats.requests + 2;
  EXPECT_EQ(KelPlrTaskInit(&task, cap), -374);
  vekhost::proc_pool()->refuse_request = -1;
  EXPECT_NE(cap->targets, nullptr);  // kept for the destruct
  EXPECT_EQ(KelPlrTaskDestruct(cap), 0);
  EXPECT_EQ(r.account.in_use, 0);
  EXPECT_EQ(KelPlrTaskEnd(nullptr), -390);
  dsup_free(cap);
}

TEST(KelPlr, MissingInteractionMemberSkipsTheRowAndTraceLinesAppear) {
  PlrRun r;
  vekhost::set_option("DEBUGSWITCHES", "kelplr");
  const int32_t mains[1] = {PlrRun::X1};
  const int32_t starts[2] = {0, 2};
  const int32_t members[2] = {PlrRun::X1, PlrRun::Z};
  KelPlrCapsule *cap = nullptr;
  ASSERT_EQ(KelPlrAlloc(r.ctx, 1, mains, 1, starts, 2, members, 10, nullptr, &cap), 0);
  KelEngineTask task{&r.account, 8};
  ASSERT_EQ(KelPlrTaskInit(&task, cap), 0);
  const double rows[][4] = {{0, 1.0, 0, 1}, {1, 2.0, 0, 2}, {0, -1.0, 0, 3}, {1, 0.5, 0, 1}, {1, 1.5, 0, 0}};
  for (const auto &row : rows) KelPlrTaskAccum(r.ctx, cap, nullptr, row);
  EXPECT_EQ(cap->rows, 4);  // the row with z missing is not counted
  EXPECT_EQ(cap->n, 4);
  ASSERT_EQ(KelPlrTaskEnd(cap), 0);
  const std::string log = vekhost::captured_log();
  EXPECT_NE(log.find("KEL PLR TASK INIT n_dim=8, betas=5, x_dim=40, work_dim=63"), std::string::npos) << log;
  EXPECT_NE(log.find("DEVIANCE= "), std::string::npos) << log;
  EXPECT_NE(log.find(", df="), std::string::npos);
  EXPECT_EQ(KelPlrTaskDestruct(cap), 0);
  dsup_free(cap);
}

TEST(KelPlr, ScoringBoundsPriorsAndMissingLevels) {
  PlrRun r;
  const int32_t mains[2] = {PlrRun::X1, PlrRun::Z};
  KelPlrCapsule *cap = nullptr;
  ASSERT_EQ(kel716(r.ctx, 20, 3), 0);  // a level limit of 0 takes the maximum number of branches
  ASSERT_EQ(KelPlrAlloc(r.ctx, 2, mains, 0, nullptr, 0, nullptr, 0, nullptr, &cap), 0);
  EXPECT_EQ(cap->level_limit, 3);
  double *beta = nullptr;
  KelPlrCapGetPtrBeta(cap, nullptr, &beta);
  // eta = 1 + 2 x1 + (0.5, -1, 0) for z.
  const double b[5] = {1.0, 2.0, 0.5, -1.0, 0.0};
  for (int j = 0; j < 5; ++j) beta[j] = b[j];
  struct Case {
    double x1, z, p;
  };
  for (const Case &c : {Case{0.0, 1, 1 / (1 + std::exp(-1.5))}, Case{-1.0, 2, 1 / (1 + std::exp(2.0))},
                        Case{22.0, 3, 1.0} /* eta exactly 45 */, Case{-23.0, 3, 0.0}}) {
    const double row[4] = {0, c.x1, 0, c.z};
    double raw[2] = {-1, -1};
    ASSERT_EQ(KelPlrCapScore(r.ctx, cap, nullptr, row, nullptr, raw), 0);
    EXPECT_DOUBLE_EQ(raw[1], c.p) << c.x1;
    EXPECT_DOUBLE_EQ(raw[0], 1 - c.p);
  }
  // Priors: normalised, or left as they are when their weighted sum is at most 1e-12.
  const double row[4] = {0, 0.0, 0, 1};
  const double p = 1 / (1 + std::exp(-1.5));
  const double priors[2] = {0.25, 0.75};
  double post[2];
  ASSERT_EQ(KelPlrCapScore(r.ctx, cap, priors, row, post, nullptr), 0);
  EXPECT_DOUBLE_EQ(post[1], p * 0.75 / (p * 0.75 + (1 - p) * 0.25));
  const double tiny[2] = {1e-13, 1e-13};
  ASSERT_EQ(KelPlrCapScore(r.ctx, cap, tiny, row, post, nullptr), 0);
  EXPECT_DOUBLE_EQ(post[1], p * 1e-13);
  // A missing level takes the training level shares (counts 1, 2, 5 of 8).
  for (auto [code, n] : {std::pair{1.0, 1}, {2.0, 2}, {3.0, 5}})
    for (int i = 0; i < n; ++i) kel604(r.levels, code, 1.0);
  const double missing[4] = {0, 0.0, 0, 0};
  double raw[2];
  ASSERT_EQ(KelPlrCapScore(r.ctx, cap, nullptr, missing, nullptr, raw), 0);
  EXPECT_DOUBLE_EQ(raw[1], 1 / (1 + std::exp(-(1.0 + 0.5 / 8 - 2.0 / 8))));
  // A missing interval value without an imputation value cannot be scored.
  const double no_x[4] = {0, dsup_missing(), 0, 1};
  EXPECT_EQ(KelPlrCapScore(r.ctx, cap, nullptr, no_x, nullptr, raw), -387);
  // A level index beyond the input's levels is refused rather than written past its columns.
  const double wild[4] = {0, 0.0, 0, 9};
  EXPECT_EQ(KelPlrCapScore(r.ctx, cap, nullptr, wild, nullptr, raw), -388);
  dsup_free(cap);
}

// ----- store -------------------------------------------------------------------------------------

struct Store {
  std::vector<char> block;
  KelPlrStore *s = nullptr;
  std::vector<KelPlrCapsule> caps = std::vector<KelPlrCapsule>(16);
  explicit Store(int32_t expected) {
    int64_t bytes = 0;
    EXPECT_EQ(KelPlrStoreBytesNeeded(expected, &bytes), 0);
    EXPECT_EQ(bytes, 48 + 32 * 3 * expected);
    block.resize(static_cast<size_t>(bytes));
    EXPECT_EQ(KelPlrStoreInit(block.data(), expected, bytes), 0);
    s = reinterpret_cast<KelPlrStore *>(block.data());
    for (auto &c : caps) c.header.type_tag = KEL_PLR_TAG;
  }
  KelPlrCapsule *cap(int i) { return &caps[static_cast<size_t>(i)]; }
  KelPlrCapsule *get(std::vector<int32_t> key, int32_t *slot = nullptr) {
    KelPlrCapsule *c = nullptr;
    int rc = KelPlrStoreGet(s, static_cast<int32_t>(key.size()), key.data(), slot, &c);
    return rc == 0 ? c : nullptr;
  }
};

TEST(KelPlrStore, HashChainsAndLookups) {
  growtest::clear();
  Store st(3);  // S = 9
  struct Reg {
    std::vector<int32_t> key;
    int cap;
    int32_t home;
  };
  const Reg regs[] = {{{2, 6}, 0, 3}, {{4, 3}, 1, 3}, {{5}, 2, 5}, {{}, 3, 0}, {{7, 1}, 4, 7}};
  for (const Reg &g : regs) {
    EXPECT_EQ(kel_plrs_home(static_cast<int32_t>(g.key.size()), g.key.data(), 9), g.home);
    ASSERT_EQ(KelPlrStoreRegister(st.s, static_cast<int32_t>(g.key.size()), g.key.data(), st.cap(g.cap)), 0);
  }
  // (3, 4) shares home 3 with (2, 6): it was probed to (3 + 3907) mod 9 = 4 and chained behind.
  int32_t slot = -1;
  EXPECT_EQ(st.get({2, 6}, &slot), st.cap(0));
  EXPECT_EQ(slot, 3);
  EXPECT_EQ(st.get({3, 4}, &slot), st.cap(1));
  EXPECT_EQ(slot, 4);
  EXPECT_EQ(st.get({5, 0}), st.cap(2));  // a two-part key with second part 0 is the one-part key
  EXPECT_EQ(st.get({}), st.cap(3));
  EXPECT_EQ(st.get({1, 7}), st.cap(4));  // registered as (7, 1)
  EXPECT_EQ(st.get({2, 3}), nullptr);
  EXPECT_EQ(st.get({6}), nullptr);
  int32_t registered = 0, size = 0;
  ASSERT_EQ(KelPlrStoreGetInfo(st.s, &registered, &size), 0);
  EXPECT_EQ(registered, 5);
  EXPECT_EQ(size, 9);

  // Iteration in slot order, not in registration order: 0, 3, 4, 5, 7.
  std::vector<int32_t> order;
  int32_t at = -1, len = 0, *key = nullptr;
  KelPlrCapsule *c = nullptr;
  while (KelPlrStoreGetNext(st.s, at, &at, &len, &key, &c) == 0) order.push_back(at);
  EXPECT_EQ(order, (std::vector<int32_t>{0, 3, 4, 5, 7}));
  EXPECT_EQ(at, INT32_MIN);
  EXPECT_EQ(KelPlrStoreGetNext(st.s, 1, &at, &len, &key, &c), 0);
  EXPECT_EQ(at, 3);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(key[0], 2);
  EXPECT_EQ(key[1], 6);

  // A key whose 32-bit product is negative has no home slot.
  const int32_t big[2] = {65536, 40000};
  EXPECT_LT(kel_plrs_home(2, big, 9), 0);
  EXPECT_EQ(KelPlrStoreRegister(st.s, 2, big, st.cap(5)), -388);
  EXPECT_EQ(st.get({40000, 65536}), nullptr);
  EXPECT_EQ(KelPlrStoreGet(nullptr, 0, nullptr, nullptr, nullptr), -390);
  EXPECT_EQ(KelPlrStoreGetInfo(reinterpret_cast<KelPlrStore *>(st.cap(0)), nullptr, nullptr), -390);
  growtest::clear();
}

TEST(KelPlrStore, FullTableAndStepMultipleOfTheTableSize) {
  growtest::clear();
  // S = 3: every key goes home to slot 0, 1 or 2; the fourth registration finds no room.
  Store st(1);
  for (int i = 0; i < 3; ++i) {
    const int32_t key = 3;  // home 0 each time
    ASSERT_EQ(KelPlrStoreRegister(st.s, 1, &key, st.cap(i)), 0) << i;
  }
  const int32_t key = 3;
  EXPECT_EQ(KelPlrStoreRegister(st.s, 1, &key, st.cap(3)), -379);
  EXPECT_EQ(st.get({3}), st.cap(0));  // the first of equal keys is found

  // S = 3 × 3907: the probe from home 10 cycles through 10, 3917 and 7824 only; once they are
  // taken the next free slot in order is used.
  Store big(3907);
  const int32_t k = 10;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(KelPlrStoreRegister(big.s, 1, &k, big.cap(i)), 0) << i;
  struct Where {
    int32_t after, slot, cap;
  };
  for (const Where &w : {Where{-1, 10, 0}, Where{10, 11, 3}, Where{11, 3917, 1}, Where{3917, 7824, 2}}) {
    int32_t at = -1;
    KelPlrCapsule *c = nullptr;
    ASSERT_EQ(KelPlrStoreGetNext(big.s, w.after, &at, nullptr, nullptr, &c), 0);
    EXPECT_EQ(at, w.slot);
    EXPECT_EQ(c, big.cap(w.cap));
  }
  growtest::clear();
}

TEST(KelPlrStore, TreeSlotAndScoringByInputPair) {
  PlrRun r;
  KelPlrStore *store = nullptr;
  ASSERT_EQ(KelPlrStoreAlloc(r.ctx, 4, &store), 0);
  void *held = nullptr;
  ASSERT_EQ(kel183(r.ctx->tree, KEL_SLOT_PLR, &held), 0);
  EXPECT_EQ(held, store);
  // Replacing the store gives the old block back.
  const int64_t blocks = vekhost::proc_pool()->stats.blocks;
  ASSERT_EQ(KelPlrStoreAlloc(r.ctx, 4, &store), 0);
  EXPECT_EQ(vekhost::proc_pool()->stats.blocks, blocks);
  ASSERT_EQ(kel183(r.ctx->tree, KEL_SLOT_PLR, &held), 0);
  EXPECT_EQ(held, store);

  // Three models that differ only in their intercept: 0 key-less, 1 for x1, 2 for (x1, x2).
  const int32_t x1 = PlrRun::X1;
  std::vector<KelPlrCapsule *> caps;
  for (int i = 0; i < 3; ++i) {
    KelPlrCapsule *cap = nullptr;
    ASSERT_EQ(KelPlrAlloc(r.ctx, 1, &x1, 0, nullptr, 0, nullptr, 0, nullptr, &cap), 0);
    double *beta = nullptr;
    KelPlrCapGetPtrBeta(cap, nullptr, &beta);
    beta[0] = i;
    caps.push_back(cap);
  }
  const int32_t pair[2] = {PlrRun::X2, PlrRun::X1};
  ASSERT_EQ(KelPlrStoreRegister(store, 0, nullptr, caps[0]), 0);
  ASSERT_EQ(KelPlrStoreRegister(store, 1, &x1, caps[1]), 0);
  ASSERT_EQ(KelPlrStoreRegister(store, 2, pair, caps[2]), 0);
  struct Case {
    int32_t a, b;
    int rc;
    double eta;
  };
  const double row[4] = {0, 0.0, 0, 0};
  for (const Case &c : {Case{INT32_MIN, INT32_MIN, 0, 0.0}, Case{0, 3, 0, 0.0}, Case{PlrRun::X1, INT32_MIN, 0, 1.0},
                        Case{PlrRun::X1, 0, 0, 1.0}, Case{PlrRun::X2, PlrRun::X1, 0, 2.0}, Case{PlrRun::X1, PlrRun::X2, 0, 2.0},
                        Case{PlrRun::X2, INT32_MIN, 1, 0.0}}) {
    r.ctx->input_pair[0] = c.a;
    r.ctx->input_pair[1] = c.b;
    double raw[2] = {-1, -1};
    EXPECT_EQ(KelPlrStoreScore(r.ctx, store, nullptr, row, nullptr, raw), c.rc) << c.a << "," << c.b;
    if (c.rc == 0) {
      EXPECT_DOUBLE_EQ(raw[1], 1 / (1 + std::exp(-c.eta))) << c.a << "," << c.b;
    }
  }
  int32_t count = 0;
  KelMemr *memr = nullptr;
  ASSERT_EQ(KelPlrStoreSetMemr(store, 3, reinterpret_cast<KelMemr *>(&count)), 0);
  ASSERT_EQ(KelPlrStoreGetMemr(store, &count, &memr), 0);
  EXPECT_EQ(count, 3);
  for (KelPlrCapsule *cap : caps) dsup_free(cap);
}

}  // namespace
