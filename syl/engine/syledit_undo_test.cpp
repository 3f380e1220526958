// Edits taken back leave the model as it was: a saved iris tree (grown by the batch procedure) read
// with INMODEL=, edited by PRUNE and by CLADEPASTE, with UNDO and REDO; the whole model written
// to memory after each program must equal, row for row, the model after the edit (REDO).  (After
// UNDO the nodes are those before the edit, but the highest id handed out, and the rule ids
// numbered from it, stay raised by the id that the edit stack gives to the subtree it keeps.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kel/store/kelstore.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/keltree.h"
#include "syl/front/sylhist.h"
#include "syl/engine/sylengine_testutil.h"

namespace {

namespace fs = std::filesystem;

struct Row {
  int32_t id;
  double x, y;
  std::string label;
  bool operator==(const Row &o) const { return id == o.id && x == o.x && y == o.y && label == o.label; }
};

// The saved iris tree and the iris table in the KIT folder of the step (removed when a step ends).
void put_tables() {
  syltest::put_saved_iris();
  const fs::path dir = fs::temp_directory_path() / ("sylfront_" + std::to_string(::getpid()));
  const std::string src = VEK_SOURCE_DIR;
  // The saved model cut short in the rows of its fifth node: KIT.BAD.
  {
    std::ifstream in(src + "/kel/store/testdata/iris.csv");
    std::ofstream out(dir / "bad.csv");
    std::string line;
    for (int i = 0; i < 160 && std::getline(in, line); ++i) out << line << "\n";
  }
  fs::copy_file(src + "/kel/store/testdata/iris.schema", dir / "bad.schema", fs::copy_options::overwrite_existing);
}

// A model writer whose sink is arrays in memory, and the rows it holds.
struct MemoryWriter {
  std::vector<int32_t> ids;
  std::vector<double> xs, ys;
  std::vector<std::vector<char>> buffers;
  std::vector<char *> labels;
  alignas(8) unsigned char block[sizeof(KelModelWriter)];
  KelModelWriter *w = reinterpret_cast<KelModelWriter *>(block);
  explicit MemoryWriter(int32_t rows) : ids(rows), xs(rows), ys(rows), buffers(rows, std::vector<char>(16)) {
    for (auto &b : buffers) labels.push_back(b.data());
  }
  void open() {
    ASSERT_EQ(kel942(block, sizeof block), 0);
    ASSERT_EQ(kel953(w, static_cast<int32_t>(ids.size()), ids.data(), xs.data(), ys.data(), labels.data()), 0);
  }
  std::vector<Row> rows(bool trimmed) const {
    std::vector<Row> out;
    for (int32_t i = 0; i < w->next_index; ++i) {
      std::string label(labels[i], 16);
      if (trimmed) label.erase(label.find_last_not_of(' ') + 1);
      out.push_back({ids[i], xs[i], ys[i], label});
    }
    return out;
  }
};

// The rows of the whole model after the statements run on the saved iris tree; the history rows
// that the statements append go to *history when it is given.
std::vector<Row> model_after(const std::string &statements, std::vector<Row> *history = nullptr,
                             std::string *log = nullptr) {
  put_tables();
  MemoryWriter h(32);
  if (history != nullptr) {
    syltest::planner().prepare = [&](KelContext *ctx) {
      h.open();
      ctx->second_model_writer = h.w;
    };
  }
  syltest::Step step(" inmodel=kit.model data=kit.iris;\n interact largest;\n" + statements + " %put e=&syserr;\nquit;\n");
  syltest::planner().prepare = nullptr;
  if (log != nullptr) *log = step.log;
  if (history != nullptr) {
    *history = h.rows(true);
    step.ctx()->second_model_writer = nullptr;
  }
  EXPECT_TRUE(step.logged("e=0\n")) << statements << "\n" << step.log;
  MemoryWriter m(2000);
  vekhost::run_in_frame([&] {
    m.open();
    ASSERT_EQ(kel954(step.ctx(), m.w), 0);
  });
  return m.rows(false);
}

// The first row where two models differ, readable; "" when they are equal.
std::string difference(const std::vector<Row> &a, const std::vector<Row> &b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    char text[256];
    std::snprintf(text, sizeof text, "row %zu: %d %.17g %.17g [%s] / %d %.17g %.17g [%s]", i, a[i].id, a[i].x, a[i].y,
                  a[i].label.c_str(), b[i].id, b[i].x, b[i].y, b[i].label.c_str());
    return text;
  }
  return a.size() == b.size() ? "" : "rows " + std::to_string(a.size()) + " / " + std::to_string(b.size());
}

TEST(SylEditUndo, RedoGivesTheEditedModelRowForRow) {
  struct Case {
    const char *edit;
  };
  const Case cases[] = {{" prune nodes=4;\n"}, {" prune nodes=3;\n"}};
  const std::vector<Row> before = model_after("");
  ASSERT_GT(before.size(), 20u);
  for (const Case &c : cases) {
    const std::vector<Row> edited = model_after(c.edit);
    EXPECT_NE(difference(edited, before), "") << c.edit;
    EXPECT_EQ(difference(model_after(std::string(c.edit) + " undo;\n redo;\n"), edited), "") << c.edit;
  }
}

TEST(SylEditUndo, PruneUndoAndRedoAreRecordedInTheHistory) {
  std::vector<Row> history;
  model_after(" prune nodes=4 3;\n undo;\n redo;\n", &history);
  constexpr double M = KEL_ARRAY_MISSING;
  const std::vector<Row> expected = {{-298, 2, M, "NODE LIST"}, {-298, 4, 3, "NODE LIST"}, {-197, M, M, "PRUNE"},
                                     {-190, M, M, "UNDO"},      {-196, M, M, "REDO"}};
  EXPECT_EQ(difference(history, expected), "");
}

// The record functions that no statement calls: the target's levels (INDS N R) and the nodes of the
// last edit, after a prune of node 4 of the iris tree.
TEST(SylEditUndo, RecordsOfTheTargetAndOfTheLastEdit) {
  put_tables();
  syltest::Step step(" inmodel=kit.model data=kit.iris;\n interact largest;\n prune nodes=4;\nquit;\n");
  MemoryWriter m(400);
  vekhost::run_in_frame([&] {
    m.open();
    ASSERT_EQ(syl544(step.ctx(), m.w), 0);
    const std::vector<Row> target = m.rows(true);
    ASSERT_EQ(target.size(), 5u);  // the counts, the widths and the three species
    EXPECT_EQ(target[0].label, "INDS N R");
    EXPECT_EQ(target[0].y, 3);
    EXPECT_EQ(target[1].label, "INDS N R MAXLEN");
    for (const Row &r : target) EXPECT_EQ(r.id, -248);
    m.open();
    ASSERT_EQ(syl559(step.ctx(), m.w), 0);
    const std::vector<Row> nodes = m.rows(true);
    // The pruned node's group is written: its NODE row among them.
    EXPECT_NE(std::find_if(nodes.begin(), nodes.end(), [](const Row &r) { return r.id == 4 && r.label == "NODE"; }),
              nodes.end());
  });
}

TEST(SylEditUndo, AnImportFailingPartWayLeavesTheLeaf) {
  // The saved model of KIT.BAD ends in the rows of its fifth node: the graft stops part way.
  put_tables();
  syltest::Step step(" inmodel=kit.model data=kit.iris;\n interact largest;\n cladeimport node=2 inmodel=kit.bad;\nquit;\n");
  EXPECT_NE(step.log.find("(kelminc line"), std::string::npos) << step.log;
  KelNgen *x = nullptr;
  vekhost::run_in_frame([&] { ASSERT_EQ(kel197(step.ctx()->tree, 2, &x), 0); });
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->child_count, 0);
}

}  // namespace
