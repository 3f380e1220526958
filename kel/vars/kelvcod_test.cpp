// The variable coder, the new-variable record and the run context's storage of the variable set
// and of the tables that hang from its variables.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "host/hs_data.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace {

// The prefix followed by the number; built by appending, which the optimiser's overlap check accepts.
std::string numbered(const char *prefix, long i) {
  std::string s(prefix);
  s += std::to_string(i);
  return s;
}

// Uses kel040 for the size and kel048 to set up the block, so that both see the same n and
// options. The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns
// a value. The caller owns the block and frees it with dsup_free.
KelVariableCoder *make_coder(int32_t n, int32_t options) {
  int64_t bytes = 0;
  kel040(n, options, &bytes);
  void *block = dsup_alloc(bytes);
  EXPECT_EQ(kel048(block, bytes, options), 0);
  return static_cast<KelVariableCoder *>(block);
}

// Enters each value with weight 1.0, so a coder's total grows by the number of values passed,
// repeats included.
std::vector<double> codes_of(KelVariableCoder *c, const std::vector<double> &xs) {
  std::vector<double> out;
  for (double x : xs) {
    // No coder gives the code -9, so a call that returned 0 without writing a code would show in
    // the comparison.
    double code = -9;
    EXPECT_EQ(kel041(c, x, 1.0, &code), 0);
    out.push_back(code);
  }
  return out;
}

TEST(KelVcod, CodesInOrderOfFirstAppearance) {
  KelVariableCoder *c = make_coder(10, 0);
  EXPECT_EQ(codes_of(c, {3.0, 1.0, 3.0, 2.0}), (std::vector<double>{0, 1, 0, 2}));
  const double *values = reinterpret_cast<const double *>(reinterpret_cast<char *>(c) + c->valuesOffset);
  const double *codes = reinterpret_cast<const double *>(reinterpret_cast<char *>(c) + c->codesOffset);
  // The value array is kept in ascending order and the code array runs parallel to it: 1.0 has
  // code 1, 2.0 has code 2 and 3.0, which came first, has code 0.
  EXPECT_EQ(std::vector<double>(values, values + 3), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(std::vector<double>(codes, codes + 3), (std::vector<double>{1, 2, 0}));
  double v = 0;
  EXPECT_EQ(kel043(c, 2, &v), 0);
  EXPECT_EQ(v, 2.0);
  // kel050 renumbers the codes to follow the value order, so 1, 2, 3 now have 0, 1, 2. The pointer
  // taken before the call still reads the codes, as they are changed in place.
  ASSERT_EQ(kel050(c), 0);
  EXPECT_EQ(std::vector<double>(codes, codes + 3), (std::vector<double>{0, 1, 2}));
  double code = 0;
  EXPECT_EQ(kel041(c, dsup_missing(), 1, &code), 0);  // no missing code: the value is its own code
  EXPECT_TRUE(wzmis(code));
  // Three values give the codes 0 to 2, so 3 and -1 lie just outside the range.
  EXPECT_EQ(kel043(c, 3, &v), -323);
  EXPECT_EQ(kel043(c, -1, &v), -323);
  int32_t count = 0;
  double total = 0;
  EXPECT_EQ(kel047(c, &count, &total), 0);
  EXPECT_EQ(count, 3);
  // Four values were entered with weight 1 each. The missing value, which got no entry, added
  // neither to the count nor to the total.
  EXPECT_EQ(total, 4);
  dsup_free(c);

  // With a missing code, 0 is reserved for the missing value and the others start at 1. The total
  // becomes 4 + 2.5 = 6.5.
  KelVariableCoder *m = make_coder(10, KEL_VCOD_MISSING_CODE | KEL_VCOD_WEIGHTS);
  EXPECT_EQ(codes_of(m, {3.0, 1.0, 3.0, 2.0}), (std::vector<double>{1, 2, 1, 3}));
  EXPECT_EQ(kel041(m, dsup_missing(), 2.5, &code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(kel043(m, 0, &v), 0);
  EXPECT_TRUE(wzmis(v));
  // kel045 only looks up: it gives 1 for an unknown value and does not enter it.
  EXPECT_EQ(kel045(m, 3.0, &code), 0);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(kel045(m, 4.0, &code), 1);
  kel047(m, &count, &total);
  EXPECT_EQ(total, 6.5);  // the lookups added no weight
  const double *sums = reinterpret_cast<const double *>(reinterpret_cast<char *>(m) + m->sumsOffset);
  EXPECT_EQ(sums[0], 2.5);
  EXPECT_EQ(sums[3], 2.0);  // the value 3.0 sits at position 3, after the missing entry, 1.0 and 2.0
  dsup_free(m);
}

// Takes one coder through its limits in turn: empty, frozen, full, enlarged and reduced. Each step
// builds on the values and codes left by the one before.
TEST(KelVcod, EmptyFrozenFullAndResized) {
  KelVariableCoder *c = make_coder(3, 0);
  double code = 0;
  EXPECT_EQ(kel045(c, 1.0, &code), 1);
  codes_of(c, {5.0});
  // A frozen coder still codes the values it knows, but a new one gives 316 and is not entered.
  c->options |= KEL_VCOD_FROZEN;
  EXPECT_EQ(kel041(c, 5.0, 1, &code), 0);
  EXPECT_EQ(kel041(c, 6.0, 1, &code), 316);
  // The complement is computed as an int, hence the cast back to the width of the options field.
  c->options &= static_cast<uint16_t>(~KEL_VCOD_FROZEN);
  codes_of(c, {6.0, 7.0});
  EXPECT_EQ(kel041(c, 8.0, 1, &code), 379);  // created for 3 values
  int64_t length = 0, needed = 0;
  kel052(c, &length, &needed);
  // A full coder has no spare room, so its length equals the length it needs.
  EXPECT_EQ(length, needed);
  // Each value takes 16 bytes, so 64 more bytes make room for four: the capacity goes from 3 to 7.
  // The reallocation may move the block, so only g is used from here on.
  auto *g = static_cast<KelVariableCoder *>(xmrealc(v_global_gcb_anchor->proc_pool, c, length, length + 16 * 4, VEK_PROC_POOL_FLAGS));
  // The coder does not learn of the larger block by itself. kelv80 has to be told the new length,
  // and it refuses one that is not larger than the old.
  EXPECT_EQ(kelv80(g, length), -387);
  ASSERT_EQ(kelv80(g, length + 64), 0);
  EXPECT_EQ(g->capacity, 7);
  EXPECT_EQ(kel041(g, 8.0, 1, &code), 0);
  EXPECT_EQ(code, 3);
  // The code given before the block grew is still found, so enlarging keeps the entries.
  EXPECT_EQ(kel045(g, 6.0, &code), 0);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(kel053(g, needed), -387);  // four values no longer fit in three
  // This is the length the coder already has, and kel053 accepts only a smaller one.
  EXPECT_EQ(kel053(g, length + 64), -323);
  // Needed was measured with three values, so 16 bytes more hold exactly the four now entered.
  ASSERT_EQ(kel053(g, needed + 16), 0);
  EXPECT_EQ(g->capacity, 4);
  EXPECT_EQ(kel045(g, 7.0, &code), 0);
  EXPECT_EQ(code, 2);
  dsup_free(g);
}

// Follows the record's filled state: it starts unfilled, kelv29 marks it filled and kelv21 resets
// it. kelv24 reports the state as 0 for filled and 1 for not.
TEST(KelVnew, Record) {
  int64_t bytes = 0;
  kelv20(5, &bytes);
  void *block = dsup_alloc(bytes);
  ASSERT_EQ(kelv25(block, 5, bytes), 0);
  auto *r = static_cast<KelNewVariableRecord *>(block);
  int64_t cap = 0, filled = -1;
  double *slots = nullptr;
  EXPECT_EQ(kelv24(r, &cap, &slots), 1);
  EXPECT_EQ(cap, 5);
  for (int i = 0; i < 5; ++i) slots[i] = i * 1.5;
  EXPECT_EQ(kelv29(r, 5), 0);
  EXPECT_EQ(kelv24(r, nullptr, nullptr), 0);
  // The outputs start at values other than the expected ones, so an output left unwritten would
  // fail the checks below.
  int32_t a = 0, b = 0, c = 1;
  kelv22(r, nullptr, &filled, &a, &b, &c);
  EXPECT_EQ(filled, 5);
  EXPECT_EQ(a, INT32_MIN);
  EXPECT_EQ(c, 0);
  double v = 0;
  EXPECT_EQ(kelv23(r, 4, &v), 0);
  // Slot 4 was set to 4 * 1.5 = 6.0, and it is the last one of a capacity of 5.
  EXPECT_EQ(v, 6.0);
  EXPECT_EQ(kelv23(r, 5, &v), -323);
  EXPECT_EQ(kelv29(r, 6), -323);
  EXPECT_EQ(kelv21(r), 0);
  EXPECT_EQ(kelv24(r, nullptr, nullptr), 1);
  dsup_free(block);
}

// Owns the variable set of the context and the tables hung from its variables. A test frees only
// what it did not hang in the set.
class KelVstore : public ::testing::Test {
 protected:
  // Zeroing leaves the set and the data table null, which is the state in which the first
  // allocation call creates the set.
  void SetUp() override { std::memset(&ctx, 0, sizeof ctx); }
  void TearDown() override {
    // A test that stops before the set exists leaves nothing to free.
    if (ctx.variable_set == nullptr) return;
    int32_t n = 0;
    // The tables are reached through the set, so they are freed first and the set last.
    kel660(ctx.variable_set, 7, &n);
    for (int32_t v = 1; v <= n; ++v) {
      void *t = nullptr;
      if (kel647(ctx.variable_set, v, &t) == 0) dsup_free(t);
    }
    dsup_free(ctx.variable_set);
  }
  KelContext ctx;
};

TEST_F(KelVstore, CreateGrowAndDecisionVariable) {
  ASSERT_EQ(KelMemVsetAllocWithoutNvars(&ctx), 0);
  int64_t cap = 0, free_entries = 0;
  kel690(ctx.variable_set, &cap, nullptr, &free_entries);
  // The set takes 2800 bytes and 616 for each entry. Without a data table it gets 105 entries,
  // 67480 bytes in all.
  EXPECT_EQ(cap, 2800 + 616 * 105);
  int32_t pos = 0, level = -1;
  ASSERT_EQ(kel653(ctx.variable_set, 1, &pos), 0);
  EXPECT_EQ(kel668(ctx.variable_set, pos, &level), 0);
  EXPECT_EQ(level, 0);
  int32_t untouched = -5;
  EXPECT_EQ(kel761(&ctx, &untouched), 0);
  EXPECT_EQ(untouched, -5);
  EXPECT_EQ(kel759(&ctx, 50), 0);  // fewer than it holds: no change
  kel690(ctx.variable_set, &cap, nullptr, nullptr);
  EXPECT_EQ(cap, 2800 + 616 * 105);
  EXPECT_EQ(kel759(&ctx, 300), 0);
  kel690(ctx.variable_set, &cap, nullptr, &free_entries);
  EXPECT_EQ(cap, 2800 + 616 * 300);
  // One of the 300 entries is taken by the decision variable that came with the set.
  EXPECT_EQ(free_entries, 299);
  EXPECT_EQ(kel760(&ctx, 400), 0);
  kel690(ctx.variable_set, &cap, nullptr, nullptr);
  // kel760 asks for free entries, where kel759 asks for a total: one in use plus 400 free gives
  // 401.
  EXPECT_EQ(cap, 2800 + 616 * 401);
  int32_t found = 0;
  EXPECT_EQ(kel651(ctx.variable_set, 8, "0DECALT0", &found), 0);
  // The variable keeps its position through both enlargements, so positions held by callers stay
  // valid although the set may move.
  EXPECT_EQ(found, pos);
  auto *pool = vekhost::proc_pool();
  // Makes the pool refuse just the next request. The failed enlargement must leave the context
  // with its old set.
  pool->refuse_request = pool->stats.requests + 1;
  pool->refuse_once = true;
  const void *before = ctx.variable_set;
  EXPECT_EQ(kel760(&ctx, 1000), -374);
  // The pool serves the whole process, so the refusal is switched off again for what follows.
  pool->refuse_request = -1;
  pool->refuse_once = false;
  EXPECT_EQ(static_cast<const void *>(ctx.variable_set), before);
}

TEST_F(KelVstore, RoomFollowsTheTrainingTable) {
  namespace fs = std::filesystem;
  // The process number keeps test runs at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / (numbered("kelvstore_", ::getpid()));
  fs::create_directories(dir);
  {
    // The inner block closes the stream, so the file is complete on disk before the library reads
    // it.
    std::ofstream f(dir / "wide.csv");
    for (int i = 0; i < 200; ++i) f << (i ? "," : "") << "C" << i;
    f << "\n";
    for (int i = 0; i < 200; ++i) f << (i ? "," : "") << i;
    f << "\n";
  }
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("KVS", dir.string(), &err)) << err;
  ctx.data_table = vekhost::open_data_set({"KVS", "WIDE"}, false, &err);
  ASSERT_NE(ctx.data_table, nullptr) << err;
  ASSERT_EQ(KelMemVsetAllocWithoutNvars(&ctx), 0);
  int64_t cap = 0;
  kel690(ctx.variable_set, &cap, nullptr, nullptr);
  // The 200 columns of the table give 205 entries, in place of the 105 without a table.
  EXPECT_EQ(cap, 2800 + 616 * 205);
  EXPECT_EQ(KelMemVsetAllocWithoutNvars(&ctx), 0);  // present: nothing changes
  vekhost::close_data_set(ctx.data_table);
  ctx.data_table = nullptr;
  fs::remove_all(dir);
}

// Checks the size and options of the level table made for each role, then enlarges and trims one
// of them while its codes must stay the same.
TEST_F(KelVstore, LevelTablesByRole) {
  ASSERT_EQ(kel759(&ctx, 10), 0);
  KelVariableSet *s = ctx.variable_set;
  int32_t y = 0, x = 0, o = 0;
  kel674(s, 1, "Y", &y);
  kel687(s, y, 2);
  kel688(s, y, 0);
  kel674(s, 1, "X", &x);
  kel687(s, x, 16);
  kel688(s, x, 0);
  kel674(s, 1, "O", &o);
  kel687(s, o, 16);
  kel688(s, o, 1);
  struct Case {
    int32_t role, position, width;
    uint32_t options;
    int32_t sized_width;
  };
  const Case cases[] = {{2, 0, 10, 0x341, 20}, {2, 0, 40, 0x341, 72}, {0, 0, 50, 0x103, 32}, {0, 0, 10, 0x113, 10}};
  int32_t positions[] = {y, y, x, o};
  for (int i = 0; i < 4; ++i) {
    int32_t out = 0;
    // For role 2 the position is passed as 0 and y is found by the call itself. The second call
    // finds the table of the first on y and returns 1.
    int rc = kel756(&ctx, cases[i].role, i >= 2 ? positions[i] : 0, 0, 20, cases[i].width, &out);
    EXPECT_EQ(rc, i == 1 ? 1 : 0) << i;
    EXPECT_EQ(out, positions[i]);
    void *t = nullptr;
    ASSERT_EQ(kel647(s, out, &t), 0);
    auto *table = static_cast<KelLevelTable *>(t);
    int64_t bytes = 0;
    kel600(20, static_cast<int32_t>(cases[i].options), cases[i].sized_width, &bytes);
    EXPECT_EQ(static_cast<int64_t>(table->header.byte_length), bytes) << i;
    EXPECT_EQ(table->flags, cases[i].options);
    EXPECT_EQ(table->levelCount, (cases[i].options & KEL_VCHR_MISSING_LEVEL) ? 1 : 0);
  }
  EXPECT_EQ(kel756(&ctx, 4, 0, 0, 5, 8, nullptr), -323);
  // Room for more levels, then trimming.
  void *t = nullptr;
  kel647(s, x, &t);
  auto *table = static_cast<KelLevelTable *>(t);
  double code = 0;
  int rc = 0;
  int entered = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string k = numbered("VALUE_", i);
    rc = kel601(table, k.data(), static_cast<int32_t>(k.size()), &code);
    if (rc == 379) {
      // The table may move when it grows, so kel75a hands back the address to go on with, and the
      // refused key is entered again.
      ASSERT_EQ(kel75a(&ctx, x, 50, &table), 0);
      rc = kel601(table, k.data(), static_cast<int32_t>(k.size()), &code);
    }
    ASSERT_EQ(rc, 0) << i;
    ++entered;
  }
  ASSERT_EQ(kel75a(&ctx, x, 3000, &table), 0);  // room for 3000 more, then trimmed away
  int64_t grown = static_cast<int64_t>(table->header.byte_length);
  int32_t levels = 0;
  ASSERT_EQ(kel758(&ctx, x, &levels), 0);
  // The 5000 keys and the missing level make 5001. The missing level holds code 0, so key i has
  // code i + 1.
  EXPECT_EQ(levels, entered + 1);
  // Trimming may move the table too, so its address is read again from the set.
  kel647(s, x, &t);
  table = static_cast<KelLevelTable *>(t);
  int64_t length = 0, needed = 0;
  kel626(table, &length, &needed, nullptr, nullptr);
  EXPECT_EQ(length, needed);
  EXPECT_LT(length, grown);
  EXPECT_EQ(kel758(&ctx, x, nullptr), 0);  // already trimmed: nothing changes
  kel647(s, x, &t);
  EXPECT_EQ(static_cast<int64_t>(static_cast<KelLevelTable *>(t)->header.byte_length), needed);
  for (int i = 0; i < 5000; i += 7) {
    // The keys were entered in capitals and are looked up in small letters: value_7 must give code
    // 8.
    std::string k = numbered("value_", i);
    EXPECT_EQ(kel613(table, k.data(), static_cast<int32_t>(k.size()), &code), 0);
    EXPECT_EQ(code, i + 1);
  }
  int32_t z = 0;
  kel674(s, 1, "Z", &z);
  KelLevelTable *none = nullptr;
  // A variable without a level table is no failure for either call: both return 1.
  EXPECT_EQ(kel75a(&ctx, z, 5, &none), 1);
  EXPECT_EQ(kel758(&ctx, z, nullptr), 1);
}

// Follows one variable's record through creation, reuse and replacement, where a result of 1 means
// that a record was already there.
TEST_F(KelVstore, NewVariableRecords) {
  ASSERT_EQ(kel759(&ctx, 4), 0);
  int32_t g = 0;
  kel674(ctx.variable_set, 5, "0GEN1", &g);
  KelNewVariableRecord *r = nullptr;
  EXPECT_EQ(kel75b(&ctx, 0, g, &r), -387);
  EXPECT_EQ(kel75b(&ctx, 4, g, &r), 0);
  kelv29(r, 3);
  KelNewVariableRecord *again = nullptr;
  // The record already holds 4 slots, so it comes back as it is, still marked filled.
  EXPECT_EQ(kel75b(&ctx, 4, g, &again), 1);
  EXPECT_EQ(again, r);
  EXPECT_EQ(kelv24(again, nullptr, nullptr), 0);  // contents kept
  EXPECT_EQ(kel75b(&ctx, 9, g, &again), 1);
  int64_t cap = 0;
  EXPECT_EQ(kelv24(again, &cap, nullptr), 1);  // larger and empty
  EXPECT_EQ(cap, 9);
  void *held = nullptr;
  kel647(ctx.variable_set, g, &held);
  EXPECT_EQ(held, again);
  // With position 0 the record hangs from no variable, so the fixture cannot reach it and the test
  // frees it.
  KelNewVariableRecord *loose = nullptr;
  EXPECT_EQ(kel75b(&ctx, 2, 0, &loose), 0);
  dsup_free(loose);
}

}  // namespace
