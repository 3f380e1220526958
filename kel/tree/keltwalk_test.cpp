// Walks over a plant: the orders, pruned nodes and hidden runs, walks started inside the tree and
// resumed, the stack walk beside a cursor walk, numbering and the leaves under given nodes.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "host/host.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltplant_testutil.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

using kelt::Plant;

namespace {

using Visit = std::pair<int32_t, int32_t>;  // id and cursor

std::vector<Visit> walk(KelTree *t, int32_t order, int32_t options = 0, int32_t start = 0, size_t limit = 100) {
  std::vector<Visit> v;
  int32_t id = start, cursor = 0;
  for (;;) {
    KelNode *node = nullptr;
    EXPECT_EQ(kel540(t, id, order, options, &id, &node, &cursor), 0);
    if (id == 0) {
      EXPECT_EQ(cursor, -1);
      break;
    }
    v.emplace_back(id, cursor);
    if (v.size() >= limit) break;
  }
  return v;
}

std::vector<int32_t> ids(const std::vector<Visit> &v) {
  std::vector<int32_t> r;
  for (const Visit &x : v) r.push_back(x.first);
  return r;
}

// Every cursor of the plant is back at rest.
void expect_idle(const Plant &p, std::initializer_list<int32_t> nodes) {
  for (int32_t id : nodes) EXPECT_EQ(p.ngen(id)->walk_cursor, KEL_WALK_IDLE) << id;
}

}  // namespace

TEST(KelWalk, OrdersOfAFiveNodePlant) {
  Plant p;
  KelTree *t = p.ctx->tree;
  EXPECT_EQ(ids(walk(t, KEL_WALK_PRE)), (std::vector<int32_t>{1, 2, 4, 5, 3}));
  EXPECT_EQ(ids(walk(t, KEL_WALK_IN)), (std::vector<int32_t>{4, 2, 5, 1, 3}));
  EXPECT_EQ(ids(walk(t, KEL_WALK_POST)), (std::vector<int32_t>{4, 5, 2, 3, 1}));
  EXPECT_EQ(walk(t, KEL_WALK_STEPS),
            (std::vector<Visit>{{2, 0}, {4, 0}, {2, 1}, {5, 0}, {2, 2}, {1, 1}, {3, 0}, {1, 2}}));
  EXPECT_EQ(ids(walk(t, KEL_WALK_LEAVES)), (std::vector<int32_t>{4, 5, 3}));
  expect_idle(p, {1, 2, 3, 4, 5});
  // Depth and width as the walk met them; the deepest depth seen by the calls.
  EXPECT_EQ(p.ngen(5)->depth, 2);
  EXPECT_EQ(p.ngen(5)->width, 4.0);
  EXPECT_EQ(p.ngen(3)->width, 2.0);
  EXPECT_EQ(p.ctx->tgen->deepest_depth, 2);
  int32_t capacity = 0;
  EXPECT_EQ(kel542(p.ctx, &capacity), 0);
  EXPECT_EQ(capacity, 5);
  // Node 2 pruned: reported once, nothing below it unless pruned nodes are walked too.
  p.ngen(2)->ngen_flags |= KEL_NGEN_PRUNED;
  EXPECT_EQ(ids(walk(t, KEL_WALK_PRE)), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(ids(walk(t, KEL_WALK_POST)), (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(ids(walk(t, KEL_WALK_PRE, KEL_WALK_ALL)), (std::vector<int32_t>{1, 2, 4, 5, 3}));
}

TEST(KelWalk, StartsInsideResumesAndLeafRoots) {
  Plant p;
  KelTree *t = p.ctx->tree;
  EXPECT_EQ(ids(walk(t, KEL_WALK_PRE, 0, 2)), (std::vector<int32_t>{2, 4, 5}));
  EXPECT_EQ(ids(walk(t, KEL_WALK_POST, 0, 2)), (std::vector<int32_t>{4, 5, 2}));
  expect_idle(p, {1, 2, 4, 5});
  // Abandoned after 1 2 4: a call with 0 goes on below the root without reporting it again.
  EXPECT_EQ(ids(walk(t, KEL_WALK_PRE, 0, 0, 3)), (std::vector<int32_t>{1, 2, 4}));
  EXPECT_EQ(ids(walk(t, KEL_WALK_PRE)), (std::vector<int32_t>{2, 4, 5, 3}));
  expect_idle(p, {1, 2, 3, 4, 5});
  vekhost::clear_conditions();
  EXPECT_EQ(kel540(t, -1, 0, 0, nullptr, nullptr, nullptr), -323);
  vekhost::clear_conditions();
}

TEST(KelWalk, ARootWithoutChildrenIsReportedOnceInEveryOrder) {
  Plant p({{1, 0, -1, 0}});
  for (int32_t order : {0, 1, 2, 3, 4}) EXPECT_EQ(ids(walk(p.ctx->tree, order)), (std::vector<int32_t>{1})) << order;
  expect_idle(p, {1});
}

TEST(KelWalk, HiddenRunsAreSkippedUnlessAllIsAsked) {
  // Node 1 splits by two options: widths 1 and 2, children 2 | 3 4.
  Plant p({{1, 0, 2, 3}, {2, 1, -1, 0}, {3, 1, -1, 0}, {4, 1, -1, 0}});
  KelNode *root = p.node(1);
  for (int32_t w : {1, 2}) EXPECT_EQ(kel170(root, KEL_SUB_RULES, nullptr, w, nullptr), 0);
  EXPECT_EQ(kel168(root, 2), 0);
  EXPECT_EQ(kel286(root, 1), 0);
  p.ngen(1)->ngen_flags |= KEL_NGEN_HIDDEN_RUNS;
  EXPECT_EQ(ids(walk(p.ctx->tree, KEL_WALK_PRE)), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(ids(walk(p.ctx->tree, KEL_WALK_PRE, KEL_WALK_ALL)), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(kel286(root, 3), 0);
  EXPECT_EQ(kel287(root, 1), 0);
  EXPECT_EQ(ids(walk(p.ctx->tree, KEL_WALK_PRE)), (std::vector<int32_t>{1, 2}));
  expect_idle(p, {1, 2, 3, 4});
}

TEST(KelWalk, StackWalkRunsBesideACursorWalk) {
  Plant p;
  KelTree *t = p.ctx->tree;
  int32_t id = 0, cursor = 0;
  KelNode *node = nullptr;
  // A cursor walk stands at node 4.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(kel540(t, id, KEL_WALK_PRE, 0, &id, &node, &cursor), 0);
  ASSERT_EQ(id, 4);
  int32_t stack[5] = {0, 0, 0, 0, 0};
  std::vector<int32_t> seen;
  int32_t sid = 0;
  for (;;) {
    ASSERT_EQ(kel541(t, sid, -1, 5, stack, KEL_WALK_POST, 0, &sid, &node, nullptr), 0);
    if (sid == 0) break;
    seen.push_back(sid);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{4, 5, 2, 3, 1}));
  // The cursor walk goes on where it stood.
  std::vector<int32_t> rest;
  for (;;) {
    ASSERT_EQ(kel540(t, id, KEL_WALK_PRE, 0, &id, &node, &cursor), 0);
    if (id == 0) break;
    rest.push_back(id);
  }
  EXPECT_EQ(rest, (std::vector<int32_t>{5, 3}));
  // A stack too small for the plant fails instead of writing past its end.
  int32_t small[3] = {0, 0, 0};
  vekhost::clear_conditions();
  sid = 0;
  int rc = 0;
  for (int i = 0; i < 10 && rc == 0; ++i) {
    rc = kel541(t, sid, -1, 3, small, KEL_WALK_PRE, 0, &sid, &node, nullptr);
    if (rc == 0 && sid == 0) break;
  }
  EXPECT_EQ(rc, -379);
  vekhost::clear_conditions();
}

TEST(KelWalk, NumberingAndLeavesUnderGivenNodes) {
  Plant p;
  EXPECT_EQ(kel561(p.ctx->tree), 0);
  struct Numbers {
    int32_t id, number, last;
  };
  for (Numbers n : {Numbers{1, 1, 5}, Numbers{2, 2, 4}, Numbers{4, 3, 0}, Numbers{5, 4, 0}, Numbers{3, 5, 0}}) {
    EXPECT_EQ(p.ngen(n.id)->walk_number, n.number) << n.id;
    EXPECT_EQ(p.ngen(n.id)->walk_last, n.last) << n.id;
  }
  p.ngen(1)->walk_number = 99;
  EXPECT_EQ(kel561(p.ctx->tree), 0);  // numbered once
  EXPECT_EQ(p.ngen(1)->walk_number, 99);
  p.ngen(1)->walk_number = 1;

  int32_t out[5], count = -1;
  const int32_t given[] = {2, 4, 3};
  EXPECT_EQ(kel543(p.ctx, 3, given, 5, out, &count), 0);
  EXPECT_EQ(std::vector<int32_t>(out, out + count), (std::vector<int32_t>{4, 5, 3}));
  const int32_t leaf[] = {5};
  EXPECT_EQ(kel543(p.ctx, 1, leaf, 5, out, &count), 0);
  EXPECT_EQ(std::vector<int32_t>(out, out + count), (std::vector<int32_t>{5}));
  // A full output array fails, and leaves no mark and no cursor behind for the next walk.
  vekhost::clear_conditions();
  const int32_t root[] = {1};
  EXPECT_EQ(kel543(p.ctx, 1, root, 2, out, &count), -379);
  vekhost::clear_conditions();
  for (int32_t id : {1, 2, 3, 4, 5}) EXPECT_EQ(p.ngen(id)->ngen_flags & KEL_NGEN_MARKED, 0u) << id;
  expect_idle(p, {1, 2, 3, 4, 5});
  EXPECT_EQ(kel543(p.ctx, 1, root, 0, nullptr, &count), 0);
  EXPECT_EQ(count, 3);
  // A selected subtree: the pruned node is a leaf, and a given node below it loses its mark too.
  p.ngen(2)->ngen_flags |= KEL_NGEN_PRUNED;
  p.overview()->overview_flags |= KEL_TROV_SUBTREE_SELECTED;
  const int32_t below[] = {1, 4};
  EXPECT_EQ(kel543(p.ctx, 2, below, 5, out, &count), 0);
  EXPECT_EQ(std::vector<int32_t>(out, out + count), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(p.ngen(4)->ngen_flags & KEL_NGEN_MARKED, 0u);
}

TEST(KelWalk, PlantLeafPathIterationAndWidestNode) {
  Plant p;
  KelTree *t = p.ctx->tree;
  // Plant 0; leaves 4, 5, 3; the path of leaf 5 is 1 (branch 1), 2 (branch 2), 5.
  int32_t plant = -1, leaf = -1, node = -1, branch = -1;
  ASSERT_EQ(kel54b(t, -1, -1, -1, &plant, &leaf, &node, &branch), 0);
  EXPECT_EQ(plant, 0);
  EXPECT_EQ(leaf, -1);
  std::vector<std::vector<int32_t>> paths;
  ASSERT_EQ(kel54b(t, plant, -1, -1, &plant, &leaf, &node, &branch), 0);
  while (plant == 0 && leaf > 0) {
    std::vector<int32_t> path{leaf};
    int32_t at = 0;
    for (int guard = 0; guard < 10; ++guard) {
      ASSERT_EQ(kel54b(t, plant, leaf, at, &plant, &leaf, &node, &branch), 0);
      if (node == KEL_INT_SENTINEL) break;
      path.push_back(node);
      path.push_back(branch);
      at = node;
      if (node == leaf) break;
    }
    paths.push_back(path);
    ASSERT_EQ(kel54b(t, plant, leaf, leaf, &plant, &leaf, &node, &branch), 0);
  }
  EXPECT_EQ(plant, -1);
  EXPECT_EQ(paths, (std::vector<std::vector<int32_t>>{
                       {4, 1, 1, 2, 1, 4, -1}, {5, 1, 1, 2, 2, 5, -1}, {3, 1, 2, 3, -1}}));
  // A ghost leaf is passed over.
  p.ngen(4)->ngen_flags |= KEL_NGEN_GHOST;
  int32_t next = 0;
  ASSERT_EQ(kel_tgen_next_pln_leaf(t, -1, &next), 0);
  EXPECT_EQ(next, 5);
  // Finish the walk begun by that call.
  while (next > 0) ASSERT_EQ(kel_tgen_next_pln_leaf(t, next, &next), 0);
  // Widest node.
  int32_t widest = 0;
  EXPECT_EQ(kel170(p.node(1), KEL_SUB_RULES, nullptr, 3, nullptr), 0);
  EXPECT_EQ(kel563(t, 0, -1, &widest), 0);
  EXPECT_EQ(widest, 3);
}

namespace {

// A plant whose nodes have up to `most` children each (ids in breadth-first order, so that a node's
// children are one after another), `depth` levels at most, and a chain down one side to `chain`
// levels, so that the numbering's way down is longer than its first stack.
std::vector<kelt::NodeSpec> grown_tree(int32_t most, int32_t depth, int32_t chain, uint32_t seed) {
  std::vector<kelt::NodeSpec> nodes{{1, 0, 0, 0}};
  std::vector<int32_t> level{0};
  std::vector<bool> first{true};  // on the way down the first children from the root
  uint32_t h = seed;
  for (size_t i = 0; i < nodes.size(); ++i) {
    h = h * 1103515245u + 12345u;
    int32_t children = level[i] < depth ? static_cast<int32_t>((h >> 16) % static_cast<uint32_t>(most + 1)) : 0;
    if (first[i] && level[i] < chain) children = std::max(children, 2);
    if (children < 2) children = 0;  // a split has two branches at least
    if (children == 0) continue;
    nodes[i].first_child = static_cast<int32_t>(nodes.size()) + 1;
    nodes[i].children = children;
    for (int32_t c = 0; c < children; ++c) {
      nodes.push_back({static_cast<int32_t>(nodes.size()) + 1, nodes[i].id, 0, 0});
      level.push_back(level[i] + 1);
      first.push_back(first[i] && c == 0);
    }
  }
  return nodes;
}

struct Numbered {
  std::vector<int64_t> values;  // by node: number, last, depth, cursor, width's bits
  int32_t deepest = 0;
  bool operator==(const Numbered &o) const { return values == o.values && deepest == o.deepest; }
};

// Numbers the plant from a state that the numbering must overwrite.
Numbered numbered(const Plant &p, size_t nodes, bool by_walks) {
  for (size_t id = 1; id <= nodes; ++id) {
    KelNgen *x = p.ngen(static_cast<int32_t>(id));
    x->walk_number = x->walk_last = -7;
    x->depth = -3;
    x->width = -1;
    if (id > 1) x->walk_cursor = 3;  // left by a walk that ended badly: the numbering's walk rests it
  }
  p.ctx->tgen->deepest_depth = 1;
  p.overview()->overview_flags &= ~KEL_TROV_WALK_NUMBERED;
  EXPECT_EQ(by_walks ? kel_tgen_number_by_walks(p.ctx->tree) : kel561(p.ctx->tree), 0);
  EXPECT_NE(p.overview()->overview_flags & KEL_TROV_WALK_NUMBERED, 0u);
  Numbered n;
  for (size_t id = 1; id <= nodes; ++id) {
    const KelNgen *x = p.ngen(static_cast<int32_t>(id));
    int64_t width = 0;  // its bits: a deep plant's widths pass any integer
    std::memcpy(&width, &x->width, sizeof width);
    n.values.insert(n.values.end(), {x->walk_number, x->walk_last, x->depth, x->walk_cursor, width});
  }
  n.deepest = p.ctx->tgen->deepest_depth;
  return n;
}

}  // namespace

// The numbering in one walk of its own gives every node the number, last leaf, depth, width and
// resting cursor that the pre-order and post-order walks give, and the tree the same deepest depth:
// bushy and deep plants (a way down longer than the walk's first stack), pruned nodes and hidden
// runs (numbered all the same), a plant of one leaf.  A plant whose root is inside a walk is
// numbered by the order walks.
TEST(KelWalk, NumberingInOneWalkIsTheOrderWalks) {
  struct Case {
    int32_t most, depth, chain;
    uint32_t seed;
  };
  for (const Case &c : {Case{2, 10, 3, 1}, Case{4, 6, 2, 7}, Case{3, 8, 90, 5}, Case{2, 3, 150, 9}, Case{0, 0, 0, 3}}) {
    SCOPED_TRACE(::testing::Message() << c.most << " " << c.depth << " " << c.chain);
    const std::vector<kelt::NodeSpec> nodes = grown_tree(c.most, c.depth, c.chain, c.seed);
    Plant p(nodes);
    for (size_t i = 0; i < nodes.size(); i += 7)
      if (nodes[i].children > 0) p.ngen(nodes[i].id)->ngen_flags |= (i % 2 ? KEL_NGEN_PRUNED : KEL_NGEN_HIDDEN_RUNS);
    const Numbered walked = numbered(p, nodes.size(), true), one = numbered(p, nodes.size(), false);
    EXPECT_TRUE(one == walked);
    EXPECT_EQ(one.values[0], 1);  // the root's number
    if (c.chain > 64) {
      EXPECT_GE(one.deepest, 64);
    }
  }
  // A walk in progress: the order walks go on from the root's cursor.
  Plant p;
  int32_t id = 0;
  KelNode *node = nullptr;
  ASSERT_EQ(kel540(p.ctx->tree, 0, KEL_WALK_PRE, 0, &id, &node, nullptr), 0);
  ASSERT_NE(p.ngen(1)->walk_cursor, KEL_WALK_IDLE);
  p.overview()->overview_flags &= ~KEL_TROV_WALK_NUMBERED;
  EXPECT_EQ(kel561(p.ctx->tree), 0);
  EXPECT_NE(p.overview()->overview_flags & KEL_TROV_WALK_NUMBERED, 0u);
}

// A worker's numbering of a plant named (not made current) is kel561's, the deepest depth given back
// rather than written; a way down deeper than its first stack, or a walk in progress, is left to
// the step's thread (1).
TEST(KelWalk, NumberingAPlantNamedIsKel561s) {
  for (const int32_t chain : {5, 90}) {
    const std::vector<kelt::NodeSpec> nodes = grown_tree(3, 8, chain, 11);
    Plant p(nodes);
    const Numbered walked = numbered(p, nodes.size(), true);
    for (size_t id = 1; id <= nodes.size(); ++id) {
      KelNgen *x = p.ngen(static_cast<int32_t>(id));
      x->walk_number = x->walk_last = -7;
      x->depth = -3;
    }
    p.ctx->tgen->deepest_depth = 1;
    p.overview()->overview_flags &= ~KEL_TROV_WALK_NUMBERED;
    int16_t deepest = 1;
    const int rc = kel_tgen_number_plant(p.ctx->tree, 0, &deepest);
    EXPECT_EQ(p.ctx->tgen->deepest_depth, 1);  // not written
    if (chain > 64) {
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(p.overview()->overview_flags & KEL_TROV_WALK_NUMBERED, 0u);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_NE(p.overview()->overview_flags & KEL_TROV_WALK_NUMBERED, 0u);
    EXPECT_EQ(deepest, walked.deepest);
    for (size_t id = 1; id <= nodes.size(); ++id) {
      const KelNgen *x = p.ngen(static_cast<int32_t>(id));
      EXPECT_EQ(x->walk_number, walked.values[5 * (id - 1)]) << id;
      EXPECT_EQ(x->walk_last, walked.values[5 * (id - 1) + 1]) << id;
      EXPECT_EQ(x->depth, walked.values[5 * (id - 1) + 2]) << id;
    }
    EXPECT_EQ(kel_tgen_number_plant(p.ctx->tree, 0, &deepest), 0);  // numbered already
  }
  Plant p;
  int32_t id = 0;
  KelNode *node = nullptr;
  ASSERT_EQ(kel540(p.ctx->tree, 0, KEL_WALK_PRE, 0, &id, &node, nullptr), 0);
  p.overview()->overview_flags &= ~KEL_TROV_WALK_NUMBERED;
  int16_t deepest = 0;
  EXPECT_EQ(kel_tgen_number_plant(p.ctx->tree, 0, &deepest), 1);
}
