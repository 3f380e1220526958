// The saved-model forms of the interactive component and of the CODE statement: chunks of memory
// rows, muting and the mirror data set, the single-node groups (node modes, NODE VALID, the end of
// the nodes, candidate and new rules, rule edits, the graft group) with their readers, and the XML
// text.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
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
#include "kel/store/kelxml_testutil.h"
#include "subs/zcod.h"

#ifndef KEL_SOURCE_ROOT
#define KEL_SOURCE_ROOT "."
#endif
#ifndef KEL_PYTHON
#define KEL_PYTHON "python3"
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

// ----- single nodes ----------------------------------------------------------------------------

namespace {

bool has(const std::vector<std::string> &labels, const std::string &label) {
  for (const std::string &l : labels)
    if (l == label) return true;
  return false;
}

// The test tree (root 1 split at X 5 into 2 and 3, node 3 three ways on C; missing values to the
// largest branch) with the highest id given.
struct Tree : nlibtest::Grown {
  explicit Tree(int32_t highest) {
    cuts(1, X, {5}, "<", KEL_MV_BIG_BRANCH);
    EXPECT_EQ(kel529(ctx, 1, 0), 0);
    lists(3, C, 3, {{1, 1}, {1, 2}, {2, 3}, {3, 4}, {3, 5}}, KEL_MV_BIG_BRANCH, 1);
    EXPECT_EQ(kel529(ctx, 3, 0), 0);
    ctx->tgen->largest_id = highest;
    overview()->node_count = 6;
    overview()->leaf_count = 4;
  }
  KelRule *rule(int32_t id, int32_t index = 0) {
    void *block = nullptr;
    EXPECT_EQ(kel155(node(id), KEL_SUB_RULES, index, &block), 0);
    return static_cast<KelRule *>(block);
  }
  // A surrogate of the root's split on X.
  void surrogate() {
    int64_t bytes = 0;
    ASSERT_EQ(kel097(2, KEL_RULE_INTERVAL, KEL_MV_BIG_BRANCH, 0, 1, &bytes), 0);
    void *b = dsup_alloc(bytes);
    ASSERT_EQ(kel107(b, bytes, KEL_RULE_INTERVAL, KEL_MV_BIG_BRANCH, 2, 1), 0);
    auto *r = static_cast<KelRule *>(b);
    ASSERT_EQ(kel120(r, X, "<"), 0);
    ASSERT_EQ(kel121(r, 4, 1), 0);
    ASSERT_EQ(kel122(r, 2), 0);
    ASSERT_EQ(kel125(r, 0.9), 0);
    ASSERT_EQ(kel171(node(1), KEL_SUB_SURROGATES, r, nullptr), 0);
    dsup_free(b);
  }
};

}  // namespace

// How a client cuts its chunks at group ends: each group is first written muted, which only counts
// its rows and hands out no ids; when the rows would not fit the chunk's free slots the chunk is
// detached and the next attached; then the group is written.  Every chunk then begins with a
// group's first row, and the chunks hold the rows (ids included) of one plain pass.
TEST(KelClientChunks, GroupsMeasuredMutedFirstStayWhole) {
  Tree t(6);
  const auto groups = [&](KelModelWriter *w, int32_t group) {
    if (group < 6) {
      void *cap = nullptr;
      EXPECT_EQ(kel183(t.ctx->tree, group + 1, &cap), 0);
      return kel945(t.ctx, w, group + 1, cap, 1, nullptr);
    }
    return kel946(t.ctx, w, -1);
  };
  Chunks plain;
  for (int32_t g = 0; g <= 6; ++g) ASSERT_EQ(groups(plain.w, g), 0) << g;
  const std::vector<Row> rows = plain.current();

  Chunks chunks(24);
  std::vector<size_t> starts;  // where each group begins in the whole stream
  size_t written = 0;
  for (int32_t g = 0; g <= 6; ++g) {
    const int32_t before = chunks.count();
    ASSERT_EQ(kel944(chunks.w), 0);
    ASSERT_EQ(groups(chunks.w, g), 0);
    ASSERT_EQ(kel943(chunks.w), 0);
    const int32_t need = chunks.count() - before;
    ASSERT_LE(need, chunks.capacity) << g;
    if (chunks.w->next_index + need > chunks.capacity) {
      chunks.detach();
      chunks.attach();
    }
    starts.push_back(written);
    ASSERT_EQ(groups(chunks.w, g), 0) << g;
    written += static_cast<size_t>(need);
  }
  EXPECT_EQ(chunks.all(), rows);
  EXPECT_GT(chunks.done.size(), 1u);
  size_t at = 0;
  for (const auto &c : chunks.done) {
    EXPECT_NE(std::find(starts.begin(), starts.end(), at), starts.end()) << "a chunk begins inside a group at " << at;
    at += c.size();
  }
  vekhost::clear_conditions();
}

TEST(KelClientNodes, ModesHighNodeIdAndMutedIds) {
  Tree t(6);
  KelNode *root = t.node(1);
  std::vector<Row> first_mode;
  for (int32_t mode : {0, 1, 4}) {
    Chunks m;
    ASSERT_EQ(kel945(t.ctx, m.w, 1, root, mode, nullptr), 0) << mode;
    const std::vector<Row> rows = m.current();
    const auto labels = labels_of(rows);
    ASSERT_GE(labels.size(), 4u) << mode;
    EXPECT_EQ(rows[0], (Row{-17, 6, M, L("HIGH NODE ID")})) << mode;
    EXPECT_EQ(labels[1], mode == 4 ? "REFRESH TRAIN" : "NODE") << mode;
    EXPECT_EQ(has(labels, "RULEID"), mode != 4) << mode;
    // No rule rows and no node model: every row after HIGH NODE ID is one of node 1's, the last
    // its statistics' END.
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].id, 1) << mode << " " << labels[i];
    EXPECT_EQ(labels.back(), "END");
    if (mode == 0) first_mode = rows;
    if (mode == 1) {
      EXPECT_EQ(rows, first_mode);
    }
  }
  // HIGH NODE ID only before the first node of a writer; the ids run on.
  Chunks two;
  ASSERT_EQ(kel945(t.ctx, two.w, 1, root, 1, nullptr), 0);
  ASSERT_EQ(kel945(t.ctx, two.w, 3, t.node(3), 1, nullptr), 0);
  std::vector<Row> ruleids;
  int32_t highs = 0;
  for (const Row &r : two.current()) {
    highs += r.id == -17;
    if (r.label == L("RULEID")) ruleids.push_back(r);
  }
  EXPECT_EQ(highs, 1);
  EXPECT_EQ(ruleids, (std::vector<Row>{{1, 7, 1, L("RULEID")}, {3, 8, 1, L("RULEID")}}));
  // A positive next free id passed in: no HIGH NODE ID, ids from it.
  Chunks given;
  int32_t next = 50;
  ASSERT_EQ(kel945(t.ctx, given.w, 1, root, 1, &next), 0);
  EXPECT_EQ(labels_of(given.current()).front(), "NODE");
  EXPECT_EQ(next, 51);
  // Muted, with the mirror open: the node written twice announces the same ids.
  TempDir dir;
  std::string error;
  ASSERT_TRUE(vekhost::assign_library("VEKUSER", dir.path.string(), &error)) << error;
  Chunks muted;
  ASSERT_EQ(kel934(nullptr, muted.w), 0);
  muted.w->next_id = 20;
  ASSERT_EQ(kel944(muted.w), 0);
  ASSERT_EQ(kel945(t.ctx, muted.w, 1, root, 1, nullptr), 0);
  ASSERT_EQ(kel945(t.ctx, muted.w, 1, root, 1, nullptr), 0);
  ASSERT_EQ(kel943(muted.w), 0);
  EXPECT_EQ(muted.w->next_id, 20);
  ASSERT_EQ(kel930(nullptr, muted.w), 0);
  const std::string mirror = dir.read("sylvageb.csv");
  size_t at = mirror.find("1,20,1,RULEID\n");
  ASSERT_NE(at, std::string::npos) << mirror;
  EXPECT_NE(mirror.find("1,20,1,RULEID\n", at + 1), std::string::npos) << mirror;
  EXPECT_TRUE(muted.current().empty());
  vekhost::clear_conditions();
}

TEST(KelClientNodes, NodeValidOnlyWithValidationData) {
  Tree t(6);
  Chunks none;
  EXPECT_EQ(kel924(t.ctx, none.w, 2), 1);
  EXPECT_TRUE(none.current().empty());
  t.ngen(2)->valid_count = 30;
  Chunks m;
  ASSERT_EQ(kel924(t.ctx, m.w, 2), 0);
  const std::vector<Row> rows = m.current();
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[0], (Row{-22, 2, M, L("NODE VALID")}));
  EXPECT_EQ(rows[1], (Row{2, 30, M, L("N WITHOUT PROF")}));
  EXPECT_EQ(labels_of(rows)[2], "NOBS");
  EXPECT_EQ(labels_of(rows).back(), "END");
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].id, 2);
  vekhost::clear_conditions();
}

TEST(KelClientNodesEnd, WholeTreeAndSplitNodeByVersion) {
  Tree t(6);
  ASSERT_EQ(kel127(t.rule(1), 12.5, KEL_RULE_STAT_WORTH), 0);
  Chunks whole;
  ASSERT_EQ(kel946(t.ctx, whole.w, -1), 0);
  EXPECT_EQ(whole.current(), (std::vector<Row>{{-21, 6, 4, L("N NODES")}, {-21, 1, 6, L("ROOT HIGH")}}));
  const std::vector<Row> v8 = {{-21, 6, 4, L("N NODES")}, {-21, 1, 6, L("NODE HIGH")}, {-21, 2, 2, L("NODE BRANCH")}};
  std::vector<Row> v9 = v8;
  v9.insert(v9.begin() + 2, {-21, 12.5, M, L("SPLIT WORTH")});
  for (int32_t version : {8, 9, 10}) {
    t.ctx->model_version = version;
    Chunks m;
    ASSERT_EQ(kel946(t.ctx, m.w, 1), 0);
    EXPECT_EQ(m.current(), version == 8 ? v8 : v9) << version;
  }
  // A primary rule without a worth: no SPLIT WORTH row.
  ASSERT_EQ(kel127(t.rule(1), dsup_missing(), KEL_RULE_STAT_WORTH), 0);
  Chunks bare;
  ASSERT_EQ(kel946(t.ctx, bare.w, 1), 0);
  EXPECT_EQ(bare.current(), v8);

  // Rows the reader refuses, each before it changes the tree.
  struct Case {
    const char *what;
    std::vector<Row> rows;
  } cases[] = {
      {"a leaf as NODE BRANCH", {v9[0], v9[1], v9[2], {-21, 2, 0, "NODE BRANCH"}}},
      {"no nodes", {{-21, 0, 4, "N NODES"}, v9[1], v9[3]}},
      {"a node count past 32 bits", {{-21, 3e9, 4, "N NODES"}, v9[1], v9[3]}},
      {"a highest id past 32 bits", {v9[0], {-21, 1, 3e9, "ROOT HIGH"}}},
      {"another group after NODE HIGH", {v9[0], v9[1], {-20, 2, 2, "NODE BRANCH"}}},
      {"a wrong second label", {v9[0], {-21, 1, 6, "NODE LOW"}}},
      {"cut after NODE HIGH", {v9[0], v9[1]}},
  };
  for (const Case &c : cases) {
    Source src(c.rows);
    src.first();
    vekhost::clear_conditions();
    EXPECT_EQ(kel_min_nodes_end(t.ctx, src.s, src.source, src.row, src.label), -302) << c.what;
    EXPECT_EQ(t.ngen(1)->child_count, 2) << c.what;
    EXPECT_EQ(t.overview()->node_count, 6) << c.what;
  }
  vekhost::clear_conditions();
}

TEST(KelClientRules, NewRulesAnnounceTheirIdsOnce) {
  Tree t(40);
  t.cuts(1, t.X, {3});
  t.cuts(1, t.X, {7});
  t.surrogate();
  const std::vector<Row> announced = {{-17, 40, M, L("HIGH NODE ID")}, {-15, 1, 0, L("NEW RULES")},
                                      {-15, 41, 3, L("RULEID")},       {-15, 44, 1, L("SURRID")},
                                      {-15, 0, M, L("END")}};
  Chunks m;
  int32_t rules = -1, surrogates = -1;
  ASSERT_EQ(kel927(t.ctx, m.w, 1, 0, 0, nullptr, &rules, &surrogates), 0);
  EXPECT_EQ(m.current(), announced);
  EXPECT_EQ(rules, 3);
  EXPECT_EQ(surrogates, 1);
  EXPECT_EQ(m.w->next_id, 45);
  // Muted, the next free id is as it was (unset, or the id it held).
  Chunks muted;
  ASSERT_EQ(kel944(muted.w), 0);
  ASSERT_EQ(kel927(t.ctx, muted.w, 1, 0, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(muted.w->next_id, INT32_MIN);
  muted.w->next_id = 41;
  int32_t first = 0;
  ASSERT_EQ(kel927(t.ctx, muted.w, 1, 0, 0, &first, nullptr, nullptr), 0);
  EXPECT_EQ(first, 41);
  EXPECT_EQ(muted.w->next_id, 41);
  EXPECT_EQ(muted.count(), 9);
  // A caller's first id replaces HIGH NODE ID.
  Chunks given;
  first = 100;
  ASSERT_EQ(kel927(t.ctx, given.w, 1, 0, 0, &first, nullptr, nullptr), 0);
  EXPECT_EQ(labels_of(given.current()).front(), "NEW RULES");
  EXPECT_EQ(first, 100);
  EXPECT_EQ(given.w->next_id, 104);
  // CANDIDATES of a node without a candidate-rule memory: nothing, result 1, counts 0.
  Chunks candidates;
  rules = surrogates = -1;
  EXPECT_EQ(kel927(t.ctx, candidates.w, 1, 0, 1, nullptr, &rules, &surrogates), 1);
  EXPECT_EQ(rules, 0);
  EXPECT_EQ(surrogates, 0);
  EXPECT_TRUE(candidates.current().empty());
  // At version 9 the plant travels as a missing Y.
  t.ctx->model_version = 9;
  Chunks old;
  ASSERT_EQ(kel927(t.ctx, old.w, 1, 0, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(old.current()[1], (Row{-15, 1, M, L("NEW RULES")}));
  vekhost::clear_conditions();
}

TEST(KelClientRules, ReadingNewRulesChecksTheGroupBeforeItDropsRules) {
  Tree t(40);
  t.cuts(1, t.X, {3});
  const std::vector<Row> group = {{-15, 1, 0, "NEW RULES"}, {-15, 41, 2, "RULEID"}, {-15, 43, 1, "SURRID"},
                                  {-15, 0, M, "END"}};
  struct Case {
    const char *what;
    std::vector<Row> rows;
    int32_t plants;
    int rc;
  } cases[] = {
      {"a second row of the graft group", {group[0], {-16, 41, 2, "RULEID"}, group[3]}, 1, -302},
      {"no RULEID", {group[0], group[3]}, 1, -302},
      {"a count of 0", {group[0], {-15, 41, 0, "RULEID"}, group[3]}, 1, -302},
      {"no END", {group[0], group[1], group[2], {-15, 0, M, "FIN"}}, 1, -302},
      {"cut before END", {group[0], group[1], group[2]}, 1, -302},
      {"another label", {{-15, 1, 0, "OLD RULES"}, group[1], group[3]}, 1, -302},
      {"plant -1 of three plants", {{-15, 1, -1, "NEW RULES"}, group[1], group[3]}, 3, -302},
      {"plant -1 of one plant", {{-15, 1, -1, "NEW RULES"}, group[1], group[2], group[3]}, 1, 0},
  };
  for (const Case &c : cases) {
    t.ctx->tgen->plant_count = static_cast<int16_t>(c.plants);
    Source src(c.rows);
    src.s->current_plant = 5;
    src.first();
    vekhost::clear_conditions();
    EXPECT_EQ(kel_min_candidates(t.ctx, src.source, src.row, src.label, src.s), c.rc) << c.what;
    t.ctx->tgen->plant_count = 1;
    if (c.rc != 0) {
      // A broken group leaves the node its rules and the state as it was.
      EXPECT_EQ(t.node(1)->entry_counts[KEL_SUB_RULES], 2) << c.what;
      EXPECT_EQ(src.s->current_plant, 5) << c.what;
      continue;
    }
    EXPECT_EQ(t.node(1)->entry_counts[KEL_SUB_RULES], 0);
    EXPECT_EQ(src.s->current_node, 1);
    EXPECT_EQ(src.s->current_plant, 0);
    EXPECT_EQ(src.s->rule_context, 0);
    EXPECT_EQ(src.s->primary_first, 41);
    EXPECT_EQ(src.s->primary_count, 2);
    EXPECT_EQ(src.s->surrogate_first, 43);
    EXPECT_EQ(src.s->surrogate_count, 1);
  }
  // CANDIDATES at version 9: the plant stays, rule context 1, no surrogates.
  t.cuts(1, t.X, {3});
  Source old({{-15, 1, M, "CANDIDATES"}, group[1], group[3]}, 9);
  old.s->current_plant = 0;
  old.first();
  ASSERT_EQ(kel_min_candidates(t.ctx, old.source, old.row, old.label, old.s), 0);
  EXPECT_EQ(old.s->rule_context, 1);
  EXPECT_EQ(old.s->surrogate_first, -1);
  EXPECT_EQ(old.s->surrogate_count, -1);
  vekhost::clear_conditions();
}

TEST(KelClientRules, RuleEditsByVersion) {
  Tree t(40);
  for (int32_t version : {9, 10}) {
    t.ctx->model_version = version;
    Chunks m;
    ASSERT_EQ(kel935(t.ctx, m.w, 1, 0), 0) << version;
    std::vector<Row> rows = m.current();
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0], (Row{-17, 40, M, L("HIGH NODE ID")}));
    EXPECT_EQ(rows[1], (Row{-20, 1, 41, L("EDIT RULE")}));
    const size_t rule = version >= 10 ? 3 : 2;
    if (version >= 10) {
      EXPECT_EQ(rows[2], (Row{-20, 0, M, L("EDIT RULE PLANT")}));
    }
    EXPECT_EQ(rows[rule].id, 41);
    EXPECT_EQ(rows[rule].label, L("INTERVAL"));
    EXPECT_EQ(rows.back(), (Row{41, 0, M, L("END")}));
    EXPECT_EQ(m.w->next_id, 42);
    // Read back: the node, the plant (-1 without the PLANT row), a range of the one rule.
    rows.erase(rows.begin());
    Source src(rows, version);
    src.first();
    ASSERT_EQ(kel_min_editrule(t.ctx, src.source, src.row, src.label, src.s), 0) << version;
    EXPECT_EQ(src.s->current_node, 1);
    EXPECT_EQ(src.s->current_plant, version >= 10 ? 0 : -1);
    EXPECT_EQ(src.s->primary_first, 41);
    EXPECT_EQ(src.s->primary_count, 1);
    EXPECT_EQ(src.s->rule_context, 3);
  }
  // A leaf has no rule to edit; a node without rules reads with context 2.
  Chunks leaf;
  EXPECT_EQ(kel935(t.ctx, leaf.w, 2, 0), 1);
  EXPECT_TRUE(leaf.current().empty());
  Source src({{-20, 2, 50, "EDIT RULE"}, {-20, 0, M, "EDIT RULE PLANT"}});
  src.first();
  ASSERT_EQ(kel_min_editrule(t.ctx, src.source, src.row, src.label, src.s), 0);
  EXPECT_EQ(src.s->rule_context, 2);
  Source bad({{-20, 2, 50, "EDIT RULE"}, {-20, 0, M, "PLANT"}});
  bad.first();
  vekhost::clear_conditions();
  EXPECT_EQ(kel_min_editrule(t.ctx, bad.source, bad.row, bad.label, bad.s), -302);
  vekhost::clear_conditions();
}

TEST(KelClientGraft, GraftGroupOnALeaf) {
  Tree source_tree(6);
  Chunks m;
  int32_t next = 7;
  ASSERT_EQ(kel945(source_tree.ctx, m.w, 1, source_tree.node(1), 2, &next), 0);
  std::vector<Row> rows = m.current();
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[0], (Row{-16, 1, M, L("GRAFT")}));
  nlibtest::Grown target;  // root 1, a leaf
  Source src(rows);
  src.first();
  int32_t out[6] = {-1, -1, -1, -1, -1, -1};
  ASSERT_EQ(kel_min_graft(target.ctx, src.source, src.row, src.label, nullptr, &out[0], &out[1], &out[2], &out[3],
                          &out[4], &out[5]),
            0);
  EXPECT_EQ(std::vector<int32_t>(out, out + 6), (std::vector<int32_t>{7, 1, 0, 0, 0, 0}));
  EXPECT_EQ(target.ngen(1)->first_child_id, 2);
  EXPECT_EQ(target.ngen(1)->child_count, 2);
  // The node has children now.
  Source again(rows);
  again.first();
  vekhost::clear_conditions();
  EXPECT_EQ(kel_min_graft(target.ctx, again.source, again.row, again.label, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr),
            -316);
  // A broken CHILDREN row leaves the leaf a leaf.
  nlibtest::Grown leaf;
  Source broken({rows[0], {-16, 2, 0, "CHILDREN"}, rows[2], rows[3]});
  broken.first();
  vekhost::clear_conditions();
  EXPECT_EQ(kel_min_graft(leaf.ctx, broken.source, broken.row, broken.label, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr),
            -302);
  EXPECT_LE(leaf.ngen(1)->child_count, 0);
  vekhost::clear_conditions();
}

// ----- XML text --------------------------------------------------------------------------------

using kelxmltest::expect_xml_like_table;
using kelxmltest::python_reader;
using kelxmltest::run;
using kelxmltest::XmlFile;

namespace {

// A row with a 16-byte label as it stands.
int put(KelModelWriter *w, double id, double x, double y, const std::string &label) {
  w->id = id;
  w->x = x;
  w->y = y;
  std::memcpy(w->label, label.data(), 16);
  return kel950(w);
}

}  // namespace

TEST(KelClientXml, ElementLinesEscapesAndBytesXmlCannotCarry) {
  TempDir dir;
  const std::string path = (dir.path / "rows.xml").string();
  std::string error;
  ASSERT_TRUE(vekhost::assign_library("SAVED", dir.path.string(), &error)) << error;
  VekDataSet *ds = vekhost::open_data_set({"SAVED", "ROWS"}, true, &error);
  ASSERT_NE(ds, nullptr) << error;
  alignas(8) unsigned char table_block[sizeof(KelModelWriter)];
  ASSERT_EQ(kel941(table_block, sizeof table_block, ds, 0), 0);
  auto *table = reinterpret_cast<KelModelWriter *>(table_block);
  XmlFile xml(path);
  ASSERT_EQ(xml.w->sink, KEL_SINK_XML);
  // Tab, line feed, carriage return, a control byte, the character U+E001, a whole two-byte
  // character and a two-byte character cut by the label's end.
  const std::string odd = std::string("\t\n\r\x01") + "\xEE\x80\x81" + "\xC3\xA9" + "z     " + "\xC3";
  ASSERT_EQ(odd.size(), 16u);
  uint64_t bits = vek_special_missing_bits('I');
  double dot_i = 0;
  std::memcpy(&dot_i, &bits, sizeof dot_i);
  // A level A"<&>B of a nominal input, as a rule's level rows carry it.
  int64_t bytes = 0;
  ASSERT_EQ(kel600(2, KEL_VCHR_MISSING_LEVEL, 8, &bytes), 0);
  std::vector<double> levels(static_cast<size_t>(bytes / 8 + 1));
  auto *level_table = reinterpret_cast<KelLevelTable *>(levels.data());
  ASSERT_EQ(kel621(level_table, bytes, KEL_VCHR_MISSING_LEVEL, 8), 0);
  double code = 0;
  ASSERT_EQ(kel601(level_table, "A\"<&>B", 6, &code), 0);
  for (KelModelWriter *w : {xml.w, table}) {
    ASSERT_EQ(kel95b(w, 10), 0);
    w->id = 7;
    w->x = 0.1;
    ASSERT_EQ(kel928(w, level_table, code), 0);  // Y: the text's length
    ASSERT_EQ(put(w, 12, dot_i, 1e300, odd), 0);
    ASSERT_EQ(put(w, -2147483647.0, 123456789.125, -2.5e-7, L("")), 0);
  }
  ASSERT_EQ(kel930(nullptr, xml.w), 0);
  ASSERT_EQ(kel930(nullptr, table), 0);
  ASSERT_EQ(vekhost::close_data_set(ds), 0);
  EXPECT_EQ(xml.w->sink, 0);
  EXPECT_EQ(dir.read("rows.xml"),
            "<!-- VEK SYLVARIUM DECISION TREE -->\n"
            "<sylvads>\n"
            "    <obs id=\"-9\" x=\"10\" y=\".\" label=\"VERSION         \"/>\n"
            "    <obs id=\"7\" x=\"0.1\" y=\"6\" label=\"A&quot;&lt;&amp;&gt;B          \"/>\n"
            "    <obs id=\"12\" x=\".I\" y=\"1e+300\" label=\"&#9;&#10;&#13;&#xE001;&#xE0EE;&#xE080;&#xE081;\xC3\xA9z"
            "     &#xE0C3;\"/>\n"
            "    <obs id=\"-2147483647\" x=\"123456789.125\" y=\"-2.5e-07\" label=\"                \"/>\n"
            "</sylvads>\n");
  EXPECT_EQ(run("xmllint --noout " + path), 0);
  // A reader written from the layout gets the table's rows back, label bytes and all.
  EXPECT_EQ(run(python_reader() + path + " " + (dir.path / "rows.csv").string()), 0) << dir.read("rows.csv");
  vekhost::clear_conditions();
}

TEST(KelClientXml, WholeModelsMatchTheirTablesAndSaveAgainToTheSameBytes) {
  {
    cvtest::Plants t(2, 1, false);
    expect_xml_like_table(t.ctx, "a cross-validated root");
  }
  {
    Tree t(6);
    t.ctx->tgen->criterion = 4;  // Gini
    expect_xml_like_table(t.ctx, "a tree split on an interval and a nominal input");
  }
  vekhost::clear_conditions();
}

TEST(KelClientXml, AFileThatCannotBeOpenedIsRefused) {
  TempDir dir;
  CodeWriter cw{};
  const std::string path = (dir.path / "missing" / "model.xml").string();
  cw.kind = 3;
  cw.dest_length = cw.dest_capacity = static_cast<int16_t>(path.size());
  std::memcpy(cw.dest, path.data(), path.size());
  std::memset(cw.prefix, ' ', 16);
  alignas(8) unsigned char block[sizeof(KelModelWriter)];
  vekhost::clear_conditions();
  EXPECT_EQ(kel94a(block, sizeof block, &cw), -298);
  EXPECT_EQ(reinterpret_cast<KelModelWriter *>(block)->sink, 0);
  EXPECT_EQ(kel94a(block, sizeof block, nullptr), -342);
  vekhost::clear_conditions();
}

TEST(KelClientNodes, NodeValidAndNodesEndReadBack) {
  Tree t(6);
  KelNgen *x = t.ngen(2);
  x->valid_count = 30;
  Chunks m;
  ASSERT_EQ(kel924(t.ctx, m.w, 2), 0);
  std::vector<Row> rows = m.current();
  x->valid_count = dsup_missing();
  t.overview()->overview_flags |= 0x40;
  Source src(rows);
  src.first();
  const int rc = kel_min_node_valid(t.ctx, src.source, src.row, src.label);
  for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(x->valid_count, 30);
  EXPECT_EQ(t.overview()->overview_flags & 0x40, 0u);
  // The same rows again write the same group.
  Chunks again;
  ASSERT_EQ(kel924(t.ctx, again.w, 2), 0);
  EXPECT_EQ(again.current(), rows);
  // Broken heads.
  struct Case {
    const char *what;
    std::vector<Row> rows;
  } cases[] = {
      {"a node id of 0", {{-22, 0, M, "NODE VALID"}, rows[1], rows[2]}},
      {"a node that does not exist", {{-22, 9, M, "NODE VALID"}, rows[1], rows[2]}},
      {"a count row of another label", {rows[0], {2, 30, M, "COUNT"}, rows[2]}},
      {"a missing count", {rows[0], {2, M, M, "N WITHOUT PROF"}, rows[2]}},
      {"profit without its value", {rows[0], {2, 30, M, "N AND PROF"}, rows[2]}},
      {"no NOBS row", {rows[0], rows[1], {2, 30, M, "SUMW"}}},
  };
  for (const Case &c : cases) {
    Source bad(c.rows);
    bad.first();
    vekhost::clear_conditions();
    EXPECT_EQ(kel_min_node_valid(t.ctx, bad.source, bad.row, bad.label), -302) << c.what;
  }

  // The end of the nodes: the children of the node and the counts of the tree come back.
  ASSERT_EQ(kel127(t.rule(1), 12.5, KEL_RULE_STAT_WORTH), 0);
  Chunks end;
  ASSERT_EQ(kel946(t.ctx, end.w, 1), 0);
  t.overview()->node_count = 1;
  t.ctx->tgen->largest_id = 1;
  ASSERT_EQ(kel127(t.rule(1), 1, KEL_RULE_STAT_WORTH), 0);
  Source back(end.current());
  back.first();
  vekhost::clear_conditions();
  const int read = kel_min_nodes_end(t.ctx, back.s, back.source, back.row, back.label);
  for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(t.overview()->node_count, 6);
  EXPECT_EQ(t.ctx->tgen->largest_id, 6);
  double worth = 0;
  EXPECT_EQ(kel106(t.rule(1), &worth, KEL_RULE_STAT_WORTH), 0);
  EXPECT_EQ(worth, 12.5);
  vekhost::clear_conditions();
}

// ----- whole models read back --------------------------------------------------------------------

namespace {

const std::string kModels = std::string(KEL_SOURCE_ROOT) + "/kel/store/testdata";

// A run context for a model read back, as the batch procedure's import has it.
struct Fresh {
  KelContext *ctx = nullptr;
  Fresh() {
    EXPECT_EQ(kel740(&ctx), 0);
    ctx->run_flags |= KEL_RUN_BATCH;
  }
  ~Fresh() { EXPECT_EQ(kel741(ctx), 0); }
};

VekDataSet *open_model(const std::string &member) {
  std::string error;
  EXPECT_TRUE(vekhost::assign_library("MODELS", kModels, &error)) << error;
  VekDataSet *ds = vekhost::open_data_set({"MODELS", member}, false, &error);
  EXPECT_NE(ds, nullptr) << error;
  return ds;
}

// The rows of a saved table as the row source reads them (missing values as the arrays hold them).
std::vector<Row> table_rows(KelContext *ctx, const std::string &member) {
  std::vector<Row> rows;
  VekDataSet *ds = open_model(member);
  if (ds == nullptr) return rows;
  int64_t bytes = 0;
  EXPECT_EQ(kel450(&bytes), 0);
  std::vector<unsigned char> block(static_cast<size_t>(bytes));
  EXPECT_EQ(kel453(ctx, block.data(), bytes, ds, 1), 0);
  auto *source = reinterpret_cast<KelDataSetReader *>(block.data());
  double row[3];
  char label[16];
  while (kel456(source, row, label) == 0)
    rows.push_back({static_cast<int32_t>(row[0]), wzmis(row[1]) ? M : row[1], wzmis(row[2]) ? M : row[2],
                    std::string(label, 16)});
  kel451(source);
  EXPECT_EQ(vekhost::close_data_set(ds), 0);
  return rows;
}

// The stream cut into chunks that end at group ends: a group is a run of rows of one id (the
// informat rows -80 belong to the variables group before them), and a chunk takes whole groups up
// to its capacity (a longer group gets a chunk of its own size).
std::vector<std::vector<Row>> cut_at_group_ends(const std::vector<Row> &rows, size_t capacity) {
  std::vector<std::vector<Row>> groups;
  for (size_t i = 0; i < rows.size(); ++i) {
    const bool continues = i > 0 && (rows[i].id == rows[i - 1].id || (rows[i].id == -80 && !groups.empty() &&
                                                                      groups.back().front().id == -8));
    if (!continues) groups.emplace_back();
    groups.back().push_back(rows[i]);
  }
  std::vector<std::vector<Row>> chunks(1);
  for (const auto &g : groups) {
    if (!chunks.back().empty() && chunks.back().size() + g.size() > capacity) chunks.emplace_back();
    chunks.back().insert(chunks.back().end(), g.begin(), g.end());
  }
  return chunks;
}

std::vector<Row> saved_rows(KelContext *ctx) {
  Chunks m(2000);
  EXPECT_EQ(kel954(ctx, m.w), 0);
  return m.current();
}

std::string saved_xml(KelContext *ctx, const TempDir &dir, const std::string &name) {
  XmlFile xml((dir.path / name).string());
  EXPECT_EQ(kel954(ctx, xml.w), 0);
  EXPECT_EQ(kel930(nullptr, xml.w), 0);
  return dir.read(name);
}

}  // namespace

// Three saved trees (a class target with interval inputs, an interval target and a numeric class
// target with interval and nominal inputs): read from the table, and read from chunks cut at group ends fed one by one to the reader's
// loop with one state, they save the same rows, the table's; their XML texts are the same bytes,
// well-formed, and give the table's rows back.
TEST(KelClientRoundTrip, ChunksReadAsTheTableAndXmlOfTheReadModels) {
  const std::pair<const char *, const char *> models[] = {
      {"IRIS", "iris.csv"}, {"CREDIT_INTERVAL", "credit_interval.csv"}, {"BAD", "bad.csv"}};
  for (const auto &[member, file] : models) {
    vekhost::clear_conditions();
    Fresh from_table;
    VekDataSet *ds = open_model(member);
    ASSERT_NE(ds, nullptr);
    const int read = kel310(from_table.ctx, ds, 1);
    for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
    ASSERT_EQ(read, 0) << member;
    ASSERT_EQ(vekhost::close_data_set(ds), 0);
    const std::vector<Row> table = table_rows(from_table.ctx, member);
    ASSERT_GT(table.size(), 100u);
    const std::vector<Row> resaved = saved_rows(from_table.ctx);
    EXPECT_EQ(resaved, table) << member;
    // The table's rows through chunks of three slots, each refused row written again.
    Chunks three(3);
    for (const Row &r : table) {
      three.w->id = r.id;
      three.w->x = r.x == M ? dsup_missing() : r.x;
      three.w->y = r.y == M ? dsup_missing() : r.y;
      std::memcpy(three.w->label, r.label.data(), 16);
      ASSERT_EQ(three.emit(), 0);
    }
    EXPECT_EQ(three.all(), table) << member;
    EXPECT_EQ(three.count(), static_cast<int32_t>(table.size())) << member;

    Fresh from_chunks;
    int64_t bytes = 0;
    ASSERT_EQ(kel450(&bytes), 0);
    std::vector<unsigned char> block(static_cast<size_t>(bytes));
    ASSERT_EQ(kel455(block.data(), bytes), 0);
    auto *source = reinterpret_cast<KelDataSetReader *>(block.data());
    alignas(8) unsigned char state_block[sizeof(KelModelReadState)];
    auto *s = reinterpret_cast<KelModelReadState *>(state_block);
    ASSERT_EQ(kel307(nullptr, state_block, sizeof state_block), 0);
    const auto chunks = cut_at_group_ends(table, 16);
    EXPECT_GT(chunks.size(), 10u);
    for (const auto &chunk : chunks) {
      std::vector<int32_t> ids;
      std::vector<double> xs, ys;
      std::vector<const char *> labels;
      for (const Row &r : chunk) {
        ids.push_back(r.id);
        xs.push_back(r.x);
        ys.push_back(r.y);
        labels.push_back(r.label.data());
      }
      ASSERT_EQ(kel458(source, static_cast<int32_t>(ids.size()), ids.data(), xs.data(), ys.data(), labels.data()),
                0);
      const int rc = kel298(from_chunks.ctx, s, source);
      for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
      ASSERT_EQ(rc, 0) << member << " chunk at " << chunk.front();
    }
    ASSERT_EQ(kel303(from_chunks.ctx, s), 0);
    EXPECT_EQ(saved_rows(from_chunks.ctx), table) << member;

    TempDir dir;
    const std::string first = saved_xml(from_table.ctx, dir, "table.xml");
    EXPECT_EQ(saved_xml(from_chunks.ctx, dir, "chunks.xml"), first) << member;
    EXPECT_EQ(first.rfind("<!-- VEK SYLVARIUM DECISION TREE -->\n<sylvads>\n    <obs id=\"-9\" x=\"10\" y=\".\" "
                          "label=\"VERSION         \"/>\n", 0),
              0u)
        << member;
    EXPECT_EQ(run("xmllint --noout " + (dir.path / "table.xml").string()), 0) << member;
    const std::string csv = kModels + "/" + file;
    EXPECT_EQ(run(python_reader() + (dir.path / "table.xml").string() + " " + csv), 0) << member;
  }
  vekhost::clear_conditions();
}
