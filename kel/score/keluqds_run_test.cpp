// The node-statistics list and the org-chart data sets on trees grown in-process from the
// statements.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/hs_data.h"
#include "host/test_util.h"
#include "kel/grow/kelgrow_run.h"
#include "kel/score/keluqds.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

// Grows small trees from statement text and checks the node-statistics list and the chart writer,
// path and filter against fixed rows. kel_grow_run hands its callback a KelContext, so the calls
// under test run inside the callback, and their results are kept in variables of the test for
// comparison afterwards. Charts pass through members of the library OC in a temporary directory:
// one helper opens a member for output, the call fills it, and another helper reads the rows back
// as text once the member is closed.
const char *kIris =
    "libname ex 'examples/data';\n"
    "proc kel data=ex.iris;\n"
    "  target species / level=nominal;\n"
    "  input sepal_length sepal_width petal_length petal_width / level=interval;\n"
    "run;\n";

// Asks kel843 for the label alone, with a format width of 0 and null for the other results. The
// text is cut at the returned length, so no terminator is needed; width has to stay within the 64
// characters of the buffer.
std::string item_label(void *list, int32_t item, int32_t width = 40) {
  char label[64];
  int32_t n = 0;
  EXPECT_EQ(kel843(list, item, width, label, &n, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  return std::string(label, static_cast<size_t>(n));
}

// The layout has to be asked for first, since kel844 gives the size of the buffer that kel848
// fills: 4 lines of 21 characters make 84.
std::vector<std::string> box(void *list, KelContext *ctx, int32_t id) {
  int32_t lines = 0, width = 0;
  EXPECT_EQ(kel844(list, &lines, &width), 0);
  // Filled with '#' so that a position kel848 leaves unwritten shows up in the compared text.
  std::string buffer(static_cast<size_t>(lines * width), '#');
  EXPECT_EQ(kel848(list, ctx->tgen, kel_grow_node(ctx, id), width, lines, buffer.data()), 0);
  std::vector<std::string> out;
  // The lines lie end to end without separators, so line k starts at k * width.
  for (int32_t k = 0; k < lines; ++k) out.push_back(buffer.substr(static_cast<size_t>(k * width), static_cast<size_t>(width)));
  return out;
}

}  // namespace

TEST(NodeStatisticsListRun, IrisItemsLayoutAndRootBox) {
  std::vector<std::string> labels, root, root_valid, changed;
  int32_t items = 0, lines = 0, width = 0, lines2 = 0, width2 = 0, bad_format = 0;
  GrowRun r = kel_grow_run(kIris, [&](KelContext *ctx) {
    // kel730 has to succeed before the list is taken from ctx->node_stat_list.
    ASSERT_EQ(kel730(ctx), 0);
    void *list = ctx->node_stat_list;
    ASSERT_EQ(kel845(list, &items), 0);
    for (int32_t i = 0; i < items; ++i) labels.push_back(item_label(list, i));
    root = box(list, ctx, 1);
    ASSERT_EQ(kel844(list, &lines, &width), 0);
    // Label off: the values only; the layout is made again after the change.
    int32_t label_item = -1;
    // The item is found by its text, which for this tree gives item 15, so the test does not
    // depend on a fixed position.
    for (int32_t i = 0; i < items; ++i)
      if (labels[static_cast<size_t>(i)] == "Label") label_item = i;
    ASSERT_EQ(kel842(list, label_item), 0);
    // The width is fetched again because switching the item off changes it; a buffer sized from
    // the old layout would no longer match.
    ASSERT_EQ(kel844(list, &lines2, &width2), 0);
    changed = box(list, ctx, 1);
    bad_format = kel849(list, 3, 4, "8.2");  // a separator has no format
    vekhost::clear_conditions();
  });
  ASSERT_EQ(r.grown, 1) << r.log;
  // Three classes, no decisions, no validation data, no prior ratios.
  const std::vector<std::string> expect_labels = {
      "species values:", "SETOSA", "VERSICOLOR", "VIRGINICA", " ", "Statistics for each value:",
      "Percent with target=value", "Count per class", " ", "N in node", " ", "Predicted Value", "Percent correct", " ",
      "Node ID", "Label"};
  EXPECT_EQ(labels, expect_labels);
  // Per class the label, the percentage and the count in the second column; then the total.
  EXPECT_EQ(root, (std::vector<std::string>{"SETOSA      33.3%  50", "VERSICOLOR  33.3%  50", "VIRGINICA   33.3%  50",
                                            "Total      100.0% 150"}));
  EXPECT_EQ(lines, 4);
  EXPECT_EQ(width, 21);  // label 10 + 1, percent 8 - 2 and count 3, each + 1
  EXPECT_EQ(lines2, 4);
  // The label column and its gap are gone: 21 - (10 + 1) = 10.
  EXPECT_EQ(width2, 10);
  EXPECT_EQ(changed, (std::vector<std::string>{" 33.3%  50", " 33.3%  50", " 33.3%  50", "100.0% 150"}));
  EXPECT_EQ(bad_format, -316);
}

namespace {

// Each call points OC at the test's directory again, so members written earlier in the same test
// stay reachable. The caller must close or abandon the data set it gets.
VekDataSet *chart_output(const TempDir &d, const char *member) {
  std::string err;
  EXPECT_TRUE(vekhost::assign_library("OC", d.path.string(), &err)) << err;
  VekDataSet *ds = vekhost::open_data_set({"OC", member}, true, &err);
  EXPECT_NE(ds, nullptr) << err;
  return ds;
}

// Rows of a written chart as "ID,P45,P46,P47,P56,P57,NODETYPE,NODEID,NVALUE,DEPTH" ("." missing).
std::vector<std::string> chart_rows(VekDataSet *ds, const char *member) {
  // The writer is closed before the member is opened for reading, so the caller must not use ds
  // after this call.
  EXPECT_EQ(vekhost::close_data_set(ds), 0);
  std::string err;
  VekDataSet *in = vekhost::open_data_set({"OC", member}, false, &err);
  std::vector<std::string> rows;
  if (in == nullptr) return rows;
  for (int64_t r = 0; r < vekhost::row_count(in); ++r) {
    std::string row;
    // Variables are numbered from 1 while rows count from 0.
    for (int v = 1; v <= 10; ++v) {
      const double x = vekhost::numeric_value(in, r, v);
      char b[32];
      // Missing values need their own text because %g would not print them as a plain dot; %g also
      // keeps half depths short, as in 1.5.
      if (wzmis(x)) std::snprintf(b, sizeof b, ".");
      else std::snprintf(b, sizeof b, "%g", x);
      row += (v > 1 ? "," : "") + std::string(b);
    }
    rows.push_back(row);
  }
  vekhost::abandon_data_set(in);
  return rows;
}

// Looks at the seven nodes of the iris tree for a mark left behind by a chart call. The tests
// expect none, after success and after failure alike.
bool any_marked(KelContext *ctx) {
  for (int32_t id = 1; id <= 7; ++id)
    if (kel_grow_ngen(ctx, id)->ngen_flags & KEL_NGEN_MARKED) return true;
  return false;
}

// Put in an engine table in place of the write routine, so that the first row appended fails.
int failing_write(VekReadRequest *) { return VEK_ENGINE_ERROR; }

}  // namespace

// The iris tree: 1 splits into 2 (a leaf) and 3; 3 into 4 and 5 (a leaf); 4 into the leaves 6 and
// 7.  Largest identifier 7, so the identifier bases of a whole chart start at 8.
TEST(OrgChartRun, StartsDepthsListsAndPaths) {
  TempDir d;
  struct Case {
    const char *what;
    int32_t start, depth;
    std::vector<int32_t> list;
    std::vector<std::string> rows;
    int32_t count;
  };
  // In the expected rows, NODETYPE 4 is a node drawn with its split, 5 a leaf or collapsed node, 6
  // a split row and 7 a branch row. With start 3 and node 4 listed, node 3 is followed by split
  // row 8 and branch rows 9 and 10 at depth 1.5; node 4 then appears as type 5, and its children 6
  // and 7 are left out.
  const std::vector<Case> cases = {
      {"depth 0 at an inner start: one collapsed row without parents", 3, 0, {}, {"3,.,.,.,.,.,5,3,3,1"}, 1},
      {"a leaf as start: its row only, depth and list ignored", 6, 5, {4}, {"6,.,.,.,.,.,5,6,6,3"}, 1},
      {"a listed ancestor of the start: no rows, success", 4, -1, {3}, {}, 0},
      {"the start listed: one collapsed row", 3, -1, {3}, {"3,.,.,.,.,.,5,3,3,1"}, 1},
      {"a listed node inside: collapsed, its subtree left out",
       3,
       -1,
       {4},
       {"3,.,.,.,.,.,4,3,3,1", "8,.,3,3,.,.,6,3,3,1.5", "9,.,.,8,.,8,7,3,4,1.5", "10,.,.,8,.,8,7,3,5,1.5",
        "4,3,8,9,8,9,5,4,4,2", "5,3,8,10,8,10,5,5,5,2"},
       3},
      {"a listed node outside the start's subtree: no row", 4, 1, {2},
       {"4,.,.,.,.,.,4,4,4,2", "8,.,4,4,.,.,6,4,4,2.5", "9,.,.,8,.,8,7,4,6,2.5", "10,.,.,8,.,8,7,4,7,2.5",
        "6,4,8,9,8,9,5,6,6,3", "7,4,8,10,8,10,5,7,7,3"},
       3},
  };
  std::vector<std::vector<std::string>> got(cases.size());
  std::vector<int> codes(cases.size()), counts(cases.size()), marked(cases.size());
  std::vector<std::vector<int32_t>> handed(cases.size());
  std::vector<std::string> path;
  std::vector<int32_t> path_nodes(6, 0);
  int small = 0, failed_append = 0, failed_end = 0;
  // Starts as true so that the final check can pass only if the marks were really looked at.
  bool marked_after_failure = true;
  GrowRun r = kel_grow_run(kIris, [&](KelContext *ctx) {
    for (size_t k = 0; k < cases.size(); ++k) {
      VekDataSet *ds = chart_output(d, "C");
      // The array starts as zeros and the count as -1, so entries or a count that kel853 leaves
      // unset are noticed later.
      std::vector<int32_t> nodes(7, 0);
      int32_t n = -1;
      codes[k] = kel853(ctx, ds, cases[k].start, static_cast<int32_t>(cases[k].list.size()), cases[k].list.data(),
                        cases[k].depth, 7, nodes.data(), &n);
      counts[k] = n;
      handed[k] = nodes;
      marked[k] = any_marked(ctx) ? 1 : 0;
      got[k] = chart_rows(ds, "C");
    }
    VekDataSet *ds = chart_output(d, "P");
    int32_t n = 0;
    // Each of the three upper nodes on the path brings its own row, a split row and two branch
    // rows, and the leaf brings one: 3 * 4 + 1 = 13 rows. The row numbers run on from node to
    // node, 8 to 10, then 11 to 13, then 14 to 16.
    EXPECT_EQ(kel852(ctx, ds, 7, 6, path_nodes.data(), &n), 0);
    EXPECT_EQ(n, 4);
    path = chart_rows(ds, "P");
    // A node array too small for the list; a failed append; a failed end of the put list.
    ds = chart_output(d, "S");
    std::vector<int32_t> two(2);
    // The whole tree has seven nodes but the array holds two, so the call must answer -374.
    small = kel853(ctx, ds, 0, 0, nullptr, -1, 2, two.data(), &n);
    vekhost::abandon_data_set(ds);
    ds = chart_output(d, "F");
    VekEngineRoutine *kept = ds->engine;
    // The first entry is copied from the real table and only the second is replaced, so the other
    // engine calls of this data set keep working.
    VekEngineRoutine engine[2] = {kept[0], failing_write};
    ds->engine = engine;
    const int32_t listed[] = {4};
    failed_append = kel853(ctx, ds, 3, 1, listed, 1, 0, nullptr, nullptr);
    // The real table goes back before the data set is abandoned, because the replacement is a
    // local array.
    ds->engine = kept;
    marked_after_failure = any_marked(ctx);
    vekhost::abandon_data_set(ds);
    ds = chart_output(d, "E");
    vekhost::fail_service_call("xvputt", 1);
    failed_end = kel853(ctx, ds, 3, 1, listed, 1, 0, nullptr, nullptr);
    // Joined with the earlier result, so a mark left by either failure is reported.
    marked_after_failure = marked_after_failure || any_marked(ctx);
    vekhost::abandon_data_set(ds);
    vekhost::clear_conditions();
  });
  ASSERT_EQ(r.grown, 1) << r.log;
  for (size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(codes[k], 0) << cases[k].what;
    EXPECT_EQ(got[k], cases[k].rows) << cases[k].what;
    EXPECT_EQ(counts[k], cases[k].count) << cases[k].what;
    EXPECT_EQ(marked[k], 0) << cases[k].what;
    // Entries past the returned count must hold the filler value, so a case with count 1 checks
    // positions 1 to 6 and a case with count 0 checks all seven.
    for (size_t p = static_cast<size_t>(std::max(counts[k], 0)); p < 7; ++p)
      EXPECT_EQ(handed[k][p], static_cast<int32_t>(0x80000001u)) << cases[k].what;
  }
  EXPECT_EQ(handed[4][0], 3);
  EXPECT_EQ(handed[4][1], 4);
  EXPECT_EQ(handed[4][2], 5);
  // An empty chart is a success, so the log line is what tells the user that listed node 3 cut off
  // start node 4.
  EXPECT_NE(r.log.find("The chart from node 4 has no rows: node 3"), std::string::npos) << r.log;
  // The path to the depth-3 leaf 7: node types 4, 4, 4, 5; the split rows and every branch row of
  // the three upper nodes; bases from 8 (the largest identifier on the path + 1).
  EXPECT_EQ(path, (std::vector<std::string>{
                      "1,.,.,.,.,.,4,1,1,0", "8,.,1,1,.,.,6,1,1,0.5", "9,.,.,8,.,8,7,1,2,0.5", "10,.,.,8,.,8,7,1,3,0.5",
                      "3,1,8,10,.,.,4,3,3,1", "11,.,3,3,8,10,6,3,3,1.5", "12,.,.,11,.,11,7,3,4,1.5",
                      "13,.,.,11,.,11,7,3,5,1.5", "4,3,11,12,.,.,4,4,4,2", "14,.,4,4,11,12,6,4,4,2.5",
                      "15,.,.,14,.,14,7,4,6,2.5", "16,.,.,14,.,14,7,4,7,2.5", "7,4,14,16,14,16,5,7,7,3"}));
  // The path has four nodes and the array six places, so the last two hold the filler.
  EXPECT_EQ(path_nodes, (std::vector<int32_t>{1, 3, 4, 7, static_cast<int32_t>(0x80000001u),
                                              static_cast<int32_t>(0x80000001u)}));
  EXPECT_EQ(small, -374);
  EXPECT_EQ(failed_append, -298);
  EXPECT_EQ(failed_end, -298);
  EXPECT_FALSE(marked_after_failure);
}

namespace {

// Rows as "NODETYPE,NODEID,NVALUE,DEPTH" and which parent links are present ("P" or ".").
std::vector<std::string> shape_rows(const TempDir &, const char *member) {
  std::string err;
  VekDataSet *in = vekhost::open_data_set({"OC", member}, false, &err);
  std::vector<std::string> rows;
  if (in == nullptr) return rows;
  for (int64_t r = 0; r < vekhost::row_count(in); ++r) {
    std::string row;
    // Only the presence of the five parent links is compared. A chart started at node 3 numbers
    // its split and branch rows from 8, while filtered rows keep the numbers of the whole chart,
    // so the numbers themselves can differ. The ID in variable 1 is left out for the same reason.
    for (int v = 2; v <= 6; ++v) row += wzmis(vekhost::numeric_value(in, r, v)) ? "." : "P";
    for (int v = 7; v <= 10; ++v) {
      char b[32];
      std::snprintf(b, sizeof b, ",%g", vekhost::numeric_value(in, r, v));
      row += b;
    }
    rows.push_back(row);
  }
  vekhost::abandon_data_set(in);
  return rows;
}

// Runs kel851 from one OC member to another and returns its code; fail_append makes the first
// append fail. OC must already be assigned, which the earlier chart_output call in the test does.
int filter(KelContext *ctx, const char *from, const char *to, int32_t start, std::vector<int32_t> list, int32_t depth,
           bool fail_append = false) {
  std::string err;
  VekDataSet *in = vekhost::open_data_set({"OC", from}, false, &err);
  EXPECT_NE(in, nullptr) << err;
  VekDataSet *out = vekhost::open_data_set({"OC", to}, true, &err);
  VekEngineRoutine *kept = out->engine;
  VekEngineRoutine engine[2] = {kept[0], failing_write};
  if (fail_append) out->engine = engine;
  const int rc = kel851(ctx, in, out, start, static_cast<int32_t>(list.size()), list.data(), depth);
  // Restored on every path, because closing or abandoning the output below must not use the local
  // table.
  out->engine = kept;
  vekhost::abandon_data_set(in);
  // Only a successful output is closed and so can be read back; after a failure it is abandoned.
  if (rc == 0) EXPECT_EQ(vekhost::close_data_set(out), 0);
  else vekhost::abandon_data_set(out);
  return rc;
}

}  // namespace

// The filter keeps what the writer called with the same start, depth and list writes (values from
// the input); the start's row loses its parent links.
TEST(OrgChartRun, FilterKeepsTheChartOfTheWriter) {
  TempDir d;
  // The cases cover the whole tree, a listed node inside the chart, a depth limit, both together,
  // depth 0, and a start below a listed node.
  struct Case {
    int32_t start, depth;
    std::vector<int32_t> list;
  } cases[] = {{0, -1, {}}, {3, -1, {4}}, {3, 1, {}}, {1, 2, {2}}, {4, 0, {}}, {4, -1, {3}}};
  std::vector<std::vector<std::string>> direct, filtered;
  std::vector<int> codes;
  int bad_id = 0, no_parent57 = 0, failed_read = 0, failed_append = 0;
  bool marked = true;
  // The two files lie in the directory that OC points to, so they open as members BADID and NOP57.
  // The first holds a node identifier of 0, the second lacks the PARENT57 column.
  d.write("badid.csv", "ID,PARENT45,PARENT46,PARENT47,PARENT56,PARENT57,NODETYPE,NODEID\n1,,,,,,5,0\n");
  d.write("nop57.csv", "ID,PARENT45,PARENT46,PARENT47,PARENT56,NODETYPE,NODEID\n1,,,,,5,1\n");
  GrowRun r = kel_grow_run(kIris, [&](KelContext *ctx) {
    VekDataSet *ds = chart_output(d, "WHOLE");
    // With capacity 0 and null pointers no node list is handed back, and the call still succeeds;
    // compare the -374 for an array that is too small.
    ASSERT_EQ(kel853(ctx, ds, 0, 0, nullptr, -1, 0, nullptr, nullptr), 0);
    // Closed here because every filter call below reads this member.
    ASSERT_EQ(vekhost::close_data_set(ds), 0);
    for (const Case &c : cases) {
      ds = chart_output(d, "DIRECT");
      EXPECT_EQ(kel853(ctx, ds, c.start, static_cast<int32_t>(c.list.size()), c.list.data(), c.depth, 0, nullptr,
                       nullptr),
                0);
      EXPECT_EQ(vekhost::close_data_set(ds), 0);
      // DIRECT and CUT are written again for each case, so their rows are read out before the next
      // pass.
      direct.push_back(shape_rows(d, "DIRECT"));
      codes.push_back(filter(ctx, "WHOLE", "CUT", c.start, c.list, c.depth));
      filtered.push_back(shape_rows(d, "CUT"));
    }
    bad_id = filter(ctx, "BADID", "X", 0, {}, -1);
    no_parent57 = filter(ctx, "NOP57", "X", 0, {}, -1);
    std::string err;
    VekDataSet *in = vekhost::open_data_set({"OC", "WHOLE"}, false, &err);
    VekDataSet *out = vekhost::open_data_set({"OC", "X"}, true, &err);
    // Makes a read of the input fail while node 4 is listed, so that a failure part way through
    // also shows whether marks are removed.
    vekhost::fail_read_at(in, 3);
    const int32_t listed[] = {4};
    failed_read = kel851(ctx, in, out, 0, 1, listed, -1);
    vekhost::abandon_data_set(in);
    vekhost::abandon_data_set(out);
    failed_append = filter(ctx, "WHOLE", "X", 3, {4}, -1, true);
    // Looked at once after all calls, so a mark left by a successful filter or by either failure
    // would be seen.
    marked = any_marked(ctx);
    vekhost::clear_conditions();
  });
  ASSERT_EQ(r.grown, 1) << r.log;
  for (size_t k = 0; k < direct.size(); ++k) {
    EXPECT_EQ(codes[k], 0) << k;
    EXPECT_EQ(filtered[k], direct[k]) << k;
  }
  EXPECT_EQ(filtered[4], (std::vector<std::string>{".....,5,4,4,2"}));  // depth 0: the start collapsed
  EXPECT_TRUE(filtered[5].empty());                                       // a listed ancestor
  EXPECT_EQ(bad_id, -292);
  EXPECT_EQ(no_parent57, -296);
  EXPECT_EQ(failed_read, -298);
  EXPECT_EQ(failed_append, -298);
  EXPECT_FALSE(marked);
}

// Two classes, no decisions, no validation data, no prior ratios: 15 items.
TEST(NodeStatisticsListRun, TwoClassesWithoutDecisions) {
  std::vector<std::string> labels;
  GrowRun r = kel_grow_run(
      "libname ex 'examples/data';\n"
      "proc kel data=ex.credit;\n  target bad / level=nominal;\n  input age income / level=interval;\nrun;\n",
      [&](KelContext *ctx) {
        ASSERT_EQ(kel730(ctx), 0);
        int32_t items = 0;
        ASSERT_EQ(kel845(ctx->node_stat_list, &items), 0);
        // A width of 12 forces the choice of shorter labels: "Percent with target=value" has 25
        // characters and becomes "Class %", while "Percent correct" has 15 and is cut to its first
        // 12.
        for (int32_t i = 0; i < items; ++i) labels.push_back(item_label(ctx->node_stat_list, i, 12));
      });
  ASSERT_EQ(r.grown, 1) << r.log;
  // Labels fitted to 12 characters: the shorter forms, the shortest cut; the classes in the
  // target's level order (the event first).
  EXPECT_EQ(labels, (std::vector<std::string>{"bad values:", "1", "0", " ", "Stats:", "Class %", "Count", " ", "N in node",
                                              " ", "Predicted", "Percent corr", " ", "Node ID", "Label"}));
}
