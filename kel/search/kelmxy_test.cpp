// The split search of one node on a loaded store, against depth-one trees of scikit-learn and R's
// rpart, SciPy's chi-square tail, and hand counts of the Bonferroni adjustment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "kel/search/kelmxy_fixture.h"
#include "kel/data/keldxs.h"
#include "kel/data/kelsamp.h"
#include "kel/search/kelsearch.h"

namespace {

using mxy_fixture::SplitRun;
using mxy_fixture::Var;

std::vector<std::vector<std::string>> read_csv(const std::string &name) {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(name);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::string cell;
    std::stringstream ls(line);
    while (std::getline(ls, cell, ',')) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.push_back("");
    out.push_back(cells);
  }
  return out;
}

std::string testdata(const std::string &name) { return std::string(KEL_SEARCH_TESTDATA) + "/" + name; }

// A numeric table whose last column is the target: variables y, x1 .. xp.
struct Numeric {
  std::vector<Var> vars;
  std::vector<std::vector<double>> rows;
  explicit Numeric(const std::string &file) {
    auto cells = read_csv(testdata(file));
    const size_t p = cells[0].size() - 1;
    vars.push_back({"y", 2, 2, {}});
    for (size_t j = 0; j < p; ++j) vars.push_back({"x" + std::to_string(j), 16, 2, {}});
    for (size_t i = 1; i < cells.size(); ++i) {
      std::vector<double> r{std::strtod(cells[i][p].c_str(), nullptr)};
      for (size_t j = 0; j < p; ++j) r.push_back(std::strtod(cells[i][j].c_str(), nullptr));
      rows.push_back(r);
    }
  }
};

double first_cut(KelRule *rule) {
  int32_t count = 0;
  const double *cuts = nullptr;
  if (rule == nullptr || kel118(rule, &count, &cuts, nullptr) != 0 || count < 1) return NAN;
  return cuts[0];
}

TEST(KelNodeSearch, RanksFirstTheSplitOfADepthOneTree) {
  auto ref = read_csv(testdata("node_sklearn.csv"));
  ASSERT_EQ(ref.size(), 4u);
  for (size_t k = 1; k < ref.size(); ++k) {
    const bool classes = ref[k][0] == "breast_cancer";
    Numeric data(classes ? "atoms_breast_cancer_rows.csv" : "atoms_diabetes_rows.csv");
    SplitRun run(data.vars, data.rows, classes ? 2 : 0);
    ASSERT_TRUE(run.ok) << run.failed_at;
    run.g()->criterion = ref[k][1] == "gini" ? KEL_CRIT_GINI : ref[k][1] == "entropy" ? KEL_CRIT_ENTROPY
                                                                                     : KEL_CRIT_VARIANCE;
    ASSERT_EQ(kel300(run.ctx, 1, 0, nullptr, 0), 0) << ref[k][1];
    auto best = run.candidate(0);
    const int32_t want = run.at[static_cast<size_t>(std::stoi(ref[k][2])) + 1];
    EXPECT_EQ(best.input, want) << ref[k][1];
    // The tree's thresholds are midpoints taken in single precision.
    EXPECT_NEAR(first_cut(best.rule), std::stod(ref[k][3]), 1e-6 * std::fabs(std::stod(ref[k][3])) + 1e-7)
        << ref[k][1];
    EXPECT_NEAR(best.worth, std::stod(ref[k][4]), 1e-9 * std::stod(ref[k][4])) << ref[k][1];
    // One candidate per input.
    EXPECT_EQ(run.ranked(), static_cast<int32_t>(data.vars.size()) - 1) << ref[k][1];
  }
}

}  // namespace

namespace {

// examples/data/credit.csv: bad (class target), age, income (with missing values), debt, and the
// nominal job and region, whose levels are coded in sorted order after the missing level.
struct Credit {
  std::vector<Var> vars;
  std::vector<std::vector<double>> rows;
  std::map<std::string, std::vector<std::string>> levels;
  Credit() {
    auto cells = read_csv(std::string(KEL_SEARCH_TESTDATA) + "/../../../examples/data/credit.csv");
    for (int c : {4, 5}) {
      std::set<std::string> names;
      for (size_t i = 1; i < cells.size(); ++i)
        if (!cells[i][static_cast<size_t>(c)].empty()) names.insert(cells[i][static_cast<size_t>(c)]);
      levels[cells[0][static_cast<size_t>(c)]] = std::vector<std::string>(names.begin(), names.end());
    }
    vars = {{"bad", 2, 0, {"0", "1"}}, {"age", 16, 2, {}}, {"income", 16, 2, {}}, {"debt", 16, 2, {}},
            {"job", 16, 0, levels["job"]}, {"region", 16, 0, levels["region"]}};
    for (size_t i = 1; i < cells.size(); ++i) {
      std::vector<double> r;
      for (size_t c = 0; c < 4; ++c) r.push_back(cells[i][c].empty() ? dsup_missing() : std::stod(cells[i][c]));
      for (const char *v : {"job", "region"}) {
        const auto &names = levels[v];
        const std::string &cell = cells[i][std::string(v) == "job" ? 4 : 5];
        auto it = std::find(names.begin(), names.end(), cell);
        r.push_back(it == names.end() ? 0.0 : static_cast<double>(it - names.begin() + 1));
      }
      rows.push_back(r);
    }
  }
  // The level code of a name ("" the missing level).
  double code(const std::string &var, const std::string &name) {
    const auto &names = levels[var];
    auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? 0.0 : static_cast<double>(it - names.begin() + 1);
  }
};

struct Pick {
  KelRule *rule = nullptr;
  double worth = 0;
  int32_t rank = -1;
};
Pick candidate_of(SplitRun &run, int32_t input) {
  Pick p;
  if (KelMemrGetRulePtrGivenX(run.ctx->primary_rules, input, &p.rule, &p.worth, &p.rank) != 0) return Pick();
  return p;
}

// The branch of a level code under a nominal rule (the missing level through the missing branch).
int32_t branch_of(KelRule *rule, double code) {
  int32_t b = -1;
  kel099(rule, code, &b);
  return b;
}

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  std::string cell;
  std::stringstream ss(s);
  while (std::getline(ss, cell, sep)) out.push_back(cell);
  if (!s.empty() && s.back() == sep) out.push_back("");
  if (s.empty()) out.push_back("");
  return out;
}

// Every level in `left` shares one branch and every other level the other.
void expect_partition(Credit &data, KelRule *rule, const std::string &var, const std::string &left) {
  ASSERT_NE(rule, nullptr) << var;
  std::set<std::string> in;
  for (const auto &n : split(left, '|')) in.insert(n);
  std::vector<std::string> all = data.levels[var];
  if (var == "job") all.push_back("");  // the only one with missing values
  int32_t b_in = -1, b_out = -1;
  for (const auto &n : all) {
    const int32_t b = branch_of(rule, data.code(var, n));
    int32_t &side = in.count(n) ? b_in : b_out;
    if (side < 0) side = b;
    EXPECT_EQ(b, side) << var << " level '" << n << "'";
  }
  EXPECT_NE(b_in, b_out) << var;
}

}  // namespace

TEST(KelNodeSearch, GivesEachInputTheCandidateOfRpart) {
  Credit data;
  auto ref = read_csv(testdata("node_rpart.csv"));
  ASSERT_EQ(ref.size(), 6u);
  for (bool drop_missing : {false, true}) {
    SplitRun run(data.vars, data.rows, 2);
    ASSERT_TRUE(run.ok) << run.failed_at;
    run.g()->criterion = KEL_CRIT_GINI;
    // The reference leaves out rows whose input is missing: so does the search that drops them.
    if (drop_missing) run.g()->flag_word1 |= KEL_F1_EXCLUDEMISS;
    ASSERT_EQ(kel300(run.ctx, 1, 0, nullptr, 0), 0);
    for (size_t k = 1; k < ref.size(); ++k) {
      const std::string &var = ref[k][0];
      if ((var == "income") != drop_missing) continue;
      size_t v = 0;
      while (data.vars[v].name != var) ++v;
      Pick p = candidate_of(run, run.at[v]);
      ASSERT_NE(p.rule, nullptr) << var;
      if (!ref[k][2].empty()) {
        EXPECT_NEAR(first_cut(p.rule), std::stod(ref[k][2]), 1e-9 * std::fabs(std::stod(ref[k][2]))) << var;
      } else {
        expect_partition(data, p.rule, var, ref[k][3]);
      }
      // The improvement of the reference is over the rows used, as is the worth here.
      if (var != "income") {
        EXPECT_NEAR(p.worth, std::stod(ref[k][1]), 1e-12) << var;
      }
    }
    if (!drop_missing) {
      // debt first, as in the reference.
      EXPECT_EQ(run.candidate(0).input, run.at[3]);
    }
  }
}

TEST(KelNodeSearch, ChiSquareLogworthsAreUpperTailsOfTheBranchByClassTable) {
  Credit data;
  auto ref = read_csv(testdata("node_pchisq.csv"));
  ASSERT_GT(ref.size(), 1u);
  // The best grouping of each nominal input: the largest logworth of all two-way groupings, with
  // its chi-square statistic.
  struct Best {
    double logworth = -1, chi2 = 0;
    std::string left;
  };
  std::map<std::string, Best> best;
  for (size_t k = 1; k < ref.size(); ++k) {
    auto &b = best[ref[k][0]];
    if (std::stod(ref[k][3]) > b.logworth) b = {std::stod(ref[k][3]), std::stod(ref[k][2]), ref[k][1]};
  }
  // Kass by hand: the logworth less log10 of the number of two-way groupings of the c categories
  // present, S(c, 2) = 2^(c-1) - 1 (job: six with the missing one, region four); bounded below by
  // the logworth of the unmerged table, the same statistic on c - 1 degrees of freedom (SciPy:
  // job 0.1540493178394485, region 0.4473579289678693); without the bound, by 0.
  const std::map<std::string, std::pair<double, double>> kass_terms = {
      {"job", {31.0, 0.1540493178394485}}, {"region", {7.0, 0.4473579289678693}}};
  enum Mode { kPlain, kKass, kKassUnbounded };
  for (Mode mode : {kPlain, kKass, kKassUnbounded}) {
    SplitRun run(data.vars, data.rows, 2);
    ASSERT_TRUE(run.ok) << run.failed_at;
    run.g()->criterion = KEL_CRIT_PCHISQ;
    run.g()->flag_word3 |= KEL_F3_PVALUE;
    // An adjustment word with no adjustment, as the options leave it for a p-value criterion.
    run.g()->flag_word1 |= mode == kPlain ? KEL_F1_NO_ADJUST : KEL_F1_KASS;
    if (mode == kKassUnbounded) run.g()->flag_word1 |= KEL_F1_NOGABRIEL;
    ASSERT_EQ(kel744(run.ctx, 0, 1, 0, nullptr), 0);  // the memory takes the adjustment word
    ASSERT_EQ(kel300(run.ctx, 1, 0, nullptr, 0), 0);
    for (const auto &[var, b] : best) {
      size_t v = 0;
      while (data.vars[v].name != var) ++v;
      Pick p = candidate_of(run, run.at[v]);
      const auto [groupings, unmerged] = kass_terms.at(var);
      double want = b.logworth;
      if (mode == kKass) want = std::max(b.logworth - std::log10(groupings), unmerged);
      if (mode == kKassUnbounded) want = std::max(b.logworth - std::log10(groupings), 0.0);
      if (want == 0.0 && p.rule == nullptr) continue;  // a worthless candidate may be let go
      ASSERT_NE(p.rule, nullptr) << var;
      EXPECT_NEAR(p.worth, want, 1e-9) << var << " mode " << mode;
      double stat = 0;
      EXPECT_EQ(kel106(p.rule, &stat, KEL_RULE_STAT_TEST), 0);
      EXPECT_NEAR(stat, b.chi2, 1e-9 * b.chi2) << var;
      expect_partition(data, p.rule, var, b.left);
    }
  }
}

namespace {

// 240 rows: y depends on X (role 15) and Z; N nominal with three levels; U has role 3 (not searched).
struct Small {
  std::vector<Var> vars{{"y", 2, 0, {"0", "1"}},
                        {"X", 15, 2, {}},
                        {"Z", 16, 2, {}},
                        {"N", 16, 0, {"a", "b", "c"}},
                        {"U", 3, 2, {}}};
  std::vector<std::vector<double>> rows;
  explicit Small(bool one_class = false) {
    for (int i = 0; i < 240; ++i) {
      const double x = i % 40, z = (i * 7) % 30, n = 1 + i % 3;
      const int y = one_class ? 0 : (((x > 20) != (z > 18 && i % 5 != 0)) || (n == 3 && i % 4 == 0)) ? 1 : 0;
      rows.push_back({static_cast<double>(y), x, z, n, static_cast<double>(i)});
    }
  }
};

bool complete(KelRule *rule) {
  int32_t input = -1, branches = -1;
  return kel103(rule, nullptr, nullptr, &input, &branches, nullptr, nullptr) == 0 && input > 0 && branches >= 2;
}

int32_t role_of(SplitRun &run, int32_t v) {
  int32_t role = -1;
  kel667(run.ctx->variable_set, v, &role);
  return role;
}

}  // namespace

TEST(KelNodeSearch, SearchesOnlyTheInputsOfTheSplitSearchInPositionOrder) {
  Small data;
  SplitRun run(data.vars, data.rows, 2);
  ASSERT_TRUE(run.ok) << run.failed_at;
  run.g()->criterion = KEL_CRIT_GINI;
  ASSERT_EQ(kel300(run.ctx, 1, 0, nullptr, 0), 0);
  std::set<int32_t> inputs;
  for (int32_t i = 0; i < run.ranked(); ++i) {
    auto c = run.candidate(i);
    EXPECT_TRUE(complete(c.rule));
    inputs.insert(c.input);
    if (i > 0) {
      EXPECT_LE(c.worth, run.candidate(i - 1).worth);
    }
  }
  EXPECT_EQ(inputs, (std::set<int32_t>{run.at[1], run.at[2], run.at[3]}));
}

TEST(KelNodeSearch, NodesThatCannotSplitLeaveNoCandidate) {
  struct Case {
    const char *what;
    bool one_class;
    int32_t split_size;
  } cases[] = {{"one class", true, 2}, {"fewer rows than the split size", false, 241}};
  for (const Case &c : cases) {
    Small data(c.one_class);
    SplitRun run(data.vars, data.rows, 2);
    ASSERT_TRUE(run.ok) << run.failed_at;
    run.g()->criterion = KEL_CRIT_GINI;
    run.g()->split_size = c.split_size;
    const int64_t before = vekhost::proc_pool()->stats.bytes;
    EXPECT_EQ(kel300(run.ctx, 1, 0, nullptr, 0), 0) << c.what;
    EXPECT_EQ(run.ranked(), 0) << c.what;
    EXPECT_EQ(vekhost::proc_pool()->stats.bytes, before) << c.what;
  }
}

TEST(KelNodeSearch, RefusesBadCountsAndCriteriaWithoutAWorkBlock) {
  struct Case {
    const char *what;
    int32_t criterion, max_branches, classes;
  } cases[] = {{"no branches", KEL_CRIT_GINI, 0, 2},      {"no classes", KEL_CRIT_GINI, 2, 0},
               {"PROFITDIFF", KEL_CRIT_PROFITDIFF, 2, 2}, {"RAWDIFF", KEL_CRIT_RAWDIFF, 2, 2},
               {"REGRESSION", KEL_CRIT_REGRESSION, 2, 2}};
  for (const Case &c : cases) {
    Small data;
    SplitRun run(data.vars, data.rows, 2);
    ASSERT_TRUE(run.ok) << run.failed_at;
    run.g()->criterion = c.criterion;
    run.g()->maximum_branches = static_cast<int16_t>(c.max_branches);
    run.ctx->variable_set->targetLevelCount = c.classes;
    const int64_t before = vekhost::proc_pool()->stats.bytes;
    EXPECT_EQ(kel300(run.ctx, 1, 0, nullptr, 0), -388) << c.what;
    EXPECT_EQ(run.ranked(), 0) << c.what;
    EXPECT_EQ(vekhost::proc_pool()->stats.bytes, before) << c.what;
    vekhost::clear_conditions();
  }
}

TEST(KelNodeSearch, UseVarOnceSetsAsideTheAncestorsInputsAndGivesTheirOwnRolesBack) {
  Small data;
  SplitRun run(data.vars, data.rows, 2);
  ASSERT_TRUE(run.ok) << run.failed_at;
  run.split_root(run.at[1], 20.5, data.rows, 1, 2);
  ASSERT_TRUE(run.ok) << run.failed_at;
  run.g()->criterion = KEL_CRIT_GINI;
  run.g()->flag_word1 |= KEL_F1_USEVARONCE;
  for (int32_t node : {2, 3}) {
    ASSERT_EQ(kel300(run.ctx, node, 0, nullptr, 0), 0);
    EXPECT_GT(run.ranked(), 0);
    for (int32_t i = 0; i < run.ranked(); ++i) EXPECT_NE(run.candidate(i).input, run.at[1]) << node;
    // X had role 15 and has it again (not 16).
    EXPECT_EQ(role_of(run, run.at[1]), 15);
  }
  // Without the switch the parent's input is searched again.
  run.g()->flag_word1 &= ~KEL_F1_USEVARONCE;
  ASSERT_EQ(kel300(run.ctx, 2, 0, nullptr, 0), 0);
  bool found = false;
  for (int32_t i = 0; i < run.ranked(); ++i) found = found || run.candidate(i).input == run.at[1];
  EXPECT_TRUE(found);
}

TEST(KelNodeSearch, EveryRefusedAllocationFreesAllRestoresRolesAndKeepsOnlyCompleteRules) {
  Small data;
  SplitRun run(data.vars, data.rows, 2);
  ASSERT_TRUE(run.ok) << run.failed_at;
  run.split_root(run.at[1], 20.5, data.rows, 1, 2);
  ASSERT_TRUE(run.ok) << run.failed_at;
  run.g()->criterion = KEL_CRIT_PCHISQ;
  run.g()->flag_word3 |= KEL_F3_PVALUE;
  run.g()->flag_word1 |= KEL_F1_USEVARONCE | KEL_F1_KASS;
  auto *pool = vekhost::proc_pool();
  int refusals = 0;
  for (int64_t k = 1; k < 200; ++k) {
    const int64_t before = pool->stats.bytes;
    pool->refuse_request = pool->stats.requests + k;
    pool->refuse_once = true;
    const int rc = kel300(run.ctx, 2, 0, nullptr, 0);
    const bool refused = pool->stats.requests >= pool->refuse_request;
    pool->refuse_request = -1;
    pool->refuse_once = false;
    EXPECT_EQ(pool->stats.bytes, before) << "request " << k;
    EXPECT_EQ(role_of(run, run.at[1]), 15) << "request " << k;
    for (int32_t i = 0; i < run.ranked(); ++i) EXPECT_TRUE(complete(run.candidate(i).rule)) << "request " << k;
    vekhost::clear_conditions();
    if (!refused) {
      EXPECT_EQ(rc, 0);
      break;
    }
    EXPECT_EQ(rc, -374) << "request " << k;
    ++refusals;
  }
  EXPECT_GT(refusals, 10);
}

TEST(KelNodeSearch, ANominalInputTooManyToEnumerateIsMergedNotSkipped) {
  // 1,100 levels: the two-way groupings overflow a double, so the input cannot be enumerated.
  std::vector<std::string> names;
  for (int i = 0; i < 1100; ++i) names.push_back("L" + std::to_string(1000 + i));
  std::vector<Var> vars{{"y", 2, 0, {"0", "1"}}, {"N", 16, 0, names}};
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 2200; ++i) {
    const int level = 1 + i % 1100;
    rows.push_back({static_cast<double>(level % 7 < 3 ? 1 : 0), static_cast<double>(level)});
  }
  SplitRun run(vars, rows, 2);
  ASSERT_TRUE(run.ok) << run.failed_at;
  run.g()->criterion = KEL_CRIT_GINI;
  ASSERT_EQ(kel300(run.ctx, 1, 0, nullptr, 0), 0);
  ASSERT_EQ(run.ranked(), 1);
  auto best = run.candidate(0);
  // Levels with level % 7 < 3 are all class 1: the split separates them exactly.
  for (int level = 1; level <= 1100; level += 37)
    EXPECT_EQ(branch_of(best.rule, level), branch_of(best.rule, level % 7 < 3 ? 1 : 3)) << level;
  EXPECT_NEAR(best.worth, 2 * (3.0 / 7) * (4.0 / 7), 2e-3);
}

TEST(KelNodeSearch, SearchesTheNodeSampleAndASecondSample) {
  Numeric data("atoms_breast_cancer_rows.csv");
  for (int64_t second : {int64_t{-32768}, int64_t{150}}) {
    SplitRun run(data.vars, data.rows, 2);
    ASSERT_TRUE(run.ok) << run.failed_at;
    run.g()->criterion = KEL_CRIT_GINI;
    run.g()->node_sample_size = 300;
    run.g()->node_sample_minimum = second > 0 ? 2 : -32768;
    run.g()->node_sample_maximum = second;
    ASSERT_EQ(kel747(run.ctx), 0);  // the run's sample block stays with the context
    const int64_t before = vekhost::proc_pool()->stats.bytes;
    ASSERT_EQ(kel300(run.ctx, 1, 0, nullptr, 0), 0) << second;
    EXPECT_EQ(run.ranked(), 30) << second;
    EXPECT_EQ(run.ctx->node_sample->size[0], 300) << second;
    EXPECT_EQ(run.ctx->node_sample->size[1], second > 0 ? 150 : 0) << second;
    EXPECT_EQ(vekhost::proc_pool()->stats.bytes, before) << second;
  }
}
