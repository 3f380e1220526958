// The saved-model writer: the memory sink (missing values, truncated ids, a full chunk), the texts
// in a single-byte and a UTF-8 locale, level texts, bad writers, a refused host write and the
// data-set sink with its member type and label; the rule rows of typical rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "dsup/vekds.h"
#include "host/host.h"
#include "host/hs_data.h"
#include "host/test_util.h"
#include "kel/rules/kelnlib_testutil.h"
#include "kel/store/kelstore.h"

namespace {

constexpr double M = KEL_ARRAY_MISSING;  // a missing X or Y in the arrays

struct Row {
  int32_t id;
  double x, y;
  std::string label;
  bool operator==(const Row &o) const {
    return id == o.id && x == o.x && y == o.y && label == o.label;
  }
};
std::ostream &operator<<(std::ostream &os, const Row &r) {
  return os << "{" << r.id << ", " << r.x << ", " << r.y << ", \"" << r.label << "\"}";
}

// A memory writer with arrays of a given capacity; the rows it stored, labels as 16 bytes.
struct Memory {
  alignas(8) unsigned char block[sizeof(KelModelWriter)];
  KelModelWriter *w = reinterpret_cast<KelModelWriter *>(block);
  std::vector<int32_t> ids;
  std::vector<double> xs, ys;
  std::vector<std::vector<char>> buffers;
  std::vector<char *> labels;
  explicit Memory(int32_t capacity = 64) : ids(capacity), xs(capacity), ys(capacity), buffers(capacity, std::vector<char>(16)) {
    vekhost::clear_conditions();
    EXPECT_EQ(kel942(block, sizeof block), 0);
    for (auto &b : buffers) labels.push_back(b.data());
    EXPECT_EQ(kel953(w, capacity, ids.data(), xs.data(), ys.data(), labels.data()), 0);
  }
  std::vector<Row> rows() const {
    std::vector<Row> out;
    for (int32_t i = 0; i < w->next_index; ++i) out.push_back({ids[i], xs[i], ys[i], std::string(labels[i], 16)});
    return out;
  }
};

std::string L(const std::string &s) { return (s + std::string(16, ' ')).substr(0, 16); }

struct Locale {
  uint32_t saved;
  explicit Locale(bool multi) : saved(v_global_gcb_anchor->locale->flags) {
    if (multi) v_global_gcb_anchor->locale->flags |= VEK_LOCALE_MBCS;
    else v_global_gcb_anchor->locale->flags &= ~VEK_LOCALE_MBCS;
  }
  ~Locale() { v_global_gcb_anchor->locale->flags = saved; }
};

}  // namespace

TEST(KelSaveWriter, MemoryArraysKeepTruncatedIdsAndMarkMissingValues) {
  Memory m(2);
  EXPECT_EQ(kel_save_row(m.w, 7.9, dsup_missing(), 3, "A"), 0);
  // The array's missing value goes into the slot only: the current row stays missing.
  EXPECT_TRUE(wzmis(m.w->x));
  EXPECT_EQ(kel_save_row(m.w, -5, 1.5, dsup_missing(), "B"), 0);
  EXPECT_EQ(m.rows(), (std::vector<Row>{{7, M, 3, L("A")}, {-5, 1.5, M, L("B")}}));
  // A full chunk refuses the row and stores nothing; the count stays.
  EXPECT_EQ(kel_save_row(m.w, 1, 2, 3, "C"), -387);
  int32_t count = 0;
  EXPECT_EQ(kel937(m.w, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(m.rows().size(), 2u);
  // Detaching reports the rows stored; the next chunk starts at its slot 0, the count goes on.
  int32_t stored = -1;
  EXPECT_EQ(kel957(m.w, &stored), 0);
  EXPECT_EQ(stored, 2);
  EXPECT_EQ(m.w->capacity, 0);
  EXPECT_EQ(kel953(m.w, 2, m.ids.data(), m.xs.data(), m.ys.data(), m.labels.data()), 0);
  EXPECT_EQ(kel_save_row(m.w, 1, 2, 3, "C"), 0);
  EXPECT_EQ(m.rows(), (std::vector<Row>{{1, 2, 3, L("C")}}));
  EXPECT_EQ(kel937(m.w, &count), 0);
  EXPECT_EQ(count, 3);
  vekhost::clear_conditions();
}

TEST(KelSaveWriter, TextsInASingleByteLocale) {
  Locale single(false);
  const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  struct Case {
    int32_t length;
    std::vector<Row> rows;
  } cases[] = {
      {0, {{-8, 2, 0, L("")}}},
      {14, {{-8, 2, 14, L(forty.substr(0, 14))}}},
      {15, {{-8, 2, 15, L(forty.substr(0, 15))}}},
      {40, {{-8, 2, 40, forty.substr(0, 16)}, {-8, M, 0, forty.substr(16, 16)}, {-8, M, 0, L(forty.substr(32, 8))}}},
      {-1, {}},
  };
  for (const Case &c : cases) {
    Memory m;
    m.w->id = -8;
    m.w->x = 2;
    EXPECT_EQ(kel929(m.w, c.length, forty.c_str()), 0) << c.length;
    EXPECT_EQ(m.rows(), c.rows) << c.length;
  }
}

TEST(KelSaveWriter, TextsInAUtf8LocaleCutWholeCharacters) {
  Locale multi(true);
  const std::string fifteen = "abcdefghijklmno";
  // A two-byte character at bytes 16-17 starts the second piece: 15 and 5 bytes.
  const std::string two = "abcdefghijklmno\xc3\xa9xyz";
  // A three-byte character at bytes 15-17: 14 and 6 bytes, the label padded with blanks.
  const std::string three = "abcdefghijklmn\xe2\x82\xacxyz";
  struct Case {
    std::string text;
    std::vector<Row> rows;
  } cases[] = {
      {fifteen, {{-3, 4, -15, L(fifteen)}, {-3, M, 0, L("")}}},
      {two, {{-3, 4, -15, L(two.substr(0, 15))}, {-3, M, 5, L(two.substr(15))}, {-3, M, 0, L("")}}},
      {three, {{-3, 4, -14, L(three.substr(0, 14))}, {-3, M, 6, L(three.substr(14))}, {-3, M, 0, L("")}}},
  };
  for (const Case &c : cases) {
    Memory m;
    m.w->id = -3;
    m.w->x = 4;
    EXPECT_EQ(kel929(m.w, static_cast<int32_t>(c.text.size()), c.text.c_str()), 0) << c.text;
    EXPECT_EQ(m.rows(), c.rows) << c.text;
  }
}

TEST(KelSaveWriter, LevelTextsAndTheLevelWithoutText) {
  int64_t bytes = 0;
  const int32_t flags = KEL_VCHR_MISSING_LEVEL;
  ASSERT_EQ(kel600(4, flags, 8, &bytes), 0);
  std::vector<double> block(static_cast<size_t>(bytes / 8 + 1));
  auto *t = reinterpret_cast<KelLevelTable *>(block.data());
  ASSERT_EQ(kel621(t, bytes, flags, 8), 0);
  double code = 0;
  ASSERT_EQ(kel601(t, "SOUTH", 5, &code), 0);
  Memory m;
  m.w->id = -18;
  m.w->x = 1;
  EXPECT_EQ(kel928(m.w, t, 0), 0);  // the missing level has no text
  m.w->x = 2;
  EXPECT_EQ(kel928(m.w, t, code), 0);
  EXPECT_EQ(m.rows(), (std::vector<Row>{{-18, 1, 0, L(".")}, {-18, 2, 5, L("SOUTH")}}));
}

TEST(KelSaveWriter, BadWritersAreRefused) {
  alignas(8) unsigned char other[sizeof(KelModelWriter)] = {};
  reinterpret_cast<KelCapsuleHeader *>(other)->type_tag = 1234;
  vekhost::clear_conditions();
  EXPECT_EQ(kel950(nullptr), -342);
  EXPECT_EQ(kel950(reinterpret_cast<KelModelWriter *>(other)), -342);
  EXPECT_EQ(kel930(nullptr, nullptr), -323);
  EXPECT_EQ(kel930(nullptr, reinterpret_cast<KelModelWriter *>(other)), -323);
  EXPECT_EQ(kel95b(reinterpret_cast<KelModelWriter *>(other), 10), -323);
  EXPECT_EQ(kel_save_get_ptr(other), nullptr);
  // A null writer saves nothing and succeeds; a foreign one is refused before any row.
  EXPECT_EQ(kel954(nullptr, nullptr), 0);
  EXPECT_EQ(kel954(nullptr, reinterpret_cast<KelModelWriter *>(other)), -342);
  vekhost::clear_conditions();
}

namespace {

int refuse(VekRoutineRecord *) { return VEK_DS_WRITE_FAILED; }

}  // namespace

TEST(KelSaveWriter, ARefusedHostWriteFailsAndCountsNothing) {
  // A data-set sink whose put routine refuses every row.
  alignas(8) unsigned char block[sizeof(KelModelWriter)];
  ASSERT_EQ(kel942(block, sizeof block), 0);
  auto *w = reinterpret_cast<KelModelWriter *>(block);
  VekDataSet table{};
  VekEngineRecord engine{};
  engine.direct = 1;
  VekRoutineRecord routine{refuse, nullptr};
  double buffer = 0;
  VekPutList list{};
  list.flags = VEK_PL_DIRECT;
  list.engine = &engine;
  list.routine = &routine;
  list.buffer = &buffer;
  w->sink = KEL_SINK_CALLER_TABLE;
  w->table = &table;
  w->put_list = &list;
  vekhost::clear_conditions();
  EXPECT_EQ(kel95b(w, 10), -298);
  int32_t count = -1;
  EXPECT_EQ(kel937(w, &count), 0);
  EXPECT_EQ(count, 0);
  vekhost::clear_conditions();
}

TEST(KelSaveWriter, DataSetSinkWritesTheFourVariablesWithTypeAndLabel) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(vekhost::assign_library("SAVED", dir.path.string(), &error)) << error;
  VekDataSet *ds = vekhost::open_data_set({"SAVED", "TREE"}, true, &error);
  ASSERT_NE(ds, nullptr) << error;
  alignas(8) unsigned char block[sizeof(KelModelWriter)];
  ASSERT_EQ(kel941(block, sizeof block, ds, 0), 0);
  auto *w = reinterpret_cast<KelModelWriter *>(block);
  EXPECT_EQ(w->sink, KEL_SINK_CALLER_TABLE);
  ASSERT_EQ(kel95b(w, 10), 0);
  ASSERT_EQ(kel_save_row(w, 3, 1.5, dsup_missing(), "NODE"), 0);
  // The caller's data set stays open after the writer is closed.
  ASSERT_EQ(kel930(nullptr, w), 0);
  EXPECT_EQ(vekhost::row_count(ds), 2);
  ASSERT_EQ(vekhost::close_data_set(ds), 0);
  const std::string schema = dir.read("tree.schema");
  EXPECT_NE(schema.find("table label \"Data Splits Tree\" type \"DSPLITS\""), std::string::npos) << schema;
  EXPECT_NE(schema.find("column \"ID\" num 8\ncolumn \"X\" num 8\ncolumn \"Y\" num 8\ncolumn \"LABEL\" char 16"),
            std::string::npos)
      << schema;
  EXPECT_EQ(dir.read("tree.csv"), "ID,X,Y,LABEL\n-9,10,,VERSION\n3,1.5,,NODE\n");
}

// ----- rule rows ---------------------------------------------------------------------------------

namespace {

struct RuleRows : nlibtest::Grown {
  std::vector<void *> blocks;
  int32_t age = 0;
  RuleRows() { age = variable("AGE", 2, 0); }
  ~RuleRows() {
    for (void *b : blocks) dsup_free(b);
  }
  KelRule *make(int32_t kind, int32_t policy, int32_t B, int32_t N = 0, int32_t surrogate = 0) {
    int64_t bytes = 0;
    EXPECT_EQ(kel097(B, kind, policy, N, surrogate, &bytes), 0);
    void *b = dsup_alloc(bytes);
    blocks.push_back(b);
    EXPECT_EQ(kel107(b, bytes, kind, policy, B, surrogate), 0);
    return static_cast<KelRule *>(b);
  }
  // The AGE rule: two branches at 40, "<", worth 12.5, BIG BRANCH sending missing values to 2.
  KelRule *age_rule() {
    KelRule *r = make(KEL_RULE_INTERVAL, KEL_MV_BIG_BRANCH, 2);
    EXPECT_EQ(kel120(r, age, "<"), 0);
    EXPECT_EQ(kel121(r, 40, -1), 0);
    EXPECT_EQ(kel123(r, 2), 0);
    EXPECT_EQ(kel122(r, -1), 0);
    EXPECT_EQ(kel127(r, 12.5, KEL_RULE_STAT_WORTH), 0);
    return r;
  }
  std::vector<Row> write(KelRule *r, int32_t version, int32_t rc = 0) {
    ctx->model_version = version;
    Memory m;
    EXPECT_EQ(kel951(ctx, m.w, 20, r, 0, -1.0), rc);
    return m.rows();
  }
};

}  // namespace

TEST(KelSaveRule, IntervalRuleAtVersion9And10WithShares) {
  RuleRows t;
  KelRule *r = t.age_rule();
  const std::vector<Row> v9 = {{20, 2, M, L("INTERVAL")}, {20, 12.5, 3, L("AGE")},
                               {20, 0, 2, L("MISS BIG BRANCH")}, {20, 1, 40, L("<")}, {20, 0, M, L("END")}};
  EXPECT_EQ(t.write(r, 9), v9);
  ASSERT_EQ(kel124(r, 1, 0.25), 0);
  ASSERT_EQ(kel124(r, 2, 0.75), 0);
  std::vector<Row> v10 = v9;
  v10.insert(v10.begin() + 3, {{20, 1, 0.25, L("RULE DISTRIBUTE")}, {20, 2, 0.75, L("RULE DISTRIBUTE")}});
  EXPECT_EQ(t.write(r, 10), v10);
  // Version 9 has no share rows.
  EXPECT_EQ(t.write(r, 9), v9);
}

TEST(KelSaveRule, NominalSurrogateAndHugeWorth) {
  RuleRows t;
  // Branches {A, C} and {B} of C (levels A..E after the missing level).
  KelRule *nom = t.make(KEL_RULE_NOMINAL, KEL_MV_BIG_BRANCH, 2, 8);
  ASSERT_EQ(kel114(nom, t.C, 2), 0);
  for (auto [b, code] : std::vector<std::pair<int, int>>{{1, 1}, {1, 3}, {2, 2}}) ASSERT_EQ(kel115(nom, b, code), 0);
  ASSERT_EQ(kel116(nom), 0);
  ASSERT_EQ(kel123(nom, 1), 0);
  ASSERT_EQ(kel127(nom, 2e154, KEL_RULE_STAT_WORTH), 0);
  const auto rows = t.write(nom, 10);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Row{20, 2, 3, L("NOMINAL")}));
  // The worth travels as the special missing value .I (stored in the arrays as their missing).
  EXPECT_EQ(rows[1], (Row{20, M, 1, L("C")}));
  const std::vector<Row> tail(rows.end() - 4, rows.end());
  EXPECT_EQ(tail, (std::vector<Row>{{20, 1, 1, L("A")}, {20, 1, 1, L("C")}, {20, 2, 1, L("B")}, {20, 0, M, L("END")}}));

  // A surrogate whose three intervals go to branches 2, 1, 2.
  KelRule *sur = t.make(KEL_RULE_INTERVAL, KEL_MV_BIG_BRANCH, 4, 0, 1);
  ASSERT_EQ(kel120(sur, t.age, "<"), 0);
  ASSERT_EQ(kel121(sur, 10, 2), 0);
  ASSERT_EQ(kel121(sur, 20, 1), 0);
  ASSERT_EQ(kel122(sur, 2), 0);
  ASSERT_EQ(kel125(sur, 0.9), 0);
  ASSERT_EQ(kel127(sur, 1, KEL_RULE_STAT_WORTH), 0);
  EXPECT_EQ(t.write(sur, 10), (std::vector<Row>{{20, 3, M, L("INTERVAL")}, {20, 1, 3, L("AGE")},
                                                {20, 0.9, M, L("CONCORDANCE")}, {20, 0, M, L("MISS NO BRANCH")},
                                                {20, 2, 10, L("<")}, {20, 1, 20, L("<")}, {20, 2, M, L("")},
                                                {20, 0, M, L("END")}}));
  vekhost::clear_conditions();
}

TEST(KelSaveRule, WorthAtTheCeilingTravelsAsDotIAndDistributeWithoutShares) {
  RuleRows t;
  KelRule *r = t.age_rule();
  ASSERT_EQ(kel127(r, 2e154, KEL_RULE_STAT_WORTH), 0);
  KelRule *dist = t.make(KEL_RULE_INTERVAL, KEL_MV_DISTRIBUTE, 2);
  ASSERT_EQ(kel120(dist, t.age, "<"), 0);
  ASSERT_EQ(kel121(dist, 40, -1), 0);
  ASSERT_EQ(kel122(dist, -1), 0);
  // In memory a DISTRIBUTE rule without shares has one row with X and Y missing.
  const auto rows = t.write(dist, 10);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[2], (Row{20, M, M, L("MISS DISTRIBUTE")}));

  TempDir dir;
  std::string error;
  ASSERT_TRUE(vekhost::assign_library("SAVED", dir.path.string(), &error)) << error;
  VekDataSet *ds = vekhost::open_data_set({"SAVED", "RULES"}, true, &error);
  ASSERT_NE(ds, nullptr) << error;
  alignas(8) unsigned char block[sizeof(KelModelWriter)];
  ASSERT_EQ(kel941(block, sizeof block, ds, 0), 0);
  auto *w = reinterpret_cast<KelModelWriter *>(block);
  t.ctx->model_version = 9;
  ASSERT_EQ(kel951(t.ctx, w, 20, r, 0, -1.0), 0);
  // On a caller's data set the same DISTRIBUTE rule is refused before any of its rows.
  vekhost::clear_conditions();
  EXPECT_EQ(kel951(t.ctx, w, 21, dist, 0, -1.0), -387);
  vekhost::clear_conditions();
  ASSERT_EQ(vekhost::close_data_set(ds), 0);
  EXPECT_EQ(dir.read("rules.csv"),
            "ID,X,Y,LABEL\n20,2,,INTERVAL\n20,.I,3,AGE\n20,0,2,MISS BIG BRANCH\n20,1,40,<\n20,0,,END\n");
}
