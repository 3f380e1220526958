// Split and branch texts of the org-chart data set on hand-made splits of the root: interval cuts
// (one, several, with decimals), nominal branches of one and several categories,
// ordinal cuts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "host/hs_data.h"
#include "host/test_util.h"
#include "kel/rules/kelnlib_testutil.h"
#include "kel/score/keluqds.h"

namespace {
using nlibtest::Grown;

using nlibtest::class_target;

// The LABEL of the split row and of each branch row of the root, "|" between them.
std::string root_texts(Grown &g, int *code) {
  TempDir d;
  std::string err;
  EXPECT_TRUE(vekhost::assign_library("OT", d.path.string(), &err)) << err;
  VekDataSet *ds = vekhost::open_data_set({"OT", "C"}, true, &err);
  *code = kel853(g.ctx, ds, 0, 0, nullptr, -1, 0, nullptr, nullptr);
  if (*code != 0) {
    vekhost::abandon_data_set(ds);
    return "";
  }
  EXPECT_EQ(vekhost::close_data_set(ds), 0);
  VekDataSet *in = vekhost::open_data_set({"OT", "C"}, false, &err);
  std::string out;
  const int label = vekhost::find_variable(in, "LABEL"), type = vekhost::find_variable(in, "NODETYPE");
  const int node = vekhost::find_variable(in, "NODEID");
  for (int64_t r = 0; r < vekhost::row_count(in); ++r) {
    if (vekhost::numeric_value(in, r, type) < 6 || vekhost::numeric_value(in, r, node) != 1) continue;
    std::string s = vekhost::char_value(in, r, label);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    out += (out.empty() ? "" : "|") + s;
  }
  vekhost::abandon_data_set(in);
  return out;
}

TEST(OrgChartTexts, SplitAndBranchTexts) {
  struct Case {
    const char *what;
    std::function<void(Grown &)> split;
    const char *texts;
  };
  const std::vector<Case> cases = {
      {"one cut", [](Grown &g) { g.cuts(1, g.X, {5}); }, "X|< 5|>= 5"},
      {"a cut with decimals, no format", [](Grown &g) { g.cuts(1, g.X, {2.45}); }, "X|< 2.45|>= 2.45"},
      {"two cuts", [](Grown &g) { g.cuts(1, g.X, {2, 7}); }, "X|< 2|< 7|>= 7"},
      {"nominal: one and three categories",
       [](Grown &g) { g.lists(1, g.C, 2, {{1, 1}, {2, 2}, {2, 3}, {2, 4}}); }, "C|A|B ..."},
      {"ordinal", [](Grown &g) { g.cuts(1, g.O, {3}); }, "O|... L2|... L5"},
  };
  for (const Case &c : cases) {
    Grown g;
    class_target(g);
    c.split(g);
    ASSERT_EQ(kel529(g.ctx, 1, 0), 0) << c.what;
    int code = 0;
    EXPECT_EQ(root_texts(g, &code), c.texts) << c.what;
    EXPECT_EQ(code, 0) << c.what;
    for (const auto &x : vekhost::pending_conditions()) ADD_FAILURE() << c.what << ": " << vekhost::condition_text(x);
    vekhost::clear_conditions();
  }
}

}  // namespace
