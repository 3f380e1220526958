// The output tables on hand-made trees: the path table's relation rows, its array form and count
// query; the rules table's rows per rule, role and statistic; a failed append; the trees of a
// cross-validation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/hs_data.h"
#include "host/test_util.h"
#include "kel/assess/kelseq.h"
#include "kel/rules/kelcv_testutil.h"
#include "kel/rules/kelnlib_testutil.h"
#include "kel/data/keldata.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/grow/kelregt.h"
#include "kel/score/kelout.h"

namespace {
using nlibtest::Grown;

// A library in a temporary folder: output tables to write and read back as text rows, each
// "a|b|c" with numbers as %.15g ("." missing, ".I" for the special missing value I) and
// character values without trailing blanks.
struct Lib {
  TempDir dir;
  Lib() {
    std::string err;
    EXPECT_TRUE(vekhost::assign_library("KOT", dir.path.string(), &err)) << err;
  }
  VekDataSet *out(const char *member) {
    std::string err;
    VekDataSet *ds = vekhost::open_data_set({"KOT", member}, true, &err);
    EXPECT_NE(ds, nullptr) << err;
    return ds;
  }
  std::vector<std::string> close_and_read(VekDataSet *ds, const char *member, std::string *header = nullptr) {
    EXPECT_EQ(vekhost::close_data_set(ds), 0);
    std::string err;
    VekDataSet *in = vekhost::open_data_set({"KOT", member}, false, &err);
    EXPECT_NE(in, nullptr) << err;
    std::vector<std::string> rows;
    if (in == nullptr) return rows;
    const int n = vekhost::variable_count(in);
    if (header != nullptr) {
      header->clear();
      for (int v = 1; v <= n; ++v) *header += (v > 1 ? "|" : "") + vekhost::variable(in, v)->name;
    }
    for (int64_t r = 0; r < vekhost::row_count(in); ++r) {
      std::string row;
      for (int v = 1; v <= n; ++v) {
        if (v > 1) row += "|";
        if (vekhost::variable(in, v)->numeric) {
          const double x = vekhost::numeric_value(in, r, v);
          uint64_t bits = 0;
          std::memcpy(&bits, &x, 8);
          const char letter = vek_missing_letter(bits);
          if (letter == '.') row += ".";
          else if (letter != 0) row += std::string(".") + letter;
          else {
            char b[40];
            std::snprintf(b, sizeof b, "%.15g", x);
            row += b;
          }
        } else {
          std::string s = vekhost::char_value(in, r, v);
          while (!s.empty() && s.back() == ' ') s.pop_back();
          row += s;
        }
      }
      rows.push_back(row);
    }
    vekhost::abandon_data_set(in);
    return rows;
  }
};

std::string join(const std::vector<std::string> &rows) {
  std::string s;
  for (const auto &r : rows) s += r + "\n";
  return s;
}

// The standard tree: root 1 split at X 5 (leaves 2 and 3 → 3 splits on C into 4 {A,B}, 5 {C},
// 6 {D,E}), numbered.
struct Standard : Grown {
  Standard() {
    for (int32_t v : {X, C, O}) EXPECT_EQ(kel687(ctx->variable_set, v, 15), 0);
    standard();
    int32_t nodes = 0, leaves = 0;
    EXPECT_EQ(kel962(ctx, &nodes, &leaves), 0);
  }
};

// The rows of the path table of the standard tree: X < 5 gives ">=" without a bound and "<" 5
// with blank names; distributed missing values add ISMISSING; C's levels one "=" row each.
const std::vector<std::string> kStandardPath = {
    "2|1|X|X|>=||.",         "2|1|||<|      5|5",   "2|1|||ISMISSING||.",    "4|2|C|C|=|A|.",
    "4|2|C|C|=|B|.",         "4|2|C|C|ISMISSING||.", "4|2|X|X|>=|      5|5", "4|2|||<||.",
    "4|2|||ISMISSING||.",    "5|3|C|C|=|C|.",        "5|3|C|C|ISMISSING||.", "5|3|X|X|>=|      5|5",
    "5|3|||<||.",            "5|3|||ISMISSING||.",   "6|4|C|C|=|D|.",        "6|4|C|C|=|E|.",
    "6|4|C|C|ISMISSING||.",  "6|4|X|X|>=|      5|5", "6|4|||<||.",           "6|4|||ISMISSING||.",
};

TEST(PathTable, RowsOfEveryLeafAndTheirArrayForm) {
  Standard t;
  Lib lib;
  VekDataSet *ds = lib.out("PATH");
  ASSERT_EQ(kel466(t.ctx, ds, 0, nullptr), 0);
  std::string header;
  EXPECT_EQ(join(lib.close_and_read(ds, "PATH", &header)), join(kStandardPath));
  EXPECT_EQ(header, "NODE|LEAF|VAR_NAME|VARIABLE|RELATION|CHARACTER_VALUE|NUMERIC_VALUE");

  // The array form writes the same rows; the query gives the widths and the row count.
  int32_t nw = 0, vw = 0, rw = 0, cw = 0, rows = 0;
  ASSERT_EQ(KelOutPathVectorRows(t.ctx, 0, nullptr, &nw, &vw, &rw, &cw, &rows), 0);
  EXPECT_EQ(std::vector<int32_t>({nw, vw, rw, cw, rows}), std::vector<int32_t>({1, 1, 12, 19, 20}));
  std::vector<int32_t> nodes(rows), leaves(rows);
  std::vector<double> numbers(rows);
  std::vector<std::string> text[4];
  std::vector<char *> ptr[4];
  const int32_t widths[4] = {nw, vw, rw, cw};
  for (int k = 0; k < 4; ++k) {
    text[k].assign(rows, std::string(widths[k], '#'));
    for (auto &x : text[k]) ptr[k].push_back(x.data());
  }
  ASSERT_EQ(KelOutPathVector(t.ctx, 0, nullptr, nw, vw, rw, cw, rows, nodes.data(), leaves.data(), ptr[0].data(),
                             ptr[1].data(), ptr[2].data(), numbers.data(), ptr[3].data()),
            0);
  std::vector<std::string> got;
  for (int32_t r = 0; r < rows; ++r) {
    std::string line = std::to_string(nodes[r]) + "|" + std::to_string(leaves[r]);
    for (int k : {0, 1, 2, 3}) {
      std::string x = text[k][r];
      while (!x.empty() && x.back() == ' ') x.pop_back();
      line += "|" + x;
    }
    char b[40];
    std::snprintf(b, sizeof b, "%.15g", numbers[r]);
    line += std::string("|") + (wzmis(numbers[r]) ? "." : b);
    got.push_back(line);
  }
  EXPECT_EQ(join(got), join(kStandardPath));
  // One row too few for the arrays: -387; a buffer narrower than the table's: -323.
  EXPECT_EQ(KelOutPathVector(t.ctx, 0, nullptr, nw, vw, rw, cw, rows - 1, nodes.data(), nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            -387);
  EXPECT_EQ(KelOutPathVector(t.ctx, 0, nullptr, nw, vw, rw, cw - 1, rows, nodes.data(), nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            -323);
  vekhost::clear_conditions();
}

// Two rules on X along a path, each sending a missing value to its first branch: a missing X
// reaches node 4 (the first branch of node 3) only if it got past the root, which sends it to
// node 2; so only node 2's block has an ISMISSING row.
TEST(PathTable, MissingValuesReachOnlyWhereEveryRuleLetsThem) {
  Grown t;
  for (int32_t v : {t.X, t.C, t.O}) EXPECT_EQ(kel687(t.ctx->variable_set, v, 15), 0);
  auto cut = [&](int32_t id, double at) {
    KelRule *r = t.make(KEL_RULE_INTERVAL, KEL_MV_FIRST_BRANCH, 2);
    ASSERT_EQ(kel120(r, t.X, "<"), 0);
    ASSERT_EQ(kel121(r, at, -1), 0);
    ASSERT_EQ(kel122(r, 1), 0);
    t.install(id, r);
    ASSERT_EQ(kel529(t.ctx, id, 0), 0);
  };
  cut(1, 5);
  cut(3, 8);
  int32_t nodes = 0, leaves = 0;
  ASSERT_EQ(kel962(t.ctx, &nodes, &leaves), 0);
  Lib lib;
  VekDataSet *ds = lib.out("PATH");
  ASSERT_EQ(kel466(t.ctx, ds, 0, nullptr), 0);
  const std::vector<std::string> rows = lib.close_and_read(ds, "PATH");
  std::vector<std::string> missing_at;
  for (const std::string &r : rows)
    if (r.find("|ISMISSING|") != std::string::npos) missing_at.push_back(r.substr(0, r.find('|')));
  EXPECT_EQ(missing_at, std::vector<std::string>({"2"})) << join(rows);
  vekhost::clear_conditions();
}

TEST(PathTable, ListedNodesOneNodeTreeAndUnknownIdentifiers) {
  {
    // An inner node's path is written like a leaf's, with LEAF missing (-1 in the arrays).
    Standard t;
    const int32_t list[] = {3};
    int32_t rows = 0;
    ASSERT_EQ(KelOutPathVectorRows(t.ctx, 1, list, nullptr, nullptr, nullptr, nullptr, &rows), 0);
    ASSERT_EQ(rows, 3);
    std::vector<int32_t> leaves(3, 7);
    ASSERT_EQ(KelOutPathVector(t.ctx, 1, list, 1, 1, 12, 19, 3, nullptr, leaves.data(), nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              0);
    EXPECT_EQ(leaves, std::vector<int32_t>({-1, -1, -1}));
    // Seven identifiers the plant does not hold: five notes 600/40 and no rows.
    vekhost::clear_captured();
    const int32_t unknown[] = {41, 42, 43, 44, 45, 46, 47};
    ASSERT_EQ(KelOutPathVectorRows(t.ctx, 7, unknown, nullptr, nullptr, nullptr, nullptr, &rows), 0);
    EXPECT_EQ(rows, 0);
    const std::string log = vekhost::captured_log();
    int notes = 0;
    for (size_t at = log.find("is not in the tree"); at != std::string::npos; at = log.find("is not in the tree", at + 1))
      ++notes;
    EXPECT_EQ(notes, 5) << log;
    EXPECT_NE(log.find("Node 45 "), std::string::npos);
    EXPECT_EQ(log.find("Node 46 "), std::string::npos);
    vekhost::clear_captured();
  }
  {
    Grown t;  // the root alone: a leaf with an empty path
    for (int32_t v : {t.X, t.C, t.O}) EXPECT_EQ(kel687(t.ctx->variable_set, v, 15), 0);
    int32_t nodes = 0, leaves = 0, rows = -1;
    ASSERT_EQ(kel962(t.ctx, &nodes, &leaves), 0);
    ASSERT_EQ(KelOutPathVectorRows(t.ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &rows), 0);
    EXPECT_EQ(rows, 0);
  }
}

// A root split on X at 3.5 (missing values to branch 2, worth 12.3, one decimal), a competing
// nominal rule on C ({A, B} | {C}) and a surrogate on Z (labelled, agreement 0.8, cut 2.5).
struct Ruled : Grown {
  int32_t Z = 0;
  explicit Ruled(double worth = 12.3) {
    Z = variable("Z", 2, 0);
    for (int32_t v : {X, C, O, Z}) EXPECT_EQ(kel687(ctx->variable_set, v, 15), 0);
    EXPECT_EQ(kel680(ctx->variable_set, Z, 7, "the zed"), 0);
    KelRule *r = make(KEL_RULE_INTERVAL, KEL_MV_BEST_BRANCH, 8);
    EXPECT_EQ(kel120(r, X, "<"), 0);
    EXPECT_EQ(kel121(r, 3.5, -1), 0);
    EXPECT_EQ(kel122(r, -1), 0);
    EXPECT_EQ(kel123(r, 2), 0);
    EXPECT_EQ(kel127(r, worth, 0), 0);
    EXPECT_EQ(kel12h(r, 1), 0);
    install(1, r);
    EXPECT_EQ(kel529(ctx, 1, 0), 0);
    KelRule *c = make(KEL_RULE_NOMINAL, KEL_MV_BEST_BRANCH, 2, 8);
    EXPECT_EQ(kel114(c, C, 2), 0);
    for (auto [b, code] : {std::pair{1, 1}, {1, 2}, {2, 3}}) EXPECT_EQ(kel115(c, b, code), 0);
    EXPECT_EQ(kel116(c), 0);
    EXPECT_EQ(kel171(node(1), KEL_SUB_RULES, c, nullptr), 0);
    dsup_free(c);
    int64_t bytes = 0;
    EXPECT_EQ(kel097(8, KEL_RULE_INTERVAL, KEL_MV_BEST_BRANCH, 0, 1, &bytes), 0);
    auto *s = static_cast<KelRule *>(dsup_alloc(bytes));
    EXPECT_EQ(kel107(s, bytes, KEL_RULE_INTERVAL, KEL_MV_BEST_BRANCH, 8, 1), 0);
    EXPECT_EQ(kel120(s, Z, "<"), 0);
    EXPECT_EQ(kel121(s, 2.5, 2), 0);
    EXPECT_EQ(kel122(s, 1), 0);
    EXPECT_EQ(kel125(s, 0.8), 0);
    EXPECT_EQ(kel171(node(1), KEL_SUB_SURROGATES, s, nullptr), 0);
    dsup_free(s);
    int32_t nodes = 0, leaves = 0;
    EXPECT_EQ(kel962(ctx, &nodes, &leaves), 0);
  }
};

TEST(RulesTable, PrimaryCompetitorAndSurrogateRowByRow) {
  Ruled t;
  Lib lib;
  VekDataSet *ds = lib.out("RULES");
  ASSERT_EQ(kel467(t.ctx, ds, 0, nullptr, 0, nullptr), 0);
  std::string header;
  const std::vector<std::string> want = {
      "1|PRIMARY|1|VARIABLE|.|X",          "1|PRIMARY|1|NEWNODE|2|",
      "1|PRIMARY|1|MISSING|2|",            "1|PRIMARY|1|WORTH|12.3|",
      "1|PRIMARY|1|BRANCHES|2|",           "1|PRIMARY|1|DECIMALS|1|",
      "1|PRIMARY|1|INTERVAL|3.5|",         "1|COMPETITOR|2|VARIABLE|.|C",
      "1|COMPETITOR|2|MISSING|.|NO BRANCH ASSIGNED",
      "1|COMPETITOR|2|BRANCHES|2|",        "1|COMPETITOR|2|NOMINAL|1|A",
      "1|COMPETITOR|2|NOMINAL|1|B",        "1|COMPETITOR|2|NOMINAL|2|C",
      "1|SURROGATE|1|VARIABLE|.|Z",        "1|SURROGATE|1|LABEL|.|the zed",
      "1|SURROGATE|1|AGREEMENT|0.8|",      "1|SURROGATE|1|BRANCHES|2|",
      "1|SURROGATE|1|INTERVAL|2.5|",       "1|SURROGATE|1|ORDER|2|",
  };
  EXPECT_EQ(join(lib.close_and_read(ds, "RULES", &header)), join(want));
  EXPECT_EQ(header, "NODE|ROLE|RANK|STAT|NUMERIC_VALUE|CHARACTER_VALUE");
  for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);

  // The array form and the count query agree with the table, for each rule selection.
  struct Sel {
    int32_t selection, rows;
  } sels[] = {{0, 13}, {1, 19}, {2, 13}};
  for (const Sel &s : sels) {
    int32_t width = 0, rows = 0;
    ASSERT_EQ(kel46h(t.ctx, 0, nullptr, nullptr, s.selection, &width, &rows), 0);
    EXPECT_EQ(width, 19);
    EXPECT_EQ(rows, s.rows) << "selection " << s.selection;
    std::vector<int32_t> nodes(rows);
    std::vector<int16_t> roles(rows), ranks(rows), stats(rows);
    std::vector<double> numbers(rows);
    std::vector<std::string> text(rows, std::string(19, '#'));
    std::vector<char *> ptr;
    for (auto &x : text) ptr.push_back(x.data());
    ASSERT_EQ(kel46g(t.ctx, 0, nullptr, nullptr, s.selection, 19, rows, nodes.data(), roles.data(), ranks.data(),
                     stats.data(), numbers.data(), ptr.data()),
              0);
    if (s.selection == 1) {
      EXPECT_EQ(std::vector<int16_t>(roles.begin(), roles.begin() + 8), std::vector<int16_t>({3, 3, 3, 3, 3, 3, 3, 2}));
      EXPECT_EQ(std::vector<int16_t>(stats.begin(), stats.begin() + 7), std::vector<int16_t>({14, 9, 8, 13, 3, 4, 6}));
      EXPECT_EQ(stats[15], 1);
      EXPECT_DOUBLE_EQ(numbers[15], 0.8);
      EXPECT_EQ(text[12].substr(0, 2), "C ");
    }
    EXPECT_EQ(kel46g(t.ctx, 0, nullptr, nullptr, s.selection, 18, rows, nodes.data(), nullptr, nullptr, nullptr,
                     nullptr, nullptr),
              -323);
    EXPECT_EQ(kel46g(t.ctx, 0, nullptr, nullptr, s.selection, 19, rows - 1, nodes.data(), nullptr, nullptr, nullptr,
                     nullptr, nullptr),
              -387);
    vekhost::clear_conditions();
  }
}

TEST(RulesTable, InfiniteWorthAndRefusals) {
  Ruled t(2e154);
  std::vector<int16_t> stats(19);
  std::vector<double> numbers(19);
  ASSERT_EQ(kel46g(t.ctx, 0, nullptr, nullptr, 1, 19, 19, nullptr, nullptr, nullptr, stats.data(), numbers.data(),
                   nullptr),
            0);
  EXPECT_EQ(stats[3], 5);  // INFINITE
  uint64_t bits = 0;
  std::memcpy(&bits, &numbers[3], 8);
  EXPECT_EQ(vek_missing_letter(bits), 'I');
  EXPECT_EQ(kel_out_conform_nodes_trees(1, 2), -166);
  EXPECT_EQ(kel_out_conform_nodes_trees(0, 2), 0);
  EXPECT_EQ(kel_out_conform_nodes_trees(1, 1), 0);
  vekhost::clear_conditions();
}

TEST(NodeText, LinesOfAClassNode) {
  Standard t;
  // The target, classes A and B (a level table without a missing level, as the classes are).
  const int32_t T = t.variable("T", 0, 0);
  ASSERT_EQ(kel687(t.ctx->variable_set, T, 2), 0);
  int64_t table_bytes = 0;
  kel600(2, KEL_VCHR_COUNTS, 8, &table_bytes);
  auto *levels = static_cast<KelLevelTable *>(dsup_alloc(table_bytes));
  ASSERT_EQ(kel621(levels, table_bytes, KEL_VCHR_COUNTS, 8), 0);
  double code = 0;
  ASSERT_EQ(kel601(levels, "A", 1, &code), 0);
  ASSERT_EQ(kel601(levels, "B", 1, &code), 0);
  ASSERT_EQ(kel675(t.ctx->variable_set, T, levels), 0);
  // Node 3 holds 7.5 of class 1 and 2.5 of class 2; node 4 holds nothing.
  void *cap = nullptr;
  for (int32_t id : {3, 4}) {
    ASSERT_EQ(kel183(t.ctx->tree, KEL_SLOT_TARGET, &cap), 0);
    auto *ct = static_cast<KelClassTarget *>(cap);
    int64_t bytes = 0;
    ASSERT_EQ(kel479(ct, 0, 0, &bytes), 0);
    void *s = dsup_alloc(bytes);
    ASSERT_EQ(kel484(static_cast<KelClassNodeStats *>(s), ct, 0, 0, bytes), 0);
    ASSERT_EQ(kel170(t.node(id), KEL_SUB_TARGET_STATS, s, 0, nullptr), 0);  // the node keeps the block
    void *stats = nullptr;
    ASSERT_EQ(kel155(t.node(id), KEL_SUB_TARGET_STATS, 0, &stats), 0);
    double *w = nullptr;
    ASSERT_EQ(kel493(static_cast<KelClassNodeStats *>(stats), &w, nullptr, nullptr), 0);
    w[0] = id == 3 ? 7.5 : 0;
    w[1] = id == 3 ? 2.5 : 0;
    t.ngen(id)->train_count = id == 3 ? 10 : 0;
  }
  // Prior factors of 1, as growing leaves them without priors.
  auto *ct = static_cast<KelClassTarget *>(cap);
  ct->flags = (ct->flags | 0x10) & ~0x2u;
  double *factors = nullptr;
  ASSERT_EQ(kel506(ct, nullptr, nullptr, nullptr, &factors, nullptr, nullptr), 0);
  factors[0] = factors[1] = 1;
  int32_t lines = 0, second = 0;
  ASSERT_EQ(kel813(t.ctx, &lines, &second), 0);
  EXPECT_EQ(lines, 4);
  EXPECT_EQ(second, 1);
  double stats[4];
  int32_t count = 0;
  EXPECT_EQ(kel815(t.ctx, 3, 3, &count, stats), -379);  // too small for the lines
  vekhost::clear_conditions();
  ASSERT_EQ(kel815(t.ctx, 3, 4, &count, stats), 0);
  EXPECT_EQ(count, 4);
  char line[40];
  int32_t written = 0;
  struct Want {
    int32_t line;
    const char *text;
    int result;
  } wants[] = {{0, "NODE    :       3", 0}, {1, "N       :      10", 0}, {2, "A       :   75.0%", 0},
               {3, "B       :   25.0%", 0}};
  for (const Want &x : wants) {
    EXPECT_EQ(kel812(t.ctx, x.line, stats, 40, line, &written), x.result);
    EXPECT_EQ(std::string(line, written), x.text);
  }
  // N = 0: each level line shows 0.0 and answers 1.
  ASSERT_EQ(kel815(t.ctx, 4, 4, &count, stats), 0);
  EXPECT_EQ(kel812(t.ctx, 2, stats, 40, line, &written), 1);
  EXPECT_EQ(std::string(line, written), "A       :    0.0%");
  // The identifier 12345 fills line 0 to 17 characters.
  stats[0] = 12345;
  EXPECT_EQ(kel812(t.ctx, 0, stats, 40, line, &written), 0);
  EXPECT_EQ(std::string(line, written), "NODE    :   12345");
  EXPECT_EQ(written, 17);
  // Labels cut to their destination; the split input of a node, none for a leaf.
  char brief[10], full[10];
  int32_t bl = 0, fl = 0;
  ASSERT_EQ(kel814(t.ctx, 1, 10, brief, &bl, 10, full, &fl), 0);
  EXPECT_EQ(std::string(full, fl), "N Observat");
  EXPECT_EQ(fl, 10);
  ASSERT_EQ(kel811(t.ctx, 3, 10, brief, &bl), 0);
  EXPECT_EQ(std::string(brief, 10), "C         ");
  EXPECT_EQ(bl, 1);
  ASSERT_EQ(kel811(t.ctx, 4, 10, brief, &bl), 0);
  EXPECT_EQ(std::string(brief, 10), std::string(10, ' '));
  EXPECT_EQ(bl, 0);
}

TEST(PlotData, QuarticKernelWeights) {
  double w[KEL_PLOT_KERNEL_POINTS];
  int32_t n = 0;
  ASSERT_EQ(kel_plot_kernel(1, 4.3, &n, w), 0);
  ASSERT_EQ(n, 5);
  // (1 - (k/4.3)^2)^2 for k = -2..2, normalised (numpy).
  const double want[] = {0.15285383, 0.22269947, 0.2488934, 0.22269947, 0.15285383};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(w[i], want[i], 1e-8) << i;
  for (int i = 5; i < KEL_PLOT_KERNEL_POINTS; ++i) EXPECT_EQ(w[i], -1.7976931348623157e+308);
  // 45 points still fit; more are refused instead of writing past the array.
  ASSERT_EQ(kel_plot_kernel(1, 45.5, &n, w), 0);
  EXPECT_EQ(n, 45);
  EXPECT_EQ(kel_plot_kernel(1, 46, &n, w), -379);
  EXPECT_EQ(kel_plot_kernel(0, 4, &n, w), -388);
  vekhost::clear_conditions();
}

// An interval target: root 1 split at X 5 into leaves 2 and 3, rows of weight 1.
struct IntervalTree : Grown {
  void *it = nullptr;
  IntervalTree() {
    int64_t bytes = 0;
    EXPECT_EQ(kel360(0, 0, 0, &bytes), 0);
    it = dsup_alloc(bytes);
    EXPECT_EQ(kel367(static_cast<KelIntervalTarget *>(it), 0, 0, 0, bytes), 0);
    void *old = nullptr;
    EXPECT_EQ(kel183(ctx->tree, KEL_SLOT_TARGET, &old), 0);
    EXPECT_EQ(kel190(ctx->tree, KEL_SLOT_TARGET, it), 0);
    dsup_free(old);
    ctx->model_flags |= 0x1000;
    cuts(1, X, {5});
    EXPECT_EQ(kel529(ctx, 1, 0), 0);
  }
  void rows(int32_t id, std::vector<double> ys) {
    int64_t bytes = 0;
    auto *t = static_cast<KelIntervalTarget *>(it);
    ASSERT_EQ(kel330(t, 0, &bytes), 0);
    void *b = dsup_alloc(bytes);
    ASSERT_EQ(kel334(static_cast<KelIntervalNodeStats *>(b), t, 0, 0, bytes), 0);
    // The node keeps the block, in place of statistics it held.
    int32_t held = 0;
    ASSERT_EQ(kel154(node(id), KEL_SUB_TARGET_STATS, &held), 0);
    if (held > 0) {
      void *old = nullptr;
      ASSERT_EQ(kel167(node(id), KEL_SUB_TARGET_STATS, b, 0, &old), 0);
      dsup_free(old);
    } else {
      ASSERT_EQ(kel170(node(id), KEL_SUB_TARGET_STATS, b, 0, nullptr), 0);
    }
    auto *s = static_cast<KelIntervalNodeStats *>(b);
    ASSERT_EQ(kel341(s, 0), 0);
    for (double y : ys) ASSERT_EQ(kel338(s, 1, y, -1.0, -1, nullptr), 0);
    ASSERT_EQ(kel342(s), 0);
    ngen(id)->train_weight = ngen(id)->train_total = ngen(id)->train_count = static_cast<double>(ys.size());
  }
};

TEST(ClassificationMatrix, IntervalTargetFitStatistics) {
  struct Case {
    std::vector<double> left, right;
    double mse, r2;  // sklearn's mean_squared_error and r2_score of the leaf means
  } cases[] = {
      {{1, 2}, {3, 6}, 1.25, 1 - 1.25 / 3.5},
      {{3, 3}, {3, 3}, 0, -1},  // a root without variance: R SQUARED missing
  };
  for (const Case &c : cases) {
    IntervalTree t;
    std::vector<double> all = c.left;
    all.insert(all.end(), c.right.begin(), c.right.end());
    t.rows(1, all);
    t.rows(2, c.left);
    t.rows(3, c.right);
    int32_t nodes = 0, leaves = 0, rows = 0, columns = 0;
    ASSERT_EQ(kel962(t.ctx, &nodes, &leaves), 0);
    double m[4];
    EXPECT_EQ(kel817(t.ctx, 4, -1, &rows, &columns, m, nullptr, nullptr, nullptr), 0);
    for (const auto &x : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(x);
    ASSERT_EQ(rows, 4);
    ASSERT_EQ(columns, 1);
    EXPECT_DOUBLE_EQ(m[0], 4);
    EXPECT_DOUBLE_EQ(m[1], (all[0] + all[1] + all[2] + all[3]) / 4);
    EXPECT_NEAR(m[2], c.mse, 1e-12);
    if (c.r2 < 0) EXPECT_TRUE(wzmis(m[3]));
    else EXPECT_NEAR(m[3], c.r2, 1e-12);
    EXPECT_EQ(kel817(t.ctx, 3, -1, &rows, &columns, m, nullptr, nullptr, nullptr), -379);
    EXPECT_EQ(kel817(t.ctx, 4, -1, &rows, &columns, nullptr, nullptr, m, nullptr), -395);
    vekhost::clear_conditions();
  }
}

// The link and text columns of the node table: NODE|LEAF|PARENT|BRANCH|NBRANCHES|LINKWIDTH|
// NODETEXT|ABOVETEXT|BELOWTEXT.
std::vector<std::string> node_texts(KelContext *ctx, Lib &lib) {
  VekDataSet *ds = lib.out("NODES");
  EXPECT_EQ(kel465(ctx, ds, 0, nullptr, 0, nullptr), 0);
  for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
  std::string header;
  auto rows = lib.close_and_read(ds, "NODES", &header);
  std::vector<std::string> names;
  for (size_t at = 0;;) {
    size_t bar = header.find('|', at);
    names.push_back(header.substr(at, bar - at));
    if (bar == std::string::npos) break;
    at = bar + 1;
  }
  std::vector<std::string> out;
  for (const auto &r : rows) {
    std::vector<std::string> cells;
    for (size_t at = 0;;) {
      size_t bar = r.find('|', at);
      cells.push_back(r.substr(at, bar - at));
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    std::string line;
    for (const char *want : {"NODE", "LEAF", "PARENT", "BRANCH", "NBRANCHES", "LINKWIDTH", "NODETEXT", "ABOVETEXT",
                             "BELOWTEXT"}) {
      for (size_t k = 0; k < names.size(); ++k)
        if (names[k] == want) line += (line.empty() ? "" : "|") + cells[k];
    }
    out.push_back(line);
  }
  return out;
}

using nlibtest::class_target;

TEST(NodeTable, LinksAndTextsOfATableOfTrees) {
  {
    // One node: a leaf with LINKWIDTH 10, the colour, blank texts.
    Grown t;
    class_target(t);
    t.overview()->train_count = 10;
    t.ngen(1)->train_count = 7.5;
    int32_t nodes = 0, leaves = 0;
    ASSERT_EQ(kel962(t.ctx, &nodes, &leaves), 0);
    Lib lib;
    EXPECT_EQ(join(node_texts(t.ctx, lib)), "1|1|.|.|0|10|N:\t        7||\n");
    // With a plant list (and no cross-validation) TREE is the plant number + 1: the link layout.
    VekDataSet *ds = lib.out("LINKS");
    const int32_t plants[] = {0};
    ASSERT_EQ(kel46f(t.ctx, ds, 0, nullptr, 1, const_cast<int32_t *>(plants)), 0);
    std::string header;
    EXPECT_EQ(join(lib.close_and_read(ds, "LINKS", &header)), "1|1|1|.|.|0\n");
    EXPECT_EQ(header, "TREE|NODE|LEAF|PARENT|BRANCH|NBRANCHES");
  }
  {
    // X < 1.5 | [1.5, 3) | >= 3, then C's branches {A, B, C} | {D, E} under the middle node,
    // and O's levels under the last.  Counts 7.5 and 7.6 show 7 and 8; half the total, width 5.
    Grown t;
    class_target(t);
    EXPECT_EQ(kel680(t.ctx->variable_set, t.C, 6, "colour"), 0);
    t.cuts(1, t.X, {1.5, 3});
    ASSERT_EQ(kel529(t.ctx, 1, 0), 0);
    t.lists(3, t.C, 2, {{1, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}});
    ASSERT_EQ(kel529(t.ctx, 3, 0), 0);
    t.cuts(4, t.O, {2, 4});
    ASSERT_EQ(kel529(t.ctx, 4, 0), 0);
    t.overview()->train_count = 30;
    const std::pair<int32_t, double> counts[] = {{1, 30}, {2, 7.5}, {3, 15}, {4, 7.6}, {5, 15}, {6, 10}, {7, 5}};
    for (auto [id, n] : counts)
      if (t.ngen(id) != nullptr) t.ngen(id)->train_count = n;
    int32_t nodes = 0, leaves = 0;
    ASSERT_EQ(kel962(t.ctx, &nodes, &leaves), 0);
    Lib lib;
    const std::vector<std::string> want = {
        "1|.|.|.|3|10|N:\t       30||X",
        "2|1|1|1|0|2.5|N:\t        7|< 1.5|",
        "3|.|1|2|2|5|N:\t       15|[1.5,3)|colour",
        "5|2|3|1|0|5|N:\t       15|A, B...|",
        "6|3|3|2|0|3.33333333333333|N:\t       10|D, E|",
        "4|.|1|3|3|2.53333333333333|N:\t        8|>= 3|O",
        "7|4|4|1|0|1.66666666666667|N:\t        5|<= L1|",
        "8|5|4|2|0|1|N:\t        0|[L2,L3]|",  // no count: width 1, shows 0
        "9|6|4|3|0|1|N:\t        0|>= L4|",
    };
    EXPECT_EQ(join(node_texts(t.ctx, lib)), join(want));
    // Seven listed identifiers that the plant does not hold: five notes, no rows.
    vekhost::clear_captured();
    const int32_t unknown[] = {41, 42, 43, 44, 45, 46, 47};
    int32_t rows = -1, columns = 0;
    ASSERT_EQ(kel46d(t.ctx, 7, unknown, 0, nullptr, &rows, &columns), 0);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(columns, 5);
    const std::string log = vekhost::captured_log();
    EXPECT_NE(log.find("Node 45 is not in the tree"), std::string::npos) << log;
    EXPECT_EQ(log.find("Node 46 "), std::string::npos) << log;
    vekhost::clear_captured();
    // The link layout as an array, column-major, equals the table's rows.
    ASSERT_EQ(kel46d(t.ctx, 0, nullptr, 0, nullptr, &rows, &columns), 0);
    ASSERT_EQ(rows, 9);
    std::vector<double> a(45);
    ASSERT_EQ(kel46c(t.ctx, 0, nullptr, 0, nullptr, 9, 5, 0, 45, a.data()), 0);
    EXPECT_EQ(std::vector<double>(a.begin(), a.begin() + 9), std::vector<double>({1, 2, 3, 5, 6, 4, 7, 8, 9}));
    EXPECT_EQ(a[9 + 2], 1);   // PARENT of node 3
    EXPECT_EQ(a[18 + 2], 2);  // its BRANCH
    EXPECT_EQ(a[27 + 1], 1);  // LEAF of node 2
    EXPECT_EQ(a[36 + 0], 3);  // NBRANCHES of the root
    // The statistics layout: the count query sizes the array that the array form fills, one
    // row per listed value of each node; the predicted level's number counts from 1.
    int32_t stat_rows = 0;
    ASSERT_EQ(kel46b(t.ctx, 0, nullptr, 0, nullptr, &stat_rows, &columns), 0);
    EXPECT_EQ(columns, 3);
    ASSERT_GT(stat_rows, 0);
    EXPECT_EQ(stat_rows % 9, 0);
    std::vector<double> st(3 * stat_rows, -7);
    ASSERT_EQ(kel46a(t.ctx, 0, nullptr, 0, nullptr, stat_rows, 3, 1, 3 * stat_rows, st.data()), 0);
    // Per node: N, N with priors, the two posteriors and the predicted level (none here, as
    // the nodes hold no class counts: missing, not 1 + missing turned into a number).
    std::vector<double> codes;
    for (int32_t r = 0; r < 5; ++r) codes.push_back(st[3 * r + 1]);
    EXPECT_EQ(codes, std::vector<double>({4, 5, 7, 7, 6}));
    EXPECT_TRUE(wzmis(st[3 * 4 + 2]));
    EXPECT_EQ(st[0], 1);
    EXPECT_EQ(st[3 * (stat_rows - 1)], 9);
    EXPECT_EQ(kel46a(t.ctx, 0, nullptr, 0, nullptr, stat_rows, 3, 1, 3 * stat_rows - 1, st.data()), -379);
    // A smaller array than the rows need is refused instead of written past.
    EXPECT_EQ(kel46c(t.ctx, 0, nullptr, 0, nullptr, 9, 5, 0, 44, a.data()), -379);
    vekhost::clear_conditions();
  }
}

// A training data store of rows by variable position (the target last), made the context's.
struct TrainingRows {
  KelContext *ctx;
  KelTrainingDataSet *ds = nullptr;
  TrainingRows(KelContext *c, int32_t target, const std::vector<std::vector<double>> &rows) : ctx(c) {
    int64_t bytes = 0;
    kel000(&bytes);
    ds = static_cast<KelTrainingDataSet *>(dsup_alloc(bytes));
    EXPECT_EQ(kel005(ds, bytes, target, -1, -1), 0);
    KelDataPageSet *ps = nullptr;
    EXPECT_EQ(kel008(ds, target, 0, 1, 0, nullptr, &ps), 0);
    for (const auto &r : rows) EXPECT_EQ(kel009(ps, r.data()), 0);
    int64_t n = 0;
    EXPECT_EQ(kel007(ds, &n), 0);
    ctx->training_data = ds;
  }
  ~TrainingRows() {
    ctx->training_data = nullptr;
    kel001(ds);
    dsup_free(ds);
  }
};

// The plot rows of a rule, written and read back.
std::vector<std::string> plot_rows(KelContext *ctx, const KelRule *rule, int32_t mode, std::string *header,
                                   std::vector<double> *data = nullptr) {
  int64_t size = 0;
  EXPECT_EQ(kel461(ctx, rule, mode, &size), 0);
  void *block = dsup_alloc(size);
  Lib lib;
  VekDataSet *out = lib.out("PLOT");
  EXPECT_EQ(kel463(block, ctx, rule, mode, size - 8, out), -374);  // a block too small
  vekhost::clear_conditions();
  EXPECT_EQ(kel463(block, ctx, rule, mode, size, out), 0);
  for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
  auto rows = lib.close_and_read(out, "PLOT", header);
  if (data != nullptr) {
    int64_t H = 0;
    double *d = nullptr;
    EXPECT_EQ(kel462(block, nullptr, nullptr, nullptr, &H, &d), 0);
    data->assign(d, d + H);
  }
  dsup_free(block);
  return rows;
}

// Plot data of rules through the training data's gathering, against counts of the rows by
// branch (or input level) and class, as numpy's bincount of group x 2 + class gives them.
TEST(PlotData, CountsPerBranchAndPerInputLevelThroughTheGathering) {
  Grown t;
  class_target(t);
  int32_t T = 0;
  ASSERT_EQ(kel653(t.ctx->variable_set, 2, &T), 0);
  ASSERT_EQ(kel682(t.ctx->variable_set, T, 4, 1), 0);
  ASSERT_EQ(kel682(t.ctx->variable_set, t.C, 4, 1), 0);
  t.ctx->variable_set->targetLevelCount = 2;
  // x < 5 holds classes {0, 1, 1}, x >= 5 classes {0, 0, 0, 1}; C's levels 1, 1, 2, 3, 3, 3, 1.
  const double xs[] = {1, 2, 3, 6, 7, 8, 9}, cs[] = {1, 1, 2, 3, 3, 3, 1}, ys[] = {0, 1, 1, 0, 0, 0, 1};
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 7; ++i) {
    rows.emplace_back(T, 0.0);
    rows.back()[t.X - 1] = xs[i];
    rows.back()[t.C - 1] = cs[i];
    rows.back()[T - 1] = ys[i];
  }
  TrainingRows store(t.ctx, T, rows);
  KelRule *rule = t.make(KEL_RULE_INTERVAL, KEL_MV_BEST_BRANCH, 4);
  ASSERT_EQ(kel120(rule, t.X, "<"), 0);
  ASSERT_EQ(kel121(rule, 5, -1), 0);
  ASSERT_EQ(kel122(rule, -1), 0);
  ASSERT_EQ(kel123(rule, 2), 0);  // missing values to branch 2
  std::string header;
  std::vector<double> data;
  // Univariate: the level shares per branch in percent.
  EXPECT_EQ(join(plot_rows(t.ctx, rule, 0, &header, &data)),
            join({"1|A|33.3333333333333", "1|B|66.6666666666667", "2|A|75", "2|B|25"}));
  EXPECT_EQ(header, "BRANCH|YGROUP|N");
  EXPECT_EQ(std::vector<double>(data.begin(), data.begin() + 4), std::vector<double>({1, 2, 3, 1}));
  dsup_free(rule);

  // Bivariate on C, split {A, B} | {C, D, E}: the cross counts of each level (the missing level
  // first, blank) with the level's branch.
  rule = t.make(KEL_RULE_NOMINAL, KEL_MV_BEST_BRANCH, 2, 8);
  ASSERT_EQ(kel114(rule, t.C, 2), 0);
  for (auto [b, code] : {std::pair{1, 1}, {1, 2}, {2, 3}, {2, 4}, {2, 5}}) ASSERT_EQ(kel115(rule, b, code), 0);
  ASSERT_EQ(kel123(rule, 2), 0);
  ASSERT_EQ(kel116(rule), 0);
  auto cross = plot_rows(t.ctx, rule, 1, &header);
  EXPECT_EQ(header, "BRANCH|XGROUP|YGROUP|N");
  ASSERT_EQ(cross.size(), 12u);
  EXPECT_EQ(cross[0], "2||A|0");  // level 0, the missing level, goes where missing values go
  EXPECT_EQ(cross[11], "2|E|B|0");
  EXPECT_EQ(join(std::vector<std::string>(cross.begin() + 2, cross.begin() + 8)),
            join({"1|A|A|1", "1|A|B|2", "1|B|A|0", "1|B|B|1", "2|C|A|3", "2|C|B|0"}));
  dsup_free(rule);
}

// An interval target: the density of each branch (128 grid rows that sum to 1, X = Y on the
// grid) and the conditional mean against the input (bins with weight, their N adding up to the
// rows, then 128 rows of the target's distribution with X missing).
TEST(PlotData, DensitiesAndConditionalMeansOfAnIntervalTarget) {
  IntervalTree t;
  const int32_t Y = t.variable("Y", 2, 0);
  ASSERT_EQ(kel687(t.ctx->variable_set, Y, 2), 0);
  const double xs[] = {1, 2, 3, 6, 7, 8, 9, 9}, ys[] = {10, 12, 11, 20, 22, 21, 25, 24};
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 8; ++i) {
    rows.emplace_back(Y, 0.0);
    rows.back()[t.X - 1] = xs[i];
    rows.back()[Y - 1] = ys[i];
  }
  TrainingRows store(t.ctx, Y, rows);
  KelRule *rule = t.make(KEL_RULE_INTERVAL, KEL_MV_BEST_BRANCH, 4);
  ASSERT_EQ(kel120(rule, t.X, "<"), 0);
  ASSERT_EQ(kel121(rule, 5, -1), 0);
  ASSERT_EQ(kel122(rule, -1), 0);
  ASSERT_EQ(kel123(rule, 2), 0);
  std::string header;
  auto field = [](const std::string &row, int k) {
    size_t at = 0;
    for (int i = 0; i < k; ++i) at = row.find('|', at) + 1;
    return row.substr(at, row.find('|', at) - at);
  };
  auto dens = plot_rows(t.ctx, rule, 0, &header);
  EXPECT_EQ(header, "BRANCH|Y|N");
  ASSERT_EQ(dens.size(), 256u);
  for (int b = 0; b < 2; ++b) {
    double sum = 0;
    for (int j = 0; j < 128; ++j) {
      EXPECT_EQ(field(dens[128 * b + j], 0), std::to_string(b + 1));
      sum += std::stod(field(dens[128 * b + j], 2));
    }
    EXPECT_NEAR(sum, 1, 1e-12) << b;
  }
  auto means = plot_rows(t.ctx, rule, 1, &header);
  EXPECT_EQ(header, "BRANCH|X|Y|N");
  ASSERT_GT(means.size(), 128u);
  const size_t bins = means.size() - 128;
  double weight = 0, total = 0;
  for (size_t i = 0; i < bins; ++i) {
    const double x = std::stod(field(means[i], 1)), y = std::stod(field(means[i], 2)), n = std::stod(field(means[i], 3));
    EXPECT_EQ(field(means[i], 0), x < 5 ? "1" : "2");
    weight += n;
    total += n * y;
  }
  EXPECT_NEAR(weight, 8, 1e-12);
  EXPECT_NEAR(total, 145, 1e-9);  // the sum of the target
  for (size_t i = bins; i < means.size(); ++i) {
    EXPECT_EQ(field(means[i], 0), "2");  // the rule's branch count
    EXPECT_EQ(field(means[i], 1), ".");
  }
  dsup_free(rule);
}

TEST(NodeTable, BoostedModelColumns) {
  Grown t;
  class_target(t);
  t.ctx->tgen->model_kind = KEL_KIND_BOOST;
  t.ctx->tgen->trees_per_iteration = 1;
  t.ctx->tgen->selected_iteration = 0;
  t.ngen(1)->train_count = 12;
  t.ngen(1)->gamma = 0.25;
  int32_t nodes = 0, leaves = 0;
  ASSERT_EQ(kel962(t.ctx, &nodes, &leaves), 0);
  Lib lib;
  VekDataSet *ds = lib.out("BOOST");
  EXPECT_EQ(kel465(t.ctx, ds, 0, nullptr, 0, nullptr), 0);
  for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
  std::string header;
  EXPECT_EQ(join(lib.close_and_read(ds, "BOOST", &header)), "1|1|1|.|.|0|0|1|0.25|12\n");
  EXPECT_EQ(header, "TREE|NODE|LEAF|PARENT|BRANCH|NBRANCHES|DEPTH|TRAVERSAL|GAMMA|N");
  ds = lib.out("BSTAT");
  EXPECT_EQ(kel46e(t.ctx, ds, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(join(lib.close_and_read(ds, "BSTAT", &header)), "");
  EXPECT_EQ(header, "NODE|STAT|VALUE");
  vekhost::clear_conditions();
}

// A table whose appends fail: the writer stops with -298 at the first failed row.
int failing_write(VekReadRequest *) { return VEK_ENGINE_ERROR; }

TEST(OutputTables, FailedAppendStopsTheTable) {
  Ruled t;
  Grown g;  // a class target and a split for the node, leaf and matrix tables
  class_target(g);
  g.cuts(1, g.X, {5});
  ASSERT_EQ(kel529(g.ctx, 1, 0), 0);
  int32_t nodes = 0, leaves = 0;
  ASSERT_EQ(kel962(g.ctx, &nodes, &leaves), 0);
  Lib lib;
  for (int which = 0; which < 5; ++which) {
    VekDataSet *ds = lib.out("FAILS");
    VekEngineRoutine *kept = ds->engine;
    VekEngineRoutine engine[2] = {kept[0], failing_write};
    ds->engine = engine;
    int rc = 0;
    switch (which) {
      case 0: rc = kel467(t.ctx, ds, 0, nullptr, 0, nullptr); break;
      case 1: rc = kel466(t.ctx, ds, 0, nullptr); break;
      case 2: rc = kel465(g.ctx, ds, 0, nullptr, 0, nullptr); break;
      case 3: rc = kel810(g.ctx, ds); break;
      default: rc = kel816(g.ctx, ds); break;
    }
    EXPECT_EQ(rc, -298) << which;
    ds->engine = kept;
    vekhost::abandon_data_set(ds);
    vekhost::clear_conditions();
  }
}

}  // namespace

namespace {

// The TREE column of a cross-validation whose fold trees are stored as plants: with a plant list
// the main tree is tree 0 and each fold tree keeps its plant number (the fold trees are cut to the
// subtree that matches the main tree's in their own sequences); without the stored fold trees
// TREE is the plant number + 1; a single tree without a plant list has no TREE column and writes
// the current plant alone.
TEST(NodeTable, TreeColumnUnderCrossValidation) {
  for (bool stored : {true, false}) {
    cvtest::Plants t(2, 1, true);
    if (!stored) t.g->flag_word3 &= ~0x40000000u;
    // Each plant's subtree sequence: the root alone, chosen; a builder that has nothing to walk.
    std::vector<KelSubtreeSequenceBuilder *> builders;
    for (int32_t p = 0; p < 3; ++p) {
      ASSERT_EQ(kel559(t.ctx, p), 0);
      int64_t bytes = 0;
      ASSERT_EQ(kel581(1, &bytes), 0);
      auto *seq = static_cast<KelSubtreeSequence *>(dsup_alloc(bytes));
      ASSERT_EQ(kel589(seq, bytes, nullptr), 0);
      ASSERT_EQ(kel580(seq, 1, 0.5), 0);
      ASSERT_EQ(kel583(seq, 0, 5, 1, 0, 0), 0);
      ASSERT_EQ(kel591(seq), 0);
      int64_t builder_bytes = 0;
      ASSERT_EQ(kel880(t.ctx, &builder_bytes), 0);
      void *builder = dsup_alloc(builder_bytes);
      ASSERT_EQ(kel886(builder, builder_bytes), 0);
      builders.push_back(static_cast<KelSubtreeSequenceBuilder *>(builder));
      ASSERT_EQ(kel592(seq, builders.back()), 0);
      ASSERT_EQ(kel189(t.ctx->tree, KEL_SLOT_SEQUENCE), 0);
      ASSERT_EQ(kel190(t.ctx->tree, KEL_SLOT_SEQUENCE, seq), 0);
      t.overview()->overview_flags |= KEL_TROV_SUBTREE_SELECTED;
      t.overview()->selected_leaves = 1;
    }
    ASSERT_EQ(kel559(t.ctx, 0), 0);
    Lib lib;
    const int32_t plants[] = {0, 1, 2};
    for (bool listed : {true, false}) {
      VekDataSet *ds = lib.out("CVLINKS");
      const int rc = kel46f(t.ctx, ds, 0, nullptr, listed ? 3 : 0, listed ? const_cast<int32_t *>(plants) : nullptr);
      for (const auto &c : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(c);
      ASSERT_EQ(rc, 0) << stored << listed;
      std::string header;
      const std::string want = !listed ? "1|1|.|.|0\n"
                               : stored ? "0|1|1|.|.|0\n1|2|1|.|.|0\n2|3|1|.|.|0\n"
                                        : "1|1|1|.|.|0\n2|2|1|.|.|0\n3|3|1|.|.|0\n";
      EXPECT_EQ(join(lib.close_and_read(ds, "CVLINKS", &header)), want) << stored << listed;
      EXPECT_EQ(header, std::string(listed ? "TREE|" : "") + "NODE|LEAF|PARENT|BRANCH|NBRANCHES");
    }
    for (int32_t p = 0; p < 3; ++p) {
      ASSERT_EQ(kel559(t.ctx, p), 0);
      void *cap = nullptr;
      ASSERT_EQ(kel183(t.ctx->tree, KEL_SLOT_SEQUENCE, &cap), 0);
      EXPECT_EQ(kel592(static_cast<KelSubtreeSequence *>(cap), nullptr), 0);
      dsup_free(builders[static_cast<size_t>(p)]);
    }
    ASSERT_EQ(kel559(t.ctx, 0), 0);
  }
}

}  // namespace
