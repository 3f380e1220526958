// Name trees: balance after many insertions, the iterator with its early end, trees of the host's
// services walked by the iterator, and the list routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "subs/ztree.h"

namespace {
// The node comes first, so a DNode and its tree node share one address and the casts between them
// hold.
struct DNode {
  ZtreNode n;
  double key;
};
constexpr int kOff = offsetof(DNode, key);

// Height of a subtree, checking the balance field of every node against it.
int heightChecked(const ZtreNode *t, bool *ok) {
  if (t == nullptr) return 0;
  const int l = heightChecked(t->left, ok), r = heightChecked(t->right, ok);
  // Balance is right height minus left height, so a right-leaning node holds 1.
  if (t->balance != r - l) *ok = false;
  return 1 + std::max(l, r);
}

// The null that ends the loop also restores the root, so a full walk needs no ztreofx.
std::vector<double> walk(void *root) {
  std::vector<double> keys;
  for (void *n = ztreord(root); n != nullptr; n = ztreord(root)) keys.push_back(reinterpret_cast<DNode *>(n)->key);
  return keys;
}

using Insert = void *(*)(void **, void *, int, int, ZtreCompare);
void *hostInsert(void **root, void *node, int length, int offset, ZtreCompare cmp) {
  return ztrebld(root, node, length, offset, cmp);
}

TEST(Ztree, InsertionsStayBalancedAndIterateInOrder) {
  const Insert inserts[] = {ztrebdf, hostInsert};
  for (Insert ins : inserts) {
    for (int pattern = 0; pattern < 2; ++pattern) {
      // Sized once up front: the tree links point into the vector, so it must not reallocate.
      std::vector<DNode> nodes(1000);
      std::vector<double> order(1000);
      for (int i = 0; i < 1000; ++i) order[static_cast<size_t>(i)] = i + 1;
      if (pattern == 1) std::shuffle(order.begin(), order.end(), std::mt19937(5));
      void *root = nullptr;
      for (int i = 0; i < 1000; ++i) {
        nodes[static_cast<size_t>(i)].key = order[static_cast<size_t>(i)];
        ASSERT_EQ(ins(&root, &nodes[static_cast<size_t>(i)], -8, kOff, nullptr), &nodes[static_cast<size_t>(i)]);
      }
      bool ok = true;
      const int h = heightChecked(static_cast<ZtreNode *>(root), &ok);
      EXPECT_TRUE(ok);
      EXPECT_LE(h, 14);  // 1.44 log2(1002): the height-balanced bound
      // An equal key gives the node already there and leaves the probe alone.
      DNode probe{};
      probe.key = 500;
      // An insertion would set the balance to 0, so a surviving 5 shows that the probe was not
      // written.
      probe.n.balance = 5;
      void *found = ins(&root, &probe, -8, kOff, nullptr);
      EXPECT_NE(found, &probe);
      EXPECT_EQ(reinterpret_cast<DNode *>(found)->key, 500);
      EXPECT_EQ(probe.n.balance, 5);
      EXPECT_EQ(ztrefdf(&root, &probe, -8, kOff, nullptr), found);
      EXPECT_EQ(ztrefnd(&root, &probe, -8, kOff, nullptr), found);
      // Saved because the iterator borrows the root's left link and balance while it runs.
      const ZtreNode before = *static_cast<ZtreNode *>(root);
      std::vector<double> keys = walk(root);
      ASSERT_EQ(keys.size(), 1000u);
      EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
      EXPECT_EQ(static_cast<ZtreNode *>(root)->left, before.left);
      EXPECT_EQ(static_cast<ZtreNode *>(root)->balance, before.balance);
    }
  }
}

TEST(Ztree, IteratorOfOneNodeAndEarlyEnd) {
  DNode one{};
  one.key = 3;
  void *root = nullptr;
  ztrebdf(&root, &one, -8, kOff, nullptr);
  EXPECT_EQ(ztreord(root), &one);
  EXPECT_EQ(ztreord(root), nullptr);
  EXPECT_EQ(one.n.left, nullptr);
  EXPECT_EQ(one.n.balance, 0);
  EXPECT_EQ(ztreord(nullptr), nullptr);

  std::vector<DNode> nodes(7);
  root = nullptr;
  for (int i = 0; i < 7; ++i) {
    // Keys 10 down to 4 build a full tree under 7; the first step stacks the block, 5 and 4, and
    // returns 4.
    nodes[static_cast<size_t>(i)].key = 10 - i;
    ztrebdf(&root, &nodes[static_cast<size_t>(i)], -8, kOff, nullptr);
  }
  const ZtreNode before = *static_cast<ZtreNode *>(root);
  EXPECT_EQ(reinterpret_cast<DNode *>(ztreord(root))->key, 4);
  ztreofx(root);
  EXPECT_EQ(static_cast<ZtreNode *>(root)->left, before.left);
  EXPECT_EQ(static_cast<ZtreNode *>(root)->balance, before.balance);
  ztreofx(root);  // not iterating: nothing happens
  EXPECT_EQ(walk(root), (std::vector<double>{4, 5, 6, 7, 8, 9, 10}));

  // A left chain deeper than the stack (no balanced tree gets there): reported, root restored.
  std::vector<DNode> chain(1000);
  // The block takes one of the 960 stack entries and 959 descendants fill the rest; the chain has
  // 999, so the next one overflows.
  for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i].n.left = &chain[i + 1].n;
  // Nonzero, so the check below can tell a restored balance from a cleared one.
  chain[0].n.balance = -1;
  vekhost::clear_captured();
  EXPECT_EQ(ztreord(&chain[0]), nullptr);
  EXPECT_NE(vekhost::captured_log().find("ZTREORD: overflow stack"), std::string::npos);
  EXPECT_EQ(chain[0].n.left, &chain[1].n);
  EXPECT_EQ(chain[0].n.balance, -1);
}

// A comparison that turns inconsistent after two calls.
int g_calls = 0;
int fickle(const void *, const void *, int, int) { return ++g_calls <= 3 ? 1 : 0; }

TEST(Ztree, HostListingChainsInOrderAndAnInconsistentCompareIsReported) {
  // Repeats the links instead of embedding ZtreNode, whose tail padding would push the key past
  // offset 18.
  struct TNode {
    ZtreNode *left;
    ZtreNode *right;
    int16_t balance;
    char key[6];
  };
  static_assert(offsetof(TNode, key) == 18);
  const char *words[] = {"pear", "apple", "fig", "kiwi", "date", "lime", "cherry"};
  std::vector<TNode> nodes(7);
  void *root = nullptr;
  for (size_t i = 0; i < 7; ++i) {
    // Blanks fill each key to the 6 bytes compared; no terminator is stored, and cherry uses all
    // six.
    std::memset(nodes[i].key, ' ', 6);
    std::memcpy(nodes[i].key, words[i], std::strlen(words[i]));
    ztrebld(&root, &nodes[i], 6, 18, nullptr);
  }
  std::string joined;
  for (void *n = ztreord(root); n != nullptr; n = ztreord(root)) joined += std::string(static_cast<TNode *>(n)->key, 6) + "|";
  EXPECT_EQ(joined, "apple |cherry|date  |fig   |kiwi  |lime  |pear  |");
  // Comes after the walk because the listing takes the tree apart: the nodes end up chained by
  // their left links and the root null.
  std::string listed;
  for (auto *n = static_cast<TNode *>(ztrelst(&root)); n != nullptr; n = reinterpret_cast<TNode *>(n->left))
    listed += std::string(n->key, 6) + "|";
  EXPECT_EQ(listed, joined);
  EXPECT_EQ(root, nullptr);

  DNode a{}, b{}, c{};
  root = nullptr;
  // An empty tree takes the node without a comparison.
  ztrebdf(&root, &a, 0, 0, fickle);
  g_calls = 0;
  ztrebdf(&root, &b, 0, 0, fickle);  // b right of a: a leans right
  // From a count of 1, the two descent calls return 1 and hang c to the right of b. The next call
  // gives 0, which sign turns into 1; the one after gives 0 at b, and that is reported.
  g_calls = 1;
  vekhost::clear_captured();
  EXPECT_EQ(ztrebdf(&root, &c, 0, 0, fickle), nullptr);
  EXPECT_NE(vekhost::captured_log().find("ztrebld: invalid compare"), std::string::npos);
}

TEST(Zlist, CompareMemberJoinAndNames) {
  struct Case {
    const char *a, *b;
    int want;
  };
  // An empty list lies within every list, so two of them are the same and one against A is the
  // smaller.
  const Case cases[] = {{"", "", 0}, {"", "A", -1}, {"AB", "BA", 0}, {"AC", "AB", 999}, {"ABC", "B", 1}, {"B", "AB", -1}};
  for (const Case &c : cases)
    EXPECT_EQ(zlstcmp(c.a, static_cast<int>(std::strlen(c.a)), c.b, static_cast<int>(std::strlen(c.b)), 1), c.want)
        << c.a << " " << c.b;
  EXPECT_EQ(zlstmem("ABCB", 4, "B", 1), 1);
  EXPECT_EQ(zlstmem("ABCB", 4, "Z", 1), 4);
  int ia[4], ib[4];
  // Pairs come in order of the first list's index: (0, 0), then (2, 0).
  EXPECT_EQ(zlstjn("ABA", 3, ia, "A", 1, ib, 1), 2);
  EXPECT_EQ(ia[0], 0);
  EXPECT_EQ(ia[1], 2);
  EXPECT_EQ(ib[0], 0);
  EXPECT_EQ(ib[1], 0);
  EXPECT_EQ(zlstjn("ABA", 3, nullptr, "C", 1, nullptr, 1), 0);
  // One block of a chained name list: next link at 8, last index at 18, names from 20.
  unsigned char block[40] = {};
  const uint16_t last = 2;
  std::memcpy(block + 18, &last, 2);
  // Each name follows its length byte: 4 + 2 + 3 = 9 bytes. The literals are split because the hex
  // escape would otherwise swallow the letters A, B and C.
  std::memcpy(block + 20, "\x03" "ABC" "\x01" "X" "\x02" "YZ", 9);
  EXPECT_EQ(zlstmel(block, 3, "X", 1), 1);
  EXPECT_EQ(zlstmel(block, 3, "YZ", 2), 2);
  // A prefix of ABC is no match, since the lengths must agree too.
  EXPECT_EQ(zlstmel(block, 3, "AB", 2), 3);
}
}  // namespace
