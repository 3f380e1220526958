// The rule library: slot shapes of registered clades, refusals that leave the library whole,
// clearing, and the depth-first order of the walk.
#include <gtest/gtest.h>

#include <vector>

#include "syl/engine/syltree_testutil.h"
#include "syl/front/sylrlib.h"

namespace {

using syltree::Vars;
using syltree::with_tree;

// An interval rule on input 2 with branches - 1 cuts.
KelRule *rule(int32_t branches) {
  int64_t bytes = 0;
  EXPECT_EQ(kel097(branches, KEL_RULE_INTERVAL, KEL_MV_USE_IN_SEARCH, 0, 0, &bytes), 0);
  auto *r = static_cast<KelRule *>(dsup_alloc(bytes));
  EXPECT_EQ(kel107(r, bytes, KEL_RULE_INTERVAL, KEL_MV_USE_IN_SEARCH, branches, 0), 0);
  EXPECT_EQ(kel120(r, 2, "<"), 0);
  for (int32_t c = 1; c < branches; ++c) EXPECT_EQ(kel121(r, 1.0 * c, -1), 0);
  EXPECT_EQ(kel122(r, -1), 0);
  return r;
}

std::vector<int32_t> walk(KelRuleLibrary *lib) {
  std::vector<int32_t> order;
  int32_t at = 0, next = 0;
  KelRule *r = nullptr;
  while (KelRlibDepthWalk(lib, at, &next, &r) == 0) {
    EXPECT_NE(r, nullptr);
    order.push_back(next);
    at = next;
  }
  EXPECT_EQ(next, 0);
  return order;
}

TEST(KelRuleLibrary, SlotShapesAndRefusals) {
  with_tree(Vars{}, 2, [](KelContext *) {
    KelRule *three = rule(3), *two = rule(2);
    // A single three-way split: slot 1 with first child 2, leaves 2..4, the walk gives slot 1 only.
    KelRuleLibrary *lib = nullptr;
    ASSERT_EQ(KelRlibAllocAndInit(2, 3, &lib), 0);
    int32_t id = 0;
    ASSERT_EQ(KelRlibRegisterCopy(lib, 0, 0, three, &id), 0);
    EXPECT_EQ(id, 1);
    int32_t held = 0, used = 0, capacity = 0, parent = -1, branch = -1, first = -1;
    KelRule *copy = nullptr;
    ASSERT_EQ(KelRlibGet(lib, 1, &copy, &parent, &branch, &first), 0);
    EXPECT_NE(copy, three);  // the library's own copy
    EXPECT_EQ(copy->header.byte_length, three->header.byte_length);
    EXPECT_EQ((std::vector<int32_t>{parent, branch, first}), (std::vector<int32_t>{0, 0, 2}));
    ASSERT_EQ(KelRlibGetInfo(lib, &held, nullptr, &used, &capacity, nullptr), 0);
    EXPECT_EQ((std::vector<int32_t>{held, used, capacity}), (std::vector<int32_t>{1, 4, 7}));
    EXPECT_EQ(walk(lib), std::vector<int32_t>{1});

    // Refusals: a branch beyond the parent's, an unregistered parent, a slot out of range.
    struct Bad { int32_t parent, branch; };
    for (const Bad &b : {Bad{1, 4}, Bad{1, 0}, Bad{3, 1}, Bad{9, 1}}) {
      id = -5;
      EXPECT_EQ(KelRlibRegisterCopy(lib, b.parent, b.branch, two, &id), -387) << b.parent << "/" << b.branch;
      EXPECT_EQ(id, -5);
      ASSERT_EQ(KelRlibGetInfo(lib, &held, nullptr, &used, nullptr, nullptr), 0);
      EXPECT_EQ(held, 1);
      EXPECT_EQ(used, 4);
    }
    EXPECT_EQ(KelRlibGet(lib, 5, &copy, nullptr, nullptr, nullptr), -388);
    EXPECT_EQ(KelRlibGet(lib, 0, &copy, nullptr, nullptr, nullptr), -388);

    // Cleared: empty walk, nothing held, sizes kept.
    ASSERT_EQ(KelRlibClear(lib), 0);
    int32_t max_rules = 0, max_branches = 0;
    ASSERT_EQ(KelRlibGetInfo(lib, &held, &max_rules, &used, &capacity, &max_branches), 0);
    EXPECT_EQ((std::vector<int32_t>{held, used, max_rules, max_branches, capacity}),
              (std::vector<int32_t>{0, 0, 2, 3, 7}));
    EXPECT_TRUE(walk(lib).empty());

    // Sized for one rule of two branches: the root fits (3 slots of 3), a second rule does not.
    KelRuleLibrary *small = nullptr;
    ASSERT_EQ(KelRlibAllocAndInit(1, 2, &small), 0);
    ASSERT_EQ(KelRlibRegisterCopy(small, 0, 0, two, &id), 0);
    EXPECT_EQ(KelRlibRegisterCopy(small, 1, 1, two, &id), -387);
    ASSERT_EQ(KelRlibGetInfo(small, &held, nullptr, &used, &capacity, nullptr), 0);
    EXPECT_EQ((std::vector<int32_t>{held, used, capacity}), (std::vector<int32_t>{1, 3, 3}));

    // Bad sizes and a foreign block.
    int64_t bytes = 0;
    KelRuleLibrary *none = nullptr;
    EXPECT_EQ(KelRlibBytesNeeded(0, 2, &bytes), -388);
    EXPECT_EQ(KelRlibBytesNeeded(1, 1, &bytes), -388);
    EXPECT_EQ(KelRlibAllocAndInit(1, 1, &none), -388);
    ASSERT_EQ(KelRlibBytesNeeded(2, 3, &bytes), 0);
    EXPECT_EQ(bytes, 64 + 32 * 7);
    EXPECT_EQ(KelRlibClear(two), -390);
    ASSERT_EQ(KelRlibClear(lib), 0);
    ASSERT_EQ(KelRlibClear(small), 0);
    dsup_free(lib);
    dsup_free(small);
    dsup_free(three);
    dsup_free(two);
  });
}

TEST(KelRuleLibrary, WalkIsPreOrderByBranch) {
  with_tree(Vars{}, 2, [](KelContext *) {
    // Root R (2 branches) -> A (branch 1, 2 branches) and B (branch 2, 2 branches); A -> C (branch 2).
    KelRule *two = rule(2);
    KelRuleLibrary *lib = nullptr;
    ASSERT_EQ(KelRlibAllocAndInit(4, 2, &lib), 0);
    int32_t root = 0, a = 0, b = 0, c = 0;
    ASSERT_EQ(KelRlibRegisterCopy(lib, 0, 0, two, &root), 0);
    ASSERT_EQ(KelRlibRegisterCopy(lib, root, 1, two, &a), 0);
    ASSERT_EQ(KelRlibRegisterCopy(lib, root, 2, two, &b), 0);
    ASSERT_EQ(KelRlibRegisterCopy(lib, a, 2, two, &c), 0);
    EXPECT_EQ((std::vector<int32_t>{root, a, b, c}), (std::vector<int32_t>{1, 2, 3, 5}));
    EXPECT_EQ(walk(lib), (std::vector<int32_t>{root, a, c, b}));
    ASSERT_EQ(KelRlibClear(lib), 0);
    dsup_free(lib);
    dsup_free(two);
  });
}

}  // namespace
