// Node queries, probe texts, path descriptions, plots and rule edits of library 02, run through the
// host's DECLARE and CALL on trees imposed by hand, so that every node's rows are known.  Expected
// figures come from pandas on the rows of each node (tools/refdata/make_uq_node_ref.py) or by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "host/host.h"
#include "host/hs_uq.h"
#include "host/program.h"

namespace {

vekhost::ProgramResult run(const std::string &program) {
  vekhost::clear_captured();
  return vekhost::run_program(program, "test.vek");
}

// The log line that starts with the prefix, without it ("" when there is none).
std::string line_of(const std::string &prefix) {
  std::istringstream in(vekhost::captured_log());
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return "<no line " + prefix + ">";
}

// The numbers that follow NAME= in a text, in order.
std::vector<double> numbers(const std::string &text, const std::string &name) {
  std::vector<double> out;
  std::regex re("\\b" + name + "=([-0-9.eE+]+)");
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
    out.push_back((*it)[1] == "." ? -1e300 : std::strtod((*it)[1].str().c_str(), nullptr));
  return out;
}

// Runs the program with a query of nodes 1 to 5 appended; the query's list as %PUTLIST wrote it.
std::string query_five(const std::string &program, const std::string &method, const std::string &name) {
  auto pr = run(program + "list all = [1, 2, 3, 4, 5];\ncall t." + method + "(" + name + ", all);\n%putlist " + name +
                ";\ndelete t;\n");
  EXPECT_EQ(pr.errors, 0) << vekhost::captured_log();
  std::string upper = name;
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return line_of(upper + " = ");
}

constexpr const char *kIris = R"(
libname ex 'examples/data';
declare tree t;
list ins = ['sepal_length', 'sepal_width', 'petal_length', 'petal_width'];
call t.SET_TARGET('species', 'NOMINAL');
call t.SET_IN(ins);
call t.OPEN_TRAIN_VEKDS('ex.iris');
call t.END_OF_INITIALIZATION();
call t.INPUT_TRAIN();
)";

// Iris split 1 -> 2 (petal_length < 2.45), 3; 3 -> 4 (petal_width < 1.75), 5.
constexpr const char *kIrisTree = R"(
list r1 = [[NAME='petal_length', WORTH=7.5, DEFAULT=2, GROUPS=[[VALUE=2.45], [VALUE=.]]]];
call t.APPLY_RULESET(1, r1, :nb, :fc);
%put SPLIT1=&SYSUQRC &nb &fc;
list r3 = [[NAME='petal_width', WORTH=2.25, DEFAULT=1, GROUPS=[[VALUE=1.75], [VALUE=.]], RELATION='<']];
call t.APPLY_RULESET(3, r3);
call t.COMPUTE_NODE_STATS();
list all = [1, 2, 3, 4, 5];
)";

TEST(UqNodeQueries, NavigationOfAHandBuiltTree) {
  // 1 -> 2, 3, 4, 5 by sepal_length (cuts 5, 6, 7); 2 -> 6, 7, 8 by sepal_width; 4 -> 9, 10.
  auto pr = run(std::string(kIris) + R"(
list r1 = [[NAME='sepal_length', DEFAULT=1, GROUPS=[[VALUE=5], [VALUE=6], [VALUE=7], [VALUE=.]]]];
call t.APPLY_RULESET(1, r1, :nb, :fc);
%put ROOT_SPLIT=&nb &fc;
list r2 = [[NAME='sepal_width', DEFAULT=1, GROUPS=[[VALUE=3], [VALUE=3.5], [VALUE=.]]]];
call t.APPLY_RULESET(2, r2);
list r4 = [[NAME='petal_width', DEFAULT=1, GROUPS=[[VALUE=1.75], [VALUE=.]]]];
call t.APPLY_RULESET(4, r4);
call t.COMPUTE_NODE_STATS();
call t.GET_ROOT(:root);
call t.GET_PARENT(1, :p1);
call t.GET_PARENT(9, :p9);
call t.GET_NUMBER_OF_BRANCHES(2, :b2);
%put ROOT=&root &p1 &p9 &b2;
call t.GET_BRANCHES(2, br);
call t.GET_BRANCHES(8, leafbr);
call t.GET_PATH(9, path);
call t.GET_PATH(0, nopath);
call t.GET_LEAVES(0, leaves);
call t.GET_LEAVES(4, below4);
%putlist br; %putlist leafbr; %putlist path; %putlist nopath; %putlist leaves; %putlist below4;
call t.GET_NUMBER_OF_NODES(:nodes, :nleaves);
%put COUNTS=&nodes &nleaves;
%let never = kept;
call t.GET_NUMBER_OF_NODES();
%let only = &SYSUQRC;
call t.GET_LEAVES(2, lv2, :never);
%put ONLY=&only &SYSUQRC &never;
call t.GET_NUMBER_OF_RULES(1, :r, :s);
call t.GET_NUMBER_OF_RULES(8, :lr, :ls);
%put RULES=&r &s &lr &ls;
delete t;
)");
  EXPECT_EQ(pr.errors, 0) << vekhost::captured_log();
  struct Row {
    const char *prefix, *value;
  } rows[] = {
      {"ROOT_SPLIT=", "4 2"},        {"ROOT=", "1 0 4 3"},
      {"BR = ", "[6, 7, 8]"},        {"LEAFBR = ", "[]"},
      {"PATH = ", "[1, 4, 9]"},      {"NOPATH = ", "[]"},
      {"LEAVES = ", "[6, 7, 8, 3, 9, 10, 5]"},
      {"BELOW4 = ", "[9, 10]"},      {"COUNTS=", "10 7"},
      // Only the return code; the fifth position of GET_LEAVES is never written.
      {"ONLY=", "0 0 kept"},
      // A split node: its primary rule and no surrogate; a leaf: none, and -1.
      {"RULES=", "1 0 0 -1"},
  };
  for (const Row &r : rows) EXPECT_EQ(line_of(r.prefix), r.value) << r.prefix;
}

TEST(UqNodeQueries, IrisPosteriorsAndVariablesEqualTheRowsOfEachNode) {
  auto pr = run(std::string(kIris) + kIrisTree + R"(
call t.GET_NODE_POSTERIOR('versicolor', post, all);
list lv = ['virginica', 'setosa  ', '   '];
call t.GET_NODE_TARGET_NOMINAL(lv, best, all);
list vars = ['sepal_length', 'petal_width', 'petal_length'];
call t.GET_NODE_VARIABLE(vars, split, all);
list sel = [3, 99, 4];
call t.GET_NODE_TARGET_NOMINAL(lv, some, sel);
list ids = [1, 5];
call t.GET_DECISIONS(ids, dec);
%putlist post; %putlist best; %putlist split; %putlist some; %putlist dec;
delete t;
)");
  EXPECT_EQ(pr.errors, 0) << vekhost::captured_log();
  EXPECT_EQ(line_of("SPLIT1="), "0 2 2");
  const std::string post = line_of("POST = ");
  EXPECT_EQ(numbers(post, "NODEID"), (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_EQ(numbers(post, "NOBS"), (std::vector<double>{150, 50, 100, 54, 46}));
  // Shares of versicolor among each node's rows (pandas).
  const std::vector<double> versicolor = {0.3333333333333333, 0.0, 0.5, 0.9074074074074074, 0.021739130434782608};
  const auto got = numbers(post, "VALUE");
  ASSERT_EQ(got.size(), versicolor.size()) << post;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], versicolor[i], 1e-15) << i;
  // No validation data: no validation items at all.
  EXPECT_EQ(post.find("VNOBS"), std::string::npos);
  // The best class by its place in the caller's list (trailing blanks trimmed, blanks skipped):
  // setosa is 2nd, virginica 1st, versicolor unlisted (-1); the root's tie goes to the first class.
  const std::string best = line_of("BEST = ");
  EXPECT_EQ(numbers(best, "VALUE"), (std::vector<double>{2, 2, -1, -1, 1})) << best;
  const auto share = numbers(best, "VALUE_Z");
  const std::vector<double> top = {0.3333333333333333, 1.0, 0.5, 0.9074074074074074, 0.9782608695652174};
  ASSERT_EQ(share.size(), top.size()) << best;
  for (size_t i = 0; i < top.size(); ++i) EXPECT_NEAR(share[i], top[i], 1e-15) << i;
  // The splitting variable by its place in the list, with the worth the rule was given.
  EXPECT_EQ(line_of("SPLIT = "),
            "[[NODEID=1, NOBS=150, VALUE=3, VALUE_Z=7.5], [NODEID=2, NOBS=50, VALUE=., VALUE_Z=.], "
            "[NODEID=3, NOBS=100, VALUE=2, VALUE_Z=2.25], [NODEID=4, NOBS=54, VALUE=., VALUE_Z=.], "
            "[NODEID=5, NOBS=46, VALUE=., VALUE_Z=.]]");
  // A selection whose second id names no node ends the walk after the first.
  EXPECT_EQ(numbers(line_of("SOME = "), "NODEID"), (std::vector<double>{3}));
  EXPECT_EQ(vekhost::captured_log().find("Traceback"), std::string::npos) << vekhost::captured_log();
  // Without a decision matrix a node decides for its best class: index + 2 (setosa on the root's
  // tie, virginica at node 5).
  EXPECT_EQ(line_of("DEC = "), "[2, 4]");
}

TEST(UqNodeQueries, DiabetesMeansAndVariancesEqualTheRowsOfEachNode) {
  const std::string iv = query_five(R"(
libname ex 'examples/data';
declare tree t;
list ins = ['age', 'bmi', 's5'];
call t.SET_TARGET('progression', 'INTERVAL');
call t.SET_IN(ins);
call t.OPEN_TRAIN_VEKDS('ex.diabetes');
call t.END_OF_INITIALIZATION();
call t.INPUT_TRAIN();
list r1 = [[NAME='bmi', DEFAULT=1, GROUPS=[[VALUE=27], [VALUE=.]]]];
call t.APPLY_RULESET(1, r1);
list r2 = [[NAME='s5', DEFAULT=1, GROUPS=[[VALUE=4.6], [VALUE=.]]]];
call t.APPLY_RULESET(2, r2);
call t.COMPUTE_NODE_STATS();
)", "GET_NODE_TARGET_INTERVAL", "iv");
  EXPECT_EQ(numbers(iv, "NOBS"), (std::vector<double>{442, 270, 172, 171, 99})) << iv;
  const std::vector<double> mean = {152.13348416289594, 119.95555555555555, 202.6453488372093, 96.30994152046783,
                                    160.7979797979798};
  const std::vector<double> var = {5929.884896910383, 3784.64987654321, 5120.589338831802, 2143.9682637392693,
                                   3984.706662585453};
  const auto m = numbers(iv, "VALUE"), v = numbers(iv, "VALUE_Z");
  ASSERT_EQ(m.size(), mean.size()) << iv;
  ASSERT_EQ(v.size(), var.size()) << iv;
  for (size_t i = 0; i < mean.size(); ++i) {
    EXPECT_NEAR(m[i], mean[i], 1e-9 * mean[i]) << i;
    EXPECT_NEAR(v[i], var[i], 1e-9 * var[i]) << i;
  }
}


// A tree of its root alone has no importance: every input is listed with no worth and no rules, an
// answer and not a failure, so no traceback is written.
TEST(UqImportance, RootAloneListsEveryInputWithoutATraceback) {
  std::string program = kIris;
  program.replace(program.find("call t.OPEN_TRAIN_VEKDS"), 0, "call t.SET_MAXIMUM_DEPTH(0);\n");
  auto pr = run(program + "call t.TRAIN();\ncall t.GET_VARIABLE_IMPORTANCE(imp);\n%put IMP=&SYSUQRC;\n%putlist imp;\n"
                          "delete t;\n");
  EXPECT_EQ(pr.errors, 0) << vekhost::captured_log();
  EXPECT_EQ(line_of("IMP="), "0");
  EXPECT_EQ(line_of("IMP = "),
            "[[NAME='sepal_length', LABEL='', WORTH=0, N=0], [NAME='sepal_width', LABEL='', WORTH=0, N=0], "
            "[NAME='petal_length', LABEL='', WORTH=0, N=0], [NAME='petal_width', LABEL='', WORTH=0, N=0]]");
  EXPECT_EQ(vekhost::captured_log().find("Traceback"), std::string::npos) << vekhost::captured_log();
}

// A grown node's rules taken, the node pruned, and the rules given back: the new children hold
// the rows and statistics the pruned ones held and belong to the tree shown (the subtree chosen after
// the prune ended at the node); UNDO takes the edit back to the pruned tree, which TRAIN then grows
// again as it first grew.  Under the default
// p-value criterion the primary rule evaluated on the node's rows is worth what growth stored, before
// and after the prune.
TEST(UqRuleEdits, RuleSetGivenBackAfterPrune) {
  auto pr = run(std::string(kIris) + R"(
call t.TRAIN();
list lv = ['setosa', 'versicolor', 'virginica'];
list old = [4, 5];
call t.GET_NODE_TARGET_NOMINAL(lv, before, old);
call t.GET_RULESET(1, rs1);
call t.GET_RULESET(3, rs3);
call t.GET_RULESET(4, rs4);
list p1 = [NAME='petal_width', DEFAULT=2, GROUPS=[[VALUE=0.8], [VALUE=.]], RELATION='<'];
list p3 = [NAME='petal_width', DEFAULT=1, GROUPS=[[VALUE=1.75], [VALUE=.]], RELATION='<'];
list p4 = [NAME='petal_length', DEFAULT=1, GROUPS=[[VALUE=4.95], [VALUE=.]], RELATION='<'];
call t.EVALUATE_RULE(1, p1, :w1);
call t.EVALUATE_RULE(4, p4, :w4);
call t.GET_SUBTREE_SEQUENCE(sq0);
call t.PRUNE(3);
call t.GET_LEAVES(0, pruned);
call t.EVALUATE_RULE(3, p3, :w3);
%put WORTHS=&w1 &w3 &w4;
call t.APPLY_RULESET(3, rs3, :nb, :fc);
%put APPLIED=&SYSUQRC &nb &fc;
call t.COMPUTE_NODE_STATS();
call t.GET_BRANCHES(3, kids);
call t.GET_LEAVES(0, shown);
call t.GET_NODE_TARGET_NOMINAL(lv, after, kids);
call t.UNDO();
call t.GET_LEAVES(0, undone);
%putlist before; %putlist after; %putlist pruned; %putlist undone; %putlist kids; %putlist shown;
%putlist rs1; %putlist rs3; %putlist rs4;
call t.TRAIN();
call t.GET_NUMBER_OF_NODES(:nodes, :leaves);
%put REGROWN=&nodes &leaves;
call t.GET_SUBTREE_SEQUENCE(sq);
%putlist sq; %putlist sq0;
delete t;
)");
  EXPECT_EQ(pr.errors, 0) << vekhost::captured_log();
  EXPECT_EQ(line_of("PRUNED = "), "[2, 3]");
  const std::string applied = line_of("APPLIED=");
  EXPECT_EQ(applied.rfind("0 2 ", 0), 0u) << applied;
  std::string before = line_of("BEFORE = "), after = line_of("AFTER = ");
  EXPECT_NE(before.find("NOBS=54"), std::string::npos) << before;
  before = std::regex_replace(before, std::regex("NODEID=\\d+"), "");
  after = std::regex_replace(after, std::regex("NODEID=\\d+"), "");
  EXPECT_EQ(after, before);
  EXPECT_EQ(line_of("KIDS = "), "[9, 10]");
  EXPECT_EQ(line_of("SHOWN = "), "[2, 9, 10]");
  EXPECT_EQ(line_of("UNDONE = "), "[2, 3]");
  // Grown again from the pruned tree (the leaf 3 of its subtree choice split once more): the whole
  // tree and the sequence of the first growth.
  EXPECT_EQ(line_of("REGROWN="), "7 4");
  EXPECT_EQ(line_of("SQ = "), line_of("SQ0 = "));
  EXPECT_NE(line_of("SQ0 = ").find("LEAVES=[1, 2, 3, 4]"), std::string::npos) << line_of("SQ0 = ");
  // Each stored worth is the primary rule's LOGWORTH, the first in its list.
  std::string stored;
  for (const char *rs : {"RS1 = ", "RS3 = ", "RS4 = "}) {
    const auto w = numbers(line_of(rs), "LOGWORTH");
    ASSERT_FALSE(w.empty()) << rs;
    stored += (stored.empty() ? "" : " ") + vekhost::uq_number_text(w[0]);
  }
  EXPECT_EQ(line_of("WORTHS="), stored);
  // The root by hand: petal_width < 0.8 separates the 50 setosa, Pearson 150 on 2 degrees of freedom,
  // -log10 p = 75 / ln 10; petal_width has 22 values and growth's thinned table counts 16 of them,
  // C(15, 1) = 15 cuts: 75 / ln 10 - log10 15.
  EXPECT_NEAR(numbers(line_of("RS1 = "), "LOGWORTH")[0], 75 / std::log(10.0) - std::log10(15.0), 1e-9);
  EXPECT_EQ(vekhost::captured_log().find("Traceback"), std::string::npos) << vekhost::captured_log();
}

// A nominal input under the p-value criterion: its rule is adjusted by the groupings of its levels
// (Stirling numbers), not by cuts of ordered levels, when evaluated as when grown.  Six levels of 10
// rows; Y in 9, 8, 7, 2, 1 and 3 of them.
TEST(UqRuleEdits, NominalRuleEvaluatedAsGrownUnderPValues) {
  const std::string dir = ::testing::TempDir() + "uq02nominal";
  std::filesystem::create_directories(dir);
  {
    std::ofstream out(dir + "/six.csv");
    out << "k,y\n";
    const int yes[6] = {9, 8, 7, 2, 1, 3};
    for (int level = 0; level < 6; ++level)
      for (int i = 0; i < 10; ++i) out << 'K' << level + 1 << ',' << (i < yes[level] ? 'Y' : 'N') << '\n';
  }
  auto pr = run("libname f '" + dir + R"(';
declare tree t;
call t.SET_TARGET('y', 'BINARY');
list ks = ['k'];
list ka = [LEVEL='NOMINAL'];
call t.SET_IN(ks, ka);
call t.SET_MAXIMUM_BRANCHES(2);
call t.OPEN_TRAIN_VEKDS('f.six');
call t.END_OF_INITIALIZATION();
call t.INPUT_TRAIN();
call t.TRAIN();
call t.GET_RULESET(1, rs1);
%putlist rs1;
list k1 = [NAME='k', DEFAULT=1, GROUPS=[[VALUE=['K1', 'K2', 'K3']], [VALUE=['K4', 'K5', 'K6']]]];
call t.EVALUATE_RULE(1, k1, :w);
%put W=&w;
delete t;
)");
  EXPECT_EQ(pr.errors, 0) << vekhost::captured_log();
  const auto stored = numbers(line_of("RS1 = "), "LOGWORTH");
  ASSERT_FALSE(stored.empty()) << vekhost::captured_log();
  // The same figure, to the last bits the two sums of the Pearson statistic may differ by (rows here,
  // atoms in growth); adjusted as an ordered input it would be log10 31 - log10 5 = 0.79 apart.
  EXPECT_NEAR(std::strtod(line_of("W=").c_str(), nullptr), stored[0], 1e-12);
  // SciPy: 24 of 30 against 6 of 30, Pearson 21.6 on 1 degree of freedom, -log10 p = 5.473852277168914;
  // S(6, 2) = 31 groupings: 5.473852277168914 - log10 31 = 3.982490583334642, above the unmerged
  // table's 3.20505453016304 (21.6 on 5 degrees of freedom).
  EXPECT_NEAR(stored[0], 3.982490583334642, 1e-9);
}

// The grown iris tree: 1 -> 2 (petal_width < 0.8), 3; 3 -> 4 (petal_width < 1.75), 5;
// 4 -> 6 (petal_length < 4.95), 7.
TEST(UqRuleEdits, RuleSetOfAGrownNodeGivenBackUndoneAndEvaluated) {
  auto pr = run(std::string(kIris) + R"(
call t.TRAIN();
list lv = ['setosa', 'versicolor', 'virginica'];
call t.GET_NODE_LOCATION(3, loc3);
call t.GET_NODE_LOCATION(0, loc0);
call t.GET_NODE_LOCATION(6, loc6);
%putlist loc3; %putlist loc0; %putlist loc6;
list old = [4, 5];
call t.GET_NODE_TARGET_NOMINAL(lv, before, old);
call t.GET_RULESET(3, rs3);
%putlist rs3;
call t.APPLY_RULESET(3, rs3, :nb, :fc);
%put APPLIED=&SYSUQRC &nb &fc;
call t.COMPUTE_NODE_STATS();
list new = [9, 10];
call t.GET_NODE_TARGET_NOMINAL(lv, after, new);
call t.GET_LEAVES(0, leaves);
%putlist before; %putlist after; %putlist leaves;
call t.UNDO();
call t.GET_BRANCHES(3, back);
call t.GET_LEAVES(0, leaves2);
%putlist back; %putlist leaves2;
list none = [NAME='petal_width', DEFAULT=2, GROUPS=[[VALUE=0.1], [VALUE=.]]];
list nonel = [[NAME='petal_width', DEFAULT=2, GROUPS=[[VALUE=0.1], [VALUE=.]]]];
call t.APPLY_RULESET(2, nonel, :nb, :fc);
%put EMPTY=&nb &fc;
call t.EVALUATE_RULE(11, none, :w0);
%put W0=&SYSUQRC &w0;
call t.BRANCH(1);
%put BRANCH=&SYSUQRC;
delete t;
declare tree g;
call g.SET_TARGET('species', 'NOMINAL');
call g.SET_IN(ins);
call g.SET_CRITERION('GINI');
call g.OPEN_TRAIN_VEKDS('ex.iris');
call g.END_OF_INITIALIZATION();
call g.INPUT_TRAIN();
call g.TRAIN();
call g.GET_RULESET(3, rs3g);
%putlist rs3g;
list pw = [NAME='petal_width', DEFAULT=1, GROUPS=[[VALUE=1.75], [VALUE=.]], RELATION='<'];
call g.EVALUATE_RULE(3, pw, :w3);
%put W3=&w3;
delete g;
)");
  EXPECT_EQ(pr.errors, 1) << vekhost::captured_log();  // the BRANCH of a split node
  // Pre-order numbering 1, 2, 3, 4, 6, 7, 5.
  EXPECT_EQ(line_of("LOC3 = "), "[DEPTH=1, LOCID=3, LOCLAST=7]");
  EXPECT_EQ(line_of("LOC0 = "), "[DEPTH=0, LOCID=1, LOCLAST=7]");
  EXPECT_EQ(line_of("LOC6 = "), "[DEPTH=3, LOCID=5, LOCLAST=5]");
  // The worth of a grown node's primary rule evaluated on its rows is the worth the growth stored
  // (Gini: no adjustment of the worth).
  const std::string rs3g = line_of("RS3G = ");
  EXPECT_EQ(rs3g.rfind("[[NAME='petal_width', LEVEL='INTERVAL', LABEL='', FORMAT='BEST12.', WORTH=", 0), 0u) << rs3g;
  const auto stored = numbers(rs3g, "WORTH");
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(line_of("W3="), vekhost::uq_number_text(stored[0]));
  // By hand: node 3 holds 50 versicolor and 50 virginica; petal_width < 1.75 sends 49 and 5 left,
  // 1 and 45 right: 0.5 - 0.54 * 490 / 2916 - 0.46 * 90 / 2116.
  EXPECT_NEAR(stored[0], 0.5 - 0.54 * 490 / 2916 - 0.46 * 90 / 2116, 1e-15);
  // The node's rules given back: two new children (9, 10: ids from the tree's node counter) with the
  // rows and statistics of 4 and 5.
  EXPECT_EQ(line_of("APPLIED="), "0 2 9");
  std::string before = line_of("BEFORE = "), after = line_of("AFTER = ");
  before = std::regex_replace(before, std::regex("NODEID=\\d+"), "");
  after = std::regex_replace(after, std::regex("NODEID=\\d+"), "");
  EXPECT_EQ(after, before);
  EXPECT_NE(before.find("NOBS=54"), std::string::npos) << before;
  EXPECT_EQ(line_of("LEAVES = "), "[2, 9, 10]");
  // UNDO brings the grown subtree back.
  EXPECT_EQ(line_of("BACK = "), "[4, 5]");
  EXPECT_EQ(line_of("LEAVES2 = "), "[2, 6, 7, 5]");
  // No row of node 2 has petal_width below 0.1: its first child (11) has none, and no worth.
  EXPECT_EQ(line_of("EMPTY="), "2 11");
  EXPECT_EQ(line_of("W0="), "0 .");
  // A node without rows is an answer, not a failure: the only traceback is that of the BRANCH below.
  const std::string log = vekhost::captured_log();
  EXPECT_EQ(log.find("Traceback"), log.rfind("Traceback")) << log;
  EXPECT_NE(vekhost::captured_log().find("Module error 316"), std::string::npos);
  EXPECT_EQ(line_of("BRANCH="), "3");
}

// A small table: x = 1 .. 30; c = LEV001 .. LEV030; o = O01 (rows 1 - 10), O02, O03; d = SHORT but
// on row 30 a text of 23 characters; y = A (rows 1, 2), B (3 - 7), C (8 - 12), A.
std::string small_table() {
  const std::string dir = ::testing::TempDir() + "uq02query";
  std::filesystem::create_directories(dir);
  std::ofstream out(dir + "/small.csv");
  out << "x,c,o,d,y\n";
  for (int i = 1; i <= 30; ++i) {
    char c[8];
    std::snprintf(c, sizeof c, "LEV%03d", i);
    out << i << ',' << c << ",O0" << (i - 1) / 10 + 1 << ',' << (i == 30 ? "ABCDEFGHIJKLMNOPQRSTUVW" : "SHORT") << ','
        << (i <= 2 ? 'A' : i <= 7 ? 'B' : i <= 12 ? 'C' : 'A') << '\n';
  }
  return "libname f '" + dir + "';\n";
}

constexpr const char *kSmall = R"(
declare tree t;
call t.SET_TARGET('y', 'NOMINAL');
list xs = ['x'];
list xa = [LEVEL='INTERVAL'];
call t.SET_IN(xs, xa);
list cs = ['c'];
list ca = [LEVEL='NOMINAL'];
call t.SET_IN(cs, ca);
list ds = ['d'];
call t.SET_IN(ds, ca);
list os = ['o'];
list oa = [LEVEL='ORDINAL'];
call t.SET_IN(os, oa);
call t.OPEN_TRAIN_VEKDS('f.small');
call t.END_OF_INITIALIZATION();
call t.INPUT_TRAIN();
)";

TEST(UqProbes, SplitLinesOfIntervalAndNominalBranches) {
  std::string lev[31];
  for (int i = 1; i <= 30; ++i) {
    char c[8];
    std::snprintf(c, sizeof c, "LEV%03d", i);
    lev[i] = c;
  }
  auto group = [&](int from, int to) {
    std::string g = "[VALUE=[";
    for (int i = from; i <= to; ++i) g += (i > from ? ", '" : "'") + lev[i] + "'";
    return g + "]]";
  };
  auto pr = run(small_table() + kSmall + R"(
list r1 = [[NAME='x', DEFAULT=2, GROUPS=[[VALUE=12.5], [VALUE=.]]]];
call t.APPLY_RULESET(1, r1);
list r2 = [[NAME='x', DEFAULT=2, GROUPS=[[VALUE=3.5], [VALUE=.]]]];
call t.APPLY_RULESET(2, r2);
call t.COMPUTE_NODE_STATS();
list sel = [1, 4, 5];
call t.GET_PROBE_SPLITS(ps, sel);
list lv = ['B', 'A', 'C'];
list two = [2];
call t.GET_NODE_TARGET_NOMINAL(lv, nom, two);
list one = [1];
call t.GET_PROBE_STATS(st, one);
list rn = [[NAME='c', DEFAULT=2, GROUPS=[)" + group(1, 12) + ", " + group(13, 30) + R"(]]];
call t.APPLY_RULESET(3, rn);
list kids = [6, 7];
call t.GET_PROBE_SPLITS(pn, kids);
call t.COMPUTE_NODE_STATS();
list six = [6];
call t.GET_PROBE_STATS(s6, six);
%putlist s6;
list ro = [[NAME='o', DEFAULT=2, GROUPS=[[VALUE=['O02', 'O03']], [VALUE=['O01']]]]];
call t.APPLY_RULESET(4, ro);
list grand = [8, 9];
call t.GET_PROBE_SPLITS(po, grand);
list r3 = [[NAME='x', DEFAULT=3, GROUPS=[[VALUE=5.5], [VALUE=.], [VALUE=.]]]];
call t.APPLY_RULESET(5, r3);
list three = [10, 11, 12];
call t.GET_PROBE_SPLITS(p3, three);
list rd = [[NAME='d', DEFAULT=2, GROUPS=[[VALUE=['SHORT']], [VALUE=['ABCDEFGHIJKLMNOPQRSTUVW']]]]];
call t.APPLY_RULESET(7, rd);
list long = [13, 14];
call t.GET_PROBE_SPLITS(pl, long);
%putlist ps; %putlist nom; %putlist st; %putlist pn; %putlist po; %putlist p3; %putlist pl;
delete t;
)");
  EXPECT_EQ(pr.errors, 0) << vekhost::captured_log();
  EXPECT_EQ(line_of("PS = "),
            "[[NODEID=1, TEXT='NODE : 1       ', TEXT='NODE CONTAINS ALL THE DATA'], "
            "[NODEID=4, TEXT='NODE : 4       ', TEXT='INPUT: x', TEXT='FROM : (No lower bound)', "
            "TEXT='TO   : 3.5    '], "
            "[NODEID=5, TEXT='NODE : 5       ', TEXT='INPUT: x', TEXT='FROM : 3.5    ', "
            "TEXT='TO   : (No upper bound)', TEXT='ALSO : MISSING VALUES']]");
  // Products 2, 5, 5 of A, B, C listed second, first, third: B wins the tie, 5 / 12 = 0.5 / 1.2.
  const std::string nom = line_of("NOM = ");
  EXPECT_EQ(numbers(nom, "NOBS"), (std::vector<double>{12})) << nom;
  EXPECT_EQ(numbers(nom, "VALUE"), (std::vector<double>{1})) << nom;
  const auto z = numbers(nom, "VALUE_Z");
  ASSERT_EQ(z.size(), 1u) << nom;
  EXPECT_NEAR(z[0], 0.5 / 1.2, 1e-15);
  EXPECT_EQ(line_of("ST = "),
            "[[NODEID=1, TEXT='NODE    :       1', TEXT='N       :      30', TEXT='A       :   66.7%', "
            "TEXT='B       :   16.7%', TEXT='C       :   16.7%', TEXT='SPLIT   : x      ']]");
  // 12 categories of 6 characters: 4 lines of 3 (28 characters); 18: 5 lines showing 15, the rest
  // left out, and the branch of the missing values says so.
  std::string twelve = "[NODEID=6, TEXT='NODE : 6       ', TEXT='INPUT: c'";
  for (int i = 1; i <= 12; i += 3)
    twelve += ", TEXT='" + std::string(i == 1 ? "VALUE: " : "     : ") + " " + lev[i] + " " + lev[i + 1] + " " +
              lev[i + 2] + "'";
  std::string eighteen = "[NODEID=7, TEXT='NODE : 7       ', TEXT='INPUT: c'";
  for (int i = 13; i <= 27; i += 3)
    eighteen += ", TEXT='" + std::string(i == 13 ? "VALUE: " : "     : ") + " " + lev[i] + " " + lev[i + 1] + " " +
                lev[i + 2] + "'";
  eighteen += ", TEXT='ALSO : MISSING VALUES AND OTHERS']";
  EXPECT_EQ(line_of("PN = "), "[" + twelve + "], " + eighteen + "]");
  // No row reaches node 6 (x above 12.5 and c among LEV001 - LEV012): no class lines.
  EXPECT_EQ(line_of("S6 = "), "[[NODEID=6, TEXT='NODE    :       6', TEXT='N       :       0']]");
  // Ordinal groups given out of order are sorted, the default (the group of O01) going with its
  // group: the first branch runs to O01 and takes the missing values, the second from O02.
  EXPECT_EQ(line_of("PO = "),
            "[[NODEID=8, TEXT='NODE : 8       ', TEXT='INPUT: o', TEXT='FROM : (No lower bound)', TEXT='TO   : O01', "
            "TEXT='ALSO : MISSING VALUES'], "
            "[NODEID=9, TEXT='NODE : 9       ', TEXT='INPUT: o', TEXT='FROM : O02', TEXT='TO   : (No upper bound)']]");
  // Three branches, the last for the missing values alone: the second has no upper bound.
  EXPECT_EQ(line_of("P3 = "),
            "[[NODEID=10, TEXT='NODE : 10      ', TEXT='INPUT: x', TEXT='FROM : (No lower bound)', TEXT='TO   : 5.5    '], "
            "[NODEID=11, TEXT='NODE : 11      ', TEXT='INPUT: x', TEXT='FROM : 5.5    ', TEXT='TO   : (No upper bound)'], "
            "[NODEID=12, TEXT='NODE : 12      ', TEXT='INPUT: x', TEXT='VALUE: MISSING ONLY']]");
  // A category of 23 characters is never shown, and its branch is not complete.
  EXPECT_EQ(line_of("PL = "),
            "[[NODEID=13, TEXT='NODE : 13      ', TEXT='INPUT: d', TEXT='VALUE:  SHORT'], "
            "[NODEID=14, TEXT='NODE : 14      ', TEXT='INPUT: d', TEXT='ALSO : MISSING VALUES AND OTHERS']]");
}

// Bad input: each call fails with its condition and a clear message; nothing is left behind.
TEST(UqNodeQueries, BadInputFailsWithItsCondition) {
  struct Case {
    const char *statement, *error;
  } cases[] = {
      {"call t.GET_PARENT(0, :p);", "Module error 323"},
      {"call t.GET_PARENT(2147483648, :p);", "Module error 323"},
      {"call t.GET_PATH(-1, l);", "Module error 323"},
      {"call t.GET_DECISIONS(big, l);", "Module error 323"},
      {"call t.GET_NODE_POSTERIOR('setosa', l, nested);", "Module error 300"},
      {"call t.GET_NODE_POSTERIOR('setosa', l, zero);", "Module error 292"},
      {"call t.GET_NODE_TARGET_INTERVAL(l);", "Module error 390"},
      {"call t.GET_NODE_POSTERIOR('daisy', l);", "Module error 323"},
      {"call t.GET_NODE_VARIABLE(zero, l);", "Module error 300"},
      {"call t.GET_NODE_VARIABLE(names, l);", "Module error 323"},
      {"call t.GET_NODE_DECISION(names, l);", "Module error 323"},
      {"call t.GET_BRANCHES(1);", "needs at least 2 argument(s)"},
      {"call t.EVALUATE_RULE(0, r, :w);", "Module error 323"},
      {"call t.APPLY_RULESET(2147483648, rs);", "Module error 323"},
      {"call t.APPLY_RULESET(1, flat);", "Module error 300"},
      {"call t.BRANCH(1);", "Module error 316"},
      {"call t.PATH_DESCRIPTION('');", "Module error 343"},
      {"call t.PATH_DESCRIPTION('x.txt', zero);", "Module error 292"},
      {"call t.PLOT_UNIVARIATE('work.p', 0);", "Module error 323"},
      {"call u.PLOT_UNIVARIATE('work.p', 1);", "Module error 316"},
      {"call t.PLOT_BIVARIATE('work.p', 3);", "needs at least 3 argument(s)"},
      {"call u.GET_PROBE_STATS(l);", "failed"},
  };
  for (const Case &c : cases) {
    auto pr = run(std::string(kIris) + R"(
call t.TRAIN();
declare tree u;
list big = [1, 2147483647];
list nested = [1, [2]];
list zero = [1, 0];
list r = [NAME='petal_width', DEFAULT=1, GROUPS=[[VALUE=1], [VALUE=.]]];
list rs = [[NAME='petal_width', DEFAULT=1, GROUPS=[[VALUE=1], [VALUE=.]]]];
list flat = [1];
list names = ['no_such'];
)" + c.statement + "\ndelete u; delete t;");
    EXPECT_EQ(pr.errors, 1) << c.statement << "\n" << vekhost::captured_log();
    EXPECT_NE(vekhost::captured_log().find(c.error), std::string::npos) << c.statement << "\n"
                                                                         << vekhost::captured_log();
    EXPECT_EQ(vekhost::uq_last_release().blocks, 0) << c.statement;
    EXPECT_EQ(vekhost::uq_last_release().open_tables, 0) << c.statement;
  }
}


// The statistics list of an iris tree: entries 1-3 (the classes) in domain 3, 6 and 7 in domain 2,
// 9 (the default), 11, 12 and 14 in domain 1, 15 in none.  Each case sets a list and reads the
// selections back.
TEST(UqStatisticsList, SelectionsAndTheDefaultsOfDomains) {
  const std::string no1 = "[SELECT='NO', ID=9, DOMAIN=1, FORMAT=' '], [SELECT='NO', ID=11, DOMAIN=1, FORMAT=' '], "
                          "[SELECT='NO', ID=12, DOMAIN=1, FORMAT=' '], [SELECT='NO', ID=14, DOMAIN=1, FORMAT=' ']";
  struct Case {
    std::string list;
    const char *rc;     // the return code of SET_STATISTICS_LIST
    const char *after;  // SELECT of entries 9, 11, 12, 14, 6, 1 afterwards
  } cases[] = {
      {"[" + no1 + "]", "3", "NNNNYY"},  // no default given: -301, the deselections stay
      {"[" + std::string(no1).replace(no1.find("ID=9, DOMAIN=1,"), 15, "ID=9, DOMAIN=1, DEFAULT='YES',") + "]", "0",
       "YNNNYY"},
      // Domains 2 and 3 both selected in the same call: domain 1 may stay empty.
      {"[" + no1 + ", [SELECT='YES', ID=6, DOMAIN=2, FORMAT=' '], [SELECT='YES', ID=1, DOMAIN=3, FORMAT=' ']]", "0",
       "NNNNYY"},
      {"[[SELECT='NEVER', ID=99999, DOMAIN=9], [SELECT='YES', ID=11, DOMAIN=1, FORMAT='$CHAR12.']]", "0", "YYNNYY"},
      // A default on an entry of no domain has no place: it is let be.
      {"[[SELECT='NO', ID=15, DOMAIN=-1, DEFAULT='YES', FORMAT=' ']]", "0", "YNNNYY"},
      {"[[SELECT='NO', ID=6, DOMAIN=2]]", "3", "YNNNNY"},
      {"[[SELECT='YES', ID=32767, DOMAIN=1, FORMAT=' ']]", "3", "YNNNYY"},
      {"[[SELECT='YES', ID=11, DOMAIN=4, FORMAT=' ']]", "3", "YNNNYY"},
      {"[[SELECT='MAYBE', ID=11, DOMAIN=1, FORMAT=' ']]", "3", "YNNNYY"},
      {"[[ID=11, DOMAIN=1, FORMAT=' ']]", "3", "YNNNYY"},
      {"[5]", "3", "YNNNYY"},
  };
  for (const Case &c : cases) {
    run(std::string(kIris) + "call t.GET_STATISTICS_LIST(first);\nlist s = " + c.list + R"(;
call t.SET_STATISTICS_LIST(s);
%put SET=&SYSUQRC;
call t.GET_STATISTICS_LIST(back);
%putlist back;
call t.SET_STATISTICS_LIST(back);
%put AGAIN=&SYSUQRC;
delete t;
)");
    EXPECT_EQ(line_of("SET="), c.rc) << c.list << "\n" << vekhost::captured_log();
    const std::string back = line_of("BACK = ");
    std::string after;
    for (int id : {9, 11, 12, 14, 6, 1}) {
      std::smatch m;
      const std::regex re("SELECT='(\\w+)', ID=" + std::to_string(id) + ",");
      after += std::regex_search(back, m, re) ? m[1].str().substr(0, 1) : "?";
    }
    EXPECT_EQ(after, c.after) << c.list << "\n" << back;
    // A list read back is taken back unchanged.
    EXPECT_EQ(line_of("AGAIN="), "0") << c.list;
    EXPECT_EQ(vekhost::uq_last_release().blocks, 0);
  }
}


// The assessment value of each node of the grown iris tree, by measure: the share of all rows that
// the node misclassifies (the default), or the node's Gini impurity times its share of the rows.
TEST(UqNodeQueries, AssessmentValueByMeasure) {
  struct Case {
    const char *set;
    std::vector<double> values;  // nodes 1 to 5: 150/50 (50, 50, 50), 50/0, 100 (50, 50), 54 (49, 5), 46 (1, 45)
  } cases[] = {
      {"", {100.0 / 150, 0, 50.0 / 150, 5.0 / 150, 1.0 / 150}},
      {"call t.SET_MODEL_ASSESSMENT('IMPURITY');",
       {2.0 / 3, 0, 100.0 / 150 * 0.5, 54.0 / 150 * 490 / 2916, 46.0 / 150 * 90 / 2116}},
  };
  for (const Case &c : cases) {
    std::string program = kIris;
    program.replace(program.find("call t.OPEN_TRAIN_VEKDS"), 0, std::string(c.set) + "\n");
    const std::string as = query_five(program + "call t.TRAIN();\n", "GET_NODE_ASSESSMENT", "as");
    const auto got = numbers(as, "VALUE");
    ASSERT_EQ(got.size(), c.values.size()) << as;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.values[i], 1e-15) << c.set << " node " << i + 1;
    EXPECT_EQ(as.find("VALID"), std::string::npos);
  }
}

// A rule set is read whole before the node is touched: a bad rule leaves the node as it was; items
// beyond the node's rule limit are neither read nor installed.
TEST(UqRuleEdits, BadRuleSetLeavesTheNodeAsItWas) {
  auto pr = run(std::string(kIris) + R"(
call t.TRAIN();
list bad = [[NAME='petal_width', DEFAULT=1, GROUPS=[[VALUE=1.75], [VALUE=.]]], [NAME='no_such', GROUPS=[]]];
call t.APPLY_RULESET(3, bad);
%put BAD=&SYSUQRC;
call t.GET_BRANCHES(3, kids);
call t.GET_NUMBER_OF_RULES(3, :r, :s);
call t.GET_NUMBER_OF_NODES(:n, :l);
%putlist kids;
%put KEPT=&r &n &l;
call t.SET_MAXIMUM_RULES(1);
call t.APPLY_RULESET(3, bad, :nb);
%put ONE=&SYSUQRC &nb;
call t.GET_NUMBER_OF_RULES(3, :r);
%put RULES=&r;
delete t;
)");
  EXPECT_EQ(pr.errors, 1) << vekhost::captured_log();
  EXPECT_EQ(line_of("BAD="), "3");
  EXPECT_EQ(line_of("KIDS = "), "[4, 5]");
  EXPECT_EQ(line_of("KEPT="), "3 7 4");
  EXPECT_EQ(line_of("ONE="), "0 2");
  EXPECT_EQ(line_of("RULES="), "1");
}


// In interactive mode the descriptions are of every node without branches, found by walking the
// whole tree (nodes pruned away by an edit are not among them), however many there are.
TEST(UqPathDescription, InteractiveModeDescribesEveryLeaf) {
  const std::string file = ::testing::TempDir() + "uq02query_paths.txt";
  std::string program = kIris;
  program.replace(program.find("call t.OPEN_TRAIN_VEKDS"), 0, "call t.INTERACTIVE();\n");
  auto pr = run(program + R"(
call t.TRAIN();
list r = [[NAME='sepal_length', DEFAULT=1, GROUPS=[[VALUE=5], [VALUE=6], [VALUE=7], [VALUE=.]]]];
call t.APPLY_RULESET(3, r, :nb, :fc);
%put SPLIT=&nb &fc;
call t.PATH_DESCRIPTION(')" + file + R"(');
delete t;
)");
  EXPECT_EQ(pr.errors, 0) << vekhost::captured_log();
  EXPECT_EQ(line_of("SPLIT="), "4 9");
  std::ifstream in(file);
  std::vector<int> described;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("  NODE    :", 0) == 0) described.push_back(std::atoi(line.c_str() + 11));
  std::sort(described.begin(), described.end());
  EXPECT_EQ(described, (std::vector<int>{2, 9, 10, 11, 12}));
}


// Credit split on debt below 25278 (pandas: 420 rows, 128 bad; 180 rows, 99 bad; all 600, 227 bad).
// Accepting earns 10 on a good row and loses 10 on a bad one, rejecting nothing: a node accepts
// while fewer than half its rows are bad.
TEST(UqNodeQueries, DecisionsOfAProfitTable) {
  auto pr = run(R"(
libname ex 'examples/data';
declare tree t;
call t.SET_TARGET('bad', 'BINARY');
list ins = ['age', 'debt'];
call t.SET_IN(ins);
list alts = ['Accept', 'Reject'];
call t.SET_DECISION_ALTERNATIVES(alts);
list u = [Accept=['1'=-10, '0'=10], Reject=['1'=0, '0'=0]];
call t.SET_UTILITY(u, 'PROFIT');
call t.OPEN_TRAIN_VEKDS('ex.credit');
call t.END_OF_INITIALIZATION();
call t.INPUT_TRAIN();
list r = [[NAME='debt', DEFAULT=1, GROUPS=[[VALUE=25278], [VALUE=.]]]];
call t.APPLY_RULESET(1, r);
call t.COMPUTE_NODE_STATS();
list all = [1, 2, 3];
list names = ['Reject', 'Accept'];
call t.GET_NODE_DECISION(names, nd, all);
call t.GET_DECISIONS(all, d);
call t.GET_NODE_POSTERIOR('1', p, all);
%putlist nd; %putlist d; %putlist p;
delete t;
)");
  EXPECT_EQ(pr.errors, 0) << vekhost::captured_log();
  // The decision by its place in the caller's list, and by its index + 2 (Accept 0, Reject 1).
  EXPECT_EQ(line_of("ND = "), "[[NODEID=1, NOBS=600, VALUE=2], [NODEID=2, NOBS=420, VALUE=2], [NODEID=3, NOBS=180, VALUE=1]]");
  EXPECT_EQ(line_of("D = "), "[2, 2, 3]");
  const auto p = numbers(line_of("P = "), "VALUE");
  ASSERT_EQ(p.size(), 3u);
  EXPECT_NEAR(p[0], 227.0 / 600, 1e-15);
  EXPECT_NEAR(p[1], 128.0 / 420, 1e-15);
  EXPECT_NEAR(p[2], 99.0 / 180, 1e-15);
}

}  // namespace
