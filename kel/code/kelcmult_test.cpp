// Score code of models of several trees, end to end: boosted models trained in memory (an interval
// target, two and three classes, a leaf of infinite value) are written as score code, translated
// to C by PROC MOCODE, compiled with gcc, and the compiled code scores the rows as the boosting
// library's own predictions do.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dsup/vekds.h"
#include "host/test_util.h"
#include "host/nmsrv/veknmsrv.h"
#include "kel/boost/kelgbm_drive_testutil.h"
#include "kel/code/kelcode.h"
#include "kel/code/kelcode_testutil.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelngen.h"
#include "kel/vars/kelvars.h"

namespace {

using namespace kelcodetest;

int name_server(void **out, void *, void *) { return veknmsrv_start(static_cast<VekNameServer *>(*out)); }

std::string name_of(KelContext *ctx, int32_t kind, int32_t i) {
  char n[33];
  int32_t nl = 0;
  if (kel872(ctx, kind, i, 32, n, &nl, 0, nullptr, nullptr) != 0) return "";
  return upper_trim(std::string(n, static_cast<size_t>(nl)));
}

// Rows on a grid of x and x2, every tenth x missing and every seventh x2; the class rotates with
// the region of (x, x2) and a little noise.  `complete`: no value missing, and the classes of two
// swapped (so that the long fit's rows of 2F beyond 45 are rows of the event).
gbmdrive::Table table(int32_t classes, int64_t n, bool complete = false) {
  gbmdrive::Table t;
  t.rows = n;
  t.inputs = 2;
  for (int64_t i = 0; i < n; ++i) {
    const double x = static_cast<double>((i * 37) % 101) / 10.0;
    const double x2 = static_cast<double>((i * 53) % 89) / 8.0;
    t.x.push_back(i % 10 == 3 && !complete ? dsup_missing() : x);
    t.x.push_back(i % 7 == 5 && !complete ? dsup_missing() : x2);
    if (classes == 0) t.y.push_back(3 * x - x2 * x2 / 4 + static_cast<double>(i % 5));
    else t.y.push_back(static_cast<double>((static_cast<int64_t>(x / 3.5) + static_cast<int64_t>(x2 / 4) + (i % 11 == 0) + complete) % classes));
  }
  return t;
}

// A boosted model of small trees (depth 2 unless asked, branches of at least 5 rows) fitted to the
// table; null when the fit fails.
std::unique_ptr<gbmdrive::Driver> fitted(const gbmdrive::Table &t, int32_t classes, int32_t iterations,
                                         double shrinkage = 0.3, int16_t depth = 2) {
  gbmdrive::Options o;
  o.classes = classes;
  o.iterations = iterations;
  o.shrinkage = shrinkage;
  o.depth = depth;
  o.leaf = 5;
  o.split = 10;
  auto driver = std::make_unique<gbmdrive::Driver>(t, o);
  if (driver->fit() != 0) return nullptr;
  return driver;
}

struct Boost {
  const char *name;
  int32_t classes;
  bool infinite;  // a leaf of the second tree is given an infinite value
  int32_t iterations = 4;
  double shrinkage = 0.3;
  int16_t depth = 2;
};

void check_boost(const Boost &c) {
  SCOPED_TRACE(c.name);
  vekhost::register_image("VEKNMSRV", &name_server);
  gbmdrive::Table t = table(c.classes, 240, c.iterations > 100);
  // The model lives until its code is written: running a program (the translation) gives back the
  // memory of the steps before it.
  auto driver = fitted(t, c.classes, c.iterations, c.shrinkage, c.depth);
  ASSERT_NE(driver, nullptr);
  gbmdrive::Driver &d = *driver;
  KelContext *ctx = d.run.ctx;
  if (c.classes > 0) {
    // The level counts of the training rows, as a run keeps them.
    void *levels = nullptr;
    ASSERT_EQ(kel647(ctx->variable_set, d.run.Y, &levels), 0);
    for (double y : t.y) ASSERT_EQ(kel604(static_cast<KelLevelTable *>(levels), y, 1.0), 0);
  }
  if (c.infinite) {
    // The first leaf of the plant of the second iteration's first tree: plus infinity.
    const int32_t K = std::max<int32_t>(d.run.g->trees_per_iteration, 1);
    ASSERT_EQ(kel559(ctx, K), 0);
    KelTrov *ov = nullptr;
    ASSERT_EQ(kel198(ctx->tree, &ov), 0);
    int32_t id = 0;
    for (;;) {
      KelNode *node = nullptr;
      ASSERT_EQ(kel540(ctx->tree, id, KEL_WALK_PRE, 0, &id, &node, nullptr), 0);
      ASSERT_NE(id, 0);
      KelNgen *x = nullptr;
      ASSERT_EQ(kel160(node, &x), 0);
      if (x->child_count <= 0) {
        x->gamma = std::bit_cast<double>(vek_special_missing_bits('I'));
        break;
      }
    }
    ASSERT_EQ(kel559(ctx, 0), 0);
  }
  std::vector<double> want = d.predict(t, c.classes);
  // Rows whose doubled model value lies above 45 (and no leaf of theirs infinite): the code gives
  // them the event's posterior 1.
  int32_t beyond = 0;
  if (c.classes == 2) {
    const std::vector<double> v = d.values(t);
    for (int64_t i = 0; i < t.rows; ++i) {
      double F = 0;
      ASSERT_EQ(kel_gbm_compute_f(ctx, d.m, &v[static_cast<size_t>(i * d.run.width)], 0, -1, &F), 0);
      if (!wzmis(F) && 2 * F > 45 && F < 1e300) ++beyond;
    }
  }
  ASSERT_EQ(want.size(), static_cast<size_t>(t.rows * std::max(c.classes, 1)));
  TempDir dir;
  CodeStatement st((dir.path / "s.txt").string());
  CodeWriter w{};
  ASSERT_EQ(zcodpar(&w, &st.rec), 0);
  vekhost::clear_captured();
  const int rc = kel79j(ctx, &w, 0, nullptr, 1, 0, 1, 0);
  if (rc != 0)
    for (const auto &k : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(k);
  ASSERT_EQ(rc, 0) << vekhost::captured_log();
  for (const auto &k : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(k);
  const std::string code = dir.read("s.txt");
  ASSERT_NE(code.find("END OF DECISION TREE SCORING CODE"), std::string::npos) << code;
  // The names of the predictions and of the into variables.
  std::vector<std::string> p;
  for (int32_t j = 1; j <= std::max(c.classes, 1); ++j)
    p.push_back(name_of(ctx, c.classes > 0 ? KEL_SK_POSTERIORS : KEL_SK_PREDICTED, j));
  const std::string into = c.classes > 0 ? name_of(ctx, KEL_SK_INTO, 1) : "";
  driver.reset();
  std::vector<Row> rows;
  for (int64_t i = 0; i < t.rows; ++i) {
    Row r;
    for (int32_t j = 0; j < 2; ++j) {
      const double v = t.at(i, j);
      char b[40];
      std::snprintf(b, sizeof b, "%.17g", v);
      r[j == 0 ? "x" : "x2"] = wzmis(v) ? "" : b;
    }
    rows.push_back(r);
  }
  std::string why;
  auto got = compiled_scores(dir.path, {"x", "x2"}, rows, &why);
  ASSERT_EQ(got.size(), rows.size()) << why << "\n" << code.substr(0, 8000);
  int bad = 0;
  for (size_t i = 0; i < got.size() && bad < 5; ++i) {
    double best = -1;
    int32_t level = 0;
    for (size_t j = 0; j < p.size(); ++j) {
      const double e = want[i * p.size() + j];
      const double v = std::atof(got[i][p[j]].c_str());
      if (!(std::fabs(v - e) <= 1e-12 * std::fmax(1.0, std::fabs(e)))) {
        ADD_FAILURE() << "row " << i << " " << p[j] << " " << got[i][p[j]] << " against " << e;
        ++bad;
      }
      if (best + 1.0 / 32768.0 < e) best = e, level = static_cast<int32_t>(j);
    }
    if (c.classes > 0) {
      const std::string text(1, static_cast<char>('A' + level));
      if (upper_trim(got[i][into]) != text) {
        // Values closer than the tie margin may fall either way.
        const double a = want[i * p.size() + static_cast<size_t>(level)];
        bool tie = false;
        for (size_t j = 0; j < p.size(); ++j)
          tie = tie || (std::string(1, static_cast<char>('A' + j)) == upper_trim(got[i][into]) &&
                        std::fabs(want[i * p.size() + j] - a) <= 1.0 / 32768.0);
        if (!tie) {
          ADD_FAILURE() << "row " << i << " " << into << " " << got[i][into] << " against " << text;
          ++bad;
        }
      }
    }
  }
  // Fitted long at shrinkage 1 on the noisy table, the model holds rows above 45, where the code
  // sets the event's posterior to 1 as scoring does.
  if (c.iterations > 100) {
    EXPECT_GT(beyond, 0);
  }
  if (bad > 0 || std::getenv("KELCODE_SHOW")) ADD_FAILURE() << code;
}

TEST(MultiTreeCode, BoostedModelsScoreAsTheLibrary) {
  const Boost cases[] = {
      {"interval target", 0, false},
      {"two classes", 2, false},
      {"three classes", 3, false},
      {"two classes, an infinite leaf", 2, true},
      {"three classes, an infinite leaf", 3, true},
      {"two classes, 300 iterations of depth 3 at shrinkage 1, no value missing", 2, false, 300, 1.0, 3},
  };
  for (const Boost &c : cases) check_boost(c);
}

// A finished rule of input x built by the caller's steps; null on failure.
KelRule *new_rule(int32_t kind, int32_t policy, int32_t branches, int32_t surrogate) {
  int64_t bytes = 0;
  if (kel097(branches, kind, policy, 0, surrogate, &bytes) != 0) return nullptr;
  void *b = dsup_alloc(bytes);
  if (b == nullptr || kel107(b, bytes, kind, policy, branches, surrogate) != 0) return nullptr;
  return static_cast<KelRule *>(b);
}

// The leaves of the current plant in walk order.
std::vector<int32_t> leaves_of(KelContext *ctx) {
  std::vector<int32_t> out;
  for (int32_t id = 0;;) {
    KelNode *node = nullptr;
    if (kel540(ctx->tree, id, KEL_WALK_PRE, 0, &id, &node, nullptr) != 0 || id == 0) break;
    KelNgen *x = nullptr;
    if (kel160(node, &x) == 0 && x->child_count <= 0) out.push_back(id);
  }
  return out;
}

// Splits leaf `at` of a plant by a rule of input X whose second branch takes only missing values, with a
// surrogate rule of X2 (below 5 to the first branch, the rest to the second, the missing-value
// one); the two new leaves take the statistics of leaves a and b, so that they predict apart.
void split_own_missing(KelContext *ctx, int32_t plant, int32_t X, int32_t X2, int32_t at, int32_t a, int32_t b) {
  KelRule *primary = new_rule(KEL_RULE_INTERVAL, KEL_MV_SEPARATE, 2, 0);
  ASSERT_NE(primary, nullptr);
  ASSERT_EQ(kel120(primary, X, "<"), 0);
  ASSERT_EQ(kel121(primary, dsup_missing(), -1), 0);
  ASSERT_EQ(kel122(primary, -1), 0);
  int32_t own = 0, branches = 0;
  ASSERT_EQ(kel103(primary, nullptr, nullptr, nullptr, &branches, &own, nullptr), 0);
  ASSERT_EQ(branches, 2);
  ASSERT_EQ(own, 1);
  KelRule *surrogate = new_rule(KEL_RULE_INTERVAL, KEL_MV_SEPARATE, 2, 1);
  ASSERT_NE(surrogate, nullptr);
  ASSERT_EQ(kel120(surrogate, X2, "<"), 0);
  ASSERT_EQ(kel121(surrogate, 5.0, 1), 0);
  ASSERT_EQ(kel122(surrogate, 2), 0);
  void *cap = nullptr;
  ASSERT_EQ(kel183(ctx->tree, at, &cap), 0);
  auto *node = static_cast<KelNode *>(cap);
  ASSERT_EQ(kel171(node, KEL_SUB_RULES, primary, nullptr), 0);
  ASSERT_EQ(kel171(node, KEL_SUB_SURROGATES, primary, nullptr), 0);
  ASSERT_EQ(kel171(node, KEL_SUB_SURROGATES, surrogate, nullptr), 0);
  dsup_free(primary);
  dsup_free(surrogate);
  node->node_flags &= ~static_cast<uint32_t>(KEL_NODE_NO_SURROGATES);
  ASSERT_EQ(kel529(ctx, at, plant), 0);
  KelNgen *x = nullptr;
  ASSERT_EQ(kel183(ctx->tree, at, &cap), 0);
  ASSERT_EQ(kel160(static_cast<KelNode *>(cap), &x), 0);
  ASSERT_EQ(x->child_count, 2);
  const int32_t from[2] = {a, b};
  for (int32_t k = 0; k < 2; ++k) {
    void *src = nullptr, *dst = nullptr;
    ASSERT_EQ(kel183(ctx->tree, from[k], &src), 0);
    ASSERT_EQ(kel183(ctx->tree, x->first_child_id + k, &dst), 0);
    ASSERT_EQ(kel52b(static_cast<KelNode *>(src), static_cast<KelNode *>(dst)), 0);
  }
}

// A bagged model of several different trees: the boosting driver's regression trees of an interval
// target, scored as a bag (the average of their leaf means).  One leaf of the second tree is split
// by a rule of x whose second branch takes only missing values, with a surrogate rule of x2: a row
// missing x that the surrogate places follows the surrogate, and only a row missing both takes the
// missing-value branch.  The third tree's root rule spreads a row it cannot place over its
// branches.  The compiled code gives the library's bag averages on every row.
void check_bag(bool spread) {
  SCOPED_TRACE(spread ? "the third tree's root rule spreads missing values" : "no rule spreads missing values");
  vekhost::register_image("VEKNMSRV", &name_server);
  gbmdrive::Table t = table(0, 240);
  auto driver = fitted(t, 0, 3);
  ASSERT_NE(driver, nullptr);
  gbmdrive::Driver &d = *driver;
  KelContext *ctx = d.run.ctx;
  KelTgen *g = nullptr;
  ASSERT_EQ(kel550(ctx->tgen, &g), 0);
  ASSERT_GE(g->plant_count, 3);
  const int32_t X = d.run.inputs[0], X2 = d.run.inputs[1];
  // Several different trees: the leaf means of each plant, which are not one tree's repeated.
  std::vector<std::vector<double>> means;
  for (int32_t p = 0; p < g->plant_count; ++p) {
    ASSERT_EQ(kel559(ctx, p), 0);
    means.emplace_back();
    for (int32_t id : leaves_of(ctx)) {
      void *leaf = nullptr;
      double mean = 0;
      ASSERT_EQ(kel183(ctx->tree, id, &leaf), 0);
      ASSERT_EQ(kel877(ctx->tree, static_cast<KelNode *>(leaf), 0, nullptr, &mean, nullptr), 0);
      means.back().push_back(mean);
    }
  }
  for (size_t k = 1; k < means.size(); ++k) EXPECT_NE(means[k], means[0]) << "plant " << k;
  ASSERT_EQ(kel559(ctx, 1), 0);
  std::vector<int32_t> leaves = leaves_of(ctx);
  ASSERT_GE(leaves.size(), 3u);
  // The leaf that a row missing x with x2 = 1 reaches in the second tree is split.
  std::vector<double> obs(static_cast<size_t>(d.run.width), dsup_missing());
  int32_t ids[64];
  double wt[64];
  auto reach = [&](double a, double b) {
    obs[static_cast<size_t>(X - 1)] = a;
    obs[static_cast<size_t>(X2 - 1)] = b;
    int32_t n = 0;
    EXPECT_EQ(kel878(ctx, obs.data(), 0, nullptr, 64, ids, wt, &n), 0);
    EXPECT_EQ(n, 1);
    return n == 1 ? ids[0] : -1;
  };
  const int32_t at = reach(dsup_missing(), 1.0);
  leaves.erase(std::find(leaves.begin(), leaves.end(), at));
  split_own_missing(ctx, 1, X, X2, at, leaves[0], leaves[1]);
  if (::testing::Test::HasFatalFailure()) return;
  KelNgen *x = nullptr;
  void *cap = nullptr;
  ASSERT_EQ(kel183(ctx->tree, at, &cap), 0);
  ASSERT_EQ(kel160(static_cast<KelNode *>(cap), &x), 0);
  // The library: a row missing x goes where the surrogate sends it; missing both, to the
  // missing-value branch; a row with x to the first branch.
  EXPECT_EQ(reach(dsup_missing(), 1.0), x->first_child_id);
  EXPECT_EQ(reach(dsup_missing(), dsup_missing()), x->first_child_id + 1);
  if (spread) {
    // The third tree's root rule sends a row it cannot place down both branches, 30% and 70%.
    ASSERT_EQ(kel559(ctx, 2), 0);
    KelTrov *ov = nullptr;
    void *root = nullptr, *rule = nullptr;
    ASSERT_EQ(kel198(ctx->tree, &ov), 0);
    ASSERT_EQ(kel183(ctx->tree, ov->root_id, &root), 0);
    ASSERT_EQ(kel155(static_cast<KelNode *>(root), KEL_SUB_RULES, 0, &rule), 0);
    ASSERT_EQ(kel124(static_cast<KelRule *>(rule), 1, 0.3), 0);
    ASSERT_EQ(kel124(static_cast<KelRule *>(rule), 2, 0.7), 0);
    static_cast<KelRule *>(rule)->policy = KEL_MV_DISTRIBUTE;
  }
  ASSERT_EQ(kel559(ctx, 0), 0);
  const int32_t kind = g->model_kind;
  g->model_kind = KEL_KIND_BAGGING;
  TempDir dir;
  CodeStatement st((dir.path / "s.txt").string());
  CodeWriter w{};
  ASSERT_EQ(zcodpar(&w, &st.rec), 0);
  const int rc = kel79j(ctx, &w, 0, nullptr, 1, 0, 1, 0);
  for (const auto &k : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(k);
  ASSERT_EQ(rc, 0) << vekhost::captured_log();
  const std::string code = dir.read("s.txt");
  ASSERT_NE(code.find("END OF DECISION TREE SCORING CODE"), std::string::npos) << code;
  const std::string p = name_of(ctx, KEL_SK_PREDICTED, 1);
  // The rows: the training rows and rows missing x, x2 or both, on both sides of the surrogate's cut.
  std::vector<Row> rows;
  std::vector<double> want;
  auto add = [&](double a, double b) {
    char ta[40], tb[40];
    std::snprintf(ta, sizeof ta, "%.17g", a);
    std::snprintf(tb, sizeof tb, "%.17g", b);
    rows.push_back({{"x", wzmis(a) ? "" : ta}, {"x2", wzmis(b) ? "" : tb}});
    obs[static_cast<size_t>(X - 1)] = a;
    obs[static_cast<size_t>(X2 - 1)] = b;
    double *v = nullptr, *u = nullptr, *c = nullptr;
    EXPECT_EQ(kel86a(ctx, obs.data(), 64, ids, wt, &v, &u, &c), 0);
    want.push_back(v != nullptr ? v[0] : dsup_missing());
  };
  for (int64_t i = 0; i < t.rows; ++i) add(t.at(i, 0), t.at(i, 1));
  for (double b : {1.0, 4.99, 5.0, 9.5}) add(dsup_missing(), b);
  add(dsup_missing(), dsup_missing());
  add(3.0, dsup_missing());
  g->model_kind = kind;
  driver.reset();
  std::string why;
  auto got = compiled_scores(dir.path, {"x", "x2"}, rows, &why);
  ASSERT_EQ(got.size(), rows.size()) << why << "\n" << code.substr(0, 8000);
  int bad = 0;
  for (size_t i = 0; i < got.size() && bad < 5; ++i) {
    const double v = std::atof(got[i][p].c_str());
    if (!(std::fabs(v - want[i]) <= 1e-12 * std::fmax(1.0, std::fabs(want[i])))) {
      ADD_FAILURE() << "row " << i << " (" << rows[i]["x"] << ", " << rows[i]["x2"] << ") " << p << " " << got[i][p]
                    << " against " << want[i];
      ++bad;
    }
  }
  // The missing-value branch and its surrogate are in the code; so is a spread share.
  EXPECT_NE(code.find("_BRANCH_ NE 2 THEN _BRANCH_ = 0"), std::string::npos) << code;
  EXPECT_EQ(code.find("_SYL_PBRANCH_ = ") != std::string::npos, spread) << code;
  if (bad > 0 || std::getenv("KELCODE_SHOW")) ADD_FAILURE() << code;
}

TEST(MultiTreeCode, BaggedTreesWithAnOwnMissingBranchScoreAsTheLibrary) {
  // One model holds all three kinds of tree (the one-tree bag test covers a bag without a
  // spreading rule).
  check_bag(true);
}


// The tree's PMML document where a leaf is split by a rule with its own missing-value branch and a
// surrogate rule.  The rule's first entry is a pair of tests unknown for a missing x (never true
// on the missing-value branch, true for any x on the other), so that for a missing x the surrogate
// and then the missing test decide.  The independent evaluator reaches the library's
// node, with its value, on every row and on rows missing x, x2 or both.
TEST(MultiTreeCode, PmmlOwnMissingBranchRoutesAsTheLibrary) {
  vekhost::register_image("VEKNMSRV", &name_server);
  gbmdrive::Table t = table(0, 240);
  auto driver = fitted(t, 0, 1);
  ASSERT_NE(driver, nullptr);
  gbmdrive::Driver &d = *driver;
  KelContext *ctx = d.run.ctx;
  const int32_t X = d.run.inputs[0], X2 = d.run.inputs[1];
  ASSERT_EQ(kel559(ctx, 0), 0);
  std::vector<int32_t> leaves = leaves_of(ctx);
  ASSERT_GE(leaves.size(), 3u);
  std::vector<double> obs(static_cast<size_t>(d.run.width), dsup_missing());
  int32_t ids[64];
  double wt[64];
  auto reach = [&](double a, double b) {
    obs[static_cast<size_t>(X - 1)] = a;
    obs[static_cast<size_t>(X2 - 1)] = b;
    int32_t n = 0;
    EXPECT_EQ(kel878(ctx, obs.data(), 0, nullptr, 64, ids, wt, &n), 0);
    EXPECT_EQ(n, 1);
    return n == 1 ? ids[0] : -1;
  };
  const int32_t at = reach(dsup_missing(), 1.0);
  leaves.erase(std::find(leaves.begin(), leaves.end(), at));
  split_own_missing(ctx, 0, X, X2, at, leaves[0], leaves[1]);
  if (HasFatalFailure()) return;
  std::vector<Row> rows;
  std::vector<std::pair<int32_t, double>> want;  // node, its value
  auto add = [&](double a, double b) {
    char ta[40], tb[40];
    std::snprintf(ta, sizeof ta, "%.17g", a);
    std::snprintf(tb, sizeof tb, "%.17g", b);
    rows.push_back({{"x", wzmis(a) ? "" : ta}, {"x2", wzmis(b) ? "" : tb}});
    const int32_t id = reach(a, b);
    void *leaf = nullptr;
    double v = dsup_missing();
    if (id > 0 && kel183(ctx->tree, id, &leaf) == 0) kel877(ctx->tree, static_cast<KelNode *>(leaf), 0, nullptr, &v, nullptr);
    want.push_back({id, v});
  };
  for (int64_t i = 0; i < t.rows; ++i) add(t.at(i, 0), t.at(i, 1));
  for (double b : {1.0, 4.99, 5.0, 9.5}) add(dsup_missing(), b);
  add(dsup_missing(), dsup_missing());
  add(3.0, dsup_missing());
  TempDir dir;
  CodeStatement st((dir.path / "t.xml").string());
  CodeWriter w{};
  ASSERT_EQ(zcodpar(&w, &st.rec), 0);
  vekhost::clear_captured();
  const int rc = syl621(ctx, &w);
  for (const auto &k : vekhost::pending_conditions()) ADD_FAILURE() << vekhost::condition_text(k);
  ASSERT_EQ(rc, 0) << vekhost::captured_log();
  driver.reset();
  const std::string doc = dir.read("t.xml");
  EXPECT_EQ(std::system(("xmllint --noout '" + (dir.path / "t.xml").string() + "'").c_str()), 0) << doc;
  // The missing-value branch: the pair on x that is never true, the surrogate's bound on x2, then
  // the missing test; the other branch: the pair that is true for any x.
  EXPECT_NE(doc.find("<CompoundPredicate booleanOperator=\"and\">\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<CompoundPredicate booleanOperator=\"or\">\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("operator=\"notEqual\" value=\"0\"/>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("operator=\"isMissing\"/>"), std::string::npos) << doc;
  std::string why;
  auto got = pmml_scores(dir.path / "t.xml", {"x", "x2"}, rows, &why);
  ASSERT_EQ(got.size(), rows.size()) << why << "\n" << doc;
  int bad = 0;
  for (size_t i = 0; i < got.size() && bad < 5; ++i) {
    const double v = std::atof(got[i].score.c_str());
    if (got[i].node != std::to_string(want[i].first) ||
        !(std::fabs(v - want[i].second) <= 1e-12 * std::fmax(1.0, std::fabs(want[i].second)))) {
      ADD_FAILURE() << "row " << i << " (" << rows[i]["x"] << ", " << rows[i]["x2"] << "): node " << got[i].node << " "
                    << got[i].score << " against " << want[i].first << " " << want[i].second;
      ++bad;
    }
  }
  if (bad > 0 || std::getenv("KELCODE_SHOW")) ADD_FAILURE() << doc;
}

}  // namespace
