// Write, read, write in the library: models the batch procedure cannot grow (boosted, cross-
// validated with fold trees, forests, option trees), saved whole through memory arrays and through
// a table at versions 9 and 10, read into a fresh run and saved again, give the same rows (and
// their XML text the table's rows); so do the groups of a leaf-model store and of a treatment
// matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/hs_data.h"
#include "host/test_util.h"
#include "kel/boost/kelgbm_drive_testutil.h"
#include "kel/store/kelmin.h"
#include "kel/store/kelmin_testutil.h"
#include "kel/store/kelxml_testutil.h"
#include "kel/data/kelin.h"
#include "kel/kel.h"
#include "kel/rules/kelrule.h"

namespace {

using kelmintest::Sink;

// The rows of a sink read by the reader's loop: groups, or (whole) a whole model completed.
int read_groups(KelContext *ctx, const Sink &s, bool whole = false) {
  std::vector<const char *> labels(s.labels.begin(), s.labels.end());
  int64_t bytes = 0;
  kel450(&bytes);
  std::vector<unsigned char> block(static_cast<size_t>(bytes));
  alignas(8) unsigned char state[sizeof(KelModelReadState)];
  EXPECT_EQ(kel455(block.data(), bytes), 0);
  EXPECT_EQ(kel307(nullptr, state, sizeof state), 0);
  auto *reader = reinterpret_cast<KelDataSetReader *>(block.data());
  auto *st = reinterpret_cast<KelModelReadState *>(state);
  if (!whole) st->setup_pending = 0;
  int rc = kel458(reader, s.count(), s.ids.data(), s.xs.data(), s.ys.data(), labels.data());
  if (rc == 0) rc = kel298(ctx, st, reader);
  if (rc == 0 && whole) rc = kel_min_whole(ctx, st);
  if (rc == 0 && whole) rc = kel303(ctx, st);
  return rc;
}

void expect_same(const Sink &a, const Sink &b, const std::string &what) {
  if (a.count() != b.count()) {
    // Where the two streams part: the first row that differs, with its neighbours.
    const auto ra = a.rows(), rb = b.rows();
    auto text = [](const std::vector<kelmintest::Row> &r, size_t i) {
      return i < r.size() ? std::to_string(r[i].id) + "," + std::to_string(r[i].x) + "," + std::to_string(r[i].y) +
                                "," + r[i].label
                          : std::string("(none)");
    };
    size_t i = 0;
    while (i < ra.size() && i < rb.size() && text(ra, i) == text(rb, i)) ++i;
    std::string shown;
    for (size_t k = i < 3 ? 0 : i - 3; k < i + 4; ++k)
      shown += std::to_string(k) + ": " + text(ra, k) + " | " + text(rb, k) + "\n";
    ADD_FAILURE() << what << ": the rows part at " << i << "\n" << shown;
  }
  ASSERT_EQ(a.count(), b.count()) << what;
  for (int32_t i = 0; i < a.count(); ++i) {
    const std::string la(a.labels[static_cast<size_t>(i)], 16), lb(b.labels[static_cast<size_t>(i)], 16);
    EXPECT_EQ(a.ids[static_cast<size_t>(i)], b.ids[static_cast<size_t>(i)]) << what << " row " << i << " " << la;
    EXPECT_EQ(la, lb) << what << " row " << i;
    EXPECT_EQ(a.xs[static_cast<size_t>(i)], b.xs[static_cast<size_t>(i)]) << what << " row " << i << " " << la;
    EXPECT_EQ(a.ys[static_cast<size_t>(i)], b.ys[static_cast<size_t>(i)]) << what << " row " << i << " " << la;
  }
}

struct Case {
  const char *data;
  int32_t classes;
};

// Calls fn on every node of every plant, the plant made current; plant 0 is current again after.
void for_each_node(KelContext *ctx, const std::function<void(int32_t, KelNode *, KelNgen *)> &fn) {
  for (int32_t p = 0; p < ctx->tgen->plant_count; ++p) {
    ASSERT_EQ(kel179(ctx->tree, p), 0);
    for (int32_t after = 0;;) {
      void *cap = nullptr;
      if (kel188(ctx->tree, after, &after, &cap) != 0) break;
      KelNgen *node = nullptr;
      if (cap == nullptr || kel160(static_cast<KelNode *>(cap), &node) != 0) continue;
      fn(p, static_cast<KelNode *>(cap), node);
    }
  }
  ASSERT_EQ(kel179(ctx->tree, 0), 0);
}

// The rows `write` saves through a table writer to member of the library KELRT (the folder dir):
// as many as `rows`.
void write_table(const TempDir &dir, const char *member, const std::function<int(KelModelWriter *)> &write,
                 int32_t rows, const std::string &at) {
  std::string error;
  ASSERT_TRUE(vekhost::assign_library("KELRT", dir.path.string(), &error)) << error;
  VekDataSet *out = vekhost::open_data_set({"KELRT", member}, true, &error);
  ASSERT_NE(out, nullptr) << error;
  alignas(8) unsigned char block[sizeof(KelModelWriter)];
  ASSERT_EQ(kel941(block, sizeof block, out, 0), 0);
  auto *w = reinterpret_cast<KelModelWriter *>(block);
  const int written = write(w);
  for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << at << ": " << vekhost::condition_text(c);
  vekhost::clear_conditions();
  EXPECT_EQ(written, 0) << at;
  EXPECT_EQ(kel930(nullptr, w), 0);
  EXPECT_EQ(vekhost::row_count(out), rows) << at;
  ASSERT_EQ(vekhost::close_data_set(out), 0);
}

// A fresh run context of a batch run.
KelContext *fresh_context() {
  KelContext *fresh = nullptr;
  EXPECT_EQ(kel740(&fresh), 0);
  if (fresh != nullptr) fresh->run_flags |= KEL_RUN_BATCH;
  return fresh;
}

// The model of ctx saved whole at versions 9 and 10, through memory arrays and through a table:
// each save read whole into a fresh run context and saved again at the same version gives the
// same rows; `check` looks at each model read.
void whole_round_trip(KelContext *ctx, const std::string &what, const std::function<void(KelContext *)> &check = {}) {
  const int32_t kept = ctx->model_version;
  for (int32_t version : {9, 10}) {
    const std::string at = what + " at version " + std::to_string(version);
    ctx->model_version = version;
    Sink first(20000);
    const int saved = kel954(ctx, first.w);
    for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << at << ": " << vekhost::condition_text(c);
    ASSERT_EQ(saved, 0) << at;
    vekhost::clear_conditions();
    ASSERT_GT(first.count(), 10) << at;
    ASSERT_EQ(first.ids[0], -9) << at;
    ASSERT_EQ(first.xs[0], version) << at;
    // Its XML text holds the same rows, and saves again to the same bytes.
    kelxmltest::expect_xml_like_table(ctx, at);
    auto again = [&](KelContext *fresh, int rc, const std::string &from) {
      EXPECT_EQ(rc, 0) << at << " from " << from;
      for (const auto &c : vekhost::pending_conditions())
        ADD_FAILURE() << at << " from " << from << ": " << vekhost::condition_text(c);
      vekhost::clear_conditions();
      if (rc == 0) {
        EXPECT_EQ(fresh->read_model_version, version) << at;
        if (check) check(fresh);
        fresh->model_version = version;
        Sink second(20000);
        EXPECT_EQ(kel954(fresh, second.w), 0) << at << " from " << from;
        expect_same(first, second, at + " from " + from);
      }
      EXPECT_EQ(kel741(fresh), 0);
      vekhost::clear_conditions();
    };
    // From memory arrays.
    KelContext *fresh = fresh_context();
    again(fresh, read_groups(fresh, first, true), "memory");
    // From a table: written by a table writer, read through the table's row source.
    TempDir dir;
    write_table(dir, "MODEL", [&](KelModelWriter *w) { return kel954(ctx, w); }, first.count(), at);
    if (::testing::Test::HasFatalFailure()) return;
    std::string error;
    VekDataSet *in = vekhost::open_data_set({"KELRT", "MODEL"}, false, &error);
    ASSERT_NE(in, nullptr) << error;
    fresh = fresh_context();
    const int rc = kel310(fresh, in, 1);
    EXPECT_EQ(vekhost::close_data_set(in), 0);
    again(fresh, rc, "a table");
  }
  ctx->model_version = kept;
}

// Groups that `groups` saves behind a VERSION row, at versions 9 and 10, through memory arrays
// and through a table: each save read back into ctx (after `reset`, which takes away what the
// read replaces) and saved again gives the same rows.
void groups_round_trip(KelContext *ctx, const std::string &what, const std::function<int(KelModelWriter *)> &groups,
                       const std::function<void()> &reset) {
  const int32_t kept = ctx->model_version;
  for (int32_t version : {9, 10}) {
    auto write = [&](KelModelWriter *w) {
      const int rc = kel95b(w, version);
      return rc != 0 ? rc : groups(w);
    };
    const std::string at = what + " at version " + std::to_string(version);
    ctx->model_version = version;
    Sink first(2000);
    ASSERT_EQ(write(first.w), 0) << at;
    ASSERT_GT(first.count(), 3) << at;
    auto again = [&](int rc, const std::string &from) {
      EXPECT_EQ(rc, 0) << at << " from " << from;
      for (const auto &c : vekhost::pending_conditions())
        ADD_FAILURE() << at << " from " << from << ": " << vekhost::condition_text(c);
      vekhost::clear_conditions();
      Sink second(2000);
      EXPECT_EQ(write(second.w), 0) << at << " from " << from;
      expect_same(first, second, at + " from " + from);
    };
    reset();
    again(read_groups(ctx, first), "memory");
    // Through a table.
    TempDir dir;
    write_table(dir, "GROUPS", write, first.count(), at);
    if (::testing::Test::HasFatalFailure()) return;
    std::string error;
    VekDataSet *in = vekhost::open_data_set({"KELRT", "GROUPS"}, false, &error);
    ASSERT_NE(in, nullptr) << error;
    int64_t bytes = 0;
    kel450(&bytes);
    std::vector<unsigned char> source(static_cast<size_t>(bytes));
    alignas(8) unsigned char state[sizeof(KelModelReadState)];
    ASSERT_EQ(kel453(ctx, source.data(), bytes, in, 0), 0);
    ASSERT_EQ(kel307(nullptr, state, sizeof state), 0);
    reinterpret_cast<KelModelReadState *>(state)->setup_pending = 0;
    reset();
    const int rc = kel298(ctx, reinterpret_cast<KelModelReadState *>(state),
                          reinterpret_cast<KelDataSetReader *>(source.data()));
    kel451(reinterpret_cast<KelDataSetReader *>(source.data()));
    EXPECT_EQ(vekhost::close_data_set(in), 0);
    again(rc, "a table");
  }
  ctx->model_version = kept;
}

}  // namespace

// The iteration store of a model and of the same model read back: the same leaves and errors.
void expect_same_iteration_store(KelContext *trained, KelContext *read, const std::string &what) {
  struct Arrays {
    int32_t count = 0, valid = 0, *leaves = nullptr;
    double *train = nullptr, *validation = nullptr;
  };
  auto arrays = [&](KelContext *ctx, Arrays *a) {
    void *block = nullptr;
    ASSERT_EQ(kel183(ctx->tree, KEL_SLOT_BOOST_STORE, &block), 0) << what;
    auto *store = static_cast<KelBoostIterationStore *>(block);
    ASSERT_GE(kel383(store, nullptr, nullptr, &a->leaves, &a->train, nullptr, &a->validation, nullptr), 0);
    ASSERT_GE(KelGbmqGetInfo(store, nullptr, &a->valid, nullptr, nullptr), 0);
    a->count = store->count;
  };
  if (read->read_model_version < 10) {  // a version without the statistics: no store to rebuild
    void *block = nullptr;
    EXPECT_EQ(kel183(read->tree, KEL_SLOT_BOOST_STORE, &block), 1) << what;
    return;
  }
  Arrays t, r;
  arrays(trained, &t);
  arrays(read, &r);
  ASSERT_EQ(r.count, 3) << what;
  EXPECT_EQ(r.valid, 1) << what;
  EXPECT_EQ(t.valid, 1) << what;
  for (int32_t i = 0; i < r.count; ++i) {
    EXPECT_EQ(r.leaves[i], t.leaves[i]) << what << " iteration " << i;
    EXPECT_GT(r.leaves[i], i) << what << " iteration " << i;
    EXPECT_NEAR(r.train[i], t.train[i], 1e-9 * std::fabs(t.train[i])) << what << " iteration " << i;
    EXPECT_NEAR(r.validation[i], t.validation[i], 1e-12) << what << " iteration " << i;
  }
}

class KelMinBoost : public ::testing::TestWithParam<Case> {};

// The boosting groups of a model of three iterations (its parameters and the fit statistics of
// both tables), written, read back into the model (which the read replaces) and written again,
// give the same rows; a model read with both groups is a trained one.
TEST_P(KelMinBoost, GroupsWrittenReadAndWrittenAgain) {
  const Case c = GetParam();
  kelmintest::Trained trained(c.data, c.classes);
  gbmdrive::Driver &d = trained.d;
  KelContext *ctx = d.run.ctx;
  ctx->model_version = 10;
  Sink first(20000);
  ASSERT_EQ(KelSaveParamBoost(ctx, first.w), 0);
  ASSERT_EQ(KelSaveGbmFit(ctx, first.w), 0);
  ASSERT_GT(first.count(), 10);
  // The read starts from an untrained model whose tables hold nothing.
  ASSERT_EQ(KelGbmSetSeqFitTrainInit(d.m, 1, 1, nullptr), 0);
  ASSERT_EQ(read_groups(ctx, first), 0);
  for (const auto &cond : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(cond);
  Sink second(20000);
  ASSERT_EQ(KelSaveParamBoost(ctx, second.w), 0);
  ASSERT_EQ(KelSaveGbmFit(ctx, second.w), 0);
  expect_same(first, second, c.data);
  vekhost::clear_conditions();
}

INSTANTIATE_TEST_SUITE_P(Losses, KelMinBoost, ::testing::Values(Case{"squared", 0}, Case{"binary", 2}),
                         [](const auto &info) { return std::string(info.param.data); });

// The boosting driver's whole model (its plants, the boosting parameters and the fit statistics of
// both tables), conformed as a run conforms it before a save: read into a fresh run, it is a
// trained boosted model of the same plants and saves again to the same rows.
TEST_P(KelMinBoost, WholeModelWrittenReadAndWrittenAgain) {
  const Case c = GetParam();
  kelmintest::Trained trained(c.data, c.classes);
  KelContext *ctx = trained.d.run.ctx;
  const int32_t plants = ctx->tgen->plant_count;
  // Every plant counts the training rows and every node its own, as the engine's training pass
  // leaves them (the test trainer keeps them in the nodes' statistics only).
  for (int32_t p = 0; p < plants; ++p) {
    ASSERT_EQ(kel179(ctx->tree, p), 0);
    KelTrov *v = nullptr;
    ASSERT_EQ(kel198(ctx->tree, &v), 0);
    v->train_count = v->train_weight = static_cast<double>(trained.train.rows);
  }
  for_each_node(ctx, [](int32_t, KelNode *cap, KelNgen *node) {
    void *stats = nullptr;
    ASSERT_EQ(kel155(cap, KEL_SUB_TARGET_STATS, 0, &stats), 0);
    double weight = 0, total = 0, rows = 0;
    ASSERT_EQ(kel333(static_cast<KelIntervalNodeStats *>(stats), &weight, &total, &rows, nullptr, nullptr), 0);
    node->train_count = rows;
    node->train_weight = weight;
  });
  // Every split knows its largest branch, the child with the most training rows.
  for_each_node(ctx, [&](int32_t, KelNode *cap, KelNgen *node) {
    if (node->child_count < 1) return;
    void *rule = nullptr;
    ASSERT_EQ(kel155(cap, KEL_SUB_RULES, 0, &rule), 0);
    auto *r = static_cast<KelRule *>(rule);
    if (r->flags & KEL_RULE_LARGEST_KNOWN) return;
    int32_t largest = 0;
    double most = -1;
    for (int32_t b = 0; b < node->child_count; ++b) {
      void *child = nullptr;
      KelNgen *x = nullptr;
      ASSERT_EQ(kel183(ctx->tree, node->first_child_id + b, &child), 0);
      ASSERT_EQ(kel160(static_cast<KelNode *>(child), &x), 0);
      if (x->train_count > most) most = x->train_count, largest = b + 1;
    }
    ASSERT_EQ(kel126(r, largest, most / node->train_count), 0);
  });
  // The target and the inputs at their places in the training table.
  const gbmtest::Boosted &run = trained.d.run;
  std::vector<int32_t> columns = {run.Y};
  columns.insert(columns.end(), run.inputs.begin(), run.inputs.end());
  for (int32_t v : columns) {
    ASSERT_GE(kel689(ctx->variable_set, v, 0, v), 0);
    ASSERT_GE(kel681(ctx->variable_set, v, 0, 8), 0);
  }
  ctx->run_flags |= KEL_RUN_BATCH;
  // Conformed as a run's parameters are before a save.  A run conforms before its boosting
  // set-up makes the working target the target: the target kinds stay those the set-up gave (the
  // working target interval, the model's own target beside it), which conforming now would take
  // from the working target.
  const uint64_t kinds = 0x7000 | 0xE000000;
  const uint64_t prepared = ctx->model_flags & kinds;
  ctx->model_flags &= ~static_cast<uint64_t>(0x2);
  const int conformed = kel433(ctx);
  for (const auto &cond : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(cond);
  ASSERT_EQ(conformed, 0);
  ctx->model_flags = (ctx->model_flags & ~kinds) | prepared;
  // The nodes' decisions, as a grown model has them.
  ASSERT_EQ(kel_min_v2_fix(ctx), 0);
  for (const auto &cond : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(cond);
  vekhost::clear_conditions();
  whole_round_trip(ctx, c.data, [&](KelContext *fresh) {
    EXPECT_EQ(fresh->tgen->model_kind, KEL_KIND_BOOST);
    EXPECT_EQ(fresh->tgen->plant_count, plants);
    // The iteration quantities, which the save does not carry, come back from the statistics it
    // does: the cumulative leaves and the errors that the two passes of the iteration sequence
    // left in the trained model's store.
    expect_same_iteration_store(ctx, fresh, c.data);
  });
}

#include "kel/rules/kelcv_testutil.h"
#include "kel/grow/kelclan.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"

namespace {

// Conforms a hand-made model of a class target T (levels A, B) with the input X as a grown run has
// it before its save: the settings a run gives, the variables' roles and levels, the parameters
// conformed, every node's training count (`count`) split 60:40 between the levels, and the nodes'
// decisions.
void conform_class_run(KelContext *ctx, const std::function<double(int32_t plant, const KelNgen *)> &count) {
  KelTgen *g = ctx->tgen;
  g->rule_count_less_one = 0;
  g->surrogate_count = 0;
  g->step_method = 2;
  g->worth = 0;
  g->missing_policy = 2;
  ASSERT_EQ(kel716(ctx, 19, 30), 0);
  ctx->model_flags |= 0x2;
  KelVariableSet *set = ctx->variable_set;
  int32_t target = -1, x = -1;
  ASSERT_GE(KelVsetGetIdOrRegister(ctx, 1, "T", 0, &target), 0);
  ASSERT_EQ(kel651(set, 1, "X", &x), 0);
  ASSERT_GE(kel687(set, target, 2), 0);
  ASSERT_GE(kel688(set, target, 0), 0);
  ASSERT_GE(kel687(set, x, 16), 0);
  int64_t bytes = 0;
  kel600(2, KEL_VCHR_COUNTS, 8, &bytes);
  auto *levels = static_cast<KelLevelTable *>(dsup_alloc(bytes));
  ASSERT_EQ(kel621(levels, bytes, KEL_VCHR_COUNTS, 8), 0);
  double code = 0;
  ASSERT_EQ(kel601(levels, "A", 1, &code), 0);
  ASSERT_EQ(kel601(levels, "B", 1, &code), 0);
  ASSERT_EQ(kel675(set, target, levels), 0);
  for (int32_t v : {target, x}) {
    ASSERT_GE(kel689(set, v, 0, v), 0);
    ASSERT_GE(kel681(set, v, 0, v == target ? 1 : 8), 0);
  }
  ctx->model_flags |= 0x2000 | 0x8000;
  // Conformed as a run's parameters are before a save.
  ctx->model_flags &= ~static_cast<uint64_t>(0x2);
  ctx->run_flags |= KEL_RUN_BATCH;
  ASSERT_EQ(kel433(ctx), 0);
  for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
  for_each_node(ctx, [&](int32_t p, KelNode *cap, KelNgen *node) {
    const double n = count(p, node);
    node->train_count = n;
    node->node_share = 1;
    node->train_weight = n;
    void *stats = nullptr;
    ASSERT_EQ(kel155(cap, KEL_SUB_TARGET_STATS, 0, &stats), 0);
    double *weights = nullptr, *counts = nullptr;
    ASSERT_GE(kel493(static_cast<KelClassNodeStats *>(stats), &weights, &counts, nullptr), 0);
    weights[0] = counts[0] = 0.6 * n;
    weights[1] = counts[1] = 0.4 * n;
    ASSERT_EQ(kel486(static_cast<KelClassNodeStats *>(stats), n, n, n), 0);
  });
  // The nodes' decisions, as a grown tree has them.
  ASSERT_EQ(kel_min_v2_fix(ctx), 0);
}

}  // namespace

// A single tree cross-validated in 5 folds twice, its fold trees stored as plants: read as 11
// plants, and saved again to the same rows, at versions 9 and 10, from memory and from a table.
TEST(KelMinCrossValidation, FoldTreesWrittenReadAndWrittenAgain) {
  cvtest::Plants t(5, 2, true);
  ASSERT_EQ(t.g->plant_count, 11);
  t.g->cv_seed = 12345;
  // Every root with the training count of its plant.
  conform_class_run(t.ctx, [&](int32_t, const KelNgen *) { return t.overview()->train_count; });
  if (HasFatalFailure()) return;
  whole_round_trip(t.ctx, "cross-validation", [](KelContext *fresh) {
    EXPECT_EQ(fresh->tgen->plant_count, 11);
    EXPECT_EQ(fresh->tgen->cv_folds, 5);
    EXPECT_EQ(fresh->tgen->cv_repetitions, 2);
  });
  vekhost::clear_conditions();
}

namespace {

// Splits node `id` of the current plant `plant` in two on `input` at `cut`, missing values
// distributed.
void split(KelContext *ctx, int32_t id, int32_t plant, int32_t input, double cut) {
  int64_t bytes = 0;
  ASSERT_EQ(kel097(8, KEL_RULE_INTERVAL, 1, 0, 0, &bytes), 0);
  void *b = dsup_alloc(bytes);
  ASSERT_EQ(kel107(b, bytes, KEL_RULE_INTERVAL, 1, 8, 0), 0);
  auto *r = static_cast<KelRule *>(b);
  ASSERT_EQ(kel120(r, input, "<"), 0);
  ASSERT_EQ(kel121(r, cut, -1), 0);
  ASSERT_EQ(kel122(r, -1), 0);
  // As a grown split has them: the branches' shares of the training rows (60:40, as the counts
  // the tests give), the largest branch among them.
  ASSERT_EQ(kel124(r, 1, 0.6), 0);
  ASSERT_EQ(kel124(r, 2, 0.4), 0);
  ASSERT_EQ(kel126(r, 1, 0.6), 0);
  void *cap = nullptr;
  ASSERT_EQ(kel183(ctx->tree, id, &cap), 0);
  ASSERT_EQ(kel171(static_cast<KelNode *>(cap), KEL_SUB_RULES, r, nullptr), 0);
  dsup_free(b);
  ASSERT_EQ(kel529(ctx, id, plant), 0);
}

// 100 training rows at a root, 60 in its first child and 40 in its second.
double forest_count(int32_t, const KelNgen *n) {
  return n->parent_id < 1 ? 100.0 : n->node_id == n->parent_id + 1 ? 60.0 : 40.0;
}

}  // namespace

// A forest of three plants, each root split in two on X at a cut of its own: read as a forest of
// the same three plants, and saved again to the same rows.
TEST(KelMinForest, PlantsWrittenReadAndWrittenAgain) {
  vekhost::clear_conditions();
  KelContext *ctx = nullptr;
  ASSERT_EQ(kel740(&ctx), 0);
  KelTgen *g = ctx->tgen;
  g->model_kind = KEL_KIND_FOREST;
  g->criterion = 4;  // Gini
  ctx->observation_count = 100;
  ASSERT_EQ(KelTreeAllocPlants(ctx, 3, KEL_KIND_FOREST), 0);
  const int32_t x = nlibtest::root_with_input_x(ctx);
  std::vector<int32_t> roots = {1};
  for (int32_t p = 0; p < 3; ++p) {
    if (p > 0) {
      int32_t planted = -1;
      ASSERT_EQ(kel55a(ctx, &planted), 0);
      ASSERT_EQ(planted, p);
    }
    KelTrov *v = nullptr;
    ASSERT_EQ(kel198(ctx->tree, &v), 0);
    v->train_count = v->train_weight = 100;
    if (p > 0) roots.push_back(v->root_id);
    split(ctx, v->root_id, p, x, 4.5 + p);
    if (HasFatalFailure()) break;
  }
  if (!HasFatalFailure()) {
    EXPECT_EQ(roots, (std::vector<int32_t>{1, 4, 7}));
    ASSERT_EQ(kel559(ctx, 0), 0);
    conform_class_run(ctx, forest_count);
  }
  if (!HasFatalFailure())
    whole_round_trip(ctx, "forest", [](KelContext *fresh) {
      EXPECT_EQ(fresh->tgen->model_kind, KEL_KIND_FOREST);
      EXPECT_EQ(fresh->tgen->plant_count, 3);
    });
  vekhost::clear_conditions();
  EXPECT_EQ(kel741(ctx), 0);
}

#include "kel/grow/kelplr.h"
#include "kel/rules/kelnlib_testutil.h"

// A leaf-model store of two fitted models (one under the key X, one without a key), written, read
// back into the tree (the read replaces the store) and written again, gives the same rows, at
// versions 9 and 10, through memory and through a table; its rows with a wrong beta count or key
// count are refused.
TEST(KelMinLeafModels, StoreWrittenReadAndWrittenAgain) {
  nlibtest::Grown t;
  const int32_t target = t.variable("Y", 0, 0);
  ASSERT_GE(kel687(t.ctx->variable_set, target, 2), 0);
  KelPlrStore *store = nullptr;
  ASSERT_EQ(KelPlrStoreAlloc(t.ctx, 2, &store), 0);
  const int32_t key[1] = {t.X};
  for (int32_t m = 0; m < 2; ++m) {
    const int32_t mains[1] = {t.X};
    KelPlrCapsule *cap = nullptr;
    ASSERT_EQ(KelPlrAlloc(t.ctx, 1, mains, 0, nullptr, 0, nullptr, 10, nullptr, &cap), 0);
    int32_t count = 0;
    double *beta = nullptr;
    ASSERT_GE(KelPlrCapGetPtrBeta(cap, &count, &beta), 0);
    ASSERT_GT(count, 0);
    for (int32_t k = 0; k < count; ++k) beta[k] = 0.25 * (k + 1) - m;
    ASSERT_EQ(KelPlrCapSetFitN(cap, 100 + m), 0);
    ASSERT_EQ(KelPlrCapSetFitDeviance(cap, 12.5 + m), 0);
    ASSERT_EQ(KelPlrCapSetFitDF(cap, 2), 0);
    ASSERT_EQ(KelPlrCapSetFitFlag(cap), 0);
    ASSERT_EQ(KelPlrStoreRegister(store, m == 0 ? 1 : 0, m == 0 ? key : nullptr, cap), 0);
  }
  // The store read takes the place of the one written (which the read releases, so its address
  // may well be reused): what it holds is checked by writing it again.
  groups_round_trip(
      t.ctx, "leaf models", [&](KelModelWriter *w) { return kel_save_plr_store(t.ctx, w); },
      [] {});
  void *held = nullptr;
  ASSERT_EQ(kel183(t.ctx->tree, -18, &held), 0);
  ASSERT_NE(held, nullptr);
  vekhost::clear_conditions();

  // The same rows altered: a beta count that is not the model's, and key counts past the key
  // list's 12 variables or missing, are refused.
  t.ctx->model_version = 10;
  Sink saved;
  ASSERT_EQ(kel_save_plr_store(t.ctx, saved.w), 0);
  const std::vector<kelmintest::Row> rows = saved.rows();
  struct Alter {
    const char *what, *label;
    double x;
    bool added;  // x is added to the saved X, or replaces it
  } alters[] = {{"one beta more", "PLR BETAS", 1, true},
                {"one beta fewer", "PLR BETAS", -1, true},
                {"13 key variables", "PLR X", 13, false},
                {"a missing key count", "PLR X", kelmintest::M, false}};
  for (const Alter &a : alters) {
    std::vector<kelmintest::Row> v = rows;
    bool altered = false;
    for (auto &r : v)
      if (r.label == a.label && !altered) {
        r.x = a.added ? r.x + a.x : a.x;
        altered = true;
      }
    ASSERT_TRUE(altered) << a.what;
    kelmintest::Source src(v);
    src.s->setup_pending = 0;
    EXPECT_EQ(kel298(t.ctx, src.s, src.reader), -302) << a.what;
    vekhost::clear_conditions();
  }
  // Unaltered, the rows read.
  kelmintest::Source src(rows);
  src.s->setup_pending = 0;
  EXPECT_EQ(kel298(t.ctx, src.s, src.reader), 0);
  vekhost::clear_conditions();
}

#include "kel/tree/keltret.h"

// The treatment levels and the treatment profit matrix (2 treatments, 3 decisions, 2 target
// levels: 12 values) written, read back (the matrix the read makes takes the place of the one
// written) and written again give the same rows, at versions 9 and 10, through memory and
// through a table.
TEST(KelMinTreatment, LevelsAndMatrixWrittenReadAndWrittenAgain) {
  nlibtest::Grown t;
  KelVariableSet *set = t.ctx->variable_set;
  // The treatment variable: levels "Old" and "New" as a run's level count gives them.
  const int32_t treatment = t.variable("TRT", 0, 0);
  ASSERT_GE(kel687(set, treatment, 9), 0);
  int64_t bytes = 0;
  kel600(4, KEL_VCHR_COUNTS, 8, &bytes);
  auto *levels = static_cast<KelLevelTable *>(dsup_alloc(bytes));
  ASSERT_EQ(kel621(levels, bytes, KEL_VCHR_COUNTS, 8), 0);
  double code = 0;
  ASSERT_EQ(kel601(levels, "Old", 3, &code), 0);
  ASSERT_EQ(kel601(levels, "New", 3, &code), 0);
  ASSERT_EQ(kel675(set, treatment, levels), 0);
  // Three decisions of the decision variable.
  int32_t decisions = -1;
  ASSERT_EQ(kel761(t.ctx, &decisions), 0);
  const int made = kel756(t.ctx, 1, -1, 0, 3, 8, &decisions);
  ASSERT_TRUE(made == 0 || made == 1);
  void *block = nullptr;
  ASSERT_EQ(kel647(set, decisions, &block), 0);
  for (const char *d : {"Treat", "Wait", "Refer"})
    ASSERT_EQ(kel601(static_cast<KelLevelTable *>(block), d, static_cast<int32_t>(std::strlen(d)), &code), 0);
  KelTret *matrix = nullptr;
  ASSERT_EQ(kel751(t.ctx, 2, 3, 2, &matrix), 0);
  int64_t cells = 0;
  double *values = nullptr;
  ASSERT_EQ(kel572(matrix, &cells, &values), 0);
  ASSERT_EQ(cells, 12);
  for (int64_t j = 0; j < cells; ++j) values[j] = 1.5 * static_cast<double>(j) - 4;

  Sink first;
  ASSERT_EQ(kel955(first.w, set), 0);
  ASSERT_EQ(kel956(first.w, t.ctx->tree), 0);
  ASSERT_EQ(first.count(), 1 + 2 + 1 + 1 + 6 + 1);
  // The matrix each read builds replaces the one written.
  groups_round_trip(
      t.ctx, "treatment",
      [&](KelModelWriter *w) {
        const int rc = kel955(w, set);
        return rc != 0 ? rc : kel956(w, t.ctx->tree);
      },
      [&] { ASSERT_EQ(kel190(t.ctx->tree, -7, nullptr), 0); });
  vekhost::clear_conditions();
}

#include "kel/store/kelmin_fuzz.h"

// An option tree as the multi-pass procedure saves it (iris, PROC=OPTION MAXDEPTH=1: the root's four
// options, each with its own run of branches, lead to its children).  Saved whole, read into a fresh
// run and saved again, it gives the same rows; a root whose OPTION RULES row names more options than
// lead to its children is refused.
TEST(KelMinOptionTree, WholeModelWrittenReadAndWrittenAgain) {
  std::ifstream in("kel/store/testdata/option_iris.csv");
  std::stringstream text;
  text << in.rdbuf();
  const std::string csv = text.str();
  std::vector<kelmintest::Row> rows;
  for (const kelminfuzz::Row &r : kelminfuzz::parse(csv.data(), csv.size()))
    rows.push_back({static_cast<int32_t>(r.id), wzmis(r.x) ? kelmintest::M : r.x, wzmis(r.y) ? kelmintest::M : r.y,
                    r.label});
  ASSERT_GT(rows.size(), 100u);
  auto read = [](const std::vector<kelmintest::Row> &model, KelContext **out) {
    KelContext *ctx = fresh_context();
    kelmintest::Source src(model);
    int rc = kel298(ctx, src.s, src.reader);
    if (rc == 0) rc = kel_min_whole(ctx, src.s);
    if (rc == 0) rc = kel303(ctx, src.s);
    *out = ctx;
    return rc;
  };
  KelContext *ctx = nullptr;
  ASSERT_EQ(read(rows, &ctx), 0);
  for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
  vekhost::clear_conditions();
  auto root_options = [](KelContext *c) {
    void *cap = nullptr;
    EXPECT_EQ(kel183(c->tree, 1, &cap), 0);
    auto *node = static_cast<KelNode *>(cap);
    int32_t options = 0, branches = 0;
    EXPECT_EQ(kel159(node, &options, nullptr), 0);
    EXPECT_EQ(kel161(node, &branches, nullptr), 0);
    KelNgen *x = nullptr;
    EXPECT_EQ(kel160(node, &x), 0);
    EXPECT_EQ(branches, x->child_count);
    return options;
  };
  EXPECT_EQ(ctx->tgen->model_kind, KEL_KIND_OPTION_TREE);
  EXPECT_EQ(root_options(ctx), 4);
  whole_round_trip(ctx, "option tree", [&](KelContext *fresh) {
    EXPECT_EQ(fresh->tgen->model_kind, KEL_KIND_OPTION_TREE);
    EXPECT_EQ(root_options(fresh), 4);
  });
  EXPECT_EQ(kel741(ctx), 0);
  vekhost::clear_conditions();
  // Five options at the root: their runs would lead past its children.
  int changed = 0;
  for (kelmintest::Row &r : rows)
    if (r.id == 1 && r.label.rfind("OPTION RULES", 0) == 0) r.x = 5, ++changed;
  ASSERT_EQ(changed, 1);
  KelContext *bad = nullptr;
  EXPECT_EQ(read(rows, &bad), -302);
  vekhost::clear_conditions();
  EXPECT_EQ(kel741(bad), 0);
  vekhost::clear_conditions();
}
