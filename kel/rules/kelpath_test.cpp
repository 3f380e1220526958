// Node paths on a tree grown by hand: rule entries, full paths, value texts and the readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "kel/rules/kelnlib_testutil.h"
#include "kel/rules/kelpath.h"
#include "kel/rules/kelpath_int.h"

namespace {

// One path entry copied out through the readers, so that a whole path can be compared by value.
// The two vectors run in parallel: texts[i] is the text of values[i].
struct Entry {
  int32_t variable, kind, relation, missing;
  std::vector<std::string> texts;
  std::vector<double> values;
};

// Owns one capsule: kel230 gives the size to allocate and kel238 prepares the block. The
// destructor calls kel231 before dsup_free, because entries and values are separate pool blocks
// that freeing the capsule alone would not release.
struct Path {
  KelPath *p = nullptr;
  Path() {
    int64_t bytes = 0;
    kel230(&bytes);
    p = static_cast<KelPath *>(dsup_alloc(bytes));
    EXPECT_EQ(kel238(p, bytes), 0);
  }
  ~Path() {
    EXPECT_EQ(kel231(p), 0);
    dsup_free(p);
  }
  // Reading moves the capsule's current entry and value cursor. kel237 has to select entry i
  // first, since kel233 and the value readers then work on the selected entry.
  std::vector<Entry> read() {
    std::vector<Entry> out;
    int32_t count = 0;
    EXPECT_EQ(kel233(p, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count), 0);
    for (int32_t i = 0; i < count; ++i) {
      EXPECT_EQ(kel237(p, i), 0);
      Entry e{};
      EXPECT_EQ(kel233(p, nullptr, nullptr, &e.variable, &e.kind, nullptr, &e.missing, &e.relation, nullptr, nullptr,
                       nullptr),
                0);
      char buf[64];
      int32_t len = 0;
      double x = 0;
      // kel232 delivers the first value and kel234 each later one; any nonzero code ends the loop.
      // An entry without values therefore gives empty vectors.
      for (int rc = kel232(p, sizeof buf, buf, &len, &x); rc == 0; rc = kel234(p, sizeof buf, buf, &len, &x)) {
        e.texts.emplace_back(buf, static_cast<size_t>(len));
        e.values.push_back(x);
      }
      out.push_back(e);
    }
    return out;
  }
  void reset() { EXPECT_EQ(kel231(p), 0); }
};

void expect_entries(const std::vector<Entry> &got, const std::vector<Entry> &want) {
  // The sizes must agree before the loop, which indexes both vectors by the length of want.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].variable, want[i].variable) << i;
    EXPECT_EQ(got[i].kind, want[i].kind) << i;
    EXPECT_EQ(got[i].relation, want[i].relation) << i;
    EXPECT_EQ(got[i].missing, want[i].missing) << i;
    EXPECT_EQ(got[i].texts, want[i].texts) << i;
    EXPECT_EQ(got[i].values, want[i].values) << i;
  }
}

}  // namespace

TEST(KelPathText, SevenWideTextsKeepTheirLength) {
  // Expected texts: C's printf("%7g").
  struct Case {
    // Short texts are padded on the left to seven characters, as 5 shows. Longer ones are not cut:
    // -12.3456 takes eight.
    double x;
    const char *text;
  } cases[] = {{5, "      5"}, {-12.3456, "-12.3456"}, {1234567.5, "1.23457e+06"}, {0.000123457, "0.000123457"},
               {-1.5e-300, "-1.5e-300"}};
  for (const Case &c : cases) {
    // The array holds exactly the longest text with no room for a terminator, so the string below
    // is built from the returned length.
    char text[KEL_PATH_NUMBER_TEXT];
    int32_t len = 0;
    ASSERT_EQ(kel_path_number_text(c.x, text, &len), 0) << c.x;
    EXPECT_EQ(std::string(text, static_cast<size_t>(len)), c.text);
  }
}

TEST(KelPathBuild, RuleEntriesOfEveryNode) {
  nlibtest::Grown g;
  g.standard();
  Path path;
  struct Case {
    int32_t id;
    Entry want;
  } cases[] = {
      {2, {g.X, 2, KEL_PATH_REL_BELOW, 1, {"      5"}, {5}}},
      {3, {g.X, 2, KEL_PATH_REL_FROM, 1, {"      5"}, {5}}},
      {4, {g.C, 0, KEL_PATH_REL_LIST, 1, {"A", "B"}, {1, 2}}},
      {5, {g.C, 0, KEL_PATH_REL_LIST, 1, {"C"}, {3}}},
      {6, {g.C, 0, KEL_PATH_REL_LIST, 1, {"D", "E"}, {4, 5}}},
  };
  // The split on C distributes missing values, so its entries list the reaching categories and let
  // missing values in.
  for (const Case &c : cases) {
    // The builders append entries and add flags to what is already there, so each case needs an
    // emptied path.
    path.reset();
    ASSERT_EQ(kel239(path.p, g.ctx, c.id, 0, 2), 0) << c.id;
    expect_entries(path.read(), {c.want});
  }
  // The root: flags only.
  path.reset();
  ASSERT_EQ(kel239(path.p, g.ctx, 1, 0, 2), 0);
  // KEL_PATH_INIT is still set after a reset, so the capsule can be filled again without another
  // kel238.
  EXPECT_EQ(path.p->flags, KEL_PATH_INIT | KEL_PATH_RULE_ENTRY | KEL_PATH_ROOT);
  EXPECT_EQ(path.p->entry_count, 0);
}

TEST(KelPathBuild, FullPathsListTheParentsVariableFirst) {
  nlibtest::Grown g;
  g.standard();
  Path path;
  ASSERT_EQ(kel240(path.p, g.ctx, 6), 0);
  expect_entries(path.read(), {{g.C, 0, KEL_PATH_REL_LIST, 1, {"D", "E"}, {4, 5}},
                               {g.X, 2, KEL_PATH_REL_FROM, 1, {"      5"}, {5}}});
  path.reset();
  ASSERT_EQ(kel240(path.p, g.ctx, 1), 0);
  EXPECT_EQ(path.p->flags, KEL_PATH_INIT | KEL_PATH_FULL | KEL_PATH_ROOT);
}

TEST(KelPathBuild, OneEntryPerVariableWithTheDeepestBounds) {
  nlibtest::Grown g;
  // Node 6 is reached by X at or above 5, then X below 8, then O below level 3. The two X rules
  // merge into one entry with the bounds 5 and 8.
  g.cuts(1, g.X, {5});
  ASSERT_EQ(kel529(g.ctx, 1, 0), 0);
  g.cuts(3, g.X, {8});
  ASSERT_EQ(kel529(g.ctx, 3, 0), 0);  // children 4 (X < 8) and 5
  g.cuts(4, g.O, {3});
  ASSERT_EQ(kel529(g.ctx, 4, 0), 0);  // children 6 (O below level 3) and 7
  Path path;
  ASSERT_EQ(kel240(path.p, g.ctx, 6), 0);
  expect_entries(path.read(), {{g.O, 1, KEL_PATH_REL_BELOW, 1, {"L2"}, {2}},
                               {g.X, 2, KEL_PATH_REL_RANGE, 1, {"      5", "      8"}, {5, 8}}});
  // The ordinal upper bound as a rule entry: up to the level below the cut.
  path.reset();
  // The value is level 2 in both builders, one below the cut at 3, but kel239 reports UPTO_LEVEL
  // where kel240 reports BELOW.
  ASSERT_EQ(kel239(path.p, g.ctx, 6, 0, 2), 0);
  expect_entries(path.read(), {{g.O, 1, KEL_PATH_REL_UPTO_LEVEL, 1, {"L2"}, {2}}});
}

TEST(KelPathBuild, ValueLimitCapsAListedBranch) {
  nlibtest::Grown g;
  // Branch 1 lists all five categories and must not be the one that takes missing values: entries
  // of such a branch list the reaching categories, and the limit of 2 would not apply to them.
  g.lists(1, g.C, 2, {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}}, 2, 2);
  ASSERT_EQ(kel529(g.ctx, 1, 0), 0);
  Path path;
  ASSERT_EQ(kel239(path.p, g.ctx, 2, 0, 2), 0);
  std::vector<Entry> got = path.read();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].relation, KEL_PATH_REL_LIST);
  EXPECT_EQ(got[0].texts, (std::vector<std::string>{"A", "B"}));
}
