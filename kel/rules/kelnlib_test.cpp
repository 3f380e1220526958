// The node library: identifiers, child nodes, pruning and ghost subtrees.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/host.h"
#include "kel/rules/kelnlib.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltrov.h"

namespace {

struct Ctx {
  KelContext *ctx = nullptr;
  Ctx() {
    vekhost::clear_conditions();
    EXPECT_EQ(kel740(&ctx), 0);
  }
  ~Ctx() { EXPECT_EQ(kel741(ctx), 0); }
};

int32_t sub_int(const vekhost::Condition &c, size_t i) {
  int32_t v = 0;
  std::memcpy(&v, c.subs.at(i).data(), 4);
  return v;
}

}  // namespace

TEST(KelNlibIds, ReserveStopsBelowTheLimitAndChangesNothing) {
  Ctx c;
  KelTrov *v = nullptr;
  ASSERT_EQ(kel753(c.ctx, &v), 0);
  v->node_count = 17;
  c.ctx->tgen->current_plant = 0;
  c.ctx->tgen->largest_id = 2147483640;
  int32_t first = -5;
  vekhost::clear_conditions();
  EXPECT_EQ(kel531(c.ctx, 7, &first), 289);
  EXPECT_EQ(first, -5);
  EXPECT_EQ(c.ctx->tgen->largest_id, 2147483640);
  const auto &conds = vekhost::pending_conditions();
  ASSERT_EQ(conds.size(), 1u);
  EXPECT_EQ(conds[0].code, VEK_COND_BASE + 289);
  ASSERT_EQ(conds[0].subs.size(), 6u);  // the site, then the four values
  EXPECT_EQ(sub_int(conds[0], 2), 2147483640);
  EXPECT_EQ(sub_int(conds[0], 3), 7);
  EXPECT_EQ(sub_int(conds[0], 4), 0);
  EXPECT_EQ(sub_int(conds[0], 5), 17);

  EXPECT_EQ(kel531(c.ctx, 6, &first), 0);
  EXPECT_EQ(first, 2147483641);
  EXPECT_EQ(c.ctx->tgen->largest_id, 2147483646);
  EXPECT_EQ(kel531(c.ctx, 1, &first), 289);
  EXPECT_EQ(kel531(c.ctx, 0, &first), -323);
}

TEST(KelNlibIds, ReserveFromAFreshTreeAndClaimGivenIds) {
  Ctx c;
  int32_t first = 0;
  ASSERT_EQ(kel531(c.ctx, 3, &first), 0);
  EXPECT_EQ(first, 1);
  ASSERT_EQ(kel531(c.ctx, 2, &first), 0);
  EXPECT_EQ(first, 4);
  EXPECT_EQ(c.ctx->tgen->largest_id, 5);
  // Claimed ids above the highest raise it; ids below it leave it.
  EXPECT_EQ(kel52c(c.ctx, 20, 3), 0);
  EXPECT_EQ(c.ctx->tgen->largest_id, 22);
  EXPECT_EQ(kel52c(c.ctx, 10, 2), 0);
  EXPECT_EQ(c.ctx->tgen->largest_id, 22);
  for (auto [f, n] : {std::pair{0, 1}, {1, 0}, {-3, 2}, {2147483646, 2}}) EXPECT_EQ(kel52c(c.ctx, f, n), -323);
}

// ----- a tree grown by hand ------------------------------------------------------------------------

#include "kel/rules/kelnlib_testutil.h"
#include "kel/grow/kelclan.h"

namespace {

using nlibtest::Grown;

struct Shape {
  int32_t id, parent, first_child, children, depth;
  double factor;
  uint32_t ghost;
};

void expect_shape(const Grown &g, const std::vector<Shape> &want) {
  for (const Shape &s : want) {
    KelNgen *x = g.ngen(s.id);
    ASSERT_NE(x, nullptr) << s.id;
    EXPECT_EQ(x->parent_id, s.parent) << s.id;
    EXPECT_EQ(x->first_child_id, s.first_child) << s.id;
    EXPECT_EQ(x->child_count, s.children) << s.id;
    EXPECT_EQ(x->depth, s.depth) << s.id;
    EXPECT_EQ(x->width, s.factor) << s.id;
    EXPECT_EQ(x->ngen_flags & KEL_NGEN_GHOST, s.ghost) << s.id;
  }
}

}  // namespace

TEST(KelNlibNodes, HandGrownTreeCountsDepthsAndIds) {
  Grown g;
  EXPECT_EQ(g.overview()->node_count, 1);
  EXPECT_EQ(g.overview()->leaf_count, 1);
  g.standard();
  EXPECT_EQ(g.overview()->node_count, 6);
  EXPECT_EQ(g.overview()->leaf_count, 4);
  expect_shape(g, {{1, 0, 2, 2, 0, 1.0, 0},
                   {2, 1, -1, 0, 1, 2.0, 0},
                   {3, 1, 4, 3, 1, 2.0, 0},
                   {4, 3, -1, 0, 2, 6.0, 0},
                   {5, 3, -1, 0, 2, 6.0, 0},
                   {6, 3, -1, 0, 2, 6.0, 0}});
  EXPECT_EQ(g.ctx->tgen->largest_id, 6);
  EXPECT_EQ(g.ctx->tgen->deepest_depth, 2);
  // A split node refuses a second split; a leaf without a rule has no branches.
  EXPECT_EQ(kel529(g.ctx, 3, 0), -316);
  EXPECT_EQ(kel529(g.ctx, 2, 0), -323);
  for (int32_t bad : {0, 2147483647}) EXPECT_EQ(kel530(g.ctx, bad, 0, 0, 1, 1, nullptr), -323);
  EXPECT_EQ(kel530(g.ctx, 9, -1, 0, 1, 1, nullptr), -323);
}

TEST(KelNlibNodes, GivenChildIdsMustBeFree) {
  Grown g;
  g.cuts(1, g.X, {5});
  g.ngen(1)->first_child_id = 1;  // ids 1 and 2: 1 is the root itself
  EXPECT_EQ(kel529(g.ctx, 1, 0), -387);
  EXPECT_EQ(g.overview()->node_count, 1);
  EXPECT_EQ(g.ngen(1)->child_count, 0);
  EXPECT_EQ(g.node(2), nullptr);
  g.ngen(1)->first_child_id = 10;
  ASSERT_EQ(kel529(g.ctx, 1, 0), 0);
  expect_shape(g, {{1, 0, 10, 2, 0, 1.0, 0}, {10, 1, -1, 0, 1, 2.0, 0}, {11, 1, -1, 0, 1, 2.0, 0}});
  EXPECT_EQ(g.ctx->tgen->largest_id, 11);
}

TEST(KelNlibGhosts, PruneSwapTwiceAndRevive) {
  Grown g;
  g.standard();
  g.ngen(3)->predicted_class = 2;  // the split node's decision: the leaf taking its place keeps it
  g.ngen(3)->train_decision = 1;
  int32_t ghost = 0;
  ASSERT_EQ(kel526(g.ctx, 3, &ghost), 0);
  EXPECT_EQ(ghost, 7);
  EXPECT_EQ(g.ngen(3)->predicted_class, 2);
  EXPECT_EQ(g.ngen(3)->train_decision, 1);
  EXPECT_EQ(g.ctx->tgen->largest_id, 7);
  auto pruned = [&]() {
    EXPECT_EQ(g.overview()->node_count, 3);
    EXPECT_EQ(g.overview()->leaf_count, 2);
    expect_shape(g, {{1, 0, 2, 2, 0, 1.0, 0},
                     {3, 1, -1, 0, 1, 2.0, 0},
                     {7, 0, 4, 3, 1, 2.0, KEL_NGEN_GHOST},
                     {4, 7, -1, 0, 2, 6.0, KEL_NGEN_GHOST},
                     {6, 7, -1, 0, 2, 6.0, KEL_NGEN_GHOST}});
    EXPECT_EQ(g.ngen(3)->node_id, 3);
    EXPECT_EQ(g.ngen(7)->node_id, 7);
  };
  pruned();
  // Swapping brings the split back under 3, the leaf becomes the ghost 7.
  ASSERT_EQ(kel528(g.ctx, 3, 7), 0);
  EXPECT_EQ(g.overview()->node_count, 6);
  EXPECT_EQ(g.overview()->leaf_count, 4);
  expect_shape(g, {{3, 1, 4, 3, 1, 2.0, 0}, {5, 3, -1, 0, 2, 6.0, 0}, {7, 0, -1, 0, 1, 2.0, KEL_NGEN_GHOST}});
  ASSERT_EQ(kel528(g.ctx, 3, 7), 0);
  pruned();
  // Cuts pass over ghosts.
  EXPECT_EQ(kel535(g.ctx, 1, 0), 0);
  EXPECT_EQ(g.overview()->node_count, 1);
  EXPECT_EQ(g.overview()->leaf_count, 1);
  EXPECT_NE(g.node(7), nullptr);
  EXPECT_NE(g.node(4), nullptr);
  EXPECT_EQ(g.node(2), nullptr);
  EXPECT_EQ(g.node(3), nullptr);
}

TEST(KelNlibGhosts, ReviveRestoresCountsAndIds) {
  Grown g;
  g.standard();
  int32_t ghost = 0;
  ASSERT_EQ(kel526(g.ctx, 3, &ghost), 0);
  ASSERT_EQ(kel527(g.ctx, 3, ghost), 0);
  EXPECT_EQ(g.overview()->node_count, 6);
  EXPECT_EQ(g.overview()->leaf_count, 4);
  expect_shape(g, {{3, 1, 4, 3, 1, 2.0, 0}, {4, 3, -1, 0, 2, 6.0, 0}, {6, 3, -1, 0, 2, 6.0, 0}});
  EXPECT_EQ(g.node(ghost), nullptr);
  // A leaf ghost-pruned: the counts stay; deleting the ghost removes it from the store.
  ASSERT_EQ(kel526(g.ctx, 2, &ghost), 0);
  EXPECT_EQ(g.overview()->node_count, 6);
  EXPECT_EQ(g.overview()->leaf_count, 4);
  ASSERT_EQ(kel525(g.ctx->tree, ghost), 0);
  EXPECT_EQ(g.node(ghost), nullptr);
  EXPECT_NE(g.node(2), nullptr);
}

TEST(KelNlibGhosts, GhostIdAtTheLimitChangesNothing) {
  Grown g;
  g.standard();
  g.ctx->tgen->largest_id = 2147483646;
  int32_t ghost = -1;
  EXPECT_EQ(kel526(g.ctx, 3, &ghost), 289);
  EXPECT_EQ(ghost, 0);
  EXPECT_EQ(g.overview()->node_count, 6);
  expect_shape(g, {{3, 1, 4, 3, 1, 2.0, 0}, {4, 3, -1, 0, 2, 6.0, 0}});
}

TEST(KelNlibGhosts, CuttingMarkedNodesPassesOverGhosts) {
  Grown g;
  g.standard();
  int32_t ghost = 0;
  ASSERT_EQ(kel526(g.ctx, 3, &ghost), 0);
  ASSERT_EQ(ghost, 7);
  // Node 3 is split again (children 8, 9 and 10); the ghost 7 keeps the old children 4, 5 and 6.
  g.lists(3, g.C, 3, {{1, 1}, {1, 2}, {2, 3}, {3, 4}, {3, 5}});
  ASSERT_EQ(kel529(g.ctx, 3, 0), 0);
  ASSERT_EQ(g.ngen(3)->first_child_id, 8);
  ASSERT_EQ(g.overview()->node_count, 6);
  ASSERT_EQ(g.overview()->leaf_count, 4);
  // Node 3 is marked for cutting; the ghost root and a ghost leaf carry the mark too. The room for
  // collected ids is the one visible marked node: a ghost taking it would leave 3 uncut.
  for (int32_t id : {3, 7, 5}) g.ngen(id)->ngen_flags |= KEL_NGEN_PRUNED;
  KelTrov *v = g.overview();
  v->overview_flags |= KEL_TROV_SUBTREE_SELECTED | 0x40;
  v->selected_leaves = 1;
  ASSERT_EQ(kel536(g.ctx), 0);
  EXPECT_EQ(g.overview()->node_count, 3);
  EXPECT_EQ(g.overview()->leaf_count, 2);
  EXPECT_EQ(g.overview()->overview_flags & 0x40u, 0u);
  for (int32_t id : {8, 9, 10}) EXPECT_EQ(g.node(id), nullptr) << id;
  expect_shape(g, {{1, 0, 2, 2, 0, 1.0, 0},
                   {3, 1, -1, 0, 1, 2.0, 0},
                   {7, 0, 4, 3, 1, 2.0, KEL_NGEN_GHOST},
                   {4, 7, -1, 0, 2, 6.0, KEL_NGEN_GHOST},
                   {5, 7, -1, 0, 2, 6.0, KEL_NGEN_GHOST},
                   {6, 7, -1, 0, 2, 6.0, KEL_NGEN_GHOST}});
  // The ghost is still whole: reviving it under 3 brings back six visible nodes and four leaves.
  ASSERT_EQ(kel527(g.ctx, 3, 7), 0);
  EXPECT_EQ(g.overview()->node_count, 6);
  EXPECT_EQ(g.overview()->leaf_count, 4);
  expect_shape(g, {{3, 1, 4, 3, 1, 2.0, 0}, {4, 3, -1, 0, 2, 6.0, 0}, {6, 3, -1, 0, 2, 6.0, 0}});
}

TEST(KelNlibGhosts, CuttingMarkedNodesNeedsASelectedSubtree) {
  struct Case {
    uint32_t flags;
    int32_t leaves;
  };
  for (const Case &k : std::vector<Case>{{0, 2}, {KEL_TROV_SUBTREE_SELECTED, 0}, {KEL_TROV_SUBTREE_SELECTED, -1}}) {
    Grown g;
    g.standard();
    g.ngen(3)->ngen_flags |= KEL_NGEN_PRUNED;
    KelTrov *v = g.overview();
    v->overview_flags = (v->overview_flags & ~static_cast<uint32_t>(KEL_TROV_SUBTREE_SELECTED)) | k.flags;
    v->selected_leaves = k.leaves;
    EXPECT_EQ(kel536(g.ctx), 1) << k.flags << " " << k.leaves;
    EXPECT_EQ(g.overview()->node_count, 6);
    EXPECT_NE(g.node(4), nullptr);
  }
}

namespace {

// Writes the training class counts of a node.
void set_counts(const Grown &g, int32_t id, std::vector<double> c) {
  void *block = nullptr;
  ASSERT_EQ(kel155(g.node(id), KEL_SUB_TARGET_STATS, 0, &block), 0);
  double *counts = nullptr;
  ASSERT_EQ(kel493(static_cast<KelClassNodeStats *>(block), nullptr, &counts, nullptr), 0);
  ASSERT_NE(counts, nullptr);
  for (size_t j = 0; j < c.size(); ++j) counts[j] = c[j];
}

}  // namespace

TEST(KelNlibNodes, BranchClassCountsColumnPerChild) {
  Grown g;
  g.standard();
  g.ctx->variable_set->targetLevelCount = 2;
  set_counts(g, 3, {99, 99});
  set_counts(g, 4, {1, 2});
  set_counts(g, 5, {3, 4});
  set_counts(g, 6, {5, 6});
  set_counts(g, 2, {7, 8});
  struct Case {
    int32_t id;
    int validation;
    int32_t size;
    std::vector<double> want;  // matrix[i + j * B]: branch i, class j
  };
  for (const Case &k : std::vector<Case>{{3, 0, 6, {1, 3, 5, 2, 4, 6}},
                                         {2, 0, 2, {7, 8}},
                                         {3, 1, 6, {0, 0, 0, 0, 0, 0}},
                                         {2, 1, 2, {0, 0}}}) {
    std::vector<double> m(8, -1.0);
    int32_t size = 0;
    ASSERT_EQ(kel534(g.ctx, k.id, 0, k.validation, 1, m.data(), &size), 0) << k.id;
    EXPECT_EQ(size, k.size) << k.id;
    for (int32_t i = 0; i < k.size; ++i) EXPECT_EQ(m[i], k.want[i]) << k.id << " " << k.validation << " " << i;
    EXPECT_EQ(m[k.size], -1.0) << k.id;
  }
  // A node whose statistics keep no row counts (count total -1, as the data store's class
  // weights leave them) gives its class weights.
  {
    void *block = nullptr;
    ASSERT_EQ(kel155(g.node(2), KEL_SUB_TARGET_STATS, 0, &block), 0);
    auto *s = static_cast<KelClassNodeStats *>(block);
    double *weights = nullptr;
    ASSERT_EQ(kel493(s, &weights, nullptr, nullptr), 0);
    weights[0] = 2.5, weights[1] = 4.5;
    ASSERT_EQ(kel486(s, 7, 7, -1.0), 0);
    std::vector<double> w(2, -1.0);
    int32_t n = 0;
    ASSERT_EQ(kel534(g.ctx, 2, 0, 0, 1, w.data(), &n), 0);
    EXPECT_EQ(w, (std::vector<double>{2.5, 4.5}));
  }
  // Without filling only the size is given.
  std::vector<double> m(8, -1.0);
  int32_t size = 0;
  ASSERT_EQ(kel534(g.ctx, 1, 0, 0, 0, m.data(), &size), 0);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(m[0], -1.0);
  g.ctx->model_flags |= 0x1000;  // an interval target
  EXPECT_EQ(kel534(g.ctx, 3, 0, 0, 1, m.data(), &size), -387);
}

TEST(KelNlibRules, InstallCopyAndReduce) {
  Grown g;
  // Both memories absent or empty: nothing to install, the node unchanged.
  EXPECT_EQ(kel532(g.ctx, 1, 0, nullptr, nullptr), 1);
  int32_t rules = -1;
  ASSERT_EQ(kel154(g.node(1), KEL_SUB_RULES, &rules), 0);
  EXPECT_EQ(rules, 0);
  g.cuts(1, g.X, {5});
  g.lists(1, g.C, 2, {{1, 1}, {2, 2}});
  g.cuts(1, g.O, {3});
  // Keep 51 removes nothing; removing the rule of C leaves X and O in their order.
  EXPECT_EQ(kel523(g.ctx, 1, 0, nullptr, 51), 0);
  ASSERT_EQ(kel154(g.node(1), KEL_SUB_RULES, &rules), 0);
  EXPECT_EQ(rules, 3);
  // Copying to a node without rules, then to one that has some.
  ASSERT_EQ(kel530(g.ctx, 9, 0, 0, 1, 1, nullptr), 0);
  EXPECT_EQ(kel520(g.ctx, 1, 9), 0);
  ASSERT_EQ(kel154(g.node(9), KEL_SUB_RULES, &rules), 0);
  EXPECT_EQ(rules, 3);
  EXPECT_EQ(kel520(g.ctx, 1, 9), -323);
  const int32_t c = g.C;
  EXPECT_EQ(kel523(g.ctx, 1, 1, &c, 51), 0);
  ASSERT_EQ(kel154(g.node(1), KEL_SUB_RULES, &rules), 0);
  ASSERT_EQ(rules, 2);
  void *first = nullptr, *second = nullptr;
  ASSERT_EQ(kel155(g.node(1), KEL_SUB_RULES, 0, &first), 0);
  ASSERT_EQ(kel155(g.node(1), KEL_SUB_RULES, 1, &second), 0);
  EXPECT_EQ(static_cast<KelRule *>(first)->input, g.X);
  EXPECT_EQ(static_cast<KelRule *>(second)->input, g.O);
  // The rule on O becomes the primary rule; keep 1 leaves it alone; keep 0 empties.
  EXPECT_EQ(kel533(g.ctx, 1, nullptr, g.O), 0);
  EXPECT_EQ(kel533(g.ctx, 1, nullptr, g.C), 1);
  EXPECT_EQ(kel523(g.ctx, 1, 0, nullptr, 1), 0);
  ASSERT_EQ(kel155(g.node(1), KEL_SUB_RULES, 0, &first), 0);
  EXPECT_EQ(static_cast<KelRule *>(first)->input, g.O);
  EXPECT_EQ(kel523(g.ctx, 1, 0, nullptr, 0), 0);
  ASSERT_EQ(kel154(g.node(1), KEL_SUB_RULES, &rules), 0);
  EXPECT_EQ(rules, 0);
}
