// Splitting rules: routing of every kind (on copies moved to another address), building with the
// rounding variants, nominal lists, proportions and missing-value shares, copies, sizes, and the
// error codes with their conditions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "host/host.h"
#include "host/test_conditions.h"
#include "kel/rules/kelrroute.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace {

// Checks the rule functions by building rules, querying them and comparing return codes, branches
// and stored numbers. A rule has to pass through fixed stages: kel097 sizes a block, kel107
// creates the rule in it, kel120 or kel114 opens it, cut points or category codes are added, and
// kel122 or kel116 finishes it. The fixture's helpers run these stages for the tests and keep the
// blocks until the test ends. Results follow one convention: 0 for done, 1 for a valid answer with
// nothing placed or known, and a negative code for a refusal.
double missing() { return dsup_missing(); }

// Rules live in a pool block sized by the capacity rule; freed with the fixture.
class Rules : public ::testing::Test {
 protected:
  // Owns the blocks handed out by make and moved, so tests never free a rule themselves, even one
  // whose contents have been overwritten.
  std::vector<void *> blocks;
  void TearDown() override {
    for (void *b : blocks) dsup_free(b);
  }
  // B is the branch capacity and N the category capacity. The rule comes back created but not
  // opened. The checks are EXPECT because the ASSERT macros return without a value and cannot be
  // used in a function that returns a pointer.
  KelRule *make(int32_t kind, int32_t policy, int32_t B, int32_t N = 0, int32_t surrogate = 0) {
    int64_t bytes = 0;
    EXPECT_EQ(kel097(B, kind, policy, N, surrogate, &bytes), 0);
    void *b = dsup_alloc(bytes);
    blocks.push_back(b);
    EXPECT_EQ(kel107(b, bytes, kind, policy, B, surrogate), 0);
    return static_cast<KelRule *>(b);
  }
  // Passes -1 as the branch of each cut, since only surrogates map their pieces. n cuts give n + 1
  // branches, and the value area holds the relation code plus capacity - 1 cuts, so the default of
  // 8 leaves room for 7. The cuts are added in the order given, which has to suit the relation.
  KelRule *cuts(int32_t kind, int32_t policy, const char *rel, std::vector<double> c, int32_t cap = 8) {
    KelRule *r = make(kind, policy, cap);
    EXPECT_EQ(kel120(r, 1, rel), 0);
    for (double x : c) EXPECT_EQ(kel121(r, x, -1), 0);
    EXPECT_EQ(kel122(r, -1), 0);
    return r;
  }
  // Each pair is {branch, code}, in any branch order. Code 0 is not a category: it names the
  // branch that takes missing values.
  KelRule *nominal(int32_t policy, int32_t B, std::vector<std::pair<int, int>> adds, int32_t N = 8) {
    KelRule *r = make(KEL_RULE_NOMINAL, policy, B, N);
    EXPECT_EQ(kel114(r, 1, B), 0);
    for (auto [b, code] : adds) EXPECT_EQ(kel115(r, b, code), 0);
    EXPECT_EQ(kel116(r), 0);
    return r;
  }
  // A byte-for-byte copy at another address; the original is poisoned.
  KelRule *moved(KelRule *r) {
    // The length has to be read before the memset below, which overwrites the header that holds
    // it.
    auto len = static_cast<size_t>(r->header.byte_length);
    void *b = dsup_alloc(static_cast<int64_t>(len));
    blocks.push_back(b);
    std::memcpy(b, r, len);
    // If anything in the rule still pointed into the old block, routing on the copy would read
    // these filler bytes and fail. The caller has to go on with the returned pointer only.
    std::memset(static_cast<void *>(r), 0xDB, len);
    return static_cast<KelRule *>(b);
  }
};

}  // namespace

TEST_F(Rules, RoutingOfEveryKindOnMovedCopies) {
  KelRule *lt = moved(cuts(KEL_RULE_INTERVAL, 2, "<", {10, 20}));
  KelRule *le = moved(cuts(KEL_RULE_INTERVAL, 2, "<=", {10, 20}));
  // A "*" rule does not compare with its cuts: 25 lies above both 10 and 20 and still goes to
  // branch 1.
  KelRule *all = moved(cuts(KEL_RULE_INTERVAL, 2, "*", {10, 20}));
  // The ">=" and ">" rules take their cuts in descending order, because branch 1 is the top range.
  // With 20 and 10 under ">=", 20 goes to branch 1, 15 to branch 2 and 5 to branch 3.
  KelRule *ge = moved(cuts(KEL_RULE_INTERVAL, 2, ">=", {20, 10}));
  KelRule *gt = moved(cuts(KEL_RULE_INTERVAL, 2, ">", {20, 10}));
  // A missing value as the last cut gives missing values a branch of their own. Here 5 goes to
  // branch 1, 15 to branch 2 and a missing value to branch 3, reported with return code 1.
  KelRule *mcut = moved(cuts(KEL_RULE_INTERVAL, 3, "<", {10, missing()}));
  KelRule *ord = cuts(KEL_RULE_ORDINAL, 3, "<", {2});
  KelRule *ord_mv = make(KEL_RULE_ORDINAL, 3, 4);
  ASSERT_EQ(kel120(ord_mv, 1, "<"), 0);
  ASSERT_EQ(kel121(ord_mv, 2, -1), 0);
  // Names the missing-value branch before the finish. The two ordinal rules differ only in this,
  // so the value 0, which neither places, reports branch 2 here and -1 for the other rule.
  ASSERT_EQ(kel123(ord_mv, 2), 0);
  ASSERT_EQ(kel122(ord_mv, -1), 0);
  ord = moved(ord);
  ord_mv = moved(ord_mv);
  KelRule *nom = moved(nominal(3, 2, {{1, 5}, {2, 7}, {1, 6}}));
  KelRule *nom_mv = moved(nominal(3, 2, {{1, 1}, {2, 7}, {2, 0}}));
  // The surrogate sends x < 10 to branch 2, 10 up to 20 to branch 1 and the rest to branch 2. The
  // last piece has no cut of its own, so its branch is the argument of kel122.
  KelRule *sur = make(KEL_RULE_INTERVAL, 2, 4, 0, 1);
  ASSERT_EQ(kel120(sur, 1, "<"), 0);
  ASSERT_EQ(kel121(sur, 10, 2), 0);
  ASSERT_EQ(kel121(sur, 20, 1), 0);
  ASSERT_EQ(kel122(sur, 2), 0);
  sur = moved(sur);
  KelRule *dist = moved(cuts(KEL_RULE_INTERVAL, KEL_MV_DISTRIBUTE, "<", {10}));
  ASSERT_EQ(kel124(dist, 1, 0.5), 0);  // proportions do not place a missing value
  KelRule *first = moved(cuts(KEL_RULE_INTERVAL, KEL_MV_FIRST_BRANCH, "<", {10}));

  // rc is 1 when the rule itself does not place x; branch is then the missing-value branch, or -1
  // if there is none. Nominal values are cut to whole codes, so 5.9 matches 5. 65537 and -65535
  // both have 1 in their low 16 bits and would wrongly match code 1 if they were narrowed without
  // a range check.
  struct Case {
    const char *what;
    KelRule *rule;
    double x;
    int rc, branch;
  } cases[] = {
      {"< below", lt, 9.99, 0, 1},         {"< at 10", lt, 10, 0, 2},        {"< inside", lt, 19.9, 0, 2},
      {"< at 20", lt, 20, 0, 3},           {"<= at 10", le, 10, 0, 1},       {"<= at 20", le, 20, 0, 2},
      {"<= above", le, 20.5, 0, 3},        {"* low", all, -1e300, 0, 1},     {"* high", all, 25, 0, 1},
      {">= at 20", ge, 20, 0, 1},          {">= inside", ge, 15, 0, 2},      {">= low", ge, 5, 0, 3},
      {"> at 20", gt, 20, 0, 2},           {"> at 10", gt, 10, 0, 3},        {"missing cut 5", mcut, 5, 0, 1},
      {"missing cut 15", mcut, 15, 0, 2},  {"missing cut .", mcut, missing(), 1, 3},
      {"ordinal 0, none", ord, 0, 1, -1},  {"ordinal 0, set", ord_mv, 0, 1, 2},
      {"ordinal 1", ord, 1, 0, 1},         {"ordinal 2", ord, 2, 0, 2},      {"ordinal .", ord, missing(), 1, -1},
      {"nominal 6", nom, 6, 0, 1},         {"nominal 7", nom, 7, 0, 2},      {"nominal 5.9", nom, 5.9, 0, 1},
      {"unlisted, none", nom, 9, 1, -1},   {"unlisted, set", nom_mv, 9, 1, 2},
      {"code 0 goes as missing", nom_mv, 0, 1, 2},
      {"65537 is not code 1", nom_mv, 65537, 1, 2},
      {"-65535 is not code 1", nom_mv, -65535, 1, 2},
      {"surrogate 1st", sur, 5, 0, 2},     {"surrogate 2nd", sur, 15, 0, 1}, {"surrogate 3rd", sur, 25, 0, 2},
      {"distribute .", dist, missing(), 1, -1},
      {"distribute value", dist, 3, 0, 1}, {"first branch .", first, missing(), 1, 1},
  };
  for (const auto &c : cases) {
    // No case expects 99, so a call that leaves the branch unwritten fails the comparison.
    int32_t b = 99;
    EXPECT_EQ(kel099(c.rule, c.x, &b), c.rc) << c.what;
    EXPECT_EQ(b, c.branch) << c.what;
    // The plain form answers the same: the branch of a placed value, 0 for one not placed.
    KelRuleRoute form{};
    ASSERT_EQ(kel_rule_route_form(c.rule, &form), 0) << c.what;
    EXPECT_EQ(kel_rule_route_branch(form, c.x), c.rc == 0 ? c.branch : 0) << c.what;
  }
  // Any double whose top 16 bits are all ones is missing.
  uint64_t bits = 0xFFFF123456789ABCULL;
  double odd_missing;
  // Copies the bit pattern as it is; a numeric conversion of the integer would give an ordinary
  // large number instead.
  std::memcpy(&odd_missing, &bits, sizeof odd_missing);
  int32_t b = 0;
  EXPECT_EQ(kel099(mcut, odd_missing, &b), 1);
  EXPECT_EQ(b, 3);
  KelRuleRoute form{};
  ASSERT_EQ(kel_rule_route_form(mcut, &form), 0);
  EXPECT_EQ(kel_rule_route_branch(form, odd_missing), 0);
  // A rule not finished has no plain form.
  KelRule *open = make(KEL_RULE_INTERVAL, 2, 4);
  ASSERT_EQ(kel120(open, 1, "<"), 0);
  EXPECT_EQ(kel_rule_route_form(open, &form), 1);
}

TEST_F(Rules, IntervalLookupAgreesWithBisect) {
  // Expected branches from Python: bisect_right(cuts, x) + 1 for "<", bisect_left(cuts, x) + 1 for "<=".
  const std::vector<double> c = {-3.5, 0.0, 2.25, 10.0, 10.5};
  // The list holds every cut itself, close neighbours of some cuts, and ordinary values. -0.0
  // compares equal to 0.0, so it has to land on the same side of that cut as 0.0 does.
  const double xs[] = {-3.5,  0.0,   2.25,  10.0,  10.5,  -1e9,  -3.5000001, -0.0,   1e-300,
                       2.2499999999999996, 7.0, 10.25, 10.500000000000002, 1e9, 2.595, 4.636,
                       11.56, 2.847, 3.649, 5.16,  -2.491, 3.726, 5.968,  9.067, -4.212, -0.235};
  // The two tables differ only where x equals a cut: the first five entries and -0.0. For -3.5,
  // "<" gives branch 2 because -3.5 < -3.5 is false, while "<=" gives branch 1. Both tables run
  // parallel to xs, whose length alone bounds the loop.
  const int right[] = {2, 3, 4, 5, 6, 1, 1, 3, 3, 3, 4, 5, 6, 6, 4, 4, 6, 4, 4, 4, 2, 4, 4, 4, 1, 2};
  const int left[] = {1, 2, 3, 4, 5, 1, 1, 2, 3, 3, 4, 5, 6, 6, 4, 4, 6, 4, 4, 4, 2, 4, 4, 4, 1, 2};
  KelRule *lt = cuts(KEL_RULE_INTERVAL, 2, "<", c);
  KelRule *le = cuts(KEL_RULE_INTERVAL, 2, "<=", c);
  for (size_t i = 0; i < std::size(xs); ++i) {
    int32_t b = 0;
    EXPECT_EQ(kel099(lt, xs[i], &b), 0);
    EXPECT_EQ(b, right[i]) << "< " << xs[i];
    EXPECT_EQ(kel099(le, xs[i], &b), 0);
    EXPECT_EQ(b, left[i]) << "<= " << xs[i];
  }
}

TEST_F(Rules, CutPointsAreStoredAsBuilt) {
  KelRule *o = make(KEL_RULE_ORDINAL, 2, 5);
  ASSERT_EQ(kel120(o, 3, "<"), 0);
  // Ordinal cuts are rounded up to whole numbers, which leaves "<" unchanged for whole values: x <
  // 2.3 and x < 3 accept the same ones. So -2.5 is stored as -2, 2.3 as 3, and 4 stays 4.
  for (double x : {-2.5, 2.3, 4.0}) ASSERT_EQ(kel121(o, x, -1), 0);
  KelRule *i = make(KEL_RULE_INTERVAL, 2, 8);
  ASSERT_EQ(kel120(i, 3, "<"), 0);
  // kel12c may move a cut slightly down but not below the lower value it is given. 2.5 becomes
  // 2.49999 when the lower value is 1.5; with 2.499995 that step would go too far, so the lower
  // value itself is stored. The cut 3 stays as it is.
  ASSERT_EQ(kel12c(i, 1.5, 2.5, -1), 0);
  ASSERT_EQ(kel12c(i, 1.5, 3, -1), 0);
  ASSERT_EQ(kel12c(i, 2.499995, 2.5, -1), 0);
  // Rounds to two decimals, 12.3456 to 12.35, then lowers the result by about one part in 2 to the
  // 43rd. The stored cut lies just under 12.35, so a value of 12.35 falls on its upper side under
  // "<".
  ASSERT_EQ(kel12d(i, 12.3456, 2, -1), 0);
  int32_t d = 0;
  EXPECT_EQ(kel11a(i, &d), 0);
  EXPECT_EQ(d, 2);
  ASSERT_EQ(kel12d(i, 0, 5, -1), 0);
  ASSERT_EQ(kel12d(i, 12.3456, 14, -1), 0);
  EXPECT_EQ(kel11a(i, &d), 0);
  EXPECT_EQ(d, 2);  // neither 0 nor 14 decimals touched it
  ASSERT_EQ(kel122(o, -1), 0);
  ASSERT_EQ(kel122(i, -1), 0);
  int32_t n = 0;
  const double *v = nullptr;
  ASSERT_EQ(kel118(o, &n, &v, nullptr), 0);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(v[0], -2.0);
  EXPECT_EQ(v[1], 3.0);
  EXPECT_EQ(v[2], 4.0);
  ASSERT_EQ(kel118(i, &n, &v, nullptr), 0);
  // The six cuts come back in the order they were added, although that order is not ascending.
  // Neither the additions nor the finish sort them.
  ASSERT_EQ(n, 6);
  EXPECT_EQ(v[0], 2.5 - 0.00001);
  EXPECT_EQ(v[1], 3.0);
  EXPECT_EQ(v[2], 2.499995);
  EXPECT_EQ(v[3], 0x1.8b3333333301fp+3);  // Python: x = floor(12.3456/u + .5)*u; x - x*1024*2**-53
  EXPECT_EQ(v[4], 0.0);
  EXPECT_EQ(v[5], 12.3456);
}

TEST_F(Rules, ConstructionStatesAndTheMissingCut) {
  KelRule *r = make(KEL_RULE_INTERVAL, 3, 4);
  int32_t kind = -1;
  // Each output of kel103 is optional, so a call with only null outputs succeeds.
  EXPECT_EQ(kel103(r, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(kel120(r, 2, "<"), 0);
  EXPECT_EQ(kel103(r, &kind, nullptr, nullptr, nullptr, nullptr, nullptr), 1);  // under construction
  EXPECT_EQ(kind, KEL_RULE_INTERVAL);
  // The refused finish leaves the rule open, which is why the next addition still works.
  EXPECT_EQ(kel122(r, -1), -316);  // no cut point yet
  ASSERT_EQ(kel121(r, missing(), -1), 0);
  EXPECT_EQ(kel121(r, 5, -1), -316);  // nothing after the missing cut
  ASSERT_EQ(kel122(r, -1), 0);
  // The missing cut alone makes a "*" rule of two branches.
  int32_t B = 0, mo = 0, mv = 0;
  EXPECT_EQ(kel103(r, nullptr, nullptr, nullptr, &B, &mo, nullptr), 0);
  EXPECT_EQ(B, 2);
  EXPECT_EQ(mo, 1);
  // The missing cut fixes branch 2 as the missing-value branch. Later calls may name that branch
  // again but not change it.
  EXPECT_EQ(kel101(r, &mv), 0);
  EXPECT_EQ(mv, 2);
  char text[4];
  int32_t tl = 0, count = 0;
  double out[4];
  ASSERT_EQ(kel117(r, nullptr, text, &tl, 4, out, &count), 0);
  EXPECT_EQ(std::string(text, tl), "*");
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(wzmis(out[0]));
  EXPECT_EQ(kel123(r, 2), 0);     // the locked branch again
  EXPECT_EQ(kel123(r, 1), -392);  // another one
  EXPECT_EQ(kel123(r, 0), -323);

  // Export of a ">=" rule reads back as ">="; a capacity of 1 gives one value.
  KelRule *ge = cuts(KEL_RULE_INTERVAL, 2, ">=", {30, 20, 10});
  // The capacity limits the values, not the relation text: with 1, both characters of ">=" still
  // arrive. The count gives the values written, not the three the rule holds. The text is read by
  // its length, with no reliance on a terminator.
  ASSERT_EQ(kel117(ge, nullptr, text, &tl, 1, out, &count), 0);
  EXPECT_EQ(std::string(text, tl), ">=");
  EXPECT_EQ(count, 1);
  EXPECT_EQ(out[0], 30);
  KelRule *back = make(KEL_RULE_INTERVAL, 2, 4);
  ASSERT_EQ(kel120(back, 1, std::string(text, tl).c_str()), 0);
  EXPECT_EQ(kel123(back, 1), 0);
  EXPECT_EQ(kel121(back, 5, -1), 0);
  EXPECT_EQ(kel122(back, -1), 0);
  int32_t br = 0;
  EXPECT_EQ(kel099(back, 5, &br), 0);
  EXPECT_EQ(br, 1);  // 5 >= 5

  // Statistics and facts of fresh rules.
  KelRule *s = make(KEL_RULE_NOMINAL, KEL_MV_LAST_BRANCH, 2, 2, 1);
  int32_t pol = 0;
  double a = 0, w = 0;
  EXPECT_EQ(kel103(s, nullptr, &pol, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(pol, KEL_MV_USE_IN_SEARCH);
  EXPECT_EQ(kel102(s, &a), 1);
  EXPECT_EQ(a, -1.0);
  EXPECT_EQ(kel102(r, &a), 0);
  EXPECT_EQ(a, 1.0);
  EXPECT_EQ(kel11a(s, &br), 1);
  EXPECT_EQ(br, -1);
  EXPECT_EQ(kel12h(s, 3), 0);
  // The decimals only grow: after 3, setting 1 succeeds but leaves 3 in place.
  EXPECT_EQ(kel12h(s, 1), 0);
  EXPECT_EQ(kel11a(s, &br), 0);
  EXPECT_EQ(br, 3);
  // A missing statistic may be stored and reads back with return code 1, as unknown. Zero is a
  // proper value, and a negative one is refused.
  EXPECT_EQ(kel127(s, missing(), KEL_RULE_STAT_WORTH), 0);
  EXPECT_EQ(kel127(s, 0, KEL_RULE_STAT_TEST), 0);
  EXPECT_EQ(kel127(s, -0.5, KEL_RULE_STAT_RAW_WORTH), -323);
  EXPECT_EQ(kel106(s, &w, KEL_RULE_STAT_WORTH), 1);
  EXPECT_EQ(kel106(s, &w, KEL_RULE_STAT_TEST), 0);
}

TEST_F(Rules, SurrogateRangesAndCounts) {
  KelRule *s = make(KEL_RULE_INTERVAL, 2, 4, 0, 1);
  ASSERT_EQ(kel120(s, 1, "<"), 0);
  ASSERT_EQ(kel121(s, 10, 2), 0);
  ASSERT_EQ(kel121(s, 20, 1), 0);
  ASSERT_EQ(kel122(s, 2), 0);
  int32_t n = 0;
  EXPECT_EQ(kel10a(s, 2, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(kel10a(s, 1, &n), 0);
  EXPECT_EQ(n, 1);
  double lo = 0, hi = 0;
  // The second piece of branch 2 starts at 20 and has no upper end, which is reported as a missing
  // value. Asking for a third piece returns 1 with the reversed pair 1 and 0, a range that holds
  // nothing.
  EXPECT_EQ(kel096(s, 2, 2, &lo, &hi), 0);
  EXPECT_EQ(lo, 20);
  EXPECT_TRUE(wzmis(hi));
  EXPECT_EQ(kel096(s, 2, 3, &lo, &hi), 1);
  EXPECT_EQ(lo, 1.0);
  EXPECT_EQ(hi, 0.0);
  const double *map = nullptr;
  ASSERT_EQ(kel118(s, &n, nullptr, &map), 0);
  // The map has one entry more than there are cuts, since two cuts make three pieces.
  EXPECT_EQ(map[0], 2);
  EXPECT_EQ(map[1], 1);
  EXPECT_EQ(map[2], 2);
  // A map entry outside 1..100 is refused at the finish, as is a last branch outside it.
  KelRule *bad = make(KEL_RULE_INTERVAL, 2, 4, 0, 1);
  ASSERT_EQ(kel120(bad, 1, "<"), 0);
  // The addition accepts 101; only the finish checks the map. With last branch 0 the argument
  // itself is refused (-323). With a valid 1 the finish reaches the stored 101 and gives -387.
  ASSERT_EQ(kel121(bad, 10, 101), 0);
  EXPECT_EQ(kel122(bad, 0), -323);
  EXPECT_EQ(kel122(bad, 1), -387);
}

TEST_F(Rules, NominalListsBuildFinishAndExport) {
  KelRule *r = nominal(3, 2, {{1, 5}, {2, 7}, {1, 6}});
  int32_t B = 0, N = 0;
  const int16_t *counts = nullptr, *codes = nullptr;
  ASSERT_EQ(kel112(r, &B, &N, &counts, &codes), 0);
  EXPECT_EQ(N, 3);
  EXPECT_EQ(counts[0], 2);
  EXPECT_EQ(counts[1], 1);
  // The codes lie in one list grouped by branch. Code 6 was added to branch 1 after 7 had gone to
  // branch 2, so it is placed ahead of 7 and the list reads 5, 6, 7.
  EXPECT_EQ(codes[0], 5);
  EXPECT_EQ(codes[1], 6);
  EXPECT_EQ(codes[2], 7);
  // Export with room for two codes: branch 1 whole, branch 2 not reached; tails zero.
  int32_t in = 0, cnt[3] = {9, 9, 9}, nb = 0, cd[3] = {9, 9, 9}, nc = 0;
  ASSERT_EQ(kel110(r, &in, 3, cnt, &nb, 2, cd, &nc), 0);
  EXPECT_EQ(nb, 1);
  EXPECT_EQ(nc, 2);
  EXPECT_EQ(cnt[0], 2);
  // The arrays start out filled with 9, so these zeros show that the unused tail is written.
  EXPECT_EQ(cnt[1], 0);
  EXPECT_EQ(cnt[2], 0);
  EXPECT_EQ(cd[1], 6);
  // An empty third branch becomes the missing-only branch.
  KelRule *e = nominal(3, 3, {{1, 1}, {2, 2}});
  int32_t mv = 0, mo = 0, b = 0;
  EXPECT_EQ(kel101(e, &mv), 0);
  EXPECT_EQ(mv, 3);
  EXPECT_EQ(kel103(e, nullptr, nullptr, nullptr, nullptr, &mo, nullptr), 0);
  EXPECT_EQ(mo, 1);
  EXPECT_EQ(kel099(e, missing(), &b), 1);
  EXPECT_EQ(b, 3);
  // Two empty branches, or an empty branch other than the named one.
  KelRule *two = make(KEL_RULE_NOMINAL, 3, 3, 4);
  ASSERT_EQ(kel114(two, 1, 3), 0);
  ASSERT_EQ(kel115(two, 1, 4), 0);
  EXPECT_EQ(kel116(two), -387);
  KelRule *other = make(KEL_RULE_NOMINAL, 3, 2, 4);
  ASSERT_EQ(kel114(other, 1, 2), 0);
  ASSERT_EQ(kel115(other, 2, 4), 0);
  ASSERT_EQ(kel115(other, 1, 0), 0);
  EXPECT_EQ(kel116(other), 0);  // branch 1 is empty and is the named one
  KelRule *other2 = make(KEL_RULE_NOMINAL, 3, 2, 4);
  ASSERT_EQ(kel114(other2, 1, 2), 0);
  ASSERT_EQ(kel115(other2, 1, 4), 0);
  // Names branch 1 for missing values although it already holds code 4. The empty branch 2 is then
  // not the named one, and the finish refuses.
  ASSERT_EQ(kel115(other2, 1, 0), 0);
  EXPECT_EQ(kel116(other2), -387);
  KelRule *sur = make(KEL_RULE_NOMINAL, 3, 3, 4, 1);
  ASSERT_EQ(kel114(sur, 1, 3), 0);
  EXPECT_EQ(kel116(sur), 0);  // surrogates may keep empty branches
  // Branches out of range; a full value area.
  KelRule *f = make(KEL_RULE_NOMINAL, 3, 2, 1);  // room for B + 1 + 1 (rounded up to 8 bytes: 4 ints)
  ASSERT_EQ(kel114(f, 1, 2), 0);
  EXPECT_EQ(kel115(f, 0, 1), -323);
  EXPECT_EQ(kel115(f, 3, 1), -323);
  EXPECT_EQ(kel115(f, 1, 1), 0);
  EXPECT_EQ(kel115(f, 1, 2), -389);
  // One-step setting: a negative count refuses before writing; a code beyond 16 bits is refused.
  KelRule *s = make(KEL_RULE_NOMINAL, 3, 2, 4);
  const int32_t bad_counts[] = {2, -1}, ok_counts[] = {1, 1};
  const int32_t wide[] = {65537, 2}, ok_codes[] = {3, 4};
  EXPECT_EQ(kel113(s, 1, 2, bad_counts, ok_codes), -323);
  // 65537 would turn into code 1 if it were narrowed to 16 bits. The zero category count below
  // shows that neither refusal left a partial list.
  EXPECT_EQ(kel113(s, 1, 2, ok_counts, wide), -323);
  EXPECT_EQ(kel111(s, &N), 0);
  EXPECT_EQ(N, 0);
  EXPECT_EQ(kel099(s, 1, &b), -320);  // still not finished
  // Opens, fills and finishes in one call, so routing works right after it without kel116. The
  // counts {1, 1} split the codes in order: 3 to branch 1 and 4 to branch 2.
  EXPECT_EQ(kel113(s, 1, 2, ok_counts, ok_codes), 0);
  EXPECT_EQ(kel099(s, 4, &b), 0);
  EXPECT_EQ(b, 2);
}

TEST_F(Rules, ProportionsAndMissingShares) {
  KelRule *d = nominal(KEL_MV_DISTRIBUTE, 2, {{1, 5}, {2, 7}});
  int32_t code = -1;
  EXPECT_EQ(KelRuleAbnormalIfNoProportion(d, &code), 1);
  EXPECT_EQ(code, 1);
  ASSERT_EQ(kel124(d, 1, 0.25), 0);
  ASSERT_EQ(kel124(d, 2, 0.75), 0);
  EXPECT_EQ(KelRuleAbnormalIfNoProportion(d, &code), 0);
  EXPECT_EQ(code, 0);
  double w[3] = {9, 9, 9};
  int32_t B = 0, m = 0;
  // The array may be longer than the branch count; the extra weight is set to zero. INT32_MIN as
  // the branch means that missing values are spread over several branches.
  EXPECT_EQ(kel100(d, 3, w, &B, &m), 0);
  EXPECT_EQ(w[0], 0.25);
  EXPECT_EQ(w[1], 0.75);
  EXPECT_EQ(w[2], 0.0);
  EXPECT_EQ(m, INT32_MIN);
  KelRule *nb = cuts(KEL_RULE_INTERVAL, KEL_MV_NO_BRANCH, "<", {1});
  EXPECT_EQ(kel100(nb, 2, w, &B, &m), 1);
  EXPECT_EQ(w[0] + w[1], 0.0);
  EXPECT_EQ(m, 0);
  KelRule *m2 = cuts(KEL_RULE_INTERVAL, 3, "<", {1, 2});
  // The missing-value branch may still be set after the finish, because no missing cut has locked
  // it. All the weight then goes to branch 2.
  ASSERT_EQ(kel123(m2, 2), 0);
  EXPECT_EQ(kel100(m2, 3, w, &B, &m), 0);
  EXPECT_EQ(w[0], 0.0);
  EXPECT_EQ(w[1], 1.0);
  EXPECT_EQ(w[2], 0.0);
  EXPECT_EQ(kel100(m2, 1, w, &B, &m), -323);  // the weight would land past the caller's array
  m = 0;
  EXPECT_EQ(kel100(m2, 0, nullptr, &B, &m), 0);  // no array: the branch is only read
  EXPECT_EQ(m, 2);
  double s = -1;
  // Mode 0 gives the share of missing values a branch receives, here all or nothing. Mode 1, used
  // below, gives the stored proportion, which is held within 0 to 1: 1.7 becomes 1 and -0.2
  // becomes 0.
  EXPECT_EQ(kel09b(m2, 2, 0, &s), 0);
  EXPECT_EQ(s, 1.0);
  EXPECT_EQ(kel09b(m2, 1, 0, &s), 0);
  EXPECT_EQ(s, 0.0);
  ASSERT_EQ(kel124(m2, 1, 1.7), 0);
  ASSERT_EQ(kel124(m2, 3, -0.2), 0);
  EXPECT_EQ(kel09b(m2, 1, 1, &s), 0);
  EXPECT_EQ(s, 1.0);
  EXPECT_EQ(kel09b(m2, 3, 1, &s), 0);
  EXPECT_EQ(s, 0.0);
  // The limit is the capacity of 8, not the 3 branches in use; the proportions array has no ninth
  // element.
  EXPECT_EQ(kel124(m2, 9, 0.5), -323);  // beyond the branch capacity
  EXPECT_EQ(kel09b(m2, 9, 1, &s), -323);

  // The largest branch sets the missing-value branch of a finished big-branch rule only.
  KelRule *big = cuts(KEL_RULE_INTERVAL, KEL_MV_BIG_BRANCH, "<", {1, 2});
  KelRule *fb = cuts(KEL_RULE_INTERVAL, KEL_MV_FIRST_BRANCH, "<", {1, 2});
  ASSERT_EQ(kel126(big, 2, 0.6), 0);
  // The first-branch rule records branch 2 as its largest and still sends missing values to branch
  // 1.
  ASSERT_EQ(kel126(fb, 2, 0.6), 0);
  int32_t lb = 0;
  double share = 0;
  EXPECT_EQ(kel101(big, &m), 0);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(kel101(fb, &m), 0);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(kel104(fb, &lb, &share), 0);
  EXPECT_EQ(lb, 2);
  EXPECT_EQ(share, 0.6);

  // A surrogate has no proportions array: nothing is written into its header.
  KelRule *sur = make(KEL_RULE_INTERVAL, 2, 3, 0, 1);
  EXPECT_EQ(KelRuleAbnormalIfNoProportion(sur, &code), 1);
  EXPECT_EQ(code, 3);
  KelRule before = *sur;
  EXPECT_EQ(kel124(sur, 1, 0.5), -387);
  EXPECT_EQ(std::memcmp(&before, sur, sizeof before), 0);
}

TEST_F(Rules, SpreadingWeightedCategories) {
  KelRule *r = nominal(3, 2, {{1, 5}, {2, 7}});
  KelRule *mv = nominal(3, 2, {{1, 5}, {2, 7}, {2, 0}});
  KelRule *dist = nominal(KEL_MV_DISTRIBUTE, 2, {{1, 5}, {2, 7}});
  ASSERT_EQ(kel124(dist, 1, 0.2), 0);
  ASSERT_EQ(kel124(dist, 2, 0.8), 0);
  // Null weights count each code equally. A code without a branch is dropped and the rest
  // rescaled, so 9 and 5 give branch 1 everything with return code 1. Under distribute, 9 is
  // spread instead: its half adds 0.1 and 0.4, and the half of code 7 goes to branch 2, giving 0.1
  // and 0.9. single is the one branch reached, INT32_MIN for several and 0 for none.
  struct Case {
    const char *what;
    KelRule *rule;
    std::vector<double> codes, weights;
    int rc, single;
    double out0, out1;
  } cases[] = {
      {"5 and 7 weighted", r, {5, 7}, {1, 3}, 0, INT32_MIN, 0.25, 0.75},
      {"5 twice", r, {5, 5}, {}, 0, 1, 1.0, 0.0},
      {"0 to the missing branch", mv, {0}, {}, 0, 2, 0.0, 1.0},
      {"0 with no missing branch", r, {0}, {}, 1, 0, 0.0, 0.0},
      {"unlisted and listed", r, {9, 5}, {1, 1}, 1, 1, 1.0, 0.0},
      {"unlisted spread", dist, {9, 7}, {1, 1}, 0, INT32_MIN, 0.1, 0.9},
      {"65537 is unlisted", mv, {65537}, {}, 0, 2, 0.0, 1.0},
  };
  for (const auto &c : cases) {
    double out[3] = {9, 9, 9};
    int32_t single = 7;
    EXPECT_EQ(KelRuleNomDistrubuteList(c.rule, static_cast<int32_t>(c.codes.size()), c.codes.data(),
                                       c.weights.empty() ? nullptr : c.weights.data(), nullptr, 3, out, &single),
              c.rc)
        << c.what;
    EXPECT_EQ(single, c.single) << c.what;
    EXPECT_DOUBLE_EQ(out[0], c.out0) << c.what;
    EXPECT_DOUBLE_EQ(out[1], c.out1) << c.what;
    EXPECT_EQ(out[2], 0.0) << c.what;
  }
  double one[1];
  const double code5 = 5;
  EXPECT_EQ(KelRuleNomDistrubuteList(r, 1, &code5, nullptr, nullptr, 1, one, nullptr), -323);  // B = 2 > c
}

TEST_F(Rules, CopiesKeepTheTargetsShapeAndRefuseSmallerTargets) {
  KelRule *src = cuts(KEL_RULE_INTERVAL, 3, "<", {1, 2, 3}, 6);
  ASSERT_EQ(kel124(src, 2, 0.5), 0);
  ASSERT_EQ(kel127(src, 4.5, KEL_RULE_STAT_WORTH), 0);
  // Same kind and capacity as the source but another policy, so the copy has room and the kept
  // policy can be told from the copied one.
  KelRule *t = make(KEL_RULE_INTERVAL, 6, 6);
  ASSERT_EQ(kel098(src, t), 0);
  int32_t b = 0, pol = 0;
  double w = 0;
  EXPECT_EQ(kel099(t, 2.5, &b), 0);
  EXPECT_EQ(b, 3);
  EXPECT_EQ(kel106(t, &w, KEL_RULE_STAT_WORTH), 0);
  EXPECT_EQ(w, 4.5);
  EXPECT_EQ(kel09b(t, 2, 1, &w), 0);
  EXPECT_EQ(w, 0.5);
  EXPECT_EQ(kel103(t, nullptr, &pol, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(pol, 6);  // the target keeps its policy
  // Smaller targets and other shapes are refused and left as they were.
  KelRule *small = make(KEL_RULE_INTERVAL, 3, 3);
  KelRule *nom = make(KEL_RULE_NOMINAL, 3, 6, 10);
  KelRule *sur = make(KEL_RULE_INTERVAL, 3, 6, 0, 1);
  for (KelRule *x : {small, nom, sur}) {
    // The snapshot covers the whole block, value area included, so a partial copy before the
    // refusal would show up.
    std::vector<char> before(reinterpret_cast<char *>(x), reinterpret_cast<char *>(x) + x->header.byte_length);
    EXPECT_EQ(kel098(src, x), -323);
    EXPECT_EQ(std::memcmp(before.data(), x, before.size()), 0);
  }
  KelRule *open = make(KEL_RULE_INTERVAL, 3, 4);
  EXPECT_EQ(kel098(open, t), -320);
  // Reset returns a rule to its state at creation.
  ASSERT_EQ(kel108(t), 0);
  EXPECT_EQ(kel099(t, 1, &b), -320);
  EXPECT_EQ(kel103(t, nullptr, nullptr, nullptr, &b, nullptr, nullptr), 1);
  EXPECT_EQ(b, -1);
}

TEST_F(Rules, SizesFollowTheCapacityRule) {
  // Three interval branches take 128 + 24 for proportions + 24 for the relation code and two cuts.
  // An ordinal surrogate drops the proportions but adds a three-entry map, again 48. Nominal areas
  // hold B + 1 + N 16-bit integers rounded up to 8 bytes: 3 + 1 + 4 take 16 bytes, and 3 + 1 + 5
  // take 18, rounded to 24.
  struct Case {
    int32_t B, kind, N, sur;
    int64_t bytes;
  } cases[] = {
      {3, KEL_RULE_INTERVAL, 0, 0, 128 + 48}, {3, KEL_RULE_ORDINAL, 9, 1, 128 + 48},
      {3, KEL_RULE_NOMINAL, 4, 0, 128 + 24 + 16}, {3, KEL_RULE_NOMINAL, 5, 0, 128 + 24 + 24},
      {3, KEL_RULE_NOMINAL, 4, 1, 128 + 16},      {1, KEL_RULE_NOMINAL, 0, 1, 128 + 8},
  };
  for (const auto &c : cases) {
    int64_t bytes = 0;
    EXPECT_EQ(kel097(c.B, c.kind, 2, c.N, c.sur, &bytes), 0);
    EXPECT_EQ(bytes, c.bytes) << c.B << " " << c.kind << " " << c.N << " " << c.sur;
  }
  int64_t bytes = 0;
  EXPECT_EQ(kel097(2, 3, 2, 0, 0, &bytes), -323);
  // Creation lays the arrays out as sized: a block too small for the proportions is refused.
  char block[200];
  // The header and three proportions end at byte 152, so 150 bytes cannot hold them. With 176
  // bytes the value area starts at 152 and keeps the remaining 24.
  EXPECT_EQ(kel107(block, 150, KEL_RULE_INTERVAL, 2, 3, 0), -323);
  ASSERT_EQ(kel107(block, 176, KEL_RULE_INTERVAL, 2, 3, 0), 0);
  auto *r = reinterpret_cast<KelRule *>(block);
  EXPECT_EQ(r->value_area_offset, 152u);
  EXPECT_EQ(r->value_area_size, 24u);
  EXPECT_EQ(kel107(block, 176, 3, 2, 3, 0), -323);
}

TEST_F(Rules, ErrorsRaiseTheirConditions) {
  KelRule *fin = cuts(KEL_RULE_INTERVAL, KEL_MV_DISTRIBUTE, "<", {1});
  char wrong[256] = {};
  auto *bad = reinterpret_cast<KelRule *>(wrong);
  int32_t b = 0;
  struct Case {
    const char *what;
    // The call is deferred so that the rules are built after the conditions are cleared. The
    // expected condition is the return code without its sign, except for -390: there 391 or 396
    // tells the cause and 390 is raised as well.
    std::function<int()> call;
    int rc;
    uint32_t condition;
  } cases[] = {
      {"null rule", [&] { return kel099(nullptr, 1, &b); }, -390, 391},
      {"wrong tag", [&] { return kel103(bad, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }, -390, 396},
      {"route unfinished", [&] { return kel099(make(KEL_RULE_INTERVAL, 2, 2), 1, &b); }, -320, 320},
      {"finish without cuts",
       [&] {
         KelRule *r = make(KEL_RULE_INTERVAL, 2, 2);
         kel120(r, 1, "<");
         return kel122(r, -1);
       },
       -316, 316},
      {"bad relation", [&] { return kel120(make(KEL_RULE_INTERVAL, 2, 2), 1, "="); }, -323, 323},
      {"no room for a cut",
       [&] {
         // Capacity 2 gives room for the relation code and one cut, so the second cut has nowhere
         // to go.
         KelRule *r = make(KEL_RULE_INTERVAL, 2, 2);
         kel120(r, 1, "<");
         kel121(r, 1, -1);
         return kel121(r, 2, -1);
       },
       -379, 379},
      {"nominal area too small", [&] { return kel114(make(KEL_RULE_NOMINAL, 2, 1, 0), 1, 9); }, -389, 389},
      {"missing cut under distribute",
       [&] {
         // A distribute rule has no single branch for missing values, so it cannot accept a cut
         // that would give them one.
         KelRule *r = make(KEL_RULE_INTERVAL, KEL_MV_DISTRIBUTE, 3);
         kel120(r, 1, "<");
         return kel121(r, missing(), -1);
       },
       -387, 387},
      {"missing branch of distribute", [&] { return kel101(fin, &b); }, -387, 387},
      {"locked branch",
       [&] {
         // Branch 2 gets no code, so the finish makes it the missing-only branch and locks it.
         // Moving missing values to branch 1 is then refused.
         KelRule *r = nominal(3, 2, {{1, 1}});
         return kel123(r, 1);
       },
       -392, 392},
      {"printout unfinished", [&] { return kel109(make(KEL_RULE_INTERVAL, 2, 2), nullptr); }, -320, 320},
  };
  for (const auto &c : cases) {
    vekhost::clear_conditions();
    EXPECT_EQ(c.call(), c.rc) << c.what;
    EXPECT_TRUE(has_condition(c.condition)) << c.what;
    if (c.rc == -390) {
      EXPECT_TRUE(has_condition(390)) << c.what;
    }
  }
  vekhost::clear_conditions();
}

TEST_F(Rules, PrintoutNamesTheInputAndItsCuts) {
  KelContext *ctx = nullptr;
  ASSERT_EQ(kel740(&ctx), 0);
  ASSERT_EQ(kel759(ctx, 4), 0);
  int32_t v = 0;
  // The rule stores only the index returned in v. The printout finds the name AGE through the
  // variable set passed to kel109.
  ASSERT_EQ(kel674(ctx->variable_set, 3, "AGE", &v), 0);
  KelRule *r = make(KEL_RULE_INTERVAL, 3, 4);
  ASSERT_EQ(kel120(r, v, "<"), 0);
  ASSERT_EQ(kel121(r, 18, -1), 0);
  ASSERT_EQ(kel121(r, 65.5, -1), 0);
  ASSERT_EQ(kel123(r, 1), 0);
  ASSERT_EQ(kel122(r, -1), 0);
  vekhost::set_capture(true);
  vekhost::clear_captured();
  EXPECT_EQ(kel109(r, ctx->variable_set), 0);
  std::string listing = vekhost::captured_listing();
  // Capture is switched off before the comparisons, so a mismatch cannot leave it on for later
  // tests.
  vekhost::set_capture(false);
  // The match includes the column spacing, so a change of layout fails here too. Two cuts give the
  // 3 branches, and the 1 is the branch set with kel123.
  EXPECT_NE(listing.find("rule:interval      AGE   3 branches. missing ->   1"), std::string::npos) << listing;
  EXPECT_NE(listing.find("cut points: 18 65.5"), std::string::npos) << listing;
  EXPECT_EQ(kel741(ctx), 0);
}
