// The model-wide groups of a saved model read back: parameters typed by hand for the version
// rules, and parameters written, read into a fresh run and written again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "kel/rules/kelnlib_testutil.h"
#include "kel/store/kelmin.h"
#include "kel/store/kelmin_testutil.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelvstore.h"
#include "kel/tree/keltgen.h"

namespace {

using kelmintest::M;
using kelmintest::Row;
using kelmintest::Sink;

// Rows read by the reader's loop into a fresh run context.
struct Fresh : kelmintest::Source {
  KelContext *ctx = nullptr;
  explicit Fresh(const std::vector<Row> &rows) : Source(rows) {
    vekhost::clear_conditions();
    EXPECT_EQ(kel740(&ctx), 0);
    ctx->run_flags |= KEL_RUN_BATCH;
  }
  ~Fresh() { EXPECT_EQ(kel741(ctx), 0); }
  int read() { return kel298(ctx, s, reader); }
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
  vekhost::clear_captured();
  Fresh f(parameters(10, {{-5, 2, M, "SEQ GOOD"}, {-5, 0, 0, "SUBTREE"}}));
  ASSERT_EQ(f.read(), 0);
  EXPECT_EQ(f.ctx->tgen->assessment_measure, 10);
  EXPECT_EQ(f.ctx->warning_count, 1);
  // The note (600/150) names the option.
  EXPECT_NE(vekhost::captured_log().find(
                "The PROFIT option asks for a decision measure, but there are no decisions; another measure is used."),
            std::string::npos)
      << vekhost::captured_log();
  vekhost::clear_captured();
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

// The target analysis leaves the parameters to be conformed before the next tree group: a
// DECISION group typed right after it is refused.
TEST(KelMinParameters, DecisionGroupRightAfterTheAnalysis) {
  Fresh f({{-9, 10, M, "VERSION"}, {-1, -1, 0, "GINI"}, {-1, 0, M, "END"}, {-2, 1, 1, "DECISION"}});
  EXPECT_EQ(f.read(), -302);
  // Without the DECISION row the same stream reads.
  Fresh g({{-9, 10, M, "VERSION"}, {-1, -1, 0, "GINI"}, {-1, 0, M, "END"}});
  EXPECT_EQ(g.read(), 0);
  vekhost::clear_conditions();
}

// A level group naming a variable the model does not declare is a broken model (-302), not the
// end of the rows (a fuzzed model found the step failing without a word).
TEST(KelMinParameters, LevelGroupsOfAnUnknownVariable) {
  const std::vector<Row> variables = {
      {-9, 10, M, "VERSION"},      {-8, 2, 4, "VARIABLES"},         {-8, 2, 6, "income"},
      {-8, 0, 0, "INTERVAL"},      {-8, 587, 587, "N NON MISSING"}, {-8, 44831.9, M, "AVERAGE"},
      {-8, M, 0, "DOLLAR12.2"},    {-8, M, 0, ""},                  {-8, 16, 3, "job"},
      {-8, 6, 5, "NOMINAL"},       {-8, 0, 8, "$8."},               {-8, M, 0, ""},
      {-8, 0, M, "END"}};
  for (int32_t code : {-18, -23, -4}) {
    std::vector<Row> rows = variables;
    rows.insert(rows.end(), {{code, 0, 5, "OTHER"}, {code, 1, 4, "N VALUES"}, {code, M, 1, "A"}, {code, 0, M, "END"}});
    Fresh f(rows);
    EXPECT_EQ(f.read(), -302) << code;
    vekhost::clear_conditions();
  }
  // The variables alone read.
  Fresh f(variables);
  EXPECT_EQ(f.read(), 0);
  vekhost::clear_conditions();
}
