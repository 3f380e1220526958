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

const char *kIris =
    "libname ex 'examples/data';\n"
    "proc kel data=ex.iris;\n"
    "  target species / level=nominal;\n"
    "  input sepal_length sepal_width petal_length petal_width / level=interval;\n"
    "run;\n";

std::string item_label(void *list, int32_t item, int32_t width = 40) {
  char label[64];
  int32_t n = 0;
  EXPECT_EQ(kel843(list, item, width, label, &n, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  return std::string(label, static_cast<size_t>(n));
}

std::vector<std::string> box(void *list, KelContext *ctx, int32_t id) {
  int32_t lines = 0, width = 0;
  EXPECT_EQ(kel844(list, &lines, &width), 0);
  std::string buffer(static_cast<size_t>(lines * width), '#');
  EXPECT_EQ(kel848(list, ctx->tgen, kel_grow_node(ctx, id), width, lines, buffer.data()), 0);
  std::vector<std::string> out;
  for (int32_t k = 0; k < lines; ++k) out.push_back(buffer.substr(static_cast<size_t>(k * width), static_cast<size_t>(width)));
  return out;
}

}  // namespace

TEST(NodeStatisticsListRun, IrisItemsLayoutAndRootBox) {
  std::vector<std::string> labels, root, root_valid, changed;
  int32_t items = 0, lines = 0, width = 0, lines2 = 0, width2 = 0, bad_format = 0;
  GrowRun r = kel_grow_run(kIris, [&](KelContext *ctx) {
    ASSERT_EQ(kel730(ctx), 0);
    void *list = ctx->node_stat_list;
    ASSERT_EQ(kel845(list, &items), 0);
    for (int32_t i = 0; i < items; ++i) labels.push_back(item_label(list, i));
    root = box(list, ctx, 1);
    ASSERT_EQ(kel844(list, &lines, &width), 0);
    // Label off: the values only; the layout is made again after the change.
    int32_t label_item = -1;
    for (int32_t i = 0; i < items; ++i)
      if (labels[static_cast<size_t>(i)] == "Label") label_item = i;
    ASSERT_EQ(kel842(list, label_item), 0);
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
  EXPECT_EQ(width2, 10);
  EXPECT_EQ(changed, (std::vector<std::string>{" 33.3%  50", " 33.3%  50", " 33.3%  50", "100.0% 150"}));
  EXPECT_EQ(bad_format, -316);
}
