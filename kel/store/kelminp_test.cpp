// The model-wide groups of a saved model read back: parameters typed by hand for the version
// rules, and parameters written, read into a fresh run and written again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "kel/rules/kelnlib_testutil.h"
#include "kel/store/kelmin.h"
#include "kel/store/kelstore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelvstore.h"
#include "kel/tree/keltgen.h"

namespace {

constexpr double M = KEL_ARRAY_MISSING;

struct Row {
  int32_t id;
  double x, y;
  std::string label;
};

// Rows read by the reader's loop into a fresh run context.
struct Fresh {
  KelContext *ctx = nullptr;
  std::vector<int32_t> ids;
  std::vector<double> xs, ys;
  std::vector<std::string> texts;
  std::vector<const char *> labels;
  std::vector<unsigned char> source_block;
  alignas(8) unsigned char state_block[sizeof(KelModelReadState)];
  KelModelReadState *s = reinterpret_cast<KelModelReadState *>(state_block);
  KelDataSetReader *source = nullptr;
  explicit Fresh(const std::vector<Row> &rows) {
    vekhost::clear_conditions();
    EXPECT_EQ(kel740(&ctx), 0);
    ctx->run_flags |= KEL_RUN_BATCH;
    for (const Row &r : rows) {
      ids.push_back(r.id);
      xs.push_back(r.x);
      ys.push_back(r.y);
      texts.push_back((r.label + std::string(16, ' ')).substr(0, 16));
    }
    for (const std::string &t : texts) labels.push_back(t.data());
    int64_t bytes = 0;
    EXPECT_EQ(kel450(&bytes), 0);
    source_block.resize(static_cast<size_t>(bytes));
    EXPECT_EQ(kel455(source_block.data(), bytes), 0);
    source = reinterpret_cast<KelDataSetReader *>(source_block.data());
    EXPECT_EQ(kel458(source, static_cast<int32_t>(ids.size()), ids.data(), xs.data(), ys.data(), labels.data()), 0);
    EXPECT_EQ(kel307(nullptr, state_block, sizeof state_block), 0);
  }
  ~Fresh() { EXPECT_EQ(kel741(ctx), 0); }
  int read() { return kel298(ctx, s, source); }
};

// The rows a memory writer took.
struct Sink {
  alignas(8) unsigned char block[sizeof(KelModelWriter)];
  KelModelWriter *w = reinterpret_cast<KelModelWriter *>(block);
  std::vector<int32_t> ids = std::vector<int32_t>(200);
  std::vector<double> xs = std::vector<double>(200), ys = std::vector<double>(200);
  std::vector<std::vector<char>> b = std::vector<std::vector<char>>(200, std::vector<char>(16));
  std::vector<char *> labels;
  Sink() {
    EXPECT_EQ(kel942(block, sizeof block), 0);
    for (auto &x : b) labels.push_back(x.data());
    EXPECT_EQ(kel953(w, 200, ids.data(), xs.data(), ys.data(), labels.data()), 0);
  }
  std::vector<Row> rows() const {
    std::vector<Row> out;
    for (int32_t i = 0; i < w->next_index; ++i) out.push_back({ids[i], xs[i], ys[i], std::string(labels[i], 16)});
    return out;
  }
};

std::vector<Row> parameters(double version, std::vector<Row> middle) {
  std::vector<Row> rows = {{-9, version, M, "VERSION"},      {-5, 0, 0, "PARAMETERS"},     {-5, 1, 1, "ROOTID"},
                           {-5, 5, -1, "MINSIZE"},            {-5, 6, 2, "MAXDEPTH"},       {-5, 1, 0, "MAXSPLITS"}};
  rows.insert(rows.end(), middle.begin(), middle.end());
  rows.push_back({-5, 0, M, "END"});
  return rows;
}

TEST(KelMinParameters, TypedStreamsByVersion) {
  struct Case {
    const char *what;
    double version;
    std::vector<Row> middle;
    int rc;
  } cases[] = {
      {"version 5 without TOTALNOBS", 5, {}, -302},
      {"version 5 with the totals", 5, {{-5, 150, M, "TOTALNOBS"}, {-5, 150, M, "TOTALSUMW"}}, 0},
      {"version 7 without TOTALNOBS", 7, {}, 0},
      {"SEQ GOOD 11", 10, {{-5, 11, 0.25, "SEQ GOOD"}}, -302},
      {"policy NO BRANCH", 10, {{-5, M, M, "MISS NO BRANCH"}}, -302},
      {"unknown price label", 10, {{-5, 1, 1, "PRICE DEAR"}}, -302},
      {"group method beyond the codes", 10, {{-5, 1e300, 6, "GROUP METHOD"}}, -302},
      {"out of order", 10, {{-5, 30, 0, "MAXATOMS"}, {-5, 5, 0, "MINCATSIZE"}}, -302},
      {"rows end inside the group", 10, {}, 0},
  };
  for (const Case &c : cases) {
    std::vector<Row> rows = parameters(c.version, c.middle);
    if (std::string(c.what) == "rows end inside the group") rows.pop_back();
    Fresh f(rows);
    const int expected = std::string(c.what) == "rows end inside the group" ? -302 : c.rc;
    EXPECT_EQ(f.read(), expected) << c.what;
  }
}

TEST(KelMinParameters, ProfitMeasureWithoutDecisionsIsNone) {
  Fresh f(parameters(10, {{-5, 2, M, "SEQ GOOD"}, {-5, 0, 0, "SUBTREE"}}));
  ASSERT_EQ(f.read(), 0);
  EXPECT_EQ(f.ctx->tgen->assessment_measure, 10);
  EXPECT_EQ(f.ctx->warning_count, 1);
  EXPECT_EQ(f.s->high_node_id, 1);
  // Measure 0 of older streams reads as 5.
  Fresh g(parameters(10, {{-5, 0, M, "SEQ GOOD"}}));
  ASSERT_EQ(g.read(), 0);
  EXPECT_EQ(g.ctx->tgen->assessment_measure, 5);
}

TEST(KelMinParameters, WrittenReadAndWrittenAgain) {
  nlibtest::Grown t;
  KelTgen *g = t.ctx->tgen;
  g->assessment_measure = 5;
  g->missing_policy = 3;
  // What conformance gives a grown run: one rule per node, a step method.
  g->rule_count_less_one = 0;
  g->step_method = 1;
  ASSERT_EQ(kel716(t.ctx, 19, 30), 0);
  ASSERT_EQ(kel716(t.ctx, 95, 2), 0);
  ASSERT_EQ(kel716(t.ctx, 31, 4), 0);
  for (int32_t version : {9, 10}) {
    t.ctx->model_version = version;
    Sink first;
    ASSERT_EQ(kel947(t.ctx, first.w), 0) << version;
    std::vector<Row> rows = {{-9, static_cast<double>(version), M, "VERSION"}};
    for (const Row &r : first.rows()) rows.push_back(r);
    std::string listing;
    for (const Row &r : rows) listing += r.label + " " + std::to_string(r.x) + " " + std::to_string(r.y) + "\n";
    Fresh f(rows);
    ASSERT_EQ(f.read(), 0) << version << "\n" << listing;
    f.ctx->model_version = version;
    ASSERT_EQ(kel759(f.ctx, 8), 0);  // the writer counts the target's levels in a variable set
    Sink second;
    ASSERT_EQ(kel947(f.ctx, second.w), 0) << version;
    const auto a = first.rows(), b = second.rows();
    ASSERT_EQ(a.size(), b.size()) << version;
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].label, b[i].label) << version << " row " << i;
      EXPECT_EQ(a[i].x, b[i].x) << version << " " << a[i].label;
      EXPECT_EQ(a[i].y, b[i].y) << version << " " << a[i].label;
    }
  }
  vekhost::clear_conditions();
}

}  // namespace
