// The saved-model forms of the interactive component and of the CODE statement: chunks of memory
// rows, muting and the mirror data set, the single-node groups (node modes, NODE VALID, the end of
// the nodes, candidate and new rules, rule edits, the graft group) with their readers, and the XML
// text.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dsup/vekds.h"
#include "host/host.h"
#include "host/hs_data.h"
#include "host/test_util.h"
#include "kel/rules/kelcv_testutil.h"
#include "kel/rules/kelnlib_testutil.h"
#include "kel/store/kelmin.h"
#include "kel/store/kelmin1n.h"
#include "kel/store/kelstore.h"
#include "subs/zcod.h"

#ifndef KEL_SOURCE_ROOT
#define KEL_SOURCE_ROOT "."
#endif

namespace {

constexpr double M = KEL_ARRAY_MISSING;

std::string L(const std::string &s) { return (s + std::string(16, ' ')).substr(0, 16); }

struct Row {
  int32_t id;
  double x, y;
  std::string label;  // 16 bytes
  bool operator==(const Row &o) const { return id == o.id && x == o.x && y == o.y && label == o.label; }
};
std::ostream &operator<<(std::ostream &os, const Row &r) {
  return os << "{" << r.id << ", " << r.x << ", " << r.y << ", \"" << r.label << "\"}";
}

// An in-memory writer filling chunks of a given number of slots: a full chunk is detached, a new
// one attached and the refused row written again.
struct Chunks {
  alignas(8) unsigned char block[sizeof(KelModelWriter)];
  KelModelWriter *w = reinterpret_cast<KelModelWriter *>(block);
  int32_t capacity;
  std::vector<int32_t> ids;
  std::vector<double> xs, ys;
  std::vector<std::vector<char>> buffers;
  std::vector<char *> labels;
  std::vector<std::vector<Row>> done;  // the detached chunks
  explicit Chunks(int32_t slots = 400)
      : capacity(slots), ids(slots), xs(slots), ys(slots), buffers(slots, std::vector<char>(16)) {
    EXPECT_EQ(kel942(block, sizeof block), 0);
    for (auto &b : buffers) labels.push_back(b.data());
    attach();
  }
  void attach() { EXPECT_EQ(kel953(w, capacity, ids.data(), xs.data(), ys.data(), labels.data()), 0); }
  std::vector<Row> current() const {
    std::vector<Row> out;
    for (int32_t i = 0; i < w->next_index; ++i) out.push_back({ids[i], xs[i], ys[i], std::string(labels[i], 16)});
    return out;
  }
  void detach() {
    std::vector<Row> rows = current();
    int32_t stored = -1;
    EXPECT_EQ(kel957(w, &stored), 0);
    EXPECT_EQ(stored, static_cast<int32_t>(rows.size()));
    done.push_back(rows);
  }
  int emit() {
    int rc = kel950(w);
    if (rc != -387) return rc;
    vekhost::clear_conditions();
    detach();
    attach();
    return kel950(w);
  }
  int32_t count() const {
    int32_t n = -1;
    EXPECT_EQ(kel937(w, &n), 0);
    return n;
  }
  std::vector<Row> all() const {
    std::vector<Row> out;
    for (const auto &c : done) out.insert(out.end(), c.begin(), c.end());
    for (const Row &r : current()) out.push_back(r);
    return out;
  }
};

std::vector<std::string> labels_of(const std::vector<Row> &rows) {
  std::vector<std::string> out;
  for (const Row &r : rows) {
    std::string l = r.label;
    l.erase(l.find_last_not_of(' ') + 1);
    out.push_back(l);
  }
  return out;
}

// A row source over a chunk of rows (as the arrays hold them), with a fresh reader state.
struct Source {
  std::vector<int32_t> ids;
  std::vector<double> xs, ys;
  std::vector<std::string> texts;
  std::vector<const char *> labels;
  std::vector<unsigned char> block;
  alignas(8) unsigned char state_block[sizeof(KelModelReadState)];
  KelModelReadState *s = reinterpret_cast<KelModelReadState *>(state_block);
  KelDataSetReader *source = nullptr;
  double row[3] = {0, 0, 0};
  char label[16] = {};
  explicit Source(const std::vector<Row> &rows, int32_t version = 10) {
    int64_t bytes = 0;
    EXPECT_EQ(kel450(&bytes), 0);
    block.resize(static_cast<size_t>(bytes));
    EXPECT_EQ(kel455(block.data(), bytes), 0);
    source = reinterpret_cast<KelDataSetReader *>(block.data());
    EXPECT_EQ(kel307(nullptr, state_block, sizeof state_block), 0);
    EXPECT_EQ(KelMinSetVersion(s, version), 0);
    feed(rows);
  }
  void feed(const std::vector<Row> &rows) {
    ids.clear();
    xs.clear();
    ys.clear();
    texts.clear();
    labels.clear();
    for (const Row &r : rows) {
      ids.push_back(r.id);
      xs.push_back(r.x);
      ys.push_back(r.y);
      texts.push_back(L(r.label));
    }
    for (const std::string &t : texts) labels.push_back(t.data());
    EXPECT_EQ(kel458(source, static_cast<int32_t>(ids.size()), ids.data(), xs.data(), ys.data(), labels.data()), 0);
  }
  // Reads the group's first row, as the reader's loop hands it over.
  void first() { ASSERT_EQ(kel456(source, row, label), 0); }
};

bool raised(uint32_t code) {
  for (const auto &c : vekhost::pending_conditions())
    if ((c.code & 0x7FF) == code) return true;
  return false;
}

}  // namespace

// ----- chunks, muting, mirror ------------------------------------------------------------------

TEST(KelClientChunks, ChunksOfThreeSlotsHoldTheRowsInOrder) {
  cvtest::Plants t(2, 1, false);
  t.ctx->model_flags |= 0x2;  // conformed
  Chunks whole;
  ASSERT_EQ(kel954(t.ctx, whole.w), 0);
  const std::vector<Row> table = whole.current();
  ASSERT_GT(table.size(), 10u);
  // The same rows through chunks of three slots.
  Chunks chunks(3);
  for (const Row &r : table) {
    chunks.w->id = r.id;
    chunks.w->x = r.x == M ? dsup_missing() : r.x;
    chunks.w->y = r.y == M ? dsup_missing() : r.y;
    std::memcpy(chunks.w->label, r.label.data(), 16);
    ASSERT_EQ(chunks.emit(), 0);
  }
  EXPECT_EQ(chunks.all(), table);
  for (const auto &c : chunks.done) EXPECT_EQ(c.size(), 3u);
  EXPECT_EQ(chunks.done.size(), (table.size() - 1) / 3);
  // The row count ran on over every chunk; the index restarted with each.
  EXPECT_EQ(chunks.count(), static_cast<int32_t>(table.size()));
  EXPECT_EQ(chunks.w->next_index, static_cast<int32_t>(table.size() - 3 * chunks.done.size()));
  vekhost::clear_conditions();
}

TEST(KelClientMirror, MutedRowsReachTheMirrorOnlyBetweenMarkers) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(vekhost::assign_library("VEKUSER", dir.path.string(), &error)) << error;
  Chunks m(8);
  vekhost::clear_conditions();
  ASSERT_EQ(kel934(nullptr, m.w), 0);
  EXPECT_EQ(m.w->sink, KEL_SINK_MEMORY | KEL_SINK_MIRROR);
  ASSERT_EQ(kel934(nullptr, m.w), 0);  // already open: nothing
  const double missing = dsup_missing();
  ASSERT_EQ(kel_save_row(m.w, 5, missing, 2.5, "A"), 0);
  // The arrays take the missing value as -29999; the current row keeps it missing.
  EXPECT_TRUE(wzmis(m.w->x));
  ASSERT_EQ(kel944(m.w), 0);
  ASSERT_EQ(kel_save_row(m.w, 6, 1, missing, "MUTED 1"), 0);
  ASSERT_EQ(kel_save_row(m.w, 7, missing, missing, "MUTED 2"), 0);
  ASSERT_EQ(kel943(m.w), 0);
  ASSERT_EQ(kel_save_row(m.w, 8, 0.1, -3, "D"), 0);
  EXPECT_EQ(m.current(), (std::vector<Row>{{5, M, 2.5, L("A")}, {8, 0.1, -3, L("D")}}));
  EXPECT_EQ(m.count(), 4);  // two rows in the arrays and the two muted ones; no markers
  ASSERT_EQ(kel933(m.w), 0);
  EXPECT_EQ(m.w->sink, KEL_SINK_MEMORY);
  EXPECT_EQ(dir.read("sylvageb.csv"),
            "ID,X,Y,LABEL\n"
            "5,,2.5,A\n"
            "-14,1,1,MUTE ON\n"
            "6,1,,MUTED 1\n"
            "7,,,MUTED 2\n"
            "-14,3,1,MUTE OFF\n"
            "8,0.1,-3,D\n");
  EXPECT_NE(dir.read("sylvageb.schema").find("type \"DSPLITS\""), std::string::npos);

  // Without the mirror muting writes no markers and counts only the muted rows.
  Chunks quiet(8);
  ASSERT_EQ(kel944(quiet.w), 0);
  ASSERT_EQ(kel_save_row(quiet.w, 1, 1, 1, "X"), 0);
  ASSERT_EQ(kel943(quiet.w), 0);
  EXPECT_TRUE(quiet.current().empty());
  EXPECT_EQ(quiet.count(), 1);

  // A writer on a data set gets no mirror.
  VekDataSet *ds = vekhost::open_data_set({"VEKUSER", "TREE"}, true, &error);
  ASSERT_NE(ds, nullptr) << error;
  alignas(8) unsigned char block[sizeof(KelModelWriter)];
  ASSERT_EQ(kel941(block, sizeof block, ds, 0), 0);
  auto *w = reinterpret_cast<KelModelWriter *>(block);
  ASSERT_EQ(kel934(nullptr, w), 0);
  EXPECT_EQ(w->sink, KEL_SINK_CALLER_TABLE);
  ASSERT_EQ(kel933(w), 0);
  ASSERT_EQ(kel95b(w, 10), 0);  // its table is still open
  ASSERT_EQ(kel930(nullptr, w), 0);
  ASSERT_EQ(vekhost::close_data_set(ds), 0);
  EXPECT_EQ(dir.read("tree.csv"), "ID,X,Y,LABEL\n-9,10,,VERSION\n");
  // Bad writers.
  vekhost::clear_conditions();
  EXPECT_EQ(kel934(nullptr, nullptr), -323);
  EXPECT_EQ(kel933(nullptr), -323);
  EXPECT_EQ(kel944(nullptr), -342);
  EXPECT_EQ(kel943(nullptr), -342);
  vekhost::clear_conditions();
}
