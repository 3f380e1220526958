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
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace kelt {

std::vector<NodeSpec> small_tree() { return {{1, 0, 2, 2}, {2, 1, 4, 2}, {3, 1, -1, 0}, {4, 2, -1, 0}, {5, 2, -1, 0}}; }

Plant::Plant(const std::vector<NodeSpec> &nodes, int32_t kind, int32_t plants) {
  vekhost::clear_conditions();
  blocks0 = vekhost::proc_pool()->stats.blocks;
  EXPECT_EQ(kel740(&ctx), 0);
  ctx->tgen->model_kind = kind;
  if (plants > 1) {
    EXPECT_EQ(KelTreeAllocPlants(ctx, plants, kind), 0);
  }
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
  int rc = kel189(ctx->tree, s.id);
  if (rc == -374) {
    EXPECT_EQ(kel750(ctx, 0, 20), 0);
    rc = kel189(ctx->tree, s.id);
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(kel190(ctx->tree, s.id, n), 0);
  return n;
}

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
    for (int k = 0; k < 4; ++k)
      arrays[k][i] = static_cast<size_t>(i) < src[k]->size() ? (*src[k])[static_cast<size_t>(i)] : dsup_missing();
  }
  if (s.builder) {
    // The cladogram of the leaf sets: per step the leaves that go (negated), then those that come.
    std::vector<int32_t> clado;
    int32_t longest = 0;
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
    clado.push_back(0);
    ASSERT_EQ(kel880(ctx, &bytes), 0);
    auto *b = static_cast<KelSubtreeSequenceBuilder *>(dsup_alloc(bytes));
    ASSERT_EQ(kel886(b, bytes), 0);
    b->cladogram = static_cast<int32_t *>(dsup_alloc(static_cast<int64_t>(kel731(4 * clado.size()))));
    std::memcpy(b->cladogram, clado.data(), 4 * clado.size());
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
  int rc = kel189(ctx->tree, KEL_SLOT_SEQUENCE);
  EXPECT_TRUE(rc == 0 || rc == 1);
  EXPECT_EQ(kel190(ctx->tree, KEL_SLOT_SEQUENCE, seq), 0);
}

}  // namespace kelt

// ----- gradient boosting: a model with a fixed number of iterations in slot -15 -----------------------

struct KelBoostModel {
  KelCapsuleHeader header;
  int32_t iterations;  // 0: not trained
  int32_t best;
};

namespace kelt {

KelBoostModel *store_boost_model(KelContext *ctx, int32_t iterations, int32_t best) {
  auto *m = static_cast<KelBoostModel *>(dsup_alloc(sizeof(KelBoostModel)));
  std::memset(m, 0, sizeof *m);
  m->header.type_tag = 52027;
  m->iterations = iterations;
  m->best = best;
  EXPECT_EQ(kel190(ctx->tree, KEL_SLOT_BOOST_MODEL, m), 0);
  return m;
}

void set_boost_iterations(KelBoostModel *model, int32_t iterations) { model->iterations = iterations; }

}  // namespace kelt

int KelGbmAlloc(KelContext *ctx, KelBoostModel **model) {
  void *cap = nullptr;
  if (kel183(ctx->tree, KEL_SLOT_BOOST_MODEL, &cap) != 0) return -374;  // the tests create it first
  *model = static_cast<KelBoostModel *>(cap);
  return 0;
}

int KelGbmGetInfo(KelBoostModel *model, int32_t *, double *, int32_t *iterations) {
  if (model == nullptr || model->header.type_tag != 52027) return -390;
  if (iterations != nullptr) *iterations = model->iterations > 0 ? model->iterations : 1;
  return model->iterations > 0 ? 0 : 1;
}

int KelGbmSeqGetBest(KelContext *ctx, int32_t, int32_t, int32_t *iteration) {
  KelBoostModel *m = nullptr;
  if (KelGbmAlloc(ctx, &m) != 0) return -374;
  *iteration = m->best;
  return 0;
}
