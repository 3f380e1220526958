// Test support (see keltplant_testutil.h) and the stand-ins of the services of other subsystems
// that the node, walk, overview and picking code calls.  Each stand-in follows the contract that
// the calling code relies on.
#include "kel/tree/keltplant_testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "host/host.h"
#include "kel/assess/kelseq.h"
#include "kel/boost/kelgbm.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace kelt {

// Leaves 3, 4 and 5 have -1 as first child and a child count of 0. The Plant constructor counts
// leaves by that 0, so this tree gives 5 nodes and 3 leaves.
std::vector<NodeSpec> small_tree() { return {{1, 0, 2, 2}, {2, 1, 4, 2}, {3, 1, -1, 0}, {4, 2, -1, 0}, {5, 2, -1, 0}}; }

Plant::Plant(const std::vector<NodeSpec> &nodes, int32_t kind, int32_t plants) {
  vekhost::clear_conditions();
  // The block count is taken before the context exists, so that the destructor can compare it once
  // the context is gone; a block left over then fails the test.
  blocks0 = vekhost::proc_pool()->stats.blocks;
  EXPECT_EQ(kel740(&ctx), 0);
  ctx->tgen->model_kind = kind;
  // The per-plant tables have to be laid out before the first node: once a node area exists the
  // shape is fixed and KelTreeAllocPlants returns 0 without doing anything.
  if (plants > 1) {
    EXPECT_EQ(KelTreeAllocPlants(ctx, plants, kind), 0);
  }
  // Sizing the node area needs an observation count above 0, from here or from an overview;
  // otherwise KelTreeGuessMaxNodes raises an error. It is therefore set before the first add().
  ctx->observation_count = 100;
  EXPECT_EQ(kel55b(ctx, nodes.empty() ? 1 : nodes.front().id), 0);
  int32_t leaves = 0;
  for (const NodeSpec &s : nodes) {
    add(s);
    if (s.children == 0) ++leaves;
  }
  overview()->node_count = static_cast<int32_t>(nodes.size());
  overview()->leaf_count = leaves;
}

Plant::~Plant() {
  EXPECT_EQ(kel741(ctx), 0);
  EXPECT_EQ(vekhost::proc_pool()->stats.blocks, blocks0);
  vekhost::clear_conditions();
}

KelNode *Plant::add(const NodeSpec &s) {
  int64_t bytes = 0;
  kel150(&bytes);
  auto *n = static_cast<KelNode *>(dsup_alloc(bytes));
  EXPECT_EQ(kel166(n, bytes, 1), 0);
  EXPECT_EQ(kel311(ctx, &bytes), 0);
  auto *g = static_cast<KelNgen *>(dsup_alloc(bytes));
  EXPECT_EQ(kel316(g, ctx, bytes), 0);
  g->node_id = s.id;
  g->parent_id = s.parent;
  g->first_child_id = s.first_child;
  g->child_count = static_cast<int16_t>(s.children);
  g->plant = static_cast<int16_t>(ctx->tree->current_plant);
  EXPECT_EQ(kel170(n, KEL_SUB_NGEN, g, 0, nullptr), 0);
  // The id needs a record before the node can be attached, because kel190 raises an error for an
  // id it does not find.
  int rc = kel189(ctx->tree, s.id);
  // -374 says that the node area is absent or full. Growing can move the store, so ctx->tree is
  // read again for the second try instead of being kept in a local.
  if (rc == -374) {
    EXPECT_EQ(kel750(ctx, 0, 20), 0);
    rc = kel189(ctx->tree, s.id);
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(kel190(ctx->tree, s.id, n), 0);
  return n;
}

// kel183 starts in the current plant and goes on to the following ones, so an id missing from the
// current plant can return the node of a later plant.
KelNode *Plant::node(int32_t id) const {
  void *cap = nullptr;
  EXPECT_EQ(kel183(ctx->tree, id, &cap), 0);
  return static_cast<KelNode *>(cap);
}

KelNgen *Plant::ngen(int32_t id) const {
  KelNgen *g = nullptr;
  EXPECT_EQ(kel160(node(id), &g), 0);
  return g;
}

KelTrov *Plant::overview() const {
  KelTrov *v = nullptr;
  EXPECT_EQ(kel198(ctx->tree, &v), 0);
  return v;
}

void store_sequence(KelContext *ctx, const Sequence &s) {
  const auto n = static_cast<int32_t>(s.leaves.size());
  int64_t bytes = 0;
  ASSERT_EQ(kel581(n, &bytes), 0);
  auto *seq = static_cast<KelSubtreeSequence *>(dsup_alloc(bytes));
  ASSERT_EQ(kel589(seq, bytes, nullptr), 0);
  int32_t *leaves = nullptr;
  double *arrays[4] = {};
  ASSERT_EQ(kel588(seq, nullptr, &leaves, &arrays[0], &arrays[1], &arrays[2], &arrays[3], nullptr), 0);
  const std::vector<double> *src[4] = {&s.train_values, &s.train_assess, &s.valid_values, &s.valid_assess};
  for (int32_t i = 0; i < n; ++i) {
    leaves[i] = s.leaves[static_cast<size_t>(i)];
    // A value array shorter than the leaf counts is filled up with missing values, so a test may
    // give only the arrays it needs.
    for (int k = 0; k < 4; ++k)
      arrays[k][i] = static_cast<size_t>(i) < src[k]->size() ? (*src[k])[static_cast<size_t>(i)] : dsup_missing();
  }
  if (s.builder) {
    // The cladogram of the leaf sets: per step the leaves that go (negated), then those that come.
    std::vector<int32_t> clado;
    int32_t longest = 0;
    // Leaf sets {1}, {2, 3}, {3, 4, 5} give the steps 1, then -1 2 3, then -2 4 5, with a
    // separator between steps. Leaf 3 stays and is not listed. The longest step has 3 entries.
    for (size_t i = 0; i < s.leaf_ids.size(); ++i) {
      std::vector<int32_t> step;
      if (i == 0) {
        step.assign(s.leaf_ids[0].begin(), s.leaf_ids[0].end());
      } else {
        clado.push_back(KEL_CLADO_SEPARATOR);
        for (int32_t id : s.leaf_ids[i - 1])
          if (!s.leaf_ids[i].count(id)) step.push_back(-id);
        for (int32_t id : s.leaf_ids[i])
          if (!s.leaf_ids[i - 1].count(id)) step.push_back(id);
      }
      clado.insert(clado.end(), step.begin(), step.end());
      longest = std::max(longest, static_cast<int32_t>(step.size()));
    }
    // The closing 0 cannot be mistaken for a leaf, since kel189 refuses 0 as an id.
    clado.push_back(0);
    ASSERT_EQ(kel880(ctx, &bytes), 0);
    auto *b = static_cast<KelSubtreeSequenceBuilder *>(dsup_alloc(bytes));
    ASSERT_EQ(kel886(b, bytes), 0);
    b->cladogram = static_cast<int32_t *>(dsup_alloc(static_cast<int64_t>(kel731(4 * clado.size()))));
    std::memcpy(b->cladogram, clado.data(), 4 * clado.size());
    // Both values count the separators and the closing 0 as well as the leaf ids; for the three
    // sets above that makes 10 entries.
    b->clado_capacity = b->clado_top = static_cast<int64_t>(clado.size());
    b->subtree_count = static_cast<int32_t>(s.leaf_ids.size());
    b->longest_segment = longest;
    b->node_count = 32;
    ASSERT_EQ(kel592(seq, b), 0);
  }
  ASSERT_EQ(kel583(seq, n, s.measure, 0, 0, 0), 0);
  ASSERT_EQ(kel591(seq), 0);
  if (s.validation > 0) {
    ASSERT_EQ(kel586(seq, s.validation), 0);
  }
  // Claiming the slot adds it to the id count of the store; kel190 alone would set the pointer but
  // leave the count as it was.
  int rc = kel189(ctx->tree, KEL_SLOT_SEQUENCE);
  EXPECT_TRUE(rc == 0 || rc == 1);
  EXPECT_EQ(kel190(ctx->tree, KEL_SLOT_SEQUENCE, seq), 0);
}

}  // namespace kelt

// ----- gradient boosting: a trained model whose statistics tables make a given iteration the best --------

namespace kelt {

KelBoostModel *store_boost_model(KelContext *ctx, int32_t iterations, int32_t best) {
  auto *m = static_cast<KelBoostModel *>(dsup_alloc(sizeof(KelBoostModel)));
  std::memset(m, 0, sizeof *m);
  m->header.type_tag = KEL_GBM_TAG;
  m->header.byte_length = sizeof *m;
  m->current_iteration = 0;  // untrained: one iteration under way
  m->measure = 10;
  m->off_class_initial_f = m->off_class_f = m->off_class_adjusted = m->off_class_raw = m->off_scratch = INT32_MIN;
  EXPECT_EQ(kel190(ctx->tree, KEL_SLOT_BOOST_MODEL, m), 0);
  // With 0 iterations this call returns at once, and the model stays without KEL_GBM_TRAINED.
  set_boost_iterations(m, iterations, best);
  return m;
}

// Every statistic the choice may use (profit, squared error, misclassification) is best at `best`.
void set_boost_iterations(KelBoostModel *model, int32_t iterations, int32_t best) {
  if (iterations < 1) return;
  model->flags |= KEL_GBM_TRAINED;
  int32_t *codes = nullptr;
  ASSERT_EQ(KelGbmSetSeqFitTrainInit(model, iterations, 3, &codes), 0);
  const int32_t list[] = {2, 3, 15};
  for (int32_t c = 0; c < 3; ++c) {
    codes[c] = list[c];
    // Code 2 is better when larger, codes 3 and 15 when smaller. So the best iteration gets 2.0
    // for code 2 and 1.0 for the other two, and the remaining iterations get the reverse.
    for (int32_t i = 0; i < iterations; ++i)
      EXPECT_EQ(KelGbmSetSeqFitTrainStat(model, i, c, (i == best) == (list[c] == 2) ? 2.0 : 1.0), 0);
  }
}

}  // namespace kelt
