// Decision score code, byte for byte against the files of testdata/zdeccod (each read and checked by
// hand once): class and interval matrices, LOSS, costs, checks with priors, and the failures.
// With VEK_UPDATE_GOLDEN set the files are written instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "kel/assess/zdec.h"
#include "subs/zcod.h"
#include "subs/zpw.h"

namespace {

// The path starts at VEK_SOURCE_DIR, so the result does not depend on the directory the test runs
// in.
std::string golden_path(const std::string &name) {
  return std::string(VEK_SOURCE_DIR) + "/kel/assess/testdata/zdeccod/" + name + ".txt";
}

// A name entry over a literal.
DecisionNameEntry entry(const char *text) {
  // The entry borrows the literal and copies nothing: const is cast away only to fit the field, so
  // the text must outlive the entry. Both lengths leave out the terminator; "P_Y" gives 3.
  DecisionNameEntry e{};
  e.text = const_cast<char *>(text);
  e.length = e.allocated = static_cast<uint16_t>(std::strlen(text));
  return e;
}

// A matrix with its names as the tree library's code writer gives them.
struct Matrix {
  // The pointers inside m lead into the vectors and members of this same struct. A copied Matrix
  // would still point at the buffers of its source, so each test builds its own in place.
  DecisionMatrix m{};
  std::vector<double> matrix, prior, oldprior, knot;
  std::vector<char> levels, labels;
  std::vector<DecisionNameEntry> posts;
  DecisionNameEntry pred = entry("P_Y");
  std::vector<unsigned char> costs;
  int32_t priorvar = 1, oldpriorvar = 2;

  // The values run row by row, one row per level or knot and one column per decision: with ndec 3,
  // {10, 0, -2, -50, 0, 4} is the row 10, 0, -2 followed by the row -50, 0, 4.
  Matrix(int32_t ndec, std::vector<double> values, int maximize) : matrix(std::move(values)) {
    m.ndec = ndec;
    m.matrix = matrix.data();
    m.maximize = maximize;
    m.nocost = 1;
    // The same bits as kEpsBits in zdecrea.cpp, about 4.5e-13, so the generated tolerances match
    // those of a matrix that was read from a table.
    m.eps = std::bit_cast<double>(0x3D60000000000002ull);
    double largest = 0;
    for (double v : matrix) largest = std::max(largest, std::fabs(v));
    m.tol = m.eps * largest;
    m.label_width = 8;
    labels.assign(static_cast<size_t>(ndec) * 8, ' ');
    // Five characters, such as "Dec A", go into a blank slot of eight bytes; no terminator is
    // stored, and label_width alone tells where a label ends.
    for (int32_t d = 0; d < ndec; ++d) std::memcpy(&labels[static_cast<size_t>(d) * 8], (std::string("Dec ") + char('A' + d)).data(), 5);
    m.labels = labels.data();
    const char *names[6] = {"CP_Y", "BP_Y", "D_Y", "EP_Y", "IC_Y", "ROI_Y"};
    const char *texts[6] = {"Computed Profit", "Best Profit", "Decision", "Expected Profit", "Investment Cost",
                            "Return on Investment"};
    for (int i = 0; i < 6; ++i) m.code_name[i] = entry(names[i]), m.code_label[i] = entry(texts[i]);
    m.target_name = entry("Y");
    m.code_target = entry("F_Y");
    m.code_into = entry("I_Y");
    m.code_into_label = entry("Into: Y");
    m.code_norm = entry("F_Y");
    m.code_norm_label = entry("Formatted Target: Y");
    m.into_len = 8;
  }
  // Makes the target a class target, since a nonzero npostvar is what zdecrea takes as its sign
  // too. There are four posterior names, so at most four levels fit, each of at most 32
  // characters.
  void classes(std::vector<const char *> texts) {
    m.nlevel = m.npostvar = static_cast<int32_t>(texts.size());
    m.level_width = 32;
    levels.assign(texts.size() * 32, ' ');
    static const char *post_names[] = {"P_YA", "P_YB", "P_YC", "P_YD"};
    for (size_t i = 0; i < texts.size(); ++i) {
      std::memcpy(&levels[i * 32], texts[i], std::strlen(texts[i]));
      posts.push_back(entry(post_names[i]));
    }
    m.levels = levels.data();
    // Taken after the loop because push_back may move the entries while the vector grows.
    m.code_post = posts.data();
  }
  // One knot is needed for each row of the matrix. npostvar stays 0, which leaves the target an
  // interval one.
  void knots(std::vector<double> k) {
    knot = std::move(k);
    m.npredvar = 1;
    m.nknot = static_cast<int64_t>(knot.size());
    m.knot = knot.data();
    m.code_pred = &pred;
  }
  void priors(std::vector<double> p, std::vector<double> old) {
    prior = std::move(p), oldprior = std::move(old);
    m.prior = prior.data(), m.oldprior = oldprior.data();
    m.priorvar = &priorvar, m.oldpriorvar = &oldpriorvar;
  }
  // Costs: a constant, or (NaN) the variable named.
  void cost_list(std::vector<double> constants, std::vector<const char *> variables) {
    const int32_t n = static_cast<int32_t>(constants.size());
    // The block holds the count, one flag byte per decision, 34 bytes per variable and then the
    // constants. Room is taken for n constants, so {5, NaN} with "price" gets 4 + 2 + 34 + 16 = 56
    // bytes, of which the last 8 stay zero.
    costs.assign(4 + n + 34 * variables.size() + 8 * n, 0);
    std::memcpy(costs.data(), &n, 4);
    size_t v = 0;
    unsigned char *names = costs.data() + 4 + n;
    unsigned char *values = names + 34 * variables.size();
    for (int32_t i = 0; i < n; ++i) {
      // Only NaN differs from itself. Each NaN uses up the next name, so variables must hold one
      // name per NaN, in the same order.
      if (constants[i] != constants[i]) {
        costs[4 + i] = 1;
        const int16_t l = static_cast<int16_t>(std::strlen(variables[v]));
        std::memcpy(names + 34 * v, &l, 2);
        std::memset(names + 34 * v + 2, ' ', 32);
        std::memcpy(names + 34 * v + 2, variables[v], static_cast<size_t>(l));
        ++v;
      } else {
        // Copied bytewise because the flags and names before it leave the constants at an
        // unaligned address. The pointer moves on for constants alone, so they lie packed without
        // gaps for the variables.
        std::memcpy(values, &constants[i], 8);
        values += 8;
      }
    }
    m.cost_spec = costs.data();
    m.ncost = n;
    m.usecost = 1, m.nocost = 0, m.revenue = 1;
  }
};

// Runs the generator through a writer on the log; the code it wrote and its result.
std::string generate(Matrix &x, bool residual, int *result, int pmml = 0, PmmlObject *document = nullptr) {
  CodeWriter w{};
  w.line_size = 78;
  w.width = 20;
  w.precision = 4;
  w.residual = residual ? 1 : 0;
  std::memset(w.prefix, ' ', 16);
  w.comment_begin = zcodcombegvek;
  w.comment_end = zcodcomendvek;
  vekhost::clear_captured();
  EXPECT_EQ(zcodopn(&w, nullptr), 0);
  // Cleared again after the open, so that the returned text starts with what zdeccod writes. Width
  // and precision are set once more so that it sees 20 and 4 whatever the open left there.
  vekhost::clear_captured();
  w.width = 20;
  w.precision = 4;
  w.pmml = pmml;
  w.pmml_document = document;
  *result = zdeccod(&x.m, &w, 0);
  // PMML mode is switched off before the close, which therefore runs as for ordinary code.
  w.pmml = 0;
  EXPECT_EQ(zcodcls(&w), 0);
  // Code and messages share the captured log, so the result can hold either or both.
  std::string s = vekhost::captured_log();
  vekhost::clear_captured();
  return s;
}

void expect_golden(const std::string &name, const std::string &code) {
  const std::string path = golden_path(name);
  // The variable only has to exist, even with an empty value; the file is then rewritten and
  // nothing is compared.
  if (std::getenv("VEK_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << code;
    return;
  }
  // Binary mode on both sides keeps line ends untranslated, which a byte for byte comparison
  // needs.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << path;
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(code, ss.str()) << name;
}

}  // namespace

TEST(Zdeccod, ClassCodeWithoutCostsOrChecks) {
  // 2 levels, 3 decisions: three expected values of two terms, two comparisons; with the residual
  // flag the matrix, the target's index and the best consequences too.
  for (bool residual : {false, true}) {
    Matrix x(3, {10, 0, -2, -50, 0, 4}, 1);
    x.classes({"1", "0"});
    int rc = -1;
    const std::string code = generate(x, residual, &rc);
    EXPECT_EQ(rc, 0);
    expect_golden(residual ? "class_residual" : "class_plain", code);
    EXPECT_EQ(code.find("_dema") != std::string::npos, residual);
  }
}

TEST(Zdeccod, LossComparesDownwards) {
  Matrix x(2, {50, 0, -10, 0}, 0);
  x.classes({"1", "0"});
  int rc = -1;
  const std::string code = generate(x, true, &rc);
  EXPECT_EQ(rc, 0);
  expect_golden("class_loss", code);
  // With maximize 0 a later decision wins only when its sum is below the best so far by more than
  // a margin, so a near tie keeps the earlier decision.
  EXPECT_NE(code.find("if _sum < EP_Y + -"), std::string::npos) << code;
}

TEST(Zdeccod, RevenueWithAConstantAndAVariableCost) {
  Matrix x(2, {100, 0, 20, 0}, 1);
  x.classes({"1", "0"});
  // The first decision costs the constant 5; NaN hands the second one's cost to the variable
  // price.
  x.cost_list({5, std::nan("")}, {"price"});
  int rc = -1;
  const std::string code = generate(x, true, &rc);
  EXPECT_EQ(rc, 0);
  expect_golden("class_revenue", code);
  // The array starts with 5 for the first decision and a placeholder of -0 for the second; the
  // assignment checked next fills that place from price at run time.
  EXPECT_NE(code.find("array _deco [2] _temporary_ ( 5.0000               -0);"), std::string::npos) << code;
  EXPECT_NE(code.find("_deco [2] = price ;"), std::string::npos) << code;
  EXPECT_NE(code.find("if nmiss( price ) then do;"), std::string::npos) << code;
}

TEST(Zdeccod, ChecksWithBothPriorsAndAZeroOldPrior) {
  Matrix x(2, {1, 0, 0, 1, 2, 2}, 1);
  x.classes({"A", "B", "C"});
  // Level B has a new prior of 0.3 over an old one of 0, a pair that check_priors in zdecrea.cpp
  // refuses. Filling the matrix directly lets the generator meet it.
  x.priors({0.2, 0.3, 0.5}, {0.5, 0, 0.5});
  x.m.check = 1;
  x.m.target_format.type = 2;
  int rc = -1;
  const std::string code = generate(x, true, &rc);
  EXPECT_EQ(rc, 0);
  expect_golden("class_checks_priors", code);
  EXPECT_NE(code.find("& (0 =  P_YB )"), std::string::npos) << code;
  EXPECT_NE(code.find("P_YB = 0;"), std::string::npos) << code;
}

TEST(Zdeccod, IntervalCode) {
  // Before costs the second decision leads at knots 0 and 10 (5 to 1, 4 to 3) and the first at 20
  // (6 to 2), so the best choice changes between the last two knots.
  Matrix x(2, {1, 5, 3, 4, 6, 2}, 1);
  x.knots({0, 10, 20});
  x.cost_list({1, 2}, {});
  int rc = -1;
  const std::string code = generate(x, true, &rc);
  EXPECT_EQ(rc, 0);
  expect_golden("interval", code);
}

TEST(Zdeccod, FailuresAndNothingToWrite) {
  // Without the predicted value's name the code is written with P_? and the request fails.
  {
    Matrix x(2, {1, 5, 3, 4}, 1);
    x.knots({0, 10});
    // Must follow knots(), which sets this pointer.
    x.m.code_pred = nullptr;
    int rc = -1;
    const std::string code = generate(x, false, &rc);
    EXPECT_EQ(rc, 1008);
    expect_golden("interval_unnamed", code);
    EXPECT_NE(code.find("array _dema [2,2]"), std::string::npos) << code;
  }
  // One knot: message 678/52 and 1008.
  {
    Matrix x(1, {1}, 1);
    x.knots({3});
    int rc = -1;
    const std::string log = generate(x, false, &rc);
    EXPECT_EQ(rc, 1008);
    // The first three characters of the message text are left out of the search, because the log
    // puts a heading in their place, as the warning further down shows.
    EXPECT_NE(log.find(vekhost::message_text(678, 52).substr(3)), std::string::npos) << log;
  }
  // No levels: message 678/51, no code, success.
  {
    Matrix x(1, {1}, 1);
    int rc = -1;
    const std::string log = generate(x, false, &rc);
    EXPECT_EQ(rc, 0);
    // Comparing the whole log, not searching it, is what proves that no code was written.
    EXPECT_EQ(log, vekhost::message_text(678, 51).replace(0, 3, "WARNING: ") + "\n");
  }
}

// In PMML mode no code is written: an error goes to the log and into the document being built.
TEST(Zdeccod, PmmlModeReportsIntoTheDocument) {
  Matrix x(3, {10, 0, -2, -50, 0, 4}, 1);
  x.classes({"1", "0"});
  PmmlObject *doc = zpwGetPmmlObj(284, nullptr);
  // An open element is needed first: the error is hung below it, and zpwPeekElem returns it for
  // the checks.
  ASSERT_EQ(PW_openNodeElem(doc, "1", 1, "A", 1, pw_absent()), 0);
  int rc = -1;
  const std::string log = generate(x, false, &rc, 1, doc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(log.find("(PMML error) PMML does not support decision processing."), std::string::npos) << log;
  // The search is case sensitive: the error's own "decision" does not match, while the label of
  // the decision variable in written code would.
  EXPECT_EQ(log.find("Decision"), std::string::npos);
  const PmmlElement *node = zpwPeekElem(doc);
  ASSERT_NE(node->first_child, nullptr);
  EXPECT_EQ(node->first_child->name, 65);
  ASSERT_NE(node->first_child->first_child, nullptr);
  EXPECT_EQ(node->first_child->first_child->first_attribute->value, 62.0);  // status="error"
  // Without a document the message still reaches the log.
  EXPECT_NE(generate(x, false, &rc, 1).find("(PMML error)"), std::string::npos);
  EXPECT_EQ(rc, 0);
}
