// The boosting groups of a whole saved model: a model trained by the test trainer and saved
// through a memory writer has its boosting parameters (-24) after the plants and the fit
// statistics of every iteration (-25) after the last node, row by row, at version 10, and
// neither at version 9; its iteration quantities (-11) on request.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kel/boost/kelgbm_drive_testutil.h"
#include "kel/store/kelmin_testutil.h"

namespace {

struct Row {
  int32_t id;
  double x, y;
  std::string label;
};

constexpr double M = KEL_ARRAY_MISSING;

// A memory writer with room for a whole model; labels without trailing blanks.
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
  std::vector<Row> rows() const {
    std::vector<Row> out;
    for (int32_t i = 0; i < w->next_index; ++i) {
      std::string l(labels[static_cast<size_t>(i)], 16);
      l.erase(l.find_last_not_of(' ') + 1);
      out.push_back({ids[static_cast<size_t>(i)], xs[static_cast<size_t>(i)], ys[static_cast<size_t>(i)], l});
    }
    return out;
  }
};


// Where a group's rows start and end in the stream; -1 when it has none.
size_t first_of(const std::vector<Row> &rows, int32_t id) {
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].id == id) return i;
  return static_cast<size_t>(-1);
}
size_t last_of(const std::vector<Row> &rows, int32_t id) {
  size_t at = static_cast<size_t>(-1);
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].id == id) at = i;
  return at;
}

const char *name_of(int32_t code) {
  switch (code) {
    case 3: return "ASE";
    case 7: return "DFT";
    case 8: return "DIV";
    case 14: return "MAX";
    case 15: return "MISC";
    case 18: return "NOBS";
    case 19: return "NW";
    case 22: return "RASE";
    case 23: return "SSE";
    case 24: return "SUMW";
    default: return "?";
  }
}

// The rows of one GBM FIT group as the layout gives them: the header, a name row per statistic
// (X missing, Y its length), two cells per row for each iteration (Y missing past the last
// column), END.
std::vector<Row> fit_group(const char *label, int32_t iterations, int32_t n, const int32_t *codes,
                           const double *cells) {
  std::vector<Row> want = {{-25, static_cast<double>(iterations), static_cast<double>(n), label}};
  for (int32_t j = 0; j < n; ++j)
    want.push_back({-25, M, static_cast<double>(std::string(name_of(codes[j])).size()), name_of(codes[j])});
  for (int32_t i = 0; i < iterations; ++i)
    for (int32_t j = 0; j < n; j += 2) {
      const double x = cells[i * n + j], y = j + 1 < n ? cells[i * n + j + 1] : M;
      want.push_back({-25, wzmis(x) ? M : x, wzmis(y) ? M : y, label});
    }
  want.push_back({-25, 0, M, "END"});
  return want;
}

void same(const std::vector<Row> &got, size_t at, const std::vector<Row> &want, const std::string &what) {
  ASSERT_LE(at + want.size(), got.size()) << what;
  for (size_t k = 0; k < want.size(); ++k) {
    const Row &g = got[at + k], &e = want[k];
    EXPECT_EQ(g.id, e.id) << what << " row " << k;
    EXPECT_EQ(g.label, e.label) << what << " row " << k;
    EXPECT_EQ(g.x, e.x) << what << " row " << k << " " << e.label;
    EXPECT_EQ(g.y, e.y) << what << " row " << k << " " << e.label;
  }
}

struct Case {
  const char *data;
  int32_t classes;
};

}  // namespace

class KelSaveBoost : public ::testing::TestWithParam<Case> {};

TEST_P(KelSaveBoost, GroupsOfATrainedModelByVersion) {
  const Case c = GetParam();
  kelmintest::Trained trained(c.data, c.classes);
  gbmdrive::Driver &d = trained.d;
  const gbmdrive::Table &train = trained.train;
  KelContext *ctx = d.run.ctx;
  KelBoostModel *m = d.m;
  ASSERT_EQ(m->iteration_count, 3);
  ctx->model_flags |= 0x2;  // the parameters were conformed
  if (c.classes == 0) ctx->model_flags |= 0x2000000;  // an interval target's analysis group

  ctx->model_version = 10;
  Sink s;
  ASSERT_EQ(kel954(ctx, s.w), 0);
  for (const auto &cond : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(cond);
  const std::vector<Row> rows = s.rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].id, -9);
  EXPECT_EQ(rows[0].x, 10);

  // -24 right after the PLANTS group: F0 (the model has at most two classes and its F0 is set)
  // and the Huber parameter, then END.
  const size_t plants_end = last_of(rows, -10);
  ASSERT_NE(plants_end, static_cast<size_t>(-1));
  ASSERT_EQ(rows[plants_end].label, "END");
  double f0 = 0;
  ASSERT_EQ(KelGbmGetInitialF(m, 0, &f0), 0);
  same(rows, plants_end + 1, {{-24, f0, m->huber_alpha, "PARAM BOOST"}, {-24, 0, M, "END"}}, "PARAM BOOST");
  EXPECT_EQ(first_of(rows, -24), plants_end + 1);
  EXPECT_EQ(last_of(rows, -24), plants_end + 2);
  // F0 of the squared loss is the training mean; of the two-class loss half the log odds of the
  // second level (working target +1) against the first (-1).
  double mean = 0;
  for (double y : train.y) mean += y;
  mean /= static_cast<double>(train.rows);
  if (c.classes == 0) EXPECT_NEAR(f0, mean, 1e-12);
  else EXPECT_NEAR(f0, 0.5 * std::log(mean / (1 - mean)), 1e-12);

  // -25 after the last node row: the training table, then the validation table.
  const std::vector<Row> train_rows =
      fit_group("GBM FIT TRAIN", 3, m->train_count, m->train_codes, m->train_table);
  const std::vector<Row> valid_rows =
      fit_group("GBM FIT VALID", 3, m->valid_count, m->valid_codes, m->valid_table);
  const size_t fit = first_of(rows, -25);
  ASSERT_NE(fit, static_cast<size_t>(-1));
  for (size_t i = fit; i < rows.size(); ++i) ASSERT_EQ(rows[i].id, -25) << "row " << i << " " << rows[i].label;
  ASSERT_EQ(rows.size() - fit, train_rows.size() + valid_rows.size());
  same(rows, fit, train_rows, "GBM FIT TRAIN");
  same(rows, fit + train_rows.size(), valid_rows, "GBM FIT VALID");
  // The rows before -25 are the nodes of every plant: positive ids.
  EXPECT_GT(rows[fit - 1].id, 0);
  // An odd statistic count leaves the last Y of each iteration missing (9 and 7 for an interval
  // target), an even one none.
  EXPECT_EQ(m->train_count, c.classes == 0 ? 9 : 10);
  EXPECT_EQ(m->valid_count, c.classes == 0 ? 7 : 8);
  // No iteration store group (-11) in a whole save.
  EXPECT_EQ(first_of(rows, -11), static_cast<size_t>(-1));

  // The iteration quantities (-11) on request: per iteration the training and the validation
  // error (kind 2: validation errors, no profits without decisions), END; nothing once the
  // context no longer marks an iteration store.
  void *cap = nullptr;
  ASSERT_EQ(kel183(ctx->tree, -5, &cap), 0);
  int32_t n = 0;
  double *train_errors = nullptr, *valid_errors = nullptr;
  ASSERT_EQ(kel383(static_cast<KelBoostIterationStore *>(cap), nullptr, &n, nullptr, &train_errors, nullptr,
                   &valid_errors, nullptr),
            0);
  ASSERT_EQ(n, 3);
  int32_t has_valid = 0, has_profits = -1;
  ASSERT_EQ(KelGbmqGetInfo(static_cast<KelBoostIterationStore *>(cap), nullptr, &has_valid, &has_profits, nullptr), 0);
  EXPECT_EQ(has_valid, 1);
  EXPECT_EQ(has_profits, 0);
  std::vector<Row> sequence = {{-11, 3, 2, "GBM SEQUENCE"}};
  for (int32_t i = 0; i < n; ++i) sequence.push_back({-11, train_errors[i], valid_errors[i], "GBM SCORE"});
  sequence.push_back({-11, 0, M, "END"});
  Sink q;
  ASSERT_EQ(kel936(ctx, q.w), 0);
  EXPECT_EQ(q.rows().size(), sequence.size());
  same(q.rows(), 0, sequence, "GBM SEQUENCE");
  ctx->model_flags &= ~static_cast<uint64_t>(0x20000);
  Sink none;
  ASSERT_EQ(kel936(ctx, none.w), 0);
  EXPECT_TRUE(none.rows().empty());
  ctx->model_flags |= 0x20000;
  EXPECT_EQ(kel936(ctx, nullptr), -323);
  vekhost::clear_conditions();

  // Version 9: the same model without both groups, and otherwise the same group order.
  ctx->model_version = 9;
  Sink s9;
  ASSERT_EQ(kel954(ctx, s9.w), 0);
  const std::vector<Row> rows9 = s9.rows();
  EXPECT_EQ(rows9[0].x, 9);
  EXPECT_EQ(first_of(rows9, -24), static_cast<size_t>(-1));
  EXPECT_EQ(first_of(rows9, -25), static_cast<size_t>(-1));
  EXPECT_GT(rows9.size(), 20u);
  EXPECT_GT(rows9.back().id, 0);  // the last node's rows end the save
  vekhost::clear_conditions();
}

INSTANTIATE_TEST_SUITE_P(Losses, KelSaveBoost, ::testing::Values(Case{"squared", 0}, Case{"binary", 2}),
                         [](const auto &info) { return std::string(info.param.data); });
