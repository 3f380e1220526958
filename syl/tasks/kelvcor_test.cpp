// The similarity of variables on a small tree whose matrix is worked out by hand: the root (weight
// 100) splits on X1 with surrogates X2 0.9, X3 0.85, X4 0.6, X5 0.4; node 2 (weight 50) on X1 with
// X2 0.6.  The lists stop at 0.4; X2 and X3 pair (0.85 >= 0.8), X4 pairs with X1 only:
//   X1-X2 (90 + 30) / 150 = 0.8, X1-X3 0.85, X1-X4 0.6, X2-X3 0.9 x 0.85 = 0.765, all else 0.
// The same matrix with a budget of one block row (one walk per row); dissimilarities; a tree
// without surrogates; a tree without a split; a budget too small.  Then a tree saved by PROC KEL
// with three surrogates per split and brought in by INMODEL=, against the matrix that
// tools/refdata/kelvcor_ref.py computes from the saved rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/hs_data.h"
#include "kel/rules/kelrule.h"
#include "syl/engine/syltree_testutil.h"
#include "syl/front/sylfront_testutil.h"
#include "syl/tasks/kelvcor.h"

namespace {

using syltree::Vars;
using syltree::with_tree;
namespace fs = std::filesystem;

int32_t var(KelContext *ctx, const std::string &name) {
  int32_t v = -1;
  EXPECT_EQ(kel651(ctx->variable_set, static_cast<int32_t>(name.size()), name.c_str(), &v), 0);
  return v;
}

void add_surrogate(KelContext *ctx, int32_t id, int32_t input, double agreement) {
  KelRule *r = syltree::interval_rule(input, 1);
  ASSERT_EQ(kel12a(r), 0);
  ASSERT_EQ(kel125(r, agreement), 0);
  int32_t ordinal = -1;
  ASSERT_EQ(kel170(syltree::node(ctx, id), KEL_SUB_SURROGATES, r, 2, &ordinal), 0);
}

// The fixture's rules; surrogates = false leaves them out.
void build(KelContext *ctx, bool with_surrogates) {
  KelTgen *g = nullptr;
  ASSERT_EQ(kel550(ctx->tgen, &g), 0);
  g->surrogate_count = 5;
  syltree::ngen(ctx, 1)->train_weight = 100;
  syltree::ngen(ctx, 2)->train_weight = 50;
  syltree::store_split(ctx, 1, var(ctx, "X1"), 1);
  syltree::store_split(ctx, 2, var(ctx, "X1"), 1);
  if (!with_surrogates) return;
  const struct { int32_t node; const char *input; double agreement; } kSurrogates[] = {
      {1, "X2", 0.9}, {1, "X3", 0.85}, {1, "X4", 0.6}, {1, "X5", 0.4}, {2, "X2", 0.6}};
  for (const auto &s : kSurrogates) add_surrogate(ctx, s.node, var(ctx, s.input), s.agreement);
}

struct Table {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
  std::string type, label;
};

// Runs KelVcor into a fresh table and reads it back.
int run(KelContext *ctx, int32_t similarity, int64_t budget, Table *t) {
  const fs::path dir = fs::temp_directory_path() / ("kelvcor_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string err;
  EXPECT_TRUE(vekhost::assign_library("KVC", dir.string(), &err)) << err;
  VekDataSet *out = vekhost::open_data_set({"KVC", "SIM"}, true, &err);
  EXPECT_NE(out, nullptr) << err;
  const int rc = KelVcor(ctx, out, 1, similarity, 1, budget, nullptr);
  if (rc == 0) EXPECT_EQ(vekhost::close_data_set(out), 0);
  else vekhost::abandon_data_set(out);
  VekDataSet *in = vekhost::open_data_set({"KVC", "SIM"}, false, &err);
  if (in != nullptr) {
    t->type = vekhost::data_set_type(in);
    t->label = vekhost::data_set_label(in);
    const int columns = vekhost::variable_count(in);
    for (int c = 2; c <= columns; ++c) t->names.push_back(vekhost::variable(in, c)->name);
    size_t longest = 0;
    for (const auto &n : t->names) longest = std::max(longest, n.size());
    for (int64_t r = 0; r < vekhost::row_count(in); ++r) {
      std::vector<double> row;
      std::string padded = t->names[static_cast<size_t>(r)];
      padded.resize(longest, ' ');  // _VAR_ is as long as the longest name
      EXPECT_EQ(vekhost::char_value(in, r, 1), padded);
      for (int c = 2; c <= columns; ++c) row.push_back(vekhost::numeric_value(in, r, c));
      t->rows.push_back(row);
    }
    vekhost::close_data_set(in);
  }
  fs::remove_all(dir);
  return rc;
}

// The hand matrix of the header.
const double kSimilar[5][5] = {{1, 0.8, 0.85, 0.6, 0},
                               {0.8, 1, 0.765, 0, 0},
                               {0.85, 0.765, 1, 0, 0},
                               {0.6, 0, 0, 1, 0},
                               {0, 0, 0, 0, 1}};

// Fixed bytes of the state with 5 rows and a list of 6, plus one block row.
int64_t one_row_budget(KelContext *ctx) {
  int32_t n = 0;
  EXPECT_EQ(kel660(ctx->variable_set, 7, &n), 0);
  auto r8 = [](int64_t x) { return (x + 7) / 8 * 8; };
  return r8(n) + r8(4 * n) + r8(4 * 6) + r8(8 * 6) + r8(4 * 5) + 8 * n;
}

TEST(KelVcor, HandMatrixForAnyBudget) {
  with_tree(Vars{5, {}, false}, 2, [](KelContext *ctx) {
    build(ctx, true);
    const struct { int32_t similarity; int64_t budget; } kCases[] = {
        {1, 1 << 20}, {1, one_row_budget(ctx)}, {0, 1 << 20}, {0, one_row_budget(ctx) + 8}};
    for (const auto &c : kCases) {
      Table t;
      ASSERT_EQ(run(ctx, c.similarity, c.budget, &t), 0) << c.budget;
      EXPECT_EQ(t.type, c.similarity > 0 ? "SIMILAR" : "DISTANCE");
      EXPECT_EQ(t.label, c.similarity > 0 ? "Similarity of Variables" : "Dissimilarity of Variables");
      ASSERT_EQ(t.names, (std::vector<std::string>{"X1", "X2", "X3", "X4", "X5"}));
      ASSERT_EQ(t.rows.size(), 5u);
      for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
          const double want = c.similarity > 0 ? kSimilar[i][j] : 1 - kSimilar[i][j];
          EXPECT_NEAR(t.rows[static_cast<size_t>(i)][static_cast<size_t>(j)], want, 1e-12)
              << i << "," << j << " budget " << c.budget;
        }
    }
  });
}

TEST(KelVcor, WithoutSurrogatesOrSplitsOrBudget) {
  with_tree(Vars{5, {}, false}, 2, [](KelContext *ctx) {
    // No split at all: 1, nothing written.
    Table t;
    EXPECT_EQ(run(ctx, 1, 1 << 20, &t), 1);
    EXPECT_TRUE(t.rows.empty());
    build(ctx, false);
    // Splits without surrogates: the one row variable X1 with itself.
    Table u;
    ASSERT_EQ(run(ctx, 1, 1 << 20, &u), 0);
    ASSERT_EQ(u.names, std::vector<std::string>{"X1"});
    EXPECT_EQ(u.rows, std::vector<std::vector<double>>{{1.0}});
    // A budget below the fixed arrays and one row.
    Table v;
    EXPECT_EQ(run(ctx, 1, 64, &v), -374);
    vekhost::clear_conditions();
  });
}

std::string text_of(const std::string &file) {
  std::ifstream in(std::string(SYL_TASKS_TESTDATA) + "/" + file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(KelVcor, TreeBroughtInByInmodel) {
  syltest::Step s(" inmodel=kit.extra;\n run;\n", "SYLVA", text_of("kelvcor_tree.csv"),
                  text_of("kelvcor_tree.schema"));
  ASSERT_NE(s.ctx(), nullptr) << s.log;
  Table t;
  int rc = -1;
  vekhost::run_in_frame([&] { rc = run(s.ctx(), 1, 1 << 20, &t); });
  ASSERT_EQ(rc, 0) << s.log;
  // From kelvcor_ref.py on the saved rows.
  const std::vector<std::string> kNames = {"sepal_length", "sepal_width", "petal_length", "petal_width"};
  const double kRef[4][4] = {{1.0, 0.7666666666666667, 0.92, 0.844},
                             {0.7666666666666667, 1.0, 0.8333333333333334, 0.768},
                             {0.92, 0.8333333333333334, 1.0, 0.964},
                             {0.844, 0.768, 0.964, 1.0}};
  ASSERT_EQ(t.names, kNames);
  ASSERT_EQ(t.rows.size(), 4u);
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = 0; j < 4; ++j) EXPECT_NEAR(t.rows[i][j], kRef[i][j], 1e-12) << i << "," << j;
}

}  // namespace
