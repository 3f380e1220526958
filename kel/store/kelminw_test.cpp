// Write, read, write in the library: groups of models the batch procedure cannot grow, saved
// through a memory writer, read back and saved again, give the same rows.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kel/boost/kelgbm_drive_testutil.h"
#include "kel/store/kelmin.h"
#include "kel/store/kelstore.h"

namespace {

struct Row {
  int32_t id;
  double x, y;
  std::string label;
};

struct Sink {
  alignas(8) unsigned char block[sizeof(KelModelWriter)];
  KelModelWriter *w = reinterpret_cast<KelModelWriter *>(block);
  static constexpr int32_t kRoom = 20000;
  std::vector<int32_t> ids = std::vector<int32_t>(kRoom);
  std::vector<double> xs = std::vector<double>(kRoom), ys = std::vector<double>(kRoom);
  std::vector<std::vector<char>> b = std::vector<std::vector<char>>(kRoom, std::vector<char>(16));
  std::vector<char *> labels;
  Sink() {
    EXPECT_EQ(kel942(block, sizeof block), 0);
    for (auto &x : b) labels.push_back(x.data());
    EXPECT_EQ(kel953(w, kRoom, ids.data(), xs.data(), ys.data(), labels.data()), 0);
  }
  int32_t count() const { return w->next_index; }
};

// The rows of a sink read by the reader's loop alone (groups, not a whole model).
int read_groups(KelContext *ctx, const Sink &s) {
  std::vector<const char *> labels(s.labels.begin(), s.labels.end());
  int64_t bytes = 0;
  kel450(&bytes);
  std::vector<unsigned char> block(static_cast<size_t>(bytes));
  alignas(8) unsigned char state[sizeof(KelModelReadState)];
  EXPECT_EQ(kel455(block.data(), bytes), 0);
  EXPECT_EQ(kel307(nullptr, state, sizeof state), 0);
  auto *reader = reinterpret_cast<KelDataSetReader *>(block.data());
  auto *st = reinterpret_cast<KelModelReadState *>(state);
  st->setup_pending = 0;
  int rc = kel458(reader, s.count(), s.ids.data(), s.xs.data(), s.ys.data(), labels.data());
  if (rc == 0) rc = kel298(ctx, st, reader);
  return rc;
}

void expect_same(const Sink &a, const Sink &b, const std::string &what) {
  ASSERT_EQ(a.count(), b.count()) << what;
  for (int32_t i = 0; i < a.count(); ++i) {
    const std::string la(a.labels[static_cast<size_t>(i)], 16), lb(b.labels[static_cast<size_t>(i)], 16);
    EXPECT_EQ(a.ids[static_cast<size_t>(i)], b.ids[static_cast<size_t>(i)]) << what << " row " << i << " " << la;
    EXPECT_EQ(la, lb) << what << " row " << i;
    EXPECT_EQ(a.xs[static_cast<size_t>(i)], b.xs[static_cast<size_t>(i)]) << what << " row " << i << " " << la;
    EXPECT_EQ(a.ys[static_cast<size_t>(i)], b.ys[static_cast<size_t>(i)]) << what << " row " << i << " " << la;
  }
}

gbmdrive::Table table(const std::string &path) {
  gbmdrive::Table t;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<double> r;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) r.push_back(std::stod(cell));
    t.x.insert(t.x.end(), r.begin(), r.end() - 1);
    t.y.push_back(r.back());
    t.inputs = static_cast<int32_t>(r.size()) - 1;
    ++t.rows;
  }
  return t;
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
  const std::string base = std::string("kel/boost/testdata/boost_") + c.data;
  const gbmdrive::Table train = table(base + "_train.csv"), valid = table(base + "_valid.csv");
  gbmdrive::Options o{.classes = c.classes, .iterations = 3, .shrinkage = 0.2, .depth = 2, .leaf = 5, .split = 12};
  gbmdrive::Driver d(train, o);
  ASSERT_EQ(d.fit(), 0);
  ASSERT_EQ(d.validate(valid), 0);
  KelContext *ctx = d.run.ctx;
  ctx->model_version = 10;
  Sink first;
  ASSERT_EQ(KelSaveParamBoost(ctx, first.w), 0);
  ASSERT_EQ(KelSaveGbmFit(ctx, first.w), 0);
  ASSERT_GT(first.count(), 10);
  // The read starts from an untrained model whose tables hold nothing.
  ASSERT_EQ(KelGbmSetSeqFitTrainInit(d.m, 1, 1, nullptr), 0);
  ASSERT_EQ(read_groups(ctx, first), 0);
  for (const auto &cond : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(cond);
  Sink second;
  ASSERT_EQ(KelSaveParamBoost(ctx, second.w), 0);
  ASSERT_EQ(KelSaveGbmFit(ctx, second.w), 0);
  expect_same(first, second, c.data);
  vekhost::clear_conditions();
}

INSTANTIATE_TEST_SUITE_P(Losses, KelMinBoost, ::testing::Values(Case{"squared", 0}, Case{"binary", 2}),
                         [](const auto &info) { return std::string(info.param.data); });
