// Rule lists read back into rule capsules, and written again from them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/host.h"
#include "host/hs_uq.h"
#include "kel/frame/kelinit.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"
#include "uq/uq02.h"

namespace {

// Gives each test a fresh context holding three variables: "x" at interval level (2), "c" nominal
// (0) and "o" ordinal (1). Tests go through read(), which turns a list literal into a capsule, and
// then look at that capsule through the small accessors below.
struct Rules : ::testing::Test {
  KelContext *ctx = nullptr;
  // Owned by the fixture: read() frees the earlier capsule before it takes another, and TearDown
  // frees the last one.
  KelRule *rule = nullptr;
  void SetUp() override {
    vekhost::clear_conditions();
    vekhost::clear_captured();
    ASSERT_EQ(kel740(&ctx), 0);
    ASSERT_EQ(kel759(ctx, 20), 0);
    declare("x", 2, {});
    // Nominal levels are kept, and written, in capitals.
    declare("c", 0, {"A", "B", "C"});
    declare("o", 1, {"lo", "mid", "hi", "top"});
  }
  void TearDown() override {
    if (rule != nullptr) dsup_free(rule);
    EXPECT_EQ(kel741(ctx), 0);
    vekhost::clear_conditions();
  }
  // A failed ASSERT leaves only this helper, not SetUp, so the later declarations still run.
  void declare(const char *name, int32_t level, std::initializer_list<const char *> texts) {
    int32_t v = 0;
    ASSERT_EQ(kel725(ctx, static_cast<int32_t>(std::strlen(name)), name, 16, level, 5, &v), 0);
    // An interval variable is declared without texts and gets no level table.
    if (texts.size() == 0) return;
    // Input tables keep a place for the missing value.
    ASSERT_EQ(kel756(ctx, 0, v, 0, static_cast<int32_t>(texts.size()) + 1, 8, nullptr), 0);
    void *t = nullptr;
    ASSERT_EQ(kel647(ctx->variable_set, v, &t), 0);
    for (const char *x : texts) {
      double code = -1;
      ASSERT_EQ(kel601(static_cast<KelLevelTable *>(t), x, static_cast<int32_t>(std::strlen(x)), &code), 0);
    }
  }
  // Looks the text up without adding it. The checks are EXPECT because ASSERT needs a function
  // that returns void; after a failed lookup the preset -1 normally shows up in the comparison.
  double code_of(const char *name, const char *text) {
    int32_t v = 0;
    EXPECT_EQ(kel651(ctx->variable_set, static_cast<int32_t>(std::strlen(name)), name, &v), 0);
    void *t = nullptr;
    EXPECT_EQ(kel647(ctx->variable_set, v, &t), 0);
    double code = -1;
    EXPECT_EQ(kel613(static_cast<KelLevelTable *>(t), text, static_cast<int32_t>(std::strlen(text)), &code), 0);
    return code;
  }
  // Discovers the list's rule, makes its capsule and fills it: the first failing code.
  int read(const std::string &text) {
    size_t at = 0;
    std::string error;
    StringList *list = vekhost::list_parse(text, &at, &error);
    EXPECT_NE(list, nullptr) << error;
    // 99 is none of the codes the tests expect, so a literal that does not parse cannot pass for
    // an expected refusal.
    if (list == nullptr) return 99;
    int32_t level = -1, policy = -1, groups = -1, values = -1;
    // A list refused here leaves the capsule of the previous read in place, so after a failing
    // code the accessors would still describe the older rule.
    int rc = kel02_set_one_rule_discover(nullptr, ctx, list, &level, &policy, &groups, &values);
    if (rc == 0) {
      int64_t bytes = 0;
      // Sizing and initialising must agree on groups + 1, one place more than was discovered; the
      // filling step is given the discovered number itself.
      rc = kel097(groups + 1, level, policy, values, 0, &bytes);
      if (rule != nullptr) dsup_free(rule);
      rule = static_cast<KelRule *>(dsup_alloc(bytes));
      if (rc == 0) rc = kel107(rule, bytes, level, policy, groups + 1, 0);
      if (rc == 0) rc = kel02_set_one_rule(nullptr, ctx, list, rule, level, values, groups);
    }
    vekhost::list_delete(list);
    return rc;
  }
  // The rule written back as a list literal.
  std::string written() {
    StringList *out = nullptr;
    EXPECT_EQ(kel02_get_rule(ctx, 1, rule, 3, &out), 0);
    std::string text = out != nullptr ? vekhost::list_text(out) : "";
    vekhost::list_delete(out);
    return text;
  }
  std::string relation() {
    char text[8] = {};
    int32_t length = 0;
    EXPECT_EQ(kel117(rule, nullptr, text, &length, 0, nullptr, nullptr), 0);
    // The text is cut by the reported length, so it does not lean on a terminator.
    return std::string(text, static_cast<size_t>(length));
  }
  int32_t default_branch() {
    int32_t b = 0;
    EXPECT_EQ(kel101(rule, &b), 0);
    return b;
  }
};

TEST_F(Rules, IntervalRuleRoundTrip) {
  ASSERT_EQ(kel710(ctx, 9), 0);  // PF: the worth is a log-worth
  const std::string list =
      "[NAME='x', LEVEL='INTERVAL', LABEL='', LOGWORTH=2.5, DEFAULT=2, GROUPS=[[VALUE=3.5], [VALUE=7], "
      "[VALUE=.]], RELATION='>=']";
  ASSERT_EQ(read(list), 0) << vekhost::captured_log();
  int32_t count = 0;
  const double *cuts = nullptr, *map = nullptr;
  ASSERT_EQ(kel118(rule, &count, &cuts, &map), 0);
  // Three groups give two cuts: the closing [VALUE=.] ends the last branch and adds no cut of its
  // own.
  ASSERT_EQ(count, 2);
  EXPECT_EQ(cuts[0], 3.5);
  EXPECT_EQ(cuts[1], 7);
  EXPECT_EQ(relation(), ">=");
  EXPECT_EQ(default_branch(), 2);
  // The comparison is of whole texts, so the literal must keep the writer's item order and
  // spelling.
  EXPECT_EQ(written(), list);
  // The rule itself is untouched: the writer picks LOGWORTH or WORTH from the context's criterion,
  // and the number stays 2.5.
  ctx->tgen->criterion = 4;  // GINI: a plain worth
  EXPECT_NE(written().find(", WORTH=2.5, "), std::string::npos);
}

TEST_F(Rules, RelationsAndDefaults) {
  struct Case {
    const char *items;
    int rc;
    const char *relation;
    int32_t dflt;
  } cases[] = {
      {"RELATION=''", 0, "<", 1},        {"", 0, "<", 1},
      {"RELATION='>='", 0, ">=", 1},     {"RELATION='<='", 0, "<=", 1},
      {"RELATION='=<'", -323, "", 0},    {"RELATION='<==<'", -295, "", 0},
      {"DEFAULT=3, RELATION='<'", -292, "", 0},
  };
  for (const auto &c : cases) {
    std::string items = c.items;
    // A list without DEFAULT is refused with -292, which would hide the code under test. So ""
    // becomes "DEFAULT=." and "RELATION='<='" becomes "DEFAULT=., RELATION='<='", while the row
    // with DEFAULT=3 stays as it is and is refused for naming a third branch of two.
    if (items.find("DEFAULT") == std::string::npos) items = items.empty() ? "DEFAULT=." : "DEFAULT=., " + items;
    std::string list = "[NAME='x', " + items + ", GROUPS=[[VALUE=1], [VALUE=.]]]";
    // Groups before the relation, as the writer puts them, make no difference to the reader.
    EXPECT_EQ(read(list), c.rc) << list;
    if (c.rc == 0) {
      EXPECT_EQ(relation(), c.relation) << list;
      EXPECT_EQ(default_branch(), c.dflt) << list;
    }
  }
  // Without DEFAULT (it reads as 0) the list is refused; a missing DEFAULT means none.
  EXPECT_EQ(read("[NAME='x', GROUPS=[[VALUE=1], [VALUE=.]]]"), -292);
}

TEST_F(Rules, NominalGroupsAndTheirDefault) {
  const std::string list =
      "[NAME='c', LEVEL='NOMINAL', LABEL='', WORTH=1, DEFAULT=1, GROUPS=[[VALUE=['A', 'C']], [VALUE=['B']]]]";
  ASSERT_EQ(read(list), 0) << vekhost::captured_log();
  int32_t branches = 0, categories = 0;
  const int16_t *counts = nullptr, *codes = nullptr;
  ASSERT_EQ(kel112(rule, &branches, &categories, &counts, &codes), 0);
  ASSERT_EQ(branches, 2);
  // The codes of all groups lie in one flat array, and the counts tell where each group starts: 2
  // and 1 put the first group at codes[0] and codes[1], the second at codes[2].
  EXPECT_EQ(counts[0], 2);
  EXPECT_EQ(counts[1], 1);
  EXPECT_EQ(codes[0], code_of("c", "A"));
  EXPECT_EQ(codes[1], code_of("c", "C"));
  EXPECT_EQ(codes[2], code_of("c", "B"));
  EXPECT_EQ(written(), list);
  // A blank text makes its group the default; a second blank group conflicts.
  ASSERT_EQ(read("[NAME='c', DEFAULT=., GROUPS=[[VALUE=['a']], [VALUE=['B', ' ']]]]"), 0);
  EXPECT_EQ(default_branch(), 2);
  EXPECT_EQ(read("[NAME='c', DEFAULT=., GROUPS=[[VALUE=[' ']], [VALUE=['b', '']]]]"), -166);
  // The blank makes group 2 the default while DEFAULT names group 1, the same conflict as two
  // blank groups.
  EXPECT_EQ(read("[NAME='c', DEFAULT=1, GROUPS=[[VALUE=['a']], [VALUE=['B', ' ']]]]"), -166);
}

TEST_F(Rules, OrdinalGroupsAreSortedAndMustNotOverlap) {
  // Given high levels first: sorted, the cut lies above "mid", and the default follows its group.
  ASSERT_EQ(read("[NAME='o', DEFAULT=1, GROUPS=[[VALUE=['hi', 'top']], [VALUE=['lo', 'mid']]]]"), 0)
      << vekhost::captured_log();
  int32_t count = 0;
  const double *cuts = nullptr, *map = nullptr;
  ASSERT_EQ(kel118(rule, &count, &cuts, &map), 0);
  ASSERT_EQ(count, 1);
  // A cut is the first code beyond the lower group. DEFAULT=1 named the group of "hi" and "top",
  // which sorting moves to branch 2.
  EXPECT_EQ(cuts[0], code_of("o", "mid") + 1);
  EXPECT_EQ(default_branch(), 2);
  // "mid" lies between "lo" and "hi", so no single cut can part the two groups.
  EXPECT_EQ(read("[NAME='o', DEFAULT=1, GROUPS=[[VALUE=['lo', 'hi']], [VALUE=['mid']]]]"), -323);
  // A group of blanks only becomes the last branch, that of the missing values.
  ASSERT_EQ(read("[NAME='o', DEFAULT=., GROUPS=[[VALUE=['lo']], [VALUE=['mid', 'hi']], [VALUE=[' ']]]]"), 0);
  EXPECT_EQ(default_branch(), 3);
  ASSERT_EQ(kel118(rule, &count, &cuts, &map), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(cuts[0], code_of("o", "lo") + 1);
  // The cut before the blank group is missing, not the code of "hi" plus 1.
  EXPECT_TRUE(wzmis(cuts[1]));
}

TEST_F(Rules, RefusedLists) {
  std::string many = "[NAME='x', DEFAULT=1, GROUPS=[";
  for (int i = 0; i < 101; ++i) many += (i ? ", [VALUE=" : "[VALUE=") + std::to_string(i) + "]";
  many += "]]";
  // Rows differ in what is wrong: too many groups, no name or an empty one, an unknown name,
  // values of the wrong kind for the variable's level, a group that is not a list, and a group
  // without VALUE.
  struct Case {
    std::string list;
    int rc;
  } cases[] = {
      {many, -287},
      {"[LEVEL='INTERVAL', DEFAULT=1, GROUPS=[[VALUE=1], [VALUE=.]]]", -301},
      {"[NAME='', DEFAULT=1, GROUPS=[[VALUE=1], [VALUE=.]]]", -301},
      {"[NAME='nosuch', DEFAULT=1, GROUPS=[[VALUE=1], [VALUE=.]]]", -358},
      {"[NAME='c', DEFAULT=1, GROUPS=[[VALUE=1], [VALUE=.]]]", -300},
      {"[NAME='x', DEFAULT=1, GROUPS=[[VALUE=['a']], [VALUE=.]]]", -300},
      {"[NAME='x', DEFAULT=1, GROUPS=[[VALUE=1], 2]]", -300},
      {"[NAME='x', DEFAULT=1, GROUPS=[[VALUE=1], [BRANCH=2]]]", -343},
  };
  for (const auto &c : cases) EXPECT_EQ(read(c.list), c.rc) << c.list;
}

}  // namespace
