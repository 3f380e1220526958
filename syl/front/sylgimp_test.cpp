// IMPORTANCE and PARTIALDEP on a saved iris tree read with INMODEL=: the checks of their lists, the
// notes on inputs the model does not use, and the fit of the whole model beside the repetitions.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/vars/kelinda.h"
#include "syl/front/sylfront_testutil.h"
#include "syl/front/sylscore.h"

// Until the SCORE statement's table handling is in this build, a small stand-in of its two entries:
// the named table (or the training table), its mapping, the fit accumulator, and the library's
// scoring pass.  Weak, so that the built entries replace it.
__attribute__((weak)) int syl_grm_score_files(KelContext *ctx, VekStmtRecord *r, SylScoreFiles *f) {
  auto table = [&](int k) { return k > 0 && syl_given(r, k) ? syl_table(r, k) : nullptr; };
  f->input = table(f->input_slot);
  f->scored_output = table(f->output_slot);
  f->fit_output = table(f->fit_slot);
  if (f->scored_output == nullptr && f->fit_output == nullptr) return -406;
  if (f->input == nullptr) return -323;
  f->source = 0;
  f->data_role = 2;
  f->library[0] = 'K';
  std::memset(f->library + 1, ' ', 7);
  f->member_length = 4;
  std::memcpy(f->member, "IRIS", 4);
  if (f->fit_output != nullptr && kel738(ctx) != 0) return -1;
  return kel894(ctx, 1, 0, f->input, &f->variable_map, &f->value_buffer);
}
__attribute__((weak)) int sylsc1(KelContext *ctx, VekDataSet *input, VekGetList *map, VekDataSet *out, int32_t,
                                 KelValueBuffer *buffer, int32_t nodes, const int32_t *node_list, int32_t,
                                 const int32_t *, int32_t role, int leaf_ids, int predictions, int dummies,
                                 int decisions, int32_t mode) {
  return kel861(ctx, input, map, out, buffer, nodes, node_list, role, 0, leaf_ids, predictions, dummies, decisions,
                mode);
}

namespace {
namespace fs = std::filesystem;

// The step's log and the rows of the tables it wrote (each a list of lines, header first).
struct StepOutput {
  std::string log;
  std::map<std::string, std::vector<std::string>> tables;
  uint64_t run_flags = 0;  // the context's at the end of the step
};

StepOutput run(const std::string &statements, const std::vector<std::string> &outputs = {},
               const std::vector<std::pair<std::string, std::string>> &more_tables = {}) {
  const fs::path dir = fs::temp_directory_path() / ("sylfront_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string src = VEK_SOURCE_DIR;
  fs::copy_file(src + "/kel/store/testdata/iris.csv", dir / "model.csv", fs::copy_options::overwrite_existing);
  fs::copy_file(src + "/kel/store/testdata/iris.schema", dir / "model.schema", fs::copy_options::overwrite_existing);
  fs::copy_file(src + "/examples/data/iris.csv", dir / "iris.csv", fs::copy_options::overwrite_existing);
  StepOutput out;
  syltest::Step step(" inmodel=kit.model;\n" + statements + "quit;\n", "SYLVA", "", "", more_tables);
  out.log = step.log;
  if (step.ctx() != nullptr) out.run_flags = step.ctx()->run_flags;
  for (const std::string &name : outputs) {
    std::ifstream in(dir / (name + ".csv"));
    out.tables[name];
    for (std::string line; std::getline(in, line);) out.tables[name].push_back(line);
  }
  return out;
}

std::vector<std::string> fields(const std::string &line) {
  std::vector<std::string> f;
  std::stringstream ss(line);
  for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
  return f;
}

// The value of a column of a row of a table, by the column's name.
std::string cell(const std::vector<std::string> &table, size_t row, const std::string &column) {
  const auto head = fields(table.at(0));
  const auto values = fields(table.at(row));
  for (size_t i = 0; i < head.size(); ++i)
    if (head[i] == column) return i < values.size() ? values[i] : "";
  return "<no column " + column + ">";
}

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SylImportance, ListErrorsEndTheStatementWithTheirStatus) {
  struct Case {
    const char *statement;
    const char *message;
  } cases[] = {
      {"importance data=kit.iris outfit=kit.fit n2way=1 2 3;", "N2WAY= takes one or two numbers, not 3."},
      {"importance data=kit.iris outfit=kit.fit n2way=2 -1;", "The value of N2WAY is out of its range."},
      {"importance data=kit.iris outfit=kit.fit var=([petal_width [petal_length]);", "inside an open group"},
      {"importance data=kit.iris outfit=kit.fit var=(petal_width ]);", "that was not opened"},
      {"importance data=kit.iris outfit=kit.fit var=([petal_width * ]);", "no group was opened after the"},
      {"importance data=kit.iris outfit=kit.fit var=(petal_width * * petal_length);", "has \"*\" after \"*\""},
      {"importance data=kit.iris outfit=kit.fit var=(* petal_width);", "VAR= begins with \"*\"."},
      {"importance data=kit.iris outfit=kit.fit var=(petal_width *);", "or ends with \"*\""},
      {"partialdep data=kit.iris out=kit.pd var=(petal_width) exceptvar=(petal_length);",
       "VAR= and EXCEPTVAR= cannot be given together."},
      {"partialdep data=kit.iris out=kit.pd var=(petal_width petal_length sepal_width);",
       "must name one or two variables"},
      {"partialdep data=kit.iris out=kit.pd;", "must name one or two variables"},
  };
  for (const Case &c : cases) {
    const StepOutput r = run(std::string(c.statement) + "\n%put r=&syserr;\n", {"fit", "pd"});
    EXPECT_NE(r.log.find(c.message), std::string::npos) << c.statement << "\n" << r.log;
    EXPECT_NE(r.log.find("r=2000"), std::string::npos) << c.statement << "\n" << r.log;
    EXPECT_EQ(r.tables.at("fit").size() + r.tables.at("pd").size(), 0u) << c.statement;
  }
}

TEST(SylImportance, UnusedInputIsNotedOnceAndTheWholeModelRowIsItsFit) {
  // The sepal inputs have no splitting rule (sepal_length only a surrogate): named twice, noted
  // once.  The tree (petal_width < 0.8, < 1.75, petal_length < 4.95) misclassifies 4 of the 150
  // rows (counted by hand from the rules over the table).
  const StepOutput r = run("importance data=kit.iris outfit=kit.fit out=kit.scored\n"
                    "   var=(sepal_length petal_width sepal_length petal_length);\n%put r=&syserr;\n"
                    "importance data=kit.iris outfit=kit.pairs n2way=2;\n",
                    {"fit", "scored", "pairs"});
  EXPECT_EQ(count_of(r.log, "The variable sepal_length has no splitting rule"), 1u) << r.log;
  EXPECT_NE(r.log.find("WARNING: Some names of VAR= are not measured."), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("r=0"), std::string::npos) << r.log;
  const auto &fit = r.tables.at("fit");
  // The whole model and the two named inputs that the model uses (no best inputs: VAR= lists).
  ASSERT_EQ(fit.size(), 1u + 1 + 2) << r.log;
  EXPECT_EQ(r.tables.at("scored").size(), 1u + 3 * 150) << r.log;
  // By hand from the leaves' class counts (50 setosa; 47 and 1; 2 and 4; 1 and 45): the sum of
  // squared errors over the three posteriors.
  const double sse = 4512.0 / 2304 + 24.0 / 9 + 4140.0 / 2116;
  EXPECT_EQ(cell(fit, 1, "_INPUT1_"), "");
  EXPECT_DOUBLE_EQ(std::stod(cell(fit, 1, "_TMISC_")), 4.0 / 150) << fit[0] << "\n" << fit[1];
  EXPECT_NEAR(std::stod(cell(fit, 1, "_TSSE_")), sse, 1e-12) << fit[1];
  EXPECT_NEAR(std::stod(cell(fit, 1, "_TASE_")), sse / 450, 1e-14) << fit[1];
  EXPECT_EQ(cell(fit, 1, "_TNOBS_"), "150");
  EXPECT_EQ(cell(fit, 2, "_INPUT1_"), "petal_width");
  EXPECT_EQ(cell(fit, 3, "_INPUT1_"), "petal_length");
  // Each later row is the fit with an input made unusable (its rules send a row down every branch
  // in the shares of the table's values), less the whole model's; the values come from
  // tools/refdata/iris_importance_ref.py.
  struct Entry {
    size_t row;
    double misc, sse;
  } entries[] = {{2, 58.0 / 150, 84.53823333333305}, {3, 6.0 / 150, 12.753277294685997}};
  for (const Entry &e : entries) {
    EXPECT_NEAR(std::stod(cell(fit, e.row, "_TMISC_")), e.misc - 4.0 / 150, 1e-12) << fit[e.row];
    EXPECT_NEAR(std::stod(cell(fit, e.row, "_TSSE_")), e.sse - sse, 1e-9) << fit[e.row];
  }
  // The pair's row is its fit less the whole model's and less both singles' rows: what the two
  // inputs lose together beyond what each loses alone.
  const auto &pairs = r.tables.at("pairs");
  ASSERT_EQ(pairs.size(), 1u + 1 + 3) << r.log;
  EXPECT_EQ(cell(pairs, 4, "_INPUT2_"), "petal_length");
  EXPECT_NEAR(std::stod(cell(pairs, 4, "_TMISC_")), (100.0 - 4 - 54 - 2) / 150, 1e-12) << pairs[4];
  EXPECT_NEAR(std::stod(cell(pairs, 4, "_TSSE_")), 100.62016533333318 - sse - (84.53823333333305 - sse) -
                                                       (12.753277294685997 - sse), 1e-9) << pairs[4];
}

TEST(SylImportance, ListedSinglesAndPairs) {
  // The model uses two inputs with splitting rules (petal_width, then petal_length).
  struct Case {
    const char *options;
    const char *note;    // the numbers of single and pair entries
    const char *inputs;  // _INPUT1_ and _INPUT2_ of the entries' rows, "|" between rows
  } cases[] = {
      {"", "2 single inputs and 0 pairs", "petal_width|petal_length"},
      {"nvars=1", "1 single inputs and 0 pairs", "petal_width"},
      {"nvars=9", "2 single inputs and 0 pairs", "petal_width|petal_length"},
      {"n2way=2", "2 single inputs and 1 pairs", "petal_width|petal_length|petal_width petal_length"},
      {"var=(petal_length * petal_width)", "2 single inputs and 1 pairs",
       "petal_length|petal_width|petal_length petal_width"},
      {"var=([petal_width petal_length] * [petal_length petal_width])", "2 single inputs and 1 pairs",
       "petal_width|petal_length|petal_width petal_length"},
      {"var=([petal_width petal_length])", "2 single inputs and 0 pairs", "petal_width|petal_length"},
      // A name the table does not hold is noted and skipped; pairs with it are not formed.
      {"var=(nosuch * petal_width)", "1 single inputs and 0 pairs", "petal_width"},
  };
  for (const Case &c : cases) {
    const StepOutput r = run(std::string("importance data=kit.iris outfit=kit.fit ") + c.options + ";\n", {"fit"});
    EXPECT_NE(r.log.find(c.note), std::string::npos) << c.options << "\n" << r.log;
    const auto &fit = r.tables.at("fit");
    std::string got;
    for (size_t i = 2; i < fit.size(); ++i) {
      const std::string second = cell(fit, i, "_INPUT2_");
      got += (i > 2 ? "|" : "") + cell(fit, i, "_INPUT1_") + (second.empty() || second[0] == '<' ? "" : " " + second);
    }
    EXPECT_EQ(got, c.inputs) << c.options << "\n" << r.log;
    if (std::string(c.options).find("nosuch") != std::string::npos) {
      EXPECT_EQ(count_of(r.log, "The variable nosuch is not in the data set"), 1u) << r.log;
    }
    if (std::string(c.options) == "nvars=9") {
      EXPECT_NE(r.log.find("The model has 2 inputs with splitting rules"), std::string::npos) << r.log;
    }
  }
}

TEST(SylImportance, DataWithoutRowsEndsBeforeScoring) {
  const StepOutput r = run("importance data=kit.empty outfit=kit.fit;\n%put r=&syserr;\n", {"fit"},
                           {{"empty", "sepal_length,sepal_width,petal_length,petal_width,species\n"}});
  EXPECT_NE(r.log.find("None of the 0 observations"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("The importance of the inputs is not measured."), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("r=4"), std::string::npos) << r.log;  // the warning of 600/8
  EXPECT_EQ(r.tables.at("fit").size(), 0u);
}

TEST(SylImportance, PartialDependenceLeavesNoFlagsBehind) {
  const StepOutput r = run("partialdep data=kit.iris out=kit.pd var=(petal_width);\n%put p=&syserr;\n"
                    "partialdep data=kit.iris out=kit.pd2 exceptvar=(nosuch);\n%put q=&syserr;\n",
                    {"pd"});
  EXPECT_NE(r.log.find("p=0"), std::string::npos) << r.log;
  EXPECT_EQ(r.tables.at("pd").size(), 151u) << r.log;
  EXPECT_NE(r.log.find("The variable nosuch is not in the data set"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("q=0"), std::string::npos) << r.log;
  // Neither form of partial dependence is left set, after a success or a failure.
  EXPECT_EQ(r.run_flags & (0x8000000u | 0x10000000u), 0u);
}

}  // namespace
