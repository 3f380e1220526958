// Tree parameters by identifier: defaults by model kind and observation count, and the table rows.
#include <gtest/gtest.h>

#include <cmath>

#include "host/host.h"
#include "kel/frame/kelparm.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"

namespace {

// Reads tree parameters by identifier from a fresh context, checking value and result code
// together, and then checks the table rows that describe the parameters. In these tests result 1
// goes with a default for an unset parameter, 0 with a stored or directly read value, and -323
// with an identifier that cannot be read. Ctx sets the model kind and observation count first,
// since many defaults derive from them. Several tests change one context between reads, so an
// expectation rests on the assignments above it.
struct Ctx {
  KelContext *ctx = nullptr;
  Ctx(int32_t kind, int64_t n) {
    vekhost::clear_conditions();
    EXPECT_EQ(kel740(&ctx), 0);
    ctx->tgen->model_kind = kind;
    ctx->observation_count = n;
  }
  ~Ctx() { EXPECT_EQ(kel741(ctx), 0); }
  double get(int32_t id, int expect_rc) const {
    // No test expects -999, so a read that writes nothing shows up in the caller's comparison.
    double v = -999;
    EXPECT_EQ(kel_parm_get(ctx, id, &v), expect_rc) << "id " << id;
    return v;
  }
};

}  // namespace

TEST(KelParm, SizeDefaultsByKindAndObservations) {
  struct Case {
    int32_t kind;
    int64_t n;
    double leaf, split, sample;
  };
  // leaf: kind 8 -> 1; otherwise m (20 for kinds 5 and 7, else 5) or N/1000 when larger, 5000
  // above 5e6.  split: twice the leaf size.  sample: max(25 leaf, 10 branches) in [10000, 536870911]
  // with branches 5 for kinds 5 and 7, 100 for kind 10, 2 otherwise.
  const Case cases[] = {
      {4, 3000, 5, 10, 10000},
      {4, 10000, 10, 20, 10000},
      {4, 2000000, 2000, 4000, 50000},
      {4, 4999999, 4999, 9998, 124975},   // N / 1000 up to the cut
      {4, 5000000, 5000, 10000, 125000},  // the cut itself: N / 1000 is 5000 as well
      {4, 5000001, 5000, 10000, 125000},
      {4, 6000000, 5000, 10000, 125000},
      {5, 3000, 20, 40, 10000},
      {7, 50000, 50, 100, 10000},
      {7, 1000000, 1000, 2000, 25000},
      {8, 1000000, 1, 2, 10000},
      {10, 1000000, 1000, 2000, 25000},
      {1, 800000, 800, 1600, 20000},
  };
  for (const Case &k : cases) {
    Ctx c(k.kind, k.n);
    // None of the three is set, so each read returns 1. For kind 4 and N = 3000, N / 1000 = 3 is
    // raised to the minimum 5, the split size is 10, and 25 x 5 = 125 is raised to the sample
    // floor of 10000.
    EXPECT_EQ(c.get(16, 1), k.leaf) << k.kind << " " << k.n;
    EXPECT_EQ(c.get(61, 1), k.split) << k.kind << " " << k.n;
    EXPECT_EQ(c.get(27, 1), k.sample) << k.kind << " " << k.n;
  }
  {
    // A given split size of 8 halves the default leaf size: 100 becomes 4.
    Ctx c(4, 100000);
    c.ctx->tgen->split_size = 8;
    EXPECT_EQ(c.get(16, 1), 4);
    EXPECT_EQ(c.get(61, 0), 8);
  }
  {
    // The training count of the block takes the place of the context's count.
    Ctx c(4, 10);
    // 3000000 / 1000 = 3000, although the context itself counts only 10 observations.
    c.ctx->tgen->training_observations = 3000000;
    EXPECT_EQ(c.get(16, 1), 3000);
  }
  {
    // Leaf fraction: g becomes n x f when larger; beyond 536870911 the sample is capped.
    Ctx c(4, 1000000);
    // 1000000 x 0.01 = 10000 beats the default leaf size of 1000, and 25 x 10000 = 250000. With
    // the later values, 25 x 900000000 is far beyond the cap.
    c.ctx->tgen->leaf_fraction = 0.01;
    EXPECT_EQ(c.get(27, 1), 250000);
    c.ctx->observation_count = 1000000000;
    c.ctx->tgen->leaf_fraction = 0.9;
    EXPECT_EQ(c.get(27, 1), 536870911);
    // With this flag the sample is the whole observation count and the cap no longer applies:
    // 1000000000 is above 536870911.
    c.ctx->tgen->flag_word1 |= KEL_F1_NODESAMPLE_ALL;
    EXPECT_EQ(c.get(27, 1), 1000000000);
  }
}

TEST(KelParm, KindDefaults) {
  struct Case {
    int32_t id;
    int32_t kind;
    double value;
  };
  const Case cases[] = {
      {20, 4, 2}, {20, 5, 5}, {20, 7, 5}, {20, 10, 100},
      {21, 4, 6}, {21, 1, 2}, {21, 5, 1}, {21, 7, 1}, {21, 8, 100},
      {76, 1, 0.6}, {76, 4, 0},
      {77, 0, 50}, {77, 8, 50}, {77, 5, 200}, {77, 4, 1},
      {79, 5, 0.02}, {79, 4, 0.001},
      {91, 1, 50}, {91, 10, 5}, {91, 4, 1},
      {31, 10, 0}, {31, 4, 0},
      {9, 4, 5000}, {18, 4, 0.25}, {23, 4, 1}, {74, 4, 0.2}, {75, 4, 0}, {81, 4, -3}, {82, 4, 0},
      {89, 4, 0}, {90, 4, 0}, {96, 4, 0.000001}, {97, 4, 0.05}, {98, 4, 5}, {100, 4, 2},
      {30, 4, 3}, {30, 8, 1},
      {7, 4, 100}, {19, 4, 0},
  };
  for (const Case &k : cases) {
    Ctx c(k.kind, 1000);
    EXPECT_DOUBLE_EQ(c.get(k.id, 1), k.value) << "id " << k.id << " kind " << k.kind;
  }
  {
    Ctx c(4, 1000);
    // Kind 4 alone gives 0 for id 31, as in the table above; mode 6 changes that to 10.
    c.ctx->front_end_mode = 6;
    EXPECT_EQ(c.get(31, 1), 10);
    c.ctx->tgen->maximum_branches = 4;
    EXPECT_EQ(c.get(7, 1), 100);   // 10 x max(10, 4)
    EXPECT_EQ(c.get(19, 1), 60);   // 15 x 4
    // The branch maximum of 4 is still set, yet the flag replaces 15 x 4 = 60 with 100.
    c.ctx->tgen->flag_word2 |= KEL_F2_SEARCH_WIDE;
    EXPECT_EQ(c.get(19, 1), 100);
  }
  {
    Ctx c(8, 1000);
    // One context answers for three kinds: of 50 variables, kind 8 gives 7, kind 4 gives all of
    // them and kind 10 gives 5.
    c.ctx->variable_count = 50;
    EXPECT_EQ(c.get(92, 1), 7);
    c.ctx->tgen->model_kind = 4;
    EXPECT_EQ(c.get(92, 1), 50);
    c.ctx->tgen->model_kind = 10;
    EXPECT_EQ(c.get(92, 1), 5);
  }
}

TEST(KelParm, StoredValuesAndRawReads) {
  Ctx c(4, 1000);
  EXPECT_EQ(c.get(24, 0), 5);            // a reset stores 5: it counts as set
  EXPECT_TRUE(wzmis(c.get(69, 1)));      // unset worth: the missing value with result 1
  EXPECT_EQ(c.get(99, 1), -2147483648.0);
  EXPECT_EQ(c.get(6, 0), 0);
  EXPECT_EQ(c.get(95, 0), -123);
  EXPECT_EQ(c.get(101, 0), 10);
  EXPECT_EQ(c.get(94, 0), -3);
  // The missing value comes with result 0 here but with 1 for id 69, so the result code cannot
  // serve as a test for missing.
  EXPECT_TRUE(wzmis(c.get(2, 0)));
  EXPECT_EQ(c.get(71, 1), 0);
  c.ctx->tgen->memory_size = 4;          // DATARAM 5000 keeps floor(5000 / 1024) = 4
  EXPECT_EQ(c.get(6, 0), 4096);
  c.ctx->tgen->rule_count_less_one = 50;
  EXPECT_EQ(c.get(30, 0), 51);
  // -3 is a special setting, not a count to which 1 is added. The value falls back to 3, but the
  // result stays 0 because the field is set; KindDefaults gets the same 3 with result 1.
  c.ctx->tgen->rule_count_less_one = -3;  // one rule per input, no inputs known: kind default
  EXPECT_EQ(c.get(30, 0), 3);
  c.ctx->tgen->exhaustive_limit = 12;
  EXPECT_EQ(c.get(9, 0), 12);
  c.ctx->tgen->bandwidth = 0.5;
  c.ctx->tgen->flag_word1 |= KEL_F1_BANDWIDTH;
  EXPECT_EQ(c.get(3, 0), 0.5);
  double v = 0;
  for (int32_t id : {1, 25, 56, 62, 70, 83, 84, 102}) {
    vekhost::clear_conditions();
    EXPECT_EQ(kel_parm_get(c.ctx, id, &v), -323) << id;
  }
  vekhost::clear_conditions();
}

TEST(KelParm, TableRows) {
  int n = 0;
  const KelParmRow *rows = kel_parm_rows(&n);
  const int32_t growth[] = {7, 9, 16, 19, 20, 21, 24, 25, 30, 31, 61, 62, 69, 74, 79, 81, 83, 84, 89, 90};
  int g = 0;
  for (int i = 0; i < n; ++i) {
    // The order is strict, so no identifier can occur twice.
    if (i > 0) {
      EXPECT_LT(rows[i - 1].id, rows[i].id);
    }
    if (rows[i].growth) {
      // Stops before growth[g++] could read past its 20 entries; the count after the loop catches
      // the opposite case, too few growth rows.
      ASSERT_LT(g, 20);
      EXPECT_EQ(rows[i].id, growth[g++]);
    }
  }
  EXPECT_EQ(g, 20);
  for (int32_t id : {20, 24, 80, 81}) {
    EXPECT_TRUE(kel_parm_row(id)->per_variable) << id;
  }
  const KelParmRow *r = kel_parm_row(20);
  EXPECT_EQ(r->range_code, -324);
  EXPECT_EQ(r->clamp_limit, 100);
  EXPECT_STREQ(r->clamp_word, "MAXBRANCHES");
  EXPECT_EQ(kel_parm_row(30)->range_code, 334);
  EXPECT_EQ(kel_parm_row(31)->range_code, 335);
  EXPECT_EQ(kel_parm_row(100)->range_code, 323);
  EXPECT_EQ(kel_parm_row(99)->settable, false);
  EXPECT_EQ(kel_parm_row(56)->readable, false);
  // An identifier without a row gives null, so callers must test the pointer before using it.
  EXPECT_EQ(kel_parm_row(5), nullptr);
}

// What -123 stores and which second value resets too, row by row (NaN: the missing value; no
// reset at all: resettable false).
TEST(KelParm, ResetValuesOfEveryRow) {
  const double M = std::nan("");
  const double I = -2147483648.0;
  struct Case {
    int32_t id;
    bool resettable;
    // This is the value stored for unset, not the one a read reports: id 20 stores -1, while
    // kel_parm_get answers 2 for kind 4. The marker differs between rows, so no single number can
    // be tested for all of them.
    double unset;
    bool second;
    double reset2;
  };
  const Case cases[] = {
      {2, false, M, false, 0},     {3, false, M, false, 0},        {6, true, -9007199254740992.0, false, 0},
      {7, true, I, true, I},       {9, true, -1, true, -1},        {11, true, M, false, 0},
      {16, true, I, true, I},      {18, true, M, false, 0},        {19, true, -1, true, -1},
      {20, true, -1, true, -1},    {21, true, -32768, true, -32768}, {23, true, -1, true, -1},
      {24, true, 5, false, 0},     {27, true, -32768, true, -32768}, {28, true, -32768, true, -32768},
      {29, true, -32768, true, -32768}, {30, true, -32768, true, -32768}, {31, true, -32768, true, -32768},
      {32, true, M, false, 0},     {34, true, M, false, 0},        {51, false, M, false, 0},
      {56, false, 0, false, 0},    {57, false, M, false, 0},       {58, false, M, false, 0},
      {59, false, M, false, 0},    {61, true, -32768, true, -32768}, {69, false, M, false, 0},
      {70, false, M, false, 0},    {72, true, 32767, true, 32767}, {73, false, M, false, 0},
      {74, true, M, false, 0},     {75, true, M, false, 0},        {76, true, -1, true, -1},
      {77, true, -1, true, -1},    {79, true, M, false, 0},        {80, false, 32, false, 0},
      {81, true, -1, true, -1},    {82, true, M, false, 0},        {89, false, M, false, 0},
      {90, false, M, false, 0},    {91, true, I, true, I},         {92, true, -1, true, -1},
      {93, true, 0, true, 0},      {94, true, -3, true, -3},       {95, true, -1, true, -1},
      {96, true, M, false, 0},     {97, true, M, false, 0},        {98, true, I, true, I},
      {99, false, I, false, 0},    {100, true, I, true, I},        {101, true, 10, false, 0},
  };
  for (const Case &k : cases) {
    const KelParmRow *r = kel_parm_row(k.id);
    ASSERT_NE(r, nullptr) << k.id;
    EXPECT_EQ(r->resettable, k.resettable) << k.id;
    // NaN is unequal to itself, so EXPECT_EQ would fail even on a correct row.
    if (std::isnan(k.unset)) {
      EXPECT_TRUE(std::isnan(r->unset)) << k.id;
    } else {
      EXPECT_EQ(r->unset, k.unset) << k.id;
    }
    EXPECT_EQ(r->has_reset2, k.second) << k.id;
    // The 0 given as reset2 in rows without a second value is only a filler and is not compared.
    if (k.second) {
      EXPECT_EQ(r->reset2, k.reset2) << k.id;
    }
  }
}

TEST(KelParm, VariableCountFromTheVariableSet) {
  Ctx c(4, 1000);
  int64_t bytes = 0;
  // kel640 yields the byte count that both the allocation and kel670 need, and kel670 must run
  // before names are added.
  ASSERT_EQ(kel640(10, &bytes), 0);
  void *block = dsup_alloc(bytes);
  ASSERT_EQ(kel670(block, bytes), 0);
  auto *set = static_cast<KelVariableSet *>(block);
  int32_t v = 0;
  for (const char *name : {"A", "B", "C"}) ASSERT_EQ(kel674(set, 1, name, &v), 0);
  c.ctx->variable_set = set;
  // Three names read back as 2, one less than were added. The result is 0 because a set is
  // present; without one, id 71 gives 0 with result 1.
  EXPECT_EQ(c.get(71, 0), 2);
}
