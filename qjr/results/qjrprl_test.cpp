// Print-layout tables: columns taken out and put back exactly, and the lines that result.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "qjr/results/qjrprl.h"

namespace {
struct Snapshot {
  std::vector<char> types;
  std::vector<VekPrlColumn> columns;
  std::vector<std::pair<int, int>> groups;
};

Snapshot snapshot(const VekPrlTable *t) {
  Snapshot s;
  for (int k = 0; k < t->columnCount; ++k) {
    s.types.push_back(t->columns[k].type);
    s.columns.push_back(t->columns[k].column);
  }
  for (const VekPrlGroup *g = t->groups; g != nullptr; g = g->next) s.groups.push_back({g->first, g->last});
  return s;
}

bool same(const Snapshot &a, const Snapshot &b) {
  if (a.types != b.types || a.groups != b.groups) return false;
  for (size_t k = 0; k < a.columns.size(); ++k)
    if (std::memcmp(&a.columns[k], &b.columns[k], sizeof(VekPrlColumn)) != 0) return false;
  return true;
}

// Columns taken out (a range inside the group list, its last column, or all) leave blanks and an
// undo record; the same record with first = 0 puts the table back as it was.
TEST(QjrPrintLayout, RemovedColumnsComeBackExactly) {
  struct Case {
    int first, last;
    std::vector<std::pair<int, int>> groupsLeft;
  } cases[] = {
      {7, 7, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}},
      {2, 4, {{1, 1}, {5, 5}, {6, 6}, {7, 7}}},
      {1, 7, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.first);
    vekhost::clear_captured();
    const vekhost::StepResult r = vekhost::run_step([&] {
      double row[6] = {1.5, 0.25, 2.5, 3, 0.00001, 0};
      char name[16] = "x1", label[16] = "a label";
      VekPrlTable *t = zprli(7, 1, 4);
      ASSERT_NE(t, nullptr);
      zprldx(t, "mopw", 675, 91, 'c', name, 8, 0);
      for (int k = 0; k < 5; ++k) zprldx(t, "mopwd", 675, 92 + k, k % 2 == 1 ? 'p' : 'f', &row[k], 10, 4);
      EXPECT_EQ(zprldx(t, "mopw", 675, 86, 'c', label, 10, 0), 7);
      EXPECT_EQ(zprldx(t, "mopw", 675, 86, 'c', label, 10, 0), -1) << "the table is full";
      const Snapshot before = snapshot(t);
      VekPrlUndo *undo = nullptr;
      ASSERT_EQ(zprldel(t, c.first, c.last, &undo), 0);
      ASSERT_NE(undo, nullptr);
      EXPECT_EQ(t->laidOut, nullptr);
      const Snapshot cut = snapshot(t);
      EXPECT_EQ(cut.groups, c.groupsLeft);
      for (int k = c.first; k <= c.last; ++k) EXPECT_EQ(cut.types[static_cast<size_t>(k - 1)], ' ');
      ASSERT_EQ(zprldel(t, 0, 0, &undo), 0);
      EXPECT_EQ(undo, nullptr);
      EXPECT_TRUE(same(before, snapshot(t)));
      zprlt(t);
    });
    EXPECT_EQ(r.status, 0);
  }
}

// A line shows the fields as they are when it is printed: fixed values with their decimals,
// probabilities below 0.0001 as "<.0001", a missing value as "."; a removed column is not shown.
TEST(QjrPrintLayout, LinesShowTheBoundFields) {
  vekhost::clear_captured();
  vekhost::run_step([] {
    double v[2] = {12.34567, 0.00002};
    char name[16] = "bmi";
    VekPrlTable *t = zprli(3, 1, 4);
    zprldx(t, "mopw", 675, 91, 'c', name, 8, 0);
    zprldx(t, "mopwd", 675, 92, 'f', &v[0], 10, 4);
    zprldx(t, "mopw", 675, 93, 'p', &v[1], 10, 0);
    EXPECT_EQ(zprle(t, "w", 0), 1);
    zprlpr(t);
    v[0] = dsup_missing();
    VekPrlUndo *undo = nullptr;
    zprldel(t, 3, 3, &undo);
    zprle(t, "w", 0);
    zprlpr(t);
    zprlt(t);
  });
  const std::string listing = vekhost::captured_listing();
  EXPECT_NE(listing.find("bmi          12.3457      <.0001"), std::string::npos) << listing;
  EXPECT_NE(listing.find("bmi                .\n"), std::string::npos) << listing;
}
}  // namespace
