// The GLM leaf model: one function with its derivatives per observation, the technique by the
// number of parameters, and TRAINGLM fits over forests on credit and cancer against R's glm on the
// same leaf design (tools/refdata/glm_leaves.R; the design is rebuilt here from the tree library's
// own descent and checked against the one R saw).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kel/assess/kelwoe.h"
#include "kel/rules/kelrule.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "syl/front/sylfront_testutil.h"
#include "syl/tasks/sylglm.h"

namespace {

using syltest::Step;

// The optimisation image is the one built beside the tests.
struct ModuleFolder : ::testing::Environment {
  void SetUp() override { vekhost::set_module_dir(VEK_MODULE_FOLDER); }
};
const auto *const g_folder = ::testing::AddGlobalTestEnvironment(new ModuleFolder);

double log1pexp(double s) { return s > 0 ? s + std::log1p(std::exp(-s)) : std::log1p(std::exp(s)); }

// f(beta) = log(1 + e^-(2y-1) x'beta): the objective term; its gradient and packed Hessian by
// central differences must be what the accumulation adds.
TEST(SylGlmTerms, ObjectiveGradientAndHessianAreOneFunction) {
  const double x[3] = {1.0, 0.5, -2.0};
  struct Case {
    double b0, b1, b2;
    int event;
  };
  for (const Case &c : {Case{0.3, -0.2, 0.1, 1}, Case{0.3, -0.2, 0.1, 0}, Case{-1.0, 2.0, 0.7, 1},
                        Case{-1.0, 2.0, 0.7, 0}}) {
    const double beta[3] = {c.b0, c.b1, c.b2};
    auto f = [&](const double *b) {
      double o = 0, g[3] = {}, h[6] = {};
      const double eta = b[0] * x[0] + b[1] * x[1] + b[2] * x[2];
      syl_glm_add_observation(SYL_GLM_OBJECTIVE, 3, x, eta, c.event, &o, g, h);
      return o;
    };
    double o = 0, g[3] = {}, h[6] = {};
    const double eta = c.b0 * x[0] + c.b1 * x[1] + c.b2 * x[2];
    syl_glm_add_observation(SYL_GLM_HESSIAN, 3, x, eta, c.event, &o, g, h);
    EXPECT_NEAR(o, log1pexp(c.event ? -eta : eta), 1e-15);
    const double p = 1 / (1 + std::exp(-eta));
    const int packed[3][3] = {{0, -1, -1}, {1, 2, -1}, {3, 4, 5}};  // (0,0) (1,0) (1,1) (2,0) (2,1) (2,2)
    for (int i = 0; i < 3; ++i) {
      double up[3] = {beta[0], beta[1], beta[2]}, down[3] = {beta[0], beta[1], beta[2]};
      up[i] += 1e-6;
      down[i] -= 1e-6;
      EXPECT_NEAR(g[i], (f(up) - f(down)) / 2e-6, 1e-8) << i;
      EXPECT_NEAR(g[i], (p - c.event) * x[i], 1e-15);
      for (int j = 0; j <= i; ++j) EXPECT_NEAR(h[packed[i][j]], p * (1 - p) * x[i] * x[j], 1e-15) << i << j;
    }
  }
  // The objective alone leaves gradient and Hessian as they were.
  double o = 0, g[3] = {7, 7, 7}, h[6] = {7, 7, 7, 7, 7, 7};
  syl_glm_add_observation(SYL_GLM_OBJECTIVE, 3, x, 0.5, 1, &o, g, h);
  for (double v : g) EXPECT_EQ(v, 7);
  for (double v : h) EXPECT_EQ(v, 7);
}

TEST(SylGlmTerms, FarFromZeroStaysFinite) {
  EXPECT_EQ(syl_glm_probability(-800), 1 / (1 + std::exp(354.891356446695)));
  EXPECT_GT(syl_glm_probability(-800), 0);
  EXPECT_EQ(syl_glm_probability(800), 1.0);
  const double x[1] = {1};
  double o = 0, g[1] = {}, h[1] = {};
  syl_glm_add_observation(SYL_GLM_HESSIAN, 1, x, -800, 1, &o, g, h);
  EXPECT_DOUBLE_EQ(o, 800);
  syl_glm_add_observation(SYL_GLM_HESSIAN, 1, x, -800, 0, &o, g, h);
  EXPECT_DOUBLE_EQ(o, 800);
  EXPECT_TRUE(std::isfinite(g[0]) && std::isfinite(h[0]));
}

TEST(SylGlmTerms, TechniqueByParameterCount) {
  for (auto [n, t] : {std::pair{1, 4}, {39, 4}, {40, 10}, {399, 10}, {400, 13}, {5000, 13}})
    EXPECT_EQ(syl_glm_technique(n), t) << n;
}

// ----- fits over forests ---------------------------------------------------------------------------

std::vector<std::vector<double>> read_csv(const std::string &path) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<double> row;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, ',')) row.push_back(cell.empty() || cell == "NA" ? NAN : std::stod(cell));
    rows.push_back(row);
  }
  return rows;
}

struct Data {
  std::string name, target;
  std::vector<std::string> inputs;
  std::string table;  // CSV text
};

// The cells of a CSV text's rows, its header left out.
std::vector<std::vector<std::string>> cells_of(const std::string &table) {
  std::stringstream s(table);
  std::string header;
  std::getline(s, header);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(s, line)) {
    std::vector<std::string> row;
    std::stringstream c(line);
    std::string cell;
    while (std::getline(c, cell, ',')) row.push_back(cell);
    if (line.back() == ',') row.push_back("");
    rows.push_back(row);
  }
  return rows;
}

SylGlmLeafModel *glm_of(KelContext *ctx) {
  void *held = nullptr;
  if (kel183(ctx->tree, SYL_GLM_SLOT, &held) != 0) return nullptr;
  return syl_glm_get_struct_ptr(held);
}

// The design R fits: per row, for every plant of the model's list, the weight with which the
// row reaches each of the plant's leaves but the last (leaves numbered in walking order by the
// tree library), then the event indicator.
std::vector<std::vector<double>> leaf_design(KelContext *ctx, SylGlmLeafModel *m, const Data &d) {
  std::vector<int32_t> positions;
  for (const std::string &v : d.inputs) {
    int32_t p = 0;
    EXPECT_EQ(kel651(ctx->variable_set, static_cast<int32_t>(v.size()), v.c_str(), &p), 0) << v;
    positions.push_back(p);
  }
  const auto raw = cells_of(d.table);
  std::vector<std::vector<double>> design;
  std::vector<double> obs(static_cast<size_t>(ctx->variable_count), NAN);
  std::vector<int32_t> ids(256);
  std::vector<double> weights(256);
  EXPECT_EQ(kel55c(ctx), 0);
  // Every plant's leaves in walking order, as the tree library numbers them.
  std::vector<std::vector<int32_t>> walk(static_cast<size_t>(m->plant_count));
  for (int32_t j = 0; j < m->plant_count; ++j) {
    EXPECT_EQ(kel559(ctx, syl_glm_plants(m)[j]), 0);
    int32_t nodes = 0, leaves = 0;
    EXPECT_EQ(kel962(ctx, &nodes, &leaves), 0);
    for (int32_t n = 1; n <= leaves; ++n) {
      int32_t id = 0;
      KelNode *node = nullptr;
      EXPECT_EQ(KEL_TROV_GET_NODE_GIVEN_LEAF(ctx, n, &id, &node), 0);
      walk[static_cast<size_t>(j)].push_back(id);
    }
  }
  for (const auto &row : raw) {
    for (size_t k = 0; k < d.inputs.size(); ++k) {
      const std::string &cell = row[k + 1];
      obs[static_cast<size_t>(positions[k] - 1)] = cell.empty() ? dsup_missing() : std::stod(cell);
    }
    std::vector<double> out;
    for (int32_t j = 0; j < m->plant_count; ++j) {
      EXPECT_EQ(kel559(ctx, syl_glm_plants(m)[j]), 0);
      int32_t reached = 0;
      EXPECT_EQ(kel878(ctx, obs.data(), 0, nullptr, 256, ids.data(), weights.data(), &reached), 0);
      if (ctx->tgen->model_kind == KEL_KIND_WOE_GROUPING) {
        // One regressor: the weight of evidence of the root's branch reached (weighted when spread).
        KelTrov *overview = nullptr;
        EXPECT_EQ(kel198(ctx->tree, &overview), 0);
        std::vector<double> woe(64);
        int32_t branches = 0;
        double iv = 0;
        EXPECT_EQ(kel08b(ctx, syl_glm_plants(m)[j], overview->root_id, 0, 0, nullptr, nullptr, &branches, &iv,
                         nullptr, woe.data(), nullptr),
                  0);
        void *root = nullptr;
        KelNgen *st = nullptr;
        EXPECT_EQ(KelTreeGetCapPtr(ctx->tree, overview->root_id, -1, &root), 0);
        EXPECT_EQ(kel160(static_cast<KelNode *>(root), &st), 0);
        double v = 0;
        for (int32_t k = 0; k < reached; ++k) {
          const int32_t b = st->child_count <= 1 ? 0 : ids[static_cast<size_t>(k)] - st->first_child_id;
          if (b >= 0 && b < branches) v += weights[static_cast<size_t>(k)] * woe[static_cast<size_t>(b)];
        }
        out.push_back(v);
        continue;
      }
      const std::vector<int32_t> &leaf_ids = walk[static_cast<size_t>(j)];
      for (size_t n = 0; n + 1 < leaf_ids.size(); ++n) {
        const int32_t id = leaf_ids[n];
        double w = 0;
        for (int32_t k = 0; k < reached; ++k)
          if (ids[static_cast<size_t>(k)] == id) w += weights[static_cast<size_t>(k)];
        out.push_back(w);
      }
    }
    out.push_back(row[0] == "1" ? 1.0 : 0.0);
    design.push_back(out);
  }
  EXPECT_EQ(kel55d(ctx), 0);
  return design;
}

std::string table_of(const std::string &path, const std::vector<int> &columns) {
  std::ifstream in(path);
  std::string line, out;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, ',')) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.push_back("");
    for (size_t k = 0; k < columns.size(); ++k)
      out += (k ? "," : "") + cells[static_cast<size_t>(columns[k])];
    out += "\n";
  }
  return out;
}

std::string program(const Data &d, const std::string &forest, const std::string &after, const std::string &before = "") {
  std::string inputs;
  for (const std::string &v : d.inputs) inputs += " " + v;
  return " data=kit." + d.name + " " + forest + ";\n target " + d.target + " / level=binary;\n input" + inputs +
         " / level=interval;\n interact;\n" + before + " trainglm;\n %put g=&syserr;\n" + after + "quit;\n";
}

struct FitCase {
  std::string tag;  // the reference files' name
  Data data;
  std::string forest;
  bool large;  // 40 parameters or more
  std::string proc = "FOREST";
  std::string before;  // statements before the fit
};

std::vector<FitCase> fit_cases() {
  const std::string src = VEK_SOURCE_DIR;
  const Data credit{"credit", "bad", {"age", "income", "debt"}, table_of(src + "/examples/data/credit.csv", {0, 1, 2, 3})};
  const Data cancer{"cancer", "diagnosis", {"mean_texture", "mean_smoothness", "mean_symmetry", "texture_error",
                                            "smoothness_error", "symmetry_error"},
                    table_of(src + "/examples/data/cancer.csv", {0, 2, 5, 9, 12, 15, 19})};
  const Data logit{"logit", "y", {"x1", "x2", "x3"},
                   table_of(std::string(SYL_TASKS_TESTDATA) + "/glm_logit.csv", {0, 1, 2, 3})};
  return {{"credit", credit, "maxtrees=4 maxdepth=2 leafsize=40 seed=5", false, "FOREST", ""},
          {"logit", logit, "criterion=gini maxbranch=2 maxdepth=8 leafsize=25", true, "SYLVA", ""},
          {"cancer", cancer, "maxtrees=6 maxdepth=2 leafsize=50 seed=7", false, "FOREST", ""},
          {"credit_grouping", credit, "proc=grouping", false, "SYLVA", " train;\n"},
          {"cancer_grouping", cancer, "proc=grouping leafsize=40", false, "SYLVA", " train;\n"},
          {"credit_woe", credit, "proc=woe", false, "SYLVA", " train;\n"},
          {"cancer_woe", cancer, "proc=woe", false, "SYLVA", " train;\n"}};
}

// The forests of the references grow in a training pool of 1 MiB (the trees a forest grows follow
// the passes it is given).
struct LargePool {
  syltest::Planner kept = syltest::planner();
  LargePool() {
    syltest::planner().minimum = 1 << 20;
    syltest::planner().sufficient = 1 << 21;
    syltest::planner().task = 1 << 19;
  }
  ~LargePool() { syltest::planner() = kept; }
};

// SYLGLM_DUMP=folder writes each case's design for the reference script instead of checking.
TEST(SylGlmFit, ForestLeavesAgreeWithRGlm) {
  const char *dump = std::getenv("SYLGLM_DUMP");
  const LargePool pool;
  for (const FitCase &c : fit_cases()) {
    Step s(program(c.data, c.forest, "", c.before), c.proc, "", "", {{c.data.name, c.data.table}});
    ASSERT_TRUE(s.logged("g=0\n")) << s.log;
    SylGlmLeafModel *m = glm_of(s.ctx());
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->flags & SYL_GLM_FITTED);
    const auto design = leaf_design(s.ctx(), m, c.data);
    ASSERT_FALSE(design.empty());
    ASSERT_EQ(static_cast<int32_t>(design[0].size()), m->parameter_count) << "leaf columns and the event";
    EXPECT_EQ(m->parameter_count >= 40, c.large) << m->parameter_count;
    const std::string base = std::string(SYL_TASKS_TESTDATA) + "/glm_" + c.tag;
    if (dump != nullptr) {
      std::ofstream out(std::string(dump) + "/glm_" + c.tag + "_design.csv");
      for (int32_t k = 1; k < m->parameter_count; ++k) out << "x" << k << ",";
      out << "y\n";
      out.precision(17);
      for (const auto &row : design) {
        for (size_t k = 0; k < row.size(); ++k) out << (k ? "," : "") << row[k];
        out << "\n";
      }
      continue;
    }
    // The design R saw is the one the tree library gives now.
    const auto stored = read_csv(base + "_design.csv");
    ASSERT_EQ(stored.size(), design.size());
    for (size_t i = 0; i < design.size(); ++i)
      for (size_t k = 0; k < design[i].size(); ++k) ASSERT_NEAR(stored[i][k], design[i][k], 1e-15) << i << " " << k;
    // Coefficients (intercept first) and the deviance.
    const auto reference = read_csv(base + "_coef.csv");
    ASSERT_EQ(static_cast<int32_t>(reference.size()), m->parameter_count + 1);
    for (int32_t k = 0; k < m->parameter_count; ++k) {
      const double r = reference[static_cast<size_t>(k)][0];
      // A design whose base leaves hold no rows leaves its coefficients open (NA): only the
      // probabilities below are determined.
      if (std::isnan(r)) continue;
      EXPECT_NEAR(m->parameters[k], r, std::fmax(1e-8, 1e-6 * std::fabs(r))) << c.tag << " coefficient " << k;
    }
    const auto fitted = read_csv(base + "_fit.csv");
    ASSERT_EQ(fitted.size(), design.size());
    for (size_t i = 0; i < design.size(); ++i) {
      double eta = m->parameters[0];
      for (int32_t k = 1; k < m->parameter_count; ++k) eta += m->parameters[k] * design[i][static_cast<size_t>(k - 1)];
      EXPECT_NEAR(syl_glm_probability(eta), fitted[i][0], 1e-8) << c.tag << " row " << i;
    }
    const double deviance = reference.back()[0];
    EXPECT_NEAR(m->objective, deviance / 2, 1e-9 * std::fmax(1.0, deviance)) << c.tag;
    if (!c.large) {
      EXPECT_LE(m->passes, 10) << "Newton's passes";
    } else {
      EXPECT_LE(m->passes, 20) << "L-BFGS on parameters scaled by the start Hessian";
    }
  }
}

}  // namespace

namespace {

const Data &credit_data() {
  static const Data d = fit_cases()[0].data;
  return d;
}

// What stays of a TRAINGLM that cannot fit: a clear statement code and no fit kept.
TEST(SylGlmFit, BadInputKeepsNoFit) {
  const std::string empty = (std::filesystem::temp_directory_path() / "sylglm_no_modules").string();
  std::filesystem::create_directories(empty);
  struct Case {
    const char *what, *before;
    const char *forest;
    bool modules;
    const char *code, *logged;
  };
  for (const Case &c : {Case{"image missing", "", "maxtrees=4 maxdepth=2 leafsize=40 seed=5", false, "g=1012\n",
                             "could not load veknlobr bridge: Bye."},
                        Case{"unknown option", " nloption tech=newrap frobnicate=3;\n",
                             "maxtrees=4 maxdepth=2 leafsize=40 seed=5", true, "g=2000\n", "NLOPTION"},
                        Case{"unknown technique", " nloption tech=simplex;\n", "maxtrees=4 maxdepth=2 leafsize=40 seed=5",
                             true, "g=2000\n", "NLOPTION"},
                        Case{"no convergence", " nloption maxiter=1;\n", "maxtrees=4 maxdepth=2 leafsize=40 seed=5",
                             true, "g=4\n", "iteration limit before it converged"},
                        Case{"single leaves", "", "maxtrees=3 maxdepth=0 seed=5", true, "g=20000\n", "sylglmf"}}) {
    vekhost::set_module_dir(c.modules ? VEK_MODULE_FOLDER : empty);
    const std::string text = program(credit_data(), c.forest, "");
    const size_t at = text.find(" interact;");
    Step s(text.substr(0, at) + c.before + text.substr(at), "FOREST", "", "", {{"credit", credit_data().table}});
    EXPECT_TRUE(s.logged(c.code)) << c.what << "\n" << s.log;
    EXPECT_TRUE(s.logged(c.logged)) << c.what << "\n" << s.log;
    SylGlmLeafModel *m = glm_of(s.ctx());
    if (m != nullptr) {
      EXPECT_FALSE(m->flags & SYL_GLM_FITTED) << c.what;
    }
  }
  vekhost::set_module_dir(VEK_MODULE_FOLDER);
  std::filesystem::remove_all(empty);
}

// A second TRAINGLM starts again from zeros: it takes the passes the first took and ends at the
// same fit; the quasi-Newton technique asked for by name reaches R's fit as well.
TEST(SylGlmFit, SecondFitRestartsAndTechniqueByName) {
  const LargePool pool;
  const auto reference = read_csv(std::string(SYL_TASKS_TESTDATA) + "/glm_credit_coef.csv");
  const std::string forest = fit_cases()[0].forest;
  int64_t first = 0;
  {
    Step s(program(credit_data(), forest, ""), "FOREST", "", "", {{"credit", credit_data().table}});
    ASSERT_NE(glm_of(s.ctx()), nullptr) << s.log;
    first = glm_of(s.ctx())->passes;
  }
  Step twice(program(credit_data(), forest, " trainglm;\n %put h=&syserr;\n"), "FOREST", "", "",
             {{"credit", credit_data().table}});
  ASSERT_TRUE(twice.logged("h=0\n")) << twice.log;
  SylGlmLeafModel *m = glm_of(twice.ctx());
  ASSERT_NE(m, nullptr);
  EXPECT_GT(first, 2);
  EXPECT_EQ(m->passes, first);
  for (int32_t k = 0; k < m->parameter_count; ++k) EXPECT_NEAR(m->parameters[k], reference[k][0], 1e-7) << k;

  const std::string text = program(credit_data(), forest, "");
  const size_t at = text.find(" interact;");
  Step lbfgs(text.substr(0, at) + " nloption tech=lbfgs;\n" + text.substr(at), "FOREST", "", "",
             {{"credit", credit_data().table}});
  ASSERT_TRUE(lbfgs.logged("g=0\n")) << lbfgs.log;
  m = glm_of(lbfgs.ctx());
  ASSERT_NE(m, nullptr);
  EXPECT_GT(m->passes, first) << "L-BFGS spends more objective-and-gradient passes than Newton";
  for (int32_t k = 0; k < m->parameter_count; ++k)
    EXPECT_NEAR(m->parameters[k], reference[k][0], std::fmax(1e-8, 1e-6 * std::fabs(reference[k][0]))) << k;
}

// Leaving a plant out of the linear predictor drops exactly that plant's terms: the other plants
// keep their coefficients and leaf positions.
TEST(SylGlmFit, LeavingAPlantOut) {
  const LargePool pool;
  Step s(program(credit_data(), fit_cases()[0].forest, ""), "FOREST", "", "", {{"credit", credit_data().table}});
  SylGlmLeafModel *m = glm_of(s.ctx());
  ASSERT_NE(m, nullptr) << s.log;
  const auto design = read_csv(std::string(SYL_TASKS_TESTDATA) + "/glm_credit_design.csv");
  std::vector<int32_t> first(static_cast<size_t>(m->plant_count) + 1, 1);
  for (int32_t j = 0; j < m->plant_count; ++j) first[static_cast<size_t>(j) + 1] = first[j] + syl_glm_leaves(m)[j] - 1;
  std::vector<double> obs(static_cast<size_t>(s.ctx()->variable_count), 0.0);
  std::vector<int32_t> ids(static_cast<size_t>(m->largest_leaf_count));
  std::vector<double> weights(ids.size()), out(static_cast<size_t>(m->parameter_count));
  int32_t positions[3] = {};
  for (int k = 0; k < 3; ++k)
    ASSERT_EQ(kel651(s.ctx()->variable_set, static_cast<int32_t>(credit_data().inputs[k].size()),
                     credit_data().inputs[k].c_str(), &positions[k]), 0);
  const std::vector<double> row = {35, 33105.01, 23153.45};  // the second row of the table
  for (int k = 0; k < 3; ++k) obs[static_cast<size_t>(positions[k] - 1)] = row[k];
  double full = 0;
  ASSERT_EQ(syl_glm_score_sub(m, obs.data(), ids.data(), weights.data(), m->parameters, -1, nullptr, out.data(), &full),
            0);
  for (int32_t f = 1; f < m->parameter_count; ++f) EXPECT_EQ(out[f], design[1][f - 1]) << f;
  for (int32_t j = 0; j < m->plant_count; ++j) {
    double without = 0;
    std::vector<double> part(out.size(), -1.0);
    ASSERT_EQ(syl_glm_score_sub(m, obs.data(), ids.data(), weights.data(), m->parameters, j, nullptr, part.data(),
                                &without),
              0);
    double dropped = 0;
    for (int32_t f = first[j]; f < first[j + 1]; ++f) {
      dropped += m->parameters[f] * out[f];
      EXPECT_EQ(part[f], -1.0) << "nothing written for the plant left out";
    }
    EXPECT_NEAR(without, full - dropped, 1e-14) << j;
    for (int32_t f = 1; f < m->parameter_count; ++f)
      if (f < first[j] || f >= first[j + 1]) {
        EXPECT_EQ(part[f], out[f]) << j << " " << f;
      }
  }
}

}  // namespace


namespace {

// SCORE of a WOE-group model: every group's weight of evidence is the value the model's leaf
// design holds for the row (the design R fitted).
TEST(SylGlmFit, WoeGroupScores) {
  const LargePool pool;
  Step s(program(credit_data(), "proc=woe", " score data=kit.credit out=kit.scored;\n %put o=&syserr;\n", " train;\n"),
         "SYLVA", "", "", {{"credit", credit_data().table}});
  ASSERT_TRUE(s.logged("o=0\n")) << s.log;
  std::ifstream in(s.dir / "scored.csv");
  std::string header;
  std::getline(in, header);
  const std::vector<std::string> names = [&] {
    std::vector<std::string> out;
    std::stringstream h(header);
    std::string cell;
    while (std::getline(h, cell, ',')) out.push_back(cell);
    return out;
  }();
  const auto column = [&](const std::string &name) {
    for (size_t k = 0; k < names.size(); ++k)
      if (names[k] == name) return static_cast<int>(k);
    return -1;
  };
  const auto design = read_csv(std::string(SYL_TASKS_TESTDATA) + "/glm_credit_woe_design.csv");
  const auto scored = read_csv((s.dir / "scored.csv").string());
  ASSERT_EQ(scored.size(), design.size());
  const std::vector<std::string> &inputs = credit_data().inputs;
  for (size_t k = 0; k < inputs.size(); ++k) {
    const int woe = column("WOE_" + inputs[k]), group = column("GRP_" + inputs[k]);
    ASSERT_GE(woe, 0) << header;
    ASSERT_GE(group, 0) << header;
    for (size_t i = 0; i < design.size(); ++i) {
      EXPECT_NEAR(scored[i][static_cast<size_t>(woe)], design[i][k], 1e-15) << inputs[k] << " row " << i;
      const double g = scored[i][static_cast<size_t>(group)];
      EXPECT_TRUE(std::isnan(g) || (g >= 1 && g == std::floor(g))) << inputs[k] << " row " << i;
    }
  }
}

}  // namespace

namespace {

// The residual a grouping request of regrouping sees: the event indicator less the linear
// predictor without the request's own plant (its terms from the design R fitted).
TEST(SylGlmFit, RegroupingResidualLeavesItsPlantOut) {
  const LargePool pool;
  Step s(program(credit_data(), "proc=grouping", "", " train;\n"), "SYLVA", "", "", {{"credit", credit_data().table}});
  ASSERT_TRUE(s.logged("g=0\n")) << s.log;
  SylGlmLeafModel *m = glm_of(s.ctx());
  ASSERT_NE(m, nullptr);
  const auto design = read_csv(std::string(SYL_TASKS_TESTDATA) + "/glm_credit_grouping_design.csv");
  std::vector<int32_t> ids(static_cast<size_t>(m->largest_leaf_count));
  std::vector<double> weights(ids.size());
  m->leaf_buffer = ids.data();
  m->weight_buffer = weights.data();
  m->flags |= SYL_GLM_BY_VARIABLE;
  m->target_slot = m->target_position - 1;
  int32_t positions[3] = {};
  for (int k = 0; k < 3; ++k)
    ASSERT_EQ(kel651(s.ctx()->variable_set, static_cast<int32_t>(credit_data().inputs[k].size()),
                     credit_data().inputs[k].c_str(), &positions[k]), 0);
  const std::vector<std::vector<double>> rows = {{1, 23, 60467.50, 43189.04}, {0, 35, 33105.01, 23153.45}};
  for (size_t r = 0; r < rows.size(); ++r) {
    std::vector<double> row(static_cast<size_t>(s.ctx()->variable_count), 0.0);
    for (int k = 0; k < 3; ++k) row[static_cast<size_t>(positions[k] - 1)] = rows[r][static_cast<size_t>(k) + 1];
    // The target as the pass delivers it: the class index of the row's level.
    row[static_cast<size_t>(m->target_slot)] = rows[r][0] == 1 ? m->event_index : 1 - m->event_index;
    int32_t first = 1;
    for (int32_t j = 0; j < m->plant_count; ++j) {
      const int32_t next = first + syl_glm_leaves(m)[j] - 1;
      double eta = m->parameters[0];
      for (int32_t f = 1; f < m->parameter_count; ++f)
        if (f < first || f >= next) eta += m->parameters[f] * design[r][static_cast<size_t>(f - 1)];
      double residual = 0;
      ASSERT_EQ(syl772(m, syl_glm_plants(m)[j], row.data(), &residual), 0);
      EXPECT_NEAR(residual, rows[r][0] - eta, 1e-13) << "row " << r << " plant " << j;
      first = next;
    }
  }
  m->leaf_buffer = nullptr;
  m->weight_buffer = nullptr;
}

}  // namespace


namespace {

struct PlantShape {
  int32_t nodes = 0, leaves = 0, input = 0;
};

PlantShape shape_of(KelContext *ctx, int32_t plant) {
  PlantShape p;
  EXPECT_EQ(kel559(ctx, plant), 0);
  EXPECT_EQ(kel962(ctx, &p.nodes, &p.leaves), 0);
  KelTrov *overview = nullptr;
  EXPECT_EQ(kel198(ctx->tree, &overview), 0);
  void *root = nullptr, *rule = nullptr;
  EXPECT_EQ(KelTreeGetCapPtr(ctx->tree, overview->root_id, -1, &root), 0);
  if (kel155(static_cast<KelNode *>(root), 3, 0, &rule) == 0 && rule != nullptr) {
    EXPECT_EQ(kel103(static_cast<KelRule *>(rule), nullptr, nullptr, &p.input, nullptr, nullptr, nullptr), 0);
  }
  return p;
}

// Regrouping on credit's grouping forest: one data pass of residual searches picks a plant; its
// root gets the best rule (on its own input) and the plant is grown again; the other plants stay.
TEST(SylGlmFit, RegroupingReplacesOnePlantsRootSplit) {
  const LargePool pool;
  Step s(program(credit_data(), "proc=grouping", "", " train;\n"), "SYLVA", "", "", {{"credit", credit_data().table}});
  SylGlmLeafModel *m = glm_of(s.ctx());
  ASSERT_NE(m, nullptr) << s.log;
  KelContext *ctx = s.ctx();
  std::vector<PlantShape> before;
  int rc = -1;
  std::vector<PlantShape> after;
  vekhost::run_in_frame([&] {
    xinit();
    ASSERT_EQ(kel55c(ctx), 0);
    for (int32_t j = 0; j < m->plant_count; ++j) before.push_back(shape_of(ctx, syl_glm_plants(m)[j]));
    ASSERT_EQ(kel55d(ctx), 0);
    rc = syl_glm_grp_main(m);
    ASSERT_EQ(kel55c(ctx), 0);
    for (int32_t j = 0; j < m->plant_count; ++j) after.push_back(shape_of(ctx, syl_glm_plants(m)[j]));
    ASSERT_EQ(kel55d(ctx), 0);
  });
  ASSERT_EQ(rc, 0) << vekhost::captured_log();
  ASSERT_GE(m->chosen_plant, 0);
  for (int32_t j = 0; j < m->plant_count; ++j) {
    const PlantShape &b = before[static_cast<size_t>(j)], &a = after[static_cast<size_t>(j)];
    EXPECT_EQ(a.input, b.input) << "a plant's root splits on the plant's own input";
    if (syl_glm_plants(m)[j] == m->chosen_plant) {
      EXPECT_GE(a.leaves, 2) << "the chosen plant is grown again below its new root rule";
    } else {
      EXPECT_EQ(a.nodes, b.nodes) << "plant " << j;
      EXPECT_EQ(a.leaves, b.leaves) << "plant " << j;
    }
  }
}

}  // namespace

namespace {

struct PassSums {
  double objective = 0;
  std::vector<double> gradient, hessian;
  int32_t observations = 0;
  bool operator==(const PassSums &o) const {
    return objective == o.objective && gradient == o.gradient && hessian == o.hessian &&
           observations == o.observations;
  }
};

// One Hessian pass of task kind 7 over the given rows (by variable), at the fitted coefficients.
PassSums hessian_pass(SylGlmLeafModel *m, const std::vector<std::vector<double>> &rows) {
  const auto n = static_cast<size_t>(m->parameter_count);
  PassSums out;
  out.gradient.assign(n, -1.0);
  out.hessian.assign(n * (n + 1) / 2, -1.0);
  m->pass_mode = SYL_GLM_HESSIAN;
  m->point = m->parameters;
  m->gradient = out.gradient.data();
  m->hessian = out.hessian.data();
  EXPECT_EQ(syl785(m, 1), 0);
  for (const auto &row : rows) EXPECT_EQ(syl780(m, row.data()), 0);
  EXPECT_EQ(syl783(m), 0);
  EXPECT_EQ(syl782(m), 0);
  out.objective = m->objective;
  out.observations = m->observation_count;
  m->pass_mode = SYL_GLM_IDLE;
  m->gradient = m->hessian = nullptr;
  return out;
}

// The passes of one fit read back the leaves the first pass recorded: objective, gradient and
// Hessian are those of rows descended in every pass, bit for bit, for leaf indicators and weights
// of evidence alike; rows with a missing input (spread over branches) are descended every time, a
// missing target counts for nothing; a pass over other rows than the recorded ones gives up the
// cache and still sums every row as descended.
TEST(SylGlmFit, RecordedLeavesGiveTheSamePassSums) {
  const LargePool pool;
  for (const FitCase &c : {fit_cases()[3], fit_cases()[5]}) {
    // Missing values spread over the branches of every split.
    std::string text = program(c.data, c.forest, "", c.before);
    const std::string level = "/ level=interval;";
    text.replace(text.find(level), level.size(), "/ level=interval missing=distribute;");
    Step s(text, c.proc, "", "", {{c.data.name, c.data.table}});
    ASSERT_TRUE(s.logged("g=0\n")) << s.log;
    SylGlmLeafModel *m = glm_of(s.ctx());
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->design_cache, nullptr) << "the fit gives its cache up";
    std::vector<int32_t> positions;
    for (const std::string &v : c.data.inputs) {
      int32_t p = 0;
      ASSERT_EQ(kel651(s.ctx()->variable_set, static_cast<int32_t>(v.size()), v.c_str(), &p), 0);
      positions.push_back(p);
    }
    // The table's rows as the pass delivers them: inputs by variable position, the target as the
    // class index of its level.
    std::vector<std::vector<double>> rows;
    int64_t with_missing = 0;
    for (const auto &cells : cells_of(c.data.table)) {
      std::vector<double> row(static_cast<size_t>(s.ctx()->variable_count), 0.0);
      bool missing = false;
      for (size_t k = 0; k < positions.size(); ++k) {
        missing = missing || cells[k + 1].empty();
        row[static_cast<size_t>(positions[k] - 1)] = cells[k + 1].empty() ? dsup_missing() : std::stod(cells[k + 1]);
      }
      with_missing += missing ? 1 : 0;
      row[static_cast<size_t>(m->target_position - 1)] = cells[0] == "1" ? m->event_index : 1 - m->event_index;
      rows.push_back(row);
    }
    ASSERT_GT(with_missing, 0);
    rows[3][static_cast<size_t>(m->target_position - 1)] = dsup_missing();
    const PassSums descended = hessian_pass(m, rows);
    EXPECT_EQ(descended.observations, static_cast<int32_t>(rows.size()) - 1) << c.tag;

    ASSERT_EQ(syl_glm_cache_open(m), 0);
    ASSERT_NE(m->design_cache, nullptr);
    EXPECT_EQ(syl_glm_cache_rows(m, nullptr), -1) << "nothing recorded yet";
    EXPECT_TRUE(hessian_pass(m, rows) == descended) << c.tag << ": the recording pass";
    int64_t again = 0;
    EXPECT_EQ(syl_glm_cache_rows(m, &again), static_cast<int64_t>(rows.size())) << c.tag;
    EXPECT_GE(again, 1) << c.tag << ": rows spread over branches are descended";
    EXPECT_LE(again, with_missing) << c.tag;
    EXPECT_TRUE(hessian_pass(m, rows) == descended) << c.tag << ": a pass from the recorded leaves";

    // A pass that sees a row more than the recorded ones: the cache is given up.
    std::vector<std::vector<double>> more = rows;
    more.push_back(rows[0]);
    const PassSums longer = hessian_pass(m, more);
    EXPECT_EQ(syl_glm_cache_rows(m, nullptr), -1) << c.tag;
    syl_glm_cache_close(m);
    EXPECT_EQ(m->design_cache, nullptr);
    EXPECT_TRUE(longer == hessian_pass(m, more)) << c.tag;
    EXPECT_EQ(longer.observations, descended.observations + 1) << c.tag;
  }
}

}  // namespace
