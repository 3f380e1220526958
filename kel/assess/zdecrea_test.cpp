// Reading decision tables into a decision matrix: small tables written as CSV files with their
// schema, each showing one behaviour of the reader; expected values are the tables' own numbers.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "host/host.h"
#include "host/hs_data.h"
#include "host/test_util.h"
#include "kel/assess/zdec.h"

namespace {

// The longest literal piece of a message's text (between its directives).
std::string message(int number) {
  const std::string text = vekhost::message_text(676, number).substr(3);
  std::string best, piece;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      piece += text[i];
      continue;
    }
    if (piece.size() > best.size()) best = piece;
    piece.clear();
    ++i;
    while (i < text.size() && std::strchr("-*.0123456789l", text[i]) != nullptr) ++i;
  }
  return piece.size() > best.size() ? piece : best;
}

// A decision table in a folder of its own, opened as DT.DEC, and a matrix over it.
struct Table {
  TempDir dir;
  VekDataSet *ds = nullptr;
  DecisionMatrix m{};
  std::vector<int32_t> decvars;
  std::vector<char> levels;
  int32_t priorvar = 0, oldpriorvar = 0;
  std::string log;
  int status = -1;

  // columns: "name:num" or "name:char" or "name:num:label"; rows: CSV lines.
  Table(const std::string &type, const std::vector<std::string> &columns, const std::vector<std::string> &rows) {
    std::string schema = "vek-schema 1\ntable label \"\" type \"" + type + "\"\n", header;
    for (const std::string &c : columns) {
      const size_t a = c.find(':'), b = c.find(':', a + 1);
      const std::string name = c.substr(0, a), kind = c.substr(a + 1, b == std::string::npos ? b : b - a - 1);
      schema += "column \"" + name + "\" " + (kind == "char" ? "char 12" : "num 8");
      if (b != std::string::npos) schema += " label \"" + c.substr(b + 1) + "\"";
      schema += "\n";
      header += (header.empty() ? "" : ",") + name;
    }
    std::string csv = header + "\n";
    for (const std::string &r : rows) csv += r + "\n";
    dir.write("dec.csv", csv);
    dir.write("dec.schema", schema);
    std::string error;
    EXPECT_TRUE(vekhost::assign_library("DT", dir.path.string(), &error)) << error;
    ds = vekhost::open_data_set({"DT", "DEC"}, false, &error);
    EXPECT_NE(ds, nullptr) << error;
  }
  ~Table() {
    zdecfre(&m);
    if (ds != nullptr) vekhost::close_data_set(ds);
  }
  int var(const char *name) { return vekhost::find_variable(ds, name); }
  // The target and the decision variables; a class target gets its levels (width 32).
  void decisions(const char *target, std::vector<const char *> names) {
    m.decdata = ds;
    m.targetvar1 = var(target);
    m.targetvar = &m.targetvar1;
    for (const char *n : names) decvars.push_back(var(n));
    m.ndec = static_cast<int32_t>(decvars.size());
    m.decvar_num = decvars.data();
  }
  void class_levels(std::vector<std::string> texts) {
    levels.assign(texts.size() * 32, ' ');
    for (size_t i = 0; i < texts.size(); ++i) std::memcpy(&levels[i * 32], texts[i].data(), texts[i].size());
    m.nlevel = m.npostvar = static_cast<int32_t>(texts.size());
    m.level_width = 32;
    m.levels = levels.data();
  }
  void interval() { m.npredvar = 1; }
  void priors(const char *prior, const char *old) {
    if (prior != nullptr) priorvar = var(prior), m.priorvar = &priorvar;
    if (old != nullptr) oldpriorvar = var(old), m.oldpriorvar = &oldpriorvar;
  }
  int read() {
    vekhost::clear_captured();
    status = zdecrea(&m);
    log = vekhost::captured_log();
    return status;
  }
  bool said(int number) const { return log.find(message(number)) != std::string::npos; }
  double at(int64_t row, int32_t d) const { return m.matrix[row * m.ndec + d]; }
  std::string label(int32_t d) const { return std::string(m.labels + d * m.label_width, m.label_width); }
};

TEST(Zdecrea, TypesDecideTheDirectionAndTheCosts) {
  struct Case {
    const char *type;
    int32_t ncost;
    int status, maximize, usecost, message;
  } cases[] = {
      {"PROFIT", 0, 0, 1, 0, 0},   {"revenue", 2, 0, 1, 1, 0},  {"REVENUE", 0, 0, 1, 0, 0},
      {"LOSS", 2, 0, 0, 0, 34},     {"", 0, 0, 1, 0, 36},         {"BOGUS", 0, 1008, -1, -1, 37},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    Table t(c.type, {"y:num", "a:num", "b:num"}, {"1,10,2", "0,-5,1"});
    t.decisions("y", {"a", "b"});
    t.class_levels({"1", "0"});
    unsigned char list[4 + 2 + 16] = {};
    if (c.ncost != 0) {
      std::memcpy(list, &c.ncost, 4);
      t.m.cost_spec = list;
      t.m.ncost = c.ncost;
    }
    EXPECT_EQ(t.read(), c.status) << t.log;
    if (c.message != 0) {
      EXPECT_TRUE(t.said(c.message)) << t.log;
    }
    if (c.status != 0) continue;
    EXPECT_EQ(t.m.maximize, c.maximize);
    EXPECT_EQ(t.m.usecost, c.usecost);
    EXPECT_EQ(t.m.nocost, 1 - c.usecost);
    EXPECT_EQ(t.m.cost != nullptr, c.usecost == 1);
    EXPECT_TRUE(wzmis(t.m.chosen_cost));
    // The tolerance is eps times the largest consequence.
    EXPECT_EQ(t.m.eps, std::bit_cast<double>(0x3D60000000000002ull));
    EXPECT_DOUBLE_EQ(t.m.tol, 10 * t.m.eps);
  }
}

TEST(Zdecrea, ClassRowsFindTheirLevels) {
  // A lower-case, right-justified value matches its level; the rows go to the levels' places.
  {
    Table t("PROFIT", {"y:char", "a:num", "b:num"}, {"\"   no\",-5,1", "\"  yes\",10,2"});
    t.decisions("y", {"a", "b"});
    t.class_levels({"YES", "NO"});
    ASSERT_EQ(t.read(), 0) << t.log;
    EXPECT_EQ(t.at(0, 0), 10);
    EXPECT_EQ(t.at(0, 1), 2);
    EXPECT_EQ(t.at(1, 0), -5);
    EXPECT_EQ(t.label(0), "a");
  }
  // A level met twice stops the reading: the row after it is not read.
  {
    Table t("PROFIT", {"y:char", "a:num"}, {"YES,1", "YES,2", "NO,3"});
    t.decisions("y", {"a"});
    t.class_levels({"YES", "NO"});
    EXPECT_EQ(t.read(), 108);
    EXPECT_TRUE(t.said(39)) << t.log;
    EXPECT_NE(t.log.find("YES occurs more than once"), std::string::npos) << t.log;
    EXPECT_EQ(t.at(0, 0), 1);
    EXPECT_EQ(t.at(1, 0), 0);  // never read
    EXPECT_TRUE(t.said(42)) << t.log;
  }
  // A value that is no level is skipped; a level without a row and a missing value are defects.
  {
    Table t("PROFIT", {"y:char", "a:num"}, {"MAYBE,1", "YES,", "NO,3"});
    t.decisions("y", {"a"});
    t.class_levels({"YES", "NO"});
    EXPECT_EQ(t.read(), 108);
    EXPECT_TRUE(t.said(41)) << t.log;
    EXPECT_TRUE(t.said(38)) << t.log;
    EXPECT_EQ(t.at(1, 0), 3);
  }
  // Fewer rows than levels, and no rows at all.
  {
    Table t("PROFIT", {"y:char", "a:num"}, {"YES,1"});
    t.decisions("y", {"a"});
    t.class_levels({"YES", "NO"});
    EXPECT_EQ(t.read(), 108);
    EXPECT_TRUE(t.said(32) && t.said(42)) << t.log;
  }
  // Levels from the data (no level list): as many rows as levels are kept, the rest noted.
  {
    Table t("PROFIT", {"y:char", "a:num"}, {" b,1", "a,2", "c,3"});
    t.decisions("y", {"a"});
    t.m.nlevel = t.m.npostvar = 2;
    t.m.level_width = 32;
    EXPECT_EQ(t.read(), 0) << t.log;
    EXPECT_TRUE(t.said(33)) << t.log;
    EXPECT_EQ(std::string(t.m.levels, 2), "B ");
    EXPECT_EQ(std::string(t.m.levels + 32, 2), "A ");
    EXPECT_EQ(t.at(1, 0), 2);
  }
}

TEST(Zdecrea, ClashingLabelsAreWarnedTenTimesAtMost) {
  // a and b share a label; c has none and is named as d's label; e is listed twice.
  {
    Table t("PROFIT", {"y:num", "a:num:Buy", "b:num:Buy", "c:num", "d:num:c", "e:num"}, {"1,1,2,3,4,5", "0,1,2,3,4,5"});
    t.decisions("y", {"a", "b", "c", "d", "e", "e"});
    t.class_levels({"1", "0"});
    EXPECT_EQ(t.read(), 1008);
    EXPECT_NE(t.log.find("ERROR: Two decision variables, a and b, have the same label \"Buy\"."), std::string::npos) << t.log;
    EXPECT_NE(t.log.find("ERROR: The name of the decision variable c, which has no label, is the same as the label of "
                         "the decision variable d."),
              std::string::npos)
        << t.log;
    EXPECT_NE(t.log.find("ERROR: There are two decision variables with the same name e."), std::string::npos) << t.log;
    EXPECT_EQ(t.m.has_label, 1);
    EXPECT_EQ(t.label(0), "Buy");
  }
  // Six variables of one label clash 15 times: ten warnings.
  {
    Table t("PROFIT", {"y:num", "a:num:L", "b:num:L", "c:num:L", "d:num:L", "e:num:L", "f:num:L"},
            {"1,1,2,3,4,5,6", "0,1,2,3,4,5,6"});
    t.decisions("y", {"a", "b", "c", "d", "e", "f"});
    t.class_levels({"1", "0"});
    EXPECT_EQ(t.read(), 1008);
    size_t n = 0;
    for (size_t p = t.log.find("have the same label"); p != std::string::npos; p = t.log.find("have the same label", p + 1)) ++n;
    EXPECT_EQ(n, 10u);
  }
}

TEST(Zdecrea, IntervalKnotsAreSortedAndTheirTiesChecked) {
  // Descending knots: sorted, each row moved with its knot.
  {
    Table t("PROFIT", {"y:num", "a:num", "b:num"}, {"30,3,-3", "10,1,-1", "20,2,-2"});
    t.decisions("y", {"a", "b"});
    t.interval();
    ASSERT_EQ(t.read(), 0) << t.log;
    EXPECT_TRUE(t.said(50)) << t.log;
    ASSERT_EQ(t.m.nknot, 3);
    for (int64_t i = 0; i < 3; ++i) {
      EXPECT_EQ(t.m.knot[i], 10.0 * static_cast<double>(i + 1));
      EXPECT_EQ(t.at(i, 0), static_cast<double>(i + 1));
      EXPECT_EQ(t.at(i, 1), -static_cast<double>(i + 1));
    }
  }
  struct Case {
    std::vector<std::string> rows;
    int status, message;
  } cases[] = {
      {{"1,1", "2,2", "2,5", "3,3"}, 0, 0},     // a jump at 2
      {{"1,1", "1,2", "2,3"}, 108, 53},         // the first two equal
      {{"1,1", "2,2", "3,3", "3,4"}, 108, 53},  // the last two equal
      {{"1,1", "2,2", "2,3", "2,4", "3,5"}, 108, 54},
      {{"3,3", "2,2", "2,5", "1,1"}, 108, 52},  // a jump, but the rows had to be sorted
      {{"1,1"}, 108, 30},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rows.size());
    Table t("PROFIT", {"y:num", "a:num"}, c.rows);
    t.decisions("y", {"a"});
    t.interval();
    EXPECT_EQ(t.read(), c.status) << t.log;
    if (c.message != 0) {
      EXPECT_TRUE(t.said(c.message)) << t.log;
    }
  }
  // Knots compared within a tolerance of the knots, not of the consequences: 1e14 consequences do
  // not make knots 1 apart equal.
  {
    Table t("PROFIT", {"y:num", "a:num"}, {"1,1e14", "2,0", "3,1e14"});
    t.decisions("y", {"a"});
    t.interval();
    EXPECT_EQ(t.read(), 0) << t.log;
  }
}

TEST(Zdecrea, PriorsAreCheckedAndNormalised) {
  {
    Table t("PROFIT", {"y:num", "a:num", "p:num", "o:num"}, {"1,1,0.2,0.5", "0,2,0.3,0.5"});
    t.decisions("y", {"a"});
    t.class_levels({"1", "0"});
    t.priors("p", "o");
    ASSERT_EQ(t.read(), 0) << t.log;
    EXPECT_DOUBLE_EQ(t.m.prior[0], 0.4);
    EXPECT_DOUBLE_EQ(t.m.prior[1], 0.6);
    EXPECT_DOUBLE_EQ(t.m.oldprior[0], 0.5);
    EXPECT_DOUBLE_EQ(t.m.oldprior[1], 0.5);
  }
  struct Case {
    const char *rows[2];
    std::vector<int> messages;
  } cases[] = {
      {{"1,1,-0.2,0.5", "0,2,0.3,0.5"}, {55}},
      {{"1,1,0.2,-0.5", "0,2,0.3,0.5"}, {56}},
      {{"1,1,0.2,0", "0,2,0,0.5"}, {57, 51}},
      {{"1,1,0,0", "0,2,0,0"}, {51, 58, 59}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rows[0]);
    Table t("PROFIT", {"y:num", "a:num", "p:num", "o:num"}, {c.rows[0], c.rows[1]});
    t.decisions("y", {"a"});
    t.class_levels({"1", "0"});
    t.priors("p", "o");
    EXPECT_EQ(t.read(), 108);
    for (int n : c.messages) EXPECT_TRUE(t.said(n)) << n << "\n" << t.log;
  }
}

TEST(Zdecrea, RowCountsThatTheTableMisreports) {
  // More rows than announced: the internal-error report and 9999.
  {
    Table t("PROFIT", {"y:num", "a:num"}, {"1,1", "2,2", "3,3"});
    t.decisions("y", {"a"});
    t.interval();
    ASSERT_TRUE(vekhost::misreport_rows(t.ds, 2));
    EXPECT_EQ(t.read(), 9999);
    EXPECT_NE(t.log.find("xoinfo lied to zdecrea about the number of observations in the DECDATA= dataset."),
              std::string::npos)
        << t.log;
  }
  // An unknown count: the rows are counted, then read from the start.
  {
    Table t("PROFIT", {"y:num", "a:num"}, {"1,1", "2,2", "3,3"});
    t.decisions("y", {"a"});
    t.interval();
    ASSERT_TRUE(vekhost::misreport_rows(t.ds, -1));
    ASSERT_EQ(t.read(), 0) << t.log;
    ASSERT_EQ(t.m.nknot, 3);
    EXPECT_EQ(t.m.knot[0], 1);
    EXPECT_EQ(t.at(2, 0), 3);
  }
}

TEST(Zdecrea, EvaluationInterpolatesBetweenTheKnotsAroundThePrediction) {
  // Consequences near 1e14 make the consequence tolerance 45; the prediction 50 still lies between
  // the knots 20 and 100.
  Table t("PROFIT", {"y:num", "a:num"}, {"10,1e14", "20,1e14", "100,0"});
  t.decisions("y", {"a"});
  t.interval();
  ASSERT_EQ(t.read(), 0) << t.log;
  ASSERT_GT(t.m.tol, 40);
  t.m.decision = -1;
  t.m.pred[0] = 50;
  EXPECT_EQ(zdeccal(&t.m), 0);
  EXPECT_DOUBLE_EQ(t.m.expval[0], 1e14 * 50.0 / 80.0);
}

}  // namespace
