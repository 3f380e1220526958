// Write, read, write in the library: groups of models the batch procedure cannot grow, saved
// through a memory writer, read back and saved again, give the same rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kel/boost/kelgbm_drive_testutil.h"
#include "kel/store/kelmin.h"
#include "kel/store/kelmin_testutil.h"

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
    const auto ra = a.rows(), rb = b.rows();
    for (size_t i = 0; i < ra.size() || i < rb.size(); ++i) {
      std::string la = i < ra.size() ? std::to_string(ra[i].id) + "," + std::to_string(ra[i].x) + "," + ra[i].label : "";
      std::string lb = i < rb.size() ? std::to_string(rb[i].id) + "," + std::to_string(rb[i].x) + "," + rb[i].label : "";
      ADD_FAILURE() << i << ": " << la << " | " << lb;
      if (la != lb) break;
    }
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

}  // namespace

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

#include "kel/rules/kelcv_testutil.h"
#include "kel/grow/kelclan.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"

// A single tree cross-validated in 5 folds twice, its fold trees stored as plants: read as 11
// plants, and saved again to the same rows.
TEST(KelMinCrossValidation, FoldTreesWrittenReadAndWrittenAgain) {
  cvtest::Plants t(5, 2, true);
  ASSERT_EQ(t.g->plant_count, 11);
  t.g->cv_seed = 12345;
  t.g->rule_count_less_one = 0;
  t.g->surrogate_count = 0;
  t.g->step_method = 2;
  t.g->worth = 0;
  t.g->missing_policy = 2;
  ASSERT_EQ(kel716(t.ctx, 19, 30), 0);
  t.ctx->model_flags |= 0x2;
  // The variables a grown run has: the class target T (levels A, B) and the input X.
  KelVariableSet *set = t.ctx->variable_set;
  int32_t target = -1, x = -1;
  ASSERT_GE(KelVsetGetIdOrRegister(t.ctx, 1, "T", 0, &target), 0);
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
  t.ctx->model_flags |= 0x2000 | 0x8000;
  // Conformed as a run's parameters are before a save.
  t.ctx->model_flags &= ~static_cast<uint64_t>(0x2);
  t.ctx->run_flags |= KEL_RUN_BATCH;
  ASSERT_EQ(kel433(t.ctx), 0);
  for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
  // Every root with the training count of its plant.
  for (int32_t p = 0; p < t.g->plant_count; ++p) {
    ASSERT_EQ(kel179(t.ctx->tree, p), 0);
    for (int32_t after = 0;;) {
      void *cap = nullptr;
      if (kel188(t.ctx->tree, after, &after, &cap) != 0) break;
      KelNgen *node = nullptr;
      if (cap == nullptr || kel160(static_cast<KelNode *>(cap), &node) != 0) continue;
      const double n = t.overview()->train_count;
      node->train_count = n;
      node->node_share = 1;
      node->train_weight = n;
      void *stats = nullptr;
      ASSERT_EQ(kel155(static_cast<KelNode *>(cap), KEL_SUB_TARGET_STATS, 0, &stats), 0);
      double *weights = nullptr, *counts = nullptr;
      ASSERT_GE(kel493(static_cast<KelClassNodeStats *>(stats), &weights, &counts, nullptr), 0);
      weights[0] = counts[0] = 0.6 * n;
      weights[1] = counts[1] = 0.4 * n;
      ASSERT_EQ(kel486(static_cast<KelClassNodeStats *>(stats), n, n, n), 0);
    }
  }
  ASSERT_EQ(kel179(t.ctx->tree, 0), 0);
  // The nodes' decisions, as a grown tree has them.
  ASSERT_EQ(kel_min_v2_fix(t.ctx), 0);
  Sink first(2000);
  ASSERT_EQ(kel954(t.ctx, first.w), 0);
  vekhost::clear_conditions();
  KelContext *fresh = nullptr;
  ASSERT_EQ(kel740(&fresh), 0);
  fresh->run_flags |= KEL_RUN_BATCH;
  const int rc = read_groups(fresh, first, true);
  EXPECT_EQ(rc, 0);
  for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
  if (rc == 0) {
    EXPECT_EQ(fresh->tgen->plant_count, 11);
    EXPECT_EQ(fresh->tgen->cv_folds, 5);
    EXPECT_EQ(fresh->tgen->cv_repetitions, 2);
    Sink second(2000);
    EXPECT_EQ(kel954(fresh, second.w), 0);
    expect_same(first, second, "cross-validation");
  }
  EXPECT_EQ(kel741(fresh), 0);
  vekhost::clear_conditions();
}

#include "kel/grow/kelplr.h"
#include "kel/rules/kelnlib_testutil.h"

// A leaf-model store of two fitted models (one under the key X, one without a key), written, read
// back into the tree (the read replaces the store) and written again, gives the same rows.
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
  Sink first;
  ASSERT_EQ(kel_save_plr_store(t.ctx, first.w), 0);
  ASSERT_GT(first.count(), 10);
  ASSERT_EQ(read_groups(t.ctx, first), 0);
  for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
  void *held = nullptr;
  ASSERT_EQ(kel183(t.ctx->tree, -18, &held), 0);
  // The store read takes the place of the one written (which the read released, so its address
  // may well be reused): what it holds is checked by writing it again.
  ASSERT_NE(held, nullptr);
  Sink second;
  ASSERT_EQ(kel_save_plr_store(t.ctx, second.w), 0);
  expect_same(first, second, "leaf models");
  vekhost::clear_conditions();
}

#include "kel/tree/keltret.h"

// The treatment levels and the treatment profit matrix (2 treatments, 3 decisions, 2 target
// levels: 12 values) written, read back (the matrix the read makes takes the place of the one
// written) and written again give the same rows.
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
  // The matrix the read builds replaces the one written.
  ASSERT_EQ(kel190(t.ctx->tree, -7, nullptr), 0);
  ASSERT_EQ(read_groups(t.ctx, first), 0);
  for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
  Sink second;
  ASSERT_EQ(kel955(second.w, set), 0);
  ASSERT_EQ(kel956(second.w, t.ctx->tree), 0);
  expect_same(first, second, "treatment");
  vekhost::clear_conditions();
}
