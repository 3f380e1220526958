// Forward, backward and stepwise selection run as whole steps: the paths and their statistics
// against a replay in R (tools/refdata/make_qjrsel_ref.R), and the rules of the steps on small
// tables.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qjr/control/qjrtest_util.h"

namespace {
using namespace qjrtest;

const char *kCatalogs =
    "proc qjdb data=ex.credit catalog=work.credcat; class job region bad; var age income debt; target bad; run;\n"
    "proc qjdb data=ex.cancer catalog=work.cancat; class diagnosis; var mean_radius mean_texture mean_smoothness"
    " mean_symmetry mean_fractal_dimension texture_error smoothness_error symmetry_error; target diagnosis; run;\n"
    "proc qjdb data=ex.diabetes catalog=work.diabcat; var age sex bmi bp s1 s2 s3 s4 s5 s6 progression;"
    " target progression; run;\n"
    "proc qjdb data=td.qjr_alias catalog=work.aliascat; var x1 x2 x3 y; target y; run;\n"
    "proc qjdb data=td.qjr_sel_tie catalog=work.tiecat; var x1 x2 x3 y; target y; run;\n";

struct Step {
  int step, df, in;
  std::string entered, removed;
  double statistic, p;
};

std::map<std::string, std::vector<Step>> referencePaths() {
  std::map<std::string, std::vector<Step>> out;
  std::ifstream in(std::string(VEK_SOURCE_DIR) + "/qjr/control/testdata/qjrsel_ref.txt");
  std::string word, current;
  while (in >> word) {
    if (word == "case") {
      in >> current;
      out[current];
      continue;
    }
    Step s;
    in >> s.step >> s.entered >> s.removed >> s.df >> s.in >> s.statistic >> s.p;
    out[current].push_back(s);
  }
  return out;
}

std::string cell(const Table &t, size_t row, const char *column) {
  const int c = t.column(column);
  return c < 0 ? "-" : t.rows[row][static_cast<size_t>(c)];
}

const Table *summary(const StepRun &r) {
  for (const char *name : {"ForwardSummary", "BackwardSummary", "StepwiseSummary"})
    if (const Table *t = find(r.tables, name, 0)) return t;
  return nullptr;
}

// The effects entered and removed, step by step, as the summary shows them.
std::string path(const StepRun &r) {
  const Table *t = summary(r);
  if (t == nullptr) return "";  // no step: no rows to show
  std::string out;
  for (size_t i = 0; i < t->rows.size(); ++i) {
    const std::string e = cell(*t, i, "EffectEntered"), x = cell(*t, i, "EffectRemoved");
    out += (e != "-" && !e.empty() ? "+" + e : "-" + x) + " ";
  }
  return out;
}

bool logHas(const StepRun &r, const std::string &text) { return r.log.find(text) != std::string::npos; }
bool listingHas(const StepRun &r, const std::string &text) { return r.listing.find(text) != std::string::npos; }

// The summary's rows against the replay's steps.
void expectPath(const Table &t, const std::vector<Step> &want, const std::string &name) {
  ASSERT_EQ(t.rows.size(), want.size()) << name;
  const bool ls = t.column("FValue") >= 0;
  for (size_t i = 0; i < want.size(); ++i) {
    const Step &w = want[i];
    const std::string at = name + " step " + std::to_string(w.step);
    EXPECT_EQ(cell(t, i, "Step"), std::to_string(w.step)) << at;
    const std::string entered = cell(t, i, "EffectEntered"), removed = cell(t, i, "EffectRemoved");
    EXPECT_EQ(entered.empty() ? "-" : entered, w.entered) << at;
    EXPECT_EQ(removed.empty() ? "-" : removed, w.removed) << at;
    EXPECT_EQ(cell(t, i, "DF"), std::to_string(w.df)) << at;
    EXPECT_EQ(cell(t, i, "NumberIn"), std::to_string(w.in)) << at;
    const char *statColumn = ls ? "FValue" : w.entered != "-" ? "ScoreChiSq" : "WaldChiSq";
    const double stat = std::stod(cell(t, i, statColumn));
    const double p = std::stod(cell(t, i, ls ? "ProbF" : "ProbChiSq"));
    EXPECT_NEAR(stat, w.statistic, 1e-7 * w.statistic) << at;
    // A p-value carries the error of its statistic times about half the statistic.
    EXPECT_NEAR(p, w.p, 1e-7 * w.p * std::max(1.0, w.statistic)) << at;
  }
}

// The effects entered and removed and the statistics of every step equal R's replay: the score
// chi-square (glm, add1 "Rao") or partial F (lm, add1 "F") of an entry, the Wald chi-square (from
// vcov) or drop1 F of a removal.
TEST(QjrSelection, PathsEqualRsReplay) {
  Installed proc;
  const auto ref = referencePaths();
  const std::string credit = "proc qjreg data=ex.credit qjdbcat=work.credcat; class job region bad;"
                             " nloptions gconv=1e-15 absgconv=1e-12; model bad = age income debt job region / ";
  const std::string cancer = "proc qjreg data=ex.cancer qjdbcat=work.cancat; class diagnosis; nloptions gconv=1e-15 absgconv=1e-12;"
                             " model diagnosis = mean_radius mean_texture mean_smoothness mean_symmetry"
                             " mean_fractal_dimension texture_error smoothness_error symmetry_error / ";
  const std::string diabetes = "proc qjreg data=ex.diabetes qjdbcat=work.diabcat;"
                               " model progression = age sex bmi bp s1 s2 s3 s4 s5 s6 / ";
  struct Case {
    const char *name;
    std::string statements;
    const char *ending;  // a line of the listing the run ends with
  } cases[] = {
      {"credit_forward", credit + "selection=forward slentry=0.3; run;", "at the 0.3 level (SLENTRY=)"},
      {"cancer_forward", cancer + "selection=forward; run;", "at the 0.05 level (SLENTRY=)"},
      {"diabetes_forward", diabetes + "selection=forward slentry=0.15; run;", "at the 0.15 level (SLENTRY=)"},
      {"credit_backward", credit + "selection=backward slstay=0.2; run;", "at the 0.2 level (SLSTAY=)"},
      {"cancer_backward", cancer + "selection=backward; run;", "at the 0.05 level (SLSTAY=)"},
      {"diabetes_backward", diabetes + "selection=backward; run;", "at the 0.05 level (SLSTAY=)"},
      {"credit_stepwise", credit + "selection=stepwise slentry=0.5 slstay=0.1; run;", "removed again"},
      {"cancer_stepwise", cancer + "selection=stepwise slentry=0.5 slstay=0.1; run;", "removed again"},
      {"diabetes_stepwise", diabetes + "selection=stepwise slentry=0.5 slstay=0.1; run;", "removed again"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const StepRun r = run(std::string(kCatalogs) + c.statements);
    const Table *t = summary(r);
    ASSERT_NE(t, nullptr) << r.log;
    expectPath(*t, ref.at(c.name), c.name);
    EXPECT_TRUE(listingHas(r, c.ending)) << r.listing;
  }
  // A response level without rows: the fits run on the levels with rows, step after step.
  const StepRun gap = run("proc qjdb data=td.qjr_states catalog=work.stcat; class y z; var x; target y; run;\n"
                          "proc qjreg data=td.qjr_sel_gap qjdbcat=work.stcat; class y;"
                          " nloptions gconv=1e-15 absgconv=1e-12; model y = x / selection=forward; run;");
  ASSERT_NE(summary(gap), nullptr) << gap.log;
  expectPath(*summary(gap), ref.at("gap_forward"), "gap_forward");
  // Each BY group selects on its own rows, its steps numbered from 1.
  const StepRun by = run("proc qjdb data=ex.iris catalog=work.iriscat; class species; var sepal_length sepal_width"
                         " petal_length petal_width; target sepal_length; run;\n"
                         "proc qjreg data=ex.iris qjdbcat=work.iriscat; by species;"
                         " model sepal_length = sepal_width petal_length petal_width / selection=forward; run;");
  ASSERT_EQ(by.result.failed_steps, 0) << by.log;
  int g = 0;
  for (const char *species : {"setosa", "versicolor", "virginica"}) {
    const Table *t = find(by.tables, "ForwardSummary", g++);
    ASSERT_NE(t, nullptr) << by.log;
    expectPath(*t, ref.at(std::string("iris_by_") + species), species);
  }
}

// The rules of the steps on small tables, as paths of the summary and the lines of the listing
// or the log.
TEST(QjrSelection, StepRules) {
  Installed proc;
  const std::string diabetes = "proc qjreg data=ex.diabetes qjdbcat=work.diabcat; model progression = ";
  const std::string credit = "proc qjreg data=ex.credit qjdbcat=work.credcat; class job region bad; model bad = ";
  const std::string alias = "proc qjreg data=td.qjr_alias qjdbcat=work.aliascat; model y = ";
  const std::string tie = "proc qjreg data=td.qjr_sel_tie qjdbcat=work.tiecat; model y = x1 x2 x3 / ";
  const std::string quiet = "proc qjreg data=ex.diabetes qjdbcat=work.diabcat noprint; model progression = ";
  // tools/refdata/make_qjr_cycle_data.R: +a +b +c, then -b -c in one backward phase, back at step 1's model.
  const std::string cycle = "proc qjdb data=td.qjr_sel_cycle catalog=work.cyclecat; class c; var a b y; target y; run;\n"
                            "proc qjreg data=td.qjr_sel_cycle qjdbcat=work.cyclecat";
  const std::string cycleModel = "; class c; model y = a b c / selection=stepwise slentry=0.55 slstay=0.07; run;";
  struct Case {
    const char *name;
    std::string statements;
    const char *path;                   // the summary's steps ("" none)
    std::vector<std::string> listing;   // lines expected in the listing
    std::vector<std::string> log;       // lines expected in the log
    int removalCandidates = -1;         // rows of the first EffectToRemove table (-1: not checked)
  } cases[] = {
      // x2 is twice x1: equal entry tests, the earlier effect enters; x2 then cannot be
      // estimated and never enters; x3 enters on its own test.
      {"tie to the earlier effect", alias + "x1 x2 x3 / selection=forward slentry=0.99; run;", "+x1 +x3 ", {}, {}},
      // x1 and x2 swap places between pairs of rows with the same response: their tests are
      // equal in every model, and the earlier effect enters first and leaves first.
      {"tie enters the earlier", tie + "selection=forward slentry=0.99; run;", "+x1 +x2 +x3 ", {}, {}},
      {"tie leaves the earlier", tie + "selection=backward slstay=0.0001; run;", "-x3 -x1 -x2 ", {}, {}},
      // The same model backward: x2 has no degrees of freedom and leaves before any test.
      {"aliased effect leaves", alias + "x1 x2 x3 / selection=backward slstay=0.0001; run;", nullptr,
       {"Effect x2 has no degrees of freedom and is removed."},
       {"NOTE: Step 0: effect x2 has no degrees of freedom and was removed from the model."}},
      // SEQUENTIAL: sex comes first and is not significant, so nothing enters although bmi is.
      {"sequential forward", diabetes + "sex bmi / selection=forward sequential; run;", "",
       {"not significant at the 0.05 level"}, {}},
      // SEQUENTIAL backward: the last effect in order is tested, s5 stays although age would leave.
      {"sequential backward", diabetes + "age bmi s5 / selection=backward sequential; run;", "",
       {"the last effect in order cannot be removed"}, {}},
      {"STOP=", diabetes + "age sex bmi bp s5 / selection=forward stop=2; run;", "+bmi +s5 ",
       {"The model has the number of effects of STOP=2"}, {}},
      {"MAXSTEP=1", diabetes + "age sex bmi bp s5 / selection=stepwise maxstep=1; run;", "+bmi ",
       {"The selection stops at MAXSTEP=1 steps."}, {}},
      {"MAXSTEP=1 NOPRINT to the log", quiet + "age sex bmi bp s5 / selection=stepwise maxstep=1; run;", nullptr,
       {}, {"The selection stops at MAXSTEP=1 steps."}},
      {"cycle NOPRINT to the log",
       quiet + "age sex bmi bp s1 s2 s3 s4 s5 s6 / selection=stepwise slentry=0.5 slstay=0.1; run;", nullptr,
       {}, {"The effect just entered was removed again"}},
      {"cycle back to an earlier model", cycle + cycleModel, "+a +b +c -b -c ",
       {"The model of this step is the model of an earlier step"}, {}},
      {"cycle back NOPRINT to the log", cycle + " noprint" + cycleModel, nullptr, {},
       {"NOTE: The model of this step is the model of an earlier step; the selection stops to avoid a cycle."}},
      // INCLUDE=2 keeps age and sex in every model; forward starts from them.
      {"INCLUDE=", diabetes + "age sex bmi bp / selection=forward include=2; run;", "+bmi +bp ",
       {"forced into every model (INCLUDE=)"}, {}},
      // Backward would remove age first; forced by INCLUDE=1 it stays, and nothing leaves.
      {"backward", diabetes + "age sex bmi bp s3 / selection=backward; run;", "-age ", {}, {}},
      {"INCLUDE= backward", diabetes + "age sex bmi bp s3 / selection=backward include=1; run;", "",
       {"No effect in the model can be removed at the 0.05 level"}, {}},
      // START=2 starts stepwise from age and sex: a backward phase first, then forward steps.
      {"START=", diabetes + "age sex bmi bp / selection=stepwise start=2; run;", "-sex +bmi +bp -age ",
       {"The following effects are in the starting model:"}, {}},
      // RULE=SINGLE: the interaction waits for both of its main effects.
      {"RULE=SINGLE", credit + "age income debt job*region job region / selection=forward slentry=0.9 rule=single; run;",
       "+debt +income +age +job +region +job*region ", {}, {}},
      // RULE=MULTIPLE: the interaction is tested with its main effects out, as a group.
      {"RULE=MULTIPLE", credit + "job*region job region / selection=forward slentry=0.9 rule=multiple details; run;",
       nullptr, {"<=job*region"}, {}},
      // Backward RULE=SINGLE: the main effects wait while their interaction is in the model.
      {"backward RULE=SINGLE", credit + "job region job*region / selection=backward slstay=0.01 rule=single details; run;",
       nullptr, {"#qjr row job*region,"}, {}, 1},
      // Backward RULE=MULTIPLE: the interaction is also tested together with its main effects.
      {"backward RULE=MULTIPLE", credit + "job region job*region / selection=backward slstay=0.01 rule=multiple details; run;",
       nullptr, {"#qjr row job*region,", "#qjr row <=job*region,"}, {}, 2},
      {"STOP= below START=", diabetes + "age sex bmi bp / selection=forward start=3 stop=2; run;", nullptr, {},
       {"WARNING: STOP= does not fit the selection; it is ignored."}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const StepRun r = run(std::string(kCatalogs) + c.statements);
    if (c.path != nullptr) {
      EXPECT_EQ(path(r), c.path) << r.listing;
    }
    for (const std::string &l : c.listing) EXPECT_TRUE(listingHas(r, l)) << l << "\n" << r.listing;
    for (const std::string &l : c.log) EXPECT_TRUE(logHas(r, l)) << l << "\n" << r.log;
    if (c.removalCandidates >= 0) {
      const Table *t = find(r.tables, "EffectToRemove", 0);
      ASSERT_NE(t, nullptr) << r.listing;
      EXPECT_EQ(static_cast<int>(t->rows.size()), c.removalCandidates) << r.listing;
    }
  }
}

// A p-value equal to SLENTRY does not enter; equal to SLSTAY, the effect leaves.
TEST(QjrSelection, LimitsAreStrict) {
  Installed proc;
  const std::string step = "proc qjreg data=ex.diabetes qjdbcat=work.diabcat; model progression = age bmi / ";
  const StepRun first = run(std::string(kCatalogs) + step + "selection=forward slentry=1; run;");
  const Table *t = summary(first);
  ASSERT_NE(t, nullptr) << first.log;
  ASSERT_EQ(t->rows.size(), 2u) << path(first);
  const std::string pAge = cell(*t, 1, "ProbF");  // age enters second, at its p-value
  ASSERT_EQ(cell(*t, 1, "EffectEntered"), "age");
  const StepRun equal = run(std::string(kCatalogs) + step + "selection=forward slentry=" + pAge + "; run;");
  EXPECT_EQ(path(equal), "+bmi ");
  const StepRun above = run(std::string(kCatalogs) + step + "selection=backward slstay=" + pAge + "; run;");
  EXPECT_EQ(path(above), "-age ");
}

// A stop asked for by MISCCONV= ends the selection with a warning (step status 4 at least).
TEST(QjrSelection, MisclassificationStopEndsTheSelection) {
  Installed proc;
  const StepRun r = run(std::string(kCatalogs) +
                        "proc qjreg data=ex.cancer qjdbcat=work.cancat; class diagnosis;"
                        " model diagnosis = mean_radius mean_texture mean_smoothness / selection=forward"
                        " miscconv=0.2; nloptions tech=quanew; run;");
  EXPECT_TRUE(logHas(r, "WARNING: The optimisation was stopped; the selection ends here.")) << r.log;
  EXPECT_EQ(path(r), "+mean_radius ") << r.listing;
}
}  // namespace

namespace {
// The score chi-squares of every candidate of every forward step for an ordered target
// (cumulative logit) and a nominal one (generalised logit), against the gradient and information
// computed in R at clm and vglm fits (tools/refdata/make_qjrsel_score_ref.R).
TEST(QjrSelection, ScoreStatisticsOfOrderedAndNominalTargets) {
  Installed proc;
  std::map<std::string, std::vector<std::pair<std::pair<int, std::string>, double>>> ref;
  {
    std::ifstream in(std::string(VEK_SOURCE_DIR) + "/qjr/control/testdata/qjrsel_score_ref.txt");
    std::string word, current;
    while (in >> word) {
      if (word == "case") {
        in >> current;
        continue;
      }
      int step = 0;
      std::string effect;
      double chi = 0;
      in >> step >> effect >> chi;
      ref[current].push_back({{step, effect}, chi});
    }
  }
  const std::string cat = "proc qjdb data=td.qjr_diab3 catalog=work.d3sel; class prog3; var bmi bp s1 s5;"
                          " target prog3; run;\n";
  const std::string step = "proc qjreg data=td.qjr_diab3 qjdbcat=work.d3sel; class prog3;"
                           " nloptions gconv=1e-15 absgconv=1e-12; model prog3 = bmi bp s1 s5 / selection=forward details";
  for (const auto &[name, options] : {std::pair<std::string, std::string>{"cumulative", ""}, {"glogit", " level=nominal"}}) {
    SCOPED_TRACE(name);
    const StepRun r = run(cat + step + options + "; run;");
    const auto &want = ref.at(name);
    ASSERT_FALSE(want.empty());
    for (const auto &[key, chi] : want) {
      const Table *t = find(r.tables, "EffectToEnter", key.first - 1);
      ASSERT_NE(t, nullptr) << "step " << key.first << "\n" << r.log;
      bool seen = false;
      for (size_t i = 0; i < t->rows.size(); ++i) {
        if (cell(*t, i, "Effect") != key.second) continue;
        seen = true;
        EXPECT_NEAR(std::stod(cell(*t, i, "ScoreChiSq")), chi, 1e-7 * chi) << "step " << key.first << " " << key.second;
        EXPECT_EQ(cell(*t, i, "DF"), name == "glogit" ? "2" : "1");
      }
      EXPECT_TRUE(seen) << "step " << key.first << " " << key.second;
    }
  }
}
}  // namespace

namespace {
// The step lines: an effect's label is shown when the line has room for it, left out when it has
// not; a model without labels has no label column; NOPRINT prints none.  The summary shows the
// labels too when there are any.
TEST(QjrSelection, StepLinesShowLabelsWhenTheyFit) {
  Installed proc;
  const std::string credit = "proc qjreg data=ex.credit qjdbcat=work.credcat; class job region bad;"
                             " model bad = age debt / selection=forward; run;";
  const std::string diabetes = "proc qjreg data=ex.diabetes qjdbcat=work.diabcat; model progression = bmi bp / selection=forward; run;";
  const std::string header = "Selection Step\nEffect         Entry    Pr Entry     Removal    DF  Pr Removal";
  struct Case {
    const char *name;
    std::string program;
    std::vector<std::string> want;  // none: no step line at all
  } cases[] = {
      {"labels fit", credit, {header + "  Label           \ndebt ", ".  Debt outstanding\n", "#qjr row 1,debt,1,1,Debt outstanding,"}},
      {"labels do not fit", "options linesize=72;\n" + credit, {header + "\ndebt "}},
      {"no labels", diabetes, {header + "\nbmi ", "#qjr row 1,bmi,1,1,230."}},
      {"NOPRINT", "proc qjreg data=ex.diabetes qjdbcat=work.diabcat noprint; model progression = bmi / selection=forward; run;", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const StepRun r = run(std::string(kCatalogs) + c.program);
    if (c.want.empty()) {
      EXPECT_FALSE(listingHas(r, "Selection Step")) << r.listing;
    }
    for (const std::string &w : c.want) EXPECT_TRUE(listingHas(r, w)) << w << "\n" << r.listing;
  }
}
}  // namespace
