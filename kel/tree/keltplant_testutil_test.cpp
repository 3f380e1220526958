// Test support (see keltplant_testutil.h) and the stand-ins of the services of other subsystems
// that the node, walk, overview and picking code calls.  Each stand-in follows the contract that
// the calling code relies on.
#include "kel/tree/keltplant_testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "host/host.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

constexpr uint16_t SEQUENCE_TAG = 2892;
constexpr uint16_t BUILDER_TAG = 24065;

}  // namespace

namespace {

// What a scripted sequence refers to; kept for the life of the test program.
struct Script {
  kelt::Sequence s;
  std::vector<double> arrays[4];
  std::vector<int32_t> steps;  // the cladogram walk in progress
};
std::deque<Script> &scripts() {
  static std::deque<Script> d;
  return d;
}

}  // namespace

struct KelSubtreeSequenceBuilder {
  KelCapsuleHeader header;
  Script *script;
  size_t position;
};

struct KelSubtreeSequence {
  KelCapsuleHeader header;
  Script *script;
  double *arrays[4];
  KelSubtreeSequenceBuilder *builder;
};

namespace kelt {

std::vector<NodeSpec> small_tree() { return {{1, 0, 2, 2}, {2, 1, 4, 2}, {3, 1, -1, 0}, {4, 2, -1, 0}, {5, 2, -1, 0}}; }

std::vector<int32_t> &cladogram_steps() {
  static std::vector<int32_t> log;
  return log;
}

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
  scripts().push_back(Script{s, {}, {}});
  Script *sc = &scripts().back();
  auto *seq = static_cast<KelSubtreeSequence *>(dsup_alloc(sizeof(KelSubtreeSequence)));
  std::memset(seq, 0, sizeof *seq);
  seq->header.type_tag = SEQUENCE_TAG;
  seq->header.byte_length = sizeof *seq;
  seq->script = sc;
  const std::vector<double> *src[4] = {&s.train_values, &s.train_assess, &s.valid_values, &s.valid_assess};
  for (int i = 0; i < 4; ++i) {
    sc->arrays[i] = *src[i];
    sc->arrays[i].resize(s.leaves.size(), dsup_missing());
    seq->arrays[i] = sc->arrays[i].data();
  }
  if (s.builder) {
    auto *b = static_cast<KelSubtreeSequenceBuilder *>(dsup_alloc(sizeof(KelSubtreeSequenceBuilder)));
    std::memset(b, 0, sizeof *b);
    b->header.type_tag = BUILDER_TAG;
    b->script = sc;
    seq->builder = b;
  }
  int rc = kel189(ctx->tree, KEL_SLOT_SEQUENCE);
  EXPECT_TRUE(rc == 0 || rc == 1);
  EXPECT_EQ(kel190(ctx->tree, KEL_SLOT_SEQUENCE, seq), 0);
}

}  // namespace kelt

namespace {

KelSubtreeSequence *sequence(KelSubtreeSequence *s) {
  return s != nullptr && s->header.type_tag == SEQUENCE_TAG ? s : nullptr;
}

// The leaf set of the subtree with n leaves (0: nothing flagged).
std::set<int32_t> leaf_set(const KelSubtreeSequenceBuilder *b, int32_t n) {
  const kelt::Sequence &s = b->script->s;
  for (size_t i = 0; i < s.leaves.size(); ++i)
    if (s.leaves[i] == n) return s.leaf_ids[i];
  return {};
}

}  // namespace

// ----- assessment: the subtree sequence and its cladogram ---------------------------------------------

int kel587(KelSubtreeSequence *s, int32_t *count, int32_t *validation, int32_t *measure, int32_t *, int32_t *,
           double *, int32_t *) {
  if (sequence(s) == nullptr) return -390;
  if (count != nullptr) *count = static_cast<int32_t>(s->script->s.leaves.size());
  if (validation != nullptr) *validation = s->script->s.validation;
  if (measure != nullptr) *measure = s->script->s.measure;
  return 0;
}

int kel588(KelSubtreeSequence *s, int32_t *count, int32_t **leaves, double **tv, double **ta, double **vv,
           double **va, KelSubtreeSequenceBuilder **builder) {
  if (sequence(s) == nullptr) return -390;
  if (count != nullptr) *count = static_cast<int32_t>(s->script->s.leaves.size());
  if (leaves != nullptr) *leaves = s->script->s.leaves.data();
  double **outs[4] = {tv, ta, vv, va};
  for (int i = 0; i < 4; ++i)
    if (outs[i] != nullptr) *outs[i] = s->arrays[i];
  if (builder != nullptr) *builder = s->builder;
  return 0;
}

int kel590(KelSubtreeSequence *s, int32_t leaves, int32_t *index) {
  if (sequence(s) == nullptr) return -390;
  if (leaves <= 0) return -388;
  *index = -1;
  const std::vector<int32_t> &l = s->script->s.leaves;
  for (size_t i = 0; i < l.size(); ++i)
    if (l[i] <= leaves) *index = static_cast<int32_t>(i);
  return 0;
}

int kel58c(KelSubtreeSequence *main, int32_t index, double, KelSubtreeSequence *other, double *, int32_t *out) {
  // The subtrees correspond by position (the cost-complexity comparison is the sequence's own).
  if (sequence(main) == nullptr || sequence(other) == nullptr) return -390;
  int32_t n = static_cast<int32_t>(other->script->s.leaves.size());
  *out = index < n ? index : n - 1;
  return 0;
}

int kel882(KelSubtreeSequenceBuilder *b, int32_t from, int32_t to, int32_t *step) {
  *step = 0;
  if (from < 0 || to <= 0) return -323;
  std::vector<int32_t> &steps = b->script->steps;
  steps.clear();
  b->position = 0;
  if (from == to || b->script->s.leaves.empty()) return 1;
  std::set<int32_t> a = leaf_set(b, from), c = leaf_set(b, to);
  for (int32_t id : a)
    if (!c.count(id)) steps.push_back(-id);
  for (int32_t id : c)
    if (!a.count(id)) steps.push_back(id);
  if (steps.empty()) return 1;
  return kel883(b, step);
}

int kel883(KelSubtreeSequenceBuilder *b, int32_t *step) {
  *step = 0;
  std::vector<int32_t> &steps = b->script->steps;
  if (b->position >= steps.size()) {
    b->position = 0;
    steps.clear();
    return 1;
  }
  *step = steps[b->position++];
  kelt::cladogram_steps().push_back(*step);
  return 0;
}

int kel884(KelSubtreeSequenceBuilder *b) {
  b->script->steps.clear();
  return 0;
}

int kel885(KelSubtreeSequenceBuilder *b, int32_t n, int32_t *count, int32_t *ids) {
  std::set<int32_t> s = leaf_set(b, n);
  *count = 0;
  for (int32_t id : s) ids[(*count)++] = id;
  return 0;
}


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
